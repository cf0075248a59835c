#pragma once

#include <Velmora/propertycontainer.h>
#include <Velmora/singleton.h>
#include <Velmora/types.h>

#include <cstddef>
#include <map>
#include <new>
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

    // Queued messages are made and deleted in every frame: their memory comes from free lists
    // kept per thread and per size, so that a steady flow of messages does not reach the heap
    // (sanitizer builds take every message from the heap, where a use after deletion shows).
    // A message may be deleted on another thread than the one that made it.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;
    // Over-aligned message classes take their memory from the heap, aligned.
    static void* operator new(std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
    static void operator delete(void* memory, std::size_t, std::align_val_t alignment) noexcept
    {
        ::operator delete(memory, alignment);
    }

private:
    MessageType mType;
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
