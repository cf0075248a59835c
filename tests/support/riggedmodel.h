#pragma once

#include <osg/Group>
#include <osg/ref_ptr>

#include <string>

namespace osg {
class Node;
}

namespace osgAnimation {
class RigGeometry;
}

namespace VelmoraTest {

/// A small animated model built in code:
///
///   top group "model", update callback: a BasicAnimationManager with "walk" (LOOP, 1 s: moves
///   bone "root" from (0, 0, 0) to (0.5, 0, 0)) and "idle" (ONCE, 2 s: keeps "root" still)
///     Skeleton
///       Bone "root" (its translation animated)
///         Bone "tail"
///           Bone "tip"
///           MatrixTransform scaling by 10
///             Bone "hand" (translated by (1, 2, 3))
///       Geode
///         RigGeometry "skin": a green square of the given half size in the xy plane facing +z;
///         its four corners follow "root", the first corner also "tail" and "tip", so three bones
///         make the palette and a vertex has at most three bones (two weight attributes).
///
/// Every bone carries an UpdateBone, so an update traversal poses the skeleton.
osg::ref_ptr<osg::Group> MakeRiggedModel(float halfSize = 0.25f);

/// The first rigged geometry below the node, null when there is none.
osgAnimation::RigGeometry* FindRigGeometry(osg::Node& node);

/// Runs one update traversal over the node at the given simulation time, as a new frame.
void UpdateAt(osg::Node& node, double simulationTime);

}  // namespace VelmoraTest
