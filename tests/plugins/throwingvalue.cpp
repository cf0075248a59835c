// Test plug-in "throwingvalue": its message entry point throws a plain number, no standard
// exception, so its factory entry point must never be called.
#include "testentities.h"

#include <Velmora/componentpluginmanager.h>

namespace {

struct NeverTag
{
    static constexpr const char* Name = "Never";
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void VelmoraMessages_throwingvalue(Velmora::MessageFactory&)
{
    throw 42;
}

extern "C" __attribute__((visibility("default"))) void Velmora_throwingvalue(
    std::list<Velmora::ComponentPluginFactory*>& factories)
{
    factories.push_back(new Velmora::ComponentPluginFactoryImpl<VelmoraTest::TaggedSystem<NeverTag>>("Never", ""));
}
