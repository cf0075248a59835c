#include <Velmora/property.h>

#include "logcapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Velmora;
using VelmoraTest::LogCapture;

namespace {

// A kind that answers none of the typed accessors, reporting whatever type it is given.
class BareProperty : public Property
{
public:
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

struct AccessorCase
{
    std::string name;
    std::string message;
    std::function<void(Property&)> call;
};

}  // namespace

TEST(DataType, NamesAndLookup)
{
    EXPECT_EQ(DataType::ToString(DataType::VEC4D), "VEC4D");
    EXPECT_EQ(DataType::ToString(DataType::ARRAY), "ARRAY");
    EXPECT_EQ(DataType::ToString(DataType::STRINGID), "STRINGID");
    EXPECT_EQ(DataType::ToString(DataType::UNKNOWN), "UNKNOWN");
    EXPECT_EQ(DataType::ToString(static_cast<DataType::e>(18)), "UNKNOWN");
    EXPECT_EQ(DataType::ToString(static_cast<DataType::e>(1000)), "UNKNOWN");
    EXPECT_EQ(DataType::ToString(static_cast<DataType::e>(-1)), "UNKNOWN");

    EXPECT_EQ(DataType::FromString("VEC3"), DataType::VEC3);
    EXPECT_EQ(DataType::FromString("GROUP"), DataType::GROUP);
    EXPECT_EQ(DataType::FromString("vec3"), DataType::UNKNOWN);
    EXPECT_EQ(DataType::FromString("UNKNOWN"), DataType::UNKNOWN);
    EXPECT_EQ(DataType::FromString(" VEC3"), DataType::UNKNOWN);
    for (int value = 1; value <= 17; ++value)
    {
        const auto type = static_cast<DataType::e>(value);
        EXPECT_EQ(DataType::FromString(DataType::ToString(type)), type);
    }
}

TEST(PropertyBase, EveryUnsupportedAccessorLogsItsOwnNameAndText)
{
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
    BareProperty property(DataType::GROUP);
    for (const AccessorCase& testCase : cases)
    {
        LogCapture capture;
        testCase.call(property);
        const std::string verb = testCase.name.compare(0, 3, "Set") == 0 ? "Cannot set " : "Cannot convert ";
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u) << testCase.name;
        EXPECT_EQ(records[0].level, LogLevel::SeverityError) << testCase.name;
        EXPECT_EQ(records[0].unit, "property") << testCase.name;
        EXPECT_EQ(records[0].function, testCase.name);
        EXPECT_EQ(records[0].text, verb + "GROUP" + testCase.message) << testCase.name;
    }
}

TEST(PropertyBase, ErrorNamesTheKindTheObjectReports)
{
    LogCapture capture;
    BareProperty property(DataType::BOOL);
    EXPECT_EQ(property.FloatValue(), 0.0f);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Cannot convert BOOL to a float value!"});
}
