#pragma once

#include <string>
#include <vector>

namespace Velmora {

/// Loads, once per process, the plug-ins that reading the given file extensions needs: the
/// formats' readers and the serializers of the toolkit's own namespaces, each from the toolkit's
/// plug-in folder beside its libraries, never from the library search path or the working folder.
/// Afterwards every library lookup on a thread inside a ContentReadScope is refused.
void LoadContentLibraries(const std::vector<std::string>& extensions);

/// While it lives, content read on this thread loads no library: each one the toolkit looks up
/// (for a class, namespace, compressor or format that nothing loaded yet) is refused and noted.
class ContentReadScope
{
public:
    ContentReadScope();
    ~ContentReadScope();

    ContentReadScope(const ContentReadScope&) = delete;
    ContentReadScope& operator=(const ContentReadScope&) = delete;

    /// The names of the libraries refused on this thread since the scope began.
    std::vector<std::string> RefusedLibraries() const;

private:
    std::size_t mFirst;
};

}  // namespace Velmora
