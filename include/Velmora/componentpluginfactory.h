#pragma once

#include <Velmora/types.h>

#include <osg/ref_ptr>
#include <osgDB/DynamicLibrary>

#include <list>
#include <string>

namespace Velmora {

class EntityManager;
class EntitySystem;

/// Describes one entity-system type - its name, a description and the types it depends on -
/// and creates that system for an entity manager. Factories are registered with the
/// ComponentPluginManager, which owns them. A factory handed over by a plug-in library holds a
/// reference to that library; factories of the core, the binding or the host hold none.
class ComponentPluginFactory
{
public:
    ComponentPluginFactory() = default;
    virtual ~ComponentPluginFactory() = default;

    ComponentPluginFactory(const ComponentPluginFactory&) = delete;
    ComponentPluginFactory& operator=(const ComponentPluginFactory&) = delete;

    /// The entity-system type name; its string id is the type the factory is registered under,
    /// and the created system must report that type. Use the component type's own name: systems
    /// are started on demand and map files name components by it.
    virtual std::string GetName() const = 0;

    /// Stores a new system for `em` in `system` (the caller owns it) and returns true, or returns
    /// false and leaves `system` untouched when it cannot create one.
    virtual bool Create(EntityManager* em, EntitySystem*& system) = 0;

    /// Nothing in the system calls it.
    virtual void Destroy() {}

    virtual std::string GetDescription() const { return std::string(); }

    /// Appends the types whose systems must run before this one is created, in starting order.
    virtual void GetDependencies(std::list<ComponentType>& /*deps*/) {}

    /// The library the factory came from; null when it was not loaded from one.
    osgDB::DynamicLibrary* GetLibrary() const { return mLibrary.get(); }

    /// Set by library loading; releases the library held before.
    void SetLibrary(osgDB::DynamicLibrary* library) { mLibrary = library; }

private:
    osg::ref_ptr<osgDB::DynamicLibrary> mLibrary;
};

/// The ready-made factory of an entity-system class T whose constructor takes an EntityManager&.
/// It declares no dependencies.
template <typename T>
class ComponentPluginFactoryImpl : public ComponentPluginFactory
{
public:
    ComponentPluginFactoryImpl(const std::string& name, const std::string& description)
        : mName(name)
        , mDescription(description)
    {
    }

    std::string GetName() const override { return mName; }

    bool Create(EntityManager* em, EntitySystem*& system) override
    {
        system = new T(*em);
        return true;
    }

    std::string GetDescription() const override { return mDescription; }

private:
    std::string mName;
    std::string mDescription;
};

}  // namespace Velmora
