#include <Velmora/containerwatch.h>

#include <Velmora/propertycontainer.h>

namespace Velmora {

namespace {

// The innermost living watch of this thread; each watch links to the one it lies in. Every
// container's destructor reads it, and while it is null, which is nearly always, looks no
// further: so it lies in the initial thread-local block, which a read reaches without a lookup of
// this library's block.
[[gnu::tls_model("initial-exec")]] thread_local ContainerWatch* Innermost = nullptr;

}  // namespace

ContainerWatch::ContainerWatch(PropertyContainer& container)
    : mContainer(container)
    , mOuter(Innermost)
{
    if (mOuter != nullptr)
    {
        mOuter->mInner = this;
    }
    Innermost = this;
}

ContainerWatch::~ContainerWatch()
{
    // Watches usually end in the reverse order of their making, but one held by a caller (in an
    // optional or on the heap) may end before the watches made after it: it leaves the chain
    // from wherever it stands in it.
    if (mOuter != nullptr)
    {
        mOuter->mInner = mInner;
    }
    if (mInner != nullptr)
    {
        mInner->mOuter = mOuter;
        return;
    }
    Innermost = mOuter;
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
    for (ContainerWatch* watch = Innermost; watch != nullptr; watch = watch->mOuter)
    {
        if (&watch->mContainer == &container)
        {
            watch->mDestroyed = true;
        }
    }
}

}  // namespace Velmora
