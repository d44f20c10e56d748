#pragma once

#include <QWidget>

// Stands in for the recording timetable of videowall/ until it is there, so that the main window's
// form builds. The build uses it only while videowall/TimetableWidget.h does not exist.
class TimetableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TimetableWidget(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    void changedIndicator(int, int);
};
