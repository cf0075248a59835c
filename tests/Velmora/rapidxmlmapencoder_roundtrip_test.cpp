// Seeded random maps built through the public API, saved, loaded into a fresh manager, compared
// value by value and saved again: every kind of value at the top level of a component and inside
// arrays and groups at any depth, spawner chains reaching across maps, and entities made from
// spawners and changed afterwards.
#include <Velmora/rapidxmlmapencoder.h>

#include "rapidxmlmapencoder_fixture.h"
#include "rapidxmlmapencoder_randommaps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace fs = std::filesystem;

namespace {

const RandomMapsMode Modes[] = {
    {"flat members, one map", 1, 60, 1, 1, false, false},
    {"deep members, one map", 1001, 60, 4, 1, false, false},
    {"chains across three maps", 2001, 40, 3, 3, false, false},
};

// Every spawner of the map in `built` is in `loaded` with the same parent and own values, as the
// file carries them; map values aside, which a spawner never carries into a file.
void ExpectSameSpawners(EncoderWorld& built, EncoderWorld& loaded, const std::string& map)
{
    std::map<std::string, Spawner*> spawners;
    built.mapSystem->GetAllSpawners(spawners);
    for (const auto& [name, spawner] : spawners)
    {
        if (spawner->GetMapName() != map)
        {
            continue;
        }
        Spawner* copy = nullptr;
        ASSERT_TRUE(loaded.mapSystem->GetSpawner(name, copy)) << name;
        ASSERT_EQ(spawner->GetParent() != nullptr, copy->GetParent() != nullptr) << name;
        if (spawner->GetParent() != nullptr)
        {
            EXPECT_EQ(spawner->GetParent()->GetName(), copy->GetParent()->GetName()) << name;
        }
        Spawner::ComponentValues expected;
        Spawner::ComponentValues actual;
        spawner->GetAllComponentProperties(expected);
        copy->GetAllComponentProperties(actual);
        expected.erase(MapComponent::TYPE);
        actual.erase(MapComponent::TYPE);
        ASSERT_EQ(expected.size(), actual.size()) << name;
        for (const auto& [type, values] : expected)
        {
            ASSERT_EQ(actual.count(type), 1u) << name << " " << GetStringFromSID(type);
            ExpectSameValue(values, actual.at(type), name + " " + GetStringFromSID(type), MemberKinds::Carried);
        }
    }
}

class RandomRoundTripTest : public EncoderTest
{
protected:
    // Saves every map of the world under the folder, as the map path names it.
    void SaveAll(EncoderWorld& from, const fs::path& folder, int maps)
    {
        for (int map = 0; map < maps; ++map)
        {
            fs::create_directories(folder / "rt");
            ASSERT_TRUE(from.encoder->SaveMapToFile(RandomMaps::MapPath(map), (folder / RandomMaps::MapPath(map)).string()));
        }
    }
};

}  // namespace

TEST_F(RandomRoundTripTest, RandomMapsKeepEveryValueThroughALoadAndASave)
{
    const fs::path second = scratch / "second";
    for (const RandomMapsMode& mode : Modes)
    {
        for (unsigned seed = mode.firstSeed; seed < mode.firstSeed + mode.seeds; ++seed)
        {
            SCOPED_TRACE(std::string(mode.name) + ", seed " + std::to_string(seed));
            EncoderWorld built;
            RandomMaps(built, mode, seed).Build();
            SaveAll(built, scratch, mode.maps);

            EncoderWorld loaded;
            for (int map = 0; map < mode.maps; ++map)
            {
                ASSERT_TRUE(loaded.mapSystem->LoadMap(RandomMaps::MapPath(map)));
                ExpectSameEntities(built, RandomMaps::MapPath(map), loaded, RandomMaps::MapPath(map), MemberKinds::Carried);
                ExpectSameSpawners(built, loaded, RandomMaps::MapPath(map));
            }
            SaveAll(loaded, second, mode.maps);
            for (int map = 0; map < mode.maps; ++map)
            {
                EXPECT_EQ(Read((second / RandomMaps::MapPath(map)).string()),
                          Read((scratch / RandomMaps::MapPath(map)).string()))
                    << RandomMaps::MapPath(map);
            }
            if (HasFailure())
            {
                return;
            }
        }
    }
}
