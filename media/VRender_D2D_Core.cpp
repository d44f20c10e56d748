#include "media/VRender_D2D_Core.h"

#include "media/RenderWindow.h"
#include "media/ScreenLimits.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QOpenGLFunctions>
#include <QThread>

#include <cstring>

VRender_D2D_Core::VRender_D2D_Core() = default;

VRender_D2D_Core::~VRender_D2D_Core()
{
    releaseDevice();
}

bool VRender_D2D_Core::createSurface()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An offscreen surface can only be made on the GUI thread.
    if (!QGuiApplication::instance() ||
        QThread::currentThread() != QGuiApplication::instance()->thread())
        return false;
    if (!m_surface) {
        m_surface = std::make_unique<QOffscreenSurface>();
        m_surface->create();
    }
    if (!m_surface->isValid()) {
        m_surface.reset();
        return false;
    }
    // Probe: a context that can be made current on the surface.
    QOpenGLContext probe;
    if (!probe.create() || !probe.makeCurrent(m_surface.get())) {
        m_surface.reset();
        return false;
    }
    const auto* name =
        reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER));
    const QByteArray allow = qgetenv(ScreenLimits::kAllowSoftwareOpenGlVariable);
    const bool software = IsSoftwareOpenGl(name) && (allow.isEmpty() || allow == "0");
    probe.doneCurrent();
    if (software) {
        qInfo("Accelerated renderer: OpenGL \"%s\" draws on the processor; the raster renderer "
              "is used",
              name);
        m_surface.reset();
        return false;
    }
    int w = 0, h = 0;
    getWindowSize(&w, &h);
    m_size = QSize(w, h);
    m_brushColour = 0xFFFFFFFF;
    m_surfaceReady = true;
    return true;
}

bool VRender_D2D_Core::IsSoftwareOpenGl(const char* rendererName)
{
    if (!rendererName)
        return false;
    for (const char* software : ScreenLimits::kSoftwareOpenGlNames) {
        if (std::strstr(rendererName, software))
            return true;
    }
    return false;
}

void VRender_D2D_Core::dropDevice()
{
    endPainter();
    m_presentedSinceMade = false;
    if (m_context && m_context->thread() != QThread::currentThread()) {
        // Objects of another thread's context cannot be freed from here; the context takes
        // its frame buffer with it when that thread's event loop deletes it.
        m_device.reset();
        (void)m_frameBuffer.release();
        m_context.release()->deleteLater();
        return;
    }
    if (m_context && m_surface)
        m_context->makeCurrent(m_surface.get());
    m_device.reset();
    m_frameBuffer.reset();
    if (m_context)
        m_context->doneCurrent();
    m_context.reset();
}

bool VRender_D2D_Core::makeDevice()
{
    if (m_context && m_context->thread() == QThread::currentThread() && m_frameBuffer &&
        m_frameBuffer->size() == m_size)
        return m_context->makeCurrent(m_surface.get());
    dropDevice();
    if (!m_surfaceReady || !m_surface || m_size.isEmpty())
        return false;
    m_context = std::make_unique<QOpenGLContext>();
    if (!m_context->create() || !m_context->makeCurrent(m_surface.get())) {
        m_context.reset();
        return false;
    }
    m_frameBuffer = std::make_unique<QOpenGLFramebufferObject>(
        m_size, QOpenGLFramebufferObject::CombinedDepthStencil);
    if (!m_frameBuffer->isValid()) {
        dropDevice();
        return false;
    }
    m_device = std::make_unique<QOpenGLPaintDevice>(m_size);
    m_brushColour = 0xFFFFFFFF; // a new device starts with a white text brush
    m_presentedSinceMade = false;
    return true;
}

QPainter* VRender_D2D_Core::backPainter(bool /*wholeClear*/)
{
    if (m_painter)
        return m_painter.get();
    if (!makeDevice())
        return nullptr;
    m_frameBuffer->bind();
    return beginPainter(m_device.get());
}

void VRender_D2D_Core::present()
{
    presentRegion(QRegion(QRect(QPoint(0, 0), m_size)));
}

void VRender_D2D_Core::presentRegion(const QRegion& changed)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const bool drew = m_painter != nullptr;
    endPainter();
    if (!drew || !m_frameBuffer || !m_window)
        return;
    if (!m_context->makeCurrent(m_surface.get())) {
        dropDevice(); // made again by the next drawing call
        return;
    }
    // The read-back is whole; the window repaints only the changed region of it.
    QImage image = m_frameBuffer->toImage().convertToFormat(QImage::Format_RGB32);
    const bool whole = !m_presentedSinceMade || image.size() != m_size;
    {
        std::lock_guard<std::mutex> frameGuard(m_shown->lock);
        m_shown->image = std::move(image);
    }
    m_presentedSinceMade = true;
    m_window->presentFrame(m_shown, whole ? QRegion(QRect(QPoint(0, 0), m_size)) : changed);
}

bool VRender_D2D_Core::backBufferKept()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_presentedSinceMade && m_context && m_context->thread() == QThread::currentThread() &&
           m_frameBuffer && m_frameBuffer->size() == m_size;
}

void VRender_D2D_Core::release()
{
    // The render thread calls this as it ends: the last chance to free the OpenGL objects on
    // the thread whose context they belong to.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_context && m_context->thread() == QThread::currentThread())
        dropDevice();
}

void VRender_D2D_Core::releaseDevice()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    dropDevice();
    m_surfaceReady = false;
    // The offscreen surface is a window-system object of the GUI thread.
    if (m_surface && QGuiApplication::instance() &&
        QThread::currentThread() == QGuiApplication::instance()->thread())
        m_surface.reset();
    else if (m_surface)
        m_surface.release()->deleteLater();
}

void VRender_D2D_Core::resizeSurface(int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (width * height == 0)
        getWindowSize(&width, &height);
    endPainter();
    m_size = QSize(width, height); // the frame buffer is made again at the next draw
}

void VRender_D2D_Core::drawFocusRect(int x, int y, int width, int height)
{
    // The focus mark of this renderer is a black fill.
    fillRect(x, y, width, height);
}

void VRender_D2D_Core::setTextColor(int red, int green, int blue)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CPainterVRender::setTextColor(red, green, blue);
    if (m_surfaceReady)
        m_brushColour = qRgb(red, green, blue);
}
