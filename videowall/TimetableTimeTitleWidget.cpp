#include "videowall/TimetableTimeTitleWidget.h"

TimetableTimeTitleWidget::TimetableTimeTitleWidget(QWidget* parent) : QWidget(parent) {}

void TimetableTimeTitleWidget::setIndicator(int minute, int date)
{
    m_minute = minute;
    m_date = date;
    update();
}
