// Writes the seed corpus of the image checks' fuzz target into the folder it is given: small
// images of grey, grey-alpha, RGB and RGBA pixels in every format the toolkit's writers make,
// and images in the forms the toolkit reads but does not write: an SGI image of run-length rows,
// a colour-mapped TGA of run-length packets, a BMP of four-bit indices into a short palette, one
// of 16-bit pixels with colour masks, a still GIF and an animated one whose second frame is
// interlaced, smaller than the screen and has a colour table of its own.
#include <osg/Image>
#include <osgDB/WriteFile>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Little16(unsigned int value)
{
    return std::string(1, static_cast<char>(value & 0xff)) + static_cast<char>(value >> 8);
}

// A GIF frame of 8-bit indices at (left, top), coded as 9-bit LZW codes that each name one index,
// with a clear code often enough that the code width never grows.
std::string GifFrame(unsigned int left, unsigned int top, unsigned int width, unsigned int height,
                     const std::string& flagsAndTable)
{
    std::string frame = "," + Little16(left) + Little16(top) + Little16(width) + Little16(height) + flagsAndTable;
    std::string packed;
    unsigned int bits = 0;
    unsigned int held = 0;
    const auto put = [&](unsigned int code) {
        held |= code << bits;
        for (bits += 9; bits >= 8; bits -= 8, held >>= 8)
        {
            packed += static_cast<char>(held & 0xff);
        }
    };
    put(256);
    for (unsigned int pixel = 0; pixel < width * height; ++pixel)
    {
        put((pixel * 37) & 0xff);
        if (pixel % 250 == 249)
        {
            put(256);
        }
    }
    put(257);
    packed += bits != 0 ? std::string(1, static_cast<char>(held & 0xff)) : std::string();
    frame += '\x08';
    for (std::size_t at = 0; at < packed.size(); at += 255)
    {
        const std::string block = packed.substr(at, 255);
        frame += static_cast<char>(block.size()) + block;
    }
    return frame + '\0';
}

std::string GifColourTable()
{
    std::string table;
    for (unsigned int colour = 0; colour < 256; ++colour)
    {
        table += std::string(1, static_cast<char>(colour)) + static_cast<char>(255 - colour) +
                 static_cast<char>(colour * 7);
    }
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const GLenum pixelFormats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    for (const GLenum pixelFormat : pixelFormats)
    {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(7, 5, 1, pixelFormat, GL_UNSIGNED_BYTE);
        for (unsigned int index = 0; index < image->getTotalSizeInBytes(); ++index)
        {
            image->data()[index] = static_cast<unsigned char>(index * 37);
        }
        for (const char* extension : {"rgb", "tga", "bmp", "dds", "png", "tif", "jpg"})
        {
            // A writer that does not take the pixel format may leave a file behind.
            const std::string path = folder + std::to_string(pixelFormat) + "." + extension;
            if (!osgDB::writeImageFile(*image, path))
            {
                std::remove(path.c_str());
            }
        }
    }
    // 4 x 2 grey: rows at 528 and 534, each a copy of two samples, a run of two, the end.
    std::string sgi("\x01\xda\x01\x01\x00\x02\x00\x04\x00\x02\x00\x01", 12);
    sgi += std::string(500, '\0') + std::string("\0\0\x02\x10\0\0\x02\x16\0\0\0\x06\0\0\0\x06", 16);
    WriteBytes(folder + "runs.rgb", sgi + std::string("\x82\x10\x20\x02\x30\0\x82\x40\x50\x02\x60\0", 12));
    // 4 x 2, a map of three 24-bit colours: a run of three, a copy of five.
    std::string tga("\0\x01\x09\0\0\x03\0\x18\0\0\0\0\x04\0\x02\0\x08\0", 18);
    tga += std::string("\xff\0\0\0\xff\0\0\0\xff", 9);
    WriteBytes(folder + "runs.tga", tga + std::string("\x82\x01\x04\0\x01\x02\x02\x01", 8));
    // 8 x 2 of four bits, a palette of three colours.
    std::string bmp("BM\x4a\0\0\0\0\0\0\0\x42\0\0\0\x28\0\0\0\x08\0\0\0\x02\0\0\0\x01\0\x04\0", 30);
    bmp += std::string(16, '\0') + std::string("\x03\0\0\0\0\0\0\0", 8);
    bmp += std::string("\xff\0\0\0\0\xff\0\0\0\0\xff\0", 12);
    WriteBytes(folder + "short.bmp", bmp + std::string("\x01\x20\x12\x00\x22\x11\x00\x01", 8));
    // 4 x 4 of 16 bits, colour masks 5-6-5.
    std::string masked("BM\x62\0\0\0\0\0\0\0\x42\0\0\0\x28\0\0\0\x04\0\0\0\x04\0\0\0\x01\0\x10\0\x03\0\0\0", 34);
    masked += std::string(20, '\0') + std::string("\0\xf8\0\0\xe0\x07\0\0\x1f\0\0\0", 12);
    WriteBytes(folder + "masked.bmp", masked + std::string(32, '\x5a'));
    // 16 x 8 with a global table of 256 colours; then two frames, each after a graphic control
    // extension (a delay of 0.1 s, colour 0 transparent).
    const std::string screen = "GIF89a" + Little16(16) + Little16(8) + "\xf7" + std::string(2, '\0') + GifColourTable();
    WriteBytes(folder + "still.gif", screen + GifFrame(0, 0, 16, 8, std::string(1, '\0')) + ";");
    const std::string control("\x21\xf9\x04\x01\x0a\x00\x00\x00", 8);
    WriteBytes(folder + "animated.gif", screen + control + GifFrame(0, 0, 16, 8, std::string(1, '\0')) + control +
                                            GifFrame(4, 2, 8, 4, "\xc7" + GifColourTable()) + ";");
    return 0;
}
