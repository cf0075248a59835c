/*
 * Checks how a group component turns a list of component names into children of an OSG group. The
 * fixture puts a group, a node component and a component without a node on one entity; the tests
 * set the list or add and remove single children, then compare the stored list, the links in the
 * scene graph and the captured log. List and links are checked apart because they can differ: a
 * listed name that cannot be attached stays in the list. Where a log capture starts decides which
 * records a test counts.
 */
#include <VelmoraOSG/groupcomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapsystem.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include "bindingtest.h"
#include "datafolder.h"
#include "logcapture.h"
#include "testentities.h"

#include <osg/Group>
#include <osg/MatrixTransform>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::GroupComponent;
using VelmoraOSG::GroupSystem;
using VelmoraOSG::NodeComponent;
using VelmoraOSG::NodeSystem;
using VelmoraTest::LogCapture;

namespace {

// The texts have to match the logged wording exactly; if they drift apart, a check that expects
// zero records passes without testing anything.
const char* const kMultipleParents = "A node component is child of multiple node components!";
const char* const kNotANode = "Cannot attach as child: Not a node component!";
const char* const kCycle = "Cannot attach as child: the group would become a child of itself!";

// A group component of a derived kind, which adopts its children under its own type.
class FrameComponent : public GroupComponent
{
public:
    static const ComponentType TYPE;

    FrameComponent()
        : GroupComponent(new osg::MatrixTransform)
    {
    }

    ComponentType GetType() const override { return TYPE; }
};

const ComponentType FrameComponent::TYPE = SID("Frame");

// An entity with a group, a node component and a component that carries no node.
class GroupComponentTest : public VelmoraTest::BindingTest
{
protected:
    GroupComponentTest()
    {
        // The systems are added before any component is made, and CreateEntity fills mEntity,
        // which Create reads, so this order has to stay.
        EntityManager& entityManager = GetEntityManager();
        entityManager.AddEntitySystem(*new NodeSystem(entityManager));
        entityManager.AddEntitySystem(*new GroupSystem(entityManager));
        entityManager.AddEntitySystem(*new VelmoraTest::AlphaSystem(entityManager));
        entityManager.CreateEntity(mEntity);
        mGroup = &Create<GroupComponent>();
        mChild = &Create<NodeComponent>();
        Create<VelmoraTest::AlphaComponent>();
    }

    FrameComponent& CreateFrame()
    {
        // The frame system is registered here, so only tests that ask for a frame have it. The
        // frame joins mGroup on the same entity, which lets each look up the other by type.
        EntityManager& entityManager = GetEntityManager();
        entityManager.AddEntitySystem(*new DefaultEntitySystem<FrameComponent>(entityManager, GroupComponent::TYPE));
        return Create<FrameComponent>();
    }

    template <typename T>
    T& Create()
    {
        Component* component = nullptr;
        EXPECT_TRUE(GetEntityManager().CreateComponent(mEntity->GetId(), T::TYPE, component));
        return dynamic_cast<T&>(*component);
    }

    // The elements are allocated with new and belong to the caller, who deletes them once the list
    // has been used.
    static PropertyVector ListOf(const std::vector<std::string>& names)
    {
        PropertyVector list;
        for (const std::string& name : names)
        {
            list.push_back(new StringIdProperty(SID(name)));
        }
        return list;
    }

    // Sets "Children" through the property, as scene files and messages do.
    void SetChildrenProperty(const std::vector<std::string>& names)
    {
        PropertyVector list = ListOf(names);
        // The elements have to live until this call returns and are deleted right after it. The
        // tests read the list back later, so they also depend on the component keeping copies of
        // its own.
        mGroup->Get(GroupComponent::ChildrenId)->SetFrom(ArrayProperty(list));
        for (Property* element : list)
        {
            delete element;
        }
    }

    std::vector<std::string> ListedNames() const
    {
        std::vector<std::string> names;
        for (const Property* element : mGroup->GetChildren())
        {
            names.push_back(GetStringFromSID(element->StringIdValue()));
        }
        return names;
    }

    // containsNode looks at direct children only. The attachment group is dereferenced, so this
    // may be asked only while the group component holds an osg::Group.
    bool Attached(const NodeComponent& child) const
    {
        return mGroup->GetAttachmentGroup()->containsNode(child.GetNode());
    }

    Entity* mEntity = nullptr;
    GroupComponent* mGroup = nullptr;
    NodeComponent* mChild = nullptr;
};

TEST_F(GroupComponentTest, AGroupHoldsAGroupNamedAfterTheComponent)
{
    EXPECT_EQ(mGroup->GetType(), SID("Group"));
    EXPECT_EQ(mGroup->GetNode()->getName(), "GroupComponent");
    EXPECT_EQ(mGroup->GetGroup(), mGroup->GetNode());
    EXPECT_EQ(mGroup->GetAttachmentGroup(), mGroup->GetGroup());
    EXPECT_TRUE(mGroup->GetChildren().empty());

    // A search for node components that includes derived types finds the group.
    Component* found = nullptr;
    EXPECT_TRUE(GetEntityManager().GetComponent(mEntity->GetId(), NodeComponent::TYPE, found, true));
    EXPECT_NE(found, nullptr);
}

TEST_F(GroupComponentTest, ChildrenAttachTheListedNodeComponentsAndKeepEveryElement)
{
    LogCapture log;
    SetChildrenProperty({"Node", "Alpha", "Missing"});

    EXPECT_TRUE(Attached(*mChild));
    // Three names give one child: "Alpha" exists but carries no node, and "Missing" names no
    // component. The first is logged as an error, the second as a warning, which makes the two
    // records counted below.
    EXPECT_EQ(mGroup->GetGroup()->getNumChildren(), 1u);
    EXPECT_EQ(mChild->GetParentComponentType(), GroupComponent::TYPE);
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Node", "Alpha", "Missing"}));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groupcomponent", "SetChildren", kNotANode));
    EXPECT_TRUE(log.Has(LogLevel::SeverityWarning, "groupcomponent", "SetChildren",
                        "Could not attach component to group, not found: Missing"));
    EXPECT_EQ(log.Records().size(), 2u);
}

TEST_F(GroupComponentTest, AChildNamedTwiceIsAttachedTwice)
{
    LogCapture log;
    SetChildrenProperty({"Node", "Node"});

    EXPECT_EQ(mGroup->GetGroup()->getNumChildren(), 2u);
    EXPECT_EQ(mChild->GetNode()->getNumParents(), 2u);
    // The first attachment finds the node without a parent and is silent; the second finds it
    // under this group already, so two attachments give one record.
    EXPECT_EQ(log.Count(kMultipleParents), 1u);
}

TEST_F(GroupComponentTest, AChildWithAnotherParentIsReportedAndAttached)
{
    osg::ref_ptr<osg::Group> elsewhere = new osg::Group;
    elsewhere->addChild(mChild->GetNode());
    LogCapture log;

    SetChildrenProperty({"Node"});

    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groupcomponent", "SetChildren", kMultipleParents));
    EXPECT_TRUE(Attached(*mChild));
    EXPECT_EQ(mChild->GetNode()->getNumParents(), 2u);
}

// A group never hangs below itself, directly or through a group it holds: the scene graph
// would have a cycle that every traversal follows for ever.
TEST_F(GroupComponentTest, AGroupIsNeverAttachedBelowItself)
{
    FrameComponent& frame = CreateFrame();
    LogCapture log;
    // The refused "Group" stays listed and does not stop the names after it: "Node" is attached
    // all the same.
    SetChildrenProperty({"Group", "Node"});
    EXPECT_FALSE(Attached(*mGroup));
    EXPECT_TRUE(Attached(*mChild));
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Group", "Node"}));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groupcomponent", "SetChildren", kCycle));
    EXPECT_FALSE(mGroup->AddChildComponent(GroupComponent::TYPE));

    // The frame holds the group; the group may not take the frame in turn.
    ASSERT_TRUE(frame.AddChildComponent(GroupComponent::TYPE));
    EXPECT_FALSE(mGroup->AddChildComponent(FrameComponent::TYPE));
    SetChildrenProperty({"Frame"});
    // Four attempts have been refused by now, two through lists and two through AddChildComponent,
    // yet the text is expected twice: a false result does not imply such a record.
    EXPECT_EQ(log.Count(kCycle), 2u);
    EXPECT_EQ(mGroup->GetGroup()->getNumChildren(), 0u);
    EXPECT_EQ(frame.GetGroup()->getNumChildren(), 1u);
}

TEST_F(GroupComponentTest, TheOwnListHandedBackIsKept)
{
    SetChildrenProperty({"Node", "Missing"});
    LogCapture log;

    // PropertyVector holds pointers, so the argument refers to the elements the component is about
    // to replace; they have to be copied before the old ones are freed. The zero count below also
    // shows that the node is detached before it is attached again, since it would otherwise be
    // reported as having a parent.
    mGroup->SetChildren(mGroup->GetChildren());

    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Node", "Missing"}));
    EXPECT_TRUE(Attached(*mChild));
    EXPECT_EQ(log.Count(kMultipleParents), 0u);
}

TEST_F(GroupComponentTest, SettingChildrenEmptiesTheAttachmentGroupOfForeignNodes)
{
    SetChildrenProperty({"Node"});
    osg::ref_ptr<osg::Node> foreign = new osg::Node;
    // Added straight to the OSG group, so the component's list does not know this node. An empty
    // list removes it too: the attachment group is cleared whole, not name by name.
    mGroup->GetAttachmentGroup()->addChild(foreign.get());

    SetChildrenProperty({});

    EXPECT_EQ(mGroup->GetGroup()->getNumChildren(), 0u);
    EXPECT_TRUE(mGroup->GetChildren().empty());
}

TEST_F(GroupComponentTest, AComponentCreatedLaterIsAttachedWhenTheListIsSetAgain)
{
    EntityManager& entityManager = GetEntityManager();
    // From here on mChild no longer points at a live component, so the rest of the test uses the
    // reference that Create returns.
    ASSERT_TRUE(entityManager.GetEntitySystem(NodeComponent::TYPE)->DeleteComponent(mEntity->GetId()));
    LogCapture log;
    SetChildrenProperty({"Node"});
    EXPECT_EQ(log.Count("Could not attach component to group, not found: Node"), 1u);
    EXPECT_EQ(mGroup->GetGroup()->getNumChildren(), 0u);

    NodeComponent& child = Create<NodeComponent>();
    EXPECT_FALSE(Attached(child));
    mGroup->SetChildren(mGroup->GetChildren());
    EXPECT_TRUE(Attached(child));
}

TEST_F(GroupComponentTest, AGroupOffAnEntityStoresTheListOnly)
{
    // Without an entity there are no components to look names up in: the list is stored and old
    // children are removed, but nothing is attached or logged.
    GroupComponent loose;
    osg::ref_ptr<osg::Node> foreign = new osg::Node;
    loose.GetGroup()->addChild(foreign.get());
    LogCapture log;

    PropertyVector list = ListOf({"Node"});
    loose.SetChildren(list);
    delete list.front();

    EXPECT_EQ(loose.GetChildren().size(), 1u);
    EXPECT_EQ(loose.GetGroup()->getNumChildren(), 0u);
    EXPECT_TRUE(log.Records().empty());
    EXPECT_FALSE(loose.AddChildComponent(NodeComponent::TYPE));
}

TEST_F(GroupComponentTest, AddingAndRemovingSingleChildren)
{
    LogCapture log;
    // A single add is stricter than a list: a name that cannot be attached is refused and not
    // stored, so the list stays empty.
    EXPECT_FALSE(mGroup->AddChildComponent(SID("Missing")));
    EXPECT_FALSE(mGroup->AddChildComponent(SID("Alpha")));
    EXPECT_TRUE(mGroup->GetChildren().empty());

    SetChildrenProperty({"Missing"});
    EXPECT_TRUE(mGroup->AddChildComponent(NodeComponent::TYPE));
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Missing", "Node"}));
    EXPECT_TRUE(Attached(*mChild));
    EXPECT_EQ(mChild->GetParentComponentType(), GroupComponent::TYPE);

    EXPECT_TRUE(mGroup->RemoveChildComponent(NodeComponent::TYPE));
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Missing"}));
    EXPECT_FALSE(Attached(*mChild));
    EXPECT_EQ(mChild->GetParentComponentType(), 0u);

    // Not listed any more: the node is detached all the same, the answer is false.
    mGroup->GetAttachmentGroup()->addChild(mChild->GetNode());
    EXPECT_FALSE(mGroup->RemoveChildComponent(NodeComponent::TYPE));
    EXPECT_FALSE(Attached(*mChild));
    EXPECT_FALSE(mGroup->RemoveChildComponent(SID("Alpha")));
    // Setting the list wrote this one record. The refused add at the start left none with this
    // text, and adding or removing "Node" did not report the missing name again.
    EXPECT_EQ(log.Count("Could not attach component to group, not found: Missing"), 1u);
}

TEST_F(GroupComponentTest, ADerivedGroupAdoptsUnderItsOwnType)
{
    FrameComponent& frame = CreateFrame();
    EXPECT_TRUE(frame.AddChildComponent(NodeComponent::TYPE));
    // The child records the type that GetType returns for the adopting component. The node's name,
    // in contrast, is the base class's, even for a transform.
    EXPECT_EQ(mChild->GetParentComponentType(), FrameComponent::TYPE);
    EXPECT_EQ(frame.GetNode()->getName(), "GroupComponent");
}

TEST_F(GroupComponentTest, ANewNodeOfAChildHangsUnderTheGroupOnly)
{
    SetChildrenProperty({"Node"});
    osg::ref_ptr<osg::Node> oldNode = mChild->GetNode();
    osg::ref_ptr<osg::Group> elsewhere = new osg::Group;
    elsewhere->addChild(oldNode.get());

    osg::ref_ptr<osg::Node> newNode = new osg::Node;
    mChild->SetNode(newNode.get());

    // Both parents are gone, the group and the outside one: the component takes its old node out
    // of every parent, not only out of the group that adopted it.
    EXPECT_EQ(oldNode->getNumParents(), 0u);
    EXPECT_EQ(newNode->getNumParents(), 1u);
    EXPECT_TRUE(Attached(*mChild));

    // The held node set again: detached, then hung under the group again.
    elsewhere->addChild(newNode.get());
    mChild->SetNode(newNode.get());
    EXPECT_EQ(newNode->getNumParents(), 1u);
    EXPECT_TRUE(Attached(*mChild));
}

TEST_F(GroupComponentTest, ALeavingGroupLeavesItsParentAndKeepsItsChildren)
{
    SetChildrenProperty({"Node"});
    FrameComponent& frame = CreateFrame();
    ASSERT_TRUE(frame.AddChildComponent(GroupComponent::TYPE));
    // Both nodes are held here because deleting the component could drop the last reference to the
    // group node, and the link checked at the end would go with it.
    osg::ref_ptr<osg::Node> childNode = mChild->GetNode();
    osg::ref_ptr<osg::Group> groupNode = mGroup->GetGroup();

    ASSERT_TRUE(GetEntityManager().GetEntitySystem(GroupComponent::TYPE)->DeleteComponent(mEntity->GetId()));

    EXPECT_FALSE(frame.GetGroup()->containsNode(groupNode.get()));
    EXPECT_TRUE(groupNode->containsNode(childNode.get()));
}

TEST_F(GroupComponentTest, ARemovedChildLeavesTheAttachmentGroup)
{
    SetChildrenProperty({"Node"});
    osg::ref_ptr<osg::Node> childNode = mChild->GetNode();

    ASSERT_TRUE(GetEntityManager().GetEntitySystem(NodeComponent::TYPE)->DeleteComponent(mEntity->GetId()));

    EXPECT_EQ(childNode->getNumParents(), 0u);
    EXPECT_EQ(mGroup->GetGroup()->getNumChildren(), 0u);
}

TEST_F(GroupComponentTest, AGroupHoldingANodeThatIsNoGroupAttachesNothing)
{
    osg::ref_ptr<osg::Node> plain = new osg::Node;
    // A plain osg::Node cannot have children, so both group getters give null from here on. The
    // list is still stored, but adding and removing single children both answer false.
    mGroup->SetNode(plain.get());

    EXPECT_EQ(mGroup->GetGroup(), nullptr);
    EXPECT_EQ(mGroup->GetAttachmentGroup(), nullptr);
    SetChildrenProperty({"Node"});
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Node"}));
    EXPECT_FALSE(mGroup->AddChildComponent(NodeComponent::TYPE));
    EXPECT_FALSE(mGroup->RemoveChildComponent(NodeComponent::TYPE));
}

// A spawner's group lists a component that the entity adds itself: every component of a map's
// entity exists before any gets its values, so the child is attached; a name still missing is
// reported with the map and the entity besides the group's own record.
TEST_F(GroupComponentTest, AMapsGroupFindsTheEntitysOwnComponentsAndNamesWhatIsMissing)
{
    VelmoraTest::DataFolder folder;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LoadMap reads it. The entity supplies "Node" itself; "Nodes" is the name meant to be
    // missing.
    std::ofstream(folder.PathOf("frames.velmap"))
        << "<map><spawner name=\"Framed\"><component type=\"Group\"><arrayproperty name=\"Children\">"
           "<stringproperty name=\"0\">Node</stringproperty><stringproperty name=\"1\">Nodes</stringproperty>"
           "</arrayproperty></component></spawner>"
           "<entity spawner=\"Framed\"><component type=\"Map\"><stringproperty name=\"UniqueId\">framed"
           "</stringproperty></component><component type=\"Node\"/></entity></map>";
    MapSystem* maps = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(maps));
    LogCapture log;
    ASSERT_TRUE(maps->LoadMap("frames.velmap"));

    Entity* loaded = nullptr;
    ASSERT_TRUE(maps->GetEntityByUniqueId("framed", loaded));
    GroupComponent* group = nullptr;
    NodeComponent* node = nullptr;
    ASSERT_TRUE(loaded->GetComponent(group));
    ASSERT_TRUE(loaded->GetComponent(node));
    EXPECT_TRUE(group->GetAttachmentGroup()->containsNode(node->GetNode()));
    // Texts are compared in full and in order: the group's own record comes first, then the one
    // naming entity and map. A further record would fail the test too.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Could not attach component to group, not found: Nodes",
                               "Group of entity framed (map frames.velmap): lists Nodes in Children, but the "
                               "entity has no such component"}));
}

}  // namespace
