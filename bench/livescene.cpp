/*
 * Runs two viewers side by side, one set up by the framework's start-up and one bare, so that the
 * same nodes can be drawn through both and their frames timed. GetViewers builds the pair once,
 * Show hangs the entities' transform nodes in both scenes, and LookAt gives both cameras one view.
 * Each Frame then does a viewer's traversals, the framework's with its messages in between. Kill
 * clears the framework's side only, so the bare root has to be emptied by the caller. The clocks
 * and CirclingPlacement serve the timing loop and the moving scenes.
 */
#include "livescene.h"

#include "layeredentities.h"

#include <VelmoraOSG/initosgviewer.h>
#include <VelmoraOSG/layerattachpointcomponent.h>

#include <Velmora/systeminterface.h>

#include <osg/Camera>
#include <osg/DisplaySettings>
#include <osg/GraphicsContext>
#include <osgViewer/View>

#include <cmath>
#include <string>
#include <unordered_set>

namespace VelmoraBench {

namespace {

constexpr int WindowWidth = 600;
constexpr int WindowHeight = 480;

/// Both views draw into the whole window with the same projection.
void PlaceCamera(osg::Camera& camera)
{
    camera.setViewport(0, 0, WindowWidth, WindowHeight);
    camera.setProjectionMatrixAsPerspective(45.0, static_cast<double>(WindowWidth) / WindowHeight, 1.0, 10000.0);
}


// Null when the viewer lists no camera, which callers have to check before placing or aiming it.
osg::Camera* FirstCamera(osgViewer::CompositeViewer& viewer)
{
    osgViewer::ViewerBase::Cameras cameras;
    viewer.getCameras(cameras);
    return cameras.empty() ? nullptr : cameras.front();
}

}  // namespace

// The result is null when no window can be created, for example without a reachable display.
osg::ref_ptr<osg::GraphicsContext> OpenWindow(int x, int y, int width, int height)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits =
        new osg::GraphicsContext::Traits(osg::DisplaySettings::instance().get());
    traits->readDISPLAY();
    traits->x = x;
    traits->y = y;
    traits->width = width;
    traits->height = height;
    traits->windowDecoration = true;
    traits->doubleBuffer = true;
    return osg::GraphicsContext::createGraphicsContext(traits.get());
}

FrameworkViewer::FrameworkViewer()
{
    // With a single thread, culling and drawing run in the calling thread, so ThreadSeconds counts
    // their CPU time too.
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    // The framework's window at the top left; the bare one opens to its right.
    std::string arguments[] = {"livescene_bench", "--window", "0", "0", std::to_string(WindowWidth),
                               std::to_string(WindowHeight)};
    // Laid out like main's argv: writable pointers into the strings above, closed by a null that
    // the count of 6 leaves out.
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                    arguments[3].data(), arguments[4].data(), arguments[5].data(), nullptr};
    if (!VelmoraOSG::InitOSGViewer(6, argv, *viewer, *entityManager, false, false, false, nullptr))
    {
        return;
    }
    osg::Camera* camera = FirstCamera(*viewer);
    if (camera == nullptr)
    {
        return;
    }
    PlaceCamera(*camera);
    // As the example host does: the start-up has realized the window already.
    if (!viewer->isRealized())
    {
        viewer->realize();
    }
    ready = viewer->isRealized();
}

osg::Group* FrameworkViewer::DefaultAttachPoint()
{
    VelmoraOSG::LayerAttachPointSystem* attachPoints = nullptr;
    VelmoraOSG::LayerAttachPointComponent* point = nullptr;
    if (!entityManager->GetES(attachPoints) ||
        !attachPoints->GetByName(VelmoraOSG::LayerAttachPointSystem::DefaultLayerId, point))
    {
        return nullptr;
    }
    return point->GetGroup();
}

// The queued messages go out after the update traversal but before rendering, so what their
// handlers change in the scene shows in this same frame.
void FrameworkViewer::Frame()
{
    viewer->advance();
    viewer->eventTraversal();
    viewer->updateTraversal();
    Velmora::GetSystemInterface()->EmitTickMessagesAndQueuedMessages();
    viewer->renderingTraversals();
    Velmora::GetSystemInterface()->EmitPostUpdateMessage();
}

void FrameworkViewer::AddToScene(const std::vector<Velmora::EntityId>& ids)
{
    for (const Velmora::EntityId id : ids)
    {
        entityManager->AddToScene(id);
    }
}

void FrameworkViewer::Kill(const std::vector<Velmora::EntityId>& ids)
{
    // The entities' transforms leave the attach point in one pass first: one by one, each
    // removal searches the whole child list (and the layer's detach searches it once more), so
    // tearing down 100k entities would take longer than timing them. Their layers then find
    // their nodes gone and detach at once.
    if (osg::Group* attachPoint = DefaultAttachPoint())
    {
        std::unordered_set<const osg::Node*> leaving;
        for (const osg::ref_ptr<osg::Node>& node : TransformNodes(*entityManager, ids))
        {
            leaving.insert(node.get());
        }
        // These references keep the remaining nodes alive while the group is emptied. With
        // children A, B, C and B leaving, A and C are put back in their old order.
        std::vector<osg::ref_ptr<osg::Node>> staying;
        for (unsigned index = 0; index < attachPoint->getNumChildren(); ++index)
        {
            if (leaving.count(attachPoint->getChild(index)) == 0)
            {
                staying.push_back(attachPoint->getChild(index));
            }
        }
        attachPoint->removeChildren(0, attachPoint->getNumChildren());
        for (const osg::ref_ptr<osg::Node>& node : staying)
        {
            attachPoint->addChild(node.get());
        }
    }
    for (const Velmora::EntityId id : ids)
    {
        entityManager->RemoveFromScene(id);
        entityManager->KillEntity(id);
    }
}

BareViewer::BareViewer()
{
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    // Starts at x = 640, which leaves a gap of 40 pixels beside the framework's window.
    osg::ref_ptr<osg::GraphicsContext> context = OpenWindow(WindowWidth + 40, 0, WindowWidth, WindowHeight);
    if (!context.valid())
    {
        return;
    }
    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    osg::Camera& camera = *view->getCamera();
    camera.setGraphicsContext(context.get());
    camera.setDrawBuffer(GL_BACK);
    camera.setReadBuffer(GL_BACK);
    PlaceCamera(camera);
    // The view keeps this one group as its scene, so nodes added to root later are drawn without
    // setting the scene again.
    view->setSceneData(root.get());
    viewer->addView(view.get());
    viewer->realize();
    ready = viewer->isRealized();
}

void BareViewer::Frame()
{
    viewer->advance();
    viewer->eventTraversal();
    viewer->updateTraversal();
    viewer->renderingTraversals();
}

void ViewerPair::LookAt(const osg::Vec3d& eye, const osg::Vec3d& center)
{
    for (osgViewer::CompositeViewer* viewer : {framework.viewer.get(), bare.viewer.get()})
    {
        if (osg::Camera* camera = FirstCamera(*viewer))
        {
            camera->setViewMatrixAsLookAt(eye, center, osg::Vec3d(0.0, 0.0, 1.0));
        }
    }
}

std::vector<osg::PositionAttitudeTransform*> ViewerPair::Show(const std::vector<Velmora::EntityId>& ids)
{
    framework.AddToScene(ids);
    std::vector<osg::PositionAttitudeTransform*> nodes;
    nodes.reserve(ids.size());
    for (const osg::ref_ptr<osg::Node>& node : TransformNodes(*framework.entityManager, ids))
    {
        bare.root->addChild(node.get());
        // The cast is unchecked and relies on entities made with position-attitude transforms. The
        // raw pointers stay valid while the scenes still hold the nodes.
        nodes.push_back(static_cast<osg::PositionAttitudeTransform*>(node.get()));
    }
    return nodes;
}

ViewerPair& GetViewers()
{
    // Built on the first call, the framework's viewer before the bare one as the members are
    // declared. A failed start is not retried: ready stays false for the whole process.
    static ViewerPair viewers;
    return viewers;
}

// Time spent blocked, such as waiting for a buffer swap, is not counted, unlike in WallSeconds.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Adding the index shifts each entity's phase, so neighbours are not in step. Index 205 at frame 0
// with 100 columns and spacing 10 circles (50, 20, 0): 205 % 40 = 5 gives an eighth of a turn, 45
// degrees, and a heading of 135 degrees. The column count must not be zero, as it divides the
// index.
Placement CirclingPlacement(std::size_t index, unsigned frame, std::size_t columns, double spacing)
{
    constexpr unsigned FramesPerTurn = 40;
    const double angle = 2.0 * M_PI * static_cast<double>((frame + index) % FramesPerTurn) / FramesPerTurn;
    const double radius = spacing / 3.0;
    const osg::Vec3d centre(spacing * static_cast<double>(index % columns),
                            spacing * static_cast<double>(index / columns), 0.0);
    // Circling counter-clockwise, the way ahead is a quarter turn on from the radius.
    return {centre + osg::Vec3d(radius * std::cos(angle), radius * std::sin(angle), 0.0),
            osg::Quat(angle + M_PI / 2.0, osg::Vec3d(0.0, 0.0, 1.0))};
}

}  // namespace VelmoraBench
