// The example host, run on the sample scene as scripts/demo runs it, draws the scene's models.
#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/ReadFile>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(ExampleHost, DrawsTheSampleSceneIntoItsScreenshot)
{
    if (std::getenv("DISPLAY") == nullptr)
    {
        GTEST_SKIP() << "needs a display";
    }
    const std::string screenshot = "example.png";
    std::remove(screenshot.c_str());
    // Under the address sanitizer the host runs without its leak check: the GL driver leaks from
    // a module it unloads before the check runs, so no suppression can name it.
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 '") + VELMORA_EXAMPLE_HOST +
                                "' --projectAssets '" + VELMORA_EXAMPLE_DATA +
                                "' --scene scenes/sample.velscene --frames 3 --screenshot " + screenshot;

    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    osg::ref_ptr<osg::Image> image = osgDB::readImageFile(screenshot);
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

}  // namespace
