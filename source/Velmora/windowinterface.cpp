#include <Velmora/windowinterface.h>

namespace Velmora {

namespace {

// Set once during start-up on the host's thread, before any other thread reads it.
WindowInterface* gWindowInterface = nullptr;

}  // namespace

void SetWindowInterface(WindowInterface* windowInterface)
{
    gWindowInterface = windowInterface;
}

WindowInterface* GetWindowInterface()
{
    return gWindowInterface;
}

}  // namespace Velmora
