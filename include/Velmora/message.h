#pragma once

#include <Velmora/propertycontainer.h>
#include <Velmora/singleton.h>
#include <Velmora/types.h>

#include <map>
#include <vector>

namespace Velmora {

/// An event or command: a property container with a message type (the string id of the
/// type name, 0 for none). Concrete classes register their member properties under fixed
/// ids and clone into their own class.
class Message : public PropertyContainer
{
public:
    explicit Message(MessageType type = 0)
        : mType(type)
    {
    }

    MessageType GetType() const { return mType; }

    /// A plain message of type 0 without properties (each property of this one is logged as
    /// missing); message classes override it to clone into their own class.
    Message* Clone() const override { return CloneContainer<Message>(); }

private:
    friend class MessagePump;

    MessageType mType;
    // The clone queued after this one while a message pump holds it for delivery.
    mutable const Message* mNextQueued = nullptr;
};

/// Creator of a message class: a new T, owned by the caller.
template <typename Base, typename T>
Base* construct()
{
    return new T();
}

/// Process-wide map from message type to creator, so that a message can be created from its
/// type alone. The first registration of a type wins; creators are never removed.
class MessageFactory : public Singleton<MessageFactory>
{
public:
    using Creator = Message* (*)();

    virtual ~MessageFactory() = default;

    /// Registers T under T::TYPE unless a creator is stored for that type already.
    template <typename T>
    void AddMessageType()
    {
        mCreators.emplace(T::TYPE, &construct<Message, T>);
    }

    /// Sets `out` to a new message of the type; false (and null) when no creator is registered.
    bool CreateMessage(MessageType type, Message*& out) const;

    /// Empties `out`, then lists every registered type in ascending order.
    void GetRegisteredMessageTypes(std::vector<MessageType>& out) const;

private:
    std::map<MessageType, Creator> mCreators;
};

extern template class Singleton<MessageFactory>;

}  // namespace Velmora
