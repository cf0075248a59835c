// Seeded random maps built through the public API, saved, loaded into a fresh manager, compared
// value by value and saved again: every kind of value at the top level of a component and inside
// arrays and groups at any depth, spawner chains reaching across maps, and entities made from
// spawners and changed afterwards.
#include <Velmora/rapidxmlmapencoder.h>

#include "rapidxmlmapencoder_fixture.h"
#include "rapidxmlmapencoder_randommaps.h"

#include <gtest/gtest.h>

#include <osgDB/Registry>

#include <algorithm>
#include <map>
#include <random>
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

// A scene file as the writer prints it.
std::string SceneText(const std::vector<std::string>& libraries, const std::vector<std::string>& maps)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>\n<scene>\n\t<libraries>\n";
    for (const std::string& library : libraries)
    {
        text += "\t\t<library>" + library + "</library>\n";
    }
    text += "\t</libraries>\n\t<maps>\n";
    for (const std::string& map : maps)
    {
        text += "\t\t<map path=\"" + map + "\"/>\n";
    }
    return text + "\t</maps>\n</scene>\n";
}

// The test plug-ins are the libraries a scene names, while it lives.
class PluginFolderAsLibraryPath
{
public:
    PluginFolderAsLibraryPath()
        : mSaved(osgDB::Registry::instance()->getLibraryFilePathList())
    {
        osgDB::Registry::instance()->setLibraryFilePathList(VELMORA_TEST_PLUGIN_DIR);
    }
    ~PluginFolderAsLibraryPath() { osgDB::Registry::instance()->setLibraryFilePathList(mSaved); }
    PluginFolderAsLibraryPath(const PluginFolderAsLibraryPath&) = delete;
    PluginFolderAsLibraryPath& operator=(const PluginFolderAsLibraryPath&) = delete;

private:
    osgDB::FilePathList mSaved;
};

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

// Scenes whose libraries throw from their entry points, lack them or are missing, and whose maps
// are missing or cut short, among libraries and maps that load: the loadable part loads, and the
// saved scene is the scene file as it was, whose next load and save give it again.
TEST_F(RandomRoundTripTest, RandomScenesKeepWhatTheyCouldNotLoad)
{
    const RandomMapsMode mode = {"scenes", 3001, 30, 2, 2, false, false};
    const PluginFolderAsLibraryPath plugins;
    for (unsigned seed = mode.firstSeed; seed < mode.firstSeed + mode.seeds; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto pick = [&random](std::size_t count) {
            return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
        };
        EncoderWorld built;
        RandomMaps(built, mode, seed).Build();
        SaveAll(built, scratch, mode.maps);

        // The plug-ins that load are always named, so that no other plug-in of the process is
        // added to the saved scene.
        std::vector<std::string> libraries = {"terrain", "dependent", "throwing", "throwingvalue", "noentry",
                                              "missing" + std::to_string(seed)};
        std::shuffle(libraries.begin(), libraries.end(), random);
        // The maps that load keep their order, since a later one may name spawners of an earlier.
        std::vector<std::string> maps = {RandomMaps::MapPath(0), RandomMaps::MapPath(1)};
        for (std::size_t failing = 1 + pick(3); failing > 0; --failing)
        {
            std::string map = "rt/missing" + std::to_string(failing) + ".velmap";
            if (pick(2) == 0)
            {
                map = "rt/cut" + std::to_string(failing) + ".velmap";
                const std::string whole = Read((scratch / RandomMaps::MapPath(0)).string());
                Write(map, whole.substr(0, whole.find("<map") + 4 + pick(whole.size() / 2)));
            }
            maps.insert(maps.begin() + static_cast<std::ptrdiff_t>(pick(maps.size() + 1)), map);
        }
        const std::string scene = SceneText(libraries, maps);
        Write("scene.velscene", scene);

        EncoderWorld loaded;
        ASSERT_TRUE(loaded.mapSystem->LoadScene("scene.velscene"));
        for (int map = 0; map < mode.maps; ++map)
        {
            ExpectSameEntities(built, RandomMaps::MapPath(map), loaded, RandomMaps::MapPath(map), MemberKinds::Carried);
        }
        const std::string first = (scratch / "first.velscene").string();
        ASSERT_TRUE(loaded.mapSystem->SaveScene(first, true));
        EXPECT_EQ(Read(first), scene);

        EncoderWorld again;
        ASSERT_TRUE(again.mapSystem->LoadScene("first.velscene"));
        const std::string second = (scratch / "second.velscene").string();
        ASSERT_TRUE(again.mapSystem->SaveScene(second, false));
        EXPECT_EQ(Read(second), scene);
        if (HasFailure())
        {
            return;
        }
    }
}
