/*
 * Expands one list of messages into their definitions and into their registration with a factory,
 * and clones the message that carries a clock time of its own.
 */
#include <Velmora/systemmessages.h>

namespace Velmora {

VELMORA_SYSTEM_MESSAGES(VELMORA_DEFINE_MESSAGE_ROW, VELMORA_DEFINE_MESSAGE_ROW, VELMORA_DEFINE_MESSAGE_ROW)

Message* TimeChangedMessage::Clone() const
{
    TimeChangedMessage* copy = CloneContainer<TimeChangedMessage>();
    // The time is a plain field, so it is copied separately.
    copy->mSimulationClockTime = mSimulationClockTime;
    return copy;
}

void RegisterSystemMessages(MessageFactory& factory)
{
    // Rows of the third group are skipped here, though defined above.
    VELMORA_SYSTEM_MESSAGES(VELMORA_REGISTER_MESSAGE_ROW, VELMORA_REGISTER_MESSAGE_ROW, VELMORA_SKIP_MESSAGE_ROW)
}

}  // namespace Velmora
