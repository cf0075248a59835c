/*
 * Draws an image as a point sprite at an entity's node. A label owns a geode holding a one-vertex
 * geometry and a colour uniform, while the system owns the shader program that its labels share.
 * OnAddedToEntity() finds the system, so it has to run before Finished(), which has the system
 * resolve the image path and put a state set on the geometry. Visibility is whether the geometry
 * hangs in the geode, and both the label and the system's Enabled switch change it.
 */
#include <VelmoraOSG/texturelabelcomponent.h>

#include <Velmora/assetreader.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include <osg/BlendFunc>
#include <osg/BoundingBox>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Point>
#include <osg/PointSprite>
#include <osg/Program>
#include <osg/Shader>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/Uniform>

namespace VelmoraOSG {

using Velmora::SID;

const Velmora::ComponentType TextureLabelComponent::TYPE = SID("TextureLabel");
const Velmora::StringId TextureLabelComponent::OffsetId = SID("Offset");
const Velmora::StringId TextureLabelComponent::PathId = SID("Path");
const Velmora::StringId TextureLabelComponent::MaxSizeId = SID("MaxSize");
const Velmora::StringId TextureLabelComponent::MinSizeId = SID("MinSize");
const Velmora::StringId TextureLabelComponent::DistanceAttenuationId = SID("DistanceAttenuation");
const Velmora::StringId TextureLabelComponent::ColorId = SID("Color");
const Velmora::StringId TextureLabelComponent::VisibleId = SID("Visible");
const Velmora::StringId TextureLabelComponent::AlwaysOnTopId = SID("AlwaysOnTop");
const Velmora::StringId TextureLabelComponent::AddConnectingLineId = SID("AddConnectingLine");

// Must equal the component's TYPE, because OnAddedToEntity() looks the system up by that value.
const Velmora::ComponentType TextureLabelSystem::TYPE = SID("TextureLabel");
const Velmora::StringId TextureLabelSystem::EnabledId = SID("Enabled");

namespace {

// This code adds no uniform for diffuseTexture; a GLSL sampler starts at 0, which is the unit
// GetSymbolStateset() binds the texture to.
const char* const VertexShaderSource = R"(uniform sampler2D diffuseTexture;
uniform vec4 texlabelcolor;

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_FrontColor = texlabelcolor;
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
)";

// The label colour tints red, green and blue; the alpha is the image's own.
const char* const FragmentShaderSource = R"(uniform sampler2D diffuseTexture;

void main()
{
    vec4 diffuseColor = texture2D(diffuseTexture, gl_TexCoord[0].st);
    gl_FragColor = vec4(diffuseColor.rgb * gl_Color.rgb, diffuseColor.a);
}
)";

// Names the component and property in the asset reader's records, so a refusal begins "Refused
// TextureLabel Path path" followed by the file.
const Velmora::AssetUser LabelPath{"TextureLabel", "Path"};

}  // namespace

// Offset, Color and Visible call their setters, so a change shows at once. Path, the sizes,
// DistanceAttenuation and AlwaysOnTop are plain values read while the state set is built, so
// changing one later has no effect until SetupLabel() runs again.
TextureLabelComponent::TextureLabelComponent()
    : NodeComponent(new osg::Geode)
    , mOffsetProperty(Velmora::DynamicVec3Property::SetValueCB(this, &TextureLabelComponent::SetOffset),
                      Velmora::DynamicVec3Property::GetValueCB(this, &TextureLabelComponent::GetOffset))
    , mColorProperty(Velmora::DynamicVec4Property::SetValueCB(this, &TextureLabelComponent::SetColor),
                     Velmora::DynamicVec4Property::GetValueCB(this, &TextureLabelComponent::GetColor))
    , mColor(1.0f, 1.0f, 1.0f, 1.0f)
    , mMaxSize(1024u)
    , mMinSize(0u)
    , mVisibleProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &TextureLabelComponent::SetVisible),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &TextureLabelComponent::GetVisible))
{
    osg::Geode* geode = GetGeode();
    geode->setNodeMask(NodeMaskVisible);
    geode->setName("TextureLabelComponent");

    Register(OffsetId, &mOffsetProperty);
    Register(PathId, &mPath);
    Register(MaxSizeId, &mMaxSize);
    Register(MinSizeId, &mMinSize);
    Register(DistanceAttenuationId, &mDistanceAttenuation);
    Register(ColorId, &mColorProperty);
    Register(VisibleId, &mVisibleProperty);
    Register(AlwaysOnTopId, &mAlwaysOnTop);
    SetVisible(true);
    mAlwaysOnTop.SetBool(true);

    mGeometry = new osg::Geometry;
    // Attaching the geometry is what makes a new label visible.
    geode->addDrawable(mGeometry.get());
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // SetOffset() overwrites element 0 in place, so the array has to keep this one vertex.
    vertices->push_back(mOffset);
    mGeometry->setVertexArray(vertices.get());
    mGeometry->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::POINTS, 0, static_cast<GLsizei>(vertices->size())));
    // A lone point has a bound without extent, though its sprite covers many pixels. This box,
    // 1000 units each way from the node's origin, keeps culling from judging the label by the bare
    // point.
    mGeometry->setInitialBound(osg::BoundingBox(-1000.0f, -1000.0f, -1000.0f, 1000.0f, 1000.0f, 1000.0f));
    mGeometry->dirtyBound();

    // The name has to match the uniform in the vertex shader.
    mColorUniform = new osg::Uniform("texlabelcolor", mColor);
}

TextureLabelComponent::~TextureLabelComponent() = default;

// Without a system there is no state set to build and the label is just shown. With one, its
// Enabled value replaces whatever Visible held before this call.
void TextureLabelComponent::Finished()
{
    if (mSystem == nullptr)
    {
        SetVisible(true);
        return;
    }
    mSystem->SetupLabel(*this);
    SetVisible(mSystem->GetEnabled());
}

Velmora::ComponentType TextureLabelComponent::GetType() const
{
    return TYPE;
}

void TextureLabelComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    NodeComponent::OnAddedToEntity(entity);
    // The cast yields null if the system registered under TYPE is of another class, and Finished()
    // then skips the setup.
    mSystem = dynamic_cast<TextureLabelSystem*>(entity.GetEntityManager().GetEntitySystem(TYPE));
}

bool TextureLabelComponent::IsInstanceOf(Velmora::ComponentType type) const
{
    return type == TYPE;
}

void TextureLabelComponent::SetOffset(const osg::Vec3f& offset)
{
    mOffset = offset;
    auto* vertices = static_cast<osg::Vec3Array*>(mGeometry->getVertexArray());
    (*vertices)[0] = offset;
    // dirty() makes a buffer object upload the array again; dirtyGLObjects() drops compiled data,
    // such as a display list, that still holds the old position.
    vertices->dirty();
    mGeometry->dirtyGLObjects();
}

osg::Vec3f TextureLabelComponent::GetOffset() const
{
    return mOffset;
}

void TextureLabelComponent::SetColor(const osg::Vec4f& color)
{
    mColor = color;
    // The state set refers to this same uniform object, so a new colour needs no rebuild.
    mColorUniform->set(color);
}

osg::Vec4f TextureLabelComponent::GetColor() const
{
    return mColor;
}

// Hides by detaching the geometry, not by a node mask; mGeometry keeps it and its state set alive
// meanwhile. Checking `shown` first keeps repeated calls from attaching it twice.
void TextureLabelComponent::SetVisible(bool visible)
{
    // The constructor sets Visible before the geometry exists.
    if (!mGeometry.valid())
    {
        return;
    }
    osg::Geode* geode = GetGeode();
    const bool shown = geode->containsDrawable(mGeometry.get());
    if (visible && !shown)
    {
        geode->addDrawable(mGeometry.get());
    }
    else if (!visible && shown)
    {
        geode->removeDrawable(mGeometry.get());
    }
}

// Reads the answer from the scene graph instead of a stored flag. Only the first parent is
// compared, so the geometry must not be shared with another geode.
bool TextureLabelComponent::GetVisible() const
{
    return mGeometry.valid() && mGeometry->getNumParents() > 0 && mGeometry->getParent(0) == GetGeode();
}

osg::Geode* TextureLabelComponent::GetGeode() const
{
    // Valid because the constructor hands NodeComponent an osg::Geode.
    return static_cast<osg::Geode*>(GetNode());
}

osg::Geometry* TextureLabelComponent::GetGeometry() const
{
    return mGeometry.get();
}

osg::Uniform* TextureLabelComponent::GetColorUniform() const
{
    return mColorUniform.get();
}

TextureLabelSystem::TextureLabelSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<TextureLabelComponent>(entityManager)
    , mEnabledProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &TextureLabelSystem::SetEnabled),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &TextureLabelSystem::GetEnabled))
    , mProgram(new osg::Program)
{
    Register(EnabledId, &mEnabledProperty);
    mProgram->setName("TextureLabel");
    mProgram->addShader(new osg::Shader(osg::Shader::VERTEX, VertexShaderSource));
    mProgram->addShader(new osg::Shader(osg::Shader::FRAGMENT, FragmentShaderSource));
}

TextureLabelSystem::~TextureLabelSystem() = default;

// Overwrites the visibility of every registered label, so enabling also shows labels hidden
// singly. A label finished later picks the flag up in Finished().
void TextureLabelSystem::SetEnabled(bool enabled)
{
    mEnabled = enabled;
    for (const auto& entry : mComponents)
    {
        entry.second->SetVisible(enabled);
    }
}

bool TextureLabelSystem::GetEnabled() const
{
    return mEnabled;
}

// Replaces the geometry's state set only once a file is found; an empty path or a failed search
// leaves the previous one in place.
void TextureLabelSystem::SetupLabel(TextureLabelComponent& component)
{
    const std::string path = component.Get(TextureLabelComponent::PathId)->StringValue();
    if (path.empty())
    {
        return;
    }
    std::string found;
    const Velmora::AssetStatus status = Velmora::FindAssetFile(path, Velmora::AssetKind::Image, LabelPath, found);
    if (status == Velmora::AssetStatus::Missing)
    {
        VELMORA_LOG_ERROR("Could not find image " << path << " for the texture label of entity "
                                                  << Velmora::DescribeEntity(component.GetNodeEntity()));
    }
    if (status != Velmora::AssetStatus::Read)
    {
        return;
    }
    component.GetGeometry()->setStateSet(GetSymbolStateset(found, component).get());
}

// Never returns null. If the image can't be read, the result has the blending, depth and shader
// settings but no image, colour uniform or point size.
osg::ref_ptr<osg::StateSet> TextureLabelSystem::GetSymbolStateset(const std::string& path,
                                                                  TextureLabelComponent& component)
{
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;

    osg::ref_ptr<osg::PointSprite> sprite = new osg::PointSprite;
    // Makes t grow upwards, as OSG's image rows do; GL's default of upper left would turn the
    // picture upside down.
    sprite->setCoordOriginMode(osg::PointSprite::LOWER_LEFT);
    state->setTextureAttributeAndModes(0, sprite.get(), osg::StateAttribute::ON);

    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    // Otherwise OSG would rescale the image to powers of two, for example 100 texels to 128, and
    // blur its pixels.
    texture->setResizeNonPowerOfTwoHint(false);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);

    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setAttribute(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    // Has to follow the rendering hint, which itself selects bin 10. Bins draw in ascending order,
    // so 90 puts labels after opaque and ordinary transparent geometry, sorted back to front for
    // blending.
    state->setRenderBinDetails(90, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    // Needed besides the BlendFunc, since setAttribute() does not switch the mode on.
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    const bool alwaysOnTop = component.Get(TextureLabelComponent::AlwaysOnTopId)->BoolValue();
    // With the test off, a label shows through nearer geometry; with it on, such geometry hides
    // it.
    state->setMode(GL_DEPTH_TEST, alwaysOnTop ? osg::StateAttribute::OFF : osg::StateAttribute::ON);
    state->setAttributeAndModes(mProgram.get(), osg::StateAttribute::ON);
    state->setMode(GL_FOG, osg::StateAttribute::OFF);

    osg::ref_ptr<osg::Image> image;
    const Velmora::AssetStatus status = Velmora::ReadImageAsset(path, LabelPath, image);
    if (status != Velmora::AssetStatus::Read)
    {
        // The asset reader records a refusal itself, so a message here would be a second one.
        if (status != Velmora::AssetStatus::Refused)
        {
            VELMORA_LOG_ERROR("Could not load image from " << path);
        }
        return state;
    }
    texture->setImage(image.get());
    state->addUniform(component.GetColorUniform(), osg::StateAttribute::ON);
    // Points are square, so the width sets both sides: a 64 by 32 image gets a 64 by 64 sprite and
    // is stretched upwards.
    osg::ref_ptr<osg::Point> point = new osg::Point(static_cast<float>(image->s()));
    point->setMinSize(static_cast<float>(component.Get(TextureLabelComponent::MinSizeId)->UIntValue()));
    point->setMaxSize(static_cast<float>(component.Get(TextureLabelComponent::MaxSizeId)->UIntValue()));
    point->setDistanceAttenuation(component.Get(TextureLabelComponent::DistanceAttenuationId)->Vec3Value());
    state->setAttribute(point.get());
    return state;
}

}  // namespace VelmoraOSG
