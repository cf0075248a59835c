// Loading a map file of 10000 entities with three components each (made from a chain of
// spawners) through the XML encoder, against the floor of the same file read, parsed by rapidxml
// and every element and attribute visited; and loading 20000 entities that all give one unique
// id, against the same file with distinct ids.
#include <Velmora/component.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapsystem.h>
#include <Velmora/property.h>
#include <Velmora/rapidxmlmapencoder.h>
#include <Velmora/startup.h>
#include <Velmora/stringid.h>

#include "../tests/support/testsysteminterface.h"

#include <benchmark/benchmark.h>

#include "rapidxmlheaders.h"

#include <rapidxml/rapidxml_utils.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;

namespace {

constexpr int Spawners = 10;

/// What a crate holds: a number and a label.
class CrateComponent : public Component
{
public:
    static const ComponentType TYPE;

    CrateComponent()
    {
        Register(SID("Value"), &mValue);
        Register(SID("Name"), &mName);
    }

    ComponentType GetType() const override { return TYPE; }

private:
    IntProperty mValue;
    StringProperty mName;
};

const ComponentType CrateComponent::TYPE = SID("Crate");

/// Where an entity stands: a position and an attitude.
class PlacementComponent : public Component
{
public:
    static const ComponentType TYPE;

    PlacementComponent()
    {
        Register(SID("Position"), &mPosition);
        Register(SID("Attitude"), &mAttitude);
    }

    ComponentType GetType() const override { return TYPE; }

private:
    Vec3dProperty mPosition;
    QuatProperty mAttitude;
};

const ComponentType PlacementComponent::TYPE = SID("Placement");

// The map file with `entities` entities, written once per size into the temporary folder under a
// name of this process's own, as other runs may share the folder. With `sharedUniqueId` every
// entity gives the unique id "crate", which the entities get as "crate", "crate_1", "crate_2" and
// so on.
std::string MapFile(int entities, bool sharedUniqueId = false)
{
    const std::string name = "velmora_mapload_" + std::to_string(getpid()) + "_" + std::to_string(entities) +
                             (sharedUniqueId ? "_shared" : "") + ".velmap";
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream file(path, std::ios::trunc);
    file << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>\n<map>\n";
    for (int spawner = 0; spawner < Spawners; ++spawner)
    {
        const std::string parent = spawner > 0 ? " parent=\"Crate" + std::to_string(spawner - 1) + "\"" : "";
        file << "\t<spawner name=\"Crate" << spawner << "\" guicategory=\"props\" addtospawnerstore=\"true\" "
             << "iconpath=\"icons/crate.png\"" << parent << ">\n"
             << "\t\t<component type=\"Crate\">\n"
             << "\t\t\t<intproperty name=\"Value\" value=\"" << spawner << "\"/>\n"
             << "\t\t</component>\n"
             << "\t</spawner>\n";
    }
    for (int entity = 0; entity < entities; ++entity)
    {
        char position[128];
        std::snprintf(position, sizeof(position), "x=\"%.10f\" y=\"%.10f\" z=\"%.10f\"", entity * 0.5, -entity * 0.25,
                      1.0 + entity);
        file << "\t<entity spawner=\"Crate" << entity % Spawners << "\">\n"
             << "\t\t<component type=\"Crate\">\n"
             << "\t\t\t<stringproperty name=\"Name\">crate number " << entity << "</stringproperty>\n"
             << "\t\t\t<intproperty name=\"Value\" value=\"" << entity << "\"/>\n"
             << "\t\t</component>\n"
             << "\t\t<component type=\"Map\">\n"
             << "\t\t\t<stringproperty name=\"EntityName\">crate " << entity << "</stringproperty>\n"
             << "\t\t\t<stringproperty name=\"UniqueId\">"
             << (sharedUniqueId ? std::string("crate") : "crate-" + std::to_string(entity)) << "</stringproperty>\n"
             << "\t\t</component>\n"
             << "\t\t<component type=\"Placement\">\n"
             << "\t\t\t<quatproperty name=\"Attitude\" x=\"0.0000000000\" y=\"0.0000000000\" z=\"0.3826834324\" "
             << "w=\"0.9238795325\"/>\n"
             << "\t\t\t<vec3property name=\"Position\" " << position << "/>\n"
             << "\t\t</component>\n"
             << "\t</entity>\n";
    }
    file << "</map>\n";
    return path;
}

void RegisterFactories()
{
    ComponentPluginManager* plugins = ComponentPluginManager::GetInstance();
    if (!plugins->FactoryExists(PlacementComponent::TYPE))
    {
        plugins->AddFactory(new ComponentPluginFactoryImpl<DefaultEntitySystem<CrateComponent>>("Crate", ""));
        plugins->AddFactory(new ComponentPluginFactoryImpl<DefaultEntitySystem<PlacementComponent>>("Placement", ""));
    }
}

// A fresh entity manager with the default systems and an encoder over it.
struct LoadTarget
{
    LoadTarget()
        : manager(std::make_unique<EntityManager>())
    {
        AddDefaultEntitySystemsAndFactories(0, nullptr, *manager);
        encoder = std::make_unique<RapidXMLMapEncoder>(*manager);
    }

    std::unique_ptr<EntityManager> manager;
    std::unique_ptr<RapidXMLMapEncoder> encoder;
};

// Loads the map file of `range(0)` entities into a fresh entity manager per iteration; only the
// load is timed. With `sharedUniqueId` all entities give one unique id.
void MapLoadUniqueIds(benchmark::State& state, bool sharedUniqueId)
{
    const int entities = static_cast<int>(state.range(0));
    const std::string path = MapFile(entities, sharedUniqueId);
    RegisterFactories();
    VelmoraTest::TestSystemInterface systemInterface;
    // An untimed load first, so the timed ones find the file cached and the heap grown.
    if (!LoadTarget().encoder->LoadMapFromFile(path))
    {
        state.SkipWithError("the map did not load");
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto target = std::make_unique<LoadTarget>();
        state.ResumeTiming();

        if (!target->encoder->LoadMapFromFile(path))
        {
            state.SkipWithError("the map did not load");
        }

        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * entities);
    std::remove(path.c_str());
}

void MapLoad(benchmark::State& state)
{
    MapLoadUniqueIds(state, false);
}

// Reads and parses the file and visits every element and attribute.
void ParseAndVisit(const std::string& path)
{
    rapidxml::file<char> file(path.c_str());
    rapidxml::xml_document<char> document;
    document.parse<0>(file.data());
    std::size_t visited = 0;
    std::vector<const rapidxml::xml_node<char>*> pending{&document};
    while (!pending.empty())
    {
        const rapidxml::xml_node<char>* node = pending.back();
        pending.pop_back();
        visited += node->name_size() + node->value_size();
        for (const rapidxml::xml_attribute<char>* attribute = node->first_attribute(); attribute != nullptr;
             attribute = attribute->next_attribute())
        {
            visited += attribute->name_size() + attribute->value_size();
        }
        for (const rapidxml::xml_node<char>* child = node->first_node(); child != nullptr;
             child = child->next_sibling())
        {
            pending.push_back(child);
        }
    }
    benchmark::DoNotOptimize(visited);
}

void MapParseFloor(benchmark::State& state)
{
    const int entities = static_cast<int>(state.range(0));
    const std::string path = MapFile(entities);
    ParseAndVisit(path);
    for (auto _ : state)
    {
        ParseAndVisit(path);
    }
    state.SetItemsProcessed(state.iterations() * entities);
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(MapLoad)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(MapParseFloor)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MapLoadUniqueIds, shared, true)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MapLoadUniqueIds, distinct, false)->Arg(20000)->Unit(benchmark::kMillisecond);
