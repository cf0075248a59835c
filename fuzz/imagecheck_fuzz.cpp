// Fuzz target of the image checks. Every input is checked as a file of each image format the
// assets may name, from a stream as a model's embedded image is; where a check lets it through,
// the toolkit's own reader of that format decodes it, and the image it gives must keep within the
// decoded cap. The readers of JPEG and GIF are left out of decoding: their libraries parse the data
// themselves, and the GIF reader frees its frames with the wrong delete.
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
    bool decoded;
    osg::ref_ptr<osgDB::ReaderWriter> reader;
};

std::vector<Format>& Formats()
{
    static std::vector<Format> formats = {{"rgb", true, nullptr}, {"tga", true, nullptr}, {"bmp", true, nullptr},
                                          {"dds", true, nullptr}, {"png", true, nullptr}, {"tif", true, nullptr},
                                          {"jpg", false, nullptr}, {"gif", false, nullptr}};
    return formats;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The readers load once, here, from the toolkit's plug-in folder.
    for (Format& format : Formats())
    {
        format.reader = osgDB::Registry::instance()->getReaderWriterForExtension(format.extension);
        if (format.decoded && !format.reader.valid())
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
        if (!Velmora::CheckImageHeader(stream, format.extension, why) || !format.decoded)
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
