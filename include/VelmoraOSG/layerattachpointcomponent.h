#pragma once

#include <VelmoraOSG/groupcomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>

#include <osg/Group>
#include <osg/ref_ptr>

#include <map>
#include <vector>

namespace VelmoraOSG {

class LayerSystem;

/// A named group under which layer components hang their entities' nodes. "Name" takes effect
/// in Finished(): the attach point then registers under it with its system and takes over the
/// layer nodes of that name.
class LayerAttachPointComponent : public GroupComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId NameId;

    LayerAttachPointComponent();

    /// Applies a changed "Name" through SetName.
    void Finished() override;
    Velmora::ComponentType GetType() const override { return TYPE; }
    /// Records the entity on the group and remembers the entity manager.
    void OnAddedToEntity(Velmora::Entity& entity) override;
    /// Detaches the layer nodes of its name, then leaves the parent component's group.
    void OnRemovedFromEntity(Velmora::Entity& entity) override;

    // The node setter of the store stays reachable beside the group setter below.
    using GroupComponent::SetNode;

    /// Gives the attach point a new group, which must not be null: the layer nodes of its name
    /// move from the old group to the new one; other children stay with the old group. The held
    /// group stays under its parents.
    virtual void SetNode(osg::Group* group);

    /// Renames the group and registers the attach point under the name, taking the name and
    /// its layer nodes from another attach point that held it. Earlier names stay registered.
    /// Off an entity it only renames the group. Taking "default" from the scene root is logged
    /// as a warning; "root" stays the scene root's, with an error record, and "Name" keeps its
    /// previous value.
    void SetName(Velmora::StringId name);

    Velmora::StringId GetName() const { return mName.StringIdValue(); }

private:
    Velmora::EntityManager* mEntityManager = nullptr;
    Velmora::StringIdProperty mName;
    Velmora::StringId mCurrentName = 0;
};

/// Owner of the layer attach points and of the table from names to attach points; one attach
/// point may stand under several names. It also owns the root entity, whose attach point holds
/// the scene root group under "root" and "default". Script function: "getByName".
class LayerAttachPointSystem : public Velmora::DefaultEntitySystem<LayerAttachPointComponent>,
                               public Velmora::ScriptAccessor
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId RootId;
    static const Velmora::StringId DefaultLayerId;

    explicit LayerAttachPointSystem(Velmora::EntityManager& entityManager);
    ~LayerAttachPointSystem() override;

    /// False, leaving `out` untouched, when no attach point stands under the name.
    bool GetByName(Velmora::StringId name, LayerAttachPointComponent*& out) const;
    /// The entry of the name becomes the attach point, replacing any other.
    void RegisterByName(Velmora::StringId name, LayerAttachPointComponent* point);
    /// The attach point of "default", or null.
    LayerAttachPointComponent* GetDefaultLayer() const;
    /// The attach point of "root", or null.
    LayerAttachPointComponent* GetRootLayer() const;
    /// Null before CreateSceneGraphRootEntity.
    osg::Group* GetSceneGraphRoot() const { return mSceneGraphRoot.get(); }

    /// Makes the group the root attach point's group, creating the root entity and its attach
    /// point on the first call, and registers it as "root" and "default". The nodes on "default"
    /// that hang nowhere (entities that entered the scene before the root) attach to it. A null
    /// group is refused with an error record.
    void CreateSceneGraphRootEntity(osg::Group* root);

    /// Removes the table entry of the attach point's Name (whichever attach point it refers
    /// to; "default" falls back to the root attach point) and every other entry that refers to
    /// the deleted attach point, then deletes it.
    bool DeleteComponent(Velmora::EntityId id) override;

private:
    /// "getByName": the string id of the name given as text when an attach point stands under
    /// it, else 0; null with a usage record without argument.
    Velmora::Property* ScriptGetByName(const std::vector<const Velmora::Property*>& arguments);

    std::map<Velmora::StringId, LayerAttachPointComponent*> mNames;
    osg::ref_ptr<osg::Group> mSceneGraphRoot;
    Velmora::EntityId mRootEntityId = 0;
};

/// Detaches from the attach point the attached nodes of the layer components that are in the
/// scene, hang under some parent and name the layer.
void DetachLayerNodes(LayerSystem* layerSystem, Velmora::StringId name, LayerAttachPointComponent* point);

/// Attaches to the attach point the nodes of the layer components that are in the scene and
/// name the attach point's Name.
void ReattachLayerNodes(LayerSystem* layerSystem, LayerAttachPointComponent* point);

}  // namespace VelmoraOSG
