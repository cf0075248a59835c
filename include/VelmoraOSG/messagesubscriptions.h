#pragma once

#include <Velmora/messagepump.h>

#include <string>
#include <vector>

namespace VelmoraOSG {

/// The message handlers of one owner (an entity system or an interface), registered with a
/// pump together and withdrawn together. An entity system registers them when it is added to
/// its entity manager and withdraws them when it is removed, so that a system outside a
/// manager never acts on the manager's messages and its destructor touches the pump only while
/// still registered. Holds the pump without owning it.
class MessageSubscriptions
{
public:
    MessageSubscriptions() = default;
    MessageSubscriptions(const MessageSubscriptions&) = delete;
    MessageSubscriptions& operator=(const MessageSubscriptions&) = delete;

    /// Names a handler to register with the next Register; takes effect at once while registered.
    void Add(Velmora::MessageType type, const Velmora::MessageHandlerDelegate& handler, const std::string& name,
             unsigned priority = Velmora::MessagePump::PRIORITY_DEFAULT);

    /// Registers every named handler with the pump; does nothing while already registered.
    void Register(Velmora::MessagePump& pump);
    /// Withdraws every handler from the pump it was registered with; does nothing otherwise.
    void Unregister();

    bool IsRegistered() const { return mPump != nullptr; }

private:
    struct Subscription
    {
        Velmora::MessageType type;
        Velmora::MessageHandlerDelegate handler;
        std::string name;
        unsigned priority;
    };

    std::vector<Subscription> mSubscriptions;
    Velmora::MessagePump* mPump = nullptr;
};

}  // namespace VelmoraOSG
