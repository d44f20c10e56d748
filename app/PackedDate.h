#pragma once

#include <QDate>
#include <QTime>

// Dates and times as the records and the recorders' requests carry them: yyyymmdd and hhmmss.
inline int packDate(const QDate& d)
{
    return d.year() * 10000 + d.month() * 100 + d.day();
}

inline int packTime(const QTime& t)
{
    return t.hour() * 10000 + t.minute() * 100 + t.second();
}
