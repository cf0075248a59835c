// Seeded random maps built through the public API, saved, loaded into a fresh manager, compared
// value by value and saved again: every kind of value at the top level of a component and inside
// arrays and groups at any depth, spawner chains reaching across maps, and entities made from
// spawners and changed afterwards.
#include <Velmora/rapidxmlmapencoder.h>

#include "rapidxmlmapencoder_fixture.h"
#include "rapidxmlmapencoder_randommaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace fs = std::filesystem;

namespace {

// The kind a member of an array or group has after a file carried it: the format writes float
// vectors as vectors and string ids as strings, which read back in double precision and as text.
DataType::e CarriedKind(DataType::e kind)
{
    switch (kind)
    {
    case DataType::VEC2:
        return DataType::VEC2D;
    case DataType::VEC3:
        return DataType::VEC3D;
    case DataType::VEC4:
        return DataType::VEC4D;
    case DataType::STRINGID:
        return DataType::STRING;
    default:
        return kind;
    }
}

// The same value, members of arrays and groups in the kind the file carries them in. Values are
// compared in the expected kind's text form, matrices element by element in the single precision
// they are written with.
void ExpectCarried(const Property& expected, const Property& actual, const std::string& where, bool member)
{
    const DataType::e kind = member ? CarriedKind(expected.GetDataType()) : expected.GetDataType();
    ASSERT_EQ(DataType::ToString(kind), DataType::ToString(actual.GetDataType())) << where;
    switch (kind)
    {
    case DataType::ARRAY:
    {
        const PropertyVector left = expected.ArrayValue();
        const PropertyVector right = actual.ArrayValue();
        ASSERT_EQ(left.size(), right.size()) << where;
        for (std::size_t index = 0; index < left.size(); ++index)
        {
            ExpectCarried(*left[index], *right[index], where + "[" + std::to_string(index) + "]", true);
        }
        return;
    }
    case DataType::GROUP:
    {
        const PropertyMap left = expected.GroupValue();
        const PropertyMap right = actual.GroupValue();
        ASSERT_EQ(left.size(), right.size()) << where;
        for (const auto& [id, value] : left)
        {
            ASSERT_EQ(right.count(id), 1u) << where << "." << GetStringFromSID(id);
            ExpectCarried(*value, *right.at(id), where + "." + GetStringFromSID(id), true);
        }
        return;
    }
    case DataType::MATRIX:
        for (int element = 0; element < 16; ++element)
        {
            const double left = expected.MatrixValue().ptr()[element];
            EXPECT_NEAR(left, actual.MatrixValue().ptr()[element], 1e-6 * std::max(1.0, std::fabs(left))) << where;
        }
        return;
    default:
    {
        const std::unique_ptr<Property> converted(expected.Clone());
        ASSERT_TRUE(converted->SetFrom(actual)) << where;
        EXPECT_EQ(expected.StringValue(), converted->StringValue()) << where;
    }
    }
}

const RandomMapsMode Modes[] = {
    {"flat members, one map", 1, 60, 1, 1, false, false},
    {"deep members, one map", 1001, 60, 4, 1, false, false},
    {"chains across three maps", 2001, 40, 3, 3, false, false},
};

// Every entity of the map in `built` is in `loaded` under its unique id with the same components
// and values.
void ExpectSameEntities(EncoderWorld& built, EncoderWorld& loaded, const std::string& map)
{
    std::vector<EntityId> ids;
    built.mapSystem->GetEntitiesInMap(map, ids);
    std::vector<EntityId> loadedIds;
    loaded.mapSystem->GetEntitiesInMap(map, loadedIds);
    ASSERT_EQ(ids.size(), loadedIds.size()) << map;
    for (const EntityId id : ids)
    {
        Entity* original = nullptr;
        ASSERT_TRUE(built.manager.GetEntity(id, original));
        const std::string uniqueId = built.ComponentOf<MapComponent>(original)->GetUniqueId();
        Entity* copy = loaded.EntityByUniqueId(uniqueId);
        ASSERT_NE(copy, nullptr) << uniqueId;
        std::vector<Component*> expected;
        std::vector<Component*> actual;
        original->GetComponents(expected);
        copy->GetComponents(actual);
        ASSERT_EQ(expected.size(), actual.size()) << uniqueId;
        for (std::size_t index = 0; index < expected.size(); ++index)
        {
            ASSERT_EQ(expected[index]->GetType(), actual[index]->GetType()) << uniqueId;
            for (const auto& [property, value] : expected[index]->GroupValue())
            {
                const std::string where =
                    uniqueId + " " + GetStringFromSID(expected[index]->GetType()) + "." + GetStringFromSID(property);
                const Property* copied = actual[index]->Get(property);
                ASSERT_NE(copied, nullptr) << where;
                ExpectCarried(*value, *copied, where, false);
            }
        }
    }
}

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
            ExpectCarried(values, actual.at(type), name + " " + GetStringFromSID(type), false);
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
                ExpectSameEntities(built, loaded, RandomMaps::MapPath(map));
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
