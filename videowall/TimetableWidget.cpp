#include "videowall/TimetableWidget.h"

TimetableWidget::TimetableWidget(QWidget* parent) : QWidget(parent) {}

void TimetableWidget::setIndicator(int minute, int date)
{
    m_minute = minute;
    m_date = date;
    update();
}
