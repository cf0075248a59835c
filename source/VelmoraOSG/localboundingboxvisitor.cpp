/*
 * Grows one box around the drawables met during a traversal, in the frame below the start node;
 * each visited geode adds to the same mBox, so the result is complete once the traversal ends.
 */
#include <VelmoraOSG/localboundingboxvisitor.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Transform>

namespace VelmoraOSG {

LocalBoundingBoxVisitor::LocalBoundingBoxVisitor(TraversalMode mode)
    : osg::NodeVisitor(mode)
{
}

void LocalBoundingBoxVisitor::apply(osg::Geode& geode)
{
    // The start node's own transform stays out: the box is wanted in its children's frame.
    const osg::NodePath& path = getNodePath();
    const osg::NodePath below(path.empty() ? path.end() : path.begin() + 1, path.end());
    const osg::Matrixd matrix = osg::computeLocalToWorld(below, true);

    for (unsigned int index = 0; index < geode.getNumDrawables(); ++index)
    {
        osg::Drawable* drawable = geode.getDrawable(index);
        const osg::Geometry* geometry = drawable->asGeometry();
        // Geometry without vertices is passed over, so it neither widens the box nor sets mFound.
        if (geometry != nullptr && geometry->getVertexArray() == nullptr)
        {
            continue;
        }
        const osg::BoundingBox& box = drawable->getBoundingBox();
        // A rotation can make any corner the outermost one, so all eight are transformed.
        for (unsigned int corner = 0; corner < 8; ++corner)
        {
            mBox.expandBy(box.corner(corner) * matrix);
        }
        mFound = true;
    }
}

}  // namespace VelmoraOSG
