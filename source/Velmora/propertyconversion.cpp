#include "propertyconversion.h"

#include <Velmora/dynamicproperty.h>
#include <Velmora/stringid.h>

namespace Velmora {

namespace {

// Whether a member declared of the kind takes the member. A declared text takes only a text (a
// string or a string id), as a string property's SetFrom does: its owner reads the member's text
// form, which for any other kind ("5.0000000000", "Array") is no text the user wrote.
bool TakesMember(const Property& member, DataType::e kind)
{
    if (kind == DataType::STRING)
    {
        return member.GetDataType() == DataType::STRING || member.GetDataType() == DataType::STRINGID;
    }
    return ConvertsTo(member, kind);
}

void KeepMembers(Property& value, const Property* current, const Property* eachElement, const Property* model,
                 const std::string& path, std::vector<RefusedMember>& refused);

// Checks the member against what the owner declares for its place. A member that the declared kind
// does not take is refused, and `keep` is handed what the owner holds at that place instead (the
// current member when it is of a kind the declaration takes, else the declared default); any other
// member has its own members checked against the declaration's.
template <typename Keep>
void KeepMember(Property& member, const Property* current, const Property& declared, const std::string& path,
                std::vector<RefusedMember>& refused, Keep keep)
{
    if (!TakesMember(member, declared.GetDataType()))
    {
        refused.push_back({path, declared.GetDataType(), member.GetDataType()});
        const bool currentFits = current != nullptr && TakesMember(*current, declared.GetDataType());
        keep((currentFits ? *current : declared).Clone());
        return;
    }
    KeepMembers(member, current, nullptr, &declared, path, refused);
}

// Walks the members of `value` beside what the owner declares for them: `eachElement` for every
// element of an array, or else the members of `model` (groups by name, arrays by position). A
// member without a declared counterpart is taken as given, and so is everything below it. `current`
// is what the owner holds at the value's place, or null.
void KeepMembers(Property& value, const Property* current, const Property* eachElement, const Property* model,
                 const std::string& path, std::vector<RefusedMember>& refused)
{
    auto* group = dynamic_cast<GroupProperty*>(&value);
    if (group != nullptr)
    {
        const PropertyMap declared =
            model != nullptr && model->GetDataType() == DataType::GROUP ? model->GroupValue() : PropertyMap();
        const PropertyMap currentMembers =
            current != nullptr && current->GetDataType() == DataType::GROUP ? current->GroupValue() : PropertyMap();
        // A copy of the pointers: a kept member replaces the given one in the group.
        for (const auto& entry : group->GroupValue())
        {
            const auto found = declared.find(entry.first);
            if (entry.second == nullptr || found == declared.end() || found->second == nullptr)
            {
                continue;
            }
            const auto held = currentMembers.find(entry.first);
            const StringId id = entry.first;
            KeepMember(*entry.second, held != currentMembers.end() ? held->second : nullptr, *found->second,
                       path + "." + GetStringFromSID(id), refused,
                       [group, id](Property* kept) { group->Add(id, kept); });
        }
        return;
    }
    auto* array = dynamic_cast<ArrayProperty*>(&value);
    if (array == nullptr)
    {
        return;
    }
    const PropertyVector declared =
        model != nullptr && model->GetDataType() == DataType::ARRAY ? model->ArrayValue() : PropertyVector();
    const PropertyVector currentElements =
        current != nullptr && current->GetDataType() == DataType::ARRAY ? current->ArrayValue() : PropertyVector();
    const PropertyVector elements = array->ArrayValue();
    for (std::size_t index = 0; index < elements.size(); ++index)
    {
        const Property* counterpart =
            eachElement != nullptr ? eachElement : (index < declared.size() ? declared[index] : nullptr);
        if (elements[index] == nullptr || counterpart == nullptr)
        {
            continue;
        }
        Property* given = elements[index];
        KeepMember(*given, index < currentElements.size() ? currentElements[index] : nullptr, *counterpart,
                   path + "[" + std::to_string(index) + "]", refused, [array, given, index](Property* kept) {
                       array->Insert(index, kept);
                       array->Remove(given);
                   });
    }
}

bool SameMembers(const Property& held, const Property& value, const Property* eachElement, const Property* model);

// Whether the member is the value's member as the owner holds it: compared in the kind the owner
// declares for it, where it declares one that both take; otherwise only when a file carries both
// in one kind, the value taking the member's kind (texts by their text, which needs no
// conversion). A member that only converts (a larger vector, an int for a float) is another value
// to an owner that takes members as given.
bool SameMember(const Property& member, const Property& value, const Property* declared)
{
    const DataType::e kind = member.GetDataType();
    if (kind == DataType::ARRAY || kind == DataType::GROUP)
    {
        return value.GetDataType() == kind && SameMembers(member, value, nullptr, declared);
    }
    if (declared != nullptr && TakesMember(member, declared->GetDataType()) &&
        TakesMember(value, declared->GetDataType()))
    {
        const std::unique_ptr<Property> left(declared->Clone());
        const std::unique_ptr<Property> right(declared->Clone());
        return left->SetFrom(member) && right->SetFrom(value) && *left == *right;
    }
    if (CarriedKind(kind) != CarriedKind(value.GetDataType()))
    {
        return false;
    }
    if (CarriedKind(kind) == DataType::STRING)
    {
        return member.StringValue() == value.StringValue();
    }
    const std::unique_ptr<Property> converted(member.Clone());
    return converted->SetFrom(value) && *converted == member;
}

// Whether the array or group `held` has as many members as `value`, each the value's member at
// its place (groups by name, arrays by position), beside what the owner declares for them.
bool SameMembers(const Property& held, const Property& value, const Property* eachElement, const Property* model)
{
    if (held.GetDataType() == DataType::GROUP)
    {
        const PropertyMap members = held.GroupValue();
        const PropertyMap given = value.GroupValue();
        const PropertyMap declared =
            model != nullptr && model->GetDataType() == DataType::GROUP ? model->GroupValue() : PropertyMap();
        if (members.size() != given.size())
        {
            return false;
        }
        for (const auto& [id, member] : members)
        {
            const auto found = given.find(id);
            if (found == given.end() || (member == nullptr) != (found->second == nullptr))
            {
                return false;
            }
            const auto counterpart = declared.find(id);
            if (member != nullptr &&
                !SameMember(*member, *found->second, counterpart != declared.end() ? counterpart->second : nullptr))
            {
                return false;
            }
        }
        return true;
    }
    const PropertyVector elements = held.ArrayValue();
    const PropertyVector given = value.ArrayValue();
    const PropertyVector declared =
        model != nullptr && model->GetDataType() == DataType::ARRAY ? model->ArrayValue() : PropertyVector();
    if (elements.size() != given.size())
    {
        return false;
    }
    for (std::size_t index = 0; index < elements.size(); ++index)
    {
        if ((elements[index] == nullptr) != (given[index] == nullptr))
        {
            return false;
        }
        const Property* counterpart =
            eachElement != nullptr ? eachElement : (index < declared.size() ? declared[index] : nullptr);
        if (elements[index] != nullptr && !SameMember(*elements[index], *given[index], counterpart))
        {
            return false;
        }
    }
    return true;
}

// What the property declares about its members: an element default for every element of an
// array, member defaults for a group's members by name; both null when it declares nothing.
void DeclaredMembers(const Property& property, const Property*& eachElement, const Property*& model)
{
    eachElement = nullptr;
    model = nullptr;
    if (const auto* array = dynamic_cast<const DynamicArrayProperty*>(&property))
    {
        eachElement = array->GetElementDefault();
    }
    else if (const auto* group = dynamic_cast<const DynamicGroupProperty*>(&property))
    {
        model = group->GetMemberDefaults();
    }
}

}  // namespace

DataType::e CarriedKind(DataType::e kind)
{
    switch (kind)
    {
    case DataType::VEC2:
        return DataType::VEC2D;
    case DataType::VEC3:
        return DataType::VEC3D;
    case DataType::VEC4:
        return DataType::VEC4D;
    case DataType::STRINGID:
        return DataType::STRING;
    default:
        return kind;
    }
}

bool HoldsValue(const Property& property, const Property& value)
{
    const DataType::e kind = property.GetDataType();
    if (kind == DataType::ARRAY || kind == DataType::GROUP)
    {
        if (value.GetDataType() != kind)
        {
            return false;
        }
        const Property* eachElement = nullptr;
        const Property* model = nullptr;
        DeclaredMembers(property, eachElement, model);
        return SameMembers(property, value, eachElement, model);
    }
    if (value.GetDataType() == kind || !ConvertsTo(value, kind))
    {
        return value == property;
    }
    const std::unique_ptr<Property> converted(property.Clone());
    return converted->SetFrom(value) && *converted == property;
}

bool DeclaresMemberKinds(const Property& property)
{
    const Property* eachElement = nullptr;
    const Property* model = nullptr;
    DeclaredMembers(property, eachElement, model);
    return eachElement != nullptr || model != nullptr;
}

std::vector<RefusedMember> KeepRefusedMembers(Property& value, const Property& property)
{
    std::vector<RefusedMember> refused;
    const Property* eachElement = nullptr;
    const Property* model = nullptr;
    DeclaredMembers(property, eachElement, model);
    if (eachElement != nullptr || model != nullptr)
    {
        KeepMembers(value, &property, eachElement, model, "", refused);
    }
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
    if ((kind != DataType::ARRAY && kind != DataType::GROUP) || !DeclaresMemberKinds(property))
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
