#pragma once

#include <atomic>
#include <new>

namespace VelmoraTest {

/// How many allocations of the process pass before the next one fails with std::bad_alloc;
/// negative (the start) for none to fail. Takes effect only in a test built with
/// failingallocation.cpp, which replaces the global operator new.
extern std::atomic<int> AllocationsBeforeFailure;

/// Runs `call` with the first `allocations` allocations passing and the next one failing;
/// whether std::bad_alloc came out of it. No allocation fails afterwards.
template <typename Call>
bool RunsOutOfMemory(int allocations, Call call)
{
    bool failed = false;
    AllocationsBeforeFailure = allocations;
    try
    {
        call();
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
    }
    AllocationsBeforeFailure = -1;
    return failed;
}

}  // namespace VelmoraTest
