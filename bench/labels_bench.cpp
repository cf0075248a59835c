// A frame of a scene of moving entities that each carry a text label: the label is the
// entity's TextLabelComponent, hung below its transform, so it follows the entity that the
// host's logic moves through its TransformComponent every frame. The floor moves the same
// PositionAttitudeTransform nodes, with the same osgText::Text below them, directly, in a bare
// viewer. Both sides share the nodes and are timed per frame in alternating order (see
// livescene.h). Needs a display.
#include "layeredentities.h"
#include "livescene.h"

#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/textlabelcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <benchmark/benchmark.h>

#include <osg/PositionAttitudeTransform>

#include <string>
#include <vector>

using Velmora::EntityId;
using VelmoraOSG::PositionAttitudeTransformComponent;
using VelmoraOSG::TextLabelComponent;
using VelmoraOSG::TransformComponent;

namespace {

constexpr std::size_t Columns = 100;
constexpr double Spacing = 10.0;

/// The labelled entities on the framework's side and their nodes in the bare viewer.
struct LabelledScene
{
    VelmoraBench::ViewerPair& viewers;
    std::vector<EntityId> ids;
    std::vector<osg::PositionAttitudeTransform*> nodes;

    LabelledScene(VelmoraBench::ViewerPair& pair, std::size_t count)
        : viewers(pair)
    {
        Velmora::EntityManager& entityManager = *viewers.framework.entityManager;
        ids = VelmoraBench::CreateLayeredEntities(entityManager, count);
        for (const EntityId id : ids)
        {
            Velmora::Component* component = nullptr;
            entityManager.CreateComponent(id, TextLabelComponent::TYPE, component);
            auto* label = static_cast<TextLabelComponent*>(component);
            label->Create(0);
            label->SetText(0, "Entity " + std::to_string(id));
            label->Finished();
            entityManager.GetComponent(id, PositionAttitudeTransformComponent::TYPE, component, false);
            static_cast<PositionAttitudeTransformComponent*>(component)->AddChildComponent(TextLabelComponent::TYPE);
        }
        nodes = viewers.Show(ids);
        const osg::Vec3d centre(Spacing * Columns / 2.0, Spacing * Columns / 2.0, 0.0);
        viewers.LookAt(centre + osg::Vec3d(0.0, -Spacing * Columns, Spacing * Columns), centre);
    }

    ~LabelledScene()
    {
        viewers.bare.root->removeChildren(0, viewers.bare.root->getNumChildren());
        viewers.framework.Kill(ids);
    }
};

void Labels(benchmark::State& state)
{
    VelmoraBench::ViewerPair& viewers = VelmoraBench::GetViewers();
    if (!viewers.Ready())
    {
        state.SkipWithError("no window could be opened");
        return;
    }
    LabelledScene scene(viewers, static_cast<std::size_t>(state.range(0)));
    Velmora::EntityManager& entityManager = *viewers.framework.entityManager;
    unsigned frameworkFrame = 0;
    unsigned bareFrame = 0;
    VelmoraBench::TimeAlternatingFrames(
        state, viewers,
        [&] {
            for (std::size_t index = 0; index < scene.ids.size(); ++index)
            {
                Velmora::Component* component = nullptr;
                if (entityManager.GetComponent(scene.ids[index], TransformComponent::TYPE, component, true))
                {
                    static_cast<TransformComponent*>(component)->SetTranslation(
                        VelmoraBench::CirclingPlacement(index, frameworkFrame, Columns, Spacing).position);
                }
            }
            ++frameworkFrame;
        },
        [&] {
            for (std::size_t index = 0; index < scene.nodes.size(); ++index)
            {
                scene.nodes[index]->setPosition(
                    VelmoraBench::CirclingPlacement(index, bareFrame, Columns, Spacing).position);
            }
            ++bareFrame;
        });
}

}  // namespace

BENCHMARK(Labels)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
