#include <Velmora/blockstore.h>

#include "blockpool.h"

#include <algorithm>
#include <new>

namespace Velmora {

namespace {

// Slabs double from this many blocks up to the largest size, so that a few objects keep
// little and thousands reach the heap a few times only.
constexpr std::size_t FirstSlabBlocks = 16;
constexpr std::size_t LargestSlabBytes = 64 * 1024;

}  // namespace

BlockStore::BlockStore(std::size_t size, std::size_t alignment)
    : mAlignment(std::max(alignment, alignof(FreeBlock)))
    // Rounded up to the alignment, so that every block of a slab is aligned as its first.
    , mBlockSize((std::max(size, sizeof(FreeBlock)) + mAlignment - 1) / mAlignment * mAlignment)
    , mNextSlabBlocks(SlabBlocks(FirstSlabBlocks))
    , mPooling(BlockPool::Pooling)
{
}

BlockStore::~BlockStore()
{
    for (void* slab : mSlabs)
    {
        Release(slab);
    }
}

void* BlockStore::TakeFromNewSlab()
{
    if (!mPooling)
    {
        return Allocate(mBlockSize);
    }
    const std::size_t blocks = mNextSlabBlocks;
    unsigned char* slab = static_cast<unsigned char*>(Allocate(blocks * mBlockSize));
    try
    {
        mSlabs.push_back(slab);
    }
    catch (...)
    {
        Release(slab);
        throw;
    }
    mNextSlabBlocks = SlabBlocks(blocks * 2);
    mUncarved = slab + mBlockSize;
    mSlabEnd = slab + blocks * mBlockSize;
    return slab;
}

std::size_t BlockStore::SlabBlocks(std::size_t blocks) const
{
    return std::max<std::size_t>(1, std::min(blocks, LargestSlabBytes / mBlockSize));
}

void* BlockStore::Allocate(std::size_t bytes) const
{
    if (mAlignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    {
        return ::operator new(bytes, std::align_val_t(mAlignment));
    }
    return ::operator new(bytes);
}

void BlockStore::Release(void* memory) const noexcept
{
    if (mAlignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    {
        ::operator delete(memory, std::align_val_t(mAlignment));
        return;
    }
    ::operator delete(memory);
}

}  // namespace Velmora
