/*
 * Puts two guards around the toolkit's model reading. BinaryModelReader opens a file itself, makes
 * the stream throw when a read falls short, and hands it to the toolkit's reader, so a cut file
 * ends as an ordinary read error. InstallPrimitiveSetListReader swaps one serializer inside the
 * toolkit's wrapper for osg::Geometry, which affects the geometries read through that wrapper
 * afterwards. Both report refusals through ContentReadScope::NoteRefusedStream.
 */
#include "modelstreams.h"

#include "contentreadscope.h"

#include <osg/Geometry>
#include <osgDB/FileNameUtils>
#include <osgDB/InputStream>
#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>
#include <osgDB/Serializer>

#include <fstream>
#include <mutex>

namespace Velmora {

namespace {

// Used both as the word matched in text files and as the name by which the toolkit's serializer is
// found, so it must equal the toolkit's spelling or nothing is replaced.
const char* const PrimitiveSetListName = "PrimitiveSetList";

// The toolkit's serializer of the list, but for reading.
class PrimitiveSetListSerializer
    : public osgDB::VectorSerializer<osg::Geometry, osg::Geometry::PrimitiveSetList>
{
public:
    PrimitiveSetListSerializer()
        : osgDB::VectorSerializer<osg::Geometry, osg::Geometry::PrimitiveSetList>(
              PrimitiveSetListName, &osg::Geometry::getPrimitiveSetList, &osg::Geometry::getPrimitiveSetList,
              &osg::Geometry::setPrimitiveSetList, osgDB::BaseSerializer::RW_OBJECT, 0)
    {
    }

    // Takes from the stream exactly what the list occupies, dropped entries included, because the
    // next serializer starts where this one stops. A refused entry does not make it return false;
    // the refusal travels through the scope alone.
    bool read(osgDB::InputStream& stream, osg::Object& object) override
    {
        unsigned int size = 0;
        const bool binary = stream.isBinary();
        if (binary)
        {
            stream >> size;
        }
        else if (stream.matchString(PrimitiveSetListName))
        {
            stream >> size;
        }
        else
        {
            // A text file without the property is no error: the geometry keeps the list it has.
            return true;
        }
        if (size == 0)
        {
            // A zero count is followed by neither brackets nor entries, so this must return before
            // a bracket is expected.
            return true;
        }
        if (!binary)
        {
            stream >> stream.BEGIN_BRACKET;
        }
        // Entries are read until the stream fails, not for as many as a count from a broken file.
        osg::Geometry::PrimitiveSetList list;
        bool missing = false;
        for (unsigned int index = 0; index < size && stream.getException() == nullptr; ++index)
        {
            osg::ref_ptr<osg::PrimitiveSet> entry;
            stream >> entry;
            // Kept across the whole loop: three entries with a null second one give a list of two
            // and a single note.
            missing = missing || !entry.valid();
            if (entry.valid())
            {
                list.push_back(entry);
            }
        }
        if (!binary)
        {
            stream >> stream.END_BRACKET;
        }
        if (missing)
        {
            ContentReadScope::NoteRefusedStream("a geometry's primitive-set list holds an entry that is no primitive set");
        }
        static_cast<osg::Geometry&>(object).setPrimitiveSetList(list);
        return true;
    }
};

}  // namespace

osgDB::ReaderWriter* BinaryModelReader::Instance(osgDB::ReaderWriter* toolkit)
{
    // The static reference keeps the reader alive, so callers may hold the raw pointer.
    static const osg::ref_ptr<BinaryModelReader> reader = new BinaryModelReader(toolkit);
    return reader.get();
}

BinaryModelReader::BinaryModelReader(osgDB::ReaderWriter* toolkit)
    : mToolkit(toolkit)
{
}

const char* BinaryModelReader::className() const
{
    return "BinaryModelReader";
}

template <typename Reading>
osgDB::ReaderWriter::ReadResult BinaryModelReader::Read(const std::string& fileName, const Options* options,
                                                        const Reading& reading) const
{
    osg::ref_ptr<osgDB::ReaderWriter> toolkit;
    // The lock holds a strong reference for the whole read, and fails once the plug-in has
    // released its reader.
    if (!mToolkit.lock(toolkit))
    {
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }
    std::ifstream stream(fileName, std::ios::binary);
    if (!stream)
    {
        return ReadResult(ReadResult::ERROR_IN_READING_FILE);
    }
    // As the toolkit's reader sets up the read of a file it is given by name: the files the model
    // names are looked for in its folder first, and the format is binary.
    const osg::ref_ptr<Options> fileOptions = options == nullptr ? new Options : options->cloneOptions();
    // Done on the clone, so the caller's options keep their own paths. For "models/a/tree.osgb"
    // the folder put first is "models/a".
    fileOptions->getDatabasePathList().push_front(osgDB::getFilePath(fileName));
    fileOptions->setPluginStringData("fileType", "Binary");
    // The standard stream's exception is the one way to stop the reader's loops from outside; it
    // goes no further than here.
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    // A read that falls short sets failbit along with eofbit and throws here; eofbit alone is not
    // in the mask, so merely touching the end is no failure.
    try
    {
        return reading(*toolkit, stream, fileOptions.get());
    }
    catch (const std::ios_base::failure&)
    {
        const std::string why = "the file ends inside its model";
        ContentReadScope::NoteRefusedStream(why);
        return ReadResult(why);
    }
}

osgDB::ReaderWriter::ReadResult BinaryModelReader::readObject(const std::string& fileName,
                                                              const Options* options) const
{
    return Read(fileName, options, [](const ReaderWriter& toolkit, std::istream& stream, const Options* read) {
        return toolkit.readObject(stream, read);
    });
}

osgDB::ReaderWriter::ReadResult BinaryModelReader::readNode(const std::string& fileName, const Options* options) const
{
    return Read(fileName, options, [](const ReaderWriter& toolkit, std::istream& stream, const Options* read) {
        return toolkit.readNode(stream, read);
    });
}

void InstallPrimitiveSetListReader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        osgDB::ObjectWrapper* wrapper =
            osgDB::Registry::instance()->getObjectWrapperManager()->findWrapper("osg::Geometry");
        // The once flag is spent even on this path, so the wrapper has to be registered before the
        // first call.
        if (wrapper == nullptr)
        {
            return;
        }
        // Taken by reference, so the assignment changes the wrapper's own list and keeps the
        // position, which fixes the order in which binary properties are read.
        for (osg::ref_ptr<osgDB::BaseSerializer>& serializer : wrapper->getSerializerList())
        {
            if (serializer->getName() == PrimitiveSetListName)
            {
                serializer = new PrimitiveSetListSerializer;
            }
        }
    });
}

}  // namespace Velmora
