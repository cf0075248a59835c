/*
 * Checks how layer attach points claim names, carry the nodes of layered entities in their groups
 * and give both up again. A layer's node hangs under the attach point that holds the layer's name
 * while its entity is in the scene, so the tests create entities and points in varying order, then
 * rename, replace or delete a point and look at the parents of the nodes. The names "root" and
 * "default" start out with the scene root's attach point; "default" can be taken over, "root"
 * cannot. The last fixture starts without a root attach point and sets it up after the entities.
 */
#include "bindingtest.h"
#include "logcapture.h"
#include "scenetest.h"

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/matrixtransformcomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <gtest/gtest.h>

#include <memory>

using VelmoraOSG::LayerAttachPointComponent;
using VelmoraOSG::LayerAttachPointSystem;
using VelmoraOSG::LayerComponent;
using VelmoraOSG::PositionAttitudeTransformComponent;

namespace {

class LayerAttachPointTest : public VelmoraTest::SceneTest
{
protected:
    /// The node that the entity's layer attaches (its transform's).
    osg::Node* NodeOf(Velmora::EntityId id)
    {
        // The entity must have a layer component, as the result of the lookup is dereferenced at
        // once.
        return GetLayerSystem().GetComponent(id)->GetAttachedComponentNode();
    }

    // Turns the lookup's success flag into a pointer, so that a name without an attach point
    // compares equal to null.
    LayerAttachPointComponent* Find(Velmora::StringId name)
    {
        LayerAttachPointComponent* point = nullptr;
        return GetAttachPointSystem().GetByName(name, point) ? point : nullptr;
    }

    /// The attach point's entity, from the record on its group.
    static Velmora::EntityId EntityOf(const LayerAttachPointComponent* point)
    {
        // Works for points that sit on an entity; the test with a point on the stack stays away
        // from this helper.
        return point->GetNodeEntity()->GetId();
    }

    /// Calls "getByName"; the text of the result, or "null".
    std::string GetByName(const std::vector<const Velmora::Property*>& arguments)
    {
        // The caller owns the returned property, hence the unique_ptr. A null result becomes the
        // text "null", which keeps a failed call apart from a valid answer of 0.
        std::unique_ptr<Velmora::Property> result(GetAttachPointSystem().CallScriptedMethod("getByName", arguments));
        return result == nullptr ? "null" : std::to_string(result->StringIdValue());
    }

    const Velmora::StringId mA = Velmora::SID("A");
    const Velmora::StringId mB = Velmora::SID("B");
};

}  // namespace

TEST_F(LayerAttachPointTest, RootStandsForRootAndDefault)
{
    LayerAttachPointSystem& system = GetAttachPointSystem();
    LayerAttachPointComponent* root = system.GetRootLayer();
    ASSERT_NE(nullptr, root);
    // One component answers to both names until another attach point asks for "default".
    EXPECT_EQ(root, system.GetDefaultLayer());
    EXPECT_EQ(GetRoot(), root->GetGroup());
    EXPECT_EQ(GetRoot(), system.GetSceneGraphRoot());
    EXPECT_EQ("Layer Attach Point root", GetRoot()->getName());
    EXPECT_NE(nullptr, root->GetNodeEntity());
    EXPECT_EQ(LayerAttachPointSystem::RootId, root->GetName());

    const Velmora::StringProperty defaultName("default");
    const Velmora::StringProperty unknown("nowhere");
    EXPECT_EQ(std::to_string(Velmora::SID("default")), GetByName({&defaultName}));
    // An unknown name is a valid question and yields the id 0; a call without an argument yields
    // no property at all and logs the usage.
    EXPECT_EQ("0", GetByName({&unknown}));

    VelmoraTest::LogCapture log;
    EXPECT_EQ("null", GetByName({}));
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "layerattachpointcomponent", "ScriptGetByName",
                        "Usage: getByName(name)"));
}

TEST_F(LayerAttachPointTest, SecondRootCallReusesTheEntityAndTakesDefaultBack)
{
    LayerAttachPointComponent* root = GetAttachPointSystem().GetRootLayer();
    const Velmora::EntityId rootEntity = EntityOf(root);
    // This point takes "default" away from the root, so that the second root call below has
    // something to take back.
    CreateAttachPoint(LayerAttachPointSystem::DefaultLayerId);
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    GetEntityManager().AddToScene(id);

    osg::ref_ptr<osg::Group> newRoot = new osg::Group;
    // The root component and its entity survive the call: the component receives the new group and
    // the name "default" returns to it.
    GetAttachPointSystem().CreateSceneGraphRootEntity(newRoot.get());
    EXPECT_EQ(root, GetAttachPointSystem().GetDefaultLayer());
    EXPECT_EQ(newRoot.get(), root->GetGroup());
    EXPECT_EQ(rootEntity, EntityOf(root));
    EXPECT_EQ("Layer Attach Point root", newRoot->getName());
    EXPECT_EQ(0u, GetRoot()->getNumParents());
    // The layer node stayed with the attach point that took "default" over.
    EXPECT_NE(newRoot.get(), NodeOf(id)->getParent(0));
}

TEST_F(LayerAttachPointTest, TakingOverDefaultMovesItsLayerNodesAndDeletionLeavesThemOut)
{
    const Velmora::EntityId id = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    // This entity has the same layer but is not added to the scene, which makes it the counterpart
    // to the first one.
    const Velmora::EntityId hidden = CreateLayeredEntity(LayerAttachPointSystem::DefaultLayerId);
    GetEntityManager().AddToScene(id);
    ASSERT_TRUE(GetRoot()->containsNode(NodeOf(id)));

    // Claiming the name moves the node already hanging under the root into the new point's group,
    // without a new scene message for the entity.
    LayerAttachPointComponent* point = CreateAttachPoint(LayerAttachPointSystem::DefaultLayerId);
    EXPECT_EQ(point, GetAttachPointSystem().GetDefaultLayer());
    EXPECT_EQ("Layer Attach Pointdefault", point->GetGroup()->getName());
    EXPECT_FALSE(GetRoot()->containsNode(NodeOf(id)));
    EXPECT_TRUE(point->GetGroup()->containsNode(NodeOf(id)));
    // Not in the scene: not attached by the take-over.
    EXPECT_EQ(0u, NodeOf(hidden)->getNumParents());

    // Deletion hands "default" back to the root attach point but does not hang the nodes there:
    // the entity is still in the scene and its node ends up with no parent.
    EXPECT_TRUE(GetEntityManager().DeleteComponent(EntityOf(point), LayerAttachPointComponent::TYPE));
    EXPECT_EQ(GetAttachPointSystem().GetRootLayer(), GetAttachPointSystem().GetDefaultLayer());
    EXPECT_EQ(0u, NodeOf(id)->getNumParents());
}

// "root" stays the scene root's: an attach point asking for it keeps its name, with an error
// record; taking "default" from the scene root works but says what it does, once.
TEST_F(LayerAttachPointTest, RootIsRefusedAndTakingDefaultFromTheRootIsLogged)
{
    LayerAttachPointComponent* root = GetAttachPointSystem().GetRootLayer();
    LayerAttachPointComponent* point = CreateAttachPoint(mA);
    const std::string entity = std::to_string(EntityOf(point));
    VelmoraTest::LogCapture log;
    point->SetStringId(LayerAttachPointComponent::NameId, LayerAttachPointSystem::RootId);
    point->Finished();
    // The refusal puts the name back to A, so the second call finds nothing to refuse and the log
    // holds a single record.
    point->Finished();
    EXPECT_EQ(root, GetAttachPointSystem().GetRootLayer());
    EXPECT_EQ(mA, point->GetName());
    EXPECT_EQ("Layer Attach PointA", point->GetGroup()->getName());
    const std::string refused = "Layer attach point of entity " + entity + ": the name root belongs to the scene root, keeping A";
    // Comparing the full list of texts, rather than looking for one, also proves that the second
    // call added nothing.
    EXPECT_EQ(std::vector<std::string>{refused}, log.Texts());
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "layerattachpointcomponent", "SetName", refused));

    log.Clear();
    // The same component now asks for "default", which the root still holds, and gets it with a
    // warning instead of an error.
    point->SetStringId(LayerAttachPointComponent::NameId, LayerAttachPointSystem::DefaultLayerId);
    point->Finished();
    EXPECT_EQ(point, GetAttachPointSystem().GetDefaultLayer());
    const std::string takeover = "Layer attach point of entity " + entity +
                                 " takes over default from the scene root: the entities on that layer are drawn "
                                 "only where its group hangs in the scene";
    EXPECT_EQ(std::vector<std::string>{takeover}, log.Texts());
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityWarning, "layerattachpointcomponent", "SetName", takeover));

    // From an attach point other than the root, "default" changes hands silently.
    log.Clear();
    CreateAttachPoint(LayerAttachPointSystem::DefaultLayerId);
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(LayerAttachPointTest, RenameKeepsEarlierNamesAndTheirNodes)
{
    const Velmora::EntityId onA = CreateLayeredEntity(mA);
    const Velmora::EntityId onB = CreateLayeredEntity(mB);
    GetEntityManager().AddToScene(onA);
    GetEntityManager().AddToScene(onB);
    // No attach point is called A yet, so the node of an entity in the scene waits without a
    // parent.
    EXPECT_EQ(0u, NodeOf(onA)->getNumParents());

    LayerAttachPointComponent* point = CreateAttachPoint(mA);
    EXPECT_TRUE(point->GetGroup()->containsNode(NodeOf(onA)));

    // A rename adds a name and does not give up the old one: afterwards the point is found under
    // both A and B, and its group holds the nodes of both layers.
    point->SetStringId(LayerAttachPointComponent::NameId, mB);
    point->Finished();
    EXPECT_EQ(point, Find(mA));
    EXPECT_EQ(point, Find(mB));
    EXPECT_EQ("Layer Attach PointB", point->GetGroup()->getName());
    EXPECT_TRUE(point->GetGroup()->containsNode(NodeOf(onA)));
    EXPECT_TRUE(point->GetGroup()->containsNode(NodeOf(onB)));

    // Back to a name it holds already: only the group is renamed.
    point->SetStringId(LayerAttachPointComponent::NameId, mA);
    point->Finished();
    EXPECT_EQ("Layer Attach PointA", point->GetGroup()->getName());
    // One node came from A and one from B; a count of 2 shows that returning to A hung neither of
    // them a second time.
    EXPECT_EQ(2u, point->GetGroup()->getNumChildren());

    // Every entry of a deleted attach point goes with it.
    GetEntityManager().DeleteComponent(EntityOf(point), LayerAttachPointComponent::TYPE);
    EXPECT_EQ(nullptr, Find(mA));
    EXPECT_EQ(nullptr, Find(mB));
    // The free function has to agree with the system's own lookup that the name is gone.
    EXPECT_EQ(nullptr, VelmoraOSG::GetAttachPoint(GetEntityManager(), mB));
}

TEST_F(LayerAttachPointTest, DeletingTheLoserOfANameRemovesTheName)
{
    LayerAttachPointComponent* first = CreateAttachPoint(mA);
    const Velmora::EntityId onA = CreateLayeredEntity(mA);
    GetEntityManager().AddToScene(onA);
    // The second claim on A wins: the lookup returns the newer point and the node moves from the
    // first group to the second.
    LayerAttachPointComponent* second = CreateAttachPoint(mA);
    EXPECT_EQ(second, Find(mA));
    EXPECT_TRUE(second->GetGroup()->containsNode(NodeOf(onA)));
    EXPECT_EQ(0u, first->GetGroup()->getNumChildren());

    // Deleting the first point removes the entry for A although the second one had taken it over.
    // The second point then can't be found by name, yet it keeps the node in its group.
    GetEntityManager().DeleteComponent(EntityOf(first), LayerAttachPointComponent::TYPE);
    EXPECT_EQ(nullptr, Find(mA));
    EXPECT_TRUE(second->GetGroup()->containsNode(NodeOf(onA)));
}

TEST_F(LayerAttachPointTest, DeletingTheRootRemovesRootAndDefault)
{
    LayerAttachPointComponent* root = GetAttachPointSystem().GetRootLayer();
    // Both names belong to this one component, so one deletion empties both lookups.
    EXPECT_TRUE(GetEntityManager().DeleteComponent(EntityOf(root), LayerAttachPointComponent::TYPE));
    EXPECT_EQ(nullptr, GetAttachPointSystem().GetRootLayer());
    EXPECT_EQ(nullptr, GetAttachPointSystem().GetDefaultLayer());

    // Without a root attach point a deleted "default" leaves no entry behind.
    LayerAttachPointComponent* point = CreateAttachPoint(LayerAttachPointSystem::DefaultLayerId);
    EXPECT_EQ(point, GetAttachPointSystem().GetDefaultLayer());
    // With a root present, deleting the holder of "default" would give the name back to the root;
    // here there is nobody to give it to.
    GetEntityManager().DeleteComponent(EntityOf(point), LayerAttachPointComponent::TYPE);
    EXPECT_EQ(nullptr, Find(LayerAttachPointSystem::DefaultLayerId));
    EXPECT_EQ(nullptr, VelmoraOSG::GetAttachPoint(GetEntityManager(), LayerAttachPointSystem::DefaultLayerId));
}

TEST_F(LayerAttachPointTest, NewGroupTakesTheLayerNodesAndLeavesOtherChildren)
{
    LayerAttachPointComponent* point = CreateAttachPoint(mA);
    const Velmora::EntityId onA = CreateLayeredEntity(mA);
    GetEntityManager().AddToScene(onA);
    // The reference keeps the old group alive after SetNode, because the checks below still look
    // into it.
    osg::ref_ptr<osg::Group> oldGroup = point->GetGroup();
    osg::ref_ptr<osg::Node> other = new osg::Node;
    // A child that no layer put there. It shows that the move goes by layer and not by the group's
    // list of children.
    oldGroup->addChild(other.get());

    osg::ref_ptr<osg::Group> group = new osg::Group;
    point->SetNode(group.get());
    EXPECT_EQ(group.get(), point->GetGroup());
    // SetNode writes the name with a space before the A, while Finished, as checked in the other
    // tests, writes "Layer Attach PointA" without one. Both spellings are compared exactly.
    EXPECT_EQ("Layer Attach Point A", group->getName());
    // The entity record moved along.
    const auto* record = dynamic_cast<const VelmoraOSG::EntityData*>(group->getUserData());
    ASSERT_NE(nullptr, record);
    EXPECT_NE(nullptr, record->GetEntity());
    EXPECT_EQ(nullptr, oldGroup->getUserData());
    EXPECT_TRUE(group->containsNode(NodeOf(onA)));
    // The layer's node is the single child that moved; the foreign node remained in the old group.
    EXPECT_EQ(1u, group->getNumChildren());
    EXPECT_TRUE(oldGroup->containsNode(other.get()));
    EXPECT_FALSE(oldGroup->containsNode(NodeOf(onA)));
}

TEST_F(LayerAttachPointTest, WithoutEntityOnlyRenames)
{
    // The component lives on the stack and belongs to no entity, so it has no system to register
    // with: its group is renamed, but a lookup of the name finds nothing.
    LayerAttachPointComponent point;
    point.SetStringId(LayerAttachPointComponent::NameId, mA);
    point.Finished();
    EXPECT_EQ("Layer Attach PointA", point.GetGroup()->getName());
    EXPECT_EQ(nullptr, Find(mA));

    osg::ref_ptr<osg::Group> group = new osg::Group;
    point.SetNode(group.get());
    EXPECT_EQ(group.get(), point.GetGroup());
    EXPECT_EQ("Layer Attach Point A", group->getName());
}

TEST_F(LayerAttachPointTest, WithoutLayerSystemAttachPointsStillRegister)
{
    // Removing a system from the manager does not delete it, so the pointer is kept for the delete
    // that follows.
    VelmoraOSG::LayerSystem* layers = &GetLayerSystem();
    GetEntityManager().RemoveEntitySystem(*layers);
    delete layers;

    LayerAttachPointComponent* point = CreateAttachPoint(mA);
    EXPECT_EQ(point, Find(mA));
    osg::ref_ptr<osg::Group> group = new osg::Group;
    // Replacing the group and deleting the point both have layer nodes to look after when a layer
    // system exists; each has to work without one.
    point->SetNode(group.get());
    EXPECT_EQ(group.get(), point->GetGroup());
    EXPECT_TRUE(GetEntityManager().DeleteComponent(EntityOf(point), LayerAttachPointComponent::TYPE));
    EXPECT_EQ(nullptr, Find(mA));
}

namespace {

// A host that loads its map before setting up the scene graph: the scene systems run, but no root
// attach point exists yet.
class BeforeRootTest : public VelmoraTest::BindingTest
{
protected:
    // Adds the systems for transforms, attach points and layers but leaves out
    // CreateSceneGraphRootEntity, so that at first neither "root" nor "default" has an attach
    // point.
    BeforeRootTest()
    {
        Velmora::EntityManager& entityManager = GetEntityManager();
        entityManager.AddEntitySystem(*new VelmoraOSG::TransformSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::MatrixTransformSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::PositionAttitudeTransformSystem(entityManager));
        entityManager.AddEntitySystem(*new LayerAttachPointSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraOSG::LayerSystem(entityManager));
    }

    /// The node of a new entity whose layer attaches its transform to the layer.
    osg::Node* CreateLayeredNode(Velmora::StringId layer, bool inScene)
    {
        Velmora::Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        Velmora::Component* component = nullptr;
        GetEntityManager().CreateComponent(entity->GetId(), PositionAttitudeTransformComponent::TYPE, component);
        GetEntityManager().CreateComponent(entity->GetId(), LayerComponent::TYPE, component);
        auto* layerComponent = static_cast<LayerComponent*>(component);
        // The layer and the attached component are set before the entity enters the scene, so the
        // entry finds a complete layer and lacks nothing but the attach point.
        layerComponent->SetLayer(layer);
        layerComponent->SetAttachedComponent(PositionAttitudeTransformComponent::TYPE);
        if (inScene)
        {
            GetEntityManager().AddToScene(entity->GetId());
        }
        return layerComponent->GetAttachedComponentNode();
    }
};

}  // namespace

TEST_F(BeforeRootTest, EntitiesInTheSceneAttachWhenTheRootComes)
{
    osg::Node* onDefault = CreateLayeredNode(LayerAttachPointSystem::DefaultLayerId, true);
    osg::Node* onRoot = CreateLayeredNode(LayerAttachPointSystem::RootId, true);
    osg::Node* outOfScene = CreateLayeredNode(LayerAttachPointSystem::DefaultLayerId, false);
    ASSERT_EQ(0u, onDefault->getNumParents());

    const osg::ref_ptr<osg::Group> root = new osg::Group;
    VelmoraTest::LogCapture log;
    LayerAttachPointSystem* system = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(system));
    // Creating the root claims both names at once, and the layers waiting for either of them hang
    // their nodes in this call.
    system->CreateSceneGraphRootEntity(root.get());

    EXPECT_TRUE(root->containsNode(onDefault));
    EXPECT_TRUE(root->containsNode(onRoot));
    EXPECT_EQ(0u, outOfScene->getNumParents());
    // Two of the three nodes belong to entities in the scene, one on "default" and one on "root";
    // both go into the same group.
    EXPECT_EQ(2u, root->getNumChildren());
    for (const VelmoraTest::LogRecord& record : log.Records())
    {
        // Records of a lower level are accepted here; an error would mean that setting up the root
        // late is treated as a failure.
        EXPECT_NE(Velmora::LogLevel::SeverityError, record.level) << record.text;
    }
}
