/*
 * Races three reader threads against one thread that creates entities and components, deletes
 * components and kills entities. The readers keep listing ids and looking them up until done is
 * set; the main thread joins them and then compares the manager's ids with its own list of
 * survivors.
 */
#include <Velmora/entitymanager.h>

#include <Velmora/log.h>
#include <Velmora/stringid.h>

#include "testentities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Velmora;

// The frame thread also creates and deletes components, whose systems look the entity up.
TEST(EntityManagerConcurrency, OtherThreadsQueryEntitiesWhileTheFrameThreadCreatesAndKills)
{
    // Uses the log manager and the string ids once while there is a single thread, ahead of the
    // race.
    LogManager::GetInstance();
    SID("warm up");
    EntityManager manager;
    manager.AddEntitySystem(*new VelmoraTest::AlphaSystem(manager));
    manager.AddEntitySystem(*new VelmoraTest::BetaSystem(manager));
    std::atomic<bool> done{false};
    std::atomic<long> lookups{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
    {
        readers.emplace_back([&] {
            while (!done)
            {
                std::vector<EntityId> ids;
                manager.GetEntityIds(ids);
                for (EntityId id : ids)
                {
                    Entity* entity = nullptr;
                    // The handle is counted but not dereferenced, because the main thread may kill
                    // the entity right after the lookup.
                    if (manager.GetEntity(id, entity))
                    {
                        ++lookups;
                    }
                    manager.EntityExists(id);
                }
                manager.HasEntities();
            }
        });
    }

    std::vector<EntityId> alive;
    for (int round = 0; round < 2000; ++round)
    {
        Entity* entity = nullptr;
        manager.CreateEntity(entity);
        alive.push_back(entity->GetId());
        Component* component = nullptr;
        EXPECT_TRUE(manager.CreateComponent(entity->GetId(), VelmoraTest::AlphaComponent::TYPE, component));
        EXPECT_TRUE(manager.CreateComponent(entity->GetId(), VelmoraTest::BetaComponent::TYPE, component));
        if (round % 5 == 4)
        {
            EXPECT_TRUE(manager.DeleteComponent(entity->GetId(), VelmoraTest::BetaComponent::TYPE));
        }
        if (round % 3 == 2)
        {
            EXPECT_TRUE(manager.KillEntity(alive.front()));
            alive.erase(alive.begin());
        }
    }
    done = true;
    for (std::thread& reader : readers)
    {
        reader.join();
    }

    // Rounds 2, 5, ... 1997 each killed the oldest entity, 666 in all, so 1334 ids remain, in
    // ascending order.
    std::vector<EntityId> ids;
    manager.GetEntityIds(ids);
    EXPECT_EQ(ids, alive);
}
