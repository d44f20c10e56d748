#pragma once

#include "media/ScreenManagerWidget.h"
#include "platform/vendor/VendorTypes.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Shared by the tests of the simulated vendor recorders: the widget screen manager whose cell
// windows the streams draw into, and waiting with the GUI thread's events running.
namespace vendortest {

using namespace std::chrono_literals;

// Whether this build runs under a sanitizer, which slows decoding several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs the GUI thread's events until done() or the limit; true when done.
inline bool waitWithEvents(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QApplication::processEvents();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

inline void runEventsFor(std::chrono::milliseconds time)
{
    waitWithEvents([] { return false; }, time);
}

// A shown 4-cell widget screen manager.
inline std::unique_ptr<CScreenManagerWidget> makeCells()
{
    auto cells = std::make_unique<CScreenManagerWidget>();
    cells->Init(64, nullptr, 704, 576, 0, false, 1);
    cells->CreateScreens(704, 576, "tahoma.ttf");
    cells->Resize(704, 576);
    cells->SetLayout(0, 0, 4);
    cells->resize(704, 576);
    cells->StartRender();
    return cells;
}

inline ZUX2_NATIVE_WINDOW cellWindow(CScreenManagerWidget& cells, int index)
{
    // The screen manager hands X11-sized ids as int: widen without sign extension.
    return ZUX2_NATIVE_WINDOW(uint32_t(cells.GetScreenWindow(index)));
}

inline QImage grabCell(CScreenManagerWidget& cells, int index)
{
    return cells.CellLabel(index)->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Share of pixels that are not (nearly) black.
inline double litShare(const QImage& image)
{
    if (image.isNull())
        return 0;
    long lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]) > 60)
                ++lit;
    }
    return double(lit) / (double(image.width()) * image.height());
}

} // namespace vendortest
