/*
 * Checks OSGWindowInterface on a composite viewer whose windows are embedded ones, which need no
 * display. Windows are addressed by the id of their graphics context and looked up through the
 * viewer of the global system interface; opening and closing change that viewer and report through
 * messages and the log. Picking turns a window point into a ray from the bound camera, intersects
 * the scene below an attach point and maps the hits to entities. Many failures leave only a log
 * line behind, so the captured texts are compared as a whole.
 */
#include "camerascene.h"
#include "logcapture.h"
#include "messagerecorder.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/osgwindowinterface.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>
#include <Velmora/windowinterface.h>

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/observer_ptr>
#include <osgGA/EventQueue>
#include <osgGA/GUIEventHandler>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Velmora::WindowInterface;
using VelmoraOSG::CameraComponent;
using VelmoraOSG::OSGWindowInterface;

// All bits set, so every node with a non-zero mask takes part in the intersection.
const unsigned kAllNodes = 0xFFFFFFFF;

// Compares the components one by one. The default tolerance suits values that have passed through
// single precision, as pick rays and intersection normals do.
void ExpectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double epsilon = 1e-5)
{
    EXPECT_NEAR(actual.x(), expected.x(), epsilon);
    EXPECT_NEAR(actual.y(), expected.y(), epsilon);
    EXPECT_NEAR(actual.z(), expected.z(), epsilon);
}

// A quad in the plane y = `y` from (-size, -size) to (size, size) in x and z, without entity.
osg::ref_ptr<osg::Geode> MakeQuad(double y, double size)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-size, y, -size));
    vertices->push_back(osg::Vec3(size, y, -size));
    vertices->push_back(osg::Vec3(size, y, size));
    vertices->push_back(osg::Vec3(-size, y, size));
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

class OSGWindowInterfaceTest : public VelmoraTest::CameraScene
{
protected:
    OSGWindowInterfaceTest()
        : mWindows(GetEntityManager())
    {
        // Makes this instance the global window interface, for code that asks for it and is not
        // handed a reference.
        Velmora::SetWindowInterface(&mWindows);
    }

    // A camera bound to the fixture's window at `position`, looking along +y.
    CameraComponent& CreateBoundCamera(const osg::Vec3d& position)
    {
        CameraComponent& camera = CreateCamera();
        BindLookingAlongY(camera, position);
        return camera;
    }

    OSGWindowInterface mWindows;
    // Tests compare the complete list of captured texts, so a line too many fails them just as one
    // too few does.
    VelmoraTest::LogCapture mLog;
};

TEST_F(OSGWindowInterfaceTest, FindsWindowsAndViewsByContextIdAndName)
{
    EXPECT_EQ(mWindows.GetWindowByContextId(ContextId()), &GetWindow());
    EXPECT_EQ(mWindows.GetViewByContextId(ContextId()), &GetView());
    EXPECT_EQ(mWindows.GetWindowByContextId(ContextId() + 1000), nullptr);
    EXPECT_EQ(mWindows.GetViewByContextId(ContextId() + 1000), nullptr);

    GetView().setName("main");
    GetWindow().setName("mainWindow");
    // A second view under the same name: the lookup returns the first match in the viewer, the
    // fixture's own view.
    osg::ref_ptr<osgViewer::View> twin = new osgViewer::View;
    twin->setName("main");
    twin->getCamera()->setGraphicsContext(new osgViewer::GraphicsWindowEmbedded(0, 0, 10, 10));
    GetViewer().addView(twin.get());
    EXPECT_EQ(VelmoraOSG::GetViewByName("main"), &GetView());
    EXPECT_EQ(VelmoraOSG::GetWindowByName("mainWindow"), &GetWindow());
    EXPECT_EQ(VelmoraOSG::GetViewByName("other"), nullptr);
    EXPECT_EQ(VelmoraOSG::GetWindowByName("other"), nullptr);

    // Values that no real geometry of this window has, so it shows that a failed lookup leaves the
    // outputs alone.
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    EXPECT_FALSE(mWindows.GetWindowGeometry(ContextId() + 1000, x, y, width, height));
    EXPECT_EQ(x, -1);
    EXPECT_TRUE(mWindows.GetWindowGeometry(ContextId(), x, y, width, height));
    EXPECT_EQ(std::vector<int>({x, y, width, height}), std::vector<int>({0, 0, 800, 600}));

    // The lookups reach the viewer through the global system interface. Without one they have to
    // answer with null.
    Velmora::SetSystemInterface(nullptr);
    EXPECT_EQ(mWindows.GetWindowByContextId(ContextId()), nullptr);
    EXPECT_EQ(VelmoraOSG::GetViewByName("main"), nullptr);
    EXPECT_EQ(VelmoraOSG::GetWindowByName("mainWindow"), nullptr);
}

TEST_F(OSGWindowInterfaceTest, OpeningWithoutViewerTraitsOrDisplayFails)
{
    VelmoraTest::MessageRecorder created(GetMessagePump(), {Velmora::WindowCreatedMessage::TYPE});
    // An arbitrary value that each failing call must leave untouched.
    unsigned contextId = 77;

    // A composite viewer before the traits were handed over.
    EXPECT_FALSE(mWindows.OpenWindow("late", contextId));

    // No display to open the window on.
    setenv("DISPLAY", ":97", 1);
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->width = 320;
    traits->height = 200;
    mWindows.SetTraits(traits.get());
    EXPECT_FALSE(mWindows.OpenWindow("nodisplay", contextId));

    // No viewer at all.
    GetSystemInterface().SetViewer(nullptr);
    EXPECT_FALSE(mWindows.OpenWindow("noviewer", contextId));

    EXPECT_TRUE(created.Messages().empty());
    EXPECT_EQ(contextId, 77u);
    EXPECT_EQ(GetViewer().getNumViews(), 1u);
    // The three attempts fail for different reasons, yet each logs this same line once.
    EXPECT_EQ(mLog.Count("GraphicsWindow has not been created successfully."), 3u);
    EXPECT_TRUE(mLog.Has(Velmora::LogLevel::SeverityError, "osgwindowinterface", "OpenWindowInternal",
                         "GraphicsWindow has not been created successfully."));
}

// A plain Viewer is one view with its own window, so OpenWindow creates no view for it: it
// realizes the viewer, gives the window the name and reports context id 0. Closing is refused,
// because there is no view that could be taken out of such a viewer.
TEST_F(OSGWindowInterfaceTest, SingleViewerRealizesItselfAndReportsContextZero)
{
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    osgViewer::GraphicsWindowEmbedded* window = viewer->setUpViewerAsEmbeddedInWindow(0, 0, 640, 480);
    GetSystemInterface().SetViewer(viewer.get());
    VelmoraTest::MessageRecorder created(GetMessagePump(), {Velmora::WindowCreatedMessage::TYPE});

    // Starts away from 0, so that the reported 0 is seen to have been written.
    unsigned contextId = 77;
    EXPECT_TRUE(mWindows.OpenWindow("single", contextId));
    EXPECT_EQ(contextId, 0u);
    EXPECT_EQ(window->getName(), "single");
    EXPECT_EQ(VelmoraOSG::GetWindowByName("single"), window);
    // The name goes to the window only; no view can be found under it.
    EXPECT_EQ(VelmoraOSG::GetViewByName("single"), nullptr);
    ASSERT_EQ(created.Messages().size(), 1u);
    const auto& message = static_cast<const Velmora::WindowCreatedMessage&>(*created.Messages()[0]);
    EXPECT_EQ(message.GetName(), "single");
    EXPECT_EQ(message.GetContextId(), 0u);
    EXPECT_EQ(message.GetCameraEntityId(), 0u);

    // Uses the window's actual context id, so the refusal comes from the kind of viewer and not
    // from an unknown id.
    mWindows.CloseWindow(window->getState()->getContextID());
    EXPECT_EQ(mLog.Texts(), std::vector<std::string>{"Cannot close window, use CompositeViewer class!"});
    EXPECT_TRUE(window->valid());
}

TEST_F(OSGWindowInterfaceTest, SingleViewerThatCannotRealizeFails)
{
    setenv("DISPLAY", ":97", 1);
    // No window was set up for this viewer, so realizing it means opening one on the display,
    // which cannot be reached.
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    GetSystemInterface().SetViewer(viewer.get());
    unsigned contextId = 77;
    EXPECT_FALSE(mWindows.OpenWindow("single", contextId));
    EXPECT_TRUE(mLog.Has(Velmora::LogLevel::SeverityError, "osgwindowinterface", "OpenWindowInternal",
                         "OSG viewer could not realize window, check your display traits!"));
}

TEST_F(OSGWindowInterfaceTest, ClosingDeletesTheBoundCameraEntityThenTheView)
{
    CameraComponent& camera = CreateBoundCamera(osg::Vec3d(0, -10, 0));
    const Velmora::EntityId cameraEntity = camera.GetNodeEntity()->GetId();
    // Saved beforehand, as the id is still needed once the view is gone.
    const unsigned contextId = ContextId();

    // An id that no window has: one log line, and nothing is closed, as the deletions checked
    // below come from the second call.
    mWindows.CloseWindow(contextId + 1000);
    EXPECT_EQ(mLog.Texts(), std::vector<std::string>{"Cannot close window!"});

    mWindows.CloseWindow(contextId);
    EXPECT_FALSE(GetEntityManager().EntityExists(cameraEntity));
    EXPECT_EQ(GetViewer().getNumViews(), 0u);
    // The fixture still refers to the view after its removal from the viewer, so it can be seen
    // that the view has let go of the scene.
    EXPECT_EQ(GetView().getSceneData(), nullptr);
    EXPECT_EQ(mWindows.GetWindowByContextId(contextId), nullptr);
}

/// Closes the window of a context when a button goes down, as an "Esc closes this window"
/// handler does on its key.
class ClosingHandler : public osgGA::GUIEventHandler
{
public:
    // The handler keeps a plain reference, so the window interface has to outlive it and the view
    // it is added to.
    ClosingHandler(OSGWindowInterface& windows, unsigned contextId)
        : mWindows(windows)
        , mContextId(contextId)
    {
    }

    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&, osg::Object*,
                osg::NodeVisitor*) override
    {
        if (event.getEventType() == osgGA::GUIEventAdapter::PUSH)
        {
            mWindows.CloseWindow(mContextId);
        }
        // Leaves the event unhandled, so the viewer goes on with its other handlers after the
        // window was closed. That is the situation in which the view still has to exist.
        return false;
    }

private:
    OSGWindowInterface& mWindows;
    unsigned mContextId;
};

// The viewer goes on reading the view and its handler list after the handler returns: the view
// lives until the end of a later frame.
TEST_F(OSGWindowInterfaceTest, AWindowClosedFromItsOwnEventHandlerLivesUntilALaterFrameEnds)
{
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window = new osgViewer::GraphicsWindowEmbedded(0, 0, 10, 10);
    const unsigned contextId = window->getState()->getContextID();
    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    view->getCamera()->setGraphicsContext(window.get());
    view->getCamera()->setViewport(0, 0, 10, 10);
    const osg::ref_ptr<ClosingHandler> handler = new ClosingHandler(mWindows, contextId);
    view->addEventHandler(handler.get());
    GetViewer().addView(view.get());
    // Observes the view without keeping it alive. The test drops its own references to view and
    // window below, so from then on only the viewer and the window interface decide how long they
    // live.
    const osg::observer_ptr<osgViewer::View> watched = view.get();
    view = nullptr;
    // Only queued here; the handler sees the press during the event traversal.
    window->getEventQueue()->mouseButtonPress(5, 5, osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON);
    window = nullptr;

    // The two steps of a frame that matter here. Drawing is left out, as the window has no real
    // surface.
    GetViewer().advance();
    GetViewer().eventTraversal();
    // The closed view is already out of the viewer, which keeps the fixture's one, and its context
    // can no longer be found. The object itself still exists.
    EXPECT_EQ(GetViewer().getNumViews(), 1u);
    EXPECT_EQ(mWindows.GetWindowByContextId(contextId), nullptr);
    EXPECT_TRUE(watched.valid());

    // This end of frame belongs to the frame in which the window was closed, so it must not
    // release the view. After advance() raises the frame number, the next one does.
    GetMessagePump().EmitMessage(Velmora::EndOfFrameMessage());
    EXPECT_TRUE(watched.valid());
    GetViewer().advance();
    GetMessagePump().EmitMessage(Velmora::EndOfFrameMessage());
    EXPECT_FALSE(watched.valid());
    EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(OSGWindowInterfaceTest, ClosingAWindowWithoutItsOwnViewReportsTheMissingView)
{
    // The window draws only through a slave camera, so no view's master camera names it.
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> window = new osgViewer::GraphicsWindowEmbedded(0, 0, 10, 10);
    osg::ref_ptr<osg::Camera> slave = new osg::Camera;
    slave->setGraphicsContext(window.get());
    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    view->addSlave(slave.get());
    GetViewer().addView(view.get());
    const unsigned contextId = window->getState()->getContextID();

    // The context is found through the slave camera, but the search for a view goes by master
    // cameras and comes up empty. The call then logs the id and leaves both views in place.
    mWindows.CloseWindow(contextId);
    EXPECT_EQ(mLog.Texts(), std::vector<std::string>{"Cannot close view, not found: " + std::to_string(contextId)});
    EXPECT_EQ(GetViewer().getNumViews(), 2u);
}

TEST_F(OSGWindowInterfaceTest, PickRayRunsFromTheCameraThroughTheWindowPoint)
{
    CreateBoundCamera(osg::Vec3d(0, -10, 0));

    // Normalised (0, 0) is the centre of the window, the same point as pixel (400, 300) of 800 by
    // 600, and there the ray follows the viewing direction.
    ExpectNear(mWindows.GetPickRay(ContextId(), 0, 0, false), osg::Vec3d(0, 1, 0));
    ExpectNear(mWindows.GetPickRay(ContextId(), 400, 300, true), osg::Vec3d(0, 1, 0));
    // Normalised (1, 1) corresponds to pixel (800, 600). Looking along +y this is the upper right
    // corner, so x and z are both positive.
    const osg::Vec3f corner = mWindows.GetPickRay(ContextId(), 1, 1, false);
    ExpectNear(corner, osg::Vec3d(mWindows.GetPickRay(ContextId(), 800, 600, true)));
    EXPECT_GT(corner.x(), 0);
    EXPECT_GT(corner.z(), 0);
    EXPECT_NEAR(corner.length(), 1, 1e-6);

    // Normalised coordinates use the integer halves of the window size.
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> odd = new osgViewer::GraphicsWindowEmbedded(0, 0, 801, 601);
    GetView().getCamera()->setGraphicsContext(odd.get());
    const unsigned oddId = odd->getState()->getContextID();
    // With 801 by 601 the integer halves are 400 and 300, so pixel (600, 450) gives (600 - 400) /
    // 400 = 0.5 and (450 - 300) / 300 = 0.5. Halves of 400.5 and 300.5 would give slightly less,
    // and the rays would differ.
    ExpectNear(mWindows.GetPickRay(oddId, 0.5f, 0.5f, false), mWindows.GetPickRay(oddId, 600, 450, true));

    // The camera now draws into the odd window, so the fixture's context has no camera to start
    // from. The fallback (0, 1, 0) equals the ray through the centre; only the log line tells the
    // two apart.
    EXPECT_EQ(mWindows.GetPickRay(ContextId(), 0, 0, false), osg::Vec3f(0, 1, 0));
    EXPECT_EQ(mLog.Texts(), std::vector<std::string>{"Cannot get pickray for context " + std::to_string(ContextId())});
}

TEST_F(OSGWindowInterfaceTest, PickEntityFindsTheNearestHitWithAnEntity)
{
    Velmora::EntityId box = 0;
    CreateBoxEntity(*GetRoot(), osg::Vec3d(0, 0, 0), 1, box);
    // Without a camera bound to the window there is no ray, and 0 stands for no entity.
    EXPECT_EQ(mWindows.PickEntity(0, 0, kAllNodes, ContextId(), false), 0u);

    CreateBoundCamera(osg::Vec3d(0, -10, 0));
    EXPECT_EQ(mWindows.PickEntity(0, 0, kAllNodes, ContextId(), false), box);
    EXPECT_EQ(mWindows.PickEntity(400, 300, kAllNodes, ContextId(), true), box);
    // Past the box's edge, and with a mask the box's nodes do not carry.
    EXPECT_EQ(mWindows.PickEntity(0.9, 0.9, kAllNodes, ContextId(), false), 0u);
    // Child 0 is the node of the box. 0x20 and 0x40 share no bit, so the first pick skips it,
    // while 0x20 matches itself.
    GetRoot()->getChild(0)->setNodeMask(0x20);
    EXPECT_EQ(mWindows.PickEntity(0, 0, 0x40, ContextId(), false), 0u);
    EXPECT_EQ(mWindows.PickEntity(0, 0, 0x20, ContextId(), false), box);

    // Entity-less geometry in front does not hide the box; an entity inside the box's node wins.
    GetRoot()->addChild(MakeQuad(-5, 3).get());
    // The quad at y = -5 is closer to the camera at y = -10 than the box, whose front face is at y
    // = -1. Its hit names no entity, so the pick goes on to the next one.
    EXPECT_EQ(mWindows.PickEntity(0, 0, kAllNodes, ContextId(), false), box);
    Velmora::EntityId inner = 0;
    // The small box reaches from y = -2.5 to -1.5, in front of the outer one. Its node lies below
    // the outer node, so the hit path holds both entities, and the innermost is returned.
    CreateBoxEntity(*GetRoot()->getChild(0)->asGroup(), osg::Vec3d(0, -2, 0), 0.5, inner);
    EXPECT_EQ(mWindows.PickEntity(0, 0, kAllNodes, ContextId(), false), inner);
}

TEST_F(OSGWindowInterfaceTest, PickEntityNeedsACameraSystemAndADefaultAttachPoint)
{
    Velmora::EntityId box = 0;
    CreateBoxEntity(*GetRoot(), osg::Vec3d(0, 0, 0), 1, box);
    CreateBoundCamera(osg::Vec3d(0, -10, 0));

    // Shows that the pick works with everything in place, so that each 0 below comes from the one
    // system taken out.
    ASSERT_EQ(mWindows.PickEntity(0, 0, kAllNodes, ContextId(), false), box);

    VelmoraOSG::CameraSystem* cameras = &GetCameraSystem();
    GetEntityManager().RemoveEntitySystem(*cameras);
    EXPECT_EQ(mWindows.PickEntity(0, 0, kAllNodes, ContextId(), false), 0u);
    // Put back before the next check, so that the attach point system is the only thing absent
    // there.
    GetEntityManager().AddEntitySystem(*cameras);

    VelmoraOSG::LayerAttachPointSystem* points = &GetAttachPointSystem();
    GetEntityManager().RemoveEntitySystem(*points);
    EXPECT_EQ(mWindows.PickEntity(0, 0, kAllNodes, ContextId(), false), 0u);
    GetEntityManager().AddEntitySystem(*points);
}

TEST_F(OSGWindowInterfaceTest, IntersectionsListEveryEntityOnEachHitNearestFirst)
{
    Velmora::EntityId outer = 0;
    osg::Group& outerNode = CreateBoxEntity(*GetRoot(), osg::Vec3d(0, 0, 0), 1, outer);
    Velmora::EntityId inner = 0;
    CreateBoxEntity(outerNode, osg::Vec3d(0, 5, 0), 1, inner);
    GetRoot()->addChild(MakeQuad(-5, 3).get());

    // Off the faces' diagonals, so each face is hit once: the entity-less quad, the outer box's
    // two faces, then the inner box's two faces (each with its outer entity first).
    std::vector<WindowInterface::Intersection> hits{{osg::Vec3d(9, 9, 9), osg::Vec3f(), 42}};
    EXPECT_TRUE(mWindows.GetIntersections(osg::Vec3d(0.3, -10, 0.1), osg::Vec3d(0.3, 10, 0.1), hits, kAllNodes, 0));
    ASSERT_EQ(hits.size(), 7u);
    EXPECT_EQ(hits[0].entity, 42u);
    // Ray order at x = 0.3, z = 0.1: the quad at y = -5 adds nothing, the outer box's faces at -1
    // and 1 add one entry each, and the inner box's faces at 4 and 6 add two each. That makes 1 +
    // 1 + 2 + 2 = 6 entries behind the one already present.
    const std::vector<Velmora::EntityId> entities{outer, outer, outer, inner, outer, inner};
    const std::vector<double> depths{-1, 1, 4, 4, 6, 6};
    for (std::size_t i = 0; i < entities.size(); ++i)
    {
        EXPECT_EQ(hits[i + 1].entity, entities[i]) << i;
        ExpectNear(hits[i + 1].position, osg::Vec3d(0.3, depths[i], 0.1));
    }
    // The front face of the outer box looks back towards the start of the ray.
    ExpectNear(hits[1].normal, osg::Vec3d(0, -1, 0));

    // A hit without any entity counts as a hit.
    hits.clear();
    // At x = 2.5 the ray passes the boxes, which end at 1, but meets the quad, which reaches to 3.
    // The result is therefore true with an empty list. At x = 5 it passes the quad too, and the
    // result is false.
    EXPECT_TRUE(mWindows.GetIntersections(osg::Vec3d(2.5, -10, 0), osg::Vec3d(2.5, 10, 0), hits, kAllNodes,
                                          Velmora::SID("default")));
    EXPECT_TRUE(hits.empty());
    EXPECT_FALSE(mWindows.GetIntersections(osg::Vec3d(5, -10, 0), osg::Vec3d(5, 10, 0), hits, kAllNodes, 0));
    EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(OSGWindowInterfaceTest, IntersectionsWithAnUnknownAttachPointFail)
{
    Velmora::EntityId box = 0;
    CreateBoxEntity(*GetRoot(), osg::Vec3d(0, 0, 0), 1, box);
    std::vector<WindowInterface::Intersection> hits;
    // The same ray hits the box in the test above, so the failure here comes from the attach point
    // name alone.
    EXPECT_FALSE(mWindows.GetIntersections(osg::Vec3d(0.3, -10, 0.1), osg::Vec3d(0.3, 10, 0.1), hits, kAllNodes,
                                           Velmora::SID("nowhere")));
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(mLog.Texts(), std::vector<std::string>{"Could not execute isect test, layer attach point not found!"});
}

TEST_F(OSGWindowInterfaceTest, WorldPointsMapToNormalisedDeviceCoordinates)
{
    CreateBoundCamera(osg::Vec3d(0, -10, 0));
    // A point straight ahead lands in the middle of the screen. Its depth strictly between -1 and
    // 1 means that it lies between the near and far planes.
    const osg::Vec3d ahead = mWindows.ConvertWorldToScreenCoords(ContextId(), osg::Vec3d(0, 100, 0));
    EXPECT_NEAR(ahead.x(), 0, 1e-9);
    EXPECT_NEAR(ahead.y(), 0, 1e-9);
    EXPECT_GT(ahead.z(), -1);
    EXPECT_LT(ahead.z(), 1);
    const osg::Vec3d right = mWindows.ConvertWorldToScreenCoords(ContextId(), osg::Vec3d(1, 0, 0));
    EXPECT_GT(right.x(), 0);

    // The zero vector could also be a real result, so the log line is what marks the failure.
    EXPECT_EQ(mWindows.ConvertWorldToScreenCoords(ContextId() + 1000, osg::Vec3d(0, 100, 0)), osg::Vec3d(0, 0, 0));
    EXPECT_EQ(mLog.Texts(),
              std::vector<std::string>{"Cannot convert world to screen coords: context does not exist"});
}

TEST_F(OSGWindowInterfaceTest, UnknownContextsAreReportedExceptForARedrawRequest)
{
    const unsigned unknown = ContextId() + 1000;
    mWindows.RequestRedraw(unknown);
    EXPECT_TRUE(mLog.Texts().empty());

    mWindows.SetContinuousRedraw(unknown, true);
    mWindows.SetShowCursor(unknown, false);
    mWindows.SetFullscreen(unknown, true);
    EXPECT_FALSE(mWindows.SetWindowGeometry(unknown, 1, 2, 3, 4));
    const std::string id = std::to_string(unknown);
    // The last two texts are equal: SetFullscreen and SetWindowGeometry report an unknown window
    // with the same words, once each.
    EXPECT_EQ(mLog.Texts(), (std::vector<std::string>{
                                "SetContinuousRedraw: No view with this contextid",
                                "Cannot set show cursor: No window with context id " + id,
                                "Cannot set window to fullscreen, no window with that id found! " + id,
                                "Cannot set window to fullscreen, no window with that id found! " + id}));
    EXPECT_FALSE(mWindows.GetFullscreen(unknown));

    // The known view takes the requests.
    mLog.Clear();
    mWindows.SetContinuousRedraw(ContextId(), true);
    mWindows.RequestRedraw(ContextId());
    EXPECT_TRUE(mLog.Texts().empty());
}

// The host deletes the entity manager first: opening, closing, picking and intersecting do
// nothing any more, said once; what only asks the viewer still answers.
TEST_F(OSGWindowInterfaceTest, AfterItsEntityManagerIsGoneOnlyTheViewerIsAsked)
{
    // A separate entity manager, used by this window interface only. The fixture's manager, viewer
    // and system interface stay alive, and the viewer is what the remaining queries go to.
    auto entityManager = std::make_unique<Velmora::EntityManager>();
    OSGWindowInterface windows(*entityManager);
    // Handed over so that the refusal below does not come from absent traits.
    windows.SetTraits(new osg::GraphicsContext::Traits);
    entityManager.reset();

    unsigned contextId = 77;
    EXPECT_FALSE(windows.OpenWindow("late", contextId));
    EXPECT_EQ(contextId, 77u);
    // The id belongs to a window that is open, yet its view has to remain.
    windows.CloseWindow(ContextId());
    EXPECT_EQ(GetViewer().getNumViews(), 1u);
    EXPECT_EQ(windows.PickEntity(0, 0, kAllNodes, ContextId(), false), 0u);
    std::vector<WindowInterface::Intersection> hits;
    EXPECT_FALSE(windows.GetIntersections(osg::Vec3d(0, -10, 0), osg::Vec3d(0, 10, 0), hits, kAllNodes, 0));
    // Four refused calls, one line: the notice is given the first time and not repeated.
    EXPECT_EQ(mLog.Texts(), std::vector<std::string>{"The entity manager has stopped: windows are not opened, "
                                                     "closed or picked"});

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Reading the geometry needs the viewer alone, so it still returns the window's real width.
    EXPECT_TRUE(windows.GetWindowGeometry(ContextId(), x, y, width, height));
    EXPECT_EQ(width, 800);
}

}  // namespace
