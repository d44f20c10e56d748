#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QPainter;

// A label drawn in a rectangle: the channel titles of the grid and the time labels.
class CTitleCell
{
public:
    virtual ~CTitleCell() = default;
    void draw(QPainter& painter) const;

    QString text;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    QColor color = Qt::white;
};

// The ruler's labels: the same record.
class CTitleCell2 : public CTitleCell
{
};

// The play-position bar of the grid.
struct TimetableCursor
{
    int x = 0;
    int y = 0;
    int width = 2;
    int height = 0;
    QColor color = Qt::darkBlue;
    bool dragging = false; // a drag started on the cursor is under way
    int pressX = 0;        // last pointer position seen during a press, drag or click
    int pressY = 0;
};

// Geometry and day arithmetic shared by the grid and the ruler, so that a ruler label always
// stands above the grid minute it names.
namespace timetable {

constexpr int kDayMinutes = 1440;
constexpr int kMaxZoom = 3;
constexpr int kResetDate = 20000000; // the day both widgets show after a disconnection

// Width of the channel title column (and left edge of the minute area).
int channelTitleWidth(const QFontMetrics& metrics);
// Height of one channel row.
int channelRowHeight(const QFontMetrics& metrics);
int timeLabelWidth(const QFontMetrics& metrics);
int rulerHeight(const QFontMetrics& metrics);

// The visible window [start, end) of a zoom around a minute of the day.
void window(int zoom, int minute, int* start, int* end);
// The five labels of the window.
QStringList labels(int zoom, int start, int end);
// yyyymmdd moved by a number of days; 0 for a day that is not a valid date.
int addDays(int yyyymmdd, int days);
// The minute a move to the previous or next window goes to; the day changes when *date does.
int previousMinute(int zoom, int start, int minute, int* date);
int nextMinute(int end, int* date);
// hours * 10000 + minutes * 100 of a minute of the day.
inline int timeOfMinute(int minute)
{
    return minute / 60 * 10000 + minute % 60 * 100;
}

// Lays out the five time labels and the minute area for a widget of the given width:
// x of label 0 is the title column's width; the last label ends at the minute area's right end.
struct TimeRow
{
    float gridLeft = 0;
    float gridWidth = 0;
    int windowStart = 0;
    int windowEnd = kDayMinutes;
};
template <class Cell>
TimeRow makeTimeCells(std::vector<std::unique_ptr<Cell>>* cells, const QFontMetrics& metrics,
                      int widgetWidth, int zoom, int minute, int labelHeight);

} // namespace timetable
