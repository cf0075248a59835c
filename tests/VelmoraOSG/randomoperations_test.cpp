#include "datafolder.h"
#include "randomscene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using SeedBatch = std::vector<std::uint32_t>;

// Random operations on a live scene without display, culled without drawing. Each case runs a
// batch of seeds in one process, one fresh host per seed; VELMORA_RANDOM_SEED and
// VELMORA_RANDOM_STEPS replay one seed (scripts/soak runs many that way).
class RandomOperationsTest : public ::testing::TestWithParam<SeedBatch>
{
};

TEST_P(RandomOperationsTest, KeepTheSceneWhole)
{
    for (const std::uint32_t seed : GetParam())
    {
        VelmoraTest::DataFolder scratch;
        std::unique_ptr<VelmoraTest::RandomSceneHost> host = VelmoraTest::CreateHeadlessHost(VELMORA_EXAMPLE_DATA);
        std::string failure;
        {
            VelmoraTest::RandomScene scene(*host, scratch.PathOf(""), seed);
            failure = scene.Run(VelmoraTest::StepsToRun(200));
        }
        host.reset();
        ASSERT_EQ(failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomOperationsTest, ::testing::ValuesIn(VelmoraTest::SeedBatches(1, 50, 5)),
                         [](const ::testing::TestParamInfo<SeedBatch>& info) {
                             return VelmoraTest::BatchName(info.param);
                         });

}  // namespace
