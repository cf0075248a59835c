/*
 * Looks up property group members by id, giving null or false when nothing fits.
 */
#include <VelmoraOSG/variantgroup.h>

namespace VelmoraOSG {

const Velmora::Property* FindMember(const Velmora::PropertyMap& group, Velmora::StringId id)
{
    const auto found = group.find(id);
    return found == group.end() ? nullptr : found->second;
}

// Returns false for a missing id and for a member that is no group, leaving `members` untouched.
bool FindGroup(const Velmora::PropertyMap& group, Velmora::StringId id, Velmora::PropertyMap& members)
{
    const Velmora::Property* member = FindMember(group, id);
    if (member == nullptr || member->GetDataType() != Velmora::DataType::GROUP)
    {
        return false;
    }
    members = member->GroupValue();
    return true;
}

}  // namespace VelmoraOSG
