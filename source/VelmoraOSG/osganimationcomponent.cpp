/*
 * Plays a model's skeletal animations and skins it on the graphics card. When a component joins an
 * entity that has a mesh, or that mesh changes, SetupMesh copies the model's animation manager,
 * gives the rigged geometries a hardware skinning transform and sets the node's update callback.
 * Each transform completes its own set-up when it is first run with a skeleton present, taking its
 * program from a shared map. The system's enabled flag is combined with each component's own, and
 * its script methods find an entity's manager by id and its animations by name.
 */
#include <VelmoraOSG/osganimationcomponent.h>

#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/assetreader.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Notify>
#include <osg/Shader>
#include <osg/StateSet>
#include <osg/Transform>
#include <osg/Uniform>
#include <osg/Vec3f>
#include <osgAnimation/AnimationManagerBase>
#include <osgAnimation/Bone>
#include <osgAnimation/BoneMapVisitor>
#include <osgAnimation/RigGeometry>
#include <osgAnimation/Skeleton>

#include <climits>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <tuple>

namespace VelmoraOSG {

// Overwritten by init with the program of whichever geometry it is setting up, so the value
// belongs to one geometry only until the next one is initialised. The state sets and the program
// map hold their own references.
osg::ref_ptr<osg::Program> program;

const Velmora::ComponentType OSGAnimationComponent::TYPE = Velmora::SID("OSGAnimation");
const Velmora::StringId OSGAnimationComponent::EnabledId = Velmora::SID("Enabled");

// The same id as the component's type, which is what the component passes to GetEntitySystem to
// reach this system.
const Velmora::ComponentType OSGAnimationSystem::TYPE = Velmora::SID("OSGAnimation");
const Velmora::StringId OSGAnimationSystem::VertexShaderId = Velmora::SID("VertexShader");
const Velmora::StringId OSGAnimationSystem::FragmentShaderId = Velmora::SID("FragmentShader");
const Velmora::StringId OSGAnimationSystem::EnabledId = Velmora::SID("Enabled");

namespace {

// These paths are the initial values of the system's shader properties and also the fallback in
// SetupMesh when the entity manager has no such system.
const char* const DefaultVertexShader = "shaders/osganimationskinning.vert";
const char* const DefaultFragmentShader = "shaders/osganimationskinning.frag";
// Text in the vertex shader source that CreateProgram replaces with the number of matrices in the
// palette before the shader is compiled.
const char* const PaletteSizePlaceholder = "MAX_MATRIX";
// The bone weights of the i-th attribute array sit at this location plus i.
const unsigned FirstBoneWeightLocation = 11;

// The play modes by their script names.
struct PlayModeName
{
    const char* name;
    osgAnimation::Animation::PlayMode mode;
};
// Read in both directions: from mode to name when a script asks for the play mode, and from name
// to mode when it sets one. Names are compared exactly, so "loop" is not found.
const PlayModeName PlayModeNames[] = {
    {"ONCE", osgAnimation::Animation::ONCE},
    {"STAY", osgAnimation::Animation::STAY},
    {"LOOP", osgAnimation::Animation::LOOP},
    {"PPONG", osgAnimation::Animation::PPONG},
};

// The shader source file read as a shader asset of the given type; null when it is missing,
// unreadable or refused (the last logged by the reader).
osg::ref_ptr<osg::Shader> ReadShader(osg::Shader::Type type, const std::string& path, const char* property)
{
    std::string source;
    if (Velmora::ReadShaderAsset(path, Velmora::AssetUser{"OSGAnimation", property}, source) !=
        Velmora::AssetStatus::Read)
    {
        return nullptr;
    }
    osg::ref_ptr<osg::Shader> shader = new osg::Shader(type, source);
    shader->setFileName(path);
    return shader;
}

// The skinning programs made so far. The palette size is compiled into the vertex shader and the
// weight attributes are bound by name, so a program fits only geometries that agree in both.
using ProgramKey = std::tuple<std::string, std::string, unsigned, unsigned>;
std::map<ProgramKey, osg::ref_ptr<osg::Program>>& SkinningPrograms()
{
    // Made on the first call and shared by all skinning transforms. Nothing takes entries out, so
    // a program stays alive after the last geometry using it is gone and serves the next model
    // with the same key.
    static std::map<ProgramKey, osg::ref_ptr<osg::Program>> programs;
    return programs;
}

// The first animation of the name in the list, null when there is none.
osgAnimation::Animation* FindAnimation(const osgAnimation::AnimationList& list, const std::string& name)
{
    for (const osg::ref_ptr<osgAnimation::Animation>& animation : list)
    {
        if (animation->getName() == name)
        {
            return animation.get();
        }
    }
    return nullptr;
}

// A script number as a priority: cut toward zero, NaN as 0, out-of-range values held at the
// ends of int.
int PriorityFrom(float value)
{
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(value))
    {
        return 0;
    }
    // INT_MAX has no exact float and rounds up to 2147483648, one more than int holds, so equality
    // must be caught here too. The next smaller float, 2147483520, converts without trouble. Thus
    // 2.9 gives 2, -2.9 gives -2 and 3e9 gives INT_MAX.
    if (value >= static_cast<float>(INT_MAX))
    {
        return INT_MAX;
    }
    if (value <= static_cast<float>(INT_MIN))
    {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

// Does nothing on purpose, not even traverse: an update callback that does not traverse stops the
// update at its node, so the bones below keep their last pose while animation is disabled.
void EmptyCB::operator()(osg::Node*, osg::NodeVisitor*)
{
}

AnimationManagerFinder::AnimationManagerFinder()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
}

// Takes the first animation manager met on the way down and ignores the rest. The search looks at
// update callbacks because that is where a model carries its manager.
void AnimationManagerFinder::apply(osg::Node& node)
{
    if (mCopy.valid())
    {
        return;
    }
    const auto* manager = dynamic_cast<const osgAnimation::AnimationManagerBase*>(node.getUpdateCallback());
    if (manager != nullptr)
    {
        // The component gets a BasicAnimationManager of its own, whatever manager class the model
        // uses, since playing and stopping by priority and weight needs that class.
        mCopy = new osgAnimation::BasicAnimationManager(*manager, osg::CopyOp());
        return;
    }
    traverse(node);
}

BoneFinder::BoneFinder(const std::string& name)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
    , mName(name)
{
}

// Visits transforms only, as bones are transforms. It does not stop at a match, so when several
// bones share the name the last one visited wins, together with its matrix.
void BoneFinder::apply(osg::Transform& transform)
{
    auto* bone = dynamic_cast<osgAnimation::Bone*>(&transform);
    if (bone != nullptr && bone->getName() == mName)
    {
        mBone = bone;
        // The node path starts at the node the visitor was sent to, so "world" here means the
        // space of the mesh node, not of the whole scene. The path includes the bone itself.
        mMatrix = osg::computeWorldToLocal(getNodePath());
    }
    // Child bones hang below their parent bone, so the walk has to go on through every transform
    // to reach them.
    traverse(transform);
}

SetupRigGeometry::SetupRigGeometry(const std::string& vertexShaderPath, const std::string& fragmentShaderPath)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
    , mVertexShaderPath(vertexShaderPath)
    , mFragmentShaderPath(fragmentShaderPath)
{
}

void SetupRigGeometry::apply(osg::Drawable& drawable)
{
    auto* geometry = dynamic_cast<osgAnimation::RigGeometry*>(&drawable);
    if (geometry != nullptr)
    {
        // Each geometry needs an instance of its own, because the transform keeps that geometry's
        // weights, matrix palette and set-up state. A new instance also makes the set-up run
        // afresh.
        geometry->setRigTransformImplementation(new MyRigTransformHardware(mVertexShaderPath, mFragmentShaderPath));
    }
}

// Hands the drawables to the overload above directly instead of traversing the geode.
void SetupRigGeometry::apply(osg::Geode& geode)
{
    for (unsigned index = 0; index < geode.getNumDrawables(); ++index)
    {
        apply(*geode.getDrawable(index));
    }
}

MyRigTransformHardware::MyRigTransformHardware(const std::string& vertexShaderPath,
                                               const std::string& fragmentShaderPath)
    : mVertexShaderPath(vertexShaderPath)
    , mFragmentShaderPath(fragmentShaderPath)
{
}

// Runs set-up until it succeeds once; from then on a call only refreshes the palette uniform from
// the current bone matrices. After a failed init the flag stays set, so the next call tries again.
void MyRigTransformHardware::operator()(osgAnimation::RigGeometry& geometry)
{
    if (_needInit && !init(geometry))
    {
        return;
    }
    computeMatrixPaletteUniform(geometry.getMatrixFromSkeletonToGeometry(),
                                geometry.getInvMatrixFromSkeletonToGeometry());
}

// Checks and builds everything that can fail before it changes the geometry, so a false return
// leaves the geometry's arrays and state as they were and the call can be repeated. It needs a
// source geometry with Vec3 vertices, a skeleton, the influences and the palette, in that order.
bool MyRigTransformHardware::init(osgAnimation::RigGeometry& geometry)
{
    osg::Geometry* source = geometry.getSourceGeometry();
    if (source == nullptr || dynamic_cast<osg::Vec3Array*>(source->getVertexArray()) == nullptr)
    {
        OSG_WARN << "RigTransformHardware no vertex array in the geometry " << geometry.getName() << std::endl;
        return false;
    }
    osgAnimation::Skeleton* skeleton = geometry.getSkeleton();
    if (skeleton == nullptr)
    {
        OSG_WARN << "RigTransformHardware no skeleting set in geometry " << geometry.getName() << std::endl;
        return false;
    }
    // The toolkit prepares the per-vertex influences only when it first finds the skeleton,
    // which may have happened before this transform was installed.
    if (_perVertexInfluences.empty() && !prepareData(geometry))
    {
        return false;
    }
    // Collects the skeleton's bones by name, which is how the influences refer to them when the
    // palette is built.
    osgAnimation::BoneMapVisitor boneMapVisitor;
    skeleton->accept(boneMapVisitor);
    if (!buildPalette(boneMapVisitor.getBoneMap(), geometry))
    {
        return false;
    }

    // Both counts describe the palette and weight arrays, so they can be read only after
    // buildPalette has succeeded.
    const unsigned numVertexAttribs = getNumVertexAttrib();
    const unsigned paletteSize = getMatrixPaletteUniform()->getNumElements();
    const ProgramKey key(mVertexShaderPath, mFragmentShaderPath, paletteSize, numVertexAttribs);
    // The map is searched before the failure flag is looked at, so a transform whose own load
    // failed still picks up a program that another transform has since made for the same key.
    auto fitting = SkinningPrograms().find(key);
    if (fitting == SkinningPrograms().end())
    {
        // A failed load is remembered by this transform only, so it does not read the file again
        // on every update while the next rigged model still tries.
        osg::ref_ptr<osg::Program> made = mShaderFailed ? nullptr : CreateProgram(paletteSize, numVertexAttribs);
        if (!made.valid())
        {
            mShaderFailed = true;
            return false;
        }
        fitting = SkinningPrograms().emplace(key, made).first;
    }
    program = fitting->second;

    // The geometry draws the source's arrays, deformed by the program; the weights go beside them.
    geometry.copyFrom(*source);
    // Added after the copy, so that the copy cannot replace them. With two weight arrays, the
    // first goes to location 11 and the second to 12, matching the names CreateProgram binds.
    for (unsigned index = 0; index < numVertexAttribs; ++index)
    {
        geometry.setVertexAttribArray(FirstBoneWeightLocation + index, getVertexAttrib(index),
                                      osg::Array::BIND_PER_VERTEX);
    }
    osg::StateSet* stateSet = geometry.getOrCreateStateSet();
    // The state set refers to the very uniform that later calls update, so new bone matrices reach
    // the shader without touching the state set again.
    stateSet->addUniform(getMatrixPaletteUniform(), osg::StateAttribute::ON);
    stateSet->addUniform(new osg::Uniform("nbBonesPerVertex", static_cast<int>(getNumBonesPerVertex())),
                         osg::StateAttribute::ON);
    stateSet->setAttributeAndModes(program.get(), osg::StateAttribute::ON);
    // Cleared only here, when every step is done; clearing it earlier would leave a half-prepared
    // geometry that is never finished.
    _needInit = false;
    return true;
}

// Only the vertex shader is indispensable: null is returned when it cannot be read. Without a
// fragment shader the program is still made, with the vertex stage alone. The caller stores the
// result in the shared map.
osg::ref_ptr<osg::Program> MyRigTransformHardware::CreateProgram(unsigned paletteSize, unsigned numVertexAttribs) const
{
    osg::ref_ptr<osg::Shader> vertexShader = ReadShader(osg::Shader::VERTEX, mVertexShaderPath, "VertexShader");
    if (!vertexShader.valid())
    {
        OSG_WARN << "RigTransformHardware can't load VertexShader" << std::endl;
        return nullptr;
    }
    osg::ref_ptr<osg::Program> made = new osg::Program;
    made->setName("HardwareSkinning");

    std::string source = vertexShader->getShaderSource();
    const std::string::size_type placeholder = source.find(PaletteSizePlaceholder);
    if (placeholder == std::string::npos)
    {
        OSG_WARN << "RigTransformHardware vertex shader has no " << PaletteSizePlaceholder
                 << " to size the matrix palette with" << std::endl;
    }
    else
    {
        // Only the first occurrence is replaced: with a palette of 40 matrices, "MAX_MATRIX"
        // becomes "40" there, and a second mention would stay as text. The shader should therefore
        // name it once and refer to that afterwards.
        source.replace(placeholder, std::strlen(PaletteSizePlaceholder), std::to_string(paletteSize));
        vertexShader->setShaderSource(source);
    }
    OSG_INFO << "Shader " << source << std::endl;
    made->addShader(vertexShader.get());

    osg::ref_ptr<osg::Shader> fragmentShader =
        ReadShader(osg::Shader::FRAGMENT, mFragmentShaderPath, "FragmentShader");
    if (fragmentShader.valid())
    {
        made->addShader(fragmentShader.get());
    }

    for (unsigned index = 0; index < numVertexAttribs; ++index)
    {
        const std::string name = "boneWeight" + std::to_string(index);
        // Locations take effect when the program is linked, so they are bound while it is being
        // made. The vertex shader has to declare its weights under these names: boneWeight0 at 11,
        // boneWeight1 at 12 and so on.
        made->addBindAttribLocation(name, FirstBoneWeightLocation + index);
        OSG_INFO << "set vertex attrib " << name << std::endl;
    }
    return made;
}

OSGAnimationComponent::OSGAnimationComponent()
    : mEnabledProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &OSGAnimationComponent::SetEnabled),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &OSGAnimationComponent::GetEnabled))
{
    Register(EnabledId, &mEnabledProperty);
}

OSGAnimationComponent::~OSGAnimationComponent() = default;

Velmora::ComponentType OSGAnimationComponent::GetType() const
{
    return TYPE;
}

void OSGAnimationComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    // Set before SetupMesh, which reaches the system and, through SetEnabled, the mesh by way of
    // this link.
    mEntity = EntityLink(&entity);
    StaticMeshComponent* mesh = nullptr;
    // An entity without a mesh yet is no error; the system's OnMeshChanged calls SetupMesh when
    // one arrives.
    if (entity.GetComponent(mesh, false))
    {
        SetupMesh(mesh->GetNode());
    }
}

// Prepares a mesh node, which must not be null, and may be run again for each new mesh. The
// manager is copied before SetEnabled replaces the node's update callback, since the model's own
// manager may sit in that very place.
void OSGAnimationComponent::SetupMesh(osg::Node* node)
{
    AnimationManagerFinder finder;
    node->accept(finder);
    mAnimationManager = finder.GetCopy();
    // A model without a manager also drops the one kept from an earlier mesh, so script calls no
    // longer find animations for this entity. Its geometries are left alone.
    if (!mAnimationManager.valid())
    {
        return;
    }

    std::string vertexShader = DefaultVertexShader;
    std::string fragmentShader = DefaultFragmentShader;
    // With the entity gone or no such system present, the default paths stand. The paths are read
    // at this moment, so changing the system's shader properties later affects only meshes set up
    // after that.
    auto* system = mEntity.Get() == nullptr ? nullptr
                                      : dynamic_cast<OSGAnimationSystem*>(
                                            mEntity.Get()->GetEntityManager().GetEntitySystem(OSGAnimationComponent::TYPE));
    if (system != nullptr)
    {
        vertexShader = system->GetVertexShader();
        fragmentShader = system->GetFragmentShader();
    }
    SetupRigGeometry rigSetup(vertexShader, fragmentShader);
    node->accept(rigSetup);

    // Passes the flag's own value back in: nothing changes in the flag, but the new node receives
    // the callback that goes with it.
    SetEnabled(mEnabled);
}

// Records the wish first and then applies it if it can. Without a manager or a mesh the flag is
// merely stored, and SetupMesh applies it later.
void OSGAnimationComponent::SetEnabled(bool enabled)
{
    mEnabled = enabled;
    if (!mAnimationManager.valid())
    {
        return;
    }
    StaticMeshComponent* mesh = FindMesh();
    if (mesh == nullptr)
    {
        return;
    }
    // The entity can be used without a check here, because FindMesh returns null when it is gone.
    auto* system = dynamic_cast<OSGAnimationSystem*>(
        mEntity.Get()->GetEntityManager().GetEntitySystem(OSGAnimationComponent::TYPE));
    // Both flags have to be on for animation to run, and a missing system counts as on. With the
    // component on and the system off, the empty callback is installed but mEnabled stays true, so
    // animation resumes once the system is enabled again.
    const bool systemEnabled = system == nullptr || system->GetEnabled();
    if (enabled && systemEnabled)
    {
        // The node has this one callback swapped back and forth; the component's reference keeps
        // the manager alive while the empty one is in place.
        mesh->GetNode()->setUpdateCallback(mAnimationManager.get());
    }
    else
    {
        mesh->GetNode()->setUpdateCallback(new EmptyCB);
    }
}

bool OSGAnimationComponent::GetEnabled() const
{
    return mEnabled;
}

// Null until SetupMesh has found a manager. The component keeps ownership, and the next SetupMesh
// replaces the object, so the pointer should not be stored.
osgAnimation::BasicAnimationManager* OSGAnimationComponent::GetAnimationManager() const
{
    return mAnimationManager.get();
}

// Looks the mesh up on every call instead of keeping a pointer, so a mesh that was removed or
// exchanged in the meantime is not used by mistake.
StaticMeshComponent* OSGAnimationComponent::FindMesh() const
{
    if (mEntity.Get() == nullptr)
    {
        return nullptr;
    }
    Velmora::Component* component = nullptr;
    if (!mEntity.Get()->GetComponent(StaticMeshComponent::TYPE, component, true))
    {
        return nullptr;
    }
    return dynamic_cast<StaticMeshComponent*>(component);
}

// Logs its errors under the name of the calling function. The matrix is written only when a bone
// is found; on null it keeps the caller's value.
osgAnimation::Bone* OSGAnimationComponent::FindBone(const std::string& boneName, const char* function,
                                                    const char* notFoundText, osg::Matrixd& worldToLocal) const
{
    StaticMeshComponent* mesh = FindMesh();
    if (mesh == nullptr)
    {
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, function,
                       "Cannot attach, no static mesh component found!");
        return nullptr;
    }
    BoneFinder finder(boneName);
    mesh->GetNode()->accept(finder);
    if (finder.GetBone() == nullptr)
    {
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, function, notFoundText << boneName);
        return nullptr;
    }
    worldToLocal = finder.GetMatrix();
    return finder.GetBone();
}

// Hangs the node under the bone through a matrix transform of its own: bone, transform, node.
// RemoveAtachment relies on this layout. The bone keeps the transform and with it the node alive.
bool OSGAnimationComponent::AddAttachment(const std::string& boneName, osg::Node* node, const osg::Matrixd& offset)
{
    osg::Matrixd worldToLocal;
    osgAnimation::Bone* bone = FindBone(boneName, __func__, "Cannot attach, bone not found: ", worldToLocal);
    if (bone == nullptr)
    {
        return false;
    }
    osg::Vec3f scale;
    for (int column = 0; column < 3; ++column)
    {
        // The column lengths of the inverse matrix are the factors that undo the scale above the
        // bone. If the skeleton is scaled evenly by 2, each length is 0.5, and the attached node
        // comes out at its own size.
        scale[column] = osg::Vec3f(worldToLocal(0, column), worldToLocal(1, column), worldToLocal(2, column)).length();
    }
    // The offset is applied first and the scale after it, so the offset's translation is
    // compensated too. With a factor of 0.5, a translation of 4 becomes 2 below the bone, which
    // the skeleton's scale of 2 turns back into 4.
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(offset * osg::Matrixd::scale(scale));
    transform->addChild(node);
    bone->addChild(transform.get());
    return true;
}

// Removes the first attachment that holds exactly this node, compared by address. False means that
// the bone was not found, which is logged, or that the node is not attached to it, which is not.
bool OSGAnimationComponent::RemoveAtachment(const std::string& boneName, osg::Node* node)
{
    osg::Matrixd worldToLocal;
    osgAnimation::Bone* bone = FindBone(boneName, __func__, "Cannot remove, bone not found: ", worldToLocal);
    if (bone == nullptr)
    {
        return false;
    }
    for (unsigned index = 0; index < bone->getNumChildren(); ++index)
    {
        auto* transform = dynamic_cast<osg::MatrixTransform*>(bone->getChild(index));
        // AddAttachment makes the node the first child of its transform, so only that child is
        // compared.
        if (transform != nullptr && transform->getNumChildren() > 0 && transform->getChild(0) == node)
        {
            bone->removeChild(index);
            return true;
        }
    }
    return false;
}

// Counts as an attachment each matrix transform directly below the bone that is not itself a bone,
// whichever code put it there.
void OSGAnimationComponent::RemoveAtachments(const std::string& boneName)
{
    osg::Matrixd worldToLocal;
    osgAnimation::Bone* bone = FindBone(boneName, __func__, "Cannot remove, bone not found: ", worldToLocal);
    if (bone == nullptr)
    {
        return;
    }
    // Child bones are matrix transforms too, but they belong to the skeleton.
    std::vector<osg::ref_ptr<osg::Node>> attachments;
    // Collects first and removes afterwards, because removing a child shifts the indices of those
    // behind it and the loop would skip some.
    for (unsigned index = 0; index < bone->getNumChildren(); ++index)
    {
        osg::Node* child = bone->getChild(index);
        if (dynamic_cast<osg::MatrixTransform*>(child) != nullptr && dynamic_cast<osgAnimation::Bone*>(child) == nullptr)
        {
            attachments.push_back(child);
        }
    }
    for (const osg::ref_ptr<osg::Node>& attachment : attachments)
    {
        bone->removeChild(attachment.get());
    }
}

OSGAnimationSystem::OSGAnimationSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<OSGAnimationComponent>(entityManager)
    , mVertexShader(DefaultVertexShader)
    , mFragmentShader(DefaultFragmentShader)
    , mEnabledProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &OSGAnimationSystem::SetEnabled),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &OSGAnimationSystem::GetEnabled))
{
    Register(VertexShaderId, &mVertexShader);
    Register(FragmentShaderId, &mFragmentShader);
    Register(EnabledId, &mEnabledProperty);
    // No pump is known yet, so this only records the subscription; OnAddedToEntityManager connects
    // it.
    mSubscriptions.Add(Velmora::MeshChangedMessage::TYPE, Velmora::MessageHandlerDelegate(this, &OSGAnimationSystem::OnMeshChanged),
                       "OSGAnimationSystem::OnMeshChanged");

    using Self = OSGAnimationSystem;
    AddScriptedMethod("playAnimation", Velmora::ScriptMethodDelegate(this, &Self::ScriptPlayAnimation));
    AddScriptedMethod("stopAnimation", Velmora::ScriptMethodDelegate(this, &Self::ScriptStopAnimation));
    AddScriptedMethod("getAnimations", Velmora::ScriptMethodDelegate(this, &Self::ScriptGetAnimations));
    AddScriptedMethod("getAnimationLength", Velmora::ScriptMethodDelegate(this, &Self::ScriptGetAnimationLength));
    AddScriptedMethod("getAnimationPlayMode", Velmora::ScriptMethodDelegate(this, &Self::ScriptGetAnimationPlayMode));
    AddScriptedMethod("setAnimationPlayMode", Velmora::ScriptMethodDelegate(this, &Self::ScriptSetAnimationPlayMode));
    AddScriptedMethod("addAttachment", Velmora::ScriptMethodDelegate(this, &Self::ScriptAddAttachment));
    AddScriptedMethod("removeAttachments", Velmora::ScriptMethodDelegate(this, &Self::ScriptRemoveAttachments));
}

OSGAnimationSystem::~OSGAnimationSystem()
{
    // Has no effect if the system was already removed from its manager. Otherwise it keeps the
    // pump from calling a handler on a destroyed system.
    mSubscriptions.Unregister();
}

void OSGAnimationSystem::OnAddedToEntityManager(Velmora::EntityManager& entityManager)
{
    mSubscriptions.Register(entityManager.GetMessagePump());
}

void OSGAnimationSystem::OnRemoveFromEntityManager(Velmora::EntityManager&)
{
    mSubscriptions.Unregister();
}

// Repeats the component's set-up for the new mesh node, whose manager and geometries differ from
// the old one's. Messages about entities without an animation component are ignored.
void OSGAnimationSystem::OnMeshChanged(const Velmora::Message& message)
{
    const Velmora::EntityId id = message.GetUInt(Velmora::MeshChangedMessage::AboutEntityId);
    OSGAnimationComponent* component = GetComponent(id);
    if (component == nullptr)
    {
        return;
    }
    Velmora::Component* mesh = nullptr;
    if (!GetEntityManager().GetComponent(id, StaticMeshComponent::TYPE, mesh, true))
    {
        return;
    }
    auto* staticMesh = dynamic_cast<StaticMeshComponent*>(mesh);
    if (staticMesh != nullptr)
    {
        component->SetupMesh(staticMesh->GetNode());
    }
}

void OSGAnimationSystem::SetEnabled(bool enabled)
{
    // Stored before the loop, because each component's SetEnabled asks this system for the flag.
    mEnabled = enabled;
    std::list<Velmora::EntityId> ids;
    GetEntitiesInSystem(ids);
    for (const Velmora::EntityId id : ids)
    {
        OSGAnimationComponent* component = GetComponent(id);
        // Handing the component its own flag makes it choose its callback again without altering
        // what was set for it.
        component->SetEnabled(component->GetEnabled());
    }
}

bool OSGAnimationSystem::GetEnabled() const
{
    return mEnabled;
}

std::string OSGAnimationSystem::GetVertexShader() const
{
    return mVertexShader.StringValue();
}

std::string OSGAnimationSystem::GetFragmentShader() const
{
    return mFragmentShader.StringValue();
}

// False for a missing component, which is logged, and also for a missing manager or an empty list,
// which are not. On true, the list belongs to the manager and is not a copy: it changes as
// animations are registered and unregistered.
bool OSGAnimationSystem::GetAnimationList(Velmora::EntityId id, const osgAnimation::AnimationList*& list,
                                          osgAnimation::BasicAnimationManager*& manager) const
{
    Velmora::Component* found = nullptr;
    if (!GetEntityManager().GetComponent(id, OSGAnimationComponent::TYPE, found, false))
    {
        VELMORA_LOG_ERROR("No OSGAnimationComponent found for this entity id");
        return false;
    }
    manager = static_cast<OSGAnimationComponent*>(found)->GetAnimationManager();
    if (manager == nullptr)
    {
        return false;
    }
    list = &manager->getAnimationList();
    return !list->empty();
}

// Checks the argument count before the first argument is read as the entity id, so the minimum
// must be at least 1. Callers may then read arguments up to that minimum without checking.
bool OSGAnimationSystem::FindAnimations(const Arguments& arguments, std::size_t minimum, const char* usage,
                                        const char* function, const osgAnimation::AnimationList*& list,
                                        osgAnimation::BasicAnimationManager*& manager) const
{
    if (arguments.size() < minimum)
    {
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, function, usage);
        return false;
    }
    return GetAnimationList(arguments[0]->UIntValue(), list, manager);
}

// Plays the first animation of the given name. An unknown name does nothing and logs nothing, and
// the result is null in every case.
Velmora::Property* OSGAnimationSystem::ScriptPlayAnimation(const Arguments& arguments)
{
    const osgAnimation::AnimationList* list = nullptr;
    osgAnimation::BasicAnimationManager* manager = nullptr;
    if (!FindAnimations(arguments, 2, "Usage: playAnimation(entityid, name,[priority = 0, weight = 1])", __func__,
                        list, manager))
    {
        return nullptr;
    }
    // Scripts pass the priority as a float, so it goes through PriorityFrom, which keeps odd
    // values within int.
    const int priority = arguments.size() > 2 ? PriorityFrom(arguments[2]->FloatValue()) : 0;
    const float weight = arguments.size() > 3 ? arguments[3]->FloatValue() : 1.0f;
    osgAnimation::Animation* animation = FindAnimation(*list, arguments[1]->StringValue());
    if (animation != nullptr)
    {
        manager->playAnimation(animation, priority, weight);
    }
    return nullptr;
}

Velmora::Property* OSGAnimationSystem::ScriptStopAnimation(const Arguments& arguments)
{
    const osgAnimation::AnimationList* list = nullptr;
    osgAnimation::BasicAnimationManager* manager = nullptr;
    if (!FindAnimations(arguments, 2, "Usage: stopAnimation(entityid, name)", __func__, list, manager))
    {
        return nullptr;
    }
    osgAnimation::Animation* animation = FindAnimation(*list, arguments[1]->StringValue());
    if (animation != nullptr)
    {
        manager->stopAnimation(animation);
    }
    return nullptr;
}

Velmora::Property* OSGAnimationSystem::ScriptGetAnimations(const Arguments& arguments)
{
    // Takes exactly one argument, while the other methods accept extra ones, so it does its own
    // check instead of calling FindAnimations.
    if (arguments.size() != 1)
    {
        VELMORA_LOG_ERROR("Usage: getAnimations(entityid)");
        return nullptr;
    }
    const osgAnimation::AnimationList* list = nullptr;
    osgAnimation::BasicAnimationManager* manager = nullptr;
    // An entity whose list is empty gives null here, not an empty array.
    if (!GetAnimationList(arguments[0]->UIntValue(), list, manager))
    {
        return nullptr;
    }
    auto* names = new Velmora::ArrayProperty;
    for (const osg::ref_ptr<osgAnimation::Animation>& animation : *list)
    {
        names->Add(new Velmora::StringProperty(animation->getName()));
    }
    return names;
}

Velmora::Property* OSGAnimationSystem::ScriptGetAnimationLength(const Arguments& arguments)
{
    const osgAnimation::AnimationList* list = nullptr;
    osgAnimation::BasicAnimationManager* manager = nullptr;
    if (!FindAnimations(arguments, 2, "Usage: getAnimationLength(entityid, name)", __func__, list, manager))
    {
        return nullptr;
    }
    osgAnimation::Animation* animation = FindAnimation(*list, arguments[1]->StringValue());
    if (animation == nullptr)
    {
        return nullptr;
    }
    // The duration is worked out from the channels first, so the result does not depend on whether
    // the animation has been played before.
    animation->computeDuration();
    return new Velmora::DoubleProperty(animation->getDuration());
}

Velmora::Property* OSGAnimationSystem::ScriptGetAnimationPlayMode(const Arguments& arguments)
{
    const osgAnimation::AnimationList* list = nullptr;
    osgAnimation::BasicAnimationManager* manager = nullptr;
    if (!FindAnimations(arguments, 2, "Usage: getAnimationPlayMode(entityid, name)", __func__, list, manager))
    {
        return nullptr;
    }
    const std::string name = arguments[1]->StringValue();
    // If the first animation of the name has a mode that is not in the table, the search goes on
    // to the next one of the same name. Null means that none matched.
    for (const osg::ref_ptr<osgAnimation::Animation>& animation : *list)
    {
        if (animation->getName() != name)
        {
            continue;
        }
        for (const PlayModeName& mode : PlayModeNames)
        {
            if (animation->getPlayMode() == mode.mode)
            {
                return new Velmora::StringProperty(mode.name);
            }
        }
    }
    return nullptr;
}

// Applies the mode to every animation of the name, not just the first as in playAnimation.
Velmora::Property* OSGAnimationSystem::ScriptSetAnimationPlayMode(const Arguments& arguments)
{
    const osgAnimation::AnimationList* list = nullptr;
    osgAnimation::BasicAnimationManager* manager = nullptr;
    if (!FindAnimations(arguments, 3, "Usage: setAnimationPlayMode(entityid, name, mode=[LOOP|ONCE|STAY|PPONG])",
                        __func__, list, manager))
    {
        return nullptr;
    }
    // Stops everything before the list is changed, so no animation is playing while it is
    // unregistered. This happens before the name and mode are looked at, so a call with an unknown
    // mode stops playback too.
    manager->stopAll();

    const std::string name = arguments[1]->StringValue();
    // Re-registering moves an animation to the end of the list, so the named ones are collected
    // first; the references keep each alive while it is out of the list.
    std::vector<osg::ref_ptr<osgAnimation::Animation>> named;
    for (const osg::ref_ptr<osgAnimation::Animation>& animation : *list)
    {
        if (animation->getName() == name)
        {
            named.push_back(animation);
        }
    }

    const std::string modeName = arguments[2]->StringValue();
    const PlayModeName* mode = nullptr;
    for (const PlayModeName& candidate : PlayModeNames)
    {
        if (modeName == candidate.name)
        {
            mode = &candidate;
        }
    }
    for (const osg::ref_ptr<osgAnimation::Animation>& animation : named)
    {
        // Since entries move to the end, getAnimations reports a new order afterwards: walk, run,
        // idle becomes walk, idle, run when the mode of run is set.
        manager->unregisterAnimation(animation.get());
        if (mode == nullptr)
        {
            // Logged once for each animation of the name; the animation keeps its old mode and is
            // still registered again below.
            VELMORA_LOG_ERROR("Unknown animation play mode: " << modeName);
        }
        else
        {
            animation->setPlayMode(mode->mode);
        }
        manager->registerAnimation(animation.get());
        animation->computeDuration();
    }
    return nullptr;
}

Velmora::Property* OSGAnimationSystem::ScriptAddAttachment(const Arguments& arguments)
{
    if (arguments.size() < 3)
    {
        VELMORA_LOG_ERROR("Usage: addAttachment(entityid, bone name, mesh path, [vec3 trans, quat rot])");
        return nullptr;
    }
    // Without these arguments the translation is zero and the rotation is the identity, so the
    // mesh sits at the bone's origin.
    const osg::Vec3f translation = arguments.size() > 3 ? arguments[3]->Vec3Value() : osg::Vec3f();
    const osg::Quat rotation = arguments.size() > 4 ? arguments[4]->QuatValue() : osg::Quat();
    osg::Matrixd offset;
    offset.setTrans(translation);
    // setRotate leaves the translation in place, so a point is rotated about the mesh's own origin
    // and then moved. With a quarter turn about z and translation (0, 0, 1), the point (1, 0, 0)
    // ends at (0, 1, 1).
    offset.setRotate(rotation);

    // Looked up before the model is read, so a wrong entity id does not cost a file load.
    OSGAnimationComponent* component = GetComponent(arguments[0]->UIntValue());
    if (component == nullptr)
    {
        VELMORA_LOG_ERROR("addAttachment: No animation component found!");
        return nullptr;
    }
    const std::string path = arguments[2]->StringValue();
    osg::ref_ptr<osg::Node> model;
    const Velmora::AssetStatus status =
        Velmora::ReadModelAsset(path, Velmora::AssetUser{"OSGAnimation", "addAttachment"}, model);
    if (status != Velmora::AssetStatus::Read)
    {
        // A refused file gets no message from here; the other failures do, with the path.
        if (status != Velmora::AssetStatus::Refused)
        {
            VELMORA_LOG_ERROR("addAttachment: Mesh not found at " << path);
        }
        return nullptr;
    }
    const std::string boneName = arguments[1]->StringValue();
    // FindBone has already logged the reason when this fails. The local reference then releases
    // the model on return.
    if (!component->AddAttachment(boneName, model.get(), offset))
    {
        VELMORA_LOG_ERROR("Can't attach mesh to bone " << boneName);
    }
    return nullptr;
}

Velmora::Property* OSGAnimationSystem::ScriptRemoveAttachments(const Arguments& arguments)
{
    if (arguments.size() < 2)
    {
        VELMORA_LOG_ERROR("Usage: removeAttachments(entityid, bone name)");
        return nullptr;
    }
    OSGAnimationComponent* component = GetComponent(arguments[0]->UIntValue());
    if (component == nullptr)
    {
        VELMORA_LOG_ERROR("removeAttachments: No animation component found!");
        return nullptr;
    }
    // Gives no result to pass on, so an unknown bone shows only in the log entry written by
    // FindBone.
    component->RemoveAtachments(arguments[1]->StringValue());
    return nullptr;
}

}  // namespace VelmoraOSG
