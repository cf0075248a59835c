#pragma once

#include <Velmora/types.h>

#include <map>
#include <string>
#include <vector>

namespace Velmora {

/// Phase of one touch, numbered as the toolkit numbers its touch phases.
struct TouchPhase
{
    enum e
    {
        UNKNOWN = 0,
        BEGAN = 1,
        MOVED = 2,
        STATIONARY = 3,
        ENDED = 4
    };

    /// The phase's upper-case name; "UNKNOWN" for any value outside 1 to 4.
    static std::string ToString(e phase);
};

/// One touch of a multi-touch event.
struct TouchPoint
{
    unsigned int id;
    float x;
    float y;
    unsigned int tapCount;
    TouchPhase::e phase;
};

/// Listener for input events. The listeners are called in the order of registration; `handled`
/// tells whether the toolkit or an earlier listener handled the event already, and a listener
/// returns true when it handled it. Every operation does nothing by default and returns false.
class InputCallbackInterface
{
public:
    virtual ~InputCallbackInterface() = default;

    virtual bool KeyUp(const std::string& name, bool handled, unsigned int contextId);
    virtual bool KeyDown(const std::string& name, bool handled, unsigned int contextId);
    virtual bool MouseButtonUp(int button, bool handled, unsigned int contextId);
    virtual bool MouseButtonDown(int button, bool handled, unsigned int contextId);

    /// Direction 1 is up, -1 down.
    virtual bool MouseWheel(int direction, bool handled, unsigned int contextId);

    virtual bool MouseMove(float x, float y, bool handled, unsigned int contextId);
    virtual void MouseEnterLeave(bool entered, unsigned int contextId);
};

/// Keyboard, mouse and touch state, held per window context id; keys are named by the text
/// names that GetKeyNames lists. Implemented by the binding and installed with SetInputInterface;
/// the core never owns it.
class InputInterface
{
public:
    /// Keys of GetAxis: the pointer position normalised to -1 to 1 and in pixels ("Raw"), and the
    /// change of each since the previous pointer movement ("Delta").
    static const StringId MouseXId;
    static const StringId MouseYId;
    static const StringId MouseXRawId;
    static const StringId MouseYRawId;
    static const StringId MouseDeltaXId;
    static const StringId MouseDeltaYId;
    static const StringId MouseDeltaXRawId;
    static const StringId MouseDeltaYRawId;

    virtual ~InputInterface() = default;

    virtual bool GetMultiTouchEnabled() const = 0;
    virtual void SetMultiTouchEnabled(bool enabled) = 0;

    /// Whether the pointer is held inside the window.
    virtual bool GetLockCursor() const = 0;
    virtual void SetLockCursor(bool lock) = 0;

    /// Touches of the last multi-touch event in phase BEGAN, MOVED or STATIONARY.
    virtual unsigned int GetNumTouches() const = 0;

    /// A copy of the touches of the last multi-touch event.
    virtual std::vector<TouchPoint> GetTouches() const = 0;

    /// Whether the key is held down.
    virtual bool GetKey(const std::string& name, unsigned int contextId) const = 0;

    /// Whether the key went up during the current frame.
    virtual bool GetKeyUp(const std::string& name, unsigned int contextId) const = 0;

    /// Whether the key went down during the current frame.
    virtual bool GetKeyDown(const std::string& name, unsigned int contextId) const = 0;

    /// Whether any key went down during the current frame.
    virtual bool AnyKeyDown() const = 0;

    /// The text typed during the current frame.
    virtual std::string GetInputString() const = 0;

    /// Whether the button (0 left, 1 right, 2 middle) is held down.
    virtual bool GetMouseButton(int button, unsigned int contextId) const = 0;

    /// Whether the button went down during the current frame.
    virtual bool GetMouseButtonDown(int button, unsigned int contextId) const = 0;

    /// Whether the button went up during the current frame.
    virtual bool GetMouseButtonUp(int button, unsigned int contextId) const = 0;

    /// The value of one of the axes above; 0 for any other id.
    virtual double GetAxis(StringId axis) const = 0;

    /// 1 when the wheel was turned up during the current frame in that window, -1 when it was
    /// turned down, 0 otherwise.
    virtual int GetMouseWheelState(unsigned int contextId) const = 0;

    /// Appends a listener; the input interface owns it from then on and deletes it when it is
    /// destroyed.
    virtual void AddInputCallback(InputCallbackInterface* callback) = 0;

    /// Hands the listener back to the caller without deleting it; false when it was not registered.
    virtual bool RemoveInputCallback(InputCallbackInterface* callback) = 0;

    /// Adds every known key name with its key code.
    virtual void GetKeyNames(std::map<std::string, unsigned int>& names) const = 0;
};

/// Installs the process-wide input interface. The previous one is left to its owner, not deleted.
void SetInputInterface(InputInterface* inputInterface);

/// The installed input interface; null until one is installed.
InputInterface* GetInputInterface();

}  // namespace Velmora
