/*
 * Draws a texture label and a text label in one small window and checks the GL error flags, the
 * link state of the shader program and the pixels read back. The components come from an entity
 * manager, and their nodes hang under one root given to the viewer. The camera copies its colour
 * buffer into an image, while a final draw callback records GL errors. All of this is set up
 * before the single frame, because the checks read what that frame left behind.
 */
#include <VelmoraOSG/textlabelcomponent.h>
#include <VelmoraOSG/texturelabelcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>

#include "datafolder.h"
#include "driverleaks.h"
#include "testwindow.h"

#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Group>
#include <osg/Image>
#include <osg/Program>
#include <osg/State>
#include <osg/StateSet>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Velmora;
using namespace VelmoraOSG;
using VelmoraTest::DataFolder;

namespace {

// Window, viewport and read-back image share this edge length, so a viewport pixel and an image
// pixel have the same coordinates.
constexpr int kSize = 64;

// Notes whether any GL error flag is left when the camera has drawn.
struct GLErrorCheck : public osg::Camera::DrawCallback
{
    void operator()(osg::RenderInfo& renderInfo) const override
    {
        // The check stands left of the || so that it still runs once an earlier draw has set the
        // flag.
        failed = renderInfo.getState()->checkGLErrors("after drawing the labels") || failed;
    }

    mutable bool failed = false;
};

// Puts the component on a new entity of its own. Callers cast the result statically, so the type
// passed must match the class they cast to.
Component* NewComponent(EntityManager& entityManager, ComponentType type)
{
    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);
    Component* component = nullptr;
    entityManager.CreateComponent(entity->GetId(), type, component);
    return component;
}

// One frame of a red text label and a white sprite tinted (1, 0, 0, 0.5) that covers the whole
// view: the label program links, nothing raises a GL error, and the sprite shows as red.
TEST(TextureLabelWindowTest, LabelsDrawWithTheLabelProgram)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    DataFolder data;
    osg::ref_ptr<osg::Image> white = new osg::Image;
    white->allocateImage(kSize, kSize, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(white->data(), white->data() + white->getTotalSizeInBytes(), 255);
    ASSERT_TRUE(osgDB::writeImageFile(*white, data.PathOf("white.png")));

    EntityManager entityManager;
    entityManager.AddEntitySystem(*new TextLabelSystem(entityManager));
    entityManager.AddEntitySystem(*new TextureLabelSystem(entityManager));
    auto* sprite = static_cast<TextureLabelComponent*>(NewComponent(entityManager, TextureLabelComponent::TYPE));
    sprite->Get(TextureLabelComponent::PathId)->SetString("white.png");
    sprite->SetColor(osg::Vec4f(1, 0, 0, 0.5f));
    sprite->Finished();
    auto* texts = static_cast<TextLabelComponent*>(NewComponent(entityManager, TextLabelComponent::TYPE));
    texts->Create(0);
    texts->SetText(0, "Label");
    texts->SetColor(0, osg::Vec4f(1, 0, 0, 1));

    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    osg::ref_ptr<osg::GraphicsContext> context = VelmoraTest::CreateTestWindow(kSize, kSize);
    ASSERT_TRUE(context.valid());

    osg::Camera* camera = viewer->getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(0, 0, kSize, kSize);
    camera->setClearColor(osg::Vec4(0, 0, 0, 1));
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setProjectionMatrixAsOrtho(-1, 1, -1, 1, -1, 1);
    // With the identity view and the -1 to 1 projection, scene x and y are already clip
    // coordinates.
    camera->setViewMatrix(osg::Matrixd::identity());
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(kSize, kSize, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    camera->attach(osg::Camera::COLOR_BUFFER, image.get());
    osg::ref_ptr<GLErrorCheck> errors = new GLErrorCheck;
    camera->setFinalDrawCallback(errors.get());

    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(sprite->GetNode());
    root->addChild(texts->GetNode());
    viewer->setSceneData(root.get());
    viewer->setCameraManipulator(nullptr);
    viewer->frame();

    const auto* program = dynamic_cast<const osg::Program*>(
        sprite->GetGeometry()->getStateSet()->getAttribute(osg::StateAttribute::PROGRAM));
    ASSERT_NE(program, nullptr);
    // Link results are kept per GL context, so the state of the context that drew the frame
    // selects the one to check.
    const osg::Program::PerContextProgram* linked = program->getPCP(*context->getState());
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(linked->isLinked());
    EXPECT_FALSE(errors->failed);

    // This is pixel (16, 16). Blending alpha 0.5 over the black clear colour would leave red near
    // 128, so 255 means full-strength red.
    const unsigned char* pixel = image->data(kSize / 4, kSize / 4);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 0);
    // Sprite, text and background all lack green and blue, whereas an untinted white texel would
    // show 255 in both.
    for (const unsigned char* byte = image->data(); byte < image->data() + image->getTotalSizeInBytes(); byte += 4)
    {
        ASSERT_EQ(byte[1], 0);
        ASSERT_EQ(byte[2], 0);
    }
}

}  // namespace
