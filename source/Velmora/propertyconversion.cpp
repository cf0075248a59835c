#include "propertyconversion.h"

#include <Velmora/dynamicproperty.h>
#include <Velmora/stringid.h>

namespace Velmora {

namespace {

void KeepMembers(Property& value, const Property& current, const Property* elementDefault, const std::string& path,
                 std::vector<RefusedMember>& refused);

// Hands `keep` a copy of `current` when the member cannot take its kind; otherwise looks at the
// member's own members.
template <typename Keep>
void KeepMember(Property& member, const Property& current, const std::string& path,
                std::vector<RefusedMember>& refused, Keep keep)
{
    if (!ConvertsTo(member, current.GetDataType()))
    {
        refused.push_back({path, current.GetDataType(), member.GetDataType()});
        keep(current.Clone());
        return;
    }
    KeepMembers(member, current, nullptr, path, refused);
}

void KeepMembers(Property& value, const Property& current, const Property* elementDefault, const std::string& path,
                 std::vector<RefusedMember>& refused)
{
    auto* group = dynamic_cast<GroupProperty*>(&value);
    if (group != nullptr && current.GetDataType() == DataType::GROUP)
    {
        const PropertyMap currentMembers = current.GroupValue();
        // A copy of the pointers: a kept member replaces the given one in the group.
        for (const auto& entry : group->GroupValue())
        {
            const auto found = currentMembers.find(entry.first);
            if (entry.second == nullptr || found == currentMembers.end() || found->second == nullptr)
            {
                continue;
            }
            const StringId id = entry.first;
            KeepMember(*entry.second, *found->second, path + "." + GetStringFromSID(id), refused,
                       [group, id](Property* kept) { group->Add(id, kept); });
        }
        return;
    }
    auto* array = dynamic_cast<ArrayProperty*>(&value);
    if (array != nullptr && current.GetDataType() == DataType::ARRAY)
    {
        const PropertyVector currentElements = current.ArrayValue();
        const PropertyVector elements = array->ArrayValue();
        for (std::size_t index = 0; index < elements.size(); ++index)
        {
            const Property* counterpart = index < currentElements.size() ? currentElements[index] : elementDefault;
            if (elements[index] == nullptr || counterpart == nullptr)
            {
                continue;
            }
            Property* given = elements[index];
            KeepMember(*given, *counterpart, path + "[" + std::to_string(index) + "]", refused,
                       [array, given, index](Property* kept) {
                           array->Insert(index, kept);
                           array->Remove(given);
                       });
        }
    }
}

}  // namespace

bool FixesMemberKinds(const Property& property)
{
    const DataType::e kind = property.GetDataType();
    if (kind != DataType::ARRAY && kind != DataType::GROUP)
    {
        return false;
    }
    return dynamic_cast<const DynamicArrayProperty*>(&property) != nullptr ||
           dynamic_cast<const DynamicGroupProperty*>(&property) != nullptr;
}

std::vector<RefusedMember> KeepRefusedMembers(Property& value, const Property& property)
{
    std::vector<RefusedMember> refused;
    if (!FixesMemberKinds(property))
    {
        return refused;
    }
    const auto* dynamicArray = dynamic_cast<const DynamicArrayProperty*>(&property);
    KeepMembers(value, property, dynamicArray != nullptr ? dynamicArray->GetElementDefault() : nullptr, "", refused);
    return refused;
}

const Property* FitValue(const Property& value, const Property& property, std::unique_ptr<Property>& fitted,
                         std::vector<RefusedMember>& refused)
{
    if (!ConvertsTo(value, property.GetDataType()))
    {
        refused.push_back({"", property.GetDataType(), value.GetDataType()});
        return nullptr;
    }
    const DataType::e kind = value.GetDataType();
    if ((kind != DataType::ARRAY && kind != DataType::GROUP) || !FixesMemberKinds(property))
    {
        return &value;
    }
    // The given value may be shared (a message's, a spawner's): members are kept on a copy.
    fitted.reset(value.Clone());
    const std::vector<RefusedMember> members = KeepRefusedMembers(*fitted, property);
    if (members.empty())
    {
        fitted.reset();
        return &value;
    }
    refused.insert(refused.end(), members.begin(), members.end());
    return fitted.get();
}

std::string KindMismatch(DataType::e wanted, DataType::e given)
{
    return "takes a " + DataType::ToString(wanted) + " value, not " + DataType::ToString(given);
}

}  // namespace Velmora
