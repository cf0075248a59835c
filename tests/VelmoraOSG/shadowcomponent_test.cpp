/*
 * Checks how a shadow component turns its ShadowType property group into an osgShadow technique on
 * its shadowed scene. The tests write a selection and parameters into the group, call Finished()
 * and read the result through the technique's own getters; nothing is drawn. They also follow the
 * lights that the parallel-split choice collects below the scene, and the log records left by
 * unusable selections and values. The system's switch, which turns the techniques of all its
 * components off and on, is covered last.
 */
#include <VelmoraOSG/shadowcomponent.h>

#include <VelmoraOSG/lightcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>
#include <Velmora/systeminterface.h>

#include "bindingtest.h"
#include "logcapture.h"

#include <osg/Group>
#include <osgShadow/LightSpacePerspectiveShadowMap>
#include <osgShadow/ParallelSplitShadowMap>
#include <osgShadow/ShadowedScene>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::LightComponent;
using VelmoraOSG::LightSystem;
using VelmoraOSG::ShadowComponent;
using VelmoraOSG::ShadowSystem;

namespace {

using PSSM = osgShadow::ParallelSplitShadowMap;
using LISP = osgShadow::LightSpacePerspectiveShadowMapDB;

class ShadowTest : public VelmoraTest::BindingTest
{
protected:
    // Both systems have to be added before a component of their type is created, so the shadow
    // component comes last.
    ShadowTest()
    {
        GetEntityManager().AddEntitySystem(*new ShadowSystem(GetEntityManager()));
        GetEntityManager().AddEntitySystem(*new LightSystem(GetEntityManager()));
        mShadow = CreateShadow();
    }

    // Puts a shadow component on an entity of its own, so a test can have several beside mShadow.
    // The cast keeps a null result null.
    ShadowComponent* CreateShadow()
    {
        Component* component = nullptr;
        EXPECT_TRUE(GetEntityManager().CreateComponent(NewEntity(), ShadowComponent::TYPE, component));
        return static_cast<ShadowComponent*>(component);
    }

    LightComponent* CreateLight()
    {
        Component* component = nullptr;
        EXPECT_TRUE(GetEntityManager().CreateComponent(NewEntity(), LightComponent::TYPE, component));
        return static_cast<LightComponent*>(component);
    }

    EntityId NewEntity()
    {
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        return entity->GetId();
    }

    // GetES() picks the system by the type of the pointer it fills.
    ShadowSystem& GetShadowSystem()
    {
        ShadowSystem* system = nullptr;
        GetEntityManager().GetES(system);
        return *system;
    }

    osgShadow::ShadowedScene& Scene(const ShadowComponent& shadow)
    {
        // The component hands out its group as a plain osg::Group. The cast relies on that group
        // being a ShadowedScene, as it is for the components made here.
        return static_cast<osgShadow::ShadowedScene&>(*shadow.GetGroup());
    }

    // The component's own members: writing through them changes the ShadowType group.
    PropertyMap ShadowType() { return mShadow->Get(ShadowComponent::ShadowTypeId)->GroupValue(); }
    // Both names have to be present, since the pointers found are dereferenced without a check.
    // The map is a temporary, but the reference stays good because it refers to the component's
    // own property.
    Property& Parameter(StringId technique, StringId parameter)
    {
        return *ShadowType()[technique]->GroupValue()[parameter];
    }
    // Writes the selection into the group. The tests call Finished() afterwards to have the
    // technique built from it.
    void Select(StringId technique) { ShadowType()[ShadowComponent::__SELECTED__Id]->SetStringId(technique); }

    ShadowComponent* mShadow = nullptr;
};

TEST_F(ShadowTest, ANewComponentIsAnEnabledShadowedSceneWithTheDefaultParameters)
{
    ASSERT_NE(mShadow, nullptr);
    EXPECT_EQ(mShadow->GetType(), SID("Shadow"));
    EXPECT_EQ(Scene(*mShadow).getName(), "GroupComponent");
    // Creation alone builds no technique; that is left to Finished().
    EXPECT_EQ(Scene(*mShadow).getShadowTechnique(), nullptr);
    EXPECT_TRUE(mShadow->GetBool(ShadowComponent::EnabledId));

    PropertyMap type = ShadowType();
    // The three entries are the selection and one parameter group for each technique.
    ASSERT_EQ(type.size(), 3u);
    EXPECT_EQ(type[SID("__SELECTED__")]->StringIdValue(), SID("PSSM"));
    // Values are compared as text. The float 0.1f is slightly above 0.1, so with ten decimals it
    // reads 0.1000000015.
    const std::vector<std::pair<std::string, std::string>> pssm = {
        {"MapCount", "3"},         {"MapRes", "1024"},           {"DebugColorOn", "false"},
        {"MinNearSplit", "3"},     {"MaxFarDist", "200"},        {"MoveVCamFactor", "0.1000000015"},
        {"PolyOffsetFactor", "0.1000000015"}, {"PolyOffsetUnit", "0.1000000015"},
    };
    const std::vector<std::pair<std::string, std::string>> lisp = {
        {"TexSize", "1024"},      {"BaseTexUnit", "0"},         {"ShadowTexUnit", "0"},
        {"MinLightMargin", "10.0000000000"}, {"MaxFarPlane", "0.0000000000"},
        {"ShadowTexCoordIndex", "1"}, {"BaseTexCoordIndex", "0"},
    };
    for (const auto& [group, expected] : {std::make_pair(SID("PSSM"), pssm), std::make_pair(SID("LISP"), lisp)})
    {
        const PropertyMap parameters = type[group]->GroupValue();
        // Comparing the sizes first catches a parameter that the table does not know; the loop
        // then catches a missing or changed one.
        EXPECT_EQ(parameters.size(), expected.size());
        for (const auto& [name, text] : expected)
        {
            // The assertion stops the test before at() is asked for a name that is not there.
            ASSERT_NE(parameters.count(SID(name)), 0u) << name;
            EXPECT_EQ(parameters.at(SID(name))->StringValue(), text) << name;
        }
    }
}

// The default selection builds a parallel-split map with the table's values and gathers every
// light component's light source below the shadowed scene, leaving the traversal masks alone.
TEST_F(ShadowTest, FinishingTheDefaultsBuildsParallelSplitMapsAndGathersTheLights)
{
    // One light starts below another group, so the test sees that gathering moves a light and does
    // not merely add a second parent.
    osg::ref_ptr<osg::Group> elsewhere = new osg::Group;
    LightComponent* first = CreateLight();
    LightComponent* second = CreateLight();
    elsewhere->addChild(first->GetNode());
    // The masks are read before Finished() so that they can be compared with whatever the scene
    // had, without fixed numbers.
    const unsigned receives = Scene(*mShadow).getReceivesShadowTraversalMask();
    const unsigned casts = Scene(*mShadow).getCastsShadowTraversalMask();

    mShadow->Finished();

    auto* technique = dynamic_cast<PSSM*>(Scene(*mShadow).getShadowTechnique());
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique, mShadow->GetTechnique());
    EXPECT_EQ(technique->getTextureResolution(), 1024u);
    EXPECT_EQ(technique->getMinNearDistanceForSplits(), 3.0);
    EXPECT_EQ(technique->getMaxFarDistance(), 200.0);
    // The getter returns a double, so the expected value is the float 0.1f widened to double, not
    // the double 0.1.
    EXPECT_DOUBLE_EQ(technique->getMoveVCamBehindRCamFactor(), 0.1f);
    EXPECT_EQ(technique->getPolygonOffset(), osg::Vec2f(0.1f, 0.1f));
    EXPECT_EQ(Scene(*mShadow).getReceivesShadowTraversalMask(), receives);
    EXPECT_EQ(Scene(*mShadow).getCastsShadowTraversalMask(), casts);

    EXPECT_EQ(elsewhere->getNumChildren(), 0u);
    for (const LightComponent* light : {first, second})
    {
        ASSERT_EQ(light->GetNode()->getNumParents(), 1u);
        EXPECT_EQ(light->GetNode()->getParent(0), mShadow->GetGroup());
    }

    // A light created after Finished() stays outside the scene until the component is finished
    // again.
    LightComponent* late = CreateLight();
    EXPECT_EQ(late->GetNode()->getNumParents(), 0u);
    mShadow->Finished();
    EXPECT_EQ(late->GetNode()->getParent(0), mShadow->GetGroup());
    // Gathering a second time does not add a light again that is already below the scene.
    EXPECT_EQ(first->GetNode()->getNumParents(), 1u);
    EXPECT_NE(Scene(*mShadow).getShadowTechnique(), technique);
}

// A light gathered below the shadowed scene stops lighting once its component goes, whether the
// entity is killed, the component deleted, or its system deleted with it.
TEST_F(ShadowTest, AGatheredLightLeavesTheShadowedSceneWithItsComponent)
{
    EntityManager& entityManager = GetEntityManager();
    const struct
    {
        const char* path;
        std::function<void(EntityId)> removal;
    } paths[] = {
        {"killed", [&](EntityId id) { entityManager.KillEntity(id); }},
        {"deleted", [&](EntityId id) { entityManager.DeleteComponent(id, LightComponent::TYPE); }},
        {"system deleted",
         [&](EntityId) {
             // Here the whole system goes: it is taken out of the manager, then deleted, and a new
             // one is added so that light components can be created again.
             EntitySystem* system = entityManager.GetEntitySystem(LightComponent::TYPE);
             entityManager.RemoveEntitySystem(*system);
             delete system;
             entityManager.AddEntitySystem(*new LightSystem(entityManager));
         }},
    };
    for (const auto& path : paths)
    {
        SCOPED_TRACE(path.path);
        LightComponent* light = CreateLight();
        const EntityId id = light->GetNodeEntity()->GetId();
        // This reference keeps the light source alive after its component is gone, so its parents
        // can still be counted.
        osg::ref_ptr<osg::Node> lightSource = light->GetNode();
        // Finishing gathers the new light. The check that follows makes sure it really is in the
        // scene, or its later absence would prove nothing.
        mShadow->Finished();
        ASSERT_TRUE(Scene(*mShadow).containsNode(lightSource.get()));

        path.removal(id);
        EXPECT_FALSE(Scene(*mShadow).containsNode(lightSource.get()));
        // The light source must hang nowhere at all, not just outside this scene.
        EXPECT_EQ(lightSource->getNumParents(), 0u);
    }
}

TEST_F(ShadowTest, ZeroDistancesKeepTheTechniquesOwnValues)
{
    // A technique straight from its constructor supplies the expected values, so the test does not
    // depend on the numbers osgShadow starts with.
    const osg::ref_ptr<PSSM> untouched = new PSSM;
    Parameter(SID("PSSM"), SID("MaxFarDist")).SetUInt(0);
    Parameter(SID("PSSM"), SID("MinNearSplit")).SetUInt(0);
    // With both distances at zero this factor is not applied either: the getter is expected to
    // return the technique's own value and not 7.
    Parameter(SID("PSSM"), SID("MoveVCamFactor")).SetFloat(7.0f);
    Parameter(SID("PSSM"), SID("MapRes")).SetUInt(512);
    Parameter(SID("PSSM"), SID("PolyOffsetUnit")).SetFloat(2.0f);

    mShadow->Finished();

    auto* technique = dynamic_cast<PSSM*>(mShadow->GetTechnique());
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique->getMaxFarDistance(), untouched->getMaxFarDistance());
    EXPECT_EQ(technique->getMoveVCamBehindRCamFactor(), untouched->getMoveVCamBehindRCamFactor());
    EXPECT_EQ(technique->getMinNearDistanceForSplits(), untouched->getMinNearDistanceForSplits());
    EXPECT_EQ(technique->getTextureResolution(), 512u);
    // The factor comes first and the unit second. The factor keeps its default of 0.1 while the
    // unit takes the new 2.
    EXPECT_EQ(technique->getPolygonOffset(), osg::Vec2f(0.1f, 2.0f));
}

// The light-space technique takes the primary view's light, both texture units 0, and sets the
// shadow traversal masks; parameters change what they name.
TEST_F(ShadowTest, LightSpaceMapsTakeTheViewsLightAndSetTheTraversalMasks)
{
    LightComponent* light = CreateLight();
    Select(SID("LISP"));
    mShadow->Finished();

    auto* technique = dynamic_cast<LISP*>(Scene(*mShadow).getShadowTechnique());
    ASSERT_NE(technique, nullptr);
    // Without this check the comparison below would also pass if the view and the technique both
    // had no light.
    ASSERT_NE(GetView().getLight(), nullptr);
    EXPECT_EQ(technique->getLight(), GetView().getLight());
    EXPECT_EQ(technique->getTextureSize(), osg::Vec2s(1024, 1024));
    EXPECT_EQ(technique->getBaseTextureUnit(), 0u);
    EXPECT_EQ(technique->getShadowTextureUnit(), 0u);
    EXPECT_EQ(technique->getBaseTextureCoordIndex(), 0u);
    EXPECT_EQ(technique->getShadowTextureCoordIndex(), 1u);
    EXPECT_EQ(technique->getMinLightMargin(), 10.0f);
    EXPECT_EQ(technique->getMaxFarPlane(), 0.0f);
    // The parallel-split technique leaves these masks as they were; here the scene gets one bit
    // for receiving and another for casting.
    EXPECT_EQ(Scene(*mShadow).getReceivesShadowTraversalMask(), 0x200u);
    EXPECT_EQ(Scene(*mShadow).getCastsShadowTraversalMask(), 0x100u);
    // This technique uses the view's light, so the light component's node is not gathered below
    // the scene.
    EXPECT_EQ(light->GetNode()->getNumParents(), 0u);

    // The other parameters stay as they are. The new values take effect with the next Finished(),
    // after which the technique is fetched again from the scene.
    Parameter(SID("LISP"), SID("TexSize")).SetUInt(256);
    Parameter(SID("LISP"), SID("ShadowTexUnit")).SetUInt(3);
    Parameter(SID("LISP"), SID("MaxFarPlane")).SetFloat(50.0f);
    mShadow->Finished();
    technique = dynamic_cast<LISP*>(Scene(*mShadow).getShadowTechnique());
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique->getTextureSize(), osg::Vec2s(256, 256));
    EXPECT_EQ(technique->getShadowTextureUnit(), 3u);
    EXPECT_EQ(technique->getMaxFarPlane(), 50.0f);
}

TEST_F(ShadowTest, WithoutASystemInterfaceLightSpaceMapsGetNoLightAndAWarning)
{
    // Without a system interface there is no view to take a light from. The technique is still
    // built, with its light left null.
    SetSystemInterface(nullptr);
    Select(SID("LISP"));
    VelmoraTest::LogCapture log;
    mShadow->Finished();

    auto* technique = dynamic_cast<LISP*>(Scene(*mShadow).getShadowTechnique());
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique->getLight(), nullptr);
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, LogLevel::SeverityWarning);
}

// An unknown selection keeps the technique, with one record until the selection changes.
TEST_F(ShadowTest, AnUnknownSelectionKeepsTheTechniqueWithOneRecord)
{
    mShadow->Finished();
    osgShadow::ShadowTechnique* before = Scene(*mShadow).getShadowTechnique();
    // Created after the first Finished(), so it has no parent yet. It must still have none at the
    // end, which shows that an unknown selection gathers no lights.
    LightComponent* light = CreateLight();
    Select(SID("Stencil"));
    VelmoraTest::LogCapture log;
    // Finished twice with the same unknown selection, to show that the second call adds no record.
    mShadow->Finished();
    mShadow->Finished();

    // The id is 1 because the fixture's shadow component sits on the first entity created.
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Shadow of entity 1: unknown ShadowType Stencil, keeping the technique"});
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "shadowcomponent", "Finished",
                        "Shadow of entity 1: unknown ShadowType Stencil, keeping the technique"));
    EXPECT_EQ(Scene(*mShadow).getShadowTechnique(), before);
    EXPECT_EQ(light->GetNode()->getNumParents(), 0u);

    // A valid selection in between ends the silence, so going back to the unknown one logs a
    // second time.
    Select(SID("PSSM"));
    mShadow->Finished();
    Select(SID("Stencil"));
    mShadow->Finished();
    EXPECT_EQ(log.Records().size(), 2u);
}

// Parameters that crash the cull or exhaust memory take their defaults, with a record naming the
// entity, the parameter and the value; the bounds themselves are taken.
TEST_F(ShadowTest, OutOfRangeParametersTakeTheirDefaultsWithARecord)
{
    const struct
    {
        const char* technique;
        const char* parameter;
        unsigned value;
        const char* bounds;
        const char* fallback;
    } cases[] = {
        {"PSSM", "MapCount", 0, "1 to 8", "3"},
        {"PSSM", "MapCount", 9, "1 to 8", "3"},
        {"PSSM", "MapCount", 4294967295u, "1 to 8", "3"},
        {"PSSM", "MapRes", 0, "16 to 8192", "1024"},
        {"PSSM", "MapRes", 4294967295u, "16 to 8192", "1024"},
        {"LISP", "TexSize", 40000, "16 to 8192", "1024"},
        {"LISP", "TexSize", 0, "16 to 8192", "1024"},
        {"LISP", "ShadowTexUnit", 32, "0 to 31", "0"},
        {"LISP", "ShadowTexUnit", 4294967295u, "0 to 31", "0"},
        {"LISP", "BaseTexUnit", 4294967295u, "0 to 31", "0"},
        {"LISP", "ShadowTexCoordIndex", 8, "0 to 7", "1"},
        {"LISP", "ShadowTexCoordIndex", 4294967295u, "0 to 7", "1"},
        {"LISP", "BaseTexCoordIndex", 8, "0 to 7", "0"},
        {"LISP", "BaseTexCoordIndex", 4294967295u, "0 to 7", "0"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::string(test.parameter) + " " + std::to_string(test.value));
        // A new component for each case keeps the values of one case out of the next. Select() and
        // Parameter() work on mShadow, so the group is edited directly here.
        ShadowComponent* shadow = CreateShadow();
        const EntityId id = shadow->GetNodeEntity()->GetId();
        PropertyMap type = shadow->Get(ShadowComponent::ShadowTypeId)->GroupValue();
        type[ShadowComponent::__SELECTED__Id]->SetStringId(SID(test.technique));
        type[SID(test.technique)]->GroupValue()[SID(test.parameter)]->SetUInt(test.value);
        VelmoraTest::LogCapture log;
        shadow->Finished();

        // The expected text is put together from the case. The first one reads, after the entity's
        // id, "MapCount 0 out of range 1 to 8, using 3". Comparing the whole list also demands
        // that there is no second record.
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"Shadow of entity " + std::to_string(id) + ": " +
                                                        test.parameter + " " + std::to_string(test.value) +
                                                        " out of range " + test.bounds + ", using " + test.fallback});
        // Each case spoils a single parameter, so all the values read here are the defaults,
        // whether replaced or never touched. The map count is checked through the record alone.
        if (auto* pssm = dynamic_cast<PSSM*>(shadow->GetTechnique()))
        {
            EXPECT_EQ(pssm->getTextureResolution(), 1024u);
        }
        else
        {
            auto* lisp = dynamic_cast<LISP*>(shadow->GetTechnique());
            ASSERT_NE(lisp, nullptr);
            EXPECT_EQ(lisp->getTextureSize(), osg::Vec2s(1024, 1024));
            EXPECT_EQ(lisp->getShadowTextureUnit(), 0u);
            EXPECT_EQ(lisp->getBaseTextureUnit(), 0u);
            EXPECT_EQ(lisp->getShadowTextureCoordIndex(), 1u);
            EXPECT_EQ(lisp->getBaseTextureCoordIndex(), 0u);
        }
    }

    // Now the upper bounds themselves, all at once, which have to be applied without a record.
    Select(SID("LISP"));
    Parameter(SID("LISP"), SID("TexSize")).SetUInt(8192);
    Parameter(SID("LISP"), SID("ShadowTexUnit")).SetUInt(31);
    Parameter(SID("LISP"), SID("BaseTexUnit")).SetUInt(31);
    Parameter(SID("LISP"), SID("ShadowTexCoordIndex")).SetUInt(7);
    Parameter(SID("LISP"), SID("BaseTexCoordIndex")).SetUInt(7);
    // This belongs to the group that is not selected yet; it comes into play when the selection
    // changes to PSSM below.
    Parameter(SID("PSSM"), SID("MapCount")).SetUInt(8);
    // One capture spans both calls to Finished(), so the final check covers both techniques.
    VelmoraTest::LogCapture log;
    mShadow->Finished();
    auto* lisp = dynamic_cast<LISP*>(mShadow->GetTechnique());
    ASSERT_NE(lisp, nullptr);
    EXPECT_EQ(lisp->getTextureSize(), osg::Vec2s(8192, 8192));
    EXPECT_EQ(lisp->getShadowTextureUnit(), 31u);
    EXPECT_EQ(lisp->getShadowTextureCoordIndex(), 7u);
    EXPECT_EQ(lisp->getBaseTextureCoordIndex(), 7u);
    Select(SID("PSSM"));
    mShadow->Finished();
    EXPECT_NE(dynamic_cast<PSSM*>(mShadow->GetTechnique()), nullptr);
    EXPECT_TRUE(log.Records().empty());
}

// A parameter that is not applied is not kept either: the group holds the default in its place, so
// a save writes what is in effect and finishing again logs nothing.
TEST_F(ShadowTest, OutOfRangeParametersAreReplacedInTheGroup)
{
    // 20 lies above the upper bound of 8, so the group must hold the default of 3 after finishing.
    Parameter(SID("PSSM"), SID("MapCount")).SetUInt(20);
    mShadow->Finished();
    EXPECT_EQ(Parameter(SID("PSSM"), SID("MapCount")).UIntValue(), 3u);

    // The other group is corrected in the same way, and two bad values in it are both replaced by
    // one Finished().
    Select(SID("LISP"));
    Parameter(SID("LISP"), SID("TexSize")).SetUInt(40000);
    Parameter(SID("LISP"), SID("ShadowTexCoordIndex")).SetUInt(8);
    mShadow->Finished();
    EXPECT_EQ(Parameter(SID("LISP"), SID("TexSize")).UIntValue(), 1024u);
    EXPECT_EQ(Parameter(SID("LISP"), SID("ShadowTexCoordIndex")).UIntValue(), 1u);

    // Capturing starts after the corrections, so their records do not count. Each technique is
    // then finished once more, and the replaced values must pass without a word.
    VelmoraTest::LogCapture log;
    mShadow->Finished();
    Select(SID("PSSM"));
    mShadow->Finished();
    EXPECT_TRUE(log.Records().empty());
}

// A ShadowType replaced from a file may lack the selection or the chosen group: that is logged
// and changes nothing; a missing parameter takes its default.
TEST_F(ShadowTest, AnIncompleteShadowTypeIsLoggedAndAMissingParameterTakesItsDefault)
{
    // A valid technique is built first, so there is something that the incomplete groups below
    // must leave in place.
    mShadow->Finished();
    osgShadow::ShadowTechnique* before = Scene(*mShadow).getShadowTechnique();

    struct Case
    {
        const char* name;
        // Fills an empty group with what the case provides, so whatever it does not add is
        // missing.
        std::function<void(GroupProperty&)> fill;
        std::string text;
    };
    // The record for a missing group is formed from the selection: choosing LISP without a LISP
    // group gives "No LISPId in shadow type!".
    const std::vector<Case> cases = {
        {"no selection", [](GroupProperty& type) { type.Add(SID("PSSM"), new GroupProperty); },
         "No __SELECTED__Id in shadow type!"},
        {"no chosen group",
         [](GroupProperty& type) { type.Add(SID("__SELECTED__"), new StringIdProperty(SID("LISP"))); },
         "No LISPId in shadow type!"},
        {"chosen group of another kind",
         [](GroupProperty& type) {
             type.Add(SID("__SELECTED__"), new StringIdProperty(SID("PSSM")));
             // The name is present but holds a number and not a group, which counts as missing.
             type.Add(SID("PSSM"), new UIntProperty(3));
         },
         "No PSSMId in shadow type!"},
    };
    for (const Case& test : cases)
    {
        GroupProperty type;
        test.fill(type);
        // Replaces the whole ShadowType, as loading from a file would, so the defaults made at
        // creation are gone.
        mShadow->SetGroup(ShadowComponent::ShadowTypeId, type.GroupValue());
        VelmoraTest::LogCapture log;
        mShadow->Finished();
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "shadowcomponent", "Finished", test.text)) << test.name;
        EXPECT_EQ(log.Records().size(), 1u) << test.name;
        EXPECT_EQ(Scene(*mShadow).getShadowTechnique(), before) << test.name;
    }

    GroupProperty type;
    auto* pssm = new GroupProperty;
    // The resolution is the one parameter given. The rest have to come from the defaults, such as
    // 200 for the far distance and 3 for the near split, and without a record.
    pssm->Add(SID("MapRes"), new UIntProperty(2048));
    type.Add(SID("__SELECTED__"), new StringIdProperty(SID("PSSM")));
    type.Add(SID("PSSM"), pssm);
    mShadow->SetGroup(ShadowComponent::ShadowTypeId, type.GroupValue());
    VelmoraTest::LogCapture log;
    mShadow->Finished();
    EXPECT_TRUE(log.Records().empty());
    auto* technique = dynamic_cast<PSSM*>(Scene(*mShadow).getShadowTechnique());
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique->getTextureResolution(), 2048u);
    EXPECT_EQ(technique->getMaxFarDistance(), 200.0);
    EXPECT_EQ(technique->getMinNearDistanceForSplits(), 3.0);
    EXPECT_EQ(technique->getPolygonOffset(), osg::Vec2f(0.1f, 0.1f));
}

// The system's switch detaches every technique at once and builds fresh ones; a disabled
// parallel-split component still gathers the lights.
TEST_F(ShadowTest, TheSystemSwitchDetachesAndRebuildsEveryTechnique)
{
    // A second component shows that the switch reaches more than one.
    ShadowComponent* other = CreateShadow();
    mShadow->Finished();
    other->Finished();
    osgShadow::ShadowTechnique* before = mShadow->GetTechnique();
    EXPECT_TRUE(GetShadowSystem().GetBool(ShadowSystem::EnabledId));

    // Switching off through the property also shows in GetEnabled(), and it clears the Enabled
    // property of each component.
    GetShadowSystem().SetBool(ShadowSystem::EnabledId, false);
    EXPECT_FALSE(GetShadowSystem().GetEnabled());
    for (ShadowComponent* shadow : {mShadow, other})
    {
        EXPECT_FALSE(shadow->GetBool(ShadowComponent::EnabledId));
        EXPECT_EQ(Scene(*shadow).getShadowTechnique(), nullptr);
        EXPECT_EQ(shadow->GetTechnique(), nullptr);
    }
    // The light is created while the technique is off. Finishing the disabled component gathers it
    // all the same.
    LightComponent* light = CreateLight();
    mShadow->Finished();
    EXPECT_EQ(light->GetNode()->getParent(0), mShadow->GetGroup());

    // The techniques are back right after this call; the components need not be finished again.
    GetShadowSystem().SetEnabled(true);
    for (ShadowComponent* shadow : {mShadow, other})
    {
        EXPECT_TRUE(shadow->GetBool(ShadowComponent::EnabledId));
        EXPECT_NE(dynamic_cast<PSSM*>(Scene(*shadow).getShadowTechnique()), nullptr);
    }
    EXPECT_NE(mShadow->GetTechnique(), before);

    GetShadowSystem().SetEnabled(false);
    // A component created while the system is off still starts with its own Enabled property true.
    EXPECT_TRUE(CreateShadow()->GetBool(ShadowComponent::EnabledId));
}

}  // namespace
