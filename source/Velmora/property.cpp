/*
 * Implements values that carry a type tag and can be read or set as other types, as text, or as
 * arrays and groups of further values. The base class answers each typed getter and setter with a
 * refusal: an error record and a neutral result, or no change. The concrete kinds override those
 * they support. Arrays and owning groups hold raw pointers they must delete, so contents are
 * cloned on the way in, while their getters lend out the pointers. ConvertsTo runs a getter with
 * thread-local flags set, which turns a refusal into a false result instead of a log record.
 */
#include <Velmora/property.h>

#include "blockpool.h"
#include "propertyconversion.h"

#include <Velmora/log.h>
#include <Velmora/stringid.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

namespace Velmora {

namespace {

// Indexed by the numeric value of DataType::e, so the order here must match the enumerators.
// ToString and FromString both depend on it.
const char* const DataTypeNames[] = {"UNKNOWN", "ARRAY", "BOOL",   "DOUBLE",   "FLOAT", "GROUP",
                                     "INT",     "MATRIX", "QUAT",  "STRING",   "STRINGID", "UINT",
                                     "VEC2",    "VEC3",   "VEC4",  "VEC2D",    "VEC3D", "VEC4D"};

const int DataTypeCount = static_cast<int>(sizeof(DataTypeNames) / sizeof(DataTypeNames[0]));

// While ConvertsTo asks a value for a view, a refused view is noted here instead of logged, so
// that a map loader can report it once, with the file, the component and the property.
thread_local bool ProbingConversion = false;
thread_local bool ConversionRefused = false;

// Whether the refusal is the probe's to note rather than a record to log.
bool NoteRefusalWhileProbing()
{
    // The flag is only ever set here, not cleared, so one refusal deep inside a conversion, such
    // as that of a single array element, marks the whole probe as refused.
    if (ProbingConversion)
    {
        ConversionRefused = true;
    }
    return ProbingConversion;
}

// Base behaviour of a getter the kind does not answer: the error record under the
// getter's own name, then the neutral value.
template <typename T>
T RefuseConversion(const Property& property, const char* accessor, const char* suffix, const T& neutral)
{
    if (NoteRefusalWhileProbing())
    {
        return neutral;
    }
    VELMORA_LOG_AS(LogLevel::SeverityError, accessor,
                   "Cannot convert " << DataType::ToString(property.GetDataType()) << suffix);
    return neutral;
}

// Base behaviour of a setter the kind does not answer: the error record, no change.
void RefuseAssignment(const Property& property, const char* accessor, const char* suffix)
{
    // Setters log without asking for a probe, because ConvertsTo calls getters only.
    VELMORA_LOG_AS(LogLevel::SeverityError, accessor,
                   "Cannot set " << DataType::ToString(property.GetDataType()) << suffix);
}

// Every text form is written as the standard stream writes it in the classic locale: no digit
// grouping, "." as the decimal point, fixed-point with 10 decimals for fractional numbers.
void UseTextForm(std::ostream& stream)
{
    stream.imbue(std::locale::classic());
    stream << std::fixed << std::setprecision(10);
}

// Truncation toward zero into the int range; NaN and values beyond it give the lowest int.
int TruncateToInt(double value)
{
    // Written as a negated range test so that NaN, which fails both comparisons, takes this
    // branch. The open bounds let fractions through that still truncate into range: 2147483647.9
    // gives 2147483647 and -2147483648.9 gives -2147483648. Casting anything beyond them would be
    // undefined behaviour.
    if (!(value > -2147483649.0 && value < 2147483648.0))
    {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// Truncation toward zero into 64 bits, keeping the low 32; NaN and values beyond 64 bits give 0.
unsigned int TruncateModulo32(double value)
{
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
    {
        return 0u;
    }
    // The detour over 64 bits is needed because casting a negative or too large double straight to
    // unsigned int is undefined. The second step wraps modulo 2^32: -1.5 becomes -1 and then
    // 4294967295, and 4294967297.0 becomes 1.
    return static_cast<unsigned int>(static_cast<std::int64_t>(value));
}

// The same 32 bits read as signed, spelled out because the plain conversion of values above the
// int range is implementation-defined before C++20.
int SameBitsSigned(unsigned int value)
{
    const unsigned int highestInt = static_cast<unsigned int>(std::numeric_limits<int>::max());
    if (value <= highestInt)
    {
        return static_cast<int>(value);
    }
    // Shifts the upper half down to start at 0 and then adds the lowest int, so no step overflows.
    // For 4294967295 that is 2147483647 + (-2147483648) = -1, and for 2147483648 it is 0 plus the
    // lowest int.
    return static_cast<int>(value - highestInt - 1u) + std::numeric_limits<int>::min();
}

// The two overloads let StoreTruncated pick the overflow rule from the type of its target: the
// lowest int for int, wrapping for unsigned int.
void TruncateInto(int& target, double value)
{
    target = TruncateToInt(value);
}

void TruncateInto(unsigned int& target, double value)
{
    target = TruncateModulo32(value);
}

// The integer kinds take fractional numbers, but say so before they truncate.
template <typename Integer>
void StoreTruncated(Integer& target, double value, const char* setter, const char* warning)
{
    // The warning does not depend on the value; 3.0 is reported just like 3.7.
    VELMORA_LOG_AS(LogLevel::SeverityWarning, setter, warning);
    TruncateInto(target, value);
}

// Component access shared by the vectors, the quaternion and the matrix: their text forms, their
// parsers and the array's views over its first elements.
template <typename Value>
constexpr std::size_t ComponentCount = Value::num_components;
template <>
constexpr std::size_t ComponentCount<osg::Quat> = 4;
template <>
constexpr std::size_t ComponentCount<osg::Matrixd> = 16;

template <typename Value>
auto ComponentsOf(Value& value) -> decltype(value.ptr())
{
    return value.ptr();
}

// For a quaternion these plain overloads are chosen over the template above and reach its
// component array directly. Both the const and the non-const form are needed, for writing text and
// for parsing.
double* ComponentsOf(osg::Quat& value)
{
    return value._v;
}

const double* ComponentsOf(const osg::Quat& value)
{
    return value._v;
}

// The stored component type, float or double, found from the pointer that ComponentsOf returns.
// FirstElementsAs uses it to choose the getter for each element.
template <typename Value>
using ComponentType = std::remove_pointer_t<decltype(ComponentsOf(std::declval<Value&>()))>;

// Joins the components with single blanks, which is the form ReadComponents splits again. A Vec2f
// of 1 and 2.5 gives "1.0000000000 2.5000000000".
template <typename Value>
std::string ComponentsText(const Value& value)
{
    std::ostringstream text;
    UseTextForm(text);
    const auto* components = ComponentsOf(value);
    for (std::size_t index = 0; index < ComponentCount<Value>; ++index)
    {
        if (index > 0)
        {
            text << ' ';
        }
        text << static_cast<double>(components[index]);
    }
    return text.str();
}

bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

// Reads each component from its blank-separated piece as a `Scalar`; a text with too few pieces
// changes nothing. A blank piece gives fromString nothing to read, so its component keeps the
// value it had, exactly, also where `Scalar` is narrower than the stored component.
template <typename Scalar, typename Value>
void ReadComponents(const std::string& text, Value& value)
{
    const std::vector<std::string> pieces = split(text, ' ');
    // Counted before anything is written, so a short text cannot leave a value half changed.
    // Pieces beyond the needed number are ignored. For three components, "1  3" splits into "1",
    // "" and "3": the first and third are set and the second is kept.
    if (pieces.size() < ComponentCount<Value>)
    {
        return;
    }
    auto* components = ComponentsOf(value);
    for (std::size_t index = 0; index < ComponentCount<Value>; ++index)
    {
        // Without this skip the zero that `number` starts with would overwrite the component.
        if (IsBlank(pieces[index]))
        {
            continue;
        }
        Scalar number = Scalar();
        // The result is not checked: a piece such as "abc" stores 0, and "12abc" stores 12.
        fromString(number, pieces[index], std::dec);
        components[index] = number;
    }
}

// Asks for the precision that the target component has, so double vectors do not pass through
// float. An element that has no such view makes its own refusal, which is logged or noted there.
template <typename Scalar>
Scalar NumberOf(const Property& element)
{
    if constexpr (std::is_same_v<Scalar, float>)
    {
        return element.FloatValue();
    }
    else
    {
        return element.DoubleValue();
    }
}

// An array's view of its first elements as the components of a value; `view` names the getter.
template <typename Value>
Value FirstElementsAs(const PropertyVector& elements, const char* view)
{
    // The default-constructed value is what a too short array returns: zeros for a vector,
    // identity for the quaternion and the matrix.
    Value value;
    if (elements.size() < ComponentCount<Value>)
    {
        if (NoteRefusalWhileProbing())
        {
            return value;
        }
        VELMORA_LOG_AS(LogLevel::SeverityError, view, "Not enough entries in array for " << view << "!");
        return value;
    }
    auto* components = ComponentsOf(value);
    // Elements past the needed number are ignored; an array of five read as a Vec3f uses the first
    // three.
    for (std::size_t index = 0; index < ComponentCount<Value>; ++index)
    {
        components[index] = NumberOf<ComponentType<Value>>(*elements[index]);
    }
    return value;
}

// The array ends up with as many elements as the vector has components, whatever it held before.
// They are stored as doubles for float vectors too, and Add hands them to the array to delete.
template <typename Vec>
void ReplaceWithComponents(ArrayProperty& array, const Vec& value)
{
    array.Clear();
    for (int index = 0; index < Vec::num_components; ++index)
    {
        array.Add(new DoubleProperty(value[index]));
    }
}

// Deep copies in the same order. The result is a plain vector of pointers, so whoever receives it
// has to delete them or pass them to an owner.
PropertyVector CloneAll(const PropertyVector& elements)
{
    PropertyVector clones;
    clones.reserve(elements.size());
    for (const Property* element : elements)
    {
        clones.push_back(element->Clone());
    }
    return clones;
}

void ReportIndexOutOfRange(const char* operation, std::size_t index, std::size_t size)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, operation,
                   "Array index " << index << " out of range, the array has " << size << " elements");
}

// Clones of a group's values under their ids, in the ascending order of the given members
// (a PropertyMap or a SmallPropertyMap); the caller owns them.
template <typename Members>
std::vector<SmallPropertyMap::Entry> CloneAll(const Members& properties)
{
    std::vector<SmallPropertyMap::Entry> clones;
    clones.reserve(properties.size());
    for (const auto& entry : properties)
    {
        clones.push_back(SmallPropertyMap::Entry{entry.first, entry.second->Clone()});
    }
    return clones;
}

// Stores each clone under its id; the members take them over.
void StoreAll(SmallPropertyMap& members, const std::vector<SmallPropertyMap::Entry>& clones)
{
    for (const SmallPropertyMap::Entry& clone : clones)
    {
        // The assignment would not delete a value already stored under the id, so the members have
        // to be emptied first, as GroupProperty::Set does.
        members[clone.first] = clone.second;
    }
}

// Clones the given values straight into `members`, which must hold none of them: an empty
// group's own values cannot be among the given ones, so nothing needs cloning aside first.
template <typename Members>
void CloneInto(SmallPropertyMap& members, const Members& properties)
{
    for (const auto& entry : properties)
    {
        members[entry.first] = entry.second->Clone();
    }
}

}  // namespace

// Zero, negative values and values past the table all give the first name, so any number can be
// passed in for a log message.
std::string DataType::ToString(e value)
{
    const int index = static_cast<int>(value);
    if (index <= 0 || index >= DataTypeCount)
    {
        return DataTypeNames[0];
    }
    return DataTypeNames[index];
}

// Compares exactly, including case, so "vec3" gives UNKNOWN. The search starts at 1 because the
// name at 0 leads to the same result as no match.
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

// Instances of this class and, unless they declare their own operators, of its derived classes
// take their memory from BlockPool instead of the global heap.
void* Property::operator new(std::size_t size)
{
    return BlockPool::Take(size);
}

// The sized form is used so the pool learns how large the returned block is. When an object is
// deleted through a virtual destructor, this is the size of its real type, the same that was
// passed to Take.
void Property::operator delete(void* memory, std::size_t size) noexcept
{
    BlockPool::Give(memory, size);
}

// The typed getters from here on are the fallbacks for kinds that do not override them. The
// neutral result is zero, false or empty, but identity for the matrix and the quaternion, so a
// refused transform leaves things where they are. The accessor text has to equal the method's
// name, as the log record appears under it.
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

// The setters follow the same scheme as the getters: a kind that does not override one logs under
// the setter's name and keeps its value.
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

// Reads one value from the start of the text and tells whether that worked. Text after the number
// is ignored, so "12abc" gives 12 and true. On failure the target may still change: "abc" sets it
// to 0 and a number out of range sets it to the nearest limit, while a blank text leaves it alone.
// The manipulator chooses the base: with std::hex, "ff" reads as 255.
template <typename T>
bool fromString(T& target, const std::string& text, std::ios_base& (*manipulator)(std::ios_base&))
{
    // Making and imbuing a stream costs more than reading a number, so each thread keeps one and
    // resets its text, state and format flags (to those of a new stream) for every call.
    thread_local std::istringstream stream = [] {
        std::istringstream made;
        made.imbue(std::locale::classic());
        return made;
    }();
    static const std::ios_base::fmtflags fresh = std::istringstream().flags();
    stream.str(text);
    // A previous read up to the end of its text leaves the end-of-file state set, and every later
    // read would fail without this.
    stream.clear();
    // The manipulator's effect stays on the stream, so a call with std::hex would otherwise change
    // how the next caller's numbers are read.
    stream.flags(fresh);
    stream >> manipulator >> target;
    return !stream.fail();
}

// The template's body is in this source file, so these lines provide it for the other files; a
// further target type needs its own line.
template bool fromString<float>(float&, const std::string&, std::ios_base& (*)(std::ios_base&));
template bool fromString<double>(double&, const std::string&, std::ios_base& (*)(std::ios_base&));
template bool fromString<unsigned int>(unsigned int&, const std::string&, std::ios_base& (*)(std::ios_base&));
template bool fromString<int>(int&, const std::string&, std::ios_base& (*)(std::ios_base&));

// Appends to `out` without clearing it, so several texts can be collected in one vector. Splitting
// "a,,b," at the comma adds "a", "" and "b"; an empty text adds nothing.
std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& out)
{
    // getline fails only when nothing at all is left, which drops the empty piece after a final
    // delimiter but keeps every empty piece before another delimiter.
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter))
    {
        out.push_back(piece);
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    split(text, delimiter, pieces);
    return pieces;
}

template <typename Derived, typename T, DataType::e Type, T (Property::*OwnKindValue)() const>
std::string NumberProperty<Derived, T, Type, OwnKindValue>::StringValue() const
{
    std::ostringstream text;
    UseTextForm(text);
    text << this->mValue;
    return text.str();
}

template <typename Derived, typename T, DataType::e Type, T (Property::*OwnKindValue)() const>
void NumberProperty<Derived, T, Type, OwnKindValue>::SetString(const std::string& text)
{
    // The outcome follows fromString and is not reported: blank text keeps the old number, "abc"
    // stores 0, and an int property given "7.9" stores 7.
    fromString(this->mValue, text, std::dec);
}

template class NumberProperty<IntProperty, int, DataType::INT, &Property::IntValue>;
template class NumberProperty<UIntProperty, unsigned int, DataType::UINT, &Property::UIntValue>;
template class NumberProperty<FloatProperty, float, DataType::FLOAT, &Property::FloatValue>;
template class NumberProperty<DoubleProperty, double, DataType::DOUBLE, &Property::DoubleValue>;

std::string BoolProperty::StringValue() const
{
    return mValue ? "true" : "false";
}

// Just these two spellings mean true. Anything else, "True" and "1" included, stores false rather
// than keeping the old value.
void BoolProperty::SetString(const std::string& text)
{
    mValue = text == "true" || text == "TRUE";
}

// Logs a warning, then drops the fraction: -3.7 stores -3. A value outside the int range stores
// the lowest int.
void IntProperty::SetDouble(double value)
{
    StoreTruncated(mValue, value, "SetDouble", "Setting int property from double value!");
}

void IntProperty::SetFloat(float value)
{
    StoreTruncated(mValue, value, "SetFloat", "Setting int property from float value!");
}

void IntProperty::SetUInt(unsigned int value)
{
    // Keeps the bit pattern without a warning, so 4294967295 is stored as -1.
    // UIntProperty::IntValue applies the same rule in the other direction of use.
    mValue = SameBitsSigned(value);
}

int UIntProperty::IntValue() const
{
    return SameBitsSigned(mValue);
}

// Unlike the int property this wraps: -1.0 stores 4294967295. NaN stores 0.
void UIntProperty::SetDouble(double value)
{
    StoreTruncated(mValue, value, "SetDouble", "Setting unsigned int property from double value!");
}

void UIntProperty::SetFloat(float value)
{
    StoreTruncated(mValue, value, "SetFloat", "Setting unsigned int property from float value!");
}

// Follows the same wrapping rule as storing a double in an unsigned property, but without a
// warning.
unsigned int DoubleProperty::UIntValue() const
{
    return TruncateModulo32(mValue);
}

// Takes over text, or the name behind a string id. The lookup of that name is logged as an error
// because of its cost, although the assignment succeeds. Other kinds are turned down with false
// and the text stays.
bool StringProperty::SetFrom(const Property& other)
{
    switch (other.GetDataType())
    {
    case DataType::STRING:
        mValue = other.StringValue();
        return true;
    case DataType::STRINGID:
        VELMORA_LOG_ERROR("Setting String Property from StringID property. Costly!");
        mValue = GetStringFromSID(other.StringIdValue());
        return true;
    default:
        return false;
    }
}

bool StringProperty::operator==(const Property& other) const
{
    switch (other.GetDataType())
    {
    case DataType::STRING:
        return mValue == other.StringValue();
    case DataType::STRINGID:
        // Compares as ids by converting the own text, which avoids looking up the name of the
        // other id.
        return SID(mValue) == other.StringIdValue();
    default:
        return false;
    }
}

StringId StringProperty::StringIdValue() const
{
    return SID(mValue);
}

bool StringIdProperty::operator==(const Property& other) const
{
    const DataType::e otherType = other.GetDataType();
    if (otherType != DataType::STRINGID && otherType != DataType::STRING)
    {
        return false;
    }
    // A string on the other side answers StringIdValue by converting its text, so the result
    // agrees with StringProperty's comparison whichever side is asked.
    return mValue == other.StringIdValue();
}

std::string StringIdProperty::StringValue() const
{
    return GetStringFromSID(mValue);
}

void StringIdProperty::SetString(const std::string& text)
{
    mValue = SID(text);
}

template <typename Vec, DataType::e Type, Vec (Property::*OwnKindValue)() const>
std::string VectorProperty<Vec, Type, OwnKindValue>::StringValue() const
{
    return ComponentsText(this->mValue);
}

template <typename Vec, DataType::e Type, Vec (Property::*OwnKindValue)() const>
void VectorProperty<Vec, Type, OwnKindValue>::SetString(const std::string& text)
{
    // `Scalar` is the type each piece is parsed as, and may be narrower than the stored component.
    // Too few pieces leave the vector unchanged.
    ReadComponents<Scalar>(text, this->mValue);
}

// These lines emit the members defined above for the six vector kinds; each line ties a vector
// type to its tag and to the getter that returns it unconverted.
template class VectorProperty<osg::Vec2f, DataType::VEC2, &Property::Vec2Value>;
template class VectorProperty<osg::Vec3f, DataType::VEC3, &Property::Vec3Value>;
template class VectorProperty<osg::Vec4f, DataType::VEC4, &Property::Vec4Value>;
template class VectorProperty<osg::Vec2d, DataType::VEC2D, &Property::Vec2dValue>;
template class VectorProperty<osg::Vec3d, DataType::VEC3D, &Property::Vec3dValue>;
template class VectorProperty<osg::Vec4d, DataType::VEC4D, &Property::Vec4dValue>;

std::string QuatProperty::StringValue() const
{
    return ComponentsText(mValue);
}

// Expects four numbers in the order x, y, z, w. They are stored as read, without normalizing.
void QuatProperty::SetString(const std::string& text)
{
    ReadComponents<double>(text, mValue);
}

std::string MatrixProperty::StringValue() const
{
    return ComponentsText(mValue);
}

// Expects sixteen numbers in storage order, the first row first. Fewer change nothing.
void MatrixProperty::SetString(const std::string& text)
{
    ReadComponents<double>(text, mValue);
}

// Clones what it is given; the caller keeps its own elements and still has to delete them.
ArrayProperty::ArrayProperty(const PropertyVector& elements)
    : mElements(CloneAll(elements))
{
}

ArrayProperty::ArrayProperty(const ArrayProperty& other)
    : Property(other)
    , mElements(CloneAll(other.mElements))
{
}

// Assigning an array to itself works, because Set clones the elements before it clears them.
ArrayProperty& ArrayProperty::operator=(const ArrayProperty& other)
{
    Set(other.mElements);
    return *this;
}

ArrayProperty::~ArrayProperty()
{
    Clear();
}

Property* ArrayProperty::Clone() const
{
    return new ArrayProperty(*this);
}

// An array on the other side lends its own pointers through ArrayValue, and Set clones them, so
// the two arrays share no elements afterwards.
bool ArrayProperty::SetFrom(const Property& other)
{
    Set(other.ArrayValue());
    return true;
}

bool ArrayProperty::operator==(const Property& other) const
{
    // Compares the element pointers, not the values behind them. Two arrays are equal when they
    // list the same objects in the same order, so a non-empty array differs from its own clone.
    return other.GetDataType() == DataType::ARRAY && other.ArrayValue() == mElements;
}

// A fixed word, not the contents. SetString below accordingly ignores its text, so an array does
// not survive a round trip through text.
std::string ArrayProperty::StringValue() const
{
    return "Array";
}

void ArrayProperty::SetString(const std::string&)
{
}

// The vector is a copy but its pointers are still owned by this array. The caller must not delete
// them, and they dangle once the array removes them or is destroyed.
PropertyVector ArrayProperty::ArrayValue() const
{
    return mElements;
}

// This and the following views read the leading elements as components, and return a default value
// with an error record when there are too few. The name passed along must be the getter's own, as
// it appears in that record.
osg::Matrixd ArrayProperty::MatrixValue() const
{
    return FirstElementsAs<osg::Matrixd>(mElements, "MatrixValue");
}

osg::Quat ArrayProperty::QuatValue() const
{
    return FirstElementsAs<osg::Quat>(mElements, "QuatValue");
}

osg::Vec2f ArrayProperty::Vec2Value() const
{
    return FirstElementsAs<osg::Vec2f>(mElements, "Vec2Value");
}

osg::Vec3f ArrayProperty::Vec3Value() const
{
    return FirstElementsAs<osg::Vec3f>(mElements, "Vec3Value");
}

osg::Vec4f ArrayProperty::Vec4Value() const
{
    return FirstElementsAs<osg::Vec4f>(mElements, "Vec4Value");
}

osg::Vec2d ArrayProperty::Vec2dValue() const
{
    return FirstElementsAs<osg::Vec2d>(mElements, "Vec2dValue");
}

osg::Vec3d ArrayProperty::Vec3dValue() const
{
    return FirstElementsAs<osg::Vec3d>(mElements, "Vec3dValue");
}

osg::Vec4d ArrayProperty::Vec4dValue() const
{
    return FirstElementsAs<osg::Vec4d>(mElements, "Vec4dValue");
}

void ArrayProperty::SetArray(const PropertyVector& elements)
{
    Set(elements);
}

// The vector setters drop all present elements, so pointers obtained from Get or ArrayValue are
// invalid afterwards.
void ArrayProperty::SetVec2(const osg::Vec2f& value)
{
    ReplaceWithComponents(*this, value);
}

void ArrayProperty::SetVec3(const osg::Vec3f& value)
{
    ReplaceWithComponents(*this, value);
}

void ArrayProperty::SetVec4(const osg::Vec4f& value)
{
    ReplaceWithComponents(*this, value);
}

void ArrayProperty::SetVec2D(const osg::Vec2d& value)
{
    ReplaceWithComponents(*this, value);
}

void ArrayProperty::SetVec3D(const osg::Vec3d& value)
{
    ReplaceWithComponents(*this, value);
}

void ArrayProperty::SetVec4D(const osg::Vec4d& value)
{
    ReplaceWithComponents(*this, value);
}

void ArrayProperty::Set(const PropertyVector& elements)
{
    // Cloned before the old contents go, as the given elements may be among them.
    PropertyVector clones = CloneAll(elements);
    Clear();
    // After the swap `clones` holds the emptied old vector, so nothing is left for it to free.
    mElements.swap(clones);
}

// Takes ownership without cloning. The element must come from new and must not be in another
// owning container, or it would be deleted twice.
void ArrayProperty::Add(Property* element)
{
    mElements.push_back(element);
}

// Takes ownership whatever the outcome: with an index past the end the element is deleted, so the
// caller must not use it after a failed call. With three elements, index 3 appends and index 4 is
// refused.
void ArrayProperty::Insert(std::size_t index, Property* element)
{
    if (index > mElements.size())
    {
        ReportIndexOutOfRange("Insert", index, mElements.size());
        delete element;
        return;
    }
    mElements.insert(mElements.begin() + static_cast<PropertyVector::difference_type>(index), element);
}

Property* ArrayProperty::Get(std::size_t index)
{
    // Casting const away is allowed here because this object itself is not const. It keeps the
    // range check in one place.
    return const_cast<Property*>(std::as_const(*this).Get(index));
}

const Property* ArrayProperty::Get(std::size_t index) const
{
    if (index >= mElements.size())
    {
        ReportIndexOutOfRange("Get", index, mElements.size());
        return nullptr;
    }
    return mElements[index];
}

// Looks for this very object, not for an equal value. If it is found it is deleted; if not, false
// is returned and the caller still owns it.
bool ArrayProperty::Remove(Property* element)
{
    for (auto position = mElements.begin(); position != mElements.end(); ++position)
    {
        if (*position == element)
        {
            // Erasing invalidates `position`, which is why the loop ends here and the delete uses
            // the parameter.
            mElements.erase(position);
            delete element;
            return true;
        }
    }
    return false;
}

void ArrayProperty::Clear()
{
    // Each element leaves the vector before it is deleted, so a destructor never sees it listed.
    while (!mElements.empty())
    {
        Property* last = mElements.back();
        mElements.pop_back();
        delete last;
    }
}

GroupProperty::GroupProperty(const PropertyMap& properties)
{
    CloneInto(mProperties, properties);
}

// Clones the values, so the copy can outlive the group it came from, even one whose values are
// borrowed.
GroupProperty::GroupProperty(const GroupProperty& other)
    : Property(other)
{
    CloneInto(mProperties, other.mProperties);
}

// Assignment merges instead of replacing: ids missing from `other` stay. With a and b here and b
// and c there, the result has the old a and clones of the other b and c. Use Set to replace the
// contents.
GroupProperty& GroupProperty::operator=(const GroupProperty& other)
{
    if (RefusesBorrowed("operator="))
    {
        return *this;
    }
    return *this += other;
}

GroupProperty::~GroupProperty()
{
    Clear();
}

Property* GroupProperty::Clone() const
{
    return new GroupProperty(*this);
}

bool GroupProperty::SetFrom(const Property& other)
{
    if (RefusesBorrowed("SetFrom"))
    {
        return false;
    }
    // Another group lends its pointers here and Set clones them, so both groups can be destroyed
    // independently.
    Set(other.GroupValue());
    return true;
}

bool GroupProperty::operator==(const Property& other) const
{
    if (other.GetDataType() != DataType::GROUP)
    {
        return false;
    }
    const PropertyMap values = other.GroupValue();
    // Both sides run in ascending id order, so one parallel pass is enough, and giving both ends
    // makes groups of different size unequal. Values are compared as pointers, as in arrays: a
    // clone of a non-empty group is not equal to it.
    return std::equal(values.begin(), values.end(), mProperties.begin(), mProperties.end(),
                      [](const auto& theirs, const SmallPropertyMap::Entry& ours) {
                          return theirs.first == ours.first && theirs.second == ours.second;
                      });
}

std::string GroupProperty::StringValue() const
{
    return "Group";
}

void GroupProperty::SetString(const std::string&)
{
}

// The map is new but the values still belong to their owner, so they must not be deleted through
// it.
PropertyMap GroupProperty::GroupValue() const
{
    PropertyMap values;
    for (const SmallPropertyMap::Entry& entry : mProperties)
    {
        // The entries arrive in ascending order, so the end is the right hint and each insertion
        // avoids a search.
        values.emplace_hint(values.end(), entry.first, entry.second);
    }
    return values;
}

void GroupProperty::SetGroup(const PropertyMap& properties)
{
    // Checked here as well as in Set so that the record names the operation the caller used, and
    // appears once.
    if (RefusesBorrowed("SetGroup"))
    {
        return;
    }
    Set(properties);
}

void GroupProperty::Set(const PropertyMap& properties)
{
    if (RefusesBorrowed("Set"))
    {
        return;
    }
    // A message's group is set once, while empty: then the clones go straight in. Otherwise
    // they are made before the old contents go, as the given values may be among them.
    if (mProperties.empty())
    {
        CloneInto(mProperties, properties);
        return;
    }
    // A value in the old contents can be among the given ones, as when a group is set from its own
    // GroupValue; clearing first would leave only dangling pointers to clone.
    const std::vector<SmallPropertyMap::Entry> clones = CloneAll(properties);
    Clear();
    StoreAll(mProperties, clones);
}

// Takes ownership of the value and deletes the one it replaces. If the group only borrows its
// values the call is refused, and the caller still owns `property`.
void GroupProperty::Add(StringId id, Property* property)
{
    if (RefusesBorrowed("Add"))
    {
        return;
    }
    const auto found = mProperties.find(id);
    if (found == mProperties.end())
    {
        mProperties[id] = property;
        return;
    }
    // Adding the value that is already there must do nothing, as the replacement below would
    // delete the object it had just stored.
    if (found->second == property)
    {
        return;
    }
    // The new value is in place before the old one is deleted, so that its destructor cannot find
    // it in the group.
    Property* previous = std::exchange(found->second, property);
    delete previous;
}

bool GroupProperty::Has(StringId id) const
{
    return mProperties.find(id) != mProperties.end();
}

bool GroupProperty::Empty() const
{
    return mProperties.empty();
}

// Removes all values, and deletes them only if the group owns them. Borrowed values belong to
// someone else and merely leave the group. The destructor relies on this distinction.
void GroupProperty::Clear()
{
    if (mMembership == Membership::Borrowed)
    {
        ReleaseMembers();
        return;
    }
    // Each value leaves the map before it is deleted, so a destructor never sees it listed.
    while (!mProperties.empty())
    {
        const auto first = mProperties.begin();
        // The pointer is copied out first because erasing invalidates the iterator.
        Property* value = first->second;
        mProperties.erase(first);
        delete value;
    }
}

GroupProperty& GroupProperty::operator+=(const GroupProperty& other)
{
    // Must come before the cloning: Add would refuse each clone, and nobody would be left to
    // delete it.
    if (RefusesBorrowed("operator+="))
    {
        return *this;
    }
    // Cloned before anything is replaced, as `other` may be this very group.
    for (const auto& entry : CloneAll(other.mProperties))
    {
        Add(entry.first, entry.second);
    }
    return *this;
}

// True tells the caller to stop, with the error already logged under the given operation name.
// Changing operations ask this first, because replacing or deleting values is only right for a
// group that owns them.
bool GroupProperty::RefusesBorrowed(const char* operation) const
{
    if (mMembership == Membership::Owned)
    {
        return false;
    }
    VELMORA_LOG_AS(LogLevel::SeverityError, operation,
                   "PropertyContainer does not own its properties; " << operation << " is not supported");
    return true;
}

// Performs the whole conversion and throws the result away, so asking costs as much as converting.
// An array asked for VEC3 is refused when it has fewer than three elements, and also when one of
// the first three has no float view, since the refusals of its elements count too.
bool ConvertsTo(const Property& value, DataType::e kind)
{
    ProbingConversion = true;
    // A refusal left over from an earlier probe on this thread would otherwise decide this one.
    ConversionRefused = false;
    switch (kind)
    {
    case DataType::ARRAY:
        value.ArrayValue();
        break;
    case DataType::BOOL:
        value.BoolValue();
        break;
    case DataType::DOUBLE:
        value.DoubleValue();
        break;
    case DataType::FLOAT:
        value.FloatValue();
        break;
    case DataType::GROUP:
        value.GroupValue();
        break;
    case DataType::INT:
        value.IntValue();
        break;
    case DataType::MATRIX:
        value.MatrixValue();
        break;
    case DataType::QUAT:
        value.QuatValue();
        break;
    // Text is granted without a call; arrays and groups answer it as well, though only with a
    // fixed word.
    case DataType::STRING:
        break;
    case DataType::STRINGID:
        value.StringIdValue();
        break;
    case DataType::UINT:
        value.UIntValue();
        break;
    case DataType::VEC2:
        value.Vec2Value();
        break;
    case DataType::VEC3:
        value.Vec3Value();
        break;
    case DataType::VEC4:
        value.Vec4Value();
        break;
    case DataType::VEC2D:
        value.Vec2dValue();
        break;
    case DataType::VEC3D:
        value.Vec3dValue();
        break;
    case DataType::VEC4D:
        value.Vec4dValue();
        break;
    // No getter belongs to this tag, so the refusal is set by hand.
    case DataType::UNKNOWN:
        ConversionRefused = true;
        break;
    }
    // Has to be switched off again before returning, or later refusals on this thread would go
    // unlogged.
    ProbingConversion = false;
    return !ConversionRefused;
}

}  // namespace Velmora
