/*
 * Drives an EntityManager through creating, cloning and killing entities, adding and removing
 * systems, running out of memory and its own destruction, often with hooks, handlers and callbacks
 * that call back into it midway. Journals, counters and message recorders note what happened, and
 * the tests compare the notes with an expected order. Systems are made with new and handed over:
 * the manager deletes those still registered at its end, while one that RemoveEntitySystem gives
 * back belongs to the caller. Components are visited by type value, so expected orders are worked
 * out from the types.
 */
#include <Velmora/entitymanager.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/systemmessages.h>

#include "blockpool.h"
#include "failingallocation.h"
#include "logcapture.h"
#include "messagereaction.h"
#include "messagerecorder.h"
#include "testentities.h"
#include "testmessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

using Events = std::vector<std::string>;

// Points the static journals of the three component classes at one list, so that their events can
// be compared in a common order. The journals are shared by all instances of a class, whichever
// manager they belong to, which is why tests with a manager of their own can still use this
// fixture's journal.
class EntityManagerTest : public ::testing::Test
{
protected:
    EntityManagerTest()
    {
        AlphaComponent::Journal() = &journal;
        BetaComponent::Journal() = &journal;
        GammaComponent::Journal() = &journal;
    }

    ~EntityManagerTest() override
    {
        // This body runs before the members are destroyed, so the components that the manager
        // deletes in its destructor no longer find a journal to write to. It also keeps a pointer
        // to this fixture's journal from staying behind in the static fields for the next test.
        AlphaComponent::Journal() = nullptr;
        BetaComponent::Journal() = nullptr;
        GammaComponent::Journal() = nullptr;
    }

    Entity* NewEntity()
    {
        Entity* entity = nullptr;
        manager.CreateEntity(entity);
        return entity;
    }

    // Hands out the events since the last call and forgets them. Tests also call it for the
    // forgetting alone, to drop the events of their set-up before the step they are about to
    // check.
    Events TakeEvents()
    {
        Events events = journal.events;
        journal.events.clear();
        return events;
    }

    ComponentJournal journal;
    EntityManager manager;
};

// Journals component-deleted notices next to the components' own events.
struct DeletedNotices : EntityManager::ComponentDeletedCallback
{
    explicit DeletedNotices(ComponentJournal& journal)
        : journal(journal)
    {
    }
    void ComponentDeleted(ComponentType type, EntityId entity) override
    {
        // Goes into the same list as the components' events, so a test can tell whether the notice
        // came before or after the removal hook and the destructor.
        journal.events.push_back("callback " + GetStringFromSID(type) + " " + std::to_string(entity));
    }
    ComponentJournal& journal;
};

// Starts a system on request, or only claims to.
struct SystemStarter : EntityManager::EntitySystemRequestCallback
{
    bool CreateEntitySystem(EntityManager* entityManager, ComponentType type) override
    {
        asked.push_back(type);
        if (start && type == AlphaComponent::TYPE)
        {
            entityManager->AddEntitySystem(*new AlphaSystem(*entityManager));
        }
        // The answer does not depend on whether a system was started, so a test can pair a yes
        // with no system at all, and see what the manager makes of the claim.
        return answer;
    }
    bool start = false;
    bool answer = false;
    std::vector<ComponentType> asked;
};

// Looks itself up in the manager when it is added, as the map system does.
class SelfFindingSystem : public GammaSystem
{
public:
    using GammaSystem::GammaSystem;
    void OnAddedToEntityManager(EntityManager& entityManager) override
    {
        // True only if the manager registers a system before it calls this hook; a system may then
        // rely on being found from within its own hook.
        foundWhenAdded = entityManager.GetEntitySystem(TYPE) == this;
    }
    bool foundWhenAdded = false;
};

class UnclonableBetaSystem : public BetaSystem
{
public:
    using BetaSystem::BetaSystem;
    // With false here CloneEntity leaves components of this type out of the clone, and does not
    // count that as a failure.
    bool AllowComponentCreationBySpawner() const override { return false; }
};

// A system that overrides nothing but its type.
class BareSystem : public EntitySystem
{
public:
    explicit BareSystem(EntityManager& entityManager)
        : EntitySystem(entityManager, 0)
    {
    }
    ComponentType GetComponentType() const override { return SID("Bare"); }
};

// Announces its removal from its entity with a message carrying the entity's id; counts the
// deletions of its instances.
class AnnouncingComponent : public Component
{
public:
    static const ComponentType TYPE;

    static int& Deletions()
    {
        // One counter for all instances, living as long as the program. Tests that read it set it
        // to 0 first, since earlier tests have left their own deletions in it.
        static int deletions = 0;
        return deletions;
    }

    ~AnnouncingComponent() override { ++Deletions(); }
    ComponentType GetType() const override { return TYPE; }
    // The message's handlers may kill the entity: nothing of it is touched after the emission.
    void OnRemovedFromEntity(Entity& entity) override
    {
        entity.GetEntityManager().GetMessagePump().EmitMessage(TestMessage(static_cast<int>(entity.GetId())));
    }
};

const ComponentType AnnouncingComponent::TYPE = SID("Announcing");

using AnnouncingSystem = DefaultEntitySystem<AnnouncingComponent>;

// Counts its living instances.
class CountedComponent : public Component
{
public:
    static const ComponentType TYPE;

    static int& Living()
    {
        static int living = 0;
        return living;
    }

    // Constructor and destructor keep the count in step, so a component that was built but then
    // neither stored nor deleted shows as a count that stays above 0.
    CountedComponent() { ++Living(); }
    ~CountedComponent() override { --Living(); }
    ComponentType GetType() const override { return TYPE; }
};

const ComponentType CountedComponent::TYPE = SID("Counted");

using CountedSystem = DefaultEntitySystem<CountedComponent>;

// Aligned wider than the heap aligns by default.
class WideComponent : public Component
{
public:
    static const ComponentType TYPE;

    ComponentType GetType() const override { return TYPE; }

    // The alignment of this member carries over to the whole class. As the class also has virtual
    // functions, the array cannot start at offset 0, so an object takes at least 128 bytes: up to
    // 64 before the array and 64 for it.
    alignas(64) unsigned char bytes[64] = {};
};

const ComponentType WideComponent::TYPE = SID("Wide");

using WideSystem = DefaultEntitySystem<WideComponent>;

// Announces its joining its entity, and its being finished, with a message carrying the entity's
// id; the message's handlers may do away with it, so nothing of it is touched afterwards.
class JoiningComponent : public Component
{
public:
    static const ComponentType TYPE;

    ComponentType GetType() const override { return TYPE; }
    void OnAddedToEntity(Entity& entity) override
    {
        // Kept because Finished() is given no entity. Finished() may therefore run only after the
        // component has joined one, else Announce() would follow a null pointer.
        mEntity = &entity;
        Announce();
    }
    void Finished() override { Announce(); }

private:
    void Announce()
    {
        mEntity->GetEntityManager().GetMessagePump().EmitMessage(TestMessage(static_cast<int>(mEntity->GetId())));
    }

    Entity* mEntity = nullptr;
};

const ComponentType JoiningComponent::TYPE = SID("Joining");

using JoiningSystem = DefaultEntitySystem<JoiningComponent>;

// Removes the system it is armed with from its manager and deletes it, at the first TestMessage
// after arming, as a host's handler of a component's announcement may.
struct SystemRemover
{
    void On(const Message&)
    {
        // Disarms before acting: a TestMessage that arrives during the removal or the deletion
        // below comes back into this method, finds nothing armed and leaves the system alone.
        EntitySystem* doomed = armed;
        armed = nullptr;
        if (doomed != nullptr)
        {
            // Removal comes before the delete, so that the manager no longer has the system
            // registered when its memory goes.
            doomed->GetEntityManager().RemoveEntitySystem(*doomed);
            delete doomed;
        }
    }
    EntitySystem* armed = nullptr;
};

// Tells a function of every component deletion.
struct DeletionListener : EntityManager::ComponentDeletedCallback
{
    // Calling an empty std::function throws std::bad_function_call, so told has to be set whenever
    // a component can be deleted while this listener is registered.
    void ComponentDeleted(ComponentType type, EntityId entity) override { told(type, entity); }
    std::function<void(ComponentType, EntityId)> told;
};

// A new entity with a component of the type; its id.
EntityId EntityWith(EntityManager& manager, ComponentType type)
{
    Entity* entity = nullptr;
    manager.CreateEntity(entity);
    Component* component = nullptr;
    // The result is not looked at: the id comes back even if no component could be made, so
    // callers need a registered system for the type.
    manager.CreateComponent(entity->GetId(), type, component);
    return entity->GetId();
}

}  // namespace

TEST_F(EntityManagerTest, IdsCountUpFromOneAndAreNeverReused)
{
    EXPECT_EQ(NewEntity()->GetId(), 1u);
    EXPECT_EQ(NewEntity()->GetId(), 2u);
    EXPECT_EQ(NewEntity()->GetId(), 3u);
    EXPECT_TRUE(manager.KillEntity(2));
    EXPECT_EQ(NewEntity()->GetId(), 4u);

    // The 99 put in beforehand shows that GetEntityIds appends to the vector and does not clear
    // it. The manager's own ids follow in ascending order, with the killed 2 left out.
    std::vector<EntityId> ids = {99};
    manager.GetEntityIds(ids);
    EXPECT_EQ(ids, (std::vector<EntityId>{99, 1, 3, 4}));
    EXPECT_TRUE(manager.HasEntities());
    EXPECT_TRUE(manager.HasEntity(3));
    EXPECT_FALSE(manager.EntityExists(2));
}

TEST(EntityIds, AfterTheLastIdTheCountSkipsZeroAndIdsInUse)
{
    // The using-declaration makes SetNextId callable from here, so the test can reach the end of
    // the id range without creating billions of entities.
    struct IdRangeManager : EntityManager
    {
        using EntityManager::SetNextId;
    } manager;
    Entity* entity = nullptr;
    std::vector<Entity*> created;
    // Traced through: 1 and 2 are given out as set, then the largest id. With the count at 0, zero
    // is skipped as it is no valid id, 1 and 2 are skipped as they are in use, and the entity gets
    // 3. The creation after the loop sets nothing and simply goes on to 4.
    for (EntityId next : {EntityId(1), EntityId(2), std::numeric_limits<EntityId>::max(), EntityId(0)})
    {
        manager.SetNextId(next);
        ASSERT_TRUE(manager.CreateEntity(entity));
        created.push_back(entity);
    }
    ASSERT_TRUE(manager.CreateEntity(entity));
    created.push_back(entity);

    std::vector<EntityId> issued;
    for (const Entity* each : created)
    {
        issued.push_back(each->GetId());
        Entity* found = nullptr;
        EXPECT_TRUE(manager.GetEntity(each->GetId(), found));
        EXPECT_EQ(found, each);
    }
    EXPECT_EQ(issued, (std::vector<EntityId>{1, 2, std::numeric_limits<EntityId>::max(), 3, 4}));
}

TEST_F(EntityManagerTest, KillingAnUnknownIdChangesNothing)
{
    DeletedNotices notices(journal);
    manager.AddDeletedCallback(&notices);
    EXPECT_FALSE(manager.KillEntity(7));
    // A made-up pointer that is compared but never followed. It shows that a failed GetEntity
    // leaves the caller's pointer as it was, unlike CreateComponent and GetComponent, which set
    // theirs to null on failure. Callers of GetEntity must go by the returned bool.
    Entity* untouched = reinterpret_cast<Entity*>(0x1);
    EXPECT_FALSE(manager.GetEntity(7, untouched));
    EXPECT_EQ(untouched, reinterpret_cast<Entity*>(0x1));
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_FALSE(manager.HasEntities());
}

TEST_F(EntityManagerTest, KillRunsTheDeletedCallbacksBeforeEachSystemDeletesInTypeOrder)
{
    manager.AddEntitySystem(*new AlphaSystem(manager));
    manager.AddEntitySystem(*new BetaSystem(manager));
    DeletedNotices notices(journal);
    manager.AddDeletedCallback(&notices);
    Entity* entity = NewEntity();
    Component* component = nullptr;
    ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, component));
    ASSERT_TRUE(entity->CreateComponent(BetaComponent::TYPE, component));
    TakeEvents();

    EXPECT_TRUE(manager.KillEntity(entity->GetId()));
    // Systems are walked in the order of their type values, which come from SID and do not follow
    // the alphabet. The lambda takes its names by value so that it can swap them into that order.
    // For each component the notice comes first, then the removal hook, then the destructor, and
    // one component is done with before the next is begun.
    const auto lowFirst = [](std::string low, std::string high) {
        if (SID(low) > SID(high))
        {
            std::swap(low, high);
        }
        return Events{"callback " + low + " 1", low + " removed from 1", low + " deleted",
                      "callback " + high + " 1", high + " removed from 1", high + " deleted"};
    };
    EXPECT_EQ(TakeEvents(), lowFirst("Alpha", "Beta"));
    EXPECT_TRUE(manager.RemoveDeletedCallback(&notices));
    EXPECT_FALSE(manager.RemoveDeletedCallback(&notices));
}

TEST_F(EntityManagerTest, ACallbackRemovingItselfLeavesTheOthersToldOnce)
{
    struct Leaving : EntityManager::ComponentDeletedCallback
    {
        Leaving(std::string name, bool leave, EntityManager* manager, ComponentJournal* journal)
            : name(std::move(name))
            , leave(leave)
            , manager(manager)
            , journal(journal)
        {
        }
        void ComponentDeleted(ComponentType, EntityId) override
        {
            journal->events.push_back(name);
            if (leave)
            {
                // Shortens the callback list while the manager is walking it. If the walk kept a
                // plain position, "second" would move into the place of "first" and be passed
                // over; the expected events show that both later callbacks are still told, once
                // each.
                manager->RemoveDeletedCallback(this);
            }
        }
        std::string name;
        bool leave;
        EntityManager* manager;
        ComponentJournal* journal;
    };
    manager.AddEntitySystem(*new AlphaSystem(manager));
    Leaving first("first", true, &manager, &journal);
    Leaving second("second", false, &manager, &journal);
    Leaving third("third", false, &manager, &journal);
    manager.AddDeletedCallback(&first);
    manager.AddDeletedCallback(&second);
    manager.AddDeletedCallback(&third);
    Entity* entity = NewEntity();
    Component* component = nullptr;
    entity->CreateComponent(AlphaComponent::TYPE, component);
    TakeEvents();
    manager.KillEntity(entity->GetId());
    EXPECT_EQ(TakeEvents(), (Events{"first", "second", "third", "Alpha removed from 1", "Alpha deleted"}));
    // False because "first" has already withdrawn itself during the kill. The other two live on
    // this stack frame and the manager outlives them, so they are withdrawn before the test
    // returns.
    EXPECT_FALSE(manager.RemoveDeletedCallback(&first));
    manager.RemoveDeletedCallback(&second);
    manager.RemoveDeletedCallback(&third);
}

TEST_F(EntityManagerTest, CreatingAComponentWithoutSystemAsksTheCallbacksInOrder)
{
    LogCapture capture;
    Entity* entity = NewEntity();
    // Starts out as a made-up non-null pointer, so that the null found after the failed call must
    // have been written by CreateComponent.
    Component* out = reinterpret_cast<Component*>(0x1);
    EXPECT_FALSE(manager.CreateComponent(entity->GetId(), AlphaComponent::TYPE, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "entitymanager", "CreateComponent",
                            "Could not add component: no entity system of type Alpha"));

    // A yes ends the asking even if no system turned up, so the first call stops at claimsOnly,
    // never reaches starts, and fails. Once claimsOnly says no, the second callback is asked, adds
    // the system and lets the same call go on to make the component.
    SystemStarter claimsOnly, starts;
    claimsOnly.answer = true;
    manager.AddEntitySystemRequestCallback(&claimsOnly);
    manager.AddEntitySystemRequestCallback(&starts);
    EXPECT_FALSE(manager.CreateComponent(entity->GetId(), AlphaComponent::TYPE, out));
    EXPECT_EQ(claimsOnly.asked.size(), 1u);
    EXPECT_TRUE(starts.asked.empty());

    claimsOnly.answer = false;
    starts.start = starts.answer = true;
    EXPECT_TRUE(manager.CreateComponent(entity->GetId(), AlphaComponent::TYPE, out));
    EXPECT_NE(dynamic_cast<AlphaComponent*>(out), nullptr);
    EXPECT_EQ(starts.asked, std::vector<ComponentType>{AlphaComponent::TYPE});
    EXPECT_TRUE(manager.RemoveEntitySystemRequestCallback(&claimsOnly));
    EXPECT_TRUE(manager.RemoveEntitySystemRequestCallback(&starts));
}

TEST_F(EntityManagerTest, ACallbackRemovedAndDeletedByAnotherIsNotToldAgain)
{
    // Each first callback withdraws and deletes the one registered after it.
    struct Remover : EntityManager::ComponentDeletedCallback, EntityManager::EntitySystemRequestCallback
    {
        Remover(EntityManager& manager, std::vector<std::string>& told, std::string name)
            : manager(manager)
            , told(told)
            , name(std::move(name))
        {
        }
        void ComponentDeleted(ComponentType, EntityId) override
        {
            told.push_back(name);
            // Withdraws the callback before deleting it, so the manager is not left with a
            // registered pointer to freed memory. The exchange then clears next, which keeps a
            // later call from withdrawing and deleting it again.
            if (next != nullptr && manager.RemoveDeletedCallback(next))
            {
                delete std::exchange(next, nullptr);
            }
        }
        bool CreateEntitySystem(EntityManager*, ComponentType) override
        {
            told.push_back(name);
            if (next != nullptr && manager.RemoveEntitySystemRequestCallback(next))
            {
                delete std::exchange(next, nullptr);
            }
            return false;
        }
        EntityManager& manager;
        std::vector<std::string>& told;
        std::string name;
        Remover* next = nullptr;
    };
    std::vector<std::string> told;
    manager.AddEntitySystem(*new AlphaSystem(manager));
    Entity* entity = NewEntity();
    Component* component = nullptr;
    entity->CreateComponent(AlphaComponent::TYPE, component);

    Remover deleted(manager, told, "first");
    // Owned by whoever deletes it, which is the first callback during the kill. That is why the
    // test withdraws just the first one afterwards.
    deleted.next = new Remover(manager, told, "second");
    manager.AddDeletedCallback(&deleted);
    manager.AddDeletedCallback(deleted.next);
    // The walk must notice that the second callback has gone since it began. A walk over a copy of
    // the list that did not check again would call into the deleted object.
    EXPECT_TRUE(manager.KillEntity(entity->GetId()));
    EXPECT_EQ(told, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(manager.RemoveDeletedCallback(&deleted));

    told.clear();
    Remover requests(manager, told, "first");
    requests.next = new Remover(manager, told, "second");
    manager.AddEntitySystemRequestCallback(&requests);
    manager.AddEntitySystemRequestCallback(requests.next);
    // Beta has no system here, so the creation turns to the request callbacks. The first one
    // deletes the second and answers no, which leaves nobody else to ask, and the creation fails.
    EXPECT_FALSE(manager.CreateComponent(NewEntity()->GetId(), BetaComponent::TYPE, component));
    EXPECT_EQ(told, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(manager.RemoveEntitySystemRequestCallback(&requests));
    EXPECT_FALSE(manager.RemoveEntitySystemRequestCallback(&requests));
}

TEST_F(EntityManagerTest, KillDeletesEveryComponentWhenACallbackRemovesASystem)
{
    // The callback removes and deletes a system when it is told about the middle one.
    struct SystemRemover : EntityManager::ComponentDeletedCallback
    {
        void ComponentDeleted(ComponentType type, EntityId) override
        {
            // Acts once, on the notice for the trigger type. The system's destructor deletes the
            // components it still holds, so the kill's walk finds a system missing that was there
            // when it started.
            if (victim != nullptr && type == trigger)
            {
                manager->RemoveEntitySystem(*victim);
                delete std::exchange(victim, nullptr);
            }
        }
        EntityManager* manager = nullptr;
        ComponentType trigger = 0;
        EntitySystem* victim = nullptr;
    };
    struct Case
    {
        const char* name;
        std::size_t victim;
    };
    for (const Case testCase : {Case{"an earlier system", 0}, Case{"the system being told", 1}})
    {
        SCOPED_TRACE(testCase.name);
        // A manager for each case, since each case loses a system. The components still write to
        // the fixture's journal, because that is set per class and not per manager.
        EntityManager local;
        local.AddEntitySystem(*new AlphaSystem(local));
        local.AddEntitySystem(*new BetaSystem(local));
        local.AddEntitySystem(*new GammaSystem(local));
        Entity* entity = nullptr;
        local.CreateEntity(entity);
        Component* component = nullptr;
        for (ComponentType type : {AlphaComponent::TYPE, BetaComponent::TYPE, GammaComponent::TYPE})
        {
            ASSERT_TRUE(entity->CreateComponent(type, component));
        }
        // The systems come in type order, the order in which the kill visits them. With systems[1]
        // as the trigger, victim 0 is a system the walk has already passed, and victim 1 is the
        // one whose component is about to be deleted.
        std::vector<EntitySystem*> systems;
        local.GetEntitySystems(systems);
        SystemRemover remover;
        remover.manager = &local;
        remover.trigger = systems[1]->GetComponentType();
        remover.victim = systems[testCase.victim];
        local.AddDeletedCallback(&remover);
        TakeEvents();

        EXPECT_TRUE(local.KillEntity(entity->GetId()));
        const Events events = TakeEvents();
        for (const char* name : {"Alpha", "Beta", "Gamma"})
        {
            // Exactly one deletion for each type: 0 would mean that the walk skipped a system when
            // the list became shorter, 2 that the system's destructor and the kill both deleted
            // the same component.
            EXPECT_EQ(std::count(events.begin(), events.end(), std::string(name) + " deleted"), 1) << name;
        }
        EXPECT_EQ(remover.victim, nullptr);
        // The remover is declared after local and so is destroyed before it; it has to be
        // withdrawn while it still exists.
        local.RemoveDeletedCallback(&remover);
    }
}

TEST_F(EntityManagerTest, AddingAndRemovingSystemsIsAnnounced)
{
    LogCapture capture;
    MessageRecorder recorder(manager.GetMessagePump(),
                             {EntitySystemAddedMessage::TYPE, EntitySystemRemovedMessage::TYPE});
    auto* system = new SelfFindingSystem(manager);
    ASSERT_TRUE(manager.AddEntitySystem(*system));
    EXPECT_TRUE(system->foundWhenAdded);

    // May live on the stack because its type is already taken: the manager refuses it and so never
    // comes to own it.
    GammaSystem second(manager);
    EXPECT_FALSE(manager.AddEntitySystem(second));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "entitymanager", "AddEntitySystem",
                            "Entity system already added! Type: Gamma"));
    EXPECT_EQ(manager.GetEntitySystem(GammaComponent::TYPE), system);

    ASSERT_TRUE(manager.RemoveEntitySystem(*system));
    EXPECT_FALSE(manager.HasEntitySystem(GammaComponent::TYPE));
    // A second removal finds the system no longer registered and says so. The object itself is
    // still there, since after the first removal it belongs to the test, which deletes it below.
    EXPECT_FALSE(manager.RemoveEntitySystem(*system));
    delete system;

    ASSERT_EQ(recorder.Names(), (std::vector<std::string>{"EntitySystemAddedMessage", "EntitySystemRemovedMessage"}));
    for (const auto& message : recorder.Messages())
    {
        // Reads both messages with the ids of the added one, so the test also relies on the two
        // messages naming their fields alike.
        EXPECT_EQ(message->GetStringId(EntitySystemAddedMessage::ComponentTypeId), GammaComponent::TYPE);
        EXPECT_EQ(message->GetString(EntitySystemAddedMessage::ComponentTypeStringId), "Gamma");
    }
}

// A handler of the departure may remove the departing system itself, delete it and add another
// of its type: that removal gave the system back, so the outer one gives back nothing and leaves
// the newcomer registered.
TEST_F(EntityManagerTest, AHandlerThatRemovesTheDepartingSystemLeavesTheOuterRemovalNothing)
{
    struct Replacer
    {
        void OnRemoved(const Message&)
        {
            // Takes the pointer and clears it in one step, so that the handler acts once, even if
            // removals inside it are announced again.
            EntitySystem* doomed = std::exchange(departing, nullptr);
            if (doomed == nullptr)
            {
                return;
            }
            innerRemoved = manager->RemoveEntitySystem(*doomed);
            delete doomed;
            newcomer = new AlphaSystem(*manager);
            manager->AddEntitySystem(*newcomer);
        }
        EntityManager* manager;
        EntitySystem* departing;
        EntitySystem* newcomer = nullptr;
        bool innerRemoved = false;
    };
    auto* system = new AlphaSystem(manager);
    ASSERT_TRUE(manager.AddEntitySystem(*system));
    Replacer replacer{&manager, system};
    manager.GetMessagePump().RegisterForMessages(EntitySystemRemovedMessage::TYPE,
                                                 MessageHandlerDelegate(&replacer, &Replacer::OnRemoved), 1, "");

    // By now the handler has deleted the system, so the outer call must not touch it after the
    // announcement. A true would tell the caller that the system is theirs to delete, which would
    // free it twice.
    EXPECT_FALSE(manager.RemoveEntitySystem(*system));
    EXPECT_TRUE(replacer.innerRemoved);
    ASSERT_NE(replacer.newcomer, nullptr);
    EXPECT_EQ(manager.GetEntitySystem(AlphaComponent::TYPE), replacer.newcomer);
    // The replacer is local to this test while the manager belongs to the fixture and outlives it,
    // so its handler must not stay registered.
    manager.GetMessagePump().UnregisterAll();
}

// A handler of the departure may restart the departing system: take it out and add it back. The
// outer removal then gives back nothing and leaves it registered; the system is told of each
// arrival and each departure once, and each is announced once.
TEST_F(EntityManagerTest, AHandlerMayTakeTheDepartingSystemOutAndAddItBack)
{
    // Counts the hook calls, because the announcements alone would not show a hook that was run
    // twice or left out.
    class HookCounter : public AlphaSystem
    {
    public:
        using AlphaSystem::AlphaSystem;
        void OnAddedToEntityManager(EntityManager&) override { ++added; }
        void OnRemoveFromEntityManager(EntityManager&) override { ++removed; }
        int added = 0;
        int removed = 0;
    };
    auto* system = new HookCounter(manager);
    ASSERT_TRUE(manager.AddEntitySystem(*system));
    // Registered after the first AddEntitySystem, so that arrival is not recorded. This matters
    // for the counts at the end.
    MessageRecorder recorder(manager.GetMessagePump(),
                             {EntitySystemAddedMessage::TYPE, EntitySystemRemovedMessage::TYPE});
    bool restarted = false;
    bool innerRemoved = false;
    bool addedBack = false;
    const MessageReaction restart(manager.GetMessagePump(), EntitySystemRemovedMessage::TYPE, [&](const Message&) {
        // Lets the restart happen once. Without the flag the last removal in this test would be
        // undone in the same way, and the system could not be taken out for good.
        if (!std::exchange(restarted, true))
        {
            innerRemoved = manager.RemoveEntitySystem(*system);
            addedBack = manager.AddEntitySystem(*system);
        }
    });

    EXPECT_FALSE(manager.RemoveEntitySystem(*system));
    EXPECT_TRUE(innerRemoved);
    EXPECT_TRUE(addedBack);
    EXPECT_EQ(manager.GetEntitySystem(AlphaComponent::TYPE), system);
    // Two arrivals: the one at the start and the one in the handler. The one departure so far is
    // the inner removal; the outer call found its work done and did not run the hook again.
    EXPECT_EQ(system->added, 2);
    EXPECT_EQ(system->removed, 1);

    // Taken out for good, it is given back once.
    ASSERT_TRUE(manager.RemoveEntitySystem(*system));
    EXPECT_FALSE(manager.HasEntitySystem(AlphaComponent::TYPE));
    EXPECT_EQ(system->removed, 2);
    const std::vector<std::string> names = recorder.Names();
    // The one recorded arrival is the system being added back. The two departures are the first
    // outer removal and the final one; the inner removal took place under the outer one's
    // announcement and sent none of its own.
    EXPECT_EQ(std::count(names.begin(), names.end(), "EntitySystemAddedMessage"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "EntitySystemRemovedMessage"), 2);
    delete system;
}

TEST_F(EntityManagerTest, HandlersSeeTheSystemWhileItsArrivalAndDepartureAreAnnounced)
{
    struct Watcher
    {
        // Looks the system up at the moment of the message. Seeing it both times means that an
        // arrival is announced after the system is registered and a departure before it is taken
        // out, so handlers can still work with the system in either case.
        void OnAdded(const Message&) { seenOnAdd = manager->GetEntitySystem(AlphaComponent::TYPE) != nullptr; }
        void OnRemoved(const Message&) { seenOnRemove = manager->GetEntitySystem(AlphaComponent::TYPE) != nullptr; }
        EntityManager* manager;
        bool seenOnAdd = false;
        bool seenOnRemove = false;
    } watcher{&manager};
    manager.GetMessagePump().RegisterForMessages(EntitySystemAddedMessage::TYPE,
                                                 MessageHandlerDelegate(&watcher, &Watcher::OnAdded), 1, "");
    manager.GetMessagePump().RegisterForMessages(EntitySystemRemovedMessage::TYPE,
                                                 MessageHandlerDelegate(&watcher, &Watcher::OnRemoved), 1, "");
    AlphaSystem* system = new AlphaSystem(manager);
    manager.AddEntitySystem(*system);
    manager.RemoveEntitySystem(*system);
    delete system;
    EXPECT_TRUE(watcher.seenOnAdd);
    EXPECT_TRUE(watcher.seenOnRemove);
    manager.GetMessagePump().UnregisterAll();
}

TEST_F(EntityManagerTest, DerivedSearchWalksTheTypeHierarchy)
{
    // The second constructor argument names the base type, which makes a chain: Gamma derives from
    // Beta and Beta from Alpha. The entity gets a Gamma component alone, so a search for Alpha has
    // to go down two steps to find it.
    manager.AddEntitySystem(*new AlphaSystem(manager));
    manager.AddEntitySystem(*new BetaSystem(manager, AlphaComponent::TYPE));
    manager.AddEntitySystem(*new GammaSystem(manager, BetaComponent::TYPE));
    Entity* entity = NewEntity();
    Component* gamma = nullptr;
    ASSERT_TRUE(entity->CreateComponent(GammaComponent::TYPE, gamma));

    Component* found = nullptr;
    EXPECT_TRUE(manager.GetComponent(entity->GetId(), AlphaComponent::TYPE, found, true));
    EXPECT_EQ(found, gamma);
    // Without the derived search just the Alpha system itself is asked, and it has nothing for
    // this entity. The failed search also resets found to null, so a pointer from an earlier
    // success does not linger.
    EXPECT_FALSE(manager.GetComponent(entity->GetId(), AlphaComponent::TYPE, found, false));
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(manager.HasComponent(entity->GetId(), AlphaComponent::TYPE, true));
    EXPECT_FALSE(entity->HasComponent(AlphaComponent::TYPE));
    AlphaComponent* alpha = reinterpret_cast<AlphaComponent*>(0x1);
    // The typed overload looks for the exact type, as it is called without the derived flag. It
    // too writes null over the made-up pointer when it finds nothing.
    EXPECT_FALSE(entity->GetComponent(alpha));
    EXPECT_EQ(alpha, nullptr);
    Component* derived = nullptr;
    EXPECT_TRUE(entity->GetComponent(BetaComponent::TYPE, derived, true));

    BetaSystem* beta = nullptr;
    ASSERT_TRUE(manager.GetES(beta));
    ASSERT_TRUE(manager.RemoveEntitySystem(*beta));
    delete beta;
    // Gamma's system and component are still there, but the way to them from Alpha led through
    // Beta's system. With that link gone the search ends at Alpha.
    EXPECT_FALSE(manager.GetComponent(entity->GetId(), AlphaComponent::TYPE, found, true));
}

// A plug-in that names its own type as its base type makes the hierarchy a cycle: adding it and
// searching through it must end.
TEST_F(EntityManagerTest, ASystemDerivedFromItselfEndsTheDerivedSearch)
{
    manager.AddEntitySystem(*new AlphaSystem(manager, AlphaComponent::TYPE));
    Entity* entity = NewEntity();
    Component* found = nullptr;
    // The harder case for the cycle: with no component to find, the search cannot stop early on a
    // hit and has to notice by itself that it has come back to a type it has already visited.
    EXPECT_FALSE(manager.GetComponent(entity->GetId(), AlphaComponent::TYPE, found, true));
    Component* alpha = nullptr;
    ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, alpha));
    EXPECT_TRUE(manager.GetComponent(entity->GetId(), AlphaComponent::TYPE, found, true));
    EXPECT_EQ(found, alpha);
}

TEST_F(EntityManagerTest, ComponentsOfAnEntityComeInTypeOrderAlsoThroughConstAccess)
{
    manager.AddEntitySystem(*new AlphaSystem(manager));
    manager.AddEntitySystem(*new BetaSystem(manager));
    Entity* entity = NewEntity();
    Component* alpha = nullptr;
    Component* beta = nullptr;
    entity->CreateComponent(AlphaComponent::TYPE, alpha);
    entity->CreateComponent(BetaComponent::TYPE, beta);

    std::vector<Component*> components;
    entity->GetComponents(components);
    std::vector<const Component*> constComponents;
    static_cast<const Entity*>(entity)->GetComponents(constComponents);
    // The components were created Alpha first, but the list goes by type value, so the expected
    // order is taken from comparing the types. Both the const and the plain access have to agree
    // on it.
    const bool alphaFirst = AlphaComponent::TYPE < BetaComponent::TYPE;
    EXPECT_EQ(components, (alphaFirst ? std::vector<Component*>{alpha, beta} : std::vector<Component*>{beta, alpha}));
    EXPECT_EQ(constComponents.size(), 2u);
    EXPECT_EQ(constComponents[0], components[0]);

    std::vector<const EntitySystem*> systems;
    static_cast<const EntityManager&>(manager).GetEntitySystems(systems);
    EXPECT_EQ(systems.size(), 2u);
}

TEST_F(EntityManagerTest, CloneCopiesValuesCallsHooksAndReportsExistingComponents)
{
    LogCapture capture;
    manager.AddEntitySystem(*new AlphaSystem(manager));
    manager.AddEntitySystem(*new UnclonableBetaSystem(manager));
    Entity* source = NewEntity();
    Entity* target = NewEntity();
    AlphaComponent* sourceAlpha = nullptr;
    Component* created = nullptr;
    source->CreateComponent(AlphaComponent::TYPE, created);
    source->CreateComponent(BetaComponent::TYPE, created);
    source->GetComponent(sourceAlpha);
    sourceAlpha->SetValue(42);

    // Beta's system does not allow its components to be cloned. The target therefore ends up with
    // Alpha alone, and the call still counts as a success.
    EXPECT_TRUE(manager.CloneEntity(target->GetId(), source->GetId()));
    AlphaComponent* targetAlpha = nullptr;
    ASSERT_TRUE(target->GetComponent(targetAlpha));
    EXPECT_EQ(targetAlpha->Value(), 42);
    EXPECT_FALSE(target->HasComponent(BetaComponent::TYPE));

    TakeEvents();
    sourceAlpha->SetValue(7);
    // The target already has an Alpha component from the first clone, which makes the call report
    // a failure. It goes on all the same: the existing component takes the new value 7, its change
    // hook runs, and it is finished at the end. A false from CloneEntity therefore does not mean
    // that the target is unchanged.
    EXPECT_FALSE(manager.CloneEntity(target->GetId(), source->GetId()));
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "entitymanager", "CloneEntity", "Could not clone component Alpha"));
    EXPECT_EQ(targetAlpha->Value(), 7);
    const Events events = TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Alpha finished");
    EXPECT_NE(std::find(events.begin(), events.end(), "Alpha changed Value=7"), events.end());
}

// A setter (through the handler of its announcement) or a hook of the clone's component that
// kills the clone or deletes the component ends the clone there, with a failure: nothing reaches
// the deleted component, neither its next value nor its change hook nor Finished().
TEST_F(EntityManagerTest, CloneEndsWhenASetterOrHookDoesAwayWithTheClonedComponent)
{
    using Hook = SelfKillingComponent::Hook;
    using Deed = SelfKillingComponent::Deed;
    manager.AddEntitySystem(*new SelfKillingSystem(manager));
    manager.AddEntitySystem(*new AlphaSystem(manager));
    // Three places where the component can strike, each with two deeds, makes six runs. Alpha is
    // also on the source, so that a clone ended early may still have another component to deal
    // with.
    for (const Hook hook : {Hook::Setter, Hook::PropertyChanged, Hook::Finished})
    {
        for (const Deed deed : {Deed::KillEntity, Deed::DeleteComponent})
        {
            SCOPED_TRACE(std::to_string(static_cast<int>(hook)) + "/" + std::to_string(static_cast<int>(deed)));
            Entity* source = NewEntity();
            Component* created = nullptr;
            ASSERT_TRUE(source->CreateComponent(SelfKillingComponent::TYPE, created));
            ASSERT_TRUE(source->CreateComponent(AlphaComponent::TYPE, created));
            const EntityId target = NewEntity()->GetId();
            // These switches are static and so apply to every instance. They are set after the
            // source is built, to strike at the clone and not during the set-up, and are put back
            // before the entities are killed below.
            SelfKillingComponent::KillOn() = hook;
            SelfKillingComponent::Does() = deed;
            EXPECT_FALSE(manager.CloneEntity(target, source->GetId()));
            SelfKillingComponent::KillOn() = Hook::None;
            SelfKillingComponent::Does() = Deed::KillEntity;
            // Deleting the component leaves its entity alive, killing the entity does not. In both
            // cases the component must be gone.
            EXPECT_EQ(manager.EntityExists(target), deed == Deed::DeleteComponent);
            EXPECT_FALSE(manager.HasComponent(target, SelfKillingComponent::TYPE, false));
            // The answer is ignored because after the KillEntity deed the target no longer exists,
            // and the call just returns false.
            manager.KillEntity(target);
            manager.KillEntity(source->GetId());
        }
    }
}

// A component's removal hook announces the removal, and a handler kills the entity again: the
// nested kill removes the entity, which is gone at the end of the call as asked.
TEST_F(EntityManagerTest, KillReportsSuccessWhenANestedKillRemovedTheEntity)
{
    manager.AddEntitySystem(*new AnnouncingSystem(manager));
    manager.AddEntitySystem(*new AlphaSystem(manager));
    Entity* entity = NewEntity();
    // Taken down beforehand, as the entity's handle is not to be used once the kill has begun.
    const EntityId id = entity->GetId();
    Component* created = nullptr;
    ASSERT_TRUE(entity->CreateComponent(AnnouncingComponent::TYPE, created));
    ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, created));
    bool nested = false;
    const MessageReaction killer(manager.GetMessagePump(), TestMessage::TYPE,
                                 [this, id, &nested](const Message&) { nested = manager.KillEntity(id); });
    // Both calls answer true. The inner one does the removing; the outer one then finds the entity
    // gone, which is what it was asked for, and must not report that as an unknown id. Alpha's
    // component has to be gone too, whichever of the two calls gets to it.
    EXPECT_TRUE(manager.KillEntity(id));
    EXPECT_TRUE(nested);
    EXPECT_FALSE(manager.EntityExists(id));
    EXPECT_FALSE(manager.HasComponent(id, AlphaComponent::TYPE, false));
}

// The entity table grows while a kill walks the systems, over the marks that earlier kills left:
// a deleted-callback creates enough entities to grow it. The killed entity goes, the ones made
// meanwhile and the ones before stay with their own handles, and no id is issued twice.
TEST_F(EntityManagerTest, EntitiesCreatedDuringAKillSurviveTheTablesGrowth)
{
    struct Creator : EntityManager::ComponentDeletedCallback
    {
        void ComponentDeleted(ComponentType, EntityId) override
        {
            for (int count = 0; count < 500; ++count)
            {
                Entity* entity = nullptr;
                manager->CreateEntity(entity);
                created.push_back(entity);
            }
        }
        EntityManager* manager = nullptr;
        std::vector<Entity*> created;
    };
    manager.AddEntitySystem(*new AlphaSystem(manager));
    manager.AddEntitySystem(*new BetaSystem(manager));
    // Each round creates an entity and kills it at once, which leaves 300 used and emptied places
    // in the table and takes the ids 1 to 300.
    for (int count = 0; count < 300; ++count)
    {
        manager.KillEntity(NewEntity()->GetId());
    }
    Entity* before = NewEntity();
    Entity* victim = NewEntity();
    Component* component = nullptr;
    ASSERT_TRUE(victim->CreateComponent(AlphaComponent::TYPE, component));
    ASSERT_TRUE(victim->CreateComponent(BetaComponent::TYPE, component));
    const EntityId victimId = victim->GetId();
    Creator creator;
    creator.manager = &manager;
    manager.AddDeletedCallback(&creator);

    EXPECT_TRUE(manager.KillEntity(victimId));
    manager.RemoveDeletedCallback(&creator);
    EXPECT_FALSE(manager.EntityExists(victimId));
    EXPECT_FALSE(manager.HasComponent(victimId, AlphaComponent::TYPE, false));
    EXPECT_FALSE(manager.HasComponent(victimId, BetaComponent::TYPE, false));
    // The victim has two components, so the callback ran twice and made 500 entities each time.
    ASSERT_EQ(creator.created.size(), 1000u);
    creator.created.push_back(before);
    std::vector<EntityId> expected;
    for (Entity* entity : creator.created)
    {
        Entity* found = nullptr;
        ASSERT_TRUE(manager.GetEntity(entity->GetId(), found));
        EXPECT_EQ(found, entity);
        expected.push_back(entity->GetId());
    }
    // Sorting brings equal ids next to each other, where adjacent_find would see them. It also
    // gives the ascending order in which GetEntityIds lists them. Expected are 301 for the entity
    // made before, and 303 to 1302 for those made during the kill; 302 was the victim.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end());
    std::vector<EntityId> ids;
    manager.GetEntityIds(ids);
    EXPECT_EQ(ids, expected);
}

// Storing a new component may run out of memory when the system's table grows. The failure
// passes on to the caller with nothing half-made: no component stored, none left alive.
TEST_F(EntityManagerTest, ACreationThatRunsOutOfMemoryLeavesNothingBehind)
{
    manager.AddEntitySystem(*new CountedSystem(manager));
    const EntityId id = NewEntity()->GetId();
    CountedComponent::Living() = 0;
    bool failedAfterConstruction = false;
    // Allows one more allocation in each round until the creation succeeds, so that every
    // allocation it needs gets its turn to fail. The number of rounds is not fixed, as it depends
    // on how many allocations a creation takes.
    for (int allocations = 0;; ++allocations)
    {
        SCOPED_TRACE(allocations);
        Component* created = nullptr;
        const bool failed = RunsOutOfMemory(
            allocations, [this, id, &created] { manager.CreateComponent(id, CountedComponent::TYPE, created); });
        if (!failed)
        {
            EXPECT_NE(created, nullptr);
            EXPECT_EQ(CountedComponent::Living(), 1);
            break;
        }
        // With 0 allocations allowed the very first one fails. A failure with more allowed strikes
        // later, when something has already been made that needs undoing. The check after the loop
        // makes sure that such a round took place.
        failedAfterConstruction = failedAfterConstruction || allocations > 0;
        EXPECT_EQ(created, nullptr);
        // The count was set to 0 before the loop, so anything above 0 here is a component that was
        // built and then lost when the exception passed through.
        EXPECT_EQ(CountedComponent::Living(), 0);
        EXPECT_FALSE(manager.HasComponent(id, CountedComponent::TYPE, false));
    }
    EXPECT_TRUE(failedAfterConstruction);
    // After all the failed attempts the one that worked must have left an ordinary component,
    // which can be deleted in the usual way and is the last one alive.
    EXPECT_TRUE(manager.DeleteComponent(id, CountedComponent::TYPE));
    EXPECT_EQ(CountedComponent::Living(), 0);
}

// Thousands of entities, made, half of them killed and made again, each keep a handle of their
// own: no two handles share memory, and each answers with its own id and manager.
TEST_F(EntityManagerTest, ManyEntitiesKeepHandlesOfTheirOwnThroughKillsAndReuse)
{
    std::vector<Entity*> entities;
    for (int index = 0; index < 10000; ++index)
    {
        entities.push_back(NewEntity());
    }
    // Replaces every second entity, 5000 of them. The kills are spread between living neighbours,
    // so any memory that is used again lies among handles that are still in use.
    for (std::size_t index = 0; index < entities.size(); index += 2)
    {
        ASSERT_TRUE(manager.KillEntity(entities[index]->GetId()));
        entities[index] = NewEntity();
    }
    // In address order an overlap can only show between neighbours, so one pass is enough and
    // there is no need to compare all pairs. A gap smaller than sizeof(Entity) would mean that two
    // handles share bytes.
    std::vector<Entity*> byAddress = entities;
    std::sort(byAddress.begin(), byAddress.end());
    for (std::size_t index = 1; index < byAddress.size(); ++index)
    {
        const auto gap =
            reinterpret_cast<std::uintptr_t>(byAddress[index]) - reinterpret_cast<std::uintptr_t>(byAddress[index - 1]);
        ASSERT_GE(gap, sizeof(Entity));
    }
    std::set<EntityId> ids;
    for (Entity* entity : entities)
    {
        Entity* found = nullptr;
        ASSERT_TRUE(manager.GetEntity(entity->GetId(), found));
        EXPECT_EQ(found, entity);
        EXPECT_EQ(&entity->GetEntityManager(), &manager);
        // insert() reports false for a value that is already in the set, so this also catches an
        // id given out twice.
        EXPECT_TRUE(ids.insert(entity->GetId()).second);
    }
}

// Making an entity may run out of memory for the entity or when the entity table grows. The
// failure passes on with no entity stored or left alive (the leak checker sees one left behind),
// and the manager goes on making entities afterwards.
TEST_F(EntityManagerTest, AnEntityThatRunsOutOfMemoryIsNotMade)
{
    bool failedAfterTheFirstAllocation = false;
    for (int allocations = 0;; ++allocations)
    {
        SCOPED_TRACE(allocations);
        Entity* entity = nullptr;
        const bool failed = RunsOutOfMemory(allocations, [this, &entity] { manager.CreateEntity(entity); });
        if (!failed)
        {
            ASSERT_NE(entity, nullptr);
            break;
        }
        // Failing at the first allocation leaves nothing to clean up. The flag proves that a later
        // one failed too, with part of the work already done.
        failedAfterTheFirstAllocation = failedAfterTheFirstAllocation || allocations > 0;
        EXPECT_EQ(entity, nullptr);
        EXPECT_FALSE(manager.HasEntities());
    }
    EXPECT_TRUE(failedAfterTheFirstAllocation);
    std::vector<EntityId> ids;
    manager.GetEntityIds(ids);
    // Exactly one entity from all the rounds: the failed ones stored nothing, and the last one
    // stored its entity once.
    ASSERT_EQ(ids.size(), 1u);
    Entity* next = NewEntity();
    ASSERT_NE(next, nullptr);
    // Creating one more and killing both shows that the table still adds and removes entries
    // properly after the failures.
    EXPECT_TRUE(manager.KillEntity(ids.front()));
    EXPECT_TRUE(manager.KillEntity(next->GetId()));
    EXPECT_FALSE(manager.HasEntities());
}

TEST_F(EntityManagerTest, CloningWithoutComponentsSucceedsWithoutEffect)
{
    Entity* source = NewEntity();
    Entity* target = NewEntity();
    EXPECT_TRUE(manager.CloneEntity(target->GetId(), source->GetId()));
}

TEST_F(EntityManagerTest, SceneMembershipNeedsTheMapSystem)
{
    Entity* entity = NewEntity();
    // No map system was added to this manager, and the two calls depend on it. They are expected
    // to return false even though the entity exists.
    EXPECT_FALSE(manager.AddToScene(entity->GetId()));
    EXPECT_FALSE(manager.RemoveFromScene(entity->GetId()));
}

TEST(EntityManagerLifetime, DestructionDeliversQueuedMessagesThenStopsAndTearsDown)
{
    ComponentJournal journal;
    AlphaComponent::Journal() = &journal;

    struct Observer
    {
        void OnStop(const Message&) { journal->events.push_back("stop"); }
        void OnQueued(const Message&) { journal->events.push_back("queued"); }
        ComponentJournal* journal;
    } observer{&journal};

    class TellingSystem : public AlphaSystem
    {
    public:
        TellingSystem(EntityManager& entityManager, ComponentJournal& journal)
            : AlphaSystem(entityManager)
            , mJournal(journal)
        {
        }
        // This body runs before the base class destructor, so its event comes ahead of those of
        // the components that the base class deletes.
        ~TellingSystem() override { mJournal.events.push_back("system deleted"); }
        void OnRemoveFromEntityManager(EntityManager&) override { mJournal.events.push_back("system removed"); }

    private:
        ComponentJournal& mJournal;
    };

    {
        EntityManager manager;
        manager.AddEntitySystem(*new TellingSystem(manager, journal));
        MessagePump& pump = manager.GetMessagePump();
        pump.RegisterForMessages(StopSystemMessage::TYPE, MessageHandlerDelegate(&observer, &Observer::OnStop), 1, "");
        pump.RegisterForMessages(TestMessage::TYPE, MessageHandlerDelegate(&observer, &Observer::OnQueued), 1, "");
        Entity* entity = nullptr;
        manager.CreateEntity(entity);
        Component* component = nullptr;
        entity->CreateComponent(AlphaComponent::TYPE, component);
        // The message has to be still waiting when the manager is destroyed. The journal is
        // cleared on the next line, so the "queued" in the expected events can only come from the
        // destructor.
        pump.EnqueueMessage(TestMessage(1), 1e30);
        journal.events.clear();
    }
    // First the waiting messages are delivered, then StopSystemMessage, both while the system is
    // still there. After that the system is taken out and deleted, and its component goes with it.
    // There is no "Alpha removed from 1": on this path the component is deleted without its
    // removal hook.
    EXPECT_EQ(journal.events, (Events{"queued", "stop", "system removed", "system deleted", "Alpha deleted"}));
    // The journal is local to this test, so the static pointer to it must be cleared before it
    // goes out of scope.
    AlphaComponent::Journal() = nullptr;
}

TEST(EntityManagerLifetime, SystemsStillToBeDeletedStayReachable)
{
    // Each system notes, when it is deleted, which systems the manager still has.
    static std::vector<std::string> seen;
    seen.clear();
    class Noting : public AlphaSystem
    {
    public:
        using AlphaSystem::AlphaSystem;
        ~Noting() override
        {
            // Asks the manager from within a destructor, so the manager has to keep its lookup
            // working while it deletes its systems one after another.
            seen.push_back(std::string("Alpha sees Beta=") +
                           (GetEntityManager().HasEntitySystem(BetaComponent::TYPE) ? "yes" : "no"));
        }
    };
    class NotingBeta : public BetaSystem
    {
    public:
        using BetaSystem::BetaSystem;
        ~NotingBeta() override
        {
            seen.push_back(std::string("Beta sees Alpha=") +
                           (GetEntityManager().HasEntitySystem(AlphaComponent::TYPE) ? "yes" : "no"));
        }
    };
    {
        EntityManager manager;
        manager.AddEntitySystem(*new Noting(manager));
        manager.AddEntitySystem(*new NotingBeta(manager));
    }
    const bool alphaFirst = AlphaComponent::TYPE < BetaComponent::TYPE;
    // Systems are deleted in type order, and one is out of the manager before the next is deleted.
    // If Alpha has the lower type, it goes first and still sees Beta; Beta goes second and no
    // longer finds Alpha.
    EXPECT_EQ(seen, alphaFirst ? (std::vector<std::string>{"Alpha sees Beta=yes", "Beta sees Alpha=no"})
                               : (std::vector<std::string>{"Beta sees Alpha=yes", "Alpha sees Beta=no"}));
}

TEST(DefaultEntitySystem, CreatesStoresAndDeletesComponents)
{
    LogCapture capture;
    ComponentJournal journal;
    AlphaComponent::Journal() = &journal;
    {
        EntityManager manager;
        AlphaSystem* system = new AlphaSystem(manager);
        manager.AddEntitySystem(*system);
        Entity* entity = nullptr;
        manager.CreateEntity(entity);

        Component* created = nullptr;
        // Goes to the system directly and not through the manager, so that the messages and
        // results checked here are those of the system itself.
        ASSERT_TRUE(system->CreateComponent(entity->GetId(), created));
        EXPECT_EQ(system->GetComponent(entity->GetId()), created);
        EXPECT_TRUE(system->HasComponent(entity->GetId()));
        EXPECT_EQ(journal.events, (Events{"Alpha added to 1"}));

        Component* again = nullptr;
        EXPECT_FALSE(system->CreateComponent(entity->GetId(), again));
        // A refused creation hands out null and not the component that is already there. That one
        // stays in place, as the lookup below shows.
        EXPECT_EQ(again, nullptr);
        EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "defaultentitysystem", "CreateComponent",
                                "Could not create component: already exists!"));
        EXPECT_EQ(system->GetComponent(entity->GetId()), created);

        Component* orphan = nullptr;
        // An id without an entity gives false, and yet the component is created, handed out and
        // stored under 55. A false with a non-null pointer thus differs from the refusal above,
        // where nothing was made.
        EXPECT_FALSE(system->CreateComponent(55, orphan));
        EXPECT_NE(orphan, nullptr);
        EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "defaultentitysystem", "CreateComponent",
                                "Can't add component to entity: entity does not exist!"));
        EXPECT_TRUE(system->HasComponent(55));

        // The 7 put in beforehand shows that the ids are appended to the list. The test sorts them
        // before comparing, so it does not rely on the order in which the system gives them.
        std::list<EntityId> ids = {7};
        system->GetEntitiesInSystem(ids);
        ids.sort();
        EXPECT_EQ(ids, (std::list<EntityId>{1, 7, 55}));

        journal.events.clear();
        EXPECT_TRUE(system->DeleteComponent(55));
        // There is no "removed from 55" because there is no entity to be removed from; the hook is
        // left out and the component is just deleted.
        EXPECT_EQ(journal.events, (Events{"Alpha deleted"}));
        EXPECT_FALSE(system->DeleteComponent(55));

        // Sets a value on a living component so that the query below can tell the difference: the
        // properties must hold the defaults, 0 and an empty name, and not the 9 of this instance.
        static_cast<AlphaComponent*>(created)->SetValue(9);
        const GroupProperty defaults = system->GetComponentProperties();
        ASSERT_NE(defaults.Get(AlphaComponent::ValueId), nullptr);
        EXPECT_EQ(defaults.Get(AlphaComponent::ValueId)->IntValue(), 0);
        EXPECT_EQ(defaults.Get(AlphaComponent::NameId)->StringValue(), "");

        journal.events.clear();
        EXPECT_TRUE(system->DeleteComponent(entity->GetId()));
        EXPECT_EQ(journal.events, (Events{"Alpha removed from 1", "Alpha deleted"}));
    }
    AlphaComponent::Journal() = nullptr;
}

// A burst of entities with components is killed and followed by one as large: the second takes
// its memory where the first left it, none from the heap, which would hand the first burst's
// pages back to the system at its end and fault them in again one by one for the second.
TEST(DefaultEntitySystem, ABurstAfterAKilledOneTakesNoMemoryFromTheHeap)
{
    if (!BlockPool::Pooling)
    {
        GTEST_SKIP() << "sanitizer builds take every block from the heap";
    }
    EntityManager manager;
    manager.AddEntitySystem(*new CountedSystem(manager));
    CountedComponent::Living() = 0;
    // Sized before the bursts and filled in place, so the test's own list takes no memory during
    // the second burst, when no allocation is allowed.
    std::vector<EntityId> ids(3000);
    const auto burst = [&manager, &ids] {
        for (EntityId& id : ids)
        {
            id = EntityWith(manager, CountedComponent::TYPE);
        }
        for (const EntityId id : ids)
        {
            manager.KillEntity(id);
        }
    };
    // The first burst may allocate as it likes. It is needed to bring the pool and the tables to
    // the size that the second one then finds ready.
    burst();

    // With no allocation allowed, the second burst fails at once if any of its entities,
    // components or table entries asks the heap for memory. The Living() check then shows that the
    // kills really deleted all the components.
    EXPECT_FALSE(RunsOutOfMemory(0, burst));
    EXPECT_EQ(CountedComponent::Living(), 0);
    EXPECT_FALSE(manager.HasEntities());
}

// Thousands of components aligned wider than the heap's default, half of them deleted and made
// again: each sits at its alignment, in memory no other one shares.
TEST(DefaultEntitySystem, ComponentsKeepTheirAlignmentAndMemoryOfTheirOwn)
{
    EntityManager manager;
    WideSystem* system = new WideSystem(manager);
    manager.AddEntitySystem(*system);
    std::vector<EntityId> ids;
    for (int count = 0; count < 3000; ++count)
    {
        ids.push_back(EntityWith(manager, WideComponent::TYPE));
    }
    // Deletes and remakes the components of every second entity, 1500 in all, so that freed places
    // between occupied ones are available for use again.
    for (std::size_t index = 0; index < ids.size(); index += 2)
    {
        ASSERT_TRUE(manager.DeleteComponent(ids[index], WideComponent::TYPE));
        Component* component = nullptr;
        ASSERT_TRUE(manager.CreateComponent(ids[index], WideComponent::TYPE, component));
    }
    std::vector<std::uintptr_t> addresses;
    for (const EntityId id : ids)
    {
        ASSERT_NE(system->GetComponent(id), nullptr);
        addresses.push_back(reinterpret_cast<std::uintptr_t>(system->GetComponent(id)));
        // An address that is a multiple of the alignment leaves a remainder of 0. For this class
        // the alignment is at least the 64 that its array asks for.
        EXPECT_EQ(addresses.back() % alignof(WideComponent), 0u);
    }
    std::sort(addresses.begin(), addresses.end());
    for (std::size_t index = 1; index < addresses.size(); ++index)
    {
        // Neighbours in sorted order that lie at least one object apart cannot overlap, and the
        // same then holds for all other pairs.
        ASSERT_GE(addresses[index] - addresses[index - 1], sizeof(WideComponent));
    }
}

TEST_F(EntityManagerTest, ARemovalHookThatDeletesItsComponentAgainLeavesItToTheRunningDeletion)
{
    enum class Deletion
    {
        Kill,
        SystemDelete,
        ManagerDelete
    };
    // Runs the chosen deletion and passes on its answer. Outer and nested deletions both go
    // through here, so the cases below differ in nothing but the two ways of deleting.
    const auto run = [this](Deletion deletion, EntityId id) {
        switch (deletion)
        {
        case Deletion::Kill:
            return manager.KillEntity(id);
        case Deletion::SystemDelete:
            return manager.GetEntitySystem(AnnouncingComponent::TYPE)->DeleteComponent(id);
        case Deletion::ManagerDelete:
            return manager.DeleteComponent(id, AnnouncingComponent::TYPE);
        }
        return false;
    };
    // Acts on the first announcement only, so that a deletion that runs the hook again shows
    // as a double deletion instead of an endless recursion.
    struct Reentry
    {
        void On(const Message&)
        {
            if (++announcements == 1)
            {
                nested();
            }
        }
        int announcements = 0;
        std::function<void()> nested;
    } reentry;
    manager.AddEntitySystem(*new AnnouncingSystem(manager));
    manager.AddEntitySystem(*new AlphaSystem(manager));
    manager.GetMessagePump().RegisterForMessages(TestMessage::TYPE, MessageHandlerDelegate(&reentry, &Reentry::On),
                                                 MessagePump::PRIORITY_DEFAULT, "Reentry::On");

    const std::pair<const char*, Deletion> deletions[] = {
        {"kill", Deletion::Kill},
        {"system delete", Deletion::SystemDelete},
        {"manager delete", Deletion::ManagerDelete},
    };
    // Two outer deletions with three nested ones each make six cases. The outer ones are the kill
    // and the deletion through the manager; the deletion through the system takes part as a nested
    // one.
    for (const auto& outer : {deletions[0], deletions[2]})
    {
        for (const auto& nested : deletions)
        {
            SCOPED_TRACE(std::string(outer.first) + ", nested " + nested.first);
            Entity* entity = NewEntity();
            const EntityId id = entity->GetId();
            Component* component = nullptr;
            ASSERT_TRUE(entity->CreateComponent(AnnouncingComponent::TYPE, component));
            ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, component));
            TakeEvents();
            AnnouncingComponent::Deletions() = 0;
            reentry.announcements = 0;
            // Starts as true, so the false expected below has to come from the nested call.
            bool nestedDeleted = true;
            reentry.nested = [&] { nestedDeleted = run(nested.second, id); };

            run(outer.second, id);
            EXPECT_EQ(reentry.announcements, 1);
            if (nested.second == Deletion::SystemDelete)
            {
                // The component is already being removed, so a nested request to the system finds
                // nothing left to delete and says so. The answers of the other two nested
                // deletions are not checked.
                EXPECT_FALSE(nestedDeleted);
            }
            // One deletion, although two were asked for: the outer one that is under way keeps the
            // component and deletes it, and the nested one leaves it alone.
            EXPECT_EQ(AnnouncingComponent::Deletions(), 1);
            EXPECT_FALSE(manager.HasComponent(id, AnnouncingComponent::TYPE, false));
            // A kill on either level takes the entity away, and the Alpha component with it. If
            // both levels delete just the announcing component, the entity and Alpha stay, and the
            // journal is empty, as AnnouncingComponent writes nothing to it.
            const bool killed = outer.second == Deletion::Kill || nested.second == Deletion::Kill;
            EXPECT_EQ(manager.EntityExists(id), !killed);
            const std::string name = std::to_string(id);
            EXPECT_EQ(TakeEvents(), killed ? (Events{"Alpha removed from " + name, "Alpha deleted"}) : Events{});
        }
    }
    manager.GetMessagePump().UnregisterForMessages(TestMessage::TYPE, MessageHandlerDelegate(&reentry, &Reentry::On));
}

TEST(EntitySystemBase, AnswersEveryQueryWithNone)
{
    EntityManager manager;
    // Never added to the manager, so it stays the test's own and can live on the stack.
    BareSystem system(manager);
    Component* component = nullptr;
    const Component* constComponent = nullptr;
    std::list<EntityId> ids;
    EXPECT_FALSE(system.HasComponent(1));
    EXPECT_FALSE(system.GetComponent(1, component));
    EXPECT_FALSE(system.GetComponent(1, constComponent));
    EXPECT_FALSE(system.CreateComponent(1, component));
    EXPECT_FALSE(system.DeleteComponent(1));
    system.GetEntitiesInSystem(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(system.GetComponentProperties().Empty());
    // The defaults are not all a no: a system lets its components be stored to a map and created
    // by the spawner unless it overrides these. The base type of 0 is the value that BareSystem
    // passes to its constructor.
    EXPECT_TRUE(system.StoreComponentToMap(1));
    EXPECT_TRUE(system.AllowComponentCreationBySpawner());
    EXPECT_FALSE(system.StorePropertiesToScene());
    EXPECT_EQ(system.GetBaseType(), 0u);
}

TEST(EntityManagerSystems, EverySystemIsFoundByTypeAsSystemsComeAndGo)
{
    // Enough systems that their lookup by type has to grow and to step past occupied places.
    class NamedSystem : public EntitySystem
    {
    public:
        NamedSystem(EntityManager& entityManager, ComponentType type)
            : EntitySystem(entityManager, 0)
            , mType(type)
        {
        }
        ComponentType GetComponentType() const override { return mType; }

    private:
        ComponentType mType;
    };
    EntityManager manager;
    std::vector<NamedSystem*> systems;
    for (int index = 0; index < 40; ++index)
    {
        systems.push_back(new NamedSystem(manager, SID("Named" + std::to_string(index))));
        ASSERT_TRUE(manager.AddEntitySystem(*systems.back()));
    }
    // Holds the removed systems until the end of the test, since they now belong to it. The loop
    // below still asks them for their type, so they must not be deleted before that.
    std::vector<std::unique_ptr<NamedSystem>> removed;
    for (std::size_t index = 0; index < systems.size(); index += 2)
    {
        ASSERT_TRUE(manager.RemoveEntitySystem(*systems[index]));
        removed.emplace_back(systems[index]);
    }
    for (std::size_t index = 0; index < systems.size(); ++index)
    {
        const ComponentType type = systems[index]->GetComponentType();
        // Odd places must still be found after their even neighbours were taken out. A lookup that
        // gave up at an emptied place would miss systems that were stored beyond it.
        EXPECT_EQ(manager.GetEntitySystem(type), index % 2 == 0 ? nullptr : systems[index]) << index;
    }
    EXPECT_EQ(manager.GetEntitySystem(SID("NeverAdded")), nullptr);
}

// The removal hook announces; a handler removes and deletes the component's system, whose
// destructor deletes every component of it, the one being removed included. The deletion under
// way touches neither the freed table nor the component again, however it was asked for.
TEST_F(EntityManagerTest, ARemovalHookWhoseHandlerDeletesTheSystemEndsTheDeletion)
{
    SystemRemover remover;
    const MessageHandlerDelegate handler(&remover, &SystemRemover::On);
    manager.GetMessagePump().RegisterForMessages(TestMessage::TYPE, handler, MessagePump::PRIORITY_DEFAULT,
                                                 "SystemRemover::On");
    manager.AddEntitySystem(*new AlphaSystem(manager));
    const struct
    {
        const char* name;
        std::function<bool(EntitySystem&, EntityId)> deletion;
        bool kills;
    } cases[] = {
        {"kill", [this](EntitySystem&, EntityId id) { return manager.KillEntity(id); }, true},
        {"manager delete",
         [this](EntitySystem&, EntityId id) { return manager.DeleteComponent(id, AnnouncingComponent::TYPE); }, false},
        {"system delete", [](EntitySystem& system, EntityId id) { return system.DeleteComponent(id); }, false},
    };
    for (const auto& scenario : cases)
    {
        SCOPED_TRACE(scenario.name);
        // A fresh system for each scenario, because the remover deletes it during the run. The
        // Alpha system above serves all three.
        auto* system = new AnnouncingSystem(manager);
        ASSERT_TRUE(manager.AddEntitySystem(*system));
        Entity* entity = NewEntity();
        const EntityId id = entity->GetId();
        Component* component = nullptr;
        ASSERT_TRUE(entity->CreateComponent(AnnouncingComponent::TYPE, component));
        ASSERT_TRUE(entity->CreateComponent(AlphaComponent::TYPE, component));
        // A second entity with a component of the same system. It is not the target of the
        // deletion, so its component can only go through the system's destructor, which brings the
        // expected count to 2.
        ASSERT_TRUE(NewEntity()->CreateComponent(AnnouncingComponent::TYPE, component));
        TakeEvents();
        AnnouncingComponent::Deletions() = 0;
        // Armed last, so that nothing announced during the set-up can trigger the removal.
        remover.armed = system;

        // Each way of deleting answers true, although the component was in the end deleted by the
        // system's destructor: what was asked for has happened. The system pointer is dangling
        // after this call and is not used again.
        EXPECT_TRUE(scenario.deletion(*system, id));
        EXPECT_EQ(remover.armed, nullptr);
        EXPECT_FALSE(manager.HasEntitySystem(AnnouncingComponent::TYPE));
        EXPECT_EQ(AnnouncingComponent::Deletions(), 2);
        EXPECT_EQ(manager.EntityExists(id), !scenario.kills);
        const std::string name = std::to_string(id);
        // Only the kill goes on to the other systems and takes Alpha's component as well. It has
        // to finish that walk although one of the systems has vanished on the way.
        EXPECT_EQ(TakeEvents(), scenario.kills ? (Events{"Alpha removed from " + name, "Alpha deleted"}) : Events{});
    }
    manager.GetMessagePump().UnregisterForMessages(TestMessage::TYPE, handler);
}

// The add hooks announce too: a handler that removes and deletes the component's system while
// the component joins its entity leaves the creation failed with nothing to point to, and one that
// does so while the component is finished ends the clone that finishes it.
TEST_F(EntityManagerTest, AnAddHookWhoseHandlerDeletesTheSystemLeavesNothingBehind)
{
    SystemRemover remover;
    const MessageHandlerDelegate handler(&remover, &SystemRemover::On);
    manager.GetMessagePump().RegisterForMessages(TestMessage::TYPE, handler, MessagePump::PRIORITY_DEFAULT,
                                                 "SystemRemover::On");

    auto* system = new JoiningSystem(manager);
    manager.AddEntitySystem(*system);
    Entity* entity = NewEntity();
    Component* component = nullptr;
    remover.armed = system;
    // The handler deletes the system while the new component is still joining, and the component
    // goes with it. The caller must get false and a null pointer, not the address of a deleted
    // object.
    EXPECT_FALSE(entity->CreateComponent(JoiningComponent::TYPE, component));
    EXPECT_EQ(component, nullptr);
    EXPECT_FALSE(manager.HasEntitySystem(JoiningComponent::TYPE));

    system = new JoiningSystem(manager);
    manager.AddEntitySystem(*system);
    // The remover is disarmed by now, so this component joins undisturbed and can serve as the
    // source of the clone.
    ASSERT_TRUE(entity->CreateComponent(JoiningComponent::TYPE, component));
    const EntityId target = NewEntity()->GetId();
    struct
    {
        void On(const Message&)
        {
            // The source had joined before this handler was registered, so the count starts with
            // the clone. The first message is let through and the remover is armed at the second.
            if (++seen == 2)
            {
                remover->armed = system;
            }
        }
        SystemRemover* remover;
        EntitySystem* system;
        int seen = 0;
    } arming{&remover, system};
    // The clone's joining is the first announcement, its being finished the second.
    const MessageHandlerDelegate armer(&arming, &decltype(arming)::On);
    // At the highest priority this handler runs before the remover, so the remover is armed in
    // time to act on the very same message.
    manager.GetMessagePump().RegisterForMessages(TestMessage::TYPE, armer, MessagePump::PRIORITY_HIGHEST, "arming");
    EXPECT_FALSE(manager.CloneEntity(target, entity->GetId()));
    // Exactly two announcements show that the clone did get as far as finishing its component, and
    // that the failure does not come from an earlier step.
    EXPECT_EQ(arming.seen, 2);
    EXPECT_FALSE(manager.HasEntitySystem(JoiningComponent::TYPE));
    manager.GetMessagePump().UnregisterForMessages(TestMessage::TYPE, armer);
    manager.GetMessagePump().UnregisterForMessages(TestMessage::TYPE, handler);
}

// A handler run by one of a kill's deletions creates a component for the dying entity. Whichever
// side of the walk the component's system lies on, the creation is refused: no component outlives
// its entity.
TEST_F(EntityManagerTest, NoComponentIsCreatedForAnEntityWhoseKillIsUnderWay)
{
    manager.AddEntitySystem(*new AlphaSystem(manager));
    manager.AddEntitySystem(*new BetaSystem(manager));
    DeletionListener listener;
    manager.AddDeletedCallback(&listener);
    // Both directions, because the kill walks the systems in type order: in one round the system
    // asked for the new component lies ahead of the walk, in the other behind it. A component made
    // behind the walk would not be visited any more.
    for (const auto& [held, created] : {std::pair(AlphaComponent::TYPE, BetaComponent::TYPE),
                                        std::pair(BetaComponent::TYPE, AlphaComponent::TYPE)})
    {
        SCOPED_TRACE(GetStringFromSID(held));
        Entity* entity = NewEntity();
        const EntityId id = entity->GetId();
        Component* component = nullptr;
        ASSERT_TRUE(entity->CreateComponent(held, component));
        // Both start with the opposite of what is expected, so the false and the null below must
        // have been written by the refused creation.
        bool made = true;
        Component* madeComponent = component;
        // The init-capture copies the type, as a lambda cannot capture a structured binding
        // directly in C++17. The other names are captured by reference and belong to this round of
        // the loop.
        listener.told = [&, created = created](ComponentType, EntityId dying) {
            made = manager.CreateComponent(dying, created, madeComponent);
        };
        const LogCapture capture;

        EXPECT_TRUE(manager.KillEntity(id));
        // The function refers to variables that end with this round, so it is dropped here. Until
        // the next one is set no component may be deleted, and the loop deletes none.
        listener.told = nullptr;
        EXPECT_FALSE(made);
        EXPECT_EQ(madeComponent, nullptr);
        EXPECT_FALSE(manager.HasComponent(id, AlphaComponent::TYPE, false));
        EXPECT_FALSE(manager.HasComponent(id, BetaComponent::TYPE, false));
        // A new LogCapture in each round makes this a count for one kill: the callback was told
        // once, so there is one refusal.
        EXPECT_EQ(capture.Count("Could not add component of type " + GetStringFromSID(created) + ": entity " +
                                std::to_string(id) + " is being killed"),
                  1u);
    }
    manager.RemoveDeletedCallback(&listener);
}

// A system started on request announces its arrival before the component is made: a handler that
// kills the entity then leaves nothing behind, no component outliving its entity.
TEST_F(EntityManagerTest, NoComponentIsCreatedForAnEntityKilledWhileItsSystemStarts)
{
    SystemStarter starter;
    starter.start = true;
    starter.answer = true;
    manager.AddEntitySystemRequestCallback(&starter);
    const EntityId id = NewEntity()->GetId();
    // Strikes between the arrival of the system and the making of the component. The check for the
    // entity therefore has to be made again once the system has started, as the one before it is
    // out of date by then.
    const MessageReaction killer(manager.GetMessagePump(), EntitySystemAddedMessage::TYPE,
                                 [&](const Message&) { manager.KillEntity(id); });
    const LogCapture capture;

    Component* component = nullptr;
    EXPECT_FALSE(manager.CreateComponent(id, AlphaComponent::TYPE, component));
    EXPECT_EQ(component, nullptr);
    // The system was started for a creation that then failed, but it stays registered. Its own
    // lookup is asked next, as a component left under the dead entity's id would be held there.
    ASSERT_TRUE(manager.HasEntitySystem(AlphaComponent::TYPE));
    EXPECT_FALSE(manager.GetEntitySystem(AlphaComponent::TYPE)->HasComponent(id));
    EXPECT_EQ(capture.Count("Could not add component of type Alpha: entity " + std::to_string(id) +
                            " was killed while its system started"),
              1u);
    manager.RemoveEntitySystemRequestCallback(&starter);
}
