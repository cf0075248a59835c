#pragma once

#include <string>

namespace Velmora {

/// Reads and writes scene and map files of the extensions it accepts. The map system owns its
/// encoders and picks one by file extension (the text after the last dot, without the dot).
class MapEncoder
{
public:
    virtual ~MapEncoder() = default;

    /// Reads the map at the map path (the encoder finds the file) and creates its spawners and
    /// entities; every entity gets a map component naming the map path and joins the scene.
    virtual bool LoadMapFromFile(const std::string& path) = 0;

    /// Writes the spawners and entities of the loaded map `mapPath` to `filePath`.
    virtual bool SaveMapToFile(const std::string& mapPath, const std::string& filePath) = 0;

    /// Reads the scene at the path and applies it, loading its maps through MapSystem::LoadMap.
    virtual bool LoadSceneFromFile(const std::string& path) = 0;

    /// Writes the current scene (plug-ins, entity-system settings, loaded maps) to the path.
    virtual bool SaveSceneToFile(const std::string& path) = 0;

    virtual bool AcceptsMapExtension(const std::string& extension) const = 0;
    virtual bool AcceptsSceneExtension(const std::string& extension) const = 0;
};

}  // namespace Velmora
