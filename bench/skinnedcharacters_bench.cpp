// A frame of a scene of skinned characters that all play a looping walk: on the framework's
// side each is an entity with a transform, a layer, a static mesh of one rigged model file and
// an animation component (which copies the model's animation manager and skins the mesh on the
// graphics card), started with the animation system's "playAnimation". The floor builds the
// same rigged model in code once per character, hangs each under its own
// PositionAttitudeTransform and plays the walk on its own animation manager, with the toolkit's
// own skinning. Both sides are timed per frame in alternating order (see livescene.h). Needs a
// display.
#include "layeredentities.h"
#include "livescene.h"
#include "riggedmodel.h"

#include <VelmoraOSG/osganimationcomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/property.h>

#include <benchmark/benchmark.h>

#include <osg/PositionAttitudeTransform>
#include <osgAnimation/BasicAnimationManager>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using Velmora::EntityId;
using VelmoraOSG::OSGAnimationComponent;
using VelmoraOSG::OSGAnimationSystem;
using VelmoraOSG::PositionAttitudeTransformComponent;
using VelmoraOSG::StaticMeshComponent;

namespace {

constexpr std::size_t Columns = 10;
constexpr double Spacing = 2.0;
const char* const ModelName = "skinnedcharacters_walker.osgt";

/// The rigged model written once into a folder of its own on the data paths, beside the
/// project's sample data, where the skinning shaders are.
bool WriteModel()
{
    static const bool written = [] {
        char folder[] = "/tmp/velmora_skinnedXXXXXX";
        if (mkdtemp(folder) == nullptr)
        {
            return false;
        }
        osgDB::getDataFilePathList().push_back(folder);
        osgDB::getDataFilePathList().push_back(VELMORA_EXAMPLE_DATA);
        return osgDB::writeNodeFile(*VelmoraTest::MakeRiggedModel(), std::string(folder) + "/" + ModelName);
    }();
    return written;
}

osg::Vec3d GridPosition(std::size_t index)
{
    return osg::Vec3d(Spacing * static_cast<double>(index % Columns), Spacing * static_cast<double>(index / Columns),
                      0.0);
}

/// The characters on both sides.
struct CharacterScene
{
    VelmoraBench::ViewerPair& viewers;
    std::vector<EntityId> ids;
    bool ready = true;

    CharacterScene(VelmoraBench::ViewerPair& pair, std::size_t count)
        : viewers(pair)
    {
        Velmora::EntityManager& entityManager = *viewers.framework.entityManager;
        ids = VelmoraBench::CreateLayeredEntities(entityManager, count);
        for (std::size_t index = 0; index < ids.size(); ++index)
        {
            const EntityId id = ids[index];
            Velmora::Component* component = nullptr;
            entityManager.CreateComponent(id, StaticMeshComponent::TYPE, component);
            component->SetString(StaticMeshComponent::MeshId, ModelName);
            component->Finished();
            // The first animation component starts the animation system.
            OSGAnimationSystem* animations = nullptr;
            if (!entityManager.CreateComponent(id, OSGAnimationComponent::TYPE, component) ||
                !entityManager.GetES(animations))
            {
                ready = false;
                return;
            }
            entityManager.GetComponent(id, PositionAttitudeTransformComponent::TYPE, component, false);
            auto* transform = static_cast<PositionAttitudeTransformComponent*>(component);
            transform->SetPosition(GridPosition(index));
            transform->AddChildComponent(StaticMeshComponent::TYPE);
            const Velmora::UIntProperty entity(id);
            const Velmora::StringProperty walk("walk");
            std::unique_ptr<Velmora::Property>(animations->CallScriptedMethod("playAnimation", {&entity, &walk}));
        }
        viewers.framework.AddToScene(ids);

        for (std::size_t index = 0; index < count; ++index)
        {
            osg::ref_ptr<osg::Group> model = VelmoraTest::MakeRiggedModel();
            auto* manager = dynamic_cast<osgAnimation::BasicAnimationManager*>(model->getUpdateCallback());
            if (manager == nullptr)
            {
                ready = false;
                return;
            }
            for (const osg::ref_ptr<osgAnimation::Animation>& animation : manager->getAnimationList())
            {
                if (animation->getName() == "walk")
                {
                    manager->playAnimation(animation.get());
                }
            }
            osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
            transform->setPosition(GridPosition(index));
            transform->addChild(model.get());
            viewers.bare.root->addChild(transform.get());
        }
        const osg::Vec3d centre(Spacing * Columns / 2.0, Spacing * static_cast<double>(count / Columns) / 2.0, 0.0);
        viewers.LookAt(centre + osg::Vec3d(0.0, -3.0 * Spacing * Columns, Spacing * Columns), centre);
    }

    ~CharacterScene()
    {
        viewers.bare.root->removeChildren(0, viewers.bare.root->getNumChildren());
        viewers.framework.Kill(ids);
    }
};

void SkinnedCharacters(benchmark::State& state)
{
    VelmoraBench::ViewerPair& viewers = VelmoraBench::GetViewers();
    if (!WriteModel() || !viewers.Ready())
    {
        state.SkipWithError("no window could be opened or the model could not be written");
        return;
    }
    CharacterScene scene(viewers, static_cast<std::size_t>(state.range(0)));
    if (!scene.ready)
    {
        state.SkipWithError("the characters could not be set up");
        return;
    }
    VelmoraBench::TimeAlternatingFrames(state, viewers, [] {}, [] {});
}

}  // namespace

BENCHMARK(SkinnedCharacters)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(0.5);
