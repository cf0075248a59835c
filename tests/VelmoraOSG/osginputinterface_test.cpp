/*
 * Feeds hand-made toolkit events to the input interface's event handler and checks the state,
 * axes, callbacks and messages that come out. An event passes through one handler call: per-frame
 * state is reset if a new frame has begun, events without a usable context are dropped, then the
 * state is updated and callbacks run in the order they were added. Keys, buttons and the wheel are
 * kept per graphics context, identified by the context ID of the window's state. A few tests run a
 * real viewer instead, to see the handler shared by two views and removed with its interface.
 * Others cover deletion order and callbacks that change the callback list while it is being
 * walked.
 */
#include <VelmoraOSG/mouseenterleaveevent.h>
#include <VelmoraOSG/osginputinterface.h>

#include <Velmora/entitymanager.h>
#include <Velmora/messagepump.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <bindingtest.h>
#include <logcapture.h>
#include <messagerecorder.h>

#include <osg/FrameStamp>
#include <osg/GraphicsContext>
#include <osg/State>
#include <osgGA/EventQueue>
#include <osgGA/EventVisitor>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using osgGA::GUIEventAdapter;
using Velmora::InputInterface;
using VelmoraOSG::OSGInputInterface;

/// An embedded window that records where it was asked to warp the pointer.
class WarpRecordingWindow : public osgViewer::GraphicsWindowEmbedded
{
public:
    // The size matches the 800x600 rectangle the fixture puts into its events, so pixel and
    // normalised values agree.
    WarpRecordingWindow()
        : osgViewer::GraphicsWindowEmbedded(0, 0, 800, 600)
    {
    }

    // Records the position instead of moving a pointer, which an embedded window could not do by
    // itself.
    void requestWarpPointer(float x, float y) override { warps.push_back(osg::Vec2f(x, y)); }

    std::vector<osg::Vec2f> warps;
};

/// A graphics context with a state that is not a window.
class BareContext : public osg::GraphicsContext
{
public:
    // The state and its context ID are needed because events from a context without a state are
    // dropped before they reach the code under test.
    BareContext()
    {
        setState(new osg::State);
        getState()->setContextID(osg::GraphicsContext::createNewContextID());
    }

    // The remaining overrides just make the class concrete. The context is never realised or made
    // current, so they report failure or do nothing.
    bool valid() const override { return true; }
    bool realizeImplementation() override { return false; }
    bool isRealizedImplementation() const override { return false; }
    void closeImplementation() override {}
    bool makeCurrentImplementation() override { return false; }
    bool makeContextCurrentImplementation(osg::GraphicsContext*) override { return false; }
    bool releaseContextImplementation() override { return false; }
    void bindPBufferToTextureImplementation(GLenum) override {}
    void swapBuffersImplementation() override {}
};

// The handler's signature requires an action adapter. Warps are expected on the window, not here,
// so this one can ignore every request.
class StubActionAdapter : public osgGA::GUIActionAdapter
{
public:
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

/// Writes every call into a shared journal as one line and answers with a fixed result; counts
/// its deletion.
class JournalCallback : public Velmora::InputCallbackInterface
{
public:
    // The journal is held by reference and must outlive the callback's last call. The deletion
    // counter is optional; null means that nobody counts.
    JournalCallback(std::vector<std::string>& journal, const std::string& tag, bool result, int* deletions = nullptr)
        : mJournal(journal)
        , mTag(tag)
        , mResult(result)
        , mDeletions(deletions)
    {
    }

    // Counts deletions so a test can tell whether the interface deleted a callback, and whether it
    // did so once.
    ~JournalCallback() override
    {
        if (mDeletions != nullptr)
        {
            ++*mDeletions;
        }
    }

    bool KeyUp(const std::string& name, bool handled, unsigned int contextId) override
    {
        return Note("KeyUp " + name, handled, contextId);
    }
    bool KeyDown(const std::string& name, bool handled, unsigned int contextId) override
    {
        return Note("KeyDown " + name, handled, contextId);
    }
    bool MouseButtonUp(int button, bool handled, unsigned int contextId) override
    {
        return Note("MouseButtonUp " + std::to_string(button), handled, contextId);
    }
    bool MouseButtonDown(int button, bool handled, unsigned int contextId) override
    {
        return Note("MouseButtonDown " + std::to_string(button), handled, contextId);
    }
    bool MouseWheel(int direction, bool handled, unsigned int contextId) override
    {
        return Note("MouseWheel " + std::to_string(direction), handled, contextId);
    }
    bool MouseMove(float x, float y, bool handled, unsigned int contextId) override
    {
        return Note("MouseMove " + std::to_string(x) + " " + std::to_string(y), handled, contextId);
    }
    // This call has neither a handled flag nor a result, so it notes false and drops the answer.
    void MouseEnterLeave(bool flag, unsigned int contextId) override
    {
        Note(std::string("MouseEnterLeave ") + (flag ? "true" : "false"), false, contextId);
    }

private:
    // Builds lines such as "cb KeyDown a handled @3": the tag, the call, the incoming handled flag
    // if set, and the context ID. Tests compare these strings exactly.
    bool Note(const std::string& call, bool handled, unsigned int contextId)
    {
        mJournal.push_back(mTag + " " + call + (handled ? " handled" : "") + " @" + std::to_string(contextId));
        return mResult;
    }

    std::vector<std::string>& mJournal;
    std::string mTag;
    bool mResult;
    int* mDeletions;
};

// The helpers build events the way a window would, with the few fields each test needs.
class OSGInputInterfaceTest : public ::testing::Test
{
protected:
    /// An event of the window over its 800x600 pixels.
    osg::ref_ptr<GUIEventAdapter> Event(GUIEventAdapter::EventType type, osg::GraphicsContext* context = nullptr)
    {
        osg::ref_ptr<GUIEventAdapter> event = new GUIEventAdapter;
        event->setEventType(type);
        // A null argument means the fixture's window, so a test that wants an event without a
        // context has to clear it afterwards.
        event->setGraphicsContext(context != nullptr ? context : mWindow.get());
        event->setWindowRectangle(0, 0, 800, 600);
        // The input range is what x and y are normalised against: with 0 to 800, x = 600 becomes 2
        // * 600 / 800 - 1 = 0.5.
        event->setInputRange(0, 0, 800, 600);
        return event;
    }

    // An unmodified code of 0 means that the event does not say which key it was without Shift or
    // other modifiers.
    osg::ref_ptr<GUIEventAdapter> Key(GUIEventAdapter::EventType type, int code, int unmodifiedCode = 0)
    {
        osg::ref_ptr<GUIEventAdapter> event = Event(type);
        event->setKey(code);
        event->setUnmodifiedKey(unmodifiedCode);
        return event;
    }

    osg::ref_ptr<GUIEventAdapter> Button(GUIEventAdapter::EventType type, int button)
    {
        osg::ref_ptr<GUIEventAdapter> event = Event(type);
        event->setButton(button);
        return event;
    }

    /// A pointer event at pixel (x, y), y counted downwards from the top.
    osg::ref_ptr<GUIEventAdapter> Move(float x, float y, osg::GraphicsContext* context = nullptr)
    {
        osg::ref_ptr<GUIEventAdapter> event = Event(GUIEventAdapter::MOVE, context);
        event->setX(x);
        event->setY(y);
        return event;
    }

    /// Hands the event to the view's handler, as the event traversal does.
    void Send(const GUIEventAdapter& event, osg::NodeVisitor* visitor = nullptr)
    {
        // The handler returns false for every event, also for those a callback has handled; that
        // is shown by the event's own handled mark instead.
        EXPECT_FALSE(mInput.GetEventHandler()->handle(event, mActions, nullptr, visitor));
    }

    // Tests use this ID plus one as a context that has received no input.
    unsigned int Context() const { return mWindow->getState()->getContextID(); }

    double Axis(const std::string& name) const { return mInput.GetAxis(Velmora::SID(name)); }

    // Declared before mInput so that they outlive it: the interface owns the callbacks that write
    // to this journal and holds on to the pump.
    std::vector<std::string> mJournal;
    Velmora::MessagePump mPump;
    OSGInputInterface mInput{mPump};
    osg::ref_ptr<WarpRecordingWindow> mWindow = new WarpRecordingWindow;
    StubActionAdapter mActions;
};

TEST_F(OSGInputInterfaceTest, KeyNameTableHolds185NamesWithTheirToolkitCodes)
{
    // One entry is preset with a wrong code and one has a name outside the table, to show that
    // GetKeyNames overwrites the first and leaves the second alone.
    std::map<std::string, unsigned int> names{{"Space", 5}, {"Unrelated", 7}};
    mInput.GetKeyNames(names);

    // The 185 names of the table plus "Unrelated"; "Space" is already among the 185.
    EXPECT_EQ(names.size(), 186u);
    EXPECT_EQ(names["Space"], 0x20u);
    EXPECT_EQ(names["Unrelated"], 7u);
    EXPECT_EQ(names["KP_Equal"], 0xFFBDu);
    EXPECT_EQ(names["F35"], 0xFFE0u);
    EXPECT_EQ(names["a"], 0x61u);
    EXPECT_EQ(names["Delete"], 0xFFFFu);
    EXPECT_EQ(names.count("A"), 0u);
    for (const auto& name : names)
    {
        EXPECT_NE(name.second, 0x25u) << name.first;
    }
    // Two names may share a code. An unknown name gives 0, which is also a code an event can
    // carry, so 0 alone does not identify a key.
    EXPECT_EQ(mInput.GetKeySymbol("Prior"), mInput.GetKeySymbol("Page_Up"));
    EXPECT_EQ(mInput.GetKeySymbol("NoSuchKey"), 0);
}

// From code to name just one of two aliases can win. "Prior" sorts after "Page_Up" because 'r' is
// greater than 'a', so it is the name that callbacks see.
TEST_F(OSGInputInterfaceTest, EventsNameACodeOfTwoNamesByTheLaterNameInByteOrder)
{
    struct Case
    {
        int code;
        std::string name;
    };
    const Case cases[] = {{0xFF55, "Prior"},        {0xFF56, "Page_Down"}, {0xFF7E, "Script_switch"},
                          {0xFF9A, "KP_Prior"},     {0xFF9B, "KP_Page_Down"}, {0x41, ""},
                          {0x25, ""},               {0x20, "Space"}};
    mInput.AddInputCallback(new JournalCallback(mJournal, "cb", false));
    for (const Case& entry : cases)
    {
        // Cleared for each case so that the journal holds the single line expected below. The
        // input string is not cleared and collects all cases.
        mJournal.clear();
        Send(*Key(GUIEventAdapter::KEYDOWN, entry.code));
        EXPECT_EQ(mJournal, std::vector<std::string>{"cb KeyDown " + entry.name + " @" + std::to_string(Context())})
            << std::hex << entry.code;
    }
    // Queries go from name to code, so both aliases answer for the same key whichever name the
    // event reported.
    EXPECT_TRUE(mInput.GetKey("Page_Up", Context()));
    EXPECT_TRUE(mInput.GetKey("Prior", Context()));
    // No frame ended in between, so the names have added up. The two codes without a name
    // contribute nothing, although their callbacks did run.
    EXPECT_EQ(mInput.GetInputString(), "PriorPage_DownScript_switchKP_PriorKP_Page_DownSpace");
}

// Asks for contexts that have never been seen, which must give empty answers instead of failing.
TEST_F(OSGInputInterfaceTest, BeforeAnyEventEveryQueryIsEmpty)
{
    EXPECT_FALSE(mInput.GetKey("a", 0));
    EXPECT_FALSE(mInput.GetKeyDown("a", 0));
    EXPECT_FALSE(mInput.GetKeyUp("a", 0));
    EXPECT_FALSE(mInput.AnyKeyDown());
    EXPECT_EQ(mInput.GetInputString(), "");
    EXPECT_FALSE(mInput.GetMouseButton(0, 0));
    EXPECT_FALSE(mInput.GetMouseButtonDown(0, 0));
    EXPECT_FALSE(mInput.GetMouseButtonUp(0, 0));
    EXPECT_EQ(mInput.GetMouseWheelState(0), 0);
    EXPECT_EQ(mInput.GetNumTouches(), 0u);
    EXPECT_TRUE(mInput.GetTouches().empty());
    for (const char* axis : {"MouseX", "MouseY", "MouseXRaw", "MouseYRaw", "MouseDeltaX", "MouseDeltaY",
                             "MouseDeltaXRaw", "MouseDeltaYRaw"})
    {
        EXPECT_EQ(Axis(axis), 0.0) << axis;
    }
    EXPECT_FALSE(mInput.GetMultiTouchEnabled());
    EXPECT_FALSE(mInput.GetLockCursor());
}

// Separates the two kinds of key state: down and up last for the frame, held lasts until the
// release.
TEST_F(OSGInputInterfaceTest, KeysArePressedHeldAndReleasedPerContext)
{
    const unsigned int context = Context();
    Send(*Key(GUIEventAdapter::KEYDOWN, 'a'));
    Send(*Key(GUIEventAdapter::KEYDOWN, ' '));
    Send(*Key(GUIEventAdapter::KEYDOWN, 'b'));
    EXPECT_TRUE(mInput.GetKeyDown("a", context));
    EXPECT_TRUE(mInput.GetKey("a", context));
    EXPECT_FALSE(mInput.GetKeyDown("a", context + 1));
    EXPECT_TRUE(mInput.AnyKeyDown());
    // The string is made of key names, not characters, so the space bar adds "Space".
    EXPECT_EQ(mInput.GetInputString(), "aSpaceb");

    // The FRAME event does not clear anything by itself; it marks the end of the frame, and the
    // next event, here the move, does the reset.
    Send(*Event(GUIEventAdapter::FRAME));
    Send(*Move(10, 10));
    EXPECT_FALSE(mInput.GetKeyDown("a", context));
    EXPECT_FALSE(mInput.AnyKeyDown());
    EXPECT_TRUE(mInput.GetKey("a", context));
    EXPECT_EQ(mInput.GetInputString(), "");

    Send(*Key(GUIEventAdapter::KEYUP, 'a'));
    EXPECT_TRUE(mInput.GetKeyUp("a", context));
    EXPECT_FALSE(mInput.GetKey("a", context));
    EXPECT_TRUE(mInput.GetKey("b", context));
    // A release adds nothing to the input string; it collects keys going down.
    EXPECT_EQ(mInput.GetInputString(), "");
}

// Changing Shift between press and release changes the key code, so a release matched by code
// alone would leave the first key held forever. The unmodified code links the two events.
TEST_F(OSGInputInterfaceTest, KeyUpReleasesTheCodeThatWentDownForTheSameUnmodifiedKey)
{
    struct Case
    {
        int downCode;
        int upCode;
        int unmodified;
        const char* downName;
        // An empty name marks a code that has no name in the table and so cannot be queried.
        const char* upName;
        bool downStillHeld;
    };
    const Case cases[] = {
        {'a', 'A', 'a', "a", "", false},         // Shift pressed while 'a' was down
        {'!', '1', '1', "Exclaim", "1", false},  // Shift released while '!' was down
        {'a', 'b', 0, "a", "b", true},           // no unmodified key: nothing to match
    };
    const unsigned int context = Context();
    for (const Case& entry : cases)
    {
        // A fresh interface for each case, because the last one leaves its key held.
        OSGInputInterface input(mPump);
        input.GetEventHandler()->handle(*Key(GUIEventAdapter::KEYDOWN, entry.downCode, entry.unmodified), mActions,
                                        nullptr, nullptr);
        input.GetEventHandler()->handle(*Key(GUIEventAdapter::KEYUP, entry.upCode, entry.unmodified), mActions,
                                        nullptr, nullptr);
        EXPECT_EQ(input.GetKey(entry.downName, context), entry.downStillHeld) << entry.downName;
        // The key that went down is no longer held, yet it does not report an up: that goes to the
        // code in the release event. For '!' released as '1', "1" is the one reported as up.
        EXPECT_FALSE(input.GetKeyUp(entry.downName, context)) << entry.downName;
        if (*entry.upName != '\0')
        {
            EXPECT_TRUE(input.GetKeyUp(entry.upName, context)) << entry.upName;
        }
    }
}

// Each sequence starts with 'a' going down in frame 1 and ends with whether GetKeyDown("a") still
// answers true. Events are handed over without a visitor (the FRAME event decides) and with an
// event visitor carrying a frame stamp of the step's frame number (the frame number decides).
TEST_F(OSGInputInterfaceTest, PerFrameStateIsResetByFrameEventOrByFrameNumber)
{
    // The digit in each name is the frame number used for the step.
    enum Step
    {
        KeyDown1,
        Frame1,
        Frame2,
        Move1,
        Move2,
        DroppedMove2
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        bool downWithoutStamp;
        bool downWithStamp;
    };
    // The modes differ in the last three rows. Without a stamp, only an event after a FRAME event
    // resets, so a second FRAME alone does not, and another view's event does so too early. With a
    // stamp, any event carrying a new number resets, FRAME events included. In both modes a
    // dropped event still resets.
    const Case cases[] = {
        {"same frame", {KeyDown1, Move1}, true, true},
        {"after the frame event", {KeyDown1, Frame1}, true, true},
        {"next frame's first event", {KeyDown1, Frame1, Move2}, false, false},
        {"next frame's dropped event", {KeyDown1, Frame1, DroppedMove2}, false, false},
        {"frame without input", {KeyDown1, Frame1, Frame2}, true, false},
        {"another view's event after the frame event", {KeyDown1, Frame1, Move1}, false, true},
        {"next frame without a frame event between", {KeyDown1, Move2}, true, false},
    };
    for (const bool stamped : {false, true})
    {
        for (const Case& entry : cases)
        {
            // New for each sequence, so no key state or frame number carries over.
            OSGInputInterface input(mPump);
            osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
            osg::ref_ptr<osgGA::EventVisitor> visitor = new osgGA::EventVisitor;
            visitor->setFrameStamp(stamp.get());
            for (const Step step : entry.steps)
            {
                // Set before the event is handed over, since the handler reads the number from the
                // visitor's stamp during the call.
                stamp->setFrameNumber(step == Frame2 || step == Move2 || step == DroppedMove2 ? 2 : 1);
                osg::ref_ptr<GUIEventAdapter> event;
                switch (step)
                {
                case KeyDown1:
                    event = Key(GUIEventAdapter::KEYDOWN, 'a');
                    break;
                case Frame1:
                case Frame2:
                    event = Event(GUIEventAdapter::FRAME);
                    break;
                case Move1:
                case Move2:
                    event = Move(1, 1);
                    break;
                case DroppedMove2:
                    event = Move(1, 1);
                    // Without a context the event is dropped, but the reset comes before that
                    // decision.
                    event->setGraphicsContext(nullptr);
                    break;
                }
                // Passing no visitor leaves the handler without a frame number, so it has to rely
                // on FRAME events.
                input.GetEventHandler()->handle(*event, mActions, nullptr, stamped ? visitor.get() : nullptr);
            }
            EXPECT_EQ(input.GetKeyDown("a", Context()), stamped ? entry.downWithStamp : entry.downWithoutStamp)
                << entry.name << (stamped ? " (frame stamp)" : " (no frame stamp)");
        }
    }
}

TEST_F(OSGInputInterfaceTest, ResetForgetsTheFrameButKeepsHeldStatePositionsAndTouches)
{
    const unsigned int context = Context();
    // The events up to the scroll create one of each kind of per-frame state, together with held
    // keys and buttons, a position and a touch that must survive.
    Send(*Key(GUIEventAdapter::KEYDOWN, 'a'));
    Send(*Key(GUIEventAdapter::KEYDOWN, 'b'));
    Send(*Key(GUIEventAdapter::KEYUP, 'b'));
    Send(*Button(GUIEventAdapter::PUSH, GUIEventAdapter::LEFT_MOUSE_BUTTON));
    Send(*Button(GUIEventAdapter::PUSH, GUIEventAdapter::RIGHT_MOUSE_BUTTON));
    Send(*Button(GUIEventAdapter::RELEASE, GUIEventAdapter::RIGHT_MOUSE_BUTTON));
    osg::ref_ptr<GUIEventAdapter> touch = Move(600, 150);
    touch->addTouchPoint(1, GUIEventAdapter::TOUCH_BEGAN, 600, 150);
    Send(*touch);
    osg::ref_ptr<GUIEventAdapter> scroll = Event(GUIEventAdapter::SCROLL);
    scroll->setScrollingMotion(GUIEventAdapter::SCROLL_UP);
    Send(*scroll);
    // Makes sure the deltas are not zero beforehand; otherwise the zero checks after the reset
    // would prove nothing.
    ASSERT_NE(Axis("MouseDeltaX"), 0.0);
    ASSERT_NE(Axis("MouseDeltaXRaw"), 0.0);

    Send(*Event(GUIEventAdapter::FRAME));
    // A resize is no input of its own, so everything that changes here comes from the reset it
    // triggers.
    Send(*Event(GUIEventAdapter::RESIZE));

    EXPECT_FALSE(mInput.GetKeyDown("a", context));
    EXPECT_FALSE(mInput.GetKeyUp("b", context));
    EXPECT_FALSE(mInput.GetMouseButtonDown(0, context));
    EXPECT_FALSE(mInput.GetMouseButtonUp(1, context));
    EXPECT_EQ(mInput.GetInputString(), "");
    EXPECT_EQ(mInput.GetMouseWheelState(context), 0);
    for (const char* axis : {"MouseDeltaX", "MouseDeltaY", "MouseDeltaXRaw", "MouseDeltaYRaw"})
    {
        EXPECT_EQ(Axis(axis), 0.0) << axis;
    }
    // What describes the present stays: keys and buttons still down, the pointer position and the
    // list of touches. What describes a change is gone.
    EXPECT_TRUE(mInput.GetKey("a", context));
    EXPECT_TRUE(mInput.GetMouseButton(0, context));
    EXPECT_FLOAT_EQ(Axis("MouseX"), 0.5);
    EXPECT_EQ(Axis("MouseXRaw"), 600.0);
    EXPECT_EQ(mInput.GetNumTouches(), 1u);
    EXPECT_EQ(mInput.GetTouches().size(), 1u);
}

// Two views share the handler. The viewer's event traversal hands every view's events to it with
// the viewer's event visitor and ends each view's events with a FRAME event of its own.
TEST_F(OSGInputInterfaceTest, TwoViewsKeepTheirInputThroughTheFrameAndForgetItInTheNext)
{
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    std::vector<osg::ref_ptr<osgViewer::GraphicsWindowEmbedded>> windows;
    for (int index = 0; index < 2; ++index)
    {
        osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
        windows.push_back(new osgViewer::GraphicsWindowEmbedded(0, 0, 800, 600));
        view->getCamera()->setGraphicsContext(windows.back().get());
        view->getCamera()->setViewport(0, 0, 800, 600);
        // Queued key events take their graphics context from here; without it the handler would
        // drop them.
        view->getEventQueue()->setGraphicsContext(windows.back().get());
        // Both views get the same handler object, so its per-frame state is shared between them.
        view->addEventHandler(mInput.GetEventHandler());
        viewer->addView(view.get());
    }
    const unsigned int first = windows[0]->getState()->getContextID();
    const unsigned int second = windows[1]->getState()->getContextID();

    // Queued before advance(): the traversal takes only events older than the frame's start.
    viewer->getView(0)->getEventQueue()->keyPress('a');
    viewer->getView(1)->getEventQueue()->keyPress('b');
    // Starts a frame with a new number, which reaches the handler through the viewer's event
    // visitor.
    viewer->advance();
    viewer->eventTraversal();
    // The first view's FRAME event comes before the second view's key. Both carry the same frame
    // number, so 'b' does not wipe out 'a'.
    EXPECT_TRUE(mInput.GetKeyDown("a", first));
    EXPECT_TRUE(mInput.GetKeyDown("b", second));
    EXPECT_EQ(mInput.GetInputString(), "ab");

    // No key is queued for this frame. The FRAME events with the new number are enough to end the
    // down state, while both keys stay held.
    viewer->advance();
    viewer->eventTraversal();
    EXPECT_FALSE(mInput.GetKeyDown("a", first));
    EXPECT_FALSE(mInput.GetKeyDown("b", second));
    EXPECT_TRUE(mInput.GetKey("a", first));
    EXPECT_TRUE(mInput.GetKey("b", second));
}

// The toolkit numbers its buttons as bits, with middle before right; the interface counts left 0,
// right 1, middle 2. A value outside these three passes through unchanged, as 8 does.
TEST_F(OSGInputInterfaceTest, ButtonsAreConvertedAndKeptPerContext)
{
    struct Case
    {
        int toolkitButton;
        int button;
    };
    const Case cases[] = {{GUIEventAdapter::LEFT_MOUSE_BUTTON, 0},
                          {GUIEventAdapter::RIGHT_MOUSE_BUTTON, 1},
                          {GUIEventAdapter::MIDDLE_MOUSE_BUTTON, 2},
                          {8, 8}};
    mInput.AddInputCallback(new JournalCallback(mJournal, "cb", false));
    const unsigned int context = Context();
    const std::string at = " @" + std::to_string(context);
    for (const Case& entry : cases)
    {
        Send(*Button(GUIEventAdapter::PUSH, entry.toolkitButton));
        EXPECT_TRUE(mInput.GetMouseButton(entry.button, context)) << entry.toolkitButton;
        EXPECT_TRUE(mInput.GetMouseButtonDown(entry.button, context)) << entry.toolkitButton;
        EXPECT_FALSE(mInput.GetMouseButton(entry.button, context + 1)) << entry.toolkitButton;
        Send(*Button(GUIEventAdapter::RELEASE, entry.toolkitButton));
        EXPECT_FALSE(mInput.GetMouseButton(entry.button, context)) << entry.toolkitButton;
        EXPECT_TRUE(mInput.GetMouseButtonUp(entry.button, context)) << entry.toolkitButton;
    }
    EXPECT_EQ(mJournal, (std::vector<std::string>{"cb MouseButtonDown 0" + at, "cb MouseButtonUp 0" + at,
                                                  "cb MouseButtonDown 1" + at, "cb MouseButtonUp 1" + at,
                                                  "cb MouseButtonDown 2" + at, "cb MouseButtonUp 2" + at,
                                                  "cb MouseButtonDown 8" + at, "cb MouseButtonUp 8" + at}));
    // The button events carry x = 0, which would normalise to -1. The axes still read 0, so button
    // events do not move the pointer position.
    EXPECT_EQ(Axis("MouseX"), 0.0);
    EXPECT_EQ(Axis("MouseXRaw"), 0.0);
}

TEST_F(OSGInputInterfaceTest, PointerMotionSetsTheAxesWithRawYCountedFromTheBottom)
{
    mInput.AddInputCallback(new JournalCallback(mJournal, "cb", false));
    // From the top, y = 150 is a quarter of the height, which gives +0.5 with up as positive. The
    // raw value counts from the bottom: 600 - 150 = 450.
    Send(*Move(600, 150));
    EXPECT_FLOAT_EQ(Axis("MouseX"), 0.5);
    EXPECT_FLOAT_EQ(Axis("MouseY"), 0.5);
    EXPECT_EQ(Axis("MouseXRaw"), 600.0);
    EXPECT_EQ(Axis("MouseYRaw"), 450.0);
    // Nothing was recorded before, so the first delta is measured from 0 and equals the position.
    EXPECT_FLOAT_EQ(Axis("MouseDeltaX"), 0.5);
    EXPECT_EQ(Axis("MouseDeltaYRaw"), 450.0);

    // A drag moves the axes just as a move does. With y pointing up no flip is needed, and raw
    // values drop their fraction: 200.7 becomes 200.
    osg::ref_ptr<GUIEventAdapter> upwards = Move(200.7f, 300.9f);
    upwards->setEventType(GUIEventAdapter::DRAG);
    upwards->setMouseYOrientation(GUIEventAdapter::Y_INCREASING_UPWARDS);
    Send(*upwards);
    EXPECT_EQ(Axis("MouseXRaw"), 200.0);
    EXPECT_EQ(Axis("MouseYRaw"), 300.0);
    EXPECT_EQ(Axis("MouseDeltaXRaw"), -400.0);
    EXPECT_EQ(Axis("MouseDeltaYRaw"), -150.0);
    // The normalised axis uses the unrounded pixel: 2 * 200.7 / 800 - 1 = -0.49825, and minus the
    // earlier 0.5 that gives -0.99825.
    EXPECT_NEAR(Axis("MouseDeltaX"), -0.99825, 1e-5);
    ASSERT_EQ(mJournal.size(), 2u);
    EXPECT_EQ(mJournal[0], "cb MouseMove 0.500000 0.500000 @" + std::to_string(Context()));
}

// The axis is passed as a string id, and the log still shows its text.
TEST_F(OSGInputInterfaceTest, UnknownAxisLogsAnErrorAndGivesZero)
{
    VelmoraTest::LogCapture log;
    EXPECT_EQ(Axis("Joystick"), 0.0);
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "osginputinterface", "GetAxis", "Unknown axis:Joystick"));
}

TEST_F(OSGInputInterfaceTest, LockedCursorAtAnEdgeWarpsTheWindowPointerWithoutCallbacks)
{
    mInput.AddInputCallback(new JournalCallback(mJournal, "cb", false));
    // Sent before locking, so that later deltas have the known starting point of 0.5 and the
    // journal holds its one entry.
    Send(*Move(600, 150));
    mInput.SetLockCursor(true);
    ASSERT_TRUE(mInput.GetLockCursor());

    Send(*Move(798, 300));  // x normalised 0.995, y 0
    // 0.995 is close enough to the right edge to wrap, so the pointer reappears near the left one
    // at -0.98.
    EXPECT_FLOAT_EQ(Axis("MouseX"), -0.98);
    EXPECT_FLOAT_EQ(Axis("MouseY"), 0.0);
    // Measured to the point the pointer really reached, 0.995 - 0.5, not to the wrapped position;
    // the jump would otherwise look like a fast move to the left.
    EXPECT_FLOAT_EQ(Axis("MouseDeltaX"), 0.495);
    // The raw deltas are zeroed, since the raw position jumps together with the pointer.
    EXPECT_EQ(Axis("MouseDeltaXRaw"), 0.0);
    EXPECT_EQ(Axis("MouseDeltaYRaw"), 0.0);
    // (-0.98 + 1) * 400 lands just below 8 in float; y is 300 from the bottom and from the top.
    EXPECT_EQ(Axis("MouseXRaw"), 7.0);
    EXPECT_EQ(Axis("MouseYRaw"), 300.0);
    ASSERT_EQ(mWindow->warps.size(), 1u);
    EXPECT_EQ(mWindow->warps[0], osg::Vec2f(7, 300));
    // Still the single entry from before the lock: an event that causes a warp is not passed on to
    // the callbacks.
    EXPECT_EQ(mJournal.size(), 1u);

    Send(*Move(400, 599));  // y normalised just above -0.99: wraps to the top
    EXPECT_FLOAT_EQ(Axis("MouseY"), 0.98);
    ASSERT_EQ(mWindow->warps.size(), 2u);
    // Warp positions count from the top: (1 - 0.98) * 300 = 6 pixels.
    EXPECT_EQ(mWindow->warps[1].y(), 6.0f);
    EXPECT_EQ(mJournal.size(), 1u);
}

// A context that is no window has no pointer to warp. The normalised axis still wraps, but the raw
// values stay as the event gave them and the callbacks are called.
TEST_F(OSGInputInterfaceTest, LockedCursorOutsideAGraphicsWindowKeepsTheWrapAndGoesOn)
{
    osg::ref_ptr<BareContext> context = new BareContext;
    mInput.AddInputCallback(new JournalCallback(mJournal, "cb", false));
    mInput.SetLockCursor(true);
    Send(*Move(2, 300, context.get()));  // x normalised -0.995
    EXPECT_FLOAT_EQ(Axis("MouseX"), 0.98);
    EXPECT_EQ(Axis("MouseXRaw"), 2.0);
    EXPECT_EQ(Axis("MouseDeltaXRaw"), 2.0);
    EXPECT_TRUE(mWindow->warps.empty());
    EXPECT_EQ(mJournal.size(), 1u);
}

TEST_F(OSGInputInterfaceTest, WheelAnswersOnlyItsOwnContext)
{
    const unsigned int context = Context();
    osg::ref_ptr<GUIEventAdapter> scroll = Event(GUIEventAdapter::SCROLL);
    scroll->setScrollingMotion(GUIEventAdapter::SCROLL_DOWN);
    Send(*scroll);
    // The wheel reports a direction, not a distance: down is -1 and up is 1.
    EXPECT_EQ(mInput.GetMouseWheelState(context), -1);
    EXPECT_EQ(mInput.GetMouseWheelState(context + 1), 0);

    scroll->setScrollingMotion(GUIEventAdapter::SCROLL_UP);
    Send(*scroll);
    // The latest event replaces the one before; adding them up would give 0 here.
    EXPECT_EQ(mInput.GetMouseWheelState(context), 1);

    scroll->setScrollingMotion(GUIEventAdapter::SCROLL_LEFT);
    Send(*scroll);
    // Sideways scrolling has no value of its own and sets the wheel back to 0.
    EXPECT_EQ(mInput.GetMouseWheelState(context), 0);
}

TEST_F(OSGInputInterfaceTest, TouchCountsBeganMovedAndStationaryPoints)
{
    // Touch points travel with ordinary button and move events, so a push is enough to deliver
    // three of them.
    osg::ref_ptr<GUIEventAdapter> push = Button(GUIEventAdapter::PUSH, GUIEventAdapter::LEFT_MOUSE_BUTTON);
    push->addTouchPoint(7, GUIEventAdapter::TOUCH_BEGAN, 10, 20, 1);
    push->addTouchPoint(8, GUIEventAdapter::TOUCH_ENDED, 30, 40, 2);
    push->addTouchPoint(9, GUIEventAdapter::TOUCH_STATIONERY, 50, 60, 3);
    Send(*push);
    // The ended point is left out of the count but stays in the list, so a caller can still see
    // where the finger was lifted. Do not use the count as the size of the list.
    EXPECT_EQ(mInput.GetNumTouches(), 2u);
    const std::vector<Velmora::TouchPoint> touches = mInput.GetTouches();
    ASSERT_EQ(touches.size(), 3u);
    EXPECT_EQ(touches[1].id, 8u);
    EXPECT_EQ(touches[1].x, 30.0f);
    EXPECT_EQ(touches[1].y, 40.0f);
    EXPECT_EQ(touches[1].tapCount, 2u);
    EXPECT_EQ(touches[1].phase, Velmora::TouchPhase::ENDED);
    EXPECT_EQ(touches[2].phase, Velmora::TouchPhase::STATIONARY);

    // Each event with touch points replaces the list, so the points 8 and 9 are gone afterwards.
    osg::ref_ptr<GUIEventAdapter> release = Button(GUIEventAdapter::RELEASE, GUIEventAdapter::LEFT_MOUSE_BUTTON);
    release->addTouchPoint(7, GUIEventAdapter::TOUCH_MOVED, 11, 21, 1);
    Send(*release);
    EXPECT_EQ(mInput.GetNumTouches(), 1u);
    EXPECT_EQ(mInput.GetTouches().size(), 1u);
}

// A callback that answers true does not stop the walk; those after it are told that the event is
// handled.
TEST_F(OSGInputInterfaceTest, CallbacksRunInOrderWithARunningHandledFlag)
{
    const std::string at = " @" + std::to_string(Context());
    mInput.AddInputCallback(new JournalCallback(mJournal, "first", true));
    mInput.AddInputCallback(new JournalCallback(mJournal, "second", false));
    osg::ref_ptr<GUIEventAdapter> down = Key(GUIEventAdapter::KEYDOWN, 'a');
    Send(*down);
    // The second callback answers false, which does not take the flag back: once true, it stays
    // true and is written to the toolkit event at the end.
    EXPECT_EQ(mJournal, (std::vector<std::string>{"first KeyDown a" + at, "second KeyDown a handled" + at}));
    EXPECT_TRUE(down->getHandled());

    // An event that arrives handled still updates the state first.
    mJournal.clear();
    osg::ref_ptr<GUIEventAdapter> up = Key(GUIEventAdapter::KEYUP, 'a');
    up->setHandled(true);
    Send(*up);
    EXPECT_TRUE(mInput.GetKeyUp("a", Context()));
    // The flag the event arrives with is the starting value, so even the first callback sees it as
    // handled.
    EXPECT_EQ(mJournal, (std::vector<std::string>{"first KeyUp a handled" + at, "second KeyUp a handled" + at}));
}

TEST_F(OSGInputInterfaceTest, UnhandledEventStaysUnmarked)
{
    mInput.AddInputCallback(new JournalCallback(mJournal, "only", false));
    osg::ref_ptr<GUIEventAdapter> scroll = Event(GUIEventAdapter::SCROLL);
    scroll->setScrollingMotion(GUIEventAdapter::SCROLL_UP);
    Send(*scroll);
    EXPECT_EQ(mJournal, std::vector<std::string>{"only MouseWheel 1 @" + std::to_string(Context())});
    // The mark is left alone when no callback claims the event, so later toolkit handlers still
    // see it as free.
    EXPECT_FALSE(scroll->getHandled());
}

// The interface owns what is added to it. Removal passes ownership back to the caller, and adding
// the same object twice must not lead to two deletions.
TEST_F(OSGInputInterfaceTest, CallbacksAreOwnedAndDeletedOnceHandedBackOnRemoval)
{
    int deletions = 0;
    auto* twice = new JournalCallback(mJournal, "twice", false, &deletions);
    auto* removed = new JournalCallback(mJournal, "removed", false, &deletions);
    {
        OSGInputInterface input(mPump);
        input.AddInputCallback(twice);
        input.AddInputCallback(removed);
        input.AddInputCallback(twice);
        input.GetEventHandler()->handle(*Key(GUIEventAdapter::KEYDOWN, 'x'), mActions, nullptr, nullptr);
        // One call for each registration: "twice" runs two times and "removed" once.
        EXPECT_EQ(mJournal.size(), 3u);

        EXPECT_TRUE(input.RemoveInputCallback(removed));
        // A second removal finds nothing and says so by returning false.
        EXPECT_FALSE(input.RemoveInputCallback(removed));
        // Takes away one of the two registrations; the object stays registered through the other,
        // so the caller may not delete it yet.
        EXPECT_TRUE(input.RemoveInputCallback(twice));
        mJournal.clear();
        input.GetEventHandler()->handle(*Key(GUIEventAdapter::KEYDOWN, 'x'), mActions, nullptr, nullptr);
        EXPECT_EQ(mJournal.size(), 1u);
    }
    // Counted after the interface is gone: the one deletion is that of "twice". The removed
    // callback was not touched and is deleted by the test itself.
    EXPECT_EQ(deletions, 1);
    delete removed;
}

TEST_F(OSGInputInterfaceTest, CloseWindowEmitsWindowClosedAtOnceWithoutCallbacks)
{
    // Has to listen before the event is sent, because the message goes out during the handler call
    // and is not queued for later.
    VelmoraTest::MessageRecorder recorder(mPump, {Velmora::WindowClosedMessage::TYPE});
    mInput.AddInputCallback(new JournalCallback(mJournal, "cb", true));
    // The window's name is how receivers of the message can tell which window was closed.
    mWindow->setName("defaultView");
    Send(*Event(GUIEventAdapter::CLOSE_WINDOW));
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(static_cast<const Velmora::WindowClosedMessage&>(*recorder.Messages()[0]).GetName(), "defaultView");
    EXPECT_TRUE(mJournal.empty());
}

TEST_F(OSGInputInterfaceTest, UserEventWithEnterLeaveDataReachesEveryCallback)
{
    const std::string at = " @" + std::to_string(Context());
    mInput.AddInputCallback(new JournalCallback(mJournal, "first", true));
    mInput.AddInputCallback(new JournalCallback(mJournal, "second", false));
    osg::ref_ptr<GUIEventAdapter> user = Event(GUIEventAdapter::USER);
    // A user event without the enter or leave data is none of the interface's business, so no
    // callback hears of it.
    Send(*user);
    EXPECT_TRUE(mJournal.empty());

    user->setUserData(new VelmoraOSG::MouseEnterLeaveEvent(true));
    Send(*user);
    EXPECT_EQ(mJournal,
              (std::vector<std::string>{"first MouseEnterLeave true" + at, "second MouseEnterLeave true" + at}));
    // The callback has no return value here, so an enter or leave cannot be claimed and the event
    // stays unmarked.
    EXPECT_FALSE(user->getHandled());
}

TEST_F(OSGInputInterfaceTest, EventsWithoutALiveContextOrStateAreDropped)
{
    mInput.AddInputCallback(new JournalCallback(mJournal, "cb", false));
    osg::ref_ptr<GUIEventAdapter> noContext = Key(GUIEventAdapter::KEYDOWN, 'a');
    noContext->setGraphicsContext(nullptr);
    osg::ref_ptr<GUIEventAdapter> expired = Key(GUIEventAdapter::KEYDOWN, 'a');
    {
        // Lives just to the end of this block. The event does not keep its context alive, so
        // afterwards it refers to a window that no longer exists.
        osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> closed = new osgViewer::GraphicsWindowEmbedded(0, 0, 8, 8);
        expired->setGraphicsContext(closed.get());
    }
    osg::ref_ptr<WarpRecordingWindow> stateless = new WarpRecordingWindow;
    // Read before the state is removed, because the ID is stored in the state and is needed for
    // the query below.
    const unsigned int statelessContext = stateless->getState()->getContextID();
    stateless->setState(nullptr);
    osg::ref_ptr<GUIEventAdapter> noState = Key(GUIEventAdapter::KEYDOWN, 'a');
    noState->setGraphicsContext(stateless.get());

    // The three ways of having no usable context ID: none given, one that has been destroyed, and
    // one without a state.
    for (const GUIEventAdapter* event : {noContext.get(), expired.get(), noState.get()})
    {
        Send(*event);
    }
    EXPECT_FALSE(mInput.AnyKeyDown());
    EXPECT_FALSE(mInput.GetKey("a", statelessContext));
    EXPECT_TRUE(mJournal.empty());
}

// The host deletes the entity manager first: closed windows are no longer announced on its
// pump, said once, while the input itself is still tracked.
TEST_F(OSGInputInterfaceTest, AfterTheEntityManagerIsGoneAClosedWindowIsNotAnnounced)
{
    auto entityManager = std::make_unique<Velmora::EntityManager>();
    OSGInputInterface input(entityManager->GetMessagePump());
    // The interface was given the manager's own pump, so from here on that pump must not be used.
    entityManager.reset();

    VelmoraTest::LogCapture log;
    // Closing twice shows that the message about it is logged once, not for each window.
    for (int close = 0; close < 2; ++close)
    {
        input.GetEventHandler()->handle(*Event(GUIEventAdapter::CLOSE_WINDOW), mActions, nullptr, nullptr);
    }
    input.GetEventHandler()->handle(*Key(GUIEventAdapter::KEYDOWN, 'a'), mActions, nullptr, nullptr);
    EXPECT_TRUE(input.GetKeyDown("a", Context()));
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"The entity manager has stopped: closed windows are not announced"});
}

// A typo in a key name must not read as a key whose event carried code 0.
TEST_F(OSGInputInterfaceTest, UnknownKeyNamesReadAsNotPressedAndAreLoggedOncePerName)
{
    VelmoraTest::LogCapture log;
    // Leaves code 0 held, down and up in the same frame. An unknown name also resolves to 0, so a
    // plain lookup by code would answer true to all three queries below.
    Send(*Key(GUIEventAdapter::KEYDOWN, 0));
    Send(*Key(GUIEventAdapter::KEYUP, 0));
    Send(*Key(GUIEventAdapter::KEYDOWN, 0));
    // The repeated typo has to be logged once even though each pass asks three times. An empty
    // name counts as unknown too.
    for (const char* name : {"Spcae", "Spcae", "", "Esc"})
    {
        EXPECT_FALSE(mInput.GetKey(name, Context())) << name;
        EXPECT_FALSE(mInput.GetKeyDown(name, Context())) << name;
        EXPECT_FALSE(mInput.GetKeyUp(name, Context())) << name;
    }
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Unknown key name: 'Spcae'", "Unknown key name: ''",
                                                     "Unknown key name: 'Esc'"}));
}

// Pointer coordinates far outside any window are clamped before they become whole pixels.
TEST_F(OSGInputInterfaceTest, HugePointerCoordinatesAreClampedToWholePixels)
{
    // Such values do not fit into an int, and converting them without a limit is undefined in C++.
    // The limit is one million pixels either way; y becomes positive because it is flipped to
    // count from the bottom.
    Send(*Move(1.0e30f, -1.0e30f));
    EXPECT_EQ(Axis("MouseXRaw"), 1.0e6);
    EXPECT_EQ(Axis("MouseYRaw"), 1.0e6);
    Send(*Move(-1.0e30f, std::nanf("")));
    EXPECT_EQ(Axis("MouseXRaw"), -1.0e6);
    // The delta is taken between the clamped positions, from 1.0e6 to -1.0e6.
    EXPECT_EQ(Axis("MouseDeltaXRaw"), -2.0e6);
    // NaN is treated as pixel 0 from the top, which is 600 from the bottom.
    EXPECT_EQ(Axis("MouseYRaw"), 600.0);

    // Just above the range of a 32-bit int, and this time without the flip, so the other way of
    // computing y is covered as well.
    osg::ref_ptr<GUIEventAdapter> upwards = Move(0.0f, 3.0e9f);
    upwards->setMouseYOrientation(GUIEventAdapter::Y_INCREASING_UPWARDS);
    Send(*upwards);
    EXPECT_EQ(Axis("MouseYRaw"), 1.0e6);
}

/// Runs an action on the list of callbacks when a key goes down or the pointer enters, after
/// noting the call in the journal.
class ListChangingCallback : public Velmora::InputCallbackInterface
{
public:
    ListChangingCallback(std::vector<std::string>& journal, const std::string& tag)
        : mJournal(journal)
        , mTag(tag)
    {
    }

    // Answers false so that the handled flag plays no part in these tests.
    bool KeyDown(const std::string&, bool, unsigned int) override
    {
        Run();
        return false;
    }
    void MouseEnterLeave(bool, unsigned int) override { Run(); }

    // Set after construction because the action usually needs the callback's own pointer. Left
    // empty, the callback just notes its call.
    std::function<void()> action;

private:
    void Run()
    {
        // Noted before the action runs, so the journal keeps the order of the calls whatever the
        // action does to the list.
        mJournal.push_back(mTag);
        if (action)
        {
            action();
        }
    }

    std::vector<std::string>& mJournal;
    std::string mTag;
};

// Both walks over the callbacks: one that removes itself, one that removes a
// later one, and one that adds another, while the rest each see the event once.
TEST_F(OSGInputInterfaceTest, EveryCallbackRegisteredAndNotRemovedBeforeItsTurnSeesTheEvent)
{
    // A key event and an enter event, because the two kinds are handed to the callbacks by
    // separate walks.
    const osg::ref_ptr<GUIEventAdapter> key = Key(GUIEventAdapter::KEYDOWN, 'a');
    const osg::ref_ptr<GUIEventAdapter> enter = Event(GUIEventAdapter::USER);
    enter->setUserData(new VelmoraOSG::MouseEnterLeaveEvent(true));
    for (const GUIEventAdapter* event : {key.get(), enter.get()})
    {
        std::vector<std::string> journal;
        OSGInputInterface input(mPump);
        auto* leaving = new ListChangingCallback(journal, "leaving");
        auto* next = new ListChangingCallback(journal, "next");
        auto* remover = new ListChangingCallback(journal, "remover");
        auto* removed = new ListChangingCallback(journal, "removed");
        auto* adder = new ListChangingCallback(journal, "adder");
        auto* last = new ListChangingCallback(journal, "last");
        // A callback removed from the interface belongs to the caller again, so these two need an
        // owner here. The others are deleted by the interface.
        const std::unique_ptr<ListChangingCallback> leavingOwner(leaving);
        const std::unique_ptr<ListChangingCallback> removedOwner(removed);
        // Removing the current entry moves the later ones up by one, so a walk by plain index
        // would skip "next".
        leaving->action = [&input, leaving] { input.RemoveInputCallback(leaving); };
        remover->action = [&input, removed] { input.RemoveInputCallback(removed); };
        adder->action = [&input, &journal, adder] {
            input.AddInputCallback(new ListChangingCallback(journal, "added"));
            // Clears itself so that the second event does not add yet another callback.
            adder->action = nullptr;
        };
        for (ListChangingCallback* callback : {leaving, next, remover, removed, adder, last})
        {
            input.AddInputCallback(callback);
        }

        input.GetEventHandler()->handle(*event, mActions, nullptr, nullptr);
        // "removed" was taken out before its turn and is not called. "added" joined during the
        // walk and has to wait, so it is missing as well.
        EXPECT_EQ(journal, (std::vector<std::string>{"leaving", "next", "remover", "adder", "last"}));

        journal.clear();
        input.GetEventHandler()->handle(*event, mActions, nullptr, nullptr);
        // The second event shows the list as it now stands, with the new callback at the end.
        EXPECT_EQ(journal, (std::vector<std::string>{"next", "remover", "adder", "last", "added"}));
    }
}

/// A callback whose storage is one slot handed out again as soon as it is freed, as an allocator
/// without quarantine reuses the memory of a deleted object at once.
class SlotCallback : public ListChangingCallback
{
public:
    using ListChangingCallback::ListChangingCallback;

    // Always hands out the same address, so just one object may exist at a time; the checks fail
    // the test if the slot is taken or too small. They are EXPECT because the function returns a
    // value.
    static void* operator new(std::size_t size)
    {
        EXPECT_LE(size, sizeof(sSlot));
        EXPECT_FALSE(sTaken);
        sTaken = true;
        return sSlot;
    }
    // Frees the slot for the next object; the storage is static, so nothing else has to be
    // released.
    static void operator delete(void*) { sTaken = false; }

private:
    // Aligned for any ordinary type, as memory from operator new has to be.
    alignas(std::max_align_t) static unsigned char sSlot[256];
    static bool sTaken;
};

alignas(std::max_align_t) unsigned char SlotCallback::sSlot[256];
bool SlotCallback::sTaken = false;

// A callback removed and deleted during a walk, and one registered in the same walk at its
// address: the newcomer waits for the next event like any callback added meanwhile.
TEST_F(OSGInputInterfaceTest, ACallbackAddedDuringAWalkAtTheAddressOfARemovedOneWaitsForTheNextEvent)
{
    std::vector<std::string> journal;
    auto* replacer = new ListChangingCallback(journal, "replacer");
    auto* removed = new SlotCallback(journal, "removed");
    SlotCallback* added = nullptr;
    // Runs inside the walk, before the turn of "removed", and swaps that entry for a new object at
    // the same address.
    replacer->action = [&] {
        ASSERT_TRUE(mInput.RemoveInputCallback(removed));
        // Allowed because a successful removal hands the object back, even in the middle of a
        // walk.
        delete removed;
        added = new SlotCallback(journal, "added");
        // Confirms the situation being tested: with equal addresses, a walk that recognises
        // callbacks by pointer alone would take the new one for the old and call it at once.
        ASSERT_EQ(static_cast<void*>(added), static_cast<void*>(removed));
        mInput.AddInputCallback(added);
        replacer->action = nullptr;
    };
    mInput.AddInputCallback(replacer);
    mInput.AddInputCallback(removed);

    Send(*Key(GUIEventAdapter::KEYDOWN, 'a'));
    // Neither the removed callback nor its replacement may appear for this event.
    EXPECT_EQ(journal, std::vector<std::string>{"replacer"});
    journal.clear();
    Send(*Key(GUIEventAdapter::KEYDOWN, 'a'));
    // The replacement is a regular entry from the next event on.
    EXPECT_EQ(journal, (std::vector<std::string>{"replacer", "added"}));
}

using OSGInputInterfaceInViewerTest = VelmoraTest::BindingTest;

// Deleting the interface takes its handler out of the viewer's views and uninstalls it; a view
// outside the viewer that still holds the handler reaches nothing through it.
TEST_F(OSGInputInterfaceInViewerTest, DeletedInterfaceLeavesTheViewsAndItsHandlerReachesNothing)
{
    auto input = std::make_unique<OSGInputInterface>(GetMessagePump());
    Velmora::SetInputInterface(input.get());
    // The handler is reference counted and held here and by both views, so it outlives the
    // interface that created it.
    const osg::ref_ptr<OSGInputInterface::EventHandler> handler = input->GetEventHandler();
    GetView().addEventHandler(handler.get());
    // Gives queued events a context, so they would not be dropped for the lack of one.
    GetView().getEventQueue()->setGraphicsContext(&GetWindow());
    osg::ref_ptr<osgViewer::View> outside = new osgViewer::View;
    outside->addEventHandler(handler.get());

    // Must take the handler out of the views, cut its link back to the interface and clear the
    // global pointer.
    input.reset();
    EXPECT_EQ(Velmora::GetInputInterface(), nullptr);
    const osgViewer::View::EventHandlers& handlers = GetView().getEventHandlers();
    // The view may not keep the handler, or it would go on passing events to something that no
    // longer has an interface behind it.
    EXPECT_EQ(std::count(handlers.begin(), handlers.end(), handler.get()), 0);

    // Runs a whole frame with a key waiting, to show that the viewer works on after the handler
    // has been taken out.
    GetView().getEventQueue()->keyPress('a');
    GetViewer().advance();
    GetViewer().eventTraversal();
    // Built by hand because the outside view is not part of the viewer and so gets no event
    // traversal.
    osg::ref_ptr<GUIEventAdapter> key = new GUIEventAdapter;
    key->setEventType(GUIEventAdapter::KEYDOWN);
    key->setKey('a');
    key->setGraphicsContext(&GetWindow());
    StubActionAdapter actions;
    // The call must return normally without using the deleted interface.
    EXPECT_FALSE(handler->handle(*key, actions, outside.get(), nullptr));
}

}  // namespace
