/*
 * Tests how a CameraComponent carries its properties over to an osg::Camera and how it takes over
 * the osgViewer view that draws into a window. ContextId selects the window: the component looks
 * for the view drawing there, puts its own camera into it and attaches the node of its layer
 * attach point as the scene; without such a view it waits for a WindowCreatedMessage. The
 * CameraScene base supplies the viewer with an 800x600 window, the entity manager and the message
 * pump. CameraAddedMessage is queued and arrives with EmitQueuedMessages, while
 * CameraRemovedMessage arrives during the removal itself.
 */
#include "camerascene.h"
#include "logcapture.h"
#include "messagerecorder.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/osginputinterface.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/inputinterface.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>

#include <osg/Camera>
#include <osg/Viewport>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

using Velmora::SID;
using VelmoraOSG::CameraComponent;

// Tolerance for values that went through trigonometry or matrix products. Where the component and
// the test make the same OSG call with the same arguments, the tests compare exactly instead.
const double kEpsilon = 1e-9;

void ExpectNear(const osg::Vec3d& actual, const osg::Vec3d& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), kEpsilon);
    EXPECT_NEAR(actual.y(), expected.y(), kEpsilon);
    EXPECT_NEAR(actual.z(), expected.z(), kEpsilon);
}

// Compares cell by cell, so that a failure names the row and column that differ.
void ExpectNear(const osg::Matrixd& actual, const osg::Matrixd& expected)
{
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            EXPECT_NEAR(actual(row, column), expected(row, column), kEpsilon) << row << "," << column;
        }
    }
}

// The projection that follows from the default properties: field of view 45, aspect ratio 1, near
// clip 1 and far clip 10000. It has to be changed together with the values in
// FreshComponentHoldsTheDefaults.
osg::Matrixd DefaultPerspective()
{
    return osg::Matrixd::perspective(45, 1, 1, 10000);
}

// Adds a log capture to the shared scene, and helpers for further windows, so that a test can move
// a camera from one view to another.
class CameraComponentTest : public VelmoraTest::CameraScene
{
protected:
    // A new view drawing into a new 320x200 embedded window; the viewer holds both alone.
    osgViewer::View* AddEmbeddedView(unsigned& contextId)
    {
        osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window =
            new osgViewer::GraphicsWindowEmbedded(0, 0, 320, 200);
        contextId = window->getState()->getContextID();
        osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
        view->getCamera()->setGraphicsContext(window.get());
        GetViewer().addView(view.get());
        // The local references end here. The viewer keeps the view and the view's camera keeps the
        // window, so the returned pointer is good only until the viewer drops the view.
        return view.get();
    }

    // Walks the views and compares the context of their master cameras. Views whose master camera
    // draws nowhere are skipped and slave cameras are not looked at; null means that no view
    // matches.
    osgViewer::View* GetViewByContext(unsigned contextId)
    {
        for (unsigned i = 0; i < GetViewer().getNumViews(); ++i)
        {
            osg::GraphicsContext* context = GetViewer().getView(i)->getCamera()->getGraphicsContext();
            if (context != nullptr && context->getState()->getContextID() == contextId)
            {
                return GetViewer().getView(i);
            }
        }
        return nullptr;
    }

    // Records pile up over the whole test, so a test that counts the records of a single step
    // clears the log just before it.
    VelmoraTest::LogCapture mLog;
};

TEST_F(CameraComponentTest, FreshComponentHoldsTheDefaults)
{
    CameraComponent camera;
    EXPECT_EQ(camera.GetType(), SID("Camera"));
    EXPECT_EQ(camera.GetInt(CameraComponent::ContextIdId), -1);
    EXPECT_EQ(camera.GetStringId(CameraComponent::LayerAttachPointId), SID("root"));
    EXPECT_EQ(camera.GetStringId(CameraComponent::CullingModeId), SID("NoAutoNearFarCulling"));
    EXPECT_EQ(camera.GetStringId(CameraComponent::ProjectionModeId), SID("ModePerspective"));
    EXPECT_EQ(camera.GetDouble(CameraComponent::FieldOfViewId), 45);
    EXPECT_EQ(camera.GetDouble(CameraComponent::AspectRatioId), 1);
    EXPECT_EQ(camera.GetDouble(CameraComponent::NearClipId), 1);
    EXPECT_EQ(camera.GetDouble(CameraComponent::FarClipId), 10000);
    // Compared with a new osg::Camera and not with a number, so the expectation follows the
    // library's default. The ref_ptr is needed because OSG objects have protected destructors and
    // cannot be plain temporaries.
    EXPECT_EQ(camera.GetFloat(CameraComponent::LODScaleId), osg::ref_ptr<osg::Camera>(new osg::Camera)->getLODScale());
    EXPECT_EQ(camera.GetVec3d(CameraComponent::PositionId), osg::Vec3d(0, 0, 0));
    EXPECT_EQ(camera.GetVec3d(CameraComponent::UpId), osg::Vec3d(0, 0, 1));
    EXPECT_EQ(camera.GetVec3d(CameraComponent::EyeDirectionId), osg::Vec3d(0, 1, 0));
    EXPECT_EQ(camera.GetVec4(CameraComponent::ClearColorId), osg::Vec4f(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(camera.GetUInt(CameraComponent::CullMaskId), 0x20u);
    EXPECT_EQ(camera.GetDouble(CameraComponent::OrthoLeftId), -1000);
    EXPECT_EQ(camera.GetDouble(CameraComponent::OrthoRightId), 1000);
    EXPECT_EQ(camera.GetDouble(CameraComponent::OrthoBottomId), -1000);
    EXPECT_EQ(camera.GetDouble(CameraComponent::OrthoTopId), 1000);
    EXPECT_EQ(camera.GetDouble(CameraComponent::OrthoZNearId), -10000);
    EXPECT_EQ(camera.GetDouble(CameraComponent::OrthoZFarId), 10000);

    // The node must match the properties already at construction, before there is an entity, a
    // window or a call of Finished.
    const osg::Camera& node = *camera.GetCamera();
    EXPECT_EQ(node.getProjectionMatrix(), DefaultPerspective());
    EXPECT_EQ(node.getComputeNearFarMode(), osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    EXPECT_EQ(node.getCullMask(), 0x20u);
    EXPECT_EQ(node.getClearColor(), osg::Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_TRUE(node.getAllowEventFocus());
    EXPECT_NE(node.getStateSet(), nullptr);
    EXPECT_EQ(node.getGraphicsContext(), nullptr);
}

TEST_F(CameraComponentTest, SettingContextIdTakesOverTheViewOfThatWindow)
{
    // Registered before the camera binds, so that a message sent too early would be seen as well.
    VelmoraTest::MessageRecorder added(GetMessagePump(), {Velmora::CameraAddedMessage::TYPE});
    CameraComponent& camera = CreateCamera();
    Velmora::Entity* entity = camera.GetNodeEntity();
    ASSERT_NE(entity, nullptr);

    // Goes through the generic property setter, which has to bind the window just as SetContextId
    // does further down.
    camera.SetInt(CameraComponent::ContextIdId, static_cast<int>(ContextId()));

    EXPECT_EQ(GetView().getCamera(), camera.GetCamera());
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), &GetWindow());
    EXPECT_EQ(camera.GetCamera()->getName(), "cam_" + std::to_string(ContextId()));
    // Binding gives the camera a viewport that covers the whole window, here 800 by 600 from the
    // corner.
    const osg::Viewport* viewport = camera.GetCamera()->getViewport();
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->x(), 0);
    EXPECT_EQ(viewport->y(), 0);
    EXPECT_EQ(viewport->width(), 800);
    EXPECT_EQ(viewport->height(), 600);
    // The embedded window's traits ask for a single buffer.
    EXPECT_EQ(camera.GetCamera()->getDrawBuffer(), static_cast<GLenum>(GL_FRONT));
    EXPECT_EQ(GetView().getSceneData(), GetRoot());
    // The final projection is rebuilt from the properties: the window's aspect does not stay.
    ExpectNear(camera.GetCamera()->getProjectionMatrix(), DefaultPerspective());

    // The message is only queued while binding; handlers see it when the queue is emitted on the
    // next line.
    EXPECT_TRUE(added.Messages().empty());
    GetMessagePump().EmitQueuedMessages(0);
    ASSERT_EQ(added.Messages().size(), 1u);
    const auto& message = static_cast<const Velmora::CameraAddedMessage&>(*added.Messages()[0]);
    EXPECT_EQ(message.GetAboutEntity(), entity->GetId());
    EXPECT_EQ(message.GetContextId(), ContextId());

    // A bound camera asked again re-attaches the scene and sends nothing.
    GetView().setSceneData(nullptr);
    // The value is unchanged here. The scene that was just taken away must come back, while the
    // message count stays at 1.
    camera.SetContextId(static_cast<int>(ContextId()));
    camera.SetLayerAttachPoint(VelmoraOSG::LayerAttachPointSystem::RootId);
    GetMessagePump().EmitQueuedMessages(0);
    EXPECT_EQ(added.Messages().size(), 1u);
    EXPECT_EQ(GetView().getSceneData(), GetRoot());
    // The system can name the camera's entity from the context id alone.
    EXPECT_EQ(GetCameraSystem().GetCameraEntityByContextId(static_cast<int>(ContextId())), entity->GetId());
}

// A map's camera that takes the window of a camera made in code says so, naming both; once the map
// camera is gone, setting the code camera's ContextId again brings it back, without a record.
TEST_F(CameraComponentTest, TakingTheWindowOfAnotherCameraIsNamedAndCanBeUndone)
{
    CameraComponent& code = CreateCamera();
    const int contextId = static_cast<int>(ContextId());
    code.SetContextId(contextId);
    ASSERT_EQ(GetView().getCamera(), code.GetCamera());

    const Velmora::EntityId mapCameraId = CreateEntity();
    // The map component is what lets the record name this camera by unique id and map. The camera
    // made in code has none and appears as "entity" with its number.
    auto* map = Create<Velmora::MapComponent>(mapCameraId);
    ASSERT_NE(map, nullptr);
    map->SetUniqueId("overview");
    map->SetString(Velmora::MapComponent::MapNameId, "maps/yard.velmap");
    CameraComponent* fromMap = Create<CameraComponent>(mapCameraId);
    // Leaves only what the takeover itself logs, so that exactly one record can be expected.
    mLog.Clear();
    fromMap->SetContextId(contextId);
    ASSERT_EQ(GetView().getCamera(), fromMap->GetCamera());
    const std::vector<VelmoraTest::LogRecord> records = mLog.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Velmora::LogLevel::SeverityWarning);
    // The pieces are searched for one by one, so the wording between them may change, but both
    // cameras, the context and the property to set must be named.
    for (const std::string& part : {std::string("overview (map maps/yard.velmap)"),
                                    "entity " + std::to_string(code.GetNodeEntity()->GetId()),
                                    "context " + std::to_string(contextId), std::string("ContextId")})
    {
        EXPECT_NE(records[0].text.find(part), std::string::npos) << part << " in " << records[0].text;
    }

    mLog.Clear();
    // Destroys the map's camera component together with its entity, so fromMap must not be used
    // from here on.
    ASSERT_TRUE(GetEntityManager().KillEntity(mapCameraId));
    // The code camera still holds this same id, so setting an equal value has to bind again and
    // must not be skipped as no change.
    code.SetContextId(contextId);
    EXPECT_EQ(GetView().getCamera(), code.GetCamera());
    EXPECT_EQ(code.GetCamera()->getGraphicsContext(), &GetWindow());
    EXPECT_EQ(GetView().getSceneData(), GetRoot());
    EXPECT_TRUE(mLog.Records().empty());
}

// A camera whose node hangs inside the scene (a layer or a group attached it) cannot show that
// scene: holding it would make the graph contain itself, and the next traversal or release of the
// scene would recurse without end. Found by the random-operation soak, seed 700058.
TEST_F(CameraComponentTest, ACameraHangingInsideTheSceneDoesNotHoldIt)
{
    CameraComponent& camera = CreateCamera();
    osg::ref_ptr<osg::Group> holder = new osg::Group;
    // Builds the chain root, holder, camera. Putting the root below the camera as its scene would
    // close it into a ring.
    GetRoot()->addChild(holder.get());
    holder->addChild(camera.GetCamera());

    camera.SetContextId(static_cast<int>(ContextId()));

    // It takes the window as a camera without scene does, showing nothing.
    EXPECT_EQ(nullptr, GetView().getSceneData());
    // The scene is held as a child of the camera, so a count of zero shows that the ring was not
    // made.
    EXPECT_EQ(0u, camera.GetCamera()->getNumChildren());
    EXPECT_EQ(1u, mLog.Count("Cannot show the scene through the camera of entity " +
                             std::to_string(camera.GetNodeEntity()->GetId()) + " on context " +
                             std::to_string(ContextId()) +
                             ": its camera hangs inside that scene (attached by a layer or a group)"));
    // Takes the holder, and the camera under it, out of the scene again before the fixture is torn
    // down.
    GetRoot()->removeChild(holder.get());
}

TEST_F(CameraComponentTest, WaitingCameraBindsWhenItsWindowIsAnnounced)
{
    CameraComponent& camera = CreateCamera();
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window = new osgViewer::GraphicsWindowEmbedded(0, 0, 640, 480);
    const unsigned contextId = window->getState()->getContextID();
    // The window exists but no view draws into it yet, so the camera only remembers the id and
    // stays without a graphics context.
    camera.SetContextId(static_cast<int>(contextId));
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), nullptr);

    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    view->getCamera()->setGraphicsContext(window.get());
    GetViewer().addView(view.get());
    Velmora::WindowCreatedMessage created;
    // An announcement for some other window comes first and must leave the camera waiting.
    created.SetContextId(contextId + 1000);
    // EmitMessage delivers at once, unlike the queued messages, so the result can be checked on
    // the next line.
    GetMessagePump().EmitMessage(created);
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), nullptr);

    created.SetContextId(contextId);
    GetMessagePump().EmitMessage(created);
    EXPECT_EQ(view->getCamera(), camera.GetCamera());
    EXPECT_EQ(camera.GetCamera()->getViewport()->width(), 640);
    EXPECT_EQ(camera.GetCamera()->getViewport()->height(), 480);
    // The fixture's own window is not touched by a camera that binds to a different one.
    EXPECT_EQ(GetView().getCamera()->getGraphicsContext(), &GetWindow());
}

// A window created while the camera system was out of the manager was announced to nobody: added
// back, the system binds the camera the announcement would have bound, the first waiting for that
// window; a camera bound already keeps its view.
TEST_F(CameraComponentTest, ASystemAddedBackBindsTheCameraOfAWindowCreatedWhileItWasOut)
{
    CameraComponent& bound = CreateCamera();
    bound.SetContextId(static_cast<int>(ContextId()));
    ASSERT_EQ(GetView().getCamera(), bound.GetCamera());
    CameraComponent& waiting = CreateCamera();
    CameraComponent& alsoWaiting = CreateCamera();
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window = new osgViewer::GraphicsWindowEmbedded(0, 0, 640, 480);
    const unsigned contextId = window->getState()->getContextID();
    waiting.SetContextId(static_cast<int>(contextId));
    alsoWaiting.SetContextId(static_cast<int>(contextId));
    // Two cameras wait for the same window; the lookup names the one that asked first, and that is
    // also the one to be bound later.
    ASSERT_EQ(GetCameraSystem().GetCameraEntityByContextId(static_cast<int>(contextId)),
              waiting.GetNodeEntity()->GetId());

    Velmora::EntityManager& manager = GetEntityManager();
    // Owns the system while it is outside the manager, so that an assertion ending the test early
    // does not leak it. release() gives this ownership up when the system is added again.
    std::unique_ptr<Velmora::EntitySystem> cameras(&GetCameraSystem());
    ASSERT_TRUE(manager.RemoveEntitySystem(*cameras));
    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    view->getCamera()->setGraphicsContext(window.get());
    GetViewer().addView(view.get());
    Velmora::WindowCreatedMessage created;
    created.SetContextId(contextId);
    // Nobody listens for cameras now, so the announcement passes without effect and is not
    // repeated later.
    GetMessagePump().EmitMessage(created);
    EXPECT_EQ(waiting.GetCamera()->getGraphicsContext(), nullptr);

    // Binding happens inside this call: the system looks at the windows already there, as no
    // further announcement will come.
    ASSERT_TRUE(manager.AddEntitySystem(*cameras.release()));
    EXPECT_EQ(view->getCamera(), waiting.GetCamera());
    EXPECT_EQ(view->getSceneData(), GetRoot());
    // One window takes one camera, so the second in line goes on waiting.
    EXPECT_EQ(alsoWaiting.GetCamera()->getGraphicsContext(), nullptr);
    EXPECT_EQ(GetView().getCamera(), bound.GetCamera());
}

// Takes away one requirement at a time: first the entity, then the system interface, then the
// viewer. Each time the call must return with the camera still unbound.
TEST_F(CameraComponentTest, NothingBindsWithoutEntityViewerOrSystemInterface)
{
    // Built directly and not through the entity manager, so it belongs to no entity.
    CameraComponent unowned;
    unowned.SetContextId(static_cast<int>(ContextId()));
    EXPECT_EQ(unowned.GetCamera()->getGraphicsContext(), nullptr);

    Velmora::SetSystemInterface(nullptr);
    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(ContextId()));
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), nullptr);

    // Restored before the viewer is removed, so that the missing viewer is the only obstacle left
    // for the last attempt.
    Velmora::SetSystemInterface(&GetSystemInterface());
    GetSystemInterface().SetViewer(nullptr);
    camera.SetContextId(static_cast<int>(ContextId()));
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), nullptr);
    EXPECT_NE(GetView().getCamera(), camera.GetCamera());
}

TEST_F(CameraComponentTest, ProjectionFollowsItsPropertiesAtOnce)
{
    CameraComponent& camera = CreateCamera();
    const osg::Camera& node = *camera.GetCamera();

    // Four setters in a row without Finished: unlike the view matrix, the projection is rebuilt as
    // the values are set.
    camera.SetDouble(CameraComponent::FieldOfViewId, 60);
    camera.SetDouble(CameraComponent::AspectRatioId, 2);
    camera.SetDouble(CameraComponent::NearClipId, 0.5);
    camera.SetDouble(CameraComponent::FarClipId, 500);
    EXPECT_EQ(node.getProjectionMatrix(), osg::Matrixd::perspective(60, 2, 0.5, 500));

    // Ortho values are only stored while the projection is a perspective one.
    camera.SetDouble(CameraComponent::OrthoLeftId, -5);
    EXPECT_EQ(node.getProjectionMatrix(), osg::Matrixd::perspective(60, 2, 0.5, 500));
    EXPECT_EQ(camera.GetOrthoLeft(), -5);

    // Puts the default back, so that the switch to the orthographic mode can be checked against
    // the untouched default box.
    camera.SetDouble(CameraComponent::OrthoLeftId, -1000);
    camera.SetStringId(CameraComponent::ProjectionModeId, CameraComponent::ModeOrthoId);
    EXPECT_EQ(node.getProjectionMatrix(), osg::Matrixd::ortho(-1000, 1000, -1000, 1000, -10000, 10000));
    // In orthographic mode the same kind of setter acts immediately: only the top changes, from
    // 1000 to 10.
    camera.SetDouble(CameraComponent::OrthoTopId, 10);
    EXPECT_EQ(node.getProjectionMatrix(), osg::Matrixd::ortho(-1000, 1000, -1000, 10, -10000, 10000));

    // An unknown mode is kept but changes nothing.
    camera.SetStringId(CameraComponent::ProjectionModeId, SID("ModeFisheye"));
    EXPECT_EQ(camera.GetProjectionMode(), SID("ModeFisheye"));
    // While the mode is unknown, even a field of view is only stored, and the last valid
    // projection, the box with top 10, stays on the camera.
    camera.SetDouble(CameraComponent::FieldOfViewId, 30);
    EXPECT_EQ(node.getProjectionMatrix(), osg::Matrixd::ortho(-1000, 1000, -1000, 10, -10000, 10000));
}

// An unknown projection mode is logged when it is set, naming the entity and the mode; the same
// value set again is not logged twice.
TEST_F(CameraComponentTest, AnUnknownProjectionModeIsLogged)
{
    CameraComponent& camera = CreateCamera();
    const std::string text = "Camera of entity " + std::to_string(camera.GetNodeEntity()->GetId()) +
                             ": unknown ProjectionMode ModeFisheye, keeping the projection";
    // Creating the camera may have logged something; the comparison below expects the complete
    // list to hold one text.
    mLog.Clear();
    camera.SetStringId(CameraComponent::ProjectionModeId, SID("ModeFisheye"));
    camera.SetStringId(CameraComponent::ProjectionModeId, SID("ModeFisheye"));
    EXPECT_EQ(mLog.Texts(), std::vector<std::string>{text});
    // Checks level, module and method besides the text, which the list of texts above cannot show.
    EXPECT_TRUE(mLog.Has(Velmora::LogLevel::SeverityError, "cameracomponent", "SetProjectionMode", text));

    camera.SetStringId(CameraComponent::ProjectionModeId, CameraComponent::ModeOrthoId);
    camera.SetStringId(CameraComponent::ProjectionModeId, CameraComponent::ModePerspectiveId);
    // The two valid modes add no record, so the count stays at the one from before.
    EXPECT_EQ(mLog.Records().size(), 1u);
}

TEST_F(CameraComponentTest, ViewMatrixChangesOnlyWhenFinished)
{
    CameraComponent& camera = CreateCamera();
    // Taken as a copy; a reference to the camera's matrix would follow later changes and the
    // comparison would prove nothing.
    const osg::Matrixd before = camera.GetCamera()->getViewMatrix();

    camera.SetVec3d(CameraComponent::PositionId, osg::Vec3d(1, 2, 3));
    camera.SetTranslation(osg::Vec3d(1, 2, 3));
    camera.SetVec3d(CameraComponent::EyeDirectionId, osg::Vec3d(1, 0, 0));
    EXPECT_EQ(camera.GetCamera()->getViewMatrix(), before);

    // Position and direction are gathered first and turned into one view matrix here, so a host
    // that sets several properties has to call Finished for them to show.
    camera.Finished();
    osg::Matrixd expected;
    // The point looked at is the position plus the eye direction: (1, 2, 3) + (1, 0, 0) = (2, 2,
    // 3).
    expected.makeLookAt(osg::Vec3d(1, 2, 3), osg::Vec3d(2, 2, 3), osg::Vec3d(0, 0, 1));
    EXPECT_EQ(camera.GetCamera()->getViewMatrix(), expected);
    ExpectNear(camera.GetTranslation(), osg::Vec3d(1, 2, 3));
}

TEST_F(CameraComponentTest, RotationIsTheTurnFromYToTheEyeDirection)
{
    CameraComponent& camera = CreateCamera();
    // The default direction is the Y axis itself, so there is nothing to turn.
    EXPECT_TRUE(camera.GetRotation().zeroRotation());

    // A quarter turn about Z takes (0, 1, 0) to (-1, 0, 0). The up vector is a property of its own
    // and is not turned along.
    camera.SetRotation(osg::Quat(osg::PI_2, osg::Vec3d(0, 0, 1)));
    ExpectNear(camera.GetEyeDirection(), osg::Vec3d(-1, 0, 0));
    EXPECT_EQ(camera.GetUp(), osg::Vec3d(0, 0, 1));
    ExpectNear(camera.GetRotation() * osg::Vec3d(0, 1, 0), osg::Vec3d(-1, 0, 0));

    // The matrix carries Position as translation and the viewing direction as rotation.
    osg::Matrixd matrix = osg::Matrixd::rotate(osg::Quat(osg::PI, osg::Vec3d(0, 0, 1)));
    // Set after the rotation, so the matrix holds a half turn about Z, which takes (0, 1, 0) to
    // (0, -1, 0), and the translation (4, 5, 6).
    matrix.setTrans(4, 5, 6);
    camera.SetMatrix(matrix);
    ExpectNear(camera.GetPosition(), osg::Vec3d(4, 5, 6));
    ExpectNear(camera.GetEyeDirection(), osg::Vec3d(0, -1, 0));
    ExpectNear(camera.GetMatrix().getTrans(), osg::Vec3d(4, 5, 6));
}

TEST_F(CameraComponentTest, CullingModeSetsTheComputeNearFarMode)
{
    // NoAutoNearFarCulling comes last because it is the default: only after another mode does
    // setting it show a change.
    const struct
    {
        const char* name;
        osg::CullSettings::ComputeNearFarMode mode;
    } cases[] = {
        {"BoundingVolumeNearFarCulling", osg::CullSettings::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES},
        {"PrimitiveNearFarCulling", osg::CullSettings::COMPUTE_NEAR_FAR_USING_PRIMITIVES},
        {"NoAutoNearFarCulling", osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR},
    };
    CameraComponent& camera = CreateCamera();
    for (const auto& entry : cases)
    {
        camera.SetStringId(CameraComponent::CullingModeId, SID(entry.name));
        EXPECT_EQ(camera.GetCamera()->getComputeNearFarMode(), entry.mode) << entry.name;
    }
    // Guards against the last mode being applied correctly and still reported as unknown.
    EXPECT_EQ(mLog.Count("Unknown culling mode: NoAutoNearFarCulling"), 0u);

    // Moves away from the default first. If an unknown mode reset the camera to the default
    // instead of keeping its mode, the check below would notice.
    camera.SetStringId(CameraComponent::CullingModeId, CameraComponent::PrimitiveNearFarCullingId);
    camera.SetStringId(CameraComponent::CullingModeId, SID("SomeCulling"));
    EXPECT_TRUE(mLog.Has(Velmora::LogLevel::SeverityError, "cameracomponent", "SetCullingMode",
                         "Unknown culling mode: SomeCulling"));
    EXPECT_EQ(camera.GetCamera()->getComputeNearFarMode(), osg::CullSettings::COMPUTE_NEAR_FAR_USING_PRIMITIVES);
    // Property and camera differ on purpose here: the unknown value is stored, the camera's mode
    // is not changed.
    EXPECT_EQ(camera.GetStringId(CameraComponent::CullingModeId), SID("SomeCulling"));
}

TEST_F(CameraComponentTest, NamedAttachPointBecomesTheSceneAndRunsTheFrameClock)
{
    VelmoraOSG::LayerAttachPointComponent& overlay = *CreateAttachPoint(SID("overlay"));
    CameraComponent& camera = CreateCamera();
    // Named before the window is bound, so binding looks up the overlay directly and the root is
    // not attached in between.
    camera.SetStringId(CameraComponent::LayerAttachPointId, SID("overlay"));
    camera.SetContextId(static_cast<int>(ContextId()));

    EXPECT_EQ(GetView().getSceneData(), overlay.GetNode());
    // The callback has to sit on the node that became the scene, because the viewer's update
    // traversal starts from there.
    EXPECT_NE(dynamic_cast<VelmoraOSG::VelmoraUpdateCallback*>(overlay.GetNode()->getUpdateCallback()), nullptr);
    EXPECT_TRUE(mLog.Texts().empty());

    // On a bound camera a new attach point replaces the view's scene at once, without setting
    // ContextId again.
    camera.SetStringId(CameraComponent::LayerAttachPointId, VelmoraOSG::LayerAttachPointSystem::RootId);
    EXPECT_EQ(GetView().getSceneData(), GetRoot());
}

TEST_F(CameraComponentTest, MissingAttachPointBindsWithoutSceneOrRebuiltProjection)
{
    CameraComponent& camera = CreateCamera();
    camera.SetStringId(CameraComponent::LayerAttachPointId, SID("nowhere"));
    camera.SetContextId(static_cast<int>(ContextId()));

    EXPECT_EQ(GetView().getCamera(), camera.GetCamera());
    EXPECT_EQ(GetView().getSceneData(), nullptr);
    // Both records are expected in this order: the update callback is tried before the scene is
    // attached.
    EXPECT_EQ(mLog.Texts(), (std::vector<std::string>{
                                "Cannot install update callback for layer attach point nowhere",
                                "Cannot attach scene to camera view, layer attach point not found: nowhere"}));
    // The window's aspect correction (800 / 600 against 1) stays in place.
    ExpectNear(camera.GetCamera()->getProjectionMatrix(),
               DefaultPerspective() * osg::Matrixd::scale(0.75, 1, 1));

    mLog.Clear();
    // Gives the view a scene by hand, to show that a failed change of attach point leaves the
    // present scene alone instead of clearing it.
    GetView().setSceneData(GetRoot());
    camera.SetStringId(CameraComponent::LayerAttachPointId, SID("elsewhere"));
    // A single record this time: the camera is bound already, so no update callback is installed.
    EXPECT_EQ(mLog.Texts(), (std::vector<std::string>{
                                "Cannot attach scene to camera view, layer attach point not found: elsewhere"}));
    EXPECT_EQ(GetView().getSceneData(), GetRoot());
}

TEST_F(CameraComponentTest, MovingToAnotherWindowRemovesThePreviousView)
{
    // Both views are held by the viewer alone, so removing one destroys it.
    unsigned firstId = 0;
    unsigned secondId = 0;
    // This pointer dangles once the camera has moved to the second window, so the later checks
    // look for the first view by its context id.
    osgViewer::View* first = AddEmbeddedView(firstId);
    osgViewer::View* second = AddEmbeddedView(secondId);

    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(firstId));
    ASSERT_EQ(first->getCamera(), camera.GetCamera());
    // The fixture's own view and the two added here; after the move one of them is gone.
    ASSERT_EQ(GetViewer().getNumViews(), 3u);

    camera.SetContextId(static_cast<int>(secondId));
    EXPECT_EQ(second->getCamera(), camera.GetCamera());
    // The camera's link back to its view must lead to the new one, not to the destroyed one.
    EXPECT_EQ(camera.GetCamera()->getView(), second);
    EXPECT_EQ(GetViewer().getNumViews(), 2u);
    EXPECT_EQ(GetViewByContext(firstId), nullptr);
    EXPECT_EQ(second->getSceneData(), GetRoot());

    // Still known as bound: asking again only refreshes the scene.
    second->setSceneData(nullptr);
    camera.SetLayerAttachPoint(VelmoraOSG::LayerAttachPointSystem::RootId);
    EXPECT_EQ(second->getSceneData(), GetRoot());
}

TEST_F(CameraComponentTest, MovingToAWindowShowingTheSameSceneHoldsItOnce)
{
    unsigned firstId = 0;
    unsigned secondId = 0;
    osgViewer::View* first = AddEmbeddedView(firstId);
    osgViewer::View* second = AddEmbeddedView(secondId);
    // Both views show the root before the camera arrives, so the camera brings the root along to a
    // view that already has it.
    first->setSceneData(GetRoot());
    second->setSceneData(GetRoot());

    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(firstId));
    camera.SetContextId(static_cast<int>(secondId));
    ASSERT_EQ(second->getCamera(), camera.GetCamera());
    // A second child entry for the same root would draw the whole scene twice in every frame.
    ASSERT_EQ(camera.GetCamera()->getNumChildren(), 1u);
    EXPECT_EQ(camera.GetCamera()->getChild(0), GetRoot());
}

TEST_F(CameraComponentTest, ViewDrawingThroughASlaveIsBoundAndLosesItsSlaves)
{
    // A view whose cameras draw nowhere is passed over with an error.
    osg::ref_ptr<osgViewer::View> empty = new osgViewer::View;
    // Added ahead of the slaved view, so the search meets it first and has to go on past it.
    GetViewer().addView(empty.get());

    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window = new osgViewer::GraphicsWindowEmbedded(0, 0, 320, 200);
    osg::ref_ptr<osgViewer::View> slaved = new osgViewer::View;
    osg::ref_ptr<osg::Camera> slave = new osg::Camera;
    // Only the slave draws into the window. The view's master camera has no context, so the search
    // has to look at slaves too.
    slave->setGraphicsContext(window.get());
    slaved->addSlave(slave.get());
    GetViewer().addView(slaved.get());

    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(window->getState()->getContextID()));

    EXPECT_EQ(mLog.Count("Camera without graphics context found!"), 1u);
    EXPECT_EQ(slaved->getCamera(), camera.GetCamera());
    EXPECT_EQ(slaved->getNumSlaves(), 0u);
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), window.get());
    // The window moves from the slave to the component's camera; if the slave kept it, two cameras
    // would draw there. The local references keep slave and view alive for these checks.
    EXPECT_EQ(slave->getGraphicsContext(), nullptr);
}

TEST_F(CameraComponentTest, BindingAddsTheInputHandlerOnce)
{
    VelmoraOSG::OSGInputInterface input(GetMessagePump());
    // Has to be set before the camera binds, because the handler is added to the view during
    // binding.
    Velmora::SetInputInterface(&input);
    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(ContextId()));

    const auto& handlers = GetView().getEventHandlers();
    EXPECT_EQ(std::count(handlers.begin(), handlers.end(), input.GetEventHandler()), 1);

    unsigned secondId = 0;
    osgViewer::View* second = AddEmbeddedView(secondId);
    // This view has the handler before the camera comes. Adding it again would deliver each input
    // event twice, so the count must stay at 1.
    second->addEventHandler(input.GetEventHandler());
    camera.SetContextId(static_cast<int>(secondId));
    const auto& secondHandlers = second->getEventHandlers();
    EXPECT_EQ(std::count(secondHandlers.begin(), secondHandlers.end(), input.GetEventHandler()), 1);
    // The input interface is a local object, so the global pointer is cleared before it goes out
    // of scope.
    Velmora::SetInputInterface(nullptr);
}

TEST_F(CameraComponentTest, TransformLookupsWithDerivedTypesFindCameras)
{
    CameraComponent& camera = CreateCamera();
    const Velmora::EntityId id = camera.GetNodeEntity()->GetId();
    Velmora::Component* found = nullptr;
    // The last argument admits derived types, so a lookup for a transform finds the camera. With
    // false the type has to match exactly and the same entity yields nothing.
    EXPECT_TRUE(GetEntityManager().GetComponent(id, VelmoraOSG::TransformComponent::TYPE, found, true));
    EXPECT_EQ(found, &camera);
    EXPECT_FALSE(GetEntityManager().GetComponent(id, VelmoraOSG::TransformComponent::TYPE, found, false));
}

TEST_F(CameraComponentTest, RemovalAnnouncesAtOnceAndTheViewKeepsTheCamera)
{
    CameraComponent& camera = CreateCamera();
    const Velmora::EntityId id = camera.GetNodeEntity()->GetId();
    camera.SetContextId(static_cast<int>(ContextId()));
    // Keeps the node alive beyond its component, so that the view's camera can be compared with it
    // after the deletion.
    osg::ref_ptr<osg::Camera> node = camera.GetCamera();
    // Delivers the queued CameraAddedMessage now, so that it is out of the way before the removal.
    GetMessagePump().EmitQueuedMessages(0);

    VelmoraTest::MessageRecorder removed(GetMessagePump(), {Velmora::CameraRemovedMessage::TYPE});
    EXPECT_TRUE(GetEntityManager().DeleteComponent(id, CameraComponent::TYPE));
    // No queue is emitted between the deletion and this check: the message arrives from within
    // DeleteComponent.
    ASSERT_EQ(removed.Messages().size(), 1u);
    EXPECT_EQ(static_cast<const Velmora::CameraRemovedMessage&>(*removed.Messages()[0]).GetAboutEntity(), id);
    EXPECT_EQ(GetView().getCamera(), node.get());
    // 0 means that no camera is known for the window, although the view still draws through the
    // old node.
    EXPECT_EQ(GetCameraSystem().GetCameraEntityByContextId(static_cast<int>(ContextId())), 0u);
}

// Reacts to the first CameraRemovedMessage with the given deletion, as a host's handler may.
struct RemovalReaction
{
    std::function<void(Velmora::EntityId)> deletion;
    // Counts every message received, also those that trigger no deletion, so a test can tell that
    // the removal was announced exactly once.
    int calls = 0;

    void OnCameraRemoved(const Velmora::Message& message)
    {
        // Only the first message triggers the deletion. If the nested removal announced itself
        // again, the count would rise to 2 but the handler would not call itself without end.
        if (++calls == 1)
        {
            deletion(static_cast<const Velmora::CameraRemovedMessage&>(message).GetAboutEntity());
        }
    }
};

// Runs the four pairs of outer removal and nested reaction. The nested call comes while the outer
// one is still at work on the same camera, so the outer one must cope with finding it gone
// afterwards.
TEST_F(CameraComponentTest, AHandlerOfTheRemovalMayDeleteTheCameraOrKillItsEntity)
{
    Velmora::EntityManager& entityManager = GetEntityManager();
    const auto kill = [&](Velmora::EntityId id) { entityManager.KillEntity(id); };
    const auto deleteCamera = [&](Velmora::EntityId id) { entityManager.DeleteComponent(id, CameraComponent::TYPE); };
    const struct
    {
        const char* name;
        std::function<void(Velmora::EntityId)> removal;
        std::function<void(Velmora::EntityId)> reaction;
    } cases[] = {
        {"deleted, the handler kills", deleteCamera, kill},
        {"deleted, the handler deletes", deleteCamera, deleteCamera},
        {"killed, the handler kills", kill, kill},
        {"killed, the handler deletes", kill, deleteCamera},
    };
    for (const auto& scenario : cases)
    {
        SCOPED_TRACE(scenario.name);
        CameraComponent& camera = CreateCamera();
        // Copied out before the removal; the camera reference is invalid once scenario.removal has
        // run.
        const Velmora::EntityId id = camera.GetNodeEntity()->GetId();
        RemovalReaction reaction{scenario.reaction};
        const Velmora::MessageHandlerDelegate handler(&reaction, &RemovalReaction::OnCameraRemoved);
        GetMessagePump().RegisterForMessages(Velmora::CameraRemovedMessage::TYPE, handler,
                                             Velmora::MessagePump::PRIORITY_DEFAULT, "RemovalReaction");

        scenario.removal(id);
        // The delegate points at the local reaction, so it has to be unregistered before this
        // round ends and the object disappears.
        GetMessagePump().UnregisterForMessages(Velmora::CameraRemovedMessage::TYPE, handler);
        EXPECT_EQ(reaction.calls, 1);
        // Whichever call did the deleting, no entry for the entity may remain in the system's
        // table.
        EXPECT_FALSE(GetCameraSystem().HasComponent(id));
    }
}

// The handler may also remove and delete the camera system, whose destructor deletes every
// camera, the one being removed included: the removal touches neither the system's table nor the
// camera again, whether the camera was deleted or its entity killed.
TEST_F(CameraComponentTest, AHandlerOfTheRemovalMayDeleteTheCameraSystem)
{
    Velmora::EntityManager& entityManager = GetEntityManager();
    const struct
    {
        const char* name;
        std::function<void(Velmora::EntityId)> removal;
        bool kills;
    } cases[] = {
        {"deleted", [&](Velmora::EntityId id) { entityManager.DeleteComponent(id, CameraComponent::TYPE); }, false},
        {"killed", [&](Velmora::EntityId id) { entityManager.KillEntity(id); }, true},
    };
    for (const auto& scenario : cases)
    {
        SCOPED_TRACE(scenario.name);
        // The round before has deleted the system, so a new one is made here; in the first round
        // the fixture's own is still in place.
        if (!entityManager.HasEntitySystem(CameraComponent::TYPE))
        {
            entityManager.AddEntitySystem(*new VelmoraOSG::CameraSystem(entityManager));
        }
        const Velmora::EntityId id = CreateCamera().GetNodeEntity()->GetId();
        // A second camera, not involved in the removal, gives the system's destructor more to
        // delete than the one being removed.
        CreateCamera();
        RemovalReaction reaction{[this, &entityManager](Velmora::EntityId) {
            // The address is taken first: after RemoveEntitySystem the manager no longer leads to
            // the system, which this handler then has to delete itself.
            VelmoraOSG::CameraSystem* system = &GetCameraSystem();
            entityManager.RemoveEntitySystem(*system);
            delete system;
        }};
        const Velmora::MessageHandlerDelegate handler(&reaction, &RemovalReaction::OnCameraRemoved);
        GetMessagePump().RegisterForMessages(Velmora::CameraRemovedMessage::TYPE, handler,
                                             Velmora::MessagePump::PRIORITY_DEFAULT, "RemovalReaction");

        scenario.removal(id);
        GetMessagePump().UnregisterForMessages(Velmora::CameraRemovedMessage::TYPE, handler);
        EXPECT_EQ(reaction.calls, 1);
        EXPECT_FALSE(entityManager.HasEntitySystem(CameraComponent::TYPE));
        // Deleting the component leaves the entity alive, while killing must still finish with the
        // entity gone, even though the camera system vanished in the middle of it.
        EXPECT_EQ(entityManager.EntityExists(id), !scenario.kills);
    }
}

}  // namespace
