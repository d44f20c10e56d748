#pragma once

#include <QObject>

// The search of a recorder's own event log for the playback event page. It searches nothing
// yet; the signal exists so the window can connect to it.
class CEventLog : public QObject
{
    Q_OBJECT
public:
    CEventLog();
    ~CEventLog() override;

signals:
    void sigArriveEventLog(int _state);
};
