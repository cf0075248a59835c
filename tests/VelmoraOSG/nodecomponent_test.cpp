/*
 * Exercises the tie between an OSG node and an entity: an EntityData record sits in the node's
 * user data while the component is on the entity, moves to a replacement node and is emptied when
 * the component goes. The fixture registers the system and makes one entity. Tests about the
 * record create their component through the entity manager, while the others construct a
 * NodeComponent directly, which leaves it off an entity. The last tests put such a component
 * around a small tree to see how far a node mask spreads.
 */
#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/stringid.h>

#include "bindingtest.h"
#include "logcapture.h"

#include <osg/Geode>
#include <osg/Group>
#include <osg/Switch>

#include <gtest/gtest.h>

using namespace Velmora;
using VelmoraOSG::EntityData;
using VelmoraOSG::NodeComponent;
using VelmoraOSG::NodeSystem;
using VelmoraTest::LogCapture;

namespace {

class NodeComponentTest : public VelmoraTest::BindingTest
{
protected:
    NodeComponentTest()
    {
        // Registered before a component is created, because the manager reaches components of this
        // type through the system.
        GetEntityManager().AddEntitySystem(*new NodeSystem(GetEntityManager()));
        GetEntityManager().CreateEntity(mEntity);
    }

    NodeComponent& CreateNodeComponent()
    {
        Component* component = nullptr;
        EXPECT_TRUE(GetEntityManager().CreateComponent(mEntity->GetId(), NodeComponent::TYPE, component));
        // The reference cast throws std::bad_cast for a component of another type, so the test
        // ends there instead of working on the wrong object.
        return dynamic_cast<NodeComponent&>(*component);
    }

    Entity* mEntity = nullptr;
};

// Gives null both for missing user data and for user data of another class, so callers check the
// result before they dereference it.
const EntityData* RecordOf(const osg::Node& node)
{
    return dynamic_cast<const EntityData*>(node.getUserData());
}

TEST_F(NodeComponentTest, TheNodeIsNamedAfterTheComponent)
{
    NodeComponent plain;
    EXPECT_EQ(plain.GetType(), SID("Node"));
    EXPECT_EQ(plain.GetNode()->getName(), "NodeComponent");
    EXPECT_EQ(plain.GetNode()->getUserData(), nullptr);

    osg::ref_ptr<osg::Group> existing = new osg::Group;
    existing->setName("Mesh");
    NodeComponent around(existing.get());
    EXPECT_EQ(around.GetNode(), existing.get());
    EXPECT_EQ(existing->getName(), "NodeComponent");
}

TEST_F(NodeComponentTest, TheNodeRecordsTheEntityWhileTheComponentIsOnIt)
{
    NodeComponent& component = CreateNodeComponent();
    // The ref_ptr keeps the node alive after DeleteComponent, so that its record can still be
    // read.
    osg::ref_ptr<osg::Node> node = component.GetNode();
    EXPECT_EQ(component.GetNodeEntity(), mEntity);
    ASSERT_NE(RecordOf(*node), nullptr);
    EXPECT_EQ(RecordOf(*node)->GetEntity(), mEntity);

    ASSERT_TRUE(GetEntityManager().GetEntitySystem(NodeComponent::TYPE)->DeleteComponent(mEntity->GetId()));
    // The node outlives its component, marked as without entity.
    ASSERT_NE(RecordOf(*node), nullptr);
    EXPECT_EQ(RecordOf(*node)->GetEntity(), nullptr);
}

TEST_F(NodeComponentTest, ARecordNeverNamesAnEntityItsComponentNoLongerHas)
{
    osg::ref_ptr<osg::Node> node = CreateNodeComponent().GetNode();
    osg::ref_ptr<osg::Group> parent = new osg::Group;
    parent->addChild(node.get());
    ASSERT_EQ(RecordOf(*node)->GetEntityId(), mEntity->GetId());

    // The system's destructor deletes its components without telling them.
    EntitySystem* system = GetEntityManager().GetEntitySystem(NodeComponent::TYPE);
    // Removed first, so that the manager no longer refers to the system when it is deleted by
    // hand.
    GetEntityManager().RemoveEntitySystem(*system);
    delete system;
    ASSERT_NE(RecordOf(*node), nullptr);
    EXPECT_EQ(RecordOf(*node)->GetEntity(), nullptr);
    EXPECT_EQ(RecordOf(*node)->GetEntityId(), 0u);

    // A record that outlives its entity resolves to nothing instead of the freed entity.
    Entity* other = nullptr;
    GetEntityManager().CreateEntity(other);
    // Copied out now, because the entity pointer must not be dereferenced once KillEntity has run.
    const EntityId otherId = other->GetId();
    osg::ref_ptr<EntityData> record = new EntityData(other);
    EXPECT_EQ(record->GetEntity(), other);
    GetEntityManager().KillEntity(otherId);
    EXPECT_EQ(record->GetEntity(), nullptr);
    // The id stays in the record although it no longer resolves; above, the deleted component
    // reset the id to 0 as well.
    EXPECT_EQ(record->GetEntityId(), otherId);
}

TEST_F(NodeComponentTest, ForeignUserDataNamesNoEntity)
{
    NodeComponent component;
    // A group is reference counted and thus accepted as user data, but it is no EntityData, so the
    // lookup must give null instead of misreading it.
    component.GetNode()->setUserData(new osg::Group);
    EXPECT_EQ(component.GetNodeEntity(), nullptr);
}

TEST_F(NodeComponentTest, ClearingFromTheParentWithoutEntityLogsAnError)
{
    NodeComponent& component = CreateNodeComponent();
    LogCapture log;

    // The first call takes the component off its entity silently; the second then finds no entity
    // and logs, which makes one record in total.
    component.ClearFromParent();
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(component.GetNodeEntity(), nullptr);

    component.ClearFromParent();
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "nodecomponent", "ClearFromParent",
                        "Cannot clear from parent: Does not belong to an entity!"));
    EXPECT_EQ(log.Records().size(), 1u);
}

TEST_F(NodeComponentTest, SettingTheNodeLeavesEveryParentAndCarriesTheRecord)
{
    NodeComponent& component = CreateNodeComponent();
    osg::ref_ptr<osg::Node> oldNode = component.GetNode();
    osg::ref_ptr<osg::Group> first = new osg::Group;
    osg::ref_ptr<osg::Group> second = new osg::Group;
    first->addChild(oldNode.get());
    // Two parents, because detaching from the first one alone would pass with a single parent.
    second->addChild(oldNode.get());

    osg::ref_ptr<osg::Node> newNode = new osg::Node;
    // Foreign user data on the new node has to give way to the entity record, while the node's
    // name stays.
    newNode->setUserData(new osg::Group);
    newNode->setName("Replacement");
    component.SetNode(newNode.get());

    EXPECT_EQ(component.GetNode(), newNode.get());
    EXPECT_EQ(oldNode->getNumParents(), 0u);
    EXPECT_EQ(first->getNumChildren(), 0u);
    EXPECT_EQ(second->getNumChildren(), 0u);
    EXPECT_EQ(oldNode->getUserData(), nullptr);
    EXPECT_EQ(component.GetNodeEntity(), mEntity);
    EXPECT_EQ(newNode->getName(), "Replacement");
    EXPECT_EQ(newNode->getNumParents(), 0u);
}

TEST_F(NodeComponentTest, SettingTheHeldNodeAgainKeepsItDetached)
{
    NodeComponent& component = CreateNodeComponent();
    osg::ref_ptr<osg::Node> node = component.GetNode();
    osg::ref_ptr<osg::Group> parent = new osg::Group;
    parent->addChild(node.get());

    // Old and new node are the same here, so clearing the old node's record must not wipe the one
    // that the new node needs.
    component.SetNode(node.get());

    EXPECT_EQ(component.GetNode(), node.get());
    EXPECT_EQ(node->getNumParents(), 0u);
    EXPECT_EQ(component.GetNodeEntity(), mEntity);
}

TEST_F(NodeComponentTest, OffAnEntityTheNewNodeGetsNoRecord)
{
    NodeComponent component;
    osg::ref_ptr<osg::Node> newNode = new osg::Node;
    component.SetNode(newNode.get());
    EXPECT_EQ(component.GetNode(), newNode.get());
    EXPECT_EQ(newNode->getUserData(), nullptr);
}

// A held group with a hidden child subtree, a geode and a plain node below it.
struct MaskedTree
{
    // The root and the geode keep OSG's default mask 0xFFFFFFFF; the other three get distinct
    // values, so an unwanted write shows up.
    MaskedTree()
        : root(new osg::Group)
        , hidden(new osg::Switch)
        , belowHidden(new osg::Group)
        , geode(new osg::Geode)
        , plain(new osg::Node)
    {
        hidden->setNodeMask(0);
        hidden->addChild(belowHidden.get());
        root->addChild(hidden.get());
        root->addChild(geode.get());
        root->addChild(plain.get());
        belowHidden->setNodeMask(0x1);
        plain->setNodeMask(0x2);
    }

    osg::ref_ptr<osg::Group> root;
    osg::ref_ptr<osg::Switch> hidden;
    osg::ref_ptr<osg::Group> belowHidden;
    osg::ref_ptr<osg::Geode> geode;
    osg::ref_ptr<osg::Node> plain;
};

TEST_F(NodeComponentTest, ARecursiveMaskReachesTheVisibleGroupsOnly)
{
    MaskedTree tree;
    NodeComponent component(tree.root.get());

    // The root and the geode take the mask. The switch has mask 0 and ends the descent, so the
    // group below it keeps 0x1, and the plain node keeps 0x2 because it is no group.
    component.SetNodeMask(VelmoraOSG::NodeMaskVisible, true);

    EXPECT_EQ(component.GetNodeMask(), VelmoraOSG::NodeMaskVisible);
    EXPECT_EQ(tree.geode->getNodeMask(), VelmoraOSG::NodeMaskVisible);
    EXPECT_EQ(tree.hidden->getNodeMask(), 0u);
    EXPECT_EQ(tree.belowHidden->getNodeMask(), 0x1u);
    EXPECT_EQ(tree.plain->getNodeMask(), 0x2u);
}

TEST_F(NodeComponentTest, ARecursiveMaskLeavesAPlainOrHiddenHeldNode)
{
    osg::ref_ptr<osg::Node> plain = new osg::Node;
    plain->setNodeMask(0x2);
    NodeComponent plainComponent(plain.get());
    // The recursive form skips a plain node even when it is the held one, so 0x2 stays.
    plainComponent.SetNodeMask(0x360, true);
    EXPECT_EQ(plainComponent.GetNodeMask(), 0x2u);

    MaskedTree tree;
    // With mask 0 the held root counts as hidden, and the geode below it is not reached either.
    tree.root->setNodeMask(0);
    NodeComponent hiddenComponent(tree.root.get());
    hiddenComponent.SetNodeMask(0x360, true);
    EXPECT_EQ(hiddenComponent.GetNodeMask(), 0u);
    EXPECT_EQ(tree.geode->getNodeMask(), 0xFFFFFFFFu);
}

TEST_F(NodeComponentTest, APlainMaskChangesTheHeldNodeOnly)
{
    MaskedTree tree;
    NodeComponent component(tree.root.get());
    component.SetNodeMask(0x3E0, false);
    EXPECT_EQ(component.GetNodeMask(), 0x3E0u);
    EXPECT_EQ(tree.geode->getNodeMask(), 0xFFFFFFFFu);

    osg::ref_ptr<osg::Node> plain = new osg::Node;
    NodeComponent plainComponent(plain.get());
    // Without recursion the node's class does not matter: the plain node that the recursive form
    // skips takes the mask, here 0.
    plainComponent.SetNodeMask(0, false);
    EXPECT_EQ(plain->getNodeMask(), 0u);
}

}  // namespace
