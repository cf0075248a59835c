// The example host's command line: runs the host on the scene it names, for a number of frames or
// until the window closes or Escape is pressed, and saves the last frame when asked.
//
//   velmora_example --projectAssets <data folder> --scene <scene file>
//                   [--frames <count>] [--screenshot <file.png>] [--interactive] [--paused]
//                   [--eye x y z] [--target x y z] [--save-folder <folder>]
//                   [--screen <n>] [--window x y w h]
#include "examplehost.h"

#include <osg/ref_ptr>
#include <osgViewer/CompositeViewer>

#include <iostream>

namespace {

/// Runs the host on the caller's viewer, which the caller keeps alive until the host, and with
/// it its entity manager and every entity and system, is gone.
int Run(int argc, char** argv, const VelmoraExample::HostOptions& options, osgViewer::CompositeViewer& viewer)
{
    VelmoraExample::ExampleHost host(viewer);
    if (!host.Start(argc, argv, options))
    {
        return 1;
    }
    return host.Run();
}

}  // namespace

int main(int argc, char** argv)
{
    VelmoraExample::HostOptions options;
    if (!VelmoraExample::ReadHostOptions(argc, argv, options) || options.scene.empty())
    {
        std::cerr << "Usage: " << argv[0]
                  << " --projectAssets <data folder> --scene <scene file> [--frames <count>]"
                     " [--screenshot <file.png>] [--interactive] [--paused] [--eye <x> <y> <z>]"
                     " [--target <x> <y> <z>] [--save-folder <folder>] [--screen <n>]"
                     " [--window <x> <y> <width> <height>]\n";
        return 2;
    }
    osg::ref_ptr<osgViewer::CompositeViewer> viewer = new osgViewer::CompositeViewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    return Run(argc, argv, options, *viewer);
}
