#pragma once

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

#include <osg/Camera>
#include <osg/Group>
#include <osg/Matrixd>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgManipulator/Dragger>
#include <osgManipulator/TrackballDragger>

#include <mutex>
#include <vector>

namespace osgManipulator {
class Scale1DDragger;
class Translate1DDragger;
class Translate2DDragger;
}  // namespace osgManipulator

namespace osg {
class View;
}  // namespace osg

namespace osgUtil {
class CullVisitor;
}  // namespace osgUtil

namespace VelmoraOSG {

class TransformComponent;

/// Moves an entity over the ground: three axis handles (red X, green Y, blue Z) and a grey
/// square handle in the plane z = 0. Its handles pick with the manipulator bit only and react
/// to the left mouse button only.
class TerrainTranslateDragger : public osgManipulator::CompositeDragger
{
public:
    TerrainTranslateDragger();

    using osgManipulator::CompositeDragger::handle;
    /// Refuses a press of any button but the left one; everything else goes to the handles.
    bool handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                osgGA::GUIActionAdapter& action) override;
    void setupDefaultGeometry() override;

protected:
    ~TerrainTranslateDragger() override;

private:
    osg::ref_ptr<osgManipulator::Translate1DDragger> mXDragger;
    osg::ref_ptr<osgManipulator::Translate1DDragger> mYDragger;
    osg::ref_ptr<osgManipulator::Translate1DDragger> mZDragger;
    osg::ref_ptr<osgManipulator::Translate2DDragger> mPlaneDragger;
};

/// The uniform handle of the scale dragger: a vertical or horizontal pointer motion from the
/// press point scales about the origin, one unit of normalised window coordinates per unit of
/// scale, without bound (left or down far enough gives zero and negative scales).
class ScaleAllDragger : public osgManipulator::Dragger
{
public:
    ScaleAllDragger();

    using osgManipulator::Dragger::handle;
    /// False, dispatching nothing, when the pointer's hits do not contain this handle or the
    /// event is no press, drag or release.
    bool handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                osgGA::GUIActionAdapter& action) override;

protected:
    ~ScaleAllDragger() override;

private:
    float mStartX = 0.0f;
    float mStartY = 0.0f;
    osg::Matrixd mLocalToWorld;
    osg::Matrixd mWorldToLocal;
};

/// Scales an entity along one axis with three handles (red along +Y, green along +Z, blue
/// along +X) or uniformly with a white cube at the origin. The axis handles pick with the
/// manipulator bit only; presses count with the left mouse button only.
class ScaleDragger : public osgManipulator::CompositeDragger
{
public:
    ScaleDragger();

    using osgManipulator::CompositeDragger::handle;
    /// Refuses a press of any button but the left one; everything else goes to the handles.
    bool handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                osgGA::GUIActionAdapter& action) override;
    void setupDefaultGeometry() override;

    /// A line from x = 0.1 to 0.5 with a knob at its end, in the colour, on an axis handle.
    void setupGeometry(osgManipulator::Scale1DDragger* handle, const osg::Vec4f& colour);

protected:
    ~ScaleDragger() override;

private:
    osg::ref_ptr<osgManipulator::Scale1DDragger> mFirstDragger;
    osg::ref_ptr<osgManipulator::Scale1DDragger> mSecondDragger;
    osg::ref_ptr<osgManipulator::Scale1DDragger> mThirdDragger;
    osg::ref_ptr<ScaleAllDragger> mAllDragger;
};

/// The toolkit's trackball dragger without auto-transform, reacting to presses of the left
/// mouse button only.
class TrackballDragger : public osgManipulator::TrackballDragger
{
public:
    TrackballDragger();

    using osgManipulator::TrackballDragger::handle;
    /// Refuses a press of any button but the left one; everything else goes to the handles.
    bool handle(const osgManipulator::PointerInfo& pointer, const osgGA::GUIEventAdapter& event,
                osgGA::GUIActionAdapter& action) override;

protected:
    ~TrackballDragger() override;
};

/// Names an entity's transform component by the entity's id and the component's own type and
/// finds it through the entity manager at each use, so that its holder never reaches a
/// transform that went, however it went. Its holder forgets the manager before the manager goes.
class TransformLink
{
public:
    /// Names nothing.
    TransformLink() = default;
    /// Names the entity's component of the transform's type.
    TransformLink(Velmora::EntityManager& entityManager, Velmora::EntityId entity, const TransformComponent& transform);

    /// The named transform while the manager holds it; null once it went or was forgotten.
    TransformComponent* Find() const;
    /// Names nothing from now on.
    void Forget() { mEntityManager = nullptr; }

    Velmora::ComponentType GetType() const { return mType; }

private:
    Velmora::EntityManager* mEntityManager = nullptr;
    Velmora::EntityId mEntity = 0;
    Velmora::ComponentType mType = 0;
};

/// Turns the motion of a dragger into new matrices for an entity's transform component, which
/// it names through a link: during a drag the entity moves in the world as the dragger's
/// geometry does, shifted by an offset that can be changed meanwhile.
class DraggerCallback : public osgManipulator::DraggerCallback
{
public:
    explicit DraggerCallback(const TransformLink& transform);

    using osgManipulator::DraggerCallback::receive;
    /// START records the transform's matrix and place in the world; MOVE sets the transform to
    /// that matrix followed by the motion and the offset; FINISH does nothing. False for any
    /// other stage and, doing nothing, once the transform is gone.
    bool receive(const osgManipulator::MotionCommand& command) override;

    /// Moves the transform at once by the change of the offset and keeps the new offset, which
    /// stays added to the motion until the next drag starts.
    void SetOffsetFromStart(const osg::Vec3d& offset);

    /// The transform, null once it is gone.
    TransformComponent* GetTransformComponent() const { return mTransform.Find(); }
    Velmora::ComponentType GetTransformType() const { return mTransform.GetType(); }
    /// Reaches no transform from now on.
    void Forget() { mTransform.Forget(); }

protected:
    ~DraggerCallback() override;

private:
    TransformLink mTransform;
    osg::Matrixd mStartMatrix;
    osg::Matrixd mLocalToWorld;
    osg::Matrixd mWorldToLocal;
    osg::Vec3f mOffset;
};

/// Holds a dragger in the scene at the centre of the bound of an entity's transform component,
/// sized to a constant 140 pixels on screen or to the bound's radius. Every cull pass draws the
/// dragger placed for its own camera and writes no node; the transform component is named through
/// a link and looked up on each pass, and once it is gone the dragger stays put.
/// Picking and dragging read the dragger's own matrix: before a view's event traversal reaches the
/// dragger, the matrix is set to the placement last culled by that view's camera, so that each
/// window picks and drags the dragger as it shows it. The update traversal sets it to the placement
/// of the first view of the viewer that culled it (of a pass outside any viewer when none did).
class DraggerContainer : public osg::Group
{
public:
    /// The transform must exist.
    DraggerContainer(osgManipulator::Dragger* dragger, const TransformLink& transform);

    void traverse(osg::NodeVisitor& visitor) override;

    /// The group's bound, computed after the transform's: the viewer computes the scene's bounds on
    /// the frame thread before the culls, and the culls then read the transform's bound computed,
    /// also when the transform is not in the scene.
    osg::BoundingSphere computeBound() const override;

    /// Sets the dragger's matrix to the placement of the viewer's first view, if it culled one,
    /// and marks the bound for computing again; only the frame thread calls it, from the update
    /// traversal.
    void PlaceForInteraction();

    osgManipulator::Dragger* GetDragger() const { return mDragger.get(); }
    /// The transform, null once it is gone.
    TransformComponent* GetTransformComponent() const { return mTransform.Find(); }
    Velmora::ComponentType GetTransformType() const { return mTransform.GetType(); }
    /// Places the dragger no more.
    void Forget() { mTransform.Forget(); }

    void SetKeepSizeConstant(bool keep) { mKeepSizeConstant = keep; }
    void SetUseLocalCoords(bool local) { mUseLocalCoords = local; }
    void SetPivotAtBottom(bool pivot) { mPivotAtBottom = pivot; }

protected:
    ~DraggerContainer() override;

private:
    /// The placement a camera culled last.
    struct CulledPlacement
    {
        /// Null for a pass outside any camera.
        const osg::Camera* camera;
        /// Tells a camera that went from a new one at its address.
        osg::observer_ptr<osg::Camera> alive;
        osg::Matrixd placement;
    };

    /// The dragger's matrix for the view of the pass.
    osg::Matrixd ComputePlacement(osgUtil::CullVisitor& cull, const TransformComponent& transform) const;
    /// Culls the dragger's state and children as if its matrix were the placement.
    void CullPlaced(osgUtil::CullVisitor& cull, const osg::Matrixd& placement);
    /// Keeps the placement as the one the pass's camera culled last.
    void HandOver(osgUtil::CullVisitor& cull, const osg::Matrixd& placement);
    /// Sets the dragger's matrix to the placement last culled by the view's camera, or by its
    /// first slave camera that culled one; a null view stands for passes outside any camera.
    /// False, changing nothing, when none did.
    bool PlaceFor(const osg::View* view);
    /// The entry of the camera; null when it culled nothing. The hand-over mutex is held.
    CulledPlacement* FindCulled(const osg::Camera* camera);

    osg::ref_ptr<osgManipulator::Dragger> mDragger;
    TransformLink mTransform;
    float mTargetSize = 140.0f;
    bool mKeepSizeConstant = true;
    bool mUseLocalCoords = false;
    bool mPivotAtBottom = false;
    mutable bool mComputingBound = false;

    // Written by cull threads, read by the frame thread.
    std::mutex mHandOverMutex;
    std::vector<CulledPlacement> mCulled;
};

/// An interactive handle ("Manipulator") with which the user moves, turns or scales the
/// entity's transform component. Its node is the dragger of the kind named by "DraggerType";
/// the dragger hangs, in a container of its own (one at most), under the layer attach point
/// named by "Layer" while the entity has a transform component. Every property acts at once.
class ManipulatorComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId LayerId;
    static const Velmora::StringId DraggerTypeId;
    static const Velmora::StringId OffsetFromStartId;
    static const Velmora::StringId UseLocalCoordsId;
    static const Velmora::StringId KeepSizeConstantId;
    static const Velmora::StringId PivotAtBottomId;

    static const Velmora::StringId TabPlaneDraggerId;
    static const Velmora::StringId TabPlaneTrackballDraggerId;
    static const Velmora::StringId TabBoxTrackballDraggerId;
    static const Velmora::StringId TrackballDraggerId;
    static const Velmora::StringId Translate1DDraggerId;
    static const Velmora::StringId Translate2DDraggerId;
    static const Velmora::StringId TranslateAxisDraggerId;
    static const Velmora::StringId TabBoxDraggerId;
    static const Velmora::StringId TerrainTranslateDraggerId;
    static const Velmora::StringId ScaleDraggerId;
    /// The names DraggerType takes.
    static const std::vector<Velmora::StringId>& DraggerTypeNames();

    /// A tab box dragger, hanging nowhere.
    ManipulatorComponent();
    /// Detaches, told or not.
    ~ManipulatorComponent() override;

    /// Connects the dragger to the entity's transform component and attaches the container.
    void Finished() override;
    Velmora::ComponentType GetType() const override;
    /// Records the entity on the dragger and takes the system's "UseLocalCoords".
    void OnAddedToEntity(Velmora::Entity& entity) override;
    /// Detaches the container, then leaves the parent component's group.
    void OnRemovedFromEntity(Velmora::Entity& entity) override;
    /// True for "Manipulator" only.
    virtual bool IsInstanceOf(Velmora::ComponentType type) const;

    /// Moves the container to the attach point of that name; nothing when it hangs there already.
    void SetLayer(Velmora::StringId layer);
    Velmora::StringId GetLayer() const { return mLayer; }

    /// Replaces the dragger by one of the named kind, detached and without callback until
    /// Finished(); an unknown kind is logged and leaves the old dragger, detached.
    void SetDraggerType(Velmora::StringId type);
    Velmora::StringId GetDraggerType() const { return mDraggerType; }

    void SetOffsetFromStart(const osg::Vec3d& offset);
    osg::Vec3d GetOffsetFromStart() const;

    void SetUseLocalCoords(bool local);
    bool GetUseLocalCoords() const { return mUseLocalCoords; }
    void SetKeepSizeConstant(bool keep);
    bool GetKeepSizeConstant() const { return mKeepSizeConstant; }
    void SetPivotAtBottom(bool pivot);
    bool GetPivotAtBottom() const { return mPivotAtBottom; }

    osgManipulator::Dragger* GetDragger() const;

    /// Replaces the container by a new one under the attach point named by "Layer"; without
    /// such an attach point or without a transform component the old one goes all the same.
    void AddToLayer();
    /// Takes the container out of every group that holds it and forgets it.
    void RemoveFromParent();

    /// Called before a component of the entity goes: when it is of the type of the transform
    /// component the callback or the container names, the callback leaves the dragger and the
    /// container leaves the scene.
    void ReleaseTransform(Velmora::ComponentType type);

    /// The callback leaves the dragger and the container the scene; Finished() brings them back.
    void Detach();

    /// The current container, null while none is made.
    DraggerContainer* GetContainer() const { return mContainer.get(); }

private:
    /// The transform component (or a derived one) of the entity on the dragger's record, or null.
    TransformComponent* FindTransform() const;
    /// The link to that transform, naming nothing without one.
    TransformLink LinkTransform() const;
    /// Takes the callback off the dragger and forgets it.
    void DropCallback();

    Velmora::StringId mLayer;
    Velmora::StringId mAttachedLayer = 0;
    Velmora::StringId mDraggerType = 0;
    osg::Vec3f mOffsetFromStart;
    bool mUseLocalCoords = false;
    bool mKeepSizeConstant = true;
    bool mPivotAtBottom = false;
    osg::ref_ptr<DraggerCallback> mCallback;
    osg::ref_ptr<DraggerContainer> mContainer;

    Velmora::DynamicStringIdProperty mLayerProperty;
    Velmora::DynamicStringIdProperty mDraggerTypeProperty;
    Velmora::DynamicVec3dProperty mOffsetFromStartProperty;
    Velmora::DynamicBoolProperty mUseLocalCoordsProperty;
    Velmora::DynamicBoolProperty mKeepSizeConstantProperty;
    Velmora::DynamicBoolProperty mPivotAtBottomProperty;
};

/// The entity system of manipulator components, with the switch "UseLocalCoords" shared by
/// all of them. Spawners and entity cloning create no manipulators. While in its entity manager
/// it watches component deletions so that no manipulator keeps using a transform component that
/// goes. Its components, the transforms and their systems, and the system itself may be removed
/// or deleted at any time, and the scene drawn after the entity manager is gone.
class ManipulatorSystem : public Velmora::DefaultEntitySystem<ManipulatorComponent>,
                          public Velmora::EntityManager::ComponentDeletedCallback
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId UseLocalCoordsId;
    static const Velmora::StringId UseGroundClampingId;

    explicit ManipulatorSystem(Velmora::EntityManager& entityManager);
    ~ManipulatorSystem() override;

    bool AllowComponentCreationBySpawner() const override;
    /// Watches deletions and hangs every manipulator whose entity still exists again.
    void OnAddedToEntityManager(Velmora::EntityManager& entityManager) override;
    /// Stops watching deletions and detaches every manipulator.
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;
    /// False; the map writer does not ask it.
    virtual bool StoreComponentsToMap() const;

    /// Stores the flag and hands it to every component.
    void SetUseLocalCoords(bool local);
    bool GetUseLocalCoords() const { return mUseLocalCoords; }

    void ComponentDeleted(Velmora::ComponentType type, Velmora::EntityId entity) override;

private:
    bool mUseLocalCoords = false;
    bool mWatchingDeletions = false;
    Velmora::DynamicBoolProperty mUseLocalCoordsProperty;
    Velmora::BoolProperty mUseGroundClamping;
};

}  // namespace VelmoraOSG
