#pragma once

#include <VelmoraOSG/osgsysteminterface.h>

#include <Velmora/entitymanager.h>

#include <osg/ref_ptr>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <gtest/gtest.h>

#include <memory>

namespace VelmoraTest {

/// Fixture of the binding's tests, without a display. It builds:
///  - an EntityManager with the map system and the core's factories
///    (AddDefaultEntitySystemsAndFactories);
///  - a single-threaded osgViewer::CompositeViewer with one view whose camera draws into an
///    800x600 osgViewer::GraphicsWindowEmbedded (never call frame() or renderingTraversals():
///    there is no GL context; drive update callbacks with an osgUtil::UpdateVisitor instead);
///  - the real OSGSystemInterface on the entity manager's pump, holding that viewer, installed
///    with SetSystemInterface.
/// Read the window's context id with ContextId() (the toolkit numbers contexts per process).
/// TearDown resets the four interface pointers (system, window, input, debug draw) to null,
/// so interfaces owned by a derived fixture never stay installed; the destructor then deletes
/// the entity manager, the system interface and the viewer, in that order.
class BindingTest : public ::testing::Test
{
protected:
    BindingTest();
    ~BindingTest() override;

    void TearDown() override;

    Velmora::EntityManager& GetEntityManager() { return *mEntityManager; }
    Velmora::MessagePump& GetMessagePump() { return mEntityManager->GetMessagePump(); }
    VelmoraOSG::OSGSystemInterface& GetSystemInterface() { return *mSystemInterface; }
    osgViewer::CompositeViewer& GetViewer() { return *mViewer; }
    osgViewer::View& GetView() { return *mView; }
    osgViewer::GraphicsWindowEmbedded& GetWindow() { return *mWindow; }

    /// The context id of the embedded window's state.
    unsigned ContextId() const;

private:
    std::unique_ptr<Velmora::EntityManager> mEntityManager;
    osg::ref_ptr<osgViewer::CompositeViewer> mViewer;
    osg::ref_ptr<osgViewer::View> mView;
    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> mWindow;
    std::unique_ptr<VelmoraOSG::OSGSystemInterface> mSystemInterface;
};

}  // namespace VelmoraTest
