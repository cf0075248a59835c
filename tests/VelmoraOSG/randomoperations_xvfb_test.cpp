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

// Random operations on a live scene drawn into windows: besides the scene steps, windows open
// and close (also from an input callback), input events arrive and picks hit random pixels.
// One seed per case: a window host's start-up runs once per process.
class RandomWindowOperationsTest : public ::testing::TestWithParam<SeedBatch>
{
};

TEST_P(RandomWindowOperationsTest, KeepTheSceneWhole)
{
    ASSERT_TRUE(VelmoraTest::HasDisplay());
    for (const std::uint32_t seed : GetParam())
    {
        VelmoraTest::DataFolder scratch;
        std::unique_ptr<VelmoraTest::RandomSceneHost> host =
            VelmoraTest::CreateWindowHost(VELMORA_EXAMPLE_DATA, osgViewer::ViewerBase::SingleThreaded);
        ASSERT_NE(host, nullptr);
        std::string failure;
        {
            VelmoraTest::RandomScene scene(*host, scratch.PathOf(""), seed);
            // A sanitized frame drawn in software on a busy machine can take seconds; the bound
            // is for a hang, not for speed.
            scene.SetStepBound(30.0);
            failure = scene.Run(VelmoraTest::StepsToRun(100));
        }
        host.reset();
        ASSERT_EQ(failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomWindowOperationsTest,
                         ::testing::ValuesIn(VelmoraTest::SeedBatches(1001, 5, 1)),
                         [](const ::testing::TestParamInfo<SeedBatch>& info) {
                             return VelmoraTest::BatchName(info.param);
                         });

}  // namespace
