#pragma once

#include <VelmoraOSG/groupcomponent.h>

#include <Velmora/entitysystem.h>

#include <osg/Matrixd>
#include <osg/Quat>
#include <osg/Vec3d>

namespace osg {
class Transform;
}

namespace VelmoraOSG {

/// A group component whose group is an `osg::Transform`: it places the nodes of the entity's
/// other components. Others move any placed entity through translation, rotation, scale and
/// matrix without knowing the concrete kind; the placement lives in the node only.
class TransformComponent : public GroupComponent
{
public:
    static const Velmora::ComponentType TYPE;

    explicit TransformComponent(osg::Transform* transform);

    // The typed matrix access by id stays reachable beside the operations declared below.
    using GroupComponent::GetMatrix;
    using GroupComponent::SetMatrix;

    /// Applies the translation and then the rotation of the matrix; its scale and shear are
    /// dropped.
    void SetMatrix(const osg::Matrixd& matrix) override;

    Velmora::ComponentType GetType() const override { return TYPE; }

    virtual osg::Vec3d GetTranslation() const = 0;
    virtual void SetTranslation(const osg::Vec3d& translation) = 0;
    /// Unit scale unless the kind stores one.
    virtual osg::Vec3d GetScale() const;
    /// Ignored unless the kind stores a scale.
    virtual void SetScale(const osg::Vec3d& scale);
    virtual osg::Quat GetRotation() const = 0;
    virtual void SetRotation(const osg::Quat& rotation) = 0;
    /// The rotation followed by the translation; the scale does not enter.
    virtual osg::Matrixd GetMatrix() const;
};

/// The entity system of the abstract transform type. It holds no components and creating one
/// fails; the concrete transform systems name its type as their base, so lookups of "Transform"
/// that include derived types find their components.
class TransformSystem : public Velmora::EntitySystem
{
public:
    static const Velmora::ComponentType TYPE;

    explicit TransformSystem(Velmora::EntityManager& entityManager);

    Velmora::ComponentType GetComponentType() const override { return TYPE; }
};

}  // namespace VelmoraOSG
