#include <Velmora/entitymanager.h>

#include <Velmora/component.h>
#include <Velmora/containerwatch.h>
#include <Velmora/log.h>
#include <Velmora/mapsystem.h>
#include <Velmora/stackmark.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

namespace Velmora {

namespace {

// The messages announcing a system's arrival and departure carry its type and its name.
template <typename SystemMessage>
void EmitSystemMessage(MessagePump& pump, ComponentType type)
{
    SystemMessage message;
    message.SetComponentType(type);
    message.SetComponentTypeString(GetStringFromSID(type));
    pump.EmitMessage(message);
}

}  // namespace

EntityManager::EntityManager() = default;

EntityManager::~EntityManager()
{
    mMessagePump.EmitQueuedMessages(static_cast<double>(std::numeric_limits<float>::max()));
    mMessagePump.EmitMessage(StopSystemMessage());

    for (std::size_t index = 0; index < mEntitySystems.size(); ++index)
    {
        mEntitySystems[index].second->OnRemoveFromEntityManager(*this);
    }
    {
        std::unique_lock<std::shared_mutex> lock(mEntitiesMutex);
        for (const auto& entry : mEntities)
        {
            DestroyEntity(entry.second);
        }
        mEntities.clear();
    }
    // In ascending type order; each system leaves the table just before it is deleted, so the
    // ones still to go stay reachable from the destructors of the others.
    while (!mEntitySystems.empty())
    {
        EntitySystem* system = mEntitySystems.front().second;
        mEntitySystems.erase(mEntitySystems.begin());
        RebuildSystemIndex();
        delete system;
    }
}

template <typename Callback>
void EntityManager::CallbackList<Callback>::Add(Callback* callback)
{
    mCallbacks.push_back(callback);
}

template <typename Callback>
bool EntityManager::CallbackList<Callback>::Remove(Callback* callback)
{
    const auto found = std::find(mCallbacks.begin(), mCallbacks.end(), callback);
    if (found == mCallbacks.end())
    {
        return false;
    }
    if (mWalkers > 0)
    {
        *found = nullptr;
    }
    else
    {
        mCallbacks.erase(found);
    }
    return true;
}

template <typename Callback>
template <typename Tell>
bool EntityManager::CallbackList<Callback>::Walk(Tell tell)
{
    if (Empty())
    {
        return false;
    }
    // Ends the walk however the callbacks return.
    struct Walker
    {
        explicit Walker(CallbackList& list)
            : list(list)
        {
            ++list.mWalkers;
        }
        ~Walker()
        {
            if (--list.mWalkers == 0)
            {
                auto& callbacks = list.mCallbacks;
                callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), nullptr), callbacks.end());
            }
        }
        CallbackList& list;
    } walker(*this);
    // By index up to the size at the start: the vector may grow while callbacks run.
    const std::size_t count = mCallbacks.size();
    for (std::size_t index = 0; index < count; ++index)
    {
        Callback* callback = mCallbacks[index];
        if (callback != nullptr && tell(*callback))
        {
            return true;
        }
    }
    return false;
}

EntityId EntityManager::GetNextAvailableID()
{
    // Only the frame thread changes the table, so its reads here need no lock.
    if (mEntities.size() >= std::numeric_limits<EntityId>::max())
    {
        return 0;
    }
    do
    {
        ++mNextId;
    } while (mNextId == 0 || mEntities.Get(mNextId) != nullptr);
    return mNextId;
}

bool EntityManager::CreateEntity(Entity*& out)
{
    const EntityId id = GetNextAvailableID();
    if (id == 0)
    {
        VELMORA_LOG_ERROR("Cannot create entity: every entity id is in use");
        out = nullptr;
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(mEntitiesMutex);
    Entity* entity = ::new (mEntityStore.Take()) Entity(*this, id);
    try
    {
        mEntities.emplace(id, entity);
    }
    catch (...)
    {
        // Growing the table ran out of memory: the failure passes on with no entity made.
        DestroyEntity(entity);
        throw;
    }
    out = entity;
    return true;
}

void EntityManager::DestroyEntity(Entity* entity) noexcept
{
    entity->~Entity();
    mEntityStore.Give(entity);
}

void EntityManager::RunDeletedCallbacks(ComponentType type, EntityId id)
{
    mDeletedCallbacks.Walk([type, id](ComponentDeletedCallback& callback) {
        callback.ComponentDeleted(type, id);
        return false;
    });
}

void EntityManager::DeleteComponentOf(ComponentType type, EntityId id)
{
    if (!mDeletedCallbacks.Empty())
    {
        RunDeletedCallbacks(type, id);
    }
    EntitySystem* system = SystemOf(type);
    if (system != nullptr)
    {
        system->DeleteComponent(id);
    }
}

bool EntityManager::KillEntity(EntityId id)
{
    // A handler run by a deletion may kill the entity itself: it is gone all the same, as asked.
    const bool existed = FindEntityOnFrameThread(id) != nullptr;
    // One may also create a component for it, in a system the walk has passed already.
    const StackMark<EntityId> dying(mDying, id);
    // By type, the next one looked up after each deletion: callbacks and components may add
    // and remove systems meanwhile. A query changes no system, so without a deletion the walk
    // steps on, and while the type still sits at its place the next entry is the next type.
    std::size_t index = 0;
    while (index < mEntitySystems.size())
    {
        const ComponentType type = mEntitySystems[index].first;
        if (!mEntitySystems[index].second->HasComponent(id))
        {
            ++index;
            continue;
        }
        DeleteComponentOf(type, id);
        const bool inPlace = index < mEntitySystems.size() && mEntitySystems[index].first == type;
        index = inPlace ? index + 1 : static_cast<std::size_t>(SystemAfter(type) - mEntitySystems.cbegin());
    }

    std::unique_lock<std::shared_mutex> lock(mEntitiesMutex);
    Entity* entity = mEntities.Take(id);
    if (entity == nullptr)
    {
        return existed;
    }
    DestroyEntity(entity);
    return true;
}

bool EntityManager::HasEntities() const
{
    std::shared_lock<std::shared_mutex> lock(mEntitiesMutex);
    return !mEntities.empty();
}

void EntityManager::GetEntityIds(std::vector<EntityId>& out) const
{
    const std::size_t first = out.size();
    {
        std::shared_lock<std::shared_mutex> lock(mEntitiesMutex);
        out.reserve(first + mEntities.size());
        for (const auto& entry : mEntities)
        {
            out.push_back(entry.first);
        }
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

bool EntityManager::HasEntity(EntityId id) const
{
    std::shared_lock<std::shared_mutex> lock(mEntitiesMutex);
    return mEntities.Get(id) != nullptr;
}

bool EntityManager::EntityExists(EntityId id) const
{
    return HasEntity(id);
}

bool EntityManager::GetEntity(EntityId id, Entity*& out) const
{
    std::shared_lock<std::shared_mutex> lock(mEntitiesMutex);
    Entity* entity = mEntities.Get(id);
    if (entity == nullptr)
    {
        return false;
    }
    out = entity;
    return true;
}

bool EntityManager::AddEntitySystem(EntitySystem& system)
{
    const ComponentType type = system.GetComponentType();
    const auto position = FindSystem(type);
    if (position != mEntitySystems.end() && position->first == type)
    {
        VELMORA_LOG_ERROR("Entity system already added! Type: " << GetStringFromSID(type));
        return false;
    }
    mEntitySystems.emplace(position, type, &system);
    if (system.GetBaseType() != 0)
    {
        mTypeHierarchy.emplace(system.GetBaseType(), type);
    }
    RebuildSystemIndex();
    system.OnAddedToEntityManager(*this);
    EmitSystemMessage<EntitySystemAddedMessage>(mMessagePump, type);
    return true;
}

bool EntityManager::RemoveEntitySystem(EntitySystem& system)
{
    const ComponentType type = system.GetComponentType();
    const auto registered = FindSystem(type);
    if (registered == mEntitySystems.end() || registered->first != type || registered->second != &system)
    {
        return false;
    }
    // A handler of the system's own departure takes it out: the system was told and the departure
    // is being announced, so this call only gives it back, and the outer removal gives back nothing.
    const auto departing = std::find(mDepartingSystems.begin(), mDepartingSystems.end(), &system);
    if (departing != mDepartingSystems.end())
    {
        *departing = nullptr;
        ForgetSystem(type, system.GetBaseType());
        return true;
    }
    // Read first: a handler of the announcement may take the system out itself and delete it.
    const ComponentType baseType = system.GetBaseType();
    const std::size_t position = mDepartingSystems.size();
    const StackMark<EntitySystem*> mark(mDepartingSystems, &system);
    system.OnRemoveFromEntityManager(*this);
    EmitSystemMessage<EntitySystemRemovedMessage>(mMessagePump, type);

    // A handler that took the system out gave it back (and may have deleted it, added it back or
    // added another system of the type in its place): this call has nothing left to give back.
    if (mDepartingSystems[position] == nullptr)
    {
        return false;
    }
    ForgetSystem(type, baseType);
    return true;
}

void EntityManager::ForgetSystem(ComponentType type, ComponentType baseType)
{
    mEntitySystems.erase(FindSystem(type));
    if (baseType != 0)
    {
        const auto derived = mTypeHierarchy.equal_range(baseType);
        for (auto entry = derived.first; entry != derived.second; ++entry)
        {
            if (entry->second == type)
            {
                mTypeHierarchy.erase(entry);
                break;
            }
        }
    }
    RebuildSystemIndex();
}

EntityManager::SystemTable::const_iterator EntityManager::FindSystem(ComponentType type) const
{
    return std::lower_bound(mEntitySystems.begin(), mEntitySystems.end(), type,
                            [](const SystemTable::value_type& entry, ComponentType value) { return entry.first < value; });
}

EntityManager::SystemTable::const_iterator EntityManager::SystemAfter(ComponentType type) const
{
    return std::upper_bound(mEntitySystems.begin(), mEntitySystems.end(), type,
                            [](ComponentType value, const SystemTable::value_type& entry) { return value < entry.first; });
}

void EntityManager::RebuildSystemIndex()
{
    std::size_t size = 4;
    unsigned int shift = 30;
    while (size < 2 * mEntitySystems.size())
    {
        size *= 2;
        --shift;
    }
    mSystemIndex.assign(size, SystemTable::value_type(0, nullptr));
    mSystemIndexShift = shift;
    for (const auto& entry : mEntitySystems)
    {
        std::size_t slot = (entry.first * SystemIndexFactor) >> shift;
        while (mSystemIndex[slot].second != nullptr)
        {
            slot = (slot + 1) & (size - 1);
        }
        mSystemIndex[slot] = entry;
    }
    mDerivedSystems.clear();
    for (auto base = mTypeHierarchy.cbegin(); base != mTypeHierarchy.cend(); base = mTypeHierarchy.upper_bound(base->first))
    {
        AppendDerivedSystems(base->first, 0, mDerivedSystems[base->first]);
    }
}

void EntityManager::AppendDerivedSystems(ComponentType baseType, unsigned depth, std::vector<DerivedSystem>& out) const
{
    // No path is longer than the hierarchy without a cycle, which a system naming its own type,
    // or one derived from it, as its base type would make.
    if (depth > mTypeHierarchy.size())
    {
        return;
    }
    const auto derived = mTypeHierarchy.equal_range(baseType);
    for (auto entry = derived.first; entry != derived.second; ++entry)
    {
        out.push_back(DerivedSystem{entry->second, SystemOf(entry->second), depth});
        AppendDerivedSystems(entry->second, depth + 1, out);
    }
}

bool EntityManager::HasEntitySystem(ComponentType type) const
{
    return GetEntitySystem(type) != nullptr;
}

EntitySystem* EntityManager::GetEntitySystem(ComponentType type) const
{
    return SystemOf(type);
}

void EntityManager::GetEntitySystems(std::vector<EntitySystem*>& out)
{
    for (const auto& entry : mEntitySystems)
    {
        out.push_back(entry.second);
    }
}

void EntityManager::GetEntitySystems(std::vector<const EntitySystem*>& out) const
{
    for (const auto& entry : mEntitySystems)
    {
        out.push_back(entry.second);
    }
}

bool EntityManager::CreateComponent(EntityId id, ComponentType type, Component*& out)
{
    out = nullptr;
    if (std::find(mDying.begin(), mDying.end(), id) != mDying.end())
    {
        VELMORA_LOG_ERROR("Could not add component of type " << GetStringFromSID(type) << ": entity " << id
                                                             << " is being killed");
        return false;
    }
    EntitySystem* system = SystemOf(type);
    if (system == nullptr)
    {
        // A system started on request announces its arrival: a handler may kill the entity, and
        // a component made afterwards would outlive it.
        const bool existed = HasEntity(id);
        const bool asked = mRequestCallbacks.Walk(
            [this, type](EntitySystemRequestCallback& callback) { return callback.CreateEntitySystem(this, type); });
        if (existed && !HasEntity(id))
        {
            VELMORA_LOG_ERROR("Could not add component of type " << GetStringFromSID(type) << ": entity " << id
                                                                 << " was killed while its system started");
            return false;
        }
        if (asked)
        {
            system = SystemOf(type);
        }
    }
    if (system == nullptr)
    {
        VELMORA_LOG_ERROR("Could not add component: no entity system of type " << GetStringFromSID(type));
        return false;
    }
    return system->CreateComponent(id, out);
}

bool EntityManager::DeleteComponent(EntityId id, ComponentType type)
{
    EntitySystem* system = SystemOf(type);
    if (system == nullptr || !system->HasComponent(id))
    {
        return false;
    }
    DeleteComponentOf(type, id);
    return true;
}

bool EntityManager::DeleteComponent(EntityId id, Component& component)
{
    return DeleteComponent(id, component.GetType());
}

bool EntityManager::GetOwnOrDerived(EntitySystem* system, EntityId id, ComponentType type, Component*& out) const
{
    if (system != nullptr && system->GetComponent(id, out))
    {
        return true;
    }
    return GetDerived(id, type, out);
}

bool EntityManager::HasComponent(EntityId id, ComponentType type, bool searchDerived) const
{
    const EntitySystem* system = SystemOf(type);
    if (system != nullptr && system->HasComponent(id))
    {
        return true;
    }
    Component* scratch = nullptr;
    return searchDerived ? GetDerived(id, type, scratch) : false;
}

bool EntityManager::GetDerived(EntityId id, ComponentType baseType, Component*& out) const
{
    const auto derived = mDerivedSystems.find(baseType);
    if (derived == mDerivedSystems.end())
    {
        return false;
    }
    // A missing system ends the search of its level: its later siblings and everything below
    // them are passed over, and the search goes on with the level above, if any.
    unsigned endedLevel = std::numeric_limits<unsigned>::max();
    for (const DerivedSystem& entry : derived->second)
    {
        if (entry.depth >= endedLevel)
        {
            continue;
        }
        endedLevel = std::numeric_limits<unsigned>::max();
        if (entry.system == nullptr)
        {
            VELMORA_LOG_ERROR("Error in type hierarchy structure! Cannot find entity system "
                              << GetStringFromSID(entry.type));
            if (entry.depth == 0)
            {
                return false;
            }
            endedLevel = entry.depth;
            continue;
        }
        if (entry.system->GetComponent(id, out))
        {
            return true;
        }
    }
    return false;
}

void EntityManager::GetComponents(EntityId id, std::vector<Component*>& out)
{
    for (const auto& entry : mEntitySystems)
    {
        Component* component = nullptr;
        if (entry.second->GetComponent(id, component))
        {
            out.push_back(component);
        }
    }
}

void EntityManager::GetComponents(EntityId id, std::vector<const Component*>& out) const
{
    for (const auto& entry : mEntitySystems)
    {
        const Component* component = nullptr;
        if (entry.second->GetComponent(id, component))
        {
            out.push_back(component);
        }
    }
}

Component* EntityManager::FindClonedComponent(EntityId target, ComponentType type) const
{
    Component* clone = nullptr;
    if (!GetComponent(target, type, clone, false))
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, "CloneEntity", "Error in clone entity, could not find cloned component?!?");
        return nullptr;
    }
    return clone;
}

bool EntityManager::CloneEntity(EntityId target, EntityId source)
{
    // By type, not by component: a setter's announcement or a hook may kill either entity, and
    // every step finds its components anew.
    std::vector<ComponentType> types;
    for (const auto& entry : mEntitySystems)
    {
        if (entry.second->AllowComponentCreationBySpawner() && entry.second->HasComponent(source))
        {
            types.push_back(entry.first);
        }
    }

    bool success = true;
    for (const ComponentType type : types)
    {
        Component* created = nullptr;
        if (!CreateComponent(target, type, created))
        {
            VELMORA_LOG_ERROR("Could not clone component " << GetStringFromSID(type));
            success = false;
        }
    }

    for (const ComponentType type : types)
    {
        Component* clone = FindClonedComponent(target, type);
        if (clone == nullptr)
        {
            success = false;
            continue;
        }
        Component* original = nullptr;
        if (!GetComponent(source, type, original, false))
        {
            return false;
        }
        // The clone ends as soon as the component being set, or the one its values come from,
        // is gone.
        ContainerWatch cloneWatch(*clone);
        const ContainerWatch originalWatch(*original);
        for (const auto& value : original->GroupValue())
        {
            Property* property = clone->Get(value.first);
            if (property == nullptr)
            {
                VELMORA_LOG_ERROR("Error cloning: Property does not exist in target");
                success = false;
                continue;
            }
            property->SetFrom(*value.second);
            if (!cloneWatch.Announce(value.first, *property) || originalWatch.Destroyed())
            {
                return false;
            }
        }
    }

    for (const ComponentType type : types)
    {
        Component* clone = FindClonedComponent(target, type);
        if (clone == nullptr)
        {
            success = false;
            continue;
        }
        ContainerWatch watch(*clone);
        if (!watch.Finish())
        {
            return false;
        }
    }
    return success;
}

MapSystem* EntityManager::GetMapSystem() const
{
    return dynamic_cast<MapSystem*>(GetEntitySystem(MapComponent::TYPE));
}

bool EntityManager::AddToScene(EntityId id)
{
    MapSystem* mapSystem = GetMapSystem();
    return mapSystem != nullptr && mapSystem->AddToScene(id);
}

bool EntityManager::RemoveFromScene(EntityId id)
{
    MapSystem* mapSystem = GetMapSystem();
    return mapSystem != nullptr && mapSystem->RemoveFromScene(id);
}

void EntityManager::AddDeletedCallback(ComponentDeletedCallback* callback)
{
    mDeletedCallbacks.Add(callback);
}

bool EntityManager::RemoveDeletedCallback(ComponentDeletedCallback* callback)
{
    return mDeletedCallbacks.Remove(callback);
}

void EntityManager::AddEntitySystemRequestCallback(EntitySystemRequestCallback* callback)
{
    mRequestCallbacks.Add(callback);
}

bool EntityManager::RemoveEntitySystemRequestCallback(EntitySystemRequestCallback* callback)
{
    return mRequestCallbacks.Remove(callback);
}

}  // namespace Velmora
