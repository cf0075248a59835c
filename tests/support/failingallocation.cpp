#include "failingallocation.h"

#include <cstdlib>
#include <new>

namespace VelmoraTest {

std::atomic<int> AllocationsBeforeFailure{-1};

}  // namespace VelmoraTest

// Every allocation of the process passes here, so that a test can make one of them fail. In a
// file of its own, so that no caller sees the allocation and the release side by side.
void* operator new(std::size_t size)
{
    if (VelmoraTest::AllocationsBeforeFailure.load() >= 0 && VelmoraTest::AllocationsBeforeFailure.fetch_sub(1) == 0)
    {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
    {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}
