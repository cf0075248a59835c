// The map component and the map system: entity identity, scene membership, maps, scenes and
// the spawner store. Both log under this unit.
#include <Velmora/mapcomponent.h>

#include <Velmora/assetreader.h>
#include <Velmora/commandmessages.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/containerwatch.h>
#include <Velmora/log.h>
#include <Velmora/mapsystem.h>
#include <Velmora/rapidxmlmapencoder.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>

#include "mapfilereport.h"
#include "propertyconversion.h"

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Velmora {

const ComponentType MapComponent::TYPE = SID("Map");
const StringId MapComponent::EntityNameId = SID("EntityName");
const StringId MapComponent::MapNameId = SID("MapName");
const StringId MapComponent::SpawnerNameId = SID("SpawnerName");
const StringId MapComponent::UniqueIdId = SID("UniqueId");
const StringId MapComponent::SaveWithMapId = SID("SaveWithMap");
const StringId MapComponent::VisibleInEntityListId = SID("VisibleInEntityList");
const ComponentType MapSystem::TYPE = SID("Map");

namespace {

// The map system of the entity manager, reached with a checked cast.
MapSystem* MapSystemOf(EntityManager& entityManager)
{
    return dynamic_cast<MapSystem*>(entityManager.GetEntitySystem(MapComponent::TYPE));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MapComponent

MapComponent::MapComponent()
    : mEntityNameProperty(DynamicStringProperty::SetValueCB(this, &MapComponent::SetEntityName),
                          DynamicStringProperty::GetValueCB(this, &MapComponent::GetEntityName))
    , mSpawnerNameProperty(DynamicStringProperty::SetValueCB(this, &MapComponent::SetSpawnerName),
                           DynamicStringProperty::GetValueCB(this, &MapComponent::GetSpawnerName))
    , mUniqueIdProperty(DynamicStringProperty::SetValueCB(this, &MapComponent::SetUniqueId),
                        DynamicStringProperty::GetValueCB(this, &MapComponent::GetUniqueId))
    , mUniqueId(CreateUniqueIdString())
    , mIndexedUniqueId(mUniqueId)
    , mSaveWithMap(true)
    , mVisibleInEntityList(true)
{
    Register(EntityNameId, &mEntityNameProperty);
    Register(MapNameId, &mMapName);
    Register(SpawnerNameId, &mSpawnerNameProperty);
    Register(UniqueIdId, &mUniqueIdProperty);
    Register(SaveWithMapId, &mSaveWithMap);
    Register(VisibleInEntityListId, &mVisibleInEntityList);
}

void MapComponent::OnAddedToEntity(Entity& entity)
{
    mOwner = &entity;
}

void MapComponent::SetEntityName(const std::string& name)
{
    if (name == mEntityName)
    {
        return;
    }
    mEntityName = name;
    // A component outside any entity (such as the template the map writer compares against)
    // has nobody to tell.
    if (mOwner == nullptr)
    {
        return;
    }
    EntityNameUpdatedMessage message;
    message.SetAboutEntity(mOwner->GetId());
    message.SetEntityName(name);
    message.SetUniqueId(mUniqueId);
    mOwner->GetEntityManager().GetMessagePump().EmitMessage(message);
}

std::string MapComponent::GetSpawnerName() const
{
    return mSpawner.valid() ? mSpawner->GetName() : std::string();
}

void MapComponent::SetSpawnerName(const std::string& name)
{
    Spawner* spawner = nullptr;
    MapSystem* mapSystem = mOwner != nullptr ? MapSystemOf(mOwner->GetEntityManager()) : nullptr;
    if (!name.empty() && mapSystem != nullptr)
    {
        mapSystem->GetSpawner(name, spawner);
    }
    mSpawner = spawner;
}

void MapComponent::KeepUnloadedComponent(const std::string& typeName, const std::string& element)
{
    mUnloadedComponents.emplace(typeName, element);
}

void MapComponent::KeepUnloadedProperty(ComponentType type, const std::string& element)
{
    mUnloadedProperties.emplace(type, element);
}

void MapComponent::SetUniqueId(const std::string& id)
{
    // A change asked for while another is announced starts from the id the index holds by then.
    const std::string previous = mIndexedUniqueId;
    if (id == previous || mOwner == nullptr)
    {
        return;
    }
    EntityManager& entityManager = mOwner->GetEntityManager();
    const EntityId owner = mOwner->GetId();
    MapSystem* mapSystem = MapSystemOf(entityManager);
    if (mapSystem == nullptr)
    {
        return;
    }
    const std::string free = mapSystem->FirstFreeUniqueId(id, previous);
    mIndexedUniqueId = free;
    // A handler of the announcement may delete this component, also by killing the entity.
    const ContainerWatch watch(*this);
    const bool changed = mapSystem->OnEntityChangedUniqueId(owner, previous, free);
    if (watch.Destroyed())
    {
        return;
    }
    if (!changed)
    {
        mIndexedUniqueId = previous;
        return;
    }
    // A handler that changed the id again has stored its own, which the index holds now.
    if (mIndexedUniqueId == free)
    {
        mUniqueId = free;
    }
}

std::string DescribeEntity(const Entity* entity)
{
    if (entity == nullptr)
    {
        return "0";
    }
    Component* component = nullptr;
    if (!entity->GetComponent(MapComponent::TYPE, component, false))
    {
        return std::to_string(entity->GetId());
    }
    const auto& map = static_cast<const MapComponent&>(*component);
    const std::string fromFile = EntityBeingRead::UniqueIdOf(entity->GetId());
    const std::string mapName = map.GetString(MapComponent::MapNameId);
    return (fromFile.empty() ? map.GetUniqueId() : fromFile) +
           (mapName.empty() ? std::string() : " (map " + mapName + ")");
}

// ---------------------------------------------------------------------------------------------
// MapSystem: construction, components and the unique-id index

MapSystem::MapSystem(EntityManager& entityManager)
    : DefaultEntitySystem<MapComponent>(entityManager)
    , mSpawnEntityHandler(this, &MapSystem::OnSpawnEntity)
    , mDeleteEntityHandler(this, &MapSystem::OnDeleteEntity)
    , mStopSystemHandler(this, &MapSystem::OnStopSystem)
    , mSetComponentPropertiesHandler(this, &MapSystem::OnSetComponentProperties)
    , mSetSystemPropertiesHandler(this, &MapSystem::OnSetSystemProperties)
    , mSceneHandler(this, &MapSystem::OnSceneMessage)
    , mRequestedType(SIDHash(mRequestedTypeName))
{
    MessagePump& pump = entityManager.GetMessagePump();
    pump.RegisterForMessages(SpawnEntityMessage::TYPE, mSpawnEntityHandler, MessagePump::PRIORITY_DEFAULT,
                             "MapSystem::OnSpawnEntity");
    pump.RegisterForMessages(DeleteEntityMessage::TYPE, mDeleteEntityHandler, MessagePump::PRIORITY_DEFAULT,
                             "MapSystem::OnDeleteEntity");
    pump.RegisterForMessages(StopSystemMessage::TYPE, mStopSystemHandler, MessagePump::PRIORITY_DEFAULT,
                             "MapSystem::OnStopSystem");
    pump.RegisterForMessages(SetComponentPropertiesMessage::TYPE, mSetComponentPropertiesHandler,
                             MessagePump::PRIORITY_DEFAULT, "MapSystem::OnSetComponentProperties");
    pump.RegisterForMessages(SetSystemPropertiesMessage::TYPE, mSetSystemPropertiesHandler,
                             MessagePump::PRIORITY_DEFAULT, "MapSystem::OnSetSystemPropertie");
    // Highest: the mark is set before the scene-following handlers look at it.
    pump.RegisterForMessages(EntityAddedToSceneMessage::TYPE, mSceneHandler, MessagePump::PRIORITY_HIGHEST,
                             "MapSystem::OnSceneMessage");
    pump.RegisterForMessages(EntityRemovedFromSceneMessage::TYPE, mSceneHandler, MessagePump::PRIORITY_HIGHEST,
                             "MapSystem::OnSceneMessage");

    MessageFactory& factory = *MessageFactory::GetInstance();
    RegisterCommandMessages(factory);
    RegisterSystemMessages(factory);
}

MapSystem::~MapSystem()
{
    mEncoders.clear();
    EntityManager& entityManager = GetEntityManager();
    MessagePump& pump = entityManager.GetMessagePump();
    pump.UnregisterForMessages(SpawnEntityMessage::TYPE, mSpawnEntityHandler);
    pump.UnregisterForMessages(DeleteEntityMessage::TYPE, mDeleteEntityHandler);
    pump.UnregisterForMessages(StopSystemMessage::TYPE, mStopSystemHandler);
    pump.UnregisterForMessages(SetComponentPropertiesMessage::TYPE, mSetComponentPropertiesHandler);
    pump.UnregisterForMessages(SetSystemPropertiesMessage::TYPE, mSetSystemPropertiesHandler);
    pump.UnregisterForMessages(EntityAddedToSceneMessage::TYPE, mSceneHandler);
    pump.UnregisterForMessages(EntityRemovedFromSceneMessage::TYPE, mSceneHandler);
    entityManager.RemoveEntitySystemRequestCallback(this);
    mSpawners.clear();
    mReplacedSpawners.clear();
    mUniqueIds.Clear();
    mSuffixHints.clear();
    mMaps.clear();
}

void MapSystem::OnAddedToEntityManager(EntityManager& entityManager)
{
    entityManager.AddEntitySystemRequestCallback(this);
    if (mHasXmlEncoder)
    {
        return;
    }
    // The encoder looks this system up in the entity manager, which has stored it by now.
    AddMapEncoder(new RapidXMLMapEncoder(entityManager));
    mHasXmlEncoder = true;
}

void MapSystem::OnRemoveFromEntityManager(EntityManager& entityManager)
{
    entityManager.RemoveEntitySystemRequestCallback(this);
}

bool MapSystem::CreateEntitySystem(EntityManager* entityManager, ComponentType type)
{
    ComponentPluginManager* plugins = ComponentPluginManager::GetInstance();
    if (!plugins->FactoryExists(type))
    {
        return false;
    }
    plugins->StartEntitySystem(GetEntityManager(), type);
    if (!entityManager->HasEntitySystem(type))
    {
        VELMORA_LOG_ERROR("Factory error: Factory is registered for type but does not create entity system with "
                          "that type");
        return false;
    }
    return true;
}

bool MapSystem::CreateComponent(EntityId id, Component*& out)
{
    if (!DefaultEntitySystem<MapComponent>::CreateComponent(id, out))
    {
        return false;
    }
    const std::string uniqueId = static_cast<MapComponent*>(out)->GetUniqueId();
    if (uniqueId.empty())
    {
        return true;
    }
    if (!mUniqueIds.Insert(uniqueId, id))
    {
        VELMORA_LOG_ERROR("Entity with this unique id already exists!");
        // The template's deletion leaves the index entry of the entity that holds the id.
        DefaultEntitySystem<MapComponent>::DeleteComponent(id);
        out = nullptr;
        return false;
    }
    return true;
}

bool MapSystem::DeleteComponent(EntityId id)
{
    MapComponent* component = FindMapComponent(id);
    if (component != nullptr)
    {
        // Deleted by a handler of a change's announcement, the component still shows the old id.
        ReleaseUniqueId(component->mIndexedUniqueId, id);
    }
    return DefaultEntitySystem<MapComponent>::DeleteComponent(id);
}

MapComponent* MapSystem::FindMapComponent(EntityId id) const
{
    return mComponents.Get(id);
}

EntityId MapSystem::GetEntityIdByUniqueId(const std::string& uniqueId) const
{
    const EntityId* found = mUniqueIds.Find(uniqueId);
    return found == nullptr ? 0 : *found;
}

bool MapSystem::GetEntityByUniqueId(const std::string& uniqueId, Entity*& out) const
{
    const EntityId id = GetEntityIdByUniqueId(uniqueId);
    if (id == 0)
    {
        return false;
    }
    return GetEntityManager().GetEntity(id, out);
}

std::string MapSystem::FirstFreeUniqueId(const std::string& uniqueId, const std::string& own)
{
    const auto isFree = [this, &own](const std::string& candidate) {
        return candidate == own || mUniqueIds.Find(candidate) == nullptr;
    };
    if (isFree(uniqueId))
    {
        return uniqueId;
    }
    // Every suffix below the hint is taken, so the search starts there.
    unsigned long long& hint = mSuffixHints.emplace(uniqueId, 1).first->second;
    std::string candidate = uniqueId + "_" + std::to_string(hint);
    while (!isFree(candidate))
    {
        candidate = uniqueId + "_" + std::to_string(++hint);
    }
    // A reserved suffix is free all the same, so the hint stays below it.
    const auto isReserved = [this, &own](const std::string& id) {
        return id != own && std::any_of(mUniqueIdReservations.begin(), mUniqueIdReservations.end(),
                                        [&id](const UniqueIdReservation& reserved) { return reserved(id); });
    };
    for (unsigned long long suffix = hint; isReserved(candidate);)
    {
        do
        {
            candidate = uniqueId + "_" + std::to_string(++suffix);
        } while (!isFree(candidate));
    }
    return candidate;
}

void MapSystem::PushUniqueIdReservation(UniqueIdReservation reservation)
{
    mUniqueIdReservations.push_back(std::move(reservation));
}

void MapSystem::PopUniqueIdReservation()
{
    mUniqueIdReservations.pop_back();
}

void MapSystem::ReleaseUniqueId(const std::string& uniqueId, EntityId id)
{
    const EntityId* entry = mUniqueIds.Find(uniqueId);
    if (entry == nullptr || *entry != id)
    {
        return;
    }
    mUniqueIds.Erase(uniqueId);
    // A released "id_n" frees a suffix of "id": a hint above it comes down to it.
    const std::size_t separator = uniqueId.rfind('_');
    if (separator == std::string::npos || separator + 1 == uniqueId.size() || uniqueId[separator + 1] == '0')
    {
        return;
    }
    unsigned long long suffix = 0;
    const char* digits = uniqueId.data() + separator + 1;
    const char* end = uniqueId.data() + uniqueId.size();
    const std::from_chars_result parsed = std::from_chars(digits, end, suffix);
    if (parsed.ec != std::errc() || parsed.ptr != end)
    {
        return;
    }
    const auto hint = mSuffixHints.find(uniqueId.substr(0, separator));
    if (hint != mSuffixHints.end() && suffix < hint->second)
    {
        hint->second = suffix;
    }
}

bool MapSystem::OnEntityChangedUniqueId(EntityId id, const std::string& oldId, const std::string& newId)
{
    if (oldId == newId)
    {
        return true;
    }
    if (mUniqueIds.Find(newId) != nullptr)
    {
        return false;
    }
    ReleaseUniqueId(oldId, id);
    mUniqueIds.Insert(newId, id);

    EntityNameUpdatedMessage message;
    message.SetAboutEntity(id);
    MapComponent* component = FindMapComponent(id);
    message.SetEntityName(component != nullptr ? component->GetEntityName() : std::string());
    message.SetUniqueId(newId);
    EntityManager& entityManager = GetEntityManager();
    const bool existed = entityManager.EntityExists(id);
    std::optional<ContainerWatch> watch;
    if (component != nullptr)
    {
        watch.emplace(*component);
    }
    const ContainerWatch system(*this);
    entityManager.GetMessagePump().EmitMessage(message);
    // A handler that removed and deleted this system took the index along.
    if (system.Destroyed())
    {
        return true;
    }
    // A handler that deleted the entity's map component, also by killing the entity, deleted it
    // while it still held the old id.
    if (watch ? watch->Destroyed() : existed && !entityManager.EntityExists(id))
    {
        ReleaseUniqueId(newId, id);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Scene membership

template <typename SceneMessage>
bool MapSystem::EmitSceneMessage(EntityId id, bool inScene)
{
    SceneMessage message;
    message.SetAboutEntity(id);
    const MapComponent* component = FindMapComponent(id);
    if (component != nullptr)
    {
        message.SetMapName(component->GetString(MapComponent::MapNameId));
        message.SetEntityName(component->GetEntityName());
        message.SetUniqueId(component->GetUniqueId());
        message.SetVisibleInEntityList(component->GetBool(MapComponent::VisibleInEntityListId));
    }
    EntityManager& entityManager = GetEntityManager();
    MessagePump& pump = entityManager.GetMessagePump();
    Entity* entity = nullptr;
    if (entityManager.GetEntity(id, entity))
    {
        entity->SetInScene(inScene, pump.GetNextEmission());
    }
    pump.EmitMessage(message);
    return true;
}

void MapSystem::OnSceneMessage(const Message& message)
{
    Entity* entity = nullptr;
    if (!GetEntityManager().GetEntity(message.GetUInt(EntityAddedToSceneMessage::AboutEntityId), entity))
    {
        return;
    }
    // A handler that ran before this one (a host's of the same priority) may have announced the
    // entity again, nested in this emission: that later announcement holds.
    const std::uint64_t emission = GetEntityManager().GetMessagePump().GetCurrentEmission();
    if (emission < entity->GetSceneAnnouncement())
    {
        return;
    }
    entity->SetInScene(message.GetType() == EntityAddedToSceneMessage::TYPE, emission);
}

bool MapSystem::AddToScene(EntityId id)
{
    if (!GetEntityManager().EntityExists(id))
    {
        VELMORA_LOG_ERROR("Cannot add to scene: Entity with this ID not found!");
        return false;
    }
    return EmitSceneMessage<EntityAddedToSceneMessage>(id, true);
}

bool MapSystem::RemoveFromScene(EntityId id)
{
    if (!GetEntityManager().EntityExists(id))
    {
        VELMORA_LOG_ERROR("Cannot remove from scene: Entity with this ID not found!");
        return false;
    }
    return EmitSceneMessage<EntityRemovedFromSceneMessage>(id, false);
}

// ---------------------------------------------------------------------------------------------
// Command handlers

void MapSystem::OnSpawnEntity(const Message& message)
{
    const auto& request = static_cast<const SpawnEntityMessage&>(message);
    EntityManager& entityManager = GetEntityManager();
    const std::string spawnerName = request.GetSpawnerName();
    Entity* entity = nullptr;
    if (!entityManager.CreateEntity(entity))
    {
        return;
    }
    // Every step below may run handlers that kill the new entity; it is reached by its id, and
    // its remaining steps are dropped once the id has no entity. They may also remove and delete
    // this system: then the command ends there.
    const EntityId id = entity->GetId();
    const ContainerWatch system(*this);
    Spawner* spawner = nullptr;
    if (!GetSpawner(spawnerName, spawner))
    {
        VELMORA_LOG_ERROR("Could not spawn entity: spawner not found: " << spawnerName);
        // Nothing reports the empty entity's id, so it goes again.
        entityManager.KillEntity(id);
        return;
    }
    // Held: a handler run by the spawn may unload the spawner's map.
    const osg::ref_ptr<Spawner> held(spawner);
    if (!held->Spawn(*entity) || system.Destroyed())
    {
        return;
    }

    Component* component = nullptr;
    if (!entityManager.GetComponent(id, MapComponent::TYPE, component, false))
    {
        entityManager.CreateComponent(id, MapComponent::TYPE, component);
    }
    if (auto* mapComponent = dynamic_cast<MapComponent*>(component))
    {
        // Both setters announce; a handler may delete the map component or kill the entity.
        const ContainerWatch watch(*mapComponent);
        mapComponent->SetUniqueId(request.GetUniqueId());
        if (watch.Destroyed() || !entityManager.EntityExists(id))
        {
            return;
        }
        mapComponent->SetEntityName(request.GetEntityName());
        if (watch.Destroyed() || !entityManager.EntityExists(id))
        {
            return;
        }
    }
    if (system.Destroyed())
    {
        return;
    }

    EntitySpawnedMessage spawned;
    spawned.SetAboutEntity(id);
    spawned.SetSpawnerName(spawnerName);
    entityManager.GetMessagePump().EmitMessage(spawned);

    if (request.GetAddToScene() && !system.Destroyed() && entityManager.EntityExists(id))
    {
        entityManager.AddToScene(id);
    }
}

void MapSystem::OnDeleteEntity(const Message& message)
{
    const std::string uniqueId = static_cast<const DeleteEntityMessage&>(message).GetUniqueId();
    const EntityId id = GetEntityIdByUniqueId(uniqueId);
    if (id == 0)
    {
        VELMORA_LOG_ERROR("Cannot delete: Entity with unique id not found: " << uniqueId);
        return;
    }
    // Taken first: a handler of the removal may delete this system; the kill goes on without it.
    EntityManager& entityManager = GetEntityManager();
    entityManager.RemoveFromScene(id);
    entityManager.KillEntity(id);
}

void MapSystem::OnStopSystem(const Message&)
{
    ComponentPluginManager::GetInstance()->UnloadAllPlugins(GetEntityManager());
}

ComponentType MapSystem::RequestedType(const std::string& typeName)
{
    if (typeName != mRequestedTypeName)
    {
        mRequestedTypeName = typeName;
        mRequestedType = SIDHash(typeName);
    }
    return mRequestedType;
}

namespace {

// A property's name for a record, or its id where no name is registered for it (a requested name
// is hashed without being recorded, so a misspelt one has none).
std::string PropertyName(StringId id)
{
    std::string name;
    if (StringIdManager::GetInstance()->Find(id, name))
    {
        return name;
    }
    return "with id " + std::to_string(SIDToUInt(id));
}

// Sets the property from a requested value, but where the value or one of its members is of a kind
// the property would turn into its neutral value: there the property keeps what it holds, as a map
// load keeps it, and `refuse` is told the member's path and both kinds. False when nothing was set.
template <typename Refuse>
bool SetRequested(Property& property, const Property& value, Refuse refuse)
{
    std::unique_ptr<Property> fitted;
    std::vector<RefusedMember> refused;
    const Property* fit = FitValue(value, property, fitted, refused);
    for (const RefusedMember& member : refused)
    {
        refuse(member.path, KindMismatch(member.wanted, member.given));
    }
    if (fit == nullptr)
    {
        return false;
    }
    if (!property.SetFrom(*fit))
    {
        refuse("", KindMismatch(property.GetDataType(), value.GetDataType()));
    }
    return true;
}

}  // namespace

void MapSystem::OnSetComponentProperties(const Message& message)
{
    const auto& request = static_cast<const SetComponentPropertiesMessage&>(message);
    const std::string& typeName = request.ComponentTypeText();
    // The unique id's slot is on its way while the type is worked out.
    const UniqueIdIndex::Probe probe = mUniqueIds.Fetch(request.EntityUniqueIdText());
    const ComponentType type = RequestedType(typeName);
    const EntityId* found = mUniqueIds.Find(probe);
    const EntityId id = found == nullptr ? 0 : *found;
    if (id == 0)
    {
        VELMORA_LOG_ERROR("Entity not found for SetComponentPropertiesMessage!");
        VELMORA_LOG_ERROR("SetComponentProperties for entity " << request.EntityUniqueIdText() << ": no entity has "
                                                               << "that unique id; component " << typeName
                                                               << " is left as it was");
        return;
    }
    Component* component = nullptr;
    if (!GetEntityManager().GetComponent(id, type, component, false))
    {
        VELMORA_LOG_WARNING("Cannot process SetComponentProperties message. Component not found: " << typeName);
        return;
    }
    // The component's member list and the requested members usually lie on lines that nothing
    // has touched yet: fetching the whole list before searching it, and every requested member
    // before the first is set, lets their misses overlap. The fetches are only hints; each
    // member is looked up again when its turn comes, after the announcements of the members
    // before it.
    const SmallPropertyMap& members = component->Members();
    const auto listEnd = reinterpret_cast<std::uintptr_t>(members.end());
    for (auto line = reinterpret_cast<std::uintptr_t>(members.begin()) & ~std::uintptr_t(63); line < listEnd;
         line += 64)
    {
        __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
    for (const auto& entry : request.GetPropertyMembers())
    {
        __builtin_prefetch(component->Get(entry.first));
    }
    // A setter's announcement or a change hook may kill the entity, and the component with it:
    // then the request ends there.
    ContainerWatch watch(*component);
    for (const auto& entry : request.GetPropertyMembers())
    {
        Property* property = component->Get(entry.first);
        if (property == nullptr)
        {
            VELMORA_LOG_ERROR("Cannot process SetComponentProperties message. Component "
                              << typeName << " has no property named " << GetStringFromSID(entry.first));
            if (!StringIdManager::GetInstance()->Has(entry.first))
            {
                VELMORA_LOG_ERROR("SetComponentProperties for entity " << request.EntityUniqueIdText()
                                                                       << ": component " << typeName
                                                                       << " has no property "
                                                                       << PropertyName(entry.first));
            }
            continue;
        }
        const auto refuse = [&](const std::string& path, const std::string& mismatch) {
            VELMORA_LOG_AS(LogLevel::SeverityError, "OnSetComponentProperties",
                           "SetComponentProperties for entity "
                               << request.EntityUniqueIdText() << ": Property " << PropertyName(entry.first)
                               << path << " of component " << typeName << " " << mismatch
                               << "; it keeps its value");
        };
        if (!SetRequested(*property, *entry.second, refuse))
        {
            continue;
        }
        if (!watch.Announce(entry.first, *property))
        {
            return;
        }
    }
    watch.Finish();
}

void MapSystem::OnSetSystemProperties(const Message& message)
{
    const auto& request = static_cast<const SetSystemPropertiesMessage&>(message);
    const std::string& typeName = request.ComponentTypeText();
    EntitySystem* system = GetEntityManager().GetEntitySystem(RequestedType(typeName));
    if (system == nullptr)
    {
        VELMORA_LOG_WARNING("Cannot process SetSystemProperties message. Entity system not found: " << typeName);
        return;
    }
    // A setter's announcement or a change hook may remove and delete the system: then the request
    // ends there.
    ContainerWatch watch(*system);
    for (const auto& entry : request.GetPropertyMembers())
    {
        Property* property = system->Get(entry.first);
        if (property == nullptr)
        {
            VELMORA_LOG_ERROR("Cannot process SetSystemProperties message. Entity system "
                              << typeName << " has no property named " << GetStringFromSID(entry.first));
            if (!StringIdManager::GetInstance()->Has(entry.first))
            {
                VELMORA_LOG_ERROR("SetSystemProperties: entity system " << typeName << " has no property "
                                                                        << PropertyName(entry.first));
            }
            continue;
        }
        const auto refuse = [&](const std::string& path, const std::string& mismatch) {
            VELMORA_LOG_AS(LogLevel::SeverityError, "OnSetSystemProperties",
                           "SetSystemProperties: Property " << PropertyName(entry.first) << path
                                                            << " of entity system " << typeName << " "
                                                            << mismatch << "; it keeps its value");
        };
        if (!SetRequested(*property, *entry.second, refuse))
        {
            continue;
        }
        if (!watch.Announce(entry.first, *property))
        {
            return;
        }
    }
    watch.Finish();
}

}  // namespace Velmora

namespace Velmora {

// ---------------------------------------------------------------------------------------------
// Maps and scenes

namespace {

std::string ExtensionOf(const std::string& path)
{
    return osgDB::getFileExtension(path);
}

// The installed system interface; without one the caller logs and fails.
SystemInterface* RequireSystemInterface(const char* operation, const std::string& path)
{
    SystemInterface* systemInterface = GetSystemInterface();
    if (systemInterface == nullptr)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, operation, "No system interface installed, cannot look for " << path);
    }
    return systemInterface;
}

// Whether `foundPath` starts with `folder` and the folder ends where a path component ends:
// ".../Assets" is not the data path of a file under ".../AssetsExtra".
bool FolderHolds(const std::string& folder, const std::string& foundPath)
{
    if (folder.empty() || !osgDB::equalCaseInsensitive(folder, foundPath.substr(0, folder.size())))
    {
        return false;
    }
    return folder.back() == '/' || foundPath.size() == folder.size() || foundPath[folder.size()] == '/';
}

// The path made absolute, with links, "." and ".." resolved as far as it exists: the one spelling
// of a file or folder however it was written. The data-file search answers with such paths.
std::string CanonicalPath(const std::string& path)
{
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    if (failed)
    {
        return path;
    }
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, failed);
    return failed ? absolute.lexically_normal().string() : canonical.string();
}

// The record of a map whose system a handler deleted while the operation loaded it; false.
bool MapSystemGone(const char* operation, const std::string& mapPath)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, operation,
                   "Map " << mapPath << " is not recorded: a handler deleted the map system while it loaded");
    return false;
}

template <typename MapMessage>
void EmitMapMessage(MessagePump& pump, const std::string& mapPath)
{
    MapMessage message;
    message.SetMapPath(mapPath);
    pump.EmitMessage(message);
}

template <typename MapMessage>
void EmitMapLoadMessage(MessagePump& pump, const std::string& mapPath, const std::string& dataPath,
                        unsigned int saveOrder)
{
    MapMessage message;
    message.SetMapPath(mapPath);
    message.SetDataPath(dataPath);
    message.SetSaveOrder(saveOrder);
    pump.EmitMessage(message);
}

}  // namespace

void MapSystem::AddMapEncoder(MapEncoder* encoder)
{
    mEncoders.emplace_back(encoder);
}

std::shared_ptr<MapEncoder> MapSystem::FirstEncoder(bool (MapEncoder::*accepts)(const std::string&) const,
                                                     const std::string& extension) const
{
    for (const auto& encoder : mEncoders)
    {
        if (((*encoder).*accepts)(extension))
        {
            return encoder;
        }
    }
    return nullptr;
}

MapEncoder* MapSystem::GetEncoderForMap(const std::string& extension) const
{
    return FirstEncoder(&MapEncoder::AcceptsMapExtension, extension).get();
}

MapEncoder* MapSystem::GetEncoderForScene(const std::string& extension) const
{
    return FirstEncoder(&MapEncoder::AcceptsSceneExtension, extension).get();
}

std::vector<MapData>::iterator MapSystem::FindMap(const std::string& path)
{
    return mMaps.begin() + (static_cast<const MapSystem*>(this)->FindMap(path) - mMaps.cbegin());
}

std::vector<MapData>::const_iterator MapSystem::FindMap(const std::string& path) const
{
    const auto exact =
        std::find_if(mMaps.begin(), mMaps.end(), [&](const MapData& map) { return map.mapPath == path; });
    if (exact != mMaps.end() || mMaps.empty())
    {
        return exact;
    }
    // Another spelling of a loaded map's path names the file the data-file search finds for it;
    // a map not saved yet has no file to find, so the path is taken under the map's data folder.
    SystemInterface* systemInterface = GetSystemInterface();
    const std::string found = systemInterface != nullptr ? systemInterface->FindDataFile(path) : std::string();
    if (!found.empty())
    {
        return FindMapOfFile(CanonicalPath(found));
    }
    if (osgDB::isAbsolutePath(path))
    {
        return FindMapOfFile(CanonicalPath(path));
    }
    return std::find_if(mMaps.begin(), mMaps.end(), [&](const MapData& map) {
        return !map.dataPath.empty() && CanonicalPath(map.dataPath + "/" + path) == map.file;
    });
}

std::vector<MapData>::const_iterator MapSystem::FindMapOfFile(const std::string& file) const
{
    return std::find_if(mMaps.begin(), mMaps.end(), [&](const MapData& map) { return map.file == file; });
}

std::string MapSystem::DataPathOf(const std::string& path, const std::string& foundPath) const
{
    // Folders are compared in their canonical forms, as the search answers: a folder written
    // through a link, or with "." or "..", holds its files all the same.
    const std::string found = CanonicalPath(foundPath);
    const osgDB::FilePathList& folders = osgDB::Registry::instance()->getDataFilePathList();
    // The folder the search found the file in, first: in a folder inside another data folder, or
    // as a link to a file elsewhere, the file lies under more than one folder, or under none.
    if (!osgDB::isAbsolutePath(path))
    {
        for (const std::string& folder : folders)
        {
            if (!folder.empty() && CanonicalPath(folder + "/" + path) == found)
            {
                return folder;
            }
        }
    }
    for (const std::string& folder : folders)
    {
        if (folder.empty())
        {
            continue;
        }
        const std::string native = osgDB::convertFileNameToNativeStyle(folder);
        if (FolderHolds(native, foundPath) || FolderHolds(CanonicalPath(native), found))
        {
            return folder;
        }
    }
    return std::string();
}

bool MapSystem::LoadScene(const std::string& path)
{
    SystemInterface* systemInterface = RequireSystemInterface("LoadScene", path);
    if (systemInterface == nullptr)
    {
        return false;
    }
    const std::string foundPath = systemInterface->FindDataFile(path);
    if (foundPath.empty())
    {
        VELMORA_LOG_ERROR("Cannot find scene file: " << path);
        return false;
    }
    if (DataPathOf(path, foundPath).empty())
    {
        VELMORA_LOG_ERROR("No data path for scene found!");
        return false;
    }
    const std::string extension = ExtensionOf(path);
    // Held by the read: a handler run by it may delete this system and its encoders.
    const std::shared_ptr<MapEncoder> encoder = FirstEncoder(&MapEncoder::AcceptsSceneExtension, extension);
    if (encoder == nullptr)
    {
        VELMORA_LOG_ERROR("Could not load scene: Loader not found for extension " << extension);
        return false;
    }
    MessagePump& pump = GetEntityManager().GetMessagePump();
    mUnloadedSceneMaps.clear();
    const bool loaded = encoder->LoadSceneFromFile(path);
    SceneLoadedMessage message;
    message.SetSceneName(path);
    pump.EmitMessage(message);
    return loaded;
}

bool MapSystem::UnloadScene()
{
    // A handler of any announcement below may remove and delete this system, its maps with it.
    const ContainerWatch system(*this);
    mUnloadedSceneMaps.clear();
    GetEntityManager().GetMessagePump().EmitMessage(SceneUnloadedMessage());
    while (!system.Destroyed() && !mMaps.empty())
    {
        // A copy: the unload erases the entry the path was read from.
        const std::string path = mMaps.front().mapPath;
        UnloadMap(path);
    }
    return true;
}

bool MapSystem::SaveScene(const std::string& path, bool saveAllMaps)
{
    const std::string extension = ExtensionOf(path);
    MapEncoder* encoder = GetEncoderForScene(extension);
    if (encoder == nullptr)
    {
        VELMORA_LOG_ERROR("Could not save scene: Loader not found for extension " << extension);
        return false;
    }
    bool saved = encoder->SaveSceneToFile(path);
    if (saveAllMaps && saved)
    {
        for (const std::string& mapPath : GetLoadedMaps())
        {
            if (!SaveMap(mapPath))
            {
                VELMORA_LOG_ERROR("Could not save map file " << mapPath);
                saved = false;
            }
        }
    }
    return saved;
}

bool MapSystem::LoadMap(const std::string& path)
{
    if (std::any_of(mMaps.begin(), mMaps.end(), [&](const MapData& map) { return map.mapPath == path; }))
    {
        VELMORA_LOG_ERROR("Map already loaded: " << path);
        return false;
    }
    // The file is searched once: whether the map exists and under which data folder.
    SystemInterface* systemInterface = RequireSystemInterface("LoadMap", path);
    const std::string foundPath = systemInterface != nullptr ? systemInterface->FindDataFile(path) : std::string();
    if (foundPath.empty())
    {
        VELMORA_LOG_ERROR("Map not found: " << path);
        return false;
    }
    // Loaded a second time, the file's entities would take new unique ids and its spawners
    // replace the first load's.
    const std::string file = CanonicalPath(foundPath);
    const auto same = FindMapOfFile(file);
    if (same != mMaps.end())
    {
        VELMORA_LOG_ERROR("Map already loaded: " << path << " is the file of map " << same->mapPath);
        return false;
    }
    const std::string extension = ExtensionOf(path);
    // Held by the read: a handler run by it may delete this system and its encoders.
    const std::shared_ptr<MapEncoder> encoder = FirstEncoder(&MapEncoder::AcceptsMapExtension, extension);
    if (encoder == nullptr)
    {
        VELMORA_LOG_ERROR("Could not load map: Loader not found for extension " << extension);
        return false;
    }
    const std::string dataPath = DataPathOf(path, foundPath);
    const auto saveOrder = static_cast<unsigned int>(mMaps.size());
    MessagePump& pump = GetEntityManager().GetMessagePump();
    const ContainerWatch system(*this);
    EmitMapLoadMessage<MapBeginLoadMessage>(pump, path, dataPath, saveOrder);
    if (system.Destroyed())
    {
        return MapSystemGone("LoadMap", path);
    }

    const StackMark<std::string> loading(MapsBeingLoaded(), path);
    // What an earlier failed load of the map kept is read again.
    DropKeptElements(path);
    const bool loaded = encoder->LoadMapFromFile(path);
    if (system.Destroyed())
    {
        return MapSystemGone("LoadMap", path);
    }
    if (!loaded)
    {
        return false;
    }
    mMaps.push_back(MapData{path, dataPath, static_cast<int>(mMaps.size()), file});
    EmitMapLoadMessage<MapLoadedMessage>(pump, path, dataPath, saveOrder);
    return true;
}

bool MapSystem::AddEmptyMap(const std::string& dataPath, const std::string& mapPath)
{
    if (IsMapLoaded(mapPath))
    {
        VELMORA_LOG_ERROR("Cannot add empty map " << mapPath << ": it is loaded already");
        return false;
    }
    SystemInterface* systemInterface = RequireSystemInterface("AddEmptyMap", mapPath);
    if (systemInterface == nullptr)
    {
        return false;
    }
    const std::string existing = systemInterface->FindDataFile(mapPath);
    if (!existing.empty())
    {
        // What a host that builds its map in code meets from its second run on.
        VELMORA_LOG_ERROR("Cannot add empty map " << mapPath << ": a file of that name exists (" << existing
                                                  << "); load it instead");
        return false;
    }
    const std::string folder = dataPath + "/" + osgDB::getFilePath(mapPath);
    if (!systemInterface->FileExists(folder))
    {
        VELMORA_LOG_ERROR("Cannot create map in directory " << folder << "! Does it exist?");
        return false;
    }
    const std::string file = CanonicalPath(dataPath + "/" + mapPath);
    const auto same = FindMapOfFile(file);
    if (same != mMaps.end())
    {
        VELMORA_LOG_ERROR("Cannot add empty map " << mapPath << ": it is the file of map " << same->mapPath);
        return false;
    }
    MessagePump& pump = GetEntityManager().GetMessagePump();
    const ContainerWatch system(*this);
    EmitMapMessage<MapBeginLoadMessage>(pump, mapPath);
    if (system.Destroyed())
    {
        return MapSystemGone("AddEmptyMap", mapPath);
    }
    DropKeptElements(mapPath);
    mMaps.push_back(MapData{mapPath, dataPath, static_cast<int>(mMaps.size()), file});
    EmitMapMessage<MapLoadedMessage>(pump, mapPath);
    return true;
}

void MapSystem::KillEntities(const std::vector<EntityId>& ids)
{
    EntityManager& entityManager = GetEntityManager();
    for (EntityId id : ids)
    {
        // Handlers of the removals may kill entities of the list.
        if (entityManager.EntityExists(id))
        {
            entityManager.RemoveFromScene(id);
        }
    }
    for (EntityId id : ids)
    {
        entityManager.KillEntity(id);
    }
}

bool MapSystem::UnloadMap(const std::string& spelling)
{
    const auto loaded = FindMap(spelling);
    if (loaded == mMaps.end())
    {
        VELMORA_LOG_ERROR("Cannot unload map: not loaded! " << spelling);
        return false;
    }
    // A copy under the map's own path: the unload erases the entry, and entities and spawners
    // name the map by it.
    const std::string path = loaded->mapPath;
    MessagePump& pump = GetEntityManager().GetMessagePump();
    // Handlers may have unloaded the map (or the whole scene) meanwhile, or removed and deleted
    // this system with its maps: then it is done.
    const ContainerWatch system(*this);
    EmitMapMessage<MapBeginUnloadMessage>(pump, path);
    if (system.Destroyed() || !IsMapLoaded(path))
    {
        return true;
    }

    std::vector<EntityId> entities;
    GetEntitiesInMap(path, entities);
    KillEntities(entities);
    if (system.Destroyed())
    {
        return true;
    }
    DropKeptElements(path);

    EmitSpawnerDeleteMessages(GetChildren(mSpawners, ""), path);
    if (system.Destroyed())
    {
        return true;
    }
    std::vector<std::string> freedNames;
    for (auto entry = mSpawners.begin(); entry != mSpawners.end();)
    {
        if (entry->second->GetMapName() != path)
        {
            ++entry;
            continue;
        }
        freedNames.push_back(entry->first);
        entry = mSpawners.erase(entry);
    }
    RestoreReplacedSpawners(freedNames);
    if (system.Destroyed())
    {
        return true;
    }

    const auto map = FindMap(path);
    if (map == mMaps.end())
    {
        return true;
    }
    mMaps.erase(map);
    EmitMapMessage<MapUnloadedMessage>(pump, path);
    return true;
}

bool MapSystem::SaveMap(const std::string& path)
{
    const std::string extension = ExtensionOf(path);
    MapEncoder* encoder = GetEncoderForMap(extension);
    if (encoder == nullptr)
    {
        VELMORA_LOG_ERROR("Could not save map: Loader not found for extension " << extension);
        return false;
    }
    const auto map = FindMap(path);
    if (map == mMaps.end() || map->dataPath.empty())
    {
        VELMORA_LOG_ERROR("Cannot save map: No map of this name exists!");
        return false;
    }
    // A map loaded by an absolute path inside a data folder is written back to that file.
    const std::string filePath =
        osgDB::isAbsolutePath(map->mapPath) ? map->mapPath : map->dataPath + "/" + map->mapPath;
    return encoder->SaveMapToFile(map->mapPath, filePath);
}

bool MapSystem::SaveMapAs(const std::string& path, const std::string& filePath)
{
    const auto map = FindMap(path);
    if (map == mMaps.end())
    {
        VELMORA_LOG_ERROR("Cannot save map as: No map of this name exists!");
        return false;
    }
    const std::string extension = ExtensionOf(filePath);
    MapEncoder* encoder = GetEncoderForMap(extension);
    if (encoder == nullptr)
    {
        VELMORA_LOG_ERROR("Could not save map: Loader not found for extension " << extension);
        return false;
    }
    return encoder->SaveMapToFile(map->mapPath, filePath);
}

void MapSystem::KeepUnloadedElement(const std::string& mapPath, const std::string& element)
{
    mUnloadedElements[mapPath].push_back(element);
}

std::vector<std::string> MapSystem::GetUnloadedElements(const std::string& mapPath) const
{
    const auto found = mUnloadedElements.find(mapPath);
    return found != mUnloadedElements.end() ? found->second : std::vector<std::string>();
}

void MapSystem::KeepUnloadedSceneMap(const std::string& mapPath, const std::string& previous)
{
    const auto loaded = previous.empty() ? mMaps.end() : FindMap(previous);
    mUnloadedSceneMaps.emplace_back(mapPath, loaded != mMaps.end() ? loaded->mapPath : previous);
}

std::vector<std::pair<std::string, std::string>> MapSystem::GetUnloadedSceneMaps() const
{
    return mUnloadedSceneMaps;
}

std::vector<Spawner*> MapSystem::GetReplacedSpawners(const std::string& mapPath) const
{
    std::vector<Spawner*> replaced;
    const auto found = mReplacedSpawners.find(mapPath);
    if (found != mReplacedSpawners.end())
    {
        for (const osg::ref_ptr<Spawner>& spawner : found->second)
        {
            replaced.push_back(spawner.get());
        }
    }
    return replaced;
}

void MapSystem::DropKeptElements(const std::string& mapPath)
{
    mUnloadedElements.erase(mapPath);
    mReplacedSpawners.erase(mapPath);
}

bool MapSystem::MapExists(const std::string& path)
{
    SystemInterface* systemInterface = RequireSystemInterface("MapExists", path);
    return systemInterface != nullptr && !systemInterface->FindDataFile(path).empty();
}

bool MapSystem::IsMapLoaded(const std::string& path) const
{
    return FindMap(path) != mMaps.end();
}

std::vector<std::string> MapSystem::GetLoadedMaps() const
{
    std::vector<std::string> paths;
    for (const MapData& map : mMaps)
    {
        paths.push_back(map.mapPath);
    }
    return paths;
}

int MapSystem::GetMapSaveOrder(const std::string& path) const
{
    const auto map = FindMap(path);
    return map == mMaps.end() ? INT_MAX : map->saveOrder;
}

void MapSystem::SetMapSaveOrder(const std::string& path, int order)
{
    const auto map = FindMap(path);
    if (map == mMaps.end())
    {
        return;
    }
    MapData moved = *map;
    mMaps.erase(map);
    moved.saveOrder = order;
    mMaps.push_back(moved);
}

void MapSystem::GetEntitiesInMap(const std::string& path, std::vector<EntityId>& out) const
{
    // The entities of a loaded map name it by its own path; a map that is not loaded (one whose
    // load failed part of the way) only as given.
    const auto map = FindMap(path);
    const std::string& mapPath = map != mMaps.end() ? map->mapPath : path;
    for (const auto& entry : mComponents)
    {
        if (entry.second->GetString(MapComponent::MapNameId) == mapPath)
        {
            out.push_back(entry.first);
        }
    }
}

bool MapSystem::DeleteEntitiesByMap(const std::string& path)
{
    const auto map = FindMap(path);
    if (map == mMaps.end())
    {
        VELMORA_LOG_ERROR("Cannot unload map: not loaded! " << path);
        return false;
    }
    std::vector<EntityId> entities;
    GetEntitiesInMap(map->mapPath, entities);
    KillEntities(entities);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Spawner store

bool MapSystem::AcceptsSpawnerName(const std::string& name)
{
    // A name of blanks alone cannot be written to a map and read back as the same spawner.
    return !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

void MapSystem::AddSpawner(Spawner& spawner)
{
    const std::string& name = spawner.GetName();
    if (!AcceptsSpawnerName(name))
    {
        VELMORA_LOG_ERROR("Cannot add spawner: its name is empty or blank: \"" << name << "\"");
        // Releases a spawner that nothing else references.
        const osg::ref_ptr<Spawner> refused(&spawner);
        return;
    }
    osg::ref_ptr<Spawner>& stored = mSpawners[name];
    if (stored.valid() && stored != &spawner)
    {
        // The replaced spawner stays its map's definition: that map's entities and spawners were
        // read with it, and its file must still hold it when it is saved. One of the same map that
        // nothing else references (an edited copy put in its place) has left no trace to keep.
        const std::string& replacedMap = stored->GetMapName();
        const bool sameMap = replacedMap == spawner.GetMapName();
        if (!sameMap || stored->referenceCount() > 1)
        {
            const bool refines = spawner.GetParent() == stored.get();
            VELMORA_LOG_AS(refines ? LogLevel::SeverityInfo : LogLevel::SeverityWarning, "AddSpawner",
                           "Spawner " << name << " of " << spawner.GetMapName()
                                      << (refines ? " refines" : " replaces") << " the spawner of that name of "
                                      << (sameMap ? std::string("the same map") : replacedMap)
                                      << ", which stays that map's definition for its saves");
            mReplacedSpawners[replacedMap].push_back(stored);
        }
    }
    stored = &spawner;
    SpawnerAddedMessage message;
    message.SetName(spawner.GetName());
    if (spawner.GetParent() != nullptr)
    {
        message.SetParentName(spawner.GetParent()->GetName());
    }
    message.SetMapName(spawner.GetMapName());
    GetEntityManager().GetMessagePump().EmitMessage(message);
}

void MapSystem::RestoreReplacedSpawners(const std::vector<std::string>& names)
{
    const ContainerWatch system(*this);
    for (const std::string& name : names)
    {
        // The most recent definition of the name: that of the last loaded map that kept one.
        for (auto map = mMaps.rbegin(); map != mMaps.rend() && !system.Destroyed(); ++map)
        {
            const auto kept = mReplacedSpawners.find(map->mapPath);
            if (kept == mReplacedSpawners.end())
            {
                continue;
            }
            auto& replaced = kept->second;
            const auto found = std::find_if(replaced.rbegin(), replaced.rend(),
                                            [&name](const osg::ref_ptr<Spawner>& spawner) {
                                                return spawner->GetName() == name;
                                            });
            if (found == replaced.rend())
            {
                continue;
            }
            const osg::ref_ptr<Spawner> restored = *found;
            replaced.erase(std::next(found).base());
            AddSpawner(*restored);
            break;
        }
        if (system.Destroyed())
        {
            return;
        }
    }
}

bool MapSystem::DeleteSpawner(const std::string& name)
{
    const auto found = mSpawners.find(name);
    if (found == mSpawners.end())
    {
        return false;
    }
    for (const auto& entry : mComponents)
    {
        if (entry.second->GetSpawnerName() == name)
        {
            entry.second->SetSpawnerName("");
        }
    }
    // The definitions the deleted spawner replaced within its own map would otherwise take its
    // place in that map's file; those of other maps stay theirs.
    const auto replaced = mReplacedSpawners.find(found->second->GetMapName());
    if (replaced != mReplacedSpawners.end())
    {
        auto& kept = replaced->second;
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&name](const osg::ref_ptr<Spawner>& spawner) { return spawner->GetName() == name; }),
                   kept.end());
    }
    SpawnerRemovedMessage message;
    message.SetName(name);
    message.SetMapName(found->second->GetMapName());
    message.SetCategory(found->second->GetGUICategory());
    mSpawners.erase(found);
    GetEntityManager().GetMessagePump().EmitMessage(message);
    return true;
}

bool MapSystem::GetSpawner(const std::string& name, Spawner*& out) const
{
    const auto found = mSpawners.find(name);
    out = found == mSpawners.end() ? nullptr : found->second.get();
    return out != nullptr;
}

void MapSystem::GetAllSpawners(std::map<std::string, Spawner*>& out) const
{
    for (const auto& entry : mSpawners)
    {
        out[entry.first] = entry.second.get();
    }
}

void MapSystem::GetAllSpawnerNames(std::vector<std::string>& out) const
{
    for (const auto& entry : mSpawners)
    {
        out.push_back(entry.first);
    }
}

bool MapSystem::Spawn(const std::string& spawnerName, Entity& entity) const
{
    Spawner* spawner = nullptr;
    if (!GetSpawner(spawnerName, spawner))
    {
        return false;
    }
    // Held: a handler run by the spawn may unload the spawner's map.
    const osg::ref_ptr<Spawner> held(spawner);
    return held->Spawn(entity);
}

bool MapSystem::IsSpawnOf(EntityId id, const std::string& spawnerName) const
{
    const MapComponent* component = FindMapComponent(id);
    if (component == nullptr)
    {
        return false;
    }
    for (const Spawner* spawner = component->GetSpawner(); spawner != nullptr; spawner = spawner->GetParent())
    {
        if (spawner->GetName() == spawnerName)
        {
            return true;
        }
    }
    return false;
}

void MapSystem::GetSpawnerCreatedEntities(const std::string& spawnerName, std::vector<EntityId>& out,
                                          bool searchParents) const
{
    for (const auto& entry : mComponents)
    {
        for (const Spawner* spawner = entry.second->GetSpawner(); spawner != nullptr;
             spawner = searchParents ? spawner->GetParent() : nullptr)
        {
            if (spawner->GetName() == spawnerName)
            {
                out.push_back(entry.first);
                break;
            }
        }
    }
}

void MapSystem::EmitSpawnerDeleteMessages(const SpawnerMap& spawners, const std::string& mapName)
{
    using Entries = std::vector<SpawnerMap::value_type>;
    // The store's spawners by their parent's name ("" also for those without parent), each list
    // in name order: one pass over the store instead of a search of it per spawner. The lists
    // hold references, so handlers of the messages may change the store meanwhile.
    std::unordered_map<std::string, Entries> childrenOf;
    for (const auto& entry : mSpawners)
    {
        const Spawner* parent = entry.second->GetParent();
        childrenOf[parent != nullptr ? parent->GetName() : std::string()].push_back(entry);
    }

    // Depth first with a stack of its own, as a chain may be far deeper than the call stack: a
    // spawner is announced when the walk leaves it, after everything below it.
    struct Level
    {
        const Entries* entries;
        std::size_t next;
        const SpawnerMap::value_type* owner;
    };
    const Entries roots(spawners.begin(), spawners.end());
    const Entries leaves;
    // A handler may remove and delete this system, whose store the announcements are about: they
    // end there.
    MessagePump& pump = GetEntityManager().GetMessagePump();
    const ContainerWatch system(*this);
    std::vector<Level> levels{{&roots, 0, nullptr}};
    // A spawner named "" is among the children of "", and a replaced parent can share its
    // child's name: each spawner is announced once, however the names loop.
    std::unordered_set<const Spawner*> visited;
    while (!levels.empty())
    {
        Level& level = levels.back();
        if (level.next == level.entries->size())
        {
            const SpawnerMap::value_type* owner = level.owner;
            levels.pop_back();
            if (owner != nullptr)
            {
                SpawnerRemovedMessage message;
                message.SetName(owner->first);
                message.SetMapName(owner->second->GetMapName());
                message.SetCategory(owner->second->GetGUICategory());
                pump.EmitMessage(message);
                if (system.Destroyed())
                {
                    return;
                }
            }
            continue;
        }
        const SpawnerMap::value_type& entry = (*level.entries)[level.next++];
        const Spawner* spawner = entry.second.get();
        if (spawner->GetMapName() != mapName || !visited.insert(spawner).second)
        {
            continue;
        }
        const auto children = childrenOf.find(spawner->GetName());
        levels.push_back({children != childrenOf.end() ? &children->second : &leaves, 0, &entry});
    }
}

}  // namespace Velmora
