#include <Velmora/assetreader.h>

#include <Velmora/log.h>
#include <Velmora/systeminterface.h>

#include "cappedcompressor.h"
#include "checkedimagereader.h"
#include "contentreadscope.h"
#include "contentwalk.h"
#include "imagecheck.h"
#include "modelcheck.h"
#include "modelstreams.h"
#include "particlecheck.h"

#include <OpenThreads/Mutex>
#include <OpenThreads/ScopedLock>
#include <osg/FragmentProgram>
#include <osg/ImageSequence>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/VertexProgram>
#include <osgDB/Callbacks>
#include <osgDB/DotOsgWrapper>
#include <osgDB/DynamicLibrary>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Input>
#include <osgDB/Options>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Velmora {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;
using Reading = ReadResult (osgDB::ReaderWriter::*)(const std::string&, const osgDB::Options*) const;

// Only formats whose readers parse data and read nothing but what the asset rules let them; the
// toolkit's script, network, archive and pseudo-loader plug-ins (lua, js, curl, osga, gz, trans,
// rot, ...) are never reached. The COLLADA reader is not among them: its XML library resolves the
// URLs a document names itself (network, absolute and "../" paths), past every callback. Nor are
// the PLY and 3DS readers: they follow indices and offsets from the file without bounds (a PLY
// header of four bytes frees a pointer never set), and a check sound for all they accept would
// be a second reader of each; an .obj is read once its indices are checked.
const std::initializer_list<const char*> ModelFormats = {"osg", "osgt", "osgb", "ive", "obj", "stl"};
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

// A shader source is a page of text; anything far larger is not one.
constexpr off_t MaxShaderBytes = 1 << 20;

// Reads the text of a found shader or program source: Unreadable when it cannot be opened,
// Refused when it is no regular file of at most MaxShaderBytes. It is opened without blocking and
// checked again on the open file, in case the name changed hands.
AssetStatus ReadSourceText(const std::string& found, std::string& source)
{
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
        return AssetStatus::Refused;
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

void SetProgramText(osg::FragmentProgram& program, const std::string& text)
{
    program.setFragmentProgram(text);
}

void SetProgramText(osg::VertexProgram& program, const std::string& text)
{
    program.setVertexProgram(text);
}

// The toolkit's .osg readers of the old assembly programs open a "file" a model names as it is
// written, past every search and callback, so any file would be read and a FIFO would block. Inside
// a content read the name is found by the read's rules and its text read here without blocking;
// elsewhere the toolkit's reader reads it.
template <typename Program>
struct ProgramFileReader
{
    static bool Read(osg::Object& object, osgDB::Input& input)
    {
        if (!ContentReadScope::Inside() || !input.matchSequence("file %s"))
        {
            return toolkitRead(object, input);
        }
        const std::string found = osgDB::findDataFile(input[1].getStr(), input.getOptions());
        input += 2;
        std::string text;
        if (!found.empty() && ReadSourceText(found, text) == AssetStatus::Read)
        {
            SetProgramText(static_cast<Program&>(object), text);
        }
        return true;
    }

    static osgDB::DotOsgWrapper::ReadFunc toolkitRead;
};

template <typename Program>
osgDB::DotOsgWrapper::ReadFunc ProgramFileReader<Program>::toolkitRead = nullptr;

// Puts the program reader in the place of the toolkit's .osg wrapper of the class `name`, whose
// read and write functions the toolkit's plug-in exports under the given symbols.
template <typename Program>
void ReplaceProgramWrapper(osgDB::DynamicLibrary& library, const std::string& name, const char* readSymbol,
                           const char* writeSymbol)
{
    const auto read = reinterpret_cast<osgDB::DotOsgWrapper::ReadFunc>(library.getProcAddress(readSymbol));
    const auto write = reinterpret_cast<osgDB::DotOsgWrapper::WriteFunc>(library.getProcAddress(writeSymbol));
    if (read == nullptr || write == nullptr)
    {
        return;
    }
    ProgramFileReader<Program>::toolkitRead = read;
    osgDB::Registry::instance()->getDeprecatedDotOsgObjectWrapperManager()->addDotOsgWrapper(
        new osgDB::DotOsgWrapper(new Program, name, "Object StateAttribute " + name,
                                 &ProgramFileReader<Program>::Read, write));
}

// Once the toolkit's .osg wrappers are loaded, puts the program readers in place, once.
void ConfineProgramFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        osgDB::Registry* registry = osgDB::Registry::instance();
        osgDB::DynamicLibrary* library =
            registry->getLibrary(registry->createLibraryNameForExtension("deprecated_osg"));
        if (library == nullptr)
        {
            return;
        }
        ReplaceProgramWrapper<osg::FragmentProgram>(
            *library, "FragmentProgram", "_Z29FragmentProgram_readLocalDataRN3osg6ObjectERN5osgDB5InputE",
            "_Z30FragmentProgram_writeLocalDataRKN3osg6ObjectERN5osgDB6OutputE");
        ReplaceProgramWrapper<osg::VertexProgram>(
            *library, "VertexProgram", "_Z27VertexProgram_readLocalDataRN3osg6ObjectERN5osgDB5InputE",
            "_Z28VertexProgram_writeLocalDataRKN3osg6ObjectERN5osgDB6OutputE");
    });
}

// The one reader registered for the extension, found among the plug-ins loaded for content: a
// format whose plug-in is missing from the toolkit's folder is not looked for anywhere else. A
// binary model is read through it from a stream that ends where the file does.
osgDB::ReaderWriter* ContentReader(const std::string& extension)
{
    LoadContentLibraries(ContentExtensions());
    ConfineProgramFiles();
    const ContentReadScope scope;
    CheckedImageReader::Install(std::vector<std::string>(ImageFormats.begin(), ImageFormats.end()));
    CappedZlibCompressor::Install();
    InstallPrimitiveSetListReader();
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    return extension == "osgb" && reader != nullptr ? BinaryModelReader::Instance(reader) : reader;
}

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

// Names the map whose loading asked for the asset, when one is loading on this thread.
std::string InMap()
{
    const std::vector<std::string>& maps = MapsBeingLoaded();
    return maps.empty() ? std::string() : " (map " + maps.back() + ")";
}

AssetStatus Refuse(const std::string& component, const std::string& property, const std::string& path,
                   const std::string& why)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, "ReadAsset",
                   "Refused " << component << " " << property << " path " << path << ": " << why << InMap());
    return AssetStatus::Refused;
}

AssetStatus ReportMissing(const std::string& component, const std::string& property, const std::string& path)
{
    std::string folders;
    for (const std::string& folder : DataFolders())
    {
        folders += (folders.empty() ? "" : ", ") + folder;
    }
    VELMORA_LOG_AS(LogLevel::SeverityError, "ReadAsset",
                   "Missing " << component << " " << property << " path " << path
                              << ": not found in the data folders " << folders << InMap());
    return AssetStatus::Missing;
}

std::string WorkingFolder()
{
    std::error_code failed;
    const std::filesystem::path working = std::filesystem::current_path(failed);
    return failed ? std::string() : working.string();
}

// The normal absolute form without a trailing separator; the root folder is the empty string.
std::string Normal(const std::filesystem::path& working, const std::string& path)
{
    std::string normal = (working / path).lexically_normal().string();
    while (!normal.empty() && normal.back() == '/')
    {
        normal.pop_back();
    }
    return normal;
}

bool Holds(const std::string& folder, const std::string& file)
{
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

// Whether the path, as written, lies inside a data folder, named as given or by its real path
// (the toolkit's search answers with real paths).
bool InsideDataFolders(const std::string& path)
{
    const std::filesystem::path working = WorkingFolder();
    const std::string file = Normal(working, path);
    for (const std::string& folder : DataFolders())
    {
        std::error_code failed;
        const std::filesystem::path real = std::filesystem::canonical(folder, failed);
        if (Holds(Normal(working, folder), file) || (!failed && Holds(Normal(working, real.string()), file)))
        {
            return true;
        }
    }
    return false;
}

bool SameFile(const std::string& first, const std::string& second)
{
    struct stat one
    {
    };
    struct stat other
    {
    };
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

// Where the file lies decides, not how its name was written: the name joined to each folder as
// written must stay inside a data folder, so a "../" or an absolute name that leaves them, or a
// file only the working folder holds, is never read, while a link that the host placed inside a
// data folder is followed. `found` is what the data-file search answered; the rules hold when it
// is the first file inside the data folders under the name.
bool LocatedInside(const std::string& name, const std::vector<std::string>& folders, const std::string& found)
{
    const std::filesystem::path working = WorkingFolder();
    for (const std::string& folder : folders)
    {
        const std::string joined = Normal(working, (std::filesystem::path(folder) / name).string());
        struct stat info
        {
        };
        if (InsideDataFolders(joined) && ::stat(joined.c_str(), &info) == 0)
        {
            return SameFile(joined, found);
        }
    }
    return false;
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

// The checks a found file passes before its reader sees it: an image's header, a model's indices.
bool CheckContent(const std::string& found, const std::string& extension, std::string& why)
{
    return CheckImageHeader(found, extension, why) && CheckModelFile(found, extension, why);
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

// Runs one reader call on a found file with no library loading, and with every file the model's
// classes read or look up by name going through the rules' callbacks, then walks a model it
// gives: every object of a class on the content list, its images, textures, terrain tiles and
// particles within the caps, all the read spent within its budget. `objects` is what the walk
// found; `why` says what made the read a refusal.
template <typename Call>
ReadResult ReadConfined(const Call& call, osgDB::ReadFileCallback* reads, osgDB::FindFileCallback* search,
                        std::vector<osg::ref_ptr<osg::Object>>& objects, std::string& why)
{
    const ContentReadScope scope(reads, search);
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
    if (ContentReadScope::OverBudget())
    {
        why = ContentReadScope::OverBudgetReason();
        return result;
    }
    const std::vector<std::string> refusedStreams = scope.RefusedStreams();
    if (!refusedStreams.empty())
    {
        why = refusedStreams.front();
        return result;
    }
    const std::vector<std::string> refusedImages = scope.RefusedImages();
    if (!refusedImages.empty())
    {
        why = "it carries an image whose header was refused: " + refusedImages.front();
        return result;
    }
    osg::Node* model = result.getNode();
    if (model != nullptr &&
        !(WalkContent(*model, objects, why) && CheckModelImages(objects, scope.DecodedImages(), why) &&
          CheckModelParticles(objects, why)))
    {
        why = "it holds " + why;
    }
    return result;
}

// The user of one outer read and the children it has reported: the pagers ask for a refused
// child again on every frame, and it is logged once. Shared by the callbacks of one read and the
// pagers' copies of its options, on the pagers' threads too.
class ChildReads : public osg::Referenced
{
public:
    ChildReads(const AssetUser& user)
        : mComponent(user.component)
        , mProperty(user.property)
    {
    }

    ReadResult Refused(const std::string& name, const std::string& why)
    {
        if (FirstReport(name))
        {
            Refuse(mComponent, mProperty, name, why);
        }
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    ReadResult Missing(const std::string& name)
    {
        if (FirstReport(name))
        {
            ReportMissing(mComponent, mProperty, name);
        }
        return ReadResult(ReadResult::FILE_NOT_FOUND);
    }

    // The file a reader names by `name`, found as the toolkit finds it (the reading model's own
    // folder first), when it is no URL and a regular file inside the data folders; else the empty
    // string, with the record.
    std::string Find(const std::string& name, const osgDB::Options* options, osgDB::CaseSensitivity sensitivity)
    {
        if (name.find("://") != std::string::npos)
        {
            Refused(name, "a URL is never read");
            return std::string();
        }
        const std::string found = FindDataFileAsHost(name, options, sensitivity);
        std::vector<std::string> folders;
        if (options != nullptr)
        {
            folders.assign(options->getDatabasePathList().begin(), options->getDatabasePathList().end());
        }
        const std::vector<std::string> dataFolders = DataFolders();
        folders.insert(folders.end(), dataFolders.begin(), dataFolders.end());
        bool exists = false;
        if (!found.empty() && Passed(found))
        {
            return found;
        }
        if (found.empty())
        {
            Missing(name);
        }
        else if (!LocatedInside(name, folders, found))
        {
            if (InsideDataFolders(found))
            {
                Missing(name);
            }
            else
            {
                Refused(name, "found outside the data folders");
            }
        }
        else if (!IsRegularFile(found, exists))
        {
            Refused(name, "not a regular file");
        }
        else
        {
            Pass(found);
            return found;
        }
        return std::string();
    }

    // A file the rules let through, looked up again by its found path (a reader looks its own
    // file up): a link's target may lie outside the data folders.
    void Pass(const std::string& found)
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        mPassed.insert(found);
    }

private:
    bool Passed(const std::string& found)
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        return mPassed.count(found) != 0;
    }

    bool FirstReport(const std::string& name)
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        return mReported.insert(name).second;
    }

    std::string mComponent;
    std::string mProperty;
    OpenThreads::Mutex mMutex;
    std::set<std::string> mReported;
    std::set<std::string> mPassed;
};

// Every file name a reader looks up with the read's options (an .obj's material library, a
// texture) is found by the rules of ChildReads, so a reader never opens a special file or a file
// outside the data folders by name.
class ChildSearch : public osgDB::FindFileCallback
{
public:
    ChildSearch(ChildReads* reads)
        : mReads(reads)
    {
    }

    std::string findDataFile(const std::string& name, const osgDB::Options* options,
                             osgDB::CaseSensitivity sensitivity) override
    {
        return mReads->Find(name, options, sensitivity);
    }

    // Library searches are none of content's business; they go on as without this callback.
    std::string findLibraryFile(const std::string& name, const osgDB::Options*,
                                osgDB::CaseSensitivity sensitivity) override
    {
        return osgDB::Registry::instance()->findLibraryFile(name, nullptr, sensitivity);
    }

private:
    osg::ref_ptr<ChildReads> mReads;
};

void ConfineLaterReads(const std::vector<osg::ref_ptr<osg::Object>>& objects, ChildReads* reads);

// Applies the same rules to every file a reader reads in turn (a model's textures, external
// nodes) and to the children the pagers load later, since the toolkit hands them the options of
// the outer read or of the paged node.
class NestedReadCallback : public osgDB::ReadFileCallback
{
public:
    NestedReadCallback(ChildReads* reads)
        : mReads(reads)
        , mSearch(new ChildSearch(reads))
    {
    }

    ReadResult openArchive(const std::string& name, osgDB::ReaderWriter::ArchiveStatus, unsigned int,
                           const osgDB::Options*) override
    {
        return mReads->Refused(name, "archives are never opened");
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
        return mReads->Refused(name, "height fields are never read");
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
        return mReads->Refused(name, "scripts are never read");
    }

private:
    ReadResult Read(const std::string& name, const osgDB::Options* options, AssetKind kind, Reading reading)
    {
        std::string why;
        if (!CheckName(name, kind, why))
        {
            return mReads->Refused(name, why);
        }
        const std::string found = mReads->Find(name, options, osgDB::CASE_SENSITIVE);
        if (found.empty())
        {
            return ReadResult(ReadResult::FILE_NOT_FOUND);
        }
        const std::string extension = osgDB::getLowerCaseFileExtension(found);
        if (!CheckContent(found, extension, why))
        {
            return mReads->Refused(name, why);
        }
        osgDB::ReaderWriter* reader = ContentReader(extension);
        if (reader == nullptr)
        {
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        }
        std::vector<osg::ref_ptr<osg::Object>> objects;
        ReadResult result =
            ReadConfined([&] { return (reader->*reading)(found, options); }, this, mSearch.get(), objects, why);
        if (!why.empty())
        {
            return mReads->Refused(name, why);
        }
        ConfineLaterReads(objects, mReads.get());
        return result;
    }

    osg::ref_ptr<ChildReads> mReads;
    osg::ref_ptr<ChildSearch> mSearch;
};

// Options that send every read and every file search made with them through the rules.
osg::ref_ptr<osgDB::Options> RestrictedOptions(ChildReads* reads)
{
    const osgDB::Options* global = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osgDB::Options> options = global == nullptr ? new osgDB::Options : global->cloneOptions();
    options->setReadFileCallback(new NestedReadCallback(reads));
    options->setFindFileCallback(new ChildSearch(reads));
    options->setFileCache(nullptr);
    options->setFileLocationCallback(nullptr);
    return options;
}

// The pagers read a paged node's children, and an image sequence's frames, with the options the
// node or the sequence carries, and with the toolkit's defaults (every plug-in, the network, any
// path) when it carries none: each one a read's walk found gets options bound to the rules of
// that read.
void ConfineLaterReads(const std::vector<osg::ref_ptr<osg::Object>>& objects, ChildReads* reads)
{
    const osg::ref_ptr<osgDB::Options> options = RestrictedOptions(reads);
    for (const osg::ref_ptr<osg::Object>& object : objects)
    {
        if (auto* paged = dynamic_cast<osg::PagedLOD*>(object.get()))
        {
            paged->setDatabaseOptions(options.get());
        }
        else if (auto* proxy = dynamic_cast<osg::ProxyNode*>(object.get()))
        {
            proxy->setDatabaseOptions(options.get());
        }
        else if (auto* sequence = dynamic_cast<osg::ImageSequence*>(object.get()))
        {
            sequence->setReadOptions(options.get());
        }
    }
}

// Calls the reader registered for the found file's extension directly, so the toolkit never falls
// back to trying other plug-ins; `path` is the name the user gave, for the records.
template <typename Object>
AssetStatus ReadFoundAsset(const std::string& path, const std::string& found, const AssetUser& user,
                           Reading reading, osg::ref_ptr<Object>& object)
{
    const std::string extension = osgDB::getLowerCaseFileExtension(found);
    std::string why;
    if (!CheckContent(found, extension, why))
    {
        return Refuse(user.component, user.property, path, why);
    }
    osgDB::ReaderWriter* reader = ContentReader(extension);
    if (reader == nullptr)
    {
        return AssetStatus::Unreadable;
    }
    const osg::ref_ptr<ChildReads> reads = new ChildReads(user);
    reads->Pass(found);
    const osg::ref_ptr<osgDB::Options> options = RestrictedOptions(reads.get());
    std::vector<osg::ref_ptr<osg::Object>> objects;
    ReadResult result = ReadConfined([&] { return (reader->*reading)(found, options.get()); },
                                     options->getReadFileCallback(), options->getFindFileCallback(), objects, why);
    if (!why.empty())
    {
        return Refuse(user.component, user.property, path, why);
    }
    ConfineLaterReads(objects, reads.get());
    osg::ref_ptr<Object> read = dynamic_cast<Object*>(result.getObject());
    if (!read.valid())
    {
        return AssetStatus::Unreadable;
    }
    object = read;
    return AssetStatus::Read;
}

template <typename Object>
AssetStatus ReadAsset(const std::string& path, AssetKind kind, const AssetUser& user, Reading reading,
                      osg::ref_ptr<Object>& object)
{
    std::string found;
    const AssetStatus status = FindAssetFile(path, kind, user, found);
    if (status != AssetStatus::Read)
    {
        return status;
    }
    return ReadFoundAsset(path, found, user, reading, object);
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
    if (candidate.empty())
    {
        return ReportMissing(user.component, user.property, path);
    }
    if (!LocatedInside(path, DataFolders(), candidate))
    {
        return InsideDataFolders(candidate)
                   ? ReportMissing(user.component, user.property, path)
                   : Refuse(user.component, user.property, path, "found outside the data folders");
    }
    bool exists = false;
    if (!IsRegularFile(candidate, exists))
    {
        return Refuse(user.component, user.property, path, "not a regular file");
    }
    found = candidate;
    return AssetStatus::Read;
}

std::vector<std::string> DataFolders()
{
    const std::filesystem::path working = WorkingFolder();
    const osgDB::FilePathList& list = osgDB::Registry::instance()->getDataFilePathList();
    std::vector<std::string> folders;
    for (const std::string& folder : list)
    {
        const std::string normal = Normal(working, folder);
        folders.push_back(normal.empty() ? "/" : normal);
    }
    if (folders.empty())
    {
        folders.push_back(working.string());
    }
    return folders;
}

std::vector<std::string>& MapsBeingLoaded()
{
    thread_local std::vector<std::string> maps;
    return maps;
}

AssetStatus ReadReferencedModel(const std::string& name, const AssetUser& user, osg::ref_ptr<osg::Node>& node)
{
    const osg::ref_ptr<osgDB::Options> options = RestrictedOptions(new ChildReads(user));
    ReadResult result = options->getReadFileCallback()->readNode(name, options.get());
    if (result.status() == ReadResult::FILE_NOT_FOUND)
    {
        return AssetStatus::Missing;
    }
    if (result.status() == ReadResult::FILE_NOT_HANDLED)
    {
        return AssetStatus::Refused;
    }
    osg::ref_ptr<osg::Node> read = result.getNode();
    if (!read.valid())
    {
        return AssetStatus::Unreadable;
    }
    node = read;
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
    // font loading does through the object cache. A label reports its font by the path it was
    // found at, which may be a link's target outside the data folders: that file has passed.
    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<osg::Object> known = registry->getRefFromObjectCache(path);
    if (known.valid())
    {
        font = known;
        return AssetStatus::Read;
    }
    std::string found;
    const AssetStatus status = FindAssetFile(path, AssetKind::Font, user, found);
    if (status != AssetStatus::Read)
    {
        return status;
    }
    osg::ref_ptr<osg::Object> cached = registry->getRefFromObjectCache(found);
    if (cached.valid())
    {
        font = cached;
        return AssetStatus::Read;
    }
    const AssetStatus read = ReadFoundAsset(path, found, user, &osgDB::ReaderWriter::readObject, font);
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
    const AssetStatus read = ReadSourceText(found, source);
    return read == AssetStatus::Refused
               ? Refuse(user.component, user.property, path, "not a regular file of at most 1 MiB")
               : read;
}

}  // namespace Velmora
