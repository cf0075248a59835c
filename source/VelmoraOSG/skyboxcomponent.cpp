/*
 * Draws a sky as a large textured sphere that follows the eye, together with a group for attached
 * nodes that skips the sky's texture handling. The constructor builds the scene graph: a clear
 * node holds a transform with the sphere's geode, and beside it the attachment group. Six texture
 * properties name the cube map faces, and Finished reads them through readCubeMap and binds the
 * result to texture unit 0. On each cull pass the transform moves the sphere to the eye, while the
 * cull callback supplies a texture matrix that cancels the view rotation, so the images stay fixed
 * to the world.
 */
#include <VelmoraOSG/skyboxcomponent.h>

#include <Velmora/assetreader.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/stringid.h>

#include <osg/ClearNode>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Image>
#include <osg/Math>
#include <osg/Quat>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/StateSet>
#include <osg/TexEnv>
#include <osg/TexGen>
#include <osg/TexMat>
#include <osg/TextureCubeMap>
#include <osgUtil/CullVisitor>

#include <string>

namespace VelmoraOSG {

const Velmora::ComponentType SkyBoxComponent::TYPE = Velmora::SID("SkyBox");
const Velmora::StringId SkyBoxComponent::TextureUpId = Velmora::SID("TextureUp");
const Velmora::StringId SkyBoxComponent::TextureDownId = Velmora::SID("TextureDown");
const Velmora::StringId SkyBoxComponent::TextureNorthId = Velmora::SID("TextureNorth");
const Velmora::StringId SkyBoxComponent::TextureSouthId = Velmora::SID("TextureSouth");
const Velmora::StringId SkyBoxComponent::TextureEastId = Velmora::SID("TextureEast");
const Velmora::StringId SkyBoxComponent::TextureWestId = Velmora::SID("TextureWest");

const Velmora::ComponentType SkyBoxSystem::TYPE = Velmora::SID("SkyBox");

namespace {

constexpr float SkyRadius = 10000.0f;
// Render bins are drawn in ascending order of their number, so this low value puts the sky before
// the bins with higher numbers, which then paint over it.
constexpr int SkyRenderBin = -10000;

void SetCubeMap(osg::StateSet& stateSet, osg::TextureCubeMap* cubeMap)
{
    stateSet.setTextureAttributeAndModes(0, cubeMap, osg::StateAttribute::ON);
}

// A sky with some faces named and others not shows none of them, which is never what was meant;
// a sky with none named is the component's default and says nothing. A face that is named but
// cannot be read is logged by the reading.
void ReportEmptyFaces(const SkyBoxComponent& sky)
{
    std::string empty;
    bool named = false;
    for (const Velmora::StringId face : {SkyBoxComponent::TextureUpId, SkyBoxComponent::TextureDownId,
                                         SkyBoxComponent::TextureNorthId, SkyBoxComponent::TextureSouthId,
                                         SkyBoxComponent::TextureEastId, SkyBoxComponent::TextureWestId})
    {
        if (sky.GetString(face).empty())
        {
            empty += (empty.empty() ? "" : ", ") + Velmora::GetStringFromSID(face);
        }
        else
        {
            named = true;
        }
    }
    // Speaks up only for a half-filled sky. With TextureUp and TextureDown set and the other four
    // empty, the warning lists TextureNorth, TextureSouth, TextureEast and TextureWest.
    if (named && !empty.empty())
    {
        VELMORA_LOG_AS(Velmora::LogLevel::SeverityWarning, "Finished",
                       "SkyBox of entity " << Velmora::DescribeEntity(sky.GetNodeEntity()) << ": " << empty
                                           << " empty; the cube map is built only from all six faces, so the "
                                              "sky keeps the images it had (none at first)");
    }
}

}  // namespace

// Puts the local origin at the eye, so the sphere's centre travels with the viewer. Only a cull
// visitor knows the eye point; for other visitors, or none, the matrix is left as it came and the
// sky stays at its parent's origin.
bool MoveEarthySkyWithEyePointTransform::computeLocalToWorldMatrix(osg::Matrixd& matrix,
                                                                   osg::NodeVisitor* visitor) const
{
    auto* cull = dynamic_cast<osgUtil::CullVisitor*>(visitor);
    if (cull != nullptr)
    {
        matrix.preMultTranslate(osg::Vec3d(cull->getEyeLocal()));
    }
    return true;
}

bool MoveEarthySkyWithEyePointTransform::computeWorldToLocalMatrix(osg::Matrixd& matrix,
                                                                   osg::NodeVisitor* visitor) const
{
    auto* cull = dynamic_cast<osgUtil::CullVisitor*>(visitor);
    if (cull != nullptr)
    {
        // The inverse of the move above: the opposite translation, applied on the opposite side of
        // the matrix. Both methods must change together, or positions taken through one and back
        // through the other no longer agree.
        matrix.postMultTranslate(-osg::Vec3d(cull->getEyeLocal()));
    }
    return true;
}

TexMatCallback::TexMatCallback(osg::Node& sky)
    : mSky(&sky)
{
}

// Takes over the traversal of the clear node's children during culling, because the texture matrix
// depends on the current view and must reach the sky alone. For another kind of visitor, or a node
// that is not a group, it falls back to the normal traversal, so the children are still visited.
void TexMatCallback::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    auto* cull = dynamic_cast<osgUtil::CullVisitor*>(visitor);
    osg::Group* group = node->asGroup();
    if (cull == nullptr || group == nullptr)
    {
        traverse(node, visitor);
        return;
    }
    // Turns the cube map's faces into the world's axes.
    const osg::Matrixd skyRotation = osg::Matrixd::rotate(osg::DegreesToRadians(112.0f), osg::Vec3d(0.0, 0.0, 1.0)) *
                                     osg::Matrixd::rotate(osg::DegreesToRadians(90.0f), osg::Vec3d(1.0, 0.0, 0.0));
    // Takes just the rotation of the model-view matrix; moving the eye without turning it leaves
    // the sky image as it is.
    const osg::Quat viewRotation = cull->getModelViewMatrix()->getRotate();
    // Overrides the sky's own texture matrix; the render graph keeps the state set alive until
    // this pass has been drawn.
    osg::ref_ptr<osg::StateSet> passState = new osg::StateSet;
    // Vectors pass through the left matrix first: the inverse view rotation turns the generated
    // eye-space normals back to world directions, then skyRotation turns those to cube map
    // directions. World up (0, 0, 1) is unchanged by the turn about Z, and the 90 degrees about X
    // take it to (0, -1, 0), the NEGATIVE_Y face where readCubeMap puts the TextureUp image.
    passState->setTextureAttribute(0, new osg::TexMat(osg::Matrixd::rotate(viewRotation.inverse()) * skyRotation),
                                   osg::StateAttribute::OVERRIDE);
    for (unsigned index = 0; index < group->getNumChildren(); ++index)
    {
        osg::Node* child = group->getChild(index);
        if (child != mSky.get())
        {
            child->accept(*cull);
            continue;
        }
        // Push and pop must stay paired around the sky child; a state set left on the stack would
        // also apply to the siblings visited after it.
        cull->pushStateSet(passState.get());
        child->accept(*cull);
        cull->popStateSet();
    }
}

SkyBoxComponent::SkyBoxComponent()
    : GroupComponent(new osg::ClearNode)
    , mSkyGeode(new osg::Geode)
    , mAttachmentGroup(new osg::Group)
{
    auto* clearNode = static_cast<osg::ClearNode*>(GetGroup());
    // The clear node does not clear the frame buffer here; the sky sphere, drawn early and around
    // the eye, paints the background.
    clearNode->setRequiresClear(false);
    clearNode->setNodeMask(0xFFFFFFFF);

    mSkyGeode->setNodeMask(NodeMaskVisible);
    mSkyGeode->setCullingActive(false);
    mSkyGeode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(0.0f, 0.0f, 0.0f), SkyRadius)));

    osg::ref_ptr<osg::TexMat> texMat = new osg::TexMat;
    osg::StateSet* stateSet = mSkyGeode->getOrCreateStateSet();
    stateSet->setTextureAttributeAndModes(0, new osg::TexEnv(osg::TexEnv::REPLACE), osg::StateAttribute::ON);
    osg::ref_ptr<osg::TexGen> texGen = new osg::TexGen;
    // Makes the texture coordinates from the normals in eye space, which is why the cull callback
    // has to undo the view rotation.
    texGen->setMode(osg::TexGen::NORMAL_MAP);
    stateSet->setTextureAttributeAndModes(0, texGen.get(), osg::StateAttribute::ON);
    stateSet->setTextureAttribute(0, texMat.get());

    Register(TextureUpId, &mTextureUp);
    Register(TextureDownId, &mTextureDown);
    Register(TextureNorthId, &mTextureNorth);
    Register(TextureSouthId, &mTextureSouth);
    Register(TextureEastId, &mTextureEast);
    Register(TextureWestId, &mTextureWest);

    // A null result leaves texture unit 0 without a cube map until Finished binds one.
    osg::ref_ptr<osg::TextureCubeMap> cubeMap = readCubeMap(this);
    if (cubeMap.valid())
    {
        SetCubeMap(*stateSet, cubeMap.get());
    }
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    stateSet->setMode(GL_FOG, osg::StateAttribute::OFF);
    stateSet->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    // The sky passes the depth test everywhere, and the depth range of 1.0 to 1.0 writes the
    // farthest depth for each of its pixels. Geometry drawn later with a smaller depth therefore
    // covers the sky, even if it lies beyond the sphere's radius.
    stateSet->setAttributeAndModes(new osg::Depth(osg::Depth::ALWAYS, 1.0, 1.0, true), osg::StateAttribute::ON);
    stateSet->setRenderBinDetails(SkyRenderBin, "RenderBin");

    osg::ref_ptr<MoveEarthySkyWithEyePointTransform> transform = new MoveEarthySkyWithEyePointTransform;
    // Outside a cull pass the transform does not move, so its bound lies around the parent's
    // origin. Culling against that bound could drop the sky once the viewer is far away.
    transform->setCullingActive(false);
    transform->addChild(mSkyGeode.get());

    // The callback recognises the sky by comparing each child with this transform, so the
    // transform itself must be the direct child of the clear node. The attachment group fails that
    // comparison and is culled without the sky's texture matrix.
    clearNode->setCullCallback(new TexMatCallback(*transform));
    clearNode->addChild(transform.get());
    clearNode->addChild(mAttachmentGroup.get());
}

SkyBoxComponent::~SkyBoxComponent() = default;

Velmora::ComponentType SkyBoxComponent::GetType() const
{
    return TYPE;
}

osg::Group* SkyBoxComponent::GetAttachmentGroup() const
{
    return mAttachmentGroup.get();
}

// Builds the cube map again from the current property values. A null result, meaning at least one
// face is unnamed, keeps the cube map bound before.
void SkyBoxComponent::Finished()
{
    ReportEmptyFaces(*this);
    osg::ref_ptr<osg::TextureCubeMap> cubeMap = readCubeMap(this);
    if (cubeMap.valid())
    {
        SetCubeMap(*mSkyGeode->getOrCreateStateSet(), cubeMap.get());
    }
}

// Has three outcomes: null if a face has no path, a cube map without images if a named face could
// not be read, and a complete cube map otherwise. Callers bind whatever is not null, so a failed
// read replaces the earlier sky while an unnamed face does not.
osg::ref_ptr<osg::TextureCubeMap> readCubeMap(SkyBoxComponent* component)
{
    struct Face
    {
        const char* name;
        const char* property;
        std::string path;
        osg::TextureCubeMap::Face face;
        osg::ref_ptr<osg::Image> image;
        Velmora::AssetStatus status;
    };
    // In reading order; the log reports them in its own order below.
    Face faces[] = {
        {"east", "TextureEast", component->GetString(SkyBoxComponent::TextureEastId),
         osg::TextureCubeMap::POSITIVE_X, nullptr, Velmora::AssetStatus::Missing},
        {"west", "TextureWest", component->GetString(SkyBoxComponent::TextureWestId),
         osg::TextureCubeMap::NEGATIVE_X, nullptr, Velmora::AssetStatus::Missing},
        {"down", "TextureDown", component->GetString(SkyBoxComponent::TextureDownId),
         osg::TextureCubeMap::POSITIVE_Y, nullptr, Velmora::AssetStatus::Missing},
        {"up", "TextureUp", component->GetString(SkyBoxComponent::TextureUpId), osg::TextureCubeMap::NEGATIVE_Y,
         nullptr, Velmora::AssetStatus::Missing},
        {"north", "TextureNorth", component->GetString(SkyBoxComponent::TextureNorthId),
         osg::TextureCubeMap::POSITIVE_Z, nullptr, Velmora::AssetStatus::Missing},
        {"south", "TextureSouth", component->GetString(SkyBoxComponent::TextureSouthId),
         osg::TextureCubeMap::NEGATIVE_Z, nullptr, Velmora::AssetStatus::Missing},
    };
    // Looks at all paths before the first read, so an incomplete set costs no file access and logs
    // no read errors.
    for (const Face& face : faces)
    {
        if (face.path.empty())
        {
            return nullptr;
        }
    }
    for (Face& face : faces)
    {
        face.status = Velmora::ReadImageAsset(face.path, Velmora::AssetUser{"SkyBox", face.property}, face.image);
    }

    bool complete = true;
    // Reports in the order east, down, north, west, up, south. The numbers are positions in the
    // array above, so reordering its rows changes the log order too.
    for (int index : {0, 2, 4, 1, 3, 5})
    {
        const Face& face = faces[index];
        // A refused face has its record from the reader already.
        if (face.status == Velmora::AssetStatus::Refused)
        {
            complete = false;
        }
        else if (face.status != Velmora::AssetStatus::Read)
        {
            VELMORA_LOG_AS(Velmora::LogLevel::SeverityError, "readCubeMap",
                           "Cannot read skybox " << face.name << " image from path " << face.path);
            complete = false;
        }
    }

    osg::ref_ptr<osg::TextureCubeMap> cubeMap = new osg::TextureCubeMap;
    if (!complete)
    {
        return cubeMap;
    }
    for (const Face& face : faces)
    {
        cubeMap->setImage(face.face, face.image.get());
    }
    // Clamping keeps the filter from blending in the opposite edge of a face, which would show as
    // seams along the cube's edges.
    cubeMap->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
    cubeMap->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
    cubeMap->setWrap(osg::Texture::WRAP_R, osg::Texture::CLAMP_TO_EDGE);
    cubeMap->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
    cubeMap->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    return cubeMap;
}

SkyBoxSystem::SkyBoxSystem(Velmora::EntityManager& entityManager)
    : Velmora::DefaultEntitySystem<SkyBoxComponent>(entityManager)
{
}

}  // namespace VelmoraOSG
