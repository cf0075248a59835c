#pragma once

namespace osg {
class Group;
}

namespace osgViewer {
class ViewerBase;
}

namespace Velmora {
class EntityManager;
}

namespace VelmoraOSG {

/// Wires the host's viewer and entity manager into one running system: installs the system,
/// input and window interfaces, sets up the data paths, the default systems and every factory,
/// opens the window "defaultView" (DoScreenSetup) and, when it opened, hangs `root` (a new group
/// when null) into the first view (SetupSceneGraph), installs the debug-draw interface, adds
/// statistics handlers when asked and queues a StartSystemMessage for the first frame. The
/// interfaces stay installed for the life of the process, also after a failure; call it once per
/// process, before the frame loop. Returns whether the window was opened. A given root stays the
/// host's: start-up never lets go of a reference to it, also when it fails; a root made here is
/// freed when start-up fails. The viewer may be one that nothing references (on the host's stack).
/// A host tears down in this order: the entity manager, then the interfaces (deleting one
/// uninstalls it), then the viewer; the interfaces do nothing with the manager once it is gone.
bool InitOSGViewer(int argc, char** argv, osgViewer::ViewerBase& viewer, Velmora::EntityManager& entityManager,
                   bool addStatsHandlers, bool requireDataPaths, bool addConsoleLog, osg::Group* root);

/// Reads "--screen <n>" and "--window <x> <y> <width> <height>" (the latter also sets
/// "OSG_WINDOW"), hands the window traits to the installed window interface and opens the window
/// "defaultView" on the system interface's viewer, full screen when a screen was named. The viewer
/// and entity manager arguments are not consulted. False, with an error record, when the window
/// did not open or the window interface or the system interface's viewer is missing.
bool DoScreenSetup(int argc, char** argv, osgViewer::ViewerBase& viewer, Velmora::EntityManager& entityManager);

/// Installs the frame callback on `root`, makes it the scene of the first view with the input
/// interface's event handler, starts the layer attach point, layer and camera systems and
/// creates the root attach-point entity for `root`. A step whose interface, view or system is
/// missing is skipped with an error record. Returns false, with an error record and nothing
/// done, when `root` is null. Called again, it keeps the view showing the same root, or hangs a
/// different root in place of the old one.
bool SetupSceneGraph(osgViewer::ViewerBase& viewer, Velmora::EntityManager& entityManager, osg::Group* root);

}  // namespace VelmoraOSG
