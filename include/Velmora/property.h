#pragma once

#include <Velmora/types.h>

#include <osg/Matrixd>
#include <osg/Quat>
#include <osg/Vec2d>
#include <osg/Vec2f>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec4d>
#include <osg/Vec4f>

#include <map>
#include <string>
#include <vector>

namespace Velmora {

class Property;

/// Element pointers of an array property; they stay owned by the array.
using PropertyVector = std::vector<Property*>;

/// Members of a group property by id, ascending; they stay owned by the group.
using PropertyMap = std::map<StringId, Property*>;

/// The kinds of property, with their upper-case names.
class DataType
{
public:
    enum e
    {
        UNKNOWN = 0,
        ARRAY = 1,
        BOOL = 2,
        DOUBLE = 3,
        FLOAT = 4,
        GROUP = 5,
        INT = 6,
        MATRIX = 7,
        QUAT = 8,
        STRING = 9,
        STRINGID = 10,
        UINT = 11,
        VEC2 = 12,
        VEC3 = 13,
        VEC4 = 14,
        VEC2D = 15,
        VEC3D = 16,
        VEC4D = 17
    };

    /// The name of the value; "UNKNOWN" for anything outside 1 to 17.
    static std::string ToString(e value);

    /// The value whose name equals the text exactly; UNKNOWN for any other text.
    static e FromString(const std::string& text);
};

/// Abstract typed value with a text form, cloning, assignment from another property and
/// comparison. A typed accessor that a kind does not support logs "Cannot convert ..." or
/// "Cannot set ..." and returns the neutral value (or leaves the value unchanged).
/// Whoever creates a property owns it, until it is handed to an array or group.
class Property
{
public:
    virtual ~Property() = default;

    virtual DataType::e GetDataType() const = 0;

    /// A new, independent property holding the same value; the caller owns it.
    virtual Property* Clone() const = 0;

    /// Takes the other's value through its getter of this kind; false only where a kind says so.
    virtual bool SetFrom(const Property& other) = 0;

    virtual bool operator==(const Property& other) const = 0;

    /// The text form, as scene and map files carry it.
    virtual std::string StringValue() const = 0;

    /// Parses a text form into the value; never reports failure.
    virtual void SetString(const std::string& text) = 0;

    virtual PropertyVector ArrayValue() const;
    virtual bool BoolValue() const;
    virtual char CharValue() const;
    virtual double DoubleValue() const;
    virtual float FloatValue() const;
    virtual PropertyMap GroupValue() const;
    virtual int IntValue() const;
    virtual osg::Matrixd MatrixValue() const;
    virtual osg::Quat QuatValue() const;
    virtual StringId StringIdValue() const;
    virtual unsigned int UIntValue() const;
    virtual osg::Vec2f Vec2Value() const;
    virtual osg::Vec3f Vec3Value() const;
    virtual osg::Vec4f Vec4Value() const;
    virtual osg::Vec2d Vec2dValue() const;
    virtual osg::Vec3d Vec3dValue() const;
    virtual osg::Vec4d Vec4dValue() const;

    virtual void SetArray(const PropertyVector& value);
    virtual void SetBool(bool value);
    virtual void SetChar(char value);
    virtual void SetDouble(double value);
    virtual void SetFloat(float value);
    virtual void SetGroup(const PropertyMap& value);
    virtual void SetInt(int value);
    virtual void SetMatrix(const osg::Matrixd& value);
    virtual void SetQuat(const osg::Quat& value);
    virtual void SetStringId(StringId value);
    virtual void SetUInt(unsigned int value);
    virtual void SetVec2(const osg::Vec2f& value);
    virtual void SetVec3(const osg::Vec3f& value);
    virtual void SetVec4(const osg::Vec4f& value);
    virtual void SetVec2D(const osg::Vec2d& value);
    virtual void SetVec3D(const osg::Vec3d& value);
    virtual void SetVec4D(const osg::Vec4d& value);
};

}  // namespace Velmora
