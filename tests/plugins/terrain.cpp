// Test plug-in "terrain": a message type and two factories, Terrain and Water. Both entry points
// log through the host's log manager, and the factory entry point records which process-wide
// objects the plug-in reaches.
#include "singletonview.h"
#include "testentities.h"

#include <Velmora/componentpluginmanager.h>
#include <Velmora/log.h>
#include <Velmora/message.h>
#include <Velmora/stringid.h>

namespace {

// The tags hold nothing but a name; as separate types they make each TaggedSystem below a separate
// class.
struct TerrainTag
{
    static constexpr const char* Name = "Terrain";
};
struct WaterTag
{
    static constexpr const char* Name = "Water";
};

class TerrainMessage : public Velmora::Message
{
public:
    static const Velmora::MessageType TYPE;

    TerrainMessage()
        : Velmora::Message(TYPE)
    {
    }

    Velmora::Message* Clone() const override { return CloneContainer<TerrainMessage>(); }
};

// Initialised when the library is loaded, so the id exists before either entry point is called.
const Velmora::MessageType TerrainMessage::TYPE = Velmora::SID("TerrainMessage");

// Its pointers stay null until Velmora_terrain runs. Static storage keeps the address handed out
// by TerrainSingletonView valid for as long as the library is loaded.
VelmoraTest::SingletonView recordedView;

}  // namespace

extern "C" __attribute__((visibility("default"))) void VelmoraMessages_terrain(Velmora::MessageFactory& factory)
{
    factory.AddMessageType<TerrainMessage>();
    VELMORA_LOG_DEBUG("terrain messages registered");
}

extern "C" __attribute__((visibility("default"))) void Velmora_terrain(
    std::list<Velmora::ComponentPluginFactory*>& factories)
{
    // The calls are made from inside the plug-in so that the addresses are the ones its own code
    // resolves to; a second copy of a singleton would show as a different pointer.
    recordedView.logManager = Velmora::LogManager::GetInstance();
    recordedView.messageFactory = Velmora::MessageFactory::GetInstance();
    recordedView.pluginManager = Velmora::ComponentPluginManager::GetInstance();
    recordedView.stringIdManager = Velmora::StringIdManager::GetInstance();

    Velmora::ComponentPluginFactory* terrain =
        new Velmora::ComponentPluginFactoryImpl<VelmoraTest::TaggedSystem<TerrainTag>>("Terrain", "The ground");
    Velmora::ComponentPluginFactory* water =
        new Velmora::ComponentPluginFactoryImpl<VelmoraTest::TaggedSystem<WaterTag>>("Water", "");
    // The 2 is the number of factories that follow and has to change with them.
    Velmora::AddToList(factories, 2, terrain, water);
    VELMORA_LOG_DEBUG("terrain factories handed over");
}

// Unmangled because of extern "C", so it can be looked up by its plain name.
extern "C" __attribute__((visibility("default"))) const VelmoraTest::SingletonView* TerrainSingletonView()
{
    return &recordedView;
}
