#pragma once

#include <osg/Object>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace Velmora {

/// Checks the particle emitters and systems among a model's objects, as WalkContent lists them,
/// against the caps the Particle component keeps (Velmora/particlecaps.h): every particle
/// template's lifetime above 0 and at most MaxParticleLifeTime; a constant-rate counter's minimum
/// and rate, and both ends of a random-rate counter's range, within their caps; an emitter with a
/// counter, a placer and a shooter, each of which the toolkit's emitter reaches through every
/// frame. A constant-rate counter that passes is replaced by a CappedRateCounter of its settings.
/// False, with the reason in `why`, at the first that fails.
bool CheckModelParticles(const std::vector<osg::ref_ptr<osg::Object>>& objects, std::string& why);

}  // namespace Velmora
