/*
 * Keeps a list of message subscriptions and connects it to at most one pump at a time. Entries
 * added before Register wait in the list, later ones also reach the pump at once. Unregister
 * withdraws them but keeps the list, so another Register connects them again.
 */
#include <VelmoraOSG/messagesubscriptions.h>

namespace VelmoraOSG {

void MessageSubscriptions::Add(Velmora::MessageType type, const Velmora::MessageHandlerDelegate& handler,
                               const std::string& name, unsigned priority)
{
    mSubscriptions.push_back({type, handler, name, priority});
    if (mPump != nullptr)
    {
        mPump->RegisterForMessages(type, handler, priority, name);
    }
}

void MessageSubscriptions::Register(Velmora::MessagePump& pump)
{
    // While connected, a further call is ignored, even for a different pump.
    if (mPump != nullptr)
    {
        return;
    }
    mPump = &pump;
    for (const Subscription& subscription : mSubscriptions)
    {
        pump.RegisterForMessages(subscription.type, subscription.handler, subscription.priority, subscription.name);
    }
}

void MessageSubscriptions::Unregister()
{
    if (mPump == nullptr)
    {
        return;
    }
    for (const Subscription& subscription : mSubscriptions)
    {
        mPump->UnregisterForMessages(subscription.type, subscription.handler);
    }
    mPump = nullptr;
}

}  // namespace VelmoraOSG
