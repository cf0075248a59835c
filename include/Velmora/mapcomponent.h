#pragma once

#include <Velmora/component.h>
#include <Velmora/dynamicproperty.h>
#include <Velmora/property.h>

#include <osg/ref_ptr>

#include <map>
#include <string>

namespace Velmora {

class Entity;
class Spawner;

/// Identity of an entity that belongs to a map: display name, map, spawner, unique id, whether
/// it is saved with its map and whether tools list it. Created, indexed and deleted only by the
/// map system. Writes of the entity name, spawner name and unique id through the property
/// interface run the component's own logic. An entity joins a map only through its MapName
/// (SetString(MapNameId, mapPath)): one without it is left out when the map is saved.
class MapComponent : public Component
{
public:
    static const ComponentType TYPE;
    static const StringId EntityNameId;
    static const StringId MapNameId;
    static const StringId SpawnerNameId;
    static const StringId UniqueIdId;
    static const StringId SaveWithMapId;
    static const StringId VisibleInEntityListId;

    /// Starts with a fresh UUID as unique id (not yet indexed) and both flags true.
    MapComponent();

    ComponentType GetType() const override { return TYPE; }
    void OnAddedToEntity(Entity& entity) override;

    std::string GetEntityName() const { return mEntityName; }

    /// A changed name is announced with EntityNameUpdatedMessage on the owner's pump.
    void SetEntityName(const std::string& name);

    /// The linked spawner's name, or "".
    std::string GetSpawnerName() const;

    /// Links the map system's spawner of that name (none when the store has no such spawner,
    /// or for ""). The link keeps the spawner alive also after it has left the store.
    void SetSpawnerName(const std::string& name);

    Spawner* GetSpawner() const { return mSpawner.get(); }

    std::string GetUniqueId() const { return mUniqueId; }

    /// Takes the id, or the first of id_1, id_2, ... that no other entity of the map system
    /// holds; the map system moves the index entry and announces the change. Without an owner
    /// the value is dropped. Asked for from a handler of the announcement, the new change starts
    /// from the announced id and is the one that stays.
    void SetUniqueId(const std::string& id);

    /// Components of the entity's map element that could not be loaded (no entity system took
    /// their type), as the file wrote them, by type name: the map writer writes them back in
    /// their place while the entity has no component of that type. They are no properties and go
    /// with the component.
    using UnloadedComponents = std::multimap<std::string, std::string>;
    void KeepUnloadedComponent(const std::string& typeName, const std::string& element);
    const UnloadedComponents& GetUnloadedComponents() const { return mUnloadedComponents; }

    /// Property elements of the entity's map element that a live component could not take (it has
    /// no property of the name, or the value is of a kind the property does not take), as the file
    /// wrote them, by the component's type, in the order read: the map writer writes them back
    /// inside that component while it writes no value of its own for the property.
    using UnloadedProperties = std::multimap<ComponentType, std::string>;
    void KeepUnloadedProperty(ComponentType type, const std::string& element);
    const UnloadedProperties& GetUnloadedProperties() const { return mUnloadedProperties; }

private:
    friend class MapSystem;

    DynamicStringProperty mEntityNameProperty;
    StringProperty mMapName;
    DynamicStringProperty mSpawnerNameProperty;
    DynamicStringProperty mUniqueIdProperty;
    osg::ref_ptr<Spawner> mSpawner;
    std::string mUniqueId;
    // The id the map system's index holds for the component: ahead of mUniqueId while a change
    // is announced (handlers still read the old id then), the same at all other times.
    std::string mIndexedUniqueId;
    std::string mEntityName;
    BoolProperty mSaveWithMap;
    BoolProperty mVisibleInEntityList;
    Entity* mOwner = nullptr;
    UnloadedComponents mUnloadedComponents;
    UnloadedProperties mUnloadedProperties;
};

/// How records name an entity: by the unique id and map of its map component, the names a map
/// file and the command messages use ("crate-1 (map maps/yard.velmap)"; while its map file
/// loads it, by the unique id the file gives it); by its number when it has no map component;
/// "0" for none.
std::string DescribeEntity(const Entity* entity);

}  // namespace Velmora
