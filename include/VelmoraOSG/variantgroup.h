#pragma once

#include <Velmora/property.h>
#include <Velmora/types.h>

namespace VelmoraOSG {

/// Lookups in variant groups: groups whose "__SELECTED__" names the chosen variant and whose
/// other members are the variants' parameter groups. A group read from a file may lack any
/// member, or hold a null one, so every lookup reports absence instead of failing.

/// The member stored under the id; null when there is none or it is null.
const Velmora::Property* FindMember(const Velmora::PropertyMap& group, Velmora::StringId id);

/// The members of the group stored under the id; false when there is none or it is no group.
bool FindGroup(const Velmora::PropertyMap& group, Velmora::StringId id, Velmora::PropertyMap& members);

}  // namespace VelmoraOSG
