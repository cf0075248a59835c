#pragma once

#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>

namespace osg {
class PositionAttitudeTransform;
}

namespace VelmoraOSG {

/// A transform that keeps position, attitude and scale apart ("Position", "Attitude", "Scale")
/// in its `osg::PositionAttitudeTransform` node, whose pivot stays at the origin. Its matrix
/// applies the scale, then the rotation, then the translation.
class PositionAttitudeTransformComponent : public TransformComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId PositionId;
    static const Velmora::StringId AttitudeId;
    static const Velmora::StringId ScaleId;

    PositionAttitudeTransformComponent();

    using TransformComponent::GetMatrix;
    using TransformComponent::SetMatrix;

    /// Decomposes the matrix and sets its rotation, translation and scale, in this order; the
    /// scale orientation is dropped.
    void SetMatrix(const osg::Matrixd& matrix) override;
    Velmora::ComponentType GetType() const override { return TYPE; }
    osg::Vec3d GetTranslation() const override;
    void SetTranslation(const osg::Vec3d& translation) override;
    osg::Vec3d GetScale() const override;
    void SetScale(const osg::Vec3d& scale) override;
    osg::Quat GetRotation() const override;
    void SetRotation(const osg::Quat& rotation) override;
    osg::Matrixd GetMatrix() const override;

    osg::Vec3d GetPosition() const;
    void SetPosition(const osg::Vec3d& position);
    osg::Quat GetAttitude() const;
    void SetAttitude(const osg::Quat& attitude);

    osg::PositionAttitudeTransform* GetPositionAttitudeTransform();
    const osg::PositionAttitudeTransform* GetPositionAttitudeTransform() const;

private:
    Velmora::DynamicVec3dProperty mPositionProperty;
    Velmora::DynamicQuatProperty mAttitudeProperty;
    Velmora::DynamicVec3dProperty mScaleProperty;
};

/// The store of position-attitude transforms; its base type is "Transform".
class PositionAttitudeTransformSystem : public Velmora::DefaultEntitySystem<PositionAttitudeTransformComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit PositionAttitudeTransformSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
