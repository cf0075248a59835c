/*
 * Checks the layer component, which hangs the node of another component of its entity under a
 * named attach point while the entity is in the scene. Entry and exit reach it as messages through
 * the layer system, so many tests disturb that path: handlers undo a change midway, or a system is
 * removed, deleted or added back while scene membership changes. The usual measure is the node's
 * parent count, 1 when hung and 0 when not. Other tests cover visibility bits and their message,
 * selection boxes, bounding spheres and the script functions built on the layer.
 */
#include "logcapture.h"
#include "messagerecorder.h"
#include "scenetest.h"

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/groupcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>

#include <Velmora/componentpluginfactory.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <osg/PositionAttitudeTransform>
#include <osg/LineWidth>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using VelmoraOSG::LayerAttachPointComponent;
using VelmoraOSG::LayerAttachPointSystem;
using VelmoraOSG::LayerComponent;
using VelmoraOSG::PositionAttitudeTransformComponent;

namespace {

class LayerTest : public VelmoraTest::SceneTest
{
protected:
    LayerComponent* LayerOf(Velmora::EntityId id) { return GetLayerSystem().GetComponent(id); }

    PositionAttitudeTransformComponent* TransformOf(Velmora::EntityId id)
    {
        Velmora::Component* component = nullptr;
        GetEntityManager().GetComponent(id, PositionAttitudeTransformComponent::TYPE, component, false);
        return static_cast<PositionAttitudeTransformComponent*>(component);
    }

    /// Calls a script function of the layer system with one entity-id argument, or none.
    std::unique_ptr<Velmora::Property> Call(const std::string& name, const std::vector<Velmora::EntityId>& ids)
    {
        // The properties are built in one go before their addresses are taken; adding to this
        // vector later could move them and leave the argument pointers dangling. Both vectors live
        // until the call returns.
        std::vector<Velmora::UIntProperty> values(ids.begin(), ids.end());
        std::vector<const Velmora::Property*> arguments;
        for (const Velmora::UIntProperty& value : values)
        {
            arguments.push_back(&value);
        }
        // The caller owns the returned property. Functions without a result give null.
        return std::unique_ptr<Velmora::Property>(GetLayerSystem().CallScriptedMethod(name, arguments));
    }

    /// The selection boxes below the entity's transform.
    std::vector<osg::Geode*> BoxesOf(Velmora::EntityId id)
    {
        std::vector<osg::Geode*> boxes;
        osg::Group* group = TransformOf(id)->GetGroup();
        for (unsigned int index = 0; index < group->getNumChildren(); ++index)
        {
            // Boxes are told from other children, such as the cube, by their node name alone.
            if (group->getChild(index)->getName() == "SelectionBounds")
            {
                boxes.push_back(group->getChild(index)->asGeode());
            }
        }
        return boxes;
    }

    /// An entity in the scene whose transform holds the unit cube.
    Velmora::EntityId CreateCubeEntity()
    {
        const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
        // The cube hangs below the transform's group, so the transform's position and scale apply
        // to it.
        TransformOf(id)->GetGroup()->addChild(MakeUnitCube());
        GetEntityManager().AddToScene(id);
        return id;
    }

    const Velmora::StringId mA = Velmora::SID("A");
};

}  // namespace

TEST_F(LayerTest, DefaultsAndProperties)
{
    LayerComponent layer;
    EXPECT_EQ(Velmora::SIDHash("default"), layer.GetLayer());
    EXPECT_EQ(0u, layer.GetAttachedComponent());
    EXPECT_TRUE(layer.IsVisible());
    // The set of mask bits that stands for visibility belongs to the system, not to the single
    // layer. The mask checks in the tests below build on this default of 0x20.
    EXPECT_EQ(0x20u, GetLayerSystem().GetUInt(VelmoraOSG::LayerSystem::VisibilityBitsId));

    // Off an entity the value is only stored.
    layer.SetVisible(false);
    EXPECT_FALSE(layer.GetBool(LayerComponent::VisibleId));
    EXPECT_EQ(nullptr, layer.GetAttachedComponentNode());
}

TEST_F(LayerTest, SceneEntryAndExitAttachAndDetach)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    osg::Node* node = TransformOf(id)->GetNode();
    // Layer and attached component are both set, but the node stays without a parent until the
    // entity enters the scene.
    EXPECT_EQ(0u, node->getNumParents());

    GetEntityManager().AddToScene(id);
    EXPECT_TRUE(LayerOf(id)->IsAddedToScene());
    ASSERT_EQ(1u, node->getNumParents());
    EXPECT_EQ(GetRoot(), node->getParent(0));
    // The transform records which component type hung its node, and here that is the layer.
    EXPECT_EQ(LayerComponent::TYPE, TransformOf(id)->GetParentComponentType());

    GetEntityManager().RemoveFromScene(id);
    EXPECT_FALSE(LayerOf(id)->IsAddedToScene());
    EXPECT_EQ(0u, node->getNumParents());
}

// A handler that undoes a scene change at once runs before the layer system (handlers of one
// priority run newest first): the layer follows the nested, later change, not the outer message.
// Found by the random-operation runs, seeds 6 and 26.
TEST_F(LayerTest, AChangeUndoneByAHandlerLeavesTheLayerFollowingTheUndo)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    osg::Node* node = TransformOf(id)->GetNode();
    Velmora::EntityManager& manager = GetEntityManager();
    // Works once per arming. Its own call to the manager sends the opposite message, which comes
    // back to this same handler, so without the flag the two scene changes would go on answering
    // each other.
    struct Undo
    {
        Velmora::EntityManager& manager;
        bool armed = false;
        void Handle(const Velmora::Message& message)
        {
            if (!armed)
            {
                return;
            }
            // Has to be cleared before the manager is called, because the nested message arrives
            // during that call.
            armed = false;
            // The id of the added message's parameter is used for both message types, so the test
            // relies on both carrying the entity under the same id.
            const Velmora::EntityId about = message.GetUInt(Velmora::EntityAddedToSceneMessage::AboutEntityId);
            if (message.GetType() == Velmora::EntityAddedToSceneMessage::TYPE)
            {
                manager.RemoveFromScene(about);
            }
            else
            {
                manager.AddToScene(about);
            }
        }
    } undo{manager};
    const Velmora::MessageHandlerDelegate handler(&undo, &Undo::Handle);
    Velmora::MessagePump& pump = manager.GetMessagePump();
    for (Velmora::MessageType type :
         {Velmora::EntityAddedToSceneMessage::TYPE, Velmora::EntityRemovedFromSceneMessage::TYPE})
    {
        // Registering after the fixture's layer system, at the default priority, puts this handler
        // in front of it.
        pump.RegisterForMessages(type, handler, Velmora::MessagePump::PRIORITY_DEFAULT, "undo");
    }

    undo.armed = true;
    // The addition reaches the undo handler, which removes the entity; the layer system thus gets
    // the nested removal first and the outer addition last. Following the last message blindly
    // would leave the node hung for an entity that is out of the scene.
    manager.AddToScene(id);
    EXPECT_FALSE(LayerOf(id)->IsAddedToScene());
    EXPECT_EQ(0u, node->getNumParents());

    // The handler disarmed itself, so this addition stands and gives the reverse case a hung node
    // to start from.
    manager.AddToScene(id);
    ASSERT_EQ(1u, node->getNumParents());
    undo.armed = true;
    manager.RemoveFromScene(id);
    // Here the nested addition comes before the outer removal, and the layer has to stay attached.
    EXPECT_TRUE(LayerOf(id)->IsAddedToScene());
    ASSERT_EQ(1u, node->getNumParents());
    EXPECT_EQ(GetRoot(), node->getParent(0));

    for (Velmora::MessageType type :
         {Velmora::EntityAddedToSceneMessage::TYPE, Velmora::EntityRemovedFromSceneMessage::TYPE})
    {
        // The delegate points at a local object, so it has to leave the pump before the test
        // returns.
        pump.UnregisterForMessages(type, handler);
    }
}

// The host announces the entity itself, and its handler of the highest priority, which runs before
// the map system's, takes it out again at once: the node stays off the scene.
TEST_F(LayerTest, AHostAnnouncementUndoneBeforeTheMapSystemSeesItLeavesTheNodeOff)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    Velmora::EntityManager& manager = GetEntityManager();
    struct Undo
    {
        Velmora::EntityManager& manager;
        void Handle(const Velmora::Message& message)
        {
            // The handler takes itself out of the pump while it runs, so it acts once and no
            // delegate to the local object is left behind.
            manager.GetMessagePump().UnregisterForMessages(Velmora::EntityAddedToSceneMessage::TYPE,
                                                           Velmora::MessageHandlerDelegate(this, &Undo::Handle));
            manager.RemoveFromScene(message.GetUInt(Velmora::EntityAddedToSceneMessage::AboutEntityId));
        }
    } undo{manager};
    manager.GetMessagePump().RegisterForMessages(Velmora::EntityAddedToSceneMessage::TYPE,
                                                 Velmora::MessageHandlerDelegate(&undo, &Undo::Handle),
                                                 Velmora::MessagePump::PRIORITY_HIGHEST, "undo");

    Velmora::EntityAddedToSceneMessage added;
    added.SetAboutEntity(id);
    // The message is emitted directly, without AddToScene, as a host that announces its entities
    // itself would do.
    manager.GetMessagePump().EmitMessage(added);
    EXPECT_FALSE(LayerOf(id)->IsAddedToScene());
    EXPECT_EQ(0u, TransformOf(id)->GetNode()->getNumParents());
}

// Without a map system nothing marks scene membership: an announcement is taken as it comes.
TEST_F(LayerTest, WithoutAMapSystemAnnouncementsAreFollowedAsTheyCome)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    Velmora::EntityManager& manager = GetEntityManager();
    // The test takes over ownership of the map system while it is out and hands it back with
    // release at the end.
    std::unique_ptr<Velmora::EntitySystem> maps(manager.GetEntitySystem(Velmora::MapComponent::TYPE));
    ASSERT_NE(maps, nullptr);
    ASSERT_TRUE(manager.RemoveEntitySystem(*maps));

    Velmora::EntityAddedToSceneMessage added;
    added.SetAboutEntity(id);
    manager.GetMessagePump().EmitMessage(added);
    // With the map system present the layer checks an announcement against the entity's scene
    // membership; without it the message alone decides.
    EXPECT_TRUE(LayerOf(id)->IsAddedToScene());
    EXPECT_EQ(1u, TransformOf(id)->GetNode()->getNumParents());

    Velmora::EntityRemovedFromSceneMessage removed;
    removed.SetAboutEntity(id);
    manager.GetMessagePump().EmitMessage(removed);
    EXPECT_FALSE(LayerOf(id)->IsAddedToScene());
    EXPECT_EQ(0u, TransformOf(id)->GetNode()->getNumParents());
    ASSERT_TRUE(manager.AddEntitySystem(*maps.release()));
}

// The system of the attached component or of the attach points may be out of the entity manager
// (removed, to be added back or deleted later): the layer still takes the node it hung out of the
// scene when its entity leaves. Found by the random-operation runs, seeds 42 and 18.
TEST_F(LayerTest, LeavingTheSceneDetachesTheNodeWhileASystemIsOut)
{
    const struct
    {
        Velmora::ComponentType systemOut;
        // Whether the entity is killed after leaving the scene, while the transform's system is
        // still out.
        bool kill;
    } cases[] = {{PositionAttitudeTransformComponent::TYPE, false},
                 {PositionAttitudeTransformComponent::TYPE, true},
                 {LayerAttachPointComponent::TYPE, false}};
    for (const auto& scenario : cases)
    {
        const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
        GetEntityManager().AddToScene(id);
        // The reference keeps the node alive through the kill, so its parents can still be counted
        // afterwards.
        osg::ref_ptr<osg::Node> node = TransformOf(id)->GetNode();
        ASSERT_EQ(1u, node->getNumParents());

        Velmora::EntitySystem* system = GetEntityManager().GetEntitySystem(scenario.systemOut);
        ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*system));
        // The layer system is still in the manager and hears the removal, but it can't reach the
        // component or attach point of the removed system through the manager. It has to detach
        // what it hung itself.
        GetEntityManager().RemoveFromScene(id);
        if (scenario.kill)
        {
            GetEntityManager().KillEntity(id);
        }
        // Names the failing case in the output, for example the component type followed by ",
        // killed".
        const std::string what = Velmora::GetStringFromSID(scenario.systemOut) + (scenario.kill ? ", killed" : "");
        EXPECT_EQ(0u, node->getNumParents()) << what;
        EXPECT_FALSE(GetRoot()->containsNode(node.get())) << what;
        // Puts the system back so that the next case and the fixture find it in place.
        ASSERT_TRUE(GetEntityManager().AddEntitySystem(*system));
    }
}

// A layer deleted untold (its system deleted while out of the manager), or deleted while its
// entity is out of the scene after leaving it with the layer system out, still takes the node it
// hung off the attach point. Found by the random-operation soak, seed 200054.
TEST_F(LayerTest, ALayerDeletedAfterItsSystemWasOutTakesItsNodeOffTheAttachPoint)
{
    // The two ways differ in who is told: deleting the system takes the layer away without the
    // manager's part, while deleting the component goes through the manager once the system is
    // back.
    for (const bool deleteSystem : {true, false})
    {
        const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
        GetEntityManager().AddToScene(id);
        osg::ref_ptr<osg::Node> node = TransformOf(id)->GetNode();
        ASSERT_EQ(1u, node->getNumParents());

        Velmora::EntitySystem* system = &GetLayerSystem();
        ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*system));
        // No layer hears of this removal, so the node still hangs at this point and the deletion
        // has to take it off.
        GetEntityManager().RemoveFromScene(id);
        if (deleteSystem)
        {
            delete system;
            // A fresh system replaces the deleted one, as the second round creates another layered
            // entity.
            GetEntityManager().AddEntitySystem(*new VelmoraOSG::LayerSystem(GetEntityManager()));
        }
        else
        {
            ASSERT_TRUE(GetEntityManager().AddEntitySystem(*system));
            ASSERT_TRUE(GetEntityManager().DeleteComponent(id, LayerComponent::TYPE));
        }
        EXPECT_EQ(0u, node->getNumParents()) << (deleteSystem ? "system deleted" : "layer deleted");
        EXPECT_FALSE(GetRoot()->containsNode(node.get()));
    }
}

// Scene announcements made while the layer system was out of the manager reached no layer: added
// back, the system hangs the nodes of entities that entered the scene meanwhile and takes off
// those of entities that left it, and leaves the others where they are.
TEST_F(LayerTest, ASystemAddedBackFollowsTheSceneChangesMadeWhileItWasOut)
{
    // Four entities cover the combinations: one enters, one leaves, one stays in, and one enters
    // and leaves again while the system is out.
    Velmora::EntityManager& manager = GetEntityManager();
    const Velmora::EntityId entering = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    const Velmora::EntityId leaving = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    const Velmora::EntityId staying = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    const Velmora::EntityId enteringAndLeaving = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    manager.AddToScene(leaving);
    manager.AddToScene(staying);

    // Owns the system while it is out of the manager; release hands it back when it is added
    // again.
    std::unique_ptr<Velmora::EntitySystem> layers(&GetLayerSystem());
    ASSERT_TRUE(manager.RemoveEntitySystem(*layers));
    manager.AddToScene(entering);
    manager.RemoveFromScene(leaving);
    manager.AddToScene(enteringAndLeaving);
    manager.RemoveFromScene(enteringAndLeaving);
    // The state before the return is out of date on purpose: the entering node is not hung yet,
    // and the leaving one still is.
    ASSERT_EQ(0u, TransformOf(entering)->GetNode()->getNumParents());
    ASSERT_EQ(1u, TransformOf(leaving)->GetNode()->getNumParents());
    // Adding the system back is the sole trigger for the corrections checked below; no scene
    // message follows it.
    ASSERT_TRUE(manager.AddEntitySystem(*layers.release()));

    const struct
    {
        const char* name;
        Velmora::EntityId id;
        bool inScene;
    } expected[] = {{"entering", entering, true},
                    {"leaving", leaving, false},
                    {"staying", staying, true},
                    {"entering and leaving", enteringAndLeaving, false}};
    for (const auto& entity : expected)
    {
        SCOPED_TRACE(entity.name);
        EXPECT_EQ(LayerOf(entity.id)->IsAddedToScene(), entity.inScene);
        osg::Node* node = TransformOf(entity.id)->GetNode();
        // The exact count also catches a staying node that is hung a second time.
        EXPECT_EQ(node->getNumParents(), entity.inScene ? 1u : 0u);
        EXPECT_EQ(GetRoot()->containsNode(node), entity.inScene);
    }
}

// An attach point that goes untold (its system deleted while out of the manager) leaves the
// nodes hung under it in its group; a layer attaching to a new attach point of the name takes its
// node from there first, so the node hangs once and leaves the scene with its entity. Found by the
// random-operation soak, seed 400048.
TEST_F(LayerTest, ANodeMovesFromAnAttachPointThatWentUntoldToItsSuccessor)
{
    const Velmora::StringId name = Velmora::SID("overlay");
    // The reference keeps the group alive when its attach point's system is deleted, so the old
    // parent remains there to be checked.
    osg::ref_ptr<osg::Group> gone = CreateAttachPoint(name)->GetAttachmentGroup();
    // Hangs the old group in the scene, where a node left behind in it would still be drawn.
    GetRoot()->addChild(gone.get());
    const Velmora::EntityId id = CreateLayeredEntity(name);
    GetEntityManager().AddToScene(id);
    osg::ref_ptr<osg::Node> node = TransformOf(id)->GetNode();
    ASSERT_TRUE(gone->containsNode(node.get()));

    Velmora::EntitySystem* points = &GetAttachPointSystem();
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*points));
    // The attach point goes with its system without any layer being told, so the node stays a
    // child of the old group.
    delete points;
    GetEntityManager().AddEntitySystem(*new LayerAttachPointSystem(GetEntityManager()));
    // Claiming the name makes the layer attach again. Without taking the node out of the old group
    // first, it would have 2 parents instead of the 1 expected below.
    LayerAttachPointComponent* successor = CreateAttachPoint(name);

    EXPECT_EQ(1u, node->getNumParents());
    EXPECT_FALSE(gone->containsNode(node.get()));
    EXPECT_TRUE(successor->GetAttachmentGroup()->containsNode(node.get()));
    GetEntityManager().KillEntity(id);
    EXPECT_EQ(0u, node->getNumParents());
}

// A layer left in a removed system when its entity is killed reads nothing of the deleted entity
// once the system is back: here an attach point that goes walks every layer to detach its nodes.
// Found by the random-operation soak, seed 500017.
TEST_F(LayerTest, ALayerWhoseEntityWasKilledWhileItsSystemWasOutReadsNoDeletedEntity)
{
    const Velmora::StringId name = Velmora::SID("overlay");
    const Velmora::EntityId pointEntity = CreateEntity();
    // The point sits on an entity of its own, so that it can be killed separately from the layered
    // entity at the end.
    auto* point = Create<LayerAttachPointComponent>(pointEntity);
    point->SetStringId(LayerAttachPointComponent::NameId, name);
    point->Finished();
    const Velmora::EntityId id = CreateLayeredEntity(name);
    GetEntityManager().AddToScene(id);

    Velmora::EntitySystem* layers = &GetLayerSystem();
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*layers));
    // The layer component stays behind in the removed system, still tied to an entity that no
    // longer exists.
    GetEntityManager().KillEntity(id);
    ASSERT_TRUE(GetEntityManager().AddEntitySystem(*layers));
    // The id still finds the leftover layer, which has to answer null without going through its
    // entity.
    EXPECT_EQ(nullptr, LayerOf(id)->GetAttachedComponentNode());
    // Killing the point's entity makes the point detach the layers of its name, and the leftover
    // layer is one of them.
    EXPECT_TRUE(GetEntityManager().KillEntity(pointEntity));
}

// An attach point detaches only what hangs under it: one asked to detach a layer hung elsewhere
// (as an attach point going away does with every layer of its name) leaves the node adopted where
// it hangs, so it still leaves the scene with its component. Found by the random-operation soak,
// seed 900016.
TEST_F(LayerTest, AnAttachPointDetachesOnlyWhatHangsUnderIt)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    GetEntityManager().AddToScene(id);
    osg::ref_ptr<osg::Node> node = TransformOf(id)->GetNode();
    ASSERT_EQ(1u, node->getNumParents());
    // Remembers the parent the layer really hung the node under, which is the one that must keep
    // it.
    osg::ref_ptr<osg::Group> hanging = node->getParent(0);

    LayerAttachPointComponent* elsewhere = CreateAttachPoint(Velmora::SID("elsewhere"));
    // The result false tells that nothing was detached. The layer must also keep its record of the
    // real parent, or the deletion below would leave the node hanging.
    EXPECT_FALSE(LayerOf(id)->Detach(elsewhere));
    EXPECT_TRUE(hanging->containsNode(node.get()));

    // Deleting the transform has to take the node off its parent, which works because the node
    // still counts as hung by the layer.
    ASSERT_TRUE(GetEntityManager().DeleteComponent(id, VelmoraOSG::PositionAttitudeTransformComponent::TYPE));
    EXPECT_EQ(0u, node->getNumParents());
}

// A layer naming no attach point warns once per name, naming the entity, the layer and the
// attached component; the node hangs there once an attach point takes the name.
TEST_F(LayerTest, ALayerWithoutAttachPointIsLoggedOncePerName)
{
    // No attach point holds "overlay", so entering the scene can't hang the node and logs the
    // warning instead.
    const Velmora::EntityId id = CreateLayeredEntity(Velmora::SID("overlay"));
    const std::string text = "Entity " + std::to_string(id) +
                             ": no layer attach point named overlay, its PositionAttitudeTransform stays out of the "
                             "scene until one takes that name";
    VelmoraTest::LogCapture log;
    GetEntityManager().AddToScene(id);
    GetEntityManager().RemoveFromScene(id);
    GetEntityManager().AddToScene(id);
    // Entering, leaving and entering again meets the missing name twice but logs it once.
    EXPECT_EQ(std::vector<std::string>{text}, log.Texts());
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityWarning, "layercomponent", "AttachToLayer", text));

    LayerComponent* layer = GetLayerSystem().GetComponent(id);
    // A new name without an attach point is a new reason to warn, so the record count rises from 1
    // to 2.
    layer->SetLayer(Velmora::SID("hud"));
    EXPECT_EQ(2u, log.Records().size());
    EXPECT_EQ(1u, log.Count("Entity " + std::to_string(id) +
                            ": no layer attach point named hud, its PositionAttitudeTransform stays out of the "
                            "scene until one takes that name"));

    // The waiting layer is picked up when the name is claimed, with no further scene change
    // needed.
    LayerAttachPointComponent* point = CreateAttachPoint(Velmora::SID("hud"));
    EXPECT_TRUE(point->GetGroup()->containsNode(layer->GetAttachedComponentNode()));
    layer->SetLayer(LayerAttachPointSystem::DefaultLayerId);
    // "default" has an attach point, so this move adds no warning and the count stays at 2.
    EXPECT_EQ(2u, log.Records().size());
}

TEST_F(LayerTest, AttachedComponentAttachesOnlyInTheScene)
{
    const Velmora::EntityId id = CreateEntity();
    osg::Node* node = Create<PositionAttitudeTransformComponent>(id)->GetNode();
    LayerComponent* layer = Create<LayerComponent>(id);
    // The layer names no attached component yet, so entering the scene hangs nothing.
    GetEntityManager().AddToScene(id);
    EXPECT_EQ(0u, node->getNumParents());

    // Setting the property by its id takes the same way as the setter: the entity is in the scene,
    // so the node hangs at once.
    layer->SetStringId(LayerComponent::AttachedComponentId, PositionAttitudeTransformComponent::TYPE);
    EXPECT_TRUE(GetRoot()->containsNode(node));

    GetEntityManager().RemoveFromScene(id);
    // Clearing the value first makes the next call a real change; out of the scene even that
    // leaves the node without a parent.
    layer->SetAttachedComponent(0);
    layer->SetAttachedComponent(PositionAttitudeTransformComponent::TYPE);
    EXPECT_EQ(0u, node->getNumParents());
}

TEST_F(LayerTest, SwappingTheAttachedComponentMovesTheNodesAndAppliesVisibility)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    osg::Node* transformNode = TransformOf(id)->GetNode();
    // The entity now has two components with a node, and the layer can attach either.
    auto* layerAttachPoint = Create<LayerAttachPointComponent>(id);
    osg::Node* pointNode = layerAttachPoint->GetNode();
    GetEntityManager().AddToScene(id);
    // The layer is hidden before the recorder exists, so this announcement does not count in the
    // check for silence below.
    LayerOf(id)->SetVisible(false);

    VelmoraTest::MessageRecorder recorder(GetMessagePump(), {Velmora::VisibilityChangedMessage::TYPE});
    LayerOf(id)->SetAttachedComponent(LayerAttachPointComponent::TYPE);
    EXPECT_EQ(0u, transformNode->getNumParents());
    EXPECT_TRUE(GetRoot()->containsNode(pointNode));
    // The hidden state belongs to the layer, so the newly attached node has its visibility bit
    // cleared although SetVisible is not called again.
    EXPECT_EQ(0u, pointNode->getNodeMask() & 0x20u);
    // The swap changes the mask of a node but not the layer's visible value, and so sends no
    // message.
    EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(LayerTest, LayerChangeMovesTheNode)
{
    LayerAttachPointComponent* point = CreateAttachPoint(mA);
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    osg::Node* node = TransformOf(id)->GetNode();
    GetEntityManager().AddToScene(id);

    VelmoraTest::MessageRecorder recorder(GetMessagePump(), {Velmora::VisibilityChangedMessage::TYPE});
    LayerOf(id)->SetStringId(LayerComponent::LayerId, mA);
    EXPECT_FALSE(GetRoot()->containsNode(node));
    EXPECT_TRUE(point->GetGroup()->containsNode(node));

    // No attach point has this name: the node leaves A and hangs nowhere, instead of staying with
    // the old point.
    LayerOf(id)->SetLayer(Velmora::SID("nowhere"));
    EXPECT_EQ(0u, node->getNumParents());
    EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(LayerTest, VisibleSwitchesTheBitsAndAnnouncesChanges)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    osg::Node* node = TransformOf(id)->GetNode();
    // 0x60 holds the visibility bit 0x20 and the unrelated bit 0x40, which has to survive each
    // switch.
    node->setNodeMask(0x60);
    VelmoraTest::MessageRecorder recorder(GetMessagePump(), {Velmora::VisibilityChangedMessage::TYPE});

    LayerOf(id)->SetBool(LayerComponent::VisibleId, false);
    // 0x60 without 0x20 leaves 0x40.
    EXPECT_EQ(0x40u, node->getNodeMask());
    ASSERT_EQ(1u, recorder.Messages().size());
    const auto& message = static_cast<const Velmora::VisibilityChangedMessage&>(*recorder.Messages()[0]);
    EXPECT_EQ(id, message.GetAboutEntity());
    EXPECT_FALSE(message.GetVisible());

    // The bits are written on every call; only a change is announced.
    node->setNodeMask(0x60);
    LayerOf(id)->SetVisible(false);
    // The value was false already, yet the bit that was set from outside is cleared again, and the
    // message count stays at 1.
    EXPECT_EQ(0x40u, node->getNodeMask());
    EXPECT_EQ(1u, recorder.Messages().size());

    GetLayerSystem().SetUInt(VelmoraOSG::LayerSystem::VisibilityBitsId, 0x100);
    LayerOf(id)->SetVisible(true);
    // The new bits 0x100 are added to the 0x40 left on the node, which gives 0x140; the former bit
    // 0x20 is not brought back.
    EXPECT_EQ(0x140u, node->getNodeMask());
    EXPECT_EQ(2u, recorder.Messages().size());
}

TEST_F(LayerTest, MissingAttachedComponentChangesNoMaskButAnnounces)
{
    const Velmora::EntityId id = CreateEntity();
    LayerComponent* layer = Create<LayerComponent>(id);
    VelmoraTest::LogCapture log;
    // The setter looks for the component at once and reports its absence as a debug record, not as
    // an error.
    layer->SetAttachedComponent(Velmora::SID("Missing"));
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityDebug, "layercomponent", "GetAttachedNodeStore",
                        "LayerComponent: Attached component does not exist: Missing"));

    VelmoraTest::MessageRecorder recorder(GetMessagePump(), {Velmora::VisibilityChangedMessage::TYPE});
    layer->SetVisible(false);
    // The value of the layer changed, so the message goes out even though there is no node whose
    // mask could be switched.
    EXPECT_EQ(1u, recorder.Messages().size());
    osg::Vec3d min;
    osg::Vec3d max;
    // Without an attached node there is nothing to measure, and the result is false.
    EXPECT_FALSE(layer->GetBoundingBox(min, max));
}

TEST_F(LayerTest, AttachingAnAdoptedNodeIsReportedAndDoneAllTheSame)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    osg::Node* node = TransformOf(id)->GetNode();
    osg::ref_ptr<osg::Group> holder = new osg::Group;
    // Gives the node a parent the layer knows nothing about, before the entity enters the scene.
    holder->addChild(node);

    VelmoraTest::LogCapture log;
    GetEntityManager().AddToScene(id);
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "layercomponent", "Attach", "Node already attached!"));
    // The error does not stop the attachment: the node now hangs under both the holder and the
    // scene root.
    EXPECT_TRUE(GetRoot()->containsNode(node));

    GetEntityManager().RemoveFromScene(id);
    // Detaching takes the node off the root alone. The holder is still its parent, and that is
    // what this record reports.
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "layercomponent", "Detach",
                        "Detaching: attached node still has parents!"));
    EXPECT_FALSE(GetRoot()->containsNode(node));
}

TEST_F(LayerTest, NewNodeOfTheAttachedComponentHangsUnderTheAttachPoint)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    GetEntityManager().AddToScene(id);
    PositionAttitudeTransformComponent* transform = TransformOf(id);
    // The reference keeps the old node alive after the swap, as it is checked and then used again
    // below.
    osg::ref_ptr<osg::Node> old = transform->GetNode();

    osg::ref_ptr<osg::PositionAttitudeTransform> replacement = new osg::PositionAttitudeTransform;
    // Swapping the node while the entity is in the scene takes the old one off the attach point
    // and hangs the new one there in the same call.
    transform->SetNode(replacement.get());
    EXPECT_EQ(0u, old->getNumParents());
    EXPECT_TRUE(GetRoot()->containsNode(replacement.get()));

    // Out of the scene the new node stays detached.
    GetEntityManager().RemoveFromScene(id);
    transform->SetNode(old.get());
    EXPECT_EQ(0u, old->getNumParents());
}

TEST_F(LayerTest, SelectionBoxOutlinesTheVisibleGeometry)
{
    const Velmora::EntityId id = CreateCubeEntity();
    EXPECT_EQ(nullptr, Call("addVisibleBoundingBox", {id}));
    // Asking again must not add a second box, so the count below is 1.
    EXPECT_EQ(nullptr, Call("addVisibleBoundingBox", {id}));
    const std::vector<osg::Geode*> boxes = BoxesOf(id);
    ASSERT_EQ(1u, boxes.size());
    osg::Geode* box = boxes[0];

    // The box carries the system's visibility bits as its mask.
    EXPECT_EQ(0x20u, box->getNodeMask());
    // The box is tied to its entity by the record in its user data, which the removal test below
    // relies on.
    const auto* record = dynamic_cast<const VelmoraOSG::EntityData*>(box->getUserData());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(id, record->GetEntity()->GetId());

    ASSERT_EQ(1u, box->getNumDrawables());
    const osg::Geometry* geometry = box->getDrawable(0)->asGeometry();
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    ASSERT_NE(nullptr, vertices);
    // Bottom, uprights and top; the corners walked (0,0), (0,1), (1,1), (1,0).
    const float xy[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    std::vector<osg::Vec3f> expected;
    // Builds the expected vertices in pairs, one pair for each line. The index wraps with % 4, so
    // corner 3 is joined back to corner 0: (1,0) to (0,0).
    for (int corner = 0; corner < 4; ++corner)
    {
        expected.emplace_back(xy[corner][0], xy[corner][1], 0);
        expected.emplace_back(xy[(corner + 1) % 4][0], xy[(corner + 1) % 4][1], 0);
    }
    for (int corner = 0; corner < 4; ++corner)
    {
        expected.emplace_back(xy[corner][0], xy[corner][1], 0);
        expected.emplace_back(xy[corner][0], xy[corner][1], 1);
    }
    for (int corner = 0; corner < 4; ++corner)
    {
        expected.emplace_back(xy[corner][0], xy[corner][1], 1);
        expected.emplace_back(xy[(corner + 1) % 4][0], xy[(corner + 1) % 4][1], 1);
    }
    EXPECT_EQ(expected, std::vector<osg::Vec3f>(vertices->begin(), vertices->end()));
    ASSERT_EQ(1u, geometry->getNumPrimitiveSets());
    const auto* lines = dynamic_cast<const osg::DrawArrays*>(geometry->getPrimitiveSet(0));
    ASSERT_NE(nullptr, lines);
    EXPECT_EQ(static_cast<GLenum>(GL_LINES), lines->getMode());
    EXPECT_EQ(0, lines->getFirst());
    // 4 bottom edges, 4 uprights and 4 top edges make 12 lines of 2 vertices each, 24 in all.
    EXPECT_EQ(24, lines->getCount());
    const auto* colours = dynamic_cast<const osg::Vec4Array*>(geometry->getColorArray());
    ASSERT_NE(nullptr, colours);
    ASSERT_EQ(1u, colours->size());
    EXPECT_EQ(osg::Vec4f(1, 1, 1, 1), (*colours)[0]);
    // A single colour is bound to the whole geometry, which is why an array of size 1 is enough
    // for 24 vertices.
    EXPECT_EQ(osg::Array::BIND_OVERALL, colours->getBinding());

    const osg::StateSet* state = box->getStateSet();
    ASSERT_NE(nullptr, state);
    const auto* width = dynamic_cast<const osg::LineWidth*>(state->getAttribute(osg::StateAttribute::LINEWIDTH));
    ASSERT_NE(nullptr, width);
    EXPECT_EQ(2.0f, width->getWidth());
    const auto* offset = dynamic_cast<const osg::PolygonOffset*>(state->getAttribute(osg::StateAttribute::POLYGONOFFSET));
    ASSERT_NE(nullptr, offset);
    EXPECT_EQ(-1.0f, offset->getFactor());
    EXPECT_EQ(-1.0f, offset->getUnits());
    const auto* mode = dynamic_cast<const osg::PolygonMode*>(state->getAttribute(osg::StateAttribute::POLYGONMODE));
    ASSERT_NE(nullptr, mode);
    EXPECT_EQ(osg::PolygonMode::LINE, mode->getMode(osg::PolygonMode::FRONT_AND_BACK));
    // With the depth test off the outline also shows through geometry in front of it.
    EXPECT_EQ(osg::StateAttribute::OFF, state->getMode(GL_DEPTH_TEST));
    EXPECT_EQ(osg::StateAttribute::OFF, state->getMode(GL_LIGHTING));
    // OSG draws bins in ascending order of their number, so the box comes after the contents of
    // lower-numbered bins.
    EXPECT_EQ(22000, state->getBinNumber());
    EXPECT_EQ("RenderBin", state->getBinName());
    EXPECT_EQ(osg::StateSet::USE_RENDERBIN_DETAILS, state->getRenderBinMode());

    EXPECT_EQ(nullptr, Call("removeVisibleBoundingBox", {id}));
    EXPECT_TRUE(BoxesOf(id).empty());
    Call("addVisibleBoundingBox", {id});
    // Takes no entity and clears the boxes of the layers, including the one added again just
    // before.
    EXPECT_EQ(nullptr, Call("removeAllBoundingBoxes", {}));
    EXPECT_TRUE(BoxesOf(id).empty());
}

TEST_F(LayerTest, SelectionBoxStaysInTheFrameBelowTheTransform)
{
    const Velmora::EntityId id = CreateCubeEntity();
    // The transform scales by 2 and then moves by 10 along x; neither may show up in the corners
    // of the box.
    TransformOf(id)->SetPosition(osg::Vec3d(10, 0, 0));
    TransformOf(id)->SetScale(osg::Vec3d(2, 2, 2));
    Call("addVisibleBoundingBox", {id});
    ASSERT_EQ(1u, BoxesOf(id).size());
    const osg::BoundingBox& box = BoxesOf(id)[0]->getDrawable(0)->getBoundingBox();
    // The box hangs below the transform and inherits its matrix. Corners that already contained
    // position and scale would have them applied twice.
    EXPECT_EQ(osg::Vec3f(0, 0, 0), box._min);
    EXPECT_EQ(osg::Vec3f(1, 1, 1), box._max);

    // The bounding sphere is measured in the attach point's frame.
    const std::unique_ptr<Velmora::Property> sphere = Call("getBoundingSphere", {id});
    ASSERT_NE(nullptr, sphere);
    const osg::Vec4d value = sphere->Vec4dValue();
    // The cube's centre 0.5 becomes 0.5 * 2 + 10 = 11 along x and 0.5 * 2 = 1 along y and z. The
    // radius is the diagonal of the scaled cube, 2 * sqrt(3).
    EXPECT_NEAR(11, value.x(), 1e-6);
    EXPECT_NEAR(1, value.y(), 1e-6);
    EXPECT_NEAR(1, value.z(), 1e-6);
    EXPECT_NEAR(2 * 1.7320508, value.w(), 1e-6);
}

TEST_F(LayerTest, NoSelectionBoxWithoutExtentOrTransform)
{
    const Velmora::EntityId point = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    // Two points at the same place give valid bounds without any size, so there is nothing to
    // outline.
    TransformOf(point)->GetGroup()->addChild(MakePoints({osg::Vec3f(1, 2, 3), osg::Vec3f(1, 2, 3)}));
    Call("addVisibleBoundingBox", {point});
    EXPECT_TRUE(BoxesOf(point).empty());

    const Velmora::EntityId plain = CreateEntity();
    auto* attachPoint = Create<LayerAttachPointComponent>(plain);
    attachPoint->GetGroup()->addChild(MakeUnitCube());
    // The attached component is an attach point, which has a group but is no transform.
    Create<LayerComponent>(plain)->SetAttachedComponent(LayerAttachPointComponent::TYPE);
    Call("addVisibleBoundingBox", {plain});
    // The cube is still the single child, so no box was hung into the attach point's group.
    EXPECT_EQ(1u, attachPoint->GetGroup()->getNumChildren());
}

TEST_F(LayerTest, BoundingSphereIsTheDiagonalAndVanishesWhileHidden)
{
    const Velmora::EntityId id = CreateCubeEntity();
    std::unique_ptr<Velmora::Property> sphere = Call("getBoundingSphere", {id});
    ASSERT_NE(nullptr, sphere);
    const osg::Vec4d value = sphere->Vec4dValue();
    EXPECT_NEAR(0.5, value.x(), 1e-6);
    EXPECT_NEAR(0.5, value.y(), 1e-6);
    EXPECT_NEAR(0.5, value.z(), 1e-6);
    // The value is the full diagonal of the unit cube, sqrt(1 + 1 + 1), and not half of it.
    EXPECT_NEAR(1.7320508, value.w(), 1e-6);

    LayerOf(id)->SetVisible(false);
    sphere = Call("getBoundingSphere", {id});
    ASSERT_NE(nullptr, sphere);
    // A hidden layer still answers, with centre and radius all 0. Callers can tell this from the
    // null that an entity without a layer gives below.
    EXPECT_EQ(osg::Vec4d(0, 0, 0, 0), sphere->Vec4dValue());

    EXPECT_EQ(nullptr, Call("getBoundingSphere", {CreateEntity()}));
}

TEST_F(LayerTest, ScriptsWithoutArgumentLogTheirUsage)
{
    VelmoraTest::LogCapture log;
    for (const char* name : {"addVisibleBoundingBox", "removeVisibleBoundingBox", "getBoundingSphere"})
    {
        EXPECT_EQ(nullptr, Call(name, {}));
        // The usage text contains the function's own name, so a count of 1 shows that each call
        // logged its own line once.
        EXPECT_EQ(1u, log.Count(std::string("Usage: ") + name + "(entityid)")) << name;
    }
    for (const VelmoraTest::LogRecord& record : log.Records())
    {
        EXPECT_EQ(Velmora::LogLevel::SeverityError, record.level);
    }
}

TEST_F(LayerTest, RemoveAllWithoutLayersDoesNothing)
{
    // The fixture has created no layered entity here, so the walk over the layers is empty and
    // must end quietly.
    EXPECT_EQ(nullptr, Call("removeAllBoundingBoxes", {}));
    std::vector<std::string> names;
    GetLayerSystem().GetMethodNames(names);
    // The comparison fixes the order as well: the names are expected alphabetically.
    EXPECT_EQ((std::vector<std::string>{"addVisibleBoundingBox", "getBoundingSphere", "removeAllBoundingBoxes",
                                        "removeVisibleBoundingBox"}),
              names);
}

TEST_F(LayerTest, StopDeletesTheSystemsWithoutTheirHelp)
{
    auto& plugins = *Velmora::ComponentPluginManager::GetInstance();
    // The factories make the systems known to the plugin manager before the stop message is sent,
    // so that they are part of the shutdown under test.
    plugins.AddFactory(new Velmora::ComponentPluginFactoryImpl<VelmoraOSG::LayerSystem>("Layer", ""));
    plugins.AddFactory(new Velmora::ComponentPluginFactoryImpl<VelmoraOSG::LayerAttachPointSystem>("LayerAttachPoint", ""));
    plugins.AddFactory(new Velmora::ComponentPluginFactoryImpl<VelmoraOSG::PositionAttitudeTransformSystem>(
        "PositionAttitudeTransform", ""));
    plugins.AddFactory(new Velmora::ComponentPluginFactoryImpl<VelmoraOSG::TransformSystem>("Transform", ""));
    const Velmora::EntityId id = CreateCubeEntity();
    CreateAttachPoint(mA);
    // At shutdown the scene holds a node under an attach point other than the root's and a
    // selection box, so the systems go while their components still refer to one another.
    LayerOf(id)->SetLayer(mA);
    Call("addVisibleBoundingBox", {id});

    GetMessagePump().EmitMessage(Velmora::StopSystemMessage());
    // The lookups go through the manager, as references to the systems taken earlier would be
    // dangling by now.
    EXPECT_EQ(nullptr, GetEntityManager().GetEntitySystem(LayerComponent::TYPE));
    EXPECT_EQ(nullptr, GetEntityManager().GetEntitySystem(LayerAttachPointComponent::TYPE));
    EXPECT_EQ(nullptr, GetEntityManager().GetEntitySystem(PositionAttitudeTransformComponent::TYPE));
}

TEST_F(LayerTest, RemovalAlsoLooksUnderTheDefaultAttachPoint)
{
    const Velmora::EntityId id = CreateCubeEntity();
    const Velmora::EntityId other = CreateCubeEntity();
    Velmora::Entity* entity = nullptr;
    Velmora::Entity* otherEntity = nullptr;
    GetEntityManager().GetEntity(id, entity);
    GetEntityManager().GetEntity(other, otherEntity);
    // Boxes of the entity hung under the scene root by others, one of another entity and an
    // unnamed node of the entity.
    const auto box = [](Velmora::Entity* owner, const std::string& name) {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->setName(name);
        // The owner in the user data decides whose box it is. Together with the name it forms the
        // two conditions that the three nodes below vary.
        geode->setUserData(new VelmoraOSG::EntityData(owner));
        return geode;
    };
    // The unnamed node has the right owner but the wrong name, the foreign one the right name but
    // the wrong owner; the third node alone meets both conditions.
    osg::ref_ptr<osg::Geode> unnamed = box(entity, "");
    osg::ref_ptr<osg::Geode> foreign = box(otherEntity, "SelectionBounds");
    osg::ref_ptr<osg::Geode> own = box(entity, "SelectionBounds");
    for (osg::Geode* geode : {unnamed.get(), foreign.get(), own.get()})
    {
        GetRoot()->addChild(geode);
    }

    // The boxes hang directly under the root and not below the entity's transform, so they are
    // found by the search under the default attach point.
    Call("removeVisibleBoundingBox", {id});
    EXPECT_TRUE(GetRoot()->containsNode(unnamed.get()));
    EXPECT_TRUE(GetRoot()->containsNode(foreign.get()));
    EXPECT_FALSE(GetRoot()->containsNode(own.get()));
}

TEST_F(LayerTest, AnAttachedNodeLeavesTheAttachPointWhateverTakesItsComponentAway)
{
    Velmora::EntityManager& entityManager = GetEntityManager();
    // The last path needs a group component, and this test adds the system for it itself.
    entityManager.AddEntitySystem(*new VelmoraOSG::GroupSystem(entityManager));
    const auto deleteOf = [&](Velmora::ComponentType type) {
        // The system is looked up when the function runs, not when it is built, because one path
        // replaces the transform system. The type is captured by value since the inner function
        // outlives the call that made it.
        return [&entityManager, type](Velmora::EntityId id) { entityManager.GetEntitySystem(type)->DeleteComponent(id); };
    };
    const struct
    {
        const char* path;
        std::function<void(Velmora::EntityId)> takeAway;
    } paths[] = {
        {"the transform is deleted", deleteOf(PositionAttitudeTransformComponent::TYPE)},
        {"the layer is deleted", deleteOf(LayerComponent::TYPE)},
        {"the entity is killed", [&](Velmora::EntityId id) { entityManager.KillEntity(id); }},
        {"the transform system is removed and deleted",
         [&](Velmora::EntityId) {
             Velmora::EntitySystem* system = entityManager.GetEntitySystem(PositionAttitudeTransformComponent::TYPE);
             entityManager.RemoveEntitySystem(*system);
             delete system;
             // Later paths create further transforms, so a new system takes the place of the
             // deleted one.
             entityManager.AddEntitySystem(*new VelmoraOSG::PositionAttitudeTransformSystem(entityManager));
         }},
        {"a group adopts the node",
         [&](Velmora::EntityId id) {
             Velmora::Component* group = nullptr;
             ASSERT_TRUE(entityManager.CreateComponent(id, VelmoraOSG::GroupComponent::TYPE, group));
             // The group becomes the node's new parent while the entity is still in the scene, so
             // the layer has to give the node up.
             ASSERT_TRUE(static_cast<VelmoraOSG::GroupComponent*>(group)->AddChildComponent(
                 PositionAttitudeTransformComponent::TYPE));
         }},
    };
    for (const auto& path : paths)
    {
        SCOPED_TRACE(path.path);
        // Each path gets an entity of its own, as the previous one may have been killed or
        // stripped of components.
        const Velmora::EntityId id = CreateCubeEntity();
        osg::ref_ptr<osg::Node> node = TransformOf(id)->GetNode();
        ASSERT_TRUE(GetRoot()->containsNode(node.get()));

        path.takeAway(id);
        EXPECT_FALSE(GetRoot()->containsNode(node.get()));
        // After a deletion the node has no parent; after the adoption it has one, the group. Two
        // parents would mean that the attach point kept it.
        EXPECT_LE(node->getNumParents(), 1u);
        if (node->getNumParents() == 1)
        {
            EXPECT_NE(GetRoot(), node->getParent(0));
        }
    }
}

TEST_F(LayerTest, ARemovedLayerSystemFollowsTheSceneOnlyOnceAddedBack)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    osg::Node* node = TransformOf(id)->GetNode();
    VelmoraOSG::LayerSystem& layers = GetLayerSystem();
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(layers));

    GetEntityManager().AddToScene(id);
    // The removed system hears no scene messages, so the entity is in the scene while its node is
    // not hung.
    EXPECT_EQ(0u, node->getNumParents());

    ASSERT_TRUE(GetEntityManager().AddEntitySystem(layers));
    // A full exit and entry after the return shows that the system listens to scene messages
    // again.
    GetEntityManager().RemoveFromScene(id);
    GetEntityManager().AddToScene(id);
    EXPECT_TRUE(GetRoot()->containsNode(node));
}

TEST_F(LayerTest, ANodeIsNeverHungBelowTheAttachPointItHolds)
{
    // The attach point "A" is attached to the layer "A" by its own entity's layer, and a second
    // entity's transform holds the attach point of "B" and is attached to "B".
    LayerAttachPointComponent* pointA = CreateAttachPoint(mA);
    const Velmora::EntityId selfId = pointA->GetNodeEntity()->GetId();
    LayerComponent* selfLayer = Create<LayerComponent>(selfId);
    selfLayer->SetLayer(mA);
    // The layer's node is the group of the very attach point it names, so attaching would make
    // that group its own child.
    selfLayer->SetAttachedComponent(LayerAttachPointComponent::TYPE);

    const Velmora::StringId b = Velmora::SID("B");
    LayerAttachPointComponent* pointB = CreateAttachPoint(b);
    const Velmora::EntityId holderId = CreateLayeredEntity(b);
    // Here the loop has two steps: the transform's node contains the group of B, and the layer
    // would hang the transform's node below that group.
    TransformOf(holderId)->GetGroup()->addChild(pointB->GetNode());

    VelmoraTest::LogCapture log;
    GetEntityManager().AddToScene(selfId);
    GetEntityManager().AddToScene(holderId);

    // Both entities are in the scene and both names have an attach point, so the refusal alone
    // keeps the nodes off. A loop in the graph would send any traversal round without end.
    EXPECT_EQ(0u, pointA->GetNode()->getNumParents());
    EXPECT_FALSE(pointB->GetGroup()->containsNode(TransformOf(holderId)->GetNode()));
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "layercomponent", "Attach",
                        "Cannot attach entity " + std::to_string(selfId) +
                            " to layer A: the attach point would become a child of itself!"));
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "layercomponent", "Attach",
                        "Cannot attach entity " + std::to_string(holderId) +
                            " to layer B: the attach point would become a child of itself!"));
}
