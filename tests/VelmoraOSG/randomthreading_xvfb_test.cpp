#include "datafolder.h"
#include "driverleaks.h"
#include "randomscene.h"
#include "testwindow.h"

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Program>
#include <osg/Shader>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osg/Texture2D>
#include <osgParticle/Particle>
#include <osgParticle/ParticleSystem>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using SeedBatch = std::vector<std::uint32_t>;

// Random operations on a scene drawn into two windows by the toolkit's automatically chosen
// threading model; the ThreadSanitizer run takes these seeds.
class RandomThreadingTest : public ::testing::TestWithParam<SeedBatch>
{
};

TEST_P(RandomThreadingTest, KeepTheSceneWhole)
{
    ASSERT_TRUE(VelmoraTest::HasDisplay());
    for (const std::uint32_t seed : GetParam())
    {
        VelmoraTest::DataFolder scratch;
        std::unique_ptr<VelmoraTest::RandomSceneHost> host =
            VelmoraTest::CreateWindowHost(VELMORA_EXAMPLE_DATA, osgViewer::ViewerBase::AutomaticSelection);
        ASSERT_NE(host, nullptr);
        host->OpenWindow();
        std::string failure;
        {
            VelmoraTest::RandomScene scene(*host, scratch.PathOf(""), seed);
            // A sanitized, threaded frame is slow; the bound is for a hang, not for speed.
            scene.SetStepBound(30.0);
            failure = scene.Run(VelmoraTest::StepsToRun(60));
        }
        host.reset();
        ASSERT_EQ(failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomThreadingTest, ::testing::ValuesIn(VelmoraTest::SeedBatches(2001, 3, 1)),
                         [](const ::testing::TestParamInfo<SeedBatch>& info) {
                             return VelmoraTest::BatchName(info.param);
                         });

// A particle system that tells for how many windows its per-window draw data is sized.
class SizedParticleSystem : public osgParticle::ParticleSystem
{
public:
    unsigned int SizedContexts() const { return _bufferedArrayData.size(); }

protected:
    ~SizedParticleSystem() override = default;
};

// Scene parts made while the first window draws and first shown once a second window has opened:
// an emitter's particles and a box. Each window's draw thread draws them at once; their per-window
// buffers must cover both windows before then, or the second window's thread grows them while the
// first's reads them. One draw thread per window, whatever the machine's cores.
TEST(TwoWindowsTest, PartsMadeBeforeASecondWindowOpensAreSizedForItBeforeBothWindowsDrawThem)
{
    ASSERT_TRUE(VelmoraTest::HasDisplay());
    std::unique_ptr<VelmoraTest::RandomSceneHost> host =
        VelmoraTest::CreateWindowHost(VELMORA_EXAMPLE_DATA, osgViewer::ViewerBase::DrawThreadPerContext);
    ASSERT_NE(host, nullptr);
    osgViewer::CompositeViewer& viewer = host->GetViewer();
    host->DrawFrame();

    osg::ref_ptr<SizedParticleSystem> particles = new SizedParticleSystem;
    particles->setDefaultAttributes("", false, false);
    for (int index = 0; index < 20; ++index)
    {
        particles->createParticle(nullptr)->setPosition(osg::Vec3(0.1f * index, 0, 0));
    }
    osg::ref_ptr<osg::Geode> parts = new osg::Geode;
    parts->addDrawable(particles.get());
    parts->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 2.0f)));

    host->OpenWindow();
    const std::vector<unsigned> contexts = host->ContextIds();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_GT(particles->SizedContexts(), contexts.back());

    host->GetRoot().addChild(parts.get());
    for (int frame = 0; frame < 10; ++frame)
    {
        host->DrawFrame();
    }
    EXPECT_TRUE(viewer.areThreadsRunning());
}

/// A box drawn by a program whose fragment shader does not compile.
osg::ref_ptr<osg::Geode> BoxWithBrokenShader()
{
    osg::ref_ptr<osg::Geode> box = new osg::Geode;
    box->addDrawable(new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 2.0f)));
    osg::ref_ptr<osg::Program> program = new osg::Program;
    program->addShader(new osg::Shader(osg::Shader::FRAGMENT, "void main() { not glsl; }"));
    box->getOrCreateStateSet()->setAttributeAndModes(program.get());
    return box;
}

// Content that the toolkit complains about on every draw thread (a shader that fails to compile,
// drawn by two windows at once), and a camera nested in the scene (rendering to a texture) whose
// render stages every window's cull keeps, while a second window opens and closes again: the
// viewer draws on, its threads running.
TEST(TwoWindowsTest, ANestedCameraAndAFailingShaderOutliveASecondWindow)
{
    ASSERT_TRUE(VelmoraTest::HasDisplay());
    std::unique_ptr<VelmoraTest::RandomSceneHost> host =
        VelmoraTest::CreateWindowHost(VELMORA_EXAMPLE_DATA,
                                      osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext);
    ASSERT_NE(host, nullptr);
    osg::ref_ptr<osg::Camera> nested = new osg::Camera;
    nested->setRenderOrder(osg::Camera::PRE_RENDER);
    nested->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    nested->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    nested->setViewport(0, 0, 64, 64);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    texture->setTextureSize(64, 64);
    texture->setInternalFormat(GL_RGBA);
    nested->attach(osg::Camera::COLOR_BUFFER, texture.get());
    nested->addChild(BoxWithBrokenShader().get());
    host->GetRoot().addChild(nested.get());
    host->DrawFrame();

    for (int round = 0; round < 3; ++round)
    {
        host->OpenWindow();
        const std::vector<unsigned> contexts = host->ContextIds();
        ASSERT_EQ(contexts.size(), 2u);
        host->DrawFrame();
        // Both windows' draw threads compile the new program in the same frame.
        host->GetRoot().addChild(BoxWithBrokenShader().get());
        host->DrawFrame();
        host->DrawFrame();
        host->CloseWindow(contexts.back());
        host->DrawFrame();
        host->DrawFrame();
    }
    EXPECT_EQ(host->ContextIds().size(), 1u);
    EXPECT_TRUE(host->GetViewer().areThreadsRunning());
}

}  // namespace
