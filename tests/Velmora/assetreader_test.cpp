#include <Velmora/assetreader.h>

#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/resourcemanager.h>
#include <Velmora/stackmark.h>

#include "logcapture.h"
#include "memorylimit.h"
#include "patchfile.h"
#include "testsysteminterface.h"
#include "watchdog.h"

#include <osg/BindImageTexture>
#include <osg/Camera>
#include <osg/FragmentProgram>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/ImageSequence>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/PrimitiveSet>
#include <osg/Program>
#include <osg/ProxyNode>
#include <osg/ScriptEngine>
#include <osg/Shape>
#include <osg/Texture2D>
#include <osg/Texture3D>
#include <osg/VertexProgram>
#include <osgAnimation/BasicAnimationManager>
#include <osgAnimation/MorphGeometry>
#include <osgAnimation/RigGeometry>
#include <osgAnimation/StackedTranslateElement>
#include <osgAnimation/UpdateMatrixTransform>
#include <osgAnimation/UpdateUniform>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgParticle/ConnectedParticleSystem>
#include <osgParticle/ConstantRateCounter>
#include <osgParticle/ExplosionEffect>
#include <osgParticle/LinearInterpolator>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/OrbitOperator>
#include <osgParticle/ParticleEffect>
#include <osgParticle/ParticleSystemUpdater>
#include <osgParticle/RandomRateCounter>
#include <osgTerrain/Layer>
#include <osgTerrain/Locator>
#include <osgTerrain/TerrainTile>
#include <osgText/Text>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::MemoryLimit;
using VelmoraTest::ReplaceInFile;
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
        std::ofstream("scene.dae") << "<COLLADA/>";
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
        {AssetKind::Model, "scene.dae", AssetStatus::Refused, "the format \"dae\" is not read as a model"},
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

// The PLY and 3DS readers follow what the file says without bounds (four bytes "ply\n" made the
// PLY reader free a pointer it never set): neither format is read.
TEST_F(AssetReaderTest, PlyAnd3dsAreNotReadAsModels)
{
    std::ofstream("header.ply") << "ply\n";
    std::ofstream("mesh.3ds", std::ios::binary) << std::string("\x4d\x4d\xff\xff\xff\x7f", 6);
    for (const std::string path : {"header.ply", "mesh.3ds"})
    {
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(path, User, node), AssetStatus::Refused);
        const std::string extension = path.substr(path.find('.') + 1);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused StaticMesh Mesh path " + path + ": the format \"" +
                                                        extension + "\" is not read as a model"});
    }
}

// Writes `text` as the model file `path` and reads it: read without a record when `why` is empty,
// else refused with one record saying why.
void ExpectModelRead(const std::string& path, const std::string& text, const std::string& why)
{
    SCOPED_TRACE(text.substr(0, 80));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    Watchdog watchdog(20);
    LogCapture log;
    osg::ref_ptr<osg::Node> node;
    const AssetStatus status = ReadModelAsset(path, User, node);
    if (why.empty())
    {
        EXPECT_EQ(status, AssetStatus::Read);
        EXPECT_TRUE(log.Records().empty());
        return;
    }
    EXPECT_EQ(status, AssetStatus::Refused);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused StaticMesh Mesh path " + path + ": " + why});
}

std::string Repeated(const std::string& text, std::size_t times)
{
    std::string repeated;
    for (std::size_t time = 0; time < times; ++time)
    {
        repeated += text;
    }
    return repeated;
}

// An .obj reaches its reader only when every index names data defined above it, in a form the
// check reads as the reader does; the reader read past its arrays for an index out of range.
TEST_F(AssetReaderTest, AnObjIsReadOnlyWhenEveryIndexHolds)
{
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string mapped = triangle + "vt 0 0\nvt 1 0\nvt 0 1 0\nvn 0 0 1\n";
    const std::pair<std::string, std::string> cases[] = {
        {triangle + "f 1 2 3\n", ""},
        {"# a triangle\r\n  " + triangle + "o one\r\ng a b\r\ns 1\r\nusemtl none\r\nf 1 2 3\r\n", ""},
        {triangle + "f -3 -2 -1\nl 1 2\np 3\n", ""},
        {mapped + "f 1/1/1 2/2/1 3/3/1\nf -1/-1/-1 1/1/1 2/2/1\n", ""},
        {triangle + "f 1 2 4\n", "its line 4 holds a corner \"4\" naming a vertex not defined above it (3 are)"},
        {triangle + "f 1 2 1000000\n",
         "its line 4 holds a corner \"1000000\" naming a vertex not defined above it (3 are)"},
        {triangle + "f 1 2 0\n", "its line 4 holds a corner \"0\" naming a vertex not defined above it (3 are)"},
        {triangle + "f -1 -2 -4\n", "its line 4 holds a corner \"-4\" naming a vertex not defined above it (3 are)"},
        {"f 1 2 3\n" + triangle, "its line 1 holds a corner \"1\" naming a vertex not defined above it (0 are)"},
        {mapped + "f 1/1 2/2 3/4\n",
         "its line 8 holds a corner \"3/4\" naming a texture coordinate not defined above it (3 are)"},
        {mapped + "f 1//1 2//1 3//2\n",
         "its line 8 holds a corner \"3//2\" naming a normal not defined above it (1 are)"},
        {mapped + "f 1/1 2 3\n", "its line 8 holds corners of more than one form (\"2\")"},
        {mapped + "f 1 2 3\nf 1/1 2/2 3/3\n", "its line 9 holds corners of more than one form (\"1/1\")"},
        {triangle + "f 1/ 2 3\n", "its line 4 holds the corner \"1/\""},
        {triangle + "f 1 2\n", "its line 4 holds an \"f\" with fewer than 3 corners"},
        {triangle + "# a face\rf 1 2 4\n", "its line 4 holds a corner \"4\" naming a vertex not defined above it (3 are)"},
        {triangle + "# a face \\\nf 1 2 3\n", "its line 4 holds a backslash"},
        {triangle + "#" + std::string(4094, 'x') + "f 1 2 9\n", "its line 4 holds a line longer than 1024 bytes"},
        {"v 0 0 0 1 0 0\n", "its line 1 holds a \"v\" that is not 3 plain numbers"},
        {"v nan 0 0\n", "its line 1 holds a \"v\" that is not 3 plain numbers"},
        {"vt 0\n", "its line 1 holds a \"vt\" that is not 2 or 3 plain numbers"},
        {"v\t0 0 0\n", "its line 1 holds the statement \"v\t0\", which is not read"},
        {"vp 0 0\n", "its line 1 holds the statement \"vp\", which is not read"},
        // The reader leads a statement with spaces and tabs only: a vertex led by another white
        // space is none to it, and a face naming one read far past its vertices.
        {triangle + Repeated("\vv 0 0 1\n", 5000) + "f 1 2 5003\n",
         "its line 4 holds the statement \"\vv\", which is not read"},
        {triangle + Repeated("\fv 0 0 1\n", 5000) + "f 1 2 5003\n",
         "its line 4 holds the statement \"\fv\", which is not read"},
    };
    for (const auto& c : cases)
    {
        ExpectModelRead("mesh.obj", c.first, c.second);
    }
}

// A binary .stl of the given facets, each a triangle at its height, whose header counts `counted`.
std::string BinaryStl(std::uint32_t counted, int facets)
{
    std::string bytes = std::string("binary part").append(69, ' ');
    const auto append = [&bytes](const void* value, std::size_t size) {
        bytes.append(static_cast<const char*>(value), size);
    };
    append(&counted, 4);
    for (int facet = 0; facet < facets; ++facet)
    {
        const float height = static_cast<float>(facet);
        const float values[12] = {0, 0, 1, 0, 0, height, 1, 0, height, 0, 1, height};
        append(values, sizeof values);
        bytes.append(2, '\0');
    }
    return bytes;
}

// An .stl reaches its reader only as whole facets of three vertices, each after its normal: the
// mesh the reader makes of a text file trusts three vertices to a normal, and wrote past its
// arrays for a facet of two vertices and for a file cut inside a facet. A text file must end its
// solids, and a binary one be as long as the facets it counts.
TEST_F(AssetReaderTest, AnStlIsReadOnlyAsWholeFacets)
{
    const auto facet = [](const std::string& height, int vertices) {
        const std::string corners[] = {"0 0 ", "1 0 ", "0 1 ", "1 1 "};
        std::string text = "  facet normal 0 0 1\n    outer loop\n";
        for (int vertex = 0; vertex < vertices; ++vertex)
        {
            text += "      vertex " + corners[vertex] + height + "\n";
        }
        return text + "    endloop\n  endfacet\n";
    };
    const std::string whole = "solid part\n" + facet("0", 3) + facet("1", 3) + "endsolid part\n";
    std::string crlf;
    for (const char character : whole + "solid other\n" + facet("2", 3) + "endsolid\n")
    {
        crlf += character == '\n' ? std::string("\r\n") : std::string(1, character);
    }
    const std::string begun = "solid part\n" + facet("0", 3) + "  facet normal 0 0 1\n    outer loop\n";
    const std::pair<std::string, std::string> cases[] = {
        {whole, ""},
        {crlf, ""},
        {BinaryStl(2, 2), ""},
        {"solid part\n" + facet("0", 3) + facet("1", 2) + facet("2", 3) + "endsolid part\n",
         "its line 13 holds \"endloop\" where \"vertex\" belongs"},
        {"solid part\n" + facet("0", 4) + "endsolid part\n", "its line 7 holds \"vertex\" where \"endloop\" belongs"},
        {begun + "      vertex 0 0", "its line 11 holds a \"vertex\" line not of the form \"vertex x y z\""},
        {begun + "      vertex 0 0 1\n", "the file ends inside a solid"},
        {"solid part\n" + facet("0", 3), "the file ends inside a solid"},
        {"solid part\n" + facet("nan", 3) + "endsolid part\n",
         "its line 4 holds a \"vertex\" line not of the form \"vertex x y z\""},
        {"solid part\n" + std::string("  ") + '\0' + "\nendsolid part\n", "its line 2 holds a zero byte"},
        {"solid " + std::string(300, 'x') + "\nendsolid\n", "its line 1 holds a line longer than 255 bytes"},
        {BinaryStl(3, 2), "a count of 3 facets in a file of 184 bytes"},
        {"no model at all", "not an STL model"},
    };
    for (const auto& c : cases)
    {
        ExpectModelRead("part.stl", c.first, c.second);
    }
}

std::string FileText(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

// Reads the first `length` bytes of `text` as the model "cut.<extension>": never a crash, a hang
// or a read of what the file does not hold. The text formats and the binary ones with an end to
// find are refused with one record saying why, the .ive reader refuses such a file itself, and an
// .obj, whose lines may end anywhere, may be read as far as it goes.
void ExpectCutRefused(const std::string& text, std::size_t length, const std::string& extension)
{
    const std::string path = "cut." + extension;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, length);
    SCOPED_TRACE(path + " cut at " + std::to_string(length) + " of " + std::to_string(text.size()) + " bytes");
    LogCapture log;
    osg::ref_ptr<osg::Node> node;
    const AssetStatus status = ReadModelAsset(path, User, node);
    const std::vector<std::string> texts = log.Texts();
    if (status == AssetStatus::Refused)
    {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].rfind("Refused StaticMesh Mesh path " + path + ": ", 0), 0u) << texts[0];
    }
    else if (extension == "ive")
    {
        EXPECT_EQ(status, AssetStatus::Unreadable);
    }
    else
    {
        EXPECT_EQ(extension, "obj") << "read as " << static_cast<int>(status);
    }
}

// A model file cut short crashed the host in every format but .ive and .obj: the .osgt and .osgb
// readers handed a geometry a primitive-set list holding the null entry of a cut (a segfault), the
// .osgt reader looped for ever on a file cut inside a quoted string and the .osgb one on counts a
// cut left unwritten, the .osg reader of animations read past a cut, and the .stl reader wrote past
// its mesh for a cut inside a facet; .osg and .stl files cut short read as partial models. Each
// sample model, written in each format, is cut at many lengths, inside its first quoted string and
// before it too.
TEST_F(AssetReaderTest, AModelFileCutShortIsRefused)
{
    const Watchdog watchdog(120);
    const MemoryLimit limit(512);
    // The animated character has no mesh the .obj and .stl writers know.
    const std::pair<std::string, std::vector<std::string>> samples[] = {
        {"rover", {"osg", "osgt", "osgb", "ive", "obj", "stl"}}, {"character", {"osg", "osgt", "osgb", "ive"}}};
    std::vector<std::string> files;
    for (const auto& sample : samples)
    {
        const osg::ref_ptr<osg::Node> model =
            osgDB::readRefNodeFile(std::string(VELMORA_SAMPLE_MODELS) + "/" + sample.first + ".osgt");
        ASSERT_TRUE(model.valid()) << sample.first;
        for (const std::string& extension : sample.second)
        {
            files.push_back(sample.first + "." + extension);
            ASSERT_TRUE(osgDB::writeNodeFile(*model, files.back())) << files.back();
        }
        files.push_back(sample.first + "-packed.osgb");
        const osg::ref_ptr<osgDB::Options> packed = new osgDB::Options("Compressor=zlib");
        ASSERT_TRUE(osgDB::writeNodeFile(*model, files.back(), packed.get()));
    }
    constexpr std::size_t Cuts = 40;
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        const std::string text = FileText(file);
        const std::string extension = osgDB::getLowerCaseFileExtension(file);
        osg::ref_ptr<osg::Node> whole;
        ASSERT_EQ(ReadModelAsset(file, User, whole), AssetStatus::Read);
        std::vector<std::size_t> lengths;
        const std::size_t quote = text.find('"');
        if (extension == "osgt" || extension == "osg")
        {
            lengths = {quote, quote + 2};
        }
        // A cut of only the last white space leaves the whole model.
        const std::size_t modelEnd = text.find_last_not_of(" \t\r\n") + 1;
        for (std::size_t cut = 1; cut <= Cuts; ++cut)
        {
            lengths.push_back(std::min(text.size() * cut / (Cuts + 1), modelEnd - 1));
        }
        for (const std::size_t length : lengths)
        {
            ExpectCutRefused(text, length, extension);
        }
    }
}

// A triangle whose geometry lists its triangles and then `entry` as its primitive sets.
std::string ListingModel(const std::string& entry)
{
    return "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\nosg::Geode {\n  UniqueID 1\n"
           "  Drawables 1 {\n    osg::Geometry {\n      UniqueID 2\n      PrimitiveSetList 2 {\n"
           "        osg::DrawArrays {\n          UniqueID 3\n          Mode TRIANGLES\n          Count 3\n"
           "        }\n        " +
           entry +
           "\n      }\n      VertexArray TRUE {\n        osg::Vec3Array {\n          UniqueID 5\n"
           "          Binding BIND_PER_VERTEX\n          vector 3 {\n            0 0 0\n            1 0 0\n"
           "            0 1 0\n          }\n        }\n      }\n    }\n  }\n}\n";
}

// The toolkit's reader of a primitive-set list hands the geometry a missing entry, or one of
// another class, as null, which the geometry dereferenced at once (a segfault): such a model is
// refused, and the host's own read of it keeps the other entries.
TEST_F(AssetReaderTest, APrimitiveSetListWithAnEntryThatIsNoPrimitiveSetIsRefused)
{
    for (const std::string entry : {"osg::DrawArrays {\n          UniqueID 4\n          Mode POINTS\n          Count 3\n"
                                    "        }",
                                    "NULL", "osg::Group {\n          UniqueID 4\n        }"})
    {
        SCOPED_TRACE(entry);
        std::ofstream("listing.osgt", std::ios::trunc) << ListingModel(entry);
        const bool sound = entry.rfind("osg::DrawArrays", 0) == 0;
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset("listing.osgt", User, node), sound ? AssetStatus::Read : AssetStatus::Refused);
        EXPECT_EQ(log.Texts(), sound ? std::vector<std::string>{}
                                     : std::vector<std::string>{"Refused StaticMesh Mesh path listing.osgt: a "
                                                                "geometry's primitive-set list holds an entry that "
                                                                "is no primitive set"});

        const osg::ref_ptr<osg::Node> hostModel = osgDB::readRefNodeFile("listing.osgt");
        ASSERT_TRUE(hostModel.valid());
        const osg::Geometry* geometry = hostModel->asGroup()->getChild(0)->asGeometry();
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(geometry->getNumPrimitiveSets(), sound ? 2u : 1u);
    }
}

// A terrain tile builds its terrain when it is first traversed, and one without a locator or
// samples reads through a null pointer doing so: the model check crashed the load on the empty
// tile below. Such a tile is refused without being built; a sound one is read.
TEST_F(AssetReaderTest, ATerrainTileThatCannotBeBuiltIsRefusedUnbuilt)
{
    std::ofstream("empty-tile.osgt") << "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n"
                                        "osgTerrain::TerrainTile {\n  UniqueID 1\n}\n";
    osg::ref_ptr<osgTerrain::Locator> locator = new osgTerrain::Locator;
    locator->setTransformAsExtents(0.0, 0.0, 1.0, 1.0);
    osg::ref_ptr<osg::HeightField> samples = new osg::HeightField;
    samples->allocate(4, 4);
    osg::ref_ptr<osgTerrain::TerrainTile> tile = new osgTerrain::TerrainTile;
    tile->setElevationLayer(new osgTerrain::HeightFieldLayer(samples.get()));
    tile->getElevationLayer()->setLocator(locator.get());
    ASSERT_TRUE(osgDB::writeNodeFile(*tile, "tile.osgt"));
    tile->setElevationLayer(new osgTerrain::HeightFieldLayer(new osg::HeightField));
    tile->getElevationLayer()->setLocator(locator.get());
    ASSERT_TRUE(osgDB::writeNodeFile(*tile, "flat-tile.osgt"));

    const std::string refused = "Refused StaticMesh Mesh path ";
    const std::pair<std::string, std::string> tiles[] = {
        {"empty-tile.osgt", "it holds a terrain tile that cannot be built: neither its elevation layer nor its "
                            "first colour layer has a locator"},
        {"flat-tile.osgt", "it holds a terrain tile that cannot be built: its elevation layer has no samples"},
        {"tile.osgt", ""},
    };
    for (const auto& file : tiles)
    {
        SCOPED_TRACE(file.first);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        const AssetStatus status = ReadModelAsset(file.first, User, node);
        if (file.second.empty())
        {
            EXPECT_EQ(status, AssetStatus::Read);
            EXPECT_TRUE(log.Records().empty());
            continue;
        }
        EXPECT_EQ(status, AssetStatus::Refused);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{refused + file.first + ": " + file.second});
    }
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

// The last record, after any the toolkit's classes made looking files up as they were read.
std::string LastText(const LogCapture& log)
{
    const std::vector<std::string> texts = log.Texts();
    return texts.empty() ? std::string() : texts.back();
}

// A geometry carrying `carried` where the toolkit keeps a drawable's shape.
osg::Geometry* GeometryWithShape(osg::Shape* carried)
{
    auto* geometry = new osg::Geometry;
    geometry->setShape(carried);
    return geometry;
}

// An object of a listed class carrying a camera, a class off the list, as its user data.
template <typename Listed>
Listed* CarryingACamera(Listed* listed)
{
    listed->setUserData(new osg::Camera);
    return listed;
}

osg::Node* Holding(osg::Drawable* drawable)
{
    auto* geode = new osg::Geode;
    geode->addDrawable(drawable);
    return geode;
}

osg::Node* Holding(osg::StateSet* stateSet)
{
    auto* geode = new osg::Geode;
    geode->setStateSet(stateSet);
    return geode;
}

// A model that hides an object of a class off the list in one place of a listed class.
struct HiddenClass
{
    std::string place;
    std::function<osg::Node*()> model;
    std::string name;
};

std::vector<HiddenClass> HiddenClasses()
{
    const auto stateSet = [](const std::function<void(osg::StateSet&)>& fill) {
        auto* state = new osg::StateSet;
        fill(*state);
        return Holding(state);
    };
    return {
        {"a child", [] { return CarryingACamera(new osg::Group); }, "osg::Camera"},
        {"a user object",
         [] {
             auto* group = new osg::Group;
             group->getOrCreateUserDataContainer()->addUserObject(new osg::Script);
             return group;
         },
         "osg::Script"},
        {"a node's callback",
         [] {
             auto* group = new osg::Group;
             group->setUpdateCallback(new osg::ScriptNodeCallback);
             return group;
         },
         "osg::ScriptNodeCallback"},
        {"a state attribute",
         [=] { return stateSet([](osg::StateSet& state) { state.setAttribute(new osg::BindImageTexture); }); },
         "osg::BindImageTexture"},
        {"a texture attribute",
         [=] { return stateSet([](osg::StateSet& state) { state.setTextureAttribute(0, new osg::Texture3D); }); },
         "osg::Texture3D"},
        {"a uniform's callback",
         [=] {
             return stateSet([](osg::StateSet& state) {
                 auto* uniform = new osg::Uniform("colour", osg::Vec3f());
                 uniform->setUpdateCallback(new osgAnimation::UpdateVec3fUniform);
                 state.addUniform(uniform);
             });
         },
         "osgAnimation::UpdateVec3fUniform"},
        {"a program's shader",
         [=] {
             return stateSet([](osg::StateSet& state) {
                 auto* program = new osg::Program;
                 program->addShader(CarryingACamera(new osg::Shader(osg::Shader::VERTEX, "void main() {}")));
                 state.setAttribute(program);
             });
         },
         "osg::Camera"},
        {"a primitive set",
         [] {
             auto* geometry = new osg::Geometry;
             geometry->addPrimitiveSet(new osg::MultiDrawArrays);
             return Holding(geometry);
         },
         "osg::MultiDrawArrays"},
        {"texture coordinates",
         [] {
             auto* geometry = new osg::Geometry;
             geometry->setTexCoordArray(0, CarryingACamera(new osg::Vec2Array(1)), osg::Array::BIND_PER_VERTEX);
             return Holding(geometry);
         },
         "osg::Camera"},
        {"a drawable's shape", [] { return Holding(GeometryWithShape(new osg::Box)); }, "osg::Box"},
        {"a rig's source geometry",
         [] {
             auto* rig = new osgAnimation::RigGeometry;
             rig->setInfluenceMap(new osgAnimation::VertexInfluenceMap);
             rig->setSourceGeometry(GeometryWithShape(new osg::Box));
             return Holding(rig);
         },
         "osg::Box"},
        {"a morph target",
         [] {
             auto* morph = new osgAnimation::MorphGeometry;
             morph->addMorphTarget(GeometryWithShape(new osg::Cone));
             return Holding(morph);
         },
         "osg::Cone"},
        {"an animation",
         [] {
             auto* manager = new osgAnimation::BasicAnimationManager;
             manager->registerAnimation(CarryingACamera(new osgAnimation::Animation));
             auto* group = new osg::Group;
             group->setUpdateCallback(manager);
             return group;
         },
         "osg::Camera"},
        {"a stacked transform",
         [] {
             auto* update = new osgAnimation::UpdateMatrixTransform("bone");
             update->getStackedTransforms().push_back(
                 CarryingACamera(new osgAnimation::StackedTranslateElement("move", osg::Vec3())));
             auto* transform = new osg::MatrixTransform;
             transform->setUpdateCallback(update);
             return transform;
         },
         "osg::Camera"},
        {"a particle system of an updater",
         [] {
             auto* updater = new osgParticle::ParticleSystemUpdater;
             updater->addParticleSystem(new osgParticle::ConnectedParticleSystem);
             return updater;
         },
         "osgParticle::ConnectedParticleSystem"},
        {"a particle program's operator",
         [] {
             auto* program = new osgParticle::ModularProgram;
             program->addOperator(new osgParticle::OrbitOperator);
             return program;
         },
         "osgParticle::OrbitOperator"},
        {"a particle template's interpolator",
         [] {
             auto* particles = new osgParticle::ParticleSystem;
             osgParticle::Particle particle;
             particle.setSizeInterpolator(CarryingACamera(new osgParticle::LinearInterpolator));
             particles->setDefaultParticleTemplate(particle);
             return Holding(particles);
         },
         "osg::Camera"},
        {"a terrain tile's colour layer",
         [] {
             auto* tile = new osgTerrain::TerrainTile;
             tile->setColorLayer(0, new osgTerrain::ContourLayer);
             return tile;
         },
         "osgTerrain::ContourLayer"},
        {"a composite layer's layer",
         [] {
             auto* composite = new osgTerrain::CompositeLayer;
             composite->addLayer(new osgTerrain::SwitchLayer);
             auto* tile = new osgTerrain::TerrainTile;
             tile->setColorLayer(0, composite);
             return tile;
         },
         "osgTerrain::SwitchLayer"},
        {"an image layer's image",
         [] {
             auto* image = new osg::Image;
             image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
             image->setWriteHint(osg::Image::STORE_INLINE);
             auto* tile = new osgTerrain::TerrainTile;
             tile->setColorLayer(0, new osgTerrain::ImageLayer(CarryingACamera(image)));
             return tile;
         },
         "osg::Camera"},
    };
}

// The object model has more places than any list of them: the walk goes into every object a
// listed class holds, by the toolkit's serializers or by the class's own members, and a model
// holding any class off the list is refused, named in the record. An overlay node's subgraph,
// which the overlay's own traversal pages with no options, is one such place; the rest hide a
// class off the list in each place of the listed classes.
TEST_F(AssetReaderTest, AModelHoldingAClassOffTheListIsRefusedNamingIt)
{
    std::ofstream("overlay.osgt") << "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n"
                                     "osgSim::OverlayNode {\n  UniqueID 1\n  OverlaySubgraph TRUE {\n"
                                     "    osg::PagedLOD {\n      UniqueID 2\n    }\n  }\n}\n";
    std::ofstream("bump.osgt") << "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n"
                                  "osgFX::BumpMapping {\n  UniqueID 1\n}\n";
    std::vector<std::pair<std::string, std::string>> models = {{"overlay.osgt", "osgSim::OverlayNode"},
                                                               {"bump.osgt", "osgFX::BumpMapping"}};
    for (const HiddenClass& hidden : HiddenClasses())
    {
        const osg::ref_ptr<osg::Node> model = hidden.model();
        const std::string path = "hidden " + hidden.place + ".osgt";
        ASSERT_TRUE(osgDB::writeNodeFile(*model, path)) << hidden.place;
        models.emplace_back(path, hidden.name);
    }
    for (const auto& [path, name] : models)
    {
        SCOPED_TRACE(path);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(path, User, node), AssetStatus::Refused);
        // An overlay node looks its shaders up by name as it is made, before any check.
        EXPECT_EQ(LastText(log), "Refused StaticMesh Mesh path " + path + ": it holds an object of the class " + name +
                                     ", which is not read as content");
    }
}

// A model's own particles: an emitter feeding a particle system, as the Particle component's.
struct EmitterModel
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    osg::ref_ptr<osgParticle::ParticleSystem> particles = new osgParticle::ParticleSystem;

    EmitterModel()
    {
        emitter->setParticleSystem(particles.get());
        root->addChild(emitter.get());
        root->addChild(Holding(particles.get()));
    }

    void Rate(double perSecond, int minimum)
    {
        auto* counter = new osgParticle::ConstantRateCounter;
        counter->setNumberOfParticlesPerSecondToCreate(perSecond);
        counter->setMinimumNumberOfParticlesToCreate(minimum);
        emitter->setCounter(counter);
    }
};

// A model's own emitter had no cap at all: at 60,000 particles a second the host grew by 1.9 GiB
// in 40 s, at 200,000 it aborted, immortal particles pile up for ever, and an emitter missing its
// counter or placer (a file naming another class there) crashed the first frame.
// Each is refused, like the Particle component's values out of range; an explosion effect builds
// its emitter from its intensity.
TEST_F(AssetReaderTest, AModelsOwnEmittersKeepTheParticleComponentsCaps)
{
    struct EmitterCase
    {
        std::function<void(EmitterModel&)> change;
        std::pair<std::string, std::string> patch;
        std::string why;
    };
    const EmitterCase cases[] = {
        {[](EmitterModel& model) { model.Rate(60000.0, 0); }, {},
         "an emitter whose counter makes 60000 particles a second, outside 0 to 10000"},
        {[](EmitterModel& model) { model.Rate(0.0, 5000); }, {},
         "an emitter whose counter makes at least 5000 particles a frame, outside 0 to 1000"},
        {[](EmitterModel& model) {
             auto* counter = new osgParticle::RandomRateCounter;
             counter->setRateRange(200000.0f, 200000.0f);
             model.emitter->setCounter(counter);
         },
         {}, "an emitter whose counter makes 200000 to 200000 particles a second, outside 0 to 10000"},
        {[](EmitterModel& model) {
             osgParticle::Particle immortal;
             immortal.setLifeTime(0.0);
             model.particles->setDefaultParticleTemplate(immortal);
         },
         {}, "particles that live 0 s, outside above 0 to 60 s"},
        {[](EmitterModel& model) {
             osgParticle::Particle lasting;
             lasting.setLifeTime(1e9);
             model.emitter->setParticleTemplate(lasting);
             model.emitter->setUseDefaultTemplate(false);
         },
         {}, "particles that live 1e+09 s, outside above 0 to 60 s"},
        {[](EmitterModel& model) { model.Rate(0.0, 0); },
         {"osgParticle::ConstantRateCounter", "osgParticle::PointPlacer"}, "an emitter without a counter"},
        {[](EmitterModel&) {}, {"osgParticle::PointPlacer", "osgParticle::ConstantRateCounter"},
         "an emitter without a placer or a shooter"},
    };
    std::vector<std::pair<std::string, std::string>> models;
    for (const EmitterCase& c : cases)
    {
        EmitterModel model;
        c.change(model);
        const std::string path = "emitter" + std::to_string(models.size()) + ".osgt";
        ASSERT_TRUE(osgDB::writeNodeFile(*model.root, path));
        ASSERT_TRUE(c.patch.first.empty() || ReplaceInFile(path, c.patch.first, c.patch.second)) << path;
        models.emplace_back(path, c.why);
    }
    osg::ref_ptr<osgParticle::ExplosionEffect> explosion = new osgParticle::ExplosionEffect;
    explosion->setIntensity(1e6f);
    ASSERT_TRUE(osgDB::writeNodeFile(*explosion, "explosion.osgt"));
    models.emplace_back("explosion.osgt",
                        "an emitter whose counter makes 5e+07 to 1e+08 particles a second, outside 0 to 10000");
    for (const auto& [path, why] : models)
    {
        SCOPED_TRACE(path);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(path, User, node), AssetStatus::Refused);
        // An explosion effect looks its texture up by name as it is made.
        EXPECT_EQ(LastText(log), "Refused StaticMesh Mesh path " + path + ": it holds " + why);
    }
}

// An emitter within the caps is read, and its constant-rate counter made to count its per-frame
// minimum toward the cap of particles a second, as the Particle component's does: before, one
// second at 60 frames made 60,000 particles, and the particle system made room for 3.6 million.
TEST_F(AssetReaderTest, AModelsConstantRateCounterCountsTowardTheParticlesASecondCap)
{
    EmitterModel model;
    model.Rate(0.0, 1000);
    osgParticle::Particle lasting;
    lasting.setLifeTime(60.0);
    model.particles->setDefaultParticleTemplate(lasting);
    ASSERT_TRUE(osgDB::writeNodeFile(*model.root, "emitter.osgt"));

    LogCapture log;
    osg::ref_ptr<osg::Node> node;
    ASSERT_EQ(ReadModelAsset("emitter.osgt", User, node), AssetStatus::Read);
    auto* emitter = dynamic_cast<osgParticle::ModularEmitter*>(node->asGroup()->getChild(0));
    ASSERT_NE(emitter, nullptr);
    int made = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        made += emitter->getCounter()->numParticlesToCreate(1.0 / 60.0);
    }
    EXPECT_LE(made, 10001);
    EXPECT_LE(emitter->getCounter()->getEstimatedMaxNumOfParticles(60.0), 600000);
}

// A data folder "data" in the working folder, the only one on the data paths, beside a folder
// "outside" that is none; a script left in both would leave "marker" behind if it ever ran.
class DataFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::remove_all("data");
        std::filesystem::remove_all("outside");
        std::filesystem::remove("marker");
        std::filesystem::create_directories("data/sub");
        std::filesystem::create_directories("outside");
        mData = std::filesystem::absolute("data").string();
        mSavedPaths = osgDB::Registry::instance()->getDataFilePathList();
        osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{mData});
        for (const char* model : {"data/model.osgt", "outside/model.osgt", "working.osgt"})
        {
            ASSERT_TRUE(osgDB::writeNodeFile(*osg::ref_ptr<osg::Geode>(new osg::Geode), model));
        }
        for (const char* script : {"data/evil.lua", "data/frame.lua", "outside/evil.lua"})
        {
            std::ofstream(script) << "io.open(\"marker\", \"w\"):close()\nreturn nil\n";
        }
    }

    void TearDown() override { osgDB::Registry::instance()->setDataFilePathList(mSavedPaths); }

    VelmoraTest::TestSystemInterface systemInterface;
    std::string mData;
    osgDB::FilePathList mSavedPaths;
};

// Where the file found lies decides, however the name is written; a missing file is named with
// the folders searched and the map whose loading asked for it.
TEST_F(DataFolderTest, AssetPathsResolveOnlyInsideTheDataFolders)
{
    const std::string outside = std::filesystem::absolute("outside/model.osgt").string();
    const Case cases[] = {
        {AssetKind::Model, "model.osgt", AssetStatus::Read, ""},
        {AssetKind::Model, "sub/../model.osgt", AssetStatus::Read, ""},
        {AssetKind::Model, mData + "/model.osgt", AssetStatus::Read, ""},
        {AssetKind::Model, "../outside/model.osgt", AssetStatus::Refused, "found outside the data folders"},
        {AssetKind::Model, "sub/../../outside/model.osgt", AssetStatus::Refused, "found outside the data folders"},
        {AssetKind::Model, outside, AssetStatus::Refused, "found outside the data folders"},
        {AssetKind::Model, "working.osgt", AssetStatus::Refused, "found outside the data folders"},
        {AssetKind::Model, "nowhere.osgt", AssetStatus::Missing, "not found in the data folders " + mData},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(Read(c.kind, c.path), c.expected);
        const std::string verb = c.expected == AssetStatus::Missing ? "Missing" : "Refused";
        EXPECT_EQ(log.Texts(), c.expected == AssetStatus::Read
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{verb + " StaticMesh Mesh path " + c.path + ": " + c.why});
    }

    LogCapture log;
    const StackMark<std::string> loading(MapsBeingLoaded(), "maps/level.xml");
    EXPECT_EQ(Read(AssetKind::Image, "nowhere.png"), AssetStatus::Missing);
    EXPECT_EQ(Read(AssetKind::Image, "../outside/evil.lua"), AssetStatus::Refused);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{
                  "Missing StaticMesh Mesh path nowhere.png: not found in the data folders " + mData +
                      " (map maps/level.xml)",
                  "Refused StaticMesh Mesh path ../outside/evil.lua: the format \"lua\" is not read as an image (map "
                  "maps/level.xml)"}));
}

// Collects the nodes and image sequences that the pagers load from later.
class PagedFinder : public osg::NodeVisitor
{
public:
    PagedFinder()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }

    void apply(osg::PagedLOD& node) override
    {
        paged = &node;
        traverse(node);
    }

    void apply(osg::ProxyNode& node) override
    {
        proxy = &node;
        traverse(node);
    }

    void apply(osg::Geode& node) override
    {
        osg::StateSet* state = node.getStateSet();
        auto* texture = state == nullptr ? nullptr
                                         : dynamic_cast<osg::Texture*>(state->getTextureAttribute(
                                               0, osg::StateAttribute::TEXTURE));
        if (texture != nullptr)
        {
            sequence = dynamic_cast<osg::ImageSequence*>(texture->getImage(0));
        }
        traverse(node);
    }

    osg::PagedLOD* paged = nullptr;
    osg::ProxyNode* proxy = nullptr;
    osg::ImageSequence* sequence = nullptr;
};

// A loopback listener that tells whether anyone connected.
class Listener
{
public:
    Listener()
    {
        mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(mSocket, 4);
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &size);
        mPort = ntohs(address.sin_port);
    }
    ~Listener() { ::close(mSocket); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string Url(const std::string& file) const { return "http://127.0.0.1:" + std::to_string(mPort) + "/" + file; }

    bool Connected() const
    {
        const int connection = ::accept(mSocket, nullptr, nullptr);
        if (connection < 0)
        {
            return false;
        }
        ::close(connection);
        return true;
    }

private:
    int mSocket = -1;
    unsigned short mPort = 0;
};

// The pagers load a paged node's children, and an image sequence's frames, long after the model
// was read, with the options the node carries: those are the rules of the read that loaded it.
// Each read here is the one the pager makes; a refused child is logged once, however often the
// pager asks for it.
TEST_F(DataFolderTest, LaterReadsOfALoadedModelObeyTheRules)
{
    Listener listener;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->addChild(new osg::Geode, 0.0f, 1e7f);
    const std::string pagedChildren[] = {"evil.lua", listener.Url("x.osgt"), "../outside/model.osgt", "model.osgt"};
    for (unsigned int index = 0; index < 4; ++index)
    {
        paged->setFileName(index + 1, pagedChildren[index]);
        paged->setRange(index + 1, 0.0f, 1e7f);
    }
    root->addChild(paged.get());
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->setLoadingExternalReferenceMode(osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);
    proxy->setFileName(0, "evil.lua");
    root->addChild(proxy.get());
    osg::ref_ptr<osg::ImageSequence> sequence = new osg::ImageSequence;
    sequence->addImageFile("frame.lua");
    sequence->setWriteHint(osg::Image::STORE_INLINE);
    osg::ref_ptr<osg::Geode> textured = new osg::Geode;
    textured->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(sequence.get()));
    root->addChild(textured.get());
    ASSERT_TRUE(osgDB::writeNodeFile(*root, "data/paged.osg"));

    LogCapture log;
    osg::ref_ptr<osg::Node> model;
    ASSERT_EQ(ReadModelAsset("paged.osg", User, model), AssetStatus::Read);
    PagedFinder found;
    model->accept(found);
    ASSERT_NE(found.paged, nullptr);
    ASSERT_NE(found.proxy, nullptr);
    ASSERT_NE(found.sequence, nullptr);

    Watchdog watchdog(20);
    osgDB::Registry* registry = osgDB::Registry::instance();
    auto pagerRead = [&](const std::string& path, const osg::Referenced* options) {
        return osg::ref_ptr<osg::Node>(
            registry->readNode(path, dynamic_cast<const osgDB::Options*>(options), false).getNode());
    };
    const std::string folder = found.paged->getDatabasePath();
    for (int frame = 0; frame < 2; ++frame)
    {
        for (unsigned int index = 0; index < 3; ++index)
        {
            EXPECT_EQ(pagerRead(folder + pagedChildren[index], found.paged->getDatabaseOptions()), nullptr);
        }
        EXPECT_EQ(pagerRead(found.proxy->getDatabasePath() + "evil.lua", found.proxy->getDatabaseOptions()), nullptr);
        const osgDB::Options* frameOptions = dynamic_cast<const osgDB::Options*>(found.sequence->getReadOptions());
        EXPECT_FALSE(osgDB::readRefImageFile(mData + "/frame.lua", frameOptions).valid());
    }
    EXPECT_NE(pagerRead(folder + pagedChildren[3], found.paged->getDatabaseOptions()), nullptr);

    const std::string refused = "Refused StaticMesh Mesh path ";
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               refused + folder + "evil.lua: the format \"lua\" is not read as a model",
                               refused + folder + pagedChildren[1] + ": a URL is never read",
                               refused + folder + pagedChildren[2] + ": found outside the data folders",
                               refused + mData + "/frame.lua: the format \"lua\" is not read as an image",
                           }));
    EXPECT_FALSE(listener.Connected());
    EXPECT_FALSE(std::filesystem::exists("marker"));
}

// A reader that opens a file it names itself (an .obj's material library) finds it by the
// rules: a FIFO would block it, /dev/zero feed it for ever, and a file outside be echoed.
TEST_F(DataFolderTest, FilesAReaderOpensByNameObeyTheRules)
{
    ASSERT_EQ(::mkfifo("data/pipe.mtl", 0600), 0);
    const std::pair<std::string, std::string> libraries[] = {
        {"pipe.mtl", "not a regular file"},
        {"/dev/zero", "found outside the data folders"},
        {"/etc/passwd", "found outside the data folders"},
        {"../outside/evil.lua", "found outside the data folders"},
    };
    for (const auto& library : libraries)
    {
        SCOPED_TRACE(library.first);
        std::ofstream("data/mesh.obj") << "mtllib " << library.first << "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        Watchdog watchdog(20);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset("mesh.obj", User, node), AssetStatus::Read);
        EXPECT_EQ(log.Texts(),
                  std::vector<std::string>{"Refused StaticMesh Mesh path " + library.first + ": " + library.second});
    }
}

// A model whose class reads the file `name` by itself: a text's or 3D text's font, a particle
// effect's texture.
struct NamingModel
{
    const char* kind;
    std::string name;
};

std::string ModelText(const NamingModel& model)
{
    const std::string head = "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n";
    if (std::string(model.kind) == "osgParticle::ExplosionEffect")
    {
        return head + "osgParticle::ExplosionEffect {\n  UniqueID 1\n  TextureFileName \"" + model.name + "\"\n}\n";
    }
    return head + "osg::Geode {\n  UniqueID 1\n  Drawables 1 {\n    " + model.kind + " {\n      UniqueID 2\n" +
           "      Font \"" + model.name + "\"\n      Text TRUE \"hi\"\n    }\n  }\n}\n";
}

// The file the model's class read for the name: its font's file, or its particles' texture.
std::string FileReadBy(osg::Node& model)
{
    if (auto* effect = dynamic_cast<osgParticle::ParticleEffect*>(&model))
    {
        osg::StateSet* state = effect->getParticleSystem()->getStateSet();
        auto* texture = state == nullptr ? nullptr
                                         : dynamic_cast<osg::Texture*>(
                                               state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        return texture != nullptr && texture->getImage(0) != nullptr ? texture->getImage(0)->getFileName() : "";
    }
    auto* text = dynamic_cast<osgText::TextBase*>(model.asGroup()->getChild(0));
    return text != nullptr && text->getFont() != nullptr ? text->getFont()->getFileName() : "";
}

// A text's font and a particle effect's texture are read by name through toolkit calls that take
// no options: a font or an image outside the data folders was read, and a FIFO in one blocked the
// load for ever. They are found by the rules of the read that loads the model, as a file the
// model names with the read's options is; the model still loads, without the file.
TEST_F(DataFolderTest, FilesAModelsClassesReadByNameObeyTheRules)
{
    const char* const installedFont = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";
    std::filesystem::copy_file(installedFont, "outside/font.ttf");
    std::filesystem::copy_file(installedFont, "data/font.ttf");
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(osgDB::writeImageFile(*image, "outside/smoke.png"));
    ASSERT_TRUE(osgDB::writeImageFile(*image, "data/smoke.png"));
    ASSERT_EQ(::mkfifo("data/pipe.ttf", 0600), 0);
    ASSERT_EQ(::mkfifo("data/pipe.png", 0600), 0);
    const std::string font = std::filesystem::absolute("outside/font.ttf").string();
    const std::string smoke = std::filesystem::absolute("outside/smoke.png").string();
    struct NamingCase
    {
        NamingModel model;
        std::string why;
        std::string read;
    };
    const NamingCase cases[] = {
        {{"osgText::Text", font}, "found outside the data folders", ""},
        {{"osgText::Text", "../outside/font.ttf"}, "found outside the data folders", ""},
        {{"osgText::Text3D", font}, "found outside the data folders", ""},
        {{"osgText::Text", "pipe.ttf"}, "not a regular file", ""},
        {{"osgText::Text", "font.ttf"}, "", mData + "/font.ttf"},
        {{"osgParticle::ExplosionEffect", smoke}, "found outside the data folders", ""},
        {{"osgParticle::ExplosionEffect", "../outside/smoke.png"}, "found outside the data folders", ""},
        {{"osgParticle::ExplosionEffect", "pipe.png"}, "not a regular file", ""},
        {{"osgParticle::ExplosionEffect", "smoke.png"}, "", mData + "/smoke.png"},
    };
    for (const NamingCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.model.kind) + " naming " + c.model.name);
        std::ofstream("data/naming.osgt") << ModelText(c.model);
        Watchdog watchdog(20);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        ASSERT_EQ(ReadModelAsset("naming.osgt", User, node), AssetStatus::Read);
        EXPECT_EQ(FileReadBy(*node), c.read);
        const std::vector<std::string> texts = log.Texts();
        const std::string refusal = "Refused StaticMesh Mesh path " + c.model.name + ": " + c.why;
        EXPECT_EQ(std::find(texts.begin(), texts.end(), refusal) != texts.end(), !c.why.empty());
    }
}

// A host's own reading, which notes the names it is asked for.
class HostReading : public osgDB::ReadFileCallback
{
public:
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        names.push_back(name);
        return osgDB::ReadFileCallback::readNode(name, options);
    }

    osgDB::ReaderWriter::ReadResult readObject(const std::string& name, const osgDB::Options* options) override
    {
        names.push_back(name);
        return osgDB::ReadFileCallback::readObject(name, options);
    }

    std::vector<std::string> names;
};

// The host's reads outside content reads keep the host's reading and the toolkit's search, any
// path included, whether the host set its reading before the first content read or after one;
// inside a content read the rules hold, and the host's reading is never asked.
TEST_F(DataFolderTest, TheHostsOwnReadsKeepTheirCallbacks)
{
    std::filesystem::copy_file("/usr/share/fonts/truetype/freefont/FreeSans.ttf", "outside/font.ttf");
    const std::string font = std::filesystem::absolute("outside/font.ttf").string();
    std::ofstream("data/naming.osgt") << ModelText({"osgText::Text", font});
    osgDB::Registry* registry = osgDB::Registry::instance();
    const osg::ref_ptr<osgDB::ReadFileCallback> saved = registry->getReadFileCallback();
    for (const bool setFirst : {true, false})
    {
        SCOPED_TRACE(setFirst ? "set before a content read" : "set after one");
        osg::ref_ptr<osg::Node> node;
        const osg::ref_ptr<HostReading> host = new HostReading;
        if (setFirst)
        {
            registry->setReadFileCallback(host.get());
        }
        LogCapture log;
        ASSERT_EQ(ReadModelAsset("naming.osgt", User, node), AssetStatus::Read);
        EXPECT_EQ(FileReadBy(*node), "");
        registry->setReadFileCallback(host.get());
        ASSERT_EQ(ReadModelAsset("naming.osgt", User, node), AssetStatus::Read);
        EXPECT_EQ(FileReadBy(*node), "");
        EXPECT_TRUE(host->names.empty());

        EXPECT_TRUE(osgDB::readRefNodeFile("../outside/model.osgt").valid());
        const osg::ref_ptr<osg::Object> hostFont = osgDB::readRefObjectFile(font);
        EXPECT_TRUE(hostFont.valid());
        EXPECT_EQ(host->names, (std::vector<std::string>{"../outside/model.osgt", font}));
    }
    registry->setReadFileCallback(saved.get());
}

// A host's search that, asked while a content read runs, has another thread read a model outside
// the data folders the host's way.
class SearchReadingElsewhere : public osgDB::FindFileCallback
{
public:
    std::string findDataFile(const std::string& name, const osgDB::Options* options,
                             osgDB::CaseSensitivity sensitivity) override
    {
        // Only the model's text asks for its font, inside the content read.
        if (name == "../outside/font.ttf" && !asked.exchange(true))
        {
            std::thread([this] { readElsewhere = osgDB::readRefNodeFile("../outside/model.osgt"); }).join();
        }
        return osgDB::FindFileCallback::findDataFile(name, options, sensitivity);
    }

    std::atomic<bool> asked{false};
    osg::ref_ptr<osg::Node> readElsewhere;
};

// The rules hold on the thread of the content read only: a read that another thread makes
// meanwhile keeps the host's search and reading.
TEST_F(DataFolderTest, ReadsOnOtherThreadsDuringAContentReadKeepTheHostsWay)
{
    std::ofstream("data/naming.osgt") << ModelText({"osgText::Text", "../outside/font.ttf"});
    osgDB::Registry* registry = osgDB::Registry::instance();
    const osg::ref_ptr<osgDB::FindFileCallback> saved = registry->getFindFileCallback();
    const osg::ref_ptr<SearchReadingElsewhere> host = new SearchReadingElsewhere;
    registry->setFindFileCallback(host.get());
    osg::ref_ptr<osg::Node> node;
    EXPECT_EQ(ReadModelAsset("naming.osgt", User, node), AssetStatus::Read);
    EXPECT_TRUE(host->asked);
    EXPECT_TRUE(host->readElsewhere.valid());
    registry->setFindFileCallback(saved.get());
}

// The program text a model read for its assembly program of either kind.
std::string ProgramTextOf(osg::Node& model)
{
    osg::StateSet* state = model.getStateSet();
    if (state == nullptr)
    {
        return "";
    }
    if (auto* fragment = dynamic_cast<osg::FragmentProgram*>(state->getAttribute(osg::StateAttribute::FRAGMENTPROGRAM)))
    {
        return fragment->getFragmentProgram();
    }
    auto* vertex = dynamic_cast<osg::VertexProgram*>(state->getAttribute(osg::StateAttribute::VERTEXPROGRAM));
    return vertex != nullptr ? vertex->getVertexProgram() : "";
}

// The .osg readers of the old assembly programs open the "file" a model names as it is written,
// with no search and no callback: a file outside the data folders was read into the program, and
// a FIFO blocked the load for ever. The name is found by the rules like any other.
TEST_F(DataFolderTest, AProgramFileAModelNamesObeysTheRules)
{
    std::ofstream("outside/secret.fp") << "secret";
    std::ofstream("data/program.fp") << "!!ARBfp1.0\nEND\n";
    ASSERT_EQ(::mkfifo("data/pipe.fp", 0600), 0);
    const std::string secret = std::filesystem::absolute("outside/secret.fp").string();
    struct ProgramCase
    {
        const char* kind;
        std::string name;
        std::string why;
        std::string text;
    };
    const ProgramCase cases[] = {
        {"FragmentProgram", secret, "found outside the data folders", ""},
        {"FragmentProgram", "../outside/secret.fp", "found outside the data folders", ""},
        {"FragmentProgram", "pipe.fp", "not a regular file", ""},
        {"FragmentProgram", mData + "/pipe.fp", "not a regular file", ""},
        {"VertexProgram", secret, "found outside the data folders", ""},
        {"VertexProgram", "pipe.fp", "not a regular file", ""},
        {"FragmentProgram", "program.fp", "", "!!ARBfp1.0\nEND\n"},
    };
    for (const ProgramCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " file " + c.name);
        std::ofstream("data/program.osg") << "Geode {\n  StateSet {\n    " << c.kind << " {\n      file \"" << c.name
                                          << "\"\n    }\n  }\n}\n";
        Watchdog watchdog(20);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        ASSERT_EQ(ReadModelAsset("program.osg", User, node), AssetStatus::Read);
        EXPECT_EQ(ProgramTextOf(*node), c.text);
        EXPECT_EQ(log.Texts(), c.why.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{"Refused StaticMesh Mesh path " + c.name +
                                                                        ": " + c.why});
    }

    // The host's own .osg files keep the toolkit's reading and writing of programs.
    std::ofstream("host-program.osg")
        << "Geode {\n  StateSet {\n    FragmentProgram {\n      file \"outside/secret.fp\"\n    }\n  }\n}\n";
    const osg::ref_ptr<osg::Node> hostModel = osgDB::readRefNodeFile("host-program.osg");
    ASSERT_TRUE(hostModel.valid());
    EXPECT_EQ(ProgramTextOf(*hostModel), "secret");
    ASSERT_TRUE(osgDB::writeNodeFile(*hostModel, "written.osg"));
    const osg::ref_ptr<osg::Node> written = osgDB::readRefNodeFile("written.osg");
    ASSERT_TRUE(written.valid());
    // The toolkit writes the text as lines, each read back with its line end.
    EXPECT_EQ(ProgramTextOf(*written), "secret\n");
}

}  // namespace
