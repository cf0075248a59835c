// Resident memory per entity with a transform, a layer and a static mesh that shares one model
// with all the others (cache hint "All"), in the scene, against the floor: the toolkit's nodes
// alone, a PositionAttitudeTransform per entity with the one model below it, under a group.
// Each side is built and torn down in turn; before each build the heap gives its free pages
// back to the system, so the growth of the resident set is what the build itself holds.
#include "layeredentities.h"

#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/entitymanager.h>
#include <Velmora/resourcemanager.h>
#include <Velmora/startup.h>

#include "../tests/support/testsysteminterface.h"

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PositionAttitudeTransform>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

using Velmora::EntityId;
using VelmoraOSG::PositionAttitudeTransformComponent;
using VelmoraOSG::StaticMeshComponent;

namespace {

const char* const ModelName = "entitymemory_box.osgt";

/// Bytes of the process's resident set after the heap has given back what it can.
double ResidentBytes()
{
    malloc_trim(0);
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

/// A unit cube of twelve triangles, as a geometry: a shape drawable is no class a mesh is read in.
osg::ref_ptr<osg::Geometry> NewBox()
{
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    for (int corner = 0; corner < 8; ++corner)
    {
        corners->push_back(osg::Vec3((corner & 1) - 0.5f, ((corner >> 1) & 1) - 0.5f, ((corner >> 2) & 1) - 0.5f));
    }
    const GLushort faces[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                              2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    osg::ref_ptr<osg::Geometry> box = new osg::Geometry;
    box->setVertexArray(corners.get());
    box->addPrimitiveSet(new osg::DrawElementsUShort(GL_TRIANGLES, std::size(faces), faces));
    return box;
}

/// The box model written once into a folder of its own on the data paths.
bool WriteModel()
{
    static const bool written = [] {
        osg::ref_ptr<osg::Geode> box = new osg::Geode;
        box->addDrawable(NewBox().get());
        return VelmoraBench::WriteModelOnDataPath(*box, ModelName);
    }();
    return written;
}

/// The framework's side: entities made, given a mesh and added to the scene.
std::vector<EntityId> CreateMeshEntities(Velmora::EntityManager& entityManager, std::size_t count)
{
    std::vector<EntityId> ids = VelmoraBench::CreateLayeredEntities(entityManager, count);
    for (const EntityId id : ids)
    {
        Velmora::Component* component = nullptr;
        entityManager.CreateComponent(id, StaticMeshComponent::TYPE, component);
        component->SetStringId(StaticMeshComponent::CacheHintId, StaticMeshComponent::CacheAllId);
        component->SetString(StaticMeshComponent::MeshId, ModelName);
        component->Finished();
        entityManager.GetComponent(id, PositionAttitudeTransformComponent::TYPE, component, false);
        static_cast<PositionAttitudeTransformComponent*>(component)->AddChildComponent(StaticMeshComponent::TYPE);
        entityManager.AddToScene(id);
    }
    return ids;
}

void KillEntities(Velmora::EntityManager& entityManager, const std::vector<EntityId>& ids)
{
    // Newest first, so that each leaves from the end of its group's child list.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id)
    {
        entityManager.RemoveFromScene(*id);
        entityManager.KillEntity(*id);
    }
}

/// The floor's side: the same nodes made by hand.
osg::ref_ptr<osg::Group> CreateNodes(osg::Node& model, std::size_t count)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (std::size_t index = 0; index < count; ++index)
    {
        osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
        transform->setPosition(osg::Vec3d(static_cast<double>(index % 100), static_cast<double>(index / 100), 0.0));
        transform->addChild(&model);
        root->addChild(transform.get());
    }
    return root;
}

void EntityMemory(benchmark::State& state)
{
    if (!WriteModel())
    {
        state.SkipWithError("the model could not be written");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    // The resource manager finds model files through the system interface; without one every
    // mesh would be a "NotFound" node of its own instead of a copy of the cached model.
    VelmoraTest::TestSystemInterface systemInterface;
    Velmora::EntityManager entityManager;
    Velmora::AddDefaultEntitySystemsAndFactories(0, nullptr, entityManager);
    osg::ref_ptr<osg::Group> attachPointRoot = new osg::Group;
    VelmoraBench::StartSceneSystems(entityManager, *attachPointRoot);
    // The model loaded and cached once, as the first entity of a scene loads it.
    KillEntities(entityManager, CreateMeshEntities(entityManager, 1));
    if (!Velmora::ResourceManager::GetInstance()->IsInNodeCache(osgDB::findDataFile(ModelName, osgDB::CASE_SENSITIVE)))
    {
        state.SkipWithError("the model did not reach the resource cache");
        return;
    }
    osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(ModelName);
    if (!model.valid())
    {
        state.SkipWithError("the model could not be read");
        return;
    }

    double frameworkBytes = 0.0;
    double bareBytes = 0.0;
    for (auto _ : state)
    {
        double before = ResidentBytes();
        osg::ref_ptr<osg::Group> nodes = CreateNodes(*model, count);
        bareBytes += ResidentBytes() - before;
        nodes = nullptr;

        before = ResidentBytes();
        const std::vector<EntityId> ids = CreateMeshEntities(entityManager, count);
        frameworkBytes += ResidentBytes() - before;
        KillEntities(entityManager, ids);
    }
    const double builds = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["bytes per entity"] = frameworkBytes / builds;
    state.counters["bare bytes per entity"] = bareBytes / builds;
}

}  // namespace

BENCHMARK(EntityMemory)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
