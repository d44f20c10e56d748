#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

// The window a renderer draws into. It stands where the native window handle stood: the
// renderer reads its size and hands it each finished frame; the window shows the last one.
class IRenderWindow
{
public:
    virtual ~IRenderWindow() = default;
    // Size of the drawing area in pixels; called from the render thread.
    virtual void getWindowSize(int* width, int* height) const = 0;
    // Takes a finished frame. The image is implicitly shared: the window keeps a reference to
    // it and drops the previous one, so the renderer can draw its other buffer without copying.
    virtual void presentFrame(const QImage& frame) = 0;
};

// A plain widget that shows the frames it is given. The size is mirrored into atomics on the
// GUI thread so that the render thread can read it without touching the widget.
class CRenderWindow : public QWidget, public IRenderWindow
{
    Q_OBJECT
public:
    explicit CRenderWindow(QWidget* parent = nullptr);

    void getWindowSize(int* width, int* height) const override;
    void presentFrame(const QImage& frame) override;

    // The frame shown last (a shared copy); for capturing and for tests.
    QImage lastFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    // m_frame: written by presentFrame (render thread), read by paintEvent/lastFrame (GUI).
    mutable std::mutex m_frameLock;
    QImage m_frame;
};
