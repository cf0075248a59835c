#include <Velmora/spawner.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/containerwatch.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include "propertyconversion.h"

#include <vector>

namespace Velmora {

namespace {

// Counts changes to the values of any spawner. A spawner's merged values depend on its whole
// chain, so a cached merge is good while no spawner has changed since it was made.
unsigned long long SpawnerValuesRevision = 1;

}  // namespace

Spawner::Spawner(const std::string& name, const std::string& mapName, Spawner* parent)
    : mName(name)
    , mMapName(mapName)
    , mParent(parent)
{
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
    ++SpawnerValuesRevision;
}

std::shared_ptr<const Spawner::ComponentValues> Spawner::MergedValues() const
{
    if (!mMergedValues || mMergedRevision != SpawnerValuesRevision)
    {
        auto merged = std::make_shared<ComponentValues>();
        GetAllComponentPropertiesRecursive(*merged);
        mMergedValues = std::move(merged);
        mMergedRevision = SpawnerValuesRevision;
    }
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
    const auto found = mComponentValues.find(type);
    if (found != mComponentValues.end())
    {
        Property* property = found->second.Get(propertyName);
        if (property != nullptr)
        {
            property->SetFrom(value);
            ValuesChanged();
            return true;
        }
    }
    return mParent.valid() ? mParent->SetValue(type, propertyName, value) : false;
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
    if (mParent.valid())
    {
        mParent->GetAllComponentPropertiesRecursive(out);
    }
    GetAllComponentProperties(out);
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

bool Spawner::Spawn(Entity& entity) const
{
    const std::shared_ptr<const ComponentValues> mergedValues = MergedValues();
    const ComponentValues& merged = *mergedValues;
    // Systems, hooks and handlers run from here on may kill the entity: it is reached by its id,
    // and the spawn stops as soon as the id has no entity any more.
    EntityManager& entityManager = entity.GetEntityManager();
    const EntityId id = entity.GetId();
    const auto gone = [&entityManager, id] { return !entityManager.EntityExists(id); };

    for (const auto& entry : merged)
    {
        const ComponentType type = entry.first;
        if (entityManager.HasComponent(id, type, false))
        {
            continue;
        }
        if (!entityManager.HasEntitySystem(type) &&
            !ComponentPluginManager::GetInstance()->StartEntitySystem(entityManager, type))
        {
            VELMORA_LOG_ERROR("Cannot spawn component, no entity system for thiscomponent type started: "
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
            VELMORA_LOG_ERROR("Could not spawn component of type " << GetStringFromSID(type));
        }
        if (gone())
        {
            return false;
        }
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
            // neutral value; the member keeps its own instead.
            const bool taken = ConvertsTo(*value.second, property->GetDataType()) && property->SetFrom(*value.second);
            if (watch.Destroyed())
            {
                return false;
            }
            if (!taken)
            {
                VELMORA_LOG_ERROR("In map " << mMapName << ", spawner " << mName << ": Property "
                                            << GetStringFromSID(value.first) << " of component "
                                            << GetStringFromSID(entry.first) << " takes a "
                                            << DataType::ToString(property->GetDataType()) << " value, not "
                                            << DataType::ToString(value.second->GetDataType()));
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
