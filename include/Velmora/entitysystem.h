#pragma once

#include <Velmora/propertycontainer.h>
#include <Velmora/types.h>

#include <list>

namespace Velmora {

class Component;
class Entity;
class EntityManager;

/// Owner of every component of one component type. It creates and deletes them on request of
/// the entity manager, answers queries about them and decides how they and its own properties
/// are stored in map and scene files. It is itself a property container with settable
/// properties. The base answers every query with "none".
class EntitySystem : public PropertyContainer
{
public:
    /// `baseType` is the component type this system's type derives from, 0 for none.
    EntitySystem(EntityManager& entityManager, ComponentType baseType);

    virtual ComponentType GetComponentType() const = 0;
    virtual bool HasComponent(EntityId id) const;
    /// Leaves `out` unchanged when there is no component.
    virtual bool GetComponent(EntityId id, Component*& out);
    /// Leaves `out` unchanged when there is no component.
    virtual bool GetComponent(EntityId id, const Component*& out);
    /// Creates and stores a component for the entity; called only by the entity manager.
    virtual bool CreateComponent(EntityId id, Component*& out);
    virtual bool DeleteComponent(EntityId id);
    /// Appends the id of every entity with a component in this system.
    virtual void GetEntitiesInSystem(std::list<EntityId>& out) const;
    /// The properties of a component in its initial state (the defaults map files leave out).
    virtual GroupProperty GetComponentProperties() const;
    virtual void OnAddedToEntityManager(EntityManager& entityManager);
    virtual void OnRemoveFromEntityManager(EntityManager& entityManager);
    /// Whether the entity's component is written to map files.
    virtual bool StoreComponentToMap(EntityId id) const;
    /// Whether entity cloning may copy components of this system.
    virtual bool AllowComponentCreationBySpawner() const;
    /// Whether the system's own properties are written to scene files.
    virtual bool StorePropertiesToScene() const;

    ComponentType GetBaseType() const { return mBaseType; }
    EntityManager& GetEntityManager() const { return *mEntityManager; }

protected:
    /// The entity of the id, or null, found without locking the entity table; for component
    /// creation and deletion, which run on the frame thread, the only one that changes it.
    /// Defined with the entity manager, in its header.
    inline Entity* FindEntityOnFrameThread(EntityId id) const;

private:
    ComponentType mBaseType;
    EntityManager* mEntityManager;
};

}  // namespace Velmora
