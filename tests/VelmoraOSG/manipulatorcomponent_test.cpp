/*
 * Checks the draggers and the manipulator component in two ways: by feeding pointer events or
 * motion commands straight to draggers and their callbacks, and by hanging components in a small
 * scene and reading what ends up in the graph. A pointer event becomes a motion command in the
 * dragger, and the component's callback turns that command into a translation of the entity's
 * transform component. In the other direction, a cull pass works out the dragger's place from the
 * entity's bound and the eye, and the following update traversal writes it to the dragger. The
 * fixtures build on each other: one makes a manipulated entity, the next adds a bound and a frame,
 * the last counts the containers still reachable. Several tests depend on a strict order, such as
 * transform before manipulator, `Finished` before dragging and cull before update.
 */
#include <VelmoraOSG/manipulatorcomponent.h>

#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/matrixtransformcomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/stringid.h>

#include "cullharness.h"
#include "logcapture.h"
#include "scenetest.h"

#include <osg/CullingSet>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/ShapeDrawable>
#include <osg/StateSet>
#include <osg/Transform>
#include <osg/Viewport>
#include <osgGA/GUIActionAdapter>
#include <osgGA/GUIEventAdapter>
#include <osgManipulator/Command>
#include <osgManipulator/Scale1DDragger>
#include <osgManipulator/TabBoxDragger>
#include <osgManipulator/TabBoxTrackballDragger>
#include <osgManipulator/TabPlaneDragger>
#include <osgManipulator/TabPlaneTrackballDragger>
#include <osgManipulator/Translate1DDragger>
#include <osgManipulator/Translate2DDragger>
#include <osgManipulator/TranslateAxisDragger>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraOSG;
using VelmoraTest::LogCapture;

namespace {

// --- Fixtures of the dragger tests

class NoAction : public osgGA::GUIActionAdapter
{
public:
    // Draggers ask for redraws while they handle events. No window exists here, so the requests
    // are dropped and the tests look at the dispatched commands instead.
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

// One command as a dragger callback received it.
struct Caught
{
    osgManipulator::MotionCommand::Stage stage;
    double scale;  // of uniform scale commands; 0 for the others
};

// Records commands in the order in which they arrive, so that a test can check the stages as a
// sequence. Overriding two `receive` overloads would hide the others, hence the using declaration.
// The base class forwards commands without an override of their own, such as translations, to the
// `MotionCommand` overload, so they are recorded too, with a scale of 0.
class CatchingCallback : public osgManipulator::DraggerCallback
{
public:
    using osgManipulator::DraggerCallback::receive;
    bool receive(const osgManipulator::MotionCommand& command) override
    {
        caught.push_back({command.getStage(), 0.0});
        // Returning true reports the command as handled.
        return true;
    }
    bool receive(const osgManipulator::ScaleUniformCommand& command) override
    {
        caught.push_back({command.getStage(), command.getScale()});
        return true;
    }

    std::vector<Caught> caught;
};

// The input range of -1 to 1 on both axes makes the normalized position equal to the x and y
// passed in, and the upward y orientation keeps y from being flipped. An event at (0.5, 0.25)
// therefore reads as exactly that, unless pointer data is added to it later.
osg::ref_ptr<osgGA::GUIEventAdapter> MakeEvent(osgGA::GUIEventAdapter::EventType type, int button, float x = 0.0f,
                                               float y = 0.0f)
{
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    event->setEventType(type);
    event->setButton(button);
    event->setInputRange(-1.0f, -1.0f, 1.0f, 1.0f);
    event->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_UPWARDS);
    event->setX(x);
    event->setY(y);
    return event;
}

// Hits along the path from the top dragger down to the handle, picked by a ray from near to far.
osgManipulator::PointerInfo HitOn(const osg::NodePath& path, const osg::Vec3d& nearPoint = osg::Vec3d(),
                                  const osg::Vec3d& farPoint = osg::Vec3d(0.0, 0.0, -1.0))
{
    osgManipulator::PointerInfo pointer;
    // A handle decides whether it was grabbed by looking for itself in the node path of the hit,
    // so the path has to contain the handle and not just the top dragger. The hit point itself is
    // left at the origin; the ray set next is what a projection onto a line or a plane works from.
    pointer.addIntersection(path, osg::Vec3d());
    pointer.setNearFarPoints(nearPoint, farPoint);
    return pointer;
}

constexpr int Left = osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON;
constexpr int Right = osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON;
constexpr int Middle = osgGA::GUIEventAdapter::MIDDLE_MOUSE_BUTTON;

// --- Draggers

TEST(Draggers, UniformScaleFollowsThePointerFromThePressWithoutBound)
{
    osg::ref_ptr<ScaleDragger> dragger = new ScaleDragger;
    dragger->setupDefaultGeometry();
    osg::ref_ptr<CatchingCallback> callback = new CatchingCallback;
    dragger->addDraggerCallback(callback.get());
    // Child dragger 3 is the uniform handle; 0 to 2 scale along one axis.
    osgManipulator::Dragger* uniform = dragger->getDragger(3);
    const osgManipulator::PointerInfo pointer = HitOn({dragger.get(), uniform});
    NoAction action;

    // The press comes with pointer data of two windows: the last one counts.
    osg::ref_ptr<osgGA::GUIEventAdapter> press = MakeEvent(osgGA::GUIEventAdapter::PUSH, Left, 0.9f, 0.9f);
    // This pointer normalizes to (0, -0.8) and the next one to (0, 0), while the event's own
    // position is (0.9, 0.9). The three starting points give different scales, so the first drag
    // below tells them apart: from (0, 0) it yields 1.75, from (0, -0.8) it would yield 2.55.
    press->addPointerData(new osgGA::PointerData(nullptr, 50.0f, 0.0f, 100.0f, 10.0f, 0.0f, 100.0f));
    press->addPointerData(new osgGA::PointerData(nullptr, 5.0f, 0.0f, 10.0f, 5.0f, 0.0f, 10.0f));
    ASSERT_TRUE(dragger->handle(pointer, *press, action));

    // The scale is 1 plus the pointer's way from the press along x and along y. With the press at
    // (0, 0), the drag to (0.5, 0.25) gives 1 + 0.5 + 0.25 = 1.75, the one to (-0.5, -0.5) gives
    // 0, and the one to (-1, -0.75) gives -0.75. Zero and negative values come through unclamped.
    const struct
    {
        float x, y;
        double scale;
    } drags[] = {{0.5f, 0.25f, 1.75}, {-0.5f, -0.5f, 0.0}, {-1.0f, -0.75f, -0.75}};
    for (const auto& drag : drags)
    {
        // The drags carry no pointer data, so their own x and y count. Each is measured from the
        // press and not from the drag before it.
        EXPECT_TRUE(dragger->handle(pointer, *MakeEvent(osgGA::GUIEventAdapter::DRAG, Left, drag.x, drag.y), action));
    }
    // The release names no button and still ends the drag.
    EXPECT_TRUE(dragger->handle(pointer, *MakeEvent(osgGA::GUIEventAdapter::RELEASE, 0), action));

    // One start, three moves and one finish. This has to stop the test on failure, because the
    // entries are read by index below.
    ASSERT_EQ(callback->caught.size(), 5u);
    EXPECT_EQ(callback->caught[0].stage, osgManipulator::MotionCommand::START);
    for (int step = 0; step < 3; ++step)
    {
        EXPECT_EQ(callback->caught[step + 1].stage, osgManipulator::MotionCommand::MOVE);
        EXPECT_FLOAT_EQ(callback->caught[step + 1].scale, drags[step].scale) << "drag " << step;
    }
    EXPECT_EQ(callback->caught[4].stage, osgManipulator::MotionCommand::FINISH);

    // Not hit: refused, nothing dispatched.
    EXPECT_FALSE(uniform->handle(HitOn({dragger.get()}), *MakeEvent(osgGA::GUIEventAdapter::DRAG, Left, 0.1f), action));
    // Here the handle is hit, but a plain move without a pressed button is no part of a drag.
    EXPECT_FALSE(uniform->handle(pointer, *MakeEvent(osgGA::GUIEventAdapter::MOVE, 0), action));
    EXPECT_EQ(callback->caught.size(), 5u);
}

// Each of the binding's draggers with a handle that a ray along the pointer can grab.
struct FilterCase
{
    // Shown in the trace of a failure, since one loop runs through the whole table.
    const char* name;
    std::function<osgManipulator::CompositeDragger*()> make;
    // Index of the child dragger to grab. The ray below has to fit this handle, because a press
    // whose ray misses the handle's line, plane or sphere could be refused for that reason and not
    // for its button.
    unsigned handle;
    osg::Vec3d nearPoint;
    osg::Vec3d farPoint;
};

// The same hit is used for each button, so the button is the one thing that differs between the
// refused presses and the accepted one. The rays are chosen per handle: the terrain handle along z
// is crossed at height 0.5, the scale handle along x is met from above at x = 0.4, and the
// trackball is pierced through its middle.
TEST(Draggers, OnlyALeftPressStartsADragReleasesPassWithAnyButton)
{
    const FilterCase cases[] = {
        {"TerrainTranslateDragger", [] { return new TerrainTranslateDragger; }, 2, osg::Vec3d(1, 0, 0.5),
         osg::Vec3d(-1, 0, 0.5)},
        {"ScaleDragger", [] { return new ScaleDragger; }, 2, osg::Vec3d(0.4, 0, 1), osg::Vec3d(0.4, 0, -1)},
        {"TrackballDragger", [] { return new TrackballDragger; }, 3, osg::Vec3d(0, 0, 5), osg::Vec3d(0, 0, -5)},
    };
    for (const FilterCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        // The factories return a plain new dragger; the reference pointer takes it at once and
        // frees it at the end of the round.
        osg::ref_ptr<osgManipulator::CompositeDragger> dragger = entry.make();
        dragger->setupDefaultGeometry();
        osg::ref_ptr<CatchingCallback> callback = new CatchingCallback;
        dragger->addDraggerCallback(callback.get());
        const osgManipulator::PointerInfo pointer =
            HitOn({dragger.get(), dragger->getDragger(entry.handle)}, entry.nearPoint, entry.farPoint);
        NoAction action;

        // Both presses must return false and also leave the callback untouched, because a start
        // command that slipped through would begin a drag on the receiving side.
        EXPECT_FALSE(dragger->handle(pointer, *MakeEvent(osgGA::GUIEventAdapter::PUSH, Right), action));
        EXPECT_FALSE(dragger->handle(pointer, *MakeEvent(osgGA::GUIEventAdapter::PUSH, Middle), action));
        EXPECT_TRUE(callback->caught.empty());

        EXPECT_TRUE(dragger->handle(pointer, *MakeEvent(osgGA::GUIEventAdapter::PUSH, Left), action));
        // The drag began with the left button, yet the release of the right one finishes it. If
        // releases were filtered like presses, a drag could be left open without its finish
        // command.
        EXPECT_TRUE(dragger->handle(pointer, *MakeEvent(osgGA::GUIEventAdapter::RELEASE, Right), action));
        ASSERT_EQ(callback->caught.size(), 2u);
        EXPECT_EQ(callback->caught[0].stage, osgManipulator::MotionCommand::START);
        EXPECT_EQ(callback->caught[1].stage, osgManipulator::MotionCommand::FINISH);
    }
}

// The shape of a shape drawable of the handle's child geode, with the drawable's colour.
template <typename Shape>
const Shape* ShapeOf(osgManipulator::Dragger& handle, unsigned child, unsigned drawable, osg::Vec4f* colour = nullptr)
{
    // The child must exist and be a geode, as `asGeode` is used unchecked. A drawable that is no
    // shape drawable, or whose shape is of another type than asked for, gives null; in the first
    // case `colour` stays as it was.
    auto* shape = dynamic_cast<osg::ShapeDrawable*>(handle.getChild(child)->asGeode()->getDrawable(drawable));
    if (shape == nullptr)
    {
        return nullptr;
    }
    if (colour != nullptr)
    {
        *colour = shape->getColor();
    }
    return dynamic_cast<const Shape*>(shape->getShape());
}

// Picking geometry is hidden from drawing by a cull callback that rejects it, while intersection
// visitors still reach it. The mere presence of a cull callback is taken as that mark; what the
// callback does is not examined.
bool IsPickOnly(osgManipulator::Dragger& handle, unsigned child, unsigned drawable)
{
    return handle.getChild(child)->asGeode()->getDrawable(drawable)->getCullCallback() != nullptr;
}

// The mode must be exactly OFF. A state set that says nothing about lighting returns INHERIT, and
// OFF combined with an override or protected bit differs as well, so both give false.
bool LightingOff(const osg::Node& node)
{
    const osg::StateSet* state = node.getStateSet();
    return state != nullptr && state->getMode(GL_LIGHTING) == osg::StateAttribute::OFF;
}

// The handles' node mask 0x420 includes 0x400, the bit used as the intersection mask. A pick
// traversal with that mask therefore gets into the handles, as 0x420 & 0x400 is not zero; a handle
// whose node mask lacked the bit would be drawn but could not be grabbed.
TEST(Draggers, TerrainTranslateHandlesPointAlongTheAxesAndPickWithTheManipulatorBit)
{
    osg::ref_ptr<TerrainTranslateDragger> dragger = new TerrainTranslateDragger;
    dragger->setupDefaultGeometry();
    EXPECT_EQ(dragger->getIntersectionMask(), 0x400u);
    EXPECT_TRUE(LightingOff(*dragger));
    ASSERT_EQ(dragger->getNumDraggers(), 4u);
    for (unsigned index = 0; index < 4; ++index)
    {
        EXPECT_EQ(dragger->getDragger(index)->getNodeMask(), 0x420u) << index;
        EXPECT_EQ(dragger->getDragger(index)->getIntersectionMask(), 0x400u) << index;
    }

    // Handles 0, 1 and 2 follow x, y and z in red, green and blue, with the cone's centre one unit
    // from the origin.
    const struct
    {
        osg::Vec3d tip;
        osg::Vec4f colour;
    } axes[] = {{osg::Vec3d(1, 0, 0), osg::Vec4f(1, 0, 0, 1)},
                {osg::Vec3d(0, 1, 0), osg::Vec4f(0, 1, 0, 1)},
                {osg::Vec3d(0, 0, 1), osg::Vec4f(0, 0, 1, 1)}};
    for (unsigned index = 0; index < 3; ++index)
    {
        SCOPED_TRACE(index);
        osgManipulator::Dragger& handle = *dragger->getDragger(index);
        osg::Vec4f colour;
        // Child 1 of an axis handle is the geode that holds the cone as drawable 0 and the
        // cylinder for picking as drawable 1. Adding a drawable before these would shift the
        // indices used here.
        const auto* cone = ShapeOf<osg::Cone>(handle, 1, 0, &colour);
        ASSERT_NE(cone, nullptr);
        // The handles share one geometry direction and are turned by their own matrix, so the
        // centre is carried into the parent dragger's frame first. OSG multiplies row vectors,
        // which puts the point on the left. The tolerance absorbs the rounding of the rotation.
        EXPECT_TRUE((osg::Vec3d(cone->getCenter()) * handle.getMatrix() - axes[index].tip).length() < 1e-6);
        EXPECT_EQ(colour, axes[index].colour);
        EXPECT_FLOAT_EQ(cone->getRadius(), 0.05f);
        EXPECT_NE(ShapeOf<osg::Cylinder>(handle, 1, 1), nullptr);
        // The cylinder widens the area that can be grabbed without being seen, whereas the cone
        // has to stay visible.
        EXPECT_TRUE(IsPickOnly(handle, 1, 1));
        EXPECT_FALSE(IsPickOnly(handle, 1, 0));
    }

    // Handle 3 moves in the ground plane. Its first drawable is a square of side 1 around the
    // origin, so its corners have z = 0 and x and y at plus or minus 0.5, values that floats hold
    // exactly.
    auto* outline = dragger->getDragger(3)->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
    const auto* corners = dynamic_cast<const osg::Vec3Array*>(outline->getVertexArray());
    ASSERT_NE(corners, nullptr);
    ASSERT_EQ(corners->size(), 4u);
    for (const osg::Vec3f& corner : *corners)
    {
        EXPECT_EQ(corner.z(), 0.0f);
        EXPECT_EQ(std::abs(corner.x()), 0.5f);
        EXPECT_EQ(std::abs(corner.y()), 0.5f);
    }
}

// A handle's index does not name its axis here: handle 0 is red and lies along y, handle 1 is
// green along z and handle 2 is blue along x. Code that picks a handle by index has to go by this
// order.
TEST(Draggers, ScaleHandlesLieAlongYZXAndTheUniformCubeKeepsTheDefaultMask)
{
    osg::ref_ptr<ScaleDragger> dragger = new ScaleDragger;
    dragger->setupDefaultGeometry();
    EXPECT_EQ(dragger->getIntersectionMask(), 0x400u);
    EXPECT_TRUE(LightingOff(*dragger));
    ASSERT_EQ(dragger->getNumDraggers(), 4u);

    const struct
    {
        osg::Vec3d knob;
        osg::Vec4f colour;
    } axes[] = {{osg::Vec3d(0, 0.5, 0), osg::Vec4f(1, 0, 0, 1)},
                {osg::Vec3d(0, 0, 0.5), osg::Vec4f(0, 1, 0, 1)},
                {osg::Vec3d(0.5, 0, 0), osg::Vec4f(0, 0, 1, 1)}};
    for (unsigned index = 0; index < 3; ++index)
    {
        SCOPED_TRACE(index);
        osgManipulator::Dragger& handle = *dragger->getDragger(index);
        EXPECT_EQ(handle.getNodeMask(), 0x420u);
        EXPECT_EQ(handle.getIntersectionMask(), 0x400u);
        osg::Vec4f colour;
        const auto* knob = ShapeOf<osg::Box>(handle, 1, 0, &colour);
        ASSERT_NE(knob, nullptr);
        // The knob's centre is given in the handle's own frame; the handle's matrix turns it onto
        // its axis, half a unit from the origin.
        EXPECT_TRUE((osg::Vec3d(knob->getCenter()) * handle.getMatrix() - axes[index].knob).length() < 1e-6);
        EXPECT_EQ(knob->getHalfLengths(), osg::Vec3f(0.025f, 0.025f, 0.025f));
        EXPECT_EQ(colour, axes[index].colour);
        const auto* pick = ShapeOf<osg::Box>(handle, 1, 1);
        ASSERT_NE(pick, nullptr);
        // The pick box is as thick as the knob but eight times as long, 0.4 against 0.05, so the
        // handle can be grabbed along part of its shaft and not just at the knob.
        EXPECT_EQ(pick->getHalfLengths(), osg::Vec3f(0.2f, 0.025f, 0.025f));
        EXPECT_TRUE(IsPickOnly(handle, 1, 1));
    }

    osgManipulator::Dragger& uniform = *dragger->getDragger(3);
    EXPECT_NE(dynamic_cast<ScaleAllDragger*>(&uniform), nullptr);
    // The uniform cube has the full node mask, so it is visited under any nonzero traversal mask,
    // unlike the axis handles with 0x420. Its intersection mask is nevertheless the same 0x400.
    EXPECT_EQ(uniform.getNodeMask(), 0xFFFFFFFFu);
    EXPECT_EQ(uniform.getIntersectionMask(), 0x400u);
    osg::Vec4f colour;
    // The cube sits in the geode at child 0, while the axis handles keep their shapes in child 1.
    const auto* cube = ShapeOf<osg::Box>(uniform, 0, 0, &colour);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->getHalfLengths(), osg::Vec3f(0.05f, 0.05f, 0.05f));
    EXPECT_EQ(colour, osg::Vec4f(1, 1, 1, 1));
}

// --- Manipulator component and system

class ManipulatorTest : public VelmoraTest::SceneTest
{
protected:
    // The system must be registered before a manipulator component can be created. The fixture
    // keeps no pointer to it and does not delete it; tests that take the system out again either
    // delete it themselves or add it back.
    ManipulatorTest() { GetEntityManager().AddEntitySystem(*new ManipulatorSystem(GetEntityManager())); }

    ManipulatorSystem& GetManipulatorSystem()
    {
        // The lookup goes by the type of the pointer. The result is dereferenced unchecked, so
        // this may be called only while the system is registered.
        ManipulatorSystem* system = nullptr;
        GetEntityManager().GetES(system);
        return *system;
    }

    /// An entity with a matrix transform at the matrix and a manipulator, finished as a map
    /// load leaves it.
    ManipulatorComponent& CreateManipulated(const osg::Matrixd& matrix = osg::Matrixd())
    {
        // Each call makes a new entity and overwrites `mEntity` and `mTransform`. A test with
        // several manipulated entities has to copy the id after each call, as the members describe
        // the latest one alone.
        mEntity = CreateEntity();
        mTransform = Create<MatrixTransformComponent>(mEntity);
        mTransform->SetMatrix(matrix);
        ManipulatorComponent& manipulator = *Create<ManipulatorComponent>(mEntity);
        // Finishing connects the dragger to the transform component, so the transform is created
        // first. After this call the container hangs under the root and the dragger carries the
        // component's callback.
        manipulator.Finished();
        return manipulator;
    }

    /// The containers hanging directly under the group.
    static std::vector<DraggerContainer*> ContainersIn(const osg::Group& group)
    {
        // Containers deeper in the graph are not found. They come in child order and as plain
        // pointers, so comparing two results tells whether the very same container objects still
        // hang there.
        std::vector<DraggerContainer*> containers;
        for (unsigned index = 0; index < group.getNumChildren(); ++index)
        {
            if (auto* container = dynamic_cast<DraggerContainer*>(const_cast<osg::Node*>(group.getChild(index))))
            {
                containers.push_back(container);
            }
        }
        return containers;
    }

    static bool HasCallback(const osgManipulator::Dragger& dragger, const osgManipulator::DraggerCallback* callback)
    {
        for (const auto& held : dragger.getDraggerCallbacks())
        {
            if (held.get() == callback)
            {
                return true;
            }
        }
        return false;
    }

    // Returns the first callback of the binding's own type, told apart by a cast from other
    // callbacks on the dragger. Null means that dragging would not move an entity, which is how
    // the tests see whether the component is connected to a transform.
    static DraggerCallback* OurCallback(const osgManipulator::Dragger& dragger)
    {
        for (const auto& held : dragger.getDraggerCallbacks())
        {
            if (auto* callback = dynamic_cast<DraggerCallback*>(held.get()))
            {
                return callback;
            }
        }
        return nullptr;
    }

    // Id of the entity made last by `CreateManipulated`.
    EntityId mEntity = 0;
    // Not owned. It dangles once the transform component, its entity or its system has been
    // deleted, so tests that do this must not use it afterwards.
    MatrixTransformComponent* mTransform = nullptr;
};

TEST_F(ManipulatorTest, ANewComponentHoldsAnUnattachedTabBoxDraggerDrawnOnTop)
{
    const EntityId id = CreateEntity();
    ManipulatorComponent& manipulator = *Create<ManipulatorComponent>(id);
    EXPECT_EQ(manipulator.GetType(), SID("Manipulator"));
    EXPECT_TRUE(manipulator.IsInstanceOf(ManipulatorComponent::TYPE));
    // The component has a node, but its type is not derived from the node component's type, so a
    // lookup for node components must not count on finding it.
    EXPECT_FALSE(manipulator.IsInstanceOf(NodeComponent::TYPE));
    EXPECT_EQ(manipulator.GetStringId(ManipulatorComponent::DraggerTypeId), SID("TabBoxDragger"));
    EXPECT_EQ(manipulator.GetStringId(ManipulatorComponent::LayerId), SIDHash("root"));
    EXPECT_EQ(manipulator.Get(ManipulatorComponent::OffsetFromStartId)->Vec3dValue(), osg::Vec3d(0, 0, 0));
    EXPECT_FALSE(manipulator.GetBool(ManipulatorComponent::UseLocalCoordsId));
    EXPECT_TRUE(manipulator.GetBool(ManipulatorComponent::KeepSizeConstantId));
    EXPECT_FALSE(manipulator.GetBool(ManipulatorComponent::PivotAtBottomId));

    auto* dragger = dynamic_cast<osgManipulator::TabBoxDragger*>(manipulator.GetNode());
    ASSERT_NE(dragger, nullptr);
    EXPECT_TRUE(dragger->getHandleEvents());
    const osg::StateSet* state = dragger->getStateSet();
    ASSERT_NE(state, nullptr);
    // With the depth test off nothing already drawn can hide the dragger, and the high bin number
    // makes it come after bins with lower numbers. Both are needed, since later geometry could
    // paint over a dragger drawn early.
    EXPECT_EQ(state->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    EXPECT_TRUE(LightingOff(*dragger));
    EXPECT_EQ(state->getBinNumber(), 80);
    EXPECT_EQ(state->getBinName(), "RenderBin");
    EXPECT_EQ(state->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    // No transform component: nothing hangs under the root.
    EXPECT_TRUE(ContainersIn(*GetRoot()).empty());
}

// The kinds are switched one after the other on the same component, so each round also checks that
// the previous dragger was replaced cleanly. The default, `TabBoxDragger`, comes eighth and not
// first, which makes it a real change of kind as well.
TEST_F(ManipulatorTest, EveryDraggerKindIsMadeByName)
{
    const struct
    {
        const char* name;
        std::function<bool(osg::Node*)> isKind;
    } kinds[] = {
        {"TabPlaneDragger", [](osg::Node* node) { return dynamic_cast<osgManipulator::TabPlaneDragger*>(node); }},
        {"TabPlaneTrackballDragger",
         [](osg::Node* node) { return dynamic_cast<osgManipulator::TabPlaneTrackballDragger*>(node); }},
        {"TabBoxTrackballDragger",
         [](osg::Node* node) { return dynamic_cast<osgManipulator::TabBoxTrackballDragger*>(node); }},
        {"TrackballDragger", [](osg::Node* node) { return dynamic_cast<TrackballDragger*>(node); }},
        {"Translate1DDragger", [](osg::Node* node) { return dynamic_cast<osgManipulator::Translate1DDragger*>(node); }},
        {"Translate2DDragger", [](osg::Node* node) { return dynamic_cast<osgManipulator::Translate2DDragger*>(node); }},
        {"TranslateAxisDragger",
         [](osg::Node* node) { return dynamic_cast<osgManipulator::TranslateAxisDragger*>(node); }},
        {"TabBoxDragger", [](osg::Node* node) { return dynamic_cast<osgManipulator::TabBoxDragger*>(node); }},
        {"TerrainTranslateDragger", [](osg::Node* node) { return dynamic_cast<TerrainTranslateDragger*>(node); }},
        {"ScaleDragger", [](osg::Node* node) { return dynamic_cast<ScaleDragger*>(node); }},
    };
    ManipulatorComponent& manipulator = CreateManipulated();
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        // Set by name through the generic attribute interface, the way in which loaded data would
        // arrive, and not through a typed setter.
        manipulator.SetString(ManipulatorComponent::DraggerTypeId, kind.name);
        EXPECT_TRUE(kind.isKind(manipulator.GetNode()));
        EXPECT_EQ(manipulator.GetDraggerType(), SID(kind.name));
        EXPECT_EQ(manipulator.GetNode()->getStateSet()->getBinNumber(), 80);
        // The new dragger hangs at once, alone, and keeps its entity record.
        const std::vector<DraggerContainer*> containers = ContainersIn(*GetRoot());
        // Two containers here would mean that the old dragger was left hanging; none would mean
        // that the new one waits for `Finished`.
        ASSERT_EQ(containers.size(), 1u);
        EXPECT_EQ(containers[0]->getChild(0), manipulator.GetNode());
        EXPECT_EQ(manipulator.GetNodeEntity()->GetId(), mEntity);
    }
}

// Hanging in the scene and moving the entity are separate steps. After a change of kind the new
// dragger is visible at once, but it has no callback until `Finished` runs again, so a caller that
// changes the kind of a live manipulator has to call it.
TEST_F(ManipulatorTest, FinishedHangsTheDraggerUnderItsLayerAndANewKindMovesOnlyAfterFinished)
{
    ManipulatorComponent& manipulator = CreateManipulated();
    std::vector<DraggerContainer*> containers = ContainersIn(*GetRoot());
    ASSERT_EQ(containers.size(), 1u);
    EXPECT_EQ(containers[0]->getNumChildren(), 1u);
    EXPECT_EQ(containers[0]->GetDragger(), manipulator.GetDragger());
    EXPECT_EQ(containers[0]->GetTransformComponent(), mTransform);
    DraggerCallback* callback = OurCallback(*manipulator.GetDragger());
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(callback->GetTransformComponent(), mTransform);

    // Finishing again changes nothing that hangs.
    manipulator.Finished();
    // The vectors compare pointers, so a container that had been replaced by an equal one would
    // fail here too.
    ASSERT_EQ(ContainersIn(*GetRoot()), containers);

    manipulator.SetStringId(ManipulatorComponent::DraggerTypeId, ManipulatorComponent::ScaleDraggerId);
    containers = ContainersIn(*GetRoot());
    ASSERT_EQ(containers.size(), 1u);
    EXPECT_NE(dynamic_cast<ScaleDragger*>(containers[0]->GetDragger()), nullptr);
    // Shown but not connected: dragging now would leave the entity where it is.
    EXPECT_EQ(OurCallback(*manipulator.GetDragger()), nullptr);
    manipulator.Finished();
    EXPECT_NE(OurCallback(*manipulator.GetDragger()), nullptr);
    EXPECT_EQ(ContainersIn(*GetRoot()).size(), 1u);
}

// A failed change keeps the requested name and the old node but disconnects that node, so the
// stored kind and the actual dragger disagree. A later `Finished` does not fail; it hangs the old
// dragger again and connects it.
TEST_F(ManipulatorTest, AnUnknownKindIsLoggedAndLeavesTheOldDraggerDetached)
{
    ManipulatorComponent& manipulator = CreateManipulated();
    osg::Node* old = manipulator.GetNode();
    LogCapture log;
    manipulator.SetString(ManipulatorComponent::DraggerTypeId, "SpinningDragger");

    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "manipulatorcomponent", "SetDraggerType",
                        "Unknown dragger type: SpinningDragger"));
    EXPECT_EQ(manipulator.GetDraggerType(), SID("SpinningDragger"));
    EXPECT_EQ(manipulator.GetNode(), old);
    EXPECT_EQ(OurCallback(*manipulator.GetDragger()), nullptr);
    EXPECT_TRUE(ContainersIn(*GetRoot()).empty());

    manipulator.Finished();
    EXPECT_EQ(ContainersIn(*GetRoot()).size(), 1u);
    EXPECT_NE(OurCallback(*manipulator.GetDragger()), nullptr);
}

TEST_F(ManipulatorTest, LayerMovesTheContainerBetweenAttachPoints)
{
    ManipulatorComponent& manipulator = CreateManipulated();
    LayerAttachPointComponent* other = CreateAttachPoint(SID("other"));
    DraggerContainer* first = ContainersIn(*GetRoot()).at(0);

    // Setting the layer that is already in use keeps the same container object.
    manipulator.SetLayer(SIDHash("root"));
    EXPECT_EQ(ContainersIn(*GetRoot()), std::vector<DraggerContainer*>{first});

    manipulator.SetStringId(ManipulatorComponent::LayerId, SID("other"));
    EXPECT_TRUE(ContainersIn(*GetRoot()).empty());
    ASSERT_EQ(ContainersIn(*other->GetAttachmentGroup()).size(), 1u);
    EXPECT_EQ(ContainersIn(*other->GetAttachmentGroup())[0]->GetDragger(), manipulator.GetDragger());

    // A name without an attach point is still stored, and the container leaves its old group
    // without getting a new one. The dragger is then out of the scene and does not fall back to
    // the root.
    manipulator.SetLayer(SID("nowhere"));
    EXPECT_EQ(manipulator.GetLayer(), SID("nowhere"));
    EXPECT_TRUE(ContainersIn(*other->GetAttachmentGroup()).empty());
    EXPECT_TRUE(ContainersIn(*GetRoot()).empty());
}

// A container must be taken out of the group it really hangs in. Asking the attach point for its
// group at that time would give the new group, or nothing at all once the component is gone, and
// the old group would keep the container.
TEST_F(ManipulatorTest, AContainerLeavesTheSceneEvenWhenItsAttachPointChangedGroupOrWentAway)
{
    ManipulatorComponent& manipulator = CreateManipulated();
    LayerAttachPointComponent* other = CreateAttachPoint(SID("other"));
    manipulator.SetLayer(SID("other"));
    // Keeps the old group alive after the attach point drops it, so that its children can still be
    // inspected.
    osg::ref_ptr<osg::Group> oldGroup = other->GetGroup();
    ASSERT_EQ(ContainersIn(*oldGroup).size(), 1u);

    // The attach point takes a new group; the container moves back to the root all the same.
    other->SetNode(new osg::Group);
    manipulator.SetLayer(SIDHash("root"));
    EXPECT_TRUE(ContainersIn(*oldGroup).empty());
    EXPECT_EQ(ContainersIn(*GetRoot()).size(), 1u);

    // The attach point goes before the manipulator does.
    manipulator.SetLayer(SID("other"));
    osg::ref_ptr<osg::Group> group = other->GetGroup();
    ASSERT_EQ(ContainersIn(*group).size(), 1u);
    // Read before the deletion, because `other` is invalid afterwards.
    const EntityId pointEntity = other->GetNodeEntity()->GetId();
    GetEntityManager().DeleteComponent(pointEntity, LayerAttachPointComponent::TYPE);
    GetEntityManager().DeleteComponent(mEntity, ManipulatorComponent::TYPE);
    EXPECT_TRUE(ContainersIn(*group).empty());
    EXPECT_TRUE(ContainersIn(*GetRoot()).empty());
}

// A translation by `motion` in the dragger's local frame, placed in the world by `draggerToWorld`.
osg::ref_ptr<osgManipulator::TranslateInLineCommand> Translation(osgManipulator::MotionCommand::Stage stage,
                                                                 const osg::Vec3d& motion,
                                                                 const osg::Matrixd& draggerToWorld)
{
    // The line's two points are merely what the constructor needs; the motion is set separately
    // and may point elsewhere.
    osg::ref_ptr<osgManipulator::TranslateInLineCommand> command =
        new osgManipulator::TranslateInLineCommand(osg::Vec3d(0, 0, 0), osg::Vec3d(1, 0, 0));
    command->setStage(stage);
    command->setTranslation(motion);
    // The receiver may need either direction, so the two matrices have to be inverses of each
    // other.
    command->setLocalToWorldAndWorldToLocal(draggerToWorld, osg::Matrixd::inverse(draggerToWorld));
    return command;
}

// The tolerance is absolute and tight, suited to the small double coordinates used in these tests.
bool Near(const osg::Vec3d& left, const osg::Vec3d& right)
{
    return (left - right).length() < 1e-9;
}

// Traces one motion through three frames. A motion of 0.2 in the dragger's frame is 0.2 * 5 = 1
// unit in the world, and the parent's scale of 2 makes that 0.5 in the entity's frame, so x goes
// from 1 to 1.5. Without the step through the world, the entity would move at a different speed
// than the dragger under the pointer.
TEST_F(ManipulatorTest, ADragMovesTheEntityInTheWorldAsTheDraggerMovesFromWhereTheDragStarted)
{
    ManipulatorComponent& manipulator = CreateManipulated(osg::Matrixd::translate(1, 0, 0));
    // The entity's parent doubles sizes and lifts by 10 along y.
    osg::ref_ptr<osg::MatrixTransform> parent = new osg::MatrixTransform(osg::Matrixd::scale(2, 2, 2) *
                                                                         osg::Matrixd::translate(0, 10, 0));
    // The callback finds the parent's scale through the node's place in the graph, so this has to
    // happen before the drag starts.
    parent->addChild(mTransform->GetNode());
    DraggerCallback* callback = OurCallback(*manipulator.GetDragger());
    ASSERT_NE(callback, nullptr);

    // The dragger is five times the size: 0.2 of its units are one world unit.
    const osg::Matrixd draggerToWorld = osg::Matrixd::scale(5, 5, 5) * osg::Matrixd::translate(2, 10, 0);
    EXPECT_TRUE(callback->receive(*Translation(osgManipulator::MotionCommand::START, {}, draggerToWorld)));
    // The same motion arrives twice because commands carry the whole way since the start. Adding
    // it to the current place would give 2 after the second step instead of 1.5.
    for (int step = 0; step < 2; ++step)
    {
        EXPECT_TRUE(callback->receive(*Translation(osgManipulator::MotionCommand::MOVE, {0.2, 0, 0}, draggerToWorld)));
        // One world unit is half a unit in the parent's frame, from the start each time.
        EXPECT_TRUE(Near(mTransform->GetTranslation(), osg::Vec3d(1.5, 0, 0))) << step;
    }
    // The finish command carries no motion. Were it applied like a move, the entity would jump
    // back to x = 1.
    EXPECT_TRUE(callback->receive(*Translation(osgManipulator::MotionCommand::FINISH, {}, draggerToWorld)));
    EXPECT_TRUE(Near(mTransform->GetTranslation(), osg::Vec3d(1.5, 0, 0)));

    osg::ref_ptr<osgManipulator::TranslateInLineCommand> unknown =
        Translation(osgManipulator::MotionCommand::NONE, {0.2, 0, 0}, draggerToWorld);
    // A command that is neither start, move nor finish is reported as not handled, even though it
    // carries a motion.
    EXPECT_FALSE(callback->receive(*unknown));
}

// The callback remembers the offset it has applied and moves the entity by the difference to a new
// one. The first call lifts z from 3 to 5; the second has a difference of 0 and leaves it at 5.
TEST_F(ManipulatorTest, AnOffsetShiftsAtOnceByItsChangeAndADragStartsFromZero)
{
    ManipulatorComponent& manipulator = CreateManipulated(osg::Matrixd::translate(1, 2, 3));
    DraggerCallback* callback = OurCallback(*manipulator.GetDragger());
    ASSERT_NE(callback, nullptr);

    for (int time = 0; time < 2; ++time)
    {
        manipulator.Get(ManipulatorComponent::OffsetFromStartId)->SetVec3D(osg::Vec3d(0, 0, 2));
        EXPECT_TRUE(Near(mTransform->GetTranslation(), osg::Vec3d(1, 2, 5))) << time;
    }

    // A new drag forgets the callback's offset: the entity follows the drag alone.
    const osg::Matrixd identity;
    // The start takes (1, 2, 5) as the new origin of the drag and resets the remembered offset to
    // zero. The move by 1 then gives (2, 2, 5); keeping the old offset would have added another 2
    // along z.
    callback->receive(*Translation(osgManipulator::MotionCommand::START, {}, identity));
    callback->receive(*Translation(osgManipulator::MotionCommand::MOVE, {1, 0, 0}, identity));
    EXPECT_TRUE(Near(mTransform->GetTranslation(), osg::Vec3d(2, 2, 5)));

    // During the drag, an offset stays added to every later step.
    manipulator.SetOffsetFromStart(osg::Vec3d(0, 0, 2));
    EXPECT_EQ(manipulator.GetOffsetFromStart(), osg::Vec3d(0, 0, 2));
    // The full 2 is added again, because the start had set the remembered offset back to zero.
    EXPECT_TRUE(Near(mTransform->GetTranslation(), osg::Vec3d(2, 2, 7)));
    // Computed from the start of the drag: x is 1 + 3 = 4, and z is 5 plus the offset of 2.
    callback->receive(*Translation(osgManipulator::MotionCommand::MOVE, {3, 0, 0}, identity));
    EXPECT_TRUE(Near(mTransform->GetTranslation(), osg::Vec3d(4, 2, 7)));
}

TEST_F(ManipulatorTest, TheSystemSwitchReachesEveryComponentAndLaterOnes)
{
    ManipulatorComponent& before = CreateManipulated();
    // The switch is stored in the system and also handed on to components that exist already,
    // while components made later take it over when they are created.
    GetManipulatorSystem().SetBool(ManipulatorSystem::UseLocalCoordsId, true);
    EXPECT_TRUE(before.GetUseLocalCoords());
    // Makes a second entity, so `mEntity` changes, but `before` still refers to the first entity's
    // manipulator.
    ManipulatorComponent& after = CreateManipulated();
    EXPECT_TRUE(after.GetUseLocalCoords());
    EXPECT_FALSE(GetManipulatorSystem().GetBool(ManipulatorSystem::UseGroundClampingId));
    EXPECT_FALSE(GetManipulatorSystem().AllowComponentCreationBySpawner());
    EXPECT_FALSE(GetManipulatorSystem().StoreComponentsToMap());
}

TEST_F(ManipulatorTest, ACloneHasTheTransformButNoManipulator)
{
    CreateManipulated(osg::Matrixd::translate(4, 5, 6));
    const EntityId copy = CreateEntity();
    LogCapture log;
    // Cloning succeeds and logs nothing, so leaving out the manipulator counts as normal behaviour
    // and not as a component that failed to copy.
    EXPECT_TRUE(GetEntityManager().CloneEntity(copy, mEntity));
    EXPECT_TRUE(log.Records().empty());

    Component* component = nullptr;
    ASSERT_TRUE(GetEntityManager().GetComponent(copy, MatrixTransformComponent::TYPE, component, false));
    EXPECT_TRUE(Near(static_cast<MatrixTransformComponent*>(component)->GetTranslation(), osg::Vec3d(4, 5, 6)));
    EXPECT_FALSE(GetEntityManager().GetComponent(copy, ManipulatorComponent::TYPE, component, false));
}

// Deleting the transform disconnects the manipulator, which lives on and can be connected to
// another transform. The second one is of a different component type, which shows that the
// manipulator works with the general transform interface and not with the matrix transform alone.
TEST_F(ManipulatorTest, ADeletedTransformIsLetGoAndANewOneIsTakenOnFinished)
{
    ManipulatorComponent& manipulator = CreateManipulated();
    ASSERT_EQ(ContainersIn(*GetRoot()).size(), 1u);

    // From here on `mTransform` points to a deleted component and must not be used.
    GetEntityManager().DeleteComponent(mEntity, MatrixTransformComponent::TYPE);
    EXPECT_TRUE(ContainersIn(*GetRoot()).empty());
    EXPECT_EQ(OurCallback(*manipulator.GetDragger()), nullptr);
    // Nothing reaches the deleted transform any more.
    manipulator.SetOffsetFromStart(osg::Vec3d(0, 0, 1));
    manipulator.SetKeepSizeConstant(false);

    auto* transform = Create<PositionAttitudeTransformComponent>(mEntity);
    // Creating the new transform does not connect it; the manipulator looks for a transform when
    // it is finished.
    manipulator.Finished();
    const std::vector<DraggerContainer*> containers = ContainersIn(*GetRoot());
    ASSERT_EQ(containers.size(), 1u);
    EXPECT_EQ(containers[0]->GetTransformComponent(), transform);
    DraggerCallback* callback = OurCallback(*manipulator.GetDragger());
    ASSERT_NE(callback, nullptr);
    // Both frames are identities and the new transform starts at the origin, so the motion of 1 is
    // the resulting translation.
    callback->receive(*Translation(osgManipulator::MotionCommand::START, {}, osg::Matrixd()));
    callback->receive(*Translation(osgManipulator::MotionCommand::MOVE, {1, 0, 0}, osg::Matrixd()));
    EXPECT_TRUE(Near(transform->GetTranslation(), osg::Vec3d(1, 0, 0)));

    // Killing the entity lets go of the transform before either goes.
    GetEntityManager().KillEntity(mEntity);
    EXPECT_TRUE(ContainersIn(*GetRoot()).empty());
}

// --- Placement of the dragger during culling

bool NearMatrix(const osg::Matrixd& left, const osg::Matrixd& right, double tolerance = 1e-5)
{
    // Compares element by element, with one tolerance for scale, rotation and translation alike. A
    // tolerance of 0 demands equal values, which the tests use to show that a matrix was not
    // written.
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            if (std::abs(left(row, column) - right(row, column)) > tolerance)
            {
                return false;
            }
        }
    }
    return true;
}

class PlacementTest : public ManipulatorTest
{
protected:
    /// A manipulated entity at the translation whose bound, a sphere of radius 5 around
    /// `centre` in the entity's frame, comes from two points; without points when `centre` is
    /// null. The dragger keeps its size from the bound, not the screen.
    ManipulatorComponent& CreateWithBound(const osg::Vec3d& translation, const osg::Vec3f* centre)
    {
        ManipulatorComponent& manipulator = CreateManipulated(osg::Matrixd::translate(translation));
        if (centre != nullptr)
        {
            // Two points 5 to either side of `centre` give a sphere of radius 5 around it. They
            // are added after `Finished`, so the placement has to read the bound at cull time and
            // not keep one from the setup.
            mTransform->GetGroup()->addChild(MakePoints({*centre - osg::Vec3f(5, 0, 0), *centre + osg::Vec3f(5, 0, 0)}));
        }
        manipulator.SetKeepSizeConstant(false);
        return manipulator;
    }

    /// One cull pass over the scene root, seen from the eye looking at the origin, then the next
    /// frame's update traversal, which gives the dragger the placement that picking reads.
    void Cull(const osg::Vec3d& eye = osg::Vec3d(0, -50, 0))
    {
        // Kept in a member because tests compute the expected size on screen from the same view.
        // The eye must not lie above or below the origin, since the up vector is the z axis.
        mView = osg::Matrixd::lookAt(eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        mHarness.Cull(*GetRoot(), mView);
        // The cull pass only works out the placement; the update traversal applies it. Without
        // this second step, `getMatrix` would still return the dragger's earlier place.
        osgUtil::UpdateVisitor update;
        GetRoot()->accept(update);
    }

    VelmoraTest::CullHarness mHarness;
    osg::Matrixd mView;
};

// The dragger is scaled by the bound's radius of 5 and set at its centre. As the bound is centred
// on the entity's origin, turning the entity does not shift that centre, and the turn shows up in
// the rotation alone.
TEST_F(PlacementTest, WithoutConstantSizeTheDraggerCoversTheBound)
{
    const osg::Vec3f origin(0, 0, 0);
    ManipulatorComponent& manipulator = CreateWithBound(osg::Vec3d(1, 2, 3), &origin);
    Cull();
    EXPECT_TRUE(NearMatrix(manipulator.GetDragger()->getMatrix(),
                           osg::Matrixd::scale(5, 5, 5) * osg::Matrixd::translate(1, 2, 3)));

    // The entity turned; the dragger turns with it once local coordinates are asked for.
    const osg::Quat turn(osg::PI_2, osg::Vec3d(0, 0, 1));
    mTransform->SetMatrix(osg::Matrixd::rotate(turn) * osg::Matrixd::translate(1, 2, 3));
    Cull();
    EXPECT_TRUE(NearMatrix(manipulator.GetDragger()->getMatrix(),
                           osg::Matrixd::scale(5, 5, 5) * osg::Matrixd::translate(1, 2, 3)));
    GetManipulatorSystem().SetUseLocalCoords(true);
    Cull();
    EXPECT_TRUE(NearMatrix(manipulator.GetDragger()->getMatrix(), osg::Matrixd::scale(5, 5, 5) *
                                                                      osg::Matrixd::rotate(turn) *
                                                                      osg::Matrixd::translate(1, 2, 3)));
}

// The bound's centre lies 3 above the entity, at (1, 2, 3) in the world, so centre and origin can
// be told apart. The pivot changes the dragger's place to (1, 2, 0) but not its scale, which stays
// at the radius of 5.
TEST_F(PlacementTest, APivotAtTheBottomDropsTheDraggerToTheEntitysOrigin)
{
    const osg::Vec3f raised(0, 0, 3);
    ManipulatorComponent& manipulator = CreateWithBound(osg::Vec3d(1, 2, 0), &raised);
    manipulator.SetBool(ManipulatorComponent::PivotAtBottomId, true);
    Cull();
    EXPECT_TRUE(NearMatrix(manipulator.GetDragger()->getMatrix(),
                           osg::Matrixd::scale(5, 5, 5) * osg::Matrixd::translate(1, 2, 0)));
}

TEST_F(PlacementTest, AnEntityWithoutBoundGetsAUnitDraggerAtItsTranslation)
{
    ManipulatorComponent& manipulator = CreateWithBound(osg::Vec3d(7, 8, 9), nullptr);
    // Confirms the precondition: an empty group has an invalid bound with a negative radius, which
    // would be useless as a scale. The expected matrix has scale 1.
    ASSERT_FALSE(mTransform->GetNode()->getBound().valid());
    Cull();
    EXPECT_TRUE(NearMatrix(manipulator.GetDragger()->getMatrix(), osg::Matrixd::translate(7, 8, 9)));
}

TEST_F(PlacementTest, AConstantSizeScalesWithTheDistanceToTheEye)
{
    const osg::Vec3f origin(0, 0, 0);
    ManipulatorComponent& manipulator = CreateWithBound(osg::Vec3d(1, 2, 3), &origin);
    manipulator.SetBool(ManipulatorComponent::KeepSizeConstantId, true);

    // Viewport and projection must be those the cull pass works with, or the expected scale would
    // not match.
    osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 640, 480);
    std::vector<double> scales;
    for (const osg::Vec3d& eye : {osg::Vec3d(0, -50, 0), osg::Vec3d(0, -100, 0)})
    {
        const osg::Vec3f centre(1, 2, 3);
        Cull(eye);
        // Uses `mView`, so it has to come after the `Cull` call that sets it.
        const osg::Vec4f pixelSizeVector = osg::CullingSet::computePixelSizeVector(
            *viewport, osg::Matrixd::perspective(45.0, 640.0 / 480.0, 1.0, 1000.0), mView);
        // A point multiplied by the pixel size vector gives the length in the world that
        // corresponds to a pixel at that point's depth. The scale is proportional to it, which is
        // what keeps the dragger's size on screen constant.
        const double expected = 140.0 * (osg::Vec4f(centre, 1.0f) * pixelSizeVector) / 0.48;
        const osg::Matrixd& matrix = manipulator.GetDragger()->getMatrix();
        // The tolerance is relative to the expected value, because the scale grows with the
        // distance.
        EXPECT_NEAR(matrix.getScale().x(), expected, expected * 1e-4);
        EXPECT_TRUE((matrix.getTrans() - osg::Vec3d(1, 2, 3)).length() < 1e-5);
        // The eye looks along y and the centre lies at y = 2, so the depths are 52 and 102. Their
        // ratio is about 1.96, which is why the comparison below allows 0.05 around 2.
        scales.push_back(matrix.getScale().x());
    }
    // Twice as far, twice as large: the same size on screen.
    EXPECT_NEAR(scales[1] / scales[0], 2.0, 0.05);
}

// Two views culled one after the other, as two cull threads would cull them at once: each draws
// the dragger at the constant size for its own distance, under the dragger's state, and neither
// writes the dragger's matrix, which other threads read meanwhile.
TEST_F(PlacementTest, EachCullPassDrawsTheDraggerPlacedForItsOwnViewAndWritesNoNode)
{
    const osg::Vec3f origin(0, 0, 0);
    ManipulatorComponent& manipulator = CreateWithBound(osg::Vec3d(1, 2, 3), &origin);
    manipulator.SetKeepSizeConstant(true);
    const osgManipulator::Dragger& dragger = *manipulator.GetDragger();
    // A copy and not a reference, since it is compared with the live matrix after each pass.
    const osg::Matrixd before = dragger.getMatrix();

    osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 640, 480);
    // Each pass has its own harness, so the results of one view do not mix with those of the
    // other.
    struct Pass
    {
        osg::Vec3d eye;
        VelmoraTest::CullHarness harness;
        double scale;
    } passes[] = {{osg::Vec3d(0, -50, 0), {}, 0.0}, {osg::Vec3d(0, -100, 0), {}, 0.0}};
    for (Pass& pass : passes)
    {
        SCOPED_TRACE(pass.eye.y());
        const osg::Matrixd view = osg::Matrixd::lookAt(pass.eye, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        // Culls directly and not through `Cull`, whose update traversal would write the dragger's
        // matrix.
        pass.harness.Cull(*GetRoot(), view);
        // Tolerance 0: the pass must not have touched the matrix at all.
        EXPECT_TRUE(NearMatrix(dragger.getMatrix(), before, 0.0));

        const osg::Vec4f pixelSizeVector = osg::CullingSet::computePixelSizeVector(
            *viewport, osg::Matrixd::perspective(45.0, 640.0 / 480.0, 1.0, 1000.0), view);
        pass.scale = 140.0 * (osg::Vec4f(1, 2, 3, 1) * pixelSizeVector) / 0.48;
        // Row vector order: the scale acts first, then the move to the bound's centre.
        const osg::Matrixd placement = osg::Matrixd::scale(pass.scale, pass.scale, pass.scale) *
                                       osg::Matrixd::translate(1, 2, 3);
        std::size_t draggerDrawables = 0;
        for (const VelmoraTest::CulledDrawable& culled : pass.harness.Culled())
        {
            // The handles share drawables: one of the drawable's paths through the dragger must
            // give the model-view it was culled with.
            bool underDragger = false;
            bool placed = false;
            for (const osg::NodePath& path : culled.drawable->getParentalNodePaths())
            {
                // The path is split at the dragger. The matrices below it come from the graph, but
                // the dragger's own matrix is left out and replaced by the placement of this view,
                // because the node still holds the old one.
                const auto at = std::find(path.begin(), path.end(), &dragger);
                if (at != path.end())
                {
                    underDragger = true;
                    const osg::Matrixd belowDragger = osg::computeLocalToWorld(osg::NodePath(at + 1, path.end()));
                    // From the right: view, placement of the dragger, then what lies between
                    // dragger and drawable. Looser than the default tolerance, as the culled
                    // matrix has been through more multiplications.
                    placed = placed || NearMatrix(culled.modelView, belowDragger * placement * view, 1e-3);
                }
            }
            // Drawables that do not belong to the dragger have nothing to do with its placement.
            if (!underDragger)
            {
                continue;
            }
            ++draggerDrawables;
            EXPECT_TRUE(placed);
            EXPECT_EQ(culled.binNumber, 80);
            // The placement bypasses the dragger's own matrix, but its state must still be on the
            // stack. Without it the handles would be lit and hidden by the depth test.
            EXPECT_NE(std::find(culled.stateSets.begin(), culled.stateSets.end(), dragger.getStateSet()),
                      culled.stateSets.end());
        }
        // Makes sure that the checks in the loop ran; with no dragger drawable they would pass
        // unnoticed.
        EXPECT_GT(draggerDrawables, 0u);
    }
    EXPECT_NEAR(passes[1].scale / passes[0].scale, 2.0, 0.05);
}

// The attach point of the manipulator's layer hangs below the entity's own transform: the
// container's bound, which computes the transform's first, is part of the transform's.
TEST_F(PlacementTest, AContainerBelowItsOwnTransformIsBoundWithoutEndlessRecursion)
{
    const osg::Vec3f origin(0, 0, 0);
    ManipulatorComponent& manipulator = CreateWithBound(osg::Vec3d(1, 2, 3), &origin);
    // Builds the chain from the root over the entity's transform and the attach point's group to
    // the container. Asking for the bound of any node in it leads to the container, whose bound
    // asks for the transform's again.
    GetRoot()->addChild(mTransform->GetGroup());
    LayerAttachPointComponent* inside = CreateAttachPoint(SID("inside"));
    mTransform->GetGroup()->addChild(inside->GetGroup());
    manipulator.SetLayer(SID("inside"));
    ASSERT_EQ(ContainersIn(*inside->GetAttachmentGroup()).size(), 1u);

    // Bounds are computed on demand, so this call starts the recursion that has to end. It is
    // asked again after a frame, when the dragger has been placed.
    EXPECT_TRUE(GetRoot()->getBound().valid());
    Cull();
    EXPECT_TRUE(GetRoot()->getBound().valid());
}

// A copy of the scene copies the container as a plain group that shares its update callback: the
// copy's update places nothing and reads nothing past the group.
TEST_F(PlacementTest, TheUpdateOfACopiedContainerPlacesNothing)
{
    const osg::Vec3f origin(0, 0, 0);
    ManipulatorComponent& manipulator = CreateWithBound(osg::Vec3d(1, 2, 3), &origin);
    Cull();
    // The matrix placed for the entity at (1, 2, 3), which has to survive the copy's update.
    const osg::Matrixd placed = manipulator.GetDragger()->getMatrix();
    mTransform->SetMatrix(osg::Matrixd::translate(4, 5, 6));
    // Culls without an update, so a placement for (4, 5, 6) is worked out and waits. An update of
    // the copy that wrongly applied it would move the original dragger, and the last comparison
    // would notice.
    mHarness.Cull(*GetRoot(), mView);

    const osg::ref_ptr<osg::Node> copy = osg::clone(GetRoot(), osg::CopyOp::DEEP_COPY_NODES);
    // The copied container is found by the original's child index, which requires the same number
    // of children.
    ASSERT_EQ(copy->asGroup()->getNumChildren(), GetRoot()->getNumChildren());
    osg::Node* copiedContainer = copy->asGroup()->getChild(GetRoot()->getChildIndex(manipulator.GetContainer()));
    // The copy is no `DraggerContainer`, yet it holds the same update callback object. A callback
    // that cast its node without a check would read beyond the plain group.
    ASSERT_EQ(dynamic_cast<DraggerContainer*>(copiedContainer), nullptr);
    ASSERT_EQ(copiedContainer->getUpdateCallback(), manipulator.GetContainer()->getUpdateCallback());
    osgUtil::UpdateVisitor update;
    copy->accept(update);
    EXPECT_TRUE(NearMatrix(manipulator.GetDragger()->getMatrix(), placed, 0.0));
}

// --- Lifetime of containers and dragger callbacks

// Every container anywhere below the node it is applied to.
class ContainerFinder : public osg::NodeVisitor
{
public:
    ContainerFinder()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }

    using osg::NodeVisitor::apply;
    // Group subclasses such as transforms end up here too, because the visitor's other overloads
    // fall back to this one.
    void apply(osg::Group& group) override
    {
        if (auto* container = dynamic_cast<DraggerContainer*>(&group))
        {
            found.push_back(container);
        }
        // Goes on below a container as well, so nested ones are found. A container that can be
        // reached through two parents is listed twice.
        traverse(group);
    }

    std::vector<DraggerContainer*> found;
};

// Each step culls the scene afterwards: a container left behind would read what went.
class LifetimeTest : public PlacementTest
{
protected:
    /// An entity with a bound at the translation and a finished manipulator; its id is `mEntity`.
    ManipulatorComponent& CreateAt(const osg::Vec3d& translation)
    {
        const osg::Vec3f origin(0, 0, 0);
        return CreateWithBound(translation, &origin);
    }

    // Uses a new finder each time, as the list of a finder grows with every traversal. The count
    // covers the whole graph, unlike `ContainersIn`, and thus shows a container left at an
    // unexpected place.
    std::size_t Reachable()
    {
        ContainerFinder finder;
        GetRoot()->accept(finder);
        return finder.found.size();
    }
};

TEST_F(LifetimeTest, AddToLayerAgainReplacesTheContainerAndRemoveFromParentNeedsNoLayer)
{
    ManipulatorComponent& manipulator = CreateAt(osg::Vec3d(1, 2, 3));
    // The container hangs already after `Finished`. Two more calls must each take the previous one
    // out first, or three would be reachable.
    manipulator.AddToLayer();
    manipulator.AddToLayer();
    EXPECT_EQ(ContainersIn(*GetRoot()), std::vector<DraggerContainer*>{manipulator.GetContainer()});
    EXPECT_EQ(Reachable(), 1u);
    Cull();

    // Without attach points the layer's name resolves to nothing; the container goes all the same.
    LayerAttachPointSystem& points = GetAttachPointSystem();
    // The system is taken out but not deleted, so the same object can be added back after the
    // removal under test.
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(points));
    // Works from the groups the container hangs in and needs no lookup of the layer's name.
    manipulator.RemoveFromParent();
    ASSERT_TRUE(GetEntityManager().AddEntitySystem(points));
    EXPECT_EQ(manipulator.GetContainer(), nullptr);
    EXPECT_EQ(Reachable(), 0u);

    manipulator.AddToLayer();
    EXPECT_EQ(Reachable(), 1u);
    GetEntityManager().DeleteComponent(mEntity, MatrixTransformComponent::TYPE);
    EXPECT_EQ(Reachable(), 0u);
    Cull();
}

// Goes through the orders in which the parts can disappear. The counts run from 4 to 3, 2 and 1
// for the deletions and reach 0 when the system is removed. The cull after each deletion would
// read freed data if a container had stayed behind.
TEST_F(LifetimeTest, AContainerLeavesTheSceneHoweverItsTransformComponentOrSystemGoes)
{
    std::vector<EntityId> entities;
    std::vector<ManipulatorComponent*> manipulators;
    for (int index = 0; index < 4; ++index)
    {
        manipulators.push_back(&CreateAt(osg::Vec3d(index, 0, 0)));
        // Copied at once, since the next `CreateAt` overwrites `mEntity`.
        entities.push_back(mEntity);
    }
    ASSERT_EQ(Reachable(), 4u);
    Cull();

    const std::function<void()> ways[] = {
        [&] { GetEntityManager().DeleteComponent(entities[0], MatrixTransformComponent::TYPE); },
        [&] { GetEntityManager().DeleteComponent(entities[1], ManipulatorComponent::TYPE); },
        [&] { GetEntityManager().KillEntity(entities[2]); },
    };
    std::size_t left = 4;
    for (const std::function<void()>& way : ways)
    {
        way();
        EXPECT_EQ(Reachable(), --left);
        Cull();
    }
    // Manipulator 0 lost its transform but still exists, so it may be read. Entries 1 and 2 of the
    // list are dangling by now.
    EXPECT_EQ(OurCallback(*manipulators[0]->GetDragger()), nullptr);

    // The system goes with the last manipulator; then its transform goes, untold.
    ManipulatorSystem* system = &GetManipulatorSystem();
    // Removing the system takes its containers out and disconnects the draggers, although the
    // components still exist. That is why manipulator 3 can be read here, before the system is
    // deleted.
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*system));
    EXPECT_EQ(Reachable(), 0u);
    EXPECT_EQ(OurCallback(*manipulators[3]->GetDragger()), nullptr);
    delete system;
    EXPECT_EQ(Reachable(), 0u);
    // The transform now goes while no manipulator system is there to be told, so nothing in the
    // scene may still point to it.
    GetEntityManager().KillEntity(entities[3]);
    Cull();
}

// Removal disconnects the component but keeps it. Adding the system back restores container and
// callback without a call to `Finished`, and the system again notices when a transform is deleted.
TEST_F(LifetimeTest, ARemovedSystemHangsItsManipulatorsAgainWhenAddedBackAndWatchesDeletions)
{
    ManipulatorComponent& manipulator = CreateAt(osg::Vec3d(1, 2, 3));
    ManipulatorSystem& system = GetManipulatorSystem();
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(system));
    EXPECT_EQ(Reachable(), 0u);
    EXPECT_EQ(OurCallback(*manipulator.GetDragger()), nullptr);

    ASSERT_TRUE(GetEntityManager().AddEntitySystem(system));
    EXPECT_EQ(Reachable(), 1u);
    EXPECT_NE(OurCallback(*manipulator.GetDragger()), nullptr);

    GetEntityManager().DeleteComponent(mEntity, MatrixTransformComponent::TYPE);
    EXPECT_EQ(Reachable(), 0u);
    EXPECT_EQ(OurCallback(*manipulator.GetDragger()), nullptr);
    Cull();
}

TEST_F(LifetimeTest, ATransformWhoseSystemWentUntoldIsNeitherPlacedNorDragged)
{
    ManipulatorComponent& manipulator = CreateAt(osg::Vec3d(1, 2, 3));
    manipulator.SetKeepSizeConstant(true);
    Cull();
    // Taken while the transform still exists, as the place the dragger has to keep.
    const osg::Matrixd placed = manipulator.GetDragger()->getMatrix();
    DraggerCallback* callback = OurCallback(*manipulator.GetDragger());
    ASSERT_NE(callback, nullptr);

    MatrixTransformSystem* transforms = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(transforms));
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*transforms));
    // The transform components are gone with their system, and the manipulator was not informed.
    // Container and callback therefore have to detect for themselves that their transform no
    // longer exists before they read it.
    delete transforms;

    // Twice as far away a constant size would double the scale; the dragger stays where it was.
    Cull(osg::Vec3d(0, -100, 0));
    EXPECT_TRUE(NearMatrix(manipulator.GetDragger()->getMatrix(), placed));
    // Start and move are both refused, so a drag cannot begin or go on with a transform that has
    // gone.
    EXPECT_FALSE(callback->receive(*Translation(osgManipulator::MotionCommand::START, {}, osg::Matrixd())));
    EXPECT_FALSE(callback->receive(*Translation(osgManipulator::MotionCommand::MOVE, {1, 0, 0}, osg::Matrixd())));
}

TEST(ManipulatorTeardown, AFrameDrawnAfterTheEntityManagerWentReadsNothingFreed)
{
    // Created outside the block, so the scene outlives the entity manager, as a viewer's scene
    // might when the program shuts down.
    osg::ref_ptr<osg::Group> root = new osg::Group;
    {
        EntityManager entityManager;
        entityManager.AddEntitySystem(*new TransformSystem(entityManager));
        entityManager.AddEntitySystem(*new MatrixTransformSystem(entityManager));
        auto* points = new LayerAttachPointSystem(entityManager);
        entityManager.AddEntitySystem(*points);
        points->CreateSceneGraphRootEntity(root.get());
        entityManager.AddEntitySystem(*new ManipulatorSystem(entityManager));

        Entity* entity = nullptr;
        ASSERT_TRUE(entityManager.CreateEntity(entity));
        // The same pointer is used for both components, so after the second call it refers to the
        // manipulator, and that is the one finished below.
        Component* component = nullptr;
        ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), MatrixTransformComponent::TYPE, component));
        ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), ManipulatorComponent::TYPE, component));
        component->Finished();
        ContainerFinder finder;
        root->accept(finder);
        // Proves that a container was there before the teardown; otherwise finding none afterwards
        // would show nothing.
        ASSERT_EQ(finder.found.size(), 1u);
    }
    ContainerFinder finder;
    root->accept(finder);
    EXPECT_TRUE(finder.found.empty());
    VelmoraTest::CullHarness harness;
    // Draws the surviving scene once more. A callback or container still pointing to an entity or
    // component would be run here.
    harness.Cull(*root, osg::Matrixd::lookAt(osg::Vec3d(0, -50, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1)));
}

}  // namespace
