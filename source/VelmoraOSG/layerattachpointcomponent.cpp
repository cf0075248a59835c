/*
 * Gives groups in the scene a name under which layers find the place to hang their nodes.
 * LayerAttachPointSystem maps names to attach points, and one point may stand under several names,
 * as the scene root does with "root" and "default". Whenever a point changes its name or its
 * group, the affected layer nodes are detached first, then the change is made, then the layers of
 * that name are attached again. The layers themselves belong to LayerSystem and are reached
 * through DetachLayerNodes and ReattachLayerNodes.
 */
#include <VelmoraOSG/layerattachpointcomponent.h>

#include <VelmoraOSG/layercomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include <iterator>
#include <list>

namespace VelmoraOSG {

const Velmora::ComponentType LayerAttachPointComponent::TYPE = Velmora::SID("LayerAttachPoint");
const Velmora::StringId LayerAttachPointComponent::NameId = Velmora::SID("Name");
const Velmora::ComponentType LayerAttachPointSystem::TYPE = Velmora::SID("LayerAttachPoint");
const Velmora::StringId LayerAttachPointSystem::RootId = Velmora::SID("root");
const Velmora::StringId LayerAttachPointSystem::DefaultLayerId = Velmora::SID("default");

namespace {

LayerSystem* FindLayerSystem(Velmora::EntityManager* entityManager)
{
    // Stays null without an entity manager. Callers pass the result on untested, because
    // ForEachLayer treats null as having no layers.
    LayerSystem* layerSystem = nullptr;
    if (entityManager != nullptr)
    {
        entityManager->GetES(layerSystem);
    }
    return layerSystem;
}

/// Calls the action on every layer component of the system, in its storage order.
template <typename Action>
void ForEachLayer(LayerSystem* layerSystem, Action action)
{
    if (layerSystem == nullptr)
    {
        return;
    }
    // The ids are gathered before the first action runs, so the loop does not walk the system's
    // own storage while layers are being changed.
    std::list<Velmora::EntityId> ids;
    layerSystem->GetEntitiesInSystem(ids);
    for (const Velmora::EntityId id : ids)
    {
        action(*layerSystem->GetComponent(id));
    }
}

}  // namespace

LayerAttachPointComponent::LayerAttachPointComponent()
{
    // The property is registered directly, so a new value merely lies in mName until Finished
    // compares it with mCurrentName, the name in force, and calls SetName.
    Register(NameId, &mName);
}

void LayerAttachPointComponent::Finished()
{
    if (mName.StringIdValue() != mCurrentName)
    {
        SetName(mName.StringIdValue());
    }
}

void LayerAttachPointComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    GroupComponent::OnAddedToEntity(entity);
    // Until this is set, SetName changes only the name of the node and registers nothing.
    mEntityManager = &entity.GetEntityManager();
}

void LayerAttachPointComponent::OnRemovedFromEntity(Velmora::Entity& entity)
{
    // Comes before the base class call, while this point still has its group and entity, so that
    // its layers' nodes do not stay under a group that leaves.
    DetachLayerNodes(FindLayerSystem(mEntityManager), GetName(), this);
    GroupComponent::OnRemovedFromEntity(entity);
}

// Layer nodes are taken off the old group before the swap and attached to the new one after it;
// detaching later would look for them under the wrong group.
void LayerAttachPointComponent::SetNode(osg::Group* group)
{
    LayerSystem* layerSystem = FindLayerSystem(mEntityManager);
    DetachLayerNodes(layerSystem, mCurrentName, this);
    group->setName("Layer Attach Point " + Velmora::GetStringFromSID(GetName()));
    // The store's setter takes even the held group off its parents, which for the scene root
    // is the view's camera that nothing would hang it under again.
    if (group != GetNode())
    {
        NodeStore::SetNode(group);
    }
    ReattachLayerNodes(layerSystem, this);
}

void LayerAttachPointComponent::SetName(Velmora::StringId name)
{
    GetNode()->setName("Layer Attach Point" + Velmora::GetStringFromSID(name));
    LayerAttachPointSystem* pointSystem = nullptr;
    // An unchanged name ends here too, so repeated calls do not detach and attach the layers
    // again.
    if (mEntityManager == nullptr || !mEntityManager->GetES(pointSystem) || name == mCurrentName)
    {
        return;
    }
    LayerSystem* layerSystem = FindLayerSystem(mEntityManager);
    LayerAttachPointComponent* holder = nullptr;
    // Someone already holds the name. Apart from "root", the newcomer wins: the layers leave the
    // former holder, and the map entry is then overwritten.
    if (pointSystem->GetByName(name, holder))
    {
        if (holder == this)
        {
            return;
        }
        const std::string id = Velmora::DescribeEntity(GetNodeEntity());
        if (holder == pointSystem->GetRootLayer() && name == LayerAttachPointSystem::RootId)
        {
            // Cameras and the scene's teardown find the scene root under this name.
            VELMORA_LOG_ERROR("Layer attach point of entity " << id
                                                              << ": the name root belongs to the scene root, keeping "
                                                              << Velmora::GetStringFromSID(mCurrentName));
            // Puts the property back to the name in force, so the next Finished sees no difference
            // and does not try again.
            mName.SetStringId(mCurrentName);
            GetNode()->setName("Layer Attach Point" + Velmora::GetStringFromSID(mCurrentName));
            return;
        }
        if (holder == pointSystem->GetRootLayer() && name == LayerAttachPointSystem::DefaultLayerId)
        {
            VELMORA_LOG_WARNING("Layer attach point of entity "
                                << id
                                << " takes over default from the scene root: the entities on that layer are drawn "
                                   "only where its group hangs in the scene");
        }
        // Has to happen before ReattachLayerNodes, which does not look at parents; otherwise the
        // nodes could hang under both points.
        DetachLayerNodes(layerSystem, name, holder);
    }
    mName.SetStringId(name);
    mCurrentName = name;
    // The entry under the previous name stays in the map and goes only when DeleteComponent
    // removes this point. Name and entry are both set before reattaching, which selects layers by
    // GetName.
    pointSystem->RegisterByName(name, this);
    ReattachLayerNodes(layerSystem, this);
}

LayerAttachPointSystem::LayerAttachPointSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<LayerAttachPointComponent>(entityManager)
{
    AddScriptedMethod("getByName", Velmora::ScriptMethodDelegate(this, &LayerAttachPointSystem::ScriptGetByName));
}

LayerAttachPointSystem::~LayerAttachPointSystem()
{
    mSceneGraphRoot = nullptr;
    mNames.clear();
}

// Leaves out untouched when the name is unknown, so callers that ignore the result start with a
// null pointer.
bool LayerAttachPointSystem::GetByName(Velmora::StringId name, LayerAttachPointComponent*& out) const
{
    const auto found = mNames.find(name);
    if (found == mNames.end())
    {
        return false;
    }
    out = found->second;
    return true;
}

void LayerAttachPointSystem::RegisterByName(Velmora::StringId name, LayerAttachPointComponent* point)
{
    // Replaces a former holder without moving any nodes; detaching them is up to the caller.
    mNames[name] = point;
}

LayerAttachPointComponent* LayerAttachPointSystem::GetDefaultLayer() const
{
    LayerAttachPointComponent* point = nullptr;
    GetByName(DefaultLayerId, point);
    return point;
}

LayerAttachPointComponent* LayerAttachPointSystem::GetRootLayer() const
{
    LayerAttachPointComponent* point = nullptr;
    GetByName(RootId, point);
    return point;
}

// May be called again with another group: the existing root entity is kept and its attach point
// moves to the new group.
void LayerAttachPointSystem::CreateSceneGraphRootEntity(osg::Group* root)
{
    if (root == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot create the scene root entity without a root group!");
        return;
    }
    mSceneGraphRoot = root;
    Velmora::EntityManager& entityManager = GetEntityManager();
    Velmora::Component* component = nullptr;
    // An id of 0 means that no root entity has been made yet. One that has since been destroyed is
    // replaced by a new one.
    if (mRootEntityId != 0 && entityManager.EntityExists(mRootEntityId))
    {
        entityManager.GetComponent(mRootEntityId, LayerAttachPointComponent::TYPE, component, false);
    }
    else
    {
        Velmora::Entity* entity = nullptr;
        entityManager.CreateEntity(entity);
        mRootEntityId = entity->GetId();
        entityManager.CreateComponent(mRootEntityId, LayerAttachPointComponent::TYPE, component);
    }
    // An existing root entity may have lost its attach point; it is then left without one.
    if (component == nullptr)
    {
        return;
    }
    auto* point = static_cast<LayerAttachPointComponent*>(component);
    LayerSystem* layerSystem = FindLayerSystem(&entityManager);
    if (GetDefaultLayer() == point)
    {
        // The new group takes only the nodes of the point's own name along, so those on
        // "default" leave the old group here and attach again below.
        DetachLayerNodes(layerSystem, DefaultLayerId, point);
    }
    // The name comes first, because SetNode labels the group with it and attaches the layers of
    // that name. On a repeated call this returns early, as the name is already "root".
    point->SetName(RootId);
    point->SetNode(root);
    // Entered directly in the map and not through SetName, which would rename the point. It stays
    // "root" and merely answers to "default" as well.
    RegisterByName(DefaultLayerId, point);
    // Entities that entered the scene before there was a root found no "default" to hang under;
    // nodes another attach point holds under "default" stay with it.
    ForEachLayer(layerSystem, [point](LayerComponent& layer) {
        const osg::Node* node = layer.GetAttachedComponentNode();
        if (layer.IsAddedToScene() && layer.GetLayer() == DefaultLayerId && node != nullptr &&
            node->getNumParents() == 0)
        {
            layer.Attach(point);
        }
    });
}

// Clears every name of the point before the base class deletes it, so that no lookup returns a
// deleted component.
bool LayerAttachPointSystem::DeleteComponent(Velmora::EntityId id)
{
    LayerAttachPointComponent* point = GetComponent(id);
    if (point == nullptr)
    {
        return false;
    }
    // If a point named "default" goes, the scene root takes the name back. If the root itself
    // goes, its name is "root", so this branch is skipped and the loop below removes its "default"
    // entry.
    if (mNames.erase(point->GetName()) != 0 && point->GetName() == DefaultLayerId)
    {
        // Without a root attach point "default" stays unregistered: an entry without attach
        // point would let lookups succeed with nothing to attach to.
        LayerAttachPointComponent* root = GetRootLayer();
        if (root != nullptr)
        {
            RegisterByName(DefaultLayerId, root);
        }
    }
    // Entries under earlier names (and "root" and "default" of the root attach point) would
    // otherwise outlive the attach point they refer to.
    for (auto entry = mNames.begin(); entry != mNames.end();)
    {
        // Erasing invalidates the iterator, so the loop continues from the one that erase returns.
        entry = entry->second == point ? mNames.erase(entry) : std::next(entry);
    }
    return Velmora::DefaultEntitySystem<LayerAttachPointComponent>::DeleteComponent(id);
}

// Scripts get the name back, not the attach point: a filled property if the name is registered, an
// empty one if it is not, and null if the argument is missing.
Velmora::Property* LayerAttachPointSystem::ScriptGetByName(const std::vector<const Velmora::Property*>& arguments)
{
    if (arguments.empty())
    {
        VELMORA_LOG_ERROR("Usage: getByName(name)");
        return nullptr;
    }
    const std::string name = arguments[0]->StringValue();
    if (mNames.find(Velmora::SIDHash(name)) == mNames.end())
    {
        return new Velmora::StringIdProperty();
    }
    return new Velmora::StringIdProperty(Velmora::SID(name));
}

// Touches only layers that are in the scene, carry the given name and have a node with a parent.
// The name is passed separately from the point because the root also holds layers of "default",
// which is not its own name.
void DetachLayerNodes(LayerSystem* layerSystem, Velmora::StringId name, LayerAttachPointComponent* point)
{
    ForEachLayer(layerSystem, [name, point](LayerComponent& layer) {
        if (!layer.IsAddedToScene() || layer.GetLayer() != name)
        {
            return;
        }
        const osg::Node* node = layer.GetAttachedComponentNode();
        if (node != nullptr && node->getNumParents() > 0)
        {
            layer.Detach(point);
        }
    });
}

// Selects by the point's own name only, so layers that the scene root holds under "default" are
// not covered; CreateSceneGraphRootEntity attaches those itself.
void ReattachLayerNodes(LayerSystem* layerSystem, LayerAttachPointComponent* point)
{
    ForEachLayer(layerSystem, [point](LayerComponent& layer) {
        if (layer.IsAddedToScene() && layer.GetLayer() == point->GetName())
        {
            layer.Attach(point);
        }
    });
}

}  // namespace VelmoraOSG
