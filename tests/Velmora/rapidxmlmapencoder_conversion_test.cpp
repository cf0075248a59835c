// Values of another kind than their member in map files and spawners: what converts is taken,
// what does not leaves the member as it was, with one record naming where the value came from.
#include "rapidxmlmapencoder_fixture.h"

#include <Velmora/spawner.h>

#include <osg/Vec3d>
#include <osg/Vec4d>
#include <osg/Vec4f>

#include <algorithm>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

using Texts = std::vector<std::string>;

// The records of the units that read, spawn and convert values, as "unit function: text".
Texts Complaints(const LogCapture& log)
{
    const Texts units{"rapidxmlmapencoder", "spawner", "property"};
    Texts complaints;
    for (const LogRecord& record : log.Records())
    {
        if (std::find(units.begin(), units.end(), record.unit) != units.end())
        {
            complaints.push_back(record.unit + " " + record.function + ": " + record.text);
        }
    }
    return complaints;
}

// Each member first gets a good value, then one of a kind it cannot take, which must not reach it.
TEST_F(EncoderTest, AValueThatDoesNotConvertLeavesTheMemberAndTheRestOfTheComponentLoads)
{
    const std::string map = "maps/wrongkinds.velmap";
    Write(map, "<map><entity><component type=\"Map\"><stringproperty name=\"UniqueId\">w</stringproperty></component>"
               "<component type=\"Kinds\">"
               "<vec4property name=\"Color\" x=\"1\" y=\"2\" z=\"3\" w=\"4\"/>"
               "<vec3property name=\"Color\" x=\"9\" y=\"9\" z=\"9\"/>"
               "<floatproperty name=\"Ratio\" value=\"0.5\"/>"
               "<stringproperty name=\"Ratio\">half</stringproperty>"
               "<intproperty name=\"Count\" value=\"7\"/>"
               "<floatproperty name=\"Count\" value=\"2.5\"/>"
               "<vec3property name=\"Offset\" x=\"1\" y=\"2\" z=\"3\"/>"
               "<arrayproperty name=\"Offset\"><floatproperty name=\"0\" value=\"9\"/></arrayproperty>"
               "<boolproperty name=\"Flag\" value=\"true\"/>"
               "<intproperty name=\"Flag\" value=\"0\"/>"
               // Conversions that work stay: an int for a float, a larger vector for a smaller one,
               // unsigned for signed, a text for a string id.
               "<intproperty name=\"Precise\" value=\"3\"/>"
               "<vec4property name=\"Size\" x=\"5\" y=\"6\" z=\"7\" w=\"8\"/>"
               "<uintproperty name=\"Mask\" value=\"4\"/>"
               "<stringproperty name=\"Tag\">tagged</stringproperty>"
               "</component></entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));

    KindsComponent* kinds = world.ComponentOf<KindsComponent>(world.EntityByUniqueId("w"));
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->color.Vec4Value(), osg::Vec4f(1, 2, 3, 4));
    EXPECT_EQ(kinds->ratio.FloatValue(), 0.5f);
    EXPECT_EQ(kinds->count.IntValue(), 7);
    EXPECT_EQ(kinds->offset.Vec3Value(), osg::Vec3f(1, 2, 3));
    EXPECT_TRUE(kinds->flag.BoolValue());
    EXPECT_EQ(kinds->precise.DoubleValue(), 3.0);
    EXPECT_EQ(kinds->size.Vec2Value(), osg::Vec2f(5, 6));
    EXPECT_EQ(kinds->mask.UIntValue(), 4u);
    EXPECT_EQ(kinds->tag.StringIdValue(), SID("tagged"));

    const std::string prefix = "rapidxmlmapencoder SetupComponent: In Map " + map + ": Property ";
    EXPECT_EQ(Complaints(log), (Texts{prefix + "Color of component Kinds takes a VEC4 value, not VEC3D",
                                      prefix + "Ratio of component Kinds takes a FLOAT value, not STRING",
                                      prefix + "Count of component Kinds takes a INT value, not FLOAT",
                                      prefix + "Offset of component Kinds takes a VEC3 value, not ARRAY",
                                      prefix + "Flag of component Kinds takes a BOOL value, not INT"}));
}

TEST_F(EncoderTest, ASpawnerValueThatDoesNotConvertLeavesTheMember)
{
    Entity* entity = world.NewEntity();
    KindsComponent* kinds = world.Add<KindsComponent>(*entity);
    kinds->color.SetVec4(osg::Vec4f(1, 2, 3, 4));

    osg::ref_ptr<Spawner> spawner = new Spawner("Lamp", "maps/lamps.velmap", nullptr);
    GroupProperty values;
    values.Add(SID("Color"), new Vec3dProperty(osg::Vec3d(9, 9, 9)));
    values.Add(SID("Ratio"), new IntProperty(3));
    spawner->AddComponent(KindsComponent::TYPE, values);
    mapSystem->AddSpawner(*spawner);
    ASSERT_TRUE(mapSystem->Spawn("Lamp", *entity));

    EXPECT_EQ(kinds->color.Vec4Value(), osg::Vec4f(1, 2, 3, 4));
    EXPECT_EQ(kinds->ratio.FloatValue(), 3.0f);
    EXPECT_EQ(Complaints(log), (Texts{"spawner Spawn: In map maps/lamps.velmap, spawner Lamp: Property Color of "
                                      "component Kinds takes a VEC4 value, not VEC3D"}));
}

// The member of the group or element of the array, by name or position.
const Property* MemberAt(const Property& container, const std::string& name)
{
    return container.GroupValue().at(SID(name));
}

// A plain array or group takes members of any kind: the entity's members replace the spawner's
// members of other kinds at every depth, without a record. (Members are checked only where the
// setter reads them by kind, as the text label's do.)
TEST_F(EncoderTest, APlainArrayOrGroupTakesEveryMemberAsGiven)
{
    const std::string map = "maps/wrongmembers.velmap";
    Write(map, "<map><spawner name=\"Base\"><component type=\"Kinds\">"
               "<groupproperty name=\"Settings\"><floatproperty name=\"Height\" value=\"2\"/>"
               "<groupproperty name=\"Inner\"><vec4property name=\"Tone\" x=\"1\" y=\"2\" z=\"3\" w=\"4\"/>"
               "</groupproperty></groupproperty>"
               "<arrayproperty name=\"Items\"><groupproperty name=\"0\"><floatproperty name=\"Size\" value=\"1\"/>"
               "</groupproperty></arrayproperty>"
               "</component></spawner>"
               "<entity spawner=\"Base\"><component type=\"Map\"><stringproperty name=\"UniqueId\">m</stringproperty>"
               "</component><component type=\"Kinds\">"
               "<groupproperty name=\"Settings\"><stringproperty name=\"Height\">tall</stringproperty>"
               "<groupproperty name=\"Inner\"><vec3property name=\"Tone\" x=\"9\" y=\"9\" z=\"9\"/></groupproperty>"
               "<intproperty name=\"Extra\" value=\"5\"/></groupproperty>"
               "<arrayproperty name=\"Items\">"
               "<groupproperty name=\"0\"><stringproperty name=\"Size\">big</stringproperty></groupproperty>"
               "<groupproperty name=\"1\"><stringproperty name=\"Size\">free</stringproperty></groupproperty>"
               "</arrayproperty></component></entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));

    KindsComponent* kinds = world.ComponentOf<KindsComponent>(world.EntityByUniqueId("m"));
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->settings.Get(SID("Height"))->StringValue(), "tall");
    const Property* tone = MemberAt(*kinds->settings.Get(SID("Inner")), "Tone");
    EXPECT_EQ(tone->GetDataType(), DataType::VEC3D);
    EXPECT_EQ(tone->Vec3dValue(), osg::Vec3d(9, 9, 9));
    EXPECT_EQ(kinds->settings.Get(SID("Extra"))->IntValue(), 5);
    ASSERT_EQ(kinds->items.ArrayValue().size(), 2u);
    EXPECT_EQ(MemberAt(*kinds->items.Get(0), "Size")->StringValue(), "big");
    EXPECT_EQ(MemberAt(*kinds->items.Get(1), "Size")->StringValue(), "free");
    EXPECT_TRUE(Complaints(log).empty());
}

TEST_F(EncoderTest, ASpawnedPlainGroupTakesEveryMemberAsGiven)
{
    Entity* entity = world.NewEntity();
    KindsComponent* kinds = world.Add<KindsComponent>(*entity);
    kinds->settings.Add(SID("Height"), new FloatProperty(2.0f));

    osg::ref_ptr<Spawner> spawner = new Spawner("Tower", "maps/towers.velmap", nullptr);
    GroupProperty settings;
    settings.Add(SID("Height"), new StringProperty("tall"));
    settings.Add(SID("Extra"), new IntProperty(5));
    GroupProperty values;
    values.Add(SID("Settings"), new GroupProperty(settings.GroupValue()));
    spawner->AddComponent(KindsComponent::TYPE, values);
    mapSystem->AddSpawner(*spawner);
    ASSERT_TRUE(mapSystem->Spawn("Tower", *entity));
    ASSERT_TRUE(mapSystem->Spawn("Tower", *entity));

    EXPECT_EQ(kinds->settings.Get(SID("Height"))->StringValue(), "tall");
    EXPECT_EQ(kinds->settings.Get(SID("Extra"))->IntValue(), 5);
    EXPECT_TRUE(Complaints(log).empty());
}

// Behind delegates, members are checked only against what the component declares (an element
// default, member defaults), never against the members it happens to hold: "List" and "Table"
// declare nothing and take the entity's members whatever kinds the spawner's had; a declared float
// takes a float where the spawner left an int; a declared text takes only text. A refused member
// keeps the member held at its place when that is of the declared kind, else the declared default.
TEST_F(EncoderTest, DelegateBackedMembersAreCheckedOnlyWhereTheComponentDeclaresThem)
{
    const std::string map = "maps/delegates.velmap";
    Write(map, "<map><spawner name=\"Base\"><component type=\"Delegates\">"
               "<arrayproperty name=\"List\"><vec3property name=\"0\" x=\"1\" y=\"2\" z=\"3\"/>"
               "<stringproperty name=\"1\">one</stringproperty></arrayproperty>"
               "<groupproperty name=\"Table\"><vec3property name=\"a\" x=\"1\" y=\"2\" z=\"3\"/></groupproperty>"
               "<arrayproperty name=\"Rows\"><groupproperty name=\"0\"><stringproperty name=\"Text\">x</stringproperty>"
               "<intproperty name=\"Height\" value=\"3\"/></groupproperty></arrayproperty>"
               "<groupproperty name=\"Shape\"><stringproperty name=\"Kind\">ball</stringproperty>"
               "<intproperty name=\"Size\" value=\"4\"/></groupproperty>"
               "</component></spawner>"
               "<entity spawner=\"Base\"><component type=\"Map\"><stringproperty name=\"UniqueId\">d</stringproperty>"
               "</component><component type=\"Delegates\">"
               "<arrayproperty name=\"List\"><doubleproperty name=\"0\" value=\"4\"/>"
               "<vec4property name=\"1\" x=\"1\" y=\"2\" z=\"3\" w=\"4\"/><vec2property name=\"2\" x=\"1\" y=\"2\"/>"
               "</arrayproperty>"
               "<groupproperty name=\"Table\"><stringproperty name=\"a\">text</stringproperty>"
               "<intproperty name=\"b\" value=\"2\"/></groupproperty>"
               "<arrayproperty name=\"Rows\">"
               "<groupproperty name=\"0\"><floatproperty name=\"Text\" value=\"5\"/>"
               "<floatproperty name=\"Height\" value=\"2.5\"/></groupproperty>"
               "<groupproperty name=\"1\"><arrayproperty name=\"Text\"/>"
               "<stringproperty name=\"Height\">tall</stringproperty></groupproperty>"
               "</arrayproperty>"
               "<groupproperty name=\"Shape\"><vec3property name=\"Kind\" x=\"1\" y=\"2\" z=\"3\"/>"
               "<floatproperty name=\"Size\" value=\"3.5\"/><stringproperty name=\"Other\">free</stringproperty>"
               "</groupproperty></component></entity></map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));

    DelegatesComponent* delegates = world.ComponentOf<DelegatesComponent>(world.EntityByUniqueId("d"));
    ASSERT_NE(delegates, nullptr);
    std::vector<DataType::e> kinds;
    for (const Property* member : delegates->list.ArrayValue())
    {
        kinds.push_back(member->GetDataType());
    }
    EXPECT_EQ(kinds, (std::vector<DataType::e>{DataType::DOUBLE, DataType::VEC4D, DataType::VEC2D}));
    EXPECT_EQ(delegates->table.Get(SID("a"))->StringValue(), "text");
    EXPECT_EQ(delegates->table.Get(SID("b"))->IntValue(), 2);
    ASSERT_EQ(delegates->rows.ArrayValue().size(), 2u);
    EXPECT_EQ(MemberAt(*delegates->rows.Get(0), "Text")->StringValue(), "x");
    EXPECT_EQ(MemberAt(*delegates->rows.Get(0), "Height")->GetDataType(), DataType::FLOAT);
    EXPECT_EQ(MemberAt(*delegates->rows.Get(0), "Height")->FloatValue(), 2.5f);
    EXPECT_EQ(MemberAt(*delegates->rows.Get(1), "Text")->StringValue(), "row");
    EXPECT_EQ(MemberAt(*delegates->rows.Get(1), "Height")->FloatValue(), 1.0f);
    EXPECT_EQ(delegates->shape.Get(SID("Kind"))->StringValue(), "ball");
    EXPECT_EQ(delegates->shape.Get(SID("Size"))->FloatValue(), 3.5f);
    EXPECT_EQ(delegates->shape.Get(SID("Other"))->StringValue(), "free");

    const std::string prefix = "rapidxmlmapencoder SetupComponent: In Map " + map + ": Property ";
    Texts complaints = Complaints(log);
    std::sort(complaints.begin(), complaints.end());
    EXPECT_EQ(complaints, (Texts{prefix + "Rows[0].Text of component Delegates takes a STRING value, not FLOAT",
                                 prefix + "Rows[1].Height of component Delegates takes a FLOAT value, not STRING",
                                 prefix + "Rows[1].Text of component Delegates takes a STRING value, not ARRAY",
                                 prefix + "Shape.Kind of component Delegates takes a STRING value, not VEC3D"}));
}

}  // namespace
