#pragma once

#include <Velmora/propertycontainer.h>
#include <Velmora/types.h>

namespace Velmora {

class Entity;

/// The data of one aspect of one entity: a property container that reports its component
/// type. A component belongs to the entity system of its type, which creates and deletes it.
class Component : public PropertyContainer
{
public:
    virtual ComponentType GetType() const = 0;

    /// Told by the owning entity system once the component is stored for an existing entity.
    virtual void OnAddedToEntity(Entity& entity);

    /// Told by the owning entity system before the component is deleted.
    virtual void OnRemovedFromEntity(Entity& entity);
};

}  // namespace Velmora
