#pragma once

#include <Velmora/message.h>
#include <Velmora/messagepump.h>

#include <memory>
#include <string>
#include <vector>

namespace VelmoraTest {

/// Records, in order, every message of the given types emitted on a pump while it lives:
/// the type name and a clone of the message.
class MessageRecorder
{
public:
    MessageRecorder(Velmora::MessagePump& pump, const std::vector<Velmora::MessageType>& types);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    /// The type names of the recorded messages, in order.
    std::vector<std::string> Names() const;

    /// The recorded messages, in order.
    const std::vector<std::unique_ptr<Velmora::Message>>& Messages() const { return mMessages; }

    /// The recorded messages of one type, in order.
    std::vector<const Velmora::Message*> OfType(Velmora::MessageType type) const;

    void Clear() { mMessages.clear(); }

private:
    void OnMessage(const Velmora::Message& message);

    Velmora::MessagePump& mPump;
    std::vector<Velmora::MessageType> mTypes;
    std::vector<std::unique_ptr<Velmora::Message>> mMessages;
};

}  // namespace VelmoraTest
