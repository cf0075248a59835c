#pragma once

#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/property.h>

namespace Velmora {

/// Motion state of an entity: velocity, angular velocity and acceleration. It integrates
/// nothing; it announces with EntityVelocityNotNullMessage each time the velocity switches
/// between zero and non-zero while it belongs to an entity.
class DynamicsComponent : public Component
{
public:
    static const ComponentType TYPE;
    static const StringId VelocityId;
    static const StringId AngularVelocityId;
    static const StringId AccelerationId;

    DynamicsComponent();

    ComponentType GetType() const override { return TYPE; }
    void OnAddedToEntity(Entity& entity) override;

    osg::Vec3f GetVelocity() const { return mVelocity; }

    /// Stores the velocity; a switch between zero and non-zero (any component beyond 1e-4) is
    /// announced when the component belongs to an entity.
    void SetVelocity(const osg::Vec3f& velocity);

private:
    Entity* mEntity = nullptr;
    osg::Vec3f mVelocity;
    DynamicVec3Property mVelocityProperty;
    QuatProperty mAngularVelocity;
    Vec3Property mAcceleration;
    bool mMoving = false;
};

/// The plain store of dynamics components; its factory is the core's standard one, "Dynamics".
class DynamicsSystem : public DefaultEntitySystem<DynamicsComponent>
{
public:
    static const ComponentType TYPE;

    explicit DynamicsSystem(EntityManager& entityManager);
};

}  // namespace Velmora
