/*
 * Gives the window tests direct access to Kelvo's members: its UI, frames, timers, worker threads,
 * site and favorite lists, dialog factories and a few of its update methods. Every accessor
 * returns a reference or raw pointer into the window the probe was built on, so a probe must not
 * outlive that window. The setters replace the window's injectable hooks (alarm sound, save-file
 * asker, site-list answer, capture memo, print preview runner), so a test can answer what would
 * otherwise wait on the operator. A hook takes effect the next time the window calls through it.
 */
#pragma once

#include "mainwindow/Kelvo.h"

#include <QByteArray>

// The window tests' view of the window's members.
class KelvoProbe
{
public:
    // Holds a reference, so the probe neither copies nor owns the window and cannot be reseated to
    // another one.
    explicit KelvoProbe(Kelvo& w) : w(w) {}

    Ui::KelvoClass& ui() { return w.ui; }
    CDisplayFrame* currentFrame() { return w.currentFrame; }
    const QList<CDisplayFrame*>& frames() { return w.frameList; }
    // Returns the raw pointer from the window's holder through data(), which is null while the
    // holder is empty.
    CTimeoutMsg* waitBox() { return w.waitBox.data(); }
    // Assigns the pointer straight into the window's holder, bypassing whatever path the window
    // itself uses to raise a wait box.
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

    // A context-menu action by its member name; null for an unknown name.
    QAction* contextAction(const char* name)
    {
        // The table is rebuilt on every call, so it reads each action pointer as the window holds
        // it at that moment, including one not yet created.
        const struct
        {
            const char* name;
            QAction* action;
        } actions[] = {
            {"actionAddSite", w.actionAddSite},
            {"actionDeleteSite", w.actionDeleteSite},
            {"actionSetupMenu", w.actionSetupMenu},
            {"actionUpdate", w.actionUpdate},
            {"actionImportSiteList", w.actionImportSiteList},
            {"actionExportSiteList", w.actionExportSiteList},
            {"actionSequence", w.actionSequence},
            {"actionGotoLive", w.actionGotoLive},
            {"actionGotoPlayback", w.actionGotoPlayback},
            {"actionMenuDisconnect", w.actionMenuDisconnect},
            {"actionAddFavorite", w.actionAddFavorite},
            {"actionDeleteFavorite", w.actionDeleteFavorite},
            {"actionAutoStream", w.actionAutoStream},
            {"actionFirstStream", w.actionFirstStream},
            {"actionSecondStream", w.actionSecondStream},
            {"actionCapture", w.actionCapture},
            {"actionVideoExport", w.actionVideoExport},
            {"actionPrint", w.actionPrint},
            {"actionPTZControl", w.actionPTZControl},
            {"actionDigitalZoom", w.actionDigitalZoom},
            {"actionZoomShow", w.actionZoomShow},
            {"actionZoomHide", w.actionZoomHide},
            {"actionZoomOff", w.actionZoomOff},
            {"actionAudio", w.actionAudio},
            {"actionMultiWindows", w.actionMultiWindows},
            {"actionFloating", w.actionFloating},
            {"actionTabbed", w.actionTabbed},
            {"actionSaveList", w.actionSaveList},
            {"actionDownload", w.actionDownload},
            {"actionRecordOn", w.actionRecordOn},
            {"actionRecordOff", w.actionRecordOff},
        };
        // Linear search by qstrcmp over the 31 entries. A null name matches none, because every
        // entry's name is non-null.
        for (const auto& a : actions)
            if (qstrcmp(a.name, name) == 0)
                return a.action;
        // Reached for a name outside the table. A listed name whose action the window has not
        // created also yields null, through its entry.
        return nullptr;
    }

    // View state and commands.
    QComboBox* screenModeCombo() { return w.screenModeCombo; }
    // Returned by reference so a test can replace a dialog factory, as the download tests do, and
    // the window uses the replacement on its next call.
    KelvoDialogs& dialogs() { return w.dialogs; }
    bool dialogOpen() const { return w.dialogOpen; }
    QWidget* emapDialog() { return w.emapDialog.get(); }
    QTimer& afterSiteDialogTimer() { return w.afterSiteDialogTimer; }
    QTimer& afterConfigDialogTimer() { return w.afterConfigDialogTimer; }
    QTimer& afterRemoveSiteTimer() { return w.afterRemoveSiteTimer; }
    void updateWindowState(bool select) { w.updateWindowState(select); }
    void setupControlPanel(int mode) { w.setupControlPanel(mode); }
    void updateRelayButtons() { w.updateRelayButtons(); }

    // Bottom panels.
    void setAlarmSound(std::unique_ptr<IAlarmSound> sound) { w.alarmSound = std::move(sound); }
    // Replaces how the window asks for a file name to save to; the function receives the two
    // strings the window passes and returns the chosen name.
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
    // Status report, shut-down and site-list file.
    void setPeriodMinuteMs(int ms) { w.periodMinuteMs = ms; }
    void armPeriodicTimers() { w.armPeriodicTimers(); }
    void setSiteListFileAnswer(std::function<QString(bool)> answer)
    {
        w.askSiteListFile = std::move(answer);
    }
    QTimer& afterImportTimer() { return w.afterImportTimer; }
    // Capture, print and floating live windows.
    void setCaptureMemoAnswer(std::function<bool(QString*)> answer)
    {
        w.askCaptureMemo = std::move(answer);
    }
    void setPrintPreviewRunner(std::function<void(QPrintPreviewDialog*)> run)
    {
        w.runPrintPreview = std::move(run);
    }
    // Changes only the pointer; no focus signal is emitted and no panel is updated.
    void setCurrentFrame(CDisplayFrame* frame) { w.currentFrame = frame; }
    int liveViewCount() const { return w.liveTabCounter; }
    const QString& captureMemo() const { return w.printText; }
    // PTZ, relay and live view controls.
    void updatePTZPanel() { w.updatePTZPanel(); }
    DeviceControlManager& controlManager() { return w.controlManager; }

private:
    // A reference member makes the probe non-assignable, and any use after the window is destroyed
    // dangles.
    Kelvo& w;
};
