/*
 * Runs a seeded random walk over an entity scene and checks its consistency after each step. A
 * host, headless or with windows, supplies entity manager, viewer and root; Run draws a step by
 * weight, times it and calls CheckInvariants. Steps can arm a reaction that fires later, inside a
 * message or deletion which another step caused. Entities, components and systems can therefore
 * vanish during a step, and code looks them up again after a call that may announce. The choices
 * come from mRandom, so the order of draws is part of what a seed means.
 */
#include "randomscene.h"

#include "startuptest.h"
#include "watchdog.h"

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/groupcomponent.h>
#include <VelmoraOSG/groundclampingcomponent.h>
#include <VelmoraOSG/initosgviewer.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/manipulatorcomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/osgdebugdrawinterface.h>
#include <VelmoraOSG/osginputinterface.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/osgwindowinterface.h>
#include <VelmoraOSG/shadowcomponent.h>
#include <VelmoraOSG/standardfactories.h>

#include <Velmora/commandmessages.h>
#include <Velmora/componentpluginmanager.h>
#include <Velmora/debugdrawinterface.h>
#include <Velmora/entity.h>
#include <Velmora/inputinterface.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/spawner.h>
#include <Velmora/startup.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>
#include <Velmora/windowinterface.h>

#include <osg/FrameStamp>
#include <osg/LightSource>
#include <osgGA/EventQueue>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>
#include <osgShadow/ShadowedScene>
#include <osgUtil/UpdateVisitor>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

namespace VelmoraTest {

namespace {

// Relative to the map folder passed to RandomScene, whose constructor creates the "maps" subfolder
// that this path needs.
const char* const kMapPath = "maps/random.velmap";
const char* const kSampleScene = "scenes/sample.velscene";
// The failure report shows this many of the latest log lines; Log() drops the older ones.
constexpr std::size_t kHistoryLength = 40;

/// The binding's standard component types, in the order of their names.
const std::vector<std::string>& StandardTypeNames()
{
    // Steps draw an index into this list, so adding or reordering names changes what a known seed
    // does.
    static const std::vector<std::string> names = {
        "Camera", "GroundClamping", "Group", "Layer", "LayerAttachPoint", "Light", "Manipulator",
        "MatrixTransform", "Node", "OSGAnimation", "Particle", "Path", "PickShape", "PositionAttitudeTransform",
        "Shader", "Shadow", "SkyBox", "StaticMesh", "TextLabel", "TextureLabel", "Transform"};
    return names;
}

/// The manager's map system, or null. Looked up again after each call that announces: a handler
/// may have removed and deleted it.
Velmora::MapSystem* MapSystemOf(Velmora::EntityManager& entityManager)
{
    // The cast yields null both when no system handles the map type and when that system is of
    // another class.
    return dynamic_cast<Velmora::MapSystem*>(entityManager.GetEntitySystem(Velmora::MapComponent::TYPE));
}

/// Calls `visit` with each component of the manager's system of type System, when it runs.
template <typename System, typename Visit>
void ForEachComponentOf(Velmora::EntityManager& entityManager, Visit&& visit)
{
    System* system = nullptr;
    if (!entityManager.GetES(system))
    {
        return;
    }
    // The ids are copied first and each component is looked up when its turn comes, so a visit may
    // delete components that are still ahead in the list.
    std::list<Velmora::EntityId> ids;
    system->GetEntitiesInSystem(ids);
    for (Velmora::EntityId id : ids)
    {
        if (auto* component = system->GetComponent(id))
        {
            visit(*component);
        }
    }
}

/// The type of every message of the framework's catalogues, what it announces and what it is
/// asked, ascending: a host's handler may answer any of them.
std::vector<Velmora::MessageType> CatalogueTypes()
{
// Each catalogue entry expands to the TYPE of its class and a comma. The catalogues take one macro
// for each kind of entry, and all kinds are treated alike here, so the same macro is passed for
// each.
#define VELMORA_RANDOM_TYPE_OF(Class, TypeString, Properties) Velmora::Class::TYPE,
    std::vector<Velmora::MessageType> types = {
        VELMORA_SYSTEM_MESSAGES(VELMORA_RANDOM_TYPE_OF, VELMORA_RANDOM_TYPE_OF, VELMORA_RANDOM_TYPE_OF)
            VELMORA_COMMAND_MESSAGES(VELMORA_RANDOM_TYPE_OF, VELMORA_RANDOM_TYPE_OF)};
#undef VELMORA_RANDOM_TYPE_OF
    // With the types sorted, an index drawn from a seed depends on which types exist, not on how
    // the catalogues are arranged.
    std::sort(types.begin(), types.end());
    return types;
}

// The first text takes the place of the program name in argv. The window values are x, y, width
// and height; InjectInput and PickAtRandom draw their coordinates for the same 320x240 area.
std::vector<std::string> ArgumentsFor(const std::string& dataFolder, bool window)
{
    std::vector<std::string> arguments = {"velmora_random", "--projectAssets", dataFolder};
    if (window)
    {
        arguments.insert(arguments.end(), {"--window", "0", "0", "320", "240"});
    }
    return arguments;
}

/// The argument vector of a start-up; the texts live as long as the holder.
class Arguments
{
public:
    // The pointers are taken after the texts have reached their final place in mTexts. A short
    // string can keep its characters inside the string object, so changing mTexts later would
    // leave mArgv pointing at old memory.
    explicit Arguments(std::vector<std::string> texts)
        : mTexts(std::move(texts))
    {
        for (std::string& text : mTexts)
        {
            mArgv.push_back(text.data());
        }
        // By the argv convention a null pointer follows the last argument; Count() leaves it out.
        mArgv.push_back(nullptr);
    }

    int Count() const { return static_cast<int>(mTexts.size()); }
    char** Values() { return mArgv.data(); }

private:
    std::vector<std::string> mTexts;
    std::vector<char*> mArgv;
};

/// Tears down as a host does: the entity manager, then the interfaces, then the viewer.
class HostBase : public RandomSceneHost
{
public:
    HostBase()
        : mEntityManager(std::make_unique<Velmora::EntityManager>())
        , mViewer(new osgViewer::CompositeViewer)
        , mRoot(new osg::Group)
    {
        // Single-threaded is the starting point for both hosts; WindowHost sets the model it was
        // asked for once its window is open.
        mViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    }

    ~HostBase() override
    {
        // Systems and components are destroyed while the interfaces still exist. The viewer and
        // the root are members, so they are released only after this body has run.
        mEntityManager.reset();
        DeleteInstalledInterfaces();
    }

    Velmora::EntityManager& GetEntityManager() override { return *mEntityManager; }
    osgViewer::CompositeViewer& GetViewer() override { return *mViewer; }
    osg::Group& GetRoot() override { return *mRoot; }

protected:
    std::unique_ptr<Velmora::EntityManager> mEntityManager;
    osg::ref_ptr<osgViewer::CompositeViewer> mViewer;
    osg::ref_ptr<osg::Group> mRoot;
};

// Host without a GL context. It does not call the viewer's frame(); DrawFrame advances the time
// and runs the update and cull traversals itself, so callbacks of both kinds run while nothing is
// drawn.
class HeadlessHost : public HostBase
{
public:
    explicit HeadlessHost(const std::string& dataFolder)
        : mWindow(new osgViewer::GraphicsWindowEmbedded(0, 0, 320, 240))
        , mFrameStamp(new osg::FrameStamp)
    {
        Arguments arguments(ArgumentsFor(dataFolder, false));
        Velmora::MessagePump& pump = mEntityManager->GetMessagePump();
        auto* system = new VelmoraOSG::OSGSystemInterface(pump, arguments.Count(),
                                                          const_cast<const char**>(arguments.Values()));
        Velmora::SetSystemInterface(system);
        Velmora::SetInputInterface(new VelmoraOSG::OSGInputInterface(pump));
        Velmora::SetWindowInterface(new VelmoraOSG::OSGWindowInterface(*mEntityManager));
        Velmora::SetupDataPaths(arguments.Count(), arguments.Values(), false);
        Velmora::AddDefaultEntitySystemsAndFactories(arguments.Count(), arguments.Values(), *mEntityManager);
        // Registers the component types with the process-wide plugin manager, which
        // StartMissingSystem later asks to start a system by its type.
        VelmoraOSG::RegisterStandardFactories(*Velmora::ComponentPluginManager::GetInstance());

        mView->getCamera()->setGraphicsContext(mWindow.get());
        mView->getCamera()->setViewport(0, 0, 320, 240);
        mView->getCamera()->setProjectionMatrixAsPerspective(45.0, 320.0 / 240.0, 1.0, 1000.0);
        // Looks from (0, -20, 10) at the origin with z up. PickReal mostly gives values from -10
        // to 10, so many random positions lie in front of this camera.
        mView->getCamera()->setViewMatrixAsLookAt(osg::Vec3d(0, -20, 10), osg::Vec3d(), osg::Vec3d(0, 0, 1));
        mViewer->addView(mView.get());
        system->SetViewer(mViewer.get());
        VelmoraOSG::SetupSceneGraph(*mViewer, *mEntityManager, mRoot.get());
        Velmora::SetDebugDrawInterface(new VelmoraOSG::OSGDebugDrawInterface(*mEntityManager, 0));
        // Queued rather than emitted, so handlers hear it when the queue is delivered, for
        // instance by the tick step of EmitRandomMessage.
        pump.EnqueueMessage(Velmora::StartSystemMessage(), 0.0);
        // A view's camera culls its scene after its head light, which parallel-split shadows
        // read while culling; the stand-in carries one as well.
        osg::ref_ptr<osg::LightSource> headLight = new osg::LightSource;
        // In the absolute frame the light keeps its place relative to the eye. The position's w of
        // 0 makes it directional, shining from the viewer's side, and with culling off the
        // traversal reaches it wherever the view points.
        headLight->setReferenceFrame(osg::LightSource::ABSOLUTE_RF);
        headLight->setCullingActive(false);
        headLight->getLight()->setPosition(osg::Vec4(0.0f, 0.0f, 1.0f, 0.0f));
        // The order matters, since a group's children are culled in sequence: the light has to be
        // in place when the scene root is reached.
        mEye->addChild(headLight.get());
        mEye->addChild(mRoot.get());
    }

    ~HeadlessHost() override
    {
        // Deleted here because this class's window and view members are destroyed before the base
        // destructor runs, and components may still use them. The base destructor's reset then
        // finds a null pointer.
        mEntityManager.reset();
        // Without a GL context behind the embedded window, closing it would try to make it current.
        for (unsigned index = 0; index < mViewer->getNumViews(); ++index)
        {
            mViewer->getView(index)->getCamera()->setGraphicsContext(nullptr);
        }
        mWindow->setState(nullptr);
    }

    // One frame without drawing: advance the stamp, update, cull, then send the post-update
    // message that no viewer frame sends for this host.
    void DrawFrame() override
    {
        // Time advances by a fixed 1/60 s per frame instead of following the clock, so a replay
        // with the same seed shows animations and particles the same times.
        mFrameStamp->setFrameNumber(mFrameStamp->getFrameNumber() + 1);
        mFrameStamp->setReferenceTime(mFrameStamp->getReferenceTime() + 1.0 / 60.0);
        mFrameStamp->setSimulationTime(mFrameStamp->getSimulationTime() + 1.0 / 60.0);
        osgUtil::UpdateVisitor update;
        update.setFrameStamp(mFrameStamp.get());
        // Callbacks that act once per frame compare traversal numbers, so the number has to change
        // with each frame.
        update.setTraversalNumber(mFrameStamp->getFrameNumber());
        mRoot->accept(update);
        Cull();
        Velmora::GetSystemInterface()->EmitPostUpdateMessage();
    }

    std::vector<unsigned> ContextIds() const override
    {
        // The embedded window counts as one context; while it has no state, 0 is used as its id.
        return {mWindow->getState() != nullptr ? mWindow->getState()->getContextID() : 0u};
    }

private:
    /// Culls as the view's scene view would, without GL context: into a fresh render stage of
    /// the view's camera, with render info naming the view (parallel-split shadows read it).
    void Cull()
    {
        osg::Camera* camera = mView->getCamera();
        osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
        osg::ref_ptr<osgUtil::RenderStage> stage = new osgUtil::RenderStage;
        osg::ref_ptr<osgUtil::StateGraph> stateGraph = new osgUtil::StateGraph;
        osg::RenderInfo renderInfo(mState.get(), mView.get());
        // The camera goes onto the render info before the visitor takes it over on the next line.
        renderInfo.pushCamera(camera);
        cull->setRenderInfo(renderInfo);
        cull->setFrameStamp(mFrameStamp.get());
        cull->setStateGraph(stateGraph.get());
        cull->setRenderStage(stage.get());
        stage->setCamera(camera);
        stage->setViewport(camera->getViewport());

        // The visitor's stacks and the render leaves share matrices by reference count, so the
        // matrices are allocated on the heap.
        osg::ref_ptr<osg::RefMatrix> projection = new osg::RefMatrix(camera->getProjectionMatrix());
        osg::ref_ptr<osg::RefMatrix> modelView = new osg::RefMatrix(camera->getViewMatrix());
        cull->pushViewport(camera->getViewport());
        cull->pushProjectionMatrix(projection.get());
        // The absolute frame makes the view matrix the starting model-view instead of a transform
        // relative to an earlier one. The pops below undo the three pushes in reverse order.
        cull->pushModelViewMatrix(modelView.get(), osg::Transform::ABSOLUTE_RF);
        mEye->accept(*cull);
        cull->popModelViewMatrix();
        cull->popProjectionMatrix();
        cull->popViewport();
        // A scene view sorts its stage between culling and drawing. The sort needs no GL context,
        // so it is included here.
        stage->sort();
    }

    osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> mWindow;
    osg::ref_ptr<osg::FrameStamp> mFrameStamp;
    osg::ref_ptr<osgViewer::View> mView = new osgViewer::View;
    osg::ref_ptr<osg::State> mState = new osg::State;
    /// Stands in for the view's camera: the head light, then the scene root.
    osg::ref_ptr<osg::Group> mEye = new osg::Group;
};

// Host with real windows and the threading model it is given. Each window gets a camera entity of
// its own, and the host listens to input so that a key can close a window from within event
// handling. A failed start leaves an object whose Opened() is false.
class WindowHost : public HostBase, public Velmora::InputCallbackInterface
{
public:
    WindowHost(const std::string& dataFolder, osgViewer::ViewerBase::ThreadingModel threading)
        : mWindowCreated(this, &WindowHost::OnWindowCreated)
    {
        // Registered before InitOSGViewer, because the first window is created inside that call
        // and its announcement would otherwise pass unheard.
        mEntityManager->GetMessagePump().RegisterForMessages(Velmora::WindowCreatedMessage::TYPE, mWindowCreated,
                                                             Velmora::MessagePump::PRIORITY_DEFAULT,
                                                             "RandomScene::OnWindowCreated");
        Arguments arguments(ArgumentsFor(dataFolder, true));
        mOpened = VelmoraOSG::InitOSGViewer(arguments.Count(), arguments.Values(), *mViewer, *mEntityManager, false,
                                            false, false, mRoot.get());
        // Without a window neither the input callback nor the viewer's threads are set up;
        // CreateWindowHost drops such a host.
        if (!mOpened)
        {
            return;
        }
        Velmora::GetInputInterface()->AddInputCallback(this);
        // The model is chosen before realize(), which starts the threads that the model calls for.
        mViewer->setThreadingModel(threading);
        mViewer->realize();
    }

    ~WindowHost() override
    {
        if (Velmora::GetInputInterface() != nullptr)
        {
            Velmora::GetInputInterface()->RemoveInputCallback(this);
        }
        // Draw threads have to stop before the base destructor deletes the entities, whose nodes
        // they could still be drawing.
        mViewer->stopThreading();
        if (mEntityManager != nullptr)
        {
            mEntityManager->GetMessagePump().UnregisterForMessages(Velmora::WindowCreatedMessage::TYPE, mWindowCreated);
        }
    }

    bool Opened() const { return mOpened; }

    void DrawFrame() override
    {
        // Once the viewer is done, for example after its last window has closed, the step passes
        // without a frame.
        if (!mViewer->done())
        {
            mViewer->frame();
        }
    }

    bool HasWindows() const override { return true; }

    std::vector<unsigned> ContextIds() const override
    {
        std::vector<unsigned> ids;
        osgViewer::ViewerBase::Contexts contexts;
        mViewer->getContexts(contexts);
        for (osg::GraphicsContext* context : contexts)
        {
            // A context whose window has closed can still be listed, but it no longer counts as
            // valid.
            if (context->valid() && context->getState() != nullptr)
            {
                ids.push_back(context->getState()->getContextID());
            }
        }
        // The viewer's order does not follow the ids. Sorting lets an index drawn from a seed pick
        // the same window on each run.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    void OpenWindow() override
    {
        unsigned contextId = 0;
        // Names count up from "random1", and a failed attempt uses up its number as well.
        if (Velmora::GetWindowInterface()->OpenWindow("random" + std::to_string(++mWindowCount), contextId))
        {
            // As a host does: a new window gets a camera of its own.
            CreateCamera(contextId);
        }
    }

    void CloseWindow(unsigned contextId) override { Velmora::GetWindowInterface()->CloseWindow(contextId); }

    void InjectInput(unsigned contextId, std::mt19937& random) override
    {
        // The cast relies on InitOSGViewer having installed the binding's own window interface.
        auto* windows = static_cast<VelmoraOSG::OSGWindowInterface*>(Velmora::GetWindowInterface());
        // Through the window's own queue, as the windowing system delivers them: its events name
        // the window's context.
        osgViewer::GraphicsWindow* window = windows->GetWindowByContextId(contextId);
        // The window may have closed since the caller listed the ids. Returning here draws no
        // random numbers.
        if (window == nullptr)
        {
            return;
        }
        osgGA::EventQueue& queue = *window->getEventQueue();
        // Coordinates run from 0 to 319 and from 0 to 239, within the area the first window was
        // asked to have. Both are drawn even when the event chosen below is a key or a scroll.
        const float x = static_cast<float>(random() % 320);
        const float y = static_cast<float>(random() % 240);
        switch (random() % 5)
        {
        case 0:
            // KeyDown below ignores this key, so it only passes through the input path and
            // whatever else listens.
            queue.keyPress('c');
            queue.keyRelease('c');
            break;
        case 1:
            queue.mouseButtonPress(x, y, 1 + random() % 3);
            queue.mouseButtonRelease(x, y, 1);
            break;
        case 2:
            queue.mouseMotion(x, y);
            break;
        case 3:
            queue.mouseScroll(random() % 2 == 0 ? osgGA::GUIEventAdapter::SCROLL_UP : osgGA::GUIEventAdapter::SCROLL_DOWN);
            break;
        default:
            // The driver's input callback closes the window on this key, from inside the event traversal.
            queue.keyPress('q');
            queue.keyRelease('q');
            break;
        }
    }

    // Runs while the viewer is still handling the window's events, so the close happens in the
    // middle of that traversal and not between frames.
    bool KeyDown(const std::string& name, bool /*handled*/, unsigned int contextId) override
    {
        if (name == "q")
        {
            std::fprintf(stderr, "  input callback closes window %u\n", contextId);
            Velmora::GetWindowInterface()->CloseWindow(contextId);
        }
        return false;
    }

private:
    void OnWindowCreated(const Velmora::Message& message)
    {
        // Only the window opened by InitOSGViewer gets its camera here. OpenWindow creates the
        // camera for each later window, and answering those announcements as well would give such
        // a window two.
        if (!mHasFirstWindow)
        {
            mHasFirstWindow = true;
            CreateCamera(message.GetUInt(Velmora::WindowCreatedMessage::ContextIdId));
        }
    }

    void CreateCamera(unsigned contextId)
    {
        Velmora::Entity* entity = nullptr;
        Velmora::Component* component = nullptr;
        if (!mEntityManager->CreateEntity(entity) ||
            !mEntityManager->CreateComponent(entity->GetId(), VelmoraOSG::CameraComponent::TYPE, component))
        {
            return;
        }
        auto* camera = static_cast<VelmoraOSG::CameraComponent*>(component);
        camera->SetPosition(osg::Vec3d(0.0, -9.0, 5.0));
        // From (0, -9, 5) the direction (0, 9, -5) leads straight through the origin, around which
        // the random positions lie.
        camera->SetEyeDirection(osg::Vec3d(0.0, 9.0, -5.0));
        camera->Finished();
        // Bound last, so that the camera is already placed and finished when the window gets it.
        camera->SetContextId(static_cast<int>(contextId));
    }

    Velmora::MessageHandlerDelegate mWindowCreated;
    bool mOpened = false;
    bool mHasFirstWindow = false;
    int mWindowCount = 0;
};

/// Every node reachable from the root, and the first cycle met on the way.
struct SceneWalk
{
    std::set<const osg::Node*> reached;
    // Empty as long as the walk has met no cycle.
    std::string cycle;

    // Walks depth first. `path` holds the nodes from the start down to the current one, and
    // meeting one of them again is a cycle: with A above B above A, the path is A, B when A comes
    // up again. A node shared by two parents is not on the path the second time, so it is no
    // cycle, and its subgraph is walked only once.
    void Walk(const osg::Node& node, std::vector<const osg::Node*>& path)
    {
        // After the first cycle the remaining calls only unwind, so `reached` is incomplete from
        // then on.
        if (!cycle.empty())
        {
            return;
        }
        // This test comes before the insertion below, because a node that closes a cycle was
        // reached earlier and would be passed over as already visited.
        if (std::find(path.begin(), path.end(), &node) != path.end())
        {
            cycle = "the scene graph has a cycle through node '" + node.getName() + "'";
            return;
        }
        const bool first = reached.insert(&node).second;
        const osg::Group* group = node.asGroup();
        if (!first || group == nullptr)
        {
            return;
        }
        path.push_back(&node);
        for (unsigned index = 0; index < group->getNumChildren(); ++index)
        {
            Walk(*group->getChild(index), path);
        }
        path.pop_back();
    }
};

std::string Describe(const Velmora::Component& component)
{
    return Velmora::GetStringFromSID(component.GetType());
}

}  // namespace

std::unique_ptr<RandomSceneHost> CreateHeadlessHost(const std::string& dataFolder)
{
    return std::make_unique<HeadlessHost>(dataFolder);
}

std::unique_ptr<RandomSceneHost> CreateWindowHost(const std::string& dataFolder,
                                                  osgViewer::ViewerBase::ThreadingModel threading)
{
    auto host = std::make_unique<WindowHost>(dataFolder, threading);
    // Null tells the caller that no window could be opened. The half-started host is destroyed on
    // return.
    if (!host->Opened())
    {
        return nullptr;
    }
    return host;
}

/// Remembers the node (and a manipulator's dragger container) of every component about to be
/// deleted, whichever path deletes it, so the checks can tell whether one is still in the scene.
class RandomScene::DeletionWatch : public Velmora::EntityManager::ComponentDeletedCallback
{
public:
    DeletionWatch(RandomScene& scene, Velmora::EntityManager& entityManager)
        : mScene(scene)
        , mEntityManager(entityManager)
    {
        mEntityManager.AddDeletedCallback(this);
    }

    ~DeletionWatch() override { mEntityManager.RemoveDeletedCallback(this); }

    // Called while the component can still be looked up. It is remembered first, because
    // OnComponentDeleting may create another component on the same entity from inside this
    // callback.
    void ComponentDeleted(Velmora::ComponentType type, Velmora::EntityId entity) override
    {
        Remember(type, entity);
        mScene.OnComponentDeleting(entity);
    }

    void Remember(Velmora::ComponentType type, Velmora::EntityId entity)
    {
        Velmora::Component* component = nullptr;
        // The callback gets only type and entity, so the component is looked up; when there is
        // none, nothing is recorded.
        if (!mEntityManager.GetComponent(entity, type, component, false) || component == nullptr)
        {
            return;
        }
        const std::string name = Describe(*component) + " of entity " + std::to_string(entity);
        // Components that hold a node share the NodeStore base, so this cast serves them all; a
        // component without a node is skipped.
        if (auto* store = dynamic_cast<VelmoraOSG::NodeStore*>(component); store != nullptr && store->GetNode())
        {
            mGone.push_back({store->GetNode(), "node of the deleted " + name});
        }
        if (auto* manipulator = dynamic_cast<VelmoraOSG::ManipulatorComponent*>(component);
            manipulator != nullptr && manipulator->GetContainer() != nullptr)
        {
            // A manipulator's dragger hangs below a container of its own, which could stay in the
            // scene even when the dragger is gone, so it is recorded separately.
            mGone.push_back({manipulator->GetContainer(), "dragger container of the deleted " + name});
        }
    }

    /// Forgets the nodes that no longer exist; names one still reached.
    std::string FindReached(const std::set<const osg::Node*>& reached)
    {
        // Dropping expired entries keeps the list down to nodes that something still references.
        mGone.erase(std::remove_if(mGone.begin(), mGone.end(), [](const Gone& gone) { return !gone.node.valid(); }),
                    mGone.end());
        for (const Gone& gone : mGone)
        {
            osg::ref_ptr<osg::Node> node;
            // Locking gives a strong reference for the comparison. An expired observer fails to
            // lock, so a new node that happens to reuse the old address is not mistaken for the
            // deleted one. A node that is alive but not reached is accepted.
            if (gone.node.lock(node) && reached.count(node.get()) != 0)
            {
                return "the " + gone.what + " is reachable from the root";
            }
        }
        return std::string();
    }

private:
    struct Gone
    {
        // An observer, because a strong reference held here would keep each deleted component's
        // node alive and nothing would expire.
        osg::observer_ptr<osg::Node> node;
        std::string what;
    };

    RandomScene& mScene;
    Velmora::EntityManager& mEntityManager;
    std::vector<Gone> mGone;
};

/// A handler the steps register, move to other priorities and withdraw; a call after its
/// withdrawal is a fault (its registration outlived what the pump answered).
class RandomScene::Listener
{
public:
    Listener(RandomScene& scene, Velmora::MessageType type, unsigned priority, std::size_t number)
        : scene(scene)
        , type(type)
        , priority(priority)
        , number(number)
    {
    }

    // A new delegate is built on each call. Withdrawing works because the pump matches delegates
    // by object and method, not by identity.
    Velmora::MessageHandlerDelegate Delegate() { return Velmora::MessageHandlerDelegate(this, &Listener::On); }

    std::string Name() const
    {
        return "listener " + std::to_string(number) + " of " + Velmora::GetStringFromSID(type);
    }

    void On(const Velmora::Message&)
    {
        // Only the first fault is kept, since later ones may merely follow from it. The handler
        // cannot return a failure, so CheckInvariants reports mFault after the step.
        if (!registered && scene.mFault.empty())
        {
            scene.mFault = "the withdrawn " + Name() + " was called";
        }
    }

    RandomScene& scene;
    const Velmora::MessageType type;
    unsigned priority;
    const std::size_t number;
    // Follows what the pump should know: set after registering and cleared after the withdrawal
    // has been answered. On() judges a call by this flag.
    bool registered = false;
};

// Hooks the scene into the host: the deletion watch, one reaction handler for all catalogue types,
// the membership handler and an empty map. The destructor withdraws the message handlers again, so
// the host has to outlive the scene.
RandomScene::RandomScene(RandomSceneHost& host, const std::string& mapFolder, std::uint32_t seed)
    : mHost(host)
    , mEntityManager(host.GetEntityManager())
    , mMapFolder(mapFolder)
    , mSeed(seed)
    , mRandom(seed)
    , mDeletionWatch(std::make_unique<DeletionWatch>(*this, host.GetEntityManager()))
    , mReactionHandler(this, &RandomScene::React)
    , mMembershipHandler(this, &RandomScene::OnSceneMembership)
    , mReactionTypes(CatalogueTypes())
    , mAnnouncementTypes({Velmora::EntityNameUpdatedMessage::TYPE, Velmora::MeshChangedMessage::TYPE,
                          Velmora::VisibilityChangedMessage::TYPE})
{
    // Sorted for the same reason as the catalogue types: ArmReaction draws an index into this
    // list.
    std::sort(mAnnouncementTypes.begin(), mAnnouncementTypes.end());
    Velmora::MessagePump& pump = mEntityManager.GetMessagePump();
    for (Velmora::MessageType type : mReactionTypes)
    {
        pump.RegisterForMessages(type, mReactionHandler, Velmora::MessagePump::PRIORITY_DEFAULT, "RandomScene::React");
    }
    // At the highest priority mInScene is up to date before React, registered at default priority,
    // answers the same message by removing or killing the entity.
    pump.RegisterForMessages(Velmora::EntityAddedToSceneMessage::TYPE, mMembershipHandler,
                             Velmora::MessagePump::PRIORITY_HIGHEST, "RandomScene::OnSceneMembership");
    pump.RegisterForMessages(Velmora::EntityRemovedFromSceneMessage::TYPE, mMembershipHandler,
                             Velmora::MessagePump::PRIORITY_HIGHEST, "RandomScene::OnSceneMembership");

    VelmoraOSG::LayerAttachPointSystem* points = nullptr;
    if (mEntityManager.GetES(points) && points->GetRootLayer() != nullptr &&
        points->GetRootLayer()->GetNodeEntity() != nullptr)
    {
        // Entities() leaves this entity out, so random steps do not kill the scene's own root. It
        // stays 0 when there is no root layer.
        mRootEntity = points->GetRootLayer()->GetNodeEntity()->GetId();
    }
    auto* maps = dynamic_cast<Velmora::MapSystem*>(mEntityManager.GetEntitySystem(Velmora::MapComponent::TYPE));
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(mMapFolder) / "maps", ignored);
    if (maps != nullptr)
    {
        // The map exists from the start, so entities created in the first step can already belong
        // to it.
        maps->AddEmptyMap(mMapFolder, kMapPath);
    }
}

RandomScene::~RandomScene()
{
    Velmora::MessagePump& pump = mEntityManager.GetMessagePump();
    for (Velmora::MessageType type : mReactionTypes)
    {
        pump.UnregisterForMessages(type, mReactionHandler);
    }
    pump.UnregisterForMessages(Velmora::EntityAddedToSceneMessage::TYPE, mMembershipHandler);
    pump.UnregisterForMessages(Velmora::EntityRemovedFromSceneMessage::TYPE, mMembershipHandler);
    for (const std::unique_ptr<Listener>& listener : mListeners)
    {
        // Withdrawn listeners stay in the list, so only those still registered have to be taken
        // off the pump.
        if (listener->registered)
        {
            pump.UnregisterForMessages(listener->type, listener->Delegate());
        }
    }
    // A system that the manager gave back is owned by this class until it is added back or
    // deleted.
    for (Velmora::EntitySystem* system : mRemovedSystems)
    {
        delete system;
    }
}

// Returns an empty string when all steps pass, otherwise a report of the first failure. A frame is
// drawn before the first step, so the walk starts from a scene that has been updated and culled
// once.
std::string RandomScene::Run(int steps)
{
    mHost.DrawFrame();
    for (mStep = 1; mStep <= steps; ++mStep)
    {
        // Two limits apply. A step slower than mStepBound fails the run afterwards, and one that
        // exceeds four times the bound, rounded up to whole seconds, is ended by the watchdog: a
        // bound of 0.3 s gives ceil(1.2) = 2 s. The time of the checks is not counted.
        const auto start = std::chrono::steady_clock::now();
        {
            // A step that hangs ends the process; the steps echoed so far show the trail.
            const Watchdog watchdog(static_cast<unsigned>(std::ceil(4 * mStepBound)));
            Step();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string failure = CheckInvariants();
        // A broken invariant takes precedence over slowness, as it says more about what went
        // wrong.
        if (failure.empty() && seconds > mStepBound)
        {
            failure = "the step took " + std::to_string(seconds) + " s";
        }
        if (!failure.empty())
        {
            std::ostringstream report;
            report << "seed " << mSeed << ", step " << mStep << ": " << failure << "\nlast steps:\n";
            for (const std::string& line : mHistory)
            {
                report << "  " << line << "\n";
            }
            // The replay stops at the failing step. The seed fixes the draws, so later steps would
            // add nothing.
            report << "replay: VELMORA_RANDOM_SEED=" << mSeed << " VELMORA_RANDOM_STEPS=" << mStep;
            return report.str();
        }
    }
    return std::string();
}

// Draws one step by weight. The listed weights add up to 95, a frame adds 12 and the window steps
// add 8 when there are windows, so the roll is below 107 or 115. Each weight passed is subtracted:
// a roll of 27 becomes 7 after the first entry and 1 after the second, which is below 6, so
// KillRandomEntity runs.
void RandomScene::Step()
{
    // Weights of the steps; the window steps draw nothing without windows.
    static const std::vector<std::pair<int, void (RandomScene::*)()>> steps = {
        {20, &RandomScene::CreateRandomEntity},
        {6, &RandomScene::DeleteRandomComponent},
        {6, &RandomScene::KillRandomEntity},
        {6, &RandomScene::ToggleSceneMembership},
        {12, &RandomScene::SetRandomProperty},
        {4, &RandomScene::SpawnFromSpawner},
        {3, &RandomScene::CloneRandomEntity},
        {4, &RandomScene::ChangeLayer},
        {4, &RandomScene::ChangeGroupChildren},
        {3, &RandomScene::ChangeDragger},
        {3, &RandomScene::ChangeCamera},
        {2, &RandomScene::RemoveRandomSystem},
        {2, &RandomScene::StartMissingSystem},
        {2, &RandomScene::SaveAndReloadMap},
        {1, &RandomScene::LoadSampleScene},
        {6, &RandomScene::EmitRandomMessage},
        {2, &RandomScene::ReRegisterListener},
        {6, &RandomScene::ArmReaction},
        {3, &RandomScene::PickAtRandom},
    };
    static const int windowWeight = 8;
    static const int frameWeight = 12;
    // Without windows the total ends with the frame's share, so a roll cannot get past the frame
    // branch to the window steps.
    int total = frameWeight + (mHost.HasWindows() ? windowWeight : 0);
    for (const auto& step : steps)
    {
        total += step.first;
    }
    int roll = static_cast<int>(Below(static_cast<std::size_t>(total)));
    for (const auto& step : steps)
    {
        if (roll < step.first)
        {
            (this->*step.second)();
            return;
        }
        roll -= step.first;
    }
    // What is left of the roll after the table covers the frame first and the window steps after
    // it.
    if (roll < frameWeight)
    {
        Log("draw a frame");
        mHost.DrawFrame();
        return;
    }
    const std::vector<unsigned> contexts = mHost.ContextIds();
    // Opening and closing take a quarter each, input takes the other half.
    switch (Below(4))
    {
    case 0:
        Log("open a window");
        mHost.OpenWindow();
        break;
    case 1:
        // This step leaves at least one window open. The last one can still be closed by the input
        // callback's key.
        if (contexts.size() > 1)
        {
            const unsigned contextId = contexts[Below(contexts.size())];
            Log("close window " + std::to_string(contextId));
            mHost.CloseWindow(contextId);
        }
        break;
    default:
        if (!contexts.empty())
        {
            const unsigned contextId = contexts[Below(contexts.size())];
            Log("inject input into window " + std::to_string(contextId) + " and draw");
            mHost.InjectInput(contextId, mRandom);
            // The injected events wait in the window's queue until a frame delivers them.
            mHost.DrawFrame();
        }
        break;
    }
}

// Returns the first violation as text, or an empty string. It goes from recorded faults and system
// bookkeeping through unique ids to the scene graph, then to deleted nodes and cameras. Nothing is
// changed here and no random number is drawn, so the checks do not affect what a seed does.
std::string RandomScene::CheckInvariants() const
{
    if (!mFault.empty())
    {
        return mFault;
    }
    std::vector<const Velmora::EntitySystem*> systems;
    // Only systems inside the manager are listed. One that was taken out is not told of kills, so
    // it may hold components of entities that are gone.
    mEntityManager.GetEntitySystems(systems);
    for (const Velmora::EntitySystem* system : systems)
    {
        std::list<Velmora::EntityId> ids;
        system->GetEntitiesInSystem(ids);
        for (const Velmora::EntityId id : ids)
        {
            if (!mEntityManager.EntityExists(id))
            {
                return "the " + Velmora::GetStringFromSID(system->GetComponentType()) +
                       " system holds a component of entity " + std::to_string(id) + ", which is gone";
            }
        }
    }
    if (std::string uniqueIds = CheckUniqueIds(); !uniqueIds.empty())
    {
        return uniqueIds;
    }

    SceneWalk walk;
    std::vector<const osg::Node*> path;
    walk.Walk(mHost.GetRoot(), path);
    // Reported before the node checks, since the walk stopped at the cycle and `reached` does not
    // hold the whole scene.
    if (!walk.cycle.empty())
    {
        return walk.cycle;
    }

    std::set<const osg::Node*> containers;
    ForEachComponentOf<VelmoraOSG::ManipulatorSystem>(mEntityManager, [&](VelmoraOSG::ManipulatorComponent& manipulator) {
        // A manipulator without a container adds a null entry, which no reached node can equal.
        containers.insert(manipulator.GetContainer());
    });

    for (const osg::Node* node : walk.reached)
    {
        // Catches a container left behind when its manipulator was deleted or made a new one.
        if (dynamic_cast<const VelmoraOSG::DraggerContainer*>(node) != nullptr && containers.count(node) == 0)
        {
            return "a dragger container of no manipulator is reachable from the root";
        }
        const auto* record = dynamic_cast<const VelmoraOSG::EntityData*>(node->getUserData());
        // The root is the host's: it stays the scene also once the root attach point is gone.
        if (record == nullptr || node == &mHost.GetRoot())
        {
            // Nodes without an entity record, such as the inner nodes of a loaded model, have no
            // entity to compare with.
            continue;
        }
        const Velmora::EntityId id = record->GetEntityId();
        // The description is assembled before the checks, so each message below can name the node,
        // the component that holds it and the way it hangs below the root.
        std::string what = "node '" + node->getName() + "' (" + node->className() + ") of entity " + std::to_string(id);
        std::vector<const Velmora::Component*> components;
        mEntityManager.GetComponents(id, components);
        for (const Velmora::Component* component : components)
        {
            const auto* store = dynamic_cast<const VelmoraOSG::NodeStore*>(component);
            if (store != nullptr && store->GetNode() == node)
            {
                what += ", held by its " + Describe(*component);
            }
        }
        // The cast is needed because the parameter is not const; the root only marks where the
        // paths end. The first path is enough for the report.
        const osg::NodePathList paths = node->getParentalNodePaths(const_cast<osg::Group*>(&mHost.GetRoot()));
        if (!paths.empty())
        {
            what += ", on the path";
            for (const osg::Node* step : paths.front())
            {
                const auto* stepRecord = dynamic_cast<const VelmoraOSG::EntityData*>(step->getUserData());
                what += std::string(" ") + step->className() + "[" +
                        std::to_string(stepRecord != nullptr ? stepRecord->GetEntityId() : 0) + "]";
            }
        }
        if (id == 0)
        {
            return "the " + what + " (a component that left its entity) is reachable from the root";
        }
        // A node may outlive its entity only when a component in a removed system holds it; other
        // nodes should have left with the kill.
        if (!mEntityManager.EntityExists(id))
        {
            // A system out of the manager is not told of kills: its components, and the nodes
            // they hold wherever other components hung them, are the host's until it deletes the
            // system or puts it back.
            if (HeldByRemovedSystem(*node, id))
            {
                continue;
            }
            return "the " + what + " is reachable, but the entity is gone";
        }
        // A manipulator hangs its dragger when it is finished, in the scene or not.
        Velmora::Component* manipulator = nullptr;
        // The dragger counts as an exception only when it is this manipulator's own node, not
        // merely some node of an entity that has a manipulator.
        const bool isDragger = mEntityManager.GetComponent(id, VelmoraOSG::ManipulatorComponent::TYPE, manipulator, false) &&
                               static_cast<VelmoraOSG::ManipulatorComponent*>(manipulator)->GetNode() == node;
        // Parallel-split shadows hang every light below their shadowed scene, in the scene or not.
        const bool isShadowedLight = node->getNumParents() > 0 &&
                                     dynamic_cast<const osgShadow::ShadowedScene*>(node->getParent(0)) != nullptr;
        // An entity outside the scene may have a reachable node only in the cases listed: the root
        // entity, a dragger, a shadowed light, an entity frozen by a removed layer system, or an
        // attach point. For the rest a reachable node means that its removal from the scene did
        // not detach it.
        if (mInScene.count(id) == 0 && id != mRootEntity && !isDragger && !isShadowedLight && mFrozen.count(id) == 0 &&
            !mEntityManager.HasComponent(id, VelmoraOSG::LayerAttachPointComponent::TYPE, true))
        {
            return "the " + what + " is reachable, but the entity is not in the scene";
        }
    }

    // The loop above goes by entity, so it cannot see the node of a deleted component whose entity
    // lives on. The deletion watch knows those nodes.
    std::string gone = mDeletionWatch->FindReached(walk.reached);
    if (!gone.empty())
    {
        return gone;
    }

    std::vector<osg::Camera*> cameras;
    osgViewer::ViewerBase::Cameras viewCameras;
    mHost.GetViewer().getCameras(viewCameras);
    cameras.insert(cameras.end(), viewCameras.begin(), viewCameras.end());
    // A component's camera may also be a view's camera and then appears twice, which only repeats
    // its check.
    ForEachComponentOf<VelmoraOSG::CameraSystem>(
        mEntityManager, [&](VelmoraOSG::CameraComponent& camera) { cameras.push_back(camera.GetCamera()); });
    for (const osg::Camera* camera : cameras)
    {
        if (camera == nullptr)
        {
            continue;
        }
        // A camera's subgraph is released and drawn on its own, whether or not it hangs below the root.
        SceneWalk cameraWalk;
        std::vector<const osg::Node*> cameraPath;
        cameraWalk.Walk(*camera, cameraPath);
        // A separate walk per camera also covers subgraphs that the walk from the root does not
        // reach.
        if (!cameraWalk.cycle.empty())
        {
            return "below camera '" + camera->getName() + "', " + cameraWalk.cycle;
        }
        unsigned held = 0;
        for (unsigned index = 0; index < camera->getNumChildren(); ++index)
        {
            // Counts how often the scene root is a direct child. Twice would mean that the camera
            // was given the scene again without losing it first, and the scene would be drawn
            // twice.
            held += camera->getChild(index) == &mHost.GetRoot() ? 1 : 0;
        }
        if (held > 1)
        {
            return "camera '" + camera->getName() + "' holds the scene " + std::to_string(held) + " times";
        }
    }
    return std::string();
}

// Builds an entity in the order a host would: components, map component, properties, Finished(),
// then the scene. Each stage can announce something that an armed reaction answers by killing the
// entity or deleting a component, so each stage looks up what it uses instead of keeping pointers
// from the stage before.
void RandomScene::CreateRandomEntity()
{
    Velmora::Entity* entity = nullptr;
    if (!mEntityManager.CreateEntity(entity))
    {
        return;
    }
    const Velmora::EntityId id = entity->GetId();
    std::vector<std::string> types;
    // One to four types are drawn, and the same type may come up more than once.
    const std::size_t count = 1 + Below(4);
    for (std::size_t index = 0; index < count; ++index)
    {
        types.push_back(StandardTypeNames()[Below(StandardTypeNames().size())]);
    }
    // Most entities of a scene hang below a transform through a layer.
    if (Below(3) != 0)
    {
        types.push_back("PositionAttitudeTransform");
        types.push_back("Layer");
    }
    const bool inMap = Below(2) == 0;
    std::string text = "create entity " + std::to_string(id) + " with";
    for (const std::string& type : types)
    {
        text += " " + type;
    }
    // Logged before anything is created, so the trail shows the whole plan even when a creation
    // ends the process.
    Log(text + (inMap ? " in the map" : ""));

    // A creation may start a system, whose arrival's handler may kill the entity: as a host, the
    // step makes nothing more for an entity that is gone (it would be kept with no entity).
    std::vector<Velmora::ComponentType> made;
    for (const std::string& type : types)
    {
        Velmora::Component* component = nullptr;
        // The type is kept, not the pointer, since a later creation may set off a handler that
        // deletes this component.
        if (mEntityManager.EntityExists(id) && mEntityManager.CreateComponent(id, Velmora::SID(type), component) &&
            component != nullptr)
        {
            made.push_back(Velmora::SID(type));
        }
    }
    Velmora::Component* map = nullptr;
    if (inMap && mEntityManager.EntityExists(id) && mEntityManager.CreateComponent(id, Velmora::MapComponent::TYPE, map) &&
        map != nullptr)
    {
        // The unique id's setter announces it.
        map->SetString(Velmora::MapComponent::MapNameId, kMapPath);
        // Setting the map name may already have removed the component, so it is fetched again
        // before each further use.
        if ((map = Find(id, Velmora::MapComponent::TYPE)) != nullptr)
        {
            // Built from the entity id, so entity 7 gets "random7". RenameAnnounced builds ids of
            // the same form to produce clashes.
            map->SetString(Velmora::MapComponent::UniqueIdId, "random" + std::to_string(id));
        }
        if ((map = Find(id, Velmora::MapComponent::TYPE)) != nullptr)
        {
            map->Finished();
        }
    }
    for (const Velmora::ComponentType type : made)
    {
        // About one component in three gets random values; the others keep their defaults.
        if (Below(3) == 0)
        {
            RandomizeProperties(id, type);
        }
    }
    Velmora::Component* layer = nullptr;
    // Filled in only when the random properties left it at 0, so that most layers have a transform
    // to hang into the scene.
    if (mEntityManager.GetComponent(id, VelmoraOSG::LayerComponent::TYPE, layer, false) && layer != nullptr &&
        static_cast<VelmoraOSG::LayerComponent*>(layer)->GetAttachedComponent() == 0)
    {
        static_cast<VelmoraOSG::LayerComponent*>(layer)->SetAttachedComponent(Velmora::SID("PositionAttitudeTransform"));
    }
    // Components made by others (a camera's or a manipulator's own) may have gone meanwhile, and
    // a Finished() may announce a change whose handler deletes the others.
    std::vector<Velmora::Component*> present;
    // Listed anew instead of using `made`, so components that others added are finished too. Only
    // their types are kept for the loop below.
    mEntityManager.GetComponents(id, present);
    std::vector<Velmora::ComponentType> presentTypes;
    for (const Velmora::Component* component : present)
    {
        presentTypes.push_back(component->GetType());
    }
    for (const Velmora::ComponentType type : presentTypes)
    {
        if (Velmora::Component* component = Find(id, type))
        {
            component->Finished();
        }
    }
    // Nine in ten entities enter the scene at once; the rest wait for a later membership step. For
    // an entity that is already gone no number is drawn.
    if (mEntityManager.EntityExists(id) && Below(10) != 0)
    {
        Log("add entity " + std::to_string(id) + " to the scene");
        mEntityManager.AddToScene(id);
    }
}

// Writes random values to about half of a component's properties. A setter may announce a change
// whose handler deletes the component, so names and types are noted first and the component is
// fetched again before each write.
void RandomScene::RandomizeProperties(Velmora::EntityId entity, Velmora::ComponentType type)
{
    const Velmora::Component* initial = Find(entity, type);
    if (initial == nullptr)
    {
        return;
    }
    std::vector<std::pair<Velmora::StringId, Velmora::DataType::e>> members;
    for (const auto& entry : initial->GroupValue())
    {
        if (entry.second != nullptr)
        {
            // Entries without a value are skipped, since their type could not be read.
            members.emplace_back(entry.first, entry.second->GetDataType());
        }
    }
    for (const auto& member : members)
    {
        if (Below(2) == 0)
        {
            continue;
        }
        const Velmora::StringId id = member.first;
        // All three numbers are drawn for each chosen property, whatever its type, so the later
        // draws do not shift with the type. Separate statements fix their order, which C++ leaves
        // open for function arguments.
        const double a = PickReal();
        const double b = PickReal();
        const double c = PickReal();
        Velmora::Component* found = Find(entity, type);
        // Also ends the loop when the whole entity has gone.
        if (found == nullptr)
        {
            return;
        }
        Velmora::Component& component = *found;
        switch (member.second)
        {
        case Velmora::DataType::BOOL:
            component.SetBool(id, Below(2) == 0);
            break;
        case Velmora::DataType::INT:
            // Gives -2 to 5, so negative values and small enumeration-like values both occur.
            component.SetInt(id, static_cast<int>(Below(8)) - 2);
            break;
        case Velmora::DataType::UINT:
            // One in five writes gives the largest unsigned value, the others 0 to 7.
            component.SetUInt(id, Below(5) == 0 ? std::numeric_limits<unsigned>::max() : static_cast<unsigned>(Below(8)));
            break;
        case Velmora::DataType::FLOAT:
            component.SetFloat(id, static_cast<float>(a));
            break;
        case Velmora::DataType::DOUBLE:
            component.SetDouble(id, a);
            break;
        case Velmora::DataType::STRING:
            component.SetString(id, PickString());
            break;
        case Velmora::DataType::STRINGID:
            component.SetStringId(id, PickStringId());
            break;
        case Velmora::DataType::VEC2:
            component.SetVec2(id, osg::Vec2f(a, b));
            break;
        case Velmora::DataType::VEC3:
            component.SetVec3(id, osg::Vec3f(a, b, c));
            break;
        case Velmora::DataType::VEC4:
            component.SetVec4(id, osg::Vec4f(a, b, c, 1.0f));
            break;
        case Velmora::DataType::VEC2D:
            component.SetVec2d(id, osg::Vec2d(a, b));
            break;
        case Velmora::DataType::VEC3D:
            component.SetVec3d(id, osg::Vec3d(a, b, c));
            break;
        case Velmora::DataType::VEC4D:
            component.SetVec4d(id, osg::Vec4d(a, b, c, 1.0));
            break;
        case Velmora::DataType::QUAT:
            // An angle a in radians about the axis (b, c, 1); the fixed 1 keeps the axis from
            // being the zero vector.
            component.SetQuat(id, osg::Quat(a, osg::Vec3d(b, c, 1.0)));
            break;
        case Velmora::DataType::MATRIX:
            component.SetMatrix(id, osg::Matrixd::translate(a, b, c));
            break;
        default:
            // Properties of other types keep their value.
            break;
        }
    }
}

void RandomScene::DeleteRandomComponent()
{
    // Shares its code with the handlers. The origin "step" makes the pick even over all entities
    // instead of favouring the newest.
    ActOnRandomEntity(Reaction::DeleteComponent, "step");
}

void RandomScene::KillRandomEntity()
{
    ActOnRandomEntity(Reaction::Kill, "step");
}

void RandomScene::ToggleSceneMembership()
{
    const Velmora::EntityId id = PickEntity();
    if (id == 0)
    {
        return;
    }
    // mInScene is kept by OnSceneMembership, so this follows what was announced, including changes
    // made by handlers or a map load.
    if (mInScene.count(id) != 0)
    {
        const bool back = Below(2) == 0;
        Log("remove entity " + std::to_string(id) + " from the scene" + (back ? " and add it back" : ""));
        mEntityManager.RemoveFromScene(id);
        // The removal is announced and a handler may kill the entity in answer, so it is tested
        // before it goes back.
        if (back && mEntityManager.EntityExists(id))
        {
            mEntityManager.AddToScene(id);
        }
        return;
    }
    Log("add entity " + std::to_string(id) + " to the scene");
    mEntityManager.AddToScene(id);
}

void RandomScene::SetRandomProperty()
{
    const Velmora::EntityId id = PickEntity();
    std::vector<Velmora::Component*> components;
    mEntityManager.GetComponents(id, components);
    // Also covers a pick of 0, for which no components are listed.
    if (components.empty())
    {
        return;
    }
    // Only the type is kept, as the component may be replaced or deleted while its properties are
    // set.
    const Velmora::ComponentType type = components[Below(components.size())]->GetType();
    const bool finish = Below(2) == 0;
    Log("randomize properties of " + Velmora::GetStringFromSID(type) + " of entity " + std::to_string(id) +
        (finish ? ", then Finished()" : ""));
    RandomizeProperties(id, type);
    Velmora::Component* component = Find(id, type);
    // Without Finished() the new values stay set but not concluded, a state the later steps then
    // have to cope with.
    if (finish && component != nullptr)
    {
        component->Finished();
    }
}

// Turns an existing entity into a spawner when there is none yet, and otherwise one time in three.
// It then emits one to three spawn messages for a spawner picked among all names so far.
void RandomScene::SpawnFromSpawner()
{
    auto* maps = dynamic_cast<Velmora::MapSystem*>(mEntityManager.GetEntitySystem(Velmora::MapComponent::TYPE));
    if (maps == nullptr)
    {
        return;
    }
    Velmora::Entity* entity = nullptr;
    if (mSpawners.empty() || Below(3) == 0)
    {
        const Velmora::EntityId id = PickEntity();
        if (id == 0 || !mEntityManager.GetEntity(id, entity))
        {
            return;
        }
        // Now and then below one of the earlier spawners, so that spawns walk a chain.
        Velmora::Spawner* parent = nullptr;
        // The parent stays null when none is chosen or the lookup supplies none; the new spawner
        // then stands on its own.
        if (!mSpawners.empty() && Below(2) == 0)
        {
            maps->GetSpawner(mSpawners[Below(mSpawners.size())], parent);
        }
        // Numbered by the names collected so far, so the first is "spawner1" and no name is used
        // twice.
        const std::string name = "spawner" + std::to_string(mSpawners.size() + 1);
        Log("make " + name + (parent != nullptr ? " below " + parent->GetName() : std::string()) + " from entity " +
            std::to_string(id));
        const osg::ref_ptr<Velmora::Spawner> spawner = new Velmora::Spawner(name, kMapPath, parent);
        spawner->InitFromEntity(*entity);
        maps->AddSpawner(*spawner);
        // Only the name is kept, so nothing here points to a spawner that the map system may drop
        // when it unloads.
        mSpawners.push_back(name);
    }
    const std::string& name = mSpawners[Below(mSpawners.size())];
    const std::size_t count = 1 + Below(3);
    for (std::size_t index = 0; index < count; ++index)
    {
        Velmora::SpawnEntityMessage spawn;
        spawn.SetSpawnerName(name);
        // About half of the spawns ask for the same unique id, so the map system has to deal with
        // clashes, which CheckUniqueIds then examines.
        spawn.SetUniqueId(Below(2) == 0 ? std::string() : "spawned");
        spawn.SetEntityName(PickString());
        spawn.SetAddToScene(Below(4) != 0);
        Log("spawn an entity of " + name + (spawn.GetAddToScene() ? " into the scene" : ""));
        mEntityManager.GetMessagePump().EmitMessage(spawn);
    }
}

void RandomScene::CloneRandomEntity()
{
    // The source is picked before the target is created, so an entity is not cloned onto itself.
    const Velmora::EntityId source = PickEntity();
    Velmora::Entity* entity = nullptr;
    if (source == 0 || !mEntityManager.CreateEntity(entity))
    {
        return;
    }
    const Velmora::EntityId target = entity->GetId();
    Log("clone entity " + std::to_string(source) + " onto the new entity " + std::to_string(target));
    // Set only while the clone runs, which is how a handler armed with KillCloneSource finds the
    // entity to kill in the middle of the copying.
    mCloneSource = source;
    mEntityManager.CloneEntity(target, source);
    mCloneSource = 0;
    // A handler may have killed the new entity during the clone.
    if (mEntityManager.EntityExists(target) && Below(2) == 0)
    {
        Log("add entity " + std::to_string(target) + " to the scene");
        mEntityManager.AddToScene(target);
    }
}

// Returns null when the entity or the component is gone. The pointer holds only until the next
// call that may announce something, so callers fetch it again instead of keeping it.
Velmora::Component* RandomScene::Find(Velmora::EntityId id, Velmora::ComponentType type) const
{
    Velmora::Component* component = nullptr;
    mEntityManager.GetComponent(id, type, component, false);
    return component;
}

void RandomScene::ChangeLayer()
{
    const Velmora::EntityId id = PickEntity();
    Velmora::Component* component = nullptr;
    if (!mEntityManager.GetComponent(id, VelmoraOSG::LayerComponent::TYPE, component, false) || component == nullptr)
    {
        return;
    }
    auto& layer = static_cast<VelmoraOSG::LayerComponent&>(*component);
    // The pool holds layer names, component types and unrelated ids, so either setter may get a
    // value that matches nothing on the entity.
    const Velmora::StringId value = PickStringId();
    if (Below(2) == 0)
    {
        Log("set the layer of entity " + std::to_string(id) + " to '" + Velmora::GetStringFromSID(value) + "'");
        layer.SetLayer(value);
    }
    else
    {
        Log("set the attached component of entity " + std::to_string(id) + " to '" + Velmora::GetStringFromSID(value) +
            "'");
        layer.SetAttachedComponent(value);
    }
}

void RandomScene::ChangeGroupChildren()
{
    const Velmora::EntityId id = PickEntity();
    Velmora::Component* component = nullptr;
    // Accepts components derived from a group too, such as transforms, which is why the log line
    // names the actual type through Describe.
    if (!mEntityManager.GetDerived(id, VelmoraOSG::GroupComponent::TYPE, component) || component == nullptr)
    {
        return;
    }
    auto& group = static_cast<VelmoraOSG::GroupComponent&>(*component);
    // Any standard type may come up, so the call may name a component that the entity lacks, that
    // is already a child, or that is the group itself.
    const Velmora::StringId type = Velmora::SID(StandardTypeNames()[Below(StandardTypeNames().size())]);
    if (Below(2) == 0)
    {
        Log("add child " + Velmora::GetStringFromSID(type) + " to " + Describe(group) + " of entity " +
            std::to_string(id));
        group.AddChildComponent(type);
    }
    else
    {
        Log("remove child " + Velmora::GetStringFromSID(type) + " from " + Describe(group) + " of entity " +
            std::to_string(id));
        group.RemoveChildComponent(type);
    }
}

void RandomScene::ChangeDragger()
{
    // The last entry names no dragger, so the setter also gets a type it cannot build.
    static const std::vector<Velmora::StringId> draggers = {
        VelmoraOSG::ManipulatorComponent::TabPlaneDraggerId,    VelmoraOSG::ManipulatorComponent::TrackballDraggerId,
        VelmoraOSG::ManipulatorComponent::TranslateAxisDraggerId, VelmoraOSG::ManipulatorComponent::TabBoxDraggerId,
        VelmoraOSG::ManipulatorComponent::TerrainTranslateDraggerId, VelmoraOSG::ManipulatorComponent::ScaleDraggerId,
        Velmora::SID("NoSuchDragger")};
    const Velmora::EntityId id = PickEntity();
    Velmora::Component* component = nullptr;
    if (!mEntityManager.GetComponent(id, VelmoraOSG::ManipulatorComponent::TYPE, component, false) ||
        component == nullptr)
    {
        return;
    }
    const Velmora::StringId type = draggers[Below(draggers.size())];
    Log("set the dragger of entity " + std::to_string(id) + " to " + Velmora::GetStringFromSID(type));
    static_cast<VelmoraOSG::ManipulatorComponent*>(component)->SetDraggerType(type);
}

void RandomScene::ChangeCamera()
{
    const Velmora::EntityId id = PickEntity();
    Velmora::Component* component = nullptr;
    if (!mEntityManager.GetComponent(id, VelmoraOSG::CameraComponent::TYPE, component, false) || component == nullptr)
    {
        return;
    }
    auto& camera = static_cast<VelmoraOSG::CameraComponent&>(*component);
    if (Below(2) == 0)
    {
        // Two ids are mixed in with the host's real contexts, so a camera is also bound to ids
        // that need not belong to a window.
        std::vector<int> contexts = {-1, 99};
        for (unsigned contextId : mHost.ContextIds())
        {
            contexts.push_back(static_cast<int>(contextId));
        }
        const int contextId = contexts[Below(contexts.size())];
        Log("bind the camera of entity " + std::to_string(id) + " to context " + std::to_string(contextId));
        camera.SetContextId(contextId);
        return;
    }
    const Velmora::StringId point = PickStringId();
    Log("set the attach point of the camera of entity " + std::to_string(id) + " to '" +
        Velmora::GetStringFromSID(point) + "'");
    camera.SetLayerAttachPoint(point);
}

// Works in two turns. When a system is already out, this step settles it by adding it back or
// deleting it; otherwise it takes a random one out and keeps it. At most one system is therefore
// held in mRemovedSystems, while other steps run without it.
void RandomScene::RemoveRandomSystem()
{
    if (!mRemovedSystems.empty())
    {
        // From here the pointer owns the system, so each path that does not release it deletes the
        // system on return.
        std::unique_ptr<Velmora::EntitySystem> system(mRemovedSystems.back());
        mRemovedSystems.pop_back();
        const std::string name = Velmora::GetStringFromSID(system->GetComponentType());
        // Another step may have started a new system of this type meanwhile. The old one cannot go
        // back then and is deleted.
        if (Below(2) == 0 && !mEntityManager.HasEntitySystem(system->GetComponentType()))
        {
            Log("add the removed " + name + " system back, without the components of entities killed meanwhile");
            std::list<Velmora::EntityId> ids;
            system->GetEntitiesInSystem(ids);
            for (Velmora::EntityId id : ids)
            {
                if (!mEntityManager.EntityExists(id))
                {
                    // Done before the system goes back, since CheckInvariants rejects a component
                    // whose entity is gone as soon as the manager lists the system.
                    system->DeleteComponent(id);
                }
            }
            if (mEntityManager.AddEntitySystem(*system))
            {
                // Ownership passes to the manager only once it has accepted the system; a refusal
                // leaves it to be deleted here.
                system.release();
            }
            return;
        }
        Log("delete the removed " + name + " system");
        return;
    }
    std::vector<Velmora::EntitySystem*> systems;
    mEntityManager.GetEntitySystems(systems);
    if (systems.empty())
    {
        return;
    }
    Velmora::EntitySystem* system = systems[Below(systems.size())];
    Log("remove the " + Velmora::GetStringFromSID(system->GetComponentType()) + " system");
    // Entities are added to mFrozen here and not taken out again, so for them the check on scene
    // membership stays relaxed for the rest of the run.
    if (system->GetComponentType() == VelmoraOSG::LayerComponent::TYPE)
    {
        // A layer system out of its manager follows scene membership no more: its nodes stay
        // where they hang, also while their entities leave the scene.
        std::list<Velmora::EntityId> ids;
        system->GetEntitiesInSystem(ids);
        mFrozen.insert(ids.begin(), ids.end());
    }
    // Now and then a handler of the departure restarts the departing system: the removal then
    // gives back nothing.
    if (Below(3) == 0)
    {
        Log("arm a handler of EntitySystemRemovedMessage to take the departing system out and add it back");
        // Replaces a reaction armed earlier that has not fired yet. The removal just below emits
        // the message this one waits for.
        mArmedType = Velmora::EntitySystemRemovedMessage::TYPE;
        mArmedReaction = Reaction::RestartSystem;
    }
    // Only a removal answered with true hands the system over. After false a handler has put it
    // back or dealt with it, and keeping the pointer would give it two owners.
    if (mEntityManager.RemoveEntitySystem(*system))
    {
        mRemovedSystems.push_back(system);
    }
}

// True only for the very node that the entity's component in a removed system holds, not for nodes
// below it. CheckInvariants uses this to accept nodes of entities that were killed while the
// system was out.
bool RandomScene::HeldByRemovedSystem(const osg::Node& node, Velmora::EntityId id) const
{
    for (Velmora::EntitySystem* system : mRemovedSystems)
    {
        Velmora::Component* component = nullptr;
        const auto* store =
            system->GetComponent(id, component) ? dynamic_cast<const VelmoraOSG::NodeStore*>(component) : nullptr;
        if (store != nullptr && store->GetNode() == &node)
        {
            return true;
        }
    }
    return false;
}

// Starts one of the systems that are not running, whether a step or a handler took it away. If the
// old one still waits in mRemovedSystems, RemoveRandomSystem later finds the type taken and
// deletes it.
void RandomScene::StartMissingSystem()
{
    std::vector<std::string> missing;
    for (const std::string& name : StandardTypeNames())
    {
        if (!mEntityManager.HasEntitySystem(Velmora::SID(name)))
        {
            missing.push_back(name);
        }
    }
    // A handler may have deleted the map system, which has no factory: made as start-up makes it.
    if (!mEntityManager.HasEntitySystem(Velmora::MapComponent::TYPE))
    {
        missing.push_back("Map");
    }
    if (missing.empty())
    {
        return;
    }
    const std::string& name = missing[Below(missing.size())];
    Log("start the missing " + name + " system");
    if (name != "Map")
    {
        Velmora::ComponentPluginManager::GetInstance()->StartEntitySystem(mEntityManager, Velmora::SID(name));
        return;
    }
    // Owned here until the manager accepts it. A refused system is deleted on return.
    auto maps = std::make_unique<Velmora::MapSystem>(mEntityManager);
    if (!mEntityManager.AddEntitySystem(*maps))
    {
        return;
    }
    maps.release();
    // The arrival is announced and a handler may already have deleted the new system, so the local
    // pointer is not used again.
    if (Velmora::MapSystem* added = MapSystemOf(mEntityManager))
    {
        // A new map system does not know the random map, so it is added before entities name it
        // again.
        added->AddEmptyMap(mMapFolder, kMapPath);
    }
}

void RandomScene::SaveAndReloadMap()
{
    Velmora::MapSystem* maps = MapSystemOf(mEntityManager);
    if (maps == nullptr)
    {
        return;
    }
    // An earlier unload or a restarted map system can leave the random map unloaded. This branch
    // only brings it back, and the full round trip waits for a later step.
    if (!maps->IsMapLoaded(kMapPath))
    {
        Log("load the map again");
        // Loading fails when the map has not been saved yet; an empty map of the same name then
        // takes its place.
        if (!maps->LoadMap(kMapPath) && (maps = MapSystemOf(mEntityManager)) != nullptr)
        {
            maps->AddEmptyMap(mMapFolder, kMapPath);
        }
        return;
    }
    Log("save the map, unload it and load it again");
    // The results are not examined. Random content may fail to save or load, and whether that left
    // the scene consistent is decided by the checks after the step.
    maps->SaveMap(kMapPath);
    // Fetched again between the calls, because the entities and components they touch are
    // announced and a handler may delete the map system.
    if ((maps = MapSystemOf(mEntityManager)) != nullptr)
    {
        maps->UnloadMap(kMapPath);
    }
    if ((maps = MapSystemOf(mEntityManager)) != nullptr)
    {
        maps->LoadMap(kMapPath);
    }
}

void RandomScene::LoadSampleScene()
{
    Velmora::MapSystem* maps = MapSystemOf(mEntityManager);
    if (maps == nullptr)
    {
        return;
    }
    Log("unload everything and load the sample scene");
    // This unloads the random map too, so the next SaveAndReloadMap takes its short branch and
    // loads it again.
    maps->UnloadScene();
    if ((maps = MapSystemOf(mEntityManager)) != nullptr)
    {
        maps->LoadScene(kSampleScene);
    }
}

void RandomScene::EmitRandomMessage()
{
    Velmora::MessagePump& pump = mEntityManager.GetMessagePump();
    std::vector<unsigned> contexts = mHost.ContextIds();
    // Uses 0 when the host has no context left, so the camera messages may name a window that does
    // not exist.
    const int contextId = contexts.empty() ? 0 : static_cast<int>(contexts[Below(contexts.size())]);
    switch (Below(4))
    {
    case 0:
    {
        Log("emit the tick and the queued messages");
        // Delivers whatever earlier steps queued, so handlers may react here to something that
        // happened several steps ago.
        Velmora::GetSystemInterface()->EmitTickMessagesAndQueuedMessages();
        break;
    }
    case 1:
    {
        const bool enable = Below(2) == 0;
        Log(std::string(enable ? "enable" : "disable") + " debug drawing");
        Velmora::EnableDebugDrawingMessage message;
        message.SetBool(Velmora::EnableDebugDrawingMessage::EnableId, enable);
        pump.EmitMessage(message);
        break;
    }
    case 2:
    {
        const Velmora::EntityId id = PickEntity();
        Log("move the camera of context " + std::to_string(contextId) + " to entity " + std::to_string(id));
        Velmora::MoveCameraToEntityMessage message;
        // With no entities the id is 0, and the message then asks to move to no entity.
        message.SetUInt(Velmora::MoveCameraToEntityMessage::AboutEntityId, id);
        message.SetInt(Velmora::MoveCameraToEntityMessage::ContextIdId, contextId);
        // The distance may be negative, zero or not a number, as PickReal gives these too.
        message.SetDouble(Velmora::MoveCameraToEntityMessage::DistanceId, PickReal());
        pump.EmitMessage(message);
        break;
    }
    default:
    {
        Log("move the camera of context " + std::to_string(contextId) + " to a position");
        Velmora::MoveCameraToPositionMessage message;
        message.SetVec3d(Velmora::MoveCameraToPositionMessage::PositionId, osg::Vec3d(PickReal(), PickReal(), 5.0));
        message.SetInt(Velmora::MoveCameraToPositionMessage::ContextIdId, contextId);
        pump.EmitMessage(message);
        break;
    }
    }
}

void RandomScene::ArmReaction()
{
    // Indexed by the numeric value of Reaction, so the texts must stay in the order of the
    // enumerators, with the first for None.
    static const char* const names[] = {"",
                                        "kill a random entity",
                                        "delete a component of a random entity",
                                        "remove a random entity from the scene",
                                        "remove and delete a random system",
                                        "take a system out and add it back",
                                        "move a listener to another priority",
                                        "create a component on the entity a step kills",
                                        "kill the entity it names",
                                        "kill the other entities of the spawner of the entity it names",
                                        "kill the source of the clone that runs",
                                        "give the entity it names another unique id"};
    // The reactions up to CreateDuringKill can answer any message; those after it read an entity
    // id from the message. By the table above there are 7 of the first kind and 11 - 7 = 4 of the
    // second.
    const std::size_t anyMessage = static_cast<std::size_t>(Reaction::CreateDuringKill);
    const std::size_t announcementOnly = static_cast<std::size_t>(Reaction::RenameAnnounced) - anyMessage;
    // Half of the handlers answer a setter's announcement, with any reaction.
    if (Below(2) == 0)
    {
        // There is one armed handler at a time, so arming replaces an earlier one that has not
        // fired.
        mArmedType = mAnnouncementTypes[Below(mAnnouncementTypes.size())];
        // Adding 1 skips None: Below(11) gives 0 to 10, hence reactions 1 to 11.
        mArmedReaction = static_cast<Reaction>(1 + Below(anyMessage + announcementOnly));
    }
    else
    {
        // Half of the others answer a type delivered already, the rest any type of the catalogues.
        if (!mSeenTypes.empty() && Below(2) == 0)
        {
            // A type that has come up before is likely to come again, so the handler does not wait
            // in vain as often.
            mArmedType = *std::next(mSeenTypes.begin(), static_cast<std::ptrdiff_t>(Below(mSeenTypes.size())));
        }
        else
        {
            mArmedType = mReactionTypes[Below(mReactionTypes.size())];
        }
        // Here the range is 1 to 7, since an arbitrary message need not carry the entity id that
        // the other four read.
        mArmedReaction = static_cast<Reaction>(1 + Below(anyMessage));
    }
    Log("arm a handler of " + Velmora::GetStringFromSID(mArmedType) + " to " +
        names[static_cast<int>(mArmedReaction)]);
}

// Hears each catalogue message. It first records what the checks and ArmReaction need, then
// carries out the armed reaction when the type matches. It runs inside the call that emitted the
// message, so the step behind it is only half done.
void RandomScene::React(const Velmora::Message& message)
{
    mSeenTypes.insert(message.GetType());
    if (message.GetType() == Velmora::EntityNameUpdatedMessage::TYPE)
    {
        // Collected for CheckUniqueIds, which looks up each id that was ever announced, also those
        // that should name nothing by now.
        mAnnouncedUniqueIds.insert(message.GetString(Velmora::EntityNameUpdatedMessage::UniqueIdId));
    }
    if (mArmedReaction == Reaction::None || message.GetType() != mArmedType)
    {
        return;
    }
    const Reaction reaction = mArmedReaction;
    switch (reaction)
    {
    case Reaction::Kill:
    case Reaction::DeleteComponent:
    case Reaction::RemoveFromScene:
        // Disarmed before acting. The action emits messages of its own, which come back to this
        // method and would otherwise set off the same reaction again.
        mArmedReaction = Reaction::None;
        ActOnRandomEntity(reaction, "handler");
        return;
    case Reaction::DeleteSystem:
        mArmedReaction = Reaction::None;
        DeleteRandomSystem("handler");
        return;
    case Reaction::RestartSystem:
        mArmedReaction = Reaction::None;
        // The arrival and the departure of a system are both read through the same property id,
        // and the system they name is the one restarted. For other messages 0 asks for a random
        // one.
        RestartSystem("handler", message.GetType() == Velmora::EntitySystemAddedMessage::TYPE ||
                                         message.GetType() == Velmora::EntitySystemRemovedMessage::TYPE
                                     ? message.GetStringId(Velmora::EntitySystemRemovedMessage::ComponentTypeId)
                                     : 0);
        return;
    case Reaction::MoveListener:
        mArmedReaction = Reaction::None;
        MoveListener("handler");
        return;
    case Reaction::CreateDuringKill:
        // Stays armed until the message arrives while Kill is running, since there is no dying
        // entity at other times.
        if (mKilling != 0)
        {
            mArmedReaction = Reaction::None;
            CreateOnDyingEntity("handler");
        }
        return;
    case Reaction::RenameAnnounced:
        // Disarmed first, because the new unique id is itself announced through this handler.
        mArmedReaction = Reaction::None;
        RenameAnnounced(message.GetUInt(Velmora::EntityNameUpdatedMessage::AboutEntityId));
        return;
    case Reaction::KillAnnounced:
    case Reaction::KillSpawnerSiblings:
    case Reaction::KillCloneSource:
        // The three announcement types are read through the one property id. The handler is not
        // disarmed here, as ReactToAnnouncement does that only once it has found an entity to
        // kill.
        ReactToAnnouncement(reaction, message.GetUInt(Velmora::EntityNameUpdatedMessage::AboutEntityId));
        return;
    case Reaction::None:
        return;
    }
}

// Collects the entities to kill for one of three reactions, filters out those that are not to be
// killed or do not exist, and kills the rest. The entity that the message names may be in the
// middle of being changed by the caller.
void RandomScene::ReactToAnnouncement(Reaction reaction, Velmora::EntityId announced)
{
    std::vector<Velmora::EntityId> doomed;
    if (reaction == Reaction::KillAnnounced)
    {
        doomed.push_back(announced);
    }
    else if (reaction == Reaction::KillCloneSource)
    {
        // This is 0 when no clone is running, and the filter below removes it.
        doomed.push_back(mCloneSource);
    }
    else if (const auto* map = static_cast<const Velmora::MapComponent*>(Find(announced, Velmora::MapComponent::TYPE));
             map != nullptr && !map->GetSpawnerName().empty())
    {
        const auto* maps =
            dynamic_cast<const Velmora::MapSystem*>(mEntityManager.GetEntitySystem(Velmora::MapComponent::TYPE));
        if (maps != nullptr)
        {
            // Gathers what the same spawner created. The announced entity is then taken out, so
            // its siblings die while it survives.
            maps->GetSpawnerCreatedEntities(map->GetSpawnerName(), doomed, false);
        }
        doomed.erase(std::remove(doomed.begin(), doomed.end(), announced), doomed.end());
    }
    doomed.erase(std::remove_if(doomed.begin(), doomed.end(),
                                [this](Velmora::EntityId id) {
                                    return id == 0 || id == mRootEntity || !mEntityManager.EntityExists(id);
                                }),
                 doomed.end());
    // An announcement that concerns no such entity (no clone runs, no spawner) leaves the
    // handler armed for the next one.
    if (doomed.empty())
    {
        return;
    }
    // Disarmed before the first kill, whose own announcements would otherwise enter this method
    // again.
    mArmedReaction = Reaction::None;
    for (const Velmora::EntityId id : doomed)
    {
        // Tested again for each entity, because one kill can lead a handler to kill others on the
        // list.
        if (id != 0 && id != mRootEntity && mEntityManager.EntityExists(id))
        {
            Log("handler: kill entity " + std::to_string(id));
            Kill(id);
        }
    }
}

void RandomScene::OnSceneMembership(const Velmora::Message& message)
{
    // Both messages are read through the property id of the added message.
    const Velmora::EntityId id = message.GetUInt(Velmora::EntityAddedToSceneMessage::AboutEntityId);
    if (message.GetType() == Velmora::EntityAddedToSceneMessage::TYPE)
    {
        mInScene.insert(id);
    }
    else
    {
        mInScene.erase(id);
    }
}

void RandomScene::ActOnRandomEntity(Reaction reaction, const char* origin)
{
    // A handler hits the newest entity half of the time: the one a step is likely making,
    // spawning, cloning or loading while it announces.
    const std::vector<Velmora::EntityId> ids = Entities();
    // The newest entity is taken as the last of the list. A step draws no number here, because its
    // origin ends the test first.
    const bool newest = std::string(origin) == "handler" && !ids.empty() && Below(2) == 0;
    const Velmora::EntityId id = newest ? ids.back() : PickEntity();
    if (id == 0)
    {
        return;
    }
    const std::string prefix = std::string(origin) + ": ";
    switch (reaction)
    {
    case Reaction::Kill:
        Kill(id);
        break;
    case Reaction::DeleteComponent:
    {
        std::vector<Velmora::Component*> components;
        mEntityManager.GetComponents(id, components);
        if (components.empty())
        {
            return;
        }
        // Only the type is needed from here on, so no pointer is held while the component is
        // deleted.
        const Velmora::ComponentType type = components[Below(components.size())]->GetType();
        Log(prefix + "delete the " + Velmora::GetStringFromSID(type) + " of entity " + std::to_string(id));
        mEntityManager.DeleteComponent(id, type);
        break;
    }
    case Reaction::RemoveFromScene:
        Log(prefix + "remove entity " + std::to_string(id) + " from the scene");
        mEntityManager.RemoveFromScene(id);
        break;
    // These act on systems, listeners or the entities an announcement concerns, not on a random entity.
    case Reaction::DeleteSystem:
    case Reaction::RestartSystem:
    case Reaction::MoveListener:
    case Reaction::CreateDuringKill:
    case Reaction::KillAnnounced:
    case Reaction::KillSpawnerSiblings:
    case Reaction::KillCloneSource:
    case Reaction::RenameAnnounced:
    case Reaction::None:
        break;
    }
}

// Takes the entity out of the scene, then kills it. mKilling names the entity for the duration of
// KillEntity, which is how CreateDuringKill knows that a kill is running and on which entity to
// create.
void RandomScene::Kill(Velmora::EntityId id)
{
    Log("kill entity " + std::to_string(id));
    mEntityManager.RemoveFromScene(id);
    // Kills nest when a handler of this one kills again; the outer one goes on afterwards.
    const Velmora::EntityId outer = std::exchange(mKilling, id);
    mEntityManager.KillEntity(id);
    // Restoring instead of clearing keeps the outer kill known: when killing 5 leads a handler to
    // kill 8, mKilling goes 5, 8, 5 and then back to 0.
    mKilling = outer;
    // Erased here as well, in case a handler put the entity back into the scene between the
    // removal and the kill.
    mInScene.erase(id);
}

// Unlike RemoveRandomSystem this deletes the system at once, while the step whose message is being
// handled may still be using it further up the call stack.
void RandomScene::DeleteRandomSystem(const char* origin)
{
    std::vector<Velmora::EntitySystem*> systems;
    mEntityManager.GetEntitySystems(systems);
    if (systems.empty())
    {
        return;
    }
    Velmora::EntitySystem* system = systems[Below(systems.size())];
    Log(std::string(origin) + ": remove and delete the " + Velmora::GetStringFromSID(system->GetComponentType()) +
        " system");
    // After false the system is not ours to delete: a handler of its departure has restarted it or
    // taken it over.
    if (mEntityManager.RemoveEntitySystem(*system))
    {
        delete system;
    }
}

// Takes a system out and puts the same object back, so its components survive but the manager's
// list changes while a step may be walking it.
void RandomScene::RestartSystem(const char* origin, Velmora::ComponentType announced)
{
    // A null result, because no type was announced or no system of that type is registered now,
    // leads to a random choice.
    Velmora::EntitySystem* system = announced != 0 ? mEntityManager.GetEntitySystem(announced) : nullptr;
    if (system == nullptr)
    {
        std::vector<Velmora::EntitySystem*> systems;
        mEntityManager.GetEntitySystems(systems);
        if (systems.empty())
        {
            return;
        }
        system = systems[Below(systems.size())];
    }
    // Noted now because the last log line needs it after handlers of the removal and the addition
    // have run.
    const std::string name = Velmora::GetStringFromSID(system->GetComponentType());
    Log(std::string(origin) + ": take the " + name + " system out and add it back");
    // False when a handler of the departure took the system out itself: it is that handler's.
    if (!mEntityManager.RemoveEntitySystem(*system))
    {
        return;
    }
    if (!mEntityManager.AddEntitySystem(*system))
    {
        Log(std::string(origin) + ": another " + name + " system came meanwhile; delete the one taken out");
        // The manager refused it and this method took it out, so there is no other owner left to
        // delete it.
        delete system;
    }
}

void RandomScene::ReRegisterListener()
{
    MoveListener("step");
}

// Registers, moves and withdraws handlers on the pump, from a step or in the middle of a delivery.
// Up to four are registered at once. Each call moves one to another priority and withdraws it
// about half of the time, checking that the pump confirms each withdrawal.
void RandomScene::MoveListener(const char* origin)
{
    Velmora::MessagePump& pump = mEntityManager.GetMessagePump();
    const std::string prefix = std::string(origin) + ": ";
    std::vector<Listener*> registered;
    for (const std::unique_ptr<Listener>& listener : mListeners)
    {
        if (listener->registered)
        {
            registered.push_back(listener.get());
        }
    }
    // A new listener is made when none is registered, and otherwise one time in three while there
    // are fewer than four.
    if (registered.size() < 4 && (registered.empty() || Below(3) == 0))
    {
        // Listeners are not removed from this list before the scene ends. A withdrawn one stays
        // alive, so a late call reaches an existing object and is reported through On().
        mListeners.push_back(std::make_unique<Listener>(*this, mReactionTypes[Below(mReactionTypes.size())],
                                                        static_cast<unsigned>(Below(4)), mListeners.size() + 1));
        Listener& listener = *mListeners.back();
        Log(prefix + "register " + listener.Name() + " at priority " + std::to_string(listener.priority));
        pump.RegisterForMessages(listener.type, listener.Delegate(), listener.priority, "RandomScene::Listener");
        listener.registered = true;
        registered.push_back(&listener);
    }
    Listener& listener = *registered[Below(registered.size())];
    // The new priority is in 0 to 3 and differs from the old one: from 3 the sum is 4, 5 or 6, and
    // the remainder 0, 1 or 2.
    const unsigned priority = static_cast<unsigned>((listener.priority + 1 + Below(3)) % 4);
    const bool withdraw = Below(2) == 0;
    Log(prefix + "move " + listener.Name() + " from priority " + std::to_string(listener.priority) + " to " +
        std::to_string(priority) + (withdraw ? ", then withdraw it" : ""));
    // A move is a withdrawal followed by a new registration. The first must succeed, or the
    // listener would be registered twice.
    if (!pump.UnregisterForMessages(listener.type, listener.Delegate()))
    {
        mFault = "withdrawing the registered " + listener.Name() + " answered false";
        return;
    }
    pump.RegisterForMessages(listener.type, listener.Delegate(), priority, "RandomScene::Listener");
    listener.priority = priority;
    if (!withdraw)
    {
        return;
    }
    if (!pump.UnregisterForMessages(listener.type, listener.Delegate()))
    {
        mFault = "withdrawing the moved " + listener.Name() + " answered false";
        return;
    }
    // From here on a call to this listener counts as a fault.
    listener.registered = false;
}

void RandomScene::CreateOnDyingEntity(const char* origin)
{
    std::vector<std::string> types = StandardTypeNames();
    types.push_back("Map");
    const std::string& type = types[Below(types.size())];
    Log(std::string(origin) + ": create a " + type + " on entity " + std::to_string(mKilling) +
        ", which a step is killing");
    Velmora::Component* component = nullptr;
    // The result is not used, as the manager may accept or refuse. A component that outlived the
    // kill would show up in CheckInvariants as one whose entity is gone.
    mEntityManager.CreateComponent(mKilling, Velmora::SID(type), component);
}

// Called by the deletion watch for each component about to go. It gives CreateDuringKill a second
// trigger besides a message: here the manager is in the middle of deleting the entity's
// components.
void RandomScene::OnComponentDeleting(Velmora::EntityId id)
{
    // Not always at the first deletion: the walk over the systems has passed some by the later ones.
    if (mArmedReaction == Reaction::CreateDuringKill && mKilling != 0 && id == mKilling && Below(2) == 0)
    {
        // Disarmed first, so that deletions which follow from the creation do not create again.
        mArmedReaction = Reaction::None;
        CreateOnDyingEntity("deletion callback");
    }
}

void RandomScene::RenameAnnounced(Velmora::EntityId announced)
{
    Velmora::Component* map = Find(announced, Velmora::MapComponent::TYPE);
    if (map == nullptr)
    {
        return;
    }
    // "spawned" is the id that SpawnFromSpawner asks for, so this choice can clash with a spawned
    // entity.
    static const char* const names[] = {"inner", "outer", "spawned", ""};
    // One choice more than the table holds: 0 to 3 pick a fixed name, and 4 builds "random" with
    // the id of some entity, which that entity may hold already.
    const std::size_t pick = Below(std::size(names) + 1);
    const std::string name = pick < std::size(names) ? names[pick] : "random" + std::to_string(PickEntity());
    Log("handler: give entity " + std::to_string(announced) + " the unique id '" + name + "'");
    // The setter announces the new id while the old announcement is still being delivered, so
    // handlers and the map system see the changes nested.
    map->SetString(Velmora::MapComponent::UniqueIdId, name);
}

// Checks the unique ids in both directions. Each announced id that still names an entity must lead
// to an existing one whose map component holds it, and the id in each map component must lead back
// to its own entity.
std::string RandomScene::CheckUniqueIds() const
{
    const auto* maps =
        dynamic_cast<const Velmora::MapSystem*>(mEntityManager.GetEntitySystem(Velmora::MapComponent::TYPE));
    if (maps == nullptr)
    {
        return std::string();
    }
    for (const std::string& uniqueId : mAnnouncedUniqueIds)
    {
        const Velmora::EntityId id = maps->GetEntityIdByUniqueId(uniqueId);
        // An id that names nothing is fine: its entity was killed or renamed since.
        if (id == 0)
        {
            continue;
        }
        const std::string what = "the unique id '" + uniqueId + "' names entity " + std::to_string(id);
        if (!mEntityManager.EntityExists(id))
        {
            return what + ", which is gone";
        }
        const auto* map = static_cast<const Velmora::MapComponent*>(Find(id, Velmora::MapComponent::TYPE));
        if (map == nullptr)
        {
            return what + ", which has no map component";
        }
        if (map->GetUniqueId() != uniqueId)
        {
            return what + ", whose map component holds '" + map->GetUniqueId() + "'";
        }
    }
    std::list<Velmora::EntityId> ids;
    maps->GetEntitiesInSystem(ids);
    for (const Velmora::EntityId id : ids)
    {
        const auto* map = static_cast<const Velmora::MapComponent*>(Find(id, Velmora::MapComponent::TYPE));
        // When two entities hold the same id, the lookup can name only one of them, so the other
        // is found here.
        if (map != nullptr && maps->GetEntityIdByUniqueId(map->GetUniqueId()) != id)
        {
            return "the map component of entity " + std::to_string(id) + " holds the unique id '" +
                   map->GetUniqueId() + "', which names entity " +
                   std::to_string(maps->GetEntityIdByUniqueId(map->GetUniqueId()));
        }
    }
    return std::string();
}

// Runs a pick and an intersection query against whatever state the scene is in. The results are
// not compared with anything; what counts is that the calls return and the checks after the step
// still hold.
void RandomScene::PickAtRandom()
{
    Velmora::WindowInterface* windows = Velmora::GetWindowInterface();
    const std::vector<unsigned> contexts = mHost.ContextIds();
    if (windows == nullptr || contexts.empty())
    {
        return;
    }
    const unsigned contextId = contexts[Below(contexts.size())];
    const double x = static_cast<double>(Below(320));
    const double y = static_cast<double>(Below(240));
    Log("pick at (" + std::to_string(x) + ", " + std::to_string(y) + ") in context " + std::to_string(contextId));
    // Half of the picks are limited to pickable nodes and the others accept all mask bits.
    windows->PickEntity(x, y, Below(2) == 0 ? VelmoraOSG::NodeMaskPickable : 0xFFFFFFFFu, contextId, true);
    std::vector<Velmora::WindowInterface::Intersection> hits;
    // A line along y at height 0. Dividing x by 32 maps 0 to 319 onto 0 to about 9.97, within the
    // range where random positions lie.
    windows->GetIntersections(osg::Vec3d(x / 32.0, -50, 0), osg::Vec3d(x / 32.0, 50, 0), hits, 0xFFFFFFFFu, 0);
}

std::vector<Velmora::EntityId> RandomScene::Entities() const
{
    std::vector<Velmora::EntityId> ids;
    mEntityManager.GetEntityIds(ids);
    // The root entity is left out, so no step picks it for a kill or a change.
    ids.erase(std::remove(ids.begin(), ids.end(), mRootEntity), ids.end());
    return ids;
}

Velmora::EntityId RandomScene::PickEntity()
{
    const std::vector<Velmora::EntityId> ids = Entities();
    // Returns 0 when there are no entities. Callers either test for it or pass it to lookups that
    // then find nothing.
    return ids.empty() ? 0 : ids[Below(ids.size())];
}

Velmora::StringId RandomScene::PickStringId()
{
    // Built on the first call and kept. The pool mixes layers, modes, draggers and component
    // types, so a property often gets an id that is valid somewhere else but not for it.
    static const std::vector<Velmora::StringId> ids = [] {
        std::vector<Velmora::StringId> pool = {0,
                                               Velmora::SID(""),
                                               VelmoraOSG::LayerAttachPointSystem::RootId,
                                               VelmoraOSG::LayerAttachPointSystem::DefaultLayerId,
                                               Velmora::SID("north"),
                                               Velmora::SID("south"),
                                               VelmoraOSG::CameraComponent::ModePerspectiveId,
                                               VelmoraOSG::CameraComponent::ModeOrthoId,
                                               VelmoraOSG::CameraComponent::NoAutoNearFarCullingId,
                                               VelmoraOSG::ManipulatorComponent::TranslateAxisDraggerId,
                                               VelmoraOSG::ShadowComponent::PSSMId,
                                               VelmoraOSG::ShadowComponent::LISPId,
                                               VelmoraOSG::GroundClampingComponent::ClampingMode_KeepAboveTerrainId};
        for (const std::string& name : StandardTypeNames())
        {
            pool.push_back(Velmora::SID(name));
        }
        return pool;
    }();
    return ids[Below(ids.size())];
}

std::string RandomScene::PickString()
{
    // Existing files, a file that does not exist, a name and plain text share one pool, so file
    // properties also get values that cannot be loaded.
    static const std::vector<std::string> texts = {
        "", "models/cube.osgt", "models/pyramid.osgt", "models/ground.osgt", "models/missing.osgt",
        "shaders/osganimationskinning.vert", "north", "a text with spaces", "maps/sample.velmap"};
    return texts[Below(texts.size())];
}

double RandomScene::PickReal()
{
    static const std::vector<double> edges = {0.0, -1.0, 1e-9, std::numeric_limits<double>::quiet_NaN()};
    // One draw in eight gives an edge value: zero, negative one, a tiny number or not a number.
    if (Below(8) == 0)
    {
        return edges[Below(edges.size())];
    }
    // The standard fixes the output of the generator but not that of this distribution, so a seed
    // replays the same values only with the same standard library.
    return std::uniform_real_distribution<double>(-10.0, 10.0)(mRandom);
}

std::size_t RandomScene::Below(std::size_t count)
{
    // Gives 0 to count - 1. For a count of 0 the result is 0 and no number is drawn, so callers
    // must test for an empty list before they use it as an index. The remainder favours low values
    // slightly, which is negligible for counts this small.
    return count == 0 ? 0 : static_cast<std::size_t>(mRandom() % count);
}

void RandomScene::Log(const std::string& text)
{
    const std::string line = "step " + std::to_string(mStep) + ": " + text;
    // Written to stderr at once, so the trail is there even when the step ends the process and no
    // report can be returned.
    std::fprintf(stderr, "[seed %u] %s\n", mSeed, line.c_str());
    mHistory.push_back(line);
    // One line is added per call, so dropping one keeps the history at its limit.
    if (mHistory.size() > kHistoryLength)
    {
        mHistory.pop_front();
    }
}

// Splits consecutive seeds into batches: first 1, count 5 and batch size 2 give {1, 2}, {3, 4} and
// {5}. The last batch may be shorter, a count of 0 gives no batches, and a batch size of 0 puts
// each seed in a batch of its own.
std::vector<std::vector<std::uint32_t>> SeedBatches(std::uint32_t first, std::uint32_t count,
                                                    std::uint32_t batchSize)
{
    if (const char* seed = std::getenv("VELMORA_RANDOM_SEED"); seed != nullptr && *seed != '\0')
    {
        // A seed set in the environment replaces the whole range, which is how the replay line of
        // a failure report is used. Text that is not a number counts as seed 0.
        return {{static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10))}};
    }
    std::vector<std::vector<std::uint32_t>> batches;
    for (std::uint32_t seed = first; seed < first + count; ++seed)
    {
        if (batches.empty() || batches.back().size() >= batchSize)
        {
            batches.emplace_back();
        }
        batches.back().push_back(seed);
    }
    return batches;
}

// Names a batch by its first and last seed, so {3, 4, 5} becomes "Seeds3to5" and {7} becomes
// "Seed7". The batch must not be empty.
std::string BatchName(const std::vector<std::uint32_t>& seeds)
{
    if (seeds.size() == 1)
    {
        return "Seed" + std::to_string(seeds.front());
    }
    return "Seeds" + std::to_string(seeds.front()) + "to" + std::to_string(seeds.back());
}

// The environment overrides the caller's count, so a replay can stop at the failing step. Text
// that is not a number gives 0, and then no step runs.
int StepsToRun(int steps)
{
    if (const char* text = std::getenv("VELMORA_RANDOM_STEPS"); text != nullptr && *text != '\0')
    {
        return static_cast<int>(std::strtol(text, nullptr, 10));
    }
    return steps;
}

}  // namespace VelmoraTest
