/*
 * Draws a shadowed ground with each of two techniques on a real display, and checks that a host
 * using such a shadow can shut down. The first test works in its own process, renders one frame
 * through a WindowFrame and looks at errors and pixels. The second forks a child that runs a whole
 * host from viewer start-up to teardown, and learns the outcome from its exit code. Both register
 * the shadow and light systems before creating components, fill the shadow's group from NewGround,
 * choose the technique by property and then call Finished. Without a display both are skipped.
 */
#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/initosgviewer.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/lightcomponent.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/shadowcomponent.h>

#include <Velmora/debugdrawinterface.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/inputinterface.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>
#include <Velmora/windowinterface.h>

#include "driverleaks.h"
#include "messagerecorder.h"
#include "windowframe.h"

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgShadow/ShadowedScene>
#include <osgViewer/CompositeViewer>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Velmora;
using VelmoraOSG::LightComponent;
using VelmoraOSG::LightSystem;
using VelmoraOSG::OSGSystemInterface;
using VelmoraOSG::ShadowComponent;
using VelmoraOSG::ShadowSystem;

namespace {

constexpr int kSize = 64;

// A ground slab with a box above it, both casting and receiving shadows.
osg::ref_ptr<osg::Geode> NewGround()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // Box lengths are full sizes about the centre: the slab spans z from -1 to 0 and the box from
    // 1 to 5, which leaves a gap of one unit for the shadow to fall across.
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, -0.5f), 40.0f, 40.0f, 1.0f)));
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 3.0f), 4.0f)));
    // OSG visits a node only when its mask shares a bit with the visitor's traversal mask, so
    // these bits decide which passes see the geometry.
    geode->setNodeMask(0x360);
    return geode;
}

class ShadowWindowTest : public ::testing::TestWithParam<const char*>
{
};

// One frame of each technique over a lit ground draws the ground without a GL error.
TEST_P(ShadowWindowTest, OneFrameDrawsTheShadowedSceneWithoutErrors)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    // Locals are destroyed in reverse order, so the frame, declared first, outlives the entity
    // manager and the system interface that holds its viewer.
    VelmoraTest::WindowFrame frame(kSize, kSize);
    ASSERT_TRUE(frame.Valid());
    EntityManager entityManager;
    OSGSystemInterface system(entityManager.GetMessagePump(), 0, nullptr);
    system.SetViewer(&frame.Viewer());
    SetSystemInterface(&system);
    entityManager.AddEntitySystem(*new ShadowSystem(entityManager));
    entityManager.AddEntitySystem(*new LightSystem(entityManager));

    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);
    Component* component = nullptr;
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), LightComponent::TYPE, component));
    // With w = 0 OpenGL takes a light position as a direction, so this light shines from above at
    // a slant.
    component->SetVec4(LightComponent::PositionId, osg::Vec4f(0.3f, 0.2f, 1.0f, 0.0f));
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), ShadowComponent::TYPE, component));
    auto* shadow = static_cast<ShadowComponent*>(component);
    // The temporary ref_ptr lives until the end of this statement, by which time addChild has
    // taken its own reference.
    shadow->GetGroup()->addChild(NewGround().get());
    shadow->Get(ShadowComponent::ShadowTypeId)->GroupValue()[ShadowComponent::__SELECTED__Id]->SetStringId(SID(GetParam()));
    shadow->Finished();
    ASSERT_NE(shadow->GetTechnique(), nullptr);

    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0, -25, 20), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    EXPECT_EQ(frame.Render(*shadow->GetGroup(), view), std::vector<std::string>());
    // The line from the eye to the origin reaches y = -2 at z = 1.6, so the picture's centre shows
    // the box in front of the slab.
    EXPECT_FALSE(frame.IsClear(kSize / 2, kSize / 2));
    EXPECT_FALSE(frame.IsClear(kSize / 2, kSize / 4));

    // The global must not keep pointing at the local system once the test returns.
    SetSystemInterface(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Techniques, ShadowWindowTest, ::testing::Values("PSSM", "LISP"));

// A host's life with a shadow of the technique on its default layer: start-up, a few frames, the
// entity leaving the scene, then teardown in the host's order (entity manager, interfaces,
// viewer). The exit code says how far it got.
int RunHostWithShadow(const char* technique)
{
    auto entityManager = std::make_unique<EntityManager>();
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    std::vector<std::string> arguments = {"velmora_test", "--window", "0", "0", "64", "64"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    // C programs expect argv to end in a null pointer that argc does not count, so six arguments
    // are passed with seven entries.
    argv.push_back(nullptr);
    // Listens before InitOSGViewer runs, because the window's message is expected during that
    // call.
    auto windows = std::make_unique<VelmoraTest::MessageRecorder>(entityManager->GetMessagePump(),
                                                                  std::vector<MessageType>{WindowCreatedMessage::TYPE});
    if (!VelmoraOSG::InitOSGViewer(static_cast<int>(arguments.size()), argv.data(), *viewer, *entityManager, false,
                                   false, false, nullptr) ||
        windows->Messages().empty())
    {
        return 2;
    }
    const unsigned contextId = windows->Messages()[0]->GetUInt(WindowCreatedMessage::ContextIdId);
    // The context id has been copied out by now, and the recorder has to go before the entity
    // manager whose pump it was built on.
    windows.reset();
    entityManager->AddEntitySystem(*new ShadowSystem(*entityManager));
    entityManager->AddEntitySystem(*new LightSystem(*entityManager));
    Entity* entity = nullptr;
    Component* component = nullptr;
    if (!entityManager->CreateEntity(entity) ||
        !entityManager->CreateComponent(entity->GetId(), VelmoraOSG::CameraComponent::TYPE, component))
    {
        return 3;
    }
    auto* camera = static_cast<VelmoraOSG::CameraComponent*>(component);
    camera->Get(VelmoraOSG::CameraComponent::PositionId)->SetVec3D(osg::Vec3d(0, -25, 20));
    // The direction is the negated position, so the camera looks at the origin.
    camera->Get(VelmoraOSG::CameraComponent::EyeDirectionId)->SetVec3D(osg::Vec3d(0, 25, -20));
    camera->Finished();
    camera->SetContextId(static_cast<int>(contextId));
    if (!entityManager->CreateEntity(entity) ||
        !entityManager->CreateComponent(entity->GetId(), ShadowComponent::TYPE, component))
    {
        return 3;
    }
    auto* shadow = static_cast<ShadowComponent*>(component);
    shadow->GetGroup()->addChild(NewGround().get());
    shadow->Get(ShadowComponent::ShadowTypeId)->GroupValue()[ShadowComponent::__SELECTED__Id]->SetStringId(SID(technique));
    shadow->Finished();
    if (!entityManager->CreateComponent(entity->GetId(), VelmoraOSG::LayerComponent::TYPE, component))
    {
        return 4;
    }
    // The layer finds the shadow by component type on the same entity.
    component->SetStringId(VelmoraOSG::LayerComponent::AttachedComponentId, ShadowComponent::TYPE);
    entityManager->AddToScene(entity->GetId());
    for (int frame = 0; frame < 3; ++frame)
    {
        viewer->frame();
    }
    entityManager->RemoveFromScene(entity->GetId());

    // The manager goes while the interfaces still exist, so components can reach them as they are
    // destroyed. Each global is then cleared after its delete so that nothing later finds a
    // dangling pointer.
    entityManager.reset();
    delete GetDebugDrawInterface();
    SetDebugDrawInterface(nullptr);
    delete GetWindowInterface();
    SetWindowInterface(nullptr);
    delete GetInputInterface();
    SetInputInterface(nullptr);
    delete GetSystemInterface();
    SetSystemInterface(nullptr);
    viewer = nullptr;
    return 0;
}

class ShadowExitTest : public ::testing::TestWithParam<const char*>
{
};

// The host runs in a child process so that a teardown that never ends fails the test instead of
// hanging the run; the limit leaves room for the sanitizers.
TEST_P(ShadowExitTest, AHostWithTheShadowExitsWithinTheTimeLimit)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        // _exit: the child must not run the parent's exit handlers or report its leaks twice.
        _exit(RunHostWithShadow(GetParam()));
    }
    constexpr auto limit = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    pid_t finished = 0;
    // With WNOHANG, waitpid gives 0 while the child runs, its pid once it has ended and -1 on
    // error; the loop ends on either of the last two or at the limit.
    while ((finished = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - start < limit)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (finished == 0)
    {
        kill(child, SIGKILL);
        // Reaps the killed child so that it does not stay behind as a zombie.
        waitpid(child, &status, 0);
        FAIL() << "the host did not exit within " << limit.count() << " s";
    }
    ASSERT_EQ(finished, child);
    ASSERT_TRUE(WIFEXITED(status)) << "the host ended by signal " << WTERMSIG(status);
    // A 2 means no viewer or window, 3 no camera or shadow, 4 no layer.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Techniques, ShadowExitTest, ::testing::Values("PSSM", "LISP"));

}  // namespace
