/*
 * Checks an editable path: a list of points that is shown as a line strip and as pickable spheres,
 * and that scripts can query and change. The tests write points into the component's array
 * property and call Finished, which rebuilds the drawables from it. Script calls go through the
 * path system by function name, with an entity id as first argument. Point data changes at once,
 * while drawing and picking keep the state of the last Finished. The geode hangs under a
 * translation, so a mix-up of local and world coordinates shows up as an error of 10 in x.
 */
#include <VelmoraOSG/pathcomponent.h>

#include <Velmora/component.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include "bindingtest.h"
#include "logcapture.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/StateSet>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::PathComponent;
using VelmoraOSG::PathSystem;
using VelmoraOSG::VertexIndexHolder;
using VelmoraTest::LogCapture;

namespace {

// A path whose geode hangs under a translation by (10, 0, 0).
class PathComponentTest : public VelmoraTest::BindingTest
{
protected:
    // The system is registered before the component of its type is created. The component's node
    // then becomes a child of the translation, which places a local point (0, 0, 0) at world (10,
    // 0, 0).
    PathComponentTest()
        : mTranslation(new osg::MatrixTransform(osg::Matrixd::translate(10.0, 0.0, 0.0)))
    {
        mSystem = new PathSystem(GetEntityManager());
        GetEntityManager().AddEntitySystem(*mSystem);
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        mId = entity->GetId();
        Component* component = nullptr;
        GetEntityManager().CreateComponent(mId, PathComponent::TYPE, component);
        mPath = static_cast<PathComponent*>(component);
        mTranslation->addChild(mPath->GetNode());
    }

    osg::Geode& Geode() { return *mPath->GetNode()->asGeode(); }

    // Gives access to the component's own array, so a change made through it is seen by GetVertex
    // without a further set call.
    ArrayProperty& Verts() { return *static_cast<ArrayProperty*>(mPath->Get(PathComponent::VertsId)); }

    // Replaces the point data only; the drawables stay as they are until Finished runs.
    void SetPoints(const std::vector<osg::Vec3f>& points)
    {
        Verts().Clear();
        for (const osg::Vec3f& point : points)
        {
            Verts().Add(new Vec3Property(point));
        }
    }

    std::vector<osg::Vec3f> Points()
    {
        std::vector<osg::Vec3f> points;
        for (const Property* vert : Verts().ArrayValue())
        {
            points.push_back(vert->Vec3Value());
        }
        return points;
    }

    // Shows the points as pickable spheres joined by the strip.
    void ShowPoints(const std::vector<osg::Vec3f>& points)
    {
        SetPoints(points);
        mPath->SetBool(PathComponent::PathVisibleId, true);
        mPath->SetBool(PathComponent::VertsVisibleId, true);
        mPath->Finished();
    }

    // Calls the script function with the path's entity id followed by the arguments.
    std::unique_ptr<Property> Call(const std::string& name, const std::vector<const Property*>& arguments)
    {
        // The id lives on the stack and is passed by address, so it has to outlive the call below.
        // Callers of this helper therefore count one argument fewer than the script function
        // receives.
        const UIntProperty id(mId);
        std::vector<const Property*> all = {&id};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // The caller owns the returned property; the unique_ptr deletes it, and a null result
        // stays null.
        return std::unique_ptr<Property>(mSystem->CallScriptedMethod(name, all));
    }

    // The index "pickVertex" returns for the world ray, or -1 for no result.
    long Pick(const osg::Vec3f& start, const osg::Vec3f& direction)
    {
        const Vec3Property startProperty(start);
        const Vec3Property directionProperty(direction);
        const std::unique_ptr<Property> result = Call("pickVertex", {&startProperty, &directionProperty});
        // A signed result keeps a hit on point 0 apart from no hit at all.
        return result ? static_cast<long>(result->UIntValue()) : -1;
    }

    // Holds the parent alive for the whole test; the scene has no other root that refers to it.
    osg::ref_ptr<osg::MatrixTransform> mTranslation;
    PathSystem* mSystem = nullptr;
    EntityId mId = 0;
    PathComponent* mPath = nullptr;
};

TEST_F(PathComponentTest, ANewPathShowsNothingAndFinishedBuildsTheStripThenOneSpherePerPoint)
{
    EXPECT_EQ(mPath->GetType(), SID("Path"));
    EXPECT_TRUE(mPath->IsInstanceOf(PathComponent::TYPE));
    EXPECT_FALSE(mPath->IsInstanceOf(SID("Node")));
    EXPECT_EQ(Geode().getName(), "NodeComponent");
    EXPECT_EQ(Geode().getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(mPath->GetNumVertices(), 0u);
    EXPECT_FALSE(mPath->GetBool(PathComponent::PathVisibleId));
    EXPECT_FALSE(mPath->GetBool(PathComponent::VertsVisibleId));
    EXPECT_EQ(Geode().getNumDrawables(), 0u);

    // With both visibility flags still false, Finished sets the node mask but adds no drawable.
    mPath->Finished();
    EXPECT_EQ(Geode().getNodeMask(), 0x20u);
    EXPECT_EQ(Geode().getNumDrawables(), 0u);

    const std::vector<osg::Vec3f> points = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}};
    SetPoints(points);
    mPath->SetBool(PathComponent::PathVisibleId, true);
    mPath->SetBool(PathComponent::VertsVisibleId, true);
    mPath->Finished();
    // One strip plus three spheres make four drawables. The strip comes first, so the sphere of
    // point i is drawable i + 1.
    ASSERT_EQ(Geode().getNumDrawables(), 4u);

    auto* strip = dynamic_cast<osg::Geometry*>(Geode().getDrawable(0));
    ASSERT_NE(strip, nullptr);
    // In OSG a ShapeDrawable can itself be a Geometry, so the cast above alone would also accept a
    // sphere here.
    EXPECT_EQ(dynamic_cast<osg::ShapeDrawable*>(strip), nullptr);
    const auto* vertices = static_cast<const osg::Vec3Array*>(strip->getVertexArray());
    EXPECT_EQ(std::vector<osg::Vec3f>(vertices->begin(), vertices->end()), points);
    const auto* colors = static_cast<const osg::Vec4Array*>(strip->getColorArray());
    ASSERT_EQ(colors->size(), 1u);
    EXPECT_EQ((*colors)[0], osg::Vec4(1, 0, 0, 1));
    // One colour bound to the whole geometry serves all points, so the colour array does not grow
    // with the path.
    EXPECT_EQ(strip->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
    ASSERT_EQ(strip->getNumPrimitiveSets(), 1u);
    const auto* lines = static_cast<const osg::DrawArrays*>(strip->getPrimitiveSet(0));
    EXPECT_EQ(lines->getMode(), static_cast<GLenum>(GL_LINE_STRIP));
    EXPECT_EQ(lines->getFirst(), 0);
    EXPECT_EQ(lines->getCount(), 3);

    const osg::TessellationHints* sharedHints = nullptr;
    for (unsigned index = 0; index < 3; ++index)
    {
        SCOPED_TRACE(index);
        auto* sphere = dynamic_cast<osg::ShapeDrawable*>(Geode().getDrawable(index + 1));
        ASSERT_NE(sphere, nullptr);
        const auto* shape = dynamic_cast<const osg::Sphere*>(sphere->getShape());
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->getCenter(), points[index]);
        EXPECT_FLOAT_EQ(shape->getRadius(), 0.3f);
        EXPECT_EQ(sphere->getColor(), osg::Vec4(0, 0, 1, 1));
        ASSERT_NE(sphere->getTessellationHints(), nullptr);
        EXPECT_FLOAT_EQ(sphere->getTessellationHints()->getDetailRatio(), 0.2f);
        if (sharedHints == nullptr)
        {
            sharedHints = sphere->getTessellationHints();
        }
        // The spheres must share a single hints object; the first pass of the loop stores its
        // address and later passes compare with it.
        EXPECT_EQ(sphere->getTessellationHints(), sharedHints);
        // The holder ties a sphere to its point, which lets a hit on a drawable be turned back
        // into an index.
        const auto* holder = dynamic_cast<const VertexIndexHolder*>(sphere->getUserData());
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->GetIndex(), index);
    }

    // Hiding the strip leaves the spheres alone. The count of 3, not 7, also shows that Finished
    // replaces the earlier drawables instead of adding to them.
    mPath->SetBool(PathComponent::PathVisibleId, false);
    mPath->Finished();
    EXPECT_EQ(Geode().getNumDrawables(), 3u);
}

TEST_F(PathComponentTest, PointAccessOutOfRangeIsLoggedAndChangesNothing)
{
    SetPoints({{1, 2, 3}});
    // Index 0 is valid with one point: the value is overwritten in place and the array keeps its
    // size.
    mPath->SetVertex(0, osg::Vec3f(4, 5, 6));
    EXPECT_EQ(mPath->GetVertex(0), osg::Vec3f(4, 5, 6));
    EXPECT_EQ(Verts().ArrayValue().size(), 1u);

    LogCapture log;
    // With one point, index 1 is the first one outside. Reading it gives a zero vector, and
    // writing to it does not extend the array.
    EXPECT_EQ(mPath->GetVertex(1), osg::Vec3f(0, 0, 0));
    mPath->SetVertex(1, osg::Vec3f(7, 8, 9));
    EXPECT_EQ(Points(), std::vector<osg::Vec3f>({{4, 5, 6}}));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "pathcomponent", "GetVertex", "Index out of bounds!"));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "pathcomponent", "SetVertex", "Index out of bounds!"));
    // One record for the read and one for the write; a further message from either call would fail
    // here.
    EXPECT_EQ(log.Records().size(), 2u);
}

TEST_F(PathComponentTest, PickVertexFindsTheFirstSphereAlongTheWorldRay)
{
    // In world space the spheres sit at x = 10, 15 and 20, each with radius 0.3.
    ShowPoints({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}});

    struct Case
    {
        const char* name;
        osg::Vec3f start;
        osg::Vec3f direction;
        long index;
    };
    // The ray from x = 30 towards -x meets the sphere at 20 before the one at 15, so it gives
    // index 2. At x = 12.5 only the strip lies below, which is no point and gives -1. At x = 10.4
    // the ray passes 0.4 from the centre, outside the radius of 0.3.
    const Case cases[] = {
        {"down onto point 0", {10, 0, 5}, {0, 0, -1}, 0},
        {"away from point 0", {10, 0, 5}, {0, 0, 1}, -1},
        {"through points 2 and 1", {30, 0, 0}, {-1, 0, 0}, 2},
        {"onto the strip between the spheres", {12.5f, 0, 5}, {0, 0, -1}, -1},
        {"beside the sphere", {10.4f, 0, 5}, {0, 0, -1}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pick(c.start, c.direction), c.index);
    }

    // Arguments after the third are ignored.
    const Vec3Property start(osg::Vec3f(10, 0, 5));
    const Vec3Property direction(osg::Vec3f(0, 0, -1));
    const UIntProperty extra(7);
    const std::unique_ptr<Property> result = Call("pickVertex", {&start, &direction, &extra});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->UIntValue(), 0u);
}

TEST_F(PathComponentTest, PickVertexSeesThePointsOfTheLastFinished)
{
    SetPoints({{0, 0, 0}});
    // The spheres are not switched on yet, so Finished builds nothing that the ray could hit,
    // although the point exists.
    mPath->Finished();
    EXPECT_EQ(Pick({10, 0, 5}, {0, 0, -1}), -1);

    ShowPoints({{0, 0, 0}});
    const UIntProperty index(0);
    const Vec3Property moved(osg::Vec3f(20, 0, 0));
    // World (20, 0, 0) is stored as local (10, 0, 0). Only the data moves; the sphere remains at
    // world x = 10, as the next two picks show.
    EXPECT_EQ(Call("setVertexWorldPosition", {&index, &moved}), nullptr);
    EXPECT_EQ(mPath->GetVertex(0), osg::Vec3f(10, 0, 0));
    EXPECT_EQ(Pick({10, 0, 5}, {0, 0, -1}), 0);
    EXPECT_EQ(Pick({20, 0, 5}, {0, 0, -1}), -1);

    // The rebuild brings the sphere to the stored point, so the two pick results swap.
    mPath->Finished();
    EXPECT_EQ(Pick({10, 0, 5}, {0, 0, -1}), -1);
    EXPECT_EQ(Pick({20, 0, 5}, {0, 0, -1}), 0);
}

TEST_F(PathComponentTest, PointsAreReadAndWrittenInWorldCoordinates)
{
    // Reading adds the translation: local (1, 2, 3) becomes world (11, 2, 3). Writing takes it off
    // again, so the same world position stored in the second point yields (1, 2, 3).
    SetPoints({{1, 2, 3}, {0, 0, 0}});
    const UIntProperty first(0);
    std::unique_ptr<Property> world = Call("getVertexWorldPosition", {&first});
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->GetDataType(), DataType::VEC3);
    EXPECT_EQ(world->Vec3Value(), osg::Vec3f(11, 2, 3));

    const UIntProperty second(1);
    const Vec3Property target(osg::Vec3f(11, 2, 3));
    EXPECT_EQ(Call("setVertexWorldPosition", {&second, &target}), nullptr);
    EXPECT_EQ(Points(), std::vector<osg::Vec3f>({{1, 2, 3}, {1, 2, 3}}));

    LogCapture log;
    const UIntProperty outside(2);
    world = Call("getVertexWorldPosition", {&outside});
    ASSERT_NE(world, nullptr);
    // The out-of-range read falls back to a local zero vector, which is still transformed; the
    // script gets (10, 0, 0) rather than null.
    EXPECT_EQ(world->Vec3Value(), osg::Vec3f(10, 0, 0));
    EXPECT_EQ(Call("setVertexWorldPosition", {&outside, &target}), nullptr);
    EXPECT_EQ(Points(), std::vector<osg::Vec3f>({{1, 2, 3}, {1, 2, 3}}));
    // The failed read and the failed write each log once.
    EXPECT_EQ(log.Count("Index out of bounds!"), 2u);
}

TEST_F(PathComponentTest, DuplicateVertexInsertsACopyBeforeTheTarget)
{
    const osg::Vec3f a(1, 1, 1);
    const osg::Vec3f b(2, 2, 2);
    const osg::Vec3f zero(0, 0, 0);
    struct Case
    {
        unsigned source;
        unsigned target;
        std::vector<osg::Vec3f> points;
        const char* error;
    };
    // The target may equal the size: from {a, b}, copying 1 to 2 appends and gives {a, b, b}. A
    // bad source is logged by GetVertex, yet its zero vector is still inserted, so 5 to 0 gives
    // {zero, a, b}. A target past the end, such as 3, inserts nothing.
    const Case cases[] = {
        {0, 1, {a, a, b}, nullptr},
        {1, 2, {a, b, b}, nullptr},
        {1, 0, {b, a, b}, nullptr},
        {5, 0, {zero, a, b}, "GetVertex"},
        {0, 3, {a, b}, "ScriptDuplicateVertex"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.source) + " to " + std::to_string(c.target));
        // The points are reset for each case, since the case before has changed them.
        SetPoints({a, b});
        LogCapture log;
        const UIntProperty source(c.source);
        const UIntProperty target(c.target);
        EXPECT_EQ(Call("duplicateVertex", {&source, &target}), nullptr);
        EXPECT_EQ(Points(), c.points);
        if (c.error == nullptr)
        {
            EXPECT_TRUE(log.Records().empty());
        }
        else
        {
            EXPECT_TRUE(log.Has(LogLevel::SeverityError, "pathcomponent", c.error, "Index out of bounds!"));
            EXPECT_EQ(log.Records().size(), 1u);
        }
    }
}

TEST_F(PathComponentTest, ScriptFunctionsCheckTheirArgumentCountAndTheEntity)
{
    SetPoints({{1, 2, 3}});
    const UIntProperty zero(0);
    const Vec3Property vec(osg::Vec3f(0, 0, -1));
    struct Case
    {
        const char* name;
        std::vector<const Property*> arguments;
        const char* function;
        const char* usage;
    };
    // The lists leave out the entity id that Call puts in front. pickVertex has no case with too
    // many arguments because it accepts extra ones; the others are tried with one too few and one
    // too many.
    const Case cases[] = {
        {"pickVertex", {&vec}, "ScriptPickVertex", "Usage: pickVertex(entityid, vec3 start, vec3 dir)"},
        {"getVertexWorldPosition", {}, "ScriptGetVertexWorldPosition",
         "Usage: getVertexWorldPosition(entityid, uint index"},
        {"getVertexWorldPosition", {&zero, &zero}, "ScriptGetVertexWorldPosition",
         "Usage: getVertexWorldPosition(entityid, uint index"},
        {"setVertexWorldPosition", {&zero}, "ScriptSetVertexWorldPosition",
         "Usage: setVertexWorldPosition(entityid, uint index, vec3"},
        {"setVertexWorldPosition", {&zero, &vec, &vec}, "ScriptSetVertexWorldPosition",
         "Usage: setVertexWorldPosition(entityid, uint index, vec3"},
        {"duplicateVertex", {&zero}, "ScriptDuplicateVertex",
         "Usage: duplicateVertex(entityid, uint index, uint targetIndex"},
        {"duplicateVertex", {&zero, &zero, &zero}, "ScriptDuplicateVertex",
         "Usage: duplicateVertex(entityid, uint index, uint targetIndex"},
    };
    for (const Case& c : cases)
    {
        // The trace adds 1 for the entity id, so it shows the count the script function receives.
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.arguments.size() + 1));
        LogCapture log;
        EXPECT_EQ(Call(c.name, c.arguments), nullptr);
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "pathcomponent", c.function, c.usage));
        EXPECT_EQ(log.Records().size(), 1u);
    }
    // None of the rejected calls may have touched the point.
    EXPECT_EQ(Points(), std::vector<osg::Vec3f>({{1, 2, 3}}));

    // An entity without a path: no result and no record.
    LogCapture log;
    const UIntProperty stranger(mId + 100);
    // These lists carry the id themselves, because Call would put the path's own id in front.
    // Their counts are right for each function, so the usage check passes and only the missing
    // path can end the call. Entry i belongs to the name at i below.
    const std::vector<std::vector<const Property*>> calls = {
        {&stranger, &vec, &vec}, {&stranger, &zero}, {&stranger, &zero, &vec}, {&stranger, &zero, &zero}};
    const char* names[] = {"pickVertex", "getVertexWorldPosition", "setVertexWorldPosition", "duplicateVertex"};
    for (std::size_t call = 0; call < calls.size(); ++call)
    {
        EXPECT_EQ(std::unique_ptr<Property>(mSystem->CallScriptedMethod(names[call], calls[call])), nullptr)
            << names[call];
    }
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(Points(), std::vector<osg::Vec3f>({{1, 2, 3}}));
}

}  // namespace
