/*
 * Builds an entity manager, a single-threaded viewer with an embedded window, and the system
 * interface that connects them, then publishes that interface globally. TearDown must run before
 * the destructor, because it clears the global pointer while the object behind it still exists.
 */
#include "bindingtest.h"

#include <Velmora/debugdrawinterface.h>
#include <Velmora/inputinterface.h>
#include <Velmora/startup.h>
#include <Velmora/windowinterface.h>

#include <osg/Camera>
#include <osg/State>
#include <osg/Viewport>

namespace VelmoraTest {

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;

}  // namespace

BindingTest::BindingTest()
    : mEntityManager(new Velmora::EntityManager)
    , mViewer(new osgViewer::CompositeViewer)
    , mView(new osgViewer::View)
    , mWindow(new osgViewer::GraphicsWindowEmbedded(0, 0, kWindowWidth, kWindowHeight))
{
    Velmora::AddDefaultEntitySystemsAndFactories(0, nullptr, *mEntityManager);

    mViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    osg::Camera* camera = mView->getCamera();
    camera->setGraphicsContext(mWindow.get());
    camera->setViewport(new osg::Viewport(0, 0, kWindowWidth, kWindowHeight));
    mViewer->addView(mView.get());

    mSystemInterface.reset(new VelmoraOSG::OSGSystemInterface(mEntityManager->GetMessagePump(), 0, nullptr));
    // The interface gets its viewer before it is published, so code that reaches it through the
    // global finds it complete.
    mSystemInterface->SetViewer(mViewer.get());
    Velmora::SetSystemInterface(mSystemInterface.get());
}

BindingTest::~BindingTest()
{
    // Goes first, so that whatever the entities hold is released while the window and viewer still
    // exist.
    mEntityManager.reset();
    mSystemInterface.reset();
    // Without a GL context behind the embedded window, closing it would try to make it current.
    mView->getCamera()->setGraphicsContext(nullptr);
    mWindow->setState(nullptr);
    mWindow = nullptr;
    mView = nullptr;
    mViewer = nullptr;
}

void BindingTest::TearDown()
{
    Velmora::SetSystemInterface(nullptr);
    Velmora::SetWindowInterface(nullptr);
    Velmora::SetInputInterface(nullptr);
    Velmora::SetDebugDrawInterface(nullptr);
}

unsigned BindingTest::ContextId() const
{
    // Needs the window's state, which the destructor removes.
    return mWindow->getState()->getContextID();
}

}  // namespace VelmoraTest
