#pragma once

#include <Velmora/types.h>

#include <osg/Vec3d>
#include <osg/ref_ptr>

#include <map>
#include <memory>
#include <string>

namespace osg {
class Image;
}

namespace osgViewer {
class CompositeViewer;
}

namespace Velmora {
class EntityManager;
class MapSystem;
}  // namespace Velmora

namespace VelmoraOSG {
class CameraComponent;
}

namespace VelmoraExample {

class FrameGrabber;
class HostInput;

/// The host's own options; the framework reads its options from the same command line.
struct HostOptions
{
    std::string scene;
    std::string screenshot;
    /// Frames to run; 0 runs until the window closes or Escape is pressed.
    long frames = 0;
    /// Camera control, picking, dragging, deleting and saving.
    bool interactive = false;
    /// Path riders start standing still.
    bool paused = false;
    /// The folder that saving writes the loaded maps into.
    std::string saveFolder = ".";
    osg::Vec3d eye = osg::Vec3d(0.0, -9.0, 5.0);
    osg::Vec3d target = osg::Vec3d(0.0, 0.0, 0.0);
};

/// Reads the host's options; the framework's own ("--window", "--projectAssets", ...) are skipped.
/// False, with the reason on stderr, for a malformed or missing value and for an option that
/// neither the host nor the framework knows.
bool ReadHostOptions(int argc, char** argv, HostOptions& options);

/// The example host: opens a window through the framework's start-up, puts an orbiting camera on
/// it, loads the scene through the map system and runs frames. After loading it brings the scene
/// to life as a game's scripts would: each animated model plays its first animation, each Shader
/// component gets the program "shaders/<TopLevelMaterialName>.vert/.frag", each ground-clamped
/// entity rides along the path that starts nearest to it, and a scene with lights of its own is
/// lit by them alone. Interactive, it steers the camera and edits the scene through the
/// framework's input interface: a click on an entity with a pick shape selects it (selection
/// bounds and a translation dragger), Delete removes it, F5 saves the maps, Escape ends the run.
/// The caller keeps the viewer alive until the host, and with it its entity manager, is gone.
class ExampleHost
{
public:
    explicit ExampleHost(osgViewer::CompositeViewer& viewer);
    /// Unloads the scene, then deletes the entity manager and the framework's interfaces.
    ~ExampleHost();

    ExampleHost(const ExampleHost&) = delete;
    ExampleHost& operator=(const ExampleHost&) = delete;

    /// Starts the framework, opens the window, makes the camera and loads the scene. False, with
    /// the reason on stderr, when any step fails.
    bool Start(int argc, char** argv, const HostOptions& options);

    /// Runs frames until Done() or, with a frame count, that many, and writes the screenshot of
    /// the last one when asked. The exit code: 0, or 1 when the screenshot could not be written.
    int Run();

    /// One frame: events, the host's reaction to them, update, the frame messages and drawing.
    /// With a screenshot asked for, each frame advances the simulation by a fixed sixtieth of a
    /// second instead of the time the clock measured, so every run draws the same pictures.
    void Frame();
    /// Whether Escape was pressed or the viewer is done (its window closed).
    bool Done() const;
    /// Runs a frame and returns what it drew; null when the back buffer could not be read.
    osg::ref_ptr<osg::Image> CaptureFrame();

    /// Writes every loaded map into the save folder under its file name; false when one failed.
    bool SaveMaps();

    Velmora::EntityManager& GetEntityManager() const { return *mEntityManager; }
    unsigned GetContextId() const { return mContextId; }
    VelmoraOSG::CameraComponent* GetCamera() const;
    /// The selected entity; 0 when none.
    Velmora::EntityId GetSelected() const { return mSelected; }

private:
    void SetUpCamera();
    void BringSceneToLife();
    void ApplyInput(float deltaTime);
    void Ride(float deltaTime);
    void ShowControls();
    void Select(Velmora::EntityId id);
    void Deselect();
    void Delete(Velmora::EntityId id);

    osgViewer::CompositeViewer& mViewer;
    std::unique_ptr<Velmora::EntityManager> mEntityManager;
    Velmora::MapSystem* mMapSystem = nullptr;
    HostOptions mOptions;
    unsigned mContextId = 0;
    Velmora::EntityId mCamera = 0;
    /// Owned by the input interface, which deletes it; null before Start.
    HostInput* mInput = nullptr;
    osg::ref_ptr<FrameGrabber> mGrabber;
    bool mEscaped = false;
    bool mPaused = false;
    /// Frames run so far.
    unsigned long mFrameCount = 0;
    Velmora::EntityId mSelected = 0;
    /// A rider's path entity and how far along it the rider has come.
    struct PathRide
    {
        Velmora::EntityId path;
        double distance;
    };
    std::map<Velmora::EntityId, PathRide> mRiders;
    /// The orbit: the point looked at, the distance to it and the angles of the eye around it.
    osg::Vec3d mTarget;
    double mDistance = 10.0;
    double mHeading = 0.0;
    double mPitch = 0.5;
};

}  // namespace VelmoraExample
