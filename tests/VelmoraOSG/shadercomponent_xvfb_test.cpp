/*
 * Draws one frame in a real window to show that a program registered through the scripted method
 * compiles, links and colours the geometry. The test writes a square to disk, registers the
 * program under the name of the square's material and loads the square beside a shader component,
 * which puts the program on it. The viewer then renders into an image whose pixels are checked at
 * the centre and near a corner. The test is skipped where there is no display.
 */
#include <VelmoraOSG/osgsysteminterface.h>
#include <VelmoraOSG/shadercomponent.h>
#include <VelmoraOSG/staticmeshcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>
#include <Velmora/systeminterface.h>

#include "driverleaks.h"
#include "notifycapture.h"
#include "testwindow.h"

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Material>
#include <osg/Program>
#include <osg/State>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::OSGSystemInterface;
using VelmoraOSG::ShaderComponent;
using VelmoraOSG::ShaderSystem;
using VelmoraOSG::StaticMeshComponent;
using VelmoraOSG::StaticMeshSystem;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A square over the middle of the view, its state set holding the material "M".
osg::ref_ptr<osg::Node> NewSquare()
{
    osg::ref_ptr<osg::Geometry> square = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // The square has to cover the centre pixel and leave the corner free, since the pixel checks
    // at the end read one point of each.
    vertices->push_back(osg::Vec3(-0.5f, -0.5f, 0.0f));
    vertices->push_back(osg::Vec3(0.5f, -0.5f, 0.0f));
    vertices->push_back(osg::Vec3(0.5f, 0.5f, 0.0f));
    vertices->push_back(osg::Vec3(-0.5f, 0.5f, 0.0f));
    square->setVertexArray(vertices.get());
    square->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setName("M");
    // The green differs from both the shader's blue and the red background, so none of the three
    // can be mistaken for another in the image.
    material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 1.0f, 0.0f, 1.0f));
    square->getOrCreateStateSet()->setAttribute(material.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(square.get());
    return geode;
}

// A program given to "addProgram" reaches a loaded mesh's material, links and colours the square
// blue in a real window's frame, without a GL error.
TEST(ShaderSystemWindowTest, AProgramFromAScriptLinksAndDraws)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    ASSERT_TRUE(osgDB::writeNodeFile(*NewSquare(), "square.osgt"));

    // Declared before the system interface, which is built on its message pump, so it is destroyed
    // after it.
    EntityManager entityManager;
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    // With a single thread, frame() culls and draws before it returns, so the image and the link
    // state can be read right after it.
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    OSGSystemInterface system(entityManager.GetMessagePump(), 0, nullptr);
    system.SetViewer(viewer.get());
    SetSystemInterface(&system);

    auto* shaders = new ShaderSystem(entityManager);
    entityManager.AddEntitySystem(*shaders);
    entityManager.AddEntitySystem(*new StaticMeshSystem(entityManager));
    const StringProperty vertex("void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }");
    const StringProperty fragment("void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");
    const StringProperty name("M");
    // The program is stored before the mesh is loaded, because a program added later would not
    // reach a mesh that is already there.
    shaders->CallScriptedMethod("addProgram", {&vertex, &fragment, &name});

    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);
    Component* component = nullptr;
    // The shader component comes first, so that the load below finds it and applies the program.
    // The name "M" matches as it stands, since the material name prefix is left at its default.
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), ShaderComponent::TYPE, component));
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), StaticMeshComponent::TYPE, component));
    auto* mesh = static_cast<StaticMeshComponent*>(component);
    mesh->SetString(StaticMeshComponent::MeshId, "square.osgt");
    mesh->Finished();

    osg::ref_ptr<osg::GraphicsContext> context = VelmoraTest::CreateTestWindow(kWidth, kHeight);
    ASSERT_TRUE(context.valid());
    // The camera draws into this image over a red clear colour, which the corner check relies on.
    osg::ref_ptr<osg::Image> image =
        VelmoraTest::DrawIntoImage(*viewer->getCamera(), *context, osg::Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    viewer->setSceneData(mesh->GetNode());
    // Without a manipulator, nothing moves the camera away from its own view when the frame runs.
    viewer->setCameraManipulator(nullptr);

    // Capturing starts just before the frame, so the messages checked for GL errors are those of
    // the drawing.
    VelmoraTest::NotifyCapture notify;
    viewer->frame();

    osg::Program* program = shaders->GetProgram("M");
    // OSG links a program separately for each context while drawing with it, so the question has
    // to be put to this window's state and after the frame.
    const osg::Program::PerContextProgram* linked = program->getPCP(*context->getState());
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(linked->isLinked());
    VelmoraTest::ExpectNoGLErrors(notify);

    // Bytes 0 to 2 are red, green and blue. The centre of the 64 by 48 image is column 32, row 24,
    // inside the square, so it shows the shader's pure blue.
    const unsigned char* centre = image->data(kWidth / 2, kHeight / 2);
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 255);
    // Pixel (1, 1) lies outside the square and keeps the red background, which shows that the blue
    // comes from the square and does not fill the whole window.
    const unsigned char* corner = image->data(1, 1);
    EXPECT_EQ(corner[0], 255);
    EXPECT_EQ(corner[2], 0);

    viewer = nullptr;
    // The global pointer refers to a local object, so it is cleared before that object goes out of
    // scope.
    SetSystemInterface(nullptr);
}

}  // namespace
