#include <Velmora/entitymanager.h>

#include <Velmora/log.h>
#include <Velmora/stringid.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Velmora;

TEST(EntityManagerConcurrency, OtherThreadsQueryEntitiesWhileTheFrameThreadCreatesAndKills)
{
    LogManager::GetInstance();
    SID("warm up");
    EntityManager manager;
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

    std::vector<EntityId> ids;
    manager.GetEntityIds(ids);
    EXPECT_EQ(ids, alive);
}
