/*
 * Expands one macro list of command messages twice, to define them and to register them with a
 * factory, so both uses follow the same rows. The two constructors written out here build messages
 * that carry a single property.
 */
#include <Velmora/commandmessages.h>

namespace Velmora {

VELMORA_COMMAND_MESSAGES(VELMORA_DEFINE_MESSAGE_ROW, VELMORA_DEFINE_MESSAGE_ROW)

const StringId ToolsUpdatedMessage::ToolNameId = SID("ToolName");
const StringId ToolsUpdatedMessage::IconPathId = SID("IconPath");
const StringId ToolsUpdatedMessage::ShortcutId = SID("Shortcut");

SetComponentPropertiesMessage::SetComponentPropertiesMessage(const std::string& entityUniqueId,
                                                             const std::string& componentType,
                                                             const std::string& propertyName, const Property& property)
    : SetComponentPropertiesMessage()
{
    SetEntityUniqueId(entityUniqueId);
    // The message holds a clone, so it does not depend on the caller's property staying alive.
    SetComponentType(componentType);
    // The plain hash: a sender naming a property does not make the name known for reverse lookup.
    mPropertiesProperty.Add(SIDHash(propertyName), property.Clone());
}

SetSystemPropertiesMessage::SetSystemPropertiesMessage(const std::string& componentType,
                                                       const std::string& propertyName, const Property& property)
    : SetSystemPropertiesMessage()
{
    SetComponentType(componentType);
    // Keyed by the plain hash as above; no entity id is set, only the component type.
    mPropertiesProperty.Add(SIDHash(propertyName), property.Clone());
}

void RegisterCommandMessages(MessageFactory& factory)
{
    VELMORA_COMMAND_MESSAGES(VELMORA_REGISTER_MESSAGE_ROW, VELMORA_REGISTER_MESSAGE_ROW)
}

}  // namespace Velmora
