/*
 * Runs the viewer startup against a real display and checks what a host finds afterwards: the
 * window, the scene root, the event handlers and the entity systems. The fixture skips its tests
 * when DISPLAY is unset. A test that needs the window's message sets up its recorder before
 * calling Start, because the window is announced during that call; the context id in the message
 * then leads to the window's full-screen state.
 */
#include <VelmoraOSG/initosgviewer.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/osginputinterface.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/debugdrawinterface.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>
#include <Velmora/windowinterface.h>

#include "messagerecorder.h"
#include "startuptest.h"

#include <gtest/gtest.h>

#include <osgViewer/View>
#include <osgViewer/ViewerEventHandlers>

#include <algorithm>
#include <cstdlib>

using namespace Velmora;
using namespace VelmoraOSG;
using namespace VelmoraTest;

namespace {

class StartupOnDisplayTest : public StartupTest
{
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
        {
            // Skipping in SetUp keeps the test body from running, so no startup is tried without a
            // display.
            GTEST_SKIP() << "needs a display";
        }
    }

    // Gives null when the viewer has no view; the tests assert on that before they use the
    // pointer.
    osgViewer::View* FirstView()
    {
        osgViewer::ViewerBase::Views views;
        GetViewer().getViews(views, true);
        return views.empty() ? nullptr : views.front();
    }

    unsigned OnlyContextId(const MessageRecorder& windows)
    {
        EXPECT_EQ(windows.Messages().size(), 1u);
        // A failed EXPECT does not end the function, so an empty recording gives 0 instead of
        // indexing past the end.
        return windows.Messages().empty() ? 0u : windows.Messages()[0]->GetUInt(WindowCreatedMessage::ContextIdId);
    }
};

TEST_F(StartupOnDisplayTest, OpensTheWindowHangsTheRootAndStartsTheSceneSystems)
{
    MessageRecorder messages(GetEntityManager().GetMessagePump(),
                             {WindowCreatedMessage::TYPE, StartSystemMessage::TYPE});

    ASSERT_TRUE(Start({}, nullptr, true));

    // Comparing the whole list also shows that StartSystemMessage, which the recorder listens for
    // too, has not been emitted yet.
    EXPECT_EQ(messages.Names(), std::vector<std::string>{"WindowCreatedMessage"});
    EXPECT_EQ(messages.Messages()[0]->GetString(WindowCreatedMessage::NameId), "defaultView");

    osgViewer::View* view = FirstView();
    ASSERT_NE(view, nullptr);
    osg::Node* root = view->getSceneData();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getName(), "Layer Attach Point root");
    EXPECT_NE(root->getUpdateCallback(), nullptr);

    const osgViewer::View::EventHandlers& handlers = view->getEventHandlers();
    auto* input = dynamic_cast<OSGInputInterface*>(GetInputInterface());
    ASSERT_NE(input, nullptr);
    EXPECT_NE(std::find(handlers.begin(), handlers.end(), input->GetEventHandler()), handlers.end());
    // The stats handler is found by its dynamic type, so its place among the view's handlers does
    // not matter.
    const auto stats = std::find_if(handlers.begin(), handlers.end(), [](const auto& handler) {
        return dynamic_cast<osgViewer::StatsHandler*>(handler.get()) != nullptr;
    });
    ASSERT_NE(stats, handlers.end());
    EXPECT_EQ(static_cast<osgViewer::StatsHandler&>(**stats).getKeyEventTogglesOnScreenStats(), 0xFF63);
    EXPECT_EQ(static_cast<osgViewer::StatsHandler&>(**stats).getKeyEventPrintsOutStats(), 0xFF65);

    EntityManager& entityManager = GetEntityManager();
    EXPECT_NE(entityManager.GetEntitySystem(LayerAttachPointSystem::TYPE), nullptr);
    EXPECT_NE(entityManager.GetEntitySystem(LayerSystem::TYPE), nullptr);
    EXPECT_NE(entityManager.GetEntitySystem(CameraSystem::TYPE), nullptr);
    EXPECT_EQ(entityManager.GetEntitySystem(StaticMeshSystem::TYPE), nullptr);
    EXPECT_NE(GetDebugDrawInterface(), nullptr);

    // The start message waits for the first frame's queued messages and comes once.
    GetSystemInterface()->EmitTickMessagesAndQueuedMessages();
    // The second round would bring a repeated start message into the list.
    GetSystemInterface()->EmitTickMessagesAndQueuedMessages();
    EXPECT_EQ(messages.Names(), (std::vector<std::string>{"WindowCreatedMessage", "StartSystemMessage"}));
}

TEST_F(StartupOnDisplayTest, GivenRootIsTheSceneAndNoStatsHandlersUnlessAsked)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    // The third argument, true in the test above, is left out here, and no stats handler may turn
    // up.
    ASSERT_TRUE(Start({}, root.get()));

    osgViewer::View* view = FirstView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getSceneData(), root.get());
    for (const auto& handler : view->getEventHandlers())
    {
        EXPECT_EQ(dynamic_cast<osgViewer::StatsHandler*>(handler.get()), nullptr);
    }
}

class ScreenOptionOnDisplayTest : public StartupOnDisplayTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ScreenOptionOnDisplayTest, NamedScreenMakesTheWindowFullScreen)
{
    const bool named = GetParam();
    MessageRecorder windows(GetEntityManager().GetMessagePump(), {WindowCreatedMessage::TYPE});
    // With true the arguments name screen 0 and a full-screen window is expected; with false the
    // list is empty and the window must not be full screen.
    ASSERT_TRUE(named ? Start({"--screen", "0"}) : Start({}));
    EXPECT_EQ(GetWindowInterface()->GetFullscreen(OnlyContextId(windows)), named);
}

INSTANTIATE_TEST_SUITE_P(ScreenNamed, ScreenOptionOnDisplayTest, ::testing::Bool());

}  // namespace
