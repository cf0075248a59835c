/*
 * Checks which velocity changes make a DynamicsComponent send EntityVelocityNotNullMessage, and
 * that its other values start and stay as set. The fixture joins a manager, a DynamicsSystem, an
 * entity with the component and a recorder; a test sets velocities and compares the IsNull flags
 * from Notices() with an expected list. Notices() empties the recorder, so a comparison covers
 * just the steps since the one before. The plain TEST cases build the component by hand, without
 * its system.
 */
#include <Velmora/dynamicscomponent.h>

#include <Velmora/entitymanager.h>
#include <Velmora/systemmessages.h>

#include "messagerecorder.h"

#include <gtest/gtest.h>

using namespace Velmora;
using VelmoraTest::MessageRecorder;

namespace {

class DynamicsTest : public ::testing::Test
{
protected:
    DynamicsTest()
    {
        manager.AddEntitySystem(*new DynamicsSystem(manager));
        manager.CreateEntity(entity);
        Component* created = nullptr;
        EXPECT_TRUE(entity->CreateComponent(DynamicsComponent::TYPE, created));
        component = static_cast<DynamicsComponent*>(created);
    }

    // The IsNull values of the velocity messages recorded so far, then forgets them.
    std::vector<bool> Notices()
    {
        std::vector<bool> notices;
        for (const auto& message : recorder.Messages())
        {
            EXPECT_EQ(message->GetUInt(EntityVelocityNotNullMessage::AboutEntityId), entity->GetId());
            notices.push_back(message->GetBool(EntityVelocityNotNullMessage::IsNullId));
        }
        recorder.Clear();
        return notices;
    }

    // The order matters: the recorder's initialiser takes the pump from manager, and on
    // destruction the recorder goes first, while that pump still exists.
    EntityManager manager;
    Entity* entity = nullptr;
    DynamicsComponent* component = nullptr;
    MessageRecorder recorder{manager.GetMessagePump(), {EntityVelocityNotNullMessage::TYPE}};
};

using NoticeList = std::vector<bool>;

}  // namespace

TEST(DynamicsComponent, StartsAtRest)
{
    DynamicsComponent component;
    EXPECT_EQ(component.GetType(), SID("Dynamics"));
    EXPECT_EQ(component.GetVec3(DynamicsComponent::VelocityId), osg::Vec3f(0, 0, 0));
    EXPECT_EQ(component.GetQuat(DynamicsComponent::AngularVelocityId), osg::Quat(0, 0, 0, 1));
    EXPECT_EQ(component.GetVec3(DynamicsComponent::AccelerationId), osg::Vec3f(0, 0, 0));
    EXPECT_EQ(component.Get(DynamicsComponent::VelocityId)->GetDataType(), DataType::VEC3);
}

TEST_F(DynamicsTest, OnlySwitchesBetweenZeroAndNonZeroAreAnnounced)
{
    component->SetVelocity(osg::Vec3f(1, 0, 0));
    EXPECT_EQ(Notices(), NoticeList{false});
    component->SetVelocity(osg::Vec3f(2, 0, 0));
    EXPECT_EQ(Notices(), NoticeList{});
    component->SetVelocity(osg::Vec3f(0, 0, 0));
    EXPECT_EQ(Notices(), NoticeList{true});
    component->SetVelocity(osg::Vec3f(0, 0, 0));
    EXPECT_EQ(Notices(), NoticeList{});
    EXPECT_EQ(component->GetVelocity(), osg::Vec3f(0, 0, 0));
}

TEST_F(DynamicsTest, ThresholdIsStrictlyAboveOneTenThousandth)
{
    // The limit applies to the size of a single coordinate: the length of this vector is about
    // 0.00014, above 0.0001, yet it counts as null.
    component->SetVelocity(osg::Vec3f(0.0001f, -0.0001f, 0));
    EXPECT_EQ(Notices(), NoticeList{});
    component->SetVelocity(osg::Vec3f(0, 0, -0.00011f));
    EXPECT_EQ(Notices(), NoticeList{false});
    // A comparison with NaN is false, so NaN is not above the limit and the component turns null
    // again.
    component->SetVelocity(osg::Vec3f(std::nanf(""), 0, 0));
    EXPECT_EQ(Notices(), NoticeList{true});
}

TEST_F(DynamicsTest, VelocitySetThroughThePropertyNotifiesLikeTheSetter)
{
    Vec3dProperty value(osg::Vec3d(3, 0, 0));
    EXPECT_TRUE(component->Get(DynamicsComponent::VelocityId)->SetFrom(value));
    EXPECT_EQ(component->GetVelocity(), osg::Vec3f(3, 0, 0));
    EXPECT_EQ(Notices(), NoticeList{false});
    component->SetString(DynamicsComponent::VelocityId, "0 0 0");
    EXPECT_EQ(Notices(), NoticeList{true});
}

TEST(DynamicsComponent, WithoutEntityTheFlagChangesSilently)
{
    EntityManager manager;
    MessageRecorder recorder(manager.GetMessagePump(), {EntityVelocityNotNullMessage::TYPE});
    DynamicsComponent component;
    // Without an entity no message goes out, but the component still turns non-null. The later (1,
    // 1, 0) is therefore no switch, and the first message comes with the return to zero.
    component.SetVelocity(osg::Vec3f(1, 0, 0));
    Entity* entity = nullptr;
    manager.CreateEntity(entity);
    component.OnAddedToEntity(*entity);
    component.SetVelocity(osg::Vec3f(1, 1, 0));
    EXPECT_TRUE(recorder.Messages().empty());
    component.SetVelocity(osg::Vec3f(0, 0, 0));
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_TRUE(recorder.Messages()[0]->GetBool(EntityVelocityNotNullMessage::IsNullId));
}

TEST(DynamicsComponent, OtherValuesChangeOnlyWhenSet)
{
    DynamicsComponent component;
    component.SetVec3(DynamicsComponent::AccelerationId, osg::Vec3f(0, 0, -9.81f));
    component.SetQuat(DynamicsComponent::AngularVelocityId, osg::Quat(0, 0, 1, 0));
    EXPECT_EQ(component.GetVec3(DynamicsComponent::AccelerationId), osg::Vec3f(0, 0, -9.81f));
    EXPECT_EQ(component.GetQuat(DynamicsComponent::AngularVelocityId), osg::Quat(0, 0, 1, 0));
    EXPECT_EQ(component.GetVelocity(), osg::Vec3f(0, 0, 0));
}
