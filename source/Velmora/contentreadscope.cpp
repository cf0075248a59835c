#include "contentreadscope.h"

#include <osgDB/Callbacks>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <osgDB/Version>

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

namespace Velmora {

namespace {

// The toolkit's namespaces whose classes stored models may hold.
const char* const SerializedNamespaces[] = {"osg",    "osgAnimation", "osgFX",   "osgParticle", "osgShadow",
                                            "osgSim", "osgTerrain",   "osgText", "osgVolume"};

thread_local int ScopeDepth = 0;
thread_local bool Preloading = false;
thread_local std::vector<std::string> RefusedNames;
thread_local std::vector<std::string> RefusedImageReasons;
thread_local std::vector<osg::ref_ptr<osg::Image>> DecodedImageNotes;
thread_local std::vector<std::string> RefusedStreamReasons;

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

// Answers the toolkit's library lookups: refused inside a content read, confined to the
// toolkit's own folder while the plug-ins load, and otherwise as the host's callback or the
// toolkit would.
class LibraryConfinement : public osgDB::FindFileCallback
{
public:
    LibraryConfinement(osgDB::FindFileCallback* previous, const std::string& toolkitFolder)
        : mPrevious(previous)
        , mToolkitFolder(toolkitFolder)
    {
    }

    std::string findDataFile(const std::string& name, const osgDB::Options* options,
                             osgDB::CaseSensitivity caseSensitivity) override
    {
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

}  // namespace

void LoadContentLibraries(const std::vector<std::string>& extensions)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // A host that sets its own search after the first read keeps it, with the confinement
    // around it again.
    static std::mutex installing;
    {
        const std::lock_guard<std::mutex> lock(installing);
        osgDB::FindFileCallback* search = registry->getFindFileCallback();
        if (dynamic_cast<LibraryConfinement*>(search) == nullptr)
        {
            registry->setFindFileCallback(new LibraryConfinement(search, ToolkitFolder()));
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

ContentReadScope::ContentReadScope()
    : mFirstLibrary(RefusedNames.size())
    , mFirstImage(RefusedImageReasons.size())
    , mFirstDecoded(DecodedImageNotes.size())
    , mFirstStream(RefusedStreamReasons.size())
{
    ++ScopeDepth;
}

ContentReadScope::~ContentReadScope()
{
    --ScopeDepth;
    if (ScopeDepth == 0)
    {
        RefusedNames.clear();
        RefusedImageReasons.clear();
        DecodedImageNotes.clear();
        RefusedStreamReasons.clear();
    }
}

bool ContentReadScope::Active()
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

}  // namespace Velmora
