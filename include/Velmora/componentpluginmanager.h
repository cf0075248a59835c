#pragma once

#include <Velmora/componentpluginfactory.h>
#include <Velmora/singleton.h>
#include <Velmora/types.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Velmora {

class EntityManager;
class MessageFactory;

/// Factory entry point of a plug-in, exported as "Velmora_" + plug-in name: appends new
/// factories (made with `new`) to the list it is handed.
using PluginFactoryFunction = void (*)(std::list<ComponentPluginFactory*>& factories);

/// Message entry point of a plug-in, exported as "VelmoraMessages_" + plug-in name: registers
/// the plug-in's message types with the factory it is handed.
using PluginMessageFunction = void (*)(MessageFactory& messageFactory);

/// The process-wide registry of entity-system factories, one per component type. It owns every
/// registered factory and never gives one up; it starts systems from them (dependencies first),
/// loads plug-in libraries that hand over further factories and message types, and remembers
/// each loaded plug-in with its save-with-scene flag. Everything runs on the frame thread.
class ComponentPluginManager : public Singleton<ComponentPluginManager>
{
public:
    /// Plug-in name to save-with-scene flag.
    using LoadedPlugins = std::map<std::string, bool>;

    ComponentPluginManager() = default;

    /// Deletes every registered factory; closes no library.
    virtual ~ComponentPluginManager();

    ComponentPluginManager(const ComponentPluginManager&) = delete;
    ComponentPluginManager& operator=(const ComponentPluginManager&) = delete;

    /// Registers the factory under the string id of its name and takes ownership of it. False,
    /// with an error record, when the name is empty or its type has a factory already; the
    /// caller then keeps the factory.
    bool AddFactory(ComponentPluginFactory* factory);

    /// The factory registered for the type, or null.
    ComponentPluginFactory* GetPluginFactory(ComponentType type) const;

    bool FactoryExists(ComponentType type) const;

    /// Starts the system of the type from its factory, after starting the systems it depends
    /// on. True at once when the system runs already. False when the type has no factory, when
    /// a dependency has none, when the factory cannot create the system, or when the type is
    /// already being started further up the same chain of dependencies (a cycle). A dependency
    /// that fails to start does not stop the dependent system.
    bool StartEntitySystem(EntityManager& em, ComponentType type);

    /// Removes and deletes the running system of every registered factory type; systems of
    /// other types keep running. A system that cannot be removed is logged and left alone.
    void UnloadAllPlugins(EntityManager& em);

    /// The plug-ins whose libraries supplied factories, with their save-with-scene flags.
    const LoadedPlugins& GetLoadedPlugins() const { return mLoadedPlugins; }

    /// The names of GetLoadedPlugins() in the order their libraries were loaded: a library may
    /// need the symbols of one loaded before it.
    const std::vector<std::string>& GetPluginLoadOrder() const { return mLoadOrder; }

    /// ".so".
    static std::string GetLibExtension();

    /// "lib" + name + ".so".
    std::string GetSharedLibNameFromPluginName(const std::string& name) const;

    /// The plug-in name of a library file: its file name without folders and without every
    /// extension, less a leading "lib" when more than that remains (libterrain.so.2 -> terrain).
    static std::string GetPluginNameFromPath(const std::string& path);

    /// Whether the name can be turned into a library file name in a folder: it is refused, with
    /// an error record, when it is empty, holds a path separator or starts with a dot.
    static bool IsPlainPluginName(const std::string& name);

    /// Loads the library at the path and registers the factories it hands over; returns their
    /// types, refused ones included. A plug-in that is loaded already is not loaded again: only
    /// its flag is updated, and the result is empty. A library that cannot be opened or supplies
    /// no factory is not remembered and gives an empty result.
    std::set<ComponentType> AddPlugin(const std::string& path, bool saveWithScene);

    /// Loads the plug-in of a plain name from the first folder of the toolkit's data-file path
    /// list, and then `folder`, that holds its library file. Empty result when the name is not
    /// plain or no folder holds the file.
    std::set<ComponentType> AddPlugin(const std::string& folder, const std::string& name, bool saveWithScene);

    /// Loads every file of the folder that ends in ".so", without the save-with-scene flag.
    /// Needs the system interface; logs and does nothing without one or when the folder is missing.
    void LoadPluginsInDir(const std::string& folder);

    /// Opens the library, calls its message entry point and then its factory entry point, and
    /// appends the factories handed over to `out`. Every symbol the library needs is bound when
    /// it is opened, so one that names a symbol nothing defines is refused then. A library that
    /// cannot be opened is logged with the loader's reason (and, when it is not found, the
    /// folders searched) and leaves `out` unchanged, as does one that exports neither entry
    /// point (a warning names the symbols looked for) and one whose entry point throws (an
    /// error record names the library, the entry point and what was thrown; the factories it
    /// handed over are deleted). A library that supplied a factory, or whose message entry point
    /// was called, stays loaded for the rest of the process.
    void LoadPluginFactories(const std::string& name, const std::string& path,
                             std::list<ComponentPluginFactory*>& out);

private:
    std::map<ComponentType, ComponentPluginFactory*> mFactories;
    LoadedPlugins mLoadedPlugins;
    std::vector<std::string> mLoadOrder;
};

extern template class Singleton<ComponentPluginManager>;

/// True when `em` runs a system of the type already; otherwise the process-wide manager's
/// StartEntitySystem when it has a factory for the type, else false without a record.
bool StartEntitySystem(EntityManager& em, ComponentType type);

/// Registers the core's standard factory, "Dynamics", with the manager; false (and the factory
/// is deleted) when the manager refuses it.
bool RegisterStandardFactories(ComponentPluginManager& pm);

/// Registers the message types and factories of a plug-in that is linked into the program:
/// calls the message function with the process-wide message factory, then the factory function,
/// and hands each factory to the process-wide manager (a refused one is deleted). A null
/// function is skipped.
class PluginFunctionProxy
{
public:
    PluginFunctionProxy(PluginFactoryFunction factoryFunction, PluginMessageFunction messageFunction);
};

/// Appends the `count` factory pointers that follow `count` to the list, in argument order;
/// nothing for a count of 0 or less.
void AddToList(std::list<ComponentPluginFactory*>& list, int count, ...);

}  // namespace Velmora
