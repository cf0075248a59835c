/*
 * Exercises a few calls from both the core and the OSG binding to show that a program can link and
 * run against them; the first mismatch prints which part failed and returns 1.
 */
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>
#include <VelmoraOSG/osgsysteminterface.h>

#include <iostream>

int main()
{
    const Velmora::StringId id = Velmora::SID("Consumer");
    if (Velmora::GetStringFromSID(id) != "Consumer")
    {
        std::cerr << "string id table not reachable\n";
        return 1;
    }
    if (Velmora::DataType::FromString("VEC3") != Velmora::DataType::VEC3)
    {
        std::cerr << "property types not reachable\n";
        return 1;
    }
    Velmora::EntityManager entityManager;
    const char* arguments[] = {"consumer"};
    // The count of 1 matches the one-element array above, and GetArgC must hand it back.
    VelmoraOSG::OSGSystemInterface systemInterface(entityManager.GetMessagePump(), 1, arguments);
    if (systemInterface.GetArgC() != 1 || systemInterface.GetTimeScale() != 1.0f)
    {
        std::cerr << "binding not reachable\n";
        return 1;
    }
    VELMORA_LOG_INFO("consumer linked against the installed package");
    std::cout << "consumer ok\n";
    return 0;
}
