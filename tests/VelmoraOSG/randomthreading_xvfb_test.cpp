#include "datafolder.h"
#include "driverleaks.h"
#include "randomscene.h"
#include "testwindow.h"

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgParticle/Particle>
#include <osgParticle/ParticleSystem>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using SeedBatch = std::vector<std::uint32_t>;

// Random operations on a scene drawn into two windows by the toolkit's automatically chosen
// threading model; the ThreadSanitizer run takes these seeds.
class RandomThreadingTest : public ::testing::TestWithParam<SeedBatch>
{
};

TEST_P(RandomThreadingTest, KeepTheSceneWhole)
{
    ASSERT_TRUE(VelmoraTest::HasDisplay());
    for (const std::uint32_t seed : GetParam())
    {
        VelmoraTest::DataFolder scratch;
        std::unique_ptr<VelmoraTest::RandomSceneHost> host =
            VelmoraTest::CreateWindowHost(VELMORA_EXAMPLE_DATA, osgViewer::ViewerBase::AutomaticSelection);
        ASSERT_NE(host, nullptr);
        host->OpenWindow();
        std::string failure;
        {
            VelmoraTest::RandomScene scene(*host, scratch.PathOf(""), seed);
            // A sanitized, threaded frame is slow; the bound is for a hang, not for speed.
            scene.SetStepBound(30.0);
            failure = scene.Run(VelmoraTest::StepsToRun(60));
        }
        host.reset();
        ASSERT_EQ(failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomThreadingTest, ::testing::ValuesIn(VelmoraTest::SeedBatches(2001, 3, 1)),
                         [](const ::testing::TestParamInfo<SeedBatch>& info) {
                             return VelmoraTest::BatchName(info.param);
                         });

// Scene parts made while the first window draws and first shown once a second window has opened:
// an emitter's particles and a box. Each window's draw thread draws them at once, and neither may
// find their per-window buffers too small for its window and grow them under the other's reads.
// A particle system that tells for how many windows its per-window draw data is sized.
class SizedParticleSystem : public osgParticle::ParticleSystem
{
public:
    unsigned int SizedContexts() const { return _bufferedArrayData.size(); }

protected:
    ~SizedParticleSystem() override = default;
};

// Scene parts made while the first window draws and first shown once a second window has opened:
// an emitter's particles and a box. Each window's draw thread draws them at once; their per-window
// buffers must cover both windows before then, or the second window's thread grows them while the
// first's reads them. One draw thread per window, whatever the machine's cores.
TEST(WindowBuffersTest, PartsMadeBeforeASecondWindowOpensAreSizedForItBeforeBothWindowsDrawThem)
{
    ASSERT_TRUE(VelmoraTest::HasDisplay());
    std::unique_ptr<VelmoraTest::RandomSceneHost> host =
        VelmoraTest::CreateWindowHost(VELMORA_EXAMPLE_DATA, osgViewer::ViewerBase::DrawThreadPerContext);
    ASSERT_NE(host, nullptr);
    osgViewer::CompositeViewer& viewer = host->GetViewer();
    host->DrawFrame();

    osg::ref_ptr<SizedParticleSystem> particles = new SizedParticleSystem;
    particles->setDefaultAttributes("", false, false);
    for (int index = 0; index < 20; ++index)
    {
        particles->createParticle(nullptr)->setPosition(osg::Vec3(0.1f * index, 0, 0));
    }
    osg::ref_ptr<osg::Geode> parts = new osg::Geode;
    parts->addDrawable(particles.get());
    parts->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 2.0f)));

    host->OpenWindow();
    const std::vector<unsigned> contexts = host->ContextIds();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_GT(particles->SizedContexts(), contexts.back());

    host->GetRoot().addChild(parts.get());
    for (int frame = 0; frame < 10; ++frame)
    {
        host->DrawFrame();
    }
    EXPECT_TRUE(viewer.areThreadsRunning());
}

}  // namespace
