#pragma once

#include <cstdint>

/// MurmurHash3, the published public-domain hash family, in its three variants.
/// Each reads `len` bytes at `key` and writes its result to `out`:
/// 4 bytes for the 32-bit x86 variant, 16 bytes for the two 128-bit variants.
/// String ids use the 32-bit x86 variant with seed 0.
void MurmurHash3_x86_32(const void* key, int len, std::uint32_t seed, void* out);
void MurmurHash3_x86_128(const void* key, int len, std::uint32_t seed, void* out);
void MurmurHash3_x64_128(const void* key, int len, std::uint32_t seed, void* out);
