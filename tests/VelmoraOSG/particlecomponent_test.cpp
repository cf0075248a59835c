/*
 * Writes ParticleComponent's properties and inspects the osgParticle objects behind them. Small
 * helpers build nested property groups for the counter, placer and operators, whose setters
 * rebuild the toolkit objects at once, as the shooter properties do; lifetime, texture, shape and
 * Enabled are checked after Finished(). Tests that need live particles step an update and a cull
 * traversal by hand with a shared frame stamp. Log texts are mostly compared word for word, so
 * rewording a message in the component means changing it here too.
 */
#include <VelmoraOSG/particlecomponent.h>

#include <Velmora/debugdrawinterface.h>
#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include "cullharness.h"
#include "datafolder.h"
#include "logcapture.h"
#include "scenetest.h"

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>
#include <osgParticle/BounceOperator>
#include <osgParticle/BoxPlacer>
#include <osgParticle/ConstantRateCounter>
#include <osgParticle/ForceOperator>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>
#include <osgParticle/PointPlacer>
#include <osgParticle/RadialShooter>
#include <osgParticle/RandomRateCounter>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Velmora;
using VelmoraOSG::ParticleComponent;
using VelmoraOSG::ParticleSystem;

namespace {

using Ids = ParticleComponent;

// One call a debug-draw double received; "Clear" has no geometry.
struct DrawCall
{
    // The name of the add method without its prefix, or "Clear", or "Other" for a primitive that
    // no test expects.
    std::string kind;
    osg::Vec3f centre;
    // Stays zero for a sphere, which has no direction.
    osg::Vec3f normal;
    float radius;
    osg::Vec4f colour;
    float duration;
    bool depthTest;
};

// Records the shapes and clears it is asked for; the other primitives are not used here.
class RecordingDebugDraw : public DebugDrawInterface
{
public:
    void AddPoint(const osg::Vec3f&, const osg::Vec4f&, int, float, bool) override { Other(); }
    void AddPoints(const std::vector<osg::Vec3f>&, const osg::Vec4f&, int, float, bool) override { Other(); }
    void AddLine(const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float, bool) override { Other(); }
    void AddLines(const std::vector<osg::Vec3f>&, const osg::Vec4f&, int, float, bool) override { Other(); }
    void AddCross(const osg::Vec3f&, const osg::Vec4f&, float, float, bool) override { Other(); }
    void AddSphere(const osg::Vec3f& centre, float radius, const osg::Vec4f& colour, float duration,
                   bool depthTest) override
    {
        // Shapes are recorded whether or not drawing is enabled, so a test sees what was asked for
        // and not what would be visible.
        calls.push_back({"Sphere", centre, osg::Vec3f(), radius, colour, duration, depthTest});
    }
    void AddTriangle(const osg::Vec3f&, const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float,
                     bool) override
    {
        Other();
    }
    void AddTriangles(const std::vector<osg::Vec3f>&, const osg::Vec4f&, int, float, bool) override { Other(); }
    void AddCircle(const osg::Vec3f& centre, const osg::Vec3f& normal, float radius, const osg::Vec4f& colour,
                   float duration, bool depthTest) override
    {
        calls.push_back({"Circle", centre, normal, radius, colour, duration, depthTest});
    }
    void AddString(const osg::Vec3f&, const std::string&, const osg::Vec4f&, float, bool) override { Other(); }
    void AddAABB(const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float, bool) override { Other(); }
    void AddOBB(const osg::Matrixd&, const osg::Vec3f&, const osg::Vec3f&, const osg::Vec4f&, int, float,
                bool) override
    {
        Other();
    }
    void AddAxes(const osg::Matrixd&, const osg::Vec4f&, float, float, bool) override { Other(); }
    // Only stores the flag, which is how the DebugOn test observes the switch.
    void SetEnabled(bool value) override { enabled = value; }
    bool IsEnabled() const override { return enabled; }
    // A clear goes into the same list as the shapes, so its place in the order can be checked. It
    // does not empty the list; the tests do that themselves.
    void Clear() override { calls.push_back({"Clear", {}, {}, 0.0f, {}, 0.0f, false}); }

    // Reduces the calls to their kinds in the order received, so that one comparison covers
    // number, kind and order.
    std::vector<std::string> Kinds() const
    {
        std::vector<std::string> kinds;
        for (const DrawCall& call : calls)
        {
            kinds.push_back(call.kind);
        }
        return kinds;
    }

    bool enabled = false;
    std::vector<DrawCall> calls;

private:
    // Leaves a trace instead of ignoring the call, so an unexpected primitive breaks the
    // comparison of Kinds().
    void Other() { calls.push_back({"Other", {}, {}, 0.0f, {}, 0.0f, false}); }
};

// A variant group choosing `selection`, holding the given variant groups.
GroupProperty* Variant(StringId selection, std::vector<std::pair<StringId, GroupProperty*>> variants)
{
    auto* group = new GroupProperty;
    // The selection sits beside the variants under its own key, and nothing checks that it names
    // one of them. Variant(BoxId, {}) therefore selects a box that is not there, which the error
    // tests use.
    group->Add(Ids::__SELECTED__Id, new StringIdProperty(selection));
    for (const auto& [name, members] : variants)
    {
        group->Add(name, members);
    }
    return group;
}

// A plain group without a selection. It serves as the content of a variant and, used on its own,
// as a group that lacks its selection.
GroupProperty* Members(std::vector<std::pair<StringId, Property*>> members)
{
    auto* group = new GroupProperty;
    for (const auto& [name, member] : members)
    {
        group->Add(name, member);
    }
    return group;
}

// The same id appears twice: as the selection and as the key of the group with Center and Radius.
// The other builders below nest in the same way.
GroupProperty* SphereDomain(const osg::Vec3f& centre, float radius)
{
    return Variant(Ids::SphereDomainId, {{Ids::SphereDomainId, Members({{Ids::CenterId, new Vec3Property(centre)},
                                                                       {Ids::RadiusId, new FloatProperty(radius)}})}});
}

GroupProperty* Bounce(float resilience, std::vector<Property*> domains)
{
    auto* list = new ArrayProperty;
    for (Property* domain : domains)
    {
        list->Add(domain);
    }
    return Variant(Ids::BounceOperatorId,
                   {{Ids::BounceOperatorId, Members({{Ids::ResilienceId, new FloatProperty(resilience)},
                                                     {Ids::CutoffId, new FloatProperty(0.5f)},
                                                     {Ids::DomainsId, list}})}});
}

// The rate is a double property and the minimum an int property, the same types the component's
// default group has.
GroupProperty* ConstantRate(double perSecond, int minimum)
{
    return Variant(Ids::ConstantRateCounterId,
                   {{Ids::ConstantRateCounterId,
                     Members({{Ids::NumberOfParticlesPerSecondToCreateId, new DoubleProperty(perSecond)},
                              {Ids::MinimumNumberOfParticlesToCreateId, new IntProperty(minimum)}})}});
}

GroupProperty* Force(const osg::Vec3f& force)
{
    return Variant(Ids::ForceOperatorId, {{Ids::ForceOperatorId, Members({{Ids::ForceId, new Vec3Property(force)}})}});
}

// Groups compare their members by identity; this compares them by value, groups and arrays
// member by member.
bool SameValue(const Property& left, const Property& right)
{
    // Types are compared first, so the branches below can read both sides as groups or as arrays,
    // and a mismatch ends here.
    if (left.GetDataType() != right.GetDataType())
    {
        return false;
    }
    if (left.GetDataType() == DataType::GROUP)
    {
        const PropertyMap leftMembers = left.GroupValue();
        const PropertyMap rightMembers = right.GroupValue();
        // The size test has to come before std::equal, which reads as many members on the right as
        // the left has: with three against two it would run past the end. Keys are compared as
        // well as values.
        return leftMembers.size() == rightMembers.size() &&
               std::equal(leftMembers.begin(), leftMembers.end(), rightMembers.begin(),
                          [](const auto& a, const auto& b) { return a.first == b.first && SameValue(*a.second, *b.second); });
    }
    if (left.GetDataType() == DataType::ARRAY)
    {
        const PropertyVector leftElements = left.ArrayValue();
        const PropertyVector rightElements = right.ArrayValue();
        // Arrays compare by position, so the same elements in another order count as different.
        return leftElements.size() == rightElements.size() &&
               std::equal(leftElements.begin(), leftElements.end(), rightElements.begin(),
                          [](const Property* a, const Property* b) { return SameValue(*a, *b); });
    }
    // Neither a group nor an array is left here, so the property's own comparison looks at the
    // value.
    return left == right;
}

// Gives each test one entity with a fresh particle component, a data folder with a loadable
// texture, and shortcuts to the toolkit objects behind the component.
class ParticleTest : public VelmoraTest::SceneTest
{
protected:
    // The particle texture is written into the data folder first, so Finished() finds it.
    ParticleTest()
    {
        // The image writer does not create folders, so this one has to exist before the file is
        // written.
        std::filesystem::create_directories(mData.PathOf("Textures"));
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        // 4 by 4 pixels of four bytes are 64 bytes. The grey value does not matter; the file just
        // has to load as an image.
        std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
        EXPECT_TRUE(osgDB::writeImageFile(*image, mData.PathOf("Textures/smoke.rgb")));

        // Components are created by type through the entity manager, so the system has to be
        // registered before the component is created.
        GetEntityManager().AddEntitySystem(*new ParticleSystem(GetEntityManager()));
        mId = CreateEntity();
        mParticle = Create<ParticleComponent>(mId);
    }

    void TearDown() override
    {
        // Tests register a recorder that lives in the test body and is gone by now. Clearing the
        // global pointer first keeps the scene's teardown from drawing into it.
        SetDebugDrawInterface(nullptr);
        SceneTest::TearDown();
    }

    void SetOperators(std::vector<Property*> elements)
    {
        // The list lives for this call alone, so the component cannot lean on it afterwards.
        // SetArray is the generic property route, which thereby gets tested along with the
        // operators.
        ArrayProperty list;
        for (Property* element : elements)
        {
            list.Add(element);
        }
        mParticle->SetArray(Ids::OperatorsId, list.ArrayValue());
    }

    // Asks the component anew on each use instead of caching the pointer.
    osgParticle::ParticleSystem& Particles() { return *mParticle->GetParticleSystem(); }
    osgParticle::ModularProgram& Program() { return *mParticle->GetProgram(); }

    int LiveParticles()
    {
        int live = 0;
        // numParticles counts slots, dead ones included, so the live particles have to be counted
        // one by one.
        for (int index = 0; index < Particles().numParticles(); ++index)
        {
            live += Particles().getParticle(index)->isAlive() ? 1 : 0;
        }
        return live;
    }

    VelmoraTest::DataFolder mData;
    EntityId mId = 0;
    ParticleComponent* mParticle = nullptr;
};

TEST_F(ParticleTest, ANewComponentBuildsItsObjectsAndHangsTheDrawingUnderTheDefaultAttachPoint)
{
    ASSERT_NE(mParticle, nullptr);
    EXPECT_EQ(mParticle->GetType(), SID("Particle"));
    EXPECT_TRUE(mParticle->IsInstanceOf(SID("Particle")));
    EXPECT_FALSE(mParticle->IsInstanceOf(SID("Node")));

    osg::Group* group = mParticle->GetNode()->asGroup();
    ASSERT_NE(group, nullptr);
    // The component's own node carries the emitter and the updater in this order, while the geode
    // and the program hang directly under the root. The node itself is not attached here; tests
    // that let it emit add it to the root.
    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_EQ(group->getChild(0), mParticle->GetEmitter());
    auto* updater = dynamic_cast<osgParticle::ParticleSystemUpdater*>(group->getChild(1));
    ASSERT_NE(updater, nullptr);
    // Updater, geode, emitter and program must all refer to the same particle system, or particles
    // would be made in one and moved or drawn in another.
    EXPECT_EQ(updater->getParticleSystem(0), &Particles());
    EXPECT_EQ(mParticle->GetGeode()->getDrawable(0), &Particles());
    EXPECT_EQ(mParticle->GetEmitter()->getParticleSystem(), &Particles());
    EXPECT_EQ(Program().getParticleSystem(), &Particles());
    ASSERT_EQ(mParticle->GetGeode()->getNumParents(), 1u);
    EXPECT_EQ(mParticle->GetGeode()->getParent(0), GetRoot());
    ASSERT_EQ(Program().getNumParents(), 1u);
    EXPECT_EQ(Program().getParent(0), GetRoot());

    auto* shooter = dynamic_cast<osgParticle::RadialShooter*>(mParticle->GetEmitter()->getShooter());
    ASSERT_NE(shooter, nullptr);
    // The defaults table below shows the same float as 6.2831854820, since the text form carries
    // ten decimals.
    EXPECT_EQ(shooter->getPhiRange().maximum, 6.2831855f);

    // The toolkit's own counter and placer stay until Counter or Placer is set.
    const osg::ref_ptr<osgParticle::ModularEmitter> fresh = new osgParticle::ModularEmitter;
    // Class names are compared because the fresh emitter has counter and placer objects of its
    // own.
    EXPECT_STREQ(mParticle->GetEmitter()->getCounter()->className(), fresh->getCounter()->className());
    EXPECT_STREQ(mParticle->GetEmitter()->getPlacer()->className(), fresh->getPlacer()->className());

    const PropertyMap counter = mParticle->GetGroup(Ids::CounterId);
    // Three members: the selection and both variants. The variant that is not selected is present
    // with its defaults too, as it is for the placer below.
    ASSERT_EQ(counter.size(), 3u);
    EXPECT_EQ(counter.at(Ids::__SELECTED__Id)->StringIdValue(), SID("ConstantRateCounter"));
    const PropertyMap constantRate = counter.at(Ids::ConstantRateCounterId)->GroupValue();
    EXPECT_EQ(constantRate.at(SID("NumberOfParticlesPerSecondToCreate"))->GetDataType(), DataType::DOUBLE);
    EXPECT_EQ(constantRate.at(SID("MinimumNumberOfParticlesToCreate"))->GetDataType(), DataType::INT);
    EXPECT_EQ(counter.at(Ids::RandomRateCounterId)->GroupValue().at(Ids::RateRangeId)->Vec2Value(), osg::Vec2f(1, 1));
    const PropertyMap placer = mParticle->GetGroup(Ids::PlacerId);
    ASSERT_EQ(placer.size(), 3u);
    EXPECT_EQ(placer.at(Ids::__SELECTED__Id)->StringIdValue(), SID("Box"));
    EXPECT_EQ(placer.at(Ids::BoxId)->GroupValue().at(Ids::ZRangeId)->Vec2Value(), osg::Vec2f(-1, 1));
    EXPECT_EQ(placer.at(Ids::PointId)->GroupValue().at(Ids::CenterId)->Vec3Value(), osg::Vec3f(0, 0, 0));

    // Values are compared as text, so the table also pins the formatting. Single-precision numbers
    // show their rounding: 0.01 reads 0.0099999998.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"AlphaRange", "1.0000000000 1.0000000000"},
        {"ColorRangeMin", "1.0000000000 1.0000000000 1.0000000000 1.0000000000"},
        {"ColorRangeMax", "1.0000000000 1.0000000000 1.0000000000 1.0000000000"},
        {"DebugOn", "false"},
        {"EmissiveParticles", "false"},
        {"Enabled", "true"},
        {"LifeTime", "4.0000000000"},
        {"Lighting", "false"},
        {"Mass", "0.0099999998"},
        {"SizeRange", "0.0099999998 20.0000000000"},
        {"TextureFile", "Textures/smoke.rgb"},
        {"TextureUnit", "0"},
        {"Shape", "Quad"},
        {"ShooterThetaRange", "0.0000000000 0.0000000000"},
        {"ShooterPhiRange", "0.0000000000 6.2831854820"},
        {"ShooterInitialSpeedRange", "0.0000000000 0.0000000000"},
        {"ShooterInitialRotationalSpeedMin", "0.0000000000 0.0000000000 0.0000000000"},
        {"ShooterInitialRotationalSpeedMax", "0.0000000000 0.0000000000 0.0000000000"},
    };
    for (const auto& [name, text] : defaults)
    {
        EXPECT_EQ(mParticle->GetString(SID(name)), text) << name;
    }
    EXPECT_TRUE(mParticle->GetArray(Ids::OperatorsId).empty());
    const GroupProperty properties = GetEntityManager().GetEntitySystem(Ids::TYPE)->GetComponentProperties();
    // The 18 names in the table plus Counter, Placer and Operators make 21. A property added to
    // the component has to be counted here.
    EXPECT_EQ(properties.GroupValue().size(), 21u);
}

TEST_F(ParticleTest, ShooterPropertiesWriteAndReadTheRadialShooter)
{
    auto& shooter = static_cast<osgParticle::RadialShooter&>(*mParticle->GetEmitter()->getShooter());
    mParticle->SetVec2(Ids::ShooterThetaRangeId, osg::Vec2f(0.1f, 0.2f));
    mParticle->SetVec2(Ids::ShooterInitialSpeedRangeId, osg::Vec2f(3.0f, 4.0f));
    // Maximum and minimum are two properties over one toolkit range, so each setter has to keep
    // the other end. Setting one after the other and then reading both ends would show a lost
    // half.
    mParticle->SetVec3(Ids::ShooterInitialRotationalSpeedMaxId, osg::Vec3f(1, 2, 3));
    mParticle->SetVec3(Ids::ShooterInitialRotationalSpeedMinId, osg::Vec3f(-1, -2, -3));
    EXPECT_EQ(shooter.getThetaRange().minimum, 0.1f);
    EXPECT_EQ(shooter.getThetaRange().maximum, 0.2f);
    EXPECT_EQ(shooter.getInitialSpeedRange().maximum, 4.0f);
    EXPECT_EQ(shooter.getInitialRotationalSpeedRange().minimum, osg::Vec3(-1, -2, -3));
    EXPECT_EQ(shooter.getInitialRotationalSpeedRange().maximum, osg::Vec3(1, 2, 3));

    // Here the toolkit object is changed behind the component's back. The getter still follows, so
    // it reads the shooter and keeps no copy of its own.
    shooter.setPhiRange(1.0f, 2.0f);
    EXPECT_EQ(mParticle->GetVec2(Ids::ShooterPhiRangeId), osg::Vec2f(1.0f, 2.0f));
}

TEST_F(ParticleTest, APointPlacerIsInstalledAndItsWholeGroupStored)
{
    // Map members compare by pointer, so the equality checked later means that the counter's
    // stored properties are still the same objects and setting a placer left them alone.
    const PropertyMap counterBefore = mParticle->GetGroup(Ids::CounterId);
    // The Box variant is not selected and lacks two of its ranges. It must be stored all the same,
    // while the emitter gets the point placer.
    const std::unique_ptr<GroupProperty> placer(
        Variant(Ids::PointId, {{Ids::PointId, Members({{Ids::CenterId, new Vec3Property(osg::Vec3f(1, 2, 3))}})},
                               {Ids::BoxId, Members({{Ids::XRangeId, new Vec2Property(osg::Vec2f(5, 6))}})}}));
    mParticle->SetGroup(Ids::PlacerId, placer->GroupValue());

    auto* point = dynamic_cast<osgParticle::PointPlacer*>(mParticle->GetEmitter()->getPlacer());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->getCenter(), osg::Vec3(1, 2, 3));
    EXPECT_TRUE(SameValue(GroupProperty(mParticle->GetGroup(Ids::PlacerId)), *placer));
    EXPECT_EQ(mParticle->GetGroup(Ids::CounterId), counterBefore);

    // All six numbers differ, so mixed-up axes or swapped ends would show in the checks.
    const std::unique_ptr<GroupProperty> box(Variant(
        Ids::BoxId, {{Ids::BoxId, Members({{Ids::XRangeId, new Vec2Property(osg::Vec2f(1, 2))},
                                            {Ids::YRangeId, new Vec2Property(osg::Vec2f(3, 4))},
                                            {Ids::ZRangeId, new Vec2Property(osg::Vec2f(5, 6))}})}}));
    // The named setter is used this time, after the generic SetGroup above; both must install the
    // placer.
    mParticle->SetPlacer(box->GroupValue());
    auto* boxPlacer = dynamic_cast<osgParticle::BoxPlacer*>(mParticle->GetEmitter()->getPlacer());
    ASSERT_NE(boxPlacer, nullptr);
    EXPECT_EQ(boxPlacer->getYRange().minimum, 3.0f);
    EXPECT_EQ(boxPlacer->getZRange().maximum, 6.0f);

    const std::unique_ptr<GroupProperty> rate(Variant(
        Ids::RandomRateCounterId,
        {{Ids::RandomRateCounterId, Members({{Ids::RateRangeId, new Vec2Property(osg::Vec2f(7, 9))}})}}));
    // The same for a counter: selecting RandomRateCounter replaces the emitter's counter object
    // with one of another class.
    mParticle->SetCounter(rate->GroupValue());
    auto* randomRate = dynamic_cast<osgParticle::RandomRateCounter*>(mParticle->GetEmitter()->getCounter());
    ASSERT_NE(randomRate, nullptr);
    EXPECT_EQ(randomRate->getRateRange().maximum, 9.0f);
}

// Every way a counter or placer group can lack what its selection needs: the error names it,
// the emitter keeps what it had, the store keeps the group just given.
TEST_F(ParticleTest, IncompleteCountersAndPlacersAreLoggedAndStored)
{
    struct Case
    {
        StringId property;
        // A function rather than a finished group, so that each round builds its own and owns it
        // just for that round.
        std::function<GroupProperty*()> group;
        // The setter's name, which the log record must carry as its function.
        std::string function;
        std::string text;
    };
    // For counter and placer alike the table goes through a missing selection, a selection with no
    // variant at all and a selection whose variant is missing although another one is there.
    const std::vector<Case> cases = {
        {Ids::CounterId, [] { return Members({{Ids::ConstantRateCounterId, Members({})}}); }, "SetCounter",
         "No __SELECTED_Id in particle counter!"},
        {Ids::CounterId, [] { return Variant(Ids::ConstantRateCounterId, {}); }, "SetCounter",
         "No ConstantRateCounterId in particle counter!"},
        {Ids::CounterId, [] { return Variant(Ids::RandomRateCounterId, {{Ids::ConstantRateCounterId, Members({})}}); },
         "SetCounter", "No RandomRateCounterId in particle counter!"},
        {Ids::PlacerId, [] { return Members({}); }, "SetPlacer", "No __SELECTED_Id in particle placer!"},
        {Ids::PlacerId, [] { return Variant(Ids::BoxId, {}); }, "SetPlacer", "No BoxId in particle placer!"},
        {Ids::PlacerId, [] { return Variant(Ids::PointId, {{Ids::BoxId, Members({})}}); }, "SetPlacer",
         "No PointId in particle placer!"},
    };
    for (const Case& test : cases)
    {
        // Both objects are remembered by address, so an unchanged pointer afterwards proves that
        // neither was replaced, whichever property the case sets.
        osgParticle::Counter* counter = mParticle->GetEmitter()->getCounter();
        osgParticle::Placer* placer = mParticle->GetEmitter()->getPlacer();
        const std::unique_ptr<GroupProperty> group(test.group());
        // A new capture for each round keeps the errors of earlier cases out of the comparison.
        VelmoraTest::LogCapture log;
        mParticle->SetGroup(test.property, group->GroupValue());

        EXPECT_EQ(log.Texts(), std::vector<std::string>{test.text});
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "particlecomponent", test.function, test.text)) << test.text;
        EXPECT_EQ(mParticle->GetEmitter()->getCounter(), counter) << test.text;
        EXPECT_EQ(mParticle->GetEmitter()->getPlacer(), placer) << test.text;
        // A refused group still replaces the stored one, so the property can differ from what the
        // emitter uses.
        EXPECT_TRUE(SameValue(GroupProperty(mParticle->GetGroup(test.property)), *group)) << test.text;
    }
}

// A chosen variant lacking one member keeps the new toolkit object's value there and says so;
// an unknown variant changes nothing and logs nothing.
TEST_F(ParticleTest, AMissingMemberKeepsTheToolkitValueAndAnUnknownVariantIsIgnored)
{
    // ZRange is left out, while X and Y are given and have to be applied.
    const std::unique_ptr<GroupProperty> box(Variant(
        Ids::BoxId, {{Ids::BoxId, Members({{Ids::XRangeId, new Vec2Property(osg::Vec2f(1, 2))},
                                            {Ids::YRangeId, new Vec2Property(osg::Vec2f(3, 4))}})}}));
    VelmoraTest::LogCapture log;
    mParticle->SetPlacer(box->GroupValue());
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"No ZRangeId in particle placer!"});
    auto* placer = dynamic_cast<osgParticle::BoxPlacer*>(mParticle->GetEmitter()->getPlacer());
    ASSERT_NE(placer, nullptr);
    // The expected range comes from a new toolkit placer, so no default is written down here.
    const osg::ref_ptr<osgParticle::BoxPlacer> fresh = new osgParticle::BoxPlacer;
    EXPECT_EQ(placer->getZRange().minimum, fresh->getZRange().minimum);
    EXPECT_EQ(placer->getZRange().maximum, fresh->getZRange().maximum);
    EXPECT_EQ(placer->getXRange().maximum, 2.0f);

    log.Clear();
    // Sector is a valid group with its selection and variant both present, yet not one the
    // component builds. The emitter must keep the box placer from the step before.
    const std::unique_ptr<GroupProperty> sector(Variant(Ids::SectorId, {{Ids::SectorId, Members({})}}));
    mParticle->SetPlacer(sector->GroupValue());
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(mParticle->GetEmitter()->getPlacer(), placer);
}

// A getter's members belong to the store that the setter replaces; handing them back is safe.
TEST_F(ParticleTest, SettingWhatAGetterReturnedIsSafe)
{
    // The bounce operator nests an array of domain groups, so the round trip below also covers
    // members several levels deep.
    SetOperators({Bounce(0.3f, {SphereDomain(osg::Vec3f(1, 1, 1), 2.0f)}), Force(osg::Vec3f(0, 0, -1))});
    // The argument points into the very store that is being replaced. A setter that released its
    // old members before copying the new ones would read freed memory here.
    mParticle->SetCounter(mParticle->GetCounter());
    mParticle->SetPlacer(mParticle->GetPlacer());
    mParticle->SetOperators(mParticle->GetOperators());

    EXPECT_EQ(mParticle->GetCounter().size(), 3u);
    // The default groups select Box and ConstantRateCounter, so setting them back installs these
    // two classes.
    EXPECT_NE(dynamic_cast<osgParticle::BoxPlacer*>(mParticle->GetEmitter()->getPlacer()), nullptr);
    EXPECT_NE(dynamic_cast<osgParticle::ConstantRateCounter*>(mParticle->GetEmitter()->getCounter()), nullptr);
    EXPECT_EQ(mParticle->GetOperators().size(), 2u);
    EXPECT_EQ(Program().numOperators(), 2);
}

TEST_F(ParticleTest, OperatorsAreBuiltInOrderAndTheirDomainsDrawnGreen)
{
    RecordingDebugDraw draw;
    SetDebugDrawInterface(&draw);
    // The int among the operators is not a group. It has to be passed over without taking a place,
    // so four elements give three operators.
    SetOperators({Bounce(0.3f, {SphereDomain(osg::Vec3f(1, 2, 3), 4.0f)}),
                  new IntProperty(5),
                  Bounce(0.6f, {SphereDomain(osg::Vec3f(-1, 0, 0), 1.0f),
                                Variant(Ids::PlaneDomainId,
                                        {{Ids::PlaneDomainId, Members({{Ids::NormalId, new Vec3Property(osg::Vec3f(0, 0, 1))},
                                                                       {Ids::DistId, new FloatProperty(2.0f)}})}})}),
                  Force(osg::Vec3f(0, 0, -9.8f))});

    ASSERT_EQ(Program().numOperators(), 3);
    auto* first = dynamic_cast<osgParticle::BounceOperator*>(Program().getOperator(0));
    auto* second = dynamic_cast<osgParticle::BounceOperator*>(Program().getOperator(1));
    auto* force = dynamic_cast<osgParticle::ForceOperator*>(Program().getOperator(2));
    ASSERT_TRUE(first != nullptr && second != nullptr && force != nullptr);
    EXPECT_EQ(first->getResilience(), 0.3f);
    EXPECT_EQ(first->getCutoff(), 0.5f);
    // Friction was not among the given members, so this is the value the operator has without it.
    EXPECT_EQ(first->getFriction(), 1.0f);
    ASSERT_EQ(first->getNumDomains(), 1u);
    EXPECT_EQ(first->getDomain(0).type, osgParticle::DomainOperator::Domain::SPHERE_DOMAIN);
    EXPECT_EQ(first->getDomain(0).v1, osg::Vec3(1, 2, 3));
    EXPECT_EQ(first->getDomain(0).r1, 4.0f);
    ASSERT_EQ(second->getNumDomains(), 2u);
    EXPECT_EQ(second->getDomain(1).type, osgParticle::DomainOperator::Domain::PLANE_DOMAIN);
    // Normal and distance become the plane z + 2 = 0. Its point nearest the origin is 0, 0, -2,
    // which is where the debug circle is centred below.
    EXPECT_EQ(second->getDomain(1).plane, osg::Plane(0, 0, 1, 2));
    EXPECT_EQ(force->getForce(), osg::Vec3(0, 0, -9.8f));

    // One clear comes first, then one shape for each domain in operator order. The force has no
    // domain and draws nothing.
    ASSERT_EQ(draw.Kinds(), (std::vector<std::string>{"Clear", "Sphere", "Sphere", "Circle"}));
    EXPECT_EQ(draw.calls[1].centre, osg::Vec3f(1, 2, 3));
    EXPECT_EQ(draw.calls[1].radius, 4.0f);
    EXPECT_EQ(draw.calls[2].centre, osg::Vec3f(-1, 0, 0));
    EXPECT_EQ(draw.calls[3].centre, osg::Vec3f(0, 0, -2));
    EXPECT_EQ(draw.calls[3].normal, osg::Vec3f(0, 0, 1));
    // A plane has no end, so it is drawn as a circle of fixed radius around that point.
    EXPECT_EQ(draw.calls[3].radius, 10.0f);
    // Starts at 1 because call 0 is the clear, which has no colour or duration.
    for (std::size_t index = 1; index < draw.calls.size(); ++index)
    {
        EXPECT_EQ(draw.calls[index].colour, osg::Vec4f(0, 1, 0, 1));
        // The shapes do not expire by themselves, so the clear at the start of a rebuild is what
        // takes the old ones away.
        EXPECT_EQ(draw.calls[index].duration, FLT_MAX);
        EXPECT_TRUE(draw.calls[index].depthTest);
    }

    draw.calls.clear();
    // An empty list removes the operators and still clears, otherwise the old domains would stay
    // on display.
    SetOperators({});
    EXPECT_EQ(Program().numOperators(), 0);
    EXPECT_EQ(draw.Kinds(), std::vector<std::string>{"Clear"});
}

// Operators or domains without their selection or chosen group are skipped with an error; a
// bounce operator without Domains is still added.
TEST_F(ParticleTest, IncompleteOperatorsAndDomainsAreSkippedWithAnError)
{
    VelmoraTest::LogCapture log;
    // Of these four the first lacks its selection and the second its chosen group, so both are
    // dropped. The third is an empty bounce operator and the fourth has two unusable domains; both
    // are still added.
    SetOperators({Members({{Ids::ForceOperatorId, Members({})}}),
                  Variant(Ids::ForceOperatorId, {}),
                  Variant(Ids::BounceOperatorId, {{Ids::BounceOperatorId, Members({})}}),
                  Bounce(0.1f, {Members({}), Variant(Ids::SphereDomainId, {})})});

    // The order follows the elements: one error each for the first two, three for the members the
    // empty bounce lacks, then one for each domain of the last.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "No __SELECTED_Id in particle operator!",
                               "No ForceOperatorId in particle operator!",
                               "No ResilienceId in particle operator!",
                               "No CutoffId in particle operator!",
                               "No DomainsId in particle operator!",
                               "No __SELECTED_Id in particle domain!",
                               "No SphereDomainId in particle domain!",
                           }));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "particlecomponent", "SetOperators",
                        "No ForceOperatorId in particle operator!"));
    ASSERT_EQ(Program().numOperators(), 2);
    // With no Resilience given, the operator keeps the 0 it was constructed with.
    EXPECT_EQ(static_cast<osgParticle::BounceOperator*>(Program().getOperator(0))->getResilience(), 0.0f);
    EXPECT_EQ(static_cast<osgParticle::BounceOperator*>(Program().getOperator(1))->getNumDomains(), 0u);
}

TEST_F(ParticleTest, DebugOnSwitchesAllDebugDrawingAndIsStoredWithoutAnInterface)
{
    // No debug-draw interface is registered at this point, so the value has to be stored without
    // one to forward it to.
    mParticle->SetBool(Ids::DebugOnId, true);
    EXPECT_TRUE(mParticle->GetDebugOn());

    RecordingDebugDraw draw;
    SetDebugDrawInterface(&draw);
    // Goes to false first, so the following true is a real change that the new interface gets to
    // hear of.
    mParticle->SetDebugOn(false);
    mParticle->SetBool(Ids::DebugOnId, true);
    EXPECT_TRUE(draw.enabled);
    EXPECT_TRUE(mParticle->GetBool(Ids::DebugOnId));
    mParticle->SetDebugOn(false);
    EXPECT_FALSE(draw.enabled);
}

// Finished applies the attributes and the template; the texture comes from the data paths.
TEST_F(ParticleTest, FinishedAppliesTheTemplateAndTheTexture)
{
    // A unit other than the default 0, so the texture lookup below shows that the property is
    // used.
    mParticle->SetInt(Ids::TextureUnitId, 1);
    mParticle->SetDouble(Ids::LifeTimeId, 2.5);
    mParticle->SetFloat(Ids::MassId, 0.5f);
    mParticle->SetVec2(Ids::SizeRangeId, osg::Vec2f(1, 3));
    mParticle->SetVec2(Ids::AlphaRangeId, osg::Vec2f(0.2f, 0.8f));
    mParticle->SetVec4(Ids::ColorRangeMaxId, osg::Vec4f(1, 0, 0, 1));
    mParticle->Finished();

    const osgParticle::Particle& particle = Particles().getDefaultParticleTemplate();
    EXPECT_EQ(particle.getShape(), osgParticle::Particle::QUAD);
    EXPECT_EQ(particle.getLifeTime(), 2.5);
    EXPECT_EQ(particle.getMass(), 0.5f);
    // The inverse mass has to follow the mass: 1 / 0.5 = 2.
    EXPECT_EQ(particle.getMassInv(), 2.0f);
    EXPECT_EQ(particle.getSizeRange().maximum, 3.0f);
    EXPECT_EQ(particle.getAlphaRange().minimum, 0.2f);
    EXPECT_EQ(particle.getColorRange().maximum, osg::Vec4(1, 0, 0, 1));
    // Only the maximum was set, so the minimum keeps its default of all ones.
    EXPECT_EQ(particle.getColorRange().minimum, osg::Vec4(1, 1, 1, 1));
    auto* texture = dynamic_cast<osg::Texture2D*>(
        Particles().getStateSet()->getTextureAttribute(1, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->getImage(), nullptr);

    // Supplies the shape of an untouched particle, which is what an unknown name should lead to.
    const osgParticle::Particle constructed;
    const std::vector<std::pair<std::string, osgParticle::Particle::Shape>> shapes = {
        {"Point", osgParticle::Particle::POINT},
        {"Quad", osgParticle::Particle::QUAD},
        {"QuadTriangeStrip", osgParticle::Particle::QUAD_TRIANGLESTRIP},
        {"Hexagon", osgParticle::Particle::HEXAGON},
        {"Line", osgParticle::Particle::LINE},
        {"Triangle", constructed.getShape()},
    };
    // Triangle comes last, right after Line. If an unknown name kept the previous shape instead of
    // a new template's, this order would show it.
    for (const auto& [name, shape] : shapes)
    {
        // The name is written as the component expects it, "QuadTriangeStrip" included; another
        // spelling would count as unknown.
        mParticle->SetStringId(Ids::ShapeId, SID(name));
        mParticle->Finished();
        EXPECT_EQ(Particles().getDefaultParticleTemplate().getShape(), shape) << name;
    }
    // Pins the toolkit's number for this shape, so a toolkit with its enumeration in another order
    // is noticed.
    EXPECT_EQ(static_cast<int>(osgParticle::Particle::LINE), 4);
}

// Stepped frame by frame (update, then cull, where the emitter and the program act) the emitter
// creates particles that the program pushes; disabling kills them all and hides the emitter,
// enabling brings it back.
TEST_F(ParticleTest, TheEmitterEmitsAndDisablingKillsEveryParticle)
{
    // The component does not attach its own node, and without this the traversals would not reach
    // the emitter.
    GetRoot()->addChild(mParticle->GetNode());
    // 100 a second over frames of 0.1 s is about 10 particles a frame. With a minimum of 0 they
    // all come from the rate.
    const std::unique_ptr<GroupProperty> rate(Variant(
        Ids::ConstantRateCounterId,
        {{Ids::ConstantRateCounterId, Members({{Ids::NumberOfParticlesPerSecondToCreateId, new DoubleProperty(100.0)},
                                               {Ids::MinimumNumberOfParticlesToCreateId, new IntProperty(0)}})}}));
    mParticle->SetCounter(rate->GroupValue());
    SetOperators({Force(osg::Vec3f(0, 0, -1))});
    mParticle->Finished();
    EXPECT_EQ(mParticle->GetEmitter()->getNodeMask(), 0x20u);

    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osgUtil::UpdateVisitor update;
    // Update and cull share one stamp, so both traversals see the same frame number and time.
    update.setFrameStamp(stamp.get());
    VelmoraTest::CullHarness cull;
    cull.SetFrameStamp(stamp.get());
    // The eye stands 20 units in front of the origin and looks at it, which keeps the emitter in
    // view so that the cull reaches it.
    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0, -20, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    // The emitter works with the time passed since the frame before, so a single frame would make
    // nothing. Later frames also let the program act on particles made earlier.
    for (int frame = 1; frame <= 4; ++frame)
    {
        stamp->setFrameNumber(frame);
        stamp->setReferenceTime(0.1 * frame);
        stamp->setSimulationTime(0.1 * frame);
        GetRoot()->accept(update);
        cull.Cull(*GetRoot(), view);
    }
    ASSERT_GT(LiveParticles(), 0);
    bool pushed = false;
    for (int index = 0; index < Particles().numParticles(); ++index)
    {
        // The shooter's default speed is 0, so a downward velocity can only come from the force
        // operator.
        pushed = pushed || Particles().getParticle(index)->getVelocity().z() < 0.0f;
    }
    EXPECT_TRUE(pushed);

    mParticle->SetBool(Ids::EnabledId, false);
    // The change of Enabled is applied here, so the checks on mask, particles and freezing come
    // after it.
    mParticle->Finished();
    EXPECT_EQ(LiveParticles(), 0);
    // Killed particles keep their slots, so the dead ones now equal the total and the total itself
    // does not drop to 0.
    EXPECT_EQ(Particles().numDeadParticles(), Particles().numParticles());
    // A mask of 0 keeps the traversals out, so the emitter cannot make new particles while
    // disabled.
    EXPECT_EQ(mParticle->GetEmitter()->getNodeMask(), 0u);
    EXPECT_TRUE(Particles().isFrozen());

    mParticle->SetBool(Ids::EnabledId, true);
    mParticle->Finished();
    EXPECT_EQ(mParticle->GetEmitter()->getNodeMask(), 0x20u);
    EXPECT_FALSE(Particles().isFrozen());
}

TEST_F(ParticleTest, RemovalDetachesTheDrawingAndWithoutADefaultAttachPointNothingIsAttached)
{
    // The references keep both nodes alive after the component is deleted, so that their parents
    // can still be counted.
    osg::ref_ptr<osg::Geode> geode = mParticle->GetGeode();
    osg::ref_ptr<osgParticle::ModularProgram> program = mParticle->GetProgram();
    ASSERT_TRUE(GetEntityManager().GetEntitySystem(Ids::TYPE)->DeleteComponent(mId));
    EXPECT_EQ(geode->getNumParents(), 0u);
    EXPECT_EQ(program->getNumParents(), 0u);

    // This second entity manager has no scene around it and so no default attach point, which the
    // fixture's manager does have.
    EntityManager other;
    other.AddEntitySystem(*new ParticleSystem(other));
    Entity* entity = nullptr;
    other.CreateEntity(entity);
    VelmoraTest::LogCapture log;
    Component* component = nullptr;
    // A missing attach point is an error in the log but no reason to refuse the component.
    ASSERT_TRUE(other.CreateComponent(entity->GetId(), Ids::TYPE, component));
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "particlecomponent", "OnAddedToEntity",
                        "No default layer attach point to hang the particles under!"));
    auto* lonely = static_cast<ParticleComponent*>(component);
    EXPECT_EQ(lonely->GetGeode()->getNumParents(), 0u);
    // Removal has to cope with a geode that was never attached.
    EXPECT_TRUE(other.GetEntitySystem(Ids::TYPE)->DeleteComponent(entity->GetId()));
}

// A texture unit outside 0 to 31 is logged with its value and the last applied unit is kept;
// before, -1 crashed the cull and 20,000,000 took gigabytes of per-unit state.
TEST_F(ParticleTest, TextureUnitOutOfRangeKeepsTheAppliedUnit)
{
    const EntityId entity = mId;
    // Unit 3 is applied first, so there is a value to fall back on that differs from the default
    // 0.
    mParticle->SetInt(Ids::TextureUnitId, 3);
    mParticle->Finished();
    // -1 and 32 lie just outside the range on either side; the other two are far out.
    for (const int unit : {-1, 32, 20000000, INT_MIN})
    {
        SCOPED_TRACE(unit);
        VelmoraTest::LogCapture log;
        mParticle->SetInt(Ids::TextureUnitId, unit);
        mParticle->Finished();
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"Particle TextureUnit of entity " + std::to_string(entity) +
                                                        " out of range 0 to 31: " + std::to_string(unit) +
                                                        ", unit 3 is kept"});
        // The property goes back to the applied unit as well, so what is read agrees with what is
        // used.
        EXPECT_EQ(mParticle->GetInt(Ids::TextureUnitId), 3);
        // The attribute list is indexed by unit, so unit 3 means four entries, 0 to 3. More
        // entries would mean that the refused unit had reached the state set.
        EXPECT_EQ(Particles().getStateSet()->getTextureAttributeList().size(), 4u);
        EXPECT_NE(Particles().getStateSet()->getTextureAttribute(3, osg::StateAttribute::TEXTURE), nullptr);
    }
    mParticle->SetInt(Ids::TextureUnitId, 31);
    // Starts after the property is set, because the range is checked in Finished(). The upper
    // bound itself must pass without a record.
    VelmoraTest::LogCapture log;
    mParticle->Finished();
    EXPECT_TRUE(log.Records().empty());
    EXPECT_NE(Particles().getStateSet()->getTextureAttribute(31, osg::StateAttribute::TEXTURE), nullptr);
}

// A lifetime of 0 or less keeps particles for ever, and a long one lets the emitter pile them
// up: out of range (NaN too) it is logged and the applied lifetime kept; the cap itself is taken.
TEST_F(ParticleTest, LifeTimeOutOfRangeKeepsTheAppliedLifeTime)
{
    const std::string prefix = "Particle LifeTime of entity " + std::to_string(mId) + " out of range above 0 to 60: ";
    mParticle->SetDouble(Ids::LifeTimeId, 2.5);
    mParticle->Finished();
    const struct
    {
        // Each value is paired with the text the log prints for it, such as 1e+300 for 1e300.
        double lifeTime;
        const char* shown;
    } cases[] = {{0.0, "0"}, {-1.0, "-1"}, {60.5, "60.5"}, {1e300, "1e+300"}, {std::nan(""), "nan"}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.shown);
        VelmoraTest::LogCapture log;
        mParticle->SetDouble(Ids::LifeTimeId, test.lifeTime);
        mParticle->Finished();
        EXPECT_EQ(log.Texts(), std::vector<std::string>{prefix + test.shown + ", 2.5 is kept"});
        // Property and template are both checked: the refused value must not stay readable while
        // 2.5 is in use.
        EXPECT_EQ(mParticle->GetDouble(Ids::LifeTimeId), 2.5);
        EXPECT_EQ(Particles().getDefaultParticleTemplate().getLifeTime(), 2.5);
    }
    mParticle->SetDouble(Ids::LifeTimeId, 60.0);
    VelmoraTest::LogCapture log;
    mParticle->Finished();
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(Particles().getDefaultParticleTemplate().getLifeTime(), 60.0);
}

// Counter values beyond the caps (or negative, or NaN) are logged with their value and leave the
// counter's default; values at the caps are taken.
TEST_F(ParticleTest, CounterValuesOutOfRangeKeepTheDefaults)
{
    const double nan = std::nan("");
    struct Case
    {
        double perSecond;
        int minimum;
        // Expected in the order in which the counter logs them, the minimum before the rate.
        std::vector<std::string> texts;
    };
    const std::string perSecondText = "Particle NumberOfParticlesPerSecondToCreate out of range 0 to 10000: ";
    const std::string minimumText = "Particle MinimumNumberOfParticlesToCreate out of range 0 to 1000: ";
    // The cases are both values at their caps, both too high, both negative, and a NaN rate with
    // an acceptable minimum, which brings one record.
    const Case cases[] = {
        {10000.0, 1000, {}},
        {1e7, 1000000, {minimumText + "1000000, the default is kept", perSecondText + "1e+07, the default is kept"}},
        {-1.0, -1, {minimumText + "-1, the default is kept", perSecondText + "-1, the default is kept"}},
        {nan, 0, {perSecondText + "nan, the default is kept"}},
    };
    const osg::ref_ptr<osgParticle::ConstantRateCounter> defaults = new osgParticle::ConstantRateCounter;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.perSecond);
        const std::unique_ptr<GroupProperty> rate(ConstantRate(c.perSecond, c.minimum));
        VelmoraTest::LogCapture log;
        mParticle->SetCounter(rate->GroupValue());
        EXPECT_EQ(log.Texts(), c.texts);
        auto* counter = dynamic_cast<osgParticle::ConstantRateCounter*>(mParticle->GetEmitter()->getCounter());
        ASSERT_NE(counter, nullptr);
        // In this table the rate is bad wherever anything is logged, so an empty list means the
        // rate was taken. A case with a bad minimum alone would need another condition.
        const bool taken = c.texts.empty();
        EXPECT_EQ(counter->getNumberOfParticlesPerSecondToCreate(),
                  taken ? c.perSecond : defaults->getNumberOfParticlesPerSecondToCreate());
        // The minimum is judged by itself: with the NaN rate its value of 0 is still accepted.
        EXPECT_EQ(counter->getMinimumNumberOfParticlesToCreate(),
                  c.minimum >= 0 && c.minimum <= 1000 ? c.minimum : defaults->getMinimumNumberOfParticlesToCreate());
    }

    // One bad end is enough to refuse the whole range. The log names the end that is out of
    // bounds, here 1e7, and not the acceptable 1.
    const std::unique_ptr<GroupProperty> random(Variant(
        Ids::RandomRateCounterId,
        {{Ids::RandomRateCounterId, Members({{Ids::RateRangeId, new Vec2Property(osg::Vec2f(1.0f, 1e7f))}})}}));
    VelmoraTest::LogCapture log;
    mParticle->SetCounter(random->GroupValue());
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"Particle RateRange out of range 0 to 10000: 1e+07, the default is kept"});
}

// A counter value that is not applied is not kept either: the component's Counter holds the default
// the counter uses, so setting what it holds again (as a save and a load do) logs nothing.
TEST_F(ParticleTest, CounterValuesOutOfRangeAreReplacedInTheProperty)
{
    const osg::ref_ptr<osgParticle::ConstantRateCounter> constantDefaults = new osgParticle::ConstantRateCounter;
    const osg::ref_ptr<osgParticle::RandomRateCounter> randomDefaults = new osgParticle::RandomRateCounter;
    // Both variants carry unusable values. The constant one is selected first, the random one
    // later.
    const std::unique_ptr<GroupProperty> constant(Variant(
        Ids::ConstantRateCounterId,
        {{Ids::ConstantRateCounterId,
          Members({{Ids::NumberOfParticlesPerSecondToCreateId, new DoubleProperty(std::nan(""))},
                   {Ids::MinimumNumberOfParticlesToCreateId, new IntProperty(5000)}})},
         {Ids::RandomRateCounterId, Members({{Ids::RateRangeId, new Vec2Property(osg::Vec2f(1.0f, 1e7f))}})}}));
    mParticle->SetCounter(constant->GroupValue());

    PropertyMap held = mParticle->GetGroup(Ids::CounterId).at(Ids::ConstantRateCounterId)->GroupValue();
    // 5000 exceeds the minimum's cap of 1000, so the stored property must now hold the toolkit's
    // default.
    EXPECT_EQ(held.at(Ids::MinimumNumberOfParticlesToCreateId)->IntValue(),
              constantDefaults->getMinimumNumberOfParticlesToCreate());
    EXPECT_EQ(held.at(Ids::NumberOfParticlesPerSecondToCreateId)->DoubleValue(),
              constantDefaults->getNumberOfParticlesPerSecondToCreate());
    {
        VelmoraTest::LogCapture log;
        // Sets what the component holds, as a load after a save would. A refused value left in the
        // store would be logged again here.
        mParticle->SetCounter(mParticle->GetGroup(Ids::CounterId));
        EXPECT_TRUE(log.Texts().empty());
    }

    const PropertyMap counter = mParticle->GetGroup(Ids::CounterId);
    // Changes just the selection, so that the random variant with its upper end of 1e7 is now the
    // one to be checked.
    counter.at(Ids::__SELECTED__Id)->SetStringId(Ids::RandomRateCounterId);
    mParticle->SetCounter(counter);
    held = mParticle->GetGroup(Ids::CounterId).at(Ids::RandomRateCounterId)->GroupValue();
    const osgParticle::rangef range = randomDefaults->getRateRange();
    // The replacement works for a range too: both ends become the default, including the lower
    // one, which was acceptable.
    EXPECT_EQ(held.at(Ids::RateRangeId)->Vec2Value(), osg::Vec2f(range.minimum, range.maximum));
    VelmoraTest::LogCapture log;
    mParticle->SetCounter(mParticle->GetGroup(Ids::CounterId));
    EXPECT_TRUE(log.Texts().empty());
}

// A counter member left out takes its documented default (no particles a second, no minimum, a
// rate range of 1 to 1) without a record; the group is stored as it was given.
TEST_F(ParticleTest, ACounterMemberLeftOutTakesItsDocumentedDefault)
{
    struct Case
    {
        // Bare pointers built along with the table. Each case passes them to one group, so a case
        // can be used once.
        std::vector<std::pair<StringId, Property*>> members;
        double perSecond;
        int minimum;
    };
    // Either member alone, then neither; the missing one is expected as 0.
    const Case cases[] = {
        {{{Ids::NumberOfParticlesPerSecondToCreateId, new DoubleProperty(50.0)}}, 50.0, 0},
        {{{Ids::MinimumNumberOfParticlesToCreateId, new IntProperty(3)}}, 0.0, 3},
        {{}, 0.0, 0},
    };
    for (const Case& c : cases)
    {
        // Names the single member given, which has to be read before the pointers go into the
        // group.
        SCOPED_TRACE(c.members.size() == 1 ? GetStringFromSID(c.members[0].first) : "no member");
        const std::unique_ptr<GroupProperty> group(
            Variant(Ids::ConstantRateCounterId, {{Ids::ConstantRateCounterId, Members(c.members)}}));
        VelmoraTest::LogCapture log;
        mParticle->SetCounter(group->GroupValue());
        EXPECT_TRUE(log.Records().empty());
        auto* counter = dynamic_cast<osgParticle::ConstantRateCounter*>(mParticle->GetEmitter()->getCounter());
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(counter->getNumberOfParticlesPerSecondToCreate(), c.perSecond);
        EXPECT_EQ(counter->getMinimumNumberOfParticlesToCreate(), c.minimum);
        // The default is applied to the counter but not written into the stored group, which still
        // lacks the member. An out-of-range value, in contrast, is replaced in the store.
        EXPECT_TRUE(SameValue(GroupProperty(mParticle->GetCounter()), *group));
    }

    const std::unique_ptr<GroupProperty> random(
        Variant(Ids::RandomRateCounterId, {{Ids::RandomRateCounterId, Members({})}}));
    VelmoraTest::LogCapture log;
    mParticle->SetCounter(random->GroupValue());
    EXPECT_TRUE(log.Records().empty());
    auto* counter = dynamic_cast<osgParticle::RandomRateCounter*>(mParticle->GetEmitter()->getCounter());
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->getRateRange().minimum, 1.0f);
    EXPECT_EQ(counter->getRateRange().maximum, 1.0f);
}

// The per-frame minimum, short frames and one long frame after a pause all count toward the
// per-second cap, so one emitter makes at most the cap a second (and holds that many times its
// lifetime); a counter at the cap is never cut, and a cut counter says so once.
TEST_F(ParticleTest, OneEmitterStaysWithinTheParticlesASecondCap)
{
    struct Case
    {
        double perSecond;
        int minimum;
        int frames;
        double frameSeconds;
        // True where the request exceeds the cap, so that a record is expected.
        bool cut;
    };
    // The first two ask for 1000 a frame, which is 60,000 and 240,000 in their one second against
    // a cap of 10,000. The third is one long frame of 10 s, the fourth runs exactly at the cap
    // with about 167 a frame.
    const Case cases[] = {
        {0.0, 1000, 60, 1.0 / 60.0, true},
        {0.0, 1000, 240, 1.0 / 240.0, true},
        {10000.0, 0, 1, 10.0, false},
        {10000.0, 0, 60, 1.0 / 60.0, false},
    };
    GetRoot()->addChild(mParticle->GetNode());
    mParticle->Finished();
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osgUtil::UpdateVisitor update;
    update.setFrameStamp(stamp.get());
    VelmoraTest::CullHarness cull;
    cull.SetFrameStamp(stamp.get());
    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0, -20, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    int frameNumber = 0;
    double time = 0.0;
    // Advances the clock before stamping, then updates and culls once. Time and frame number run
    // on through all cases, so the emitter never sees them jump back.
    const auto step = [&](double seconds) {
        time += seconds;
        stamp->setFrameNumber(++frameNumber);
        stamp->setReferenceTime(time);
        stamp->setSimulationTime(time);
        GetRoot()->accept(update);
        cull.Cull(*GetRoot(), view);
    };
    // A step of no length gives the emitter its starting time, so the first measured frame has its
    // full length.
    step(0.0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frames);
        const std::unique_ptr<GroupProperty> rate(ConstantRate(c.perSecond, c.minimum));
        mParticle->SetCounter(rate->GroupValue());
        // Every particle lives longer than the run, so the live ones are those made.
        mParticle->SetDouble(Ids::LifeTimeId, 60.0);
        mParticle->Finished();
        // The cases last 1, 1, 10 and 1 seconds, 13 in all, so particles of earlier cases are
        // still alive and have to be subtracted.
        const int before = LiveParticles();
        VelmoraTest::LogCapture log;
        for (int frame = 0; frame < c.frames; ++frame)
        {
            step(c.frameSeconds);
        }
        const int made = LiveParticles() - before;
        // A frame counts for at most one second: the single frame of 10 s gives min(10, 1) = 1, so
        // it may bring 10,000 particles and not 100,000.
        const double seconds = std::min(c.frames * c.frameSeconds, double(c.frames));
        EXPECT_LE(made, Ids::MaxParticlesPerSecond * seconds + 1);
        // A cut counter may lose up to one particle a frame to rounding: over 60 frames at least
        // 10,000 - 60 - 1 = 9939 are due. An uncut one carries fractions over and may miss 2.
        EXPECT_GE(made, c.cut ? Ids::MaxParticlesPerSecond * seconds - c.frames - 1 : c.perSecond * seconds - 2);
        // One record for the whole run, although nearly every frame of a cut case is over the
        // limit.
        ASSERT_EQ(log.Texts().size(), c.cut ? 1u : 0u);
        if (c.cut)
        {
            // rfind with position 0 matches at the start only, so this tests the beginning of the
            // text.
            EXPECT_EQ(log.Texts()[0].rfind("Particle counter asked for ", 0), 0u) << log.Texts()[0];
            EXPECT_NE(log.Texts()[0].find("to stay within 10000 particles a second"), std::string::npos);
        }
    }
}

// The toolkit sizes the particle system's buffers by its counter's estimate, which took the
// per-frame minimum 60 times a second for the whole lifetime, whatever the cap: at the accepted
// maximum (1000 a frame, 60 s) room for 3.6 million particles, 668 MB for the 15,000 a frame
// makes. The estimate is capped like what the counter makes.
TEST_F(ParticleTest, TheCounterEstimatesAtMostTheCapForEachSecondOfLifeTime)
{
    // The rate is 0, so the estimate rests on the per-frame minimum alone, at the highest value
    // accepted.
    const std::unique_ptr<GroupProperty> rate(ConstantRate(0.0, Ids::MaxParticlesPerFrame));
    mParticle->SetCounter(rate->GroupValue());
    const osgParticle::Counter* counter = mParticle->GetEmitter()->getCounter();
    for (const double lifeTime : {0.5, 4.0, Ids::MaxLifeTime})
    {
        SCOPED_TRACE(lifeTime);
        // The cap times the lifetime: 5000 for half a second and 40,000 for four. Uncapped, 1000 a
        // frame at 60 frames a second would give 30,000 for the half second.
        EXPECT_EQ(counter->getEstimatedMaxNumOfParticles(lifeTime), int(Ids::MaxParticlesPerSecond * lifeTime));
    }
    // Below the cap the estimate is the plain product, 20 a second for 4 s = 80, so the cap must
    // not raise it.
    const std::unique_ptr<GroupProperty> slow(ConstantRate(20.0, 0));
    mParticle->SetCounter(slow->GroupValue());
    EXPECT_EQ(mParticle->GetEmitter()->getCounter()->getEstimatedMaxNumOfParticles(4.0), 80);
}

// An unknown shape is logged once per value, naming the entity; a known one resets the record.
TEST_F(ParticleTest, AnUnknownShapeIsLoggedOncePerValue)
{
    const std::string prefix = "Unknown particle Shape of entity " + std::to_string(mId) + ": ";
    VelmoraTest::LogCapture log;
    // The first Triangle is logged and the second is silent. Quad is known and resets the record,
    // so the third Triangle is logged again; Star is a new value and is logged too.
    for (const char* shape : {"Triangle", "Triangle", "Quad", "Triangle", "Star"})
    {
        mParticle->SetStringId(Ids::ShapeId, SID(shape));
        mParticle->Finished();
    }
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{prefix + "Triangle", prefix + "Triangle", prefix + "Star"}));
}

// The texture is an image asset: a script is refused and never runs, a missing file is logged.
TEST_F(ParticleTest, TheTextureIsReadAsAnImageAssetOnly)
{
    // The script exists, so it is turned down for its format and not for being missing. If it ran,
    // it would create a file named marker in the working directory.
    std::ofstream(mData.PathOf("smoke.lua")) << "io.open(\"marker\", \"w\"):close()\n";
    // The refused format brings one record. The missing file brings two, one from looking up the
    // path and one from the component, which names the entity.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"smoke.lua", {"Refused Particle TextureFile path smoke.lua: the format \"lua\" is not read as an image"}},
        {"Textures/none.rgb",
         {VelmoraTest::DataFolder::MissingText("Particle", "TextureFile", "Textures/none.rgb"),
          "Could not load particle texture of entity " + std::to_string(mId) + " from Textures/none.rgb"}},
    };
    for (const auto& c : cases)
    {
        VelmoraTest::LogCapture log;
        mParticle->SetString(Ids::TextureFileId, c.first);
        mParticle->Finished();
        EXPECT_EQ(log.Texts(), c.second);
        // The texture unit is still the default 0, and it must stay empty when no image was
        // loaded.
        EXPECT_EQ(Particles().getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE), nullptr);
    }
    // Looks for the relative name that the script would have written.
    EXPECT_FALSE(osgDB::fileExists("marker"));
}

}  // namespace
