/*
 * Draws the timetable grid: a title column of channel rows, coloured minute bars for each channel
 * over the visible window, and a cursor bar at the indicator minute, all into a pixmap that
 * paintEvent copies out. Layout runs in a fixed order, makeChannelTitle, makeTimeTitle,
 * placeCursor, each guarded by its own built flag, because the window geometry needs the total
 * height and the cursor needs the geometry. Zoom and window moves go through DayView; moves and
 * pointer releases report the minute through changedIndicator, and a release locks pointer input
 * for a short time.
 */
#include "videowall/TimetableWidget.h"

#include "platform/DebugOutput.h"
#include "videowall/WallLimits.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr int kMapChannels = NetworkLimits::kMaxChannels;

int clampChannels(int n)
{
    return std::max(0, std::min(n, kMapChannels));
}

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString channelTitle(int row)
{
    // Titles read "CH 01", "CH 02" and so on, one per row counted from 1.
    return QString::asprintf("%s %02d", "CH", row);
}

} // namespace

TimetableWidget::TimetableWidget(QWidget* parent)
    : QWidget(parent), m_lockTime(WallLimits::kTimetableClickLock)
{
    timetable::setBackground(this);

    for (int row = 1; row <= m_channelCount; ++row)
        m_channelTitles << channelTitle(row);
    makeChannelTitle();
    makeTimeTitle();
    placeCursor();
    // A zeroed map paints every minute light grey.
    std::memset(m_timetable.minutes, 0, sizeof m_timetable.minutes);
    m_timetable.channelCount = m_channelCount;
    redraw();
    connect(&m_delayTimer, SIGNAL(timeout()), this, SLOT(slotBtnDelayTimer()));
}

TimetableWidget::~TimetableWidget() = default;

void TimetableWidget::slotBtnDelayTimer()
{
    m_delayTimer.stop();
    // Ends the click lock; lockedForPointer also calls it when the injected clock says the lock is
    // over.
    m_clickLocked = false;
}

void TimetableWidget::makeChannelTitle()
{
    if (m_channelTitlesBuilt)
        return;
    m_channelCells.clear();
    const QFontMetrics metrics = fontMetrics();
    const int titleWidth = timetable::channelTitleWidth(metrics);
    const int rowHeight = timetable::channelRowHeight(metrics);
    m_gridLeft = titleWidth;
    for (int i = 0; i < m_channelCount; ++i) {
        auto cell = std::make_unique<CTitleCell>();
        cell->x = 0;
        cell->y = i * rowHeight;
        cell->width = titleWidth;
        cell->height = rowHeight;
        // Rows past the end of the title list get a title generated from the row number.
        cell->text = i < m_channelTitles.size() ? m_channelTitles[i] : channelTitle(i + 1);
        m_channelCells.push_back(std::move(cell));
    }
    m_totalHeight = m_channelCount * rowHeight;
    // The height follows the channel count; with no channels it is 0 and redraw leaves an empty
    // pixmap.
    setFixedHeight(m_totalHeight);
    m_channelTitlesBuilt = true;
}

void TimetableWidget::makeTimeTitle()
{
    if (m_timeTitlesBuilt)
        return;
    // The grid has no time row of its own: its labels are zero high and only fix the window.
    const timetable::TimeRow row = timetable::makeTimeCells(&m_timeCells, fontMetrics(), width(),
                                                            m_view.zoom, m_view.minute, 0);
    m_gridWidth = row.gridWidth;
    m_gridTop = 0;
    // Reads m_totalHeight, so makeChannelTitle must have run first.
    m_gridHeight = static_cast<float>(m_totalHeight);
    m_view.windowStart = row.windowStart;
    m_view.windowEnd = row.windowEnd;
    m_timeTitlesBuilt = true;
}

void TimetableWidget::placeCursor()
{
    if (m_cursorPlaced)
        return;
    m_cursorPlaced = true;
    // Example: window 60..120, grid width 600, grid left 50, minute 75: 15 * 600 / 60 + 50 = 200.
    m_cursor.x = static_cast<int>(float(m_view.minute - m_view.windowStart) * m_gridWidth /
                                      float(m_view.windowEnd - m_view.windowStart) +
                                  m_gridLeft);
    m_cursor.y = static_cast<int>(m_gridTop);
    m_cursor.height = static_cast<int>(m_gridHeight);
}

void TimetableWidget::setIndicator(int minute, int date)
{
    m_view.minute = minute;
    m_view.date = date;
    // The window is rebuilt only when the new minute is outside it; the cursor is always placed
    // again.
    if (!m_view.shows(minute)) {
        m_timeTitlesBuilt = false;
        makeTimeTitle();
    }
    m_cursorPlaced = false;
    placeCursor();
    redraw();
}

void TimetableWidget::rebuildAll()
{
    m_channelTitlesBuilt = false;
    m_timeTitlesBuilt = false;
    m_cursorPlaced = false;
    makeChannelTitle();
    makeTimeTitle();
    placeCursor();
}

void TimetableWidget::rebuildWindow()
{
    m_timeTitlesBuilt = false;
    m_cursorPlaced = false;
    makeTimeTitle();
    placeCursor();
    redraw();
}

void TimetableWidget::zoomIn()
{
    if (m_view.zoomIn())
        rebuildWindow();
}

void TimetableWidget::zoomOut()
{
    m_view.zoomOut();
    rebuildWindow();
}

void TimetableWidget::movePrev()
{
    const bool dayChanged = m_view.movePrev();
    rebuildWindow();
    // The minute goes out as timeOfMinute, so minute 75 gives 11500; the date goes out only when
    // the day changed, otherwise 0.
    emit changedIndicator(timetable::timeOfMinute(m_view.minute), dayChanged ? m_view.date : 0);
}

void TimetableWidget::moveNext()
{
    const bool dayChanged = m_view.moveNext();
    rebuildWindow();
    emit changedIndicator(timetable::timeOfMinute(m_view.minute), dayChanged ? m_view.date : 0);
}

void TimetableWidget::setChannelCount(int n)
{
    // Clamped to 0 through the network limit's channel count.
    m_channelCount = clampChannels(n);
    m_channelTitles.clear();
    for (int row = 1; row <= m_channelCount; ++row)
        m_channelTitles << channelTitle(row);
    rebuildAll();
}

void TimetableWidget::clearTimetable()
{
    std::memset(m_timetable.minutes, 0, sizeof m_timetable.minutes);
    redraw();
}

void TimetableWidget::redraw()
{
    const int w = std::max(width(), 1);
    if (m_totalHeight <= 0) {
        m_pixmap = QPixmap();
        update();
        return;
    }
    // The pixmap is reallocated only when its size changes.
    if (m_pixmap.width() != w || m_pixmap.height() != m_totalHeight)
        m_pixmap = QPixmap(w, m_totalHeight);
    m_pixmap.fill(timetable::kBackground);
    QPainter painter(&m_pixmap);
    for (const auto& cell : m_channelCells)
        cell->draw(painter);
    paintBars(painter);
    painter.fillRect(m_cursor.x, m_cursor.y, m_cursor.width, m_cursor.height, m_cursor.color);
    painter.end();
    update();
}

void TimetableWidget::paintBars(QPainter& painter)
{
    const int span = m_view.windowEnd - m_view.windowStart;
    if (m_channelCount <= 0 || span <= 0 || m_gridWidth <= 0)
        return;
    const float pxPerMinute = m_gridWidth / float(span);
    const float rowHeight = m_gridHeight / float(m_channelCount);
    // A map with no count of its own takes the grid's.
    if (m_timetable.channelCount == 0)
        m_timetable.channelCount = m_channelCount;
    // A count from a site or the database is never trusted past the map's 128 channels.
    const int rows = std::min(clampChannels(m_timetable.channelCount), m_channelCount);
    // Bars are a minute wide, rounded up so neighbouring minutes touch; they are half a row high
    // and set a quarter row down, so they sit in the middle of the row.
    const int barWidth = static_cast<int>(std::ceil(pxPerMinute));
    const int barHeight = static_cast<int>(std::ceil(rowHeight * 0.5f));
    const QColor colours[] = {QColor(Qt::lightGray), QColor(Qt::green), QColor(Qt::red),
                              QColor(Qt::yellow)};
    // Bit 0x04 gives green and wins over the others, 0x08 or 0x10 give red, any other non-zero
    // value gives yellow, and zero gives light grey. Example: 0x0C is green.
    auto colourOf = [](uchar b) {
        if (b & 0x04)
            return 1;
        if (b & (0x08 | 0x10))
            return 2;
        return b ? 3 : 0;
    };

    float rowTop = m_gridTop;
    for (int c = 0; c < rows; ++c, rowTop += rowHeight) {
        const int y = static_cast<int>(rowTop + rowHeight * 0.25f);
        // Minutes of one colour in a row are painted as one rectangle: each minute's bar starts
        // at or before the previous bar's end, so the union covers exactly the same pixels as
        // painting them one by one, and a later run still paints over the tail of an earlier.
        float left = m_gridLeft;
        int runColour = -1;
        int runX = 0;
        int runEnd = 0;
        for (int m = m_view.windowStart; m < m_view.windowEnd; ++m, left += pxPerMinute) {
            // The map is indexed by minute of the day first, then by channel.
            const int colour = colourOf(m_timetable.minutes[m][c]);
            const int x = static_cast<int>(left);
            if (colour != runColour) {
                // A run that starts at the same pixel as the next one is wholly painted over
                // by it (narrow minutes): skip it.
                if (runColour >= 0 && x != runX)
                    painter.fillRect(runX, y, runEnd - runX, barHeight, colours[runColour]);
                runColour = colour;
                runX = x;
            }
            runEnd = x + barWidth;
        }
        if (runColour >= 0)
            painter.fillRect(runX, y, runEnd - runX, barHeight, colours[runColour]);
    }
}

void TimetableWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}

void TimetableWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuildAll();
    redraw();
}

bool TimetableWidget::lockedForPointer()
{
    if (!m_clickLocked)
        return false;
    // An injected clock may end the lock before the timer does.
    if (m_clock && m_clock() >= m_lockedUntil) {
        slotBtnDelayTimer();
        return false;
    }
    debugOutput("TimetableWidget >>>>>>>>>>> Timetable Delay.....\r\n");
    return true;
}

// Inverse of placeCursor. Example: with the numbers above, x 200 gives minute 75, and the right
// edge 650 gives 120, which is clamped to 119.
int TimetableWidget::minuteAtX(float x) const
{
    const int minute = static_cast<int>(
        (x - m_gridLeft) * float(m_view.windowEnd - m_view.windowStart) / m_gridWidth +
        float(m_view.windowStart));
    // The right end of the minute area is the window's last minute: no site goes to 24:00.
    return std::max(m_view.windowStart, std::min(minute, m_view.windowEnd - 1));
}

void TimetableWidget::mousePressEvent(QMouseEvent* event)
{
    if (lockedForPointer())
        return;
    if (event->button() != Qt::LeftButton)
        return;
    const int x = event->pos().x();
    const int y = event->pos().y();
    // The hit test includes both edges, so a 2-pixel cursor takes presses on 3 columns.
    if (x >= m_cursor.x && x <= m_cursor.x + m_cursor.width && y >= m_cursor.y &&
        y <= m_cursor.y + m_cursor.height) {
        m_cursor.dragging = true;
        setCursor(Qt::DragMoveCursor);
        m_cursor.pressX = x;
        m_cursor.pressY = y;
    }
}

void TimetableWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (lockedForPointer())
        return;
    if (!m_cursor.dragging)
        return;
    int x = event->pos().x();
    // The drag is kept within the minute area; the minute is read only on release.
    if (x <= m_gridLeft)
        x = static_cast<int>(m_gridLeft);
    else if (x >= m_gridLeft + m_gridWidth)
        x = static_cast<int>(m_gridLeft + m_gridWidth);
    m_cursor.x = x;
    m_cursor.pressX = x;
    m_cursor.pressY = event->pos().y();
    redraw();
}

void TimetableWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (lockedForPointer())
        return;
    // Any release while unlocked starts the lock, whatever the button or position.
    m_clickLocked = true;
    m_lockedUntil = (m_clock ? m_clock() : steadyMs()) + m_lockTime.count();
    m_delayTimer.start(m_lockTime);

    const float x = static_cast<float>(event->pos().x());
    // A drag takes the minute from the cursor's final x; a click inside the minute area moves the
    // cursor there. A release anywhere else leaves the minute as it was but still emits it.
    if (m_cursor.dragging) {
        m_view.minute = minuteAtX(static_cast<float>(m_cursor.x));
    } else if (x >= m_gridLeft && x <= m_gridLeft + m_gridWidth && m_gridWidth > 0) {
        m_cursor.pressX = event->pos().x();
        m_cursor.pressY = event->pos().y();
        m_cursor.x = event->pos().x();
        m_view.minute = minuteAtX(x);
        redraw();
    }
    m_cursor.dragging = false;
    setCursor(Qt::ArrowCursor);
    // Pointer input never changes the day, so the date is always 0.
    emit changedIndicator(timetable::timeOfMinute(m_view.minute), 0);
}
