/*
 * Checks a sky box from its path properties through to the state and matrices a cull pass draws it
 * with. The fixture creates one entity with a sky box component, and its helpers walk the node
 * graph afresh on each call, so they show what the last change left there. The loading tests set
 * face paths, start a log capture and call Finished, which acts on the paths, then look at the
 * cube map and the records. The culling tests run the graph through CullHarness and inspect the
 * drawables it collected. The table in Faces ties file, property and cube-map face together for
 * writing, setting and checking.
 */
#include <VelmoraOSG/skyboxcomponent.h>

#include <VelmoraOSG/nodecomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include "bindingtest.h"
#include "cullharness.h"
#include "datafolder.h"
#include "logcapture.h"
#include "watchdog.h"

#include <osg/ClearNode>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Image>
#include <osg/Math>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/StateSet>
#include <osg/TexEnv>
#include <osg/TexGen>
#include <osg/TexMat>
#include <osg/TextureCubeMap>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::MoveEarthySkyWithEyePointTransform;
using VelmoraOSG::SkyBoxComponent;
using VelmoraOSG::SkyBoxSystem;
using VelmoraOSG::TexMatCallback;

namespace {

// The six faces with the property that names each and the cube-map face it must land on.
struct FaceCase
{
    // Serves both as the file's name in the data folder and as the value of the path property.
    const char* file;
    StringId property;
    osg::TextureCubeMap::Face face;
};

// The table is built on the first call, not at program start, so it does not depend on the order
// in which ids from other source files are initialised. Up lies on the negative Y face and down on
// the positive one, which SkyRotation accounts for.
const std::vector<FaceCase>& Faces()
{
    static const std::vector<FaceCase> faces = {
        {"up.png", SkyBoxComponent::TextureUpId, osg::TextureCubeMap::NEGATIVE_Y},
        {"down.png", SkyBoxComponent::TextureDownId, osg::TextureCubeMap::POSITIVE_Y},
        {"north.png", SkyBoxComponent::TextureNorthId, osg::TextureCubeMap::POSITIVE_Z},
        {"south.png", SkyBoxComponent::TextureSouthId, osg::TextureCubeMap::NEGATIVE_Z},
        {"east.png", SkyBoxComponent::TextureEastId, osg::TextureCubeMap::POSITIVE_X},
        {"west.png", SkyBoxComponent::TextureWestId, osg::TextureCubeMap::NEGATIVE_X},
    };
    return faces;
}

// The rotation that turns the cube map's faces into the world's axes.
osg::Matrixd SkyRotation()
{
    // OSG multiplies row vectors, so the left factor acts first: 112 degrees about z, then 90
    // about x. World up (0, 0, 1) is unchanged by the first turn and becomes (0, -1, 0) by the
    // second, which is the negative Y face where the up image belongs.
    return osg::Matrixd::rotate(osg::DegreesToRadians(112.0f), osg::Vec3d(0, 0, 1)) *
           osg::Matrixd::rotate(osg::DegreesToRadians(90.0f), osg::Vec3d(1, 0, 0));
}

void ExpectNear(const osg::Matrixd& actual, const osg::Matrixd& expected)
{
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            // The matrices come from trigonometry and quaternions, so they are compared with a
            // tolerance instead of for equality.
            EXPECT_NEAR(actual(row, column), expected(row, column), 1e-5) << row << "," << column;
        }
    }
}

class SkyBoxTest : public VelmoraTest::BindingTest
{
protected:
    SkyBoxTest()
    {
        GetEntityManager().AddEntitySystem(*new SkyBoxSystem(GetEntityManager()));
        GetEntityManager().AddEntitySystem(*new VelmoraOSG::NodeSystem(GetEntityManager()));
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        mId = entity->GetId();
        Component* component = nullptr;
        // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand
        // in a constructor. On failure mSky may stay null, which the first test checks before
        // using it.
        EXPECT_TRUE(GetEntityManager().CreateComponent(mId, SkyBoxComponent::TYPE, component));
        mSky = static_cast<SkyBoxComponent*>(component);
    }

    osg::ClearNode& ClearNode() { return static_cast<osg::ClearNode&>(*mSky->GetGroup()); }
    MoveEarthySkyWithEyePointTransform& Transform()
    {
        // A cast to a reference throws std::bad_cast when the first child is of another type, so a
        // changed graph fails the test instead of being misread.
        return dynamic_cast<MoveEarthySkyWithEyePointTransform&>(*ClearNode().getChild(0));
    }
    osg::Geode& SkyGeode() { return *Transform().getChild(0)->asGeode(); }
    osg::StateSet& SkyState() { return *SkyGeode().getStateSet(); }
    // Null when texture unit 0 has no texture or one that is not a cube map; tests use that to
    // tell an unloaded sky from a loaded one.
    osg::TextureCubeMap* CubeMap()
    {
        return dynamic_cast<osg::TextureCubeMap*>(
            SkyState().getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    }

    // Writes a 2x2 image of one grey level per face, so each face can be told apart.
    void WriteFaces()
    {
        unsigned char level = 10;
        for (const FaceCase& face : Faces())
        {
            osg::ref_ptr<osg::Image> image = new osg::Image;
            image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
            std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), level);
            // The levels run 10, 30, 50, 70, 90, 110 in table order, all within a byte.
            level += 20;
            ASSERT_TRUE(osgDB::writeImageFile(*image, mData.PathOf(face.file)));
        }
    }

    // Sets the properties without calling Finished, so a test can alter single paths before they
    // take effect. Calling it again restores the paths that an earlier step changed.
    void SetAllPaths()
    {
        for (const FaceCase& face : Faces())
        {
            mSky->SetString(face.property, face.file);
        }
    }

    // Members are built before the constructor's body runs, so the data folder exists before the
    // sky component is created.
    VelmoraTest::DataFolder mData;
    EntityId mId = 0;
    SkyBoxComponent* mSky = nullptr;
};

TEST_F(SkyBoxTest, ANewSkyBoxHasItsNodesAndStateWithoutCubeMap)
{
    ASSERT_NE(mSky, nullptr);
    EXPECT_EQ(mSky->GetType(), SID("SkyBox"));
    EXPECT_EQ(ClearNode().getName(), "GroupComponent");
    // A ClearNode that requires no clear makes OSG skip clearing the buffers, so the sky has to
    // cover the background itself.
    EXPECT_FALSE(ClearNode().getRequiresClear());
    EXPECT_EQ(ClearNode().getNodeMask(), 0xFFFFFFFFu);
    EXPECT_NE(dynamic_cast<TexMatCallback*>(ClearNode().getCullCallback()), nullptr);
    ASSERT_EQ(ClearNode().getNumChildren(), 2u);
    // Culling is off here and on the geode below, so the sky is not dropped by a test of its
    // bounds against the view.
    EXPECT_FALSE(Transform().getCullingActive());
    EXPECT_EQ(ClearNode().getChild(1), mSky->GetAttachmentGroup());
    EXPECT_NE(mSky->GetAttachmentGroup(), mSky->GetGroup());

    osg::Geode& geode = SkyGeode();
    EXPECT_EQ(geode.getNodeMask(), 0x20u);
    EXPECT_FALSE(geode.getCullingActive());
    ASSERT_EQ(geode.getNumDrawables(), 1u);
    auto* drawable = dynamic_cast<osg::ShapeDrawable*>(geode.getDrawable(0));
    ASSERT_NE(drawable, nullptr);
    auto* sphere = dynamic_cast<const osg::Sphere*>(drawable->getShape());
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->getRadius(), 10000.0f);
    EXPECT_EQ(sphere->getCenter(), osg::Vec3(0, 0, 0));

    osg::StateSet& state = SkyState();
    auto* texEnv = dynamic_cast<osg::TexEnv*>(state.getTextureAttribute(0, osg::StateAttribute::TEXENV));
    ASSERT_NE(texEnv, nullptr);
    // REPLACE takes the colour from the cube map alone, so the sphere's own colour does not tint
    // the sky.
    EXPECT_EQ(texEnv->getMode(), osg::TexEnv::REPLACE);
    auto* texGen = dynamic_cast<osg::TexGen*>(state.getTextureAttribute(0, osg::StateAttribute::TEXGEN));
    ASSERT_NE(texGen, nullptr);
    // NORMAL_MAP makes texture coordinates from the normals in eye space. They turn with the
    // camera, which is why the texture matrix has to undo the view's rotation.
    EXPECT_EQ(texGen->getMode(), osg::TexGen::NORMAL_MAP);
    EXPECT_NE(state.getTextureAttribute(0, osg::StateAttribute::TEXMAT), nullptr);
    EXPECT_EQ(CubeMap(), nullptr);
    EXPECT_EQ(state.getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(state.getMode(GL_FOG), osg::StateAttribute::OFF);
    EXPECT_EQ(state.getMode(GL_CULL_FACE), osg::StateAttribute::OFF);
    auto* depth = dynamic_cast<osg::Depth*>(state.getAttribute(osg::StateAttribute::DEPTH));
    ASSERT_NE(depth, nullptr);
    // The sky passes the depth test everywhere and writes 1.0, the far end of the range. This
    // leaves the depth buffer as a clear would, and whatever is drawn later lands in front.
    EXPECT_EQ(depth->getFunction(), osg::Depth::ALWAYS);
    EXPECT_EQ(depth->getZNear(), 1.0);
    EXPECT_EQ(depth->getZFar(), 1.0);
    EXPECT_TRUE(depth->getWriteMask());
    // Render bins are drawn in ascending order, so a large negative number puts the sky before
    // ordinary geometry.
    EXPECT_EQ(state.getBinNumber(), -10000);
    EXPECT_EQ(state.getBinName(), "RenderBin");
    EXPECT_EQ(state.getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);

    const std::vector<std::string> names = {"TextureUp",    "TextureDown", "TextureNorth",
                                            "TextureSouth", "TextureEast", "TextureWest"};
    for (const std::string& name : names)
    {
        EXPECT_EQ(mSky->GetString(SID(name)), "") << name;
    }
    const GroupProperty defaults = GetEntityManager().GetEntitySystem(SkyBoxComponent::TYPE)->GetComponentProperties();
    // Seven properties in all: the six paths and one more.
    EXPECT_EQ(defaults.GroupValue().size(), names.size() + 1);
}

TEST_F(SkyBoxTest, SixReadableFacesBuildTheCubeMapWithUpAndDownSwapped)
{
    WriteFaces();
    SetAllPaths();
    // The capture starts after the set-up, so it holds just what Finished logs.
    VelmoraTest::LogCapture log;
    mSky->Finished();

    EXPECT_TRUE(log.Records().empty());
    osg::TextureCubeMap* cubeMap = CubeMap();
    ASSERT_NE(cubeMap, nullptr);
    EXPECT_EQ(SkyState().getTextureMode(0, GL_TEXTURE_CUBE_MAP), osg::StateAttribute::ON);
    for (const FaceCase& face : Faces())
    {
        ASSERT_NE(cubeMap->getImage(face.face), nullptr) << face.file;
        // The image carries the path it was read from, so the folder is stripped before comparing
        // with the bare name.
        EXPECT_EQ(osgDB::getSimpleFileName(cubeMap->getImage(face.face)->getFileName()), face.file);
    }
    EXPECT_EQ(cubeMap->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(cubeMap->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(cubeMap->getWrap(osg::Texture::WRAP_R), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(cubeMap->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(cubeMap->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
}

// Some faces named and others empty keep the cube map the sky had, with a warning naming the
// empty faces; none named at all is the component's default and says nothing.
TEST_F(SkyBoxTest, AnEmptyPathKeepsTheCubeMapAndIsNamed)
{
    WriteFaces();
    SetAllPaths();
    mSky->Finished();
    // The reference keeps the old cube map alive, so no new one can take its address and equal
    // pointers do mean the same object.
    const osg::ref_ptr<osg::TextureCubeMap> working = CubeMap();
    ASSERT_TRUE(working.valid());

    mSky->SetString(SkyBoxComponent::TextureSouthId, "");
    mSky->SetString(SkyBoxComponent::TextureWestId, "");
    // This path names no file, but with two faces empty it is not looked at: the warning lists
    // south and west and leaves north out.
    mSky->SetString(SkyBoxComponent::TextureNorthId, "misspelt.png");
    VelmoraTest::LogCapture log;
    mSky->Finished();
    // The capture covers this direct call as well as Finished, yet one record is expected from
    // both together.
    EXPECT_EQ(VelmoraOSG::readCubeMap(mSky), nullptr);
    EXPECT_EQ(CubeMap(), working.get());

    const std::vector<VelmoraTest::LogRecord> records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Velmora::LogLevel::SeverityWarning);
    for (const char* part : {"SkyBox", "TextureSouth, TextureWest", "six"})
    {
        EXPECT_NE(records[0].text.find(part), std::string::npos) << part << " in " << records[0].text;
    }
    EXPECT_EQ(records[0].text.find("TextureNorth"), std::string::npos) << records[0].text;

    log.Clear();
    // South and west are empty already, so clearing these four leaves all six empty, the silent
    // case.
    for (const Velmora::StringId face : {SkyBoxComponent::TextureUpId, SkyBoxComponent::TextureDownId,
                                         SkyBoxComponent::TextureNorthId, SkyBoxComponent::TextureEastId})
    {
        mSky->SetString(face, "");
    }
    mSky->Finished();
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(CubeMap(), working.get());
}

TEST_F(SkyBoxTest, AnUnreadableFaceIsLoggedOnceAndReplacesTheCubeMapWithAnImagelessOne)
{
    WriteFaces();
    SetAllPaths();
    mSky->Finished();
    const osg::ref_ptr<osg::TextureCubeMap> working = CubeMap();

    mSky->SetString(SkyBoxComponent::TextureNorthId, "missing.png");
    VelmoraTest::LogCapture log;
    mSky->Finished();

    // One missing file gives two records: the first for the property's path, the second from
    // readCubeMap when the north image turns out to be absent.
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{VelmoraTest::DataFolder::MissingText("SkyBox", "TextureNorth", "missing.png"),
                                        "Cannot read skybox north image from path missing.png"}));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "skyboxcomponent", "readCubeMap",
                        "Cannot read skybox north image from path missing.png"));
    osg::TextureCubeMap* cubeMap = CubeMap();
    ASSERT_NE(cubeMap, nullptr);
    // An empty path keeps the old cube map, but a path that cannot be read replaces it. The
    // reference in working keeps the two addresses distinct.
    EXPECT_NE(cubeMap, working.get());
    for (const FaceCase& face : Faces())
    {
        // The other five files are readable, yet no image is attached: one failed face empties the
        // whole cube map.
        EXPECT_EQ(cubeMap->getImage(face.face), nullptr) << face.file;
    }
}

TEST_F(SkyBoxTest, UnreadableFacesAreLoggedEastDownNorthWestUpSouth)
{
    // No files are written here, so all six faces fail.
    SetAllPaths();
    VelmoraTest::LogCapture log;
    mSky->Finished();

    // All paths are looked up before the first image error is logged, and the two runs differ in
    // order. The lookups go by axis, +X, -X, +Y, -Y, +Z, -Z; the image errors take the three
    // positive faces first, then the three negative ones.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               VelmoraTest::DataFolder::MissingText("SkyBox", "TextureEast", "east.png"),
                               VelmoraTest::DataFolder::MissingText("SkyBox", "TextureWest", "west.png"),
                               VelmoraTest::DataFolder::MissingText("SkyBox", "TextureDown", "down.png"),
                               VelmoraTest::DataFolder::MissingText("SkyBox", "TextureUp", "up.png"),
                               VelmoraTest::DataFolder::MissingText("SkyBox", "TextureNorth", "north.png"),
                               VelmoraTest::DataFolder::MissingText("SkyBox", "TextureSouth", "south.png"),
                               "Cannot read skybox east image from path east.png",
                               "Cannot read skybox down image from path down.png",
                               "Cannot read skybox north image from path north.png",
                               "Cannot read skybox west image from path west.png",
                               "Cannot read skybox up image from path up.png",
                               "Cannot read skybox south image from path south.png",
                           }));
}

TEST_F(SkyBoxTest, ChildrenHangBesideTheSky)
{
    Component* component = nullptr;
    ASSERT_TRUE(GetEntityManager().CreateComponent(mId, VelmoraOSG::NodeComponent::TYPE, component));
    osg::Node* child = static_cast<VelmoraOSG::NodeComponent*>(component)->GetNode();

    ArrayProperty children;
    // Children are listed by component type, and the node of that component on the same entity
    // gets attached.
    children.Add(new StringIdProperty(VelmoraOSG::NodeComponent::TYPE));
    mSky->SetArray(VelmoraOSG::GroupComponent::ChildrenId, children.ArrayValue());
    ASSERT_EQ(mSky->GetAttachmentGroup()->getNumChildren(), 1u);
    EXPECT_EQ(mSky->GetAttachmentGroup()->getChild(0), child);

    // An empty list detaches the child but must leave the sky's transform and the attachment group
    // in place.
    mSky->SetArray(VelmoraOSG::GroupComponent::ChildrenId, PropertyVector());
    EXPECT_EQ(mSky->GetAttachmentGroup()->getNumChildren(), 0u);
    ASSERT_EQ(ClearNode().getNumChildren(), 2u);
    EXPECT_EQ(Transform().getNumChildren(), 1u);
}

// The texture matrix a culled drawable is drawn with: an overriding one from an outer state
// set wins, else the innermost.
const osg::TexMat* DrawnTexMat(const VelmoraTest::CulledDrawable& culled)
{
    const osg::TexMat* drawn = nullptr;
    // The state sets are walked from the outermost inwards, so a plain later matrix replaces an
    // earlier one. If an outer set has matrix A with OVERRIDE and an inner one has B, the loop
    // stops at A; without the flag it ends with B. Null means no set carries a texture matrix.
    for (const osg::StateSet* state : culled.stateSets)
    {
        const osg::StateSet::RefAttributePair* pair = state->getTextureAttributePair(0, osg::StateAttribute::TEXMAT);
        if (pair == nullptr)
        {
            continue;
        }
        drawn = static_cast<const osg::TexMat*>(pair->first.get());
        if ((pair->second & osg::StateAttribute::OVERRIDE) != 0)
        {
            break;
        }
    }
    return drawn;
}

// A cull pass places the sky's centre at the eye wherever the camera stands, draws it first,
// and turns the texture matrix against the camera's rotation only. Each pass draws with a
// matrix of its own, so passes of two cameras never write one the other reads.
TEST_F(SkyBoxTest, CullingCentresTheSkyOnTheEyeAndTurnsTheTextureMatrix)
{
    const osg::Drawable* sphere = SkyGeode().getDrawable(0);
    const osg::Matrixd shared =
        static_cast<const osg::TexMat*>(SkyState().getTextureAttribute(0, osg::StateAttribute::TEXMAT))->getMatrix();
    // Each camera has its own harness, so the first pass's results stay alive while the second one
    // runs.
    VelmoraTest::CullHarness first;
    VelmoraTest::CullHarness second;

    first.Cull(ClearNode(), osg::Matrixd::identity());
    const VelmoraTest::CulledDrawable* culled = first.Find(sphere);
    ASSERT_NE(culled, nullptr);
    EXPECT_EQ(culled->binNumber, -10000);
    const osg::TexMat* firstTexMat = DrawnTexMat(*culled);
    ASSERT_NE(firstTexMat, nullptr);
    // An identity view has no rotation to undo, so the fixed sky rotation is all that remains.
    ExpectNear(firstTexMat->getMatrix(), SkyRotation());

    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(500, -300, 40), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    second.Cull(ClearNode(), view);
    culled = second.Find(sphere);
    ASSERT_NE(culled, nullptr);
    // The eye is about 584.5 units from the origin, and an ordinary node there would show that as
    // its translation. A length of zero means the sphere's centre has moved to the eye.
    EXPECT_NEAR(culled->modelView.getTrans().length(), 0.0, 1e-3);
    ASSERT_NE(DrawnTexMat(*culled), nullptr);
    // The inverse view rotation acts first and takes eye-space normals back to world axes, then
    // SkyRotation takes them to the cube map's faces. The eye's position plays no part.
    ExpectNear(DrawnTexMat(*culled)->getMatrix(), osg::Matrixd::rotate(view.getRotate().inverse()) * SkyRotation());

    // The first pass still draws with its own matrix, and the sky's shared one is never written.
    ExpectNear(firstTexMat->getMatrix(), SkyRotation());
    ExpectNear(static_cast<const osg::TexMat*>(SkyState().getTextureAttribute(0, osg::StateAttribute::TEXMAT))->getMatrix(),
               shared);
}

// Children of the entity hang beside the sky and are drawn without its texture matrix.
TEST_F(SkyBoxTest, TheTextureMatrixReachesTheSkyOnly)
{
    osg::ref_ptr<osg::Geode> child = new osg::Geode;
    // An identity view looks down negative z, so the box is placed five units ahead to survive
    // culling.
    child->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(0, 0, -5), 1.0f)));
    mSky->GetAttachmentGroup()->addChild(child.get());
    VelmoraTest::CullHarness harness;

    harness.Cull(ClearNode(), osg::Matrixd::identity());
    const VelmoraTest::CulledDrawable* culled = harness.Find(child->getDrawable(0));
    ASSERT_NE(culled, nullptr);
    EXPECT_EQ(DrawnTexMat(*culled), nullptr);
}

TEST_F(SkyBoxTest, TheSkyTransformActsOnlyDuringCulling)
{
    osg::Matrixd matrix = osg::Matrixd::translate(1, 2, 3);
    // A null visitor is not a cull visitor, so both calls report success and leave the matrix as
    // it was. Intersection or bounds passes thus see no shift to the eye.
    EXPECT_TRUE(Transform().computeLocalToWorldMatrix(matrix, nullptr));
    EXPECT_TRUE(Transform().computeWorldToLocalMatrix(matrix, nullptr));
    EXPECT_EQ(matrix, osg::Matrixd::translate(1, 2, 3));
}

// A face that is a FIFO, a URL, a script or a short file that makes the rgb reader throw is
// refused with one record naming the face's property; the sky gets an imageless cube map and
// nothing blocks, runs or crashes.
TEST_F(SkyBoxTest, FacesAreReadAsImageAssetsOnly)
{
    WriteFaces();
    // Opening a FIFO for reading blocks until someone opens it for writing, which is the hang the
    // watchdog below guards against.
    ASSERT_EQ(::mkfifo(mData.PathOf("pipe.png").c_str(), 0600), 0);
    // If the script were run, it would create a file called marker in the working directory, which
    // the last check looks for.
    std::ofstream(mData.PathOf("face.lua")) << "io.open(\"marker\", \"w\"):close()\n";
    std::ofstream(mData.PathOf("twelve.rgb")) << "not an image";
    const std::string cases[] = {"pipe.png", "http://localhost:1/north.png", "face.lua", "twelve.rgb"};
    for (const std::string& path : cases)
    {
        SCOPED_TRACE(path);
        VelmoraTest::Watchdog watchdog(20);
        // Puts the five other faces back to readable files, so north is the sole cause of the
        // record.
        SetAllPaths();
        mSky->SetString(SkyBoxComponent::TextureNorthId, path);
        VelmoraTest::LogCapture log;
        mSky->Finished();
        // A refused path gives a single record, unlike a missing file, which also brings an error
        // from readCubeMap.
        ASSERT_EQ(log.Records().size(), 1u);
        // A search by rfind from position 0 can match at the very start only, so this tests the
        // prefix and leaves the reason after the colon open.
        EXPECT_EQ(log.Records()[0].text.rfind("Refused SkyBox TextureNorth path " + path + ": ", 0), 0u)
            << log.Records()[0].text;
        ASSERT_NE(CubeMap(), nullptr);
        EXPECT_EQ(CubeMap()->getImage(osg::TextureCubeMap::POSITIVE_Z), nullptr);
    }
    EXPECT_FALSE(osgDB::fileExists("marker"));
}

}  // namespace
