// Test plug-in "throwing": its factory entry point hands over a factory and then throws a standard
// exception, as a plug-in that finds something missing at start-up might.
#include "testentities.h"

#include <Velmora/componentpluginmanager.h>

#include <stdexcept>

namespace {

struct ThrownTag
{
    static constexpr const char* Name = "Thrown";
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void Velmora_throwing(
    std::list<Velmora::ComponentPluginFactory*>& factories)
{
    factories.push_back(new Velmora::ComponentPluginFactoryImpl<VelmoraTest::TaggedSystem<ThrownTag>>("Thrown", ""));
    throw std::runtime_error("no licence for Thrown");
}
