#pragma once

#include <Velmora/fastdelegate.h>
#include <Velmora/types.h>

#include <OpenThreads/Mutex>
#include <OpenThreads/ScopedLock>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Velmora {

class Message;

/// A message handler: a member function taking the message, bound to its object. The pump
/// keeps a plain pointer to that object: unregister the handler before the object is destroyed.
using MessageHandlerDelegate = fastdelegate::FastDelegate1<const Message&>;

/// One handler registration.
struct MsgRegistryEntry
{
    unsigned int options;
    MessageHandlerDelegate handler;
    /// The given debug name's string id, or the message type when no name was given.
    StringId debugName;
    /// Tells registrations apart, also two of the same handler.
    std::uint64_t serial;
};

/// A queued message that is due at a simulation time; the pump owns the message.
struct FutureMessageEntry
{
    double time;
    const Message* message;
};

/// First-in first-out queue guarded by one mutex, which each operation holds only for itself.
template <typename T>
class ThreadSafeQueue
{
public:
    void Push(const T& value)
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        mQueue.push_back(value);
        mFilled.store(true, std::memory_order_release);
    }

    /// Removes and returns the front element, or a value-initialised T when the queue is empty.
    T Pop()
    {
        T value{};
        TryPop(value);
        return value;
    }

    /// Moves the front element into `value` under one lock; false when the queue is empty.
    bool TryPop(T& value)
    {
        // Whatever was pushed before this call shows in the flag, so an empty queue costs no lock.
        if (!mFilled.load(std::memory_order_acquire))
        {
            return false;
        }
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        if (mQueue.empty())
        {
            return false;
        }
        value = mQueue.front();
        mQueue.pop_front();
        mFilled.store(!mQueue.empty(), std::memory_order_release);
        return true;
    }

    bool IsEmpty() const
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mMutex);
        return mQueue.empty();
    }

private:
    std::deque<T> mQueue;
    // Whether the queue holds elements; written under the lock, read without it.
    std::atomic<bool> mFilled{false};
    mutable OpenThreads::Mutex mMutex;
};

/// Something that accepts messages for later delivery.
class MessageReceiver
{
public:
    virtual void Receive(const Message& message) = 0;
    virtual ~MessageReceiver() = default;
};

/// The event bus of an entity manager. Handlers are registered per message type with a
/// priority; EmitMessage calls them at once, highest priority first and, within a priority,
/// the newest registration first. EnqueueMessage stores a clone for the next flush
/// (EmitQueuedMessages), or for a later simulation time. Enqueueing is safe from any thread;
/// registration and emission belong to the frame thread. The pump owns the queued clones.
/// A handler may register and unregister handlers (a new registration is first called by the
/// next emission of its type; a withdrawn one is not called again, not even later in the
/// running emission), emit and enqueue messages, and flush or clear the queue (see
/// EmitQueuedMessages); the entity manager and the map system say what their calls from a
/// handler see.
class MessagePump : public MessageReceiver
{
public:
    enum Options : unsigned int
    {
        PRIORITY_MASK = 3,
        PRIORITY_LOWEST = 0,
        PRIORITY_DEFAULT = 1,
        PRIORITY_HIGH = 2,
        PRIORITY_HIGHEST = 3,
        FLAG_REMOVED = 8,
        FLAG_CALL_ONCE = 0x10
    };

    MessagePump() = default;
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;

    /// Same as EnqueueMessage(message).
    void Receive(const Message& message) override;

    /// Deletes whatever is still queued, without delivering it.
    ~MessagePump() override;

    /// Adds a registration. Registering a handler that is registered (and not removed) for the
    /// type already logs an error and registers it again all the same.
    virtual void RegisterForMessages(MessageType type, const MessageHandlerDelegate& handler,
                                     unsigned int options, const std::string& funcName);

    /// Marks the first registration of the handler for the type that is not yet removed as
    /// removed: it is not called again, not even later in an emission that is running, and is
    /// erased by the next emission of the type. False when the type has no such registration, so
    /// a handler registered n times is withdrawn by n calls that answer true.
    virtual bool UnregisterForMessages(MessageType type, const MessageHandlerDelegate& handler);

    /// Whether the type has a registration of the handler, removed ones included until the next
    /// emission of the type erases them.
    virtual bool IsRegistered(MessageType type, const MessageHandlerDelegate& handler);

    /// Erases every registration; handlers of a running emission are not called any more.
    void UnregisterAll();

    /// Calls every handler of the message's type now, on this thread. A message of type 0 is
    /// not delivered (error record).
    void EmitMessage(const Message& message);

    /// Emissions are numbered from 1 in the order they start. This is the number of the
    /// innermost emission that is calling handlers, 0 outside every emission: a handler reads
    /// the number of the emission that calls it, also after nested emissions have ended, and
    /// so can tell which of two announcements started last whatever order it sees them in.
    std::uint64_t GetCurrentEmission() const { return mCurrentEmission; }
    /// The number that the next EmitMessage will get.
    std::uint64_t GetNextEmission() const { return mEmissionsStarted + 1; }

    /// Queues a clone for the next flush. Safe from any thread. Only a message class that
    /// overrides Clone can be queued: a plain Message(type) clones into type 0 and is dropped.
    void EnqueueMessage(const Message& message);

    /// Queues a clone due at the simulation time; a time of at most 0.001 means the next flush.
    void EnqueueMessage(const Message& message, double time);

    /// Delivers and deletes the queued clones: first the immediate queue until it is empty
    /// (including clones that handlers add meanwhile), then, in the order they were enqueued,
    /// the timed ones due at `simulationTime`, the simulation time in seconds (the binding's
    /// system interface passes its own once a frame; a host without it passes its own clock's).
    /// What handlers queue during the timed phase waits for the next flush. A handler may flush
    /// or clear the queue: the timed messages that this flush found due are its own by then and
    /// are still delivered, each once; the nested call works on everything else. An exception
    /// from a handler ends the flush and reaches the caller: the message being handled counts as
    /// delivered, the undelivered ones stay queued, in their order, for the next flush.
    void EmitQueuedMessages(double simulationTime);

    /// Deletes every queued clone without delivering it. Called from a handler during a flush,
    /// it spares the due timed messages that the flush has taken out for delivery.
    void ClearQueue();

private:
    // The registrations of one message type. An emission walks the entries it finds, so while
    // emissions walk a list, registrations and erasures go to a fresh copy that takes the
    // list's place (the walked list is retired until its last walker leaves); only the removal
    // flag is written in place, where running emissions see it.
    struct HandlerList
    {
        std::vector<MsgRegistryEntry> entries;
        unsigned int walkers = 0;
        bool hasRemoved = false;
        bool hasCallOnce = false;
    };

    HandlerList* FindList(MessageType type) const;
    /// The registry's slot of the type, or null; remembers the last type found.
    std::unique_ptr<HandlerList>* SlotToEmit(MessageType type);
    /// The list of the type, ready for structural change: created when missing, copied when walked.
    HandlerList& WritableList(MessageType type);
    /// The list an emission walks when the slot's list has removed or call-once entries: erases
    /// them from the registry's list first (in place, or in a copy while others walk it).
    HandlerList* TidyToWalk(std::unique_ptr<HandlerList>& slot);
    void Retire(std::unique_ptr<HandlerList> list);
    /// Deletes a retired list that its last walker has left.
    void ReleaseRetired(HandlerList* list);
    void MarkRemoved(std::uint64_t serial);
    /// Takes the front of the immediate queue; false when it is empty.
    bool TakeQueued(const Message*& message);

    std::unordered_map<MessageType, std::unique_ptr<HandlerList>> mRegistry;
    // The type of the last emission that found a list, and its slot in the registry: slots keep
    // their addresses until the registry is cleared.
    MessageType mLastType = 0;
    std::unique_ptr<HandlerList>* mLastSlot = nullptr;
    std::vector<std::unique_ptr<HandlerList>> mRetired;
    // The immediate queue in two parts, both chains of clones linked through the clones
    // themselves. Any thread pushes onto the inbox, newest first, with one compare-and-swap; the
    // frame thread takes the whole inbox with one exchange, turns it into the outbox, oldest
    // first, and delivers from there. The outbox's undelivered part comes first in the queue.
    std::atomic<const Message*> mInbox{nullptr};
    const Message* mOutbox = nullptr;
    // A timed message taken over from the thread-safe queue, numbered in enqueue order so that
    // due messages a throwing handler left undelivered go back to their places.
    struct PendingMessage
    {
        FutureMessageEntry entry;
        std::uint64_t order;
    };

    ThreadSafeQueue<FutureMessageEntry> mTimedQueue;
    std::list<PendingMessage> mPending;
    std::uint64_t mNextPendingOrder = 0;
    std::uint64_t mNextSerial = 1;
    std::uint64_t mEmissionsStarted = 0;
    std::uint64_t mCurrentEmission = 0;
};

}  // namespace Velmora
