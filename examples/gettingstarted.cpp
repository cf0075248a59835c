// A host of the core library alone, in the order a host sets the framework up: a log listener,
// a system interface, the data paths, the default systems and factories, then its own factory.
// The first run makes a map: entities of its own component and one spawned from a spawner, saved
// and loaded back. A later run in the same folder loads the map the first one saved. Every run
// then sends and queues messages.
//
//   velmora_getting_started --projectAssets <writable folder>
//
// Prints what it does and exits with 0 when every step worked.
#include <Velmora/component.h>
#include <Velmora/componentpluginfactory.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/message.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/spawner.h>
#include <Velmora/startup.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>

#include <osg/ref_ptr>
#include <osgDB/FileUtils>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

using namespace Velmora;

namespace {

// Without the binding the host supplies the system interface: the map system finds its files
// through it, and the frame calls come from the host's own loop.
class HostSystemInterface : public SystemInterface
{
public:
    HostSystemInterface(EntityManager& entityManager, int argc, char** argv)
        : mEntityManager(entityManager)
        , mArgC(argc)
        , mArgV(argv)
    {
    }

    // One frame of 1/60 s: queued messages due by the new simulation time are delivered.
    void EmitTickMessagesAndQueuedMessages() override
    {
        mSimulationTime += 1.0 / 60.0;
        mEntityManager.GetMessagePump().EmitQueuedMessages(mSimulationTime);
    }
    void EmitPostUpdateMessage() override {}
    float GetDeltaSimTime() const override { return 1.0f / 60.0f; }
    float GetDeltaRealTime() const override { return 1.0f / 60.0f; }
    float GetTimeScale() const override { return 1.0f; }
    void SetTimeScale(float) override {}
    double GetSimulationTime() const override { return mSimulationTime; }
    void SetSimulationTime(double time) override { mSimulationTime = time; }
    void SetSimulationClockTime(unsigned long long) override {}
    unsigned long long GetSimulationClockTime() const override { return 0; }
    unsigned long long GetRealClockTime() override { return 0; }
    std::string FindDataFile(const std::string& fileName) override { return osgDB::findDataFile(fileName); }
    bool FileExists(const std::string& path) override { return osgDB::fileExists(path); }
    int GetArgC() override { return mArgC; }
    char** GetArgV() override { return mArgV; }

private:
    EntityManager& mEntityManager;
    int mArgC;
    char** mArgV;
    double mSimulationTime = 0.0;
};

// A component with two properties. Its type is the string id of "Robot", the name its
// factory is registered under and the type attribute of its entries in map files.
class RobotComponent : public Component
{
public:
    static const ComponentType TYPE;
    static const StringId LabelId;
    static const StringId SpeedId;

    RobotComponent()
        : mSpeed(1.0f)
    {
        Register(LabelId, &mLabel);
        Register(SpeedId, &mSpeed);
    }

    ComponentType GetType() const override { return TYPE; }

private:
    StringProperty mLabel;
    FloatProperty mSpeed;
};

const ComponentType RobotComponent::TYPE = SID("Robot");
const StringId RobotComponent::LabelId = SID("Label");
const StringId RobotComponent::SpeedId = SID("Speed");

// The entity system that creates, stores and deletes the robot components.
class RobotSystem : public DefaultEntitySystem<RobotComponent>
{
public:
    using DefaultEntitySystem<RobotComponent>::DefaultEntitySystem;
};

// A message class with its own Clone, so it can be queued: the queue stores a clone.
class RobotArrivedMessage : public Message
{
public:
    static const MessageType TYPE;
    static const StringId RobotId;

    RobotArrivedMessage()
        : Message(TYPE)
    {
        Register(RobotId, &mRobot);
    }

    Message* Clone() const override { return CloneContainer<RobotArrivedMessage>(); }

private:
    UIntProperty mRobot;
};

const MessageType RobotArrivedMessage::TYPE = SID("RobotArrivedMessage");
const StringId RobotArrivedMessage::RobotId = SID("Robot");

// Counts arrivals. The pump holds a plain pointer to it through the delegate, so it
// unregisters before it goes.
class ArrivalCounter
{
public:
    explicit ArrivalCounter(MessagePump& pump)
        : mPump(pump)
        , mHandler(this, &ArrivalCounter::OnArrived)
    {
        mPump.RegisterForMessages(RobotArrivedMessage::TYPE, mHandler, MessagePump::PRIORITY_DEFAULT,
                                  "ArrivalCounter::OnArrived");
    }

    ~ArrivalCounter() { mPump.UnregisterForMessages(RobotArrivedMessage::TYPE, mHandler); }

    ArrivalCounter(const ArrivalCounter&) = delete;
    ArrivalCounter& operator=(const ArrivalCounter&) = delete;

    int Count() const { return mCount; }

private:
    void OnArrived(const Message& message)
    {
        ++mCount;
        std::cout << "robot " << message.GetUInt(RobotArrivedMessage::RobotId) << " arrived\n";
    }

    MessagePump& mPump;
    MessageHandlerDelegate mHandler;
    int mCount = 0;
};

std::string OptionValue(int argc, char** argv, const std::string& option)
{
    for (int index = 1; index + 1 < argc; ++index)
    {
        if (argv[index] == option)
        {
            return argv[index + 1];
        }
    }
    return std::string();
}

// A new entity of the map, with a robot component.
void NewRobot(EntityManager& entityManager, const std::string& mapPath, const std::string& label)
{
    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);
    Component* map = nullptr;
    entity->CreateComponent(MapComponent::TYPE, map);
    // Only this makes the entity part of the map: without it, it is left out when the map is saved.
    map->SetString(MapComponent::MapNameId, mapPath);
    Component* robot = nullptr;
    entity->CreateComponent(RobotComponent::TYPE, robot);
    robot->SetString(RobotComponent::LabelId, label);
    robot->Finished();
}

bool Check(bool condition, const std::string& step)
{
    std::cout << (condition ? "ok:     " : "FAILED: ") << step << "\n";
    return condition;
}

// A new map with a robot made in code and one spawned from a spawner, saved under the data folder,
// unloaded and loaded back.
bool MakeMap(EntityManager& entityManager, MapSystem& mapSystem, const std::string& dataFolder,
             const std::string& mapPath)
{
    bool ok = Check(mapSystem.AddEmptyMap(dataFolder, mapPath), "an empty map to fill");
    NewRobot(entityManager, mapPath, "scout");

    // A spawner: a named template of component values, owned by the map system's store and saved
    // with its map.
    osg::ref_ptr<Spawner> spawner = new Spawner("FastRobot", mapPath, nullptr);
    GroupProperty values;
    values.Add(RobotComponent::SpeedId, new FloatProperty(5.0f));
    spawner->AddComponent(RobotComponent::TYPE, values);
    mapSystem.AddSpawner(*spawner);
    Entity* spawned = nullptr;
    entityManager.CreateEntity(spawned);
    Component* map = nullptr;
    spawned->CreateComponent(MapComponent::TYPE, map);
    map->SetString(MapComponent::MapNameId, mapPath);
    ok &= Check(mapSystem.Spawn("FastRobot", *spawned), "a spawn from the spawner");
    RobotComponent* fast = nullptr;
    spawned->GetComponent(fast);
    ok &= Check(fast != nullptr && fast->GetFloat(RobotComponent::SpeedId) == 5.0f, "the spawned robot is fast");

    // Save the map, unload it, load it back.
    ok &= Check(mapSystem.SaveMap(mapPath), "the map is saved");
    ok &= Check(mapSystem.UnloadMap(mapPath), "the map is unloaded");
    ok &= Check(!entityManager.HasEntities(), "its entities are gone");
    ok &= Check(mapSystem.LoadMap(mapPath), "the map loads back");
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dataFolder = OptionValue(argc, argv, "--projectAssets");
    if (dataFolder.empty())
    {
        std::cerr << "usage: velmora_getting_started --projectAssets <writable folder>\n";
        return 2;
    }

    // 1. A log listener: nothing is logged anywhere until a host adds one.
    LogManager::GetInstance()->AddListener(new ConsoleLogHandler);

    // 2. The system interface, before anything that looks for files.
    EntityManager entityManager;
    HostSystemInterface systemInterface(entityManager, argc, argv);
    SetSystemInterface(&systemInterface);

    // 3. The data paths: --projectAssets and --baseAssets join the toolkit's data-file search.
    SetupDataPaths(argc, argv, false);

    // 4. The map system and the core's factories.
    AddDefaultEntitySystemsAndFactories(argc, argv, entityManager);
    MapSystem* mapSystem = nullptr;
    entityManager.GetES(mapSystem);

    // 5. The host's own factories, named by their component type's name. The manager owns a
    //    factory it accepts; a refused one stays the caller's.
    auto* factory = new ComponentPluginFactoryImpl<RobotSystem>("Robot", "Robots that move");
    if (!ComponentPluginManager::GetInstance()->AddFactory(factory))
    {
        delete factory;
    }

    bool ok = true;

    // The map: made, saved and loaded back by the first run; loaded by every later one. A map that
    // exists already cannot be made again (AddEmptyMap refuses it), so a host checks first.
    const std::string mapPath = "robots.velmap";
    if (mapSystem->MapExists(mapPath))
    {
        ok &= Check(mapSystem->LoadMap(mapPath), "the map an earlier run saved loads");
    }
    else
    {
        ok &= MakeMap(entityManager, *mapSystem, dataFolder, mapPath);
    }
    ok &= Check(entityManager.HasEntitySystem(RobotComponent::TYPE), "the robot system started on demand");
    std::vector<EntityId> loaded;
    mapSystem->GetEntitiesInMap(mapPath, loaded);
    ok &= Check(loaded.size() == 2, "with both robots");
    std::vector<std::string> robots;
    for (const EntityId id : loaded)
    {
        Component* robot = nullptr;
        if (entityManager.GetComponent(id, RobotComponent::TYPE, robot, false))
        {
            robots.push_back(robot->GetString(RobotComponent::LabelId) + " " + robot->GetString(RobotComponent::SpeedId));
        }
    }
    std::sort(robots.begin(), robots.end());
    ok &= Check(robots == std::vector<std::string>{" 5.0000000000", "scout 1.0000000000"}, "with their values");

    // Messages: emitted at once, or queued as clones until the host's frame flushes the queue.
    ArrivalCounter counter(entityManager.GetMessagePump());
    RobotArrivedMessage arrived;
    arrived.SetUInt(RobotArrivedMessage::RobotId, loaded.empty() ? 0 : loaded.front());
    entityManager.GetMessagePump().EmitMessage(arrived);
    entityManager.GetMessagePump().EnqueueMessage(arrived);
    ok &= Check(counter.Count() == 1, "an emitted message reaches its handler at once");
    systemInterface.EmitTickMessagesAndQueuedMessages();
    ok &= Check(counter.Count() == 2, "a queued message reaches it in the next frame");

    // The system interface must outlive every call that may use it.
    mapSystem->UnloadMap(mapPath);
    SetSystemInterface(nullptr);
    return ok ? 0 : 1;
}
