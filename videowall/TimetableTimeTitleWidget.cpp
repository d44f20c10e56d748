#include "videowall/TimetableTimeTitleWidget.h"

#include <QPainter>

#include <algorithm>

TimetableTimeTitleWidget::TimetableTimeTitleWidget(QWidget* parent) : QWidget(parent)
{
    timetable::setBackground(this);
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
        &m_timeCells, fontMetrics(), width(), m_view.zoom, m_view.minute, m_rulerHeight);
    m_gridLeft = row.gridLeft;
    m_gridWidth = row.gridWidth;
    m_view.windowStart = row.windowStart;
    m_view.windowEnd = row.windowEnd;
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
    m_view.minute = minute;
    m_view.date = date;
    if (!m_view.shows(minute)) {
        m_built = false;
        makeTimeTitle();
    }
    redraw();
}

void TimetableTimeTitleWidget::zoomIn()
{
    if (m_view.zoomIn())
        rebuild();
}

void TimetableTimeTitleWidget::zoomOut()
{
    m_view.zoomOut();
    rebuild();
}

void TimetableTimeTitleWidget::movePrev()
{
    m_view.movePrev();
    rebuild();
}

void TimetableTimeTitleWidget::moveNext()
{
    m_view.moveNext();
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
    m_pixmap = QPixmap(std::max(width(), 1), std::max(m_rulerHeight, 1));
    m_pixmap.fill(timetable::kBackground);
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
    rebuild();
}
