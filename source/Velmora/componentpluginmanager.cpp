#include <Velmora/componentpluginmanager.h>

#include <Velmora/dynamicscomponent.h>
#include <Velmora/entitymanager.h>
#include <Velmora/entitysystem.h>
#include <Velmora/log.h>
#include <Velmora/message.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <exception>

namespace Velmora {

template class Singleton<ComponentPluginManager>;

namespace {

const char* const LibPrefix = "lib";
const char* const MessageEntryPointPrefix = "VelmoraMessages_";
const char* const FactoryEntryPointPrefix = "Velmora_";

// The types being started by one call of StartEntitySystem, from the outermost down to the
// current one; a type met again in it closes a dependency cycle.
using StartChain = std::set<ComponentType>;

bool StartInChain(ComponentPluginManager& pm, EntityManager& em, ComponentType type, StartChain& chain);

bool StartWithDependencies(ComponentPluginManager& pm, EntityManager& em, ComponentType type, StartChain& chain)
{
    const std::string name = GetStringFromSID(type);
    VELMORA_LOG_AS(LogLevel::SeverityDebug, "StartEntitySystem", "Starting entity system " << name);

    ComponentPluginFactory* factory = pm.GetPluginFactory(type);
    if (factory == nullptr)
    {
        VELMORA_LOG_AS(LogLevel::SeverityDebug, "StartEntitySystem",
                       "Cannot start entity system " << name << ": no factory found");
        return false;
    }

    std::list<ComponentType> dependencies;
    factory->GetDependencies(dependencies);
    while (!dependencies.empty())
    {
        const ComponentType dependency = dependencies.front();
        dependencies.pop_front();
        if (em.HasEntitySystem(dependency))
        {
            continue;
        }
        if (!pm.FactoryExists(dependency))
        {
            VELMORA_LOG_AS(LogLevel::SeverityError, "StartEntitySystem",
                           "Cannot start plugin " << name << ": It depends on plugin "
                                                  << GetStringFromSID(dependency) << " which was not found.");
            return false;
        }
        // A dependency that fails to start does not hold back the system that needs it.
        StartInChain(pm, em, dependency, chain);
    }

    EntitySystem* system = nullptr;
    if (!factory->Create(&em, system))
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, "StartEntitySystem", "Error starting entity system " << name);
        return false;
    }
    system->Finished();
    VELMORA_LOG_AS(LogLevel::SeverityDebug, "StartEntitySystem", "Created entity system of type " << name);

    // The entity manager refuses a system whose type got one meanwhile; nobody else would own it.
    if (!em.AddEntitySystem(*system))
    {
        delete system;
    }
    return true;
}

bool StartInChain(ComponentPluginManager& pm, EntityManager& em, ComponentType type, StartChain& chain)
{
    if (em.HasEntitySystem(type))
    {
        return true;
    }
    if (!chain.insert(type).second)
    {
        VELMORA_LOG_AS(LogLevel::SeverityError, "StartEntitySystem",
                       "Cannot start entity system " << GetStringFromSID(type)
                                                     << ": its dependencies lead back to it");
        return false;
    }
    const bool started = StartWithDependencies(pm, em, type, chain);
    chain.erase(type);
    return started;
}

// A factory the manager refuses belongs to nobody, so the core code that made or received it
// deletes it.
bool AddOrDelete(ComponentPluginManager& pm, ComponentPluginFactory* factory)
{
    if (pm.AddFactory(factory))
    {
        return true;
    }
    delete factory;
    return false;
}

void DropNullFactories(std::list<ComponentPluginFactory*>& factories, const char* function,
                       const std::string& source)
{
    for (auto entry = factories.begin(); entry != factories.end();)
    {
        if (*entry != nullptr)
        {
            ++entry;
            continue;
        }
        VELMORA_LOG_AS(LogLevel::SeverityError, function, source << " handed over a null factory; it is skipped");
        entry = factories.erase(entry);
    }
}

// Keeps one reference to each library that supplied a factory (factory code lives in it, also
// after the manager deleted the factory) or whose message entry point ran (the message creators
// live in it). The holder is reached from a global and never destroyed, so such a library stays
// loaded for the rest of the process.
void KeepLoaded(osgDB::DynamicLibrary& library)
{
    static auto* const kept = new std::map<osgDB::DynamicLibrary::HANDLE, osg::ref_ptr<osgDB::DynamicLibrary>>();
    kept->try_emplace(library.getHandle(), &library);
}

// A plug-in library opened with every symbol bound at once: a library that needs a symbol which
// nothing loaded defines is refused when it is opened, with the loader's reason, instead of ending
// the process at the first call that needs the symbol. The library is found as the toolkit finds
// its own, and is closed by the toolkit's destructor when the last reference goes.
class BoundLibrary : public osgDB::DynamicLibrary
{
public:
    // The opened library, or null with the loader's reason and whether the file was found.
    static BoundLibrary* Open(const std::string& path, std::string& reason, bool& found)
    {
        std::string file = osgDB::findLibraryFile(path);
        found = !file.empty();
        if (!found)
        {
            file = path;
        }
        // The loader reads a bare name as one to look for in the system's folders, so a name that
        // the search found in the working folder, or that it did not find, is opened there.
        if (osgDB::getFilePath(file).empty())
        {
            file = "./" + file;
        }
        HANDLE handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr)
        {
            const char* error = dlerror();
            reason = error == nullptr ? "unknown error" : error;
            return nullptr;
        }
        return new BoundLibrary(path, handle);
    }

    // The symbol's address, or null without a notice: the entry points are optional.
    void* Find(const std::string& symbol) const { return dlsym(_handle, symbol.c_str()); }

protected:
    ~BoundLibrary() override = default;

private:
    BoundLibrary(const std::string& name, HANDLE handle)
        : osgDB::DynamicLibrary(name, handle)
    {
    }
};

// Where a library of the path is looked for: the path's own folder (the working folder for a
// bare name), then the toolkit's library folders.
std::string SearchedFolders(const std::string& path)
{
    const std::string own = osgDB::getFilePath(path);
    std::string folders = own.empty() ? "." : own;
    for (const std::string& folder : osgDB::getLibraryFilePathList())
    {
        folders += ", " + folder;
    }
    return folders;
}

template <typename Function>
Function FindEntryPoint(const BoundLibrary& library, const std::string& symbol)
{
    return reinterpret_cast<Function>(library.Find(symbol));
}

// Calls a plug-in's entry point. Whatever it throws stays with that plug-in: an error record names
// the library, the entry point and what was thrown, and the result is false.
template <typename EntryPoint, typename Argument>
bool CallEntryPoint(EntryPoint entryPoint, Argument& argument, const std::string& path, const std::string& symbol)
{
    std::string thrown;
    try
    {
        entryPoint(argument);
        return true;
    }
    catch (const std::exception& error)
    {
        thrown = std::string("an exception: ") + error.what();
    }
    catch (...)
    {
        thrown = "a value that is no std::exception";
    }
    VELMORA_LOG_AS(LogLevel::SeverityError, "LoadPluginFactories",
                   "Library " << path << " is skipped: its entry point " << symbol << " threw " << thrown);
    return false;
}

}  // namespace

ComponentPluginManager::~ComponentPluginManager()
{
    for (auto& entry : mFactories)
    {
        delete entry.second;
    }
    mLoadedPlugins.clear();
    mLoadOrder.clear();
    mFactories.clear();
}

bool ComponentPluginManager::AddFactory(ComponentPluginFactory* factory)
{
    const std::string name = factory->GetName();
    const ComponentType type = SID(name);
    if (type == 0 || mFactories.find(type) != mFactories.end())
    {
        VELMORA_LOG_ERROR("Factory already registered with type " << name);
        return false;
    }
    mFactories.emplace(type, factory);
    return true;
}

ComponentPluginFactory* ComponentPluginManager::GetPluginFactory(ComponentType type) const
{
    const auto found = mFactories.find(type);
    return found == mFactories.end() ? nullptr : found->second;
}

bool ComponentPluginManager::FactoryExists(ComponentType type) const
{
    return mFactories.find(type) != mFactories.end();
}

bool ComponentPluginManager::StartEntitySystem(EntityManager& em, ComponentType type)
{
    StartChain chain;
    return StartInChain(*this, em, type, chain);
}

void ComponentPluginManager::UnloadAllPlugins(EntityManager& em)
{
    for (const auto& entry : mFactories)
    {
        const ComponentType type = entry.first;
        if (!em.HasEntitySystem(type))
        {
            continue;
        }
        EntitySystem* system = em.GetEntitySystem(type);
        if (system != nullptr && em.RemoveEntitySystem(*system))
        {
            delete system;
            continue;
        }
        VELMORA_LOG_ERROR("Could not cleanly remove entity system " << GetStringFromSID(type));
    }
}

std::string ComponentPluginManager::GetLibExtension()
{
    return ".so";
}

std::string ComponentPluginManager::GetSharedLibNameFromPluginName(const std::string& name) const
{
    return LibPrefix + name + GetLibExtension();
}

std::string ComponentPluginManager::GetPluginNameFromPath(const std::string& path)
{
    std::string name = osgDB::getNameLessAllExtensions(osgDB::getSimpleFileName(path));
    const std::string prefix = LibPrefix;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
    {
        name.erase(0, prefix.size());
    }
    return name;
}

bool ComponentPluginManager::IsPlainPluginName(const std::string& name)
{
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.front() == '.')
    {
        VELMORA_LOG_ERROR("Refusing plugin name \"" << name
                                                    << "\": it must be a plain name without folders or a leading dot");
        return false;
    }
    return true;
}

std::set<ComponentType> ComponentPluginManager::AddPlugin(const std::string& path, bool saveWithScene)
{
    const std::string name = GetPluginNameFromPath(path);
    std::set<ComponentType> types;

    const auto loaded = mLoadedPlugins.find(name);
    if (loaded != mLoadedPlugins.end())
    {
        loaded->second = saveWithScene;
        return types;
    }
    if (!name.empty())
    {
        mLoadedPlugins[name] = saveWithScene;
        mLoadOrder.push_back(name);
    }

    std::list<ComponentPluginFactory*> factories;
    LoadPluginFactories(name, path, factories);
    if (factories.empty())
    {
        mLoadedPlugins.erase(name);
        mLoadOrder.erase(std::remove(mLoadOrder.begin(), mLoadOrder.end(), name), mLoadOrder.end());
        return types;
    }

    for (ComponentPluginFactory* factory : factories)
    {
        const ComponentType type = SID(factory->GetName());
        types.insert(type);
        VELMORA_LOG_DEBUG("Registered entity system " << GetStringFromSID(type));
        AddOrDelete(*this, factory);
    }
    return types;
}

std::set<ComponentType> ComponentPluginManager::AddPlugin(const std::string& folder, const std::string& name,
                                                          bool saveWithScene)
{
    if (!IsPlainPluginName(name))
    {
        return std::set<ComponentType>();
    }

    // The data folders come first, so a project can override a plug-in of the given folder.
    osgDB::FilePathList folders = osgDB::Registry::instance()->getDataFilePathList();
    folders.push_back(folder);
    const std::string path =
        osgDB::findFileInPath(GetSharedLibNameFromPluginName(name), folders, osgDB::CASE_SENSITIVE);
    if (path.empty())
    {
        return std::set<ComponentType>();
    }
    return AddPlugin(path, saveWithScene);
}

void ComponentPluginManager::LoadPluginsInDir(const std::string& folder)
{
    SystemInterface* systemInterface = GetSystemInterface();
    if (systemInterface == nullptr)
    {
        VELMORA_LOG_ERROR("No system interface installed; cannot look for plugins in " << folder);
        return;
    }

    const char separator = osgDB::getNativePathSeparator();
    std::string path = folder;
    if (!path.empty() && path.back() == separator)
    {
        path.pop_back();
    }
    if (!systemInterface->FileExists(path))
    {
        VELMORA_LOG_ALWAYS("Plugin folder not found! Path: " << path);
        return;
    }

    const std::string extension = GetLibExtension();
    VELMORA_LOG_DEBUG("Looking for plugins with extension: " << extension);
    for (const std::string& entry : osgDB::getDirectoryContents(path))
    {
        if (entry.size() <= extension.size() ||
            entry.compare(entry.size() - extension.size(), extension.size(), extension) != 0)
        {
            continue;
        }
        const std::string pluginPath = path + separator + entry;
        AddPlugin(pluginPath, false);
        VELMORA_LOG_DEBUG("Loaded plugin: " << pluginPath);
    }
}

void ComponentPluginManager::LoadPluginFactories(const std::string& name, const std::string& path,
                                                 std::list<ComponentPluginFactory*>& out)
{
    std::string reason;
    bool found = false;
    osg::ref_ptr<BoundLibrary> library = BoundLibrary::Open(path, reason, found);
    if (!library.valid())
    {
        VELMORA_LOG_WARNING("Could not load library " << path);
        if (found)
        {
            VELMORA_LOG_WARNING("Library " << path << " refused by the loader: " << reason);
        }
        else
        {
            VELMORA_LOG_WARNING("Library " << path << " not found: " << reason
                                           << "; folders searched: " << SearchedFolders(path));
        }
        return;
    }

    const std::string messageSymbol = MessageEntryPointPrefix + name;
    const std::string factorySymbol = FactoryEntryPointPrefix + name;
    const auto registerMessages = FindEntryPoint<PluginMessageFunction>(*library, messageSymbol);
    const auto handOverFactories = FindEntryPoint<PluginFactoryFunction>(*library, factorySymbol);
    if (registerMessages == nullptr && handOverFactories == nullptr)
    {
        VELMORA_LOG_WARNING("Library " << path << " has no entry point: it exports no " << factorySymbol
                                       << " (nor " << messageSymbol
                                       << "); a plug-in declares its entry points extern \"C\"");
        return;
    }

    if (registerMessages != nullptr)
    {
        // Creators registered before a throw may live in the library, so it stays loaded either way.
        KeepLoaded(*library);
        if (!CallEntryPoint(registerMessages, *MessageFactory::GetInstance(), path, messageSymbol))
        {
            return;
        }
    }

    if (handOverFactories != nullptr)
    {
        std::list<ComponentPluginFactory*> factories;
        if (!CallEntryPoint(handOverFactories, factories, path, factorySymbol))
        {
            // What it handed over before it threw belongs to a plug-in that is skipped.
            for (ComponentPluginFactory* factory : factories)
            {
                delete factory;
            }
            return;
        }
        DropNullFactories(factories, __func__, "Plugin " + name);
        for (ComponentPluginFactory* factory : factories)
        {
            factory->SetLibrary(library.get());
            out.push_back(factory);
        }
        if (!factories.empty())
        {
            KeepLoaded(*library);
        }
    }
}

bool StartEntitySystem(EntityManager& em, ComponentType type)
{
    if (em.HasEntitySystem(type))
    {
        return true;
    }
    ComponentPluginManager* pm = ComponentPluginManager::GetInstance();
    if (!pm->FactoryExists(type))
    {
        return false;
    }
    return pm->StartEntitySystem(em, type);
}

bool RegisterStandardFactories(ComponentPluginManager& pm)
{
    return AddOrDelete(pm, new ComponentPluginFactoryImpl<DynamicsSystem>("Dynamics", ""));
}

PluginFunctionProxy::PluginFunctionProxy(PluginFactoryFunction factoryFunction, PluginMessageFunction messageFunction)
{
    if (messageFunction != nullptr)
    {
        messageFunction(*MessageFactory::GetInstance());
    }
    if (factoryFunction == nullptr)
    {
        return;
    }

    std::list<ComponentPluginFactory*> factories;
    factoryFunction(factories);
    DropNullFactories(factories, __func__, "A linked-in plugin");
    ComponentPluginManager& pm = *ComponentPluginManager::GetInstance();
    for (ComponentPluginFactory* factory : factories)
    {
        AddOrDelete(pm, factory);
    }
}

void AddToList(std::list<ComponentPluginFactory*>& list, int count, ...)
{
    va_list factories;
    va_start(factories, count);
    for (int index = 0; index < count; ++index)
    {
        list.push_back(va_arg(factories, ComponentPluginFactory*));
    }
    va_end(factories);
}

}  // namespace Velmora
