#include <Velmora/assetreader.h>

#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/resourcemanager.h>

#include "logcapture.h"
#include "testsysteminterface.h"
#include "watchdog.h"

#include <osg/Geode>
#include <osg/Image>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::Watchdog;

namespace {

const AssetUser User{"StaticMesh", "Mesh"};

// Files of every kind that the rules refuse, beside one good model and one good image, in the
// test's working folder. The script would leave "marker" behind if it ever ran.
class AssetReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* fifo : {"pipe.osgt", "pipe.png", "pipe.ttf", "pipe.vert"})
        {
            std::filesystem::remove(fifo);
            ASSERT_EQ(::mkfifo(fifo, 0600), 0) << fifo;
        }
        std::filesystem::create_directories("folder.vert");
        std::filesystem::remove("marker");
        std::ofstream("script.lua") << "io.open(\"marker\", \"w\"):close()\nreturn nil\n";
        std::ofstream("model.osgt.lua") << "io.open(\"marker\", \"w\"):close()\nreturn nil\n";
        std::ofstream("twelve.rgb") << "not an image";
        std::ofstream("skin.vert") << "void main() {}\n";
        const osg::ref_ptr<osg::Geode> model = new osg::Geode;
        ASSERT_TRUE(osgDB::writeNodeFile(*model, "model.osgt"));
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        ASSERT_TRUE(osgDB::writeImageFile(*image, "image.png"));
    }

    VelmoraTest::TestSystemInterface systemInterface;
};

struct Case
{
    AssetKind kind;
    std::string path;
    AssetStatus expected;
    std::string why;
};

AssetStatus Read(AssetKind kind, const std::string& path)
{
    switch (kind)
    {
    case AssetKind::Model:
    {
        osg::ref_ptr<osg::Node> node;
        return ReadModelAsset(path, User, node);
    }
    case AssetKind::Image:
    {
        osg::ref_ptr<osg::Image> image;
        return ReadImageAsset(path, User, image);
    }
    case AssetKind::Font:
    {
        osg::ref_ptr<osg::Object> font;
        return ReadFontAsset(path, User, font);
    }
    case AssetKind::Shader:
    {
        std::string source;
        return ReadShaderAsset(path, User, source);
    }
    }
    return AssetStatus::Missing;
}

// Every refusal is one record naming the user, the path and why; nothing blocks, nothing runs.
TEST_F(AssetReaderTest, OnlyRegularFilesOfTheKindsFormatsAreRead)
{
    const Case cases[] = {
        {AssetKind::Model, "model.osgt", AssetStatus::Read, ""},
        {AssetKind::Image, "image.png", AssetStatus::Read, ""},
        {AssetKind::Shader, "skin.vert", AssetStatus::Read, ""},
        {AssetKind::Model, "nowhere.osgt", AssetStatus::Missing, ""},
        {AssetKind::Model, "pipe.osgt", AssetStatus::Refused, "not a regular file"},
        {AssetKind::Image, "pipe.png", AssetStatus::Refused, "not a regular file"},
        {AssetKind::Font, "pipe.ttf", AssetStatus::Refused, "not a regular file"},
        {AssetKind::Shader, "pipe.vert", AssetStatus::Refused, "not a regular file"},
        {AssetKind::Shader, "folder.vert", AssetStatus::Refused, "not a regular file"},
        {AssetKind::Model, "script.lua", AssetStatus::Refused, "the format \"lua\" is not read as a model"},
        {AssetKind::Image, "script.lua", AssetStatus::Refused, "the format \"lua\" is not read as an image"},
        {AssetKind::Model, "model.osgt.lua", AssetStatus::Refused, "the format \"lua\" is not read as a model"},
        {AssetKind::Model, "model.osgt.2,0,0.trans", AssetStatus::Refused,
         "the format \"trans\" is not read as a model"},
        {AssetKind::Image, "http://localhost:1/face.png", AssetStatus::Refused, "a URL is never read"},
        {AssetKind::Model, "image.png", AssetStatus::Refused, "the format \"png\" is not read as a model"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        Watchdog watchdog(20);
        LogCapture log;
        EXPECT_EQ(Read(c.kind, c.path), c.expected);
        if (c.expected == AssetStatus::Refused)
        {
            EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused StaticMesh Mesh path " + c.path + ": " + c.why});
        }
        else if (c.expected == AssetStatus::Missing)
        {
            EXPECT_EQ(log.Texts(), std::vector<std::string>{"Missing StaticMesh Mesh path " + c.path +
                                                            ": not found in the data folders " +
                                                            std::filesystem::current_path().string()});
        }
        else
        {
            EXPECT_TRUE(log.Records().empty());
        }
    }
    EXPECT_FALSE(std::filesystem::exists("marker"));
}

// The rgb reader trusts the sizes in a file's header: a short file that is no image made it
// allocate gigabytes (a throw out of the read, or the sanitizer's abort).
TEST_F(AssetReaderTest, AShortFileThatIsNoSgiImageIsRefused)
{
    LogCapture log;
    osg::ref_ptr<osg::Image> image;
    EXPECT_EQ(ReadImageAsset("twelve.rgb", User, image), AssetStatus::Refused);
    EXPECT_FALSE(image.valid());
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused StaticMesh Mesh path twelve.rgb: not an SGI image"});

    osg::ref_ptr<osg::Image> real = new osg::Image;
    real->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(osgDB::writeImageFile(*real, "real.rgb"));
    EXPECT_EQ(ReadImageAsset("real.rgb", User, image), AssetStatus::Read);
}

// The core's resource cache reads its meshes by the same rules.
TEST_F(AssetReaderTest, TheResourceCacheRefusesTheSame)
{
    EntityManager manager;
    ResourceManager& resources = *ResourceManager::GetInstance();
    for (const std::string path : {"pipe.osgt", "script.lua", "model.osgt.lua", "http://localhost:1/model.osgt"})
    {
        SCOPED_TRACE(path);
        Watchdog watchdog(20);
        LogCapture log;
        EXPECT_FALSE(resources.GetNode(manager, path, ResourceManager::CACHE_ALL, User).valid());
        ASSERT_EQ(log.Records().size(), 1u);
        EXPECT_EQ(log.Records()[0].text.rfind("Refused StaticMesh Mesh path " + path + ": ", 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists("marker"));
    EXPECT_TRUE(resources.GetNode(manager, "model.osgt", ResourceManager::CACHE_ALL, User).valid());
}

}  // namespace
