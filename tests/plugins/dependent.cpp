// Test plug-in "dependent": hands over Dependent, which needs the terrain plug-in's Terrain
// system, then a null entry and a second factory named Water, which clashes with terrain's.
#include "testentities.h"

#include <Velmora/componentpluginmanager.h>
#include <Velmora/stringid.h>

namespace {

struct DependentTag
{
    static constexpr const char* Name = "Dependent";
};
struct WaterTag
{
    static constexpr const char* Name = "Water";
};

class DependentFactory : public Velmora::ComponentPluginFactoryImpl<VelmoraTest::TaggedSystem<DependentTag>>
{
public:
    DependentFactory()
        : ComponentPluginFactoryImpl("Dependent", "Needs the terrain")
    {
    }

    void GetDependencies(std::list<Velmora::ComponentType>& deps) override { deps.push_back(Velmora::SID("Terrain")); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void Velmora_dependent(
    std::list<Velmora::ComponentPluginFactory*>& factories)
{
    Velmora::ComponentPluginFactory* dependent = new DependentFactory();
    Velmora::ComponentPluginFactory* missing = nullptr;
    Velmora::ComponentPluginFactory* water =
        new Velmora::ComponentPluginFactoryImpl<VelmoraTest::TaggedSystem<WaterTag>>("Water", "A second water");
    Velmora::AddToList(factories, 3, dependent, missing, water);
}
