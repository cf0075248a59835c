/*
 * Runs a text-label system through its script functions, direct calls, maps and messages, then
 * compares two records of a label: the osgText object, which the getters answer from, and the
 * property group in Texts, which Member reads. A setter writes both, but the two part ways where a
 * group has no text object, or where a font or alignment name is kept as given but resolved or
 * ignored by the text object. The fixture registers the system first, because NewLabels and Call
 * both depend on it. Tests of log output open a LogCapture just before the action, so that earlier
 * records do not count.
 */
#include <VelmoraOSG/textlabelcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/commandmessages.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/property.h>

#include "bindingtest.h"
#include "datafolder.h"
#include "logcapture.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <osg/Geode>
#include <osg/StateSet>
#include <osgDB/FileUtils>
#include <osgText/Text>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraOSG;
using namespace VelmoraTest;

namespace {

using Arguments = std::vector<const Property*>;

class TextLabelTest : public BindingTest
{
protected:
    void SetUp() override
    {
        // The fixture never deletes the system it creates here; GetES then looks it up by the
        // pointer's type and stores a borrowed pointer in `system`.
        GetEntityManager().AddEntitySystem(*new TextLabelSystem(GetEntityManager()));
        GetEntityManager().GetES(system);
    }

    /// A new entity with a text-label component; its id goes to `id`.
    TextLabelComponent& NewLabels(EntityId& id)
    {
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        id = entity->GetId();
        Component* component = nullptr;
        GetEntityManager().CreateComponent(id, TextLabelComponent::TYPE, component);
        // The cast holds because the component was asked for by TextLabelComponent::TYPE in the
        // line above.
        return *static_cast<TextLabelComponent*>(component);
    }

    /// Calls the script function and checks that it answers a bool true.
    void Call(const std::string& name, const std::vector<Property*>& arguments)
    {
        // A vector of Property* does not convert to a vector of const Property*, so the pointers
        // are copied into a second vector. The properties themselves are not copied.
        const Arguments view(arguments.begin(), arguments.end());
        // The caller owns the answer, so it goes straight into a unique_ptr.
        std::unique_ptr<Property> result(system->CallScriptedMethod(name, view));
        // A fatal check in a helper leaves only the helper: after a null answer the test that made
        // the call still goes on.
        ASSERT_NE(result, nullptr) << name;
        EXPECT_EQ(result->GetDataType(), DataType::BOOL) << name;
        EXPECT_TRUE(result->BoolValue()) << name;
        // Call owns its arguments, which is why the tests can write `new` inline. A property
        // passed here must not be used or deleted afterwards.
        for (Property* argument : arguments)
        {
            delete argument;
        }
    }

    // Reads the stored group, not the text object. Both lookups use at(), so a slot or member that
    // does not exist throws instead of giving a made-up value; a test that expects absence has to
    // use count() or size().
    static const Property* Member(const TextLabelComponent& labels, std::size_t index, StringId id)
    {
        return labels.GetTexts().at(index)->GroupValue().at(id);
    }

    // asGeode() gives null for a node of another kind, so this relies on the component's node
    // being a geode.
    static osg::Geode& GeodeOf(TextLabelComponent& labels) { return *labels.GetNode()->asGeode(); }

    // Files written under PathOf() are later named by their bare file name, as with pipe.ttf and
    // labels.velmap.
    DataFolder fonts;
    TextLabelSystem* system = nullptr;
};

// These settings belong to the geode and hold before any label exists, so no label is created
// here.
TEST_F(TextLabelTest, TheGeodeIsAnUnculledTransparentLabelBin)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    osg::Geode& geode = GeodeOf(labels);
    EXPECT_EQ(geode.getName(), "TextLabelComponent");
    EXPECT_EQ(geode.getNodeMask(), 0x20u);
    EXPECT_FALSE(geode.getCullingActive());
    // The square root of 3, about 1.732, is the half diagonal of a box reaching from -1 to 1 on
    // each axis. An initial bound gives the geode an extent even while it has no drawables.
    EXPECT_NEAR(geode.getInitialBound().radius(), std::sqrt(3.0f), 1e-5f);
    // The reference is kept across the switches at the end, which shows that AlwaysOnTop changes
    // this state set in place.
    const osg::StateSet& state = *geode.getStateSet();
    EXPECT_EQ(state.getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(state.getMode(GL_FOG), osg::StateAttribute::OFF);
    EXPECT_EQ(state.getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    EXPECT_EQ(state.getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    // Setting the TRANSPARENT_BIN hint makes OSG choose bin 10 by itself. Finding 90 together with
    // that hint means the bin details have to be set after the hint; in the other order the number
    // would be lost.
    EXPECT_EQ(state.getBinNumber(), 90);
    EXPECT_EQ(state.getBinName(), "DepthSortedBin");
    EXPECT_EQ(state.getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    EXPECT_TRUE(labels.GetAlwaysOnTop());
    EXPECT_TRUE(labels.IsInstanceOf(TextLabelComponent::TYPE));
    EXPECT_FALSE(labels.IsInstanceOf(NodeComponent::TYPE));

    // The depth test is the inverse of the property: with it off, a label is drawn over nearer
    // geometry. The write takes effect at once, with no call to Finished().
    labels.Get(TextLabelComponent::AlwaysOnTopId)->SetBool(false);
    EXPECT_EQ(state.getMode(GL_DEPTH_TEST), osg::StateAttribute::ON);
    labels.Get(TextLabelComponent::AlwaysOnTopId)->SetBool(true);
    EXPECT_EQ(state.getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
}

// Index 2 needs slots 0 to 2, so Texts grows to three groups, but only slot 2 gets a text object.
// Slots 0 and 1 stay as placeholders, which is the state the later checks on empty labels rely on.
TEST_F(TextLabelTest, CreateFillsTextsUpToTheIndexAndMakesOneLabel)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    Call("create", {new UIntProperty(id), new UIntProperty(2)});

    ASSERT_EQ(labels.GetTexts().size(), 3u);
    for (std::size_t index = 0; index < 3; ++index)
    {
        EXPECT_EQ(Member(labels, index, TextLabelComponent::TextId)->StringValue(), "");
        EXPECT_EQ(Member(labels, index, TextLabelComponent::ColorId)->Vec4Value(), osg::Vec4f(1, 1, 1, 1));
        EXPECT_EQ(Member(labels, index, TextLabelComponent::BackdropColorId)->Vec4Value(), osg::Vec4f(1, 0, 0, 1));
        EXPECT_TRUE(Member(labels, index, TextLabelComponent::VisibleId)->BoolValue());
        EXPECT_FALSE(Member(labels, index, TextLabelComponent::HighlightedId)->BoolValue());
        EXPECT_EQ(Member(labels, index, TextLabelComponent::OffsetId)->Vec3Value(), osg::Vec3f());
        EXPECT_EQ(Member(labels, index, TextLabelComponent::CharacterHeightId)->FloatValue(), 30.0f);
        EXPECT_EQ(Member(labels, index, TextLabelComponent::FontId)->StringValue(), "TrueTypeFonts/FreeSans.ttf");
        EXPECT_EQ(Member(labels, index, TextLabelComponent::AlignmentId)->StringValue(), "CENTER_CENTER");
    }

    // Label 2 shows the text object's own defaults, not those of its group.
    ASSERT_EQ(GeodeOf(labels).getNumDrawables(), 1u);
    // The pointer is kept to the end of the test, where it proves that a second create did not
    // replace the object.
    const auto* text = dynamic_cast<const osgText::Text*>(GeodeOf(labels).getDrawable(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getCharacterSizeMode(), osgText::TextBase::SCREEN_COORDS);
    EXPECT_EQ(text->getAxisAlignment(), osgText::TextBase::SCREEN);
    // DYNAMIC tells OSG that the object may change between frames, so that an update does not
    // overlap with drawing it.
    EXPECT_EQ(text->getDataVariance(), osg::Object::DYNAMIC);
    EXPECT_TRUE(labels.GetVisible(2));
    EXPECT_EQ(labels.GetText(2), "");
    // The group above holds height 30 and backdrop (1, 0, 0, 1), while the text object has 22 and
    // (1, 0.2, 0, 1). Create therefore does not apply the new group to the new text object;
    // SetTexts does apply members.
    EXPECT_EQ(labels.GetCharacterHeight(2), 22.0f);
    // Stops the test if the font is not there, so that the next comparison cannot pass on two
    // empty paths.
    ASSERT_FALSE(DataFolder::Found("fonts/FreeSans.ttf").empty());
    EXPECT_EQ(labels.GetFont(2), DataFolder::Found("fonts/FreeSans.ttf"));
    EXPECT_EQ(labels.GetBackdropColor(2), osg::Vec4f(1, 0.2f, 0, 1));
    EXPECT_FALSE(labels.GetHighlighted(2));
    EXPECT_EQ(labels.GetAlignment(2), "CENTER_CENTER");
    EXPECT_EQ(labels.GetOffset(2), osg::Vec3f());

    // Slots 0 and 1 have a group but no text object, and 3 lies past the end of Texts. Both cases
    // give the same fallback: false, zero or the string "Error".
    for (unsigned empty : {0u, 1u, 3u})
    {
        EXPECT_FALSE(labels.GetVisible(empty));
        EXPECT_EQ(labels.GetText(empty), "Error");
        EXPECT_FALSE(labels.GetHighlighted(empty));
        EXPECT_EQ(labels.GetColor(empty), osg::Vec4f());
        EXPECT_EQ(labels.GetBackdropColor(empty), osg::Vec4f());
        EXPECT_EQ(labels.GetOffset(empty), osg::Vec3f());
        EXPECT_EQ(labels.GetCharacterHeight(empty), 0.0f);
        EXPECT_EQ(labels.GetFont(empty), "Error");
        EXPECT_EQ(labels.GetAlignment(empty), "Error");
    }

    // Setters on a missing label change nothing.
    labels.SetText(0, "ghost");
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::TextId)->StringValue(), "");

    // A second create keeps the label and its settings.
    labels.SetText(2, "kept");
    Call("create", {new UIntProperty(id), new UIntProperty(2)});
    EXPECT_EQ(GeodeOf(labels).getDrawable(0), text);
    EXPECT_EQ(labels.GetText(2), "kept");
    EXPECT_EQ(labels.GetTexts().size(), 3u);
}

// Each value set here differs from the default in the group and in the text object, apart from the
// font, so a setter that reached just one of them would be noticed.
TEST_F(TextLabelTest, ScriptSettersChangeTheLabelAndItsGroup)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    Call("create", {new UIntProperty(id), new UIntProperty(0)});
    // The five characters take seven bytes in UTF-8, as ü and ß need two each. Getting the same
    // string back shows that the text is both decoded and encoded as UTF-8.
    Call("setText", {new UIntProperty(id), new UIntProperty(0), new StringProperty("Grüße")});
    Call("setOffset", {new UIntProperty(id), new UIntProperty(0), new Vec3Property(osg::Vec3f(1, 2, 3))});
    Call("setColor", {new UIntProperty(id), new UIntProperty(0), new Vec4Property(osg::Vec4f(0, 1, 0, 1))});
    Call("setBackdropColor",
         {new UIntProperty(id), new UIntProperty(0), new Vec4Property(osg::Vec4f(0, 0, 1, 0.5f))});
    Call("setHighlighted", {new UIntProperty(id), new UIntProperty(0), new BoolProperty(true)});
    // Height and font are set by direct calls; no test here uses a script function for them.
    labels.SetCharacterHeight(0, 12.0f);
    labels.SetFont(0, "TrueTypeFonts/FreeSans.ttf");

    EXPECT_EQ(labels.GetText(0), "Grüße");
    EXPECT_EQ(labels.GetOffset(0), osg::Vec3f(1, 2, 3));
    EXPECT_EQ(labels.GetColor(0), osg::Vec4f(0, 1, 0, 1));
    EXPECT_EQ(labels.GetBackdropColor(0), osg::Vec4f(0, 0, 1, 0.5f));
    EXPECT_TRUE(labels.GetHighlighted(0));
    EXPECT_EQ(labels.GetCharacterHeight(0), 12.0f);
    // The getter gives the path of the file that was found, whereas the group, checked further
    // down, keeps the name as it was passed in.
    EXPECT_EQ(labels.GetFont(0), DataFolder::Found("TrueTypeFonts/FreeSans.ttf"));

    EXPECT_EQ(Member(labels, 0, TextLabelComponent::TextId)->StringValue(), "Grüße");
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::OffsetId)->Vec3Value(), osg::Vec3f(1, 2, 3));
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::ColorId)->Vec4Value(), osg::Vec4f(0, 1, 0, 1));
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::BackdropColorId)->Vec4Value(), osg::Vec4f(0, 0, 1, 0.5f));
    EXPECT_TRUE(Member(labels, 0, TextLabelComponent::HighlightedId)->BoolValue());
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::CharacterHeightId)->FloatValue(), 12.0f);
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::FontId)->StringValue(), "TrueTypeFonts/FreeSans.ttf");

    // A new label starts with the highlight off, so only this way back shows that the setter can
    // also clear it.
    Call("setHighlighted", {new UIntProperty(id), new UIntProperty(0), new BoolProperty(false)});
    EXPECT_FALSE(labels.GetHighlighted(0));

    // Known names set the alignment; an unknown one (names are case-sensitive) only reaches the group.
    Call("setAlignment", {new UIntProperty(id), new UIntProperty(0), new StringProperty("RIGHT_TOP")});
    // The pointer stays usable through the following calls because a change of alignment keeps the
    // same text object.
    const auto* text = dynamic_cast<const osgText::Text*>(GeodeOf(labels).getDrawable(0));
    EXPECT_EQ(text->getAlignment(), osgText::TextBase::RIGHT_TOP);
    EXPECT_EQ(labels.GetAlignment(0), "RIGHT_TOP");
    Call("setAlignment", {new UIntProperty(id), new UIntProperty(0), new StringProperty("right_top")});
    EXPECT_EQ(labels.GetAlignment(0), "RIGHT_TOP");
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::AlignmentId)->StringValue(), "right_top");
    labels.SetAlignment(0, "RIGHT_BOTTOM_BASE_LINE");
    EXPECT_EQ(text->getAlignment(), osgText::TextBase::RIGHT_BOTTOM_BASE_LINE);
}

// The text object costs some 150 bytes a character: a text past the cap is cut before the first
// character that does not fit whole, the group keeps what is shown, and the cut is logged.
TEST_F(TextLabelTest, TextsPastTheCapAreCutAtACharacterWithARecord)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    const std::size_t cap = TextLabelComponent::MaxTextBytes;
    // `kept` is the expected length in bytes. With cap - 1 letters, ü would fill bytes cap - 1 and
    // cap, counted from 0, so it goes whole and cap - 1 remain. With cap - 2 letters, the three
    // bytes of € also end one past the cap, leaving cap - 2. The four-byte sign after cap - 4
    // letters ends exactly at the cap and stays.
    const struct
    {
        const char* name;
        std::string text;
        std::size_t kept;
    } cases[] = {
        {"at the cap", std::string(cap, 'a'), cap},
        {"one byte past", std::string(cap + 1, 'a'), cap},
        {"a two-byte character across the cap", std::string(cap - 1, 'a') + "ü", cap - 1},
        {"a three-byte character across the cap", std::string(cap - 2, 'a') + "€", cap - 2},
        {"a four-byte character ending at the cap", std::string(cap - 4, 'a') + "𝄞", cap},
        {"64 KiB", std::string(65536, 'a'), cap},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        auto* group = new GroupProperty;
        group->Add(TextLabelComponent::TextId, new StringProperty(test.text));
        ArrayProperty texts;
        texts.Add(group);
        // Opened anew for each case, so the exact comparison below sees the records of one
        // SetTexts call.
        LogCapture log;
        labels.SetTexts(texts.ArrayValue());

        // substr counts bytes, not characters, in line with `kept`. For a text that fits, it
        // returns the whole string.
        const std::string shown = test.text.substr(0, test.kept);
        EXPECT_EQ(labels.GetText(0), shown);
        EXPECT_EQ(Member(labels, 0, TextLabelComponent::TextId)->StringValue(), shown);
        // A text that fits must log nothing at all, so the expected list is then empty. Otherwise
        // there is one record with the length before and after the cut.
        const std::vector<std::string> records =
            test.kept == test.text.size()
                ? std::vector<std::string>{}
                : std::vector<std::string>{"Text label 0 of entity " + std::to_string(id) + ": text of " +
                                           std::to_string(test.text.size()) + " bytes cut to " +
                                           std::to_string(test.kept)};
        EXPECT_EQ(log.Texts(), records);
    }

    LogCapture log;
    // The script function goes through the same cap: cap + 10 bytes become cap. No create is
    // needed, as the last SetTexts left label 0 in place.
    Call("setText", {new UIntProperty(id), new UIntProperty(0), new StringProperty(std::string(cap + 10, 'b'))});
    EXPECT_EQ(labels.GetText(0), std::string(cap, 'b'));
    EXPECT_EQ(log.Records().size(), 1u);
}

TEST_F(TextLabelTest, DestroyDropsTheLabelButKeepsItsGroup)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    Call("create", {new UIntProperty(id), new UIntProperty(0)});
    // A text other than a new label's empty one, so that the label restored later can be told from
    // a freshly made one.
    labels.SetText(0, "back again");
    Call("destroy", {new UIntProperty(id), new UIntProperty(0)});

    EXPECT_EQ(GeodeOf(labels).getNumDrawables(), 0u);
    EXPECT_EQ(labels.GetText(0), "Error");
    ASSERT_EQ(labels.GetTexts().size(), 1u);
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::TextId)->StringValue(), "back again");

    // Applying Texts brings it back.
    labels.SetTexts(labels.GetTexts());
    EXPECT_EQ(labels.GetText(0), "back again");
    EXPECT_TRUE(labels.GetVisible(0));
}

// The second entity uses index 1 so that its slot 0 stays empty, which the last check needs.
TEST_F(TextLabelTest, EnabledShowsAndHidesEveryLabel)
{
    EntityId first = 0;
    EntityId second = 0;
    TextLabelComponent& one = NewLabels(first);
    TextLabelComponent& other = NewLabels(second);
    // Switched off before the labels exist: a label created now has to start hidden, and not just
    // be hidden by the switch itself.
    system->Get(TextLabelSystem::EnabledId)->SetBool(false);
    Call("create", {new UIntProperty(first), new UIntProperty(0)});
    Call("create", {new UIntProperty(second), new UIntProperty(1)});

    EXPECT_FALSE(one.GetVisible(0));
    EXPECT_FALSE(other.GetVisible(1));
    // Hiding takes the text object out of the geode, but the label itself lives on and can be
    // shown again.
    EXPECT_EQ(GeodeOf(one).getNumDrawables(), 0u);
    EXPECT_FALSE(Member(one, 0, TextLabelComponent::VisibleId)->BoolValue());
    EXPECT_FALSE(Member(other, 1, TextLabelComponent::VisibleId)->BoolValue());

    // The switch is tried by both routes, off through the property and on through the method.
    system->SetEnabled(true);
    EXPECT_TRUE(system->GetEnabled());
    EXPECT_TRUE(one.GetVisible(0));
    EXPECT_TRUE(other.GetVisible(1));
    EXPECT_TRUE(Member(one, 0, TextLabelComponent::VisibleId)->BoolValue());
    EXPECT_TRUE(Member(other, 1, TextLabelComponent::VisibleId)->BoolValue());
    // The group of the empty slot 0 is not touched.
    EXPECT_FALSE(Member(other, 0, TextLabelComponent::VisibleId)->BoolValue());
}

TEST_F(TextLabelTest, TextsRebuildTheLabelsAndFinishedDecidesVisibility)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    // Leaves a label at index 4, beyond the two elements applied next, to show that old labels go
    // even where the new array has no slot for them.
    labels.Create(4);

    // Font and BackdropColor are left out on purpose; the checks below expect the text object's
    // own values for them.
    GroupProperty hidden;
    hidden.Add(TextLabelComponent::TextId, new StringProperty("hidden"));
    hidden.Add(TextLabelComponent::VisibleId, new BoolProperty(false));
    hidden.Add(TextLabelComponent::CharacterHeightId, new FloatProperty(40.0f));
    hidden.Add(TextLabelComponent::AlignmentId, new StringProperty("LEFT_TOP"));
    // An element that is not a group gets no text object but stays in Texts, so the positions of
    // the other elements do not shift.
    StringProperty notAGroup("no label");
    ArrayProperty texts;
    // Clones are added because the two originals are local objects and end with the test.
    texts.Add(hidden.Clone());
    texts.Add(notAGroup.Clone());
    labels.Get(TextLabelComponent::TextsId)->SetFrom(texts);

    // The old labels are gone; the group's members are applied, missing ones keep the object's defaults.
    ASSERT_EQ(labels.GetTexts().size(), 2u);
    // Label 0 exists here, as its text shows, but its Visible is false and so it is not in the
    // geode.
    EXPECT_EQ(GeodeOf(labels).getNumDrawables(), 0u);
    EXPECT_EQ(labels.GetText(0), "hidden");
    EXPECT_FALSE(labels.GetVisible(0));
    EXPECT_EQ(labels.GetCharacterHeight(0), 40.0f);
    EXPECT_EQ(labels.GetAlignment(0), "LEFT_TOP");
    EXPECT_EQ(labels.GetFont(0), DataFolder::Found("fonts/FreeSans.ttf"));
    EXPECT_EQ(labels.GetBackdropColor(0), osg::Vec4f(1, 0.2f, 0, 1));
    EXPECT_EQ(labels.GetText(1), "Error");
    EXPECT_EQ(labels.GetText(4), "Error");

    // A setter never adds a member the group lacks.
    labels.SetFont(0, "TrueTypeFonts/FreeSans.ttf");
    EXPECT_EQ(labels.GetTexts()[0]->GroupValue().count(TextLabelComponent::FontId), 0u);

    // Finished() takes visibility from the system, which is on, and overrides the false that the
    // group brought along. It writes the result to the group as well.
    labels.Finished();
    EXPECT_TRUE(labels.GetVisible(0));
    EXPECT_TRUE(Member(labels, 0, TextLabelComponent::VisibleId)->BoolValue());

    // Texts given its own elements survives the replacement.
    labels.Get(TextLabelComponent::TextsId)->SetFrom(*labels.Get(TextLabelComponent::TextsId));
    ASSERT_EQ(labels.GetTexts().size(), 2u);
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::TextId)->StringValue(), "hidden");
    EXPECT_EQ(labels.GetTexts()[1]->StringValue(), "no label");
    EXPECT_EQ(labels.GetText(0), "hidden");
    // The label stays visible because Finished() had written true into the group that was just
    // applied again.
    EXPECT_TRUE(labels.GetVisible(0));
}

TEST_F(TextLabelTest, FinishedWithoutSystemShowsEveryLabel)
{
    // Built directly, with no entity and no system to ask. Finished() then falls back to showing
    // the label, even after an explicit SetVisible(false).
    TextLabelComponent labels;
    labels.Create(0);
    labels.SetVisible(0, false);
    EXPECT_FALSE(labels.GetVisible(0));
    labels.Finished();
    EXPECT_TRUE(labels.GetVisible(0));
}

TEST_F(TextLabelTest, CreateRefusesIndicesFromTheBoundOn)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    LogCapture log;
    // 65536 is the first index refused. 4294967295 is the largest 32-bit value, where index + 1
    // wraps round to 0, so a check on the needed size instead of the index would let it pass.
    for (unsigned index : {65536u, 4294967295u})
    {
        Call("create", {new UIntProperty(id), new UIntProperty(index)});
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "textlabelcomponent", "Create",
                            "Label index too large: " + std::to_string(index)));
    }
    // The refusal comes before Texts grows, so no slots are left behind.
    EXPECT_TRUE(labels.GetTexts().empty());
    EXPECT_EQ(GeodeOf(labels).getNumDrawables(), 0u);

    // The highest index accepted. It fills 65536 slots, though just one of them has a text object.
    labels.Create(65535);
    EXPECT_EQ(labels.GetTexts().size(), 65536u);
    EXPECT_TRUE(labels.GetVisible(65535));
}

TEST_F(TextLabelTest, ShortScriptCallsLogTheirUsageAndAnswerTrue)
{
    // `count` is the number of arguments of a full call. `function` is the name expected in the
    // log record, which differs from the script name in `name`.
    struct Case
    {
        const char* name;
        std::size_t count;
        const char* function;
        const char* usage;
    };
    const Case cases[] = {
        {"create", 2, "ScriptCreate", "Usage: create(entityid, index)"},
        {"destroy", 2, "ScriptDestroy", "Usage: destroy(entityid, index)"},
        {"setText", 3, "ScriptSetText", "Usage: setText(entityid, index, value)"},
        {"setOffset", 3, "ScriptSetOffset", "Usage: setOffset(entityid, index, value)"},
        {"setAlignment", 3, "ScriptSetAlignment", "Usage: setAlignment(entityid, index, value)"},
        {"setColor", 3, "ScriptSetColor", "Usage: setColor(entityid, index, value)"},
        {"setBackdropColor", 3, "ScriptSetBackdropColor", "Usage: setBackdropColor(entityid, index, value)"},
        {"setHighlighted", 3, "ScriptSetHighlighted", "Usage: setHighlighted(entityid, index, value)"},
    };
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    // With a label in place, a short call that was carried out after all, such as destroy, would
    // show in the checks after the loop.
    labels.Create(0);
    for (const Case& c : cases)
    {
        LogCapture log;
        // One argument short: the id alone where two are needed, id and index where three are.
        std::vector<Property*> arguments = {new UIntProperty(id)};
        if (c.count == 3)
        {
            arguments.push_back(new UIntProperty(0));
        }
        Call(c.name, arguments);
        // An empty argument list must be caught as well. Each of the two calls leaves one record,
        // which makes the count of 2 below.
        Call(c.name, {});
        EXPECT_EQ(log.Records().size(), 2u) << c.name;
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "textlabelcomponent", c.function, c.usage)) << c.name;
    }
    EXPECT_TRUE(labels.GetVisible(0));
    EXPECT_EQ(labels.GetTexts().size(), 1u);

    // A full call for an entity without labels does nothing and still answers true.
    Entity* bare = nullptr;
    GetEntityManager().CreateEntity(bare);
    LogCapture log;
    for (const Case& c : cases)
    {
        std::vector<Property*> arguments = {new UIntProperty(bare->GetId()), new UIntProperty(0)};
        if (c.count == 3)
        {
            // The kind of the value plays no part here: setOffset and setHighlighted are handed a
            // string too, and still nothing is logged.
            arguments.push_back(new StringProperty(""));
        }
        Call(c.name, arguments);
    }
    EXPECT_TRUE(log.Records().empty());
}

// A font is a font asset: a FIFO is refused without blocking, a missing file is logged once per
// name in a row; both leave the text object's default font.
TEST_F(TextLabelTest, FontsAreReadAsFontAssetsOnly)
{
    ASSERT_EQ(::mkfifo(fonts.PathOf("pipe.ttf").c_str(), 0600), 0);
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    labels.Create(0);
    labels.Create(1);
    // Opening a FIFO for reading waits for a writer, and none ever comes here. The watchdog is
    // therefore started before the font is set.
    VelmoraTest::Watchdog watchdog(20);
    LogCapture log;
    labels.SetFont(0, "pipe.ttf");
    // After a refused font the getter gives "Error", the same answer as for a label that does not
    // exist.
    EXPECT_EQ(labels.GetFont(0), "Error");
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Refused TextLabel Font path pipe.ttf: not a regular file"});

    log.Clear();
    // Label 0 logs two records, one from the file lookup and one for the failed load. Label 1 asks
    // for the same name next and logs only the lookup, since the load record is not repeated for a
    // name in a row, even across labels.
    labels.SetFont(0, "fonts/none.ttf");
    labels.SetFont(1, "fonts/none.ttf");
    labels.SetFont(0, "fonts/FreeSans.ttf");
    EXPECT_EQ(labels.GetFont(0), DataFolder::Found("fonts/FreeSans.ttf"));
    EXPECT_EQ(labels.GetFont(1), "Error");
    const std::string missing = DataFolder::MissingText("TextLabel", "Font", "fonts/none.ttf");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{missing,
                                                     "Could not load font fonts/none.ttf for text label 0 of entity " +
                                                         std::to_string(id),
                                                     missing}));
}

// An unknown alignment is logged once per name in a row, naming the entity and the name.
TEST_F(TextLabelTest, AnUnknownAlignmentIsLoggedOncePerName)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    labels.Create(0);
    LogCapture log;
    // The first right_top is logged and the second is not, being the same name again. LEFT_TOP is
    // known and sets the alignment. MIDDLE is logged and leaves LEFT_TOP in force.
    for (const char* name : {"right_top", "right_top", "LEFT_TOP", "MIDDLE"})
    {
        labels.SetAlignment(0, name);
    }
    const std::string prefix = "Unknown text label Alignment of entity " + std::to_string(id) + ": ";
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{prefix + "right_top", prefix + "MIDDLE"}));
    EXPECT_EQ(labels.GetAlignment(0), "LEFT_TOP");
}

// A member of the wrong kind in a map's label group keeps the group's default, with one record
// naming the map, the component and the member, instead of reaching the label as zero.
TEST_F(TextLabelTest, AMapMemberOfTheWrongKindKeepsTheLabelsDefault)
{
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before LoadMap reads it. Text has the right kind and shows that the rest of the group is
    // still applied.
    std::ofstream(fonts.PathOf("labels.velmap"))
        << "<map><entity><component type=\"TextLabel\"><arrayproperty name=\"Texts\"><groupproperty name=\"0\">"
           "<stringproperty name=\"Text\">Gate</stringproperty>"
           "<stringproperty name=\"CharacterHeight\">18</stringproperty>"
           "<vec3property name=\"Color\" x=\"1\" y=\"0\" z=\"0\"/>"
           "</groupproperty></arrayproperty></component></entity></map>";
    // The map system is not added in this fixture, so the lookup is checked before use.
    MapSystem* maps = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(maps));
    LogCapture log;
    ASSERT_TRUE(maps->LoadMap("labels.velmap"));

    std::vector<EntityId> loaded;
    maps->GetEntitiesInMap("labels.velmap", loaded);
    ASSERT_EQ(loaded.size(), 1u);
    const TextLabelComponent* found = system->GetComponent(loaded.front());
    ASSERT_NE(found, nullptr);
    const TextLabelComponent& labels = *found;
    EXPECT_EQ(labels.GetText(0), "Gate");
    // 30 is the group's default; the text object's own would be 22. The rejected member is thus
    // replaced by the group's value, not treated as missing.
    EXPECT_EQ(labels.GetCharacterHeight(0), 30.0f);
    EXPECT_EQ(labels.GetColor(0), osg::Vec4f(1, 1, 1, 1));
    // The stored member is a FLOAT again, so the string from the map did not take its place.
    EXPECT_EQ(Member(labels, 0, TextLabelComponent::CharacterHeightId)->GetDataType(), DataType::FLOAT);
    const std::string prefix = "In Map labels.velmap: Property Texts[0].";
    // Members are checked in the order of their ids.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               prefix + "Color of component TextLabel takes a VEC4 value, not VEC3D",
                               prefix + "CharacterHeight of component TextLabel takes a FLOAT value, not STRING"}));
}

// A group's Text of another kind (a number, an array) is no text the user wrote: the label keeps
// the text its spawner gave, or a new label's, with one record naming the member.
TEST_F(TextLabelTest, AMapTextMemberOfAnotherKindKeepsTheLabelsText)
{
    // Slot 0 gets "Gate" from the spawner and a number from the entity. Slot 1 exists in the
    // entity alone, so there is no earlier text to keep. Its valid CharacterHeight shows that one
    // bad member does not discard the group.
    std::ofstream(fonts.PathOf("texts.velmap"))
        << "<map><spawner name=\"Sign\"><component type=\"TextLabel\"><arrayproperty name=\"Texts\">"
           "<groupproperty name=\"0\"><stringproperty name=\"Text\">Gate</stringproperty></groupproperty>"
           "</arrayproperty></component></spawner>"
           "<entity spawner=\"Sign\"><component type=\"TextLabel\"><arrayproperty name=\"Texts\">"
           "<groupproperty name=\"0\"><floatproperty name=\"Text\" value=\"5\"/></groupproperty>"
           "<groupproperty name=\"1\"><arrayproperty name=\"Text\"><stringproperty name=\"0\">a</stringproperty>"
           "</arrayproperty><floatproperty name=\"CharacterHeight\" value=\"12\"/></groupproperty>"
           "</arrayproperty></component></entity></map>";
    MapSystem* maps = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(maps));
    LogCapture log;
    ASSERT_TRUE(maps->LoadMap("texts.velmap"));

    std::vector<EntityId> loaded;
    maps->GetEntitiesInMap("texts.velmap", loaded);
    // Only the entity counts as loaded; the spawner is a template for it.
    ASSERT_EQ(loaded.size(), 1u);
    const TextLabelComponent* labels = system->GetComponent(loaded.front());
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->GetText(0), "Gate");
    EXPECT_EQ(labels->GetText(1), "");
    EXPECT_EQ(labels->GetCharacterHeight(1), 12.0f);
    const std::string prefix = "In Map texts.velmap: Property Texts[";
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               prefix + "0].Text of component TextLabel takes a STRING value, not FLOAT",
                               prefix + "1].Text of component TextLabel takes a STRING value, not ARRAY"}));
}

// The same member in a set-properties message keeps the label's value too, with one record
// naming the entity, the component and the member.
TEST_F(TextLabelTest, AMessageMemberOfTheWrongKindKeepsTheLabelsValue)
{
    EntityId id = 0;
    TextLabelComponent& labels = NewLabels(id);
    Component* map = nullptr;
    ASSERT_TRUE(GetEntityManager().CreateComponent(id, MapComponent::TYPE, map));
    // The message addresses its target by this unique id, not by the numeric entity id, so the
    // entity needs a map component.
    static_cast<MapComponent*>(map)->SetUniqueId("gate");
    labels.Create(0);
    // 18 is neither the group's default of 30 nor the text object's 22, so finding it afterwards
    // proves that the current value was kept and not reset.
    labels.SetCharacterHeight(0, 18.0f);

    GroupProperty label;
    label.Add(TextLabelComponent::TextId, new StringProperty("Gate"));
    label.Add(TextLabelComponent::CharacterHeightId, new StringProperty("tall"));
    ArrayProperty texts;
    texts.Add(label.Clone());
    SetComponentPropertiesMessage request("gate", "TextLabel", "Texts", texts);
    LogCapture log;
    // The message is handled before EmitMessage returns, so the results can be checked straight
    // away.
    GetEntityManager().GetMessagePump().EmitMessage(request);

    EXPECT_EQ(labels.GetText(0), "Gate");
    EXPECT_EQ(labels.GetCharacterHeight(0), 18.0f);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "SetComponentProperties for entity gate: Property Texts[0].CharacterHeight of "
                               "component TextLabel takes a FLOAT value, not STRING; it keeps its value"}));
}

}  // namespace
