/*
 * Wraps an osg::Camera as an entity component and ties it to the window whose graphics context id
 * equals the component's ContextId. Projection setters store their value and rebuild the matrix at
 * once, while the view matrix is built from position, eye direction and up when Finished runs.
 * TryAssignContext does the tying: BindToView takes the window over from the camera that draws
 * there, and AttachScene then gives the view its scene. It runs whenever the context id, the
 * attach point or the entity is set, and the camera system runs it when a window is created, so
 * camera and window may come in either order.
 */
#include <VelmoraOSG/cameracomponent.h>

#include "nametable.h"

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/osginputinterface.h>
#include <VelmoraOSG/osgsysteminterface.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/inputinterface.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>

#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/State>
#include <osg/StateSet>
#include <osgViewer/CompositeViewer>
#include <osgViewer/View>

#include <algorithm>
#include <string>

namespace VelmoraOSG {

using Velmora::StringId;

const Velmora::ComponentType CameraComponent::TYPE = Velmora::SID("Camera");

const StringId CameraComponent::ContextIdId = Velmora::SID("ContextId");
const StringId CameraComponent::LayerAttachPointId = Velmora::SID("LayerAttachPoint");
const StringId CameraComponent::CullingModeId = Velmora::SID("CullingMode");
const StringId CameraComponent::FieldOfViewId = Velmora::SID("FieldOfView");
const StringId CameraComponent::AspectRatioId = Velmora::SID("AspectRatio");
const StringId CameraComponent::NearClipId = Velmora::SID("NearClip");
const StringId CameraComponent::FarClipId = Velmora::SID("FarClip");
const StringId CameraComponent::LODScaleId = Velmora::SID("LODScale");
const StringId CameraComponent::PositionId = Velmora::SID("Position");
const StringId CameraComponent::UpId = Velmora::SID("Up");
const StringId CameraComponent::EyeDirectionId = Velmora::SID("EyeDirection");
const StringId CameraComponent::ClearColorId = Velmora::SID("ClearColor");
const StringId CameraComponent::CullMaskId = Velmora::SID("CullMask");
const StringId CameraComponent::ProjectionModeId = Velmora::SID("ProjectionMode");
const StringId CameraComponent::OrthoLeftId = Velmora::SID("OrthoLeft");
const StringId CameraComponent::OrthoRightId = Velmora::SID("OrthoRight");
const StringId CameraComponent::OrthoBottomId = Velmora::SID("OrthoBottom");
const StringId CameraComponent::OrthoTopId = Velmora::SID("OrthoTop");
const StringId CameraComponent::OrthoZNearId = Velmora::SID("OrthoZNear");
const StringId CameraComponent::OrthoZFarId = Velmora::SID("OrthoZFar");

// These are values for CullingMode and ProjectionMode, not names of properties.
const StringId CameraComponent::NoAutoNearFarCullingId = Velmora::SID("NoAutoNearFarCulling");
const StringId CameraComponent::BoundingVolumeNearFarCullingId = Velmora::SID("BoundingVolumeNearFarCulling");
const StringId CameraComponent::PrimitiveNearFarCullingId = Velmora::SID("PrimitiveNearFarCulling");
const StringId CameraComponent::ModePerspectiveId = Velmora::SID("ModePerspective");
const StringId CameraComponent::ModeOrthoId = Velmora::SID("ModeOrtho");

// Made from the same name as CameraComponent::TYPE, and therefore the same id.
const Velmora::ComponentType CameraSystem::TYPE = Velmora::SID("Camera");

namespace {

// Built on the first call. SetCullingMode looks modes up here and CullingModeNames lists them from
// here, so a mode added to the table is both accepted and listed.
const NameTable<osg::CullSettings::ComputeNearFarMode>& CullingModes()
{
    static const NameTable<osg::CullSettings::ComputeNearFarMode> modes = {
        {CameraComponent::NoAutoNearFarCullingId, osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR},
        {CameraComponent::BoundingVolumeNearFarCullingId, osg::CullSettings::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES},
        {CameraComponent::PrimitiveNearFarCullingId, osg::CullSettings::COMPUTE_NEAR_FAR_USING_PRIMITIVES}};
    return modes;
}

// Null when no interface is installed or when it is of another kind; BindToView then binds
// nothing.
OSGSystemInterface* GetOSGSystemInterface()
{
    return dynamic_cast<OSGSystemInterface*>(Velmora::GetSystemInterface());
}

// The master camera of the view, or its first slave's when the master draws nowhere; null
// (logged) when neither has a graphics context.
osg::Camera* GetDrawingCamera(osgViewer::View& view)
{
    osg::Camera* camera = view.getCamera();
    if (camera->getGraphicsContext() == nullptr && view.getNumSlaves() > 0)
    {
        camera = view.getSlave(0)._camera.get();
    }
    if (camera == nullptr || camera->getGraphicsContext() == nullptr)
    {
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "TryAssignContext",
                       "Camera without graphics context found!");
        return nullptr;
    }
    return camera;
}

// A context without a state has no id and matches nothing. The id is compared as a signed number
// because ContextId is signed, with -1 for no window.
bool HasContextId(const osg::GraphicsContext* context, int contextId)
{
    return context != nullptr && context->getState() != nullptr &&
           static_cast<int>(context->getState()->getContextID()) == contextId;
}

void AddInputHandler(osgViewer::View& view)
{
    auto* input = dynamic_cast<OSGInputInterface*>(Velmora::GetInputInterface());
    if (input == nullptr || input->GetEventHandler() == nullptr)
    {
        return;
    }
    osgViewer::View::EventHandlers& handlers = view.getEventHandlers();
    // A view can be bound more than once, and a handler added twice would see every event twice.
    if (std::find(handlers.begin(), handlers.end(), input->GetEventHandler()) == handlers.end())
    {
        view.addEventHandler(input->GetEventHandler());
    }
}

// Whether the node is the scene or lies below it: a camera there cannot hold that scene, or the
// graph would contain itself (and every traversal of it would recurse without end).
bool LiesIn(const osg::Node& node, const osg::Node& scene)
{
    if (&node == &scene)
    {
        return true;
    }
    // A node can have several parents, so there is one path for each way up to a root; finding the
    // scene on one of them is enough.
    for (const osg::NodePath& path : node.getParentalNodePaths())
    {
        if (std::find(path.begin(), path.end(), &scene) != path.end())
        {
            return true;
        }
    }
    return false;
}

void LogCameraInsideScene(const Velmora::Entity* entity, int contextId)
{
    VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "TryAssignContext",
                   "Cannot show the scene through the camera of entity "
                       << Velmora::DescribeEntity(entity) << " on context " << contextId
                       << ": its camera hangs inside that scene (attached by a layer or a group)");
}

// A camera that takes a window from another camera component's camera leaves that one drawing
// nowhere until its ContextId is set again; where a map's camera takes the window of a camera
// made in code, that is seldom what was meant.
void ReportTakeover(const Velmora::Entity& entity, const osg::Camera& previous, int contextId)
{
    // The holder is read from the camera's user data. A camera without an entity record, or one of
    // this same entity, changes hands without a warning.
    const auto* record = dynamic_cast<const EntityData*>(previous.getUserData());
    const Velmora::Entity* holder = record == nullptr ? nullptr : record->GetEntity();
    if (holder == nullptr || holder == &entity)
    {
        return;
    }
    VELMORA_LOG_AS(Velmora::LogLevel::SeverityWarning, "TryAssignContext",
                   "Camera of entity " << Velmora::DescribeEntity(&entity) << " takes context " << contextId
                                       << " from the camera of entity " << Velmora::DescribeEntity(holder)
                                       << ", which shows nothing until its ContextId is set again");
}

}  // namespace

const std::vector<StringId>& CameraComponent::CullingModeNames()
{
    return CullingModes().Names();
}

// SetProjectionMode checks against this list. A mode added here also needs a branch in
// UpdateProjectionMatrix, or choosing it leaves the matrix as it was.
const std::vector<StringId>& CameraComponent::ProjectionModeNames()
{
    static const std::vector<StringId> modes = {ModePerspectiveId, ModeOrthoId};
    return modes;
}

// The dynamic properties hold no value of their own but call a setter and getter of this object.
// Position, up and eye direction are stored values: setting one of these properties does not by
// itself reach the camera, UpdateViewMatrix carries them over.
CameraComponent::CameraComponent()
    : TransformComponent(new osg::Camera)
    , mContextIdProperty(Velmora::DynamicIntProperty::SetValueCB(this, &CameraComponent::SetContextId),
                         Velmora::DynamicIntProperty::GetValueCB(this, &CameraComponent::GetContextId))
    , mLayerAttachPointProperty(
          Velmora::DynamicStringIdProperty::SetValueCB(this, &CameraComponent::SetLayerAttachPoint),
          Velmora::DynamicStringIdProperty::GetValueCB(this, &CameraComponent::GetLayerAttachPoint))
    , mCullingModeProperty(Velmora::DynamicStringIdProperty::SetValueCB(this, &CameraComponent::SetCullingMode),
                           Velmora::DynamicStringIdProperty::GetValueCB(this, &CameraComponent::GetCullingMode))
    , mFieldOfViewProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetFieldOfView),
                           Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetFieldOfView))
    , mAspectRatioProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetAspectRatio),
                           Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetAspectRatio))
    , mNearClipProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetNearClip),
                        Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetNearClip))
    , mFarClipProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetFarClip),
                       Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetFarClip))
    , mLODScaleProperty(Velmora::DynamicFloatProperty::SetValueCB(this, &CameraComponent::SetLODScale),
                        Velmora::DynamicFloatProperty::GetValueCB(this, &CameraComponent::GetLODScale))
    , mPosition(osg::Vec3d(0, 0, 0))
    , mUp(osg::Vec3d(0, 0, 1))
    , mEyeDirection(osg::Vec3d(0, 1, 0))
    , mClearColorProperty(Velmora::DynamicVec4Property::SetValueCB(this, &CameraComponent::SetClearColor),
                          Velmora::DynamicVec4Property::GetValueCB(this, &CameraComponent::GetClearColor))
    , mCullMaskProperty(Velmora::DynamicUIntProperty::SetValueCB(this, &CameraComponent::SetCullMask),
                        Velmora::DynamicUIntProperty::GetValueCB(this, &CameraComponent::GetCullMask))
    , mProjectionModeProperty(
          Velmora::DynamicStringIdProperty::SetValueCB(this, &CameraComponent::SetProjectionMode),
          Velmora::DynamicStringIdProperty::GetValueCB(this, &CameraComponent::GetProjectionMode))
    , mOrthoLeftProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetOrthoLeft),
                         Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetOrthoLeft))
    , mOrthoRightProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetOrthoRight),
                          Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetOrthoRight))
    , mOrthoBottomProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetOrthoBottom),
                           Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetOrthoBottom))
    , mOrthoTopProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetOrthoTop),
                        Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetOrthoTop))
    , mOrthoZNearProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetOrthoZNear),
                          Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetOrthoZNear))
    , mOrthoZFarProperty(Velmora::DynamicDoubleProperty::SetValueCB(this, &CameraComponent::SetOrthoZFar),
                         Velmora::DynamicDoubleProperty::GetValueCB(this, &CameraComponent::GetOrthoZFar))
{
    Register(ContextIdId, &mContextIdProperty);
    Register(LayerAttachPointId, &mLayerAttachPointProperty);
    Register(CullingModeId, &mCullingModeProperty);
    Register(FieldOfViewId, &mFieldOfViewProperty);
    Register(AspectRatioId, &mAspectRatioProperty);
    Register(NearClipId, &mNearClipProperty);
    Register(FarClipId, &mFarClipProperty);
    Register(LODScaleId, &mLODScaleProperty);
    Register(PositionId, &mPosition);
    Register(UpId, &mUp);
    Register(EyeDirectionId, &mEyeDirection);
    Register(ClearColorId, &mClearColorProperty);
    Register(CullMaskId, &mCullMaskProperty);
    Register(ProjectionModeId, &mProjectionModeProperty);
    Register(OrthoLeftId, &mOrthoLeftProperty);
    Register(OrthoRightId, &mOrthoRightProperty);
    Register(OrthoBottomId, &mOrthoBottomProperty);
    Register(OrthoTopId, &mOrthoTopProperty);
    Register(OrthoZNearId, &mOrthoZNearProperty);
    Register(OrthoZFarId, &mOrthoZFarProperty);

    // There is no entity yet, so the binding this setter tries ends at once and only the name is
    // stored.
    SetLayerAttachPoint(LayerAttachPointSystem::RootId);

    osg::Camera* camera = GetCamera();
    // The camera may become a view's master, at the top of all that is drawn, so its state set
    // supplies the default GL state the scene builds on.
    camera->setStateSet(new osg::StateSet);
    camera->getStateSet()->setGlobalDefaults();
    camera->setCullMask(NodeMaskVisible);

    mUp.SetVec3D(osg::Vec3d(0, 0, 1));
    mEyeDirection.SetVec3D(osg::Vec3d(0, 1, 0));
    // Assigned directly, because each setter would rebuild the projection from values not all set
    // yet. SetProjectionMode below builds it once, with 45 degrees, an aspect of 1 and clip
    // distances 1 and 10000.
    mNearClip = 1;
    mAspectRatio = 1;
    mProjectionMode = ModePerspectiveId;
    mFieldOfView = 45;
    mFarClip = 10000;

    SetClearColor(osg::Vec4f(0.5f, 0.5f, 0.5f, 1.0f));
    SetProjectionMode(ModePerspectiveId);

    // These bounds play no part in the perspective matrix just built; they count once the mode
    // becomes ModeOrtho.
    mOrthoLeft = -1000;
    mOrthoRight = 1000;
    mOrthoBottom = -1000;
    mOrthoTop = 1000;
    mOrthoZNear = -10000;
    mOrthoZFar = 10000;

    // With the automatic computation off, the clip distances hold as set instead of being fitted
    // to the scene while culling.
    SetCullingMode(NoAutoNearFarCullingId);
    camera->setAllowEventFocus(true);
}

// Position, eye direction and up are set one by one, so the view matrix is built once, when the
// whole batch is in.
void CameraComponent::Finished()
{
    UpdateViewMatrix();
}

void CameraComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    // The base class goes first, since TryAssignContext gives up while GetNodeEntity finds no
    // entity. A ContextId set before this point was only stored and takes effect now.
    TransformComponent::OnAddedToEntity(entity);
    TryAssignContext();
}

void CameraComponent::OnRemovedFromEntity(Velmora::Entity& entity)
{
    // The announcement comes last: a handler may kill the entity or delete this component, and
    // nothing of either is touched after it.
    Velmora::MessagePump& pump = entity.GetEntityManager().GetMessagePump();
    Velmora::CameraRemovedMessage message;
    message.SetAboutEntity(entity.GetId());
    TransformComponent::OnRemovedFromEntity(entity);
    pump.EmitMessage(message);
}

// A camera's transform is its viewpoint: translation stands for Position and rotation for
// EyeDirection, instead of a matrix on the node.
osg::Vec3d CameraComponent::GetTranslation() const
{
    return GetPosition();
}

void CameraComponent::SetTranslation(const osg::Vec3d& translation)
{
    SetPosition(translation);
}

osg::Quat CameraComponent::GetRotation() const
{
    osg::Quat rotation;
    // The rotation is the shortest turn from +Y, the direction of an unrotated camera, to the eye
    // direction. An eye direction of (1, 0, 0) gives a turn of -90 degrees about Z. Up has no part
    // in it.
    rotation.makeRotate(osg::Vec3d(0, 1, 0), GetEyeDirection());
    return rotation;
}

void CameraComponent::SetRotation(const osg::Quat& rotation)
{
    // The reverse of GetRotation: a turn of 90 degrees about Z makes the eye direction (-1, 0, 0).
    // Up stays as it is, so a roll contained in the rotation is not kept.
    SetEyeDirection(rotation * osg::Vec3d(0, 1, 0));
}

osg::Camera* CameraComponent::GetCamera() const
{
    // The cast holds because the constructor gives the base class an osg::Camera as its node.
    return static_cast<osg::Camera*>(GetNode());
}

void CameraComponent::SetContextId(int contextId)
{
    // With -1 the value is only stored: TryAssignContext then returns early, and a window the
    // camera already holds stays with it.
    mContextId = contextId;
    TryAssignContext();
}

void CameraComponent::SetLayerAttachPoint(StringId name)
{
    // When the camera already has its window, the call below leaves the window alone and only
    // exchanges the scene.
    mLayerAttachPoint = name;
    TryAssignContext();
}

void CameraComponent::SetCullingMode(StringId mode)
{
    // Stored before the lookup, so an unknown mode becomes the property's value while the camera
    // keeps the computation it had.
    mCullingMode = mode;
    osg::CullSettings::ComputeNearFarMode computeMode;
    if (!CullingModes().Find(mode, computeMode))
    {
        VELMORA_LOG_ERROR("Unknown culling mode: " << Velmora::GetStringFromSID(mode));
        return;
    }
    GetCamera()->setComputeNearFarMode(computeMode);
}

void CameraComponent::SetProjectionMode(StringId mode)
{
    const std::vector<StringId>& known = ProjectionModeNames();
    // The comparison with the stored mode keeps the log short: setting the same unknown mode again
    // reports nothing more.
    if (std::find(known.begin(), known.end(), mode) == known.end() && mode != mProjectionMode)
    {
        VELMORA_LOG_ERROR("Camera of entity " << Velmora::DescribeEntity(GetNodeEntity())
                                              << ": unknown ProjectionMode " << Velmora::GetStringFromSID(mode)
                                              << ", keeping the projection");
    }
    mProjectionMode = mode;
    UpdateProjectionMatrix();
}

// The angle is the vertical one. In ortho mode the rebuild does not use it, so a new value waits
// in the field until the mode is perspective again; aspect ratio and clip distances behave the
// same way.
void CameraComponent::SetFieldOfView(double degrees)
{
    mFieldOfView = degrees;
    UpdateProjectionMatrix();
}

void CameraComponent::SetAspectRatio(double ratio)
{
    mAspectRatio = ratio;
    UpdateProjectionMatrix();
}

void CameraComponent::SetNearClip(double distance)
{
    mNearClip = distance;
    UpdateProjectionMatrix();
}

void CameraComponent::SetFarClip(double distance)
{
    mFarClip = distance;
    UpdateProjectionMatrix();
}

// The six ortho bounds mirror this: they are kept in perspective mode and applied once ModeOrtho
// is set. Setting several in a row rebuilds the matrix each time, and the last call leaves the
// complete result.
void CameraComponent::SetOrthoLeft(double value)
{
    mOrthoLeft = value;
    UpdateProjectionMatrix();
}

void CameraComponent::SetOrthoRight(double value)
{
    mOrthoRight = value;
    UpdateProjectionMatrix();
}

void CameraComponent::SetOrthoBottom(double value)
{
    mOrthoBottom = value;
    UpdateProjectionMatrix();
}

void CameraComponent::SetOrthoTop(double value)
{
    mOrthoTop = value;
    UpdateProjectionMatrix();
}

// May be negative, unlike a perspective near distance: the defaults of -10000 and 10000 also show
// what lies behind the viewpoint.
void CameraComponent::SetOrthoZNear(double value)
{
    mOrthoZNear = value;
    UpdateProjectionMatrix();
}

void CameraComponent::SetOrthoZFar(double value)
{
    mOrthoZFar = value;
    UpdateProjectionMatrix();
}

// LOD scale, clear color and cull mask have no field in the component. The camera holds them, so a
// change made directly on it shows in the property too.
float CameraComponent::GetLODScale() const
{
    return GetCamera()->getLODScale();
}

void CameraComponent::SetLODScale(float scale)
{
    GetCamera()->setLODScale(scale);
}

osg::Vec4f CameraComponent::GetClearColor() const
{
    return GetCamera()->getClearColor();
}

void CameraComponent::SetClearColor(const osg::Vec4f& color)
{
    GetCamera()->setClearColor(color);
}

unsigned CameraComponent::GetCullMask() const
{
    return GetCamera()->getCullMask();
}

void CameraComponent::SetCullMask(unsigned mask)
{
    GetCamera()->setCullMask(mask);
}

void CameraComponent::UpdateViewMatrix()
{
    const osg::Vec3d position = GetPosition();
    // The look-at call wants a point, not a direction: position (0, 0, 5) with eye direction (0,
    // 1, 0) looks at (0, 1, 5). The direction need not have unit length, but it must not be zero
    // or parallel to up, since no sideways axis could be derived then.
    GetCamera()->setViewMatrixAsLookAt(position, position + GetEyeDirection(), GetUp());
}

// A mode that is neither of the two matches no branch and leaves the last matrix in place, which
// is how SetProjectionMode keeps the projection.
void CameraComponent::UpdateProjectionMatrix()
{
    if (mProjectionMode == ModePerspectiveId)
    {
        GetCamera()->setProjectionMatrixAsPerspective(mFieldOfView, mAspectRatio, mNearClip, mFarClip);
    }
    else if (mProjectionMode == ModeOrthoId)
    {
        GetCamera()->setProjectionMatrixAsOrtho(mOrthoLeft, mOrthoRight, mOrthoBottom, mOrthoTop, mOrthoZNear,
                                               mOrthoZFar);
    }
}

void CameraComponent::TryAssignContext()
{
    Velmora::Entity* entity = GetNodeEntity();
    // Both an entity and a context id are needed. Whichever is set later calls this method again,
    // so returning early loses nothing.
    if (entity == nullptr || mContextId == -1)
    {
        return;
    }

    osg::Camera* camera = GetCamera();
    osgViewer::View* view = nullptr;
    // A camera that already draws to the wanted context skips the takeover, so setting the same id
    // again neither stops the threads nor announces the camera a second time.
    if (HasContextId(camera->getGraphicsContext(), mContextId))
    {
        view = dynamic_cast<osgViewer::View*>(camera->getView());
    }
    else
    {
        view = BindToView(*entity);
    }
    if (view == nullptr)
    {
        return;
    }
    if (AttachScene(*view, entity->GetEntityManager()))
    {
        // From here on the projection follows the component's own values, AspectRatio among them.
        // When no scene could be attached, the one BindToView left stays.
        UpdateProjectionMatrix();
    }
}

// Looks for the view whose drawing camera has the wanted context and puts this component's camera
// in its place. The test that can refuse comes before the first change, so a refusal leaves both
// cameras as they were. Null means no viewer, no such window, or a refusal.
osgViewer::View* CameraComponent::BindToView(Velmora::Entity& entity)
{
    OSGSystemInterface* systemInterface = GetOSGSystemInterface();
    osgViewer::ViewerBase* viewer = systemInterface != nullptr ? systemInterface->GetViewer() : nullptr;
    if (viewer == nullptr)
    {
        return nullptr;
    }

    osg::Camera* camera = GetCamera();
    // Read now, because setCamera below overwrites it; the end of the method needs it to drop the
    // view left behind.
    osg::View* previousView = camera->getView();
    osgViewer::ViewerBase::Views views;
    viewer->getViews(views, true);
    for (osgViewer::View* view : views)
    {
        osg::Camera* found = GetDrawingCamera(*view);
        if (found == nullptr || !HasContextId(found->getGraphicsContext(), mContextId))
        {
            continue;
        }

        // The children are about to move under this camera, so it must not lie below any of them.
        for (unsigned i = 0; i < found->getNumChildren(); ++i)
        {
            if (LiesIn(*camera, *found->getChild(i)))
            {
                LogCameraInsideScene(&entity, mContextId);
                return nullptr;
            }
        }
        ReportTakeover(entity, *found, mContextId);
        // The window changes cameras while no thread draws it; threads the host stopped stay so.
        const bool threaded = viewer->areThreadsRunning();
        if (threaded)
        {
            viewer->stopThreading();
        }
        // Held by a counted reference, since the camera that gives the context up may own the last
        // one.
        osg::ref_ptr<osg::GraphicsContext> context = found->getGraphicsContext();
        // A camera coming from a window that showed the same scene holds it already.
        for (unsigned i = 0; i < found->getNumChildren(); ++i)
        {
            if (!camera->containsNode(found->getChild(i)))
            {
                camera->addChild(found->getChild(i));
            }
        }
        // The old camera lets go before the new one takes hold, so the window never has two
        // cameras drawing to it.
        found->setGraphicsContext(nullptr);
        camera->setGraphicsContext(context.get());
        view->setName(context->getName());
        // The view may have held the last reference to its old camera, so found must not be used
        // after this.
        view->setCamera(camera);
        // The master now draws to the window itself, and a slave left over would go on rendering
        // beside it. Index 0 is removed each time because the others move down.
        while (view->getNumSlaves() > 0)
        {
            view->removeSlave(0);
        }
        // A viewer marked as done would leave its run loop although it has a window to show.
        viewer->setDone(false);
        if (threaded)
        {
            viewer->startThreading();
        }

        Velmora::CameraAddedMessage added;
        added.SetAboutEntity(entity.GetId());
        added.SetContextId(static_cast<unsigned>(mContextId));
        // Queued and not emitted, so that no handler runs while the view is only half set up.
        entity.GetEntityManager().GetMessagePump().EnqueueMessage(added);

        AddInputHandler(*view);

        // A missing attach point is logged but does not undo the takeover; AttachScene, called
        // next, then leaves the scene unchanged.
        if (mLayerAttachPoint != LayerAttachPointSystem::RootId)
        {
            LayerAttachPointComponent* point = GetAttachPoint(entity.GetEntityManager(), mLayerAttachPoint);
            if (point != nullptr)
            {
                systemInterface->InstallUpdateCallback(point->GetNode());
            }
            else
            {
                VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "TryAssignContext",
                               "Cannot install update callback for layer attach point "
                                   << Velmora::GetStringFromSID(mLayerAttachPoint));
            }
        }

        const osg::GraphicsContext::Traits* traits = context->getTraits();
        if (traits != nullptr)
        {
            // The cast keeps the fraction: 1280 by 720 gives 1.78, where whole numbers would give
            // 1.
            const double windowAspect = static_cast<double>(traits->width) / traits->height;
            double fieldOfView = 0;
            double aspect = 0;
            double nearClip = 0;
            double farClip = 0;
            // The query fails for an orthographic matrix, which is then left alone.
            if (camera->getProjectionMatrixAsPerspective(fieldOfView, aspect, nearClip, farClip) &&
                aspect != windowAspect)
            {
                // Scales x only, so the vertical angle stays. An aspect of 1 in a 1280 by 720
                // window gives the factor 0.5625, which keeps the picture from being stretched
                // sideways.
                camera->getProjectionMatrix().postMultScale(osg::Vec3d(aspect / windowAspect, 1, 1));
            }
            camera->setViewport(0, 0, traits->width, traits->height);
            // With two buffers the picture is drawn in the back and shown by the swap; a window
            // with a single buffer has only the front.
            const GLenum buffer = traits->doubleBuffer ? GL_BACK : GL_FRONT;
            camera->setDrawBuffer(buffer);
            camera->setReadBuffer(buffer);
        }

        camera->setName("cam_" + std::to_string(mContextId));

        auto* composite = dynamic_cast<osgViewer::CompositeViewer*>(viewer);
        auto* previous = dynamic_cast<osgViewer::View*>(previousView);
        // A camera that came from another view leaves that one without a window, so the view is
        // removed. Only a composite viewer can hold more than one view.
        if (previous != nullptr && previous != view && composite != nullptr)
        {
            // A destroyed view resets its master camera's view, so the view left behind gets a
            // camera of its own before it goes.
            previous->setCamera(new osg::Camera);
            // Giving the old view another camera cleared this camera's link to its view.
            // TryAssignContext reads that link when the context is already right, so it is set
            // again.
            camera->setView(view);
            composite->removeView(previous);
        }
        return view;
    }
    // Not logged, since the window may simply not exist yet; CameraSystem tries again when its
    // creation is announced.
    return nullptr;
}

// Finds the scene that belongs to the attach point and gives it to the view. On false the view
// keeps the scene it had.
bool CameraComponent::AttachScene(osgViewer::View& view, Velmora::EntityManager& entityManager) const
{
    LayerAttachPointSystem* attachPoints = nullptr;
    if (!entityManager.GetES(attachPoints))
    {
        return false;
    }
    osg::Node* scene = nullptr;
    if (mLayerAttachPoint == LayerAttachPointSystem::RootId)
    {
        scene = attachPoints->GetSceneGraphRoot();
    }
    else
    {
        LayerAttachPointComponent* point = nullptr;
        if (!attachPoints->GetByName(mLayerAttachPoint, point))
        {
            VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "TryAssignContext",
                           "Cannot attach scene to camera view, layer attach point not found: "
                               << Velmora::GetStringFromSID(mLayerAttachPoint));
            return false;
        }
        scene = point->GetNode();
    }
    // The view hangs its scene below its master camera, so a scene that contains this camera would
    // close a loop. A null scene passes and empties the view.
    if (scene != nullptr && LiesIn(*view.getCamera(), *scene))
    {
        LogCameraInsideScene(GetNodeEntity(), mContextId);
        return false;
    }
    view.setSceneData(scene);
    return true;
}

CameraSystem::CameraSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<CameraComponent>(entityManager, TransformComponent::TYPE)
{
    // Only notes the subscription; no message arrives until OnAddedToEntityManager registers it
    // with a pump.
    mSubscriptions.Add(Velmora::WindowCreatedMessage::TYPE, Velmora::MessageHandlerDelegate(this, &CameraSystem::OnWindowCreated),
                       "CameraSystem::OnWindowCreated");
}

CameraSystem::~CameraSystem()
{
    // Covers a system destroyed while still registered: the pump would otherwise keep a delegate
    // to a dead object.
    mSubscriptions.Unregister();
}

void CameraSystem::OnAddedToEntityManager(Velmora::EntityManager& entityManager)
{
    mSubscriptions.Register(entityManager.GetMessagePump());
    // A window created while the system was out was announced to nobody: its camera, the one
    // its announcement binds, binds now. A window that holds a camera of the system has had its
    // announcement, or a camera that took it over since, and keeps it.
    for (const auto& entry : mComponents)
    {
        const int contextId = entry.second->GetContextId();
        // Of two cameras asking for context 1 only the first in the map binds, the same one
        // OnWindowCreated would pick, because both ask GetCameraEntityByContextId.
        if (contextId != -1 && GetCameraEntityByContextId(contextId) == entry.first && !HoldsCameraOf(contextId))
        {
            entry.second->TryAssignContext();
        }
    }
}

// Ends the listening only. The cameras keep their windows, which HoldsCameraOf sees when the
// system is added again.
void CameraSystem::OnRemoveFromEntityManager(Velmora::EntityManager&)
{
    mSubscriptions.Unregister();
}

// Searches by the wanted ContextId, whether or not the camera has that window. The first match in
// map order wins, and 0 means that no camera asks for it.
Velmora::EntityId CameraSystem::GetCameraEntityByContextId(int contextId) const
{
    for (const auto& entry : mComponents)
    {
        if (entry.second->GetContextId() == contextId)
        {
            return entry.first;
        }
    }
    return 0;
}

// Looks at the contexts the cameras really draw to, not at their ContextId, which is only a wish
// until the binding succeeds.
bool CameraSystem::HoldsCameraOf(int contextId) const
{
    return std::any_of(mComponents.begin(), mComponents.end(), [contextId](const auto& entry) {
        return HasContextId(entry.second->GetCamera()->getGraphicsContext(), contextId);
    });
}

void CameraSystem::OnWindowCreated(const Velmora::Message& message)
{
    // The cast relies on the subscription, which was made for this message type alone.
    const auto& created = static_cast<const Velmora::WindowCreatedMessage&>(message);
    const Velmora::EntityId id = GetCameraEntityByContextId(static_cast<int>(created.GetContextId()));
    if (id == 0)
    {
        return;
    }
    // The id was taken from this system's own components just above, so the component exists.
    GetComponent(id)->TryAssignContext();
}

}  // namespace VelmoraOSG
