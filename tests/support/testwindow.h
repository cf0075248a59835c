#pragma once

#include <osg/GraphicsContext>
#include <osg/ref_ptr>

namespace VelmoraTest {

/// Whether DISPLAY names a display; window tests skip themselves without one.
bool HasDisplay();

/// A double-buffered window without decoration at (0, 0) on the display's default screen;
/// null when none could be opened.
osg::ref_ptr<osg::GraphicsContext> CreateTestWindow(int width, int height);

}  // namespace VelmoraTest
