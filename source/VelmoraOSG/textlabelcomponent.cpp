/*
 * Draws any number of text labels for an entity and lets properties and scripts change them. Each
 * label exists twice under the same index: as a text drawable in mLabels and as a property group
 * in mTexts. Setters go through UpdateLabel, which changes the drawable and then the stored group,
 * while the getters for single labels read the drawable. SetTexts rebuilds the drawables from a
 * whole array of groups, and Create adds single ones. TextLabelSystem holds a switch that shows or
 * hides the labels of its components, and offers the setters to scripts by entity id and index.
 */
#include <VelmoraOSG/textlabelcomponent.h>

#include <Velmora/assetreader.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include <osg/BoundingBox>
#include <osg/BoundingSphere>
#include <osg/Geode>
#include <osg/StateSet>
#include <osgText/Text>

#include <algorithm>
#include <cctype>
#include <memory>

namespace VelmoraOSG {

using Velmora::SID;

const Velmora::ComponentType TextLabelComponent::TYPE = SID("TextLabel");
const Velmora::StringId TextLabelComponent::TextsId = SID("Texts");
const Velmora::StringId TextLabelComponent::AlwaysOnTopId = SID("AlwaysOnTop");
const Velmora::StringId TextLabelComponent::TextId = SID("Text");
const Velmora::StringId TextLabelComponent::ColorId = SID("Color");
const Velmora::StringId TextLabelComponent::BackdropColorId = SID("BackdropColor");
const Velmora::StringId TextLabelComponent::VisibleId = SID("Visible");
const Velmora::StringId TextLabelComponent::HighlightedId = SID("Highlighted");
const Velmora::StringId TextLabelComponent::OffsetId = SID("Offset");
const Velmora::StringId TextLabelComponent::CharacterHeightId = SID("CharacterHeight");
const Velmora::StringId TextLabelComponent::FontId = SID("Font");
const Velmora::StringId TextLabelComponent::AlignmentId = SID("Alignment");

const Velmora::ComponentType TextLabelSystem::TYPE = SID("TextLabel");
const Velmora::StringId TextLabelSystem::EnabledId = SID("Enabled");

namespace {

// Gives the geode and each label a bound that is not empty before there is any text to measure.
const osg::BoundingBox InitialBox(-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f);

// A label as Create makes it; these defaults are the text object's, not those of a new group.
osg::ref_ptr<osgText::Text> NewLabel()
{
    osg::ref_ptr<osgText::Text> text = new osgText::Text;
    // Character sizes count in screen pixels, so a label keeps its size at any distance from the
    // eye.
    text->setCharacterSizeMode(osgText::TextBase::SCREEN_COORDS);
    text->setAlignment(osgText::TextBase::CENTER_CENTER);
    text->setAxisAlignment(osgText::TextBase::SCREEN);
    text->setFont("fonts/FreeSans.ttf");
    text->setBackdropType(osgText::Text::NONE);
    text->setBackdropColor(osg::Vec4f(1.0f, 0.2f, 0.0f, 1.0f));
    text->setPosition(osg::Vec3f());
    text->setCharacterSize(22.0f);
    // The text may change between frames; this tells OSG to finish drawing it before the next
    // update when drawing runs in its own thread.
    text->setDataVariance(osg::Object::DYNAMIC);
    text->setInitialBound(InitialBox);
    text->dirtyBound();
    return text;
}

// A new group with the default members of a label.
Velmora::GroupProperty* NewGroup(bool visible)
{
    // The group is returned as an owning raw pointer: the constructor wraps it in a unique_ptr,
    // and Create passes it to mTexts.Add.
    auto* group = new Velmora::GroupProperty;
    group->Add(TextLabelComponent::TextId, new Velmora::StringProperty(""));
    group->Add(TextLabelComponent::ColorId, new Velmora::Vec4Property(osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f)));
    group->Add(TextLabelComponent::BackdropColorId, new Velmora::Vec4Property(osg::Vec4f(1.0f, 0.0f, 0.0f, 1.0f)));
    group->Add(TextLabelComponent::VisibleId, new Velmora::BoolProperty(visible));
    group->Add(TextLabelComponent::HighlightedId, new Velmora::BoolProperty(false));
    group->Add(TextLabelComponent::OffsetId, new Velmora::Vec3Property(osg::Vec3f()));
    group->Add(TextLabelComponent::CharacterHeightId, new Velmora::FloatProperty(30.0f));
    group->Add(TextLabelComponent::FontId, new Velmora::StringProperty("TrueTypeFonts/FreeSans.ttf"));
    group->Add(TextLabelComponent::AlignmentId, new Velmora::StringProperty("CENTER_CENTER"));
    return group;
}

}  // namespace

const std::vector<std::string>& TextLabelComponent::AlignmentNames()
{
    // The order is that of osgText's AlignmentType, because a name's position is used as the enum
    // value. CENTER_CENTER stands at position 4, which is its value there; inserting or sorting
    // names would give labels the wrong alignment.
    static const std::vector<std::string> names = {
        "LEFT_TOP",       "LEFT_CENTER",      "LEFT_BOTTOM",           "CENTER_TOP",
        "CENTER_CENTER",  "CENTER_BOTTOM",    "RIGHT_TOP",             "RIGHT_CENTER",
        "RIGHT_BOTTOM",   "LEFT_BASE_LINE",   "CENTER_BASE_LINE",      "RIGHT_BASE_LINE",
        "LEFT_BOTTOM_BASE_LINE", "CENTER_BOTTOM_BASE_LINE", "RIGHT_BOTTOM_BASE_LINE"};
    return names;
}

TextLabelComponent::TextLabelComponent()
    : NodeComponent(new osg::Geode)
    , mTextsProperty(Velmora::DynamicArrayProperty::SetValueCB(this, &TextLabelComponent::SetTexts),
                     Velmora::DynamicArrayProperty::GetValueCB(this, &TextLabelComponent::GetTexts))
    , mAlwaysOnTopProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &TextLabelComponent::SetAlwaysOnTop),
                           Velmora::DynamicBoolProperty::GetValueCB(this, &TextLabelComponent::GetAlwaysOnTop))
{
    // A map's label group is checked against a new one, so a member of the wrong kind keeps its
    // default instead of reaching a setter that would read it as zero.
    mTextsProperty.SetElementDefault(std::unique_ptr<Velmora::Property>(NewGroup(true)));
    Register(TextsId, &mTextsProperty);
    Register(AlwaysOnTopId, &mAlwaysOnTopProperty);

    osg::Geode* geode = GetGeode();
    geode->setName("TextLabelComponent");
    geode->setNodeMask(NodeMaskVisible);
    osg::StateSet* state = geode->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // The starting state, under which labels show through nearer geometry. SetAlwaysOnTop later
    // switches this same mode.
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    // Must follow setRenderingHint, which picks a render bin of its own for transparent drawables;
    // the later call wins. Bin 90 comes after lower-numbered bins, and depth sorting draws the
    // labels from back to front so that they blend properly.
    state->setRenderBinDetails(90, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    state->setMode(GL_FOG, osg::StateAttribute::OFF);
    geode->setInitialBound(osg::BoundingSphere(InitialBox));
    geode->dirtyBound();
    // A label's size in pixels does not follow from a bound in world units, so the geode is not
    // dropped on account of its bound.
    geode->setCullingActive(false);
}

TextLabelComponent::~TextLabelComponent() = default;

// Brings the labels in line with the system's switch once the properties are set. A component
// without a system counts as enabled.
void TextLabelComponent::Finished()
{
    SetAllVisible(mSystem == nullptr || mSystem->GetEnabled());
}

Velmora::ComponentType TextLabelComponent::GetType() const
{
    return TYPE;
}

void TextLabelComponent::OnAddedToEntity(Velmora::Entity& entity)
{
    // The base class goes first. The system is looked up once and kept as a plain pointer; it
    // stays null if the entity manager has no text label system, and the code that uses it allows
    // for that.
    NodeComponent::OnAddedToEntity(entity);
    mSystem = dynamic_cast<TextLabelSystem*>(entity.GetEntityManager().GetEntitySystem(TYPE));
}

bool TextLabelComponent::IsInstanceOf(Velmora::ComponentType type) const
{
    return type == TYPE;
}

// The common path of the setters: finds the label, applies the change to the drawable, then writes
// the value to the matching member of the stored group. Without a label at the index neither
// happens, so a setter cannot alter the stored group of a destroyed label.
template <typename ApplyToLabel, typename WriteToMember>
void TextLabelComponent::UpdateLabel(unsigned index, Velmora::StringId member, const ApplyToLabel& apply,
                                     const WriteToMember& write)
{
    osgText::Text* label = GetLabel(index);
    if (label == nullptr)
    {
        return;
    }
    apply(*label);
    // The stored group itself is written; a member that it lacks is not added.
    if (index >= mNumTexts)
    {
        return;
    }
    auto* group = dynamic_cast<Velmora::GroupProperty*>(mTexts.Get(index));
    Velmora::Property* stored = group == nullptr ? nullptr : group->Get(member);
    if (stored != nullptr)
    {
        write(*stored);
    }
}

// Makes a label with default looks at the index and does nothing if one is there already. It also
// appends stored groups until the index has one, so that both lists can be addressed with the same
// number.
void TextLabelComponent::Create(unsigned index)
{
    // Widened before the addition: with a 64-bit size_t the largest 32-bit index gives 4294967296
    // rather than wrapping to 0.
    const std::size_t count = static_cast<std::size_t>(index) + 1;
    // The limit keeps a stray index from a script from allocating a huge list. An array set
    // through SetTexts may be longer than MaxCreatedLabels, so its own length also counts as
    // allowed.
    if (index >= std::max(MaxCreatedLabels, mNumTexts))
    {
        VELMORA_LOG_ERROR("Label index too large: " << index);
        return;
    }
    if (GetLabel(index) != nullptr)
    {
        return;
    }
    if (mLabels.size() < count)
    {
        // Skipped slots stay null. Create(3) on an empty component gives four slots, with a label
        // only in the last, and the loop below adds four groups.
        mLabels.resize(count);
    }
    const bool visible = mSystem == nullptr || mSystem->GetEnabled();
    mLabels[index] = NewLabel();
    // While the system is disabled, the label is kept alive by mLabels alone and joins the geode
    // when SetVisible shows it.
    if (visible)
    {
        GetGeode()->addDrawable(mLabels[index].get());
    }
    for (; mNumTexts < count; ++mNumTexts)
    {
        mTexts.Add(NewGroup(visible));
    }
}

// Removes the drawable but keeps its slot and stored group, so the other labels keep their
// indices. A later Create can fill the slot again.
void TextLabelComponent::Destroy(unsigned index)
{
    osgText::Text* label = GetLabel(index);
    if (label == nullptr)
    {
        return;
    }
    GetGeode()->removeDrawable(label);
    mLabels[index] = nullptr;
}

// Drops the drawables and slots only; the stored groups and mNumTexts stay, which SetTexts relies
// on when it calls this after storing the new groups.
void TextLabelComponent::ClearAll()
{
    osg::Geode* geode = GetGeode();
    geode->removeDrawables(0, geode->getNumDrawables());
    mLabels.clear();
}

void TextLabelComponent::SetVisible(unsigned index, bool visible)
{
    osg::Geode* geode = GetGeode();
    UpdateLabel(
        index, VisibleId,
        [&](osgText::Text& label) {
            // Being shown means being a drawable of the geode. The check prevents adding the same
            // label twice, after which a single removal would not hide it.
            const bool shown = geode->containsDrawable(&label);
            if (visible && !shown)
            {
                geode->addDrawable(&label);
            }
            else if (!visible && shown)
            {
                geode->removeDrawable(&label);
            }
        },
        [&](Velmora::Property& member) { member.SetBool(visible); });
}

// Shows at most MaxTextBytes bytes, read as UTF-8. The shortened text goes to both the label and
// the stored group, so reading the property back gives what is on screen.
void TextLabelComponent::SetText(unsigned index, const std::string& text)
{
    std::size_t kept = std::min(text.size(), MaxTextBytes);
    // Back to the first byte of the character the cut would split.
    while (kept < text.size() && kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
    {
        // Bytes of the form 10xxxxxx continue a character. If the cut falls on the last byte of E2
        // 82 AC, the loop steps back over AC and 82 and stops at E2, so the whole character is
        // left out.
        --kept;
    }
    const std::string shown = text.substr(0, kept);
    UpdateLabel(
        index, TextId,
        [&](osgText::Text& label) {
            // Logged from inside the update, so a text for an index without a label causes no
            // message.
            if (kept < text.size())
            {
                VELMORA_LOG_ERROR("Text label " << index << " of entity " << Velmora::DescribeEntity(GetNodeEntity())
                                                << ": text of " << text.size() << " bytes cut to " << kept);
            }
            label.setText(shown, osgText::String::ENCODING_UTF8);
        },
        [&](Velmora::Property& member) { member.SetString(shown); });
}

void TextLabelComponent::SetColor(unsigned index, const osg::Vec4f& color)
{
    UpdateLabel(index, ColorId, [&](osgText::Text& label) { label.setColor(color); },
                [&](Velmora::Property& member) { member.SetVec4(color); });
}

void TextLabelComponent::SetBackdropColor(unsigned index, const osg::Vec4f& color)
{
    UpdateLabel(index, BackdropColorId, [&](osgText::Text& label) { label.setBackdropColor(color); },
                [&](Velmora::Property& member) { member.SetVec4(color); });
}

void TextLabelComponent::SetOffset(unsigned index, const osg::Vec3f& offset)
{
    UpdateLabel(index, OffsetId, [&](osgText::Text& label) { label.setPosition(offset); },
                [&](Velmora::Property& member) { member.SetVec3(offset); });
}

void TextLabelComponent::SetCharacterHeight(unsigned index, float height)
{
    UpdateLabel(index, CharacterHeightId, [&](osgText::Text& label) { label.setCharacterSize(height); },
                [&](Velmora::Property& member) { member.SetFloat(height); });
}

// Loads the font through the asset reader. The requested name is stored in the group even if the
// font could not be had, while GetFont reports the font in use.
void TextLabelComponent::SetFont(unsigned index, const std::string& font)
{
    UpdateLabel(
        index, FontId,
        [&](osgText::Text& label) {
            osg::ref_ptr<osg::Object> read;
            const Velmora::AssetStatus status =
                font.empty() ? Velmora::AssetStatus::Missing
                             : Velmora::ReadFontAsset(font, Velmora::AssetUser{"TextLabel", "Font"}, read);
            auto* found = dynamic_cast<osgText::Font*>(read.get());
            // The text object's default font stands in for one that cannot be had.
            label.setFont(found);
            // A refusal is not logged a second time here. Just the last reported name is
            // remembered for the whole component, so several labels sharing one bad font give one
            // message, while two bad names in turn are logged each time.
            if (found != nullptr || status == Velmora::AssetStatus::Refused || font == mReportedFont)
            {
                return;
            }
            mReportedFont = font;
            VELMORA_LOG_ERROR("Could not load font " << font << " for text label " << index << " of entity "
                                                     << Velmora::DescribeEntity(GetNodeEntity()));
        },
        [&](Velmora::Property& member) { member.SetString(font); });
}

// Highlighting switches the outline around the letters on or off; the backdrop colour is visible
// only while it is on.
void TextLabelComponent::SetHighlighted(unsigned index, bool highlighted)
{
    UpdateLabel(index, HighlightedId, [&](osgText::Text& label) { label.setBackdropType(highlighted ? osgText::Text::OUTLINE : osgText::Text::NONE); },
                [&](Velmora::Property& member) { member.SetBool(highlighted); });
}

// An unknown name leaves the label's alignment as it was, but is still stored in the group.
// Repeats of the same unknown name in a row are logged once per component.
void TextLabelComponent::SetAlignment(unsigned index, const std::string& name)
{
    UpdateLabel(
        index, AlignmentId,
        [&](osgText::Text& label) {
            const std::vector<std::string>& names = AlignmentNames();
            const auto found = std::find(names.begin(), names.end(), name);
            if (found != names.end())
            {
                // The position in the list is the enum value, as AlignmentNames lays down.
                label.setAlignment(static_cast<osgText::TextBase::AlignmentType>(found - names.begin()));
            }
            else if (name != mReportedAlignment)
            {
                mReportedAlignment = name;
                VELMORA_LOG_ERROR("Unknown text label Alignment of entity "
                                  << Velmora::DescribeEntity(GetNodeEntity()) << ": " << name);
            }
        },
        [&](Velmora::Property& member) { member.SetString(name); });
}

// Reads visibility from the scene graph instead of the stored group: a label is visible while the
// geode is its parent. Looking at the first parent is enough, as labels are added to no other node
// here.
bool TextLabelComponent::GetVisible(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    return label != nullptr && label->getNumParents() > 0 && label->getParent(0) == GetGeode();
}

// Returns the word Error for an index without a label, which a caller cannot tell from a label
// showing that word. The getters for font and alignment do the same.
std::string TextLabelComponent::GetText(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    return label == nullptr ? "Error" : label->getText().createUTF8EncodedString();
}

bool TextLabelComponent::GetHighlighted(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    return label != nullptr && label->getBackdropType() == osgText::Text::OUTLINE;
}

osg::Vec4f TextLabelComponent::GetColor(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    return label == nullptr ? osg::Vec4f() : label->getColor();
}

osg::Vec4f TextLabelComponent::GetBackdropColor(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    return label == nullptr ? osg::Vec4f() : label->getBackdropColor();
}

osg::Vec3f TextLabelComponent::GetOffset(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    return label == nullptr ? osg::Vec3f() : label->getPosition();
}

float TextLabelComponent::GetCharacterHeight(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    return label == nullptr ? 0.0f : label->getCharacterHeight();
}

// Gives the file name of the font object in use, which may differ from the name passed to SetFont.
std::string TextLabelComponent::GetFont(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    if (label == nullptr || label->getFont() == nullptr)
    {
        return "Error";
    }
    return label->getFont()->getFileName();
}

std::string TextLabelComponent::GetAlignment(unsigned index) const
{
    const osgText::Text* label = GetLabel(index);
    if (label == nullptr)
    {
        return "Error";
    }
    const std::size_t alignment = label->getAlignment();
    // Guards the list access in case the label has an alignment value beyond the names known here.
    return alignment < AlignmentNames().size() ? AlignmentNames()[alignment] : "UNKNOWN";
}

// Passes over empty slots, since SetVisible does nothing without a label. The new value also goes
// into each label's stored group.
void TextLabelComponent::SetAllVisible(bool visible)
{
    for (std::size_t index = 0; index < mLabels.size(); ++index)
    {
        SetVisible(static_cast<unsigned>(index), visible);
    }
}

// Replaces all labels with those described by the given groups. The groups are stored first, then
// the old drawables are dropped, and each group gets a new label to which the members it holds are
// applied; a missing member leaves the label's own default.
void TextLabelComponent::SetTexts(const Velmora::PropertyVector& groups)
{
    // Set clones the given elements before it lets go of its own, so they may be the store's.
    mTexts.Set(groups);
    // Must be set before the loop: Create takes it as its limit, and since it already covers each
    // index, Create adds no further groups to the store.
    mNumTexts = groups.size();
    ClearAll();
    for (std::size_t position = 0; position < mNumTexts; ++position)
    {
        const auto* group = dynamic_cast<const Velmora::GroupProperty*>(mTexts.Get(position));
        if (group == nullptr)
        {
            // An element that is not a group gets no label, but it keeps its position, so the
            // labels after it still match their stored groups.
            continue;
        }
        // Below the stored count, so Create never refuses it.
        const auto index = static_cast<unsigned>(position);
        Create(index);
        // Values are read before each setter writes them back into the same member.
        if (const Velmora::Property* text = group->Get(TextId))
        {
            SetText(index, text->StringValue());
        }
        if (const Velmora::Property* color = group->Get(ColorId))
        {
            SetColor(index, color->Vec4Value());
        }
        if (const Velmora::Property* backdrop = group->Get(BackdropColorId))
        {
            SetBackdropColor(index, backdrop->Vec4Value());
        }
        if (const Velmora::Property* visible = group->Get(VisibleId))
        {
            // Create has shown or hidden the label by the system's switch; the group's own value
            // now takes precedence.
            SetVisible(index, visible->BoolValue());
        }
        if (const Velmora::Property* highlighted = group->Get(HighlightedId))
        {
            SetHighlighted(index, highlighted->BoolValue());
        }
        if (const Velmora::Property* offset = group->Get(OffsetId))
        {
            SetOffset(index, offset->Vec3Value());
        }
        if (const Velmora::Property* height = group->Get(CharacterHeightId))
        {
            SetCharacterHeight(index, height->FloatValue());
        }
        if (const Velmora::Property* font = group->Get(FontId))
        {
            SetFont(index, font->StringValue());
        }
        if (const Velmora::Property* alignment = group->Get(AlignmentId))
        {
            SetAlignment(index, alignment->StringValue());
        }
    }
}

// Returns the stored groups, which include those of destroyed labels and of slots that Create
// skipped.
Velmora::PropertyVector TextLabelComponent::GetTexts() const
{
    return mTexts.ArrayValue();
}

// Without the depth test labels draw over nearer geometry; with it they can be hidden behind it.
// The render bin stays the same in both cases.
void TextLabelComponent::SetAlwaysOnTop(bool alwaysOnTop)
{
    mAlwaysOnTop = alwaysOnTop;
    GetGeode()->getOrCreateStateSet()->setMode(GL_DEPTH_TEST,
                                               alwaysOnTop ? osg::StateAttribute::OFF : osg::StateAttribute::ON);
}

bool TextLabelComponent::GetAlwaysOnTop() const
{
    return mAlwaysOnTop;
}

osg::Geode* TextLabelComponent::GetGeode() const
{
    // The cast is unchecked and relies on the node still being the geode that the constructor
    // passed to NodeComponent.
    return static_cast<osg::Geode*>(GetNode());
}

// The one place where a label index is checked. Null stands for an index past the end as well as
// for an empty slot, and the callers test for it before using the label.
osgText::Text* TextLabelComponent::GetLabel(unsigned index) const
{
    return index < mLabels.size() ? mLabels[index].get() : nullptr;
}


TextLabelSystem::TextLabelSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<TextLabelComponent>(entityManager)
    , mEnabledProperty(Velmora::DynamicBoolProperty::SetValueCB(this, &TextLabelSystem::SetEnabled),
                       Velmora::DynamicBoolProperty::GetValueCB(this, &TextLabelSystem::GetEnabled))
{
    Register(EnabledId, &mEnabledProperty);
    // Script names are bound to the methods below, which share one pattern: ScriptTarget checks
    // the arguments and finds the component, then the matching setter is called.
    AddScriptedMethod("create", Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptCreate));
    AddScriptedMethod("destroy", Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptDestroy));
    AddScriptedMethod("setText", Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptSetText));
    AddScriptedMethod("setOffset", Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptSetOffset));
    AddScriptedMethod("setAlignment", Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptSetAlignment));
    AddScriptedMethod("setColor", Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptSetColor));
    AddScriptedMethod("setBackdropColor",
                      Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptSetBackdropColor));
    AddScriptedMethod("setHighlighted", Velmora::ScriptMethodDelegate(this, &TextLabelSystem::ScriptSetHighlighted));
}

// Applies the switch to the labels that exist now. Those made later ask GetEnabled in Create, so
// the value has to be stored as well.
void TextLabelSystem::SetEnabled(bool enabled)
{
    mEnabled = enabled;
    for (const auto& entry : mComponents)
    {
        entry.second->SetAllVisible(enabled);
    }
}

bool TextLabelSystem::GetEnabled() const
{
    return mEnabled;
}

// Checks the number of arguments and finds the component for the entity id in the first one. It
// returns null after logging the usage if there are too few, and hands on a null from GetComponent
// without a message; the callers then do nothing. Extra arguments are ignored.
TextLabelComponent* TextLabelSystem::ScriptTarget(const std::string& name, std::size_t count,
                                                  const std::vector<const Velmora::Property*>& arguments)
{
    if (arguments.size() < count)
    {
        std::string function = "Script" + name;
        // Position 6 is the first letter after the word Script, so setText becomes ScriptSetText
        // in the log. The cast to unsigned char is needed because toupper is not defined for
        // negative values.
        function[6] = static_cast<char>(std::toupper(static_cast<unsigned char>(function[6])));
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, function,
                       "Usage: " << name << (count > 2 ? "(entityid, index, value)" : "(entityid, index)"));
        return nullptr;
    }
    return GetComponent(arguments[0]->UIntValue());
}

// The answer is true even if the arguments were too few or no label was made, so a script cannot
// use it to detect failure; the other script methods do likewise. The property is newly allocated
// for the caller.
Velmora::Property* TextLabelSystem::ScriptCreate(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("create", 2, arguments))
    {
        labels->Create(arguments[1]->UIntValue());
    }
    return new Velmora::BoolProperty(true);
}

Velmora::Property* TextLabelSystem::ScriptDestroy(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("destroy", 2, arguments))
    {
        labels->Destroy(arguments[1]->UIntValue());
    }
    return new Velmora::BoolProperty(true);
}

// The index is not checked here; a setter called for an index without a label does nothing, so a
// script has to call create first.
Velmora::Property* TextLabelSystem::ScriptSetText(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("setText", 3, arguments))
    {
        labels->SetText(arguments[1]->UIntValue(), arguments[2]->StringValue());
    }
    return new Velmora::BoolProperty(true);
}

Velmora::Property* TextLabelSystem::ScriptSetOffset(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("setOffset", 3, arguments))
    {
        labels->SetOffset(arguments[1]->UIntValue(), arguments[2]->Vec3Value());
    }
    return new Velmora::BoolProperty(true);
}

Velmora::Property* TextLabelSystem::ScriptSetAlignment(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("setAlignment", 3, arguments))
    {
        // An unknown alignment name is dealt with and logged by SetAlignment, not reported back to
        // the script.
        labels->SetAlignment(arguments[1]->UIntValue(), arguments[2]->StringValue());
    }
    return new Velmora::BoolProperty(true);
}

Velmora::Property* TextLabelSystem::ScriptSetColor(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("setColor", 3, arguments))
    {
        labels->SetColor(arguments[1]->UIntValue(), arguments[2]->Vec4Value());
    }
    return new Velmora::BoolProperty(true);
}

Velmora::Property* TextLabelSystem::ScriptSetBackdropColor(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("setBackdropColor", 3, arguments))
    {
        // The colour shows on screen only after setHighlighted has turned the outline on.
        labels->SetBackdropColor(arguments[1]->UIntValue(), arguments[2]->Vec4Value());
    }
    return new Velmora::BoolProperty(true);
}

Velmora::Property* TextLabelSystem::ScriptSetHighlighted(const std::vector<const Velmora::Property*>& arguments)
{
    if (TextLabelComponent* labels = ScriptTarget("setHighlighted", 3, arguments))
    {
        labels->SetHighlighted(arguments[1]->UIntValue(), arguments[2]->BoolValue());
    }
    return new Velmora::BoolProperty(true);
}

}  // namespace VelmoraOSG
