// Emission cost per handler against calling the same handlers through plain member function
// pointers, and the cost of a queued message (clone, queue, flush, delete) with the heap
// allocations it makes.
#include <Velmora/message.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

using namespace Velmora;

namespace {

// Every allocation of this program passes the replaced operator new below, which counts it.
// The benchmarks run on one thread; relaxed loads and stores keep the count free of locked
// instructions.
std::atomic<unsigned long long> Allocations{0};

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

// The floor of an emission: the same handlers called one after the other through plain member
// function pointers, one indirect call each.
void MemberFunctionCalls(benchmark::State& state)
{
    struct Call
    {
        Handler* handler;
        void (Handler::*method)(const Message&);
    };
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<Handler> handlers(count);
    std::vector<Call> calls;
    for (Handler& handler : handlers)
    {
        calls.push_back(Call{&handler, &Handler::On});
    }
    benchmark::DoNotOptimize(calls.data());
    const BenchMessage message;
    for (auto _ : state)
    {
        for (const Call& call : calls)
        {
            (call.handler->*call.method)(message);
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
    const auto batchOf = [&] {
        for (std::size_t i = 0; i < batch; ++i)
        {
            pump.EnqueueMessage(message);
        }
        pump.EmitQueuedMessages(0.0);
    };
    // One untimed batch lets the queue reach its working size.
    batchOf();
    const unsigned long long allocationsBefore = Allocations.load(std::memory_order_relaxed);
    for (auto _ : state)
    {
        batchOf();
    }
    const auto messages = state.iterations() * static_cast<long long>(batch);
    state.SetItemsProcessed(messages);
    state.counters["allocations per message"] =
        static_cast<double>(Allocations.load(std::memory_order_relaxed) - allocationsBefore) /
        static_cast<double>(messages);
}

}  // namespace

// The replaced operator new takes its memory from malloc and the replaced operator delete
// returns it with free, a pairing the compiler's check of allocation functions cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    Allocations.store(Allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
    {
        throw std::bad_alloc();
    }
    return memory;
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

BENCHMARK(EmitMessage)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(MemberFunctionCalls)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(EnqueueAndFlush)->Arg(1)->Arg(64);
