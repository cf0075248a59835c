// Writes the example scenes' assets into the data folder named on the command line: the models
// as OpenSceneGraph text files (.osgt) under models/, the terrain as a binary one (.osgb) to keep
// it small, the images as PNG files under images/, and the particle component's default image as
// an SGI file under Textures/.
//  - cube, pyramid, ground: flat-shaded props and a ground plate for the sample scene;
//  - terrain: a rolling landscape, flat in the middle where the showcase's props stand;
//  - rover, beacon: a small vehicle and a tall post for the showcase;
//  - character: a figure skinned to five bones whose looping "walk" swings arms and legs;
//  - sky_*.png: the six faces of the sky box; spark.png: a soft particle; marker.png: an icon;
//  - Textures/smoke.rgb: a grey puff, the image a particle component shows unless told otherwise.
// Every model carries per-vertex colours and normals, so it reads well under any light.
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Vec3>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>
#include <osgAnimation/Bone>
#include <osgAnimation/Channel>
#include <osgAnimation/RigGeometry>
#include <osgAnimation/Skeleton>
#include <osgAnimation/StackedTranslateElement>
#include <osgAnimation/UpdateBone>
#include <osgAnimation/VertexInfluence>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

/// One flat polygon of a model: its corners in counter-clockwise order seen from outside.
struct Face
{
    std::vector<osg::Vec3> corners;
    osg::Vec4 colour;
};

/// A geometry of flat faces, each drawn as a triangle fan with its own normal and colour.
osg::ref_ptr<osg::Geometry> BuildGeometry(const std::string& name, const std::vector<Face>& faces)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    for (const Face& face : faces)
    {
        osg::Vec3 normal = (face.corners[1] - face.corners[0]) ^ (face.corners[2] - face.corners[0]);
        normal.normalize();
        const GLint first = static_cast<GLint>(vertices->size());
        for (const osg::Vec3& corner : face.corners)
        {
            vertices->push_back(corner);
            normals->push_back(normal);
            colours->push_back(face.colour);
        }
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_FAN, first, static_cast<GLsizei>(face.corners.size())));
    }
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setName(name);
    return geometry;
}

osg::ref_ptr<osg::Node> BuildModel(const std::string& name, const std::vector<Face>& faces)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(BuildGeometry(name, faces).get());
    return geode;
}

/// The six faces of the box between the corners, each in the box's colour.
std::vector<Face> BoxFaces(const osg::Vec3& low, const osg::Vec3& high, const osg::Vec4& colour)
{
    const osg::Vec3 c[8] = {{low.x(), low.y(), low.z()},    {high.x(), low.y(), low.z()},
                            {high.x(), high.y(), low.z()},  {low.x(), high.y(), low.z()},
                            {low.x(), low.y(), high.z()},   {high.x(), low.y(), high.z()},
                            {high.x(), high.y(), high.z()}, {low.x(), high.y(), high.z()}};
    return {{{c[0], c[3], c[2], c[1]}, colour}, {{c[4], c[5], c[6], c[7]}, colour},
            {{c[0], c[1], c[5], c[4]}, colour}, {{c[1], c[2], c[6], c[5]}, colour},
            {{c[2], c[3], c[7], c[6]}, colour}, {{c[3], c[0], c[4], c[7]}, colour}};
}

void Append(std::vector<Face>& faces, const std::vector<Face>& more)
{
    faces.insert(faces.end(), more.begin(), more.end());
}

std::vector<Face> CubeFaces()
{
    const float h = 0.5f;
    const osg::Vec3 corners[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                                  {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    return {
        {{corners[0], corners[3], corners[2], corners[1]}, {0.8f, 0.2f, 0.2f, 1.0f}},
        {{corners[4], corners[5], corners[6], corners[7]}, {0.9f, 0.7f, 0.2f, 1.0f}},
        {{corners[0], corners[1], corners[5], corners[4]}, {0.2f, 0.6f, 0.9f, 1.0f}},
        {{corners[1], corners[2], corners[6], corners[5]}, {0.3f, 0.8f, 0.3f, 1.0f}},
        {{corners[2], corners[3], corners[7], corners[6]}, {0.7f, 0.3f, 0.8f, 1.0f}},
        {{corners[3], corners[0], corners[4], corners[7]}, {0.9f, 0.9f, 0.9f, 1.0f}},
    };
}

std::vector<Face> PyramidFaces()
{
    const osg::Vec3 base[4] = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
    const osg::Vec3 apex(0.0f, 0.0f, 1.0f);
    const osg::Vec4 sides[4] = {{0.95f, 0.55f, 0.1f, 1.0f}, {0.85f, 0.45f, 0.1f, 1.0f},
                                {0.95f, 0.55f, 0.1f, 1.0f}, {0.85f, 0.45f, 0.1f, 1.0f}};
    std::vector<Face> faces{{{base[0], base[3], base[2], base[1]}, {0.5f, 0.3f, 0.1f, 1.0f}}};
    for (int side = 0; side < 4; ++side)
    {
        faces.push_back({{base[side], base[(side + 1) % 4], apex}, sides[side]});
    }
    return faces;
}

std::vector<Face> GroundFaces()
{
    const float h = 5.0f;
    return {{{{-h, -h, 0.0f}, {h, -h, 0.0f}, {h, h, 0.0f}, {-h, h, 0.0f}}, {0.25f, 0.45f, 0.2f, 1.0f}}};
}

/// A low vehicle pointing along +X: chassis, cabin and four wheels, its base at z = 0.
std::vector<Face> RoverFaces()
{
    std::vector<Face> faces = BoxFaces({-0.6f, -0.35f, 0.15f}, {0.6f, 0.35f, 0.45f}, {0.95f, 0.6f, 0.1f, 1.0f});
    Append(faces, BoxFaces({-0.5f, -0.28f, 0.45f}, {0.1f, 0.28f, 0.8f}, {0.2f, 0.5f, 0.85f, 1.0f}));
    for (const float x : {-0.4f, 0.4f})
    {
        for (const float y : {-0.42f, 0.3f})
        {
            Append(faces, BoxFaces({x - 0.15f, y, 0.0f}, {x + 0.15f, y + 0.12f, 0.3f}, {0.15f, 0.15f, 0.15f, 1.0f}));
        }
    }
    return faces;
}

/// An octagonal post three units high on a square foot; its shader paints it.
std::vector<Face> BeaconFaces()
{
    const int sides = 8;
    const float radius = 0.35f;
    const float height = 3.0f;
    const osg::Vec4 colour(0.8f, 0.8f, 0.85f, 1.0f);
    std::vector<Face> faces = BoxFaces({-0.6f, -0.6f, 0.0f}, {0.6f, 0.6f, 0.25f}, {0.45f, 0.45f, 0.5f, 1.0f});
    std::vector<osg::Vec3> top;
    for (int side = 0; side < sides; ++side)
    {
        const float a0 = 2.0f * osg::PIf * side / sides;
        const float a1 = 2.0f * osg::PIf * (side + 1) / sides;
        const osg::Vec3 p0(radius * std::cos(a0), radius * std::sin(a0), 0.25f);
        const osg::Vec3 p1(radius * std::cos(a1), radius * std::sin(a1), 0.25f);
        faces.push_back({{p0, p1, p1 + osg::Vec3(0, 0, height - 0.25f), p0 + osg::Vec3(0, 0, height - 0.25f)}, colour});
        top.push_back(p0 + osg::Vec3(0, 0, height - 0.25f));
    }
    faces.push_back({top, colour});
    return faces;
}

/// The terrain's height: zero within five units of the origin, rising into rolling hills
/// further out.
float TerrainHeight(float x, float y)
{
    const float r = std::sqrt(x * x + y * y);
    const float t = std::min(std::max((r - 5.0f) / 9.0f, 0.0f), 1.0f);
    const float ramp = t * t * (3.0f - 2.0f * t);
    return ramp * (2.5f + 1.0f * std::sin(0.6f * x) * std::cos(0.45f * y));
}

/// A square grid of 50 units a side with unit cells, lifted to TerrainHeight, with smooth
/// normals and colours from meadow green to rock brown by height.
osg::ref_ptr<osg::Node> BuildTerrain()
{
    const int cells = 50;
    const float size = 50.0f;
    const float step = size / cells;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    const osg::Vec4 meadow(0.3f, 0.55f, 0.22f, 1.0f);
    const osg::Vec4 rock(0.5f, 0.42f, 0.3f, 1.0f);
    for (int row = 0; row <= cells; ++row)
    {
        for (int column = 0; column <= cells; ++column)
        {
            const float x = -size / 2 + column * step;
            const float y = -size / 2 + row * step;
            const float h = TerrainHeight(x, y);
            vertices->push_back(osg::Vec3(x, y, h));
            osg::Vec3 normal(TerrainHeight(x - step, y) - TerrainHeight(x + step, y),
                             TerrainHeight(x, y - step) - TerrainHeight(x, y + step), 2.0f * step);
            normal.normalize();
            normals->push_back(normal);
            const float blend = std::min(h / 3.0f, 1.0f);
            colours->push_back(meadow * (1.0f - blend) + rock * blend);
        }
    }
    osg::ref_ptr<osg::DrawElementsUShort> triangles = new osg::DrawElementsUShort(GL_TRIANGLES);
    for (int row = 0; row < cells; ++row)
    {
        for (int column = 0; column < cells; ++column)
        {
            const int corner = row * (cells + 1) + column;
            const int above = corner + cells + 1;
            for (const int index : {corner, corner + 1, above + 1, corner, above + 1, above})
            {
                triangles->push_back(static_cast<GLushort>(index));
            }
        }
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("terrain");
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(triangles.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("terrain");
    geode->addDrawable(geometry.get());
    return geode;
}

/// One box of the character and the bone that moves it.
struct BodyPart
{
    osg::Vec3 low;
    osg::Vec3 high;
    osg::Vec4 colour;
    std::string bone;
};

osgAnimation::Bone* NewBone(const std::string& name)
{
    auto* bone = new osgAnimation::Bone(name);
    auto* update = new osgAnimation::UpdateBone(name);
    update->getStackedTransforms().push_back(new osgAnimation::StackedTranslateElement("translate", osg::Vec3()));
    bone->setUpdateCallback(update);
    return bone;
}

/// A one-second loop moving the bone through the offsets at even steps, back to the first.
osgAnimation::Channel* NewLoopChannel(const std::string& bone, const std::vector<osg::Vec3>& offsets)
{
    auto* channel = new osgAnimation::Vec3LinearChannel;
    channel->setName("translate");
    channel->setTargetName(bone);
    osgAnimation::Vec3KeyframeContainer* keys = channel->getOrCreateSampler()->getOrCreateKeyframeContainer();
    for (std::size_t step = 0; step <= offsets.size(); ++step)
    {
        keys->push_back(osgAnimation::Vec3Keyframe(static_cast<double>(step) / offsets.size(),
                                                   offsets[step % offsets.size()]));
    }
    return channel;
}

/// A figure 1.85 units tall standing at the origin, facing -Y: legs, torso, head and arms, one
/// rigged geometry skinned to the bones "root" (torso and head), "armL", "armR", "legL" and
/// "legR". Its animation "walk" loops every second: the body bobs, arms and legs swing.
osg::ref_ptr<osg::Node> BuildCharacter()
{
    const osg::Vec4 trousers(0.15f, 0.2f, 0.45f, 1.0f);
    const osg::Vec4 shirt(0.55f, 0.25f, 0.8f, 1.0f);
    const osg::Vec4 skin(0.95f, 0.75f, 0.6f, 1.0f);
    const std::vector<BodyPart> parts = {
        {{-0.25f, -0.1f, 0.0f}, {-0.05f, 0.1f, 0.8f}, trousers, "legL"},
        {{0.05f, -0.1f, 0.0f}, {0.25f, 0.1f, 0.8f}, trousers, "legR"},
        {{-0.27f, -0.15f, 0.8f}, {0.27f, 0.15f, 1.5f}, shirt, "root"},
        {{-0.15f, -0.15f, 1.55f}, {0.15f, 0.15f, 1.85f}, skin, "root"},
        {{-0.43f, -0.08f, 0.8f}, {-0.29f, 0.08f, 1.45f}, shirt, "armL"},
        {{0.29f, -0.08f, 0.8f}, {0.43f, 0.08f, 1.45f}, shirt, "armR"},
    };
    std::vector<Face> faces;
    auto* influences = new osgAnimation::VertexInfluenceMap;
    unsigned vertex = 0;
    for (const BodyPart& part : parts)
    {
        const std::vector<Face> box = BoxFaces(part.low, part.high, part.colour);
        for (const Face& face : box)
        {
            for (std::size_t corner = 0; corner < face.corners.size(); ++corner)
            {
                (*influences)[part.bone].push_back(osgAnimation::VertexIndexWeight(vertex++, 1.0f));
            }
        }
        Append(faces, box);
    }

    auto* rig = new osgAnimation::RigGeometry;
    rig->setName("character");
    rig->setSourceGeometry(BuildGeometry("character", faces).get());
    rig->setInfluenceMap(influences);
    auto* geode = new osg::Geode;
    geode->addDrawable(rig);

    osgAnimation::Bone* root = NewBone("root");
    for (const char* limb : {"armL", "armR", "legL", "legR"})
    {
        root->addChild(NewBone(limb));
    }
    auto* skeleton = new osgAnimation::Skeleton;
    skeleton->addChild(root);
    skeleton->addChild(geode);

    const osg::Vec3 forward(0.0f, -0.3f, 0.0f);
    const osg::Vec3 rest;
    auto* walk = new osgAnimation::Animation;
    walk->setName("walk");
    walk->setPlayMode(osgAnimation::Animation::LOOP);
    // The body bobs twice a step, its highs an eighth of a loop away from the limbs' extremes, so
    // that no two moments of the loop show the same pose.
    const osg::Vec3 half(0.0f, 0.0f, 0.04f);
    const osg::Vec3 high(0.0f, 0.0f, 0.08f);
    walk->addChannel(NewLoopChannel("root", {half, high, half, rest, half, high, half, rest}));
    walk->addChannel(NewLoopChannel("armL", {rest, forward, rest, -forward}));
    walk->addChannel(NewLoopChannel("armR", {rest, -forward, rest, forward}));
    walk->addChannel(NewLoopChannel("legL", {rest, -forward, rest, forward}));
    walk->addChannel(NewLoopChannel("legR", {rest, forward, rest, -forward}));
    auto* manager = new osgAnimation::BasicAnimationManager;
    manager->registerAnimation(walk);

    osg::ref_ptr<osg::Group> model = new osg::Group;
    model->setName("character");
    model->setUpdateCallback(manager);
    model->addChild(skeleton);
    return model;
}

/// An RGBA image of the size whose pixels the function colours from their position (0 to 1).
osg::ref_ptr<osg::Image> PaintImage(int size, const std::function<osg::Vec4(float, float)>& paint)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int t = 0; t < size; ++t)
    {
        for (int s = 0; s < size; ++s)
        {
            const osg::Vec4 colour = paint((s + 0.5f) / size, (t + 0.5f) / size);
            unsigned char* pixel = image->data(s, t);
            for (int channel = 0; channel < 4; ++channel)
            {
                const float value = std::min(std::max(colour[channel], 0.0f), 1.0f);
                pixel[channel] = static_cast<unsigned char>(value * 255.0f + 0.5f);
            }
        }
    }
    return image;
}

/// The sky's faces: a deep blue zenith, paler towards the horizon, a hazy ground below it.
std::vector<std::pair<std::string, osg::ref_ptr<osg::Image>>> SkyImages()
{
    const osg::Vec4 zenith(0.22f, 0.42f, 0.82f, 1.0f);
    const osg::Vec4 horizon(0.62f, 0.78f, 0.95f, 1.0f);
    const osg::Vec4 below(0.5f, 0.55f, 0.6f, 1.0f);
    // The side faces' rows run from the top of the sky (t = 0) down to the horizon (t = 1).
    const auto side = [&](float, float t) {
        return t < 0.5f ? zenith * (1.0f - 2.0f * t) + horizon * (2.0f * t)
                        : horizon * (2.0f - 2.0f * t) + below * (2.0f * t - 1.0f);
    };
    const auto up = [&](float, float) { return zenith; };
    const auto down = [&](float, float) { return below; };
    return {{"sky_up", PaintImage(64, up)},       {"sky_down", PaintImage(64, down)},
            {"sky_north", PaintImage(64, side)},  {"sky_south", PaintImage(64, side)},
            {"sky_east", PaintImage(64, side)},   {"sky_west", PaintImage(64, side)}};
}

/// A white disc whose opacity falls off softly towards its rim.
osg::ref_ptr<osg::Image> SparkImage()
{
    return PaintImage(32, [](float s, float t) {
        const float r = std::min(2.0f * std::hypot(s - 0.5f, t - 0.5f), 1.0f);
        return osg::Vec4(1.0f, 1.0f, 1.0f, (1.0f - r) * (1.0f - r));
    });
}

/// A light grey puff, densest in its middle and fading out well inside its square.
osg::ref_ptr<osg::Image> SmokeImage()
{
    return PaintImage(64, [](float s, float t) {
        const float r = std::min(2.0f * std::hypot(s - 0.5f, t - 0.5f), 1.0f);
        const float density = 1.0f - r * r;
        return osg::Vec4(0.8f, 0.8f, 0.8f, 0.8f * density * density);
    });
}

/// A white diamond with a dark rim on a transparent ground; the label's colour tints it.
osg::ref_ptr<osg::Image> MarkerImage()
{
    return PaintImage(32, [](float s, float t) {
        const float d = std::abs(s - 0.5f) + std::abs(t - 0.5f);
        if (d > 0.48f)
        {
            return osg::Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        }
        return d > 0.38f ? osg::Vec4(0.1f, 0.1f, 0.1f, 1.0f) : osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: " << argv[0] << " <data folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::pair<std::string, osg::ref_ptr<osg::Node>>> models = {
        {"cube.osgt", BuildModel("cube", CubeFaces())},
        {"pyramid.osgt", BuildModel("pyramid", PyramidFaces())},
        {"ground.osgt", BuildModel("ground", GroundFaces())},
        {"rover.osgt", BuildModel("rover", RoverFaces())},
        {"beacon.osgt", BuildModel("beacon", BeaconFaces())},
        {"terrain.osgb", BuildTerrain()},
        {"character.osgt", BuildCharacter()}};
    for (const auto& model : models)
    {
        const std::string path = folder + "/models/" + model.first;
        if (!osgDB::writeNodeFile(*model.second, path))
        {
            std::cerr << "Could not write " << path << "\n";
            return 1;
        }
        std::cout << "Wrote " << path << "\n";
    }
    std::vector<std::pair<std::string, osg::ref_ptr<osg::Image>>> images;
    for (const auto& sky : SkyImages())
    {
        images.emplace_back("images/" + sky.first + ".png", sky.second);
    }
    images.emplace_back("images/spark.png", SparkImage());
    images.emplace_back("images/marker.png", MarkerImage());
    images.emplace_back("Textures/smoke.rgb", SmokeImage());
    for (const auto& image : images)
    {
        const std::string path = folder + "/" + image.first;
        if (!osgDB::makeDirectoryForFile(path) || !osgDB::writeImageFile(*image.second, path))
        {
            std::cerr << "Could not write " << path << "\n";
            return 1;
        }
        std::cout << "Wrote " << path << "\n";
    }
    return 0;
}
