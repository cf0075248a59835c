/*
 * Opens a window for OpenGL tests, points a camera at it with readback into an image, and turns
 * captured toolkit messages into test failures. DrawIntoImage dereferences the context and its
 * state, so a null result from CreateTestWindow has to be caught before that call.
 */
#include "testwindow.h"

#include "notifycapture.h"

#include <osg/Camera>
#include <osg/State>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace VelmoraTest {

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none, just like an unset one.
    return display != nullptr && *display != '\0';
}

osg::ref_ptr<osg::GraphicsContext> CreateTestWindow(int width, int height)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    // Has to run first, because the next call fills in only the display and screen numbers still
    // undefined.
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

osg::ref_ptr<osg::Image> DrawIntoImage(osg::Camera& camera, osg::GraphicsContext& context,
                                       const osg::Vec4& clearColour)
{
    const osg::GraphicsContext::Traits& traits = *context.getTraits();
    context.getState()->setCheckForGLErrors(osg::State::ONCE_PER_ATTRIBUTE);
    camera.setGraphicsContext(&context);
    camera.setViewport(0, 0, traits.width, traits.height);
    camera.setClearColor(clearColour);
    camera.setProjectionMatrixAsOrtho2D(-1.0, 1.0, -1.0, 1.0);
    camera.setViewMatrix(osg::Matrix::identity());
    // Keeps the near and far planes set above, which show z from -1 to 1, instead of refitting
    // them to the scene's bounds.
    camera.setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(traits.width, traits.height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    camera.attach(osg::Camera::COLOR_BUFFER, image.get());
    return image;
}

void ExpectNoGLErrors(const NotifyCapture& notify)
{
    for (const auto& message : notify.Messages())
    {
        // Lower values are more severe in OSG, so this keeps WARN and FATAL but skips NOTICE and
        // INFO.
        if (message.first <= osg::WARN)
        {
            EXPECT_EQ(message.second.find("error"), std::string::npos) << message.second;
            EXPECT_EQ(message.second.find("FAILED"), std::string::npos) << message.second;
        }
    }
}

}  // namespace VelmoraTest
