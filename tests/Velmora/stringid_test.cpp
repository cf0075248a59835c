#include <Velmora/stringid.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Velmora;

TEST(StringId, EmptyNameIsZeroAndZeroIsEmpty)
{
    EXPECT_EQ(SID(""), 0u);
    EXPECT_EQ(SIDHash(""), 0u);
    EXPECT_EQ(GetStringFromSID(0), "");
}

TEST(StringId, HashIsMurmurOfTheBytesWithoutFolding)
{
    EXPECT_EQ(SIDHash("foo"), 0xF6A5C420u);
    EXPECT_NE(SIDHash("Foo"), SIDHash("foo"));
    EXPECT_NE(SIDHash("foo "), SIDHash("foo"));
    const std::string withZero("a\0b", 3);
    EXPECT_NE(SIDHash(withZero), SIDHash("a"));
}

TEST(StringId, HashRecordsNothingWhileSidRecords)
{
    const std::string name = "only hashed, then recorded";
    const StringId id = SIDHash(name);
    EXPECT_EQ(GetStringFromSID(id), "<String not found>");
    EXPECT_EQ(SID(name), id);
    EXPECT_EQ(GetStringFromSID(id), name);
}

TEST(StringId, NumbersPassUnchanged)
{
    EXPECT_EQ(SID(12345u), 12345u);
    EXPECT_EQ(SIDToUInt(4294967295u), 4294967295u);
}

TEST(StringId, FirstTextRecordedForAnIdStays)
{
    const StringId id = SIDHash("first name of this id");
    StringIdManager::GetInstance()->Record(id, "first name of this id");
    StringIdManager::GetInstance()->Record(id, "a later name");
    EXPECT_EQ(GetStringFromSID(id), "first name of this id");
}

TEST(StringId, UniqueIdsAreUuidTexts)
{
    const std::string first = CreateUniqueIdString();
    const std::string second = CreateUniqueIdString();
    ASSERT_EQ(first.size(), 36u);
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_EQ(first[i] == '-', hyphen) << i;
        if (!hyphen)
        {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(first[i]))) << i;
        }
    }
    EXPECT_NE(first, second);
}

TEST(StringId, RecordingAndLookingUpFromManyThreads)
{
    SID("warm up");
    const int threads = 4;
    const int names = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back([t] {
            for (int i = 0; i < names; ++i)
            {
                const std::string name = "name " + std::to_string(i % 100) + " of " + std::to_string(t % 2);
                const StringId id = SID(name);
                EXPECT_EQ(GetStringFromSID(id), name);
            }
        });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
}
