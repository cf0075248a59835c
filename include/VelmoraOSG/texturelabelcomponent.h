#pragma once

#include <Velmora/defaultentitysystem.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

#include <VelmoraOSG/nodecomponent.h>

#include <osg/Vec3f>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include <string>

namespace osg {
class Geode;
class Geometry;
class Program;
class StateSet;
class Uniform;
}  // namespace osg

namespace VelmoraOSG {

class TextureLabelSystem;

/// One image shown as a screen-facing point sprite at an offset from its entity ("TextureLabel"),
/// tinted by a colour and sized in pixels by the image's width. Offset, Color and Visible act at
/// once; Path, MaxSize, MinSize, DistanceAttenuation and AlwaysOnTop when Finished() runs.
class TextureLabelComponent : public NodeComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId OffsetId;
    static const Velmora::StringId PathId;
    static const Velmora::StringId MaxSizeId;
    static const Velmora::StringId MinSizeId;
    static const Velmora::StringId DistanceAttenuationId;
    static const Velmora::StringId ColorId;
    static const Velmora::StringId VisibleId;
    static const Velmora::StringId AlwaysOnTopId;
    /// Names no property and has no effect.
    static const Velmora::StringId AddConnectingLineId;

    TextureLabelComponent();
    ~TextureLabelComponent() override;

    /// Has the system build the label's state set, then sets the visibility to the system's
    /// Enabled. Without a system the state set stays and the label is shown.
    void Finished() override;
    Velmora::ComponentType GetType() const override;
    /// Records the entity on the node and remembers the entity manager's texture-label system.
    void OnAddedToEntity(Velmora::Entity& entity) override;
    virtual bool IsInstanceOf(Velmora::ComponentType type) const;

    /// Moves the point at once.
    void SetOffset(const osg::Vec3f& offset);
    osg::Vec3f GetOffset() const;

    /// Sets the "texlabelcolor" uniform at once.
    void SetColor(const osg::Vec4f& color);
    osg::Vec4f GetColor() const;

    /// Shown exactly when the geometry is a drawable of the geode.
    void SetVisible(bool visible);
    bool GetVisible() const;

    osg::Geode* GetGeode() const;
    /// The one point that is drawn.
    osg::Geometry* GetGeometry() const;
    /// The uniform "texlabelcolor", kept across rebuilt state sets.
    osg::Uniform* GetColorUniform() const;

private:
    osg::ref_ptr<osg::Geometry> mGeometry;
    Velmora::DynamicVec3Property mOffsetProperty;
    osg::Vec3f mOffset;
    Velmora::DynamicVec4Property mColorProperty;
    osg::Vec4f mColor;
    Velmora::StringProperty mPath;
    Velmora::UIntProperty mMaxSize;
    Velmora::UIntProperty mMinSize;
    Velmora::Vec3Property mDistanceAttenuation;
    Velmora::DynamicBoolProperty mVisibleProperty;
    Velmora::BoolProperty mAlwaysOnTop;
    TextureLabelSystem* mSystem = nullptr;
    osg::ref_ptr<osg::Uniform> mColorUniform;
};

/// The entity system of texture labels: owns the program "TextureLabel" that every label's state
/// set uses, builds those state sets, and has a global Enabled switch over every label.
class TextureLabelSystem : public Velmora::DefaultEntitySystem<TextureLabelComponent>
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId EnabledId;

    explicit TextureLabelSystem(Velmora::EntityManager& entityManager);
    ~TextureLabelSystem() override;

    /// Shows or hides every label.
    void SetEnabled(bool enabled);
    bool GetEnabled() const;

    /// Gives the label's geometry a new state set for the image file its Path names. An empty
    /// path changes nothing; a path found nowhere, or refused as an image asset, changes nothing
    /// and is logged.
    void SetupLabel(TextureLabelComponent& component);

    /// A new state set that draws the image at `path` as a point sprite. An image that cannot be
    /// read is logged; the state set then has no image, colour uniform or point size.
    osg::ref_ptr<osg::StateSet> GetSymbolStateset(const std::string& path, TextureLabelComponent& component);

private:
    Velmora::DynamicBoolProperty mEnabledProperty;
    bool mEnabled = true;
    osg::ref_ptr<osg::Program> mProgram;
};

}  // namespace VelmoraOSG
