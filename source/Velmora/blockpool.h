#pragma once

#include <cstddef>

namespace Velmora {

/// Memory for the small objects the framework makes and deletes in every frame (messages, property
/// values, entities): free lists kept per thread and per size, so that a steady flow
/// of such objects does not reach the heap. Classes route their own operator new and delete here,
/// so `new` and `delete` of them keep their meaning. A block may be given back on another thread
/// than the one that took it. Sanitizer builds take every block from the heap, where a use after
/// deletion shows.
namespace BlockPool {

/// A block of at least `size` bytes with the heap's default alignment.
void* Take(std::size_t size);

/// Gives back a block that Take handed out for the same size; null is ignored.
void Give(void* memory, std::size_t size) noexcept;

}  // namespace BlockPool

}  // namespace Velmora
