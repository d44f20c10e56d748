/*
 * Shows a renderer's shared frame buffer in a widget. The render thread calls presentFrame, which
 * records the buffer, gathers the changed regions under m_frameLock and queues at most one
 * updateChanged onto the GUI thread. That call hands the gathered region to update(), and
 * paintEvent then draws only the requested rectangles from the buffer while holding the buffer's
 * own lock. The widget's size is mirrored into atomics so getWindowSize can be read from the
 * render thread.
 */
#include "media/RenderWindow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

QImage CopyFrame(const std::shared_ptr<CFrameBuffer>& frame)
{
    if (!frame)
        return QImage();
    std::lock_guard<std::mutex> guard(frame->lock);
    return frame->image.copy();
}

CRenderWindow::CRenderWindow(QWidget* parent) : QWidget(parent)
{
    // Every paint covers each requested pixel, either from the frame or in black, so Qt need not
    // clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    m_width = width();
    m_height = height();
}

void CRenderWindow::getWindowSize(int* width, int* height) const
{
    *width = m_width.load();
    *height = m_height.load();
}

void CRenderWindow::presentFrame(const std::shared_ptr<CFrameBuffer>& frame,
                                 const QRegion& changed)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(m_frameLock);
        if (frame != m_frame) {
            m_frame = frame;
            // A different buffer has never been painted here, so the whole window is marked
            // changed rather than just the region passed in.
            m_changed = QRegion(0, 0, m_width.load(), m_height.load());
        } else {
            m_changed += changed;
        }
        // Only the first present after the last updateChanged posts a call; later ones only grow
        // m_changed.
        post = !m_updatePosted;
        m_updatePosted = true;
    }
    // update() may only be called on the GUI thread; one queued call takes every region
    // presented until it runs.
    if (post)
        QMetaObject::invokeMethod(this, [this] { updateChanged(); }, Qt::QueuedConnection);
}

void CRenderWindow::updateChanged()
{
    QRegion changed;
    {
        std::lock_guard<std::mutex> guard(m_frameLock);
        // The flag is cleared under the same lock as the swap, so a present that arrives after
        // this point queues a fresh call and is not lost.
        changed.swap(m_changed);
        m_updatePosted = false;
    }
    update(changed);
}

std::shared_ptr<CFrameBuffer> CRenderWindow::frame() const
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    return m_frame;
}

QImage CRenderWindow::lastFrame() const
{
    return CopyFrame(frame());
}

void CRenderWindow::paintEvent(QPaintEvent* event)
{
    const std::shared_ptr<CFrameBuffer> shown = frame();
    QPainter painter(this);
    if (!shown) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    // Straight from the shared buffer: only the exposed or changed rectangles are copied.
    std::lock_guard<std::mutex> guard(shown->lock);
    const QImage& image = shown->image;
    for (const QRect& rect : event->region()) {
        const QRect inside = rect & image.rect();
        if (!inside.isEmpty())
            painter.drawImage(inside.topLeft(), image, inside);
        // Outside the frame (a resize not yet drawn) the window stays black.
        if (inside != rect) {
            for (const QRect& outside : QRegion(rect).subtracted(QRegion(inside)))
                painter.fillRect(outside, Qt::black);
        }
    }
}

void CRenderWindow::resizeEvent(QResizeEvent* event)
{
    m_width = event->size().width();
    m_height = event->size().height();
    QWidget::resizeEvent(event);
}
