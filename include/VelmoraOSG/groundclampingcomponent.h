#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/entitymanager.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>
#include <Velmora/types.h>

#include <osg/Group>
#include <osg/Quat>
#include <osg/Vec3d>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <vector>

namespace VelmoraOSG {

class CameraComponent;
class TerrainIntersectionVisitor;
class TransformComponent;

/// Keeps its entity on the terrain ("GroundClamping"): the ground-clamping system sets the
/// height, and in one mode the rotation, of the entity's transform from the terrain below it.
/// The component holds what the system needs between frames: which transform it clamps (named by
/// type, looked up at each use), its own reused intersector, the last clamped position with the
/// terrain normal there, and whether it must be intersected anew.
class GroundClampingComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId ClampingModeId;
    static const Velmora::StringId VerticalOffsetId;
    static const Velmora::StringId MinDistToCameraId;
    static const Velmora::StringId MinMovementDeltaId;

    static const Velmora::StringId ClampingMode_DisabledId;
    static const Velmora::StringId ClampingMode_KeepAboveTerrainId;
    static const Velmora::StringId ClampingMode_SetHeightToTerrainHeightId;
    static const Velmora::StringId ClampingMode_SetHeightAndRotationToTerrainId;

    /// The names ClampingMode takes; any other, 0 among them, clamps as SetHeightToTerrainHeight.
    static const std::vector<Velmora::StringId>& ClampingModeNames();

    GroundClampingComponent();

    /// Looks up the entity's transform (derived kinds included) and marks the component dirty;
    /// without a transform it logs an error and the component is skipped until the next call.
    /// An unknown "ClampingMode" is logged once until it changes and clamps as the default (0)
    /// does, setting the height to the terrain's.
    void Finished() override;
    Velmora::ComponentType GetType() const override;
    /// Remembers the entity's id and manager.
    void OnAddedToEntity(Velmora::Entity& entity) override;
    virtual bool IsInstanceOf(Velmora::ComponentType type) const;

private:
    friend class GroundClampingSystem;

    /// The transform taken by Finished() while the manager holds it, else null.
    TransformComponent* FindTransform() const;

    Velmora::StringIdProperty mClampingMode;
    Velmora::FloatProperty mVerticalOffset;
    Velmora::FloatProperty mMinDistToCamera;
    Velmora::FloatProperty mMinMovementDelta;
    // The type of the clamped transform; 0 for none.
    Velmora::ComponentType mTransformType = 0;
    // The unknown clamping mode logged last; 0 for none.
    Velmora::StringId mUnknownMode = 0;
    Velmora::EntityManager* mEntityManager = nullptr;
    Velmora::EntityId mEntityId = 0;
    osg::ref_ptr<osgUtil::LineSegmentIntersector> mIntersector;
    osg::Vec3d mLastClampedPosition;
    // Zero when no plane is to be extrapolated from.
    osg::Vec3d mTerrainNormal;
    bool mDirty = true;
    osg::Quat mLastRotation;
};

/// Clamps every ground-clamping component once per frame (on EndOfFrameMessage) near the
/// camera tracked for context 0: components that moved far enough or are dirty get a vertical
/// segment, all segments go into one intersection visit of the terrain below the attach point
/// named by IntersectLayer, and the others follow the plane of their last hit. Also answers
/// terrain-height queries ("getTerrainHeight"). The attach point's group is held weakly, the
/// camera and the transforms by entity id. The camera and transform systems may be removed or
/// deleted while clamping runs, and the system itself removed, added back or deleted at any time.
class GroundClampingSystem : public Velmora::DefaultEntitySystem<GroundClampingComponent>,
                             public Velmora::ScriptAccessor,
                             private Velmora::EntityManager::ComponentDeletedCallback
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId EnabledId;
    static const Velmora::StringId IntersectLayerId;
    static const Velmora::StringId FetchLODsId;

    /// Clamps on the "default" attach point once added to the entity manager.
    explicit GroundClampingSystem(Velmora::EntityManager& entityManager);
    ~GroundClampingSystem() override;

    /// Registers its handlers and watches deletions; tracks the camera of the map entity
    /// "cam_0", else the camera system's first camera, and looks the intersect layer up (an
    /// error record when there is none yet).
    void OnAddedToEntityManager(Velmora::EntityManager& entityManager) override;
    /// Withdraws its handlers and stops watching deletions.
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;
    bool StorePropertiesToScene() const override;

    /// True marks every component dirty.
    void SetEnabled(bool enabled);
    bool GetEnabled() const;
    /// Looks the attach point up by name and marks every component dirty; without such an
    /// attach point it logs an error and clamping stops until a later lookup finds one.
    void SetIntersectLayer(Velmora::StringId name);
    Velmora::StringId GetIntersectLayer() const;

    void DirtyAll();

    /// The per-frame run.
    void Tick(const Velmora::Message& message);

    /// Applies one hit to the component's transform, nothing without one; the times are passed
    /// on unused.
    void HandleIntersection(GroundClampingComponent* component,
                            const osgUtil::LineSegmentIntersector::Intersection& hit, float deltaSimTime,
                            double simulationTime);

    /// Replaces the position by the terrain point within `range` above or below it whose height
    /// is nearest to the position's; false, leaving the position, when nothing is hit.
    bool ClampToTerrain(osg::Vec3d& position, int range, unsigned int traversalMask);

    /// "getTerrainHeight"(position[, range = 10000]): the terrain height, or null.
    Velmora::Property* ScriptGetTerrainHeight(const std::vector<const Velmora::Property*>& arguments);

    /// Tracks the camera of the message's entity when the message is for context 0.
    void CameraAdded(const Velmora::Message& message);
    /// Stops tracking when the tracked camera's entity lost its camera.
    void CameraRemoved(const Velmora::Message& message);
    /// Looks the intersect layer up again.
    void MapLoaded(const Velmora::Message& message);

private:
    /// Forgets a transform that is about to be deleted from its entity.
    void ComponentDeleted(Velmora::ComponentType type, Velmora::EntityId entity) override;

    /// Tracks the entity's camera component, or none when it has none.
    void TrackCamera(Velmora::EntityId entity);
    /// The tracked camera while its entity has it, else null.
    CameraComponent* FindCamera() const;
    /// Withdraws the handlers and the deletion callback while they are registered.
    void Unregister();

    osg::ref_ptr<TerrainIntersectionVisitor> mIntersectionVisitor;
    osg::observer_ptr<osg::Group> mIntersectGroup;
    osg::ref_ptr<osgUtil::IntersectorGroup> mIntersectorGroup;
    // The paged tiles read for the intersections, kept across frames.
    osg::ref_ptr<osgUtil::IntersectionVisitor::ReadCallback> mTileReads;
    bool mEnabled = true;
    Velmora::StringId mIntersectLayer = 0;
    Velmora::DynamicBoolProperty mEnabledProperty;
    Velmora::DynamicStringIdProperty mIntersectLayerProperty;
    Velmora::BoolProperty mFetchLODs;
    Velmora::EntityId mCameraEntity = 0;
    // Registered exactly while the deletion callback is.
    MessageSubscriptions mSubscriptions;
};

}  // namespace VelmoraOSG
