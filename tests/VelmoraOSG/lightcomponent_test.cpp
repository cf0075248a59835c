/*
 * Checks that a light component and the osg::Light it wraps stay in step, from the defaults
 * through valid changes to refused values. The fixture registers a LightSystem, creates one entity
 * and asks the manager for a light component on it, so tests start from an untouched light. They
 * then write through property ids and read the osg::Light, or do the reverse. Refusals are
 * observed through a log capture, which has to be in place before the call that logs. One test
 * goes through a map file instead, where values arrive while the entity is still being loaded.
 */
#include <VelmoraOSG/lightcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/mapsystem.h>
#include <Velmora/property.h>
#include <Velmora/stringid.h>

#include "bindingtest.h"
#include "datafolder.h"
#include "logcapture.h"

#include <osg/Light>
#include <osg/LightSource>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace Velmora;
using VelmoraOSG::LightComponent;
using VelmoraOSG::LightSystem;

namespace {

// GoogleTest builds a new fixture for each test, so a value set in one test never reaches another.
class LightComponentTest : public VelmoraTest::BindingTest
{
protected:
    LightComponentTest()
    {
        // The system goes in before the component is requested, as the manager looks up systems by
        // component type.
        GetEntityManager().AddEntitySystem(*new LightSystem(GetEntityManager()));
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        Component* component = nullptr;
        // An EXPECT is used because ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(GetEntityManager().CreateComponent(entity->GetId(), LightComponent::TYPE, component));
        // The cast yields null if the component is of another type; the first test asserts that it
        // is not.
        mLight = dynamic_cast<LightComponent*>(component);
    }

    // The static_cast does no runtime check and relies on the node being an osg::LightSource,
    // which the first test confirms with a dynamic_cast.
    osg::Light& LightOf(const LightComponent& component)
    {
        return *static_cast<osg::LightSource&>(*component.GetNode()).getLight();
    }

    LightComponent* mLight = nullptr;
};

// The defaults as text, in registration order; the spot and attenuation values are those of a
// light the toolkit constructs.
std::vector<std::pair<std::string, std::string>> ExpectedDefaults()
{
    const osg::ref_ptr<osg::Light> constructed = new osg::Light;
    // Formatting through FloatProperty gives the same text form as the component's own properties,
    // so the comparison is between equal notations.
    auto text = [](float value) { return FloatProperty(value).StringValue(); };
    // Ten decimals expose the float rounding: 0.3f is stored as roughly 0.3000000119, so a plain
    // "0.3" would not match. The final 0 in Position makes the light directional in OpenGL.
    return {
        {"LightNum", "0"},
        {"Position", "1.0000000000 1.0000000000 1.0000000000 0.0000000000"},
        {"Ambient", "0.3000000119 0.3000000119 0.3000000119 1.0000000000"},
        {"Diffuse", "1.0000000000 1.0000000000 1.0000000000 1.0000000000"},
        {"Specular", "0.2000000030 0.2000000030 0.2000000030 1.0000000000"},
        {"SpotCutoff", text(constructed->getSpotCutoff())},
        {"SpotExponent", text(constructed->getSpotExponent())},
        {"Direction", Vec3Property(constructed->getDirection()).StringValue()},
        {"ConstantAttenuation", text(constructed->getConstantAttenuation())},
        {"LinearAttenuation", text(constructed->getLinearAttenuation())},
        {"QuadraticAttenuation", text(constructed->getQuadraticAttenuation())},
    };
}

TEST_F(LightComponentTest, ANewLightHasTheDefaultsOnItsLight)
{
    ASSERT_NE(mLight, nullptr);
    EXPECT_EQ(mLight->GetType(), SID("Light"));
    EXPECT_EQ(mLight->GetNode()->getName(), "NodeComponent");
    EXPECT_NE(dynamic_cast<osg::LightSource*>(mLight->GetNode()), nullptr);
    // The fixture's entity is the first one created and has id 1; the expected log texts further
    // down depend on that number.
    EXPECT_EQ(mLight->GetNodeEntity()->GetId(), 1u);

    for (const auto& expected : ExpectedDefaults())
    {
        EXPECT_EQ(mLight->GetString(SID(expected.first)), expected.second) << expected.first;
    }
    const osg::Light& light = LightOf(*mLight);
    EXPECT_EQ(light.getLightNum(), 0);
    EXPECT_EQ(light.getAmbient(), osg::Vec4(0.3f, 0.3f, 0.3f, 1.0f));
    EXPECT_EQ(light.getPosition(), osg::Vec4(1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(static_cast<osg::LightSource&>(*mLight->GetNode()).getReferenceFrame(),
              osg::LightSource::RELATIVE_RF);
}

TEST_F(LightComponentTest, PropertiesActOnTheLightAndReadItBack)
{
    // The reference is taken once, so the checks below also require the component to keep working
    // on this same light object.
    osg::Light& light = LightOf(*mLight);

    mLight->SetVec4(LightComponent::DiffuseId, osg::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
    mLight->SetInt(LightComponent::LightNumId, 3);
    mLight->SetString(LightComponent::DirectionId, "0 0 -1");
    mLight->SetFloat(LightComponent::SpotCutoffId, 30.0f);
    EXPECT_EQ(light.getDiffuse(), osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(light.getLightNum(), 3);
    EXPECT_EQ(light.getDirection(), osg::Vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(light.getSpotCutoff(), 30.0f);

    // These writes bypass the component, so its getters can only return the new values by reading
    // the light itself and not a stored copy.
    light.setPosition(osg::Vec4(2.0f, 3.0f, 4.0f, 1.0f));
    light.setSpecular(osg::Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    light.setQuadraticAttenuation(0.25f);
    EXPECT_EQ(mLight->GetVec4(LightComponent::PositionId), osg::Vec4f(2.0f, 3.0f, 4.0f, 1.0f));
    EXPECT_EQ(mLight->GetVec4(LightComponent::SpecularId), osg::Vec4f(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(mLight->GetFloat(LightComponent::QuadraticAttenuationId), 0.25f);
}

// A light number or cutoff that OpenGL rejects every frame is refused where it is set, naming
// the entity and the value; the light keeps what it had.
TEST_F(LightComponentTest, OutOfRangeNumbersAndCutoffsAreRefusedWithARecord)
{
    // The starting values 2 and 45 differ from the defaults 0 and 180, so "keeping 2" proves that
    // the current value survives, not that a default is restored.
    osg::Light& light = LightOf(*mLight);
    mLight->SetInt(LightComponent::LightNumId, 2);
    mLight->SetFloat(LightComponent::SpotCutoffId, 45.0f);

    const struct
    {
        int number;
        const char* text;
    } numbers[] = {
        {-1, "Light of entity 1: LightNum -1 out of range 0 to 7, keeping 2"},
        {8, "Light of entity 1: LightNum 8 out of range 0 to 7, keeping 2"},
        {100000, "Light of entity 1: LightNum 100000 out of range 0 to 7, keeping 2"},
    };
    for (const auto& test : numbers)
    {
        // A new capture in each round limits the count of one record to this single call.
        VelmoraTest::LogCapture log;
        mLight->SetInt(LightComponent::LightNumId, test.number);
        EXPECT_EQ(light.getLightNum(), 2) << test.number;
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "lightcomponent", "SetLightNum", test.text)) << test.number;
        EXPECT_EQ(log.Records().size(), 1u) << test.number;
    }
    // 90.5 lies between the accepted range and the separate value 180, which in OpenGL means light
    // in all directions without a cone.
    const struct
    {
        float degrees;
        const char* text;
    } cutoffs[] = {
        {-7.0f, "Light of entity 1: SpotCutoff -7 neither within 0 to 90 nor 180, keeping 45"},
        {90.5f, "Light of entity 1: SpotCutoff 90.5 neither within 0 to 90 nor 180, keeping 45"},
        {1e9f, "Light of entity 1: SpotCutoff 1e+09 neither within 0 to 90 nor 180, keeping 45"},
    };
    for (const auto& test : cutoffs)
    {
        VelmoraTest::LogCapture log;
        mLight->SetFloat(LightComponent::SpotCutoffId, test.degrees);
        EXPECT_EQ(light.getSpotCutoff(), 45.0f) << test.degrees;
        EXPECT_TRUE(log.Has(LogLevel::SeverityError, "lightcomponent", "SetSpotCutoff", test.text)) << test.degrees;
    }

    // One capture spans both loops: the limits 0 and 7, and 0, 90 and 180, must be accepted
    // without any record.
    VelmoraTest::LogCapture log;
    for (const int number : {0, 7})
    {
        mLight->SetInt(LightComponent::LightNumId, number);
        EXPECT_EQ(light.getLightNum(), number);
    }
    for (const float degrees : {0.0f, 90.0f, 180.0f})
    {
        mLight->SetFloat(LightComponent::SpotCutoffId, degrees);
        EXPECT_EQ(light.getSpotCutoff(), degrees);
    }
    EXPECT_TRUE(log.Records().empty());
}

// A light of a map names its entity by the unique id and the map, as the file writes them: also
// for values its spawner or its own element gives before the map component's element is read
// (a saved map writes Light before Map).
TEST_F(LightComponentTest, ARecordOfAMapsLightNamesTheUniqueIdAndTheMap)
{
    VelmoraTest::DataFolder folder;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // LoadMap reads it. The spawner supplies 9 and the entity's own element 95, both ahead of the
    // UniqueId.
    std::ofstream(folder.PathOf("lamps.velmap"))
        << "<map><spawner name=\"Lamp\"><component type=\"Light\"><intproperty name=\"LightNum\" value=\"9\"/>"
           "</component></spawner>"
           "<entity spawner=\"Lamp\"><component type=\"Light\"><floatproperty name=\"SpotCutoff\" value=\"95\"/>"
           "</component><component type=\"Map\"><stringproperty name=\"UniqueId\">porch</stringproperty>"
           "</component></entity></map>";
    MapSystem* maps = nullptr;
    ASSERT_TRUE(GetEntityManager().GetES(maps));
    // The capture starts before loading because the first two records arise inside LoadMap.
    VelmoraTest::LogCapture log;
    ASSERT_TRUE(maps->LoadMap("lamps.velmap"));
    Entity* porch = nullptr;
    ASSERT_TRUE(maps->GetEntityByUniqueId("porch", porch));
    LightComponent* light = nullptr;
    ASSERT_TRUE(porch->GetComponent(light));
    light->SetInt(LightComponent::LightNumId, 12);

    const std::string entity = "Light of entity porch (map lamps.velmap): ";
    // Comparing the whole list fixes the order and rules out extra records. As 9 was refused
    // during loading, the later 12 still finds 0 in place.
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{entity + "LightNum 9 out of range 0 to 7, keeping 0",
                                        entity + "SpotCutoff 95 neither within 0 to 90 nor 180, keeping 180",
                                        entity + "LightNum 12 out of range 0 to 7, keeping 0"}));
}

// The component has a node, yet it does not count as an instance of "Node"; this agrees with the
// base type 0 that its system reports.
TEST_F(LightComponentTest, IsAnInstanceOfLightOnly)
{
    EXPECT_TRUE(mLight->IsInstanceOf(SID("Light")));
    EXPECT_FALSE(mLight->IsInstanceOf(SID("Node")));
}

TEST_F(LightComponentTest, TheSystemReportsTheElevenDefaults)
{
    const EntitySystem* system = GetEntityManager().GetEntitySystem(LightComponent::TYPE);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->GetComponentType(), LightComponent::TYPE);
    EXPECT_EQ(system->GetBaseType(), 0u);

    // Changing a live component first shows that the system reports defaults and not the current
    // values of an instance.
    mLight->SetVec4(LightComponent::AmbientId, osg::Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    const GroupProperty properties = system->GetComponentProperties();
    const PropertyMap members = properties.GroupValue();
    const auto expected = ExpectedDefaults();
    // Equal sizes together with finding each expected name mean that no additional property goes
    // unnoticed.
    ASSERT_EQ(members.size(), expected.size());
    for (const auto& entry : expected)
    {
        const auto member = members.find(SID(entry.first));
        ASSERT_NE(member, members.end()) << entry.first;
        EXPECT_EQ(member->second->StringValue(), entry.second) << entry.first;
    }
}

}  // namespace
