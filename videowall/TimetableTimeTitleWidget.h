#pragma once

#include <QWidget>

// The time ruler above the playback timetable grid. For now an empty widget that carries the
// signal its users connect to; the ruler's drawing comes with the playback panel.
class TimetableTimeTitleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TimetableTimeTitleWidget(QWidget* parent = nullptr);

    // Moves the ruler's cursor to minute-of-day `minute` of day `date` (yyyymmdd).
    void setIndicator(int minute, int date);
    int indicatorMinute() const { return m_minute; }
    int indicatorDate() const { return m_date; }

signals:
    // A time picked on the ruler: hours * 10000 + minutes * 100, and the date or 0.
    void changedIndicator(int _time, int _date);

private:
    int m_minute = -1;
    int m_date = 0;
};
