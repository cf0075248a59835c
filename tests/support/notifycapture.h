#pragma once

#include <osg/Notify>
#include <osg/ref_ptr>

#include <string>
#include <utility>
#include <vector>

namespace VelmoraTest {

/// Captures what is written to the toolkit's notify stream while it lives, and shows
/// every severity; the previous handler and notify level are restored afterwards.
class NotifyCapture
{
public:
    NotifyCapture();
    ~NotifyCapture();
    NotifyCapture(const NotifyCapture&) = delete;
    NotifyCapture& operator=(const NotifyCapture&) = delete;

    /// Each message the handler received, with its severity.
    std::vector<std::pair<osg::NotifySeverity, std::string>> Messages() const;

private:
    class Handler;
    osg::ref_ptr<Handler> mHandler;
    osg::ref_ptr<osg::NotifyHandler> mPrevious;
    osg::NotifySeverity mPreviousLevel;
};

}  // namespace VelmoraTest
