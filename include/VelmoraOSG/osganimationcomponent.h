#pragma once

#include <VelmoraOSG/messagesubscriptions.h>
#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/component.h>
#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/scriptaccessor.h>
#include <Velmora/types.h>

#include <osg/Matrixd>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/Program>
#include <osg/ref_ptr>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>
#include <osgAnimation/RigTransformHardware>

#include <string>
#include <vector>

namespace osg {
class Drawable;
class Geode;
class Node;
class Transform;
}  // namespace osg

namespace osgAnimation {
class Bone;
class RigGeometry;
}  // namespace osgAnimation

namespace Velmora {
class Entity;
class Message;
}  // namespace Velmora

namespace VelmoraOSG {

class StaticMeshComponent;

/// The skinning program ("HardwareSkinning") that the latest rig transform initialisation put on
/// its geometry; null until one succeeds. Geometries share a program when they agree in shader
/// paths, palette size and weight attribute count; each other combination gets its own, made on
/// first need. A shader that fails to load leaves no program behind.
extern osg::ref_ptr<osg::Program> program;

/// An update callback that stops the update traversal: nothing below its node is updated.
class EmptyCB : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
};

/// Copies the first animation manager met in a depth-first walk, with a shallow copy operation.
/// The manager found stays where it was: one below the top node keeps running on its own node
/// beside the copy.
class AnimationManagerFinder : public osg::NodeVisitor
{
public:
    AnimationManagerFinder();

    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;

    /// The copy, null when no manager was met.
    osgAnimation::BasicAnimationManager* GetCopy() const { return mCopy.get(); }

private:
    osg::ref_ptr<osgAnimation::BasicAnimationManager> mCopy;
};

/// Finds the bone of a name; when several bear it, the last visited wins. Records the
/// world-to-local matrix of the path from the node the walk started at down to the bone.
class BoneFinder : public osg::NodeVisitor
{
public:
    explicit BoneFinder(const std::string& name);

    using osg::NodeVisitor::apply;
    void apply(osg::Transform& transform) override;

    /// Not owned; null when no bone of the name was met.
    osgAnimation::Bone* GetBone() const { return mBone; }
    /// Identity when no bone was met.
    const osg::Matrixd& GetMatrix() const { return mMatrix; }

private:
    std::string mName;
    osgAnimation::Bone* mBone = nullptr;
    osg::Matrixd mMatrix;
};

/// Gives every rigged geometry below a node a hardware rig transform of its own that reads the
/// skinning shaders from the two data paths.
class SetupRigGeometry : public osg::NodeVisitor
{
public:
    SetupRigGeometry(const std::string& vertexShaderPath, const std::string& fragmentShaderPath);

    using osg::NodeVisitor::apply;
    void apply(osg::Drawable& drawable) override;
    /// Handles the geode's drawables and goes no deeper.
    void apply(osg::Geode& geode) override;

private:
    std::string mVertexShaderPath;
    std::string mFragmentShaderPath;
};

/// Deforms a rigged geometry on the graphics card: the first update builds the bone palette and
/// the per-vertex bone weights (bound at the attribute locations 11, 12, ...) and puts the shared
/// skinning program on the geometry; every update writes the bone matrices into the palette.
class MyRigTransformHardware : public osgAnimation::RigTransformHardware
{
public:
    MyRigTransformHardware(const std::string& vertexShaderPath, const std::string& fragmentShaderPath);

    /// Initialises when still needed (retried on every update until it succeeds), then
    /// recomputes the palette.
    void operator()(osgAnimation::RigGeometry& geometry) override;

    /// Prepares skinning for the geometry. False, with a warning on the notify stream, when the
    /// source geometry has no three-float vertex array, the geometry has no skeleton or the
    /// vertex shader cannot be loaded (read once per transform; a refused path is also logged);
    /// false without a message when the palette cannot be built.
    bool init(osgAnimation::RigGeometry& geometry) override;

private:
    /// A program from this transform's shaders for its palette size; null when the vertex
    /// shader cannot be loaded.
    osg::ref_ptr<osg::Program> CreateProgram(unsigned paletteSize, unsigned numVertexAttribs) const;

    std::string mVertexShaderPath;
    std::string mFragmentShaderPath;
    bool mShaderFailed = false;
};

/// Plays the osgAnimation content of the entity's static mesh ("OSGAnimation"): on every model
/// it copies the model's animation manager, installs hardware skinning on its rigged geometries
/// and puts the copy, or an EmptyCB when animation is off, as the update callback of the model's
/// top node. That callback stays on the node when the component goes. The component has no node.
class OSGAnimationComponent : public Velmora::Component
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId EnabledId;

    OSGAnimationComponent();
    ~OSGAnimationComponent() override;

    Velmora::ComponentType GetType() const override;
    /// Sets up the entity's static mesh (exact type) when it already has one.
    void OnAddedToEntity(Velmora::Entity& entity) override;

    /// Takes a fresh copy of the model's animation manager; without one the model is left as it
    /// is. Otherwise skins the model's rigged geometries and applies the enabled state.
    void SetupMesh(osg::Node* node);

    /// Stores the flag and puts the copy (flag and the system's switch both on) or an EmptyCB on
    /// the mesh's top node.
    void SetEnabled(bool enabled);
    bool GetEnabled() const;

    /// The copy of the model's animation manager; null without one.
    osgAnimation::BasicAnimationManager* GetAnimationManager() const;

    /// Hangs the node under the named bone through a transform of offset · S, where S undoes the
    /// bone's accumulated scale. False, logged, without a static mesh or such a bone.
    bool AddAttachment(const std::string& boneName, osg::Node* node, const osg::Matrixd& offset);
    /// Removes the bone's first transform whose first child is the node. False, logged, without a
    /// static mesh or such a bone; false silently when the node is not attached there.
    bool RemoveAtachment(const std::string& boneName, osg::Node* node);
    /// Removes every matrix transform directly below the named bone except its child bones.
    void RemoveAtachments(const std::string& boneName);

private:
    StaticMeshComponent* FindMesh() const;
    /// The named bone below the mesh and its world-to-local matrix; null, logged under the
    /// function name, without a mesh or such a bone.
    osgAnimation::Bone* FindBone(const std::string& boneName, const char* function, const char* notFoundText,
                                 osg::Matrixd& worldToLocal) const;

    osg::ref_ptr<osgAnimation::BasicAnimationManager> mAnimationManager;
    EntityLink mEntity;
    Velmora::DynamicBoolProperty mEnabledProperty;
    bool mEnabled = true;
};

/// Entity system of skeletal animation: sets up each component's model again on every
/// MeshChangedMessage, holds the skinning shader paths and a system-wide switch combined with
/// each component's own. Script functions: "playAnimation", "stopAnimation", "getAnimations",
/// "getAnimationLength", "getAnimationPlayMode", "setAnimationPlayMode", "addAttachment",
/// "removeAttachments".
/// It handles messages only while added to an entity manager, so a removed system may be deleted
/// before or after its manager.
class OSGAnimationSystem : public Velmora::DefaultEntitySystem<OSGAnimationComponent>, public Velmora::ScriptAccessor
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId VertexShaderId;
    static const Velmora::StringId FragmentShaderId;
    static const Velmora::StringId EnabledId;

    explicit OSGAnimationSystem(Velmora::EntityManager& entityManager);
    ~OSGAnimationSystem() override;

    void OnAddedToEntityManager(Velmora::EntityManager& entityManager) override;
    void OnRemoveFromEntityManager(Velmora::EntityManager& entityManager) override;

    void OnMeshChanged(const Velmora::Message& message);

    /// Stores the flag and lets every component apply its own flag again.
    void SetEnabled(bool enabled);
    bool GetEnabled() const;

    std::string GetVertexShader() const;
    std::string GetFragmentShader() const;

    /// The animations of the entity's manager copy. False (logged) without a component; false
    /// without a manager copy or with an empty list. `manager` is set whenever there is a component.
    bool GetAnimationList(Velmora::EntityId id, const osgAnimation::AnimationList*& list,
                          osgAnimation::BasicAnimationManager*& manager) const;

private:
    using Arguments = std::vector<const Velmora::Property*>;

    /// The argument check and animation lookup that the animation functions begin with: false
    /// (usage logged under the function name) with fewer than `minimum` arguments, and false
    /// when the entity has no animations.
    bool FindAnimations(const Arguments& arguments, std::size_t minimum, const char* usage, const char* function,
                        const osgAnimation::AnimationList*& list, osgAnimation::BasicAnimationManager*& manager) const;

    Velmora::Property* ScriptPlayAnimation(const Arguments& arguments);
    Velmora::Property* ScriptStopAnimation(const Arguments& arguments);
    Velmora::Property* ScriptGetAnimations(const Arguments& arguments);
    Velmora::Property* ScriptGetAnimationLength(const Arguments& arguments);
    Velmora::Property* ScriptGetAnimationPlayMode(const Arguments& arguments);
    Velmora::Property* ScriptSetAnimationPlayMode(const Arguments& arguments);
    Velmora::Property* ScriptAddAttachment(const Arguments& arguments);
    Velmora::Property* ScriptRemoveAttachments(const Arguments& arguments);

    Velmora::StringProperty mVertexShader;
    Velmora::StringProperty mFragmentShader;
    Velmora::DynamicBoolProperty mEnabledProperty;
    bool mEnabled = true;
    MessageSubscriptions mSubscriptions;
};

}  // namespace VelmoraOSG
