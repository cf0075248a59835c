#pragma once

#include <osgParticle/ConstantRateCounter>

namespace Velmora {

/// The caps every particle emitter the framework runs stays within, the Particle component's and
/// those of a model read as content: a constant-rate counter's per-frame minimum lies within 0 to
/// MaxParticlesPerFrame, a rate within 0 to MaxParticlesPerSecond, and a particle's lifetime, in
/// seconds, above 0 (the toolkit keeps a particle of lifetime 0 or less for ever) and at most
/// MaxParticleLifeTime.
constexpr int MaxParticlesPerFrame = 1000;
constexpr int MaxParticlesPerSecond = 10000;
constexpr double MaxParticleLifeTime = 60.0;

/// A constant-rate counter whose every particle, those of the per-frame minimum included, counts
/// toward MaxParticlesPerSecond: a frame makes what the simulated time since the counter began
/// allows at that rate, with at most one second's worth saved up, however short or long the
/// frames, and the first frame it makes fewer than asked it logs that once, as a warning. The
/// particles it tells the toolkit to make room for are at most MaxParticlesPerSecond for each
/// second of their lifetime. Its class name stays the toolkit's, so a written scene reads back
/// anywhere.
class CappedRateCounter : public osgParticle::ConstantRateCounter
{
public:
    CappedRateCounter() = default;
    /// Takes the settings of a toolkit counter, with a fresh allowance.
    explicit CappedRateCounter(const osgParticle::ConstantRateCounter& counter);
    CappedRateCounter(const CappedRateCounter& copy, const osg::CopyOp& copyOp = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override;
    osg::Object* clone(const osg::CopyOp& copyOp) const override;

    int numParticlesToCreate(double dt) const override;
    int getEstimatedMaxNumOfParticles(double lifeTime) const override;

protected:
    ~CappedRateCounter() override = default;

private:
    mutable double mAllowance = 0.0;
    mutable bool mCutLogged = false;
};

}  // namespace Velmora
