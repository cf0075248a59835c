/*
 * Puts an entity's subtree under an osgShadow::ShadowedScene and picks the technique that draws
 * its shadows. The settings live in a property group with one subgroup per technique and a member
 * naming the selected one; Finished turns them into a fresh technique, so a changed property takes
 * effect only after that call. The parallel-split technique gets its settings while being created
 * and then has the light sources moved below the scene. The light-space one is configured after
 * being attached and takes the primary view's light. ShadowSystem switches its components on or
 * off through the same path.
 */
#include <VelmoraOSG/shadowcomponent.h>

#include <VelmoraOSG/lightcomponent.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/variantgroup.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>

#include <osg/Identifier>
#include <osg/Light>
#include <osg/UserDataContainer>
#include <osg/Vec2f>
#include <osg/Vec2s>
#include <osgShadow/LightSpacePerspectiveShadowMap>
#include <osgShadow/ParallelSplitShadowMap>
#include <osgShadow/ShadowSettings>
#include <osgShadow/ShadowedScene>
#include <osgUtil/CullVisitor>
#include <osgViewer/View>

#include <algorithm>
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
// MinNearSplit and MaxFarDist accept zero, which CreatePSSM takes as leaving the technique's own
// value.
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

// Bounds no real scene reaches but the machine survives.
constexpr unsigned MinMapCount = 1;
constexpr unsigned MaxMapCount = 8;
constexpr unsigned MinTextureSize = 16;
// ConfigureLISP casts the size to a short, whose largest value is 32767, so this limit cannot be
// raised to 32768 without the cast changing the value.
constexpr unsigned MaxTextureSize = 8192;
constexpr unsigned MaxTextureUnit = 31;
// The technique's shaders name the coordinate set as gl_TexCoord[index], which common drivers
// offer eight of; an index beyond them breaks the shader.
constexpr unsigned MaxTexCoordIndex = 7;

// The parameter read with the getter, or the fallback when the group lacks it.
template <typename Value>
Value Parameter(const Velmora::PropertyMap& parameters, StringId id, Value (Velmora::Property::*getter)() const,
                Value fallback)
{
    const Velmora::Property* member = FindMember(parameters, id);
    // Only a missing member gives the fallback; a stored zero or false is returned as it is.
    return member == nullptr ? fallback : (member->*getter)();
}

// No limits apply here. CreatePSSM reads the two distances this way because zero has a meaning of
// its own there.
unsigned UIntParameter(const Velmora::PropertyMap& parameters, StringId id, unsigned fallback)
{
    return Parameter(parameters, id, &Velmora::Property::UIntValue, fallback);
}

// The parameter when it lies within [min, max]; otherwise an error record naming the entity,
// the parameter and the value, and the fallback, which then replaces the value in the group too:
// a save writes what is applied, and the next load does not log the same again.
unsigned BoundedParameter(const Velmora::PropertyMap& parameters, StringId id, unsigned fallback, unsigned min,
                          unsigned max, const std::string& entity)
{
    // A missing parameter yields the fallback, which lies within the limits in each call made
    // here, so it passes without a log.
    const unsigned value = UIntParameter(parameters, id, fallback);
    if (value >= min && value <= max)
    {
        return value;
    }
    VELMORA_LOG_ERROR("Shadow of entity " << entity << ": " << Velmora::GetStringFromSID(id) << " " << value
                                          << " out of range " << min << " to " << max << ", using " << fallback);
    const auto found = parameters.find(id);
    if (found != parameters.end() && found->second != nullptr)
    {
        // The map is const but its members are pointers, so this write reaches the property
        // itself. A MapCount of 20 against limits 1 to 8 is logged, stored as 3 and returned as 3.
        found->second->SetFrom(Velmora::UIntProperty(fallback));
    }
    return fallback;
}

float FloatParameter(const Velmora::PropertyMap& parameters, StringId id, float fallback)
{
    return Parameter(parameters, id, &Velmora::Property::FloatValue, fallback);
}

// Holds a reference to the toolkit's identifier of a view's cull visitor, as a user object of that
// cull visitor, so that the identifier outlives the visitor's deletion.
class ViewIdentifierKeeper : public osg::Object
{
public:
    // META_Object's cloneType needs a default constructor, and its clone needs the copy
    // constructor below.
    ViewIdentifierKeeper() = default;
    explicit ViewIdentifierKeeper(osg::Identifier* identifier)
        : mIdentifier(identifier)
    {
        setName(Name);
    }
    // A copy shares the identifier and takes its own reference to it.
    ViewIdentifierKeeper(const ViewIdentifierKeeper& other, const osg::CopyOp& copyOp)
        : osg::Object(other, copyOp)
        , mIdentifier(other.mIdentifier)
    {
    }
    META_Object(VelmoraOSG, ViewIdentifierKeeper)

    static constexpr const char* Name = "VelmoraOSG view identifier";

protected:
    ~ViewIdentifierKeeper() override = default;

private:
    osg::ref_ptr<osg::Identifier> mIdentifier;
};

// The light-space perspective technique, unchanged but for one guard. The toolkit keys the
// technique's per-view data by a process-wide identifier of the view's cull visitor. When the
// technique has gone before the viewer, that identifier is left with a single reference, the
// toolkit's own table, and the visitor's deletion drops it while the visitor's observer lock is
// held; the identifier's destructor then waits for that same lock and the process never exits.
// A reference held by the cull visitor itself is dropped only after the observers were told.
class LightSpaceShadowMap : public osgShadow::LightSpacePerspectiveShadowMapDB
{
protected:
    ~LightSpaceShadowMap() override = default;

    void setViewDependentData(osgUtil::CullVisitor* cullVisitor, ViewDependentShadowTechnique::ViewData* data) override
    {
        LightSpacePerspectiveShadowMapDB::setViewDependentData(cullVisitor, data);
        osg::UserDataContainer* container = cullVisitor->getOrCreateUserDataContainer();
        // getUserObjectIndex returns the number of objects when the name is not found: with two
        // others in the container it gives 2, and 2 >= 2 adds the keeper. On later calls the index
        // is smaller, so a cull visitor gets one keeper however often its data is set.
        if (container->getUserObjectIndex(ViewIdentifierKeeper::Name) >= container->getNumUserObjects())
        {
            container->addUserObject(new ViewIdentifierKeeper(osg::Identifier::get(cullVisitor)));
        }
    }
};

// The light of the primary view, which the viewer's lighting mode uses; null without one.
osg::Light* PrimaryViewLight()
{
    // The cast also yields null when there is no system interface or it is of another kind, and
    // the two checks below carry that null through to the result.
    auto* systemInterface = dynamic_cast<OSGSystemInterface*>(Velmora::GetSystemInterface());
    osgViewer::View* view = systemInterface == nullptr ? nullptr : systemInterface->GetPrimaryView();
    return view == nullptr ? nullptr : view->getLight();
}

}  // namespace

const std::vector<StringId>& ShadowComponent::ShadowTypeNames()
{
    // Finished accepts a selection only if it is listed here and sends whatever is not LISPId to
    // CreatePSSM. A new type therefore needs its own branch there as well as an entry here and a
    // parameter group in the constructor.
    static const std::vector<StringId> names = {PSSMId, LISPId};
    return names;
}

// No technique is made here; the scene is given one when Finished runs. Both parameter groups
// exist from the start, so switching the type back and forth keeps the values of the one not in
// use.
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
    // Log records describe the entity through this link, and AdoptLights reaches the entity
    // manager by it; while the link is empty no lights are moved.
    mEntity = EntityLink(&entity);
    GroupComponent::OnAddedToEntity(entity);
}

osgShadow::ShadowedScene& ShadowComponent::GetShadowedScene() const
{
    // The constructor gives the base a ShadowedScene, which makes the unchecked cast valid.
    return static_cast<osgShadow::ShadowedScene&>(*GetGroup());
}

// Builds a new technique from the current properties and attaches it. The error branches return
// before the scene is touched, so the previous technique stays in use, while a disabled component
// falls through with null and has its technique detached.
void ShadowComponent::Finished()
{
    const Velmora::PropertyMap shadowType = mShadowType.GroupValue();
    const Velmora::Property* selected = FindMember(shadowType, __SELECTED__Id);
    const StringId selection = selected == nullptr ? 0 : selected->StringIdValue();

    Velmora::PropertyMap parameters;
    const bool lisp = selection == LISPId;
    const std::vector<StringId>& known = ShadowTypeNames();
    const bool knownSelection = std::find(known.begin(), known.end(), selection) != known.end();
    if (knownSelection)
    {
        // A known selection re-arms the message: the same unknown name is logged once however
        // often Finished runs, and again if it returns after a valid choice.
        mUnknownSelection = 0;
    }
    // Tested before the selection is judged, so shadows can be switched off even when the
    // selection is missing or unknown.
    if (!mEnabled.BoolValue())
    {
        mTechnique = nullptr;
    }
    else if (selected == nullptr)
    {
        VELMORA_LOG_ERROR("No __SELECTED__Id in shadow type!");
        return;
    }
    else if (!knownSelection)
    {
        if (selection != mUnknownSelection)
        {
            VELMORA_LOG_ERROR("Shadow of entity " << Velmora::DescribeEntity(mEntity.Get())
                                                  << ": unknown ShadowType " << Velmora::GetStringFromSID(selection)
                                                  << ", keeping the technique");
            mUnknownSelection = selection;
        }
        return;
    }
    else if (!FindGroup(shadowType, selection, parameters))
    {
        VELMORA_LOG_ERROR("No " << Velmora::GetStringFromSID(selection) << "Id in shadow type!");
        return;
    }
    else if (lisp)
    {
        mTechnique = new LightSpaceShadowMap;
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
        // The call goes ahead with a null light, so the other settings still apply.
        ConfigureLISP(*mTechnique, parameters, light);
    }
    if (selection == PSSMId)
    {
        // The split technique is handed no light, unlike the light-space one, so the light nodes
        // are brought below the scene instead. This also happens while the component is disabled.
        AdoptLights();
    }
}

// Returns an object with no reference held yet; the caller's mTechnique takes it over.
osgShadow::ShadowTechnique* ShadowComponent::CreatePSSM(const Velmora::PropertyMap& parameters)
{
    const std::string entity = Velmora::DescribeEntity(mEntity.Get());
    const unsigned mapCount = BoundedParameter(parameters, MapCountId, DefaultMapCount, MinMapCount, MaxMapCount, entity);
    auto* technique = new osgShadow::ParallelSplitShadowMap(nullptr, static_cast<int>(mapCount));
    technique->setTextureResolution(
        BoundedParameter(parameters, MapResId, DefaultMapRes, MinTextureSize, MaxTextureSize, entity));
    const unsigned minNearSplit = UIntParameter(parameters, MinNearSplitId, DefaultMinNearSplit);
    if (minNearSplit != 0)
    {
        technique->setMinNearDistanceForSplits(minNearSplit);
    }
    const unsigned maxFarDist = UIntParameter(parameters, MaxFarDistId, DefaultMaxFarDist);
    if (maxFarDist != 0)
    {
        technique->setMaxFarDistance(maxFarDist);
        // The factor is applied only along with a far distance; with MaxFarDist 0, MoveVCamFactor
        // has no effect.
        technique->setMoveVCamBehindRCamFactor(FloatParameter(parameters, MoveVCamFactorId, DefaultMoveVCamFactor));
    }
    if (Parameter(parameters, DebugColorOnId, &Velmora::Property::BoolValue, DefaultDebugColorOn))
    {
        // Nothing has to switch the colours off again, as each Finished starts from a new
        // technique with them off.
        technique->setDebugColorOn();
    }
    technique->setPolygonOffset(osg::Vec2f(FloatParameter(parameters, PolyOffsetFactorId, DefaultPolyOffsetFactor),
                                           FloatParameter(parameters, PolyOffsetUnitId, DefaultPolyOffsetUnit)));
    return technique;
}

void ShadowComponent::ConfigureLISP(osgShadow::ShadowTechnique& technique, const Velmora::PropertyMap& parameters,
                                    osg::Light* light)
{
    // Valid because Finished calls this only after creating a LightSpaceShadowMap.
    auto& lisp = static_cast<osgShadow::LightSpacePerspectiveShadowMapDB&>(technique);
    const std::string entity = Velmora::DescribeEntity(mEntity.Get());
    // The bounds keep the size within a short, which the technique takes.
    const auto texSize = static_cast<short>(
        BoundedParameter(parameters, TexSizeId, DefaultTexSize, MinTextureSize, MaxTextureSize, entity));
    lisp.setTextureSize(osg::Vec2s(texSize, texSize));
    lisp.setMinLightMargin(FloatParameter(parameters, MinLightMarginId, DefaultMinLightMargin));
    lisp.setMaxFarPlane(FloatParameter(parameters, MaxFarPlaneId, DefaultMaxFarPlane));
    lisp.setBaseTextureCoordIndex(
        BoundedParameter(parameters, BaseTexCoordIndexId, DefaultBaseTexCoordIndex, 0, MaxTexCoordIndex, entity));
    lisp.setShadowTextureCoordIndex(
        BoundedParameter(parameters, ShadowTexCoordIndexId, DefaultShadowTexCoordIndex, 0, MaxTexCoordIndex, entity));
    lisp.setShadowTextureUnit(
        BoundedParameter(parameters, ShadowTexUnitId, DefaultShadowTexUnit, 0, MaxTextureUnit, entity));
    lisp.setBaseTextureUnit(BoundedParameter(parameters, BaseTexUnitId, DefaultBaseTexUnit, 0, MaxTextureUnit, entity));
    lisp.setLight(light);

    osgShadow::ShadowSettings* settings = GetShadowedScene().getShadowSettings();
    if (settings != nullptr)
    {
        // These masks decide by node mask which nodes are treated as receiving and casting
        // shadows. They belong to the scene's settings, so they stay when the technique is
        // replaced.
        settings->setReceivesShadowTraversalMask(NodeMaskReceivesShadow);
        settings->setCastsShadowTraversalMask(NodeMaskCastsShadow);
    }
}

void ShadowComponent::AdoptLights()
{
    if (mEntity.Get() == nullptr)
    {
        return;
    }
    Velmora::EntityManager& entityManager = mEntity.Get()->GetEntityManager();
    Velmora::EntitySystem* lightSystem = entityManager.GetEntitySystem(LightComponent::TYPE);
    if (lightSystem == nullptr)
    {
        return;
    }
    std::list<Velmora::EntityId> ids;
    // This covers the lights of every entity in the system, not just those near this one. Lights
    // added later are moved at the next Finished with PSSM selected.
    lightSystem->GetEntitiesInSystem(ids);
    for (Velmora::EntityId id : ids)
    {
        Velmora::Component* component = nullptr;
        if (!lightSystem->GetComponent(id, component))
        {
            continue;
        }
        auto* light = static_cast<LightComponent*>(component);
        // The local reference keeps the node alive between leaving its old parents and joining the
        // scene.
        osg::ref_ptr<osg::Node> lightSource = light->GetNode();
        // Detaching first means a repeated call does not list the same node under the scene twice.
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
    // Kept so that GetEnabled can answer for the system; it is not read from the components, each
    // of which can still be switched on its own.
    mEnabled = enabled;
    for (const auto& entry : mComponents)
    {
        entry.second->Get(ShadowComponent::EnabledId)->SetBool(enabled);
        // Writing the property alone does not touch the scene; Finished attaches or detaches the
        // technique.
        entry.second->Finished();
    }
}

bool ShadowSystem::GetEnabled() const
{
    return mEnabled;
}

}  // namespace VelmoraOSG
