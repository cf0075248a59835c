#pragma once

#include "bindingtest.h"

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/matrixtransformcomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/component.h>
#include <Velmora/entity.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/ref_ptr>

#include <gtest/gtest.h>

#include <vector>

namespace VelmoraTest {

/// The binding fixture with the scene structure running, as start-up leaves it: the transform,
/// layer attach point and layer systems, and the root attach point holding the scene root as
/// "root" and "default". Helpers create entities and components and build small geometry.
class SceneTest : public BindingTest
{
protected:
    SceneTest()
        : mRoot(new osg::Group)
    {
        Velmora::EntityManager& entityManager = GetEntityManager();
        entityManager.AddEntitySystem(*new VelmoraOSG::TransformSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::MatrixTransformSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::PositionAttitudeTransformSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::LayerAttachPointSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::LayerSystem(entityManager));
        GetAttachPointSystem().CreateSceneGraphRootEntity(mRoot.get());
    }

    osg::Group* GetRoot() const { return mRoot.get(); }

    VelmoraOSG::LayerAttachPointSystem& GetAttachPointSystem()
    {
        VelmoraOSG::LayerAttachPointSystem* system = nullptr;
        GetEntityManager().GetES(system);
        return *system;
    }

    VelmoraOSG::LayerSystem& GetLayerSystem()
    {
        VelmoraOSG::LayerSystem* system = nullptr;
        GetEntityManager().GetES(system);
        return *system;
    }

    Velmora::EntityId CreateEntity()
    {
        Velmora::Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        return entity->GetId();
    }

    /// A new component of T::TYPE on the entity, or null when that failed.
    template <typename T>
    T* Create(Velmora::EntityId id)
    {
        Velmora::Component* component = nullptr;
        GetEntityManager().CreateComponent(id, T::TYPE, component);
        return static_cast<T*>(component);
    }

    /// An entity with a position-attitude transform and a layer attaching it to the layer.
    Velmora::EntityId CreateLayeredEntity(Velmora::StringId layer)
    {
        const Velmora::EntityId id = CreateEntity();
        Create<VelmoraOSG::PositionAttitudeTransformComponent>(id);
        VelmoraOSG::LayerComponent* layerComponent = Create<VelmoraOSG::LayerComponent>(id);
        layerComponent->SetLayer(layer);
        layerComponent->SetAttachedComponent(VelmoraOSG::PositionAttitudeTransformComponent::TYPE);
        return id;
    }

    /// An attach point on a new entity, with the name applied as a map load does.
    VelmoraOSG::LayerAttachPointComponent* CreateAttachPoint(Velmora::StringId name)
    {
        auto* point = Create<VelmoraOSG::LayerAttachPointComponent>(CreateEntity());
        point->SetStringId(VelmoraOSG::LayerAttachPointComponent::NameId, name);
        point->Finished();
        return point;
    }

    /// A geode whose one geometry holds the given points.
    static osg::Geode* MakePoints(const std::vector<osg::Vec3f>& points)
    {
        auto* vertices = new osg::Vec3Array(points.begin(), points.end());
        auto* geometry = new osg::Geometry;
        geometry->setVertexArray(vertices);
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(points.size())));
        auto* geode = new osg::Geode;
        geode->addDrawable(geometry);
        return geode;
    }

    /// The eight corners of the box from (0, 0, 0) to (1, 1, 1).
    static osg::Geode* MakeUnitCube()
    {
        std::vector<osg::Vec3f> corners;
        for (int corner = 0; corner < 8; ++corner)
        {
            corners.emplace_back(corner & 1, (corner >> 1) & 1, (corner >> 2) & 1);
        }
        return MakePoints(corners);
    }

private:
    osg::ref_ptr<osg::Group> mRoot;
};

}  // namespace VelmoraTest
