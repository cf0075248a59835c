#pragma once

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/Callbacks>

#include <cstdint>
#include <string>
#include <vector>

namespace Velmora {

/// Loads, once per process, the plug-ins that reading the given file extensions needs: the
/// formats' readers and the serializers of the toolkit's own namespaces, each from the toolkit's
/// plug-in folder beside its libraries, never from the library search path or the working folder.
/// Afterwards every library lookup on a thread inside a ContentReadScope is refused, and every
/// file read or searched there without callbacks of its own goes through the scope's rules; each
/// call puts both back around the registry's file search and reading, and around those of the
/// registry's default options, where a host has replaced them. Outside a scope those go on as
/// the host set them.
void LoadContentLibraries(const std::vector<std::string>& extensions);

/// The data-file search the host set on the registry (its callback, or the toolkit's search),
/// without the rules of a content read: what the rules look a name up with before judging it.
std::string FindDataFileAsHost(const std::string& name, const osgDB::Options* options,
                               osgDB::CaseSensitivity sensitivity);

/// The most bytes one content read, with every read nested in it, may inflate (compressed model
/// data) and decode (image pixels, and textures that size themselves): what one image may take.
constexpr std::uint64_t MaxContentReadBytes = std::uint64_t(256) << 20;

/// While it lives, content read on this thread loads no library: each one the toolkit looks up
/// (for a class, namespace, compressor or format that nothing loaded yet) is refused and noted.
/// Every file a class reads or searches by name on this thread through the registry without
/// options that carry callbacks (a text's font, a particle effect's texture) goes through the
/// rules' callbacks: those given, or the enclosing scope's; without any it is found nowhere.
/// The checked image readers note on it what they refuse and what they decode, the capped
/// compressor the streams it refuses; it keeps the decoded images until the outermost scope on
/// the thread ends. The outermost scope on the thread holds the budget of the whole read, which
/// every read nested in it spends.
class ContentReadScope
{
public:
    ContentReadScope();
    ContentReadScope(osgDB::ReadFileCallback* reads, osgDB::FindFileCallback* search);
    ~ContentReadScope();

    ContentReadScope(const ContentReadScope&) = delete;
    ContentReadScope& operator=(const ContentReadScope&) = delete;

    /// Whether this thread is inside a content read.
    static bool Inside();
    /// Notes why a checked reader refused an image on this thread; outside a scope, nothing.
    static void NoteRefusedImage(const std::string& why);
    /// Notes an image a checked reader decoded on this thread; outside a scope, nothing.
    static void NoteDecodedImage(osg::Image* image);
    /// Notes why a model's data was refused while its reader ran on this thread (a compressed
    /// stream, a file that ends inside the model, a list entry of the wrong class); outside a
    /// scope, nothing.
    static void NoteRefusedStream(const std::string& why);
    /// Spends `bytes` of the outermost scope's budget on this thread: false once the read has
    /// spent more than MaxContentReadBytes in all, which is noted. Outside a scope, true.
    static bool Spend(std::uint64_t bytes);

    /// The names of the libraries refused on this thread since the scope began.
    std::vector<std::string> RefusedLibraries() const;
    /// Why each image refused on this thread since the scope began was refused.
    std::vector<std::string> RefusedImages() const;
    /// The images decoded on this thread since the scope began.
    std::vector<osg::ref_ptr<osg::Image>> DecodedImages() const;
    /// Why each model's data refused on this thread since the scope began was refused.
    std::vector<std::string> RefusedStreams() const;
    /// Whether the read this scope belongs to has gone over its budget.
    static bool OverBudget();
    /// Why a read over its budget is refused.
    static std::string OverBudgetReason();

private:
    osg::ref_ptr<osgDB::ReadFileCallback> mOuterReads;
    osg::ref_ptr<osgDB::FindFileCallback> mOuterSearch;
    std::size_t mFirstLibrary;
    std::size_t mFirstImage;
    std::size_t mFirstDecoded;
    std::size_t mFirstStream;
};

}  // namespace Velmora
