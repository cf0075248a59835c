#include "imagecheck.h"

#include "contentreadscope.h"

#include <osg/Texture>
#include <osgTerrain/Layer>
#include <osgTerrain/TerrainTile>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <vector>

namespace Velmora {

namespace {

// Reads a file, or a stream from where it stands, by offset through a window of its bytes, so a
// format walked block by block (GIF) costs a read per window, not per block. A stream is left
// where it was found.
class FileBytes
{
public:
    explicit FileBytes(const std::string& path)
        : mDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat info
        {
        };
        if (mDescriptor >= 0 && ::fstat(mDescriptor, &info) == 0 && S_ISREG(info.st_mode))
        {
            mSize = static_cast<std::uint64_t>(info.st_size);
        }
    }

    explicit FileBytes(std::istream& stream)
        : mStream(&stream)
        , mStart(stream.tellg())
    {
        if (mStart == std::streampos(-1) || !stream.seekg(0, std::ios::end))
        {
            stream.clear();
            return;
        }
        const std::streampos end = stream.tellg();
        mSize = end > mStart ? static_cast<std::uint64_t>(end - mStart) : 0;
    }

    ~FileBytes()
    {
        if (mDescriptor >= 0)
        {
            ::close(mDescriptor);
        }
        if (mStream != nullptr && mStart != std::streampos(-1))
        {
            mStream->clear();
            mStream->seekg(mStart);
        }
    }

    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::uint64_t Size() const { return mSize; }

    // False when the file ends before offset + count; count is at most a window.
    bool Read(std::uint64_t offset, std::size_t count, unsigned char* out)
    {
        if (count > WindowBytes || offset > mSize || count > mSize - offset)
        {
            return false;
        }
        if (offset < mWindowStart || offset + count > mWindowStart + mWindow.size())
        {
            mWindow.resize(WindowBytes);
            mWindow.resize(Load(offset, mWindow.data(), WindowBytes));
            mWindowStart = offset;
        }
        if (offset + count > mWindowStart + mWindow.size())
        {
            return false;
        }
        std::memcpy(out, mWindow.data() + (offset - mWindowStart), count);
        return true;
    }

    // A range of any length, read straight from the file.
    bool ReadRange(std::uint64_t offset, std::uint64_t count, std::vector<unsigned char>& out)
    {
        if (offset > mSize || count > mSize - offset)
        {
            return false;
        }
        out.resize(count);
        return Load(offset, out.data(), count) == count;
    }

    // An unsigned field of one to four bytes in the given byte order.
    bool Field(std::uint64_t offset, std::size_t width, bool bigEndian, std::uint64_t& value)
    {
        unsigned char bytes[4] = {0, 0, 0, 0};
        if (!Read(offset, width, bytes))
        {
            return false;
        }
        value = 0;
        for (std::size_t index = 0; index < width; ++index)
        {
            const unsigned char byte = bytes[bigEndian ? index : width - 1 - index];
            value = (value << 8) | byte;
        }
        return true;
    }

private:
    static constexpr std::size_t WindowBytes = 1 << 16;

    // Bytes read at the offset, fewer where the file ends.
    std::size_t Load(std::uint64_t offset, unsigned char* out, std::size_t count)
    {
        std::size_t done = 0;
        if (mStream != nullptr)
        {
            mStream->clear();
            if (mStream->seekg(mStart + static_cast<std::streamoff>(offset)))
            {
                mStream->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
                done = static_cast<std::size_t>(mStream->gcount());
            }
            return done;
        }
        while (done < count)
        {
            const ssize_t read = ::pread(mDescriptor, out + done, count - done, static_cast<off_t>(offset + done));
            if (read <= 0)
            {
                break;
            }
            done += static_cast<std::size_t>(read);
        }
        return done;
    }

    int mDescriptor = -1;
    std::istream* mStream = nullptr;
    std::streampos mStart = 0;
    std::uint64_t mSize = 0;
    std::vector<unsigned char> mWindow;
    std::uint64_t mWindowStart = 0;
};

constexpr std::uint64_t Mebibyte = 1 << 20;

std::string SizeText(std::uint64_t width, std::uint64_t height, std::uint64_t depth)
{
    std::string text = std::to_string(width) + " x " + std::to_string(height);
    return depth == 1 ? text : text + " x " + std::to_string(depth);
}

// The caps every image meets, however its format stores the sizes.
bool CheckSizes(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t decodedBytes,
                std::string& why)
{
    if (width == 0 || height == 0 || depth == 0)
    {
        why = "the header gives a size of " + SizeText(width, height, depth);
        return false;
    }
    if (width > MaxImageSide || height > MaxImageSide || depth > MaxImageSide)
    {
        why = "the header gives a size of " + SizeText(width, height, depth) + ", over " +
              std::to_string(MaxImageSide) + " pixels a side";
        return false;
    }
    if (decodedBytes > MaxImageBytes)
    {
        why = "the header gives a size of " + SizeText(width, height, depth) + ", " +
              std::to_string(decodedBytes / Mebibyte) + " MiB decoded, over " +
              std::to_string(MaxImageBytes / Mebibyte) + " MiB";
        return false;
    }
    return true;
}

// A file that stores its pixels as they are must hold as many bytes as its header says it does.
bool CheckHolds(FileBytes& file, std::uint64_t needed, std::string& why)
{
    if (needed <= file.Size())
    {
        return true;
    }
    why = "the header needs " + std::to_string(needed) + " bytes and the file holds " + std::to_string(file.Size());
    return false;
}

bool HasMagic(FileBytes& file, const char* magic, std::size_t length)
{
    unsigned char bytes[16] = {};
    return length <= sizeof bytes && file.Read(0, length, bytes) && std::memcmp(bytes, magic, length) == 0;
}

// The decoding libraries behind the PNG, JPEG, GIF and TIFF readers check the signature
// themselves and decode nothing without it, so a file without one is left to them; the toolkit's
// own BMP, TGA, DDS and SGI parsers take any bytes as a header, so there it is refused.
bool LeftToTheLibrary()
{
    return true;
}

bool NotA(const char* format, std::string& why)
{
    why = std::string("not ") + format + " image";
    return false;
}

// The reader hands the decoding library a stream that never reports its end: a chunk that runs
// past the end of the file, or a file that ends before its IEND chunk, has the library decode
// bytes it never read, or read chunks from the dead stream for ever. So every chunk up to IEND
// must lie in the file.
bool CheckPngChunks(FileBytes& file, std::string& why)
{
    constexpr std::uint64_t LongestChunk = 0x7fffffff;
    std::uint64_t offset = 8;
    for (;;)
    {
        std::uint64_t length = 0;
        unsigned char type[4] = {};
        if (!file.Field(offset, 4, true, length) || !file.Read(offset + 4, 4, type))
        {
            why = "the file ends at " + std::to_string(file.Size()) + " bytes before its IEND chunk";
            return false;
        }
        if (length > LongestChunk || offset + 12 + length > file.Size())
        {
            why = "a chunk of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                  " runs past the end of the file at " + std::to_string(file.Size());
            return false;
        }
        if (std::memcmp(type, "IEND", 4) == 0)
        {
            return true;
        }
        offset += 12 + length;
    }
}

bool CheckPng(FileBytes& file, std::string& why)
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bitDepth = 0;
    std::uint64_t colourType = 0;
    if (!HasMagic(file, "\x89PNG\r\n\x1a\n", 8))
    {
        return LeftToTheLibrary();
    }
    if (!HasMagic(file, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) ||
        !file.Field(16, 4, true, width) || !file.Field(20, 4, true, height) || !file.Field(24, 1, true, bitDepth) ||
        !file.Field(25, 1, true, colourType))
    {
        return NotA("a PNG", why);
    }
    // Grey, RGB, palette, grey with alpha, RGBA; grey and RGB may gain alpha from a
    // transparency chunk, and a palette decodes to RGBA.
    const std::uint64_t channels[7] = {2, 0, 4, 4, 2, 0, 4};
    const bool validDepth = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    if (colourType > 6 || channels[colourType] == 0 || !validDepth)
    {
        why = "the header gives colour type " + std::to_string(colourType) + " at " + std::to_string(bitDepth) +
              " bits";
        return false;
    }
    const std::uint64_t sampleBytes = bitDepth == 16 ? 2 : 1;
    return CheckSizes(width, height, 1, width * height * channels[colourType] * sampleBytes, why) &&
           CheckPngChunks(file, why);
}

bool CheckJpeg(FileBytes& file, std::string& why)
{
    if (!HasMagic(file, "\xff\xd8", 2))
    {
        return LeftToTheLibrary();
    }
    // Walks the segments up to the first frame header, the one the decoder sizes its buffers by.
    const auto noFrame = [&why] {
        why = "no frame header before the data ends";
        return false;
    };
    std::uint64_t offset = 2;
    for (;;)
    {
        // A marker is one or more 0xff bytes and a code; codes without a length stand alone.
        std::uint64_t prefix = 0;
        if (!file.Field(offset, 1, true, prefix) || prefix != 0xff)
        {
            return noFrame();
        }
        std::uint64_t marker = 0xff;
        while (marker == 0xff)
        {
            ++offset;
            if (!file.Field(offset, 1, true, marker))
            {
                return noFrame();
            }
        }
        ++offset;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
        {
            continue;
        }
        if (marker == 0xd9 || marker == 0xda)
        {
            return noFrame();
        }
        std::uint64_t length = 0;
        if (!file.Field(offset, 2, true, length) || length < 2)
        {
            why = "a segment of length " + std::to_string(length);
            return false;
        }
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame)
        {
            std::uint64_t precision = 0;
            std::uint64_t height = 0;
            std::uint64_t width = 0;
            std::uint64_t components = 0;
            if (!file.Field(offset + 2, 1, true, precision) || !file.Field(offset + 3, 2, true, height) ||
                !file.Field(offset + 5, 2, true, width) || !file.Field(offset + 7, 1, true, components))
            {
                return NotA("a JPEG", why);
            }
            if (components == 0 || components > 4 || length != 8 + 3 * components)
            {
                why = "a frame header of " + std::to_string(components) + " components in " +
                      std::to_string(length) + " bytes";
                return false;
            }
            const std::uint64_t sampleBytes = precision > 8 ? 2 : 1;
            return CheckSizes(width, height, 1, width * height * components * sampleBytes, why);
        }
        offset += length;
    }
}

bool PaletteMiss(std::uint64_t x, std::uint64_t y, std::uint64_t index, std::uint64_t colours, std::string& why)
{
    why = "the pixel at " + std::to_string(x) + ", " + std::to_string(y) + " gives colour " + std::to_string(index) +
          " of a palette of " + std::to_string(colours);
    return false;
}

// Every index of an uncompressed BMP's rows, stored from the data offset bottom row first,
// each row padded to four bytes, the first pixel in the high bits of a byte.
bool CheckBmpIndices(FileBytes& file, std::uint64_t dataOffset, std::uint64_t width, std::uint64_t height,
                     std::uint64_t bitsPerPixel, std::uint64_t colours, std::string& why)
{
    const std::uint64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    const unsigned mask = (1u << bitsPerPixel) - 1;
    std::vector<unsigned char> row;
    for (std::uint64_t y = 0; y < height; ++y)
    {
        if (!file.ReadRange(dataOffset + y * rowBytes, rowBytes, row))
        {
            return NotA("a BMP", why);
        }
        for (std::uint64_t x = 0; x < width; ++x)
        {
            const std::uint64_t bit = x * bitsPerPixel;
            const std::uint64_t index = (row[bit / 8] >> (8 - bitsPerPixel - bit % 8)) & mask;
            if (index >= colours)
            {
                return PaletteMiss(x, y, index, colours, why);
            }
        }
    }
    return true;
}

bool CheckBmp(FileBytes& file, std::string& why)
{
    std::uint64_t dataOffset = 0;
    std::uint64_t headerBytes = 0;
    if (!HasMagic(file, "BM", 2) || !file.Field(10, 4, false, dataOffset) || !file.Field(14, 4, false, headerBytes))
    {
        return NotA("a BMP", why);
    }
    // The reader reads the whole info header its size names, fields past the end of the file
    // included, and then the pixels at the data offset.
    const std::uint64_t headersBytes = 14 + headerBytes;
    const bool knownHeader = headerBytes == 12 || headerBytes >= 40;
    if (knownHeader && !CheckHolds(file, headersBytes, why))
    {
        return false;
    }
    if (knownHeader && dataOffset < headersBytes)
    {
        why = "the pixel data at " + std::to_string(dataOffset) + " starts inside the headers' " +
              std::to_string(headersBytes) + " bytes";
        return false;
    }
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bitsPerPixel = 0;
    std::uint64_t compression = 0;
    bool negative = false;
    if (headerBytes == 12)
    {
        if (!file.Field(18, 2, false, width) || !file.Field(20, 2, false, height) ||
            !file.Field(24, 2, false, bitsPerPixel))
        {
            return NotA("a BMP", why);
        }
    }
    else if (headerBytes >= 40)
    {
        if (!file.Field(18, 4, false, width) || !file.Field(22, 4, false, height) ||
            !file.Field(28, 2, false, bitsPerPixel) || !file.Field(30, 4, false, compression))
        {
            return NotA("a BMP", why);
        }
        // Signed fields: a negative height is a top-down image, which the reader does not know.
        negative = (width & 0x80000000u) != 0 || (height & 0x80000000u) != 0;
    }
    else
    {
        why = "an info header of " + std::to_string(headerBytes) + " bytes";
        return false;
    }
    if (negative)
    {
        why = "the header gives a negative width or height";
        return false;
    }
    const bool validDepth = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
                            bitsPerPixel == 24 || bitsPerPixel == 32;
    if (!validDepth || compression > 3)
    {
        why = "the header gives " + std::to_string(bitsPerPixel) + " bits a pixel, compression " +
              std::to_string(compression);
        return false;
    }
    if (!CheckSizes(width, height, 1, width * height * 4, why))
    {
        return false;
    }
    // Run-length rows have no fixed length; the others are padded to four bytes.
    const bool runLength = compression == 1 || compression == 2;
    const std::uint64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    if (!runLength && !CheckHolds(file, dataOffset + rowBytes * height, why))
    {
        return false;
    }
    // The reader finds each colour of a 16-bit pixel by shifting the low 16 bits of its mask until
    // a set bit comes, for ever when there is none. The masks follow the first 40 bytes of the
    // info header.
    std::uint64_t masks[3] = {};
    if (compression == 3 && bitsPerPixel == 16)
    {
        if (!file.Field(54, 4, false, masks[0]) || !file.Field(58, 4, false, masks[1]) ||
            !file.Field(62, 4, false, masks[2]))
        {
            return NotA("a BMP", why);
        }
        if ((masks[0] & 0xffff) == 0 || (masks[1] & 0xffff) == 0 || (masks[2] & 0xffff) == 0)
        {
            why = "a colour mask of no bits";
            return false;
        }
    }
    // Pixels of up to eight bits are indices into a palette of the number of colours the info
    // header gives, or of all their values without one; the reader sizes the palette by that
    // number and looks every index up in it unchecked.
    std::uint64_t colours = 0;
    if (headerBytes < 40 || bitsPerPixel > 8 || !file.Field(46, 4, false, colours) || colours == 0)
    {
        return true;
    }
    const std::uint64_t allColours = std::uint64_t(1) << bitsPerPixel;
    if (colours > allColours)
    {
        why = "the header gives " + std::to_string(colours) + " colours to pixels of " +
              std::to_string(bitsPerPixel) + " bits";
        return false;
    }
    if (!CheckHolds(file, 14 + headerBytes + colours * 4, why))
    {
        return false;
    }
    return runLength || colours == allColours ||
           CheckBmpIndices(file, dataOffset, width, height, bitsPerPixel, colours, why);
}

bool CheckGif(FileBytes& file, std::string& why)
{
    std::uint64_t screenWidth = 0;
    std::uint64_t screenHeight = 0;
    std::uint64_t flags = 0;
    if (!HasMagic(file, "GIF", 3))
    {
        return LeftToTheLibrary();
    }
    // The library decodes any file that starts with "GIF", whatever version follows.
    if (!HasMagic(file, "GIF87a", 6) && !HasMagic(file, "GIF89a", 6))
    {
        why = "a GIF of a version other than 87a and 89a";
        return false;
    }
    if (!file.Field(6, 2, false, screenWidth) ||
        !file.Field(8, 2, false, screenHeight) || !file.Field(10, 1, false, flags))
    {
        return NotA("a GIF", why);
    }
    const auto colourTableBytes = [](std::uint64_t tableFlags) {
        return (tableFlags & 0x80) != 0 ? 3 * (std::uint64_t(2) << (tableFlags & 7)) : 0;
    };
    // Every frame decodes to a whole screen, so a bomb hides in the frame count as much as in the
    // screen's size; a frame must also lie inside the screen it is drawn on.
    std::uint64_t frames = 0;
    std::uint64_t offset = 13 + colourTableBytes(flags);
    const auto skipSubBlocks = [&file](std::uint64_t& at) {
        std::uint64_t length = 1;
        while (length != 0)
        {
            if (!file.Field(at, 1, false, length))
            {
                return false;
            }
            at += 1 + length;
        }
        return true;
    };
    std::uint64_t block = 0;
    while (file.Field(offset, 1, false, block) && block != 0x3b)
    {
        if (block == 0x21)
        {
            // The reader reads four bytes of a graphic control extension's first sub-block, through a
            // null pointer when the extension has none.
            std::uint64_t label = 0;
            std::uint64_t controlBytes = 0;
            if (file.Field(offset + 1, 1, false, label) && label == 0xf9 &&
                file.Field(offset + 2, 1, false, controlBytes) && controlBytes < 4)
            {
                why = "a graphic control extension of " + std::to_string(controlBytes) + " bytes";
                return false;
            }
            offset += 2;
        }
        else if (block == 0x2c)
        {
            std::uint64_t left = 0;
            std::uint64_t top = 0;
            std::uint64_t width = 0;
            std::uint64_t height = 0;
            std::uint64_t frameFlags = 0;
            if (!file.Field(offset + 1, 2, false, left) || !file.Field(offset + 3, 2, false, top) ||
                !file.Field(offset + 5, 2, false, width) || !file.Field(offset + 7, 2, false, height) ||
                !file.Field(offset + 9, 1, false, frameFlags))
            {
                break;
            }
            if (left + width > screenWidth || top + height > screenHeight)
            {
                why = "a frame of " + SizeText(width, height, 1) + " at " + std::to_string(left) + ", " +
                      std::to_string(top) + " outside the screen of " + SizeText(screenWidth, screenHeight, 1);
                return false;
            }
            ++frames;
            offset += 10 + colourTableBytes(frameFlags) + 1;
        }
        else
        {
            break;
        }
        if (!skipSubBlocks(offset))
        {
            break;
        }
    }
    return CheckSizes(screenWidth, screenHeight, 1, screenWidth * screenHeight * 4 * std::max<std::uint64_t>(frames, 1),
                      why);
}

// Walks a TGA's pixels, little-endian, stored as they are or in packets of a count byte followed
// by one pixel repeated (the high bit set) or by that many pixels. The reader decodes packets
// past the end of the file's bytes, so all the pixels must be there, and it looks a colour-mapped
// image's indices up unchecked, so with a map of `colours` entries each must be within it.
bool CheckTgaPixels(FileBytes& file, std::uint64_t dataOffset, std::uint64_t width, std::uint64_t height,
                    std::uint64_t pixelBytes, bool runLength, std::uint64_t colours, std::string& why)
{
    const std::uint64_t pixels = width * height;
    std::uint64_t offset = dataOffset;
    std::uint64_t pixel = 0;
    while (pixel < pixels)
    {
        // Uncompressed pixels read as packets of one pixel each.
        std::uint64_t packet = 0;
        const bool header = runLength && file.Field(offset, 1, false, packet);
        const bool repeated = (packet & 0x80) != 0;
        const std::uint64_t count = runLength ? std::min((packet & 0x7f) + 1, pixels - pixel) : 1;
        const std::uint64_t stored = repeated ? 1 : count;
        offset += runLength ? 1 : 0;
        if ((runLength && !header) || offset + stored * pixelBytes > file.Size())
        {
            why = "the pixel data ends after " + std::to_string(pixel) + " of its " + std::to_string(pixels) +
                  " pixels";
            return false;
        }
        for (std::uint64_t value = 0; value < stored && colours != 0; ++value)
        {
            std::uint64_t index = 0;
            file.Field(offset + value * pixelBytes, pixelBytes, false, index);
            if (index >= colours)
            {
                return PaletteMiss((pixel + value) % width, (pixel + value) / width, index, colours, why);
            }
        }
        offset += stored * pixelBytes;
        pixel += count;
    }
    return true;
}

bool CheckTga(FileBytes& file, std::string& why)
{
    std::uint64_t idBytes = 0;
    std::uint64_t mapType = 0;
    std::uint64_t imageType = 0;
    std::uint64_t mapLength = 0;
    std::uint64_t mapEntryBits = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bitsPerPixel = 0;
    if (!file.Field(0, 1, false, idBytes) || !file.Field(1, 1, false, mapType) || !file.Field(2, 1, false, imageType) ||
        !file.Field(5, 2, false, mapLength) || !file.Field(7, 1, false, mapEntryBits) ||
        !file.Field(12, 2, false, width) || !file.Field(14, 2, false, height) ||
        !file.Field(16, 1, false, bitsPerPixel))
    {
        return NotA("a TGA", why);
    }
    // TGA has no magic number: the header's own fields must make sense instead.
    const std::uint64_t baseType = imageType & 7;
    const bool validType = (imageType & ~std::uint64_t(8)) >= 1 && (imageType & ~std::uint64_t(8)) <= 3;
    const bool validDepth = bitsPerPixel == 8 || bitsPerPixel == 15 || bitsPerPixel == 16 || bitsPerPixel == 24 ||
                            bitsPerPixel == 32;
    if (!validType || !validDepth || mapType > 1 || (baseType == 1 && mapType != 1))
    {
        return NotA("a TGA", why);
    }
    if (!CheckSizes(width, height, 1, width * height * 4, why))
    {
        return false;
    }
    const std::uint64_t mapBytes = mapType == 1 ? mapLength * ((mapEntryBits + 7) / 8) : 0;
    const bool runLength = imageType >= 9;
    const std::uint64_t dataOffset = 18 + idBytes + mapBytes;
    if (!runLength && !CheckHolds(file, dataOffset + width * height * ((bitsPerPixel + 7) / 8), why))
    {
        return false;
    }
    // The reader converts a colour map by its entries' size, reading past it, or decoding beside
    // it bytes it never wrote, for entries of any other size; it looks every pixel of a
    // colour-mapped image up in the map unchecked, taking pixels of other sizes as indices too.
    const bool validEntries = mapEntryBits == 15 || mapEntryBits == 16 || mapEntryBits == 24 || mapEntryBits == 32;
    const bool validIndices = bitsPerPixel == 8 || bitsPerPixel == 16;
    if ((mapType == 1 && !validEntries) || (baseType == 1 && (!validIndices || mapLength == 0)))
    {
        why = "a colour map of " + std::to_string(mapLength) + " entries of " + std::to_string(mapEntryBits) +
              " bits for pixels of " + std::to_string(bitsPerPixel) + " bits";
        return false;
    }
    if (baseType != 1)
    {
        // The reader converts 8-bit pixels as if of four bytes, reading past the end of each row,
        // unless they are grey and no colour map comes with them, and beside a map of 32-bit
        // entries it decodes 24-bit pixels to four bytes, leaving one unwritten.
        const bool misread = (bitsPerPixel == 8 && (baseType == 2 || mapType == 1)) ||
                             (bitsPerPixel == 24 && mapType == 1 && mapEntryBits == 32);
        if (misread)
        {
            why = "pixels of " + std::to_string(bitsPerPixel) + " bits in an image of type " +
                  std::to_string(imageType) +
                  (mapType == 1 ? " with a colour map of " + std::to_string(mapEntryBits) + " bits" : "");
            return false;
        }
        return !runLength || CheckTgaPixels(file, dataOffset, width, height, (bitsPerPixel + 7) / 8, true, 0, why);
    }
    return CheckHolds(file, dataOffset, why) &&
           CheckTgaPixels(file, dataOffset, width, height, bitsPerPixel / 8, runLength, mapLength, why);
}

// Bytes of a four-character code's 4 x 4 block, or, for the float formats named by number,
// of one pixel; 0 for a code the reader does not know.
void DdsCodeBytes(std::uint64_t code, std::uint64_t& blockBytes, std::uint64_t& pixelBytes)
{
    const auto fourCc = [](const char* text) {
        return std::uint64_t(std::uint8_t(text[0])) | std::uint64_t(std::uint8_t(text[1])) << 8 |
               std::uint64_t(std::uint8_t(text[2])) << 16 | std::uint64_t(std::uint8_t(text[3])) << 24;
    };
    blockBytes = 0;
    pixelBytes = 0;
    for (const char* code8 : {"DXT1", "ATI1", "BC4U", "BC4S"})
    {
        blockBytes = code == fourCc(code8) ? 8 : blockBytes;
    }
    for (const char* code16 : {"DXT2", "DXT3", "DXT4", "DXT5", "ATI2", "BC5U", "BC5S"})
    {
        blockBytes = code == fourCc(code16) ? 16 : blockBytes;
    }
    const std::uint64_t floatCodes[][2] = {{36, 8},  {110, 8}, {111, 2}, {112, 4},
                                           {113, 8}, {114, 4}, {115, 8}, {116, 16}};
    for (const auto& floatCode : floatCodes)
    {
        pixelBytes = code == floatCode[0] ? floatCode[1] : pixelBytes;
    }
}

bool CheckDds(FileBytes& file, std::string& why)
{
    std::uint64_t headerBytes = 0;
    std::uint64_t flags = 0;
    std::uint64_t height = 0;
    std::uint64_t width = 0;
    std::uint64_t depth = 0;
    std::uint64_t mipmaps = 0;
    std::uint64_t pixelFlags = 0;
    std::uint64_t code = 0;
    std::uint64_t bitCount = 0;
    std::uint64_t caps2 = 0;
    if (!HasMagic(file, "DDS ", 4) || !file.Field(4, 4, false, headerBytes) || headerBytes != 124 ||
        !file.Field(8, 4, false, flags) || !file.Field(12, 4, false, height) || !file.Field(16, 4, false, width) ||
        !file.Field(24, 4, false, depth) || !file.Field(28, 4, false, mipmaps) ||
        !file.Field(80, 4, false, pixelFlags) || !file.Field(84, 4, false, code) ||
        !file.Field(88, 4, false, bitCount) || !file.Field(112, 4, false, caps2))
    {
        return NotA("a DDS", why);
    }
    constexpr std::uint64_t DepthFlag = 0x800000;
    constexpr std::uint64_t MipmapFlag = 0x20000;
    constexpr std::uint64_t CodeFlag = 0x4;
    constexpr std::uint64_t CubeFlag = 0x200;
    // The reader takes the depth the header flags, volume or not.
    depth = (flags & DepthFlag) != 0 && depth != 0 ? depth : 1;
    mipmaps = (flags & MipmapFlag) != 0 ? std::max<std::uint64_t>(mipmaps, 1) : 1;
    const std::uint64_t faces = (caps2 & CubeFlag) != 0 ? 6 : 1;
    std::uint64_t blockBytes = 0;
    std::uint64_t pixelBytes = 0;
    if ((pixelFlags & CodeFlag) != 0)
    {
        DdsCodeBytes(code, blockBytes, pixelBytes);
    }
    else if (bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32)
    {
        pixelBytes = bitCount / 8;
    }
    if (blockBytes == 0 && pixelBytes == 0)
    {
        why = "a pixel format the reader does not know";
        return false;
    }
    if (!CheckSizes(width, height, depth, width * height * depth * std::max<std::uint64_t>(pixelBytes, 1) * faces, why))
    {
        return false;
    }
    std::uint64_t levels = 1;
    while ((std::max({width, height, depth}) >> levels) != 0)
    {
        ++levels;
    }
    if (mipmaps > levels)
    {
        why = "the header gives " + std::to_string(mipmaps) + " mipmap levels to an image of " +
              SizeText(width, height, depth);
        return false;
    }
    std::uint64_t levelsBytes = 0;
    for (std::uint64_t level = 0; level < mipmaps; ++level)
    {
        const std::uint64_t levelWidth = std::max<std::uint64_t>(width >> level, 1);
        const std::uint64_t levelHeight = std::max<std::uint64_t>(height >> level, 1);
        const std::uint64_t levelDepth = std::max<std::uint64_t>(depth >> level, 1);
        levelsBytes += blockBytes != 0 ? (levelWidth + 3) / 4 * ((levelHeight + 3) / 4) * blockBytes * levelDepth
                                       : levelWidth * levelHeight * levelDepth * pixelBytes;
    }
    return CheckHolds(file, 128 + levelsBytes * faces, why);
}

bool CheckTiff(FileBytes& file, std::string& why)
{
    const bool bigEndian = HasMagic(file, "MM\0*", 4);
    std::uint64_t directory = 0;
    std::uint64_t entries = 0;
    if (HasMagic(file, "II+\0", 4) || HasMagic(file, "MM\0+", 4))
    {
        why = "a BigTIFF, whose sizes are not checked";
        return false;
    }
    if (!bigEndian && !HasMagic(file, "II*\0", 4))
    {
        return LeftToTheLibrary();
    }
    if (!file.Field(4, 4, bigEndian, directory) ||
        !file.Field(directory, 2, bigEndian, entries))
    {
        return NotA("a TIFF", why);
    }
    // The reader decodes the first directory only. Its library keeps the first of a tag given
    // twice, so a size given twice is refused rather than guessed at.
    struct SizeTag
    {
        std::uint64_t tag;
        const char* name;
        std::uint64_t value;
        bool given;
    };
    constexpr std::uint64_t Rgb = 2;
    constexpr std::uint64_t SeparatePlanes = 2;
    SizeTag sizes[] = {{256, "ImageWidth", 0, false},
                       {257, "ImageLength", 0, false},
                       {258, "BitsPerSample", 1, false},
                       {277, "SamplesPerPixel", 1, false},
                       {262, "PhotometricInterpretation", 0, false},
                       {284, "PlanarConfiguration", 1, false}};
    for (std::uint64_t entry = 0; entry < entries; ++entry)
    {
        const std::uint64_t at = directory + 2 + entry * 12;
        std::uint64_t tag = 0;
        std::uint64_t type = 0;
        std::uint64_t count = 0;
        if (!file.Field(at, 2, bigEndian, tag) || !file.Field(at + 2, 2, bigEndian, type) ||
            !file.Field(at + 4, 4, bigEndian, count))
        {
            return NotA("a TIFF", why);
        }
        SizeTag* size = std::find_if(std::begin(sizes), std::end(sizes),
                                     [tag](const SizeTag& candidate) { return candidate.tag == tag; });
        if (size == std::end(sizes))
        {
            continue;
        }
        if (size->given)
        {
            why = std::string("the directory gives ") + size->name + " twice";
            return false;
        }
        size->given = true;
        // Shorts or longs, held in the entry itself when they fit in its four bytes, elsewhere
        // when not; bits per sample, one per sample, are all the same in any image the reader
        // decodes.
        const std::uint64_t valueBytes = type == 3 ? 2 : type == 4 ? 4 : 0;
        std::uint64_t valueAt = at + 8;
        if (valueBytes * count > 4 && !file.Field(at + 8, 4, bigEndian, valueAt))
        {
            return NotA("a TIFF", why);
        }
        std::uint64_t value = 0;
        if (valueBytes != 0 && count != 0 && file.Field(valueAt, valueBytes, bigEndian, value))
        {
            size->value = value;
        }
    }
    const std::uint64_t width = sizes[0].value;
    const std::uint64_t height = sizes[1].value;
    const std::uint64_t bitsPerSample = sizes[2].value;
    const std::uint64_t samples = sizes[3].value;
    const std::uint64_t photometric = sizes[4].value;
    if (samples == 0 || samples > 4 || bitsPerSample == 0 || bitsPerSample > 32)
    {
        why = "the header gives " + std::to_string(samples) + " samples of " + std::to_string(bitsPerSample) +
              " bits";
        return false;
    }
    // Of images stored a plane a sample, the reader decodes RGB of three or four 8-bit samples; of
    // others it takes each pixel's samples from the first plane and from the heap past it.
    const bool separate = sizes[5].value == SeparatePlanes && samples > 1;
    if (separate && !(photometric == Rgb && bitsPerSample == 8 && samples >= 3))
    {
        why = "the header gives " + std::to_string(samples) + " samples of " + std::to_string(bitsPerSample) +
              " bits in separate planes, photometric interpretation " + std::to_string(photometric);
        return false;
    }
    return CheckSizes(width, height, 1, width * height * samples * ((bitsPerSample + 7) / 8), why);
}

// Whether a run-length row expands as the reader expands it, into exactly the row's pixels and
// within its bytes. Each count (a byte, or a big-endian short for two-byte channels) is followed
// by one sample to repeat or, with its high bit set, by that many samples to copy; a zero count
// ends the row. The reader writes every run whole and stops at the zero count only.
bool SgiRowFits(const std::vector<unsigned char>& row, std::uint64_t channelBytes, std::uint64_t width)
{
    std::uint64_t at = 0;
    std::uint64_t pixels = 0;
    while (at + channelBytes <= row.size())
    {
        const unsigned char code = row[at + channelBytes - 1];
        const std::uint64_t count = code & 0x7f;
        at += channelBytes;
        if (count == 0)
        {
            return pixels == width;
        }
        const std::uint64_t samplesBytes = (code & 0x80) != 0 ? count * channelBytes : channelBytes;
        if (pixels + count > width || at + samplesBytes > row.size())
        {
            return false;
        }
        pixels += count;
        at += samplesBytes;
    }
    return false;
}

bool CheckSgi(FileBytes& file, std::string& why)
{
    constexpr std::uint64_t HeaderBytes = 512;
    std::uint64_t storage = 0;
    std::uint64_t channelBytes = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
    if (file.Size() < HeaderBytes || !HasMagic(file, "\x01\xda", 2) || !file.Field(2, 1, true, storage) ||
        !file.Field(3, 1, true, channelBytes) || !file.Field(6, 2, true, width) || !file.Field(8, 2, true, height) ||
        !file.Field(10, 2, true, channels))
    {
        return NotA("an SGI", why);
    }
    if (storage > 1 || channelBytes == 0 || channelBytes > 2 || channels == 0 || channels > 4)
    {
        why = "the header gives " + std::to_string(channels) + " channels of " + std::to_string(channelBytes) +
              " bytes";
        return false;
    }
    if (!CheckSizes(width, height, 1, width * height * channels * channelBytes, why))
    {
        return false;
    }
    if (storage == 0)
    {
        return CheckHolds(file, HeaderBytes + width * height * channels * channelBytes, why);
    }
    // Run-length rows are found through two tables, a start and a length for each row of each
    // channel; every row must lie in the file and expand to exactly one row.
    const std::uint64_t rows = height * channels;
    if (!CheckHolds(file, HeaderBytes + rows * 8, why))
    {
        return false;
    }
    const std::uint64_t longestRow = 2 * width * channelBytes + 2 * channelBytes;
    std::vector<unsigned char> starts;
    std::vector<unsigned char> lengths;
    if (!file.ReadRange(HeaderBytes, rows * 4, starts) || !file.ReadRange(HeaderBytes + rows * 4, rows * 4, lengths))
    {
        return NotA("an SGI", why);
    }
    const auto bigEndian32 = [](const std::vector<unsigned char>& table, std::uint64_t row) {
        const unsigned char* bytes = &table[row * 4];
        return std::uint64_t(bytes[0]) << 24 | std::uint64_t(bytes[1]) << 16 | std::uint64_t(bytes[2]) << 8 | bytes[3];
    };
    std::vector<unsigned char> bytes;
    for (std::uint64_t row = 0; row < rows; ++row)
    {
        const std::uint64_t start = bigEndian32(starts, row);
        const std::uint64_t length = bigEndian32(lengths, row);
        if (start + length > file.Size() || length > longestRow)
        {
            why = "row " + std::to_string(row) + " of " + std::to_string(length) + " bytes at " +
                  std::to_string(start) + " in a file of " + std::to_string(file.Size());
            return false;
        }
        if (!file.ReadRange(start, length, bytes))
        {
            return NotA("an SGI", why);
        }
        if (!SgiRowFits(bytes, channelBytes, width))
        {
            why = "row " + std::to_string(row) + " does not expand to exactly its " + std::to_string(width) +
                  " pixels within its " + std::to_string(length) + " bytes";
            return false;
        }
    }
    return true;
}

// The bytes a model's reader allocated for an image's pixels: one heap block, whatever
// allocation mode the file then gives the image, whose length is the only record of what it
// allocated. Pixels a decoder made are never asked about: it may keep them inside a larger
// buffer of its own.
std::uint64_t CarriedBytes(const osg::Image& image)
{
    return ::malloc_usable_size(const_cast<unsigned char*>(image.data()));
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// The bytes one level of the given sizes takes as the toolkit lays the image out for the driver:
// rows in whole multiples of the packing, compressed formats in whole blocks. The sizes, the
// packing and the pixel or block size are bounded, so nothing here overflows.
std::uint64_t LevelBytes(const osg::Image& image, std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                         std::uint64_t blockBytes, std::uint64_t pixelBits)
{
    const std::uint64_t packing = image.getPacking();
    if (blockBytes == 0)
    {
        return RoundUp(width * pixelBits, 8 * packing) / 8 * height * depth;
    }
    const osg::Vec3i footprint = osg::Image::computeBlockFootprint(image.getPixelFormat());
    const std::uint64_t across = std::uint64_t(std::max(footprint.x(), 1));
    const std::uint64_t down = std::uint64_t(std::max(footprint.y(), 1));
    return RoundUp(blockBytes * ((width + across - 1) / across), packing) * ((height + down - 1) / down) * depth;
}

// One side of a mipmap level.
std::uint64_t LevelSide(std::uint64_t side, unsigned int level)
{
    return std::max<std::uint64_t>(level < 64 ? side >> level : 0, 1);
}

// The bytes the image's pixels take, mipmaps included, computed from its own fields alone: its
// sizes, pixel format and type, row packing and mipmap offsets. False, with the reason, when the
// fields describe no layout the toolkit and the driver share (a packing the driver refuses, which
// also ends the toolkit's own arithmetic in a division by zero) or one past the caps.
bool ImageBytes(const osg::Image& image, std::uint64_t& bytes, std::string& why)
{
    const int width = image.s();
    const int height = image.t();
    const int depth = image.r();
    const unsigned int packing = image.getPacking();
    const GLenum format = image.getPixelFormat();
    const std::uint64_t pixelBits = osg::Image::computePixelSizeInBits(format, image.getDataType());
    const std::uint64_t blockBytes = image.isCompressed() ? osg::Image::computeBlockSize(format, 0) : 0;
    if (width <= 0 || height <= 0 || depth <= 0 || (pixelBits == 0 && blockBytes == 0))
    {
        why = "an image of " + std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(depth) +
              " at " + std::to_string(pixelBits) + " bits a pixel";
        return false;
    }
    const std::string size = SizeText(std::uint64_t(width), std::uint64_t(height), std::uint64_t(depth));
    if (packing != 1 && packing != 2 && packing != 4 && packing != 8)
    {
        why = "an image of " + size + " whose rows are packed to " + std::to_string(packing) + " bytes";
        return false;
    }
    // Past a side's cap CheckSizes refuses whatever the bytes, which are then not computed.
    const bool bounded = std::uint64_t(width) <= MaxImageSide && std::uint64_t(height) <= MaxImageSide &&
                         std::uint64_t(depth) <= MaxImageSide;
    bytes = bounded ? LevelBytes(image, std::uint64_t(width), std::uint64_t(height), std::uint64_t(depth), blockBytes,
                                 pixelBits)
                    : 0;
    if (!CheckSizes(std::uint64_t(width), std::uint64_t(height), std::uint64_t(depth), bytes, why))
    {
        why = "an image: " + why;
        return false;
    }
    for (unsigned int level = 1; level < image.getNumMipmapLevels(); ++level)
    {
        const std::uint64_t levelBytes = LevelBytes(image, LevelSide(std::uint64_t(width), level),
                                                    LevelSide(std::uint64_t(height), level),
                                                    LevelSide(std::uint64_t(depth), level), blockBytes, pixelBits);
        bytes = std::max(bytes, std::uint64_t(image.getMipmapOffset(level)) + levelBytes);
    }
    return true;
}

// An image of a model: its fields within the caps and, for pixels a model's reader allocated,
// within the bytes the image carries. An image without pixels (an image sequence before its
// frames come) is never drawn from.
bool CheckImage(const osg::Image& image, bool decoded, std::string& why)
{
    if (image.data() == nullptr)
    {
        return true;
    }
    std::uint64_t needed = 0;
    if (!ImageBytes(image, needed, why))
    {
        return false;
    }
    if (decoded)
    {
        return true;
    }
    const std::uint64_t carried = CarriedBytes(image);
    if (needed > carried)
    {
        why = "an image of " + SizeText(std::uint64_t(image.s()), std::uint64_t(image.t()), std::uint64_t(image.r())) +
              " needs " + std::to_string(needed) + " bytes and carries " + std::to_string(carried);
        return false;
    }
    return true;
}

// The bits of a texel of the internal format; an unknown format counts as the widest, four
// 32-bit floats.
std::uint64_t TexelBits(GLenum internalFormat)
{
    const GLenum type = osg::Image::computeFormatDataType(internalFormat);
    const std::uint64_t bits = osg::Image::computePixelSizeInBits(internalFormat, type != 0 ? type : GL_UNSIGNED_BYTE);
    return bits != 0 ? bits : 128;
}

bool HasPixels(const osg::Texture& texture)
{
    for (unsigned int index = 0; index < texture.getNumImages(); ++index)
    {
        if (texture.getImage(index) != nullptr && texture.getImage(index)->data() != nullptr)
        {
            return true;
        }
    }
    return false;
}

// A texture's own size, which the driver allocates at the first draw when no image gives the
// texture its pixels, whatever the model carries: within the caps like an image's, and spent from
// the read's budget like a decoded image's.
bool CheckTexture(const osg::Texture& texture, std::string& why)
{
    const int sides[] = {texture.getTextureWidth(), texture.getTextureHeight(), texture.getTextureDepth()};
    if (sides[0] == 0 || sides[1] == 0)
    {
        return true;
    }
    const std::string size = std::to_string(sides[0]) + " x " + std::to_string(sides[1]) +
                             (sides[2] > 1 ? " x " + std::to_string(sides[2]) : std::string());
    std::uint64_t texels = texture.getNumImages();
    for (const int side : sides)
    {
        if (side < 0 || std::uint64_t(side) > MaxImageSide)
        {
            why = "a texture of " + size + ", outside 0 to " + std::to_string(MaxImageSide) + " pixels a side";
            return false;
        }
        texels *= std::uint64_t(std::max(side, 1));
    }
    const std::uint64_t bytes = RoundUp(texels * TexelBits(GLenum(texture.getInternalFormat())), 8) / 8;
    if (bytes > MaxImageBytes)
    {
        why = "a texture of " + size + ", " + std::to_string(bytes / Mebibyte) + " MiB, over " +
              std::to_string(MaxImageBytes / Mebibyte) + " MiB";
        return false;
    }
    if (!HasPixels(texture) && !ContentReadScope::Spend(bytes))
    {
        why = "a texture of " + size + " that takes the read past " + std::to_string(MaxContentReadBytes / Mebibyte) +
              " MiB";
        return false;
    }
    return true;
}

// Whether the toolkit can build the tile's terrain: its geometry is placed by the locator of the
// elevation layer, or else of the first colour layer, and sampled from the elevation layer's
// samples; without them building it reads through a null pointer.
bool CheckTerrainTile(const osgTerrain::TerrainTile& tile, std::string& why)
{
    const osgTerrain::Layer* elevation = tile.getElevationLayer();
    const osgTerrain::Layer* colour = tile.getColorLayer(0);
    const bool located = (elevation != nullptr && elevation->getLocator() != nullptr) ||
                         (colour != nullptr && colour->getLocator() != nullptr);
    if (!located)
    {
        why = "a terrain tile that cannot be built: neither its elevation layer nor its first colour layer has a "
              "locator";
        return false;
    }
    if (elevation != nullptr && (elevation->getNumColumns() == 0 || elevation->getNumRows() == 0))
    {
        why = "a terrain tile that cannot be built: its elevation layer has no samples";
        return false;
    }
    return true;
}

using Check = bool (*)(FileBytes&, std::string&);

// The check of the format whose signature the file starts with, or null without a known one.
Check SignatureCheck(FileBytes& file)
{
    struct Signature
    {
        const char* magic;
        std::size_t length;
        Check check;
    };
    const Signature signatures[] = {{"\x89PNG", 4, CheckPng}, {"\xff\xd8", 2, CheckJpeg}, {"BM", 2, CheckBmp},
                                    {"GIF", 3, CheckGif},   {"DDS ", 4, CheckDds},     {"II*\0", 4, CheckTiff},
                                    {"MM\0*", 4, CheckTiff}, {"II+\0", 4, CheckTiff},   {"MM\0+", 4, CheckTiff},
                                    {"\x01\xda", 2, CheckSgi}};
    for (const Signature& signature : signatures)
    {
        if (HasMagic(file, signature.magic, signature.length))
        {
            return signature.check;
        }
    }
    return nullptr;
}

// The check of the extension's format, the format its reader decodes; extensions of no image
// format pass unchecked. A reader that takes several formats decodes by the signature, so a file
// whose signature names another format meets that format's check too.
bool CheckFormat(FileBytes& file, const std::string& extension, std::string& why)
{
    struct Format
    {
        const char* extension;
        Check check;
    };
    const Format formats[] = {{"png", CheckPng},  {"jpg", CheckJpeg}, {"jpeg", CheckJpeg}, {"bmp", CheckBmp},
                              {"gif", CheckGif},  {"tga", CheckTga},  {"dds", CheckDds},   {"tif", CheckTiff},
                              {"tiff", CheckTiff}, {"rgb", CheckSgi}, {"rgba", CheckSgi},  {"sgi", CheckSgi},
                              {"int", CheckSgi},  {"inta", CheckSgi}, {"bw", CheckSgi}};
    const Format* format = std::find_if(std::begin(formats), std::end(formats),
                                        [&](const Format& candidate) { return extension == candidate.extension; });
    if (format == std::end(formats))
    {
        return true;
    }
    const Check bySignature = SignatureCheck(file);
    const bool signedAlike = bySignature == nullptr || bySignature == format->check;
    return format->check(file, why) && (signedAlike || bySignature(file, why));
}

}  // namespace

bool CheckImageHeader(const std::string& path, const std::string& extension, std::string& why)
{
    FileBytes file(path);
    return CheckFormat(file, extension, why);
}

bool CheckImageHeader(std::istream& stream, const std::string& extension, std::string& why)
{
    FileBytes file(stream);
    return CheckFormat(file, extension, why);
}

bool ImageBytes(const osg::Image& image, std::uint64_t& bytes)
{
    std::string why;
    return ImageBytes(image, bytes, why);
}

bool CheckModelImages(const std::vector<osg::ref_ptr<osg::Object>>& objects,
                      const std::vector<osg::ref_ptr<osg::Image>>& decoded, std::string& why)
{
    for (const osg::ref_ptr<osg::Object>& object : objects)
    {
        const auto* image = dynamic_cast<const osg::Image*>(object.get());
        const auto* texture = dynamic_cast<const osg::Texture*>(object.get());
        const auto* tile = dynamic_cast<const osgTerrain::TerrainTile*>(object.get());
        const bool passed =
            image != nullptr
                ? CheckImage(*image, std::find(decoded.begin(), decoded.end(), image) != decoded.end(), why)
            : texture != nullptr ? CheckTexture(*texture, why)
            : tile != nullptr    ? CheckTerrainTile(*tile, why)
                                 : true;
        if (!passed)
        {
            return false;
        }
    }
    return true;
}

}  // namespace Velmora
