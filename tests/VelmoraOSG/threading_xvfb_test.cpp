#include "driverleaks.h"
#include "scenetest.h"

#include <VelmoraOSG/manipulatorcomponent.h>
#include <VelmoraOSG/matrixtransformcomponent.h>
#include <VelmoraOSG/osgwindowinterface.h>
#include <VelmoraOSG/skyboxcomponent.h>

#include <Velmora/entity.h>

#include <osg/DisplaySettings>
#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgViewer/CompositeViewer>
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

    OpenLookingAtOrigin(osg::Vec3d(0, -30, 10));
    OpenLookingAtOrigin(osg::Vec3d(0, -60, 20));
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

}  // namespace
