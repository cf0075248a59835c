#pragma once

#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Vec4>
#include <osg/ref_ptr>

namespace osg {
class Camera;
}

namespace VelmoraTest {

/// Whether DISPLAY names a display; window tests skip themselves without one.
bool HasDisplay();

/// A double-buffered window without decoration at (0, 0) on the display's default screen;
/// null when none could be opened.
osg::ref_ptr<osg::GraphicsContext> CreateTestWindow(int width, int height);

/// Makes the camera draw into the whole window, checking for GL errors after every attribute,
/// through an orthographic view of x and y from -1 to 1 along -z, cleared to the colour. Returns
/// the RGBA image that every frame's colour buffer is read into.
osg::ref_ptr<osg::Image> DrawIntoImage(osg::Camera& camera, osg::GraphicsContext& context,
                                       const osg::Vec4& clearColour);

class NotifyCapture;

/// Fails the test for every captured message at WARN or above that reports a GL error or a
/// failed shader.
void ExpectNoGLErrors(const NotifyCapture& notify);

}  // namespace VelmoraTest
