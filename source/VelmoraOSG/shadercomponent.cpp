/*
 * Attaches GLSL programs to the materials of an entity's static mesh and lets scripts set
 * uniforms. Scripts register programs by name in the system's table; ApplyShader then looks them
 * up, first one for the whole mesh node and then one per material through MaterialVisitor. It runs
 * when the shader component is created and again on each mesh change message, so component and
 * mesh may arrive in either order. Registering a program does not revisit entities, so programs
 * have to be in the table before those events. Uniforms go another way, onto the node attached by
 * the entity's layer component.
 */
#include <VelmoraOSG/shadercomponent.h>

#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <osg/Geode>
#include <osg/Material>
#include <osg/Node>
#include <osg/Program>
#include <osg/Shader>
#include <osg/StateSet>
#include <osg/Uniform>

namespace VelmoraOSG {

const Velmora::ComponentType ShaderComponent::TYPE = Velmora::SID("Shader");
const Velmora::StringId ShaderComponent::MaterialNamePrefixId = Velmora::SID("MaterialNamePrefix");
const Velmora::StringId ShaderComponent::TopLevelMaterialNameId = Velmora::SID("TopLevelMaterialName");

const Velmora::ComponentType ShaderSystem::TYPE = Velmora::SID("Shader");

namespace {

// The entity's static mesh, derived kinds included; null when it has none.
StaticMeshComponent* FindStaticMesh(Velmora::EntityManager& entityManager, Velmora::EntityId id)
{
    Velmora::Component* component = nullptr;
    if (!entityManager.GetComponent(id, StaticMeshComponent::TYPE, component, true))
    {
        return nullptr;
    }
    return dynamic_cast<StaticMeshComponent*>(component);
}

// The node that carries the entity's uniforms: the one its layer component attaches; null
// without layer or attached node.
osg::Node* FindUniformNode(Velmora::EntityManager& entityManager, Velmora::EntityId id)
{
    Velmora::Component* component = nullptr;
    if (!entityManager.GetComponent(id, LayerComponent::TYPE, component, false))
    {
        return nullptr;
    }
    // The lookup above asks for the exact type, so the unchecked cast is enough here.
    return static_cast<LayerComponent*>(component)->GetAttachedComponentNode();
}

// A uniform of the value's kind, doubles narrowed to floats; null for a kind that has no
// uniform type.
osg::Uniform* NewUniform(const std::string& name, const Velmora::Property& value)
{
    // The uniform comes back with no reference held, so the caller has to put it into a ref_ptr or
    // a state set.
    switch (value.GetDataType())
    {
    case Velmora::DataType::BOOL:
        return new osg::Uniform(name.c_str(), value.BoolValue());
    case Velmora::DataType::DOUBLE:
    case Velmora::DataType::FLOAT:
        return new osg::Uniform(name.c_str(), value.FloatValue());
    case Velmora::DataType::INT:
        return new osg::Uniform(name.c_str(), value.IntValue());
    case Velmora::DataType::UINT:
        return new osg::Uniform(name.c_str(), value.UIntValue());
    case Velmora::DataType::VEC2:
    case Velmora::DataType::VEC2D:
        return new osg::Uniform(name.c_str(), value.Vec2Value());
    case Velmora::DataType::VEC3:
    case Velmora::DataType::VEC3D:
        return new osg::Uniform(name.c_str(), value.Vec3Value());
    case Velmora::DataType::VEC4:
    case Velmora::DataType::VEC4D:
        return new osg::Uniform(name.c_str(), value.Vec4Value());
    default:
        return nullptr;
    }
}

}  // namespace

ShaderComponent::ShaderComponent()
    : mMaterialNamePrefix("")
    , mTopLevelMaterialName("")
{
    Register(MaterialNamePrefixId, &mMaterialNamePrefix);
    Register(TopLevelMaterialNameId, &mTopLevelMaterialName);
}

Velmora::ComponentType ShaderComponent::GetType() const
{
    return TYPE;
}

// Nothing happens here because the programs live in ShaderSystem, whose CreateComponent applies
// them once the component exists.
void ShaderComponent::OnAddedToEntity(Velmora::Entity&)
{
}

std::string ShaderComponent::GetMaterialNamePrefix() const
{
    return mMaterialNamePrefix.StringValue();
}

std::string ShaderComponent::GetTopLevelMaterialName() const
{
    return mTopLevelMaterialName.StringValue();
}

ShaderSystem::ShaderSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<ShaderComponent>(entityManager)
{
    AddScriptedMethod("addProgram", Velmora::ScriptMethodDelegate(this, &ShaderSystem::ScriptAddProgram));
    AddScriptedMethod("addUniform", Velmora::ScriptMethodDelegate(this, &ShaderSystem::ScriptAddUniform));
    AddScriptedMethod("removeUniform", Velmora::ScriptMethodDelegate(this, &ShaderSystem::ScriptRemoveUniform));
    // This only notes the subscription; messages start to arrive once OnAddedToEntityManager
    // registers it with the message pump.
    mSubscriptions.Add(Velmora::MeshChangedMessage::TYPE, Velmora::MessageHandlerDelegate(this, &ShaderSystem::OnChangedMesh),
                       "ShaderSystem::OnChangedMesh");
}

ShaderSystem::~ShaderSystem()
{
    // Repeats the call made on removal, so a system destroyed while still registered leaves no
    // handler pointing at it.
    mSubscriptions.Unregister();
}

void ShaderSystem::OnAddedToEntityManager(Velmora::EntityManager& entityManager)
{
    mSubscriptions.Register(entityManager.GetMessagePump());
}

void ShaderSystem::OnRemoveFromEntityManager(Velmora::EntityManager&)
{
    mSubscriptions.Unregister();
}

bool ShaderSystem::CreateComponent(Velmora::EntityId id, Velmora::Component*& out)
{
    if (!Velmora::DefaultEntitySystem<ShaderComponent>::CreateComponent(id, out))
    {
        return false;
    }
    // Covers a mesh that is already there; one that comes or changes later is handled by
    // OnChangedMesh.
    ApplyShader(id);
    return true;
}

void ShaderSystem::OnChangedMesh(const Velmora::Message& message)
{
    // The message may concern an entity without a shader component; ApplyShader returns early for
    // those.
    ApplyShader(message.GetUInt(Velmora::MeshChangedMessage::AboutEntityId));
}

void ShaderSystem::ApplyShader(Velmora::EntityId id)
{
    const ShaderComponent* shader = GetComponent(id);
    if (shader == nullptr)
    {
        return;
    }
    StaticMeshComponent* mesh = FindStaticMesh(GetEntityManager(), id);
    if (mesh == nullptr)
    {
        return;
    }
    osg::Node* node = mesh->GetNode();

    const std::string topLevelName = shader->GetTopLevelMaterialName();
    if (!topLevelName.empty())
    {
        osg::Program* program = GetProgram(topLevelName);
        if (program != nullptr)
        {
            node->getOrCreateStateSet()->setAttribute(program, osg::StateAttribute::ON);
        }
    }

    // The order matters when the mesh node's own state set holds a material: a state set keeps one
    // program, so a match found by the visitor replaces the top-level one. Further down, a program
    // on a child's state set takes precedence over the inherited one in osg.
    MaterialVisitor visitor(this, shader->GetMaterialNamePrefix());
    node->accept(visitor);
}

void ShaderSystem::AddProgram(const std::string& name, osg::Program* program)
{
    // Replaces an earlier entry of the same name; state sets that already use the old program go
    // on holding it.
    mPrograms[name] = program;
}

osg::Program* ShaderSystem::GetProgram(const std::string& name) const
{
    const auto found = mPrograms.find(name);
    return found == mPrograms.end() ? nullptr : found->second.get();
}

Velmora::Property* ShaderSystem::ScriptAddProgram(const std::vector<const Velmora::Property*>& arguments)
{
    if (arguments.size() < 3)
    {
        VELMORA_LOG_ERROR("Usage: addProgram(vertex_source, fragment_source, name1, name2, ....)");
        return nullptr;
    }
    osg::ref_ptr<osg::Program> program = new osg::Program;
    const std::string vertexSource = arguments[0]->StringValue();
    // An empty source leaves that stage out of the program, so a script can supply just one of the
    // two shaders.
    if (!vertexSource.empty())
    {
        program->addShader(new osg::Shader(osg::Shader::VERTEX, vertexSource));
    }
    const std::string fragmentSource = arguments[1]->StringValue();
    if (!fragmentSource.empty())
    {
        program->addShader(new osg::Shader(osg::Shader::FRAGMENT, fragmentSource));
    }
    // All names share the one program: with five arguments, indices 2, 3 and 4 become three
    // entries for it. The first registration of a name wins, even within one call, and a taken
    // name does not stop the rest.
    for (std::size_t index = 2; index < arguments.size(); ++index)
    {
        const std::string name = arguments[index]->StringValue();
        if (GetProgram(name) != nullptr)
        {
            VELMORA_LOG_ERROR("Shader already exists: " << name);
            continue;
        }
        AddProgram(name, program.get());
    }
    return nullptr;
}

Velmora::Property* ShaderSystem::ScriptAddUniform(const std::vector<const Velmora::Property*>& arguments)
{
    if (arguments.size() < 3)
    {
        VELMORA_LOG_ERROR("Usage: addUniform(eid, name, value)");
        return nullptr;
    }
    osg::Node* node = FindUniformNode(GetEntityManager(), arguments[0]->UIntValue());
    if (node == nullptr)
    {
        return nullptr;
    }
    const std::string name = arguments[1]->StringValue();
    osg::StateSet* stateSet = node->getOrCreateStateSet();
    if (stateSet->getUniform(name) != nullptr)
    {
        // Taking the old uniform out first lets a script change the kind of value under the same
        // name, say from a float to a vector.
        stateSet->removeUniform(name);
    }
    osg::ref_ptr<osg::Uniform> uniform = NewUniform(name, *arguments[2]);
    if (!uniform.valid())
    {
        VELMORA_LOG_ERROR("Unhandled uniform input value: " << static_cast<int>(arguments[2]->GetDataType()));
        return nullptr;
    }
    stateSet->addUniform(uniform.get(), osg::StateAttribute::ON);
    return nullptr;
}

Velmora::Property* ShaderSystem::ScriptRemoveUniform(const std::vector<const Velmora::Property*>& arguments)
{
    if (arguments.size() < 2)
    {
        VELMORA_LOG_ERROR("Usage: removeUniform(eid, name)");
        return nullptr;
    }
    osg::Node* node = FindUniformNode(GetEntityManager(), arguments[0]->UIntValue());
    if (node == nullptr)
    {
        return nullptr;
    }
    // Uses getStateSet so that removing something never set does not create an empty state set.
    osg::StateSet* stateSet = node->getStateSet();
    const std::string name = arguments[1]->StringValue();
    if (stateSet != nullptr && stateSet->getUniform(name) != nullptr)
    {
        stateSet->removeUniform(name);
    }
    return nullptr;
}

MaterialVisitor::MaterialVisitor(ShaderSystem* shaderSystem, const std::string& prefix)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
    , mShaderSystem(shaderSystem)
    , mPrefix(prefix)
{
}

void MaterialVisitor::apply(osg::Node& node)
{
    if (node.getStateSet() != nullptr)
    {
        applyShaders(node.getStateSet());
    }
    // Without this call the visit would end at this node and its children's materials would be
    // missed.
    traverse(node);
}

void MaterialVisitor::apply(osg::Geode& geode)
{
    if (geode.getStateSet() != nullptr)
    {
        applyShaders(geode.getStateSet());
    }
    // Drawables carry state sets of their own, and a material is often stored there rather than on
    // the geode.
    for (unsigned index = 0; index < geode.getNumDrawables(); ++index)
    {
        osg::StateSet* stateSet = geode.getDrawable(index)->getStateSet();
        if (stateSet != nullptr)
        {
            applyShaders(stateSet);
        }
    }
    traverse(geode);
}

void MaterialVisitor::applyShaders(osg::StateSet* stateSet)
{
    const auto* material = dynamic_cast<const osg::Material*>(stateSet->getAttribute(osg::StateAttribute::MATERIAL));
    if (material == nullptr)
    {
        return;
    }
    // With prefix "car_" and material "body" the table is asked for "car_body". Without a match
    // the state set stays as it was, including a program from an earlier pass.
    osg::Program* program = mShaderSystem->GetProgram(mPrefix + material->getName());
    if (program != nullptr)
    {
        stateSet->setAttribute(program, osg::StateAttribute::ON);
    }
}

}  // namespace VelmoraOSG
