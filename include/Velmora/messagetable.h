#pragma once

#include <Velmora/message.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <string>
#include <utility>

// Machinery of the two message catalogues (systemmessages.h and commandmessages.h).
//
// A catalogue is one table macro with one row per message class: the class, its type string and
// the name of its property list. A property list is a macro taking (PROPERTY, Class) whose rows
//     PROPERTY(Class, Name, IdName, Kind, Default)
// give, in registration order, the property's name (its text is the property name), the static
// member holding the string id of that name, the property class without its "Property" suffix,
// and the initial value of the member. From these rows the expanders below generate, per class,
// the static ids, a Get/Set pair per property, the member properties and their registration in
// the header, and the definitions of the ids and the factory registration in the source, so the
// catalogue is written once. The tables are expanded inside namespace Velmora.

/// A message class's generated accessors take and return the value type of its property kind.
#define VELMORA_MESSAGE_VALUE(Kind) decltype(std::declval<const Kind##Property&>().Kind##Value())

#define VELMORA_MESSAGE_PROPERTY_ID(Class, Name, IdName, Kind, Default) static const StringId IdName;

namespace Velmora {

/// Sets a generated message member to a value of its kind. The kinds' own setters are not named
/// alike (SetVec3D for a Vec3dProperty), so most go through SetFrom from a temporary, which copies
/// the value exactly; strings, arrays and groups are set directly, which spares a second copy of
/// the text or a second clone of every element.
template <typename KindProperty, typename Value>
void SetMessageValue(KindProperty& property, const Value& value)
{
    property.SetFrom(KindProperty(value));
}

inline void SetMessageValue(StringProperty& property, const std::string& value)
{
    property.SetString(value);
}

inline void SetMessageValue(ArrayProperty& property, const PropertyVector& value)
{
    property.Set(value);
}

inline void SetMessageValue(GroupProperty& property, const PropertyMap& value)
{
    property.Set(value);
}

}  // namespace Velmora

#define VELMORA_MESSAGE_PROPERTY_ACCESSORS(Class, Name, IdName, Kind, Default)                \
    VELMORA_MESSAGE_VALUE(Kind) Get##Name() const { return m##Name##Property.Kind##Value(); } \
    void Set##Name(const VELMORA_MESSAGE_VALUE(Kind) & value) { SetMessageValue(m##Name##Property, value); }

#define VELMORA_MESSAGE_PROPERTY_MEMBER(Class, Name, IdName, Kind, Default) Kind##Property m##Name##Property{Default};

#define VELMORA_MESSAGE_PROPERTY_REGISTRATION(Class, Name, IdName, Kind, Default) Register(IdName, &m##Name##Property);

#define VELMORA_MESSAGE_PROPERTY_DEFINITION(Class, Name, IdName, Kind, Default) \
    const StringId Class::IdName = SID(#Name);

/// The property list of a message without properties of its own.
#define VELMORA_NO_PROPERTIES(PROPERTY, Class)

/// The property list shared by the messages that only name an entity, in both catalogues.
#define VELMORA_ABOUT_ENTITY_PROPERTIES(PROPERTY, Class) PROPERTY(Class, AboutEntity, AboutEntityId, UInt, 0u)

// The generated part of a message class: its TYPE and property ids, a default constructor that
// gives it its own type, the accessors, a constructor taking the type for classes derived from it
// (which registers the members under that type), and the member properties, which the message
// owns and the container only points to.
#define VELMORA_MESSAGE_MEMBERS(Class, Base, PROPERTIES)         \
public:                                                          \
    static const MessageType TYPE;                               \
    PROPERTIES(VELMORA_MESSAGE_PROPERTY_ID, Class)               \
    Class()                                                      \
        : Class(TYPE)                                            \
    {                                                            \
    }                                                            \
    PROPERTIES(VELMORA_MESSAGE_PROPERTY_ACCESSORS, Class)        \
                                                                 \
protected:                                                       \
    explicit Class(MessageType type)                             \
        : Base(type)                                             \
    {                                                            \
        PROPERTIES(VELMORA_MESSAGE_PROPERTY_REGISTRATION, Class) \
    }                                                            \
                                                                 \
private:                                                         \
    PROPERTIES(VELMORA_MESSAGE_PROPERTY_MEMBER, Class)

/// A message class that has nothing beyond the generated members; it clones into its own class.
#define VELMORA_MESSAGE_CLASS(Class, Base, PROPERTIES)                      \
    class Class : public Base                                               \
    {                                                                       \
        VELMORA_MESSAGE_MEMBERS(Class, Base, PROPERTIES)                    \
                                                                            \
    public:                                                                 \
        Message* Clone() const override { return CloneContainer<Class>(); } \
    };

// Expanders for the catalogue rows MESSAGE(Class, TypeString, PROPERTIES).

/// Declares a class of the table, derived from Message.
#define VELMORA_DECLARE_MESSAGE_ROW(Class, TypeString, PROPERTIES) VELMORA_MESSAGE_CLASS(Class, Message, PROPERTIES)

/// For rows whose class is declared apart from the table, or which a pass leaves out.
#define VELMORA_SKIP_MESSAGE_ROW(Class, TypeString, PROPERTIES)

/// Defines TYPE and the property ids; they are computed when the library is loaded.
#define VELMORA_DEFINE_MESSAGE_ROW(Class, TypeString, PROPERTIES) \
    const MessageType Class::TYPE = SID(TypeString);              \
    PROPERTIES(VELMORA_MESSAGE_PROPERTY_DEFINITION, Class)

/// Registers the class with the MessageFactory named `factory` in the expanding function.
#define VELMORA_REGISTER_MESSAGE_ROW(Class, TypeString, PROPERTIES) factory.AddMessageType<Class>();
