/*
 * Defines the ids that the test messages hand to their base constructor and to Register, each made
 * from a name by SID.
 */
#include "testmessage.h"

namespace VelmoraTest {

const Velmora::MessageType TestMessage::TYPE = Velmora::SID("TestMessage");
const Velmora::StringId TestMessage::ValueId = Velmora::SID("Value");
const Velmora::StringId TestMessage::GroupId = Velmora::SID("Group");
const Velmora::StringId TestMessage::ItemsId = Velmora::SID("Items");
const Velmora::MessageType OtherTestMessage::TYPE = Velmora::SID("OtherTestMessage");

}  // namespace VelmoraTest
