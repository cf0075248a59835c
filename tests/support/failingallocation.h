#pragma once

#include <atomic>

namespace VelmoraTest {

/// How many allocations of the process pass before the next one fails with std::bad_alloc;
/// negative (the start) for none to fail. Takes effect only in a test built with
/// failingallocation.cpp, which replaces the global operator new.
extern std::atomic<int> AllocationsBeforeFailure;

}  // namespace VelmoraTest
