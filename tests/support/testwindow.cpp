#include "testwindow.h"

#include <cstdlib>

namespace VelmoraTest {

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

osg::ref_ptr<osg::GraphicsContext> CreateTestWindow(int width, int height)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->x = 0;
    traits->y = 0;
    traits->width = width;
    traits->height = height;
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    return osg::GraphicsContext::createGraphicsContext(traits.get());
}

}  // namespace VelmoraTest
