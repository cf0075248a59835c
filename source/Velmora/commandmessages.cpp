#include <Velmora/commandmessages.h>

namespace Velmora {

VELMORA_COMMAND_MESSAGES(VELMORA_DEFINE_MESSAGE_ROW, VELMORA_DEFINE_MESSAGE_ROW)

const StringId ToolsUpdatedMessage::ToolNameId = SID("ToolName");
const StringId ToolsUpdatedMessage::IconPathId = SID("IconPath");
const StringId ToolsUpdatedMessage::ShortcutId = SID("Shortcut");

namespace {

// The one-entry map from which a property message takes its clone of the caller's property. The
// key is the plain hash: a sender naming a property does not make the name known for reverse lookup.
PropertyMap SinglePropertyMap(const std::string& propertyName, Property& property)
{
    PropertyMap values;
    values[SIDHash(propertyName)] = &property;
    return values;
}

}  // namespace

SetComponentPropertiesMessage::SetComponentPropertiesMessage(const std::string& entityUniqueId,
                                                             const std::string& componentType,
                                                             const std::string& propertyName, Property& property)
    : SetComponentPropertiesMessage()
{
    SetEntityUniqueId(entityUniqueId);
    SetComponentType(componentType);
    mPropertiesProperty.Set(SinglePropertyMap(propertyName, property));
}

SetSystemPropertiesMessage::SetSystemPropertiesMessage(const std::string& componentType,
                                                       const std::string& propertyName, Property& property)
    : SetSystemPropertiesMessage()
{
    SetComponentType(componentType);
    mPropertiesProperty.Set(SinglePropertyMap(propertyName, property));
}

void RegisterCommandMessages(MessageFactory& factory)
{
    VELMORA_COMMAND_MESSAGES(VELMORA_REGISTER_MESSAGE_ROW, VELMORA_REGISTER_MESSAGE_ROW)
}

}  // namespace Velmora
