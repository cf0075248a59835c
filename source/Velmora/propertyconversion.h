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

/// Whether the property's setter reads the members of an array or group value by typed getters,
/// turning a member of the wrong kind into that kind's neutral value: true for delegate-backed
/// arrays and groups, whose owner keeps the members in shapes of its own (a label's text groups).
/// A plain array or group takes members of any kind as given.
bool FixesMemberKinds(const Property& property);

/// Readies an array or group value for `property` where its setter fixes the members' kinds
/// (FixesMemberKinds): walks the value's members at every depth beside the property's current
/// members (groups by name, arrays by position) and puts a copy of the current member in place of
/// every member that does not convert to its kind, so that the property keeps what it held. An
/// element past the current ones of a delegate-backed array is compared with the array's element
/// default, when it has one. Members without a counterpart stay as given. Returns the members
/// replaced, in order; any other value, and any value for a property that takes members as given,
/// is left alone.
std::vector<RefusedMember> KeepRefusedMembers(Property& value, const Property& property);

/// The value to hand to `property`'s SetFrom so that the property keeps what it holds wherever the
/// value is of a kind it would turn into a neutral value: null when the value as a whole does not
/// convert (nothing is to be set); otherwise the value itself or, when members had to be kept,
/// `fitted`, a copy with the property's own members in their places (see KeepRefusedMembers).
/// Every refusal is appended to `refused`, the whole value's with an empty path.
const Property* FitValue(const Property& value, const Property& property, std::unique_ptr<Property>& fitted,
                         std::vector<RefusedMember>& refused);

/// Why a property refused a value, for a record of the caller's own: "takes a FLOAT value, not STRING".
std::string KindMismatch(DataType::e wanted, DataType::e given);

}  // namespace Velmora
