#pragma once

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

#include <osg/Group>
#include <osg/Matrixd>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>
#include <osgManipulator/Dragger>
#include <osgManipulator/TrackballDragger>

namespace osgManipulator {
class Scale1DDragger;
class Translate1DDragger;
class Translate2DDragger;
}  // namespace osgManipulator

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

/// Turns the motion of a dragger into new matrices for an entity's transform component, which
/// it refers to without owning: during a drag the entity moves in the world as the dragger's
/// geometry does, shifted by an offset that can be changed meanwhile.
class DraggerCallback : public osgManipulator::DraggerCallback
{
public:
    explicit DraggerCallback(TransformComponent* transform);

    using osgManipulator::DraggerCallback::receive;
    /// START records the transform's matrix and place in the world; MOVE sets the transform to
    /// that matrix followed by the motion and the offset; FINISH does nothing. False for any
    /// other stage.
    bool receive(const osgManipulator::MotionCommand& command) override;

    /// Moves the transform at once by the change of the offset and keeps the new offset, which
    /// stays added to the motion until the next drag starts.
    void SetOffsetFromStart(const osg::Vec3d& offset);

    TransformComponent* GetTransformComponent() const { return mTransform; }

protected:
    ~DraggerCallback() override;

private:
    TransformComponent* mTransform;
    osg::Matrixd mStartMatrix;
    osg::Matrixd mLocalToWorld;
    osg::Matrixd mWorldToLocal;
    osg::Vec3f mOffset;
};

/// Holds a dragger in the scene and, on every cull pass, puts it at the centre of the bound of
/// an entity's transform component, sized to a constant 140 pixels on screen or to the bound's
/// radius. The placement is written during culling, on whichever thread culls, without a lock.
/// The transform component is referred to, not owned.
class DraggerContainer : public osg::Group
{
public:
    DraggerContainer(osgManipulator::Dragger* dragger, TransformComponent* transform);

    void traverse(osg::NodeVisitor& visitor) override;

    osgManipulator::Dragger* GetDragger() const { return mDragger.get(); }
    TransformComponent* GetTransformComponent() const { return mTransform; }

    void SetKeepSizeConstant(bool keep) { mKeepSizeConstant = keep; }
    void SetUseLocalCoords(bool local) { mUseLocalCoords = local; }
    void SetPivotAtBottom(bool pivot) { mPivotAtBottom = pivot; }

protected:
    ~DraggerContainer() override;

private:
    osg::ref_ptr<osgManipulator::Dragger> mDragger;
    TransformComponent* mTransform;
    float mTargetSize = 140.0f;
    bool mKeepSizeConstant = true;
    bool mUseLocalCoords = false;
    bool mPivotAtBottom = false;
};

/// An interactive handle ("Manipulator") with which the user moves, turns or scales the
/// entity's transform component. Its node is the dragger of the kind named by "DraggerType";
/// the dragger hangs, in a container of its own, under the layer attach point named by
/// "Layer" while the entity has a transform component. Every property acts at once.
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

    /// A tab box dragger, hanging nowhere.
    ManipulatorComponent();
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

    /// Hangs a new container under the attach point named by "Layer"; nothing without such an
    /// attach point or without a transform component.
    void AddToLayer();
    /// Takes the container out of the scene when the attach point it was hung under still
    /// stands under its name; the attached layer is cleared either way.
    void RemoveFromParent();

    /// Called before a component of the entity goes: when it is the transform component the
    /// callback or the container refers to, the callback leaves the dragger and the container
    /// leaves the scene, so that neither reaches the transform again.
    void ReleaseTransform(const Velmora::Component& component);

    /// The current container, null while none is made.
    DraggerContainer* GetContainer() const { return mContainer.get(); }

private:
    /// The transform component (or a derived one) of the entity on the dragger's record, or null.
    TransformComponent* FindTransform() const;
    /// Takes the container out of every group that holds it and forgets it.
    void DropContainer();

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
/// all of them. Spawners and entity cloning create no manipulators. It watches component
/// deletions so that no manipulator keeps using a transform component that goes.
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
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;
    /// False; the map writer does not ask it.
    virtual bool StoreComponentsToMap() const;

    /// Stores the flag and hands it to every component.
    void SetUseLocalCoords(bool local);
    bool GetUseLocalCoords() const { return mUseLocalCoords; }

    void ComponentDeleted(Velmora::ComponentType type, Velmora::EntityId entity) override;

private:
    bool mUseLocalCoords = false;
    bool mWatchingDeletions = true;
    Velmora::DynamicBoolProperty mUseLocalCoordsProperty;
    Velmora::BoolProperty mUseGroundClamping;
};

}  // namespace VelmoraOSG
