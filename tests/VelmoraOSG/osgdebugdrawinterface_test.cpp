/*
 * Checks debug drawing by reading back the scene graph it builds; no frame is rendered. The
 * fixture gives a layer system a root group and then builds the interface, which hangs a
 * depth-tested and an on-top group under that root. Tests switch drawing on, add primitives, move
 * the clock with tick messages and inspect the resulting geodes, vertices, colours and state sets.
 * Enabling has to come first, because an Add call made while drawing is off leaves nothing behind.
 * The last tests vary lifetimes and setup: the interface deleted before its manager, the manager
 * deleted before the interface, and a layer that cannot be found.
 */
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/osgdebugdrawinterface.h>
#include <VelmoraOSG/timedgeode.h>

#include <Velmora/commandmessages.h>
#include <Velmora/debugdrawinterface.h>
#include <Velmora/entitymanager.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include <logcapture.h>

#include <osg/BlendFunc>
#include <osg/Geometry>
#include <osg/LineWidth>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/ShapeDrawable>
#include <osg/Texture2D>
#include <osgText/Text>

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using VelmoraOSG::OSGDebugDrawInterface;
using VelmoraOSG::TimedGeode;

const osg::Vec4f kRed(1, 0, 0, 1);

// A state set keeps only these bits of an attribute's value; the ON bit is kept for modes.
const osg::StateAttribute::OverrideValue kOverrideBits = osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;

// The layer system and its root have to exist before the interface is constructed, because the
// interface looks up its layer in its constructor and logs an error when it finds none.
class OSGDebugDrawInterfaceTest : public ::testing::Test
{
protected:
    OSGDebugDrawInterfaceTest()
    {
        // The plain pointer is needed for the root call below; the fixture never deletes the
        // system itself.
        auto* attachPoints = new VelmoraOSG::LayerAttachPointSystem(mEntityManager);
        mEntityManager.AddEntitySystem(*attachPoints);
        attachPoints->CreateSceneGraphRootEntity(mRoot.get());
        // Layer id 0 selects the default attach point, which here is mRoot, so the two groups
        // become its children.
        mDebugDraw = std::make_unique<OSGDebugDrawInterface>(mEntityManager, 0);
    }

    // The two accessors rely on the attach order: child 0 is the depth-tested group and child 1
    // the one drawn on top. They index without a check, so the interface must have found its
    // layer.
    osg::Group& DepthTested() { return *mRoot->getChild(0)->asGroup(); }
    osg::Group& OnTop() { return *mRoot->getChild(1)->asGroup(); }

    // Goes through the message pump instead of calling SetEnabled, which also proves that the
    // interface listens. The message is delivered before EmitMessage returns, so a test can check
    // the result on the next line.
    void Enable(bool enable)
    {
        Velmora::EnableDebugDrawingMessage message;
        message.SetEnable(enable);
        mEntityManager.GetMessagePump().EmitMessage(message);
    }

    // Moves the interface's clock on by the given seconds. The clock is the sum of these steps
    // while drawing is on, which lets the tests use exact expiry times.
    void Tick(float seconds)
    {
        Velmora::TickMessage message;
        message.SetDeltaRealTime(seconds);
        mEntityManager.GetMessagePump().EmitMessage(message);
    }

    // Delegates compare by object and method, so a freshly built one finds the registration the
    // interface made for itself.
    bool TickRegistered()
    {
        const Velmora::MessageHandlerDelegate tick(mDebugDraw.get(), &OSGDebugDrawInterface::Tick);
        return mEntityManager.GetMessagePump().IsRegistered(Velmora::TickMessage::TYPE, tick);
    }

    // The cast is unchecked: pass only a group filled by the interface and an index below its
    // child count.
    TimedGeode& Geode(osg::Group& group, unsigned int index)
    {
        return *static_cast<TimedGeode*>(group.getChild(index));
    }

    /// The one drawable of the only primitive in the depth-tested group.
    osg::Drawable& OnlyDrawable()
    {
        // EXPECT is used because the ASSERT macros need a function returning void. After a failure
        // here the lookup below still runs.
        EXPECT_EQ(DepthTested().getNumChildren(), 1u);
        TimedGeode& geode = Geode(DepthTested(), 0);
        EXPECT_EQ(geode.getNumDrawables(), 1u);
        return *geode.getDrawable(0);
    }

    // Dereferences the result of asGeometry() unchecked, so call it just for primitives that are
    // built as an osg::Geometry.
    osg::Geometry& OnlyGeometry() { return *OnlyDrawable().asGeometry(); }

    // Copies the array into a vector so that a whole primitive can be compared with one EXPECT_EQ.
    // The vertex array must be a Vec3Array, as the cast does not check it.
    std::vector<osg::Vec3f> Vertices(osg::Geometry& geometry)
    {
        const auto& vertices = *static_cast<const osg::Vec3Array*>(geometry.getVertexArray());
        return std::vector<osg::Vec3f>(vertices.begin(), vertices.end());
    }

    // Members are destroyed from the bottom up: the interface goes first, while the manager whose
    // pump it is registered with and the root holding its groups still exist.
    Velmora::EntityManager mEntityManager;
    osg::ref_ptr<osg::Group> mRoot = new osg::Group;
    std::unique_ptr<OSGDebugDrawInterface> mDebugDraw;
};

// For vertices that went through a rotation or a sine, where exact comparison would fail on
// rounding. The tolerance is a distance of 1e-5 per vertex. A size mismatch leaves just this
// helper, and the calling test goes on.
void ExpectNear(const std::vector<osg::Vec3f>& actual, const std::vector<osg::Vec3f>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t index = 0; index < actual.size(); ++index)
    {
        EXPECT_NEAR((actual[index] - expected[index]).length(), 0.0f, 1e-5f)
            << "vertex " << index << ": " << actual[index].x() << " " << actual[index].y() << " " << actual[index].z();
    }
}

// The initial node mask differs from both later states: it is neither 0, as after switching off,
// nor all ones, as while drawing is on.
TEST_F(OSGDebugDrawInterfaceTest, StartsOffWithBothGroupsUnderTheDefaultAttachPoint)
{
    ASSERT_EQ(mRoot->getNumChildren(), 2u);
    EXPECT_EQ(DepthTested().getNodeMask(), 0x20u);
    EXPECT_EQ(OnTop().getNodeMask(), 0x20u);
    EXPECT_FALSE(mDebugDraw->IsEnabled());
    EXPECT_FALSE(TickRegistered());

    // The lifetime of 10 rules out expiry as the reason for the empty group: with drawing off, the
    // calls themselves add nothing.
    mDebugDraw->AddLine({0, 0, 0}, {1, 0, 0}, kRed, 1, 10, true);
    osg::ref_ptr<osg::Geometry> mesh = new osg::Geometry;
    mDebugDraw->AddMesh(mesh.get(), {}, kRed, 1, kRed, 10, true);
    EXPECT_EQ(DepthTested().getNumChildren(), 0u);

    // The last argument chooses the group: true puts the line into the depth-tested one, false
    // into the one on top.
    Enable(true);
    mDebugDraw->AddLine({0, 0, 0}, {1, 0, 0}, kRed, 1, 10, true);
    mDebugDraw->AddLine({0, 0, 0}, {1, 0, 0}, kRed, 1, 10, false);
    EXPECT_EQ(DepthTested().getNumChildren(), 1u);
    EXPECT_EQ(OnTop().getNumChildren(), 1u);
}

// Both groups share lighting, line width and polygon mode; the table holds the settings in which
// they differ.
TEST_F(OSGDebugDrawInterfaceTest, GroupsCarryTheirOwnStateSettings)
{
    struct Case
    {
        const char* name;
        osg::Group& group;
        int renderBin;
        float offset;
        // Compared after masking with kOverrideBits, so a plain ON here means that neither
        // OVERRIDE nor PROTECTED may be set on the attribute.
        osg::StateAttribute::GLModeValue offsetValue;
        osg::StateAttribute::GLModeValue offsetFillMode;
        // INHERIT is what getMode returns for a mode the state set does not contain, so it stands
        // for "left alone" in this table.
        osg::StateAttribute::GLModeValue depthTest;
    };
    // OVERRIDE makes the value win over the state of child nodes, and PROTECTED keeps it from
    // being overridden by a parent.
    const osg::StateAttribute::GLModeValue forced =
        osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;
    // OSG draws bins in ascending number, so 240001 comes after 240000: the on-top group is drawn
    // last and with the depth test off. The negative offset of the depth-tested group pulls its
    // filled polygons towards the viewer, so that they do not fight with surfaces at the same
    // depth.
    const Case cases[] = {
        {"depth-tested", DepthTested(), 240000, -1.1f, forced, forced, osg::StateAttribute::INHERIT},
        {"on top", OnTop(), 240001, 1.0f, osg::StateAttribute::ON, osg::StateAttribute::INHERIT,
         osg::StateAttribute::OFF},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        const osg::StateSet& stateSet = *entry.group.getStateSet();
        EXPECT_EQ(stateSet.getMode(GL_LIGHTING), osg::StateAttribute::OFF);
        EXPECT_EQ(stateSet.getBinNumber(), entry.renderBin);
        EXPECT_EQ(stateSet.getBinName(), "RenderBin");
        EXPECT_EQ(stateSet.getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);

        // A dynamic_cast of null gives null, so the assertion below covers both a missing
        // attribute and one of the wrong class. The same pattern is used for the other attributes.
        const auto* lineWidth =
            dynamic_cast<const osg::LineWidth*>(stateSet.getAttribute(osg::StateAttribute::LINEWIDTH));
        ASSERT_NE(lineWidth, nullptr);
        EXPECT_EQ(lineWidth->getWidth(), 1.0f);

        const auto* polygonMode =
            dynamic_cast<const osg::PolygonMode*>(stateSet.getAttribute(osg::StateAttribute::POLYGONMODE));
        ASSERT_NE(polygonMode, nullptr);
        EXPECT_EQ(polygonMode->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
        EXPECT_EQ(polygonMode->getMode(osg::PolygonMode::BACK), osg::PolygonMode::LINE);
        // The wireframe mode must stay replaceable: text and mesh fills set FILL further down the
        // graph, and an OVERRIDE here would turn them into outlines.
        EXPECT_EQ(stateSet.getAttributePair(osg::StateAttribute::POLYGONMODE)->second & kOverrideBits, 0u);

        const auto* offset =
            dynamic_cast<const osg::PolygonOffset*>(stateSet.getAttribute(osg::StateAttribute::POLYGONOFFSET));
        ASSERT_NE(offset, nullptr);
        EXPECT_EQ(offset->getFactor(), entry.offset);
        EXPECT_EQ(offset->getUnits(), entry.offset);
        EXPECT_EQ(stateSet.getAttributePair(osg::StateAttribute::POLYGONOFFSET)->second & kOverrideBits,
                  entry.offsetValue & kOverrideBits);
        EXPECT_EQ(stateSet.getMode(GL_POLYGON_OFFSET_FILL), entry.offsetFillMode);

        EXPECT_EQ(stateSet.getMode(GL_DEPTH_TEST), entry.depthTest);
    }
}

// Covers the full cycle of on, clear, off. Clear empties the groups but leaves drawing on, while
// switching off also hides the groups and ends the tick registration.
TEST_F(OSGDebugDrawInterfaceTest, SwitchingOnShowsTheGroupsAndSwitchingOffClearsAndHidesThem)
{
    VelmoraTest::LogCapture log;
    Enable(true);
    // Drawing is already on through the message, so this second call must change nothing, above
    // all not register for ticks again.
    mDebugDraw->SetEnabled(true);
    EXPECT_TRUE(mDebugDraw->IsEnabled());
    EXPECT_TRUE(TickRegistered());
    EXPECT_TRUE(log.Records().empty());  // registered once: a second registration logs an error
    EXPECT_EQ(DepthTested().getNodeMask(), 0xFFFFFFFFu);
    EXPECT_EQ(OnTop().getNodeMask(), 0xFFFFFFFFu);

    // One primitive in each group, so the sum checked below is 0 only if both groups were emptied.
    mDebugDraw->AddCross({}, kRed, 1, 10, true);
    mDebugDraw->AddCross({}, kRed, 1, 10, false);
    mDebugDraw->Clear();
    EXPECT_TRUE(mDebugDraw->IsEnabled());
    EXPECT_EQ(DepthTested().getNumChildren() + OnTop().getNumChildren(), 0u);

    mDebugDraw->AddCross({}, kRed, 1, 10, true);
    mDebugDraw->AddCross({}, kRed, 1, 10, false);
    Enable(false);
    EXPECT_FALSE(mDebugDraw->IsEnabled());
    Tick(0);  // erases the removed registration
    EXPECT_FALSE(TickRegistered());
    EXPECT_EQ(DepthTested().getNumChildren() + OnTop().getNumChildren(), 0u);
    // A node mask of 0 keeps every traversal with an ordinary mask out of the group, so nothing
    // below it is drawn.
    EXPECT_EQ(DepthTested().getNodeMask(), 0u);
    EXPECT_EQ(OnTop().getNodeMask(), 0u);
}

// A primitive's expiry is the clock at the time of adding plus its lifetime, and it is removed
// once the clock is greater than that value, not when it is equal.
TEST_F(OSGDebugDrawInterfaceTest, PrimitivesExpireAtTheFirstTickThatPassesTheirExpiry)
{
    Enable(true);
    // Starts the clock at 10, so an expiry that forgot to add the current time would show up as 2
    // instead of 12.
    Tick(10);
    mDebugDraw->AddLine({}, {1, 0, 0}, kRed, 1, 2, true);
    mDebugDraw->AddLine({}, {1, 0, 0}, kRed, 1, 0, false);
    // In float, 10 + FLT_MAX rounds back to FLT_MAX, so the expiry does not become infinite and
    // the clock does not pass it.
    mDebugDraw->AddLine({}, {1, 0, 0}, kRed, 1, FLT_MAX, true);
    EXPECT_EQ(Geode(DepthTested(), 0).GetExpiryTime(), 12.0f);

    Tick(0);  // the clock has not passed 10 yet
    EXPECT_EQ(OnTop().getNumChildren(), 1u);
    // The clock goes from 10 to 12, which is past the expiry of 10 given to the line with lifetime
    // 0.
    Tick(2);
    EXPECT_EQ(OnTop().getNumChildren(), 0u);
    EXPECT_EQ(DepthTested().getNumChildren(), 2u);  // the clock is 12: not past the expiry
    // At 12.5 the line that expires at 12 goes, and the one with the FLT_MAX lifetime stays.
    Tick(0.5f);
    ASSERT_EQ(DepthTested().getNumChildren(), 1u);
    EXPECT_EQ(Geode(DepthTested(), 0).GetExpiryTime(), FLT_MAX);

    // The clock stands still while drawing is off and goes on from there.
    Enable(false);
    // Sent while drawing is off, so these 100 seconds do not count: the clock stays at 12.5 and
    // the next line expires at 12.5 + 1 = 13.5.
    Tick(100);
    Enable(true);
    mDebugDraw->AddLine({}, {1, 0, 0}, kRed, 1, 1, true);
    // Index 0 is the new line, because switching off also removed the one with the endless
    // lifetime.
    EXPECT_EQ(Geode(DepthTested(), 0).GetExpiryTime(), 13.5f);
}

// Expired primitives have to be gone before other tick handlers run, or a handler that draws or
// counts during the tick would still find those of the last frame.
TEST_F(OSGDebugDrawInterfaceTest, TickRunsBeforeHandlersOfHigherPriority)
{
    struct Probe
    {
        void OnTick(const Velmora::Message&) { children = group->getNumChildren(); }
        osg::Group* group;
        // A start value no group reaches here, so a probe that was never called cannot pass for
        // one that saw an empty group.
        unsigned int children = 99;
    };
    Probe probe{&DepthTested()};
    const Velmora::MessageHandlerDelegate probeHandler(&probe, &Probe::OnTick);
    // The probe registers first and with high priority, and still has to run after the interface's
    // own tick.
    mEntityManager.GetMessagePump().RegisterForMessages(Velmora::TickMessage::TYPE, probeHandler,
                                                        Velmora::MessagePump::PRIORITY_HIGH, "Probe");
    Enable(true);
    // Added at clock 0 with lifetime 0, so the tick to 1 passes its expiry and removes it.
    mDebugDraw->AddLine({}, {1, 0, 0}, kRed, 1, 0, true);
    Tick(1);
    EXPECT_EQ(probe.children, 0u);
    // The probe is a local object while the pump belongs to the fixture, so the registration would
    // otherwise outlive what it points to.
    mEntityManager.GetMessagePump().UnregisterForMessages(Velmora::TickMessage::TYPE, probeHandler);
}

// Runs one table over the primitives made of points, lines and triangles, then checks two special
// cases that do not fit the table.
TEST_F(OSGDebugDrawInterfaceTest, GeometryPrimitivesBuildTheirVerticesSetsAndSizes)
{
    struct PrimitiveSet
    {
        GLenum mode;
        GLint first;
        GLsizei count;
    };
    struct Case
    {
        const char* name;
        std::function<void(OSGDebugDrawInterface&)> draw;
        std::vector<osg::Vec3f> vertices;
        std::vector<PrimitiveSet> sets;
        osg::StateAttribute::Type sizeType;  // TEXTURE stands for no state set at all
        float size;
        osg::StateAttribute::GLModeValue sizeValue;
        // Follows the lifetime in this table: 0 gives false, so geometry that lasts a single frame
        // is not compiled into a display list, and 1 gives true.
        bool displayList;
    };
    const osg::Vec3f a(1, 2, 3);
    const osg::Vec3f b(4, 5, 6);
    const osg::Vec3f c(7, 8, 9);
    const auto on = osg::StateAttribute::ON;
    const auto none = osg::StateAttribute::TEXTURE;
    // A size of 1 adds no state set, as the groups already set a line width of 1; other sizes add
    // a Point or LineWidth attribute. For triangles that attribute also carries OVERRIDE. The
    // cross takes an arm length instead of a width: 0.5 around x = 1 gives a line from 0.5 to 1.5,
    // and each arm is a primitive set of its own.
    const Case cases[] = {
        {"point", [&](auto& draw) { draw.AddPoint(a, kRed, 3, 0, true); }, {a}, {{GL_POINTS, 0, 1}},
         osg::StateAttribute::POINT, 3, on, false},
        {"empty points", [&](auto& draw) { draw.AddPoints({}, kRed, 1, 1, true); }, {}, {{GL_POINTS, 0, 0}}, none, 0,
         on, true},
        {"points", [&](auto& draw) { draw.AddPoints({a, b}, kRed, 2, 1, true); }, {a, b}, {{GL_POINTS, 0, 2}},
         osg::StateAttribute::POINT, 2, on, true},
        {"line", [&](auto& draw) { draw.AddLine(a, b, kRed, 1, 0, true); }, {a, b}, {{GL_LINES, 0, 2}}, none, 0, on,
         false},
        {"wide line", [&](auto& draw) { draw.AddLine(a, b, kRed, 3, 1, true); }, {a, b}, {{GL_LINES, 0, 2}},
         osg::StateAttribute::LINEWIDTH, 3, on, true},
        {"lines", [&](auto& draw) { draw.AddLines({a, b, b, c}, kRed, 2, 1, true); }, {a, b, b, c},
         {{GL_LINES, 0, 4}}, osg::StateAttribute::LINEWIDTH, 2, on, true},
        {"triangle", [&](auto& draw) { draw.AddTriangle(a, b, c, kRed, 2, 1, true); }, {a, b, c},
         {{GL_TRIANGLES, 0, 3}}, osg::StateAttribute::LINEWIDTH, 2, on | osg::StateAttribute::OVERRIDE, true},
        {"empty triangles", [&](auto& draw) { draw.AddTriangles({}, kRed, 1, 0, true); }, {}, {{GL_TRIANGLES, 0, 0}},
         none, 0, on, false},
        {"cross", [&](auto& draw) { draw.AddCross(a, kRed, 0.5f, 1, true); },
         {{0.5f, 2, 3}, {1.5f, 2, 3}, {1, 2.5f, 3}, {1, 1.5f, 3}, {1, 2, 3.5f}, {1, 2, 2.5f}},
         {{GL_LINES, 0, 2}, {GL_LINES, 2, 2}, {GL_LINES, 4, 2}}, none, 0, on, true},
    };
    Enable(true);
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        // OnlyGeometry expects exactly one primitive, so the one of the previous case has to go
        // first.
        mDebugDraw->Clear();
        entry.draw(*mDebugDraw);
        osg::Geometry& geometry = OnlyGeometry();
        EXPECT_EQ(Vertices(geometry), entry.vertices);
        ASSERT_EQ(geometry.getNumPrimitiveSets(), entry.sets.size());
        for (std::size_t index = 0; index < entry.sets.size(); ++index)
        {
            // A cast to a reference throws std::bad_cast for another kind of primitive set, which
            // fails the test.
            const auto& drawArrays = dynamic_cast<const osg::DrawArrays&>(*geometry.getPrimitiveSet(index));
            EXPECT_EQ(drawArrays.getMode(), entry.sets[index].mode);
            EXPECT_EQ(drawArrays.getFirst(), entry.sets[index].first);
            EXPECT_EQ(drawArrays.getCount(), entry.sets[index].count);
        }
        const auto& colours = *static_cast<const osg::Vec4Array*>(geometry.getColorArray());
        EXPECT_EQ(colours.size(), 1u);
        EXPECT_EQ(colours[0], kRed);
        // One colour serves all vertices; with a per-vertex binding the array would need as many
        // entries as there are vertices.
        EXPECT_EQ(colours.getBinding(), osg::Array::BIND_OVERALL);
        EXPECT_EQ(geometry.getUseDisplayList(), entry.displayList);
        if (entry.sizeType == none)
        {
            EXPECT_EQ(geometry.getStateSet(), nullptr);
            continue;
        }
        ASSERT_NE(geometry.getStateSet(), nullptr);
        const auto* pair = geometry.getStateSet()->getAttributePair(entry.sizeType);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->second & kOverrideBits, entry.sizeValue & kOverrideBits);
        const auto* point = dynamic_cast<const osg::Point*>(pair->first.get());
        const auto* lineWidth = dynamic_cast<const osg::LineWidth*>(pair->first.get());
        // The attribute found is either a Point or a LineWidth, so if the first cast gave null the
        // second one is valid.
        EXPECT_EQ(point != nullptr ? point->getSize() : lineWidth->getWidth(), entry.size);
    }

    mDebugDraw->Clear();
    // An empty list of lines adds no node at all, unlike empty points and triangles, which add a
    // geometry without vertices in the table above.
    mDebugDraw->AddLines({}, kRed, 1, 1, true);
    EXPECT_EQ(DepthTested().getNumChildren(), 0u);

    // The box of a lone point has no extent of its own. Here it must be larger than that and reach
    // at least from -10 on each axis to the point at x = 100.
    mDebugDraw->AddPoint({100, 0, 0}, kRed, 1, 1, true);
    const osg::BoundingBox bound = OnlyGeometry().getBoundingBox();
    EXPECT_TRUE(bound.contains(osg::Vec3f(-10, -10, -10)));
    EXPECT_TRUE(bound.contains(osg::Vec3f(100, 0, 0)));
}

// Sixteen segments drawn as separate lines need 32 vertices, two for each segment.
TEST_F(OSGDebugDrawInterfaceTest, CircleIsSixteenSegmentsAroundTheNormal)
{
    Enable(true);
    mDebugDraw->AddCircle({0, 0, 0}, {0, 0, 1}, 1, kRed, 1, true);
    osg::Geometry& geometry = OnlyGeometry();
    const std::vector<osg::Vec3f> vertices = Vertices(geometry);
    ASSERT_EQ(vertices.size(), 32u);
    // The steps are 22.5 degrees, and the first segment ends at 180 degrees, so vertex 0 lies at
    // 157.5 degrees: (-cos 22.5, sin 22.5). Vertex 9 ends the fifth segment, four steps past 180
    // degrees, which is 270 degrees or (0, -1).
    ExpectNear({vertices[0], vertices[1], vertices[2], vertices[3], vertices[9]},
               {{-0.9238795f, 0.3826834f, 0}, {-1, 0, 0}, {-1, 0, 0}, {-0.9238795f, -0.3826834f, 0}, {0, -1, 0}});
    // Odd vertices end a segment and the following even one starts the next, so the two must be
    // identical or the circle shows gaps. The loop covers 15 joints; the check after it closes the
    // last one.
    for (std::size_t index = 1; index + 1 < vertices.size(); index += 2)
    {
        EXPECT_EQ(vertices[index], vertices[index + 1]) << index;
    }
    EXPECT_EQ(vertices[31], vertices[0]);
    ASSERT_EQ(geometry.getNumPrimitiveSets(), 1u);
    EXPECT_EQ(dynamic_cast<const osg::DrawArrays&>(*geometry.getPrimitiveSet(0)).getCount(), 32);
    EXPECT_EQ(geometry.getStateSet(), nullptr);

    // A normal along x takes y as its reference axis: the circle lies in the y-z plane.
    mDebugDraw->Clear();
    // The normal has length 2 on purpose: it gives just a direction and must not scale the radius.
    mDebugDraw->AddCircle({1, 2, 3}, {2, 0, 0}, 2, kRed, 1, true);
    for (const osg::Vec3f& vertex : Vertices(OnlyGeometry()))
    {
        EXPECT_FLOAT_EQ(vertex.x(), 1.0f);
        EXPECT_NEAR((vertex - osg::Vec3f(1, 2, 3)).length(), 2.0f, 1e-5f);
    }

    mDebugDraw->Clear();
    // A zero normal has no direction to build a plane from. The result is 32 copies of the centre,
    // not NaN coordinates.
    mDebugDraw->AddCircle({1, 2, 3}, {0, 0, 0}, 2, kRed, 1, true);
    EXPECT_EQ(Vertices(OnlyGeometry()), std::vector<osg::Vec3f>(32, osg::Vec3f(1, 2, 3)));
}

// The expected lists fix the order of the edges as well as their positions, since the vertices are
// compared index by index.
TEST_F(OSGDebugDrawInterfaceTest, BoxesAndAxesFollowTheirEdgeOrder)
{
    // Twelve edges as vertex pairs: four around the face y = 0, four running along y, then four
    // around the face y = 2.
    const std::vector<osg::Vec3f> box = {
        {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 3}, {1, 0, 3}, {0, 0, 3}, {0, 0, 3}, {0, 0, 0},
        {0, 0, 3}, {0, 2, 3}, {1, 0, 3}, {1, 2, 3}, {1, 0, 0}, {1, 2, 0}, {0, 0, 0}, {0, 2, 0},
        {0, 2, 3}, {1, 2, 3}, {0, 2, 0}, {0, 2, 3}, {1, 2, 3}, {1, 2, 0}, {0, 2, 0}, {1, 2, 0},
    };
    // Nine lines: the z, y and x axes from the origin, then two strokes for each arrow head. A
    // stroke goes back by 0.1 and sideways by 0.1, for instance from (0, 0, 1) to (0.1, 0, 0.9).
    const std::vector<osg::Vec3f> frame = {
        {0, 0, 0}, {0, 0, 1},       {0, 0, 0}, {0, 1, 0},        {0, 0, 0}, {1, 0, 0},
        {0, 0, 1}, {0.1f, 0, 0.9f}, {0, 0, 1}, {-0.1f, 0, 0.9f}, {0, 1, 0}, {0.1f, 0.9f, 0},
        {0, 1, 0}, {-0.1f, 0.9f, 0}, {1, 0, 0}, {0.9f, 0, 0.1f}, {1, 0, 0}, {0.9f, 0, -0.1f},
    };
    // Rotating a quarter turn about z and then moving by (5, 0, 0): x becomes y.
    const osg::Matrixd placement = osg::Matrixd::rotate(osg::PI_2, osg::Z_AXIS) * osg::Matrixd::translate(5, 0, 0);
    // Works out the expected points without a matrix. OSG applies the left factor of a product
    // first, so (1, 2, 3) turns to (-2, 1, 3) and then moves to (3, 1, 3). The list is taken by
    // value, which leaves box and frame unchanged.
    auto placed = [&](std::vector<osg::Vec3f> points) {
        for (osg::Vec3f& point : points)
        {
            point = osg::Vec3f(5 - point.y(), point.x(), point.z());
        }
        return points;
    };
    Enable(true);

    mDebugDraw->AddAABB({0, 0, 0}, {1, 2, 3}, kRed, 2, 1, true);
    EXPECT_EQ(Vertices(OnlyGeometry()), box);
    EXPECT_EQ(dynamic_cast<const osg::LineWidth*>(
                  OnlyGeometry().getStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH))->getWidth(),
              2.0f);

    mDebugDraw->Clear();
    // The same box passed through a matrix must keep its edge order, so the expected list is the
    // plain box with each point moved.
    mDebugDraw->AddOBB(placement, {0, 0, 0}, {1, 2, 3}, kRed, 1, 1, true);
    ExpectNear(Vertices(OnlyGeometry()), placed(box));

    mDebugDraw->Clear();
    // The size is used as a line width and does not lengthen the axes. It arrives as a whole
    // number: 2.7 becomes 2.
    mDebugDraw->AddAxes(osg::Matrixd::translate(5, 0, 0), kRed, 2.7f, 1, true);
    std::vector<osg::Vec3f> moved = frame;
    for (osg::Vec3f& point : moved)
    {
        point += osg::Vec3f(5, 0, 0);
    }
    ExpectNear(Vertices(OnlyGeometry()), moved);
    EXPECT_EQ(dynamic_cast<const osg::LineWidth*>(
                  OnlyGeometry().getStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH))->getWidth(),
              2.0f);

    mDebugDraw->Clear();
    mDebugDraw->AddAxes(placement, kRed, 1, 1, true);
    ExpectNear(Vertices(OnlyGeometry()), placed(frame));
}

// These two primitives are not built from vertex lists, so the test reads the shape and text
// settings instead.
TEST_F(OSGDebugDrawInterfaceTest, SphereAndStringAreShapeAndScreenText)
{
    const osg::Vec4f green(0, 1, 0, 1);
    Enable(true);
    // Lifetime 0 again means no display list, as for the geometry primitives.
    mDebugDraw->AddSphere({1, 2, 3}, 4, green, 0, true);
    auto& shape = dynamic_cast<osg::ShapeDrawable&>(OnlyDrawable());
    const auto& sphere = dynamic_cast<const osg::Sphere&>(*shape.getShape());
    EXPECT_EQ(sphere.getCenter(), osg::Vec3f(1, 2, 3));
    EXPECT_EQ(sphere.getRadius(), 4.0f);
    EXPECT_EQ(shape.getColor(), green);
    EXPECT_FALSE(shape.getUseDisplayList());
    ASSERT_NE(shape.getTessellationHints(), nullptr);
    // A detail ratio below 1 gives the sphere fewer facets than the toolkit's default
    // tessellation.
    EXPECT_FLOAT_EQ(shape.getTessellationHints()->getDetailRatio(), 0.3f);

    mDebugDraw->Clear();
    mDebugDraw->AddString({1, 2, 3}, "hello", green, 1, true);
    auto& text = dynamic_cast<osgText::Text&>(OnlyDrawable());
    EXPECT_EQ(text.getText().createUTF8EncodedString(), "hello");
    EXPECT_EQ(text.getCharacterHeight(), 20.0f);
    // With screen coordinates the height of 20 is measured in pixels, so the text keeps its size
    // at any distance.
    EXPECT_EQ(text.getCharacterSizeMode(), osgText::Text::SCREEN_COORDS);
    EXPECT_EQ(text.getAlignment(), osgText::Text::CENTER_CENTER);
    EXPECT_EQ(text.getAxisAlignment(), osgText::Text::SCREEN);
    EXPECT_EQ(text.getBackdropType(), osgText::Text::NONE);
    EXPECT_EQ(text.getPosition(), osg::Vec3(1, 2, 3));
    EXPECT_EQ(text.getColor(), green);
    // The groups draw polygons as lines, and glyphs are textured polygons, so the text needs its
    // own FILL mode to be readable.
    const auto* fill =
        dynamic_cast<const osg::PolygonMode*>(text.getStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE));
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::FILL);
    EXPECT_EQ(fill->getMode(osg::PolygonMode::BACK), osg::PolygonMode::FILL);

    // Other texts of the font keep their shared state set unchanged.
    osg::ref_ptr<osgText::Text> other = new osgText::Text;
    // A new text starts with the state set shared through its font. If FILL had been written into
    // that shared set instead of a copy, it would show up here.
    ASSERT_NE(other->getStateSet(), nullptr);
    EXPECT_EQ(other->getStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE), nullptr);
}

// Adds a textured triangle as the source mesh. AddMesh must draw changed copies of it and leave
// the caller's geometry alone.
class OSGDebugDrawMeshTest : public OSGDebugDrawInterfaceTest
{
protected:
    OSGDebugDrawMeshTest()
    {
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        vertices->push_back({0, 0, 0});
        vertices->push_back({1, 0, 0});
        vertices->push_back({0, 1, 0});
        mMesh->setVertexArray(vertices.get());
        // Two texture coordinate sets and a texture are there to be stripped: without them the
        // checks on the copy would pass even if nothing was removed.
        mMesh->setTexCoordArray(0, new osg::Vec2Array(3));
        mMesh->setTexCoordArray(1, new osg::Vec2Array(3));
        mMesh->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D);
        mMesh->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        // Switched on here because AddMesh, like the other calls, adds nothing while drawing is
        // off.
        Enable(true);
    }

    /// The copy in the only drawable of the geode, checked for colour, offset and stripped state.
    void ExpectCopy(TimedGeode& geode, const osg::Vec4f& colour)
    {
        ASSERT_EQ(geode.getNumDrawables(), 1u);
        osg::Geometry& copy = *geode.getDrawable(0)->asGeometry();
        EXPECT_NE(&copy, mMesh.get());
        // The position is added to the vertices themselves, with no transform node above them. The
        // callers all pass (0, 0, 5), which is where the z of 5 comes from.
        EXPECT_EQ(Vertices(copy), (std::vector<osg::Vec3f>{{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}));
        EXPECT_EQ((*static_cast<const osg::Vec4Array*>(copy.getColorArray()))[0], colour);
        EXPECT_EQ(copy.getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
        // The source's state set holds its texture, so the copy must not take it over; what a fill
        // needs is set on the geode instead.
        EXPECT_EQ(copy.getStateSet(), nullptr);
        EXPECT_EQ(copy.getTexCoordArray(0), nullptr);
        EXPECT_EQ(copy.getTexCoordArray(1), nullptr);
        EXPECT_EQ(copy.getNumPrimitiveSets(), 1u);
    }

    // A shallow copy shares its arrays and state set with the source, so moving vertices or
    // removing a texture on the copy could reach back into the caller's mesh. This check catches
    // that.
    void ExpectMeshUnchanged()
    {
        EXPECT_EQ(Vertices(*mMesh), (std::vector<osg::Vec3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        EXPECT_EQ(mMesh->getColorArray(), nullptr);
        ASSERT_NE(mMesh->getStateSet(), nullptr);
        EXPECT_NE(mMesh->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
        EXPECT_NE(mMesh->getTexCoordArray(0), nullptr);
        EXPECT_NE(mMesh->getTexCoordArray(1), nullptr);
    }

    osg::ref_ptr<osg::Geometry> mMesh = new osg::Geometry;
};

TEST_F(OSGDebugDrawMeshTest, TranslucentFillAloneAddsOneBlendedCopy)
{
    const osg::Vec4f fill(0, 0, 1, 0.5f);
    // The wire switch is 1 but the wire colour has alpha 0, which is enough to leave out the wire
    // copy. The clock is still 0, so the lifetime of 4 is also the expiry.
    mDebugDraw->AddMesh(mMesh.get(), {0, 0, 5}, osg::Vec4f(1, 1, 1, 0), 1, fill, 4, false);
    ASSERT_EQ(OnTop().getNumChildren(), 1u);
    TimedGeode& geode = Geode(OnTop(), 0);
    EXPECT_EQ(geode.GetExpiryTime(), 4.0f);
    ExpectCopy(geode, fill);
    ExpectMeshUnchanged();

    const osg::StateSet& stateSet = *geode.getStateSet();
    // The depth-tested group forces its own polygon offset with OVERRIDE. The fill carries
    // PROTECTED as well, so its -1 holds below that group too.
    const osg::StateAttribute::GLModeValue forced =
        osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED;
    const auto* mode = dynamic_cast<const osg::PolygonMode*>(stateSet.getAttribute(osg::StateAttribute::POLYGONMODE));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::FILL);
    EXPECT_EQ(stateSet.getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    const auto* offset =
        dynamic_cast<const osg::PolygonOffset*>(stateSet.getAttribute(osg::StateAttribute::POLYGONOFFSET));
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->getFactor(), -1.0f);
    EXPECT_EQ(offset->getUnits(), -1.0f);
    EXPECT_EQ(stateSet.getAttributePair(osg::StateAttribute::POLYGONOFFSET)->second & kOverrideBits,
              forced & kOverrideBits);
    // The transparent bin is sorted from back to front, which blending needs to give the right
    // result where fills overlap.
    EXPECT_EQ(stateSet.getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    EXPECT_EQ(stateSet.getMode(GL_BLEND), forced);
    const auto* blend = dynamic_cast<const osg::BlendFunc*>(stateSet.getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    // Ordinary alpha blending: with the alpha of 0.5 used here, half of the fill colour is mixed
    // with half of what lies behind it.
    EXPECT_EQ(blend->getSource(), osg::BlendFunc::SRC_ALPHA);
    EXPECT_EQ(blend->getDestination(), osg::BlendFunc::ONE_MINUS_SRC_ALPHA);
}

// The wire copy is added before the fill copy, and each has its own geode because their state
// differs.
TEST_F(OSGDebugDrawMeshTest, OpaqueWireAndFillAddTwoCopies)
{
    const osg::Vec4f wire(1, 1, 1, 1);
    const osg::Vec4f fill(0, 0, 1, 1);
    mDebugDraw->AddMesh(mMesh.get(), {0, 0, 5}, wire, 1, fill, 4, true);
    ASSERT_EQ(DepthTested().getNumChildren(), 2u);
    ExpectCopy(Geode(DepthTested(), 0), wire);
    // Without a state set the wire copy inherits the group's line mode, which is what makes it a
    // wireframe.
    EXPECT_EQ(Geode(DepthTested(), 0).getStateSet(), nullptr);
    ExpectCopy(Geode(DepthTested(), 1), fill);
    // INHERIT shows that blending was never set: a fill with alpha 1 does not take the blended
    // path.
    EXPECT_EQ(Geode(DepthTested(), 1).getStateSet()->getMode(GL_BLEND), osg::StateAttribute::INHERIT);
    ExpectMeshUnchanged();

    // Without the wire switch only the fill is drawn.
    mDebugDraw->Clear();
    // The wire colour is opaque this time, so the switch of 0 alone must suppress the wire. A wire
    // copy therefore needs both a switch that is on and a visible colour.
    mDebugDraw->AddMesh(mMesh.get(), {0, 0, 5}, wire, 0, fill, 4, true);
    ASSERT_EQ(DepthTested().getNumChildren(), 1u);
    ExpectCopy(Geode(DepthTested(), 0), fill);
}

// The root still references both groups after the interface is gone, so they have to be left empty
// and hidden or the last primitives would stay on screen.
TEST_F(OSGDebugDrawInterfaceTest, DestructionEmptiesTheGroupsAndStopsListening)
{
    Enable(true);
    mDebugDraw->AddCross({}, kRed, 1, 10, true);
    mDebugDraw.reset();
    ASSERT_EQ(mRoot->getNumChildren(), 2u);
    EXPECT_EQ(DepthTested().getNumChildren(), 0u);
    EXPECT_EQ(DepthTested().getNodeMask(), 0u);
    // There is no assertion for these two messages: a registration left behind would make the pump
    // call into the deleted interface.
    Enable(true);  // nobody listens any more
    Tick(1);
}

TEST_F(OSGDebugDrawInterfaceTest, UnknownLayerNameLeavesTheGroupsUnattached)
{
    // Capturing has to start before the interface is built, since the lookup fails inside its
    // constructor.
    VelmoraTest::LogCapture log;
    OSGDebugDrawInterface elsewhere(mEntityManager, Velmora::SID("elsewhere"));
    EXPECT_EQ(log.Count("Error initializing OSGDebugDrawInterface: Layer not found!"), 1u);
    // The two children belong to the fixture's own interface; the second one has added none.
    EXPECT_EQ(mRoot->getNumChildren(), 2u);
}

// There is no layer system here at all, so the groups have no parent. Switching on, drawing and
// ticking must work all the same.
TEST(OSGDebugDrawInterfaceWithoutAttachPoint, LogsAnErrorAndStillDraws)
{
    VelmoraTest::LogCapture log;
    Velmora::EntityManager entityManager;
    OSGDebugDrawInterface debugDraw(entityManager, 0);
    EXPECT_TRUE(log.Has(Velmora::LogLevel::SeverityError, "osgdebugdrawinterface", "OSGDebugDrawInterface",
                        "Error initializing OSGDebugDrawInterface: Layer not found!"));

    Velmora::EnableDebugDrawingMessage enable;
    enable.SetEnable(true);
    entityManager.GetMessagePump().EmitMessage(enable);
    EXPECT_TRUE(debugDraw.IsEnabled());
    // Lifetime 0 lets the tick of one second below also run the removal on the unattached groups.
    debugDraw.AddSphere({}, 1, kRed, 0, true);
    Velmora::TickMessage tick;
    tick.SetDeltaRealTime(1);
    entityManager.GetMessagePump().EmitMessage(tick);
}

// A host that deletes the entity manager before the interface: the interface switched itself off
// when the manager stopped and from then on draws nothing, cannot be switched on and touches no
// pump, also when it is deleted, which uninstalls it.
TEST(OSGDebugDrawInterfaceAfterItsManager, DrawsNothingAndCannotBeSwitchedOn)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    auto entityManager = std::make_unique<Velmora::EntityManager>();
    auto* attachPoints = new VelmoraOSG::LayerAttachPointSystem(*entityManager);
    entityManager->AddEntitySystem(*attachPoints);
    attachPoints->CreateSceneGraphRootEntity(root.get());
    auto debugDraw = std::make_unique<OSGDebugDrawInterface>(*entityManager, 0);
    // Installed globally so that the calls further down can reach it as other code would, and so
    // that its removal can be checked at the end.
    Velmora::SetDebugDrawInterface(debugDraw.get());
    // Holds its own reference, so the group can still be examined whatever the manager's shutdown
    // does to the scene graph.
    const osg::ref_ptr<osg::Group> depthTested = root->getChild(0)->asGroup();
    debugDraw->SetEnabled(true);
    debugDraw->AddCross({}, kRed, 1, 10, true);

    // From here on the interface outlives the manager it was built with, so it may no longer use
    // the manager's pump.
    entityManager.reset();
    EXPECT_FALSE(debugDraw->IsEnabled());
    EXPECT_EQ(depthTested->getNumChildren(), 0u);
    EXPECT_EQ(depthTested->getNodeMask(), 0u);

    // Started after the shutdown, so it counts just the messages caused by the calls below.
    VelmoraTest::LogCapture log;
    // As a component switching its debug drawing would.
    Velmora::GetDebugDrawInterface()->SetEnabled(false);
    // The first of two attempts to switch on; together they may log one message. Switching off
    // above is silent because drawing is off already.
    Velmora::GetDebugDrawInterface()->SetEnabled(true);
    debugDraw->AddCross({}, kRed, 1, 10, true);
    debugDraw->SetEnabled(true);
    EXPECT_FALSE(debugDraw->IsEnabled());
    EXPECT_EQ(depthTested->getNumChildren(), 0u);
    EXPECT_EQ(log.Count("The entity manager has stopped: debug drawing stays off"), 1u);

    // The destructor also clears the global pointer, so later callers find null instead of a
    // deleted object.
    debugDraw.reset();
    EXPECT_EQ(Velmora::GetDebugDrawInterface(), nullptr);
}

}  // namespace
