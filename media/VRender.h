#pragma once

#include <QRect>
#include <QRegion>

class IRenderWindow;

// An image made by a renderer (loaded file, off-screen bitmap or rendered text). Callers hold
// it as an opaque handle and give it back to the renderer that made it.
struct VRENDERIMAGE;
using HVIMAGE = VRENDERIMAGE*;

// The drawing layer under the screen manager: a back buffer of the window's size that the
// render thread draws into and then presents. The buffer keeps its pixels from one cycle to the
// next, so a cycle may redraw only what changed. Coordinates are window pixels; colours are
// 0..255 components.
class IVRender
{
public:
    virtual ~IVRender() = default;

    virtual bool init(IRenderWindow* window) = 0;
    virtual bool createSurface() = 0;
    // Loads a picture file; flag is not used. Null when the file cannot be read.
    virtual HVIMAGE loadImage(const char* path, int flag, int* width, int* height) = 0;
    // An off-screen bitmap; -1 means the source size.
    virtual HVIMAGE createBitmap(int width, int height) = 0;
    virtual void releaseImage(HVIMAGE* image) = 0;
    // Draws the region (sx, sy, sw, sh) of a 32-bit BGRA picture of pw x ph pixels (stride
    // pw * 4) into the destination rectangle under the aspect mode (0 stretch, 1 source aspect,
    // 2 4:3, 3 16:9, other positive 1:1). A picture exactly the size of its fitted rectangle is
    // copied without scaling. cellImage is not used.
    virtual void drawFrame(HVIMAGE cellImage, int sx, int sy, int sw, int sh, int pw, int ph,
                           const unsigned char** pixels, int dx, int dy, int dw, int dh,
                           int aspectMode) = 0;
    // Draws an image fitted at 4:3 into the rectangle; -1 source sizes mean the source size.
    // Returns 1 (nothing drawn) for a null image, else 0.
    virtual int drawImageFit(HVIMAGE image, int x, int y, int width, int height, int sx, int sy,
                             int sw, int sh) = 0;
    // Shows the whole back buffer.
    virtual void present() = 0;
    // Shows the back buffer of which only the region changed since the last present; nothing
    // is shown when nothing was drawn.
    virtual void presentRegion(const QRegion& changed) = 0;
    // Holds the back buffer for one drawing cycle, up to the next present, so that its window
    // shows whole cycles only. Called before any other lock of the drawing path is taken (the
    // screen manager's excepted); drawing without it holds the buffer from the first drawing.
    virtual void lockBackBuffer() = 0;
    // False when the back buffer no longer holds what was last presented (made anew, resized,
    // device lost): the next cycle must draw all of it.
    virtual bool backBufferKept() = 0;
    // Keeps drawing inside the rectangle until called with null.
    virtual void setClipRect(const QRect* rect) = 0;
    virtual void release() = 0;
    virtual void releaseDevice() = 0;
    // Draws an image at a position; returns 1 for a null image, else 0.
    virtual int drawImageAt(HVIMAGE image, int sw, int sh, int x, int y, int width, int height) = 0;
    // Renders a text into a new image in *image (replacing the old one); out: its size.
    virtual void createTextImage(HVIMAGE* image, const char* text, int* width, int* height) = 0;
    virtual void setFont(const char* name, int height) = 0;
    virtual void clear(int width, int height) = 0;
    virtual void getWindowSize(int* width, int* height) = 0;
    virtual void resizeSurface(int width, int height) = 0;
    virtual void drawFocusRect(int x, int y, int width, int height) = 0;
    virtual void setOverlay1(HVIMAGE* image, int width, int height) = 0;
    virtual void setOverlay2(HVIMAGE* image, int width, int height) = 0;
    virtual void setOverlay3(HVIMAGE* image, int width, int height) = 0;
    virtual void getOverlay3Size(int* width, int* height) = 0;
    virtual void drawOverlay2() = 0;
    virtual void drawOverlay1() = 0;
    virtual void drawOverlay3() = 0;
    virtual void getOverlay2Size(int* width, int* height) = 0;
    virtual void getOverlay1Size(int* width, int* height) = 0;
    virtual void setSourceSize(int width, int height) = 0;
    virtual void getSourceSize(int* width, int* height) = 0;
    virtual void drawRect(int x, int y, int width, int height, int red, int green, int blue) = 0;
    virtual void drawLine(int x1, int y1, int x2, int y2, int red, int green, int blue,
                          bool dotted) = 0;
    virtual void setTextColor(int red, int green, int blue) = 0;
    virtual void fillRect(int x, int y, int width, int height) = 0;
    // Fills the back buffer black outside the given rectangles, which the caller repaints
    // completely in this cycle itself; like clear, but each pixel is written once.
    virtual void clearOutside(const QRect* keep, int count) = 0;
    // createTextImage in a given colour, leaving the renderer's text colour alone. Unlike the
    // drawing operations it may be called from any thread: cells render the texts of a new
    // picture on the decode thread so that the render tick only copies them.
    virtual void createTextImageInColour(HVIMAGE* image, const char* text, int red, int green,
                                         int blue, int* width, int* height) = 0;
};

// Makes a renderer: type 1 the raster ("GDI") renderer, 2 the accelerated ("Direct2D") one.
// Returns false only for another type; *render is null if the object could not be made.
bool CreateVRender(IVRender** render, int type);

// The rectangle a picture of srcWidth x srcHeight takes inside (x, y, width, height) under an
// aspect mode of drawFrame. Mode 2 is also the 4:3 fit of drawImageFit.
QRect FitAspectRect(int mode, int srcWidth, int srcHeight, int x, int y, int width, int height);
