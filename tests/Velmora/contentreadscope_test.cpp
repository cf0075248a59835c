#include <Velmora/assetreader.h>

#include "logcapture.h"
#include "patchfile.h"

#include <osg/Geode>
#include <osg/Group>
#include <osgDB/FileNameUtils>
#include <osgDB/Options>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::ReplaceInFile;

namespace {

const AssetUser User{"StaticMesh", "Mesh"};

// The shared libraries mapped into the process.
std::set<std::string> LoadedLibraries()
{
    std::set<std::string> libraries;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
    {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos)
        {
            libraries.insert(line.substr(path));
        }
    }
    return libraries;
}

// Copies the payload to every name, relative to the working folder, that the toolkit would try
// for the namespace or compressor.
void PlantPayload(const std::string& name)
{
    osgDB::Registry& registry = *osgDB::Registry::instance();
    for (const std::string& library :
         {registry.createLibraryNameForNodeKit(name), registry.createLibraryNameForExtension(name),
          registry.createLibraryNameForExtension("serializers_" + name),
          registry.createLibraryNameForExtension("deprecated_" + name),
          registry.createLibraryNameForExtension("compressor_" + name)})
    {
        // Left as it is, "lib/../x" needs a "lib" folder to reach "x".
        const std::filesystem::path folder = std::filesystem::path(library).parent_path();
        if (!folder.empty())
        {
            std::filesystem::create_directories(folder);
        }
        std::filesystem::copy_file(VELMORA_TEST_PAYLOAD, library, std::filesystem::copy_options::overwrite_existing);
    }
}

struct HostileModel
{
    std::string path;
    std::string sound;
    std::string from;
    std::string to;
    std::string library;
};

// A model naming a class, namespace or compressor the toolkit does not know made it load a
// library by that name: an installed plug-in, one in the working folder, or one reached through
// "lib/..". The libraries wait in the working folder; the models are refused, with a record,
// and nothing is loaded or run.
TEST(ContentReadScopeTest, ModelsNamingWhatNoLoadedLibraryKnowsLoadNothing)
{
    std::filesystem::remove("payload-ran");
    for (const char* name : {"nsx", "nszz", "/../data/models/payload"})
    {
        PlantPayload(name);
    }
    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->addChild(new osg::Geode);
    ASSERT_TRUE(osgDB::writeNodeFile(*model, "sound.osgt"));
    ASSERT_TRUE(osgDB::writeNodeFile(*model, "sound.osgb"));
    ASSERT_TRUE(osgDB::writeNodeFile(*model, "sound.osg"));
    const osg::ref_ptr<osgDB::Options> compressed = new osgDB::Options("Compressor=zlib");
    ASSERT_TRUE(osgDB::writeNodeFile(*model, "zlib.osgb", compressed.get()));

    // The first read loads what reading content needs; after it, nothing more.
    osg::ref_ptr<osg::Node> node;
    for (const char* sound : {"sound.osgt", "sound.osgb", "sound.osg", "zlib.osgb"})
    {
        ASSERT_EQ(ReadModelAsset(sound, User, node), AssetStatus::Read) << sound;
    }
    const std::set<std::string> before = LoadedLibraries();

    const HostileModel models[] = {
        {"namespace.osgt", "sound.osgt", "osg::Geode", "nsx::Geode", "libnsx.so"},
        {"class.osgt", "sound.osgt", "osg::Geode", "osg::Evil", "libosg.so"},
        {"plugin.osgt", "sound.osgt", "osg::Geode", "lua::Geode", "liblua.so"},
        {"escape.osgt", "sound.osgt", "osg::Geode", "/../data/models/payload::Geode", "lib/../data/models/payload.so"},
        {"namespace.osgb", "sound.osgb", "osg::Geode", "nsx::Geode", "libnsx.so"},
        {"compressor.osgb", "zlib.osgb", "zlib", "nszz", "libnszz.so"},
        {"namespace.osg", "sound.osg", "Geode {", "nsx::Geode {", "libnsx.so"},
    };
    for (const HostileModel& hostile : models)
    {
        SCOPED_TRACE(hostile.path);
        std::filesystem::copy_file(hostile.sound, hostile.path, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(ReplaceInFile(hostile.path, hostile.from, hostile.to));
        LogCapture log;
        node = nullptr;
        EXPECT_EQ(ReadModelAsset(hostile.path, User, node), AssetStatus::Refused);
        EXPECT_FALSE(node.valid());
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused StaticMesh Mesh path " + hostile.path +
                                                        ": it names a class, namespace or compressor no loaded "
                                                        "library knows (" +
                                                        hostile.library + ")"});
    }

    // A host's own file search, set after the first read, does not open the way again.
    osgDB::Registry::instance()->setFindFileCallback(new osgDB::FindFileCallback);
    LogCapture log;
    EXPECT_EQ(ReadModelAsset("namespace.osgt", User, node), AssetStatus::Refused);
    EXPECT_EQ(log.Texts().size(), 1u);

    EXPECT_EQ(LoadedLibraries(), before);
    EXPECT_FALSE(std::filesystem::exists("payload-ran"));
}

}  // namespace
