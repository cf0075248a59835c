#pragma once

#include <Velmora/messagetable.h>

#include <string>

// The command messages: requests that hosts, plug-ins, scripts and tools send into the system.
// Each class has a static TYPE (the string id of its class name), one static id per property (the
// name with "Id" appended), a Get/Set pair per property and the members listed below (see
// messagetable.h for the shape). A Group or Array member owns its elements.

// Property lists: PROPERTY(Class, Name, IdName, Kind, Default), in registration order.

#define VELMORA_DELETE_ENTITY_PROPERTIES(PROPERTY, Class) PROPERTY(Class, UniqueId, UniqueIdId, String, "")

#define VELMORA_ENABLE_DEBUG_DRAWING_PROPERTIES(PROPERTY, Class) PROPERTY(Class, Enable, EnableId, Bool, false)

// ContextId is signed here, unlike in CameraAddedMessage and WindowCreatedMessage.
#define VELMORA_MOVE_CAMERA_TO_ENTITY_PROPERTIES(PROPERTY, Class)           \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)                   \
    PROPERTY(Class, Distance, DistanceId, Double, 10.0)                     \
    PROPERTY(Class, KeepCameraDirection, KeepCameraDirectionId, Bool, true) \
    PROPERTY(Class, ContextId, ContextIdId, Int, 0)

#define VELMORA_MOVE_CAMERA_TO_POSITION_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, Position, PositionId, Vec3d, osg::Vec3d())      \
    PROPERTY(Class, LookAt, LookAtId, Vec3d, osg::Vec3d())          \
    PROPERTY(Class, Up, UpId, Vec3, osg::Vec3f(0.0f, 0.0f, 1.0f))   \
    PROPERTY(Class, ContextId, ContextIdId, Int, 0)

#define VELMORA_PLAY_ANIMATION_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)  \
    PROPERTY(Class, AnimationName, AnimationNameId, String, "")

#define VELMORA_REQUEST_ENTITY_SELECT_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)         \
    PROPERTY(Class, UseMultiSelect, UseMultiSelectId, Bool, false)

// ComponentType holds the type's name; the keys of Properties are the ids of the property names.
#define VELMORA_SET_COMPONENT_PROPERTIES_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, EntityUniqueId, EntityUniqueIdId, String, "")    \
    PROPERTY(Class, ComponentType, ComponentTypeId, String, "")      \
    PROPERTY(Class, Properties, PropertiesId, Group, PropertyMap())

#define VELMORA_SET_SYSTEM_PROPERTIES_PROPERTIES(PROPERTY, Class) \
    PROPERTY(Class, ComponentType, ComponentTypeId, String, "")   \
    PROPERTY(Class, Properties, PropertiesId, Group, PropertyMap())

#define VELMORA_SPAWN_ENTITY_PROPERTIES(PROPERTY, Class)    \
    PROPERTY(Class, UniqueId, UniqueIdId, String, "")       \
    PROPERTY(Class, SpawnerName, SpawnerNameId, String, "") \
    PROPERTY(Class, EntityName, EntityNameId, String, "")   \
    PROPERTY(Class, AddToScene, AddToSceneId, Bool, false)

#define VELMORA_TOOL_ACTIVATED_PROPERTIES(PROPERTY, Class) PROPERTY(Class, ToolName, ToolNameId, String, "")

#define VELMORA_TOOLS_UPDATED_PROPERTIES(PROPERTY, Class) PROPERTY(Class, Tools, ToolsId, Array, PropertyVector())

// The catalogue, in the order in which RegisterCommandMessages registers the classes (the
// alphabetical order of the type strings). Rows:
//   MESSAGE(Class, type string, properties)          declared by the table;
//   SPECIAL_MESSAGE(Class, type string, properties)  declared below the table (further
//                                                    constructors or ids).
#define VELMORA_COMMAND_MESSAGES(MESSAGE, SPECIAL_MESSAGE)                                                      \
    /* Remove the entity with this unique id from the scene and delete it. */                                   \
    MESSAGE(DeleteEntityMessage, "DeleteEntityMessage", VELMORA_DELETE_ENTITY_PROPERTIES)                       \
    /* Switch debug drawing on or off. */                                                                       \
    MESSAGE(EnableDebugDrawingMessage, "EnableDebugDrawingMessage", VELMORA_ENABLE_DEBUG_DRAWING_PROPERTIES)    \
    /* Move the camera of window ContextId to look at an entity from Distance. */                               \
    MESSAGE(MoveCameraToEntityMessage, "MoveCameraToEntityMessage", VELMORA_MOVE_CAMERA_TO_ENTITY_PROPERTIES)   \
    /* Move the camera of window ContextId to Position, looking at LookAt. */                                   \
    MESSAGE(MoveCameraToPositionMessage, "MoveCameraToPositionMessage",                                         \
            VELMORA_MOVE_CAMERA_TO_POSITION_PROPERTIES)                                                         \
    /* Play an animation of an entity. */                                                                       \
    MESSAGE(PlayAnimationMessage, "PlayAnimationMessage", VELMORA_PLAY_ANIMATION_PROPERTIES)                    \
    /* Ask for an entity to be deselected. */                                                                   \
    MESSAGE(RequestEntityDeselectMessage, "RequestEntityDeselectMessage", VELMORA_ABOUT_ENTITY_PROPERTIES)      \
    /* Ask for an entity to be selected, as one of several with UseMultiSelect. */                              \
    MESSAGE(RequestEntitySelectMessage, "RequestEntitySelectMessage", VELMORA_REQUEST_ENTITY_SELECT_PROPERTIES) \
    /* Ask for an entity's selection to be toggled. */                                                          \
    MESSAGE(RequestToggleEntitySelectionMessage, "RequestToggleEntitySelectionMessage",                         \
            VELMORA_ABOUT_ENTITY_PROPERTIES)                                                                    \
    /* Set properties of the component of the named type on the entity with this unique id. */                  \
    SPECIAL_MESSAGE(SetComponentPropertiesMessage, "SetComponentPropertiesMessage",                             \
                    VELMORA_SET_COMPONENT_PROPERTIES_PROPERTIES)                                                \
    /* Set properties of the entity system of the named type. */                                                \
    SPECIAL_MESSAGE(SetSystemPropertiesMessage, "SetSystemPropertiesMessage",                                   \
                    VELMORA_SET_SYSTEM_PROPERTIES_PROPERTIES)                                                   \
    /* Create an entity from a spawner, optionally adding it to the scene. */                                   \
    MESSAGE(SpawnEntityMessage, "SpawnEntityMessage", VELMORA_SPAWN_ENTITY_PROPERTIES)                          \
    /* A tool was activated. */                                                                                 \
    MESSAGE(ToolActivatedMessage, "ToolActivatedMessage", VELMORA_TOOL_ACTIVATED_PROPERTIES)                    \
    /* The list of tools changed. */                                                                            \
    SPECIAL_MESSAGE(ToolsUpdatedMessage, "ToolsUpdatedMessage", VELMORA_TOOLS_UPDATED_PROPERTIES)

namespace Velmora {

VELMORA_COMMAND_MESSAGES(VELMORA_DECLARE_MESSAGE_ROW, VELMORA_SKIP_MESSAGE_ROW)

/// Asks to set properties of one component of an entity.
class SetComponentPropertiesMessage : public Message
{
    VELMORA_MESSAGE_MEMBERS(SetComponentPropertiesMessage, Message, VELMORA_SET_COMPONENT_PROPERTIES_PROPERTIES)

public:
    /// A request for one property: Properties holds a clone of `property` under
    /// SIDHash(propertyName), which is not recorded for reverse lookup. The caller keeps `property`.
    SetComponentPropertiesMessage(const std::string& entityUniqueId, const std::string& componentType,
                                  const std::string& propertyName, const Property& property);

    /// The requested values by id, ascending, walked without copying them out of the message.
    const SmallPropertyMap& GetPropertyMembers() const { return mPropertiesProperty.Members(); }

    /// The unique id and the type name, read without copying them out of the message.
    const std::string& EntityUniqueIdText() const { return mEntityUniqueIdProperty.Text(); }
    const std::string& ComponentTypeText() const { return mComponentTypeProperty.Text(); }

    Message* Clone() const override { return CloneContainer<SetComponentPropertiesMessage>(); }
};

/// Asks to set properties of one entity system.
class SetSystemPropertiesMessage : public Message
{
    VELMORA_MESSAGE_MEMBERS(SetSystemPropertiesMessage, Message, VELMORA_SET_SYSTEM_PROPERTIES_PROPERTIES)

public:
    /// A request for one property, held as SetComponentPropertiesMessage holds it.
    SetSystemPropertiesMessage(const std::string& componentType, const std::string& propertyName,
                               const Property& property);

    /// The requested values by id, ascending, walked without copying them out of the message.
    const SmallPropertyMap& GetPropertyMembers() const { return mPropertiesProperty.Members(); }

    /// The type name, read without copying it out of the message.
    const std::string& ComponentTypeText() const { return mComponentTypeProperty.Text(); }

    Message* Clone() const override { return CloneContainer<SetSystemPropertiesMessage>(); }
};

/// Announces the list of tools. ToolNameId, IconPathId and ShortcutId are the ids of the entries
/// that describe one tool in an element of Tools; they are not properties of the message.
class ToolsUpdatedMessage : public Message
{
    VELMORA_MESSAGE_MEMBERS(ToolsUpdatedMessage, Message, VELMORA_TOOLS_UPDATED_PROPERTIES)

public:
    static const StringId ToolNameId;
    static const StringId IconPathId;
    static const StringId ShortcutId;

    Message* Clone() const override { return CloneContainer<ToolsUpdatedMessage>(); }
};

/// Registers the creators of the 13 command messages. A type that already has a creator keeps it.
void RegisterCommandMessages(MessageFactory& factory);

}  // namespace Velmora
