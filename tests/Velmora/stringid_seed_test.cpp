// Runs in a folder whose "sids.txt" holds the cases below; the table is seeded from it
// when the library loads.
#include <Velmora/stringid.h>

#include <gtest/gtest.h>

using namespace Velmora;

TEST(StringIdSeedFile, LinesAreReadAsIdBlankName)
{
    EXPECT_EQ(GetStringFromSID(42), "two words");
    EXPECT_EQ(GetStringFromSID(7), "second");
    EXPECT_EQ(GetStringFromSID(9), "");
    EXPECT_EQ(GetStringFromSID(12), "digits then letters");
    EXPECT_EQ(GetStringFromSID(4294967295u), "too big");
    EXPECT_EQ(GetStringFromSID(13), "carriage\r");
    EXPECT_EQ(GetStringFromSID(14), "tab\tinside ");
    EXPECT_EQ(GetStringFromSID(1000), "no newline at end");
}

TEST(StringIdSeedFile, LinesWithoutIdOrNameAreSkippedAndZeroStaysEmpty)
{
    EXPECT_EQ(GetStringFromSID(0), "");
    EXPECT_EQ(SID(""), 0u);
    EXPECT_EQ(GetStringFromSID(77), "<String not found>");
    EXPECT_EQ(GetStringFromSID(5), "<String not found>");
}

TEST(StringIdSeedFile, SeededTextWinsOverALaterNameWithTheSameId)
{
    // The fixture seeds the id of "collide" with another text.
    EXPECT_EQ(SID("collide"), SIDHash("collide"));
    EXPECT_EQ(GetStringFromSID(SIDHash("collide")), "seeded text");
}
