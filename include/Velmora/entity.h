#pragma once

#include <Velmora/types.h>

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
    /// nested one, made by a handler that undid it, has overtaken it.
    bool IsInScene() const { return mInScene; }
    /// For the map system, as it announces membership.
    void SetInScene(bool inScene) { mInScene = inScene; }

private:
    EntityId mId;
    EntityManager* mEntityManager;
    bool mInScene = false;
};

}  // namespace Velmora
