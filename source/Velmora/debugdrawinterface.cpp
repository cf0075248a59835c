#include <Velmora/debugdrawinterface.h>

namespace Velmora {

namespace {

// Set once during start-up on the host's thread, before any other thread reads it.
DebugDrawInterface* gDebugDrawInterface = nullptr;

}  // namespace

void SetDebugDrawInterface(DebugDrawInterface* debugDrawInterface)
{
    gDebugDrawInterface = debugDrawInterface;
}

DebugDrawInterface* GetDebugDrawInterface()
{
    return gDebugDrawInterface;
}

}  // namespace Velmora
