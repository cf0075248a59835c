#pragma once

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

namespace osg {
class Group;
}

namespace VelmoraOSG {

/// A node component whose node is a group ("Group"): the nodes of the components of the same
/// entity listed by type in its "Children" hang below its attachment group. It owns the list
/// of child types, never the child components.
class GroupComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId ChildrenId;

    /// Holds a new group.
    GroupComponent();
    /// Holds the given group, which must not be null.
    explicit GroupComponent(osg::Group* group);

    Velmora::ComponentType GetType() const override;

    /// The held node as a group; null when a node that is no group was set (then nothing is
    /// attached and the child operations fail).
    virtual osg::Group* GetGroup() const;
    /// The group under which children and attached nodes hang; the held group by default.
    virtual osg::Group* GetAttachmentGroup() const;

    /// The elements stay the component's: valid until "Children" is set again or they are removed.
    Velmora::PropertyVector GetChildren() const;
    /// Stores copies of the list (which may be the component's own), empties the attachment
    /// group, even of nodes hung there by others, and attaches the listed components' nodes.
    /// What cannot be attached is logged and stays listed. A component whose node holds this
    /// group already (this one itself, or a group listing this one) is never attached: the
    /// scene graph would contain a cycle.
    void SetChildren(const Velmora::PropertyVector& children);
    /// False, without log, when the entity has no node component of exactly that type or its
    /// node holds this group already.
    bool AddChildComponent(Velmora::ComponentType type);
    /// Detaches the component's node; false when the entity has no node component of that type
    /// or the type is not listed (its node is detached all the same).
    bool RemoveChildComponent(Velmora::ComponentType type);

    /// Whether the node is the attachment group or lies above it, so that hanging it below the
    /// attachment group would make a cycle.
    bool HoldsAttachmentGroup(const osg::Node& node) const;

private:
    /// The node component of exactly that type on this component's entity, or null.
    NodeStore* FindChild(Velmora::ComponentType type) const;
    /// Attaches the components the list names, logging those that cannot be attached.
    void AttachListed(Velmora::Entity& entity, const Velmora::PropertyVector& listed);
    /// Hangs the child's node under the attachment group and records this type as its parent.
    void Adopt(NodeStore& child);

    Velmora::DynamicArrayProperty mChildrenProperty;
    Velmora::ArrayProperty mChildren;
};

/// The entity system of group components; a search for derived node components finds them.
class GroupSystem : public Velmora::DefaultEntitySystem<GroupComponent>
{
public:
    explicit GroupSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
