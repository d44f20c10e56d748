// The playback timetable's repaint: TimetableWidget::redraw at zoom 0 with 32 channels at 1400 px
// width, next to a reference in the same run that fills an image of the same size with the
// background and paints the same 46,080 minute rectangles one by one with QPainter::fillRect.
// Printed per day map (a realistic one with recording runs of minutes to hours, and one that
// changes every minute): both medians and their ratio; then the cost of one cursor step.
//
// Run: build/bench/TimetableBench [--rounds N]
#include "videowall/TimetableWidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1400;
constexpr int kChannels = 32;

double medianMs(int rounds, const std::function<void()>& work)
{
    work(); // warm-up
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QColor colourOf(unsigned char b)
{
    if (b & 0x04)
        return Qt::green;
    if (b & (0x08 | 0x10))
        return Qt::red;
    return b ? QColor(Qt::yellow) : QColor(Qt::lightGray);
}

// Recording runs of 5 minutes to 3 hours, gaps between, marks as a recorder writes them.
void fillRealistic(TIMETABLEDATA* map)
{
    unsigned seed = 2026;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const unsigned char marks[] = {0x01, 0x02, 0x04, 0x08, 0x10};
    for (int c = 0; c < kChannels; ++c) {
        int m = static_cast<int>(next() % 120);
        while (m < 1440) {
            const int length = 5 + static_cast<int>(next() % 180);
            const unsigned char mark = marks[next() % 5];
            for (int k = 0; k < length && m < 1440; ++k, ++m)
                map->minutes[m][c] = mark;
            m += static_cast<int>(next() % 90);
        }
    }
}

void fillEveryMinute(TIMETABLEDATA* map)
{
    const unsigned char marks[] = {0x00, 0x01, 0x04, 0x08};
    for (int m = 0; m < 1440; ++m)
        for (int c = 0; c < kChannels; ++c)
            map->minutes[m][c] = marks[(m + c) % 4];
}

// The reference: every minute of every row painted by itself.
void paintReference(QImage* image, const TimetableWidget& grid, const TIMETABLEDATA& map)
{
    image->fill(QColor(40, 40, 40));
    QPainter painter(image);
    const float px = grid.gridWidth() / 1440.0f;
    const float rowHeight = float(image->height()) / kChannels;
    const int barWidth = static_cast<int>(std::ceil(px));
    const int barHeight = static_cast<int>(std::ceil(rowHeight * 0.5f));
    float rowTop = 0;
    for (int c = 0; c < kChannels; ++c, rowTop += rowHeight) {
        float left = grid.gridLeft();
        const int y = static_cast<int>(rowTop + rowHeight * 0.25f);
        for (int m = 0; m < 1440; ++m, left += px)
            painter.fillRect(static_cast<int>(left), y, barWidth, barHeight,
                             colourOf(map.minutes[m][c]));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rounds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(3, std::atoi(argv[i + 1]));

    TimetableWidget grid;
    grid.resize(kWidth, 400);
    grid.setChannelCount(kChannels);
    grid.setIndicator(600, 20260315);
    QImage reference(grid.width(), grid.height(), QImage::Format_RGB32);
    std::printf("timetable %d x %d px, %d channels, zoom %d, %d rounds (median ms)\n", grid.width(),
                grid.height(), kChannels, grid.getZoom(), rounds);

    const struct
    {
        const char* name;
        void (*fill)(TIMETABLEDATA*);
        double target;
    } maps[] = {{"realistic", fillRealistic, 0.5}, {"every-minute", fillEveryMinute, 1.1}};
    for (const auto& map : maps) {
        std::memset(grid.timetable()->minutes, 0, sizeof grid.timetable()->minutes);
        grid.timetable()->channelCount = kChannels;
        map.fill(grid.timetable());
        const double redraw = medianMs(rounds, [&] { grid.redraw(); });
        const double painted =
            medianMs(rounds, [&] { paintReference(&reference, grid, *grid.timetable()); });
        const double ratio = redraw / painted;
        std::printf("%-12s redraw %.3f ms, reference fillRect %.3f ms\n", map.name, redraw,
                    painted);
        std::printf("%-12s ratio %.3f (target <= %.1f: %s)\n", map.name, ratio, map.target,
                    ratio <= map.target ? "met" : "missed");
    }

    // One cursor step: the next minute, as the one-second timer moves it.
    std::memset(grid.timetable()->minutes, 0, sizeof grid.timetable()->minutes);
    fillRealistic(grid.timetable());
    int minute = 600;
    const double step = medianMs(rounds, [&] {
        minute = minute >= 1439 ? 0 : minute + 1;
        grid.setIndicator(minute, 20260315);
    });
    std::printf("cursor step (realistic map) %.3f ms\n", step);
    return 0;
}
