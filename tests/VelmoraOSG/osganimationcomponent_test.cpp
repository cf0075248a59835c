/*
 * Runs the animation binding end to end: a rigged model is written to a data folder, loaded
 * through a static mesh component and picked up by the animation component, which puts a copy of
 * the model's animation manager on the mesh's top node as update callback. The tests then drive it
 * with script calls and with update traversals at chosen times. Skinning is set up lazily:
 * SetupRigGeometry installs a transform on the rig, and the first update builds the shader program
 * or takes a shared one. Results are read back from the scene graph, the log and OSG's notify
 * messages.
 */
#include <VelmoraOSG/osganimationcomponent.h>

#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include "bindingtest.h"
#include "datafolder.h"
#include "logcapture.h"
#include "notifycapture.h"
#include "riggedmodel.h"
#include "watchdog.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Program>
#include <osg/Shader>
#include <osg/StateSet>
#include <osg/Uniform>
#include <osgAnimation/Bone>
#include <osgAnimation/RigGeometry>
#include <osgAnimation/Skeleton>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::AnimationManagerFinder;
using VelmoraOSG::BoneFinder;
using VelmoraOSG::EmptyCB;
using VelmoraOSG::MyRigTransformHardware;
using VelmoraOSG::OSGAnimationComponent;
using VelmoraOSG::OSGAnimationSystem;
using VelmoraOSG::SetupRigGeometry;
using VelmoraOSG::StaticMeshComponent;
using VelmoraOSG::StaticMeshSystem;
using VelmoraTest::FindRigGeometry;
using VelmoraTest::LogCapture;
using VelmoraTest::MakeRiggedModel;
using VelmoraTest::NotifyCapture;
using VelmoraTest::UpdateAt;

namespace {

// Relative names, found through OSG's data file path list, which the fixture extends by the
// example data folder.
const std::string VertexShader = "shaders/osganimationskinning.vert";
const std::string FragmentShader = "shaders/osganimationskinning.frag";

// The layers of playing animations by priority, which the manager keeps to itself.
struct PlayingLayers : osgAnimation::BasicAnimationManager
{
    // Naming the protected member through the derived struct passes the access check, yet the
    // expression has the type of a pointer to a member of the base class, so it applies to a plain
    // manager without a cast. The map is returned by value, so a caller has to fetch it again
    // after another animation is played.
    static std::map<int, osgAnimation::AnimationList> Of(osgAnimation::BasicAnimationManager& manager)
    {
        return manager.*(&PlayingLayers::_animationsPlaying);
    }
};

// The messages of the given severity that begin with the text.
std::vector<std::string> NotifiedWith(const NotifyCapture& notify, osg::NotifySeverity severity,
                                      const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& message : notify.Messages())
    {
        // Compares just the first prefix.size() characters; a message shorter than the prefix does
        // not match.
        if (message.first == severity && message.second.compare(0, prefix.size(), prefix) == 0)
        {
            found.push_back(message.second);
        }
    }
    return found;
}

// Null if no bone has the name. With several of that name the finder keeps the last one it meets.
osgAnimation::Bone* FindBone(osg::Node& node, const std::string& name)
{
    BoneFinder finder(name);
    node.accept(finder);
    return finder.GetBone();
}

// The static mesh and animation systems, with the project's shaders and a folder for models on
// the data paths.
class AnimationTest : public VelmoraTest::BindingTest
{
protected:
    AnimationTest()
    {
        // The path list is global to the process, so the destructor has to take the entry out
        // again or it would pile up from test to test.
        osgDB::getDataFilePathList().push_back(VELMORA_EXAMPLE_DATA);
        EntityManager& entityManager = GetEntityManager();
        entityManager.AddEntitySystem(*new StaticMeshSystem(entityManager));
        // Kept as a plain pointer besides the registration, for the script calls and component
        // lookups below.
        mSystem = new OSGAnimationSystem(entityManager);
        entityManager.AddEntitySystem(*mSystem);
    }

    ~AnimationTest() override
    {
        osgDB::FilePathList& paths = osgDB::getDataFilePathList();
        // The erase and remove pair drops each entry equal to the example path, and leaves the
        // list alone if there is none.
        paths.erase(std::remove(paths.begin(), paths.end(), VELMORA_EXAMPLE_DATA), paths.end());
    }

    // Writes the model into the data folder under the name.
    void Write(osg::Node& model, const std::string& name)
    {
        // A failed assertion returns from this helper alone; the calling test records the failure
        // but goes on. The file extension in the name selects the OSG writer.
        ASSERT_TRUE(osgDB::writeNodeFile(model, mData.PathOf(name)));
    }

    EntityId NewEntity()
    {
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        return entity->GetId();
    }

    // The static cast relies on T::TYPE being the type id of T itself. If creation fails the
    // expectation is recorded, and the test goes on with whatever the pointer holds.
    template <typename T>
    T* Create(EntityId id)
    {
        Component* component = nullptr;
        EXPECT_TRUE(GetEntityManager().CreateComponent(id, T::TYPE, component));
        return static_cast<T*>(component);
    }

    // Sets the path first and then finishes the change. The tests read the new node right after
    // this returns, so they count on the model being loaded by then.
    static void Load(StaticMeshComponent& mesh, const std::string& name)
    {
        mesh.SetString(StaticMeshComponent::MeshId, name);
        mesh.Finished();
    }

    // An entity whose static mesh shows the rigged model and which has an animation component.
    EntityId NewAnimatedEntity()
    {
        // The counter is static and runs on across the tests of a process, so two entities get
        // rigged1.osgt and rigged2.osgt, say, and neither overwrites the other's file.
        static int models = 0;
        const std::string name = "rigged" + std::to_string(++models) + ".osgt";
        // The model is a temporary that lives until the end of this statement, which is long
        // enough for the write.
        Write(*MakeRiggedModel(), name);
        const EntityId id = NewEntity();
        // The mesh is loaded before the animation component exists, so the setup happens when that
        // component is added. The opposite order has its own check further down.
        Load(*Create<StaticMeshComponent>(id), name);
        Create<OSGAnimationComponent>(id);
        return id;
    }

    StaticMeshComponent* Mesh(EntityId id)
    {
        Component* component = nullptr;
        GetEntityManager().GetComponent(id, StaticMeshComponent::TYPE, component, false);
        return static_cast<StaticMeshComponent*>(component);
    }

    // Asks for the node on each call, since loading another model replaces it. The mesh pointer is
    // not checked, so the entity must have a static mesh component.
    osg::Node* MeshNode(EntityId id) { return Mesh(id)->GetNode(); }

    OSGAnimationComponent* Animation(EntityId id) { return mSystem->GetComponent(id); }

    // A returned property belongs to the caller, which is why the tests wrap results in a
    // unique_ptr. Null comes back both from functions without a result and from failed calls, so a
    // test that expects a failure looks at the log too.
    Property* Call(const std::string& function, const std::vector<const Property*>& arguments)
    {
        return mSystem->CallScriptedMethod(function, arguments);
    }

    // The names that "getAnimations" lists for the entity.
    std::vector<std::string> AnimationNames(EntityId id)
    {
        const UIntProperty entity(id);
        std::unique_ptr<Property> result(Call("getAnimations", {&entity}));
        std::vector<std::string> names;
        // A null result becomes an empty list, so a caller cannot tell a failed call from a model
        // without animations.
        if (result == nullptr)
        {
            return names;
        }
        for (const Property* name : result->ArrayValue())
        {
            // Copies the text, because the array and its elements go away with the result when the
            // function returns.
            names.push_back(name->StringValue());
        }
        return names;
    }

    // Returns the first animation of the name, or null. The manager keeps the ownership, and the
    // entity must have one, since it is dereferenced unchecked.
    osgAnimation::Animation* FindAnimation(EntityId id, const std::string& name)
    {
        for (const auto& animation : Animation(id)->GetAnimationManager()->getAnimationList())
        {
            if (animation->getName() == name)
            {
                return animation.get();
            }
        }
        return nullptr;
    }

    VelmoraTest::DataFolder mData;
    OSGAnimationSystem* mSystem = nullptr;
};

TEST_F(AnimationTest, EveryModelIsSetUpAgainWithAFreshManagerCopy)
{
    // Mesh first, animation component second: set up when the component is added.
    const EntityId id = NewAnimatedEntity();
    osg::Node* first = MeshNode(id);
    osgAnimation::BasicAnimationManager* firstCopy = Animation(id)->GetAnimationManager();
    ASSERT_NE(firstCopy, nullptr);
    // Being the top node's update callback is what makes the copy run during an update traversal.
    EXPECT_EQ(first->getUpdateCallback(), firstCopy);
    EXPECT_EQ(AnimationNames(id), (std::vector<std::string>{"walk", "idle"}));
    // The same setup has to replace the rig's own transform with the hardware one; the cast gives
    // null for another class.
    EXPECT_NE(dynamic_cast<MyRigTransformHardware*>(FindRigGeometry(*first)->getRigTransformImplementation()),
              nullptr);

    // A new model: a new copy on the new top node.
    Write(*MakeRiggedModel(), "other.osgt");
    StaticMeshComponent* mesh = Mesh(id);
    Load(*mesh, "other.osgt");
    osg::Node* second = MeshNode(id);
    // Asserted first, as the checks on the new callback mean little if the mesh still shows the
    // old node.
    ASSERT_NE(second, first);
    EXPECT_NE(Animation(id)->GetAnimationManager(), firstCopy);
    EXPECT_EQ(second->getUpdateCallback(), Animation(id)->GetAnimationManager());

    // A model without animation leaves no copy and its callbacks as they are.
    osg::ref_ptr<osg::Group> plain = new osg::Group;
    Write(*plain, "plain.osgt");
    Load(*mesh, "plain.osgt");
    EXPECT_EQ(Animation(id)->GetAnimationManager(), nullptr);
    EXPECT_EQ(MeshNode(id)->getUpdateCallback(), nullptr);
    EXPECT_TRUE(AnimationNames(id).empty());

    // Animation component first, mesh second: set up on the mesh change.
    const EntityId later = NewEntity();
    // There is no mesh to work on yet, so nothing can be set up until the load on the next line.
    Create<OSGAnimationComponent>(later);
    Load(*Create<StaticMeshComponent>(later), "other.osgt");
    ASSERT_NE(Animation(later)->GetAnimationManager(), nullptr);
    EXPECT_EQ(MeshNode(later)->getUpdateCallback(), Animation(later)->GetAnimationManager());
}

TEST_F(AnimationTest, ComponentAndSystemSwitchesCombine)
{
    const EntityId id = NewAnimatedEntity();
    OSGAnimationComponent* component = Animation(id);
    osg::Node* node = MeshNode(id);
    // Both lambdas read the callback anew on each call, so they can be used again after every
    // switch. The animation runs only if the component and the system are both enabled; otherwise
    // an EmptyCB holds the place of the copy.
    auto callbackIsCopy = [&] { return node->getUpdateCallback() == component->GetAnimationManager(); };
    auto callbackIsEmpty = [&] { return dynamic_cast<EmptyCB*>(node->getUpdateCallback()) != nullptr; };

    component->SetBool(OSGAnimationComponent::EnabledId, false);
    EXPECT_TRUE(callbackIsEmpty());
    component->SetBool(OSGAnimationComponent::EnabledId, true);
    EXPECT_TRUE(callbackIsCopy());

    mSystem->SetBool(OSGAnimationSystem::EnabledId, false);
    EXPECT_TRUE(callbackIsEmpty());
    // Enabling the component while the system is off stores the component's own flag but must not
    // put the copy back.
    component->SetBool(OSGAnimationComponent::EnabledId, true);
    EXPECT_TRUE(callbackIsEmpty());
    EXPECT_TRUE(component->GetEnabled());

    mSystem->SetBool(OSGAnimationSystem::EnabledId, true);
    EXPECT_TRUE(callbackIsCopy());

    // A component switched off stays off when the system is switched on again.
    component->SetBool(OSGAnimationComponent::EnabledId, false);
    mSystem->SetBool(OSGAnimationSystem::EnabledId, false);
    mSystem->SetBool(OSGAnimationSystem::EnabledId, true);
    EXPECT_TRUE(callbackIsEmpty());
}

TEST_F(AnimationTest, PlayingPosesTheSkeletonUnlessSwitchedOff)
{
    const EntityId id = NewAnimatedEntity();
    osg::Node* node = MeshNode(id);
    const UIntProperty entity(id);
    const StringProperty walk("walk");
    // Null is the normal answer here, as playing has no result; the pose below shows that the call
    // worked.
    EXPECT_EQ(Call("playAnimation", {&entity, &walk}), nullptr);

    // The update at 0.0 gives the animation its starting point, so the next one at 0.5 samples
    // half a second of play, where the root bone has moved 0.25 along x.
    UpdateAt(*node, 0.0);
    UpdateAt(*node, 0.5);
    osgAnimation::Bone* root = FindBone(*node, "root");
    EXPECT_NEAR(root->getMatrix().getTrans().x(), 0.25, 1e-5);
    // The skin's palette follows the bone.
    osg::Matrixf palette;
    // Element 0 of the uniform has to show the same shift of 0.25 as the bone, which proves that
    // the update reached the skinning data and not just the skeleton.
    FindRigGeometry(*node)->getStateSet()->getUniform("matrixPalette")->getElement(0, palette);
    EXPECT_NEAR(palette.getTrans().x(), 0.25, 1e-5);

    // Switched off, the update stops at the top node.
    Animation(id)->SetEnabled(false);
    UpdateAt(*node, 0.75);
    // The time went on from 0.5 to 0.75, so a pose that is still at 0.25 shows that the skeleton
    // was not updated.
    EXPECT_NEAR(root->getMatrix().getTrans().x(), 0.25, 1e-5);

    Animation(id)->SetEnabled(true);
    EXPECT_EQ(Call("stopAnimation", {&entity, &walk}), nullptr);
    EXPECT_FALSE(Animation(id)->GetAnimationManager()->isPlaying("walk"));
}

TEST_F(AnimationTest, PlayPriorityIsCutTowardZeroAndHeldInRange)
{
    const EntityId id = NewAnimatedEntity();
    osgAnimation::BasicAnimationManager* manager = Animation(id)->GetAnimationManager();
    const UIntProperty entity(id);
    const StringProperty walk("walk");

    // The priority alone is given, so the weight falls back to 1. The fraction is dropped: 2.7
    // becomes layer 2, not 3.
    const FloatProperty defaultOnly(2.7f);
    EXPECT_EQ(Call("playAnimation", {&entity, &walk, &defaultOnly}), nullptr);
    auto layers = PlayingLayers::Of(*manager);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers.begin()->first, 2);
    EXPECT_FLOAT_EQ(FindAnimation(id, "walk")->getWeight(), 1.0f);

    struct Case
    {
        float given;
        int priority;
    };
    // Rounding down would turn -2.7 into -3, but the cut toward zero gives -2. Converting a float
    // outside the int range, or NaN, is undefined in C++, so those values must be handled before
    // the cast: NaN becomes 0, and 1e20 and infinity are held at INT_MAX.
    const Case cases[] = {
        {-2.7f, -2},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e20f, INT_MAX},
        {-1e20f, INT_MIN},
        {std::numeric_limits<float>::infinity(), INT_MAX},
    };
    const FloatProperty weight(0.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        const FloatProperty priority(c.given);
        EXPECT_EQ(Call("playAnimation", {&entity, &walk, &priority, &weight}), nullptr);
        // Fetched again because the earlier map is a copy and does not follow the manager.
        layers = PlayingLayers::Of(*manager);
        // Counted before the subscript below, which would insert an empty layer for a missing key.
        // Just the layer of this case is checked, since keys of earlier cases may still be in the
        // map.
        ASSERT_EQ(layers.count(c.priority), 1u);
        EXPECT_EQ(layers[c.priority].size(), 1u);
        EXPECT_FLOAT_EQ(FindAnimation(id, "walk")->getWeight(), 0.5f);
    }
}

TEST_F(AnimationTest, LengthsAndPlayModes)
{
    const EntityId id = NewAnimatedEntity();
    const UIntProperty entity(id);
    const StringProperty walk("walk");
    const StringProperty idle("idle");
    const StringProperty missing("missing");

    std::unique_ptr<Property> length(Call("getAnimationLength", {&entity, &idle}));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->GetDataType(), DataType::DOUBLE);
    EXPECT_DOUBLE_EQ(length->DoubleValue(), 2.0);
    // An unknown name gives null instead of a length of 0, so a script can tell the two apart.
    EXPECT_EQ(Call("getAnimationLength", {&entity, &missing}), nullptr);

    std::unique_ptr<Property> mode(Call("getAnimationPlayMode", {&entity, &walk}));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->StringValue(), "LOOP");
    // The reset frees the previous result before the new one is held.
    mode.reset(Call("getAnimationPlayMode", {&entity, &idle}));
    EXPECT_EQ(mode->StringValue(), "ONCE");
    EXPECT_EQ(Call("getAnimationPlayMode", {&entity, &missing}), nullptr);

    // Setting a mode stops everything and moves the animation to the end of the list.
    osgAnimation::BasicAnimationManager* manager = Animation(id)->GetAnimationManager();
    // Idle is played although the mode of walk is about to change, which shows that the stop
    // covers other animations too.
    Call("playAnimation", {&entity, &idle});
    const StringProperty stay("STAY");
    EXPECT_EQ(Call("setAnimationPlayMode", {&entity, &walk, &stay}), nullptr);
    EXPECT_FALSE(manager->isPlaying("idle"));
    EXPECT_EQ(FindAnimation(id, "walk")->getPlayMode(), osgAnimation::Animation::STAY);
    // The list began as walk, idle. Walk was taken out and added again with its new mode, so it
    // now comes last.
    EXPECT_EQ(AnimationNames(id), (std::vector<std::string>{"idle", "walk"}));

    // An unknown mode is logged and leaves the mode; everything is stopped all the same.
    Call("playAnimation", {&entity, &walk});
    // Starts capturing after the calls that should succeed, so that the log belongs to the bad
    // mode.
    LogCapture log;
    const StringProperty bounce("BOUNCE");
    EXPECT_EQ(Call("setAnimationPlayMode", {&entity, &idle, &bounce}), nullptr);
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "ScriptSetAnimationPlayMode",
                        "Unknown animation play mode: BOUNCE"));
    EXPECT_EQ(FindAnimation(id, "idle")->getPlayMode(), osgAnimation::Animation::ONCE);
    EXPECT_FALSE(manager->isPlaying("walk"));
}

TEST_F(AnimationTest, ScriptsCheckTheirArguments)
{
    const EntityId id = NewAnimatedEntity();
    const UIntProperty entity(id);
    const StringProperty name("walk");
    struct Case
    {
        // The count says how many of the three prepared arguments are passed. Most cases give one
        // too few; getAnimations takes exactly one, so it is tried with 0 and with 2.
        const char* function;
        std::size_t count;
        const char* logFunction;
        const char* usage;
    };
    const Case cases[] = {
        {"playAnimation", 1, "ScriptPlayAnimation", "Usage: playAnimation(entityid, name,[priority = 0, weight = 1])"},
        {"stopAnimation", 1, "ScriptStopAnimation", "Usage: stopAnimation(entityid, name)"},
        {"getAnimations", 0, "ScriptGetAnimations", "Usage: getAnimations(entityid)"},
        {"getAnimations", 2, "ScriptGetAnimations", "Usage: getAnimations(entityid)"},
        {"getAnimationLength", 1, "ScriptGetAnimationLength", "Usage: getAnimationLength(entityid, name)"},
        {"getAnimationPlayMode", 1, "ScriptGetAnimationPlayMode", "Usage: getAnimationPlayMode(entityid, name)"},
        {"setAnimationPlayMode", 2, "ScriptSetAnimationPlayMode",
         "Usage: setAnimationPlayMode(entityid, name, mode=[LOOP|ONCE|STAY|PPONG])"},
        {"addAttachment", 2, "ScriptAddAttachment",
         "Usage: addAttachment(entityid, bone name, mesh path, [vec3 trans, quat rot])"},
        {"removeAttachments", 1, "ScriptRemoveAttachments", "Usage: removeAttachments(entityid, bone name)"},
    };
    const std::vector<const Property*> all = {&entity, &name, &name};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.function) + " with " + std::to_string(c.count));
        LogCapture log;
        // Takes the first count entries, so a new case must not ask for more than the three in the
        // list. Their types do not matter much, as the call should fail on the number alone.
        const std::vector<const Property*> arguments(all.begin(), all.begin() + c.count);
        EXPECT_EQ(Call(c.function, arguments), nullptr);
        // Exactly one record: the function has to return after the usage message and not go on to
        // look up the entity or the animation.
        ASSERT_EQ(log.Records().size(), 1u);
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", c.logFunction, c.usage));
    }
}

TEST_F(AnimationTest, ScriptsOnAnEntityWithoutAnimationComponent)
{
    // The entity exists but has no components at all. The argument counts below are valid, so the
    // calls get past the usage check and fail at the component lookup.
    const UIntProperty entity(NewEntity());
    const StringProperty name("walk");
    const StringProperty path("model.osgt");
    struct Case
    {
        const char* function;
        std::vector<const Property*> arguments;
        const char* logFunction;
        const char* text;
    };
    const char* const noComponent = "No OSGAnimationComponent found for this entity id";
    // The six animation functions share one lookup and therefore one message, logged under
    // GetAnimationList. The two attachment functions look up the component themselves and report
    // under their own names.
    const Case cases[] = {
        {"playAnimation", {&entity, &name}, "GetAnimationList", noComponent},
        {"stopAnimation", {&entity, &name}, "GetAnimationList", noComponent},
        {"getAnimations", {&entity}, "GetAnimationList", noComponent},
        {"getAnimationLength", {&entity, &name}, "GetAnimationList", noComponent},
        {"getAnimationPlayMode", {&entity, &name}, "GetAnimationList", noComponent},
        {"setAnimationPlayMode", {&entity, &name, &name}, "GetAnimationList", noComponent},
        {"addAttachment", {&entity, &name, &path}, "ScriptAddAttachment", "addAttachment: No animation component found!"},
        {"removeAttachments", {&entity, &name}, "ScriptRemoveAttachments",
         "removeAttachments: No animation component found!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        LogCapture log;
        EXPECT_EQ(Call(c.function, c.arguments), nullptr);
        // A second record would mean that the function went on after the failed lookup.
        ASSERT_EQ(log.Records().size(), 1u);
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", c.logFunction, c.text));
    }
}

TEST_F(AnimationTest, AttachmentsUndoTheBoneScale)
{
    const EntityId id = NewAnimatedEntity();
    // An empty geode is enough, because the test looks at the transform above the mesh and not at
    // its shape.
    osg::ref_ptr<osg::Geode> box = new osg::Geode;
    Write(*box, "box.osgt");
    const UIntProperty entity(id);
    const StringProperty hand("hand");
    const StringProperty path("box.osgt");
    const Vec3Property translation(osg::Vec3f(1.0f, 0.0f, 0.0f));
    const osg::Quat quarterTurn(osg::PI_2, osg::Vec3d(0.0, 0.0, 1.0));
    const QuatProperty rotation(quarterTurn);
    // The optional translation and rotation come last, in that order.
    EXPECT_EQ(Call("addAttachment", {&entity, &hand, &path, &translation, &rotation}), nullptr);

    osgAnimation::Bone* bone = FindBone(*MeshNode(id), "hand");
    ASSERT_EQ(bone->getNumChildren(), 1u);
    auto* attachment = dynamic_cast<osg::MatrixTransform*>(bone->getChild(0));
    ASSERT_NE(attachment, nullptr);
    ASSERT_EQ(attachment->getNumChildren(), 1u);
    osg::Matrixd offset;
    offset.setTrans(osg::Vec3d(1.0, 0.0, 0.0));
    offset.setRotate(quarterTurn);
    // OSG multiplies row vectors from the left, so the offset applies first and the scale by 0.1
    // after it. The translation of 1 along x therefore ends up as 0.1 in the attachment's matrix,
    // and the bone's scale of 10 brings it back to 1.
    const osg::Matrixd expected = offset * osg::Matrixd::scale(0.1, 0.1, 0.1);
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            EXPECT_NEAR(attachment->getMatrix()(row, column), expected(row, column), 1e-6);
        }
    }
    // In the world the attachment keeps its own size.
    const osg::Matrixd world = osg::computeLocalToWorld(attachment->getParentalNodePaths()[0]);
    // Row 0 is the image of the x axis, and its length is the scale along it: 0.1 from the
    // attachment times 10 from the bone gives 1.
    EXPECT_NEAR(osg::Vec3d(world(0, 0), world(0, 1), world(0, 2)).length(), 1.0, 1e-6);

    // Failures are logged by the component and by the script.
    LogCapture log;
    const StringProperty nose("nose");
    // Both levels log: the component says that the bone is missing, and the script function then
    // reports that the attachment failed.
    Call("addAttachment", {&entity, &nose, &path});
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "AddAttachment",
                        "Cannot attach, bone not found: nose"));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "ScriptAddAttachment",
                        "Can't attach mesh to bone nose"));
    const StringProperty missing("missing.osgt");
    Call("addAttachment", {&entity, &hand, &missing});
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "ScriptAddAttachment",
                        "addAttachment: Mesh not found at missing.osgt"));
    // Still the one child from the start, so neither failed call left an empty transform on the
    // bone.
    EXPECT_EQ(bone->getNumChildren(), 1u);
}

TEST_F(AnimationTest, RemovingAttachments)
{
    const EntityId id = NewAnimatedEntity();
    OSGAnimationComponent* component = Animation(id);
    osg::Node* node = MeshNode(id);
    osg::ref_ptr<osg::Node> first = new osg::Group;
    osg::ref_ptr<osg::Node> second = new osg::Group;
    ASSERT_TRUE(component->AddAttachment("root", first.get(), osg::Matrixd()));
    ASSERT_TRUE(component->AddAttachment("root", second.get(), osg::Matrixd()));
    osgAnimation::Bone* root = FindBone(*node, "root");
    // The skeleton's own child bone and the two attachments.
    ASSERT_EQ(root->getNumChildren(), 3u);

    LogCapture log;
    osg::ref_ptr<osg::Node> stranger = new osg::Group;
    // A node that was not attached is answered with false and no log entry, unlike a missing bone,
    // which is an error.
    EXPECT_FALSE(component->RemoveAtachment("root", stranger.get()));
    EXPECT_TRUE(log.Records().empty());
    EXPECT_TRUE(component->RemoveAtachment("root", second.get()));
    EXPECT_EQ(root->getNumChildren(), 2u);
    EXPECT_FALSE(component->RemoveAtachment("nose", first.get()));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "RemoveAtachment",
                        "Cannot remove, bone not found: nose"));

    // Every transform goes, the skeleton's own bones stay.
    auto* foreign = new osg::MatrixTransform;
    root->addChild(foreign);
    const UIntProperty entity(id);
    const StringProperty rootName("root");
    EXPECT_EQ(Call("removeAttachments", {&entity, &rootName}), nullptr);
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(root->getChild(0)->getName(), "tail");
    // The hand is not a direct child of the root, so finding it shows that the remaining subtree
    // is intact.
    EXPECT_NE(FindBone(*node, "hand"), nullptr);
}

TEST_F(AnimationTest, AttachmentsNeedAStaticMesh)
{
    // No mesh component is created, so there is no skeleton to search for the bone.
    const EntityId id = NewEntity();
    OSGAnimationComponent* component = Create<OSGAnimationComponent>(id);
    osg::ref_ptr<osg::Node> node = new osg::Group;
    LogCapture log;
    EXPECT_FALSE(component->AddAttachment("root", node.get(), osg::Matrixd()));
    EXPECT_FALSE(component->RemoveAtachment("root", node.get()));
    // This call returns nothing, so the log is the one sign that it failed.
    component->RemoveAtachments("root");
    const char* const text = "Cannot attach, no static mesh component found!";
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "AddAttachment", text));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "RemoveAtachment", text));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "osganimationcomponent", "RemoveAtachments", text));
    // One record for each of the three calls; the removals use the same wording as the attach
    // call.
    EXPECT_EQ(log.Records().size(), 3u);
}

TEST(AnimationVisitors, FinderCopiesTheFirstManagerMetDepthFirst)
{
    // The manager is returned with no reference held yet, so the caller has to hand it to a
    // ref_ptr or a node at once, as the lines below do.
    auto managerWith = [](const std::string& name) {
        auto* manager = new osgAnimation::BasicAnimationManager;
        auto* animation = new osgAnimation::Animation;
        animation->setName(name);
        manager->registerAnimation(animation);
        return manager;
    };
    osg::ref_ptr<osg::Group> top = new osg::Group;
    osg::ref_ptr<osg::Group> first = new osg::Group;
    osg::ref_ptr<osg::Group> deeper = new osg::Group;
    osg::ref_ptr<osg::Group> second = new osg::Group;
    osg::ref_ptr<osgAnimation::BasicAnimationManager> firstManager = managerWith("first");
    first->setUpdateCallback(firstManager.get());
    deeper->setUpdateCallback(managerWith("deeper"));
    second->setUpdateCallback(managerWith("second"));
    top->addChild(first.get());
    // The managers are met in the order first, deeper, second. The one below and the one beside
    // the first must both be ignored once a copy exists.
    first->addChild(deeper.get());
    top->addChild(second.get());

    AnimationManagerFinder finder;
    top->accept(finder);
    ASSERT_NE(finder.GetCopy(), nullptr);
    EXPECT_NE(finder.GetCopy(), firstManager.get());
    ASSERT_EQ(finder.GetCopy()->getAnimationList().size(), 1u);
    EXPECT_EQ(finder.GetCopy()->getAnimationList()[0]->getName(), "first");
    // The model keeps its original manager; the finder only reads it and hands out a separate
    // object.
    EXPECT_EQ(first->getUpdateCallback(), firstManager.get());
}

TEST(AnimationVisitors, BoneFinderTakesTheLastBoneOfTheName)
{
    osg::ref_ptr<osg::MatrixTransform> top = new osg::MatrixTransform(osg::Matrixd::translate(1.0, 0.0, 0.0));
    osg::ref_ptr<osgAnimation::Bone> early = new osgAnimation::Bone("arm");
    osg::ref_ptr<osgAnimation::Bone> late = new osgAnimation::Bone("arm");
    late->setMatrix(osg::Matrixd::scale(2.0, 2.0, 2.0));
    top->addChild(early.get());
    // Both bones have the same name and lie on one path, so the search must go on below a match to
    // reach the second.
    early->addChild(late.get());

    BoneFinder finder("arm");
    top->accept(finder);
    EXPECT_EQ(finder.GetBone(), late.get());
    // The matrix is the inverse of the bone's local to world transform: the scale applies first,
    // then the shift of the parent. A point at x = 1 in the bone lies at 2 * 1 + 1 = 3 in the
    // world, and the inverse takes 3 back to 1.
    const osg::Matrixd expected =
        osg::Matrixd::inverse(osg::Matrixd::scale(2.0, 2.0, 2.0) * osg::Matrixd::translate(1.0, 0.0, 0.0));
    EXPECT_TRUE(finder.GetMatrix() == expected);

    BoneFinder nothing("leg");
    top->accept(nothing);
    EXPECT_EQ(nothing.GetBone(), nullptr);
    // Without a match the matrix stays the identity, so it can be used without a check for null.
    EXPECT_TRUE(nothing.GetMatrix().isIdentity());
}

// The first initialisation makes the shared program from the project's shaders; a second
// geometry gets the same program without reading a file.
TEST_F(AnimationTest, FirstInitialisationMakesTheSharedProgram)
{
    osg::ref_ptr<osg::Group> model = MakeRiggedModel();
    osg::ref_ptr<osg::Group> other = MakeRiggedModel();
    // One visitor serves both models. Visiting merely installs the transforms; the shaders are
    // read at the first update.
    SetupRigGeometry setup(VertexShader, FragmentShader);
    model->accept(setup);
    other->accept(setup);
    osgAnimation::RigGeometry* geometry = FindRigGeometry(*model);
    auto* transform = static_cast<MyRigTransformHardware*>(geometry->getRigTransformImplementation());

    NotifyCapture notify;
    UpdateAt(*model, 0.0);
    ASSERT_TRUE(VelmoraOSG::program.valid());
    osg::Program& program = *VelmoraOSG::program;
    EXPECT_EQ(program.getName(), "HardwareSkinning");
    ASSERT_EQ(program.getNumShaders(), 2u);
    EXPECT_EQ(program.getShader(0)->getType(), osg::Shader::VERTEX);
    EXPECT_EQ(program.getShader(1)->getType(), osg::Shader::FRAGMENT);

    // Three bones make the palette; the placeholder gives way to its size.
    const std::string source = program.getShader(0)->getShaderSource();
    // The size has to be in the source as a number, since a GLSL array needs a constant length;
    // MAX_MATRIX must be gone before the shader is compiled.
    EXPECT_EQ(source.find("MAX_MATRIX"), std::string::npos);
    EXPECT_NE(source.find("matrixPalette[3]"), std::string::npos);
    EXPECT_EQ(NotifiedWith(notify, osg::INFO, "Shader "), std::vector<std::string>{"Shader " + source + "\n"});

    // At most three bones per vertex: two weight attributes at 11 and 12.
    ASSERT_EQ(transform->getNumVertexAttrib(), 2u);
    const osg::Program::AttribBindingList expectedBindings = {{"boneWeight0", 11}, {"boneWeight1", 12}};
    EXPECT_EQ(program.getAttribBindingList(), expectedBindings);
    EXPECT_EQ(NotifiedWith(notify, osg::INFO, "set vertex attrib "),
              (std::vector<std::string>{"set vertex attrib boneWeight0\n", "set vertex attrib boneWeight1\n"}));
    for (unsigned index = 0; index < 2; ++index)
    {
        // The array for weight attribute i has to sit at location 11 + i, matching the bindings of
        // the program, or the shader would read other data as weights.
        EXPECT_EQ(geometry->getVertexAttribArray(11 + index), transform->getVertexAttrib(index));
        EXPECT_EQ(geometry->getVertexAttribArray(11 + index)->getBinding(), osg::Array::BIND_PER_VERTEX);
    }
    // The rig draws with the source's vertex array itself and not a copy, because the vertices are
    // moved on the graphics card.
    EXPECT_EQ(geometry->getVertexArray(), geometry->getSourceGeometry()->getVertexArray());

    osg::StateSet* stateSet = geometry->getStateSet();
    ASSERT_NE(stateSet, nullptr);
    EXPECT_EQ(stateSet->getUniform(transform->getMatrixPaletteUniform()->getName()),
              transform->getMatrixPaletteUniform());
    int bonesPerVertex = 0;
    ASSERT_NE(stateSet->getUniform("nbBonesPerVertex"), nullptr);
    EXPECT_EQ(stateSet->getUniform("nbBonesPerVertex")->getType(), osg::Uniform::INT);
    stateSet->getUniform("nbBonesPerVertex")->get(bonesPerVertex);
    EXPECT_EQ(bonesPerVertex, 3);
    EXPECT_EQ(stateSet->getAttribute(osg::StateAttribute::PROGRAM), VelmoraOSG::program.get());

    UpdateAt(*other, 0.0);
    osgAnimation::RigGeometry* otherGeometry = FindRigGeometry(*other);
    EXPECT_EQ(otherGeometry->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM), VelmoraOSG::program.get());
    // The second transform holds no shader of its own, which shows that it took the ready program
    // without loading anything.
    EXPECT_EQ(static_cast<MyRigTransformHardware*>(otherGeometry->getRigTransformImplementation())->getShader(),
              nullptr);
    EXPECT_EQ(program.getNumShaders(), 2u);
}

TEST_F(AnimationTest, TwoEntitiesShareTheProgram)
{
    const EntityId first = NewAnimatedEntity();
    const EntityId second = NewAnimatedEntity();
    // The program is attached in the update, not on loading, so both meshes need one first.
    UpdateAt(*MeshNode(first), 0.0);
    UpdateAt(*MeshNode(second), 0.0);
    const osg::StateAttribute* firstProgram =
        FindRigGeometry(*MeshNode(first))->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM);
    // Ruled out first, because two geometries without a program would otherwise compare as equal.
    ASSERT_NE(firstProgram, nullptr);
    EXPECT_EQ(firstProgram->getName(), "HardwareSkinning");
    EXPECT_EQ(FindRigGeometry(*MeshNode(second))->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM),
              firstProgram);
}

// A vertex shader that cannot be loaded leaves no program behind: the transform that failed
// does not read again on later updates, and the next rigged model with a good path gets its
// program. Before, the empty program made on the failure was handed to every later model.
TEST_F(AnimationTest, AFailedShaderLoadIsNotRemembered)
{
    // Set before the entity is made, because the transform gets its shader paths when the model is
    // set up and keeps them.
    mSystem->SetString(OSGAnimationSystem::VertexShaderId, "shaders/missing.vert");
    const EntityId id = NewAnimatedEntity();
    osgAnimation::RigGeometry* geometry = FindRigGeometry(*MeshNode(id));
    {
        NotifyCapture notify;
        UpdateAt(*MeshNode(id), 0.0);
        UpdateAt(*MeshNode(id), 0.1);
        // Two updates but one warning, so the second update did not try to load the file again.
        EXPECT_EQ(NotifiedWith(notify, osg::WARN, "RigTransformHardware can't load VertexShader"),
                  std::vector<std::string>{"RigTransformHardware can't load VertexShader\n"});
    }
    EXPECT_FALSE(VelmoraOSG::program.valid());
    // There may be no state set at all after the failure, and that is as good as one without a
    // program.
    EXPECT_TRUE(geometry->getStateSet() == nullptr ||
                geometry->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM) == nullptr);

    mSystem->SetString(OSGAnimationSystem::VertexShaderId, VertexShader);
    const EntityId other = NewAnimatedEntity();
    UpdateAt(*MeshNode(other), 0.0);
    ASSERT_TRUE(VelmoraOSG::program.valid());
    EXPECT_EQ(VelmoraOSG::program->getNumShaders(), 2u);
    EXPECT_EQ(FindRigGeometry(*MeshNode(other))->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM),
              VelmoraOSG::program.get());
}

// A FIFO or a folder as the vertex shader is refused (logged, naming the property) without
// blocking; before, a folder overflowed a buffer inside the toolkit.
TEST_F(AnimationTest, AShaderPathThatIsNoRegularFileIsRefused)
{
    std::filesystem::create_directories(mData.PathOf("folder.vert"));
    // Opening a FIFO for reading blocks until a writer appears, and there is none here.
    ASSERT_EQ(::mkfifo(mData.PathOf("pipe.vert").c_str(), 0600), 0);
    for (const std::string path : {"folder.vert", "pipe.vert"})
    {
        SCOPED_TRACE(path);
        // Started before the update, so that a blocked read cannot hang the whole test run.
        VelmoraTest::Watchdog watchdog(20);
        osg::ref_ptr<osg::Group> model = MakeRiggedModel();
        SetupRigGeometry setup(path, FragmentShader);
        model->accept(setup);
        LogCapture log;
        UpdateAt(*model, 0.0);
        // The whole log is compared, so each path gives one entry, with the path as it was
        // configured and not as it was resolved.
        EXPECT_EQ(log.Texts(),
                  std::vector<std::string>{"Refused OSGAnimation VertexShader path " + path + ": not a regular file"});
        EXPECT_FALSE(VelmoraOSG::program.valid());
    }
}

// Each palette size gets a program whose palette fits it; models of the same size share one.
// Before, the first model's palette size was compiled into the one program for every model.
TEST_F(AnimationTest, EachPaletteSizeGetsItsOwnProgram)
{
    osg::ref_ptr<osg::Group> three = MakeRiggedModel();
    osg::ref_ptr<osg::Group> two = MakeRiggedModel();
    osg::ref_ptr<osg::Group> alsoTwo = MakeRiggedModel();
    for (osg::Group* model : {two.get(), alsoTwo.get()})
    {
        // With one bone less the palette shrinks from three matrices to two. This has to come
        // before the first update, which builds the palette from the map.
        FindRigGeometry(*model)->getInfluenceMap()->erase("tip");
    }
    SetupRigGeometry setup(VertexShader, FragmentShader);
    const auto programOf = [](osg::Group& model) {
        return dynamic_cast<osg::Program*>(
            FindRigGeometry(model)->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
    };
    // The larger palette goes first, so a program for three matrices already exists when the first
    // model with two asks for its own.
    for (osg::Group* model : {three.get(), two.get(), alsoTwo.get()})
    {
        model->accept(setup);
        UpdateAt(*model, 0.0);
        // Checked before programOf, which dereferences the state set.
        ASSERT_NE(FindRigGeometry(*model)->getStateSet(), nullptr);
        ASSERT_NE(programOf(*model), nullptr);
    }
    EXPECT_NE(programOf(*three)->getShader(0)->getShaderSource().find("matrixPalette[3]"), std::string::npos);
    EXPECT_NE(programOf(*two)->getShader(0)->getShaderSource().find("matrixPalette[2]"), std::string::npos);
    EXPECT_NE(programOf(*three), programOf(*two));
    EXPECT_EQ(programOf(*two), programOf(*alsoTwo));
}

TEST_F(AnimationTest, VertexShaderWithoutPlaceholderIsKept)
{
    const std::string text = "void main() { gl_Position = ftransform(); }\n";
    {
        // The inner scope closes the file, which flushes the text to disk before the shader is
        // read.
        std::ofstream file(mData.PathOf("plain.vert"));
        file << text;
    }
    osg::ref_ptr<osg::Group> model = MakeRiggedModel();
    // The fragment shader is missing on purpose: the program is still made, with the vertex shader
    // alone, whereas a missing vertex shader prevents it.
    SetupRigGeometry setup("plain.vert", "shaders/missing.frag");
    model->accept(setup);

    NotifyCapture notify;
    UpdateAt(*model, 0.0);
    EXPECT_EQ(NotifiedWith(notify, osg::WARN, "RigTransformHardware vertex shader has no MAX_MATRIX").size(), 1u);
    ASSERT_TRUE(VelmoraOSG::program.valid());
    ASSERT_EQ(VelmoraOSG::program->getNumShaders(), 1u);
    // With no placeholder to replace, the source has to arrive unchanged; the warning above is the
    // one reaction.
    EXPECT_EQ(VelmoraOSG::program->getShader(0)->getShaderSource(), text);
    EXPECT_EQ(FindRigGeometry(*model)->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM),
              VelmoraOSG::program.get());
}

TEST_F(AnimationTest, GeometryWithoutUsableVerticesOrSkeletonIsRetried)
{
    // 2D vertices: one warning per update, no skinning.
    osg::ref_ptr<osg::Group> flat = MakeRiggedModel();
    osgAnimation::RigGeometry* flatGeometry = FindRigGeometry(*flat);
    // The skinning needs Vec3 vertices, so an array of another type counts as no vertex array.
    flatGeometry->getSourceGeometry()->setVertexArray(new osg::Vec2Array(4));
    SetupRigGeometry setup(VertexShader, FragmentShader);
    flat->accept(setup);
    {
        NotifyCapture notify;
        UpdateAt(*flat, 0.0);
        UpdateAt(*flat, 0.1);
        // One warning for each of the two updates, so this failure is tried again, in contrast to
        // a vertex shader that could not be loaded.
        EXPECT_EQ(NotifiedWith(notify, osg::WARN, "RigTransformHardware"),
                  (std::vector<std::string>{"RigTransformHardware no vertex array in the geometry skin\n",
                                            "RigTransformHardware no vertex array in the geometry skin\n"}));
    }
    EXPECT_FALSE(VelmoraOSG::program.valid());

    // No source geometry at all, and no skeleton: called directly, as an update never gets there
    // without a skeleton.
    struct Case
    {
        bool withSource;
        std::string warning;
    };
    const Case cases[] = {
        {false, "RigTransformHardware no vertex array in the geometry skin\n"},
        {true, "RigTransformHardware no skeleting set in geometry skin\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.warning);
        // The temporary model is released at the end of this line, so the ref_ptr has to keep the
        // geometry alive. It was never updated and so has not found a skeleton.
        osg::ref_ptr<osgAnimation::RigGeometry> geometry = FindRigGeometry(*MakeRiggedModel());
        if (!c.withSource)
        {
            geometry->setSourceGeometry(nullptr);
        }
        osg::ref_ptr<MyRigTransformHardware> transform = new MyRigTransformHardware(VertexShader, FragmentShader);
        NotifyCapture notify;
        // The vertices are checked before the skeleton: the first case lacks both and gets just
        // the vertex warning, while the second has its vertices and gets as far as the skeleton.
        EXPECT_FALSE(transform->init(*geometry));
        EXPECT_EQ(NotifiedWith(notify, osg::WARN, "RigTransformHardware"), std::vector<std::string>{c.warning});
    }
}

// The toolkit prepares the per-vertex data only when it first finds the skeleton; a transform
// installed after that prepares its own.
TEST_F(AnimationTest, TransformInstalledAfterTheSkeletonWasFoundPreparesItself)
{
    osg::ref_ptr<osg::Group> model = MakeRiggedModel();
    osgAnimation::RigGeometry* geometry = FindRigGeometry(*model);
    // Updated before the setup on purpose, so that the geometry finds its skeleton while it still
    // has its former transform.
    UpdateAt(*model, 0.0);
    ASSERT_NE(geometry->getSkeleton(), nullptr);

    SetupRigGeometry setup(VertexShader, FragmentShader);
    model->accept(setup);
    auto* transform = static_cast<MyRigTransformHardware*>(geometry->getRigTransformImplementation());
    UpdateAt(*model, 0.1);
    // The new transform starts with an empty palette; three entries and three bones per vertex
    // show that it filled in both during this update.
    EXPECT_EQ(transform->getBonePalette().size(), 3u);
    EXPECT_EQ(transform->getNumBonesPerVertex(), 3u);
    ASSERT_NE(geometry->getStateSet(), nullptr);
    EXPECT_EQ(geometry->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM), VelmoraOSG::program.get());
}

}  // namespace
