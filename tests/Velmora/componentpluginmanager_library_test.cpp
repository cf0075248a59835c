/*
 * Exercises the plug-in manager against real shared libraries, opened by path, by name or by
 * folder scan, and against a plug-in linked into the test program itself. Most tests use a fixture
 * with a manager of its own and compare what a load returns, which plug-ins the manager lists
 * afterwards and the exact log records in order. Several also ask the system loader whether the
 * library is still mapped. Libraries that registered message creators stay mapped for the rest of
 * the process, as does the state of the process-wide singletons, so tests share more than the
 * fixture shows. Tests that change global search paths or the working folder put them back before
 * checking results.
 */
#include <Velmora/componentpluginmanager.h>

#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/message.h>
#include <Velmora/stringid.h>

#include "logcapture.h"
#include "notifycapture.h"
#include "singletonview.h"
#include "testentities.h"
#include "testsysteminterface.h"

#include <gtest/gtest.h>

#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace fs = std::filesystem;

namespace {

using Level = LogLevel::e;
using Types = std::set<ComponentType>;
using Loaded = ComponentPluginManager::LoadedPlugins;

// The unit the manager writes into its log records. Records written by a plug-in itself carry the
// plug-in's own unit, such as "terrain", which is how the tests tell the two apart.
const std::string Unit = "componentpluginmanager";
const std::string PluginFolder = VELMORA_TEST_PLUGIN_DIR;

// Builds the path the way the manager names libraries on this platform: "terrain" becomes the
// plug-in folder followed by "/libterrain.so".
std::string PluginPath(const std::string& name)
{
    return PluginFolder + "/lib" + name + ".so";
}

// Whether the library at the path is mapped into the process, without loading it.
bool IsLoaded(const std::string& path)
{
    // RTLD_NOLOAD yields a handle only for a library that is already resident, so asking does not
    // change the answer.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
    {
        return false;
    }
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this dlclose the
    // question itself would keep the library mapped, and later checks that it was closed would
    // fail.
    dlclose(handle);
    return true;
}

// A comparable and printable form of a captured log record. With the operators below, googletest
// can compare whole vectors of records and show both sides when they differ.
struct Record
{
    Level level;
    std::string unit;
    std::string function;
    std::string text;

    bool operator==(const Record& other) const
    {
        return level == other.level && unit == other.unit && function == other.function && text == other.text;
    }
};

std::ostream& operator<<(std::ostream& out, const Record& record)
{
    return out << "{" << record.level << ", " << record.unit << ", " << record.function << ", \"" << record.text
               << "\"}";
}

// Keeps the records of all units in the order they were captured, so a comparison with the result
// also fails on an extra record or a swapped order.
std::vector<Record> RecordsOf(const LogCapture& capture)
{
    std::vector<Record> records;
    for (const LogRecord& record : capture.Records())
    {
        records.push_back(Record{record.level, record.unit, record.function, record.text});
    }
    return records;
}

// The record AddPlugin writes for a factory type. It is also written for a type that AddFactory
// then refuses, so it does not prove that the new factory was kept.
Record Registered(const std::string& name)
{
    return Record{LogLevel::SeverityDebug, Unit, "AddPlugin", "Registered entity system " + name};
}

// The complete warning for a library that opened but exports neither entry point. The path appears
// exactly as it was given to AddPlugin, so a relative path stays relative.
Record NoEntryPoint(const std::string& path)
{
    return Record{LogLevel::SeverityWarning, Unit, "LoadPluginFactories",
                  "Library " + path +
                      " has no entry point: it exports no Velmora_noentry (nor VelmoraMessages_noentry); a plug-in "
                      "declares its entry points extern \"C\""};
}

// A private manager per test (the process-wide one never forgets a factory or a plug-in), an
// empty scratch folder, and the toolkit's notices kept off the console.
class PluginLibraryTest : public ::testing::Test
{
protected:
    // The folder is named after the running test and is absolute, because it starts from the
    // current path. It therefore stays valid while a test changes the working folder. It is
    // emptied first in case an aborted run left files behind.
    PluginLibraryTest()
        : scratch(fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        fs::remove_all(scratch);
        fs::create_directories(scratch);
    }

    // Some tests fill the folder with symbolic links to the real plug-ins. remove_all deletes the
    // links and does not follow them, so the plug-ins survive.
    ~PluginLibraryTest() override { fs::remove_all(scratch); }

    // A file at the path that exists but is no library.
    std::string WriteBrokenLibrary(const fs::path& path)
    {
        // Creates the parent folders too, since a stream does not create them and would fail to
        // open the file without any exception.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "not a library";
        return path.string();
    }

    // Members are destroyed in reverse order: the log capture goes first, then the manager with
    // its factories, and the notice capture last.
    NotifyCapture notices;
    fs::path scratch;
    ComponentPluginManager manager;
    LogCapture capture;
};

}  // namespace

TEST(PluginNames, FileNamesAndPluginNames)
{
    struct Case
    {
        std::string path;
        std::string name;
    };
    // The folder goes first, so the dot in "/a.b/libx" does not count. Then the extension goes
    // with any version behind it, and last a lowercase "lib" prefix. "/p/libterrain.so.2.1" thus
    // gives "terrain" and "library.so" gives "rary". "lib.so" keeps "lib", because removing the
    // prefix would leave nothing, while ".so" does yield an empty name.
    const std::vector<Case> cases = {
        {"/p/libterrain.so", "terrain"}, {"libterrain.so.2", "terrain"}, {"/a.b/libx", "x"},
        {"lib.so", "lib"},               {"library.so", "rary"},         {"LIBx.so", "LIBx"},
        {"plain.so", "plain"},           {".so", ""},                    {"/p/libterrain.so.2.1", "terrain"},
    };
    for (const Case& entry : cases)
    {
        EXPECT_EQ(ComponentPluginManager::GetPluginNameFromPath(entry.path), entry.name) << entry.path;
    }
    EXPECT_EQ(ComponentPluginManager::GetLibExtension(), ".so");
    EXPECT_EQ(ComponentPluginManager().GetSharedLibNameFromPluginName("terrain"), "libterrain.so");
}

TEST(PluginNames, OnlyPlainNamesAreAccepted)
{
    LogCapture capture;
    // A dot inside a name is allowed, as "x.y" shows; just a leading one is refused. Accepted
    // names leave no record.
    for (const std::string name : {"terrain", "x.y", "lib"})
    {
        EXPECT_TRUE(ComponentPluginManager::IsPlainPluginName(name)) << name;
    }
    EXPECT_TRUE(capture.Records().empty());

    // Both kinds of slash are refused, wherever they stand, which also covers climbing out of a
    // folder with "..".
    for (const std::string name : {"", "../terrain", "sub/terrain", "sub\\terrain", ".terrain", "/terrain"})
    {
        // Clearing for each name makes the comparison below prove exactly one record per refusal.
        capture.Clear();
        EXPECT_FALSE(ComponentPluginManager::IsPlainPluginName(name)) << name;
        const std::vector<Record> expected = {
            {LogLevel::SeverityError, Unit, "IsPlainPluginName",
             "Refusing plugin name \"" + name + "\": it must be a plain name without folders or a leading dot"},
        };
        EXPECT_EQ(RecordsOf(capture), expected);
    }
}

// Follows one successful load from start to end: the returned types, the order of the entry
// points, the listing, the shared library handle, a repeated load and finally a running system.
TEST_F(PluginLibraryTest, LoadingByPathRegistersTheFactoriesAfterTheMessages)
{
    const std::string path = PluginPath("terrain");

    EXPECT_EQ(manager.AddPlugin(path, false), (Types{SID("Terrain"), SID("Water")}));

    // The message entry point runs before the factory one, and the manager registers the factories
    // after both have returned. The first two records come from inside the plug-in, hence their
    // different unit.
    const std::vector<Record> expected = {
        {LogLevel::SeverityDebug, "terrain", "VelmoraMessages_terrain", "terrain messages registered"},
        {LogLevel::SeverityDebug, "terrain", "Velmora_terrain", "terrain factories handed over"},
        Registered("Terrain"),
        Registered("Water"),
    };
    EXPECT_EQ(RecordsOf(capture), expected);
    EXPECT_EQ(manager.GetLoadedPlugins(), (Loaded{{"terrain", false}}));
    ComponentPluginFactory* terrain = manager.GetPluginFactory(SID("Terrain"));
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->GetDescription(), "The ground");
    ASSERT_NE(terrain->GetLibrary(), nullptr);
    // Both factories hold the same library object, so the library cannot be closed while either of
    // them still refers to it.
    EXPECT_EQ(terrain->GetLibrary(), manager.GetPluginFactory(SID("Water"))->GetLibrary());

    // Known by name now: neither path is opened again, and only the flag follows the last call.
    capture.Clear();
    EXPECT_TRUE(manager.AddPlugin(path, false).empty());
    // This path need not exist. The name derived from it, "terrain", is already known, so the call
    // just replaces the flag, false becoming true in the listing below.
    EXPECT_TRUE(manager.AddPlugin("/q/libterrain.so", true).empty());
    EXPECT_TRUE(capture.Records().empty());
    EXPECT_EQ(manager.GetLoadedPlugins(), (Loaded{{"terrain", true}}));

    EntityManager em;
    // The system is created by code inside the library. The entity manager is local and so is
    // destroyed before the fixture's manager and its factories.
    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Terrain")));
    EXPECT_EQ(em.GetEntitySystem(SID("Terrain"))->GetComponentType(), SID("Terrain"));
}

TEST_F(PluginLibraryTest, ALibraryThatSuppliedFactoriesOutlivesThem)
{
    const std::string path = PluginPath("terrain");
    {
        // This manager and its factories are gone at the end of the block, so whatever keeps the
        // library mapped afterwards is not held by them.
        ComponentPluginManager shortLived;
        ASSERT_EQ(shortLived.AddPlugin(path, false).size(), 2u);
    }

    EXPECT_TRUE(IsLoaded(path));
    // Creating and cloning the message use what the plug-in registered with the process-wide
    // message factory. If the library had been unmapped with its factories, these calls would jump
    // into memory that is no longer there.
    Message* message = nullptr;
    ASSERT_TRUE(MessageFactory::GetInstance()->CreateMessage(SIDHash("TerrainMessage"), message));
    // The caller owns both the created message and its clone, hence the two unique pointers.
    std::unique_ptr<Message> owned(message);
    std::unique_ptr<Message> copy(message->Clone());
    EXPECT_EQ(copy->GetType(), SIDHash("TerrainMessage"));
}

TEST_F(PluginLibraryTest, APluginReachesTheHostsSingletons)
{
    ASSERT_EQ(manager.AddPlugin(PluginPath("terrain"), false).size(), 2u);

    // Opening the library a second time gives access to the copy that is already mapped, because
    // the loader counts references per file. The view therefore describes the plug-in the manager
    // loaded and not a fresh one.
    osg::ref_ptr<osgDB::DynamicLibrary> library = osgDB::DynamicLibrary::loadLibrary(PluginPath("terrain"));
    ASSERT_TRUE(library.valid());
    // getProcAddress finds symbols by their plain name and returns an untyped address, so the cast
    // must match the signature the plug-in gives its exported function.
    const auto viewOf = reinterpret_cast<SingletonViewFunction>(library->getProcAddress("TerrainSingletonView"));
    ASSERT_NE(viewOf, nullptr);
    const SingletonView& view = *viewOf();

    // Compares addresses seen inside the plug-in with those of the test program. If each side had
    // its own instance of a singleton, factories and messages registered by a plug-in would never
    // reach the host.
    EXPECT_EQ(view.logManager, LogManager::GetInstance());
    EXPECT_EQ(view.messageFactory, MessageFactory::GetInstance());
    EXPECT_EQ(view.pluginManager, ComponentPluginManager::GetInstance());
    EXPECT_EQ(view.stringIdManager, StringIdManager::GetInstance());
    // Recorded by the plug-in's own SID call when it was loaded.
    EXPECT_EQ(GetStringFromSID(SIDHash("TerrainMessage")), "TerrainMessage");
    // A count of one shows that opening the library again above did not run its entry points a
    // second time.
    EXPECT_EQ(capture.Count("terrain factories handed over"), 1u);
}

// With no factory handed over, the result is empty and the name is not listed, although the load
// succeeded. The library must stay mapped nevertheless, because the message creator registered
// with the process-wide factory lives in it.
TEST_F(PluginLibraryTest, AMessageOnlyPluginStaysLoadedButIsNotRemembered)
{
    const std::string path = PluginPath("messagesonly");

    EXPECT_TRUE(manager.AddPlugin(path, true).empty());

    EXPECT_TRUE(manager.GetLoadedPlugins().empty());
    EXPECT_TRUE(capture.Records().empty());
    EXPECT_TRUE(IsLoaded(path));
    Message* message = nullptr;
    ASSERT_TRUE(MessageFactory::GetInstance()->CreateMessage(SIDHash("PluginOnlyMessage"), message));
    std::unique_ptr<Message> owned(message);
    EXPECT_EQ(message->GetType(), SIDHash("PluginOnlyMessage"));
    // The value 7 comes from the plug-in's own message. Finding it again in the clone shows that
    // copying carries the fields along as well as the type.
    EXPECT_EQ(message->GetInt(SID("Count")), 7);
    std::unique_ptr<Message> copy(message->Clone());
    EXPECT_EQ(copy->GetInt(SID("Count")), 7);
}

// A library that exports its entry points mangled, as C++ functions, looks like one without any.
TEST_F(PluginLibraryTest, ALibraryWithoutEntryPointsIsClosedWithARecordNamingThem)
{
    const std::string path = PluginPath("noentry");

    EXPECT_TRUE(manager.AddPlugin(path, true).empty());

    EXPECT_TRUE(manager.GetLoadedPlugins().empty());
    EXPECT_EQ(RecordsOf(capture), std::vector<Record>{NoEntryPoint(path)});
    // Nothing was registered from this library, so no reference is left and it can be closed at
    // once.
    EXPECT_FALSE(IsLoaded(path));
}

// Whatever an entry point throws stays with its library: the library is named and skipped, what
// it handed over is not registered, and the next library loads as ever.
TEST_F(PluginLibraryTest, AnEntryPointThatThrowsSkipsItsLibraryAlone)
{
    struct Case
    {
        std::string name;
        std::string record;
        // The type name whose factory must be absent from the manager after the failed load.
        const char* factory;
        // Whether the library is still mapped afterwards. It is closed when the factory entry
        // point throws in the first case, and kept when the message entry point throws in the
        // second.
        bool staysLoaded;
    };
    const std::vector<Case> cases = {
        {"throwing", "its entry point Velmora_throwing threw an exception: no licence for Thrown", "Thrown", false},
        // Message creators registered before the throw may live in the library, so it stays.
        {"throwingvalue", "its entry point VelmoraMessages_throwingvalue threw a value that is no std::exception",
         "Never", true},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        capture.Clear();
        const std::string path = PluginPath(testCase.name);

        // The exception must not leave AddPlugin. It ends in one error record with the library's
        // path, the entry point's name and, for a std::exception, its text.
        EXPECT_TRUE(manager.AddPlugin(path, true).empty());

        EXPECT_EQ(RecordsOf(capture), (std::vector<Record>{{LogLevel::SeverityError, Unit, "LoadPluginFactories",
                                                            "Library " + path + " is skipped: " + testCase.record}}));
        EXPECT_TRUE(manager.GetLoadedPlugins().empty());
        EXPECT_FALSE(manager.FactoryExists(SID(testCase.factory)));
        EXPECT_EQ(IsLoaded(path), testCase.staysLoaded);
    }
    // The same manager still loads a sound plug-in after both failures, so no half-finished state
    // blocks it.
    EXPECT_EQ(manager.AddPlugin(PluginPath("terrain"), true).size(), 2u);
}

// The expected order, terrain before dependent, is not alphabetical, so a sorted listing would
// fail. A library without entry points takes no place in the list, and loading terrain again does
// not move it to the end.
TEST_F(PluginLibraryTest, PluginsAreListedInTheOrderTheyLoaded)
{
    ASSERT_EQ(manager.AddPlugin(PluginPath("terrain"), true).size(), 2u);
    ASSERT_TRUE(manager.AddPlugin(PluginPath("noentry"), true).empty());
    ASSERT_EQ(manager.AddPlugin(PluginPath("dependent"), false).size(), 2u);
    ASSERT_TRUE(manager.AddPlugin(PluginPath("terrain"), false).empty());

    EXPECT_EQ(manager.GetPluginLoadOrder(), (std::vector<std::string>{"terrain", "dependent"}));
}

TEST_F(PluginLibraryTest, AnUnopenableLibraryIsForgottenAndCanBeLoadedLater)
{
    // Both bad paths end in libterrain.so, so the manager derives the name "terrain" from each. If
    // a failed attempt left that name behind as known, the real plug-in loaded at the end would be
    // skipped and return an empty set.
    const std::string broken = WriteBrokenLibrary(scratch / "libterrain.so");
    const std::string missing = (scratch / "nowhere" / "libterrain.so").string();

    // Beside the fixed record, one with the loader's reason; a file not found names the folders.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {broken, "Library " + broken + " refused by the loader: " + broken + ": "},
        {missing, "Library " + missing + " not found: "},
    };
    for (const auto& [path, reason] : cases)
    {
        capture.Clear();
        EXPECT_TRUE(manager.AddPlugin(path, true).empty());
        const std::vector<Record> records = RecordsOf(capture);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], (Record{LogLevel::SeverityWarning, Unit, "LoadPluginFactories",
                                      "Could not load library " + path}));
        EXPECT_EQ(records[1].level, LogLevel::SeverityWarning);
        EXPECT_EQ(records[1].function, "LoadPluginFactories");
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test. What follows the prefix is the loader's wording or a list of folders, which
        // depends on the machine.
        EXPECT_EQ(records[1].text.rfind(reason, 0), 0u) << records[1].text;
        EXPECT_TRUE(manager.GetLoadedPlugins().empty());
    }
    // The capture was cleared at the start of each turn, so it still holds the two records of the
    // last case, the missing file. The folder from the path itself is searched first.
    EXPECT_NE(RecordsOf(capture)[1].text.find("folders searched: " + (scratch / "nowhere").string() + ", "),
              std::string::npos);

    EXPECT_EQ(manager.AddPlugin(PluginPath("terrain"), true).size(), 2u);
    EXPECT_EQ(manager.GetLoadedPlugins(), (Loaded{{"terrain", true}}));
}

// A library that the toolkit's search finds in the working folder is opened there: its bare name
// would send the loader to the system's folders instead.
TEST_F(PluginLibraryTest, ALibraryInTheWorkingFolderIsOpenedThere)
{
    fs::copy_file(PluginPath("noentry"), scratch / "libnoentry.so");
    // This is a reference to the registry's own list, so clearing it affects the whole process.
    // The copy below is what makes it possible to restore it.
    osgDB::FilePathList& libraryPaths = osgDB::Registry::instance()->getLibraryFilePathList();
    const osgDB::FilePathList savedLibraryPaths = libraryPaths;
    // With no library folders left, the plug-in folder cannot supply a libnoentry.so, and the copy
    // in the scratch folder has to be the one found.
    libraryPaths.clear();
    const fs::path working = fs::current_path();
    // The working folder belongs to the process, not to the test. It is restored right after the
    // call, before any result is checked, so a failed expectation cannot leave later tests in a
    // folder that is about to be deleted.
    fs::current_path(scratch);

    EXPECT_TRUE(manager.AddPlugin("libnoentry.so", false).empty());

    fs::current_path(working);
    libraryPaths = savedLibraryPaths;
    // Only a library that was opened can be found to lack its entry points.
    EXPECT_EQ(RecordsOf(capture), std::vector<Record>{NoEntryPoint("libnoentry.so")});
}

// A plug-in with a symbol nobody defines must fail when it is opened, not later when the missing
// function is first called. The loader's reason has to name the symbol, since the fixed record
// alone gives no clue to the cause.
TEST_F(PluginLibraryTest, ALibraryWithAnUnresolvedSymbolIsRefusedWhenOpened)
{
    const std::string path = PluginPath("unresolved");

    EXPECT_TRUE(manager.AddPlugin(path, true).empty());

    const std::vector<Record> records = RecordsOf(capture);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (Record{LogLevel::SeverityWarning, Unit, "LoadPluginFactories",
                                  "Could not load library " + path}));
    EXPECT_EQ(records[1].text.rfind("Library " + path + " refused by the loader: ", 0), 0u) << records[1].text;
    EXPECT_NE(records[1].text.find("VelmoraTestDefinedNowhere"), std::string::npos) << records[1].text;
    EXPECT_TRUE(manager.GetLoadedPlugins().empty());
    EXPECT_FALSE(IsLoaded(path));
}

// Both entry points are optional: a plug-in without the message entry point is loaded without a
// notice that could read as an error.
TEST_F(PluginLibraryTest, AMissingEntryPointIsNoNotice)
{
    EXPECT_EQ(manager.AddPlugin(PluginPath("dependent"), false).size(), 2u);
    EXPECT_TRUE(manager.AddPlugin(PluginPath("noentry"), false).empty());

    // OpenSceneGraph numbers its severities upwards from the most serious, so greater than NOTICE
    // means informational or debug output that is not shown by default.
    for (const auto& [severity, text] : notices.Messages())
    {
        EXPECT_GT(severity, osg::NOTICE) << text;
    }
}

// The second plug-in hands over a null factory, a new type and a type that terrain already
// supplied. One load thus covers skipping, registering and refusing.
TEST_F(PluginLibraryTest, RefusedAndNullFactoriesOfASecondPlugin)
{
    ASSERT_EQ(manager.AddPlugin(PluginPath("terrain"), false).size(), 2u);
    ComponentPluginFactory* water = manager.GetPluginFactory(SID("Water"));
    capture.Clear();

    // Water is part of the result although its factory is refused, so the set names the types
    // handed over and not those newly registered.
    EXPECT_EQ(manager.AddPlugin(PluginPath("dependent"), true), (Types{SID("Dependent"), SID("Water")}));

    const std::vector<Record> expected = {
        {LogLevel::SeverityError, Unit, "LoadPluginFactories",
         "Plugin dependent handed over a null factory; it is skipped"},
        Registered("Dependent"),
        Registered("Water"),
        {LogLevel::SeverityError, Unit, "AddFactory", "Factory already registered with type Water"},
    };
    EXPECT_EQ(RecordsOf(capture), expected);
    // The factory registered first stays in place. Replacing it would invalidate pointers such as
    // the one taken before the second load.
    EXPECT_EQ(manager.GetPluginFactory(SID("Water")), water);
    EXPECT_EQ(manager.GetLoadedPlugins(), (Loaded{{"dependent", true}, {"terrain", false}}));
}

TEST_F(PluginLibraryTest, APluginSystemStartsTheSystemOfAnotherPluginFirst)
{
    // The dependent plug-in is loaded before the one it needs. That works because dependencies are
    // looked up when a system is started, not when a library is loaded.
    ASSERT_EQ(manager.AddPlugin(PluginPath("dependent"), false).size(), 2u);
    ASSERT_EQ(manager.AddPlugin(PluginPath("terrain"), false).size(), 2u);
    EntityManager em;
    capture.Clear();

    EXPECT_TRUE(manager.StartEntitySystem(em, SID("Dependent")));

    // The start of Dependent brackets that of Terrain: its first record comes before and its
    // creation after, because the dependency has to be running first.
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{
                                   "Starting entity system Dependent",
                                   "Starting entity system Terrain",
                                   "Created entity system of type Terrain",
                                   "Created entity system of type Dependent",
                               }));
    // Stops the systems while both libraries are certainly still held by their factories, since
    // the system code lives in those libraries.
    manager.UnloadAllPlugins(em);
    EXPECT_FALSE(em.HasEntitySystem(SID("Dependent")));
    EXPECT_FALSE(em.HasEntitySystem(SID("Terrain")));
}

TEST_F(PluginLibraryTest, LoadingByNameSearchesTheDataFoldersBeforeTheGivenFolder)
{
    const std::string decoy = (scratch / "decoy").string();
    // The given folder holds a file of the right name that cannot be opened. Had it been tried
    // first, it would have left the record whose count is checked to be zero below.
    WriteBrokenLibrary(scratch / "decoy" / "libterrain.so");
    osgDB::FilePathList& dataFolders = osgDB::getDataFilePathList();
    const osgDB::FilePathList saved = dataFolders;
    dataFolders.push_back(PluginFolder);

    const Types types = manager.AddPlugin(decoy, "terrain", true);
    // Restored before the checks, because the data folder list is global and later tests would
    // otherwise find the plug-ins through it.
    dataFolders = saved;

    EXPECT_EQ(types, (Types{SID("Terrain"), SID("Water")}));
    EXPECT_EQ(capture.Count("Could not load library " + decoy + "/libterrain.so"), 0u);
    EXPECT_EQ(manager.GetLoadedPlugins(), (Loaded{{"terrain", true}}));
}

TEST_F(PluginLibraryTest, LoadingByNameFromTheGivenFolder)
{
    // Loading by name stays silent when no such library is found, unlike loading by path, where a
    // missing file leaves two warnings.
    EXPECT_TRUE(manager.AddPlugin(PluginFolder, "absent", true).empty());
    EXPECT_TRUE(capture.Records().empty());

    EXPECT_EQ(manager.AddPlugin(PluginFolder, "terrain", false), (Types{SID("Terrain"), SID("Water")}));
    EXPECT_EQ(manager.GetLoadedPlugins(), (Loaded{{"terrain", false}}));
}

TEST_F(PluginLibraryTest, LoadingByNameRefusesNamesThatAreNotPlain)
{
    // Unchecked, the name "/terrain" would become the file lib/terrain.so below the folder.
    fs::create_directories(scratch / "lib");
    // The link leads to a working plug-in, so without the name check the load would succeed and
    // register Terrain. The checks below would then notice it.
    fs::create_symlink(PluginPath("terrain"), scratch / "lib" / "terrain.so");

    EXPECT_TRUE(manager.AddPlugin(scratch.string(), "/terrain", true).empty());

    EXPECT_TRUE(manager.GetLoadedPlugins().empty());
    EXPECT_FALSE(manager.FactoryExists(SID("Terrain")));
    const std::vector<Record> expected = {
        {LogLevel::SeverityError, Unit, "IsPlainPluginName",
         "Refusing plugin name \"/terrain\": it must be a plain name without folders or a leading dot"},
    };
    EXPECT_EQ(RecordsOf(capture), expected);
}

TEST_F(PluginLibraryTest, LoadPluginsInDirLoadsEveryDotSoFileOfTheFolder)
{
    // LoadPluginsInDir reaches the file system through the installed system interface, so this
    // object has to live until the scan is over.
    TestSystemInterface systemInterface;
    for (const std::string name : {"terrain", "messagesonly", "noentry"})
    {
        fs::create_symlink(PluginPath(name), scratch / ("lib" + name + ".so"));
    }
    std::ofstream(scratch / "readme.txt") << "not a plug-in";
    // Entries the scan has to pass over: a file called just ".so", one whose last extension is
    // ".1", a text file and a folder. Trying one of the broken files would add a warning that the
    // loop below does not accept.
    WriteBrokenLibrary(scratch / ".so");
    WriteBrokenLibrary(scratch / "libbroken.so.1");
    fs::create_directories(scratch / "folder");
    const std::string folder = scratch.string();

    // The folder is passed with a trailing slash, yet the paths in the records contain a single
    // one, so the manager removes it before joining.
    manager.LoadPluginsInDir(folder + "/");

    std::vector<Record> records = RecordsOf(capture);
    const Record looking = {LogLevel::SeverityDebug, Unit, "LoadPluginsInDir",
                            "Looking for plugins with extension: .so"};
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(), looking);
    std::vector<std::string> loaded;
    for (const Record& record : records)
    {
        if (record.level == LogLevel::SeverityWarning)
        {
            EXPECT_EQ(record, NoEntryPoint(folder + "/libnoentry.so"));
        }
        if (record.function == "LoadPluginsInDir" && record.text != looking.text)
        {
            loaded.push_back(record.text);
        }
    }
    // A directory is read in no guaranteed order, so the records are sorted before they are
    // compared with a fixed list.
    std::sort(loaded.begin(), loaded.end());
    // The noentry library is reported as loaded too, although it was closed with a warning. This
    // record therefore means that the file was tried, not that it supplied anything.
    EXPECT_EQ(loaded, (std::vector<std::string>{"Loaded plugin: " + folder + "/libmessagesonly.so",
                                                "Loaded plugin: " + folder + "/libnoentry.so",
                                                "Loaded plugin: " + folder + "/libterrain.so"}));
    EXPECT_EQ(manager.GetLoadedPlugins(), (Loaded{{"terrain", false}}));
    EXPECT_TRUE(manager.FactoryExists(SID("Water")));
}

TEST_F(PluginLibraryTest, LoadPluginsInDirOfAMissingFolderOnlySaysSo)
{
    TestSystemInterface systemInterface;
    const std::string folder = (scratch / "missing").string();

    // A missing folder is no error: it leaves one record and no "Looking for plugins" line, so the
    // check comes before the scan.
    manager.LoadPluginsInDir(folder + "/");

    const std::vector<Record> expected = {
        {LogLevel::SeverityAlways, Unit, "LoadPluginsInDir", "Plugin folder not found! Path: " + folder},
    };
    EXPECT_EQ(RecordsOf(capture), expected);
}

TEST_F(PluginLibraryTest, LoadPluginsInDirNeedsTheSystemInterface)
{
    // A precondition of the test, not a result: an interface left installed by an earlier test
    // would make the scan run, and the expected error would not appear.
    ASSERT_EQ(GetSystemInterface(), nullptr);

    manager.LoadPluginsInDir(PluginFolder);

    const std::vector<Record> expected = {
        {LogLevel::SeverityError, Unit, "LoadPluginsInDir",
         "No system interface installed; cannot look for plugins in " + PluginFolder},
    };
    EXPECT_EQ(RecordsOf(capture), expected);
    EXPECT_TRUE(manager.GetLoadedPlugins().empty());
}

namespace {

// Entry points of a plug-in linked into the test program.
std::vector<std::string> linkedTrace;

struct LinkedTag
{
    static constexpr const char* Name = "Linked";
};

void LinkedMessages(MessageFactory& factory)
{
    // Records whether the proxy passed the process-wide message factory, so that a wrong argument
    // shows up in the trace comparison.
    linkedTrace.push_back(&factory == MessageFactory::GetInstance() ? "messages" : "messages to another factory");
}

void LinkedFactories(std::list<ComponentPluginFactory*>& factories)
{
    linkedTrace.push_back(factories.empty() ? "factories" : "factories into a filled list");
    ComponentPluginFactory* linked = new ComponentPluginFactoryImpl<TaggedSystem<LinkedTag>>("Linked", "");
    // The null stands between two real factories to show that the one behind it is still
    // registered.
    ComponentPluginFactory* missing = nullptr;
    ComponentPluginFactory* alsoLinked = new ComponentPluginFactoryImpl<AlphaSystem>("AlsoLinked", "");
    // The number states how many factories follow and has to match them, with the null counted as
    // one.
    AddToList(factories, 3, linked, missing, alsoLinked);
}

}  // namespace

TEST(PluginFunctionProxy, RegistersMessagesFirstThenTheFactoriesWithTheProcessWideManager)
{
    LogCapture capture;
    ComponentPluginManager& manager = *ComponentPluginManager::GetInstance();

    // Constructing the proxy does the whole registration; no further call is needed. The function
    // for the factories comes first in the argument list but runs second.
    PluginFunctionProxy first(&LinkedFactories, &LinkedMessages);

    EXPECT_EQ(linkedTrace, (std::vector<std::string>{"messages", "factories"}));
    ASSERT_TRUE(manager.FactoryExists(SID("Linked")));
    ASSERT_TRUE(manager.FactoryExists(SID("AlsoLinked")));
    // A linked-in plug-in has no shared library to keep open, so its factories carry none and it
    // does not appear among the loaded plug-ins either.
    EXPECT_EQ(manager.GetPluginFactory(SID("Linked"))->GetLibrary(), nullptr);
    EXPECT_TRUE(manager.GetLoadedPlugins().empty());
    const std::vector<Record> expected = {
        {LogLevel::SeverityError, Unit, "PluginFunctionProxy",
         "A linked-in plugin handed over a null factory; it is skipped"},
    };
    EXPECT_EQ(RecordsOf(capture), expected);

    // A second registration is refused; the refused factories are deleted (the leak check sees it).
    capture.Clear();
    ComponentPluginFactory* registered = manager.GetPluginFactory(SID("Linked"));
    // The message function may be null. The factory function runs again and makes two new objects,
    // both of which are refused because their types are taken.
    PluginFunctionProxy second(&LinkedFactories, nullptr);
    EXPECT_EQ(manager.GetPluginFactory(SID("Linked")), registered);
    EXPECT_EQ(capture.Count("Factory already registered with type Linked"), 1u);
    EXPECT_EQ(capture.Count("Factory already registered with type AlsoLinked"), 1u);
}

TEST(AddToList, AppendsInArgumentOrder)
{
    ComponentPluginFactoryImpl<AlphaSystem> a("A", "");
    ComponentPluginFactoryImpl<AlphaSystem> b("B", "");
    ComponentPluginFactoryImpl<AlphaSystem> c("C", "");
    // The list starts with an element, which shows that new ones go behind it and that it is not
    // cleared. The same pointer is passed again below, so duplicates are kept.
    std::list<ComponentPluginFactory*> list = {&c};

    AddToList(list, 3, static_cast<ComponentPluginFactory*>(&a), static_cast<ComponentPluginFactory*>(&b),
              static_cast<ComponentPluginFactory*>(&c));
    // A count of zero or less appends nothing.
    AddToList(list, 0);
    AddToList(list, -2);

    EXPECT_EQ(list, (std::list<ComponentPluginFactory*>{&c, &a, &b, &c}));
}
