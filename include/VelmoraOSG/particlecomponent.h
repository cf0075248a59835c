#pragma once

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/particlecaps.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

#include <osg/Vec2f>
#include <osg/Vec3f>
#include <osg/ref_ptr>

#include <vector>

namespace osg {
class Geode;
}

namespace osgParticle {
class ModularEmitter;
class ModularProgram;
class ParticleSystem;
class RadialShooter;
}  // namespace osgParticle

namespace VelmoraOSG {

/// An emitter of particles ("Particle"): a particle system, a modular emitter with a radial
/// shooter and a modular program that moves the particles through its operators. The emitter
/// travels with the entity below the component's group; the particles are drawn and moved in
/// the frame of the default layer attach point, below which the geode and the program hang while
/// the component is on an entity. Counter, placer and operators are variant groups; they and the
/// shooter and debug properties act at once, the others in Finished().
class ParticleComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;

    static const Velmora::StringId AlphaRangeId;
    static const Velmora::StringId ColorRangeMinId;
    static const Velmora::StringId ColorRangeMaxId;
    static const Velmora::StringId CounterId;
    static const Velmora::StringId DebugOnId;
    static const Velmora::StringId EmissiveParticlesId;
    static const Velmora::StringId EnabledId;
    static const Velmora::StringId LifeTimeId;
    static const Velmora::StringId LightingId;
    static const Velmora::StringId MassId;
    static const Velmora::StringId PlacerId;
    static const Velmora::StringId SizeRangeId;
    static const Velmora::StringId TextureFileId;
    static const Velmora::StringId TextureUnitId;
    static const Velmora::StringId ShapeId;
    static const Velmora::StringId ShooterThetaRangeId;
    static const Velmora::StringId ShooterPhiRangeId;
    static const Velmora::StringId ShooterInitialSpeedRangeId;
    static const Velmora::StringId ShooterInitialRotationalSpeedMinId;
    static const Velmora::StringId ShooterInitialRotationalSpeedMaxId;
    static const Velmora::StringId OperatorsId;

    static const Velmora::StringId __SELECTED__Id;
    static const Velmora::StringId ConstantRateCounterId;
    static const Velmora::StringId NumberOfParticlesPerSecondToCreateId;
    static const Velmora::StringId MinimumNumberOfParticlesToCreateId;
    static const Velmora::StringId RandomRateCounterId;
    static const Velmora::StringId RateRangeId;
    static const Velmora::StringId BoxId;
    static const Velmora::StringId XRangeId;
    static const Velmora::StringId YRangeId;
    static const Velmora::StringId ZRangeId;
    static const Velmora::StringId PointId;
    static const Velmora::StringId CenterId;
    static const Velmora::StringId CompositeId;
    static const Velmora::StringId MultiSegmentId;
    static const Velmora::StringId SectorId;
    static const Velmora::StringId SegmentId;
    static const Velmora::StringId BounceOperatorId;
    static const Velmora::StringId ResilienceId;
    static const Velmora::StringId CutoffId;
    static const Velmora::StringId FrictionId;
    static const Velmora::StringId DomainsId;
    static const Velmora::StringId ForceOperatorId;
    static const Velmora::StringId ForceId;
    static const Velmora::StringId PlaneDomainId;
    static const Velmora::StringId NormalId;
    static const Velmora::StringId DistId;
    static const Velmora::StringId SphereDomainId;
    static const Velmora::StringId RadiusId;

    static const Velmora::StringId ShapePointId;
    static const Velmora::StringId ShapeQuadId;
    static const Velmora::StringId ShapeQuadTriangeStripId;
    static const Velmora::StringId ShapeHexagonId;
    static const Velmora::StringId ShapeLineId;

    /// The names each choice takes: Shape; the "__SELECTED__" of Counter, of Placer, of an
    /// element of Operators and of an element of a bounce operator's Domains. A variant of another
    /// name changes nothing.
    static const std::vector<Velmora::StringId>& ShapeNames();
    static const std::vector<Velmora::StringId>& CounterNames();
    static const std::vector<Velmora::StringId>& PlacerNames();
    static const std::vector<Velmora::StringId>& OperatorNames();
    static const std::vector<Velmora::StringId>& DomainNames();

    /// TextureUnit lies below this; a unit outside 0 to 31 is logged and the last applied one
    /// kept. Thirty-two is the toolkit's and the common drivers' count of texture image units.
    static constexpr int MaxTextureUnits = 32;
    /// A constant-rate counter's MinimumNumberOfParticlesToCreate (created every frame) lies
    /// within 0 to this; out of it the counter's default is kept, with an error record. What it
    /// makes counts toward MaxParticlesPerSecond: past that a frame makes fewer (one record per
    /// counter, the first time), so short frames do not multiply it (Velmora::CappedRateCounter).
    static constexpr int MaxParticlesPerFrame = Velmora::MaxParticlesPerFrame;
    /// NumberOfParticlesPerSecondToCreate and both ends of a random-rate counter's RateRange lie
    /// within 0 to this (NaN is outside); out of it the counter's default is kept, with an error
    /// record. With the default LifeTime of 4 s one emitter then holds at most some 50000 particles.
    static constexpr int MaxParticlesPerSecond = Velmora::MaxParticlesPerSecond;
    /// LifeTime, in seconds, lies above 0 (the toolkit keeps a particle of lifetime 0 or less
    /// for ever) and at most this; out of it the last applied lifetime (first the default 4) is
    /// kept, with an error record. At the highest rate one emitter holds at most some 610000
    /// particles, and the particle system makes room for at most MaxParticlesPerSecond for each
    /// second of LifeTime.
    static constexpr double MaxLifeTime = Velmora::MaxParticleLifeTime;

    /// Builds the particle objects; the default counter and placer groups are stored, not
    /// applied, so the emitter keeps the toolkit's own counter and placer until they are set.
    ParticleComponent();
    ~ParticleComponent() override;

    Velmora::ComponentType GetType() const override;
    /// Hangs the geode and the program below the default layer attach point.
    void OnAddedToEntity(Velmora::Entity& entity) override;
    /// Takes the geode and the program from their parent again.
    void OnRemovedFromEntity(Velmora::Entity& entity) override;
    /// Switches the emitter on or off (off kills every particle) and applies the particle
    /// system's attributes and its particle template. The texture is read as an image asset;
    /// one that is missing, unreadable or refused is logged and the particles go untextured.
    /// An unknown Shape is logged once per value and leaves the template's default shape.
    void Finished() override;

    /// True for "Particle" only.
    virtual bool IsInstanceOf(Velmora::ComponentType type) const;

    void SetShooterThetaRange(const osg::Vec2f& range);
    osg::Vec2f GetShooterThetaRange() const;
    void SetShooterPhiRange(const osg::Vec2f& range);
    osg::Vec2f GetShooterPhiRange() const;
    void SetShooterInitialSpeedRange(const osg::Vec2f& range);
    osg::Vec2f GetShooterInitialSpeedRange() const;
    /// Sets one bound of the initial rotational speed, keeping the other.
    void SetShooterInitialRotationalSpeedMin(const osg::Vec3f& speed);
    osg::Vec3f GetShooterInitialRotationalSpeedMin() const;
    void SetShooterInitialRotationalSpeedMax(const osg::Vec3f& speed);
    osg::Vec3f GetShooterInitialRotationalSpeedMax() const;

    /// Switches all debug drawing of the system, not only the particle shapes.
    void SetDebugOn(bool debugOn);
    bool GetDebugOn() const;

    /// Stores the group (which may be this component's own) and gives the emitter the counter
    /// it selects; a selection without its parameters is logged and keeps the emitter's counter.
    void SetCounter(const Velmora::PropertyMap& counter);
    /// The members stay the component's.
    Velmora::PropertyMap GetCounter() const;
    /// As SetCounter, for the placer.
    void SetPlacer(const Velmora::PropertyMap& placer);
    Velmora::PropertyMap GetPlacer() const;
    /// Stores the list, clears all debug drawing, and rebuilds the program's operators from it,
    /// drawing the bounce operators' domains.
    void SetOperators(const Velmora::PropertyVector& operators);
    Velmora::PropertyVector GetOperators() const;

    osg::Geode* GetGeode() const { return mGeode.get(); }
    osgParticle::ParticleSystem* GetParticleSystem() const { return mParticleSystem.get(); }
    osgParticle::ModularEmitter* GetEmitter() const { return mEmitter.get(); }
    osgParticle::ModularProgram* GetProgram() const { return mProgram.get(); }

private:
    /// Puts the TextureFile image on the particle system's state set at the applied unit.
    void ApplyTexture();

    osg::ref_ptr<osg::Geode> mGeode;
    osg::ref_ptr<osgParticle::ParticleSystem> mParticleSystem;
    osg::ref_ptr<osgParticle::ModularEmitter> mEmitter;
    osg::ref_ptr<osgParticle::ModularProgram> mProgram;
    osg::ref_ptr<osgParticle::RadialShooter> mShooter;
    Velmora::DynamicBoolProperty mDebugOnProperty;
    bool mDebugOn = false;
    Velmora::StringProperty mTextureFile;
    Velmora::BoolProperty mEmissiveParticles;
    Velmora::BoolProperty mEnabled;
    Velmora::BoolProperty mLighting;
    Velmora::IntProperty mTextureUnit;
    int mAppliedTextureUnit = 0;
    Velmora::StringId mReportedShape = 0;
    Velmora::DoubleProperty mLifeTime;
    double mAppliedLifeTime;
    Velmora::FloatProperty mMass;
    Velmora::Vec2Property mSizeRange;
    Velmora::Vec2Property mAlphaRange;
    Velmora::Vec4Property mColorRangeMin;
    Velmora::Vec4Property mColorRangeMax;
    Velmora::DynamicGroupProperty mPlacerProperty;
    Velmora::GroupProperty mPlacer;
    Velmora::DynamicGroupProperty mCounterProperty;
    Velmora::GroupProperty mCounter;
    Velmora::DynamicVec2Property mShooterThetaRange;
    Velmora::DynamicVec2Property mShooterPhiRange;
    Velmora::DynamicVec2Property mShooterInitialSpeedRange;
    Velmora::DynamicVec3Property mShooterInitialRotationalSpeedMin;
    Velmora::DynamicVec3Property mShooterInitialRotationalSpeedMax;
    Velmora::StringIdProperty mShape;
    Velmora::DynamicArrayProperty mOperatorsProperty;
    Velmora::ArrayProperty mOperators;
};

/// The entity system of particle components; not to be confused with the toolkit's particle
/// system drawable.
class ParticleSystem : public Velmora::DefaultEntitySystem<ParticleComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit ParticleSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
