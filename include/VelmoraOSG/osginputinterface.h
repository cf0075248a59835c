#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <Velmora/inputinterface.h>

#include <osg/ref_ptr>
#include <osgGA/GUIEventAdapter>
#include <osgGA/GUIEventHandler>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Velmora {
class Message;
class MessagePump;
}  // namespace Velmora

namespace VelmoraOSG {

/// The input interface over the viewer: its event handler sits in the event traversal of every
/// view it is added to, turns the GUI events into key, button, pointer, wheel and touch state
/// (keys and buttons kept per graphics-context id) and passes each event to the input callbacks,
/// which it owns. A closed window is announced with WindowClosedMessage on the given pump.
/// A host deletes the entity manager first, then the interfaces, then the viewer; after the
/// manager is gone (StopSystemMessage) closed windows are no longer announced on its pump.
class OSGInputInterface : public Velmora::InputInterface
{
public:
    /// The handler that views hold; it forwards every event to the interface's handle while the
    /// interface lives and does nothing after.
    class EventHandler : public osgGA::GUIEventHandler
    {
    public:
        explicit EventHandler(OSGInputInterface& inputInterface);

        using osgGA::GUIEventHandler::handle;
        bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& actionAdapter,
                    osg::Object* object, osg::NodeVisitor* visitor) override;

    private:
        // The interface cuts the link as it is deleted: views it never knew of may hold the handler.
        friend class OSGInputInterface;
        OSGInputInterface* mInputInterface;
    };

    explicit OSGInputInterface(Velmora::MessagePump& messagePump);

    /// Deletes every callback still registered (one registered twice is deleted once), takes the
    /// handler out of every view of the system interface's viewer and uninstalls itself when it is
    /// the installed input interface. A view elsewhere that still holds the handler gets nothing
    /// from it.
    ~OSGInputInterface() override;

    OSGInputInterface(const OSGInputInterface&) = delete;
    OSGInputInterface& operator=(const OSGInputInterface&) = delete;

    bool GetMultiTouchEnabled() const override;

    /// Only stored: touch points are processed either way.
    void SetMultiTouchEnabled(bool enabled) override;

    bool GetLockCursor() const override;

    /// While locked, a pointer reaching an edge of a graphics window is warped to the opposite side.
    void SetLockCursor(bool lock) override;

    unsigned int GetNumTouches() const override;
    std::vector<Velmora::TouchPoint> GetTouches() const override;

    /// The key queries look the name up with GetKeySymbol; an unknown name reads as not pressed
    /// and is logged as an error once per name.
    bool GetKey(const std::string& name, unsigned int contextId) const override;
    bool GetKeyUp(const std::string& name, unsigned int contextId) const override;
    bool GetKeyDown(const std::string& name, unsigned int contextId) const override;
    bool AnyKeyDown() const override;

    /// The names of the keys pressed this frame, joined without separator.
    std::string GetInputString() const override;

    bool GetMouseButton(int button, unsigned int contextId) const override;
    bool GetMouseButtonDown(int button, unsigned int contextId) const override;
    bool GetMouseButtonUp(int button, unsigned int contextId) const override;

    /// The axes describe the last pointer event of any window. Any other id logs an error and
    /// gives 0.
    double GetAxis(Velmora::StringId axis) const override;

    int GetMouseWheelState(unsigned int contextId) const override;

    /// Appends the callback and takes ownership; a callback added twice is called twice per event.
    void AddInputCallback(Velmora::InputCallbackInterface* callback) override;

    /// Removes the first entry of the callback and hands it back to the caller; a callback added
    /// twice stays registered, and owned, through its second entry. False when it is not registered.
    bool RemoveInputCallback(Velmora::InputCallbackInterface* callback) override;

    /// Sets names[name] = code for each of the 185 key names, keeping other entries of the map.
    void GetKeyNames(std::map<std::string, unsigned int>& names) const override;

    /// Entry of every event: runs the per-frame reset when due, then updates the state and calls
    /// the callbacks. Events without a live graphics context or state are dropped. Always false.
    virtual bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& actionAdapter,
                        osg::Object* object, osg::NodeVisitor* visitor);

    /// The key code of a key name; 0 when the name is unknown.
    int GetKeySymbol(const std::string& name) const;

    /// The handler to add to a view.
    EventHandler* GetEventHandler() const { return mEventHandler.get(); }

protected:
    bool handleInternal(const osgGA::GUIEventAdapter& event);
    void HandleKeyDown(const osgGA::GUIEventAdapter& event);
    void HandleKeyUp(const osgGA::GUIEventAdapter& event);
    void HandleMouseDown(const osgGA::GUIEventAdapter& event);
    void HandleMouseUp(const osgGA::GUIEventAdapter& event);
    void HandleMouseMove(const osgGA::GUIEventAdapter& event);
    void HandleMouseWheel(const osgGA::GUIEventAdapter& event);
    void HandleMultiTouch(const osgGA::GUIEventAdapter& event);
    void HandleMouseEnterLeave(const osgGA::GUIEventAdapter& event);

    /// Forgets what happened this frame: keys and buttons pressed and released, the deltas, the
    /// wheel and the input string. Held keys and buttons, positions and touches stay.
    void Reset();

private:
    /// Pairs of graphics-context id and key code or button.
    using ContextCodes = std::set<std::pair<unsigned int, int>>;

    /// Calls `notify` for each callback in order with the running handled flag, which starts as
    /// the event's and is ORed with each result; marks the event handled when the flag ends true.
    template <typename Notify>
    void NotifyCallbacks(const osgGA::GUIEventAdapter& event, Notify notify);

    /// Calls `call` for each registration made before the walk starts that still stands when its
    /// turn comes; callbacks added meanwhile wait for the next event.
    template <typename Call>
    void ForEachCallback(Call call);

    /// Whether the context holds the named key in the set; false, logged once per name, when the
    /// name is unknown.
    bool HasKey(const ContextCodes& codes, const std::string& name, unsigned int contextId) const;

    /// The name of a key code; "" when the code has none.
    std::string KeyName(int code) const;

    /// Emits WindowClosedMessage for the window while the pump's manager runs.
    void AnnounceWindowClosed(const std::string& name);

    /// Handler of StopSystemMessage, which the entity manager emits as it is destroyed.
    void OnStopSystem(const Velmora::Message& message);

    osg::ref_ptr<EventHandler> mEventHandler;
    // Null once the pump's manager has stopped.
    Velmora::MessagePump* mMessagePump;
    bool mStopReported = false;
    MessageSubscriptions mSubscriptions;
    bool mMultiTouchEnabled = false;
    bool mLockCursor = false;
    unsigned int mNumTouches = 0;
    std::vector<Velmora::TouchPoint> mTouches;
    /// One entry of a callback in the list. The token is never given twice, so a walk tells an
    /// entry from a later one of the same callback, or of another made at a deleted one's address.
    struct Registration
    {
        std::uint64_t token;
        Velmora::InputCallbackInterface* callback;
    };
    std::vector<Registration> mCallbacks;
    std::uint64_t mNextToken = 0;
    ContextCodes mKeysHeld;
    ContextCodes mKeysReleased;
    ContextCodes mKeysPressed;
    /// The code that went down for an unmodified key in a context, so that its release finds it
    /// even when a modifier changed the code in between.
    std::map<std::pair<unsigned int, int>, int> mCodesByUnmodifiedKey;
    std::map<std::string, osgGA::GUIEventAdapter::KeySymbol> mKeySymbols;
    std::map<int, std::string> mKeyNames;
    mutable std::set<std::string> mReportedUnknownKeys;
    ContextCodes mButtonsHeld;
    ContextCodes mButtonsReleased;
    ContextCodes mButtonsPressed;
    float mMouseX = 0.0f;
    float mMouseY = 0.0f;
    int mMouseXRaw = 0;
    int mMouseYRaw = 0;
    int mMouseDeltaXRaw = 0;
    int mMouseDeltaYRaw = 0;
    float mMouseDeltaX = 0.0f;
    float mMouseDeltaY = 0.0f;
    int mWheelState = 0;
    unsigned int mWheelContextId = 0;
    std::ostringstream mInputString;
    bool mResetPending = false;
    /// Frame number of the last event that came with a frame stamp.
    bool mHasFrameNumber = false;
    unsigned int mFrameNumber = 0;
};

}  // namespace VelmoraOSG
