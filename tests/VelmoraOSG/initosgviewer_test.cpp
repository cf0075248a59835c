/*
 * Checks what start-up does with the viewer, the window and the scene root, from command line
 * options to the finished scene graph. A recording windowing system stands in where a window has
 * to open, and a display that does not answer serves the failure cases. Tests run single steps or
 * the whole start-up, then compare the requested traits, the window message, the environment, the
 * log and the links between camera, root and layer nodes. Environment and windowing registry are
 * shared by the whole process, so fixtures that depend on them prepare them in SetUp.
 */
#include <VelmoraOSG/initosgviewer.h>

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/osgwindowinterface.h>

#include <Velmora/debugdrawinterface.h>
#include <Velmora/inputinterface.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>
#include <Velmora/windowinterface.h>

#include "bindingtest.h"
#include "logcapture.h"
#include "messagerecorder.h"
#include "scenetest.h"
#include "startuptest.h"

#include <gtest/gtest.h>

#include <osg/GraphicsContext>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraOSG;
using namespace VelmoraTest;

namespace {

// No X server answers here, so every real window fails to open.
void UseMissingDisplay()
{
    // Both settings hold for the whole process. Clearing "OSG_WINDOW" keeps the value written by
    // one case from showing up in the next, which may expect it to be unset.
    setenv("DISPLAY", ":31999", 1);
    unsetenv("OSG_WINDOW");
}

// Stands in for the X11 windowing system: keeps the traits of every context asked for and hands
// out an embedded window, so the screen set-up opens its window without a display.
class RecordingWindowingSystem : public osg::GraphicsContext::WindowingSystemInterface
{
public:
    // Two screens, so that "--screen 1" names one that exists.
    unsigned int getNumScreens(const osg::GraphicsContext::ScreenIdentifier&) override { return 2; }

    void getScreenSettings(const osg::GraphicsContext::ScreenIdentifier&,
                           osg::GraphicsContext::ScreenSettings& settings) override
    {
        settings = osg::GraphicsContext::ScreenSettings(1280, 1024);
    }

    void enumerateScreenSettings(const osg::GraphicsContext::ScreenIdentifier&,
                                 osg::GraphicsContext::ScreenSettingsList&) override
    {
    }

    osg::GraphicsContext* createGraphicsContext(osg::GraphicsContext::Traits* traits) override
    {
        // A copy is kept because the original goes on to the window and may change later; the
        // tests want the values as they were asked for.
        requested.push_back(new osg::GraphicsContext::Traits(*traits));
        return new osgViewer::GraphicsWindowEmbedded(traits);
    }

    std::vector<osg::ref_ptr<osg::GraphicsContext::Traits>> requested;
};

// Every other windowing system leaves the process, so the recorder is the one asked.
osg::ref_ptr<RecordingWindowingSystem> InstallRecordingWindowingSystem()
{
    osg::ref_ptr<osg::GraphicsContext::WindowingSystemInterfaces> systems =
        osg::GraphicsContext::getWindowingSystemInterfaces();
    // The registry outlives a single test. Emptying it also drops the recorder of an earlier test,
    // so requests are counted from zero with the new one.
    while (!systems->getInterfaces().empty())
    {
        systems->removeWindowingSystemInterface(systems->getInterfaces().front().get());
    }
    osg::ref_ptr<RecordingWindowingSystem> recorder = new RecordingWindowingSystem;
    systems->addWindowingSystemInterface(recorder.get());
    return recorder;
}

struct ScreenCase
{
    // Becomes the last part of the test's name, so it has to be unique and consist of letters,
    // digits or underscores.
    const char* name;
    std::vector<std::string> arguments;
    int x, y, width, height;
    bool fullscreen;
    const char* environment;  // null: "OSG_WINDOW" stays unset
};

class ScreenSetupTest : public BindingTest, public ::testing::WithParamInterface<ScreenCase>
{
protected:
    void SetUp() override
    {
        UseMissingDisplay();
        windowing = InstallRecordingWindowingSystem();
        windowInterface = std::make_unique<OSGWindowInterface>(GetEntityManager());
        SetWindowInterface(windowInterface.get());
    }

    osg::ref_ptr<RecordingWindowingSystem> windowing;
    std::unique_ptr<OSGWindowInterface> windowInterface;
};

TEST_P(ScreenSetupTest, OptionsShapeTheWindowAndTheEnvironment)
{
    const ScreenCase& screenCase = GetParam();
    std::vector<std::string> texts = {"host"};
    texts.insert(texts.end(), screenCase.arguments.begin(), screenCase.arguments.end());
    std::vector<char*> argv;
    // All strings are in place before pointers to them are taken: adding one afterwards could move
    // the texts and leave argv dangling.
    for (std::string& text : texts)
    {
        argv.push_back(text.data());
    }
    MessageRecorder windows(GetMessagePump(), {WindowCreatedMessage::TYPE});

    ASSERT_TRUE(DoScreenSetup(static_cast<int>(argv.size()), argv.data(), GetViewer(), GetEntityManager()));

    ASSERT_EQ(windowing->requested.size(), 1u);
    const osg::GraphicsContext::Traits& traits = *windowing->requested.front();
    EXPECT_EQ(traits.x, screenCase.x);
    EXPECT_EQ(traits.y, screenCase.y);
    EXPECT_EQ(traits.width, screenCase.width);
    EXPECT_EQ(traits.height, screenCase.height);
    EXPECT_TRUE(traits.windowDecoration);
    EXPECT_TRUE(traits.doubleBuffer);
    EXPECT_EQ(traits.sharedContext.get(), nullptr);

    ASSERT_EQ(windows.Messages().size(), 1u);
    EXPECT_EQ(windows.Messages()[0]->GetString(WindowCreatedMessage::NameId), "defaultView");
    // The message is where this test learns the context id, which is the key for asking the window
    // interface about the new window.
    const unsigned contextId = windows.Messages()[0]->GetUInt(WindowCreatedMessage::ContextIdId);
    EXPECT_EQ(windowInterface->GetFullscreen(contextId), screenCase.fullscreen);

    // A null case demands that the variable is absent, not just empty. An accepted "--window" sets
    // it, even when no values follow, while a refused size leaves it as it was.
    const char* environment = std::getenv("OSG_WINDOW");
    if (screenCase.environment == nullptr)
    {
        EXPECT_EQ(environment, nullptr);
    }
    else
    {
        ASSERT_NE(environment, nullptr);
        EXPECT_STREQ(environment, screenCase.environment);
    }
}

// Values left out keep the default or the earlier option's: "--window 10 20" gives "10 20 800
// 600", and "--window 5" after "1 2 3 4" gives "5 2 3 4". Text counts as a number as far as it can
// be read: "8x" is 8, "abc" is 0. "--window" takes the next arguments whatever they are, so
// "--window --screen 1" means x 0, y 1 and no full screen. Width and height must lie in 1..16384;
// otherwise the whole option is dropped, position included, as "1 2 3 0" shows by opening at 100
// 100.
INSTANTIATE_TEST_SUITE_P(
    Options, ScreenSetupTest,
    ::testing::Values(ScreenCase{"NoOptions", {}, 100, 100, 800, 600, false, nullptr},
                      ScreenCase{"ScreenLast", {"--screen"}, 100, 100, 800, 600, false, nullptr},
                      ScreenCase{"ScreenOne", {"--screen", "1"}, 100, 100, 800, 600, true, nullptr},
                      ScreenCase{"ScreenNotANumber", {"--screen", "abc"}, 100, 100, 800, 600, true, nullptr},
                      ScreenCase{"WindowTwoValues", {"--window", "10", "20"}, 10, 20, 800, 600, false, "10 20 800 600"},
                      ScreenCase{"WindowThenScreen", {"--window", "5", "5", "640", "480", "--screen", "0"}, 5, 5, 640, 480, true,
                                 "5 5 640 480"},
                      ScreenCase{"WindowLast", {"--window"}, 100, 100, 800, 600, false, "100 100 800 600"},
                      ScreenCase{"WindowNotANumber", {"--window", "abc", "1", "2", "3"}, 0, 1, 2, 3, false, "0 1 2 3"},
                      ScreenCase{"WindowSwallowsScreen", {"--window", "--screen", "1"}, 0, 1, 800, 600, false, "0 1 800 600"},
                      ScreenCase{"BlanksAndTrailingText", {"", "--window", " 7", "8x", "9", "10", "11"}, 7, 8, 9, 10, false, "7 8 9 10"},
                      ScreenCase{"WindowAgain", {"--window", "1", "2", "3", "4", "--window", "5"}, 5, 2, 3, 4, false, "5 2 3 4"},
                      ScreenCase{"WindowNegativeSize", {"--window", "100", "100", "-50", "-50"}, 100, 100, 800, 600, false, nullptr},
                      ScreenCase{"WindowZeroHeight", {"--window", "1", "2", "3", "0"}, 100, 100, 800, 600, false, nullptr},
                      ScreenCase{"WindowTooWide", {"--window", "1", "2", "16385", "4"}, 100, 100, 800, 600, false, nullptr},
                      ScreenCase{"WindowLargest", {"--window", "1", "2", "16384", "1"}, 1, 2, 16384, 1, false, "1 2 16384 1"},
                      ScreenCase{"WindowBadAfterGood", {"--window", "1", "2", "3", "4", "--window", "5", "6", "7", "99999"}, 1, 2, 3, 4, false,
                                 "1 2 3 4"}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// The refused size is named, and the window opens as without the option.
TEST_F(ScreenSetupTest, WindowSizeOutOfRangeIsLoggedWithItsValue)
{
    // A test declared with TEST_F has no parameter, even on this fixture, so GetParam must not be
    // called here and the arguments are written out.
    std::vector<std::string> texts = {"host", "--window", "100", "100", "-50", "-50"};
    std::vector<char*> argv;
    for (std::string& text : texts)
    {
        argv.push_back(text.data());
    }
    LogCapture log;

    ASSERT_TRUE(DoScreenSetup(static_cast<int>(argv.size()), argv.data(), GetViewer(), GetEntityManager()));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "initosgviewer", "HasWindowSize",
                        "Ignoring --window: size -50 is outside 1..16384"));
    ASSERT_EQ(windowing->requested.size(), 1u);
    EXPECT_EQ(windowing->requested.front()->width, 800);
}

class FailedStartupTest : public StartupTest
{
protected:
    void SetUp() override { UseMissingDisplay(); }
};

TEST_F(FailedStartupTest, LeavesTheInterfacesButHangsNothingIntoTheViewer)
{
    LogCapture log;
    osg::ref_ptr<osg::Group> root = new osg::Group;

    EXPECT_FALSE(Start({}, root.get()));

    std::vector<std::string> errors;
    for (const LogRecord& record : log.Records())
    {
        if (record.level == LogLevel::SeverityError)
        {
            errors.push_back(record.function + ": " + record.text);
        }
    }
    // Guards the subtraction below, which is valid only with three errors or more. Earlier errors
    // are not compared; the last three run from the innermost step out to InitOSGViewer.
    ASSERT_GE(errors.size(), 3u);
    const std::vector<std::string> last(errors.end() - 3, errors.end());
    EXPECT_EQ(last, (std::vector<std::string>{"OpenWindowInternal: GraphicsWindow has not been created successfully.",
                                              "DoScreenSetup: Could not open window, exiting!",
                                              "InitOSGViewer: Error setting up screens! exiting"}));

    EXPECT_NE(GetSystemInterface(), nullptr);
    EXPECT_NE(GetInputInterface(), nullptr);
    EXPECT_NE(GetWindowInterface(), nullptr);
    EXPECT_EQ(GetDebugDrawInterface(), nullptr);
    EXPECT_EQ(root->getNumParents(), 0u);
    EXPECT_EQ(root->getUpdateCallback(), nullptr);

    // Listening begins after the failed start, so a start message that had been queued but not yet
    // sent would show up with this tick.
    MessageRecorder starts(GetEntityManager().GetMessagePump(), {StartSystemMessage::TYPE});
    GetSystemInterface()->EmitTickMessagesAndQueuedMessages();
    EXPECT_TRUE(starts.Messages().empty());
}

TEST_F(FailedStartupTest, StepsWithoutTheirInterfacesAreSkippedWithAnError)
{
    LogCapture log;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    osg::ref_ptr<osg::Group> root = new osg::Group;

    EXPECT_FALSE(DoScreenSetup(1, argv, GetViewer(), GetEntityManager()));
    SetupSceneGraph(GetViewer(), GetEntityManager(), root.get());

    std::vector<std::string> ownRecords;
    for (const LogRecord& record : log.Records())
    {
        if (record.unit == "initosgviewer")
        {
            ownRecords.push_back(record.text);
        }
    }
    // The first record comes from DoScreenSetup, the other two from a single call of
    // SetupSceneGraph, which goes on to the root entity after the view step has failed. Records of
    // other units were filtered out above.
    EXPECT_EQ(ownRecords,
              (std::vector<std::string>{
                  "Cannot open window: window interface, system interface or viewer not installed!",
                  "Cannot hang the scene root into a view: system interface not installed!",
                  "Cannot create the scene root entity: layer attach point system not running!"}));
    EXPECT_EQ(root->getNumParents(), 0u);
}

// A host may hand over a root that it made with new and holds no reference to: a failed start-up
// leaves it to the host, alive and unreferenced.
TEST_F(FailedStartupTest, LeavesAGivenRootThatNothingReferencesAlive)
{
    // With a count of zero, one osg::ref_ptr that takes the root and lets go again would delete
    // it. The count is therefore checked before owner takes the root over, which frees it when the
    // test ends.
    auto* root = new osg::Group;
    EXPECT_FALSE(Start({}, root));
    EXPECT_EQ(root->referenceCount(), 0);
    EXPECT_EQ(root->getNumParents(), 0u);
    const osg::ref_ptr<osg::Group> owner = root;
}

class StackViewerStartupTest : public StartupTest
{
protected:
    void SetUp() override
    {
        UseMissingDisplay();
        windowing = InstallRecordingWindowingSystem();
    }

    osg::ref_ptr<RecordingWindowingSystem> windowing;
};

// The first program's viewer lives on the stack and nothing references it: start-up opens its
// window and hangs the scene into it all the same.
TEST_F(StackViewerStartupTest, OpensTheWindowOfAViewerThatNothingReferences)
{
    // Its reference count is zero as well, so a short-lived osg::ref_ptr to it would call delete
    // on a stack object.
    osgViewer::CompositeViewer viewer;
    viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    char name[] = "host";
    char* argv[] = {name, nullptr};

    ASSERT_TRUE(InitOSGViewer(1, argv, viewer, GetEntityManager(), false, false, false, nullptr));
    EXPECT_EQ(windowing->requested.size(), 1u);
    ASSERT_EQ(viewer.getNumViews(), 1u);
    // The test puts no scene into the view itself, so what is found here comes from start-up.
    EXPECT_NE(viewer.getView(0)->getSceneData(), nullptr);
}

}  // namespace

namespace {

// The scene structure runs and the view has a window, but no scene: SetupSceneGraph on its own.
class SceneGraphSetupTest : public SceneTest
{
protected:
    osg::Camera& Camera() { return *GetView().getCamera(); }
};

}  // namespace

// Setting up again with the same root keeps it under the view's camera; a new root takes its place
// there and takes the entities on "default" along.
TEST_F(SceneGraphSetupTest, AgainShowsTheLatestRootWithItsLayerNodes)
{
    const EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    GetEntityManager().AddToScene(id);
    osg::Node* node = GetLayerSystem().GetComponent(id)->GetAttachedComponentNode();

    // The second round must change nothing: a root added again would hang under the camera twice,
    // and the entity's node could end up with a second parent link.
    for (int call = 0; call < 2; ++call)
    {
        ASSERT_TRUE(SetupSceneGraph(GetViewer(), GetEntityManager(), GetRoot()));
        ASSERT_EQ(1u, Camera().getNumChildren());
        EXPECT_EQ(GetRoot(), Camera().getChild(0));
        ASSERT_EQ(1u, node->getNumParents());
        EXPECT_EQ(GetRoot(), node->getParent(0));
    }

    const osg::ref_ptr<osg::Group> newRoot = new osg::Group;
    ASSERT_TRUE(SetupSceneGraph(GetViewer(), GetEntityManager(), newRoot.get()));
    ASSERT_EQ(1u, Camera().getNumChildren());
    EXPECT_EQ(newRoot.get(), Camera().getChild(0));
    // GetRoot still gives the first root, which is now out of the view. The single parent checked
    // next shows that the node was moved, not added to both roots.
    EXPECT_EQ(0u, GetRoot()->getNumParents());
    ASSERT_EQ(1u, node->getNumParents());
    EXPECT_EQ(newRoot.get(), node->getParent(0));
}

TEST_F(SceneGraphSetupTest, NullRootIsRefusedAndChangesNothing)
{
    LogCapture log;
    EXPECT_FALSE(SetupSceneGraph(GetViewer(), GetEntityManager(), nullptr));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "initosgviewer", "SetupSceneGraph",
                        "Cannot set up the scene graph without a root group!"));
    // The fixture starts without a scene, so zero children means that nothing was added, while the
    // root layer keeps the group it already had.
    EXPECT_EQ(0u, Camera().getNumChildren());
    EXPECT_EQ(GetRoot(), GetAttachPointSystem().GetRootLayer()->GetGroup());

    // Called directly, the attach point system refuses null by itself and reports it under its own
    // unit, so the rule does not depend on the check in SetupSceneGraph.
    GetAttachPointSystem().CreateSceneGraphRootEntity(nullptr);
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "layerattachpointcomponent", "CreateSceneGraphRootEntity",
                        "Cannot create the scene root entity without a root group!"));
    EXPECT_EQ(GetRoot(), GetAttachPointSystem().GetRootLayer()->GetGroup());
    EXPECT_EQ(GetRoot(), GetAttachPointSystem().GetSceneGraphRoot());
}
