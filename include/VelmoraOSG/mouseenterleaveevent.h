#pragma once

#include <osg/Referenced>

namespace VelmoraOSG {

/// User data of a toolkit USER event by which a host that embeds the viewer reports the pointer
/// entering or leaving a window. The input interface hands the flag unchanged to the input
/// callbacks; which value means "entered" is agreed between the host and its callbacks.
class MouseEnterLeaveEvent : public osg::Referenced
{
public:
    explicit MouseEnterLeaveEvent(bool flag);

    bool GetFlag() const { return mFlag; }

protected:
    ~MouseEnterLeaveEvent() override;

private:
    bool mFlag;
};

}  // namespace VelmoraOSG
