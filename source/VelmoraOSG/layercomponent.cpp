/*
 * Hangs the scene graph node of an entity's chosen component under a named attach point while the
 * entity is in the scene, and takes it down again when it leaves. LayerSystem receives the scene
 * messages and passes them to the LayerComponent, which looks up the attach point by layer name
 * and remembers which node it hung under which group. Detaching works from that memory, not from a
 * new lookup. The setters detach under the old values before they attach under the new ones. The
 * system also supplies the visibility bits and draws wire boxes around entities, partly on behalf
 * of scripts.
 */
#include <VelmoraOSG/layercomponent.h>

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/localboundingboxvisitor.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <osg/ComputeBoundsVisitor>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>

#include <list>

namespace VelmoraOSG {

// LayerComponent::TYPE, LayerId and LayerSystem::TYPE are made from the same word, so one id value
// serves as component type, property id and system type.
const Velmora::ComponentType LayerComponent::TYPE = Velmora::SID("Layer");
const Velmora::StringId LayerComponent::LayerId = Velmora::SID("Layer");
const Velmora::StringId LayerComponent::AttachedComponentId = Velmora::SID("AttachedComponent");
const Velmora::StringId LayerComponent::VisibleId = Velmora::SID("Visible");
const Velmora::ComponentType LayerSystem::TYPE = Velmora::SID("Layer");
const Velmora::StringId LayerSystem::VisibilityBitsId = Velmora::SID("VisibilityBits");

namespace {

// RemoveSelectionBounds recognises a box by this name together with the entity id in its user
// data, so a box needs both to be found again.
const char* const SelectionBoundsName = "SelectionBounds";

/// The twelve edges of the box as 24 line end points: the bottom, the uprights, the top.
osg::Vec3Array* MakeBoxEdges(const osg::BoundingBoxf& box)
{
    const float x[2] = {box.xMin(), box.xMax()};
    const float y[2] = {box.yMin(), box.yMax()};
    // The corners of a face, walked round: (xMin, yMin), (xMin, yMax), (xMax, yMax), (xMax, yMin).
    const int xs[4] = {0, 0, 1, 1};
    const int ys[4] = {0, 1, 1, 0};
    // Three loops add four edges of two points each, 3 * 4 * 2 = 24 vertices, which has to match
    // the count MakeSelectionBounds gives to DrawArrays.
    auto* vertices = new osg::Vec3Array;
    for (int corner = 0; corner < 4; ++corner)
    {
        // The modulo closes the face: corner 3, (xMax, yMin), is joined to corner (3 + 1) % 4 = 0,
        // (xMin, yMin).
        const int next = (corner + 1) % 4;
        vertices->push_back(osg::Vec3f(x[xs[corner]], y[ys[corner]], box.zMin()));
        vertices->push_back(osg::Vec3f(x[xs[next]], y[ys[next]], box.zMin()));
    }
    for (int corner = 0; corner < 4; ++corner)
    {
        vertices->push_back(osg::Vec3f(x[xs[corner]], y[ys[corner]], box.zMin()));
        vertices->push_back(osg::Vec3f(x[xs[corner]], y[ys[corner]], box.zMax()));
    }
    for (int corner = 0; corner < 4; ++corner)
    {
        const int next = (corner + 1) % 4;
        vertices->push_back(osg::Vec3f(x[xs[corner]], y[ys[corner]], box.zMax()));
        vertices->push_back(osg::Vec3f(x[xs[next]], y[ys[next]], box.zMax()));
    }
    return vertices;
}

/// The white wire box drawn over everything, with the entity's record.
osg::Geode* MakeSelectionBounds(const osg::BoundingBoxf& box, unsigned mask, Velmora::Entity* entity)
{
    auto* geometry = new osg::Geometry;
    geometry->setVertexArray(MakeBoxEdges(box));
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 24));
    auto* colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4f(1, 1, 1, 1));
    // The overall binding applies the single colour to all vertices; a binding per vertex would
    // need 24 of them.
    geometry->setColorArray(colours, osg::Array::BIND_OVERALL);

    auto* geode = new osg::Geode;
    geode->addDrawable(geometry);
    geode->setName(SelectionBoundsName);
    // With the visibility bits as its mask, the box is reached by traversals that look for those
    // bits, as a visible layer node is.
    geode->setNodeMask(mask);
    geode->setUserData(new EntityData(entity));

    osg::StateSet* state = geode->getOrCreateStateSet();
    state->setAttributeAndModes(new osg::LineWidth(2), osg::StateAttribute::ON);
    state->setAttributeAndModes(new osg::PolygonOffset(-1, -1), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    state->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
                                osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    // The geometry has no normals to light, so the white is drawn as it is.
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Two settings together keep the box on top: without the depth test nearer geometry does not
    // hide it, and the high bin number draws it after the lower bins, which could otherwise paint
    // over it.
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    state->setRenderBinDetails(22000, "RenderBin");
    return geode;
}

/// Removes the first child of the group that is a selection box of the entity; true when found.
bool RemoveSelectionBounds(osg::Group* group, const Velmora::Entity* entity)
{
    if (group == nullptr)
    {
        return false;
    }
    for (unsigned int index = 0; index < group->getNumChildren(); ++index)
    {
        osg::Node* child = group->getChild(index);
        // The cast gives null for a child with no user data or data of another kind, so a child
        // that merely shares the name is passed over.
        const auto* record = dynamic_cast<const EntityData*>(child->getUserData());
        if (child->getName() == SelectionBoundsName && record != nullptr && record->GetEntityId() == entity->GetId())
        {
            // Removal shifts the later children down by one index, which does no harm because the
            // search ends here.
            group->removeChild(index);
            return true;
        }
    }
    return false;
}

/// The entity id of a script function's first argument; logs the usage text without one.
bool ReadEntityArgument(const std::vector<const Velmora::Property*>& arguments, const char* usage,
                        Velmora::EntityId& id)
{
    // Arguments after the first are ignored, and id keeps its value when false is returned.
    if (arguments.empty())
    {
        VELMORA_LOG_ERROR("Usage: " << usage);
        return false;
    }
    id = arguments[0]->UIntValue();
    return true;
}

}  // namespace

// The properties are bound to the setters, so writing one acts at once on a component that is in
// the scene. Before that, CanAttach is false and the setters only store their values.
LayerComponent::LayerComponent()
    : mLayer(Velmora::SIDHash("default"))
    , mLayerProperty(Velmora::DynamicStringIdProperty::SetValueCB(this, &LayerComponent::SetLayer),
                     Velmora::DynamicStringIdProperty::GetValueCB(this, &LayerComponent::GetLayer))
    , mAttachedComponentProperty(Velmora::DynamicStringIdProperty::SetValueCB(this, &LayerComponent::SetAttachedComponent),
                                 Velmora::DynamicStringIdProperty::GetValueCB(this, &LayerComponent::GetAttachedComponent))
    , mVisibleProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &LayerComponent::SetVisible),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &LayerComponent::IsVisible))
{
    Register(LayerId, &mLayerProperty);
    Register(AttachedComponentId, &mAttachedComponentProperty);
    Register(VisibleId, &mVisibleProperty);
}

LayerComponent::~LayerComponent()
{
    // Deleted untold (its system deleted while out of the manager, or its entity left the scene
    // while the system was out): the node it hung still leaves the attach point.
    osg::ref_ptr<osg::Node> node;
    osg::ref_ptr<osg::Group> group;
    // Locking both pointers keeps node and group alive through the removal. If either is already
    // gone, there is no link left to undo.
    if (mHungNode.lock(node) && mHungGroup.lock(group))
    {
        group->removeChild(node.get());
    }
}

void LayerComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    mEntity = EntityLink(&entity);
}

void LayerComponent::OnRemovedFromEntity(Velmora::Entity&)
{
    // A layer that goes while its entity is in the scene takes the node it hung with it.
    if (CanAttach())
    {
        // This has to come before the two resets below: CanAttach needs the flag and the entity,
        // and Detach reaches the node store through the entity to reset its parent type.
        Detach(nullptr);
    }
    mAddedToScene = false;
    mEntity = EntityLink();
}

// Moves the node to the attach point of another name. A layer of 0 takes the node down and hangs
// it nowhere, since CanAttach is then false.
void LayerComponent::SetLayer(Velmora::StringId layer)
{
    osg::ref_ptr<osg::Node> node;
    if (CanAttach() && mHungNode.lock(node) && node->getNumParents() > 0)
    {
        Detach(nullptr);
    }
    mLayer = layer;
    if (CanAttach())
    {
        AttachToLayer();
    }
}

void LayerComponent::SetAttachedComponent(Velmora::StringId type)
{
    if (CanAttach())
    {
        // Detach finds the node store through mAttachedComponent, so it has to run while that
        // still names the old component; afterwards the old store would keep this layer as its
        // parent type.
        Detach(nullptr);
    }
    mAttachedComponent = type;
    if (CanAttach())
    {
        AttachToLayer();
    }
    // The new component's node has not had the visibility applied yet. Passing the current value
    // updates its mask without sending a message.
    SetVisible(mVisible);
}

void LayerComponent::SetVisible(bool visible)
{
    osg::Node* node = GetAttachedComponentNode();
    if (node != nullptr)
    {
        const unsigned bits = GetVisibilityBits();
        // Only the visibility bits change, and the node's other mask bits survive. With mask 6 and
        // bits 2, hiding gives 6 & ~2 = 4 and showing gives 4 | 2 = 6 again.
        node->setNodeMask(visible ? node->getNodeMask() | bits : node->getNodeMask() & ~bits);
    }
    // The test comes after the mask update because the node may be a new one even when the value
    // is the same.
    if (visible == mVisible)
    {
        return;
    }
    // Stored before the message goes out, so a handler that sets the same value again returns
    // above instead of sending another message.
    mVisible = visible;
    if (mEntity.Get() == nullptr)
    {
        return;
    }
    Velmora::VisibilityChangedMessage message;
    message.SetAboutEntity(mEntity.Get()->GetId());
    message.SetVisible(visible);
    mEntity.Get()->GetEntityManager().GetMessagePump().EmitMessage(message);
}

bool LayerComponent::CanAttach() const
{
    // The flag is part of the condition, so code that clears it must detach beforehand, as
    // OnRemovedFromScene does.
    return mEntity.Get() != nullptr && mLayer != 0 && mAttachedComponent != 0 && mAddedToScene;
}

NodeStore* LayerComponent::GetAttachedNodeStore() const
{
    if (mAttachedComponent == 0 || mEntity.Get() == nullptr)
    {
        return nullptr;
    }
    Velmora::Component* component = nullptr;
    if (!mEntity.Get()->GetComponent(mAttachedComponent, component, false))
    {
        VELMORA_LOG_DEBUG("LayerComponent: Attached component does not exist: "
                          << Velmora::GetStringFromSID(mAttachedComponent));
        return nullptr;
    }
    // Null as well when the component exists but holds no node, so callers have one test for all
    // the failures.
    return dynamic_cast<NodeStore*>(component);
}

osg::Node* LayerComponent::GetAttachedComponentNode() const
{
    const NodeStore* store = GetAttachedNodeStore();
    return store == nullptr ? nullptr : store->GetNode();
}

unsigned LayerComponent::GetVisibilityBits() const
{
    LayerSystem* system = nullptr;
    // Without an entity or a layer system the result is 0, which makes the mask change in
    // SetVisible do nothing.
    return mEntity.Get() != nullptr && mEntity.Get()->GetEntityManager().GetES(system) ? system->GetVisibilityBits() : 0u;
}

// Hangs the attached component's node under the given point and records the link for Detach.
// Returns false, with nothing changed, when the point is null, no node store is found or the link
// would close a loop.
bool LayerComponent::Attach(LayerAttachPointComponent* point)
{
    NodeStore* store = point == nullptr ? nullptr : GetAttachedNodeStore();
    if (store == nullptr)
    {
        return false;
    }
    osg::Node* node = store->GetNode();
    // The attach point's group may lie below the very node to be hung. Linking them would make a
    // cycle in the graph, and a traversal would never come to an end.
    if (point->HoldsAttachmentGroup(*node))
    {
        VELMORA_LOG_ERROR("Cannot attach entity " << Velmora::DescribeEntity(mEntity.Get()) << " to layer "
                          << Velmora::GetStringFromSID(mLayer)
                          << ": the attach point would become a child of itself!");
        return false;
    }
    // The node hangs under one attach point at most: where the attach point it hung under went
    // untold (its system deleted while out of the manager), it leaves that group first.
    osg::ref_ptr<osg::Group> previous;
    if (mHungNode.get() == node && mHungGroup.lock(previous) && previous != point->GetAttachmentGroup())
    {
        previous->removeChild(node);
    }
    // Parents left at this point were not set by this component. They are reported but kept, and
    // the node gains one more parent.
    if (node->getNumParents() > 0)
    {
        VELMORA_LOG_ERROR("Node already attached!");
    }
    point->GetAttachmentGroup()->addChild(node);
    // Marks the store as hung by a layer. Detach clears the mark only while it still holds this
    // type, so a later claim by another component is left alone.
    store->SetParentComponentType(TYPE);
    mHungNode = node;
    mHungGroup = point->GetAttachmentGroup();
    return true;
}

// Needs an entity, which callers ensure through CanAttach. A missing attach point is not final:
// the node simply stays unhung.
void LayerComponent::AttachToLayer()
{
    LayerAttachPointComponent* point = GetAttachPoint(mEntity.Get()->GetEntityManager(), mLayer);
    if (point != nullptr)
    {
        mMissingLayer = 0;
        Attach(point);
        return;
    }
    // Warns once for each missing name instead of at every attempt. Finding an attach point resets
    // mMissingLayer, so a later loss of the same name is reported again.
    if (mLayer != mMissingLayer && GetAttachedNodeStore() != nullptr)
    {
        VELMORA_LOG_WARNING("Entity " << Velmora::DescribeEntity(mEntity.Get()) << ": no layer attach point named "
                                      << Velmora::GetStringFromSID(mLayer) << ", its "
                                      << Velmora::GetStringFromSID(mAttachedComponent)
                                      << " stays out of the scene until one takes that name");
        mMissingLayer = mLayer;
    }
}

// Takes the node down from the remembered group. A null point means wherever it hangs; otherwise
// it must hang under that point. Returns true only when a link was removed.
bool LayerComponent::Detach(LayerAttachPointComponent* point)
{
    // The node is detached from where it was hung, not from what a lookup finds now: the
    // component holding it or the attach point may be out of reach (their system removed).
    osg::ref_ptr<osg::Node> node;
    osg::ref_ptr<osg::Group> group;
    if (!mHungNode.lock(node) || !mHungGroup.lock(group))
    {
        return false;
    }
    // An attach point detaches only what hangs under it: one that shares or had the name of the
    // layer leaves a node hung elsewhere where it is, adopted.
    if (point != nullptr && point->GetAttachmentGroup() != group.get())
    {
        return false;
    }
    group->removeChild(node.get());
    mHungNode = nullptr;
    mHungGroup = nullptr;
    NodeStore* store = GetAttachedNodeStore();
    // The store may hold a different node by now, or belong to another parent type; in both cases
    // its mark is not this layer's to clear.
    if (store != nullptr && store->GetNode() == node && store->GetParentComponentType() == TYPE)
    {
        store->SetParentComponentType(0);
    }
    if (node->getNumParents() > 0)
    {
        VELMORA_LOG_ERROR("Detaching: attached node still has parents!");
    }
    return true;
}

void LayerComponent::OnAddedToScene()
{
    // A repeated announcement must stop here, because a second Attach would add the node to the
    // same group twice.
    if (mAddedToScene)
    {
        return;
    }
    mAddedToScene = true;
    if (CanAttach())
    {
        AttachToLayer();
    }
}

void LayerComponent::OnRemovedFromScene()
{
    // Detaches while the flag is still set, since CanAttach would be false once it is cleared.
    if (CanAttach())
    {
        Detach(nullptr);
    }
    mAddedToScene = false;
}

// Measures the node with its own transform applied, so the bounds are in its parent's coordinates.
// Children that are switched off count too.
bool LayerComponent::GetBoundingBox(osg::Vec3d& min, osg::Vec3d& max) const
{
    osg::Node* node = GetAttachedComponentNode();
    if (node == nullptr)
    {
        return false;
    }
    osg::ComputeBoundsVisitor visitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    // Nodes sharing no bit with this mask are skipped. A hidden node has had these bits cleared,
    // so it yields no bounds and the method returns false.
    visitor.setTraversalMask(GetVisibilityBits());
    node->accept(visitor);
    const osg::BoundingBox& box = visitor.getBoundingBox();
    // Both are written even when the box is empty, in which case min lies above max; callers have
    // to check the result before using them.
    min = osg::Vec3d(box._min);
    max = osg::Vec3d(box._max);
    return box.valid();
}

LayerSystem::LayerSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<LayerComponent>(entityManager)
    , mVisibilityBits(NodeMaskVisible)
{
    Register(VisibilityBitsId, &mVisibilityBits);
    // The handlers are only listed here. They start to receive messages when
    // OnAddedToEntityManager registers them with the message pump.
    mSubscriptions.Add(Velmora::EntityAddedToSceneMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &LayerSystem::OnEnterWorld), "LayerSystem::OnEnterWorld");
    mSubscriptions.Add(Velmora::EntityRemovedFromSceneMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &LayerSystem::OnLeaveWorld), "LayerSystem::OnLeaveWorld");
    AddScriptedMethod("addVisibleBoundingBox",
                      Velmora::ScriptMethodDelegate(this, &LayerSystem::ScriptAddVisibleBoundingBox));
    AddScriptedMethod("removeVisibleBoundingBox",
                      Velmora::ScriptMethodDelegate(this, &LayerSystem::ScriptRemoveVisibleBoundingBox));
    AddScriptedMethod("removeAllBoundingBoxes",
                      Velmora::ScriptMethodDelegate(this, &LayerSystem::ScriptRemoveAllBoundingBoxes));
    AddScriptedMethod("getBoundingSphere", Velmora::ScriptMethodDelegate(this, &LayerSystem::ScriptGetBoundingSphere));
}

LayerSystem::~LayerSystem()
{
    // Covers a system deleted while still in the manager, so that the pump is not left with
    // handlers of a dead object.
    mSubscriptions.Unregister();
}

void LayerSystem::OnAddedToEntityManager(Velmora::EntityManager& entityManager)
{
    mSubscriptions.Register(entityManager.GetMessagePump());
    // Scene announcements made while the system was out reached no layer: the map system's mark
    // says where each entity stands now. Without a map system nothing keeps it.
    if (!entityManager.HasEntitySystem(Velmora::MapComponent::TYPE))
    {
        return;
    }
    for (const auto& entry : mComponents)
    {
        Velmora::Entity* entity = nullptr;
        if (!entityManager.GetEntity(entry.first, entity))
        {
            continue;
        }
        // Both calls can be repeated without effect: entering returns early if the flag is set,
        // and leaving finds CanAttach false if it is not.
        if (entity->IsInScene())
        {
            entry.second->OnAddedToScene();
        }
        else
        {
            entry.second->OnRemovedFromScene();
        }
    }
}

void LayerSystem::OnRemoveFromEntityManager(Velmora::EntityManager&)
{
    mSubscriptions.Unregister();
}

// Tells whether a scene message still matches the entity's state. If an earlier handler takes an
// entity out as soon as it enters, the entry message arrives here with IsInScene() false; acting
// on it would hang the node of an entity outside the scene.
bool LayerSystem::IsCurrent(Velmora::EntityId id, bool inScene) const
{
    // A handler run before this one that undid the change at once made this message stale.
    // Only the map system keeps the mark: without it, a message is taken as it comes.
    Velmora::EntityManager& entityManager = GetEntityManager();
    if (!entityManager.HasEntitySystem(Velmora::MapComponent::TYPE))
    {
        return true;
    }
    Velmora::Entity* entity = nullptr;
    return entityManager.GetEntity(id, entity) && entity->IsInScene() == inScene;
}

void LayerSystem::OnEnterWorld(const Velmora::Message& message)
{
    // The cast relies on the subscription, which ties this handler to that one message type.
    const auto& added = static_cast<const Velmora::EntityAddedToSceneMessage&>(message);
    LayerComponent* layer = GetComponent(added.GetAboutEntity());
    if (layer != nullptr && IsCurrent(added.GetAboutEntity(), true))
    {
        layer->OnAddedToScene();
    }
}

void LayerSystem::OnLeaveWorld(const Velmora::Message& message)
{
    const auto& removed = static_cast<const Velmora::EntityRemovedFromSceneMessage&>(message);
    LayerComponent* layer = GetComponent(removed.GetAboutEntity());
    if (layer != nullptr && IsCurrent(removed.GetAboutEntity(), false))
    {
        layer->OnRemovedFromScene();
    }
}

void LayerSystem::AddVisibleBoundingBox(Velmora::EntityId id)
{
    // Removing the old box first keeps the entity at one box and keeps the old outline from being
    // measured as part of the new one.
    RemoveVisibleBoundingBox(id);
    const LayerComponent* layer = GetComponent(id);
    osg::Node* node = layer == nullptr ? nullptr : layer->GetAttachedComponentNode();
    // The box becomes a child of the node and moves with it, so the node has to be a transform;
    // others get no box.
    osg::Transform* transform = node == nullptr ? nullptr : node->asTransform();
    if (transform == nullptr)
    {
        return;
    }
    // Only active children are measured, unlike in GetBoundingBox, so switched-off parts do not
    // enlarge the outline.
    LocalBoundingBoxVisitor visitor(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    visitor.setTraversalMask(GetVisibilityBits());
    transform->accept(visitor);
    // A radius of 0 means that the bounds are a single point, which has no edges to draw.
    if (!visitor.Found() || visitor.GetBoundingBox().radius() == 0)
    {
        return;
    }
    Velmora::Entity* entity = nullptr;
    GetEntityManager().GetEntity(id, entity);
    transform->addChild(MakeSelectionBounds(visitor.GetBoundingBox(), GetVisibilityBits(), entity));
}

// Needs an entity with a transform component. Looks under the transform's group first and searches
// the default layer's group only if no box was there.
void LayerSystem::RemoveVisibleBoundingBox(Velmora::EntityId id)
{
    Velmora::EntityManager& entityManager = GetEntityManager();
    Velmora::Component* transform = nullptr;
    Velmora::Entity* entity = nullptr;
    if (!entityManager.GetComponent(id, TransformComponent::TYPE, transform, true) ||
        !entityManager.GetEntity(id, entity))
    {
        return;
    }
    if (RemoveSelectionBounds(static_cast<TransformComponent*>(transform)->GetGroup(), entity))
    {
        return;
    }
    LayerAttachPointSystem* pointSystem = nullptr;
    LayerAttachPointComponent* point = entityManager.GetES(pointSystem) ? pointSystem->GetDefaultLayer() : nullptr;
    if (point != nullptr)
    {
        // This group can hold nodes of many entities, which is why the search compares the entity
        // id as well as the name.
        RemoveSelectionBounds(point->GetGroup(), entity);
    }
}

void LayerSystem::RemoveAllBoundingBoxes()
{
    // Works on a copied list of ids, and covers just the entities that have a layer component.
    std::list<Velmora::EntityId> ids;
    GetEntitiesInSystem(ids);
    for (const Velmora::EntityId id : ids)
    {
        RemoveVisibleBoundingBox(id);
    }
}

Velmora::Property* LayerSystem::ScriptAddVisibleBoundingBox(const std::vector<const Velmora::Property*>& arguments)
{
    Velmora::EntityId id = 0;
    if (ReadEntityArgument(arguments, "addVisibleBoundingBox(entityid)", id))
    {
        AddVisibleBoundingBox(id);
    }
    return nullptr;
}

Velmora::Property* LayerSystem::ScriptRemoveVisibleBoundingBox(const std::vector<const Velmora::Property*>& arguments)
{
    Velmora::EntityId id = 0;
    if (ReadEntityArgument(arguments, "removeVisibleBoundingBox(entityid)", id))
    {
        RemoveVisibleBoundingBox(id);
    }
    return nullptr;
}

Velmora::Property* LayerSystem::ScriptRemoveAllBoundingBoxes(const std::vector<const Velmora::Property*>&)
{
    RemoveAllBoundingBoxes();
    return nullptr;
}

// Returns centre and radius packed as x, y, z, w. No argument or no layer gives null, whereas a
// layer without visible bounds gives four zeros.
Velmora::Property* LayerSystem::ScriptGetBoundingSphere(const std::vector<const Velmora::Property*>& arguments)
{
    Velmora::EntityId id = 0;
    if (!ReadEntityArgument(arguments, "getBoundingSphere(entityid)", id))
    {
        return nullptr;
    }
    const LayerComponent* layer = GetComponent(id);
    if (layer == nullptr)
    {
        return nullptr;
    }
    osg::Vec3d min(0, 0, 0);
    osg::Vec3d max(0, 0, 0);
    if (!layer->GetBoundingBox(min, max))
    {
        return new Velmora::Vec4dProperty(osg::Vec4d(0, 0, 0, 0));
    }
    // The radius is the whole diagonal, which callers have come to rely on.
    const osg::Vec3d centre = (min + max) / 2;
    return new Velmora::Vec4dProperty(osg::Vec4d(centre, (max - min).length()));
}

LayerAttachPointComponent* GetAttachPoint(Velmora::EntityManager& entityManager, Velmora::StringId name)
{
    LayerAttachPointSystem* pointSystem = nullptr;
    // Starts as null, which is what callers get for a name of 0 or when there is no attach point
    // system.
    LayerAttachPointComponent* point = nullptr;
    if (name != 0 && entityManager.GetES(pointSystem))
    {
        pointSystem->GetByName(name, point);
    }
    return point;
}

}  // namespace VelmoraOSG
