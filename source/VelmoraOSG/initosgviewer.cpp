/*
 * Brings up the engine on an OpenSceneGraph viewer: it installs the system, input and window
 * interfaces, opens a window from the command line and hangs the scene root into the primary view.
 * InitOSGViewer runs the steps in order, and DoScreenSetup and SetupSceneGraph fetch the installed
 * interfaces back through the global getters instead of taking them as arguments. The interfaces
 * and the viewer must therefore be set before the window opens. The layer and camera systems start
 * before the scene root entity is made, because that entity's component belongs to one of them.
 */
#include <VelmoraOSG/initosgviewer.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/osgdebugdrawinterface.h>
#include <VelmoraOSG/osginputinterface.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/osgwindowinterface.h>
#include <VelmoraOSG/standardfactories.h>

#include <Velmora/componentpluginmanager.h>
#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/startup.h>
#include <Velmora/systemmessages.h>

#include <osg/DisplaySettings>
#include <osg/GraphicsContext>
#include <osg/Group>
#include <osg/ref_ptr>
#include <osgViewer/View>
#include <osgViewer/ViewerBase>
#include <osgViewer/ViewerEventHandlers>

#include <cstdlib>
#include <sstream>
#include <string>

namespace VelmoraOSG {

namespace {

const char* const WindowName = "defaultView";
constexpr int StatsToggleKey = 0xFF63;
constexpr int StatsPrintKey = 0xFF65;

/// The window settings of the command line, with their defaults.
struct ScreenOptions
{
    int screen = -1;
    // Set only by a "--screen" that has a value. It decides both whether the screen number reaches
    // the traits and whether the window goes fullscreen; without it the -1 above is never used.
    bool screenNamed = false;
    int x = 100;
    int y = 100;
    int width = 800;
    int height = 600;
};

/// Stream extraction of an int: leading blanks skipped, stops at the first character that cannot
/// continue the number, 0 for text that does not begin with one.
int ParseInt(const char* text)
{
    int value = 0;
    std::istringstream stream(text);
    // A number too large for an int becomes the largest int, so an absurd window size still fails
    // the range check in HasWindowSize instead of wrapping round to a small one.
    stream >> value;
    return value;
}

void SetWindowEnvironment(const ScreenOptions& options)
{
    std::ostringstream value;
    value << options.x << ' ' << options.y << ' ' << options.width << ' ' << options.height;
    // OpenSceneGraph reads this variable as x, y, width and height, for example "100 100 800 600".
    // The last argument replaces a value already in the environment, so the command line wins.
    setenv("OSG_WINDOW", value.str().c_str(), 1);
}

// A size the window system cannot make, or one big enough to exhaust the driver, fails inside
// the driver rather than with a message; such a "--window" counts as not given.
bool HasWindowSize(const ScreenOptions& options)
{
    constexpr int kMaxWindowSize = 16384;
    // Only the sizes are checked, not the position: 16384 passes, 0 and 16385 do not.
    for (const int size : {options.width, options.height})
    {
        if (size < 1 || size > kMaxWindowSize)
        {
            VELMORA_LOG_ERROR("Ignoring --window: size " << size << " is outside 1.." << kMaxWindowSize);
            return false;
        }
    }
    return true;
}

ScreenOptions ReadScreenOptions(int argc, char** argv)
{
    ScreenOptions options;
    // Index 0 is the program name.
    int index = 1;
    while (index < argc)
    {
        const std::string argument = argv[index];
        if (argument == "--screen")
        {
            // A "--screen" at the very end has no value and changes nothing; the step of two then
            // ends the loop.
            if (index + 1 < argc)
            {
                options.screen = ParseInt(argv[index + 1]);
                options.screenNamed = true;
            }
            index += 2;
        }
        else if (argument == "--window")
        {
            // Works on a copy so that a refused size leaves the position untouched too. Values
            // missing at the end keep what was set before: "--window 50 60" as the last arguments
            // gives 50, 60, 800, 600.
            ScreenOptions given = options;
            int* const values[4] = {&given.x, &given.y, &given.width, &given.height};
            for (int offset = 1; offset <= 4 && index + offset < argc; ++offset)
            {
                *values[offset - 1] = ParseInt(argv[index + offset]);
            }
            if (HasWindowSize(given))
            {
                options = given;
                SetWindowEnvironment(options);
            }
            // Skips the option and its four places whatever they hold, even when the window was
            // refused. A word among them counts as 0, so "--window 50 60 wide 600" has width 0 and
            // is ignored as a whole.
            index += 5;
        }
        else
        {
            ++index;
        }
    }
    return options;
}

osg::ref_ptr<osg::GraphicsContext::Traits> MakeTraits(const ScreenOptions& options)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits =
        new osg::GraphicsContext::Traits(osg::DisplaySettings::instance().get());
    traits->windowDecoration = true;
    traits->doubleBuffer = true;
    traits->sharedContext = nullptr;
    traits->x = options.x;
    traits->y = options.y;
    traits->width = options.width;
    traits->height = options.height;
    // Without "--screen" the traits keep the screen number they were constructed with.
    if (options.screenNamed)
    {
        traits->screenNum = options.screen;
    }
    return traits;
}

OSGSystemInterface* GetOSGSystemInterface()
{
    // Null when no system interface is installed or when it is of another type; callers have to
    // test for it.
    return dynamic_cast<OSGSystemInterface*>(Velmora::GetSystemInterface());
}

void AddStatsHandlers(osgViewer::ViewerBase& viewer)
{
    osgViewer::ViewerBase::Views views;
    // With true, only views with a valid camera are returned. Each of them gets a handler of its
    // own.
    viewer.getViews(views, true);
    for (osgViewer::View* view : views)
    {
        osg::ref_ptr<osgViewer::StatsHandler> stats = new osgViewer::StatsHandler;
        stats->setKeyEventTogglesOnScreenStats(StatsToggleKey);
        stats->setKeyEventPrintsOutStats(StatsPrintKey);
        view->addEventHandler(stats.get());
    }
}

}  // namespace

// Returns false only when the screen set-up fails; the interfaces installed up to then stay
// installed. Problems with data paths or views do not show in the result.
bool InitOSGViewer(int argc, char** argv, osgViewer::ViewerBase& viewer, Velmora::EntityManager& entityManager,
                   bool addStatsHandlers, bool requireDataPaths, bool addConsoleLog, osg::Group* root)
{
    // Only a root made here is held, so that a failed start-up frees it again; the host's root is
    // borrowed: it may have no other reference, and letting go of one would delete it.
    const osg::ref_ptr<osg::Group> madeRoot = root == nullptr ? new osg::Group : nullptr;
    // A root made here outlives this function only through the references that the scene set-up
    // takes to it.
    osg::Group* sceneRoot = root != nullptr ? root : madeRoot.get();
    if (addConsoleLog)
    {
        Velmora::LogManager::GetInstance()->AddListener(new Velmora::ConsoleLogHandler);
    }

    Velmora::MessagePump& pump = entityManager.GetMessagePump();
    auto* systemInterface = new OSGSystemInterface(pump, argc, const_cast<const char**>(argv));
    Velmora::SetSystemInterface(systemInterface);
    Velmora::SetInputInterface(new OSGInputInterface(pump));
    Velmora::SetWindowInterface(new OSGWindowInterface(entityManager));

    Velmora::SetupDataPaths(argc, argv, requireDataPaths);
    Velmora::AddDefaultEntitySystemsAndFactories(argc, argv, entityManager);
    VelmoraOSG::RegisterStandardFactories(*Velmora::ComponentPluginManager::GetInstance());
    // Must come before DoScreenSetup, which refuses to open a window while the system interface
    // has no viewer.
    systemInterface->SetViewer(&viewer);

    if (!DoScreenSetup(argc, argv, viewer, entityManager))
    {
        VELMORA_LOG_ERROR("Error setting up screens! exiting");
        return false;
    }
    // The result needs no test: it is false only for a null root, and sceneRoot is never null
    // here.
    SetupSceneGraph(viewer, entityManager, sceneRoot);
    Velmora::SetDebugDrawInterface(new OSGDebugDrawInterface(entityManager, 0));
    if (addStatsHandlers)
    {
        AddStatsHandlers(viewer);
    }
    // Queued last, so a start-up that failed to open its window leaves no start message in the
    // pump.
    pump.EnqueueMessage(Velmora::StartSystemMessage(), 0.0);
    return true;
}

// The viewer is reached through the system interface, so a caller other than InitOSGViewer has to
// install the interfaces and set the viewer there first.
bool DoScreenSetup(int argc, char** argv, osgViewer::ViewerBase& /*viewer*/, Velmora::EntityManager& /*entityManager*/)
{
    const ScreenOptions options = ReadScreenOptions(argc, argv);

    auto* windowInterface = dynamic_cast<OSGWindowInterface*>(Velmora::GetWindowInterface());
    OSGSystemInterface* systemInterface = GetOSGSystemInterface();
    if (windowInterface == nullptr || systemInterface == nullptr || systemInterface->GetViewer() == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot open window: window interface, system interface or viewer not installed!");
        return false;
    }
    // OpenWindow takes no size or position, so the traits have to be in place before it is called.
    windowInterface->SetTraits(MakeTraits(options).get());

    unsigned int contextId = 0;
    if (!windowInterface->OpenWindow(WindowName, contextId))
    {
        VELMORA_LOG_ERROR("Could not open window, exiting!");
        return false;
    }
    // Naming a screen asks for fullscreen on it; "--window" alone leaves an ordinary decorated
    // window. The context id comes from OpenWindow, so this cannot move further up.
    if (options.screenNamed)
    {
        windowInterface->SetFullscreen(contextId, true);
    }
    return true;
}

// False only for a null root. A missing interface or view is logged and the rest goes on, so the
// entity systems and the root entity exist even when nothing is displayed.
bool SetupSceneGraph(osgViewer::ViewerBase& viewer, Velmora::EntityManager& entityManager, osg::Group* root)
{
    if (root == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot set up the scene graph without a root group!");
        return false;
    }
    OSGSystemInterface* systemInterface = GetOSGSystemInterface();
    if (systemInterface == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot hang the scene root into a view: system interface not installed!");
    }
    else
    {
        // A viewer set earlier is kept; the one passed in is only a fallback for callers that have
        // not set any.
        if (systemInterface->GetViewer() == nullptr)
        {
            systemInterface->SetViewer(&viewer);
        }
        systemInterface->InstallUpdateCallback(root);
        osgViewer::View* view = systemInterface->GetPrimaryView();
        if (view == nullptr)
        {
            VELMORA_LOG_ERROR("Cannot hang the scene root into a view: the viewer has no valid view!");
        }
        else
        {
            view->setSceneData(root);
            auto* inputInterface = dynamic_cast<OSGInputInterface*>(Velmora::GetInputInterface());
            if (inputInterface == nullptr)
            {
                VELMORA_LOG_ERROR("Cannot handle input events: input interface not installed!");
            }
            else
            {
                view->addEventHandler(inputInterface->GetEventHandler());
            }
        }
    }

    Velmora::ComponentPluginManager& plugins = *Velmora::ComponentPluginManager::GetInstance();
    // These must run before the root entity is made: creating it needs the attach point system for
    // its component and the layer system to find layers that are waiting for a root.
    plugins.StartEntitySystem(entityManager, LayerAttachPointSystem::TYPE);
    plugins.StartEntitySystem(entityManager, LayerSystem::TYPE);
    plugins.StartEntitySystem(entityManager, CameraSystem::TYPE);

    LayerAttachPointSystem* attachPoints = nullptr;
    if (!entityManager.GetES(attachPoints) || attachPoints == nullptr)
    {
        VELMORA_LOG_ERROR("Cannot create the scene root entity: layer attach point system not running!");
        return true;
    }
    attachPoints->CreateSceneGraphRootEntity(root);
    return true;
}

}  // namespace VelmoraOSG
