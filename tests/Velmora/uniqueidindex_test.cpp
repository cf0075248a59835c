#include <Velmora/uniqueidindex.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using Velmora::EntityId;
using Velmora::UniqueIdIndex;

namespace {

/// The key's entity, 0 for none; the lookup in two steps must agree with the one in one.
EntityId Lookup(const UniqueIdIndex& index, const std::string& key)
{
    const EntityId* found = index.Find(key);
    EXPECT_EQ(index.Find(index.Fetch(key)), found) << key;
    return found == nullptr ? 0 : *found;
}

/// Every key of the model is found with its entity, and each key of the universe outside it is not.
void ExpectAgrees(const UniqueIdIndex& index, const std::map<std::string, EntityId>& model,
                  const std::vector<std::string>& universe)
{
    ASSERT_EQ(index.Size(), model.size());
    for (const std::string& key : universe)
    {
        const auto expected = model.find(key);
        ASSERT_EQ(Lookup(index, key), expected == model.end() ? 0 : expected->second) << key;
    }
}

}  // namespace

// Keys on either side of the inline length, and keys that differ only in their last character
// or in their length, each find their own entity, and only theirs.
TEST(UniqueIdIndex, KeysOfEveryLengthFindTheirOwnEntity)
{
    const std::string inlineLong(UniqueIdIndex::InlineLength, 'k');
    const std::vector<std::string> keys = {
        "",
        "a",
        "mover1",
        "mover12",
        "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
        "3f2504e0-4f89-11d3-9a0c-0305e82c3302",
        inlineLong,
        inlineLong + "a",
        inlineLong + "b",
        std::string(100, 'k'),
        std::string(100, 'k') + "x",
    };
    UniqueIdIndex index;
    std::map<std::string, EntityId> model;
    for (std::size_t at = 0; at < keys.size(); ++at)
    {
        EXPECT_TRUE(index.Insert(keys[at], static_cast<EntityId>(at + 1))) << keys[at];
        model[keys[at]] = static_cast<EntityId>(at + 1);
    }
    std::vector<std::string> universe = keys;
    universe.push_back(inlineLong.substr(1));
    universe.push_back("mover");
    universe.push_back(std::string(99, 'k'));
    ExpectAgrees(index, model, universe);

    for (const std::string& key : keys)
    {
        EXPECT_TRUE(index.Erase(key)) << key;
        model.erase(key);
        ASSERT_NO_FATAL_FAILURE(ExpectAgrees(index, model, universe));
    }
}

TEST(UniqueIdIndex, InsertKeepsTheEntityAlreadyStored)
{
    UniqueIdIndex index;
    EXPECT_EQ(index.Find("door"), nullptr);
    EXPECT_FALSE(index.Erase("door"));

    EXPECT_TRUE(index.Insert("door", 7));
    EXPECT_FALSE(index.Insert("door", 8));
    EXPECT_EQ(Lookup(index, "door"), 7u);
    EXPECT_EQ(index.Size(), 1u);

    EXPECT_TRUE(index.Erase("door"));
    EXPECT_FALSE(index.Erase("door"));
    EXPECT_TRUE(index.Insert("door", 8));
    EXPECT_EQ(Lookup(index, "door"), 8u);

    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.Find("door"), nullptr);
    EXPECT_TRUE(index.Insert("door", 9));
    EXPECT_EQ(Lookup(index, "door"), 9u);
}

// Random insertions and erasures over a few keys in a small table make long probe runs that wrap
// around its end and erasures in their middle; over many keys, the table grows under them.
// After each step every key is looked up against a plain map.
TEST(UniqueIdIndex, AgreesWithAMapThroughChurnAndGrowth)
{
    struct Case
    {
        std::size_t keys;
        std::size_t steps;
        bool longKeys;
    };
    const Case cases[] = {{12, 20000, false}, {12, 5000, true}, {3000, 9000, false}};
    for (const Case& run : cases)
    {
        std::vector<std::string> universe;
        for (std::size_t at = 0; at < run.keys; ++at)
        {
            universe.push_back((run.longKeys ? std::string(UniqueIdIndex::InlineLength, '-') : "mover") +
                               std::to_string(at));
        }
        std::mt19937 random(static_cast<unsigned>(run.keys + run.steps));
        UniqueIdIndex index;
        std::map<std::string, EntityId> model;
        EntityId nextId = 1;
        for (std::size_t step = 0; step < run.steps; ++step)
        {
            const std::string& key = universe[random() % universe.size()];
            // Insert twice as often as erase, so the table fills up to its limit and grows.
            if (random() % 3 != 0)
            {
                const bool stored = model.emplace(key, nextId).second;
                ASSERT_EQ(index.Insert(key, nextId), stored) << key;
                ++nextId;
            }
            else
            {
                ASSERT_EQ(index.Erase(key), model.erase(key) == 1) << key;
            }
            if (run.keys < 100 || step % 1000 == 0)
            {
                ASSERT_NO_FATAL_FAILURE(ExpectAgrees(index, model, universe));
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectAgrees(index, model, universe));
    }
}
