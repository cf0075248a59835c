/*
 * Keeps one box drawable under a geode so that an entity has a shape to be picked by, spanning two
 * corner points. Bounds and visibility are also properties bound to the setters. Each bounds
 * setter stores its corner and rebuilds the drawable, while visibility touches nothing but the
 * node mask.
 */
#include <VelmoraOSG/pickshapecomponent.h>

#include <Velmora/stringid.h>

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>

namespace VelmoraOSG {

const Velmora::ComponentType PickShapeComponent::TYPE = Velmora::SID("PickShape");
const Velmora::StringId PickShapeComponent::MinBoundsId = Velmora::SID("MinBounds");
const Velmora::StringId PickShapeComponent::MaxBoundsId = Velmora::SID("MaxBounds");
const Velmora::StringId PickShapeComponent::VisibleId = Velmora::SID("Visible");

const Velmora::ComponentType PickShapeSystem::TYPE = Velmora::SID("PickShape");

PickShapeComponent::PickShapeComponent()
    : NodeComponent(new osg::Geode)
    , mBox(new osg::Box(osg::Vec3(0.0f, 0.0f, 0.0f), 1.0f))
    , mMinBounds(-0.5f, -0.5f, -0.5f)
    , mMaxBounds(0.5f, 0.5f, 0.5f)
    , mMinBoundsProperty(Velmora::DynamicVec3Property::SetValueCB(this, &PickShapeComponent::SetMinBounds),
                         Velmora::DynamicVec3Property::GetValueCB(this, &PickShapeComponent::GetMinBounds))
    , mMaxBoundsProperty(Velmora::DynamicVec3Property::SetValueCB(this, &PickShapeComponent::SetMaxBounds),
                         Velmora::DynamicVec3Property::GetValueCB(this, &PickShapeComponent::GetMaxBounds))
    , mVisibleProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &PickShapeComponent::SetVisible),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &PickShapeComponent::GetVisible))
{
    Register(MinBoundsId, &mMinBoundsProperty);
    Register(MaxBoundsId, &mMaxBoundsProperty);
    Register(VisibleId, &mVisibleProperty);
    mVisibleProperty.SetBool(false);
    GetNode()->setName("PickShapeComponent");
    SetVisible(false);
    UpdatePickShape();
}

PickShapeComponent::~PickShapeComponent() = default;

Velmora::ComponentType PickShapeComponent::GetType() const
{
    return TYPE;
}

void PickShapeComponent::SetMinBounds(const osg::Vec3f& bounds)
{
    mMinBounds = bounds;
    UpdatePickShape();
}

osg::Vec3f PickShapeComponent::GetMinBounds() const
{
    return mMinBounds;
}

void PickShapeComponent::SetMaxBounds(const osg::Vec3f& bounds)
{
    mMaxBounds = bounds;
    UpdatePickShape();
}

osg::Vec3f PickShapeComponent::GetMaxBounds() const
{
    return mMaxBounds;
}

void PickShapeComponent::SetVisible(bool visible)
{
    // The pickable bit is set in both cases, so hiding the box leaves it open to picking; only the
    // visible bit changes, and GetVisible reads that bit back.
    GetNode()->setNodeMask(visible ? NodeMaskPickable | NodeMaskVisible : NodeMaskPickable);
}

bool PickShapeComponent::GetVisible() const
{
    return (GetNode()->getNodeMask() & NodeMaskVisible) != 0;
}

void PickShapeComponent::UpdatePickShape()
{
    // Corners (0,0,0) and (2,4,6) give the centre (1,2,3) and the half lengths (1,2,3).
    mBox->setCenter((mMinBounds + mMaxBounds) * 0.5f);
    mBox->setHalfLengths((mMaxBounds - mMinBounds) * 0.5f);

    // A ShapeDrawable builds its geometry from the shape, and changing the shared box does not
    // refresh one already built, so a new one is made each time.
    osg::ref_ptr<osg::ShapeDrawable> drawable = new osg::ShapeDrawable(mBox.get());
    drawable->setColor(osg::Vec4(0.2f, 0.8f, 0.2f, 1.0f));

    osg::Geode* geode = GetNode()->asGeode();
    // Clearing first keeps the geode at exactly one drawable; otherwise older boxes would stay and
    // still be hit.
    geode->removeDrawables(0, geode->getNumDrawables());
    geode->addDrawable(drawable.get());
}

PickShapeSystem::PickShapeSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<PickShapeComponent>(entityManager)
{
}

}  // namespace VelmoraOSG
