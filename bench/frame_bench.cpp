// One frame of a scene of entities with a transform and a layer, driven as a host drives the
// framework (the viewer's traversals, the frame callback on the scene root, the tick and
// post-update calls), against the floor: a bare viewer frame of the same transform nodes under a
// plain group. Sharing the nodes keeps their places in memory alike, so the cache misses of the
// cull traversal are the same on both sides. Both sides are timed per frame in alternating order
// (see livescene.h); nothing moves between frames. Needs a display (scripts/bench runs it under
// xvfb-run).
#include "layeredentities.h"
#include "livescene.h"

#include <benchmark/benchmark.h>

#include <osg/Node>
#include <osg/Vec3d>

#include <memory>
#include <vector>

namespace {

constexpr std::size_t EntityCount = 10000;

/// The entities in the framework's scene and their transform nodes under the bare root, built
/// once for the process: the benchmark function runs several times to find its iteration count.
struct StaticScene
{
    VelmoraBench::ViewerPair& viewers;
    std::vector<Velmora::EntityId> ids;

    explicit StaticScene(VelmoraBench::ViewerPair& pair)
        : viewers(pair)
    {
        ids = VelmoraBench::CreateLayeredEntities(*viewers.framework.entityManager, EntityCount);
        viewers.Show(ids);
        viewers.LookAt(osg::Vec3d(50.0, -60.0, 80.0), osg::Vec3d(50.0, 50.0, 0.0));
    }

    ~StaticScene()
    {
        viewers.bare.root->removeChildren(0, viewers.bare.root->getNumChildren());
        viewers.framework.Kill(ids);
    }
};

void FrameworkFrame(benchmark::State& state)
{
    VelmoraBench::ViewerPair& viewers = VelmoraBench::GetViewers();
    if (!viewers.Ready())
    {
        state.SkipWithError("no window could be opened");
        return;
    }
    static const std::unique_ptr<StaticScene> scene = std::make_unique<StaticScene>(viewers);
    VelmoraBench::TimeAlternatingFrames(state, viewers, [] {}, [] {});
}

}  // namespace

BENCHMARK(FrameworkFrame)->Arg(EntityCount)->Unit(benchmark::kMillisecond)->MinTime(4.0);
