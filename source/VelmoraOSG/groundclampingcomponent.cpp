/*
 * Keeps entities at the height of the terrain below them, and on request also tilts them to its
 * slope. At the end of a frame, Tick() sorts the components into those that need a new vertical
 * segment and those that moved so little that the plane of their last hit will do. All new
 * segments go through the scene in one shared visit, and HandleIntersection() then writes height,
 * rotation and the remembered hit back. A component must have run Finished() to know its
 * transform, and the system needs both a tracked camera and a resolved layer group before Tick()
 * does any work. Height queries from code or script reuse the same visitor, so each use sets its
 * masks, callback and intersector anew.
 */
#include <VelmoraOSG/groundclampingcomponent.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/assetreader.h>
#include <Velmora/entity.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <osg/Geode>
#include <osg/PagedLOD>
#include <osg/ProxyNode>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <unordered_set>

namespace VelmoraOSG {

const Velmora::ComponentType GroundClampingComponent::TYPE = Velmora::SID("GroundClamping");
const Velmora::StringId GroundClampingComponent::ClampingModeId = Velmora::SID("ClampingMode");
const Velmora::StringId GroundClampingComponent::VerticalOffsetId = Velmora::SID("VerticalOffset");
const Velmora::StringId GroundClampingComponent::MinDistToCameraId = Velmora::SID("MinDistToCamera");
const Velmora::StringId GroundClampingComponent::MinMovementDeltaId = Velmora::SID("MinMovementDelta");
// Values of the ClampingMode property. Tick() and HandleIntersection() compare against Disabled,
// KeepAboveTerrain and SetHeightAndRotationToTerrain only. Whatever else the property holds,
// including the initial 0 and unknown names, therefore acts like SetHeightToTerrainHeight.
const Velmora::StringId GroundClampingComponent::ClampingMode_DisabledId = Velmora::SID("Disabled");
const Velmora::StringId GroundClampingComponent::ClampingMode_KeepAboveTerrainId = Velmora::SID("KeepAboveTerrain");
const Velmora::StringId GroundClampingComponent::ClampingMode_SetHeightToTerrainHeightId =
    Velmora::SID("SetHeightToTerrainHeight");
const Velmora::StringId GroundClampingComponent::ClampingMode_SetHeightAndRotationToTerrainId =
    Velmora::SID("SetHeightAndRotationToTerrain");

const Velmora::ComponentType GroundClampingSystem::TYPE = Velmora::SID("GroundClamping");
const Velmora::StringId GroundClampingSystem::EnabledId = Velmora::SID("Enabled");
const Velmora::StringId GroundClampingSystem::IntersectLayerId = Velmora::SID("IntersectLayer");
const Velmora::StringId GroundClampingSystem::FetchLODsId = Velmora::SID("FetchLODs");

namespace {

// Half the length of the per-frame vertical segments, and the default range of height queries.
constexpr double kSegmentHalfLength = 10000.0;
constexpr int kDefaultQueryRange = 10000;

// Marks every node on a path to something an intersection visit with the same masks could hit
// or read in: a geode with drawables, a drawable, a paged LOD or a proxy node. It walks all
// children, more than the visit enters, so no node the visit could hit through goes unmarked.
class HitPathMarker : public osg::NodeVisitor
{
public:
    HitPathMarker(const osg::NodeVisitor& visit, std::unordered_set<const osg::Node*>& marked)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
        , mMarked(marked)
    {
        // Both masks must match those of the visit, or the marker would stop at nodes the visit
        // enters and leave hittable paths unmarked. They are copied at construction, so a marker
        // serves one visit and a later mask change needs a new one.
        setTraversalMask(visit.getTraversalMask());
        setNodeMaskOverride(visit.getNodeMaskOverride());
    }

    using osg::NodeVisitor::apply;

    void apply(osg::Drawable& /*drawable*/) override { MarkPath(); }

    void apply(osg::Geode& geode) override
    {
        // An empty geode marks nothing, so a group holding only such geodes stays unmarked and is
        // skipped by the visit.
        if (geode.getNumDrawables() > 0)
        {
            MarkPath();
        }
    }

    void apply(osg::PagedLOD& lod) override
    {
        // Marked even when no child is loaded yet, because the visit can ask for a tile at this
        // very node. The traversal then marks whatever lies under the children already present.
        MarkPath();
        traverse(lod);
    }

    void apply(osg::ProxyNode& proxy) override
    {
        MarkPath();
        traverse(proxy);
    }

private:
    void MarkPath()
    {
        // The node path runs from the root down to the node being applied, so the node itself is
        // marked along with its ancestors. Paths that share ancestors insert them again, which a
        // set ignores.
        for (const osg::Node* node : getNodePath())
        {
            mMarked.insert(node);
        }
    }

    std::unordered_set<const osg::Node*>& mMarked;
};

// Reads the paged terrain tiles that the intersection visit asks for under the asset rules, and
// keeps every answer, a refused or missing tile's too, so each name is read, or refused with its
// record, once. The toolkit's own tile cache reads with its defaults: every plug-in, the network
// and any path.
class TerrainTileReads : public osgUtil::IntersectionVisitor::ReadCallback
{
public:
    osg::ref_ptr<osg::Node> readNodeFile(const std::string& filename) override
    {
        const auto known = mTiles.find(filename);
        // A stored null counts as known too: the test is for the entry, not for the tile, so a
        // name that failed before returns null here without another read.
        if (known != mTiles.end())
        {
            return known->second;
        }
        // As many tiles as the toolkit's cache keeps; past that the oldest answers go.
        constexpr std::size_t MaxTiles = 2000;
        if (mTiles.size() >= MaxTiles)
        {
            // This empties the whole map. With 2000 names stored, the next new name drops them
            // all, recent ones included, and a name asked for again after that is read once more.
            mTiles.clear();
        }
        osg::ref_ptr<osg::Node> tile;
        Velmora::ReadReferencedModel(filename, Velmora::AssetUser{"GroundClamping", "FetchLODs"}, tile);
        mTiles.emplace(filename, tile);
        return tile;
    }

private:
    std::map<std::string, osg::ref_ptr<osg::Node>> mTiles;
};

}  // namespace

/// An intersection visitor that enters only the groups on a path to something it could hit.
/// Without it every segment enters each clamped entity's own transform (whose empty or
/// non-terrain contents it cannot hit) and is copied there: a cost of entities times segments.
class TerrainIntersectionVisitor : public osgUtil::IntersectionVisitor
{
public:
    /// Marks the groups under `root` that lead to a hit with the current masks, then visits it.
    void Intersect(osg::Node& root)
    {
        // The set holds bare addresses, and nodes may have been deleted since the last visit, so
        // old marks must go before new ones are made.
        mHitPaths.clear();
        HitPathMarker marker(*this, mHitPaths);
        // Marking has to finish before the visit starts, since the visit decides at each group by
        // looking it up in the set. Set the traversal mask before calling Intersect(), because the
        // marker copies it.
        root.accept(marker);
        root.accept(*this);
    }

    using osgUtil::IntersectionVisitor::apply;

    void apply(osg::Group& group) override
    {
        // Not calling the base method ends the descent here: nothing below an unmarked group is
        // visited.
        if (mHitPaths.count(&group) != 0)
        {
            osgUtil::IntersectionVisitor::apply(group);
        }
    }

    void apply(osg::Transform& transform) override
    {
        if (mHitPaths.count(&transform) != 0)
        {
            osgUtil::IntersectionVisitor::apply(transform);
        }
    }

private:
    // Kept between visits so that its buckets are reused.
    std::unordered_set<const osg::Node*> mHitPaths;
};

// The intersector starts with a zero-length segment as a placeholder; Tick() sets real end points
// before use. Each component owns one, so that many segments can share a visit and still keep
// their hits apart.
GroundClampingComponent::GroundClampingComponent()
    : mClampingMode(0)
    , mVerticalOffset(0.0f)
    , mMinDistToCamera(500.0f)
    , mMinMovementDelta(0.2f)
    , mIntersector(new osgUtil::LineSegmentIntersector(osg::Vec3d(), osg::Vec3d()))
{
    Register(ClampingModeId, &mClampingMode);
    Register(VerticalOffsetId, &mVerticalOffset);
    Register(MinDistToCameraId, &mMinDistToCamera);
    Register(MinMovementDeltaId, &mMinMovementDelta);
}

const std::vector<Velmora::StringId>& GroundClampingComponent::ClampingModeNames()
{
    // Finished() checks the property against this list, so a new mode has to be added here or it
    // will be logged as unknown.
    static const std::vector<Velmora::StringId> modes = {ClampingMode_DisabledId, ClampingMode_KeepAboveTerrainId,
                                                         ClampingMode_SetHeightToTerrainHeightId,
                                                         ClampingMode_SetHeightAndRotationToTerrainId};
    return modes;
}

void GroundClampingComponent::Finished()
{
    // Cleared first, so that a failed lookup leaves 0. FindTransform() then returns null and
    // Tick() passes the component over.
    mTransformType = 0;
    Velmora::Component* transform = nullptr;
    if (mEntityManager != nullptr &&
        mEntityManager->GetComponent(mEntityId, TransformComponent::TYPE, transform, true) &&
        dynamic_cast<TransformComponent*>(transform) != nullptr)
    {
        // Stores the type the found component reports, which may differ from
        // TransformComponent::TYPE. FindTransform() can then ask for exactly that type and do
        // without the dynamic cast.
        mTransformType = transform->GetType();
    }
    if (mTransformType == 0)
    {
        VELMORA_LOG_ERROR("Ground clamping component depends on transform component!");
    }
    const Velmora::StringId mode = mClampingMode.StringIdValue();
    const std::vector<Velmora::StringId>& modes = ClampingModeNames();
    const bool known = mode == 0 || std::find(modes.begin(), modes.end(), mode) != modes.end();
    // An unknown mode is logged once, not at each Finished(). The value is remembered in
    // mUnknownMode, so three calls with the same bad name give one message. A valid mode resets
    // the memory to 0, and the same bad name would then be logged again.
    if (!known && mode != mUnknownMode)
    {
        Velmora::Entity* entity = nullptr;
        if (mEntityManager != nullptr)
        {
            mEntityManager->GetEntity(mEntityId, entity);
        }
        VELMORA_LOG_ERROR("GroundClamping of entity " << Velmora::DescribeEntity(entity) << ": unknown ClampingMode "
                                                      << Velmora::GetStringFromSID(mode)
                                                      << ", setting the height to the terrain's");
    }
    mUnknownMode = known ? 0 : mode;
    // Changed settings must take effect even if the entity stands still, so the next Tick() in
    // camera range casts a new segment.
    mDirty = true;
}

TransformComponent* GroundClampingComponent::FindTransform() const
{
    Velmora::Component* transform = nullptr;
    // The order of the two tests matters: a type other than 0 is set only after Finished() has
    // found a manager, so mEntityManager is not touched while it could still be null.
    if (mTransformType == 0 || !mEntityManager->GetComponent(mEntityId, mTransformType, transform, false))
    {
        return nullptr;
    }
    // The type is the transform's own: whatever its system holds for the entity is a transform.
    return static_cast<TransformComponent*>(transform);
}

Velmora::ComponentType GroundClampingComponent::GetType() const
{
    return TYPE;
}

void GroundClampingComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    mEntityManager = &entity.GetEntityManager();
    mEntityId = entity.GetId();
}

bool GroundClampingComponent::IsInstanceOf(Velmora::ComponentType type) const
{
    return type == TYPE;
}

GroundClampingSystem::GroundClampingSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<GroundClampingComponent>(entityManager)
    , mIntersectionVisitor(new TerrainIntersectionVisitor)
    , mIntersectorGroup(new osgUtil::IntersectorGroup)
    , mTileReads(new TerrainTileReads)
    , mIntersectLayer(LayerAttachPointSystem::DefaultLayerId)
    , mEnabledProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &GroundClampingSystem::SetEnabled),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &GroundClampingSystem::GetEnabled))
    , mIntersectLayerProperty(
          Velmora::DynamicStringIdProperty::SetValueCB(this, &GroundClampingSystem::SetIntersectLayer),
          Velmora::DynamicStringIdProperty::GetValueCB(this, &GroundClampingSystem::GetIntersectLayer))
    , mFetchLODs(true)
{
    Register(EnabledId, &mEnabledProperty);
    Register(IntersectLayerId, &mIntersectLayerProperty);
    Register(FetchLODsId, &mFetchLODs);

    // One handler serves both map messages, since loading and unloading each call for the layer to
    // be looked up again.
    const Velmora::MessageHandlerDelegate mapLoaded(this, &GroundClampingSystem::MapLoaded);
    // The subscriptions are only collected here. They take effect in OnAddedToEntityManager(),
    // where the message pump is at hand.
    mSubscriptions.Add(Velmora::EndOfFrameMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &GroundClampingSystem::Tick),
                       "GroundClampingSystem::Tick");
    mSubscriptions.Add(Velmora::CameraAddedMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &GroundClampingSystem::CameraAdded),
                       "GroundClampingSystem::CameraAdded");
    mSubscriptions.Add(Velmora::CameraRemovedMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &GroundClampingSystem::CameraRemoved),
                       "GroundClampingSystem::CameraRemoved");
    mSubscriptions.Add(Velmora::MapLoadedMessage::TYPE, mapLoaded, "GroundClampingSystem::MapLoaded");
    mSubscriptions.Add(Velmora::MapUnloadedMessage::TYPE, mapLoaded, "GroundClampingSystem::MapUnLoaded");

    AddScriptedMethod("getTerrainHeight",
                      Velmora::ScriptMethodDelegate(this, &GroundClampingSystem::ScriptGetTerrainHeight));
}

GroundClampingSystem::~GroundClampingSystem()
{
    // Does nothing if the system has already left its manager, because Unregister() checks for
    // that.
    Unregister();
}

void GroundClampingSystem::OnAddedToEntityManager(Velmora::EntityManager& entityManager)
{
    // Keeps a second call from registering the messages and the deletion callback twice.
    if (!mSubscriptions.IsRegistered())
    {
        mSubscriptions.Register(entityManager.GetMessagePump());
        // A transform that clamping names is forgotten before it is deleted.
        entityManager.AddDeletedCallback(this);
    }

    // Cameras came and went unheard while the system was out of the manager.
    mCameraEntity = 0;
    auto* mapSystem = dynamic_cast<Velmora::MapSystem*>(entityManager.GetEntitySystem(Velmora::MapComponent::TYPE));
    // The entity named cam_0 is preferred; the first camera in the camera system is taken only if
    // no entity has that name. With neither, mCameraEntity stays 0 and Tick() returns early until
    // a camera is added.
    const Velmora::EntityId namedCamera = mapSystem != nullptr ? mapSystem->GetEntityIdByUniqueId("cam_0") : 0;
    if (namedCamera != 0)
    {
        TrackCamera(namedCamera);
    }
    else if (Velmora::EntitySystem* cameraSystem = entityManager.GetEntitySystem(CameraComponent::TYPE))
    {
        std::list<Velmora::EntityId> cameras;
        cameraSystem->GetEntitiesInSystem(cameras);
        if (!cameras.empty())
        {
            TrackCamera(cameras.front());
        }
    }

    // Setting the layer to its own name resolves the group in this manager and marks all
    // components for a new clamp.
    SetIntersectLayer(mIntersectLayer);
}

void GroundClampingSystem::OnRemoveFromEntityManager(Velmora::EntityManager& /*entityManager*/)
{
    Unregister();
}

void GroundClampingSystem::Unregister()
{
    // Messages and deletion callback are registered as a pair, so the state of the subscriptions
    // tells whether there is anything to undo. This lets both the removal and the destructor call
    // it.
    if (!mSubscriptions.IsRegistered())
    {
        return;
    }
    mSubscriptions.Unregister();
    GetEntityManager().RemoveDeletedCallback(this);
}

bool GroundClampingSystem::StorePropertiesToScene() const
{
    return true;
}

void GroundClampingSystem::SetEnabled(bool enabled)
{
    mEnabled = enabled;
    if (enabled)
    {
        // No Tick() did any work while the system was disabled, so the remembered hits may no
        // longer fit the terrain or the entities.
        DirtyAll();
    }
}

bool GroundClampingSystem::GetEnabled() const
{
    return mEnabled;
}

void GroundClampingSystem::SetIntersectLayer(Velmora::StringId name)
{
    // The name is kept even when the lookup below fails, so that MapLoaded() can try it again once
    // a map has brought the layer.
    mIntersectLayer = name;
    LayerAttachPointSystem* attachPoints = nullptr;
    LayerAttachPointComponent* point = nullptr;
    if (GetEntityManager().GetES(attachPoints) && attachPoints->GetByName(name, point))
    {
        mIntersectGroup = point->GetGroup();
    }
    else
    {
        VELMORA_LOG_ERROR("Could not find intersect layer for ground clamping system!");
        // With no group, Tick() returns early and ClampToTerrain() reports false, instead of
        // working on the previous layer.
        mIntersectGroup = nullptr;
    }
    // Remembered heights and normals belong to the former group, so small moves must not be
    // extrapolated from them.
    DirtyAll();
}

Velmora::StringId GroundClampingSystem::GetIntersectLayer() const
{
    return mIntersectLayer;
}

void GroundClampingSystem::DirtyAll()
{
    for (const auto& entry : mComponents)
    {
        entry.second->mDirty = true;
    }
}

void GroundClampingSystem::Tick(const Velmora::Message& message)
{
    osg::ref_ptr<osg::Group> intersectGroup;
    // The system does not keep the group alive by itself. Locking fails if the group is gone, and
    // on success holds it until the visit is over.
    if (!mEnabled || mComponents.empty() || !mIntersectGroup.lock(intersectGroup))
    {
        return;
    }
    const CameraComponent* tracked = FindCamera();
    if (tracked == nullptr)
    {
        return;
    }

    const osg::Vec3d camera = tracked->GetPosition();
    mIntersectorGroup->clear();
    mIntersectorGroup->reset();
    std::vector<GroundClampingComponent*> scheduled;

    for (const auto& entry : mComponents)
    {
        GroundClampingComponent* component = entry.second;
        const Velmora::StringId mode = component->mClampingMode.StringIdValue();
        if (mode == GroundClampingComponent::ClampingMode_DisabledId)
        {
            continue;
        }
        TransformComponent* transform = component->FindTransform();
        if (transform == nullptr)
        {
            continue;
        }

        osg::Vec3d position = transform->GetTranslation();
        // The distance is horizontal; height plays no part. With the default limit of 500, an
        // entity offset by (300, 400) is at exactly 500 and still clamped, while one at (300, 401)
        // is skipped.
        const auto cameraDx = static_cast<float>(position.x() - camera.x());
        const auto cameraDy = static_cast<float>(position.y() - camera.y());
        if (std::sqrt(cameraDx * cameraDx + cameraDy * cameraDy) > component->mMinDistToCamera.FloatValue())
        {
            // An entity out of range may move, or the terrain under it may change, without being
            // followed. The flag forces a fresh segment when it comes back into range.
            component->mDirty = true;
            continue;
        }

        const osg::Vec3d& last = component->mLastClampedPosition;
        const double dx = position.x() - last.x();
        const double dy = position.y() - last.y();
        const auto threshold = static_cast<double>(component->mMinMovementDelta.FloatValue());
        // The threshold applies to x and y separately, not to the length of the move. With the
        // default of 0.2, a move of (0.15, 0.15) stays below it although its length is about 0.21.
        // Slow drift still adds up, because the offset is measured from the last real clamp and
        // extrapolation leaves that position alone.
        if (component->mDirty || std::abs(dx) >= threshold || std::abs(dy) >= threshold)
        {
            osgUtil::LineSegmentIntersector& intersector = *component->mIntersector;
            // Removes the hits of the previous use, which would otherwise be taken for hits of
            // this frame.
            intersector.reset();
            // The segment runs downwards, so its first hit is the highest surface. An entity at z
            // = 50 gets a segment from 10050 to -9950.
            intersector.setStart(osg::Vec3d(position.x(), position.y(), position.z() + kSegmentHalfLength));
            intersector.setEnd(osg::Vec3d(position.x(), position.y(), position.z() - kSegmentHalfLength));
            mIntersectorGroup->addIntersector(&intersector);
            scheduled.push_back(component);
            continue;
        }

        // For a small move the terrain is taken as the plane of the last hit. A zero normal z
        // means there is no usable plane: HandleIntersection() stores a zero normal for an entity
        // that was already above the terrain in KeepAboveTerrain mode. The test also guards the
        // divisions.
        const auto normalZ = static_cast<float>(component->mTerrainNormal.z());
        if (normalZ != 0.0f)
        {
            const float slopeX = static_cast<float>(component->mTerrainNormal.x()) / normalZ;
            const float slopeY = static_cast<float>(component->mTerrainNormal.y()) / normalZ;
            // Follows the plane from the last clamped position, whose z already contains the
            // vertical offset. With a normal of (-0.6, 0, 0.8) the x term is -0.75, so a move of
            // 0.1 along x raises the height by 0.075.
            const double height = last.z() - slopeX * dx - slopeY * dy;
            // KeepAboveTerrain may only lift the entity; the other modes pull it down as well.
            const bool apply = mode == GroundClampingComponent::ClampingMode_KeepAboveTerrainId
                                   ? height > position.z()
                                   : height != position.z();
            if (apply)
            {
                position.z() = height;
                transform->SetTranslation(position);
            }
        }
        if (mode == GroundClampingComponent::ClampingMode_SetHeightAndRotationToTerrainId)
        {
            // On the assumed plane the slope is the same as at the last hit, so the rotation
            // worked out there is set again instead of being computed anew.
            transform->SetRotation(component->mLastRotation);
        }
        transform->Finished();
    }

    mIntersectionVisitor->reset();
    // Without a callback the visit makes do with tiles that are already loaded. It is set on each
    // Tick(), since FetchLODs may have changed and ClampToTerrain() clears it.
    mIntersectionVisitor->setReadCallback(mFetchLODs.BoolValue() ? mTileReads.get() : nullptr);
    mIntersectionVisitor->setTraversalMask(NodeMaskTerrain);
    mIntersectionVisitor->setIntersector(mIntersectorGroup.get());
    mIntersectionVisitor->Intersect(*intersectGroup);

    const auto& tick = static_cast<const Velmora::TickMessage&>(message);
    for (GroundClampingComponent* component : scheduled)
    {
        osgUtil::LineSegmentIntersector& intersector = *component->mIntersector;
        // Without a hit, the dirty flag and the last clamped position stay as they were. A
        // component scheduled for either reason thus normally gets another segment on the next
        // Tick().
        if (intersector.containsIntersections())
        {
            // Hits are ordered from the start of the segment, so the first is the topmost surface,
            // even if another lies closer to the entity.
            HandleIntersection(component, *intersector.getIntersections().begin(), tick.GetDeltaSimTime(),
                               tick.GetSimulationTime());
        }
    }
}

void GroundClampingSystem::HandleIntersection(GroundClampingComponent* component,
                                              const osgUtil::LineSegmentIntersector::Intersection& hit,
                                              float /*deltaSimTime*/, double /*simulationTime*/)
{
    // The transform is looked up again instead of being carried over from the scheduling loop; if
    // its type has been cleared since, the component is left alone.
    TransformComponent* transform = component->FindTransform();
    if (transform == nullptr)
    {
        return;
    }
    const Velmora::StringId mode = component->mClampingMode.StringIdValue();
    const double height = hit.getWorldIntersectPoint().z();
    const osg::Vec3d normal = hit.getWorldIntersectNormal();

    osg::Vec3d position = transform->GetTranslation();
    const float offset = component->mVerticalOffset.FloatValue();
    // With an offset of 2 and terrain at 10, an entity at 15 is high enough (10 <= 13) and keeps
    // its height. One at 11 is not (10 > 9) and is set to 12. The zero normal stored in the first
    // case tells Tick() not to extrapolate a height on small moves.
    if (mode == GroundClampingComponent::ClampingMode_KeepAboveTerrainId && height <= position.z() - offset)
    {
        component->mTerrainNormal = osg::Vec3d();
    }
    else
    {
        position.z() = height + offset;
        transform->SetTranslation(position);
        component->mTerrainNormal = normal;
    }

    if (mode == GroundClampingComponent::ClampingMode_SetHeightAndRotationToTerrainId)
    {
        const osg::Quat rotation = transform->GetRotation();
        // The tilt is worked out from where the up axis points now, not from an upright pose. An
        // entity already aligned gets practically no turn, so repeated clamps on the same slope do
        // not add up.
        const osg::Vec3f up = rotation * osg::Vec3f(0.0f, 0.0f, 1.0f);
        osg::Quat towardsNormal;
        towardsNormal.makeRotate(osg::Vec3d(up), normal);
        // The entity's rotation first, then the turn of its up axis onto the terrain normal.
        const osg::Quat aligned = rotation * towardsNormal;
        transform->SetRotation(aligned);
        component->mLastRotation = aligned;
    }

    component->mDirty = false;
    // Recorded even if the height was left alone, because the movement threshold counts from the
    // last segment that hit. The z value includes the offset, which the extrapolation in Tick()
    // relies on.
    component->mLastClampedPosition = position;
    transform->Finished();
}

// Replaces the position with the terrain hit closest to it in height, looking up to `range` above
// and below. On failure it returns false and leaves the position as it was. No vertical offset is
// added.
bool GroundClampingSystem::ClampToTerrain(osg::Vec3d& position, int range, unsigned int traversalMask)
{
    osg::ref_ptr<osg::Group> intersectGroup;
    if (!mIntersectGroup.lock(intersectGroup))
    {
        return false;
    }

    mIntersectionVisitor->reset();
    // A query reads no tiles from disk and sees just what is loaded, whatever FetchLODs says.
    mIntersectionVisitor->setReadCallback(nullptr);
    // A separate intersector keeps the query away from the components' own segments and their
    // hits.
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
        new osgUtil::LineSegmentIntersector(osg::Vec3d(position.x(), position.y(), position.z() + range),
                                            osg::Vec3d(position.x(), position.y(), position.z() - range));
    mIntersectionVisitor->setIntersector(intersector.get());
    mIntersectionVisitor->setTraversalMask(traversalMask);
    mIntersectionVisitor->Intersect(*intersectGroup);

    if (!intersector->containsIntersections())
    {
        return false;
    }

    // Unlike Tick(), which takes the topmost hit, this searches for the nearest. For a query at z
    // = 12 with surfaces at 0 and 30, the differences are 12 and 18, so the lower one wins. On a
    // tie the first hit stays, which is the higher surface if the range is positive.
    const auto queryHeight = static_cast<float>(position.z());
    float nearest = std::numeric_limits<float>::infinity();
    osg::Vec3d found;
    for (const osgUtil::LineSegmentIntersector::Intersection& hit : intersector->getIntersections())
    {
        const osg::Vec3d point = hit.getWorldIntersectPoint();
        const float difference = std::fabs(static_cast<float>(point.z()) - queryHeight);
        if (difference < nearest)
        {
            nearest = difference;
            found = point;
        }
    }
    position = found;
    return true;
}

Velmora::Property* GroundClampingSystem::ScriptGetTerrainHeight(const std::vector<const Velmora::Property*>& arguments)
{
    if (arguments.empty())
    {
        VELMORA_LOG_ERROR("Usage: getTerrainHeight(position, [range = 10000])");
        return nullptr;
    }
    // The z of the argument matters too: it is the middle of the searched range and decides
    // between several surfaces.
    osg::Vec3d position = arguments[0]->Vec3dValue();
    const int range = arguments.size() > 1 ? arguments[1]->IntValue() : kDefaultQueryRange;
    if (!ClampToTerrain(position, range, NodeMaskTerrain))
    {
        // Null tells the script that no terrain was found, which a height of 0 could not express.
        return nullptr;
    }
    return new Velmora::DoubleProperty(position.z());
}

void GroundClampingSystem::CameraAdded(const Velmora::Message& message)
{
    const auto& added = static_cast<const Velmora::CameraAddedMessage&>(message);
    // Cameras of other contexts are ignored; clamping distances are measured from a camera of
    // context 0.
    if (added.GetContextId() != 0)
    {
        return;
    }
    // The newest camera replaces the tracked one. Everything is marked for a new clamp, as the
    // distances now count from another point.
    TrackCamera(added.GetAboutEntity());
    DirtyAll();
}

void GroundClampingSystem::CameraRemoved(const Velmora::Message& message)
{
    const auto& removed = static_cast<const Velmora::CameraRemovedMessage&>(message);
    if (removed.GetAboutEntity() == mCameraEntity)
    {
        // No other camera is chosen here, so Tick() does nothing until one is tracked again.
        mCameraEntity = 0;
    }
}

void GroundClampingSystem::MapLoaded(const Velmora::Message& /*message*/)
{
    // The attach point may have come or gone with the map, so the kept name is resolved again.
    SetIntersectLayer(mIntersectLayer);
}

void GroundClampingSystem::TrackCamera(Velmora::EntityId entity)
{
    // Keeps the id rather than a pointer, so a camera deleted later leads to a failed lookup in
    // FindCamera() and not to a stale address. An entity without a camera component clears the
    // tracking.
    mCameraEntity = GetEntityManager().HasComponent(entity, CameraComponent::TYPE, false) ? entity : 0;
}

CameraComponent* GroundClampingSystem::FindCamera() const
{
    Velmora::Component* camera = nullptr;
    if (mCameraEntity == 0 || !GetEntityManager().GetComponent(mCameraEntity, CameraComponent::TYPE, camera, false))
    {
        return nullptr;
    }
    return static_cast<CameraComponent*>(camera);
}

void GroundClampingSystem::ComponentDeleted(Velmora::ComponentType type, Velmora::EntityId entity)
{
    // A new transform of the same type is taken only by the next Finished().
    GroundClampingComponent* component = GetComponent(entity);
    // The callback reports deletions of other component types as well; only the type recorded by
    // Finished() matters here. Once it is cleared, FindTransform() returns null and the entity is
    // no longer clamped.
    if (component != nullptr && component->mTransformType == type)
    {
        component->mTransformType = 0;
    }
}

}  // namespace VelmoraOSG
