#pragma once

#include "mainwindow/Kelvo.h"

// The window tests' view of the window's members.
class KelvoProbe
{
public:
    explicit KelvoProbe(Kelvo& w) : w(w) {}

    Ui::KelvoClass& ui() { return w.ui; }
    CDisplayFrame* currentFrame() { return w.currentFrame; }
    const QList<CDisplayFrame*>& frames() { return w.frameList; }
    CTimeoutMsg* waitBox() { return w.waitBox.data(); }
    void setWaitBox(CTimeoutMsg* box) { w.waitBox = box; }
    QTimer& oneSecTimer() { return w.oneSecTimer; }
    QTimer& oneMinTimer() { return w.oneMinTimer; }
    QTimer& startUpTimer() { return w.startUpTimer; }
    QTimer& statusReportTimer() { return w.statusReportTimer; }
    QTimer& shutdownTimer() { return w.shutdownTimer; }
    QTimer& stepForwardTimer() { return w.stepForwardTimer; }
    CEvent& event() { return w.event; }
    DeviceStatusThread& statusThread() { return w.deviceStatusThread; }
    CLoadLogThread& eventLogLoader() { return w.eventLogLoader; }
    CLoadLogThread& sysLogLoader() { return w.sysLogLoader; }
    const QVector<GROUP_DB_ITEM*>& groups() { return w.groupList; }
    const QVector<FAVORITE_DB_ITEM*>& favorites() { return w.favoriteList; }
    QAction* contextAction(const char* name);

    // Bottom panels.
    void setAlarmSound(std::unique_ptr<IAlarmSound> sound) { w.alarmSound = std::move(sound); }
    void setSaveFileAsker(std::function<QString(const QString&, const QString&)> ask)
    {
        w.saveFileAsker = std::move(ask);
    }
    const QList<LOG_DB_ITEM*>& eventRows() { return w.liveEventList; }
    const QList<LOG_DB_ITEM*>& systemRows() { return w.systemRows; }
    QTimer& alarmTimer() { return w.alarmNotifyTimer; }
    CEventLog& eventLog() { return w.eventLog; }
    QAction* saveListAction() { return w.actionSaveList; }
    // Playback panel.
    void updatePlaybackBar() { w.updatePlaybackBar(); }
    void resetCalendarFormats() { w.resetCalendarFormats(); }

private:
    Kelvo& w;
};
