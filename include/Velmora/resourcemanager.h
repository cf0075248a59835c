#pragma once

#include <Velmora/singleton.h>

#include <osg/Node>
#include <osg/ref_ptr>

#include <map>
#include <string>

namespace Velmora {

class EntityManager;
struct AssetUser;

/// Process-wide cache of scene-graph nodes read from files, keyed by the path under which the
/// system interface found the file. Hands out the cached node or a copy of it, as the caller's
/// flags choose. Belongs to the frame thread.
class ResourceManager : public Singleton<ResourceManager>
{
public:
    enum CacheFlags : unsigned int
    {
        /// A fresh load is not cached; a cached node is handed out as a full deep copy.
        CACHE_NONE = 1,
        /// Cache a fresh load; a hit copies the top node only.
        CACHE_ALL = 2,
        /// Cache a fresh load; a hit copies the node tree and shares drawables and state.
        CACHE_NODES = 4,
        /// Cache a fresh load; hits and fresh loads are copies sharing arrays, primitives and textures.
        CACHE_HARDWARE_MESHES = 8,
        /// Run the toolkit's optimiser on a fresh load.
        OPTIMIZE_NODE = 0x10
    };

    ResourceManager() = default;
    virtual ~ResourceManager() = default;

    /// The node of the file at `path` (searched on the data paths), read once and cached by the
    /// flags. Each real read emits ResourceLoadedMessage on the entity manager's pump. Null
    /// (with an error record) when the file is found nowhere, cannot be read, or is refused by
    /// the asset rules of ReadModelAsset.
    osg::ref_ptr<osg::Node> GetNode(EntityManager& entityManager, const std::string& path, unsigned int flags);
    /// As above, naming `user` in the record of a refused file.
    osg::ref_ptr<osg::Node> GetNode(EntityManager& entityManager, const std::string& path, unsigned int flags,
                                    const AssetUser& user);

    /// Whether a node is cached under exactly this found path.
    bool IsInNodeCache(const std::string& path) const;

    /// Drops the node cached under exactly this found path; false when there is none.
    bool RemoveFromNodeCache(const std::string& path);

    /// Drops the cached node and emits ResourceChangedMessage with the path, cached or not.
    void TriggerReload(const std::string& path, EntityManager& entityManager);

private:
    std::map<std::string, osg::ref_ptr<osg::Node>> mNodeCache;
};

extern template class Singleton<ResourceManager>;

}  // namespace Velmora
