#pragma once

#include <osg/Matrixd>
#include <osg/Vec3f>
#include <osg/Vec4f>

#include <string>
#include <vector>

namespace Velmora {

/// Timed debug geometry. Every primitive takes an RGBA colour, a duration in seconds and a
/// depth-test flag (false draws it on top of the scene). Implemented by the binding and installed
/// with SetDebugDrawInterface; the core never owns it.
class DebugDrawInterface
{
public:
    virtual ~DebugDrawInterface() = default;

    virtual void AddPoint(const osg::Vec3f& position, const osg::Vec4f& colour, int size, float duration,
                          bool depthTest) = 0;
    virtual void AddPoints(const std::vector<osg::Vec3f>& positions, const osg::Vec4f& colour, int size,
                           float duration, bool depthTest) = 0;
    virtual void AddLine(const osg::Vec3f& start, const osg::Vec3f& end, const osg::Vec4f& colour, int lineWidth,
                         float duration, bool depthTest) = 0;

    /// The end points come in pairs, one pair per line.
    virtual void AddLines(const std::vector<osg::Vec3f>& endPoints, const osg::Vec4f& colour, int lineWidth,
                          float duration, bool depthTest) = 0;

    virtual void AddCross(const osg::Vec3f& position, const osg::Vec4f& colour, float size, float duration,
                          bool depthTest) = 0;
    virtual void AddSphere(const osg::Vec3f& centre, float radius, const osg::Vec4f& colour, float duration,
                           bool depthTest) = 0;
    virtual void AddTriangle(const osg::Vec3f& a, const osg::Vec3f& b, const osg::Vec3f& c,
                             const osg::Vec4f& colour, int lineWidth, float duration, bool depthTest) = 0;

    /// The corners come in threes, one triple per triangle.
    virtual void AddTriangles(const std::vector<osg::Vec3f>& corners, const osg::Vec4f& colour, int lineWidth,
                              float duration, bool depthTest) = 0;

    virtual void AddCircle(const osg::Vec3f& centre, const osg::Vec3f& normal, float radius,
                           const osg::Vec4f& colour, float duration, bool depthTest) = 0;
    virtual void AddString(const osg::Vec3f& position, const std::string& text, const osg::Vec4f& colour,
                           float duration, bool depthTest) = 0;
    virtual void AddAABB(const osg::Vec3f& minimum, const osg::Vec3f& maximum, const osg::Vec4f& colour,
                         int lineWidth, float duration, bool depthTest) = 0;
    virtual void AddOBB(const osg::Matrixd& transform, const osg::Vec3f& minimum, const osg::Vec3f& maximum,
                        const osg::Vec4f& colour, int lineWidth, float duration, bool depthTest) = 0;
    virtual void AddAxes(const osg::Matrixd& transform, const osg::Vec4f& colour, float size, float duration,
                         bool depthTest) = 0;

    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;

    /// Removes every primitive.
    virtual void Clear() = 0;
};

/// Installs the process-wide debug-draw interface. The previous one is left to its owner, not deleted.
void SetDebugDrawInterface(DebugDrawInterface* debugDrawInterface);

/// The installed debug-draw interface; null until one is installed.
DebugDrawInterface* GetDebugDrawInterface();

}  // namespace Velmora
