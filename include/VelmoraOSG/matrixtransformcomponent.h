#pragma once

#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>

namespace osg {
class MatrixTransform;
}

namespace VelmoraOSG {

/// A transform that stores a full matrix in its `osg::MatrixTransform` node ("Matrix"). Its
/// translation, rotation and scale operations read the matrix and write it back through the
/// virtual GetMatrix and SetMatrix.
class MatrixTransformComponent : public TransformComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId MatrixId;

    MatrixTransformComponent();
    /// Builds on the given node, which must not be null.
    explicit MatrixTransformComponent(osg::MatrixTransform* transform);

    using TransformComponent::GetMatrix;
    using TransformComponent::SetMatrix;

    /// The node's matrix becomes the given one.
    void SetMatrix(const osg::Matrixd& matrix) override;
    Velmora::ComponentType GetType() const override { return TYPE; }
    osg::Vec3d GetTranslation() const override;
    /// Replaces the translation and keeps the upper 3x3.
    void SetTranslation(const osg::Vec3d& translation) override;
    /// The lengths of the three columns of the upper 3x3.
    osg::Vec3d GetScale() const override;
    /// Rescales column i of the upper 3x3 to the length scale[i], keeping its direction (a zero
    /// column becomes axis i times scale[i]) and the translation, so GetScale returns the scale.
    void SetScale(const osg::Vec3d& scale) override;
    osg::Quat GetRotation() const override;
    /// Replaces the whole upper 3x3 by the rotation: a scale held in the matrix is lost.
    void SetRotation(const osg::Quat& rotation) override;
    osg::Matrixd GetMatrix() const override;

    osg::MatrixTransform* GetMatrixTransform();
    const osg::MatrixTransform* GetMatrixTransform() const;

private:
    Velmora::DynamicMatrixProperty mMatrixProperty;
};

/// The store of matrix transforms; its base type is "Transform".
class MatrixTransformSystem : public Velmora::DefaultEntitySystem<MatrixTransformComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit MatrixTransformSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
