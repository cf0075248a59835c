#include "camerascene.h"
#include "logcapture.h"
#include "messagerecorder.h"
#include "watchdog.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/osgwindowinterface.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/systemmessages.h>

#include <osg/DisplaySettings>
#include <osg/State>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using VelmoraOSG::CameraComponent;
using VelmoraOSG::OSGWindowInterface;

struct Rectangle
{
    int x;
    int y;
    int width;
    int height;
};

// Real windows on the display; the fixture's embedded view stays in the viewer beside them.
class OSGWindowInterfaceXvfbTest : public VelmoraTest::CameraScene
{
protected:
    OSGWindowInterfaceXvfbTest()
        : mWindows(GetEntityManager())
        , mTraits(new osg::GraphicsContext::Traits(osg::DisplaySettings::instance().get()))
    {
        mTraits->windowDecoration = true;
        mTraits->doubleBuffer = true;
        mTraits->x = 100;
        mTraits->y = 100;
        mTraits->width = 320;
        mTraits->height = 240;
        mWindows.SetTraits(mTraits.get());
        Velmora::SetWindowInterface(&mWindows);
    }

    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
        {
            GTEST_SKIP() << "needs a display";
        }
    }

    unsigned Open(const std::string& name)
    {
        unsigned contextId = 0;
        EXPECT_TRUE(mWindows.OpenWindow(name, contextId));
        return contextId;
    }

    Rectangle Geometry(unsigned contextId)
    {
        Rectangle rectangle{-1, -1, -1, -1};
        EXPECT_TRUE(mWindows.GetWindowGeometry(contextId, rectangle.x, rectangle.y, rectangle.width,
                                               rectangle.height));
        return rectangle;
    }

    OSGWindowInterface mWindows;
    osg::ref_ptr<osg::GraphicsContext::Traits> mTraits;
    VelmoraTest::LogCapture mLog;
};

TEST_F(OSGWindowInterfaceXvfbTest, OpeningOnACompositeViewerAddsANamedViewAndAnnouncesIt)
{
    VelmoraTest::MessageRecorder created(GetMessagePump(), {Velmora::WindowCreatedMessage::TYPE});
    const unsigned first = Open("extra");
    const unsigned second = Open("extra");

    ASSERT_EQ(GetViewer().getNumViews(), 3u);
    osgViewer::GraphicsWindow* window = mWindows.GetWindowByContextId(first);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isRealized());
    EXPECT_EQ(window->getName(), "extra");
    EXPECT_EQ(window->getState()->getContextID(), first);
    EXPECT_NE(first, second);
    EXPECT_EQ(VelmoraOSG::GetViewByName("extra"), GetViewer().getView(1));
    EXPECT_EQ(mWindows.GetViewByContextId(first), GetViewer().getView(1));
    EXPECT_EQ(Geometry(first).width, 320);
    EXPECT_EQ(Geometry(first).height, 240);

    ASSERT_EQ(created.Messages().size(), 2u);
    const auto& message = static_cast<const Velmora::WindowCreatedMessage&>(*created.Messages()[0]);
    EXPECT_EQ(message.GetName(), "extra");
    EXPECT_EQ(message.GetContextId(), first);
    EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(OSGWindowInterfaceXvfbTest, OpeningOnASingleViewerReportsContextZero)
{
    setenv("OSG_WINDOW", "10 10 320 240", 1);
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    GetSystemInterface().SetViewer(viewer.get());

    unsigned contextId = 77;
    EXPECT_TRUE(mWindows.OpenWindow("single", contextId));
    EXPECT_EQ(contextId, 0u);
    EXPECT_TRUE(viewer->isRealized());
    EXPECT_NE(VelmoraOSG::GetWindowByName("single"), nullptr);
    EXPECT_EQ(VelmoraOSG::GetViewByName("single"), nullptr);
}

TEST_F(OSGWindowInterfaceXvfbTest, ClosingDeletesTheBoundCameraAndRemovesTheView)
{
    const unsigned contextId = Open("closing");
    osg::ref_ptr<osgViewer::GraphicsWindow> window = mWindows.GetWindowByContextId(contextId);
    CameraComponent& camera = CreateCamera();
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
    EXPECT_FALSE(mWindows.GetFullscreen(closed));
    const unsigned next = Open("next");
    ASSERT_EQ(next, closed);
    EXPECT_FALSE(mWindows.GetFullscreen(next));
    // Switching off is then no move to the closed window's rectangle.
    const Rectangle opened = Geometry(next);
    mWindows.SetFullscreen(next, false);
    const Rectangle kept = Geometry(next);
    EXPECT_EQ(std::vector<int>({kept.x, kept.y, kept.width, kept.height}),
              std::vector<int>({opened.x, opened.y, opened.width, opened.height}));
}

TEST_F(OSGWindowInterfaceXvfbTest, CursorIsHiddenAndShownWithoutComplaint)
{
    const unsigned contextId = Open("cursor");
    mWindows.SetShowCursor(contextId, false);
    mWindows.SetShowCursor(contextId, true);
    EXPECT_TRUE(mLog.Texts().empty());
}

TEST_F(OSGWindowInterfaceXvfbTest, CameraBindsUnderAMultiThreadedViewer)
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);
    GetSystemInterface().SetViewer(viewer.get());
    const unsigned contextId = Open("threaded");
    viewer->realize();
    viewer->frame();
    ASSERT_TRUE(viewer->areThreadsRunning());

    CameraComponent& camera = CreateCamera();
    camera.SetContextId(static_cast<int>(contextId));
    EXPECT_EQ(viewer->getView(0)->getCamera(), camera.GetCamera());
    EXPECT_EQ(viewer->getView(0)->getSceneData(), GetRoot());
    EXPECT_TRUE(viewer->areThreadsRunning());
    viewer->frame();
    EXPECT_EQ(camera.GetCamera()->getGraphicsContext(), mWindows.GetWindowByContextId(contextId));
    viewer->stopThreading();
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
        const VelmoraTest::Watchdog watchdog(30);
        mWindows.CloseWindow(first);
    }
    EXPECT_EQ(nullptr, mWindows.GetViewByContextId(first));
    EXPECT_EQ(2u, viewer->getNumViews());
    EXPECT_TRUE(viewer->areThreadsRunning());
    viewer->frame();
    viewer->stopThreading();
}

}  // namespace
