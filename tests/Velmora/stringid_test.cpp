/*
 * Checks the ids made from names, the table that leads from an id back to its name, and the texts
 * made by CreateUniqueIdString. SIDHash only computes an id, SID also records the name, and
 * GetStringFromSID reads what was recorded. The table is shared by the whole process, so a test
 * that expects a name to be unrecorded needs a text no other test uses. The later tests repeat the
 * work from several threads and from a forked child.
 */
#include <Velmora/stringid.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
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
    // The length is given because a bare literal would end at the zero byte. The hash has to cover
    // the bytes behind it too, or this text would share its id with "a".
    const std::string withZero("a\0b", 3);
    EXPECT_NE(SIDHash(withZero), SIDHash("a"));
}

TEST(StringId, HashRecordsNothingWhileSidRecords)
{
    // The first lookup below holds only while no earlier code in this process has recorded this
    // text.
    const std::string name = "only hashed, then recorded";
    const StringId id = SIDHash(name);
    EXPECT_EQ(GetStringFromSID(id), "<String not found>");
    EXPECT_EQ(SID(name), id);
    EXPECT_EQ(GetStringFromSID(id), name);
}

// Names looked up again come from a per-thread memory of recent names: short ones are found by
// their text, long ones by their hash. Names that share length and first, middle and last bytes,
// names on both sides of the length kept whole, and more names than the memory holds must each
// keep their own id and stay recorded.
TEST(StringId, NamesLookedUpAgainKeepTheirOwnIds)
{
    // The first three names have length 5 and share the bytes at positions 0, 2 and 4. The runs of
    // 24 and 25 letters lie on either side of the length kept whole, and the two mixed names share
    // length, first and last byte.
    std::vector<std::string> names = {"aXbYc", "aZbWc", "aQbQc", std::string(24, 'n'), std::string(25, 'n'),
                                      std::string(23, 'n') + "m", "n" + std::string(23, 'm'), std::string(40, 'l')};
    for (int i = 0; i < 1000; ++i)
    {
        // The 0 to 19 trailing dots spread the lengths from 13 to 34, so these names too fall on
        // both sides of that length.
        names.push_back("recent name " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 20), '.'));
    }
    // The first round records the names; the later two ask for each one again after more than a
    // thousand others have gone by.
    for (int round = 0; round < 3; ++round)
    {
        for (const std::string& name : names)
        {
            ASSERT_EQ(SID(name), SIDHash(name)) << name;
        }
    }
    for (const std::string& name : names)
    {
        ASSERT_EQ(GetStringFromSID(SIDHash(name)), name);
    }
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
        // Hyphens at these four positions give groups of 8, 4, 4, 4 and 12 digits, 36 characters
        // in all.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_EQ(first[i] == '-', hyphen) << i;
        if (!hyphen)
        {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(first[i]))) << i;
        }
    }
    EXPECT_NE(first, second);
}

TEST(StringId, UniqueIdsAreRandomUuidsDistinctAcrossThreads)
{
    const int threads = 4;
    const int perThread = 5000;
    // Sized before the threads start and never resized, and worker t appends only to made[t], so
    // the workers need no lock.
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back([&made, t] {
            for (int i = 0; i < perThread; ++i)
            {
                made[t].push_back(CreateUniqueIdString());
            }
        });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
    std::set<std::string> distinct;
    for (const std::vector<std::string>& ids : made)
    {
        for (const std::string& id : ids)
        {
            ASSERT_EQ(id.size(), 36u);
            // Version 4 and the RFC 4122 variant.
            ASSERT_EQ(id[14], '4') << id;
            ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
            distinct.insert(id);
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * perThread));
}

TEST(StringId, ForkedChildMakesOtherIdsThanItsParent)
{
    // Makes one id before the fork, so that the child starts with a copy of whatever state the
    // parent's first call left behind.
    CreateUniqueIdString();
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const std::string id = CreateUniqueIdString();
        const bool written = write(channel[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        // _exit ends the child here, without the exit handlers inherited from the parent and
        // without going on into the remaining tests.
        _exit(written ? 0 : 1);
    }
    // With the parent's write end closed, read returns at end of file if the child dies before
    // writing, instead of waiting forever.
    close(channel[1]);
    const std::string parentId = CreateUniqueIdString();
    std::string childId(36, '\0');
    const ssize_t read = ::read(channel[0], childId.data(), childId.size());
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(read, 36);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(childId, parentId);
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
                // Threads 0 and 2 use the same names, as do 1 and 3, and each thread goes through
                // its 100 names three times. The 1200 calls thus record 200 names, with threads
                // competing to be first.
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
