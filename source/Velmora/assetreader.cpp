#include <Velmora/assetreader.h>

#include <Velmora/log.h>
#include <Velmora/systeminterface.h>

#include "checkedimagereader.h"
#include "contentreadscope.h"
#include "imagecheck.h"

#include <osgDB/Callbacks>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Options>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

namespace Velmora {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// Only formats whose readers parse data; the toolkit's script, network, archive and
// pseudo-loader plug-ins (lua, js, curl, osga, gz, trans, rot, ...) are never reached.
const std::initializer_list<const char*> ModelFormats = {"osg", "osgt", "osgb", "ive", "obj",
                                                         "ply", "3ds",  "stl",  "dae"};
const std::initializer_list<const char*> ImageFormats = {"rgb", "rgba", "sgi",  "int", "inta", "bw",  "png", "jpg",
                                                         "jpeg", "bmp", "tga", "dds", "tif",  "tiff", "gif"};
const std::initializer_list<const char*> FontFormats = {"ttf", "otf"};
const std::initializer_list<const char*> ShaderFormats = {"vert", "frag", "glsl"};

// The extensions whose readers content reaches; shaders are read as text.
std::vector<std::string> ContentExtensions()
{
    std::vector<std::string> extensions;
    for (const auto& formats : {ModelFormats, ImageFormats, FontFormats})
    {
        extensions.insert(extensions.end(), formats.begin(), formats.end());
    }
    return extensions;
}

// The one reader registered for the extension, found among the plug-ins loaded for content: a
// format whose plug-in is missing from the toolkit's folder is not looked for anywhere else.
osgDB::ReaderWriter* ContentReader(const std::string& extension)
{
    LoadContentLibraries(ContentExtensions());
    const ContentReadScope scope;
    CheckedImageReader::Install(std::vector<std::string>(ImageFormats.begin(), ImageFormats.end()));
    return osgDB::Registry::instance()->getReaderWriterForExtension(extension);
}

// A shader source is a page of text; anything far larger is not one.
constexpr off_t MaxShaderBytes = 1 << 20;

bool IsListed(const std::initializer_list<const char*>& formats, const std::string& extension)
{
    return std::find_if(formats.begin(), formats.end(),
                        [&](const char* format) { return extension == format; }) != formats.end();
}

bool IsAllowed(AssetKind kind, const std::string& extension)
{
    switch (kind)
    {
    case AssetKind::Model:
        return IsListed(ModelFormats, extension);
    case AssetKind::Image:
        return IsListed(ImageFormats, extension);
    case AssetKind::Font:
        return IsListed(FontFormats, extension);
    case AssetKind::Shader:
        return IsListed(ShaderFormats, extension);
    }
    return false;
}

const char* NameOf(AssetKind kind)
{
    switch (kind)
    {
    case AssetKind::Model:
        return "a model";
    case AssetKind::Image:
        return "an image";
    case AssetKind::Font:
        return "a font";
    case AssetKind::Shader:
        return "a shader";
    }
    return "an asset";
}

AssetStatus Refuse(const std::string& component, const std::string& property, const std::string& path,
                   const std::string& why)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, "ReadAsset",
                   "Refused " << component << " " << property << " path " << path << ": " << why);
    return AssetStatus::Refused;
}

// The name's own checks, before any file is looked at: no URL, and a format of the kind's list.
bool CheckName(const std::string& path, AssetKind kind, std::string& why)
{
    if (path.find("://") != std::string::npos)
    {
        why = "a URL is never read";
        return false;
    }
    const std::string extension = osgDB::getLowerCaseFileExtension(path);
    if (!IsAllowed(kind, extension))
    {
        why = "the format \"" + extension + "\" is not read as " + std::string(NameOf(kind));
        return false;
    }
    return true;
}

// Looks at the file without opening it: opening a FIFO blocks until a writer comes.
bool IsRegularFile(const std::string& path, bool& exists)
{
    struct stat info
    {
    };
    exists = ::stat(path.c_str(), &info) == 0;
    return exists && S_ISREG(info.st_mode);
}

// Runs one reader call and turns any exception into a refusal.
template <typename Call>
ReadResult Guarded(const Call& call, std::string& why)
{
    try
    {
        return call();
    }
    catch (const std::exception& exception)
    {
        why = std::string("the reader failed: ") + exception.what();
    }
    catch (...)
    {
        why = "the reader failed";
    }
    return ReadResult(ReadResult::ERROR_IN_READING_FILE);
}

// Runs one reader call on a found file with no library loading, then checks the images of a
// model it gives; `why` says what made the read a refusal.
template <typename Call>
ReadResult ReadConfined(const Call& call, std::string& why)
{
    const ContentReadScope scope;
    ReadResult result = Guarded(call, why);
    if (!why.empty())
    {
        return result;
    }
    const std::vector<std::string> refusedLibraries = scope.RefusedLibraries();
    if (!refusedLibraries.empty())
    {
        why = "it names a class, namespace or compressor no loaded library knows (" + refusedLibraries.front() + ")";
        return result;
    }
    const std::vector<std::string> refusedImages = scope.RefusedImages();
    if (!refusedImages.empty())
    {
        why = "it carries an image whose header was refused: " + refusedImages.front();
        return result;
    }
    osg::Node* model = result.getNode();
    if (model != nullptr && !CheckModelImages(*model, scope.DecodedImages(), why))
    {
        why = "it holds " + why;
    }
    return result;
}

// Applies the same rules to every file a reader reads in turn (a model's textures, external
// nodes), since the toolkit hands it the options of the outer read.
class NestedReadCallback : public osgDB::ReadFileCallback
{
public:
    NestedReadCallback(const AssetUser& user)
        : mComponent(user.component)
        , mProperty(user.property)
    {
    }

    ReadResult openArchive(const std::string& name, osgDB::ReaderWriter::ArchiveStatus, unsigned int,
                           const osgDB::Options*) override
    {
        return RefuseNested(name, "archives are never opened");
    }

    ReadResult readObject(const std::string& name, const osgDB::Options* options) override
    {
        const std::string extension = osgDB::getLowerCaseFileExtension(name);
        const AssetKind kind = IsAllowed(AssetKind::Image, extension)  ? AssetKind::Image
                               : IsAllowed(AssetKind::Font, extension) ? AssetKind::Font
                                                                        : AssetKind::Model;
        return Read(name, options, kind, &osgDB::ReaderWriter::readObject);
    }

    ReadResult readImage(const std::string& name, const osgDB::Options* options) override
    {
        return Read(name, options, AssetKind::Image, &osgDB::ReaderWriter::readImage);
    }

    ReadResult readHeightField(const std::string& name, const osgDB::Options*) override
    {
        return RefuseNested(name, "height fields are never read");
    }

    ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        return Read(name, options, AssetKind::Model, &osgDB::ReaderWriter::readNode);
    }

    ReadResult readShader(const std::string& name, const osgDB::Options* options) override
    {
        return Read(name, options, AssetKind::Shader, &osgDB::ReaderWriter::readShader);
    }

    ReadResult readScript(const std::string& name, const osgDB::Options*) override
    {
        return RefuseNested(name, "scripts are never read");
    }

private:
    using Reading = ReadResult (osgDB::ReaderWriter::*)(const std::string&, const osgDB::Options*) const;

    ReadResult RefuseNested(const std::string& name, const std::string& why) const
    {
        Refuse(mComponent, mProperty, name, why);
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    ReadResult Read(const std::string& name, const osgDB::Options* options, AssetKind kind, Reading reading) const
    {
        std::string why;
        if (!CheckName(name, kind, why))
        {
            return RefuseNested(name, why);
        }
        const std::string found = osgDB::findDataFile(name, options, osgDB::CASE_SENSITIVE);
        bool exists = false;
        if (found.empty() || !IsRegularFile(found, exists))
        {
            return exists ? RefuseNested(name, "not a regular file") : ReadResult(ReadResult::FILE_NOT_FOUND);
        }
        const std::string extension = osgDB::getLowerCaseFileExtension(found);
        if (!CheckImageHeader(found, extension, why))
        {
            return RefuseNested(name, why);
        }
        osgDB::ReaderWriter* reader = ContentReader(extension);
        if (reader == nullptr)
        {
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        }
        ReadResult result = ReadConfined([&] { return (reader->*reading)(found, options); }, why);
        if (!why.empty())
        {
            return RefuseNested(name, why);
        }
        return result;
    }

    std::string mComponent;
    std::string mProperty;
};

// Options of the outer read that send every nested read through the same rules.
osg::ref_ptr<osgDB::Options> RestrictedOptions(const AssetUser& user)
{
    const osgDB::Options* global = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osgDB::Options> options = global == nullptr ? new osgDB::Options : global->cloneOptions();
    options->setReadFileCallback(new NestedReadCallback(user));
    return options;
}

// Finds the asset, then calls the reader registered for its extension directly, so the toolkit
// never falls back to trying other plug-ins.
template <typename Object>
AssetStatus ReadAsset(const std::string& path, AssetKind kind, const AssetUser& user,
                      ReadResult (osgDB::ReaderWriter::*reading)(const std::string&, const osgDB::Options*) const,
                      osg::ref_ptr<Object>& object)
{
    std::string found;
    const AssetStatus status = FindAssetFile(path, kind, user, found);
    if (status != AssetStatus::Read)
    {
        return status;
    }
    const std::string extension = osgDB::getLowerCaseFileExtension(found);
    std::string why;
    if (!CheckImageHeader(found, extension, why))
    {
        return Refuse(user.component, user.property, path, why);
    }
    osgDB::ReaderWriter* reader = ContentReader(extension);
    if (reader == nullptr)
    {
        return AssetStatus::Unreadable;
    }
    const osg::ref_ptr<osgDB::Options> options = RestrictedOptions(user);
    ReadResult result = ReadConfined([&] { return (reader->*reading)(found, options.get()); }, why);
    if (!why.empty())
    {
        return Refuse(user.component, user.property, path, why);
    }
    osg::ref_ptr<Object> read = dynamic_cast<Object*>(result.getObject());
    if (!read.valid())
    {
        return AssetStatus::Unreadable;
    }
    object = read;
    return AssetStatus::Read;
}

}  // namespace

AssetStatus FindAssetFile(const std::string& path, AssetKind kind, const AssetUser& user, std::string& found)
{
    std::string why;
    if (!CheckName(path, kind, why))
    {
        return Refuse(user.component, user.property, path, why);
    }
    // A host without a system interface still finds its files as the binding's interface does.
    SystemInterface* systemInterface = GetSystemInterface();
    const std::string candidate = systemInterface == nullptr ? osgDB::findDataFile(path, osgDB::CASE_SENSITIVE)
                                                             : systemInterface->FindDataFile(path);
    bool exists = false;
    if (candidate.empty() || !IsRegularFile(candidate, exists))
    {
        return exists ? Refuse(user.component, user.property, path, "not a regular file") : AssetStatus::Missing;
    }
    found = candidate;
    return AssetStatus::Read;
}

AssetStatus ReadModelAsset(const std::string& path, const AssetUser& user, osg::ref_ptr<osg::Node>& node)
{
    return ReadAsset(path, AssetKind::Model, user, &osgDB::ReaderWriter::readNode, node);
}

AssetStatus ReadImageAsset(const std::string& path, const AssetUser& user, osg::ref_ptr<osg::Image>& image)
{
    return ReadAsset(path, AssetKind::Image, user, &osgDB::ReaderWriter::readImage, image);
}

AssetStatus ReadFontAsset(const std::string& path, const AssetUser& user, osg::ref_ptr<osg::Object>& font)
{
    // A font holds its glyph textures, so every user of a file shares one, as the toolkit's own
    // font loading does through the object cache.
    std::string found;
    const AssetStatus status = FindAssetFile(path, AssetKind::Font, user, found);
    if (status != AssetStatus::Read)
    {
        return status;
    }
    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<osg::Object> cached = registry->getRefFromObjectCache(found);
    if (cached.valid())
    {
        font = cached;
        return AssetStatus::Read;
    }
    const AssetStatus read = ReadAsset(found, AssetKind::Font, user, &osgDB::ReaderWriter::readObject, font);
    if (read == AssetStatus::Read)
    {
        registry->addEntryToObjectCache(found, font.get());
    }
    return read;
}

AssetStatus ReadShaderAsset(const std::string& path, const AssetUser& user, std::string& source)
{
    std::string found;
    const AssetStatus status = FindAssetFile(path, AssetKind::Shader, user, found);
    if (status != AssetStatus::Read)
    {
        return status;
    }
    // Non-blocking, and checked again on the open file, in case the name changed hands.
    const int descriptor = ::open(found.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        return AssetStatus::Unreadable;
    }
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaxShaderBytes)
    {
        ::close(descriptor);
        return Refuse(user.component, user.property, path, "not a regular file of at most 1 MiB");
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t count = ::read(descriptor, &text[done], text.size() - done);
        if (count <= 0)
        {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    text.resize(done);
    source = text;
    return AssetStatus::Read;
}

}  // namespace Velmora
