// Maps and scenes of the map system, driven through a scripted encoder, so that the
// bookkeeping and its messages are checked apart from any file format.
#include <Velmora/mapsystem.h>

#include <Velmora/assetreader.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/mapencoder.h>
#include <Velmora/startup.h>
#include <Velmora/systemmessages.h>

#include "logcapture.h"
#include "messagerecorder.h"
#include "testsysteminterface.h"

#include <gtest/gtest.h>

#include <osgDB/Registry>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

using Names = std::vector<std::string>;

// Creates, for a map, one spawner and `entitiesPerMap` entities spawned from it; loads the
// scene's maps from a list; records saves. Results are set by the test.
class ScriptedEncoder : public MapEncoder
{
public:
    // Keeps references only, so the entity manager and the map system must outlive every use of
    // the encoder.
    ScriptedEncoder(EntityManager& entityManager, MapSystem& mapSystem)
        : mEntityManager(entityManager)
        , mMapSystem(mapSystem)
    {
    }

    // The order here fixes the messages a test sees: the spawner's first, then one per entity
    // added to the scene. The result is returned only after everything has been created, so with
    // mapResult false the spawner and the entities stay behind, as they would after a load that
    // breaks off late.
    bool LoadMapFromFile(const std::string& path) override
    {
        osg::ref_ptr<Spawner> spawner = new Spawner(path + "#spawner", path, nullptr);
        mMapSystem.AddSpawner(*spawner);
        for (int i = 0; i < entitiesPerMap; ++i)
        {
            Entity* entity = nullptr;
            mEntityManager.CreateEntity(entity);
            spawner->Spawn(*entity);
            mEntityManager.AddToScene(entity->GetId());
        }
        return mapResult;
    }

    // Writes nothing to disk. The attempt is noted before the result is decided, so savedMaps also
    // holds saves that failed; an absent entry means the encoder was never asked.
    bool SaveMapToFile(const std::string& mapPath, const std::string& filePath) override
    {
        savedMaps.push_back(mapPath + " -> " + filePath);
        return mapPath != failingSave;
    }

    // Ignores the file and sends each listed map through the map system's own LoadMap, so the maps
    // announce themselves inside the scene load. Their results are dropped; only sceneResult
    // decides the answer.
    bool LoadSceneFromFile(const std::string&) override
    {
        for (const std::string& map : sceneMaps)
        {
            mMapSystem.LoadMap(map);
        }
        return sceneResult;
    }

    bool SaveSceneToFile(const std::string& path) override
    {
        savedScenes.push_back(path);
        return sceneResult;
    }

    // The extension comes without its dot. Nothing here accepts xyz, so a file with that ending
    // exists on disk and yet finds no encoder.
    bool AcceptsMapExtension(const std::string& extension) const override { return extension == "fakemap"; }
    bool AcceptsSceneExtension(const std::string& extension) const override { return extension == "fakescene"; }

    int entitiesPerMap = 2;
    bool mapResult = true;
    bool sceneResult = true;
    Names sceneMaps;
    Names savedMaps;
    Names savedScenes;
    // Compared with the map's path, not with the file it is saved to.
    std::string failingSave;

private:
    EntityManager& mEntityManager;
    MapSystem& mMapSystem;
};

// A data folder with map and scene files, a sibling folder outside the data paths, and a map
// system with the scripted encoder.
class MapsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the six X characters in place. Each test thus
        // works in a folder of its own.
        char pattern[] = "/tmp/velmora_maps_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        data = root + "/Assets";
        // The name begins with the data folder's whole name, so a bare prefix comparison would
        // count files in AssetsExtra as lying in Assets.
        outside = root + "/AssetsExtra";
        // The data folder comes before its maps folder, since mkdir creates one level at a time.
        for (const std::string& folder : {data, data + "/maps", outside})
        {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        for (const std::string& file : {data + "/maps/m1.fakemap", data + "/maps/m2.fakemap",
                                        data + "/maps/m3.fakemap", data + "/world.fakescene",
                                        data + "/maps/unknown.xyz", outside + "/stray.fakescene",
                                        outside + "/stray.fakemap"})
        {
            // The text does not matter: the scripted encoder never opens the files, they only have
            // to exist.
            std::ofstream(file) << "content";
        }
        // The registry is shared by the whole process, so its list is kept here and put back in
        // TearDown; otherwise later tests would search a deleted folder.
        savedPaths = osgDB::Registry::instance()->getDataFilePathList();
        osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{"", data});

        AddDefaultEntitySystemsAndFactories(0, nullptr, manager);
        // Works only once the default systems have been added; the call fills in the pointer,
        // which the encoder then needs.
        manager.GetES(mapSystem);
        encoder = new ScriptedEncoder(manager, *mapSystem);
        mapSystem->AddMapEncoder(encoder);
    }

    void TearDown() override
    {
        osgDB::Registry::instance()->setDataFilePathList(savedPaths);
        std::system(("rm -rf " + root).c_str());
    }

    // File operations depend on it: the last test goes without one and sees them fail. Declared
    // ahead of the manager, it is built before it and destroyed after it.
    TestSystemInterface systemInterface;
    EntityManager manager;
    MapSystem* mapSystem = nullptr;
    ScriptedEncoder* encoder = nullptr;
    std::string root;
    std::string data;
    std::string outside;
    osgDB::FilePathList savedPaths;
};

// The types a recorder listens to. Whole sequences are compared with what it hears, so a type
// added here shows up in the expectations of several tests.
const std::vector<MessageType> MapMessages = {MapBeginLoadMessage::TYPE,   MapLoadedMessage::TYPE,
                                              MapBeginUnloadMessage::TYPE, MapUnloadedMessage::TYPE,
                                              SceneLoadedMessage::TYPE,    SceneUnloadedMessage::TYPE,
                                              SpawnerAddedMessage::TYPE,   SpawnerRemovedMessage::TYPE,
                                              EntityAddedToSceneMessage::TYPE, EntityRemovedFromSceneMessage::TYPE};

}  // namespace

TEST_F(MapsTest, LoadingAMapIsFramedByItsMessages)
{
    MessageRecorder recorder(manager.GetMessagePump(), MapMessages);
    ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
    // The map system sends the first and the last message; the three between them come from the
    // encoder's one spawner and two entities.
    EXPECT_EQ(recorder.Names(), (Names{"MapBeginLoadMessage", "SpawnerAddedMessage", "EntityAddedToSceneMessage",
                                       "EntityAddedToSceneMessage", "MapLoadedMessage"}));
    // Both messages are read through the ids of MapLoadedMessage, so the begin message has to
    // carry the same parameters under the same ids. As the first map loaded, m1 has save order 0.
    for (const Message* message : {recorder.Messages().front().get(), recorder.Messages().back().get()})
    {
        EXPECT_EQ(message->GetString(MapLoadedMessage::MapPathId), "maps/m1.fakemap");
        EXPECT_EQ(message->GetString(MapLoadedMessage::DataPathId), data);
        EXPECT_EQ(message->GetUInt(MapLoadedMessage::SaveOrderId), 0u);
    }
    EXPECT_TRUE(mapSystem->IsMapLoaded("maps/m1.fakemap"));
    std::vector<EntityId> entities;
    mapSystem->GetEntitiesInMap("maps/m1.fakemap", entities);
    EXPECT_EQ(entities.size(), 2u);
}

// What a map's components fail to read while it loads is logged with the map; what is read
// afterwards names none.
TEST_F(MapsTest, AnAssetThatFailsWhileAMapLoadsNamesTheMap)
{
    struct AssetUserOfEntities
    {
        // Runs once as a message handler during the load and once by a direct call after it, so
        // the same failing read happens in both situations.
        void OnAdded(const Message&)
        {
            osg::ref_ptr<osg::Image> image;
            ReadImageAsset("nowhere.png", AssetUser{"SkyBox", "TextureUp"}, image);
        }
    } user;
    const MessageHandlerDelegate handler(&user, &AssetUserOfEntities::OnAdded);
    manager.GetMessagePump().RegisterForMessages(EntityAddedToSceneMessage::TYPE, handler, 1, "");
    // One entity means one call of the handler, and so exactly one record from the load.
    encoder->entitiesPerMap = 1;
    LogCapture capture;
    ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
    // The handler's object is a local of this test while the pump lives on in the fixture, so the
    // registration must end before the test does.
    manager.GetMessagePump().UnregisterForMessages(EntityAddedToSceneMessage::TYPE, handler);
    user.OnAdded(EntityAddedToSceneMessage());

    // The folders appear in search order. The first entry set in SetUp is reported as the working
    // directory, followed by the data folder.
    const std::string missing = "Missing SkyBox TextureUp path nowhere.png: not found in the data folders " +
                                std::filesystem::current_path().string() + ", " + data;
    EXPECT_EQ(capture.Texts(), (Names{missing + " (map maps/m1.fakemap)", missing}));
}

TEST_F(MapsTest, RefusedMapLoads)
{
    LogCapture capture;
    ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
    // Created after the successful load, so that it hears only what the refused ones send, which
    // must be nothing.
    MessageRecorder recorder(manager.GetMessagePump(), MapMessages);
    EXPECT_FALSE(mapSystem->LoadMap("maps/m1.fakemap"));
    EXPECT_FALSE(mapSystem->LoadMap("maps/none.fakemap"));
    EXPECT_FALSE(mapSystem->LoadMap("maps/unknown.xyz"));
    EXPECT_TRUE(recorder.Messages().empty());
    // One reason per refusal: already loaded, no such file, and no encoder for the extension. The
    // last file does exist, so only its ending can be at fault.
    EXPECT_EQ(capture.Texts(), (Names{"Map already loaded: maps/m1.fakemap", "Map not found: maps/none.fakemap",
                                      "Could not load map: Loader not found for extension xyz"}));

    // Here the encoder itself reports failure. The begin message is already out by then, no loaded
    // message follows, and the map does not count as loaded, yet its two entities can still be
    // found under its path.
    encoder->mapResult = false;
    EXPECT_FALSE(mapSystem->LoadMap("maps/m2.fakemap"));
    EXPECT_EQ(recorder.Names().front(), "MapBeginLoadMessage");
    EXPECT_NE(recorder.Names().back(), "MapLoadedMessage");
    EXPECT_FALSE(mapSystem->IsMapLoaded("maps/m2.fakemap"));
    std::vector<EntityId> kept;
    mapSystem->GetEntitiesInMap("maps/m2.fakemap", kept);
    EXPECT_EQ(kept.size(), 2u);
}

TEST_F(MapsTest, SaveOrderFollowsTheLoadOrderAndMovesTheMapLast)
{
    // A map that is not loaded answers with the largest int, whereas loaded maps count up from 0
    // in load order.
    EXPECT_EQ(mapSystem->GetMapSaveOrder("maps/m1.fakemap"), INT_MAX);
    for (const char* map : {"maps/m1.fakemap", "maps/m2.fakemap", "maps/m3.fakemap"})
    {
        ASSERT_TRUE(mapSystem->LoadMap(map));
    }
    EXPECT_EQ(mapSystem->GetMapSaveOrder("maps/m3.fakemap"), 2);
    // The orders 0, 1, 2 become 5, 1, 2, so the list sorted by them reads m2, m3, m1. The value is
    // kept as given and not closed up to 3.
    mapSystem->SetMapSaveOrder("maps/m1.fakemap", 5);
    EXPECT_EQ(mapSystem->GetLoadedMaps(), (Names{"maps/m2.fakemap", "maps/m3.fakemap", "maps/m1.fakemap"}));
    EXPECT_EQ(mapSystem->GetMapSaveOrder("maps/m1.fakemap"), 5);
    // Setting an order for a map that is not loaded must not create an entry for it.
    mapSystem->SetMapSaveOrder("maps/none.fakemap", 1);
    EXPECT_EQ(mapSystem->GetLoadedMaps().size(), 3u);
}

TEST_F(MapsTest, UnloadingRemovesEveryEntityFromTheSceneBeforeKillingAny)
{
    // Called once per deleted component, not per entity. The two entries expected below therefore
    // mean one component for each of the two entities.
    struct KillWatch : EntityManager::ComponentDeletedCallback
    {
        void ComponentDeleted(ComponentType, EntityId) override { order->push_back("killed"); }
        Names* order;
    };
    ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
    ASSERT_TRUE(mapSystem->LoadMap("maps/m2.fakemap"));
    MessageRecorder recorder(manager.GetMessagePump(), MapMessages);
    Names order;
    KillWatch watch;
    // Both watchers append to the same list, which is what makes the order of removals and
    // deletions comparable.
    watch.order = &order;
    struct RemovalWatch
    {
        void On(const Message&) { order->push_back("removed"); }
        Names* order;
    } removals{&order};
    manager.AddDeletedCallback(&watch);
    const MessageHandlerDelegate removalDelegate(&removals, &RemovalWatch::On);
    manager.GetMessagePump().RegisterForMessages(EntityRemovedFromSceneMessage::TYPE, removalDelegate, 1, "");

    EXPECT_TRUE(mapSystem->UnloadMap("maps/m1.fakemap"));
    // All removals come first, so a handler that hears of one entity leaving can still reach the
    // other entities of the map. With a loop that removed and killed one entity at a time, the
    // list would alternate.
    EXPECT_EQ(order, (Names{"removed", "removed", "killed", "killed"}));
    // The spawner goes after the entities and before the closing message. The second map stays
    // loaded to show that only the spawner of the named map is taken.
    EXPECT_EQ(recorder.Names(), (Names{"MapBeginUnloadMessage", "EntityRemovedFromSceneMessage",
                                       "EntityRemovedFromSceneMessage", "SpawnerRemovedMessage", "MapUnloadedMessage"}));
    Spawner* spawner = nullptr;
    EXPECT_FALSE(mapSystem->GetSpawner("maps/m1.fakemap#spawner", spawner));
    EXPECT_TRUE(mapSystem->GetSpawner("maps/m2.fakemap#spawner", spawner));
    EXPECT_EQ(mapSystem->GetLoadedMaps(), Names{"maps/m2.fakemap"});

    LogCapture capture;
    EXPECT_FALSE(mapSystem->UnloadMap("maps/m1.fakemap"));
    EXPECT_EQ(capture.Texts(), Names{"Cannot unload map: not loaded! maps/m1.fakemap"});
    // Both watchers are locals, while the second map's entity is still alive in the fixture's
    // manager. Left registered, they would be called after their end when those entities go.
    manager.GetMessagePump().UnregisterForMessages(EntityRemovedFromSceneMessage::TYPE, removalDelegate);
    manager.RemoveDeletedCallback(&watch);
}

TEST_F(MapsTest, UnloadingTheSceneNamesEachMapInItsOwnMessages)
{
    // Longer than a string keeps inside itself, so a path read from freed memory shows.
    const Names maps = {"maps/the_first_map_with_a_long_name.fakemap", "maps/the_second_map_with_a_long_name.fakemap"};
    for (const std::string& map : maps)
    {
        // An empty map needs an existing folder but no file of its name, so these two can be added
        // without preparing anything on disk.
        ASSERT_TRUE(mapSystem->AddEmptyMap(data, map));
    }
    MessageRecorder recorder(manager.GetMessagePump(), {MapBeginUnloadMessage::TYPE, MapUnloadedMessage::TYPE});
    EXPECT_TRUE(mapSystem->UnloadScene());
    Names paths;
    for (const auto& message : recorder.Messages())
    {
        paths.push_back(message->GetString(MapUnloadedMessage::MapPathId));
    }
    // Each path appears twice, for the begin and the end message, and the first map is finished
    // before the second begins.
    EXPECT_EQ(paths, (Names{maps[0], maps[0], maps[1], maps[1]}));
    EXPECT_TRUE(mapSystem->GetLoadedMaps().empty());
}

TEST_F(MapsTest, AMapUnloadedByAHandlerOfItsOwnUnloadIsGoneOnce)
{
    // The first MapBeginUnloadMessage it hears makes it unload again.
    struct Unloader
    {
        void On(const Message& message)
        {
            // The flag is set before the nested unload, because that unload sends begin messages
            // of its own, which would otherwise lead back here without end.
            if (!done)
            {
                done = true;
                unload(message.GetString(MapBeginUnloadMessage::MapPathId));
            }
        }
        std::function<void(const std::string&)> unload;
        bool done = false;
    };
    struct Case
    {
        const char* name;
        std::function<void(MapSystem&, const std::string&)> unload;
        // What must still be loaded afterwards: a nested unload of the map alone leaves m2, one of
        // the whole scene leaves nothing.
        Names remaining;
    };
    const Case cases[] = {
        {"the map", [](MapSystem& maps, const std::string& path) { maps.UnloadMap(path); }, {"maps/m2.fakemap"}},
        {"the scene", [](MapSystem& maps, const std::string&) { maps.UnloadScene(); }, {}},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
        ASSERT_TRUE(mapSystem->LoadMap("maps/m2.fakemap"));
        Unloader unloader;
        unloader.unload = [&](const std::string& path) { testCase.unload(*mapSystem, path); };
        const MessageHandlerDelegate delegate(&unloader, &Unloader::On);
        MessagePump& pump = manager.GetMessagePump();
        pump.RegisterForMessages(MapBeginUnloadMessage::TYPE, delegate, MessagePump::PRIORITY_DEFAULT, "");
        MessageRecorder recorder(pump, {MapUnloadedMessage::TYPE});

        // The nested call has already done the work when the outer one resumes; the outer one must
        // notice this, send no second closing message and still report success.
        EXPECT_TRUE(mapSystem->UnloadMap("maps/m1.fakemap"));
        std::size_t unloads = 0;
        for (const auto& message : recorder.Messages())
        {
            // Only m1 is counted, since the scene case also sends a closing message for m2.
            unloads += message->GetString(MapUnloadedMessage::MapPathId) == "maps/m1.fakemap" ? 1 : 0;
        }
        EXPECT_EQ(unloads, 1u);
        EXPECT_EQ(mapSystem->GetLoadedMaps(), testCase.remaining);
        std::vector<EntityId> left;
        mapSystem->GetEntitiesInMap("maps/m1.fakemap", left);
        EXPECT_TRUE(left.empty());
        // The unloader ends with this round, so it is taken off first. Emptying the scene then
        // lets the next round load both maps again; m2, left over from the first case, would be
        // refused.
        pump.UnregisterForMessages(MapBeginUnloadMessage::TYPE, delegate);
        mapSystem->UnloadScene();
    }
}

TEST_F(MapsTest, DeletingAMapsEntitiesKeepsTheMap)
{
    ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
    EXPECT_TRUE(mapSystem->DeleteEntitiesByMap("maps/m1.fakemap"));
    EXPECT_FALSE(manager.HasEntities());
    EXPECT_TRUE(mapSystem->IsMapLoaded("maps/m1.fakemap"));
    MessageRecorder recorder(manager.GetMessagePump(), MapMessages);
    EXPECT_TRUE(mapSystem->UnloadMap("maps/m1.fakemap"));
    // The entities are gone already, so no removal messages appear, but the spawner stayed with
    // the map and is removed only now.
    EXPECT_EQ(recorder.Names(), (Names{"MapBeginUnloadMessage", "SpawnerRemovedMessage", "MapUnloadedMessage"}));
    LogCapture capture;
    EXPECT_FALSE(mapSystem->DeleteEntitiesByMap("maps/m1.fakemap"));
    // For a map that is not loaded, deleting the entities logs the same text as unloading it.
    EXPECT_EQ(capture.Texts(), Names{"Cannot unload map: not loaded! maps/m1.fakemap"});
}

TEST_F(MapsTest, ScenesLoadTheirMapsAndAnnounceThemselves)
{
    encoder->sceneMaps = {"maps/m1.fakemap", "maps/m2.fakemap"};
    MessageRecorder recorder(manager.GetMessagePump(), {MapLoadedMessage::TYPE, SceneLoadedMessage::TYPE,
                                                        SceneUnloadedMessage::TYPE, MapUnloadedMessage::TYPE});
    EXPECT_TRUE(mapSystem->LoadScene("world.fakescene"));
    // The maps load inside the scene load, so the scene's message closes the sequence. Unloading
    // turns this round: the scene's message comes first, then those of its maps.
    EXPECT_EQ(recorder.Names(), (Names{"MapLoadedMessage", "MapLoadedMessage", "SceneLoadedMessage"}));
    EXPECT_EQ(recorder.Messages().back()->GetString(SceneLoadedMessage::SceneNameId), "world.fakescene");

    recorder.Clear();
    EXPECT_TRUE(mapSystem->UnloadScene());
    EXPECT_EQ(recorder.Names(), (Names{"SceneUnloadedMessage", "MapUnloadedMessage", "MapUnloadedMessage"}));
    EXPECT_TRUE(mapSystem->GetLoadedMaps().empty());
    recorder.Clear();
    // With nothing loaded, unloading still succeeds and still sends its message, so listeners must
    // cope with hearing it for an empty scene.
    EXPECT_TRUE(mapSystem->UnloadScene());
    EXPECT_EQ(recorder.Names(), Names{"SceneUnloadedMessage"});

    recorder.Clear();
    encoder->sceneResult = false;
    EXPECT_FALSE(mapSystem->LoadScene("world.fakescene"));
    // The loaded message goes out although LoadScene returns false; a listener cannot take it as
    // proof of success.
    EXPECT_EQ(recorder.Names().back(), "SceneLoadedMessage");
}

TEST_F(MapsTest, ScenesOutsideTheDataFoldersOrWithoutEncoderAreRefused)
{
    LogCapture capture;
    MessageRecorder recorder(manager.GetMessagePump(), {SceneLoadedMessage::TYPE});
    // This file exists and its extension is accepted. It is refused because its folder is no data
    // folder, even though the folder's name starts like one.
    EXPECT_FALSE(mapSystem->LoadScene(outside + "/stray.fakescene"));
    EXPECT_FALSE(mapSystem->LoadScene("missing.fakescene"));
    EXPECT_FALSE(mapSystem->LoadScene("maps/unknown.xyz"));
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_EQ(capture.Texts(), (Names{"No data path for scene found!", "Cannot find scene file: missing.fakescene",
                                      "Could not load scene: Loader not found for extension xyz"}));

    // A data folder given with a trailing slash still matches its own files.
    osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{data + "/"});
    EXPECT_TRUE(mapSystem->LoadScene("world.fakescene"));
}

// The data-file search answers with absolute paths; a data folder given relative to the working
// directory still holds its scenes and maps, under the folder's name as given.
TEST_F(MapsTest, DataFoldersRelativeToTheWorkingDirectory)
{
    // Given no buffer, getcwd allocates one itself, which is why the result is freed below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{"Assets"});
    MessageRecorder recorder(manager.GetMessagePump(), {MapLoadedMessage::TYPE});

    EXPECT_TRUE(mapSystem->LoadScene("world.fakescene"));
    EXPECT_TRUE(mapSystem->LoadMap("maps/m3.fakemap"));

    // The working directory belongs to the whole process, so it is restored before the assertion
    // that may leave the test early.
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    ASSERT_FALSE(recorder.Messages().empty());
    // The path comes back as "Assets", just as it was configured, and not as the absolute folder
    // in which the search found the file.
    EXPECT_EQ(recorder.Messages().back()->GetString(MapLoadedMessage::DataPathId), "Assets");
}

// The data-file search answers with canonical paths; a data folder written otherwise still holds
// its scenes and maps, and they save to it.
TEST_F(MapsTest, DataFoldersWrittenThroughALinkOrWithDotsHoldTheirFiles)
{
    ASSERT_EQ(symlink(data.c_str(), (root + "/Link").c_str()), 0);
    MessageRecorder recorder(manager.GetMessagePump(), {MapLoadedMessage::TYPE});
    // Four spellings of one folder: a link, a detour through the parent, a dot segment, and the
    // link with a trailing slash.
    for (const std::string& folder : {root + "/Link", data + "/../Assets", root + "/./Assets", root + "/Link/"})
    {
        SCOPED_TRACE(folder);
        // The folder under test is the only entry, so a match cannot come from another spelling in
        // the list.
        osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{folder});
        encoder->savedMaps.clear();
        recorder.Clear();
        LogCapture capture;

        EXPECT_TRUE(mapSystem->LoadScene("world.fakescene"));
        ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
        EXPECT_TRUE(mapSystem->SaveScene("world.fakescene", true));

        // The scripted scene lists no maps, so the single message belongs to the explicit LoadMap.
        ASSERT_EQ(recorder.Messages().size(), 1u);
        EXPECT_EQ(recorder.Messages()[0]->GetString(MapLoadedMessage::DataPathId), folder);
        // The configured spelling is kept in the target and the slash is added regardless: a
        // folder ending in "Link/" gives "Link//maps/m1.fakemap", which names the same file.
        EXPECT_EQ(encoder->savedMaps, Names{"maps/m1.fakemap -> " + folder + "/maps/m1.fakemap"});
        EXPECT_TRUE(capture.Texts().empty());
        // Without this the next round's LoadMap would be refused, as the map would still be loaded
        // under another spelling.
        mapSystem->UnloadScene();
    }
}

// Loading one file under a second path would load its entities twice, under new unique ids.
TEST_F(MapsTest, AMapIsOneMapWhateverTheSpellingOfItsPath)
{
    ASSERT_EQ(symlink(data.c_str(), (root + "/Link").c_str()), 0);
    ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
    // This map has no file yet, so recognising its other spellings cannot rely on finding it on
    // disk.
    ASSERT_TRUE(mapSystem->AddEmptyMap(data, "maps/new.fakemap"));
    MessageRecorder recorder(manager.GetMessagePump(), MapMessages);
    LogCapture capture;
    for (const std::string& spelling : Names{"./maps/m1.fakemap", "maps/../maps/m1.fakemap", data + "/maps/m1.fakemap",
                                        root + "/Link/maps/m1.fakemap"})
    {
        SCOPED_TRACE(spelling);
        capture.Clear();
        EXPECT_FALSE(mapSystem->LoadMap(spelling));
        // The record gives both the spelling asked for and the path the map was first loaded
        // under, since the two may look unrelated.
        EXPECT_EQ(capture.Texts(), Names{"Map already loaded: " + spelling + " is the file of map maps/m1.fakemap"});
        EXPECT_TRUE(mapSystem->IsMapLoaded(spelling));
        // Lookups resolve the spelling too: m1 was loaded first and has order 0, where an unknown
        // path would give INT_MAX. Its two entities have not become four.
        EXPECT_EQ(mapSystem->GetMapSaveOrder(spelling), 0);
        std::vector<EntityId> entities;
        mapSystem->GetEntitiesInMap(spelling, entities);
        EXPECT_EQ(entities.size(), 2u);
    }
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_FALSE(mapSystem->AddEmptyMap(data, "maps/./new.fakemap"));
    EXPECT_TRUE(mapSystem->IsMapLoaded("./maps/new.fakemap"));

    EXPECT_TRUE(mapSystem->SaveMap("./maps/m1.fakemap"));
    EXPECT_TRUE(mapSystem->SaveMap("./maps/new.fakemap"));
    // The encoder receives the path the map was loaded under, not the spelling passed to SaveMap,
    // and so do the messages of the unload below.
    EXPECT_EQ(encoder->savedMaps, (Names{"maps/m1.fakemap -> " + data + "/maps/m1.fakemap",
                                         "maps/new.fakemap -> " + data + "/maps/new.fakemap"}));
    EXPECT_TRUE(mapSystem->UnloadMap(data + "/maps/m1.fakemap"));
    EXPECT_EQ(recorder.Messages().back()->GetString(MapUnloadedMessage::MapPathId), "maps/m1.fakemap");
    // The other loaded map is empty, so once m1 is gone no entity may remain.
    EXPECT_FALSE(manager.HasEntities());
    EXPECT_EQ(mapSystem->GetLoadedMaps(), Names{"maps/new.fakemap"});
}

// Not to the data folder with the absolute path glued behind it.
TEST_F(MapsTest, AMapLoadedByAnAbsolutePathInsideADataFolderSavesToItsFile)
{
    const std::string path = data + "/maps/m2.fakemap";
    ASSERT_TRUE(mapSystem->LoadMap(path));
    EXPECT_TRUE(mapSystem->SaveMap(path));
    EXPECT_EQ(encoder->savedMaps, Names{path + " -> " + path});
}

TEST_F(MapsTest, SavingMapsAndScenes)
{
    LogCapture capture;
    ASSERT_TRUE(mapSystem->LoadMap("maps/m1.fakemap"));
    // A map may be loaded from outside the data folders, unlike a scene. It then has no data
    // folder to save to, so SaveMap refuses it and only SaveMapAs with an explicit target works.
    ASSERT_TRUE(mapSystem->LoadMap(outside + "/stray.fakemap"));
    EXPECT_TRUE(mapSystem->SaveMap("maps/m1.fakemap"));
    EXPECT_FALSE(mapSystem->SaveMap(outside + "/stray.fakemap"));
    EXPECT_TRUE(mapSystem->SaveMapAs(outside + "/stray.fakemap", "/elsewhere/copy.fakemap"));
    EXPECT_FALSE(mapSystem->SaveMapAs("maps/m2.fakemap", "/elsewhere/copy.fakemap"));
    EXPECT_FALSE(mapSystem->SaveMapAs("maps/m1.fakemap", "/elsewhere/copy.xyz"));
    // This map is not loaded either, but the record speaks of the extension: the encoder is looked
    // up before the map is.
    EXPECT_FALSE(mapSystem->SaveMap("maps/unknown.xyz"));
    // Only the two successful calls got as far as the encoder; the four others each left one
    // record, in call order.
    EXPECT_EQ(encoder->savedMaps, (Names{"maps/m1.fakemap -> " + data + "/maps/m1.fakemap",
                                         outside + "/stray.fakemap -> /elsewhere/copy.fakemap"}));
    EXPECT_EQ(capture.Texts(), (Names{"Cannot save map: No map of this name exists!",
                                      "Cannot save map as: No map of this name exists!",
                                      "Could not save map: Loader not found for extension xyz",
                                      "Could not save map: Loader not found for extension xyz"}));

    capture.Clear();
    encoder->savedMaps.clear();
    encoder->failingSave = "maps/m1.fakemap";
    EXPECT_FALSE(mapSystem->SaveScene("world.fakescene", true));
    // One attempt for two loaded maps: m1 reaches the encoder and fails, the stray map is turned
    // away before it. The three records show that the first failure does not stop the loop over
    // the maps.
    EXPECT_EQ(encoder->savedMaps.size(), 1u);
    EXPECT_EQ(capture.Texts(), (Names{"Could not save map file maps/m1.fakemap",
                                      "Cannot save map: No map of this name exists!",
                                      "Could not save map file " + outside + "/stray.fakemap"}));
    EXPECT_FALSE(mapSystem->SaveScene("world.xyz", true));
    encoder->sceneResult = false;
    encoder->savedMaps.clear();
    EXPECT_FALSE(mapSystem->SaveScene("world.fakescene", true));
    // The scene file is written first; when that fails, no map save is even attempted. Attempts
    // are noted before they can fail, so an empty list proves it.
    EXPECT_TRUE(encoder->savedMaps.empty());
}

TEST_F(MapsTest, EmptyMaps)
{
    LogCapture capture;
    MessageRecorder recorder(manager.GetMessagePump(), MapMessages);
    EXPECT_FALSE(mapSystem->AddEmptyMap(data, "missing/new.fakemap"));
    EXPECT_EQ(capture.Texts(), Names{"Cannot create map in directory " + data + "/missing! Does it exist?"});
    capture.Clear();
    // A file of this name is on disk, though not loaded. Accepting the empty map would let a later
    // save overwrite that file.
    EXPECT_FALSE(mapSystem->AddEmptyMap(data, "maps/m1.fakemap"));
    EXPECT_EQ(capture.Texts(), Names{"Cannot add empty map maps/m1.fakemap: a file of that name exists (" + data +
                                     "/maps/m1.fakemap); load it instead"});
    EXPECT_FALSE(mapSystem->IsMapLoaded("maps/m1.fakemap"));

    EXPECT_TRUE(mapSystem->AddEmptyMap(data, "maps/new.fakemap"));
    // Framed like a load, but with nothing in between, since the encoder is not asked to fill the
    // map.
    EXPECT_EQ(recorder.Names(), (Names{"MapBeginLoadMessage", "MapLoadedMessage"}));
    EXPECT_EQ(recorder.Messages()[0]->GetString(MapBeginLoadMessage::DataPathId), "");
    EXPECT_TRUE(mapSystem->IsMapLoaded("maps/new.fakemap"));
    capture.Clear();
    EXPECT_FALSE(mapSystem->AddEmptyMap(data, "maps/new.fakemap"));
    EXPECT_EQ(capture.Texts(), Names{"Cannot add empty map maps/new.fakemap: it is loaded already"});
    EXPECT_TRUE(mapSystem->SaveMap("maps/new.fakemap"));
    // The folder given to AddEmptyMap is remembered as the map's data folder, so SaveMap can build
    // a target for a file that does not exist yet.
    EXPECT_EQ(encoder->savedMaps, Names{"maps/new.fakemap -> " + data + "/maps/new.fakemap"});
}

TEST(MapsWithoutSystemInterface, EveryFileOperationFailsWithARecord)
{
    // No TestSystemInterface is created here, and the map system must report that instead of
    // failing on its absence.
    EntityManager manager;
    AddDefaultEntitySystemsAndFactories(0, nullptr, manager);
    MapSystem* mapSystem = nullptr;
    manager.GetES(mapSystem);
    LogCapture capture;
    EXPECT_FALSE(mapSystem->LoadScene("world.velscene"));
    EXPECT_FALSE(mapSystem->MapExists("maps/a.velmap"));
    EXPECT_FALSE(mapSystem->LoadMap("maps/a.velmap"));
    EXPECT_FALSE(mapSystem->AddEmptyMap("/data", "maps/a.velmap"));
    // At least one record for each of the four calls; a call may log more than once, but
    // everything logged must be an error.
    EXPECT_GE(capture.Records().size(), 4u);
    for (const LogRecord& record : capture.Records())
    {
        EXPECT_EQ(record.level, LogLevel::SeverityError);
    }
}
