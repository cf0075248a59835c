#include <Velmora/property.h>
#include <Velmora/smallpropertymap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Velmora;

namespace {

std::vector<StringId> IdsOf(const SmallPropertyMap& members)
{
    std::vector<StringId> ids;
    for (const SmallPropertyMap::Entry& entry : members)
    {
        ids.push_back(entry.first);
    }
    return ids;
}

}  // namespace

// Ids arrive out of order and beyond the inline capacity; the map keeps them ascending, one
// entry per id, and each id finds its own property, before and after it outgrows its storage.
TEST(SmallPropertyMap, KeepsIdsAscendingAndFindsThemPastTheInlineCapacity)
{
    std::vector<IntProperty> values(20);
    std::vector<StringId> expected;
    SmallPropertyMap members;
    for (StringId step = 0; step < values.size(); ++step)
    {
        const StringId id = (step * 7) % 20 + 1;
        members[id] = &values[id - 1];
        expected.push_back(id);
        ASSERT_EQ(members.size(), step + 1);
    }
    members[5] = &values[4];
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(IdsOf(members), expected);
    for (StringId id = 1; id <= 20; ++id)
    {
        ASSERT_NE(members.find(id), members.end());
        EXPECT_EQ(members.find(id)->second, &values[id - 1]);
    }
    EXPECT_EQ(members.find(0), members.end());
    EXPECT_EQ(members.find(21), members.end());

    members.erase(members.find(10));
    expected.erase(std::find(expected.begin(), expected.end(), 10u));
    EXPECT_EQ(IdsOf(members), expected);
    EXPECT_EQ(members.find(10), members.end());

    members.clear();
    EXPECT_TRUE(members.empty());
    members[3] = &values[2];
    EXPECT_EQ(IdsOf(members), std::vector<StringId>{3});
}

// Ids that arrive in ascending order go last without a search, also when the storage is full
// and must grow; asking again for the last id finds it instead of adding a second entry.
TEST(SmallPropertyMap, AscendingIdsAppendThroughGrowthAndTheLastIdIsNotAddedTwice)
{
    std::vector<IntProperty> values(13);
    SmallPropertyMap members;
    std::vector<StringId> expected;
    for (StringId id = 1; id <= values.size(); ++id)
    {
        members[id] = &values[id - 1];
        expected.push_back(id);
        members[id] = &values[id - 1];
        ASSERT_EQ(members.size(), id);
    }
    EXPECT_EQ(IdsOf(members), expected);
    for (StringId id = 1; id <= values.size(); ++id)
    {
        EXPECT_EQ(members.find(id)->second, &values[id - 1]);
    }
}
