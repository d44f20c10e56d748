/*
 * Draws the time ruler into a back-buffer pixmap that paintEvent copies to the screen.
 * makeTimeTitle builds the label cells and the window once, guarded by m_built; rebuild clears the
 * guard, builds and redraws, and zooms, moves and resizes all go through it. The widget's height
 * is fixed to the ruler height.
 */
#include "videowall/TimetableTimeTitleWidget.h"

#include <QPainter>

#include <algorithm>

namespace {
const QColor kBackground(40, 40, 40, 255);
} // namespace

TimetableTimeTitleWidget::TimetableTimeTitleWidget(QWidget* parent) : QWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, kBackground);
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    setAutoFillBackground(true);
    makeTimeTitle();
    redraw();
}

TimetableTimeTitleWidget::~TimetableTimeTitleWidget() = default;

void TimetableTimeTitleWidget::makeTimeTitle()
{
    if (m_built)
        return;
    m_rulerHeight = timetable::rulerHeight(fontMetrics());
    setFixedHeight(m_rulerHeight);
    const timetable::TimeRow row = timetable::makeTimeCells(
        &m_timeCells, fontMetrics(), width(), m_zoom, m_indicatorMinute, m_rulerHeight);
    m_gridLeft = row.gridLeft;
    m_gridWidth = row.gridWidth;
    m_windowStart = row.windowStart;
    m_windowEnd = row.windowEnd;
    m_built = true;
}

void TimetableTimeTitleWidget::rebuild()
{
    m_built = false;
    makeTimeTitle();
    redraw();
}

void TimetableTimeTitleWidget::setIndicator(int minute, int date)
{
    m_indicatorMinute = minute;
    m_indicatorDate = date;
    // The labels are rebuilt only when the indicator leaves the visible window; inside it only the
    // pixmap is redrawn.
    if (minute < m_windowStart || minute >= m_windowEnd) {
        m_built = false;
        makeTimeTitle();
    }
    redraw();
}

void TimetableTimeTitleWidget::zoomIn()
{
    if (m_zoom >= timetable::kMaxZoom)
        return;
    ++m_zoom;
    rebuild();
}

void TimetableTimeTitleWidget::zoomOut()
{
    if (m_zoom > 0)
        --m_zoom;
    rebuild();
}

void TimetableTimeTitleWidget::movePrev()
{
    // previousMinute gets the window start and writes the new day through m_indicatorDate.
    m_indicatorMinute =
        timetable::previousMinute(m_zoom, m_windowStart, m_indicatorMinute, &m_indicatorDate);
    rebuild();
}

void TimetableTimeTitleWidget::moveNext()
{
    m_indicatorMinute = timetable::nextMinute(m_windowEnd, &m_indicatorDate);
    rebuild();
}

void TimetableTimeTitleWidget::clearTimetable()
{
    redraw();
}

void TimetableTimeTitleWidget::setChannelCount(int)
{
    m_built = false;
    makeTimeTitle();
}

void TimetableTimeTitleWidget::redraw()
{
    // Sizes stay at least 1 so the pixmap is never null, even before the widget has a width.
    m_pixmap = QPixmap(std::max(width(), 1), std::max(m_rulerHeight, 1));
    m_pixmap.fill(kBackground);
    QPainter painter(&m_pixmap);
    for (const auto& cell : m_timeCells)
        cell->draw(painter);
    painter.end();
    update();
}

void TimetableTimeTitleWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}

void TimetableTimeTitleWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Label positions depend on the width, so a resize lays them out again.
    rebuild();
}
