#pragma once

#include <Velmora/types.h>

#include <cstdint>
#include <vector>

namespace Velmora {

class Component;
class EntityManager;

/// Handle of an entity: its id and the entity manager that issued it. Created and deleted only
/// by the entity manager; every operation forwards to the manager with the entity's id.
class Entity
{
public:
    Entity(EntityManager& entityManager, EntityId id);

    EntityId GetId() const { return mId; }
    EntityManager& GetEntityManager() const { return *mEntityManager; }

    bool CreateComponent(ComponentType type, Component*& out);

    /// The entity's component of the type, or with `searchDerived` of a type derived from it;
    /// `out` is null when there is none.
    bool GetComponent(ComponentType type, Component*& out, bool searchDerived = false) const;

    /// The entity's component of T::TYPE as a T, or null.
    template <typename T>
    bool GetComponent(T*& out, bool searchDerived = false) const
    {
        Component* component = nullptr;
        const bool found = GetComponent(T::TYPE, component, searchDerived);
        out = found ? static_cast<T*>(component) : nullptr;
        return found;
    }

    /// Appends the entity's components, in ascending type order.
    void GetComponents(std::vector<Component*>& out);
    void GetComponents(std::vector<const Component*>& out) const;

    /// Whether the entity has a component of exactly this type.
    bool HasComponent(ComponentType type) const;

    /// Whether the entity was last announced as added to the scene. The map system sets it
    /// before it emits the announcement, so a handler of an outer announcement can tell that a
    /// nested one, made by a handler that undid it, has overtaken it. The announcement whose
    /// emission started last holds, in whatever order the map system's handler sees them.
    bool IsInScene() const { return mInScene; }
    /// The message pump's number of the emission that announced the mark, 0 before any.
    std::uint64_t GetSceneAnnouncement() const { return mSceneAnnouncement; }
    /// For the map system, as it announces membership or sees it announced.
    void SetInScene(bool inScene, std::uint64_t announcement)
    {
        mInScene = inScene;
        mSceneAnnouncement = announcement;
    }

private:
    EntityId mId;
    // Beside the id, where it takes no room of its own.
    bool mInScene = false;
    EntityManager* mEntityManager;
    std::uint64_t mSceneAnnouncement = 0;
};

}  // namespace Velmora
