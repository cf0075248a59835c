/*
 * Makes the library's component systems known to a plugin manager by handing it one factory per
 * system, each under a fixed name. RegisterStandardFactories goes through the list, and the
 * AddFactory template builds each factory and settles who owns it.
 */
#include <VelmoraOSG/standardfactories.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/groundclampingcomponent.h>
#include <VelmoraOSG/groupcomponent.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/lightcomponent.h>
#include <VelmoraOSG/manipulatorcomponent.h>
#include <VelmoraOSG/matrixtransformcomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/osganimationcomponent.h>
#include <VelmoraOSG/particlecomponent.h>
#include <VelmoraOSG/pathcomponent.h>
#include <VelmoraOSG/pickshapecomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/shadercomponent.h>
#include <VelmoraOSG/shadowcomponent.h>
#include <VelmoraOSG/skyboxcomponent.h>
#include <VelmoraOSG/staticmeshcomponent.h>
#include <VelmoraOSG/textlabelcomponent.h>
#include <VelmoraOSG/texturelabelcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/componentpluginfactory.h>
#include <Velmora/componentpluginmanager.h>

#include <memory>
#include <string>

namespace VelmoraOSG {

namespace {

// Ownership passes to the manager only if it accepts the factory. The unique_ptr holds the object
// during the call and lets go after a true result; after a false one it deletes the factory on
// return. Releasing earlier would leak a refused factory.
template <typename System>
void AddFactory(Velmora::ComponentPluginManager& manager, const std::string& name)
{
    auto factory = std::make_unique<Velmora::ComponentPluginFactoryImpl<System>>(name, std::string());
    if (manager.AddFactory(factory.get()))
    {
        factory.release();
    }
}

}  // namespace

// A refused factory does not stop the ones after it, and the caller is not told of it. For SkyBox,
// StaticMesh and TextLabel the name equals the string from which the system's TYPE is made, so the
// two have to be changed together.
void RegisterStandardFactories(Velmora::ComponentPluginManager& manager)
{
    AddFactory<CameraSystem>(manager, "Camera");
    AddFactory<GroundClampingSystem>(manager, "GroundClamping");
    AddFactory<GroupSystem>(manager, "Group");
    AddFactory<LayerSystem>(manager, "Layer");
    AddFactory<LayerAttachPointSystem>(manager, "LayerAttachPoint");
    AddFactory<LightSystem>(manager, "Light");
    AddFactory<ManipulatorSystem>(manager, "Manipulator");
    AddFactory<MatrixTransformSystem>(manager, "MatrixTransform");
    AddFactory<NodeSystem>(manager, "Node");
    AddFactory<OSGAnimationSystem>(manager, "OSGAnimation");
    AddFactory<ParticleSystem>(manager, "Particle");
    AddFactory<PathSystem>(manager, "Path");
    AddFactory<PickShapeSystem>(manager, "PickShape");
    AddFactory<PositionAttitudeTransformSystem>(manager, "PositionAttitudeTransform");
    AddFactory<ShaderSystem>(manager, "Shader");
    AddFactory<ShadowSystem>(manager, "Shadow");
    AddFactory<SkyBoxSystem>(manager, "SkyBox");
    AddFactory<StaticMeshSystem>(manager, "StaticMesh");
    AddFactory<TextLabelSystem>(manager, "TextLabel");
    AddFactory<TextureLabelSystem>(manager, "TextureLabel");
    AddFactory<TransformSystem>(manager, "Transform");
}

}  // namespace VelmoraOSG
