/*
 * Hands out scene nodes for model files and keeps them in a cache keyed by the resolved file path.
 * A request resolves its path, may be answered with a clone of the cached node, and otherwise
 * reads the file, optimizes the node on demand, stores it and announces the load. The caller's
 * flags decide whether the cache takes part and how much of the node the caller gets as a copy of
 * its own. A reload only drops the entry and announces the change; the file is read again by the
 * next request.
 */
#include <Velmora/resourcemanager.h>

#include <Velmora/assetreader.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>

#include <osg/CopyOp>
#include <osgUtil/Optimizer>

namespace Velmora {

template class Singleton<ResourceManager>;

namespace {

using Copy = osg::CopyOp;

// Gives the caller nodes of its own, while drawables and state sets stay shared with the cached
// node.
const unsigned int CopyNodes = Copy::DEEP_COPY_OBJECTS | Copy::DEEP_COPY_NODES | Copy::DEEP_COPY_USERDATA;
// Cloning always makes a new top node; without the node flag its children stay shared with the
// cache.
const unsigned int CopyTopNode = Copy::DEEP_COPY_USERDATA;
// Copies drawables and state sets too, but shares the data they refer to, such as arrays and
// textures.
const unsigned int CopySharingHardwareData =
    Copy::DEEP_COPY_ALL & ~(Copy::DEEP_COPY_STATEATTRIBUTES | Copy::DEEP_COPY_TEXTURES | Copy::DEEP_COPY_IMAGES |
                            Copy::DEEP_COPY_ARRAYS | Copy::DEEP_COPY_PRIMITIVES | Copy::DEEP_COPY_SHAPES |
                            Copy::DEEP_COPY_UNIFORMS);
const unsigned int CopyAll = Copy::DEEP_COPY_ALL;
// Shares only textures, arrays and primitive sets; state attributes, images, shapes and uniforms
// become the caller's own.
const unsigned int CopyFreshHardwareMesh =
    Copy::DEEP_COPY_ALL & ~(Copy::DEEP_COPY_TEXTURES | Copy::DEEP_COPY_ARRAYS | Copy::DEEP_COPY_PRIMITIVES);

// The one flag that decides how a cached node is handed out, with its copy set; the first set
// flag of this list wins.
struct CacheProbe
{
    unsigned int flag;
    unsigned int copy;
};

// Flags holding both CACHE_NODES and CACHE_HARDWARE_MESHES therefore copy with CopyNodes.
// CACHE_NONE has a row as well: it keeps a newly read node out of the cache, yet a node cached
// earlier is still served, as a full copy.
const CacheProbe CacheProbes[] = {
    {ResourceManager::CACHE_NODES, CopyNodes},
    {ResourceManager::CACHE_ALL, CopyTopNode},
    {ResourceManager::CACHE_HARDWARE_MESHES, CopySharingHardwareData},
    {ResourceManager::CACHE_NONE, CopyAll},
};

osg::ref_ptr<osg::Node> CloneNode(const osg::Node* node, unsigned int copy)
{
    return osg::clone(node, osg::CopyOp(copy));
}

}  // namespace

osg::ref_ptr<osg::Node> ResourceManager::GetNode(EntityManager& entityManager, const std::string& path,
                                                 unsigned int flags)
{
    return GetNode(entityManager, path, flags, AssetUser{"ResourceManager", "GetNode"});
}

osg::ref_ptr<osg::Node> ResourceManager::GetNode(EntityManager& entityManager, const std::string& path,
                                                 unsigned int flags, const AssetUser& user)
{
    SystemInterface* systemInterface = GetSystemInterface();
    if (systemInterface == nullptr)
    {
        VELMORA_LOG_ERROR("Error loading node, no system interface installed: " << path);
        return nullptr;
    }
    std::string foundPath;
    // On success foundPath holds the resolved path, which is the cache key from here on. Only a
    // missing file is logged here; the other failures return null without a message from this
    // method.
    const AssetStatus found = FindAssetFile(path, AssetKind::Model, user, foundPath);
    if (found == AssetStatus::Missing)
    {
        VELMORA_LOG_ERROR("Error loading node, could not find data file: " << path);
    }
    if (found != AssetStatus::Read)
    {
        return nullptr;
    }

    for (const CacheProbe& probe : CacheProbes)
    {
        if ((flags & probe.flag) == 0)
        {
            continue;
        }
        const auto cached = mNodeCache.find(foundPath);
        if (cached != mNodeCache.end())
        {
            osg::ref_ptr<osg::Node> copy = CloneNode(cached->second.get(), probe.copy);
            if (copy.valid())
            {
                // The copy sets bring the cached node's user data along, and a new instance must
                // not start with it.
                copy->setUserData(nullptr);
                return copy;
            }
        }
        // A miss or a failed clone ends the search too, and the file is read.
        break;
    }

    osg::ref_ptr<osg::Node> node;
    const AssetStatus read = ReadModelAsset(foundPath, user, node);
    if (read == AssetStatus::Unreadable || read == AssetStatus::Missing)
    {
        VELMORA_LOG_ERROR("Error loading node, could not interpret data file: " << foundPath);
    }
    if (read != AssetStatus::Read)
    {
        return nullptr;
    }
    if ((flags & OPTIMIZE_NODE) != 0)
    {
        osgUtil::Optimizer optimizer;
        optimizer.optimize(node.get());
    }
    // Runs after the optimizer, so that later clones come from the optimized node. The cache and
    // the returned pointer share this node unless CACHE_HARDWARE_MESHES asks for a copy below.
    if ((flags & CACHE_NONE) == 0)
    {
        mNodeCache[foundPath] = node;
    }

    // Sent only after a real read; a request answered from the cache announces nothing.
    ResourceLoadedMessage loaded;
    loaded.SetPath(foundPath);
    entityManager.GetMessagePump().EmitMessage(loaded);

    if ((flags & CACHE_HARDWARE_MESHES) != 0)
    {
        return CloneNode(node.get(), CopyFreshHardwareMesh);
    }
    return node;
}

bool ResourceManager::IsInNodeCache(const std::string& path) const
{
    // The path is compared as given, without resolving it, so it must be the resolved path GetNode
    // stored.
    return mNodeCache.find(path) != mNodeCache.end();
}

bool ResourceManager::RemoveFromNodeCache(const std::string& path)
{
    return mNodeCache.erase(path) > 0;
}

void ResourceManager::TriggerReload(const std::string& path, EntityManager& entityManager)
{
    // The entry goes before the announcement, so that a handler asking for the node again reads
    // the file instead of getting the old node.
    RemoveFromNodeCache(path);
    ResourceChangedMessage changed;
    changed.SetPath(path);
    entityManager.GetMessagePump().EmitMessage(changed);
}

}  // namespace Velmora
