/*
 * Checks the factories that RegisterStandardFactories() puts into the plug-in manager, using a
 * table of names that serves both as lookup key and as expected order. The tests follow a factory
 * through its life: it is registered without starting a system, refuses a second registration,
 * starts its system explicitly or when a component is requested, and creates systems that can be
 * removed and outlive their entity manager. The plug-in manager is one shared instance, while each
 * test has its own entity managers.
 */
#include <VelmoraOSG/standardfactories.h>

#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/entitysystem.h>
#include <Velmora/startup.h>
#include <Velmora/stringid.h>

#include "logcapture.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

using namespace Velmora;
using namespace VelmoraOSG;
using namespace VelmoraTest;

namespace {

// The factories in registration order.
const std::vector<std::string> Rows = {
    "Camera",
    "GroundClamping",
    "Group",
    "Layer",
    "LayerAttachPoint",
    "Light",
    "Manipulator",
    "MatrixTransform",
    "Node",
    "OSGAnimation",
    "Particle",
    "Path",
    "PickShape",
    "PositionAttitudeTransform",
    "Shader",
    "Shadow",
    "SkyBox",
    "StaticMesh",
    "TextLabel",
    "TextureLabel",
    "Transform",
};

// Two loops are needed: the first proves for each name that no system exists yet, and the second
// starts the systems one by one.
TEST(StandardFactories, OneFactoryPerSystemAndNoSystemStartedUntilAsked)
{
    ComponentPluginManager& manager = *ComponentPluginManager::GetInstance();
    EntityManager entityManager;
    VelmoraOSG::RegisterStandardFactories(manager);

    for (const std::string& name : Rows)
    {
        SCOPED_TRACE(name);
        ComponentPluginFactory* factory = manager.GetPluginFactory(SID(name));
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(factory->GetName(), name);
        EXPECT_EQ(factory->GetDescription(), "");
        EXPECT_EQ(factory->GetLibrary(), nullptr);
        std::list<ComponentType> dependencies;
        factory->GetDependencies(dependencies);
        EXPECT_TRUE(dependencies.empty());
        EXPECT_EQ(entityManager.GetEntitySystem(SID(name)), nullptr);
    }

    for (const std::string& name : Rows)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(manager.StartEntitySystem(entityManager, SID(name)));
        EntitySystem* system = entityManager.GetEntitySystem(SID(name));
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->GetComponentType(), SID(name));
    }
}

TEST(StandardFactories, SecondRegistrationIsRefusedRowByRowAndChangesNothing)
{
    ComponentPluginManager& manager = *ComponentPluginManager::GetInstance();
    // This registration comes before the log capture, so refusals caused by factories that are
    // already registered do not end up in the compared log.
    VelmoraOSG::RegisterStandardFactories(manager);
    std::vector<ComponentPluginFactory*> first;
    for (const std::string& name : Rows)
    {
        first.push_back(manager.GetPluginFactory(SID(name)));
    }

    LogCapture log;
    VelmoraOSG::RegisterStandardFactories(manager);

    // The whole log is compared, so a repeated registration must give exactly one refusal per
    // name, 21 in all, in table order.
    std::vector<std::string> expected;
    for (const std::string& name : Rows)
    {
        expected.push_back("Factory already registered with type " + name);
    }
    EXPECT_EQ(log.Texts(), expected);
    // Comparing pointers shows that the factory objects themselves stayed in place and were not
    // replaced by equal ones.
    for (std::size_t row = 0; row < Rows.size(); ++row)
    {
        EXPECT_EQ(manager.GetPluginFactory(SID(Rows[row])), first[row]);
    }
}

// The static mesh system is never added or started here by hand; asking for the component has to
// bring it up through its registered factory.
TEST(StandardFactories, RequestingAStaticMeshStartsItsSystem)
{
    EntityManager entityManager;
    AddDefaultEntitySystemsAndFactories(0, nullptr, entityManager);
    VelmoraOSG::RegisterStandardFactories(*ComponentPluginManager::GetInstance());
    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);

    Component* component = nullptr;
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), StaticMeshComponent::TYPE, component));
    // The cast gives null for a missing component as well as for one of another type, so one check
    // covers both.
    EXPECT_NE(dynamic_cast<StaticMeshComponent*>(component), nullptr);
    EXPECT_NE(dynamic_cast<StaticMeshSystem*>(entityManager.GetEntitySystem(StaticMeshSystem::TYPE)), nullptr);
}

// A system that a plug-in or a host removes leaves its manager's messages alone, so it may be
// added back, or deleted before or after its manager, with components on live entities.
TEST(StandardFactories, EverySystemMayBeRemovedThenAddedBackOrDeletedAfterItsManager)
{
    ComponentPluginManager& manager = *ComponentPluginManager::GetInstance();
    VelmoraOSG::RegisterStandardFactories(manager);
    for (const std::string& name : Rows)
    {
        SCOPED_TRACE(name);
        // Held by pointer so that the manager can be destroyed in mid-test, ahead of the system.
        auto entityManager = std::make_unique<EntityManager>();
        ComponentPluginFactory* factory = manager.GetPluginFactory(SID(name));
        EntitySystem* system = nullptr;
        ASSERT_TRUE(factory->Create(entityManager.get(), system));
        ASSERT_TRUE(entityManager->AddEntitySystem(*system));
        Entity* entity = nullptr;
        entityManager->CreateEntity(entity);
        Component* component = nullptr;
        // The result is not asserted, so a type that yields no component still goes through the
        // removal steps below.
        entityManager->CreateComponent(entity->GetId(), SID(name), component);

        ASSERT_TRUE(entityManager->RemoveEntitySystem(*system));
        ASSERT_TRUE(entityManager->AddEntitySystem(*system));
        // The last removal hands the system back to the test. The manager is then destroyed first,
        // so the system's destructor runs when there is no manager left to call.
        ASSERT_TRUE(entityManager->RemoveEntitySystem(*system));
        entityManager.reset();
        delete system;
    }
}

}  // namespace
