#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <Velmora/systeminterface.h>

#include <osg/NodeCallback>
#include <osg/Timer>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <string>

namespace osg {
class Camera;
class Node;
}  // namespace osg

namespace osgViewer {
class GraphicsWindow;
class View;
class ViewerBase;
}  // namespace osgViewer

namespace Velmora {
class Message;
class MessagePump;
}  // namespace Velmora

namespace VelmoraOSG {

/// Update callback that measures the frame times: once per frame number it takes the simulation
/// time from the frame stamp, the real time since its previous computation from the toolkit's
/// timer, scales it into the simulated step and advances the simulation clock. It may sit on
/// several nodes; every visit traverses the node's children, an update visit only when one of
/// them needs the update traversal (as the toolkit's update visitor decides for other nodes).
class VelmoraUpdateCallback : public osg::NodeCallback
{
public:
    VelmoraUpdateCallback();

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

    float GetDeltaSimTime() const { return mDeltaSimTime; }
    float GetDeltaRealTime() const { return mDeltaRealTime; }
    float GetTimeScale() const { return mTimeScale; }
    void SetTimeScale(float scale) { mTimeScale = scale; }
    double GetSimulationTime() const { return mSimulationTime; }
    void SetSimulationTime(double time) { mSimulationTime = time; }
    /// In timer ticks.
    unsigned long long GetSimulationClockTime() const { return mSimulationClockTime; }
    void SetSimulationClockTime(unsigned long long ticks) { mSimulationClockTime = ticks; }

    /// Overwrites the frame values; the time scale and the measuring state stay.
    void SetTimeValues(double simulationTime, float deltaSimTime, float deltaRealTime,
                       unsigned long long simulationClockTime);

protected:
    ~VelmoraUpdateCallback() override = default;

private:
    void Compute(unsigned frameNumber, double simulationTime);

    osg::Timer_t mLastTick;
    unsigned long long mSimulationClockTime;
    unsigned mLastFrameNumber = 0;
    double mSimulationTime = 0.0;
    float mDeltaSimTime = 0.0f;
    float mDeltaRealTime = 0.0f;
    float mTimeScale = 1.0f;
};

/// The system interface over the toolkit: the frame clock (measured by its update callback),
/// the frame messages on the entity manager's pump, data-file search through the toolkit's
/// data path list, the host's command line, and the viewer the other binding parts work on.
/// It watches the viewer without owning it and owns nothing but its update callback's reference.
/// A host deletes the entity manager first, then the interfaces, then the viewer; after the
/// manager is gone (StopSystemMessage) the interface emits nothing; its frame callback stays usable.
class OSGSystemInterface : public Velmora::SystemInterface
{
public:
    /// The argument vector stays the host's; it is not copied.
    OSGSystemInterface(Velmora::MessagePump& pump, int argc, const char** argv);

    /// Stops the viewer's threads when the viewer is still alive; uninstalls itself when it is the
    /// installed system interface.
    ~OSGSystemInterface() override;

    OSGSystemInterface(const OSGSystemInterface&) = delete;
    OSGSystemInterface& operator=(const OSGSystemInterface&) = delete;

    /// Emits TickMessage, then the queued messages due at the simulation time, then
    /// EndOfFrameMessage with the values the tick carried. This and every other announcement
    /// does nothing once the pump's manager has stopped (one warning record).
    void EmitTickMessagesAndQueuedMessages() override;
    void EmitPostUpdateMessage() override;
    float GetDeltaSimTime() const override;
    float GetDeltaRealTime() const override;
    float GetTimeScale() const override;
    /// Takes effect with the next frame computation; announced with TimeChangedMessage.
    void SetTimeScale(float scale) override;
    double GetSimulationTime() const override;
    /// Also moves a live viewer's start tick so its reference time reads `time` now; announced
    /// with TimeChangedMessage.
    void SetSimulationTime(double time) override;
    /// Announced with TimeChangedMessage.
    void SetSimulationClockTime(unsigned long long ticks) override;
    unsigned long long GetSimulationClockTime() const override;
    unsigned long long GetRealClockTime() override;
    /// Case-sensitive search along the data path list; "" when not found.
    std::string FindDataFile(const std::string& path) override;
    bool FileExists(const std::string& path) override;
    int GetArgC() override;
    char** GetArgV() override;

    /// Watches the viewer without taking a reference; it reads as null once the viewer is
    /// destroyed, and as the viewer while it lives, also when nothing references it (a viewer on
    /// the host's stack). For the frame thread, which owns the viewer.
    void SetViewer(osgViewer::ViewerBase* viewer);
    osgViewer::ViewerBase* GetViewer() const;

    /// Makes the frame callback the node's update callback, replacing the node's previous one.
    /// The one callback is shared by every node it is installed on.
    void InstallUpdateCallback(osg::Node* node);

    /// The first valid view of the viewer; null without viewer or view.
    osgViewer::View* GetPrimaryView() const;
    /// The first window of the viewer, valid or not; null without viewer or window.
    osgViewer::GraphicsWindow* GetPrimaryWindow() const;
    /// The first active camera of the viewer; null without viewer or camera.
    osg::Camera* GetPrimaryCamera() const;

    /// Overwrites the frame values directly; emits nothing.
    void SetTimeValues(double simulationTime, float deltaSimTime, float deltaRealTime,
                       unsigned long long simulationClockTime);

private:
    void EmitTimeChanged();

    /// The pump, or null once its manager has stopped; the first refusal logs a warning.
    Velmora::MessagePump* RunningPump();

    /// Handler of StopSystemMessage, which the entity manager emits as it is destroyed.
    void OnStopSystem(const Velmora::Message& message);

    osg::observer_ptr<osgViewer::ViewerBase> mViewer;
    // Null once the pump's manager has stopped.
    Velmora::MessagePump* mPump;
    bool mStopReported = false;
    MessageSubscriptions mSubscriptions;
    osg::ref_ptr<VelmoraUpdateCallback> mUpdateCallback;
    int mArgC;
    const char** mArgV;
};

}  // namespace VelmoraOSG
