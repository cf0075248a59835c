#include <Velmora/containerwatch.h>

#include <Velmora/propertycontainer.h>

#include <atomic>
#include <vector>

namespace Velmora {

namespace {

struct Watched
{
    const PropertyContainer* container;
    bool destroyed;
};

// The living watches of this thread, the innermost last.
thread_local std::vector<Watched> Watches;

// The living watches of all threads. Every container's destructor reads it, and while it is 0,
// which is nearly always, looks no further; a watch is seen by its own thread's destructors, for
// which the thread's own increment is in order.
std::atomic<std::size_t> LivingWatches{0};

}  // namespace

ContainerWatch::ContainerWatch(PropertyContainer& container)
    : mContainer(container)
    , mSlot(Watches.size())
{
    Watches.push_back(Watched{&container, false});
    LivingWatches.fetch_add(1, std::memory_order_relaxed);
}

ContainerWatch::~ContainerWatch()
{
    LivingWatches.fetch_sub(1, std::memory_order_relaxed);
    Watches.pop_back();
}

bool ContainerWatch::Destroyed() const
{
    return Watches[mSlot].destroyed;
}

bool ContainerWatch::Announce(StringId id, Property& property)
{
    if (Destroyed())
    {
        return false;
    }
    mContainer.OnPropertyChanged(id, property);
    return !Destroyed();
}

bool ContainerWatch::Finish()
{
    if (Destroyed())
    {
        return false;
    }
    mContainer.Finished();
    return !Destroyed();
}

void ContainerWatch::ContainerDestroyed(const PropertyContainer& container)
{
    if (LivingWatches.load(std::memory_order_relaxed) == 0)
    {
        return;
    }
    for (Watched& watched : Watches)
    {
        if (watched.container == &container)
        {
            watched.destroyed = true;
        }
    }
}

}  // namespace Velmora
