#pragma once

#include <osg/observer_ptr>
#include <osgDB/ReaderWriter>

#include <string>
#include <vector>

namespace Velmora {

/// Stands in the toolkit's registry for one image format's reader and checks each image's header
/// before that reader decodes it, whoever reads: an asset read, the pagers, the host, and a model
/// that carries an image file inside itself, which the toolkit decodes from a stream with no file
/// name for any rule to see; inside a content read the refusal is noted on the read's scope, and
/// the decoded pixels are spent from the read's budget. It only observes the reader it checks
/// for: the reader's plug-in owns it and may unload first.
class CheckedImageReader : public osgDB::ReaderWriter
{
public:
    /// Puts a checked reader in place of each registered reader of the given image extensions,
    /// once per process.
    static void Install(const std::vector<std::string>& extensions);

    CheckedImageReader(osgDB::ReaderWriter* reader, const std::string& extension);

    const char* className() const override;
    const FormatDescriptionMap& supportedProtocols() const override;
    const FormatDescriptionMap& supportedExtensions() const override;
    const FormatDescriptionMap& supportedOptions() const override;
    bool acceptsExtension(const std::string& extension) const override;
    Features supportedFeatures() const override;

    ReadResult readObject(const std::string& fileName, const Options* options) const override;
    ReadResult readImage(const std::string& fileName, const Options* options) const override;
    ReadResult readObject(std::istream& stream, const Options* options) const override;
    ReadResult readImage(std::istream& stream, const Options* options) const override;

    WriteResult writeObject(const osg::Object& object, const std::string& fileName,
                            const Options* options) const override;
    WriteResult writeImage(const osg::Image& image, const std::string& fileName, const Options* options) const override;
    WriteResult writeObject(const osg::Object& object, std::ostream& stream, const Options* options) const override;
    WriteResult writeImage(const osg::Image& image, std::ostream& stream, const Options* options) const override;

private:
    // The reader checked for, or null once its plug-in has unloaded.
    osg::ref_ptr<osgDB::ReaderWriter> Reader() const;
    // Reads through the reader when the check passes; a refusal is noted and read as an error.
    template <typename Checking, typename Reading>
    ReadResult Read(const Checking& check, const Reading& read) const;
    // The header's check for a file the inner reader would read, or for a stream.
    bool Check(const std::string& fileName, const Options* options, std::string& why) const;
    bool Check(std::istream& stream, std::string& why) const;

    osg::observer_ptr<osgDB::ReaderWriter> mReader;
    // Each extension of one reader names the same format; this one picks its check.
    std::string mExtension;
};

}  // namespace Velmora
