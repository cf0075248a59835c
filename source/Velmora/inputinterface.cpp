/*
 * Supplies defaults for input handling and keeps the process-wide pointer through which code
 * reaches the input interface. The callback base class ignores its arguments and answers false
 * wherever a result is expected, so a derived class overrides just the events it cares about. The
 * host calls SetInputInterface first; GetInputInterface then hands the same pointer to later
 * callers.
 */
#include <Velmora/inputinterface.h>

#include <Velmora/stringid.h>

namespace Velmora {

namespace {

// Set once during start-up on the host's thread, before any other thread reads it.
InputInterface* gInputInterface = nullptr;

}  // namespace

const StringId InputInterface::MouseXId = SID("MouseX");
const StringId InputInterface::MouseYId = SID("MouseY");
const StringId InputInterface::MouseXRawId = SID("MouseXRaw");
const StringId InputInterface::MouseYRawId = SID("MouseYRaw");
const StringId InputInterface::MouseDeltaXId = SID("MouseDeltaX");
const StringId InputInterface::MouseDeltaYId = SID("MouseDeltaY");
const StringId InputInterface::MouseDeltaXRawId = SID("MouseDeltaXRaw");
const StringId InputInterface::MouseDeltaYRawId = SID("MouseDeltaYRaw");

// A value outside the four phases yields "UNKNOWN" instead of failing, so the result can always be
// printed.
std::string TouchPhase::ToString(e phase)
{
    switch (phase)
    {
    case BEGAN:
        return "BEGAN";
    case MOVED:
        return "MOVED";
    case STATIONARY:
        return "STATIONARY";
    case ENDED:
        return "ENDED";
    default:
        return "UNKNOWN";
    }
}

bool InputCallbackInterface::KeyUp(const std::string&, bool, unsigned int)
{
    return false;
}

bool InputCallbackInterface::KeyDown(const std::string&, bool, unsigned int)
{
    return false;
}

bool InputCallbackInterface::MouseButtonUp(int, bool, unsigned int)
{
    return false;
}

bool InputCallbackInterface::MouseButtonDown(int, bool, unsigned int)
{
    return false;
}

bool InputCallbackInterface::MouseWheel(int, bool, unsigned int)
{
    return false;
}

bool InputCallbackInterface::MouseMove(float, float, bool, unsigned int)
{
    return false;
}

void InputCallbackInterface::MouseEnterLeave(bool, unsigned int)
{
}

void SetInputInterface(InputInterface* inputInterface)
{
    // Stores the bare pointer without taking ownership; passing null clears it again.
    gInputInterface = inputInterface;
}

InputInterface* GetInputInterface()
{
    // Null until SetInputInterface has run.
    return gInputInterface;
}

}  // namespace Velmora
