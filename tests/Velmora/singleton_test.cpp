/*
 * Lets eight threads make the first GetInstance call at once and checks that one object is built
 * and handed to each of them.
 */
#include <Velmora/singleton.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Velmora;

namespace {

std::atomic<int> constructions{0};

// Counts its constructions and takes its time, so racing first calls overlap inside it.
class SlowToBuild : public Singleton<SlowToBuild>
{
public:
    SlowToBuild()
    {
        ++constructions;
        for (int turn = 0; turn < 1000; ++turn)
        {
            std::this_thread::yield();
        }
    }
};

}  // namespace

TEST(Singleton, ThreadsRacingOnTheFirstCallGetOneInstance)
{
    constexpr int threadCount = 8;
    std::atomic<int> ready{0};
    std::vector<SlowToBuild*> seen(threadCount, nullptr);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index)
    {
        threads.emplace_back([&ready, &seen, index] {
            ++ready;
            // Holds each thread until the last has started; otherwise an early thread could finish
            // building before the others call.
            while (ready < threadCount)
            {
                std::this_thread::yield();
            }
            // The vector already has its full size and each thread writes its own slot, so no lock
            // is needed.
            seen[index] = SlowToBuild::GetInstance();
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(constructions, 1);
    ASSERT_NE(seen[0], nullptr);
    for (SlowToBuild* instance : seen)
    {
        EXPECT_EQ(instance, seen[0]);
    }
    EXPECT_EQ(SlowToBuild::GetInstance(), seen[0]);
}
