#include <Velmora/spawner.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/containerwatch.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include "propertyconversion.h"

#include <memory>
#include <string>
#include <vector>

namespace Velmora {

namespace {

// Counts changes to values that some cached merge holds. A spawner's merged values depend on
// its whole chain, so a cached merge is good while no spawner it holds has changed since.
unsigned long long SpawnerValuesRevision = 1;

}  // namespace

Spawner::Spawner(const std::string& name, const std::string& mapName, Spawner* parent)
    : mName(name)
    , mMapName(mapName)
    , mParent(parent)
{
}

Spawner::~Spawner()
{
    osg::ref_ptr<Spawner> parent;
    parent.swap(mParent);
    // Each parent held by nobody else gives up its own parent before it goes.
    while (parent.valid() && parent->referenceCount() == 1)
    {
        osg::ref_ptr<Spawner> grandparent;
        grandparent.swap(parent->mParent);
        parent = grandparent;
    }
}

bool Spawner::HasComponent(ComponentType type) const
{
    return mComponentValues.find(type) != mComponentValues.end();
}

bool Spawner::HasComponentRecursive(ComponentType type) const
{
    for (const Spawner* spawner = this; spawner != nullptr; spawner = spawner->GetParent())
    {
        if (spawner->HasComponent(type))
        {
            return true;
        }
    }
    return false;
}

GroupProperty Spawner::GetComponentValues(ComponentType type) const
{
    const auto found = mComponentValues.find(type);
    return found == mComponentValues.end() ? GroupProperty() : found->second;
}

void Spawner::ValuesChanged()
{
    // Values no cached merge holds (those of a spawner being filled, say) leave every merge good.
    if (mInMergedValues)
    {
        ++SpawnerValuesRevision;
    }
}

std::shared_ptr<const Spawner::ComponentValues> Spawner::MergedValues() const
{
    if (mMergedValues && mMergedRevision == SpawnerValuesRevision)
    {
        return mMergedValues;
    }
    // Built on the nearest good merge up the chain, so that spawning along a chain, one link
    // after the other, merges each link once.
    std::vector<const Spawner*> uncached{this};
    std::shared_ptr<const ComponentValues> base;
    for (const Spawner* spawner = GetParent(); spawner != nullptr; spawner = spawner->GetParent())
    {
        if (spawner->mMergedValues && spawner->mMergedRevision == SpawnerValuesRevision)
        {
            base = spawner->mMergedValues;
            break;
        }
        uncached.push_back(spawner);
    }
    auto merged = base ? std::make_shared<ComponentValues>(*base) : std::make_shared<ComponentValues>();
    for (auto spawner = uncached.rbegin(); spawner != uncached.rend(); ++spawner)
    {
        (*spawner)->GetAllComponentProperties(*merged);
        (*spawner)->mInMergedValues = true;
    }
    mMergedValues = std::move(merged);
    mMergedRevision = SpawnerValuesRevision;
    return mMergedValues;
}

void Spawner::AddComponent(ComponentType type, const GroupProperty& values)
{
    mComponentValues[type] += values;
    ValuesChanged();
}

void Spawner::SetComponentValues(ComponentType type, const GroupProperty& values)
{
    if (!HasComponent(type))
    {
        VELMORA_LOG_ERROR("SetComponentValues: Spawner does not exist yet!");
    }
    AddComponent(type, values);
}

bool Spawner::RemoveComponent(ComponentType type)
{
    ValuesChanged();
    return mComponentValues.erase(type) > 0;
}

bool Spawner::SetValue(ComponentType type, StringId propertyName, const Property& value)
{
    for (Spawner* spawner = this; spawner != nullptr; spawner = spawner->GetParent())
    {
        const auto found = spawner->mComponentValues.find(type);
        Property* property = found != spawner->mComponentValues.end() ? found->second.Get(propertyName) : nullptr;
        if (property != nullptr)
        {
            property->SetFrom(value);
            spawner->ValuesChanged();
            return true;
        }
    }
    return false;
}

void Spawner::GetAllComponentProperties(ComponentValues& out) const
{
    for (const auto& entry : mComponentValues)
    {
        out[entry.first] += entry.second;
    }
}

void Spawner::GetAllComponentPropertiesRecursive(ComponentValues& out) const
{
    // Collected first and merged from the root down: a chain may be far deeper than the stack.
    std::vector<const Spawner*> chain;
    for (const Spawner* spawner = this; spawner != nullptr; spawner = spawner->GetParent())
    {
        chain.push_back(spawner);
    }
    for (auto spawner = chain.rbegin(); spawner != chain.rend(); ++spawner)
    {
        (*spawner)->GetAllComponentProperties(out);
    }
}

void Spawner::InitFromEntity(const Entity& entity)
{
    std::vector<const Component*> components;
    entity.GetComponents(components);
    for (const Component* component : components)
    {
        mComponentValues[component->GetType()] += *component;
    }
    ValuesChanged();
}

bool Spawner::CreateComponents(Entity& entity) const
{
    const std::shared_ptr<const ComponentValues> mergedValues = MergedValues();
    EntityManager& entityManager = entity.GetEntityManager();
    const EntityId id = entity.GetId();
    // Systems, hooks and handlers run from here on may kill the entity: it is reached by its id.
    const auto gone = [&entityManager, id] { return !entityManager.EntityExists(id); };
    for (const auto& entry : *mergedValues)
    {
        const ComponentType type = entry.first;
        if (entityManager.HasComponent(id, type, false))
        {
            continue;
        }
        if (!entityManager.HasEntitySystem(type) &&
            !ComponentPluginManager::GetInstance()->StartEntitySystem(entityManager, type))
        {
            VELMORA_LOG_AS(LogLevel::SeverityError, "Spawn",
                           "Cannot spawn component, no entity system for thiscomponent type started: "
                               << GetStringFromSID(type));
        }
        // A component made for an id without entity would stay behind in its system.
        if (gone())
        {
            return false;
        }
        Component* component = nullptr;
        if (!entityManager.CreateComponent(id, type, component))
        {
            VELMORA_LOG_AS(LogLevel::SeverityError, "Spawn",
                           "Could not spawn component of type " << GetStringFromSID(type));
        }
        if (gone())
        {
            return false;
        }
    }
    return true;
}

bool Spawner::Spawn(Entity& entity) const
{
    const std::shared_ptr<const ComponentValues> mergedValues = MergedValues();
    const ComponentValues& merged = *mergedValues;
    // Systems, hooks and handlers run from here on may kill the entity: it is reached by its id,
    // and the spawn stops as soon as the id has no entity any more.
    EntityManager& entityManager = entity.GetEntityManager();
    const EntityId id = entity.GetId();
    const auto gone = [&entityManager, id] { return !entityManager.EntityExists(id); };

    if (!CreateComponents(entity))
    {
        return false;
    }

    for (const auto& entry : merged)
    {
        Component* component = nullptr;
        if (!entityManager.GetComponent(id, entry.first, component, false))
        {
            VELMORA_LOG_WARNING("Cannot set property of component " << GetStringFromSID(entry.first));
            continue;
        }
        // A setter's announcement or a change hook may delete the component, also by killing the
        // entity: the spawn ends there.
        ContainerWatch watch(*component);
        for (const auto& value : entry.second.GroupValue())
        {
            Property* property = component->Get(value.first);
            if (property == nullptr)
            {
                VELMORA_LOG_WARNING("Error in spawner: Cannot set property " << GetStringFromSID(value.first));
                continue;
            }
            // A value of a kind the member cannot take would otherwise be stored as that kind's
            // neutral value; the member keeps its own instead, also inside arrays and groups whose
            // members the setter reads by kind.
            const auto refuse = [&](const std::string& path, DataType::e wanted, DataType::e given) {
                VELMORA_LOG_AS(LogLevel::SeverityError, "Spawn",
                               "In map " << mMapName << ", spawner " << mName << ": Property "
                                         << GetStringFromSID(value.first) << path << " of component "
                                         << GetStringFromSID(entry.first) << " " << KindMismatch(wanted, given));
            };
            std::unique_ptr<Property> fitted;
            std::vector<RefusedMember> refused;
            const Property* fit = FitValue(*value.second, *property, fitted, refused);
            for (const RefusedMember& member : refused)
            {
                refuse(member.path, member.wanted, member.given);
            }
            if (fit == nullptr)
            {
                continue;
            }
            const bool taken = property->SetFrom(*fit);
            if (watch.Destroyed())
            {
                return false;
            }
            if (!taken)
            {
                refuse("", property->GetDataType(), value.second->GetDataType());
                continue;
            }
            if (!watch.Announce(value.first, *property) || gone())
            {
                return false;
            }
        }
    }

    for (const auto& entry : merged)
    {
        Component* component = nullptr;
        if (entityManager.GetComponent(id, entry.first, component, false))
        {
            ContainerWatch watch(*component);
            if (!watch.Finish() || gone())
            {
                return false;
            }
        }
    }

    Component* component = nullptr;
    if (!entityManager.GetComponent(id, MapComponent::TYPE, component, false))
    {
        entityManager.CreateComponent(id, MapComponent::TYPE, component);
    }
    if (auto* mapComponent = dynamic_cast<MapComponent*>(component))
    {
        mapComponent->SetSpawnerName(mName);
        mapComponent->Get(MapComponent::MapNameId)->SetString(mMapName);
    }
    return !gone();
}

SpawnerMap GetChildren(const SpawnerMap& spawners, const std::string& parentName)
{
    SpawnerMap children;
    for (const auto& entry : spawners)
    {
        const Spawner* parent = entry.second->GetParent();
        if ((parent != nullptr && parent->GetName() == parentName) || (parent == nullptr && parentName.empty()))
        {
            children.insert(entry);
        }
    }
    return children;
}

}  // namespace Velmora
