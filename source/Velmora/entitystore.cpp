#include "entitystore.h"

#include <algorithm>

namespace Velmora {

namespace {

// Slabs double from 64 blocks up to this many, so that a small scene keeps little and a large
// one reaches the heap a few times only.
constexpr std::size_t LargestSlab = 4096;

}  // namespace

void EntityStore::Grow()
{
    const std::size_t size = mNextSlabSize;
    mSlabs.reserve(mSlabs.size() + 1);
    mSlabs.emplace_back(new Block[size]);
    mNextSlabSize = std::min(size * 2, LargestSlab);
    // Linked in address order, so that entities made one after another sit side by side.
    Block* slab = mSlabs.back().get();
    for (std::size_t index = size; index-- > 0;)
    {
        slab[index].next = mFree;
        mFree = &slab[index];
    }
}

}  // namespace Velmora
