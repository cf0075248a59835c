#pragma once

#include <Velmora/blockstore.h>
#include <Velmora/componenttable.h>
#include <Velmora/entity.h>
#include <Velmora/entitysystem.h>
#include <Velmora/messagepump.h>
#include <Velmora/types.h>

#include <map>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace Velmora {

class Component;
class MapSystem;

/// The root of a running world: issues entity ids and owns the entity handles, owns the
/// entity systems (one per component type) and the message pump, records which component
/// types derive from which, and routes component requests to the system of their type.
/// Only the entity table is locked: other threads may query entities while the frame thread
/// creates and kills them; everything else belongs to the frame thread.
class EntityManager
{
public:
    /// Asked to start the entity system of a type that has none; true when it did something
    /// that should make the system available. Not owned by the manager.
    class EntitySystemRequestCallback
    {
    public:
        virtual bool CreateEntitySystem(EntityManager* entityManager, ComponentType type) = 0;
        virtual ~EntitySystemRequestCallback() = default;
    };

    /// Told before a component of the type is deleted from the entity. Not owned by the manager.
    /// A callback may add and remove callbacks, also remove and delete other ones: one removed
    /// while the callbacks are told is not told afterwards, one added is first told by the next
    /// deletion. It may create and kill entities and add and remove entity systems; the
    /// component it is told about is deleted afterwards if its system is still registered.
    class ComponentDeletedCallback
    {
    public:
        virtual void ComponentDeleted(ComponentType type, EntityId entity) = 0;
        virtual ~ComponentDeletedCallback() = default;
    };

    EntityManager();

    /// Delivers every queued message, emits StopSystemMessage, tells the remaining systems they
    /// are removed, deletes the entities and then the systems.
    ~EntityManager();

    EntityManager(const EntityManager&) = delete;
    EntityManager& operator=(const EntityManager&) = delete;

    /// The next id after the last one issued that is not 0 and not held by an entity (after
    /// 2^32 - 1 ids the count starts again at 1); 0 when every id is held.
    EntityId GetNextAvailableID();

    /// Creates an entity with the next available id; it has no components and is not in the
    /// scene. When every id is held, logs an error, sets `out` to null and returns false.
    bool CreateEntity(Entity*& out);

    /// Deletes the entity's components (component-deleted callbacks first) and the entity.
    /// False when the id had no entity when the call began; true also when a handler's nested
    /// kill removed the entity during the call. Emits nothing; call RemoveFromScene first.
    /// Systems are visited in ascending type order, the next one looked up after each deletion,
    /// so systems that callbacks add or remove meanwhile neither hide nor repeat a component.
    /// While the kill runs, no component can be created for the entity (see CreateComponent).
    bool KillEntity(EntityId id);

    bool HasEntities() const;
    /// Appends every entity id in ascending order.
    void GetEntityIds(std::vector<EntityId>& out) const;
    bool HasEntity(EntityId id) const;
    bool EntityExists(EntityId id) const;
    /// Leaves `out` unchanged when there is no such entity.
    bool GetEntity(EntityId id, Entity*& out) const;

    /// Takes ownership of the system, records its base type and emits EntitySystemAddedMessage.
    /// False (and the caller keeps the system) when its type has a system already.
    bool AddEntitySystem(EntitySystem& system);

    /// Gives the system back to the caller after telling it (OnRemoveFromEntityManager) and emitting
    /// EntitySystemRemovedMessage. False when the system is not registered, or when a handler of the
    /// announcement removed it itself: that removal, which neither tells nor announces again, gave
    /// it back (to delete or to add back), and the caller of this one must not delete it.
    bool RemoveEntitySystem(EntitySystem& system);

    bool HasEntitySystem(ComponentType type) const;
    /// The system of the type, or null.
    EntitySystem* GetEntitySystem(ComponentType type) const;

    /// The system registered under T::TYPE as a T; `out` is null when there is none.
    template <typename T>
    bool GetES(T*& out) const
    {
        out = static_cast<T*>(GetEntitySystem(T::TYPE));
        return out != nullptr;
    }

    /// Appends every system in ascending type order.
    void GetEntitySystems(std::vector<EntitySystem*>& out);
    void GetEntitySystems(std::vector<const EntitySystem*>& out) const;

    /// Creates a component through the system of the type, asking the request callbacks to start
    /// that system when none runs. `out` is null on failure. The caller sets its values and calls
    /// Finished(); CreateComponent does not. Running out of memory passes on as std::bad_alloc,
    /// with `out` null and no component made or stored. Refused with an error record for an
    /// entity whose kill is under way (a handler run by one of its deletions), or killed by a
    /// handler of the arrival of the system started for it: the component would outlive its entity.
    bool CreateComponent(EntityId id, ComponentType type, Component*& out);

    /// Runs the component-deleted callbacks and deletes the entity's component of the type.
    bool DeleteComponent(EntityId id, ComponentType type);
    bool DeleteComponent(EntityId id, Component& component);

    /// The entity's component of the type, or with `searchDerived` of a type derived from it;
    /// `out` is null when there is none.
    bool GetComponent(EntityId id, ComponentType type, Component*& out, bool searchDerived) const
    {
        out = nullptr;
        EntitySystem* system = SystemOf(type);
        if (searchDerived)
        {
            return GetOwnOrDerived(system, id, type, out);
        }
        return system != nullptr && system->GetComponent(id, out);
    }
    bool HasComponent(EntityId id, ComponentType type, bool searchDerived) const;

    /// Depth-first search of the systems of types derived from `baseType`.
    bool GetDerived(EntityId id, ComponentType baseType, Component*& out) const;

    /// Appends the entity's components in ascending type order.
    void GetComponents(EntityId id, std::vector<Component*>& out);
    void GetComponents(EntityId id, std::vector<const Component*>& out) const;

    /// Copies the source's components (of systems that allow it) with their values onto the
    /// target, then calls Finished() on each. False when any component could not be cloned, and
    /// at once when a setter's announcement or a hook deleted a component being cloned or
    /// copied from (killing either entity, for instance): the remaining steps are skipped.
    bool CloneEntity(EntityId target, EntityId source);

    /// Scene membership goes through the map system; false without one. Entities loaded from a
    /// map enter the scene by themselves, as do spawn commands that ask for it; an entity created
    /// or spawned in code stays out of it (nothing shown, nothing picked, no record) until it is
    /// added here, after its components are created and Finished().
    bool AddToScene(EntityId id);
    bool RemoveFromScene(EntityId id);

    void AddDeletedCallback(ComponentDeletedCallback* callback);
    bool RemoveDeletedCallback(ComponentDeletedCallback* callback);
    void AddEntitySystemRequestCallback(EntitySystemRequestCallback* callback);
    bool RemoveEntitySystemRequestCallback(EntitySystemRequestCallback* callback);

    MessagePump& GetMessagePump() { return mMessagePump; }

protected:
    /// Lets tests reach the end of the id range: the next id search starts at `id`.
    void SetNextId(EntityId id) { mNextId = id - 1; }

private:
    // Callbacks in registration order, not owned. A callback removed while the list is walked
    // leaves a null mark in its place, which the walk skips and the outermost walk erases when
    // it ends; a callback added meanwhile is first told by the next walk.
    template <typename Callback>
    class CallbackList
    {
    public:
        void Add(Callback* callback);
        bool Remove(Callback* callback);
        /// Hands each callback to `tell` until `tell` returns true; whether one did.
        template <typename Tell>
        bool Walk(Tell tell);
        bool Empty() const { return mCallbacks.empty(); }

    private:
        std::vector<Callback*> mCallbacks;
        unsigned int mWalkers = 0;
    };

    void RunDeletedCallbacks(ComponentType type, EntityId id);
    /// Runs the deleted-callbacks, then deletes the component through the system of the type as
    /// it is found after them (a callback may have removed that system).
    void DeleteComponentOf(ComponentType type, EntityId id);
    /// The component of `system` (the type's, may be null), else one of a derived type.
    bool GetOwnOrDerived(EntitySystem* system, EntityId id, ComponentType type, Component*& out) const;
    /// The system registered under the map component's type, when it is a map system.
    MapSystem* GetMapSystem() const;
    /// The target's component of the type during CloneEntity; logs and gives null when missing.
    Component* FindClonedComponent(EntityId target, ComponentType type) const;
    /// The entity of the id, or null, read without the table's lock: only the frame thread
    /// changes the table, so its own reads need none. For the frame thread only.
    Entity* FindEntityOnFrameThread(EntityId id) const { return mEntities.Get(id); }
    // Systems create and delete components on the frame thread and find the entity there.
    friend class EntitySystem;

    /// Destroys an entity the table no longer holds and gives its memory back to the store.
    void DestroyEntity(Entity* entity) noexcept;

    EntityId mNextId = 0;
    // The table the systems keep their components in: ids are handed out in sequence, so the
    // entities sit side by side in it. GetEntityIds sorts what it hands out.
    ComponentTable<Entity> mEntities;
    // The entities' memory; used under the table's write lock, as the table is changed.
    BlockStore mEntityStore{sizeof(Entity), alignof(Entity)};
    // A standard shared mutex: the toolkit's read-write mutex unlocks its inner mutex from
    // whichever reader leaves last, which POSIX leaves undefined.
    mutable std::shared_mutex mEntitiesMutex;
    // Few entries, kept in ascending type order for every walk over the systems.
    using SystemTable = std::vector<std::pair<ComponentType, EntitySystem*>>;
    SystemTable::const_iterator FindSystem(ComponentType type) const;
    /// The first entry of a type above `type`.
    SystemTable::const_iterator SystemAfter(ComponentType type) const;
    /// The system of the type, or null; the lookup behind every component access.
    EntitySystem* SystemOf(ComponentType type) const
    {
        const std::size_t mask = mSystemIndex.size() - 1;
        for (std::size_t slot = (type * SystemIndexFactor) >> mSystemIndexShift;; slot = (slot + 1) & mask)
        {
            const auto& entry = mSystemIndex[slot];
            if (entry.second == nullptr || entry.first == type)
            {
                return entry.second;
            }
        }
    }
    /// Drops the registration of the type and its hierarchy record.
    void ForgetSystem(ComponentType type, ComponentType baseType);
    /// Refills the index and the derived-type lists from the table and the hierarchy after a
    /// system was added or removed.
    void RebuildSystemIndex();
    /// A system searched for a component of a base type: its type, the system (null when none
    /// is registered for the type) and how far below the base type it lies, from 0.
    struct DerivedSystem
    {
        ComponentType type;
        EntitySystem* system;
        unsigned depth;
    };
    /// Appends the types derived from `baseType` and their systems, depth first in the
    /// hierarchy's order.
    void AppendDerivedSystems(ComponentType baseType, unsigned depth, std::vector<DerivedSystem>& out) const;
    SystemTable mEntitySystems;
    // Fibonacci hashing: the top bits of the product spread the type ids over the index.
    static constexpr ComponentType SystemIndexFactor = 2654435769u;
    // The same systems hashed by type into a power-of-two table with linear probing, at most
    // half full; an empty slot has no system. The shift keeps the top bits of the hash.
    SystemTable mSystemIndex = SystemTable(4);
    unsigned int mSystemIndexShift = 30;
    std::multimap<ComponentType, ComponentType> mTypeHierarchy;
    // Per base type, the systems GetDerived searches, in its order: the hierarchy walked once
    // per change of systems instead of on every lookup of a component by its base type.
    std::unordered_map<ComponentType, std::vector<DerivedSystem>> mDerivedSystems;
    MessagePump mMessagePump;
    // The entities whose kills are under way, innermost last.
    std::vector<EntityId> mDying;
    // The systems whose departures are being announced, innermost last; an entry is cleared when
    // a handler's removal of that system gives it back first.
    std::vector<EntitySystem*> mDepartingSystems;
    CallbackList<ComponentDeletedCallback> mDeletedCallbacks;
    CallbackList<EntitySystemRequestCallback> mRequestCallbacks;
};

Entity* EntitySystem::FindEntityOnFrameThread(EntityId id) const
{
    return mEntityManager->FindEntityOnFrameThread(id);
}

}  // namespace Velmora
