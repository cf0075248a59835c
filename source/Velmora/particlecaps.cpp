#include <Velmora/particlecaps.h>

#include <Velmora/log.h>

#include <algorithm>
#include <cmath>

namespace Velmora {

CappedRateCounter::CappedRateCounter(const osgParticle::ConstantRateCounter& counter)
    : osgParticle::ConstantRateCounter(counter)
{
}

CappedRateCounter::CappedRateCounter(const CappedRateCounter& copy, const osg::CopyOp& copyOp)
    : osgParticle::ConstantRateCounter(copy, copyOp)
    , mAllowance(copy.mAllowance)
    , mCutLogged(copy.mCutLogged)
{
}

osg::Object* CappedRateCounter::cloneType() const
{
    return new CappedRateCounter;
}

osg::Object* CappedRateCounter::clone(const osg::CopyOp& copyOp) const
{
    return new CappedRateCounter(*this, copyOp);
}

int CappedRateCounter::numParticlesToCreate(double dt) const
{
    constexpr double cap = MaxParticlesPerSecond;
    const double step = dt > 0.0 ? std::min(dt, 1.0) : 0.0;
    mAllowance = std::min(mAllowance + cap * step, cap);
    const int wanted = osgParticle::ConstantRateCounter::numParticlesToCreate(step);
    // Rounded up, so a counter at the cap is never cut by the two sums' rounding; the allowance
    // then runs at most one particle below zero.
    const int allowed = std::max(0, std::min(wanted, static_cast<int>(std::ceil(mAllowance))));
    mAllowance -= allowed;
    if (allowed < wanted && !mCutLogged)
    {
        mCutLogged = true;
        VELMORA_LOG_AS(LogLevel::SeverityWarning, "ParticleCounter",
                       "Particle counter asked for " << wanted << " particles in a frame of " << dt << " s; cut to "
                                                     << allowed << " to stay within " << MaxParticlesPerSecond
                                                     << " particles a second");
    }
    return allowed;
}

int CappedRateCounter::getEstimatedMaxNumOfParticles(double lifeTime) const
{
    // The toolkit's estimate takes the per-frame minimum 60 times a second, whatever the cap, and
    // sizes the particle system's buffers by it.
    return std::min(osgParticle::ConstantRateCounter::getEstimatedMaxNumOfParticles(lifeTime),
                    static_cast<int>(MaxParticlesPerSecond * lifeTime));
}

}  // namespace Velmora
