#pragma once

#include <cstddef>

namespace Velmora {

/// Memory for the small objects the framework makes and deletes in every frame (messages and
/// property values): free lists kept per thread and per size, so that a steady flow
/// of such objects does not reach the heap. Classes route their own operator new and delete here,
/// so `new` and `delete` of them keep their meaning. A block may be given back on another thread
/// than the one that took it. Sanitizer builds take every block from the heap, where a use after
/// deletion shows.
namespace BlockPool {

// Whether blocks are reused. The address and thread sanitizers must see every object's memory
// come and go: a reused block would hide an object used after its deletion.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool Pooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool Pooling = false;
#else
inline constexpr bool Pooling = true;
#endif
#else
inline constexpr bool Pooling = true;
#endif

/// A block of at least `size` bytes with the heap's default alignment.
void* Take(std::size_t size);

/// Gives back a block that Take handed out for the same size; null is ignored.
void Give(void* memory, std::size_t size) noexcept;

}  // namespace BlockPool

}  // namespace Velmora
