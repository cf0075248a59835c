/*
 * Checks a label drawn as one point that carries an image, from its geometry to the state set used
 * for drawing. Offset, colour and visibility act as soon as they are set, whereas the image path,
 * point sizes and AlwaysOnTop wait for Finished(), which builds a new state set. A path that is
 * refused or not found leaves the previous state set in place, while a file that is found but
 * cannot be read as an image gives one without the point. The fixture registers the system and
 * writes the image files before a label is made.
 */
#include <VelmoraOSG/texturelabelcomponent.h>

#include <Velmora/entity.h>
#include <Velmora/entitymanager.h>
#include <Velmora/property.h>

#include "bindingtest.h"
#include "datafolder.h"
#include "logcapture.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Point>
#include <osg/PointSprite>
#include <osg/Program>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/Uniform>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <fstream>

using namespace Velmora;
using namespace VelmoraOSG;
using namespace VelmoraTest;

namespace {

class TextureLabelTest : public BindingTest
{
protected:
    void SetUp() override
    {
        GetEntityManager().AddEntitySystem(*new TextureLabelSystem(GetEntityManager()));
        GetEntityManager().GetES(system);
        // The sides differ, 64 by 16, so a test can tell which one sets the point size. The pixels
        // are left as allocated because no test looks at them.
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(64, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        // A fatal failure in SetUp keeps gtest from running the test body, so no test starts
        // without its image.
        ASSERT_TRUE(osgDB::writeImageFile(*image, data.PathOf("symbol.png")));
        // Has the right extension but no image data, so the lookup succeeds and the reading fails.
        std::ofstream(data.PathOf("garbage.png")) << "not an image";
    }

    TextureLabelComponent& NewLabel()
    {
        Entity* entity = nullptr;
        GetEntityManager().CreateEntity(entity);
        Component* component = nullptr;
        GetEntityManager().CreateComponent(entity->GetId(), TextureLabelComponent::TYPE, component);
        return *static_cast<TextureLabelComponent*>(component);
    }

    // Returns the label's single vertex. The cast relies on the vertex array being a Vec3Array
    // with at least one element.
    static osg::Vec3f Vertex(const TextureLabelComponent& label)
    {
        return (*static_cast<const osg::Vec3Array*>(label.GetGeometry()->getVertexArray()))[0];
    }

    // Holds the files that the tests name by their bare file name.
    DataFolder data;
    TextureLabelSystem* system = nullptr;
};

TEST_F(TextureLabelTest, ANewLabelIsOneVisiblePointAndOffsetAndColorActAtOnce)
{
    TextureLabelComponent& label = NewLabel();
    osg::Geode& geode = *label.GetGeode();
    EXPECT_EQ(geode.getName(), "TextureLabelComponent");
    EXPECT_EQ(geode.getNodeMask(), 0x20u);
    ASSERT_EQ(geode.getNumDrawables(), 1u);
    EXPECT_EQ(geode.getDrawable(0), label.GetGeometry());
    EXPECT_TRUE(label.GetVisible());
    // There is no state set until Finished() runs with an image path.
    EXPECT_EQ(label.GetGeometry()->getStateSet(), nullptr);
    // A single point spans no volume of its own, so the geometry is given a wide initial bound,
    // 1000 units along x.
    EXPECT_EQ(label.GetGeometry()->getInitialBound().xMax(), 1000.0f);
    ASSERT_EQ(label.GetGeometry()->getNumPrimitiveSets(), 1u);
    const osg::PrimitiveSet& points = *label.GetGeometry()->getPrimitiveSet(0);
    EXPECT_EQ(points.getMode(), static_cast<GLenum>(GL_POINTS));
    EXPECT_EQ(points.getNumIndices(), 1u);
    EXPECT_EQ(Vertex(label), osg::Vec3f());
    EXPECT_TRUE(label.IsInstanceOf(TextureLabelComponent::TYPE));
    EXPECT_FALSE(label.IsInstanceOf(NodeComponent::TYPE));

    // The offset is written into the vertex itself, so no transform node is involved.
    label.Get(TextureLabelComponent::OffsetId)->SetVec3(osg::Vec3f(0, 0, 5));
    EXPECT_EQ(Vertex(label), osg::Vec3f(0, 0, 5));
    EXPECT_EQ(label.GetOffset(), osg::Vec3f(0, 0, 5));

    label.Get(TextureLabelComponent::ColorId)->SetVec4(osg::Vec4f(1, 0, 0, 0.5f));
    // Colour reaches the shaders through a uniform, so a change needs no new state set.
    osg::Vec4f uniform;
    label.GetColorUniform()->get(uniform);
    EXPECT_EQ(uniform, osg::Vec4f(1, 0, 0, 0.5f));
    EXPECT_EQ(label.GetColorUniform()->getName(), "texlabelcolor");

    // Hiding removes the geometry from the geode, and showing adds it again.
    label.Get(TextureLabelComponent::VisibleId)->SetBool(false);
    EXPECT_EQ(geode.getNumDrawables(), 0u);
    EXPECT_FALSE(label.Get(TextureLabelComponent::VisibleId)->BoolValue());
    label.SetVisible(true);
    EXPECT_TRUE(label.GetVisible());
}

TEST_F(TextureLabelTest, FinishedBuildsTheSpriteStateFromTheImage)
{
    TextureLabelComponent& label = NewLabel();
    label.Get(TextureLabelComponent::PathId)->SetString("symbol.png");
    label.Get(TextureLabelComponent::MinSizeId)->SetUInt(8);
    label.Get(TextureLabelComponent::MaxSizeId)->SetUInt(256);
    // These are the constant, linear and quadratic factors of OpenGL's point size rule. At
    // distance 2 they give 1 + 0.5 * 2 + 0.25 * 4 = 3, so a size of 64 shrinks to 64 / sqrt(3),
    // about 37, which lies within the limits of 8 and 256.
    label.Get(TextureLabelComponent::DistanceAttenuationId)->SetVec3(osg::Vec3f(1, 0.5f, 0.25f));
    label.Finished();

    const osg::StateSet* state = label.GetGeometry()->getStateSet();
    ASSERT_NE(state, nullptr);
    const auto* point = dynamic_cast<const osg::Point*>(state->getAttribute(osg::StateAttribute::POINT));
    ASSERT_NE(point, nullptr);
    // The point takes the image's longer side, here its width of 64.
    EXPECT_EQ(point->getSize(), 64.0f);
    EXPECT_EQ(point->getMinSize(), 8.0f);
    EXPECT_EQ(point->getMaxSize(), 256.0f);
    EXPECT_EQ(point->getDistanceAttenuation(), osg::Vec3(1, 0.5f, 0.25f));

    const auto* sprite =
        dynamic_cast<const osg::PointSprite*>(state->getTextureAttribute(0, osg::StateAttribute::POINTSPRITE));
    ASSERT_NE(sprite, nullptr);
    // OSG images start with the bottom row, so the sprite's origin has to be at the lower left;
    // with the upper left the image would stand on its head.
    EXPECT_EQ(sprite->getCoordOriginMode(), osg::PointSprite::LOWER_LEFT);
    const auto* texture =
        dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->getImage(), nullptr);
    EXPECT_EQ(texture->getImage()->s(), 64);
    // Keeps OSG from rescaling images whose sides are not powers of two.
    EXPECT_FALSE(texture->getResizeNonPowerOfTwoHint());
    EXPECT_EQ(texture->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP_TO_EDGE);

    // The state set holds the label's own uniform object and not a copy, which is why a later
    // colour change still shows.
    EXPECT_EQ(state->getUniform("texlabelcolor"), label.GetColorUniform());
    const auto* program = dynamic_cast<const osg::Program*>(state->getAttribute(osg::StateAttribute::PROGRAM));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->getName(), "TextureLabel");
    EXPECT_EQ(program->getNumShaders(), 2u);
    EXPECT_EQ(state->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(state->getBinNumber(), 90);
    EXPECT_EQ(state->getBinName(), "DepthSortedBin");
    EXPECT_EQ(state->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    EXPECT_TRUE(label.GetVisible());

    // AlwaysOnTop acts only through the next Finished(), which builds a fresh state set.
    label.Get(TextureLabelComponent::AlwaysOnTopId)->SetBool(false);
    EXPECT_EQ(state->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    label.Finished();
    // From here on `state` serves only as an address to compare with, since the label may have
    // released the old set.
    ASSERT_NE(label.GetGeometry()->getStateSet(), state);
    EXPECT_EQ(label.GetGeometry()->getStateSet()->getMode(GL_DEPTH_TEST), osg::StateAttribute::ON);
    // The new set takes over the same uniform, so the colour survives the rebuild.
    EXPECT_EQ(label.GetGeometry()->getStateSet()->getUniform("texlabelcolor"), label.GetColorUniform());
}

TEST_F(TextureLabelTest, UnreadableAndMissingImages)
{
    TextureLabelComponent& label = NewLabel();
    LogCapture log;
    label.Get(TextureLabelComponent::PathId)->SetString("garbage.png");
    label.Finished();
    const osg::StateSet* state = label.GetGeometry()->getStateSet();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(log.Has(LogLevel::SeverityError, "texturelabelcomponent", "GetSymbolStateset",
                        "Could not load image from " + DataFolder::Found("garbage.png")));
    // The state set is built only in part: the program is there, but the point and the colour
    // uniform, which go with a loaded image, are not.
    EXPECT_EQ(state->getAttribute(osg::StateAttribute::POINT), nullptr);
    EXPECT_EQ(state->getUniform("texlabelcolor"), nullptr);
    EXPECT_NE(state->getAttribute(osg::StateAttribute::PROGRAM), nullptr);

    log.Clear();
    label.Get(TextureLabelComponent::PathId)->SetString("nowhere.png");
    label.Finished();
    // With no file found, Finished() returns to nothing new: the set from the garbage.png step is
    // still in use.
    EXPECT_EQ(label.GetGeometry()->getStateSet(), state);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{DataFolder::MissingText("TextureLabel", "Path", "nowhere.png"),
                                        "Could not find image nowhere.png for the texture label of entity " +
                                            std::to_string(label.GetNodeEntity()->GetId())}));
}

// A FIFO, a script, a URL or a short file that makes the rgb reader throw is refused with one
// record; the label keeps its state set and nothing blocks, runs or crashes.
TEST_F(TextureLabelTest, PathsAreReadAsImageAssetsOnly)
{
    ASSERT_EQ(::mkfifo(data.PathOf("pipe.png").c_str(), 0600), 0);
    // If this script were run, it would create a file named marker, which the last check looks
    // for.
    std::ofstream(data.PathOf("label.lua")) << "io.open(\"marker\", \"w\"):close()\n";
    std::ofstream(data.PathOf("twelve.rgb")) << "not an image";
    TextureLabelComponent& label = NewLabel();
    // One label goes through all four paths in turn, so `before` is null for the first and
    // whatever the previous path left for the others.
    for (const std::string path : {"pipe.png", "label.lua", "http://localhost:1/label.png", "twelve.rgb"})
    {
        SCOPED_TRACE(path);
        VelmoraTest::Watchdog watchdog(20);
        const osg::StateSet* before = label.GetGeometry()->getStateSet();
        LogCapture log;
        label.Get(TextureLabelComponent::PathId)->SetString(path);
        label.Finished();
        ASSERT_EQ(log.Records().size(), 1u);
        // rfind with start position 0 can match at the very beginning only, which makes this a
        // test for the prefix.
        EXPECT_EQ(log.Records()[0].text.rfind("Refused TextureLabel Path path ", 0), 0u) << log.Records()[0].text;
        // twelve.rgb differs from the rest: a state set is expected afterwards, but one without a
        // point, as with garbage.png.
        if (path != "twelve.rgb")
        {
            EXPECT_EQ(label.GetGeometry()->getStateSet(), before);
        }
        else
        {
            EXPECT_EQ(label.GetGeometry()->getStateSet()->getAttribute(osg::StateAttribute::POINT), nullptr);
        }
    }
    EXPECT_FALSE(osgDB::fileExists("marker"));
}

TEST_F(TextureLabelTest, EnabledShowsAndHidesEveryLabel)
{
    TextureLabelComponent& first = NewLabel();
    TextureLabelComponent& second = NewLabel();
    system->Get(TextureLabelSystem::EnabledId)->SetBool(false);
    EXPECT_FALSE(first.GetVisible());
    // Showing a label by hand while the system is off does not last: the next Finished() takes the
    // visibility from the system and writes false.
    second.SetVisible(true);
    second.Finished();
    EXPECT_FALSE(second.Get(TextureLabelComponent::VisibleId)->BoolValue());

    system->SetEnabled(true);
    EXPECT_TRUE(first.GetVisible());
    EXPECT_TRUE(second.GetVisible());
}

TEST_F(TextureLabelTest, FinishedWithoutSystemShowsTheLabel)
{
    // Without a system, Finished() shows the label but builds no state set, although symbol.png
    // exists and the path is set.
    TextureLabelComponent label;
    label.Get(TextureLabelComponent::PathId)->SetString("symbol.png");
    label.SetVisible(false);
    label.Finished();
    EXPECT_TRUE(label.GetVisible());
    EXPECT_EQ(label.GetGeometry()->getStateSet(), nullptr);
}

}  // namespace
