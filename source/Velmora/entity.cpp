/*
 * Passes each component call on to the entity manager under the entity's own id; the entity stores
 * no components, and its manager must outlive it.
 */
#include <Velmora/entity.h>

#include <Velmora/entitymanager.h>

namespace Velmora {

Entity::Entity(EntityManager& entityManager, EntityId id)
    : mId(id)
    , mEntityManager(&entityManager)
{
}

bool Entity::CreateComponent(ComponentType type, Component*& out)
{
    return mEntityManager->CreateComponent(mId, type, out);
}

bool Entity::GetComponent(ComponentType type, Component*& out, bool searchDerived) const
{
    return mEntityManager->GetComponent(mId, type, out, searchDerived);
}

void Entity::GetComponents(std::vector<Component*>& out)
{
    mEntityManager->GetComponents(mId, out);
}

void Entity::GetComponents(std::vector<const Component*>& out) const
{
    const EntityManager& entityManager = *mEntityManager;
    entityManager.GetComponents(mId, out);
}

bool Entity::HasComponent(ComponentType type) const
{
    // Asks for exactly this type: a component of a derived type does not count, whereas
    // GetComponent leaves that choice to the caller.
    return mEntityManager->HasComponent(mId, type, false);
}

}  // namespace Velmora
