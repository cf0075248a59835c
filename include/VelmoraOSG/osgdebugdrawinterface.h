#pragma once

#include <VelmoraOSG/messagesubscriptions.h>

#include <Velmora/debugdrawinterface.h>
#include <Velmora/messagepump.h>
#include <Velmora/types.h>

#include <osg/Group>
#include <osg/ref_ptr>

namespace osg {
class Drawable;
class Geometry;
}  // namespace osg

namespace Velmora {
class EntityManager;
class Message;
}  // namespace Velmora

namespace VelmoraOSG {

class TimedGeode;

/// The debug-draw interface over the scene graph: every primitive is one drawable in a timed
/// geode, held in a depth-tested group or in a group drawn on top, both below a layer attach
/// point. Primitives expire on TickMessage by a clock that advances with real frame time while
/// drawing is enabled; EnableDebugDrawingMessage switches drawing on and off. Owns both groups.
/// A host deletes the entity manager first, then the interfaces, then the viewer; after the
/// manager is gone (StopSystemMessage) the interface draws nothing and never touches the manager.
class OSGDebugDrawInterface : public Velmora::DebugDrawInterface
{
public:
    /// Hangs both groups under the attach point of the layer name (0 for "default"); without that
    /// attach point it logs an error and draws into groups that are in no scene.
    OSGDebugDrawInterface(Velmora::EntityManager& entityManager, Velmora::StringId layerName);

    /// Switches drawing off and stops listening; the emptied groups stay below the attach point.
    /// Uninstalls itself when it is the installed debug-draw interface.
    ~OSGDebugDrawInterface() override;

    OSGDebugDrawInterface(const OSGDebugDrawInterface&) = delete;
    OSGDebugDrawInterface& operator=(const OSGDebugDrawInterface&) = delete;

    // While drawing is disabled, every Add operation does nothing.

    /// The point's bound always contains the box from (-10, -10, -10) to (10, 10, 10).
    void AddPoint(const osg::Vec3f& position, const osg::Vec4f& colour, int size, float duration,
                  bool depthTest) override;
    void AddPoints(const std::vector<osg::Vec3f>& positions, const osg::Vec4f& colour, int size, float duration,
                   bool depthTest) override;
    void AddLine(const osg::Vec3f& start, const osg::Vec3f& end, const osg::Vec4f& colour, int lineWidth,
                 float duration, bool depthTest) override;
    /// Nothing for an empty list.
    void AddLines(const std::vector<osg::Vec3f>& endPoints, const osg::Vec4f& colour, int lineWidth,
                  float duration, bool depthTest) override;
    /// Three axis-parallel lines through the position; size is their half-length.
    void AddCross(const osg::Vec3f& position, const osg::Vec4f& colour, float size, float duration,
                  bool depthTest) override;
    void AddSphere(const osg::Vec3f& centre, float radius, const osg::Vec4f& colour, float duration,
                   bool depthTest) override;
    void AddTriangle(const osg::Vec3f& a, const osg::Vec3f& b, const osg::Vec3f& c, const osg::Vec4f& colour,
                     int lineWidth, float duration, bool depthTest) override;
    void AddTriangles(const std::vector<osg::Vec3f>& corners, const osg::Vec4f& colour, int lineWidth,
                      float duration, bool depthTest) override;
    /// Sixteen lines around the normal.
    void AddCircle(const osg::Vec3f& centre, const osg::Vec3f& normal, float radius, const osg::Vec4f& colour,
                   float duration, bool depthTest) override;
    /// Text that faces the viewer, 20 pixels high.
    void AddString(const osg::Vec3f& position, const std::string& text, const osg::Vec4f& colour, float duration,
                   bool depthTest) override;
    void AddAABB(const osg::Vec3f& minimum, const osg::Vec3f& maximum, const osg::Vec4f& colour, int lineWidth,
                 float duration, bool depthTest) override;
    /// The box between minimum and maximum, placed by the transform.
    void AddOBB(const osg::Matrixd& transform, const osg::Vec3f& minimum, const osg::Vec3f& maximum,
                const osg::Vec4f& colour, int lineWidth, float duration, bool depthTest) override;
    /// The unit axes with arrow strokes, placed by the transform; the line width is the integer
    /// part of size.
    void AddAxes(const osg::Matrixd& transform, const osg::Vec4f& colour, float size, float duration,
                 bool depthTest) override;

    /// Switching off removes every primitive; the clock keeps its time while drawing is off.
    /// Once the entity manager has stopped, switching on does nothing (one warning record).
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    void Clear() override;

    /// Holds any drawable for the duration in a timed geode of its own.
    void AddDrawable(osg::Drawable* drawable, float duration, bool depthTest);

    /// Draws copies of the geometry, moved by the offset and stripped of state and texture
    /// coordinates: a wireframe in wireColour when its alpha is above 0 and wire is not 0, and a
    /// filled copy in fillColour, blended when translucent, when its alpha is above 0. The
    /// caller's geometry is left unchanged.
    void AddMesh(osg::Geometry* geometry, const osg::Vec3f& offset, const osg::Vec4f& wireColour, int wire,
                 const osg::Vec4f& fillColour, float duration, bool depthTest);

    /// Handler of EnableDebugDrawingMessage.
    void OnEnable(const Velmora::Message& message);

    /// Handler of TickMessage while enabled: advances the clock and removes expired primitives.
    void Tick(const Velmora::Message& message);

private:
    /// A geode expiring after the duration, added to the group that depthTest chooses.
    void AddTimedGeode(TimedGeode* geode, float duration, bool depthTest);

    /// Handler of StopSystemMessage, which the entity manager emits as it is destroyed.
    void OnStopSystem(const Velmora::Message& message);
    /// Switches drawing off and lets go of the pump for good.
    void Detach();

    // The entity manager's pump; null once the manager has stopped.
    Velmora::MessagePump* mPump;
    bool mStopReported = false;
    bool mEnabled = false;
    osg::ref_ptr<osg::Group> mDepthTestedGroup;
    osg::ref_ptr<osg::Group> mOnTopGroup;
    double mClock = 0.0;
    // The switch and the manager's stop, heard until the manager stops or the interface goes.
    MessageSubscriptions mSubscriptions;
    // The tick, heard while drawing is enabled.
    MessageSubscriptions mTickSubscription;
};

}  // namespace VelmoraOSG
