// The reading side of the XML encoder: property elements, the reader rules of map and scene
// files, their records and messages, and files that do not load.
#include <Velmora/rapidxmlmapencoder.h>

#include <Velmora/systemmessages.h>

#include "messagereaction.h"
#include "messagerecorder.h"
#include "rapidxmlmapencoder_fixture.h"

#include <gtest/gtest.h>

#include "rapidxmlheaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraTest;

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// The decimal value of the log level and a space open each expected record below. A comparison
// such as Error + "ParseProperty: ..." therefore checks the level together with the method name
// and the text, and a record logged with the wrong level fails it.
const std::string Error = std::to_string(LogLevel::SeverityError) + " ";
const std::string Warning = std::to_string(LogLevel::SeverityWarning) + " ";

// Reads the first element of the text with the static property reader.
std::unique_ptr<Property> Parse(const std::string& xml)
{
    // The parser rewrites its input in place and needs a terminating zero, so it gets a writable
    // copy instead of the caller's text.
    std::vector<char> buffer(xml.begin(), xml.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    document.parse<0>(buffer.data());
    // The nodes point into the buffer and the document, which both end on return, so the property
    // may not refer to either. The text has to hold at least one element, because first_node() is
    // dereferenced without a check. The result is null when the element names no property kind.
    return RapidXMLMapEncoder::ParseProperty(*document.first_node());
}

// A count of zero or less gives the empty text, so NestedMap(3) has a component without groups.
std::string Repeat(const std::string& text, int count)
{
    std::string repeated;
    for (int index = 0; index < count; ++index)
    {
        repeated += text;
    }
    return repeated;
}

// A map whose single entity nests groups inside its component, `levels` elements deep in all.
std::string NestedMap(int levels)
{
    // The map, entity and component elements take up three levels and the groups the rest:
    // NestedMap(256) writes 253 groups. Fewer than three levels cannot be expressed, since Repeat
    // then adds nothing and three remain.
    const int groups = levels - 3;
    return "<map><entity><component type=\"Alpha\">" + Repeat("<groupproperty name=\"g\">", groups) +
           Repeat("</groupproperty>", groups) + "</component></entity></map>";
}

// Loads the file on a thread of its own, so that a load that blocks for good (opening a FIFO
// that has no writer) fails the test instead of hanging it; such a load is then released by
// opening the file for writing.
bool LoadWithin(MapEncoder& encoder, bool (MapEncoder::*load)(const std::string&), const std::string& path)
{
    // The explicit launch policy forces a separate thread; a deferred task would start only in
    // get(), and wait_for would report that it is deferred instead of a timeout. The lambda holds
    // references to the arguments, which stay valid because this function does not return before
    // the load has ended.
    std::future<bool> loading = std::async(std::launch::async, [&] { return (encoder.*load)(path); });
    if (loading.wait_for(std::chrono::seconds(60)) == std::future_status::timeout)
    {
        ADD_FAILURE() << "the load of " << path << " blocked";
        // The load got the logical name, so the FIFO's real path is looked up again the way the
        // encoder finds it. O_NONBLOCK makes this open fail at once when nobody is reading,
        // instead of hanging the test thread as well. Closing the writer then gives a released
        // reader the end of the file.
        const int writer = ::open(GetSystemInterface()->FindDataFile(path).c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
        {
            ::close(writer);
        }
    }
    // Reached after a timeout too: the failure is already recorded by then, and get() waits for
    // the released load so that no thread outlives the test.
    return loading.get();
}

// Renders a recorded message as its type name and one identifying value, so that a whole load can
// be compared as a list of lines, for example "SpawnerAddedMessage Lamp".
std::string Describe(const Message& message)
{
    const std::string type = GetStringFromSID(message.GetType());
    // Both map messages are read with the id that the loaded message declares, so the begin
    // message has to carry its path under that same id.
    if (message.GetType() == MapBeginLoadMessage::TYPE || message.GetType() == MapLoadedMessage::TYPE)
    {
        return type + " " + message.GetString(MapLoadedMessage::MapPathId);
    }
    if (message.GetType() == SpawnerAddedMessage::TYPE)
    {
        return type + " " + message.GetString(SpawnerAddedMessage::NameId);
    }
    if (message.GetType() == EntityNameUpdatedMessage::TYPE)
    {
        return type + " " + message.GetString(EntityNameUpdatedMessage::EntityNameId);
    }
    if (message.GetType() == EntityAddedToSceneMessage::TYPE)
    {
        return type + " " + message.GetString(EntityAddedToSceneMessage::UniqueIdId);
    }
    // What remains is taken to be the scene message. A type added to LoadMessages needs a branch
    // of its own above, or its value would be looked up under the scene name.
    return type + " " + message.GetString(SceneLoadedMessage::SceneNameId);
}

// The types a recorder listens to when a test checks the order of a whole load. Describe must know
// how to read each of them.
const std::vector<MessageType> LoadMessages = {MapBeginLoadMessage::TYPE,      MapLoadedMessage::TYPE,
                                               SpawnerAddedMessage::TYPE,      EntityNameUpdatedMessage::TYPE,
                                               EntityAddedToSceneMessage::TYPE, SceneLoadedMessage::TYPE};

// A map of one chain of spawners, each the parent of the next, and entities of the last one.
// Only the first spawner of the chain holds a value, so the entities get it through the whole
// chain. Names follow the chain upwards or downwards.
std::string ChainMap(int length, bool namesAscendFromTheRoot, int entities)
{
    // Link 0 is the root in both directions; only its name changes. With a length of 100000 it is
    // s000000 when names ascend and s099999 when they descend.
    const auto name = [&](int link) {
        const std::string digits = std::to_string(namesAscendFromTheRoot ? link : length - 1 - link);
        // Padding to six digits makes the order of the names as text equal to their order as
        // numbers, which is what puts the root or the leaf first in a store sorted by name. The
        // number may have six digits at most, because the padding length is unsigned and must not
        // go below zero.
        return "s" + std::string(6 - digits.size(), '0') + digits;
    };
    std::string map = "<map>\n<spawner name=\"" + name(0) +
                      "\"><component type=\"Alpha\"><intproperty name=\"Value\" value=\"7\"/></component></spawner>\n";
    // Each parent is written before its child, since a spawner whose parent is not known yet is
    // refused with a record. These links hold no component, so a value found at the end must have
    // come down from the root.
    for (int link = 1; link < length; ++link)
    {
        map += "<spawner name=\"" + name(link) + "\" parent=\"" + name(link - 1) + "\"/>\n";
    }
    for (int entity = 0; entity < entities; ++entity)
    {
        map += "<entity spawner=\"" + name(length - 1) + "\"/>\n";
    }
    return map + "</map>\n";
}

// Finds files only at one fixed path, which need not exist.
class FixedPathSystemInterface : public TestSystemInterface
{
public:
    explicit FixedPathSystemInterface(const std::string& path)
        : mPath(path)
    {
    }

    std::string FindDataFile(const std::string&) override { return mPath; }

private:
    std::string mPath;
};

// Mistakes the reader takes in its stride are named with the file, the element and the property,
// beside the reader's own records; the values read stay as they were read before.
TEST_F(EncoderTest, MistakesInAMapFileAreNamedWhereTheyAre)
{
    const std::string map = "maps/mistakes.velmap";
    // One mistake or more per property, each of another sort: an unknown element name, text after
    // a number, no number at all, an attribute in the wrong case, a value that is not finite, and
    // an attribute that a bool does not take. The blanks around 2.5 are no mistake and get no
    // record.
    Write(map, "<map><entity><component type=\"Map\"><stringproperty name=\"UniqueId\">k</stringproperty></component>"
               "<component type=\"Kinds\">"
               "<strngproperty name=\"Label\">lost</strngproperty>"
               "<floatproperty name=\"Ratio\" value=\"4/3\"/>"
               "<intproperty name=\"Count\" value=\"many\"/>"
               "<vec3property name=\"Offset\" X=\"1\" y=\"2\" z=\"3 m\"/>"
               "<doubleproperty name=\"Precise\" value=\" 2.5 \" Value=\"3\"/>"
               "<vec2property name=\"Size\" x=\"inf\" y=\"-0.5\"/>"
               "<arrayproperty name=\"Items\"><bool value=\"true\" w=\"1\"/></arrayproperty>"
               "</component></entity></map>");
    // The load succeeds in spite of the mistakes: each one costs at most the value it concerns,
    // and reading goes on with the next property.
    ASSERT_TRUE(mapSystem->LoadMap(map));

    KindsComponent* kinds = world.ComponentOf<KindsComponent>(world.EntityByUniqueId("k"));
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->label.StringValue(), "");
    EXPECT_EQ(kinds->ratio.FloatValue(), 4.0f);
    EXPECT_EQ(kinds->count.IntValue(), 0);
    // The capital X does not count as x, so that component stays 0. The text "3 m" gives its
    // leading number, 3, just as "4/3" gives 4 for the ratio above.
    EXPECT_EQ(kinds->offset.Vec3Value(), osg::Vec3f(0, 2, 3));
    EXPECT_EQ(kinds->precise.DoubleValue(), 2.5);
    EXPECT_EQ(kinds->size.Vec2Value(), osg::Vec2f(0, -0.5f));

    // The unknown element is reported twice: here by the encoder without a place, and in the file
    // report below with the file and the property's name.
    EXPECT_EQ(EncoderRecords(), Texts{Error + "ParseProperty: Could not parse property, unknown type!"});
    const std::string in = "ParseProperty: In " + map + ": ";
    // The records follow the order of the file, and within one element the order of its
    // attributes: for Offset, X comes before z. An array element needs no name, so its record says
    // "without name" instead.
    EXPECT_EQ(RecordsOf("mapfilereport"),
              (Texts{Error + in + "strngproperty Label: the element names no property kind, the property is left out",
                     Warning + in + "floatproperty Ratio: value=\"4/3\" has text after its number, which is ignored",
                     Warning + in + "intproperty Count: value=\"many\" is not a number",
                     Warning + in + "vec3property Offset: the element does not take the attribute X, which is ignored",
                     Warning + in + "vec3property Offset: z=\"3 m\" has text after its number, which is ignored",
                     Warning + in + "doubleproperty Precise: the element does not take the attribute Value, which is "
                                    "ignored",
                     Warning + in + "vec2property Size: x=\"inf\" is not a number",
                     Warning + in + "bool without name: the element does not take the attribute w, which is ignored"}));
}

// An entity of the map with the unique id and an Alpha value telling it apart.
std::string MapEntity(const std::string& uniqueId, int value)
{
    return "<entity><component type=\"Map\"><stringproperty name=\"UniqueId\">" + uniqueId +
           "</stringproperty></component><component type=\"Alpha\"><intproperty name=\"Value\" value=\"" +
           std::to_string(value) + "\"/></component></entity>";
}

// Whether one record of the unit holds every part.
bool HasRecordWith(const std::vector<std::string>& records, const std::vector<std::string>& parts)
{
    // Each part may stand anywhere in the record, in any order. The count must be exactly one, so
    // a mistake that is reported twice fails the check just like one that is not reported.
    return std::count_if(records.begin(), records.end(), [&parts](const std::string& record) {
               return std::all_of(parts.begin(), parts.end(), [&record](const std::string& part) {
                   return record.find(part) != std::string::npos;
               });
           }) == 1;
}

// A unique id that the file gives twice is renamed with a record, and the rename never takes an id
// that the file gives another entity, loaded before or after it; once the file is loaded, renames
// take the first free suffix again.
TEST_F(EncoderTest, ADuplicateUniqueIdNeverTakesAnIdTheFileGivesAnotherEntity)
{
    // An entity of another map holds bot_2 already, so that suffix is taken although the file
    // below does not mention it.
    world.NewMapEntity("maps/other.velmap", "bot_2");
    const std::string map = "maps/bots.velmap";
    Write(map, "<map>" + MapEntity("bot", 1) + MapEntity("bot_1", 2) + MapEntity("bot", 3) + MapEntity("bot_3", 4) +
                   MapEntity("bot", 5) + "</map>");
    ASSERT_TRUE(mapSystem->LoadMap(map));

    // The third entity repeats "bot". Suffix 1 belongs to the entity before it, 2 to the other map
    // and 3 to an entity further down the file, so it becomes bot_4. The fifth entity then finds 1
    // to 4 in use and becomes bot_5. The values 1 to 5 prove which entity got which id.
    const std::pair<std::string, int> expected[] = {{"bot", 1}, {"bot_1", 2}, {"bot_4", 3}, {"bot_3", 4}, {"bot_5", 5}};
    for (const auto& [uniqueId, value] : expected)
    {
        AlphaComponent* alpha = world.ComponentOf<AlphaComponent>(world.EntityByUniqueId(uniqueId));
        ASSERT_NE(alpha, nullptr) << uniqueId;
        EXPECT_EQ(alpha->Value(), value) << uniqueId;
    }
    const std::vector<std::string> records = RecordsOf("mapfilereport");
    // The two renames are the only things reported; bot_1 and bot_3 keep the ids they were given.
    EXPECT_EQ(records.size(), 2u);
    for (const char* renamed : {"\"bot_4\"", "\"bot_5\""})
    {
        EXPECT_TRUE(HasRecordWith(records, {Warning, map, "Map", "UniqueId", "\"bot\"", renamed})) << renamed;
    }

    // Suffixes 1 to 5 are all held by living entities now, so the first free one is 6. This entity
    // is made after the load, when ids reserved for the file no longer play a part.
    EXPECT_EQ(world.ComponentOf<MapComponent>(world.NewMapEntity(map, "bot"))->GetUniqueId(), "bot_6");
}

// Only "true" reads as true; any other text but "false" reads as false with a record naming the
// file, what the property belongs to, the property and the text.
TEST_F(EncoderTest, ABoolOtherThanTrueOrFalseReadsAsFalseWithARecord)
{
    const std::string map = "maps/flags.velmap";
    // The entity's flags stand before its Map component in the file, yet the records are to call
    // it "entity k", so its unique id has to be known before the flags are read. The last entity
    // sets a correct "true" over the Lamp spawner's value.
    Write(map, "<map><spawner name=\"Lamp\"><component type=\"Kinds\"><boolproperty name=\"Flag\" value=\"True\"/>"
               "</component></spawner>"
               "<entity><component type=\"Kinds\"><boolproperty name=\"Flag\" value=\"1\"/>"
               "<groupproperty name=\"Settings\"><boolproperty name=\"on\" value=\"false\"/>"
               "<boolproperty name=\"off\" value=\"yes\"/></groupproperty></component>"
               "<component type=\"Map\"><stringproperty name=\"UniqueId\">k</stringproperty></component></entity>"
               "<entity spawner=\"Lamp\"><component type=\"Kinds\"><boolproperty name=\"Flag\" value=\"true\"/>"
               "</component></entity></map>");
    const std::string scene = "flags.velscene";
    // The scene names the map, so one load passes through all the places a bool can stand: system
    // settings, a spawner, an entity's component and a group within it.
    Write(scene, "<scene><entitysystem type=\"Settings\"><boolproperty name=\"Enabled\" value=\"TRUE\"/>"
                 "</entitysystem><maps><map path=\"" + map + "\"/></maps></scene>");
    ASSERT_TRUE(mapSystem->LoadScene(scene));

    KindsComponent* kinds = world.ComponentOf<KindsComponent>(world.EntityByUniqueId("k"));
    ASSERT_NE(kinds, nullptr);
    EXPECT_FALSE(kinds->flag.BoolValue());
    EXPECT_FALSE(kinds->settings.GroupValue().at(SID("off"))->BoolValue());
    SettingsSystem* settings = nullptr;
    ASSERT_TRUE(manager.GetES(settings));
    EXPECT_FALSE(settings->enabled.BoolValue());

    const std::vector<std::string> records = RecordsOf("mapfilereport");
    // Four texts are wrong: "TRUE", "True", "1" and "yes". The "false" in the group gets no
    // record, and neither does spawning from Lamp, whose wrong value is reported for the spawner
    // and not again for its entity.
    EXPECT_EQ(records.size(), 4u);
    const std::string reads = "reads as false";
    EXPECT_TRUE(HasRecordWith(records, {Warning, scene, "entity system Settings", "Enabled", "\"TRUE\"", reads}));
    EXPECT_TRUE(HasRecordWith(records, {Warning, map, "spawner Lamp", "component Kinds", "Flag", "\"True\"", reads}));
    EXPECT_TRUE(HasRecordWith(records, {Warning, map, "entity k", "component Kinds", "Flag", "\"1\"", reads}));
    EXPECT_TRUE(HasRecordWith(records, {Warning, map, "entity k", "component Kinds", "off", "\"yes\"", reads}));
}

TEST_F(EncoderTest, SyntaxErrorsAndMissingMapsNameTheFileAndWhere)
{
    struct Case
    {
        std::string content;
        std::string where;
    };
    // Lines and columns count from one, bytes from zero. In the second case the first line takes 6
    // bytes and the ">" that stands where "=" is expected follows 15 characters, which gives
    // column 16 and byte 21. The first case ends after 6 + 10 + 27 = 43 bytes, so its position is
    // the end of the text.
    const Case cases[] = {
        {"<map>\n\t<entity>\n\t\t<component type=\"Kinds\">\n", "line 4, column 1 (byte 43): unexpected end of data"},
        {"<map>\n<entity x=\"1\" y>\n</map>", "line 2, column 16 (byte 21): expected ="},
        // Decoded text is rewritten in place; the position is counted in the file as written.
        {"<map>&amp;&amp;\n&lt;\n<a x></map>", "line 3, column 5 (byte 25): expected ="},
    };
    for (const Case& test : cases)
    {
        const std::string path = Write("broken.velmap", test.content);
        // The same file name is written again for each case, so records of the case before have to
        // go before this load is compared.
        log.Clear();
        EXPECT_FALSE(encoder->LoadMapFromFile(path));
        EXPECT_EQ(RecordsOf("mapfilereport"),
                  Texts{Error + "LoadMapFromFile: XML syntax error in " + path + " at " + test.where})
            << test.content;
    }

    log.Clear();
    EXPECT_FALSE(encoder->LoadMapFromFile("maps/none.velmap"));
    // The record lists the searched folders in order, the test data first and the scratch folder
    // second, which tells a reader of the log where the map could have been put.
    EXPECT_EQ(RecordsOf("mapfilereport"),
              Texts{Error + "LoadMapFromFile: Map maps/none.velmap is in none of the data folders searched: " +
                    DataFolder + ", " + scratch.string()});
}

}  // namespace

TEST_F(EncoderTest, AcceptsExactlyItsOwnExtensions)
{
    EXPECT_TRUE(encoder->AcceptsSceneExtension("velscene"));
    EXPECT_TRUE(encoder->AcceptsMapExtension("velmap"));
    // Besides other letter cases and a leading dot, the lists hold the empty text, the extension
    // of the other file kind and the right extension with one character more, so a comparison by
    // prefix would fail here.
    for (const char* refused : {"VELSCENE", ".velscene", "velmap", "", "velscene2"})
    {
        EXPECT_FALSE(encoder->AcceptsSceneExtension(refused)) << refused;
    }
    for (const char* refused : {"VELMAP", ".velmap", "velscene", "", "velmaps"})
    {
        EXPECT_FALSE(encoder->AcceptsMapExtension(refused)) << refused;
    }
}

TEST(RapidXMLMapEncoderProperty, ReadsEveryKindByThePrefixOfItsElementName)
{
    struct Case
    {
        std::string xml;
        DataType::e type;
        std::string text;
    };
    // Vectors and quaternions print their components with ten decimals, so a component that is
    // absent or unreadable shows up as this text.
    const std::string zero = "0.0000000000";
    // A repeated attribute is treated by kind: an int or a vector component takes the last one, so
    // 3 and then -4 reads as -4, while a bool that has met "true" keeps it when "no" follows. A
    // string is the plain text before its first child element: "x" from x, child, y, and nothing
    // when a child or a CDATA section comes first. Blanks survive next to other text, but blanks
    // alone give the empty string.
    const Case cases[] = {
        {"<boolproperty value=\"true\"/>", DataType::BOOL, "true"},
        {"<boolproperty value=\"TRUE\"/>", DataType::BOOL, "false"},
        {"<boolproperty value=\"true\" value=\"no\"/>", DataType::BOOL, "true"},
        {"<boolproperty/>", DataType::BOOL, "false"},
        {"<intproperty value=\"3\" value=\"-4\"/>", DataType::INT, "-4"},
        {"<integer value=\"12\"/>", DataType::INT, "12"},
        {"<intproperty value=\"abc\"/>", DataType::INT, "0"},
        {"<uintproperty value=\"4294967295\"/>", DataType::UINT, "4294967295"},
        {"<floatproperty value=\"0.25\"/>", DataType::FLOAT, "0.2500000000"},
        {"<doubleproperty value=\"-1.5\"/>", DataType::DOUBLE, "-1.5000000000"},
        {"<stringproperty>  a &lt;b&gt; &amp; &#65; </stringproperty>", DataType::STRING, "  a <b> & A "},
        {"<stringproperty>   </stringproperty>", DataType::STRING, ""},
        {"<stringproperty><child/>after</stringproperty>", DataType::STRING, ""},
        {"<stringproperty><![CDATA[hidden]]></stringproperty>", DataType::STRING, ""},
        {"<string>x<child/>y</string>", DataType::STRING, "x"},
        {"<vec2property x=\"1\" y=\"2\"/>", DataType::VEC2D, "1.0000000000 2.0000000000"},
        {"<vec3dproperty x=\"1\" z=\"oops\"/>", DataType::VEC3D, "1.0000000000 " + zero + " " + zero},
        {"<vec4 x=\"1\" y=\"2\" z=\"3\" w=\"4\" x=\"5\"/>", DataType::VEC4D,
         "5.0000000000 2.0000000000 3.0000000000 4.0000000000"},
        {"<quatproperty/>", DataType::QUAT, zero + " " + zero + " " + zero + " " + zero},
        {"<quatproperty x=\"0\" y=\"0\" z=\"0.5\" w=\"1\"/>", DataType::QUAT,
         zero + " " + zero + " 0.5000000000 1.0000000000"},
    };
    for (const Case& test : cases)
    {
        // Elements such as "integer", "string" and "vec4" carry no "property" at the end and still
        // give a value, because the start of the name decides. Vectors come out in double
        // precision even where the name has no d, so vec2property gives VEC2D.
        const std::unique_ptr<Property> property = Parse(test.xml);
        ASSERT_NE(property, nullptr) << test.xml;
        EXPECT_EQ(property->GetDataType(), test.type) << test.xml;
        EXPECT_EQ(property->StringValue(), test.text) << test.xml;
    }
}

TEST(RapidXMLMapEncoderProperty, VectorComponentsAreReadAsFromStringReadsThem)
{
    // The texts cover plain numbers, signs, leading blanks, trailing text, an unfinished exponent,
    // overflow and underflow, words for infinity and not-a-number, hexadecimal, and an integer
    // that lies between two doubles.
    for (const char* text : {"0.1000000015", "-2.5000000000", "12", "1e-5", "-0.0", "+2", " 3", "2.5abc", "1.5e",
                             "1e999", "-1e999", "1e-320", "inf", "nan", "0x10", ".5", "-", "", "9007199254740993"})
    {
        double expected = 0.0;
        // The expected value is computed here and not written down, so the test fixes agreement
        // between the two readers whatever the platform makes of a text such as "0x10" or
        // "1e-320".
        fromString(expected, text, std::dec);
        const double read = Parse(std::string("<vec2property x=\"") + text + "\"/>")->Vec2dValue().x();
        // Bytes are compared because == cannot tell -0.0 from 0.0 and calls a not-a-number value
        // different from itself.
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof(double)), 0) << text << ": " << read << " != " << expected;
    }
}

TEST(RapidXMLMapEncoderProperty, MatricesComeFromTheValueOrTheText)
{
    const std::string numbers = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    const osg::Matrixd expected(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(Parse("<matrixproperty value=\"" + numbers + "\"/>")->MatrixValue(), expected);
    EXPECT_EQ(Parse("<matrixproperty>" + numbers + "</matrixproperty>")->MatrixValue(), expected);
    // Fifteen numbers are one short, and a short list is dropped as a whole: the result is the
    // identity and not a matrix filled up with zeros.
    EXPECT_EQ(Parse("<matrixproperty value=\"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\"/>")->MatrixValue(),
              osg::Matrixd::identity());
    EXPECT_EQ(Parse("<matrixproperty/>")->MatrixValue(), osg::Matrixd::identity());
    // Read in double precision: a translation far from the origin keeps its decimals.
    const std::string far = MatrixProperty(osg::Matrixd::translate(5000000.3, 0.1, 0)).StringValue();
    // Floats near five million lie 0.5 apart, so a detour through single precision would turn
    // 5000000.3 into 5000000.5 and fail this exact comparison.
    EXPECT_EQ(Parse("<matrixproperty value=\"" + far + "\"/>")->MatrixValue().getTrans(),
              osg::Vec3d(5000000.3, 0.1, 0));
}

TEST(RapidXMLMapEncoderProperty, ArraysKeepTheOrderAndGroupsTheNames)
{
    LogCapture log;
    const std::unique_ptr<Property> array =
        Parse("<arrayproperty name=\"a\"><intproperty name=\"x\" value=\"1\"/><stringproperty name=\"y\">two"
              "</stringproperty><color/><floatproperty name=\"z\" value=\"3\"/>text</arrayproperty>");
    ASSERT_EQ(array->GetDataType(), DataType::ARRAY);
    const PropertyVector elements = array->ArrayValue();
    // Five things stand in the array: three properties, the unknown color element and loose text.
    // The last two leave no gap, so the float, which comes after color, is element 2.
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0]->IntValue(), 1);
    EXPECT_EQ(elements[1]->StringValue(), "two");
    EXPECT_EQ(elements[2]->FloatValue(), 3.0f);
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "rapidxmlmapencoder", "ParseProperty",
                        "Could not parse property, unknown type!"));

    // A member is read under its first name only; a later member of the same name replaces it.
    log.Clear();
    const std::unique_ptr<Property> group =
        Parse("<groupproperty><intproperty name=\"a\" name=\"b\" name=\"c\" value=\"1\"/>"
              "<intproperty value=\"2\"/>"
              "<groupproperty name=\"inner\"><boolproperty name=\"on\" value=\"true\"/></groupproperty>"
              "<intproperty name=\"d\" value=\"3\"/><intproperty name=\"d\" value=\"4\"/></groupproperty>");
    ASSERT_EQ(group->GetDataType(), DataType::GROUP);
    const PropertyMap members = group->GroupValue();
    // Of the five members written, one has no name and is left out without a record, and the two
    // called d share one entry. That leaves a, inner and d.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members.at(SID("a"))->IntValue(), 1);
    EXPECT_EQ(members.at(SID("d"))->IntValue(), 4);
    EXPECT_TRUE(members.at(SID("inner"))->GroupValue().at(SID("on"))->BoolValue());
    // The whole log is compared, which also shows that replacing the first d and leaving out the
    // nameless member are silent.
    EXPECT_EQ(log.Texts(), Texts{"Group member \"a\" is read under its first name only, ignoring \"b\", \"c\""});
}

TEST(RapidXMLMapEncoderProperty, UnknownElementsAndDeepNestingAreRefused)
{
    LogCapture log;
    // A refused element gives a null pointer, which callers have to tell apart from a property
    // with an empty value.
    EXPECT_EQ(Parse("<colorproperty value=\"1\"/>"), nullptr);
    EXPECT_EQ(log.Texts(), Texts{"Could not parse property, unknown type!"});
    log.Clear();

    // The 257th level is dropped with a record; the 256 levels above it are read.
    std::unique_ptr<Property> outer = Parse(Repeat("<arrayproperty>", 257) + Repeat("</arrayproperty>", 257));
    ASSERT_NE(outer, nullptr);
    // The outermost array is level 1 and each array that holds another adds one. The 256th is read
    // but stays empty, because its only child was dropped, so the walk stops with a count of 256.
    int levels = 1;
    for (PropertyVector inner = outer->ArrayValue(); !inner.empty(); inner = inner.front()->ArrayValue())
    {
        ++levels;
    }
    EXPECT_EQ(levels, 256);
    EXPECT_EQ(log.Texts(), Texts{"Could not parse property, nested deeper than 256 levels!"});
}

TEST_F(EncoderTest, MapFileRulesAndTheirRecords)
{
    // The recorder has to exist before the load, since it can hold only messages sent while it is
    // listening.
    MessageRecorder scene(manager.GetMessagePump(), {EntityAddedToSceneMessage::TYPE});
    const std::string map = "maps/reader/rules.velmap";
    ASSERT_TRUE(mapSystem->LoadMap(map));

    // The first record shows that order in the file matters: an entity asks for Later before that
    // spawner has been read and is refused, although the checks below find Later in the end. The
    // two spaces in "Property  does not exist" are right, for the property's name between them is
    // empty.
    EXPECT_EQ(EncoderRecords(),
              (Texts{Error + "ParseEntity: Spawner not found: Later",
                     Error + "ParseSpawner: Cannot initialize spawner: Parent spawner not found. Name: Nobody",
                     Warning + "CreateComponent: In Map " + map +
                         ": Cannot add component, no entity system of this type registered: Nope",
                     Warning + "SetupComponent: In Map " + map + ": Property  does not exist in component Alpha",
                     Error + "ParseProperty: Could not parse property, unknown type!",
                     Warning + "SetupComponent: In Map " + map + ": Property Missing does not exist in component Alpha",
                     Error + "ParseEntity: Spawner not found: Ghost"}));

    // Spawners: the empty flag stays false, "TRUE" sets it, an empty category keeps the default,
    // the map identity comes from the file's structure, and the orphan is not created.
    Spawner* base = nullptr;
    Spawner* later = nullptr;
    Spawner* orphan = nullptr;
    ASSERT_TRUE(mapSystem->GetSpawner("Base", base));
    ASSERT_TRUE(mapSystem->GetSpawner("Later", later));
    EXPECT_FALSE(mapSystem->GetSpawner("Orphan", orphan));
    EXPECT_FALSE(base->GetAddToSpawnerStore());
    EXPECT_EQ(base->GetGUICategory(), "default");
    EXPECT_EQ(base->GetMapName(), map);
    EXPECT_TRUE(later->GetAddToSpawnerStore());
    EXPECT_EQ(later->GetGUICategory(), "default");
    EXPECT_EQ(later->GetIconPath(), "icons/later.png");
    EXPECT_EQ(later->GetParent(), base);
    const GroupProperty identity = base->GetComponentValues(MapComponent::TYPE);
    EXPECT_EQ(identity.Get(MapComponent::MapNameId)->StringValue(), map);
    EXPECT_EQ(identity.Get(MapComponent::SpawnerNameId)->StringIdValue(), SID("Base"));
    EXPECT_TRUE(later->HasComponent(BetaComponent::TYPE));
    EXPECT_FALSE(base->HasComponent(0));

    // Entities: the two that failed on their spawners stay, empty and outside the scene.
    std::vector<EntityId> ids;
    manager.GetEntityIds(ids);
    // Four entities exist although two were refused, so an entity is created before its spawner is
    // looked up. The indexes 0 and 2 rely on the order in which GetEntityIds returns them; a
    // change to the file's entities has to be followed here.
    ASSERT_EQ(ids.size(), 4u);
    std::vector<const Component*> components;
    manager.GetComponents(ids[0], components);
    manager.GetComponents(ids[2], components);
    EXPECT_TRUE(components.empty());

    Entity* spawned = world.EntityByUniqueId("rules-1");
    ASSERT_NE(spawned, nullptr);
    // Reading the component from the finished entity tests the merge of the base spawner, the
    // spawner Later and the entity's own values, as GetSpawnerName names Later below and Later has
    // Base as its parent.
    EXPECT_EQ(world.ComponentOf<AlphaComponent>(spawned)->Value(), 5);
    EXPECT_EQ(world.ComponentOf<AlphaComponent>(spawned)->GetString(AlphaComponent::NameId), "second");
    EXPECT_EQ(world.ComponentOf<BetaComponent>(spawned)->Value(), 2);
    const MapComponent* spawnedMap = world.ComponentOf<MapComponent>(spawned);
    EXPECT_EQ(spawnedMap->GetSpawnerName(), "Later");
    EXPECT_EQ(spawnedMap->GetString(MapComponent::MapNameId), map);

    // Every "type" creates a component; the last one receives the values.
    Entity* typed = world.EntityByUniqueId("rules-2");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(world.ComponentOf<AlphaComponent>(typed)->Value(), 8);
    ASSERT_NE(world.ComponentOf<BetaComponent>(typed), nullptr);
    EXPECT_EQ(world.ComponentOf<BetaComponent>(typed)->Value(), 0);
    EXPECT_EQ(world.ComponentOf<MapComponent>(typed)->GetString(MapComponent::MapNameId), map);

    std::vector<EntityId> inScene;
    for (const Message* message : scene.OfType(EntityAddedToSceneMessage::TYPE))
    {
        inScene.push_back(message->GetUInt(EntityAddedToSceneMessage::AboutEntityId));
    }
    // The scene hears of the two complete entities in the order they were loaded, and not of the
    // two without components. The map's own list, checked next, leaves those two out as well.
    EXPECT_EQ(inScene, (std::vector<EntityId>{spawned->GetId(), typed->GetId()}));
    std::vector<EntityId> inMap;
    mapSystem->GetEntitiesInMap(map, inMap);
    EXPECT_EQ(inMap.size(), 2u);
}

TEST_F(EncoderTest, ComponentsAllExistBeforeAnyIsSetAndAllFinishBeforeTheSceneHearsOfThem)
{
    ComponentJournal journal;
    // The journal is reached through a pointer shared by all components of the type, so it has to
    // be set before the load creates any and taken away again before this local journal ends.
    AlphaComponent::Journal() = &journal;
    BetaComponent::Journal() = &journal;
    // The listener writes into the same journal as the components, which puts the scene message
    // and the component hooks into one sequence that can be compared.
    struct SceneListener
    {
        void OnAdded(const Message&) { journal->events.push_back("added to scene"); }
        ComponentJournal* journal;
    } listener{&journal};
    manager.GetMessagePump().RegisterForMessages(EntityAddedToSceneMessage::TYPE,
                                                 MessageHandlerDelegate(&listener, &SceneListener::OnAdded),
                                                 MessagePump::PRIORITY_DEFAULT, "SceneListener::OnAdded");
    const std::string path = Write("order.velmap",
                                   "<map><entity>"
                                   "<component type=\"Beta\"><intproperty name=\"Value\" value=\"2\"/></component>"
                                   "<component type=\"Alpha\"><intproperty name=\"Value\" value=\"1\"/></component>"
                                   "</entity></map>");
    EXPECT_TRUE(encoder->LoadMapFromFile(path));
    // The delegate points at a local object. It is unregistered with an equal delegate before that
    // object goes, or a later message would call into a dead listener.
    manager.GetMessagePump().UnregisterForMessages(EntityAddedToSceneMessage::TYPE,
                                                   MessageHandlerDelegate(&listener, &SceneListener::OnAdded));
    AlphaComponent::Journal() = nullptr;
    BetaComponent::Journal() = nullptr;
    // Beta comes first since the file names it first. Both components are added before Beta gets
    // its 2, so a change hook can rely on its sibling being there, and each component finishes
    // before the next one gets its values.
    EXPECT_EQ(journal.events, (Texts{"Beta added to 1", "Alpha added to 1", "Beta changed Value=2", "Beta finished",
                                     "Alpha changed Value=1", "Alpha finished", "added to scene"}));
}

TEST_F(EncoderTest, AnEntityKilledByItsOwnComponentIsDroppedAndTheNextOneLoads)
{
    manager.AddEntitySystem(*new SelfKillingSystem(manager));
    // The first entity holds the component that kills it, followed by more values and by an Alpha
    // component with value 1. All of these would be set on deleted objects if the reader did not
    // stop at the kill.
    const std::string path = Write("trap.velmap",
                                   "<map><entity>"
                                   "<component type=\"SelfKilling\"><intproperty name=\"First\" value=\"1\"/>"
                                   "<intproperty name=\"Second\" value=\"2\"/>"
                                   "<intproperty name=\"Announced\" value=\"3\"/></component>"
                                   "<component type=\"Alpha\"><intproperty name=\"Value\" value=\"1\"/></component>"
                                   "</entity><entity>"
                                   "<component type=\"Alpha\"><intproperty name=\"Value\" value=\"2\"/></component>"
                                   "</entity></map>");
    // Each round kills at another moment: from the change hook, from the finishing hook, or from
    // within the setter itself. The reader has to notice the loss after each of these calls.
    for (const auto hook : {SelfKillingComponent::Hook::PropertyChanged, SelfKillingComponent::Hook::Finished,
                            SelfKillingComponent::Hook::Setter})
    {
        SCOPED_TRACE(static_cast<int>(hook));
        SelfKillingComponent::KillOn() = hook;
        EXPECT_TRUE(encoder->LoadMapFromFile(path));
        std::vector<EntityId> inMap;
        mapSystem->GetEntitiesInMap(path, inMap);
        ASSERT_EQ(inMap.size(), 1u);
        Entity* entity = nullptr;
        AlphaComponent* alpha = nullptr;
        ASSERT_TRUE(manager.GetEntity(inMap[0], entity) && entity->GetComponent(alpha));
        // The value 2 identifies the survivor as the second entity; the first would have had 1.
        EXPECT_EQ(alpha->Value(), 2);
        std::list<EntityId> leftovers;
        manager.GetEntitySystem(SelfKillingComponent::TYPE)->GetEntitiesInSystem(leftovers);
        EXPECT_TRUE(leftovers.empty());
        // The same file is loaded again in the next round, directly through the encoder and
        // without the map system's check for loaded maps. The survivor has to go first, or the map
        // would then hold two entities.
        manager.KillEntity(inMap[0]);
    }
    // The setting is shared by all components of this type and outlives the test, so it is put
    // back for whichever test runs next.
    SelfKillingComponent::KillOn() = SelfKillingComponent::Hook::None;
}

// The map component announces its name from its setter: a handler that kills the entity drops
// it before its change hook and its next value reach the deleted component.
TEST_F(EncoderTest, AnEntityKilledOnTheAnnouncementOfItsNameIsDropped)
{
    const MessageReaction killer(manager.GetMessagePump(), EntityNameUpdatedMessage::TYPE, [this](const Message& message) {
        manager.KillEntity(message.GetUInt(EntityNameUpdatedMessage::AboutEntityId));
    });
    const std::string path = Write("named.velmap",
                                   "<map><entity><component type=\"Map\">"
                                   "<stringproperty name=\"EntityName\">doomed</stringproperty>"
                                   "<stringproperty name=\"UniqueId\">doomed</stringproperty>"
                                   "<stringproperty name=\"EntityName\">again</stringproperty>"
                                   "</component></entity></map>");
    // Losing an entity this way is no failure of the file, so the load still reports success.
    EXPECT_TRUE(encoder->LoadMapFromFile(path));
    std::vector<EntityId> inMap;
    mapSystem->GetEntitiesInMap(path, inMap);
    EXPECT_TRUE(inMap.empty());
    // The unique id stands after the name in the file and is not reached any more. The lookup
    // gives 0, which stands for no entity.
    EXPECT_EQ(mapSystem->GetEntityIdByUniqueId("doomed"), 0u);
}

// A scene's system settings end when a change hook removes and deletes the system: Finished()
// would reach the deleted system.
TEST_F(EncoderTest, SystemSettingsEndWhenAChangeRemovesTheSystem)
{
    manager.AddEntitySystem(*new SelfRemovingSystem(manager));
    // The counter belongs to the type, because the system itself is gone by the time it is read.
    // It is cleared to drop the calls counted so far.
    SelfRemovingSystem::Finishes() = 0;
    const std::string scene = Write("removing.velscene", "<scene><entitysystem type=\"Gamma\">"
                                                         "<floatproperty name=\"Speed\" value=\"2\"/>"
                                                         "<floatproperty name=\"Speed\" value=\"3\"/>"
                                                         "</entitysystem></scene>");
    // The second Speed value, like Finished(), would go to a deleted system. Giving up the
    // remaining settings still counts as a successful load.
    EXPECT_TRUE(encoder->LoadSceneFromFile(scene));
    EXPECT_FALSE(manager.HasEntitySystem(GammaComponent::TYPE));
    EXPECT_EQ(SelfRemovingSystem::Finishes(), 0);
}

TEST_F(EncoderTest, SceneLoadsLibrariesThenSystemsThenItsMapsInDocumentOrder)
{
    MessageRecorder recorder(manager.GetMessagePump(), LoadMessages);
    const std::string scene = "maps/reader/world.velscene";
    ASSERT_TRUE(mapSystem->LoadScene(scene));

    std::vector<std::string> messages;
    for (const auto& message : recorder.Messages())
    {
        messages.push_back(Describe(*message));
    }
    // Each entity announces its name twice; the check below shows that the lamp's second message
    // carries its unique id. The scene's own message comes after both maps are complete, so a
    // listener may look for all their entities then. South adds no spawner and therefore has one
    // line less.
    EXPECT_EQ(messages, (Texts{"MapBeginLoadMessage maps/reader/north.velmap",
                               "SpawnerAddedMessage Lamp",
                               "EntityNameUpdatedMessage north lamp",
                               "EntityNameUpdatedMessage north lamp",
                               "EntityAddedToSceneMessage north-lamp",
                               "MapLoadedMessage maps/reader/north.velmap",
                               "MapBeginLoadMessage maps/reader/south.velmap",
                               "EntityNameUpdatedMessage south gate",
                               "EntityNameUpdatedMessage south gate",
                               "EntityAddedToSceneMessage south-gate",
                               "MapLoadedMessage maps/reader/south.velmap",
                               "SceneLoadedMessage " + scene}));
    EXPECT_EQ(recorder.OfType(EntityNameUpdatedMessage::TYPE)[1]->GetString(EntityNameUpdatedMessage::UniqueIdId),
              "north-lamp");

    SettingsSystem* settings = nullptr;
    ASSERT_TRUE(manager.GetES(settings));
    EXPECT_TRUE(settings->enabled.BoolValue());
    EXPECT_EQ(settings->layer.StringValue(), "overlay");
    // Once when it was started, once after the scene's values.
    EXPECT_EQ(settings->finishes, (Texts{" after 0 maps", "overlay after 0 maps"}));

    EXPECT_EQ(EncoderRecords(),
              (Texts{Warning + "SetupEntitySystem: Property Gravity does not exist in entity system Settings",
                     Warning + "SetupEntitySystem: In scene " + scene +
                         ": Cannot setup entity system. Component type not found: Unknown",
                     Warning + "SetupEntitySystem: In scene " + scene +
                         ": Cannot setup entity system. Component type not found: "}));
    // The map named twice is asked for twice; the map system refuses the second request.
    EXPECT_EQ(log.Count("Map already loaded: maps/reader/north.velmap"), 1u);
    // Order follows the scene file, and the map named twice appears once. The refused second
    // request does not make the scene fail.
    EXPECT_EQ(mapSystem->GetLoadedMaps(), (Texts{"maps/reader/north.velmap", "maps/reader/south.velmap"}));
}

TEST_F(EncoderTest, LibrariesComeFromTheToolkitsLibraryPathAndNeverFromAPathInTheName)
{
    osgDB::FilePathList& libraryPaths = osgDB::Registry::instance()->getLibraryFilePathList();
    const osgDB::FilePathList savedLibraryPaths = libraryPaths;
    // The path list belongs to the whole process. It is replaced, not extended, so that the
    // library can be found in the test's plugin folder alone.
    libraryPaths = osgDB::FilePathList{VELMORA_TEST_PLUGIN_DIR};

    const bool loaded = encoder->LoadSceneFromFile("maps/reader/plugins.velscene");
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // would hand the changed path to the tests after it.
    libraryPaths = savedLibraryPaths;
    ASSERT_TRUE(loaded);

    const ComponentPluginManager::LoadedPlugins& plugins = ComponentPluginManager::GetInstance()->GetLoadedPlugins();
    // The library manager is a single shared instance that keeps its list, so the check looks for
    // the entry "terrain" and does not compare the whole list.
    ASSERT_EQ(plugins.count("terrain"), 1u);
    EXPECT_TRUE(plugins.at("terrain"));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "componentpluginmanager", "IsPlainPluginName",
                        "Refusing plugin name \"../terrain\": it must be a plain name without folders or a "
                        "leading dot"));
    // The system named by the scene runs, started after its library was loaded; the library's
    // other system does not.
    EXPECT_TRUE(manager.HasEntitySystem(SID("Terrain")));
    EXPECT_FALSE(manager.HasEntitySystem(SID("Water")));
    EXPECT_EQ(EncoderRecords(),
              Texts{Warning + "SetupEntitySystem: Property Value does not exist in entity system Terrain"});
}

TEST_F(EncoderTest, AByteOrderMarkIsSkipped)
{
    const std::string map = "<map><entity><component type=\"Map\">"
                            "<stringproperty name=\"UniqueId\">marked</stringproperty></component></entity></map>";
    // EF BB BF is the byte order mark of UTF-8. Other text in front of the first element is
    // refused with "expected <", as the junk case further down shows.
    EXPECT_TRUE(encoder->LoadMapFromFile(Write("bom.velmap", "\xEF\xBB\xBF" + map)));
    EXPECT_NE(world.EntityByUniqueId("marked"), nullptr);
}

TEST_F(EncoderTest, FilesThatDoNotLoad)
{
    // A map loaded through a link stays as it was, whatever the files after it do.
    fs::create_symlink(DataFolder + "/maps/reader/north.velmap", scratch / "linked.velmap");
    ASSERT_TRUE(mapSystem->LoadMap("linked.velmap"));
    ASSERT_NE(world.EntityByUniqueId("north-lamp"), nullptr);

    const std::string fifo = (scratch / "fifo.velmap").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The pipe holds a complete, valid map and its writing end is closed next, so a reader would
    // find six bytes and then the end. The refusal can therefore come only from the kind of file,
    // not from its content or from waiting.
    ASSERT_EQ(::write(pipeEnds[1], "<map/>", 6), 6);
    ::close(pipeEnds[1]);
    // This names the open reading end as if it were a file, so the descriptor has to stay open
    // until all the cases have run.
    const std::string pipe = "/proc/self/fd/" + std::to_string(pipeEnds[0]);

    // A record of "" stands for "<file> has no <root> element", with the root the load asks for.
    struct Case
    {
        std::string path;
        std::string record;
    };
    // All files are written while this list is built, before the first load. A declaration alone
    // counts as a file without an element, and a map inside another element does not count, since
    // the root itself must have the name asked for.
    const Case cases[] = {
        {pipe, "Not a regular file: " + pipe},
        {fifo, "Not a regular file: " + fifo},
        {scratch.string(), "Not a regular file: " + scratch.string()},
        // Read to its end although it reports no size, and then parsed.
        {"/proc/self/status", "XML Parsing error: expected <"},
        {Write("empty.velmap", ""), ""},
        {Write("declaration.velmap", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\" ?>\n"), ""},
        {Write("other.velmap", "<other><map/></other>"), ""},
        {Write("junk.velmap", "junk<map/>"), "XML Parsing error: expected <"},
        {Write("cut.velmap", "<map><entity>"), "XML Parsing error: unexpected end of data"},
        {Write("deep.velmap", NestedMap(257)), "XML Parsing error: elements nested deeper than 256 levels"},
        {Write("deeper.velmap", NestedMap(100000)), "XML Parsing error: elements nested deeper than 256 levels"},
    };
    for (const Case& test : cases)
    {
        const auto expected = [&test](const std::string& load, const std::string& root) {
            const std::string text = test.record.empty() ? test.path + " has no " + root + " element" : test.record;
            return Texts{Error + load + ": " + text};
        };
        // The loads below ask for maps/x.velmap and maps/x.velscene but the records must name the
        // path of the case, so this finder has to live through both of them.
        const FixedPathSystemInterface finder(test.path);
        log.Clear();
        // Each case is tried as a map and as a scene, because both entry points must refuse the
        // same content with their own method name and root element in the record.
        EXPECT_FALSE(LoadWithin(*encoder, &MapEncoder::LoadMapFromFile, "maps/x.velmap")) << test.path;
        EXPECT_EQ(EncoderRecords(), expected("LoadMapFromFile", "map")) << test.path;
        log.Clear();
        EXPECT_FALSE(LoadWithin(*encoder, &MapEncoder::LoadSceneFromFile, "maps/x.velscene")) << test.path;
        EXPECT_EQ(EncoderRecords(), expected("LoadSceneFromFile", "scene")) << test.path;
    }
    ::close(pipeEnds[0]);

    log.Clear();
    EXPECT_FALSE(encoder->LoadMapFromFile(Write("scene.velmap", "<scene/>")));
    EXPECT_FALSE(encoder->LoadSceneFromFile(Write("map.velscene", "<map/>")));
    EXPECT_FALSE(encoder->LoadMapFromFile("maps/none.velmap"));
    EXPECT_FALSE(encoder->LoadSceneFromFile("maps/none.velscene"));
    EXPECT_EQ(EncoderRecords(), (Texts{Error + "LoadMapFromFile: " + (scratch / "scene.velmap").string() +
                                           " has no map element",
                                       Error + "LoadSceneFromFile: " + (scratch / "map.velscene").string() +
                                           " has no scene element",
                                       Error + "LoadMapFromFile: Map not found: maps/none.velmap"}));

    EXPECT_EQ(mapSystem->GetLoadedMaps(), Texts{"linked.velmap"});
    EXPECT_NE(world.EntityByUniqueId("north-lamp"), nullptr);
    std::vector<EntityId> entities;
    manager.GetEntityIds(entities);
    // The one entity left is the north lamp. The files that were cut off or nested too deeply
    // contained entity elements too, but a file is parsed as a whole before anything is created
    // from it.
    EXPECT_EQ(entities.size(), 1u);
}

TEST_F(EncoderTest, NestingIsMeasuredAsTheParserSeesIt)
{
    // Exactly 256 levels are allowed, here 253 groups below the map, entity and component
    // elements. The records of this load are cleared next, since only its success matters.
    EXPECT_TRUE(encoder->LoadMapFromFile(Write("deepest.velmap", NestedMap(256))));
    log.Clear();

    // Markup inside attribute values, comments, CDATA sections, processing instructions and the
    // document type closes nothing.
    const std::string decoys = "<a q=\"</a>/>\" r='/>'><!-- </a> --><![CDATA[</a>]]><?pi </a>?><!x </a>>";
    const std::string doctype = "<!DOCTYPE map [<!ENTITY e \"</map>\">]>";
    // Each decoy opens one element that stays open, which makes 300 levels. If a closing tag
    // inside a quote, a comment or a CDATA section were counted, the depth would stay small and
    // the load would fail with a different record.
    EXPECT_FALSE(encoder->LoadMapFromFile(Write("decoys.velmap", doctype + Repeat(decoys, 300))));
    EXPECT_EQ(EncoderRecords(),
              Texts{Error + "LoadMapFromFile: XML Parsing error: elements nested deeper than 256 levels"});

    // An empty element counts as a level of its own.
    log.Clear();
    const std::string empty = "<intproperty name=\"i\" value=\"1\"/>";
    const auto withEmptyInside = [&](int levels) {
        const int groups = levels - 3;
        return "<map><entity><component type=\"Alpha\">" + Repeat("<groupproperty name=\"g\">", groups) + empty +
               Repeat("</groupproperty>", groups) + "</component></entity></map>";
    };
    // Here 252 groups, the three outer elements and the empty property make 256 levels, which is
    // the limit. With 256 as the argument there is one group more and the innermost property is on
    // level 257.
    EXPECT_TRUE(encoder->LoadMapFromFile(Write("empty255.velmap", withEmptyInside(255))));
    log.Clear();
    EXPECT_FALSE(encoder->LoadMapFromFile(Write("empty256.velmap", withEmptyInside(256))));
    EXPECT_EQ(EncoderRecords(),
              Texts{Error + "LoadMapFromFile: XML Parsing error: elements nested deeper than 256 levels"});

    // Siblings and closed elements do not add up.
    log.Clear();
    // Fifty blocks of 200 levels stand side by side in one map element, so the greatest depth is
    // 201. A count that did not go down at closing tags would reach 10001 and refuse the file.
    EXPECT_TRUE(encoder->LoadMapFromFile(Write("wide.velmap", "<map>" + Repeat(NestedMap(200), 50) + "</map>")));
    EXPECT_TRUE(EncoderRecords().empty());
}

TEST_F(EncoderTest, GroupMembersWithSeveralNamesAreReadOnce)
{
    // Read once per name, 26 levels of members with two names each would be read 2^26 times.
    const int levels = 26;
    const std::string map = "maps/names.velmap";
    // One closing tag more than the repeated groups is written, for the Settings group that
    // surrounds them.
    Write("maps/names.velmap", "<map><entity><component type=\"Map\"><stringproperty name=\"UniqueId\">named"
                               "</stringproperty></component><component type=\"Kinds\">"
                               "<groupproperty name=\"Settings\">" +
                                   Repeat("<groupproperty name=\"g\" name=\"h\">", levels) +
                                   Repeat("</groupproperty>", levels + 1) + "</component></entity></map>");
    ASSERT_TRUE(encoder->LoadMapFromFile(map));

    KindsComponent* kinds = world.ComponentOf<KindsComponent>(world.EntityByUniqueId("named"));
    ASSERT_NE(kinds, nullptr);
    int depth = 0;
    // Going down from Settings, each group holds a single member stored under g, the first name.
    // The 26th is empty and ends the walk with a depth of 26.
    for (PropertyMap members = kinds->settings.GroupValue(); !members.empty(); ++depth)
    {
        ASSERT_EQ(members.size(), 1u);
        ASSERT_EQ(members.begin()->first, SID("g"));
        members = members.begin()->second->GroupValue();
    }
    EXPECT_EQ(depth, levels);
    const std::string warning = "In " + map + ": Group member \"g\" is read under its first name only, ignoring \"h\"";
    // One record per level is the proof that each group was read once. Reading per name would
    // double the work at each level and come to about 67 million reads of the innermost group.
    EXPECT_EQ(EncoderRecords(), Texts(levels, Warning + "ParseGroupProperty: " + warning));
}

TEST_F(EncoderTest, AValueOfTheWrongKindForAStringIsRefusedWithARecord)
{
    const std::string map = "maps/kinds.velmap";
    // The wrong value stands before a correct one in both files, so the checks on Tag and Enabled
    // show that reading goes on after a refusal.
    Write(map, "<map><entity><component type=\"Map\"><stringproperty name=\"UniqueId\">kinds</stringproperty>"
               "</component><component type=\"Kinds\"><intproperty name=\"Label\" value=\"5\"/>"
               "<stringproperty name=\"Tag\">kept</stringproperty></component></entity></map>");
    const std::string scene = "maps/kinds.velscene";
    Write(scene, "<scene><entitysystem type=\"Settings\"><vec2property name=\"Layer\" x=\"1\" y=\"2\"/>"
                 "<boolproperty name=\"Enabled\" value=\"true\"/></entitysystem></scene>");
    // A refused value is logged as an error but does not fail the load; the property keeps the
    // empty text it had.
    EXPECT_TRUE(encoder->LoadMapFromFile(map));
    EXPECT_TRUE(encoder->LoadSceneFromFile(scene));

    KindsComponent* kinds = world.ComponentOf<KindsComponent>(world.EntityByUniqueId("kinds"));
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->label.StringValue(), "");
    EXPECT_EQ(kinds->tag.StringValue(), "kept");
    SettingsSystem* settings = nullptr;
    ASSERT_TRUE(manager.GetES(settings));
    EXPECT_EQ(settings->layer.StringValue(), "");
    EXPECT_TRUE(settings->enabled.BoolValue());
    EXPECT_EQ(EncoderRecords(),
              (Texts{Error + "SetupComponent: In Map " + map +
                         ": Property Label of component Kinds takes a STRING value, not INT",
                     Error + "SetupEntitySystem: In scene " + scene +
                         ": Property Layer of entity system Settings takes a STRING value, not VEC2D"}));
}

TEST_F(EncoderTest, AFileThatIsFoundButCannotBeOpened)
{
    // The folder "gone" is not created, so the lookup succeeds with a path that opening then fails
    // on. This is another failure than a map that is in none of the folders, and it has a record
    // of its own.
    const std::string missing = (scratch / "gone" / "x.velmap").string();
    FixedPathSystemInterface finder(missing);
    EXPECT_FALSE(encoder->LoadMapFromFile("maps/x.velmap"));
    EXPECT_FALSE(encoder->LoadSceneFromFile("maps/x.velscene"));
    EXPECT_EQ(EncoderRecords(), (Texts{Error + "LoadMapFromFile: XML Parsing error: cannot open file " + missing,
                                       Error + "LoadSceneFromFile: XML Parsing error: cannot open file " + missing}));
}

TEST_F(EncoderTest, NothingIsLoadedWithoutASystemInterface)
{
    SetSystemInterface(nullptr);
    EXPECT_FALSE(encoder->LoadMapFromFile("maps/reader/north.velmap"));
    EXPECT_FALSE(encoder->LoadSceneFromFile("maps/reader/world.velscene"));
    // Put back before the records are compared, so that the rest of the test and the fixture have
    // an interface again.
    SetSystemInterface(&systemInterface);
    EXPECT_EQ(EncoderRecords(),
              (Texts{Error + "LoadMapFromFile: No system interface installed, cannot look for map "
                             "maps/reader/north.velmap",
                     Error + "LoadSceneFromFile: No system interface installed, cannot look for scene "
                             "maps/reader/world.velscene"}));
}

TEST_F(EncoderTest, ASceneThatFailsToParseAppliesNothing)
{
    // All that stands before the broken oops element is correct and would start a system and load
    // a map if it were applied while reading.
    const std::string scene = Write("broken.velscene", "<scene><entitysystem type=\"Settings\">"
                                                       "<boolproperty name=\"Enabled\" value=\"true\"/>"
                                                       "</entitysystem><maps><map path=\"maps/reader/north.velmap\"/>"
                                                       "</maps><oops</scene>");
    EXPECT_FALSE(encoder->LoadSceneFromFile(scene));
    // The Settings system was not even started, so parsing has to be complete before the first
    // element takes effect.
    EXPECT_FALSE(manager.HasEntitySystem(SettingsSystem::TYPE));
    EXPECT_TRUE(mapSystem->GetLoadedMaps().empty());
    ASSERT_EQ(EncoderRecords().size(), 1u);
    // A search for the prefix at position 0 gives 0 only if the record starts with it. The
    // parser's own words after it are left open.
    EXPECT_EQ(EncoderRecords().front().rfind(Error + "LoadSceneFromFile: XML Parsing error: ", 0), 0u);
}

TEST_F(EncoderTest, WithoutAMapSystemTheEncoderRefusesToWork)
{
    // This manager has no map system, unlike the one of the fixture. The missing system is
    // reported when the encoder is used, for saving as well as for loading, while creating the
    // encoder works.
    EntityManager bare;
    RapidXMLMapEncoder orphan(bare);
    EXPECT_FALSE(orphan.LoadMapFromFile("maps/reader/north.velmap"));
    EXPECT_FALSE(orphan.SaveSceneToFile((scratch / "x.velscene").string()));
    const std::string text = "No map system was registered with the entity manager when the encoder was created";
    EXPECT_EQ(EncoderRecords(), (Texts{Error + "LoadMapFromFile: " + text, Error + "SaveSceneToFile: " + text}));
}

// Loading, saving, reloading the saved copy and unloading each walk the chain once: a walk that
// recursed per link would overflow the stack, and one that searched the store per link would
// take minutes. Upward names put the root first in the store, downward names the leaf.
TEST_F(EncoderTest, AChainOfAHundredThousandSpawnersLoadsSavesAndUnloads)
{
    constexpr int Length = 100000;
    constexpr int Entities = 100;
    for (const bool ascending : {true, false})
    {
        SCOPED_TRACE(ascending ? "names ascend from the root" : "names descend from the root");
        const std::string map = ascending ? "chain/up.velmap" : "chain/down.velmap";
        const std::string copy = ascending ? "chain/up-copy.velmap" : "chain/down-copy.velmap";
        Write(map, ChainMap(Length, ascending, Entities));
        const std::string root = ascending ? "s000000" : "s099999";
        const std::string leaf = ascending ? "s099999" : "s000000";

        // The order of the two paths matters: the copy does not exist until the first round has
        // saved it. The second round then puts the saved file through the same checks as the
        // handwritten one.
        for (const std::string& path : {map, copy})
        {
            MessageRecorder spawners(manager.GetMessagePump(), {SpawnerAddedMessage::TYPE, SpawnerRemovedMessage::TYPE});
            ASSERT_TRUE(mapSystem->LoadMap(path));
            EXPECT_EQ(spawners.OfType(SpawnerAddedMessage::TYPE).size(), static_cast<std::size_t>(Length));
            std::vector<EntityId> spawned;
            mapSystem->GetSpawnerCreatedEntities(leaf, spawned, false);
            ASSERT_EQ(spawned.size(), static_cast<std::size_t>(Entities));
            for (const EntityId id : spawned)
            {
                Component* inherited = nullptr;
                ASSERT_TRUE(manager.GetComponent(id, AlphaComponent::TYPE, inherited, false));
                // The value was written on the root alone, so 7 has passed through 99,999 spawners
                // that hold nothing.
                EXPECT_EQ(inherited->GetInt(AlphaComponent::ValueId), 7);
            }
            if (path == map)
            {
                // Saved while the map is still loaded, since after the unload there would be
                // nothing to write. The scratch folder is among the folders searched, which lets
                // the next round find the copy by its relative name.
                ASSERT_TRUE(mapSystem->SaveMapAs(map, (scratch / copy).string()));
            }

            ASSERT_TRUE(mapSystem->UnloadMap(path));
            const std::vector<const Message*> removed = spawners.OfType(SpawnerRemovedMessage::TYPE);
            ASSERT_EQ(removed.size(), static_cast<std::size_t>(Length));
            // Spawners go from the leaf to the root, so none loses its parent while it still
            // exists. The first and the last removal are checked for both directions of naming,
            // which rules out removal in the order of the names.
            EXPECT_EQ(removed.front()->GetString(SpawnerRemovedMessage::NameId), leaf);
            EXPECT_EQ(removed.back()->GetString(SpawnerRemovedMessage::NameId), root);
        }
        // The copy names every parent before its children, or its load would report orphans.
        EXPECT_EQ(EncoderRecords(), Texts{});
    }
}


// An entity after every link: each spawn builds on the merge its parent's entity left, instead
// of merging the whole chain again, and the links filled in between keep those merges good.
TEST_F(EncoderTest, AnEntityAfterEveryLinkOfAHundredThousandSpawnersLoads)
{
    constexpr int Length = 100000;
    std::string text = "<map>\n";
    for (int link = 0; link < Length; ++link)
    {
        // These names are not padded, so their order as text differs from the order of the chain:
        // s10 sorts before s2. Finding the parent must not depend on the two agreeing.
        const std::string name = "s" + std::to_string(link);
        text += link == 0 ? "<spawner name=\"s0\"><component type=\"Alpha\"><intproperty name=\"Value\" "
                            "value=\"7\"/></component></spawner>\n"
                          : "<spawner name=\"" + name + "\" parent=\"s" + std::to_string(link - 1) + "\"/>\n";
        // The entity follows its spawner at once, because a spawner has to be read before an
        // entity can use it. Merging the chain from the root for each entity would take 1 + 2 +
        // ... + 100000 steps, about five billion.
        text += "<entity spawner=\"" + name + "\"/>\n";
    }
    Write("chain/every.velmap", text + "</map>\n");

    ASSERT_TRUE(mapSystem->LoadMap("chain/every.velmap"));
    std::vector<EntityId> entities;
    mapSystem->GetEntitiesInMap("chain/every.velmap", entities);
    ASSERT_EQ(entities.size(), static_cast<std::size_t>(Length));
    // The root, the middle and the end of the chain stand for all links. Each has one entity, and
    // all three must show the root's value of 7, however many merges lie between.
    for (const char* name : {"s0", "s50000", "s99999"})
    {
        std::vector<EntityId> spawned;
        mapSystem->GetSpawnerCreatedEntities(name, spawned, false);
        ASSERT_EQ(spawned.size(), 1u) << name;
        Component* inherited = nullptr;
        ASSERT_TRUE(manager.GetComponent(spawned[0], AlphaComponent::TYPE, inherited, false)) << name;
        EXPECT_EQ(inherited->GetInt(AlphaComponent::ValueId), 7) << name;
    }
    EXPECT_TRUE(mapSystem->UnloadMap("chain/every.velmap"));
    EXPECT_EQ(EncoderRecords(), Texts{});
}
