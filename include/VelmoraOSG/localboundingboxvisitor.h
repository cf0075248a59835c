#pragma once

#include <osg/BoundingBox>
#include <osg/NodeVisitor>

namespace VelmoraOSG {

/// Gathers the bounding boxes of the drawables below the node it starts at into one box, in the
/// frame below that node's own transform (the frame of a child of the start node). Geometries
/// without vertices are skipped.
class LocalBoundingBoxVisitor : public osg::NodeVisitor
{
public:
    explicit LocalBoundingBoxVisitor(TraversalMode mode = TRAVERSE_ALL_CHILDREN);

    using osg::NodeVisitor::apply;
    void apply(osg::Geode& geode) override;

    const osg::BoundingBoxf& GetBoundingBox() const { return mBox; }
    /// Whether any drawable was added to the box.
    bool Found() const { return mFound; }

private:
    osg::BoundingBoxf mBox;
    bool mFound = false;
};

}  // namespace VelmoraOSG
