#pragma once

#include <Velmora/types.h>

namespace Velmora {

class Property;
class PropertyContainer;

/// Watches a property container (a component, an entity system) while a caller gives it values,
/// and tells whether it was destroyed meanwhile: a setter's announcement or a change hook may run
/// a handler that kills the component's entity, deletes the component or removes and deletes the
/// system, after which nothing of the container may be touched. Sees destructions on the thread
/// that made the watch, which is also the thread that ends it. Watches nest, also on one
/// container, and may end in any order. Borrows the container.
class ContainerWatch
{
public:
    explicit ContainerWatch(PropertyContainer& container);
    ~ContainerWatch();
    ContainerWatch(const ContainerWatch&) = delete;
    ContainerWatch& operator=(const ContainerWatch&) = delete;

    /// Whether the container was destroyed since the watch was made.
    bool Destroyed() const { return mDestroyed; }

    /// Tells the container that the property under the id has a new value, unless the setter
    /// that gave it did away with the container; false when the container is gone, before or
    /// after the change hook.
    bool Announce(StringId id, Property& property);

    /// Calls the container's Finished() unless it is gone; false when it is gone, before or after.
    bool Finish();

private:
    friend class PropertyContainer;
    /// Marks the watches of the container on this thread; called by its destructor.
    static void ContainerDestroyed(const PropertyContainer& container);

    PropertyContainer& mContainer;
    // The neighbours in this thread's chain of living watches: the one made before this one
    // and the one made after it (null at the chain's ends).
    ContainerWatch* mOuter;
    ContainerWatch* mInner = nullptr;
    // Set by the container's destructor through this thread's chain of watches.
    bool mDestroyed = false;
};

}  // namespace Velmora
