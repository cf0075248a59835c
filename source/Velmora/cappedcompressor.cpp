#include "cappedcompressor.h"

#include "contentreadscope.h"
#include "imagecheck.h"

#include <osgDB/Registry>

#include <zlib.h>

#include <istream>
#include <mutex>
#include <ostream>
#include <vector>

namespace Velmora {

namespace {

const char* const ZlibName = "zlib";
constexpr std::size_t ChunkBytes = 1 << 16;

// Inflates a zlib or gzip stream (the toolkit writes gzip and reads either) into `target`,
// stopping at the cap; `why` says what made it fail.
bool InflateCapped(std::istream& stream, std::string& target, std::string& why)
{
    z_stream inflater{};
    if (inflateInit2(&inflater, 15 + 32) != Z_OK)
    {
        why = "its compressed data could not be inflated";
        return false;
    }
    // On the heap: a pager's thread may have a small stack.
    std::vector<char> input(ChunkBytes);
    std::vector<char> output(ChunkBytes);
    int status = Z_OK;
    while (status != Z_STREAM_END && why.empty())
    {
        stream.read(input.data(), static_cast<std::streamsize>(input.size()));
        inflater.avail_in = static_cast<uInt>(stream.gcount());
        inflater.next_in = reinterpret_cast<Bytef*>(input.data());
        if (inflater.avail_in == 0)
        {
            why = "its compressed data ends before its end";
            break;
        }
        do
        {
            inflater.avail_out = static_cast<uInt>(output.size());
            inflater.next_out = reinterpret_cast<Bytef*>(output.data());
            status = inflate(&inflater, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
            {
                why = "its compressed data is corrupt";
                break;
            }
            const std::size_t produced = output.size() - inflater.avail_out;
            if (target.size() + produced > MaxImageBytes)
            {
                why = "it inflates to more than " + std::to_string(MaxImageBytes >> 20) + " MiB";
                break;
            }
            // The budget of the whole read, which every other stream and image it takes in
            // spends too.
            if (!ContentReadScope::Spend(produced))
            {
                why = ContentReadScope::OverBudgetReason();
                break;
            }
            target.append(output.data(), produced);
        } while (inflater.avail_out == 0 && status != Z_STREAM_END);
    }
    inflateEnd(&inflater);
    return why.empty();
}

}  // namespace

void CappedZlibCompressor::Install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        osgDB::ObjectWrapperManager* wrappers = osgDB::Registry::instance()->getObjectWrapperManager();
        osgDB::BaseCompressor* toolkit = wrappers->findCompressor(ZlibName);
        if (toolkit == nullptr)
        {
            return;
        }
        const osg::ref_ptr<CappedZlibCompressor> capped = new CappedZlibCompressor(toolkit);
        wrappers->removeCompressor(toolkit);
        wrappers->addCompressor(capped.get());
    });
}

CappedZlibCompressor::CappedZlibCompressor(osgDB::BaseCompressor* toolkit)
    : mToolkit(toolkit)
{
    setName(ZlibName);
}

bool CappedZlibCompressor::compress(std::ostream& stream, const std::string& source)
{
    return mToolkit->compress(stream, source);
}

bool CappedZlibCompressor::decompress(std::istream& stream, std::string& target)
{
    if (!ContentReadScope::Inside())
    {
        return mToolkit->decompress(stream, target);
    }
    // A binary model's stream may be set to throw at its end, which inflating reads up to.
    const std::ios::iostate throwing = stream.exceptions();
    stream.exceptions(std::ios::goodbit);
    std::string why;
    const bool inflated = InflateCapped(stream, target, why);
    stream.clear();
    stream.exceptions(throwing);
    if (inflated)
    {
        return true;
    }
    ContentReadScope::NoteRefusedStream(why);
    return false;
}

}  // namespace Velmora
