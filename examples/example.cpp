// The example host: opens a window through the framework's start-up, puts a camera on it, loads
// the scene named on the command line through the map system and runs the frame loop.
//
//   velmora_example --projectAssets <data folder> --scene <scene file>
//                   [--frames <count>] [--screenshot <file.png>] [--screen <n>] [--window x y w h]
//
// Without --frames it runs until the window is closed. --screenshot saves the last frame.
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/mapsystem.h>
#include <Velmora/messagepump.h>
#include <Velmora/property.h>
#include <Velmora/systeminterface.h>
#include <Velmora/systemmessages.h>
#include <Velmora/windowinterface.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/initosgviewer.h>

#include <osg/Camera>
#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/WriteFile>
#include <osgViewer/CompositeViewer>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

/// The host's own options; the framework reads its options from the same command line.
struct HostOptions
{
    std::string scene;
    std::string screenshot;
    long frames = 0;
};

HostOptions ReadHostOptions(int argc, char** argv)
{
    HostOptions options;
    for (int index = 1; index + 1 < argc; ++index)
    {
        const std::string option = argv[index];
        if (option == "--scene")
        {
            options.scene = argv[++index];
        }
        else if (option == "--screenshot")
        {
            options.screenshot = argv[++index];
        }
        else if (option == "--frames")
        {
            options.frames = std::strtol(argv[++index], nullptr, 10);
        }
    }
    return options;
}

/// Remembers the context id of the first window the framework opens.
class WindowWatcher
{
public:
    explicit WindowWatcher(Velmora::MessagePump& pump)
        : mPump(pump)
        , mHandler(this, &WindowWatcher::OnWindowCreated)
    {
        mPump.RegisterForMessages(Velmora::WindowCreatedMessage::TYPE, mHandler, Velmora::MessagePump::PRIORITY_DEFAULT,
                                  "WindowWatcher::OnWindowCreated");
    }

    ~WindowWatcher() { mPump.UnregisterForMessages(Velmora::WindowCreatedMessage::TYPE, mHandler); }

    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

    bool HasWindow() const { return mHasWindow; }
    unsigned GetContextId() const { return mContextId; }

private:
    void OnWindowCreated(const Velmora::Message& message)
    {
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

/// Reads the back buffer into an image after the camera has drawn, once armed.
class FrameGrabber : public osg::Camera::DrawCallback
{
public:
    void Arm() { mArmed = true; }
    const osg::Image* GetImage() const { return mImage.valid() && mImage->data() != nullptr ? mImage.get() : nullptr; }

    void operator()(osg::RenderInfo& renderInfo) const override
    {
        if (!mArmed)
        {
            return;
        }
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
    ~FrameGrabber() override = default;

private:
    mutable bool mArmed = false;
    mutable osg::ref_ptr<osg::Image> mImage;
};

/// A camera on the window's context, looking at the origin from above and behind, with the
/// window's aspect ratio.
bool CreateCamera(Velmora::EntityManager& entityManager, unsigned contextId)
{
    Velmora::Entity* entity = nullptr;
    Velmora::Component* component = nullptr;
    if (!entityManager.CreateEntity(entity) ||
        !entityManager.CreateComponent(entity->GetId(), VelmoraOSG::CameraComponent::TYPE, component))
    {
        return false;
    }
    auto* camera = static_cast<VelmoraOSG::CameraComponent*>(component);

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    if (Velmora::GetWindowInterface()->GetWindowGeometry(contextId, x, y, width, height) && height > 0)
    {
        camera->SetAspectRatio(static_cast<double>(width) / height);
    }
    camera->Get(VelmoraOSG::CameraComponent::PositionId)->SetVec3D(osg::Vec3d(0.0, -9.0, 5.0));
    camera->Get(VelmoraOSG::CameraComponent::EyeDirectionId)->SetVec3D(osg::Vec3d(0.0, 9.0, -5.0));
    camera->Finished();
    camera->SetContextId(static_cast<int>(contextId));
    return true;
}

void RunFrame(osgViewer::ViewerBase& viewer, Velmora::SystemInterface& system)
{
    viewer.advance();
    viewer.eventTraversal();
    viewer.updateTraversal();
    system.EmitTickMessagesAndQueuedMessages();
    viewer.renderingTraversals();
    system.EmitPostUpdateMessage();
}

/// Runs the host on an entity manager that the caller keeps alive for the viewer's whole life.
int Run(int argc, char** argv, const HostOptions& options, osgViewer::CompositeViewer& viewer)
{
    Velmora::EntityManager entityManager;
    WindowWatcher windowWatcher(entityManager.GetMessagePump());
    if (!VelmoraOSG::InitOSGViewer(argc, argv, viewer, entityManager, true, false, true, nullptr) ||
        !windowWatcher.HasWindow())
    {
        std::cerr << "The window could not be opened.\n";
        return 1;
    }
    if (!CreateCamera(entityManager, windowWatcher.GetContextId()))
    {
        std::cerr << "The camera could not be created.\n";
        return 1;
    }

    auto* mapSystem = dynamic_cast<Velmora::MapSystem*>(entityManager.GetEntitySystem(Velmora::MapComponent::TYPE));
    if (mapSystem == nullptr || !mapSystem->LoadScene(options.scene))
    {
        std::cerr << "The scene " << options.scene << " could not be loaded.\n";
        return 1;
    }

    if (!viewer.isRealized())
    {
        viewer.realize();
    }
    osg::ref_ptr<FrameGrabber> grabber = new FrameGrabber;
    Velmora::SystemInterface& system = *Velmora::GetSystemInterface();
    for (long frame = 0; !viewer.done() && (options.frames <= 0 || frame < options.frames); ++frame)
    {
        if (!options.screenshot.empty() && frame + 1 == options.frames)
        {
            osgViewer::ViewerBase::Cameras cameras;
            viewer.getCameras(cameras);
            if (!cameras.empty())
            {
                cameras.front()->setFinalDrawCallback(grabber.get());
                grabber->Arm();
            }
        }
        RunFrame(viewer, system);
    }

    // Entities leave the scene while the systems that placed them still run.
    mapSystem->UnloadScene();

    if (options.screenshot.empty())
    {
        return 0;
    }
    const osg::Image* image = grabber->GetImage();
    if (image == nullptr || !osgDB::writeImageFile(*image, options.screenshot))
    {
        std::cerr << "The screenshot " << options.screenshot << " could not be written.\n";
        return 1;
    }
    std::cout << "Wrote " << options.screenshot << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const HostOptions options = ReadHostOptions(argc, argv);
    if (options.scene.empty())
    {
        std::cerr << "Usage: " << argv[0]
                  << " --projectAssets <data folder> --scene <scene file> [--frames <count>]"
                     " [--screenshot <file.png>] [--screen <n>] [--window <x> <y> <width> <height>]\n";
        return 2;
    }
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    return Run(argc, argv, options, *viewer);
}
