/*
 * Paints decoded frames, loaded pictures, text labels, three overlays, lines and rectangles with
 * QPainter onto the surface that backPainter hands out. Every image is a VRENDERIMAGE owned by
 * m_images and keyed by the raw pointer given to callers as HVIMAGE, so a handle stays valid until
 * forgetImage removes its entry, which also empties any overlay slot still pointing at it. Most
 * entry points take the recursive mutex m_lock, which lets them call one another while holding it
 * (drawOverlay calls getWindowSize). Text images are shared through CTextImageCache and reused
 * while text, colour and font serial still match. A clip set through setClipRect is remembered and
 * applied to each painter beginPainter makes.
 */
#include "media/PainterVRender.h"

#include "media/RenderWindow.h"
#include "media/ScreenLimits.h"
#include "media/VRenderImage.h"

#include <QFontMetrics>
#include <QRegion>

#include <algorithm>

// Starts with the same family and pixel height that setFont falls back to when it gets no positive
// height.
CPainterVRender::CPainterVRender()
{
    m_font = QFont(QString::fromLatin1(ScreenLimits::kTextFontFamily));
    m_font.setPixelSize(ScreenLimits::kTextFontHeight);
}

CPainterVRender::~CPainterVRender() = default;

// Always succeeds. Until a window is set, loadImage returns null and getWindowSize reports 0 x 0.
bool CPainterVRender::init(IRenderWindow* window)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_window = window;
    return true;
}

// The map owns the image, and the raw pointer serves as both the handle and the key. Every caller
// here already holds m_lock.
VRENDERIMAGE* CPainterVRender::newImage()
{
    auto made = std::make_unique<VRENDERIMAGE>();
    VRENDERIMAGE* image = made.get();
    m_images.emplace(image, std::move(made));
    return image;
}

// Overlay slots that refer to the image are emptied first, so drawOverlay never reaches a freed
// image. Ownership goes back to the caller, which decides when the image is freed. An unknown
// handle yields null, but the matching overlays are still cleared.
std::unique_ptr<VRENDERIMAGE> CPainterVRender::forgetImage(HVIMAGE image)
{
    for (OVERLAY& overlay : m_overlays) {
        if (overlay.image == image)
            overlay = OVERLAY();
    }
    std::unique_ptr<VRENDERIMAGE> owned;
    auto it = m_images.find(image);
    if (it != m_images.end()) {
        owned = std::move(it->second);
        m_images.erase(it);
    }
    return owned;
}

// The outputs are zeroed first, so any failure (no window, no path, a file Qt cannot read) reports
// 0 x 0 along with the null handle. The flag is ignored.
HVIMAGE CPainterVRender::loadImage(const char* path, int /*flag*/, int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!m_window || !path)
        return nullptr;
    QImage file(QString::fromUtf8(path));
    if (file.isNull())
        return nullptr;
    // Transparent parts become black, as the images are always shown on black.
    QImage opaque(file.size(), QImage::Format_RGB32);
    opaque.fill(Qt::black);
    {
        // The painter ends with this block, before opaque is copied into the image.
        QPainter painter(&opaque);
        painter.drawImage(0, 0, file);
    }
    VRENDERIMAGE* image = newImage();
    image->image = opaque;
    image->width = opaque.width();
    image->height = opaque.height();
    if (width)
        *width = image->width;
    if (height)
        *height = image->height;
    return image;
}

// A size of -1 means the current source size, and other negative sizes become 0. For example,
// createBitmap(-1, 240) with a 640 x 480 source gives 640 x 240.
HVIMAGE CPainterVRender::createBitmap(int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    VRENDERIMAGE* image = newImage();
    // Nothing is drawn into cell bitmaps, so their pixels are not allocated up front.
    image->width = width == -1 ? m_sourceWidth : std::max(0, width);
    image->height = height == -1 ? m_sourceHeight : std::max(0, height);
    return image;
}

// A null pointer or a null handle returns before locking. The caller's handle is cleared so it
// cannot be drawn or released again.
void CPainterVRender::releaseImage(HVIMAGE* image)
{
    if (!image || !*image)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    forgetImage(*image);
    *image = nullptr;
}

// pixels holds pw x ph four-byte pixels, rows pw * 4 bytes apart. sw or sh of -1 takes the source
// size, and the requested rectangle is clipped to the buffer: with a 1920 x 1080 source size and a
// 1280 x 720 buffer, sx = sy = 0 and sw = sh = -1 leave a 1280 x 720 source. cellImage is not
// used.
void CPainterVRender::drawFrame(HVIMAGE /*cellImage*/, int sx, int sy, int sw, int sh, int pw,
                                int ph, const unsigned char** pixels, int dx, int dy, int dw,
                                int dh, int aspectMode)
{
    if (!pixels || !*pixels || pw <= 0 || ph <= 0 || dw <= 0 || dh <= 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (sw == -1)
        sw = m_sourceWidth;
    if (sh == -1)
        sh = m_sourceHeight;
    const QRect source = QRect(sx, sy, sw, sh).intersected(QRect(0, 0, pw, ph));
    if (source.isEmpty())
        return;
    QPainter* painter = backPainter(false);
    if (!painter)
        return;
    const QRect target = FitAspectRect(aspectMode, source.width(), source.height(), dx, dy, dw, dh);
    // At equal sizes the direct copy is tried first. QPainter takes over only when copyUnscaled
    // declines.
    if (target.size() == source.size() &&
        copyUnscaled(*pixels, pw * 4, source, target.topLeft(), true))
        return;
    // BGRA bytes are Qt's RGB32 on a little-endian machine; the pixels are not copied.
    const QImage picture(*pixels, pw, ph, pw * 4, QImage::Format_RGB32);
    if (target.size() == source.size()) {
        painter->drawImage(target.topLeft(), picture, source);
        return;
    }
    // Smoothing is chosen by smoothFrames() for each scaled frame.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smoothFrames());
    painter->drawImage(target, picture, source);
}

// Every caller holds m_lock and has already checked image for null. Equal sizes are copied pixel
// for pixel. Otherwise the scaled result is kept in the image's own cache, keyed by source
// rectangle and target size, with the most recently used entry first.
void CPainterVRender::drawImageRect(HVIMAGE image, const QRect& target, const QRect& source,
                                    bool smooth)
{
    QPainter* painter = backPainter(false);
    if (!painter || image->image.isNull() || target.isEmpty() || source.isEmpty())
        return;
    if (target.size() == source.size()) {
        // Texts and icons are opaque: copied like pictures, without the painter's set-up.
        const QImage& pixels = image->image;
        // copyUnscaled is used only for RGB32 pixels with the source lying wholly inside the
        // image. Anything else, or a declined copy, goes through drawImage.
        if (pixels.format() == QImage::Format_RGB32 &&
            source.intersected(pixels.rect()) == source &&
            copyUnscaled(pixels.constBits(), int(pixels.bytesPerLine()), source,
                         target.topLeft(), false))
            return;
        painter->drawImage(target.topLeft(), image->image, source);
        return;
    }
    auto& cache = image->scaled;
    auto hit = std::find_if(cache.begin(), cache.end(), [&](const VRENDERIMAGE::SCALED& s) {
        return s.source == source && s.size == target.size();
    });
    if (hit == cache.end()) {
        VRENDERIMAGE::SCALED scaled;
        scaled.source = source;
        scaled.size = target.size();
        // Smooth or fast scaling is fixed when the entry is made, and the key does not include it.
        scaled.image = image->image.copy(source).scaled(target.size(), Qt::IgnoreAspectRatio,
                                                        smooth ? Qt::SmoothTransformation
                                                               : Qt::FastTransformation);
        // New entries go to the front, and the least recently used one is dropped once the cache
        // grows past kScaledImageCacheSize.
        cache.insert(cache.begin(), std::move(scaled));
        if (cache.size() > size_t(ScreenLimits::kScaledImageCacheSize))
            cache.pop_back();
        hit = cache.begin();
    } else if (hit != cache.begin()) {
        // Moves the hit to the front and keeps the others in order: [A, B, C] with a hit on C
        // becomes [C, A, B].
        std::rotate(cache.begin(), hit, hit + 1);
        hit = cache.begin();
    }
    painter->drawImage(target.topLeft(), hit->image);
}

// Returns 1 for a null image and 0 otherwise. The source defaults to the source size, clipped to
// the image, and is scaled smoothly into the rectangle FitAspectRect gives for a 4 x 3 picture in
// the box.
int CPainterVRender::drawImageFit(HVIMAGE image, int x, int y, int width, int height, int sx,
                                  int sy, int sw, int sh)
{
    if (!image)
        return 1;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (sw == -1)
        sw = m_sourceWidth;
    if (sh == -1)
        sh = m_sourceHeight;
    const QRect source =
        QRect(sx, sy, sw, sh).intersected(QRect(0, 0, image->width, image->height));
    drawImageRect(image, FitAspectRect(2, 4, 3, x, y, width, height), source, true);
    return 0;
}

// When scaleImageAt() holds, the top-left sw x sh pixels are stretched to width x height.
// Otherwise the top-left width x height pixels are copied unscaled, clipped to the image: a 100 x
// 50 image asked at 200 x 80 draws 100 x 50 at (x, y).
int CPainterVRender::drawImageAt(HVIMAGE image, int sw, int sh, int x, int y, int width, int height)
{
    if (!image)
        return 1;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (scaleImageAt()) {
        if (sw == -1)
            sw = m_sourceWidth;
        if (sh == -1)
            sh = m_sourceHeight;
        const QRect source =
            QRect(0, 0, sw, sh).intersected(QRect(0, 0, image->width, image->height));
        drawImageRect(image, QRect(x, y, width, height), source, false);
        return 0;
    }
    // Unscaled copy of the top-left width x height pixels.
    const QRect source =
        QRect(0, 0, width, height).intersected(QRect(0, 0, image->width, image->height));
    drawImageRect(image, QRect(QPoint(x, y), source.size()), source, false);
    return 0;
}

// The colour is whatever textImageColour() returns, read under the lock.
void CPainterVRender::createTextImage(HVIMAGE* slot, const char* text, int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    makeTextImage(slot, text, textImageColour(), width, height);
}

void CPainterVRender::createTextImageInColour(HVIMAGE* slot, const char* text, int red, int green,
                                              int blue, int* width, int* height)
{
    // Decode threads call this while the render thread draws: the glyphs are laid out and
    // painted without the renderer lock, which is taken only to look up and store the image.
    if (!slot)
        return;
    const QRgb colour = qRgb(red, green, blue);
    const QString string = QString::fromUtf8(text ? text : "");
    QFont font;
    std::uint64_t fontSerial = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Only the reuse check and the copy of the font happen under the lock. The serial is
        // captured with the font, so if setFont runs meanwhile, the new image carries the old
        // serial and is repainted on the next call.
        if (keepTextImage(*slot, string, colour, width, height))
            return;
        font = m_font;
        fontSerial = m_fontSerial;
    }
    auto made = std::make_unique<VRENDERIMAGE>();
    paintText(made.get(), font, string, colour);
    made->fontSerial = fontSerial;
    VRENDERIMAGE* image = made.get();
    if (width)
        *width = image->width;
    if (height)
        *height = image->height;
    std::unique_ptr<VRENDERIMAGE> old; // freed after the lock is let go
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (*slot)
        old = forgetImage(*slot);
    // The image is registered only now, so no other thread can see it while it is painted.
    m_images.emplace(image, std::move(made));
    *slot = image;
}

// The width is the string's advance, or 0 when the string is empty. The height is the font's line
// height, so empty text gets a height but no pixels, and drawImageRect then skips the null image.
// Text is centred on black.
CTextImageCache::TEXTIMAGE CPainterVRender::PaintTextImage(const QFont& font, const QString& string,
                                                           QRgb colour)
{
    const QFontMetrics metrics(font);
    CTextImageCache::TEXTIMAGE made;
    made.width = string.isEmpty() ? 0 : metrics.horizontalAdvance(string);
    made.height = metrics.height();
    if (made.width > 0 && made.height > 0) {
        made.image = QImage(made.width, made.height, QImage::Format_RGB32);
        made.image.fill(Qt::black);
        QPainter painter(&made.image);
        painter.setFont(font);
        painter.setPen(QColor(colour));
        painter.drawText(made.image.rect(), Qt::AlignCenter, string);
    }
    return made;
}

void CPainterVRender::paintText(VRENDERIMAGE* image, const QFont& font, const QString& string,
                                QRgb colour)
{
    // Every cell of a wall shows the same date: painted once, the pixels shared.
    const CTextImageCache::TEXTIMAGE made = CTextImageCache::Shared().Get(
        font, string, colour, [&] { return PaintTextImage(font, string, colour); });
    // The text and colour are stored so keepTextImage can compare them later. The caller stamps
    // the font serial.
    image->isText = true;
    image->text = string;
    image->textColour = colour;
    image->width = made.width;
    image->height = made.height;
    image->image = made.image;
}

bool CPainterVRender::keepTextImage(HVIMAGE old, const QString& string, QRgb colour, int* width,
                                    int* height) const
{
    // The same text, colour and font give the same pixels: keep the image.
    if (!old || !old->isText || old->text != string || old->textColour != colour ||
        old->fontSerial != m_fontSerial)
        return false;
    if (width)
        *width = old->width;
    if (height)
        *height = old->height;
    return true;
}

// Callers hold m_lock. Unlike the colour variant, the old image is freed at once under the lock
// and the new one is painted there too.
void CPainterVRender::makeTextImage(HVIMAGE* slot, const char* text, QRgb colour, int* width,
                                    int* height)
{
    if (!slot)
        return;
    const QString string = QString::fromUtf8(text ? text : "");
    if (keepTextImage(*slot, string, colour, width, height))
        return;
    if (*slot)
        forgetImage(*slot);
    VRENDERIMAGE* image = newImage();
    paintText(image, m_font, string, colour);
    image->fontSerial = m_fontSerial;
    *slot = image;
    if (width)
        *width = image->width;
    if (height)
        *height = image->height;
}

void CPainterVRender::setFont(const char* /*name*/, int height)
{
    // The on-screen font is the platform's DejaVu Sans whatever name the caller gives.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_font = QFont(QString::fromLatin1(ScreenLimits::kTextFontFamily));
    m_font.setPixelSize(height > 0 ? height : ScreenLimits::kTextFontHeight);
    // Bumping the serial makes keepTextImage refuse every existing text image, so each is
    // repainted with the new font when next requested.
    ++m_fontSerial;
}

void CPainterVRender::clear(int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const QSize size = backSize();
    // backPainter is told whether the fill covers the whole surface.
    QPainter* painter = backPainter(width >= size.width() && height >= size.height());
    if (painter)
        painter->fillRect(QRect(0, 0, width, height), Qt::black);
}

// Black is filled wherever none of the keep rectangles lie. With a count of 0 the whole surface is
// filled.
void CPainterVRender::clearOutside(const QRect* keep, int count)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QRegion black(QRect(QPoint(0, 0), backSize()));
    for (int i = 0; i < count; ++i)
        black -= keep[i];
    QPainter* painter = backPainter(true);
    if (!painter)
        return;
    for (const QRect& rect : black)
        painter->fillRect(rect, Qt::black);
}

// Without a window both outputs are 0, and null outputs are skipped.
void CPainterVRender::getWindowSize(int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int w = 0;
    int h = 0;
    if (m_window)
        m_window->getWindowSize(&w, &h);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

void CPainterVRender::setOverlay1(HVIMAGE* image, int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only the handle is stored. If the image is released, forgetImage empties this slot, and a
    // null pointer leaves the overlay empty.
    m_overlays[0] = {image ? *image : nullptr, width, height};
}

void CPainterVRender::setOverlay2(HVIMAGE* image, int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_overlays[1] = {image ? *image : nullptr, width, height};
}

void CPainterVRender::setOverlay3(HVIMAGE* image, int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_overlays[2] = {image ? *image : nullptr, width, height};
}

// Writes the outputs that are not null.
static void overlaySize(int w, int h, int* width, int* height)
{
    if (width)
        *width = w;
    if (height)
        *height = h;
}

void CPainterVRender::getOverlay1Size(int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    overlaySize(m_overlays[0].width, m_overlays[0].height, width, height);
}

void CPainterVRender::getOverlay2Size(int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    overlaySize(m_overlays[1].width, m_overlays[1].height, width, height);
}

void CPainterVRender::getOverlay3Size(int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    overlaySize(m_overlays[2].width, m_overlays[2].height, width, height);
}

// An overlay picture drawn whole against the window edges its alignment names.
void CPainterVRender::drawOverlay(const OVERLAY& o, Qt::Alignment at)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!o.image)
        return;
    int w = 0, h = 0;
    getWindowSize(&w, &h);
    // Left and top are tested before right and bottom. With a window 800 wide and an overlay 200
    // wide, right alignment gives x = 600 and centring gives x = 300. An overlay wider than the
    // window gets a negative x.
    const int x = (at & Qt::AlignLeft)    ? 0
                  : (at & Qt::AlignRight) ? w - o.width
                                          : (w - o.width) / 2;
    const int y = (at & Qt::AlignTop)      ? 0
                  : (at & Qt::AlignBottom) ? h - o.height
                                           : (h - o.height) / 2;
    drawImageRect(o.image, QRect(x, y, o.width, o.height),
                  QRect(0, 0, o.image->width, o.image->height), true);
}

void CPainterVRender::drawOverlay1()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Overlay 1 sits centred on the left edge, overlay 2 at the bottom centre, and overlay 3 at
    // the bottom right.
    drawOverlay(m_overlays[0], Qt::AlignLeft | Qt::AlignVCenter);
}

void CPainterVRender::drawOverlay2()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    drawOverlay(m_overlays[1], Qt::AlignHCenter | Qt::AlignBottom);
}

void CPainterVRender::drawOverlay3()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    drawOverlay(m_overlays[2], Qt::AlignRight | Qt::AlignBottom);
}

// A width or height of -1 in drawFrame, createBitmap, drawImageFit and drawImageAt stands for
// these values.
void CPainterVRender::setSourceSize(int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_sourceWidth = width;
    m_sourceHeight = height;
}

void CPainterVRender::getSourceSize(int* width, int* height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    overlaySize(m_sourceWidth, m_sourceHeight, width, height);
}

void CPainterVRender::drawRect(int x, int y, int width, int height, int red, int green, int blue)
{
    if (width <= 0 || height <= 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QPainter* painter = backPainter(false);
    if (!painter)
        return;
    // Draws only the outline. An empty or negative size returns before locking.
    outlineRect(painter, QRect(x, y, width, height), QColor(red, green, blue));
}

QPainter* CPainterVRender::beginPainter(QPaintDevice* device)
{
    // Destroying the previous painter, if any, ends it. The remembered clip is reapplied so it
    // also holds for the new painter.
    m_painter = std::make_unique<QPainter>(device);
    if (m_clipped)
        m_painter->setClipRect(m_clip);
    return m_painter.get();
}

void CPainterVRender::endPainter()
{
    if (!m_painter)
        return;
    // The painter is ended explicitly before it is destroyed. Without a painter this does nothing.
    m_painter->end();
    m_painter.reset();
}

void CPainterVRender::setClipRect(const QRect* rect)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A null rectangle turns clipping off. The setting is kept for later painters and also applied
    // to the current one.
    m_clipped = rect != nullptr;
    if (rect)
        m_clip = *rect;
    if (!m_painter)
        return;
    if (rect)
        m_painter->setClipRect(*rect);
    else
        m_painter->setClipping(false);
}

void CPainterVRender::outlineRect(QPainter* painter, const QRect& rect, const QColor& colour)
{
    // Four one-pixel fills: the raster engine strokes outlines far more slowly than it fills,
    // and every cell draws a frame on every tick.
    const int right = rect.x() + rect.width() - 1;
    const int bottom = rect.y() + rect.height() - 1;
    painter->fillRect(QRect(rect.x(), rect.y(), rect.width(), 1), colour);
    painter->fillRect(QRect(rect.x(), bottom, rect.width(), 1), colour);
    painter->fillRect(QRect(rect.x(), rect.y(), 1, rect.height()), colour);
    painter->fillRect(QRect(right, rect.y(), 1, rect.height()), colour);
}

void CPainterVRender::drawLine(int x1, int y1, int x2, int y2, int red, int green, int blue,
                               bool dotted)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QPainter* painter = backPainter(false);
    if (!painter)
        return;
    // A width of 0 is Qt's cosmetic pen: one pixel wide whatever the transform.
    QPen pen(QColor(red, green, blue), 0);
    // A line is dotted only when the caller asks for it and dottedLines() also allows it.
    pen.setStyle(dotted && dottedLines() ? Qt::DotLine : Qt::SolidLine);
    painter->setPen(pen);
    painter->drawLine(x1, y1, x2, y2);
}

void CPainterVRender::setTextColor(int red, int green, int blue)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Only stored here. Fills and outlines take their own colours.
    m_textColour = qRgb(red, green, blue);
}

void CPainterVRender::fillRect(int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QPainter* painter = backPainter(false);
    // The fill is always black, whatever the text colour.
    if (painter)
        painter->fillRect(QRect(x, y, width, height), Qt::black);
}
