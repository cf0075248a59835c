// Exact bytes of written scene and map files, compared with the expected files under
// tests/data/maps/golden. A scene file lists the process's loaded plug-ins, so these tests run in
// a process of their own.
#include <Velmora/rapidxmlmapencoder.h>

#include <Velmora/spawner.h>

#include "notifycapture.h"
#include "rapidxmlmapencoder_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Velmora;
using namespace VelmoraTest;

namespace {

// Each test builds live state through the fixture, then hands ExpectGolden a callback that runs
// one save of the encoder on the path it is given. Map tests fill a named map with entities or
// spawners and save it under that name; the scene test saves twice, before and after plug-ins,
// systems and maps are added. Store and Values build the linked spawners, parents first, since a
// child takes a pointer to its parent.
class GoldenTest : public EncoderTest
{
protected:
    // Saves with the encoder's operation and compares the file with the expected one.
    template <typename Save>
    void ExpectGolden(const std::string& name, Save save)
    {
        const std::string saved = (scratch / name).string();
        // A failed save ends only this helper, before the files are compared; the calling test
        // goes on with its next statement.
        ASSERT_TRUE(save(saved)) << name;
        EXPECT_EQ(Read(saved), Read(DataFolder + "/maps/golden/" + name)) << name;
    }

    // A spawner of the map with the given values and the identity values that reading it from
    // a file would give it.
    osg::ref_ptr<Spawner> Store(const std::string& name, Spawner* parent, const std::string& map,
                                ComponentType type, GroupProperty values)
    {
        osg::ref_ptr<Spawner> spawner = new Spawner(name, map, parent);
        spawner->AddComponent(type, values);
        GroupProperty identity;
        identity.Add(MapComponent::SpawnerNameId, new StringIdProperty(SID(name)));
        identity.Add(MapComponent::MapNameId, new StringProperty(map));
        // The identity goes under the map component's type, apart from the values given for the
        // caller's type, and before AddSpawner, so the map system gets a complete spawner.
        spawner->AddComponent(MapComponent::TYPE, identity);
        mapSystem->AddSpawner(*spawner);
        return spawner;
    }

    static GroupProperty Values(std::initializer_list<std::pair<StringId, Property*>> values)
    {
        GroupProperty group;
        for (const auto& [id, value] : values)
        {
            group.Add(id, value);
        }
        return group;
    }
};

}  // namespace

TEST_F(GoldenTest, Scenes)
{
    // This save must come first: plug-ins added below would otherwise be listed in the empty scene
    // too.
    ExpectGolden("empty.velscene", [this](const std::string& path) { return encoder->SaveSceneToFile(path); });

    // The dependent plug-in has no message entry point, which the toolkit reports.
    const NotifyCapture notices;
    ComponentPluginManager* plugins = ComponentPluginManager::GetInstance();
    ASSERT_FALSE(plugins->AddPlugin(std::string(VELMORA_TEST_PLUGIN_DIR) + "/libterrain.so", true).empty());
    ASSERT_FALSE(plugins->AddPlugin(std::string(VELMORA_TEST_PLUGIN_DIR) + "/libdependent.so", false).empty());
    ASSERT_TRUE(StartEntitySystem(manager, SettingsSystem::TYPE));
    ASSERT_TRUE(StartEntitySystem(manager, AlphaComponent::TYPE));
    SettingsSystem* settings = nullptr;
    ASSERT_TRUE(manager.GetES(settings));
    settings->enabled.SetBool(true);
    // The ampersand must be escaped in XML, so the expected file also covers escaping in system
    // settings.
    settings->layer.SetString("overlay & more");
    settings->scale.SetFloat(2.5f);
    for (const char* map : {"one.velmap", "two.velmap"})
    {
        ASSERT_TRUE(mapSystem->AddEmptyMap(scratch.string(), map));
    }
    ExpectGolden("full.velscene", [this](const std::string& path) { return encoder->SaveSceneToFile(path); });
}

TEST_F(GoldenTest, MapWithOneEntity)
{
    const std::string map = "maps/one.velmap";
    AlphaComponent* alpha = world.Add<AlphaComponent>(*world.NewMapEntity(map, "gate", "Gate"));
    alpha->SetValue(3);
    alpha->SetString(AlphaComponent::NameId, "gate <north>");
    ExpectGolden("one-entity.velmap", [&](const std::string& path) { return encoder->SaveMapToFile(map, path); });
}

TEST_F(GoldenTest, SpawnerChain)
{
    const std::string map = "maps/chain.velmap";
    const osg::ref_ptr<Spawner> top =
        Store("Top", nullptr, map, AlphaComponent::TYPE,
              Values({{AlphaComponent::ValueId, new IntProperty(1)},
                      {AlphaComponent::NameId, new StringProperty("top")}}));
    const osg::ref_ptr<Spawner> mid =
        Store("Mid", top.get(), map, BetaComponent::TYPE, Values({{BetaComponent::ValueId, new IntProperty(2)}}));
    mid->SetGUICategory("walls");
    mid->SetAddToSpawnerStore(true);
    mid->SetIconPath("icons/mid.png");
    // Base repeats Alpha's Value, 3 against Top's 1, but sets no Name, and Beta comes from Mid
    // alone, so the chain has a refined value and values set only further up.
    const osg::ref_ptr<Spawner> base =
        Store("Base", mid.get(), map, AlphaComponent::TYPE, Values({{AlphaComponent::ValueId, new IntProperty(3)}}));

    ASSERT_TRUE(base->Spawn(*world.NewMapEntity(map, "e-1")));
    Entity* changed = world.NewMapEntity(map, "e-2", "second");
    ASSERT_TRUE(base->Spawn(*changed));
    // The change comes after the spawn, so e-2 differs from its spawner in Name while e-1 stays as
    // spawned; the file shows how each is written.
    world.ComponentOf<AlphaComponent>(changed)->SetString(AlphaComponent::NameId, "changed");
    ExpectGolden("spawner-chain.velmap", [&](const std::string& path) { return encoder->SaveMapToFile(map, path); });
}

TEST_F(GoldenTest, EveryPropertyKind)
{
    const std::string map = "maps/kinds.velmap";
    KindsComponent* kinds = world.Add<KindsComponent>(*world.NewMapEntity(map, "kinds"));
    kinds->attitude.SetQuat(osg::Quat(0.5, 0.5, 0.5, 0.5));
    kinds->color.SetVec4(osg::Vec4f(1.0f, 0.5f, 0.25f, 0.125f));
    kinds->count.SetInt(7);
    kinds->flag.SetBool(true);
    // One array mixes a scalar, a vector and a group, so members differ in kind and nest two
    // levels deep.
    kinds->items.Add(new IntProperty(5));
    kinds->items.Add(new Vec2dProperty(1.0, 2.0));
    GroupProperty* inner = new GroupProperty();
    inner->Add(SID("k"), new BoolProperty(false));
    kinds->items.Add(inner);
    kinds->label.SetString("x<y & 'z'");
    kinds->mask.SetUInt(7u);
    // These floats have no exact binary form: at ten decimals 0.1f is 0.1000000015, so a change of
    // precision or rounding shows in the bytes.
    kinds->offset.SetVec3(osg::Vec3f(0.1f, 0.2f, 0.3f));
    kinds->plane.SetVec4D(osg::Vec4d(1.0, 2.0, 3.0, 4.0));
    kinds->position.SetVec3D(osg::Vec3d(-1.0, 0.0, 1.0));
    // In fixed notation this takes 21 digits before the point, more than a 64-bit integer can
    // hold.
    kinds->precise.SetDouble(1e20);
    kinds->ratio.SetFloat(0.75f);
    // Adding b before a makes the expected bytes depend on how the writer orders group members.
    kinds->settings.Add(SID("b"), new IntProperty(1));
    kinds->settings.Add(SID("a"), new StringIdProperty(SID("ida")));
    kinds->size.SetVec2(osg::Vec2f(3.0f, 4.0f));
    kinds->sizeD.SetVec2D(osg::Vec2d(5.0, 6.0));
    kinds->tag.SetStringId(SID("tagged"));
    // OSG keeps a translation in the last row, so writing the matrix transposed would move 1, 2
    // and 3 and fail the comparison.
    kinds->transform.SetMatrix(osg::Matrixd::translate(1.0, 2.0, 3.0));
    ExpectGolden("kinds.velmap", [&](const std::string& path) { return encoder->SaveMapToFile(map, path); });
}
