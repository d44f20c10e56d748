/*
 * Draws with QPainter into one RGB32 QImage held in a CFrameBuffer shared with the window, and
 * hands the window only the region that changed. holdBuffer takes the frame's mutex and records
 * the owning thread, and it rebuilds the image in black when askSize has flagged a new size;
 * letGoOfBuffer releases the mutex. A cycle takes the buffer through lockBackBuffer, backPainter
 * or backBuffer, writes into it by painting or copyUnscaled, and presentRegion then ends the
 * painter, drops the buffer and passes the region to the window. m_drawn and m_whole decide
 * whether anything is shown and how much.
 */
#include "media/VRender_GDI_Core.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One row into the back buffer with streaming stores: the rows are not read again by this
// thread, and writing around the cache saves reading every destination line from memory first.
void streamRow(unsigned char* to, const unsigned char* from, size_t bytes)
{
#if defined(__SSE2__)
    // _mm_stream_si128 needs a 16-byte-aligned destination, so four-byte copies run first; when
    // `to` is a multiple of four this takes at most three steps, and a row shorter than that is
    // left for the final memcpy.
    while ((reinterpret_cast<std::uintptr_t>(to) & 15) != 0 && bytes >= 4) {
        std::memcpy(to, from, 4);
        to += 4;
        from += 4;
        bytes -= 4;
    }
    // Each pass moves 64 bytes, one cache line, with four loads and four streamed stores. Example:
    // a 100-byte aligned row is one 64-byte pass, two 16-byte stores, then a 4-byte memcpy.
    for (; bytes >= 64; bytes -= 64, to += 64, from += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
    for (; bytes >= 16; bytes -= 16, to += 16, from += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#endif
    // The tail of fewer than 16 bytes, or the whole row without SSE2.
    std::memcpy(to, from, bytes);
}

} // namespace

VRender_GDI_Core::VRender_GDI_Core() = default;

VRender_GDI_Core::~VRender_GDI_Core()
{
    // The painter is ended before the buffer is let go, so it never writes into the image after
    // the lock is released.
    endPainter();
    letGoOfBuffer();
}

void VRender_GDI_Core::askSize(const QSize& size)
{
    // Any empty size becomes 0 x 0, so backSize is empty and backPainter returns null.
    m_wantWidth = size.isEmpty() ? 0 : size.width();
    m_wantHeight = size.isEmpty() ? 0 : size.height();
    // This only records the size; the image itself is rebuilt in holdBuffer under the buffer's
    // lock.
    m_remake = true;
}

void VRender_GDI_Core::holdBuffer()
{
    // m_frame->lock is a std::mutex and cannot be locked twice, so repeated holds by the owning
    // thread return here.
    if (ownsBuffer())
        return;
    m_frame->lock.lock();
    m_owner = std::this_thread::get_id();
    // exchange both reads and clears the flag, so one asked-for size rebuilds the image exactly
    // once.
    if (!m_remake.exchange(false))
        return;
    const QSize size(m_wantWidth, m_wantHeight);
    m_frame->image = QImage();
    // An empty size leaves a null image, which backPainter and presentRegion treat as nothing to
    // draw or show.
    if (!size.isEmpty()) {
        m_frame->image = QImage(size, QImage::Format_RGB32);
        m_frame->image.fill(Qt::black);
    }
    m_drawn = true; // the window must see the new, black buffer
    m_whole = true;
}

void VRender_GDI_Core::letGoOfBuffer()
{
    if (!ownsBuffer())
        return;
    m_owner = std::thread::id();
    m_frame->lock.unlock();
}

bool VRender_GDI_Core::createSurface()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int w = 0, h = 0;
    getWindowSize(&w, &h);
    // The painter targets the old image and must be ended before a new size can replace it.
    endPainter();
    askSize(QSize(w, h));
    return true;
}

void VRender_GDI_Core::lockBackBuffer()
{
    holdBuffer();
}

QPainter* VRender_GDI_Core::backPainter(bool /*wholeClear*/)
{
    if (m_painter)
        return m_painter.get();
    // Checked before holdBuffer so that a zero-size window never takes the buffer's lock.
    if (backSize().isEmpty())
        return nullptr;
    holdBuffer();
    if (m_frame->image.isNull())
        return nullptr;
    m_drawn = true;
    return beginPainter(&m_frame->image);
}

bool VRender_GDI_Core::copyUnscaled(const unsigned char* pixels, int stride, const QRect& source,
                                    const QPoint& at, bool stream)
{
    QImage& image = m_frame->image;
    // Returns false without copying unless a painter is open on this thread's held RGB32 image.
    if (!m_painter || !ownsBuffer() || image.format() != QImage::Format_RGB32)
        return false;
    // Example: at (-10,5), source 100 x 50, image 640 x 480 gives to = (0,5) 90 x 50, and `from`
    // moves 10 columns right.
    QRect to = QRect(at, source.size()) & image.rect();
    if (m_clipped)
        to &= m_clip;
    if (to.isEmpty())
        return true;
    const QPoint from = source.topLeft() + (to.topLeft() - at);
    const size_t bytes = size_t(to.width()) * 4;
    const qsizetype line = image.bytesPerLine();
    unsigned char* row = image.bits() + to.y() * line + size_t(to.x()) * 4;
    const unsigned char* in = pixels + size_t(from.y()) * size_t(stride) + size_t(from.x()) * 4;
    if (!stream) {
        for (int y = 0; y < to.height(); ++y, row += line, in += stride)
            std::memcpy(row, in, bytes);
        return true;
    }
    for (int y = 0; y < to.height(); ++y, row += line, in += stride)
        streamRow(row, in, bytes);
#if defined(__SSE2__)
    _mm_sfence(); // the streamed rows are in memory before the window reads them
#endif
    return true;
}

QSize VRender_GDI_Core::backSize() const
{
    return QSize(m_wantWidth, m_wantHeight);
}

void VRender_GDI_Core::present()
{
    presentRegion(QRegion(QRect(QPoint(0, 0), backSize())));
}

void VRender_GDI_Core::presentRegion(const QRegion& changed)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    endPainter();
    // The painter is ended first, so its drawing is finished before the image goes to the window.
    holdBuffer();
    // A cycle that drew nothing leaves the window showing the same picture.
    const QRect whole = m_frame->image.rect();
    const bool show = m_drawn && m_window && !whole.isEmpty();
    // After a rebuild the whole image is shown, whatever region the caller passed.
    const QRegion region = m_whole ? QRegion(whole) : changed.intersected(whole);
    // The flags are cleared only when the frame is shown, so without a window the pending full
    // show is kept.
    if (show) {
        m_drawn = false;
        m_whole = false;
    }
    // The lock is released before presentFrame, so the window is called without the buffer held.
    letGoOfBuffer();
    if (show)
        m_window->presentFrame(m_frame, region);
}

bool VRender_GDI_Core::backBufferKept()
{
    // A pending size change means the next hold brings a fresh black image, so earlier pixels are
    // not kept.
    if (m_remake)
        return false;
    // The owning thread already holds the std::mutex; locking it again would deadlock.
    if (ownsBuffer())
        return !m_whole && !m_frame->image.isNull();
    std::lock_guard<std::mutex> guard(m_frame->lock);
    return !m_whole && !m_frame->image.isNull();
}

void VRender_GDI_Core::release()
{
    // The window keeps showing the last picture; nothing is drawn into it any more.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    endPainter();
    letGoOfBuffer();
    // A zero size makes backPainter return null; the image stays for the window to show.
    m_wantWidth = 0;
    m_wantHeight = 0;
}

void VRender_GDI_Core::releaseDevice() {}

void VRender_GDI_Core::resizeSurface(int /*width*/, int /*height*/)
{
    // The back buffer always follows the window's own size.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int w = 0, h = 0;
    // The size arguments are ignored in favour of the window's own size.
    getWindowSize(&w, &h);
    endPainter();
    askSize(QSize(w, h));
}

void VRender_GDI_Core::drawFocusRect(int x, int y, int width, int height)
{
    drawRect(x, y, width, height, 255, 255, 0);
}

QImage VRender_GDI_Core::backBuffer()
{
    {
        // Scoped, so the renderer's lock is released before the buffer's lock is taken.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        endPainter();
    }
    holdBuffer();
    QImage copy = m_frame->image.copy();
    letGoOfBuffer();
    return copy;
}
