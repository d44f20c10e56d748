#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

// The picture a renderer draws into and its window paints from. There is one per renderer and
// it lives on between ticks: a tick redraws only what changed. Whoever touches the pixels holds
// the lock (the renderer for a whole tick, the window while it paints), so the window never
// shows half a tick and neither side copies the whole picture. Nobody may keep a shallow copy
// of the image: the renderer's next painter would then detach it, a full copy.
struct CFrameBuffer
{
    std::mutex lock;
    QImage image; // opaque RGB32 at the window's size
};

// The window a renderer draws into. It stands where the native window handle stood: the
// renderer reads its size and tells it which region of the frame buffer each tick changed; the
// window shows the buffer.
class IRenderWindow
{
public:
    virtual ~IRenderWindow() = default;
    // Size of the drawing area in pixels; called from the render thread.
    virtual void getWindowSize(int* width, int* height) const = 0;
    // A tick finished: the changed region of the frame buffer is ready to be shown. The window
    // keeps the buffer (it may differ from the last one: a new renderer) and repaints at least
    // the changed region from it. Called on the render thread, with the buffer's lock free.
    virtual void presentFrame(const std::shared_ptr<CFrameBuffer>& frame,
                              const QRegion& changed) = 0;
};

// A deep copy of a frame buffer's picture, taken under its lock; null without a buffer.
QImage CopyFrame(const std::shared_ptr<CFrameBuffer>& frame);

// A plain widget that shows the frame buffer it is given. The size is mirrored into atomics on
// the GUI thread so that the render thread can read it without touching the widget.
class CRenderWindow : public QWidget, public IRenderWindow
{
    Q_OBJECT
public:
    explicit CRenderWindow(QWidget* parent = nullptr);

    void getWindowSize(int* width, int* height) const override;
    void presentFrame(const std::shared_ptr<CFrameBuffer>& frame, const QRegion& changed) override;

    // The frame shown last (a copy); for capturing and for tests.
    QImage lastFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateChanged();
    std::shared_ptr<CFrameBuffer> frame() const;

    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    // Written by presentFrame (render thread), read by the GUI thread.
    mutable std::mutex m_frameLock;
    std::shared_ptr<CFrameBuffer> m_frame;
    QRegion m_changed;          // presented, not yet handed to update()
    bool m_updatePosted = false; // an updateChanged is queued
};
