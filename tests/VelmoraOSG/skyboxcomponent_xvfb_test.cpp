/*
 * Renders a sky box from six generated, single-coloured PNG faces and samples the resulting
 * frames. The test writes the images into a data folder, gives their names to a sky box component,
 * calls Finished() and then draws the component's node in a small window. A pixel passes when its
 * colour is one of the six face colours, so the test does not check which face appears where.
 */
#include <VelmoraOSG/skyboxcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>

#include "datafolder.h"
#include "driverleaks.h"
#include "windowframe.h"

#include <osg/Image>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Velmora;
using VelmoraOSG::SkyBoxComponent;
using VelmoraOSG::SkyBoxSystem;

namespace {

constexpr int kSize = 64;

// A sky of six plainly coloured faces fills the whole frame, whichever way the camera looks,
// without a GL error.
TEST(SkyBoxWindowTest, TheSkyFillsTheFrameWithItsFaces)
{
    if (!VelmoraTest::HasDisplay())
    {
        GTEST_SKIP() << "needs a display";
    }
    VelmoraTest::DataFolder data;
    const std::vector<std::pair<StringId, osg::Vec3ub>> faces = {
        {SkyBoxComponent::TextureUpId, {255, 255, 255}},  {SkyBoxComponent::TextureDownId, {0, 0, 0}},
        {SkyBoxComponent::TextureNorthId, {0, 0, 255}},   {SkyBoxComponent::TextureSouthId, {255, 255, 0}},
        {SkyBoxComponent::TextureEastId, {0, 255, 0}},    {SkyBoxComponent::TextureWestId, {0, 255, 255}},
    };

    EntityManager entityManager;
    entityManager.AddEntitySystem(*new SkyBoxSystem(entityManager));
    Entity* entity = nullptr;
    entityManager.CreateEntity(entity);
    Component* component = nullptr;
    ASSERT_TRUE(entityManager.CreateComponent(entity->GetId(), SkyBoxComponent::TYPE, component));
    auto* sky = static_cast<SkyBoxComponent*>(component);
    std::set<std::vector<unsigned char>> colours;
    int index = 0;
    for (const auto& [property, colour] : faces)
    {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(8, 8, 1, GL_RGB, GL_UNSIGNED_BYTE);
        // A row is 8 * 3 = 24 bytes without padding, so steps of three bytes visit the 64 pixels
        // in 192 bytes.
        for (unsigned char* pixel = image->data(); pixel < image->data() + image->getTotalSizeInBytes(); pixel += 3)
        {
            pixel[0] = colour.r();
            pixel[1] = colour.g();
            pixel[2] = colour.b();
        }
        const std::string name = "face" + std::to_string(index++) + ".png";
        ASSERT_TRUE(osgDB::writeImageFile(*image, data.PathOf(name)));
        sky->SetString(property, name);
        // Pixels are compared as four values, so each face colour needs the opaque alpha 255.
        colours.insert({colour.r(), colour.g(), colour.b(), 255});
    }
    sky->Finished();

    VelmoraTest::WindowFrame frame(kSize, kSize);
    ASSERT_TRUE(frame.Valid());
    // No direction is parallel to the up vector (0, 0, 1), for which lookAt() has no defined
    // sideways axis.
    for (const osg::Vec3d& target : {osg::Vec3d(1, 0, 0), osg::Vec3d(0, 1, 0.5), osg::Vec3d(-1, -1, -1)})
    {
        SCOPED_TRACE(target.x());
        const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(30, 40, 5), osg::Vec3d(30, 40, 5) + target,
                                                       osg::Vec3d(0, 0, 1));
        EXPECT_EQ(frame.Render(*sky->GetNode(), view), std::vector<std::string>());
        // The samples are the centre (32, 32) and two opposite corners, (2, 2) and (61, 61).
        for (const auto& [x, y] : {std::make_pair(kSize / 2, kSize / 2), std::make_pair(2, 2),
                                    std::make_pair(kSize - 3, kSize - 3)})
        {
            EXPECT_EQ(colours.count(frame.Pixel(x, y)), 1u) << x << "," << y;
        }
    }
}

}  // namespace
