// Seeded random maps built through the public API, saved, loaded into a fresh manager, compared
// value by value and saved again: every kind of value at the top level of a component and inside
// arrays and groups at any depth, spawner chains reaching across maps, and entities made from
// spawners and changed afterwards.
#include <Velmora/rapidxmlmapencoder.h>

#include "rapidxmlmapencoder_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace fs = std::filesystem;

namespace {

// The kind a member of an array or group has after a file carried it: the format writes float
// vectors as vectors and string ids as strings, which read back in double precision and as text.
DataType::e CarriedKind(DataType::e kind)
{
    switch (kind)
    {
    case DataType::VEC2:
        return DataType::VEC2D;
    case DataType::VEC3:
        return DataType::VEC3D;
    case DataType::VEC4:
        return DataType::VEC4D;
    case DataType::STRINGID:
        return DataType::STRING;
    default:
        return kind;
    }
}

// The same value, members of arrays and groups in the kind the file carries them in. Values are
// compared in the expected kind's text form, matrices element by element in the single precision
// they are written with.
void ExpectCarried(const Property& expected, const Property& actual, const std::string& where, bool member)
{
    const DataType::e kind = member ? CarriedKind(expected.GetDataType()) : expected.GetDataType();
    ASSERT_EQ(DataType::ToString(kind), DataType::ToString(actual.GetDataType())) << where;
    switch (kind)
    {
    case DataType::ARRAY:
    {
        const PropertyVector left = expected.ArrayValue();
        const PropertyVector right = actual.ArrayValue();
        ASSERT_EQ(left.size(), right.size()) << where;
        for (std::size_t index = 0; index < left.size(); ++index)
        {
            ExpectCarried(*left[index], *right[index], where + "[" + std::to_string(index) + "]", true);
        }
        return;
    }
    case DataType::GROUP:
    {
        const PropertyMap left = expected.GroupValue();
        const PropertyMap right = actual.GroupValue();
        ASSERT_EQ(left.size(), right.size()) << where;
        for (const auto& [id, value] : left)
        {
            ASSERT_EQ(right.count(id), 1u) << where << "." << GetStringFromSID(id);
            ExpectCarried(*value, *right.at(id), where + "." + GetStringFromSID(id), true);
        }
        return;
    }
    case DataType::MATRIX:
        for (int element = 0; element < 16; ++element)
        {
            const double left = expected.MatrixValue().ptr()[element];
            EXPECT_NEAR(left, actual.MatrixValue().ptr()[element], 1e-6 * std::max(1.0, std::fabs(left))) << where;
        }
        return;
    default:
    {
        const std::unique_ptr<Property> converted(expected.Clone());
        ASSERT_TRUE(converted->SetFrom(actual)) << where;
        EXPECT_EQ(expected.StringValue(), converted->StringValue()) << where;
    }
    }
}

// How a run builds its maps.
struct Mode
{
    const char* name;
    unsigned firstSeed;
    unsigned seeds;
    // Arrays and groups nest this many levels below a property.
    int depth;
    // Spawners may take parents from earlier maps; entities spawn from spawners of their own
    // map or of earlier ones.
    int maps;
};

const Mode Modes[] = {
    {"flat members, one map", 1, 60, 1, 1},
    {"deep members, one map", 1001, 60, 4, 1},
    {"chains across three maps", 2001, 40, 3, 3},
};

// A world of random maps "rt/m0.velmap", "rt/m1.velmap", ... from a seed.
class RandomMaps
{
public:
    RandomMaps(EncoderWorld& world, const Mode& mode, unsigned seed)
        : mWorld(world)
        , mMode(mode)
        , mRandom(seed)
    {
    }

    static std::string MapPath(int index) { return "rt/m" + std::to_string(index) + ".velmap"; }

    void Build()
    {
        for (const ComponentType type : {KindsComponent::TYPE, AlphaComponent::TYPE})
        {
            ComponentPluginManager::GetInstance()->StartEntitySystem(mWorld.manager, type);
        }
        std::vector<osg::ref_ptr<Spawner>> spawners;
        for (int map = 0; map < mMode.maps; ++map)
        {
            const std::string mapPath = MapPath(map);
            for (int index = Pick(4); index >= 0; --index)
            {
                Spawner* parent = spawners.empty() || Pick(3) == 0 ? nullptr : spawners[Pick(spawners.size())].get();
                osg::ref_ptr<Spawner> spawner =
                    new Spawner("s" + std::to_string(map) + "-" + std::to_string(index), mapPath, parent);
                for (const ComponentType type : {KindsComponent::TYPE, AlphaComponent::TYPE, MapComponent::TYPE})
                {
                    if (Chance())
                    {
                        spawner->AddComponent(type, SomeValuesOf(type));
                    }
                }
                mWorld.mapSystem->AddSpawner(*spawner);
                spawners.push_back(spawner);
            }
            for (int index = Pick(5); index >= 0; --index)
            {
                Entity* entity =
                    mWorld.NewMapEntity(mapPath, "e" + std::to_string(map) + "-" + std::to_string(index));
                if (Pick(4) != 0)
                {
                    spawners[Pick(spawners.size())]->Spawn(*entity);
                }
                for (const ComponentType type : {KindsComponent::TYPE, AlphaComponent::TYPE})
                {
                    if (!entity->HasComponent(type) && Chance())
                    {
                        Component* component = nullptr;
                        entity->CreateComponent(type, component);
                    }
                }
                std::vector<Component*> components;
                entity->GetComponents(components);
                for (Component* component : components)
                {
                    if (Chance())
                    {
                        Change(*component);
                    }
                }
            }
        }
    }

private:
    int Pick(std::size_t count) { return std::uniform_int_distribution<int>(0, static_cast<int>(count) - 1)(mRandom); }
    bool Chance() { return Pick(2) == 0; }
    // Quarters, which fixed notation with ten decimals carries exactly.
    double Real() { return (Pick(81) - 40) * 0.25; }

    std::string Text()
    {
        static const char* const pieces[] = {"a", "Z", "7", " ", "<", ">", "&", "\"", "'", "\xc3\xa9"};
        std::string text = "t";
        for (int count = Pick(5); count > 0; --count)
        {
            text += pieces[Pick(std::size(pieces))];
        }
        return text;
    }

    // A member of any kind; arrays and groups only above the mode's depth.
    Property* RandomMember(int depth)
    {
        static const DataType::e kinds[] = {
            DataType::BOOL,  DataType::INT,   DataType::UINT,  DataType::FLOAT,  DataType::DOUBLE,
            DataType::MATRIX, DataType::STRING, DataType::STRINGID, DataType::VEC2, DataType::VEC3,
            DataType::VEC4,  DataType::VEC2D, DataType::VEC3D, DataType::VEC4D,  DataType::QUAT,
            DataType::ARRAY, DataType::GROUP};
        const std::size_t choices = depth < mMode.depth ? std::size(kinds) : std::size(kinds) - 2;
        std::unique_ptr<Property> model;
        switch (kinds[Pick(choices)])
        {
        case DataType::BOOL: model = std::make_unique<BoolProperty>(); break;
        case DataType::INT: model = std::make_unique<IntProperty>(); break;
        case DataType::UINT: model = std::make_unique<UIntProperty>(); break;
        case DataType::FLOAT: model = std::make_unique<FloatProperty>(); break;
        case DataType::DOUBLE: model = std::make_unique<DoubleProperty>(); break;
        case DataType::MATRIX: model = std::make_unique<MatrixProperty>(); break;
        case DataType::STRING: model = std::make_unique<StringProperty>(); break;
        case DataType::STRINGID: model = std::make_unique<StringIdProperty>(); break;
        case DataType::VEC2: model = std::make_unique<Vec2Property>(); break;
        case DataType::VEC3: model = std::make_unique<Vec3Property>(); break;
        case DataType::VEC4: model = std::make_unique<Vec4Property>(); break;
        case DataType::VEC2D: model = std::make_unique<Vec2dProperty>(); break;
        case DataType::VEC3D: model = std::make_unique<Vec3dProperty>(); break;
        case DataType::VEC4D: model = std::make_unique<Vec4dProperty>(); break;
        case DataType::QUAT: model = std::make_unique<QuatProperty>(); break;
        case DataType::ARRAY: model = std::make_unique<ArrayProperty>(); break;
        default: model = std::make_unique<GroupProperty>();
        }
        return RandomLike(*model, depth);
    }

    // A value of the model's kind; arrays and groups get members of every kind.
    Property* RandomLike(const Property& model, int depth)
    {
        Property* value = model.Clone();
        switch (model.GetDataType())
        {
        case DataType::ARRAY:
            for (int count = Pick(4); count > 0; --count)
            {
                static_cast<ArrayProperty*>(value)->Add(RandomMember(depth + 1));
            }
            break;
        case DataType::GROUP:
            for (int count = Pick(4); count > 0; --count)
            {
                static_cast<GroupProperty*>(value)->Add(SID(Text()), RandomMember(depth + 1));
            }
            break;
        case DataType::BOOL: value->SetBool(Chance()); break;
        case DataType::INT: value->SetInt(Pick(2001) - 1000); break;
        case DataType::UINT: value->SetUInt(static_cast<unsigned int>(Pick(100000)) * 40000u); break;
        case DataType::FLOAT: value->SetFloat(static_cast<float>(Real())); break;
        case DataType::DOUBLE: value->SetDouble(Real()); break;
        case DataType::MATRIX:
            value->SetMatrix(osg::Matrixd::scale(Real(), Real(), Real()) * osg::Matrixd::translate(Real(), Real(), Real()));
            break;
        case DataType::QUAT: value->SetQuat(osg::Quat(Real(), Real(), Real(), Real())); break;
        case DataType::STRING: value->SetString(Text()); break;
        case DataType::STRINGID: value->SetStringId(SID(Text())); break;
        case DataType::VEC2: value->SetVec2(osg::Vec2f(Real(), Real())); break;
        case DataType::VEC3: value->SetVec3(osg::Vec3f(Real(), Real(), Real())); break;
        case DataType::VEC4: value->SetVec4(osg::Vec4f(Real(), Real(), Real(), Real())); break;
        case DataType::VEC2D: value->SetVec2D(osg::Vec2d(Real(), Real())); break;
        case DataType::VEC3D: value->SetVec3D(osg::Vec3d(Real(), Real(), Real())); break;
        default: value->SetVec4D(osg::Vec4d(Real(), Real(), Real(), Real()));
        }
        return value;
    }

    // Random values for a random part of the type's properties; the map type's user values only.
    GroupProperty SomeValuesOf(ComponentType type)
    {
        GroupProperty values;
        const GroupProperty defaults = mWorld.manager.GetEntitySystem(type)->GetComponentProperties();
        for (const auto& [id, model] : defaults.GroupValue())
        {
            const bool settable = type != MapComponent::TYPE || id == MapComponent::EntityNameId ||
                                  id == MapComponent::VisibleInEntityListId;
            if (settable && Chance())
            {
                values.Add(id, RandomLike(*model, 0));
            }
        }
        return values;
    }

    void Change(Component& component)
    {
        const GroupProperty values = SomeValuesOf(component.GetType());
        for (const auto& [id, value] : values.GroupValue())
        {
            component.Get(id)->SetFrom(*value);
        }
    }

    EncoderWorld& mWorld;
    const Mode& mMode;
    std::mt19937 mRandom;
};

// Every entity of the map in `built` is in `loaded` under its unique id with the same components
// and values.
void ExpectSameEntities(EncoderWorld& built, EncoderWorld& loaded, const std::string& map)
{
    std::vector<EntityId> ids;
    built.mapSystem->GetEntitiesInMap(map, ids);
    std::vector<EntityId> loadedIds;
    loaded.mapSystem->GetEntitiesInMap(map, loadedIds);
    ASSERT_EQ(ids.size(), loadedIds.size()) << map;
    for (const EntityId id : ids)
    {
        Entity* original = nullptr;
        ASSERT_TRUE(built.manager.GetEntity(id, original));
        const std::string uniqueId = built.ComponentOf<MapComponent>(original)->GetUniqueId();
        Entity* copy = loaded.EntityByUniqueId(uniqueId);
        ASSERT_NE(copy, nullptr) << uniqueId;
        std::vector<Component*> expected;
        std::vector<Component*> actual;
        original->GetComponents(expected);
        copy->GetComponents(actual);
        ASSERT_EQ(expected.size(), actual.size()) << uniqueId;
        for (std::size_t index = 0; index < expected.size(); ++index)
        {
            ASSERT_EQ(expected[index]->GetType(), actual[index]->GetType()) << uniqueId;
            for (const auto& [property, value] : expected[index]->GroupValue())
            {
                const std::string where =
                    uniqueId + " " + GetStringFromSID(expected[index]->GetType()) + "." + GetStringFromSID(property);
                const Property* copied = actual[index]->Get(property);
                ASSERT_NE(copied, nullptr) << where;
                ExpectCarried(*value, *copied, where, false);
            }
        }
    }
}

// Every spawner of the map in `built` is in `loaded` with the same parent and own values, as the
// file carries them; map values aside, which a spawner never carries into a file.
void ExpectSameSpawners(EncoderWorld& built, EncoderWorld& loaded, const std::string& map)
{
    std::map<std::string, Spawner*> spawners;
    built.mapSystem->GetAllSpawners(spawners);
    for (const auto& [name, spawner] : spawners)
    {
        if (spawner->GetMapName() != map)
        {
            continue;
        }
        Spawner* copy = nullptr;
        ASSERT_TRUE(loaded.mapSystem->GetSpawner(name, copy)) << name;
        ASSERT_EQ(spawner->GetParent() != nullptr, copy->GetParent() != nullptr) << name;
        if (spawner->GetParent() != nullptr)
        {
            EXPECT_EQ(spawner->GetParent()->GetName(), copy->GetParent()->GetName()) << name;
        }
        Spawner::ComponentValues expected;
        Spawner::ComponentValues actual;
        spawner->GetAllComponentProperties(expected);
        copy->GetAllComponentProperties(actual);
        expected.erase(MapComponent::TYPE);
        actual.erase(MapComponent::TYPE);
        ASSERT_EQ(expected.size(), actual.size()) << name;
        for (const auto& [type, values] : expected)
        {
            ASSERT_EQ(actual.count(type), 1u) << name << " " << GetStringFromSID(type);
            ExpectCarried(values, actual.at(type), name + " " + GetStringFromSID(type), false);
        }
    }
}

class RandomRoundTripTest : public EncoderTest
{
protected:
    // Saves every map of the world under the folder, as the map path names it.
    void SaveAll(EncoderWorld& from, const fs::path& folder, int maps)
    {
        for (int map = 0; map < maps; ++map)
        {
            fs::create_directories(folder / "rt");
            ASSERT_TRUE(from.encoder->SaveMapToFile(RandomMaps::MapPath(map), (folder / RandomMaps::MapPath(map)).string()));
        }
    }
};

}  // namespace

TEST_F(RandomRoundTripTest, RandomMapsKeepEveryValueThroughALoadAndASave)
{
    const fs::path second = scratch / "second";
    for (const Mode& mode : Modes)
    {
        for (unsigned seed = mode.firstSeed; seed < mode.firstSeed + mode.seeds; ++seed)
        {
            SCOPED_TRACE(std::string(mode.name) + ", seed " + std::to_string(seed));
            EncoderWorld built;
            RandomMaps(built, mode, seed).Build();
            SaveAll(built, scratch, mode.maps);

            EncoderWorld loaded;
            for (int map = 0; map < mode.maps; ++map)
            {
                ASSERT_TRUE(loaded.mapSystem->LoadMap(RandomMaps::MapPath(map)));
                ExpectSameEntities(built, loaded, RandomMaps::MapPath(map));
                ExpectSameSpawners(built, loaded, RandomMaps::MapPath(map));
            }
            SaveAll(loaded, second, mode.maps);
            for (int map = 0; map < mode.maps; ++map)
            {
                EXPECT_EQ(Read((second / RandomMaps::MapPath(map)).string()),
                          Read((scratch / RandomMaps::MapPath(map)).string()))
                    << RandomMaps::MapPath(map);
            }
            if (HasFailure())
            {
                return;
            }
        }
    }
}
