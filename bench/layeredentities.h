#pragma once

#include <Velmora/types.h>

#include <osg/Group>
#include <osg/Node>
#include <osg/ref_ptr>

#include <cstddef>
#include <string>
#include <vector>

namespace Velmora {
class EntityManager;
}

namespace VelmoraBench {

/// Starts the binding's scene-structure systems on an entity manager that has the map system
/// and makes `root` the root layer attach point, as the viewer start-up does.
void StartSceneSystems(Velmora::EntityManager& entityManager, osg::Group& root);

/// Creates `count` entities, each with a position-attitude transform placed on a grid and a
/// layer that hangs the transform under the default attach point; none is in the scene yet.
std::vector<Velmora::EntityId> CreateLayeredEntities(Velmora::EntityManager& entityManager, std::size_t count);

/// The transform nodes of the entities, in the same order.
std::vector<osg::ref_ptr<osg::Node>> TransformNodes(Velmora::EntityManager& entityManager,
                                                    const std::vector<Velmora::EntityId>& ids);

/// Writes `model` as `fileName` into a new folder under /tmp and puts that folder on the data
/// paths, so meshes find the model by its file name; false when either step fails.
bool WriteModelOnDataPath(const osg::Node& model, const std::string& fileName);

}  // namespace VelmoraBench
