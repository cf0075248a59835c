/*
 * Offers an entity's velocity, angular velocity and acceleration as named properties and announces
 * when the velocity changes between zero and non-zero. The velocity property writes through
 * SetVelocity, so setting it by name makes the same announcement; none is made before
 * OnAddedToEntity has supplied the entity.
 */
#include <Velmora/dynamicscomponent.h>

#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <cmath>

namespace Velmora {

const ComponentType DynamicsComponent::TYPE = SID("Dynamics");
const StringId DynamicsComponent::VelocityId = SID("Velocity");
const StringId DynamicsComponent::AngularVelocityId = SID("AngularVelocity");
const StringId DynamicsComponent::AccelerationId = SID("Acceleration");
const ComponentType DynamicsSystem::TYPE = SID("Dynamics");

namespace {

// A NaN component is never beyond the threshold and so counts towards zero.
bool IsMoving(const osg::Vec3f& velocity)
{
    // Applied to each axis, not the length: (0.00005, 0, 0) counts as zero, (0, -0.001, 0) as
    // moving.
    const float threshold = 1e-4f;
    return std::fabs(velocity.x()) > threshold || std::fabs(velocity.y()) > threshold ||
           std::fabs(velocity.z()) > threshold;
}

}  // namespace

DynamicsComponent::DynamicsComponent()
    : mVelocity(0, 0, 0)
    , mVelocityProperty(DynamicVec3Property::SetValueCB(this, &DynamicsComponent::SetVelocity),
                        DynamicVec3Property::GetValueCB(this, &DynamicsComponent::GetVelocity))
    , mAngularVelocity(osg::Quat(0, 0, 0, 1))
    , mAcceleration(osg::Vec3f(0, 0, 0))
{
    Register(VelocityId, &mVelocityProperty);
    Register(AngularVelocityId, &mAngularVelocity);
    Register(AccelerationId, &mAcceleration);
}

void DynamicsComponent::OnAddedToEntity(Entity& entity)
{
    mEntity = &entity;
}

void DynamicsComponent::SetVelocity(const osg::Vec3f& velocity)
{
    mVelocity = velocity;
    const bool moving = IsMoving(velocity);
    // Only a change of state is announced: going from speed 1 to 5 sends nothing.
    if (moving == mMoving)
    {
        return;
    }
    // Stored before the message goes out, so a handler that sets the velocity again is compared
    // with the new state.
    mMoving = moving;
    if (mEntity == nullptr)
    {
        return;
    }
    EntityVelocityNotNullMessage message;
    message.SetAboutEntity(mEntity->GetId());
    message.SetIsNull(!moving);
    mEntity->GetEntityManager().GetMessagePump().EmitMessage(message);
}

DynamicsSystem::DynamicsSystem(EntityManager& entityManager)
    : DefaultEntitySystem<DynamicsComponent>(entityManager)
{
}

}  // namespace Velmora
