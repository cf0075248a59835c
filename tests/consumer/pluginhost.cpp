// Loads the README's plug-in as a user's host would: a scene names the library "beacons", which
// the toolkit's library search finds as libbeacons.so (scripts/test puts its folder on
// OSG_LIBRARY_PATH), and the scene's map gives an entity the plug-in's component.
//
//   velmora_plugin_host --projectAssets <the plug-in example's data folder>
#include <Velmora/component.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapsystem.h>
#include <Velmora/startup.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>
#include <VelmoraOSG/osgsysteminterface.h>

#include <iostream>

using namespace Velmora;

int main(int argc, char** argv)
{
    LogManager::GetInstance()->AddListener(new ConsoleLogHandler);
    EntityManager entityManager;
    VelmoraOSG::OSGSystemInterface systemInterface(entityManager.GetMessagePump(), argc,
                                                   const_cast<const char**>(argv));
    SetSystemInterface(&systemInterface);
    SetupDataPaths(argc, argv, false);
    AddDefaultEntitySystemsAndFactories(argc, argv, entityManager);
    MapSystem* maps = nullptr;
    entityManager.GetES(maps);

    bool ok = maps->LoadScene("scenes/beacons.velscene");
    ok = ok && ComponentPluginManager::GetInstance()->FactoryExists(SID("Beacon"));
    Entity* tower = nullptr;
    Component* beacon = nullptr;
    ok = ok && maps->GetEntityByUniqueId("tower", tower) && tower->GetComponent(SID("Beacon"), beacon) &&
         beacon->GetFloat(SID("Period")) == 0.5f;
    std::cout << (ok ? "plug-in ok\n" : "plug-in FAILED: the scene's library or its Beacon component is missing\n");

    maps->UnloadScene();
    SetSystemInterface(nullptr);
    return ok ? 0 : 1;
}
