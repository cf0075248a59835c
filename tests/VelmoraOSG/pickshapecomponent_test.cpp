/*
 * Checks a box that exists for picking and can also be shown. The fixture creates one component on
 * one entity; the tests change its bounds or visibility and inspect the geode's drawable, its node
 * mask or the result of a line intersection. Bounds rebuild the box immediately, with no Finished
 * call. Visibility works purely through mask bits: 0x40 makes the box pickable and 0x20 makes it
 * visible.
 */
#include <VelmoraOSG/pickshapecomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/stringid.h>

#include "bindingtest.h"

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <gtest/gtest.h>

using namespace Velmora;
using VelmoraOSG::EntityData;
using VelmoraOSG::PickShapeComponent;
using VelmoraOSG::PickShapeSystem;

namespace {

class PickShapeComponentTest : public VelmoraTest::BindingTest
{
protected:
    PickShapeComponentTest()
    {
        GetEntityManager().AddEntitySystem(*new PickShapeSystem(GetEntityManager()));
        GetEntityManager().CreateEntity(mEntity);
        Component* component = nullptr;
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failure is
        // recorded here and the member is left for a test to check.
        EXPECT_TRUE(GetEntityManager().CreateComponent(mEntity->GetId(), PickShapeComponent::TYPE, component));
        mShape = dynamic_cast<PickShapeComponent*>(component);
    }

    osg::Geode& Geode() { return *mShape->GetNode()->asGeode(); }

    // The box of the geode's one drawable; fails the test when there is not exactly one.
    const osg::Box* DrawnBox()
    {
        EXPECT_EQ(Geode().getNumDrawables(), 1u);
        // ASSERT macros need a void function, so this helper returns null after a recorded failure
        // and its callers assert on the pointer.
        if (Geode().getNumDrawables() != 1)
        {
            return nullptr;
        }
        auto* drawable = dynamic_cast<osg::ShapeDrawable*>(Geode().getDrawable(0));
        EXPECT_NE(drawable, nullptr);
        return drawable == nullptr ? nullptr : dynamic_cast<const osg::Box*>(drawable->getShape());
    }

    // Whether a segment along the z axis through (x, y) hits the geode with the traversal mask.
    bool Hits(unsigned traversalMask, float x, float y)
    {
        // The segment runs from z = 100 to z = -100, far beyond the boxes used here, so only x and
        // y decide a hit.
        osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector =
            new osgUtil::LineSegmentIntersector(osg::Vec3d(x, y, 100.0), osg::Vec3d(x, y, -100.0));
        osgUtil::IntersectionVisitor visitor(intersector.get());
        // The visitor enters a node only if its mask shares a bit with this one, which is how the
        // tests tell picking from drawing.
        visitor.setTraversalMask(traversalMask);
        mShape->GetNode()->accept(visitor);
        return intersector->containsIntersections();
    }

    Entity* mEntity = nullptr;
    PickShapeComponent* mShape = nullptr;
};

TEST_F(PickShapeComponentTest, ANewShapeIsAPickableUnitCube)
{
    ASSERT_NE(mShape, nullptr);
    EXPECT_EQ(mShape->GetType(), SID("PickShape"));
    EXPECT_EQ(Geode().getName(), "PickShapeComponent");
    EXPECT_EQ(Geode().getNodeMask(), 0x40u);
    EXPECT_FALSE(mShape->GetBool(PickShapeComponent::VisibleId));
    // The user data leads from a hit geode back to its entity.
    const auto* record = dynamic_cast<const EntityData*>(Geode().getUserData());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetEntity(), mEntity);

    const osg::Box* box = DrawnBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getCenter(), osg::Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(box->getHalfLengths(), osg::Vec3(0.5f, 0.5f, 0.5f));
    const auto* drawable = static_cast<const osg::ShapeDrawable*>(Geode().getDrawable(0));
    EXPECT_EQ(drawable->getColor(), osg::Vec4(0.2f, 0.8f, 0.2f, 1.0f));
}

TEST_F(PickShapeComponentTest, BoundsRebuildTheOneBoxAtOnce)
{
    struct Case
    {
        osg::Vec3f min;
        osg::Vec3f max;
        osg::Vec3f centre;
        osg::Vec3f halfLengths;
    };
    // The centre is (min + max) / 2 and the half-length (max - min) / 2 on each axis. In the last
    // case x runs from 2 to 0, giving centre 1 and half-length -1.
    const Case cases[] = {
        {{-1.0f, -2.0f, -3.0f}, {1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f}},
        {{0.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
        // Corners are not reordered: the half-length goes negative on the swapped axis.
        {{2.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 2.0f}, {1.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        mShape->SetVec3(PickShapeComponent::MinBoundsId, c.min);
        // Between the two calls the box combines the new minimum with the previous maximum. In the
        // third case that is (2, 0, 0) with (2, 2, 2), flat in x, and it must still be exactly one
        // box.
        const osg::Box* afterMin = DrawnBox();
        ASSERT_NE(afterMin, nullptr);
        mShape->SetVec3(PickShapeComponent::MaxBoundsId, c.max);
        const osg::Box* box = DrawnBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getCenter(), c.centre);
        EXPECT_EQ(box->getHalfLengths(), c.halfLengths);
        EXPECT_EQ(mShape->GetVec3(PickShapeComponent::MinBoundsId), c.min);
        EXPECT_EQ(mShape->GetVec3(PickShapeComponent::MaxBoundsId), c.max);
    }
}

TEST_F(PickShapeComponentTest, VisibleWritesTheWholeMaskAndReadsTheVisibleBit)
{
    // The extra bits 0x80 and 0x100 show that the setter does not merge: the mask becomes 0x40 |
    // 0x20 = 0x60 and both are lost.
    Geode().setNodeMask(0x40 | 0x80 | 0x100);
    mShape->SetBool(PickShapeComponent::VisibleId, true);
    EXPECT_EQ(Geode().getNodeMask(), 0x60u);
    EXPECT_TRUE(mShape->GetBool(PickShapeComponent::VisibleId));

    Geode().setNodeMask(0x60 | 0x200);
    mShape->SetBool(PickShapeComponent::VisibleId, false);
    EXPECT_EQ(Geode().getNodeMask(), 0x40u);
    EXPECT_FALSE(mShape->GetBool(PickShapeComponent::VisibleId));

    // The getter looks at bit 0x20 alone, so it reports true even with the pick bit missing and
    // 0x400 set.
    Geode().setNodeMask(0x20 | 0x400);
    EXPECT_TRUE(mShape->GetBool(PickShapeComponent::VisibleId));
}

TEST_F(PickShapeComponentTest, PickingHitsTheBoxWhetherOrNotItIsVisible)
{
    // The box now covers 2 to 4 in x and y. A segment through (3, 3) meets it, while one through
    // the origin misses.
    mShape->SetVec3(PickShapeComponent::MinBoundsId, osg::Vec3f(2.0f, 2.0f, -1.0f));
    mShape->SetVec3(PickShapeComponent::MaxBoundsId, osg::Vec3f(4.0f, 4.0f, 1.0f));

    EXPECT_TRUE(Hits(0x40, 3.0f, 3.0f));
    EXPECT_FALSE(Hits(0x40, 0.0f, 0.0f));
    EXPECT_FALSE(Hits(0x20, 3.0f, 3.0f));

    // The mask grows from 0x40 to 0x60, so a traversal with 0x20 now reaches the box too, and
    // picking with 0x40 works as before.
    mShape->SetBool(PickShapeComponent::VisibleId, true);
    EXPECT_TRUE(Hits(0x40, 3.0f, 3.0f));
    EXPECT_TRUE(Hits(0x20, 3.0f, 3.0f));
}

}  // namespace
