// Emission cost per handler against calling the same handlers through their delegates
// directly, and the cost of a queued message (clone, queue, flush, delete).
#include <Velmora/message.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Velmora;

namespace {

class BenchMessage : public Message
{
public:
    static const MessageType TYPE;
    BenchMessage()
        : Message(TYPE)
        , mValue(1)
    {
        Register(SID("Value"), &mValue);
    }
    Message* Clone() const override { return CloneContainer<BenchMessage>(); }

private:
    IntProperty mValue;
};
const MessageType BenchMessage::TYPE = SID("BenchMessage");

struct Handler
{
    void On(const Message& message) { benchmark::DoNotOptimize(sum += message.GetType()); }
    unsigned long long sum = 0;
};

void EmitMessage(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<Handler> handlers(count);
    MessagePump pump;
    for (Handler& handler : handlers)
    {
        pump.RegisterForMessages(BenchMessage::TYPE, MessageHandlerDelegate(&handler, &Handler::On),
                                 MessagePump::PRIORITY_DEFAULT, "Handler::On");
    }
    const BenchMessage message;
    for (auto _ : state)
    {
        pump.EmitMessage(message);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
}

void DirectDelegateCalls(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<Handler> handlers(count);
    std::vector<MessageHandlerDelegate> delegates;
    for (Handler& handler : handlers)
    {
        delegates.emplace_back(&handler, &Handler::On);
    }
    const BenchMessage message;
    for (auto _ : state)
    {
        for (const MessageHandlerDelegate& delegate : delegates)
        {
            delegate(message);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(count));
}

void EnqueueAndFlush(benchmark::State& state)
{
    const auto batch = static_cast<std::size_t>(state.range(0));
    MessagePump pump;
    Handler handler;
    pump.RegisterForMessages(BenchMessage::TYPE, MessageHandlerDelegate(&handler, &Handler::On),
                             MessagePump::PRIORITY_DEFAULT, "Handler::On");
    const BenchMessage message;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < batch; ++i)
        {
            pump.EnqueueMessage(message);
        }
        pump.EmitQueuedMessages(0.0);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(batch));
}

}  // namespace

BENCHMARK(EmitMessage)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(DirectDelegateCalls)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(EnqueueAndFlush)->Arg(1)->Arg(64);
