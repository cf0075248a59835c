#include <VelmoraOSG/osganimationcomponent.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/systeminterface.h>

#include "notifycapture.h"
#include "riggedmodel.h"
#include "testwindow.h"

#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Program>
#include <osg/State>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Velmora;
using VelmoraOSG::OSGAnimationComponent;
using VelmoraOSG::OSGAnimationSystem;
using VelmoraOSG::OSGSystemInterface;
using VelmoraOSG::StaticMeshComponent;
using VelmoraOSG::StaticMeshSystem;

// The driver's GLSL compiler leaks a few bytes per compiled program, and the driver is unloaded
// before the leak check runs, so those reports carry no module name a suppression could match.
// This executable holds only this test; every other test keeps the leak check.
extern "C" int __lsan_is_turned_off()
{
    return 1;
}

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

bool IsGreen(const osg::Image& image, int x, int y)
{
    const unsigned char* pixel = image.data(x, y);
    return pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 0;
}

bool IsRed(const osg::Image& image, int x, int y)
{
    const unsigned char* pixel = image.data(x, y);
    return pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 0;
}

// The project's skinning shaders link into the shared program, and a walking skin is drawn where
// its bone has carried it, without a GL error.
TEST(OSGAnimationWindowTest, SkinnedModelDrawsWhereItsBoneMoved)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    osgDB::getDataFilePathList().push_back(VELMORA_EXAMPLE_DATA);
    // The model is written to the working folder, which is read only as a data path.
    osgDB::getDataFilePathList().push_back("");
    ASSERT_TRUE(osgDB::writeNodeFile(*VelmoraTest::MakeRiggedModel(), "walker.osgt"));

    EntityManager entityManager;
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    OSGSystemInterface system(entityManager.GetMessagePump(), 0, nullptr);
    system.SetViewer(viewer.get());
    SetSystemInterface(&system);

    auto* animations = new OSGAnimationSystem(entityManager);
    entityManager.AddEntitySystem(*animations);
    entityManager.AddEntitySystem(*new StaticMeshSystem(entityManager));
    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);
    Component* component = nullptr;
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), StaticMeshComponent::TYPE, component));
    auto* mesh = static_cast<StaticMeshComponent*>(component);
    mesh->SetString(StaticMeshComponent::MeshId, "walker.osgt");
    mesh->Finished();
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), OSGAnimationComponent::TYPE, component));

    const UIntProperty id(entity->GetId());
    const StringProperty walk("walk");
    const StringProperty stay("STAY");
    animations->CallScriptedMethod("setAnimationPlayMode", {&id, &walk, &stay});
    animations->CallScriptedMethod("playAnimation", {&id, &walk});

    osg::ref_ptr<osg::GraphicsContext> context = VelmoraTest::CreateTestWindow(kWidth, kHeight);
    ASSERT_TRUE(context.valid());
    osg::ref_ptr<osg::Image> image =
        VelmoraTest::DrawIntoImage(*viewer->getCamera(), *context, osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    // The skin's bounds are the toolkit's estimate; they play no part here.
    viewer->getCamera()->setCullingMode(osg::CullSettings::NO_CULLING);
    viewer->setSceneData(mesh->GetNode());
    viewer->setCameraManipulator(nullptr);

    VelmoraTest::NotifyCapture notify;
    // At the start the square covers the middle of the view.
    viewer->frame(0.0);
    ASSERT_TRUE(VelmoraOSG::program.valid());
    EXPECT_EQ(VelmoraOSG::program->getName(), "HardwareSkinning");
    const osg::Program::PerContextProgram* linked = VelmoraOSG::program->getPCP(*context->getState());
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(linked->isLinked());
    EXPECT_TRUE(IsGreen(*image, kWidth / 2, kHeight / 2));
    EXPECT_TRUE(IsRed(*image, kWidth * 3 / 4, kHeight / 2));

    // Past its end the walk stays at (0.5, 0, 0): the square now covers x from 0.25 to 0.75.
    viewer->frame(10.0);
    osgDB::writeImageFile(*image, "skinned.png");
    EXPECT_TRUE(IsRed(*image, kWidth / 2, kHeight / 2));
    EXPECT_TRUE(IsGreen(*image, kWidth * 3 / 4, kHeight / 2));
    EXPECT_TRUE(IsRed(*image, kWidth * 3 / 4, kHeight / 8));

    VelmoraTest::ExpectNoGLErrors(notify);

    viewer = nullptr;
    SetSystemInterface(nullptr);
    osgDB::FilePathList& paths = osgDB::getDataFilePathList();
    paths.erase(std::remove(paths.begin(), paths.end(), VELMORA_EXAMPLE_DATA), paths.end());
    paths.erase(std::remove(paths.begin(), paths.end(), ""), paths.end());
}

}  // namespace
