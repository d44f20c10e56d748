#pragma once

#include "device/SiteRecords.h"
#include "videowall/TimetableCells.h"

#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// The playback timetable grid: one row per channel with its title on the left and one bar per
// minute of the shown window, coloured from the day map, plus the play-position cursor. A click
// or a drag of the cursor asks for a go-to through changedIndicator. All drawing goes into one
// back buffer that is repainted only by redraw(); titles and cursor are rebuilt lazily behind
// their built flags. GUI thread only.
class TimetableWidget : public QWidget
{
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; the click lock reads it.
    using Clock = std::function<qint64()>;

    explicit TimetableWidget(QWidget* parent = nullptr);
    ~TimetableWidget() override;

    // Moves the cursor to minute-of-day `minute` of day `date` (yyyymmdd), moving the window
    // when the minute lies outside it.
    void setIndicator(int minute, int date);
    void zoomIn();
    void zoomOut();
    // Previous or next window, across days; both emit changedIndicator.
    void movePrev();
    void moveNext();
    // Rows 1..n (clamped to the day map's 128 channels); rebuilds but does not redraw.
    void setChannelCount(int n);
    // Empties the day map (its count stays) and redraws.
    void clearTimetable();
    void redraw();
    void makeChannelTitle();
    void makeTimeTitle();
    void placeCursor();

    int getZoom() const { return m_zoom; }
    int indicatorMinute() const { return m_indicatorMinute; }
    int indicatorDate() const { return m_indicatorDate; }
    int channelCount() const { return m_channelCount; }
    int windowStart() const { return m_windowStart; }
    int windowEnd() const { return m_windowEnd; }
    float gridLeft() const { return m_gridLeft; }
    float gridWidth() const { return m_gridWidth; }
    const TimetableCursor& cursor() const { return m_cursor; }
    bool isClickLocked() const { return m_clickLocked; }
    const std::vector<std::unique_ptr<CTitleCell>>& timeCells() const { return m_timeCells; }
    // The day map; the owner's site copies its map straight into it, then redraws.
    TIMETABLEDATA* timetable() { return &m_timetable; }

    // The click lock's clock and length; a steady clock and 2000 ms unless a test sets them.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setClickLockTime(std::chrono::milliseconds lock) { m_lockTime = lock; }

signals:
    // A time picked on the grid: hours * 10000 + minutes * 100, and the date when the day
    // changed, else 0.
    void changedIndicator(int _time, int _date = 0);

private slots:
    void slotBtnDelayTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Whether the pointer is ignored; writes the debugger line when it is.
    bool lockedForPointer();
    int minuteAtX(float x) const;
    void rebuildAfterMove(bool dayChanged);
    void paintBars(QPainter& painter);

    TIMETABLEDATA m_timetable;
    QPixmap m_pixmap; // back buffer
    QStringList m_channelTitles;
    int m_zoom = 0; // 0..3
    int m_channelCount = 32;
    std::vector<std::unique_ptr<CTitleCell>> m_channelCells;
    std::vector<std::unique_ptr<CTitleCell>> m_timeCells; // fix the window; not drawn here
    TimetableCursor m_cursor;
    bool m_channelTitlesBuilt = false;
    bool m_timeTitlesBuilt = false;
    bool m_cursorPlaced = false;
    QTimer m_delayTimer;
    bool m_clickLocked = false;
    int m_totalHeight = 0;
    float m_gridLeft = 0;
    float m_gridTop = 0;
    float m_gridHeight = 0;
    float m_gridWidth = 0;
    int m_indicatorMinute = 0;
    int m_indicatorDate = 0;
    int m_windowStart = 0;
    int m_windowEnd = timetable::kDayMinutes;

    Clock m_clock;
    std::chrono::milliseconds m_lockTime;
    qint64 m_lockedUntil = 0;
};
