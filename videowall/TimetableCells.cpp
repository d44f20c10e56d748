/*
 * Computes the geometry and day arithmetic that the timetable grid and its time ruler share, so
 * both place a minute at the same pixel. window picks [start, end) from the zoom and the indicator
 * minute, labels names that window, and makeTimeCells lays the labels across the minute area.
 * DayView zooms and moves the grid's window; the widget rebuilds its layout after each change.
 */
#include "videowall/TimetableCells.h"

#include "app/PackedDate.h"

#include <QDate>
#include <QPainter>
#include <QWidget>

#include <algorithm>

void CTitleCell::draw(QPainter& painter) const
{
    // save and restore keep the pen from carrying over to the next cell drawn with the same
    // painter.
    painter.save();
    painter.setPen(QPen(color));
    painter.drawText(QRect(x, y, width, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

namespace timetable {

void setBackground(QWidget* widget)
{
    widget->setBackgroundRole(QPalette::Base);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, kBackground);
    palette.setColor(QPalette::Window, kBackground);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

int channelTitleWidth(const QFontMetrics& metrics)
{
    return metrics.horizontalAdvance(QStringLiteral("ch 64")) + 8;
}

int channelRowHeight(const QFontMetrics& metrics)
{
    return metrics.height() + 8;
}

int timeLabelWidth(const QFontMetrics& metrics)
{
    return metrics.horizontalAdvance(QStringLiteral("23:59"));
}

int rulerHeight(const QFontMetrics& metrics)
{
    return metrics.height() + 4;
}

namespace {

int windowLength(int zoom)
{
    // Window lengths in minutes: zoom 0 shows the whole day, 1 twelve hours, 2 six hours, 3 one
    // hour; the zoom is clamped to 0..kMaxZoom before indexing.
    static const int kLength[] = {1440, 720, 360, 60};
    return kLength[zoom < 0 ? 0 : zoom > kMaxZoom ? kMaxZoom : zoom];
}

QString hhmm(int hour, int minute)
{
    return QString::asprintf("%02d:%02d", hour, minute);
}

} // namespace

void window(int zoom, int minute, int* start, int* end)
{
    const int length = windowLength(zoom);
    // A minute outside the day (a bad indicator) shows the window that holds the day's edge.
    const int m = minute < 0 ? 0 : minute >= kDayMinutes ? kDayMinutes - 1 : minute;
    *start = m / length * length;
    *end = *start + length;
}

QStringList labels(int zoom, int start, int end)
{
    const int h0 = start / 60;
    // Example for zoom 2, window 360..720: 06:00, 07:30, 09:00, 10:30, 11:59. Zooms outside 1..3
    // get the whole-day labels.
    switch (zoom) {
    case 1:
        return {hhmm(h0, 0), hhmm(h0 + 3, 0), hhmm(h0 + 6, 0), hhmm(h0 + 9, 0), hhmm(h0 + 11, 59)};
    case 2: {
        QStringList out;
        for (int i = 0; i < 4; ++i)
            out << hhmm((start + 90 * i) / 60, i % 2 ? 30 : 0);
        out << hhmm(end / 60 - 1, 59);
        return out;
    }
    case 3:
        return {hhmm(h0, 0), hhmm(h0, 15), hhmm(h0, 30), hhmm(h0, 45), hhmm(h0, 59)};
    default:
        return {QStringLiteral("00:00"), QStringLiteral("06:00"), QStringLiteral("12:00"),
                QStringLiteral("18:00"), QStringLiteral("23:59")};
    }
}

int addDays(int yyyymmdd, int days)
{
    const QDate date =
        QDate(yyyymmdd / 10000, yyyymmdd % 10000 / 100, yyyymmdd % 100).addDays(days);
    // A day that is not a valid date, or a result outside QDate's range, yields 0.
    if (!date.isValid())
        return 0;
    return packDate(date);
}

bool DayView::zoomIn()
{
    if (zoom >= kMaxZoom)
        return false;
    ++zoom;
    return true;
}

void DayView::zoomOut()
{
    if (zoom > 0)
        --zoom;
}

// Returns true when the day changed. From the day's first window it goes to the previous day's
// last window, else to the window before the current minute's. Example: zoom 3, minute 125 moves
// to 60. The caller must rebuild the window afterwards.
bool DayView::movePrev()
{
    const int length = windowLength(zoom);
    if (windowStart == 0) {
        date = addDays(date, -1);
        minute = kDayMinutes - length; // the day's last window
        return true;
    }
    minute = std::max(0, minute / length * length - length);
    return false;
}

bool DayView::moveNext()
{
    if (windowEnd >= kDayMinutes) {
        date = addDays(date, 1);
        minute = 0;
        return true;
    }
    minute = windowEnd;
    return false;
}

// Labels sit a quarter of the minute area apart from the title column's edge; only the gap after
// the fourth differs. Example: step 110, zoom 3: 110*59/60 is 108, so the fifth label's right edge
// lands 108 pixels after the fourth's left edge.
template <class Cell>
TimeRow makeTimeCells(std::vector<std::unique_ptr<Cell>>* cells, const QFontMetrics& metrics,
                      int widgetWidth, int zoom, int minute, int labelHeight)
{
    // Integer parts of the last-label correction F per zoom.
    static const int kDivisor[] = {360, 180, 30, 60};
    cells->clear();
    const int titleWidth = channelTitleWidth(metrics);
    const int labelWidth = timeLabelWidth(metrics);
    TimeRow row;
    row.gridLeft = titleWidth;
    row.gridWidth = static_cast<float>(widgetWidth - titleWidth - 8);
    const int step = static_cast<int>(row.gridWidth * 0.25f);
    window(zoom, minute, &row.windowStart, &row.windowEnd);
    const QStringList texts = labels(zoom, row.windowStart, row.windowEnd);
    const int z = zoom < 0 ? 0 : zoom > kMaxZoom ? kMaxZoom : zoom;
    int x = titleWidth;
    for (int i = 0; i < texts.size(); ++i) {
        auto cell = std::make_unique<Cell>();
        cell->text = texts[i];
        cell->x = x;
        cell->y = 0;
        cell->width = labelWidth;
        cell->height = labelHeight;
        cells->push_back(std::move(cell));
        x += i == 3 ? step * (kDivisor[z] - 1) / kDivisor[z] - labelWidth : step;
    }
    return row;
}

// Explicit instantiations, since the template is defined here and not in the header.
template TimeRow makeTimeCells<CTitleCell>(std::vector<std::unique_ptr<CTitleCell>>*,
                                           const QFontMetrics&, int, int, int, int);
template TimeRow makeTimeCells<CTitleCell2>(std::vector<std::unique_ptr<CTitleCell2>>*,
                                            const QFontMetrics&, int, int, int, int);

} // namespace timetable
