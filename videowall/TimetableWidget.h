#pragma once

#include <QWidget>

// The playback timetable grid (a day's recording map per channel). For now an empty widget
// that only carries the signal its users connect to; the drawing and the pointer handling come
// with the playback panel.
class TimetableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TimetableWidget(QWidget* parent = nullptr);

    // Moves the play-time cursor to minute-of-day `minute` of day `date` (yyyymmdd).
    void setIndicator(int minute, int date);
    int indicatorMinute() const { return m_minute; }
    int indicatorDate() const { return m_date; }

signals:
    // A time picked on the grid: hours * 10000 + minutes * 100, and the date or 0.
    void changedIndicator(int _time, int _date);

private:
    int m_minute = -1;
    int m_date = 0;
};
