// Fuzz target of the image checks. Every input is checked as a file of each image format the
// assets may name, from a stream as a model's embedded image is; where a check lets it through,
// the toolkit's own reader of that format decodes it, and the image it gives must keep within the
// decoded cap (the frames of an animation together within the run's memory limit).
#include "imagecheck.h"

#include <osg/Image>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Format
{
    const char* extension;
    osg::ref_ptr<osgDB::ReaderWriter> reader;
};

std::vector<Format>& Formats()
{
    static std::vector<Format> formats = {{"rgb", nullptr}, {"tga", nullptr}, {"bmp", nullptr},
                                          {"dds", nullptr}, {"png", nullptr}, {"tif", nullptr},
                                          {"jpg", nullptr}, {"gif", nullptr}};
    return formats;
}

}  // namespace

// The GIF reader frees the frames of an animation, which it allocates as arrays, with a plain
// delete; with the standard allocator both come down to the same free.
extern "C" const char* __asan_default_options()
{
    return "alloc_dealloc_mismatch=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers load once, here, from the toolkit's plug-in folder.
    for (Format& format : Formats())
    {
        format.reader = osgDB::Registry::instance()->getReaderWriterForExtension(format.extension);
        if (!format.reader.valid())
        {
            std::abort();
        }
    }
    osg::setNotifyLevel(osg::FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const Format& format : Formats())
    {
        std::istringstream stream(bytes);
        std::string why;
        if (!Velmora::CheckImageHeader(stream, format.extension, why))
        {
            continue;
        }
        osgDB::ReaderWriter::ReadResult result = format.reader->readImage(stream);
        const osg::Image* image = result.getImage();
        if (image != nullptr && image->getTotalSizeInBytes() > Velmora::MaxImageBytes)
        {
            std::abort();
        }
    }
    return 0;
}
