/*
 * Places an entity's subtree by position, attitude and scale, all held in an
 * osg::PositionAttitudeTransform node rather than in the component. The properties, the
 * translation and rotation calls and SetMatrix all end in the same few setters that write to that
 * node, and the getters read it back, so there is no second copy to keep in step. Matrices are
 * split on the way in and composed again on the way out.
 */
#include <VelmoraOSG/positionattitudetransformcomponent.h>

#include <Velmora/stringid.h>

#include <osg/PositionAttitudeTransform>

namespace VelmoraOSG {

const Velmora::ComponentType PositionAttitudeTransformComponent::TYPE = Velmora::SID("PositionAttitudeTransform");
const Velmora::StringId PositionAttitudeTransformComponent::PositionId = Velmora::SID("Position");
const Velmora::StringId PositionAttitudeTransformComponent::AttitudeId = Velmora::SID("Attitude");
const Velmora::StringId PositionAttitudeTransformComponent::ScaleId = Velmora::SID("Scale");
const Velmora::ComponentType PositionAttitudeTransformSystem::TYPE = Velmora::SID("PositionAttitudeTransform");

PositionAttitudeTransformComponent::PositionAttitudeTransformComponent()
    : TransformComponent(new osg::PositionAttitudeTransform)
    , mPositionProperty(Velmora::DynamicVec3dProperty::SetValueCB(this, &PositionAttitudeTransformComponent::SetPosition),
                        Velmora::DynamicVec3dProperty::GetValueCB(this, &PositionAttitudeTransformComponent::GetPosition))
    , mAttitudeProperty(Velmora::DynamicQuatProperty::SetValueCB(this, &PositionAttitudeTransformComponent::SetAttitude),
                        Velmora::DynamicQuatProperty::GetValueCB(this, &PositionAttitudeTransformComponent::GetAttitude))
    , mScaleProperty(Velmora::DynamicVec3dProperty::SetValueCB(this, &PositionAttitudeTransformComponent::SetScale),
                     Velmora::DynamicVec3dProperty::GetValueCB(this, &PositionAttitudeTransformComponent::GetScale))
{
    GetNode()->setName("PositionAttitudeTransformComponent");
    Register(PositionId, &mPositionProperty);
    Register(AttitudeId, &mAttitudeProperty);
    Register(ScaleId, &mScaleProperty);
    // A scale of one on each axis leaves the children at their own size.
    mScaleProperty.SetVec3D(osg::Vec3d(1, 1, 1));
}

void PositionAttitudeTransformComponent::SetMatrix(const osg::Matrixd& matrix)
{
    osg::Vec3d translation;
    osg::Quat rotation;
    osg::Vec3d scale;
    osg::Quat scaleOrientation;
    // The node's position, attitude and scale have no place for a scale orientation, so that part
    // of the decomposition is dropped. A matrix that shears, or scales along tilted axes,
    // therefore does not come back the same from GetMatrix.
    matrix.decompose(translation, rotation, scale, scaleOrientation);
    SetRotation(rotation);
    SetTranslation(translation);
    SetScale(scale);
}

osg::Vec3d PositionAttitudeTransformComponent::GetTranslation() const
{
    return GetPosition();
}

void PositionAttitudeTransformComponent::SetTranslation(const osg::Vec3d& translation)
{
    SetPosition(translation);
}

osg::Vec3d PositionAttitudeTransformComponent::GetScale() const
{
    return GetPositionAttitudeTransform()->getScale();
}

void PositionAttitudeTransformComponent::SetScale(const osg::Vec3d& scale)
{
    GetPositionAttitudeTransform()->setScale(scale);
}

osg::Quat PositionAttitudeTransformComponent::GetRotation() const
{
    return GetAttitude();
}

void PositionAttitudeTransformComponent::SetRotation(const osg::Quat& rotation)
{
    SetAttitude(rotation);
}

// The base's matrix is the rotation followed by the translation; the scale goes first.
osg::Matrixd PositionAttitudeTransformComponent::GetMatrix() const
{
    // osg multiplies row vectors from the left, so the leftmost factor acts first. With scale 2,
    // no rotation and position (10,0,0), the point (1,0,0) becomes (2,0,0) and then (12,0,0); the
    // other order would scale the position too and give (22,0,0).
    return osg::Matrixd::scale(GetScale()) * TransformComponent::GetMatrix();
}

osg::Vec3d PositionAttitudeTransformComponent::GetPosition() const
{
    return GetPositionAttitudeTransform()->getPosition();
}

void PositionAttitudeTransformComponent::SetPosition(const osg::Vec3d& position)
{
    GetPositionAttitudeTransform()->setPosition(position);
}

osg::Quat PositionAttitudeTransformComponent::GetAttitude() const
{
    return GetPositionAttitudeTransform()->getAttitude();
}

void PositionAttitudeTransformComponent::SetAttitude(const osg::Quat& attitude)
{
    GetPositionAttitudeTransform()->setAttitude(attitude);
}

osg::PositionAttitudeTransform* PositionAttitudeTransformComponent::GetPositionAttitudeTransform()
{
    // The cast is unchecked and holds because the constructor hands the base a
    // PositionAttitudeTransform; a node of another type there would break each accessor.
    return static_cast<osg::PositionAttitudeTransform*>(GetNode());
}

const osg::PositionAttitudeTransform* PositionAttitudeTransformComponent::GetPositionAttitudeTransform() const
{
    return static_cast<const osg::PositionAttitudeTransform*>(GetNode());
}

// The second argument names the type that the component derives from, besides its own.
PositionAttitudeTransformSystem::PositionAttitudeTransformSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<PositionAttitudeTransformComponent>(entityManager, TransformComponent::TYPE)
{
}

}  // namespace VelmoraOSG
