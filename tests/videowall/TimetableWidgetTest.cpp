// The timetable grid and its ruler: windows and labels per zoom, moves across days, the pointer
// with its click lock on an injected clock, and the bars read back from grab().

#include "videowall/TimetableWidget.h"
#include "videowall/TimetableTimeTitleWidget.h"

#include "platform/DebugOutput.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Filled by the debug output sink for the whole run and never cleared, so tests compare counts
// before and after an action instead of absolute numbers.
std::mutex g_messagesLock;
std::vector<std::string> g_messages;

// The debugger output's texts.
void keepMessage(const std::string& text)
{
    std::lock_guard<std::mutex> hold(g_messagesLock);
    g_messages.push_back(text);
}

// Counts the messages that contain text anywhere, not only exact matches.
int countMessages(const std::string& text)
{
    std::lock_guard<std::mutex> hold(g_messagesLock);
    int n = 0;
    for (const std::string& m : g_messages)
        n += m.find(text) != std::string::npos;
    return n;
}

const char kLockLine[] = "TimetableWidget >>>>>>>>>>> Timetable Delay.....";

// The label texts in order. One overload is for the grid's CTitleCell list and the other is for
// the ruler's CTitleCell2 list.
QStringList texts(const std::vector<std::unique_ptr<CTitleCell>>& cells)
{
    QStringList out;
    for (const auto& cell : cells)
        out << cell->text;
    return out;
}

QStringList texts(const std::vector<std::unique_ptr<CTitleCell2>>& cells)
{
    QStringList out;
    for (const auto& cell : cells)
        out << cell->text;
    return out;
}

// Grid and ruler are both 1000 wide. The grid reads its time from now through setClock, so tests
// move the click lock on by changing now instead of waiting. The debug sink is installed for each
// test and removed in TearDown.
class Timetable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        grid.resize(1000, 200);
        ruler.resize(1000, 30);
        grid.setClock([this] { return now; });
        setDebugOutputSink(keepMessage);
    }
    void TearDown() override { setDebugOutputSink(nullptr); }

    // Each call zooms further in from wherever the widgets already are, so it gives level zoom
    // only from a fresh fixture.
    void setZoom(int zoom)
    {
        for (int i = 0; i < zoom; ++i) {
            grid.zoomIn();
            ruler.zoomIn();
        }
    }
    void setIndicator(int minute, int date)
    {
        grid.setIndicator(minute, date);
        ruler.setIndicator(minute, date);
    }
    void mouse(QEvent::Type type, int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        // A release reports no buttons held, as Qt does once the button is up; a press or move
        // reports the button.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent event(type, QPointF(x, y), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&grid, &event);
    }
    void click(int x, int y = 10)
    {
        mouse(QEvent::MouseButtonPress, x, y);
        mouse(QEvent::MouseButtonRelease, x, y);
    }
    // grab() renders the widget again on each call, so the pixel reflects the latest state.
    QColor pixel(int x, int y) { return QColor(grid.grab().toImage().pixel(x, y)); }

    qint64 now = 1000000;
    TimetableWidget grid;
    TimetableTimeTitleWidget ruler;
};

// A grid and a ruler driven in step, as the main window drives them.
struct Pair
{
    // Both widgets are zoomed from level 0 and then given the same indicator, so each case starts
    // with grid and ruler on the same window.
    Pair(int zoom, int minute, int date)
    {
        grid.resize(1000, 200);
        ruler.resize(1000, 30);
        for (int i = 0; i < zoom; ++i) {
            grid.zoomIn();
            ruler.zoomIn();
        }
        grid.setIndicator(minute, date);
        ruler.setIndicator(minute, date);
    }
    TimetableWidget grid;
    TimetableTimeTitleWidget ruler;
};

struct WindowCase
{
    int zoom;
    int minute;
    int start;
    int end;
    QStringList labels;
};

TEST_F(Timetable, EachZoomShowsItsWindowAndLabelsOnGridAndRuler)
{
    // The window is the day at zoom 0, then halves, quarters and hours, and it is the span of that
    // size that holds the minute. At zoom 2, minute 465 lies in 465/360 = 1, which is 360..720. At
    // zoom 3, minute 800 gives 780..840. The fifth label is the window's last minute, such as
    // 23:59, not its end.
    const WindowCase cases[] = {
        {0, 910, 0, 1440, {"00:00", "06:00", "12:00", "18:00", "23:59"}},
        {1, 910, 720, 1440, {"12:00", "15:00", "18:00", "21:00", "23:59"}},
        {1, 300, 0, 720, {"00:00", "03:00", "06:00", "09:00", "11:59"}},
        {2, 465, 360, 720, {"06:00", "07:30", "09:00", "10:30", "11:59"}},
        {2, 1439, 1080, 1440, {"18:00", "19:30", "21:00", "22:30", "23:59"}},
        {3, 800, 780, 840, {"13:00", "13:15", "13:30", "13:45", "13:59"}},
        {3, 0, 0, 60, {"00:00", "00:15", "00:30", "00:45", "00:59"}},
    };
    for (const WindowCase& c : cases) {
        Pair pair(c.zoom, c.minute, 20260315);
        TimetableWidget& g = pair.grid;
        TimetableTimeTitleWidget& r = pair.ruler;
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " minute " + std::to_string(c.minute));
        EXPECT_EQ(g.getZoom(), c.zoom);
        EXPECT_EQ(g.windowStart(), c.start);
        EXPECT_EQ(g.windowEnd(), c.end);
        EXPECT_EQ(r.windowStart(), c.start);
        EXPECT_EQ(r.windowEnd(), c.end);
        EXPECT_EQ(texts(g.timeCells()), c.labels);
        EXPECT_EQ(texts(r.timeCells()), c.labels);
        // Label i stands above the grid's minute start + i/4 of the window; the last one ends
        // at the minute area's right end.
        const int step = static_cast<int>(g.gridWidth() * 0.25f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(g.timeCells()[i]->x, static_cast<int>(g.gridLeft()) + i * step);
            EXPECT_EQ(r.timeCells()[i]->x, g.timeCells()[i]->x);
        }
        const auto& last = *r.timeCells()[4];
        // The last label should end at the area's right edge, give or take rounding in its width.
        EXPECT_NEAR(last.x + last.width, g.gridLeft() + g.gridWidth(), step / 30.0 + 4);
        // The cursor stands on its minute.
        const float expectedX =
            float(c.minute - c.start) * g.gridWidth() / float(c.end - c.start) + g.gridLeft();
        EXPECT_EQ(g.cursor().x, static_cast<int>(expectedX));
    }
}

TEST_F(Timetable, ZoomStopsAtItsEndsAndStillRebuildsAtZoomZero)
{
    setIndicator(800, 20260315);
    setZoom(3);
    // Zooming in past 3 leaves the zoom at 3. Four zoom-outs take it from 3 to 0, and the extra
    // one changes nothing; at 0 the labels are built again and end at 23:59.
    grid.zoomIn();
    EXPECT_EQ(grid.getZoom(), 3);
    EXPECT_EQ(grid.windowStart(), 780);
    for (int i = 0; i < 4; ++i)
        grid.zoomOut();
    EXPECT_EQ(grid.getZoom(), 0);
    EXPECT_EQ(grid.windowStart(), 0);
    EXPECT_EQ(grid.windowEnd(), 1440);
    EXPECT_EQ(texts(grid.timeCells()).last(), "23:59");
}

struct MoveCase
{
    int zoom;
    int minute;
    int date;
    bool next;
    int minuteAfter;
    int dateAfter;
    int emittedTime;
    int emittedDate;
};

TEST_F(Timetable, MovesGoToTheNeighbourWindowAndAcrossDays)
{
    // At zoom 0 a move goes to midnight of the neighbour day, across a year end and onto 29
    // February 2024. Inside the same day the emitted date is 0. Times are emitted as hhmmss, so
    // minute 720 gives 120000 and 1380 gives 230000. At zoom 3, minute 1390 moved forward goes to
    // midnight of the next day.
    const MoveCase cases[] = {
        {0, 600, 20260315, false, 0, 20260314, 0, 20260314},
        {0, 600, 20260315, true, 0, 20260316, 0, 20260316},
        {0, 10, 20260101, false, 0, 20251231, 0, 20251231},
        {0, 10, 20241231, true, 0, 20250101, 0, 20250101},
        {0, 10, 20240301, false, 0, 20240229, 0, 20240229},
        {1, 910, 20260315, false, 0, 20260315, 0, 0},
        {1, 300, 20260315, false, 720, 20260314, 120000, 20260314},
        {1, 300, 20260315, true, 720, 20260315, 120000, 0},
        {2, 30, 20260315, false, 1080, 20260314, 180000, 20260314},
        {2, 465, 20260315, false, 0, 20260315, 0, 0},
        {3, 800, 20260315, true, 840, 20260315, 140000, 0},
        {3, 800, 20260315, false, 720, 20260315, 120000, 0},
        {3, 1390, 20260315, true, 0, 20260316, 0, 20260316},
        {3, 5, 20260315, false, 1380, 20260314, 230000, 20260314},
        // The reset day is no date: the moved day reads 0.
        {0, 0, 20000000, true, 0, 0, 0, 0},
    };
    for (const MoveCase& c : cases) {
        Pair pair(c.zoom, c.minute, c.date);
        TimetableWidget& g = pair.grid;
        TimetableTimeTitleWidget& r = pair.ruler;
        // Made after Pair has set up the widgets, so it counts only the move.
        QSignalSpy spy(&g, &TimetableWidget::changedIndicator);
        if (c.next) {
            g.moveNext();
            r.moveNext();
        } else {
            g.movePrev();
            r.movePrev();
        }
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " minute " + std::to_string(c.minute) +
                     (c.next ? " next" : " previous"));
        EXPECT_EQ(g.indicatorMinute(), c.minuteAfter);
        EXPECT_EQ(g.indicatorDate(), c.dateAfter);
        EXPECT_EQ(r.indicatorMinute(), c.minuteAfter);
        EXPECT_EQ(r.indicatorDate(), c.dateAfter);
        EXPECT_EQ(r.windowStart(), g.windowStart());
        EXPECT_LE(g.windowStart(), c.minuteAfter);
        EXPECT_GT(g.windowEnd(), c.minuteAfter);
        // Each move emits changedIndicator exactly once.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.emittedTime);
        EXPECT_EQ(spy.at(0).at(1).toInt(), c.emittedDate);
    }
}

TEST_F(Timetable, TwoPreviousMovesAtZoomOneReachThePreviousDay)
{
    setZoom(1);
    setIndicator(910, 20260315);
    QSignalSpy spy(&grid, &TimetableWidget::changedIndicator);
    // The first move from 910 at zoom 1 goes to minute 0 on the same day and emits date 0. The
    // second goes to the previous day's 720..1440 window and emits 120000.
    grid.movePrev();
    grid.movePrev();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 0);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 120000);
    EXPECT_EQ(spy.at(1).at(1).toInt(), 20260314);
}

TEST_F(Timetable, AClickGoesToItsMinuteAndLocksThePointerUntilTheClockPassesTheLock)
{
    QSignalSpy spy(&grid, &TimetableWidget::changedIndicator);
    const float left = grid.gridLeft();
    const float width = grid.gridWidth();
    click(static_cast<int>(left + width / 2));
    ASSERT_EQ(spy.count(), 1);
    const int minute = grid.indicatorMinute();
    EXPECT_NEAR(minute, 720, 2);
    // Minute 720 gives 12 * 10000 + 0 * 100 = 120000. Date 0 means the day did not change.
    EXPECT_EQ(spy.at(0).at(0).toInt(), minute / 60 * 10000 + minute % 60 * 100);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 0);
    EXPECT_TRUE(grid.isClickLocked());

    // Within the lock: ignored, with the debugger line.
    const int before = countMessages(kLockLine);
    // The lock lasts 2000 ms of the injected clock: at 1999 ms a click is ignored, and one more ms
    // lets the next click through.
    now += 1999;
    click(static_cast<int>(left + 10));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(grid.indicatorMinute(), minute);
    EXPECT_GE(countMessages(kLockLine), before + 1);

    // Past it: works again.
    now += 1;
    // A click on the area's left edge maps to the window's first minute, which is 0 at zoom 0.
    click(static_cast<int>(left));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(grid.indicatorMinute(), 0);
}

TEST_F(Timetable, TheLockTimerAloneEndsTheLock)
{
    TimetableWidget g;
    g.resize(1000, 200);
    // This widget has no injected clock. With the lock cut to 20 ms, only the lock's timer can end
    // it while qWaitFor processes events.
    g.setClickLockTime(std::chrono::milliseconds(20));
    QSignalSpy spy(&g, &TimetableWidget::changedIndicator);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(g.gridLeft() + 5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    // A release with no press before it still counts as a click and starts the lock.
    QApplication::sendEvent(&g, &release);
    EXPECT_TRUE(g.isClickLocked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !g.isClickLocked(); }, 10000));
    QApplication::sendEvent(&g, &release);
    EXPECT_EQ(spy.count(), 2);
}

struct ClickCase
{
    int zoom;
    int minute;     // the indicator before the click, picks the window
    float fraction; // of the minute area; < 0 left of it
    int expected;   // -1: the minute before stays
};

TEST_F(Timetable, ClicksMapIntoTheWindowAndNeverPastItsLastMinute)
{
    // Fraction 1.0 gives the window's last minute, not its end: 1439 for the day and 839 for
    // 780..840. At zoom 2, 0.25 of 360..720 is 450. x 5 lies left of the minute area, so the
    // indicator keeps its minute.
    const ClickCase cases[] = {
        {0, 0, 0.0f, 0},     {0, 0, 1.0f, 1439},   {0, 0, 0.5f, 720},    {3, 800, 1.0f, 839},
        {3, 800, 0.0f, 780}, {1, 910, 1.0f, 1439}, {2, 465, 0.25f, 450}, {0, 100, -1.0f, -1},
    };
    for (const ClickCase& c : cases) {
        TimetableWidget g;
        g.resize(1000, 200);
        for (int i = 0; i < c.zoom; ++i)
            g.zoomIn();
        g.setIndicator(c.minute, 20260315);
        QSignalSpy spy(&g, &TimetableWidget::changedIndicator);
        const int x = c.fraction < 0
                          ? 5
                          : static_cast<int>(std::floor(g.gridLeft() + c.fraction * g.gridWidth()));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 5), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, 5), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&g, &press);
        QApplication::sendEvent(&g, &release);
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " x " + std::to_string(x));
        const int expected = c.expected < 0 ? c.minute : c.expected;
        EXPECT_NEAR(g.indicatorMinute(), expected, 2); // a pixel spans up to 1.5 minutes
        EXPECT_LT(g.indicatorMinute(), 1440);
        ASSERT_EQ(spy.count(), 1) << "a release always asks for a go-to";
        const int m = g.indicatorMinute();
        // The emitted time is the new minute in hhmmss form, for example 1080 gives 180000.
        EXPECT_EQ(spy.at(0).at(0).toInt(), m / 60 * 10000 + m % 60 * 100);
    }
}

TEST_F(Timetable, DraggingTheCursorGoesWhereItIsDroppedClampedToTheMinuteArea)
{
    setIndicator(360, 20260315);
    QSignalSpy spy(&grid, &TimetableWidget::changedIndicator);
    // One pixel right of the cursor's left edge, so the press lands on the cursor and starts a
    // drag.
    const int cursorX = grid.cursor().x + 1;
    mouse(QEvent::MouseButtonPress, cursorX, 10);
    EXPECT_TRUE(grid.cursor().dragging);
    const int target = static_cast<int>(grid.gridLeft() + grid.gridWidth() * 0.75f);
    mouse(QEvent::MouseMove, target, 12);
    EXPECT_EQ(grid.cursor().x, target);
    EXPECT_EQ(spy.count(), 0) << "a drag asks for nothing until the drop";
    mouse(QEvent::MouseButtonRelease, target, 12);
    ASSERT_EQ(spy.count(), 1);
    // 0.75 of the full-day window is 1080.
    EXPECT_NEAR(grid.indicatorMinute(), 1080, 2);
    EXPECT_FALSE(grid.cursor().dragging);

    // Past the right end: the last minute of the day, never 24:00.
    now += 5000;
    mouse(QEvent::MouseButtonPress, grid.cursor().x, 10);
    mouse(QEvent::MouseMove, 5000, 12);
    // While dragging, the cursor is held to the area's right edge. A drop there gives 1439
    // (235900), never 1440.
    EXPECT_EQ(grid.cursor().x, static_cast<int>(grid.gridLeft() + grid.gridWidth()));
    mouse(QEvent::MouseButtonRelease, 5000, 12);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(grid.indicatorMinute(), 1439);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 235900);

    // Left of the area: the window's first minute.
    now += 5000;
    mouse(QEvent::MouseButtonPress, grid.cursor().x, 10);
    mouse(QEvent::MouseMove, -50, 12);
    mouse(QEvent::MouseButtonRelease, -50, 12);
    EXPECT_EQ(grid.indicatorMinute(), 0);
}

TEST_F(Timetable, OnlyTheLeftButtonStartsADrag)
{
    setIndicator(360, 20260315);
    mouse(QEvent::MouseButtonPress, grid.cursor().x + 1, 10, Qt::RightButton);
    EXPECT_FALSE(grid.cursor().dragging);
}

// Middle of the bar of row `row`, minute `minute` (the widget's own geometry).
QPoint barPoint(const TimetableWidget& g, int row, int minute)
{
    // Pixels per minute of the window and the row height from the widget's own row count. The 0.5
    // puts the point in the middle of the minute.
    const float px = g.gridWidth() / float(g.windowEnd() - g.windowStart());
    const float rowHeight = float(g.height()) / float(g.channelCount());
    return QPoint(static_cast<int>(g.gridLeft() + (minute - g.windowStart() + 0.5f) * px),
                  static_cast<int>(row * rowHeight + rowHeight * 0.5f));
}

TEST_F(Timetable, BarColoursFollowThePriorityOfTheMarks)
{
    struct BarCase
    {
        uchar mark;
        QColor colour;
    };
    // Priority: bit 0x04 gives green and wins over 0x08, which is why 0x0C is green; 0x08 or 0x10
    // gives red; any other nonzero mark gives yellow; 0 gives light grey.
    const BarCase cases[] = {{0x0C, Qt::green},  {0x04, Qt::green},    {0x10, Qt::red},
                             {0x08, Qt::red},    {0x18, Qt::red},      {0x01, Qt::yellow},
                             {0x20, Qt::yellow}, {0x00, Qt::lightGray}};
    TIMETABLEDATA* map = grid.timetable();
    map->channelCount = 4;
    for (int m = 0; m < 1440; ++m)
        for (int c = 0; c < 4; ++c)
            map->minutes[m][c] = cases[(m / 60) % 8].mark;
    // The cursor away from the sampled minutes.
    grid.setIndicator(1439, 20260315);
    grid.redraw();
    const QImage image = grid.grab().toImage();
    for (int i = 0; i < 8; ++i) {
        const QPoint p = barPoint(grid, 0, i * 60 + 30);
        SCOPED_TRACE("mark " + std::to_string(cases[i].mark));
        EXPECT_EQ(QColor(image.pixel(p)), cases[i].colour);
    }
    // A map of 4 channels in 32 rows: bars in rows 0..3 only.
    for (int row = 0; row < 32; ++row) {
        // The widget keeps its 32 rows while the map holds 4 channels, so rows 4..31 show the
        // background colour instead of bars.
        const QPoint p = barPoint(grid, row, 30);
        const QColor expected = row < 4 ? QColor(Qt::green) : QColor(40, 40, 40);
        EXPECT_EQ(QColor(image.pixel(p)), expected) << "row " << row;
    }
}

// The grid paints runs of equal minutes as one rectangle; painting each minute over the result
// in order must change no pixel.
TEST_F(Timetable, RunsPaintExactlyTheMinuteByMinutePixels)
{
    // Several widths at every zoom, so the pixels per minute change from case to case.
    for (int width : {1437, 1400, 700, 2999}) {
        for (int zoom = 0; zoom <= 3; ++zoom) {
            TimetableWidget g;
            g.resize(width, 200);
            for (int i = 0; i < zoom; ++i)
                g.zoomIn();
            g.setIndicator(700, 20260315);
            TIMETABLEDATA* map = g.timetable();
            map->channelCount = 32;
            // A linear congruential generator seeded by width and zoom gives each case its own
            // repeatable marks. Channels 0..15 get runs of 1..3 minutes to stress short runs, and
            // the others get runs of up to 200.
            unsigned seed = 12345u + static_cast<unsigned>(width * 7 + zoom);
            for (int c = 0; c < 32; ++c) {
                int m = 0;
                while (m < 1440) {
                    seed = seed * 1103515245u + 12345u;
                    const int run = 1 + static_cast<int>((seed >> 8) % (c < 16 ? 3 : 200));
                    const uchar marks[] = {0, 1, 2, 4, 8, 0x10, 0x0C, 0x20};
                    const uchar mark = marks[(seed >> 20) % 8];
                    for (int k = 0; k < run && m < 1440; ++k, ++m)
                        map->minutes[m][c] = mark;
                }
            }
            g.redraw();
            const QImage painted = g.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QImage reference = painted.copy();
            // The reference paints every minute on its own with the widget's geometry: left edge
            // truncated, width rounded up, bar over the middle half of the row. Equality means the
            // merged runs cover exactly the same pixels.
            QPainter p(&reference);
            const float px = g.gridWidth() / float(g.windowEnd() - g.windowStart());
            const float rowHeight = float(g.height()) / 32.0f;
            float rowTop = 0;
            for (int c = 0; c < 32; ++c, rowTop += rowHeight) {
                float left = g.gridLeft();
                for (int m = g.windowStart(); m < g.windowEnd(); ++m, left += px) {
                    const uchar b = map->minutes[m][c];
                    const QColor colour = (b & 4)            ? QColor(Qt::green)
                                          : (b & (8 | 0x10)) ? QColor(Qt::red)
                                          : b                ? QColor(Qt::yellow)
                                                             : QColor(Qt::lightGray);
                    p.fillRect(static_cast<int>(left), static_cast<int>(rowTop + rowHeight * 0.25f),
                               static_cast<int>(std::ceil(px)),
                               static_cast<int>(std::ceil(rowHeight * 0.5f)), colour);
                }
            }
            const TimetableCursor& cursor = g.cursor();
            // The cursor is painted last, because it lies over the bars.
            p.fillRect(cursor.x, cursor.y, cursor.width, cursor.height, cursor.color);
            p.end();
            EXPECT_TRUE(reference == painted) << "width " << width << " zoom " << zoom;
        }
    }
}

TEST_F(Timetable, ChannelCountsOutsideTheMapAreClampedAndZeroDrawsNoRows)
{
    // The count is clamped to 0..128. A map count beyond that still draws 128 rows, each one font
    // height plus 8 pixels high.
    grid.setChannelCount(500);
    EXPECT_EQ(grid.channelCount(), 128);
    grid.timetable()->channelCount = 100000; // as a bad answer could leave it
    grid.redraw();
    EXPECT_EQ(grid.height(), 128 * (grid.fontMetrics().height() + 8));

    // A negative count becomes 0, which gives a widget of height 0. A click must still be handled
    // with no rows.
    grid.setChannelCount(-3);
    EXPECT_EQ(grid.channelCount(), 0);
    grid.redraw();
    EXPECT_EQ(grid.height(), 0);
    grid.setIndicator(100, 20260315);
    click(static_cast<int>(grid.gridLeft()) + 10);

    grid.setChannelCount(4);
    grid.redraw();
    EXPECT_EQ(grid.height(), 4 * (grid.fontMetrics().height() + 8));
}

TEST_F(Timetable, ClearingEmptiesTheMapButKeepsItsCount)
{
    grid.timetable()->channelCount = 16;
    grid.timetable()->minutes[100][3] = 4;
    // The marks are zeroed, but the channel count is kept.
    grid.clearTimetable();
    EXPECT_EQ(grid.timetable()->channelCount, 16);
    EXPECT_EQ(grid.timetable()->minutes[100][3], 0);
}

} // namespace
