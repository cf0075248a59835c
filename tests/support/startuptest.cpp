/*
 * Runs the viewer start-up on objects the fixture owns and takes the result apart again;
 * GoogleTest calls TearDown before the destructor, so the interfaces go while the entity manager
 * still exists.
 */
#include "startuptest.h"

#include <VelmoraOSG/initosgviewer.h>

#include <Velmora/debugdrawinterface.h>
#include <Velmora/inputinterface.h>
#include <Velmora/systeminterface.h>
#include <Velmora/windowinterface.h>

namespace VelmoraTest {

StartupTest::StartupTest()
    : mEntityManager(std::make_unique<Velmora::EntityManager>())
    , mViewer(new osgViewer::CompositeViewer)
{
    mViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
}

StartupTest::~StartupTest()
{
    // Reset by hand because members die in reverse order of declaration, which would destroy the
    // viewer first.
    mEntityManager.reset();
    mViewer = nullptr;
}

void DeleteInstalledInterfaces()
{
    delete Velmora::GetDebugDrawInterface();
    Velmora::SetDebugDrawInterface(nullptr);
    delete Velmora::GetWindowInterface();
    Velmora::SetWindowInterface(nullptr);
    delete Velmora::GetInputInterface();
    Velmora::SetInputInterface(nullptr);
    delete Velmora::GetSystemInterface();
    Velmora::SetSystemInterface(nullptr);
}

void StartupTest::TearDown()
{
    DeleteInstalledInterfaces();
}

bool StartupTest::Start(const std::vector<std::string>& arguments, osg::Group* root, bool addStatsHandlers)
{
    mArguments = {"velmora_test"};
    mArguments.insert(mArguments.end(), arguments.begin(), arguments.end());
    mArgv.clear();
    // Pointers are taken only once the list is complete, since growing it could move the texts.
    // One argument gives a count of 2 and three entries, the last being the terminating null.
    for (std::string& argument : mArguments)
    {
        mArgv.push_back(argument.data());
    }
    mArgv.push_back(nullptr);
    return VelmoraOSG::InitOSGViewer(static_cast<int>(mArguments.size()), mArgv.data(), *mViewer, *mEntityManager,
                                     addStatsHandlers, false, false, root);
}

}  // namespace VelmoraTest
