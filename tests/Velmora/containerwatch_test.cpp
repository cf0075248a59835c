#include <Velmora/containerwatch.h>

#include <Velmora/propertycontainer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

using namespace Velmora;

TEST(ContainerWatch, SeesADestructionWhileNestedInAWatchOfTheSameContainer)
{
    auto container = std::make_unique<PropertyContainer>();
    const ContainerWatch outer(*container);
    const ContainerWatch inner(*container);
    container.reset();
    EXPECT_TRUE(outer.Destroyed());
    EXPECT_TRUE(inner.Destroyed());
}

TEST(ContainerWatch, WatchesEndedInAnyOrderLeaveTheOthersWatching)
{
    // Three watches made one after the other, each on a container of its own, ended in every
    // order: after the first ends, the other two still see their containers go, and once all
    // have ended a destruction finds no watch (the address sanitizer build sees a chain that
    // still leads to an ended one).
    std::array<int, 3> order = {0, 1, 2};
    do
    {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        std::array<std::unique_ptr<PropertyContainer>, 3> containers;
        std::array<std::unique_ptr<ContainerWatch>, 3> watches;
        for (std::size_t index = 0; index < 3; ++index)
        {
            containers[index] = std::make_unique<PropertyContainer>();
            watches[index] = std::make_unique<ContainerWatch>(*containers[index]);
        }
        watches[order[0]].reset();
        for (std::size_t index = 0; index < 3; ++index)
        {
            containers[index].reset();
            if (watches[index] != nullptr)
            {
                EXPECT_TRUE(watches[index]->Destroyed()) << "watch " << index;
            }
        }
        watches[order[1]].reset();
        watches[order[2]].reset();

        auto later = std::make_unique<PropertyContainer>();
        {
            const ContainerWatch watch(*later);
            later.reset();
            EXPECT_TRUE(watch.Destroyed());
        }
        PropertyContainer unwatched;
    } while (std::next_permutation(order.begin(), order.end()));
}
