// A frame of a scene of skinned characters that all play a looping walk: on the framework's
// side each is an entity with a transform, a layer, a static mesh of one rigged model file and
// an animation component (which copies the model's animation manager and skins the mesh on the
// graphics card), started with the animation system's "playAnimation". The floor builds the
// same rigged model in code once per character, hangs each under its own
// PositionAttitudeTransform and plays the walk on its own animation manager; it skins on the
// graphics card too, with the toolkit's hardware rig transform and one program of the same
// shaders for every character, as the component does (the toolkit's default skins on the CPU).
// Both sides are timed per frame in alternating order (see livescene.h). Needs a display.
#include "layeredentities.h"
#include "livescene.h"
#include "riggedmodel.h"

#include <VelmoraOSG/osganimationcomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/property.h>

#include <benchmark/benchmark.h>

#include <osg/Drawable>
#include <osg/NodeVisitor>
#include <osg/PositionAttitudeTransform>
#include <osg/Program>
#include <osg/Shader>
#include <osg/StateSet>
#include <osg/Uniform>
#include <osgAnimation/BasicAnimationManager>
#include <osgAnimation/BoneMapVisitor>
#include <osgAnimation/RigGeometry>
#include <osgAnimation/RigTransformHardware>
#include <osgAnimation/Skeleton>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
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
        osgDB::getDataFilePathList().push_back(VELMORA_EXAMPLE_DATA);
        return VelmoraBench::WriteModelOnDataPath(*VelmoraTest::MakeRiggedModel(), ModelName);
    }();
    return written;
}

/// The floor's skinning program for a palette size and the weight arrays bound from a first
/// attribute location on, made from the component's default shaders on first need; null when a
/// shader cannot be read.
osg::Program* FloorSkinningProgram(unsigned paletteSize, unsigned weightArrays, unsigned firstWeightLocation)
{
    static std::map<std::tuple<unsigned, unsigned, unsigned>, osg::ref_ptr<osg::Program>> programs;
    osg::ref_ptr<osg::Program>& program = programs[{paletteSize, weightArrays, firstWeightLocation}];
    if (program.valid())
    {
        return program.get();
    }
    osg::ref_ptr<osg::Shader> vertex =
        osgDB::readRefShaderFile(osg::Shader::VERTEX, "shaders/osganimationskinning.vert");
    osg::ref_ptr<osg::Shader> fragment =
        osgDB::readRefShaderFile(osg::Shader::FRAGMENT, "shaders/osganimationskinning.frag");
    if (!vertex.valid() || !fragment.valid())
    {
        return nullptr;
    }
    const char* const placeholder = "MAX_MATRIX";
    std::string source = vertex->getShaderSource();
    const std::string::size_type at = source.find(placeholder);
    if (at != std::string::npos)
    {
        source.replace(at, std::strlen(placeholder), std::to_string(paletteSize));
        vertex->setShaderSource(source);
    }
    program = new osg::Program;
    program->addShader(vertex.get());
    program->addShader(fragment.get());
    for (unsigned index = 0; index < weightArrays; ++index)
    {
        program->addBindAttribLocation("boneWeight" + std::to_string(index), firstWeightLocation + index);
    }
    return program.get();
}

/// The toolkit's hardware rig transform with a program shared by every geometry of the same
/// palette: the toolkit's own first update makes a program per geometry.
class SharedProgramRigTransform : public osgAnimation::RigTransformHardware
{
protected:
    bool init(osgAnimation::RigGeometry& geometry) override
    {
        osgAnimation::Skeleton* skeleton = geometry.getSkeleton();
        if (skeleton == nullptr || geometry.getSourceGeometry() == nullptr ||
            (_perVertexInfluences.empty() && !prepareData(geometry)))
        {
            return false;
        }
        osgAnimation::BoneMapVisitor boneMap;
        skeleton->accept(boneMap);
        if (!buildPalette(boneMap.getBoneMap(), geometry))
        {
            return false;
        }
        osg::Program* program =
            FloorSkinningProgram(getMatrixPaletteUniform()->getNumElements(), getNumVertexAttrib(), _minAttribIndex);
        if (program == nullptr)
        {
            return false;
        }
        geometry.copyFrom(*geometry.getSourceGeometry());
        for (unsigned index = 0; index < getNumVertexAttrib(); ++index)
        {
            geometry.setVertexAttribArray(_minAttribIndex + index, getVertexAttrib(index), osg::Array::BIND_PER_VERTEX);
        }
        osg::StateSet* stateSet = geometry.getOrCreateStateSet();
        stateSet->addUniform(getMatrixPaletteUniform());
        stateSet->addUniform(new osg::Uniform("nbBonesPerVertex", static_cast<int>(getNumBonesPerVertex())));
        stateSet->setAttributeAndModes(program);
        _needInit = false;
        return true;
    }
};

/// Counts the rigged geometries below a node and those that draw with a program, so a run can
/// show that both sides skinned every character on the graphics card.
class SkinCounter : public osg::NodeVisitor
{
public:
    SkinCounter()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }

    using osg::NodeVisitor::apply;
    void apply(osg::Drawable& drawable) override
    {
        if (dynamic_cast<osgAnimation::RigGeometry*>(&drawable) == nullptr)
        {
            return;
        }
        ++skins;
        const osg::StateSet* stateSet = drawable.getStateSet();
        if (stateSet != nullptr && stateSet->getAttribute(osg::StateAttribute::PROGRAM) != nullptr)
        {
            ++onCard;
        }
    }

    std::size_t skins = 0;
    std::size_t onCard = 0;
};

bool AllSkinnedOnCard(osg::Node* node, std::size_t count)
{
    SkinCounter counter;
    if (node != nullptr)
    {
        node->accept(counter);
    }
    return counter.skins == count && counter.onCard == count;
}

osg::Vec3d GridPosition(std::size_t index)
{
    return osg::Vec3d(Spacing * static_cast<double>(index % Columns), Spacing * static_cast<double>(index / Columns),
                      0.0);
}

/// The characters on both sides, made one of each in turn: a side whose nodes were all
/// allocated before the other's draws its frames measurably slower (about 6% here, for the very
/// same nodes), so neither side may be built first.
struct CharacterScene
{
    VelmoraBench::ViewerPair& viewers;
    std::vector<EntityId> ids;
    bool ready = true;

    CharacterScene(VelmoraBench::ViewerPair& pair, std::size_t count)
        : viewers(pair)
    {
        for (std::size_t index = 0; index < count && ready; ++index)
        {
            ready = AddEntity(index) && AddFloorCharacter(index);
        }
        viewers.framework.AddToScene(ids);
        const osg::Vec3d centre(Spacing * Columns / 2.0, Spacing * static_cast<double>(count / Columns) / 2.0, 0.0);
        viewers.LookAt(centre + osg::Vec3d(0.0, -3.0 * Spacing * Columns, Spacing * Columns), centre);
    }

    bool AddEntity(std::size_t index)
    {
        Velmora::EntityManager& entityManager = *viewers.framework.entityManager;
        const EntityId id = VelmoraBench::CreateLayeredEntities(entityManager, 1).front();
        ids.push_back(id);
        Velmora::Component* component = nullptr;
        entityManager.CreateComponent(id, StaticMeshComponent::TYPE, component);
        component->SetString(StaticMeshComponent::MeshId, ModelName);
        component->Finished();
        // The first animation component starts the animation system.
        OSGAnimationSystem* animations = nullptr;
        if (!entityManager.CreateComponent(id, OSGAnimationComponent::TYPE, component) ||
            !entityManager.GetES(animations))
        {
            return false;
        }
        entityManager.GetComponent(id, PositionAttitudeTransformComponent::TYPE, component, false);
        auto* transform = static_cast<PositionAttitudeTransformComponent*>(component);
        transform->SetPosition(GridPosition(index));
        transform->AddChildComponent(StaticMeshComponent::TYPE);
        const Velmora::UIntProperty entity(id);
        const Velmora::StringProperty walk("walk");
        std::unique_ptr<Velmora::Property>(animations->CallScriptedMethod("playAnimation", {&entity, &walk}));
        return true;
    }

    bool AddFloorCharacter(std::size_t index)
    {
        osg::ref_ptr<osg::Group> model = VelmoraTest::MakeRiggedModel();
        auto* manager = dynamic_cast<osgAnimation::BasicAnimationManager*>(model->getUpdateCallback());
        osgAnimation::RigGeometry* skin = VelmoraTest::FindRigGeometry(*model);
        if (manager == nullptr || skin == nullptr)
        {
            return false;
        }
        skin->setRigTransformImplementation(new SharedProgramRigTransform);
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
        return true;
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
    const auto count = static_cast<std::size_t>(state.range(0));
    CharacterScene scene(viewers, count);
    if (!scene.ready)
    {
        state.SkipWithError("the characters could not be set up");
        return;
    }
    VelmoraBench::TimeAlternatingFrames(state, viewers, [] {}, [] {});
    if (!AllSkinnedOnCard(viewers.framework.DefaultAttachPoint(), count) ||
        !AllSkinnedOnCard(viewers.bare.root.get(), count))
    {
        state.SkipWithError("a side did not skin every character on the graphics card");
    }
}

}  // namespace

BENCHMARK(SkinnedCharacters)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(0.5);
