// The writing side of the XML encoder: what a map or scene file holds, round trips through a
// save and a load, and saves that fail.
#include <Velmora/rapidxmlmapencoder.h>

#include "rapidxmlmapencoder_fixture.h"
#include "rapidxmlmapencoder_randommaps.h"

#include <gtest/gtest.h>

#include "rapidxmlheaders.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

const std::string Error = std::to_string(LogLevel::SeverityError) + " ";

// The value of the attribute on every element of that name, in document order ("-" where the
// element lacks the attribute).
Texts AttributeOfAll(const std::string& xml, const char* element, const char* attribute)
{
    std::vector<char> buffer(xml.begin(), xml.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    document.parse<0>(buffer.data());
    Texts values;
    std::vector<const rapidxml::xml_node<char>*> pending{&document};
    while (!pending.empty())
    {
        const rapidxml::xml_node<char>* node = pending.back();
        pending.pop_back();
        if (node->type() == rapidxml::node_element && std::string(node->name()) == element)
        {
            const rapidxml::xml_attribute<char>* found =
                node->first_attribute() != nullptr ? node->first_attribute(attribute) : nullptr;
            values.push_back(found != nullptr ? found->value() : "-");
        }
        std::vector<const rapidxml::xml_node<char>*> children;
        for (const rapidxml::xml_node<char>* child = node->first_node(); child != nullptr;
             child = child->next_sibling())
        {
            children.push_back(child);
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return values;
}

// The names of a scene file's libraries, in document order.
Texts LibrariesOf(const std::string& xml)
{
    const std::string open = "<library>";
    Texts names;
    for (std::size_t start = xml.find(open); start != std::string::npos; start = xml.find(open, start))
    {
        start += open.size();
        names.push_back(xml.substr(start, xml.find('<', start) - start));
    }
    return names;
}

// Every spawner of the map in `before` is in `after` under its name, with the same values along
// its chain as a component takes them (a file keeps the value, not the kind of a spawner's
// vector); map values aside, which a spawner never carries into a file.
void ExpectSameSpawners(EncoderWorld& before, const std::string& beforeMap, EncoderWorld& after)
{
    std::map<std::string, Spawner*> spawners;
    before.mapSystem->GetAllSpawners(spawners);
    for (const auto& [name, spawner] : spawners)
    {
        if (spawner->GetMapName() != beforeMap)
        {
            continue;
        }
        Spawner* copy = nullptr;
        ASSERT_TRUE(after.mapSystem->GetSpawner(name, copy)) << name;
        Spawner::ComponentValues expected;
        Spawner::ComponentValues actual;
        spawner->GetAllComponentPropertiesRecursive(expected);
        copy->GetAllComponentPropertiesRecursive(actual);
        expected.erase(MapComponent::TYPE);
        actual.erase(MapComponent::TYPE);
        ASSERT_EQ(expected.size(), actual.size()) << name;
        for (const auto& [type, values] : expected)
        {
            const std::string where = name + " " + GetStringFromSID(type);
            ASSERT_EQ(actual.count(type), 1u) << where;
            const GroupProperty& loaded = actual.at(type);
            ASSERT_EQ(values.GroupValue().size(), loaded.GroupValue().size()) << where;
            const EntitySystem* system = before.manager.GetEntitySystem(type);
            ASSERT_NE(system, nullptr) << where;
            const GroupProperty models = system->GetComponentProperties();
            for (const auto& [id, value] : values.GroupValue())
            {
                ASSERT_NE(models.Get(id), nullptr) << where << "." << GetStringFromSID(id);
                ASSERT_NE(loaded.Get(id), nullptr) << where << "." << GetStringFromSID(id);
                const std::unique_ptr<Property> left(models.Get(id)->Clone());
                const std::unique_ptr<Property> right(models.Get(id)->Clone());
                left->SetFrom(*value);
                right->SetFrom(*loaded.Get(id));
                ExpectSameValue(*left, *right, where + "." + GetStringFromSID(id));
            }
        }
    }
}

// Saves the map into the scratch folder, loads the file into `reloaded`, and expects there the
// same entities and spawners as in `world`.
void ExpectRoundTrip(EncoderWorld& world, const std::string& map, const fs::path& scratch, EncoderWorld& reloaded)
{
    const std::string file = "roundtrip.velmap";
    ASSERT_TRUE(world.encoder->SaveMapToFile(map, (scratch / file).string()));
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(file));
    ExpectSameEntities(world, map, reloaded, file);
    ExpectSameSpawners(world, map, reloaded);
}

class OddProperty : public IntProperty
{
public:
    DataType::e GetDataType() const override { return DataType::UNKNOWN; }
};

// Keeps the writes of this process below `bytes` while it lives; writes beyond fail.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        mPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &mPrevious);
        rlimit limited = mPrevious;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mPrevious);
        std::signal(SIGXFSZ, mPreviousHandler);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit mPrevious{};
    void (*mPreviousHandler)(int) = nullptr;
};

// A tmpfs of that many kilobytes and inodes (its root folder takes one) mounted on the folder
// while it lives. Mounting takes privileges; where it is refused, Refusal() says why.
class SmallDisk
{
public:
    SmallDisk(const fs::path& folder, int kilobytes, int inodes)
        : mFolder(folder)
    {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(kilobytes) + "k,nr_inodes=" + std::to_string(inodes);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        {
            mRefusal = std::strerror(errno);
        }
    }

    ~SmallDisk()
    {
        if (mRefusal.empty())
        {
            ::umount2(mFolder.c_str(), MNT_DETACH);
        }
    }

    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& Refusal() const { return mRefusal; }

private:
    fs::path mFolder;
    std::string mRefusal;
};

// Writes into a new file until the disk is full.
void FillDisk(const fs::path& path)
{
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    const std::string block(4096, 'x');
    while (::write(file, block.data(), block.size()) > 0)
    {
    }
    ::close(file);
}

const std::string RoundTripMap = "maps/roundtrip/all.velmap";

// The texts of every element of that name, in document order.
Texts TextOfAll(const std::string& xml, const char* element)
{
    std::vector<char> buffer(xml.begin(), xml.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    document.parse<0>(buffer.data());
    Texts texts;
    std::vector<const rapidxml::xml_node<char>*> pending{&document};
    while (!pending.empty())
    {
        const rapidxml::xml_node<char>* node = pending.back();
        pending.pop_back();
        if (node->type() == rapidxml::node_element && std::string(node->name()) == element)
        {
            texts.emplace_back(node->value(), node->value_size());
        }
        std::vector<const rapidxml::xml_node<char>*> children;
        for (const rapidxml::xml_node<char>* child = node->first_node(); child != nullptr;
             child = child->next_sibling())
        {
            children.push_back(child);
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return texts;
}

}  // namespace

TEST_F(EncoderTest, AFileInTheWritersFormatIsWrittenBackByteForByte)
{
    ASSERT_TRUE(mapSystem->LoadMap(RoundTripMap));
    const std::string saved = (scratch / "all.velmap").string();
    ASSERT_TRUE(mapSystem->SaveMapAs(RoundTripMap, saved));
    EXPECT_EQ(Read(saved), Read(DataFolder + "/" + RoundTripMap));
    EXPECT_TRUE(EncoderRecords().empty());
}

TEST_F(EncoderTest, EveryValueSurvivesASaveAndALoad)
{
    ASSERT_TRUE(mapSystem->LoadMap(RoundTripMap));
    ASSERT_TRUE(mapSystem->SaveMapAs(RoundTripMap, (scratch / "copy.velmap").string()));
    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap("copy.velmap"));
    ExpectSameEntities(world, RoundTripMap, reloaded, "copy.velmap");

    Spawner* spawner = nullptr;
    ASSERT_TRUE(reloaded.mapSystem->GetSpawner("CrateBig", spawner));
    EXPECT_EQ(spawner->GetParent()->GetName(), "Crate");
    EXPECT_EQ(spawner->GetParent()->GetIconPath(), "icons/crate.png");
    EXPECT_TRUE(spawner->GetParent()->GetAddToSpawnerStore());
    EXPECT_EQ(spawner->GetParent()->GetGUICategory(), "props");
}

TEST_F(EncoderTest, TextsAndNumbersKeepWhatTheFormatCanCarry)
{
    const std::string map = "maps/texts.velmap";
    KindsComponent* kinds = world.Add<KindsComponent>(*world.NewMapEntity(map, "texts"));
    kinds->label.SetString("  a <b> & \"c\" 'd'  ");
    kinds->offset.SetVec3(osg::Vec3f(0.1f, -2.0f, 1e-11f));
    kinds->precise.SetDouble(0.123456789166);
    kinds->tag.SetString("a-marker");
    KindsComponent* blank = world.Add<KindsComponent>(*world.NewMapEntity(map, "blank"));
    blank->label.SetString("   ");
    const std::string saved = (scratch / "texts.velmap").string();
    ASSERT_TRUE(encoder->SaveMapToFile(map, saved));

    const std::string xml = Read(saved);
    EXPECT_NE(xml.find("<stringproperty name=\"Label\">  a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;  "
                       "</stringproperty>"),
              std::string::npos);
    EXPECT_NE(xml.find("<vec3property name=\"Offset\" x=\"0.1000000015\" y=\"-2.0000000000\" z=\"0.0000000000\"/>"),
              std::string::npos);

    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap("texts.velmap"));
    const KindsComponent* text = reloaded.ComponentOf<KindsComponent>(reloaded.EntityByUniqueId("texts"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->label.StringValue(), "  a <b> & \"c\" 'd'  ");
    EXPECT_EQ(text->offset.Vec3Value(), osg::Vec3f(0.1f, -2.0f, 0.0f));
    EXPECT_EQ(text->precise.StringValue(), "0.1234567892");
    EXPECT_EQ(text->tag.StringIdValue(), SID("a-marker"));
    EXPECT_EQ(reloaded.ComponentOf<KindsComponent>(reloaded.EntityByUniqueId("blank"))->label.StringValue(), "");
}

TEST_F(EncoderTest, AChildOfADeletedSpawnerKeepsWhatItInherited)
{
    const std::string map = "maps/chain.velmap";
    auto store = [this, &map](const std::string& name, Spawner* parent, ComponentType type, GroupProperty values) {
        osg::ref_ptr<Spawner> spawner = new Spawner(name, map, parent);
        spawner->AddComponent(type, values);
        mapSystem->AddSpawner(*spawner);
        return spawner;
    };
    GroupProperty topValues;
    topValues.Add(AlphaComponent::ValueId, new IntProperty(1));
    topValues.Add(AlphaComponent::NameId, new StringProperty("top"));
    GroupProperty midValues;
    midValues.Add(BetaComponent::ValueId, new IntProperty(2));
    GroupProperty baseValues;
    baseValues.Add(AlphaComponent::ValueId, new IntProperty(3));
    const osg::ref_ptr<Spawner> top = store("Top", nullptr, AlphaComponent::TYPE, topValues);
    const osg::ref_ptr<Spawner> base =
        store("Base", store("Mid", top.get(), BetaComponent::TYPE, midValues).get(), AlphaComponent::TYPE, baseValues);
    ASSERT_TRUE(base->Spawn(*world.NewMapEntity(map, "e-1")));
    ASSERT_TRUE(mapSystem->DeleteSpawner("Mid"));

    EncoderWorld reloaded;
    ExpectRoundTrip(world, map, scratch, reloaded);
    Spawner* loaded = nullptr;
    ASSERT_TRUE(reloaded.mapSystem->GetSpawner("Base", loaded));
    EXPECT_EQ(loaded->GetParent(), nullptr);
    EXPECT_FALSE(reloaded.mapSystem->GetSpawner("Mid", loaded));
    EXPECT_EQ(AttributeOfAll(Read((scratch / "roundtrip.velmap").string()), "spawner", "parent"), (Texts{"-", "-"}));
    EXPECT_EQ(reloaded.ComponentOf<BetaComponent>(reloaded.EntityByUniqueId("e-1"))->Value(), 2);
}

// A spawner's own map values are written with the spawner, so that it spawns named and hidden
// after a reload too; its entity writes none of them, and the identity a load rebuilds from the
// element is left out.
TEST_F(EncoderTest, MapValuesOfASpawnerAreWrittenWithTheSpawner)
{
    const std::string map = "maps/lamps.velmap";
    osg::ref_ptr<Spawner> lamp = new Spawner("Lamp", map, nullptr);
    GroupProperty mapValues;
    mapValues.Add(MapComponent::EntityNameId, new StringProperty("lamp"));
    mapValues.Add(MapComponent::VisibleInEntityListId, new BoolProperty(false));
    mapValues.Add(MapComponent::SaveWithMapId, new BoolProperty(true));
    mapValues.Add(MapComponent::SpawnerNameId, new StringIdProperty(SID("Lamp")));
    mapValues.Add(MapComponent::MapNameId, new StringProperty(map));
    lamp->AddComponent(MapComponent::TYPE, mapValues);
    mapSystem->AddSpawner(*lamp);
    Entity* spawned = world.NewMapEntity(map, "lamp-1");
    ASSERT_TRUE(lamp->Spawn(*spawned));

    EncoderWorld reloaded;
    ExpectRoundTrip(world, map, scratch, reloaded);
    const MapComponent* loaded = reloaded.ComponentOf<MapComponent>(reloaded.EntityByUniqueId("lamp-1"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetEntityName(), "lamp");
    EXPECT_FALSE(loaded->GetBool(MapComponent::VisibleInEntityListId));
    const std::string xml = Read((scratch / "roundtrip.velmap").string());
    EXPECT_EQ(AttributeOfAll(xml, "component", "type"), (Texts{"Map", "Map"}));
    EXPECT_EQ(AttributeOfAll(xml, "stringproperty", "name"), (Texts{"EntityName", "MapName", "SpawnerName", "UniqueId"}));
    EXPECT_EQ(AttributeOfAll(xml, "boolproperty", "name"), (Texts{"SaveWithMap", "VisibleInEntityList"}));

    Entity* fresh = reloaded.NewEntity();
    ASSERT_TRUE(reloaded.mapSystem->Spawn("Lamp", *fresh));
    const MapComponent* freshMap = reloaded.ComponentOf<MapComponent>(fresh);
    ASSERT_NE(freshMap, nullptr);
    EXPECT_EQ(freshMap->GetEntityName(), "lamp");
    EXPECT_FALSE(freshMap->GetBool(MapComponent::VisibleInEntityListId));
}

// Random maps of one level of members of the kinds a file carries as they are, whose spawner
// chains have links deleted or refused by the store for a blank name.
TEST_F(EncoderTest, RandomMapsLoadBackAsTheyWereSaved)
{
    const RandomMapsMode mode{"flat members, mishaps in the store", 1, 60, 1, 1, true, true, false, false};
    for (unsigned seed = mode.firstSeed; seed < mode.firstSeed + mode.seeds; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EncoderWorld built;
        const std::string map = RandomMaps::MapPath(0);
        RandomMaps(built, mode, seed).Build();
        EncoderWorld reloaded;
        ExpectRoundTrip(built, map, scratch, reloaded);
        if (HasFatalFailure())
        {
            return;
        }
    }
}

TEST_F(EncoderTest, SpawnersAreWrittenAfterTheirAncestorsAndOtherwiseByName)
{
    const std::string map = "maps/spawners.velmap";
    auto store = [this](const std::string& name, Spawner* parent, const std::string& mapPath) {
        osg::ref_ptr<Spawner> spawner = new Spawner(name, mapPath, parent);
        mapSystem->AddSpawner(*spawner);
        return spawner;
    };
    const osg::ref_ptr<Spawner> foreign = store("Foreign", nullptr, "maps/other.velmap");
    const osg::ref_ptr<Spawner> top = store("Top", nullptr, map);
    const osg::ref_ptr<Spawner> mid = store("Mid", top.get(), map);
    store("Base", mid.get(), map);
    store("Alone", foreign.get(), map);
    // A spawner replaced by one of the same name that inherits from it: both are written, the
    // replaced one first, which the other's parent then names.
    const osg::ref_ptr<Spawner> knot = store("Knot", nullptr, map);
    store("Knot", knot.get(), map);

    const std::string saved = (scratch / "spawners.velmap").string();
    ASSERT_TRUE(encoder->SaveMapToFile(map, saved));
    const std::string xml = Read(saved);
    EXPECT_EQ(AttributeOfAll(xml, "spawner", "name"), (Texts{"Alone", "Top", "Mid", "Base", "Knot", "Knot"}));
    EXPECT_EQ(AttributeOfAll(xml, "spawner", "parent"), (Texts{"Foreign", "-", "Top", "Mid", "-", "Knot"}));
    EXPECT_EQ(AttributeOfAll(xml, "spawner", "iconpath"), (Texts{"", "", "", "", "", ""}));
}

TEST_F(EncoderTest, EverySpawnerValueIsWrittenAlsoWhenTwoShareAName)
{
    const std::string map = "maps/unnamed.velmap";
    osg::ref_ptr<Spawner> spawner = new Spawner("Unnamed", map, nullptr);
    GroupProperty values;
    values.Add(SIDHash("never recorded one"), new IntProperty(1));
    values.Add(SIDHash("never recorded two"), new IntProperty(2));
    spawner->AddComponent(SID("Crate"), values);
    mapSystem->AddSpawner(*spawner);

    const std::string saved = (scratch / "unnamed.velmap").string();
    ASSERT_TRUE(encoder->SaveMapToFile(map, saved));
    EXPECT_EQ(AttributeOfAll(Read(saved), "intproperty", "name"),
              (Texts{"<String not found>", "<String not found>"}));
}

TEST_F(EncoderTest, WhatAMapFileLeavesOut)
{
    const std::string map = "maps/leaves.velmap";
    GroupProperty values;
    values.Add(AlphaComponent::ValueId, new IntProperty(4));
    // The lamp carries the identity values a spawner read from a file has.
    osg::ref_ptr<Spawner> lamp = new Spawner("Lamp", map, nullptr);
    lamp->AddComponent(AlphaComponent::TYPE, values);
    GroupProperty identity;
    identity.Add(MapComponent::SpawnerNameId, new StringIdProperty(SID("Lamp")));
    identity.Add(MapComponent::MapNameId, new StringProperty(map));
    lamp->AddComponent(MapComponent::TYPE, identity);
    mapSystem->AddSpawner(*lamp);
    osg::ref_ptr<Spawner> gone = new Spawner("Gone", "gone.velmap", nullptr);
    gone->AddComponent(AlphaComponent::TYPE, values);
    mapSystem->AddSpawner(*gone);
    ASSERT_TRUE(mapSystem->AddEmptyMap(scratch.string(), "gone.velmap"));

    Entity* unsaved = world.NewMapEntity(map, "a-unsaved");
    world.ComponentOf<MapComponent>(unsaved)->SetBool(MapComponent::SaveWithMapId, false);
    Entity* spawned = world.NewMapEntity(map, "b-spawned");
    ASSERT_TRUE(lamp->Spawn(*spawned));
    world.Add<BetaComponent>(*spawned);
    world.Add<TaggedComponent<HiddenTag>>(*spawned)->SetValue(3);
    // Made from a spawner of a map that is unloaded afterwards, which takes the spawner along.
    Entity* orphaned = world.NewMapEntity(map, "c-orphaned");
    ASSERT_TRUE(gone->Spawn(*orphaned));
    world.ComponentOf<MapComponent>(orphaned)->Get(MapComponent::MapNameId)->SetString(map);
    ASSERT_TRUE(mapSystem->UnloadMap("gone.velmap"));
    Spawner* unknown = nullptr;
    ASSERT_FALSE(mapSystem->GetSpawner("Gone", unknown));
    world.NewMapEntity("maps/elsewhere.velmap", "d-elsewhere");

    const std::string saved = (scratch / "leaves.velmap").string();
    ASSERT_TRUE(encoder->SaveMapToFile(map, saved));
    const std::string xml = Read(saved);
    EXPECT_EQ(AttributeOfAll(xml, "spawner", "name"), Texts{"Lamp"});
    EXPECT_EQ(AttributeOfAll(xml, "entity", "spawner"), (Texts{"Lamp", "Gone"}));
    // Spawned and unchanged (after the spawner's own element): an element per stored component
    // type, and of the map component what differs from a fresh component's values, as spawners
    // carry no map values into the file. Without its spawner an entity is compared with the
    // defaults alone.
    EXPECT_EQ(AttributeOfAll(xml, "component", "type"), (Texts{"Alpha", "Alpha", "Beta", "Map", "Alpha", "Map"}));
    EXPECT_EQ(AttributeOfAll(xml, "stringproperty", "name"),
              (Texts{"MapName", "SpawnerName", "UniqueId", "MapName", "SpawnerName", "UniqueId"}));
    EXPECT_EQ(AttributeOfAll(xml, "intproperty", "value"), (Texts{"4", "4"}));
}

TEST_F(EncoderTest, SceneListsTheMapsBySaveOrderReadAsUnsigned)
{
    const std::string folder = scratch.string();
    for (const char* map : {"a.velmap", "b.velmap"})
    {
        ASSERT_TRUE(mapSystem->AddEmptyMap(folder, map));
    }
    ASSERT_TRUE(mapSystem->UnloadMap("a.velmap"));
    ASSERT_TRUE(mapSystem->AddEmptyMap(folder, "z.velmap"));
    const std::string scene = (scratch / "world.velscene").string();
    ASSERT_TRUE(encoder->SaveSceneToFile(scene));
    EXPECT_EQ(AttributeOfAll(Read(scene), "map", "path"), (Texts{"b.velmap", "z.velmap"}));

    ASSERT_TRUE(mapSystem->AddEmptyMap(folder, "c.velmap"));
    mapSystem->SetMapSaveOrder("c.velmap", -1);
    mapSystem->SetMapSaveOrder("b.velmap", 5);
    ASSERT_TRUE(encoder->SaveSceneToFile(scene));
    EXPECT_EQ(AttributeOfAll(Read(scene), "map", "path"), (Texts{"z.velmap", "b.velmap", "c.velmap"}));

    for (const char* map : {"b.velmap", "z.velmap", "c.velmap"})
    {
        ASSERT_TRUE(mapSystem->UnloadMap(map));
    }
    ASSERT_TRUE(encoder->SaveSceneToFile(scene));
    EXPECT_EQ(Read(scene).find("<maps"), std::string::npos);
    EXPECT_NE(Read(scene).find("<libraries"), std::string::npos);
}

TEST_F(EncoderTest, SerializePropertiesWritesEveryKnownKindInTheMapsOrder)
{
    IntProperty count(3);
    OddProperty odd;
    ArrayProperty items;
    items.Add(new BoolProperty(true));
    items.Add(new StringProperty("x"));
    GroupProperty group;
    group.Add(SID("known"), new FloatProperty(0.5f));
    group.Add(0x5eed1234u, new StringIdProperty(SID("tagged")));
    const std::map<std::string, const Property*> properties{
        {"b", &count}, {"a", &items}, {"c", &odd}, {"d", &group}, {"e", nullptr}};

    rapidxml::xml_document<char> document;
    rapidxml::xml_node<char>* parent = document.allocate_node(rapidxml::node_element, "component");
    document.append_node(parent);
    RapidXMLMapEncoder::SerializeProperties(document, *parent, properties);
    std::string printed;
    rapidxml::print(std::back_inserter(printed), *parent, 0);

    EXPECT_EQ(printed, "<component>\n"
                       "\t<arrayproperty name=\"a\">\n"
                       "\t\t<boolproperty name=\"0\" value=\"true\"/>\n"
                       "\t\t<stringproperty name=\"1\">x</stringproperty>\n"
                       "\t</arrayproperty>\n"
                       "\t<intproperty name=\"b\" value=\"3\"/>\n"
                       "\t<groupproperty name=\"d\">\n"
                       "\t\t<stringproperty name=\"&lt;String not found&gt;\">tagged</stringproperty>\n"
                       "\t\t<floatproperty name=\"known\" value=\"0.5000000000\"/>\n"
                       "\t</groupproperty>\n"
                       "</component>\n");
    EXPECT_EQ(EncoderRecords(), Texts{Error + "SerializeProperty: Unknown property type, cannot serialize"});
}

TEST_F(EncoderTest, ASaveThatCannotOpenItsFileChangesNothing)
{
    const std::string missing = (scratch / "no" / "such" / "folder" / "x.velmap").string();
    EXPECT_FALSE(encoder->SaveMapToFile("maps/x.velmap", missing));
    EXPECT_FALSE(encoder->SaveSceneToFile(missing));
    EXPECT_FALSE(fs::exists(scratch / "no"));
    EXPECT_EQ(EncoderRecords(), (Texts{Error + "SaveMapToFile: Cannot open file for writing: " + missing,
                                       Error + "SaveSceneToFile: Cannot open file for writing: " + missing}));
}

TEST_F(EncoderTest, AFullDeviceIsReportedAndStaysADevice)
{
    ASSERT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_FALSE(encoder->SaveMapToFile("maps/x.velmap", "/dev/full"));
    EXPECT_FALSE(encoder->SaveSceneToFile("/dev/full"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_EQ(EncoderRecords(), (Texts{Error + "SaveMapToFile: Could not write file: /dev/full",
                                       Error + "SaveSceneToFile: Could not write file: /dev/full"}));
}

TEST_F(EncoderTest, AFailedWriteLeavesThePreviousFile)
{
    const std::string target = Write("kept.velmap", "previous");
    world.Add<KindsComponent>(*world.NewMapEntity("maps/kept.velmap", "kept"));
    bool saved = true;
    {
        const FileSizeLimit limit(64);
        saved = encoder->SaveMapToFile("maps/kept.velmap", target);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(Read(target), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
    EXPECT_EQ(EncoderRecords(), Texts{Error + "SaveMapToFile: Could not write file: " + target});
}

TEST_F(EncoderTest, AReplacedFileKeepsItsPermissionsAndItsLinks)
{
    const std::string target = Write("target.velmap", "previous");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path link = scratch / "link.velmap";
    fs::create_symlink("target.velmap", link);
    world.NewMapEntity("maps/linked.velmap", "linked");

    ASSERT_TRUE(encoder->SaveMapToFile("maps/linked.velmap", link.string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(Read(target).find("linked"), std::string::npos);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 2);
}

TEST_F(EncoderTest, ASaveInPlaceOnAFullDiskLeavesTheOldFile)
{
    // Three inodes: the root folder, the map file and a filler, so that no temporary file can be
    // made beside the map file and the save writes in place.
    const fs::path folder = scratch / "disk";
    const SmallDisk disk(folder, 64, 3);
    if (!disk.Refusal().empty())
    {
        GTEST_SKIP() << "Mounting a small tmpfs was refused (" << disk.Refusal()
                     << "), so the save on a full disk is not tried";
    }
    const std::string target = (folder / "full.velmap").string();
    std::ofstream(target) << "previous";
    FillDisk(folder / "filler");
    KindsComponent* kinds = world.Add<KindsComponent>(*world.NewMapEntity("maps/full.velmap", "full"));
    kinds->label.SetString(std::string(6000, 'l'));

    EXPECT_FALSE(encoder->SaveMapToFile("maps/full.velmap", target));
    EXPECT_EQ(Read(target), "previous");
    EXPECT_EQ(EncoderRecords(), Texts{Error + "SaveMapToFile: Could not write file: " + target});

    // With room again, though still no inode for a temporary file, the file gets the whole new
    // text, and a shorter text later cuts it to its length.
    ASSERT_EQ(::truncate((folder / "filler").c_str(), 0), 0);
    const std::string reference = (scratch / "reference.velmap").string();
    for (const std::string& label : {std::string(6000, 'l'), std::string("short")})
    {
        kinds->label.SetString(label);
        ASSERT_TRUE(encoder->SaveMapToFile("maps/full.velmap", reference));
        ASSERT_TRUE(encoder->SaveMapToFile("maps/full.velmap", target));
        EXPECT_EQ(Read(target), Read(reference)) << label.size();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// A spawner's values read from a file (vectors in double precision, a string for a string id) are
// compared in the component's own kinds: an entity left as its spawner made it writes none of
// them, so that a later change of the spawner reaches it.
TEST_F(EncoderTest, AnEntityLeftAsItsSpawnerMadeItWritesNoneOfItsValues)
{
    const std::string map = "maps/lamps.velmap";
    Write(map, "<map><spawner name=\"Lamp\"><component type=\"Kinds\">"
               "<vec2property name=\"Size\" x=\"0.5\" y=\"0.1\"/>"
               "<vec3property name=\"Offset\" x=\"0.1\" y=\"0.2\" z=\"0.3\"/>"
               "<vec4property name=\"Color\" x=\"1\" y=\"0\" z=\"0\" w=\"1\"/>"
               "<stringproperty name=\"Tag\">lamp</stringproperty>"
               "<doubleproperty name=\"Ratio\" value=\"0.1\"/>"
               "</component></spawner>"
               "<entity spawner=\"Lamp\"><component type=\"Map\"><stringproperty name=\"UniqueId\">lamp-1"
               "</stringproperty></component></entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));
    ASSERT_TRUE(mapSystem->SaveMap(map));
    std::string xml = Read((scratch / map).string());
    EXPECT_EQ(AttributeOfAll(xml, "component", "type"), (Texts{"Kinds", "Kinds", "Map"}));
    for (const char* element : {"vec2property", "vec3property", "vec4property", "doubleproperty"})
    {
        EXPECT_EQ(AttributeOfAll(xml, element, "name").size(), 1u) << element;
    }
    EXPECT_EQ(AttributeOfAll(xml, "stringproperty", "name"), (Texts{"Tag", "MapName", "SpawnerName", "UniqueId"}));

    const std::string red = "name=\"Color\" x=\"1.0000000000\" y=\"0.0000000000\"";
    ASSERT_NE(xml.find(red), std::string::npos);
    xml.replace(xml.find(red), red.size(), "name=\"Color\" x=\"0.0000000000\" y=\"1.0000000000\"");
    Write(map, xml);
    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(map));
    const KindsComponent* lamp = reloaded.ComponentOf<KindsComponent>(reloaded.EntityByUniqueId("lamp-1"));
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->color.Vec4Value(), osg::Vec4f(0, 1, 0, 1));
}

// A component whose type no system takes, an entity whose spawner is missing and a spawner whose
// parent is missing are kept as the file wrote them and written back in their places; the saved
// file loads and saves to the same text again.
TEST_F(EncoderTest, WhatALoadCouldNotApplyIsWrittenBackInItsPlace)
{
    const std::string map = "maps/kept.velmap";
    Write(map, "<map>"
               "<spawner name=\"Orphan\" parent=\"Misspelt\"><component type=\"Alpha\">"
               "<intproperty name=\"Value\" value=\"7\"/></component></spawner>"
               "<spawner name=\"Base\"/>"
               "<entity spawner=\"Nope\"><component type=\"Map\"><stringproperty name=\"UniqueId\">lost-1"
               "</stringproperty></component><component type=\"Alpha\"><intproperty name=\"Value\" value=\"9\"/>"
               "</component></entity>"
               "<entity><component type=\"Alpha\"/><component type=\"Ghost\"><intproperty name=\"Haunts\" value=\"3\"/>"
               "<stringproperty name=\"Moan\">boo &amp; more</stringproperty></component>"
               "<component type=\"Map\"><stringproperty name=\"UniqueId\">haunted</stringproperty></component>"
               "</entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));
    const std::string kept = std::to_string(LogLevel::SeverityWarning) + " LoadMapFromFile: In " + map + ": ";
    EXPECT_EQ(RecordsOf("mapfilereport"),
              (Texts{kept + "Spawner Orphan is kept as the file wrote it (parent spawner Misspelt not found) and "
                            "written back by the next save",
                     kept + "Entity lost-1 is kept as the file wrote it (spawner Nope not found) and written back "
                            "by the next save",
                     kept + "Component Ghost of entity haunted is kept as the file wrote it (no entity system for "
                            "its type) and written back by the next save"}));

    ASSERT_TRUE(mapSystem->SaveMap(map));
    const std::string first = Read((scratch / map).string());
    EXPECT_EQ(AttributeOfAll(first, "spawner", "name"), (Texts{"Base", "Orphan"}));
    EXPECT_EQ(AttributeOfAll(first, "spawner", "parent"), (Texts{"-", "Misspelt"}));
    EXPECT_EQ(AttributeOfAll(first, "entity", "spawner"), (Texts{"-", "Nope"}));
    EXPECT_EQ(AttributeOfAll(first, "component", "type"), (Texts{"Alpha", "Alpha", "Ghost", "Map", "Map", "Alpha"}));
    EXPECT_EQ(AttributeOfAll(first, "intproperty", "value"), (Texts{"7", "3", "9"}));
    EXPECT_NE(first.find(">boo &amp; more</stringproperty>"), std::string::npos);

    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(map));
    ASSERT_TRUE(reloaded.mapSystem->SaveMap(map));
    EXPECT_EQ(Read((scratch / map).string()), first);

    // An unload drops what was kept, and a load keeps it once.
    ASSERT_TRUE(mapSystem->UnloadMap(map));
    EXPECT_TRUE(mapSystem->GetUnloadedElements(map).empty());
    ASSERT_TRUE(mapSystem->LoadMap(map));
    EXPECT_EQ(mapSystem->GetUnloadedElements(map).size(), 2u);
}

// Library names that did not load and settings of systems that could not be started go back into
// the scene; settings of a running system that does not write them are left out with a warning.
TEST_F(EncoderTest, ASceneSaveWritesBackWhatTheSceneLoadCouldNotApply)
{
    Write("kept.velscene", "<scene><libraries><library>nosuchplugin</library></libraries>"
                           "<entitysystem type=\"Phantom\"><floatproperty name=\"Range\" value=\"50\"/></entitysystem>"
                           "<entitysystem type=\"Alpha\"><intproperty name=\"Speed\" value=\"2\"/></entitysystem>"
                           "</scene>");
    ASSERT_TRUE(mapSystem->LoadScene("kept.velscene"));
    const std::string saved = (scratch / "saved.velscene").string();
    ASSERT_TRUE(mapSystem->SaveScene(saved, false));
    const std::string xml = Read(saved);
    EXPECT_NE(xml.find("<library>nosuchplugin</library>"), std::string::npos);
    EXPECT_EQ(AttributeOfAll(xml, "entitysystem", "type"), Texts{"Phantom"});
    EXPECT_EQ(AttributeOfAll(xml, "floatproperty", "value"), Texts{"50"});
    const std::string warning = std::to_string(LogLevel::SeverityWarning) + " SaveSceneToFile: Scene " + saved +
                                " leaves out the settings that scene kept.velscene gave entity system Alpha: that "
                                "system does not write its settings to scenes";
    const Texts records = EncoderRecords();
    EXPECT_NE(std::find(records.begin(), records.end(), warning), records.end());
}

// A setting that names no property of its running system is kept as written and saved back among
// the system's own settings, by name; a value of a kind the system refused is not, as the system's
// own value of that property stands in its place.
TEST_F(EncoderTest, ASettingThatNamesNoPropertyOfItsSystemIsWrittenBack)
{
    Write("settings.velscene", "<scene><entitysystem type=\"Settings\"><floatproperty name=\"Sclae\" value=\"2\"/>"
                               "<vec2property name=\"Layer\" x=\"1\" y=\"2\"/>"
                               "<boolproperty name=\"Enabled\" value=\"true\"/></entitysystem></scene>");
    ASSERT_TRUE(mapSystem->LoadScene("settings.velscene"));
    EXPECT_EQ(RecordsOf("mapfilereport"),
              Texts{std::to_string(LogLevel::SeverityWarning) +
                    " LoadSceneFromFile: In settings.velscene: Property Sclae of entity system Settings is kept as "
                    "the file wrote it (no such property) and written back by the next save"});

    const std::string first = (scratch / "first.velscene").string();
    ASSERT_TRUE(mapSystem->SaveScene(first, false));
    const std::string xml = Read(first);
    EXPECT_EQ(AttributeOfAll(xml, "floatproperty", "name"), (Texts{"Scale", "Sclae"}));
    EXPECT_EQ(AttributeOfAll(xml, "floatproperty", "value"), (Texts{"1.0000000000", "2"}));
    EXPECT_TRUE(AttributeOfAll(xml, "vec2property", "name").empty());
    EXPECT_EQ(TextOfAll(xml, "stringproperty"), Texts{""});

    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadScene("first.velscene"));
    const std::string second = (scratch / "second.velscene").string();
    ASSERT_TRUE(reloaded.mapSystem->SaveScene(second, false));
    EXPECT_EQ(Read(second), xml);
}

// Libraries whose entry points throw or are missing, and maps that are missing or malformed, stay
// with the scene in the places it gave them; the rest of the scene loads, and a plug-in loaded
// later follows in the order of loading.
TEST_F(EncoderTest, ASceneKeepsTheLibrariesAndMapsItCouldNotLoadInItsOrder)
{
    const Texts libraries = {"throwingvalue", "terrain", "throwing", "noentry", "nosuchplugin"};
    std::string scene = "<scene><libraries>";
    for (const std::string& name : libraries)
    {
        scene += "<library>" + name + "</library>";
    }
    scene += "</libraries><maps><map path=\"missing.velmap\"/><map path=\"one.velmap\"/>"
             "<map path=\"broken.velmap\"/><map path=\"two.velmap\"/></maps></scene>";
    Write("kept.velscene", scene);
    for (const std::string map : {"one", "two"})
    {
        Write(map + ".velmap", "<map><entity><component type=\"Map\"><stringproperty name=\"UniqueId\">" + map +
                                   "</stringproperty></component></entity></map>");
    }
    Write("broken.velmap", "<map><entity>");
    osgDB::FilePathList& libraryPaths = osgDB::Registry::instance()->getLibraryFilePathList();
    const osgDB::FilePathList savedLibraryPaths = libraryPaths;
    libraryPaths = osgDB::FilePathList{VELMORA_TEST_PLUGIN_DIR};

    const bool loaded = mapSystem->LoadScene("kept.velscene");
    ASSERT_FALSE(ComponentPluginManager::GetInstance()
                     ->AddPlugin(std::string(VELMORA_TEST_PLUGIN_DIR) + "/libdependent.so", true)
                     .empty());
    const std::string first = (scratch / "first.velscene").string();
    const bool saved = mapSystem->SaveScene(first, false);
    mapSystem->UnloadScene();
    const bool reloaded = mapSystem->LoadScene("first.velscene");
    libraryPaths = savedLibraryPaths;

    ASSERT_TRUE(loaded);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "componentpluginmanager", "LoadPluginFactories",
                        "Library libthrowing.so is skipped: its entry point Velmora_throwing threw an exception: no "
                        "licence for Thrown"));
    EXPECT_EQ(mapSystem->GetLoadedMaps(), (Texts{"one.velmap", "two.velmap"}));
    EXPECT_NE(world.EntityByUniqueId("two"), nullptr);
    Texts expected = libraries;
    expected.push_back("dependent");
    EXPECT_EQ(LibrariesOf(Read(first)), expected);
    EXPECT_EQ(AttributeOfAll(Read(first), "map", "path"),
              (Texts{"missing.velmap", "one.velmap", "broken.velmap", "two.velmap"}));
    const std::string second = (scratch / "second.velscene").string();
    ASSERT_TRUE(mapSystem->SaveScene(second, false));
    EXPECT_EQ(Read(second), Read(first));

    // An unloaded scene keeps no maps, not even those that did not load.
    mapSystem->UnloadScene();
    ASSERT_TRUE(mapSystem->SaveScene(second, false));
    EXPECT_TRUE(AttributeOfAll(Read(second), "map", "path").empty());
}

// A live spawner, entity or component that takes the place of one the load kept (same name in the
// map, same unique id in the map, same type on the entity) is written instead of it, not beside it.
TEST_F(EncoderTest, ALiveElementTakesThePlaceOfTheOneTheLoadKept)
{
    const std::string map = "maps/twins.velmap";
    const std::string file = Write(map, "<map>"
               "<spawner name=\"Stray\" parent=\"Missing\"><component type=\"Alpha\">"
               "<intproperty name=\"Value\" value=\"1\"/></component></spawner>"
               "<spawner name=\"Alone\" parent=\"Missing\"/>"
               "<entity spawner=\"Missing\"><component type=\"Map\"><stringproperty name=\"UniqueId\">lost"
               "</stringproperty></component></entity>"
               "<entity><component type=\"Map\"><stringproperty name=\"UniqueId\">haunted</stringproperty>"
               "</component><component type=\"Late\"><intproperty name=\"Value\" value=\"1\"/></component></entity>"
               "</map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));
    manager.AddEntitySystem(*new LateSystem(manager));
    world.Add<LateComponent>(*world.EntityByUniqueId("haunted"))->SetValue(50);
    osg::ref_ptr<Spawner> stray = new Spawner("Stray", map, nullptr);
    GroupProperty values;
    values.Add(AlphaComponent::ValueId, new IntProperty(2));
    stray->AddComponent(AlphaComponent::TYPE, values);
    mapSystem->AddSpawner(*stray);
    world.NewMapEntity(map, "lost");

    ASSERT_TRUE(mapSystem->SaveMap(map));
    const std::string xml = Read(file);
    EXPECT_EQ(AttributeOfAll(xml, "spawner", "name"), (Texts{"Stray", "Alone"}));
    EXPECT_EQ(AttributeOfAll(xml, "spawner", "parent"), (Texts{"-", "Missing"}));
    EXPECT_EQ(TextOfAll(xml, "stringproperty"), (Texts{map, "haunted", map, "lost"}));
    EXPECT_EQ(AttributeOfAll(xml, "component", "type"), (Texts{"Alpha", "Late", "Map", "Map"}));

    EncoderWorld reloaded;
    reloaded.manager.AddEntitySystem(*new LateSystem(reloaded.manager));
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(map));
    EXPECT_EQ(reloaded.ComponentOf<LateComponent>(reloaded.EntityByUniqueId("haunted"))->Value(), 50);
    Spawner* loaded = nullptr;
    ASSERT_TRUE(reloaded.mapSystem->GetSpawner("Stray", loaded));
    EXPECT_EQ(loaded->GetComponentValues(AlphaComponent::TYPE).Get(AlphaComponent::ValueId)->IntValue(), 2);
}

// Property elements an entity's component could not take (a name it lacks, a value of a kind its
// property does not take) stay with the component and are written back by name among its values,
// each until the component writes a value of its own for that property.
TEST_F(EncoderTest, PropertiesAComponentCouldNotTakeAreWrittenBackWithIt)
{
    const std::string map = "maps/props.velmap";
    const std::string file = Write(map, "<map><spawner name=\"Base\"><component type=\"Kinds\">"
               "<floatproperty name=\"Ratio\" value=\"0.5\"/></component></spawner>"
               "<entity spawner=\"Base\"><component type=\"Map\"><stringproperty name=\"UniqueId\">k</stringproperty>"
               "</component><component type=\"Kinds\"><vec3property name=\"Postion\" x=\"1\" y=\"2\" z=\"3\"/>"
               "<stringproperty name=\"Ratio\">tall</stringproperty><floatproperty name=\"Count\" value=\"1.5\"/>"
               "<intproperty name=\"Label\" value=\"5\"/><intproperty name=\"Mask\" value=\"3\"/></component>"
               "<component type=\"Alpha\"><intproperty name=\"Speed\" value=\"2\"/></component></entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));
    const std::string kept = std::to_string(LogLevel::SeverityWarning) + " LoadMapFromFile: In " + map + ": ";
    const std::string later = " is kept as the file wrote it (";
    const std::string saved = ") and written back by the next save";
    EXPECT_EQ(RecordsOf("mapfilereport"),
              (Texts{kept + "Property Postion of component Kinds of entity k" + later + "no such property" + saved,
                     kept + "Property Ratio of component Kinds of entity k" + later +
                         "a value of a kind the property does not take" + saved,
                     kept + "Property Count of component Kinds of entity k" + later +
                         "a value of a kind the property does not take" + saved,
                     kept + "Property Label of component Kinds of entity k" + later +
                         "a value of a kind the property does not take" + saved,
                     kept + "Property Speed of component Alpha of entity k" + later + "no such property" + saved}));

    ASSERT_TRUE(mapSystem->SaveMap(map));
    const std::string first = Read(file);
    EXPECT_EQ(AttributeOfAll(first, "component", "type"), (Texts{"Kinds", "Alpha", "Kinds", "Map"}));
    EXPECT_EQ(AttributeOfAll(first, "floatproperty", "name"), (Texts{"Ratio", "Count"}));
    EXPECT_EQ(AttributeOfAll(first, "intproperty", "name"), (Texts{"Speed", "Label"}));
    EXPECT_EQ(AttributeOfAll(first, "uintproperty", "name"), Texts{"Mask"});
    EXPECT_EQ(AttributeOfAll(first, "vec3property", "name"), Texts{"Postion"});
    EXPECT_EQ(TextOfAll(first, "stringproperty"), (Texts{"tall", map, "Base", "k"}));
    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(map));
    ASSERT_TRUE(reloaded.mapSystem->SaveMap(map));
    EXPECT_EQ(Read(file), first);

    // A value of its own retires the kept element of the property; the others stay.
    world.ComponentOf<KindsComponent>(world.EntityByUniqueId("k"))->ratio.SetFloat(2.0f);
    ASSERT_TRUE(mapSystem->SaveMap(map));
    const std::string second = Read(file);
    EXPECT_EQ(AttributeOfAll(second, "floatproperty", "name"), (Texts{"Ratio", "Count", "Ratio"}));
    EXPECT_EQ(TextOfAll(second, "stringproperty"), (Texts{map, "Base", "k"}));
}

// A spawner whose name is blank cannot join the store, but its element is kept as written with
// what depends on it; a kept element holding a zero byte is written cut there, as a live string is,
// and the map saves again and again.
TEST_F(EncoderTest, ABlankSpawnerAndAZeroByteAreKeptAsALiveStringWouldBe)
{
    const std::string map = "maps/blank.velmap";
    const std::string file = Write(map, "<map><spawner name=\"  \"><component type=\"Alpha\">"
               "<intproperty name=\"Value\" value=\"1\"/></component></spawner>"
               "<spawner name=\"Kid\" parent=\"  \"/>"
               "<entity spawner=\"Kid\"><component type=\"Map\"><stringproperty name=\"UniqueId\">kid-1"
               "</stringproperty></component></entity>"
               "<entity spawner=\"Nope\"><component type=\"Map\"><stringproperty name=\"UniqueId\">z</stringproperty>"
               "</component><component type=\"Alpha\"><stringproperty name=\"Name\">a&#0;b</stringproperty>"
               "</component></entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));
    const std::string kept = std::to_string(LogLevel::SeverityWarning) + " LoadMapFromFile: In " + map + ": ";
    EXPECT_EQ(RecordsOf("mapfilereport").front(), kept + "Spawner \"  \" is kept as the file wrote it (its name is "
                                                         "empty or blank) and written back by the next save");
    ASSERT_EQ(mapSystem->GetUnloadedElements(map).size(), 4u);

    ASSERT_TRUE(mapSystem->SaveMap(map));
    const std::string first = Read(file);
    EXPECT_EQ(AttributeOfAll(first, "spawner", "name"), (Texts{"  ", "Kid"}));
    EXPECT_EQ(AttributeOfAll(first, "entity", "spawner"), (Texts{"Kid", "Nope"}));
    EXPECT_EQ(TextOfAll(first, "stringproperty"), (Texts{"kid-1", "z", "a"}));
    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(map));
    ASSERT_TRUE(reloaded.mapSystem->SaveMap(map));
    EXPECT_EQ(Read(file), first);
}

// Two maps that define one spawner name each keep their own definition: the base map still loads
// alone, and the level's refining spawner names the base's as its parent. Within one file, a child
// read before its parent's name was defined again is written before that later definition.
// Loaded again in the same order, every spawner and entity gets the values of the first load.
TEST_F(EncoderTest, SpawnersOfOneNameInSeveralMapsKeepTheirOwnDefinitions)
{
    const std::string base = "maps/base.velmap";
    const std::string level = "maps/level.velmap";
    Write(base, "<map><spawner name=\"Bot\"><component type=\"Alpha\"><intproperty name=\"Value\" value=\"1\"/>"
                "</component></spawner>"
                "<entity spawner=\"Bot\"><component type=\"Map\"><stringproperty name=\"UniqueId\">base-bot"
                "</stringproperty></component></entity></map>");
    Write(level, "<map><spawner name=\"Bot\" parent=\"Bot\"><component type=\"Beta\">"
                 "<intproperty name=\"Value\" value=\"2\"/></component></spawner>"
                 "<spawner name=\"Base\"><component type=\"Alpha\"><intproperty name=\"Value\" value=\"3\"/>"
                 "</component></spawner>"
                 "<spawner name=\"Kid\" parent=\"Base\"><component type=\"Beta\">"
                 "<intproperty name=\"Value\" value=\"4\"/></component></spawner>"
                 "<spawner name=\"Base\"><component type=\"Alpha\"><intproperty name=\"Value\" value=\"5\"/>"
                 "</component></spawner>"
                 "<entity spawner=\"Bot\"><component type=\"Map\"><stringproperty name=\"UniqueId\">level-bot"
                 "</stringproperty></component></entity>"
                 "<entity spawner=\"Kid\"><component type=\"Map\"><stringproperty name=\"UniqueId\">kid"
                 "</stringproperty></component></entity></map>");
    struct Expected
    {
        const char* uniqueId;
        int alpha;
        int beta;
    };
    const Expected expected[] = {{"base-bot", 1, -1}, {"level-bot", 1, 2}, {"kid", 3, 4}};
    const auto expectValues = [&expected](EncoderWorld& loaded) {
        for (const Expected& entity : expected)
        {
            Entity* found = loaded.EntityByUniqueId(entity.uniqueId);
            ASSERT_NE(found, nullptr) << entity.uniqueId;
            EXPECT_EQ(loaded.ComponentOf<AlphaComponent>(found)->Value(), entity.alpha) << entity.uniqueId;
            const BetaComponent* beta = loaded.ComponentOf<BetaComponent>(found);
            EXPECT_EQ(beta != nullptr ? beta->Value() : -1, entity.beta) << entity.uniqueId;
        }
    };
    ASSERT_TRUE(mapSystem->LoadMap(base));
    ASSERT_TRUE(mapSystem->LoadMap(level));
    expectValues(world);
    EXPECT_EQ(RecordsOf("mapcomponent"),
              (Texts{std::to_string(LogLevel::SeverityInfo) + " AddSpawner: Spawner Bot of " + level +
                         " refines the spawner of that name of " + base + ", which stays that map's definition for "
                                                                          "its saves",
                     std::to_string(LogLevel::SeverityWarning) + " AddSpawner: Spawner Base of " + level +
                         " replaces the spawner of that name of the same map, which stays that map's definition for "
                         "its saves"}));

    ASSERT_TRUE(mapSystem->SaveMap(base));
    ASSERT_TRUE(mapSystem->SaveMap(level));
    const std::string levelXml = Read((scratch / level).string());
    EXPECT_EQ(AttributeOfAll(Read((scratch / base).string()), "spawner", "name"), Texts{"Bot"});
    EXPECT_EQ(AttributeOfAll(levelXml, "spawner", "name"), (Texts{"Base", "Kid", "Base", "Bot"}));
    EXPECT_EQ(AttributeOfAll(levelXml, "spawner", "parent"), (Texts{"-", "Base", "-", "Bot"}));

    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(base));
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(level));
    expectValues(reloaded);
    EncoderWorld alone;
    ASSERT_TRUE(alone.mapSystem->LoadMap(base));
    EXPECT_EQ(alone.ComponentOf<AlphaComponent>(alone.EntityByUniqueId("base-bot"))->Value(), 1);

    // An edited copy put in the place of a spawner that nothing else uses leaves nothing to keep.
    log.Clear();
    mapSystem->AddSpawner(*new Spawner("Draft", level, nullptr));
    mapSystem->AddSpawner(*new Spawner("Draft", level, nullptr));
    EXPECT_TRUE(RecordsOf("mapcomponent").empty());
    const std::vector<Spawner*> replaced = mapSystem->GetReplacedSpawners(level);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced.front()->GetName(), "Base");
    // Deleting a name takes the definitions it replaced in its map along: the child of the first
    // Base keeps what it inherited, without a parent the file could name.
    ASSERT_TRUE(mapSystem->DeleteSpawner("Base"));
    EXPECT_TRUE(mapSystem->GetReplacedSpawners(level).empty());
    ASSERT_TRUE(mapSystem->SaveMap(level));
    const std::string deleted = Read((scratch / level).string());
    EXPECT_EQ(AttributeOfAll(deleted, "spawner", "name"), (Texts{"Bot", "Draft", "Kid"}));
    EXPECT_EQ(AttributeOfAll(deleted, "spawner", "parent"), (Texts{"Bot", "-", "-"}));
    EXPECT_EQ(AttributeOfAll(deleted, "intproperty", "value"), (Texts{"2", "3", "4"}));
}

// Unloading the map whose spawner replaced another map's gives the store back the other map's
// definition, live: spawns by the name use it, and its map saves it once.
TEST_F(EncoderTest, UnloadingAReplacingMapGivesTheStoreBackTheReplacedDefinition)
{
    const std::string base = "maps/base.velmap";
    const std::string level = "maps/level.velmap";
    const std::string baseFile = Write(base, "<map><spawner name=\"Bot\"><component type=\"Alpha\">"
                                             "<intproperty name=\"Value\" value=\"1\"/></component></spawner></map>");
    Write(level, "<map><spawner name=\"Bot\" parent=\"Bot\"><component type=\"Beta\">"
                 "<intproperty name=\"Value\" value=\"2\"/></component></spawner></map>");
    ASSERT_TRUE(mapSystem->LoadMap(base));
    ASSERT_TRUE(mapSystem->LoadMap(level));
    ASSERT_TRUE(mapSystem->UnloadMap(level));

    Spawner* bot = nullptr;
    ASSERT_TRUE(mapSystem->GetSpawner("Bot", bot));
    EXPECT_EQ(bot->GetMapName(), base);
    EXPECT_TRUE(mapSystem->GetReplacedSpawners(base).empty());
    Entity* spawned = world.NewMapEntity(base, "spawned");
    ASSERT_TRUE(mapSystem->Spawn("Bot", *spawned));
    EXPECT_EQ(world.ComponentOf<AlphaComponent>(spawned)->Value(), 1);
    EXPECT_EQ(world.ComponentOf<BetaComponent>(spawned), nullptr);
    ASSERT_TRUE(mapSystem->SaveMap(base));
    EXPECT_EQ(AttributeOfAll(Read(baseFile), "spawner", "name"), Texts{"Bot"});
}

// Spawners made in code may be added in an order no file can follow (a child before its parent's
// name is given to the parent); the save still ends and writes each of them once.
TEST_F(EncoderTest, SpawnersAddedInAnOrderNoFileFollowsAreWrittenOnce)
{
    const std::string map = "maps/loop.velmap";
    const osg::ref_ptr<Spawner> firstParent = new Spawner("P", map, nullptr);
    const osg::ref_ptr<Spawner> secondParent = new Spawner("P", map, nullptr);
    const osg::ref_ptr<Spawner> early = new Spawner("C", map, secondParent.get());
    const osg::ref_ptr<Spawner> late = new Spawner("C", map, firstParent.get());
    const osg::ref_ptr<Spawner> below = new Spawner("D", map, early.get());
    for (Spawner* spawner : {firstParent.get(), early.get(), below.get(), late.get(), secondParent.get()})
    {
        mapSystem->AddSpawner(*spawner);
    }
    const std::string saved = (scratch / "loop.velmap").string();
    ASSERT_TRUE(encoder->SaveMapToFile(map, saved));
    Texts names = AttributeOfAll(Read(saved), "spawner", "name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Texts{"C", "C", "D", "P", "P"}));
}

// An entity's array or group that holds what its spawner's gives is not written, so that a later
// edit of the spawner's reaches it.
TEST_F(EncoderTest, AnEntitysArrayOrGroupEqualToItsSpawnersIsNotWritten)
{
    const std::string map = "maps/shelves.velmap";
    const std::string file = Write(map, "<map><spawner name=\"Shelf\"><component type=\"Kinds\">"
               "<arrayproperty name=\"Items\"><vec3property name=\"0\" x=\"0.1\" y=\"2\" z=\"3\"/>"
               "<stringproperty name=\"1\">a</stringproperty></arrayproperty>"
               "<groupproperty name=\"Settings\"><floatproperty name=\"h\" value=\"2\"/>"
               "<groupproperty name=\"inner\"><intproperty name=\"n\" value=\"1\"/></groupproperty></groupproperty>"
               "</component><component type=\"Delegates\"><arrayproperty name=\"List\">"
               "<stringproperty name=\"0\">x</stringproperty></arrayproperty>"
               "<arrayproperty name=\"Rows\"><groupproperty name=\"0\"><stringproperty name=\"Text\">r</stringproperty>"
               "</groupproperty></arrayproperty></component></spawner>"
               "<entity spawner=\"Shelf\"><component type=\"Map\"><stringproperty name=\"UniqueId\">shelf-1"
               "</stringproperty></component></entity>"
               "<entity spawner=\"Shelf\"><component type=\"Map\"><stringproperty name=\"UniqueId\">shelf-2"
               "</stringproperty></component><component type=\"Kinds\"><arrayproperty name=\"Items\">"
               "<vec3property name=\"0\" x=\"0.1\" y=\"2\" z=\"3\"/><stringproperty name=\"1\">b</stringproperty>"
               "</arrayproperty></component></entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));
    ASSERT_TRUE(mapSystem->SaveMap(map));
    std::string xml = Read(file);
    // The spawner's and the changed entity's.
    EXPECT_EQ(AttributeOfAll(xml, "arrayproperty", "name"), (Texts{"List", "Rows", "Items", "Items"}));
    EXPECT_EQ(AttributeOfAll(xml, "groupproperty", "name"), (Texts{"0", "Settings", "inner"}));

    const std::string edited = "<stringproperty name=\"1\">a</stringproperty>";
    ASSERT_NE(xml.find(edited), std::string::npos);
    xml.replace(xml.find(edited), edited.size(), "<stringproperty name=\"1\">c</stringproperty>");
    Write(map, xml);
    EncoderWorld reloaded;
    ASSERT_TRUE(reloaded.mapSystem->LoadMap(map));
    const KindsComponent* first = reloaded.ComponentOf<KindsComponent>(reloaded.EntityByUniqueId("shelf-1"));
    const KindsComponent* second = reloaded.ComponentOf<KindsComponent>(reloaded.EntityByUniqueId("shelf-2"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->items.Get(1)->StringValue(), "c");
    EXPECT_EQ(second->items.Get(1)->StringValue(), "b");
}

