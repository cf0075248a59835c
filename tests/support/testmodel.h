/*
 * Builds a minimal geometry from vertices and one primitive set, without normals or colours, for
 * tests to put in a scene.
 */
#pragma once

#include <osg/Array>
#include <osg/Geometry>
#include <osg/PrimitiveSet>
#include <osg/ref_ptr>

namespace VelmoraTest {

/// One triangle at (0, 0, 0), (1, 0, 0), (0, 1, 0): the smallest drawable a test model needs.
inline osg::ref_ptr<osg::Geometry> NewTriangle()
{
    osg::ref_ptr<osg::Geometry> triangle = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(0.0f, 0.0f, 0.0f));
    vertices->push_back(osg::Vec3(1.0f, 0.0f, 0.0f));
    vertices->push_back(osg::Vec3(0.0f, 1.0f, 0.0f));
    triangle->setVertexArray(vertices.get());
    // Starts at vertex 0 and takes 3, so the count must match the vertices pushed above.
    triangle->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    return triangle;
}

}  // namespace VelmoraTest
