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
    // Status report, shut-down and site-list file.
    void setPeriodMinuteMs(int ms) { w.periodMinuteMs = ms; }
    void armPeriodicTimers() { w.armPeriodicTimers(); }
    void setSiteListFileAnswer(std::function<QString(bool)> answer)
    {
        w.askSiteListFile = std::move(answer);
    }
    QTimer& afterImportTimer() { return w.afterImportTimer; }

private:
    Kelvo& w;
};
