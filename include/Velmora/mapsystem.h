#pragma once

#include <Velmora/defaultentitysystem.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapencoder.h>
#include <Velmora/messagepump.h>
#include <Velmora/spawner.h>
#include <Velmora/uniqueidindex.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Velmora {

class Message;

/// One loaded map: its map path (as given to LoadMap or AddEmptyMap; its entities and spawners
/// name the map by this text), the data folder its file was found under ("" when none), its
/// position when the scene is saved, and its file in canonical form, by which any other spelling
/// of the path names the same map.
struct MapData
{
    std::string mapPath;
    std::string dataPath;
    int saveOrder;
    std::string file;
};

/// The entity system of map components and the hub of maps: it keeps the unique-id index,
/// announces scene membership, starts missing entity systems on request, handles the spawn,
/// delete, stop and property-setting commands, and owns the loaded maps, the scene and map
/// encoders and the spawner store. One per entity manager, which owns it.
class MapSystem : public DefaultEntitySystem<MapComponent>, public EntityManager::EntitySystemRequestCallback
{
public:
    static const ComponentType TYPE;

    /// Registers the five command handlers and makes the core and command messages creatable.
    explicit MapSystem(EntityManager& entityManager);

    /// Releases the encoders (one that a load is reading with goes when the read ends), withdraws
    /// the handlers and the request callback.
    ~MapSystem() override;

    /// Indexes the new component under its unique id; an id that another entity holds already
    /// is refused (error record) and the new component deleted again.
    bool CreateComponent(EntityId id, Component*& out) override;
    bool DeleteComponent(EntityId id) override;

    /// Becomes the entity manager's request callback and, when first added, adds the XML encoder.
    void OnAddedToEntityManager(EntityManager& entityManager) override;
    /// Withdraws the request callback: a system taken out and added back is one callback, and a
    /// removed one may be deleted.
    void OnRemoveFromEntityManager(EntityManager& entityManager) override;

    /// Starts the system of the type from its registered factory; false without a factory.
    bool CreateEntitySystem(EntityManager* entityManager, ComponentType type) override;

    /// The entity whose map component holds the unique id, or 0.
    EntityId GetEntityIdByUniqueId(const std::string& uniqueId) const;
    /// False, leaving `out` unchanged, when no living entity holds the unique id.
    bool GetEntityByUniqueId(const std::string& uniqueId, Entity*& out) const;

    /// The unique id when it is free, else the first free one of id_1, id_2, ...; an id is free
    /// when no entity holds it or when it is `own`, the asking entity's current id. The search
    /// starts from a hint per id below which every suffix is taken, so entities that all ask for
    /// one id do not each try every suffix from 1.
    /// A suffix that a reservation holds is passed over, unless it is `own`.
    std::string FirstFreeUniqueId(const std::string& uniqueId, const std::string& own);

    /// Tells, for a unique id, whether a map file being loaded gives it to one of its entities.
    using UniqueIdReservation = std::function<bool(const std::string& uniqueId)>;
    /// While a map file loads, a taken id is never renamed to an id the file gives another of its
    /// entities: that entity would be renamed in turn, and messages for it would reach the first.
    /// The reservation is asked only when a rename looks for a suffix. Reservations nest with the
    /// loads; the loader pops its own before it returns.
    void PushUniqueIdReservation(UniqueIdReservation reservation);
    void PopUniqueIdReservation();

    /// Moves the index entry of the entity from `oldId` to `newId` and announces it with
    /// EntityNameUpdatedMessage. False when another entity holds `newId`. When a handler of the
    /// announcement kills the entity, neither id stays in the index.
    bool OnEntityChangedUniqueId(EntityId id, const std::string& oldId, const std::string& newId);

    /// Emit EntityAddedToSceneMessage / EntityRemovedFromSceneMessage for an existing entity,
    /// after marking it in or out of the scene (Entity::IsInScene). Those messages emitted by
    /// others mark the entity too, when they reach this system's handler, unless an announcement
    /// emitted after them has marked it already.
    bool AddToScene(EntityId id);
    bool RemoveFromScene(EntityId id);

    void OnSpawnEntity(const Message& message);
    void OnDeleteEntity(const Message& message);
    void OnStopSystem(const Message& message);
    void OnSetComponentProperties(const Message& message);
    void OnSetSystemProperties(const Message& message);

    /// Takes ownership of the encoder; encoders are searched in the order they were added.
    void AddMapEncoder(MapEncoder* encoder);
    MapEncoder* GetEncoderForMap(const std::string& extension) const;
    MapEncoder* GetEncoderForScene(const std::string& extension) const;

    /// Loads the scene file found on the data paths; SceneLoadedMessage follows whatever the
    /// encoder reported, but not when the file is missing or lies outside every data folder.
    /// Data folders are compared in canonical form, so one written through a link, or with "."
    /// or "..", holds its files.
    bool LoadScene(const std::string& path);
    /// Announces the unload and unloads every map; plug-ins and entity systems stay.
    bool UnloadScene();
    /// Writes the scene file and, when asked and the scene was written, every loaded map. False
    /// when the scene or any of the maps could not be written; the other maps are written all
    /// the same.
    bool SaveScene(const std::string& path, bool saveAllMaps);

    /// Loads a map found on the data paths, between MapBeginLoadMessage and MapLoadedMessage.
    /// A map is one map whatever the spelling of its path: a path that names the file of a
    /// loaded map is refused with an error record, as is the loaded map's own path. Every map
    /// operation below takes such another spelling for the loaded map.
    /// Every operation that announces stops when a handler removed and deleted this system; a
    /// load (or AddEmptyMap) then answers false with an error record, an unload true.
    bool LoadMap(const std::string& path);
    /// Registers a map without file under a data folder, so it can be filled and saved. False,
    /// with an error record naming the map, when the map is loaded, when a file of that name is
    /// found on the data paths (LoadMap it instead), or when its folder is missing.
    bool AddEmptyMap(const std::string& dataPath, const std::string& mapPath);
    /// Removes the map's entities from the scene, kills them, drops its spawners and the map. A
    /// spawner of another map that one of the map's spawners replaced in the store takes its name
    /// there again, announced as added.
    bool UnloadMap(const std::string& path);

    /// Writes the map to its data folder (a map loaded by an absolute path inside a data folder
    /// to that file); SaveMapAs to any file, keeping the map as it is.
    bool SaveMap(const std::string& path);
    bool SaveMapAs(const std::string& path, const std::string& filePath);

    /// Keeps an element of the map's file that its load could not apply (a spawner whose parent
    /// is missing or whose name is blank, an entity whose spawner is missing), as the file wrote
    /// it, so that saving the map writes it back while nothing live takes its place. Kept until
    /// the map is unloaded or loaded again.
    void KeepUnloadedElement(const std::string& mapPath, const std::string& element);
    /// The kept elements of the map, in the order they were read.
    std::vector<std::string> GetUnloadedElements(const std::string& mapPath) const;

    /// Keeps a map that the scene being loaded lists but that did not load, so that saving the
    /// scene lists it again in its place: after `previous`, the scene's entry before it ("" when
    /// it comes first). Kept until the scene is unloaded or another one is loaded.
    void KeepUnloadedSceneMap(const std::string& mapPath, const std::string& previous);
    /// The kept maps of the scene, each with the entry it follows, in the scene's order.
    std::vector<std::pair<std::string, std::string>> GetUnloadedSceneMaps() const;
    /// The spawners of the map that a later spawner of the same name replaced in the store, in the
    /// order they were replaced: the map keeps them, so that its saves still define what it read.
    /// Dropped with the map's kept elements, and with a deletion of the name that replaced them
    /// within their own map.
    std::vector<Spawner*> GetReplacedSpawners(const std::string& mapPath) const;

    /// Whether the map's file is found on the data paths.
    bool MapExists(const std::string& path);
    bool IsMapLoaded(const std::string& path) const;
    /// Map paths in load order.
    std::vector<std::string> GetLoadedMaps() const;
    /// The save order of a loaded map, or the largest int.
    int GetMapSaveOrder(const std::string& path) const;
    /// Sets the save order of a loaded map and moves it to the end of the load order.
    void SetMapSaveOrder(const std::string& path, int order);
    /// Appends the entities whose map component names the map.
    void GetEntitiesInMap(const std::string& path, std::vector<EntityId>& out) const;
    /// Removes the map's entities from the scene and kills them; the map stays loaded.
    bool DeleteEntitiesByMap(const std::string& path);

    /// Stores a reference to the spawner under its name and announces it. A spawner of that name
    /// in the store is replaced, with a record, and kept for its map (GetReplacedSpawners), unless
    /// it belongs to the same map and nothing else references it. A spawner whose name is empty or
    /// only blanks is refused with an error and not announced; when nothing else references it,
    /// it is deleted.
    void AddSpawner(Spawner& spawner);
    /// Whether AddSpawner takes a spawner of this name: one that is not empty or only blanks.
    static bool AcceptsSpawnerName(const std::string& name);
    /// Unlinks the map components that name the spawner, drops it (with the definitions of its
    /// name that it replaced within its map) and announces it.
    bool DeleteSpawner(const std::string& name);
    /// `out` is null when the store has no spawner of that name.
    bool GetSpawner(const std::string& name, Spawner*& out) const;
    void GetAllSpawners(std::map<std::string, Spawner*>& out) const;
    /// Appends the stored names in ascending order.
    void GetAllSpawnerNames(std::vector<std::string>& out) const;
    /// Spawns the stored spawner of that name onto the entity; false when there is none or when
    /// the entity was killed during the spawn.
    bool Spawn(const std::string& spawnerName, Entity& entity) const;
    /// Whether the entity was made from the spawner or from a descendant of it.
    bool IsSpawnOf(EntityId id, const std::string& spawnerName) const;
    /// Appends the entities made from the spawner (with `searchParents`, also from descendants).
    void GetSpawnerCreatedEntities(const std::string& spawnerName, std::vector<EntityId>& out,
                                   bool searchParents) const;
    /// Emits SpawnerRemovedMessage for the given spawners of the map and, before each, for the
    /// stored spawners below it; each spawner once. The store is read once, before the first
    /// message: its time grows with the number of spawners, not with the square of a chain.
    void EmitSpawnerDeleteMessages(const SpawnerMap& spawners, const std::string& mapName);

private:
    MapComponent* FindMapComponent(EntityId id) const;
    /// Drops the index entry of the unique id when it names the entity, and lowers the suffix
    /// hint the id was counted in.
    void ReleaseUniqueId(const std::string& uniqueId, EntityId id);
    /// Shared, so that a read or write holds its encoder while handlers run.
    std::shared_ptr<MapEncoder> FirstEncoder(bool (MapEncoder::*accepts)(const std::string&) const,
                                             const std::string& extension) const;
    template <typename SceneMessage>
    bool EmitSceneMessage(EntityId id, bool inScene);
    void OnSceneMessage(const Message& message);
    void KillEntities(const std::vector<EntityId>& ids);
    /// The loaded map of the path, in its own or in another spelling.
    std::vector<MapData>::iterator FindMap(const std::string& path);
    std::vector<MapData>::const_iterator FindMap(const std::string& path) const;
    /// The loaded map of the file, given in canonical form.
    std::vector<MapData>::const_iterator FindMapOfFile(const std::string& file) const;
    /// The data folder the data-file search found the file of the path under, or "".
    std::string DataPathOf(const std::string& path, const std::string& foundPath) const;
    /// Forgets what the map kept of its last load: elements it could not apply and replaced spawners.
    void DropKeptElements(const std::string& mapPath);
    /// Puts back into the store, for each name, the latest definition that a loaded map kept as
    /// replaced; stops when a handler of an announcement deleted this system.
    void RestoreReplacedSpawners(const std::vector<std::string>& names);
    /// The id of the type a property request names, hashed only when the name differs from the
    /// last request's: requests come in streams for one type.
    ComponentType RequestedType(const std::string& typeName);

    std::vector<MapData> mMaps;
    std::map<std::string, std::vector<std::string>> mUnloadedElements;
    std::vector<std::pair<std::string, std::string>> mUnloadedSceneMaps;
    std::map<std::string, std::vector<osg::ref_ptr<Spawner>>> mReplacedSpawners;
    SpawnerMap mSpawners;
    MessageHandlerDelegate mSpawnEntityHandler;
    MessageHandlerDelegate mDeleteEntityHandler;
    MessageHandlerDelegate mStopSystemHandler;
    MessageHandlerDelegate mSetComponentPropertiesHandler;
    MessageHandlerDelegate mSetSystemPropertiesHandler;
    MessageHandlerDelegate mSceneHandler;
    UniqueIdIndex mUniqueIds;
    /// Per unique id that was asked for while taken: the lowest suffix that may be free.
    std::map<std::string, unsigned long long> mSuffixHints;
    std::vector<UniqueIdReservation> mUniqueIdReservations;
    std::vector<std::shared_ptr<MapEncoder>> mEncoders;
    /// Whether the XML encoder was added: a system added back keeps the one it has.
    bool mHasXmlEncoder = false;
    std::string mRequestedTypeName;
    ComponentType mRequestedType;
};

}  // namespace Velmora
