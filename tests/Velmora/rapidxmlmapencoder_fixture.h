#pragma once

// What the tests of the XML encoder share: a component with one property of every kind, an
// entity system whose properties go to scene files, a system whose components stay out of map
// files, a world (data folders, map system, encoder) per test, and comparisons of values and
// entities across a save and a load.
#include <Velmora/component.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/property.h>
#include <Velmora/rapidxmlmapencoder.h>
#include <Velmora/startup.h>
#include <Velmora/stringid.h>

#include "logcapture.h"
#include "propertyconversion.h"
#include "testentities.h"
#include "testsysteminterface.h"

#include <gtest/gtest.h>

#include <osgDB/Registry>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace VelmoraTest {

const std::string DataFolder = VELMORA_TEST_DATA_DIR;

/// One property of every kind, all at their kinds' defaults at first.
class KindsComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;

    KindsComponent()
    {
        Register(Velmora::SID("Flag"), &flag);
        Register(Velmora::SID("Count"), &count);
        Register(Velmora::SID("Mask"), &mask);
        Register(Velmora::SID("Ratio"), &ratio);
        Register(Velmora::SID("Precise"), &precise);
        Register(Velmora::SID("Transform"), &transform);
        Register(Velmora::SID("Label"), &label);
        Register(Velmora::SID("Tag"), &tag);
        Register(Velmora::SID("Size"), &size);
        Register(Velmora::SID("Offset"), &offset);
        Register(Velmora::SID("Color"), &color);
        Register(Velmora::SID("SizeD"), &sizeD);
        Register(Velmora::SID("Position"), &position);
        Register(Velmora::SID("Plane"), &plane);
        Register(Velmora::SID("Attitude"), &attitude);
        Register(Velmora::SID("Items"), &items);
        Register(Velmora::SID("Settings"), &settings);
    }

    Velmora::ComponentType GetType() const override { return TYPE; }

    Velmora::BoolProperty flag;
    Velmora::IntProperty count;
    Velmora::UIntProperty mask;
    Velmora::FloatProperty ratio;
    Velmora::DoubleProperty precise;
    Velmora::MatrixProperty transform;
    Velmora::StringProperty label;
    Velmora::StringIdProperty tag;
    Velmora::Vec2Property size;
    Velmora::Vec3Property offset;
    Velmora::Vec4Property color;
    Velmora::Vec2dProperty sizeD;
    Velmora::Vec3dProperty position;
    Velmora::Vec4dProperty plane;
    Velmora::QuatProperty attitude;
    Velmora::ArrayProperty items;
    Velmora::GroupProperty settings;
};

inline const Velmora::ComponentType KindsComponent::TYPE = Velmora::SID("Kinds");

using KindsSystem = Velmora::DefaultEntitySystem<KindsComponent>;

/// Arrays and groups behind delegates. "List" and "Table" take members of any kind, as a plug-in
/// exposing containers of its own does; "Rows" declares its elements ({Text: string, Height:
/// float}) and "Shape" its members ({Kind: string, Size: float}), as the label's texts and the
/// particle groups do.
class DelegatesComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;

    DelegatesComponent()
        : listProperty(Velmora::DynamicArrayProperty::SetValueCB(this, &DelegatesComponent::SetList),
                       Velmora::DynamicArrayProperty::GetValueCB(this, &DelegatesComponent::GetList))
        , tableProperty(Velmora::DynamicGroupProperty::SetValueCB(this, &DelegatesComponent::SetTable),
                        Velmora::DynamicGroupProperty::GetValueCB(this, &DelegatesComponent::GetTable))
        , rowsProperty(Velmora::DynamicArrayProperty::SetValueCB(this, &DelegatesComponent::SetRows),
                       Velmora::DynamicArrayProperty::GetValueCB(this, &DelegatesComponent::GetRows))
        , shapeProperty(Velmora::DynamicGroupProperty::SetValueCB(this, &DelegatesComponent::SetShape),
                        Velmora::DynamicGroupProperty::GetValueCB(this, &DelegatesComponent::GetShape))
    {
        auto row = std::make_unique<Velmora::GroupProperty>();
        row->Add(Velmora::SID("Text"), new Velmora::StringProperty("row"));
        row->Add(Velmora::SID("Height"), new Velmora::FloatProperty(1.0f));
        rowsProperty.SetElementDefault(std::move(row));
        auto shape = std::make_unique<Velmora::GroupProperty>();
        shape->Add(Velmora::SID("Kind"), new Velmora::StringProperty("box"));
        shape->Add(Velmora::SID("Size"), new Velmora::FloatProperty(2.0f));
        shapeProperty.SetMemberDefaults(std::move(shape));
        Register(Velmora::SID("List"), &listProperty);
        Register(Velmora::SID("Table"), &tableProperty);
        Register(Velmora::SID("Rows"), &rowsProperty);
        Register(Velmora::SID("Shape"), &shapeProperty);
    }

    Velmora::ComponentType GetType() const override { return TYPE; }

    void SetList(const Velmora::PropertyVector& value) { list.Set(value); }
    Velmora::PropertyVector GetList() const { return list.ArrayValue(); }
    void SetTable(const Velmora::PropertyMap& value) { table.Set(value); }
    Velmora::PropertyMap GetTable() const { return table.GroupValue(); }
    void SetRows(const Velmora::PropertyVector& value) { rows.Set(value); }
    Velmora::PropertyVector GetRows() const { return rows.ArrayValue(); }
    void SetShape(const Velmora::PropertyMap& value) { shape.Set(value); }
    Velmora::PropertyMap GetShape() const { return shape.GroupValue(); }

    Velmora::DynamicArrayProperty listProperty;
    Velmora::DynamicGroupProperty tableProperty;
    Velmora::DynamicArrayProperty rowsProperty;
    Velmora::DynamicGroupProperty shapeProperty;
    Velmora::ArrayProperty list;
    Velmora::GroupProperty table;
    Velmora::ArrayProperty rows;
    Velmora::GroupProperty shape;
};

inline const Velmora::ComponentType DelegatesComponent::TYPE = Velmora::SID("Delegates");

using DelegatesSystem = Velmora::DefaultEntitySystem<DelegatesComponent>;

/// An entity system without components whose properties are stored in scene files; at each
/// Finished() it notes its layer and how many maps were loaded.
class SettingsSystem : public Velmora::EntitySystem
{
public:
    static const Velmora::ComponentType TYPE;

    explicit SettingsSystem(Velmora::EntityManager& entityManager)
        : Velmora::EntitySystem(entityManager, 0)
    {
        Register(Velmora::SID("Enabled"), &enabled);
        Register(Velmora::SID("Layer"), &layer);
        Register(Velmora::SID("Scale"), &scale);
    }

    Velmora::ComponentType GetComponentType() const override { return TYPE; }
    bool StorePropertiesToScene() const override { return true; }

    void Finished() override
    {
        Velmora::MapSystem* mapSystem = nullptr;
        GetEntityManager().GetES(mapSystem);
        finishes.push_back(layer.StringValue() + " after " + std::to_string(mapSystem->GetLoadedMaps().size()) +
                           " maps");
    }

    Velmora::BoolProperty enabled;
    Velmora::StringProperty layer;
    Velmora::FloatProperty scale{1.0f};
    std::vector<std::string> finishes;
};

inline const Velmora::ComponentType SettingsSystem::TYPE = Velmora::SID("Settings");

struct HiddenTag
{
    static constexpr const char* Name = "Hidden";
};

/// Its components are never written to map files.
class HiddenSystem : public TaggedSystem<HiddenTag>
{
public:
    using TaggedSystem<HiddenTag>::TaggedSystem;
    bool StoreComponentToMap(Velmora::EntityId) const override { return false; }
};

/// A component type that no factory makes: a map load keeps its elements, and a test adds its
/// system afterwards, as a plug-in that arrives later would.
struct LateTag
{
    static constexpr const char* Name = "Late";
};
using LateComponent = TaggedComponent<LateTag>;
using LateSystem = TaggedSystem<LateTag>;

/// Registers the factories of the test systems with the process-wide plug-in manager, once.
inline void RegisterTestFactories()
{
    Velmora::ComponentPluginManager* plugins = Velmora::ComponentPluginManager::GetInstance();
    if (plugins->FactoryExists(KindsComponent::TYPE))
    {
        return;
    }
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<AlphaSystem>("Alpha", ""));
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<BetaSystem>("Beta", ""));
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<KindsSystem>("Kinds", ""));
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<DelegatesSystem>("Delegates", ""));
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<SettingsSystem>("Settings", ""));
    plugins->AddFactory(new Velmora::ComponentPluginFactoryImpl<HiddenSystem>("Hidden", ""));
}

/// An entity manager with its map system and XML encoder, the test data folder and an empty
/// scratch folder of the test's own on the data-file path list (restored afterwards).
class EncoderWorld
{
public:
    EncoderWorld()
    {
        RegisterTestFactories();
        Velmora::AddDefaultEntitySystemsAndFactories(0, nullptr, manager);
        manager.GetES(mapSystem);
        encoder = mapSystem->GetEncoderForMap("velmap");
        if (encoder == nullptr)
        {
            encoder = new Velmora::RapidXMLMapEncoder(manager);
            mapSystem->AddMapEncoder(encoder);
        }
    }

    EncoderWorld(const EncoderWorld&) = delete;
    EncoderWorld& operator=(const EncoderWorld&) = delete;

    Velmora::Entity* NewEntity()
    {
        Velmora::Entity* entity = nullptr;
        manager.CreateEntity(entity);
        return entity;
    }

    template <typename T>
    T* Add(Velmora::Entity& entity)
    {
        Velmora::Component* component = nullptr;
        EXPECT_TRUE(entity.CreateComponent(T::TYPE, component));
        return static_cast<T*>(component);
    }

    /// A map entity of the map, with the unique id and entity name.
    Velmora::Entity* NewMapEntity(const std::string& mapPath, const std::string& uniqueId,
                                  const std::string& name = std::string())
    {
        Velmora::Entity* entity = NewEntity();
        Velmora::MapComponent* map = Add<Velmora::MapComponent>(*entity);
        map->SetUniqueId(uniqueId);
        map->SetEntityName(name);
        map->Get(Velmora::MapComponent::MapNameId)->SetString(mapPath);
        return entity;
    }

    Velmora::Entity* EntityByUniqueId(const std::string& uniqueId)
    {
        Velmora::Entity* entity = nullptr;
        mapSystem->GetEntityByUniqueId(uniqueId, entity);
        return entity;
    }

    template <typename T>
    T* ComponentOf(Velmora::Entity* entity)
    {
        if (entity == nullptr)
        {
            return nullptr;
        }
        T* component = nullptr;
        entity->GetComponent(component);
        return component;
    }

    Velmora::EntityManager manager;
    Velmora::MapSystem* mapSystem = nullptr;
    Velmora::MapEncoder* encoder = nullptr;
};

/// How members of arrays and groups come back from a file.
enum class MemberKinds
{
    /// In the kinds they were saved in.
    Same,
    /// In the kinds the file carries them in (CarriedKind).
    Carried,
};

/// The kind a member of an array or group has after a file carried it.
using Velmora::CarriedKind;

/// Equal values, `actual` of the kind `kind`: arrays and groups element by element, everything
/// else by its text form in the expected kind (ten decimals for the real kinds).
inline void ExpectSameValueAs(const Velmora::Property& expected, const Velmora::Property& actual,
                              Velmora::DataType::e kind, const std::string& where, MemberKinds members)
{
    using Velmora::DataType;
    ASSERT_EQ(DataType::ToString(kind), DataType::ToString(actual.GetDataType())) << where;
    const auto memberKind = [members](const Velmora::Property& member) {
        return members == MemberKinds::Carried ? CarriedKind(member.GetDataType()) : member.GetDataType();
    };
    switch (kind)
    {
    case DataType::ARRAY:
    {
        const Velmora::PropertyVector left = expected.ArrayValue();
        const Velmora::PropertyVector right = actual.ArrayValue();
        ASSERT_EQ(left.size(), right.size()) << where;
        for (std::size_t index = 0; index < left.size(); ++index)
        {
            ExpectSameValueAs(*left[index], *right[index], memberKind(*left[index]),
                              where + "[" + std::to_string(index) + "]", members);
        }
        return;
    }
    case DataType::GROUP:
    {
        const Velmora::PropertyMap left = expected.GroupValue();
        const Velmora::PropertyMap right = actual.GroupValue();
        ASSERT_EQ(left.size(), right.size()) << where;
        for (const auto& [id, member] : left)
        {
            ASSERT_EQ(right.count(id), 1u) << where << "." << Velmora::GetStringFromSID(id);
            ExpectSameValueAs(*member, *right.at(id), memberKind(*member), where + "." + Velmora::GetStringFromSID(id),
                              members);
        }
        return;
    }
    default:
    {
        const std::unique_ptr<Velmora::Property> converted(expected.Clone());
        ASSERT_TRUE(converted->SetFrom(actual)) << where;
        EXPECT_EQ(expected.StringValue(), converted->StringValue()) << where;
    }
    }
}

/// Equal kinds and values (see ExpectSameValueAs); members of arrays and groups as `members` says.
inline void ExpectSameValue(const Velmora::Property& expected, const Velmora::Property& actual,
                            const std::string& where, MemberKinds members = MemberKinds::Same)
{
    ExpectSameValueAs(expected, actual, expected.GetDataType(), where, members);
}

/// Every entity of the map in `before` has an entity of the same unique id in `after`, with the
/// same components and values; only the map name follows the map each was loaded as.
inline void ExpectSameEntities(EncoderWorld& before, const std::string& beforeMap, EncoderWorld& after,
                               const std::string& afterMap, MemberKinds members = MemberKinds::Same)
{
    std::vector<Velmora::EntityId> ids;
    before.mapSystem->GetEntitiesInMap(beforeMap, ids);
    std::vector<Velmora::EntityId> loaded;
    after.mapSystem->GetEntitiesInMap(afterMap, loaded);
    ASSERT_EQ(ids.size(), loaded.size()) << beforeMap;
    for (const Velmora::EntityId id : ids)
    {
        Velmora::Entity* original = nullptr;
        ASSERT_TRUE(before.manager.GetEntity(id, original));
        const std::string uniqueId = before.ComponentOf<Velmora::MapComponent>(original)->GetUniqueId();
        Velmora::Entity* copy = after.EntityByUniqueId(uniqueId);
        ASSERT_NE(copy, nullptr) << uniqueId;
        std::vector<Velmora::Component*> expected;
        std::vector<Velmora::Component*> actual;
        original->GetComponents(expected);
        copy->GetComponents(actual);
        ASSERT_EQ(expected.size(), actual.size()) << uniqueId;
        for (std::size_t index = 0; index < expected.size(); ++index)
        {
            const std::string type = Velmora::GetStringFromSID(expected[index]->GetType());
            ASSERT_EQ(expected[index]->GetType(), actual[index]->GetType()) << uniqueId;
            for (const auto& [property, value] : expected[index]->GroupValue())
            {
                const std::string where = uniqueId + " " + type + "." + Velmora::GetStringFromSID(property);
                const Velmora::Property* copied = actual[index]->Get(property);
                ASSERT_NE(copied, nullptr) << where;
                if (property == Velmora::MapComponent::MapNameId)
                {
                    EXPECT_EQ(copied->StringValue(), afterMap) << where;
                    continue;
                }
                ExpectSameValue(*value, *copied, where, members);
            }
        }
    }
}

class EncoderTest : public ::testing::Test
{
protected:
    EncoderTest()
        : scratch(std::filesystem::current_path() /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())
        , savedDataPaths(osgDB::Registry::instance()->getDataFilePathList())
    {
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        osgDB::Registry::instance()->setDataFilePathList(osgDB::FilePathList{DataFolder, scratch.string()});
    }

    ~EncoderTest() override
    {
        osgDB::Registry::instance()->setDataFilePathList(savedDataPaths);
        std::filesystem::remove_all(scratch);
    }

    /// Writes the bytes to a file of the scratch folder and returns its full path.
    std::string Write(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = scratch / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

    /// The records of the encoder's unit, as "level function: text".
    std::vector<std::string> EncoderRecords() const { return RecordsOf("rapidxmlmapencoder"); }

    /// The records of the unit, as "level function: text".
    std::vector<std::string> RecordsOf(const std::string& unit) const
    {
        std::vector<std::string> records;
        for (const LogRecord& record : log.Records())
        {
            if (record.unit == unit)
            {
                records.push_back(std::to_string(record.level) + " " + record.function + ": " + record.text);
            }
        }
        return records;
    }

    TestSystemInterface systemInterface;
    std::filesystem::path scratch;
    osgDB::FilePathList savedDataPaths;
    LogCapture log;
    EncoderWorld world;
    Velmora::EntityManager& manager = world.manager;
    Velmora::MapSystem*& mapSystem = world.mapSystem;
    Velmora::MapEncoder*& encoder = world.encoder;
};

}  // namespace VelmoraTest
