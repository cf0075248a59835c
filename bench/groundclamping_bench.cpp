// A frame of a scene whose entities walk over a terrain and are kept on it: every frame the
// host's logic moves each entity across the ground through its TransformComponent, and the
// ground-clamping system sets its height from the terrain below (one vertical segment per
// entity, all in one intersection visit, at the end of the frame's tick). The floor moves the
// same PositionAttitudeTransform nodes directly and runs the same segments by hand with the
// toolkit's line-segment intersector over the same terrain. Each entity moves about half a unit
// per frame, past the clamping's least movement, so every entity is intersected in every frame
// on both sides. The terrain is 2048 units square at a spacing of 8 (131k triangles) in 8 by 8
// tiles, each with a k-d tree, as a terrain read from a file gets. Needs a display.
#include "layeredentities.h"
#include "livescene.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/groundclampingcomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/entity.h>

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/KdTree>
#include <osg/PositionAttitudeTransform>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <cmath>
#include <vector>

using Velmora::EntityId;
using VelmoraOSG::GroundClampingComponent;
using VelmoraOSG::TransformComponent;

namespace {

constexpr std::size_t Columns = 100;
constexpr double Spacing = 10.0;
// The terrain reaches past the entities' grid (at most Columns by Columns times Spacing) on
// every side.
constexpr double TerrainOrigin = -512.0;
constexpr double TerrainSize = 2048.0;
constexpr int TilesPerSide = 8;
constexpr int CellsPerTile = 32;
// As the clamping system's segments.
constexpr double SegmentHalfLength = 10000.0;

double TerrainHeight(double x, double y)
{
    return 20.0 * std::sin(x / 97.0) * std::cos(y / 131.0) + 5.0 * std::sin(x / 23.0 + y / 17.0);
}

osg::ref_ptr<osg::Geode> MakeTile(int tileX, int tileY)
{
    const double cell = TerrainSize / (TilesPerSide * CellsPerTile);
    const double originX = TerrainOrigin + tileX * CellsPerTile * cell;
    const double originY = TerrainOrigin + tileY * CellsPerTile * cell;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (int row = 0; row <= CellsPerTile; ++row)
    {
        for (int column = 0; column <= CellsPerTile; ++column)
        {
            const double x = originX + column * cell;
            const double y = originY + row * cell;
            vertices->push_back(osg::Vec3(x, y, TerrainHeight(x, y)));
        }
    }
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    const int rowLength = CellsPerTile + 1;
    for (int row = 0; row < CellsPerTile; ++row)
    {
        for (int column = 0; column < CellsPerTile; ++column)
        {
            const unsigned corner = row * rowLength + column;
            for (const unsigned index : {corner, corner + 1, corner + rowLength + 1, corner, corner + rowLength + 1,
                                         corner + rowLength})
            {
                triangles->push_back(index);
            }
        }
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

osg::ref_ptr<osg::Group> MakeTerrain()
{
    osg::ref_ptr<osg::Group> terrain = new osg::Group;
    for (int tileY = 0; tileY < TilesPerSide; ++tileY)
    {
        for (int tileX = 0; tileX < TilesPerSide; ++tileX)
        {
            terrain->addChild(MakeTile(tileX, tileY));
        }
    }
    terrain->setNodeMask(VelmoraOSG::NodeMaskVisible | VelmoraOSG::NodeMaskTerrain);
    osg::ref_ptr<osg::KdTreeBuilder> kdTrees = new osg::KdTreeBuilder;
    terrain->accept(*kdTrees);
    return terrain;
}

/// The framework's clamping set-up, kept for the process: the terrain under the default attach
/// point, a camera entity in the middle of the grid for the clamping system to track, and the
/// system itself.
struct Terrain
{
    osg::ref_ptr<osg::Group> node = MakeTerrain();
    bool ready = false;

    explicit Terrain(VelmoraBench::ViewerPair& viewers)
    {
        Velmora::EntityManager& entityManager = *viewers.framework.entityManager;
        osg::Group* attachPoint = viewers.framework.DefaultAttachPoint();
        if (attachPoint == nullptr)
        {
            return;
        }
        attachPoint->addChild(node.get());
        viewers.bare.root->addChild(node.get());
        Velmora::Entity* camera = nullptr;
        Velmora::Component* component = nullptr;
        if (!entityManager.CreateEntity(camera) ||
            !entityManager.CreateComponent(camera->GetId(), VelmoraOSG::CameraComponent::TYPE, component))
        {
            return;
        }
        static_cast<VelmoraOSG::CameraComponent*>(component)
            ->SetPosition(osg::Vec3d(Spacing * Columns / 2.0, Spacing * Columns / 2.0, 100.0));
        ready = Velmora::ComponentPluginManager::GetInstance()->StartEntitySystem(entityManager,
                                                                                   GroundClampingComponent::TYPE);
    }
};

/// The clamped entities on the framework's side, and the floor's nodes with their segments.
struct ClampedScene
{
    VelmoraBench::ViewerPair& viewers;
    std::vector<EntityId> ids;
    std::vector<osg::PositionAttitudeTransform*> nodes;
    std::vector<osg::ref_ptr<osgUtil::LineSegmentIntersector>> segments;
    osg::ref_ptr<osgUtil::IntersectorGroup> segmentGroup = new osgUtil::IntersectorGroup;
    osg::ref_ptr<osgUtil::IntersectionVisitor> visitor = new osgUtil::IntersectionVisitor;

    ClampedScene(VelmoraBench::ViewerPair& pair, std::size_t count)
        : viewers(pair)
    {
        Velmora::EntityManager& entityManager = *viewers.framework.entityManager;
        ids = VelmoraBench::CreateLayeredEntities(entityManager, count);
        for (const EntityId id : ids)
        {
            Velmora::Component* clamping = nullptr;
            entityManager.CreateComponent(id, GroundClampingComponent::TYPE, clamping);
            // Every entity is clamped, wherever the camera is.
            clamping->SetFloat(GroundClampingComponent::MinDistToCameraId, 1e6f);
            clamping->Finished();
        }
        nodes = viewers.Show(ids);
        for (std::size_t index = 0; index < nodes.size(); ++index)
        {
            segments.push_back(new osgUtil::LineSegmentIntersector(osg::Vec3d(), osg::Vec3d()));
        }
        const osg::Vec3d centre(Spacing * Columns / 2.0, Spacing * Columns / 2.0, 0.0);
        viewers.LookAt(centre + osg::Vec3d(0.0, -Spacing * Columns, Spacing * Columns / 2.0), centre);
    }

    ~ClampedScene()
    {
        osg::Group& root = *viewers.bare.root;
        // The terrain, added first, stays.
        root.removeChildren(1, root.getNumChildren() - 1);
        viewers.framework.Kill(ids);
    }

    /// The floor's frame work: move each node, then put it on the terrain, intersecting the
    /// terrain alone as a hand-written clamp would.
    void MoveAndClampNodes(osg::Node& terrain, unsigned frame)
    {
        segmentGroup->clear();
        for (std::size_t index = 0; index < nodes.size(); ++index)
        {
            const osg::Vec3d position = VelmoraBench::CirclingPlacement(index, frame, Columns, Spacing).position;
            nodes[index]->setPosition(position);
            osgUtil::LineSegmentIntersector& segment = *segments[index];
            segment.reset();
            segment.setStart(position + osg::Vec3d(0.0, 0.0, SegmentHalfLength));
            segment.setEnd(position - osg::Vec3d(0.0, 0.0, SegmentHalfLength));
            segmentGroup->addIntersector(&segment);
        }
        visitor->reset();
        visitor->setTraversalMask(VelmoraOSG::NodeMaskTerrain);
        visitor->setIntersector(segmentGroup.get());
        terrain.accept(*visitor);
        for (std::size_t index = 0; index < nodes.size(); ++index)
        {
            if (segments[index]->containsIntersections())
            {
                osg::Vec3d position = nodes[index]->getPosition();
                position.z() = segments[index]->getIntersections().begin()->getWorldIntersectPoint().z();
                nodes[index]->setPosition(position);
            }
        }
    }
};

/// The host's logic: each entity walks on through its transform; clamping does the rest.
void MoveThroughComponents(Velmora::EntityManager& entityManager, const std::vector<EntityId>& ids, unsigned frame)
{
    for (std::size_t index = 0; index < ids.size(); ++index)
    {
        Velmora::Component* component = nullptr;
        if (entityManager.GetComponent(ids[index], TransformComponent::TYPE, component, true))
        {
            static_cast<TransformComponent*>(component)->SetTranslation(
                VelmoraBench::CirclingPlacement(index, frame, Columns, Spacing).position);
        }
    }
}

void GroundClamping(benchmark::State& state)
{
    VelmoraBench::ViewerPair& viewers = VelmoraBench::GetViewers();
    static Terrain terrain(viewers);
    if (!viewers.Ready() || !terrain.ready)
    {
        state.SkipWithError("no window could be opened or clamping could not start");
        return;
    }
    ClampedScene scene(viewers, static_cast<std::size_t>(state.range(0)));
    unsigned frameworkFrame = 0;
    unsigned bareFrame = 0;
    VelmoraBench::TimeAlternatingFrames(
        state, viewers,
        [&] { MoveThroughComponents(*viewers.framework.entityManager, scene.ids, frameworkFrame++); },
        [&] { scene.MoveAndClampNodes(*terrain.node, bareFrame++); });
}

}  // namespace

BENCHMARK(GroundClamping)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
