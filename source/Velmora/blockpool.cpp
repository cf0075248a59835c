#include "blockpool.h"

#include <cstdint>
#include <new>

namespace Velmora {

namespace {

// Sizes are rounded up to steps of the heap's alignment; larger objects use the heap directly.
constexpr std::size_t SizeStep = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr std::size_t SizeClasses = 64;
// A burst of this many objects of one size class reuses its memory; beyond it, blocks go back
// to the heap. A thread that only deletes what others make keeps a bounded store, and a burst
// of thousands leaves the heap whole: blocks held back from it would scatter whatever the heap
// hands out next.
constexpr std::uint16_t BlocksKept = 256;

struct FreeBlock
{
    FreeBlock* next;
};

// The free lists of one thread. Trivially destructible and zero-initialised, so that reaching
// them costs no guard; the Releaser below empties them when the thread ends.
struct FreeLists
{
    FreeBlock* heads[SizeClasses];
    std::uint16_t counts[SizeClasses];
    // The releaser is registered for this thread.
    bool armed;
    // The thread is ending: memory is taken from and returned to the heap from now on, also
    // for objects that objects destroyed after the releaser delete.
    bool released;
};

thread_local FreeLists Lists;

// This thread's lists once reached: a pointer in the initial thread-local block, which a read
// reaches without a lookup of this library's block.
[[gnu::tls_model("initial-exec")]] thread_local FreeLists* ReachedLists = nullptr;

[[gnu::noinline, gnu::cold]] FreeLists& ReachLists()
{
    ReachedLists = &Lists;
    return Lists;
}

FreeLists& ListsOfThread()
{
    FreeLists* lists = ReachedLists;
    return lists != nullptr ? *lists : ReachLists();
}

struct Releaser
{
    void Arm() { Lists.armed = true; }

    ~Releaser()
    {
        for (std::size_t sizeClass = 0; sizeClass < SizeClasses; ++sizeClass)
        {
            while (FreeBlock* block = Lists.heads[sizeClass])
            {
                Lists.heads[sizeClass] = block->next;
                ::operator delete(block);
            }
            Lists.counts[sizeClass] = 0;
        }
        Lists.released = true;
    }
};

thread_local Releaser ListsReleaser;

// Once per thread: kept out of line, so that the path that keeps a block stays short.
[[gnu::noinline, gnu::cold]] void ArmReleaser()
{
    ListsReleaser.Arm();
}

// The size class of a block of `size` bytes, SizeClasses when the heap serves that size.
std::size_t SizeClassOf(std::size_t size)
{
    if (!BlockPool::Pooling || size == 0)
    {
        return SizeClasses;
    }
    return (size - 1) / SizeStep;
}

}  // namespace

void* BlockPool::Take(std::size_t size)
{
    const std::size_t sizeClass = SizeClassOf(size);
    if (sizeClass >= SizeClasses)
    {
        return ::operator new(size);
    }
    FreeLists& lists = ListsOfThread();
    FreeBlock* block = lists.released ? nullptr : lists.heads[sizeClass];
    if (block == nullptr)
    {
        // Every block of a class has the class's full size, whichever thread ends up keeping
        // it, so any object of the class fits it.
        return ::operator new((sizeClass + 1) * SizeStep);
    }
    lists.heads[sizeClass] = block->next;
    --lists.counts[sizeClass];
    return block;
}

void BlockPool::Give(void* memory, std::size_t size) noexcept
{
    if (memory == nullptr)
    {
        return;
    }
    const std::size_t sizeClass = SizeClassOf(size);
    FreeLists& lists = ListsOfThread();
    if (sizeClass >= SizeClasses || lists.released || lists.counts[sizeClass] >= BlocksKept)
    {
        ::operator delete(memory);
        return;
    }
    FreeBlock* block = static_cast<FreeBlock*>(memory);
    block->next = lists.heads[sizeClass];
    lists.heads[sizeClass] = block;
    ++lists.counts[sizeClass];
    if (!lists.armed)
    {
        ArmReleaser();
    }
}

}  // namespace Velmora
