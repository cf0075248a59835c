// One frame of a scene of entities with a transform and a layer, driven as a host drives the
// framework (the viewer's traversals, the frame callback on the scene root, the tick and
// post-update calls), against the floor: a bare viewer frame of the same number of transform
// nodes under a plain group. Needs a display (scripts/bench runs it under xvfb-run).
#include "layeredentities.h"

#include <VelmoraOSG/initosgviewer.h>

#include <Velmora/entitymanager.h>
#include <Velmora/systeminterface.h>

#include <benchmark/benchmark.h>

#include <osg/Camera>
#include <osg/DisplaySettings>
#include <osg/GraphicsContext>
#include <osg/PositionAttitudeTransform>
#include <osgViewer/CompositeViewer>
#include <osgViewer/View>

#include <memory>
#include <vector>

namespace {

constexpr std::size_t EntityCount = 10000;

constexpr int WindowWidth = 800;
constexpr int WindowHeight = 600;

/// Both views draw into the whole window and look at the grid of transforms from the same place.
void PlaceCamera(osg::Camera& camera)
{
    camera.setViewport(0, 0, WindowWidth, WindowHeight);
    camera.setViewMatrixAsLookAt(osg::Vec3d(50.0, -60.0, 80.0), osg::Vec3d(50.0, 50.0, 0.0), osg::Vec3d(0.0, 0.0, 1.0));
    camera.setProjectionMatrixAsPerspective(45.0, static_cast<double>(WindowWidth) / WindowHeight, 1.0, 10000.0);
}

/// The framework's side: the start-up runs once per process, so the scene is built on first use
/// and kept for the process.
struct FrameworkScene
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    std::unique_ptr<Velmora::EntityManager> entityManager = std::make_unique<Velmora::EntityManager>();
    bool ready = false;

    FrameworkScene()
    {
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        char name[] = "frame_bench";
        char* argv[] = {name, nullptr};
        if (!VelmoraOSG::InitOSGViewer(1, argv, *viewer, *entityManager, false, false, false, nullptr))
        {
            return;
        }
        for (const Velmora::EntityId id : VelmoraBench::CreateLayeredEntities(*entityManager, EntityCount))
        {
            entityManager->AddToScene(id);
        }
        osgViewer::ViewerBase::Cameras cameras;
        viewer->getCameras(cameras);
        PlaceCamera(*cameras.front());
        viewer->realize();
        ready = viewer->isRealized();
    }
};

FrameworkScene& GetFrameworkScene()
{
    static FrameworkScene scene;
    return scene;
}

void FrameworkFrame(benchmark::State& state)
{
    FrameworkScene& scene = GetFrameworkScene();
    if (!scene.ready)
    {
        state.SkipWithError("no window could be opened");
        return;
    }
    Velmora::SystemInterface& system = *Velmora::GetSystemInterface();
    for (auto _ : state)
    {
        scene.viewer->advance();
        scene.viewer->eventTraversal();
        scene.viewer->updateTraversal();
        system.EmitTickMessagesAndQueuedMessages();
        scene.viewer->renderingTraversals();
        system.EmitPostUpdateMessage();
    }
    state.SetItemsProcessed(state.iterations());
}

/// The floor's side: the same window size and camera, the same number of transform nodes.
struct BareScene
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    bool ready = false;

    BareScene()
    {
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        osg::ref_ptr<osg::GraphicsContext::Traits> traits =
            new osg::GraphicsContext::Traits(osg::DisplaySettings::instance().get());
        traits->readDISPLAY();
        traits->x = 100;
        traits->y = 100;
        traits->width = WindowWidth;
        traits->height = WindowHeight;
        traits->windowDecoration = true;
        traits->doubleBuffer = true;
        osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
        if (!context.valid())
        {
            return;
        }
        osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
        osg::Camera& camera = *view->getCamera();
        camera.setGraphicsContext(context.get());
        camera.setDrawBuffer(GL_BACK);
        camera.setReadBuffer(GL_BACK);
        PlaceCamera(camera);

        osg::ref_ptr<osg::Group> root = new osg::Group;
        for (std::size_t index = 0; index < EntityCount; ++index)
        {
            osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
            transform->setPosition(osg::Vec3d(static_cast<double>(index % 100), static_cast<double>(index / 100), 0.0));
            root->addChild(transform.get());
        }
        view->setSceneData(root.get());
        viewer->addView(view.get());
        viewer->realize();
        ready = viewer->isRealized();
    }
};

void BareFrame(benchmark::State& state)
{
    static BareScene scene;
    if (!scene.ready)
    {
        state.SkipWithError("no window could be opened");
        return;
    }
    for (auto _ : state)
    {
        scene.viewer->advance();
        scene.viewer->eventTraversal();
        scene.viewer->updateTraversal();
        scene.viewer->renderingTraversals();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(FrameworkFrame)->Arg(EntityCount)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BareFrame)->Arg(EntityCount)->Unit(benchmark::kMillisecond)->MinTime(2.0);
