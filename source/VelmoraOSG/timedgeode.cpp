/*
 * Defines TimedGeode's destructor, which does nothing beyond destroying members and bases.
 */
#include <VelmoraOSG/timedgeode.h>

namespace VelmoraOSG {

TimedGeode::~TimedGeode() = default;

}  // namespace VelmoraOSG
