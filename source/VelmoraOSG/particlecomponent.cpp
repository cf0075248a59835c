/*
 * Holds a particle effect as named properties and turns them into osgParticle objects. Properties
 * take two paths: the shooter, counter, placer, operator and debug ones act in their setters as
 * soon as they are assigned, while texture, shape, life time, mass, the ranges and the flags are
 * only held until Finished() checks them and copies them into the particle system. Counter, placer
 * and operators are nested groups whose __SELECTED__ member names the variant in use. The emitter
 * hangs under the component's own node, but the drawn particles and the program hang under the
 * default layer, which must exist when the component is added.
 */
#include <VelmoraOSG/particlecomponent.h>

#include "nametable.h"

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/variantgroup.h>

#include <Velmora/assetreader.h>
#include <Velmora/debugdrawinterface.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/particlecaps.h>
#include <Velmora/stringid.h>

#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/Plane>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osg/Vec4f>
#include <osgParticle/BounceOperator>
#include <osgParticle/BoxPlacer>
#include <osgParticle/ConstantRateCounter>
#include <osgParticle/ForceOperator>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/Particle>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>
#include <osgParticle/PointPlacer>
#include <osgParticle/RadialShooter>
#include <osgParticle/RandomRateCounter>

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>
#include <vector>

namespace VelmoraOSG {

using Velmora::SID;
using Velmora::StringId;

const Velmora::ComponentType ParticleComponent::TYPE = SID("Particle");

const StringId ParticleComponent::AlphaRangeId = SID("AlphaRange");
const StringId ParticleComponent::ColorRangeMinId = SID("ColorRangeMin");
const StringId ParticleComponent::ColorRangeMaxId = SID("ColorRangeMax");
const StringId ParticleComponent::CounterId = SID("Counter");
const StringId ParticleComponent::DebugOnId = SID("DebugOn");
const StringId ParticleComponent::EmissiveParticlesId = SID("EmissiveParticles");
const StringId ParticleComponent::EnabledId = SID("Enabled");
const StringId ParticleComponent::LifeTimeId = SID("LifeTime");
const StringId ParticleComponent::LightingId = SID("Lighting");
const StringId ParticleComponent::MassId = SID("Mass");
const StringId ParticleComponent::PlacerId = SID("Placer");
const StringId ParticleComponent::SizeRangeId = SID("SizeRange");
const StringId ParticleComponent::TextureFileId = SID("TextureFile");
const StringId ParticleComponent::TextureUnitId = SID("TextureUnit");
const StringId ParticleComponent::ShapeId = SID("Shape");
const StringId ParticleComponent::ShooterThetaRangeId = SID("ShooterThetaRange");
const StringId ParticleComponent::ShooterPhiRangeId = SID("ShooterPhiRange");
const StringId ParticleComponent::ShooterInitialSpeedRangeId = SID("ShooterInitialSpeedRange");
const StringId ParticleComponent::ShooterInitialRotationalSpeedMinId = SID("ShooterInitialRotationalSpeedMin");
const StringId ParticleComponent::ShooterInitialRotationalSpeedMaxId = SID("ShooterInitialRotationalSpeedMax");
const StringId ParticleComponent::OperatorsId = SID("Operators");

const StringId ParticleComponent::__SELECTED__Id = SID("__SELECTED__");
const StringId ParticleComponent::ConstantRateCounterId = SID("ConstantRateCounter");
const StringId ParticleComponent::NumberOfParticlesPerSecondToCreateId = SID("NumberOfParticlesPerSecondToCreate");
const StringId ParticleComponent::MinimumNumberOfParticlesToCreateId = SID("MinimumNumberOfParticlesToCreate");
const StringId ParticleComponent::RandomRateCounterId = SID("RandomRateCounter");
const StringId ParticleComponent::RateRangeId = SID("RateRange");
const StringId ParticleComponent::BoxId = SID("Box");
const StringId ParticleComponent::XRangeId = SID("XRange");
const StringId ParticleComponent::YRangeId = SID("YRange");
const StringId ParticleComponent::ZRangeId = SID("ZRange");
const StringId ParticleComponent::PointId = SID("Point");
const StringId ParticleComponent::CenterId = SID("Center");
const StringId ParticleComponent::CompositeId = SID("Composite");
const StringId ParticleComponent::MultiSegmentId = SID("MultiSegment");
const StringId ParticleComponent::SectorId = SID("Sector");
const StringId ParticleComponent::SegmentId = SID("Segment");
const StringId ParticleComponent::BounceOperatorId = SID("BounceOperator");
const StringId ParticleComponent::ResilienceId = SID("Resilience");
const StringId ParticleComponent::CutoffId = SID("Cutoff");
const StringId ParticleComponent::FrictionId = SID("Friction");
const StringId ParticleComponent::DomainsId = SID("Domains");
const StringId ParticleComponent::ForceOperatorId = SID("ForceOperator");
const StringId ParticleComponent::ForceId = SID("Force");
const StringId ParticleComponent::PlaneDomainId = SID("PlaneDomain");
const StringId ParticleComponent::NormalId = SID("Normal");
const StringId ParticleComponent::DistId = SID("Dist");
const StringId ParticleComponent::SphereDomainId = SID("SphereDomain");
const StringId ParticleComponent::RadiusId = SID("Radius");

// Made from the same string as PointId, so both ids are equal. They do not clash because shapes
// are looked up in Shapes() and placers in PlacerNames(), never in a common list.
const StringId ParticleComponent::ShapePointId = SID("Point");
const StringId ParticleComponent::ShapeQuadId = SID("Quad");
const StringId ParticleComponent::ShapeQuadTriangeStripId = SID("QuadTriangeStrip");
const StringId ParticleComponent::ShapeHexagonId = SID("Hexagon");
const StringId ParticleComponent::ShapeLineId = SID("Line");

// Must equal ParticleComponent::TYPE: entity systems are looked up by the type of their component,
// as OnAddedToEntity does for the layer attach points.
const Velmora::ComponentType ParticleSystem::TYPE = SID("Particle");

namespace {

using Ids = ParticleComponent;

const osg::Vec4f DebugColour(0.0f, 1.0f, 0.0f, 1.0f);
// The shapes drawn for operator domains practically never expire, so they stay until SetOperators
// clears the debug drawing.
constexpr float DebugDuration = FLT_MAX;
// A plane has no edge to draw, so a bounce plane is shown as a circle of this radius. It has no
// effect on where particles bounce.
constexpr float PlaneCircleRadius = 10.0f;

// Reads the members of one variant group, logging each one that is missing as "No <name>Id in
// particle <kind>!" under the operation's name; a missing member leaves the value as it was.
class VariantReader
{
public:
    // Both strings are kept as bare pointers, so they must outlive the reader; the callers pass
    // literals.
    VariantReader(const char* function, const char* kind)
        : mFunction(function)
        , mKind(kind)
    {
    }

    // With the kind "placer" and the id of XRange the text becomes "No XRangeId in particle
    // placer!".
    void Missing(StringId id) const
    {
        // "__SELECTED__" reads "__SELECTED_Id" in these texts.
        const std::string name = id == Ids::__SELECTED__Id ? "__SELECTED_" : Velmora::GetStringFromSID(id);
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, mFunction, "No " << name << "Id in particle " << mKind << "!");
    }

    /// The chosen variant, when it is one of the known ones, and its parameter group. False when
    /// the selection or the chosen group is missing (logged) or the variant is unknown (silent).
    bool Variant(const Velmora::PropertyMap& group, const std::vector<StringId>& known, StringId& selection,
                 Velmora::PropertyMap& parameters) const
    {
        const Velmora::Property* selected = FindMember(group, Ids::__SELECTED__Id);
        if (selected == nullptr)
        {
            Missing(Ids::__SELECTED__Id);
            return false;
        }
        selection = selected->StringIdValue();
        // The check against the known names comes before the search for the group, which is what
        // keeps an unknown variant silent. When this fails, `selection` already holds the unknown
        // id, so callers must go by the return value and not by `selection`.
        if (std::find(known.begin(), known.end(), selection) == known.end())
        {
            return false;
        }
        if (!FindGroup(group, selection, parameters))
        {
            Missing(selection);
            return false;
        }
        return true;
    }

    // The getter decides which type is read, for example &Velmora::Property::Vec3Value for a
    // force. The result tells the caller whether `value` was written, which matters where one
    // variable is reused for several members.
    template <typename Value>
    bool Read(const Velmora::PropertyMap& parameters, StringId id, Value (Velmora::Property::*getter)() const,
              Value& value) const
    {
        const Velmora::Property* member = FindMember(parameters, id);
        if (member == nullptr)
        {
            Missing(id);
            return false;
        }
        value = (member->*getter)();
        return true;
    }

private:
    const char* mFunction;
    const char* mKind;
};

osgParticle::rangef Range(const osg::Vec2f& range)
{
    return osgParticle::rangef(range.x(), range.y());
}

osg::Vec2f Vec(const osgParticle::rangef& range)
{
    return osg::Vec2f(range.minimum, range.maximum);
}

// Serves twice: it fills the store that the component holds, and it fills the template that tells
// the dynamic property which kind each member has. Both variants are present whichever is
// selected, so switching __SELECTED__ finds a complete group.
void FillDefaultCounter(Velmora::GroupProperty& counter)
{
    auto* constantRate = new Velmora::GroupProperty;
    constantRate->Add(Ids::NumberOfParticlesPerSecondToCreateId, new Velmora::DoubleProperty(0.0));
    constantRate->Add(Ids::MinimumNumberOfParticlesToCreateId, new Velmora::IntProperty(0));
    auto* randomRate = new Velmora::GroupProperty;
    randomRate->Add(Ids::RateRangeId, new Velmora::Vec2Property(osg::Vec2f(1.0f, 1.0f)));

    counter.Add(Ids::__SELECTED__Id, new Velmora::StringIdProperty(Ids::ConstantRateCounterId));
    counter.Add(Ids::ConstantRateCounterId, constantRate);
    counter.Add(Ids::RandomRateCounterId, randomRate);
}

void FillDefaultPlacer(Velmora::GroupProperty& placer)
{
    auto* box = new Velmora::GroupProperty;
    box->Add(Ids::XRangeId, new Velmora::Vec2Property(osg::Vec2f(-1.0f, 1.0f)));
    box->Add(Ids::YRangeId, new Velmora::Vec2Property(osg::Vec2f(-1.0f, 1.0f)));
    box->Add(Ids::ZRangeId, new Velmora::Vec2Property(osg::Vec2f(-1.0f, 1.0f)));
    auto* point = new Velmora::GroupProperty;
    point->Add(Ids::CenterId, new Velmora::Vec3Property(osg::Vec3f(0.0f, 0.0f, 0.0f)));

    placer.Add(Ids::__SELECTED__Id, new Velmora::StringIdProperty(Ids::BoxId));
    placer.Add(Ids::BoxId, box);
    placer.Add(Ids::PointId, point);
}

// The table is built on the first call rather than at namespace scope, so it does not depend on
// the order in which static objects of different source files are initialised, as long as nobody
// calls it during that phase.
const NameTable<osgParticle::Particle::Shape>& Shapes()
{
    static const NameTable<osgParticle::Particle::Shape> shapes = {
        {Ids::ShapePointId, osgParticle::Particle::POINT},
        {Ids::ShapeQuadId, osgParticle::Particle::QUAD},
        {Ids::ShapeQuadTriangeStripId, osgParticle::Particle::QUAD_TRIANGLESTRIP},
        {Ids::ShapeHexagonId, osgParticle::Particle::HEXAGON},
        {Ids::ShapeLineId, osgParticle::Particle::LINE},
    };
    return shapes;
}

// Whether a counter parameter lies within its bound; out of it, logs the property and the value
// under the operation's name.
template <typename Value>
bool WithinBounds(const char* function, StringId id, Value value, Value maximum)
{
    // Both comparisons are false for NaN, so NaN is refused along with negative and too large
    // values. The bounds themselves are accepted: 0 and `maximum` pass.
    if (value >= Value(0) && value <= maximum)
    {
        return true;
    }
    VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, function,
                   "Particle " << Velmora::GetStringFromSID(id) << " out of range 0 to " << maximum << ": " << value
                               << ", the default is kept");
    return false;
}

// Reads a counter parameter into `value` when `within` accepts it. A member left out keeps
// `value`, the counter's own default, which is the documented one. A value `within` refuses is not
// applied either, and the store's member gets the default back, so that the property holds what is
// applied and a save does not write the refused value again.
template <typename Held, typename Value, typename Within>
bool ReadWithin(const Velmora::PropertyMap& parameters, StringId id, Value (Velmora::Property::*getter)() const,
                Value& value, Within within)
{
    // Searches the map directly because the member may have to be written to, while FindMember
    // hands out a const property.
    const auto found = parameters.find(id);
    Velmora::Property* member = found == parameters.end() ? nullptr : found->second;
    if (member == nullptr)
    {
        return false;
    }
    const Value requested = (member->*getter)();
    if (!within(requested))
    {
        // The map holds pointers to properties, so this write reaches the member in the
        // component's store and not a copy. `Held` is the property class that wraps the default:
        // if the counter's own minimum is kept because -5 was requested, the store's -5 is
        // replaced by that minimum.
        member->SetFrom(Held(value));
        return false;
    }
    value = requested;
    return true;
}

}  // namespace

const std::vector<StringId>& ParticleComponent::ShapeNames()
{
    return Shapes().Names();
}

// These are the selections SetCounter accepts. It tests for the constant rate and treats whatever
// else passes as the random rate, so a name added here needs a branch of its own there.
const std::vector<StringId>& ParticleComponent::CounterNames()
{
    static const std::vector<StringId> names = {ConstantRateCounterId, RandomRateCounterId};
    return names;
}

// SetPlacer handles the box and takes any other accepted name as the point, so a further name
// needs a branch there too.
const std::vector<StringId>& ParticleComponent::PlacerNames()
{
    static const std::vector<StringId> names = {BoxId, PointId};
    return names;
}

// SetOperators builds a bounce operator for every accepted name but the force, so the list and its
// branches must change together.
const std::vector<StringId>& ParticleComponent::OperatorNames()
{
    static const std::vector<StringId> names = {BounceOperatorId, ForceOperatorId};
    return names;
}

const std::vector<StringId>& ParticleComponent::DomainNames()
{
    static const std::vector<StringId> names = {PlaneDomainId, SphereDomainId};
    return names;
}

// The dynamic properties hold no value: they call the setters and getters named here. The plain
// ones hold their value until Finished(). The applied life time starts from the property's default
// of 4 seconds, so there is a valid value to fall back on even if the first one assigned is out of
// range.
ParticleComponent::ParticleComponent()
    : NodeComponent(new osg::Group)
    , mGeode(new osg::Geode)
    , mParticleSystem(new osgParticle::ParticleSystem)
    , mEmitter(new osgParticle::ModularEmitter)
    , mProgram(new osgParticle::ModularProgram)
    , mShooter(new osgParticle::RadialShooter)
    , mDebugOnProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &ParticleComponent::SetDebugOn),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &ParticleComponent::GetDebugOn))
    , mTextureFile("Textures/smoke.rgb")
    , mEmissiveParticles(false)
    , mEnabled(true)
    , mLighting(false)
    , mTextureUnit(0)
    , mLifeTime(4.0)
    , mAppliedLifeTime(mLifeTime.DoubleValue())
    , mMass(0.01f)
    , mSizeRange(osg::Vec2f(0.01f, 20.0f))
    , mAlphaRange(osg::Vec2f(1.0f, 1.0f))
    , mColorRangeMin(osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f))
    , mColorRangeMax(osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f))
    , mPlacerProperty(Velmora::DynamicGroupProperty::SetValueCB(this, &ParticleComponent::SetPlacer),
                      Velmora::DynamicGroupProperty::GetValueCB(this, &ParticleComponent::GetPlacer))
    , mCounterProperty(Velmora::DynamicGroupProperty::SetValueCB(this, &ParticleComponent::SetCounter),
                       Velmora::DynamicGroupProperty::GetValueCB(this, &ParticleComponent::GetCounter))
    , mShooterThetaRange(Velmora::DynamicVec2Property::SetValueCB(this, &ParticleComponent::SetShooterThetaRange),
                         Velmora::DynamicVec2Property::GetValueCB(this, &ParticleComponent::GetShooterThetaRange))
    , mShooterPhiRange(Velmora::DynamicVec2Property::SetValueCB(this, &ParticleComponent::SetShooterPhiRange),
                       Velmora::DynamicVec2Property::GetValueCB(this, &ParticleComponent::GetShooterPhiRange))
    , mShooterInitialSpeedRange(
          Velmora::DynamicVec2Property::SetValueCB(this, &ParticleComponent::SetShooterInitialSpeedRange),
          Velmora::DynamicVec2Property::GetValueCB(this, &ParticleComponent::GetShooterInitialSpeedRange))
    , mShooterInitialRotationalSpeedMin(
          Velmora::DynamicVec3Property::SetValueCB(this, &ParticleComponent::SetShooterInitialRotationalSpeedMin),
          Velmora::DynamicVec3Property::GetValueCB(this, &ParticleComponent::GetShooterInitialRotationalSpeedMin))
    , mShooterInitialRotationalSpeedMax(
          Velmora::DynamicVec3Property::SetValueCB(this, &ParticleComponent::SetShooterInitialRotationalSpeedMax),
          Velmora::DynamicVec3Property::GetValueCB(this, &ParticleComponent::GetShooterInitialRotationalSpeedMax))
    , mShape(ShapeQuadId)
    , mOperatorsProperty(Velmora::DynamicArrayProperty::SetValueCB(this, &ParticleComponent::SetOperators),
                         Velmora::DynamicArrayProperty::GetValueCB(this, &ParticleComponent::GetOperators))
{
    Register(AlphaRangeId, &mAlphaRange);
    Register(ColorRangeMinId, &mColorRangeMin);
    Register(ColorRangeMaxId, &mColorRangeMax);
    Register(CounterId, &mCounterProperty);
    Register(DebugOnId, &mDebugOnProperty);
    Register(EmissiveParticlesId, &mEmissiveParticles);
    Register(EnabledId, &mEnabled);
    Register(LifeTimeId, &mLifeTime);
    Register(LightingId, &mLighting);
    Register(MassId, &mMass);
    Register(PlacerId, &mPlacerProperty);
    Register(SizeRangeId, &mSizeRange);
    Register(TextureFileId, &mTextureFile);
    Register(TextureUnitId, &mTextureUnit);
    Register(ShapeId, &mShape);
    Register(ShooterThetaRangeId, &mShooterThetaRange);
    Register(ShooterPhiRangeId, &mShooterPhiRange);
    Register(ShooterInitialSpeedRangeId, &mShooterInitialSpeedRange);
    Register(ShooterInitialRotationalSpeedMinId, &mShooterInitialRotationalSpeedMin);
    Register(ShooterInitialRotationalSpeedMaxId, &mShooterInitialRotationalSpeedMax);
    Register(OperatorsId, &mOperatorsProperty);

    // The stores must be filled before the getters are used, since GetCounter and GetPlacer return
    // them as they are.
    FillDefaultCounter(mCounter);
    FillDefaultPlacer(mPlacer);
    // The variants' members are read by kind: a map's member of another kind keeps the one held.
    auto counterMembers = std::make_unique<Velmora::GroupProperty>();
    FillDefaultCounter(*counterMembers);
    mCounterProperty.SetMemberDefaults(std::move(counterMembers));
    auto placerMembers = std::make_unique<Velmora::GroupProperty>();
    FillDefaultPlacer(*placerMembers);
    mPlacerProperty.SetMemberDefaults(std::move(placerMembers));

    // The node is the osg::Group handed to the base class above, so asGroup() does not give null
    // here.
    osg::Group* group = GetNode()->asGroup();
    mGeode->addDrawable(mParticleSystem.get());
    // Only the emitter and the updater go under the component's node. The geode and the program
    // get their parent in OnAddedToEntity, so until then nothing is drawn and no operator runs.
    group->addChild(mEmitter.get());
    osg::ref_ptr<osgParticle::ParticleSystemUpdater> updater = new osgParticle::ParticleSystemUpdater;
    group->addChild(updater.get());
    updater->addParticleSystem(mParticleSystem.get());
    mEmitter->setParticleSystem(mParticleSystem.get());
    // These calls replace the toolkit's defaults, and as the shooter properties read straight from
    // the shooter, they are also the defaults those properties report. Theta is the angle from the
    // z axis and phi the angle around it: theta 0 to 0 shoots straight along z, and phi covers the
    // full circle.
    mShooter->setThetaRange(0.0f, 0.0f);
    mShooter->setPhiRange(0.0f, 6.2831855f);
    mShooter->setInitialSpeedRange(0.0f, 0.0f);
    mShooter->setInitialRotationalSpeedRange(osg::Vec3(0.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 0.0f, 0.0f));
    mEmitter->setShooter(mShooter.get());
    mProgram->setParticleSystem(mParticleSystem.get());
}

ParticleComponent::~ParticleComponent() = default;

Velmora::ComponentType ParticleComponent::GetType() const
{
    return TYPE;
}

bool ParticleComponent::IsInstanceOf(Velmora::ComponentType type) const
{
    return type == TYPE;
}

// Needs the layer attach point system and its default layer to be there already. Without them the
// error is logged and the component stays on the entity, with its emitter but with no drawn
// particles; nothing tries again later.
void ParticleComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    NodeComponent::OnAddedToEntity(entity);
    auto* attachPoints = dynamic_cast<LayerAttachPointSystem*>(
        entity.GetEntityManager().GetEntitySystem(LayerAttachPointComponent::TYPE));
    LayerAttachPointComponent* defaultLayer = attachPoints == nullptr ? nullptr : attachPoints->GetDefaultLayer();
    if (defaultLayer == nullptr || defaultLayer->GetGroup() == nullptr)
    {
        VELMORA_LOG_ERROR("No default layer attach point to hang the particles under!");
        return;
    }
    // The particles live in the layer's space and not below the entity's node. Those already
    // emitted therefore stay where they are when the entity moves, while new ones start from
    // wherever the emitter is by then.
    defaultLayer->GetGroup()->addChild(mGeode.get());
    defaultLayer->GetGroup()->addChild(mProgram.get());
}

void ParticleComponent::OnRemovedFromEntity(Velmora::Entity& entity)
{
    NodeComponent::OnRemovedFromEntity(entity);
    // Either node may be without a parent: no default layer was found when the component was
    // added, or the layer's group has been destroyed since, which takes it off its children's
    // parent lists. Asking for parent 0 without the test would then read past the end of the list.
    for (osg::Node* node : {static_cast<osg::Node*>(mGeode.get()), static_cast<osg::Node*>(mProgram.get())})
    {
        if (node->getNumParents() > 0)
        {
            node->getParent(0)->removeChild(node);
        }
    }
}

// Applies the plainly held properties, so a change to one of them has no effect on the scene until
// this runs. It may run any number of times; values out of range are put back to the ones last
// applied.
void ParticleComponent::Finished()
{
    if (mEnabled.BoolValue())
    {
        mEmitter->setNodeMask(NodeMaskVisible);
        mParticleSystem->setFrozen(false);
    }
    else
    {
        // With a mask of 0 the emitter is not traversed and makes no particles. Freezing alone
        // would stop the motion but leave the existing particles visible, hence the loop below.
        mEmitter->setNodeMask(0);
        mParticleSystem->setFrozen(true);
        // Destroying only marks a particle as dead and does not shrink the list, so the index
        // stays valid throughout the loop. The explicit update afterwards is needed because the
        // updater in the scene skips a frozen system.
        for (int index = 0; index < mParticleSystem->numParticles(); ++index)
        {
            mParticleSystem->destroyParticle(index);
        }
        // Reclaims the destroyed particles.
        osg::NodeVisitor visitor(osg::NodeVisitor::TRAVERSE_NONE);
        mParticleSystem->update(1.0, visitor);
    }

    if (mTextureUnit.IntValue() < 0 || mTextureUnit.IntValue() >= MaxTextureUnits)
    {
        VELMORA_LOG_ERROR("Particle TextureUnit of entity "
                          << Velmora::DescribeEntity(GetNodeEntity()) << " out of range 0 to " << MaxTextureUnits - 1
                          << ": " << mTextureUnit.IntValue() << ", unit " << mAppliedTextureUnit << " is kept");
        // Writing the kept unit back makes the property agree with what is in use, so the next
        // Finished() does not log the same error again. If unit 2 was applied and -1 is assigned,
        // the property returns to 2.
        mTextureUnit.SetInt(mAppliedTextureUnit);
    }
    mAppliedTextureUnit = mTextureUnit.IntValue();
    // The toolkit's own texture loading would read the file through every plug-in, so the
    // texture is added here from an image asset.
    mParticleSystem->setDefaultAttributes("", mEmissiveParticles.BoolValue(), mLighting.BoolValue(),
                                          mAppliedTextureUnit);
    // Has to follow setDefaultAttributes, which gives the particle system a new state set; a
    // texture added before it would be lost. It also relies on the texture unit having been
    // checked above.
    ApplyTexture();

    osgParticle::Particle particle;
    // Starts as the shape of a freshly made particle, so there is a defined shape to set when the
    // name is unknown.
    osgParticle::Particle::Shape shape = particle.getShape();
    if (Shapes().Find(mShape.StringIdValue(), shape))
    {
        // Forgetting the reported name lets the same mistake be logged again after a valid shape.
        // Assigning an unknown name, finishing twice, then Quad, then the unknown name again gives
        // two messages, not three.
        mReportedShape = 0;
    }
    else if (mShape.StringIdValue() != mReportedShape)
    {
        mReportedShape = mShape.StringIdValue();
        VELMORA_LOG_ERROR("Unknown particle Shape of entity " << Velmora::DescribeEntity(GetNodeEntity()) << ": "
                                                              << Velmora::GetStringFromSID(mReportedShape));
    }
    particle.setShape(shape);
    // Written so that NaN fails as well.
    if (!(mLifeTime.DoubleValue() > 0.0 && mLifeTime.DoubleValue() <= MaxLifeTime))
    {
        VELMORA_LOG_ERROR("Particle LifeTime of entity "
                          << Velmora::DescribeEntity(GetNodeEntity()) << " out of range above 0 to " << MaxLifeTime
                          << ": " << mLifeTime.DoubleValue() << ", " << mAppliedLifeTime << " is kept");
        mLifeTime.SetDouble(mAppliedLifeTime);
    }
    mAppliedLifeTime = mLifeTime.DoubleValue();
    // The toolkit lets a particle with a life time of zero live forever, so the check above, which
    // demands more than 0, also guarantees that every particle dies in the end.
    particle.setLifeTime(mAppliedLifeTime);
    particle.setMass(mMass.FloatValue());
    // The toolkit reads these ranges as start and end values over a particle's life, not as bounds
    // for a random choice. With the default size range of 0.01 to 20 and a life of 4 seconds, a
    // particle is about 10 units large after 2 seconds. Alpha and colour work likewise,
    // ColorRangeMin being the colour at birth.
    particle.setSizeRange(Range(mSizeRange.Vec2Value()));
    particle.setAlphaRange(Range(mAlphaRange.Vec2Value()));
    particle.setColorRange(osgParticle::rangev4(mColorRangeMin.Vec4Value(), mColorRangeMax.Vec4Value()));
    // The template is copied when a particle is created, so particles already in flight keep their
    // old shape, life time and colours.
    mParticleSystem->setDefaultParticleTemplate(particle);
}

// Loads the texture file and puts it on the state set made by setDefaultAttributes. Each failure
// leaves that state set without a texture, so the particles are then drawn in their plain colours.
void ParticleComponent::ApplyTexture()
{
    const std::string path = mTextureFile.StringValue();
    // An empty name is the way to ask for particles without a texture and is not an error.
    if (path.empty())
    {
        return;
    }
    osg::ref_ptr<osg::Image> image;
    const Velmora::AssetStatus status =
        Velmora::ReadImageAsset(path, Velmora::AssetUser{"Particle", "TextureFile"}, image);
    if (status != Velmora::AssetStatus::Read)
    {
        // A refused asset gets no message here; any other failure is logged with the entity and
        // the path.
        if (status != Velmora::AssetStatus::Refused)
        {
            VELMORA_LOG_ERROR("Could not load particle texture of entity " << Velmora::DescribeEntity(GetNodeEntity())
                                                                           << " from " << path);
        }
        return;
    }
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::MIRROR);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::MIRROR);
    osg::StateSet* state = mParticleSystem->getOrCreateStateSet();
    state->setTextureAttributeAndModes(mAppliedTextureUnit, texture.get(), osg::StateAttribute::ON);
    // Modulating multiplies the image by the particle's colour, which is what lets the colour and
    // alpha ranges tint and fade the texture. The texture environment has no mode to switch on, so
    // it is set as an attribute only.
    state->setTextureAttribute(mAppliedTextureUnit, new osg::TexEnv(osg::TexEnv::MODULATE));
}

// The shooter itself is the only place where its ranges are kept. The setters take effect for the
// next particles shot without waiting for Finished(), and the getters convert back from the
// shooter.
void ParticleComponent::SetShooterThetaRange(const osg::Vec2f& range)
{
    mShooter->setThetaRange(Range(range));
}

osg::Vec2f ParticleComponent::GetShooterThetaRange() const
{
    return Vec(mShooter->getThetaRange());
}

void ParticleComponent::SetShooterPhiRange(const osg::Vec2f& range)
{
    mShooter->setPhiRange(Range(range));
}

osg::Vec2f ParticleComponent::GetShooterPhiRange() const
{
    return Vec(mShooter->getPhiRange());
}

void ParticleComponent::SetShooterInitialSpeedRange(const osg::Vec2f& range)
{
    mShooter->setInitialSpeedRange(Range(range));
}

osg::Vec2f ParticleComponent::GetShooterInitialSpeedRange() const
{
    return Vec(mShooter->getInitialSpeedRange());
}

// The toolkit sets both ends of the range in one call, so the end that is not being changed is
// read back and passed along. That lets the minimum and the maximum be assigned in either order
// without one resetting the other.
void ParticleComponent::SetShooterInitialRotationalSpeedMin(const osg::Vec3f& speed)
{
    mShooter->setInitialRotationalSpeedRange(speed, mShooter->getInitialRotationalSpeedRange().maximum);
}

osg::Vec3f ParticleComponent::GetShooterInitialRotationalSpeedMin() const
{
    return mShooter->getInitialRotationalSpeedRange().minimum;
}

void ParticleComponent::SetShooterInitialRotationalSpeedMax(const osg::Vec3f& speed)
{
    mShooter->setInitialRotationalSpeedRange(mShooter->getInitialRotationalSpeedRange().minimum, speed);
}

osg::Vec3f ParticleComponent::GetShooterInitialRotationalSpeedMax() const
{
    return mShooter->getInitialRotationalSpeedRange().maximum;
}

// The flag is remembered even without a debug draw interface, so the property reads back what was
// assigned. The interface is shared, so the switch is not limited to this component's shapes.
void ParticleComponent::SetDebugOn(bool debugOn)
{
    mDebugOn = debugOn;
    Velmora::DebugDrawInterface* debugDraw = Velmora::GetDebugDrawInterface();
    if (debugDraw != nullptr)
    {
        debugDraw->SetEnabled(debugOn);
    }
}

bool ParticleComponent::GetDebugOn() const
{
    return mDebugOn;
}

// Stores the whole group first, then builds a new counter from the selected variant and hands it
// to the emitter. Members left out are not logged here, unlike in SetPlacer, because the counter's
// own default stands in for them.
void ParticleComponent::SetCounter(const Velmora::PropertyMap& counter)
{
    // The store clones before it lets go of its old members, which the given map may point to;
    // from here on only the store's members are read.
    mCounter.Set(counter);
    const VariantReader reader("SetCounter", "counter");
    StringId selection = 0;
    Velmora::PropertyMap parameters;
    if (!reader.Variant(mCounter.GroupValue(), CounterNames(), selection, parameters))
    {
        // The emitter goes on with the counter it had, while the store already holds the new
        // group.
        return;
    }
    if (selection == ConstantRateCounterId)
    {
        osg::ref_ptr<osgParticle::ConstantRateCounter> constantRate = new Velmora::CappedRateCounter;
        // The starting value comes from the new counter, not from the one in use, so a refused or
        // missing member falls back to the default and not to the previous setting.
        int minimum = constantRate->getMinimumNumberOfParticlesToCreate();
        if (ReadWithin<Velmora::IntProperty>(
                parameters, MinimumNumberOfParticlesToCreateId, &Velmora::Property::IntValue, minimum,
                [](int value) {
                    return WithinBounds("SetCounter", MinimumNumberOfParticlesToCreateId, value, MaxParticlesPerFrame);
                }))
        {
            constantRate->setMinimumNumberOfParticlesToCreate(minimum);
        }
        double perSecond = constantRate->getNumberOfParticlesPerSecondToCreate();
        if (ReadWithin<Velmora::DoubleProperty>(
                parameters, NumberOfParticlesPerSecondToCreateId, &Velmora::Property::DoubleValue, perSecond,
                [](double value) {
                    return WithinBounds("SetCounter", NumberOfParticlesPerSecondToCreateId, value,
                                        static_cast<double>(MaxParticlesPerSecond));
                }))
        {
            constantRate->setNumberOfParticlesPerSecondToCreate(perSecond);
        }
        // The emitter takes a reference of its own, so the counter outlives the local pointer.
        mEmitter->setCounter(constantRate.get());
        return;
    }
    osg::ref_ptr<osgParticle::RandomRateCounter> randomRate = new osgParticle::RandomRateCounter;
    osg::Vec2f rateRange = Vec(randomRate->getRateRange());
    if (ReadWithin<Velmora::Vec2Property>(
            parameters, RateRangeId, &Velmora::Property::Vec2Value, rateRange, [](const osg::Vec2f& range) {
                const auto maximum = static_cast<float>(MaxParticlesPerSecond);
                // One bad end refuses the whole range. For 5 to -1 the first end passes, the
                // second is logged and neither is applied; if the first end fails, the second is
                // not looked at and only one message appears.
                return WithinBounds("SetCounter", RateRangeId, range.x(), maximum) &&
                       WithinBounds("SetCounter", RateRangeId, range.y(), maximum);
            }))
    {
        randomRate->setRateRange(Range(rateRange));
    }
    mEmitter->setCounter(randomRate.get());
}

// Returns the stored group rather than rebuilding it from the emitter, which knows only the
// selected variant. The settings of the other variant are thus kept and saved too.
Velmora::PropertyMap ParticleComponent::GetCounter() const
{
    return mCounter.GroupValue();
}

// Works like SetCounter, but without limits on the values, and each missing member is logged. An
// unusable selection leaves the emitter's current placer in place.
void ParticleComponent::SetPlacer(const Velmora::PropertyMap& placer)
{
    mPlacer.Set(placer);
    const VariantReader reader("SetPlacer", "placer");
    StringId selection = 0;
    Velmora::PropertyMap parameters;
    if (!reader.Variant(mPlacer.GroupValue(), PlacerNames(), selection, parameters))
    {
        return;
    }
    if (selection == BoxId)
    {
        osg::ref_ptr<osgParticle::BoxPlacer> box = new osgParticle::BoxPlacer;
        // Shared by the three axes. Each range is used only if its own read succeeded, so a
        // missing YRange keeps the placer's default instead of taking over the X range.
        osg::Vec2f range;
        if (reader.Read(parameters, XRangeId, &Velmora::Property::Vec2Value, range))
        {
            box->setXRange(Range(range));
        }
        if (reader.Read(parameters, YRangeId, &Velmora::Property::Vec2Value, range))
        {
            box->setYRange(Range(range));
        }
        if (reader.Read(parameters, ZRangeId, &Velmora::Property::Vec2Value, range))
        {
            box->setZRange(Range(range));
        }
        mEmitter->setPlacer(box.get());
        return;
    }
    osg::ref_ptr<osgParticle::PointPlacer> point = new osgParticle::PointPlacer;
    osg::Vec3f center;
    if (reader.Read(parameters, CenterId, &Velmora::Property::Vec3Value, center))
    {
        point->setCenter(center);
    }
    mEmitter->setPlacer(point.get());
}

Velmora::PropertyMap ParticleComponent::GetPlacer() const
{
    return mPlacer.GroupValue();
}

// Rebuilds the program's operators from the list; nothing of the former ones is carried over. An
// element that cannot be used is skipped and the rest are still applied, in the order of the list.
void ParticleComponent::SetOperators(const Velmora::PropertyVector& operators)
{
    mOperators.Set(operators);
    Velmora::DebugDrawInterface* debugDraw = Velmora::GetDebugDrawInterface();
    if (debugDraw != nullptr)
    {
        // The domain shapes added below practically never expire, so without this the former
        // domains would stay visible beside the new ones.
        debugDraw->Clear();
    }
    // Removing the first operator moves the others down, so index 0 is the right one until none is
    // left.
    while (mProgram->numOperators() > 0)
    {
        mProgram->removeOperator(0);
    }

    const VariantReader reader("SetOperators", "operator");
    // Differs from the other reader only in its kind, so that a message tells whether a member is
    // missing from the operator or from one of its domains.
    const VariantReader domainReader("SetOperators", "domain");
    for (const Velmora::Property* element : mOperators.ArrayValue())
    {
        if (element == nullptr || element->GetDataType() != Velmora::DataType::GROUP)
        {
            continue;
        }
        StringId selection = 0;
        Velmora::PropertyMap parameters;
        if (!reader.Variant(element->GroupValue(), OperatorNames(), selection, parameters))
        {
            continue;
        }
        if (selection == ForceOperatorId)
        {
            osg::ref_ptr<osgParticle::ForceOperator> force = new osgParticle::ForceOperator;
            osg::Vec3f value;
            if (reader.Read(parameters, ForceId, &Velmora::Property::Vec3Value, value))
            {
                force->setForce(value);
            }
            mProgram->addOperator(force.get());
            continue;
        }

        osg::ref_ptr<osgParticle::BounceOperator> bounce = new osgParticle::BounceOperator;
        // Reused for the resilience and the cutoff; a failed read leaves the old number in it,
        // which is why each setter is called only after a successful read.
        float value = 0.0f;
        if (reader.Read(parameters, ResilienceId, &Velmora::Property::FloatValue, value))
        {
            bounce->setResilience(value);
        }
        if (reader.Read(parameters, CutoffId, &Velmora::Property::FloatValue, value))
        {
            bounce->setCutoff(value);
        }
        // Stays empty when the member is missing, so the loop does not run and the bounce operator
        // is added without a domain.
        Velmora::PropertyVector domains;
        reader.Read(parameters, DomainsId, &Velmora::Property::ArrayValue, domains);
        for (const Velmora::Property* domain : domains)
        {
            if (domain == nullptr || domain->GetDataType() != Velmora::DataType::GROUP)
            {
                continue;
            }
            StringId kind = 0;
            Velmora::PropertyMap shape;
            if (!domainReader.Variant(domain->GroupValue(), DomainNames(), kind, shape))
            {
                continue;
            }
            // Made anew for each domain, so a missing member counts as zero and never takes a
            // value from the domain before it. The missing member is logged, but the domain is
            // added all the same.
            osg::Vec3f vector;
            float scalar = 0.0f;
            if (kind == PlaneDomainId)
            {
                domainReader.Read(shape, NormalId, &Velmora::Property::Vec3Value, vector);
                domainReader.Read(shape, DistId, &Velmora::Property::FloatValue, scalar);
                // The plane consists of the points where normal · point + Dist is 0, so the
                // distance counts against the normal: the normal (0, 0, 1) with a Dist of 2 gives
                // the plane z = -2.
                bounce->addPlaneDomain(osg::Plane(vector.x(), vector.y(), vector.z(), scalar));
                if (debugDraw != nullptr)
                {
                    debugDraw->AddCircle(osg::Vec3f(0.0f, 0.0f, -scalar), vector, PlaneCircleRadius, DebugColour,
                                         DebugDuration, true);
                }
                continue;
            }
            // Only the sphere is left at this point, as Variant() lets through nothing but the
            // names in DomainNames().
            domainReader.Read(shape, CenterId, &Velmora::Property::Vec3Value, vector);
            domainReader.Read(shape, RadiusId, &Velmora::Property::FloatValue, scalar);
            bounce->addSphereDomain(vector, scalar);
            if (debugDraw != nullptr)
            {
                debugDraw->AddSphere(vector, scalar, DebugColour, DebugDuration, true);
            }
        }
        mProgram->addOperator(bounce.get());
    }
}

// The stored list is returned, including elements that SetOperators skipped, so they are not lost
// when the component is saved.
Velmora::PropertyVector ParticleComponent::GetOperators() const
{
    return mOperators.ArrayValue();
}

ParticleSystem::ParticleSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<ParticleComponent>(entityManager)
{
}

}  // namespace VelmoraOSG
