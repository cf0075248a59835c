/*
 * Wraps registered image readers so that a read is checked before decoding and paid for after it.
 * Install swaps the wrappers into the registry; from then on a read by file name or stream goes
 * through Read, which runs the header check, then the inner reader, then spends the decoded size.
 * Queries and writes are forwarded unchecked. Each forwarded call first takes a strong reference
 * through Reader and gives an empty or not-handled answer when the inner reader is gone.
 */
#include "checkedimagereader.h"

#include "imagecheck.h"
#include "contentreadscope.h"

#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <cstdint>
#include <mutex>

namespace Velmora {

namespace {

osgDB::ReaderWriter::ReadResult Refused(const std::string& why)
{
    // The reason goes out twice: to the scope, and in the result, whose string constructor marks
    // it as a reading error.
    ContentReadScope::NoteRefusedImage(why);
    return osgDB::ReaderWriter::ReadResult("the image's header was refused: " + why);
}

}  // namespace

void CheckedImageReader::Install(const std::vector<std::string>& extensions)
{
    // One flag serves the whole process, so a later call does nothing, even when it names other
    // extensions.
    static std::once_flag once;
    std::call_once(once, [&] {
        osgDB::Registry* registry = osgDB::Registry::instance();
        // The registry gives the first reader that accepts an extension, so every one that
        // comes before a checked reader is put behind one, until a checked reader comes first.
        for (const std::string& extension : extensions)
        {
            osgDB::ReaderWriter* reader = registry->getReaderWriterForExtension(extension);
            // With readers A and B both accepting png, A is removed and its wrapper is appended,
            // which leaves B first. B is then found and wrapped too, so the next lookup meets A's
            // wrapper and the loop ends. It also ends when no reader is found. A reader accepting
            // two of the extensions is wrapped for the first of them only.
            while (reader != nullptr && dynamic_cast<CheckedImageReader*>(reader) == nullptr)
            {
                // Holds the reader across its removal: the registry drops its reference, and the
                // wrapper made next takes none.
                const osg::ref_ptr<osgDB::ReaderWriter> kept = reader;
                registry->removeReaderWriter(reader);
                registry->addReaderWriter(new CheckedImageReader(kept.get(), extension));
                reader = registry->getReaderWriterForExtension(extension);
            }
        }
    });
}

osg::ref_ptr<osgDB::ReaderWriter> CheckedImageReader::Reader() const
{
    osg::ref_ptr<osgDB::ReaderWriter> reader;
    // Locking yields a strong reference or leaves null, so a reader obtained here cannot be
    // deleted while the caller uses it.
    mReader.lock(reader);
    return reader;
}

// Shared path of the four read overloads: `check` fills its argument with the reason when it
// returns false, and `read` calls the matching overload of the inner reader. Both run before this
// returns, so they may capture the caller's arguments by reference.
template <typename Checking, typename Reading>
osgDB::ReaderWriter::ReadResult CheckedImageReader::Read(const Checking& check, const Reading& read) const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    if (!reader.valid())
    {
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }
    std::string why;
    if (!check(why))
    {
        return Refused(why);
    }
    ReadResult result = read(*reader);
    osg::Image* image = result.getImage();
    if (image == nullptr)
    {
        // Errors and objects that are not images pass through unchanged and spend nothing.
        return result;
    }
    // Fields that lay out no image spend nothing here; the check of a model holding the image
    // refuses them.
    std::uint64_t bytes = 0;
    ImageBytes(*image, bytes);
    // The size is known only after decoding. When the budget does not cover it, an error replaces
    // `result`, whose reference to the image goes with it.
    if (!ContentReadScope::Spend(bytes))
    {
        return ReadResult(ContentReadScope::OverBudgetReason());
    }
    // Reached only by an image whose bytes the budget covered.
    ContentReadScope::NoteDecodedImage(image);
    return result;
}

CheckedImageReader::CheckedImageReader(osgDB::ReaderWriter* reader, const std::string& extension)
    : mReader(reader)
    , mExtension(extension)
{
}

const char* CheckedImageReader::className() const
{
    return "CheckedImageReader";
}

// Without the inner reader this and the next two queries return the base class's maps, which this
// class leaves empty.
const osgDB::ReaderWriter::FormatDescriptionMap& CheckedImageReader::supportedProtocols() const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->supportedProtocols() : ReaderWriter::supportedProtocols();
}

const osgDB::ReaderWriter::FormatDescriptionMap& CheckedImageReader::supportedExtensions() const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->supportedExtensions() : ReaderWriter::supportedExtensions();
}

const osgDB::ReaderWriter::FormatDescriptionMap& CheckedImageReader::supportedOptions() const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->supportedOptions() : ReaderWriter::supportedOptions();
}

// Accepts nothing once the inner reader is gone, so the registry's lookup passes over this
// wrapper.
bool CheckedImageReader::acceptsExtension(const std::string& extension) const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() && reader->acceptsExtension(extension);
}

osgDB::ReaderWriter::Features CheckedImageReader::supportedFeatures() const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->supportedFeatures() : FEATURE_NONE;
}

osgDB::ReaderWriter::ReadResult CheckedImageReader::readObject(const std::string& fileName,
                                                               const Options* options) const
{
    return Read([&](std::string& why) { return Check(fileName, options, why); },
                [&](const osgDB::ReaderWriter& reader) { return reader.readObject(fileName, options); });
}

osgDB::ReaderWriter::ReadResult CheckedImageReader::readImage(const std::string& fileName, const Options* options) const
{
    return Read([&](std::string& why) { return Check(fileName, options, why); },
                [&](const osgDB::ReaderWriter& reader) { return reader.readImage(fileName, options); });
}

osgDB::ReaderWriter::ReadResult CheckedImageReader::readObject(std::istream& stream, const Options* options) const
{
    // The check and the reader use the same stream, one after the other, so the check has to leave
    // it where the image begins.
    return Read([&](std::string& why) { return Check(stream, why); },
                [&](const osgDB::ReaderWriter& reader) { return reader.readObject(stream, options); });
}

osgDB::ReaderWriter::ReadResult CheckedImageReader::readImage(std::istream& stream, const Options* options) const
{
    return Read([&](std::string& why) { return Check(stream, why); },
                [&](const osgDB::ReaderWriter& reader) { return reader.readImage(stream, options); });
}

osgDB::ReaderWriter::WriteResult CheckedImageReader::writeObject(const osg::Object& object, const std::string& fileName,
                                                                 const Options* options) const
{
    // A write has no header to check and spends no budget. The not-handled result lets the
    // registry try another writer.
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->writeObject(object, fileName, options) : WriteResult(WriteResult::FILE_NOT_HANDLED);
}

osgDB::ReaderWriter::WriteResult CheckedImageReader::writeImage(const osg::Image& image, const std::string& fileName,
                                                                const Options* options) const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->writeImage(image, fileName, options) : WriteResult(WriteResult::FILE_NOT_HANDLED);
}

osgDB::ReaderWriter::WriteResult CheckedImageReader::writeObject(const osg::Object& object, std::ostream& stream,
                                                                 const Options* options) const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->writeObject(object, stream, options) : WriteResult(WriteResult::FILE_NOT_HANDLED);
}

osgDB::ReaderWriter::WriteResult CheckedImageReader::writeImage(const osg::Image& image, std::ostream& stream,
                                                                const Options* options) const
{
    const osg::ref_ptr<osgDB::ReaderWriter> reader = Reader();
    return reader.valid() ? reader->writeImage(image, stream, options) : WriteResult(WriteResult::FILE_NOT_HANDLED);
}

bool CheckedImageReader::Check(const std::string& fileName, const Options* options, std::string& why) const
{
    // The reader finds the file the same way; one it cannot find it reports itself.
    const std::string found = osgDB::findDataFile(fileName, options);
    // An empty path counts as passed, so a missing file is not noted as a refused image.
    return found.empty() || CheckImageHeader(found, mExtension, why);
}

bool CheckedImageReader::Check(std::istream& stream, std::string& why) const
{
    // A stream has no file name, so the format comes from the extension given at construction.
    return CheckImageHeader(stream, mExtension, why);
}

}  // namespace Velmora
