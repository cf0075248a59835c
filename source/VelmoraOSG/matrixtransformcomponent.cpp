/*
 * Gives an entity a transform held in an osg::MatrixTransform, whose single matrix is the store
 * for position, rotation and scale alike. The getters take their part out of that matrix; the
 * setters read it, change one part and write the whole back. They all go through the virtual
 * GetMatrix and SetMatrix, so a subclass that overrides those two redirects the part accessors as
 * well.
 */
#include <VelmoraOSG/matrixtransformcomponent.h>

#include <Velmora/stringid.h>

#include <osg/MatrixTransform>

namespace VelmoraOSG {

const Velmora::ComponentType MatrixTransformComponent::TYPE = Velmora::SID("MatrixTransform");
const Velmora::StringId MatrixTransformComponent::MatrixId = Velmora::SID("Matrix");
const Velmora::ComponentType MatrixTransformSystem::TYPE = Velmora::SID("MatrixTransform");

namespace {

using MatrixSetter = void (MatrixTransformComponent::*)(const osg::Matrixd&);
using MatrixGetter = osg::Matrixd (MatrixTransformComponent::*)() const;

}  // namespace

MatrixTransformComponent::MatrixTransformComponent()
    : MatrixTransformComponent(new osg::MatrixTransform)
{
}

// The property calls the virtual operations, so a subclass's matrix access serves it too.
MatrixTransformComponent::MatrixTransformComponent(osg::MatrixTransform* transform)
    : TransformComponent(transform)
    , mMatrixProperty(Velmora::DynamicMatrixProperty::SetValueCB(
                          this, static_cast<MatrixSetter>(&MatrixTransformComponent::SetMatrix)),
                      Velmora::DynamicMatrixProperty::GetValueCB(
                          this, static_cast<MatrixGetter>(&MatrixTransformComponent::GetMatrix)))
{
    transform->setName("MatrixTransformComponent");
    Register(MatrixId, &mMatrixProperty);
}

void MatrixTransformComponent::SetMatrix(const osg::Matrixd& matrix)
{
    GetMatrixTransform()->setMatrix(matrix);
}

osg::Vec3d MatrixTransformComponent::GetTranslation() const
{
    return GetMatrix().getTrans();
}

void MatrixTransformComponent::SetTranslation(const osg::Vec3d& translation)
{
    osg::Matrixd matrix = GetMatrix();
    matrix.setTrans(translation);
    SetMatrix(matrix);
}

osg::Vec3d MatrixTransformComponent::GetScale() const
{
    return GetMatrix().getScale();
}

// Works on the columns of the upper 3x3 part, the ones getScale measures. Each is brought to
// length 1 and then multiplied by its new factor, so repeated calls do not build up: a column (0,
// 4, 0) with factor 2 becomes (0, 2, 0).
void MatrixTransformComponent::SetScale(const osg::Vec3d& scale)
{
    osg::Matrixd matrix = GetMatrix();
    for (int column = 0; column < 3; ++column)
    {
        const osg::Vec3d axis(matrix(0, column), matrix(1, column), matrix(2, column));
        const double length = axis.length();
        for (int row = 0; row < 3; ++row)
        {
            if (length > 0)
            {
                matrix(row, column) = axis[row] / length * scale[column];
            }
            else
            {
                // A column of length 0, as a scale of 0 leaves it, has no direction to keep and
                // cannot be divided by its length, so it restarts along its own axis.
                matrix(row, column) = row == column ? scale[column] : 0.0;
            }
        }
    }
    SetMatrix(matrix);
}

osg::Quat MatrixTransformComponent::GetRotation() const
{
    return GetMatrix().getRotate();
}

void MatrixTransformComponent::SetRotation(const osg::Quat& rotation)
{
    osg::Matrixd matrix = GetMatrix();
    // setRotate rewrites the whole upper 3x3 part, scale included, so a scale has to be set after
    // the rotation. The translation stays.
    matrix.setRotate(rotation);
    SetMatrix(matrix);
}

osg::Matrixd MatrixTransformComponent::GetMatrix() const
{
    return GetMatrixTransform()->getMatrix();
}

osg::MatrixTransform* MatrixTransformComponent::GetMatrixTransform()
{
    // The cast is unchecked: the node has to remain an osg::MatrixTransform, which the
    // constructor's parameter type ensures at the start.
    return static_cast<osg::MatrixTransform*>(GetNode());
}

const osg::MatrixTransform* MatrixTransformComponent::GetMatrixTransform() const
{
    return static_cast<const osg::MatrixTransform*>(GetNode());
}

MatrixTransformSystem::MatrixTransformSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<MatrixTransformComponent>(entityManager, TransformComponent::TYPE)
{
}

}  // namespace VelmoraOSG
