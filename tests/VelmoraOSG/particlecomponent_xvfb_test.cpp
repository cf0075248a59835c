/*
 * Draws one particle emitter offscreen-sized and checks both its simulation state and its pixels.
 * The test writes a texture into a temporary data folder, builds an entity with a particle
 * component, renders the component's node through a small window, then counts living particles and
 * covered pixels. The data folder and the scene must exist before the frame is rendered.
 */
#include <VelmoraOSG/layerattachpointcomponent.h>
#include <VelmoraOSG/particlecomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>

#include "datafolder.h"
#include "driverleaks.h"
#include "windowframe.h"

#include <osg/Group>
#include <osg/Image>
#include <osgDB/WriteFile>
#include <osgParticle/ParticleSystem>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::LayerAttachPointSystem;
using VelmoraOSG::ParticleComponent;
using VelmoraOSG::ParticleSystem;

namespace {

constexpr int kSize = 64;

// An emitter under the default attach point emits in the first frames and its textured
// particles show, without a GL error.
TEST(ParticleWindowTest, AnEmitterDrawsItsParticles)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    VelmoraTest::DataFolder data;
    std::filesystem::create_directories(data.PathOf("Textures"));
    osg::ref_ptr<osg::Image> smoke = new osg::Image;
    smoke->allocateImage(8, 8, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // 8 x 8 RGBA pixels take 256 bytes; setting each to 255 gives opaque white, so the texture's
    // alpha cannot hide a particle.
    std::fill(smoke->data(), smoke->data() + smoke->getTotalSizeInBytes(), 255);
    ASSERT_TRUE(osgDB::writeImageFile(*smoke, data.PathOf("Textures/smoke.rgb")));

    EntityManager entityManager;
    auto* attachPoints = new LayerAttachPointSystem(entityManager);
    entityManager.AddEntitySystem(*attachPoints);
    entityManager.AddEntitySystem(*new ParticleSystem(entityManager));
    osg::ref_ptr<osg::Group> root = new osg::Group;
    attachPoints->CreateSceneGraphRootEntity(root.get());

    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);
    Component* component = nullptr;
    // The assertion stops the test before a null component is cast and used.
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), ParticleComponent::TYPE, component));
    auto* particles = static_cast<ParticleComponent*>(component);
    root->addChild(particles->GetNode());
    PropertyMap counter = particles->GetCounter();
    // The rate sits inside a group within the counter map, so the test edits the fetched map and
    // hands it back through SetCounter before Finished.
    counter[ParticleComponent::ConstantRateCounterId]->GroupValue()[ParticleComponent::NumberOfParticlesPerSecondToCreateId]
        ->SetDouble(200.0);
    particles->SetCounter(counter);
    particles->SetVec2(ParticleComponent::SizeRangeId, osg::Vec2f(2.0f, 2.0f));
    particles->Finished();

    VelmoraTest::WindowFrame frame(kSize, kSize);
    ASSERT_TRUE(frame.Valid());
    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0, -10, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    EXPECT_EQ(frame.Render(*root, view, 3), std::vector<std::string>());

    osgParticle::ParticleSystem& system = *particles->GetParticleSystem();
    // numParticles also counts dead particles that wait for reuse, so they are subtracted: 20
    // particles with 20 dead would give 0 and fail.
    EXPECT_GT(system.numParticles() - system.numDeadParticles(), 0);
    int drawn = 0;
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
        {
            // One covered pixel out of 64 x 64 is enough, because the places of emitted particles
            // vary.
            drawn += frame.IsClear(x, y) ? 0 : 1;
        }
    }
    EXPECT_GT(drawn, 0);
}

}  // namespace
