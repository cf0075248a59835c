// The example host on the showcase scene, driven in-process through the viewer's event queue as
// a user would drive it: what it draws, and picking, dragging, saving, deleting and quitting.
#include "examplehost.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/manipulatorcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/systeminterface.h>

#include "driverleaks.h"
#include "logcapture.h"
#include "testwindow.h"

#include <osg/Camera>
#include <osg/Group>
#include <osg/Image>
#include <osg/Viewport>
#include <osgGA/EventQueue>
#include <osgManipulator/Dragger>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using VelmoraExample::ExampleHost;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

/// A host started on the showcase as scripts/demo starts it, in a window of kWidth x kHeight.
class ShowcaseHost
{
public:
    explicit ShowcaseHost(std::vector<std::string> extra = {})
        : mViewer(new osgViewer::CompositeViewer)
        , mArguments({"velmora_example", "--window", "0", "0", std::to_string(kWidth), std::to_string(kHeight),
                      "--projectAssets", VELMORA_EXAMPLE_DATA, "--scene", "scenes/showcase.velscene", "--eye", "0",
                      "-15", "7", "--target", "0", "0.5", "0.8"})
    {
        mViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        mArguments.insert(mArguments.end(), extra.begin(), extra.end());
        for (std::string& argument : mArguments)
        {
            mArgv.push_back(argument.data());
        }
        mArgv.push_back(nullptr);
        mHost = std::make_unique<ExampleHost>(*mViewer);
    }

    /// Starts the host; the options come from the same command line, as in the program.
    bool Start()
    {
        const int argc = static_cast<int>(mArguments.size());
        VelmoraExample::HostOptions options;
        return VelmoraExample::ReadHostOptions(argc, mArgv.data(), options) &&
               mHost->Start(argc, mArgv.data(), options);
    }

    ExampleHost& Host() { return *mHost; }
    Velmora::EntityManager& Entities() { return mHost->GetEntityManager(); }

    void Frames(int count)
    {
        for (int frame = 0; frame < count; ++frame)
        {
            mHost->Frame();
        }
    }

    /// Runs frames until the simulation clock has advanced by the time, so that what moves has
    /// moved as far on a fast machine as on a slow one.
    void FramesFor(double seconds)
    {
        const Velmora::SystemInterface& system = *Velmora::GetSystemInterface();
        const double end = system.GetSimulationTime() + seconds;
        do
        {
            mHost->Frame();
        } while (system.GetSimulationTime() < end);
    }

    Velmora::EntityId EntityNamed(const std::string& uniqueId)
    {
        Velmora::MapSystem* maps = nullptr;
        return Entities().GetES(maps) ? maps->GetEntityIdByUniqueId(uniqueId) : 0;
    }

    VelmoraOSG::TransformComponent* TransformOf(Velmora::EntityId id)
    {
        Velmora::Component* component = nullptr;
        return Entities().GetComponent(id, VelmoraOSG::TransformComponent::TYPE, component, true)
                   ? dynamic_cast<VelmoraOSG::TransformComponent*>(component)
                   : nullptr;
    }

    /// The window pixel (x from the left, y from the top) where the camera shows the point.
    osg::Vec2d ToWindow(const osg::Vec3d& world)
    {
        const osg::Camera& camera = *mHost->GetCamera()->GetCamera();
        const osg::Vec3d window =
            world * camera.getViewMatrix() * camera.getProjectionMatrix() * camera.getViewport()->computeWindowMatrix();
        return osg::Vec2d(window.x(), kHeight - window.y());
    }

    osgGA::EventQueue& Events()
    {
        osgViewer::ViewerBase::Windows windows;
        mViewer->getWindows(windows);
        return *windows.front()->getEventQueue();
    }

    /// Presses and releases the key, a frame for each.
    void Key(int key)
    {
        Events().keyPress(key);
        Frames(1);
        Events().keyRelease(key);
        Frames(1);
    }

    /// Moves the pointer to the window pixel and runs a frame.
    void PointerTo(const osg::Vec2d& pixel)
    {
        Events().mouseMotion(static_cast<float>(pixel.x()), static_cast<float>(pixel.y()));
        Frames(1);
    }

    /// A left-button drag from one pixel to another in a few steps.
    void Drag(const osg::Vec2d& from, const osg::Vec2d& to)
    {
        PointerTo(from);
        Events().mouseButtonPress(static_cast<float>(from.x()), static_cast<float>(from.y()), 1);
        Frames(1);
        for (int step = 1; step <= 4; ++step)
        {
            const osg::Vec2d at = from + (to - from) * (step / 4.0);
            Events().mouseMotion(static_cast<float>(at.x()), static_cast<float>(at.y()));
            Frames(1);
        }
        Events().mouseButtonRelease(static_cast<float>(to.x()), static_cast<float>(to.y()), 1);
        Frames(1);
    }

    void Click(const osg::Vec2d& pixel) { Drag(pixel, pixel); }

private:
    // Declared first so that it outlives the host, which tears the entity manager down.
    osg::ref_ptr<osgViewer::CompositeViewer> mViewer;
    std::vector<std::string> mArguments;
    std::vector<char*> mArgv;
    std::unique_ptr<ExampleHost> mHost;
};

/// Colours of the image around a window pixel (y from the top), within the half size.
struct Region
{
    const osg::Image& image;
    osg::Vec2d centre;
    int halfWidth;
    int halfHeight;

    /// Pixels of the region that satisfy the test.
    int Count(const std::function<bool(const osg::Vec4&)>& test) const
    {
        int count = 0;
        ForEach([&](const osg::Vec4& colour) { count += test(colour) ? 1 : 0; });
        return count;
    }

    float MeanLuminance() const
    {
        float sum = 0.0f;
        int pixels = 0;
        ForEach([&](const osg::Vec4& colour) {
            sum += 0.3f * colour.r() + 0.59f * colour.g() + 0.11f * colour.b();
            ++pixels;
        });
        return pixels == 0 ? 0.0f : sum / pixels;
    }

    /// Pixels of the region whose colour differs from the other image's by more than the amount
    /// in some channel.
    int CountChanged(const osg::Image& other, float amount) const
    {
        int count = 0;
        ForEachPixel([&](int column, int row) {
            count += Difference(image.getColor(column, row), other.getColor(column, row)) > amount ? 1 : 0;
        });
        return count;
    }

    /// The mean of the largest channel difference per pixel against the other image.
    float MeanDifference(const osg::Image& other) const
    {
        float sum = 0.0f;
        int pixels = 0;
        ForEachPixel([&](int column, int row) {
            sum += Difference(image.getColor(column, row), other.getColor(column, row));
            ++pixels;
        });
        return pixels == 0 ? 0.0f : sum / pixels;
    }

private:
    /// The largest difference of the colours in a channel.
    static float Difference(const osg::Vec4& a, const osg::Vec4& b)
    {
        return std::max({std::abs(a.r() - b.r()), std::abs(a.g() - b.g()), std::abs(a.b() - b.b())});
    }

    void ForEach(const std::function<void(const osg::Vec4&)>& visit) const
    {
        ForEachPixel([&](int column, int row) { visit(image.getColor(column, row)); });
    }

    void ForEachPixel(const std::function<void(int, int)>& visit) const
    {
        const int x = static_cast<int>(std::lround(centre.x()));
        const int y = image.t() - 1 - static_cast<int>(std::lround(centre.y()));
        for (int row = std::max(y - halfHeight, 0); row <= std::min(y + halfHeight, image.t() - 1); ++row)
        {
            for (int column = std::max(x - halfWidth, 0); column <= std::min(x + halfWidth, image.s() - 1); ++column)
            {
                visit(column, row);
            }
        }
    }
};

bool IsLabelYellow(const osg::Vec4& c)
{
    return c.r() > 0.8f && c.g() > 0.75f && c.b() < 0.45f;
}

bool IsFlame(const osg::Vec4& c)
{
    return c.r() > 0.6f && c.g() < 0.65f && c.b() < 0.3f && c.r() - c.g() > 0.3f;
}

TEST(ExampleHost, TheShowcaseLoadsCleanlyAndDrawsEachPartWhereItStands)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    ShowcaseHost showcase;
    {
        VelmoraTest::LogCapture log;
        ASSERT_TRUE(showcase.Start());
        showcase.Frames(1);
        for (const VelmoraTest::LogRecord& record : log.Records())
        {
            EXPECT_NE(record.level, Velmora::LogLevel::SeverityError) << record.unit << ": " << record.text;
            EXPECT_NE(record.level, Velmora::LogLevel::SeverityWarning) << record.unit << ": " << record.text;
        }
    }
    // Long enough for the fire to rise.
    showcase.FramesFor(1.5);
    const Velmora::EntityId rover = showcase.EntityNamed("rover");
    ASSERT_NE(rover, 0u);
    osg::ref_ptr<osg::Image> before = showcase.Host().CaptureFrame();
    const osg::Vec3d roverBefore = showcase.TransformOf(rover)->GetTranslation();
    showcase.FramesFor(0.3);
    osg::ref_ptr<osg::Image> after = showcase.Host().CaptureFrame();
    ASSERT_TRUE(before.valid() && after.valid());
    ASSERT_EQ(before->s(), kWidth);
    ASSERT_EQ(before->t(), kHeight);

    // The sky is blue, not the camera's grey clear colour.
    const Region sky{*before, osg::Vec2d(kWidth / 2.0, 15.0), kWidth / 2 - 5, 10};
    EXPECT_GT(sky.Count([](const osg::Vec4& c) { return c.b() > c.r() + 0.15f && c.b() > 0.6f; }),
              sky.Count([](const osg::Vec4&) { return true; }) * 9 / 10);

    // The beacon (3 high at (-3, 1.5)) throws its shadow away from the sun, which shines along
    // (0.45, -0.6, -1): halfway up, its shadow lies on the flat ground. Beside it is sunlit.
    const osg::Vec3d shadowed(-3.0 + 1.5 * 0.45, 1.5 - 1.5 * 0.6, 0.0);
    const osg::Vec3d beside = shadowed + osg::Vec3d(0.8, 0.6, 0.0) * 1.2;
    const float shade = Region{*before, showcase.ToWindow(shadowed), 3, 2}.MeanLuminance();
    const float sun = Region{*before, showcase.ToWindow(beside), 3, 2}.MeanLuminance();
    EXPECT_LT(shade, sun - 0.06f) << "shadow " << shade << ", beside " << sun;

    // The hero's label hangs 2.2 above its feet at (2.5, -0.5).
    const Region heroLabel{*before, showcase.ToWindow(osg::Vec3d(2.5, -0.5, 2.2)), 25, 10};
    EXPECT_GT(heroLabel.Count(IsLabelYellow), 40);
    const Region heroBody{*before, showcase.ToWindow(osg::Vec3d(2.5, -0.5, 1.0)), 12, 20};
    EXPECT_EQ(heroBody.Count(IsLabelYellow), 0);

    // Flames rise from the fire block at (-1, 3.5), but not higher than they live to climb.
    const Region flames{*before, showcase.ToWindow(osg::Vec3d(-1.0, 3.5, 1.1)), 15, 20};
    EXPECT_GT(flames.Count(IsFlame), 100);
    const Region aboveFlames{*before, showcase.ToWindow(osg::Vec3d(-1.0, 3.5, 4.5)), 15, 15};
    EXPECT_EQ(aboveFlames.Count(IsFlame), 0);

    // Between the two pictures the hero walked on the spot and the rover drove on.
    EXPECT_GT(heroBody.CountChanged(*after, 0.15f), 20);
    const osg::Vec3d roverAfter = showcase.TransformOf(rover)->GetTranslation();
    EXPECT_GT((roverAfter - roverBefore).length(), 0.2);
    const osg::Vec2d from = showcase.ToWindow(roverBefore + osg::Vec3d(0.0, 0.0, 0.4));
    const osg::Vec2d to = showcase.ToWindow(roverAfter + osg::Vec3d(0.0, 0.0, 0.4));
    const Region roverArea{*before, (from + to) / 2.0, static_cast<int>(std::abs(to.x() - from.x()) / 2) + 12,
                           static_cast<int>(std::abs(to.y() - from.y()) / 2) + 10};
    EXPECT_GT(roverArea.MeanDifference(*after), 0.05f);
    // Elsewhere, away from everything that moves, the two pictures agree.
    const Region still{*before, showcase.ToWindow(osg::Vec3d(-0.5, -4.0, 0.0)), 30, 15};
    EXPECT_LT(still.MeanDifference(*after), 0.01f);
}

bool HasSelectionBounds(const VelmoraOSG::TransformComponent& transform)
{
    const osg::Group& group = *transform.GetGroup();
    for (unsigned index = 0; index < group.getNumChildren(); ++index)
    {
        if (group.getChild(index)->getName() == "SelectionBounds")
        {
            return true;
        }
    }
    return false;
}

/// The text between the marker and the next quote or '<' after it; "" without the marker.
std::string TextAfter(const std::string& text, const std::string& marker)
{
    const std::size_t start = text.find(marker);
    if (start == std::string::npos)
    {
        return "";
    }
    const std::size_t from = start + marker.size();
    return text.substr(from, text.find_first_of("\"<", from) - from);
}

/// The saved map's entities by unique id, each with its text; numbers are kept as written.
std::map<std::string, std::string> ReadEntities(const std::string& file)
{
    std::ifstream stream(file);
    std::stringstream content;
    content << stream.rdbuf();
    const std::string text = content.str();
    std::map<std::string, std::string> entities;
    for (std::size_t start = text.find("<entity"); start != std::string::npos; start = text.find("<entity", start + 1))
    {
        const std::string entity = text.substr(start, text.find("</entity>", start) - start);
        entities[TextAfter(entity, "<stringproperty name=\"UniqueId\">")] = entity;
    }
    return entities;
}

/// The position written in an entity's transform.
osg::Vec3d WrittenPosition(const std::string& entity)
{
    const std::size_t found = entity.find("<vec3property name=\"Position\"");
    if (found == std::string::npos)
    {
        return osg::Vec3d(NAN, NAN, NAN);
    }
    const std::string position = entity.substr(found);
    return osg::Vec3d(std::stod(TextAfter(position, "x=\"")), std::stod(TextAfter(position, "y=\"")),
                      std::stod(TextAfter(position, "z=\"")));
}

TEST(ExampleHost, AClickSelectsADragMovesSaveWritesDeleteRemovesAndEscapeEndsTheRun)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    std::remove("showcase.velmap");
    ShowcaseHost showcase({"--interactive", "--paused", "--save-folder", "."});
    ASSERT_TRUE(showcase.Start());
    showcase.Frames(2);
    showcase.Key(osgGA::GUIEventAdapter::KEY_F5);
    const std::map<std::string, std::string> loaded = ReadEntities("showcase.velmap");
    ASSERT_EQ(loaded.count("crate"), 1u);
    ASSERT_GT(loaded.size(), 8u);

    // A click on the front crate selects it: bounds and a translation dragger.
    const Velmora::EntityId crate = showcase.EntityNamed("crate");
    const osg::Vec3d start = showcase.TransformOf(crate)->GetTranslation();
    showcase.Click(showcase.ToWindow(start));
    ASSERT_EQ(showcase.Host().GetSelected(), crate);
    EXPECT_TRUE(HasSelectionBounds(*showcase.TransformOf(crate)));
    Velmora::Component* component = nullptr;
    ASSERT_TRUE(showcase.Entities().GetComponent(crate, VelmoraOSG::ManipulatorComponent::TYPE, component, false));
    osgManipulator::Dragger* dragger = static_cast<VelmoraOSG::ManipulatorComponent*>(component)->GetDragger();

    // A drag of its ground square moves it over the ground by as much as the pointer moved there.
    const osg::Vec3d grip = osg::Vec3d(0.3, -0.3, 0.0) * dragger->getMatrix();
    const osg::Vec3d shift(1.5, 1.0, 0.0);
    showcase.Drag(showcase.ToWindow(grip), showcase.ToWindow(grip + shift));
    const osg::Vec3d moved = showcase.TransformOf(crate)->GetTranslation();
    EXPECT_NEAR(moved.x(), start.x() + shift.x(), 0.05);
    EXPECT_NEAR(moved.y(), start.y() + shift.y(), 0.05);
    EXPECT_NEAR(moved.z(), start.z(), 0.01);
    EXPECT_EQ(showcase.Host().GetSelected(), crate);

    // A click on the bare ground lets the crate go.
    showcase.Click(showcase.ToWindow(osg::Vec3d(2.0, -4.0, 0.0)));
    EXPECT_EQ(showcase.Host().GetSelected(), 0u);
    EXPECT_FALSE(HasSelectionBounds(*showcase.TransformOf(crate)));
    EXPECT_FALSE(showcase.Entities().GetComponent(crate, VelmoraOSG::ManipulatorComponent::TYPE, component, false));
    showcase.Click(showcase.ToWindow(moved));
    ASSERT_EQ(showcase.Host().GetSelected(), crate);

    // Saving writes the new position and every other entity as it was loaded, without the dragger.
    showcase.Key(osgGA::GUIEventAdapter::KEY_F5);
    std::map<std::string, std::string> saved = ReadEntities("showcase.velmap");
    ASSERT_EQ(saved.size(), loaded.size());
    for (const auto& entity : loaded)
    {
        if (entity.first != "crate")
        {
            EXPECT_EQ(saved[entity.first], entity.second) << entity.first;
        }
    }
    const osg::Vec3d written = WrittenPosition(saved["crate"]);
    EXPECT_NEAR((written - moved).length(), 0.0, 1e-4);
    EXPECT_EQ(saved["crate"].find("Manipulator"), std::string::npos);

    // Delete removes it from the scene and from the next save.
    showcase.Key(osgGA::GUIEventAdapter::KEY_Delete);
    EXPECT_EQ(showcase.Host().GetSelected(), 0u);
    EXPECT_EQ(showcase.EntityNamed("crate"), 0u);
    EXPECT_FALSE(showcase.Entities().EntityExists(crate));
    showcase.Key(osgGA::GUIEventAdapter::KEY_F5);
    saved = ReadEntities("showcase.velmap");
    EXPECT_EQ(saved.count("crate"), 0u);
    EXPECT_EQ(saved.size(), loaded.size() - 1);
    for (const auto& entity : saved)
    {
        EXPECT_EQ(entity.second, loaded.at(entity.first)) << entity.first;
    }

    // Escape ends the run, which returns 0.
    showcase.Events().keyPress(osgGA::GUIEventAdapter::KEY_Escape);
    EXPECT_EQ(showcase.Host().Run(), 0);
    EXPECT_TRUE(showcase.Host().Done());
}

// The command line is read before any window opens: a mistake in it is named, not passed over
// while the rest of the line runs.
TEST(ExampleHost, TheCommandLineNamesEachMistakeAndPassesTheFrameworksOptionsOver)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool accepted;
        std::string reason;
    };
    const Case cases[] = {
        {{"--scene", "s.velscene", "--frmes", "3"}, false, "Unknown option: --frmes\n"},
        {{"--scene", "s.velscene", "stray"}, false, "Unknown option: stray\n"},
        {{"--screenshot"}, false, "--screenshot takes a value.\n"},
        {{"--frames"}, false, "--frames takes a count.\n"},
        {{"--eye", "1", "2"}, false, "--eye takes three numbers.\n"},
        {{"--window", "0", "0", "640", "480", "--projectAssets", "data", "--baseAssets", "base", "--screen", "0",
          "--scene", "s.velscene", "--frames", "3", "--paused"},
         true, ""},
        // The framework reads a value-less option at the end as given without value.
        {{"--scene", "s.velscene", "--window", "0", "0"}, true, ""},
    };
    for (const Case& test : cases)
    {
        std::vector<std::string> arguments = {"velmora_example"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        SCOPED_TRACE(arguments[1] + " ... " + arguments.back());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
        {
            argv.push_back(argument.data());
        }
        VelmoraExample::HostOptions options;
        testing::internal::CaptureStderr();
        EXPECT_EQ(VelmoraExample::ReadHostOptions(static_cast<int>(argv.size()), argv.data(), options), test.accepted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), test.reason);
        if (test.accepted)
        {
            EXPECT_EQ(options.scene, "s.velscene");
        }
    }
}

}  // namespace
