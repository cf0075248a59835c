#include "datafolder.h"
#include "driverleaks.h"
#include "randomscene.h"
#include "testwindow.h"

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

}  // namespace
