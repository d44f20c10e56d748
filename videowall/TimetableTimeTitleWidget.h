#pragma once

#include "videowall/TimetableCells.h"

#include <QPixmap>
#include <QWidget>

#include <memory>
#include <vector>

// The time ruler above the timetable grid: five labels of the visible window, laid out with
// the grid's geometry so that each stands above the minute it names. The owner drives it in
// step with the grid; it emits nothing. GUI thread only.
class TimetableTimeTitleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TimetableTimeTitleWidget(QWidget* parent = nullptr);
    ~TimetableTimeTitleWidget() override;

    void setIndicator(int minute, int date);
    void zoomIn();
    void zoomOut();
    void movePrev();
    void moveNext();
    // The ruler has no day map or rows: these only keep the owner's calls alike.
    void clearTimetable();
    void setChannelCount(int n);
    void redraw();
    void makeTimeTitle();

    int getZoom() const { return m_zoom; }
    int indicatorMinute() const { return m_indicatorMinute; }
    int indicatorDate() const { return m_indicatorDate; }
    int windowStart() const { return m_windowStart; }
    int windowEnd() const { return m_windowEnd; }
    const std::vector<std::unique_ptr<CTitleCell2>>& timeCells() const { return m_timeCells; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    QPixmap m_pixmap; // back buffer
    int m_zoom = 0;
    std::vector<std::unique_ptr<CTitleCell2>> m_timeCells;
    bool m_built = false;
    int m_rulerHeight = 0;
    float m_gridLeft = 0;
    float m_gridWidth = 0;
    int m_indicatorMinute = 0;
    int m_indicatorDate = 0;
    int m_windowStart = 0;
    int m_windowEnd = timetable::kDayMinutes;
};
