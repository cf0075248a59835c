#pragma once

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/types.h>

#include <osg/Vec3f>
#include <osg/ref_ptr>

namespace osg {
class Box;
}

namespace VelmoraOSG {

/// An axis-aligned box that picking can hit, independent of the entity's visible geometry
/// ("PickShape"). Its node is a geode holding exactly one drawable of the box, always pickable
/// and drawn only while "Visible". The box is shared with that drawable.
class PickShapeComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId MinBoundsId;
    static const Velmora::StringId MaxBoundsId;
    static const Velmora::StringId VisibleId;

    /// A unit cube around the origin, pickable and not visible.
    PickShapeComponent();
    ~PickShapeComponent() override;

    Velmora::ComponentType GetType() const override;

    /// Stores the corner and rebuilds the box; corners are never reordered, so a minimum above
    /// the maximum gives a negative half-length on that axis.
    void SetMinBounds(const osg::Vec3f& bounds);
    osg::Vec3f GetMinBounds() const;
    void SetMaxBounds(const osg::Vec3f& bounds);
    osg::Vec3f GetMaxBounds() const;

    /// Writes the geode's whole node mask: pickable and visible, or pickable only.
    void SetVisible(bool visible);
    /// Whether the geode's mask has the visible bit, whoever set it.
    bool GetVisible() const;

    /// Fits the box to the corners and replaces the geode's drawables with one new drawable of it.
    void UpdatePickShape();

private:
    osg::ref_ptr<osg::Box> mBox;
    osg::Vec3f mMinBounds;
    osg::Vec3f mMaxBounds;
    Velmora::DynamicVec3Property mMinBoundsProperty;
    Velmora::DynamicVec3Property mMaxBoundsProperty;
    Velmora::DynamicBoolProperty mVisibleProperty;
};

/// The entity system of pick shapes.
class PickShapeSystem : public Velmora::DefaultEntitySystem<PickShapeComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit PickShapeSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
