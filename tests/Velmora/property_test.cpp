/*
 * Pins down how Velmora properties print, parse, convert, compare, copy and own their values. Many
 * tests walk a table: build a property, open a LogCapture, make the call, then check both the
 * result and the log records, because a refused conversion shows up as a neutral value plus an
 * error record. Make, Error, Warning and ExpectRecords supply the properties and the expected
 * records for those tables. The ownership tests store Tracked properties, which report
 * construction and destruction to a Census that has to outlive them. Texts of string ids stay
 * recorded between calls, so a text expected to be unrecorded must not be recorded by another
 * test.
 */
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include "logcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <typeinfo>
#include <utility>

using namespace Velmora;
using VelmoraTest::LogCapture;

namespace {

// A kind that answers none of the typed accessors, reporting whatever type it is given.
class BareProperty : public Property
{
public:
    // The type decides what GetDataType answers and nothing else. With GROUP, for instance,
    // GroupValue is still refused, because no typed accessor is overridden here.
    explicit BareProperty(DataType::e type)
        : mType(type)
    {
    }
    DataType::e GetDataType() const override { return mType; }
    Property* Clone() const override { return new BareProperty(mType); }
    bool SetFrom(const Property&) override { return false; }
    bool operator==(const Property&) const override { return false; }
    std::string StringValue() const override { return std::string(); }
    void SetString(const std::string&) override {}

private:
    DataType::e mType;
};

// One row of the accessor table: the call to make and the pieces from which its error text is put
// together.
struct AccessorCase
{
    // Serves as the expected function name in the log record, as the failure label, and through
    // its first three letters as the choice between the two verbs.
    std::string name;
    // The end of the error text, compared letter by letter. The wording differs between getter and
    // setter in places: UIntValue says "UInt" where SetUInt says "uint".
    std::string message;
    // Getter rows also check the neutral value returned by the refused call. Setter rows have
    // nothing to read back, so the log record is their whole result.
    std::function<void(Property&)> call;
};

}  // namespace

TEST(DataType, NamesAndLookup)
{
    EXPECT_EQ(DataType::ToString(DataType::VEC4D), "VEC4D");
    EXPECT_EQ(DataType::ToString(DataType::ARRAY), "ARRAY");
    EXPECT_EQ(DataType::ToString(DataType::STRINGID), "STRINGID");
    EXPECT_EQ(DataType::ToString(DataType::UNKNOWN), "UNKNOWN");
    // Numbers outside the known range must give a name rather than index past a table: 18 is one
    // above the last known number, and -1 checks the lower side.
    EXPECT_EQ(DataType::ToString(static_cast<DataType::e>(18)), "UNKNOWN");
    EXPECT_EQ(DataType::ToString(static_cast<DataType::e>(1000)), "UNKNOWN");
    EXPECT_EQ(DataType::ToString(static_cast<DataType::e>(-1)), "UNKNOWN");

    // The lookup takes the exact upper-case spelling. A lower-case name or a leading blank gives
    // UNKNOWN, the same answer as the text "UNKNOWN" itself, so a caller can't tell a failed
    // lookup from that name.
    EXPECT_EQ(DataType::FromString("VEC3"), DataType::VEC3);
    EXPECT_EQ(DataType::FromString("GROUP"), DataType::GROUP);
    EXPECT_EQ(DataType::FromString("vec3"), DataType::UNKNOWN);
    EXPECT_EQ(DataType::FromString("UNKNOWN"), DataType::UNKNOWN);
    EXPECT_EQ(DataType::FromString(" VEC3"), DataType::UNKNOWN);
    // The numbers 1 to 17 have to survive the trip to a name and back. That fails if two of them
    // share a name or if one has no name, since the lookup would then return another type.
    for (int value = 1; value <= 17; ++value)
    {
        const auto type = static_cast<DataType::e>(value);
        EXPECT_EQ(DataType::FromString(DataType::ToString(type)), type);
    }
}

TEST(PropertyBase, EveryUnsupportedAccessorLogsItsOwnNameAndText)
{
    // Each row stands for one virtual accessor that BareProperty leaves to the base class. Neutral
    // results are zero, empty or false, except that the matrix is the identity and the quat is 0 0
    // 0 1. A new accessor in the base class needs a row here to be covered.
    const std::vector<AccessorCase> cases = {
        {"ArrayValue", " to an array value!", [](Property& p) { EXPECT_TRUE(p.ArrayValue().empty()); }},
        {"BoolValue", " to a bool value!", [](Property& p) { EXPECT_FALSE(p.BoolValue()); }},
        {"CharValue", " to a char value!", [](Property& p) { EXPECT_EQ(p.CharValue(), '\0'); }},
        {"DoubleValue", " to a double value!", [](Property& p) { EXPECT_EQ(p.DoubleValue(), 0.0); }},
        {"FloatValue", " to a float value!", [](Property& p) { EXPECT_EQ(p.FloatValue(), 0.0f); }},
        {"GroupValue", " to a group value!", [](Property& p) { EXPECT_TRUE(p.GroupValue().empty()); }},
        {"IntValue", " to an int value!", [](Property& p) { EXPECT_EQ(p.IntValue(), 0); }},
        {"MatrixValue", " to a matrix value!", [](Property& p) { EXPECT_TRUE(p.MatrixValue().isIdentity()); }},
        {"QuatValue", " to a quat value!", [](Property& p) { EXPECT_EQ(p.QuatValue(), osg::Quat(0, 0, 0, 1)); }},
        {"StringIdValue", " to a StringId value!", [](Property& p) { EXPECT_EQ(p.StringIdValue(), 0u); }},
        {"UIntValue", " to a UInt value!", [](Property& p) { EXPECT_EQ(p.UIntValue(), 0u); }},
        {"Vec2Value", " to a vec2 value!", [](Property& p) { EXPECT_EQ(p.Vec2Value(), osg::Vec2f()); }},
        {"Vec3Value", " to a vec3 value!", [](Property& p) { EXPECT_EQ(p.Vec3Value(), osg::Vec3f()); }},
        {"Vec4Value", " to a vec4 value!", [](Property& p) { EXPECT_EQ(p.Vec4Value(), osg::Vec4f()); }},
        {"Vec2dValue", " to a vec2d value!", [](Property& p) { EXPECT_EQ(p.Vec2dValue(), osg::Vec2d()); }},
        {"Vec3dValue", " to a vec3d value!", [](Property& p) { EXPECT_EQ(p.Vec3dValue(), osg::Vec3d()); }},
        {"Vec4dValue", " to a vec4d value!", [](Property& p) { EXPECT_EQ(p.Vec4dValue(), osg::Vec4d()); }},
        {"SetArray", " to an array value!", [](Property& p) { p.SetArray(PropertyVector()); }},
        {"SetBool", " to an bool value!", [](Property& p) { p.SetBool(true); }},
        {"SetChar", " to a char value!", [](Property& p) { p.SetChar('x'); }},
        {"SetDouble", " to a double value!", [](Property& p) { p.SetDouble(1.0); }},
        {"SetFloat", " to a float value!", [](Property& p) { p.SetFloat(1.0f); }},
        {"SetGroup", " to a group value!", [](Property& p) { p.SetGroup(PropertyMap()); }},
        {"SetInt", " to an int value!", [](Property& p) { p.SetInt(1); }},
        {"SetMatrix", " to a matrix value!", [](Property& p) { p.SetMatrix(osg::Matrixd()); }},
        {"SetQuat", " to a quat value!", [](Property& p) { p.SetQuat(osg::Quat()); }},
        {"SetStringId", " to a StringId value!", [](Property& p) { p.SetStringId(1); }},
        {"SetUInt", " to a uint value!", [](Property& p) { p.SetUInt(1); }},
        {"SetVec2", " to a vec2 value!", [](Property& p) { p.SetVec2(osg::Vec2f()); }},
        {"SetVec3", " to a vec3 value!", [](Property& p) { p.SetVec3(osg::Vec3f()); }},
        {"SetVec4", " to a vec4 value!", [](Property& p) { p.SetVec4(osg::Vec4f()); }},
        {"SetVec2D", " to a vec2d value!", [](Property& p) { p.SetVec2D(osg::Vec2d()); }},
        {"SetVec3D", " to a vec3d value!", [](Property& p) { p.SetVec3D(osg::Vec3d()); }},
        {"SetVec4D", " to a vec4d value!", [](Property& p) { p.SetVec4D(osg::Vec4d()); }},
    };
    // One object can serve the whole table because refused setters have nowhere to store a value,
    // so no row affects the next.
    BareProperty property(DataType::GROUP);
    for (const AccessorCase& testCase : cases)
    {
        // Opened anew for each row, so the single record expected below can only come from this
        // row's call.
        LogCapture capture;
        testCase.call(property);
        // For "SetBool" the first three letters match and the text becomes "Cannot set GROUP to an
        // bool value!"; for "BoolValue" it begins with "Cannot convert GROUP".
        const std::string verb = testCase.name.compare(0, 3, "Set") == 0 ? "Cannot set " : "Cannot convert ";
        const auto records = capture.Records();
        // Has to be an ASSERT: with no record the accesses to records[0] below would read past the
        // end of the vector.
        ASSERT_EQ(records.size(), 1u) << testCase.name;
        EXPECT_EQ(records[0].level, LogLevel::SeverityError) << testCase.name;
        EXPECT_EQ(records[0].unit, "property") << testCase.name;
        EXPECT_EQ(records[0].function, testCase.name);
        EXPECT_EQ(records[0].text, verb + "GROUP" + testCase.message) << testCase.name;
    }
}

// The same base accessor is called on an object of another type, which shows that the name in the
// message comes from GetDataType and is not fixed text.
TEST(PropertyBase, ErrorNamesTheKindTheObjectReports)
{
    LogCapture capture;
    BareProperty property(DataType::BOOL);
    EXPECT_EQ(property.FloatValue(), 0.0f);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Cannot convert BOOL to a float value!"});
}

namespace {

using PropertyPointer = std::shared_ptr<Property>;

// Builds a property of the given kind behind the common base pointer, so that one table can mix
// kinds. The arguments are taken by value and copied into the constructor; the shared pointer lets
// the rows be copied out of their initializer list without copying the property.
template <typename Kind, typename... Arguments>
PropertyPointer Make(Arguments... arguments)
{
    return std::make_shared<Kind>(arguments...);
}

// Unequal to itself, so rows using it check results through text or through a value it was
// converted to.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Infinity = std::numeric_limits<double>::infinity();

// A record of the unit "property", as a table expects it.
struct Expected
{
    LogLevel::e level;
    std::string function;
    std::string text;
};

// Shortens the tables to function and text. The unit isn't a parameter because ExpectRecords
// demands "property" for each record.
Expected Error(const std::string& function, const std::string& text)
{
    return Expected{LogLevel::SeverityError, function, text};
}

Expected Warning(const std::string& function, const std::string& text)
{
    return Expected{LogLevel::SeverityWarning, function, text};
}

// Compares number, order and content of the records. An empty expected list therefore asserts
// silence.
void ExpectRecords(const LogCapture& capture, const std::vector<Expected>& expected, const std::string& label)
{
    const auto records = capture.Records();
    // On a mismatch this leaves the helper, not the calling test, and so keeps the loop from
    // indexing beyond the shorter list. The caller carries on with its next row.
    ASSERT_EQ(records.size(), expected.size()) << label;
    for (std::size_t index = 0; index < expected.size(); ++index)
    {
        EXPECT_EQ(records[index].level, expected[index].level) << label;
        EXPECT_EQ(records[index].unit, "property") << label;
        EXPECT_EQ(records[index].function, expected[index].function) << label;
        EXPECT_EQ(records[index].text, expected[index].text) << label;
    }
}

// Numbers joined by single blanks, as the vector and matrix text forms write them.
std::string Numbers(std::initializer_list<const char*> numbers)
{
    std::string text;
    for (const char* number : numbers)
    {
        text += (text.empty() ? "" : " ") + std::string(number);
    }
    return text;
}

// Writes sixteen numbers row by row. Indexes 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix,
// which is what index % 5 == 0 picks. Each number takes 12 characters and a blank separates them,
// so element n starts at character 13 * n; the translation row in the text-form test relies on
// that.
std::string IdentityText()
{
    std::string text;
    for (int index = 0; index < 16; ++index)
    {
        text += std::string(index ? " " : "") + (index % 5 == 0 ? "1.0000000000" : "0.0000000000");
    }
    return text;
}

// What arrays and groups did with the tracked properties: how many live, and which values were
// deleted in which order.
struct Census
{
    // Constructions minus destructions, counting clones and objects on the stack alike. Back at 0
    // means nothing leaked and nothing was deleted twice.
    int live = 0;
    // Grows with each destruction. Tests clear it before the step whose order they want to see.
    std::vector<int> deleted;
};

// An int property that reports to a census, to show what arrays and groups delete and clone.
class Tracked : public IntProperty
{
public:
    // Keeps a reference to the census, so the census must be declared before the property and
    // before the container that will delete it.
    Tracked(int value, Census& census)
        : IntProperty(value)
        , mCensus(census)
    {
        ++mCensus.live;
    }
    // Written out because a generated copy constructor would copy the reference without raising
    // the count, and the destructor would then drive live too low.
    Tracked(const Tracked& other)
        : IntProperty(other)
        , mCensus(other.mCensus)
    {
        ++mCensus.live;
    }
    // The IntProperty part is still intact while this body runs, so the value can be read here.
    // That makes the deletion order visible as plain numbers.
    ~Tracked() override
    {
        --mCensus.live;
        mCensus.deleted.push_back(IntValue());
    }
    // Without this override a container would store clones that don't report to the census, and
    // the live counts in the copy tests would miss them.
    Property* Clone() const override { return new Tracked(*this); }

private:
    Census& mCensus;
};

// Shows borrowed pointers as an array and a group of the given type, the way a delegate-backed
// property hands out its owner's elements.
class Borrowing : public BareProperty
{
public:
    // Copies the containers of pointers, not the properties they point at. Nothing here deletes
    // them, so their owner has to live longer than this object. The type is independent of the
    // contents, which lets a test offer the right elements under the wrong type.
    Borrowing(DataType::e type, const PropertyVector& elements, const PropertyMap& properties)
        : BareProperty(type)
        , mElements(elements)
        , mProperties(properties)
    {
    }
    PropertyVector ArrayValue() const override { return mElements; }
    PropertyMap GroupValue() const override { return mProperties; }

private:
    PropertyVector mElements;
    PropertyMap mProperties;
};

// Turns elements into their values, in order, so that deep copies can be compared by content where
// the pointers differ. The elements must not be null.
std::vector<int> IntValues(const PropertyVector& elements)
{
    std::vector<int> values;
    for (const Property* element : elements)
    {
        values.push_back(element->IntValue());
    }
    return values;
}

// The same for groups: keeps the ids as keys, so a value stored under the wrong id shows as a
// difference. Null values aren't allowed here either.
std::map<StringId, int> IntValues(const PropertyMap& properties)
{
    std::map<StringId, int> values;
    for (const auto& entry : properties)
    {
        values[entry.first] = entry.second->IntValue();
    }
    return values;
}

// A number format that groups digits and writes a decimal comma, made the global locale for
// the lifetime of the guard.
class CommaLocale
{
public:
    // std::locale::global installs the new locale and returns the old one, which is kept for the
    // destructor. The combined locale takes over ownership of the facet, so the new Punctuation
    // needs no delete.
    CommaLocale()
        : mPrevious(std::locale::global(std::locale(std::locale::classic(), new Punctuation)))
    {
    }
    // Restoring in the destructor also covers a test that returns early from an ASSERT. Otherwise
    // later tests would run with the comma format.
    ~CommaLocale() { std::locale::global(mPrevious); }

private:
    // With this format a stream would write 1234567 as "1.234.567" and 1.5 as "1,5", so text
    // produced through the global locale is easy to recognise.
    struct Punctuation : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The character with value 3, not the digit: groups of three digits, repeated to the left.
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale mPrevious;
};

}  // namespace

TEST(PropertyKinds, TextFormsAndClones)
{
    struct Case
    {
        std::string label;
        PropertyPointer property;
        std::string text;
        // False for values containing NaN, where even an exact copy compares unequal.
        bool equalsItsClone;
    };
    // SID records the text along with computing the id, so the id can be turned back into this
    // text. SIDHash computes the id alone, which is why the unknown row expects "<String not
    // found>".
    const std::string recorded = "recorded by the text-form test";
    // Floating-point values are written with ten decimals and no exponent. A float is widened
    // first, so 0.1f shows as 0.1000000015, and -0.00000000001 rounds to zero but keeps its sign.
    // In the translation row, element 12 starts at 12 * 13 = 156 and three numbers with two blanks
    // take 3 * 12 + 2 = 38 characters; replacing those leaves the final 1 in place, as osg keeps
    // the translation in the last row.
    const std::vector<Case> cases = {
        {"bool true", Make<BoolProperty>(true), "true", true},
        {"bool default", Make<BoolProperty>(), "false", true},
        {"int negative", Make<IntProperty>(-5), "-5", true},
        {"int lowest", Make<IntProperty>(std::numeric_limits<int>::min()), "-2147483648", true},
        {"int default", Make<IntProperty>(), "0", true},
        {"uint highest", Make<UIntProperty>(4294967295u), "4294967295", true},
        {"float 1.5", Make<FloatProperty>(1.5f), "1.5000000000", true},
        {"float 0.1 widened", Make<FloatProperty>(0.1f), "0.1000000015", true},
        {"float 1e20 in full", Make<FloatProperty>(1e20f), "100000002004087734272.0000000000", true},
        {"float NaN", Make<FloatProperty>(static_cast<float>(NaN)), "nan", false},
        {"double 1.5", Make<DoubleProperty>(1.5), "1.5000000000", true},
        {"double 0.1", Make<DoubleProperty>(0.1), "0.1000000000", true},
        {"double tiny negative", Make<DoubleProperty>(-0.00000000001), "-0.0000000000", true},
        {"double no grouping", Make<DoubleProperty>(1234567.0), "1234567.0000000000", true},
        {"double infinity", Make<DoubleProperty>(-Infinity), "-inf", true},
        {"double default", Make<DoubleProperty>(), "0.0000000000", true},
        {"string", Make<StringProperty>(std::string(" two  words ")), " two  words ", true},
        {"string default", Make<StringProperty>(), "", true},
        {"string id recorded", Make<StringIdProperty>(SID(recorded)), recorded, true},
        {"string id unknown", Make<StringIdProperty>(SIDHash("never recorded by anyone")), "<String not found>",
         true},
        {"string id default", Make<StringIdProperty>(), "", true},
        {"vec2 default", Make<Vec2Property>(), "0.0000000000 0.0000000000", true},
        {"vec3", Make<Vec3Property>(1, 2.5, -3), "1.0000000000 2.5000000000 -3.0000000000", true},
        {"vec4 widened", Make<Vec4Property>(0.1f, 0, 0, 1),
         "0.1000000015 0.0000000000 0.0000000000 1.0000000000", true},
        {"vec3d", Make<Vec3dProperty>(0.1, 0.2, 0.3), "0.1000000000 0.2000000000 0.3000000000", true},
        {"vec2 NaN", Make<Vec2Property>(NaN, 1), "nan 1.0000000000", false},
        {"quat default", Make<QuatProperty>(), "0.0000000000 0.0000000000 0.0000000000 1.0000000000", true},
        {"matrix default", Make<MatrixProperty>(), IdentityText(), true},
        {"matrix translation", Make<MatrixProperty>(osg::Matrixd::translate(1, 2, 3)),
         IdentityText().replace(12 * 13, 38, "1.0000000000 2.0000000000 3.0000000000"), true},
        {"array", Make<ArrayProperty>(PropertyVector{}), "Array", true},
        {"group", Make<GroupProperty>(), "Group", true},
    };
    for (const Case& testCase : cases)
    {
        EXPECT_EQ(testCase.property->StringValue(), testCase.text) << testCase.label;
        const Property& original = *testCase.property;
        // Clone hands over a raw pointer that the caller must delete, so it goes straight into an
        // owner before any check can fail.
        const std::unique_ptr<Property> owner(original.Clone());
        const Property& clone = *owner;
        EXPECT_NE(&clone, &original) << testCase.label;
        // Applied to a reference to a polymorphic class, typeid gives the type of the object
        // itself. A clone cut down to a base class would be caught here even if its text were
        // right.
        EXPECT_EQ(typeid(clone), typeid(original)) << testCase.label;
        EXPECT_EQ(clone.GetDataType(), original.GetDataType()) << testCase.label;
        EXPECT_EQ(clone.StringValue(), testCase.text) << testCase.label;
        EXPECT_EQ(clone == original, testCase.equalsItsClone) << testCase.label;
    }
}

TEST(PropertyKinds, DataTypeOfEveryKind)
{
    // Seventeen pairs, as many as the numbers 1 to 17 that the DataType test turns into names and
    // back. A new kind needs a row here.
    const std::vector<std::pair<PropertyPointer, DataType::e>> kinds = {
        {Make<ArrayProperty>(), DataType::ARRAY},     {Make<BoolProperty>(), DataType::BOOL},
        {Make<DoubleProperty>(), DataType::DOUBLE},   {Make<FloatProperty>(), DataType::FLOAT},
        {Make<GroupProperty>(), DataType::GROUP},     {Make<IntProperty>(), DataType::INT},
        {Make<MatrixProperty>(), DataType::MATRIX},   {Make<QuatProperty>(), DataType::QUAT},
        {Make<StringProperty>(), DataType::STRING},   {Make<StringIdProperty>(), DataType::STRINGID},
        {Make<UIntProperty>(), DataType::UINT},       {Make<Vec2Property>(), DataType::VEC2},
        {Make<Vec3Property>(), DataType::VEC3},       {Make<Vec4Property>(), DataType::VEC4},
        {Make<Vec2dProperty>(), DataType::VEC2D},     {Make<Vec3dProperty>(), DataType::VEC3D},
        {Make<Vec4dProperty>(), DataType::VEC4D},
    };
    for (const auto& kind : kinds)
    {
        EXPECT_EQ(kind.first->GetDataType(), kind.second) << DataType::ToString(kind.second);
    }
}

TEST(PropertyKinds, ScalarParsing)
{
    struct Case
    {
        std::string label;
        PropertyPointer property;
        std::string text;
        // The text form after parsing, not the raw input: "12abc" leaves the int 12, and
        // floating-point rows show ten decimals.
        std::string after;
    };
    // Number rows start at 7 so that "left alone" and "set to zero" look different. Empty or blank
    // text keeps the 7, letters give 0, and a number out of range gives the nearest limit:
    // "99999999999" becomes 2147483647. An unsigned "-1" wraps to 4294967295 instead. For bool,
    // "true" and "TRUE" mean true; the other texts in the table, "True", "1" and " true" among
    // them, set false.
    const std::vector<Case> cases = {
        {"bool true", Make<BoolProperty>(false), "true", "true"},
        {"bool upper case", Make<BoolProperty>(false), "TRUE", "true"},
        {"bool capitalised", Make<BoolProperty>(true), "True", "false"},
        {"bool yes", Make<BoolProperty>(true), "yes", "false"},
        {"bool one", Make<BoolProperty>(true), "1", "false"},
        {"bool blank first", Make<BoolProperty>(true), " true", "false"},
        {"bool empty", Make<BoolProperty>(true), "", "false"},
        {"int blanks around", Make<IntProperty>(7), " 42 ", "42"},
        {"int trailing letters", Make<IntProperty>(7), "12abc", "12"},
        {"int letters", Make<IntProperty>(7), "abc", "0"},
        {"int empty keeps", Make<IntProperty>(7), "", "7"},
        {"int blanks keep", Make<IntProperty>(7), "   ", "7"},
        {"int hex is decimal", Make<IntProperty>(7), "0x1A", "0"},
        {"int leading zero is decimal", Make<IntProperty>(7), "010", "10"},
        {"int exponent", Make<IntProperty>(7), "1e3", "1"},
        {"int comma", Make<IntProperty>(7), "3,5", "3"},
        {"int too large", Make<IntProperty>(7), "99999999999", "2147483647"},
        {"int too small", Make<IntProperty>(7), "-99999999999", "-2147483648"},
        {"uint minus one", Make<UIntProperty>(7u), "-1", "4294967295"},
        {"uint too large", Make<UIntProperty>(7u), "4294967296", "4294967295"},
        {"float exponent", Make<FloatProperty>(7.0f), "1e3", "1000.0000000000"},
        {"float beyond range", Make<FloatProperty>(7.0f), "1e39", FloatProperty(std::numeric_limits<float>::max()).StringValue()},
        {"float empty keeps", Make<FloatProperty>(7.0f), "", "7.0000000000"},
        {"double text form", Make<DoubleProperty>(7.0), "-0.2500000000", "-0.2500000000"},
        {"double nan", Make<DoubleProperty>(7.0), "nan", "0.0000000000"},
        {"double inf", Make<DoubleProperty>(7.0), "inf", "0.0000000000"},
        {"string copies", Make<StringProperty>(std::string("old")), " new text\t", " new text\t"},
        {"string id", Make<StringIdProperty>(), "parsed into an id", "parsed into an id"},
    };
    for (const Case& testCase : cases)
    {
        LogCapture capture;
        testCase.property->SetString(testCase.text);
        EXPECT_EQ(testCase.property->StringValue(), testCase.after) << testCase.label;
        // Text that can't be read is handled without a log record, so a caller learns of it from
        // the value alone.
        EXPECT_TRUE(capture.Records().empty()) << testCase.label;
    }
    // The row above compares text; this compares the number, showing that SetString stores the
    // same id SID gives for the text.
    StringIdProperty id;
    id.SetString("parsed again");
    EXPECT_EQ(id.StringIdValue(), SID("parsed again"));
}

TEST(PropertyKinds, VectorQuatAndMatrixParsing)
{
    struct Case
    {
        std::string label;
        PropertyPointer property;
        std::string text;
        std::string after;
    };
    // The default osg matrix is the identity. 0.1 is put in one element because it has no exact
    // binary form: had the kept element passed through a float, it would print as 0.1000000015.
    osg::Matrixd tenth;
    tenth(0, 0) = 0.1;
    // Chosen to expose a detour through float. Near five million, neighbouring floats are 0.5
    // apart, so 5000000.3 would come back as 5000000.5.
    const osg::Matrixd far = osg::Matrixd::translate(5000000.3, 0.1, -2.7);
    const std::string sixteen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    // Each of the first nine numbers is 12 characters long, so substr(13) drops "1.0000000000 "
    // and leaves the text from the second number on.
    const std::string sixteenText = Numbers({"1.0000000000", "2.0000000000", "3.0000000000", "4.0000000000",
                                             "5.0000000000", "6.0000000000", "7.0000000000", "8.0000000000",
                                             "9.0000000000", "10.0000000000", "11.0000000000", "12.0000000000",
                                             "13.0000000000", "14.0000000000", "15.0000000000", "16.0000000000"});
    // The text is cut at single blanks and the pieces are counted first: too few change nothing,
    // extra ones are ignored. A blank piece keeps its component, so " 1 2" gives "", "1" and "2",
    // which leaves x at 5 and sets y to 1. In the last row the leading blank makes the first piece
    // empty and the added 16 brings the count to seventeen; the first element stays 0.1 and the
    // rest are read as 2 to 16.
    const std::vector<Case> cases = {
        {"extra numbers ignored", Make<Vec2Property>(5, 6), "1 2 3", "1.0000000000 2.0000000000"},
        {"too few numbers", Make<Vec2Property>(5, 6), "7", "5.0000000000 6.0000000000"},
        {"empty text", Make<Vec2Property>(5, 6), "", "5.0000000000 6.0000000000"},
        {"leading blank keeps x", Make<Vec2Property>(5, 6), " 1 2", "5.0000000000 1.0000000000"},
        {"double blank keeps y", Make<Vec2Property>(5, 6), "1  2", "1.0000000000 6.0000000000"},
        {"tab piece keeps x", Make<Vec2dProperty>(5, 6), "\t 4", "5.0000000000 4.0000000000"},
        {"letters read as zero", Make<Vec2Property>(5, 6), "a b", "0.0000000000 0.0000000000"},
        {"comma ends a number", Make<Vec2Property>(5, 6), "1,5 2", "1.0000000000 2.0000000000"},
        {"float precision", Make<Vec3Property>(), "0.1000000000 0.2000000000 0.3000000000",
         "0.1000000015 0.2000000030 0.3000000119"},
        {"double precision", Make<Vec4dProperty>(), "0.1 0.2 0.3 0.4",
         "0.1000000000 0.2000000000 0.3000000000 0.4000000000"},
        {"vec4 too few", Make<Vec4Property>(1, 2, 3, 4), "9 9 9",
         "1.0000000000 2.0000000000 3.0000000000 4.0000000000"},
        {"quat three numbers", Make<QuatProperty>(), "1 2 3", QuatProperty().StringValue()},
        {"quat four numbers", Make<QuatProperty>(), "0.5 -0.5 0.5 -0.5",
         "0.5000000000 -0.5000000000 0.5000000000 -0.5000000000"},
        {"matrix fifteen numbers", Make<MatrixProperty>(), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", IdentityText()},
        {"matrix seventeen numbers", Make<MatrixProperty>(), sixteen + " 17", sixteenText},
        {"matrix own text", Make<MatrixProperty>(), IdentityText(), IdentityText()},
        {"matrix read as double", Make<MatrixProperty>(), MatrixProperty(far).StringValue(),
         MatrixProperty(far).StringValue()},
        {"matrix blank keeps element exactly", Make<MatrixProperty>(tenth), " " + sixteen.substr(2) + " 16",
         "0.1000000000 " + sixteenText.substr(13)},
    };
    for (const Case& testCase : cases)
    {
        LogCapture capture;
        testCase.property->SetString(testCase.text);
        EXPECT_EQ(testCase.property->StringValue(), testCase.after) << testCase.label;
        // Too few numbers and unreadable pieces are ignored silently, as with the scalars.
        EXPECT_TRUE(capture.Records().empty()) << testCase.label;
    }
}

TEST(PropertyKinds, TextStaysClassicUnderAnotherGlobalLocale)
{
    // Has to exist before the conversions below run. Text that followed the global locale would
    // come out here as "1.234,5000000000".
    const CommaLocale comma;
    DoubleProperty number(1234.5);
    EXPECT_EQ(number.StringValue(), "1234.5000000000");
    // Covers the reading direction: under the guard's format the point separates thousands and
    // isn't a decimal point, so a reader using the global locale couldn't return 2.5.
    number.SetString("2.5");
    EXPECT_EQ(number.DoubleValue(), 2.5);
    IntProperty integer(1234567);
    EXPECT_EQ(integer.StringValue(), "1234567");
    Vec2Property vector;
    vector.SetString("1.5 2.5");
    EXPECT_EQ(vector.StringValue(), "1.5000000000 2.5000000000");
    // fromString is called directly as well, since the properties above reach text conversion
    // through their own SetString.
    float target = 0;
    EXPECT_TRUE(fromString(target, "0.5", std::dec));
    EXPECT_EQ(target, 0.5f);
}

namespace {

// One call of fromString: the input, what the target held before, the result returned, and what
// the target holds afterwards.
template <typename T>
struct ReadCase
{
    std::string text;
    // Must differ from the expected value after a failure, or a write of that value would go
    // unnoticed.
    T before;
    bool read;
    T after;
};

// The type has to be named by the caller, because a braced list alone gives the compiler nothing
// to deduce it from.
template <typename T>
void ExpectReads(const std::vector<ReadCase<T>>& cases)
{
    for (const ReadCase<T>& testCase : cases)
    {
        T target = testCase.before;
        // The quotes in the label make blanks and empty text visible when a row fails.
        EXPECT_EQ(fromString(target, testCase.text, std::dec), testCase.read) << "'" << testCase.text << "'";
        EXPECT_EQ(target, testCase.after) << "'" << testCase.text << "'";
    }
}

}  // namespace

TEST(FromString, ReadsTheLeadingNumberAndReportsFailure)
{
    // Three failures leave three different targets. Without a character to read, the 7 stays; with
    // characters but no number, it becomes 0; with a number out of range, it becomes the nearest
    // limit. Trailing characters are no failure: "0x1A" read as decimal stops after the 0 and
    // succeeds. The lowest int is written as a subtraction because 2147483648 doesn't fit an int
    // literal.
    ExpectReads<int>({
        {"42", 7, true, 42},
        {" 42 ", 7, true, 42},
        {"12abc", 7, true, 12},
        {"0x1A", 7, true, 0},
        {"", 7, false, 7},
        {" \t", 7, false, 7},
        {"abc", 7, false, 0},
        {"-", 7, false, 0},
        {"2147483648", 7, false, 2147483647},
        {"-2147483649", 7, false, -2147483647 - 1},
    });
    // A minus sign is accepted and the value wraps, so "-1" succeeds with 4294967295. The value
    // 4294967296 is one too large; it fails and leaves the limit, the same number with the
    // opposite result.
    ExpectReads<unsigned int>({
        {"-1", 7u, true, 4294967295u},
        {"4294967295", 7u, true, 4294967295u},
        {"4294967296", 7u, false, 4294967295u},
        {"nan", 7u, false, 0u},
    });
    // Beyond the range the target gets the largest finite value with the sign of the input, not
    // infinity. The words "inf" and "nan" aren't numbers for this reader: they fail and write 0.
    ExpectReads<float>({
        {"1e3", 7.0f, true, 1000.0f},
        {"0.1", 7.0f, true, 0.1f},
        {"1e39", 7.0f, false, std::numeric_limits<float>::max()},
        {"-1e39", 7.0f, false, -std::numeric_limits<float>::max()},
        {"inf", 7.0f, false, 0.0f},
    });
    // A comma ends the number, so "3,5" succeeds with 3. Empty text fails and keeps the 7.
    ExpectReads<double>({
        {"0.1", 7.0, true, 0.1},
        {"3,5", 7.0, true, 3.0},
        {"nan", 7.0, false, 0.0},
        {"", 7.0, false, 7.0},
    });
}

TEST(Split, CutsAtEveryDelimiterAndDropsOnlyAFinalEmptyPiece)
{
    struct Case
    {
        std::string text;
        char delimiter;
        std::vector<std::string> pieces;
    };
    // Behaves like repeated std::getline: a delimiter ends a piece, and text after the last
    // delimiter counts only if there is some. So "1 " gives one piece, "1  " gives "1" and an
    // empty one, and " " gives a single empty piece. The vector parser depends on the empty pieces
    // at the front and in the middle, since they hold a component's place.
    const std::vector<Case> cases = {
        {"1 2 3", ' ', {"1", "2", "3"}},
        {" 1", ' ', {"", "1"}},
        {"1  2", ' ', {"1", "", "2"}},
        {"1 ", ' ', {"1"}},
        {"1  ", ' ', {"1", ""}},
        {" ", ' ', {""}},
        {"", ' ', {}},
        {"a:b::c", ':', {"a", "b", "", "c"}},
        {"tab\tand\nline stay", ' ', {"tab\tand\nline", "stay"}},
    };
    for (const Case& testCase : cases)
    {
        EXPECT_EQ(split(testCase.text, testCase.delimiter), testCase.pieces) << "'" << testCase.text << "'";
    }
    // The overload with a vector appends and returns that same vector. What was in it stays, and
    // the second call adds "c" behind "a" and "b", so callers wanting a fresh result must empty it
    // first.
    std::vector<std::string> pieces{"kept"};
    EXPECT_EQ(&split("a b", ' ', pieces), &pieces);
    split("c", ' ', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "b", "c"}));
}

TEST(PropertyKinds, ScalarAccessorsConvertOrRefuse)
{
    struct Case
    {
        std::string label;
        // Carries its own value checks, so one row can make several calls in sequence on one
        // object.
        std::function<void()> run;
        // In the order of the calls. An empty list states that the conversions happen without a
        // log record.
        std::vector<Expected> records;
    };
    // Conversions fall into three groups: silent, done with a warning, and refused with an error.
    // A refusal returns the neutral value from a getter and leaves the stored value alone in a
    // setter.
    const std::vector<Case> cases = {
        {"int as uint", [] { EXPECT_EQ(IntProperty(-1).UIntValue(), 4294967295u); }, {}},
        {"uint as int", [] { EXPECT_EQ(UIntProperty(4294967295u).IntValue(), -1); }, {}},
        {"int from uint bits",
         [] {
             // The bits are kept and reread as signed: 4294967295 has all 32 bits set and becomes
             // -1, while 2147483648 has just the top bit and becomes the lowest int. No warning is
             // expected, unlike for the floating-point setters.
             IntProperty value;
             value.SetUInt(4294967295u);
             EXPECT_EQ(value.IntValue(), -1);
             value.SetUInt(2147483648u);
             EXPECT_EQ(value.IntValue(), std::numeric_limits<int>::min());
         },
         {}},
        {"int as float rounds",
         [] {
             // 16777217 is 2^24 + 1, the first whole number a float can't hold, and rounds to
             // 16777216. A double holds any 32-bit integer exactly.
             EXPECT_EQ(IntProperty(16777217).FloatValue(), 16777216.0f);
             EXPECT_EQ(IntProperty(16777217).DoubleValue(), 16777217.0);
             EXPECT_EQ(UIntProperty(4294967295u).DoubleValue(), 4294967295.0);
         },
         {}},
        {"int from float truncates",
         [] {
             // The fraction is cut off towards zero, so -2.9 gives -2 and not -3. Each call warns,
             // which makes two records.
             IntProperty value;
             value.SetFloat(2.9f);
             EXPECT_EQ(value.IntValue(), 2);
             value.SetFloat(-2.9f);
             EXPECT_EQ(value.IntValue(), -2);
         },
         {Warning("SetFloat", "Setting int property from float value!"),
          Warning("SetFloat", "Setting int property from float value!")}},
        {"int from double out of range",
         [] {
             // The range applies after the fraction is cut: 2147483647.9 and -2147483648.9 still
             // fit. 2147483648.0, NaN and infinity don't fit, and they give the lowest int
             // whatever their sign.
             IntProperty value;
             value.SetDouble(2147483647.9);
             EXPECT_EQ(value.IntValue(), 2147483647);
             value.SetDouble(-2147483648.9);
             EXPECT_EQ(value.IntValue(), std::numeric_limits<int>::min());
             value.SetDouble(2147483648.0);
             EXPECT_EQ(value.IntValue(), std::numeric_limits<int>::min());
             value.SetDouble(NaN);
             EXPECT_EQ(value.IntValue(), std::numeric_limits<int>::min());
             value.SetFloat(static_cast<float>(Infinity));
             EXPECT_EQ(value.IntValue(), std::numeric_limits<int>::min());
         },
         {Warning("SetDouble", "Setting int property from double value!"),
          Warning("SetDouble", "Setting int property from double value!"),
          Warning("SetDouble", "Setting int property from double value!"),
          Warning("SetDouble", "Setting int property from double value!"),
          Warning("SetFloat", "Setting int property from float value!")}},
        {"uint from double modulo 2^32",
         [] {
             // Cuts the fraction, then keeps the low 32 bits: -1.5 becomes -1 and so 4294967295;
             // 4294967301.7 becomes 4294967301 - 4294967296 = 5. 9223372036854774784 is 2^63 -
             // 1024, the largest double below 2^63, and leaves 2^32 - 1024 = 4294966272. At 2^63
             // the result is 0.
             UIntProperty value;
             value.SetDouble(-1.5);
             EXPECT_EQ(value.UIntValue(), 4294967295u);
             value.SetDouble(4294967301.7);
             EXPECT_EQ(value.UIntValue(), 5u);
             value.SetDouble(9223372036854774784.0);
             EXPECT_EQ(value.UIntValue(), 4294966272u);
             value.SetDouble(9223372036854775808.0);
             EXPECT_EQ(value.UIntValue(), 0u);
         },
         {Warning("SetDouble", "Setting unsigned int property from double value!"),
          Warning("SetDouble", "Setting unsigned int property from double value!"),
          Warning("SetDouble", "Setting unsigned int property from double value!"),
          Warning("SetDouble", "Setting unsigned int property from double value!")}},
        {"uint from float NaN",
         [] {
             // Starts at 7 so the 0 is known to have been written and not left over.
             UIntProperty value(7u);
             value.SetFloat(static_cast<float>(NaN));
             EXPECT_EQ(value.UIntValue(), 0u);
         },
         {Warning("SetFloat", "Setting unsigned int property from float value!")}},
        {"uint refuses int",
         [] {
             // The directions aren't symmetric: an int property accepts SetUInt and a uint
             // property answers IntValue, yet a uint property refuses SetInt and keeps its value,
             // even for a 5 that would fit.
             UIntProperty value(7u);
             value.SetInt(5);
             EXPECT_EQ(value.UIntValue(), 7u);
         },
         {Error("SetInt", "Cannot set UINT to an int value!")}},
        {"double refuses int", [] { EXPECT_EQ(DoubleProperty(3.99).IntValue(), 0); },
         {Error("IntValue", "Cannot convert DOUBLE to an int value!")}},
        {"double as uint truncates silently",
         [] {
             // The getter follows the same modulo rule as the uint setter but logs nothing,
             // whereas IntValue on a double is refused outright. NaN and -1e30, far below the
             // signed 64-bit range, both give 0.
             EXPECT_EQ(DoubleProperty(3.99).UIntValue(), 3u);
             EXPECT_EQ(DoubleProperty(-1.0).UIntValue(), 4294967295u);
             EXPECT_EQ(DoubleProperty(NaN).UIntValue(), 0u);
             EXPECT_EQ(DoubleProperty(-1e30).UIntValue(), 0u);
         },
         {}},
        {"float and double convert precision",
         [] {
             // A float stored in a double keeps the float's rounding, so the result equals 0.1f
             // widened and not 0.1. In the other direction the extra digits are lost on storing,
             // which the last check shows by reading the narrowed value back as a double.
             DoubleProperty widened;
             widened.SetFloat(0.1f);
             EXPECT_EQ(widened.DoubleValue(), static_cast<double>(0.1f));
             EXPECT_EQ(DoubleProperty(0.1).FloatValue(), 0.1f);
             FloatProperty narrowed;
             narrowed.SetDouble(0.1);
             EXPECT_EQ(narrowed.FloatValue(), 0.1f);
             EXPECT_EQ(narrowed.DoubleValue(), static_cast<double>(0.1f));
         },
         {}},
        {"float refuses integers",
         [] {
             // The records must come in the order of the three refused calls. The final FloatValue
             // is the kind's own getter and adds none.
             FloatProperty value(2.5f);
             EXPECT_EQ(value.UIntValue(), 0u);
             EXPECT_EQ(value.IntValue(), 0);
             value.SetInt(1);
             EXPECT_EQ(value.FloatValue(), 2.5f);
         },
         {Error("UIntValue", "Cannot convert FLOAT to a UInt value!"),
          Error("IntValue", "Cannot convert FLOAT to an int value!"),
          Error("SetInt", "Cannot set FLOAT to an int value!")}},
        {"bool refuses numbers",
         [] {
             // Starts as true and is offered 0, so a setter that converted the number would turn
             // it false.
             BoolProperty value(true);
             EXPECT_EQ(value.FloatValue(), 0.0f);
             value.SetInt(0);
             EXPECT_TRUE(value.BoolValue());
         },
         {Error("FloatValue", "Cannot convert BOOL to a float value!"),
          Error("SetInt", "Cannot set BOOL to an int value!")}},
        {"string answers its id only",
         [] {
             // Asking a string property for its id also records the text. The order matters: the
             // reverse lookup by SIDHash on the next line finds the text only because
             // StringIdValue ran first.
             StringProperty value(std::string("answered by id"));
             EXPECT_EQ(value.StringIdValue(), SIDHash("answered by id"));
             EXPECT_EQ(GetStringFromSID(SIDHash("answered by id")), "answered by id");
             value.SetStringId(5);
             value.SetVec3(osg::Vec3f(1, 2, 3));
             EXPECT_EQ(value.StringValue(), "answered by id");
         },
         {Error("SetStringId", "Cannot set STRING to a StringId value!"),
          Error("SetVec3", "Cannot set STRING to a vec3 value!")}},
        {"string id",
         [] {
             // A StringId compares with unsigned numbers, yet the property doesn't answer
             // UIntValue. The id has to be read through StringIdValue.
             StringIdProperty value;
             value.SetStringId(42);
             EXPECT_EQ(value.StringIdValue(), 42u);
             EXPECT_EQ(value.UIntValue(), 0u);
         },
         {Error("UIntValue", "Cannot convert STRINGID to a UInt value!")}},
        {"no kind stores a char",
         [] {
             // 65 would be a plausible character code, but it isn't converted: the getter gives
             // the null character and the setter leaves the 65.
             IntProperty value(65);
             EXPECT_EQ(value.CharValue(), '\0');
             value.SetChar('x');
             EXPECT_EQ(value.IntValue(), 65);
         },
         {Error("CharValue", "Cannot convert INT to a char value!"),
          Error("SetChar", "Cannot set INT to a char value!")}},
        {"quat and matrix answer only their own",
         [] {
             // Four matching components aren't enough for a quat to answer as a vec4, nor is a
             // rotation derived from a matrix or the reverse. After the refused SetMatrix the
             // original quat is still there.
             QuatProperty rotation(0, 0, 1, 0);
             EXPECT_EQ(rotation.Vec4Value(), osg::Vec4f());
             rotation.SetMatrix(osg::Matrixd::translate(1, 2, 3));
             EXPECT_EQ(rotation.QuatValue(), osg::Quat(0, 0, 1, 0));
             MatrixProperty matrix(osg::Matrixd::translate(1, 2, 3));
             EXPECT_EQ(matrix.QuatValue(), osg::Quat());
             matrix.SetMatrix(osg::Matrixd::scale(2, 2, 2));
             EXPECT_EQ(matrix.MatrixValue(), osg::Matrixd::scale(2, 2, 2));
         },
         {Error("Vec4Value", "Cannot convert QUAT to a vec4 value!"),
          Error("SetMatrix", "Cannot set QUAT to a matrix value!"),
          Error("QuatValue", "Cannot convert MATRIX to a quat value!")}},
    };
    for (const Case& testCase : cases)
    {
        LogCapture capture;
        testCase.run();
        ExpectRecords(capture, testCase.records, testCase.label);
    }
}

TEST(PropertyKinds, SetFromReadsTheOthersGetterOfTheOwnKind)
{
    struct Case
    {
        std::string label;
        PropertyPointer target;
        PropertyPointer source;
        // What SetFrom returns. It is true even when the source refused the getter and a neutral
        // value was taken over, so true doesn't mean that a useful value arrived.
        bool taken;
        std::string after;
        std::vector<Expected> records;
    };
    // Hashed without recording the text, so that turning the id into a string yields "<String not
    // found>".
    const StringId unknownId = SIDHash("an id nobody recorded");
    osg::Matrixd rotation = osg::Matrixd::rotate(osg::Quat(0, 0, 1, 0));
    // The target calls the getter of its own kind on the source and stores the answer. From a
    // float an int gets 0, because FLOAT refuses IntValue, and the 7 is lost. From the double 7.8
    // a uint gets 7 without a warning, since the source's getter converts and the warning setter
    // isn't involved. A string target refuses an int with false and keeps its text, and taking a
    // string from an id works but logs an error about the cost.
    const std::vector<Case> cases = {
        {"int from float", Make<IntProperty>(7), Make<FloatProperty>(2.5f), true, "0",
         {Error("IntValue", "Cannot convert FLOAT to an int value!")}},
        {"int from uint bits", Make<IntProperty>(7), Make<UIntProperty>(4294967295u), true, "-1", {}},
        {"uint from double without warning", Make<UIntProperty>(1u), Make<DoubleProperty>(7.8), true, "7", {}},
        {"uint from int bits", Make<UIntProperty>(1u), Make<IntProperty>(-2), true, "4294967294", {}},
        {"float from bool", Make<FloatProperty>(7.0f), Make<BoolProperty>(true), true, "0.0000000000",
         {Error("FloatValue", "Cannot convert BOOL to a float value!")}},
        {"float from int", Make<FloatProperty>(7.0f), Make<IntProperty>(3), true, "3.0000000000", {}},
        {"double from float", Make<DoubleProperty>(), Make<FloatProperty>(0.1f), true, "0.1000000015", {}},
        {"bool from bool", Make<BoolProperty>(false), Make<BoolProperty>(true), true, "true", {}},
        {"bool from int", Make<BoolProperty>(true), Make<IntProperty>(1), true, "false",
         {Error("BoolValue", "Cannot convert INT to a bool value!")}},
        {"string from string", Make<StringProperty>(), Make<StringProperty>(std::string("copied")), true, "copied",
         {}},
        {"string from int refused", Make<StringProperty>(std::string("kept")), Make<IntProperty>(3), false, "kept",
         {}},
        {"string from unknown id", Make<StringProperty>(), Make<StringIdProperty>(unknownId), true,
         "<String not found>", {Error("SetFrom", "Setting String Property from StringID property. Costly!")}},
        {"string id from string", Make<StringIdProperty>(), Make<StringProperty>(std::string("named by a string")),
         true, "named by a string", {}},
        {"vec2 from vec4", Make<Vec2Property>(), Make<Vec4Property>(1, 2, 3, 4), true,
         "1.0000000000 2.0000000000", {}},
        {"vec3d from vec3", Make<Vec3dProperty>(), Make<Vec3Property>(0.5, 1, 2), true,
         "0.5000000000 1.0000000000 2.0000000000", {}},
        {"vec4 from vec2", Make<Vec4Property>(1, 2, 3, 4), Make<Vec2Property>(1, 2), true,
         "0.0000000000 0.0000000000 0.0000000000 0.0000000000",
         {Error("Vec4Value", "Cannot convert VEC2 to a vec4 value!")}},
        {"quat from vec4d", Make<QuatProperty>(1, 0, 0, 0), Make<Vec4dProperty>(1, 2, 3, 4), true,
         QuatProperty().StringValue(), {Error("QuatValue", "Cannot convert VEC4D to a quat value!")}},
        {"matrix from matrix", Make<MatrixProperty>(), Make<MatrixProperty>(rotation), true,
         MatrixProperty(rotation).StringValue(), {}},
    };
    for (const Case& testCase : cases)
    {
        LogCapture capture;
        EXPECT_EQ(testCase.target->SetFrom(*testCase.source), testCase.taken) << testCase.label;
        // Read while the capture is still open, so the text form must not add a record of its own.
        EXPECT_EQ(testCase.target->StringValue(), testCase.after) << testCase.label;
        ExpectRecords(capture, testCase.records, testCase.label);
    }
}

TEST(PropertyKinds, EqualityNeedsTheSameKindButForTheStringKinds)
{
    struct Case
    {
        std::string label;
        PropertyPointer left;
        PropertyPointer right;
        bool equal;
    };
    // A NaN element in an otherwise equal matrix. osg compares matrices through "less than", and
    // NaN is neither less nor greater than 0, so the row below expects equality; the float row
    // with NaN expects the opposite.
    osg::Matrixd withNaN;
    withNaN(2, 1) = NaN;
    // Values that would match after conversion are still unequal across kinds: int 5 and uint 5,
    // or the vec4d 0 0 0 1 and the default quat. String and string id are the exception and must
    // agree in both directions, as either side may be the left operand. An id of 5 isn't equal to
    // a uint 5.
    const std::vector<Case> cases = {
        {"int and uint", Make<IntProperty>(5), Make<UIntProperty>(5u), false},
        {"float and double", Make<FloatProperty>(1.0f), Make<DoubleProperty>(1.0), false},
        {"int and int", Make<IntProperty>(5), Make<IntProperty>(5), true},
        {"int and other int", Make<IntProperty>(5), Make<IntProperty>(6), false},
        {"float NaN", Make<FloatProperty>(static_cast<float>(NaN)), Make<FloatProperty>(static_cast<float>(NaN)),
         false},
        {"signed zeros", Make<DoubleProperty>(0.0), Make<DoubleProperty>(-0.0), true},
        {"bool", Make<BoolProperty>(true), Make<BoolProperty>(true), true},
        {"string and string", Make<StringProperty>(std::string("abc")), Make<StringProperty>(std::string("abc")),
         true},
        {"string and longer string", Make<StringProperty>(std::string("abc")),
         Make<StringProperty>(std::string("abc ")), false},
        {"string and its id", Make<StringProperty>(std::string("abc")), Make<StringIdProperty>(SID("abc")), true},
        {"id and its string", Make<StringIdProperty>(SID("abc")), Make<StringProperty>(std::string("abc")), true},
        {"id and other string", Make<StringIdProperty>(SID("abc")), Make<StringProperty>(std::string("abd")),
         false},
        {"string and int", Make<StringProperty>(std::string("5")), Make<IntProperty>(5), false},
        {"id and uint", Make<StringIdProperty>(5u), Make<UIntProperty>(5u), false},
        {"vec3 and vec3d", Make<Vec3Property>(1, 2, 3), Make<Vec3dProperty>(1, 2, 3), false},
        {"vec3 and vec3", Make<Vec3Property>(1, 2, 3), Make<Vec3Property>(1, 2, 3), true},
        {"vec3 and vec4", Make<Vec3Property>(1, 2, 3), Make<Vec4Property>(1, 2, 3, 0), false},
        {"vec4d and quat", Make<Vec4dProperty>(0, 0, 0, 1), Make<QuatProperty>(), false},
        {"quat and quat", Make<QuatProperty>(1, 2, 3, 4), Make<QuatProperty>(1, 2, 3, 4), true},
        {"matrices with NaN", Make<MatrixProperty>(withNaN), Make<MatrixProperty>(), true},
        {"matrices differing", Make<MatrixProperty>(osg::Matrixd::translate(0, 0, 1)), Make<MatrixProperty>(),
         false},
        {"empty arrays", Make<ArrayProperty>(), Make<ArrayProperty>(), true},
        {"empty groups", Make<GroupProperty>(), Make<GroupProperty>(), true},
        {"empty array and group", Make<ArrayProperty>(), Make<GroupProperty>(), false},
    };
    for (const Case& testCase : cases)
    {
        LogCapture capture;
        EXPECT_EQ(*testCase.left == *testCase.right, testCase.equal) << testCase.label;
        // Comparing kinds that don't convert must stay silent, so the type has to be checked
        // before a typed getter of the other side is called.
        EXPECT_TRUE(capture.Records().empty()) << testCase.label;
    }
}

TEST(PropertyKinds, ComparingAStringWithAnIdRecordsTheText)
{
    // Must not be recorded anywhere else in the test program, or the check before the comparison
    // fails.
    const std::string text = "recorded only by comparing";
    const StringIdProperty id(SIDHash(text));
    // Establishes that the text is unknown beforehand. Without this the last line could pass
    // because of an earlier recording.
    ASSERT_EQ(GetStringFromSID(SIDHash(text)), "<String not found>");
    // The string is the left operand. Comparing takes its id, which records the text as a side
    // effect, and the lookup that follows depends on that.
    EXPECT_TRUE(StringProperty(text) == id);
    EXPECT_EQ(GetStringFromSID(SIDHash(text)), text);
}

namespace {

// The components of any osg vector as doubles, for comparing views of another size or precision.
template <typename Vec>
std::vector<double> ComponentsOf(const Vec& value)
{
    return std::vector<double>(value.ptr(), value.ptr() + Vec::num_components);
}

// One typed vector getter or setter in a form that tables can hold. VectorGetters must keep its
// order, the float views of size 2, 3 and 4 and then the double views, because a test picks an
// entry by position.
struct VectorAccessor
{
    std::string name;
    std::string suffix;
    // Compared with the size of the kind under test to decide whether the call should work or be
    // refused.
    int size;
    // Setters return an empty vector, so that getters and setters fit the same type.
    std::function<std::vector<double>(Property&)> call;
};

// Each getter returns what it read; each setter writes 9, 8, 7 and 6 as far as its size goes.
const std::vector<VectorAccessor> VectorGetters = {
    {"Vec2Value", " to a vec2 value!", 2, [](Property& p) { return ComponentsOf(p.Vec2Value()); }},
    {"Vec3Value", " to a vec3 value!", 3, [](Property& p) { return ComponentsOf(p.Vec3Value()); }},
    {"Vec4Value", " to a vec4 value!", 4, [](Property& p) { return ComponentsOf(p.Vec4Value()); }},
    {"Vec2dValue", " to a vec2d value!", 2, [](Property& p) { return ComponentsOf(p.Vec2dValue()); }},
    {"Vec3dValue", " to a vec3d value!", 3, [](Property& p) { return ComponentsOf(p.Vec3dValue()); }},
    {"Vec4dValue", " to a vec4d value!", 4, [](Property& p) { return ComponentsOf(p.Vec4dValue()); }},
};

// The written values 9, 8, 7 and 6 differ from the sample's 1.5 to 4.5 in each position, so a
// partly applied setter can't pass for an untouched property.
const std::vector<VectorAccessor> VectorSetters = {
    {"SetVec2", " to a vec2 value!", 2, [](Property& p) { p.SetVec2(osg::Vec2f(9, 8)); return std::vector<double>(); }},
    {"SetVec3", " to a vec3 value!", 3, [](Property& p) { p.SetVec3(osg::Vec3f(9, 8, 7)); return std::vector<double>(); }},
    {"SetVec4", " to a vec4 value!", 4, [](Property& p) { p.SetVec4(osg::Vec4f(9, 8, 7, 6)); return std::vector<double>(); }},
    {"SetVec2D", " to a vec2d value!", 2, [](Property& p) { p.SetVec2D(osg::Vec2d(9, 8)); return std::vector<double>(); }},
    {"SetVec3D", " to a vec3d value!", 3, [](Property& p) { p.SetVec3D(osg::Vec3d(9, 8, 7)); return std::vector<double>(); }},
    {"SetVec4D", " to a vec4d value!", 4, [](Property& p) { p.SetVec4D(osg::Vec4d(9, 8, 7, 6)); return std::vector<double>(); }},
};

// Holds no state: each test body builds its own properties. It exists to carry the kind as a type
// parameter.
template <typename Kind>
class VectorKind : public ::testing::Test
{
};

using VectorKinds =
    ::testing::Types<Vec2Property, Vec3Property, Vec4Property, Vec2dProperty, Vec3dProperty, Vec4dProperty>;
// Runs each TYPED_TEST of this suite once per listed kind, and has to stand before them. A new
// vector kind is covered by adding it to the list.
TYPED_TEST_SUITE(VectorKind, VectorKinds);

// Components 1.5, 2.5, 3.5, 4.5 as far as the kind has them: exact in both precisions.
template <typename Kind>
typename Kind::ValueType Sample()
{
    typename Kind::ValueType value;
    // The kind states its own size, so a Vec2Property gets 1.5 and 2.5 and a Vec4Property all four
    // values. Being exact as float and double, they allow comparison without a tolerance.
    for (int index = 0; index < Kind::Size; ++index)
    {
        value[index] = static_cast<typename Kind::Scalar>(index + 1.5);
    }
    return value;
}

}  // namespace

TYPED_TEST(VectorKind, Constructors)
{
    using Kind = TypeParam;
    const auto sample = Sample<Kind>();
    // Two components are the one size that each of these kinds can show.
    EXPECT_EQ(Kind().Vec2dValue(), osg::Vec2d());
    EXPECT_EQ(ComponentsOf(Kind(sample).Vec4dValue()), ComponentsOf(Kind(sample.ptr()).Vec4dValue()));
    // Compares the stored components for each size. The Vec4d view used above is refused by kinds
    // with fewer than four components and is then zeros.
    EXPECT_TRUE(Kind(sample) == Kind(sample.ptr()));
    // Needs to be if constexpr: a branch with the wrong number of arguments would otherwise have
    // to compile for each kind, although the kind has no such constructor.
    if constexpr (Kind::Size == 2)
    {
        EXPECT_TRUE(Kind(1.5, 2.5) == Kind(sample));
    }
    else if constexpr (Kind::Size == 3)
    {
        EXPECT_TRUE(Kind(1.5, 2.5, 3.5) == Kind(sample));
    }
    else
    {
        EXPECT_TRUE(Kind(1.5, 2.5, 3.5, 4.5) == Kind(sample));
        // A default four-component vector ends in 0, unlike a default quat, which ends in 1.
        EXPECT_EQ(Kind().Vec4Value(), osg::Vec4f());
    }
}

TYPED_TEST(VectorKind, ViewsOfEverySmallerSizeSettersOfTheOwnSizeOnly)
{
    using Kind = TypeParam;
    const std::string kindName = DataType::ToString(Kind().GetDataType());
    const std::vector<double> components = {1.5, 2.5, 3.5, 4.5};
    for (const VectorAccessor& getter : VectorGetters)
    {
        // A fresh property and capture for each getter, so a record can be tied to one call.
        Kind property(Sample<Kind>());
        LogCapture capture;
        const std::vector<double> view = getter.call(property);
        // A vector shows itself at its own size or smaller, in either precision, by dropping the
        // last components. A Vec3Property answers Vec2Value with 1.5 and 2.5, but Vec4Value gives
        // four zeros and an error instead of padding the three it has.
        if (getter.size <= Kind::Size)
        {
            EXPECT_EQ(view, std::vector<double>(components.begin(), components.begin() + getter.size)) << getter.name;
            ExpectRecords(capture, {}, getter.name);
        }
        else
        {
            EXPECT_EQ(view, std::vector<double>(getter.size, 0.0)) << getter.name;
            ExpectRecords(capture, {Error(getter.name, "Cannot convert " + kindName + getter.suffix)}, getter.name);
        }
    }
    // The double getter of the own size shows every stored component.
    const VectorAccessor& ownSizeDoubles = VectorGetters[Kind::Size + 1];
    // What the setters write, cut below to the size of the kind. The entry chosen above is at Size
    // + 1: for a size of 3 that is index 4, Vec3dValue.
    const std::vector<double> written = {9, 8, 7, 6};
    for (const VectorAccessor& setter : VectorSetters)
    {
        // Built anew because a setter that succeeds changes the property, and the next one has to
        // start from the sample.
        Kind property(Sample<Kind>());
        LogCapture capture;
        setter.call(property);
        const std::vector<double> after = ownSizeDoubles.call(property);
        // Stricter than for the getters: the size must match exactly, and precision doesn't
        // matter. Vec3Property accepts SetVec3 and SetVec3D, but refuses the smaller SetVec2 and
        // keeps its three components.
        if (setter.size == Kind::Size)
        {
            EXPECT_EQ(after, std::vector<double>(written.begin(), written.begin() + Kind::Size)) << setter.name;
            ExpectRecords(capture, {}, setter.name);
        }
        else
        {
            EXPECT_EQ(after, std::vector<double>(components.begin(), components.begin() + Kind::Size)) << setter.name;
            ExpectRecords(capture, {Error(setter.name, "Cannot set " + kindName + setter.suffix)}, setter.name);
        }
    }
}

TEST(PropertyKinds, VectorViewsConvertPrecision)
{
    // Each component is rounded to float, so the expected vector is built from float literals.
    EXPECT_EQ(Vec3dProperty(0.1, 0.2, 0.3).Vec2Value(), osg::Vec2f(0.1f, 0.2f));
    // Widening doesn't restore lost digits: the expected double vector holds 0.1f widened, which
    // differs from 0.1. The two setters below follow the same rule, one rounding on storing and
    // the other storing values already rounded.
    EXPECT_EQ(Vec4Property(0.1f, 0.2f, 0.3f, 0.4f).Vec3dValue(), osg::Vec3d(0.1f, 0.2f, 0.3f));
    Vec2Property narrowed;
    narrowed.SetVec2D(osg::Vec2d(0.1, 0.2));
    EXPECT_EQ(narrowed.Vec2dValue(), osg::Vec2d(0.1f, 0.2f));
    Vec4dProperty widened;
    widened.SetVec4(osg::Vec4f(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(widened.Vec4dValue(), osg::Vec4d(0.1f, 0.2f, 0.3f, 0.4f));
}

TEST(ArrayProperty, OwnsItsElementsAndDeletesThemLastFirst)
{
    // Declared outside the inner block, so that the count can still be read after the array has
    // been destroyed.
    Census census;
    {
        ArrayProperty array;
        EXPECT_TRUE(array.ArrayValue().empty());
        Property* a = new Tracked(1, census);
        Property* b = new Tracked(2, census);
        Property* c = new Tracked(3, census);
        Property* d = new Tracked(4, census);
        // The array takes ownership with Add and Insert. The steps give a; a b; c a b; and then c
        // a b d, as position 3 equals the size at that moment and means the end.
        array.Add(a);
        array.Add(b);
        array.Insert(0, c);
        array.Insert(3, d);
        EXPECT_EQ(array.ArrayValue(), (PropertyVector{c, a, b, d}));
        EXPECT_EQ(array.Get(2), b);
        EXPECT_EQ(census.live, 4);

        // Remove also deletes the element, so the pointer a must not be used after this line.
        EXPECT_TRUE(array.Remove(a));
        EXPECT_EQ(array.ArrayValue(), (PropertyVector{c, b, d}));
        EXPECT_EQ(census.deleted, std::vector<int>{1});

        // Lives on the stack and was never added. Remove must compare pointers and leave it alone,
        // since deleting it would be invalid.
        Tracked outsider(9, census);
        EXPECT_FALSE(array.Remove(&outsider));
        EXPECT_EQ(array.ArrayValue().size(), 3u);

        // Drops the 1 recorded by Remove, so that the next check sees the deletions made by Clear
        // alone.
        census.deleted.clear();
        array.Clear();
        // The array held 3, 2, 4 in that order, and deletion runs from the back: 4, 2, 3.
        EXPECT_EQ(census.deleted, (std::vector<int>{4, 2, 3}));
        EXPECT_TRUE(array.ArrayValue().empty());

        array.Add(new Tracked(5, census));
        // Null is a legal element. Remove finds it like another pointer and returns true. The two
        // objects still alive are outsider and the new 5, which the array deletes at the end of
        // the block.
        array.Add(nullptr);
        EXPECT_TRUE(array.Remove(nullptr));
        EXPECT_EQ(census.live, 2);
    }
    EXPECT_EQ(census.live, 0);
}

TEST(ArrayProperty, IndexesPastTheEndAreRefused)
{
    LogCapture capture;
    ArrayProperty array;
    array.Add(new IntProperty(1));
    // Holds one element, so index 1 is the first one past the end. The call on the next line goes
    // through std::as_const to reach the const form of Get.
    EXPECT_EQ(array.Get(1), nullptr);
    EXPECT_EQ(std::as_const(array).Get(5), nullptr);
    array.Insert(2, new IntProperty(2));  // refused, and the element deleted (the leak check sees it)
    array.Insert(1, new IntProperty(3));  // at the end
    // Makes sure that Get(1) below isn't null before it is dereferenced.
    ASSERT_EQ(array.ArrayValue().size(), 2u);
    EXPECT_EQ(array.Get(1)->IntValue(), 3);
    // Three records for the two refused reads and the refused insert. Inserting at the end adds
    // none, and the refused insert leaves the count in its message at 1.
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"Array index 1 out of range, the array has 1 elements",
                                                         "Array index 5 out of range, the array has 1 elements",
                                                         "Array index 2 out of range, the array has 1 elements"}));
}

TEST(ArrayProperty, VectorSettersReplaceTheContentsWithDoubles)
{
    Census census;
    ArrayProperty array;
    array.Add(new Tracked(1, census));
    array.SetVec3(osg::Vec3f(1, 2, 3));
    // The old element is deleted, not reused or overwritten.
    EXPECT_EQ(census.live, 0);
    // A copy of the pointers; the array still owns the elements, and they are gone after the next
    // setter.
    const PropertyVector elements = array.ArrayValue();
    ASSERT_EQ(elements.size(), 3u);
    for (const Property* element : elements)
    {
        // The elements are doubles even though the vector was made of floats, so a later double
        // view loses nothing.
        EXPECT_EQ(typeid(*element), typeid(DoubleProperty));
    }
    EXPECT_EQ(array.Vec3dValue(), osg::Vec3d(1, 2, 3));
    EXPECT_EQ(array.Vec2Value(), osg::Vec2f(1, 2));

    // A shorter vector shrinks the array from three elements to two. The float is widened, so the
    // element equals 0.1f as a double.
    array.SetVec2(osg::Vec2f(0.1f, 0.2f));
    ASSERT_EQ(array.ArrayValue().size(), 2u);
    EXPECT_EQ(array.Get(0)->DoubleValue(), static_cast<double>(0.1f));
    array.SetVec4D(osg::Vec4d(1, 2, 3, 4));
    // Four numeric elements also answer as a quat, in the order x, y, z, w.
    EXPECT_EQ(array.QuatValue(), osg::Quat(1, 2, 3, 4));
    EXPECT_EQ(array.Vec4Value(), osg::Vec4f(1, 2, 3, 4));
}

TEST(ArrayProperty, ViewsNeedEnoughEntries)
{
    struct Case
    {
        // Both the expected function name of the record and part of its text.
        std::string view;
        std::size_t needed;
        // Says whether the view returned its default. It has to be true with one element missing
        // and false once the array is filled.
        std::function<bool(const ArrayProperty&)> neutral;
    };
    const std::vector<Case> cases = {
        {"Vec2Value", 2, [](const ArrayProperty& a) { return a.Vec2Value() == osg::Vec2f(); }},
        {"Vec3Value", 3, [](const ArrayProperty& a) { return a.Vec3Value() == osg::Vec3f(); }},
        {"Vec4Value", 4, [](const ArrayProperty& a) { return a.Vec4Value() == osg::Vec4f(); }},
        {"Vec2dValue", 2, [](const ArrayProperty& a) { return a.Vec2dValue() == osg::Vec2d(); }},
        {"Vec3dValue", 3, [](const ArrayProperty& a) { return a.Vec3dValue() == osg::Vec3d(); }},
        {"Vec4dValue", 4, [](const ArrayProperty& a) { return a.Vec4dValue() == osg::Vec4d(); }},
        {"QuatValue", 4, [](const ArrayProperty& a) { return a.QuatValue() == osg::Quat(); }},
        {"MatrixValue", 16, [](const ArrayProperty& a) { return a.MatrixValue().isIdentity(); }},
    };
    for (const Case& testCase : cases)
    {
        ArrayProperty array;
        // Adds one element fewer than needed, valued from 2 upwards: for Vec2Value a single 2, for
        // MatrixValue the fifteen numbers 2 to 16. None is 0 and the first isn't 1, so the view of
        // the filled array can't equal its default.
        for (std::size_t number = 1; number < testCase.needed; ++number)
        {
            array.Add(new IntProperty(static_cast<int>(number) + 1));
        }
        LogCapture capture;
        EXPECT_TRUE(testCase.neutral(array)) << testCase.view;
        // One error for the whole view and none from the elements, so the count is checked before
        // an element is read.
        ExpectRecords(capture, {Error(testCase.view, "Not enough entries in array for " + testCase.view + "!")},
                      testCase.view);
        // Asking for a view doesn't pad the array.
        EXPECT_EQ(array.ArrayValue().size(), testCase.needed - 1) << testCase.view;

        // Supplies the last missing element. The capture is emptied afterwards so that the earlier
        // error doesn't count against the view that now works.
        array.Add(new IntProperty(9));
        capture.Clear();
        EXPECT_FALSE(testCase.neutral(array)) << testCase.view;
        EXPECT_TRUE(capture.Records().empty()) << testCase.view;
    }
}

TEST(ArrayProperty, ViewsReadTheFirstElementsThroughTheirGetters)
{
    ArrayProperty numbers;
    // The value equals the index, so a matrix element tells where it was read. The seventeenth
    // element is one too many and is ignored.
    for (int number = 0; number < 17; ++number)
    {
        numbers.Add(new DoubleProperty(number));
    }
    const osg::Matrixd matrix = numbers.MatrixValue();
    // Elements fill the matrix row by row: row 1, column 0 is element 4. Filling by columns would
    // swap the 1 and the 4.
    EXPECT_EQ(matrix(0, 1), 1.0);
    EXPECT_EQ(matrix(1, 0), 4.0);
    EXPECT_EQ(matrix(3, 3), 15.0);

    ArrayProperty mixed;
    mixed.Add(new BoolProperty(true));
    mixed.Add(new FloatProperty(2.5f));
    LogCapture capture;
    // The view asks each element for a float. The bool refuses and contributes 0, and the error
    // names BOOL, the element, rather than ARRAY.
    EXPECT_EQ(mixed.Vec2Value(), osg::Vec2f(0, 2.5f));
    ExpectRecords(capture, {Error("FloatValue", "Cannot convert BOOL to a float value!")}, "mixed");
}

TEST(ArrayProperty, CopiesAreDeepAndEqualityIsIdentity)
{
    Census census;
    // Owned by the test, so the array must store clones of them: two originals and two clones make
    // four alive.
    Tracked one(1, census);
    Tracked two(2, census);
    ArrayProperty array(PropertyVector{&one, &two});
    EXPECT_EQ(census.live, 4);
    EXPECT_NE(array.Get(0), &one);
    EXPECT_EQ(IntValues(array.ArrayValue()), (std::vector<int>{1, 2}));

    ArrayProperty copy(array);
    std::unique_ptr<Property> clone(array.Clone());
    // The copy and the clone each add two more elements, 4 + 2 + 2 = 8.
    EXPECT_EQ(census.live, 8);
    EXPECT_EQ(IntValues(copy.ArrayValue()), (std::vector<int>{1, 2}));
    EXPECT_EQ(IntValues(clone->ArrayValue()), (std::vector<int>{1, 2}));
    EXPECT_NE(copy.Get(0), array.Get(0));
    // Arrays compare the pointers they hold, not the values. A deep copy with the same numbers is
    // therefore unequal, and an array is equal to itself.
    EXPECT_FALSE(copy == array);
    EXPECT_FALSE(*clone == array);
    EXPECT_TRUE(array == array);

    // Gives the copy a third element, so the assignment has something to delete. The count rises
    // to 9 and returns to 8 once the old three are replaced by two clones.
    copy.Add(new Tracked(3, census));
    copy = array;
    EXPECT_EQ(census.live, 8);
    EXPECT_EQ(IntValues(copy.ArrayValue()), (std::vector<int>{1, 2}));

    // Borrowed pointers to the array's own elements. With these, another object can hold the same
    // pointers without owning them, and equality can be taken apart: it needs the same pointers,
    // in the same order, in the same number, under the type ARRAY.
    const PropertyVector held = array.ArrayValue();
    EXPECT_TRUE(array == Borrowing(DataType::ARRAY, held, {}));
    EXPECT_FALSE(array == Borrowing(DataType::ARRAY, {held[1], held[0]}, {}));
    EXPECT_FALSE(array == Borrowing(DataType::ARRAY, {held[0]}, {}));
    EXPECT_FALSE(array == Borrowing(DataType::GROUP, held, {}));
    EXPECT_FALSE(array == IntProperty(1));
}

TEST(ArrayProperty, SettingFromItsOwnContentsClonesFirst)
{
    Census census;
    ArrayProperty array;
    array.Add(new Tracked(1, census));
    array.Add(new Tracked(2, census));
    // A second name for the array, used to pass it to itself.
    const ArrayProperty& same = array;

    // The argument holds pointers to the elements about to be replaced. They must be cloned before
    // the old ones are deleted; the other way round would read destroyed objects. The next three
    // calls pose the same case through SetFrom, SetArray and assignment.
    array.Set(array.ArrayValue());
    EXPECT_TRUE(array.SetFrom(same));
    array.SetArray(array.ArrayValue());
    array = same;
    EXPECT_EQ(census.live, 2);
    EXPECT_EQ(IntValues(array.ArrayValue()), (std::vector<int>{1, 2}));

    // The argument points to just one of the old elements. Its clone survives while both originals
    // are deleted, so one object with the value 2 is left.
    array.Set(PropertyVector{array.Get(1)});
    EXPECT_EQ(census.live, 1);
    EXPECT_EQ(IntValues(array.ArrayValue()), std::vector<int>{2});
}

TEST(ArrayProperty, TextAndForeignKinds)
{
    ArrayProperty array;
    array.Add(new IntProperty(1));
    // Arrays have no parser: the text is ignored without an error, and the element already there
    // stays.
    array.SetString("1 2 3");
    EXPECT_EQ(array.StringValue(), "Array");
    EXPECT_EQ(array.ArrayValue().size(), 1u);

    LogCapture capture;
    EXPECT_EQ(array.IntValue(), 0);
    // An array can be read as a quat or a matrix but not set from one, unlike the vector setters.
    // The single element must survive both calls.
    array.SetQuat(osg::Quat());
    array.SetMatrix(osg::Matrixd());
    EXPECT_EQ(array.ArrayValue().size(), 1u);
    // The int refuses ArrayValue with an error and hands back an empty vector, which SetFrom takes
    // over. The array is emptied although the call returns true.
    EXPECT_TRUE(array.SetFrom(IntProperty(3)));
    EXPECT_TRUE(array.ArrayValue().empty());
    ExpectRecords(capture,
                  {Error("IntValue", "Cannot convert ARRAY to an int value!"),
                   Error("SetQuat", "Cannot set ARRAY to a quat value!"),
                   Error("SetMatrix", "Cannot set ARRAY to a matrix value!"),
                   Error("ArrayValue", "Cannot convert INT to an array value!")},
                  "array");
}

TEST(GroupProperty, OwnsItsValuesByIdAndDeletesThemInIdOrder)
{
    Census census;
    const StringId low = 10;
    const StringId middle = 20;
    const StringId high = 30;
    {
        GroupProperty group;
        EXPECT_TRUE(group.Empty());
        // Absent ids are answered without creating an entry, in contrast to operator[] on a
        // std::map.
        EXPECT_FALSE(group.Has(low));
        EXPECT_EQ(group.Get(low), nullptr);

        // Added in the order high, low, middle, so the ascending order expected below can't be the
        // insertion order.
        group.Add(high, new Tracked(3, census));
        group.Add(low, new Tracked(1, census));
        Property* replacement = new Tracked(11, census);
        group.Add(middle, new Tracked(2, census));
        // Adding under an id already in use deletes the old value, here the 2, and stores the new
        // one.
        group.Add(middle, replacement);
        EXPECT_EQ(census.deleted, std::vector<int>{2});
        EXPECT_EQ(group.Get(middle), replacement);

        // Adding the pointer that is already stored must not delete it first, or the group would
        // keep a dangling pointer.
        group.Add(middle, replacement);
        EXPECT_EQ(census.live, 3);
        EXPECT_EQ(group.Get(middle)->IntValue(), 11);

        std::vector<StringId> order;
        for (const auto& entry : group.GroupValue())
        {
            order.push_back(entry.first);
        }
        EXPECT_EQ(order, (std::vector<StringId>{low, middle, high}));

        census.deleted.clear();
        group.Clear();
        // Deletion follows ascending ids: 10 held 1, 20 held 11, 30 held 3. Arrays go from the
        // back instead.
        EXPECT_EQ(census.deleted, (std::vector<int>{1, 11, 3}));
        EXPECT_TRUE(group.Empty());

        // A null value counts as present: Has is true while Get returns null, so Get alone can't
        // tell a null value from a missing id. Replacing the null afterwards deletes nothing.
        group.Add(low, nullptr);
        EXPECT_TRUE(group.Has(low));
        EXPECT_EQ(group.Get(low), nullptr);
        group.Add(low, new Tracked(4, census));
        group.Add(high, new Tracked(5, census));
        const GroupProperty& constant = group;
        EXPECT_EQ(constant.Get(high)->IntValue(), 5);
    }
    EXPECT_EQ(census.live, 0);
}

TEST(GroupProperty, IterationFollowsTheNumericIdNotTheName)
{
    const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta", "epsilon"};
    GroupProperty group;
    for (const std::string& name : names)
    {
        // SID both computes the key and records the name, which the reverse lookup in the loop
        // below needs.
        group.Add(SID(name), new StringProperty(name));
    }
    // The first comparison is against 0, so the ids must be non-zero as well as strictly
    // ascending. The names themselves may appear in a different order.
    StringId previous = 0;
    for (const auto& entry : group.GroupValue())
    {
        EXPECT_LT(previous, entry.first);
        EXPECT_EQ(entry.second->StringValue(), GetStringFromSID(entry.first));
        previous = entry.first;
    }
}

TEST(GroupProperty, AssignmentMergesAndCopiesAreDeep)
{
    Census census;
    GroupProperty target;
    target.Add(1, new Tracked(1, census));
    target.Add(2, new Tracked(5, census));
    GroupProperty source;
    source.Add(2, new Tracked(2, census));
    source.Add(3, new Tracked(3, census));

    // Assignment merges: id 1 is missing from the source and stays, id 2 is replaced by a clone
    // and its 5 deleted, id 3 is added. Three values in the target and two in the source make five
    // alive.
    target = source;
    EXPECT_EQ(IntValues(target.GroupValue()), (std::map<StringId, int>{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_NE(target.Get(2), source.Get(2));
    EXPECT_EQ(census.deleted, std::vector<int>{5});
    EXPECT_EQ(census.live, 5);

    // Adds the same ids again. The count stays at five, so the clones made by the assignment are
    // replaced and not leaked.
    target += source;
    EXPECT_EQ(census.live, 5);

    GroupProperty copy(source);
    std::unique_ptr<Property> clone(source.Clone());
    // Copying, cloning and building from a map each clone the two source values: 5 + 3 * 2 = 11.
    GroupProperty fromMap(source.GroupValue());
    EXPECT_EQ(census.live, 11);
    EXPECT_EQ(IntValues(copy.GroupValue()), IntValues(source.GroupValue()));
    EXPECT_EQ(IntValues(clone->GroupValue()), IntValues(source.GroupValue()));
    EXPECT_NE(fromMap.Get(3), source.Get(3));
    // As with arrays, equality looks at the stored pointers, so deep copies differ from their
    // source.
    EXPECT_FALSE(copy == source);
    EXPECT_FALSE(*clone == source);
    EXPECT_TRUE(source == source);
    // The same ids with the same pointers under the type GROUP are equal. The next three lines
    // break one condition each: fewer entries, the right pointer under id 4 instead of 3, and the
    // wrong type.
    EXPECT_TRUE(source == Borrowing(DataType::GROUP, {}, source.GroupValue()));
    EXPECT_FALSE(source == Borrowing(DataType::GROUP, {}, {{2, source.Get(2)}}));
    EXPECT_FALSE(source == Borrowing(DataType::GROUP, {}, {{2, source.Get(2)}, {4, source.Get(3)}}));
    EXPECT_FALSE(source == Borrowing(DataType::ARRAY, {}, source.GroupValue()));
    // Empty groups have no pointers that could differ, so here the clone is equal.
    EXPECT_TRUE(GroupProperty() == *std::unique_ptr<Property>(GroupProperty().Clone()));
}

TEST(GroupProperty, SettingFromItsOwnContentsClonesFirst)
{
    Census census;
    GroupProperty group;
    group.Add(1, new Tracked(1, census));
    group.Add(2, new Tracked(2, census));
    const GroupProperty& same = group;

    // The map passed in points at the group's own values, so they have to be cloned before the old
    // ones go. The following calls repeat this through SetFrom, SetGroup, assignment and +=, and
    // must end with two live values.
    group.Set(group.GroupValue());
    EXPECT_TRUE(group.SetFrom(same));
    group.SetGroup(group.GroupValue());
    group = same;
    group += same;
    EXPECT_EQ(census.live, 2);
    EXPECT_EQ(IntValues(group.GroupValue()), (std::map<StringId, int>{{1, 1}, {2, 2}}));

    // Unlike assignment, Set replaces the contents: ids 1 and 2 disappear, and a clone of the
    // value 2 remains under id 7.
    group.Set(PropertyMap{{7, group.Get(2)}});
    EXPECT_EQ(census.live, 1);
    EXPECT_EQ(IntValues(group.GroupValue()), (std::map<StringId, int>{{7, 2}}));
}

TEST(GroupProperty, TextAndForeignKinds)
{
    GroupProperty group;
    group.Add(1, new IntProperty(1));
    // Ignored like the text given to an array, leaving the stored value in place.
    group.SetString("anything");
    EXPECT_EQ(group.StringValue(), "Group");
    EXPECT_FALSE(group.Empty());

    LogCapture capture;
    EXPECT_TRUE(group.ArrayValue().empty());
    // The int refuses GroupValue and returns an empty map. SetFrom stores that, so the group ends
    // up empty and the result is still true.
    EXPECT_TRUE(group.SetFrom(IntProperty(3)));
    EXPECT_TRUE(group.Empty());
    ExpectRecords(capture,
                  {Error("ArrayValue", "Cannot convert GROUP to an array value!"),
                   Error("GroupValue", "Cannot convert INT to a group value!")},
                  "group");
}

namespace {

// A group that only points at values owned elsewhere, as a property container does.
class BorrowingGroup : public GroupProperty
{
public:
    using GroupProperty::StoreMember;
    // Runs before the destructor of GroupProperty, which would delete the stored values. They have
    // to be let go here, while the derived part is still being destroyed.
    ~BorrowingGroup() override { ReleaseMembers(); }
};

}  // namespace

TEST(GroupProperty, DerivedClassesCanHoldValuesTheyDoNotOwn)
{
    Census census;
    // Both live on the stack, so a delete by the group would be invalid and would also show in the
    // census.
    Tracked first(1, census);
    Tracked second(2, census);
    {
        BorrowingGroup group;
        group.StoreMember(5, &first);
        // Overwrites the entry for 5 without deleting first, in contrast to Add. The same pointer
        // is then stored under 6, which an owning group could not hold twice without deleting it
        // twice.
        group.StoreMember(5, &second);
        group.StoreMember(6, &first);
        EXPECT_EQ(group.Get(5), &second);
        EXPECT_EQ(group.Get(6), &first);
    }
    // Checked after the group is gone and before the two objects leave scope, so both must still
    // be alive and no deletion may have been recorded.
    EXPECT_EQ(census.live, 2);
    EXPECT_TRUE(census.deleted.empty());
}
