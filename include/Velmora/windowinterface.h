#pragma once

#include <Velmora/types.h>

#include <osg/Vec3d>
#include <osg/Vec3f>

#include <string>
#include <vector>

namespace Velmora {

/// Windows and their views, picking and intersection tests. Every window is identified by the
/// graphics-context id that OpenWindow hands out. Implemented by the binding and installed with
/// SetWindowInterface; the core never owns it.
class WindowInterface
{
public:
    /// One hit of an intersection test, in world coordinates.
    struct Intersection
    {
        osg::Vec3d position;
        osg::Vec3f normal;
        /// The entity whose node was hit; 0 when the node belongs to none.
        EntityId entity;
    };

    virtual ~WindowInterface() = default;

    /// Opens a window with its own view under the name. On success stores its context id and
    /// announces it with a window-created message; false when no window could be opened.
    virtual bool OpenWindow(const std::string& name, unsigned int& contextId) = 0;

    /// Closes the window and its view.
    virtual void CloseWindow(unsigned int contextId) = 0;

    /// Unit direction of the ray from the window's camera through the screen point, given in
    /// pixels or, without pixelCoordinates, normalised to -1 to 1. Either way y grows upwards:
    /// pixel (0, 0) and normalised (-1, -1) are the bottom-left corner of the window's viewport, as
    /// the input interface's MouseXRaw/MouseYRaw and MouseX/MouseY axes report the pointer.
    virtual osg::Vec3f GetPickRay(unsigned int contextId, float x, float y, bool pixelCoordinates) const = 0;

    /// False when no window has the id.
    virtual bool GetWindowGeometry(unsigned int contextId, int& x, int& y, int& width, int& height) const = 0;

    /// False when no window has the id.
    virtual bool SetWindowGeometry(unsigned int contextId, int x, int y, int width, int height) = 0;

    virtual void SetFullscreen(unsigned int contextId, bool fullscreen) = 0;
    virtual bool GetFullscreen(unsigned int contextId) const = 0;

    /// The entity under the screen point among the nodes whose mask matches; 0 when none. The
    /// point is given as for GetPickRay (y from the bottom); the binding's masks are listed in
    /// VelmoraOSG/nodecomponent.h (meshes and pick shapes carry NodeMaskPickable).
    virtual EntityId PickEntity(double x, double y, unsigned int nodeMask, unsigned int contextId,
                                bool pixelCoordinates) const = 0;

    /// Shows or hides the pointer over the window.
    virtual void SetShowCursor(unsigned int contextId, bool show) = 0;

    /// The world position projected into the window's normalised device coordinates.
    virtual osg::Vec3d ConvertWorldToScreenCoords(unsigned int contextId, const osg::Vec3d& position) = 0;

    /// Whether the view is redrawn every frame or only on request.
    virtual void SetContinuousRedraw(unsigned int contextId, bool continuous) = 0;

    /// Asks for one redraw of the view.
    virtual void RequestRedraw(unsigned int contextId) = 0;

    /// Appends the hits of the segment with the nodes under the named layer attach point (0 means
    /// "default") whose mask matches. False when nothing was hit and when the attach point does
    /// not exist.
    virtual bool GetIntersections(const osg::Vec3d& start, const osg::Vec3d& end,
                                  std::vector<Intersection>& intersections, unsigned int nodeMask,
                                  StringId layerName) const = 0;
};

/// Installs the process-wide window interface. The previous one is left to its owner, not deleted.
void SetWindowInterface(WindowInterface* windowInterface);

/// The installed window interface; null until one is installed.
WindowInterface* GetWindowInterface();

}  // namespace Velmora
