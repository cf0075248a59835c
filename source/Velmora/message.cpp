/*
 * Creates messages by type from the factory's table of creators, and lists the types that table
 * holds.
 */
#include <Velmora/message.h>

namespace Velmora {

template class Singleton<MessageFactory>;

bool MessageFactory::CreateMessage(MessageType type, Message*& out) const
{
    const auto found = mCreators.find(type);
    if (found == mCreators.end())
    {
        out = nullptr;
        return false;
    }
    // A creator may itself yield null, which also counts as failure.
    out = found->second();
    return out != nullptr;
}

void MessageFactory::GetRegisteredMessageTypes(std::vector<MessageType>& out) const
{
    out.clear();
    out.reserve(mCreators.size());
    for (const auto& entry : mCreators)
    {
        out.push_back(entry.first);
    }
}

}  // namespace Velmora
