#pragma once

#include <osg/Geode>

namespace VelmoraOSG {

/// A geode that holds one debug drawable until the debug-draw clock passes its expiry time.
class TimedGeode : public osg::Geode
{
public:
    TimedGeode() = default;

    /// Seconds on the debug-draw clock.
    float GetExpiryTime() const { return mExpiryTime; }
    void SetExpiryTime(float expiryTime) { mExpiryTime = expiryTime; }

protected:
    ~TimedGeode() override;

private:
    float mExpiryTime = 0.0f;
};

}  // namespace VelmoraOSG
