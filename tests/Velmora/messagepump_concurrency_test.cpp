#include <Velmora/messagepump.h>

#include <Velmora/log.h>
#include <Velmora/message.h>

#include "testmessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Velmora;
using VelmoraTest::TestMessage;

namespace {

constexpr int Producers = 4;
constexpr int PerProducer = 2000;

// Counts each value, and whether each producer's immediate messages (two of every three it
// sends) arrive in the order it sent them.
struct Counter
{
    void On(const Message& message)
    {
        const int value = static_cast<const TestMessage&>(message).GetValue();
        ++seen[static_cast<std::size_t>(value)];
        const int step = value % PerProducer;
        if (step % 3 != 0)
        {
            int& last = lastImmediate[static_cast<std::size_t>(value / PerProducer)];
            outOfOrder += step <= last ? 1 : 0;
            last = step;
        }
    }
    std::vector<int> seen = std::vector<int>(Producers * PerProducer, 0);
    std::vector<int> lastImmediate = std::vector<int>(Producers, -1);
    int outOfOrder = 0;
};

}  // namespace

TEST(MessagePumpConcurrency, EveryMessageEnqueuedFromOtherThreadsIsDeliveredExactlyOnceAndInOrder)
{
    // Process-wide singletons are created before the threads start: GetInstance takes no lock.
    LogManager::GetInstance();
    SID("warm up");

    MessagePump pump;
    Counter counter;
    pump.RegisterForMessages(TestMessage::TYPE, MessageHandlerDelegate(&counter, &Counter::On),
                             MessagePump::PRIORITY_DEFAULT, "Counter::On");

    std::atomic<int> running{Producers};
    std::vector<std::thread> threads;
    for (int p = 0; p < Producers; ++p)
    {
        threads.emplace_back([&pump, &running, p] {
            for (int i = 0; i < PerProducer; ++i)
            {
                const int value = p * PerProducer + i;
                if (i % 3 == 0)
                {
                    pump.EnqueueMessage(TestMessage(value), 1.0);
                }
                else if (i % 3 == 1)
                {
                    pump.EnqueueMessage(TestMessage(value));
                }
                else
                {
                    pump.Receive(TestMessage(value));
                }
            }
            --running;
        });
    }
    while (running > 0)
    {
        pump.EmitQueuedMessages(2.0);
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    pump.EmitQueuedMessages(2.0);

    for (std::size_t value = 0; value < counter.seen.size(); ++value)
    {
        ASSERT_EQ(counter.seen[value], 1) << value;
    }
    EXPECT_EQ(counter.outOfOrder, 0);
}
