#pragma once

#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/types.h>

#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/Referenced>
#include <osg/ref_ptr>

namespace Velmora {
class Entity;
class EntityManager;
}  // namespace Velmora

namespace osg {
class Group;
}

namespace VelmoraOSG {

/// Node-mask bits with a fixed meaning across the binding. Static meshes carry Visible, Pickable
/// and both shadow bits, pick shapes Pickable (and Visible while shown); labels and paths only
/// Visible, which is what a camera draws by default.
constexpr unsigned NodeMaskVisible = 0x20;
constexpr unsigned NodeMaskPickable = 0x40;
constexpr unsigned NodeMaskTerrain = 0x80;
constexpr unsigned NodeMaskCastsShadow = 0x100;
constexpr unsigned NodeMaskReceivesShadow = 0x200;
constexpr unsigned NodeMaskManipulator = 0x400;

/// Names an entity by its manager and id, and looks it up on each use: a holder that outlives
/// the entity (a component left in a system that was out of the manager when its entity was
/// killed) finds it gone instead of reading freed memory. The manager must outlive its use.
class EntityLink
{
public:
    EntityLink() = default;
    /// Links the entity; null links none.
    explicit EntityLink(const Velmora::Entity* entity);

    /// The linked entity while it exists; null without entity or once it is deleted.
    Velmora::Entity* Get() const;
    /// 0 without entity.
    Velmora::EntityId GetId() const { return mEntityId; }

private:
    Velmora::EntityManager* mEntityManager = nullptr;
    Velmora::EntityId mEntityId = 0;
};

/// User data on a component's node naming the entity the component belongs to. A record
/// without entity marks a node whose component has left its entity. The record holds the
/// entity's id and looks the entity up in its manager, so it never names a deleted entity;
/// the manager must outlive the use of the record (components clear the records of their nodes
/// when they are deleted).
class EntityData : public osg::Referenced
{
public:
    /// Records the entity; null records none.
    explicit EntityData(const Velmora::Entity* entity);

    /// The recorded entity while it exists; null without entity or once it is deleted.
    Velmora::Entity* GetEntity() const { return mEntity.Get(); }
    /// 0 without entity.
    Velmora::EntityId GetEntityId() const { return mEntity.GetId(); }

private:
    EntityLink mEntity;
};

/// The part of a node-bearing component that holds its one scene node (one reference) and the
/// type of the component of the same entity that holds that node as a child (0: none).
/// A component is node-bearing exactly when it is a NodeStore. Deleting the store, told or not,
/// takes a node that a group or layer adopted out of its parents and clears the node's record.
class NodeStore
{
public:
    /// Holds a new, empty node.
    NodeStore();
    /// Holds the given node.
    explicit NodeStore(osg::Node* node);
    virtual ~NodeStore();

    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    virtual osg::Node* GetNode() const;

    /// Replaces the held node: the old node leaves every parent and loses its entity record;
    /// on an entity the new node gets the record and is hung under the parent component again
    /// (under a layer's attach point only while the layer is in the scene).
    virtual void SetNode(osg::Node* node);

    /// Gives the held node a new entity record, replacing whatever user data it had.
    void SetNodeEntity(Velmora::Entity* entity);
    /// The entity of the held node's record; null without record or entity.
    Velmora::Entity* GetNodeEntity() const;

    /// Recursive: every group below the node that the traversal enters (a node with mask 0
    /// stops it) gets the mask; other nodes keep theirs.
    void SetNodeMask(unsigned mask, bool recursive);
    unsigned GetNodeMask() const;

    /// Takes the node out of the groups of the group component or layer attach point that
    /// adopted it and marks the record as without entity. Without an entity record it logs an
    /// error and changes nothing.
    void ClearFromParent();

    /// Takes the held node out of every parent group.
    void RemoveFromAllParents();

    /// Written only by the component that adopts the node as a child.
    Velmora::ComponentType GetParentComponentType() const { return mParentComponentType; }
    void SetParentComponentType(Velmora::ComponentType type) { mParentComponentType = type; }

private:
    /// Takes the node out of every parent when a component adopted it, and forgets the adoption.
    void LeaveAdoptingParents();

    osg::ref_ptr<osg::Node> mNode;
    Velmora::ComponentType mParentComponentType = 0;
};

/// The plainest node-bearing component ("Node"), base of every node-bearing component.
/// Its node is named "NodeComponent" until a subclass renames it. The store is the first base,
/// so that a call on the component finds its function table and its node in one cache line.
class NodeComponent : public NodeStore, public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;

    NodeComponent();
    /// The node must not be null.
    explicit NodeComponent(osg::Node* node);

    Velmora::ComponentType GetType() const override;
    /// Records the entity on the node.
    void OnAddedToEntity(Velmora::Entity& entity) override;
    /// Leaves the parent component's group.
    void OnRemovedFromEntity(Velmora::Entity& entity) override;
};

/// Writes one node mask into every group it enters; a node with mask 0 is not entered.
class NodeMaskVisitor : public osg::NodeVisitor
{
public:
    explicit NodeMaskVisitor(unsigned mask);

    using osg::NodeVisitor::apply;
    void apply(osg::Group& group) override;

private:
    unsigned mMask;
};

/// The entity system of node components.
class NodeSystem : public Velmora::DefaultEntitySystem<NodeComponent>
{
public:
    explicit NodeSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
