#pragma once

// Tunables of the drawing path: renderers, screen cells and the screen manager.

#include <chrono>
#include <cstdint>

namespace ScreenLimits {

using namespace std::chrono_literals;

constexpr int kMaxScreenCells = 64;                    // cells a screen manager can hold
constexpr int kDefaultScreenMode = 64;                 // mode of a fresh manager (8 x 8)
constexpr int kStatusIconCount = 9;                    // alarm .. event, in load order
constexpr int kTextFontHeight = 10;                    // pixel height of the on-screen text
constexpr const char* kTextFontFamily = "DejaVu Sans"; // the on-screen font on this platform
constexpr int kStatusIconSize = 16;                    // status icons are drawn 16 x 16
constexpr int kStatusIconStrip = 112; // width kept free for the icons at the top right
constexpr int kCaptionMargin = 4;     // distance of texts from the cell edge
constexpr int kPictureTopMargin = 20; // picture area starts this far below the cell top
constexpr int kBlankTopMargin = 18;   // blank image area starts this far below the cell top
constexpr float kDefaultZoomFactor = 2.0f;
constexpr int kMaxZoomFactor = 10;
constexpr float kZoomMapScale = 4.0f; // overview is 1/4 of the cell's width and height
constexpr int kDefaultOsdFlags = 0xFFFFFF;
constexpr int kNeutralColourSetting = 50; // brightness/contrast/hue/saturation that change nothing
constexpr int kScaledImageCacheSize = 4;  // scaled copies kept per loaded image (one per cell size)
constexpr int kTextImageCacheSize = 256; // text images shared by all cells (dates and such)
constexpr int kPtzStatusBit = 0x40000000; // the channel has PTZ
// A picture left unconverted because the cell's previous one was not drawn yet is converted by
// the render tick once no newer picture has come for this long (a bit over one frame at 25 fps).
constexpr std::chrono::milliseconds kPendingPictureAge = 45ms;

// Shown by the video wall when the accelerated renderer cannot start and GDI takes over.
constexpr const char* kAcceleratedFallbackText = "A DX9 is not detected. run GDI mode.";
constexpr const char* kAcceleratedFallbackCaption = "Caution";
// Nice value the render thread asks for (lower runs first); the system grants it only with the
// right to raise priorities, otherwise the thread keeps the process's own.
constexpr int kRenderThreadNice = -5;
// OpenGL renderer names of rasterizers that run on the processor: the accelerated renderer would
// cost more than the raster one there, so it declines them.
constexpr const char* kSoftwareOpenGlNames[] = {"llvmpipe", "softpipe", "swrast",
                                                "Software Rasterizer", "SwiftShader"};
// Set (to anything but "0") to let the accelerated renderer use a software OpenGL anyway.
constexpr const char* kAllowSoftwareOpenGlVariable = "ZUX2_ALLOW_SOFTWARE_OPENGL";

// Renderer kinds of CreateVRender.
constexpr int kRendererGdi = 1;
constexpr int kRendererDirect2D = 2;

} // namespace ScreenLimits
