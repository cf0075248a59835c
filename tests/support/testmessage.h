#pragma once

#include <Velmora/message.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

namespace VelmoraTest {

/// A message class for tests of the pump and the factory: an int value, a group and an array,
/// so that clones can be checked for deep copies.
class TestMessage : public Velmora::Message
{
public:
    static const Velmora::MessageType TYPE;
    static const Velmora::StringId ValueId;
    static const Velmora::StringId GroupId;
    static const Velmora::StringId ItemsId;

    explicit TestMessage(int value = 0)
        : Velmora::Message(TYPE)
        , mValue(value)
    {
        Register(ValueId, &mValue);
        Register(GroupId, &mGroup);
        Register(ItemsId, &mItems);
    }

    Velmora::Message* Clone() const override { return CloneContainer<TestMessage>(); }

    int GetValue() const { return mValue.IntValue(); }
    void SetValue(int value) { mValue.SetInt(value); }
    Velmora::GroupProperty& Group() { return mGroup; }
    Velmora::ArrayProperty& Items() { return mItems; }

private:
    Velmora::IntProperty mValue;
    Velmora::GroupProperty mGroup;
    Velmora::ArrayProperty mItems;
};

/// A second message type, for tests that need two.
class OtherTestMessage : public Velmora::Message
{
public:
    static const Velmora::MessageType TYPE;

    OtherTestMessage()
        : Velmora::Message(TYPE)
    {
    }

    Velmora::Message* Clone() const override { return CloneContainer<OtherTestMessage>(); }
};

}  // namespace VelmoraTest
