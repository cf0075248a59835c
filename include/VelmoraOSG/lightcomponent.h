#pragma once

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/types.h>

#include <osg/Vec3f>
#include <osg/Vec4f>

namespace osg {
class Light;
}

namespace VelmoraOSG {

/// One OpenGL light in the scene ("Light"): its node is an osg::LightSource holding the
/// osg::Light that the component creates. Every property reads and writes the light at once.
/// The light source keeps the light alive; the component only points at it. Removing or deleting
/// the component takes the light source out of every parent, a shadowed scene's included.
/// "LightNum" takes 0 to 7, the lights every OpenGL implementation has; "SpotCutoff" takes 0 to 90
/// degrees, or 180 for no cone. Light 0 is also each view's headlight: a first Light left at
/// number 0 takes its place, so a scene lit from the camera goes darker; give a light that should
/// add to the headlight a number from 1.
class LightComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId LightNumId;
    static const Velmora::StringId PositionId;
    static const Velmora::StringId AmbientId;
    static const Velmora::StringId DiffuseId;
    static const Velmora::StringId SpecularId;
    static const Velmora::StringId SpotCutoffId;
    static const Velmora::StringId SpotExponentId;
    static const Velmora::StringId DirectionId;
    static const Velmora::StringId ConstantAttenuationId;
    static const Velmora::StringId LinearAttenuationId;
    static const Velmora::StringId QuadraticAttenuationId;

    /// Light number 0, a directional white light from (1, 1, 1) with a little ambient and
    /// specular colour; every other setting as the toolkit constructs a light.
    LightComponent();
    ~LightComponent() override;

    Velmora::ComponentType GetType() const override;
    void OnRemovedFromEntity(Velmora::Entity& entity) override;
    /// True for "Light" only, not for the types it derives from.
    virtual bool IsInstanceOf(Velmora::ComponentType type) const;

    /// Out of 0 to 7: an error record, and the light keeps its number.
    void SetLightNum(int number);
    /// Neither within 0 to 90 nor 180: an error record, and the light keeps its cutoff.
    void SetSpotCutoff(float degrees);

    osg::Vec4f GetLightPosition() const;
    osg::Vec4f GetAmbient() const;
    osg::Vec4f GetDiffuse() const;
    osg::Vec4f GetSpecular() const;
    /// The spot direction.
    osg::Vec3f GetDirection() const;

private:
    osg::Light* mLight;
    Velmora::DynamicIntProperty mLightNum;
    Velmora::DynamicVec4Property mPosition;
    Velmora::DynamicVec4Property mAmbient;
    Velmora::DynamicVec4Property mDiffuse;
    Velmora::DynamicVec4Property mSpecular;
    Velmora::DynamicFloatProperty mSpotCutoff;
    Velmora::DynamicFloatProperty mSpotExponent;
    Velmora::DynamicVec3Property mDirection;
    Velmora::DynamicFloatProperty mConstantAttenuation;
    Velmora::DynamicFloatProperty mLinearAttenuation;
    Velmora::DynamicFloatProperty mQuadraticAttenuation;
};

/// The entity system of light components.
class LightSystem : public Velmora::DefaultEntitySystem<LightComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit LightSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
