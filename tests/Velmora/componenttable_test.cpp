#include <Velmora/componenttable.h>

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <vector>

using Velmora::ComponentTable;
using Velmora::EntityId;

namespace {

struct Item
{
    EntityId id = 0;
};

/// Items for ids 0..count-1, as the table's values.
std::vector<Item> MakeItems(std::size_t count)
{
    std::vector<Item> items(count);
    for (std::size_t index = 0; index < count; ++index)
    {
        items[index].id = static_cast<EntityId>(index);
    }
    return items;
}

std::map<EntityId, Item*> Contents(const ComponentTable<Item>& table)
{
    std::map<EntityId, Item*> contents;
    for (const auto& entry : table)
    {
        EXPECT_TRUE(contents.emplace(entry.first, entry.second).second) << "id " << entry.first << " walked twice";
    }
    return contents;
}

}  // namespace

// Sequential, strided and sparse ids, id 0 among them, through several growths of the table:
// each id finds its own item, a second insertion keeps the first, and erased ids are gone
// while the others stay.
TEST(ComponentTable, StoresFindsAndErasesThroughGrowth)
{
    std::vector<Item> items = MakeItems(3000);
    const struct
    {
        const char* name;
        EntityId step;
        std::size_t count;
    } cases[] = {{"sequential", 1, 3000}, {"every third", 3, 1000}, {"power-of-two stride", 1024, 300}};
    for (const auto& ids : cases)
    {
        SCOPED_TRACE(ids.name);
        ComponentTable<Item> table;
        std::map<EntityId, Item*> expected;
        for (std::size_t index = 0; index < ids.count; ++index)
        {
            const EntityId id = static_cast<EntityId>(index) * ids.step;
            Item* item = &items[index];
            ASSERT_TRUE(table.emplace(id, item).second);
            expected[id] = item;
        }
        const auto again = table.emplace(0, &items.back());
        EXPECT_FALSE(again.second);
        EXPECT_EQ(again.first->second, &items[0]);
        EXPECT_EQ(Contents(table), expected);

        for (auto entry = expected.begin(); entry != expected.end();)
        {
            if (entry->first % 2 == 1 || entry->first == 0)
            {
                table.erase(entry->first);
                entry = expected.erase(entry);
            }
            else
            {
                ++entry;
            }
        }
        table.erase(7777777);
        EXPECT_EQ(table.size(), expected.size());
        EXPECT_EQ(static_cast<std::size_t>(std::distance(table.begin(), table.end())), expected.size());
        EXPECT_EQ(Contents(table), expected);
        for (const auto& [id, item] : expected)
        {
            ASSERT_NE(table.find(id), table.end());
            EXPECT_EQ(table.find(id)->second, item);
        }
        EXPECT_EQ(table.find(0), table.end());
    }
}

// Taking hands back what the id held, once: a second take and a take of an id never stored give
// null and leave the other entries alone.
TEST(ComponentTable, TakeGivesTheErasedItemOnce)
{
    std::vector<Item> items = MakeItems(20);
    ComponentTable<Item> table;
    for (Item& item : items)
    {
        table.emplace(item.id, &item);
    }
    EXPECT_EQ(table.Take(7), &items[7]);
    EXPECT_EQ(table.Take(7), nullptr);
    EXPECT_EQ(table.Take(12345), nullptr);
    EXPECT_EQ(table.size(), items.size() - 1);
    EXPECT_EQ(table.find(7), table.end());
    EXPECT_EQ(table.Get(8), &items[8]);
}

// A walk that erases its current entry and one it has not reached yet visits every other entry
// once and never the erased one.
TEST(ComponentTable, AWalkGoesOnPastErasures)
{
    std::vector<Item> items = MakeItems(100);
    ComponentTable<Item> table;
    for (Item& item : items)
    {
        table.emplace(item.id, &item);
    }
    std::set<EntityId> visited;
    std::set<EntityId> erasedAhead;
    for (auto& entry : table)
    {
        ASSERT_EQ(erasedAhead.count(entry.first), 0u) << "walked onto erased id " << entry.first;
        EXPECT_TRUE(visited.insert(entry.first).second);
        const EntityId ahead = (entry.first + 50) % 100;
        if (entry.first % 10 == 0 && visited.count(ahead) == 0)
        {
            table.erase(ahead);
            erasedAhead.insert(ahead);
        }
        table.erase(entry.first);
    }
    EXPECT_EQ(visited.size() + erasedAhead.size(), items.size());
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.begin(), table.end());
}

// Creating and killing entities without end leaves marks of erased entries behind; they must
// not fill the table, or a lookup of a missing id would probe forever.
TEST(ComponentTable, EndlessChurnKeepsLookupsEnding)
{
    std::vector<Item> items = MakeItems(4);
    ComponentTable<Item> table;
    table.emplace(1000000, &items[0]);
    for (EntityId id = 1; id < 100000; ++id)
    {
        table.emplace(id, &items[1]);
        table.erase(id);
        ASSERT_EQ(table.find(id), table.end());
    }
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find(1000000)->second, &items[0]);
}

// Random insertions and erasures over ids that crowd a few home slots, so that erasures happen
// inside runs of occupied slots, at their ends and in every order: after each step every id
// finds what a plain map holds for it, and a walk gives exactly the map's entries.
TEST(ComponentTable, RandomInsertsAndErasesAgreeWithAMap)
{
    std::vector<Item> items = MakeItems(64);
    const struct
    {
        const char* name;
        EntityId step;
    } cases[] = {{"neighbouring ids", 1}, {"ids sharing a home slot", 4096}, {"mixed strides", 33}};
    for (const auto& ids : cases)
    {
        SCOPED_TRACE(ids.name);
        ComponentTable<Item> table;
        std::map<EntityId, Item*> expected;
        std::mt19937 random(7);
        for (int step = 0; step < 20000; ++step)
        {
            const EntityId id = static_cast<EntityId>(random() % 48) * ids.step;
            if (random() % 2 == 0)
            {
                Item* item = &items[random() % items.size()];
                EXPECT_EQ(table.emplace(id, item).second, expected.emplace(id, item).second);
            }
            else
            {
                const auto found = expected.find(id);
                ASSERT_EQ(table.Take(id), found == expected.end() ? nullptr : found->second);
                if (found != expected.end())
                {
                    expected.erase(found);
                }
            }
            for (EntityId probe = 0; probe < 48; ++probe)
            {
                const auto found = expected.find(probe * ids.step);
                ASSERT_EQ(table.Get(probe * ids.step), found == expected.end() ? nullptr : found->second)
                    << "step " << step << ", id " << probe * ids.step;
            }
        }
        EXPECT_EQ(Contents(table), expected);
        EXPECT_EQ(table.size(), expected.size());
    }
}
