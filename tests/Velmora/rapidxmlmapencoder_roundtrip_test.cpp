// Seeded random maps built through the public API, saved, loaded into a fresh manager, compared
// value by value and saved again: every kind of value at the top level of a component and inside
// arrays and groups at any depth, spawner chains reaching across maps, spawner names that recur,
// delegate-backed containers, and entities made from spawners and changed afterwards. Saved files
// also get elements a load keeps (property elements a component cannot take, spawners, entities
// and components that cannot load), some of which live ones then replace.
#include <Velmora/rapidxmlmapencoder.h>

#include "rapidxmlmapencoder_fixture.h"
#include "rapidxmlmapencoder_randommaps.h"

#include <gtest/gtest.h>

#include "rapidxmlheaders.h"

#include <osgDB/Registry>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace fs = std::filesystem;

namespace {

using Node = rapidxml::xml_node<char>;
using Texts = std::vector<std::string>;

const RandomMapsMode Modes[] = {
    {"flat members, one map", 1, 60, 1, 1, false, false, false, false},
    {"deep members, one map", 1001, 60, 4, 1, false, false, false, false},
    {"chains across three maps", 2001, 40, 3, 3, false, false, false, false},
    {"delegate-backed members change kinds", 3001, 60, 3, 2, false, false, true, false},
    {"one spawner name in several maps, refining spawners", 4001, 60, 2, 3, false, false, false, true},
};

// Maps of two levels of members, with delegates, for the modes that add kept elements.
const RandomMapsMode KeptMode{"kept elements", 0, 0, 2, 2, false, false, true, false};

// Every spawner of the map in `built` is in `loaded` with the same parent and own values, as the
// file carries them; map values aside, which the store's identity values differ in.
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

// The fixture's settings system as the writer prints it: its own values and, among them by name,
// property elements that name none of its properties.
std::string SettingsText(bool enabled, std::map<std::string, std::string> elements)
{
    elements["Enabled"] = std::string("<boolproperty name=\"Enabled\" value=\"") + (enabled ? "true" : "false") + "\"/>";
    elements["Layer"] = "<stringproperty name=\"Layer\"/>";
    elements["Scale"] = "<floatproperty name=\"Scale\" value=\"1.0000000000\"/>";
    std::string text = "\t<entitysystem type=\"Settings\">\n";
    for (const auto& entry : elements)
    {
        text += "\t\t" + entry.second + "\n";
    }
    return text + "\t</entitysystem>\n";
}

// A scene file as the writer prints it.
std::string SceneText(const std::vector<std::string>& libraries, const std::string& settings,
                      const std::vector<std::string>& maps)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>\n<scene>\n\t<libraries>\n";
    for (const std::string& library : libraries)
    {
        text += "\t\t<library>" + library + "</library>\n";
    }
    text += "\t</libraries>\n" + settings + "\t<maps>\n";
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

// The element on one line, as a load keeps it.
std::string Printed(const Node& node)
{
    std::string text;
    rapidxml::print(std::back_inserter(text), node, rapidxml::print_no_indenting);
    return text;
}

std::string AttributeOf(const Node& element, const char* name)
{
    const rapidxml::xml_attribute<char>* attribute =
        element.first_attribute() != nullptr ? element.first_attribute(name) : nullptr;
    return attribute != nullptr ? std::string(attribute->value(), attribute->value_size()) : "-";
}

template <typename Visit>
void ForEachChild(const Node& parent, const char* name, Visit visit)
{
    for (Node* child = parent.first_node(name); child != nullptr; child = child->next_sibling(name))
    {
        visit(*child);
    }
}

// The unique id an entity element gives its map component.
std::string UniqueIdOf(const Node& entity)
{
    std::string uniqueId;
    ForEachChild(entity, "component", [&uniqueId](const Node& component) {
        if (AttributeOf(component, "type") == "Map")
        {
            ForEachChild(component, "stringproperty", [&uniqueId](const Node& property) {
                if (AttributeOf(property, "name") == "UniqueId")
                {
                    uniqueId.assign(property.value(), property.value_size());
                }
            });
        }
    });
    return uniqueId;
}

// A saved map file as a document to read, change and write again.
class MapFile
{
public:
    explicit MapFile(const fs::path& path)
        : mPath(path)
    {
        std::ifstream stream(path, std::ios::binary);
        mText.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        mText.push_back('\0');
        mDocument.parse<0>(mText.data());
    }

    Node& Root() { return *mDocument.first_node("map"); }

    std::vector<Node*> Elements(const char* name)
    {
        std::vector<Node*> elements;
        ForEachChild(Root(), name, [&elements](Node& element) { elements.push_back(&element); });
        return elements;
    }

    /// Appends the element the text holds to `parent`.
    Node& Append(Node& parent, const std::string& xml)
    {
        Node* element = Fragment(xml);
        parent.append_node(element);
        return *element;
    }

    Node* Fragment(const std::string& xml)
    {
        rapidxml::xml_document<char> fragment;
        fragment.parse<0>(mDocument.allocate_string(xml.c_str(), xml.size() + 1));
        return mDocument.clone_node(fragment.first_node());
    }

    void Write()
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>\n";
        rapidxml::print(std::back_inserter(text), Root(), 0);
        std::ofstream(mPath, std::ios::binary) << text;
    }

private:
    fs::path mPath;
    std::vector<char> mText;
    rapidxml::xml_document<char> mDocument;
};

// Property elements of each component type that its component cannot take: names it lacks and
// values of kinds its properties do not take.
const std::map<std::string, Texts> Untakeable = {
    {"Kinds",
     {"<vec3property name=\"Postion\" x=\"1.0000000000\" y=\"2.0000000000\" z=\"3.0000000000\"/>",
      "<stringproperty name=\"Ratio\">tall</stringproperty>", "<floatproperty name=\"Count\" value=\"1.5000000000\"/>",
      "<doubleproperty name=\"Flag\" value=\"1.0000000000\"/>"}},
    {"Alpha",
     {"<intproperty name=\"Speed\" value=\"2\"/>", "<doubleproperty name=\"Value\" value=\"2.5000000000\"/>",
      "<intproperty name=\"Name\" value=\"5\"/>"}},
    {"Map", {"<stringproperty name=\"SpotCutof\">x</stringproperty>", "<stringproperty name=\"SaveWithMap\">yes</stringproperty>"}},
    {"Delegates", {"<intproperty name=\"Legs\" value=\"4\"/>", "<doubleproperty name=\"List\" value=\"2.0000000000\"/>"}},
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

    void LoadAll(EncoderWorld& into, int maps)
    {
        for (int map = 0; map < maps; ++map)
        {
            ASSERT_TRUE(into.mapSystem->LoadMap(RandomMaps::MapPath(map)));
        }
    }

    // The saved maps of the scratch folder are saved again by a fresh world, which must write the
    // same bytes.
    void ExpectTheNextSaveTheSame(int maps)
    {
        EncoderWorld again;
        again.manager.AddEntitySystem(*new LateSystem(again.manager));
        LoadAll(again, maps);
        const fs::path second = scratch / "second";
        SaveAll(again, second, maps);
        for (int map = 0; map < maps; ++map)
        {
            EXPECT_EQ(Read((second / RandomMaps::MapPath(map)).string()),
                      Read((scratch / RandomMaps::MapPath(map)).string()))
                << RandomMaps::MapPath(map);
        }
    }

    fs::path Path(int map) const { return scratch / RandomMaps::MapPath(map); }
};

class RandomModeTest : public RandomRoundTripTest, public ::testing::WithParamInterface<RandomMapsMode>
{
};

// The property elements below the entities' components, as "unique id, type: element".
Texts PropertyElements(MapFile& file)
{
    Texts elements;
    for (Node* entity : file.Elements("entity"))
    {
        const std::string uniqueId = UniqueIdOf(*entity);
        ForEachChild(*entity, "component", [&](const Node& component) {
            for (const Node* property = component.first_node(); property != nullptr; property = property->next_sibling())
            {
                elements.push_back(uniqueId + ", " + AttributeOf(component, "type") + ": " + Printed(*property));
            }
        });
    }
    return elements;
}

}  // namespace

TEST_P(RandomModeTest, RandomMapsKeepEveryValueThroughALoadAndASave)
{
    const RandomMapsMode& mode = GetParam();
    const fs::path second = scratch / "second";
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
            EXPECT_EQ(Read((second / RandomMaps::MapPath(map)).string()), Read(Path(map).string()))
                << RandomMaps::MapPath(map);
        }
        if (HasFailure())
        {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RandomModeTest, ::testing::ValuesIn(Modes),
                         [](const ::testing::TestParamInfo<RandomMapsMode>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                             {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// Property elements that an entity's component cannot take, added to saved random maps, come
// back in every later save, in their components, once each, and the values stay as built.
TEST_F(RandomRoundTripTest, PropertyElementsAComponentCannotTakeSurviveEverySave)
{
    for (unsigned seed = 5001; seed < 5041; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EncoderWorld built;
        RandomMaps(built, KeptMode, seed).Build();
        SaveAll(built, scratch, KeptMode.maps);
        std::mt19937 random(seed);
        Texts injected;
        for (int map = 0; map < KeptMode.maps; ++map)
        {
            MapFile file(Path(map));
            for (Node* entity : file.Elements("entity"))
            {
                ForEachChild(*entity, "component", [&](Node& component) {
                    const std::string type = AttributeOf(component, "type");
                    for (const std::string& xml : Untakeable.at(type))
                    {
                        Node* element = file.Fragment(xml);
                        const std::string name = AttributeOf(*element, "name");
                        bool carried = false;
                        ForEachChild(component, nullptr, [&](const Node& property) {
                            carried = carried || AttributeOf(property, "name") == name;
                        });
                        if (!carried && random() % 3 == 0)
                        {
                            component.append_node(element);
                            injected.push_back(UniqueIdOf(*entity) + ", " + type + ": " + Printed(*element));
                        }
                    }
                });
            }
            file.Write();
        }

        EncoderWorld loaded;
        LoadAll(loaded, KeptMode.maps);
        for (int map = 0; map < KeptMode.maps; ++map)
        {
            ExpectSameEntities(built, RandomMaps::MapPath(map), loaded, RandomMaps::MapPath(map), MemberKinds::Carried);
        }
        SaveAll(loaded, scratch, KeptMode.maps);
        Texts written;
        for (int map = 0; map < KeptMode.maps; ++map)
        {
            MapFile file(Path(map));
            for (const std::string& element : PropertyElements(file))
            {
                if (std::find(injected.begin(), injected.end(), element) != injected.end())
                {
                    written.push_back(element);
                }
            }
        }
        std::sort(injected.begin(), injected.end());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, injected);
        ExpectTheNextSaveTheSame(KeptMode.maps);
        if (HasFailure())
        {
            return;
        }
    }
}

// Saved random maps get elements a load keeps: spawners whose parent is missing, entities whose
// spawner is missing and components of a type no system takes. After the load, live ones take the
// places of some; every save then writes each element once, the live one where there is one.
TEST_F(RandomRoundTripTest, ALiveTwinOfAKeptElementTakesItsPlaceInEverySave)
{
    for (unsigned seed = 6001; seed < 6041; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EncoderWorld built;
        RandomMaps(built, KeptMode, seed).Build();
        SaveAll(built, scratch, KeptMode.maps);
        std::mt19937 random(seed);
        const auto chance = [&random] { return random() % 2 == 0; };
        // Per map: the kept spawner names, the kept entities' unique ids, the entities given a
        // kept component; each with whether a live twin replaces it.
        std::vector<std::map<std::string, bool>> strays(KeptMode.maps);
        std::vector<std::map<std::string, bool>> ghosts(KeptMode.maps);
        std::vector<std::map<std::string, bool>> lates(KeptMode.maps);
        for (int map = 0; map < KeptMode.maps; ++map)
        {
            MapFile file(Path(map));
            for (Node* entity : file.Elements("entity"))
            {
                if (chance())
                {
                    file.Append(*entity, "<component type=\"Late\"><intproperty name=\"Value\" value=\"7\"/></component>");
                    lates[map].emplace(UniqueIdOf(*entity), chance());
                }
            }
            for (int index = 0; index < 2; ++index)
            {
                const std::string suffix = std::to_string(map) + "-" + std::to_string(index);
                file.Append(file.Root(), "<spawner name=\"Stray" + suffix + "\" parent=\"Missing\"><component "
                                         "type=\"Alpha\"><intproperty name=\"Value\" value=\"7\"/></component></spawner>");
                file.Append(file.Root(), "<entity spawner=\"Missing\"><component type=\"Map\"><stringproperty "
                                         "name=\"UniqueId\">ghost" + suffix + "</stringproperty></component></entity>");
                strays[map].emplace("Stray" + suffix, chance());
                ghosts[map].emplace("ghost" + suffix, chance());
            }
            file.Write();
        }

        EncoderWorld loaded;
        LoadAll(loaded, KeptMode.maps);
        loaded.manager.AddEntitySystem(*new LateSystem(loaded.manager));
        for (int map = 0; map < KeptMode.maps; ++map)
        {
            for (const auto& [name, twin] : strays[map])
            {
                if (twin)
                {
                    osg::ref_ptr<Spawner> spawner = new Spawner(name, RandomMaps::MapPath(map), nullptr);
                    GroupProperty values;
                    values.Add(AlphaComponent::ValueId, new IntProperty(8));
                    spawner->AddComponent(AlphaComponent::TYPE, values);
                    loaded.mapSystem->AddSpawner(*spawner);
                }
            }
            for (const auto& [uniqueId, twin] : ghosts[map])
            {
                if (twin)
                {
                    loaded.NewMapEntity(RandomMaps::MapPath(map), uniqueId);
                }
            }
            for (const auto& [uniqueId, twin] : lates[map])
            {
                if (twin)
                {
                    loaded.Add<LateComponent>(*loaded.EntityByUniqueId(uniqueId))->SetValue(8);
                }
            }
        }
        SaveAll(loaded, scratch, KeptMode.maps);

        for (int map = 0; map < KeptMode.maps; ++map)
        {
            MapFile file(Path(map));
            std::map<std::string, Texts> spawners;
            for (const Node* spawner : file.Elements("spawner"))
            {
                spawners[AttributeOf(*spawner, "name")].push_back(AttributeOf(*spawner, "parent"));
            }
            std::map<std::string, Texts> entities;
            std::map<std::string, Texts> lateValues;
            for (const Node* entity : file.Elements("entity"))
            {
                const std::string uniqueId = UniqueIdOf(*entity);
                entities[uniqueId].push_back(AttributeOf(*entity, "spawner"));
                ForEachChild(*entity, "component", [&](const Node& component) {
                    if (AttributeOf(component, "type") == "Late")
                    {
                        const Node* value = component.first_node("intproperty");
                        lateValues[uniqueId].push_back(value != nullptr ? AttributeOf(*value, "value") : "-");
                    }
                });
            }
            for (const auto& [name, twin] : strays[map])
            {
                EXPECT_EQ(spawners[name], Texts{twin ? "-" : "Missing"}) << name;
            }
            for (const auto& [uniqueId, twin] : ghosts[map])
            {
                EXPECT_EQ(entities[uniqueId], Texts{twin ? "-" : "Missing"}) << uniqueId;
            }
            for (const auto& [uniqueId, twin] : lates[map])
            {
                EXPECT_EQ(lateValues[uniqueId], Texts{twin ? "8" : "7"}) << uniqueId;
            }
        }
        ExpectTheNextSaveTheSame(KeptMode.maps);
        if (HasFailure())
        {
            return;
        }
    }
}

// Scenes whose libraries throw from their entry points, lack them or are missing, whose system
// settings name properties the system lacks, and whose maps are missing or cut short, among
// libraries, settings and maps that load: the loadable part loads, and the saved scene is the
// scene file as it was, whose next load and save give it again.
TEST_F(RandomRoundTripTest, RandomScenesKeepWhatTheyCouldNotLoad)
{
    const RandomMapsMode mode = {"scenes", 3001, 30, 2, 2, false, false, true, true};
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
        // Settings that name no property of their system are written back among the system's own.
        std::map<std::string, std::string> unknown = {{"Sclae", "<floatproperty name=\"Sclae\" value=\"2\"/>"}};
        const std::pair<const char*, const char*> misnamed[] = {
            {"Colour", "<vec3property name=\"Colour\" x=\"1\" y=\"0.5\" z=\"0\"/>"},
            {"Layers", "<stringproperty name=\"Layers\">sky</stringproperty>"},
            {"enabled", "<intproperty name=\"enabled\" value=\"1\"/>"}};
        for (const auto& [name, element] : misnamed)
        {
            if (pick(2) == 0)
            {
                unknown[name] = element;
            }
        }
        const std::string scene = SceneText(libraries, SettingsText(pick(2) == 0, unknown), maps);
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
