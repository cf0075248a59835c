#pragma once

// Seeded random maps built through the public API for the encoder's round-trip tests: spawner
// chains, also across maps, entities spawned or built by hand and changed afterwards, and values
// of every kind at the top level of a component and inside arrays and groups.
#include "rapidxmlmapencoder_fixture.h"

#include <Velmora/spawner.h>

#include <iterator>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace VelmoraTest {

/// How a run builds its maps.
struct RandomMapsMode
{
    const char* name;
    unsigned firstSeed;
    unsigned seeds;
    /// Arrays and groups nest this many levels below a property.
    int depth;
    /// Spawners may take parents from earlier maps; entities spawn from spawners of their own
    /// map or of earlier ones.
    int maps;
    /// Members of arrays and groups only of the kinds a file carries as they are (no float
    /// vectors, no string ids, which read back in double precision and as text).
    bool carriedKindsOnly;
    /// Some spawners get a blank name, which the store refuses, and some are deleted from the
    /// store after the entities were made, leaving their children and entities behind.
    bool storeMishaps;
    /// Spawners and entities also hold delegate-backed arrays and groups that take members of any
    /// kind, so that an entity's members differ in kind from its spawner's.
    bool delegates;
    /// Spawner names recur, in later maps and in the same one, and some spawners refine the
    /// earlier spawner of their own name; parents and spawns go by name, as a file's do.
    bool sharedNames;
};

/// Test names show a mode by its name.
inline void PrintTo(const RandomMapsMode& mode, std::ostream* out)
{
    *out << mode.name;
}

/// A world of random maps "rt/m0.velmap", "rt/m1.velmap", ... from a seed.
class RandomMaps
{
public:
    RandomMaps(EncoderWorld& world, const RandomMapsMode& mode, unsigned seed)
        : mWorld(world)
        , mMode(mode)
        , mRandom(seed)
    {
    }

    static std::string MapPath(int index) { return "rt/m" + std::to_string(index) + ".velmap"; }

    void Build()
    {
        std::vector<Velmora::ComponentType> types{KindsComponent::TYPE, AlphaComponent::TYPE};
        if (mMode.delegates)
        {
            types.push_back(DelegatesComponent::TYPE);
        }
        for (const Velmora::ComponentType type : types)
        {
            Velmora::ComponentPluginManager::GetInstance()->StartEntitySystem(mWorld.manager, type);
        }
        std::vector<Velmora::ComponentType> spawnerTypes = types;
        spawnerTypes.push_back(Velmora::MapComponent::TYPE);
        std::vector<osg::ref_ptr<Velmora::Spawner>> spawners;
        for (int map = 0; map < mMode.maps; ++map)
        {
            const std::string mapPath = MapPath(map);
            const int spawnerCount = Pick(6);
            for (int index = 0; index < spawnerCount; ++index)
            {
                Velmora::Spawner* parent =
                    spawners.empty() || Pick(3) == 0 ? nullptr : spawners[Pick(spawners.size())].get();
                std::string name = mMode.storeMishaps && Pick(6) == 0
                                       ? std::string(Pick(3), ' ')
                                       : Text() + std::to_string(map) + "-" + std::to_string(index);
                if (mMode.sharedNames && !spawners.empty())
                {
                    // A parent is the spawner its name finds now, as a file's parent is.
                    if (parent != nullptr)
                    {
                        mWorld.mapSystem->GetSpawner(parent->GetName(), parent);
                    }
                    if (Pick(3) == 0)
                    {
                        name = spawners[Pick(spawners.size())]->GetName();
                        if (Chance())
                        {
                            mWorld.mapSystem->GetSpawner(name, parent);
                        }
                    }
                }
                osg::ref_ptr<Velmora::Spawner> spawner = new Velmora::Spawner(name, mapPath, parent);
                for (const Velmora::ComponentType type : spawnerTypes)
                {
                    if (Chance())
                    {
                        spawner->AddComponent(type, SomeValuesOf(type));
                    }
                }
                mWorld.mapSystem->AddSpawner(*spawner);
                spawners.push_back(spawner);
            }

            const int entityCount = 1 + Pick(5);
            for (int index = 0; index < entityCount; ++index)
            {
                Velmora::Entity* entity = mWorld.NewMapEntity(
                    mapPath, "e" + std::to_string(map) + "-" + std::to_string(index), Chance() ? Text() : "");
                // A spawner the store refused is not found under its name.
                Velmora::Spawner* spawner = nullptr;
                if (!spawners.empty() && Pick(4) != 0 &&
                    mWorld.mapSystem->GetSpawner(spawners[Pick(spawners.size())]->GetName(), spawner))
                {
                    spawner->Spawn(*entity);
                }
                for (const Velmora::ComponentType type : types)
                {
                    if (!entity->HasComponent(type) && Chance())
                    {
                        Velmora::Component* component = nullptr;
                        entity->CreateComponent(type, component);
                    }
                }
                std::vector<Velmora::Component*> components;
                entity->GetComponents(components);
                for (Velmora::Component* component : components)
                {
                    if (Chance())
                    {
                        Change(*component);
                    }
                }
            }
        }

        if (!mMode.storeMishaps)
        {
            return;
        }
        for (const osg::ref_ptr<Velmora::Spawner>& spawner : spawners)
        {
            if (Pick(4) == 0)
            {
                mWorld.mapSystem->DeleteSpawner(spawner->GetName());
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
        static const char* const pieces[] = {"a", "Z", "7", " ", "<", ">", "&", "\"", "'", "\xc3\xa9", "\xe2\x82\xac"};
        std::string text = "t";
        for (int count = Pick(6); count > 0; --count)
        {
            text += pieces[Pick(std::size(pieces))];
        }
        return text;
    }

    // A member of any kind the mode allows; arrays and groups only above the mode's depth.
    Velmora::Property* RandomMember(int depth)
    {
        using Velmora::DataType;
        std::vector<DataType::e> kinds{DataType::BOOL,   DataType::INT,    DataType::UINT,  DataType::FLOAT,
                                       DataType::DOUBLE, DataType::MATRIX, DataType::STRING, DataType::VEC2D,
                                       DataType::VEC3D,  DataType::VEC4D,  DataType::QUAT};
        if (!mMode.carriedKindsOnly)
        {
            kinds.insert(kinds.end(), {DataType::STRINGID, DataType::VEC2, DataType::VEC3, DataType::VEC4});
        }
        if (depth < mMode.depth)
        {
            kinds.insert(kinds.end(), {DataType::ARRAY, DataType::GROUP});
        }
        std::unique_ptr<Velmora::Property> model;
        switch (kinds[Pick(kinds.size())])
        {
        case DataType::BOOL: model = std::make_unique<Velmora::BoolProperty>(); break;
        case DataType::INT: model = std::make_unique<Velmora::IntProperty>(); break;
        case DataType::UINT: model = std::make_unique<Velmora::UIntProperty>(); break;
        case DataType::FLOAT: model = std::make_unique<Velmora::FloatProperty>(); break;
        case DataType::DOUBLE: model = std::make_unique<Velmora::DoubleProperty>(); break;
        case DataType::MATRIX: model = std::make_unique<Velmora::MatrixProperty>(); break;
        case DataType::STRING: model = std::make_unique<Velmora::StringProperty>(); break;
        case DataType::STRINGID: model = std::make_unique<Velmora::StringIdProperty>(); break;
        case DataType::VEC2: model = std::make_unique<Velmora::Vec2Property>(); break;
        case DataType::VEC3: model = std::make_unique<Velmora::Vec3Property>(); break;
        case DataType::VEC4: model = std::make_unique<Velmora::Vec4Property>(); break;
        case DataType::VEC2D: model = std::make_unique<Velmora::Vec2dProperty>(); break;
        case DataType::VEC3D: model = std::make_unique<Velmora::Vec3dProperty>(); break;
        case DataType::VEC4D: model = std::make_unique<Velmora::Vec4dProperty>(); break;
        case DataType::QUAT: model = std::make_unique<Velmora::QuatProperty>(); break;
        case DataType::ARRAY: model = std::make_unique<Velmora::ArrayProperty>(); break;
        default: model = std::make_unique<Velmora::GroupProperty>();
        }
        return RandomLike(*model, depth);
    }

    // A value of the model's kind; arrays and groups get members of every kind the mode allows.
    Velmora::Property* RandomLike(const Velmora::Property& model, int depth)
    {
        using Velmora::DataType;
        Velmora::Property* value = model.Clone();
        switch (model.GetDataType())
        {
        case DataType::ARRAY:
            for (int count = Pick(4); count > 0; --count)
            {
                static_cast<Velmora::ArrayProperty*>(value)->Add(RandomMember(depth + 1));
            }
            break;
        case DataType::GROUP:
            for (int count = Pick(4); count > 0; --count)
            {
                static_cast<Velmora::GroupProperty*>(value)->Add(Velmora::SID(Text()), RandomMember(depth + 1));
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
        case DataType::STRINGID: value->SetStringId(Velmora::SID(Text())); break;
        case DataType::VEC2: value->SetVec2(osg::Vec2f(Real(), Real())); break;
        case DataType::VEC3: value->SetVec3(osg::Vec3f(Real(), Real(), Real())); break;
        case DataType::VEC4: value->SetVec4(osg::Vec4f(Real(), Real(), Real(), Real())); break;
        case DataType::VEC2D: value->SetVec2D(osg::Vec2d(Real(), Real())); break;
        case DataType::VEC3D: value->SetVec3D(osg::Vec3d(Real(), Real(), Real())); break;
        default: value->SetVec4D(osg::Vec4d(Real(), Real(), Real(), Real()));
        }
        return value;
    }

    // Random values for a random part of the type's properties; the map type's user values only,
    // and of the delegates those that take members of any kind.
    Velmora::GroupProperty SomeValuesOf(Velmora::ComponentType type)
    {
        Velmora::GroupProperty values;
        const Velmora::GroupProperty defaults = mWorld.manager.GetEntitySystem(type)->GetComponentProperties();
        for (const auto& [id, model] : defaults.GroupValue())
        {
            const bool settable =
                type == Velmora::MapComponent::TYPE
                    ? id == Velmora::MapComponent::EntityNameId || id == Velmora::MapComponent::VisibleInEntityListId
                    : type != DelegatesComponent::TYPE || id == Velmora::SID("List") || id == Velmora::SID("Table");
            if (settable && Chance())
            {
                values.Add(id, RandomLike(*model, 0));
            }
        }
        return values;
    }

    void Change(Velmora::Component& component)
    {
        const Velmora::GroupProperty values = SomeValuesOf(component.GetType());
        for (const auto& [id, value] : values.GroupValue())
        {
            component.Get(id)->SetFrom(*value);
        }
    }

    EncoderWorld& mWorld;
    const RandomMapsMode& mMode;
    std::mt19937 mRandom;
};

}  // namespace VelmoraTest
