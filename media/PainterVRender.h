#pragma once

#include "media/TextImageCache.h"
#include "media/VRender.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// The drawing operations shared by both renderers, written on QPainter. A subclass provides the
// back buffer (raster image or OpenGL frame buffer) and says where the two kinds differ.
// Every operation runs under the renderer's recursive lock.
class CPainterVRender : public IVRender
{
public:
    ~CPainterVRender() override;

    bool init(IRenderWindow* window) override;
    HVIMAGE loadImage(const char* path, int flag, int* width, int* height) override;
    HVIMAGE createBitmap(int width, int height) override;
    void releaseImage(HVIMAGE* image) override;
    void drawFrame(HVIMAGE cellImage, int sx, int sy, int sw, int sh, int pw, int ph,
                   const unsigned char** pixels, int dx, int dy, int dw, int dh,
                   int aspectMode) override;
    int drawImageFit(HVIMAGE image, int x, int y, int width, int height, int sx, int sy, int sw,
                     int sh) override;
    int drawImageAt(HVIMAGE image, int sw, int sh, int x, int y, int width, int height) override;
    void createTextImage(HVIMAGE* image, const char* text, int* width, int* height) override;
    void setFont(const char* name, int height) override;
    void clear(int width, int height) override;
    void getWindowSize(int* width, int* height) override;
    void setOverlay1(HVIMAGE* image, int width, int height) override;
    void setOverlay2(HVIMAGE* image, int width, int height) override;
    void setOverlay3(HVIMAGE* image, int width, int height) override;
    void getOverlay3Size(int* width, int* height) override;
    void drawOverlay2() override;
    void drawOverlay1() override;
    void drawOverlay3() override;
    void getOverlay2Size(int* width, int* height) override;
    void getOverlay1Size(int* width, int* height) override;
    void setSourceSize(int width, int height) override;
    void getSourceSize(int* width, int* height) override;
    void drawRect(int x, int y, int width, int height, int red, int green, int blue) override;
    void drawLine(int x1, int y1, int x2, int y2, int red, int green, int blue,
                  bool dotted) override;
    void setTextColor(int red, int green, int blue) override;
    void fillRect(int x, int y, int width, int height) override;
    void clearOutside(const QRect* keep, int count) override;
    void setClipRect(const QRect* rect) override;
    void createTextImageInColour(HVIMAGE* image, const char* text, int red, int green, int blue,
                                 int* width, int* height) override;

    // Lays out and paints a text image as the renderers show it, bypassing the shared cache.
    static CTextImageCache::TEXTIMAGE PaintTextImage(const QFont& font, const QString& string,
                                                     QRgb colour);

protected:
    CPainterVRender();

    // The painter on the back buffer, begun if needed; null without a surface. wholeClear says
    // that the caller is about to paint the whole buffer, so older content need not be kept.
    virtual QPainter* backPainter(bool wholeClear) = 0;
    // Size of the back buffer (empty without a surface).
    virtual QSize backSize() const = 0;
    // Colour of new text images (the accelerated renderer's text brush differs, see there).
    virtual QRgb textImageColour() const { return m_textColour; }
    // Frames smoothly scaled (raster) or nearest-neighbour (accelerated).
    virtual bool smoothFrames() const = 0;
    // drawImageAt copies unscaled (raster) or scales into the rectangle (accelerated).
    virtual bool scaleImageAt() const = 0;
    // drawLine honours the dotted flag (raster) or always draws solid (accelerated).
    virtual bool dottedLines() const = 0;
    // Copies the source rectangle of an opaque BGRA picture unscaled to a point of the back
    // buffer, inside the clip, while the painter is active; false when the back buffer cannot
    // be written directly (the painter then draws it). stream: write around the cache (large
    // pictures that this thread does not read again).
    virtual bool copyUnscaled(const unsigned char* pixels, int stride, const QRect& source,
                              const QPoint& at, bool stream)
    {
        (void)pixels;
        (void)stride;
        (void)source;
        (void)at;
        (void)stream;
        return false;
    }

    // Begins the painter on the back buffer, clipped as set.
    QPainter* beginPainter(QPaintDevice* device);
    // Ends the painter on the back buffer, if one is active.
    void endPainter();
    static void outlineRect(QPainter* painter, const QRect& rect, const QColor& colour);
    void drawImageRect(HVIMAGE image, const QRect& target, const QRect& source, bool smooth);
    void makeTextImage(HVIMAGE* slot, const char* text, QRgb colour, int* width, int* height);
    // True (size given back) when the slot already shows this text in this colour and font;
    // under m_lock.
    bool keepTextImage(HVIMAGE old, const QString& string, QRgb colour, int* width,
                       int* height) const;
    // A text image from the shared cache, painted there on first use; touches no member, so it
    // needs no renderer lock.
    static void paintText(VRENDERIMAGE* image, const QFont& font, const QString& string,
                          QRgb colour);
    VRENDERIMAGE* newImage();
    // Drops the handle from the renderer; the image itself is given back, so that the caller
    // can free it after letting go of the lock.
    std::unique_ptr<VRENDERIMAGE> forgetImage(HVIMAGE image);

    // m_lock guards every member below; the screen manager also serialises its calls.
    mutable std::recursive_mutex m_lock;
    IRenderWindow* m_window = nullptr;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    QFont m_font;
    std::uint64_t m_fontSerial = 1;
    QRgb m_textColour = 0xFFFFFFFF;
    struct OVERLAY
    {
        HVIMAGE image = nullptr;
        int width = 0;
        int height = 0;
    };
    OVERLAY m_overlays[3];
    std::unique_ptr<QPainter> m_painter; // active on the back buffer between presents
    bool m_clipped = false;
    QRect m_clip;
    // Every handle made by this renderer. Found by address: decode threads replace text
    // images while the render thread draws, so the lock is held as briefly as possible.
    std::unordered_map<const VRENDERIMAGE*, std::unique_ptr<VRENDERIMAGE>> m_images;

private:
    void drawOverlay(const OVERLAY& o, Qt::Alignment at);
};
