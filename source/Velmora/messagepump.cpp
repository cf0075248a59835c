#include <Velmora/messagepump.h>

#include <Velmora/log.h>
#include <Velmora/message.h>
#include <Velmora/stringid.h>

#include <algorithm>
#include <iterator>

namespace Velmora {

namespace {

bool IsRemoved(const MsgRegistryEntry& entry)
{
    return (entry.options & MessagePump::FLAG_REMOVED) != 0;
}

bool IsCallOnce(const MsgRegistryEntry& entry)
{
    return (entry.options & MessagePump::FLAG_CALL_ONCE) != 0;
}

// Kept out of line so that the emission path does not carry the log's stream on its stack.
[[gnu::noinline, gnu::cold]] void LogEmptyType()
{
    VELMORA_LOG_AS(LogLevel::SeverityError, "EmitMessage", "Trying to send a message with an empty type string!");
}

}  // namespace

MessagePump::~MessagePump()
{
    ClearQueue();
}

void MessagePump::Receive(const Message& message)
{
    EnqueueMessage(message);
}

MessagePump::HandlerList* MessagePump::FindList(MessageType type) const
{
    const auto found = mRegistry.find(type);
    return found == mRegistry.end() ? nullptr : found->second.get();
}

void MessagePump::Retire(std::unique_ptr<HandlerList> list)
{
    if (list->walkers > 0)
    {
        mRetired.push_back(std::move(list));
    }
}

MessagePump::HandlerList& MessagePump::WritableList(MessageType type)
{
    std::unique_ptr<HandlerList>& slot = mRegistry[type];
    if (!slot)
    {
        slot = std::make_unique<HandlerList>();
    }
    else if (slot->walkers > 0)
    {
        auto copy = std::make_unique<HandlerList>(*slot);
        copy->walkers = 0;
        std::swap(slot, copy);
        Retire(std::move(copy));
    }
    return *slot;
}

std::unique_ptr<MessagePump::HandlerList>* MessagePump::SlotToEmit(MessageType type)
{
    if (type == mLastType)
    {
        return mLastSlot;
    }
    const auto found = mRegistry.find(type);
    if (found == mRegistry.end())
    {
        return nullptr;
    }
    mLastType = type;
    mLastSlot = &found->second;
    return mLastSlot;
}

MessagePump::HandlerList* MessagePump::TidyToWalk(std::unique_ptr<HandlerList>& slot)
{
    HandlerList* list = slot.get();
    const auto stays = [](const MsgRegistryEntry& entry) { return !IsRemoved(entry) && !IsCallOnce(entry); };
    if (!list->hasCallOnce && list->walkers == 0)
    {
        auto& entries = list->entries;
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return !stays(e); }),
                      entries.end());
        list->hasRemoved = false;
        return list;
    }
    // Call-once entries are walked once more but leave the registry now, before their call.
    auto remaining = std::make_unique<HandlerList>();
    std::copy_if(list->entries.begin(), list->entries.end(), std::back_inserter(remaining->entries), stays);
    std::unique_ptr<HandlerList> walked = std::move(slot);
    slot = std::move(remaining);
    mRetired.push_back(std::move(walked));
    return mRetired.back().get();
}

void MessagePump::ReleaseRetired(HandlerList* list)
{
    const auto retired = std::find_if(mRetired.begin(), mRetired.end(),
                                      [&](const std::unique_ptr<HandlerList>& entry) { return entry.get() == list; });
    if (retired != mRetired.end())
    {
        mRetired.erase(retired);
    }
}

void MessagePump::MarkRemoved(std::uint64_t serial)
{
    for (const std::unique_ptr<HandlerList>& list : mRetired)
    {
        for (MsgRegistryEntry& entry : list->entries)
        {
            if (entry.serial == serial)
            {
                entry.options |= FLAG_REMOVED;
            }
        }
    }
}

void MessagePump::RegisterForMessages(MessageType type, const MessageHandlerDelegate& handler, unsigned int options,
                                      const std::string& funcName)
{
    const StringId debugName = funcName.empty() ? type : SID(funcName);
    HandlerList& list = WritableList(type);
    const unsigned int priority = options & PRIORITY_MASK;

    std::size_t position = list.entries.size();
    for (std::size_t index = 0; index < list.entries.size(); ++index)
    {
        const MsgRegistryEntry& entry = list.entries[index];
        if (entry.handler == handler && !IsRemoved(entry))
        {
            VELMORA_LOG_ERROR("Trying to register a functor twice for same message: " << GetStringFromSID(type));
        }
        if (priority >= (entry.options & PRIORITY_MASK))
        {
            position = index;
            break;
        }
    }
    list.entries.insert(list.entries.begin() + static_cast<std::ptrdiff_t>(position),
                        MsgRegistryEntry{options, handler, debugName, mNextSerial++});
    list.hasCallOnce = list.hasCallOnce || (options & FLAG_CALL_ONCE) != 0;
}

bool MessagePump::UnregisterForMessages(MessageType type, const MessageHandlerDelegate& handler)
{
    HandlerList* list = FindList(type);
    if (list == nullptr)
    {
        return false;
    }
    // An entry withdrawn before is passed over: each call withdraws one registration.
    for (MsgRegistryEntry& entry : list->entries)
    {
        if (entry.handler == handler && !IsRemoved(entry))
        {
            entry.options |= FLAG_REMOVED;
            list->hasRemoved = true;
            // Emissions that walk an older copy of the list see the mark too.
            MarkRemoved(entry.serial);
            return true;
        }
    }
    return false;
}

bool MessagePump::IsRegistered(MessageType type, const MessageHandlerDelegate& handler)
{
    const HandlerList* list = FindList(type);
    if (list == nullptr)
    {
        return false;
    }
    return std::any_of(list->entries.begin(), list->entries.end(),
                       [&](const MsgRegistryEntry& entry) { return entry.handler == handler; });
}

void MessagePump::UnregisterAll()
{
    // Running emissions stop: every entry they may still reach is marked.
    for (auto& entry : mRegistry)
    {
        for (MsgRegistryEntry& registration : entry.second->entries)
        {
            registration.options |= FLAG_REMOVED;
        }
        Retire(std::move(entry.second));
    }
    for (const std::unique_ptr<HandlerList>& list : mRetired)
    {
        for (MsgRegistryEntry& registration : list->entries)
        {
            registration.options |= FLAG_REMOVED;
        }
    }
    mRegistry.clear();
    mLastType = 0;
    mLastSlot = nullptr;
}

// Starts on a cache line: the walk over the handlers is the hottest loop of the pump, and where
// the code before it happens to end otherwise moves the loop across fetch boundaries, which
// changed the time per handler by a tenth between builds that differed elsewhere.
[[gnu::aligned(64)]] void MessagePump::EmitMessage(const Message& message)
{
    const std::uint64_t emission = ++mEmissionsStarted;
    const MessageType type = message.GetType();
    if (type == 0)
    {
        LogEmptyType();
        return;
    }
    std::unique_ptr<HandlerList>* slot = SlotToEmit(type);
    if (slot == nullptr)
    {
        return;
    }
    HandlerList* list = slot->get();
    if (list->hasRemoved || list->hasCallOnce)
    {
        list = TidyToWalk(*slot);
    }
    // Ends the walk however the handlers return; a retired list goes with its last walker, and
    // the emission that called this one is the current one again.
    struct Walk
    {
        Walk(MessagePump& pump, HandlerList* list, std::uint64_t emission)
            : pump(pump)
            , list(list)
            , outerEmission(pump.mCurrentEmission)
        {
            ++list->walkers;
            pump.mCurrentEmission = emission;
        }
        ~Walk()
        {
            pump.mCurrentEmission = outerEmission;
            if (--list->walkers == 0 && !pump.mRetired.empty())
            {
                pump.ReleaseRetired(list);
            }
        }
        MessagePump& pump;
        HandlerList* list;
        std::uint64_t outerEmission;
    } walk(*this, list, emission);
    // The walked entries keep their places and their number for the whole walk; a registration
    // withdrawn meanwhile carries the removal flag.
    const MsgRegistryEntry* const end = list->entries.data() + list->entries.size();
    for (const MsgRegistryEntry* entry = list->entries.data(); entry != end; ++entry)
    {
        if (!IsRemoved(*entry))
        {
            entry->handler(message);
        }
    }
}

void MessagePump::EnqueueMessage(const Message& message)
{
    const Message* clone = message.Clone();
    const Message* newest = mInbox.load(std::memory_order_relaxed);
    do
    {
        clone->mNextQueued = newest;
    } while (!mInbox.compare_exchange_weak(newest, clone, std::memory_order_release, std::memory_order_relaxed));
}

bool MessagePump::TakeQueued(const Message*& message)
{
    // What was enqueued before this call shows in the inbox, so an empty one costs no exchange.
    if (mOutbox == nullptr && mInbox.load(std::memory_order_relaxed) != nullptr)
    {
        const Message* newestFirst = mInbox.exchange(nullptr, std::memory_order_acquire);
        while (newestFirst != nullptr)
        {
            const Message* next = newestFirst->mNextQueued;
            newestFirst->mNextQueued = mOutbox;
            mOutbox = newestFirst;
            newestFirst = next;
        }
    }
    if (mOutbox == nullptr)
    {
        return false;
    }
    message = mOutbox;
    mOutbox = message->mNextQueued;
    message->mNextQueued = nullptr;
    return true;
}

void MessagePump::EnqueueMessage(const Message& message, double time)
{
    if (time <= 0.001)
    {
        EnqueueMessage(message);
        return;
    }
    mTimedQueue.Push(FutureMessageEntry{time, message.Clone()});
}

void MessagePump::EmitQueuedMessages(double simulationTime)
{
    // Each clone is owned while it is delivered and the ones behind it stay queued, so a handler
    // that throws neither leaks nor loses a message.
    const Message* queued = nullptr;
    while (TakeQueued(queued))
    {
        const std::unique_ptr<const Message> owned(queued);
        EmitMessage(*owned);
    }

    FutureMessageEntry timed{};
    while (mTimedQueue.TryPop(timed))
    {
        mPending.push_back(PendingMessage{timed, mNextPendingOrder++});
    }
    if (mPending.empty())
    {
        return;
    }

    // The due entries leave the pending list before the first of them is delivered: a handler
    // that flushes or clears the queue meanwhile finds only entries that this flush leaves alone.
    // Moving the list's nodes allocates nothing.
    std::list<PendingMessage> due;
    for (auto entry = mPending.begin(); entry != mPending.end();)
    {
        const auto next = std::next(entry);
        if (entry->entry.time <= simulationTime)
        {
            due.splice(due.end(), mPending, entry);
        }
        entry = next;
    }
    // When a handler throws, the due messages not yet delivered go back to their places.
    struct Restore
    {
        ~Restore()
        {
            pending.merge(due, [](const PendingMessage& first, const PendingMessage& second) {
                return first.order < second.order;
            });
        }
        std::list<PendingMessage>& pending;
        std::list<PendingMessage>& due;
    } restore{mPending, due};
    while (!due.empty())
    {
        const std::unique_ptr<const Message> message(due.front().entry.message);
        due.pop_front();
        EmitMessage(*message);
    }
}

void MessagePump::ClearQueue()
{
    const Message* queued = nullptr;
    while (TakeQueued(queued))
    {
        delete queued;
    }
    FutureMessageEntry timed{};
    while (mTimedQueue.TryPop(timed))
    {
        delete timed.message;
    }
    for (const PendingMessage& pending : mPending)
    {
        delete pending.entry.message;
    }
    mPending.clear();
}

}  // namespace Velmora
