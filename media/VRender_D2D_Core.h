#pragma once

#include "media/PainterVRender.h"
#include "media/RenderWindow.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLPaintDevice;

// The accelerated renderer: QPainter on an OpenGL frame buffer. createSurface fails when no
// OpenGL context can be made (for example without a display) or when the OpenGL found rasterizes
// on the processor (each frame then cost more than the raster renderer, plus reading it back),
// and the caller falls back to the raster renderer. The OpenGL objects belong to the thread that draws; they are made on
// the first drawing call of a thread and made again when another thread starts drawing, as
// after a lost device.
class VRender_D2D_Core : public CPainterVRender
{
public:
    VRender_D2D_Core();
    ~VRender_D2D_Core() override;

    bool createSurface() override;
    // True when an OpenGL renderer name (GL_RENDERER) names a rasterizer that runs on the
    // processor.
    static bool IsSoftwareOpenGl(const char* rendererName);
    void present() override;
    void presentRegion(const QRegion& changed) override;
    void lockBackBuffer() override {}
    bool backBufferKept() override;
    void release() override;
    void releaseDevice() override;
    void resizeSurface(int width, int height) override;
    void drawFocusRect(int x, int y, int width, int height) override;
    void setTextColor(int red, int green, int blue) override;

protected:
    QPainter* backPainter(bool wholeClear) override;
    QSize backSize() const override { return m_size; }
    QRgb textImageColour() const override { return m_brushColour; }
    bool smoothFrames() const override { return false; }
    bool scaleImageAt() const override { return true; }
    bool dottedLines() const override { return false; }

private:
    bool makeDevice();
    void dropDevice();

    std::unique_ptr<QOffscreenSurface> m_surface; // made on the GUI thread by createSurface
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_frameBuffer;
    std::unique_ptr<QOpenGLPaintDevice> m_device;
    QSize m_size;
    bool m_surfaceReady = false;
    // The frame buffer object as last read back, shared with the window.
    std::shared_ptr<CFrameBuffer> m_shown = std::make_shared<CFrameBuffer>();
    // The frame buffer object holds what was presented last: made on this thread, of this
    // size, and presented since it was made.
    bool m_presentedSinceMade = false;
    // Text colour in effect: white whenever the device is made, then each setTextColor.
    QRgb m_brushColour = 0xFFFFFFFF;
};
