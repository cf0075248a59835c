#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace Velmora {

/// Loads, once per process, the plug-ins that reading the given file extensions needs: the
/// formats' readers and the serializers of the toolkit's own namespaces, each from the toolkit's
/// plug-in folder beside its libraries, never from the library search path or the working folder.
/// Afterwards every library lookup on a thread inside a ContentReadScope is refused; each call
/// puts that refusal back around the registry's file search if a host has replaced it.
void LoadContentLibraries(const std::vector<std::string>& extensions);

/// While it lives, content read on this thread loads no library: each one the toolkit looks up
/// (for a class, namespace, compressor or format that nothing loaded yet) is refused and noted.
/// The checked image readers note on it what they refuse and what they decode, the capped
/// compressor the streams it refuses; it keeps the decoded images until the outermost scope on
/// the thread ends.
class ContentReadScope
{
public:
    ContentReadScope();
    ~ContentReadScope();

    ContentReadScope(const ContentReadScope&) = delete;
    ContentReadScope& operator=(const ContentReadScope&) = delete;

    /// Whether a scope lives on this thread.
    static bool Active();
    /// Notes why a checked reader refused an image on this thread; outside a scope, nothing.
    static void NoteRefusedImage(const std::string& why);
    /// Notes an image a checked reader decoded on this thread; outside a scope, nothing.
    static void NoteDecodedImage(osg::Image* image);
    /// Notes why a compressed stream inside a model was refused on this thread; outside a scope,
    /// nothing.
    static void NoteRefusedStream(const std::string& why);

    /// The names of the libraries refused on this thread since the scope began.
    std::vector<std::string> RefusedLibraries() const;
    /// Why each image refused on this thread since the scope began was refused.
    std::vector<std::string> RefusedImages() const;
    /// The images decoded on this thread since the scope began.
    std::vector<osg::ref_ptr<osg::Image>> DecodedImages() const;
    /// Why each compressed stream refused on this thread since the scope began was refused.
    std::vector<std::string> RefusedStreams() const;

private:
    std::size_t mFirstLibrary;
    std::size_t mFirstImage;
    std::size_t mFirstDecoded;
    std::size_t mFirstStream;
};

}  // namespace Velmora
