#pragma once

#include <Velmora/property.h>

namespace Velmora {

/// Whether a property of the kind takes the value through SetFrom as it is: false when the value
/// would refuse the kind's getter (an unsupported view, an array too short), so that SetFrom would
/// store the getter's neutral value. The refusal is not logged; the caller reports it in its own
/// terms. Any value converts to a string kind here; a string property's SetFrom decides that.
bool ConvertsTo(const Property& value, DataType::e kind);

}  // namespace Velmora
