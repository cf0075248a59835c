#pragma once

#include <Velmora/entity.h>

#include "blockpool.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace Velmora {

/// Memory for the entities of one entity manager. Blocks are carved from slabs of many at once
/// and kept for the next entity once theirs is gone, so that a burst of thousands of entities
/// neither reaches the heap for each one nor leaves it strewn with small blocks between the
/// components made alongside. The slabs go back to the heap with the store. Not thread-safe: the
/// manager uses it under its entity table's write lock. Sanitizer builds take every block from
/// the heap, where a use after deletion shows.
class EntityStore
{
public:
    EntityStore() = default;
    EntityStore(const EntityStore&) = delete;
    EntityStore& operator=(const EntityStore&) = delete;

    /// A block with room and alignment for one Entity; std::bad_alloc when memory runs out.
    void* Take()
    {
        if (!BlockPool::Pooling)
        {
            return ::operator new(sizeof(Block));
        }
        if (mFree == nullptr)
        {
            Grow();
        }
        Block* block = mFree;
        mFree = block->next;
        return block;
    }

    /// Gives back a block Take handed out, once the entity in it is destroyed.
    void Give(void* memory) noexcept
    {
        if (!BlockPool::Pooling)
        {
            ::operator delete(memory);
            return;
        }
        Block* block = static_cast<Block*>(memory);
        block->next = mFree;
        mFree = block;
    }

private:
    union Block
    {
        Block* next;
        alignas(Entity) unsigned char bytes[sizeof(Entity)];
    };

    /// Carves a new slab into the free blocks.
    void Grow();

    Block* mFree = nullptr;
    std::vector<std::unique_ptr<Block[]>> mSlabs;
    std::size_t mNextSlabSize = 64;
};

}  // namespace Velmora
