#pragma once

#include "media/PainterVRender.h"
#include "media/RenderWindow.h"

#include <atomic>
#include <memory>
#include <thread>

// The raster renderer: QPainter into one QImage back buffer of the window's size, shared with
// the window (CFrameBuffer). The buffer keeps its pixels between cycles, a cycle redraws what
// changed and present tells the window which region that was; nothing is copied on the way to
// the screen but the changed pixels the window paints.
//
// Locks: the buffer's lock is held from lockBackBuffer (or the first drawing) to the present,
// and taken before the renderer's own lock; a new size is therefore only noted under the
// renderer's lock and the buffer made anew when the buffer's lock is next taken.
class VRender_GDI_Core : public CPainterVRender
{
public:
    VRender_GDI_Core();
    ~VRender_GDI_Core() override;

    bool createSurface() override;
    void present() override;
    void presentRegion(const QRegion& changed) override;
    void lockBackBuffer() override;
    bool backBufferKept() override;
    void release() override;
    void releaseDevice() override;
    void resizeSurface(int width, int height) override;
    void drawFocusRect(int x, int y, int width, int height) override;

    // The back buffer as drawn so far (a copy); for tests and captures.
    QImage backBuffer();

protected:
    QPainter* backPainter(bool wholeClear) override;
    QSize backSize() const override;
    bool smoothFrames() const override { return true; }
    bool scaleImageAt() const override { return false; }
    bool dottedLines() const override { return true; }
    bool copyUnscaled(const unsigned char* pixels, int stride, const QRect& source,
                      const QPoint& at, bool stream) override;

private:
    void askSize(const QSize& size);
    bool ownsBuffer() const { return m_owner.load() == std::this_thread::get_id(); }
    void holdBuffer();
    void letGoOfBuffer();

    // The window may still show the buffer after the renderer let go of it (release).
    const std::shared_ptr<CFrameBuffer> m_frame = std::make_shared<CFrameBuffer>();
    std::atomic<std::thread::id> m_owner{}; // the thread holding m_frame->lock
    // The size asked for; the buffer follows when next held.
    std::atomic<int> m_wantWidth{0};
    std::atomic<int> m_wantHeight{0};
    std::atomic<bool> m_remake{false};
    // Under m_frame->lock.
    bool m_drawn = false; // something was drawn since the last present
    bool m_whole = false; // the buffer was made anew since the last present: show all of it
};
