#include "driverleaks.h"
#include "scenetest.h"

#include <VelmoraOSG/manipulatorcomponent.h>
#include <VelmoraOSG/matrixtransformcomponent.h>
#include <VelmoraOSG/osgwindowinterface.h>
#include <VelmoraOSG/skyboxcomponent.h>

#include <Velmora/entity.h>

#include <osg/CullingSet>
#include <osg/DisplaySettings>
#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgGA/EventQueue>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using VelmoraOSG::ManipulatorComponent;
using VelmoraOSG::MatrixTransformComponent;
using VelmoraOSG::OSGWindowInterface;
using VelmoraOSG::SkyBoxComponent;

const char* ThreadingModelName(osgViewer::ViewerBase::ThreadingModel model)
{
    switch (model)
    {
    case osgViewer::ViewerBase::SingleThreaded:
        return "SingleThreaded";
    case osgViewer::ViewerBase::CullDrawThreadPerContext:
        return "CullDrawThreadPerContext";
    case osgViewer::ViewerBase::DrawThreadPerContext:
        return "DrawThreadPerContext";
    case osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext:
        return "CullThreadPerCameraDrawThreadPerContext";
    default:
        return "AutomaticSelection";
    }
}

// Two windows on one scene root, drawn by the toolkit's automatically chosen threading model,
// which on a machine of several cores culls each camera on a thread of its own.
class ThreadingXvfbTest : public VelmoraTest::SceneTest
{
protected:
    ThreadingXvfbTest()
        : mWindows(GetEntityManager())
        , mTraits(new osg::GraphicsContext::Traits(osg::DisplaySettings::instance().get()))
    {
        GetEntityManager().AddEntitySystem(*new VelmoraOSG::SkyBoxSystem(GetEntityManager()));
        GetEntityManager().AddEntitySystem(*new VelmoraOSG::ManipulatorSystem(GetEntityManager()));
        mTraits->doubleBuffer = true;
        mTraits->width = 320;
        mTraits->height = 240;
        mWindows.SetTraits(mTraits.get());
        Velmora::SetWindowInterface(&mWindows);
    }

    ~ThreadingXvfbTest() override
    {
        // The draw threads may still draw the last frame: they stop before the scene's owners go.
        GetViewer().stopThreading();
    }

    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
        {
            GTEST_SKIP() << "needs a display";
        }
    }

    /// A window on the scene root, seen from the eye towards the origin; its view is added to
    /// `mOpened`.
    void OpenLookingAtOrigin(const osg::Vec3d& eye)
    {
        unsigned contextId = 0;
        ASSERT_TRUE(mWindows.OpenWindow("threading", contextId));
        osgViewer::View* view = mWindows.GetViewByContextId(contextId);
        ASSERT_NE(view, nullptr);
        mOpened.push_back(view);
        view->setSceneData(GetRoot());
        osg::Camera* camera = view->getCamera();
        camera->setViewport(0, 0, mTraits->width, mTraits->height);
        camera->setProjectionMatrixAsPerspective(45.0, static_cast<double>(mTraits->width) / mTraits->height, 1.0,
                                                 1000.0);
        camera->setViewMatrixAsLookAt(eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    }

    /// Draws the opened windows only, each culled on a thread of its own where the machine has
    /// the cores, and draws the first frame, which starts the threads.
    void StartThreads()
    {
        osgViewer::CompositeViewer& viewer = GetViewer();
        viewer.removeView(&GetView());
        viewer.setThreadingModel(osgViewer::ViewerBase::AutomaticSelection);
        viewer.frame();
    }

    /// An entity with a matrix transform at the translation holding a box of size 2, and a
    /// finished manipulator of the kind. The transform hangs under the scene root when asked.
    ManipulatorComponent* CreateManipulated(const osg::Vec3d& translation, Velmora::StringId draggerType,
                                            bool inScene)
    {
        const Velmora::EntityId entity = CreateEntity();
        mTransform = Create<MatrixTransformComponent>(entity);
        mTransform->SetMatrix(osg::Matrixd::translate(translation));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 2.0f)));
        mTransform->GetGroup()->addChild(geode.get());
        if (inScene)
        {
            GetRoot()->addChild(mTransform->GetGroup());
        }
        auto* manipulator = Create<ManipulatorComponent>(entity);
        manipulator->SetDraggerType(draggerType);
        manipulator->Finished();
        return manipulator;
    }

    OSGWindowInterface mWindows;
    osg::ref_ptr<osg::GraphicsContext::Traits> mTraits;
    std::vector<osgViewer::View*> mOpened;
    MatrixTransformComponent* mTransform = nullptr;
};

TEST_F(ThreadingXvfbTest, TwoWindowsCullASkyAndAManipulatorOnThreadsOfTheirOwn)
{
    const Velmora::EntityId skyEntity = CreateEntity();
    auto* sky = Create<SkyBoxComponent>(skyEntity);
    ASSERT_NE(sky, nullptr);
    sky->Finished();
    GetRoot()->addChild(sky->GetNode());

    const Velmora::EntityId entity = CreateEntity();
    auto* transform = Create<MatrixTransformComponent>(entity);
    transform->SetMatrix(osg::Matrixd::translate(1, 2, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 2.0f)));
    transform->GetGroup()->addChild(geode.get());
    GetRoot()->addChild(transform->GetGroup());
    auto* manipulator = Create<ManipulatorComponent>(entity);
    manipulator->Finished();
    ASSERT_NE(manipulator->GetContainer(), nullptr);

    // Twice as far, so a constant size on screen needs a dragger twice as large.
    OpenLookingAtOrigin(osg::Vec3d(0, -30, 10));
    OpenLookingAtOrigin(osg::Vec3d(0, -60, 20));
    osgViewer::CompositeViewer& viewer = GetViewer();
    // The fixture's own view draws into a window without a GL context.
    viewer.removeView(&GetView());
    ASSERT_EQ(viewer.getNumViews(), 2u);

    viewer.setThreadingModel(osgViewer::ViewerBase::AutomaticSelection);
    const osgViewer::ViewerBase::ThreadingModel chosen = viewer.suggestBestThreadingModel();
    std::cout << "threading model: " << ThreadingModelName(chosen) << " on "
              << std::thread::hardware_concurrency() << " hardware threads" << std::endl;
    if (std::thread::hardware_concurrency() >= 4)
    {
        EXPECT_EQ(chosen, osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext);
    }

    std::vector<double> scales;
    for (int frame = 0; frame < 30; ++frame)
    {
        viewer.frame();
        scales.push_back(manipulator->GetDragger()->getMatrix().getScale().x());
    }
    EXPECT_TRUE(viewer.areThreadsRunning());
    // Picking and dragging follow one camera's placement, not whichever culled last.
    for (std::size_t frame = 2; frame < scales.size(); ++frame)
    {
        EXPECT_NEAR(scales[frame], scales[1], scales[1] * 1e-6) << "frame " << frame;
    }
}

// A manipulator on an entity outside the scene: the viewer computes no bound of its transform
// before the culls, and each cull thread places the dragger from it. The transform moves after
// the update traversal, as a host's tick moves entities, so the bound is stale until the frame's
// rendering traversals.
TEST_F(ThreadingXvfbTest, AManipulatorOnAnEntityOutsideTheSceneFollowsItWithoutCullThreadsComputingItsBound)
{
    ManipulatorComponent* manipulator =
        CreateManipulated(osg::Vec3d(0, 0, 0), ManipulatorComponent::TabBoxDraggerId, false);
    ASSERT_NE(manipulator->GetContainer(), nullptr);
    ASSERT_EQ(mTransform->GetGroup()->getNumParents(), 0u);
    manipulator->SetKeepSizeConstant(false);

    ASSERT_NO_FATAL_FAILURE(OpenLookingAtOrigin(osg::Vec3d(0, -30, 10)));
    ASSERT_NO_FATAL_FAILURE(OpenLookingAtOrigin(osg::Vec3d(0, -60, 20)));
    StartThreads();
    osgViewer::CompositeViewer& viewer = GetViewer();
    for (int frame = 1; frame <= 20; ++frame)
    {
        viewer.advance();
        viewer.eventTraversal();
        viewer.updateTraversal();
        mTransform->SetMatrix(osg::Matrixd::translate(0.5 * frame, 0, 0));
        viewer.renderingTraversals();
    }
    EXPECT_TRUE(viewer.areThreadsRunning());

    // The next update hands the last placement on: at the last translation, as large as the box.
    viewer.frame();
    const osg::Matrixd& placed = manipulator->GetDragger()->getMatrix();
    EXPECT_NEAR(placed.getTrans().x(), 10.0, 1e-5);
    EXPECT_NEAR(placed.getScale().x(), std::sqrt(3.0), 1e-5);
}

/// The window pixel (x from the left, y from the top) where the view's camera shows the point.
osg::Vec2d ToWindow(const osg::Camera& camera, const osg::Vec3d& world)
{
    const osg::Vec3d window =
        world * camera.getViewMatrix() * camera.getProjectionMatrix() * camera.getViewport()->computeWindowMatrix();
    return osg::Vec2d(window.x(), camera.getViewport()->height() - window.y());
}

/// The x of the point on the line through `through` along X that is closest to the ray through
/// the window pixel (y from the top) of the camera.
double AlongXUnderPixel(const osg::Camera& camera, const osg::Vec2d& pixel, const osg::Vec3d& through)
{
    const osg::Matrixd toWorld = osg::Matrixd::inverse(camera.getViewMatrix() * camera.getProjectionMatrix() *
                                                       camera.getViewport()->computeWindowMatrix());
    const double y = camera.getViewport()->height() - pixel.y();
    const osg::Vec3d start = osg::Vec3d(pixel.x(), y, 0.0) * toWorld;
    osg::Vec3d direction = osg::Vec3d(pixel.x(), y, 1.0) * toWorld - start;
    direction.normalize();
    // The closest points of two lines: the axis's parameter solves the two normal equations.
    const osg::Vec3d axis(1, 0, 0);
    const osg::Vec3d between = through - start;
    const double along = axis * direction;
    const double parameter = (along * (between * direction) - between * axis) / (1.0 - along * along);
    return through.x() + parameter;
}

// A second window, twice as far away, opens once the first has been culled alone for a while.
// Pressing the X handle of a terrain dragger where the second window draws it, beyond the length
// it has in the first, and dragging moves the entity along X as far as the second window shows
// the pointer went.
TEST_F(ThreadingXvfbTest, ADragInTheSecondWindowMovesTheEntityAsThatWindowShowsIt)
{
    const osg::Vec3d centre(1, 2, 3);
    CreateManipulated(centre, ManipulatorComponent::TerrainTranslateDraggerId, true);
    ASSERT_NO_FATAL_FAILURE(OpenLookingAtOrigin(osg::Vec3d(0, -30, 10)));
    StartThreads();
    osgViewer::CompositeViewer& viewer = GetViewer();
    for (int frame = 0; frame < 3; ++frame)
    {
        viewer.frame();
    }
    // Windows are made while no draw thread calls the window system.
    viewer.stopThreading();
    ASSERT_NO_FATAL_FAILURE(OpenLookingAtOrigin(osg::Vec3d(0, -60, 20)));
    viewer.startThreading();
    for (int frame = 0; frame < 3; ++frame)
    {
        viewer.frame();
    }

    const osg::Camera& camera = *mOpened[1]->getCamera();
    const osg::Vec4f pixelSizeVector = osg::CullingSet::computePixelSizeVector(
        *camera.getViewport(), camera.getProjectionMatrix(), camera.getViewMatrix());
    const double scale = 140.0 * (osg::Vec4f(osg::Vec3f(centre), 1.0f) * pixelSizeVector) / 0.48;
    const osg::Vec2d from = ToWindow(camera, centre + osg::Vec3d(0.7 * scale, 0, 0));
    const osg::Vec2d to = from + osg::Vec2d(30, 0);

    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(mOpened[1]->getCamera()->getGraphicsContext());
    ASSERT_NE(window, nullptr);
    osgGA::EventQueue& events = *window->getEventQueue();
    events.mouseMotion(static_cast<float>(from.x()), static_cast<float>(from.y()));
    viewer.frame();
    events.mouseButtonPress(static_cast<float>(from.x()), static_cast<float>(from.y()), 1);
    viewer.frame();
    for (int step = 1; step <= 3; ++step)
    {
        const osg::Vec2d at = from + (to - from) * (step / 3.0);
        events.mouseMotion(static_cast<float>(at.x()), static_cast<float>(at.y()));
        viewer.frame();
    }
    events.mouseButtonRelease(static_cast<float>(to.x()), static_cast<float>(to.y()), 1);
    viewer.frame();

    const double moved = AlongXUnderPixel(camera, to, centre) - AlongXUnderPixel(camera, from, centre);
    ASSERT_GT(moved, 1.0);
    const osg::Vec3d translation = mTransform->GetMatrix().getTrans();
    EXPECT_NEAR(translation.x(), centre.x() + moved, moved * 1e-3);
    EXPECT_NEAR(translation.y(), centre.y(), 1e-4);
    EXPECT_NEAR(translation.z(), centre.z(), 1e-4);
}

}  // namespace
