#pragma once

#include <cstddef>
#include <vector>

namespace Velmora {

/// Memory for many objects of one size that come and go by the thousand: an entity manager's
/// entities, an entity system's components. Blocks are carved from slabs of many at once and
/// kept for the next object once theirs is gone, so that a burst neither reaches the heap for
/// each object nor hands its pages back to the system at its end, only to take them again,
/// one page fault at a time, for the next burst. The slabs go back to the heap with the store.
/// Not thread-safe. Sanitizer builds take every block from the heap, where a use after
/// deletion shows.
class BlockStore
{
public:
    /// A store of blocks with room for `size` bytes at the given alignment (a power of two).
    BlockStore(std::size_t size, std::size_t alignment);
    ~BlockStore();
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;

    /// A block of the store's size and alignment; std::bad_alloc when memory runs out.
    void* Take()
    {
        if (mFree != nullptr)
        {
            FreeBlock* block = mFree;
            mFree = block->next;
            return block;
        }
        if (mUncarved != mSlabEnd)
        {
            void* block = mUncarved;
            mUncarved += mBlockSize;
            return block;
        }
        return TakeFromNewSlab();
    }

    /// Gives back a block Take handed out, once the object in it is destroyed.
    void Give(void* memory) noexcept
    {
        if (!mPooling)
        {
            Release(memory);
            return;
        }
        FreeBlock* block = static_cast<FreeBlock*>(memory);
        block->next = mFree;
        mFree = block;
    }

private:
    struct FreeBlock
    {
        FreeBlock* next;
    };

    /// Starts a new slab and takes its first block; in sanitizer builds, a block of its own.
    void* TakeFromNewSlab();
    /// The blocks of a slab `blocks` long, cut to the largest slab.
    std::size_t SlabBlocks(std::size_t blocks) const;
    /// Heap memory at the store's alignment, and its return.
    void* Allocate(std::size_t bytes) const;
    void Release(void* memory) const noexcept;

    // Blocks given back, the last one first.
    FreeBlock* mFree = nullptr;
    // The newest slab's blocks not handed out yet. A slab is carved as it is used, so that its
    // pages are touched only once objects need them.
    unsigned char* mUncarved = nullptr;
    unsigned char* mSlabEnd = nullptr;
    std::size_t mAlignment;
    std::size_t mBlockSize;
    std::size_t mNextSlabBlocks;
    bool mPooling;
    std::vector<void*> mSlabs;
};

}  // namespace Velmora
