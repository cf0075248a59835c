#include "contentreadscope.h"

#include <osgDB/Callbacks>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgDB/Version>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace Velmora {

namespace {

// The toolkit's namespaces whose classes stored models may hold.
const char* const SerializedNamespaces[] = {"osg",    "osgAnimation", "osgFX",   "osgParticle", "osgShadow",
                                            "osgSim", "osgTerrain",   "osgText", "osgVolume"};

thread_local int ScopeDepth = 0;
thread_local bool Preloading = false;
// Set while the rules look a name up with the host's search, which must not lead back to them.
thread_local bool HostSearching = false;
thread_local osg::ref_ptr<osgDB::ReadFileCallback> RulesReads;
thread_local osg::ref_ptr<osgDB::FindFileCallback> RulesSearch;
thread_local std::vector<std::string> RefusedNames;
thread_local std::vector<std::string> RefusedImageReasons;
thread_local std::vector<osg::ref_ptr<osg::Image>> DecodedImageNotes;
thread_local std::vector<std::string> RefusedStreamReasons;
thread_local std::uint64_t SpentBytes = 0;
thread_local bool OverBudgetNoted = false;

template <typename Note>
std::vector<Note> Since(const std::vector<Note>& notes, std::size_t first)
{
    return std::vector<Note>(notes.begin() + static_cast<std::ptrdiff_t>(first), notes.end());
}

// The toolkit's loader opens any non-empty answer as it is and, on an empty one, falls back to
// the bare name in the working folder; a path below a device file can never be opened.
std::string Unloadable(const std::string& name)
{
    return "/dev/null/" + osgDB::getSimpleFileName(name);
}

// The folder of the toolkit's plug-ins: the one its reader library was installed beside.
std::string ToolkitFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&osgDBGetVersion), &info) == 0 || info.dli_fname == nullptr)
    {
        return std::string();
    }
    const std::string folder = osgDB::getFilePath(info.dli_fname);
    return osgDB::isAbsolutePath(folder) ? folder : std::string();
}

// Answers the toolkit's file searches: inside a content read, data files by the read's rules and
// libraries not at all; while the plug-ins load, libraries only from the toolkit's own folder;
// otherwise as the host's callback or the toolkit would.
class SearchConfinement : public osgDB::FindFileCallback
{
public:
    explicit SearchConfinement(osgDB::FindFileCallback* previous)
        : mPrevious(previous)
        , mToolkitFolder(ToolkitFolder())
    {
    }

    std::string findDataFile(const std::string& name, const osgDB::Options* options,
                             osgDB::CaseSensitivity caseSensitivity) override
    {
        if (ScopeDepth > 0 && !HostSearching)
        {
            return RulesSearch.valid() ? RulesSearch->findDataFile(name, options, caseSensitivity) : std::string();
        }
        return mPrevious.valid() ? mPrevious->findDataFile(name, options, caseSensitivity)
                                 : osgDB::FindFileCallback::findDataFile(name, options, caseSensitivity);
    }

    std::string findLibraryFile(const std::string& name, const osgDB::Options* options,
                                osgDB::CaseSensitivity caseSensitivity) override
    {
        if (ScopeDepth > 0)
        {
            RefusedNames.push_back(name);
            return Unloadable(name);
        }
        if (Preloading)
        {
            // Plug-in names are "osgPlugins-<version>/osgdb_<name>.so", relative to a library folder.
            const std::string inFolder = mToolkitFolder + "/" + name;
            struct stat info
            {
            };
            const bool found = !mToolkitFolder.empty() && !osgDB::isAbsolutePath(name) &&
                               name.find("..") == std::string::npos && ::stat(inFolder.c_str(), &info) == 0 &&
                               S_ISREG(info.st_mode);
            return found ? inFolder : Unloadable(name);
        }
        return mPrevious.valid() ? mPrevious->findLibraryFile(name, options, caseSensitivity)
                                 : osgDB::FindFileCallback::findLibraryFile(name, options, caseSensitivity);
    }

private:
    osg::ref_ptr<osgDB::FindFileCallback> mPrevious;
    std::string mToolkitFolder;
};

// Answers the reads the toolkit makes through the registry: inside a content read by the read's
// rules (a class that reads a file by name passes no options that carry them), otherwise as the
// host's callback or the toolkit would.
class ReadConfinement : public osgDB::ReadFileCallback
{
public:
    using ReadResult = osgDB::ReaderWriter::ReadResult;

    explicit ReadConfinement(osgDB::ReadFileCallback* previous)
        : mPrevious(previous != nullptr ? previous : new osgDB::ReadFileCallback)
    {
    }

    ReadResult openArchive(const std::string& name, osgDB::ReaderWriter::ArchiveStatus status,
                           unsigned int indexBlockSize, const osgDB::Options* options) override
    {
        osgDB::ReadFileCallback* reads = Reads();
        return reads != nullptr ? reads->openArchive(name, status, indexBlockSize, options)
                                : ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    ReadResult readObject(const std::string& name, const osgDB::Options* options) override
    {
        return Read(&osgDB::ReadFileCallback::readObject, name, options);
    }

    ReadResult readImage(const std::string& name, const osgDB::Options* options) override
    {
        return Read(&osgDB::ReadFileCallback::readImage, name, options);
    }

    ReadResult readHeightField(const std::string& name, const osgDB::Options* options) override
    {
        return Read(&osgDB::ReadFileCallback::readHeightField, name, options);
    }

    ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        return Read(&osgDB::ReadFileCallback::readNode, name, options);
    }

    ReadResult readShader(const std::string& name, const osgDB::Options* options) override
    {
        return Read(&osgDB::ReadFileCallback::readShader, name, options);
    }

    ReadResult readScript(const std::string& name, const osgDB::Options* options) override
    {
        return Read(&osgDB::ReadFileCallback::readScript, name, options);
    }

private:
    using Reading = ReadResult (osgDB::ReadFileCallback::*)(const std::string&, const osgDB::Options*);

    // The rules inside a content read (none when the read set none), the host's reading outside.
    osgDB::ReadFileCallback* Reads() const { return ScopeDepth > 0 ? RulesReads.get() : mPrevious.get(); }

    ReadResult Read(Reading reading, const std::string& name, const osgDB::Options* options) const
    {
        osgDB::ReadFileCallback* reads = Reads();
        return reads != nullptr ? (reads->*reading)(name, options) : ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    osg::ref_ptr<osgDB::ReadFileCallback> mPrevious;
};

// Puts the confinement around the callback an owner holds, unless it is one already.
template <typename Confinement, typename Callback, typename Setting>
void Confine(Callback* current, const Setting& set)
{
    if (dynamic_cast<Confinement*>(current) == nullptr)
    {
        set(new Confinement(current));
    }
}

}  // namespace

void LoadContentLibraries(const std::vector<std::string>& extensions)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // A host that sets its own search or reading after the first read keeps it, with the
    // confinement around it again. The registry's default options are the options of every read
    // that names none; only callbacks of their own would pass the registry's by.
    static std::mutex installing;
    {
        const std::lock_guard<std::mutex> lock(installing);
        Confine<SearchConfinement>(registry->getFindFileCallback(),
                                   [&](osgDB::FindFileCallback* search) { registry->setFindFileCallback(search); });
        Confine<ReadConfinement>(registry->getReadFileCallback(),
                                 [&](osgDB::ReadFileCallback* reads) { registry->setReadFileCallback(reads); });
        osgDB::Options* defaults = registry->getOptions();
        if (defaults != nullptr && defaults->getFindFileCallback() != nullptr)
        {
            Confine<SearchConfinement>(defaults->getFindFileCallback(),
                                       [&](osgDB::FindFileCallback* search) { defaults->setFindFileCallback(search); });
        }
        if (defaults != nullptr && defaults->getReadFileCallback() != nullptr)
        {
            Confine<ReadConfinement>(defaults->getReadFileCallback(),
                                     [&](osgDB::ReadFileCallback* reads) { defaults->setReadFileCallback(reads); });
        }
    }
    static std::once_flag once;
    std::call_once(once, [&] {
        // Loaded under the names the toolkit asks for later, so a later lookup finds them loaded.
        // A plug-in missing from the toolkit's folder stays unloaded: content needing it is
        // refused when it is read.
        Preloading = true;
        for (const std::string& extension : extensions)
        {
            registry->loadLibrary(registry->createLibraryNameForExtension(extension));
        }
        for (const char* space : SerializedNamespaces)
        {
            registry->loadLibrary(registry->createLibraryNameForExtension(std::string("serializers_") + space));
            registry->loadLibrary(registry->createLibraryNameForExtension(std::string("deprecated_") + space));
        }
        Preloading = false;
    });
}

std::string FindDataFileAsHost(const std::string& name, const osgDB::Options* options,
                               osgDB::CaseSensitivity sensitivity)
{
    const bool outer = HostSearching;
    HostSearching = true;
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::FindFileCallback* search = registry->getFindFileCallback();
    const std::string found = search != nullptr ? search->findDataFile(name, options, sensitivity)
                                                : registry->findDataFileImplementation(name, options, sensitivity);
    HostSearching = outer;
    return found;
}

ContentReadScope::ContentReadScope()
    : ContentReadScope(nullptr, nullptr)
{
}

ContentReadScope::ContentReadScope(osgDB::ReadFileCallback* reads, osgDB::FindFileCallback* search)
    : mOuterReads(RulesReads)
    , mOuterSearch(RulesSearch)
    , mFirstLibrary(RefusedNames.size())
    , mFirstImage(RefusedImageReasons.size())
    , mFirstDecoded(DecodedImageNotes.size())
    , mFirstStream(RefusedStreamReasons.size())
{
    ++ScopeDepth;
    if (reads != nullptr)
    {
        RulesReads = reads;
    }
    if (search != nullptr)
    {
        RulesSearch = search;
    }
}

ContentReadScope::~ContentReadScope()
{
    RulesReads = mOuterReads;
    RulesSearch = mOuterSearch;
    --ScopeDepth;
    if (ScopeDepth == 0)
    {
        RefusedNames.clear();
        RefusedImageReasons.clear();
        DecodedImageNotes.clear();
        RefusedStreamReasons.clear();
        SpentBytes = 0;
        OverBudgetNoted = false;
    }
}

bool ContentReadScope::Inside()
{
    return ScopeDepth > 0;
}

void ContentReadScope::NoteRefusedImage(const std::string& why)
{
    if (ScopeDepth > 0)
    {
        RefusedImageReasons.push_back(why);
    }
}

void ContentReadScope::NoteDecodedImage(osg::Image* image)
{
    if (ScopeDepth > 0 && image != nullptr)
    {
        DecodedImageNotes.push_back(image);
    }
}

void ContentReadScope::NoteRefusedStream(const std::string& why)
{
    if (ScopeDepth > 0)
    {
        RefusedStreamReasons.push_back(why);
    }
}

bool ContentReadScope::Spend(std::uint64_t bytes)
{
    if (ScopeDepth == 0)
    {
        return true;
    }
    SpentBytes += std::min(bytes, MaxContentReadBytes + 1);
    OverBudgetNoted = OverBudgetNoted || SpentBytes > MaxContentReadBytes;
    return !OverBudgetNoted;
}

std::vector<std::string> ContentReadScope::RefusedLibraries() const
{
    return Since(RefusedNames, mFirstLibrary);
}

std::vector<std::string> ContentReadScope::RefusedImages() const
{
    return Since(RefusedImageReasons, mFirstImage);
}

std::vector<osg::ref_ptr<osg::Image>> ContentReadScope::DecodedImages() const
{
    return Since(DecodedImageNotes, mFirstDecoded);
}

std::vector<std::string> ContentReadScope::RefusedStreams() const
{
    return Since(RefusedStreamReasons, mFirstStream);
}

bool ContentReadScope::OverBudget()
{
    return OverBudgetNoted;
}

std::string ContentReadScope::OverBudgetReason()
{
    return "the read inflates and decodes more than " + std::to_string(MaxContentReadBytes >> 20) + " MiB in all";
}

}  // namespace Velmora
