/*
 * Exercises map components and the map system through a real entity manager and its message pump.
 * Tests call setters or emit command messages, then compare the component, the map system's index
 * of unique ids, the recorded announcements and the captured log. Several tests register a handler
 * that renames, kills or removes something in the middle of an announcement, so the code behind
 * the announcement resumes with changed state. The fixture gives each of its tests a new manager,
 * while plug-in factories sit in a process-wide singleton and outlast the test. Handlers bound to
 * local objects have to be unregistered before those objects go out of scope.
 */
#include <Velmora/mapcomponent.h>

#include <Velmora/commandmessages.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/dynamicscomponent.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapsystem.h>
#include <Velmora/startup.h>
#include <Velmora/systemmessages.h>

#include "logcapture.h"
#include "messagereaction.h"
#include "messagerecorder.h"
#include "testentities.h"
#include "testsysteminterface.h"

#include <gtest/gtest.h>

#include <osgDB/Registry>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

using Names = std::vector<std::string>;

// An entity manager with its map system, and factories for the Alpha and Beta systems
// (registered once in the process-wide plug-in manager; none of them runs at first).
class MapWorld : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so this runs many times in one process
    // against the same plug-in manager. That is why a factory is added only if its name is still
    // free.
    MapWorld()
    {
        ComponentPluginManager* plugins = ComponentPluginManager::GetInstance();
        // The casts bring two unrelated template instances to their common base, so that the
        // braced list has a single element type to deduce. Both factories are allocated before the
        // first pass, whether or not they turn out to be needed.
        for (ComponentPluginFactory* factory : {static_cast<ComponentPluginFactory*>(
                                                    new ComponentPluginFactoryImpl<AlphaSystem>("Alpha", "")),
                                                static_cast<ComponentPluginFactory*>(
                                                    new ComponentPluginFactoryImpl<BetaSystem>("Beta", ""))})
        {
            if (!plugins->FactoryExists(SID(factory->GetName())))
            {
                plugins->AddFactory(factory);
            }
            else
            {
                // An earlier test has registered a factory of this name. This one was handed to
                // nobody, so it is freed here.
                delete factory;
            }
        }
        // The default set-up has to come first: it installs the map system that the next line
        // looks up.
        AddDefaultEntitySystemsAndFactories(0, nullptr, manager);
        manager.GetES(mapSystem);
    }

    // The pointer is borrowed from the manager. Once an entity may have been killed, tests go by
    // its id, since the pointer no longer leads anywhere.
    Entity* NewEntity()
    {
        Entity* entity = nullptr;
        manager.CreateEntity(entity);
        return entity;
    }

    // An entity with a map component, indexed under its fresh unique id.
    MapComponent* NewMapEntity(Entity*& entity)
    {
        entity = NewEntity();
        Component* component = nullptr;
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and
        // cannot stand in a function that returns one. If the creation fails, the test goes on
        // with whatever pointer is left, null at the start.
        EXPECT_TRUE(entity->CreateComponent(MapComponent::TYPE, component));
        return static_cast<MapComponent*>(component);
    }

    // For tests that need the component but not its entity.
    MapComponent* NewMapEntity()
    {
        Entity* entity = nullptr;
        return NewMapEntity(entity);
    }

    // A spawner of the map "maps/test.velmap" with Alpha values, stored in the map system.
    Spawner* AddAlphaSpawner(const std::string& name, int value, Spawner* parent = nullptr)
    {
        // The local reference ends with this function, so the raw pointer returned below stays
        // valid through the reference in the map system's store. Adding another spawner of the
        // same name replaces that entry, and the pointer is then good only while something else,
        // such as a linked map component, holds the spawner.
        osg::ref_ptr<Spawner> spawner = new Spawner(name, "maps/test.velmap", parent);
        GroupProperty values;
        values.Add(AlphaComponent::ValueId, new IntProperty(value));
        spawner->AddComponent(AlphaComponent::TYPE, values);
        mapSystem->AddSpawner(*spawner);
        return spawner.get();
    }

    EntityManager manager;
    // Borrowed from the manager. Tests that take the map system out and delete it set this to
    // null, so that nothing reaches it afterwards.
    MapSystem* mapSystem = nullptr;
};

}  // namespace

TEST(MapComponent, StartsWithAFreshUniqueIdAndBothFlagsSet)
{
    MapComponent component;
    EXPECT_EQ(component.GetType(), SID("Map"));
    EXPECT_EQ(component.GetUniqueId().size(), 36u);
    // The comparison is with a second, temporary component, which shows that the id is generated
    // per component and is not a fixed default.
    EXPECT_NE(component.GetUniqueId(), MapComponent().GetUniqueId());
    EXPECT_EQ(component.GetString(MapComponent::EntityNameId), "");
    EXPECT_EQ(component.GetString(MapComponent::MapNameId), "");
    EXPECT_EQ(component.GetString(MapComponent::SpawnerNameId), "");
    // The property id and the getter have to lead to the same value, since commands and map files
    // go through the ids.
    EXPECT_EQ(component.GetString(MapComponent::UniqueIdId), component.GetUniqueId());
    EXPECT_TRUE(component.GetBool(MapComponent::SaveWithMapId));
    EXPECT_TRUE(component.GetBool(MapComponent::VisibleInEntityListId));
    // The spawner name counts as a STRING like the others, although it can also be set from a
    // string id, as SpawnerNameLinksTheStoredSpawner does.
    for (StringId id : {MapComponent::EntityNameId, MapComponent::MapNameId, MapComponent::SpawnerNameId,
                        MapComponent::UniqueIdId})
    {
        EXPECT_EQ(component.Get(id)->GetDataType(), DataType::STRING);
    }
}

// Without an entity there is no map system to turn to. The plain entity name is stored, but a
// unique id has to be accepted by the index and a spawner name has to match a stored spawner, so
// those two requests leave the generated id and the empty name in place.
TEST(MapComponent, ValuesOfAComponentOutsideAnEntityAreKeptQuietly)
{
    MapComponent component;
    const std::string uniqueId = component.GetUniqueId();
    component.SetEntityName("alone");
    component.SetUniqueId("dropped");
    component.SetSpawnerName("nobody");
    EXPECT_EQ(component.GetEntityName(), "alone");
    EXPECT_EQ(component.GetUniqueId(), uniqueId);
    EXPECT_EQ(component.GetSpawnerName(), "");
}

TEST_F(MapWorld, TakenUniqueIdsGetTheFirstFreeSuffix)
{
    // X and X_1 are taken by two other entities, so the third one's request for X tries X, then
    // X_1, and settles on X_2.
    NewMapEntity()->SetUniqueId("X");
    NewMapEntity()->SetUniqueId("X_1");
    Entity* entity = nullptr;
    MapComponent* component = NewMapEntity(entity);
    component->SetEntityName("named");

    // Reads the id from the component itself while the announcement is running, which the recorded
    // message cannot show.
    struct Reader
    {
        void On(const Message&) { seen.push_back(component->GetUniqueId()); }
        MapComponent* component;
        Names seen;
    } reader{component, {}};
    // The delegate holds the address of the local reader, hence the matching unregistration at the
    // end of the test.
    const MessageHandlerDelegate delegate(&reader, &Reader::On);
    manager.GetMessagePump().RegisterForMessages(EntityNameUpdatedMessage::TYPE, delegate, 1, "");
    MessageRecorder recorder(manager.GetMessagePump(), {EntityNameUpdatedMessage::TYPE});

    const std::string previous = component->GetUniqueId();
    component->SetUniqueId("X");
    EXPECT_EQ(component->GetUniqueId(), "X_2");
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("X_2"), entity->GetId());
    // Zero is the index's answer for a name that leads to no entity: the id given up must not
    // linger after the change.
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId(previous), 0u);
    ASSERT_EQ(recorder.Messages().size(), 1u);
    const Message& message = *recorder.Messages()[0];
    EXPECT_EQ(message.GetUInt(EntityNameUpdatedMessage::AboutEntityId), entity->GetId());
    EXPECT_EQ(message.GetString(EntityNameUpdatedMessage::EntityNameId), "named");
    EXPECT_EQ(message.GetString(EntityNameUpdatedMessage::UniqueIdId), "X_2");
    // During the announcement the getter still returned the previous id while the message already
    // said X_2. A handler that needs the new id therefore has to take it from the message.
    EXPECT_EQ(reader.seen, Names{previous});

    recorder.Clear();
    // Asking for the id already held, or for one whose search ends at the id already held, changes
    // nothing and so announces nothing.
    component->SetUniqueId("X_2");
    component->SetUniqueId("X");  // X is taken, X_1 too, and X_2 is its own id
    EXPECT_EQ(component->GetUniqueId(), "X_2");
    EXPECT_TRUE(recorder.Messages().empty());
    manager.GetMessagePump().UnregisterForMessages(EntityNameUpdatedMessage::TYPE, delegate);
}

TEST_F(MapWorld, ManyEntitiesAskingForOneUniqueIdGetTheFirstFreeSuffixesInTurn)
{
    // Taken in advance to put a gap in the numbering: the search has to step over it and not stop
    // or hand it out twice.
    NewMapEntity()->SetUniqueId("dup_3");
    // Creates one more entity per call and returns the id it really got, which can differ from the
    // one asked for.
    const auto askForDup = [this] {
        MapComponent* component = NewMapEntity();
        component->SetUniqueId("dup");
        return component->GetUniqueId();
    };
    Names given;
    for (int count = 0; count < 6; ++count)
    {
        given.push_back(askForDup());
    }
    // The first request gets the bare name and the next two get _1 and _2. The fourth finds _3
    // held by the entity made above and goes on to _4.
    EXPECT_EQ(given, (Names{"dup", "dup_1", "dup_2", "dup_4", "dup_5", "dup_6"}));

    // Suffixes that become free are given again, the lowest first.
    EXPECT_TRUE(manager.KillEntity(mapSystem->GetEntityIdByUniqueId("dup_4")));
    // Two ways of freeing an id are mixed here: dup_4 goes with its killed entity, dup_1 when its
    // entity takes another name.
    Entity* renamed = nullptr;
    ASSERT_TRUE(manager.GetEntity(mapSystem->GetEntityIdByUniqueId("dup_1"), renamed));
    MapComponent* component = nullptr;
    ASSERT_TRUE(renamed->GetComponent(component));
    component->SetUniqueId("other");
    given.clear();
    for (int count = 0; count < 3; ++count)
    {
        given.push_back(askForDup());
    }
    // The bare name is still held, so the search starts at _1, which is free. The next one finds
    // _2 and _3 held and gets _4. For the last, _1 to _6 are held again, which leaves _7.
    EXPECT_EQ(given, (Names{"dup_1", "dup_4", "dup_7"}));

    // An entity asking again keeps its own id; a taken id with a suffix of its own gets another.
    component->SetUniqueId("dup_5");
    // The suffix is appended to the whole text asked for. The 5 is not counted up, so dup_5
    // becomes dup_5_1 and not dup_6.
    EXPECT_EQ(component->GetUniqueId(), "dup_5_1");
    component->SetUniqueId("dup");
    // With dup and dup_1 to dup_7 all held by other entities, the first free one is dup_8. Its
    // present id dup_5_1 plays no part in the search.
    EXPECT_EQ(component->GetUniqueId(), "dup_8");
}

TEST_F(MapWorld, ANewEntityNameIsAnnouncedOnce)
{
    Entity* entity = nullptr;
    MapComponent* component = NewMapEntity(entity);
    MessageRecorder recorder(manager.GetMessagePump(), {EntityNameUpdatedMessage::TYPE});
    // The name is set by property id first and then through the setter. Both have to end in the
    // same comparison with the present name, or the second call would announce an unchanged name.
    component->SetString(MapComponent::EntityNameId, "gate");
    component->SetEntityName("gate");
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0]->GetString(EntityNameUpdatedMessage::UniqueIdId), component->GetUniqueId());
    EXPECT_EQ(recorder.Messages()[0]->GetString(EntityNameUpdatedMessage::EntityNameId), "gate");
}

TEST_F(MapWorld, SpawnerNameLinksTheStoredSpawner)
{
    AddAlphaSpawner("Rock", 1);
    MapComponent* component = NewMapEntity();
    // The value arrives as a string id and not as text. It has to be turned back into the name
    // before the spawner can be looked up.
    component->Get(MapComponent::SpawnerNameId)->SetFrom(StringIdProperty(SID("Rock")));
    EXPECT_EQ(component->GetSpawnerName(), "Rock");
    ASSERT_NE(component->GetSpawner(), nullptr);
    // An unknown name does not keep the old link: the component ends up with no spawner at all.
    component->SetSpawnerName("unknown");
    EXPECT_EQ(component->GetSpawner(), nullptr);
    component->SetSpawnerName("Rock");
    // The empty name is the way to unlink on purpose. Rock is linked again first, so that there is
    // something to clear.
    component->SetSpawnerName("");
    EXPECT_EQ(component->GetSpawnerName(), "");
}

TEST_F(MapWorld, LinkedSpawnerOutlivesItsStoreEntry)
{
    AddAlphaSpawner("Old", 1);
    MapComponent* component = NewMapEntity();
    component->SetSpawnerName("Old");
    AddAlphaSpawner("Old", 2);  // replaces the stored one
    // The component holds a reference of its own, so the replaced spawner stays alive and still
    // supplies the name. The link is made when the name is set and does not follow later changes
    // to the store.
    ASSERT_NE(component->GetSpawner(), nullptr);
    EXPECT_EQ(component->GetSpawnerName(), "Old");
    Spawner* stored = nullptr;
    mapSystem->GetSpawner("Old", stored);
    EXPECT_NE(component->GetSpawner(), stored);
}

TEST_F(MapWorld, UniqueIdIndex)
{
    Entity* first = nullptr;
    MapComponent* component = NewMapEntity(first);
    const std::string uniqueId = component->GetUniqueId();
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId(uniqueId), first->GetId());
    Entity* found = nullptr;
    EXPECT_TRUE(mapSystem->GetEntityByUniqueId(uniqueId, found));
    EXPECT_EQ(found, first);
    // A marker address that is compared and never dereferenced. If it is unchanged afterwards, the
    // failed lookup did not write to its out argument, not even a null.
    Entity* untouched = reinterpret_cast<Entity*>(0x1);
    EXPECT_FALSE(mapSystem->GetEntityByUniqueId("nobody", untouched));
    EXPECT_EQ(untouched, reinterpret_cast<Entity*>(0x1));

    Entity* second = nullptr;
    NewMapEntity(second)->SetUniqueId("Y");
    MessageRecorder recorder(manager.GetMessagePump(), {EntityNameUpdatedMessage::TYPE});
    // Changing an id to itself succeeds without an announcement.
    EXPECT_TRUE(mapSystem->OnEntityChangedUniqueId(first->GetId(), uniqueId, uniqueId));
    // Y belongs to the second entity. At this level the index refuses a taken id outright; picking
    // a suffix is left to the component's setter.
    EXPECT_FALSE(mapSystem->OnEntityChangedUniqueId(first->GetId(), uniqueId, "Y"));
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("Y"), second->GetId());

    EXPECT_TRUE(manager.KillEntity(first->GetId()));
    // Killing an entity that has a map component takes its name out of the index as well.
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId(uniqueId), 0u);
}

TEST_F(MapWorld, AUniqueIdChangedFromTheAnnouncementOfAnotherChangeKeepsTheIndexInStep)
{
    // The handler of the announcement of "outer" asks for `nested`; the change made last stays,
    // and once the entity is killed no name leads to it and every name is free again.
    struct Case
    {
        // The id asked for from inside the announcement, and below it the id that must be left
        // once both changes have returned.
        std::string nested;
        std::string held;
    };
    // The first case moves on to a third name. The other two ask for the id being given up and the
    // id just being announced, where the component and the index are easiest to get out of step,
    // because the component still reports its old id during the announcement.
    const Case cases[] = {{"inner", "inner"}, {"start", "start"}, {"outer", "outer"}};
    // The suffixed names are here to catch a nested request that took the entity's own entry for
    // somebody else's and moved on to outer_1 or inner_1.
    const Names names = {"start", "outer", "inner", "outer_1", "inner_1"};
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.nested);
        Entity* entity = nullptr;
        MapComponent* component = NewMapEntity(entity);
        const EntityId id = entity->GetId();
        component->SetUniqueId("start");
        // The reaction is created after the id was set to "start", so that first announcement does
        // not use it up.
        bool armed = true;
        MessageReaction rename(manager.GetMessagePump(), EntityNameUpdatedMessage::TYPE, [&](const Message&) {
            // The flag is cleared before the nested call. Otherwise the announcement of the nested
            // change would come back here and ask again.
            if (std::exchange(armed, false))
            {
                component->SetUniqueId(testCase.nested);
            }
        });
        component->SetUniqueId("outer");
        EXPECT_EQ(component->GetUniqueId(), testCase.held);
        for (const std::string& name : names)
        {
            // Just one of the five names may lead to the entity. A second hit would be an entry
            // left behind by one of the two changes.
            EXPECT_EQ(mapSystem->GetEntityIdByUniqueId(name), name == testCase.held ? id : 0u) << name;
        }

        EXPECT_TRUE(manager.KillEntity(id));
        for (const std::string& name : names)
        {
            EXPECT_EQ(mapSystem->GetEntityIdByUniqueId(name), 0u) << name;
        }
        Entity* untouched = reinterpret_cast<Entity*>(0x1);
        EXPECT_FALSE(mapSystem->GetEntityByUniqueId(testCase.held, untouched));
        EXPECT_EQ(untouched, reinterpret_cast<Entity*>(0x1));
        Entity* next = nullptr;
        MapComponent* newcomer = NewMapEntity(next);
        // Getting the name without a suffix proves that the dead entity's entry is really gone.
        // The reaction is still registered but no longer armed, so this announcement does not
        // touch the killed entity's component.
        newcomer->SetUniqueId(testCase.held);
        EXPECT_EQ(newcomer->GetUniqueId(), testCase.held);
        // Gives the name back, since the next case starts from the same names.
        manager.KillEntity(next->GetId());
    }
}

TEST_F(MapWorld, AnEntityKilledFromTheAnnouncementOfANestedChangeLeavesNoName)
{
    Entity* entity = nullptr;
    MapComponent* component = NewMapEntity(entity);
    const EntityId id = entity->GetId();
    int announced = 0;
    MessageReaction react(manager.GetMessagePump(), EntityNameUpdatedMessage::TYPE, [&](const Message&) {
        // The count goes up before the nested call, so the announcement that call causes arrives
        // here as number two and does the killing.
        if (++announced == 1)
        {
            component->SetUniqueId("inner");
            return;
        }
        if (announced == 2)
        {
            manager.KillEntity(id);
        }
    });
    component->SetUniqueId("outer");
    // The kill happened while two setters of the same component were still running, one inside the
    // other. Neither may write to the component or enter its name again on the way out.
    EXPECT_FALSE(manager.EntityExists(id));
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("outer"), 0u);
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("inner"), 0u);
}

TEST_F(MapWorld, ANameWhoseEntityIsGoneFindsNoEntity)
{
    // The index may name an entity without a map component; the entity dies without telling it.
    Entity* entity = NewEntity();
    const EntityId id = entity->GetId();
    // An empty old id says that the entity had no earlier name to take out.
    EXPECT_TRUE(mapSystem->OnEntityChangedUniqueId(id, "", "ghost"));
    EXPECT_TRUE(manager.KillEntity(id));
    Entity* untouched = reinterpret_cast<Entity*>(0x1);
    // The name may still be listed, so the lookup has to ask the manager whether the entity exists
    // before it reports success.
    EXPECT_FALSE(mapSystem->GetEntityByUniqueId("ghost", untouched));
    EXPECT_EQ(untouched, reinterpret_cast<Entity*>(0x1));
}

TEST_F(MapWorld, SceneMembershipIsAnnouncedEveryTime)
{
    LogCapture capture;
    MessageRecorder recorder(manager.GetMessagePump(),
                             {EntityAddedToSceneMessage::TYPE, EntityRemovedFromSceneMessage::TYPE});
    Entity* plain = NewEntity();
    EXPECT_TRUE(manager.AddToScene(plain->GetId()));
    // The entity is in the scene already, and still the call succeeds and is announced again.
    // Listeners therefore have to cope with repeats.
    EXPECT_TRUE(manager.AddToScene(plain->GetId()));
    ASSERT_EQ(recorder.Messages().size(), 2u);
    // An entity without a map component has no names to report. The text fields stay empty, and it
    // counts as not visible in entity lists.
    const Message& bare = *recorder.Messages()[0];
    EXPECT_EQ(bare.GetUInt(EntityAddedToSceneMessage::AboutEntityId), plain->GetId());
    EXPECT_EQ(bare.GetString(EntityAddedToSceneMessage::EntityNameId), "");
    EXPECT_EQ(bare.GetString(EntityAddedToSceneMessage::UniqueIdId), "");
    EXPECT_EQ(bare.GetString(EntityAddedToSceneMessage::MapNameId), "");
    EXPECT_FALSE(bare.GetBool(EntityAddedToSceneMessage::VisibleInEntityListId));

    recorder.Clear();
    Entity* mapped = nullptr;
    MapComponent* component = NewMapEntity(mapped);
    component->SetEntityName("tree");
    component->SetString(MapComponent::MapNameId, "maps/a.velmap");
    // This entity was not added to the scene before. Its removal succeeds and is announced all the
    // same, now with the details taken from its map component.
    EXPECT_TRUE(manager.RemoveFromScene(mapped->GetId()));
    ASSERT_EQ(recorder.Names(), Names{"EntityRemovedFromSceneMessage"});
    const Message& full = *recorder.Messages()[0];
    EXPECT_EQ(full.GetString(EntityRemovedFromSceneMessage::EntityNameId), "tree");
    EXPECT_EQ(full.GetString(EntityRemovedFromSceneMessage::UniqueIdId), component->GetUniqueId());
    EXPECT_EQ(full.GetString(EntityRemovedFromSceneMessage::MapNameId), "maps/a.velmap");
    EXPECT_TRUE(full.GetBool(EntityRemovedFromSceneMessage::VisibleInEntityListId));

    // With an id that belongs to no entity, both calls fail and log an error.
    EXPECT_FALSE(manager.AddToScene(999));
    EXPECT_FALSE(manager.RemoveFromScene(999));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "AddToScene",
                            "Cannot add to scene: Entity with this ID not found!"));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "RemoveFromScene",
                            "Cannot remove from scene: Entity with this ID not found!"));
}

// The mark is what a handler of the outer announcement must trust once a handler run before it
// has undone the change: it is set before each announcement, nested ones included.
TEST_F(MapWorld, SceneMarkFollowsTheLatestAnnouncement)
{
    Entity* entity = NewEntity();
    const EntityId id = entity->GetId();
    EXPECT_FALSE(entity->IsInScene());

    std::vector<bool> seenByLaterHandler;
    // Holds both handlers of this test: Handle reverses the first announcement it gets while
    // armed, and Look notes the entity's mark as a late handler finds it.
    struct Undo
    {
        EntityManager& manager;
        std::vector<bool>& seen;
        bool armed = true;
        void Handle(const Message& message)
        {
            // The field id of the added message is used for the removed message too, so this
            // relies on the two types sharing it.
            const EntityId about = message.GetUInt(EntityAddedToSceneMessage::AboutEntityId);
            if (armed)
            {
                // Disarmed before the reversal, because the reversal is announced as well and
                // would otherwise be reversed in turn without end.
                armed = false;
                if (message.GetType() == EntityAddedToSceneMessage::TYPE)
                {
                    manager.RemoveFromScene(about);
                }
                else
                {
                    manager.AddToScene(about);
                }
            }
        }
        void Look(const Message& message)
        {
            Entity* about = nullptr;
            manager.GetEntity(message.GetUInt(EntityAddedToSceneMessage::AboutEntityId), about);
            seen.push_back(about->IsInScene());
        }
    } undo{manager, seenByLaterHandler};
    MessagePump& pump = manager.GetMessagePump();
    const MessageHandlerDelegate look(&undo, &Undo::Look);
    const MessageHandlerDelegate handle(&undo, &Undo::Handle);
    for (MessageType type : {EntityAddedToSceneMessage::TYPE, EntityRemovedFromSceneMessage::TYPE})
    {
        // Look is registered first but has to run last. The priorities decide the order here, not
        // the order of registration.
        pump.RegisterForMessages(type, look, MessagePump::PRIORITY_LOWEST, "look");
        pump.RegisterForMessages(type, handle, MessagePump::PRIORITY_HIGHEST, "undo");
    }

    // The nested removal is seen first; the outer addition is then seen as overtaken.
    manager.AddToScene(id);
    // The addition sets the mark, then Handle removes the entity, which clears the mark and lets
    // Look see false. When the outer addition finally reaches Look, the mark is still false, so
    // both entries are false.
    EXPECT_FALSE(entity->IsInScene());
    EXPECT_EQ(seenByLaterHandler, (std::vector<bool>{false, false}));

    // The handler is still disarmed, so this addition stands and gives the second half an entity
    // in the scene. The mark it records is cleared away below.
    manager.AddToScene(id);
    undo.armed = true;
    seenByLaterHandler.clear();
    manager.RemoveFromScene(id);
    EXPECT_TRUE(entity->IsInScene());
    // The mirror image: the removal is undone by an addition, and both the nested and the outer
    // look find the entity in the scene.
    EXPECT_EQ(seenByLaterHandler, (std::vector<bool>{true, true}));

    // An announcement emitted by someone else marks the entity too.
    EntityRemovedFromSceneMessage removed;
    removed.SetAboutEntity(id);
    // No manager call is involved this time. The map system's own handler has to pick the change
    // up from the message.
    pump.EmitMessage(removed);
    EXPECT_FALSE(entity->IsInScene());
    for (MessageType type : {EntityAddedToSceneMessage::TYPE, EntityRemovedFromSceneMessage::TYPE})
    {
        // The handlers point to a local object, while the pump belongs to the fixture and lives
        // longer.
        pump.UnregisterForMessages(type, look);
        pump.UnregisterForMessages(type, handle);
    }
}

// A host handler of the highest priority, registered after the map system, runs before the map
// system's own handler: when it undoes an announcement the host emitted itself, the outer
// announcement reaches the map system after the nested one and must not mark the entity again.
TEST_F(MapWorld, SceneMarkIgnoresAnOuterAnnouncementSeenAfterItsUndo)
{
    struct Case
    {
        const char* name;
        // Selects which of the two announcements the host emits. The flag below it selects whether
        // the undo goes through the manager or through a second emitted message.
        bool announceAdded;
        bool undoThroughManager;
    };
    const Case cases[] = {
        {"added, removed by the manager", true, true},
        {"added, removed by a message", true, false},
        {"removed, added by the manager", false, true},
        {"removed, added by a message", false, false},
    };
    MessagePump& pump = manager.GetMessagePump();
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Entity* entity = NewEntity();
        const EntityId id = entity->GetId();
        // A removal needs an entity that is in the scene. This is done before the handlers are
        // registered, so they neither see it nor get used up by it.
        if (!test.announceAdded)
        {
            manager.AddToScene(id);
        }
        struct Undo
        {
            EntityManager& manager;
            const Case& test;
            std::vector<bool> seenLater;
            bool armed = true;
            void Handle(const Message& message)
            {
                const EntityId about = message.GetUInt(EntityAddedToSceneMessage::AboutEntityId);
                if (!armed)
                {
                    return;
                }
                // Has to happen before either way of undoing, as both cause another announcement
                // that comes back to this handler.
                armed = false;
                const bool added = message.GetType() == EntityAddedToSceneMessage::TYPE;
                if (test.undoThroughManager)
                {
                    added ? manager.RemoveFromScene(about) : manager.AddToScene(about);
                    return;
                }
                EntityAddedToSceneMessage addedAgain;
                EntityRemovedFromSceneMessage removed;
                // The two messages have different types, so one operand is cast to the common base
                // to give the conditional a single type. It also keeps the result a reference to
                // the local message instead of a copy.
                Message& undo = added ? static_cast<Message&>(removed) : addedAgain;
                undo.SetUInt(EntityAddedToSceneMessage::AboutEntityId, about);
                manager.GetMessagePump().EmitMessage(undo);
            }
            void Look(const Message& message)
            {
                Entity* about = nullptr;
                manager.GetEntity(message.GetUInt(EntityAddedToSceneMessage::AboutEntityId), about);
                seenLater.push_back(about->IsInScene());
            }
        } undo{manager, test, {}};
        const MessageHandlerDelegate handle(&undo, &Undo::Handle);
        const MessageHandlerDelegate look(&undo, &Undo::Look);
        for (MessageType type : {EntityAddedToSceneMessage::TYPE, EntityRemovedFromSceneMessage::TYPE})
        {
            pump.RegisterForMessages(type, handle, MessagePump::PRIORITY_HIGHEST, "undo");
            pump.RegisterForMessages(type, look, MessagePump::PRIORITY_LOWEST, "look");
        }

        EntityAddedToSceneMessage added;
        EntityRemovedFromSceneMessage removed;
        // The same selection as in the handler above, and again the about-entity field of the
        // added message serves both types.
        Message& announcement = test.announceAdded ? static_cast<Message&>(added) : removed;
        announcement.SetUInt(EntityAddedToSceneMessage::AboutEntityId, id);
        pump.EmitMessage(announcement);

        // The end state is the opposite of what was announced. With "added" announced, the nested
        // removal clears the mark, and the outer message, which reaches the map system only
        // afterwards, has to leave it at false.
        const bool undone = !test.announceAdded;
        EXPECT_EQ(entity->IsInScene(), undone);
        // Two looks are expected, one for the nested announcement and one for the outer. Both come
        // after the undo and see the same state.
        EXPECT_EQ(undo.seenLater, (std::vector<bool>{undone, undone}));
        for (MessageType type : {EntityAddedToSceneMessage::TYPE, EntityRemovedFromSceneMessage::TYPE})
        {
            // The handlers belong to this round's object. Left in place, they would run in the
            // next round with a dead one.
            pump.UnregisterForMessages(type, handle);
            pump.UnregisterForMessages(type, look);
        }
    }
}

TEST_F(MapWorld, SpawnCommandsWithEmptyOrTakenUniqueIds)
{
    AddAlphaSpawner("Rock", 3);
    MessageRecorder recorder(manager.GetMessagePump(),
                             {EntityNameUpdatedMessage::TYPE, EntitySpawnedMessage::TYPE,
                              EntityAddedToSceneMessage::TYPE, EntitySystemAddedMessage::TYPE});
    SpawnEntityMessage spawn;
    spawn.SetSpawnerName("Rock");
    // The command names no unique id, so each entity asks for the empty one. The usual suffix rule
    // applies: the first gets the empty id, the second _1 and the third _2.
    for (int i = 0; i < 3; ++i)
    {
        manager.GetMessagePump().EmitMessage(spawn);
    }
    EXPECT_NE(mapSystem->GetEntityIdByUniqueId(""), 0u);
    EXPECT_NE(mapSystem->GetEntityIdByUniqueId("_1"), 0u);
    EXPECT_NE(mapSystem->GetEntityIdByUniqueId("_2"), 0u);

    // The first spawn also started the Alpha system. Clearing here drops that message, and the
    // order checked below shows that the system is not started again.
    recorder.Clear();
    spawn.SetUniqueId("_1");
    spawn.SetEntityName("boulder");
    spawn.SetAddToScene(true);
    manager.GetMessagePump().EmitMessage(spawn);
    // This order is what handlers can rely on: unique id, entity name, spawn, and the scene last,
    // when the entity is already complete.
    EXPECT_EQ(recorder.Names(), (Names{"EntityNameUpdatedMessage", "EntityNameUpdatedMessage",
                                       "EntitySpawnedMessage", "EntityAddedToSceneMessage"}));
    const auto& updates = recorder.Messages();
    // The requested _1 went to the second entity above, so the suffix is appended to it as a
    // whole.
    EXPECT_EQ(updates[0]->GetString(EntityNameUpdatedMessage::UniqueIdId), "_1_1");
    EXPECT_EQ(updates[1]->GetString(EntityNameUpdatedMessage::EntityNameId), "boulder");
    EXPECT_EQ(updates[2]->GetString(EntitySpawnedMessage::SpawnerNameId), "Rock");

    const EntityId spawned = mapSystem->GetEntityIdByUniqueId("_1_1");
    AlphaComponent* alpha = nullptr;
    Entity* entity = nullptr;
    ASSERT_TRUE(manager.GetEntity(spawned, entity));
    ASSERT_TRUE(entity->GetComponent(alpha));
    // The value comes from the spawner's Alpha values and shows that they reached the new
    // component.
    EXPECT_EQ(alpha->Value(), 3);
}

TEST_F(MapWorld, ASpawnedEntityKilledByAHandlerLeavesNoTrace)
{
    // At the n-th message of its type, kills the newest entity: through the delete command when
    // the entity has a unique id by then, else directly.
    struct Killer
    {
        void On(const Message& message)
        {
            // Counts messages of its type and acts at one of them. The kill may cause more
            // messages, which then no longer match.
            if (++seen != at)
            {
                return;
            }
            std::vector<EntityId> ids;
            // The world holds no entity but the one being spawned, so the last id in the list is
            // the one to kill.
            world->GetEntityIds(ids);
            Component* component = nullptr;
            std::string uniqueId;
            if (message.GetType() == EntityNameUpdatedMessage::TYPE)
            {
                // The id has to come from the message here, because the component still reports
                // its previous one while the announcement runs.
                uniqueId = message.GetString(EntityNameUpdatedMessage::UniqueIdId);
            }
            else if (world->GetComponent(ids.back(), MapComponent::TYPE, component, false))
            {
                uniqueId = static_cast<MapComponent*>(component)->GetUniqueId();
            }
            // The delete command finds its entity by unique id and would be of no use without one.
            if (uniqueId.empty())
            {
                world->KillEntity(ids.back());
                return;
            }
            DeleteEntityMessage remove;
            remove.SetUniqueId(uniqueId);
            world->GetMessagePump().EmitMessage(remove);
        }
        EntityManager* world;
        int at;
        int seen = 0;
    };
    struct Case
    {
        const char* name;
        MessageType type;
        // Counts from one. The unique id and the entity name are announced by the same message
        // type in that order, which is why the second and third case differ in this number alone.
        int at;
    };
    const Case cases[] = {
        {"system started by the spawn", EntitySystemAddedMessage::TYPE, 1},
        {"unique id announced", EntityNameUpdatedMessage::TYPE, 1},
        {"entity name announced", EntityNameUpdatedMessage::TYPE, 2},
        {"spawn announced", EntitySpawnedMessage::TYPE, 1},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // A world of its own for each case, so that the Alpha system is not running yet and the
        // spawn has to start it. The first case depends on that message.
        EntityManager world;
        AddDefaultEntitySystemsAndFactories(0, nullptr, world);
        MapSystem* maps = nullptr;
        world.GetES(maps);
        osg::ref_ptr<Spawner> spawner = new Spawner("Rock", "maps/test.velmap", nullptr);
        GroupProperty values;
        values.Add(AlphaComponent::ValueId, new IntProperty(3));
        spawner->AddComponent(AlphaComponent::TYPE, values);
        maps->AddSpawner(*spawner);

        Killer killer{&world, testCase.at};
        const MessageHandlerDelegate delegate(&killer, &Killer::On);
        // Registered after the set-up, so the default systems added there are not counted.
        world.GetMessagePump().RegisterForMessages(testCase.type, delegate, MessagePump::PRIORITY_DEFAULT, "");
        MessageRecorder recorder(world.GetMessagePump(), {EntityAddedToSceneMessage::TYPE});
        SpawnEntityMessage spawn;
        spawn.SetSpawnerName("Rock");
        spawn.SetUniqueId("rock");
        spawn.SetEntityName("boulder");
        spawn.SetAddToScene(true);
        world.GetMessagePump().EmitMessage(spawn);

        // Makes sure that the killer did act. Without it, the checks below could pass or fail for
        // another reason.
        EXPECT_GE(killer.seen, testCase.at);
        EXPECT_FALSE(world.HasEntities());
        // The command asked for the scene, but the entity died before that step, so the remaining
        // steps must have been skipped.
        EXPECT_TRUE(recorder.Messages().empty());
        EXPECT_EQ(maps->GetEntityIdByUniqueId("rock"), 0u);
        std::list<EntityId> leftovers;
        // The Alpha system is running in all four cases, as the spawn starts it on the way. Both
        // systems are asked, since either could have kept a component of the dead entity.
        world.GetEntitySystem(AlphaComponent::TYPE)->GetEntitiesInSystem(leftovers);
        maps->GetEntitiesInSystem(leftovers);
        EXPECT_TRUE(leftovers.empty());
        world.GetMessagePump().UnregisterForMessages(testCase.type, delegate);
    }
}

// A handler of the unique id's announcement that deletes the new entity's map component (and
// nothing else) ends the command: neither the unique id nor the name reach the deleted component.
TEST_F(MapWorld, SpawnCommandEndsWhenTheAnnouncementDeletesTheMapComponent)
{
    AddAlphaSpawner("Rock", 3);
    // The entity itself survives here. Checking that the entity still exists is therefore not
    // enough for the spawn; it has to notice that the component is gone.
    const MessageReaction deleter(manager.GetMessagePump(), EntityNameUpdatedMessage::TYPE, [this](const Message& message) {
        manager.DeleteComponent(message.GetUInt(EntityNameUpdatedMessage::AboutEntityId), MapComponent::TYPE);
    });
    MessageRecorder recorder(manager.GetMessagePump(), {EntitySpawnedMessage::TYPE});
    SpawnEntityMessage spawn;
    spawn.SetSpawnerName("Rock");
    spawn.SetUniqueId("rock");
    spawn.SetEntityName("boulder");
    manager.GetMessagePump().EmitMessage(spawn);
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("rock"), 0u);
}

// Cloning sets the clone's name through the map component's setter, which announces it. A
// handler that kills the clone, or the source whose values the clone is walking, ends the clone
// there with a failure.
TEST_F(MapWorld, CloneEndsWhenTheNameAnnouncementKillsTheCloneOrItsSource)
{
    for (const bool killSource : {false, true})
    {
        SCOPED_TRACE(killSource ? "source" : "clone");
        Entity* source = nullptr;
        MapComponent* original = NewMapEntity(source);
        original->SetEntityName("original");
        // Names and id are set before the killer is registered, so the one announcement it reacts
        // to is the clone's.
        original->SetUniqueId(killSource ? "source-a" : "source-b");
        Component* alpha = nullptr;
        ASSERT_TRUE(source->CreateComponent(AlphaComponent::TYPE, alpha));
        const EntityId sourceId = source->GetId();
        const EntityId target = NewEntity()->GetId();
        // The target dies in the first round and the source in the second. Both have to be
        // noticed: one is being written to, the other read from.
        const EntityId doomed = killSource ? sourceId : target;
        const MessageReaction killer(manager.GetMessagePump(), EntityNameUpdatedMessage::TYPE,
                                     [this, doomed](const Message&) { manager.KillEntity(doomed); });
        EXPECT_FALSE(manager.CloneEntity(target, sourceId));
        EXPECT_FALSE(manager.EntityExists(doomed));
        // One of the two is gone already, and this pair removes whichever survived the round.
        manager.KillEntity(sourceId);
        manager.KillEntity(target);
    }
}

TEST_F(MapWorld, SpawnCommandWithAnUnknownSpawnerLeavesNoEntity)
{
    LogCapture capture;
    SpawnEntityMessage spawn;
    spawn.SetSpawnerName("Ghost");
    manager.GetMessagePump().EmitMessage(spawn);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "OnSpawnEntity",
                            "Could not spawn entity: spawner not found: Ghost"));
    // A failed command must not leave a half-made entity behind.
    EXPECT_FALSE(manager.HasEntities());
}

TEST_F(MapWorld, DeleteCommand)
{
    LogCapture capture;
    Entity* entity = nullptr;
    NewMapEntity(entity)->SetUniqueId("doomed");
    MessageRecorder recorder(manager.GetMessagePump(), {EntityRemovedFromSceneMessage::TYPE});
    DeleteEntityMessage remove;
    remove.SetUniqueId("nobody");
    manager.GetMessagePump().EmitMessage(remove);
    // An unknown id is reported as an error and touches no other entity.
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "OnDeleteEntity",
                            "Cannot delete: Entity with unique id not found: nobody"));
    EXPECT_TRUE(manager.HasEntity(entity->GetId()));

    remove.SetUniqueId("doomed");
    manager.GetMessagePump().EmitMessage(remove);
    // The entity was not added to the scene, and still the delete command announces its removal
    // from it before it is gone.
    EXPECT_EQ(recorder.Names(), Names{"EntityRemovedFromSceneMessage"});
    EXPECT_FALSE(manager.HasEntities());
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("doomed"), 0u);
}

TEST_F(MapWorld, SetComponentPropertiesCommand)
{
    ComponentJournal journal;
    // The journal pointer is shared by the Alpha components and refers to a local object here, so
    // the end of the test resets it.
    AlphaComponent::Journal() = &journal;
    LogCapture capture;
    Entity* entity = nullptr;
    NewMapEntity(entity)->SetUniqueId("target");
    Component* created = nullptr;
    ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, created));
    // Drops what the creation itself noted, so that the lists below show the effect of the command
    // alone.
    journal.events.clear();

    SetComponentPropertiesMessage empty;
    empty.SetEntityUniqueId("target");
    empty.SetComponentType("Alpha");
    manager.GetMessagePump().EmitMessage(empty);
    // A request without values still ends in Finished().
    EXPECT_EQ(journal.events, Names{"Alpha finished"});

    journal.events.clear();
    GroupProperty properties;
    // An unknown property next to a good one: it is logged, and 17 must reach the other property
    // all the same.
    properties.Add(SIDHash("Missing"), new IntProperty(1));
    properties.Add(AlphaComponent::ValueId, new IntProperty(17));
    SetComponentPropertiesMessage values;
    values.SetEntityUniqueId("target");
    values.SetComponentType("Alpha");
    values.SetProperties(properties.GroupValue());
    manager.GetMessagePump().EmitMessage(values);
    EXPECT_EQ(static_cast<AlphaComponent*>(created)->Value(), 17);
    // Finished() comes after the value changes, so a component can put off its work until the
    // request has been applied.
    EXPECT_EQ(journal.events.back(), "Alpha finished");
    EXPECT_NE(std::find(journal.events.begin(), journal.events.end(), "Alpha changed Value=17"), journal.events.end());
    EXPECT_EQ(capture.Count("Cannot process SetComponentProperties message. Component Alpha has no property named " +
                            GetStringFromSID(SIDHash("Missing"))),
              1u);

    SetComponentPropertiesMessage wrongType("target", "Beta", "Value", *properties.Get(AlphaComponent::ValueId));
    manager.GetMessagePump().EmitMessage(wrongType);
    // A component the entity does not have is a warning, while an entity that is not found, as in
    // the next request, is an error.
    EXPECT_TRUE(capture.Has(LogLevel::SeverityWarning, "mapcomponent", "OnSetComponentProperties",
                            "Cannot process SetComponentProperties message. Component not found: Beta"));
    SetComponentPropertiesMessage wrongEntity("nobody", "Alpha", "Value", *properties.Get(AlphaComponent::ValueId));
    manager.GetMessagePump().EmitMessage(wrongEntity);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "OnSetComponentProperties",
                            "Entity not found for SetComponentPropertiesMessage!"));
    AlphaComponent::Journal() = nullptr;
}

// A request for a unique id that no entity holds keeps its fixed record, and a second one says
// which id and component the request named.
TEST_F(MapWorld, SetComponentPropertiesForAnUnknownUniqueIdNamesIt)
{
    LogCapture capture;
    IntProperty value(3);
    SetComponentPropertiesMessage request("crate-7", "Alpha", "Value", value);
    manager.GetMessagePump().EmitMessage(request);
    const std::vector<LogRecord> records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "Entity not found for SetComponentPropertiesMessage!");
    EXPECT_EQ(records[1].level, LogLevel::SeverityError);
    // Looks for the parts that matter and not for the whole sentence, so the wording of the second
    // record may change.
    for (const char* part : {"SetComponentProperties", "crate-7", "Alpha"})
    {
        EXPECT_NE(records[1].text.find(part), std::string::npos) << part;
    }
}

// A value of a kind the property cannot take leaves the property as it was, as a map load does, and
// one record names the entity, the component, the property and both kinds; the other values of
// the request are still set.
TEST_F(MapWorld, SetComponentPropertiesKeepsAValueOfTheWrongKind)
{
    LogCapture capture;
    Entity* entity = nullptr;
    NewMapEntity(entity)->SetUniqueId("mover");
    Component* created = nullptr;
    ASSERT_TRUE(entity->CreateComponent(DynamicsComponent::TYPE, created));
    // A velocity other than zero, so that a kept value can be told from one reset to a default.
    created->Get(DynamicsComponent::VelocityId)->SetVec3(osg::Vec3f(1.0f, 2.0f, 3.0f));

    // The request mixes three values: text for a vector property, a fitting vector, and a number
    // for a property that does not exist. The fitting one has to arrive whatever happens to the
    // others.
    StringProperty word("fast");
    Vec3Property acceleration(osg::Vec3f(0.0f, 0.0f, -9.0f));
    IntProperty unnamed(4);
    SetComponentPropertiesMessage request;
    request.SetEntityUniqueId("mover");
    request.SetComponentType("Dynamics");
    request.SetProperties({{DynamicsComponent::VelocityId, &word},
                           {DynamicsComponent::AccelerationId, &acceleration},
                           {SIDHash("Velocty"), &unnamed}});
    manager.GetMessagePump().EmitMessage(request);

    EXPECT_EQ(created->Get(DynamicsComponent::VelocityId)->Vec3Value(), osg::Vec3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(created->Get(DynamicsComponent::AccelerationId)->Vec3Value(), osg::Vec3f(0.0f, 0.0f, -9.0f));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "OnSetComponentProperties",
                            "SetComponentProperties for entity mover: Property Velocity of component Dynamics "
                            "takes a VEC3 value, not STRING; it keeps its value"));
    // A misspelt name was hashed without being recorded: the record beside the fixed one gives its id.
    EXPECT_EQ(capture.Count("SetComponentProperties for entity mover: component Dynamics has no property with id " +
                            std::to_string(SIDToUInt(SIDHash("Velocty")))),
              1u);
    // Three errors are expected: one for the wrong kind and two for the misspelt name, the fixed
    // record and the one with its id. The fitting value adds none.
    std::size_t errors = 0;
    for (const LogRecord& record : capture.Records())
    {
        errors += record.level == LogLevel::SeverityError ? 1 : 0;
    }
    EXPECT_EQ(errors, 3u);

    // A settings system's property likewise.
    class TunableSystem : public GammaSystem
    {
    public:
        explicit TunableSystem(EntityManager& entityManager)
            : GammaSystem(entityManager)
            , mRange(50.0f)
        {
            // Registering the member under a name makes it reachable for the command, which finds
            // properties by id.
            Register(SID("Range"), &mRange);
        }
        float Range() const { return mRange.FloatValue(); }

    private:
        FloatProperty mRange;
    };
    auto* system = new TunableSystem(manager);
    // From here on the manager holds the system. The local pointer is kept to read the value back.
    manager.AddEntitySystem(*system);
    SetSystemPropertiesMessage settings("Gamma", "Range", word);
    manager.GetMessagePump().EmitMessage(settings);
    EXPECT_EQ(system->Range(), 50.0f);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "OnSetSystemProperties",
                            "SetSystemProperties: Property Range of entity system Gamma takes a FLOAT value, not "
                            "STRING; it keeps its value"));
    SetSystemPropertiesMessage misspelt("Gamma", "Rnage", word);
    manager.GetMessagePump().EmitMessage(misspelt);
    EXPECT_EQ(capture.Count("SetSystemProperties: entity system Gamma has no property with id " +
                            std::to_string(SIDToUInt(SIDHash("Rnage")))),
              1u);
}

// A request whose change hook kills the entity ends there: the component is gone, so neither
// the next requested value nor Finished() may reach it.
TEST_F(MapWorld, SetComponentPropertiesStopsWhenAChangeKillsTheEntity)
{
    manager.AddEntitySystem(*new SelfKillingSystem(manager));
    Entity* entity = nullptr;
    NewMapEntity(entity)->SetUniqueId("fragile");
    Component* created = nullptr;
    ASSERT_TRUE(entity->CreateComponent(SelfKillingComponent::TYPE, created));
    // Set after the component was created, so that creation does not fire the hook. The setting is
    // shared by components of this type and is put back to None after the request.
    SelfKillingComponent::KillOn() = SelfKillingComponent::Hook::PropertyChanged;
    const EntityId id = entity->GetId();

    IntProperty first(1);
    IntProperty second(2);
    SetComponentPropertiesMessage request;
    request.SetEntityUniqueId("fragile");
    request.SetComponentType("SelfKilling");
    // Whichever value is set first kills the entity, so the test does not depend on their order.
    // The loop over the values has to check that the component is still there before going on.
    request.SetProperties({{SelfKillingComponent::FirstId, &first}, {SelfKillingComponent::SecondId, &second}});
    manager.GetMessagePump().EmitMessage(request);
    SelfKillingComponent::KillOn() = SelfKillingComponent::Hook::None;
    EXPECT_FALSE(manager.EntityExists(id));
}

// The same when the setter itself announces the change and a handler of that announcement kills
// the entity: the map component's name is set through its own setter, which announces it.
TEST_F(MapWorld, SetComponentPropertiesStopsWhenASetterAnnouncementKillsTheEntity)
{
    Entity* entity = nullptr;
    NewMapEntity(entity)->SetUniqueId("renamed");
    const EntityId id = entity->GetId();
    struct Killer
    {
        void On(const Message&) { manager.KillEntity(id); }
        EntityManager& manager;
        EntityId id;
    } killer{manager, id};
    const MessageHandlerDelegate delegate(&killer, &Killer::On);
    // Registered after the entity got its id "renamed", since the announcement of that change
    // would have killed it too early.
    manager.GetMessagePump().RegisterForMessages(EntityNameUpdatedMessage::TYPE, delegate, 1, "");

    StringProperty name("new name");
    StringProperty uniqueId("other");
    SetComponentPropertiesMessage request;
    request.SetEntityUniqueId("renamed");
    request.SetComponentType("Map");
    // Both properties announce their change through the same message type, so the entity dies at
    // the first one set, whichever it is.
    request.SetProperties({{MapComponent::EntityNameId, &name}, {MapComponent::UniqueIdId, &uniqueId}});
    manager.GetMessagePump().EmitMessage(request);
    manager.GetMessagePump().UnregisterForMessages(EntityNameUpdatedMessage::TYPE, delegate);
    EXPECT_FALSE(manager.EntityExists(id));
    // If the id was set first, its entry went with the entity; if the name was, the id was not
    // reached. Either way no entry may remain.
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("other"), 0u);
}

TEST_F(MapWorld, SetSystemPropertiesCommand)
{
    class TunableSystem : public GammaSystem
    {
    public:
        explicit TunableSystem(EntityManager& entityManager)
            : GammaSystem(entityManager)
            , mSpeed(1.0f)
        {
            Register(SID("Speed"), &mSpeed);
        }
        // Counts the calls, so the test can tell which requests got as far as the end.
        void Finished() override { ++finished; }
        float Speed() const { return mSpeed.FloatValue(); }
        int finished = 0;

    private:
        FloatProperty mSpeed;
    };
    LogCapture capture;
    auto* system = new TunableSystem(manager);
    manager.AddEntitySystem(*system);
    SetSystemPropertiesMessage message("Gamma", "Speed", *std::unique_ptr<Property>(new DoubleProperty(2.5)));
    manager.GetMessagePump().EmitMessage(message);
    // A DOUBLE value is accepted by a FLOAT property, unlike text. 2.5 is exact in both types, so
    // the comparison needs no tolerance.
    EXPECT_EQ(system->Speed(), 2.5f);
    EXPECT_EQ(system->finished, 1);

    SetSystemPropertiesMessage missing("Delta", "Speed", *std::unique_ptr<Property>(new DoubleProperty(2.5)));
    manager.GetMessagePump().EmitMessage(missing);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityWarning, "mapcomponent", "OnSetSystemProperties",
                            "Cannot process SetSystemProperties message. Entity system not found: Delta"));
    SetSystemPropertiesMessage unknown("Gamma", "Weight", *std::unique_ptr<Property>(new DoubleProperty(2.5)));
    manager.GetMessagePump().EmitMessage(unknown);
    EXPECT_EQ(capture.Count("Cannot process SetSystemProperties message. Entity system Gamma has no property named " +
                            GetStringFromSID(SIDHash("Weight"))),
              1u);
    // The first request and the one with the unknown property each ended in Finished(). The one
    // for the absent system had nothing to call it on.
    EXPECT_EQ(system->finished, 2);
}

// A change hook that removes and deletes the system ends the request: Finished() would reach
// the deleted system.
TEST_F(MapWorld, SetSystemPropertiesStopsWhenAChangeRemovesTheSystem)
{
    manager.AddEntitySystem(*new SelfRemovingSystem(manager));
    // The count is shared by the class, as the system is deleted by the time it is read, and it
    // may hold calls from elsewhere, hence the reset.
    SelfRemovingSystem::Finishes() = 0;
    SetSystemPropertiesMessage message("Gamma", "Speed", *std::unique_ptr<Property>(new DoubleProperty(2.5)));
    manager.GetMessagePump().EmitMessage(message);
    // Shows that the change hook ran and the system is really gone, without which a count of zero
    // would prove nothing.
    EXPECT_FALSE(manager.HasEntitySystem(GammaComponent::TYPE));
    EXPECT_EQ(SelfRemovingSystem::Finishes(), 0);
}

TEST_F(MapWorld, MissingSystemsStartFromTheirFactoriesOnRequest)
{
    Entity* entity = NewEntity();
    Component* component = nullptr;
    // The fixture registers factories without starting their systems. The Alpha system first comes
    // up when a component of its type is asked for.
    EXPECT_FALSE(manager.HasEntitySystem(AlphaComponent::TYPE));
    ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, component));
    EXPECT_TRUE(manager.HasEntitySystem(AlphaComponent::TYPE));
    // A direct request for a type without a factory fails and does not stop the program.
    EXPECT_FALSE(mapSystem->CreateEntitySystem(&manager, SID("NoFactoryHere")));
}

TEST_F(MapWorld, FactoryCreatingTheWrongTypeIsReported)
{
    LogCapture capture;
    const ComponentType misnamed = SID("MisnamedGamma");
    // The registration outlasts this test, so a repeated run in the same process finds it already
    // there.
    if (!ComponentPluginManager::GetInstance()->FactoryExists(misnamed))
    {
        ComponentPluginManager::GetInstance()->AddFactory(new ComponentPluginFactoryImpl<GammaSystem>("MisnamedGamma", ""));
    }
    // The factory goes by the name MisnamedGamma but makes a system of type Gamma. Starting it
    // would leave the requested type still missing, so the result is refused.
    EXPECT_FALSE(mapSystem->CreateEntitySystem(&manager, misnamed));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "mapcomponent", "CreateEntitySystem",
                            "Factory error: Factory is registered for type but does not create entity system with "
                            "that type"));
}

TEST_F(MapWorld, StopSystemUnloadsTheSystemsThatHaveFactories)
{
    Entity* entity = NewEntity();
    Component* component = nullptr;
    entity->CreateComponent(AlphaComponent::TYPE, component);
    // Added by the host and not started from a factory. No factory here goes by its type, so
    // stopping leaves it alone, and the map system stays as well.
    manager.AddEntitySystem(*new GammaSystem(manager));
    manager.GetMessagePump().EmitMessage(StopSystemMessage());
    EXPECT_FALSE(manager.HasEntitySystem(AlphaComponent::TYPE));
    EXPECT_TRUE(manager.HasEntitySystem(GammaComponent::TYPE));
    EXPECT_TRUE(manager.HasEntitySystem(MapComponent::TYPE));
}

TEST_F(MapWorld, SecondDefaultSetUpKeepsTheFirstMapSystem)
{
    EXPECT_FALSE(AddDefaultEntitySystemsAndFactories(0, nullptr, manager));
    MapSystem* current = nullptr;
    ASSERT_TRUE(manager.GetES(current));
    EXPECT_EQ(current, mapSystem);
    SpawnEntityMessage spawn;
    spawn.SetSpawnerName("Ghost");
    LogCapture capture;
    manager.GetMessagePump().EmitMessage(spawn);
    // One record means one handler. A second map system listening to the same pump would have
    // reported the unknown spawner twice.
    EXPECT_EQ(capture.Count("Could not spawn entity: spawner not found: Ghost"), 1u);
}

TEST_F(MapWorld, RemovedMapSystemWithdrawsItsRequestCallbackAndHandlers)
{
    ASSERT_TRUE(manager.RemoveEntitySystem(*mapSystem));
    // Once removed, the system belongs to the caller, who has to delete it. The pointer is cleared
    // because the fixture goes on using the member.
    delete mapSystem;
    mapSystem = nullptr;
    Entity* entity = NewEntity();
    Component* component = nullptr;
    LogCapture capture;
    // The factory for Alpha still exists, but starting systems on request was the map system's
    // work. The manager is left with its own error.
    EXPECT_FALSE(entity->CreateComponent(AlphaComponent::TYPE, component));
    EXPECT_EQ(capture.Count("Could not add component: no entity system of type Alpha"), 1u);
    // A handler left registered would run on the deleted system here.
    manager.GetMessagePump().EmitMessage(SpawnEntityMessage());
    // The entity exists, so the failure comes from the missing map system.
    EXPECT_FALSE(manager.AddToScene(entity->GetId()));
}

// A host may take the map system out and add it back as often as it likes: while added it serves
// requests for missing systems, and once taken out for good and deleted no request reaches it.
TEST_F(MapWorld, AMapSystemAddedBackAgainAndAgainLeavesNoRequestCallbackBehind)
{
    // Two rounds, so that a callback added on each return but withdrawn only once would leave one
    // behind.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(manager.RemoveEntitySystem(*mapSystem));
        ASSERT_TRUE(manager.AddEntitySystem(*mapSystem));
    }
    Entity* entity = NewEntity();
    Component* component = nullptr;
    EXPECT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, component));

    ASSERT_TRUE(manager.RemoveEntitySystem(*mapSystem));
    delete mapSystem;
    mapSystem = nullptr;
    LogCapture capture;
    // Beta and not Alpha: the Alpha system is running by now and would be found without any
    // callback.
    EXPECT_FALSE(entity->CreateComponent(BetaComponent::TYPE, component));
    EXPECT_EQ(capture.Count("Could not add component: no entity system of type Beta"), 1u);
}

// A handler of one of the map system's announcements removes and deletes the map system, whose
// destructor deletes its components, its index and its encoders. The operation that announced
// stops touching any of them, whichever it was; a load under way stops reading the map.
TEST_F(MapWorld, AHandlerMayDeleteTheMapSystemThatAnnounces)
{
    // In the working folder, the only data folder meanwhile.
    struct DataPaths
    {
        // The member below takes the old list through its initialiser, which runs before this body
        // although it is written after it. The destructor can therefore restore the list this line
        // replaces.
        DataPaths() { osgDB::Registry::instance()->setDataFilePathList({std::filesystem::current_path().string()}); }
        ~DataPaths() { osgDB::Registry::instance()->setDataFilePathList(saved); }
        const osgDB::FilePathList saved = osgDB::Registry::instance()->getDataFilePathList();
    } const dataPaths;
    const TestSystemInterface systemInterface;
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // load reads it. Two entities are written so that a load stopped at the first still has
    // something left to read.
    std::ofstream("doomed.velmap")
        << "<map><spawner name=\"Stone\"><component type=\"Alpha\"/></spawner>"
           "<entity spawner=\"Stone\"><component type=\"Map\"><stringproperty name=\"UniqueId\">first"
           "</stringproperty></component></entity>"
           "<entity spawner=\"Stone\"><component type=\"Map\"><stringproperty name=\"UniqueId\">second"
           "</stringproperty></component></entity></map>";
    // The second map gives a scene load something to go on to, in case it did not stop at the
    // first.
    std::ofstream("doomed.velscene") << "<scene><maps><map path=\"doomed.velmap\"/><map path=\"other.velmap\"/>"
                                        "</maps></scene>";
    using Act = std::function<void(EntityManager&, MapSystem&, const std::function<void()>& arm)>;
    // Prepares an indexed component while the deleter is still unarmed, since setting "before"
    // sends the same message type. A failed ASSERT returns from this lambda alone; the deleter
    // then stays unarmed, and the final check for a null map system fails too.
    const auto rename = [](EntityManager& world, MapSystem& maps, const std::function<void()>& arm,
                           const std::function<void(MapComponent&)>& how) {
        Entity* entity = nullptr;
        world.CreateEntity(entity);
        Component* component = nullptr;
        ASSERT_TRUE(entity->CreateComponent(MapComponent::TYPE, component));
        static_cast<MapComponent*>(component)->SetUniqueId("before");
        ASSERT_EQ(maps.GetEntityIdByUniqueId("before"), entity->GetId());
        arm();
        // The component is deleted along with the map system while this call is running inside it,
        // so its setter must not touch its own members after the announcement.
        how(*static_cast<MapComponent*>(component));
    };
    const auto spawn = [](EntityManager& world, MapSystem& maps, const std::function<void()>& arm) {
        osg::ref_ptr<Spawner> spawner = new Spawner("Rock", "maps/test.velmap", nullptr);
        spawner->AddComponent(AlphaComponent::TYPE, GroupProperty());
        maps.AddSpawner(*spawner);
        SpawnEntityMessage command;
        command.SetSpawnerName("Rock");
        command.SetUniqueId("rock");
        command.SetEntityName("boulder");
        command.SetAddToScene(true);
        arm();
        world.GetMessagePump().EmitMessage(command);
    };
    const auto unload = [](EntityManager&, MapSystem& maps, const std::function<void()>& arm) {
        // Loading happens unarmed, because it is the unload that is under test here. Neither the
        // component nor the map system may be used after the last call.
        ASSERT_TRUE(maps.LoadMap("doomed.velmap"));
        arm();
        maps.UnloadMap("doomed.velmap");
    };
    const auto load = [](EntityManager&, MapSystem& maps, const std::function<void()>& arm) {
        arm();
        // A load cut short has to report failure, even though the map system that was asked is
        // gone by then.
        EXPECT_FALSE(maps.LoadMap("doomed.velmap"));
    };
    const struct
    {
        const char* name;
        // The announcement at which the map system is deleted. The act is the operation that sends
        // it, and it decides itself when to arm the deleter.
        MessageType type;
        Act act;
    } cases[] = {
        {"unique id set", EntityNameUpdatedMessage::TYPE,
         [&](EntityManager& world, MapSystem& maps, const std::function<void()>& arm) {
             rename(world, maps, arm, [](MapComponent& component) { component.SetUniqueId("after"); });
         }},
        {"unique id set by id", EntityNameUpdatedMessage::TYPE,
         [&](EntityManager& world, MapSystem& maps, const std::function<void()>& arm) {
             rename(world, maps, arm,
                    [](MapComponent& component) { component.SetString(MapComponent::UniqueIdId, "after"); });
         }},
        {"unique id set by command", EntityNameUpdatedMessage::TYPE,
         [&](EntityManager& world, MapSystem& maps, const std::function<void()>& arm) {
             // The longest way to the setter: the map system's own command handler is running as
             // well and has to notice that its system is gone.
             rename(world, maps, arm, [&world](MapComponent&) {
                 world.GetMessagePump().EmitMessage(
                     SetComponentPropertiesMessage("before", "Map", "UniqueId", StringProperty("after")));
             });
         }},
        {"spawn, unique id", EntityNameUpdatedMessage::TYPE, spawn},
        {"delete command", EntityRemovedFromSceneMessage::TYPE,
         [](EntityManager& world, MapSystem& maps, const std::function<void()>& arm) {
             ASSERT_TRUE(maps.LoadMap("doomed.velmap"));
             DeleteEntityMessage command;
             command.SetUniqueId("first");
             arm();
             world.GetMessagePump().EmitMessage(command);
         }},
        {"unload, begun", MapBeginUnloadMessage::TYPE, unload},
        {"unload, entity out of the scene", EntityRemovedFromSceneMessage::TYPE, unload},
        {"unload, spawner removed", SpawnerRemovedMessage::TYPE, unload},
        {"scene unload", SceneUnloadedMessage::TYPE,
         [](EntityManager&, MapSystem& maps, const std::function<void()>& arm) {
             ASSERT_TRUE(maps.LoadMap("doomed.velmap"));
             arm();
             // Unlike the loads, this operation reports success although the map system was
             // deleted during its announcement.
             EXPECT_TRUE(maps.UnloadScene());
         }},
        {"load, begun", MapBeginLoadMessage::TYPE, load},
        {"load, spawner added", SpawnerAddedMessage::TYPE, load},
        {"load, first entity in the scene", EntityAddedToSceneMessage::TYPE, load},
        {"scene load, first map begun", MapBeginLoadMessage::TYPE,
         [](EntityManager&, MapSystem& maps, const std::function<void()>& arm) {
             arm();
             EXPECT_FALSE(maps.LoadScene("doomed.velscene"));
         }},
        {"empty map added", MapBeginLoadMessage::TYPE,
         [](EntityManager&, MapSystem& maps, const std::function<void()>& arm) {
             arm();
             EXPECT_FALSE(maps.AddEmptyMap(".", "empty.velmap"));
         }},
    };
    for (const auto& scenario : cases)
    {
        SCOPED_TRACE(scenario.name);
        EntityManager world;
        AddDefaultEntitySystemsAndFactories(0, nullptr, world);
        MapSystem* maps = nullptr;
        ASSERT_TRUE(world.GetES(maps));
        // Off until the scenario has prepared its world, as the preparation can send the same
        // message type.
        bool armed = false;
        const MessageReaction deleter(world.GetMessagePump(), scenario.type, [&](const Message&) {
            if (!armed || maps == nullptr)
            {
                return;
            }
            MapSystem* doomed = maps;
            // Cleared before the removal, so that an announcement sent from inside it finds
            // nothing left to delete. The null also proves at the end that the deleter ran.
            maps = nullptr;
            // The order matters: the manager has to let go of the system before it is deleted, or
            // it would keep a dangling pointer.
            world.RemoveEntitySystem(*doomed);
            delete doomed;
        });
        const LogCapture capture;
        // The pointer is dereferenced here while it is still set. The reference handed over dies
        // with the system, so a scenario makes the tested call its last use of it.
        scenario.act(world, *maps, [&armed] { armed = true; });
        EXPECT_EQ(maps, nullptr);
        EXPECT_FALSE(world.HasEntitySystem(MapComponent::TYPE));
    }
}

namespace {

// Supplies the type name "Map" to a system that is unrelated to the real map system, so that both
// answer to the same type id.
struct ForeignMapTag
{
    static constexpr const char* Name = "Map";
};

}  // namespace

TEST(MapSystemLookup, AForeignSystemUnderTheMapTypeIsNoMapSystem)
{
    // A bare manager without the default set-up, so the type is still free for the foreign system.
    EntityManager manager;
    manager.AddEntitySystem(*new TaggedSystem<ForeignMapTag>(manager));
    Entity* entity = nullptr;
    manager.CreateEntity(entity);
    // A system is found under the type, but it is not a map system. Trusting the type id and
    // casting would treat a foreign object as one, so both calls have to fail even though the
    // entity exists.
    EXPECT_FALSE(manager.AddToScene(entity->GetId()));
    EXPECT_FALSE(manager.RemoveFromScene(entity->GetId()));
}
