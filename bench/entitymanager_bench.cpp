// Creating and killing entities with three components each through the entity manager, and
// looking components up, against the floor this design can reach: the same components made
// with new, kept in plain hash maps by entity id, found and deleted.
#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <benchmark/benchmark.h>

#include <array>
#include <unordered_map>
#include <vector>

using namespace Velmora;

namespace {

template <int N>
class BenchComponent : public Component
{
public:
    static const ComponentType TYPE;
    BenchComponent()
        : mValue(0)
    {
        Register(SID("Value"), &mValue);
    }
    ComponentType GetType() const override { return TYPE; }

private:
    IntProperty mValue;
};

template <int N>
const ComponentType BenchComponent<N>::TYPE = SID("BenchComponent" + std::to_string(N));

template <int N>
class BenchSystem : public DefaultEntitySystem<BenchComponent<N>>
{
public:
    explicit BenchSystem(EntityManager& entityManager)
        : DefaultEntitySystem<BenchComponent<N>>(entityManager)
    {
    }
};

const std::array<ComponentType, 3> Types = {BenchComponent<0>::TYPE, BenchComponent<1>::TYPE,
                                            BenchComponent<2>::TYPE};

void AddSystems(EntityManager& manager)
{
    manager.AddEntitySystem(*new BenchSystem<0>(manager));
    manager.AddEntitySystem(*new BenchSystem<1>(manager));
    manager.AddEntitySystem(*new BenchSystem<2>(manager));
}

// One pass of the workload: create `ids.size()` entities with three components each, then kill them.
void CreateAndKill(EntityManager& manager, std::vector<EntityId>& ids)
{
    for (EntityId& id : ids)
    {
        Entity* entity = nullptr;
        manager.CreateEntity(entity);
        id = entity->GetId();
        for (ComponentType type : Types)
        {
            Component* component = nullptr;
            manager.CreateComponent(id, type, component);
        }
    }
    for (EntityId id : ids)
    {
        manager.KillEntity(id);
    }
}

void CreateAndKillEntities(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    EntityManager manager;
    AddSystems(manager);
    std::vector<EntityId> ids(count);
    // An untimed pass grows the tables to their working size first.
    CreateAndKill(manager, ids);
    for (auto _ : state)
    {
        CreateAndKill(manager, ids);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(count * Types.size()));
}

// The floor: the same components, new'd, inserted, found and deleted in plain hash maps.
struct FloorTables
{
    std::unordered_map<EntityId, BenchComponent<0>*> first;
    std::unordered_map<EntityId, BenchComponent<1>*> second;
    std::unordered_map<EntityId, BenchComponent<2>*> third;
    EntityId next = 0;
};

template <typename Table>
void EraseAndDelete(Table& table, EntityId id)
{
    auto found = table.find(id);
    delete found->second;
    table.erase(found);
}

void CreateAndKillInTables(FloorTables& tables, std::vector<EntityId>& ids)
{
    for (EntityId& id : ids)
    {
        id = ++tables.next;
        tables.first.emplace(id, new BenchComponent<0>());
        tables.second.emplace(id, new BenchComponent<1>());
        tables.third.emplace(id, new BenchComponent<2>());
    }
    for (EntityId id : ids)
    {
        EraseAndDelete(tables.first, id);
        EraseAndDelete(tables.second, id);
        EraseAndDelete(tables.third, id);
    }
}

void CreateAndKillFloor(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    FloorTables tables;
    std::vector<EntityId> ids(count);
    CreateAndKillInTables(tables, ids);
    for (auto _ : state)
    {
        CreateAndKillInTables(tables, ids);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(count * Types.size()));
}

// Finds the second component of every entity once.
void LookUp(EntityManager& manager, const std::vector<EntityId>& ids)
{
    for (EntityId id : ids)
    {
        Component* component = nullptr;
        manager.GetComponent(id, Types[1], component, false);
        benchmark::DoNotOptimize(component);
    }
}

void GetComponentById(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    EntityManager manager;
    AddSystems(manager);
    std::vector<EntityId> ids;
    for (std::size_t i = 0; i < count; ++i)
    {
        Entity* entity = nullptr;
        manager.CreateEntity(entity);
        ids.push_back(entity->GetId());
        for (ComponentType type : Types)
        {
            Component* component = nullptr;
            manager.CreateComponent(entity->GetId(), type, component);
        }
    }
    // An untimed pass brings the tables into the caches as far as they fit.
    LookUp(manager, ids);
    for (auto _ : state)
    {
        LookUp(manager, ids);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
}

void LookUpInTable(const std::unordered_map<EntityId, BenchComponent<1>*>& components,
                   const std::vector<EntityId>& ids)
{
    for (EntityId id : ids)
    {
        auto found = components.find(id);
        Component* component = found == components.end() ? nullptr : found->second;
        benchmark::DoNotOptimize(component);
    }
}

void GetComponentFloor(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::unordered_map<EntityId, BenchComponent<1>*> components;
    std::vector<EntityId> ids;
    for (std::size_t i = 0; i < count; ++i)
    {
        ids.push_back(static_cast<EntityId>(i + 1));
        components.emplace(ids.back(), new BenchComponent<1>());
    }
    LookUpInTable(components, ids);
    for (auto _ : state)
    {
        LookUpInTable(components, ids);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
    for (auto& entry : components)
    {
        delete entry.second;
    }
}

}  // namespace

// Sizes about half a decade apart, so that a cost per entity that holds at some sizes only
// shows: what the heap does with a pass's memory depends on how much there is of it.
void CreateAndKillSizes(benchmark::internal::Benchmark* benchmark)
{
    for (const int count : {1000, 3000, 10000, 30000, 100000})
    {
        benchmark->Arg(count);
    }
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(CreateAndKillEntities)->Apply(CreateAndKillSizes);
BENCHMARK(CreateAndKillFloor)->Apply(CreateAndKillSizes);
BENCHMARK(GetComponentById)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetComponentFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
