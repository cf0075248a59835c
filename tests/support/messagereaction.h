#pragma once

#include <Velmora/message.h>
#include <Velmora/messagepump.h>

#include <functional>
#include <utility>

namespace VelmoraTest {

/// While it lives, runs an action on every message of one type emitted on a pump: a host's
/// handler that reacts to an announcement, for instance by killing the entity it names.
class MessageReaction
{
public:
    MessageReaction(Velmora::MessagePump& pump, Velmora::MessageType type,
                    std::function<void(const Velmora::Message&)> action,
                    unsigned priority = Velmora::MessagePump::PRIORITY_DEFAULT)
        : mPump(pump)
        , mType(type)
        , mAction(std::move(action))
    {
        mPump.RegisterForMessages(mType, Velmora::MessageHandlerDelegate(this, &MessageReaction::OnMessage), priority,
                                  "MessageReaction::OnMessage");
    }

    ~MessageReaction()
    {
        mPump.UnregisterForMessages(mType, Velmora::MessageHandlerDelegate(this, &MessageReaction::OnMessage));
    }

    MessageReaction(const MessageReaction&) = delete;
    MessageReaction& operator=(const MessageReaction&) = delete;

private:
    void OnMessage(const Velmora::Message& message) { mAction(message); }

    Velmora::MessagePump& mPump;
    Velmora::MessageType mType;
    std::function<void(const Velmora::Message&)> mAction;
};

}  // namespace VelmoraTest
