// One frame of a scene of entities with a transform and a layer, driven as a host drives the
// framework (the viewer's traversals, the frame callback on the scene root, the tick and
// post-update calls), against the floor: a bare viewer frame of the same transform nodes under a
// plain group. Sharing the nodes keeps their places in memory alike, so the cache misses of the
// cull traversal are the same on both sides. The two scenes take turns frame by frame, and each
// benchmark times only its own frames, so both sides see the same machine load and the same
// caches. A first graphics context that never draws is opened before both: under software GL
// the first context of a process costs about a tenth more per frame than any later one, and
// neither side should carry that. Needs a display (scripts/bench runs it under xvfb-run).
#include "layeredentities.h"

#include <VelmoraOSG/initosgviewer.h>

#include <Velmora/entitymanager.h>
#include <Velmora/systeminterface.h>

#include <benchmark/benchmark.h>

#include <osg/Camera>
#include <osg/DisplaySettings>
#include <osg/GraphicsContext>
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

/// A double-buffered, decorated window of the given size on the display of DISPLAY.
osg::ref_ptr<osg::GraphicsContext> OpenWindow(int width, int height)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits =
        new osg::GraphicsContext::Traits(osg::DisplaySettings::instance().get());
    traits->readDISPLAY();
    traits->x = 100;
    traits->y = 100;
    traits->width = width;
    traits->height = height;
    traits->windowDecoration = true;
    traits->doubleBuffer = true;
    return osg::GraphicsContext::createGraphicsContext(traits.get());
}

/// The framework's side: the host's start-up, then the entities added to the scene.
struct FrameworkScene
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    std::unique_ptr<Velmora::EntityManager> entityManager = std::make_unique<Velmora::EntityManager>();
    std::vector<Velmora::EntityId> ids;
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
        ids = VelmoraBench::CreateLayeredEntities(*entityManager, EntityCount);
        for (const Velmora::EntityId id : ids)
        {
            entityManager->AddToScene(id);
        }
        osgViewer::ViewerBase::Cameras cameras;
        viewer->getCameras(cameras);
        PlaceCamera(*cameras.front());
        // As the example host does: the start-up has realized the window already.
        if (!viewer->isRealized())
        {
            viewer->realize();
        }
        ready = viewer->isRealized();
    }
};

/// The floor's side: the same window size and camera, the same transform nodes.
struct BareScene
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    bool ready = false;

    explicit BareScene(const std::vector<osg::ref_ptr<osg::Node>>& nodes)
    {
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        osg::ref_ptr<osg::GraphicsContext> context = OpenWindow(WindowWidth, WindowHeight);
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
        for (const osg::ref_ptr<osg::Node>& node : nodes)
        {
            root->addChild(node.get());
        }
        view->setSceneData(root.get());
        viewer->addView(view.get());
        viewer->realize();
        ready = viewer->isRealized();
    }
};

void FrameworkFrame(FrameworkScene& scene)
{
    scene.viewer->advance();
    scene.viewer->eventTraversal();
    scene.viewer->updateTraversal();
    Velmora::GetSystemInterface()->EmitTickMessagesAndQueuedMessages();
    scene.viewer->renderingTraversals();
    Velmora::GetSystemInterface()->EmitPostUpdateMessage();
}

void BareFrame(BareScene& scene)
{
    scene.viewer->advance();
    scene.viewer->eventTraversal();
    scene.viewer->updateTraversal();
    scene.viewer->renderingTraversals();
}

/// A small window opened and made current once, then left alone.
osg::ref_ptr<osg::GraphicsContext> OpenIdleContext()
{
    osg::ref_ptr<osg::GraphicsContext> context = OpenWindow(64, 64);
    if (context.valid() && context->realize() && context->makeCurrent())
    {
        context->releaseContext();
    }
    return context;
}

/// Both scenes, built on first use and kept for the process (the start-up runs once per process).
struct Scenes
{
    osg::ref_ptr<osg::GraphicsContext> idle = OpenIdleContext();
    FrameworkScene framework;
    BareScene bare{VelmoraBench::TransformNodes(*framework.entityManager, framework.ids)};

    bool Ready() const { return framework.ready && bare.ready; }
};

Scenes& GetScenes()
{
    static Scenes scenes;
    return scenes;
}

/// Times the frames of one side; before each, the other side draws a frame untimed.
template <bool FrameworkTimed>
void TakeTurns(benchmark::State& state)
{
    Scenes& scenes = GetScenes();
    if (!scenes.Ready())
    {
        state.SkipWithError("no window could be opened");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        if (FrameworkTimed)
        {
            BareFrame(scenes.bare);
        }
        else
        {
            FrameworkFrame(scenes.framework);
        }
        state.ResumeTiming();
        if (FrameworkTimed)
        {
            FrameworkFrame(scenes.framework);
        }
        else
        {
            BareFrame(scenes.bare);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_TEMPLATE(TakeTurns, true)->Name("FrameworkFrame")->Arg(EntityCount)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_TEMPLATE(TakeTurns, false)->Name("BareFrame")->Arg(EntityCount)->Unit(benchmark::kMillisecond)->MinTime(2.0);
