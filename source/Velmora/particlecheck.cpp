/*
 * Tests the emitters and particle systems among a model's objects against the particle caps and
 * stops at the first refusal. An emitter must have its parts, then a counter within the caps, then
 * a template with a bounded lifetime; a particle system has only its default template tested.
 * Passing can change the model, since constant-rate counters are swapped in place, and swaps made
 * before a later refusal remain.
 */
#include "particlecheck.h"

#include <Velmora/particlecaps.h>

#include <osgParticle/ModularEmitter>
#include <osgParticle/ParticleSystem>
#include <osgParticle/RandomRateCounter>

#include <sstream>

namespace Velmora {

namespace {

// Written so that NaN is outside.
bool Within(double value, double maximum)
{
    return value >= 0.0 && value <= maximum;
}

// Default stream formatting keeps messages short: 0.5 stays "0.5", where std::to_string would give
// "0.500000".
template <typename Value>
std::string Text(const Value& value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Zero is refused because the toolkit takes a lifetime of zero or less as endless. NaN fails both
// comparisons and is refused too.
bool CheckTemplate(const osgParticle::Particle& particle, std::string& why)
{
    const double lifeTime = particle.getLifeTime();
    if (lifeTime > 0.0 && lifeTime <= MaxParticleLifeTime)
    {
        return true;
    }
    why = "particles that live " + Text(lifeTime) + " s, outside above 0 to " + Text(MaxParticleLifeTime) + " s";
    return false;
}

bool CheckCounter(osgParticle::ModularEmitter& emitter, std::string& why)
{
    if (auto* random = dynamic_cast<const osgParticle::RandomRateCounter*>(emitter.getCounter()))
    {
        const osgParticle::rangef& range = random->getRateRange();
        if (Within(range.minimum, MaxParticlesPerSecond) && Within(range.maximum, MaxParticlesPerSecond))
        {
            return true;
        }
        why = "an emitter whose counter makes " + Text(range.minimum) + " to " + Text(range.maximum) +
              " particles a second, outside 0 to " + Text(MaxParticlesPerSecond);
        return false;
    }
    auto* constant = dynamic_cast<osgParticle::ConstantRateCounter*>(emitter.getCounter());
    // The cast also gives null for a null counter, so no separate test is needed before it.
    if (constant == nullptr)
    {
        why = "an emitter without a counter";
        return false;
    }
    const int minimum = constant->getMinimumNumberOfParticlesToCreate();
    const double perSecond = constant->getNumberOfParticlesPerSecondToCreate();
    if (!Within(minimum, MaxParticlesPerFrame))
    {
        why = "an emitter whose counter makes at least " + Text(minimum) + " particles a frame, outside 0 to " +
              Text(MaxParticlesPerFrame);
        return false;
    }
    if (!Within(perSecond, MaxParticlesPerSecond))
    {
        why = "an emitter whose counter makes " + Text(perSecond) + " particles a second, outside 0 to " +
              Text(MaxParticlesPerSecond);
        return false;
    }
    // A counter already capped is kept, so checking a model again does not reset its allowance.
    if (dynamic_cast<CappedRateCounter*>(constant) == nullptr)
    {
        // The settings are copied before the emitter lets go of the old counter, which may be
        // destroyed here; `constant` must not be used afterwards.
        emitter.setCounter(new CappedRateCounter(*constant));
    }
    return true;
}

bool CheckEmitter(osgParticle::ModularEmitter& emitter, std::string& why)
{
    // The toolkit's emitter reaches through each of them every frame.
    if (emitter.getPlacer() == nullptr || emitter.getShooter() == nullptr)
    {
        why = "an emitter without a placer or a shooter";
        return false;
    }
    // The counter goes first, so it may already be replaced when the template is refused.
    return CheckCounter(emitter, why) && CheckTemplate(emitter.getParticleTemplate(), why);
}

}  // namespace

bool CheckModelParticles(const std::vector<osg::ref_ptr<osg::Object>>& objects, std::string& why)
{
    for (const osg::ref_ptr<osg::Object>& object : objects)
    {
        auto* emitter = dynamic_cast<osgParticle::ModularEmitter*>(object.get());
        auto* particles = dynamic_cast<const osgParticle::ParticleSystem*>(object.get());
        // Objects of neither kind pass, null ones included, since the casts then give null.
        const bool passed = emitter != nullptr     ? CheckEmitter(*emitter, why)
                            : particles != nullptr ? CheckTemplate(particles->getDefaultParticleTemplate(), why)
                                                   : true;
        if (!passed)
        {
            return false;
        }
    }
    return true;
}

}  // namespace Velmora
