/*
 * Exercises a MessagePump through registration, emission, queueing and teardown, and compares the
 * calls it makes, in order, with an expected list. In the fixture tests a handler writes to a
 * shared journal and then runs an optional action, which is how a test changes the pump while the
 * pump is calling it. The journal is emptied at each check, so an expected list covers just the
 * calls since the previous one. The randomised test has no fixed list: it steps a small model of
 * the registry beside the pump and compares answers and calls as they happen. Order of
 * registration matters throughout, since within one priority the newest handler runs first.
 */
#include <Velmora/messagepump.h>

#include <Velmora/message.h>
#include <Velmora/stringid.h>

#include "logcapture.h"
#include "testmessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::OtherTestMessage;
using VelmoraTest::TestMessage;

namespace {

// Handlers that write their name and the message's value to a shared journal; each test wires
// them to the pump and, where a handler acts on the pump, sets the action it performs.
struct Journal
{
    // One entry per handler call, such as "h:4", or the bare name when the value is 0 or the
    // message is not a TestMessage.
    std::vector<std::string> calls;
};

// The delegate points at this object, so a Handler has to stay at its address, and alive, while
// the pump may still call it.
struct Handler
{
    Handler(Journal& journal, std::string name)
        : journal(journal)
        , name(std::move(name))
    {
    }

    // The entry is written before the action runs. An action can therefore read
    // journal.calls.back() to learn which message it is handling, and an action that throws still
    // leaves its call on record.
    void On(const Message& message)
    {
        // The pointer form of the cast gives null for a message of another type, which is then
        // recorded without a number.
        const auto* test = dynamic_cast<const TestMessage*>(&message);
        const bool numbered = test != nullptr && test->GetValue() != 0;
        journal.calls.push_back(name + (numbered ? ":" + std::to_string(test->GetValue()) : ""));
        if (action)
        {
            // A copy, so that an action may replace or clear itself.
            const std::function<void()> current = action;
            current();
        }
    }

    // Builds a new delegate at each call. Unregistering and querying pass such a fresh one, so the
    // tests depend on delegates for the same object and method comparing equal.
    MessageHandlerDelegate Delegate() { return MessageHandlerDelegate(this, &Handler::On); }

    Journal& journal;
    std::string name;
    // Empty by default, in which case the handler just records the call.
    std::function<void()> action;
};

class MessagePumpTest : public ::testing::Test
{
protected:
    // The options carry a priority, optionally combined by bitwise or with FLAG_CALL_ONCE.
    void Register(Handler& handler, unsigned int options = MessagePump::PRIORITY_DEFAULT,
                  MessageType type = TestMessage::TYPE)
    {
        pump.RegisterForMessages(type, handler.Delegate(), options, "Handler::On");
    }

    // The default value 0 keeps the number out of the journal, for tests that send one message or
    // do not need to tell messages apart.
    void Emit(int value = 0) { pump.EmitMessage(TestMessage(value)); }

    /// Registers the handler so that, on the message of value 1, it enqueues one of value
    /// `enqueued` and then runs `nested` on the pump.
    void RegisterNesting(Handler& handler, int enqueued, const std::function<void(MessagePump&)>& nested)
    {
        Register(handler);
        // The captures are copies because the action runs long after this call has returned.
        handler.action = [this, enqueued, nested] {
            // Works for a handler named "h". Reacting to value 1 alone keeps the enqueued message
            // from enqueuing another one when it is delivered in turn.
            if (journal.calls.back() == "h:1")
            {
                // Enqueued before the nested call, so that a nested flush or clear already meets
                // this message.
                pump.EnqueueMessage(TestMessage(enqueued));
                nested(pump);
            }
        };
    }

    // Hands over the entries and empties the journal, so a later expectation does not see these
    // calls again.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> calls = journal.calls;
        journal.calls.clear();
        return calls;
    }

    MessagePump pump;
    Journal journal;
};

using CallList = std::vector<std::string>;

}  // namespace

// Priorities 1, 3, 1, 0: second leads with 3, then third comes before first because it was
// registered later at the same 1, and fourth closes with 0.
TEST_F(MessagePumpTest, HigherPriorityFirstAndNewestFirstWithinAPriority)
{
    Handler first(journal, "first"), second(journal, "second"), third(journal, "third"), fourth(journal, "fourth");
    Register(first, 1);
    Register(second, 3);
    Register(third, 1);
    Register(fourth, 0);
    Emit();
    EXPECT_EQ(Calls(), (CallList{"second", "third", "first", "fourth"}));
}

TEST_F(MessagePumpTest, HandlersOfOtherTypesAreNotCalled)
{
    Handler test(journal, "test"), other(journal, "other");
    Register(test);
    Register(other, MessagePump::PRIORITY_DEFAULT, OtherTestMessage::TYPE);
    pump.EmitMessage(OtherTestMessage());
    EXPECT_EQ(Calls(), (CallList{"other"}));
}

// The second registration is reported as an error but still kept, so one emission calls the
// handler twice.
TEST_F(MessagePumpTest, RegisteringTwiceLogsAndCallsTwice)
{
    LogCapture capture;
    Handler handler(journal, "h");
    Register(handler);
    Register(handler);
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "messagepump", "RegisterForMessages",
                            "Trying to register a functor twice for same message: TestMessage"));
    EXPECT_EQ(capture.Records().size(), 1u);
    Emit();
    EXPECT_EQ(Calls(), (CallList{"h", "h"}));
}

TEST_F(MessagePumpTest, DebugNameIsRecordedForReverseLookup)
{
    Handler handler(journal, "h");
    const std::string name = "Recorder::OnDebugNameOnlyHere";
    // The name has to be unknown beforehand, or the lookup after the registration would prove
    // nothing. No other test in the same process may register this string.
    EXPECT_EQ(GetStringFromSID(SIDHash(name)), "<String not found>");
    pump.RegisterForMessages(TestMessage::TYPE, handler.Delegate(), MessagePump::PRIORITY_DEFAULT, name);
    EXPECT_EQ(GetStringFromSID(SIDHash(name)), name);
}

// A withdrawal stops further calls at once, while the entry itself stays until the next emission
// of the type starts. IsRegistered therefore answers true up to that point, and false after it.
TEST_F(MessagePumpTest, HandlerUnregisteredDuringEmissionIsNotCalledAgain)
{
    Handler early(journal, "early"), late(journal, "late");
    Register(late);
    Register(early);  // newest first: early runs before late
    early.action = [&] {
        EXPECT_TRUE(pump.UnregisterForMessages(TestMessage::TYPE, late.Delegate()));
        EXPECT_TRUE(pump.IsRegistered(TestMessage::TYPE, late.Delegate()));
    };
    Emit();
    EXPECT_EQ(Calls(), (CallList{"early"}));
    EXPECT_TRUE(pump.IsRegistered(TestMessage::TYPE, late.Delegate()));

    // Without this the next emission would run the checks in the action again, and these no longer
    // hold once the entry is gone.
    early.action = nullptr;
    Emit();
    EXPECT_EQ(Calls(), (CallList{"early"}));
    EXPECT_FALSE(pump.IsRegistered(TestMessage::TYPE, late.Delegate()));
    EXPECT_FALSE(pump.UnregisterForMessages(TestMessage::TYPE, late.Delegate()));
}

// The newcomer is inserted ahead of second while the emission is under way, which shifts second's
// position. The withdrawal that follows must still hit second, so neither emission calls it.
TEST_F(MessagePumpTest, WithdrawalAfterARegistrationInTheSameEmissionStillTakesEffect)
{
    Handler first(journal, "first"), second(journal, "second"), newcomer(journal, "newcomer");
    Register(second, MessagePump::PRIORITY_LOWEST);
    Register(first, MessagePump::PRIORITY_HIGHEST);
    first.action = [&] {
        first.action = nullptr;
        Register(newcomer);
        pump.UnregisterForMessages(TestMessage::TYPE, second.Delegate());
    };
    Emit(1);
    EXPECT_EQ(Calls(), (CallList{"first:1"}));
    Emit(2);
    EXPECT_EQ(Calls(), (CallList{"first:2", "newcomer:2"}));
}

// Emission 1 calls outer, which withdraws gone and starts emission 2. That one drops the withdrawn
// entry and calls outer and last, after which emission 1 must resume at last, although the
// registry shrank beneath it.
TEST_F(MessagePumpTest, NestedEmissionErasesWithdrawnEntriesWithoutDisturbingTheOuterOne)
{
    Handler outer(journal, "outer"), gone(journal, "gone"), last(journal, "last");
    Register(last, MessagePump::PRIORITY_LOWEST);
    Register(gone, MessagePump::PRIORITY_DEFAULT);
    Register(outer, MessagePump::PRIORITY_HIGHEST);
    outer.action = [&] {
        // Cleared first, because the nested emission calls outer again and would otherwise nest
        // without end.
        outer.action = nullptr;
        pump.UnregisterForMessages(TestMessage::TYPE, gone.Delegate());
        Emit(2);
    };
    Emit(1);
    EXPECT_EQ(Calls(), (CallList{"outer:1", "outer:2", "last:2", "last:1"}));
    EXPECT_FALSE(pump.IsRegistered(TestMessage::TYPE, gone.Delegate()));
}

// No emission runs between the withdrawals, so the first withdrawn entry is still present when the
// second call searches. It must be passed over in favour of the live one, and the third call finds
// none left.
TEST_F(MessagePumpTest, EachUnregistrationWithdrawsOneRegistration)
{
    Handler twice(journal, "twice");
    Register(twice);
    Register(twice);
    EXPECT_TRUE(pump.UnregisterForMessages(TestMessage::TYPE, twice.Delegate()));
    EXPECT_TRUE(pump.UnregisterForMessages(TestMessage::TYPE, twice.Delegate()));
    EXPECT_FALSE(pump.UnregisterForMessages(TestMessage::TYPE, twice.Delegate()));
    Emit();
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(pump.IsRegistered(TestMessage::TYPE, twice.Delegate()));
}

TEST_F(MessagePumpTest, ARegistrationAtAnotherPriorityIsWithdrawnByTheNextUnregistration)
{
    // The owner moves its handler to another priority and later withdraws it, with no emission
    // of the type in between; only the withdrawal it made last may answer true.
    const unsigned int priorities[] = {MessagePump::PRIORITY_LOWEST, MessagePump::PRIORITY_DEFAULT,
                                       MessagePump::PRIORITY_HIGHEST};
    for (const unsigned int priority : priorities)
    {
        SCOPED_TRACE(priority);
        Handler moved(journal, "moved"), other(journal, "other");
        Register(other);
        Register(moved);
        EXPECT_TRUE(pump.UnregisterForMessages(TestMessage::TYPE, moved.Delegate()));
        // The withdrawn entry is still there. Depending on the priority the new one lands before
        // or behind it, and the next unregistration has to find the live one in either position.
        Register(moved, priority);
        EXPECT_TRUE(pump.UnregisterForMessages(TestMessage::TYPE, moved.Delegate()));
        EXPECT_FALSE(pump.UnregisterForMessages(TestMessage::TYPE, moved.Delegate()));
        Emit();
        EXPECT_EQ(Calls(), (CallList{"other"}));
        EXPECT_FALSE(pump.IsRegistered(TestMessage::TYPE, moved.Delegate()));
        // The pump belongs to the fixture and outlives this pass, while the handlers do not, so
        // other is withdrawn before it goes out of scope.
        pump.UnregisterForMessages(TestMessage::TYPE, other.Delegate());
    }
}

TEST_F(MessagePumpTest, AHandlerMovedToAnotherPriorityDuringAnEmissionIsWithdrawnByItsUnregistration)
{
    Handler mover(journal, "mover"), moved(journal, "moved");
    Register(moved, MessagePump::PRIORITY_DEFAULT);
    Register(mover, MessagePump::PRIORITY_HIGHEST);
    mover.action = [&] {
        mover.action = nullptr;
        pump.UnregisterForMessages(TestMessage::TYPE, moved.Delegate());
        // Registered during emission 1, so that emission does not take it up, and withdrawn again
        // before emission 2 starts. Neither of them calls moved.
        Register(moved, MessagePump::PRIORITY_LOWEST);
        EXPECT_TRUE(pump.UnregisterForMessages(TestMessage::TYPE, moved.Delegate()));
    };
    Emit(1);
    Emit(2);
    EXPECT_EQ(Calls(), (CallList{"mover:1", "mover:2"}));
}

namespace {

// The registrations of one type as the pump keeps them, in dispatch order: a handler's number,
// its priority and whether the registration was withdrawn (shared with the walks under way).
struct RegistryModel
{
    struct Entry
    {
        int handler;
        unsigned int priority;
        // Shared rather than copied, so that withdrawing an entry also shows in the snapshots of
        // emissions already under way.
        std::shared_ptr<bool> removed;
    };

    // Inserts before the first entry whose priority is not higher, which puts the newest first
    // among equals. With priorities 3, 1, 1 present, a new 1 goes to index 1 and a new 0 to the
    // end.
    void Register(int handler, unsigned int priority)
    {
        const auto before = std::find_if(entries.begin(), entries.end(),
                                         [&](const Entry& entry) { return priority >= entry.priority; });
        entries.insert(before, Entry{handler, priority, std::make_shared<bool>(false)});
    }

    // Marks the first live entry in dispatch order and leaves it in place. A handler registered
    // twice thus needs two calls, and a further one answers false.
    bool Unregister(int handler)
    {
        for (Entry& entry : entries)
        {
            if (entry.handler == handler && !*entry.removed)
            {
                *entry.removed = true;
                return true;
            }
        }
        return false;
    }

    // Withdrawn entries count as well, until the next StartEmission erases them, which mirrors
    // what the pump is expected to answer.
    bool IsRegistered(int handler) const
    {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.handler == handler; });
    }

    /// What an emission walks; the withdrawn entries leave the registry.
    std::vector<Entry> StartEmission()
    {
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& entry) { return *entry.removed; }),
                      entries.end());
        // Returned as a copy, so registrations made during the walk do not join it, while
        // withdrawals still reach it through the shared flags.
        return entries;
    }

    std::vector<Entry> entries;
};

// Reports its own number instead of the message's value, since the randomised test checks who is
// called and not what was sent.
struct NumberedHandler
{
    void On(const Message&) { onCall(number); }

    int number;
    std::function<void(int)> onCall;
};

}  // namespace

TEST(MessagePumpRandomised, RegistrationsAndWithdrawalsFollowAPlainModel)
{
    // Random registrations at random priorities, withdrawals, queries and nested emissions, at
    // the top and from handlers, against the model: every answer and every call as it predicts.
    const LogCapture quiet;  // registering a handler twice logs an error each time
    for (unsigned int seed = 1; seed <= 200; ++seed)
    {
        // The generator yields the same sequence for a given seed, so the seed in the trace is
        // enough to repeat a failing run.
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        MessagePump pump;
        RegistryModel model;
        // What one running emission is still expected to call: its snapshot and the index of the
        // next entry due.
        struct Walk
        {
            std::vector<RegistryModel::Entry> entries;
            std::size_t next = 0;

            // Done at each call and not once at the start, because a handler may withdraw an entry
            // further down after the walk began.
            void SkipWithdrawn()
            {
                while (next < entries.size() && *entries[next].removed)
                {
                    ++next;
                }
            }
        };
        // A stack with the innermost emission at the back, which is the one whose handlers are
        // being called.
        std::vector<Walk> walks;
        // The size is fixed from here on. Delegates point into this vector, and growing it would
        // move the handlers.
        std::vector<NumberedHandler> handlers(4);
        const auto delegateOf = [&](int handler) {
            return MessageHandlerDelegate(&handlers[handler], &NumberedHandler::On);
        };
        std::function<void()> act;
        const auto emit = [&] {
            // Pushed before the pump emits, since the handlers look up their walk through
            // walks.back().
            walks.push_back(Walk{model.StartEmission()});
            pump.EmitMessage(TestMessage());
            // Withdrawn entries at the tail are never called, so they are skipped before the check
            // that the walk is complete. With two entries and the second withdrawn, next goes from
            // 1 to 2, the size.
            walks.back().SkipWithdrawn();
            EXPECT_EQ(walks.back().next, walks.back().entries.size()) << "a registration was not called";
            walks.pop_back();
        };
        act = [&] {
            const int handler = static_cast<int>(random() % handlers.size());
            switch (random() % 4)
            {
            case 0:
            {
                // A dozen registrations at most, so that nested emissions stay few.
                const unsigned int priority = random() % 4;
                // Withdrawn entries count towards the limit until an emission erases them. Pump
                // and model are skipped together, so they stay in step.
                if (model.entries.size() < 12)
                {
                    pump.RegisterForMessages(TestMessage::TYPE, delegateOf(handler), priority, "NumberedHandler::On");
                    model.Register(handler, priority);
                }
                break;
            }
            case 1:
                // Both sides are changed whatever the answers are, and they share no state, so the
                // order in which the two arguments are evaluated does not matter.
                EXPECT_EQ(pump.UnregisterForMessages(TestMessage::TYPE, delegateOf(handler)), model.Unregister(handler));
                break;
            case 2:
                EXPECT_EQ(pump.IsRegistered(TestMessage::TYPE, delegateOf(handler)), model.IsRegistered(handler));
                break;
            default:
                // Allows one emission at the top and one nested inside it. In a deeper call this
                // choice does nothing.
                if (walks.size() < 2)
                {
                    emit();
                }
                break;
            }
        };
        for (int number = 0; number < static_cast<int>(handlers.size()); ++number)
        {
            handlers[number].number = number;
            // Captures by reference but does not use the loop variable, which is gone when the
            // handler runs. The number arrives as the argument instead.
            handlers[number].onCall = [&](int called) {
                Walk& walk = walks.back();
                walk.SkipWithdrawn();
                if (walk.next == walk.entries.size())
                {
                    ADD_FAILURE() << "handler " << called << " was called after the walk's end";
                    return;
                }
                EXPECT_EQ(called, walk.entries[walk.next].handler);
                // Advanced before act(), which may push another walk and so reallocate the vector.
                // The reference must not be used after that.
                ++walk.next;
                // About one call in three acts on the pump from inside a handler.
                if (random() % 3 == 0)
                {
                    act();
                }
            };
        }
        // Stops at the first mismatch, since pump and model may differ from then on and later
        // mismatches would say little. The remaining seeds then take no steps either.
        for (int step = 0; step < 300 && !testing::Test::HasFailure(); ++step)
        {
            act();
        }
    }
}

// One of the two registrations of twice is withdrawn before its turn, and the other must still
// run, so twice appears once and not zero times or twice.
TEST_F(MessagePumpTest, SecondRegistrationStillRunsWhenTheFirstIsWithdrawnMidEmission)
{
    Handler withdrawer(journal, "withdrawer"), twice(journal, "twice");
    Register(twice, MessagePump::PRIORITY_LOWEST);
    Register(twice, MessagePump::PRIORITY_LOWEST);
    Register(withdrawer, MessagePump::PRIORITY_HIGHEST);
    withdrawer.action = [&] { pump.UnregisterForMessages(TestMessage::TYPE, twice.Delegate()); };
    Emit();
    EXPECT_EQ(Calls(), (CallList{"withdrawer", "twice"}));
}

TEST_F(MessagePumpTest, CallOnceHandlerRunsOnceAndCanRegisterAgainFromItsOwnCall)
{
    Handler once(journal, "once");
    Register(once, MessagePump::PRIORITY_DEFAULT | MessagePump::FLAG_CALL_ONCE);
    Emit(1);
    Emit(2);
    EXPECT_EQ(Calls(), (CallList{"once:1"}));
    EXPECT_FALSE(pump.IsRegistered(TestMessage::TYPE, once.Delegate()));

    // The new registration made inside call 3 waits for emission 4. As the action has cleared
    // itself, nothing registers again there and emission 5 finds no handler.
    once.action = [&] {
        once.action = nullptr;
        Register(once, MessagePump::PRIORITY_DEFAULT | MessagePump::FLAG_CALL_ONCE);
    };
    Register(once, MessagePump::PRIORITY_DEFAULT | MessagePump::FLAG_CALL_ONCE);
    Emit(3);
    Emit(4);
    Emit(5);
    EXPECT_EQ(Calls(), (CallList{"once:3", "once:4"}));
}

// The newcomer has the higher priority but misses emission 1, which had already started. In
// emission 2 it comes before registrar.
TEST_F(MessagePumpTest, HandlerRegisteredDuringEmissionRunsFromTheNextOne)
{
    Handler registrar(journal, "registrar"), newcomer(journal, "newcomer");
    Register(registrar);
    registrar.action = [&] {
        registrar.action = nullptr;
        Register(newcomer, MessagePump::PRIORITY_HIGHEST);
    };
    Emit(1);
    Emit(2);
    EXPECT_EQ(Calls(), (CallList{"registrar:1", "newcomer:2", "registrar:2"}));
}

TEST_F(MessagePumpTest, NestedEmissionsEachKeepTheirOwnHandlers)
{
    Handler outer(journal, "outer"), inner(journal, "inner"), other(journal, "other");
    Register(inner, MessagePump::PRIORITY_LOWEST);
    Register(outer, MessagePump::PRIORITY_HIGHEST);
    Register(other, MessagePump::PRIORITY_DEFAULT, OtherTestMessage::TYPE);
    int depth = 0;
    outer.action = [&] {
        // Nests on the first call alone. Emission 1 calls outer, then other, then the nested pair
        // outer:2 and inner:2, and finally returns to inner:1.
        if (++depth == 1)
        {
            pump.EmitMessage(OtherTestMessage());
            Emit(2);
        }
    };
    Emit(1);
    EXPECT_EQ(Calls(), (CallList{"outer:1", "other", "outer:2", "inner:2", "inner:1"}));
}

// A handler reads the number of the emission that calls it, also after a nested emission (of any
// type, with handlers or without, or one whose handler threw) has ended.
TEST_F(MessagePumpTest, EachEmissionIsNumberedInStartOrderAndHandlersReadTheirOwn)
{
    Handler outer(journal, "outer"), inner(journal, "inner");
    Register(outer, MessagePump::PRIORITY_HIGHEST);
    Register(inner, MessagePump::PRIORITY_LOWEST);
    // Zero stands for no emission under way, and the test expects it again once the outermost one
    // has ended.
    EXPECT_EQ(pump.GetCurrentEmission(), 0u);
    const std::uint64_t first = pump.GetNextEmission();
    std::vector<std::uint64_t> seen;
    inner.action = [&] { seen.push_back(pump.GetCurrentEmission()); };
    outer.action = [&] {
        seen.push_back(pump.GetCurrentEmission());
        // The second call of outer comes from the nested emission. Throwing here ends that
        // emission before inner is reached, so inner records just the outer number.
        if (seen.size() > 1)
        {
            throw std::runtime_error("nested handler failed");
        }
        // Has no handlers but still uses up a number. With the outer emission numbered n, this one
        // is n + 1 and the throwing one n + 2, which makes the next n + 3.
        pump.EmitMessage(OtherTestMessage());
        EXPECT_THROW(Emit(), std::runtime_error);
        seen.push_back(pump.GetCurrentEmission());
    };
    Emit();
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{first, first + 2, first, first}));
    EXPECT_EQ(pump.GetCurrentEmission(), 0u);
    EXPECT_EQ(pump.GetNextEmission(), first + 3);
}

TEST_F(MessagePumpTest, UnregisterAllStopsTheRunningEmission)
{
    Handler first(journal, "first"), second(journal, "second");
    Register(second, MessagePump::PRIORITY_LOWEST);
    // The call-once flag adds a second reason for this entry to go while its own call is still
    // running.
    Register(first, MessagePump::PRIORITY_HIGHEST | MessagePump::FLAG_CALL_ONCE);
    first.action = [&] { pump.UnregisterAll(); };
    Emit();
    EXPECT_EQ(Calls(), (CallList{"first"}));
    EXPECT_FALSE(pump.IsRegistered(TestMessage::TYPE, second.Delegate()));
    Emit();
    EXPECT_TRUE(Calls().empty());
}

// Both types have been emitted before everything is withdrawn, and the first is emitted again
// while it has no handlers. The handler added afterwards must be found, and other must stay
// silent.
TEST_F(MessagePumpTest, RegistrationsAfterUnregisterAllAreFoundByTheNextEmission)
{
    Handler before(journal, "before"), other(journal, "other"), after(journal, "after");
    Register(before);
    Register(other, MessagePump::PRIORITY_DEFAULT, OtherTestMessage::TYPE);
    Emit();
    pump.EmitMessage(OtherTestMessage());
    Emit();
    EXPECT_EQ(Calls(), (CallList{"before", "other", "before"}));
    pump.UnregisterAll();
    Emit();
    Register(after);
    Emit();
    pump.EmitMessage(OtherTestMessage());
    EXPECT_EQ(Calls(), (CallList{"after"}));
}

TEST_F(MessagePumpTest, MessageWithoutTypeIsRefused)
{
    LogCapture capture;
    Handler handler(journal, "h");
    // Registered under type 0, so that the empty journal shows the message was refused and not
    // merely that nobody was listening.
    Register(handler, MessagePump::PRIORITY_DEFAULT, 0);
    pump.EmitMessage(Message());
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(capture.Has(LogLevel::SeverityError, "messagepump", "EmitMessage",
                            "Trying to send a message with an empty type string!"));
}

TEST_F(MessagePumpTest, QueuedMessagesWaitForTheFlushAndTimedOnesForTheirTime)
{
    Handler handler(journal, "h");
    Register(handler);
    pump.EnqueueMessage(TestMessage(1));
    // Expected in the flush at time 0.0, between 1 and 4, so a time this small is treated as
    // untimed and keeps its place in the queue.
    pump.EnqueueMessage(TestMessage(2), 0.001);
    pump.EnqueueMessage(TestMessage(3), 5.0);
    pump.Receive(TestMessage(4));
    EXPECT_TRUE(Calls().empty());

    pump.EmitQueuedMessages(0.0);
    EXPECT_EQ(Calls(), (CallList{"h:1", "h:2", "h:4"}));
    pump.EmitQueuedMessages(4.9);
    EXPECT_TRUE(Calls().empty());
    // A message is due at exactly its time: 5.0 is held back by the flush at 4.9 and delivered by
    // the one at 5.0.
    pump.EmitQueuedMessages(5.0);
    EXPECT_EQ(Calls(), (CallList{"h:3"}));
    pump.EmitQueuedMessages(100.0);
    EXPECT_TRUE(Calls().empty());
}

// At time 3.0 the messages for 3.0 and 2.0 are both due and go out as enqueued, not sorted by
// time. Any comparison with NaN is false, so that entry stays behind even at the largest time.
TEST_F(MessagePumpTest, DueTimedMessagesGoOutInEnqueueOrderAndNaNIsNeverDue)
{
    Handler handler(journal, "h");
    Register(handler);
    pump.EnqueueMessage(TestMessage(3), 3.0);
    pump.EnqueueMessage(TestMessage(2), 2.0);
    pump.EnqueueMessage(TestMessage(9), std::nan(""));
    pump.EnqueueMessage(TestMessage(4), 4.0);
    pump.EmitQueuedMessages(3.0);
    EXPECT_EQ(Calls(), (CallList{"h:3", "h:2"}));
    pump.EmitQueuedMessages(std::numeric_limits<double>::max());
    EXPECT_EQ(Calls(), (CallList{"h:4"}));
}

TEST_F(MessagePumpTest, WhatHandlersQueueDuringAFlush)
{
    Handler handler(journal, "h");
    Register(handler);
    handler.action = [&] {
        const std::string last = journal.calls.back();
        if (last == "h:1")
        {
            pump.EnqueueMessage(TestMessage(2));  // immediate phase: same flush
        }
        else if (last == "h:2")
        {
            pump.EnqueueMessage(TestMessage(3), 1.0);  // taken over after the immediate phase
        }
        else if (last == "h:3")
        {
            pump.EnqueueMessage(TestMessage(4));       // timed phase: waits for the next flush
            pump.EnqueueMessage(TestMessage(5), 1.0);  // likewise
        }
    };
    pump.EnqueueMessage(TestMessage(1));
    // At time 10.0 both timed messages would be due, so what decides between this flush and the
    // next is the phase in which they were enqueued, not their time.
    pump.EmitQueuedMessages(10.0);
    EXPECT_EQ(Calls(), (CallList{"h:1", "h:2", "h:3"}));
    pump.EmitQueuedMessages(10.0);
    EXPECT_EQ(Calls(), (CallList{"h:4", "h:5"}));
}

TEST_F(MessagePumpTest, ClearQueueDropsEverything)
{
    Handler handler(journal, "h");
    Register(handler);
    pump.EnqueueMessage(TestMessage(1));
    pump.EnqueueMessage(TestMessage(2), 2.0);
    pump.EmitQueuedMessages(1.0);  // moves the timed one to the pending list
    EXPECT_EQ(Calls(), (CallList{"h:1"}));
    pump.EnqueueMessage(TestMessage(3));
    pump.EnqueueMessage(TestMessage(4), 3.0);
    // Three kinds are waiting here: 2 on the pending list, 3 as an untimed message, and 4 as a
    // timed one that no flush has looked at yet. None may survive.
    pump.ClearQueue();
    pump.EmitQueuedMessages(std::numeric_limits<double>::max());
    EXPECT_TRUE(Calls().empty());
}

// Messages queued together are delivered one by one: a handler that flushes or clears the queue
// reaches the ones queued behind its own message, and a message queued from a handler comes
// after them.
TEST_F(MessagePumpTest, AHandlerThatFlushesOrClearsDuringTheImmediatePhaseGetsEachMessageOnce)
{
    // The handler of 1 has just enqueued 4. A nested flush delivers 2, 3 and 4 inside that call
    // and leaves the outer flush nothing, so the order is the same as without it. A clear drops
    // those three.
    struct Case
    {
        const char* name;
        std::function<void(MessagePump&)> nested;
        CallList firstFlush;
    };
    const Case cases[] = {
        {"nothing", [](MessagePump&) {}, {"h:1", "h:2", "h:3", "h:4"}},
        {"nested flush", [](MessagePump& pump) { pump.EmitQueuedMessages(0.0); }, {"h:1", "h:2", "h:3", "h:4"}},
        {"clear", [](MessagePump& pump) { pump.ClearQueue(); }, {"h:1"}},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        Handler handler(journal, "h");
        RegisterNesting(handler, 4, testCase.nested);
        for (int value = 1; value <= 3; ++value)
        {
            pump.EnqueueMessage(TestMessage(value));
        }
        pump.EmitQueuedMessages(0.0);
        EXPECT_EQ(Calls(), testCase.firstFlush);
        // A second flush shows that no message was kept for delivery a second time.
        pump.EmitQueuedMessages(0.0);
        EXPECT_TRUE(Calls().empty());
        pump.UnregisterForMessages(TestMessage::TYPE, handler.Delegate());
    }
}

TEST_F(MessagePumpTest, AHandlerThatFlushesOrClearsDuringTheTimedPhaseGetsEachMessageOnce)
{
    // A nested flush first delivers the untimed 5 and then the due 2 and 3, while 4 waits for time
    // 50. A clear drops 5 and 4 but not 2 and 3, which the running flush had already picked as
    // due.
    struct Case
    {
        const char* name;
        std::function<void(MessagePump&)> nested;
        CallList firstFlush;
        CallList laterFlush;
    };
    const Case cases[] = {
        {"nested flush", [](MessagePump& pump) { pump.EmitQueuedMessages(10.0); },
         {"h:1", "h:5", "h:2", "h:3"}, {"h:4"}},
        {"clear", [](MessagePump& pump) { pump.ClearQueue(); }, {"h:1", "h:2", "h:3"}, {}},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        Handler handler(journal, "h");
        RegisterNesting(handler, 5, testCase.nested);
        pump.EnqueueMessage(TestMessage(1), 1.0);
        pump.EnqueueMessage(TestMessage(2), 2.0);
        pump.EnqueueMessage(TestMessage(3), 3.0);
        pump.EnqueueMessage(TestMessage(4), 50.0);
        pump.EmitQueuedMessages(10.0);
        EXPECT_EQ(Calls(), testCase.firstFlush);
        pump.EmitQueuedMessages(100.0);
        EXPECT_EQ(Calls(), testCase.laterFlush);
        pump.UnregisterForMessages(TestMessage::TYPE, handler.Delegate());
    }
}

TEST_F(MessagePumpTest, AThrowingHandlerLeaksNoQueuedMessage)
{
    // The leak check of the address sanitizer build sees a clone that nobody deletes.
    Handler handler(journal, "h");
    Register(handler);
    handler.action = [&] {
        // Message 1 throws in the untimed phase and 3 in the timed phase. Message 2 outlasts the
        // first exception and is delivered by the second flush, before 3 throws.
        if (journal.calls.back() != "h:2")
        {
            throw std::runtime_error("handler failed");
        }
    };
    pump.EnqueueMessage(TestMessage(1));
    pump.EnqueueMessage(TestMessage(2));
    EXPECT_THROW(pump.EmitQueuedMessages(0.0), std::runtime_error);
    pump.EnqueueMessage(TestMessage(3), 1.0);
    EXPECT_THROW(pump.EmitQueuedMessages(1.0), std::runtime_error);
    EXPECT_EQ(Calls(), (CallList{"h:1", "h:2", "h:3"}));
}

// The message whose handler threw counts as delivered and does not come back. With a throw on 4,
// the second flush sends 6, 5, 7: the rest in enqueue order, with 6 now due and keeping its place
// before 5.
TEST_F(MessagePumpTest, AfterAThrowingHandlerTheNextFlushDeliversTheRestInOrderOnce)
{
    // 1, 2, 3 untimed; 4, 5, 7 due at the first flush and 6 due at the second, enqueued in
    // between them.
    struct Case
    {
        const char* throwsOn;
        CallList firstFlush;
        CallList secondFlush;
    };
    const Case cases[] = {
        {"h:2", {"h:1", "h:2"}, {"h:3", "h:4", "h:6", "h:5", "h:7"}},
        {"h:4", {"h:1", "h:2", "h:3", "h:4"}, {"h:6", "h:5", "h:7"}},
        {"h:5", {"h:1", "h:2", "h:3", "h:4", "h:5"}, {"h:6", "h:7"}},
        {"h:7", {"h:1", "h:2", "h:3", "h:4", "h:5", "h:7"}, {"h:6"}},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.throwsOn);
        Handler handler(journal, "h");
        Register(handler);
        handler.action = [&] {
            if (journal.calls.back() == testCase.throwsOn)
            {
                throw std::runtime_error("handler failed");
            }
        };
        for (int value = 1; value <= 3; ++value)
        {
            pump.EnqueueMessage(TestMessage(value));
        }
        pump.EnqueueMessage(TestMessage(4), 1.0);
        // Enqueued between 4 and 5 but not due at 10.0, so it shows whether an entry that is
        // passed over keeps its position.
        pump.EnqueueMessage(TestMessage(6), 50.0);
        pump.EnqueueMessage(TestMessage(5), 2.0);
        pump.EnqueueMessage(TestMessage(7), 3.0);

        EXPECT_THROW(pump.EmitQueuedMessages(10.0), std::runtime_error);
        EXPECT_EQ(Calls(), testCase.firstFlush);
        pump.EmitQueuedMessages(100.0);
        EXPECT_EQ(Calls(), testCase.secondFlush);
        pump.EmitQueuedMessages(100.0);
        EXPECT_TRUE(Calls().empty());
        pump.UnregisterForMessages(TestMessage::TYPE, handler.Delegate());
    }
}

TEST_F(MessagePumpTest, QueuedCloneIsIndependentOfTheSentMessage)
{
    Handler handler(journal, "h");
    Register(handler);
    TestMessage message(7);
    pump.EnqueueMessage(message);
    // Changed after enqueuing but before the flush. The handler must still see 7, because the
    // queue holds its own copy.
    message.SetValue(8);
    pump.EmitQueuedMessages(0.0);
    EXPECT_EQ(Calls(), (CallList{"h:7"}));
}

TEST(MessagePumpLifetime, DestructorDeletesWhatIsStillQueued)
{
    // Checked for leaks by the address sanitizer build.
    MessagePump pump;
    pump.EnqueueMessage(TestMessage(1));
    pump.EnqueueMessage(TestMessage(2), 50.0);
    // Leaves 2 on the pending list, while 3 is enqueued afterwards and is never looked at by a
    // flush. The destructor thus meets a message in both places.
    pump.EmitQueuedMessages(1.0);
    pump.EnqueueMessage(TestMessage(3), 60.0);
}

TEST(ThreadSafeQueue, PopOfEmptyQueueGivesValueInitialised)
{
    ThreadSafeQueue<FutureMessageEntry> queue;
    EXPECT_TRUE(queue.IsEmpty());
    // Popping an empty queue returns at once with a zero time and a null message, so a caller can
    // tell it from a real entry by the null pointer.
    const FutureMessageEntry entry = queue.Pop();
    EXPECT_EQ(entry.time, 0.0);
    EXPECT_EQ(entry.message, nullptr);
    // The time differs from the 0.0 of an empty pop, so reading 2.0 back proves that the stored
    // entry was returned.
    queue.Push(FutureMessageEntry{2.0, nullptr});
    EXPECT_FALSE(queue.IsEmpty());
    EXPECT_EQ(queue.Pop().time, 2.0);
    EXPECT_TRUE(queue.IsEmpty());
}
