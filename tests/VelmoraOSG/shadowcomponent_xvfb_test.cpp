#include <VelmoraOSG/lightcomponent.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/shadowcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>

#include "driverleaks.h"
#include "windowframe.h"

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgShadow/ShadowedScene>

#include <gtest/gtest.h>

#include <string>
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
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, -0.5f), 40.0f, 40.0f, 1.0f)));
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, 3.0f), 4.0f)));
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
    component->SetVec4(LightComponent::PositionId, osg::Vec4f(0.3f, 0.2f, 1.0f, 0.0f));
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), ShadowComponent::TYPE, component));
    auto* shadow = static_cast<ShadowComponent*>(component);
    shadow->GetGroup()->addChild(NewGround().get());
    shadow->Get(ShadowComponent::ShadowTypeId)->GroupValue()[ShadowComponent::__SELECTED__Id]->SetStringId(SID(GetParam()));
    shadow->Finished();
    ASSERT_NE(shadow->GetTechnique(), nullptr);

    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0, -25, 20), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    EXPECT_EQ(frame.Render(*shadow->GetGroup(), view), std::vector<std::string>());
    EXPECT_FALSE(frame.IsClear(kSize / 2, kSize / 2));
    EXPECT_FALSE(frame.IsClear(kSize / 2, kSize / 4));

    SetSystemInterface(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Techniques, ShadowWindowTest, ::testing::Values("PSSM", "LISP"));

}  // namespace
