#include <VelmoraOSG/nodecomponent.h>

#include <VelmoraOSG/groupcomponent.h>
#include <VelmoraOSG/layercomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/stringid.h>

#include <osg/Group>

namespace VelmoraOSG {

const Velmora::ComponentType NodeComponent::TYPE = Velmora::SID("Node");

namespace {

// The component of the entity that holds the node as a child: exactly the recorded type; null
// when none is recorded or the entity has no such component.
Velmora::Component* FindParentComponent(Velmora::Entity& entity, Velmora::ComponentType parentType)
{
    Velmora::Component* parent = nullptr;
    if (parentType == 0 || !entity.GetComponent(parentType, parent, false))
    {
        return nullptr;
    }
    return parent;
}

// The attachment group of a parent that is a group component; null for any other parent.
osg::Group* AttachmentGroupOf(Velmora::Component* parent)
{
    auto* group = dynamic_cast<GroupComponent*>(parent);
    return group == nullptr ? nullptr : group->GetAttachmentGroup();
}

}  // namespace

EntityLink::EntityLink(const Velmora::Entity* entity)
{
    if (entity != nullptr)
    {
        mEntityManager = &entity->GetEntityManager();
        mEntityId = entity->GetId();
    }
}

Velmora::Entity* EntityLink::Get() const
{
    Velmora::Entity* entity = nullptr;
    if (mEntityManager != nullptr)
    {
        mEntityManager->GetEntity(mEntityId, entity);
    }
    return entity;
}

EntityData::EntityData(const Velmora::Entity* entity)
    : mEntity(entity)
{
}

NodeStore::NodeStore()
    : mNode(new osg::Node)
{
}

NodeStore::NodeStore(osg::Node* node)
    : mNode(node)
{
}

NodeStore::~NodeStore()
{
    // A store deleted without being told (by its system's destructor) leaves no node drawn in
    // the scene for it and no record naming its entity.
    LeaveAdoptingParents();
    if (dynamic_cast<const EntityData*>(mNode->getUserData()) != nullptr)
    {
        SetNodeEntity(nullptr);
    }
}

osg::Node* NodeStore::GetNode() const
{
    return mNode.get();
}

void NodeStore::SetNode(osg::Node* node)
{
    RemoveFromAllParents();
    Velmora::Entity* entity = GetNodeEntity();
    mNode->setUserData(nullptr);
    mNode = node;
    if (entity == nullptr)
    {
        return;
    }
    SetNodeEntity(entity);

    Velmora::Component* parent = FindParentComponent(*entity, mParentComponentType);
    if (parent != nullptr && mParentComponentType == LayerComponent::TYPE)
    {
        // The layer hangs the new node under its attach point again while it is in the scene.
        auto* layer = static_cast<LayerComponent*>(parent);
        if (layer->IsAddedToScene())
        {
            layer->SetLayer(layer->GetLayer());
        }
        return;
    }
    if (osg::Group* attachment = AttachmentGroupOf(parent))
    {
        attachment->addChild(mNode.get());
    }
}

void NodeStore::SetNodeEntity(Velmora::Entity* entity)
{
    GetNode()->setUserData(new EntityData(entity));
}

Velmora::Entity* NodeStore::GetNodeEntity() const
{
    const auto* record = dynamic_cast<const EntityData*>(GetNode()->getUserData());
    return record == nullptr ? nullptr : record->GetEntity();
}

void NodeStore::SetNodeMask(unsigned mask, bool recursive)
{
    if (!recursive)
    {
        GetNode()->setNodeMask(mask);
        return;
    }
    NodeMaskVisitor visitor(mask);
    GetNode()->accept(visitor);
}

unsigned NodeStore::GetNodeMask() const
{
    return GetNode()->getNodeMask();
}

void NodeStore::ClearFromParent()
{
    if (GetNodeEntity() == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot clear from parent: Does not belong to an entity!");
        return;
    }
    LeaveAdoptingParents();
    SetNodeEntity(nullptr);
}

void NodeStore::LeaveAdoptingParents()
{
    // The adopter may be gone already (a group or layer deleted earlier in the same kill), so
    // the node leaves its parents itself instead of asking the adopting component.
    if (mParentComponentType == 0)
    {
        return;
    }
    RemoveFromAllParents();
    mParentComponentType = 0;
}

void NodeStore::RemoveFromAllParents()
{
    while (mNode->getNumParents() > 0)
    {
        mNode->getParent(0)->removeChild(mNode.get());
    }
}

NodeComponent::NodeComponent()
{
    GetNode()->setName("NodeComponent");
}

NodeComponent::NodeComponent(osg::Node* node)
    : NodeStore(node)
{
    GetNode()->setName("NodeComponent");
}

Velmora::ComponentType NodeComponent::GetType() const
{
    return TYPE;
}

void NodeComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    SetNodeEntity(&entity);
}

void NodeComponent::OnRemovedFromEntity(Velmora::Entity&)
{
    ClearFromParent();
}

NodeMaskVisitor::NodeMaskVisitor(unsigned mask)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
    , mMask(mask)
{
}

void NodeMaskVisitor::apply(osg::Group& group)
{
    group.setNodeMask(mMask);
    traverse(group);
}

NodeSystem::NodeSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<NodeComponent>(entityManager)
{
}

}  // namespace VelmoraOSG
