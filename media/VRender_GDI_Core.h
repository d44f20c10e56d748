#pragma once

#include "media/PainterVRender.h"

// The raster renderer: QPainter into a QImage back buffer of the window's size. Two buffers
// alternate: present hands the finished one to the window (shared, not copied) and the next
// cycle draws into the other, so no frame is copied on its way to the screen.
class VRender_GDI_Core : public CPainterVRender
{
public:
    VRender_GDI_Core();
    ~VRender_GDI_Core() override;

    bool createSurface() override;
    void present() override;
    void release() override;
    void releaseDevice() override;
    void resizeSurface(int width, int height) override;
    void drawFocusRect(int x, int y, int width, int height) override;

    // The back buffer as drawn so far (a shared copy); for tests and captures.
    QImage backBuffer();

protected:
    QPainter* backPainter(bool wholeClear) override;
    QSize backSize() const override;
    bool smoothFrames() const override { return true; }
    bool scaleImageAt() const override { return false; }
    bool dottedLines() const override { return true; }

private:
    void makeBuffers(const QSize& size);
    void endPainter();

    QImage m_buffers[2];
    int m_current = 0;
    std::unique_ptr<QPainter> m_painter; // active on m_buffers[m_current] between presents
    bool m_drawn = false;                // something was drawn since the last present
    bool m_staleBack = false; // m_buffers[m_current] holds an older frame than the window
};
