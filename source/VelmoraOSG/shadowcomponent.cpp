#include <VelmoraOSG/shadowcomponent.h>

#include <VelmoraOSG/lightcomponent.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/variantgroup.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>

#include <osg/Light>
#include <osg/Vec2f>
#include <osg/Vec2s>
#include <osgShadow/LightSpacePerspectiveShadowMap>
#include <osgShadow/ParallelSplitShadowMap>
#include <osgShadow/ShadowSettings>
#include <osgShadow/ShadowedScene>
#include <osgViewer/View>

#include <list>

namespace VelmoraOSG {

using Velmora::SID;
using Velmora::StringId;

const Velmora::ComponentType ShadowComponent::TYPE = SID("Shadow");
const StringId ShadowComponent::EnabledId = SID("Enabled");
const StringId ShadowComponent::ShadowTypeId = SID("ShadowType");
const StringId ShadowComponent::__SELECTED__Id = SID("__SELECTED__");
const StringId ShadowComponent::PSSMId = SID("PSSM");
const StringId ShadowComponent::LISPId = SID("LISP");
const StringId ShadowComponent::MapCountId = SID("MapCount");
const StringId ShadowComponent::MapResId = SID("MapRes");
const StringId ShadowComponent::DebugColorOnId = SID("DebugColorOn");
const StringId ShadowComponent::MinNearSplitId = SID("MinNearSplit");
const StringId ShadowComponent::MaxFarDistId = SID("MaxFarDist");
const StringId ShadowComponent::MoveVCamFactorId = SID("MoveVCamFactor");
const StringId ShadowComponent::PolyOffsetFactorId = SID("PolyOffsetFactor");
const StringId ShadowComponent::PolyOffsetUnitId = SID("PolyOffsetUnit");
const StringId ShadowComponent::TexSizeId = SID("TexSize");
const StringId ShadowComponent::BaseTexUnitId = SID("BaseTexUnit");
const StringId ShadowComponent::ShadowTexUnitId = SID("ShadowTexUnit");
const StringId ShadowComponent::MinLightMarginId = SID("MinLightMargin");
const StringId ShadowComponent::MaxFarPlaneId = SID("MaxFarPlane");
const StringId ShadowComponent::ShadowTexCoordIndexId = SID("ShadowTexCoordIndex");
const StringId ShadowComponent::BaseTexCoordIndexId = SID("BaseTexCoordIndex");

const Velmora::ComponentType ShadowSystem::TYPE = SID("Shadow");
const StringId ShadowSystem::EnabledId = SID("Enabled");

namespace {

// Parameter defaults, also taken when a group read from a file lacks the parameter.
constexpr unsigned DefaultMapCount = 3;
constexpr unsigned DefaultMapRes = 1024;
constexpr bool DefaultDebugColorOn = false;
constexpr unsigned DefaultMinNearSplit = 3;
constexpr unsigned DefaultMaxFarDist = 200;
constexpr float DefaultMoveVCamFactor = 0.1f;
constexpr float DefaultPolyOffsetFactor = 0.1f;
constexpr float DefaultPolyOffsetUnit = 0.1f;
constexpr unsigned DefaultTexSize = 1024;
constexpr unsigned DefaultBaseTexUnit = 0;
constexpr unsigned DefaultShadowTexUnit = 0;
constexpr float DefaultMinLightMargin = 10.0f;
constexpr float DefaultMaxFarPlane = 0.0f;
constexpr unsigned DefaultShadowTexCoordIndex = 1;
constexpr unsigned DefaultBaseTexCoordIndex = 0;

// The parameter read with the getter, or the fallback when the group lacks it.
template <typename Value>
Value Parameter(const Velmora::PropertyMap& parameters, StringId id, Value (Velmora::Property::*getter)() const,
                Value fallback)
{
    const Velmora::Property* member = FindMember(parameters, id);
    return member == nullptr ? fallback : (member->*getter)();
}

unsigned UIntParameter(const Velmora::PropertyMap& parameters, StringId id, unsigned fallback)
{
    return Parameter(parameters, id, &Velmora::Property::UIntValue, fallback);
}

float FloatParameter(const Velmora::PropertyMap& parameters, StringId id, float fallback)
{
    return Parameter(parameters, id, &Velmora::Property::FloatValue, fallback);
}

// The light of the primary view, which the viewer's lighting mode uses; null without one.
osg::Light* PrimaryViewLight()
{
    auto* systemInterface = dynamic_cast<OSGSystemInterface*>(Velmora::GetSystemInterface());
    osgViewer::View* view = systemInterface == nullptr ? nullptr : systemInterface->GetPrimaryView();
    return view == nullptr ? nullptr : view->getLight();
}

}  // namespace

ShadowComponent::ShadowComponent()
    : GroupComponent(new osgShadow::ShadowedScene)
    , mEnabled(true)
{
    Register(EnabledId, &mEnabled);
    Register(ShadowTypeId, &mShadowType);

    auto* pssm = new Velmora::GroupProperty;
    pssm->Add(MapCountId, new Velmora::UIntProperty(DefaultMapCount));
    pssm->Add(MapResId, new Velmora::UIntProperty(DefaultMapRes));
    pssm->Add(DebugColorOnId, new Velmora::BoolProperty(DefaultDebugColorOn));
    pssm->Add(MinNearSplitId, new Velmora::UIntProperty(DefaultMinNearSplit));
    pssm->Add(MaxFarDistId, new Velmora::UIntProperty(DefaultMaxFarDist));
    pssm->Add(MoveVCamFactorId, new Velmora::FloatProperty(DefaultMoveVCamFactor));
    pssm->Add(PolyOffsetFactorId, new Velmora::FloatProperty(DefaultPolyOffsetFactor));
    pssm->Add(PolyOffsetUnitId, new Velmora::FloatProperty(DefaultPolyOffsetUnit));

    auto* lisp = new Velmora::GroupProperty;
    lisp->Add(TexSizeId, new Velmora::UIntProperty(DefaultTexSize));
    lisp->Add(BaseTexUnitId, new Velmora::UIntProperty(DefaultBaseTexUnit));
    lisp->Add(ShadowTexUnitId, new Velmora::UIntProperty(DefaultShadowTexUnit));
    lisp->Add(MinLightMarginId, new Velmora::FloatProperty(DefaultMinLightMargin));
    lisp->Add(MaxFarPlaneId, new Velmora::FloatProperty(DefaultMaxFarPlane));
    lisp->Add(ShadowTexCoordIndexId, new Velmora::UIntProperty(DefaultShadowTexCoordIndex));
    lisp->Add(BaseTexCoordIndexId, new Velmora::UIntProperty(DefaultBaseTexCoordIndex));

    mShadowType.Add(__SELECTED__Id, new Velmora::StringIdProperty(PSSMId));
    mShadowType.Add(PSSMId, pssm);
    mShadowType.Add(LISPId, lisp);
}

ShadowComponent::~ShadowComponent() = default;

Velmora::ComponentType ShadowComponent::GetType() const
{
    return TYPE;
}

void ShadowComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    mEntity = &entity;
    GroupComponent::OnAddedToEntity(entity);
}

osgShadow::ShadowedScene& ShadowComponent::GetShadowedScene() const
{
    return static_cast<osgShadow::ShadowedScene&>(*GetGroup());
}

void ShadowComponent::Finished()
{
    const Velmora::PropertyMap shadowType = mShadowType.GroupValue();
    const Velmora::Property* selected = FindMember(shadowType, __SELECTED__Id);
    const StringId selection = selected == nullptr ? 0 : selected->StringIdValue();

    Velmora::PropertyMap parameters;
    const bool lisp = selection == LISPId;
    if (!mEnabled.BoolValue())
    {
        mTechnique = nullptr;
    }
    else if (selected == nullptr)
    {
        VELMORA_LOG_ERROR("No __SELECTED__Id in shadow type!");
        return;
    }
    else if (selection != LISPId && selection != PSSMId)
    {
        return;
    }
    else if (!FindGroup(shadowType, selection, parameters))
    {
        VELMORA_LOG_ERROR("No " << Velmora::GetStringFromSID(selection) << "Id in shadow type!");
        return;
    }
    else if (lisp)
    {
        mTechnique = new osgShadow::LightSpacePerspectiveShadowMapDB;
    }
    else
    {
        mTechnique = CreatePSSM(parameters);
    }

    GetShadowedScene().setShadowTechnique(mTechnique.get());
    if (mTechnique.valid() && lisp)
    {
        osg::Light* light = PrimaryViewLight();
        if (light == nullptr)
        {
            VELMORA_LOG_WARNING("No primary view to take the shadow light from!");
        }
        ConfigureLISP(*mTechnique, parameters, light);
    }
    if (selection == PSSMId)
    {
        AdoptLights();
    }
}

osgShadow::ShadowTechnique* ShadowComponent::CreatePSSM(const Velmora::PropertyMap& parameters) const
{
    const unsigned mapCount = UIntParameter(parameters, MapCountId, DefaultMapCount);
    auto* technique = new osgShadow::ParallelSplitShadowMap(nullptr, static_cast<int>(mapCount));
    technique->setTextureResolution(UIntParameter(parameters, MapResId, DefaultMapRes));
    const unsigned minNearSplit = UIntParameter(parameters, MinNearSplitId, DefaultMinNearSplit);
    if (minNearSplit != 0)
    {
        technique->setMinNearDistanceForSplits(minNearSplit);
    }
    const unsigned maxFarDist = UIntParameter(parameters, MaxFarDistId, DefaultMaxFarDist);
    if (maxFarDist != 0)
    {
        technique->setMaxFarDistance(maxFarDist);
        technique->setMoveVCamBehindRCamFactor(FloatParameter(parameters, MoveVCamFactorId, DefaultMoveVCamFactor));
    }
    if (Parameter(parameters, DebugColorOnId, &Velmora::Property::BoolValue, DefaultDebugColorOn))
    {
        technique->setDebugColorOn();
    }
    technique->setPolygonOffset(osg::Vec2f(FloatParameter(parameters, PolyOffsetFactorId, DefaultPolyOffsetFactor),
                                           FloatParameter(parameters, PolyOffsetUnitId, DefaultPolyOffsetUnit)));
    return technique;
}

void ShadowComponent::ConfigureLISP(osgShadow::ShadowTechnique& technique, const Velmora::PropertyMap& parameters,
                                    osg::Light* light)
{
    auto& lisp = static_cast<osgShadow::LightSpacePerspectiveShadowMapDB&>(technique);
    const auto texSize = static_cast<short>(UIntParameter(parameters, TexSizeId, DefaultTexSize));
    lisp.setTextureSize(osg::Vec2s(texSize, texSize));
    lisp.setMinLightMargin(FloatParameter(parameters, MinLightMarginId, DefaultMinLightMargin));
    lisp.setMaxFarPlane(FloatParameter(parameters, MaxFarPlaneId, DefaultMaxFarPlane));
    lisp.setBaseTextureCoordIndex(UIntParameter(parameters, BaseTexCoordIndexId, DefaultBaseTexCoordIndex));
    lisp.setShadowTextureCoordIndex(UIntParameter(parameters, ShadowTexCoordIndexId, DefaultShadowTexCoordIndex));
    lisp.setShadowTextureUnit(UIntParameter(parameters, ShadowTexUnitId, DefaultShadowTexUnit));
    lisp.setBaseTextureUnit(UIntParameter(parameters, BaseTexUnitId, DefaultBaseTexUnit));
    lisp.setLight(light);

    osgShadow::ShadowSettings* settings = GetShadowedScene().getShadowSettings();
    if (settings != nullptr)
    {
        settings->setReceivesShadowTraversalMask(NodeMaskReceivesShadow);
        settings->setCastsShadowTraversalMask(NodeMaskCastsShadow);
    }
}

void ShadowComponent::AdoptLights()
{
    if (mEntity == nullptr)
    {
        return;
    }
    Velmora::EntityManager& entityManager = mEntity->GetEntityManager();
    Velmora::EntitySystem* lightSystem = entityManager.GetEntitySystem(LightComponent::TYPE);
    if (lightSystem == nullptr)
    {
        return;
    }
    std::list<Velmora::EntityId> ids;
    lightSystem->GetEntitiesInSystem(ids);
    for (Velmora::EntityId id : ids)
    {
        Velmora::Component* component = nullptr;
        if (!lightSystem->GetComponent(id, component))
        {
            continue;
        }
        auto* light = static_cast<LightComponent*>(component);
        osg::ref_ptr<osg::Node> lightSource = light->GetNode();
        light->RemoveFromAllParents();
        GetShadowedScene().addChild(lightSource.get());
    }
}

ShadowSystem::ShadowSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<ShadowComponent>(entityManager)
    , mEnabledProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &ShadowSystem::SetEnabled),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &ShadowSystem::GetEnabled))
{
    Register(EnabledId, &mEnabledProperty);
}

void ShadowSystem::SetEnabled(bool enabled)
{
    mEnabled = enabled;
    for (const auto& entry : mComponents)
    {
        entry.second->Get(ShadowComponent::EnabledId)->SetBool(enabled);
        entry.second->Finished();
    }
}

bool ShadowSystem::GetEnabled() const
{
    return mEnabled;
}

}  // namespace VelmoraOSG
