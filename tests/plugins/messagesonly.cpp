// Test plug-in "messagesonly": registers one message type and hands over no factory, so its
// message creator is the only thing that needs the library to stay loaded.
#include <Velmora/message.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

namespace {

class PluginOnlyMessage : public Velmora::Message
{
public:
    static const Velmora::MessageType TYPE;

    PluginOnlyMessage()
        : Velmora::Message(TYPE)
        , mCount(7)
    {
        Register(Velmora::SID("Count"), &mCount);
    }

    Velmora::Message* Clone() const override { return CloneContainer<PluginOnlyMessage>(); }

private:
    Velmora::IntProperty mCount;
};

const Velmora::MessageType PluginOnlyMessage::TYPE = Velmora::SID("PluginOnlyMessage");

}  // namespace

extern "C" __attribute__((visibility("default"))) void VelmoraMessages_messagesonly(Velmora::MessageFactory& factory)
{
    factory.AddMessageType<PluginOnlyMessage>();
}
