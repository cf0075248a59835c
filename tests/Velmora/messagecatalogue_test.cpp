/*
 * Checks the command and system message classes against a hand-written table of type strings,
 * properties and default texts. Each row also carries a creator function, so the same loops can
 * build a message, inspect it, clone it and compare it with what a factory produces. The factory
 * tests use their own local factories and depend on registration order, since the first creator
 * for a type stays. The later tests cover what the table can't express: accessors, inherited tick
 * properties, a value held outside the properties, and the separate ownership of property values
 * passed to a message.
 */
#include <Velmora/commandmessages.h>
#include <Velmora/systemmessages.h>

#include <Velmora/message.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace Velmora;

namespace {

// The expectations are written out here, independently of the library's own catalogue table.
// Names are hashed with SIDHash, which records nothing, so a check that the library recorded a
// name for reverse lookup cannot pass because of an earlier check.

struct ExpectedProperty
{
    const StringId* id;  // the class's static id member
    std::string name;
    DataType::e type;
    // Compared with StringValue() of a freshly created message, so it must match the library's
    // formatting exactly, including the number of decimals.
    std::string defaultText;
};

// One row per message class. The type string is kept apart from the class because the two can
// differ, and the creator lets a loop build the class without knowing it at compile time.
struct ExpectedMessage
{
    std::string typeString;
    const MessageType* type;  // the class's TYPE
    Message* (*create)();
    // False means the class exists and can be built and cloned, but neither Register function may
    // add it to a factory. InternalCloseWindowMessage is the one such row.
    bool registered;
    // Must be complete: its size is compared with the number of properties in the message, so both
    // a forgotten and a surplus entry fail.
    std::vector<ExpectedProperty> properties;
};

const std::string Zero = "0";
// FLOAT and DOUBLE values are both written with ten decimals, so one text serves for both, while
// integers use the plain "0".
const std::string RealZero = "0.0000000000";
const std::string Empty;

template <typename T>
std::vector<ExpectedProperty> AboutEntityOnly()
{
    return {{&T::AboutEntityId, "AboutEntity", DataType::UINT, Zero}};
}

// Also used for classes derived from TickMessage. There T::DeltaSimTimeId and the others name the
// inherited static members, so the rows of all tick kinds point at the same ids.
template <typename T>
std::vector<ExpectedProperty> TickProperties()
{
    return {{&T::DeltaSimTimeId, "DeltaSimTime", DataType::FLOAT, RealZero},
            {&T::DeltaRealTimeId, "DeltaRealTime", DataType::FLOAT, RealZero},
            {&T::SimTimeScaleId, "SimTimeScale", DataType::FLOAT, RealZero},
            {&T::SimulationTimeId, "SimulationTime", DataType::DOUBLE, RealZero}};
}

template <typename T>
std::vector<ExpectedProperty> SceneMembership()
{
    return {{&T::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
            {&T::EntityNameId, "EntityName", DataType::STRING, Empty},
            {&T::UniqueIdId, "UniqueId", DataType::STRING, Empty},
            {&T::MapNameId, "MapName", DataType::STRING, Empty},
            {&T::VisibleInEntityListId, "VisibleInEntityList", DataType::BOOL, "false"}};
}

// ComponentType holds a hashed id here, whereas the property of the same name in the two
// Set...PropertiesMessage rows is a STRING. The data type check keeps the two from being confused.
template <typename T>
std::vector<ExpectedProperty> EntitySystemChange()
{
    return {{&T::ComponentTypeId, "ComponentType", DataType::STRINGID, Empty},
            {&T::ComponentTypeStringId, "ComponentTypeString", DataType::STRING, Empty}};
}

template <typename T>
std::vector<ExpectedProperty> MapLoad()
{
    return {{&T::MapPathId, "MapPath", DataType::STRING, Empty},
            {&T::DataPathId, "DataPath", DataType::STRING, Empty},
            {&T::SaveOrderId, "SaveOrder", DataType::UINT, Zero}};
}

// Keeps the address of id, not its value, so the argument has to be a static member that outlives
// the returned list. A temporary StringId would leave a dangling pointer in the row.
std::vector<ExpectedProperty> OneString(const StringId& id, const std::string& name)
{
    return {{&id, name, DataType::STRING, Empty}};
}

// Ties the hand-written type string to the class T. Only the string, the flag and the properties
// are expectations; the TYPE address and the creator come from the class under test.
template <typename T>
ExpectedMessage Row(const std::string& typeString, bool registered, std::vector<ExpectedProperty> properties)
{
    return {typeString, &T::TYPE, &construct<Message, T>, registered, std::move(properties)};
}

// 33 rows, of which 32 are registered. Two rows break the usual naming: ResourceChangedMessage has
// the type string "ResourceChanged", and the FilePathId member of MeshChangedMessage hashes the
// name "FilePathId" rather than "FilePath". Both are expected as they stand, so don't align them
// with the other rows.
std::vector<ExpectedMessage> SystemMessages()
{
    return {
        Row<CameraAddedMessage>("CameraAddedMessage", true,
                                {{&CameraAddedMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
                                 {&CameraAddedMessage::ContextIdId, "ContextId", DataType::UINT, Zero}}),
        Row<CameraRemovedMessage>("CameraRemovedMessage", true, AboutEntityOnly<CameraRemovedMessage>()),
        Row<EndOfFrameMessage>("EndOfFrameMessage", true, TickProperties<EndOfFrameMessage>()),
        Row<PostUpdateMessage>("PostUpdateMessage", true, TickProperties<PostUpdateMessage>()),
        Row<EntityAddedToSceneMessage>("EntityAddedToSceneMessage", true, SceneMembership<EntityAddedToSceneMessage>()),
        Row<EntityDeselectedMessage>("EntityDeselectedMessage", true, AboutEntityOnly<EntityDeselectedMessage>()),
        Row<EntityNameUpdatedMessage>(
            "EntityNameUpdatedMessage", true,
            {{&EntityNameUpdatedMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
             {&EntityNameUpdatedMessage::EntityNameId, "EntityName", DataType::STRING, Empty},
             {&EntityNameUpdatedMessage::UniqueIdId, "UniqueId", DataType::STRING, Empty}}),
        Row<EntityRemovedFromSceneMessage>("EntityRemovedFromSceneMessage", true,
                                           SceneMembership<EntityRemovedFromSceneMessage>()),
        Row<EntitySelectedMessage>("EntitySelectedMessage", true, AboutEntityOnly<EntitySelectedMessage>()),
        Row<EntitySpawnedMessage>("EntitySpawnedMessage", true,
                                  {{&EntitySpawnedMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
                                   {&EntitySpawnedMessage::SpawnerNameId, "SpawnerName", DataType::STRING, Empty}}),
        Row<EntitySystemAddedMessage>("EntitySystemAddedMessage", true, EntitySystemChange<EntitySystemAddedMessage>()),
        Row<EntitySystemRemovedMessage>("EntitySystemRemovedMessage", true,
                                        EntitySystemChange<EntitySystemRemovedMessage>()),
        Row<EntityVelocityNotNullMessage>(
            "EntityVelocityNotNullMessage", true,
            {{&EntityVelocityNotNullMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
             {&EntityVelocityNotNullMessage::IsNullId, "IsNull", DataType::BOOL, "false"}}),
        Row<MapBeginLoadMessage>("MapBeginLoadMessage", true, MapLoad<MapBeginLoadMessage>()),
        Row<MapBeginUnloadMessage>("MapBeginUnloadMessage", true,
                                   OneString(MapBeginUnloadMessage::MapPathId, "MapPath")),
        Row<MapLoadedMessage>("MapLoadedMessage", true, MapLoad<MapLoadedMessage>()),
        Row<MapUnloadedMessage>("MapUnloadedMessage", true,
                                OneString(MapUnloadedMessage::MapPathId, "MapPath")),
        Row<MeshChangedMessage>("MeshChangedMessage", true,
                                {{&MeshChangedMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
                                 {&MeshChangedMessage::FilePathId, "FilePathId", DataType::STRING, Empty}}),
        Row<ResourceChangedMessage>("ResourceChanged", true,
                                    OneString(ResourceChangedMessage::PathId, "Path")),
        Row<ResourceLoadedMessage>("ResourceLoadedMessage", true,
                                   OneString(ResourceLoadedMessage::PathId, "Path")),
        Row<SceneLoadedMessage>("SceneLoadedMessage", true,
                                OneString(SceneLoadedMessage::SceneNameId, "SceneName")),
        Row<SceneUnloadedMessage>("SceneUnloadedMessage", true, {}),
        Row<SpawnerAddedMessage>("SpawnerAddedMessage", true,
                                 {{&SpawnerAddedMessage::NameId, "Name", DataType::STRING, Empty},
                                  {&SpawnerAddedMessage::MapNameId, "MapName", DataType::STRING, Empty},
                                  {&SpawnerAddedMessage::ParentNameId, "ParentName", DataType::STRING, Empty}}),
        Row<SpawnerModifiedMessage>("SpawnerModifiedMessage", true,
                                    {{&SpawnerModifiedMessage::NameId, "Name", DataType::STRING, Empty},
                                     {&SpawnerModifiedMessage::MapNameId, "MapName", DataType::STRING, Empty},
                                     {&SpawnerModifiedMessage::OldCategoryId, "OldCategory", DataType::STRING, Empty},
                                     {&SpawnerModifiedMessage::NewCategoryId, "NewCategory", DataType::STRING, Empty}}),
        Row<SpawnerRemovedMessage>("SpawnerRemovedMessage", true,
                                   {{&SpawnerRemovedMessage::NameId, "Name", DataType::STRING, Empty},
                                    {&SpawnerRemovedMessage::MapNameId, "MapName", DataType::STRING, Empty},
                                    {&SpawnerRemovedMessage::CategoryId, "Category", DataType::STRING, Empty}}),
        Row<StartSystemMessage>("StartSystemMessage", true, {}),
        Row<StopSystemMessage>("StopSystemMessage", true, {}),
        Row<TickMessage>("TickMessage", true, TickProperties<TickMessage>()),
        Row<TimeChangedMessage>(
            "TimeChangedMessage", true,
            {{&TimeChangedMessage::SimulationTimeId, "SimulationTime", DataType::DOUBLE, RealZero},
             {&TimeChangedMessage::TimeScaleId, "TimeScale", DataType::FLOAT, RealZero}}),
        Row<VisibilityChangedMessage>("VisibilityChangedMessage", true,
                                      {{&VisibilityChangedMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
                                       {&VisibilityChangedMessage::VisibleId, "Visible", DataType::BOOL, "false"}}),
        Row<WindowCreatedMessage>(
            "WindowCreatedMessage", true,
            {{&WindowCreatedMessage::NameId, "Name", DataType::STRING, Empty},
             {&WindowCreatedMessage::ContextIdId, "ContextId", DataType::UINT, Zero},
             {&WindowCreatedMessage::CameraEntityIdId, "CameraEntityId", DataType::UINT, Zero}}),
        Row<WindowClosedMessage>("WindowClosedMessage", true,
                                 OneString(WindowClosedMessage::NameId, "Name")),
        Row<InternalCloseWindowMessage>(
            "InternalCloseWindowMessage", false,
            OneString(InternalCloseWindowMessage::NameId, "Name")),
    };
}

// 13 rows, all registered. Some defaults are not zero: the camera distance is 10,
// KeepCameraDirection is true and the up vector is (0, 0, 1). ContextId is a signed INT in the
// camera commands but a UINT in the camera and window messages of the system catalogue.
std::vector<ExpectedMessage> CommandMessages()
{
    return {
        Row<DeleteEntityMessage>("DeleteEntityMessage", true,
                                 OneString(DeleteEntityMessage::UniqueIdId, "UniqueId")),
        Row<EnableDebugDrawingMessage>("EnableDebugDrawingMessage", true,
                                       {{&EnableDebugDrawingMessage::EnableId, "Enable", DataType::BOOL, "false"}}),
        Row<MoveCameraToEntityMessage>(
            "MoveCameraToEntityMessage", true,
            {{&MoveCameraToEntityMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
             {&MoveCameraToEntityMessage::DistanceId, "Distance", DataType::DOUBLE, "10.0000000000"},
             {&MoveCameraToEntityMessage::KeepCameraDirectionId, "KeepCameraDirection", DataType::BOOL, "true"},
             {&MoveCameraToEntityMessage::ContextIdId, "ContextId", DataType::INT, Zero}}),
        Row<MoveCameraToPositionMessage>(
            "MoveCameraToPositionMessage", true,
            {{&MoveCameraToPositionMessage::PositionId, "Position", DataType::VEC3D,
              "0.0000000000 0.0000000000 0.0000000000"},
             {&MoveCameraToPositionMessage::LookAtId, "LookAt", DataType::VEC3D,
              "0.0000000000 0.0000000000 0.0000000000"},
             {&MoveCameraToPositionMessage::UpId, "Up", DataType::VEC3, "0.0000000000 0.0000000000 1.0000000000"},
             {&MoveCameraToPositionMessage::ContextIdId, "ContextId", DataType::INT, Zero}}),
        Row<PlayAnimationMessage>(
            "PlayAnimationMessage", true,
            {{&PlayAnimationMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
             {&PlayAnimationMessage::AnimationNameId, "AnimationName", DataType::STRING, Empty}}),
        Row<RequestEntityDeselectMessage>("RequestEntityDeselectMessage", true,
                                          AboutEntityOnly<RequestEntityDeselectMessage>()),
        Row<RequestEntitySelectMessage>(
            "RequestEntitySelectMessage", true,
            {{&RequestEntitySelectMessage::AboutEntityId, "AboutEntity", DataType::UINT, Zero},
             {&RequestEntitySelectMessage::UseMultiSelectId, "UseMultiSelect", DataType::BOOL, "false"}}),
        Row<RequestToggleEntitySelectionMessage>("RequestToggleEntitySelectionMessage", true,
                                                 AboutEntityOnly<RequestToggleEntitySelectionMessage>()),
        Row<SetComponentPropertiesMessage>(
            "SetComponentPropertiesMessage", true,
            {{&SetComponentPropertiesMessage::EntityUniqueIdId, "EntityUniqueId", DataType::STRING, Empty},
             {&SetComponentPropertiesMessage::ComponentTypeId, "ComponentType", DataType::STRING, Empty},
             {&SetComponentPropertiesMessage::PropertiesId, "Properties", DataType::GROUP, "Group"}}),
        Row<SetSystemPropertiesMessage>(
            "SetSystemPropertiesMessage", true,
            {{&SetSystemPropertiesMessage::ComponentTypeId, "ComponentType", DataType::STRING, Empty},
             {&SetSystemPropertiesMessage::PropertiesId, "Properties", DataType::GROUP, "Group"}}),
        Row<SpawnEntityMessage>("SpawnEntityMessage", true,
                                {{&SpawnEntityMessage::UniqueIdId, "UniqueId", DataType::STRING, Empty},
                                 {&SpawnEntityMessage::SpawnerNameId, "SpawnerName", DataType::STRING, Empty},
                                 {&SpawnEntityMessage::EntityNameId, "EntityName", DataType::STRING, Empty},
                                 {&SpawnEntityMessage::AddToSceneId, "AddToScene", DataType::BOOL, "false"}}),
        Row<ToolActivatedMessage>("ToolActivatedMessage", true,
                                  OneString(ToolActivatedMessage::ToolNameId, "ToolName")),
        Row<ToolsUpdatedMessage>("ToolsUpdatedMessage", true,
                                 {{&ToolsUpdatedMessage::ToolsId, "Tools", DataType::ARRAY, "Array"}}),
    };
}

// Gives 13 + 33 = 46 rows, one of them unregistered, which is where the 45 in the factory tests
// comes from. Adding a message class means adding a row and changing those counts.
std::vector<ExpectedMessage> AllMessages()
{
    std::vector<ExpectedMessage> all = CommandMessages();
    const std::vector<ExpectedMessage> system = SystemMessages();
    all.insert(all.end(), system.begin(), system.end());
    return all;
}

// A value that differs from every default of the catalogue and, through `seed`, from the other
// properties of the same message, so that a clone that mixes up properties shows.
void ChangeValue(Property& property, int seed)
{
    // With seed 3, for example, a UINT becomes 103, an INT -103, a FLOAT 3.5, a DOUBLE 3.25 and a
    // STRING "value 3".
    switch (property.GetDataType())
    {
    case DataType::BOOL:
        // A BOOL has just two values, so the seed can't take part and the default is inverted
        // instead. No message in the tables has two BOOL properties that could be mixed up
        // unnoticed.
        property.SetBool(!property.BoolValue());
        break;
    case DataType::UINT:
        property.SetUInt(100u + seed);
        break;
    case DataType::INT:
        property.SetInt(-100 - seed);
        break;
    case DataType::FLOAT:
        property.SetFloat(0.5f + seed);
        break;
    case DataType::DOUBLE:
        property.SetDouble(0.25 + seed);
        break;
    case DataType::STRING:
        property.SetString("value " + std::to_string(seed));
        break;
    case DataType::STRINGID:
        property.SetStringId(SID("value " + std::to_string(seed)));
        break;
    case DataType::VEC3:
        property.SetVec3(osg::Vec3f(seed, 2.0f, -3.0f));
        break;
    case DataType::VEC3D:
        property.SetVec3D(osg::Vec3d(seed, 0.5, -7.0));
        break;
    case DataType::GROUP:
        // The cast relies on the data type GROUP standing for a GroupProperty. The seed goes into
        // the entry's value, under a key that is the same for every group.
        static_cast<GroupProperty&>(property).Add(SIDHash("Entry"), new IntProperty(seed));
        break;
    case DataType::ARRAY:
        static_cast<ArrayProperty&>(property).Add(new IntProperty(seed));
        break;
    default:
        // A property of a type without a case would keep its default, and a clone that copied
        // nothing would then still compare equal. Failing here forces a new case to be added.
        ADD_FAILURE() << "no test value for " << DataType::ToString(property.GetDataType());
    }
}

// Group and array values must be equal element by element without sharing an element.
void ExpectSameValueNotShared(const Property& copy, const Property& source)
{
    // Comes first because the source's type picks the branch below for both properties. A failed
    // ASSERT leaves only this function, so the caller goes on with the next property.
    ASSERT_EQ(copy.GetDataType(), source.GetDataType());
    EXPECT_NE(&copy, &source);
    if (source.GetDataType() == DataType::GROUP)
    {
        // Copies the map of pointers, not the properties they point to, so the address comparison
        // below still sees the elements held by each side.
        const PropertyMap copied = copy.GroupValue();
        const PropertyMap original = source.GroupValue();
        ASSERT_EQ(copied.size(), original.size());
        for (const auto& entry : original)
        {
            // Checked before at(), which would throw for a missing key. With equal sizes and every
            // original key found, the copy can't have extra keys either.
            ASSERT_EQ(copied.count(entry.first), 1u);
            // The two checks need each other: different addresses rule out a shared element, and
            // comparing the pointed-to properties rules out a separate element with a wrong value.
            EXPECT_NE(copied.at(entry.first), entry.second);
            EXPECT_TRUE(*copied.at(entry.first) == *entry.second);
        }
        return;
    }
    if (source.GetDataType() == DataType::ARRAY)
    {
        const PropertyVector copied = copy.ArrayValue();
        const PropertyVector original = source.ArrayValue();
        ASSERT_EQ(copied.size(), original.size());
        // Arrays are compared by position, so a clone that holds the right elements in another
        // order fails. The size check above keeps copied[index] in range.
        for (std::size_t index = 0; index < original.size(); ++index)
        {
            EXPECT_NE(copied[index], original[index]);
            EXPECT_TRUE(*copied[index] == *original[index]);
        }
        return;
    }
    EXPECT_TRUE(copy == source) << copy.StringValue() << " instead of " << source.StringValue();
}

// Registered before the catalogues under a catalogue type, to show that the first creator stays.
template <const MessageType* Type>
class EarlyMessage : public Message
{
public:
    // Each Type argument gives a separate class, so typeid can tell the two early messages from
    // each other as well as from the catalogue classes they stand in front of.
    static const MessageType TYPE;
    EarlyMessage()
        : Message(TYPE)
    {
    }
};
template <const MessageType* Type>
const MessageType EarlyMessage<Type>::TYPE = *Type;

using EarlySpawnEntityMessage = EarlyMessage<&SpawnEntityMessage::TYPE>;
using EarlyTickMessage = EarlyMessage<&TickMessage::TYPE>;

// Taking the message by reference makes typeid report the class of the actual object rather than
// Message. The text differs between compilers, so compare it only with other typeid names, not
// with a written-out class name.
std::string ClassOf(const Message& message)
{
    return typeid(message).name();
}

// The class that the factory creates for the type, or the empty text when it creates none.
std::string CreatedClass(const MessageFactory& factory, MessageType type)
{
    Message* created = nullptr;
    if (!factory.CreateMessage(type, created))
    {
        // A refused type must also leave the caller's pointer null, so that code which only looks
        // at the pointer doesn't use a message that was never made.
        EXPECT_EQ(created, nullptr);
        return std::string();
    }
    // Takes over the new message before the checks, so it is deleted on return whatever they find.
    std::unique_ptr<Message> owned(created);
    // Every caller thereby also checks that the created message reports the type it was asked for,
    // including the early messages, whose class differs from the catalogue's.
    EXPECT_EQ(created->GetType(), type);
    return ClassOf(*created);
}

}  // namespace

TEST(MessageCatalogue, TypesPropertiesAndDefaults)
{
    for (const ExpectedMessage& expected : AllMessages())
    {
        SCOPED_TRACE(expected.typeString);
        // Links the class to the written string: a typo in the library's type string gives another
        // hash. The reverse lookup on the next line then shows that the library recorded the text
        // and did not just compute the number.
        EXPECT_EQ(*expected.type, SIDHash(expected.typeString));
        EXPECT_EQ(GetStringFromSID(*expected.type), expected.typeString);

        std::unique_ptr<Message> message(expected.create());
        EXPECT_EQ(message->GetType(), *expected.type);
        // Finds properties that the row doesn't list, while the loop below finds listed ones that
        // are missing. Together they require an exact match, for example two properties for
        // CameraAddedMessage.
        EXPECT_EQ(message->GroupValue().size(), expected.properties.size());
        for (const ExpectedProperty& property : expected.properties)
        {
            SCOPED_TRACE(property.name);
            EXPECT_EQ(*property.id, SIDHash(property.name));
            EXPECT_EQ(GetStringFromSID(*property.id), property.name);
            const Property* member = message->Get(*property.id);
            // The checks after this one dereference the pointer, so a missing property ends the
            // whole test here, with the two traces naming the message and the property.
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(member->GetDataType(), property.type);
            EXPECT_EQ(member->StringValue(), property.defaultText);
            // Reads as "if it is a group, it is empty". The left side is true for other types and
            // stops the evaluation, so GroupValue() is called only on a group. The array check on
            // the next line works the same way.
            EXPECT_TRUE(property.type != DataType::GROUP || member->GroupValue().empty());
            EXPECT_TRUE(property.type != DataType::ARRAY || member->ArrayValue().empty());
        }
    }
}

TEST(MessageCatalogue, CloneKeepsClassTypeAndValues)
{
    for (const ExpectedMessage& expected : AllMessages())
    {
        SCOPED_TRACE(expected.typeString);
        std::unique_ptr<Message> source(expected.create());
        // Counts up through the row, so neighbouring properties of one type get different values.
        // SpawnEntityMessage, for example, gets "value 1", "value 2" and "value 3" for its strings
        // and true for AddToScene, its fourth property.
        int seed = 1;
        for (const ExpectedProperty& property : expected.properties)
        {
            ChangeValue(*source->Get(*property.id), seed++);
        }

        std::unique_ptr<Message> clone(source->Clone());
        ASSERT_NE(clone, nullptr);
        // Catches a class that keeps the base Clone, which returns a plain Message with type 0 and
        // no properties.
        EXPECT_EQ(ClassOf(*clone), ClassOf(*source));
        EXPECT_EQ(clone->GetType(), *expected.type);
        EXPECT_EQ(clone->GroupValue().size(), expected.properties.size());
        for (const ExpectedProperty& property : expected.properties)
        {
            SCOPED_TRACE(property.name);
            ASSERT_NE(clone->Get(*property.id), nullptr);
            // The source is still alive at this point, which the address comparisons need: two
            // live properties can't have the same address unless they are shared.
            ExpectSameValueNotShared(*clone->Get(*property.id), *source->Get(*property.id));
        }
    }
}

TEST(MessageCatalogue, FactoryCreatesEveryRegisteredClassByItsTypeString)
{
    // A local factory starts without the types that other tests add to the one from GetInstance(),
    // so the exact counts below hold in whatever order the tests run.
    MessageFactory factory;
    RegisterCommandMessages(factory);
    std::vector<MessageType> types;
    factory.GetRegisteredMessageTypes(types);
    // Taken between the two registrations to show that the command part adds its 13 types without
    // bringing in any system message.
    EXPECT_EQ(types.size(), 13u);

    RegisterSystemMessages(factory);
    // Reuses the vector on purpose: the call replaces the 13 earlier entries instead of appending
    // to them, so the comparison with expectedTypes sees each type once.
    factory.GetRegisteredMessageTypes(types);
    std::vector<MessageType> expectedTypes;
    for (const ExpectedMessage& expected : AllMessages())
    {
        SCOPED_TRACE(expected.typeString);
        std::unique_ptr<Message> instance(expected.create());
        // Looks the class up by the hash of the written string rather than by its TYPE, the way a
        // caller that knows only the text would.
        const std::string created = CreatedClass(factory, SIDHash(expected.typeString));
        // An unregistered class must yield nothing from the factory, and it is left out of
        // expectedTypes so that its presence among the registered types would fail too.
        if (!expected.registered)
        {
            EXPECT_EQ(created, "");
            continue;
        }
        expectedTypes.push_back(SIDHash(expected.typeString));
        EXPECT_EQ(created, ClassOf(*instance));
    }
    // The factory reports its types in ascending numeric order, while the rows follow the order of
    // the tables, so the expected hashes have to be sorted before the two vectors can be compared.
    std::sort(expectedTypes.begin(), expectedTypes.end());
    // 13 commands and 32 system messages. The fixed number guards the table itself: a row lost
    // from it would otherwise only show up as a difference between two lists of hashes.
    EXPECT_EQ(expectedTypes.size(), 45u);
    EXPECT_EQ(types, expectedTypes);

    // The class name is not a valid key here, because this message is registered under
    // "ResourceChanged".
    EXPECT_EQ(CreatedClass(factory, SIDHash("ResourceChangedMessage")), "");
    EXPECT_EQ(CreatedClass(factory, InternalCloseWindowMessage::TYPE), "");
}

TEST(MessageCatalogue, FirstRegistrationWinsAndRepeatingChangesNothing)
{
    MessageFactory factory;
    // Both must be added before the catalogues. In the other order the catalogue classes would be
    // the first registrations and would stay.
    factory.AddMessageType<EarlySpawnEntityMessage>();
    factory.AddMessageType<EarlyTickMessage>();
    RegisterCommandMessages(factory);
    RegisterSystemMessages(factory);

    std::vector<MessageType> types;
    factory.GetRegisteredMessageTypes(types);
    // Still 45, because the two early classes occupy types that the catalogues also contain: 43
    // new types plus these 2.
    EXPECT_EQ(types.size(), 45u);
    std::vector<std::string> classes;
    for (MessageType type : types)
    {
        // Filled in the order of types, so classes[i] belongs to types[i]. The last loop of the
        // test relies on this pairing.
        classes.push_back(CreatedClass(factory, type));
    }
    EXPECT_EQ(CreatedClass(factory, SpawnEntityMessage::TYPE), typeid(EarlySpawnEntityMessage).name());
    EXPECT_EQ(CreatedClass(factory, TickMessage::TYPE), typeid(EarlyTickMessage).name());
    // A class next to the replaced one: EndOfFrameMessage derives from TickMessage but has its own
    // type, so the early tick message must not affect it.
    EXPECT_EQ(CreatedClass(factory, EndOfFrameMessage::TYPE), typeid(EndOfFrameMessage).name());

    // The second round meets only known types, so it must neither add entries nor replace a
    // creator, neither the early ones nor those of the catalogues.
    RegisterCommandMessages(factory);
    RegisterSystemMessages(factory);
    std::vector<MessageType> typesAgain;
    factory.GetRegisteredMessageTypes(typesAgain);
    EXPECT_EQ(typesAgain, types);
    for (std::size_t index = 0; index < types.size(); ++index)
    {
        EXPECT_EQ(CreatedClass(factory, types[index]), classes[index]);
    }
}

TEST(MessageCatalogue, AccessorsWorkOnTheRegisteredMembers)
{
    CameraAddedMessage camera;
    // Each pair writes through one route and reads through the other, the named accessor and the
    // generic one with an id. They agree only if the accessor's member is the one registered under
    // that id.
    camera.SetAboutEntity(7);
    EXPECT_EQ(camera.GetUInt(CameraAddedMessage::AboutEntityId), 7u);
    camera.SetUInt(CameraAddedMessage::ContextIdId, 3);
    EXPECT_EQ(camera.GetContextId(), 3u);

    MoveCameraToEntityMessage toEntity;
    // A negative number shows that this ContextId is handled as signed all the way through.
    toEntity.SetContextId(-2);
    toEntity.SetDistance(2.5);
    toEntity.SetKeepCameraDirection(false);
    EXPECT_EQ(toEntity.GetInt(MoveCameraToEntityMessage::ContextIdId), -2);
    EXPECT_EQ(toEntity.GetDouble(MoveCameraToEntityMessage::DistanceId), 2.5);
    EXPECT_FALSE(toEntity.GetBool(MoveCameraToEntityMessage::KeepCameraDirectionId));

    TickMessage tick;
    // 0.5, 12.25 and the 2.5 above have exact binary forms, so comparing them with EXPECT_EQ
    // involves no rounding.
    tick.SetDeltaSimTime(0.5f);
    tick.SetSimulationTime(12.25);
    EXPECT_EQ(tick.GetFloat(TickMessage::DeltaSimTimeId), 0.5f);
    EXPECT_EQ(tick.GetDouble(TickMessage::SimulationTimeId), 12.25);

    MeshChangedMessage mesh;
    mesh.SetFilePathId("meshes/box.osgt");
    EXPECT_EQ(mesh.GetString(MeshChangedMessage::FilePathId), "meshes/box.osgt");

    EntitySystemAddedMessage added;
    added.SetComponentType(SIDHash("Transform"));
    EXPECT_EQ(added.GetStringId(EntitySystemAddedMessage::ComponentTypeId), SIDHash("Transform"));

    MoveCameraToPositionMessage toPosition;
    toPosition.SetUp(osg::Vec3f(1.0f, 0.0f, 0.0f));
    toPosition.SetLookAt(osg::Vec3d(1.0, 2.0, 3.0));
    EXPECT_EQ(toPosition.GetVec3(MoveCameraToPositionMessage::UpId), osg::Vec3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(toPosition.GetVec3d(MoveCameraToPositionMessage::LookAtId), osg::Vec3d(1.0, 2.0, 3.0));
    // The position was never set, so this shows that writing Up and LookAt left it at its zero
    // default.
    EXPECT_EQ(toPosition.GetPosition(), osg::Vec3d());

    // Lives on the stack and is passed to two messages below. That works because each message
    // stores a clone; the address checks show that neither keeps this pointer.
    IntProperty element(4);
    ToolsUpdatedMessage tools;
    tools.SetTools({&element});
    const PropertyVector held = tools.GetArray(ToolsUpdatedMessage::ToolsId);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0], &element);
    EXPECT_EQ(held[0]->IntValue(), 4);

    SetSystemPropertiesMessage system;
    // The same element again, now in a group: the key is kept and only the property behind it is
    // cloned.
    system.SetProperties({{SIDHash("Gravity"), &element}});
    const PropertyMap group = system.GetGroup(SetSystemPropertiesMessage::PropertiesId);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_NE(group.at(SIDHash("Gravity")), &element);
    EXPECT_EQ(group.at(SIDHash("Gravity"))->IntValue(), 4);
}

TEST(MessageCatalogue, TickKindsShareTheTickPropertiesUnderTheirOwnTypes)
{
    EndOfFrameMessage endOfFrame;
    endOfFrame.SetDeltaRealTime(0.02f);
    // Non-null because EndOfFrameMessage derives from TickMessage, so code that handles ticks
    // through the base class also accepts the other kinds and must look at GetType() to tell them
    // apart.
    const TickMessage* tick = dynamic_cast<const TickMessage*>(&endOfFrame);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->GetDeltaRealTime(), 0.02f);
    EXPECT_EQ(endOfFrame.GetType(), SIDHash("EndOfFrameMessage"));
    // Compares addresses, not values. Separate static ids hashed from the same name would have
    // equal values too, so only equal addresses show that the derived classes inherit the member.
    EXPECT_EQ(&EndOfFrameMessage::DeltaRealTimeId, &TickMessage::DeltaRealTimeId);
    EXPECT_EQ(&PostUpdateMessage::SimulationTimeId, &TickMessage::SimulationTimeId);
    // The derived classes must declare their own TYPE. An inherited one would compare equal here
    // and would make them compete with TickMessage for one factory entry.
    EXPECT_NE(PostUpdateMessage::TYPE, TickMessage::TYPE);
    EXPECT_NE(PostUpdateMessage::TYPE, EndOfFrameMessage::TYPE);
}

// The clock time is not among the registered properties, which are only SimulationTime and
// TimeScale, so the table-driven clone test can't see it. Clone has to carry it over separately.
TEST(MessageCatalogue, TimeChangedCloneKeepsTheClockTime)
{
    TimeChangedMessage source;
    EXPECT_EQ(source.GetSimulationClockTime(), 0u);
    // Larger than 4294967295, so a copy that passes through a 32-bit integer would change it.
    source.SetSimulationClockTime(123456789012345ull);
    source.SetTimeScale(2.0f);
    std::unique_ptr<Message> clone(source.Clone());
    const auto* copy = dynamic_cast<const TimeChangedMessage*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSimulationClockTime(), 123456789012345ull);
    EXPECT_EQ(copy->GetTimeScale(), 2.0f);
}

// These ids have recorded names, yet the message registers only Tools. Asking for them must
// therefore find nothing, and Get reports that with a null pointer.
TEST(MessageCatalogue, ToolsUpdatedIdsAreNotProperties)
{
    ToolsUpdatedMessage tools;
    EXPECT_EQ(GetStringFromSID(ToolsUpdatedMessage::ToolNameId), "ToolName");
    EXPECT_EQ(GetStringFromSID(ToolsUpdatedMessage::IconPathId), "IconPath");
    EXPECT_EQ(GetStringFromSID(ToolsUpdatedMessage::ShortcutId), "Shortcut");
    for (StringId id : {ToolsUpdatedMessage::ToolNameId, ToolsUpdatedMessage::IconPathId,
                        ToolsUpdatedMessage::ShortcutId})
    {
        EXPECT_FALSE(tools.Has(id));
        EXPECT_EQ(tools.Get(id), nullptr);
    }
}

TEST(MessageCatalogue, SetComponentPropertiesHoldsItsOwnCloneOfOneProperty)
{
    DoubleProperty fieldOfView(60.0);
    // This constructor fills all three properties at once: the two strings, and a group with a
    // single entry whose key is the hash of the given property name.
    SetComponentPropertiesMessage message("cam_0", "Camera", "FieldOfView", fieldOfView);
    EXPECT_EQ(message.GetType(), SetComponentPropertiesMessage::TYPE);
    EXPECT_EQ(message.GetEntityUniqueId(), "cam_0");
    EXPECT_EQ(message.GetComponentType(), "Camera");

    const StringId key = SIDHash("FieldOfView");
    const PropertyMap group = message.GetGroup(SetComponentPropertiesMessage::PropertiesId);
    // The size and key checks come before at(), which would throw for a missing key and hide what
    // the group really holds.
    ASSERT_EQ(group.size(), 1u);
    ASSERT_EQ(group.count(key), 1u);
    EXPECT_NE(group.at(key), &fieldOfView);
    EXPECT_EQ(group.at(key)->GetDataType(), DataType::DOUBLE);
    EXPECT_EQ(group.at(key)->DoubleValue(), 60.0);

    // The message hashes the name without recording it; nothing else in this test records it.
    EXPECT_EQ(GetStringFromSID(key), "<String not found>");

    // Changing the caller's property afterwards shows the independence from the other side: the
    // message must keep 60, the value at the time of construction.
    fieldOfView.SetDouble(30.0);
    EXPECT_EQ(message.GetProperties().at(key)->DoubleValue(), 60.0);
}

TEST(MessageCatalogue, SetSystemPropertiesCloneOutlivesItsSource)
{
    // Being const, it shows that the constructor only reads the property it clones.
    const IntProperty threads(4);
    auto source = std::make_unique<SetSystemPropertiesMessage>("Physics", "Threads", threads);
    EXPECT_EQ(source->GetComponentType(), "Physics");
    std::unique_ptr<Message> clone(source->Clone());
    // Destroys the source before the clone is read. If the clone shared the "Threads" entry, the
    // checks below would read a deleted property instead of finding 4.
    source.reset();

    const auto* copy = dynamic_cast<const SetSystemPropertiesMessage*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetComponentType(), "Physics");
    const PropertyMap group = copy->GetProperties();
    ASSERT_EQ(group.size(), 1u);
    ASSERT_EQ(group.count(SIDHash("Threads")), 1u);
    EXPECT_EQ(group.at(SIDHash("Threads"))->IntValue(), 4);
}
