// A plug-in library with one component type, "Beacon": the plug-in of the README's "Writing a
// plug-in". Built as libbeacons.so, it is loaded by a scene that names the library "beacons"
// (data/scenes/beacons.velscene) or by ComponentPluginManager::AddPlugin.
#include <Velmora/component.h>
#include <Velmora/componentpluginfactory.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <list>

namespace {

// A light that blinks once a period, in seconds.
class BeaconComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId PeriodId;

    BeaconComponent()
        : mPeriod(1.0f)
    {
        Register(PeriodId, &mPeriod);
    }

    Velmora::ComponentType GetType() const override { return TYPE; }

private:
    Velmora::FloatProperty mPeriod;
};

const Velmora::ComponentType BeaconComponent::TYPE = Velmora::SID("Beacon");
const Velmora::StringId BeaconComponent::PeriodId = Velmora::SID("Period");

using BeaconSystem = Velmora::DefaultEntitySystem<BeaconComponent>;

}  // namespace

// The entry point, looked up by name: "Velmora_" followed by the plug-in's name, the library's
// file name without "lib" and ".so". It hands over new factories, each named after its component
// type; the plug-in manager owns those it accepts and keeps the library loaded for their code.
extern "C" __attribute__((visibility("default"))) void Velmora_beacons(
    std::list<Velmora::ComponentPluginFactory*>& factories)
{
    factories.push_back(new Velmora::ComponentPluginFactoryImpl<BeaconSystem>("Beacon", "Blinking beacons"));
}
