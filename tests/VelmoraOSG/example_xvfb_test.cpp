// The example host, run as scripts/demo runs it: it draws the scene's models, and draws the same
// picture on every run.
#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/ReadFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs the host program on the sample data for the frames and saves the last one; null when the
// run failed or wrote no picture.
osg::ref_ptr<osg::Image> RunHost(const std::string& arguments, const std::string& screenshot)
{
    std::remove(screenshot.c_str());
    // Under the address sanitizer the host runs without its leak check: the GL driver leaks from
    // a module it unloads before the check runs, so no suppression can name it.
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 '") + VELMORA_EXAMPLE_HOST +
                                "' --projectAssets '" + VELMORA_EXAMPLE_DATA + "' " + arguments +
                                " --screenshot " + screenshot;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0 ? osgDB::readImageFile(screenshot) : nullptr;
}

TEST(ExampleHost, DrawsTheSampleSceneIntoItsScreenshot)
{
    if (std::getenv("DISPLAY") == nullptr)
    {
        GTEST_SKIP() << "needs a display";
    }
    osg::ref_ptr<osg::Image> image = RunHost("--scene scenes/sample.velscene --frames 3", "example.png");
    ASSERT_TRUE(image.valid());
    ASSERT_EQ(image->s(), 800);
    ASSERT_EQ(image->t(), 600);

    // The camera clears to grey (0.5, 0.5, 0.5); the models are coloured.
    int drawn = 0;
    for (int row = 0; row < image->t(); ++row)
    {
        for (int column = 0; column < image->s(); ++column)
        {
            const osg::Vec4 colour = image->getColor(column, row);
            if (std::abs(colour.r() - 0.5f) > 0.02f || std::abs(colour.g() - 0.5f) > 0.02f ||
                std::abs(colour.b() - 0.5f) > 0.02f)
            {
                ++drawn;
            }
        }
    }
    EXPECT_GT(drawn, image->s() * image->t() / 20);
}

// The showcase moves a rider along its path, animates a character and emits particles, all of
// which followed the clock: two runs showed thousands of pixels apart.
TEST(ExampleHost, DrawsTheSameShowcasePictureOnEveryRun)
{
    if (std::getenv("DISPLAY") == nullptr)
    {
        GTEST_SKIP() << "needs a display";
    }
    const std::string demo = "--scene scenes/showcase.velscene --eye 0 -15 7 --target 0 0.5 0.8 --frames 40 "
                             "--window 0 0 320 240";
    osg::ref_ptr<osg::Image> first = RunHost(demo, "first.png");
    osg::ref_ptr<osg::Image> second = RunHost(demo, "second.png");
    ASSERT_TRUE(first.valid() && second.valid());
    ASSERT_EQ(first->s(), second->s());
    ASSERT_EQ(first->t(), second->t());

    int different = 0;
    for (int row = 0; row < first->t(); ++row)
    {
        for (int column = 0; column < first->s(); ++column)
        {
            different += first->getColor(column, row) != second->getColor(column, row) ? 1 : 0;
        }
    }
    EXPECT_EQ(different, 0) << "pixels that differ between two runs";
}

}  // namespace
