/*
 * Builds matrix access for transform components on their translation and rotation accessors, with
 * scale fixed at one.
 */
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/stringid.h>

#include <osg/Transform>

namespace VelmoraOSG {

const Velmora::ComponentType TransformComponent::TYPE = Velmora::SID("Transform");
const Velmora::ComponentType TransformSystem::TYPE = Velmora::SID("Transform");

TransformComponent::TransformComponent(osg::Transform* transform)
    : GroupComponent(transform)
{
}

// Passes on translation and rotation only, so a scale in the matrix does not come back from
// GetMatrix().
void TransformComponent::SetMatrix(const osg::Matrixd& matrix)
{
    SetTranslation(matrix.getTrans());
    SetRotation(matrix.getRotate());
}

osg::Vec3d TransformComponent::GetScale() const
{
    return osg::Vec3d(1, 1, 1);
}

// Ignores its argument: after SetScale(2, 2, 2), GetScale() here still returns 1, 1, 1.
void TransformComponent::SetScale(const osg::Vec3d&)
{
}

osg::Matrixd TransformComponent::GetMatrix() const
{
    osg::Matrixd matrix;
    matrix.setTrans(GetTranslation());
    matrix.setRotate(GetRotation());
    return matrix;
}

TransformSystem::TransformSystem(Velmora::EntityManager& entityManager)
    : Velmora::EntitySystem(entityManager, 0)
{
}

}  // namespace VelmoraOSG
