/*
 * Checks properties that hold no value themselves but reach one through a pair of delegates. A
 * test puts a value in an Owner, ties a dynamic property to its Set and Get with Bind, works on
 * the property, and then looks at the owner's value, its call counts and the captured log. The
 * delegates point at the owner, so it is declared before the property and outlives it. Direct
 * access to mValue bypasses the counters, which lets a test change or inspect the value without
 * disturbing the counts it goes on to check.
 */
#include <Velmora/dynamicproperty.h>
#include <Velmora/stringid.h>

#include "logcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Velmora;
using fastdelegate::FastDelegate0;
using fastdelegate::FastDelegate1;
using fastdelegate::MakeDelegate;
using VelmoraTest::LogCapture;

namespace {

// Scalars reach the setter by value, everything larger by const reference.
static_assert(std::is_same_v<DynamicIntProperty::SetValueCB, FastDelegate1<int>>);
static_assert(std::is_same_v<DynamicStringIdProperty::SetValueCB, FastDelegate1<StringId>>);
static_assert(std::is_same_v<DynamicStringProperty::SetValueCB, FastDelegate1<const std::string&>>);
static_assert(std::is_same_v<DynamicVec3Property::SetValueCB, FastDelegate1<const osg::Vec3f&>>);
static_assert(std::is_same_v<DynamicMatrixProperty::SetValueCB, FastDelegate1<const osg::Matrixd&>>);
static_assert(std::is_same_v<DynamicGroupProperty::SetValueCB, FastDelegate1<const PropertyMap&>>);
// The getter returns by value even for kinds the setter takes by reference, so an owner may
// compute its result on the fly.
static_assert(std::is_same_v<DynamicVec3dProperty::GetValueCB, FastDelegate0<osg::Vec3d>>);

// Holds the value behind a delegate-backed property and counts the calls that reach it.
template <typename Value>
class Owner
{
public:
    using Argument = std::conditional_t<std::is_scalar_v<Value>, Value, const Value&>;

    // The value goes straight into mValue, so both counters still read 0 after construction.
    // Without an argument, Value() gives 0 for numbers, a zero vector or an identity matrix.
    explicit Owner(const Value& value = Value())
        : mValue(value)
    {
    }
    virtual ~Owner() = default;

    // Const, as reading does not alter the value; that is why the counter it raises has to be
    // mutable.
    Value Get() const
    {
        ++mGets;
        return mValue;
    }

    // Virtual so that a delegate made from the base's member pointer still lands in an override.
    // Argument has to match the parameter type of the property's SetValueCB, as the assertions
    // above spell it out.
    virtual void Set(Argument value)
    {
        ++mSets;
        mValue = value;
    }

    Value mValue;
    mutable int mGets = 0;
    int mSets = 0;
};

// Stores every vector doubled, so a delegate bound to the base's setter shows where it dispatched.
class DoublingOwner : public Owner<osg::Vec3f>
{
public:
    // Goes through the base's Set, so a write still counts once: (1, 1, 1) is stored as (2, 2, 2)
    // and mSets rises by 1.
    void Set(const osg::Vec3f& value) override { Owner::Set(value * 2.0f); }
};

// Dynamic cannot be deduced and is named by the caller, while Value follows from the owner. A
// DoublingOwner is accepted as its base Owner<osg::Vec3f>, so the member pointers below are the
// base's.
template <typename Dynamic, typename Value>
Dynamic Bind(Owner<Value>& owner)
{
    // The setter comes first and the getter second.
    return Dynamic(MakeDelegate(&owner, &Owner<Value>::Set), MakeDelegate(&owner, &Owner<Value>::Get));
}

// Reports, prints, clones, compares, takes and parses values as the plain counterpart does.
template <typename Dynamic, typename Plain, typename Value>
void ExpectActsAsCounterpart(DataType::e type, const Value& value)
{
    SCOPED_TRACE(DataType::ToString(type));
    Owner<Value> owner(value);
    const Dynamic dynamic = Bind<Dynamic>(owner);
    const Plain plain(value);

    EXPECT_EQ(dynamic.GetDataType(), type);
    EXPECT_EQ(plain.GetDataType(), type);
    EXPECT_EQ(dynamic.StringValue(), plain.StringValue());
    // Equality is checked both ways round because the left operand's type picks the operator, and
    // the two need not agree for mixed kinds.
    EXPECT_TRUE(dynamic == plain);
    EXPECT_TRUE(plain == dynamic);

    const std::unique_ptr<Property> clone(dynamic.Clone());
    // The clone has to be the plain kind, holding a value of its own instead of delegates back to
    // the owner. The caller owns it.
    ASSERT_NE(dynamic_cast<Plain*>(clone.get()), nullptr);
    EXPECT_TRUE(*clone == plain);

    Owner<Value> target;
    Dynamic written = Bind<Dynamic>(target);
    EXPECT_TRUE(written.SetFrom(plain));
    EXPECT_TRUE(written == plain);
    // Back to the default, so that SetString has to bring the value back by itself. With -7,
    // SetFrom stores -7, this line makes it 0, and parsing "-7" must restore it.
    target.mValue = Value();
    written.SetString(plain.StringValue());
    EXPECT_TRUE(written == plain);
    // One call from SetFrom and one from SetString. For empty arrays and groups the target equals
    // the source from the start, so this count is what shows that both writes arrived.
    EXPECT_EQ(target.mSets, 2);
}

}  // namespace

TEST(DynamicProperty, EveryKindActsAsItsPlainCounterpart)
{
    // Arrays and groups go in empty: their elements compare by identity, so a filled clone would
    // differ from its source, and their text form does not bring elements back.
    ExpectActsAsCounterpart<DynamicArrayProperty, ArrayProperty>(DataType::ARRAY, PropertyVector());
    ExpectActsAsCounterpart<DynamicBoolProperty, BoolProperty>(DataType::BOOL, true);
    ExpectActsAsCounterpart<DynamicDoubleProperty, DoubleProperty>(DataType::DOUBLE, -2.25);
    ExpectActsAsCounterpart<DynamicFloatProperty, FloatProperty>(DataType::FLOAT, 1.5f);
    ExpectActsAsCounterpart<DynamicGroupProperty, GroupProperty>(DataType::GROUP, PropertyMap());
    ExpectActsAsCounterpart<DynamicIntProperty, IntProperty>(DataType::INT, -7);
    ExpectActsAsCounterpart<DynamicMatrixProperty, MatrixProperty>(DataType::MATRIX,
                                                                   osg::Matrixd::translate(1, 2, 3));
    ExpectActsAsCounterpart<DynamicQuatProperty, QuatProperty>(DataType::QUAT, osg::Quat(0, 0, 0.6, 0.8));
    ExpectActsAsCounterpart<DynamicStringProperty, StringProperty>(DataType::STRING, std::string("two words"));
    // SID records the name as well as hashing it. With a bare hash the text would be the "not
    // found" placeholder, and parsing that would give another id.
    ExpectActsAsCounterpart<DynamicStringIdProperty, StringIdProperty>(DataType::STRINGID, SID("dynamic name"));
    // Above 2147483647, the largest 32-bit int, so the text has to be written and parsed as
    // unsigned.
    ExpectActsAsCounterpart<DynamicUIntProperty, UIntProperty>(DataType::UINT, 4000000000u);
    ExpectActsAsCounterpart<DynamicVec2Property, Vec2Property>(DataType::VEC2, osg::Vec2f(1, -2));
    ExpectActsAsCounterpart<DynamicVec3Property, Vec3Property>(DataType::VEC3, osg::Vec3f(1, 2.5f, -3));
    // None of these three has an exact binary form, so coming back from text depends on enough
    // digits being written.
    ExpectActsAsCounterpart<DynamicVec3dProperty, Vec3dProperty>(DataType::VEC3D, osg::Vec3d(0.1, 0.2, 0.3));
    ExpectActsAsCounterpart<DynamicVec4Property, Vec4Property>(DataType::VEC4, osg::Vec4f(1, 2, 3, 4));
}

TEST(DynamicVec3Property, EveryReadCallsTheGetterAndTheCloneStaysBehind)
{
    Owner<osg::Vec3f> owner(osg::Vec3f(1, 2, 3));
    const DynamicVec3Property property = Bind<DynamicVec3Property>(owner);

    EXPECT_EQ(property.Vec3Value(), osg::Vec3f(1, 2, 3));
    EXPECT_EQ(property.Vec3dValue(), osg::Vec3d(1, 2, 3));
    // Two reads, two getter calls: nothing is cached, and the double form is made from a fresh
    // float read.
    EXPECT_EQ(owner.mGets, 2);

    const std::unique_ptr<Property> clone(property.Clone());
    // Cloning reads the owner once. The clone then keeps (1, 2, 3) while the property follows the
    // owner to (4, 5, 6).
    EXPECT_EQ(owner.mGets, 3);
    owner.mValue.set(4, 5, 6);
    EXPECT_EQ(property.Vec3Value(), osg::Vec3f(4, 5, 6));
    EXPECT_EQ(clone->Vec3Value(), osg::Vec3f(1, 2, 3));
    EXPECT_EQ(owner.mSets, 0);
}

TEST(DynamicVec3Property, WritesNarrowToFloatAndDispatchOnTheOwner)
{
    DoublingOwner owner;
    DynamicVec3Property property = Bind<DynamicVec3Property>(owner);

    property.SetVec3D(osg::Vec3d(0.1, 0.2, 0.3));
    EXPECT_EQ(owner.mSets, 1);
    // Narrowing comes before doubling: 0.1 becomes 0.1f in the property, and the owner doubles
    // that float. The expected value is built in the same order so that the rounding matches.
    EXPECT_EQ(owner.mValue, osg::Vec3f(0.1f, 0.2f, 0.3f) * 2.0f);

    EXPECT_TRUE(property.SetFrom(Vec3dProperty(0.5, 1.5, 2.5)));
    EXPECT_EQ(owner.mSets, 2);
    // The source (0.5, 1.5, 2.5) is exact in float, and the override doubles it to (1, 3, 5).
    EXPECT_EQ(owner.mValue, osg::Vec3f(1, 3, 5));

    property.SetVec3(osg::Vec3f(1, 1, 1));
    EXPECT_EQ(owner.mValue, osg::Vec3f(2, 2, 2));
    // Writing does not look at the old value first.
    EXPECT_EQ(owner.mGets, 0);
}

TEST(DynamicProperty, SetFromAlwaysCallsTheSetter)
{
    Owner<osg::Vec3f> vec3(osg::Vec3f(1, 2, 3));
    DynamicVec3Property dynamicVec3 = Bind<DynamicVec3Property>(vec3);
    {
        LogCapture capture;
        // A source that cannot be converted still counts as taken: the refused read logs an error
        // and yields a zero vector, and that is what the setter receives in place of (1, 2, 3).
        EXPECT_TRUE(dynamicVec3.SetFrom(Vec2Property(7, 8)));
        EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Cannot convert VEC2 to a vec3 value!"});
    }
    EXPECT_EQ(vec3.mSets, 1);
    EXPECT_EQ(vec3.mValue, osg::Vec3f());

    ArrayProperty storage;
    storage.Add(new IntProperty(1));
    Owner<PropertyVector> array(storage.ArrayValue());
    DynamicArrayProperty dynamicArray = Bind<DynamicArrayProperty>(array);
    {
        LogCapture capture;
        // The same rule for arrays: the refused read yields an empty array, which replaces the
        // owner's one-element vector.
        EXPECT_TRUE(dynamicArray.SetFrom(IntProperty(3)));
        EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Cannot convert INT to an array value!"});
    }
    EXPECT_EQ(array.mSets, 1);
    EXPECT_TRUE(array.mValue.empty());
}

TEST(DynamicProperty, EqualityReadsTheOtherWhateverItsType)
{
    Owner<osg::Vec3f> vec3(osg::Vec3f(1, 2, 3));
    const DynamicVec3Property dynamicVec3 = Bind<DynamicVec3Property>(vec3);
    // A dynamic property on the left reads the other side through the accessor of its own kind and
    // compares the results.
    EXPECT_TRUE(dynamicVec3 == Vec3dProperty(1, 2, 3));
    // Read as a vec3, (1, 2, 3, 4) gives (1, 2, 3), so the fourth component plays no part.
    EXPECT_TRUE(dynamicVec3 == Vec4Property(1, 2, 3, 4));
    // Plain properties on the left do not match another kind, even with equal numbers. Swapping
    // the operands can therefore change the answer, as the next line and the first comparison
    // show.
    EXPECT_FALSE(Vec3Property(1, 2, 3) == Vec3dProperty(1, 2, 3));
    EXPECT_FALSE(Vec3dProperty(1, 2, 3) == dynamicVec3);

    Owner<int> number(5);
    const DynamicIntProperty dynamicInt = Bind<DynamicIntProperty>(number);
    EXPECT_TRUE(dynamicInt == UIntProperty(5));
    {
        LogCapture capture;
        // A float property refuses to be read as an int and yields 0, and 5 is not 0.
        EXPECT_FALSE(dynamicInt == FloatProperty(5));
        EXPECT_TRUE(
            capture.Has(LogLevel::SeverityError, "property", "IntValue", "Cannot convert FLOAT to an int value!"));
    }
    number.mValue = 0;
    // The refused read yields 0 again, which now equals the owner's 0. A true result here does not
    // mean that 5 was converted.
    EXPECT_TRUE(dynamicInt == FloatProperty(5));
}

TEST(DynamicProperty, NaNEqualsNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    Owner<float> number(nan);
    const DynamicFloatProperty dynamicFloat = Bind<DynamicFloatProperty>(number);
    // Comparing a property with itself must go by value: a shortcut on the address would answer
    // true.
    EXPECT_FALSE(dynamicFloat == dynamicFloat);
    EXPECT_FALSE(dynamicFloat == FloatProperty(nan));

    // One NaN among four components is enough to make the whole vector unequal.
    Owner<osg::Vec4f> vec4(osg::Vec4f(1, nan, 3, 4));
    const DynamicVec4Property dynamicVec4 = Bind<DynamicVec4Property>(vec4);
    EXPECT_FALSE(dynamicVec4 == Vec4Property(vec4.mValue));

    osg::Matrixd withNaN;
    // The matrix starts as identity, so this one element is the sole difference from identity in
    // the last check. A comparison built on less-than alone would find neither side smaller and
    // call them equal.
    withNaN(2, 1) = nan;
    Owner<osg::Matrixd> matrix(withNaN);
    const DynamicMatrixProperty dynamicMatrix = Bind<DynamicMatrixProperty>(matrix);
    EXPECT_FALSE(dynamicMatrix == MatrixProperty(withNaN));
    EXPECT_FALSE(dynamicMatrix == MatrixProperty(osg::Matrixd::identity()));
}

TEST(DynamicProperty, AccessorsOutsideTheOwnKindKeepTheBaseRefusal)
{
    // The scalar, text and vector owners hold something other than the default, so a real
    // conversion could not pass for a refusal: true would read as 1, not 0.
    Owner<bool> boolOwner(true);
    Owner<int> intOwner(5);
    Owner<unsigned int> uintOwner(5);
    Owner<double> doubleOwner(2.5);
    Owner<std::string> stringOwner("text");
    Owner<osg::Vec2f> vec2Owner(osg::Vec2f(1, 2));
    Owner<osg::Vec3f> vec3Owner(osg::Vec3f(1, 2, 3));
    Owner<osg::Vec3d> vec3dOwner(osg::Vec3d(1, 2, 3));
    Owner<osg::Vec4f> vec4Owner(osg::Vec4f(1, 2, 3, 4));
    Owner<PropertyVector> arrayOwner;
    DynamicBoolProperty dynamicBool = Bind<DynamicBoolProperty>(boolOwner);
    DynamicIntProperty dynamicInt = Bind<DynamicIntProperty>(intOwner);
    DynamicUIntProperty dynamicUInt = Bind<DynamicUIntProperty>(uintOwner);
    DynamicDoubleProperty dynamicDouble = Bind<DynamicDoubleProperty>(doubleOwner);
    DynamicStringProperty dynamicString = Bind<DynamicStringProperty>(stringOwner);
    DynamicVec2Property dynamicVec2 = Bind<DynamicVec2Property>(vec2Owner);
    DynamicVec3Property dynamicVec3 = Bind<DynamicVec3Property>(vec3Owner);
    DynamicVec3dProperty dynamicVec3d = Bind<DynamicVec3dProperty>(vec3dOwner);
    DynamicVec4Property dynamicVec4 = Bind<DynamicVec4Property>(vec4Owner);
    DynamicArrayProperty dynamicArray = Bind<DynamicArrayProperty>(arrayOwner);

    struct Case
    {
        // A reference, so the call reaches the dynamic property itself; the properties have to
        // outlive the table.
        Property& property;
        std::string function;
        std::string text;
        std::function<void(Property&)> call;
    };
    // Each row gives the property, the function name and text its log record must carry, and the
    // call. Refused getters must also return the default of the type asked for. Some rows are
    // conversions C++ would do silently, such as int to float.
    const std::vector<Case> cases = {
        {dynamicBool, "IntValue", "Cannot convert BOOL to an int value!",
         [](Property& p) { EXPECT_EQ(p.IntValue(), 0); }},
        {dynamicInt, "FloatValue", "Cannot convert INT to a float value!",
         [](Property& p) { EXPECT_EQ(p.FloatValue(), 0.0f); }},
        {dynamicInt, "UIntValue", "Cannot convert INT to a UInt value!",
         [](Property& p) { EXPECT_EQ(p.UIntValue(), 0u); }},
        {dynamicInt, "SetFloat", "Cannot set INT to a float value!", [](Property& p) { p.SetFloat(1.0f); }},
        {dynamicUInt, "IntValue", "Cannot convert UINT to an int value!",
         [](Property& p) { EXPECT_EQ(p.IntValue(), 0); }},
        {dynamicUInt, "SetDouble", "Cannot set UINT to a double value!", [](Property& p) { p.SetDouble(1.0); }},
        {dynamicDouble, "FloatValue", "Cannot convert DOUBLE to a float value!",
         [](Property& p) { EXPECT_EQ(p.FloatValue(), 0.0f); }},
        {dynamicDouble, "UIntValue", "Cannot convert DOUBLE to a UInt value!",
         [](Property& p) { EXPECT_EQ(p.UIntValue(), 0u); }},
        {dynamicString, "SetStringId", "Cannot set STRING to a StringId value!",
         [](Property& p) { p.SetStringId(1); }},
        {dynamicVec2, "SetVec3", "Cannot set VEC2 to a vec3 value!", [](Property& p) { p.SetVec3(osg::Vec3f()); }},
        {dynamicVec3, "Vec2Value", "Cannot convert VEC3 to a vec2 value!",
         [](Property& p) { EXPECT_EQ(p.Vec2Value(), osg::Vec2f()); }},
        {dynamicVec3, "Vec2dValue", "Cannot convert VEC3 to a vec2d value!",
         [](Property& p) { EXPECT_EQ(p.Vec2dValue(), osg::Vec2d()); }},
        {dynamicVec3d, "Vec2Value", "Cannot convert VEC3D to a vec2 value!",
         [](Property& p) { EXPECT_EQ(p.Vec2Value(), osg::Vec2f()); }},
        {dynamicVec4, "Vec3Value", "Cannot convert VEC4 to a vec3 value!",
         [](Property& p) { EXPECT_EQ(p.Vec3Value(), osg::Vec3f()); }},
        {dynamicVec4, "SetVec3D", "Cannot set VEC4 to a vec3d value!", [](Property& p) { p.SetVec3D(osg::Vec3d()); }},
        {dynamicArray, "Vec3Value", "Cannot convert ARRAY to a vec3 value!",
         [](Property& p) { EXPECT_EQ(p.Vec3Value(), osg::Vec3f()); }},
        {dynamicArray, "SetVec3", "Cannot set ARRAY to a vec3 value!", [](Property& p) { p.SetVec3(osg::Vec3f()); }},
    };
    for (const Case& testCase : cases)
    {
        // A fresh capture for each case, so the single record expected below can only come from
        // this call.
        LogCapture capture;
        testCase.call(testCase.property);
        const auto records = capture.Records();
        // Has to stop the test on failure, as the next lines index the first record.
        ASSERT_EQ(records.size(), 1u) << testCase.text;
        EXPECT_EQ(records[0].level, LogLevel::SeverityError) << testCase.text;
        EXPECT_EQ(records[0].unit, "property") << testCase.text;
        EXPECT_EQ(records[0].function, testCase.function) << testCase.text;
        EXPECT_EQ(records[0].text, testCase.text);
    }

    // A refusal reaches neither delegate.
    const std::vector<std::pair<int, int>> calls = {
        {boolOwner.mGets, boolOwner.mSets},     {intOwner.mGets, intOwner.mSets},
        {uintOwner.mGets, uintOwner.mSets},     {doubleOwner.mGets, doubleOwner.mSets},
        {stringOwner.mGets, stringOwner.mSets}, {vec2Owner.mGets, vec2Owner.mSets},
        {vec3Owner.mGets, vec3Owner.mSets},     {vec3dOwner.mGets, vec3dOwner.mSets},
        {vec4Owner.mGets, vec4Owner.mSets},     {arrayOwner.mGets, arrayOwner.mSets},
    };
    // The pairs are copies of the counters, so the table has to be built after the calls above
    // have run.
    for (const auto& [gets, sets] : calls)
    {
        EXPECT_EQ(gets, 0);
        EXPECT_EQ(sets, 0);
    }
}

TEST(DynamicProperty, VectorKindsConvertTheOtherPrecision)
{
    Owner<osg::Vec2f> vec2(osg::Vec2f(0.1f, -2));
    DynamicVec2Property dynamicVec2 = Bind<DynamicVec2Property>(vec2);
    // The expected value is 0.1f widened, not the double 0.1: widening keeps the rounding float
    // already made. The vec3d and vec4 checks below follow the same rule.
    EXPECT_EQ(dynamicVec2.Vec2dValue(), osg::Vec2d(0.1f, -2));
    dynamicVec2.SetVec2D(osg::Vec2d(0.2, 0.3));
    EXPECT_EQ(vec2.mValue, osg::Vec2f(0.2f, 0.3f));

    Owner<osg::Vec3d> vec3d(osg::Vec3d(0.1, 0.2, 0.3));
    DynamicVec3dProperty dynamicVec3d = Bind<DynamicVec3dProperty>(vec3d);
    EXPECT_EQ(dynamicVec3d.Vec3Value(), osg::Vec3f(0.1f, 0.2f, 0.3f));
    dynamicVec3d.SetVec3(osg::Vec3f(0.4f, 0.5f, 0.6f));
    // The owner stores doubles but was given floats, so it holds 0.4f widened, which differs from
    // 0.4.
    EXPECT_EQ(vec3d.mValue, osg::Vec3d(0.4f, 0.5f, 0.6f));
    EXPECT_TRUE(dynamicVec3d.SetFrom(Vec3Property(1, 2, 3)));
    EXPECT_EQ(vec3d.mValue, osg::Vec3d(1, 2, 3));

    Owner<osg::Vec4f> vec4(osg::Vec4f(0.1f, 0.2f, 0.3f, 0.4f));
    DynamicVec4Property dynamicVec4 = Bind<DynamicVec4Property>(vec4);
    EXPECT_EQ(dynamicVec4.Vec4dValue(), osg::Vec4d(0.1f, 0.2f, 0.3f, 0.4f));
    dynamicVec4.SetVec4D(osg::Vec4d(0.5, 0.6, 0.7, 0.8));
    EXPECT_EQ(vec4.mValue, osg::Vec4f(0.5f, 0.6f, 0.7f, 0.8f));
}

TEST(DynamicStringProperty, TakesAndComparesTheTextFormOfAnyKind)
{
    Owner<std::string> owner("5");
    DynamicStringProperty property = Bind<DynamicStringProperty>(owner);
    // The other side is compared by its text, so the number 5 equals "5".
    EXPECT_TRUE(property == IntProperty(5));
    EXPECT_FALSE(property == IntProperty(6));

    owner.mValue = "old";
    EXPECT_TRUE(property.SetFrom(IntProperty(5)));
    EXPECT_EQ(owner.mValue, "5");
    EXPECT_TRUE(property.SetFrom(ArrayProperty()));
    // An array's text is the bare word, whatever it holds.
    EXPECT_EQ(owner.mValue, "Array");

    property.SetString("straight through");
    EXPECT_EQ(owner.mValue, "straight through");
    EXPECT_EQ(property.StringValue(), "straight through");
    EXPECT_EQ(owner.mSets, 3);
    // Two comparisons and one StringValue. The direct looks at mValue do not count.
    EXPECT_EQ(owner.mGets, 3);
}

TEST(DynamicStringProperty, StringIdValueHashesWithoutRecording)
{
    // The recorded names are shared by the whole process, so this text must not be recorded
    // elsewhere before this test runs.
    const std::string text = "dynamic text recorded only later";
    Owner<std::string> owner(text);
    const DynamicStringProperty property = Bind<DynamicStringProperty>(owner);

    LogCapture capture;
    const StringId id = property.StringIdValue();
    EXPECT_EQ(id, SIDHash(text));
    // The id is right, but its name is still unknown, so the dynamic property hashed the text
    // without recording it.
    EXPECT_EQ(GetStringFromSID(id), "<String not found>");
    EXPECT_TRUE(capture.Records().empty());

    // The plain property records the text when asked for the same id, so this must come after the
    // check above; from here on the id can be turned back into its name.
    EXPECT_EQ(StringProperty(text).StringIdValue(), id);
    EXPECT_EQ(GetStringFromSID(id), text);
}

TEST(DynamicStringIdProperty, TextIsTheRecordedNameAndIsReadWithSID)
{
    // SIDHash computes an id without recording a name, which is why the text below is the
    // placeholder.
    Owner<StringId> owner(SIDHash("dynamic id never recorded"));
    DynamicStringIdProperty property = Bind<DynamicStringIdProperty>(owner);
    EXPECT_EQ(property.StringValue(), "<String not found>");

    property.SetString("dynamic layer");
    // Compared with SIDHash so that the test does not record the name itself; the text found on
    // the next line must come from SetString.
    EXPECT_EQ(owner.mValue, SIDHash("dynamic layer"));
    EXPECT_EQ(property.StringValue(), "dynamic layer");

    EXPECT_TRUE(property.SetFrom(StringProperty("dynamic other")));
    EXPECT_EQ(owner.mValue, SIDHash("dynamic other"));
    EXPECT_EQ(GetStringFromSID(owner.mValue), "dynamic other");
}

TEST(DynamicBoolProperty, SetStringFollowsTheBoolRule)
{
    // Exactly "true" and "TRUE" count as true. Mixed case, "1", a leading space and empty text all
    // give false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"TRUE", true}, {"True", false}, {"1", false}, {" true", false}, {"", false},
    };
    for (const auto& [text, expected] : cases)
    {
        // Starts at the opposite value, so a write that did not arrive would show: for "True" the
        // owner goes from true to false.
        Owner<bool> owner(!expected);
        DynamicBoolProperty property = Bind<DynamicBoolProperty>(owner);
        property.SetString(text);
        EXPECT_EQ(owner.mSets, 1) << text;
        EXPECT_EQ(owner.mValue, expected) << text;
    }
}

TEST(DynamicProperty, SetStringParsesFromTheDefaultValue)
{
    Owner<osg::Vec3f> vec3(osg::Vec3f(5, 5, 5));
    DynamicVec3Property dynamicVec3 = Bind<DynamicVec3Property>(vec3);
    // Two numbers are too few for three components, so the default (0, 0, 0) is written; neither 7
    // and 8 nor the old fives survive.
    dynamicVec3.SetString("7 8");
    EXPECT_EQ(vec3.mValue, osg::Vec3f(0, 0, 0));
    vec3.mValue.set(5, 5, 5);
    // The leading space stands for an empty first field: the first component keeps the default 0,
    // and 1 and 2 land in the second and third.
    dynamicVec3.SetString(" 1 2");
    EXPECT_EQ(vec3.mValue, osg::Vec3f(0, 1, 2));
    EXPECT_EQ(vec3.mSets, 2);

    Owner<osg::Quat> quat(osg::Quat(1, 2, 3, 4));
    DynamicQuatProperty dynamicQuat = Bind<DynamicQuatProperty>(quat);
    // One number short of four, so the result is the default rotation (0, 0, 0, 1), without any of
    // the halves.
    dynamicQuat.SetString("0.5 0.5 0.5");
    EXPECT_EQ(quat.mSets, 1);
    EXPECT_EQ(quat.mValue, osg::Quat(0, 0, 0, 1));

    // Builds the numbers 2 to 16, fifteen of the sixteen a matrix needs. Starting at 2 means that
    // even one number taken over would spoil the identity expected below.
    std::string fifteenNumbers = "2";
    for (int number = 3; number <= 16; ++number)
    {
        fifteenNumbers += " " + std::to_string(number);
    }
    Owner<osg::Matrixd> matrix(osg::Matrixd::translate(1, 2, 3));
    DynamicMatrixProperty dynamicMatrix = Bind<DynamicMatrixProperty>(matrix);
    dynamicMatrix.SetString(fifteenNumbers);
    EXPECT_EQ(matrix.mSets, 1);
    EXPECT_TRUE(matrix.mValue.isIdentity());

    Owner<int> number(9);
    DynamicIntProperty dynamicInt = Bind<DynamicIntProperty>(number);
    dynamicInt.SetString("");
    EXPECT_EQ(number.mValue, 0);
    number.mValue = 9;
    // Text that is no number gives 0 just as empty text does, and does not leave the 9 in place.
    dynamicInt.SetString("abc");
    EXPECT_EQ(number.mValue, 0);
    EXPECT_EQ(number.mSets, 2);
    // Parsing starts from the type's default, so the owner's current value is not read at all.
    EXPECT_EQ(number.mGets + vec3.mGets + quat.mGets + matrix.mGets, 0);
}

TEST(DynamicArrayProperty, ClonesDeepAndComparesByIdentity)
{
    ArrayProperty storage;
    storage.Add(new IntProperty(1));
    storage.Add(new StringProperty("two"));
    // The owner's vector refers to the same elements as the storage, which is why the two compare
    // equal below.
    Owner<PropertyVector> owner(storage.ArrayValue());
    DynamicArrayProperty property = Bind<DynamicArrayProperty>(owner);

    EXPECT_TRUE(property == storage);
    EXPECT_EQ(property.StringValue(), "Array");
    const std::unique_ptr<Property> clone(property.Clone());
    ASSERT_NE(dynamic_cast<ArrayProperty*>(clone.get()), nullptr);
    // Same contents, but the clone has elements of its own, and identity is what counts.
    EXPECT_FALSE(property == *clone);
    // Emptied before the clone is read, to show that its elements do not depend on the originals.
    // The owner's old vector is not looked into after this; SetFrom replaces it.
    storage.Clear();
    const PropertyVector copies = clone->ArrayValue();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]->IntValue(), 1);
    EXPECT_EQ(copies[1]->StringValue(), "two");

    ArrayProperty other;
    other.Add(new IntProperty(3));
    EXPECT_TRUE(property.SetFrom(other));
    // SetFrom passes on the other array's elements themselves, not copies, so the two are equal by
    // identity.
    EXPECT_EQ(owner.mValue, other.ArrayValue());
    EXPECT_TRUE(property == other);

    // Text cannot describe elements, so any text leaves the array empty.
    property.SetString("1 2 3");
    EXPECT_TRUE(owner.mValue.empty());
    EXPECT_EQ(owner.mSets, 2);
}

TEST(DynamicGroupProperty, ClonesDeepAndComparesByIdentity)
{
    GroupProperty storage;
    storage.Add(SID("first"), new IntProperty(1));
    storage.Add(SID("second"), new Vec3Property(1, 2, 3));
    Owner<PropertyMap> owner(storage.GroupValue());
    DynamicGroupProperty property = Bind<DynamicGroupProperty>(owner);

    EXPECT_TRUE(property == storage);
    EXPECT_EQ(property.StringValue(), "Group");
    const std::unique_ptr<Property> clone(property.Clone());
    const auto* group = dynamic_cast<GroupProperty*>(clone.get());
    ASSERT_NE(group, nullptr);
    // As with arrays, a deep copy holds new elements and so differs from its source.
    EXPECT_FALSE(property == *clone);
    storage.Clear();
    // Both entries must be there before they are dereferenced; a missing name gives null.
    ASSERT_NE(group->Get(SID("first")), nullptr);
    ASSERT_NE(group->Get(SID("second")), nullptr);
    EXPECT_EQ(group->Get(SID("first"))->IntValue(), 1);
    EXPECT_EQ(group->Get(SID("second"))->Vec3Value(), osg::Vec3f(1, 2, 3));

    // The setter is called once, with an empty map, whatever the text says.
    property.SetString("anything");
    EXPECT_TRUE(owner.mValue.empty());
    EXPECT_EQ(owner.mSets, 1);
}
