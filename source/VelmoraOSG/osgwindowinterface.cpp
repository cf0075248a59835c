#include <VelmoraOSG/osgwindowinterface.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/osgsysteminterface.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>

#include <osg/Camera>
#include <osg/DisplaySettings>
#include <osg/FrameStamp>
#include <osg/Notify>
#include <osg/State>
#include <osg/Vec4d>
#include <osg/Viewport>
#include <osgGA/EventQueue>
#include <osgGA/GUIEventAdapter>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>
#include <osgViewer/CompositeViewer>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <algorithm>

namespace VelmoraOSG {

namespace {

// How far along the pick ray PickEntity looks.
const float kPickDistance = 10000.0f;

osgViewer::ViewerBase* GetViewer()
{
    auto* systemInterface = dynamic_cast<OSGSystemInterface*>(Velmora::GetSystemInterface());
    return systemInterface != nullptr ? systemInterface->GetViewer() : nullptr;
}

bool HasContextId(const osg::GraphicsContext* context, unsigned int contextId)
{
    return context != nullptr && context->getState() != nullptr && context->getState()->getContextID() == contextId;
}

// The first entry of one of the viewer's lists (views or windows) that matches; null without
// viewer or match.
template <typename List, typename Match>
typename List::value_type FindFirst(void (osgViewer::ViewerBase::*list)(List&, bool), bool onlyValid, Match matches)
{
    osgViewer::ViewerBase* viewer = GetViewer();
    if (viewer == nullptr)
    {
        return nullptr;
    }
    List entries;
    (viewer->*list)(entries, onlyValid);
    const auto found = std::find_if(entries.begin(), entries.end(), matches);
    return found == entries.end() ? nullptr : *found;
}

// The hits of the segment below the node, nearest first, using k-d trees where present.
osgUtil::LineSegmentIntersector::Intersections Intersect(osg::Node& node, const osg::Vec3d& start,
                                                         const osg::Vec3d& end, unsigned int nodeMask)
{
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(start, end);
    osgUtil::IntersectionVisitor visitor(intersector.get());
    visitor.setUseKdTreeWhenAvailable(true);
    visitor.setTraversalMask(nodeMask);
    node.accept(visitor);
    return intersector->getIntersections();
}

// The entity recorded on the node; 0 when it carries none. A record left behind by a component
// that left its entity counts as none.
Velmora::EntityId EntityOf(const osg::Node& node)
{
    const auto* data = dynamic_cast<const EntityData*>(node.getUserData());
    if (data == nullptr || data->GetEntity() == nullptr)
    {
        return 0;
    }
    return data->GetEntity()->GetId();
}

// Moves and sizes the window as the window system does when it resizes one: the window's events
// are made from a state of their own, which the window system's resizes update and a move of the
// window itself does not, so pointer positions would keep counting from the old size.
void PlaceWindow(osgViewer::GraphicsWindow& window, int x, int y, int width, int height)
{
    window.setWindowRectangle(x, y, width, height);
    window.getWindowRectangle(x, y, width, height);
    window.getEventQueue()->windowResize(x, y, width, height);
}

unsigned int ContextCount()
{
    return osg::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts();
}

// The toolkit sizes the per-context buffers of every GL object from its count of graphics contexts
// when the object is made, and a draw thread grows them for a context beyond that count without
// guarding against the other contexts' draw threads. Making a context sets the count to the new
// context's id + 1, down from the toolkit's default when the first window opens, so everything
// made afterwards would be sized for that window alone and grown by the draw threads of the next.
// The count is kept where it stood before (raised for a new context), and what the viewer's
// cameras show is sized for it before any thread draws with the new context.
void SizeContextBuffers(osgViewer::ViewerBase& viewer, unsigned int countBefore)
{
    const unsigned int count = std::max(countBefore, ContextCount());
    osg::DisplaySettings::instance()->setMaxNumberOfGraphicsContexts(count);
    osgViewer::ViewerBase::Cameras cameras;
    viewer.getCameras(cameras, false);
    for (osg::Camera* camera : cameras)
    {
        camera->resizeGLObjectBuffers(count);
    }
}

}  // namespace

OSGWindowInterface::OSGWindowInterface(Velmora::EntityManager& entityManager)
    : mEntityManager(&entityManager)
{
    mSubscriptions.Add(Velmora::StopSystemMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &OSGWindowInterface::OnStopSystem),
                       "OSGWindowInterface::OnStopSystem", Velmora::MessagePump::PRIORITY_LOWEST);
    mSubscriptions.Add(Velmora::EndOfFrameMessage::TYPE,
                       Velmora::MessageHandlerDelegate(this, &OSGWindowInterface::OnEndOfFrame),
                       "OSGWindowInterface::OnEndOfFrame", Velmora::MessagePump::PRIORITY_LOWEST);
    mSubscriptions.Register(entityManager.GetMessagePump());
}

OSGWindowInterface::~OSGWindowInterface()
{
    mSubscriptions.Unregister();
    if (Velmora::GetWindowInterface() == this)
    {
        Velmora::SetWindowInterface(nullptr);
    }
}

Velmora::EntityManager* OSGWindowInterface::RunningEntityManager() const
{
    if (mEntityManager == nullptr && !mStopReported)
    {
        VELMORA_LOG_WARNING("The entity manager has stopped: windows are not opened, closed or picked");
        mStopReported = true;
    }
    return mEntityManager;
}

void OSGWindowInterface::OnStopSystem(const Velmora::Message&)
{
    mSubscriptions.Unregister();
    mEntityManager = nullptr;
}

void OSGWindowInterface::OnEndOfFrame(const Velmora::Message&)
{
    const unsigned int frame = CurrentFrameNumber();
    mClosedViews.erase(std::remove_if(mClosedViews.begin(), mClosedViews.end(),
                                      [frame](const ClosedView& closed) { return closed.frameNumber != frame; }),
                       mClosedViews.end());
}

unsigned int OSGWindowInterface::CurrentFrameNumber() const
{
    osgViewer::ViewerBase* viewer = GetViewer();
    const osg::FrameStamp* frameStamp = viewer != nullptr ? viewer->getViewerFrameStamp() : nullptr;
    return frameStamp != nullptr ? frameStamp->getFrameNumber() : 0;
}

bool OSGWindowInterface::OpenWindow(const std::string& name, unsigned int& contextId)
{
    // A window that cannot be announced would have no camera bound to it.
    Velmora::EntityManager* entityManager = RunningEntityManager();
    if (entityManager == nullptr)
    {
        return false;
    }
    // The window is made, and the scene sized for it, while no draw thread runs; the threads of
    // the viewer's other windows start again afterwards, the new window's with them.
    auto* composite = dynamic_cast<osgViewer::CompositeViewer*>(GetViewer());
    const bool threaded = composite != nullptr && composite->areThreadsRunning();
    if (threaded)
    {
        composite->stopThreading();
    }
    const bool opened = OpenWindowInternal(name, contextId);
    if (threaded)
    {
        composite->startThreading();
    }
    if (!opened)
    {
        return false;
    }
    Velmora::WindowCreatedMessage message;
    message.SetName(name);
    message.SetContextId(contextId);
    entityManager->GetMessagePump().EmitMessage(message);
    return true;
}

bool OSGWindowInterface::OpenWindowInternal(const std::string& name, unsigned int& contextId)
{
    osgViewer::ViewerBase* viewer = GetViewer();
    auto* composite = dynamic_cast<osgViewer::CompositeViewer*>(viewer);
    if (viewer != nullptr && composite == nullptr)
    {
        const unsigned int countBefore = ContextCount();
        viewer->realize();
        if (!viewer->isRealized())
        {
            VELMORA_LOG_ERROR("OSG viewer could not realize window, check your display traits!");
            return false;
        }
        SizeContextBuffers(*viewer, countBefore);
        osgViewer::ViewerBase::Windows windows;
        viewer->getWindows(windows, true);
        if (!windows.empty())
        {
            windows.front()->setName(name);
        }
        contextId = 0;
        return true;
    }

    // Without a viewer, or without traits to build a window from, there is nothing to open. A
    // window keeps the traits it is made from and writes its moves and resizes into them: each
    // gets a copy of its own.
    const unsigned int countBefore = ContextCount();
    osg::ref_ptr<osg::GraphicsContext> context;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits;
    if (composite != nullptr && mTraits.valid())
    {
        traits = new osg::GraphicsContext::Traits(*mTraits);
        traits->readDISPLAY();
        if (traits->displayNum < 0)
        {
            traits->displayNum = 0;
        }
        context = osg::GraphicsContext::createGraphicsContext(traits.get());
    }
    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(context.get());
    if (window == nullptr)
    {
        VELMORA_LOG_ERROR("GraphicsWindow has not been created successfully.");
        return false;
    }
    SizeContextBuffers(*composite, countBefore);

    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    view->getCamera()->setGraphicsContext(window);
    view->setName(name);
    composite->addView(view.get());
    composite->setDone(false);
    OSG_INFO << "View::setUpViewOnSingleScreen - GraphicsWindow has been created successfully." << std::endl;

    osgGA::GUIEventAdapter* eventState = window->getEventQueue()->getCurrentEventState();
    eventState->setWindowRectangle(traits->x, traits->y, traits->width, traits->height, true);
    eventState->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS);

    window->setName(name);
    contextId = window->getState()->getContextID();
    window->realize();
    if (!window->isRealized())
    {
        VELMORA_LOG_ERROR("OSG viewer could not realize window, check your display traits!");
        return false;
    }
    return true;
}

void OSGWindowInterface::CloseWindow(unsigned int contextId)
{
    Velmora::EntityManager* entityManager = RunningEntityManager();
    if (entityManager == nullptr)
    {
        return;
    }
    osgViewer::GraphicsWindow* window = GetWindowByContextId(contextId);
    if (window == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot close window!");
        return;
    }
    auto* composite = dynamic_cast<osgViewer::CompositeViewer*>(GetViewer());
    if (composite == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot close window, use CompositeViewer class!");
        return;
    }

    CameraSystem* cameras = nullptr;
    if (entityManager->GetES(cameras))
    {
        const Velmora::EntityId camera = cameras->GetCameraEntityByContextId(static_cast<int>(contextId));
        if (camera != 0)
        {
            entityManager->RemoveFromScene(camera);
            entityManager->KillEntity(camera);
        }
    }

    osgViewer::View* view = GetViewByContextId(contextId);
    if (view == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot close view, not found: " << contextId);
        return;
    }
    // The call may come from an event handler while the viewer walks this view and its handler
    // list: the view stays alive until a later frame has begun.
    mClosedViews.push_back({view, CurrentFrameNumber()});
    view->setSceneData(nullptr);
    // A draw thread may wait for its next frame: closing the context stops its thread, and would
    // wait for it forever while the viewer's threads are not released first.
    const bool threaded = composite->areThreadsRunning();
    if (threaded)
    {
        composite->stopThreading();
    }
    window->close(true);
    composite->removeView(view);
    if (threaded)
    {
        composite->startThreading();
    }
    mSavedGeometry.erase(contextId);
}

osg::Vec3f OSGWindowInterface::GetPickRay(unsigned int contextId, float x, float y, bool pixelCoordinates) const
{
    osgViewer::GraphicsWindow* window = GetWindowByContextId(contextId);
    osgViewer::View* view = window != nullptr ? GetViewByContextId(contextId) : nullptr;
    if (view == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot get pickray for context " << contextId);
        return osg::Vec3f(0, 1, 0);
    }

    int windowX = 0;
    int windowY = 0;
    int width = 0;
    int height = 0;
    window->getWindowRectangle(windowX, windowY, width, height);
    if (!pixelCoordinates)
    {
        x = static_cast<float>(width / 2) * (x + 1);
        y = static_cast<float>(height / 2) * (y + 1);
    }

    const osg::Camera* camera = view->getCamera();
    osg::Matrixd toWindow = camera->getViewMatrix() * camera->getProjectionMatrix();
    if (camera->getViewport() != nullptr)
    {
        toWindow.postMult(camera->getViewport()->computeWindowMatrix());
    }
    osg::Matrixd fromWindow;
    fromWindow.invert(toWindow);

    const osg::Vec3d nearPoint = osg::Vec3d(x, y, 0) * fromWindow;
    const osg::Vec3d farPoint = osg::Vec3d(x, y, 1) * fromWindow;
    osg::Vec3f direction = farPoint - nearPoint;
    if (direction.length() > 0)
    {
        direction.normalize();
    }
    return direction;
}

bool OSGWindowInterface::GetWindowGeometry(unsigned int contextId, int& x, int& y, int& width, int& height) const
{
    osgViewer::GraphicsWindow* window = GetWindowByContextId(contextId);
    if (window == nullptr)
    {
        return false;
    }
    window->getWindowRectangle(x, y, width, height);
    return true;
}

bool OSGWindowInterface::SetWindowGeometry(unsigned int contextId, int x, int y, int width, int height)
{
    SetFullscreen(contextId, false);
    osgViewer::GraphicsWindow* window = GetWindowByContextId(contextId);
    if (window == nullptr)
    {
        return false;
    }
    PlaceWindow(*window, x, y, width, height);
    return true;
}

void OSGWindowInterface::SetFullscreen(unsigned int contextId, bool fullscreen)
{
    osgViewer::GraphicsWindow* window = GetWindowByContextId(contextId);
    if (window == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot set window to fullscreen, no window with that id found! " << contextId);
        return;
    }
    WindowPos current{0, 0, 0, 0, false};
    window->getWindowRectangle(current.x, current.y, current.width, current.height);
    osg::GraphicsContext::WindowingSystemInterface* windowingSystem =
        osg::GraphicsContext::getWindowingSystemInterface();
    if (windowingSystem == nullptr)
    {
        VELMORA_LOG_WARNING("Error, no WindowSystemInterface available, cannot toggle window fullscreen.");
        return;
    }
    osg::GraphicsContext::ScreenSettings screen;
    windowingSystem->getScreenSettings(*window->getTraits(), screen);

    const auto saved = mSavedGeometry.find(contextId);
    if (fullscreen)
    {
        if (saved != mSavedGeometry.end())
        {
            return;
        }
        current.windowDecoration = window->getWindowDecoration();
        mSavedGeometry[contextId] = current;
        window->setWindowDecoration(false);
        PlaceWindow(*window, 0, 0, screen.width, screen.height);
    }
    else
    {
        if (saved == mSavedGeometry.end())
        {
            return;
        }
        const WindowPos restored = saved->second;
        mSavedGeometry.erase(saved);
        window->setWindowDecoration(restored.windowDecoration);
        PlaceWindow(*window, restored.x, restored.y, restored.width, restored.height);
    }
    window->grabFocusIfPointerInWindow();
}

bool OSGWindowInterface::GetFullscreen(unsigned int contextId) const
{
    return mSavedGeometry.find(contextId) != mSavedGeometry.end();
}

Velmora::EntityId OSGWindowInterface::PickEntity(double x, double y, unsigned int nodeMask, unsigned int contextId,
                                                 bool pixelCoordinates) const
{
    Velmora::EntityManager* entityManager = RunningEntityManager();
    CameraSystem* cameras = nullptr;
    if (entityManager == nullptr || !entityManager->GetES(cameras))
    {
        return 0;
    }
    const CameraComponent* camera =
        cameras->GetComponent(cameras->GetCameraEntityByContextId(static_cast<int>(contextId)));
    if (camera == nullptr)
    {
        return 0;
    }
    LayerAttachPointSystem* attachPoints = nullptr;
    LayerAttachPointComponent* layer =
        entityManager->GetES(attachPoints) ? attachPoints->GetDefaultLayer() : nullptr;
    if (layer == nullptr)
    {
        return 0;
    }

    const osg::Vec3d start = camera->GetPosition();
    const osg::Vec3f direction =
        GetPickRay(contextId, static_cast<float>(x), static_cast<float>(y), pixelCoordinates);
    const osg::Vec3d end = start + osg::Vec3d(direction * kPickDistance);

    // The first node of every path is the attach point's own group, whose record names the
    // attach point's entity rather than anything that was hit.
    for (const auto& hit : Intersect(*layer->GetGroup(), start, end, nodeMask))
    {
        for (std::size_t i = hit.nodePath.size(); i > 1; --i)
        {
            const Velmora::EntityId entity = EntityOf(*hit.nodePath[i - 1]);
            if (entity != 0)
            {
                return entity;
            }
        }
    }
    return 0;
}

void OSGWindowInterface::SetShowCursor(unsigned int contextId, bool show)
{
    osgViewer::GraphicsWindow* window = GetWindowByContextId(contextId);
    if (window == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot set show cursor: No window with context id " << contextId);
        return;
    }
    window->useCursor(show);
    window->setCursor(show ? osgViewer::GraphicsWindow::RightArrowCursor : osgViewer::GraphicsWindow::NoCursor);
}

osg::Vec3d OSGWindowInterface::ConvertWorldToScreenCoords(unsigned int contextId, const osg::Vec3d& position)
{
    osgViewer::View* view = GetViewByContextId(contextId);
    if (view == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot convert world to screen coords: context does not exist");
        return osg::Vec3d(0, 0, 0);
    }
    const osg::Camera* camera = view->getCamera();
    const osg::Vec4d clip =
        osg::Vec4d(position, 1) * (camera->getViewMatrix() * camera->getProjectionMatrix());
    return osg::Vec3d(clip.x(), clip.y(), clip.z()) / clip.w();
}

void OSGWindowInterface::SetContinuousRedraw(unsigned int contextId, bool continuous)
{
    osgViewer::View* view = GetViewByContextId(contextId);
    if (view == nullptr)
    {
        VELMORA_LOG_ERROR("SetContinuousRedraw: No view with this contextid");
        return;
    }
    view->requestContinuousUpdate(continuous);
}

void OSGWindowInterface::RequestRedraw(unsigned int contextId)
{
    osgViewer::View* view = GetViewByContextId(contextId);
    if (view != nullptr)
    {
        view->requestRedraw();
    }
}

bool OSGWindowInterface::GetIntersections(const osg::Vec3d& start, const osg::Vec3d& end,
                                          std::vector<Velmora::WindowInterface::Intersection>& intersections,
                                          unsigned int nodeMask, Velmora::StringId layerName) const
{
    Velmora::EntityManager* entityManager = RunningEntityManager();
    if (entityManager == nullptr)
    {
        return false;
    }
    const Velmora::StringId name = layerName == 0 ? LayerAttachPointSystem::DefaultLayerId : layerName;
    LayerAttachPointComponent* point = GetAttachPoint(*entityManager, name);
    if (point == nullptr)
    {
        VELMORA_LOG_ERROR("Could not execute isect test, layer attach point not found!");
        return false;
    }

    const osgUtil::LineSegmentIntersector::Intersections hits = Intersect(*point->GetNode(), start, end, nodeMask);
    for (const auto& hit : hits)
    {
        // As in PickEntity, the attach point's own group at the head of the path is no hit.
        for (std::size_t i = 1; i < hit.nodePath.size(); ++i)
        {
            const Velmora::EntityId entity = EntityOf(*hit.nodePath[i]);
            if (entity != 0)
            {
                intersections.push_back({hit.getWorldIntersectPoint(), hit.getWorldIntersectNormal(), entity});
            }
        }
    }
    return !hits.empty();
}

void OSGWindowInterface::SetTraits(osg::GraphicsContext::Traits* traits)
{
    mTraits = traits;
}

osgViewer::GraphicsWindow* OSGWindowInterface::GetWindowByContextId(unsigned int contextId) const
{
    return FindFirst(&osgViewer::ViewerBase::getWindows, true,
                     [contextId](const osgViewer::GraphicsWindow* window) { return HasContextId(window, contextId); });
}

osgViewer::View* OSGWindowInterface::GetViewByContextId(unsigned int contextId) const
{
    return FindFirst(&osgViewer::ViewerBase::getViews, true, [contextId](const osgViewer::View* view) {
        return HasContextId(view->getCamera()->getGraphicsContext(), contextId);
    });
}

osgViewer::View* GetViewByName(const std::string& name)
{
    return FindFirst(&osgViewer::ViewerBase::getViews, true,
                     [&name](const osgViewer::View* view) { return view->getName() == name; });
}

osgViewer::GraphicsWindow* GetWindowByName(const std::string& name)
{
    return FindFirst(&osgViewer::ViewerBase::getWindows, false,
                     [&name](const osgViewer::GraphicsWindow* window) { return window->getName() == name; });
}

}  // namespace VelmoraOSG
