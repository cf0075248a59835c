#pragma once

#include <Velmora/entitymanager.h>
#include <Velmora/types.h>

#include <benchmark/benchmark.h>

#include <osg/GraphicsContext>
#include <osg/Group>
#include <osg/PositionAttitudeTransform>
#include <osg/Quat>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <osgViewer/CompositeViewer>

#include <cstddef>
#include <ctime>
#include <memory>
#include <vector>

namespace VelmoraBench {

/// The framework's side of a live-scene benchmark: the host's start-up with a window at the top
/// left, kept for the process (the start-up runs once per process). Benchmarks create their
/// entities on its entity manager and kill them again when they end.
struct FrameworkViewer
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    std::unique_ptr<Velmora::EntityManager> entityManager = std::make_unique<Velmora::EntityManager>();
    bool ready = false;

    FrameworkViewer();

    /// The group of the "default" attach point, where layers hang entities; null before start-up.
    osg::Group* DefaultAttachPoint();
    /// One frame as a host draws it: the viewer's traversals with the tick and post-update calls.
    void Frame();
    /// Adds each entity to the scene.
    void AddToScene(const std::vector<Velmora::EntityId>& ids);
    /// Removes each entity (each with a position-attitude transform, as CreateLayeredEntities
    /// makes them) from the scene and kills it.
    void Kill(const std::vector<Velmora::EntityId>& ids);
};

/// The floor's side: a plain viewer with a window of the same size to the right of the
/// framework's, whose scene is `root` alone.
struct BareViewer
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    bool ready = false;

    BareViewer();

    void Frame();
};

/// Both viewers, opened on first use and kept for the process.
struct ViewerPair
{
    FrameworkViewer framework;
    BareViewer bare;

    bool Ready() const { return framework.ready && bare.ready; }
    /// Points both cameras from `eye` at `center`, z up.
    void LookAt(const osg::Vec3d& eye, const osg::Vec3d& center);
    /// Adds the entities (as CreateLayeredEntities makes them) to the framework's scene and hangs
    /// their transform nodes under the bare root too; the nodes, in the order of `ids`.
    std::vector<osg::PositionAttitudeTransform*> Show(const std::vector<Velmora::EntityId>& ids);
};

ViewerPair& GetViewers();

/// A double-buffered, decorated window of the given place and size on the display of DISPLAY.
osg::ref_ptr<osg::GraphicsContext> OpenWindow(int x, int y, int width, int height);
/// Seconds of CPU time the calling thread has used.
double ThreadSeconds();
/// Seconds on a monotonic wall clock.
double WallSeconds();

/// What one side's frames have cost so far.
struct SideTimes
{
    double cpu = 0.0;
    double wall = 0.0;

    template <typename Frame>
    void Time(Frame&& frame)
    {
        const double cpuStart = ThreadSeconds();
        const double wallStart = WallSeconds();
        frame();
        wall += WallSeconds() - wallStart;
        cpu += ThreadSeconds() - cpuStart;
    }
};

/// Runs one frame of each side per iteration, each side first in every other one, after an
/// untimed frame of each (the first frames of new nodes compile and allocate). A side's frame is
/// its step (the host's work on the scene) followed by its viewer's frame. The counters give
/// each side's CPU and wall time per frame in milliseconds: "frame ..." for the framework,
/// "bare frame ..." for the floor; "step cpu ms" and "bare step cpu ms" give the part of the
/// frame's CPU time that the step took, which tells the host's work from the viewer's.
template <typename FrameworkStep, typename BareStep>
void TimeAlternatingFrames(benchmark::State& state, ViewerPair& viewers, FrameworkStep&& frameworkStep,
                           BareStep&& bareStep)
{
    SideTimes frameworkSteps;
    SideTimes bareSteps;
    const auto frameworkFrame = [&] {
        frameworkSteps.Time(frameworkStep);
        viewers.framework.Frame();
    };
    const auto bareFrame = [&] {
        bareSteps.Time(bareStep);
        viewers.bare.Frame();
    };
    frameworkFrame();
    bareFrame();
    frameworkSteps = SideTimes();
    bareSteps = SideTimes();
    SideTimes framework;
    SideTimes bare;
    bool frameworkFirst = true;
    for (auto _ : state)
    {
        if (frameworkFirst)
        {
            framework.Time(frameworkFrame);
        }
        bare.Time(bareFrame);
        if (!frameworkFirst)
        {
            framework.Time(frameworkFrame);
        }
        frameworkFirst = !frameworkFirst;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["frame cpu ms"] = 1e3 * framework.cpu / frames;
    state.counters["bare frame cpu ms"] = 1e3 * bare.cpu / frames;
    state.counters["step cpu ms"] = 1e3 * frameworkSteps.cpu / frames;
    state.counters["bare step cpu ms"] = 1e3 * bareSteps.cpu / frames;
    state.counters["frame wall ms"] = 1e3 * framework.wall / frames;
    state.counters["bare frame wall ms"] = 1e3 * bare.wall / frames;
}

/// Where entity `index` of a moving crowd stands at `frame`, and which way it faces: the
/// entities stand on a grid of `columns` columns with a spacing of `spacing` and each circles its
/// grid point at a third of the spacing, a turn in 40 frames, facing along its way. At a spacing
/// of 10 an entity moves about half a unit per frame.
struct Placement
{
    osg::Vec3d position;
    osg::Quat attitude;
};
Placement CirclingPlacement(std::size_t index, unsigned frame, std::size_t columns, double spacing);

}  // namespace VelmoraBench
