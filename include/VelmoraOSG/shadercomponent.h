#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>
#include <Velmora/types.h>

#include <osg/NodeVisitor>
#include <osg/ref_ptr>

#include <map>
#include <string>
#include <vector>

namespace osg {
class Geode;
class Node;
class Program;
class StateSet;
}  // namespace osg

namespace Velmora {
class Message;
}

namespace VelmoraOSG {

/// Names the programs that the entity's static mesh gets ("Shader"): one for the model's top
/// node and one per material, found under the prefix followed by the material's name. Both
/// properties are read only when the shader system applies the programs. It has no node.
class ShaderComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId MaterialNamePrefixId;
    static const Velmora::StringId TopLevelMaterialNameId;

    ShaderComponent();

    Velmora::ComponentType GetType() const override;
    /// Records nothing: the component has no node to record its entity on.
    void OnAddedToEntity(Velmora::Entity& entity) override;

    std::string GetMaterialNamePrefix() const;
    std::string GetTopLevelMaterialName() const;

private:
    Velmora::StringProperty mMaterialNamePrefix;
    Velmora::StringProperty mTopLevelMaterialName;
};

/// Keeps the named GLSL programs that scripts register and puts them on the static meshes of
/// entities with a shader component, when the component is created and whenever the mesh
/// changes. Programs once set stay on their state sets. Script functions: "addProgram",
/// "addUniform", "removeUniform". The program table holds one reference to each program; one
/// program may stand under several names.
/// It handles messages only while added to an entity manager, so a removed system may be deleted
/// before or after its manager.
class ShaderSystem : public Velmora::DefaultEntitySystem<ShaderComponent>, public Velmora::ScriptAccessor
{
public:
    static const Velmora::ComponentType TYPE;

    explicit ShaderSystem(Velmora::EntityManager& entityManager);
    ~ShaderSystem() override;

    void OnAddedToEntityManager(Velmora::EntityManager& entityManager) override;
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;

    /// Applies the programs to the entity's mesh once the component is created.
    bool CreateComponent(Velmora::EntityId id, Velmora::Component*& out) override;

    void OnChangedMesh(const Velmora::Message& message);

    /// Sets the top-level program on the mesh's top node and the material programs on the state
    /// sets of its materials. Does nothing without shader component or static mesh.
    void ApplyShader(Velmora::EntityId id);

    /// Stores the program under the name, silently replacing one stored there before.
    void AddProgram(const std::string& name, osg::Program* program);
    /// The program stored under the name, or null.
    osg::Program* GetProgram(const std::string& name) const;

private:
    /// (vertex source, fragment source, name, further names...): one program under every name
    /// not taken yet. Returns null.
    Velmora::Property* ScriptAddProgram(const std::vector<const Velmora::Property*>& arguments);
    /// (entity id, name, value): replaces the uniform of that name on the node that the entity's
    /// layer component attaches, typed by the value's kind. Returns null.
    Velmora::Property* ScriptAddUniform(const std::vector<const Velmora::Property*>& arguments);
    /// (entity id, name): removes the uniform of that name from the node that addUniform writes
    /// to. Returns null.
    Velmora::Property* ScriptRemoveUniform(const std::vector<const Velmora::Property*>& arguments);

    MessageSubscriptions mSubscriptions;
    std::map<std::string, osg::ref_ptr<osg::Program>> mPrograms;
};

/// Sets on every state set below a node whose material has a program under the prefix followed
/// by the material's name that program. It reads the shader system's table and owns nothing.
class MaterialVisitor : public osg::NodeVisitor
{
public:
    MaterialVisitor(ShaderSystem* shaderSystem, const std::string& prefix);

    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;
    void apply(osg::Geode& geode) override;

    /// Sets the program of the state set's material, when there is one; keeps any program
    /// set before otherwise.
    void applyShaders(osg::StateSet* stateSet);

private:
    ShaderSystem* mShaderSystem;
    std::string mPrefix;
};

}  // namespace VelmoraOSG
