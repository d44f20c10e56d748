/*
 * Builds a renderer by type number and fits a picture's rectangle inside a destination for an
 * aspect mode.
 */
#include "media/VRender.h"

#include "media/ScreenLimits.h"
#include "media/VRender_D2D_Core.h"
#include "media/VRender_GDI_Core.h"

#include <new>

bool CreateVRender(IVRender** render, int type)
{
    // Allocation failure leaves *render null yet returns true.
    if (type == ScreenLimits::kRendererGdi) {
        *render = new (std::nothrow) VRender_GDI_Core();
        return true;
    }
    if (type == ScreenLimits::kRendererDirect2D) {
        *render = new (std::nothrow) VRender_D2D_Core();
        return true;
    }
    return false;
}

QRect FitAspectRect(int mode, int srcWidth, int srcHeight, int x, int y, int width, int height)
{
    // Mode 0 stretches, and an empty destination has nothing to fit.
    if (mode <= 0 || width <= 0 || height <= 0)
        return QRect(x, y, width, height);
    // Ratios as width / height, and the reverse for destinations taller than wide.
    double ratio = 1.0;
    double inverse = 1.0;
    if (mode == 1) {
        if (srcWidth <= 0 || srcHeight <= 0)
            return QRect(x, y, width, height);
        ratio = double(srcWidth) / srcHeight;
        inverse = double(srcHeight) / srcWidth;
    } else if (mode == 2) {
        ratio = 4.0 / 3.0;
        inverse = 0.75;
    } else if (mode == 3) {
        ratio = 16.0 / 9.0;
        inverse = 0.5625;
    }
    int w = width;
    int h = height;
    // In 1920x1080 with mode 2, w = 1440 and x moves by 240; in 600x800 with mode 3, h = 337 and y
    // moves by 231. Modes above 3 keep ratio 1.
    if (width > height) {
        w = int(height * ratio);
        // Too wide: mode 3 in 1000x900 gives 1600, so w becomes 1000, h 562 and y moves by 169.
        if (w > width) {
            w = width;
            h = int(width / ratio);
            y += (height - h) / 2;
        }
        x += (width - w) / 2;
    } else {
        h = int(width * inverse);
        if (h > height) {
            h = height;
            w = int(height / inverse);
            x += (width - w) / 2;
        }
        y += (height - h) / 2;
    }
    return QRect(x, y, w, h);
}
