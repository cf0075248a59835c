#include <Velmora/messagepump.h>

#include <Velmora/log.h>
#include <Velmora/message.h>
#include <Velmora/stringid.h>

namespace Velmora {

namespace {

// Keeps the nesting level of emissions right however a handler returns.
class DepthGuard
{
public:
    explicit DepthGuard(std::size_t& depth)
        : mDepth(depth)
    {
        ++mDepth;
    }
    ~DepthGuard() { --mDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    std::size_t& mDepth;
};

}  // namespace

MessagePump::~MessagePump()
{
    ClearQueue();
}

void MessagePump::Receive(const Message& message)
{
    EnqueueMessage(message);
}

void MessagePump::RegisterForMessages(MessageType type, const MessageHandlerDelegate& handler, unsigned int options,
                                      const std::string& funcName)
{
    const StringId debugName = funcName.empty() ? type : SID(funcName);
    std::vector<MsgRegistryEntry>& entries = mRegistry[type];
    const unsigned int priority = options & PRIORITY_MASK;

    std::size_t position = entries.size();
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        const MsgRegistryEntry& entry = entries[index];
        if (entry.handler == handler && (entry.options & FLAG_REMOVED) == 0)
        {
            VELMORA_LOG_ERROR("Trying to register a functor twice for same message: " << GetStringFromSID(type));
        }
        if (priority >= (entry.options & PRIORITY_MASK))
        {
            position = index;
            break;
        }
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position),
                   MsgRegistryEntry{options, handler, debugName, mNextSerial++});
}

bool MessagePump::UnregisterForMessages(MessageType type, const MessageHandlerDelegate& handler)
{
    const auto found = mRegistry.find(type);
    if (found == mRegistry.end())
    {
        return false;
    }
    for (MsgRegistryEntry& entry : found->second)
    {
        if (entry.handler == handler)
        {
            entry.options |= FLAG_REMOVED;
            ++mRemovals;
            return true;
        }
    }
    return false;
}

bool MessagePump::IsRegistered(MessageType type, const MessageHandlerDelegate& handler)
{
    const auto found = mRegistry.find(type);
    if (found == mRegistry.end())
    {
        return false;
    }
    for (const MsgRegistryEntry& entry : found->second)
    {
        if (entry.handler == handler)
        {
            return true;
        }
    }
    return false;
}

void MessagePump::UnregisterAll()
{
    mRegistry.clear();
    ++mClears;
}

bool MessagePump::StillRegistered(MessageType type, std::uint64_t serial) const
{
    const auto found = mRegistry.find(type);
    if (found == mRegistry.end())
    {
        return false;
    }
    for (const MsgRegistryEntry& entry : found->second)
    {
        if (entry.serial == serial)
        {
            return (entry.options & FLAG_REMOVED) == 0;
        }
    }
    return false;
}

void MessagePump::EmitMessage(const Message& message)
{
    const MessageType type = message.GetType();
    if (type == 0)
    {
        VELMORA_LOG_ERROR("Trying to send a message with an empty type string!");
        return;
    }
    const auto found = mRegistry.find(type);
    if (found == mRegistry.end())
    {
        return;
    }

    if (mDispatchDepth == mDispatchLists.size())
    {
        mDispatchLists.emplace_back();
    }
    std::vector<Dispatch>& dispatch = mDispatchLists[mDispatchDepth];
    dispatch.clear();

    // Fix the handlers of this emission before the first call; removed entries go now,
    // call-once entries go before their call.
    std::vector<MsgRegistryEntry>& entries = found->second;
    std::size_t kept = 0;
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        MsgRegistryEntry& entry = entries[index];
        if ((entry.options & FLAG_REMOVED) != 0)
        {
            continue;
        }
        const bool callOnce = (entry.options & FLAG_CALL_ONCE) != 0;
        dispatch.push_back(Dispatch{entry.handler, entry.serial, callOnce});
        if (callOnce)
        {
            continue;
        }
        if (kept != index)
        {
            entries[kept] = entry;
        }
        ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());

    DepthGuard depth(mDispatchDepth);
    const std::uint64_t removals = mRemovals;
    const std::uint64_t clears = mClears;
    for (const Dispatch& call : dispatch)
    {
        if (mClears != clears)
        {
            break;
        }
        // A registration withdrawn by an earlier handler of this emission is not called.
        if (mRemovals != removals && !call.callOnce && !StillRegistered(type, call.serial))
        {
            continue;
        }
        call.handler(message);
    }
}

void MessagePump::EnqueueMessage(const Message& message)
{
    mQueue.Push(message.Clone());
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
    const Message* queued = nullptr;
    while (mQueue.TryPop(queued))
    {
        EmitMessage(*queued);
        delete queued;
    }

    FutureMessageEntry timed{};
    while (mTimedQueue.TryPop(timed))
    {
        mPending.push_back(timed);
    }

    for (auto entry = mPending.begin(); entry != mPending.end();)
    {
        if (!(entry->time <= simulationTime))
        {
            ++entry;
            continue;
        }
        const Message* due = entry->message;
        entry = mPending.erase(entry);
        EmitMessage(*due);
        delete due;
    }
}

void MessagePump::ClearQueue()
{
    const Message* queued = nullptr;
    while (mQueue.TryPop(queued))
    {
        delete queued;
    }
    FutureMessageEntry timed{};
    while (mTimedQueue.TryPop(timed))
    {
        delete timed.message;
    }
    for (const FutureMessageEntry& pending : mPending)
    {
        delete pending.message;
    }
    mPending.clear();
}

}  // namespace Velmora
