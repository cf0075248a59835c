#pragma once

#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>

#include <VelmoraOSG/messagesubscriptions.h>
#include <VelmoraOSG/nodecomponent.h>

#include <osg/Group>
#include <osg/Node>
#include <osg/Vec3d>
#include <osg/observer_ptr>

#include <vector>

namespace osg {
class Node;
}

namespace Velmora {
class Message;
}

namespace VelmoraOSG {

class LayerAttachPointComponent;
class NodeStore;

/// Hangs the node of another component of its entity ("AttachedComponent") under the layer
/// attach point named by "Layer" while the entity is in the scene, and shows or hides that node
/// for the cameras ("Visible") through the layer system's visibility bits. It owns no node.
/// A layer without attach point is logged as a warning; the node hangs there once one takes the name.
/// Deleting the layer or the attached component, by any path, takes the node off the attach point.
class LayerComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId LayerId;
    static const Velmora::StringId AttachedComponentId;
    static const Velmora::StringId VisibleId;

    LayerComponent();
    /// Takes the node it hung off the attach point, also when deleted without being told.
    ~LayerComponent() override;

    Velmora::ComponentType GetType() const override { return TYPE; }
    void OnAddedToEntity(Velmora::Entity& entity) override;
    /// Detaches the attached node while the entity is in the scene.
    void OnRemovedFromEntity(Velmora::Entity& entity) override;

    Velmora::StringId GetLayer() const { return mLayer; }
    /// Moves an attached node from the old layer's attach point to the new one's.
    void SetLayer(Velmora::StringId layer);
    Velmora::StringId GetAttachedComponent() const { return mAttachedComponent; }
    /// Swaps the attached node and applies the visibility to the new one.
    void SetAttachedComponent(Velmora::StringId type);
    bool IsVisible() const { return mVisible; }
    /// Sets or clears the visibility bits of the attached node's mask on every call; a change of
    /// the value is announced with VisibilityChangedMessage when the component is on an entity.
    void SetVisible(bool visible);

    bool IsAddedToScene() const { return mAddedToScene; }
    /// Whether the component is on an entity in the scene and names a layer and a component.
    bool CanAttach() const;
    /// The node of the attached component, or null (a missing component is logged at debug level).
    osg::Node* GetAttachedComponentNode() const;

    /// Adds the attached node to the attach point's attachment group; false without attach point
    /// or node, and, with an error record, when the node holds the attach point (a cycle).
    bool Attach(LayerAttachPointComponent* point);
    /// Removes the node this layer hung from the group it hung it in, also when the component
    /// holding the node can no longer be found (its system removed). Given an attach point, only
    /// when the node hangs under that one. False when nothing was removed.
    bool Detach(LayerAttachPointComponent* point);

    void OnAddedToScene();
    void OnRemovedFromScene();

    /// The box of the visible geometry below the attached node, in the frame of the node's
    /// parent (the node's own transform takes part). False, leaving the arguments, without node;
    /// false when nothing visible was found.
    bool GetBoundingBox(osg::Vec3d& min, osg::Vec3d& max) const;

private:
    /// The attached component when it is node-bearing, else null.
    NodeStore* GetAttachedNodeStore() const;
    /// The visibility bits of the running layer system, 0 without one.
    unsigned GetVisibilityBits() const;
    /// Attaches to the attach point named by the layer; without one, a warning once per name.
    void AttachToLayer();

    EntityLink mEntity;
    Velmora::StringId mLayer;
    Velmora::StringId mAttachedComponent = 0;
    /// The layer last found without attach point, 0 when none: its warning is not repeated.
    Velmora::StringId mMissingLayer = 0;
    /// The node last hung under an attach point and the group it hangs in, until it is detached.
    osg::observer_ptr<osg::Node> mHungNode;
    osg::observer_ptr<osg::Group> mHungGroup;
    bool mVisible = true;
    bool mAddedToScene = false;
    Velmora::DynamicStringIdProperty mLayerProperty;
    Velmora::DynamicStringIdProperty mAttachedComponentProperty;
    Velmora::DynamicBoolProperty mVisibleProperty;
};

/// Owner of the layer components: attaches and detaches their nodes as entities enter and leave
/// the scene, and draws, removes and measures selection boxes around entities' visible geometry
/// ("addVisibleBoundingBox", "removeVisibleBoundingBox", "removeAllBoundingBoxes",
/// "getBoundingSphere"). "VisibilityBits" are the node-mask bits that Visible sets and clears.
/// It follows scene membership only while added to an entity manager, so a removed system may be
/// deleted at any time, before or after its manager.
class LayerSystem : public Velmora::DefaultEntitySystem<LayerComponent>, public Velmora::ScriptAccessor
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId VisibilityBitsId;

    explicit LayerSystem(Velmora::EntityManager& entityManager);
    ~LayerSystem() override;

    /// Attaches and detaches the layers of entities that entered or left the scene while the
    /// system was out of its manager, as the map system marked them (nothing without one).
    void OnAddedToEntityManager(Velmora::EntityManager& entityManager) override;
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;

    unsigned GetVisibilityBits() const { return mVisibilityBits.UIntValue(); }

    /// Draws a white wire box, the "SelectionBounds" geode, around the visible geometry below
    /// the entity's attached transform node, replacing an earlier one.
    void AddVisibleBoundingBox(Velmora::EntityId id);
    void RemoveVisibleBoundingBox(Velmora::EntityId id);
    void RemoveAllBoundingBoxes();

    /// Attach and detach the entity's layer, unless a nested announcement has overtaken the
    /// message (Entity::IsInScene says otherwise).
    void OnEnterWorld(const Velmora::Message& message);
    void OnLeaveWorld(const Velmora::Message& message);

private:
    bool IsCurrent(Velmora::EntityId id, bool inScene) const;
    Velmora::Property* ScriptAddVisibleBoundingBox(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptRemoveVisibleBoundingBox(const std::vector<const Velmora::Property*>& arguments);
    Velmora::Property* ScriptRemoveAllBoundingBoxes(const std::vector<const Velmora::Property*>& arguments);
    /// (centre, length of the box's diagonal) of the entity's visible geometry, (0, 0, 0, 0)
    /// when there is none; null without layer component.
    Velmora::Property* ScriptGetBoundingSphere(const std::vector<const Velmora::Property*>& arguments);

    Velmora::UIntProperty mVisibilityBits;
    MessageSubscriptions mSubscriptions;
};

/// The attach point registered under the name, or null (also for name 0 and without an attach
/// point system).
LayerAttachPointComponent* GetAttachPoint(Velmora::EntityManager& entityManager, Velmora::StringId name);

}  // namespace VelmoraOSG
