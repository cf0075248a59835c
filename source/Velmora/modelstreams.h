#pragma once

#include <osg/observer_ptr>
#include <osgDB/ReaderWriter>

#include <string>

namespace Velmora {

/// Reads binary models (`.osgb`) for content through the toolkit's reader of them, from a stream
/// that stops that reader at the end of the file. Left to itself the reader goes on past the end
/// with what its variables held before, counts never written among them, and loops for minutes or
/// allocates gigabytes on a file cut short; here such a file is refused, with the reason noted on
/// the running content read's scope. It only observes the toolkit's reader, whose plug-in owns it.
class BinaryModelReader : public osgDB::ReaderWriter
{
public:
    /// The one binary model reader, reading through `toolkit`, the reader the registry holds for
    /// the format (the first call's).
    static osgDB::ReaderWriter* Instance(osgDB::ReaderWriter* toolkit);

    explicit BinaryModelReader(osgDB::ReaderWriter* toolkit);

    const char* className() const override;

    ReadResult readObject(const std::string& fileName, const Options* options) const override;
    ReadResult readNode(const std::string& fileName, const Options* options) const override;

private:
    // Reads the file as the toolkit's reader reads a file by name, through the given stream read.
    template <typename Reading>
    ReadResult Read(const std::string& fileName, const Options* options, const Reading& reading) const;

    osg::observer_ptr<osgDB::ReaderWriter> mToolkit;
};

/// Puts, once per process, a reader of a geometry's primitive-set list in place of the toolkit's,
/// which hands the geometry every entry it read, a missing one or one of another class as null,
/// and the geometry dereferences each at once. This reader leaves such entries out and, inside a
/// content read, notes the refusal on its scope. Writing is the toolkit's.
void InstallPrimitiveSetListReader();

}  // namespace Velmora
