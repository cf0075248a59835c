#pragma once

#include "scenetest.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/matrixtransformcomponent.h>

#include <Velmora/entitymanager.h>
#include <Velmora/types.h>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Matrixd>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/Vec3d>
#include <osg/ref_ptr>

namespace VelmoraTest {

/// The scene fixture with a camera system, and helpers for cameras and for entities to pick.
class CameraScene : public SceneTest
{
protected:
    CameraScene() { GetEntityManager().AddEntitySystem(*new VelmoraOSG::CameraSystem(GetEntityManager())); }

    VelmoraOSG::CameraSystem& GetCameraSystem()
    {
        VelmoraOSG::CameraSystem* system = nullptr;
        GetEntityManager().GetES(system);
        return *system;
    }

    /// A camera component on a new entity, not bound to any window.
    VelmoraOSG::CameraComponent& CreateCamera() { return *Create<VelmoraOSG::CameraComponent>(CreateEntity()); }

    /// Places the camera at the position looking along +y, then binds it to the fixture's window.
    void BindLookingAlongY(VelmoraOSG::CameraComponent& camera, const osg::Vec3d& position)
    {
        camera.SetPosition(position);
        camera.SetEyeDirection(osg::Vec3d(0, 1, 0));
        camera.Finished();
        camera.SetContextId(static_cast<int>(ContextId()));
    }

    /// A new entity whose matrix transform, a child of `parent`, holds an axis-aligned box with
    /// the centre and half size; the box's own nodes carry no entity. Its id goes to `id`.
    osg::Group& CreateBoxEntity(osg::Group& parent, const osg::Vec3d& centre, double halfSize,
                                Velmora::EntityId& id)
    {
        id = CreateEntity();
        auto* transform = Create<VelmoraOSG::MatrixTransformComponent>(id);
        transform->SetMatrix(osg::Matrixd::translate(centre));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 2 * halfSize)));
        transform->GetGroup()->addChild(geode.get());
        parent.addChild(transform->GetGroup());
        return *transform->GetGroup();
    }
};

}  // namespace VelmoraTest
