#include <Velmora/message.h>

#include "logcapture.h"
#include "testmessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

using namespace Velmora;
using VelmoraTest::LogCapture;
using VelmoraTest::TestMessage;

namespace {

// Registers under TestMessage's type, to show that the first registration of a type wins.
class ImpostorMessage : public Message
{
public:
    static const MessageType TYPE;
    ImpostorMessage()
        : Message(TYPE)
    {
    }
};
// Computed here rather than copied from TestMessage::TYPE, whose initialisation in another
// file may not have run yet.
const MessageType ImpostorMessage::TYPE = SID("TestMessage");

// A message class that keeps the base Clone.
class UnclonedMessage : public Message
{
public:
    UnclonedMessage()
        : Message(SID("UnclonedMessage"))
        , mFirst(1)
        , mSecond("two")
    {
        Register(SID("First"), &mFirst);
        Register(SID("Second"), &mSecond);
    }

private:
    IntProperty mFirst;
    StringProperty mSecond;
};

}  // namespace

TEST(MessageFactory, CreatesRegisteredTypesAndFirstRegistrationWins)
{
    MessageFactory* factory = MessageFactory::GetInstance();
    EXPECT_EQ(factory, MessageFactory::GetInstance());

    Message* created = reinterpret_cast<Message*>(1);
    EXPECT_FALSE(factory->CreateMessage(TestMessage::TYPE, created));
    EXPECT_EQ(created, nullptr);

    factory->AddMessageType<TestMessage>();
    factory->AddMessageType<ImpostorMessage>();
    ASSERT_TRUE(factory->CreateMessage(TestMessage::TYPE, created));
    std::unique_ptr<Message> owned(created);
    EXPECT_NE(dynamic_cast<TestMessage*>(created), nullptr);
    EXPECT_EQ(created->GetType(), TestMessage::TYPE);

    Message* none = nullptr;
    EXPECT_FALSE(factory->CreateMessage(0, none));
    EXPECT_EQ(none, nullptr);
}

TEST(MessageFactory, RegisteredTypesReplaceTheVectorsContent)
{
    MessageFactory* factory = MessageFactory::GetInstance();
    factory->AddMessageType<VelmoraTest::OtherTestMessage>();
    factory->AddMessageType<TestMessage>();
    std::vector<MessageType> types = {12345, 678};
    factory->GetRegisteredMessageTypes(types);
    std::vector<MessageType> expected = {TestMessage::TYPE, VelmoraTest::OtherTestMessage::TYPE};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(types, expected);
}

TEST(Message, CloneKeepsTheClassAndCopiesDeeply)
{
    TestMessage source(5);
    source.Group().Add(SID("Inner"), new IntProperty(1));
    source.Items().Add(new StringProperty("item"));

    std::unique_ptr<Message> clone(source.Clone());
    auto* typed = dynamic_cast<TestMessage*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetType(), TestMessage::TYPE);
    EXPECT_EQ(typed->GetValue(), 5);

    ASSERT_NE(typed->Group().Get(SID("Inner")), nullptr);
    EXPECT_NE(typed->Group().Get(SID("Inner")), source.Group().Get(SID("Inner")));
    typed->Group().Get(SID("Inner"))->SetInt(2);
    EXPECT_EQ(source.Group().Get(SID("Inner"))->IntValue(), 1);

    ASSERT_EQ(typed->Items().ArrayValue().size(), 1u);
    EXPECT_NE(typed->Items().Get(0), source.Items().Get(0));
    EXPECT_EQ(typed->Items().Get(0)->StringValue(), "item");
}

TEST(Message, BaseCloneHasNoTypeAndReportsEveryProperty)
{
    LogCapture capture;
    UnclonedMessage source;
    std::unique_ptr<Message> clone(source.Clone());
    EXPECT_EQ(clone->GetType(), 0u);
    EXPECT_TRUE(clone->Empty());
    EXPECT_EQ(capture.Count("Error in InitFrom: PropertyContainer has no property named First"), 1u);
    EXPECT_EQ(capture.Count("Error in InitFrom: PropertyContainer has no property named Second"), 1u);
    EXPECT_EQ(capture.Records().size(), 2u);
}

namespace {

// A message that fills its payload with a pattern from its seed and can tell whether the whole
// of it is still there.
class PatternMessage : public Message
{
public:
    explicit PatternMessage(unsigned char seed)
        : mSeed(seed)
    {
    }
    virtual bool Intact() const = 0;

protected:
    unsigned char mSeed;
};

template <std::size_t PayloadSize>
class SizedMessage : public PatternMessage
{
public:
    explicit SizedMessage(unsigned char seed)
        : PatternMessage(seed)
    {
        for (std::size_t index = 0; index < PayloadSize; ++index)
        {
            mPayload[index] = static_cast<unsigned char>(mSeed + index);
        }
    }

    bool Intact() const override
    {
        for (std::size_t index = 0; index < PayloadSize; ++index)
        {
            if (mPayload[index] != static_cast<unsigned char>(mSeed + index))
            {
                return false;
            }
        }
        return true;
    }

private:
    unsigned char mPayload[PayloadSize];
};

template <std::size_t PayloadSize>
PatternMessage* MakeSized(unsigned char seed)
{
    return new SizedMessage<PayloadSize>(seed);
}

class alignas(64) OverAlignedMessage : public Message
{
};

}  // namespace

// The memory of deleted messages is reused by later ones: messages of sizes a few bytes apart,
// far apart and beyond what is reused, made and deleted in turns and in bursts larger than what
// is kept, each keep the whole of their payload.
TEST(MessageMemory, MessagesOfAnySizeKeepTheirPayloadWhileOthersComeAndGo)
{
    using Maker = PatternMessage* (*)(unsigned char);
    const Maker makers[] = {&MakeSized<1>,  &MakeSized<8>,   &MakeSized<9>,    &MakeSized<16>,
                            &MakeSized<24>, &MakeSized<200>, &MakeSized<1500>, &MakeSized<5000>};
    std::vector<std::unique_ptr<PatternMessage>> alive;
    for (unsigned int round = 0; round < 3000; ++round)
    {
        // A burst of one size first, then every size in turn.
        const std::size_t maker = round < 1000 ? 0 : round % std::size(makers);
        alive.emplace_back(makers[maker](static_cast<unsigned char>(round)));
        if (round == 999)
        {
            alive.clear();
        }
        else if (round > 1000 && round % 3 == 2)
        {
            alive.erase(alive.begin());
            alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(alive.size() / 2));
        }
    }
    for (const std::unique_ptr<PatternMessage>& message : alive)
    {
        EXPECT_TRUE(message->Intact());
    }
}

TEST(MessageMemory, OverAlignedMessagesAreAligned)
{
    std::vector<std::unique_ptr<Message>> messages;
    for (int index = 0; index < 8; ++index)
    {
        messages.emplace_back(new OverAlignedMessage());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(messages.back().get()) % 64, 0u);
    }
}
