/*
 * Shared set-up for the benchmarks: it starts the scene's entity systems, makes entities with a
 * transform and a layer, hands back their nodes and writes a model where the toolkit looks for
 * data. StartSceneSystems has to run before CreateLayeredEntities, which uses the created
 * components without checking them. TransformNodes relies on each id having a transform.
 */
#include "layeredentities.h"

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/standardfactories.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>

#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <cstdlib>

namespace VelmoraBench {

using VelmoraOSG::LayerAttachPointSystem;
using VelmoraOSG::LayerComponent;
using VelmoraOSG::PositionAttitudeTransformComponent;

void StartSceneSystems(Velmora::EntityManager& entityManager, osg::Group& root)
{
    Velmora::ComponentPluginManager& plugins = *Velmora::ComponentPluginManager::GetInstance();
    VelmoraOSG::RegisterStandardFactories(plugins);
    plugins.StartEntitySystem(entityManager, LayerAttachPointSystem::TYPE);
    plugins.StartEntitySystem(entityManager, VelmoraOSG::LayerSystem::TYPE);
    plugins.StartEntitySystem(entityManager, PositionAttitudeTransformComponent::TYPE);
    LayerAttachPointSystem* attachPoints = nullptr;
    // Without the attach point system no root entity is made, and the caller gets no sign of it.
    if (entityManager.GetES(attachPoints))
    {
        attachPoints->CreateSceneGraphRootEntity(&root);
    }
}

std::vector<Velmora::EntityId> CreateLayeredEntities(Velmora::EntityManager& entityManager, std::size_t count)
{
    std::vector<Velmora::EntityId> ids;
    ids.reserve(count);
    for (std::size_t index = 0; index < count; ++index)
    {
        Velmora::Entity* entity = nullptr;
        entityManager.CreateEntity(entity);
        const Velmora::EntityId id = entity->GetId();
        Velmora::Component* transform = nullptr;
        Velmora::Component* layer = nullptr;
        entityManager.CreateComponent(id, PositionAttitudeTransformComponent::TYPE, transform);
        entityManager.CreateComponent(id, LayerComponent::TYPE, layer);
        // Rows of 100, one unit apart: index 250 lands at (50, 2, 0). The division is on integers,
        // before the cast.
        static_cast<PositionAttitudeTransformComponent*>(transform)->SetPosition(
            osg::Vec3d(static_cast<double>(index % 100), static_cast<double>(index / 100), 0.0));
        // The entity is not added to the scene here, so callers can still give it more components
        // first.
        static_cast<LayerComponent*>(layer)->SetAttachedComponent(PositionAttitudeTransformComponent::TYPE);
        ids.push_back(id);
    }
    return ids;
}

std::vector<osg::ref_ptr<osg::Node>> TransformNodes(Velmora::EntityManager& entityManager,
                                                    const std::vector<Velmora::EntityId>& ids)
{
    std::vector<osg::ref_ptr<osg::Node>> nodes;
    nodes.reserve(ids.size());
    for (const Velmora::EntityId id : ids)
    {
        Velmora::Component* transform = nullptr;
        entityManager.GetComponent(id, PositionAttitudeTransformComponent::TYPE, transform, false);
        // Nodes keep the order of the ids, and the ref_ptr keeps each alive even if its entity is
        // killed.
        nodes.push_back(static_cast<PositionAttitudeTransformComponent*>(transform)->GetNode());
    }
    return nodes;
}

bool WriteModelOnDataPath(const osg::Node& model, const std::string& fileName)
{
    // mkdtemp overwrites the six X's in place, so this must be a writable array.
    char folder[] = "/tmp/velmora_benchXXXXXX";
    if (mkdtemp(folder) == nullptr)
    {
        return false;
    }
    // Appended last, so a file of the same name in an earlier folder is found first. The entry
    // stays even if the write fails.
    osgDB::getDataFilePathList().push_back(folder);
    return osgDB::writeNodeFile(model, std::string(folder) + "/" + fileName);
}

}  // namespace VelmoraBench
