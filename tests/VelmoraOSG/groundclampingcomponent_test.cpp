/*
 * Drives GroundClampingSystem through a small scene of flat or sloped planes and checks the
 * heights, rotations and log records that result. A test places an entity, marks its clamping
 * component dirty with Finished() or moves it, emits an end-of-frame message and reads the
 * transform back. The expected height tells which path ran: lifting the terrain after a hit
 * separates a new intersection from reuse of the plane found earlier. Clamping needs a tracked
 * camera nearby, a found intersect layer and a transform known to the component, so later tests
 * take these away and restore them. The order of steps matters, because the dirty state, the last
 * hit and the tracked camera carry over from one frame to the next.
 */
#include <VelmoraOSG/groundclampingcomponent.h>

#include <VelmoraOSG/cameracomponent.h>
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/positionattitudetransformcomponent.h>

#include <Velmora/entitymanager.h>
#include <Velmora/log.h>
#include <Velmora/mapcomponent.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>
#include <Velmora/systemmessages.h>

#include "camerascene.h"
#include "datafolder.h"
#include "logcapture.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Quat>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Velmora;
using VelmoraOSG::CameraComponent;
using VelmoraOSG::GroundClampingComponent;
using VelmoraOSG::GroundClampingSystem;
using VelmoraOSG::PositionAttitudeTransformComponent;
using VelmoraTest::LogCapture;

namespace {

// Intersections along 20000-long segments are found to a few hundred-thousandths.
constexpr double kTolerance = 1e-3;

// A square of 2000 by 2000 around the origin at height slope * x + height.
osg::Geode* MakePlane(double slope, double height, unsigned mask = 0x80)
{
    // The nodes start without a reference, so the caller must hand the returned geode to a parent
    // or a ref_ptr, which then owns it together with its geometry and vertices.
    auto* vertices = new osg::Vec3Array;
    for (const osg::Vec2d& corner :
         {osg::Vec2d(-1000, -1000), osg::Vec2d(1000, -1000), osg::Vec2d(1000, 1000), osg::Vec2d(-1000, 1000)})
    {
        // Height depends on x alone, so the four corners lie in one plane: slope 1 and height 0
        // give z = -1000 at the left edge and 1000 at the right.
        vertices->push_back(osg::Vec3(corner.x(), corner.y(), slope * corner.x() + height));
    }
    auto* geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    auto* geode = new osg::Geode;
    geode->addDrawable(geometry);
    // The default mask matches the 0x80 that the tests pass to ClampToTerrain(). A plane with
    // another mask stands for something that is not terrain.
    geode->setNodeMask(mask);
    return geode;
}

// A camera tracked for context 0 at the origin, terrain planes under the default attach point
// (inside a transform that can lift them all), and one entity with a position-attitude
// transform and a clamping component. End-of-frame messages are emitted by hand.
class GroundClampingTest : public VelmoraTest::CameraScene
{
protected:
    // The systems must exist before their components and the camera component before its message,
    // so the order here is fixed. The terrain starts empty; a test adds its planes before the
    // first Frame().
    GroundClampingTest()
        : mTerrain(new osg::MatrixTransform)
    {
        GetRoot()->addChild(mTerrain.get());
        mSystem = new GroundClampingSystem(GetEntityManager());
        GetEntityManager().AddEntitySystem(*mSystem);
        mCameraEntity = CreateEntity();
        Create<CameraComponent>(mCameraEntity);
        AddCamera(mCameraEntity, 0);
        mEntity = CreateClampedEntity(mTransform, mClamping);
    }

    // An entity at (0, 0, 50) with a transform and a finished clamping component.
    EntityId CreateClampedEntity(PositionAttitudeTransformComponent*& transform, GroundClampingComponent*& clamping)
    {
        const EntityId id = CreateEntity();
        transform = Create<PositionAttitudeTransformComponent>(id);
        transform->SetTranslation(osg::Vec3d(0, 0, 50));
        clamping = Create<GroundClampingComponent>(id);
        // Finished() looks up the transform of the entity, so the transform has to be created
        // first. It also leaves the component dirty, so the next frame intersects the terrain
        // whatever the distance moved.
        clamping->Finished();
        return id;
    }

    // Only emits the message and does not create a camera, which lets a test announce an entity
    // that has none.
    void AddCamera(EntityId id, unsigned contextId)
    {
        CameraAddedMessage added;
        added.SetAboutEntity(id);
        added.SetContextId(contextId);
        GetMessagePump().EmitMessage(added);
    }

    // Planes add up over the calls within a test, so two calls give two surfaces above each other.
    void AddPlane(double slope, double height, unsigned mask = 0x80)
    {
        mTerrain->addChild(MakePlane(slope, height, mask));
    }

    // Replaces the matrix instead of adding to it: LiftTerrain(0) puts the terrain back where it
    // started, and two lifts don't sum up.
    void LiftTerrain(double height) { mTerrain->setMatrix(osg::Matrixd::translate(0, 0, height)); }

    // Clamping runs while the message is being emitted, so the new position can be read as soon as
    // this returns.
    void Frame()
    {
        EndOfFrameMessage message;
        GetMessagePump().EmitMessage(message);
    }

    // Does not call Finished(), so whether the next frame shoots a segment depends on the distance
    // moved or on a dirty state left from before.
    void MoveTo(const osg::Vec3d& position) { mTransform->SetTranslation(position); }
    osg::Vec3d Position() const { return mTransform->GetTranslation(); }

    // Only sets the property. The check for unknown modes is made in Finished(), so a test that
    // wants the log record has to call that as well.
    void SetMode(const char* mode) { mClamping->SetStringId(GroundClampingComponent::ClampingModeId, SID(mode)); }

    // The caller owns the property that the scripted method returns, hence the unique_ptr. Null
    // means that no terrain was found or that the arguments were wrong.
    std::unique_ptr<Property> TerrainHeight(const std::vector<const Property*>& arguments)
    {
        return std::unique_ptr<Property>(mSystem->CallScriptedMethod("getTerrainHeight", arguments));
    }

    // Keeps the transform alive for the test even when it is emptied or refilled with other
    // children.
    osg::ref_ptr<osg::MatrixTransform> mTerrain;
    GroundClampingSystem* mSystem = nullptr;
    EntityId mCameraEntity = 0;
    EntityId mEntity = 0;
    // Not owning. It dangles once the component or its system is deleted, so a test that does this
    // must assign a new component before it calls MoveTo() or Position() again.
    PositionAttitudeTransformComponent* mTransform = nullptr;
    GroundClampingComponent* mClamping = nullptr;
};

// The other tests rely on these defaults: 500 as the distance to the camera, 0.2 as the movement
// that triggers a new segment, and a mode of 0, which clamps to the terrain height.
TEST_F(GroundClampingTest, PropertiesAndDefaults)
{
    EXPECT_EQ(mClamping->GetType(), SID("GroundClamping"));
    EXPECT_TRUE(mClamping->IsInstanceOf(GroundClampingComponent::TYPE));
    EXPECT_FALSE(mClamping->IsInstanceOf(SID("Transform")));
    EXPECT_EQ(mClamping->GetStringId(SID("ClampingMode")), 0u);
    EXPECT_EQ(mClamping->GetFloat(SID("VerticalOffset")), 0.0f);
    EXPECT_EQ(mClamping->GetFloat(SID("MinDistToCamera")), 500.0f);
    EXPECT_EQ(mClamping->GetFloat(SID("MinMovementDelta")), 0.2f);
    EXPECT_EQ(GroundClampingComponent::ClampingMode_SetHeightAndRotationToTerrainId,
              SID("SetHeightAndRotationToTerrain"));

    EXPECT_EQ(mSystem->GetComponentType(), GroundClampingComponent::TYPE);
    EXPECT_TRUE(mSystem->StorePropertiesToScene());
    EXPECT_TRUE(mSystem->GetBool(SID("Enabled")));
    EXPECT_EQ(mSystem->GetStringId(SID("IntersectLayer")), SID("default"));
    EXPECT_TRUE(mSystem->GetBool(SID("FetchLODs")));
    std::vector<std::string> names;
    mSystem->GetMethodNames(names);
    EXPECT_EQ(names, std::vector<std::string>({"getTerrainHeight"}));
}

TEST_F(GroundClampingTest, ModesSetTheHeightAndFollowThePlaneOfTheHit)
{
    // Terrain z = x; the entity starts at x = 0, then moves by 0.15 along x without a new segment.
    struct Case
    {
        const char* mode;
        double startZ;
        float offset;
        double clampedZ;
        double movedZ;
    };
    // For offset 1.5, the hit at x = 0 gives 0 + 1.5, and the move to x = 0.15 gives 0.15 + 1.5 =
    // 1.65. With KeepAboveTerrain, 0.5 is below 0 + 1 and is raised to 1, while 5 is above the
    // terrain and stays.
    const Case cases[] = {
        {"", 50, 0, 0, 0.15},
        {"SetHeightToTerrainHeight", -3, 0, 0, 0.15},
        {"NoSuchMode", 50, 0, 0, 0.15},
        {"SetHeightToTerrainHeight", 50, 1.5f, 1.5, 1.65},
        // Above the terrain: kept, and no plane to follow.
        {"KeepAboveTerrain", 5, 0, 5, 5},
        {"KeepAboveTerrain", -3, 0, 0, 0.15},
        {"KeepAboveTerrain", 0.5, 1, 1, 1.15},
        {"Disabled", 50, 0, 50, 50},
    };
    AddPlane(1, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " from " + std::to_string(c.startZ));
        SetMode(c.mode);
        mClamping->SetFloat(GroundClampingComponent::VerticalOffsetId, c.offset);
        // Without this the second and later cases would not intersect again: going back from x =
        // 0.15 to 0 is less than MinMovementDelta, and the outcome of the previous case would leak
        // in.
        mClamping->Finished();
        MoveTo(osg::Vec3d(0, 0, c.startZ));
        Frame();
        EXPECT_NEAR(Position().z(), c.clampedZ, kTolerance);
        // 0.15 is below the default delta of 0.2, so the height now comes from the plane of the
        // last hit. The current z is passed on so that only x changes.
        MoveTo(osg::Vec3d(0.15, 0, Position().z()));
        Frame();
        EXPECT_NEAR(Position().z(), c.movedZ, kTolerance);
        EXPECT_EQ(Position().x(), 0.15);
    }
}

// An unknown mode is logged once, naming the entity and the mode, until the mode changes.
TEST_F(GroundClampingTest, AnUnknownModeIsLoggedOncePerValue)
{
    const std::string text = "GroundClamping of entity " + std::to_string(mEntity) +
                             ": unknown ClampingMode KeepBelowTerrain, setting the height to the terrain's";
    LogCapture log;
    SetMode("KeepBelowTerrain");
    mClamping->Finished();
    // The second call with the same value must stay silent, so the list below holds exactly one
    // text.
    mClamping->Finished();
    EXPECT_EQ(log.Texts(), std::vector<std::string>{text});
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groundclampingcomponent", "Finished", text));

    // Known modes add no record, but they replace the remembered value. Going back to the unknown
    // one afterwards therefore logs again and brings the count to 2.
    SetMode("KeepAboveTerrain");
    mClamping->Finished();
    SetMode("Disabled");
    mClamping->Finished();
    EXPECT_EQ(log.Records().size(), 1u);
    SetMode("KeepBelowTerrain");
    mClamping->Finished();
    EXPECT_EQ(log.Count(text), 2u);
}

TEST_F(GroundClampingTest, OnlyAMoveOfAtLeastMinMovementDeltaShootsANewSegment)
{
    // After the first hit the terrain is lifted by 100: a new segment finds it, the plane of the
    // old hit does not.
    struct Case
    {
        osg::Vec2d move;
        double z;
    };
    // The delta is compared per axis and not as a length: (0.19, 0.19) is about 0.27 long and
    // still shoots nothing. The limit is the float 0.2f, slightly more than the double 0.2, so a
    // move of 0.2 stays below it. With a new segment the height is 100 + x, as in 100 - 0.3 =
    // 99.7.
    const Case cases[] = {
        {{0.19, 0.19}, 0.19},
        {{0.2, 0}, 0.2},
        {{0, -0.2}, 0},
        {{0.25, 0}, 100.25},
        {{0, 0.25}, 100},
        {{-0.3, 0.1}, 99.7},
    };
    AddPlane(1, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.move.x()) + ", " + std::to_string(c.move.y()));
        // The terrain has to be down again before the first frame of the case, and Finished()
        // forces a hit there, so that each case starts from the unlifted plane.
        LiftTerrain(0);
        MoveTo(osg::Vec3d(0, 0, 50));
        mClamping->Finished();
        Frame();
        ASSERT_NEAR(Position().z(), 0, kTolerance);

        // From here on the stored plane and the real terrain differ by 100, which makes the two
        // ways of finding the height easy to tell apart.
        LiftTerrain(100);
        MoveTo(osg::Vec3d(c.move.x(), c.move.y(), 0));
        Frame();
        EXPECT_NEAR(Position().z(), c.z, kTolerance);
    }
}

TEST_F(GroundClampingTest, OnlyEntitiesWithinMinDistToCameraAreClampedAndComeBackDirty)
{
    struct Case
    {
        osg::Vec2d position;
        bool clamped;
    };
    // The limit includes 500 itself, as (300, -400) shows with a distance of exactly 500. Only x
    // and y count: at z = 50 that entity is about 502.5 from the camera in space and is clamped
    // all the same.
    const Case cases[] = {
        {{500, 0}, true},
        {{300, -400}, true},
        {{500.1, 0}, false},
        {{0, -500.1}, false},
    };
    AddPlane(0, 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.position.x()) + ", " + std::to_string(c.position.y()));
        MoveTo(osg::Vec3d(c.position.x(), c.position.y(), 50));
        mClamping->Finished();
        Frame();
        EXPECT_NEAR(Position().z(), c.clamped ? 2 : 50, kTolerance);
    }

    // Clamped inside, out of range for a frame, back by less than MinMovementDelta: intersected
    // again although the plane of the last hit would still do.
    MoveTo(osg::Vec3d(499.95, 0, 50));
    // The entity comes from (0, -500.1), far more than the delta away, so this frame shoots a new
    // segment and stores a hit at x = 499.95.
    Frame();
    ASSERT_NEAR(Position().z(), 2, kTolerance);
    LiftTerrain(10);
    MoveTo(osg::Vec3d(500.1, 0, 2));
    Frame();
    // Out of range the transform is left alone, so the height stays 2 although the terrain is now
    // at 12.
    EXPECT_NEAR(Position().z(), 2, kTolerance);
    MoveTo(osg::Vec3d(499.95, 0, 2));
    Frame();
    // The stored plane would give 2. Reaching 2 + 10 = 12 shows that leaving the range made the
    // component dirty.
    EXPECT_NEAR(Position().z(), 12, kTolerance);
}

TEST_F(GroundClampingTest, ClampingTakesTheUpperSurfaceAndQueriesTheNearest)
{
    AddPlane(0, 0);
    AddPlane(0, 10);
    // The entity starts at 50, above both planes, and must come to rest on the higher one.
    Frame();
    EXPECT_NEAR(Position().z(), 10, kTolerance);

    struct Case
    {
        double z;
        int range;
        bool found;
        double foundZ;
    };
    // The range limits the distance up or down from the given point. From z = 3 the planes are 3
    // and 7 away: a range of 2 reaches neither, a range of 4 only the lower one. When nothing is
    // found, foundZ repeats the input z.
    const Case cases[] = {
        {3, 10000, true, 0},
        {6, 10000, true, 10},
        // Equally near: the earlier hit, from the upper end, wins.
        {5, 10000, true, 10},
        {30, 10000, true, 10},
        {-4, 10000, true, 0},
        {3, 2, false, 3},
        {3, 4, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.z) + " within " + std::to_string(c.range));
        // ClampToTerrain() changes its argument in place, so every case needs a fresh position.
        osg::Vec3d position(7, -8, c.z);
        EXPECT_EQ(mSystem->ClampToTerrain(position, c.range, 0x80), c.found);
        EXPECT_NEAR(position.x(), 7, kTolerance);
        EXPECT_NEAR(position.y(), -8, kTolerance);
        EXPECT_NEAR(position.z(), c.foundZ, kTolerance);
    }
}

TEST_F(GroundClampingTest, GetTerrainHeightSeesTerrainOnly)
{
    AddPlane(0, 2);
    // This plane lies exactly at the height of the "low" query. That query fails only because the
    // mask leaves the plane out, not because of the range.
    AddPlane(0, -30, 0x20);
    // The argument lists hold plain pointers, so these properties have to outlive the table of
    // cases.
    const Vec3Property origin(osg::Vec3f(0, 0, 0));
    const Vec3Property high(osg::Vec3f(0, 0, 100));
    const Vec3Property low(osg::Vec3f(0, 0, -30));
    const Vec3Property outside(osg::Vec3f(5000, 0, 0));
    const IntProperty fifty(50);
    const IntProperty five(5);
    struct Case
    {
        const char* name;
        std::vector<const Property*> arguments;
        bool found;
    };
    // From a height of 100 the terrain at 2 is 98 away, which the default range of 10000 covers
    // and a range of 50 does not. The x of 5000 lies beyond the plane's edge at 1000.
    const Case cases[] = {
        {"origin", {&origin}, true},
        {"high", {&high}, true},
        {"high within 50", {&high, &fifty}, false},
        {"outside the terrain", {&outside}, false},
        {"only other nodes within 5", {&low, &five}, false},
        {"origin within 5", {&origin, &five}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Property> height = TerrainHeight(c.arguments);
        ASSERT_EQ(height != nullptr, c.found);
        if (height)
        {
            EXPECT_EQ(height->GetDataType(), DataType::DOUBLE);
            EXPECT_NEAR(height->DoubleValue(), 2.0, kTolerance);
        }
    }

    // Captured only from here, so the single record belongs to the call without arguments; a query
    // that finds nothing is not an error.
    LogCapture log;
    EXPECT_EQ(TerrainHeight({}), nullptr);
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groundclampingcomponent", "ScriptGetTerrainHeight",
                        "Usage: getTerrainHeight(position, [range = 10000])"));
    EXPECT_EQ(log.Records().size(), 1u);
}

TEST_F(GroundClampingTest, FetchLODsReadsPagedTerrainWhileClamping)
{
    // The tile must lie in a data folder, since a tile from elsewhere is refused, as the next test
    // shows.
    VelmoraTest::DataFolder folder;
    const std::string tile = folder.PathOf("tile.osgt");
    ASSERT_TRUE(osgDB::writeNodeFile(*osg::ref_ptr<osg::Geode>(MakePlane(0, 4)), tile));
    // The node has a file name for its only level but no child, so there is nothing to hit until
    // somebody reads the file.
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->setFileName(0, tile);
    paged->setRange(0, 0.0f, 1e7f);
    mTerrain->addChild(paged.get());

    mSystem->SetBool(GroundClampingSystem::FetchLODsId, false);
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);
    mSystem->SetBool(GroundClampingSystem::FetchLODsId, true);
    Frame();
    EXPECT_NEAR(Position().z(), 4, kTolerance);
    // The tile was read for the intersection only and not attached to the scene, which is why the
    // height query below still finds nothing.
    EXPECT_EQ(paged->getNumChildren(), 0u);

    // Height queries never load paged levels.
    osg::Vec3d query(0, 0, 0);
    EXPECT_FALSE(mSystem->ClampToTerrain(query, 100, 0x80));
}

// The paged terrain read for clamping obeys the asset rules: a script, a URL or a tile outside
// the data folders is refused once, with its record, however many frames ask for it.
TEST_F(GroundClampingTest, FetchLODsReadsOnlyWhatTheAssetRulesAllow)
{
    VelmoraTest::DataFolder folder;
    // If the script were run it would create the file "marker", whose absence is checked at the
    // end.
    std::ofstream(folder.PathOf("tile.lua")) << "io.open(\"marker\", \"w\"):close()\nreturn nil\n";
    ASSERT_TRUE(osgDB::writeNodeFile(*osg::ref_ptr<osg::Geode>(MakePlane(0, 4)), "outside.osgt"));
    const std::string outside = std::filesystem::absolute("outside.osgt").string();
    // A marker left by an earlier run would make the last check fail for no reason.
    std::filesystem::remove("marker");
    const std::pair<std::string, std::string> tiles[] = {
        {folder.PathOf("tile.lua"), "the format \"lua\" is not read as a model"},
        {"http://127.0.0.1:1/tile.osgt", "a URL is never read"},
        {outside, "found outside the data folders"},
    };
    for (const auto& tile : tiles)
    {
        SCOPED_TRACE(tile.first);
        osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
        paged->setFileName(0, tile.first);
        paged->setRange(0, 0.0f, 1e7f);
        // Only the tile under test may be asked for; the node of the previous case would add its
        // own refusal to the log.
        mTerrain->removeChildren(0, mTerrain->getNumChildren());
        mTerrain->addChild(paged.get());
        LogCapture log;
        Frame();
        // The second frame asks for the same tile again. The height of 60 must survive it, and the
        // log must still hold one record.
        MoveTo(osg::Vec3d(0, 0, 60));
        Frame();
        EXPECT_NEAR(Position().z(), 60, kTolerance);
        EXPECT_EQ(log.Texts(),
                  std::vector<std::string>{"Refused GroundClamping FetchLODs path " + tile.first + ": " + tile.second});
    }
    EXPECT_FALSE(std::filesystem::exists("marker"));
}

TEST_F(GroundClampingTest, RotationModeTurnsTheUpAxisOntoTheTerrainNormal)
{
    AddPlane(1, 0);
    SetMode("SetHeightAndRotationToTerrain");
    // A quarter turn about z moves the x axis onto y. The tilt needed for the slope z = x is about
    // y, so the order in which the two rotations are combined shows in the result.
    const osg::Quat yaw(osg::PI_2, osg::Vec3d(0, 0, 1));
    mTransform->SetRotation(yaw);
    Frame();

    // The plane z = x rises along x, so its normal leans back by 45 degrees: (-1, 0, 1) scaled to
    // length 1.
    const osg::Vec3d normal = osg::Vec3d(-1, 0, 1) / std::sqrt(2.0);
    const osg::Quat aligned = mTransform->GetRotation();
    EXPECT_NEAR(Position().z(), 0, kTolerance);
    EXPECT_LT(((aligned * osg::Vec3d(0, 0, 1)) - normal).length(), kTolerance);
    // The entity's own turn comes first: its x axis, turned onto y, is left alone by the tilt
    // about y.
    EXPECT_LT(((aligned * osg::Vec3d(1, 0, 0)) - osg::Vec3d(0, 1, 0)).length(), kTolerance);

    // Between hits the last terrain-aligned rotation is given back.
    mTransform->SetRotation(osg::Quat());
    // 0.1 is below the delta, so no segment is shot. The rotation just reset to identity is
    // replaced by the stored one, while the height follows the plane to 0.1.
    MoveTo(osg::Vec3d(0.1, 0, 0));
    Frame();
    EXPECT_NEAR(Position().z(), 0.1, kTolerance);
    EXPECT_LT((mTransform->GetRotation().asVec4() - aligned.asVec4()).length(), kTolerance);
}

TEST_F(GroundClampingTest, AMissingLayerStopsClampingUntilAMapLoadFindsIt)
{
    AddPlane(0, 2);
    LogCapture log;
    // Setting the property looks for the layer at once, which is why the error is there before any
    // frame runs.
    mSystem->SetStringId(GroundClampingSystem::IntersectLayerId, SID("ground"));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groundclampingcomponent", "SetIntersectLayer",
                        "Could not find intersect layer for ground clamping system!"));
    EXPECT_EQ(log.Records().size(), 1u);
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);
    osg::Vec3d query(0, 0, 0);
    EXPECT_FALSE(mSystem->ClampToTerrain(query, 100, 0x80));

    VelmoraOSG::LayerAttachPointComponent* point = CreateAttachPoint(SID("ground"));
    // Height 7 here against 2 under the default layer tells which layer was hit.
    point->GetGroup()->addChild(MakePlane(0, 7));
    Frame();
    // Creating the attach point does not start a new search; the layer stays unknown until the map
    // message below.
    EXPECT_NEAR(Position().z(), 50, kTolerance);
    GetMessagePump().EmitMessage(MapLoadedMessage());
    Frame();
    EXPECT_NEAR(Position().z(), 7, kTolerance);
    EXPECT_EQ(log.Records().size(), 1u);

    // The attach point's group is held weakly: once it is gone, clamping stops quietly.
    osg::Vec3d stillThere(0, 0, 0);
    EXPECT_TRUE(mSystem->ClampToTerrain(stillThere, 100, 0x80));
    EXPECT_NEAR(stillThere.z(), 7, kTolerance);
    // The group goes with its entity, and "point" must not be used after this.
    GetEntityManager().KillEntity(point->GetNodeEntity()->GetId());
    MoveTo(osg::Vec3d(0, 0, 50));
    mClamping->Finished();
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);
    EXPECT_FALSE(mSystem->ClampToTerrain(query, 100, 0x80));
    EXPECT_EQ(log.Records().size(), 1u);

    // An unloaded map looks again; a new IntersectLayer value too.
    GetMessagePump().EmitMessage(MapUnloadedMessage());
    // The layer "ground" no longer exists, so the search started by the message fails and logs a
    // second time. Finding "default" afterwards adds nothing.
    EXPECT_EQ(log.Count("Could not find intersect layer for ground clamping system!"), 2u);
    mSystem->SetStringId(GroundClampingSystem::IntersectLayerId, SID("default"));
    EXPECT_EQ(log.Records().size(), 2u);
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);
}

TEST_F(GroundClampingTest, ClampingFollowsTheCameraOfContextZeroAndTheEnabledSwitch)
{
    AddPlane(0, 2);
    const EntityId plain = CreateEntity();
    struct Step
    {
        const char* name;
        EntityId camera;
        unsigned contextId;
        bool enabled;
        bool clamped;
    };
    // The steps build on each other. A camera message for context 1 leaves the tracked camera in
    // place, whereas one for context 0 replaces it even when the entity has no camera, so clamping
    // rests until the third step names a real one.
    const Step steps[] = {
        {"another context", plain, 1, true, true},
        {"context 0 without camera", plain, 0, true, false},
        {"context 0 with camera", mCameraEntity, 0, true, true},
        {"disabled", mCameraEntity, 0, false, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        AddCamera(step.camera, step.contextId);
        mSystem->SetBool(GroundClampingSystem::EnabledId, step.enabled);
        MoveTo(osg::Vec3d(0, 0, 50));
        Frame();
        EXPECT_NEAR(Position().z(), step.clamped ? 2 : 50, kTolerance);
    }

    // Enabling again marks every component dirty: the lifted terrain is found without a move.
    mSystem->SetBool(GroundClampingSystem::EnabledId, true);
    Frame();
    ASSERT_NEAR(Position().z(), 2, kTolerance);
    LiftTerrain(3);
    Frame();
    // The entity is clean and has not moved, so it keeps the height of the old plane although the
    // terrain is 3 higher.
    EXPECT_NEAR(Position().z(), 2, kTolerance);
    // The value is already true; setting it is enough to mark the components dirty, and the new
    // segment finds 2 + 3 = 5.
    mSystem->SetBool(GroundClampingSystem::EnabledId, true);
    Frame();
    EXPECT_NEAR(Position().z(), 5, kTolerance);
}

TEST_F(GroundClampingTest, DeletedTransformsAndCamerasAreForgotten)
{
    AddPlane(0, 2);
    Frame();
    ASSERT_NEAR(Position().z(), 2, kTolerance);

    // The transform goes: the component is skipped until a Finished() finds a new one.
    GetEntityManager().DeleteComponent(mEntity, PositionAttitudeTransformComponent::TYPE);
    Frame();
    // The old pointer died with the deleted component. The new transform is on the same entity,
    // yet the clamping component does not pick it up by itself.
    mTransform = Create<PositionAttitudeTransformComponent>(mEntity);
    MoveTo(osg::Vec3d(0, 0, 50));
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);
    {
        LogCapture log;
        mClamping->Finished();
        EXPECT_TRUE(log.Records().empty());
    }
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);

    // Other components of the entity, and other entities' transforms, change nothing.
    PositionAttitudeTransformComponent* otherTransform = nullptr;
    GroundClampingComponent* otherClamping = nullptr;
    const EntityId other = CreateClampedEntity(otherTransform, otherClamping);
    // A transform of another type on the same entity: its deletion must not make the clamping
    // component drop the transform it uses.
    Create<VelmoraOSG::MatrixTransformComponent>(mEntity);
    GetEntityManager().DeleteComponent(mEntity, VelmoraOSG::MatrixTransformComponent::TYPE);
    GetEntityManager().KillEntity(other);
    MoveTo(osg::Vec3d(0, 0, 50));
    mClamping->Finished();
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);

    // The tracked camera goes: nothing is clamped until a camera of context 0 is added again.
    GetEntityManager().DeleteComponent(mCameraEntity, CameraComponent::TYPE);
    MoveTo(osg::Vec3d(0, 0, 50));
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);
    Create<CameraComponent>(mCameraEntity);
    // Creating the component is followed by the message that makes the system track it again; no
    // Finished() is needed on the clamped entity.
    AddCamera(mCameraEntity, 0);
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);

    // The whole clamped entity goes, camera included.
    GetEntityManager().KillEntity(mEntity);
    GetEntityManager().KillEntity(mCameraEntity);
    // No transform is left to compare, so this frame only has to run through with the entities
    // gone.
    Frame();
}

TEST_F(GroundClampingTest, CameraAndTransformSystemsMayBeRemovedAndDeletedWhileClampingRuns)
{
    AddPlane(0, 2);
    Frame();
    ASSERT_NEAR(Position().z(), 2, kTolerance);

    // The camera system goes, its cameras deleted untold: nothing is clamped, nothing is read.
    VelmoraOSG::CameraSystem* cameras = &GetCameraSystem();
    // After removal the manager no longer owns the system, so the test deletes it, and the camera
    // components go with it.
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*cameras));
    delete cameras;
    MoveTo(osg::Vec3d(0, 0, 50));
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);

    cameras = new VelmoraOSG::CameraSystem(GetEntityManager());
    ASSERT_TRUE(GetEntityManager().AddEntitySystem(*cameras));
    // The entity itself outlived the camera system and only needs a new component, created by the
    // new system.
    Create<CameraComponent>(mCameraEntity);
    AddCamera(mCameraEntity, 0);
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);

    // The transform system goes the same way.
    VelmoraOSG::PositionAttitudeTransformSystem* transforms = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(transforms));
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*transforms));
    delete transforms;
    // The transform was deleted with its system. The last frame still runs the clamping component,
    // which must not touch the old pointer.
    mTransform = nullptr;
    Frame();
}

TEST_F(GroundClampingTest, ARemovedSystemRestsAndClampsAgainOnceAddedBack)
{
    AddPlane(0, 2);
    ASSERT_TRUE(GetEntityManager().RemoveEntitySystem(*mSystem));
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);

    ASSERT_TRUE(GetEntityManager().AddEntitySystem(*mSystem));
    // Neither Finished() nor a camera message is repeated, so the system must come back able to
    // clamp by itself.
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);

    // It watches deletions again: a new transform is taken only on Finished().
    GetEntityManager().DeleteComponent(mEntity, PositionAttitudeTransformComponent::TYPE);
    mTransform = Create<PositionAttitudeTransformComponent>(mEntity);
    MoveTo(osg::Vec3d(0, 0, 50));
    Frame();
    EXPECT_NEAR(Position().z(), 50, kTolerance);
    mClamping->Finished();
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);
}

TEST_F(GroundClampingTest, FinishedWithoutTransformIsLogged)
{
    const EntityId bare = CreateEntity();
    LogCapture log;
    // This entity has no transform, so the error is logged and the component is skipped, while the
    // fixture's own entity is still clamped below.
    Create<GroundClampingComponent>(bare)->Finished();
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groundclampingcomponent", "Finished",
                        "Ground clamping component depends on transform component!"));
    EXPECT_EQ(log.Records().size(), 1u);
    AddPlane(0, 2);
    Frame();
    EXPECT_NEAR(Position().z(), 2, kTolerance);
}

// The scene without a clamping system, which the test builds itself.
class GroundClampingStartTest : public VelmoraTest::CameraScene
{
protected:
    // An entity at (0, 0, 50) with a transform.
    PositionAttitudeTransformComponent* CreatePlacedEntity(EntityId& id)
    {
        id = CreateEntity();
        auto* transform = Create<PositionAttitudeTransformComponent>(id);
        transform->SetTranslation(osg::Vec3d(0, 0, 50));
        return transform;
    }

    void Frame() { GetMessagePump().EmitMessage(EndOfFrameMessage()); }
};

TEST_F(GroundClampingStartTest, ANewSystemTracksCam0OrElseTheFirstCameraAndLeavesNothingBehind)
{
    GetRoot()->addChild(MakePlane(0, 2));
    // The camera exists before the system and no camera message is sent, so the system has to find
    // it by itself when it starts.
    Create<CameraComponent>(CreateEntity());

    // The only camera, at the origin, is tracked.
    auto* system = new GroundClampingSystem(GetEntityManager());
    ASSERT_TRUE(GetEntityManager().AddEntitySystem(*system));
    EntityId firstId = 0;
    PositionAttitudeTransformComponent* first = CreatePlacedEntity(firstId);
    Create<GroundClampingComponent>(firstId)->Finished();
    Frame();
    EXPECT_NEAR(first->GetTranslation().z(), 2, kTolerance);

    // A far camera whose map entity is "cam_0" wins. The second system is refused by the entity
    // manager and deleted without being told; it clamps the one component created on it.
    const EntityId far = CreateEntity();
    // 10000 is far beyond the default limit of 500, so a system that tracks this camera leaves
    // entities near the origin unclamped. That is how the test sees which camera was chosen.
    Create<CameraComponent>(far)->SetPosition(osg::Vec3d(10000, 0, 0));
    Component* map = nullptr;
    ASSERT_TRUE(GetEntityManager().CreateComponent(far, MapComponent::TYPE, map));
    static_cast<MapComponent*>(map)->SetUniqueId("cam_0");
    EntityId secondId = 0;
    PositionAttitudeTransformComponent* second = CreatePlacedEntity(secondId);
    {
        GroundClampingSystem refused(GetEntityManager());
        EXPECT_FALSE(GetEntityManager().AddEntitySystem(refused));
        Component* clamping = nullptr;
        // Created on the refused system directly, so this component belongs to it and not to the
        // system known to the entity manager.
        ASSERT_TRUE(refused.CreateComponent(secondId, clamping));
        clamping->Finished();
        Frame();
        EXPECT_NEAR(second->GetTranslation().z(), 50, kTolerance);
    }

    // Its handlers and its deletion callback went with it.
    first->SetTranslation(osg::Vec3d(0, 0, 50));
    // Forces a new intersection. The result of 2 also shows that the first system still tracks the
    // near camera, as the far one would have left the entity at 50.
    system->DirtyAll();
    Frame();
    EXPECT_NEAR(first->GetTranslation().z(), 2, kTolerance);
    EXPECT_NEAR(second->GetTranslation().z(), 50, kTolerance);
    // The deletions and the map message reach whatever is still registered for them, so they would
    // call into the deleted system if it had left a callback or handler behind.
    EXPECT_TRUE(GetEntityManager().DeleteComponent(secondId, PositionAttitudeTransformComponent::TYPE));
    EXPECT_TRUE(GetEntityManager().KillEntity(far));
    GetMessagePump().EmitMessage(MapLoadedMessage());
}

TEST(GroundClampingSystemAlone, WithoutAttachPointsOrMapsTheLayerIsNotFound)
{
    EntityManager entityManager;
    LogCapture log;
    // This manager has no attach point or map system, so the search for the default layer fails as
    // the system starts and logs exactly once.
    auto* system = new GroundClampingSystem(entityManager);
    ASSERT_TRUE(entityManager.AddEntitySystem(*system));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "groundclampingcomponent", "SetIntersectLayer",
                        "Could not find intersect layer for ground clamping system!"));
    EXPECT_EQ(log.Records().size(), 1u);
    // With neither layer nor camera the frame has nothing to do, and the query after it must
    // return false instead of failing on the absent layer.
    entityManager.GetMessagePump().EmitMessage(EndOfFrameMessage());
    osg::Vec3d position(0, 0, 0);
    EXPECT_FALSE(system->ClampToTerrain(position, 10, 0x80));
}

}  // namespace
