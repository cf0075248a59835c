/*
 * Opens a window through the framework, loads a scene and drives it frame by frame, optionally
 * with mouse and keyboard control or a screenshot at the end. Start must succeed before Run: it
 * creates the camera, registers the input collector, loads the maps and gives the scene's
 * animations, shaders and path riders their first state. Each frame, input gathered during event
 * traversal is applied afterwards, riders are moved, and only then are the tick messages sent and
 * the picture drawn. The selected entity is shared state: it carries a dragger and a box, is left
 * alone by the path movement, and is deselected before it is deleted or the maps are saved.
 */
#include "examplehost.h"

#include <Velmora/assetreader.h>
#include <Velmora/debugdrawinterface.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/inputinterface.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>
#include <Velmora/windowinterface.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/groundclampingcomponent.h>
#include <VelmoraOSG/initosgviewer.h>
#include <VelmoraOSG/layercomponent.h>
#include <VelmoraOSG/lightcomponent.h>
#include <VelmoraOSG/manipulatorcomponent.h>
#include <VelmoraOSG/nodecomponent.h>
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/osganimationcomponent.h>
#include <VelmoraOSG/pathcomponent.h>
#include <VelmoraOSG/pickshapecomponent.h>
#include <VelmoraOSG/shadercomponent.h>
#include <VelmoraOSG/transformcomponent.h>

#include <osg/Camera>
#include <osg/Image>
#include <osg/Program>
#include <osg/Shader>
#include <osgAnimation/BasicAnimationManager>
#include <osgDB/WriteFile>
#include <osgViewer/CompositeViewer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <list>
#include <map>
#include <vector>

namespace VelmoraExample {

namespace {

/// Units per second along a path.
constexpr double kRideSpeed = 1.5;
/// Simulated seconds per frame of a run that saves a screenshot.
constexpr float kScreenshotStep = 1.0f / 60.0f;
/// Radians per second of the arrow keys, and per normalised unit of pointer motion.
constexpr double kKeyTurnRate = 1.2;
constexpr double kPointerTurnRate = 2.0;
/// Share of the distance that one wheel step or a second of Page_Up / Page_Down changes.
constexpr double kZoomStep = 0.1;
/// Units per second of the W, A, S, D keys, per unit of distance to the target.
constexpr double kMoveRate = 0.5;
// ShowControls draws these with a fixed loop of three, so a line added here also needs that loop
// changed.
const char* const kControls[] = {"right drag / arrows: orbit    wheel / Page_Up / Page_Down: zoom",
                                 "W A S D: move    click: select    drag a handle: move",
                                 "Delete: remove    F5: save    Space: pause    Esc: quit"};

// The whole text has to be one finite number. Empty text fails because strtod leaves end at the
// start, "1.5x" fails because end stops at the x, and "inf", "nan" or an overflowing "1e999" fail
// the isfinite test. The value is written even when the result is false.
bool ReadNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

/// Remembers the context id of the first window the framework opens.
class WindowWatcher
{
public:
    // Has to be constructed before the viewer is initialised, since the message is sent while the
    // window opens and would otherwise be missed.
    explicit WindowWatcher(Velmora::MessagePump& pump)
        : mPump(pump)
        , mHandler(this, &WindowWatcher::OnWindowCreated)
    {
        mPump.RegisterForMessages(Velmora::WindowCreatedMessage::TYPE, mHandler, Velmora::MessagePump::PRIORITY_DEFAULT,
                                  "WindowWatcher::OnWindowCreated");
    }

    // The pump outlives the watcher, which is a local of Start, so the handler must be withdrawn
    // before it goes out of scope.
    ~WindowWatcher() { mPump.UnregisterForMessages(Velmora::WindowCreatedMessage::TYPE, mHandler); }

    // The handler holds this object's address, so a copy would carry a delegate that still calls
    // the first object.
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    bool HasWindow() const { return mHasWindow; }
    unsigned GetContextId() const { return mContextId; }

private:
    void OnWindowCreated(const Velmora::Message& message)
    {
        // Further windows are ignored, so the id stays that of the first one.
        if (mHasWindow)
        {
            return;
        }
        mHasWindow = true;
        mContextId = message.GetUInt(Velmora::WindowCreatedMessage::ContextIdId);
    }

    Velmora::MessagePump& mPump;
    Velmora::MessageHandlerDelegate mHandler;
    bool mHasWindow = false;
    unsigned mContextId = 0;
};

// Looks up a component by its class's TYPE and returns null when the entity has none or the cast
// fails. With searchDerived a base class can be asked for, as is done for TransformComponent,
// where the entity holds some concrete kind of transform.
template <typename T>
T* FindComponent(Velmora::EntityManager& entityManager, Velmora::EntityId id, bool searchDerived = false)
{
    Velmora::Component* component = nullptr;
    if (!entityManager.GetComponent(id, T::TYPE, component, searchDerived))
    {
        return nullptr;
    }
    return dynamic_cast<T*>(component);
}

// Returns the ids in a list of its own, so the caller can go on to change components while walking
// it. A type without a running system gives an empty list, which callers treat like a scene
// without such entities.
std::list<Velmora::EntityId> EntitiesOf(Velmora::EntityManager& entityManager, Velmora::ComponentType type)
{
    std::list<Velmora::EntityId> ids;
    if (Velmora::EntitySystem* system = entityManager.GetEntitySystem(type))
    {
        system->GetEntitiesInSystem(ids);
    }
    return ids;
}

/// A program of the two shader files; null, with the reason on stderr, when one cannot be read.
osg::ref_ptr<osg::Program> ReadProgram(const std::string& name)
{
    // The name doubles as the file stem: "water" would read shaders/water.vert and
    // shaders/water.frag. If the second file fails, the half-built program is released by its
    // ref_ptr.
    osg::ref_ptr<osg::Program> program = new osg::Program;
    program->setName(name);
    const std::pair<osg::Shader::Type, std::string> files[] = {{osg::Shader::VERTEX, "shaders/" + name + ".vert"},
                                                                {osg::Shader::FRAGMENT, "shaders/" + name + ".frag"}};
    for (const auto& file : files)
    {
        std::string source;
        if (Velmora::ReadShaderAsset(file.second, Velmora::AssetUser{"ExampleHost", "TopLevelMaterialName"}, source) !=
            Velmora::AssetStatus::Read)
        {
            std::cerr << "The shader " << file.second << " could not be read.\n";
            return nullptr;
        }
        program->addShader(new osg::Shader(file.first, source));
    }
    return program;
}

}  // namespace

/// Reads the back buffer into an image after the camera has drawn, once armed.
class FrameGrabber : public osg::Camera::DrawCallback
{
public:
    void Arm() { mArmed = true; }
    // Hands over the grabbed image and forgets it, so a second call returns null until another
    // frame is grabbed. An image without pixel data also counts as none, which lets the caller
    // test one condition for failure.
    osg::ref_ptr<osg::Image> TakeImage()
    {
        osg::ref_ptr<osg::Image> image = mImage;
        mImage = nullptr;
        return image.valid() && image->data() != nullptr ? image : nullptr;
    }

    // The draw callback is const in the toolkit's interface, which is why the two members it
    // changes are mutable.
    void operator()(osg::RenderInfo& renderInfo) const override
    {
        if (!mArmed)
        {
            return;
        }
        // Disarmed before anything else can return, so one Arm gives at most one read, even when
        // the camera turns out to have no viewport.
        mArmed = false;
        const osg::Viewport* viewport = renderInfo.getCurrentCamera()->getViewport();
        if (viewport == nullptr)
        {
            return;
        }
        mImage = new osg::Image;
        mImage->readPixels(static_cast<int>(viewport->x()), static_cast<int>(viewport->y()),
                           static_cast<int>(viewport->width()), static_cast<int>(viewport->height()), GL_RGB,
                           GL_UNSIGNED_BYTE);
    }

protected:
    // Protected because the object is reference counted: it has to live on the heap and be
    // released through a ref_ptr.
    ~FrameGrabber() override = default;

private:
    mutable bool mArmed = false;
    mutable osg::ref_ptr<osg::Image> mImage;
};

/// Collects what the user did during a frame's event traversal, for the host to act on after
/// it: the framework calls it while the viewer's events are dispatched, when entities must not
/// come and go yet.
class HostInput : public Velmora::InputCallbackInterface
{
public:
    explicit HostInput(unsigned contextId)
        : mContextId(contextId)
    {
    }

    bool KeyDown(const std::string& name, bool, unsigned int contextId) override
    {
        if (contextId == mContextId)
        {
            // Keys are queued in order, so two presses of Space within one frame toggle the pause
            // twice.
            keys.push_back(name);
        }
        return false;
    }

    /// A press that a dragger took is no click.
    bool MouseButtonDown(int button, bool handled, unsigned int contextId) override
    {
        if (contextId == mContextId && button == 0 && !handled)
        {
            // The button event carries no position, so the click takes the last one MouseMove
            // stored. Should several clicks fall in one frame, the last one wins.
            clicked = true;
            clickX = mPointerX;
            clickY = mPointerY;
        }
        return false;
    }

    bool MouseWheel(int direction, bool, unsigned int contextId) override
    {
        if (contextId == mContextId)
        {
            wheel += direction;
        }
        return false;
    }

    bool MouseMove(float x, float y, bool, unsigned int contextId) override
    {
        if (contextId != mContextId)
        {
            return false;
        }
        const Velmora::InputInterface* input = Velmora::GetInputInterface();
        // Motion counts as orbiting only while button 1 is down, the right button of the controls
        // text. The differences are summed, so several small moves in one frame turn the camera as
        // far as one large move.
        if (input != nullptr && input->GetMouseButton(1, contextId))
        {
            orbitX += x - mPointerX;
            orbitY += y - mPointerY;
        }
        // Updated after the differences are taken, and also without a button held, so that a drag
        // starts from where the pointer is and not from where the last drag ended.
        mPointerX = x;
        mPointerY = y;
        return false;
    }

    // Run once per frame after the input has been applied, otherwise the same wheel steps and
    // drags would act again. The pointer position is deliberately kept, as the next motion is
    // measured from it.
    void Clear()
    {
        keys.clear();
        clicked = false;
        wheel = 0;
        orbitX = 0.0;
        orbitY = 0.0;
    }

    std::vector<std::string> keys;
    bool clicked = false;
    float clickX = 0.0f;
    float clickY = 0.0f;
    int wheel = 0;
    double orbitX = 0.0;
    double orbitY = 0.0;

private:
    unsigned mContextId;
    float mPointerX = 0.0f;
    float mPointerY = 0.0f;
};

// Fills the options from the command line and stops with false at the first bad one, leaving those
// already read in place. Only the host's own options are checked here; whether a scene was given
// is left to the caller.
bool ReadHostOptions(int argc, char** argv, HostOptions& options)
{
    // The framework's options and the most values each takes; the framework reads them itself.
    const std::map<std::string, int> frameworkOptions = {
        {"--screen", 1}, {"--window", 4}, {"--projectAssets", 1}, {"--baseAssets", 1}};
    // Each name maps to the field it fills, so a new option with one text value needs only an
    // entry here.
    const std::map<std::string, std::string*> textOptions = {
        {"--scene", &options.scene}, {"--screenshot", &options.screenshot}, {"--save-folder", &options.saveFolder}};
    for (int index = 1; index < argc; ++index)
    {
        const std::string option = argv[index];
        // Counts the arguments after the option itself. It is taken before index moves on, so the
        // checks below compare against the full number of values that were available.
        const int remaining = argc - index - 1;
        const auto framework = frameworkOptions.find(option);
        const auto text = textOptions.find(option);
        if (option.empty())
        {
            continue;
        }
        if (framework != frameworkOptions.end())
        {
            // Skips the values without looking at them: "--window 0 0 800 600" moves index on by
            // four. The min keeps it within argv when fewer values follow.
            index += std::min(framework->second, remaining);
        }
        else if (option == "--interactive")
        {
            options.interactive = true;
        }
        else if (option == "--paused")
        {
            options.paused = true;
        }
        else if (option == "--eye" || option == "--target")
        {
            osg::Vec3d& point = option == "--eye" ? options.eye : options.target;
            for (int axis = 0; axis < 3; ++axis)
            {
                // The count is tested before index is increased, so argv is not read past its end.
                // A negative coordinate such as -5 is read as a value here and never reaches the
                // option tests.
                if (remaining < 3 || !ReadNumber(argv[++index], point[axis]))
                {
                    std::cerr << option << " takes three numbers.\n";
                    return false;
                }
            }
        }
        else if (text != textOptions.end())
        {
            if (remaining < 1)
            {
                std::cerr << option << " takes a value.\n";
                return false;
            }
            *text->second = argv[++index];
        }
        else if (option == "--frames")
        {
            double frames = 0.0;
            if (remaining < 1 || !ReadNumber(argv[++index], frames) || frames < 0.0)
            {
                std::cerr << "--frames takes a count.\n";
                return false;
            }
            // The fraction is dropped, so 2.7 gives 2 frames. Zero is accepted and means no limit
            // in Run.
            options.frames = static_cast<long>(frames);
        }
        else
        {
            // A misspelled option would otherwise be passed over, and its value taken for nothing.
            std::cerr << "Unknown option: " << option << "\n";
            return false;
        }
    }
    return true;
}

ExampleHost::ExampleHost(osgViewer::CompositeViewer& viewer)
    : mViewer(viewer)
    , mEntityManager(std::make_unique<Velmora::EntityManager>())
    , mGrabber(new FrameGrabber)
{
}

ExampleHost::~ExampleHost()
{
    // Entities leave the scene while the systems that placed them still run.
    if (mMapSystem != nullptr)
    {
        // The map system is null when Start failed before reaching the scene, and then there is
        // nothing to unload.
        mMapSystem->UnloadScene();
    }
    // The entity manager goes before the interfaces, so its systems can still reach them while
    // shutting down. The map system pointer came from this manager and must not be used from here
    // on.
    mEntityManager.reset();
    // Each interface is deleted and its global pointer then cleared, so that a later Get call
    // finds null and not a dead object. Deleting null does nothing, so this also holds after a
    // Start that failed early.
    delete Velmora::GetDebugDrawInterface();
    Velmora::SetDebugDrawInterface(nullptr);
    delete Velmora::GetWindowInterface();
    Velmora::SetWindowInterface(nullptr);
    delete Velmora::GetInputInterface();
    Velmora::SetInputInterface(nullptr);
    delete Velmora::GetSystemInterface();
    Velmora::SetSystemInterface(nullptr);
}

// Each step builds on the one before: the window gives the context id that the input collector and
// the camera need, and the scene is loaded last. On failure it returns false at once and leaves
// the tidying up to the destructor.
bool ExampleHost::Start(int argc, char** argv, const HostOptions& options)
{
    mOptions = options;
    mPaused = options.paused;
    WindowWatcher windowWatcher(mEntityManager->GetMessagePump());
    if (!VelmoraOSG::InitOSGViewer(argc, argv, mViewer, *mEntityManager, true, false, true, nullptr) ||
        !windowWatcher.HasWindow())
    {
        std::cerr << "The window could not be opened.\n";
        return false;
    }
    mContextId = windowWatcher.GetContextId();
    // Escape goes through the input interface like every other key.
    mViewer.setKeyEventSetsDone(0);
    mInput = new HostInput(mContextId);
    Velmora::GetInputInterface()->AddInputCallback(mInput);
    if (options.interactive && Velmora::GetDebugDrawInterface() != nullptr)
    {
        // The controls are shown as debug text.
        Velmora::GetDebugDrawInterface()->SetEnabled(true);
    }

    Velmora::Entity* entity = nullptr;
    Velmora::Component* component = nullptr;
    if (!mEntityManager->CreateEntity(entity) ||
        !mEntityManager->CreateComponent(entity->GetId(), VelmoraOSG::CameraComponent::TYPE, component))
    {
        std::cerr << "The camera could not be created.\n";
        return false;
    }
    mCamera = entity->GetId();
    const osg::Vec3d offset = options.eye - options.target;
    mTarget = options.target;
    // The camera is kept as a target, a distance and two angles. An eye 10 units from the target
    // along negative y gives distance 10, heading 0 and pitch 0, and SetUpCamera turns these back
    // into the same eye. The minimum of 1 avoids dividing by zero when eye and target coincide.
    mDistance = std::max(offset.length(), 1.0);
    mHeading = std::atan2(offset.x(), -offset.y());
    // Clamped because rounding could push the quotient just past 1, where asin returns NaN.
    mPitch = std::asin(std::min(std::max(offset.z() / mDistance, -1.0), 1.0));
    SetUpCamera();

    mMapSystem = dynamic_cast<Velmora::MapSystem*>(mEntityManager->GetEntitySystem(Velmora::MapComponent::TYPE));
    if (mMapSystem == nullptr || !mMapSystem->LoadScene(options.scene))
    {
        std::cerr << "The scene " << options.scene << " could not be loaded.\n";
        return false;
    }
    BringSceneToLife();
    if (!mViewer.isRealized())
    {
        // Realized after loading, unless initialisation has already done so.
        mViewer.realize();
    }
    return true;
}

VelmoraOSG::CameraComponent* ExampleHost::GetCamera() const
{
    return FindComponent<VelmoraOSG::CameraComponent>(*mEntityManager, mCamera);
}

void ExampleHost::SetUpCamera()
{
    VelmoraOSG::CameraComponent* camera = GetCamera();
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The aspect ratio is taken from the window only while the camera has no context yet, and the
    // height test guards the division. An 800 by 600 window gives 1.33.
    if (camera->GetContextId() < 0 &&
        Velmora::GetWindowInterface()->GetWindowGeometry(mContextId, x, y, width, height) && height > 0)
    {
        camera->SetAspectRatio(static_cast<double>(width) / height);
    }
    // The inverse of the angles taken in Start: heading turns the eye around the vertical z axis,
    // pitch lifts it, and the distance scales the unit vector. With heading 0, pitch 0.5 and
    // distance 10 the eye is about 8.8 units back and 4.8 up.
    const osg::Vec3d eye = mTarget + osg::Vec3d(std::sin(mHeading) * std::cos(mPitch),
                                                -std::cos(mHeading) * std::cos(mPitch), std::sin(mPitch)) *
                                         mDistance;
    camera->SetPosition(eye);
    camera->SetEyeDirection(mTarget - eye);
    camera->Finished();
    if (camera->GetContextId() < 0)
    {
        // Comes after position and aspect ratio are set, so the camera is already placed when it
        // is attached. Later calls skip this and only move it.
        camera->SetContextId(static_cast<int>(mContextId));
    }
}

void ExampleHost::BringSceneToLife()
{
    Velmora::EntityManager& entityManager = *mEntityManager;
    // A scene with lights of its own is lit by them alone: the headlight would light it from the
    // camera, and the shadows would take it for the sun.
    if (!EntitiesOf(entityManager, VelmoraOSG::LightComponent::TYPE).empty())
    {
        osgViewer::ViewerBase::Views views;
        mViewer.getViews(views);
        for (osgViewer::View* view : views)
        {
            view->setLightingMode(osg::View::NO_LIGHT);
        }
    }
    for (Velmora::EntityId id : EntitiesOf(entityManager, VelmoraOSG::OSGAnimationComponent::TYPE))
    {
        auto* animation = FindComponent<VelmoraOSG::OSGAnimationComponent>(entityManager, id);
        osgAnimation::BasicAnimationManager* manager =
            animation == nullptr ? nullptr : animation->GetAnimationManager();
        // The first animation in the list is played, since front() on an empty list would be
        // undefined.
        if (manager != nullptr && !manager->getAnimationList().empty())
        {
            manager->playAnimation(manager->getAnimationList().front().get());
        }
    }

    VelmoraOSG::ShaderSystem* shaders = nullptr;
    if (entityManager.GetES(shaders))
    {
        for (Velmora::EntityId id : EntitiesOf(entityManager, VelmoraOSG::ShaderComponent::TYPE))
        {
            const std::string name = shaders->GetComponent(id)->GetTopLevelMaterialName();
            if (name.empty())
            {
                continue;
            }
            // Entities naming the same program share one: the first reads the files and registers
            // it, the others find it here. When the files cannot be read the entity is skipped and
            // keeps its look, and the rest of the scene still gets its shaders.
            if (shaders->GetProgram(name) == nullptr)
            {
                osg::ref_ptr<osg::Program> program = ReadProgram(name);
                if (!program.valid())
                {
                    continue;
                }
                shaders->AddProgram(name, program.get());
            }
            shaders->ApplyShader(id);
        }
    }

    // Each ground-clamped entity rides the path that starts nearest to it; paths hang in the
    // world's frame.
    const std::list<Velmora::EntityId> paths = EntitiesOf(entityManager, VelmoraOSG::PathComponent::TYPE);
    for (Velmora::EntityId id : EntitiesOf(entityManager, VelmoraOSG::GroundClampingComponent::TYPE))
    {
        const auto* transform = FindComponent<VelmoraOSG::TransformComponent>(entityManager, id, true);
        Velmora::EntityId nearest = 0;
        double nearestDistance = 0.0;
        for (Velmora::EntityId path : paths)
        {
            const auto* component = FindComponent<VelmoraOSG::PathComponent>(entityManager, path);
            // A path needs two vertices to have a direction, so shorter ones are passed over, as
            // they are in Ride.
            if (transform == nullptr || component == nullptr || component->GetNumVertices() < 2)
            {
                continue;
            }
            const double distance = (osg::Vec3d(component->GetVertex(0)) - transform->GetTranslation()).length();
            // Zero stands for no path chosen yet, so the first usable path is taken whatever its
            // distance. With starts 8 and 3 units away the second one wins; on a tie the earlier
            // path stays.
            if (nearest == 0 || distance < nearestDistance)
            {
                nearest = path;
                nearestDistance = distance;
            }
        }
        if (nearest != 0)
        {
            // The ride starts at distance 0, so the first moving frame puts the entity at the
            // beginning of its path, wherever the map had placed it.
            mRiders[id] = PathRide{nearest, 0.0};
        }
    }
}

// Returns the process exit code: 0, or 1 when a screenshot was asked for and could not be made,
// which includes a window closed before the last frame.
int ExampleHost::Run()
{
    osg::ref_ptr<osg::Image> image;
    const long frames = mOptions.frames;
    for (long frame = 0; !Done() && (frames <= 0 || frame < frames); ++frame)
    {
        // Only the last frame is grabbed: with 3 frames, frames 0 and 1 are drawn normally and
        // frame 2 through CaptureFrame.
        if (!mOptions.screenshot.empty() && frame + 1 == frames)
        {
            image = CaptureFrame();
        }
        else
        {
            Frame();
        }
    }
    if (mOptions.screenshot.empty())
    {
        return 0;
    }
    if (!image.valid() || !osgDB::writeImageFile(*image, mOptions.screenshot))
    {
        std::cerr << "The screenshot " << mOptions.screenshot << " could not be written.\n";
        return 1;
    }
    std::cout << "Wrote " << mOptions.screenshot << "\n";
    return 0;
}

// The order matters. Events fill the input collector, ApplyInput acts on it once dispatching is
// over, and riders move before the update traversal and the tick, so the systems see this frame's
// positions when they run.
void ExampleHost::Frame()
{
    Velmora::SystemInterface& system = *Velmora::GetSystemInterface();
    // A screenshot is the same picture on every run: its simulation time follows the frame count,
    // so what moves has moved as far whatever the frames cost.
    const bool fixedStep = !mOptions.screenshot.empty();
    // Computed from the count and not added up, so rounding errors do not build up: frame 60 is at
    // one second.
    const double frameTime = static_cast<double>(mFrameCount) * kScreenshotStep;
    ++mFrameCount;
    if (fixedStep)
    {
        mViewer.advance(frameTime);
    }
    else
    {
        mViewer.advance();
    }
    mViewer.eventTraversal();
    // A long frame (the first, after loading) moves nothing further than a tenth of a second.
    ApplyInput(std::min(system.GetDeltaRealTime(), 0.1f));
    Ride(fixedStep ? kScreenshotStep : std::min(system.GetDeltaSimTime(), 0.1f));
    mViewer.updateTraversal();
    auto* osgSystem = dynamic_cast<VelmoraOSG::OSGSystemInterface*>(&system);
    if (fixedStep && osgSystem != nullptr)
    {
        // The frame messages carry the step too, not the clock's.
        osgSystem->SetTimeValues(frameTime, kScreenshotStep, system.GetDeltaRealTime(),
                                 system.GetSimulationClockTime());
    }
    system.EmitTickMessagesAndQueuedMessages();
    if (mOptions.interactive)
    {
        // After the tick, which clears the debug drawing of the frame before.
        ShowControls();
    }
    mViewer.renderingTraversals();
    system.EmitPostUpdateMessage();
}

bool ExampleHost::Done() const
{
    return mEscaped || mViewer.done();
}

// The callback is attached for this one frame only. Taking the image right after Frame relies on
// the drawing having finished by then, which the caller's single-threaded viewer ensures.
osg::ref_ptr<osg::Image> ExampleHost::CaptureFrame()
{
    VelmoraOSG::CameraComponent* camera = GetCamera();
    camera->GetCamera()->setFinalDrawCallback(mGrabber.get());
    mGrabber->Arm();
    Frame();
    camera->GetCamera()->setFinalDrawCallback(nullptr);
    return mGrabber->TakeImage();
}

// Keys are handled first, then the click, then the camera. Escape works without interactive mode,
// while the other input is dropped there, so a scripted run keeps its view.
void ExampleHost::ApplyInput(float deltaTime)
{
    HostInput& input = *mInput;
    for (const std::string& key : input.keys)
    {
        if (key == "Escape")
        {
            mEscaped = true;
        }
        else if (!mOptions.interactive)
        {
            continue;
        }
        else if (key == "Delete" && mSelected != 0)
        {
            // Keys come before the click, so Delete acts on the entity selected in an earlier
            // frame, not on one clicked in this frame.
            Delete(mSelected);
        }
        else if (key == "F5")
        {
            SaveMaps();
        }
        else if (key == "Space")
        {
            mPaused = !mPaused;
        }
    }
    if (!mOptions.interactive)
    {
        input.Clear();
        return;
    }

    if (input.clicked)
    {
        const Velmora::EntityId picked = Velmora::GetWindowInterface()->PickEntity(
            input.clickX, input.clickY, VelmoraOSG::NodeMaskPickable, mContextId, false);
        // Clicking the selected entity again keeps its dragger and does not rebuild it.
        if (picked != mSelected)
        {
            Select(picked);
        }
    }

    const Velmora::InputInterface& keys = *Velmora::GetInputInterface();
    const auto held = [&](const char* name) { return keys.GetKey(name, mContextId) ? 1.0 : 0.0; };
    // Held keys are rates and are scaled by the frame time, while pointer motion is already an
    // amount and is not. One second of Right turns by 1.2 radians at any frame rate.
    mHeading += (held("Right") - held("Left")) * kKeyTurnRate * deltaTime - input.orbitX * kPointerTurnRate;
    mPitch += (held("Up") - held("Down")) * kKeyTurnRate * deltaTime - input.orbitY * kPointerTurnRate;
    // The lower limit keeps the eye slightly above the target. The upper one stays short of a
    // quarter turn, 1.57, where the camera would look straight down and the heading would no
    // longer show in its direction.
    mPitch = std::min(std::max(mPitch, 0.05), 1.5);
    // Zooming multiplies, so it feels alike near and far: from 10 units one wheel step goes to 9,
    // a step back to about 11.1. A held key counts as five steps a second, leaving 0.9 to the
    // fifth, about 59%, after one second.
    mDistance *= std::pow(1.0 - kZoomStep, input.wheel + (held("Page_Up") - held("Page_Down")) * deltaTime * 5.0);
    mDistance = std::min(std::max(mDistance, 2.0), 200.0);
    const double forward = held("w") - held("s");
    const double sideways = held("d") - held("a");
    // Movement stays in the ground plane however steeply the camera looks down. At heading 0 the
    // eye sits on the negative y side, so ahead is positive y and right is positive x.
    const osg::Vec3d ahead(-std::sin(mHeading), std::cos(mHeading), 0.0);
    const osg::Vec3d right(std::cos(mHeading), std::sin(mHeading), 0.0);
    // Speed grows with the distance, so the view shifts at a similar pace at any zoom: 10 units
    // away, W moves the target 5 units a second.
    mTarget += (ahead * forward + right * sideways) * kMoveRate * mDistance * deltaTime;
    input.Clear();
    SetUpCamera();
}

void ExampleHost::Ride(float deltaTime)
{
    for (auto& rider : mRiders)
    {
        const Velmora::EntityId id = rider.first;
        // Looked up anew each frame, because either entity may have been removed since; a rider
        // whose path is gone just stays where it is.
        const auto* path = FindComponent<VelmoraOSG::PathComponent>(*mEntityManager, rider.second.path);
        auto* transform = FindComponent<VelmoraOSG::TransformComponent>(*mEntityManager, id, true);
        const unsigned long count = path == nullptr ? 0 : path->GetNumVertices();
        // A selected rider is held still so the path does not pull it away from the user's
        // dragger. Its distance is kept, so on release it returns to the path where it left off.
        if (transform == nullptr || count < 2 || mPaused || id == mSelected)
        {
            continue;
        }
        double length = 0.0;
        for (unsigned long index = 1; index < count; ++index)
        {
            length += (path->GetVertex(index) - path->GetVertex(index - 1)).length();
        }
        // If the vertices all coincide the length is 0, and fmod by zero would turn the stored
        // distance into NaN for good.
        if (length <= 0.0)
        {
            continue;
        }
        // Wraps around, so the ride starts over at the first vertex: on a path of length 7, 6.95
        // plus 0.15 becomes 0.1.
        rider.second.distance = std::fmod(rider.second.distance + kRideSpeed * deltaTime, length);
        double along = rider.second.distance;
        for (unsigned long index = 1; index < count; ++index)
        {
            const osg::Vec3d from = path->GetVertex(index - 1);
            const osg::Vec3d step = osg::Vec3d(path->GetVertex(index)) - from;
            // Uses up whole segments until the rest falls inside one. For vertices (0,0), (3,0),
            // (3,4) and distance 5, the first segment takes 3 and the remaining 2 lie on the
            // second, giving (3,2). The last segment accepts what is left, so rounding cannot
            // leave the rider without a position.
            if (along > step.length() && index + 1 < count)
            {
                along -= step.length();
                continue;
            }
            const osg::Vec3d position = from + step * (step.length() > 0.0 ? along / step.length() : 0.0);
            // The height stays the ground clamping's.
            transform->SetTranslation(osg::Vec3d(position.x(), position.y(), transform->GetTranslation().z()));
            // Turns about the vertical only, pointing the entity's x axis along the segment: a
            // step of (0,4) gives a quarter turn.
            transform->SetRotation(osg::Quat(std::atan2(step.y(), step.x()), osg::Vec3d(0.0, 0.0, 1.0)));
            break;
        }
    }
}

void ExampleHost::ShowControls()
{
    Velmora::DebugDrawInterface* debugDraw = Velmora::GetDebugDrawInterface();
    VelmoraOSG::CameraComponent* camera = GetCamera();
    if (debugDraw == nullptr || camera == nullptr)
    {
        return;
    }
    osg::Vec3d ahead = camera->GetEyeDirection();
    ahead.normalize();
    // Rebuilds an upright frame from the view direction: right is ahead crossed with up, and the
    // second cross product gives an up that is truly perpendicular to the view, even when the
    // camera is tilted.
    osg::Vec3d right = ahead ^ camera->GetUp();
    right.normalize();
    const osg::Vec3d up = right ^ ahead;
    // Near the bottom of the view, one line below the other.
    const double distance = 4.0;
    // Half the height of the view at that distance: a 60 degree field of view gives 4 times tan
    // 30, about 2.3 units. The lines sit at 0.72, 0.81 and 0.90 of it below the centre, so they
    // keep their place on screen when the field of view changes.
    const double halfHeight = distance * std::tan(osg::DegreesToRadians(camera->GetFieldOfView()) / 2.0);
    for (std::size_t line = 0; line < 3; ++line)
    {
        const osg::Vec3d position = camera->GetPosition() + ahead * distance - up * halfHeight * (0.72 + 0.09 * line);
        debugDraw->AddString(position, kControls[line], osg::Vec4f(1.0f, 1.0f, 1.0f, 1.0f), 0.0f, false);
    }
}

// Gives one entity the dragger and the box, after taking them from the previous one. An id of 0 or
// an entity without a pick shape therefore just clears the selection.
void ExampleHost::Select(Velmora::EntityId id)
{
    Deselect();
    if (id == 0 || FindComponent<VelmoraOSG::PickShapeComponent>(*mEntityManager, id) == nullptr)
    {
        return;
    }
    Velmora::Component* component = nullptr;
    if (!mEntityManager->CreateComponent(id, VelmoraOSG::ManipulatorComponent::TYPE, component))
    {
        return;
    }
    component->SetStringId(VelmoraOSG::ManipulatorComponent::DraggerTypeId,
                           VelmoraOSG::ManipulatorComponent::TerrainTranslateDraggerId);
    component->Finished();
    VelmoraOSG::LayerSystem* layers = nullptr;
    if (mEntityManager->GetES(layers))
    {
        layers->AddVisibleBoundingBox(id);
    }
    // Set only once the dragger exists, so a failed creation leaves nothing selected and Deselect
    // has nothing to undo.
    mSelected = id;
}

void ExampleHost::Deselect()
{
    if (mSelected == 0)
    {
        return;
    }
    VelmoraOSG::LayerSystem* layers = nullptr;
    if (mEntityManager->GetES(layers))
    {
        layers->RemoveVisibleBoundingBox(mSelected);
    }
    // Has to run while the entity still exists, which is why Delete deselects before killing it.
    mEntityManager->DeleteComponent(mSelected, VelmoraOSG::ManipulatorComponent::TYPE);
    mSelected = 0;
}

void ExampleHost::Delete(Velmora::EntityId id)
{
    if (id == mSelected)
    {
        Deselect();
    }
    // Dropped before the entity dies, so Ride does not look up a dead id every frame. The id is
    // passed by value, so it survives Deselect resetting mSelected.
    mRiders.erase(id);
    mEntityManager->RemoveFromScene(id);
    mEntityManager->KillEntity(id);
}

bool ExampleHost::SaveMaps()
{
    // The dragger is the host's, not the map's: it stays out of the file.
    const Velmora::EntityId selected = mSelected;
    Deselect();
    bool saved = true;
    for (const std::string& map : mMapSystem->GetLoadedMaps())
    {
        // Keeps only the file name: "maps/town.xml" with folder "out" becomes "out/town.xml".
        // Without a slash, find_last_of returns npos, and adding 1 wraps to 0, so the whole name
        // is used.
        const std::string file = mOptions.saveFolder + "/" + map.substr(map.find_last_of('/') + 1);
        if (mMapSystem->SaveMapAs(map, file))
        {
            std::cout << "Saved " << map << " to " << file << "\n";
        }
        else
        {
            std::cerr << "The map " << map << " could not be saved to " << file << ".\n";
            // One map that fails does not stop the others from being saved; the result is false if
            // at least one failed.
            saved = false;
        }
    }
    Select(selected);
    return saved;
}

}  // namespace VelmoraExample
