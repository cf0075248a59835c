#pragma once

#include <Velmora/messagetable.h>

// The core messages: what the framework announces has happened. Each class has a static TYPE
// (the string id of its type string), one static id per property (the name with "Id" appended),
// a Get/Set pair per property and the members listed below (see messagetable.h for the shape).
// Every property starts at zero, false or the empty string.

// Property lists: PROPERTY(Class, Name, IdName, Kind, Default), in registration order.

#define VELMORA_CAMERA_ADDED_PROPERTIES(PROPERTY, Class)  \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u) \
    PROPERTY(Class, ContextId, ContextIdId, UInt, 0u)

#define VELMORA_SCENE_MEMBERSHIP_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)    \
    PROPERTY(Class, EntityName, EntityNameId, String, "")    \
    PROPERTY(Class, UniqueId, UniqueIdId, String, "")        \
    PROPERTY(Class, MapName, MapNameId, String, "")          \
    PROPERTY(Class, VisibleInEntityList, VisibleInEntityListId, Bool, false)

#define VELMORA_ENTITY_NAME_UPDATED_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)       \
    PROPERTY(Class, EntityName, EntityNameId, String, "")       \
    PROPERTY(Class, UniqueId, UniqueIdId, String, "")

#define VELMORA_ENTITY_SPAWNED_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)  \
    PROPERTY(Class, SpawnerName, SpawnerNameId, String, "")

#define VELMORA_ENTITY_SYSTEM_PROPERTIES(PROPERTY, Class)         \
    PROPERTY(Class, ComponentType, ComponentTypeId, StringId, 0u) \
    PROPERTY(Class, ComponentTypeString, ComponentTypeStringId, String, "")

#define VELMORA_ENTITY_VELOCITY_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)   \
    PROPERTY(Class, IsNull, IsNullId, Bool, false)

#define VELMORA_MAP_LOAD_PROPERTIES(PROPERTY, Class)  \
    PROPERTY(Class, MapPath, MapPathId, String, "")   \
    PROPERTY(Class, DataPath, DataPathId, String, "") \
    PROPERTY(Class, SaveOrder, SaveOrderId, UInt, 0u)

#define VELMORA_MAP_UNLOAD_PROPERTIES(PROPERTY, Class) PROPERTY(Class, MapPath, MapPathId, String, "")

// The path is stored under "FilePathId", so its static id is FilePathId.
#define VELMORA_MESH_CHANGED_PROPERTIES(PROPERTY, Class)  \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u) \
    PROPERTY(Class, FilePathId, FilePathId, String, "")

#define VELMORA_RESOURCE_PROPERTIES(PROPERTY, Class) PROPERTY(Class, Path, PathId, String, "")

#define VELMORA_SCENE_LOADED_PROPERTIES(PROPERTY, Class) PROPERTY(Class, SceneName, SceneNameId, String, "")

#define VELMORA_SPAWNER_ADDED_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, Name, NameId, String, "")             \
    PROPERTY(Class, MapName, MapNameId, String, "")       \
    PROPERTY(Class, ParentName, ParentNameId, String, "")

#define VELMORA_SPAWNER_MODIFIED_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, Name, NameId, String, "")                \
    PROPERTY(Class, MapName, MapNameId, String, "")          \
    PROPERTY(Class, OldCategory, OldCategoryId, String, "")  \
    PROPERTY(Class, NewCategory, NewCategoryId, String, "")

#define VELMORA_SPAWNER_REMOVED_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, Name, NameId, String, "")               \
    PROPERTY(Class, MapName, MapNameId, String, "")         \
    PROPERTY(Class, Category, CategoryId, String, "")

// Seconds of simulated and of real time since the previous frame, the time scale factor and the
// simulation time in seconds.
#define VELMORA_TICK_PROPERTIES(PROPERTY, Class)                 \
    PROPERTY(Class, DeltaSimTime, DeltaSimTimeId, Float, 0.0f)   \
    PROPERTY(Class, DeltaRealTime, DeltaRealTimeId, Float, 0.0f) \
    PROPERTY(Class, SimTimeScale, SimTimeScaleId, Float, 0.0f)   \
    PROPERTY(Class, SimulationTime, SimulationTimeId, Double, 0.0)

#define VELMORA_TIME_CHANGED_PROPERTIES(PROPERTY, Class)           \
    PROPERTY(Class, SimulationTime, SimulationTimeId, Double, 0.0) \
    PROPERTY(Class, TimeScale, TimeScaleId, Float, 0.0f)

#define VELMORA_VISIBILITY_CHANGED_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)      \
    PROPERTY(Class, Visible, VisibleId, Bool, false)

#define VELMORA_WINDOW_CREATED_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, Name, NameId, String, "")              \
    PROPERTY(Class, ContextId, ContextIdId, UInt, 0u)      \
    PROPERTY(Class, CameraEntityId, CameraEntityIdId, UInt, 0u)

#define VELMORA_WINDOW_NAME_PROPERTIES(PROPERTY, Class) PROPERTY(Class, Name, NameId, String, "")

// The catalogue, in the order in which RegisterSystemMessages registers the classes. Rows:
//   MESSAGE(Class, type string, properties)          declared by the table, registered;
//   SPECIAL_MESSAGE(Class, type string, properties)  declared below the table (a base other than
//                                                    Message, or a member that is not a property),
//                                                    registered;
//   UNREGISTERED_MESSAGE(Class, type string, properties)  declared by the table, never registered.
#define VELMORA_SYSTEM_MESSAGES(MESSAGE, SPECIAL_MESSAGE, UNREGISTERED_MESSAGE)                               \
    /* A camera was bound to the graphics context ContextId of a window (enqueued by the camera). */          \
    MESSAGE(CameraAddedMessage, "CameraAddedMessage", VELMORA_CAMERA_ADDED_PROPERTIES)                        \
    /* A camera component left its entity. */                                                                 \
    MESSAGE(CameraRemovedMessage, "CameraRemovedMessage", VELMORA_ABOUT_ENTITY_PROPERTIES)                    \
    /* The frame's queued messages are out; the tick values of the frame. */                                  \
    SPECIAL_MESSAGE(EndOfFrameMessage, "EndOfFrameMessage", VELMORA_NO_PROPERTIES)                            \
    /* Sent by the host's post-update call; the tick values of the frame. */                                  \
    SPECIAL_MESSAGE(PostUpdateMessage, "PostUpdateMessage", VELMORA_NO_PROPERTIES)                            \
    /* An entity joined the scene; the layer system attaches its node. */                                     \
    MESSAGE(EntityAddedToSceneMessage, "EntityAddedToSceneMessage", VELMORA_SCENE_MEMBERSHIP_PROPERTIES)      \
    /* An entity was deselected. */                                                                           \
    MESSAGE(EntityDeselectedMessage, "EntityDeselectedMessage", VELMORA_ABOUT_ENTITY_PROPERTIES)              \
    /* An entity was given a new name or unique id. */                                                        \
    MESSAGE(EntityNameUpdatedMessage, "EntityNameUpdatedMessage", VELMORA_ENTITY_NAME_UPDATED_PROPERTIES)     \
    /* An entity left the scene; the layer system detaches its node. */                                       \
    MESSAGE(EntityRemovedFromSceneMessage, "EntityRemovedFromSceneMessage",                                   \
            VELMORA_SCENE_MEMBERSHIP_PROPERTIES)                                                              \
    /* An entity was selected. */                                                                             \
    MESSAGE(EntitySelectedMessage, "EntitySelectedMessage", VELMORA_ABOUT_ENTITY_PROPERTIES)                  \
    /* An entity was created from the spawner SpawnerName. */                                                 \
    MESSAGE(EntitySpawnedMessage, "EntitySpawnedMessage", VELMORA_ENTITY_SPAWNED_PROPERTIES)                  \
    /* An entity system joined the entity manager. */                                                         \
    MESSAGE(EntitySystemAddedMessage, "EntitySystemAddedMessage", VELMORA_ENTITY_SYSTEM_PROPERTIES)           \
    /* An entity system left the entity manager. */                                                           \
    MESSAGE(EntitySystemRemovedMessage, "EntitySystemRemovedMessage", VELMORA_ENTITY_SYSTEM_PROPERTIES)       \
    /* An entity's velocity was set; IsNull tells whether it is zero. */                                      \
    MESSAGE(EntityVelocityNotNullMessage, "EntityVelocityNotNullMessage", VELMORA_ENTITY_VELOCITY_PROPERTIES) \
    /* A map starts loading. */                                                                               \
    MESSAGE(MapBeginLoadMessage, "MapBeginLoadMessage", VELMORA_MAP_LOAD_PROPERTIES)                          \
    /* A map starts unloading. */                                                                             \
    MESSAGE(MapBeginUnloadMessage, "MapBeginUnloadMessage", VELMORA_MAP_UNLOAD_PROPERTIES)                    \
    /* A map has been loaded. */                                                                              \
    MESSAGE(MapLoadedMessage, "MapLoadedMessage", VELMORA_MAP_LOAD_PROPERTIES)                                \
    /* A map has been unloaded. */                                                                            \
    MESSAGE(MapUnloadedMessage, "MapUnloadedMessage", VELMORA_MAP_UNLOAD_PROPERTIES)                          \
    /* The mesh of an entity's static mesh component changed. */                                              \
    MESSAGE(MeshChangedMessage, "MeshChangedMessage", VELMORA_MESH_CHANGED_PROPERTIES)                        \
    /* A resource was dropped from the cache for reloading; note the type string. */                          \
    MESSAGE(ResourceChangedMessage, "ResourceChanged", VELMORA_RESOURCE_PROPERTIES)                           \
    /* The resource cache read a file. */                                                                     \
    MESSAGE(ResourceLoadedMessage, "ResourceLoadedMessage", VELMORA_RESOURCE_PROPERTIES)                      \
    /* A scene and its maps have been loaded. */                                                              \
    MESSAGE(SceneLoadedMessage, "SceneLoadedMessage", VELMORA_SCENE_LOADED_PROPERTIES)                        \
    /* The scene has been unloaded. */                                                                        \
    MESSAGE(SceneUnloadedMessage, "SceneUnloadedMessage", VELMORA_NO_PROPERTIES)                              \
    /* A spawner was registered. */                                                                           \
    MESSAGE(SpawnerAddedMessage, "SpawnerAddedMessage", VELMORA_SPAWNER_ADDED_PROPERTIES)                     \
    /* A spawner changed its category. */                                                                     \
    MESSAGE(SpawnerModifiedMessage, "SpawnerModifiedMessage", VELMORA_SPAWNER_MODIFIED_PROPERTIES)            \
    /* A spawner was removed. */                                                                              \
    MESSAGE(SpawnerRemovedMessage, "SpawnerRemovedMessage", VELMORA_SPAWNER_REMOVED_PROPERTIES)               \
    /* The viewer is up; delivered with the first frame's queued messages. */                                 \
    MESSAGE(StartSystemMessage, "StartSystemMessage", VELMORA_NO_PROPERTIES)                                  \
    /* The entity manager is shutting down. */                                                                \
    MESSAGE(StopSystemMessage, "StopSystemMessage", VELMORA_NO_PROPERTIES)                                    \
    /* The first message of a frame. */                                                                       \
    MESSAGE(TickMessage, "TickMessage", VELMORA_TICK_PROPERTIES)                                              \
    /* The time scale, the simulation time or the simulation clock time was set. */                           \
    SPECIAL_MESSAGE(TimeChangedMessage, "TimeChangedMessage", VELMORA_TIME_CHANGED_PROPERTIES)                \
    /* An entity was shown or hidden. */                                                                      \
    MESSAGE(VisibilityChangedMessage, "VisibilityChangedMessage", VELMORA_VISIBILITY_CHANGED_PROPERTIES)      \
    /* A window was opened; CameraEntityId stays 0 unless set. */                                             \
    MESSAGE(WindowCreatedMessage, "WindowCreatedMessage", VELMORA_WINDOW_CREATED_PROPERTIES)                  \
    /* A window was closed by its user. */                                                                    \
    MESSAGE(WindowClosedMessage, "WindowClosedMessage", VELMORA_WINDOW_NAME_PROPERTIES)                       \
    /* Has no creator in the factory. */                                                                      \
    UNREGISTERED_MESSAGE(InternalCloseWindowMessage, "InternalCloseWindowMessage", VELMORA_WINDOW_NAME_PROPERTIES)

namespace Velmora {

VELMORA_SYSTEM_MESSAGES(VELMORA_DECLARE_MESSAGE_ROW, VELMORA_SKIP_MESSAGE_ROW, VELMORA_DECLARE_MESSAGE_ROW)

// Tick messages of their own types: the same four properties under TickMessage's ids.
VELMORA_MESSAGE_CLASS(EndOfFrameMessage, TickMessage, VELMORA_NO_PROPERTIES)
VELMORA_MESSAGE_CLASS(PostUpdateMessage, TickMessage, VELMORA_NO_PROPERTIES)

/// Sent when the time scale, the simulation time or the simulation clock time is set. Besides its
/// properties it carries the simulation clock time (timer ticks), which is not a property.
class TimeChangedMessage : public Message
{
    VELMORA_MESSAGE_MEMBERS(TimeChangedMessage, Message, VELMORA_TIME_CHANGED_PROPERTIES)

public:
    /// Copies the simulation clock time as well as the properties.
    Message* Clone() const override;

    unsigned long long GetSimulationClockTime() const { return mSimulationClockTime; }
    void SetSimulationClockTime(unsigned long long ticks) { mSimulationClockTime = ticks; }

private:
    unsigned long long mSimulationClockTime = 0;
};

/// Registers the creators of the core messages, all but InternalCloseWindowMessage. A type that
/// already has a creator keeps it.
void RegisterSystemMessages(MessageFactory& factory);

}  // namespace Velmora
