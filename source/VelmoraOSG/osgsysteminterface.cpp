#include <VelmoraOSG/osgsysteminterface.h>

#include <Velmora/log.h>
#include <Velmora/messagepump.h>
#include <Velmora/systemmessages.h>

#include <osg/FrameStamp>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osgDB/FileUtils>
#include <osgViewer/CompositeViewer>
#include <osgViewer/Viewer>

#include <cstdint>
#include <ctime>
#include <limits>

namespace VelmoraOSG {

namespace {

// Bounds of the 64-bit tick ranges as doubles (both exactly representable).
constexpr double kSignedTickLimit = 0x1p63;
constexpr double kUnsignedTickLimit = 0x1p64;

// A tick count from a double: out-of-range values are clamped, NaN reads as 0.
osg::Timer_t ClampToTick(double ticks)
{
    if (!(ticks > 0.0))
    {
        return 0;
    }
    if (ticks >= kUnsignedTickLimit)
    {
        return std::numeric_limits<osg::Timer_t>::max();
    }
    return static_cast<osg::Timer_t>(ticks);
}

// The four values every tick-shaped message carries, read once through the getters.
struct TickValues
{
    float deltaSimTime;
    float deltaRealTime;
    float timeScale;
    double simulationTime;
};

TickValues ReadTickValues(const Velmora::SystemInterface& times)
{
    return {times.GetDeltaSimTime(), times.GetDeltaRealTime(), times.GetTimeScale(), times.GetSimulationTime()};
}

// End-of-frame and post-update messages are tick messages of their own types.
void FillTickMessage(Velmora::TickMessage& message, const TickValues& values)
{
    message.SetDeltaSimTime(values.deltaSimTime);
    message.SetDeltaRealTime(values.deltaRealTime);
    message.SetSimTimeScale(values.timeScale);
    message.SetSimulationTime(values.simulationTime);
}

// The first entry of one of the viewer's lists (views, windows, cameras); null without viewer
// or entry.
template <typename List>
typename List::value_type FirstOf(osgViewer::ViewerBase* viewer, void (osgViewer::ViewerBase::*collect)(List&, bool),
                                  bool onlyValid)
{
    if (viewer == nullptr)
    {
        return nullptr;
    }
    List list;
    (viewer->*collect)(list, onlyValid);
    return list.empty() ? nullptr : list.front();
}

}  // namespace

VelmoraUpdateCallback::VelmoraUpdateCallback()
    : mLastTick(osg::Timer::instance()->tick())
    , mSimulationClockTime(ClampToTick(static_cast<double>(std::time(nullptr)) /
                                       osg::Timer::instance()->getSecondsPerTick()))
{
}

void VelmoraUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    // Every node carrying the callback is traversed; the values are computed once per frame.
    const osg::FrameStamp* frameStamp = visitor->getFrameStamp();
    if (frameStamp != nullptr && frameStamp->getFrameNumber() != mLastFrameNumber)
    {
        Compute(frameStamp->getFrameNumber(), frameStamp->getSimulationTime());
    }
    // Like the update visitor itself, an update traversal only descends where a child needs it:
    // a scene root with thousands of children none of which updates is not walked every frame.
    const bool childrenNeedUpdate = visitor->getVisitorType() != osg::NodeVisitor::UPDATE_VISITOR ||
                                    node->getNumChildrenRequiringUpdateTraversal() > 0;
    if (getNestedCallback() != nullptr || childrenNeedUpdate)
    {
        traverse(node, visitor);
    }
}

void VelmoraUpdateCallback::SetTimeValues(double simulationTime, float deltaSimTime, float deltaRealTime,
                                          unsigned long long simulationClockTime)
{
    mSimulationTime = simulationTime;
    mDeltaSimTime = deltaSimTime;
    mDeltaRealTime = deltaRealTime;
    mSimulationClockTime = simulationClockTime;
}

void VelmoraUpdateCallback::Compute(unsigned frameNumber, double simulationTime)
{
    mLastFrameNumber = frameNumber;
    mSimulationTime = simulationTime;

    const osg::Timer* timer = osg::Timer::instance();
    const double secondsPerTick = timer->getSecondsPerTick();
    const osg::Timer_t now = timer->tick();
    const auto elapsedTicks = static_cast<std::int64_t>(now - mLastTick);
    mLastTick = now;

    mDeltaRealTime = static_cast<float>(secondsPerTick * static_cast<double>(elapsedTicks));
    mDeltaSimTime = mTimeScale * mDeltaRealTime;

    // A step that does not fit a signed tick count (or is NaN) leaves the clock where it is.
    const double stepTicks = static_cast<double>(mDeltaSimTime) / secondsPerTick;
    if (!(stepTicks > -kSignedTickLimit && stepTicks < kSignedTickLimit))
    {
        return;
    }
    mSimulationClockTime += static_cast<unsigned long long>(static_cast<std::int64_t>(stepTicks));
}

OSGSystemInterface::OSGSystemInterface(Velmora::MessagePump& pump, int argc, const char** argv)
    : mPump(&pump)
    , mUpdateCallback(new VelmoraUpdateCallback)
    , mArgC(argc)
    , mArgV(argv)
{
    mSubscriptions.Add(Velmora::StopSystemMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &OSGSystemInterface::OnStopSystem),
                       "OSGSystemInterface::OnStopSystem", Velmora::MessagePump::PRIORITY_LOWEST);
    mSubscriptions.Register(pump);
}

OSGSystemInterface::~OSGSystemInterface()
{
    osgViewer::ViewerBase* viewer = GetViewer();
    if (viewer != nullptr)
    {
        viewer->stopThreading();
    }
    mSubscriptions.Unregister();
    if (Velmora::GetSystemInterface() == this)
    {
        Velmora::SetSystemInterface(nullptr);
    }
}

void OSGSystemInterface::EmitTickMessagesAndQueuedMessages()
{
    Velmora::MessagePump* pump = RunningPump();
    if (pump == nullptr)
    {
        return;
    }
    // Handlers may change the time meanwhile; the end-of-frame message repeats the tick's values.
    const TickValues values = ReadTickValues(*this);
    Velmora::TickMessage tick;
    FillTickMessage(tick, values);
    pump->EmitMessage(tick);

    pump->EmitQueuedMessages(values.simulationTime);

    Velmora::EndOfFrameMessage endOfFrame;
    FillTickMessage(endOfFrame, values);
    pump->EmitMessage(endOfFrame);
}

void OSGSystemInterface::EmitPostUpdateMessage()
{
    Velmora::MessagePump* pump = RunningPump();
    if (pump == nullptr)
    {
        return;
    }
    Velmora::PostUpdateMessage postUpdate;
    FillTickMessage(postUpdate, ReadTickValues(*this));
    pump->EmitMessage(postUpdate);
}

float OSGSystemInterface::GetDeltaSimTime() const
{
    return mUpdateCallback->GetDeltaSimTime();
}

float OSGSystemInterface::GetDeltaRealTime() const
{
    return mUpdateCallback->GetDeltaRealTime();
}

float OSGSystemInterface::GetTimeScale() const
{
    return mUpdateCallback->GetTimeScale();
}

void OSGSystemInterface::SetTimeScale(float scale)
{
    mUpdateCallback->SetTimeScale(scale);
    EmitTimeChanged();
}

double OSGSystemInterface::GetSimulationTime() const
{
    return mUpdateCallback->GetSimulationTime();
}

void OSGSystemInterface::SetSimulationTime(double time)
{
    const osg::Timer* timer = osg::Timer::instance();
    const osg::Timer_t now = timer->tick();
    osgViewer::ViewerBase* viewer = GetViewer();
    if (viewer != nullptr)
    {
        const osg::Timer_t startTick =
            ClampToTick(static_cast<double>(now) - time / timer->getSecondsPerTick());
        if (auto* composite = dynamic_cast<osgViewer::CompositeViewer*>(viewer))
        {
            composite->setStartTick(startTick);
        }
        else if (auto* single = dynamic_cast<osgViewer::Viewer*>(viewer))
        {
            single->setStartTick(startTick);
        }
    }
    mUpdateCallback->SetSimulationTime(time);
    EmitTimeChanged();
}

void OSGSystemInterface::SetSimulationClockTime(unsigned long long ticks)
{
    mUpdateCallback->SetSimulationClockTime(ticks);
    EmitTimeChanged();
}

unsigned long long OSGSystemInterface::GetSimulationClockTime() const
{
    return mUpdateCallback->GetSimulationClockTime();
}

unsigned long long OSGSystemInterface::GetRealClockTime()
{
    return osg::Timer::instance()->tick();
}

std::string OSGSystemInterface::FindDataFile(const std::string& path)
{
    return osgDB::findDataFile(path, osgDB::CASE_SENSITIVE);
}

bool OSGSystemInterface::FileExists(const std::string& path)
{
    return osgDB::fileExists(path);
}

int OSGSystemInterface::GetArgC()
{
    return mArgC;
}

char** OSGSystemInterface::GetArgV()
{
    // The core's interface hands out a mutable vector; the host's strings are never written here.
    return const_cast<char**>(mArgV);
}

void OSGSystemInterface::SetViewer(osgViewer::ViewerBase* viewer)
{
    mViewer = viewer;
}

osgViewer::ViewerBase* OSGSystemInterface::GetViewer() const
{
    // Not lock(): it fails for a viewer whose reference count is 0, which a viewer on the host's
    // stack always has. The observer still turns null when the viewer is destroyed, and only the
    // frame thread, which owns the viewer, asks.
    return mViewer.get();
}

void OSGSystemInterface::InstallUpdateCallback(osg::Node* node)
{
    node->setUpdateCallback(mUpdateCallback.get());
}

osgViewer::View* OSGSystemInterface::GetPrimaryView() const
{
    return FirstOf(GetViewer(), &osgViewer::ViewerBase::getViews, true);
}

osgViewer::GraphicsWindow* OSGSystemInterface::GetPrimaryWindow() const
{
    return FirstOf(GetViewer(), &osgViewer::ViewerBase::getWindows, false);
}

osg::Camera* OSGSystemInterface::GetPrimaryCamera() const
{
    return FirstOf(GetViewer(), &osgViewer::ViewerBase::getCameras, true);
}

void OSGSystemInterface::SetTimeValues(double simulationTime, float deltaSimTime, float deltaRealTime,
                                       unsigned long long simulationClockTime)
{
    mUpdateCallback->SetTimeValues(simulationTime, deltaSimTime, deltaRealTime, simulationClockTime);
}

void OSGSystemInterface::EmitTimeChanged()
{
    Velmora::MessagePump* pump = RunningPump();
    if (pump == nullptr)
    {
        return;
    }
    Velmora::TimeChangedMessage message;
    message.SetSimulationTime(GetSimulationTime());
    message.SetSimulationClockTime(GetSimulationClockTime());
    message.SetTimeScale(GetTimeScale());
    pump->EmitMessage(message);
}

Velmora::MessagePump* OSGSystemInterface::RunningPump()
{
    if (mPump == nullptr && !mStopReported)
    {
        VELMORA_LOG_WARNING("The entity manager has stopped: no frame messages are emitted");
        mStopReported = true;
    }
    return mPump;
}

void OSGSystemInterface::OnStopSystem(const Velmora::Message&)
{
    mSubscriptions.Unregister();
    mPump = nullptr;
}

}  // namespace VelmoraOSG
