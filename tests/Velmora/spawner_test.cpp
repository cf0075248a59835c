/*
 * Checks how spawners hold component values, merge them along a chain of parents and put them onto
 * an entity, and how MapSystem stores, finds and deletes spawners by name. The first tests build
 * spawners alone; the others use a fixture with a fresh entity manager and its systems. Alpha and
 * Beta components write their hooks into a shared journal, so the tests can check the order of the
 * steps in Spawn and not just the outcome. Log captures and message recorders are set up before
 * the action they watch.
 */
#include <Velmora/spawner.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapsystem.h>
#include <Velmora/startup.h>
#include <Velmora/systemmessages.h>

#include "logcapture.h"
#include "messagereaction.h"
#include "messagerecorder.h"
#include "testentities.h"

#include <gtest/gtest.h>

#include <osg/observer_ptr>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

using Names = std::vector<std::string>;

// Builds a component's values inline. The properties come from new and nothing here deletes them,
// so the group is relied on to take them over.
GroupProperty Values(std::initializer_list<std::pair<StringId, Property*>> values)
{
    GroupProperty group;
    for (const auto& value : values)
    {
        group.Add(value.first, value.second);
    }
    return group;
}

class SpawnerTest : public ::testing::Test
{
protected:
    SpawnerTest()
    {
        ComponentPluginManager* plugins = ComponentPluginManager::GetInstance();
        // The plugin manager is a singleton that outlives a test, while this constructor runs for
        // each one, so the factories go in once. Testing for Alpha is enough because both are
        // added together. They precede the next call because no other line here gives the manager
        // an Alpha or Beta system.
        if (!plugins->FactoryExists(AlphaComponent::TYPE))
        {
            plugins->AddFactory(new ComponentPluginFactoryImpl<AlphaSystem>("Alpha", ""));
            plugins->AddFactory(new ComponentPluginFactoryImpl<BetaSystem>("Beta", ""));
        }
        AddDefaultEntitySystemsAndFactories(0, nullptr, manager);
        manager.GetES(mapSystem);
        AlphaComponent::Journal() = &journal;
        BetaComponent::Journal() = &journal;
    }

    // The journal pointers are static and shared by the components of a type. This body runs
    // before the members are destroyed, so components that go down with the manager can no longer
    // reach the journal through them.
    ~SpawnerTest() override
    {
        AlphaComponent::Journal() = nullptr;
        BetaComponent::Journal() = nullptr;
    }

    // The returned reference keeps a spawner usable after the map system deletes or replaces its
    // entry. Where a test drops it, as in a bare Store("Lone"), the map system's own hold keeps
    // the spawner alive.
    osg::ref_ptr<Spawner> Store(const std::string& name, Spawner* parent = nullptr,
                                const std::string& map = "maps/a.velmap")
    {
        osg::ref_ptr<Spawner> spawner = new Spawner(name, map, parent);
        mapSystem->AddSpawner(*spawner);
        return spawner;
    }

    // A spawner "Trap" of self-killing components with all their values, and their system.
    osg::ref_ptr<Spawner> StoreTrap()
    {
        manager.AddEntitySystem(*new SelfKillingSystem(manager));
        osg::ref_ptr<Spawner> spawner = Store("Trap");
        spawner->AddComponent(SelfKillingComponent::TYPE,
                              Values({{SelfKillingComponent::FirstId, new IntProperty(1)},
                                      {SelfKillingComponent::SecondId, new IntProperty(2)},
                                      {SelfKillingComponent::AnnouncedId, new IntProperty(3)}}));
        return spawner;
    }

    // The first entity of a fresh manager has id 1, which journal texts such as "Alpha added to 1"
    // rely on.
    Entity* NewEntity()
    {
        Entity* entity = nullptr;
        manager.CreateEntity(entity);
        return entity;
    }

    ComponentJournal journal;
    EntityManager manager;
    MapSystem* mapSystem = nullptr;
};

}  // namespace

TEST(Spawner, ValuesAreMergedAlongTheParentChain)
{
    osg::ref_ptr<Spawner> parent = new Spawner("Rock", "m", nullptr);
    parent->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(1)},
                                                        {AlphaComponent::NameId, new StringProperty("rock")}}));
    osg::ref_ptr<Spawner> child = new Spawner("BigRock", "m", parent.get());
    child->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(2)}}));
    child->AddComponent(BetaComponent::TYPE, Values({{BetaComponent::ValueId, new IntProperty(3)}}));

    EXPECT_EQ(child->GetGUICategory(), "default");
    EXPECT_EQ(child->GetParent(), parent.get());
    EXPECT_TRUE(child->HasComponent(BetaComponent::TYPE));
    EXPECT_FALSE(parent->HasComponent(BetaComponent::TYPE));
    EXPECT_TRUE(child->HasComponentRecursive(AlphaComponent::TYPE));
    EXPECT_FALSE(parent->HasComponentRecursive(BetaComponent::TYPE));
    EXPECT_TRUE(child->GetComponentValues(GammaComponent::TYPE).Empty());

    Spawner::ComponentValues merged;
    // The child overrides ValueId 1 with 2 and inherits NameId "rock". GetAllComponentProperties
    // below shows the child's own values alone.
    child->GetAllComponentPropertiesRecursive(merged);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[AlphaComponent::TYPE].Get(AlphaComponent::ValueId)->IntValue(), 2);
    EXPECT_EQ(merged[AlphaComponent::TYPE].Get(AlphaComponent::NameId)->StringValue(), "rock");
    Spawner::ComponentValues own;
    child->GetAllComponentProperties(own);
    EXPECT_FALSE(own[AlphaComponent::TYPE].Has(AlphaComponent::NameId));

    // The child has Alpha but no NameId of its own, so the new value goes to the parent, which
    // defines it. A sibling would inherit the change.
    EXPECT_TRUE(child->SetValue(AlphaComponent::TYPE, AlphaComponent::NameId, StringProperty("stone")));
    EXPECT_EQ(parent->GetComponentValues(AlphaComponent::TYPE).Get(AlphaComponent::NameId)->StringValue(), "stone");
    EXPECT_FALSE(child->SetValue(AlphaComponent::TYPE, SID("Weight"), IntProperty(1)));
    EXPECT_TRUE(child->RemoveComponent(BetaComponent::TYPE));
    EXPECT_FALSE(child->RemoveComponent(BetaComponent::TYPE));
}

// Far deeper than the call stack could follow link by link: merging, setting a value that only
// the root defines, and releasing the chain from its last link each walk it in a loop.
TEST(Spawner, AChainFarDeeperThanTheStackIsMergedSetAndReleased)
{
    constexpr int Length = 300000;
    osg::ref_ptr<Spawner> root = new Spawner("Root", "m", nullptr);
    root->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(1)}}));
    osg::ref_ptr<Spawner> leaf = root;
    for (int link = 1; link < Length; ++link)
    {
        // The new link takes its hold on the old leaf before the assignment lets go of it. From
        // then on each link between root and leaf is held by its child alone.
        leaf = new Spawner("Link", "m", leaf.get());
    }
    leaf->AddComponent(BetaComponent::TYPE, Values({{BetaComponent::ValueId, new IntProperty(2)}}));

    // The leaf defines Beta alone, so the search climbs 299999 parents to the root.
    EXPECT_TRUE(leaf->SetValue(AlphaComponent::TYPE, AlphaComponent::ValueId, IntProperty(5)));
    EXPECT_EQ(root->GetComponentValues(AlphaComponent::TYPE).Get(AlphaComponent::ValueId)->IntValue(), 5);
    Spawner::ComponentValues merged;
    leaf->GetAllComponentPropertiesRecursive(merged);
    EXPECT_EQ(merged[AlphaComponent::TYPE].Get(AlphaComponent::ValueId)->IntValue(), 5);
    EXPECT_EQ(merged[BetaComponent::TYPE].Get(BetaComponent::ValueId)->IntValue(), 2);

    // The root outlives the links, which only this test's reference held.
    const osg::observer_ptr<Spawner> second(leaf->GetParent());
    leaf = nullptr;
    EXPECT_FALSE(second.valid());
    // The root had two holders, this test and the first link, so a count of 1 shows that the
    // release reached the far end of the chain.
    EXPECT_EQ(root->referenceCount(), 1);
}

TEST(Spawner, SettingValuesOfAnUnknownTypeIsReportedAndStored)
{
    LogCapture capture;
    osg::ref_ptr<Spawner> spawner = new Spawner("S", "m", nullptr);
    spawner->SetComponentValues(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(4)}}));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "spawner", "SetComponentValues",
                            "SetComponentValues: Spawner does not exist yet!"));
    // The type is known since the first call, so this one logs nothing more, and it merges: NameId
    // joins ValueId 4 instead of replacing the group.
    spawner->SetComponentValues(AlphaComponent::TYPE, Values({{AlphaComponent::NameId, new StringProperty("n")}}));
    EXPECT_EQ(capture.Records().size(), 1u);
    const GroupProperty values = spawner->GetComponentValues(AlphaComponent::TYPE);
    EXPECT_EQ(values.Get(AlphaComponent::ValueId)->IntValue(), 4);
    EXPECT_EQ(values.Get(AlphaComponent::NameId)->StringValue(), "n");
}

TEST_F(SpawnerTest, SpawningCreatesSetsAndFinishesEveryComponentBeforeTheMapLink)
{
    osg::ref_ptr<Spawner> parent = Store("Rock");
    parent->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(1)},
                                                        {AlphaComponent::NameId, new StringProperty("rock")}}));
    // This name is inherited like other values but must not last: the map link is made at the end
    // and writes the child's own map, "maps/b.velmap".
    parent->AddComponent(MapComponent::TYPE, Values({{MapComponent::MapNameId, new StringProperty("elsewhere")}}));
    osg::ref_ptr<Spawner> child = Store("BigRock", parent.get(), "maps/b.velmap");
    child->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(2)}}));
    child->AddComponent(BetaComponent::TYPE, Values({{BetaComponent::ValueId, new IntProperty(3)}}));

    Entity* entity = NewEntity();
    EXPECT_TRUE(child->Spawn(*entity));

    AlphaComponent* alpha = nullptr;
    BetaComponent* beta = nullptr;
    ASSERT_TRUE(entity->GetComponent(alpha));
    ASSERT_TRUE(entity->GetComponent(beta));
    EXPECT_EQ(alpha->Value(), 2);
    EXPECT_EQ(alpha->GetString(AlphaComponent::NameId), "rock");
    EXPECT_EQ(beta->Value(), 3);

    // Both components exist before either is set, and both are set before either finishes.
    const Names& events = journal.events;
    // Gives an event's position, or the journal's length if it is absent, so an absent event on
    // the left of EXPECT_LT fails the check.
    const auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) - events.begin(); };
    EXPECT_LT(at("Alpha added to 1"), at("Alpha changed Value=2"));
    EXPECT_LT(at("Beta added to 1"), at("Alpha changed Value=2"));
    // Comparing one component's change with the other's finish shows that the steps run in rounds
    // over the components, not component by component.
    EXPECT_LT(at("Beta changed Value=3"), at("Alpha finished"));
    EXPECT_LT(at("Alpha changed Value=2"), at("Beta finished"));

    MapComponent* map = nullptr;
    ASSERT_TRUE(entity->GetComponent(map));
    EXPECT_EQ(map->GetSpawnerName(), "BigRock");
    EXPECT_EQ(map->GetString(MapComponent::MapNameId), "maps/b.velmap");
    EXPECT_TRUE(mapSystem->IsSpawnOf(entity->GetId(), "Rock"));
    EXPECT_TRUE(mapSystem->IsSpawnOf(entity->GetId(), "BigRock"));
    EXPECT_FALSE(mapSystem->IsSpawnOf(entity->GetId(), "Pebble"));

    std::vector<EntityId> direct;
    std::vector<EntityId> inherited;
    // The flag decides whether spawns of derived spawners count: Rock has no entity of its own but
    // one through BigRock.
    mapSystem->GetSpawnerCreatedEntities("Rock", direct, false);
    mapSystem->GetSpawnerCreatedEntities("Rock", inherited, true);
    EXPECT_TRUE(direct.empty());
    EXPECT_EQ(inherited, std::vector<EntityId>{entity->GetId()});
}

TEST_F(SpawnerTest, AnEntityKilledByAHookEndsItsSpawnWithoutLeftovers)
{
    osg::ref_ptr<Spawner> spawner = StoreTrap();
    spawner->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(3)}}));
    for (const auto hook : {SelfKillingComponent::Hook::PropertyChanged, SelfKillingComponent::Hook::Finished,
                            SelfKillingComponent::Hook::Setter})
    {
        SCOPED_TRACE(static_cast<int>(hook));
        SelfKillingComponent::KillOn() = hook;
        Entity* entity = NewEntity();
        // Read before Spawn, because the entity object is not to be touched once it may have been
        // killed.
        const EntityId id = entity->GetId();
        EXPECT_FALSE(spawner->Spawn(*entity));
        EXPECT_FALSE(manager.EntityExists(id));
        // A spawn that went on after the kill could add components under the dead id, so the trap,
        // an ordinary component and the map link are each looked up by id.
        for (ComponentType type : {SelfKillingComponent::TYPE, AlphaComponent::TYPE, MapComponent::TYPE})
        {
            EXPECT_FALSE(manager.HasComponent(id, type, false)) << GetStringFromSID(type);
        }
    }
    // The setting is static and would otherwise carry over into later tests.
    SelfKillingComponent::KillOn() = SelfKillingComponent::Hook::None;
}

// A setter whose announcement does away with the component alone leaves the entity, but the
// spawn ends there: neither the component's change hook nor the values after it reach it.
TEST_F(SpawnerTest, AComponentDeletedByItsSetterEndsTheSpawn)
{
    osg::ref_ptr<Spawner> spawner = StoreTrap();
    SelfKillingComponent::KillOn() = SelfKillingComponent::Hook::Setter;
    // Here the setter's deed removes the component and spares the entity, so Spawn has to notice
    // the loss of the component itself; checking that the entity lives would not be enough.
    SelfKillingComponent::Does() = SelfKillingComponent::Deed::DeleteComponent;
    Entity* entity = NewEntity();
    EXPECT_FALSE(spawner->Spawn(*entity));
    // Both settings are shared between tests. AnEntityKilledByAHookEndsItsSpawnWithoutLeftovers
    // sets no deed of its own and counts on KillEntity.
    SelfKillingComponent::KillOn() = SelfKillingComponent::Hook::None;
    SelfKillingComponent::Does() = SelfKillingComponent::Deed::KillEntity;
    EXPECT_TRUE(manager.EntityExists(entity->GetId()));
    EXPECT_FALSE(manager.HasComponent(entity->GetId(), SelfKillingComponent::TYPE, false));
}

// The map component announces its new name from its setter; a handler that kills the entity
// then ends the spawn before the change hook and the unique id reach the deleted component.
TEST_F(SpawnerTest, AnEntityKilledOnTheAnnouncementOfItsNameEndsItsSpawn)
{
    osg::ref_ptr<Spawner> spawner = Store("Named");
    spawner->AddComponent(MapComponent::TYPE, Values({{MapComponent::EntityNameId, new StringProperty("named")},
                                                      {MapComponent::UniqueIdId, new StringProperty("named-1")}}));
    // Runs inside the name setter while Spawn is still under way, so the entity is gone when the
    // setter returns. The reaction must stay in scope until then.
    const MessageReaction killer(manager.GetMessagePump(), EntityNameUpdatedMessage::TYPE, [this](const Message& message) {
        manager.KillEntity(message.GetUInt(EntityNameUpdatedMessage::AboutEntityId));
    });
    Entity* entity = NewEntity();
    const EntityId id = entity->GetId();
    EXPECT_FALSE(spawner->Spawn(*entity));
    EXPECT_FALSE(manager.EntityExists(id));
    // Id 0 means that no entity has the unique id: it was never registered for the dead one.
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("named-1"), 0u);
}

TEST_F(SpawnerTest, SpawningOntoExistingComponentsKeepsThemAndFinishesThemAgain)
{
    osg::ref_ptr<Spawner> spawner = Store("Rock");
    spawner->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(5)},
                                                         {SID("Weight"), new IntProperty(1)}}));
    Entity* entity = NewEntity();
    Component* existing = nullptr;
    ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, existing));
    // Creating the component already wrote to the journal; clearing it leaves just what Spawn
    // does.
    journal.events.clear();
    LogCapture capture;
    EXPECT_TRUE(mapSystem->Spawn("Rock", *entity));
    AlphaComponent* alpha = nullptr;
    entity->GetComponent(alpha);
    EXPECT_EQ(alpha, existing);
    EXPECT_EQ(alpha->Value(), 5);
    // There is no "Alpha added" event: the component is reused, but it is set and finished like a
    // new one.
    EXPECT_EQ(journal.events, (Names{"Alpha changed Value=5", "Alpha finished"}));
    // Alpha has no Weight property. That costs a warning and the one value, not the spawn.
    EXPECT_TRUE(capture.Has(LogLevel::SeverityWarning, "spawner", "Spawn", "Error in spawner: Cannot set property Weight"));
    EXPECT_FALSE(mapSystem->Spawn("Pebble", *entity));
}

TEST_F(SpawnerTest, LaterChangesAnywhereInTheChainReachTheNextSpawn)
{
    osg::ref_ptr<Spawner> parent = Store("Rock");
    parent->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::NameId, new StringProperty("rock")}}));
    osg::ref_ptr<Spawner> child = Store("BigRock", parent.get());
    child->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(1)}}));
    // Each call spawns onto a fresh entity, so the text, such as "rock/1", shows the values Spawn
    // uses at that moment.
    const auto spawnValues = [&] {
        Entity* entity = NewEntity();
        child->Spawn(*entity);
        AlphaComponent* alpha = nullptr;
        entity->GetComponent(alpha);
        return alpha->GetString(AlphaComponent::NameId) + "/" + std::to_string(alpha->Value());
    };
    EXPECT_EQ(spawnValues(), "rock/1");
    // The child is not touched, yet its next spawn must show "stone"; anything it remembered from
    // the first spawn has to give way to a change in its parent.
    parent->SetValue(AlphaComponent::TYPE, AlphaComponent::NameId, StringProperty("stone"));
    EXPECT_EQ(spawnValues(), "stone/1");
    child->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(2)}}));
    EXPECT_EQ(spawnValues(), "stone/2");
    // With the parent's Alpha gone, NameId has no source and stays empty, while the child's own
    // Alpha still gives 2.
    parent->RemoveComponent(AlphaComponent::TYPE);
    EXPECT_EQ(spawnValues(), "/2");
}

TEST_F(SpawnerTest, ATypeWithoutSystemIsReportedAndTheRestSpawns)
{
    osg::ref_ptr<Spawner> spawner = Store("Odd");
    spawner->AddComponent(SID("NoSuchComponent"), Values({{SID("Size"), new IntProperty(1)}}));
    spawner->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(6)}}));
    Entity* entity = NewEntity();
    LogCapture capture;
    EXPECT_TRUE(spawner->Spawn(*entity));
    std::vector<std::string> errors;
    for (const LogRecord& record : capture.Records())
    {
        if (record.level != LogLevel::SeverityDebug)
        {
            errors.push_back(record.text);
        }
    }
    // Records are compared as whole texts, so these must match the logged wording exactly, spacing
    // included.
    const std::vector<std::string> expectedFor = {
        "Cannot spawn component, no entity system for thiscomponent type started: NoSuchComponent",
        "Could not add component: no entity system of type NoSuchComponent",
        "Could not spawn component of type NoSuchComponent",
        "Cannot set property of component NoSuchComponent",
    };
    for (const std::string& text : expectedFor)
    {
        EXPECT_NE(std::find(errors.begin(), errors.end(), text), errors.end()) << text;
    }
    // The three messages about the failed creation must come in this order; the one about setting
    // the property is checked for presence alone.
    EXPECT_LT(std::find(errors.begin(), errors.end(), expectedFor[0]), std::find(errors.begin(), errors.end(), expectedFor[1]));
    EXPECT_LT(std::find(errors.begin(), errors.end(), expectedFor[1]), std::find(errors.begin(), errors.end(), expectedFor[2]));
    AlphaComponent* alpha = nullptr;
    ASSERT_TRUE(entity->GetComponent(alpha));
    EXPECT_EQ(alpha->Value(), 6);
}

TEST_F(SpawnerTest, InitFromEntityTakesEveryComponentAsPlainValues)
{
    osg::ref_ptr<Spawner> source = Store("Source");
    source->AddComponent(AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(8)}}));
    Entity* entity = NewEntity();
    source->Spawn(*entity);
    MapComponent* map = nullptr;
    entity->GetComponent(map);
    // Set on the live component after the spawn, so the copy can find "copied" just by reading the
    // entity, not the spawner that made it.
    map->SetEntityName("copied");

    osg::ref_ptr<Spawner> copy = new Spawner("Copy", "m", nullptr);
    copy->InitFromEntity(*entity);
    EXPECT_EQ(copy->GetComponentValues(AlphaComponent::TYPE).Get(AlphaComponent::ValueId)->IntValue(), 8);
    const GroupProperty mapValues = copy->GetComponentValues(MapComponent::TYPE);
    ASSERT_NE(mapValues.Get(MapComponent::EntityNameId), nullptr);
    EXPECT_EQ(mapValues.Get(MapComponent::EntityNameId)->StringValue(), "copied");
    // The cast fails for a property of an unrelated class that merely gives the same text, so this
    // checks the kind as well as the value.
    EXPECT_NE(dynamic_cast<const StringProperty*>(mapValues.Get(MapComponent::EntityNameId)), nullptr);
}

TEST_F(SpawnerTest, StoreOperationsAndTheirMessages)
{
    MessageRecorder recorder(manager.GetMessagePump(), {SpawnerAddedMessage::TYPE, SpawnerRemovedMessage::TYPE});
    osg::ref_ptr<Spawner> top = Store("Top");
    top->SetGUICategory("rocks");
    osg::ref_ptr<Spawner> child = Store("Child", top.get());
    Store("Top");  // replaces the stored Top; Child keeps its parent
    // Replacing an entry sends one more added message and no removed message.
    ASSERT_EQ(recorder.Names(), (Names{"SpawnerAddedMessage", "SpawnerAddedMessage", "SpawnerAddedMessage"}));
    EXPECT_EQ(recorder.Messages()[1]->GetString(SpawnerAddedMessage::ParentNameId), "Top");
    EXPECT_EQ(recorder.Messages()[1]->GetString(SpawnerAddedMessage::MapNameId), "maps/a.velmap");

    std::vector<std::string> names = {"first"};
    mapSystem->GetAllSpawnerNames(names);
    EXPECT_EQ(names, (Names{"first", "Child", "Top"}));
    std::map<std::string, Spawner*> all;
    mapSystem->GetAllSpawners(all);
    EXPECT_EQ(all.at("Child"), child.get());

    Entity* entity = NewEntity();
    mapSystem->Spawn("Child", *entity);
    MapComponent* map = nullptr;
    entity->GetComponent(map);
    recorder.Clear();
    EXPECT_TRUE(mapSystem->DeleteSpawner("Child"));
    // The entity outlives the spawner; deleting the spawner clears the name in the entity's map
    // component.
    EXPECT_EQ(map->GetSpawnerName(), "");
    ASSERT_EQ(recorder.Names(), Names{"SpawnerRemovedMessage"});
    // Child set no category and does not take "rocks" from its parent.
    EXPECT_EQ(recorder.Messages()[0]->GetString(SpawnerRemovedMessage::CategoryId), "default");
    EXPECT_FALSE(mapSystem->DeleteSpawner("Child"));
    // A non-null start value shows that a failed lookup writes null itself. The address is never
    // dereferenced.
    Spawner* gone = reinterpret_cast<Spawner*>(0x1);
    EXPECT_FALSE(mapSystem->GetSpawner("Child", gone));
    EXPECT_EQ(gone, nullptr);
}

TEST_F(SpawnerTest, ASpawnerNamedWithBlanksAloneIsRefused)
{
    LogCapture capture;
    MessageRecorder recorder(manager.GetMessagePump(), {SpawnerAddedMessage::TYPE});
    for (const std::string name : {"", " ", " \t\r\n"})
    {
        SCOPED_TRACE("\"" + name + "\"");
        osg::ref_ptr<Spawner> held = new Spawner(name, "maps/a.velmap", nullptr);
        mapSystem->AddSpawner(*held);
        Spawner* found = nullptr;
        EXPECT_FALSE(mapSystem->GetSpawner(name, found));
        // The one reference is the test's own, so the map system kept no hold on the refused
        // spawner.
        EXPECT_EQ(held->referenceCount(), 1);
        EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "AddSpawner",
                                "Cannot add spawner: its name is empty or blank: \"" + name + "\""));
        // Referenced by nothing else, it goes with the refusal: the leak check would see it.
        mapSystem->AddSpawner(*new Spawner(name, "maps/a.velmap", nullptr));
    }
    Names names;
    mapSystem->GetAllSpawnerNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(recorder.Messages().empty());

    // A name with blanks around other characters is accepted and stored untrimmed.
    Store(" Rock ");
    mapSystem->GetAllSpawnerNames(names);
    EXPECT_EQ(names, Names{" Rock "});
}

TEST_F(SpawnerTest, ChildrenOfANameAndOfNoParent)
{
    osg::ref_ptr<Spawner> top = Store("Top");
    osg::ref_ptr<Spawner> mid = Store("Mid", top.get());
    Store("Base", mid.get());
    Store("Lone");
    SpawnerMap store;
    for (const char* name : {"Top", "Mid", "Base", "Lone"})
    {
        Spawner* spawner = nullptr;
        mapSystem->GetSpawner(name, spawner);
        store[name] = spawner;
    }
    const auto keys = [](const SpawnerMap& spawners) {
        Names names;
        for (const auto& entry : spawners)
        {
            names.push_back(entry.first);
        }
        return names;
    };
    // An empty name selects spawners without a parent. A given name selects direct children, so
    // Base is missing under Top, and a spawner without children gives an empty map.
    EXPECT_EQ(keys(GetChildren(store, "")), (Names{"Lone", "Top"}));
    EXPECT_EQ(keys(GetChildren(store, "Top")), Names{"Mid"});
    EXPECT_EQ(keys(GetChildren(store, "Base")), Names{});
}

TEST_F(SpawnerTest, RemovalMessagesComeChildrenFirstOnceEachEvenWhenNamesLoop)
{
    osg::ref_ptr<Spawner> top = Store("Top");
    Store("Mid", top.get());
    osg::ref_ptr<Spawner> old = Store("Loop");
    Store("Loop", old.get());                     // replaces its own parent's store entry
    Store("Other", nullptr, "maps/other.velmap");
    MessageRecorder recorder(manager.GetMessagePump(), {SpawnerRemovedMessage::TYPE});
    // The list holds the parentless spawners, so neither Mid nor the new Loop is in it; the call
    // has to find them as children. Since the new Loop's parent is also named "Loop", a search by
    // name finds Loop as its own child and must stop there.
    mapSystem->EmitSpawnerDeleteMessages(GetChildren([&] {
                                                         SpawnerMap store;
                                                         for (const char* name : {"Top", "Mid", "Loop", "Other"})
                                                         {
                                                             Spawner* spawner = nullptr;
                                                             mapSystem->GetSpawner(name, spawner);
                                                             store[name] = spawner;
                                                         }
                                                         // The new Loop took the old one's store entry, so
                                                         // the old one is listed under a key of its own; its
                                                         // name is still "Loop".
                                                         store["OldLoop"] = old;
                                                         // The store refuses an empty name; a
                                                         // list of spawners may hold one.
                                                         store[""] = new Spawner("", "maps/a.velmap", nullptr);
                                                         return store;
                                                     }(),
                                                     ""),
                                         "maps/a.velmap");
    // Other gets no message because its map differs. Top comes up twice, as a root and as a child
    // of "", but sends one message. "OldLoop" is the key from the list, not the spawner's name.
    Names removed;
    for (const auto& message : recorder.Messages())
    {
        removed.push_back(message->GetString(SpawnerRemovedMessage::NameId));
    }
    // The spawner named "" counts the other roots as its children.
    EXPECT_EQ(removed, (Names{"Mid", "Top", "", "Loop", "OldLoop"}));
}
