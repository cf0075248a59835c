// A frame of a scene whose entities all move: every frame the host's logic sets each entity's
// position and attitude, then the frame is drawn. Two ways for the framework: through the
// entity's TransformComponent, looked up by id as a host's logic does (MovingEntities), and by a
// SetComponentPropertiesMessage per entity (MovingEntitiesByMessage). The floor sets the same
// PositionAttitudeTransform nodes directly and draws them in a bare viewer. Both sides share the
// nodes and are timed per frame in alternating order (see livescene.h). Needs a display.
#include "layeredentities.h"
#include "livescene.h"

#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/commandmessages.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>

#include <benchmark/benchmark.h>

#include <osg/PositionAttitudeTransform>

#include <memory>
#include <string>
#include <vector>

using Velmora::EntityId;
using VelmoraOSG::PositionAttitudeTransformComponent;
using VelmoraOSG::TransformComponent;

namespace {

constexpr std::size_t Columns = 100;
constexpr double Spacing = 10.0;

/// The moving entities on the framework's side and their nodes in the bare viewer.
struct MovingScene
{
    VelmoraBench::ViewerPair& viewers;
    std::vector<EntityId> ids;
    std::vector<std::string> uniqueIds;
    std::vector<osg::PositionAttitudeTransform*> nodes;

    MovingScene(VelmoraBench::ViewerPair& pair, std::size_t count)
        : viewers(pair)
    {
        Velmora::EntityManager& entityManager = *viewers.framework.entityManager;
        ids = VelmoraBench::CreateLayeredEntities(entityManager, count);
        uniqueIds.reserve(count);
        for (const EntityId id : ids)
        {
            // The unique id that messages name the entity by.
            Velmora::Component* map = nullptr;
            entityManager.CreateComponent(id, Velmora::MapComponent::TYPE, map);
            uniqueIds.push_back("mover" + std::to_string(id));
            static_cast<Velmora::MapComponent*>(map)->SetUniqueId(uniqueIds.back());
        }
        nodes = viewers.Show(ids);
        const osg::Vec3d centre(Spacing * Columns / 2.0, Spacing * Columns / 2.0, 0.0);
        viewers.LookAt(centre + osg::Vec3d(0.0, -Spacing * Columns, Spacing * Columns), centre);
    }

    ~MovingScene()
    {
        viewers.bare.root->removeChildren(0, viewers.bare.root->getNumChildren());
        viewers.framework.Kill(ids);
    }
};

/// The host's logic moving every entity through its transform component.
void MoveThroughComponents(Velmora::EntityManager& entityManager, const std::vector<EntityId>& ids, unsigned frame)
{
    for (std::size_t index = 0; index < ids.size(); ++index)
    {
        Velmora::Component* component = nullptr;
        if (!entityManager.GetComponent(ids[index], TransformComponent::TYPE, component, true))
        {
            continue;
        }
        auto* transform = static_cast<TransformComponent*>(component);
        const VelmoraBench::Placement placement = VelmoraBench::CirclingPlacement(index, frame, Columns, Spacing);
        transform->SetTranslation(placement.position);
        transform->SetRotation(placement.attitude);
    }
}

/// A host that moves entities by messages: one request per entity naming it by unique id.
void MoveByMessages(Velmora::MessagePump& pump, const std::vector<std::string>& uniqueIds, unsigned frame)
{
    static const std::string TypeName = "PositionAttitudeTransform";
    for (std::size_t index = 0; index < uniqueIds.size(); ++index)
    {
        const VelmoraBench::Placement placement = VelmoraBench::CirclingPlacement(index, frame, Columns, Spacing);
        Velmora::Vec3dProperty position(placement.position);
        Velmora::QuatProperty attitude(placement.attitude);
        Velmora::SetComponentPropertiesMessage message;
        message.SetEntityUniqueId(uniqueIds[index]);
        message.SetComponentType(TypeName);
        message.SetProperties({{PositionAttitudeTransformComponent::PositionId, &position},
                               {PositionAttitudeTransformComponent::AttitudeId, &attitude}});
        pump.EmitMessage(message);
    }
}

/// The floor's logic: the same placements written into the nodes.
void MoveNodes(const std::vector<osg::PositionAttitudeTransform*>& nodes, unsigned frame)
{
    for (std::size_t index = 0; index < nodes.size(); ++index)
    {
        const VelmoraBench::Placement placement = VelmoraBench::CirclingPlacement(index, frame, Columns, Spacing);
        nodes[index]->setPosition(placement.position);
        nodes[index]->setAttitude(placement.attitude);
    }
}

/// The scene of `count` moving entities, made when the size changes. The two ways of moving run
/// one after the other on this one scene for each size (see their registration): building and
/// tearing down 100k entities takes longer than timing them. One scene for both ways, not one
/// per way: a scene left standing would be drawn too, by the framework's viewer only.
MovingScene& SceneOf(VelmoraBench::ViewerPair& viewers, std::size_t count)
{
    static std::unique_ptr<MovingScene> kept;
    if (!kept || kept->ids.size() != count)
    {
        kept.reset();
        kept = std::make_unique<MovingScene>(viewers, count);
    }
    return *kept;
}

template <typename FrameworkMove>
void RunMoving(benchmark::State& state, FrameworkMove&& frameworkMove)
{
    VelmoraBench::ViewerPair& viewers = VelmoraBench::GetViewers();
    if (!viewers.Ready())
    {
        state.SkipWithError("no window could be opened");
        return;
    }
    MovingScene& scene = SceneOf(viewers, static_cast<std::size_t>(state.range(0)));
    unsigned frameworkFrame = 0;
    unsigned bareFrame = 0;
    VelmoraBench::TimeAlternatingFrames(
        state, viewers, [&] { frameworkMove(scene, frameworkFrame++); },
        [&] { MoveNodes(scene.nodes, bareFrame++); });
}

void MovingEntities(benchmark::State& state)
{
    RunMoving(state, [](MovingScene& scene, unsigned frame) {
        MoveThroughComponents(*scene.viewers.framework.entityManager, scene.ids, frame);
    });
}

void MovingEntitiesByMessage(benchmark::State& state)
{
    RunMoving(state, [](MovingScene& scene, unsigned frame) {
        MoveByMessages(scene.viewers.framework.entityManager->GetMessagePump(), scene.uniqueIds, frame);
    });
}

}  // namespace

// Registered size by size, both ways for each, so that they share the scene of that size.
BENCHMARK(MovingEntities)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(MovingEntitiesByMessage)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(MovingEntities)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(MovingEntitiesByMessage)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(MovingEntities)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(MovingEntitiesByMessage)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
