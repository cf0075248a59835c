#include <Velmora/assetreader.h>

#include "logcapture.h"
#include "testsysteminterface.h"
#include "watchdog.h"

#include <osg/Geode>
#include <osg/Image>
#include <osg/ProxyNode>
#include <osg/Texture2D>
#include <osgDB/ObjectWrapper>
#include <osgDB/Options>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::Watchdog;

namespace {

const AssetUser User{"StaticMesh", "Mesh"};

// Deflates `data` followed by `zeros` zero bytes as a gzip stream, as the toolkit writes one,
// a chunk at a time so a stream that inflates to gigabytes is made in little memory.
std::string Gzip(const std::string& data, std::uint64_t zeros)
{
    z_stream deflater{};
    EXPECT_EQ(deflateInit2(&deflater, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::vector<char> zeroChunk(1 << 20, '\0');
    std::string compressed;
    std::vector<char> output(1 << 16);
    const auto feed = [&](const char* bytes, std::size_t size, int flush) {
        deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        deflater.avail_in = static_cast<uInt>(size);
        do
        {
            deflater.next_out = reinterpret_cast<Bytef*>(output.data());
            deflater.avail_out = static_cast<uInt>(output.size());
            deflate(&deflater, flush);
            compressed.append(output.data(), output.size() - deflater.avail_out);
        } while (deflater.avail_out == 0);
    };
    feed(data.data(), data.size(), Z_NO_FLUSH);
    for (std::uint64_t left = zeros; left > 0;)
    {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeroChunk.size()));
        feed(zeroChunk.data(), size, Z_NO_FLUSH);
        left -= size;
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&deflater);
    return compressed;
}

std::string Gunzip(const std::string& compressed)
{
    z_stream inflater{};
    EXPECT_EQ(inflateInit2(&inflater, 15 + 32), Z_OK);
    inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    inflater.avail_in = static_cast<uInt>(compressed.size());
    std::string data;
    std::vector<char> output(1 << 16);
    int status = Z_OK;
    while (status == Z_OK)
    {
        inflater.next_out = reinterpret_cast<Bytef*>(output.data());
        inflater.avail_out = static_cast<uInt>(output.size());
        status = inflate(&inflater, Z_NO_FLUSH);
        data.append(output.data(), output.size() - inflater.avail_out);
    }
    inflateEnd(&inflater);
    EXPECT_EQ(status, Z_STREAM_END);
    return data;
}

// A binary model the toolkit wrote with its zlib compressor, split at the compressed stream.
struct CompressedModel
{
    std::string header;
    std::string model;
};

CompressedModel WriteCompressedModel(const osg::Node& model = *osg::ref_ptr<osg::Geode>(new osg::Geode))
{
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    EXPECT_NE(writer, nullptr);
    std::ostringstream stream;
    const osg::ref_ptr<osgDB::Options> options = new osgDB::Options("Compressor=zlib");
    EXPECT_TRUE(writer->writeNode(model, stream, options.get()).success());
    const std::string file = stream.str();
    const std::size_t at = file.find("\x1f\x8b\x08");
    EXPECT_NE(at, std::string::npos);
    return {file.substr(0, at), Gunzip(file.substr(at))};
}

// The peak of the process's resident memory, in bytes.
std::uint64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("VmHWM:", 0) == 0)
        {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// A compressed binary model inflates within the decoded cap or is refused while it inflates:
// a 2 MB file that inflates to 512 MiB, once inflated whole (a gigabyte at the peak), is refused
// at the cap, and so is a stream cut short, which left the reader parsing what it had.
TEST(CappedCompressorTest, ACompressedModelInflatesWithinTheCap)
{
    VelmoraTest::TestSystemInterface systemInterface;
    const CompressedModel written = WriteCompressedModel();
    const std::string sound = Gzip(written.model, 0);
    struct Case
    {
        std::string name;
        std::string compressed;
        std::string why;
    };
    const Case cases[] = {
        {"sound.osgb", sound, ""},
        {"bomb.osgb", Gzip(written.model, std::uint64_t(512) << 20), "it inflates to more than 256 MiB"},
        {"cut.osgb", sound.substr(0, sound.size() / 2), "its compressed data ends before its end"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::ofstream(c.name, std::ios::binary) << written.header << c.compressed;
        const std::uint64_t peakBefore = PeakResidentBytes();
        Watchdog watchdog(60);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        const AssetStatus status = ReadModelAsset(c.name, User, node);
        if (c.why.empty())
        {
            EXPECT_EQ(status, AssetStatus::Read);
            EXPECT_TRUE(log.Records().empty());
            continue;
        }
        EXPECT_EQ(status, AssetStatus::Refused);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused StaticMesh Mesh path " + c.name + ": " + c.why});
        // The cap, the old buffer of the string while it grows, and a sanitizer's quarantine.
        EXPECT_LT(PeakResidentBytes() - peakBefore, std::uint64_t(640) << 20);
    }
    // Outside a content read the toolkit's compressor, which the stand-in keeps, does the work.
    std::istringstream stream(sound);
    std::string inflated;
    EXPECT_TRUE(osgDB::Registry::instance()->getObjectWrapperManager()->findCompressor("zlib")->decompress(stream,
                                                                                                       inflated));
    EXPECT_EQ(inflated, written.model);
}

// A geode whose texture is the given image, or names its own size with none.
osg::ref_ptr<osg::Geode> Textured(osg::Texture2D* texture)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->getOrCreateStateSet()->setTextureAttribute(0, texture);
    return geode;
}

// The cap held for each stream and image alone: a model naming one stream of 100 MiB four times
// inflated 400 MiB. What one read inflates and decodes, and what its textures size themselves
// at, with every file read in it, spends one budget of 256 MiB: a model naming a model whose
// texture sizes itself at 252 MiB beside a stream of 10 MiB, or beside an image of 8 MiB, is
// refused where it crosses.
TEST(CappedCompressorTest, WhatOneReadInflatesAndDecodesSpendsOneBudget)
{
    VelmoraTest::TestSystemInterface systemInterface;
    const CompressedModel written = WriteCompressedModel();
    std::ofstream("ten.osgb", std::ios::binary)
        << written.header << Gzip(written.model, (std::uint64_t(10) << 20) - written.model.size());
    osg::ref_ptr<osg::Texture2D> target = new osg::Texture2D;
    target->setTextureSize(8192, 8064);
    target->setInternalFormat(GL_RGBA);
    ASSERT_TRUE(osgDB::writeNodeFile(*Textured(target.get()), "target.osgt"));
    osg::ref_ptr<osg::Image> pixels = new osg::Image;
    pixels->allocateImage(2048, 1024, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(osgDB::writeImageFile(*pixels, "eight.rgb"));
    pixels->setFileName("eight.rgb");
    pixels->setWriteHint(osg::Image::EXTERNAL_FILE);

    osg::ref_ptr<osg::ProxyNode> streams = new osg::ProxyNode;
    streams->setFileName(0, "target.osgt");
    streams->setFileName(1, "ten.osgb");
    ASSERT_TRUE(osgDB::writeNodeFile(*streams, "streams.osgt"));
    osg::ref_ptr<osg::Group> images = new osg::Group;
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->setFileName(0, "target.osgt");
    images->addChild(proxy.get());
    images->addChild(Textured(new osg::Texture2D(pixels.get())));
    ASSERT_TRUE(osgDB::writeNodeFile(*images, "images.osgt"));

    const std::pair<std::string, std::string> cases[] = {{"streams.osgt", "ten.osgb"}, {"images.osgt", "eight.rgb"}};
    for (const auto& [path, crossing] : cases)
    {
        SCOPED_TRACE(path);
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(path, User, node), AssetStatus::Refused);
        const std::string why = ": the read inflates and decodes more than 256 MiB in all";
        EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Refused StaticMesh Mesh path " + crossing + why,
                                                         "Refused StaticMesh Mesh path " + path + why}));
    }
    for (const char* alone : {"target.osgt", "ten.osgb"})
    {
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(alone, User, node), AssetStatus::Read) << alone;
    }
}

}  // namespace
