#pragma once

#include <Velmora/smallpropertymap.h>
#include <Velmora/types.h>

#include <osg/Matrixd>
#include <osg/Quat>
#include <osg/Vec2d>
#include <osg/Vec2f>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec4d>
#include <osg/Vec4f>

#include <cstddef>
#include <ios>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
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

    // Values, messages and their containers are made and deleted in every frame: their memory
    // comes from free lists kept per thread and per size, so that a steady flow of them does not
    // reach the heap (sanitizer builds take all of it from the heap, where a use after deletion
    // shows). An object may be deleted on another thread than the one that made it.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;
    // Over-aligned classes take their memory from the heap, aligned.
    static void* operator new(std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
    static void operator delete(void* memory, std::size_t, std::align_val_t alignment) noexcept
    {
        ::operator delete(memory, alignment);
    }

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

/// Reads one number from the start of the text, after white space, in the classic locale; the
/// manipulator sets the base (callers pass std::dec). Whatever follows the number is ignored.
/// Returns false when no number could be read: the target then keeps its value for an empty or
/// blank text, is 0 for a text that begins no number, and the nearest limit of T for a number out
/// of range. Provided for float, double, unsigned int and int.
template <typename T>
bool fromString(T& target, const std::string& text, std::ios_base& (*manipulator)(std::ios_base&));

/// Appends the pieces of the text between delimiters to `out` and returns it. An empty piece
/// counts, except after a delimiter that ends the text; an empty text gives no piece.
std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& out);

/// The pieces of the text between delimiters, as the three-argument form cuts them.
std::vector<std::string> split(const std::string& text, char delimiter);

/// What every kind holding one value shares: its type code, cloning into the concrete class
/// `Derived`, and taking and comparing the value through the other property's getter of this
/// kind (`OwnKindValue`). Comparison requires the same type code and exact equality.
template <typename Derived, typename T, DataType::e Type, T (Property::*OwnKindValue)() const>
class ValueProperty : public Property
{
public:
    using ValueType = T;

    DataType::e GetDataType() const override { return Type; }

    Property* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

    /// Stores whatever the other's getter gives, also its neutral value after a refusal; always true.
    bool SetFrom(const Property& other) override
    {
        mValue = (other.*OwnKindValue)();
        return true;
    }

    bool operator==(const Property& other) const override
    {
        return other.GetDataType() == Type && mValue == (other.*OwnKindValue)();
    }

protected:
    explicit ValueProperty(const T& value)
        : mValue(value)
    {
    }

    T mValue;
};

/// The number kinds: decimal or fixed-point text with 10 decimals, parsed with fromString, and
/// float and double views of the value.
template <typename Derived, typename T, DataType::e Type, T (Property::*OwnKindValue)() const>
class NumberProperty : public ValueProperty<Derived, T, Type, OwnKindValue>
{
public:
    double DoubleValue() const override { return static_cast<double>(this->mValue); }
    float FloatValue() const override { return static_cast<float>(this->mValue); }

    std::string StringValue() const override;

    /// An unreadable text gives what fromString leaves; nothing is reported.
    void SetString(const std::string& text) override;

protected:
    using ValueProperty<Derived, T, Type, OwnKindValue>::ValueProperty;
};

/// The floating-point kinds, which take float and double values by rounding to their precision.
template <typename Derived, typename T, DataType::e Type, T (Property::*OwnKindValue)() const>
class RealProperty : public NumberProperty<Derived, T, Type, OwnKindValue>
{
public:
    void SetDouble(double value) override { this->mValue = static_cast<T>(value); }
    void SetFloat(float value) override { this->mValue = static_cast<T>(value); }

protected:
    using NumberProperty<Derived, T, Type, OwnKindValue>::NumberProperty;
};

/// A bool; its text is "true" or "false", and only "true" and "TRUE" read as true.
class BoolProperty : public ValueProperty<BoolProperty, bool, DataType::BOOL, &Property::BoolValue>
{
public:
    BoolProperty()
        : BoolProperty(false)
    {
    }
    explicit BoolProperty(bool value)
        : ValueProperty(value)
    {
    }

    std::string StringValue() const override;
    void SetString(const std::string& text) override;

    bool BoolValue() const override { return mValue; }
    void SetBool(bool value) override { mValue = value; }
};

/// A signed 32-bit integer. Fractional values are taken with a warning and truncated toward zero;
/// those outside the int range and NaN give -2147483648. Unsigned values are read as the same bits.
class IntProperty : public NumberProperty<IntProperty, int, DataType::INT, &Property::IntValue>
{
public:
    IntProperty()
        : IntProperty(0)
    {
    }
    explicit IntProperty(int value)
        : NumberProperty(value)
    {
    }

    int IntValue() const override { return mValue; }
    unsigned int UIntValue() const override { return static_cast<unsigned int>(mValue); }

    void SetDouble(double value) override;
    void SetFloat(float value) override;
    void SetInt(int value) override { mValue = value; }
    void SetUInt(unsigned int value) override;
};

/// An unsigned 32-bit integer. Fractional values are taken with a warning, truncated toward zero
/// and kept modulo 2^32 (NaN and values outside the signed 64-bit range give 0). It refuses
/// SetInt, although it answers IntValue with the same bits read as signed.
class UIntProperty : public NumberProperty<UIntProperty, unsigned int, DataType::UINT, &Property::UIntValue>
{
public:
    UIntProperty()
        : UIntProperty(0u)
    {
    }
    explicit UIntProperty(unsigned int value)
        : NumberProperty(value)
    {
    }

    int IntValue() const override;
    unsigned int UIntValue() const override { return mValue; }

    void SetDouble(double value) override;
    void SetFloat(float value) override;
    void SetUInt(unsigned int value) override { mValue = value; }
};

/// A single-precision number; its text is the widened value with 10 decimals.
class FloatProperty : public RealProperty<FloatProperty, float, DataType::FLOAT, &Property::FloatValue>
{
public:
    FloatProperty()
        : FloatProperty(0.0f)
    {
    }
    explicit FloatProperty(float value)
        : RealProperty(value)
    {
    }
};

/// A double-precision number. It answers UIntValue (truncated toward zero, modulo 2^32, without a
/// warning) but refuses IntValue.
class DoubleProperty : public RealProperty<DoubleProperty, double, DataType::DOUBLE, &Property::DoubleValue>
{
public:
    DoubleProperty()
        : DoubleProperty(0.0)
    {
    }
    explicit DoubleProperty(double value)
        : RealProperty(value)
    {
    }

    unsigned int UIntValue() const override;
};

/// A text, changed only through SetString and SetFrom. It answers StringIdValue with the string id
/// of the text (recording the text) and equals a string-id property holding that id.
class StringProperty
    : public ValueProperty<StringProperty, std::string, DataType::STRING, &Property::StringValue>
{
public:
    StringProperty()
        : StringProperty(std::string())
    {
    }
    explicit StringProperty(const std::string& value)
        : ValueProperty(value)
    {
    }

    /// Copies a string property's text and converts a string-id property's id back to its text
    /// (with an error record, as the lookup is costly); returns false for any other kind.
    bool SetFrom(const Property& other) override;

    bool operator==(const Property& other) const override;

    std::string StringValue() const override { return mValue; }
    void SetString(const std::string& text) override { mValue = text; }

    /// The text itself, read without a copy; it changes with the property.
    const std::string& Text() const { return mValue; }

    StringId StringIdValue() const override;
};

/// A string id; its text is the recorded name of the id, and a text is read as its string id. It
/// equals a string property whose text has this id.
class StringIdProperty
    : public ValueProperty<StringIdProperty, StringId, DataType::STRINGID, &Property::StringIdValue>
{
public:
    StringIdProperty()
        : StringIdProperty(0u)
    {
    }
    explicit StringIdProperty(StringId value)
        : ValueProperty(value)
    {
    }

    bool operator==(const Property& other) const override;

    std::string StringValue() const override;
    void SetString(const std::string& text) override;

    StringId StringIdValue() const override { return mValue; }
    void SetStringId(StringId value) override { mValue = value; }
};

/// A vector of 2 to 4 float or double components (`Vec` is an osg vector type). It answers the
/// getters of its own size and of every smaller size in both precisions, and the setters of its
/// own size in both precisions; the others refuse. Its text is the components with 10 decimals,
/// separated by one blank; a text with too few numbers is ignored, and an empty piece keeps its
/// component.
template <typename Vec, DataType::e Type, Vec (Property::*OwnKindValue)() const>
class VectorProperty : public ValueProperty<VectorProperty<Vec, Type, OwnKindValue>, Vec, Type, OwnKindValue>
{
    using Base = ValueProperty<VectorProperty<Vec, Type, OwnKindValue>, Vec, Type, OwnKindValue>;

public:
    using Scalar = typename Vec::value_type;
    static constexpr int Size = Vec::num_components;

    VectorProperty()
        : Base(Vec())
    {
    }
    explicit VectorProperty(const Vec& value)
        : Base(value)
    {
    }
    /// Reads Size values.
    explicit VectorProperty(const Scalar* values)
        : Base(Vec())
    {
        for (int index = 0; index < Size; ++index)
        {
            this->mValue[index] = values[index];
        }
    }
    /// One number per component, x first.
    template <typename... Components,
              typename = std::enable_if_t<sizeof...(Components) == Size &&
                                          std::conjunction_v<std::is_arithmetic<Components>...>>>
    VectorProperty(Components... components)
        : Base(Vec(static_cast<Scalar>(components)...))
    {
    }

    std::string StringValue() const override;
    void SetString(const std::string& text) override;

    osg::Vec2f Vec2Value() const override { return Covers<osg::Vec2f>() ? View<osg::Vec2f>() : Property::Vec2Value(); }
    osg::Vec3f Vec3Value() const override { return Covers<osg::Vec3f>() ? View<osg::Vec3f>() : Property::Vec3Value(); }
    osg::Vec4f Vec4Value() const override { return Covers<osg::Vec4f>() ? View<osg::Vec4f>() : Property::Vec4Value(); }
    osg::Vec2d Vec2dValue() const override { return Covers<osg::Vec2d>() ? View<osg::Vec2d>() : Property::Vec2dValue(); }
    osg::Vec3d Vec3dValue() const override { return Covers<osg::Vec3d>() ? View<osg::Vec3d>() : Property::Vec3dValue(); }
    osg::Vec4d Vec4dValue() const override { return Covers<osg::Vec4d>() ? View<osg::Vec4d>() : Property::Vec4dValue(); }

    void SetVec2(const osg::Vec2f& value) override { StoreOrRefuse(value, [&] { Property::SetVec2(value); }); }
    void SetVec3(const osg::Vec3f& value) override { StoreOrRefuse(value, [&] { Property::SetVec3(value); }); }
    void SetVec4(const osg::Vec4f& value) override { StoreOrRefuse(value, [&] { Property::SetVec4(value); }); }
    void SetVec2D(const osg::Vec2d& value) override { StoreOrRefuse(value, [&] { Property::SetVec2D(value); }); }
    void SetVec3D(const osg::Vec3d& value) override { StoreOrRefuse(value, [&] { Property::SetVec3D(value); }); }
    void SetVec4D(const osg::Vec4d& value) override { StoreOrRefuse(value, [&] { Property::SetVec4D(value); }); }

private:
    template <typename Target>
    static constexpr bool Covers()
    {
        return Target::num_components <= Size;
    }

    // The leading components in the target's precision; only asked for targets no larger than this.
    template <typename Target>
    Target View() const
    {
        Target view;
        for (int index = 0; index < Target::num_components && index < Size; ++index)
        {
            view[index] = static_cast<typename Target::value_type>(this->mValue[index]);
        }
        return view;
    }

    // Only a value of the own size is stored; any other size takes the base refusal.
    template <typename Source, typename Refusal>
    void StoreOrRefuse(const Source& value, Refusal refuse)
    {
        if (Source::num_components != Size)
        {
            refuse();
            return;
        }
        for (int index = 0; index < Size && index < Source::num_components; ++index)
        {
            this->mValue[index] = static_cast<Scalar>(value[index]);
        }
    }
};

using Vec2Property = VectorProperty<osg::Vec2f, DataType::VEC2, &Property::Vec2Value>;
using Vec3Property = VectorProperty<osg::Vec3f, DataType::VEC3, &Property::Vec3Value>;
using Vec4Property = VectorProperty<osg::Vec4f, DataType::VEC4, &Property::Vec4Value>;
using Vec2dProperty = VectorProperty<osg::Vec2d, DataType::VEC2D, &Property::Vec2dValue>;
using Vec3dProperty = VectorProperty<osg::Vec3d, DataType::VEC3D, &Property::Vec3dValue>;
using Vec4dProperty = VectorProperty<osg::Vec4d, DataType::VEC4D, &Property::Vec4dValue>;

/// A rotation, (0, 0, 0, 1) by default; its text is x, y, z and w as a vector's.
class QuatProperty : public ValueProperty<QuatProperty, osg::Quat, DataType::QUAT, &Property::QuatValue>
{
public:
    QuatProperty()
        : QuatProperty(osg::Quat())
    {
    }
    explicit QuatProperty(const osg::Quat& value)
        : ValueProperty(value)
    {
    }
    QuatProperty(double x, double y, double z, double w)
        : QuatProperty(osg::Quat(x, y, z, w))
    {
    }
    /// Reads x, y, z and w.
    explicit QuatProperty(const double* values)
        : QuatProperty(values[0], values[1], values[2], values[3])
    {
    }

    std::string StringValue() const override;
    void SetString(const std::string& text) override;

    osg::Quat QuatValue() const override { return mValue; }
    void SetQuat(const osg::Quat& value) override { mValue = value; }
};

/// A 4x4 transformation, the identity by default. Two matrices are equal when no element is less
/// or greater than its counterpart, so NaN elements do not tell them apart. Its text is the 16
/// elements in storage order (row 0 first), read back in double precision.
class MatrixProperty : public ValueProperty<MatrixProperty, osg::Matrixd, DataType::MATRIX, &Property::MatrixValue>
{
public:
    MatrixProperty()
        : MatrixProperty(osg::Matrixd::identity())
    {
    }
    explicit MatrixProperty(const osg::Matrixd& value)
        : ValueProperty(value)
    {
    }

    std::string StringValue() const override;

    /// Fewer than 16 numbers leave the matrix unchanged; an empty or blank piece keeps its element.
    void SetString(const std::string& text) override;

    osg::Matrixd MatrixValue() const override { return mValue; }
    void SetMatrix(const osg::Matrixd& value) override { mValue = value; }
};

/// An ordered list of properties that it owns: an element is deleted when the array lets go of it.
/// Copies (also copy construction and assignment) clone every element; equality is element
/// identity, not value. The vector, quaternion and matrix getters read the first elements as
/// numbers; the vector setters replace the contents with one DoubleProperty per component.
/// The copying operations require non-null elements.
class ArrayProperty : public Property
{
public:
    ArrayProperty() = default;

    /// Holds a clone of every given element; the caller keeps its own.
    explicit ArrayProperty(const PropertyVector& elements);

    ArrayProperty(const ArrayProperty& other);
    ArrayProperty& operator=(const ArrayProperty& other);
    ~ArrayProperty() override;

    DataType::e GetDataType() const override { return DataType::ARRAY; }
    Property* Clone() const override;

    /// Replaces the contents with clones of the other's ArrayValue (empty after its refusal); always true.
    bool SetFrom(const Property& other) override;

    /// True for an array holding the very same element objects in the same order.
    bool operator==(const Property& other) const override;

    /// Always "Array".
    std::string StringValue() const override;

    /// Arrays have no text form to parse: the text is ignored.
    void SetString(const std::string& text) override;

    /// The element pointers, still owned by the array.
    PropertyVector ArrayValue() const override;

    /// Each view below logs "Not enough entries in array for <view>!" and returns the neutral value
    /// when the array is shorter than the view.
    osg::Matrixd MatrixValue() const override;
    osg::Quat QuatValue() const override;
    osg::Vec2f Vec2Value() const override;
    osg::Vec3f Vec3Value() const override;
    osg::Vec4f Vec4Value() const override;
    osg::Vec2d Vec2dValue() const override;
    osg::Vec3d Vec3dValue() const override;
    osg::Vec4d Vec4dValue() const override;

    void SetArray(const PropertyVector& elements) override;
    void SetVec2(const osg::Vec2f& value) override;
    void SetVec3(const osg::Vec3f& value) override;
    void SetVec4(const osg::Vec4f& value) override;
    void SetVec2D(const osg::Vec2d& value) override;
    void SetVec3D(const osg::Vec3d& value) override;
    void SetVec4D(const osg::Vec4d& value) override;

    /// Replaces the contents with clones of the given elements, which may be this array's own.
    void Set(const PropertyVector& elements);

    /// Appends the element and takes ownership of it.
    void Add(Property* element);

    /// Inserts the element before position `index` and takes ownership of it. An index past the
    /// size is refused with an error record, and the element is deleted.
    void Insert(std::size_t index, Property* element);

    /// Deletes the first element that is this very pointer; false when the array does not hold it.
    bool Remove(Property* element);

    /// Deletes every element, the last one first.
    void Clear();

    /// The element at `index`, still owned by the array; null (error record) when the index is
    /// not less than the size.
    Property* Get(std::size_t index);
    const Property* Get(std::size_t index) const;

private:
    PropertyVector mElements;
};

/// A map from string id to property that owns its values: a value is deleted when the group lets
/// go of it. Copy construction and Clone are deep; assignment merges like +=. Equality is key and
/// value identity. PropertyContainer derives from it to keep members it does not own: such a
/// group is built as borrowing, stores and releases its members through the two protected
/// operations, and refuses (error record, nothing changed) Add, Set, SetGroup, SetFrom, += and =
/// however it is reached; its Clear empties the map without deleting anything. Copies and clones
/// of any group own their values. The copying operations require non-null values.
class GroupProperty : public Property
{
public:
    GroupProperty() = default;

    /// Holds a clone of every given value under the same id; the caller keeps its own.
    explicit GroupProperty(const PropertyMap& properties);

    GroupProperty(const GroupProperty& other);

    /// Merges exactly like +=: ids that `other` lacks keep their values.
    GroupProperty& operator=(const GroupProperty& other);

    ~GroupProperty() override;

    DataType::e GetDataType() const override { return DataType::GROUP; }
    Property* Clone() const override;

    /// Replaces the contents with clones of the other's GroupValue (empty after its refusal); always true.
    bool SetFrom(const Property& other) override;

    /// True for a group holding the very same value objects under the same ids.
    bool operator==(const Property& other) const override;

    /// Always "Group".
    std::string StringValue() const override;

    /// Groups have no text form to parse: the text is ignored.
    void SetString(const std::string& text) override;

    /// The map of value pointers, still owned by the group.
    PropertyMap GroupValue() const override;

    void SetGroup(const PropertyMap& properties) override;

    /// Replaces the contents with clones of the given values, which may be this group's own.
    void Set(const PropertyMap& properties);

    /// Stores the property under the id and takes ownership of it, deleting the value held there
    /// before unless it is this very property. A null property may be stored.
    void Add(StringId id, Property* property);

    /// The value stored under the id, or null.
    Property* Get(StringId id) { return const_cast<Property*>(std::as_const(*this).Get(id)); }
    const Property* Get(StringId id) const
    {
        const auto found = mProperties.find(id);
        return found == mProperties.end() ? nullptr : found->second;
    }

    bool Has(StringId id) const;
    bool Empty() const;

    /// Deletes every value, in ascending id order.
    void Clear();

    /// Stores a clone of every value of `other` under its id, replacing values held under those ids.
    GroupProperty& operator+=(const GroupProperty& other);

    /// The stored values by id, ascending, walked without copying; they stay the group's.
    const SmallPropertyMap& Members() const { return mProperties; }

protected:
    /// Whether a group deletes what it holds.
    enum class Membership
    {
        Owned,
        Borrowed
    };

    /// An empty group; a borrowing one holds only what StoreMember gives it.
    explicit GroupProperty(Membership membership)
        : mMembership(membership)
    {
    }

    /// For a derived class that does not own its values: stores the pointer under the id and
    /// deletes nothing, also not the value held there before.
    void StoreMember(StringId id, Property* property) { mProperties[id] = property; }

    /// For a derived class that does not own its values: empties the map and deletes nothing.
    void ReleaseMembers() { mProperties.clear(); }

private:
    /// True, after an error record naming the operation, when the group borrows its values.
    bool RefusesBorrowed(const char* operation) const;

    SmallPropertyMap mProperties;
    Membership mMembership = Membership::Owned;
};

}  // namespace Velmora
