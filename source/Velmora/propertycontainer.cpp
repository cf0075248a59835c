/*
 * Gives typed access by id to the properties a container holds, and copies values from one
 * container to another. The setters all run through SetAndNotify and the typed getters through
 * GetOrNeutral; both look the property up with Find, which logs a missing id, so that a wrong id
 * changes nothing or yields a neutral value. A setter writes first and announces afterwards, under
 * a ContainerWatch, because the code it triggers may destroy the container. InitFrom and the
 * assignment from a group go round that path and announce nothing themselves.
 */
#include <Velmora/propertycontainer.h>

#include <Velmora/containerwatch.h>
#include <Velmora/log.h>
#include <Velmora/stringid.h>

namespace Velmora {

namespace {

// Kept out of line so that cloning a message does not carry the log's stream on its stack.
[[gnu::noinline, gnu::cold]] void LogNoMemberToInit(StringId id)
{
    VELMORA_LOG_AS(LogLevel::SeverityError, "InitFrom",
                   "Error in InitFrom: PropertyContainer has no property named " << GetStringFromSID(id));
}

}  // namespace

PropertyContainer::~PropertyContainer()
{
    // Reported while the members still exist. Code further up the stack, such as SetAndNotify, may
    // hold a watch on this container and must learn that it is gone.
    ContainerWatch::ContainerDestroyed(*this);
    ReleaseMembers();
}

void PropertyContainer::OnPropertyChanged(StringId, Property&)
{
}

// Does nothing at this level. Map and scene loading calls it once a component's or system's
// property elements have been applied, and skips it when the container was destroyed on the way.
void PropertyContainer::Finished()
{
}

// Copies values into members that exist here; members that `other` lacks keep theirs, and an id
// unknown here is logged and skipped.
void PropertyContainer::InitFrom(const PropertyContainer& other)
{
    // Both member lists ascend by id, and a clone's are the very ids of its source: one walk
    // through this container's list finds every target without a search.
    const SmallPropertyMap& members = Members();
    std::size_t next = 0;
    for (const SmallPropertyMap::Entry& entry : other.Members())
    {
        // `next` is never set back, which is right only while both lists ascend. With ids 2, 5, 9
        // here and 5, 7, 9 in `other`, it stops at index 1 for 5, moves to index 2 for 7, finds 9
        // there and logs 7, then still matches 9.
        while (next < members.size() && members.begin()[next].first < entry.first)
        {
            ++next;
        }
        // The bounds test comes first, as `next` equals the size once every id here is lower than
        // the wanted one.
        Property* target = next < members.size() && members.begin()[next].first == entry.first
                               ? members.begin()[next].second
                               : nullptr;
        if (target == nullptr)
        {
            LogNoMemberToInit(entry.first);
            continue;
        }
        target->SetFrom(*entry.second);
    }
}

// `accessor` is the name of the public method, so the error record points to the call that was
// made and not to this helper. The result may be null, and both callers test for it.
Property* PropertyContainer::Find(StringId id, const char* accessor) const
{
    // The cast lets const getters share this lookup with the setters; GetOrNeutral takes the
    // result back as a pointer to const.
    Property* property = const_cast<PropertyContainer*>(this)->Get(id);
    if (property == nullptr)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, accessor,
                       "PropertyContainer has no property named " << GetStringFromSID(id));
    }
    return property;
}

template <typename T, typename Setter>
void PropertyContainer::SetAndNotify(StringId id, const char* accessor, Setter setter, const T& value)
{
    Property* property = Find(id, accessor);
    if (property == nullptr)
    {
        return;
    }
    // The setter may announce the change, and a handler of that may destroy this container.
    ContainerWatch watch(*this);
    (property->*setter)(value);
    // Goes through the watch and not through `this`, which may no longer exist. Old and new value
    // are not compared, so setting an equal value gets here too.
    watch.Announce(id, *property);
}

// T is deduced from `neutral` alone, so the neutral value must have the getter's exact type: with
// 0 in place of 0.0, GetDouble would cut 2.7 to 2.
template <typename T, typename Getter>
T PropertyContainer::GetOrNeutral(StringId id, const char* accessor, Getter getter, const T& neutral) const
{
    const Property* property = Find(id, accessor);
    if (property == nullptr)
    {
        return neutral;
    }
    return (property->*getter)();
}

void PropertyContainer::SetArray(StringId id, const PropertyVector& value)
{
    SetAndNotify(id, "SetArray", &Property::SetArray, value);
}

void PropertyContainer::SetBool(StringId id, bool value)
{
    SetAndNotify(id, "SetBool", &Property::SetBool, value);
}

void PropertyContainer::SetDouble(StringId id, double value)
{
    SetAndNotify(id, "SetDouble", &Property::SetDouble, value);
}

void PropertyContainer::SetFloat(StringId id, float value)
{
    SetAndNotify(id, "SetFloat", &Property::SetFloat, value);
}

void PropertyContainer::SetGroup(StringId id, const PropertyMap& value)
{
    SetAndNotify(id, "SetGroup", &Property::SetGroup, value);
}

void PropertyContainer::SetInt(StringId id, int value)
{
    SetAndNotify(id, "SetInt", &Property::SetInt, value);
}

void PropertyContainer::SetMatrix(StringId id, const osg::Matrixd& value)
{
    SetAndNotify(id, "SetMatrix", &Property::SetMatrix, value);
}

void PropertyContainer::SetQuat(StringId id, const osg::Quat& value)
{
    SetAndNotify(id, "SetQuat", &Property::SetQuat, value);
}

void PropertyContainer::SetString(StringId id, const std::string& value)
{
    // The typed pointer selects the overload that takes a text; Setter cannot be deduced from an
    // overloaded name.
    void (Property::*parse)(const std::string&) = &Property::SetString;
    SetAndNotify(id, "SetString", parse, value);
}

void PropertyContainer::SetStringId(StringId id, StringId value)
{
    SetAndNotify(id, "SetStringId", &Property::SetStringId, value);
}

void PropertyContainer::SetUInt(StringId id, unsigned int value)
{
    SetAndNotify(id, "SetUInt", &Property::SetUInt, value);
}

void PropertyContainer::SetVec2(StringId id, const osg::Vec2f& value)
{
    SetAndNotify(id, "SetVec2", &Property::SetVec2, value);
}

void PropertyContainer::SetVec3(StringId id, const osg::Vec3f& value)
{
    SetAndNotify(id, "SetVec3", &Property::SetVec3, value);
}

void PropertyContainer::SetVec4(StringId id, const osg::Vec4f& value)
{
    SetAndNotify(id, "SetVec4", &Property::SetVec4, value);
}

void PropertyContainer::SetVec2d(StringId id, const osg::Vec2d& value)
{
    SetAndNotify(id, "SetVec2d", &Property::SetVec2D, value);
}

void PropertyContainer::SetVec3d(StringId id, const osg::Vec3d& value)
{
    SetAndNotify(id, "SetVec3d", &Property::SetVec3D, value);
}

void PropertyContainer::SetVec4d(StringId id, const osg::Vec4d& value)
{
    SetAndNotify(id, "SetVec4d", &Property::SetVec4D, value);
}

// The list is returned by value, but its elements are pointers: copying it does not copy the
// properties.
PropertyVector PropertyContainer::GetArray(StringId id) const
{
    return GetOrNeutral(id, "GetArray", &Property::ArrayValue, PropertyVector());
}

bool PropertyContainer::GetBool(StringId id) const
{
    return GetOrNeutral(id, "GetBool", &Property::BoolValue, false);
}

double PropertyContainer::GetDouble(StringId id) const
{
    return GetOrNeutral(id, "GetDouble", &Property::DoubleValue, 0.0);
}

float PropertyContainer::GetFloat(StringId id) const
{
    return GetOrNeutral(id, "GetFloat", &Property::FloatValue, 0.0f);
}

PropertyMap PropertyContainer::GetGroup(StringId id) const
{
    return GetOrNeutral(id, "GetGroup", &Property::GroupValue, PropertyMap());
}

int PropertyContainer::GetInt(StringId id) const
{
    return GetOrNeutral(id, "GetInt", &Property::IntValue, 0);
}

osg::Matrixd PropertyContainer::GetMatrix(StringId id) const
{
    // Identity, not zeros, so that a missing matrix leaves whatever it is applied to unchanged.
    return GetOrNeutral(id, "GetMatrix", &Property::MatrixValue, osg::Matrixd::identity());
}

osg::Quat PropertyContainer::GetQuat(StringId id) const
{
    // The arguments are x, y, z, w: this is the quaternion of no rotation, which four zeros would
    // not be.
    return GetOrNeutral(id, "GetQuat", &Property::QuatValue, osg::Quat(0, 0, 0, 1));
}

std::string PropertyContainer::GetString(StringId id) const
{
    return GetOrNeutral(id, "GetString", &Property::StringValue, std::string());
}

StringId PropertyContainer::GetStringId(StringId id) const
{
    return GetOrNeutral(id, "GetStringId", &Property::StringIdValue, StringId(0));
}

unsigned int PropertyContainer::GetUInt(StringId id) const
{
    return GetOrNeutral(id, "GetUInt", &Property::UIntValue, 0u);
}

osg::Vec2f PropertyContainer::GetVec2(StringId id) const
{
    return GetOrNeutral(id, "GetVec2", &Property::Vec2Value, osg::Vec2f(0, 0));
}

osg::Vec3f PropertyContainer::GetVec3(StringId id) const
{
    return GetOrNeutral(id, "GetVec3", &Property::Vec3Value, osg::Vec3f(0, 0, 0));
}

osg::Vec4f PropertyContainer::GetVec4(StringId id) const
{
    return GetOrNeutral(id, "GetVec4", &Property::Vec4Value, osg::Vec4f(0, 0, 0, 0));
}

osg::Vec2d PropertyContainer::GetVec2d(StringId id) const
{
    return GetOrNeutral(id, "GetVec2d", &Property::Vec2dValue, osg::Vec2d(0, 0));
}

osg::Vec3d PropertyContainer::GetVec3d(StringId id) const
{
    return GetOrNeutral(id, "GetVec3d", &Property::Vec3dValue, osg::Vec3d(0, 0, 0));
}

osg::Vec4d PropertyContainer::GetVec4d(StringId id) const
{
    return GetOrNeutral(id, "GetVec4d", &Property::Vec4dValue, osg::Vec4d(0, 0, 0, 0));
}

// A text for the container as a whole is ignored without a record; the overload with an id sets a
// single member.
void PropertyContainer::SetString(const std::string&)
{
}

// The group's own assignment does all the work on the members; this overload adds the
// PropertyContainer return type.
PropertyContainer& PropertyContainer::operator=(const GroupProperty& other)
{
    GroupProperty::operator=(other);
    return *this;
}

}  // namespace Velmora
