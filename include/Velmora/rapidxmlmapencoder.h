#pragma once

#include <Velmora/mapencoder.h>

#include <map>
#include <memory>
#include <string>

namespace rapidxml {
template <class Ch>
class xml_node;
template <class Ch>
class xml_document;
}  // namespace rapidxml

namespace Velmora {

class EntityManager;
class MapSystem;
class Property;
struct SceneLeftovers;

/// The map system's encoder of XML scene files ("velscene") and map files ("velmap"). It reads
/// them into plug-ins, entity-system settings, spawners and entities, and writes the live state
/// back, a map keeping only the values that differ from what spawners and defaults give. Of a
/// scene it keeps the library names the last scene load read, in their order, and the settings
/// of entity systems that could not be started, for the scene save to write back; the map system
/// owns it.
class RapidXMLMapEncoder : public MapEncoder
{
public:
    /// The map system must be registered with the entity manager already; without one every
    /// load and save is refused with an error record.
    explicit RapidXMLMapEncoder(EntityManager& entityManager);
    ~RapidXMLMapEncoder() override;

    RapidXMLMapEncoder(const RapidXMLMapEncoder&) = delete;
    RapidXMLMapEncoder& operator=(const RapidXMLMapEncoder&) = delete;

    /// False, with an error record, when the file is found nowhere, is no regular file, cannot be
    /// read or parsed, nests elements deeper than 256 levels or has no "map" root. What was
    /// created before a failure stays.
    bool LoadMapFromFile(const std::string& path) override;

    /// False, with an error record, when the file cannot be opened or written. An existing
    /// regular file is only replaced once the new one is complete; where no temporary file can
    /// be made beside it, it is overwritten only once the space for the new text is reserved, so
    /// a full disk leaves it as it was. Every element the map's load read is written once: as its
    /// live counterpart, or as the file wrote it where the load kept it and nothing live has taken
    /// its place; a kept element that cannot be read back fails the save with an error record.
    bool SaveMapToFile(const std::string& mapPath, const std::string& filePath) override;

    /// False without a record when the file is found nowhere; false with an error record when it
    /// is no regular file, cannot be read or parsed or has no "scene" root. The scene's maps are
    /// loaded only after the whole file was applied, and their own failures do not change the
    /// result: a map that does not load is kept with the map system for the scene save.
    bool LoadSceneFromFile(const std::string& path) override;

    /// As SaveMapToFile. The libraries the last scene load named are written in its order, those
    /// that did not load too, then the other plug-ins to be saved with scenes in the order they
    /// were loaded; the maps in their save order, with the scene's maps that did not load in their
    /// places. "entitysystem" elements that the last scene load could not apply are written back;
    /// the settings it applied to a system that does not write them to scenes (or no longer runs)
    /// are left out with a warning naming the system.
    bool SaveSceneToFile(const std::string& path) override;

    /// True for "velmap" only, case included.
    bool AcceptsMapExtension(const std::string& extension) const override;

    /// True for "velscene" only, case included.
    bool AcceptsSceneExtension(const std::string& extension) const override;

    /// Reads one property element of any kind, chosen by the prefix of the element's name; the
    /// caller owns the result. Null, with an error record, for a name of no known kind. Inside
    /// arrays and groups such elements are left out, as are, with an error record, elements
    /// nested deeper than 256 levels. A group member is read once, under its first "name"; a
    /// warning lists the names it carries beyond that.
    static std::unique_ptr<Property> ParseProperty(const rapidxml::xml_node<char>& element);

    /// Appends one property element per entry to `parent`, in the map's order; the names and
    /// values are copied into the document's pool. A property of a kind without element is
    /// left out with an error record.
    static void SerializeProperties(rapidxml::xml_document<char>& document, rapidxml::xml_node<char>& parent,
                                    const std::map<std::string, const Property*>& properties);

private:
    /// The map system, or null after an error record under the operation's name.
    MapSystem* RequireMapSystem(const char* operation) const;

    EntityManager* mEntityManager;
    MapSystem* mMapSystem;
    std::unique_ptr<SceneLeftovers> mScene;
};

}  // namespace Velmora
