#include "media/RenderWindow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>

CRenderWindow::CRenderWindow(QWidget* parent) : QWidget(parent)
{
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

void CRenderWindow::presentFrame(const QImage& frame)
{
    {
        std::lock_guard<std::mutex> guard(m_frameLock);
        m_frame = frame;
    }
    // update() may only be called on the GUI thread.
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

QImage CRenderWindow::lastFrame() const
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    return m_frame;
}

void CRenderWindow::paintEvent(QPaintEvent* event)
{
    const QImage frame = lastFrame();
    QPainter painter(this);
    // Outside the frame (a resize not yet drawn) the window stays black.
    const QRect shown = event->rect() & frame.rect();
    for (const QRect& rect : QRegion(event->rect()).subtracted(QRegion(shown)))
        painter.fillRect(rect, Qt::black);
    if (!shown.isEmpty())
        painter.drawImage(shown, frame, shown);
}

void CRenderWindow::resizeEvent(QResizeEvent* event)
{
    m_width = event->size().width();
    m_height = event->size().height();
    QWidget::resizeEvent(event);
}
