#pragma once

#include <Velmora/property.h>

#include <memory>
#include <string>
#include <vector>

namespace Velmora {

/// Whether a property of the kind takes the value through SetFrom as it is: false when the value
/// would refuse the kind's getter (an unsupported view, an array too short), so that SetFrom would
/// store the getter's neutral value. The refusal is not logged; the caller reports it in its own
/// terms. Any value converts to a string kind here; a string property's SetFrom decides that.
bool ConvertsTo(const Property& value, DataType::e kind);

/// A member of an array or group value that the property's own member at that place cannot take.
struct RefusedMember
{
    /// Where the member sits below the property: "[0].CharacterHeight", ".Inner.Tone".
    std::string path;
    DataType::e wanted;
    DataType::e given;
};

/// Whether the property declares the kinds of the members of an array or group value: a
/// delegate-backed array with an element default (a label's text groups) or a delegate-backed group
/// with member defaults (a particle counter). Any other array or group, delegate-backed or plain,
/// takes members of any kind as given.
bool DeclaresMemberKinds(const Property& property);

/// Readies an array or group value for `property` where it declares its members' kinds
/// (DeclaresMemberKinds): walks the value's members at every depth beside the declaration (an
/// element default for every element; member defaults by name, and below them groups by name and
/// arrays by position) and puts in place of every member that the declared kind does not take what
/// the property holds at that place (its current member, when that is of a kind the declaration
/// takes) or else the declared default. A declared text takes only texts. Members the declaration
/// does not cover stay as given. Returns the members replaced, in order; any other value, and any
/// value for a property that declares nothing, is left alone.
std::vector<RefusedMember> KeepRefusedMembers(Property& value, const Property& property);

/// The value to hand to `property`'s SetFrom so that the property keeps what it holds wherever the
/// value is of a kind it would turn into a neutral value: null when the value as a whole does not
/// convert (nothing is to be set); otherwise the value itself or, when members had to be kept,
/// `fitted`, a copy with the property's own members in their places (see KeepRefusedMembers).
/// Every refusal is appended to `refused`, the whole value's with an empty path.
const Property* FitValue(const Property& value, const Property& property, std::unique_ptr<Property>& fitted,
                         std::vector<RefusedMember>& refused);

/// The kind a value of the kind has once a map file carried it: the format writes float vectors as
/// vectors and string ids as text, which read back in double precision and as strings.
DataType::e CarriedKind(DataType::e kind);

/// Whether the property holds the value as it would hold it once set from it, as far as a map
/// file tells them apart: a value of another kind is converted to the property's kind first (a
/// double vector to a float one, a text to a string id). An array or group holds a value with as
/// many members, each the same as the value's member at its place (groups by name, arrays by
/// position): compared in the kind the property declares for the member where it declares one,
/// else of one kind as a file carries them (float and double vectors alike, string ids and
/// strings alike) and then converted.
bool HoldsValue(const Property& property, const Property& value);

/// Why a property refused a value, for a record of the caller's own: "takes a FLOAT value, not STRING".
std::string KindMismatch(DataType::e wanted, DataType::e given);

}  // namespace Velmora
