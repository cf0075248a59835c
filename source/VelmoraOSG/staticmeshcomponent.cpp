/*
 * Shows a model file as the node of an entity and reloads it when the file changes. The Mesh
 * property takes effect in Finished, which calls SetMesh; that fetches the node from the resource
 * manager, sets its mask bits, installs it and emits a MeshChangedMessage. StaticMeshSystem
 * listens for ResourceChangedMessage and runs the affected components through SetMesh again.
 * Loading and messages can both run foreign handlers, so the code checks after such calls whether
 * its objects still exist.
 */
#include <VelmoraOSG/staticmeshcomponent.h>

#include "nametable.h"

#include <Velmora/assetreader.h>
#include <Velmora/containerwatch.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/resourcemanager.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <osg/Node>
#include <osgDB/FileUtils>

#include <list>

namespace VelmoraOSG {

using Velmora::ResourceManager;
using Velmora::SID;

const Velmora::ComponentType StaticMeshComponent::TYPE = SID("StaticMesh");
const Velmora::StringId StaticMeshComponent::MeshId = SID("Mesh");
const Velmora::StringId StaticMeshComponent::CacheHintId = SID("CacheHint");
const Velmora::StringId StaticMeshComponent::OptimizeId = SID("Optimize");
const Velmora::StringId StaticMeshComponent::IsTerrainId = SID("IsTerrain");
const Velmora::StringId StaticMeshComponent::CacheNoneId = SID("None");
const Velmora::StringId StaticMeshComponent::CacheAllId = SID("All");
const Velmora::StringId StaticMeshComponent::CacheNodesId = SID("Nodes");
const Velmora::StringId StaticMeshComponent::CacheHardwareMeshesId = SID("CacheHardwareMeshes");

const Velmora::ComponentType StaticMeshSystem::TYPE = SID("StaticMesh");

namespace {

// The bits each loaded mesh receives in addition to those it brings along; the terrain bit is
// handled separately because it depends on IsTerrain.
constexpr unsigned MeshNodeMask = NodeMaskVisible | NodeMaskPickable | NodeMaskCastsShadow | NodeMaskReceivesShadow;

const std::string NodeNamePrefix = "StaticMeshComponent ";

// One table serves both CacheHintNames and LoadFlagOf, so the names offered and the names
// understood cannot drift apart. It is built on the first call.
const NameTable<unsigned>& LoadFlags()
{
    static const NameTable<unsigned> flags = {{StaticMeshComponent::CacheNoneId, ResourceManager::CACHE_NONE},
                                              {StaticMeshComponent::CacheAllId, ResourceManager::CACHE_ALL},
                                              {StaticMeshComponent::CacheNodesId, ResourceManager::CACHE_NODES},
                                              {StaticMeshComponent::CacheHardwareMeshesId,
                                               ResourceManager::CACHE_HARDWARE_MESHES}};
    return flags;
}

unsigned LoadFlagOf(Velmora::StringId cacheHint)
{
    // The result of Find is ignored, so this starting value is the fallback for a hint that the
    // table does not hold.
    unsigned flag = ResourceManager::CACHE_NONE;
    LoadFlags().Find(cacheHint, flag);
    return flag;
}

osg::ref_ptr<osg::Node> NamedNode(const std::string& name)
{
    osg::ref_ptr<osg::Node> node = new osg::Node;
    node->setName(name);
    return node;
}

}  // namespace

const std::vector<Velmora::StringId>& StaticMeshComponent::CacheHintNames()
{
    return LoadFlags().Names();
}

StaticMeshComponent::StaticMeshComponent()
    : NodeComponent(new osg::Node)
    , mCacheHint(CacheNoneId)
    , mOptimize(false)
    , mIsTerrainProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &StaticMeshComponent::SetIsTerrain),
                         Velmora::DynamicBoolProperty::GetValueCB(this, &StaticMeshComponent::GetIsTerrain))
{
    // Mesh, CacheHint and Optimize are plain stored values that do nothing until Finished runs.
    // IsTerrain goes through its setter and changes the node mask at once.
    Register(MeshId, &mMesh);
    Register(CacheHintId, &mCacheHint);
    Register(OptimizeId, &mOptimize);
    Register(IsTerrainId, &mIsTerrainProperty);
    GetNode()->setName(NodeNamePrefix + "Initial");
    GetNode()->setNodeMask(MeshNodeMask);
}

void StaticMeshComponent::Finished()
{
    SetMesh(mMesh.StringValue(), mCacheHint.StringIdValue());
}

Velmora::ComponentType StaticMeshComponent::GetType() const
{
    return TYPE;
}

// Replaces the shown mesh and announces the change. A path equal to the loaded one returns early,
// so a new cache hint or Optimize value alone does not reload. A failed path is remembered as
// well; to try it again, another path, such as the empty one, has to be set in between.
void StaticMeshComponent::SetMesh(const std::string& path, Velmora::StringId cacheHint)
{
    if (path == mLoadedPath)
    {
        return;
    }
    Velmora::Entity* entity = GetNodeEntity();
    if (entity == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot set static mesh, component does not belong to an entity: " << path);
        return;
    }
    // The resource cache announces a fresh read before it hands the model over. A handler may
    // kill the entity, delete this component or its system, or set another mesh: what the
    // announcement of the change needs is copied first, and nothing of this component is touched
    // once it is gone or a newer mesh has taken over.
    const std::string loading = path;
    Velmora::EntityManager& entityManager = entity->GetEntityManager();
    const Velmora::EntityId id = entity->GetId();
    // Recorded before the load, so that a nested call with the same path returns at once, and one
    // with a different path is noticed by the comparison after GetNode.
    mLoadedPath = loading;
    mMesh.SetString(loading);

    if (loading.empty())
    {
        // An empty path unloads the mesh without asking the resource manager, and the change is
        // still announced below.
        SetNode(NamedNode(NodeNamePrefix + "Empty").get());
    }
    else
    {
        unsigned flags = LoadFlagOf(cacheHint);
        if (mOptimize.BoolValue())
        {
            flags |= ResourceManager::OPTIMIZE_NODE;
        }
        // Has to exist before GetNode, since it can only report a destruction that happens during
        // its own lifetime.
        const Velmora::ContainerWatch watch(*this);
        osg::ref_ptr<osg::Node> node = ResourceManager::GetInstance()->GetNode(entityManager, loading, flags,
                                                                            Velmora::AssetUser{"StaticMesh", "Mesh"});
        // Destroyed must be tested first: mLoadedPath is a member and may not be read once the
        // component is gone.
        if (watch.Destroyed() || mLoadedPath != loading)
        {
            return;
        }
        if (node.valid())
        {
            node->setName(NodeNamePrefix + loading);
        }
        else
        {
            VELMORA_LOG_ERROR("Could not load static mesh from path " << loading);
            // The placeholder takes the old mesh's place, so a failed load does not leave the
            // previous model on show under the new path.
            node = NamedNode(NodeNamePrefix + "NotFound");
        }
        SetStaticMesh(node.get());
    }

    // Uses only the copies taken before the load, and nothing of the component is touched after
    // the message goes out, as a handler may delete it.
    Velmora::MeshChangedMessage message;
    message.SetAboutEntity(id);
    message.SetFilePathId(loading);
    entityManager.GetMessagePump().EmitMessage(message);
}

std::string StaticMeshComponent::GetMesh() const
{
    return mMesh.StringValue();
}

// Adds the mesh bits to whatever mask the node already has, and sets or clears the terrain bit
// explicitly, because the node may arrive with it either way. The mask is prepared before SetNode
// puts the node in place.
void StaticMeshComponent::SetStaticMesh(osg::Node* node)
{
    if (mIsTerrain)
    {
        node->setNodeMask(node->getNodeMask() | MeshNodeMask | NodeMaskTerrain);
    }
    else
    {
        node->setNodeMask((node->getNodeMask() & ~NodeMaskTerrain) | MeshNodeMask);
    }
    SetNode(node);
    SetIsTerrain(mIsTerrain);
}

void StaticMeshComponent::SetIsTerrain(bool terrain)
{
    mIsTerrain = terrain;
    const unsigned mask = GetNodeMask();
    SetNodeMask(terrain ? mask | NodeMaskTerrain : mask & ~NodeMaskTerrain, false);
}

bool StaticMeshComponent::GetIsTerrain() const
{
    return mIsTerrain;
}

StaticMeshSystem::StaticMeshSystem(Velmora::EntityManager& entityManager)
    : DefaultEntitySystem<StaticMeshComponent>(entityManager, NodeComponent::TYPE)
{
    // Only noted here; the subscription becomes active when the system is added to an entity
    // manager and ends when it is removed or destroyed.
    mSubscriptions.Add(Velmora::ResourceChangedMessage::TYPE, Velmora::MessageHandlerDelegate(this, &StaticMeshSystem::OnResourceChanged),
                       "StaticMeshSystem::OnResourceChanged");
}

StaticMeshSystem::~StaticMeshSystem()
{
    mSubscriptions.Unregister();
}

void StaticMeshSystem::OnAddedToEntityManager(Velmora::EntityManager& entityManager)
{
    mSubscriptions.Register(entityManager.GetMessagePump());
}

void StaticMeshSystem::OnRemoveFromEntityManager(Velmora::EntityManager&)
{
    mSubscriptions.Unregister();
}

// Reloads the meshes whose file has changed. Each one passes through SetMesh twice, first with an
// empty path and then with the changed one, so listeners receive two MeshChangedMessages per mesh.
void StaticMeshSystem::OnResourceChanged(const Velmora::Message& message)
{
    const std::string path = message.GetString(Velmora::ResourceChangedMessage::PathId);
    // MeshChangedMessage handlers run inside SetMesh and may add or delete meshes, so the walk
    // goes over a copy of the ids and looks the component up again before each call. They may
    // also remove and delete this system, with every mesh: then the walk ends.
    std::list<Velmora::EntityId> ids;
    GetEntitiesInSystem(ids);
    const Velmora::ContainerWatch system(*this);
    for (const Velmora::EntityId id : ids)
    {
        StaticMeshComponent* component = GetComponent(id);
        // The message's path is compared with the file that the component's path resolves to, so a
        // mesh named relative to the data path list can match too.
        if (component == nullptr || osgDB::findDataFile(component->GetMesh(), osgDB::CASE_SENSITIVE) != path)
        {
            continue;
        }
        // Without this step SetMesh would find the path already loaded and return without reading
        // the file again.
        component->SetMesh("", StaticMeshComponent::CacheAllId);
        if (system.Destroyed())
        {
            return;
        }
        // The handlers of the first message may have removed this mesh, so the old pointer must
        // not be used for the second call.
        component = GetComponent(id);
        if (component == nullptr)
        {
            continue;
        }
        component->SetMesh(path, StaticMeshComponent::CacheAllId);
        if (system.Destroyed())
        {
            return;
        }
    }
}

}  // namespace VelmoraOSG
