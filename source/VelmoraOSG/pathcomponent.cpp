/*
 * Keeps a path's vertices as an array of vector properties, draws them as a line strip and marker
 * spheres, and lets scripts pick, move and duplicate them. The component stores vertices in its
 * node's local space, while the pick, get and set script methods take or return world coordinates
 * and convert through the node's parent chain. Finished turns the current properties into
 * drawables and tags each sphere with its vertex index. Picking reads that tag back, so it depends
 * on Finished having run with the spheres visible.
 */
#include <VelmoraOSG/pathcomponent.h>

#include <Velmora/log.h>
#include <Velmora/stringid.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Matrixd>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/StateSet>
#include <osg/Transform>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <limits>

namespace VelmoraOSG {

const Velmora::ComponentType PathComponent::TYPE = Velmora::SID("Path");
const Velmora::StringId PathComponent::VertsId = Velmora::SID("Verts");
const Velmora::StringId PathComponent::PathVisibleId = Velmora::SID("PathVisible");
const Velmora::StringId PathComponent::VertsVisibleId = Velmora::SID("VertsVisible");

const Velmora::ComponentType PathSystem::TYPE = Velmora::SID("Path");

namespace {

// In the path's local units, so a scaled parent scales the spheres too.
constexpr float kVertexRadius = 0.3f;
constexpr float kVertexDetailRatio = 0.2f;
// Multiplies the caller's direction, which is not normalised: a direction of length 2 gives a ray
// 20000 units long.
constexpr double kPickRayLength = 10000.0;

/// The path from the topmost ancestor down to the node, along each node's first parent.
osg::NodePath PathToRoot(osg::Node* node)
{
    osg::NodePath path;
    // A node with several parents is followed through the first one only, so world positions refer
    // to that single placement. A null node gives an empty path.
    for (osg::Node* current = node; current != nullptr;
         current = current->getNumParents() > 0 ? current->getParent(0) : nullptr)
    {
        // Inserting at the front puts the root first, the order in which OSG accumulates a node
        // path's matrices.
        path.insert(path.begin(), current);
    }
    return path;
}

osg::Matrixd LocalToWorld(const PathComponent& path)
{
    return osg::computeLocalToWorld(PathToRoot(path.GetNode()), true);
}

osg::Matrixd WorldToLocal(const PathComponent& path)
{
    return osg::computeWorldToLocal(PathToRoot(path.GetNode()), true);
}

}  // namespace

PathComponent::PathComponent()
    : NodeComponent(new osg::Geode)
{
    Register(VertsId, &mVerts);
    Register(PathVisibleId, &mPathVisible);
    Register(VertsVisibleId, &mVertsVisible);
    // With lighting off, the line and the spheres show their plain colours whatever lights the
    // scene has.
    GetNode()->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
}

PathComponent::~PathComponent() = default;

Velmora::ComponentType PathComponent::GetType() const
{
    return TYPE;
}

bool PathComponent::IsInstanceOf(Velmora::ComponentType type) const
{
    return type == TYPE;
}

unsigned long PathComponent::GetNumVertices() const
{
    return mVerts.ArrayValue().size();
}

// An index past the end logs an error and yields the origin, so the result alone does not tell a
// failure from a vertex at (0, 0, 0).
osg::Vec3f PathComponent::GetVertex(unsigned long index) const
{
    const Velmora::PropertyVector verts = mVerts.ArrayValue();
    if (index >= verts.size())
    {
        VELMORA_LOG_ERROR("Index out of bounds!");
        return osg::Vec3f(0.0f, 0.0f, 0.0f);
    }
    return verts[index]->Vec3Value();
}

void PathComponent::SetVertex(unsigned long index, const osg::Vec3f& vertex)
{
    const Velmora::PropertyVector verts = mVerts.ArrayValue();
    if (index >= verts.size())
    {
        VELMORA_LOG_ERROR("Index out of bounds!");
        return;
    }
    // The local vector holds pointers, so this changes the property object itself, not a copy.
    // Drawables built earlier keep their old positions until Finished runs again.
    verts[index]->SetVec3(vertex);
}

// Rebuilds the whole geode from the current properties. With both visibility flags off it is left
// empty.
void PathComponent::Finished()
{
    osg::Geode* geode = GetNode()->asGeode();
    geode->setNodeMask(NodeMaskVisible);
    // Clearing first keeps repeated calls from stacking new drawables on top of old ones.
    geode->removeDrawables(0, geode->getNumDrawables());

    const Velmora::PropertyVector verts = mVerts.ArrayValue();
    if (mPathVisible.BoolValue())
    {
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        for (const Velmora::Property* vert : verts)
        {
            vertices->push_back(vert->Vec3Value());
        }
        osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
        colors->push_back(osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f));

        osg::ref_ptr<osg::Geometry> strip = new osg::Geometry;
        strip->setVertexArray(vertices.get());
        // A single red entry covers the entire strip, so the colour array need not grow with the
        // vertex count.
        strip->setColorArray(colors.get(), osg::Array::BIND_OVERALL);
        strip->addPrimitiveSet(new osg::DrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(verts.size())));
        geode->addDrawable(strip.get());
    }

    if (mVertsVisible.BoolValue())
    {
        // One hints object is shared by all spheres; the low detail ratio keeps their triangle
        // count down.
        osg::ref_ptr<osg::TessellationHints> hints = new osg::TessellationHints;
        hints->setDetailRatio(kVertexDetailRatio);
        for (std::size_t index = 0; index < verts.size(); ++index)
        {
            osg::ref_ptr<osg::ShapeDrawable> sphere =
                new osg::ShapeDrawable(new osg::Sphere(verts[index]->Vec3Value(), kVertexRadius), hints.get());
            sphere->setColor(osg::Vec4(0.0f, 0.0f, 1.0f, 1.0f));
            // The index is fixed at build time, so a pick reports the vertex order as it was when
            // Finished last ran.
            sphere->setUserData(new VertexIndexHolder(static_cast<unsigned>(index)));
            geode->addDrawable(sphere.get());
        }
    }
}

VertexIndexHolder::~VertexIndexHolder() = default;

PathSystem::PathSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<PathComponent>(entityManager)
{
    AddScriptedMethod("pickVertex", Velmora::ScriptMethodDelegate(this, &PathSystem::ScriptPickVertex));
    AddScriptedMethod("getVertexWorldPosition",
                      Velmora::ScriptMethodDelegate(this, &PathSystem::ScriptGetVertexWorldPosition));
    AddScriptedMethod("setVertexWorldPosition",
                      Velmora::ScriptMethodDelegate(this, &PathSystem::ScriptSetVertexWorldPosition));
    AddScriptedMethod("duplicateVertex", Velmora::ScriptMethodDelegate(this, &PathSystem::ScriptDuplicateVertex));
}

PathSystem::~PathSystem() = default;

// Checks the argument count and then looks up the component by the entity id in the first
// argument. Count must be at least 1, because that argument is read without a further check.
// Callers stop on null, which covers a wrong count as well as a failed lookup.
PathComponent* PathSystem::ScriptTarget(const std::vector<const Velmora::Property*>& arguments, std::size_t count,
                                        std::size_t maxCount, const char* function, const char* usage)
{
    if (arguments.size() < count || arguments.size() > maxCount)
    {
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, function, usage);
        return nullptr;
    }
    return GetComponent(arguments[0]->UIntValue());
}

Velmora::Property* PathSystem::ScriptPickVertex(const std::vector<const Velmora::Property*>& arguments)
{
    // The open upper limit means arguments after the third are accepted and ignored.
    PathComponent* path = ScriptTarget(arguments, 3, std::numeric_limits<std::size_t>::max(), "ScriptPickVertex",
                                       "Usage: pickVertex(entityid, vec3 start, vec3 dir)");
    if (path == nullptr)
    {
        return nullptr;
    }

    const osg::Matrixd worldToLocal = WorldToLocal(*path);
    const osg::Vec3d start = osg::Vec3d(arguments[1]->Vec3Value()) * worldToLocal;
    // Only the 3x3 part applies, since a direction must not be translated. Its length is rescaled,
    // which keeps the reach constant in world units: under a parent scaled by 2, a unit direction
    // becomes 0.5 and the ray 5000 local units, still 10000 in the world.
    const osg::Vec3d direction = osg::Matrixd::transform3x3(osg::Vec3d(arguments[2]->Vec3Value()), worldToLocal);

    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(
        osgUtil::Intersector::MODEL, start, start + direction * kPickRayLength);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    // Traversal starts at the path's own node, so parent transforms are not applied; this is why
    // the ray was converted to local space first. Other scene objects cannot block the pick.
    path->GetNode()->accept(visitor);

    // Intersections are ordered by distance along the ray, so the first tagged hit is the nearest
    // sphere. Drawables without a holder, such as the line strip, are skipped.
    for (const osgUtil::LineSegmentIntersector::Intersection& hit : intersector->getIntersections())
    {
        const auto* holder = dynamic_cast<const VertexIndexHolder*>(
            hit.drawable.valid() ? hit.drawable->getUserData() : nullptr);
        if (holder != nullptr)
        {
            return new Velmora::UIntProperty(holder->GetIndex());
        }
    }
    // Null means no sphere was hit, which stays distinct from a property holding index 0.
    return nullptr;
}

Velmora::Property* PathSystem::ScriptGetVertexWorldPosition(const std::vector<const Velmora::Property*>& arguments)
{
    PathComponent* path = ScriptTarget(arguments, 2, 2, "ScriptGetVertexWorldPosition",
                                       "Usage: getVertexWorldPosition(entityid, uint index");
    if (path == nullptr)
    {
        return nullptr;
    }
    const osg::Vec3d local = path->GetVertex(arguments[1]->UIntValue());
    return new Velmora::Vec3Property(local * LocalToWorld(*path));
}

Velmora::Property* PathSystem::ScriptSetVertexWorldPosition(const std::vector<const Velmora::Property*>& arguments)
{
    PathComponent* path = ScriptTarget(arguments, 3, 3, "ScriptSetVertexWorldPosition",
                                       "Usage: setVertexWorldPosition(entityid, uint index, vec3");
    if (path == nullptr)
    {
        return nullptr;
    }
    const osg::Vec3d world = arguments[2]->Vec3Value();
    path->SetVertex(arguments[1]->UIntValue(), world * WorldToLocal(*path));
    return nullptr;
}

Velmora::Property* PathSystem::ScriptDuplicateVertex(const std::vector<const Velmora::Property*>& arguments)
{
    PathComponent* path = ScriptTarget(arguments, 3, 3, "ScriptDuplicateVertex",
                                       "Usage: duplicateVertex(entityid, uint index, uint targetIndex");
    if (path == nullptr)
    {
        return nullptr;
    }
    const unsigned long target = arguments[2]->UIntValue();
    // A target equal to the vertex count is allowed and means the end: with 3 vertices, 0 to 3
    // pass and 4 is rejected.
    if (target > path->GetNumVertices())
    {
        VELMORA_LOG_ERROR("Index out of bounds!");
        return nullptr;
    }
    // Read before the insertion, so the source index refers to the order before any vertex shifts.
    const osg::Vec3f copy = path->GetVertex(arguments[1]->UIntValue());
    // The cast relies on the constructor having registered the vertex array under this id.
    auto* verts = static_cast<Velmora::ArrayProperty*>(path->Get(PathComponent::VertsId));
    verts->Insert(target, new Velmora::Vec3Property(copy));
    return nullptr;
}

}  // namespace VelmoraOSG
