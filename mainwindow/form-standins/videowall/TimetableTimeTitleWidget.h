#pragma once

#include <QWidget>

// Stands in for the timetable's time ruler of videowall/ until it is there, so that the main
// window's form builds. The build uses it only while videowall/TimetableTimeTitleWidget.h does not
// exist.
class TimetableTimeTitleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TimetableTimeTitleWidget(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    void changedIndicator(int, int);
};
