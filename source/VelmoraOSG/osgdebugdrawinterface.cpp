/*
 * Turns requests for debug shapes, text and meshes into OSG drawables that remove themselves after
 * a given duration. A drawable is wrapped in a TimedGeode, stamped with an expiry time taken from
 * mClock plus the duration, and hung under one of two groups: one that respects the depth buffer
 * and one that ignores it. The tick handler advances mClock and drops what has expired. Ticks are
 * subscribed to while drawing is enabled, and requests made while it is disabled are dropped. Once
 * the system stops, the link to the message pump is cut and drawing cannot be enabled again.
 */
#include <VelmoraOSG/osgdebugdrawinterface.h>

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/timedgeode.h>

#include <Velmora/commandmessages.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/systemmessages.h>

#include <osg/BlendFunc>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/Math>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/ShapeDrawable>
#include <osg/StateSet>
#include <osgText/Text>

#include <cmath>

namespace VelmoraOSG {

namespace {

const unsigned int kNodeMaskVisible = 0x20;

// Settings the two groups share: no lighting, their own render bin, lines one pixel wide, and
// polygons drawn as wireframes.
void ConfigureGroup(osg::Group& group, int renderBin)
{
    // Holds until SetEnabled first changes the state; from then on the mask is either all bits or
    // none.
    group.setNodeMask(kNodeMaskVisible);
    osg::StateSet* stateSet = group.getOrCreateStateSet();
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    stateSet->setRenderBinDetails(renderBin, "RenderBin");
    stateSet->setAttributeAndModes(new osg::LineWidth(1.0f), osg::StateAttribute::ON);
    // This is why triangles and spheres appear as wireframes without any state of their own. Text
    // and mesh fills must set FILL themselves to escape it.
    stateSet->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE));
}

// A geometry of the vertices in one colour, without display lists when it lives a single tick;
// the size attribute, when given, goes into its own state set.
osg::ref_ptr<osg::Geometry> NewGeometry(const std::vector<osg::Vec3f>& vertices, const osg::Vec4f& colour,
                                        float duration, osg::StateAttribute* sizeAttribute = nullptr,
                                        osg::StateAttribute::GLModeValue sizeValue = osg::StateAttribute::ON)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    // A shape with zero duration is gone after about one frame, so compiling a display list for it
    // would cost more than it saves.
    if (duration == 0.0f)
    {
        geometry->setUseDisplayList(false);
    }
    geometry->setVertexArray(new osg::Vec3Array(vertices.begin(), vertices.end()));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colour);
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    // Without a size attribute no state set is created, and the geometry simply inherits the
    // group's state.
    if (sizeAttribute != nullptr)
    {
        geometry->getOrCreateStateSet()->setAttributeAndModes(sizeAttribute, sizeValue);
    }
    return geometry;
}

// One primitive set over every vertex.
void DrawAll(osg::Geometry& geometry, GLenum mode)
{
    // The count is read from the vertex array, so the array must be set before this is called.
    const auto count = static_cast<GLsizei>(geometry.getVertexArray()->getNumElements());
    geometry.addPrimitiveSet(new osg::DrawArrays(mode, 0, count));
}

// The twelve edges of the box as pairs of corners.
std::vector<osg::Vec3f> BoxEdges(const osg::Vec3f& minimum, const osg::Vec3f& maximum)
{
    const float x0 = minimum.x();
    const float y0 = minimum.y();
    const float z0 = minimum.z();
    const float x1 = maximum.x();
    const float y1 = maximum.y();
    const float z1 = maximum.z();
    return {
        {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x1, y0, z1}, {x0, y0, z1},
        {x0, y0, z1}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x1, y0, z1}, {x1, y1, z1},
        {x1, y0, z0}, {x1, y1, z0}, {x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1},
        {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}, {x1, y1, z0},
    };
}

// Takes the points by value, so the caller's list stays as it was. The vector stands on the left
// of the matrix, which is OSG's row-vector order and applies the translation too.
std::vector<osg::Vec3f> Transformed(std::vector<osg::Vec3f> points, const osg::Matrixd& transform)
{
    for (osg::Vec3f& point : points)
    {
        point = point * transform;
    }
    return points;
}

// A deep copy of the geometry in one colour, without state or texture coordinates, moved by the
// offset.
osg::ref_ptr<osg::Geometry> MeshCopy(const osg::Geometry& geometry, const osg::Vec4f& colour,
                                     const osg::Vec3f& offset)
{
    // The copy must be deep: the colour and the vertices are changed below, and a shallow copy
    // would change the arrays of the caller's geometry as well.
    osg::ref_ptr<osg::Geometry> copy = static_cast<osg::Geometry*>(geometry.clone(osg::CopyOp::DEEP_COPY_ALL));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colour);
    copy->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    if (osg::StateSet* stateSet = copy->getStateSet())
    {
        for (unsigned int unit = 0; unit < 2; ++unit)
        {
            stateSet->removeTextureAttribute(unit, osg::StateAttribute::TEXTURE);
            copy->setTexCoordArray(unit, nullptr);
        }
        stateSet->releaseGLObjects();
        // With no state set the copy takes its look from the geode and the group above it, which
        // is what lets one mesh serve as both wireframe and fill.
        copy->setStateSet(nullptr);
    }
    // The offset is applied to Vec3Array vertices; with another array type the cast gives null and
    // the mesh stays where it is.
    auto* vertices = dynamic_cast<osg::Vec3Array*>(copy->getVertexArray());
    if (offset != osg::Vec3f() && vertices != nullptr && !vertices->empty())
    {
        for (osg::Vec3f& vertex : *vertices)
        {
            vertex += offset;
        }
        // Both calls follow from editing the vertices in place: one marks the array as changed for
        // buffer objects, the other makes OSG recompute the bounds that culling relies on.
        vertices->dirty();
        copy->dirtyBound();
    }
    return copy;
}

}  // namespace

OSGDebugDrawInterface::OSGDebugDrawInterface(Velmora::EntityManager& entityManager, Velmora::StringId layerName)
    : mPump(&entityManager.GetMessagePump())
    , mDepthTestedGroup(new osg::Group)
    , mOnTopGroup(new osg::Group)
{
    // Bins with higher numbers are drawn later, so 240000 here and 240001 below put the on-top
    // group after the depth-tested one.
    ConfigureGroup(*mDepthTestedGroup, 240000);
    // The negative offset pulls polygons slightly towards the viewer, so a wireframe lying exactly
    // on a surface passes the depth test instead of flickering. Plain GL_LINES shapes are not
    // polygons and are not shifted.
    mDepthTestedGroup->getStateSet()->setAttributeAndModes(
        new osg::PolygonOffset(-1.1f, -1.1f),
        osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED);
    ConfigureGroup(*mOnTopGroup, 240001);
    mOnTopGroup->getStateSet()->setAttribute(new osg::PolygonOffset(1.0f, 1.0f), osg::StateAttribute::ON);
    // With the depth test off, these shapes show through whatever was drawn before them.
    mOnTopGroup->getStateSet()->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);

    // A layer name of 0 selects the default layer.
    const Velmora::StringId name = layerName != 0 ? layerName : LayerAttachPointSystem::DefaultLayerId;
    LayerAttachPointSystem* attachPoints = nullptr;
    LayerAttachPointComponent* attachPoint = nullptr;
    if (entityManager.GetES(attachPoints) && attachPoints->GetByName(name, attachPoint))
    {
        attachPoint->GetAttachmentGroup()->addChild(mDepthTestedGroup.get());
        attachPoint->GetAttachmentGroup()->addChild(mOnTopGroup.get());
    }
    else
    {
        // Construction carries on after this: the groups still collect and expire shapes, but they
        // hang under no layer.
        VELMORA_LOG_ERROR("Error initializing OSGDebugDrawInterface: Layer not found!");
    }

    // The handler is only added here; SetEnabled registers and unregisters it, so no tick work is
    // done while drawing is off. The highest priority lets expired shapes go before lower-priority
    // tick handlers add new ones.
    mTickSubscription.Add(Velmora::TickMessage::TYPE,
                          Velmora::MessageHandlerDelegate(this, &OSGDebugDrawInterface::Tick),
                          "OSGDebugDrawInterface::Update", Velmora::MessagePump::PRIORITY_HIGHEST);
    mSubscriptions.Add(Velmora::EnableDebugDrawingMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &OSGDebugDrawInterface::OnEnable), "");
    // Last of the stop handlers: the others may still draw while they tear the world down.
    mSubscriptions.Add(Velmora::StopSystemMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &OSGDebugDrawInterface::OnStopSystem),
                       "OSGDebugDrawInterface::OnStopSystem", Velmora::MessagePump::PRIORITY_LOWEST);
    // Registered at once and kept while drawing is disabled, because the enable message has to
    // arrive in that state.
    mSubscriptions.Register(*mPump);
}

OSGDebugDrawInterface::~OSGDebugDrawInterface()
{
    Detach();
    // Clears the global pointer only if it still refers to this object, so an interface installed
    // later stays in place.
    if (Velmora::GetDebugDrawInterface() == this)
    {
        Velmora::SetDebugDrawInterface(nullptr);
    }
}

void OSGDebugDrawInterface::AddPoint(const osg::Vec3f& position, const osg::Vec4f& colour, int size, float duration,
                                     bool depthTest)
{
    // Size 1 is OpenGL's default point size, so it needs no attribute.
    osg::ref_ptr<osg::Geometry> geometry = NewGeometry({position}, colour, duration,
                                                       size != 1 ? new osg::Point(static_cast<float>(size)) : nullptr);
    DrawAll(*geometry, GL_POINTS);
    // The bound of a single point has zero size, which small-feature culling would discard. The
    // initial box is merged with the vertex bound: a point at x = 50 gives a box from -10 to 50
    // along x.
    geometry->setInitialBound(osg::BoundingBox(-10.0f, -10.0f, -10.0f, 10.0f, 10.0f, 10.0f));
    geometry->dirtyBound();
    AddDrawable(geometry.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddPoints(const std::vector<osg::Vec3f>& positions, const osg::Vec4f& colour, int size,
                                      float duration, bool depthTest)
{
    osg::ref_ptr<osg::Geometry> geometry =
        NewGeometry(positions, colour, duration,
                    size != 1 ? new osg::Point(static_cast<float>(size)) : nullptr);
    DrawAll(*geometry, GL_POINTS);
    AddDrawable(geometry.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddLine(const osg::Vec3f& start, const osg::Vec3f& end, const osg::Vec4f& colour,
                                    int lineWidth, float duration, bool depthTest)
{
    AddLines({start, end}, colour, lineWidth, duration, depthTest);
}

void OSGDebugDrawInterface::AddLines(const std::vector<osg::Vec3f>& endPoints, const osg::Vec4f& colour,
                                     int lineWidth, float duration, bool depthTest)
{
    if (endPoints.empty())
    {
        return;
    }
    osg::ref_ptr<osg::Geometry> geometry =
        NewGeometry(endPoints, colour, duration,
                    lineWidth != 1 ? new osg::LineWidth(static_cast<float>(lineWidth)) : nullptr);
    DrawAll(*geometry, GL_LINES);
    AddDrawable(geometry.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddCross(const osg::Vec3f& position, const osg::Vec4f& colour, float size,
                                     float duration, bool depthTest)
{
    const float x = position.x();
    const float y = position.y();
    const float z = position.z();
    // The arms reach size to either side of the position, so a cross of size 0.5 at x = 3 runs
    // from 2.5 to 3.5 along x.
    osg::ref_ptr<osg::Geometry> geometry = NewGeometry(
        {{x - size, y, z}, {x + size, y, z}, {x, y + size, z}, {x, y - size, z}, {x, y, z + size}, {x, y, z - size}},
        colour, duration);
    // The vertices come in pairs, one pair per axis, drawn as three sets starting at 0, 2 and 4.
    for (GLint first = 0; first < 6; first += 2)
    {
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINES, first, 2));
    }
    AddDrawable(geometry.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddSphere(const osg::Vec3f& centre, float radius, const osg::Vec4f& colour,
                                      float duration, bool depthTest)
{
    osg::ref_ptr<osg::TessellationHints> hints = new osg::TessellationHints;
    // A ratio below 1 lowers the tessellation, which keeps the wireframe sphere readable and
    // cheap.
    hints->setDetailRatio(0.3f);
    osg::ref_ptr<osg::ShapeDrawable> sphere = new osg::ShapeDrawable(new osg::Sphere(centre, radius), hints.get());
    sphere->setColor(colour);
    if (duration == 0.0f)
    {
        sphere->setUseDisplayList(false);
    }
    AddDrawable(sphere.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddTriangle(const osg::Vec3f& a, const osg::Vec3f& b, const osg::Vec3f& c,
                                        const osg::Vec4f& colour, int lineWidth, float duration, bool depthTest)
{
    AddTriangles({a, b, c}, colour, lineWidth, duration, depthTest);
}

void OSGDebugDrawInterface::AddTriangles(const std::vector<osg::Vec3f>& corners, const osg::Vec4f& colour,
                                         int lineWidth, float duration, bool depthTest)
{
    // The corners are taken three at a time as separate triangles. The line width matters here
    // because the group draws polygons as outlines.
    osg::ref_ptr<osg::Geometry> geometry =
        NewGeometry(corners, colour, duration,
                    lineWidth != 1 ? new osg::LineWidth(static_cast<float>(lineWidth)) : nullptr,
                    osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    DrawAll(*geometry, GL_TRIANGLES);
    AddDrawable(geometry.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddCircle(const osg::Vec3f& centre, const osg::Vec3f& normal, float radius,
                                      const osg::Vec4f& colour, float duration, bool depthTest)
{
    // The reference axis is the coordinate axis along the normal's smallest component, so it is
    // never parallel to a non-zero normal.
    const float absX = std::fabs(normal.x());
    const float absY = std::fabs(normal.y());
    const float absZ = std::fabs(normal.z());
    osg::Vec3f reference(0.0f, 0.0f, 1.0f);
    if (absX <= absY && absX <= absZ)
    {
        reference.set(1.0f, 0.0f, 0.0f);
    }
    else if (absY <= absZ)
    {
        reference.set(0.0f, 1.0f, 0.0f);
    }
    // a and b span the plane of the circle. For the normal (0, 0, 1) the reference is (1, 0, 0),
    // which gives a = (0, 1, 0) and b = (-1, 0, 0). The normal need not have unit length, since
    // both are normalized.
    osg::Vec3f a = normal ^ reference;
    // A zero normal leaves a and b at zero, and the circle then collapses to its centre.
    if (a.length() > 0.0f)
    {
        a.normalize();
    }
    osg::Vec3f b = normal ^ a;
    if (b.length() > 0.0f)
    {
        b.normalize();
    }

    const int segments = 16;
    std::vector<osg::Vec3f> rim;
    for (int index = 0; index < segments; ++index)
    {
        // 0.0625 is 1/16 and must change together with segments, or the circle will not close
        // evenly. Index 4 gives a quarter turn: 4 * 0.0625 * 2 pi = pi / 2.
        const float angle = static_cast<float>(index) * 0.0625f * osg::PIf * 2.0f;
        rim.push_back(centre + (b * std::cos(angle) - a * std::sin(angle)) * radius);
    }
    std::vector<osg::Vec3f> endPoints;
    for (int index = 0; index < segments; ++index)
    {
        // Joins a rim point to the one before it. Index 0 gives (0 + 16 - 1) % 16 = 15, which
        // closes the circle; adding segments first keeps the left operand from going negative.
        endPoints.push_back(rim[(index + segments - 1) % segments]);
        endPoints.push_back(rim[index]);
    }
    AddLines(endPoints, colour, 1, duration, depthTest);
}

void OSGDebugDrawInterface::AddString(const osg::Vec3f& position, const std::string& text, const osg::Vec4f& colour,
                                      float duration, bool depthTest)
{
    osg::ref_ptr<osgText::Text> label = new osgText::Text;
    label->setBackdropType(osgText::Text::NONE);
    label->setCharacterSize(20.0f);
    // In screen coordinates the character size is in pixels, so the text stays 20 high at any
    // distance.
    label->setCharacterSizeMode(osgText::Text::SCREEN_COORDS);
    label->setColor(colour);
    label->setText(text);
    label->setAlignment(osgText::Text::CENTER_CENTER);
    label->setAxisAlignment(osgText::Text::SCREEN);
    label->setPosition(position);
    // The text's state set comes from a cache that texts of the same font share: the fill mode
    // goes into a copy of its own.
    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet(*label->getOrCreateStateSet());
    // Without FILL the group's line mode would draw the outlines of the glyph quads instead of the
    // letters.
    stateSet->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL));
    label->setStateSet(stateSet.get());
    AddDrawable(label.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddAABB(const osg::Vec3f& minimum, const osg::Vec3f& maximum, const osg::Vec4f& colour,
                                    int lineWidth, float duration, bool depthTest)
{
    AddLines(BoxEdges(minimum, maximum), colour, lineWidth, duration, depthTest);
}

void OSGDebugDrawInterface::AddOBB(const osg::Matrixd& transform, const osg::Vec3f& minimum,
                                   const osg::Vec3f& maximum, const osg::Vec4f& colour, int lineWidth,
                                   float duration, bool depthTest)
{
    // The box is built in local space and its edge points are transformed afterwards, so it
    // follows the rotation and scale of the transform.
    AddLines(Transformed(BoxEdges(minimum, maximum), transform), colour, lineWidth, duration, depthTest);
}

void OSGDebugDrawInterface::AddAxes(const osg::Matrixd& transform, const osg::Vec4f& colour, float size,
                                    float duration, bool depthTest)
{
    // Three unit axes from the origin, followed by two short arrowhead strokes for z, y and x in
    // turn: 9 segments, 18 points. The drawn length comes from the scale of the transform.
    const std::vector<osg::Vec3f> frame = {
        {0, 0, 0}, {0, 0, 1},  {0, 0, 0}, {0, 1, 0},     {0, 0, 0}, {1, 0, 0},
        {0, 0, 1}, {0.1f, 0, 0.9f},  {0, 0, 1}, {-0.1f, 0, 0.9f},  {0, 1, 0}, {0.1f, 0.9f, 0},
        {0, 1, 0}, {-0.1f, 0.9f, 0}, {1, 0, 0}, {0.9f, 0, 0.1f},   {1, 0, 0}, {0.9f, 0, -0.1f},
    };
    // The size is used as the line width in whole pixels, not as the length of the axes: 2.7
    // becomes 2.
    AddLines(Transformed(frame, transform), colour, static_cast<int>(size), duration, depthTest);
}

void OSGDebugDrawInterface::SetEnabled(bool enabled)
{
    if (enabled == mEnabled)
    {
        return;
    }
    // The pump is null once Detach has run. The request is then refused, and the warning is logged
    // once however often it is repeated.
    if (mPump == nullptr)
    {
        if (!mStopReported)
        {
            VELMORA_LOG_WARNING("The entity manager has stopped: debug drawing stays off");
            mStopReported = true;
        }
        return;
    }
    if (enabled)
    {
        mTickSubscription.Register(*mPump);
        mDepthTestedGroup->setNodeMask(0xFFFFFFFF);
        mOnTopGroup->setNodeMask(0xFFFFFFFF);
    }
    else
    {
        // Ticks stop below and mClock stands still, so shapes left in the groups would not expire
        // and would reappear when drawing is enabled again.
        Clear();
        mDepthTestedGroup->setNodeMask(0);
        mOnTopGroup->setNodeMask(0);
        mTickSubscription.Unregister();
    }
    mEnabled = enabled;
}

bool OSGDebugDrawInterface::IsEnabled() const
{
    return mEnabled;
}

void OSGDebugDrawInterface::Clear()
{
    mDepthTestedGroup->removeChildren(0, mDepthTestedGroup->getNumChildren());
    mOnTopGroup->removeChildren(0, mOnTopGroup->getNumChildren());
}

void OSGDebugDrawInterface::AddDrawable(osg::Drawable* drawable, float duration, bool depthTest)
{
    // The shape methods build their drawable before reaching this check. A dropped drawable is
    // freed when the caller's ref_ptr goes out of scope.
    if (!mEnabled)
    {
        return;
    }
    osg::ref_ptr<TimedGeode> geode = new TimedGeode;
    geode->addDrawable(drawable);
    AddTimedGeode(geode.get(), duration, depthTest);
}

void OSGDebugDrawInterface::AddMesh(osg::Geometry* geometry, const osg::Vec3f& offset, const osg::Vec4f& wireColour,
                                    int wire, const osg::Vec4f& fillColour, float duration, bool depthTest)
{
    // Meshes bypass AddDrawable, so the check is repeated here, ahead of the deep copies.
    if (!mEnabled)
    {
        return;
    }
    // Wireframe and fill are independent passes with their own geode, and an alpha of zero
    // switches a pass off. wire is a plain on/off flag here, not a width. The geometry must not be
    // null when either pass is on.
    if (wireColour.a() > 0.0f && wire != 0)
    {
        // No state of its own: the group's wireframe settings apply.
        osg::ref_ptr<TimedGeode> geode = new TimedGeode;
        geode->addDrawable(MeshCopy(*geometry, wireColour, offset).get());
        AddTimedGeode(geode.get(), duration, depthTest);
    }
    if (fillColour.a() > 0.0f)
    {
        osg::ref_ptr<TimedGeode> geode = new TimedGeode;
        osg::StateSet* stateSet = geode->getOrCreateStateSet();
        // PROTECTED is what lets these settings win against the OVERRIDE that the depth-tested
        // group puts on its polygon offset.
        const osg::StateAttribute::GLModeValue forced =
            osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;
        stateSet->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL));
        stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        // Slightly weaker than the group's -1.1, so in the depth-tested group the wireframe of the
        // same mesh lies just in front of its fill.
        stateSet->setAttributeAndModes(new osg::PolygonOffset(-1.0f, -1.0f), forced);
        // An opaque fill skips blending and depth sorting; an alpha of 0.5, for example, takes
        // this branch.
        if (fillColour.a() < 1.0f)
        {
            stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
            // The blend function first: its modes would otherwise replace the forced GL_BLEND.
            stateSet->setAttributeAndModes(
                new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA),
                osg::StateAttribute::ON);
            stateSet->setMode(GL_BLEND, forced);
        }
        geode->addDrawable(MeshCopy(*geometry, fillColour, offset).get());
        AddTimedGeode(geode.get(), duration, depthTest);
    }
}

void OSGDebugDrawInterface::OnEnable(const Velmora::Message& message)
{
    // The cast relies on this handler being subscribed to EnableDebugDrawingMessage::TYPE alone.
    SetEnabled(static_cast<const Velmora::EnableDebugDrawingMessage&>(message).GetEnable());
}

void OSGDebugDrawInterface::OnStopSystem(const Velmora::Message&)
{
    Detach();
}

void OSGDebugDrawInterface::Detach()
{
    // Must come before mPump is cleared, because SetEnabled refuses any change without a pump and
    // the shapes and the tick subscription would be left behind. On a second call drawing is
    // already off, so this returns early.
    SetEnabled(false);
    mSubscriptions.Unregister();
    mPump = nullptr;
}

void OSGDebugDrawInterface::Tick(const Velmora::Message& message)
{
    // The clock advances only while ticks are subscribed, so it measures enabled time rather than
    // time since start.
    mClock += static_cast<const Velmora::TickMessage&>(message).GetDeltaRealTime();
    for (osg::Group* group : {mDepthTestedGroup.get(), mOnTopGroup.get()})
    {
        unsigned int index = 0;
        while (index < group->getNumChildren())
        {
            // The cast holds because AddTimedGeode is where children join these groups; adding
            // another node type to them would break it. The comparison is strict, so a tick with
            // zero delta removes nothing that was just added.
            if (mClock > static_cast<const TimedGeode*>(group->getChild(index))->GetExpiryTime())
            {
                // The index stays put, since the next child moves into the freed place: removing B
                // from A, B, C leaves C at index 1.
                group->removeChild(index);
            }
            else
            {
                ++index;
            }
        }
    }
}

void OSGDebugDrawInterface::AddTimedGeode(TimedGeode* geode, float duration, bool depthTest)
{
    // With the clock at 10 and a duration of 2 the expiry is 12, and the first tick past 12
    // removes the geode. A duration of 0 expires at 10, so the next tick that advances the clock
    // removes it.
    geode->SetExpiryTime(static_cast<float>(mClock + duration));
    (depthTest ? mDepthTestedGroup : mOnTopGroup)->addChild(geode);
}

}  // namespace VelmoraOSG
