#pragma once

#include <osg/Drawable>
#include <osg/FrameStamp>
#include <osg/Matrixd>
#include <osg/Node>
#include <osg/RenderInfo>
#include <osg/State>
#include <osg/Viewport>
#include <osg/ref_ptr>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderBin>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

#include <vector>

namespace VelmoraTest {

/// One drawable that a cull pass collected: the model-view and projection it would be drawn
/// with, the number of the render bin it landed in (0 for the stage itself), and the state sets
/// it would be drawn with, outermost first.
struct CulledDrawable
{
    const osg::Drawable* drawable;
    osg::Matrixd modelView;
    osg::Matrixd projection;
    int binNumber;
    std::vector<const osg::StateSet*> stateSets;
};

/// A cull visitor configured by hand, as a viewer's scene view would before its cull traversal,
/// so cull callbacks and cull-time transforms run without a window or GL context. Each Cull
/// starts from an empty render stage; Culled() lists what the last pass collected.
class CullHarness
{
public:
    /// A 640x480 viewport and a 45-degree perspective from 1 to 1000 unless set otherwise.
    CullHarness()
        : mProjection(osg::Matrixd::perspective(45.0, 640.0 / 480.0, 1.0, 1000.0))
        , mViewport(new osg::Viewport(0, 0, 640, 480))
        , mState(new osg::State)
        , mRenderInfo(mState.get(), nullptr)
    {
    }

    void SetProjection(const osg::Matrixd& projection) { mProjection = projection; }

    /// The frame stamp the visitor reports; none by default. Cull-time processors such as particle
    /// emitters and programs act only with one.
    void SetFrameStamp(osg::FrameStamp* frameStamp) { mFrameStamp = frameStamp; }

    /// The traversal mask of the pass; all bits by default.
    void SetTraversalMask(osg::Node::NodeMask mask) { mTraversalMask = mask; }

    /// Culls the node as the root of a scene seen through the view matrix. The visitor stays
    /// alive until the next pass, so callbacks may keep reading it during the pass.
    void Cull(osg::Node& node, const osg::Matrixd& view)
    {
        mVisitor = new osgUtil::CullVisitor;
        mStage = new osgUtil::RenderStage;
        osg::ref_ptr<osgUtil::StateGraph> stateGraph = new osgUtil::StateGraph;
        mVisitor->setRenderInfo(mRenderInfo);
        mVisitor->setTraversalMask(mTraversalMask);
        mVisitor->setFrameStamp(mFrameStamp.get());
        mVisitor->setStateGraph(stateGraph.get());
        mVisitor->setRenderStage(mStage.get());
        mStage->setViewport(mViewport.get());

        osg::ref_ptr<osg::RefMatrix> projection = new osg::RefMatrix(mProjection);
        osg::ref_ptr<osg::RefMatrix> modelView = new osg::RefMatrix(view);
        mVisitor->pushViewport(mViewport.get());
        mVisitor->pushProjectionMatrix(projection.get());
        mVisitor->pushModelViewMatrix(modelView.get(), osg::Transform::ABSOLUTE_RF);
        node.accept(*mVisitor);
        mVisitor->popModelViewMatrix();
        mVisitor->popProjectionMatrix();
        mVisitor->popViewport();

        mCulled.clear();
        Collect(*mStage, 0);
    }

    osgUtil::CullVisitor& Visitor() { return *mVisitor; }
    const std::vector<CulledDrawable>& Culled() const { return mCulled; }

    /// What the last pass collected of that drawable; null when it was culled away.
    const CulledDrawable* Find(const osg::Drawable* drawable) const
    {
        for (const CulledDrawable& culled : mCulled)
        {
            if (culled.drawable == drawable)
            {
                return &culled;
            }
        }
        return nullptr;
    }

private:
    void Collect(const osgUtil::RenderBin& bin, int binNumber)
    {
        for (const auto& child : bin.getRenderBinList())
        {
            Collect(*child.second, child.first);
        }
        for (const osgUtil::StateGraph* graph : bin.getStateGraphList())
        {
            for (const auto& leaf : graph->_leaves)
            {
                Add(*leaf, binNumber);
            }
        }
        for (const osgUtil::RenderLeaf* leaf : bin.getRenderLeafList())
        {
            Add(*leaf, binNumber);
        }
    }

    void Add(const osgUtil::RenderLeaf& leaf, int binNumber)
    {
        std::vector<const osg::StateSet*> stateSets;
        for (const osgUtil::StateGraph* graph = leaf._parent; graph != nullptr; graph = graph->_parent)
        {
            if (graph->getStateSet() != nullptr)
            {
                stateSets.insert(stateSets.begin(), graph->getStateSet());
            }
        }
        mCulled.push_back({leaf.getDrawable(), leaf._modelview.valid() ? *leaf._modelview : osg::Matrixd(),
                           leaf._projection.valid() ? *leaf._projection : osg::Matrixd(), binNumber, stateSets});
    }

    osg::Matrixd mProjection;
    osg::ref_ptr<osg::Viewport> mViewport;
    osg::Node::NodeMask mTraversalMask = 0xFFFFFFFF;
    osg::ref_ptr<osg::FrameStamp> mFrameStamp;
    osg::ref_ptr<osg::State> mState;
    osg::RenderInfo mRenderInfo;
    osg::ref_ptr<osgUtil::CullVisitor> mVisitor;
    osg::ref_ptr<osgUtil::RenderStage> mStage;
    std::vector<CulledDrawable> mCulled;
};

}  // namespace VelmoraTest
