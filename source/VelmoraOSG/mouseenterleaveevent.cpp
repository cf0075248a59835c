/*
 * Builds an event that carries the one flag given.
 */
#include <VelmoraOSG/mouseenterleaveevent.h>

namespace VelmoraOSG {

MouseEnterLeaveEvent::MouseEnterLeaveEvent(bool flag)
    : mFlag(flag)
{
}

MouseEnterLeaveEvent::~MouseEnterLeaveEvent() = default;

}  // namespace VelmoraOSG
