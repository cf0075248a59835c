/*
 * Exposes an OpenGL light as an entity component whose properties read and write one osg::Light
 * directly. The constructor wraps the light in a light source, hands that to NodeComponent as the
 * component's node, and binds the properties to the light, so no second copy of the values has to
 * be kept in step. Light number and spot cutoff pass through checking setters that refuse bad
 * values; the other writes go straight to the light. The light source leaves all its parents when
 * the component is removed or destroyed.
 */
#include <VelmoraOSG/lightcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include <osg/Light>
#include <osg/LightSource>

namespace VelmoraOSG {

// The same word names LightSystem::TYPE below, so component and system share one id value.
const Velmora::ComponentType LightComponent::TYPE = Velmora::SID("Light");
const Velmora::StringId LightComponent::LightNumId = Velmora::SID("LightNum");
const Velmora::StringId LightComponent::PositionId = Velmora::SID("Position");
const Velmora::StringId LightComponent::AmbientId = Velmora::SID("Ambient");
const Velmora::StringId LightComponent::DiffuseId = Velmora::SID("Diffuse");
const Velmora::StringId LightComponent::SpecularId = Velmora::SID("Specular");
const Velmora::StringId LightComponent::SpotCutoffId = Velmora::SID("SpotCutoff");
const Velmora::StringId LightComponent::SpotExponentId = Velmora::SID("SpotExponent");
const Velmora::StringId LightComponent::DirectionId = Velmora::SID("Direction");
const Velmora::StringId LightComponent::ConstantAttenuationId = Velmora::SID("ConstantAttenuation");
const Velmora::StringId LightComponent::LinearAttenuationId = Velmora::SID("LinearAttenuation");
const Velmora::StringId LightComponent::QuadraticAttenuationId = Velmora::SID("QuadraticAttenuation");

const Velmora::ComponentType LightSystem::TYPE = Velmora::SID("Light");

namespace {

// Fixed-function OpenGL guarantees eight lights.
constexpr int MaxLightNum = 7;
// OpenGL accepts a spot cutoff from 0 to 90 degrees, or exactly 180, which stands for a light that
// shines in all directions.
constexpr float MaxSpotCone = 90.0f;
constexpr float NoSpotCone = 180.0f;

// The light source's reference keeps the light alive as long as the component's node.
osg::LightSource* NewLightSource(osg::Light* light)
{
    auto* source = new osg::LightSource;
    source->setLight(light);
    return source;
}

}  // namespace

// The order of initialisation matters: the base class receives the node, mLight is read back from
// it, and the properties then bind to mLight. Members are initialised in the order of their
// declaration, so mLight has to be declared before the properties. The cast holds because the node
// is the light source made one line earlier.
LightComponent::LightComponent()
    : NodeComponent(NewLightSource(new osg::Light))
    , mLight(static_cast<osg::LightSource*>(GetNode())->getLight())
    , mLightNum(Velmora::DynamicIntProperty::SetValueCB(this, &LightComponent::SetLightNum),
                Velmora::DynamicIntProperty::GetValueCB(mLight, &osg::Light::getLightNum))
    , mPosition(Velmora::DynamicVec4Property::SetValueCB(mLight, &osg::Light::setPosition),
                Velmora::DynamicVec4Property::GetValueCB(this, &LightComponent::GetLightPosition))
    , mAmbient(Velmora::DynamicVec4Property::SetValueCB(mLight, &osg::Light::setAmbient),
               Velmora::DynamicVec4Property::GetValueCB(this, &LightComponent::GetAmbient))
    , mDiffuse(Velmora::DynamicVec4Property::SetValueCB(mLight, &osg::Light::setDiffuse),
               Velmora::DynamicVec4Property::GetValueCB(this, &LightComponent::GetDiffuse))
    , mSpecular(Velmora::DynamicVec4Property::SetValueCB(mLight, &osg::Light::setSpecular),
                Velmora::DynamicVec4Property::GetValueCB(this, &LightComponent::GetSpecular))
    , mSpotCutoff(Velmora::DynamicFloatProperty::SetValueCB(this, &LightComponent::SetSpotCutoff),
                  Velmora::DynamicFloatProperty::GetValueCB(mLight, &osg::Light::getSpotCutoff))
    , mSpotExponent(Velmora::DynamicFloatProperty::SetValueCB(mLight, &osg::Light::setSpotExponent),
                    Velmora::DynamicFloatProperty::GetValueCB(mLight, &osg::Light::getSpotExponent))
    , mDirection(Velmora::DynamicVec3Property::SetValueCB(mLight, &osg::Light::setDirection),
                 Velmora::DynamicVec3Property::GetValueCB(this, &LightComponent::GetDirection))
    , mConstantAttenuation(Velmora::DynamicFloatProperty::SetValueCB(mLight, &osg::Light::setConstantAttenuation),
                           Velmora::DynamicFloatProperty::GetValueCB(mLight, &osg::Light::getConstantAttenuation))
    , mLinearAttenuation(Velmora::DynamicFloatProperty::SetValueCB(mLight, &osg::Light::setLinearAttenuation),
                         Velmora::DynamicFloatProperty::GetValueCB(mLight, &osg::Light::getLinearAttenuation))
    , mQuadraticAttenuation(
          Velmora::DynamicFloatProperty::SetValueCB(mLight, &osg::Light::setQuadraticAttenuation),
          Velmora::DynamicFloatProperty::GetValueCB(mLight, &osg::Light::getQuadraticAttenuation))
{
    Register(LightNumId, &mLightNum);
    Register(PositionId, &mPosition);
    Register(AmbientId, &mAmbient);
    Register(DiffuseId, &mDiffuse);
    Register(SpecularId, &mSpecular);
    Register(SpotCutoffId, &mSpotCutoff);
    Register(SpotExponentId, &mSpotExponent);
    Register(DirectionId, &mDirection);
    Register(ConstantAttenuationId, &mConstantAttenuation);
    Register(LinearAttenuationId, &mLinearAttenuation);
    Register(QuadraticAttenuationId, &mQuadraticAttenuation);

    // Every light starts with number 0. OpenGL keeps one light per number, so lights meant to
    // shine together need different numbers.
    mLight->setLightNum(0);
    mLight->setAmbient(osg::Vec4f(0.3f, 0.3f, 0.3f, 1.0f));
    mLight->setDiffuse(osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
    mLight->setSpecular(osg::Vec4f(0.2f, 0.2f, 0.2f, 1.0f));
    // The last component, w = 0, makes the light directional: it shines from the direction (1, 1,
    // 1) as if infinitely far away. With w = 1 the same numbers would be a point in space, and
    // attenuation would apply.
    mLight->setPosition(osg::Vec4f(1.0f, 1.0f, 1.0f, 0.0f));
}

LightComponent::~LightComponent()
{
    // Parents hold references to the light source, so without this it would stay lit in the scene
    // after its component is gone.
    RemoveFromAllParents();
}

Velmora::ComponentType LightComponent::GetType() const
{
    return TYPE;
}

void LightComponent::OnRemovedFromEntity(Velmora::Entity& entity)
{
    // A shadow may have taken the light source under its shadowed scene, where no layer or
    // group of the entity would find it.
    RemoveFromAllParents();
    NodeComponent::OnRemovedFromEntity(entity);
}

bool LightComponent::IsInstanceOf(Velmora::ComponentType type) const
{
    // Matches its own type only and does not answer to the type of the base class.
    return type == TYPE;
}

// Accepts 0 to 7. A value such as 8 is logged and dropped, so reading the property afterwards
// still gives the previous number.
void LightComponent::SetLightNum(int number)
{
    if (number < 0 || number > MaxLightNum)
    {
        VELMORA_LOG_ERROR("Light of entity " << Velmora::DescribeEntity(GetNodeEntity()) << ": LightNum " << number
                                             << " out of range 0 to " << MaxLightNum << ", keeping "
                                             << mLight->getLightNum());
        return;
    }
    mLight->setLightNum(number);
}

// Accepts a cone of 45 or the special value 180, but refuses 120, which lies between the two
// allowed cases. A refused value leaves the light as it was.
void LightComponent::SetSpotCutoff(float degrees)
{
    // Written so that NaN fails too.
    if (!((degrees >= 0.0f && degrees <= MaxSpotCone) || degrees == NoSpotCone))
    {
        VELMORA_LOG_ERROR("Light of entity " << Velmora::DescribeEntity(GetNodeEntity()) << ": SpotCutoff "
                                             << degrees << " neither within 0 to " << MaxSpotCone << " nor "
                                             << NoSpotCone << ", keeping " << mLight->getSpotCutoff());
        return;
    }
    mLight->setSpotCutoff(degrees);
}

// osg::Light returns its vectors by const reference. This getter and the four below return them by
// value, which is the form the properties are bound to.
osg::Vec4f LightComponent::GetLightPosition() const
{
    return mLight->getPosition();
}

osg::Vec4f LightComponent::GetAmbient() const
{
    return mLight->getAmbient();
}

osg::Vec4f LightComponent::GetDiffuse() const
{
    return mLight->getDiffuse();
}

osg::Vec4f LightComponent::GetSpecular() const
{
    return mLight->getSpecular();
}

osg::Vec3f LightComponent::GetDirection() const
{
    return mLight->getDirection();
}

// Adds nothing to the default system, which does the storing and finding of the components.
LightSystem::LightSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<LightComponent>(entityManager)
{
}

}  // namespace VelmoraOSG
