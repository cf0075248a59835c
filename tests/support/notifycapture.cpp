/*
 * Swaps the process-wide notify handler and level of osg for recording ones and restores the saved
 * pair at the end, so nested captures must end in reverse order.
 */
#include "notifycapture.h"

namespace VelmoraTest {

class NotifyCapture::Handler : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        messages.emplace_back(severity, message);
    }

    std::vector<std::pair<osg::NotifySeverity, std::string>> messages;
};

NotifyCapture::NotifyCapture()
    : mHandler(new Handler)
    , mPrevious(osg::getNotifyHandler())
    , mPreviousLevel(osg::getNotifyLevel())
{
    // DEBUG_FP is the most verbose level, so no severity is filtered out first.
    osg::setNotifyLevel(osg::DEBUG_FP);
    osg::setNotifyHandler(mHandler.get());
}

NotifyCapture::~NotifyCapture()
{
    osg::setNotifyHandler(mPrevious.get());
    osg::setNotifyLevel(mPreviousLevel);
}

std::vector<std::pair<osg::NotifySeverity, std::string>> NotifyCapture::Messages() const
{
    return mHandler->messages;
}

}  // namespace VelmoraTest
