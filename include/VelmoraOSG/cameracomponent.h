#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>

#include <osg/Vec4f>

#include <vector>

namespace osg {
class Camera;
}

namespace osgViewer {
class View;
}

namespace VelmoraOSG {

/// Makes its entity a camera: owns an `osg::Camera` node and keeps its projection and view
/// settings. While ContextId names a window, the camera is the master camera of that window's
/// view and shows the scene below the layer attach point LayerAttachPoint. As a transform, its
/// translation is the eye position and its rotation the viewing direction; the view matrix
/// follows Position, Up and EyeDirection only in Finished().
class CameraComponent : public TransformComponent
{
public:
    static const Velmora::ComponentType TYPE;

    static const Velmora::StringId ContextIdId;
    static const Velmora::StringId LayerAttachPointId;
    static const Velmora::StringId CullingModeId;
    static const Velmora::StringId FieldOfViewId;
    static const Velmora::StringId AspectRatioId;
    static const Velmora::StringId NearClipId;
    static const Velmora::StringId FarClipId;
    static const Velmora::StringId LODScaleId;
    static const Velmora::StringId PositionId;
    static const Velmora::StringId UpId;
    static const Velmora::StringId EyeDirectionId;
    static const Velmora::StringId ClearColorId;
    static const Velmora::StringId CullMaskId;
    static const Velmora::StringId ProjectionModeId;
    static const Velmora::StringId OrthoLeftId;
    static const Velmora::StringId OrthoRightId;
    static const Velmora::StringId OrthoBottomId;
    static const Velmora::StringId OrthoTopId;
    static const Velmora::StringId OrthoZNearId;
    static const Velmora::StringId OrthoZFarId;

    static const Velmora::StringId NoAutoNearFarCullingId;
    static const Velmora::StringId BoundingVolumeNearFarCullingId;
    static const Velmora::StringId PrimitiveNearFarCullingId;
    static const Velmora::StringId ModePerspectiveId;
    static const Velmora::StringId ModeOrthoId;

    /// The names CullingMode takes, and those ProjectionMode takes.
    static const std::vector<Velmora::StringId>& CullingModeNames();
    static const std::vector<Velmora::StringId>& ProjectionModeNames();

    CameraComponent();

    /// Rebuilds the view matrix from Position, Up and EyeDirection.
    void Finished() override;

    Velmora::ComponentType GetType() const override { return TYPE; }

    /// Records the entity on the node, then tries to bind to the window of ContextId.
    void OnAddedToEntity(Velmora::Entity& entity) override;

    /// Leaves the parent component, then emits CameraRemovedMessage, touching nothing of the
    /// component or the entity afterwards (a handler may delete either). The view keeps the camera.
    void OnRemovedFromEntity(Velmora::Entity& entity) override;

    /// Position.
    osg::Vec3d GetTranslation() const override;
    void SetTranslation(const osg::Vec3d& translation) override;
    /// The rotation that turns (0, 1, 0) into EyeDirection.
    osg::Quat GetRotation() const override;
    /// Turns (0, 1, 0) into EyeDirection; Up stays.
    void SetRotation(const osg::Quat& rotation) override;

    osg::Camera* GetCamera() const;

    int GetContextId() const { return mContextId; }
    /// -1 for no window; binds at once when the window exists.
    void SetContextId(int contextId);
    Velmora::StringId GetLayerAttachPoint() const { return mLayerAttachPoint; }
    void SetLayerAttachPoint(Velmora::StringId name);
    Velmora::StringId GetCullingMode() const { return mCullingMode; }
    /// An unknown mode is logged and stored, and leaves the camera unchanged.
    void SetCullingMode(Velmora::StringId mode);
    Velmora::StringId GetProjectionMode() const { return mProjectionMode; }
    /// A mode other than ModePerspective and ModeOrtho is kept, changes no projection, and is
    /// logged when it differs from the current mode.
    void SetProjectionMode(Velmora::StringId mode);

    double GetFieldOfView() const { return mFieldOfView; }
    void SetFieldOfView(double degrees);
    double GetAspectRatio() const { return mAspectRatio; }
    void SetAspectRatio(double ratio);
    double GetNearClip() const { return mNearClip; }
    void SetNearClip(double distance);
    double GetFarClip() const { return mFarClip; }
    void SetFarClip(double distance);
    double GetOrthoLeft() const { return mOrthoLeft; }
    void SetOrthoLeft(double value);
    double GetOrthoRight() const { return mOrthoRight; }
    void SetOrthoRight(double value);
    double GetOrthoBottom() const { return mOrthoBottom; }
    void SetOrthoBottom(double value);
    double GetOrthoTop() const { return mOrthoTop; }
    void SetOrthoTop(double value);
    double GetOrthoZNear() const { return mOrthoZNear; }
    void SetOrthoZNear(double value);
    double GetOrthoZFar() const { return mOrthoZFar; }
    void SetOrthoZFar(double value);

    float GetLODScale() const;
    void SetLODScale(float scale);
    osg::Vec4f GetClearColor() const;
    void SetClearColor(const osg::Vec4f& color);
    unsigned GetCullMask() const;
    void SetCullMask(unsigned mask);

    osg::Vec3d GetPosition() const { return mPosition.Vec3dValue(); }
    void SetPosition(const osg::Vec3d& position) { mPosition.SetVec3D(position); }
    osg::Vec3d GetUp() const { return mUp.Vec3dValue(); }
    void SetUp(const osg::Vec3d& up) { mUp.SetVec3D(up); }
    osg::Vec3d GetEyeDirection() const { return mEyeDirection.Vec3dValue(); }
    void SetEyeDirection(const osg::Vec3d& direction) { mEyeDirection.SetVec3D(direction); }

    /// Looks from Position towards Position + EyeDirection with Up as up vector.
    void UpdateViewMatrix();

    /// The projection of ProjectionMode; an unknown mode leaves it unchanged.
    void UpdateProjectionMatrix();

    /// Binds the camera to the window of ContextId, or refreshes the scene and projection of the
    /// view it is bound to already. Does nothing without entity, window or viewer.
    void TryAssignContext();

private:
    /// Takes over the master camera of the valid view that draws into ContextId's context; the
    /// bound view, or null when no view matches.
    osgViewer::View* BindToView(Velmora::Entity& entity);

    /// Shows the scene of LayerAttachPoint in the view; false when there is none to show.
    bool AttachScene(osgViewer::View& view, Velmora::EntityManager& entityManager) const;

    int mContextId = -1;
    Velmora::StringId mLayerAttachPoint = 0;
    Velmora::StringId mCullingMode = 0;
    double mFieldOfView = 0;
    double mAspectRatio = 0;
    double mNearClip = 0;
    double mFarClip = 0;
    Velmora::StringId mProjectionMode = 0;
    double mOrthoLeft = 0;
    double mOrthoRight = 0;
    double mOrthoBottom = 0;
    double mOrthoTop = 0;
    double mOrthoZNear = 0;
    double mOrthoZFar = 0;

    Velmora::DynamicIntProperty mContextIdProperty;
    Velmora::DynamicStringIdProperty mLayerAttachPointProperty;
    Velmora::DynamicStringIdProperty mCullingModeProperty;
    Velmora::DynamicDoubleProperty mFieldOfViewProperty;
    Velmora::DynamicDoubleProperty mAspectRatioProperty;
    Velmora::DynamicDoubleProperty mNearClipProperty;
    Velmora::DynamicDoubleProperty mFarClipProperty;
    Velmora::DynamicFloatProperty mLODScaleProperty;
    Velmora::Vec3dProperty mPosition;
    Velmora::Vec3dProperty mUp;
    Velmora::Vec3dProperty mEyeDirection;
    Velmora::DynamicVec4Property mClearColorProperty;
    Velmora::DynamicUIntProperty mCullMaskProperty;
    Velmora::DynamicStringIdProperty mProjectionModeProperty;
    Velmora::DynamicDoubleProperty mOrthoLeftProperty;
    Velmora::DynamicDoubleProperty mOrthoRightProperty;
    Velmora::DynamicDoubleProperty mOrthoBottomProperty;
    Velmora::DynamicDoubleProperty mOrthoTopProperty;
    Velmora::DynamicDoubleProperty mOrthoZNearProperty;
    Velmora::DynamicDoubleProperty mOrthoZFarProperty;
};

/// Owns the camera components and binds waiting cameras when their window is created. Its base
/// type is "Transform", so transform lookups that accept derived types find cameras.
/// It handles messages only while added to an entity manager, so a removed system may be deleted
/// before or after its manager.
class CameraSystem : public Velmora::DefaultEntitySystem<CameraComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit CameraSystem(Velmora::EntityManager& entityManager);
    ~CameraSystem() override;

    /// Binds the cameras of windows created while the system was out of its manager.
    void OnAddedToEntityManager(Velmora::EntityManager& entityManager) override;
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;

    /// The entity of the first camera, in storage order, whose ContextId is the id; 0 when none.
    Velmora::EntityId GetCameraEntityByContextId(int contextId) const;

    /// Binds the camera waiting for the window's context id.
    void OnWindowCreated(const Velmora::Message& message);

private:
    /// Whether one of the system's cameras draws into the context of the id.
    bool HoldsCameraOf(int contextId) const;

    MessageSubscriptions mSubscriptions;
};

}  // namespace VelmoraOSG
