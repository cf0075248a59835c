#pragma once

#include <Velmora/entitymanager.h>

#include <osg/Group>
#include <osg/ref_ptr>
#include <osgViewer/CompositeViewer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace VelmoraTest {

/// Deletes the installed debug-draw, window, input and system interfaces, in that order (the
/// debug-draw interface unregisters from the entity manager's pump, so it goes first), and
/// resets their pointers.
void DeleteInstalledInterfaces();

/// Fixture of the viewer start-up tests: a bare entity manager (the start-up adds the map system)
/// and a single-threaded composite viewer without views, for InitOSGViewer to fill. The start-up
/// leaves its interfaces installed for the process; TearDown deletes the installed ones and
/// resets the pointers, before the entity manager and then the viewer go.
class StartupTest : public ::testing::Test
{
protected:
    StartupTest();
    ~StartupTest() override;

    void TearDown() override;

    /// InitOSGViewer with the program name followed by `arguments`, without console log and
    /// without required data paths. The argument texts live as long as the fixture.
    bool Start(const std::vector<std::string>& arguments, osg::Group* root = nullptr, bool addStatsHandlers = false);

    Velmora::EntityManager& GetEntityManager() { return *mEntityManager; }
    osgViewer::CompositeViewer& GetViewer() { return *mViewer; }

private:
    std::unique_ptr<Velmora::EntityManager> mEntityManager;
    osg::ref_ptr<osgViewer::CompositeViewer> mViewer;
    std::vector<std::string> mArguments;
    std::vector<char*> mArgv;
};

}  // namespace VelmoraTest
