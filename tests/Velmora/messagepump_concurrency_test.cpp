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

struct Counter
{
    void On(const Message& message)
    {
        const int value = static_cast<const TestMessage&>(message).GetValue();
        ++seen[static_cast<std::size_t>(value)];
    }
    std::vector<int> seen;
};

// Starts `producers` threads, each sending `perProducer` messages of values p * perProducer + i
// through send(value, i), and flushes the pump on this thread until every one has ended; then
// one more flush delivers what the last of them left queued.
template <typename Send>
void ProduceWhileFlushing(MessagePump& pump, int producers, int perProducer, double flushTime, Send send)
{
    std::atomic<int> running{producers};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back([&running, &send, perProducer, p] {
            for (int i = 0; i < perProducer; ++i)
            {
                send(p * perProducer + i, i);
            }
            --running;
        });
    }
    while (running > 0)
    {
        pump.EmitQueuedMessages(flushTime);
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    pump.EmitQueuedMessages(flushTime);
}

}  // namespace

TEST(MessagePumpConcurrency, EveryMessageEnqueuedFromOtherThreadsIsDeliveredExactlyOnce)
{
    // Process-wide singletons are created before the threads start: GetInstance takes no lock.
    LogManager::GetInstance();
    SID("warm up");

    const int producers = 4;
    const int perProducer = 2000;
    MessagePump pump;
    Counter counter;
    counter.seen.assign(static_cast<std::size_t>(producers * perProducer), 0);
    pump.RegisterForMessages(TestMessage::TYPE, MessageHandlerDelegate(&counter, &Counter::On),
                             MessagePump::PRIORITY_DEFAULT, "Counter::On");

    ProduceWhileFlushing(pump, producers, perProducer, 2.0, [&pump](int value, int i) {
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
    });

    for (std::size_t value = 0; value < counter.seen.size(); ++value)
    {
        ASSERT_EQ(counter.seen[value], 1) << value;
    }
}

namespace {

// Records, per producer, whether its messages arrive in the order it sent them.
struct OrderChecker
{
    explicit OrderChecker(int producers, int perProducer)
        : perProducer(perProducer)
        , last(static_cast<std::size_t>(producers), -1)
    {
    }
    void On(const Message& message)
    {
        const int value = static_cast<const TestMessage&>(message).GetValue();
        int& previous = last[static_cast<std::size_t>(value / perProducer)];
        outOfOrder += value % perProducer <= previous ? 1 : 0;
        previous = value % perProducer;
        ++delivered;
    }
    int perProducer;
    std::vector<int> last;
    int outOfOrder = 0;
    int delivered = 0;
};

}  // namespace

// Each thread's immediate messages are delivered in the order that thread enqueued them, also
// when a flush takes some of them and a later flush the rest.
TEST(MessagePumpConcurrency, EachThreadsQueuedMessagesArriveInTheOrderItSentThem)
{
    LogManager::GetInstance();
    SID("warm up");

    const int producers = 4;
    const int perProducer = 5000;
    MessagePump pump;
    OrderChecker checker(producers, perProducer);
    pump.RegisterForMessages(TestMessage::TYPE, MessageHandlerDelegate(&checker, &OrderChecker::On),
                             MessagePump::PRIORITY_DEFAULT, "OrderChecker::On");

    ProduceWhileFlushing(pump, producers, perProducer, 0.0,
                         [&pump](int value, int) { pump.EnqueueMessage(TestMessage(value)); });

    EXPECT_EQ(checker.delivered, producers * perProducer);
    EXPECT_EQ(checker.outOfOrder, 0);
}
