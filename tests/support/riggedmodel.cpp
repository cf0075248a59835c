/*
 * Assembles a skinned square and its skeleton from osgAnimation nodes, then lets a caller find the
 * skin and step the model through time. Names tie the pieces together: a channel reaches its bone
 * by target name and the transform element by its own name, and the skin reaches bones by the
 * influence map's keys. In an update traversal the manager on the top group sets the animated
 * values before the bones below turn them into matrices.
 */
#include "riggedmodel.h"

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>
#include <osgAnimation/Bone>
#include <osgAnimation/Channel>
#include <osgAnimation/RigGeometry>
#include <osgAnimation/Skeleton>
#include <osgAnimation/StackedTranslateElement>
#include <osgAnimation/UpdateBone>
#include <osgAnimation/VertexInfluence>
#include <osgUtil/UpdateVisitor>

namespace VelmoraTest {

namespace {

// The translation is stored twice: the update callback composes the bone's matrix from the stacked
// element, while the matrix set directly poses the bone before any update has run.
osgAnimation::Bone* NewBone(const std::string& name, const osg::Vec3& translation)
{
    auto* bone = new osgAnimation::Bone(name);
    auto* update = new osgAnimation::UpdateBone(name);
    update->getStackedTransforms().push_back(new osgAnimation::StackedTranslateElement("translate", translation));
    bone->setUpdateCallback(update);
    bone->setMatrix(osg::Matrix::translate(translation));
    return bone;
}

// Interpolates linearly from the origin to `end`, so "walk" has moved the root to (0.25, 0, 0)
// after half a second of play.
osgAnimation::Animation* NewAnimation(const std::string& name, const osg::Vec3& end, double duration,
                                      osgAnimation::Animation::PlayMode mode)
{
    auto* channel = new osgAnimation::Vec3LinearChannel;
    // Must equal the name of the stacked element made in NewBone, or the channel finds nothing to
    // move.
    channel->setName("translate");
    channel->setTargetName("root");
    osgAnimation::Vec3KeyframeContainer* keys = channel->getOrCreateSampler()->getOrCreateKeyframeContainer();
    keys->push_back(osgAnimation::Vec3Keyframe(0.0, osg::Vec3()));
    keys->push_back(osgAnimation::Vec3Keyframe(duration, end));
    auto* animation = new osgAnimation::Animation;
    animation->setName(name);
    animation->addChannel(channel);
    animation->setPlayMode(mode);
    return animation;
}

osg::Geometry* NewSquare(float halfSize)
{
    auto* vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-halfSize, -halfSize, 0.0f));
    vertices->push_back(osg::Vec3(halfSize, -halfSize, 0.0f));
    vertices->push_back(osg::Vec3(halfSize, halfSize, 0.0f));
    vertices->push_back(osg::Vec3(-halfSize, halfSize, 0.0f));
    auto* normals = new osg::Vec3Array;
    normals->push_back(osg::Vec3(0.0f, 0.0f, 1.0f));
    auto* colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(0.0f, 1.0f, 0.0f, 1.0f));
    auto* square = new osg::Geometry;
    square->setVertexArray(vertices);
    square->setNormalArray(normals, osg::Array::BIND_OVERALL);
    square->setColorArray(colours, osg::Array::BIND_OVERALL);
    square->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    return square;
}

class RigGeometryFinder : public osg::NodeVisitor
{
public:
    RigGeometryFinder()
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN)
    {
    }

    void apply(osg::Drawable& drawable) override
    {
        // The traversal goes on after a hit, so this check keeps the first one; a drawable of
        // another kind casts to null and leaves the search open.
        if (found == nullptr)
        {
            found = dynamic_cast<osgAnimation::RigGeometry*>(&drawable);
        }
    }

    osgAnimation::RigGeometry* found = nullptr;
};

}  // namespace

osg::ref_ptr<osg::Group> MakeRiggedModel(float halfSize)
{
    osgAnimation::Bone* root = NewBone("root", osg::Vec3());
    osgAnimation::Bone* tail = NewBone("tail", osg::Vec3());
    root->addChild(tail);
    tail->addChild(NewBone("tip", osg::Vec3()));
    // A plain transform between two bones: with the root at rest, the hand's origin goes from (1,
    // 2, 3) to (10, 20, 30).
    auto* scale = new osg::MatrixTransform(osg::Matrix::scale(10.0, 10.0, 10.0));
    scale->addChild(NewBone("hand", osg::Vec3(1.0f, 2.0f, 3.0f)));
    tail->addChild(scale);

    auto* influences = new osgAnimation::VertexInfluenceMap;
    // The weights of a corner add up to 1: corner 0 gets 0.5 + 0.25 + 0.25 from three bones, the
    // others 1.0 from "root" alone. These bones rest at the origin, so the default identity
    // inverse bind matrices fit.
    for (unsigned corner = 0; corner < 4; ++corner)
    {
        (*influences)["root"].push_back(osgAnimation::VertexIndexWeight(corner, corner == 0 ? 0.5f : 1.0f));
    }
    (*influences)["tail"].push_back(osgAnimation::VertexIndexWeight(0, 0.25f));
    (*influences)["tip"].push_back(osgAnimation::VertexIndexWeight(0, 0.25f));

    auto* skin = new osgAnimation::RigGeometry;
    skin->setName("skin");
    skin->setSourceGeometry(NewSquare(halfSize));
    skin->setInfluenceMap(influences);
    auto* geode = new osg::Geode;
    geode->addDrawable(skin);

    // The bones precede the geode, so a traversal in child order poses them before it reaches the
    // skin.
    auto* skeleton = new osgAnimation::Skeleton;
    skeleton->addChild(root);
    skeleton->addChild(geode);

    // Registering starts nothing; an animation moves the root only once it is played through the
    // manager.
    auto* manager = new osgAnimation::BasicAnimationManager;
    manager->registerAnimation(NewAnimation("walk", osg::Vec3(0.5f, 0.0f, 0.0f), 1.0, osgAnimation::Animation::LOOP));
    manager->registerAnimation(NewAnimation("idle", osg::Vec3(), 2.0, osgAnimation::Animation::ONCE));

    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->setName("model");
    model->setUpdateCallback(manager);
    model->addChild(skeleton);
    return model;
}

osgAnimation::RigGeometry* FindRigGeometry(osg::Node& node)
{
    RigGeometryFinder finder;
    node.accept(finder);
    return finder.found;
}

void UpdateAt(osg::Node& node, double simulationTime)
{
    // Shared by all calls, so even a repeated simulation time arrives under a new frame number.
    static unsigned frameNumber = 0;
    osg::ref_ptr<osg::FrameStamp> frameStamp = new osg::FrameStamp;
    frameStamp->setFrameNumber(++frameNumber);
    frameStamp->setSimulationTime(simulationTime);
    frameStamp->setReferenceTime(simulationTime);
    osgUtil::UpdateVisitor visitor;
    visitor.setFrameStamp(frameStamp.get());
    visitor.setTraversalNumber(frameStamp->getFrameNumber());
    node.accept(visitor);
}

}  // namespace VelmoraTest
