#include <Velmora/property.h>

#include <Velmora/log.h>

namespace Velmora {

namespace {

const char* const DataTypeNames[] = {"UNKNOWN", "ARRAY", "BOOL",   "DOUBLE",   "FLOAT", "GROUP",
                                     "INT",     "MATRIX", "QUAT",  "STRING",   "STRINGID", "UINT",
                                     "VEC2",    "VEC3",   "VEC4",  "VEC2D",    "VEC3D", "VEC4D"};

const int DataTypeCount = static_cast<int>(sizeof(DataTypeNames) / sizeof(DataTypeNames[0]));

// Base behaviour of a getter the kind does not answer: the error record under the
// getter's own name, then the neutral value.
template <typename T>
T RefuseConversion(const Property& property, const char* accessor, const char* suffix, const T& neutral)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, accessor,
                   "Cannot convert " << DataType::ToString(property.GetDataType()) << suffix);
    return neutral;
}

// Base behaviour of a setter the kind does not answer: the error record, no change.
void RefuseAssignment(const Property& property, const char* accessor, const char* suffix)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, accessor,
                   "Cannot set " << DataType::ToString(property.GetDataType()) << suffix);
}

}  // namespace

std::string DataType::ToString(e value)
{
    const int index = static_cast<int>(value);
    if (index <= 0 || index >= DataTypeCount)
    {
        return DataTypeNames[0];
    }
    return DataTypeNames[index];
}

DataType::e DataType::FromString(const std::string& text)
{
    for (int index = 1; index < DataTypeCount; ++index)
    {
        if (text == DataTypeNames[index])
        {
            return static_cast<e>(index);
        }
    }
    return UNKNOWN;
}

PropertyVector Property::ArrayValue() const
{
    return RefuseConversion(*this, "ArrayValue", " to an array value!", PropertyVector());
}

bool Property::BoolValue() const
{
    return RefuseConversion(*this, "BoolValue", " to a bool value!", false);
}

char Property::CharValue() const
{
    return RefuseConversion(*this, "CharValue", " to a char value!", '\0');
}

double Property::DoubleValue() const
{
    return RefuseConversion(*this, "DoubleValue", " to a double value!", 0.0);
}

float Property::FloatValue() const
{
    return RefuseConversion(*this, "FloatValue", " to a float value!", 0.0f);
}

PropertyMap Property::GroupValue() const
{
    return RefuseConversion(*this, "GroupValue", " to a group value!", PropertyMap());
}

int Property::IntValue() const
{
    return RefuseConversion(*this, "IntValue", " to an int value!", 0);
}

osg::Matrixd Property::MatrixValue() const
{
    return RefuseConversion(*this, "MatrixValue", " to a matrix value!", osg::Matrixd::identity());
}

osg::Quat Property::QuatValue() const
{
    return RefuseConversion(*this, "QuatValue", " to a quat value!", osg::Quat(0, 0, 0, 1));
}

StringId Property::StringIdValue() const
{
    return RefuseConversion(*this, "StringIdValue", " to a StringId value!", StringId(0));
}

unsigned int Property::UIntValue() const
{
    return RefuseConversion(*this, "UIntValue", " to a UInt value!", 0u);
}

osg::Vec2f Property::Vec2Value() const
{
    return RefuseConversion(*this, "Vec2Value", " to a vec2 value!", osg::Vec2f(0, 0));
}

osg::Vec3f Property::Vec3Value() const
{
    return RefuseConversion(*this, "Vec3Value", " to a vec3 value!", osg::Vec3f(0, 0, 0));
}

osg::Vec4f Property::Vec4Value() const
{
    return RefuseConversion(*this, "Vec4Value", " to a vec4 value!", osg::Vec4f(0, 0, 0, 0));
}

osg::Vec2d Property::Vec2dValue() const
{
    return RefuseConversion(*this, "Vec2dValue", " to a vec2d value!", osg::Vec2d(0, 0));
}

osg::Vec3d Property::Vec3dValue() const
{
    return RefuseConversion(*this, "Vec3dValue", " to a vec3d value!", osg::Vec3d(0, 0, 0));
}

osg::Vec4d Property::Vec4dValue() const
{
    return RefuseConversion(*this, "Vec4dValue", " to a vec4d value!", osg::Vec4d(0, 0, 0, 0));
}

void Property::SetArray(const PropertyVector&)
{
    RefuseAssignment(*this, "SetArray", " to an array value!");
}

void Property::SetBool(bool)
{
    RefuseAssignment(*this, "SetBool", " to an bool value!");
}

void Property::SetChar(char)
{
    RefuseAssignment(*this, "SetChar", " to a char value!");
}

void Property::SetDouble(double)
{
    RefuseAssignment(*this, "SetDouble", " to a double value!");
}

void Property::SetFloat(float)
{
    RefuseAssignment(*this, "SetFloat", " to a float value!");
}

void Property::SetGroup(const PropertyMap&)
{
    RefuseAssignment(*this, "SetGroup", " to a group value!");
}

void Property::SetInt(int)
{
    RefuseAssignment(*this, "SetInt", " to an int value!");
}

void Property::SetMatrix(const osg::Matrixd&)
{
    RefuseAssignment(*this, "SetMatrix", " to a matrix value!");
}

void Property::SetQuat(const osg::Quat&)
{
    RefuseAssignment(*this, "SetQuat", " to a quat value!");
}

void Property::SetStringId(StringId)
{
    RefuseAssignment(*this, "SetStringId", " to a StringId value!");
}

void Property::SetUInt(unsigned int)
{
    RefuseAssignment(*this, "SetUInt", " to a uint value!");
}

void Property::SetVec2(const osg::Vec2f&)
{
    RefuseAssignment(*this, "SetVec2", " to a vec2 value!");
}

void Property::SetVec3(const osg::Vec3f&)
{
    RefuseAssignment(*this, "SetVec3", " to a vec3 value!");
}

void Property::SetVec4(const osg::Vec4f&)
{
    RefuseAssignment(*this, "SetVec4", " to a vec4 value!");
}

void Property::SetVec2D(const osg::Vec2d&)
{
    RefuseAssignment(*this, "SetVec2D", " to a vec2d value!");
}

void Property::SetVec3D(const osg::Vec3d&)
{
    RefuseAssignment(*this, "SetVec3D", " to a vec3d value!");
}

void Property::SetVec4D(const osg::Vec4d&)
{
    RefuseAssignment(*this, "SetVec4D", " to a vec4d value!");
}

}  // namespace Velmora
