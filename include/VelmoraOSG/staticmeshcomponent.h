#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

#include <VelmoraOSG/nodecomponent.h>

#include <string>
#include <vector>

namespace osg {
class Node;
}

namespace VelmoraOSG {

/// Gives an entity a model loaded from a data file through the resource cache ("StaticMesh").
/// Its node is the loaded model, named after its path and masked as visible, pickable and
/// shadowed geometry (and terrain when asked). Every change of the model is announced with
/// MeshChangedMessage. Mesh, CacheHint and Optimize take effect in Finished(); IsTerrain at once.
/// Maps and spawners call Finished() themselves; code that sets Mesh calls it, or nothing loads.
class StaticMeshComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId MeshId;
    static const Velmora::StringId CacheHintId;
    static const Velmora::StringId OptimizeId;
    static const Velmora::StringId IsTerrainId;
    /// The cache hints; any other id loads as "None".
    static const Velmora::StringId CacheNoneId;
    static const Velmora::StringId CacheAllId;
    static const Velmora::StringId CacheNodesId;
    static const Velmora::StringId CacheHardwareMeshesId;
    /// The names CacheHint takes.
    static const std::vector<Velmora::StringId>& CacheHintNames();

    StaticMeshComponent();

    /// Loads the model named by Mesh with the current CacheHint.
    void Finished() override;
    Velmora::ComponentType GetType() const override;

    /// Loads the model at `path` (or puts an empty node in place for ""), unless `path` is the
    /// path loaded last. A model that cannot be loaded is replaced by a "NotFound" node and logged.
    /// Announces the change with MeshChangedMessage. Needs the component to be on an entity: without
    /// one it logs an error and changes nothing. When a handler of the cache's ResourceLoadedMessage
    /// deletes the component or sets another mesh on it, the call ends there, announcing nothing.
    virtual void SetMesh(const std::string& path, Velmora::StringId cacheHint);
    std::string GetMesh() const;

    /// Masks the node as a mesh and makes it the component's node; announces nothing.
    void SetStaticMesh(osg::Node* node);

    /// Sets or clears the terrain bit on the current node and on every later model.
    void SetIsTerrain(bool terrain);
    bool GetIsTerrain() const;

private:
    Velmora::StringProperty mMesh;
    Velmora::StringIdProperty mCacheHint;
    Velmora::BoolProperty mOptimize;
    Velmora::DynamicBoolProperty mIsTerrainProperty;
    bool mIsTerrain = false;
    std::string mLoadedPath;
};

/// The entity system of static meshes. Its components are also found as node components.
/// Reloads every mesh whose found file path a ResourceChangedMessage names.
/// It handles messages only while added to an entity manager, so a removed system may be deleted
/// before or after its manager.
class StaticMeshSystem : public Velmora::DefaultEntitySystem<StaticMeshComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit StaticMeshSystem(Velmora::EntityManager& entityManager);
    ~StaticMeshSystem() override;

    void OnAddedToEntityManager(Velmora::EntityManager& entityManager) override;
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;

    /// Reloads with the cache hint "All": first the empty path, then the found path itself.
    void OnResourceChanged(const Velmora::Message& message);

private:
    MessageSubscriptions mSubscriptions;
};

}  // namespace VelmoraOSG
