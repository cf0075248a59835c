/*
 * Gives the neutral answers of a component system that holds nothing: lookups, creation and
 * deletion report failure, and joining or leaving a manager does nothing.
 */
#include <Velmora/entitysystem.h>

#include <Velmora/entitymanager.h>

namespace Velmora {

// Keeps the manager's address, not a copy, so the manager must outlive every use of the pointer.
EntitySystem::EntitySystem(EntityManager& entityManager, ComponentType baseType)
    : mBaseType(baseType)
    , mEntityManager(&entityManager)
{
}

bool EntitySystem::HasComponent(EntityId) const
{
    return false;
}

bool EntitySystem::GetComponent(EntityId, Component*&)
{
    // The output pointer is left unwritten, so its value means nothing after false.
    return false;
}

bool EntitySystem::GetComponent(EntityId, const Component*&)
{
    return false;
}

bool EntitySystem::CreateComponent(EntityId, Component*&)
{
    return false;
}

bool EntitySystem::DeleteComponent(EntityId)
{
    return false;
}

// Leaves the list as it came, neither cleared nor extended.
void EntitySystem::GetEntitiesInSystem(std::list<EntityId>&) const
{
}

GroupProperty EntitySystem::GetComponentProperties() const
{
    return GroupProperty();
}

void EntitySystem::OnAddedToEntityManager(EntityManager&)
{
}

void EntitySystem::OnRemoveFromEntityManager(EntityManager&)
{
}

bool EntitySystem::StoreComponentToMap(EntityId) const
{
    return true;
}

bool EntitySystem::AllowComponentCreationBySpawner() const
{
    return true;
}

bool EntitySystem::StorePropertiesToScene() const
{
    return false;
}

}  // namespace Velmora
