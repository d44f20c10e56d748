#include "media/VRender_GDI_Core.h"

#include "media/RenderWindow.h"

#include <cstring>

VRender_GDI_Core::VRender_GDI_Core() = default;

VRender_GDI_Core::~VRender_GDI_Core()
{
    endPainter();
}

void VRender_GDI_Core::endPainter()
{
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
}

void VRender_GDI_Core::makeBuffers(const QSize& size)
{
    endPainter();
    for (QImage& buffer : m_buffers) {
        buffer = QImage();
        if (!size.isEmpty()) {
            buffer = QImage(size, QImage::Format_RGB32);
            buffer.fill(Qt::black);
        }
    }
    m_current = 0;
    m_drawn = true; // the window must see the new, black buffer
    m_staleBack = false;
}

bool VRender_GDI_Core::createSurface()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int w = 0, h = 0;
    getWindowSize(&w, &h);
    makeBuffers(QSize(w, h));
    return true;
}

QPainter* VRender_GDI_Core::backPainter(bool wholeClear)
{
    if (m_painter)
        return m_painter.get();
    QImage& back = m_buffers[m_current];
    if (back.isNull())
        return nullptr;
    if (m_staleBack && !wholeClear) {
        // Keep what the window shows as the base of a partial redraw.
        const QImage& shown = m_buffers[m_current ^ 1];
        std::memcpy(back.bits(), shown.constBits(), size_t(back.sizeInBytes()));
    }
    m_staleBack = false;
    m_painter = std::make_unique<QPainter>(&back);
    m_drawn = true;
    return m_painter.get();
}

QSize VRender_GDI_Core::backSize() const
{
    return m_buffers[m_current].size();
}

void VRender_GDI_Core::present()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    endPainter();
    // A cycle that drew nothing leaves the window showing the same picture.
    if (!m_drawn || !m_window || m_buffers[m_current].isNull())
        return;
    m_window->presentFrame(m_buffers[m_current]);
    m_current ^= 1;
    m_drawn = false;
    m_staleBack = true;
}

void VRender_GDI_Core::release()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    endPainter();
    m_buffers[0] = QImage();
    m_buffers[1] = QImage();
}

void VRender_GDI_Core::releaseDevice() {}

void VRender_GDI_Core::resizeSurface(int /*width*/, int /*height*/)
{
    // The back buffer always follows the window's own size.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int w = 0, h = 0;
    getWindowSize(&w, &h);
    makeBuffers(QSize(w, h));
}

void VRender_GDI_Core::drawFocusRect(int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QPainter* painter = backPainter(false);
    if (!painter)
        return;
    outlineRect(painter, QRect(x, y, width, height), QColor(255, 255, 0));
}

QImage VRender_GDI_Core::backBuffer()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    endPainter();
    if (m_staleBack)
        return m_buffers[m_current ^ 1];
    return m_buffers[m_current].copy();
}
