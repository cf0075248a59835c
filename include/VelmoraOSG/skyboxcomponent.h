#pragma once

#include <VelmoraOSG/groupcomponent.h>

#include <Velmora/defaultentitysystem.h>
#include <Velmora/property.h>
#include <Velmora/types.h>

#include <osg/Matrixd>
#include <osg/NodeCallback>
#include <osg/Transform>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

namespace osg {
class Geode;
class Group;
class NodeVisitor;
class TextureCubeMap;
}  // namespace osg

namespace VelmoraOSG {

/// Keeps its children centred on the eye point during culling, so the sky never comes closer
/// however the camera moves. Other traversals see no transform.
class MoveEarthySkyWithEyePointTransform : public osg::Transform
{
public:
    bool computeLocalToWorldMatrix(osg::Matrixd& matrix, osg::NodeVisitor* visitor) const override;
    bool computeWorldToLocalMatrix(osg::Matrixd& matrix, osg::NodeVisitor* visitor) const override;
};

/// Cull callback of the sky box's clear node that turns the sky's texture matrix against the
/// camera's rotation on every cull pass, so the cube map stays fixed in the world while the
/// camera turns. The matrix lives in a state set made for that pass alone and pushed around the
/// sky only, so cameras culled at once on several threads, and a draw of the previous frame,
/// never share it.
class TexMatCallback : public osg::NodeCallback
{
public:
    /// The sky is the child of the culled group that the texture matrix applies to.
    explicit TexMatCallback(osg::Node& sky);

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

private:
    osg::observer_ptr<osg::Node> mSky;
};

/// A cube-mapped sky around the viewer ("SkyBox"): a large sphere drawn first and at the far
/// end of the depth range, coloured from six face images. The component's group is a clear
/// node that clears nothing; the entity's children hang in an attachment group beside the sky.
/// The face paths take effect in Finished().
class SkyBoxComponent : public GroupComponent
{
public:
    static const Velmora::ComponentType TYPE;
    static const Velmora::StringId TextureUpId;
    static const Velmora::StringId TextureDownId;
    static const Velmora::StringId TextureNorthId;
    static const Velmora::StringId TextureSouthId;
    static const Velmora::StringId TextureEastId;
    static const Velmora::StringId TextureWestId;

    SkyBoxComponent();
    ~SkyBoxComponent() override;

    Velmora::ComponentType GetType() const override;
    /// The group beside the sky transform.
    osg::Group* GetAttachmentGroup() const override;

    /// Builds the cube map from the six paths and puts it on the sky; without a cube map (an
    /// empty path) the sky keeps what it had.
    void Finished() override;

private:
    osg::ref_ptr<osg::Geode> mSkyGeode;
    Velmora::StringProperty mTextureUp;
    Velmora::StringProperty mTextureDown;
    Velmora::StringProperty mTextureNorth;
    Velmora::StringProperty mTextureSouth;
    Velmora::StringProperty mTextureEast;
    Velmora::StringProperty mTextureWest;
    osg::ref_ptr<osg::Group> mAttachmentGroup;
};

/// A cube map of the component's six face images, each read as an image asset (found on the data
/// paths, no URL, a regular file of an image format): null, silently, when a path is empty;
/// without images, after one error per face that is missing, unreadable or refused, when an
/// image cannot be read. Up is the negative Y face and Down the positive one.
osg::ref_ptr<osg::TextureCubeMap> readCubeMap(SkyBoxComponent* component);

/// The entity system of sky boxes.
class SkyBoxSystem : public Velmora::DefaultEntitySystem<SkyBoxComponent>
{
public:
    static const Velmora::ComponentType TYPE;

    explicit SkyBoxSystem(Velmora::EntityManager& entityManager);
};

}  // namespace VelmoraOSG
