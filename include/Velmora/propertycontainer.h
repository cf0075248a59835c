#pragma once

#include <Velmora/property.h>

#include <string>

namespace Velmora {

/// Named, typed properties of an object (message, component, entity system), reachable by
/// string id without knowing the concrete class. The properties are members of the derived
/// object and registered in its constructor; the container never owns or deletes them.
/// As a property it reports GROUP; its group operations that would store or delete members are
/// refused with an error record, also when reached through a GroupProperty reference or pointer,
/// and Clear empties the map without deleting any member.
class PropertyContainer : public GroupProperty
{
public:
    PropertyContainer()
        : GroupProperty(Membership::Borrowed)
    {
    }
    ~PropertyContainer() override;

    // A copy would point at the source's members; copies are made with CloneContainer.
    PropertyContainer(const PropertyContainer&) = delete;
    PropertyContainer& operator=(const PropertyContainer&) = delete;

    /// Stores the member under the id. A property registered earlier under the same id is
    /// replaced, not deleted: the container owns nothing.
    void Register(StringId id, Property* property) { StoreMember(id, property); }

    /// Told that the property under the id was given a new value from outside.
    virtual void OnPropertyChanged(StringId id, Property& property);

    /// Told that a batch of property values is complete.
    virtual void Finished();

    /// Copies the values of the other container's properties into the properties registered
    /// under the same ids (SetFrom); ids this container lacks are logged and skipped.
    /// Calls neither OnPropertyChanged nor Finished.
    void InitFrom(const PropertyContainer& other);

    /// A new T (default-constructed, so it registers its own members) initialised from this one.
    template <typename T>
    T* CloneContainer() const
    {
        T* copy = new T();
        copy->InitFrom(*this);
        return copy;
    }

    // Typed access by id: the setters call the property's setter of the same kind and then
    // OnPropertyChanged; the getters return the property's value. An id that is not
    // registered is logged and gives the neutral value (setters change nothing).
    void SetArray(StringId id, const PropertyVector& value);
    void SetBool(StringId id, bool value);
    void SetDouble(StringId id, double value);
    void SetFloat(StringId id, float value);
    void SetGroup(StringId id, const PropertyMap& value);
    void SetInt(StringId id, int value);
    void SetMatrix(StringId id, const osg::Matrixd& value);
    void SetQuat(StringId id, const osg::Quat& value);
    /// Parses the text with the property's SetString.
    void SetString(StringId id, const std::string& value);
    void SetStringId(StringId id, StringId value);
    void SetUInt(StringId id, unsigned int value);
    void SetVec2(StringId id, const osg::Vec2f& value);
    void SetVec3(StringId id, const osg::Vec3f& value);
    void SetVec4(StringId id, const osg::Vec4f& value);
    void SetVec2d(StringId id, const osg::Vec2d& value);
    void SetVec3d(StringId id, const osg::Vec3d& value);
    void SetVec4d(StringId id, const osg::Vec4d& value);

    PropertyVector GetArray(StringId id) const;
    bool GetBool(StringId id) const;
    double GetDouble(StringId id) const;
    float GetFloat(StringId id) const;
    PropertyMap GetGroup(StringId id) const;
    int GetInt(StringId id) const;
    osg::Matrixd GetMatrix(StringId id) const;
    osg::Quat GetQuat(StringId id) const;
    /// The text form of the property, whatever its kind.
    std::string GetString(StringId id) const;
    StringId GetStringId(StringId id) const;
    unsigned int GetUInt(StringId id) const;
    osg::Vec2f GetVec2(StringId id) const;
    osg::Vec3f GetVec3(StringId id) const;
    osg::Vec4f GetVec4(StringId id) const;
    osg::Vec2d GetVec2d(StringId id) const;
    osg::Vec3d GetVec3d(StringId id) const;
    osg::Vec4d GetVec4d(StringId id) const;

    // The Property interface stays reachable beside the typed access by id.
    using GroupProperty::SetBool;
    using GroupProperty::SetDouble;
    using GroupProperty::SetFloat;
    using GroupProperty::SetInt;
    using GroupProperty::SetMatrix;
    using GroupProperty::SetQuat;
    using GroupProperty::SetStringId;
    using GroupProperty::SetUInt;
    using GroupProperty::SetVec2;
    using GroupProperty::SetVec3;
    using GroupProperty::SetVec4;
    using GroupProperty::SetArray;
    using GroupProperty::SetGroup;

    /// Ignores the text, as every group does.
    void SetString(const std::string& text) override;

    /// Refused with an error record, as every group operation that would delete members.
    PropertyContainer& operator=(const GroupProperty& other);

private:
    Property* Find(StringId id, const char* accessor) const;

    template <typename T, typename Setter>
    void SetAndNotify(StringId id, const char* accessor, Setter setter, const T& value);

    template <typename T, typename Getter>
    T GetOrNeutral(StringId id, const char* accessor, Getter getter, const T& neutral) const;
};

}  // namespace Velmora
