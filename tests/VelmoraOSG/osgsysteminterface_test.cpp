/*
 * Drives OSGSystemInterface's clock by hand and checks what it reports. A frame callback on a
 * scene node takes the simulation time from the frame stamp of an update traversal and measures
 * the real time step; the emit calls then send those values out as frame messages. The tests keep
 * that order, ClockNode::Update first and the emit call after it, and compare the getters with the
 * messages recorded from the pump. Tests that depend on the moment of construction, on command
 * line arguments or on the lifetime of a viewer or entity manager build their own interface
 * instead of using the fixture's.
 */
#include <VelmoraOSG/osgsysteminterface.h>

#include <Velmora/entitymanager.h>
#include <Velmora/messagepump.h>
#include <Velmora/systemmessages.h>

#include "bindingtest.h"
#include "logcapture.h"
#include "messagerecorder.h"

#include <osg/FrameStamp>
#include <osg/Group>
#include <osg/Timer>
#include <osgUtil/UpdateVisitor>
#include <osgViewer/CompositeViewer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::OSGSystemInterface;
using VelmoraTest::BindingTest;
using VelmoraTest::MessageRecorder;

namespace {

// Counts the update visits of the node it sits on and traverses on.
class VisitCounter : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        ++visits;
        // An OSG callback takes over the descent from the visitor, so without this call the nested
        // callbacks and children of the node would be skipped.
        traverse(node, visitor);
    }

    int visits = 0;
};

// A node carrying the frame callback, with a child that counts the visits reaching it.
struct ClockNode
{
    // The counter sits on a child and not on the root, so it counts only when the frame callback
    // on the root passes the traversal on. Its presence also gives OSG a reason to descend: a
    // child with an update callback makes its parents need the update traversal.
    explicit ClockNode(OSGSystemInterface& system)
        : root(new osg::Group)
        , counter(new VisitCounter)
    {
        osg::ref_ptr<osg::Node> child = new osg::Node;
        child->setUpdateCallback(counter.get());
        root->addChild(child.get());
        system.InstallUpdateCallback(root.get());
    }

    // One update traversal with a frame stamp of the given frame number and simulation time.
    void Update(unsigned frameNumber, double simulationTime)
    {
        // Each call builds its own stamp, so number and time come from the test alone and not from
        // a viewer. A number that was already computed leaves the interface's values as they are,
        // so a test that wants a new measurement has to pass a new one.
        osg::ref_ptr<osg::FrameStamp> frameStamp = new osg::FrameStamp;
        frameStamp->setFrameNumber(frameNumber);
        frameStamp->setSimulationTime(simulationTime);
        osgUtil::UpdateVisitor visitor;
        visitor.setFrameStamp(frameStamp.get());
        root->accept(visitor);
    }

    osg::ref_ptr<osg::Group> root;
    // Shared with the child, which holds it as its update callback; kept here so that tests can
    // read the count.
    osg::ref_ptr<VisitCounter> counter;
};

// Calls SetTimeScale on the system interface from a tick handler.
struct ScaleChanger
{
    // Runs while the pump is still delivering the tick, so the TimeChangedMessage that
    // SetTimeScale emits goes out nested inside that delivery.
    void OnTick(const Message&) { system->SetTimeScale(newScale); }

    // Not owned: the interface has to stay alive for as long as the handler is registered.
    SystemInterface* system;
    float newScale;
};

// The types most recorders here listen to, in no particular order, since a recorder lists messages
// as they arrive. TimeChangedMessage is included so that an announcement nobody expected shows up
// in the compared names.
const std::vector<MessageType> kFrameMessages = {TickMessage::TYPE, StartSystemMessage::TYPE,
                                                 EndOfFrameMessage::TYPE, PostUpdateMessage::TYPE,
                                                 TimeChangedMessage::TYPE};

// The cast is unchecked. Callers pass only tick, end-of-frame and post-update messages, whose time
// values are all read through this type.
const TickMessage& AsTick(const Message* message)
{
    return static_cast<const TickMessage&>(*message);
}

// Unchecked as well: callers use a recorder that listens to this type alone, or assert the
// recorded names first.
const TimeChangedMessage& AsTimeChanged(const Message* message)
{
    return static_cast<const TimeChangedMessage&>(*message);
}

using OSGSystemInterfaceTest = BindingTest;

// No update traversal has run, so the messages show the starting state: both steps 0, scale 1,
// simulation time 0. A message queued without a time leaves with the first emit call, between the
// tick and the end of the frame, while the post-update message needs a call of its own.
TEST_F(OSGSystemInterfaceTest, BeforeTheFirstFrameTheMessagesCarryTheInitialValues)
{
    OSGSystemInterface& system = GetSystemInterface();
    MessageRecorder recorder(GetMessagePump(), kFrameMessages);
    GetMessagePump().EnqueueMessage(StartSystemMessage());

    system.EmitTickMessagesAndQueuedMessages();
    system.EmitPostUpdateMessage();

    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"TickMessage", "StartSystemMessage", "EndOfFrameMessage",
                                                           "PostUpdateMessage"}));
    for (MessageType type : {TickMessage::TYPE, EndOfFrameMessage::TYPE, PostUpdateMessage::TYPE})
    {
        const TickMessage& tick = AsTick(recorder.OfType(type).at(0));
        EXPECT_EQ(tick.GetDeltaSimTime(), 0.0f);
        EXPECT_EQ(tick.GetDeltaRealTime(), 0.0f);
        EXPECT_EQ(tick.GetSimTimeScale(), 1.0f);
        EXPECT_EQ(tick.GetSimulationTime(), 0.0);
    }
}

// The message is due at 5.0. The frame at 4.0 holds it back and the frame at 5.0 sends it, so a
// due time equal to the time of the frame counts as reached.
TEST_F(OSGSystemInterfaceTest, QueuedMessagesGoOutAtTheSimulationTimeOfTheFrame)
{
    OSGSystemInterface& system = GetSystemInterface();
    ClockNode clock(system);
    MessageRecorder recorder(GetMessagePump(), kFrameMessages);
    GetMessagePump().EnqueueMessage(StartSystemMessage(), 5.0);

    clock.Update(1, 4.0);
    system.EmitTickMessagesAndQueuedMessages();
    EXPECT_TRUE(recorder.OfType(StartSystemMessage::TYPE).empty());

    clock.Update(2, 5.0);
    system.EmitTickMessagesAndQueuedMessages();
    EXPECT_EQ(recorder.Names(), (std::vector<std::string>{"TickMessage", "EndOfFrameMessage", "TickMessage",
                                                           "StartSystemMessage", "EndOfFrameMessage"}));
}

TEST_F(OSGSystemInterfaceTest, AFrameMeasuresTheRealTimeSinceThePreviousOne)
{
    MessagePump& pump = GetMessagePump();
    const osg::Timer* timer = osg::Timer::instance();

    // Read before the interface exists, so the span from here to a reading after the update
    // encloses the whole first step and gives an upper bound for it.
    const osg::Timer_t constructed = timer->tick();
    OSGSystemInterface system(pump, 0, nullptr);
    ClockNode clock(system);
    const unsigned long long clockBefore = system.GetSimulationClockTime();
    clock.Update(1, 2.5);
    const osg::Timer_t measured = timer->tick();
    ASSERT_EQ(clock.counter->visits, 1);

    // The first frame covers everything since construction.
    EXPECT_GT(system.GetDeltaRealTime(), 0.0f);
    EXPECT_LE(system.GetDeltaRealTime(), static_cast<float>(timer->delta_s(constructed, measured)));
    EXPECT_EQ(system.GetDeltaSimTime(), system.GetDeltaRealTime());
    EXPECT_EQ(system.GetSimulationTime(), 2.5);
    // The simulation clock counts timer ticks, so its advance is multiplied by the seconds per
    // tick before it is compared. At the initial scale of 1 it equals the simulated step; the
    // tolerance absorbs the rounding to whole ticks and to float.
    EXPECT_NEAR(static_cast<double>(system.GetSimulationClockTime() - clockBefore) * timer->getSecondsPerTick(),
                system.GetDeltaSimTime(), 1e-6);

    // The second frame covers the time between the two computations.
    const osg::Timer_t afterFirst = timer->tick();
    const osg::Timer_t beforeSecond = timer->tick();
    clock.Update(2, 2.6);
    const osg::Timer_t afterSecond = timer->tick();
    // Both readings lie between the two computations, so their distance cannot exceed the measured
    // step. The upper bound in the next line reaches back to construction: loose, but it holds
    // however slowly the test runs.
    EXPECT_GE(system.GetDeltaRealTime(), static_cast<float>(timer->delta_s(afterFirst, beforeSecond)));
    EXPECT_LE(system.GetDeltaRealTime(), static_cast<float>(timer->delta_s(constructed, afterSecond)));
    EXPECT_EQ(system.GetSimulationTime(), 2.6);
}

TEST_F(OSGSystemInterfaceTest, TheSimulationClockStartsAtTheCalendarTime)
{
    const double seconds = static_cast<double>(GetSystemInterface().GetSimulationClockTime()) *
                           osg::Timer::instance()->getSecondsPerTick();
    // Two seconds leave room for std::time counting whole seconds and for the time that has passed
    // since the interface was built.
    EXPECT_NEAR(seconds, static_cast<double>(std::time(nullptr)), 2.0);
}

// The scale acts on the simulated step and on the clock, not on the simulation time, which is
// taken from the frame stamp. At scale 0 the step is 0 and the clock stands still, yet the
// simulation time becomes 10.0; at scale 2 the step is twice the real one and the simulation time
// becomes 12.0.
TEST_F(OSGSystemInterfaceTest, TheTimeScaleScalesTheSimulatedStepAndTheClock)
{
    OSGSystemInterface& system = GetSystemInterface();
    ClockNode clock(system);
    MessageRecorder recorder(GetMessagePump(), {TickMessage::TYPE});

    for (float scale : {0.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        // Drops the tick of the previous pass, so that the first recorded tick below belongs to
        // this scale.
        recorder.Clear();
        system.SetTimeScale(scale);
        const unsigned long long clockBefore = system.GetSimulationClockTime();
        // The frame number has to change with the pass, 1 and then 2; a repeated number would not
        // be measured again.
        clock.Update(scale == 0.0f ? 1 : 2, 10.0 + scale);

        EXPECT_GT(system.GetDeltaRealTime(), 0.0f);
        // Multiplying a float by 0 or 2 loses no digits, so the comparison needs no tolerance.
        EXPECT_EQ(system.GetDeltaSimTime(), scale * system.GetDeltaRealTime());
        EXPECT_EQ(system.GetSimulationTime(), 10.0 + scale);
        if (scale == 0.0f)
        {
            EXPECT_EQ(system.GetSimulationClockTime(), clockBefore);
        }
        else
        {
            EXPECT_GT(system.GetSimulationClockTime(), clockBefore);
        }

        system.EmitTickMessagesAndQueuedMessages();
        const TickMessage& tick = AsTick(recorder.OfType(TickMessage::TYPE).at(0));
        EXPECT_EQ(tick.GetSimTimeScale(), scale);
        EXPECT_EQ(tick.GetDeltaSimTime(), system.GetDeltaSimTime());
        EXPECT_EQ(tick.GetDeltaRealTime(), system.GetDeltaRealTime());
    }
}

// A NaN scale makes the step NaN, and the largest float makes it far longer than a 64-bit tick
// count can hold: one microsecond times 3.4e38 is already 3.4e32 seconds. C++ leaves the
// conversion of such values to an integer undefined, so the clock has to keep its old value.
TEST_F(OSGSystemInterfaceTest, AStepOutsideTheTickRangeLeavesTheClock)
{
    OSGSystemInterface& system = GetSystemInterface();
    ClockNode clock(system);
    // One fresh frame number for each scale, so that both steps are really computed.
    const unsigned frames[] = {1, 2};
    const float scales[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max()};
    for (int index = 0; index < 2; ++index)
    {
        SCOPED_TRACE(scales[index]);
        system.SetTimeScale(scales[index]);
        const unsigned long long clockBefore = system.GetSimulationClockTime();
        clock.Update(frames[index], 1.0);
        EXPECT_EQ(system.GetSimulationClockTime(), clockBefore);
    }
}

TEST_F(OSGSystemInterfaceTest, EachFrameNumberIsComputedOnceButEveryVisitTraverses)
{
    OSGSystemInterface& system = GetSystemInterface();
    ClockNode first(system);
    ClockNode second(system);

    // Frame number 0 counts as already computed.
    first.Update(0, 3.0);
    // The stamp said 3.0, but number 0 is not new to the interface, so neither the time nor the
    // step changes. Only the descent to the child happens.
    EXPECT_EQ(system.GetSimulationTime(), 0.0);
    EXPECT_EQ(system.GetDeltaRealTime(), 0.0f);
    EXPECT_EQ(first.counter->visits, 1);

    first.Update(1, 4.0);
    const float deltaRealTime = system.GetDeltaRealTime();
    EXPECT_EQ(system.GetSimulationTime(), 4.0);

    // A second node carrying the same callback in the same frame: no new values, still traversed.
    second.Update(1, 9.0);
    // The frame number decides, not the node or the stamped time: 9.0 arrives under number 1,
    // which the first node has already used up, so 4.0 stays.
    EXPECT_EQ(system.GetSimulationTime(), 4.0);
    EXPECT_EQ(system.GetDeltaRealTime(), deltaRealTime);
    EXPECT_EQ(second.counter->visits, 1);

    // Without a frame stamp there is nothing to compute; the children are still reached.
    osgUtil::UpdateVisitor withoutFrameStamp;
    first.root->accept(withoutFrameStamp);
    EXPECT_EQ(system.GetSimulationTime(), 4.0);
    // Three visits of the first node: frame 0, frame 1 and the traversal without a stamp.
    EXPECT_EQ(first.counter->visits, 3);

    // Both nodes carry one and the same callback object.
    EXPECT_EQ(first.root->getUpdateCallback(), second.root->getUpdateCallback());
}

// A group that counts the visitors reaching it.
class CountingGroup : public osg::Group
{
public:
    // Counts in accept and not in an update callback, because a callback on this group would
    // itself make the parent need the update traversal and so change what the test looks at.
    void accept(osg::NodeVisitor& visitor) override
    {
        ++visits;
        osg::Group::accept(visitor);
    }

    int visits = 0;
};

// OSG groups keep count of the children that need an update traversal. The frame callback on the
// root follows that count for update visitors, which spares the walk through a static scene, while
// the time is measured either way.
TEST_F(OSGSystemInterfaceTest, AnUpdateVisitDescendsOnlyWhereAChildNeedsIt)
{
    OSGSystemInterface& system = GetSystemInterface();
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<CountingGroup> child = new CountingGroup;
    osg::ref_ptr<osg::Node> leaf = new osg::Node;
    child->addChild(leaf.get());
    root->addChild(child.get());
    system.InstallUpdateCallback(root.get());
    osg::ref_ptr<osg::FrameStamp> frameStamp = new osg::FrameStamp;
    osgUtil::UpdateVisitor update;
    update.setFrameStamp(frameStamp.get());

    // Nothing below the root updates: its child is not visited, the frame is still measured.
    frameStamp->setFrameNumber(1);
    frameStamp->setSimulationTime(5.0);
    root->accept(update);
    EXPECT_EQ(child->visits, 0);
    EXPECT_EQ(system.GetSimulationTime(), 5.0);

    // Once something below it updates, the child is visited and the leaf reached.
    osg::ref_ptr<VisitCounter> leafCounter = new VisitCounter;
    // Setting the callback raises the update count of the group above the leaf and, through it,
    // that of the root, so the next update visit goes down.
    leaf->setUpdateCallback(leafCounter.get());
    frameStamp->setFrameNumber(2);
    root->accept(update);
    EXPECT_EQ(child->visits, 1);
    EXPECT_EQ(leafCounter->visits, 1);

    // Visitors of other kinds always go on into the children.
    leaf->setUpdateCallback(nullptr);
    osg::NodeVisitor other(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    // The callback is run directly, because a plain NodeVisitor does not call update callbacks
    // while it traverses.
    root->getUpdateCallback()->run(root.get(), &other);
    EXPECT_EQ(child->visits, 2);
}

// The tick and the end-of-frame message of one frame belong together, so both carry the scale of 1
// with which the frame began, even though a handler sets 3 in between. The new scale shows at once
// in the getter and in the TimeChangedMessage.
TEST_F(OSGSystemInterfaceTest, ATickHandlerChangingTheScaleLeavesTheEndOfFrameValues)
{
    OSGSystemInterface& system = GetSystemInterface();
    MessagePump& pump = GetMessagePump();
    ScaleChanger changer{&system, 3.0f};
    // Kept in a variable because the same delegate is needed to unregister. That has to happen
    // before the changer it points to goes out of scope.
    const MessageHandlerDelegate handler(&changer, &ScaleChanger::OnTick);
    MessageRecorder recorder(pump, kFrameMessages);
    // Registered last at the recorder's priority, so it runs before the recorder sees the tick.
    pump.RegisterForMessages(TickMessage::TYPE, handler, MessagePump::PRIORITY_LOWEST, "ScaleChanger::OnTick");

    system.EmitTickMessagesAndQueuedMessages();
    pump.UnregisterForMessages(TickMessage::TYPE, handler);

    // The announcement comes first in the list although the tick was emitted earlier: the changer
    // sends it before the recorder gets its turn with the tick.
    ASSERT_EQ(recorder.Names(),
              (std::vector<std::string>{"TimeChangedMessage", "TickMessage", "EndOfFrameMessage"}));
    EXPECT_EQ(AsTimeChanged(recorder.Messages()[0].get()).GetTimeScale(), 3.0f);
    EXPECT_EQ(AsTick(recorder.Messages()[1].get()).GetSimTimeScale(), 1.0f);
    EXPECT_EQ(AsTick(recorder.Messages()[2].get()).GetSimTimeScale(), 1.0f);
    EXPECT_EQ(system.GetTimeScale(), 3.0f);
}

// Each setter sends one message, and that message carries the full set of time values, not just
// the changed one. The second therefore still shows the scale of 0.5 and the third the clock value
// 12345. No frame runs in between, so the clock does not move on by itself.
TEST_F(OSGSystemInterfaceTest, TheSettersAnnounceTheTime)
{
    OSGSystemInterface& system = GetSystemInterface();
    MessageRecorder recorder(GetMessagePump(), {TimeChangedMessage::TYPE});

    system.SetTimeScale(0.5f);
    system.SetSimulationClockTime(12345u);
    system.SetSimulationTime(7.0);

    ASSERT_EQ(recorder.Messages().size(), 3u);
    const TimeChangedMessage& scale = AsTimeChanged(recorder.Messages()[0].get());
    EXPECT_EQ(scale.GetTimeScale(), 0.5f);
    EXPECT_EQ(scale.GetSimulationTime(), 0.0);
    const TimeChangedMessage& clockTime = AsTimeChanged(recorder.Messages()[1].get());
    EXPECT_EQ(clockTime.GetSimulationClockTime(), 12345u);
    EXPECT_EQ(clockTime.GetTimeScale(), 0.5f);
    const TimeChangedMessage& time = AsTimeChanged(recorder.Messages()[2].get());
    EXPECT_EQ(time.GetSimulationTime(), 7.0);
    EXPECT_EQ(time.GetSimulationClockTime(), 12345u);
    EXPECT_EQ(system.GetSimulationClockTime(), 12345u);
}

// The viewer counts its simulation time from a start tick. Storing 100.0 in the interface alone
// would last only until the next frame stamp overwrote it, so the start tick has to move as well,
// and the frame after the call must read 100 plus the time since then.
TEST_F(OSGSystemInterfaceTest, SettingTheSimulationTimeMovesTheViewersReferenceTime)
{
    OSGSystemInterface& system = GetSystemInterface();
    osgViewer::CompositeViewer& viewer = GetViewer();
    ClockNode clock(system);
    MessageRecorder recorder(GetMessagePump(), {TimeChangedMessage::TYPE});

    const osg::Timer_t before = osg::Timer::instance()->tick();
    system.SetSimulationTime(100.0);
    EXPECT_EQ(system.GetSimulationTime(), 100.0);
    EXPECT_EQ(AsTimeChanged(recorder.Messages().at(0).get()).GetSimulationTime(), 100.0);

    // Gives the viewer's frame stamp its next number and a time counted from the moved start tick.
    viewer.advance();
    const double sinceCall = osg::Timer::instance()->delta_s(before, osg::Timer::instance()->tick());
    osgUtil::UpdateVisitor visitor;
    visitor.setFrameStamp(viewer.getFrameStamp());
    clock.root->accept(visitor);
    // The elapsed time was measured around both the call and the advance. With 0.01 seconds
    // between them, results from 99.999999 to 100.010001 pass; the margin covers a start tick that
    // can only be a whole number of ticks.
    EXPECT_GE(system.GetSimulationTime(), 100.0 - 1e-6);
    EXPECT_LE(system.GetSimulationTime(), 100.0 + sinceCall + 1e-6);
}

// The start tick is the present tick minus the requested time. A time of -1e300 puts it beyond the
// largest tick, and the clamped start then lies in the future, which makes the elapsed time
// negative. A time of 1e300 puts it below 0, and from tick 0 the elapsed time is the whole timer
// reading, at least as large as the seconds read before the loop.
TEST_F(OSGSystemInterfaceTest, AnUnrepresentableSimulationTimeClampsTheStartTick)
{
    OSGSystemInterface& system = GetSystemInterface();
    const double nowSeconds = osg::Timer::instance()->time_s();

    // A start tick below 0 (or NaN) becomes 0; one beyond the tick range the largest tick.
    for (double time : {-1e300, std::numeric_limits<double>::quiet_NaN(), 1e300})
    {
        SCOPED_TRACE(time);
        system.SetSimulationTime(time);
        const double elapsed = GetViewer().elapsedTime();
        // NaN compares false with everything, so it takes the second branch together with 1e300.
        if (time < 0.0)
        {
            EXPECT_LT(elapsed, 0.0);
        }
        else
        {
            EXPECT_GE(elapsed, nowSeconds);
        }
    }
}

TEST_F(OSGSystemInterfaceTest, WithoutViewerOnlyTheValueIsStored)
{
    OSGSystemInterface system(GetMessagePump(), 0, nullptr);
    MessageRecorder recorder(GetMessagePump(), {TimeChangedMessage::TYPE});
    const double elapsedBefore = GetViewer().elapsedTime();

    system.SetSimulationTime(100.0);

    EXPECT_EQ(system.GetSimulationTime(), 100.0);
    EXPECT_EQ(recorder.Messages().size(), 1u);
    // The fixture's viewer must not be touched by an interface that was not given it. A moved
    // start tick would add about 100 seconds; 50 tells that apart from a slow test run.
    EXPECT_LT(GetViewer().elapsedTime(), elapsedBefore + 50.0);
    EXPECT_EQ(system.GetViewer(), nullptr);
    EXPECT_EQ(system.GetPrimaryView(), nullptr);
    EXPECT_EQ(system.GetPrimaryWindow(), nullptr);
    EXPECT_EQ(system.GetPrimaryCamera(), nullptr);
}

// The fixture's viewer has its own view, window and camera, and the interface has to return those
// very objects, so addresses are compared.
TEST_F(OSGSystemInterfaceTest, ThePrimaryViewWindowAndCameraComeFromTheViewer)
{
    OSGSystemInterface& system = GetSystemInterface();
    EXPECT_EQ(system.GetViewer(), &GetViewer());
    EXPECT_EQ(system.GetPrimaryView(), &GetView());
    EXPECT_EQ(system.GetPrimaryWindow(), &GetWindow());
    EXPECT_EQ(system.GetPrimaryCamera(), GetView().getCamera());
}

TEST_F(OSGSystemInterfaceTest, ADestroyedViewerReadsAsNull)
{
    OSGSystemInterface system(GetMessagePump(), 0, nullptr);
    // This is the only reference to the viewer, so clearing it below destroys the viewer. The view
    // keeps a reference of its own, which means that a null primary view later on comes from the
    // viewer being gone and not from the view.
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    viewer->addView(view.get());
    system.SetViewer(viewer.get());
    EXPECT_EQ(system.GetPrimaryView(), view.get());
    // The embedded-window-less view has no window; its camera has no context, so it is inactive.
    EXPECT_EQ(system.GetPrimaryWindow(), nullptr);

    viewer = nullptr;
    EXPECT_EQ(system.GetViewer(), nullptr);
    EXPECT_EQ(system.GetPrimaryView(), nullptr);
}

TEST_F(OSGSystemInterfaceTest, SetTimeValuesOverwritesTheFrameValuesSilently)
{
    OSGSystemInterface& system = GetSystemInterface();
    ClockNode clock(system);
    MessageRecorder recorder(GetMessagePump(), kFrameMessages);
    // Setting the scale announces itself, so the recorder is cleared afterwards; what it holds at
    // the end can then only come from SetTimeValues.
    system.SetTimeScale(0.0f);
    recorder.Clear();

    system.SetTimeValues(8.0, 0.25f, 0.5f, 1000u);
    EXPECT_EQ(system.GetSimulationTime(), 8.0);
    EXPECT_EQ(system.GetDeltaSimTime(), 0.25f);
    EXPECT_EQ(system.GetDeltaRealTime(), 0.5f);
    EXPECT_EQ(system.GetSimulationClockTime(), 1000u);
    // The scale is not among the values that SetTimeValues takes, so the 0 set before stays in
    // force.
    EXPECT_EQ(system.GetTimeScale(), 0.0f);
    EXPECT_TRUE(recorder.Messages().empty());

    // The next frame advances the clock from the value set (scale 0: it stays).
    clock.Update(1, 9.0);
    EXPECT_EQ(system.GetSimulationClockTime(), 1000u);
    EXPECT_EQ(system.GetSimulationTime(), 9.0);
}

TEST_F(OSGSystemInterfaceTest, FilesAndTheCommandLine)
{
    const char* arguments[] = {"host", "--flag"};
    OSGSystemInterface system(GetMessagePump(), 2, arguments);
    EXPECT_EQ(system.GetArgC(), 2);
    // Compares pointers, not text: GetArgV hands back the caller's own string.
    EXPECT_EQ(system.GetArgV()[1], arguments[1]);

    EXPECT_EQ(system.FindDataFile("no-such-file-on-any-data-path.osgt"), "");
    EXPECT_FALSE(system.FileExists("no-such-file-on-any-data-path.osgt"));
    // The current directory counts as existing, so the check is not limited to regular files.
    EXPECT_TRUE(system.FileExists("."));
    EXPECT_NE(system.GetRealClockTime(), 0u);
}

// "osgViewer::CompositeViewer viewer;" on the stack, as a first program has it: nothing holds a
// reference to it, yet it is the viewer until it is destroyed.
TEST_F(OSGSystemInterfaceTest, AViewerThatNothingReferencesIsTheViewerWhileItLives)
{
    OSGSystemInterface system(GetMessagePump(), 0, nullptr);
    {
        // The reference count is 0 here. A ref_ptr taken on this object and released again would
        // call delete on stack memory, so the interface has to manage by observing it.
        osgViewer::CompositeViewer viewer;
        osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
        viewer.addView(view.get());
        system.SetViewer(&viewer);
        EXPECT_EQ(system.GetViewer(), &viewer);
        EXPECT_EQ(system.GetPrimaryView(), view.get());
    }
    EXPECT_EQ(system.GetViewer(), nullptr);
}

// The host deletes the entity manager first: the interface emits nothing any more, said once,
// while its clock still runs; a frame drawn after the interface is deleted too still runs the
// frame callback, which the root holds.
TEST_F(OSGSystemInterfaceTest, AfterItsEntityManagerIsGoneItEmitsNothing)
{
    auto entityManager = std::make_unique<EntityManager>();
    // The message pump is obtained from the entity manager, so deleting the manager below leaves
    // the interface without a pump to send to.
    auto system = std::make_unique<OSGSystemInterface>(entityManager->GetMessagePump(), 0, nullptr);
    ClockNode clock(*system);
    entityManager.reset();

    // Five calls follow that would normally emit messages, yet the captured log must hold a single
    // line.
    VelmoraTest::LogCapture log;
    system->EmitTickMessagesAndQueuedMessages();
    system->EmitPostUpdateMessage();
    system->SetTimeScale(2.0f);
    system->SetSimulationTime(5.0);
    system->SetSimulationClockTime(7u);
    EXPECT_EQ(system->GetTimeScale(), 2.0f);
    EXPECT_EQ(system->GetSimulationTime(), 5.0);
    EXPECT_EQ(system->GetSimulationClockTime(), 7u);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"The entity manager has stopped: no frame messages are emitted"});

    // From here on the callback on the root has outlived the interface it reported to. It has
    // nothing to compute for, but it must still pass the traversal on, which the child's visit
    // count of 1 confirms.
    system.reset();
    clock.Update(1, 1.0);
    EXPECT_EQ(clock.counter->visits, 1);
}

}  // namespace
