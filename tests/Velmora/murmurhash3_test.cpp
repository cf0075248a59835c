/*
 * Checks the three MurmurHash3 functions against fixed results. One helper folds 256 hashes of
 * growing keys into a single number, so an error at one key length or seed changes it; the other
 * wraps the 32-bit function for strings. The remaining tests pin short inputs directly, among them
 * the empty key under three seeds.
 */
#include <Velmora/murmurhash3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using HashFunction = void (*)(const void*, int, std::uint32_t, void*);

// The published verification: hash the keys {}, {0}, {0,1}, ... {0..254} with seeds 256
// down to 1, then hash the concatenated results with seed 0 and read the first 4 bytes.
std::uint32_t VerificationValue(HashFunction hash, int hashBytes)
{
    std::uint8_t key[256];
    std::vector<std::uint8_t> hashes(static_cast<std::size_t>(hashBytes) * 256);
    for (int i = 0; i < 256; ++i)
    {
        key[i] = static_cast<std::uint8_t>(i);
        // The length is i, so the byte stored just above is first hashed in the next round: round
        // 0 hashes an empty key, round 255 hashes bytes 0 to 254.
        hash(key, i, static_cast<std::uint32_t>(256 - i), &hashes[static_cast<std::size_t>(i * hashBytes)]);
    }
    // Sixteen bytes hold the widest result; a 4-byte hash fills just the first four.
    std::uint8_t final[16] = {};
    hash(hashes.data(), hashBytes * 256, 0, final);
    // The lowest byte comes first, so E3 7E F5 B0 reads as 0xB0F57EE3.
    return static_cast<std::uint32_t>(final[0]) | (static_cast<std::uint32_t>(final[1]) << 8) |
           (static_cast<std::uint32_t>(final[2]) << 16) | (static_cast<std::uint32_t>(final[3]) << 24);
}

std::uint32_t Hash32(const std::string& text, std::uint32_t seed)
{
    std::uint32_t out = 0;
    MurmurHash3_x86_32(text.data(), static_cast<int>(text.size()), seed, &out);
    return out;
}

}  // namespace

TEST(MurmurHash3, PublishedVerificationValues)
{
    EXPECT_EQ(VerificationValue(&MurmurHash3_x86_32, 4), 0xB0F57EE3u);
    EXPECT_EQ(VerificationValue(&MurmurHash3_x86_128, 16), 0xB3ECE62Au);
    EXPECT_EQ(VerificationValue(&MurmurHash3_x64_128, 16), 0x6384BA69u);
}

TEST(MurmurHash3, KnownThirtyTwoBitValues)
{
    EXPECT_EQ(Hash32("", 0), 0u);
    EXPECT_EQ(Hash32("", 1), 0x514E28B7u);
    EXPECT_EQ(Hash32("", 0xffffffffu), 0x81F16F39u);
    EXPECT_EQ(Hash32("foo", 0), 0xF6A5C420u);
    EXPECT_EQ(Hash32("The quick brown fox jumps over the lazy dog", 0), 0x2E4FF723u);
}

TEST(MurmurHash3, KnownOneHundredTwentyEightBitValue)
{
    const std::string key = "foo";
    std::uint8_t out[16];
    MurmurHash3_x64_128(key.data(), static_cast<int>(key.size()), 0, out);
    const std::uint8_t expected[16] = {'a', 'E', 0xf5, 0x01, 'W', 0x86, 'q', 0xe2,
                                       0x87, '}', 0xba, '+', 0xe4, 0x87, 0xaf, '~'};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}
