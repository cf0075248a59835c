/*
 * Drives one OSGWindowInterface against a real X display and checks what the viewer, the entity
 * manager, the messages and the log show afterwards. The fixture registers the interface globally
 * and gives it one traits object of 320 by 240; Open() then yields the context id that the
 * geometry, full-screen, cursor, picking and closing calls take. Cameras join a window through
 * SetContextId. Tests that need another viewer or threading model install it with SetViewer before
 * opening a window. Full-screen checks expect a display of 1280 by 1024.
 */
#include "camerascene.h"
#include "logcapture.h"
#include "messagerecorder.h"
#include "watchdog.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/osginputinterface.h>
#include <VelmoraOSG/osgwindowinterface.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/systemmessages.h>

#include <osg/DisplaySettings>
#include <osg/State>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgGA/EventQueue>
#include <osgViewer/View>
#include <osgViewer/Viewer>
#include <osgViewer/api/X11/GraphicsWindowX11>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using VelmoraOSG::CameraComponent;
using VelmoraOSG::OSGWindowInterface;

// Holds one GetWindowGeometry result. It has no comparison of its own, so the tests turn it into a
// vector of four ints first.
struct Rectangle
{
    // The members stand in the order in which GetWindowGeometry takes its output arguments.
    int x;
    int y;
    int width;
    int height;
};

// Returns position and size rather than corner points: {50, 60, 400, 300} is a window at 50, 60
// that is 400 wide and 300 high. A vector compares in one expectation and prints all four numbers
// on failure.
std::vector<int> Corners(const Rectangle& rectangle)
{
    return {rectangle.x, rectangle.y, rectangle.width, rectangle.height};
}

// Real windows on the display; the fixture's embedded view stays in the viewer beside them.
class OSGWindowInterfaceXvfbTest : public VelmoraTest::CameraScene
{
protected:
    OSGWindowInterfaceXvfbTest()
        : mWindows(GetEntityManager())
        , mTraits(new osg::GraphicsContext::Traits(osg::DisplaySettings::instance().get()))
    {
        // Decoration starts on so that the full-screen tests can see it go away and come back.
        mTraits->windowDecoration = true;
        mTraits->doubleBuffer = true;
        // No test expects a window at 100, 100; of these values the checks rely on the size alone.
        mTraits->x = 100;
        mTraits->y = 100;
        mTraits->width = 320;
        mTraits->height = 240;
        mWindows.SetTraits(mTraits.get());
        // The registered pointer refers to a member, so it is good only while this fixture lives.
        Velmora::SetWindowInterface(&mWindows);
    }

    // Skipping in SetUp keeps the test body from running. The constructor has run by then, so it
    // must not open a window itself.
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
        {
            GTEST_SKIP() << "needs a display";
        }
    }

    // A failed open is recorded but does not end the test; the id returned is then the initial 0
    // unless the call wrote another.
    unsigned Open(const std::string& name)
    {
        unsigned contextId = 0;
        EXPECT_TRUE(mWindows.OpenWindow(name, contextId));
        return contextId;
    }

    Rectangle Geometry(unsigned contextId)
    {
        // With -1 in all four places, a call that fails without writing cannot pass for a real
        // rectangle.
        Rectangle rectangle{-1, -1, -1, -1};
        EXPECT_TRUE(mWindows.GetWindowGeometry(contextId, rectangle.x, rectangle.y, rectangle.width,
                                               rectangle.height));
        return rectangle;
    }

    OSGWindowInterface mWindows;
    osg::ref_ptr<osg::GraphicsContext::Traits> mTraits;
    // Captures from before the constructor body runs, so an empty log at the end of a test also
    // covers handing over the traits and registering the interface.
    VelmoraTest::LogCapture mLog;
};

TEST_F(OSGWindowInterfaceXvfbTest, OpeningOnACompositeViewerAddsANamedViewAndAnnouncesIt)
{
    VelmoraTest::MessageRecorder created(GetMessagePump(), {Velmora::WindowCreatedMessage::TYPE});
    // Both windows get the same name on purpose: names need not be unique, context ids must be.
    const unsigned first = Open("extra");
    const unsigned second = Open("extra");

    // The fixture's embedded view is number 0 and the two new ones are 1 and 2, which makes three.
    ASSERT_EQ(GetViewer().getNumViews(), 3u);
    osgViewer::GraphicsWindow* window = mWindows.GetWindowByContextId(first);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isRealized());
    EXPECT_EQ(window->getName(), "extra");
    EXPECT_EQ(window->getState()->getContextID(), first);
    EXPECT_NE(first, second);
    // Two views carry this name and the lookup yields the earlier one.
    EXPECT_EQ(VelmoraOSG::GetViewByName("extra"), GetViewer().getView(1));
    EXPECT_EQ(mWindows.GetViewByContextId(first), GetViewer().getView(1));
    EXPECT_EQ(Geometry(first).width, 320);
    EXPECT_EQ(Geometry(first).height, 240);

    ASSERT_EQ(created.Messages().size(), 2u);
    // The recorder was given this one message type, which is what makes the static_cast valid.
    const auto& message = static_cast<const Velmora::WindowCreatedMessage&>(*created.Messages()[0]);
    EXPECT_EQ(message.GetName(), "extra");
    EXPECT_EQ(message.GetContextId(), first);
    EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(OSGWindowInterfaceXvfbTest, OpeningOnASingleViewerReportsContextZero)
{
    // OSG reads this variable as x, y, width and height when it sets up a viewer's window itself.
    // It stays set for the rest of the process.
    setenv("OSG_WINDOW", "10 10 320 240", 1);
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    GetSystemInterface().SetViewer(viewer.get());

    // 77 differs from the expected 0, so a call that left the argument alone would fail here.
    unsigned contextId = 77;
    EXPECT_TRUE(mWindows.OpenWindow("single", contextId));
    EXPECT_EQ(contextId, 0u);
    EXPECT_TRUE(viewer->isRealized());
    // A single viewer has its window found by name, while no view goes by that name.
    EXPECT_NE(VelmoraOSG::GetWindowByName("single"), nullptr);
    EXPECT_EQ(VelmoraOSG::GetViewByName("single"), nullptr);
}

TEST_F(OSGWindowInterfaceXvfbTest, ClosingDeletesTheBoundCameraAndRemovesTheView)
{
    const unsigned contextId = Open("closing");
    // The reference keeps the window object alive after CloseWindow, so that it can still be asked
    // whether it is realized.
    osg::ref_ptr<osgViewer::GraphicsWindow> window = mWindows.GetWindowByContextId(contextId);
    CameraComponent& camera = CreateCamera();
    // The id is copied beforehand because closing deletes the camera's entity, after which the
    // camera reference must not be used.
    const Velmora::EntityId cameraEntity = camera.GetNodeEntity()->GetId();
    camera.SetContextId(static_cast<int>(contextId));
    ASSERT_EQ(mWindows.GetViewByContextId(contextId)->getCamera(), camera.GetCamera());

    mWindows.CloseWindow(contextId);
    EXPECT_FALSE(GetEntityManager().EntityExists(cameraEntity));
    EXPECT_EQ(mWindows.GetViewByContextId(contextId), nullptr);
    EXPECT_EQ(mWindows.GetWindowByContextId(contextId), nullptr);
    EXPECT_EQ(GetViewer().getNumViews(), 1u);
    EXPECT_FALSE(window->isRealized());
}

TEST_F(OSGWindowInterfaceXvfbTest, GeometryAndFullScreenRoundTrip)
{
    const unsigned contextId = Open("geometry");
    osgViewer::GraphicsWindow* window = mWindows.GetWindowByContextId(contextId);

    // These values differ from the traits in position and size, so coming back to them later
    // proves that the saved rectangle was restored and not the opening one.
    EXPECT_TRUE(mWindows.SetWindowGeometry(contextId, 50, 60, 400, 300));
    const Rectangle set = Geometry(contextId);
    EXPECT_EQ(std::vector<int>({set.x, set.y, set.width, set.height}), std::vector<int>({50, 60, 400, 300}));

    mWindows.SetFullscreen(contextId, true);
    EXPECT_TRUE(mWindows.GetFullscreen(contextId));
    EXPECT_FALSE(window->getWindowDecoration());
    const Rectangle full = Geometry(contextId);
    EXPECT_EQ(std::vector<int>({full.x, full.y, full.width, full.height}), std::vector<int>({0, 0, 1280, 1024}));

    // A second switch on keeps the geometry saved by the first.
    mWindows.SetFullscreen(contextId, true);
    mWindows.SetFullscreen(contextId, false);
    EXPECT_FALSE(mWindows.GetFullscreen(contextId));
    EXPECT_TRUE(window->getWindowDecoration());
    const Rectangle restored = Geometry(contextId);
    EXPECT_EQ(std::vector<int>({restored.x, restored.y, restored.width, restored.height}),
              std::vector<int>({50, 60, 400, 300}));

    // Switching off again changes nothing; new geometry on a full-screen window forgets the saved one.
    mWindows.SetFullscreen(contextId, false);
    EXPECT_EQ(Geometry(contextId).width, 400);
    mWindows.SetFullscreen(contextId, true);
    // Setting a geometry is a second way out of full screen: the flag clears and the decoration
    // returns without a call to SetFullscreen.
    EXPECT_TRUE(mWindows.SetWindowGeometry(contextId, 20, 30, 200, 100));
    EXPECT_FALSE(mWindows.GetFullscreen(contextId));
    EXPECT_TRUE(window->getWindowDecoration());
    const Rectangle replaced = Geometry(contextId);
    EXPECT_EQ(std::vector<int>({replaced.x, replaced.y, replaced.width, replaced.height}),
              std::vector<int>({20, 30, 200, 100}));
    EXPECT_TRUE(mLog.Texts().empty());
}

// The toolkit hands a closed window's context id to the next window, which must not inherit
// the full-screen record.
TEST_F(OSGWindowInterfaceXvfbTest, ClosingForgetsTheFullScreenRecordOfItsContext)
{
    const unsigned closed = Open("fullscreen");
    mWindows.SetFullscreen(closed, true);
    ASSERT_TRUE(mWindows.GetFullscreen(closed));

    mWindows.CloseWindow(closed);
    // Asking about a context id that is closed yields false instead of an old record.
    EXPECT_FALSE(mWindows.GetFullscreen(closed));
    const unsigned next = Open("next");
    // The rest proves something only if the id is really reused, so this is an assertion that ends
    // the test.
    ASSERT_EQ(next, closed);
    EXPECT_FALSE(mWindows.GetFullscreen(next));
    // Switching off is then no move to the closed window's rectangle.
    const Rectangle opened = Geometry(next);
    mWindows.SetFullscreen(next, false);
    const Rectangle kept = Geometry(next);
    EXPECT_EQ(std::vector<int>({kept.x, kept.y, kept.width, kept.height}),
              std::vector<int>({opened.x, opened.y, opened.width, opened.height}));
}

// Each window keeps its own rectangle: moving one, through the interface or by the window system,
// leaves the others' alone, and a later window opens as the traits say. What a window's events
// report follows its current size: the raw pointer position counts from its new bottom edge, and
// the normalised pick ray of the window's centre is its pixel ray. (Where the toolkit places a
// new window on a display without window manager is its own business: positions are compared
// with what it reported before.)
TEST_F(OSGWindowInterfaceXvfbTest, EachWindowFollowsItsOwnCurrentSize)
{
    const unsigned first = Open("first");
    const unsigned second = Open("second");
    for (const unsigned contextId : {first, second})
    {
        CreateCamera().SetContextId(static_cast<int>(contextId));
    }
    const std::vector<int> opened = Corners(Geometry(second));
    ASSERT_EQ(Corners(Geometry(first)), opened);
    // Skips x and y and compares the size alone.
    EXPECT_EQ(std::vector<int>(opened.begin() + 2, opened.end()), std::vector<int>({320, 240}));

    EXPECT_TRUE(mWindows.SetWindowGeometry(first, 50, 60, 400, 300));
    EXPECT_EQ(Corners(Geometry(first)), std::vector<int>({50, 60, 400, 300}));
    EXPECT_EQ(Corners(Geometry(second)), opened);
    const unsigned third = Open("third");
    EXPECT_EQ(Corners(Geometry(third)), opened);

    // The window system resizes the second window; the window hears of it as it checks its events.
    auto* system = dynamic_cast<osgViewer::GraphicsWindowX11*>(mWindows.GetWindowByContextId(second));
    ASSERT_NE(system, nullptr);
    // A second connection to the X server plays the part of an outside client, so the interface
    // has no share in this change. XSync waits until the server has processed the request.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XMoveResizeWindow(display, system->getWindow(), 30, 40, 200, 100);
    XSync(display, False);
    XCloseDisplay(display);
    // The resize reaches the window asynchronously: up to 50 tries of 20 ms allow about one
    // second, and the loop ends as soon as the width is 200.
    for (int attempt = 0; attempt < 50 && Geometry(second).width != 200; ++attempt)
    {
        system->checkEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Geometry(second).width, 200);
    EXPECT_EQ(Geometry(second).height, 100);
    EXPECT_EQ(Corners(Geometry(first)), std::vector<int>({50, 60, 400, 300}));
    EXPECT_EQ(Corners(Geometry(third)), opened);

    // Full screen and back restores the window's own current rectangle.
    for (const unsigned contextId : {first, second})
    {
        // For the second window this is the size set from outside, so the interface has to save
        // the actual rectangle and not the last one it was asked for.
        const std::vector<int> before = Corners(Geometry(contextId));
        mWindows.SetFullscreen(contextId, true);
        EXPECT_EQ(Corners(Geometry(contextId)), std::vector<int>({0, 0, 1280, 1024}));
        mWindows.SetFullscreen(contextId, false);
        EXPECT_EQ(Corners(Geometry(contextId)), before);
    }

    VelmoraOSG::OSGInputInterface input(GetMessagePump());
    for (const unsigned contextId : {first, second, third})
    {
        const Rectangle size = Geometry(contextId);
        SCOPED_TRACE(contextId);
        osgGA::EventQueue& queue = *mWindows.GetWindowByContextId(contextId)->getEventQueue();
        osgGA::EventQueue::Events events;
        // Drains what opening and resizing left in the queue, so that the motion at 10, 20 is what
        // the handler gets below.
        queue.takeEvents(events);
        queue.mouseMotion(10, 20);
        events.clear();
        queue.takeEvents(events);
        for (const osg::ref_ptr<osgGA::Event>& event : events)
        {
            input.GetEventHandler()->handle(*event->asGUIEventAdapter(), *mWindows.GetViewByContextId(contextId),
                                            nullptr, nullptr);
        }
        // The event counts y from the top edge and the axis from the bottom: 300 - 20 = 280 in the
        // first window, 100 - 20 = 80 in the second, 240 - 20 = 220 in the third.
        EXPECT_EQ(input.GetAxis(Velmora::InputInterface::MouseYRawId), size.height - 20);

        const osg::Vec3f normalised = mWindows.GetPickRay(contextId, 0, 0, false);
        // Normalised 0, 0 is the centre, which is pixel 100, 50 in the 200 by 100 window. A stale
        // size would bend this ray away from the other; the tolerance covers float rounding.
        const osg::Vec3f pixels = mWindows.GetPickRay(contextId, size.width / 2.0f, size.height / 2.0f, true);
        EXPECT_LT((normalised - pixels).length(), 1e-4f);
    }
}

TEST_F(OSGWindowInterfaceXvfbTest, CursorIsHiddenAndShownWithoutComplaint)
{
    const unsigned contextId = Open("cursor");
    mWindows.SetShowCursor(contextId, false);
    mWindows.SetShowCursor(contextId, true);
    // The empty log is the one result checked here; how the cursor looks is not queried.
    EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(OSGWindowInterfaceXvfbTest, CameraBindsUnderAMultiThreadedViewer)
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);
    // This viewer starts without the embedded view, so the window opened next is view 0.
    GetSystemInterface().SetViewer(viewer.get());
    const unsigned contextId = Open("threaded");
    viewer->realize();
    viewer->frame();
    // Without running threads the binding below would not meet the case under test.
    ASSERT_TRUE(viewer->areThreadsRunning());

    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(contextId));
    EXPECT_EQ(viewer->getView(0)->getCamera(), camera.GetCamera());
    EXPECT_EQ(viewer->getView(0)->getSceneData(), GetRoot());
    EXPECT_TRUE(viewer->areThreadsRunning());
    // A further frame has to draw through the newly bound camera before its graphics context is
    // compared.
    viewer->frame();
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), mWindows.GetWindowByContextId(contextId));
    viewer->stopThreading();
}

// Binding a camera pauses the viewer's threads while it takes the window over; threads the host
// stopped stay stopped.
TEST_F(OSGWindowInterfaceXvfbTest, ThreadsTheHostStoppedStayStoppedWhileACameraBinds)
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);
    GetSystemInterface().SetViewer(viewer.get());
    const unsigned contextId = Open("stopped");
    viewer->realize();
    viewer->frame();
    // The threads have run once and are stopped again, which differs from a viewer that never
    // started them.
    viewer->stopThreading();

    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(contextId));
    EXPECT_EQ(viewer->getView(0)->getCamera(), camera.GetCamera());
    EXPECT_FALSE(viewer->areThreadsRunning());
}

// A draw thread waits for its context's next frame; closing the context under it must not wait
// for that thread. Found by the random-operation run, seed 2003.
TEST_F(OSGWindowInterfaceXvfbTest, ClosingAWindowUnderAMultiThreadedViewerReturnsAndDrawingGoesOn)
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext);
    GetSystemInterface().SetViewer(viewer.get());
    const unsigned first = Open("first");
    Open("second");
    viewer->realize();
    viewer->frame();
    ASSERT_TRUE(viewer->areThreadsRunning());
    // A window opened while the threads run.
    Open("third");
    viewer->frame();

    {
        // The inner scope limits the watchdog to the close call, so a hang there ends the run
        // instead of blocking it.
        const VelmoraTest::Watchdog watchdog(30);
        mWindows.CloseWindow(first);
    }
    EXPECT_EQ(nullptr, mWindows.GetViewByContextId(first));
    EXPECT_EQ(2u, viewer->getNumViews());
    EXPECT_TRUE(viewer->areThreadsRunning());
    // Two of three windows are left, and drawing them again shows that closing did not stall the
    // remaining threads.
    viewer->frame();
    viewer->stopThreading();
}

}  // namespace
