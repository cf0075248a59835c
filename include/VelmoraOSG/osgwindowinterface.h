#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <Velmora/windowinterface.h>

#include <osg/GraphicsContext>
#include <osg/ref_ptr>

#include <map>
#include <string>
#include <vector>

namespace osgViewer {
class GraphicsWindow;
class View;
}  // namespace osgViewer

namespace Velmora {
class EntityManager;
class Message;
}  // namespace Velmora

namespace VelmoraOSG {

/// The window interface over the viewer held by the system interface. Windows are addressed by
/// the context id of their graphics context's state. A composite viewer gets one view per window
/// and supports every operation; a single viewer supports opening only. Keeps the traits that
/// new windows copy (each window has its own, so each follows its own size), the geometry saved
/// for windows switched to full screen, and closed views until their last frame is over.
/// A host deletes the entity manager first, then the interfaces, then the viewer; after the
/// manager is gone (StopSystemMessage) only the operations that merely ask the viewer still act.
class OSGWindowInterface : public Velmora::WindowInterface
{
public:
    /// A window's geometry and decoration flag from before its switch to full screen.
    struct WindowPos
    {
        int x;
        int y;
        int width;
        int height;
        bool windowDecoration;
    };

    /// Windows are announced on the entity manager's pump; picking asks its systems.
    explicit OSGWindowInterface(Velmora::EntityManager& entityManager);
    /// Uninstalls itself when it is the installed window interface.
    ~OSGWindowInterface() override;

    OSGWindowInterface(const OSGWindowInterface&) = delete;
    OSGWindowInterface& operator=(const OSGWindowInterface&) = delete;

    /// Opens the window and announces it with WindowCreatedMessage. A single viewer realizes
    /// itself and reports context id 0. False without a viewer, without traits for a composite
    /// viewer, when the window cannot be created or realized, or once the entity manager has
    /// stopped.
    bool OpenWindow(const std::string& name, unsigned int& contextId) override;

    /// Deletes the camera entity bound to the window, then closes the window, removes its view
    /// and forgets its full-screen record. The view itself is released at the end of a later
    /// frame, so an event handler may close its own window. Needs a composite viewer; does
    /// nothing once the entity manager has stopped.
    void CloseWindow(unsigned int contextId) override;

    /// (0, 1, 0) when the context has no window or view.
    osg::Vec3f GetPickRay(unsigned int contextId, float x, float y, bool pixelCoordinates) const override;

    bool GetWindowGeometry(unsigned int contextId, int& x, int& y, int& width, int& height) const override;

    /// Leaves full screen first, then applies the rectangle.
    bool SetWindowGeometry(unsigned int contextId, int x, int y, int width, int height) override;

    /// Full screen covers the window's screen without decoration; switching off restores the
    /// saved rectangle and decoration.
    void SetFullscreen(unsigned int contextId, bool fullscreen) override;

    /// True while the window is full screen through this interface.
    bool GetFullscreen(unsigned int contextId) const override;

    /// The entity hit first along the ray from the position of the camera bound to the context,
    /// below the default layer attach point; 0 when no camera is bound or nothing with an entity
    /// is hit within 10000 units, or once the entity manager has stopped. Pass NodeMaskPickable
    /// to hit meshes and pick shapes only; an entity created in code is hit only once it is in the
    /// scene (EntityManager::AddToScene).
    Velmora::EntityId PickEntity(double x, double y, unsigned int nodeMask, unsigned int contextId,
                                 bool pixelCoordinates) const override;

    void SetShowCursor(unsigned int contextId, bool show) override;

    /// (0, 0, 0) when the context has no view.
    osg::Vec3d ConvertWorldToScreenCoords(unsigned int contextId, const osg::Vec3d& position) override;

    void SetContinuousRedraw(unsigned int contextId, bool continuous) override;

    /// Does nothing, silently, when the context has no view.
    void RequestRedraw(unsigned int contextId) override;

    /// One record per entity on the path of each hit, nearest hit first and outer entity first.
    /// False without a hit, without the attach point, or once the entity manager has stopped.
    bool GetIntersections(const osg::Vec3d& start, const osg::Vec3d& end,
                          std::vector<Velmora::WindowInterface::Intersection>& intersections,
                          unsigned int nodeMask, Velmora::StringId layerName) const override;

    /// The traits every window opened from now on starts from, as a copy of its own; the interface
    /// keeps a reference.
    void SetTraits(osg::GraphicsContext::Traits* traits);

    /// The first valid window whose state has the context id; null when there is none.
    osgViewer::GraphicsWindow* GetWindowByContextId(unsigned int contextId) const;

    /// The first valid view whose camera draws into the context; null when there is none.
    osgViewer::View* GetViewByContextId(unsigned int contextId) const;

private:
    bool OpenWindowInternal(const std::string& name, unsigned int& contextId);

    /// The entity manager, or null once it has stopped; the first refusal logs a warning.
    Velmora::EntityManager* RunningEntityManager() const;

    /// Handler of StopSystemMessage, which the entity manager emits as it is destroyed.
    void OnStopSystem(const Velmora::Message& message);

    /// Releases the views closed in earlier frames.
    void OnEndOfFrame(const Velmora::Message& message);

    /// The viewer's frame number; 0 without viewer.
    unsigned int CurrentFrameNumber() const;

    /// A removed view, kept until the traversals of the frame it was closed in are over.
    struct ClosedView
    {
        osg::ref_ptr<osgViewer::View> view;
        unsigned int frameNumber;
    };

    // Null once the manager has stopped.
    Velmora::EntityManager* mEntityManager;
    mutable bool mStopReported = false;
    MessageSubscriptions mSubscriptions;
    std::map<unsigned int, WindowPos> mSavedGeometry;
    std::vector<ClosedView> mClosedViews;
    osg::ref_ptr<osg::GraphicsContext::Traits> mTraits;
};

/// The first valid view of the system interface's viewer with that name; null when there is none.
osgViewer::View* GetViewByName(const std::string& name);

/// The first window of the system interface's viewer with that name, valid or not; null when
/// there is none.
osgViewer::GraphicsWindow* GetWindowByName(const std::string& name);

}  // namespace VelmoraOSG
