#pragma once

#include "notifycapture.h"
#include "testwindow.h"

#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Matrixd>
#include <osg/Node>
#include <osg/State>
#include <osg/ref_ptr>
#include <osgViewer/Viewer>

#include <string>
#include <vector>

namespace VelmoraTest {

/// A single-threaded viewer drawing into a small test window whose state checks for GL errors
/// after every attribute, with the colour buffer read back into an image after each frame.
/// Window tests build it only when HasDisplay() is true.
class WindowFrame
{
public:
    WindowFrame(int width, int height)
        : mViewer(new osgViewer::Viewer)
        , mImage(new osg::Image)
        , mContext(CreateTestWindow(width, height))
    {
        mViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        mViewer->setCameraManipulator(nullptr);
        if (!mContext.valid())
        {
            return;
        }
        mContext->getState()->setCheckForGLErrors(osg::State::ONCE_PER_ATTRIBUTE);
        osg::Camera* camera = mViewer->getCamera();
        camera->setGraphicsContext(mContext.get());
        camera->setViewport(0, 0, width, height);
        camera->setClearColor(ClearColour());
        camera->setProjectionMatrixAsPerspective(60.0, static_cast<double>(width) / height, 1.0, 1000.0);
        mImage->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        camera->attach(osg::Camera::COLOR_BUFFER, mImage.get());
    }

    ~WindowFrame() { mViewer = nullptr; }

    WindowFrame(const WindowFrame&) = delete;
    WindowFrame& operator=(const WindowFrame&) = delete;

    /// Whether the window could be opened.
    bool Valid() const { return mContext.valid(); }

    /// The colour the frame is cleared to: a dark red no scene of these tests draws.
    static osg::Vec4 ClearColour() { return osg::Vec4(0.5f, 0.0f, 0.0f, 1.0f); }

    osgViewer::Viewer& Viewer() { return *mViewer; }
    const osg::Image& Image() const { return *mImage; }

    /// Draws `frames` frames of the scene seen through the view matrix and returns the toolkit's
    /// warnings and errors that report a GL error or a failed shader.
    std::vector<std::string> Render(osg::Node& scene, const osg::Matrixd& view, int frames = 1)
    {
        if (mViewer->getSceneData() != &scene)
        {
            mViewer->setSceneData(&scene);
        }
        mViewer->getCamera()->setViewMatrix(view);
        NotifyCapture notify;
        for (int frame = 0; frame < frames; ++frame)
        {
            mViewer->frame();
        }
        std::vector<std::string> errors;
        for (const auto& message : notify.Messages())
        {
            if (message.first <= osg::WARN && (message.second.find("error") != std::string::npos ||
                                                 message.second.find("FAILED") != std::string::npos))
            {
                errors.push_back(message.second);
            }
        }
        return errors;
    }

    /// The RGBA bytes of the pixel, counted from the lower left corner.
    std::vector<unsigned char> Pixel(int x, int y) const
    {
        const unsigned char* data = mImage->data(x, y);
        return std::vector<unsigned char>(data, data + 4);
    }

    /// Whether the pixel shows the clear colour.
    bool IsClear(int x, int y) const
    {
        const std::vector<unsigned char> pixel = Pixel(x, y);
        return pixel[0] > 120 && pixel[0] < 135 && pixel[1] == 0 && pixel[2] == 0;
    }

private:
    osg::ref_ptr<osgViewer::Viewer> mViewer;
    osg::ref_ptr<osg::Image> mImage;
    osg::ref_ptr<osg::GraphicsContext> mContext;
};

}  // namespace VelmoraTest
