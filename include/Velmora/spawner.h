#pragma once

#include <Velmora/property.h>
#include <Velmora/types.h>

#include <osg/Referenced>
#include <osg/ref_ptr>

#include <map>
#include <memory>
#include <string>

namespace Velmora {

class Entity;

/// A named entity template of a map: per component type a group of property values, inherited
/// from an optional parent and overridden property by property. Spawning creates the missing
/// components of an entity (starting their systems on demand) and applies the merged values.
/// Reference counted; it keeps its parent alive and owns its value groups.
class Spawner : public osg::Referenced
{
public:
    using ComponentValues = std::map<ComponentType, GroupProperty>;

    Spawner(const std::string& name, const std::string& mapName, Spawner* parent);

    const std::string& GetName() const { return mName; }
    const std::string& GetMapName() const { return mMapName; }
    const std::string& GetIconPath() const { return mIconPath; }
    void SetIconPath(const std::string& iconPath) { mIconPath = iconPath; }
    bool GetAddToSpawnerStore() const { return mAddToSpawnerStore; }
    void SetAddToSpawnerStore(bool add) { mAddToSpawnerStore = add; }
    const std::string& GetGUICategory() const { return mGUICategory; }
    void SetGUICategory(const std::string& category) { mGUICategory = category; }
    Spawner* GetParent() const { return mParent.get(); }

    /// Whether this spawner itself holds values for the type.
    bool HasComponent(ComponentType type) const;

    /// Whether this spawner or one up its parent chain holds values for the type.
    bool HasComponentRecursive(ComponentType type) const;

    /// A copy of this spawner's own values for the type (empty when it has none).
    GroupProperty GetComponentValues(ComponentType type) const;

    /// Merges the values into this spawner's own group for the type.
    void AddComponent(ComponentType type, const GroupProperty& values);

    /// As AddComponent; logs an error first when the spawner has no values for the type yet.
    void SetComponentValues(ComponentType type, const GroupProperty& values);

    /// Drops this spawner's own values for the type; false when it had none.
    bool RemoveComponent(ComponentType type);

    /// Sets the value where it is defined: in this spawner's group for the type, or else up the
    /// parent chain. False when no spawner of the chain defines the property.
    bool SetValue(ComponentType type, StringId propertyName, const Property& value);

    /// Merges this spawner's own values into `out`, per type.
    void GetAllComponentProperties(ComponentValues& out) const;

    /// Merges the values of the whole chain into `out`, the root's first, so that the nearest
    /// spawner's value of a property wins.
    void GetAllComponentPropertiesRecursive(ComponentValues& out) const;

    /// Merges every property of every component of the entity into this spawner's own values.
    void InitFromEntity(const Entity& entity);

    /// Creates the entity's missing components of the chain's types, starting their systems on
    /// demand, without setting values: a loader makes every component of an entity before any of
    /// them gets its values, so that they find each other. Failures are logged. False when the
    /// entity was killed meanwhile (by a hook or a message handler).
    bool CreateComponents(Entity& entity) const;

    /// Creates the entity's missing components, applies the merged values, calls Finished() on
    /// every component of the merged types, and links the entity's map component to this
    /// spawner and its map. Failures of single components are logged; the spawn reports success.
    /// False when the entity was killed, or a component being given its values or finished was
    /// deleted, during the spawn (by a hook or a message handler): its remaining steps are
    /// skipped. The caller keeps the spawner referenced meanwhile.
    bool Spawn(Entity& entity) const;

protected:
    /// Releases a chain of parents that only this spawner holds one after the other, not each
    /// from within its child's destructor, so that a long chain cannot exhaust the stack.
    ~Spawner() override;

private:
    /// The merged values of the chain, computed again only after a spawner whose values some
    /// merge holds has changed.
    /// Shared, so that a spawn keeps its values even if a nested one computes them anew.
    std::shared_ptr<const ComponentValues> MergedValues() const;
    void ValuesChanged();

    std::string mName;
    std::string mMapName;
    std::string mIconPath;
    bool mAddToSpawnerStore = false;
    std::string mGUICategory = "default";
    osg::ref_ptr<Spawner> mParent;
    ComponentValues mComponentValues;
    mutable std::shared_ptr<const ComponentValues> mMergedValues;
    mutable unsigned long long mMergedRevision = 0;
    /// Whether some cached merge holds this spawner's values, so that a change must void them.
    mutable bool mInMergedValues = false;
};

/// Spawners by name, as the map system stores them.
using SpawnerMap = std::map<std::string, osg::ref_ptr<Spawner>>;

/// The spawners of `spawners` whose parent is named `parentName`; for "" also those without parent.
SpawnerMap GetChildren(const SpawnerMap& spawners, const std::string& parentName);

}  // namespace Velmora
