/*
 * Computes the three MurmurHash3 variants, which are fast hashes and not cryptographic ones. Each
 * runs the same stages: whole blocks are mixed into the running state, the leftover bytes are
 * folded in, then the length is added and the state is scrambled once more. Nothing is kept
 * between calls, so key, length and seed alone decide the result. The two 128-bit variants use
 * different word sizes and constants and give different values for the same key, so their results
 * cannot be exchanged.
 */
#include <Velmora/murmurhash3.h>

#include <cstring>

namespace {

// Needs r from 1 to 31, since a shift by 32 is undefined. Rotl32(0x80000001, 1) gives 3: the top
// bit comes back in at the bottom.
inline std::uint32_t Rotl32(std::uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

// Here r must lie from 1 to 63.
inline std::uint64_t Rotl64(std::uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// Blocks are read as little-endian words; memcpy keeps unaligned keys defined.
inline std::uint32_t GetBlock32(const std::uint8_t* blocks, int i)
{
    std::uint32_t word;
    std::memcpy(&word, blocks + i * 4, sizeof(word));
    return word;
}

// The index counts 8-byte words and not 16-byte blocks: i = 3 reads bytes 24 to 31.
inline std::uint64_t GetBlock64(const std::uint8_t* blocks, int i)
{
    std::uint64_t word;
    std::memcpy(&word, blocks + i * 8, sizeof(word));
    return word;
}

// The shifts carry high bits down and the multiplications carry low bits up, so each input bit can
// affect the whole word. Every step can be undone, so two different inputs never meet in one
// output; zero stays zero.
inline std::uint32_t FinalMix32(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

inline std::uint64_t FinalMix64(std::uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

}  // namespace

// Expects a non-negative len, that many readable bytes at key and 4 writable bytes at out. A len
// of 11 gives two blocks and a tail of three bytes starting at offset 8.
void MurmurHash3_x86_32(const void* key, int len, std::uint32_t seed, void* out)
{
    const std::uint8_t* data = static_cast<const std::uint8_t*>(key);
    const int nblocks = len / 4;
    const std::uint32_t c1 = 0xcc9e2d51U;
    const std::uint32_t c2 = 0x1b873593U;

    std::uint32_t h1 = seed;

    for (int i = 0; i < nblocks; ++i)
    {
        std::uint32_t k1 = GetBlock32(data, i);
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;

        h1 ^= k1;
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64U;
    }

    const std::uint8_t* tail = data + nblocks * 4;
    std::uint32_t k1 = 0;
    // The low two bits of len are the bytes left after the blocks. Cases fall from the highest
    // byte to the lowest, so a tail of 0x11, 0x22, 0x33 builds k1 = 0x332211. With no tail, h1 is
    // left as it is.
    switch (len & 3)
    {
    case 3:
        k1 ^= static_cast<std::uint32_t>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k1 ^= static_cast<std::uint32_t>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = Rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // A tail of zero bytes leaves k1 at zero and h1 unchanged, so the length is what separates
    // keys that differ only in trailing zeros.
    h1 ^= static_cast<std::uint32_t>(len);
    h1 = FinalMix32(h1);

    // Copying bytes means out needs no particular alignment.
    std::memcpy(out, &h1, sizeof(h1));
}

// Keeps four 32-bit lanes, all started from the seed, and writes 16 bytes to out.
void MurmurHash3_x86_128(const void* key, int len, std::uint32_t seed, void* out)
{
    const std::uint8_t* data = static_cast<const std::uint8_t*>(key);
    const int nblocks = len / 16;

    std::uint32_t h1 = seed;
    std::uint32_t h2 = seed;
    std::uint32_t h3 = seed;
    std::uint32_t h4 = seed;

    const std::uint32_t c1 = 0x239b961bU;
    const std::uint32_t c2 = 0xab0e9789U;
    const std::uint32_t c3 = 0x38b34ae5U;
    const std::uint32_t c4 = 0xa1e38b93U;

    for (int i = 0; i < nblocks; ++i)
    {
        std::uint32_t k1 = GetBlock32(data, i * 4 + 0);
        std::uint32_t k2 = GetBlock32(data, i * 4 + 1);
        std::uint32_t k3 = GetBlock32(data, i * 4 + 2);
        std::uint32_t k4 = GetBlock32(data, i * 4 + 3);

        // The order of the four lanes is part of the result: h1, h2 and h3 each add a neighbour
        // still holding its value from before this block, while h4 adds the h1 just updated.
        k1 *= c1; k1 = Rotl32(k1, 15); k1 *= c2; h1 ^= k1;
        h1 = Rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1bU;

        k2 *= c2; k2 = Rotl32(k2, 16); k2 *= c3; h2 ^= k2;
        h2 = Rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747U;

        k3 *= c3; k3 = Rotl32(k3, 17); k3 *= c4; h3 ^= k3;
        h3 = Rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35U;

        k4 *= c4; k4 = Rotl32(k4, 18); k4 *= c1; h4 ^= k4;
        h4 = Rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17U;
    }

    const std::uint8_t* tail = data + nblocks * 16;
    std::uint32_t k1 = 0;
    std::uint32_t k2 = 0;
    std::uint32_t k3 = 0;
    std::uint32_t k4 = 0;

    // Each lane is mixed at its lowest byte's case, once all its bytes are gathered. A len of 22
    // leaves six bytes: entry at case 6 puts two in k2 and mixes it into h2, then four in k1 for
    // h1, while h3 and h4 are untouched.
    switch (len & 15)
    {
    case 15: k4 ^= static_cast<std::uint32_t>(tail[14]) << 16; [[fallthrough]];
    case 14: k4 ^= static_cast<std::uint32_t>(tail[13]) << 8; [[fallthrough]];
    case 13: k4 ^= static_cast<std::uint32_t>(tail[12]) << 0;
        k4 *= c4; k4 = Rotl32(k4, 18); k4 *= c1; h4 ^= k4;
        [[fallthrough]];
    case 12: k3 ^= static_cast<std::uint32_t>(tail[11]) << 24; [[fallthrough]];
    case 11: k3 ^= static_cast<std::uint32_t>(tail[10]) << 16; [[fallthrough]];
    case 10: k3 ^= static_cast<std::uint32_t>(tail[9]) << 8; [[fallthrough]];
    case 9: k3 ^= static_cast<std::uint32_t>(tail[8]) << 0;
        k3 *= c3; k3 = Rotl32(k3, 17); k3 *= c4; h3 ^= k3;
        [[fallthrough]];
    case 8: k2 ^= static_cast<std::uint32_t>(tail[7]) << 24; [[fallthrough]];
    case 7: k2 ^= static_cast<std::uint32_t>(tail[6]) << 16; [[fallthrough]];
    case 6: k2 ^= static_cast<std::uint32_t>(tail[5]) << 8; [[fallthrough]];
    case 5: k2 ^= static_cast<std::uint32_t>(tail[4]) << 0;
        k2 *= c2; k2 = Rotl32(k2, 16); k2 *= c3; h2 ^= k2;
        [[fallthrough]];
    case 4: k1 ^= static_cast<std::uint32_t>(tail[3]) << 24; [[fallthrough]];
    case 3: k1 ^= static_cast<std::uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= static_cast<std::uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1: k1 ^= static_cast<std::uint32_t>(tail[0]) << 0;
        k1 *= c1; k1 = Rotl32(k1, 15); k1 *= c2; h1 ^= k1;
    }

    const std::uint32_t length = static_cast<std::uint32_t>(len);
    h1 ^= length; h2 ^= length; h3 ^= length; h4 ^= length;

    // h1 first becomes the sum of all four lanes and is then added to the others, so every lane
    // depends on the whole key before the final mix.
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;

    h1 = FinalMix32(h1);
    h2 = FinalMix32(h2);
    h3 = FinalMix32(h3);
    h4 = FinalMix32(h4);

    // FinalMix32 works on each lane alone, so the sums are repeated to join the lanes again.
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;

    const std::uint32_t result[4] = {h1, h2, h3, h4};
    std::memcpy(out, result, sizeof(result));
}

// Keeps two 64-bit lanes, both started from the seed widened with zero upper bits, and writes 16
// bytes to out.
void MurmurHash3_x64_128(const void* key, int len, std::uint32_t seed, void* out)
{
    const std::uint8_t* data = static_cast<const std::uint8_t*>(key);
    const int nblocks = len / 16;

    std::uint64_t h1 = seed;
    std::uint64_t h2 = seed;

    const std::uint64_t c1 = 0x87c37b91114253d5ULL;
    const std::uint64_t c2 = 0x4cf5ad432745937fULL;

    for (int i = 0; i < nblocks; ++i)
    {
        std::uint64_t k1 = GetBlock64(data, i * 2 + 0);
        std::uint64_t k2 = GetBlock64(data, i * 2 + 1);

        // As in the 32-bit lanes, order counts: h1 adds the h2 of the previous block, and h2 then
        // adds the new h1.
        k1 *= c1; k1 = Rotl64(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = Rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729U;

        k2 *= c2; k2 = Rotl64(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = Rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5U;
    }

    const std::uint8_t* tail = data + nblocks * 16;
    std::uint64_t k1 = 0;
    std::uint64_t k2 = 0;

    // The bytes are widened before shifting because shifts reach 56, beyond what a promoted int
    // can hold. A len of 20 leaves four bytes, so entry is at case 4 and k2 and h2 take no part.
    switch (len & 15)
    {
    case 15: k2 ^= static_cast<std::uint64_t>(tail[14]) << 48; [[fallthrough]];
    case 14: k2 ^= static_cast<std::uint64_t>(tail[13]) << 40; [[fallthrough]];
    case 13: k2 ^= static_cast<std::uint64_t>(tail[12]) << 32; [[fallthrough]];
    case 12: k2 ^= static_cast<std::uint64_t>(tail[11]) << 24; [[fallthrough]];
    case 11: k2 ^= static_cast<std::uint64_t>(tail[10]) << 16; [[fallthrough]];
    case 10: k2 ^= static_cast<std::uint64_t>(tail[9]) << 8; [[fallthrough]];
    case 9: k2 ^= static_cast<std::uint64_t>(tail[8]) << 0;
        k2 *= c2; k2 = Rotl64(k2, 33); k2 *= c1; h2 ^= k2;
        [[fallthrough]];
    case 8: k1 ^= static_cast<std::uint64_t>(tail[7]) << 56; [[fallthrough]];
    case 7: k1 ^= static_cast<std::uint64_t>(tail[6]) << 48; [[fallthrough]];
    case 6: k1 ^= static_cast<std::uint64_t>(tail[5]) << 40; [[fallthrough]];
    case 5: k1 ^= static_cast<std::uint64_t>(tail[4]) << 32; [[fallthrough]];
    case 4: k1 ^= static_cast<std::uint64_t>(tail[3]) << 24; [[fallthrough]];
    case 3: k1 ^= static_cast<std::uint64_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= static_cast<std::uint64_t>(tail[1]) << 8; [[fallthrough]];
    case 1: k1 ^= static_cast<std::uint64_t>(tail[0]) << 0;
        k1 *= c1; k1 = Rotl64(k1, 31); k1 *= c2; h1 ^= k1;
    }

    const std::uint64_t length = static_cast<std::uint64_t>(len);
    h1 ^= length;
    h2 ^= length;

    // The second sum uses the new h1: lanes of 3 and 5 become 8 and 13.
    h1 += h2;
    h2 += h1;

    h1 = FinalMix64(h1);
    h2 = FinalMix64(h2);

    h1 += h2;
    h2 += h1;

    // The array fixes the output order, with h1 in the first eight bytes.
    const std::uint64_t result[2] = {h1, h2};
    std::memcpy(out, result, sizeof(result));
}
