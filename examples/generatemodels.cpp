// Writes the sample scene's models as OpenSceneGraph text files (.osgt) into the folder named on
// the command line: a cube, a pyramid and a ground plate, each one geode with a single geometry
// carrying per-vertex colours and flat normals, so they read well under the viewer's headlight.
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Vec3>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <osgDB/WriteFile>

#include <iostream>
#include <string>
#include <vector>

namespace {

/// One flat polygon of a model: its corners in counter-clockwise order seen from outside.
struct Face
{
    std::vector<osg::Vec3> corners;
    osg::Vec4 colour;
};

/// Builds a geode from flat faces, each drawn as a triangle fan with its own normal and colour.
osg::ref_ptr<osg::Geode> BuildModel(const std::string& name, const std::vector<Face>& faces)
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

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(geometry.get());
    return geode;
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<std::pair<std::string, std::vector<Face>>> models = {
        {"cube", CubeFaces()}, {"pyramid", PyramidFaces()}, {"ground", GroundFaces()}};
    for (const auto& model : models)
    {
        const std::string path = folder + "/" + model.first + ".osgt";
        if (!osgDB::writeNodeFile(*BuildModel(model.first, model.second), path))
        {
            std::cerr << "Could not write " << path << "\n";
            return 1;
        }
        std::cout << "Wrote " << path << "\n";
    }
    return 0;
}
