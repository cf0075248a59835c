#pragma once

#include <Velmora/propertycontainer.h>
#include <Velmora/types.h>

#include <cstddef>
#include <new>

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

    // Components made with new come from the heap, not from the free lists that serve values and
    // messages: they hold most of a scene's memory for many frames, which free lists kept by size
    // would keep from any other use once the components are gone. A default entity system builds
    // its components in a store of its own instead, whose memory goes with the system.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* memory) noexcept { ::operator delete(memory); }
    static void* operator new(std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
    static void operator delete(void* memory, std::align_val_t alignment) noexcept
    {
        ::operator delete(memory, alignment);
    }
};

}  // namespace Velmora
