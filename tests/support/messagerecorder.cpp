/*
 * Subscribes one handler to several message types of a pump and keeps a clone of each message
 * delivered. All types feed one list, so the order holds across types. The destructor withdraws
 * the same registrations, so the pump must outlive the recorder.
 */
#include "messagerecorder.h"

#include <Velmora/stringid.h>

namespace VelmoraTest {

MessageRecorder::MessageRecorder(Velmora::MessagePump& pump, const std::vector<Velmora::MessageType>& types)
    : mPump(pump)
    , mTypes(types)
{
    for (Velmora::MessageType type : mTypes)
    {
        mPump.RegisterForMessages(type, Velmora::MessageHandlerDelegate(this, &MessageRecorder::OnMessage),
                                  Velmora::MessagePump::PRIORITY_LOWEST, "MessageRecorder::OnMessage");
    }
}

MessageRecorder::~MessageRecorder()
{
    for (Velmora::MessageType type : mTypes)
    {
        mPump.UnregisterForMessages(type, Velmora::MessageHandlerDelegate(this, &MessageRecorder::OnMessage));
    }
}

void MessageRecorder::OnMessage(const Velmora::Message& message)
{
    // The handler gets only a reference, so it stores a clone that it owns.
    mMessages.emplace_back(message.Clone());
}

std::vector<std::string> MessageRecorder::Names() const
{
    std::vector<std::string> names;
    for (const auto& message : mMessages)
    {
        names.push_back(Velmora::GetStringFromSID(message->GetType()));
    }
    return names;
}

std::vector<const Velmora::Message*> MessageRecorder::OfType(Velmora::MessageType type) const
{
    std::vector<const Velmora::Message*> found;
    for (const auto& message : mMessages)
    {
        if (message->GetType() == type)
        {
            // These pointers stay valid until Clear() or the recorder's end; recording more
            // messages does not move them.
            found.push_back(message.get());
        }
    }
    return found;
}

}  // namespace VelmoraTest
