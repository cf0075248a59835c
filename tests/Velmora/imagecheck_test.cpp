#include <Velmora/assetreader.h>

#include "imagecheck.h"
#include "logcapture.h"
#include "memorylimit.h"
#include "patchfile.h"
#include "watchdog.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgAnimation/RigGeometry>
#include <osgDB/Options>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::MemoryLimit;
using VelmoraTest::ReplaceInFile;
using VelmoraTest::Watchdog;

namespace {

const AssetUser User{"TextureLabel", "Texture"};

// Little builders of image files: only the header fields a reader sizes its buffers by are
// meaningful, the rest is zeros.
class Bytes
{
public:
    Bytes& Text(const std::string& text)
    {
        mBytes.insert(mBytes.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& Little(std::uint64_t value, int width)
    {
        for (int index = 0; index < width; ++index)
        {
            mBytes.push_back(static_cast<char>(value >> (8 * index)));
        }
        return *this;
    }
    Bytes& Big(std::uint64_t value, int width)
    {
        for (int index = width - 1; index >= 0; --index)
        {
            mBytes.push_back(static_cast<char>(value >> (8 * index)));
        }
        return *this;
    }
    Bytes& Of(const std::vector<unsigned char>& values)
    {
        mBytes.insert(mBytes.end(), values.begin(), values.end());
        return *this;
    }
    Bytes& Zeros(std::size_t count)
    {
        mBytes.insert(mBytes.end(), count, '\0');
        return *this;
    }
    void Write(const std::string& path) const
    {
        std::ofstream(path, std::ios::binary).write(mBytes.data(), static_cast<std::streamsize>(mBytes.size()));
    }

private:
    std::vector<char> mBytes;
};

Bytes Png(std::uint64_t width, std::uint64_t height, int bitDepth, int colourType)
{
    Bytes bytes;
    bytes.Text("\x89PNG\r\n\x1a\n").Big(13, 4).Text("IHDR").Big(width, 4).Big(height, 4);
    bytes.Big(std::uint64_t(bitDepth), 1).Big(std::uint64_t(colourType), 1).Zeros(3 + 4);
    return bytes.Big(0, 4).Text("IEND").Zeros(4);
}

// A JFIF segment, then the frame header and a scan.
Bytes Jpeg(std::uint64_t width, std::uint64_t height, int components)
{
    Bytes bytes;
    bytes.Big(0xffd8, 2).Big(0xffe0, 2).Big(16, 2).Text("JFIF").Zeros(10);
    bytes.Big(0xffc0, 2).Big(8 + 3 * std::uint64_t(components), 2).Big(8, 1).Big(height, 2).Big(width, 2);
    bytes.Big(std::uint64_t(components), 1);
    for (int component = 1; component <= components; ++component)
    {
        bytes.Big(std::uint64_t(component), 1).Big(0x11, 1).Big(0, 1);
    }
    return bytes.Big(0xffda, 2).Big(8, 2).Zeros(6).Zeros(64).Big(0xffd9, 2);
}

// An uncompressed BMP holding `pixelBytes` bytes of pixels after an info header of 40 bytes, which
// may claim another size, and the pixels' offset it gives.
Bytes Bmp(std::int32_t width, std::int32_t height, int bitsPerPixel, std::size_t pixelBytes,
          std::uint64_t headerBytes = 40, std::uint64_t dataOffset = 54)
{
    Bytes bytes;
    bytes.Text("BM").Little(54 + pixelBytes, 4).Zeros(4).Little(dataOffset, 4).Little(headerBytes, 4);
    bytes.Little(std::uint32_t(width), 4).Little(std::uint32_t(height), 4).Little(1, 2);
    return bytes.Little(std::uint64_t(bitsPerPixel), 2).Little(0, 4).Zeros(20).Zeros(pixelBytes);
}

struct Frame
{
    std::uint64_t left, top, width, height;
};

// A GIF of the given version whose frames each follow the extension given, if any.
Bytes Gif(std::uint64_t width, std::uint64_t height, const std::vector<Frame>& frames,
          const std::string& version = "89a", const std::vector<unsigned char>& extension = {})
{
    Bytes bytes;
    bytes.Text("GIF" + version).Little(width, 2).Little(height, 2).Little(0x80, 1).Zeros(2).Zeros(6);
    for (const Frame& frame : frames)
    {
        bytes.Of(extension);
        bytes.Text(",").Little(frame.left, 2).Little(frame.top, 2).Little(frame.width, 2).Little(frame.height, 2);
        bytes.Zeros(1).Little(2, 1).Little(2, 1).Little(0x4c, 1).Little(0x01, 1).Zeros(1);
    }
    return bytes.Text(";");
}

Bytes Tga(int imageType, std::uint64_t width, std::uint64_t height, int bitsPerPixel, std::size_t pixelBytes)
{
    Bytes bytes;
    bytes.Zeros(2).Little(std::uint64_t(imageType), 1).Zeros(9).Little(width, 2).Little(height, 2);
    return bytes.Little(std::uint64_t(bitsPerPixel), 1).Zeros(1).Zeros(pixelBytes);
}

// With a four-character code the pixels are DXT-compressed, otherwise 32-bit RGBA; a depth
// other than 0 is flagged.
Bytes Dds(std::uint64_t width, std::uint64_t height, std::uint64_t mipmaps, const std::string& code,
          std::size_t dataBytes, std::uint64_t depth = 0)
{
    Bytes bytes;
    bytes.Text("DDS ").Little(124, 4).Little(0x1007 | 0x20000 | (depth != 0 ? 0x800000 : 0), 4);
    bytes.Little(height, 4).Little(width, 4).Zeros(4).Little(depth, 4);
    bytes.Little(mipmaps, 4).Zeros(44).Little(32, 4);
    if (code.empty())
    {
        bytes.Little(0x41, 4).Zeros(4).Little(32, 4).Little(0xff0000, 4).Little(0xff00, 4).Little(0xff, 4);
        bytes.Little(0xff000000, 4);
    }
    else
    {
        bytes.Little(0x4, 4).Text(code).Zeros(20);
    }
    return bytes.Little(0x1000, 4).Zeros(16).Zeros(dataBytes);
}

// A little-endian TIFF whose one directory gives the sizes as longs.
Bytes Tiff(std::uint64_t width, std::uint64_t height, std::uint64_t samples)
{
    Bytes bytes;
    bytes.Text("II*").Zeros(1).Little(8, 4).Little(4, 2);
    bytes.Little(256, 2).Little(4, 2).Little(1, 4).Little(width, 4);
    bytes.Little(257, 2).Little(4, 2).Little(1, 4).Little(height, 4);
    bytes.Little(258, 2).Little(3, 2).Little(1, 4).Little(8, 4);
    bytes.Little(277, 2).Little(3, 2).Little(1, 4).Little(samples, 4);
    return bytes.Zeros(4);
}

// A TIFF of three or more 8-bit samples each in a plane of its own, one strip a plane; the samples'
// bits, the strips' offsets and their lengths lie past the directory.
Bytes PlanarTiff(std::uint64_t width, std::uint64_t height, std::uint64_t samples, std::uint64_t photometric)
{
    const std::uint64_t bitsAt = 8 + 2 + 10 * 12 + 4;
    const std::uint64_t offsetsAt = bitsAt + 2 * samples;
    const std::uint64_t lengthsAt = offsetsAt + 4 * samples;
    const std::uint64_t planesAt = lengthsAt + 4 * samples;
    const std::uint64_t planeBytes = width * height;
    Bytes bytes;
    bytes.Text("II*").Zeros(1).Little(8, 4).Little(10, 2);
    const std::uint64_t entries[][4] = {{256, 4, 1, width},        {257, 4, 1, height},    {258, 3, samples, bitsAt},
                                        {259, 3, 1, 1},            {262, 3, 1, photometric}, {273, 4, samples, offsetsAt},
                                        {277, 3, 1, samples},      {278, 4, 1, height},    {279, 4, samples, lengthsAt},
                                        {284, 3, 1, 2}};
    for (const auto& entry : entries)
    {
        bytes.Little(entry[0], 2).Little(entry[1], 2).Little(entry[2], 4).Little(entry[3], 4);
    }
    bytes.Zeros(4);
    for (std::uint64_t sample = 0; sample < samples; ++sample)
    {
        bytes.Little(8, 2);
    }
    for (std::uint64_t sample = 0; sample < samples; ++sample)
    {
        bytes.Little(planesAt + sample * planeBytes, 4);
    }
    for (std::uint64_t sample = 0; sample < samples; ++sample)
    {
        bytes.Little(planeBytes, 4);
    }
    for (std::uint64_t sample = 0; sample < samples; ++sample)
    {
        bytes.Of(std::vector<unsigned char>(planeBytes, static_cast<unsigned char>(0x40 * (sample + 1))));
    }
    return bytes;
}

Bytes Sgi(int storage, std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    Bytes bytes;
    bytes.Big(0x01da, 2).Big(std::uint64_t(storage), 1).Big(1, 1).Big(3, 2).Big(width, 2).Big(height, 2);
    return bytes.Big(channels, 2).Zeros(500);
}

// A colour-mapped TGA (type 1, or 9 with run-length packets) with a black map of `mapLength`
// entries of `entryBits` bits, and the pixel data as given.
Bytes MappedTga(int imageType, std::uint64_t mapLength, int entryBits, int bitsPerPixel, std::uint64_t width,
                std::uint64_t height, const std::vector<unsigned char>& data)
{
    Bytes bytes;
    bytes.Zeros(1).Little(1, 1).Little(std::uint64_t(imageType), 1).Zeros(2).Little(mapLength, 2);
    bytes.Little(std::uint64_t(entryBits), 1).Zeros(4).Little(width, 2).Little(height, 2);
    bytes.Little(std::uint64_t(bitsPerPixel), 1).Zeros(1).Zeros(mapLength * ((std::uint64_t(entryBits) + 7) / 8));
    return bytes.Of(data);
}

// An uncompressed BMP whose info header gives `colours` colours, followed by a black palette of
// `entries` entries and the pixel data as given.
Bytes PalettedBmp(std::uint64_t width, std::uint64_t height, int bitsPerPixel, std::uint64_t colours,
                  std::uint64_t entries, const std::vector<unsigned char>& data)
{
    const std::uint64_t offset = 54 + 4 * entries;
    Bytes bytes;
    bytes.Text("BM").Little(offset + data.size(), 4).Zeros(4).Little(offset, 4).Little(40, 4);
    bytes.Little(width, 4).Little(height, 4).Little(1, 2).Little(std::uint64_t(bitsPerPixel), 2).Zeros(4).Zeros(12);
    return bytes.Little(colours, 4).Zeros(4).Zeros(4 * entries).Of(data);
}

// A BMP of 4 x 4 pixels of 16 bits with colour masks 5-6-`blue`.
Bytes MaskedBmp(std::uint64_t blue)
{
    Bytes bytes;
    bytes.Text("BM").Little(98, 4).Zeros(4).Little(66, 4).Little(40, 4).Little(4, 4).Little(4, 4).Little(1, 2);
    bytes.Little(16, 2).Little(3, 4).Zeros(20).Little(0xf800, 4).Little(0x7e0, 4).Little(blue, 4);
    return bytes.Zeros(32);
}

// A grey SGI image of one row stored in run-length form, one byte a sample.
Bytes SgiRow(std::uint64_t width, const std::vector<unsigned char>& row)
{
    return Sgi(1, width, 1, 1).Big(520, 4).Big(row.size(), 4).Of(row);
}

// The start of a sound PNG of 4 x 4 pixels, its signature and header chunk, as the toolkit
// writes them.
std::string PngHead()
{
    osg::ref_ptr<osg::Image> written = new osg::Image;
    written->allocateImage(4, 4, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    std::fill(written->data(), written->data() + written->getTotalSizeInBytes(), 0x80);
    osgDB::writeImageFile(*written, "head.png");
    std::ifstream input("head.png", std::ios::binary);
    std::string head(33, '\0');
    input.read(&head[0], 33);
    return head;
}

// Two frames of one white pixel.
void WriteAnimatedGif(const std::string& path)
{
    const std::string frame(",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    std::ofstream(path, std::ios::binary)
        << std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00", 19) << frame << frame << ";";
}

struct HeaderCase
{
    std::string path;
    Bytes bytes;
    std::string why;
};

// Writes the case's file and reads it as an asset: refused, with one record saying why.
void ExpectRefused(const HeaderCase& c)
{
    c.bytes.Write(c.path);
    LogCapture log;
    osg::ref_ptr<osg::Image> image;
    EXPECT_EQ(ReadImageAsset(c.path, User, image), AssetStatus::Refused);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused TextureLabel Texture path " + c.path + ": " + c.why});
}

// The images whose headers made the toolkit's readers write past their buffers (a JPEG whose
// width * height * 3 wraps in 32 bits, a BMP of 65536 x 65536 in 118 bytes, a BMP of negative
// height) or decode to gigabytes, and others that lie about their sizes: each is refused before
// any reader sees it, with one record saying why.
TEST(ImageCheckTest, HeadersThatLieAreRefusedBeforeDecoding)
{
    Bytes sgiRunLength = Sgi(1, 4, 1, 1);
    const std::vector<HeaderCase> cases = {
        {"wraps.jpg", Jpeg(41887, 34179, 3), "the header gives a size of 41887 x 34179, over 16384 pixels a side"},
        {"flat.jpg", Jpeg(16, 0, 3), "the header gives a size of 16 x 0"},
        {"bomb.jpeg", Jpeg(16000, 16000, 3), "the header gives a size of 16000 x 16000, 732 MiB decoded, over 256 MiB"},
        {"noframe.jpg", Bytes().Big(0xffd8, 2).Big(0xffd9, 2), "no frame header before the data ends"},
        {"huge.bmp", Bmp(65536, 65536, 24, 64), "the header gives a size of 65536 x 65536, over 16384 pixels a side"},
        {"negative.bmp", Bmp(4, -4, 24, 64), "the header gives a negative width or height"},
        {"short.bmp", Bmp(4, 4, 24, 16), "the header needs 102 bytes and the file holds 70"},
        {"bomb.png", Png(16384, 16384, 8, 6),
         "the header gives a size of 16384 x 16384, 1024 MiB decoded, over 256 MiB"},
        {"colour.png", Png(4, 4, 8, 5), "the header gives colour type 5 at 8 bits"},
        {"zero.png", Png(0, 4, 8, 6), "the header gives a size of 0 x 4"},
        {"outside.gif", Gif(100, 100, {{0, 0, 200, 10}}),
         "a frame of 200 x 10 at 0, 0 outside the screen of 100 x 100"},
        {"frames.gif", Gif(8192, 8192, {{0, 0, 1, 1}, {0, 0, 1, 1}}),
         "the header gives a size of 8192 x 8192, 512 MiB decoded, over 256 MiB"},
        {"zero.tga", Tga(2, 0, 4, 32, 0), "the header gives a size of 0 x 4"},
        {"short.tga", Tga(2, 4, 4, 32, 8), "the header needs 82 bytes and the file holds 26"},
        {"mipmaps.dds", Dds(4, 4, 20, "DXT1", 8), "the header gives 20 mipmap levels to an image of 4 x 4"},
        {"short.dds", Dds(1024, 1024, 1, "", 64), "the header needs 4194432 bytes and the file holds 192"},
        {"code.dds", Dds(4, 4, 1, "ABCD", 64), "a pixel format the reader does not know"},
        {"wide.tif", Tiff(100000, 1, 3), "the header gives a size of 100000 x 1, over 16384 pixels a side"},
        {"samples.tiff", Tiff(4, 4, 9), "the header gives 9 samples of 8 bits"},
        {"big.tif", Bytes().Text("II+").Zeros(13), "a BigTIFF, whose sizes are not checked"},
        {"text.bmp", Bytes().Text("no image at all"), "not a BMP image"},
        {"disguised.jpg", Bmp(65536, 65536, 24, 64),
         "the header gives a size of 65536 x 65536, over 16384 pixels a side"},
        {"short.rgb", Sgi(0, 4, 4, 3), "the header needs 560 bytes and the file holds 512"},
        {"rows.rgb", sgiRunLength.Big(600, 4).Big(8, 4), "row 0 of 8 bytes at 600 in a file of 520"},
    };
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        ExpectRefused(c);
    }
}

// Data the toolkit's own decoders would take on trust: SGI rows whose runs overrun the row (a
// heap write), colour indices past a TGA's or BMP's palette, colour maps and pixels the TGA reader
// misreads and TGA packets past the end of the file (reads out of bounds or of bytes never
// written), a BMP palette that sizes a 4 GiB allocation, a 16-bit BMP colour mask of no bits among
// its low 16 (its reader shifts the mask for ever), a DDS depth flagged without the volume
// capability (14 GB), a TIFF whose library keeps another width than the check would, and PNG
// chunks past the end of the file, which the library reads from a dead stream for ever or
// decodes from bytes it never read. Then a GIF graphic control extension with no sub-block (the
// reader reads through a null pointer), a GIF of another version, which the library decodes
// unchecked (here a screen whose size wraps the reader's 32-bit arithmetic: a segfault), a BMP
// whose info header runs past the end of the file or whose pixels start inside it (the reader
// uses fields it never read), and a grey TIFF of separate planes (the reader fills two thirds of
// each pixel from the heap). Each is refused before decoding, by the host's own reads too, in
// bounded time and memory.
TEST(ImageCheckTest, DataTheDecodersWouldOverrunIsRefused)
{
    // The first asset read puts the checked readers in place, for the host's own reads too.
    const std::string head = PngHead();
    osg::ref_ptr<osg::Image> sound;
    ASSERT_EQ(ReadImageAsset("head.png", User, sound), AssetStatus::Read);
    Bytes twice;
    twice.Text("II*").Zeros(1).Little(8, 4).Little(9, 2);
    const std::uint64_t entries[][4] = {{256, 4, 1, 16384}, {256, 4, 1, 1}, {257, 4, 1, 16384}, {258, 3, 1, 8},
                                        {262, 3, 1, 2},     {273, 4, 1, 8}, {277, 3, 1, 4},     {278, 4, 1, 16384},
                                        {279, 4, 1, 4}};
    for (const auto& entry : entries)
    {
        twice.Little(entry[0], 2).Little(entry[1], 2).Little(entry[2], 4).Little(entry[3], 4);
    }
    twice.Zeros(4);
    const std::vector<HeaderCase> cases = {
        {"runs.rgb", SgiRow(1, {0x7f, 0xaa, 0x7f, 0xbb}),
         "row 0 does not expand to exactly its 1 pixels within its 4 bytes"},
        {"copies.rgb", SgiRow(4, {0xff, 1, 2, 0}), "row 0 does not expand to exactly its 4 pixels within its 4 bytes"},
        {"partial.rgb", SgiRow(4, {0x02, 0xaa, 0}), "row 0 does not expand to exactly its 4 pixels within its 3 bytes"},
        {"unended.rgb", SgiRow(4, {0x04, 0xaa}), "row 0 does not expand to exactly its 4 pixels within its 2 bytes"},
        {"index8.tga", MappedTga(1, 2, 24, 8, 4, 1, {0, 1, 200, 1}),
         "the pixel at 2, 0 gives colour 200 of a palette of 2"},
        {"index16.tga", MappedTga(1, 2, 24, 16, 2, 1, {1, 0, 0x60, 0xea}),
         "the pixel at 1, 0 gives colour 60000 of a palette of 2"},
        {"repeated.tga", MappedTga(9, 2, 16, 8, 4, 4, {0x83, 1, 0x8b, 250}),
         "the pixel at 0, 1 gives colour 250 of a palette of 2"},
        {"copied.tga", MappedTga(9, 2, 32, 8, 4, 1, {0x03, 1, 0, 1, 9}),
         "the pixel at 3, 0 gives colour 9 of a palette of 2"},
        {"cut.tga", MappedTga(9, 2, 24, 8, 16, 16, {0x81, 1}), "the pixel data ends after 2 of its 256 pixels"},
        {"cut24.tga", Tga(10, 2056, 2056, 24, 25), "the pixel data ends after 6 of its 4227136 pixels"},
        {"colour8.tga", Tga(2, 5, 6, 8, 30), "pixels of 8 bits in an image of type 2"},
        {"grey8.tga", MappedTga(3, 4, 16, 8, 5, 6, std::vector<unsigned char>(30)),
         "pixels of 8 bits in an image of type 3 with a colour map of 16 bits"},
        {"unwritten.tga", MappedTga(10, 4, 32, 24, 4, 1, {0x83, 1, 2, 3}),
         "pixels of 24 bits in an image of type 10 with a colour map of 32 bits"},
        {"map8.tga", MappedTga(1, 4, 8, 8, 4, 1, {0, 1, 2, 3}),
         "a colour map of 4 entries of 8 bits for pixels of 8 bits"},
        {"beside.tga", MappedTga(10, 11, 8, 24, 4, 1, {0x83, 1, 2, 3}),
         "a colour map of 11 entries of 8 bits for pixels of 24 bits"},
        {"index24.tga", MappedTga(1, 2, 24, 24, 1, 1, {0xff, 0xff, 0xff}),
         "a colour map of 2 entries of 24 bits for pixels of 24 bits"},
        {"colours.bmp", PalettedBmp(8, 8, 8, 0xffffffff, 2, std::vector<unsigned char>(64)),
         "the header gives 4294967295 colours to pixels of 8 bits"},
        {"palette.bmp", PalettedBmp(8, 8, 8, 200, 2, std::vector<unsigned char>(64)),
         "the header needs 854 bytes and the file holds 126"},
        {"index8.bmp", PalettedBmp(4, 2, 8, 2, 2, {1, 0, 1, 0, 0, 1, 0, 200}),
         "the pixel at 3, 1 gives colour 200 of a palette of 2"},
        {"index4.bmp", PalettedBmp(8, 1, 4, 2, 2, {0x01, 0x10, 0x0f, 0x00}),
         "the pixel at 5, 0 gives colour 15 of a palette of 2"},
        {"index1.bmp", PalettedBmp(8, 1, 1, 1, 1, {0x20, 0, 0, 0}),
         "the pixel at 2, 0 gives colour 1 of a palette of 1"},
        {"masks.bmp", MaskedBmp(0), "a colour mask of no bits"},
        {"high.bmp", MaskedBmp(0x10000), "a colour mask of no bits"},
        {"deep.dds", Dds(7, 5, 1, "", 140, 100663296),
         "the header gives a size of 7 x 5 x 100663296, over 16384 pixels a side"},
        {"twice.tif", twice, "the directory gives ImageWidth twice"},
        {"control.gif", Gif(4, 4, {{0, 0, 1, 1}}, "89a", {0x21, 0xf9, 0}), "a graphic control extension of 0 bytes"},
        {"version.gif", Gif(32768, 32768, {{0, 0, 1, 1}}, "88a"), "a GIF of a version other than 87a and 89a"},
        {"header.bmp", Bmp(1, 1, 24, 4, 124), "the header needs 138 bytes and the file holds 58"},
        {"offset.bmp", Bmp(4, 4, 24, 48, 40, 20), "the pixel data at 20 starts inside the headers' 54 bytes"},
        {"planes.tif", PlanarTiff(16, 8, 3, 1),
         "the header gives 3 samples of 8 bits in separate planes, photometric interpretation 1"},
        {"dead.png", Bytes().Text(head).Big(0, 4).Text("tEXt").Zeros(1),
         "a chunk of 0 bytes at 33 runs past the end of the file at 42"},
        {"cut.png", Bytes().Text(head).Big(100, 4).Text("IDAT").Zeros(10),
         "a chunk of 100 bytes at 33 runs past the end of the file at 51"},
        {"unended.png", Bytes().Text(head).Big(2, 4).Text("IDAT").Zeros(6),
         "the file ends at 47 bytes before its IEND chunk"},
    };
    const Watchdog watchdog(20);
    const MemoryLimit limit(512);
    for (const HeaderCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        ExpectRefused(c);
        EXPECT_FALSE(osgDB::readRefImageFile(c.path).valid());
    }
}

// Those formats with data that fits, short palettes and run-length packets included, read, and so
// do a GIF frame after a graphic control extension and an RGB TIFF of separate planes.
TEST(ImageCheckTest, DataThatFitsIsRead)
{
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"fits.rgb", SgiRow(4, {0x82, 1, 2, 0x02, 0xaa, 0})},
        {"fits.tga", MappedTga(1, 2, 24, 8, 4, 1, {0, 1, 1, 0})},
        {"fits16.tga", MappedTga(1, 300, 16, 16, 2, 1, {0x2b, 0x01, 0, 0})},
        {"runs.tga", MappedTga(9, 2, 32, 8, 4, 4, {0x83, 1, 0x03, 0, 1, 0, 1, 0x87, 0})},
        {"runs24.tga", Tga(10, 4, 1, 24, 16)},
        {"grey8.tga", Tga(3, 5, 6, 8, 30)},
        {"fits.bmp", PalettedBmp(8, 1, 4, 2, 2, {0x01, 0x10, 0x01, 0x11})},
        {"masks.bmp", MaskedBmp(0x1f)},
        {"control.gif", Gif(4, 4, {{0, 0, 1, 1}}, "89a", {0x21, 0xf9, 4, 0, 10, 0, 0, 0})},
        {"planes.tif", PlanarTiff(16, 8, 3, 2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        c.second.Write(c.first);
        LogCapture log;
        osg::ref_ptr<osg::Image> image;
        EXPECT_EQ(ReadImageAsset(c.first, User, image), AssetStatus::Read);
        EXPECT_TRUE(log.Records().empty());
    }
}

// The checks let through what the toolkit's own writers make, in every format it writes, and a
// small animated GIF (its header only: the toolkit's GIF reader frees its frames with the wrong
// delete).
TEST(ImageCheckTest, SoundImagesAreRead)
{
    osg::ref_ptr<osg::Image> written = new osg::Image;
    written->allocateImage(16, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(written->data(), written->data() + written->getTotalSizeInBytes(), 0x80);
    for (const std::string path : {"sound.png", "sound.jpg", "sound.bmp", "sound.tga", "sound.dds", "sound.tif",
                                   "sound.rgb"})
    {
        SCOPED_TRACE(path);
        ASSERT_TRUE(osgDB::writeImageFile(*written, path));
        LogCapture log;
        osg::ref_ptr<osg::Image> image;
        EXPECT_EQ(ReadImageAsset(path, User, image), AssetStatus::Read);
        EXPECT_TRUE(log.Records().empty());
    }
    WriteAnimatedGif("sound.gif");
    std::string why;
    EXPECT_TRUE(CheckImageHeader("sound.gif", "gif", why)) << why;
}

// Writes a model whose one texture carries its 2 x 2 RGBA pixels inline, in the given format.
void WriteModelWithInlineImage(const std::string& path)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    image->setWriteHint(osg::Image::STORE_INLINE);
    osg::ref_ptr<osg::Geode> model = new osg::Geode;
    model->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image.get()));
    osgDB::writeNodeFile(*model, path);
}

// An inline image whose sizes say 8192 x 8192 over its 16 bytes made the driver read 256 MiB past
// them at the first draw; the model is refused instead, in every format that stores images inline.
// Sound models read, whatever allocation mode they give their images.
TEST(ImageCheckTest, AModelWhoseImageClaimsMoreThanItCarriesIsRefused)
{
    // Written as the toolkit writes an image whose pixels it does not own: inline, with
    // "AllocationMode 0". Then a texture file named by the model, read by its decoder.
    unsigned char pixels[16] = {};
    osg::ref_ptr<osg::Image> borrowed = new osg::Image;
    borrowed->setImage(2, 2, 1, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, pixels, osg::Image::NO_DELETE);
    osg::ref_ptr<osg::Geode> sound = new osg::Geode;
    sound->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(borrowed.get()));
    ASSERT_TRUE(osgDB::writeNodeFile(*sound, "inline.osgt"));
    ASSERT_TRUE(osgDB::writeImageFile(*borrowed, "named.png"));
    osg::ref_ptr<osg::Image> named = osgDB::readImageFile("named.png");
    ASSERT_TRUE(named.valid());
    named->setWriteHint(osg::Image::EXTERNAL_FILE);
    sound->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(named.get()));
    ASSERT_TRUE(osgDB::writeNodeFile(*sound, "external.osgt"));
    for (const char* path : {"inline.osgt", "external.osgt"})
    {
        SCOPED_TRACE(path);
        LogCapture log;
        osg::ref_ptr<osg::Node> read;
        EXPECT_EQ(ReadModelAsset(path, User, read), AssetStatus::Read);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{});
    }

    const std::string little2x2x1("\x02\0\0\0\x02\0\0\0\x01\0\0\0", 12);
    const std::string little8192("\0\x20\0\0\0\x20\0\0\x01\0\0\0", 12);
    struct ModelCase
    {
        std::string path, from, to;
    };
    const ModelCase cases[] = {
        {"image.osgt", "Size 2 2 1", "Size 8192 8192 1"},
        {"image.osgb", little2x2x1, little8192},
        {"image.ive", little2x2x1, little8192},
    };
    for (const ModelCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        WriteModelWithInlineImage(c.path);
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(c.path, User, node), AssetStatus::Read);

        ASSERT_TRUE(ReplaceInFile(c.path, c.from, c.to));
        LogCapture log;
        node = nullptr;
        EXPECT_EQ(ReadModelAsset(c.path, User, node), AssetStatus::Refused);
        EXPECT_FALSE(node.valid());
        ASSERT_EQ(log.Texts().size(), 1u);
        EXPECT_NE(log.Texts()[0].find("Refused TextureLabel Texture path " + c.path +
                                      ": it holds an image of 8192 x 8192 needs 268435456 bytes and carries "),
                  std::string::npos)
            << log.Texts()[0];
    }
}

// A geode drawing a geometry whose state set holds the texture.
osg::ref_ptr<osg::Geode> Textured(osg::Texture* texture)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->getOrCreateStateSet()->setTextureAttribute(0, texture);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// A 2 x 2 image kept in the model's file.
osg::Image* InlineImage()
{
    auto* image = new osg::Image;
    image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    image->setWriteHint(osg::Image::STORE_INLINE);
    return image;
}

// A texture that names its own size, as a render target does, with no image.
osg::Texture2D* Sized(int width, int height)
{
    auto* texture = new osg::Texture2D;
    texture->setTextureSize(width, height);
    texture->setInternalFormat(GL_RGBA);
    return texture;
}

// An image the check did not reach (in a rig's source geometry) drew its claimed size from a few
// bytes at the first draw; an image packed to rows of 0 bytes let
// a claim of 4096 x 4096 on 16 bytes through, and one packed to 536870912 divided by zero in the
// check itself; a texture that names its own size took 1 GiB of the driver with no image, and
// several that pass one by one took gigabytes together from a few kilobytes of model. Every image
// is sized from its own fields, a texture's own size counts like an image's, and all of them fit
// the read's budget, or the model is refused.
TEST(ImageCheckTest, EveryImageAndTextureAModelHoldsObeysTheCaps)
{
    struct PlaceCase
    {
        std::string path;
        osg::ref_ptr<osg::Node> model;
        std::vector<std::pair<std::string, std::string>> patches;
        std::string why;
    };
    osg::ref_ptr<osgAnimation::RigGeometry> rig = new osgAnimation::RigGeometry;
    rig->setInfluenceMap(new osgAnimation::VertexInfluenceMap);
    rig->setSourceGeometry(new osg::Geometry);
    rig->getSourceGeometry()->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(InlineImage()));
    osg::ref_ptr<osg::Geode> inRig = new osg::Geode;
    inRig->addDrawable(rig.get());
    osg::ref_ptr<osg::Group> twoTargets = new osg::Group;
    twoTargets->addChild(Textured(Sized(8192, 8192)));
    twoTargets->addChild(Textured(Sized(8192, 8192)));
    const std::string claim = "it holds an image of 4096 x 4096 needs 67108864 bytes and carries ";
    const std::string size = "Size 2 2 1";
    const std::string bigger = "Size 4096 4096 1";
    const PlaceCase cases[] = {
        {"rig.osgt", inRig, {{size, bigger}}, claim},
        {"unpacked.osgt", Textured(new osg::Texture2D(InlineImage())), {{size, bigger}, {"Packing 1", "Packing 0"}},
         "it holds an image of 4096 x 4096 whose rows are packed to 0 bytes"},
        {"wide.osgt", Textured(new osg::Texture2D(InlineImage())), {{"Packing 1", "Packing 536870912"}},
         "it holds an image of 2 x 2 whose rows are packed to 536870912 bytes"},
        {"target.osgt", Textured(Sized(16384, 16384)), {}, "it holds a texture of 16384 x 16384, 1024 MiB, over 256 MiB"},
        {"targets.osgt", twoTargets, {}, "it holds a texture of 8192 x 8192 that takes the read past 256 MiB"},
        {"sound.osgt", Textured(Sized(2048, 2048)), {}, ""},
    };
    for (const PlaceCase& c : cases)
    {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(osgDB::writeNodeFile(*c.model, c.path));
        for (const auto& [from, to] : c.patches)
        {
            ASSERT_TRUE(ReplaceInFile(c.path, from, to)) << from;
        }
        LogCapture log;
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(c.path, User, node), c.why.empty() ? AssetStatus::Read : AssetStatus::Refused);
        const std::vector<std::string> texts = log.Texts();
        EXPECT_EQ(texts.size(), c.why.empty() ? 0u : 1u);
        if (!c.why.empty() && !texts.empty())
        {
            EXPECT_EQ(texts[0].rfind("Refused TextureLabel Texture path " + c.path + ": " + c.why, 0), 0u) << texts[0];
        }
    }
}

}  // namespace

namespace {

// A model may carry an image file inside itself, which the toolkit decodes from a stream with no
// file name: the JPEG whose sizes wrap is refused there too, and the model with it.
TEST(ImageCheckTest, AModelCarryingAnImageFileWhoseHeaderLiesIsRefused)
{
    osg::ref_ptr<osg::Image> written = new osg::Image;
    written->allocateImage(16, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(written->data(), written->data() + written->getTotalSizeInBytes(), 0x80);
    ASSERT_TRUE(osgDB::writeImageFile(*written, "carried.jpg"));
    osg::ref_ptr<osg::Image> image = osgDB::readImageFile("carried.jpg");
    ASSERT_TRUE(image.valid());
    osg::ref_ptr<osg::Geode> model = new osg::Geode;
    model->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image.get()));

    const std::string frame("\xff\xc0\x00\x11\x08\x00\x08\x00\x10", 9);
    const std::string wrapping("\xff\xc0\x00\x11\x08\x85\x83\xa3\x9f", 9);
    const std::pair<std::string, std::string> formats[] = {{"carrier.osgb", "WriteImageHint=IncludeFile"},
                                                           {"carrier.ive", "includeImageFileInIVEFile"}};
    for (const auto& format : formats)
    {
        const std::string& path = format.first;
        SCOPED_TRACE(path);
        const osg::ref_ptr<osgDB::Options> options = new osgDB::Options(format.second);
        ASSERT_TRUE(osgDB::writeNodeFile(*model, path, options.get()));
        osg::ref_ptr<osg::Node> node;
        EXPECT_EQ(ReadModelAsset(path, User, node), AssetStatus::Read);

        ASSERT_TRUE(ReplaceInFile(path, frame, wrapping));
        LogCapture log;
        node = nullptr;
        EXPECT_EQ(ReadModelAsset(path, User, node), AssetStatus::Refused);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused TextureLabel Texture path " + path +
                                                        ": it carries an image whose header was refused: the header "
                                                        "gives a size of 41887 x 34179, over 16384 pixels a side"});
    }
}

}  // namespace
