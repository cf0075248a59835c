#pragma once

#include <Velmora/fastdelegate.h>
#include <Velmora/property.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace Velmora {

namespace detail {

template <typename Value>
bool SameValue(const Value& left, const Value& right)
{
    return left == right;
}

/// Element by element: the toolkit's own matrix comparison lets a NaN element match anything.
bool SameValue(const osg::Matrixd& left, const osg::Matrixd& right);

}  // namespace detail

/// A property that stores no value: it reads the value through a getter delegate and writes it
/// through a setter delegate, both bound to its owner, and reports, prints, parses and clones as
/// its plain counterpart `Plain` does. `OwnKindValue` is the getter through which it reads other
/// properties. It owns nothing and must not outlive the object its delegates are bound to; every
/// access calls a delegate anew.
template <typename Value, typename Plain, DataType::e Type, Value (Property::*OwnKindValue)() const>
class DynamicProperty : public Property
{
public:
    /// Scalars are handed to the setter by value, everything larger by const reference.
    using Argument = std::conditional_t<std::is_scalar_v<Value>, Value, const Value&>;
    /// The owner's setter and getter, built as (object, &Class::Method) or with MakeDelegate.
    using SetValueCB = fastdelegate::FastDelegate1<Argument>;
    using GetValueCB = fastdelegate::FastDelegate0<Value>;

    DynamicProperty(const SetValueCB& setter, const GetValueCB& getter)
        : mSetter(setter)
        , mGetter(getter)
    {
    }

    DataType::e GetDataType() const override { return Type; }

    /// A new plain counterpart holding the current value (array and group elements are cloned);
    /// it no longer follows the owner.
    Property* Clone() const override { return new Plain(mGetter()); }

    /// Hands the setter whatever the other's getter of this kind gives, whatever the other's type:
    /// one that does not answer it logs its conversion error and yields its neutral value. Always
    /// true.
    bool SetFrom(const Property& other) override
    {
        mSetter((other.*OwnKindValue)());
        return true;
    }

    /// Compares with the other's value of this kind, whatever the other's type. NaN equals
    /// nothing; arrays and groups compare element identity.
    bool operator==(const Property& other) const override
    {
        return detail::SameValue(mGetter(), (other.*OwnKindValue)());
    }

    std::string StringValue() const override { return Plain(mGetter()).StringValue(); }

    /// Parses as the plain counterpart does, but starting from the counterpart's default value, not
    /// the owner's current one, so the value handed to the setter depends on the text alone: a text
    /// with too few numbers gives default components, and arrays and groups, which have no text
    /// form, give an empty container.
    void SetString(const std::string& text) override
    {
        Plain parsed{Value{}};
        parsed.SetString(text);
        mSetter((parsed.*OwnKindValue)());
    }

protected:
    Value CallGetter() const { return mGetter(); }
    void CallSetter(Argument value) { mSetter(value); }

private:
    SetValueCB mSetter;
    GetValueCB mGetter;
};

/// Delegate-backed list of elements that the owner keeps; compares by element identity. It owns
/// the element default its owner may give it.
class DynamicArrayProperty
    : public DynamicProperty<PropertyVector, ArrayProperty, DataType::ARRAY, &Property::ArrayValue>
{
public:
    using DynamicProperty::DynamicProperty;
    PropertyVector ArrayValue() const override { return CallGetter(); }
    /// "Array", as for every array: the text does not depend on the elements, so none is copied.
    std::string StringValue() const override { return ArrayProperty().StringValue(); }
    /// The owner's setter decides whether it clones the given elements.
    void SetArray(const PropertyVector& value) override { CallSetter(value); }

    /// What a new element holds, for elements with fixed members (a label's group): map readers
    /// check the kinds of given elements and their members against it. Null, the default, for
    /// elements of any shape, which are taken as given.
    void SetElementDefault(std::unique_ptr<Property> element) { mElementDefault = std::move(element); }
    const Property* GetElementDefault() const { return mElementDefault.get(); }

private:
    std::unique_ptr<Property> mElementDefault;
};

/// Delegate-backed bool; answers no conversions.
class DynamicBoolProperty : public DynamicProperty<bool, BoolProperty, DataType::BOOL, &Property::BoolValue>
{
public:
    using DynamicProperty::DynamicProperty;
    bool BoolValue() const override { return CallGetter(); }
    void SetBool(bool value) override { CallSetter(value); }
};

/// Delegate-backed double; answers no conversions.
class DynamicDoubleProperty
    : public DynamicProperty<double, DoubleProperty, DataType::DOUBLE, &Property::DoubleValue>
{
public:
    using DynamicProperty::DynamicProperty;
    double DoubleValue() const override { return CallGetter(); }
    void SetDouble(double value) override { CallSetter(value); }
};

/// Delegate-backed float; answers no conversions.
class DynamicFloatProperty : public DynamicProperty<float, FloatProperty, DataType::FLOAT, &Property::FloatValue>
{
public:
    using DynamicProperty::DynamicProperty;
    float FloatValue() const override { return CallGetter(); }
    void SetFloat(float value) override { CallSetter(value); }
};

/// Delegate-backed map of members that the owner keeps; compares by member identity. It owns the
/// member defaults its owner may give it.
class DynamicGroupProperty
    : public DynamicProperty<PropertyMap, GroupProperty, DataType::GROUP, &Property::GroupValue>
{
public:
    using DynamicProperty::DynamicProperty;
    PropertyMap GroupValue() const override { return CallGetter(); }
    /// "Group", as for every group: the text does not depend on the members, so none is copied.
    std::string StringValue() const override { return GroupProperty().StringValue(); }
    /// The owner's setter decides whether it clones the given members.
    void SetGroup(const PropertyMap& value) override { CallSetter(value); }

    /// The members the owner reads by name, with their kinds and defaults (a particle counter's
    /// variants): map readers check given members of those names against them. Null, the default,
    /// for members of any name and kind.
    void SetMemberDefaults(std::unique_ptr<GroupProperty> members) { mMemberDefaults = std::move(members); }
    const GroupProperty* GetMemberDefaults() const { return mMemberDefaults.get(); }

private:
    std::unique_ptr<GroupProperty> mMemberDefaults;
};

/// Delegate-backed int; answers no conversions.
class DynamicIntProperty : public DynamicProperty<int, IntProperty, DataType::INT, &Property::IntValue>
{
public:
    using DynamicProperty::DynamicProperty;
    int IntValue() const override { return CallGetter(); }
    void SetInt(int value) override { CallSetter(value); }
};

/// Delegate-backed matrix.
class DynamicMatrixProperty
    : public DynamicProperty<osg::Matrixd, MatrixProperty, DataType::MATRIX, &Property::MatrixValue>
{
public:
    using DynamicProperty::DynamicProperty;
    osg::Matrixd MatrixValue() const override { return CallGetter(); }
    void SetMatrix(const osg::Matrixd& value) override { CallSetter(value); }
};

/// Delegate-backed quaternion.
class DynamicQuatProperty : public DynamicProperty<osg::Quat, QuatProperty, DataType::QUAT, &Property::QuatValue>
{
public:
    using DynamicProperty::DynamicProperty;
    osg::Quat QuatValue() const override { return CallGetter(); }
    void SetQuat(const osg::Quat& value) override { CallSetter(value); }
};

/// Delegate-backed text. Unlike the plain string it takes from and equals a property of any kind
/// through that property's text form.
class DynamicStringProperty
    : public DynamicProperty<std::string, StringProperty, DataType::STRING, &Property::StringValue>
{
public:
    using DynamicProperty::DynamicProperty;
    std::string StringValue() const override;
    void SetString(const std::string& text) override;
    /// The hash of the text; unlike the plain string it does not record the text for
    /// GetStringFromSID.
    StringId StringIdValue() const override;
};

/// Delegate-backed string id; its text is the name recorded for the id, and text is read with SID.
class DynamicStringIdProperty
    : public DynamicProperty<StringId, StringIdProperty, DataType::STRINGID, &Property::StringIdValue>
{
public:
    using DynamicProperty::DynamicProperty;
    StringId StringIdValue() const override { return CallGetter(); }
    void SetStringId(StringId value) override { CallSetter(value); }
};

/// Delegate-backed unsigned int; answers no conversions.
class DynamicUIntProperty
    : public DynamicProperty<unsigned int, UIntProperty, DataType::UINT, &Property::UIntValue>
{
public:
    using DynamicProperty::DynamicProperty;
    unsigned int UIntValue() const override { return CallGetter(); }
    void SetUInt(unsigned int value) override { CallSetter(value); }
};

/// Delegate-backed two-component float vector; answers its own size only, in both precisions.
class DynamicVec2Property : public DynamicProperty<osg::Vec2f, Vec2Property, DataType::VEC2, &Property::Vec2Value>
{
public:
    using DynamicProperty::DynamicProperty;
    osg::Vec2f Vec2Value() const override { return CallGetter(); }
    osg::Vec2d Vec2dValue() const override { return osg::Vec2d(CallGetter()); }
    void SetVec2(const osg::Vec2f& value) override { CallSetter(value); }
    void SetVec2D(const osg::Vec2d& value) override { CallSetter(osg::Vec2f(value)); }
};

/// Three-component vector of either precision behind delegates; answers its own size only, in both
/// precisions, converting the one it does not hold.
template <typename Vec, typename Plain, DataType::e Type, Vec (Property::*OwnKindValue)() const>
class DynamicThreeComponentProperty : public DynamicProperty<Vec, Plain, Type, OwnKindValue>
{
    using Base = DynamicProperty<Vec, Plain, Type, OwnKindValue>;

public:
    using Base::Base;
    osg::Vec3f Vec3Value() const override { return osg::Vec3f(this->CallGetter()); }
    osg::Vec3d Vec3dValue() const override { return osg::Vec3d(this->CallGetter()); }
    void SetVec3(const osg::Vec3f& value) override { this->CallSetter(Vec(value)); }
    void SetVec3D(const osg::Vec3d& value) override { this->CallSetter(Vec(value)); }
};

/// Delegate-backed three-component float vector.
class DynamicVec3Property
    : public DynamicThreeComponentProperty<osg::Vec3f, Vec3Property, DataType::VEC3, &Property::Vec3Value>
{
public:
    using DynamicThreeComponentProperty::DynamicThreeComponentProperty;
};

/// Delegate-backed three-component double vector.
class DynamicVec3dProperty
    : public DynamicThreeComponentProperty<osg::Vec3d, Vec3dProperty, DataType::VEC3D, &Property::Vec3dValue>
{
public:
    using DynamicThreeComponentProperty::DynamicThreeComponentProperty;
};

/// Delegate-backed four-component float vector; answers its own size only, in both precisions.
class DynamicVec4Property : public DynamicProperty<osg::Vec4f, Vec4Property, DataType::VEC4, &Property::Vec4Value>
{
public:
    using DynamicProperty::DynamicProperty;
    osg::Vec4f Vec4Value() const override { return CallGetter(); }
    osg::Vec4d Vec4dValue() const override { return osg::Vec4d(CallGetter()); }
    void SetVec4(const osg::Vec4f& value) override { CallSetter(value); }
    void SetVec4D(const osg::Vec4d& value) override { CallSetter(osg::Vec4f(value)); }
};

}  // namespace Velmora
