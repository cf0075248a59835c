// One frame of a scene of entities with a transform and a layer, driven as a host drives the
// framework (the viewer's traversals, the frame callback on the scene root, the tick and
// post-update calls), against the floor: a bare viewer frame of the same transform nodes under a
// plain group. Sharing the nodes keeps their places in memory alike, so the cache misses of the
// cull traversal are the same on both sides. Each iteration draws one frame of each side, in
// turn first, and times each with the thread's CPU clock and the wall clock: both sides see the
// same machine load at the same moments, which separate benchmarks a few seconds apart do not.
// The two windows lie side by side, so each swap shows its whole window. Needs a display
// (scripts/bench runs it under xvfb-run).
#include "layeredentities.h"
#include "livescene.h"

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
#include <string>
#include <vector>

namespace {

constexpr std::size_t EntityCount = 10000;

constexpr int WindowWidth = 600;
constexpr int WindowHeight = 480;

/// Both views draw into the whole window and look at the grid of transforms from the same place.
void PlaceCamera(osg::Camera& camera)
{
    camera.setViewport(0, 0, WindowWidth, WindowHeight);
    camera.setViewMatrixAsLookAt(osg::Vec3d(50.0, -60.0, 80.0), osg::Vec3d(50.0, 50.0, 0.0), osg::Vec3d(0.0, 0.0, 1.0));
    camera.setProjectionMatrixAsPerspective(45.0, static_cast<double>(WindowWidth) / WindowHeight, 1.0, 10000.0);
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
        // The framework's window at the top left; the bare one opens to its right.
        std::string arguments[] = {"frame_bench", "--window", "0", "0", std::to_string(WindowWidth),
                                   std::to_string(WindowHeight)};
        char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                        arguments[3].data(), arguments[4].data(), arguments[5].data(), nullptr};
        if (!VelmoraOSG::InitOSGViewer(6, argv, *viewer, *entityManager, false, false, false, nullptr))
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
        osg::ref_ptr<osg::GraphicsContext> context = VelmoraBench::OpenWindow(WindowWidth + 40, 0, WindowWidth, WindowHeight);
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

void DrawFrameworkFrame(FrameworkScene& scene)
{
    scene.viewer->advance();
    scene.viewer->eventTraversal();
    scene.viewer->updateTraversal();
    Velmora::GetSystemInterface()->EmitTickMessagesAndQueuedMessages();
    scene.viewer->renderingTraversals();
    Velmora::GetSystemInterface()->EmitPostUpdateMessage();
}

void DrawBareFrame(BareScene& scene)
{
    scene.viewer->advance();
    scene.viewer->eventTraversal();
    scene.viewer->updateTraversal();
    scene.viewer->renderingTraversals();
}

/// Both scenes, built on first use and kept for the process (the start-up runs once per process).
struct Scenes
{
    FrameworkScene framework;
    BareScene bare{VelmoraBench::TransformNodes(*framework.entityManager, framework.ids)};

    bool Ready() const { return framework.ready && bare.ready; }
};

Scenes& GetScenes()
{
    static Scenes scenes;
    return scenes;
}

/// A framework frame and a bare frame per iteration, each side first in every other one. The
/// counters give each side's CPU and wall time per frame, in milliseconds.
void FrameworkFrame(benchmark::State& state)
{
    Scenes& scenes = GetScenes();
    if (!scenes.Ready())
    {
        state.SkipWithError("no window could be opened");
        return;
    }
    // An untimed frame of each side first: the first frames of a window compile and allocate.
    DrawFrameworkFrame(scenes.framework);
    DrawBareFrame(scenes.bare);
    VelmoraBench::SideTimes framework;
    VelmoraBench::SideTimes bare;
    bool frameworkFirst = true;
    for (auto _ : state)
    {
        if (frameworkFirst)
        {
            framework.Time([&] { DrawFrameworkFrame(scenes.framework); });
        }
        bare.Time([&] { DrawBareFrame(scenes.bare); });
        if (!frameworkFirst)
        {
            framework.Time([&] { DrawFrameworkFrame(scenes.framework); });
        }
        frameworkFirst = !frameworkFirst;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["frame cpu ms"] = 1e3 * framework.cpu / frames;
    state.counters["bare frame cpu ms"] = 1e3 * bare.cpu / frames;
    state.counters["frame wall ms"] = 1e3 * framework.wall / frames;
    state.counters["bare frame wall ms"] = 1e3 * bare.wall / frames;
}

}  // namespace

BENCHMARK(FrameworkFrame)->Arg(EntityCount)->Unit(benchmark::kMillisecond)->MinTime(4.0);
