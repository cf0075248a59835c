// Adding entities with a transform and a layer to the scene and removing them again (the map
// system announces it, the layer system hangs the transform under the root attach point and takes
// it off again), against the floor: plain addChild and removeChild of the same nodes.
#include "layeredentities.h"

#include <Velmora/entitymanager.h>
#include <Velmora/startup.h>

#include <benchmark/benchmark.h>

#include <osg/Group>

#include <vector>

using Velmora::EntityId;

namespace {

void EnterAndLeave(Velmora::EntityManager& entityManager, const std::vector<EntityId>& ids)
{
    for (const EntityId id : ids)
    {
        entityManager.AddToScene(id);
    }
    for (const EntityId id : ids)
    {
        entityManager.RemoveFromScene(id);
    }
}

void SceneAddRemove(benchmark::State& state)
{
    Velmora::EntityManager entityManager;
    Velmora::AddDefaultEntitySystemsAndFactories(0, nullptr, entityManager);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    VelmoraBench::StartSceneSystems(entityManager, *root);
    const std::vector<EntityId> ids =
        VelmoraBench::CreateLayeredEntities(entityManager, static_cast<std::size_t>(state.range(0)));
    // An untimed pass grows the root's child list to its working size first.
    EnterAndLeave(entityManager, ids);
    for (auto _ : state)
    {
        EnterAndLeave(entityManager, ids);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void AddAndRemoveChildren(osg::Group& root, const std::vector<osg::ref_ptr<osg::Node>>& nodes)
{
    for (const osg::ref_ptr<osg::Node>& node : nodes)
    {
        root.addChild(node.get());
    }
    for (const osg::ref_ptr<osg::Node>& node : nodes)
    {
        root.removeChild(node.get());
    }
}

void SceneAddRemoveFloor(benchmark::State& state)
{
    Velmora::EntityManager entityManager;
    Velmora::AddDefaultEntitySystemsAndFactories(0, nullptr, entityManager);
    osg::ref_ptr<osg::Group> attachPointRoot = new osg::Group;
    VelmoraBench::StartSceneSystems(entityManager, *attachPointRoot);
    const std::vector<osg::ref_ptr<osg::Node>> nodes = VelmoraBench::TransformNodes(
        entityManager,
        VelmoraBench::CreateLayeredEntities(entityManager, static_cast<std::size_t>(state.range(0))));
    osg::ref_ptr<osg::Group> root = new osg::Group;
    AddAndRemoveChildren(*root, nodes);
    for (auto _ : state)
    {
        AddAndRemoveChildren(*root, nodes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(SceneAddRemove)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(SceneAddRemoveFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
