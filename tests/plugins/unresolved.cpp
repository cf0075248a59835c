// Test plug-in "unresolved": its factory entry point calls a function that no library defines, so
// the library works only where symbols are bound on first use, and then ends the process there.
#include <Velmora/componentpluginmanager.h>

extern "C" void VelmoraTestDefinedNowhere();

extern "C" __attribute__((visibility("default"))) void Velmora_unresolved(
    std::list<Velmora::ComponentPluginFactory*>&)
{
    VelmoraTestDefinedNowhere();
}
