/*
 * Turns window toolkit events into input state that can be polled and into calls on registered
 * callbacks. Views hold a small handler object that forwards events to the interface, which first
 * clears one-frame state when a new frame begins and then dispatches by event type. Keys and
 * buttons are stored as pairs of graphics context id and code, so windows do not mix. The key,
 * button, move and wheel handlers update that state before notifying callbacks, so a callback that
 * polls sees the event it is told about. The message pump is used to announce closed windows until
 * the stop message arrives.
 */
#include <VelmoraOSG/osginputinterface.h>

#include <VelmoraOSG/mouseenterleaveevent.h>
#include <VelmoraOSG/osgsysteminterface.h>

#include <Velmora/log.h>
#include <Velmora/messagepump.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <osg/FrameStamp>
#include <osg/GraphicsContext>
#include <osg/NodeVisitor>
#include <osg/State>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>
#include <osgViewer/ViewerBase>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace VelmoraOSG {

namespace {

// Pairs a public key name with the toolkit's code. Two names may share a code, such as Prior and
// Page_Up, but a name must appear once, because the constructor keys a map by it.
struct KeyNameEntry
{
    const char* name;
    osgGA::GUIEventAdapter::KeySymbol code;
};

// Letters are named in lower case only; shifted letters arrive as upper-case codes without a name.
const KeyNameEntry kKeyNameTable[] = {
    {"0", osgGA::GUIEventAdapter::KEY_0},
    {"1", osgGA::GUIEventAdapter::KEY_1},
    {"2", osgGA::GUIEventAdapter::KEY_2},
    {"3", osgGA::GUIEventAdapter::KEY_3},
    {"4", osgGA::GUIEventAdapter::KEY_4},
    {"5", osgGA::GUIEventAdapter::KEY_5},
    {"6", osgGA::GUIEventAdapter::KEY_6},
    {"7", osgGA::GUIEventAdapter::KEY_7},
    {"8", osgGA::GUIEventAdapter::KEY_8},
    {"9", osgGA::GUIEventAdapter::KEY_9},
    {"a", osgGA::GUIEventAdapter::KEY_A},
    {"b", osgGA::GUIEventAdapter::KEY_B},
    {"c", osgGA::GUIEventAdapter::KEY_C},
    {"d", osgGA::GUIEventAdapter::KEY_D},
    {"e", osgGA::GUIEventAdapter::KEY_E},
    {"f", osgGA::GUIEventAdapter::KEY_F},
    {"g", osgGA::GUIEventAdapter::KEY_G},
    {"h", osgGA::GUIEventAdapter::KEY_H},
    {"i", osgGA::GUIEventAdapter::KEY_I},
    {"j", osgGA::GUIEventAdapter::KEY_J},
    {"k", osgGA::GUIEventAdapter::KEY_K},
    {"l", osgGA::GUIEventAdapter::KEY_L},
    {"m", osgGA::GUIEventAdapter::KEY_M},
    {"n", osgGA::GUIEventAdapter::KEY_N},
    {"o", osgGA::GUIEventAdapter::KEY_O},
    {"p", osgGA::GUIEventAdapter::KEY_P},
    {"q", osgGA::GUIEventAdapter::KEY_Q},
    {"r", osgGA::GUIEventAdapter::KEY_R},
    {"s", osgGA::GUIEventAdapter::KEY_S},
    {"t", osgGA::GUIEventAdapter::KEY_T},
    {"u", osgGA::GUIEventAdapter::KEY_U},
    {"v", osgGA::GUIEventAdapter::KEY_V},
    {"w", osgGA::GUIEventAdapter::KEY_W},
    {"x", osgGA::GUIEventAdapter::KEY_X},
    {"y", osgGA::GUIEventAdapter::KEY_Y},
    {"z", osgGA::GUIEventAdapter::KEY_Z},
    {"Exclaim", osgGA::GUIEventAdapter::KEY_Exclaim},
    {"Quotedbl", osgGA::GUIEventAdapter::KEY_Quotedbl},
    {"Hash", osgGA::GUIEventAdapter::KEY_Hash},
    {"Dollar", osgGA::GUIEventAdapter::KEY_Dollar},
    {"Ampersand", osgGA::GUIEventAdapter::KEY_Ampersand},
    {"Quote", osgGA::GUIEventAdapter::KEY_Quote},
    {"Leftparen", osgGA::GUIEventAdapter::KEY_Leftparen},
    {"Rightparen", osgGA::GUIEventAdapter::KEY_Rightparen},
    {"Asterisk", osgGA::GUIEventAdapter::KEY_Asterisk},
    {"Plus", osgGA::GUIEventAdapter::KEY_Plus},
    {"Comma", osgGA::GUIEventAdapter::KEY_Comma},
    {"Minus", osgGA::GUIEventAdapter::KEY_Minus},
    {"Period", osgGA::GUIEventAdapter::KEY_Period},
    {"Slash", osgGA::GUIEventAdapter::KEY_Slash},
    {"Colon", osgGA::GUIEventAdapter::KEY_Colon},
    {"Semicolon", osgGA::GUIEventAdapter::KEY_Semicolon},
    {"Less", osgGA::GUIEventAdapter::KEY_Less},
    {"Equals", osgGA::GUIEventAdapter::KEY_Equals},
    {"Greater", osgGA::GUIEventAdapter::KEY_Greater},
    {"Question", osgGA::GUIEventAdapter::KEY_Question},
    {"At", osgGA::GUIEventAdapter::KEY_At},
    {"Leftbracket", osgGA::GUIEventAdapter::KEY_Leftbracket},
    {"Backslash", osgGA::GUIEventAdapter::KEY_Backslash},
    {"Rightbracket", osgGA::GUIEventAdapter::KEY_Rightbracket},
    {"Caret", osgGA::GUIEventAdapter::KEY_Caret},
    {"Underscore", osgGA::GUIEventAdapter::KEY_Underscore},
    {"Backquote", osgGA::GUIEventAdapter::KEY_Backquote},
    {"Space", osgGA::GUIEventAdapter::KEY_Space},
    {"BackSpace", osgGA::GUIEventAdapter::KEY_BackSpace},
    {"Tab", osgGA::GUIEventAdapter::KEY_Tab},
    {"Linefeed", osgGA::GUIEventAdapter::KEY_Linefeed},
    {"Clear", osgGA::GUIEventAdapter::KEY_Clear},
    {"Return", osgGA::GUIEventAdapter::KEY_Return},
    {"Pause", osgGA::GUIEventAdapter::KEY_Pause},
    {"Scroll_Lock", osgGA::GUIEventAdapter::KEY_Scroll_Lock},
    {"Sys_Req", osgGA::GUIEventAdapter::KEY_Sys_Req},
    {"Escape", osgGA::GUIEventAdapter::KEY_Escape},
    {"Delete", osgGA::GUIEventAdapter::KEY_Delete},
    {"Home", osgGA::GUIEventAdapter::KEY_Home},
    {"Left", osgGA::GUIEventAdapter::KEY_Left},
    {"Up", osgGA::GUIEventAdapter::KEY_Up},
    {"Right", osgGA::GUIEventAdapter::KEY_Right},
    {"Down", osgGA::GUIEventAdapter::KEY_Down},
    {"Prior", osgGA::GUIEventAdapter::KEY_Prior},
    {"Page_Up", osgGA::GUIEventAdapter::KEY_Page_Up},
    {"Next", osgGA::GUIEventAdapter::KEY_Next},
    {"Page_Down", osgGA::GUIEventAdapter::KEY_Page_Down},
    {"End", osgGA::GUIEventAdapter::KEY_End},
    {"Begin", osgGA::GUIEventAdapter::KEY_Begin},
    {"Select", osgGA::GUIEventAdapter::KEY_Select},
    {"Print", osgGA::GUIEventAdapter::KEY_Print},
    {"Execute", osgGA::GUIEventAdapter::KEY_Execute},
    {"Insert", osgGA::GUIEventAdapter::KEY_Insert},
    {"Undo", osgGA::GUIEventAdapter::KEY_Undo},
    {"Redo", osgGA::GUIEventAdapter::KEY_Redo},
    {"Menu", osgGA::GUIEventAdapter::KEY_Menu},
    {"Find", osgGA::GUIEventAdapter::KEY_Find},
    {"Cancel", osgGA::GUIEventAdapter::KEY_Cancel},
    {"Help", osgGA::GUIEventAdapter::KEY_Help},
    {"Break", osgGA::GUIEventAdapter::KEY_Break},
    {"Mode_switch", osgGA::GUIEventAdapter::KEY_Mode_switch},
    {"Script_switch", osgGA::GUIEventAdapter::KEY_Script_switch},
    {"Num_Lock", osgGA::GUIEventAdapter::KEY_Num_Lock},
    {"KP_Space", osgGA::GUIEventAdapter::KEY_KP_Space},
    {"KP_Tab", osgGA::GUIEventAdapter::KEY_KP_Tab},
    {"KP_Enter", osgGA::GUIEventAdapter::KEY_KP_Enter},
    {"KP_F1", osgGA::GUIEventAdapter::KEY_KP_F1},
    {"KP_F2", osgGA::GUIEventAdapter::KEY_KP_F2},
    {"KP_F3", osgGA::GUIEventAdapter::KEY_KP_F3},
    {"KP_F4", osgGA::GUIEventAdapter::KEY_KP_F4},
    {"KP_Home", osgGA::GUIEventAdapter::KEY_KP_Home},
    {"KP_Left", osgGA::GUIEventAdapter::KEY_KP_Left},
    {"KP_Up", osgGA::GUIEventAdapter::KEY_KP_Up},
    {"KP_Right", osgGA::GUIEventAdapter::KEY_KP_Right},
    {"KP_Down", osgGA::GUIEventAdapter::KEY_KP_Down},
    {"KP_Prior", osgGA::GUIEventAdapter::KEY_KP_Prior},
    {"KP_Page_Up", osgGA::GUIEventAdapter::KEY_KP_Page_Up},
    {"KP_Next", osgGA::GUIEventAdapter::KEY_KP_Next},
    {"KP_Page_Down", osgGA::GUIEventAdapter::KEY_KP_Page_Down},
    {"KP_End", osgGA::GUIEventAdapter::KEY_KP_End},
    {"KP_Begin", osgGA::GUIEventAdapter::KEY_KP_Begin},
    {"KP_Insert", osgGA::GUIEventAdapter::KEY_KP_Insert},
    {"KP_Delete", osgGA::GUIEventAdapter::KEY_KP_Delete},
    {"KP_Equal", osgGA::GUIEventAdapter::KEY_KP_Equal},
    {"KP_Multiply", osgGA::GUIEventAdapter::KEY_KP_Multiply},
    {"KP_Add", osgGA::GUIEventAdapter::KEY_KP_Add},
    {"KP_Separator", osgGA::GUIEventAdapter::KEY_KP_Separator},
    {"KP_Subtract", osgGA::GUIEventAdapter::KEY_KP_Subtract},
    {"KP_Decimal", osgGA::GUIEventAdapter::KEY_KP_Decimal},
    {"KP_Divide", osgGA::GUIEventAdapter::KEY_KP_Divide},
    {"KP_0", osgGA::GUIEventAdapter::KEY_KP_0},
    {"KP_1", osgGA::GUIEventAdapter::KEY_KP_1},
    {"KP_2", osgGA::GUIEventAdapter::KEY_KP_2},
    {"KP_3", osgGA::GUIEventAdapter::KEY_KP_3},
    {"KP_4", osgGA::GUIEventAdapter::KEY_KP_4},
    {"KP_5", osgGA::GUIEventAdapter::KEY_KP_5},
    {"KP_6", osgGA::GUIEventAdapter::KEY_KP_6},
    {"KP_7", osgGA::GUIEventAdapter::KEY_KP_7},
    {"KP_8", osgGA::GUIEventAdapter::KEY_KP_8},
    {"KP_9", osgGA::GUIEventAdapter::KEY_KP_9},
    {"F1", osgGA::GUIEventAdapter::KEY_F1},
    {"F2", osgGA::GUIEventAdapter::KEY_F2},
    {"F3", osgGA::GUIEventAdapter::KEY_F3},
    {"F4", osgGA::GUIEventAdapter::KEY_F4},
    {"F5", osgGA::GUIEventAdapter::KEY_F5},
    {"F6", osgGA::GUIEventAdapter::KEY_F6},
    {"F7", osgGA::GUIEventAdapter::KEY_F7},
    {"F8", osgGA::GUIEventAdapter::KEY_F8},
    {"F9", osgGA::GUIEventAdapter::KEY_F9},
    {"F10", osgGA::GUIEventAdapter::KEY_F10},
    {"F11", osgGA::GUIEventAdapter::KEY_F11},
    {"F12", osgGA::GUIEventAdapter::KEY_F12},
    {"F13", osgGA::GUIEventAdapter::KEY_F13},
    {"F14", osgGA::GUIEventAdapter::KEY_F14},
    {"F15", osgGA::GUIEventAdapter::KEY_F15},
    {"F16", osgGA::GUIEventAdapter::KEY_F16},
    {"F17", osgGA::GUIEventAdapter::KEY_F17},
    {"F18", osgGA::GUIEventAdapter::KEY_F18},
    {"F19", osgGA::GUIEventAdapter::KEY_F19},
    {"F20", osgGA::GUIEventAdapter::KEY_F20},
    {"F21", osgGA::GUIEventAdapter::KEY_F21},
    {"F22", osgGA::GUIEventAdapter::KEY_F22},
    {"F23", osgGA::GUIEventAdapter::KEY_F23},
    {"F24", osgGA::GUIEventAdapter::KEY_F24},
    {"F25", osgGA::GUIEventAdapter::KEY_F25},
    {"F26", osgGA::GUIEventAdapter::KEY_F26},
    {"F27", osgGA::GUIEventAdapter::KEY_F27},
    {"F28", osgGA::GUIEventAdapter::KEY_F28},
    {"F29", osgGA::GUIEventAdapter::KEY_F29},
    {"F30", osgGA::GUIEventAdapter::KEY_F30},
    {"F31", osgGA::GUIEventAdapter::KEY_F31},
    {"F32", osgGA::GUIEventAdapter::KEY_F32},
    {"F33", osgGA::GUIEventAdapter::KEY_F33},
    {"F34", osgGA::GUIEventAdapter::KEY_F34},
    {"F35", osgGA::GUIEventAdapter::KEY_F35},
    {"Shift_L", osgGA::GUIEventAdapter::KEY_Shift_L},
    {"Shift_R", osgGA::GUIEventAdapter::KEY_Shift_R},
    {"Control_L", osgGA::GUIEventAdapter::KEY_Control_L},
    {"Control_R", osgGA::GUIEventAdapter::KEY_Control_R},
    {"Caps_Lock", osgGA::GUIEventAdapter::KEY_Caps_Lock},
    {"Shift_Lock", osgGA::GUIEventAdapter::KEY_Shift_Lock},
    {"Meta_L", osgGA::GUIEventAdapter::KEY_Meta_L},
    {"Meta_R", osgGA::GUIEventAdapter::KEY_Meta_R},
    {"Alt_L", osgGA::GUIEventAdapter::KEY_Alt_L},
    {"Alt_R", osgGA::GUIEventAdapter::KEY_Alt_R},
    {"Super_L", osgGA::GUIEventAdapter::KEY_Super_L},
    {"Super_R", osgGA::GUIEventAdapter::KEY_Super_R},
    {"Hyper_L", osgGA::GUIEventAdapter::KEY_Hyper_L},
    {"Hyper_R", osgGA::GUIEventAdapter::KEY_Hyper_R},
};

// The context id of an event that has a graphics context with a state.
unsigned int ContextIdOf(const osgGA::GUIEventAdapter& event)
{
    // Both pointers are dereferenced unchecked: handleInternal turns away events without a context
    // or state before a handler can get here.
    return event.getGraphicsContext()->getState()->getContextID();
}

// The toolkit numbers buttons 1 left, 2 middle, 4 right; ours are 0 left, 1 right, 2 middle.
int ConvertButton(int button)
{
    // Left 1 becomes 0 and right 4 becomes 1. Middle is 2 in both numberings, so it takes the
    // default branch with any further buttons, which keep the toolkit's number.
    switch (button)
    {
    case osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON:
        return 0;
    case osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON:
        return 1;
    default:
        return button;
    }
}

// Pointer coordinates come from the window system or a host unchecked; far outside any screen
// they would overflow int, and so would the deltas between them.
int ClampToPixel(double coordinate)
{
    // Two clamped coordinates differ by at most 2,000,000, which fits a 32-bit int with ample
    // room.
    constexpr double kLimit = 1.0e6;
    // NaN has to be caught first: std::clamp would hand it back unchanged, and converting NaN to
    // int is undefined.
    if (std::isnan(coordinate))
    {
        return 0;
    }
    // The cast cuts towards zero, so 12.7 becomes 12 and -0.5 becomes 0.
    return static_cast<int>(std::clamp(coordinate, -kLimit, kLimit));
}

// A context id that has had no events is simply not found, so polling an unknown window gives
// false rather than an error.
bool Contains(const std::set<std::pair<unsigned int, int>>& codes, unsigned int contextId, int code)
{
    return codes.count({contextId, code}) != 0;
}

}  // namespace

// Keeps a plain pointer without ownership. The interface's destructor sets it to null, since views
// may keep the handler alive longer.
OSGInputInterface::EventHandler::EventHandler(OSGInputInterface& inputInterface)
    : mInputInterface(&inputInterface)
{
}

bool OSGInputInterface::EventHandler::handle(const osgGA::GUIEventAdapter& event,
                                             osgGA::GUIActionAdapter& actionAdapter, osg::Object* object,
                                             osg::NodeVisitor* visitor)
{
    // Once the interface is gone the null test makes this return false, so a view still holding
    // the handler sees its events as not handled.
    return mInputInterface != nullptr && mInputInterface->handle(event, actionAdapter, object, visitor);
}

// Builds the lookup maps in both directions and subscribes to the stop message. The handler merely
// stores the address of the interface here; adding it to the views is left to the host.
OSGInputInterface::OSGInputInterface(Velmora::MessagePump& messagePump)
    : mEventHandler(new EventHandler(*this))
    , mMessagePump(&messagePump)
{
    for (const KeyNameEntry& entry : kKeyNameTable)
    {
        mKeySymbols[entry.name] = entry.code;
    }
    // In the names' byte order, so of two names for one code the later one names the code.
    for (const auto& symbol : mKeySymbols)
    {
        // Prior and Page_Up share a code, and Prior sorts later, so that key is reported as Prior.
        // Next and Page_Down also share one, and there Page_Down wins. Polling works with either
        // name, because it goes through mKeySymbols.
        mKeyNames[symbol.second] = symbol.first;
    }
    // The subscription leads to OnStopSystem, which drops the pump pointer so that a window closed
    // after the stop does not reach a pump that may be gone.
    mSubscriptions.Add(Velmora::StopSystemMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &OSGInputInterface::OnStopSystem),
                       "OSGInputInterface::OnStopSystem", Velmora::MessagePump::PRIORITY_LOWEST);
    mSubscriptions.Register(messagePump);
}

// Cuts the links from outside first (handler, views, pump, global pointer) and deletes the
// callbacks last. Callbacks still registered here are owned by the interface.
OSGInputInterface::~OSGInputInterface()
{
    // The views hold the handler by reference and may outlive the interface; views of another
    // viewer cannot be found from here, so the handler itself forgets the interface first.
    mEventHandler->mInputInterface = nullptr;
    // The cast gives null when no system interface is set or when it is of another kind. The views
    // then keep the handler, which is harmless to them because its back pointer is already
    // cleared.
    auto* systemInterface = dynamic_cast<OSGSystemInterface*>(Velmora::GetSystemInterface());
    osgViewer::ViewerBase* viewer = systemInterface != nullptr ? systemInterface->GetViewer() : nullptr;
    if (viewer != nullptr)
    {
        osgViewer::ViewerBase::Views views;
        // Passing false asks for views that are not currently valid too, as they can also hold the
        // handler.
        viewer->getViews(views, false);
        for (osgViewer::View* view : views)
        {
            // Removing from the list does nothing for a view that does not have the handler, so
            // the views need not be checked beforehand.
            view->getEventHandlers().remove(mEventHandler.get());
        }
    }
    mSubscriptions.Unregister();
    // Another interface may have been installed in the meantime, and its registration must stay.
    if (Velmora::GetInputInterface() == this)
    {
        Velmora::SetInputInterface(nullptr);
    }

    // A callback added twice has two registrations. Collecting the pointers in a set makes sure it
    // is deleted once.
    std::set<Velmora::InputCallbackInterface*> distinct;
    for (const Registration& registration : mCallbacks)
    {
        distinct.insert(registration.callback);
    }
    // The loop runs over the local set, so a callback whose destructor calls RemoveInputCallback
    // does not disturb it.
    for (Velmora::InputCallbackInterface* callback : distinct)
    {
        delete callback;
    }
}

bool OSGInputInterface::GetMultiTouchEnabled() const
{
    return mMultiTouchEnabled;
}

void OSGInputInterface::SetMultiTouchEnabled(bool enabled)
{
    mMultiTouchEnabled = enabled;
}

bool OSGInputInterface::GetLockCursor() const
{
    return mLockCursor;
}

void OSGInputInterface::SetLockCursor(bool lock)
{
    // Takes effect at the next mouse move, where HandleMouseMove checks the flag; the pointer is
    // not moved here.
    mLockCursor = lock;
}

// Counts the points that were touching in the last multi-touch event. It can be smaller than the
// size of GetTouches, which also lists points that have just ended. Reset leaves both alone.
unsigned int OSGInputInterface::GetNumTouches() const
{
    return mNumTouches;
}

std::vector<Velmora::TouchPoint> OSGInputInterface::GetTouches() const
{
    return mTouches;
}

bool OSGInputInterface::GetKey(const std::string& name, unsigned int contextId) const
{
    // Held keys survive the frame reset and stay until their key-up event. A key tapped within one
    // frame is therefore not held here, while GetKeyDown and GetKeyUp are both true for it.
    return HasKey(mKeysHeld, name, contextId);
}

bool OSGInputInterface::GetKeyUp(const std::string& name, unsigned int contextId) const
{
    return HasKey(mKeysReleased, name, contextId);
}

bool OSGInputInterface::GetKeyDown(const std::string& name, unsigned int contextId) const
{
    // True for the frame in which a key-down event arrived. Repeated key-down events sent by the
    // window system while a key is held count again.
    return HasKey(mKeysPressed, name, contextId);
}

bool OSGInputInterface::AnyKeyDown() const
{
    // Looks across all windows and also counts codes that have no name, which GetKeyDown cannot
    // ask for.
    return !mKeysPressed.empty();
}

// Returns the names of the keys pressed this frame joined without separators, not typed text: 'a'
// followed by the space bar gives "aSpace". Keys without a name add nothing.
std::string OSGInputInterface::GetInputString() const
{
    return mInputString.str();
}

bool OSGInputInterface::GetMouseButton(int button, unsigned int contextId) const
{
    // Expects the converted numbering, 0 left, 1 right, 2 middle, because ConvertButton is applied
    // before a button is stored.
    return Contains(mButtonsHeld, contextId, button);
}

bool OSGInputInterface::GetMouseButtonDown(int button, unsigned int contextId) const
{
    return Contains(mButtonsPressed, contextId, button);
}

bool OSGInputInterface::GetMouseButtonUp(int button, unsigned int contextId) const
{
    return Contains(mButtonsReleased, contextId, button);
}

// Positions and deltas are shared by all windows and reflect the last move event, whichever window
// it came from. The raw axes are whole pixels returned as double. An unknown axis is logged on
// every call and reads as 0.
double OSGInputInterface::GetAxis(Velmora::StringId axis) const
{
    if (axis == MouseXId)
    {
        return mMouseX;
    }
    if (axis == MouseYId)
    {
        return mMouseY;
    }
    if (axis == MouseXRawId)
    {
        return mMouseXRaw;
    }
    if (axis == MouseYRawId)
    {
        return mMouseYRaw;
    }
    if (axis == MouseDeltaXId)
    {
        return mMouseDeltaX;
    }
    if (axis == MouseDeltaYId)
    {
        return mMouseDeltaY;
    }
    if (axis == MouseDeltaXRawId)
    {
        return mMouseDeltaXRaw;
    }
    if (axis == MouseDeltaYRawId)
    {
        return mMouseDeltaYRaw;
    }
    VELMORA_LOG_ERROR("Unknown axis:" << Velmora::GetStringFromSID(axis));
    return 0.0;
}

int OSGInputInterface::GetMouseWheelState(unsigned int contextId) const
{
    // Just one window's wheel state is kept, that of the latest scroll event, so other windows
    // read 0.
    return contextId == mWheelContextId ? mWheelState : 0;
}

// Takes ownership until the callback is removed. The pointer must not be null, since
// ForEachCallback dereferences it. Adding the same callback twice makes it run twice per event.
void OSGInputInterface::AddInputCallback(Velmora::InputCallbackInterface* callback)
{
    mCallbacks.push_back({mNextToken++, callback});
}

// Removes the earliest registration of the callback and does not delete it. Once its last
// registration is gone the caller is responsible for it again; while one remains, the destructor
// still deletes it.
bool OSGInputInterface::RemoveInputCallback(Velmora::InputCallbackInterface* callback)
{
    for (auto entry = mCallbacks.begin(); entry != mCallbacks.end(); ++entry)
    {
        if (entry->callback == callback)
        {
            // Erasing invalidates the loop's iterator, so the method returns at once instead of
            // looking for a second match.
            mCallbacks.erase(entry);
            return true;
        }
    }
    return false;
}

void OSGInputInterface::GetKeyNames(std::map<std::string, unsigned int>& names) const
{
    // Adds to the caller's map without clearing it, overwriting entries of the same name. Both
    // names of a shared code are included.
    for (const auto& symbol : mKeySymbols)
    {
        names[symbol.first] = symbol.second;
    }
}

// Calls the callbacks in the order they were added. One that is added during the walk is not in
// the copy and first hears of the next event.
template <typename Call>
void OSGInputInterface::ForEachCallback(Call call)
{
    // A callback may add or remove callbacks while it runs, so the walk goes over a copy and asks
    // the live list before each call: a removed callback may already be deleted, and another may
    // have been made at its address since, which only the token tells apart.
    const std::vector<Registration> registered = mCallbacks;
    for (const Registration& registration : registered)
    {
        // The reference points into the local copy, so it stays valid even if the callback just
        // called has changed mCallbacks.
        const auto standing = [&registration](const Registration& entry) { return entry.token == registration.token; };
        if (std::any_of(mCallbacks.begin(), mCallbacks.end(), standing))
        {
            call(*registration.callback);
        }
    }
}

// Passes an event to the callbacks along with whether something before them handled it. A handled
// event still reaches the remaining callbacks; it is up to them to look at the flag.
template <typename Notify>
void OSGInputInterface::NotifyCallbacks(const osgGA::GUIEventAdapter& event, Notify notify)
{
    bool handled = event.getHandled();
    // The call stands left of the || on purpose: the other way round, short-circuiting would skip
    // the callbacks after the first that handled the event. If the first returns true and the
    // second false, the second is passed true and the result stays true.
    ForEachCallback([&](Velmora::InputCallbackInterface& callback) { handled = notify(callback, handled) || handled; });
    if (handled && !event.getHandled())
    {
        event.setHandled(true);
    }
}

// Starts a new frame if needed, then records the event. A visitor with a frame stamp gives the
// frame number directly; without one the FRAME event has to mark the boundary.
bool OSGInputInterface::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&, osg::Object*,
                               osg::NodeVisitor* visitor)
{
    const osg::FrameStamp* frameStamp = visitor != nullptr ? visitor->getFrameStamp() : nullptr;
    if (frameStamp != nullptr)
    {
        // Views that share this handler each end their events with a FRAME event, so within a
        // traversal the frame number, not the FRAME event, tells where a new frame begins; a frame
        // without input then still forgets the previous frame's presses.
        if (!mHasFrameNumber || frameStamp->getFrameNumber() != mFrameNumber)
        {
            // The first event carrying a new frame number clears the old state, and later events
            // with that number add to it. mHasFrameNumber makes the very first event count as a
            // new frame whatever its number.
            Reset();
            mHasFrameNumber = true;
            mFrameNumber = frameStamp->getFrameNumber();
        }
    }
    else if (event.getEventType() == osgGA::GUIEventAdapter::FRAME)
    {
        // The FRAME event comes after a frame's other events: what they left stays readable
        // through the frame's update and goes with the next frame's first event.
        mResetPending = true;
    }
    else if (mResetPending)
    {
        // With PUSH, FRAME, MOVE, the press is still readable after FRAME and is forgotten here,
        // when MOVE arrives.
        Reset();
        mResetPending = false;
    }
    // Must come after the reset, or the event that opens a frame would have its own press or delta
    // wiped.
    handleInternal(event);
    // Handling is reported through the event's handled flag, which NotifyCallbacks sets, and not
    // through the return value.
    return false;
}

// Names are case-sensitive, and an unknown one gives 0. Key events may carry code 0 as well, so
// HasKey does its own lookup instead of calling this.
int OSGInputInterface::GetKeySymbol(const std::string& name) const
{
    const auto symbol = mKeySymbols.find(name);
    return symbol != mKeySymbols.end() ? symbol->second : 0;
}

bool OSGInputInterface::HasKey(const ContextCodes& codes, const std::string& name, unsigned int contextId) const
{
    // Key events may carry code 0, so an unknown name must not be asked for as that code.
    const auto symbol = mKeySymbols.find(name);
    if (symbol == mKeySymbols.end())
    {
        // The insert succeeds just the first time a name is seen, so code polling a misspelt name
        // each frame logs one error instead of flooding the log.
        if (mReportedUnknownKeys.insert(name).second)
        {
            VELMORA_LOG_ERROR("Unknown key name: '" << name << "'");
        }
        return false;
    }
    return Contains(codes, contextId, symbol->second);
}

// Dispatches one event to its handler. Events without a graphics context or state are dropped,
// because the stored state is keyed by context id.
bool OSGInputInterface::handleInternal(const osgGA::GUIEventAdapter& event)
{
    const osg::GraphicsContext* context = event.getGraphicsContext();
    if (context == nullptr || context->getState() == nullptr)
    {
        return false;
    }
    const osgGA::GUIEventAdapter::EventType type = event.getEventType();
    switch (type)
    {
    case osgGA::GUIEventAdapter::PUSH:
        HandleMouseDown(event);
        break;
    case osgGA::GUIEventAdapter::RELEASE:
        HandleMouseUp(event);
        break;
    case osgGA::GUIEventAdapter::DRAG:
    // Moves with and without a button down are treated alike; which buttons are down is tracked
    // from PUSH and RELEASE.
    case osgGA::GUIEventAdapter::MOVE:
        HandleMouseMove(event);
        break;
    case osgGA::GUIEventAdapter::KEYDOWN:
        HandleKeyDown(event);
        break;
    case osgGA::GUIEventAdapter::KEYUP:
        HandleKeyUp(event);
        break;
    case osgGA::GUIEventAdapter::SCROLL:
        HandleMouseWheel(event);
        break;
    case osgGA::GUIEventAdapter::CLOSE_WINDOW:
        AnnounceWindowClosed(context->getName());
        break;
    case osgGA::GUIEventAdapter::USER:
        HandleMouseEnterLeave(event);
        break;
    default:
        break;
    }
    const bool pointerEvent = type == osgGA::GUIEventAdapter::PUSH || type == osgGA::GUIEventAdapter::RELEASE ||
                              type == osgGA::GUIEventAdapter::DRAG || type == osgGA::GUIEventAdapter::MOVE;
    // Touch data comes on top of the ordinary pointer handling and is read after it. A mouse
    // callback that asks for touches during the same event therefore still gets those of the
    // previous one.
    if (pointerEvent && event.isMultiTouchEvent())
    {
        HandleMultiTouch(event);
    }
    return false;
}

void OSGInputInterface::HandleKeyDown(const osgGA::GUIEventAdapter& event)
{
    const unsigned int contextId = ContextIdOf(event);
    const int code = event.getKey();
    mKeysPressed.insert({contextId, code});
    mKeysHeld.insert({contextId, code});
    // An unmodified key of 0 identifies no key, and storing it would let unrelated keys share one
    // entry.
    if (event.getUnmodifiedKey() != 0)
    {
        mCodesByUnmodifiedKey[{contextId, event.getUnmodifiedKey()}] = code;
    }
    // The name is empty for a code outside the table, such as a shifted letter. Callbacks are
    // still called, with the empty name.
    const std::string name = KeyName(code);
    mInputString << name;
    NotifyCallbacks(event, [&](Velmora::InputCallbackInterface& callback, bool handled) {
        return callback.KeyDown(name, handled, contextId);
    });
}

// Clears the held state both for the code that arrives and for the code the same physical key went
// down with.
void OSGInputInterface::HandleKeyUp(const osgGA::GUIEventAdapter& event)
{
    const unsigned int contextId = ContextIdOf(event);
    const int code = event.getKey();
    mKeysReleased.insert({contextId, code});
    mKeysHeld.erase({contextId, code});
    // A modifier pressed or released while the key was down changes its code ('a' down, 'A' up):
    // the code that went down must not stay held.
    const auto pressed = mCodesByUnmodifiedKey.find({contextId, event.getUnmodifiedKey()});
    // If 'a' went down and 'A' comes up, erasing 'A' above changes nothing. The unmodified key 'a'
    // then finds the stored code 'a', and that one is taken out of the held set.
    if (event.getUnmodifiedKey() != 0 && pressed != mCodesByUnmodifiedKey.end())
    {
        // The stored code is read before the entry is erased, as erasing invalidates the iterator.
        mKeysHeld.erase({contextId, pressed->second});
        mCodesByUnmodifiedKey.erase(pressed);
    }
    const std::string name = KeyName(code);
    NotifyCallbacks(event, [&](Velmora::InputCallbackInterface& callback, bool handled) {
        return callback.KeyUp(name, handled, contextId);
    });
}

void OSGInputInterface::HandleMouseDown(const osgGA::GUIEventAdapter& event)
{
    const unsigned int contextId = ContextIdOf(event);
    // Converted once here, so the stored state and the callbacks use the same number: the right
    // button, 4 in the event, is 1 in both.
    const int button = ConvertButton(event.getButton());
    mButtonsHeld.insert({contextId, button});
    mButtonsPressed.insert({contextId, button});
    NotifyCallbacks(event, [&](Velmora::InputCallbackInterface& callback, bool handled) {
        return callback.MouseButtonDown(button, handled, contextId);
    });
}

void OSGInputInterface::HandleMouseUp(const osgGA::GUIEventAdapter& event)
{
    const unsigned int contextId = ContextIdOf(event);
    const int button = ConvertButton(event.getButton());
    // Leaves the pressed set untouched, so a click that begins and ends within one frame can still
    // be read as both pressed and released.
    mButtonsHeld.erase({contextId, button});
    mButtonsReleased.insert({contextId, button});
    NotifyCallbacks(event, [&](Velmora::InputCallbackInterface& callback, bool handled) {
        return callback.MouseButtonUp(button, handled, contextId);
    });
}

// Updates normalised and raw positions with their deltas, and wraps the pointer to the opposite
// edge while the cursor is locked. A move that causes a warp returns early and is not passed to
// callbacks.
void OSGInputInterface::HandleMouseMove(const osgGA::GUIEventAdapter& event)
{
    const float x = event.getXnormalized();
    const float y = event.getYnormalized();
    const int xRaw = ClampToPixel(event.getX());
    // Raw y is stored counting upwards. With y counted downwards in a window 600 high, 100 becomes
    // 500. The inner clamp also turns NaN into 0 before the subtraction, and the outer one bounds
    // the result.
    const int yRaw = event.getMouseYOrientation() == osgGA::GUIEventAdapter::Y_INCREASING_UPWARDS
                         ? ClampToPixel(event.getY())
                         : ClampToPixel(event.getWindowHeight() - static_cast<double>(ClampToPixel(event.getY())));
    // Each delta must be taken before the stored position is overwritten. It covers the step from
    // the previous move event, not the sum over the frame.
    mMouseDeltaX = x - mMouseX;
    mMouseX = x;
    mMouseDeltaY = y - mMouseY;
    mMouseY = y;

    // The normalised deltas above are already computed, so they keep the real movement and not the
    // jump across the window.
    if (mLockCursor)
    {
        bool wrapped = false;
        if (x > 0.99f)
        {
            // The pointer lands at 0.98, inside the 0.99 limit, so arriving there does not trigger
            // a wrap back. Storing it as the position makes the next delta start from it: a move
            // on to -0.97 gives 0.01, not nearly -2.
            mMouseX = -0.98f;
            wrapped = true;
        }
        else if (x < -0.99f)
        {
            mMouseX = 0.98f;
            wrapped = true;
        }
        // Checked apart from x, so a pointer in a corner wraps on both axes with a single warp.
        if (y > 0.99f)
        {
            mMouseY = -0.98f;
            wrapped = true;
        }
        else if (y < -0.99f)
        {
            mMouseY = 0.98f;
            wrapped = true;
        }
        // A warp needs a real window, so another kind of graphics context gives null and the move
        // goes on as an ordinary one. The const_cast is needed because the event hands out a const
        // context while warping changes the window.
        auto* window = wrapped ? dynamic_cast<osgViewer::GraphicsWindow*>(
                                     const_cast<osg::GraphicsContext*>(event.getGraphicsContext()))
                               : nullptr;
        if (window != nullptr)
        {
            // Maps -1 to 1 back to the event's pixel range. With x from 0 to 800, 0.98 gives 1.98
            // * 800 * 0.5 = 792. With y from 0 to 600, 0.98 gives 594 counted upwards, and the
            // warp is sent 600 - 594 = 6.
            const float width = event.getXmax() - event.getXmin();
            const float height = event.getYmax() - event.getYmin();
            mMouseXRaw = static_cast<int>(event.getXmin() + (mMouseX + 1.0f) * width * 0.5f);
            mMouseYRaw = static_cast<int>(event.getYmin() + (mMouseY + 1.0f) * height * 0.5f);
            // The warp counts y downwards from the top.
            window->requestWarpPointer(static_cast<float>(mMouseXRaw),
                                       static_cast<float>(static_cast<int>(event.getYmax() -
                                                                           (mMouseY + 1.0f) * height * 0.5f)));
            // The jump is not a movement by the user, so the raw deltas are zero. The raw position
            // already holds the target, and the next raw delta is measured from there.
            mMouseDeltaXRaw = 0;
            mMouseDeltaYRaw = 0;
            return;
        }
    }

    mMouseDeltaXRaw = xRaw - mMouseXRaw;
    mMouseXRaw = xRaw;
    mMouseDeltaYRaw = yRaw - mMouseYRaw;
    mMouseYRaw = yRaw;
    const unsigned int contextId = ContextIdOf(event);
    NotifyCallbacks(event, [&](Velmora::InputCallbackInterface& callback, bool handled) {
        return callback.MouseMove(x, y, handled, contextId);
    });
}

// Reduces a scroll to 1, -1 or 0; motions other than up and down count as 0. The last scroll event
// of a frame decides what is polled, and Reset returns it to 0.
void OSGInputInterface::HandleMouseWheel(const osgGA::GUIEventAdapter& event)
{
    switch (event.getScrollingMotion())
    {
    case osgGA::GUIEventAdapter::SCROLL_UP:
        mWheelState = 1;
        break;
    case osgGA::GUIEventAdapter::SCROLL_DOWN:
        mWheelState = -1;
        break;
    default:
        mWheelState = 0;
        break;
    }
    const unsigned int contextId = ContextIdOf(event);
    mWheelContextId = contextId;
    // A local copy gives all callbacks the same value, even if one of them causes the member to
    // change.
    const int wheelState = mWheelState;
    NotifyCallbacks(event, [&](Velmora::InputCallbackInterface& callback, bool handled) {
        return callback.MouseWheel(wheelState, handled, contextId);
    });
}

// Replaces the whole touch list with the points of this event. The touch data is dereferenced
// without a check because the caller has tested isMultiTouchEvent.
void OSGInputInterface::HandleMultiTouch(const osgGA::GUIEventAdapter& event)
{
    const osgGA::GUIEventAdapter::TouchData& touchData = *event.getTouchData();
    mNumTouches = 0;
    mTouches.resize(touchData.getNumTouchPoints());
    std::size_t index = 0;
    for (const osgGA::GUIEventAdapter::TouchData::TouchPoint& point : touchData)
    {
        // The toolkit's phases and ours are numbered alike.
        const auto phase = static_cast<Velmora::TouchPhase::e>(point.phase);
        mTouches[index++] = {point.id, point.x, point.y, point.tapCount, phase};
        // Points in another phase, such as ended ones, stay in the list but are not counted: two
        // points of which one has ended give a list of 2 and a count of 1.
        if (phase == Velmora::TouchPhase::BEGAN || phase == Velmora::TouchPhase::MOVED ||
            phase == Velmora::TouchPhase::STATIONARY)
        {
            ++mNumTouches;
        }
    }
}

void OSGInputInterface::HandleMouseEnterLeave(const osgGA::GUIEventAdapter& event)
{
    // Enter and leave travel as user data on a USER event. The host may send USER events of its
    // own, and the cast gives null for those, so they are ignored.
    const auto* enterLeave = dynamic_cast<const MouseEnterLeaveEvent*>(event.getUserData());
    if (enterLeave == nullptr)
    {
        return;
    }
    const unsigned int contextId = ContextIdOf(event);
    // Calls ForEachCallback directly, since this notification takes no handled flag and returns
    // nothing to combine.
    ForEachCallback(
        [&](Velmora::InputCallbackInterface& callback) { callback.MouseEnterLeave(enterLeave->GetFlag(), contextId); });
}

// Forgets what belongs to a single frame. Held keys and buttons stay because they last until their
// release event, and positions stay because the next delta is measured from them.
void OSGInputInterface::Reset()
{
    mKeysPressed.clear();
    mKeysReleased.clear();
    mButtonsPressed.clear();
    mButtonsReleased.clear();
    mMouseDeltaX = 0.0f;
    mMouseDeltaY = 0.0f;
    mMouseDeltaXRaw = 0;
    mMouseDeltaYRaw = 0;
    mWheelState = 0;
    mInputString.str("");
}

void OSGInputInterface::AnnounceWindowClosed(const std::string& name)
{
    // The pointer is null after OnStopSystem. Windows can still close then, often several at once,
    // so the warning is logged the first time and later closings pass silently.
    if (mMessagePump == nullptr)
    {
        if (!mStopReported)
        {
            VELMORA_LOG_WARNING("The entity manager has stopped: closed windows are not announced");
            mStopReported = true;
        }
        return;
    }
    Velmora::WindowClosedMessage message;
    message.SetName(name);
    mMessagePump->EmitMessage(message);
}

// Ends the use of the pump. Polling and callbacks go on working, as they do not need it;
// AnnounceWindowClosed checks for the null pointer.
void OSGInputInterface::OnStopSystem(const Velmora::Message&)
{
    mSubscriptions.Unregister();
    mMessagePump = nullptr;
}

// Gives an empty string for a code without a name: 'a' yields "a", while the shifted 'A' is not in
// the table and yields nothing.
std::string OSGInputInterface::KeyName(int code) const
{
    const auto name = mKeyNames.find(code);
    return name != mKeyNames.end() ? name->second : std::string();
}

}  // namespace VelmoraOSG
