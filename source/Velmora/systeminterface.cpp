#include <Velmora/systeminterface.h>

namespace Velmora {

namespace {

// Set once during start-up on the host's thread, before any other thread reads it.
SystemInterface* gSystemInterface = nullptr;

}  // namespace

void SetSystemInterface(SystemInterface* systemInterface)
{
    gSystemInterface = systemInterface;
}

SystemInterface* GetSystemInterface()
{
    return gSystemInterface;
}

}  // namespace Velmora
