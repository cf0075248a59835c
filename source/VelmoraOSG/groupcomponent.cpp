/*
 * Keeps a group's list of child component types in step with the nodes that hang under its
 * attachment group. The list arrives whole through the Children property, which ends in
 * SetChildren, or changes by one type through AddChildComponent and RemoveChildComponent. Entries
 * are component types looked up on the group's own entity, not pointers to nodes. A listed node
 * enters the scene graph through Adopt, which also records the group's type as the child's parent,
 * and only after HoldsAttachmentGroup has ruled out a cycle.
 */
#include <VelmoraOSG/groupcomponent.h>

#include <VelmoraOSG/layercomponent.h>

#include <Velmora/entity.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include <osg/Group>

#include <algorithm>

namespace VelmoraOSG {

namespace {

// Where an entity of a map lists a child it lacks, the map's author needs the map and the entity
// to find the mistake; a map loader sets the map name before any component gets its values.
void ReportMissingInMap(Velmora::Entity& entity, Velmora::ComponentType type, Velmora::ComponentType groupType)
{
    Velmora::Component* component = nullptr;
    // An entity without a map component, or with an empty map name, gets just the plain warning
    // that AttachListed has already logged.
    if (!entity.GetComponent(Velmora::MapComponent::TYPE, component, false))
    {
        return;
    }
    const Velmora::Property* mapName = component->Get(Velmora::MapComponent::MapNameId);
    if (mapName == nullptr || mapName->StringValue().empty())
    {
        return;
    }
    VELMORA_LOG_AS(Velmora::LogLevel::SeverityWarning, "SetChildren",
                   Velmora::GetStringFromSID(groupType)
                       << " of entity " << Velmora::DescribeEntity(&entity) << ": lists "
                       << Velmora::GetStringFromSID(type) << " in Children, but the entity has no such component");
}

}  // namespace

const Velmora::ComponentType GroupComponent::TYPE = Velmora::SID("Group");
const Velmora::StringId GroupComponent::ChildrenId = Velmora::SID("Children");

GroupComponent::GroupComponent()
    : GroupComponent(new osg::Group)
{
}

GroupComponent::GroupComponent(osg::Group* group)
    : NodeComponent(group)
    , mChildrenProperty(Velmora::DynamicArrayProperty::SetValueCB(this, &GroupComponent::SetChildren),
                        Velmora::DynamicArrayProperty::GetValueCB(this, &GroupComponent::GetChildren))
{
    GetNode()->setName("GroupComponent");
    Register(ChildrenId, &mChildrenProperty);
}

Velmora::ComponentType GroupComponent::GetType() const
{
    return TYPE;
}

osg::Group* GroupComponent::GetGroup() const
{
    // asGroup gives null for a node that is not a group, so the result is tested before use.
    return GetNode()->asGroup();
}

osg::Group* GroupComponent::GetAttachmentGroup() const
{
    return GetGroup();
}

Velmora::PropertyVector GroupComponent::GetChildren() const
{
    return mChildren.ArrayValue();
}

// Replaces the whole list and all children of the attachment group. The list is stored before
// anything is attached, so entries whose component is missing still come back from GetChildren.
void GroupComponent::SetChildren(const Velmora::PropertyVector& children)
{
    // The given list may be this component's own: copy it before the old elements go.
    Velmora::PropertyVector copies;
    copies.reserve(children.size());
    for (const Velmora::Property* child : children)
    {
        copies.push_back(child->Clone());
    }
    mChildren.Clear();
    // The copies vector goes on pointing at the elements handed over here, so AttachListed below
    // reads the stored entries.
    for (Velmora::Property* copy : copies)
    {
        mChildren.Add(copy);
    }

    osg::Group* attachment = GetAttachmentGroup();
    if (attachment == nullptr)
    {
        return;
    }
    // Without this, nodes that the new list no longer names would stay in the scene.
    attachment->removeChildren(0, attachment->getNumChildren());
    Velmora::Entity* entity = GetNodeEntity();
    if (entity != nullptr)
    {
        AttachListed(*entity, copies);
    }
    GetNode()->dirtyBound();
}

void GroupComponent::AttachListed(Velmora::Entity& entity, const Velmora::PropertyVector& listed)
{
    // An entry that cannot be attached is logged and skipped; it stays in the list, and the
    // entries after it are still tried.
    for (const Velmora::Property* element : listed)
    {
        const Velmora::ComponentType type = element->StringIdValue();
        Velmora::Component* component = nullptr;
        if (!entity.GetComponent(type, component, false))
        {
            VELMORA_LOG_AS(Velmora::LogLevel::SeverityWarning, "SetChildren",
                           "Could not attach component to group, not found: " << Velmora::GetStringFromSID(type));
            ReportMissingInMap(entity, type, GetType());
            continue;
        }
        auto* child = dynamic_cast<NodeStore*>(component);
        if (child == nullptr)
        {
            VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "SetChildren",
                           "Cannot attach as child: Not a node component!");
            continue;
        }
        if (HoldsAttachmentGroup(*child->GetNode()))
        {
            VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "SetChildren",
                           "Cannot attach as child: the group would become a child of itself!");
            continue;
        }
        // Attached all the same: the scene graph allows a node under several groups.
        if (child->GetNode()->getNumParents() > 0)
        {
            VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "SetChildren",
                           "A node component is child of multiple node components!");
        }
        Adopt(*child);
    }
}

bool GroupComponent::AddChildComponent(Velmora::ComponentType type)
{
    NodeStore* child = FindChild(type);
    // The order of the tests matters: HoldsAttachmentGroup uses the child's node and the
    // attachment group without checking them, so both null tests come first.
    if (child == nullptr || GetAttachmentGroup() == nullptr || HoldsAttachmentGroup(*child->GetNode()))
    {
        return false;
    }
    Adopt(*child);
    mChildren.Add(new Velmora::StringIdProperty(type));
    return true;
}

// The node leaves the scene graph before the list is searched. The result is therefore also false
// when the node was found and taken out but its type was not listed.
bool GroupComponent::RemoveChildComponent(Velmora::ComponentType type)
{
    NodeStore* child = FindChild(type);
    if (child == nullptr || GetAttachmentGroup() == nullptr)
    {
        return false;
    }
    GetAttachmentGroup()->removeChild(child->GetNode());
    child->SetParentComponentType(0);
    for (Velmora::Property* listed : mChildren.ArrayValue())
    {
        if (listed->StringIdValue() == type)
        {
            // Returning at once means the loop never continues over a list that has just changed;
            // of duplicate entries only the first goes.
            return mChildren.Remove(listed);
        }
    }
    return false;
}

NodeStore* GroupComponent::FindChild(Velmora::ComponentType type) const
{
    Velmora::Entity* entity = GetNodeEntity();
    Velmora::Component* component = nullptr;
    if (entity == nullptr || !entity->GetComponent(type, component, false))
    {
        return nullptr;
    }
    return dynamic_cast<NodeStore*>(component);
}

bool GroupComponent::HoldsAttachmentGroup(const osg::Node& node) const
{
    // Each path runs from a topmost ancestor down to the attachment group itself. With the path
    // root, A, G, adding A or G under G is refused, since either would close a loop that a
    // traversal could not leave.
    for (const osg::NodePath& path : GetAttachmentGroup()->getParentalNodePaths())
    {
        if (std::find(path.begin(), path.end(), &node) != path.end())
        {
            return true;
        }
    }
    return false;
}

void GroupComponent::Adopt(NodeStore& child)
{
    // A node that a layer hung under its attach point moves into the group instead of being
    // drawn twice.
    if (child.GetParentComponentType() == LayerComponent::TYPE)
    {
        // Has to happen before addChild, or it would take the node out of this group again.
        child.RemoveFromAllParents();
    }
    GetAttachmentGroup()->addChild(child.GetNode());
    // From now on the parent type is no longer the layer's, so a later Adopt leaves the node under
    // this group.
    child.SetParentComponentType(GetType());
}

GroupSystem::GroupSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<GroupComponent>(entityManager, NodeComponent::TYPE)
{
}

}  // namespace VelmoraOSG
