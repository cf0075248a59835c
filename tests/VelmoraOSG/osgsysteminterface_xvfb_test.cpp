/*
 * Draws two frames in a real window through an osgViewer::Viewer and checks both the clock of
 * OSGSystemInterface and the picture. The interface knows the viewer and has its callback on the
 * scene root, so viewer->frame() alone drives the measuring.
 */
#include <VelmoraOSG/osgsysteminterface.h>

#include <Velmora/entitymanager.h>

#include <osg/Camera>
#include <osg/FrameStamp>
#include <osg/GraphicsContext>
#include <osg/Group>
#include <osg/Image>
#include <osgViewer/Viewer>

#include "testwindow.h"

#include <gtest/gtest.h>

using VelmoraOSG::OSGSystemInterface;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Two frames of a real window: the frame callback on the scene root measures them, and the
// second frame's colour buffer, read back into an image, is the camera's clear colour.
TEST(OSGSystemInterfaceWindowTest, AWindowsFramesAreClockedAndDrawn)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    Velmora::EntityManager entityManager;
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    // Keeps drawing in the calling thread, so the image is filled when frame() returns.
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    OSGSystemInterface system(entityManager.GetMessagePump(), 0, nullptr);
    system.SetViewer(viewer.get());

    osg::ref_ptr<osg::GraphicsContext> context = VelmoraTest::CreateTestWindow(kWidth, kHeight);
    ASSERT_TRUE(context.valid());

    osg::Camera* camera = viewer->getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(0, 0, kWidth, kHeight);
    camera->setClearColor(osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Same size as the viewport, four bytes per pixel, so each channel reads from 0 to 255.
    image->allocateImage(kWidth, kHeight, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    camera->attach(osg::Camera::COLOR_BUFFER, image.get());

    osg::ref_ptr<osg::Group> root = new osg::Group;
    system.InstallUpdateCallback(root.get());
    viewer->setSceneData(root.get());

    viewer->frame();
    viewer->frame();

    EXPECT_EQ(system.GetPrimaryWindow(), context.get());
    EXPECT_EQ(system.GetPrimaryCamera(), camera);
    EXPECT_GT(system.GetDeltaRealTime(), 0.0f);
    EXPECT_EQ(system.GetDeltaSimTime(), system.GetDeltaRealTime());
    EXPECT_EQ(system.GetSimulationTime(), viewer->getFrameStamp()->getSimulationTime());

    // The pixel at (32, 24), the middle of the window. The scene is empty, so it shows the clear
    // colour: red 1.0 becomes 255, green and blue stay 0.
    const unsigned char* pixel = image->data(kWidth / 2, kHeight / 2);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
}

}  // namespace
