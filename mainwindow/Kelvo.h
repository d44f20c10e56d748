#pragma once

#include "app/TimeoutMsg.h"
#include "device/IHTTPSocket.h"
#include "dialogs/config/Download.h"
#include "mainwindow/AlarmSound.h"
#include "mainwindow/KelvoDialogs.h"
#include "mainwindow/KelvoLimits.h"
#include "mainwindow/KelvoTitleBar.h"
#include "mainwindow/LiveEvents.h"
#include "monitoring/DeviceControlManager.h"
#include "monitoring/DeviceStatusThread.h"
#include "monitoring/Event.h"
#include "monitoring/EventLog.h"
#include "monitoring/LoadLogThread.h"
#include "sitetree/KelvoTreeWidget.h"
#include "ui_Kelvo.h"

#include <QDate>
#include <QList>
#include <QMainWindow>
#include <QMutex>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDisplayFrame;
class CFFmpegUtility;
class CRenderThread;
class QAbstractButton;
class QMenu;
class QPrinter;
class QPrintPreviewDialog;
class QTableWidgetItem;
class QTreeWidgetItem;
struct FAVORITE_DB_ITEM;
struct GROUP_DB_ITEM;
struct LOG_DB_ITEM;
struct EVENTDATA;
struct SITE_DB_ITEM;

// The text of the calling thread's last error (errno): the system's text trimmed, or
// "Unknown Error %1" with the code when the system has none.
QString lastErrorText();

// The main window: tool bar, site and favorite trees, control pages, the live and playback
// frames in their tabs and the bottom views. It loads the settings into g_Configuration, makes
// the data folders, opens the user's database and builds everything before the event loop runs;
// the start timer then starts the event receiver and the status pollers. Closing it stops those
// threads first and then saves the settings. Problems met while starting are told to the
// operator once the event loop runs; without its database the program closes after saying so.
class Kelvo : public QMainWindow
{
    Q_OBJECT
public:
    // The parent is not used: the main window has none.
    explicit Kelvo(QWidget* parent = nullptr);
    ~Kelvo() override;

    // Reads the account store, then the current user's settings file, into g_Configuration;
    // then the bottom-tab rule.
    void loadSettings();
    // Writes the user's settings file, then the account store; then the bottom-tab rule.
    void saveSettings();
    // The status, system and event pages are enabled only when their refresh option is on and
    // the current user holds the right for them.
    void updateBottomTabs();

    // Makes a display frame (0 live, 1 playback) and registers it in frameList.
    CDisplayFrame* createDisplayFrame(int mode);
    // Wires a frame's own signals to the window.
    void connectFrameSignals(CDisplayFrame* frame);

signals:
    void signalAlarmNotify();
    void signalGotoLive();
    void signalGotoPB();
    void signalPlayPB();
    void signalHideMessage();

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private slots:
    void clickLive();
    void clickPB();
    void clickDisconnect();
    void clickDisconnectAll();
    void slotSiteListContextMenu(const QPoint& pos);
    void slotFavoriteListContextMenu(const QPoint& pos);
    void slotDisplayContextMenu(const QPoint& pos);
    void slotMultiScreenContextMenu(const QPoint& pos);
    void slotEventContextMenu(const QPoint& pos);
    void slotAddSite();
    void slotDeleteSite();
    void slotActivateTab(int index);
    void slotFloatting();
    void slotTabbed();
    void slotCloseTab(int index);
    void slotFocusedDisplay(CDisplayFrame* _sender);
    void slotChanedScreenMode(int _index);
    void slotPreviousGroup();
    void slotNextGroup();
    void slotEmap();
    void slotShowHideLeftView(int _show = -1);
    void slotShowHideBottomView(int _show = -1);
    void slotFullScreenCancel(CDisplayFrame* _sender);
    void slotTimetableZoomIn();
    void slotTimetableZoomOut();
    void slotSyncPlay();
    void slotOneSecTimer();
    void slotOneMinTimer();
    void slotStartTimer();
    void slotStatusReportTimer();
    void slotShutdown();
    void slotRecvTimetable();
    void slotRecvCalendar();
    void slotTimeGoto();
    void slotCalendarSelChanged();
    void slotIndicatorChanged(int _time, int _date = 0);
    void slotArriveEvent();
    void slotArriveDiskInfo(int, int, int, int, int);
    void slotArriveSystime(int, QString _time);
    void slotArriveRecInfo(int _id, bool _on);
    void slotArriveConnectedAudioInfo(int _siteId, int _audioChannel);
    void slotArriveSystemInfo(int, QString _cpuok, QString _systemfanok, QString powerfanok,
                              QString harddiskok);
    void slotPbEvtSearch();
    void slotArriveEventLog(int _state);
    void slotAddFavorite();
    void slotDeleteFavorite();
    void slotDZoom();
    void slotDZoomShow();
    void slotDZoomHide();
    void slotDZoomOff();
    void slotBrightnessChanged(int _value);
    void slotContrastChanged(int _value);
    void slotHueChanged(int _value);
    void slotSaturationChanged(int _value);
    void slotFocusChanged(CDisplayFrame* _sender, int _oldScreenId, int _newScreenId);
    void slotColorControlReset();
    void slotReceiveNetworkError(int _key, int _code, QString _msg, CDisplayFrame* _sender,
                                 qlonglong _userData);
    void slotReceiveErrorMsgBox(int _id, int _code, QString _msg);
    void slotRefreshChannelInfo(int _id);
    void slotRefreshPTZMask(int _id, int _ptzmask);
    void slotRefreshSystemTime(int _id);
    void slotRefreshRelay(int _id);
    void slotCheckDiskInfo(int _id, int _total, int _current, QString _smart_status,
                           QString _smart_temperature, QString _smart_bad);
    void slotPBEventChgCat(int _changedIndex);
    void slotEventChgCat(int _changedIndex);
    void slotSysEventChgCat(int _changedIndex);
    void slotEventSiteNameChanged(int _changedIndex);
    void slotSysEventSiteNameChanged(int _changedIndex);
    void slotEvtLogDateChanged(QDate _date);
    void slotSysEvtLogDateChanged(QDate _date);
    void slotPBFW();
    void slotPBChangeSpeed(int _value);
    void slotPBRW();
    void slotPBPause();
    void slotGotoFirst();
    void slotGotoLast();
    void slotPBFFStep();
    void slotPBRWStep();
    void slotPTZControl();
    void slotImageControl();
    void slotMultiScreen();
    void slotPrint();
    void slotCaptureScreen();
    void slotVideoExport();
    void slotGotoLive();
    void slotGotoPB();
    void slotPlayPB();
    void slotAutoStream();
    void slotFirstStream();
    void slotSecondStream();
    void clickConfiguration();
    void slotColorControlSave();
    void slotDeinterlaced(int index);
    void clickFullscreen();
    void slotImportSiteList();
    void slotExportSiteList();
    void slotCheckSiteConnectableStatus(int _id, bool _connectable);
    void slotCloseDisplay(QObject* _sender);
    void slotExportEventList();
    void printPreview(QPrinter* printer);
    void slotFillLog(int _index);
    void slotFillSysLog(int _index);
    void slotSiteListClicked(QTreeWidgetItem* _widget, int _col);
    void slotFavoriteListClicked(QTreeWidgetItem* _widget, int _col);
    void slotDlgAbout();
    void slotChangePBCalender(int _year, int _month);
    void slotChangeScreenMode();
    void slotOpenSetup();
    void slotControl();
    void slotChangeConnctedState(int _siteId, bool _connected);
    void slotFavoriteChangeConnctedState(int _siteId, bool _connected);
    void slotTryConnect();
    void slotSequence();
    void slotRestartRender(CDisplayFrame* _sender, bool _isShow, int _type);
    void slotTbZoomIn_pressed();
    void slotTbZoomOut_pressed();
    void slotTbFocusIn_pressed();
    void slotTbFocusOut_pressed();
    void slotTbIrisOpen_pressed();
    void slotTbIrisClose_pressed();
    void slotTbPTZEnable_pressed();
    void slotTbRF_pressed();
    void slotTbESC_pressed();
    void slotTbPTZLU_pressed();
    void slotTbPTZUP_pressed();
    void slotTbPTZRU_pressed();
    void slotTbPTZLeft_pressed();
    void slotTbPTZMenu_pressed();
    void slotTbPTZRight_pressed();
    void slotTBPTZLD_pressed();
    void slotTBPTZDown_pressed();
    void slotTBPTZRD_pressed();
    void slotTbZoomIn_released();
    void slotTbZoomOut_released();
    void slotTbFocusIn_released();
    void slotTbFocusOut_released();
    void slotTbIrisOpen_released();
    void slotTbIrisClose_released();
    void slotTbPTZLU_released();
    void slotTbPTZUP_released();
    void slotTbPTZRU_released();
    void slotTbPTZLeftreleased();
    void slotTbPTZRight_released();
    void slotTBPTZLD_released();
    void slotTBPTZDown_released();
    void slotTBPTZRD_released();
    void slotRelayOn(int _id);
    void slotRelayOff(int _id);
    void slotButtonNumClick(int _id);
    void slotButtonBackspace();
    void slotButtonShfit();
    void mailSent(QString _str);
    void slotButtonPreset();
    void slotButtonScan();
    void slotButtonTurbo();
    void slotButtonTour();
    void slotButtonPattern();
    void slotButtonHome();
    void slotButtonAlarm();
    void slotCamAlarmOutOn();
    void slotCamAlarmOutOff();
    void slotButtonEnter();
    void slotAlarmNotifyTimeout();
    void slotAlarmNotify();
    void slotAudio();
    void slotTimeoutMsgTimeOut();
    void slotPBEventListGoto(QTableWidgetItem* _item);
    void slotButtonEvtScrollFix();
    void slotButtonSysScrollFix();
    void slotButtonEvtListExport();
    void slotButtonSysListExport();
    void slotButtonTTpre();
    void slotButtonTTnext();
    void pbSearchTimeOut();
    void pbSearchCancel();
    void slotShortkeyCtrlEnter();
    void slotShortkeyCtrlLeft();
    void slotShortkeyCtrlRight();
    void slotShortkeyCtrl1();
    void slotShortkeyCtrl2();
    void slotShortkeyCtrl3();
    void slotShortkeyCtrl4();
    void slotShortkeyCtrl5();
    void slotShortkeyCtrl6();
    void slotShortkeyCtrl7();
    void slotShortkeyCtrl8();
    void slotShortkeyCtrl9();
    void slotShortkeyCtrl0();
    void slotShortkeyCtrlBackslash();
    void slotShortkeyCtrlAltInsert();
    void slotShortkeyCtrlMinus();
    void slotShortkeyCtrlEqual();
    void slotShortKeyESC();
    void slotPBFFStepPressed();
    void slotPBRWStepPressed();
    void slotPBFFStepReleased();
    void slotPBRWStepReleased();
    void slotStepForwardTimerTimeOut();
    void slotStepBackwardTimerTimeOut();
    void slotShortKeyShfitSpace();
    void slotShortKeyShfitShift();
    void slotShortKeyShfitLeft();
    void slotShortKeyShfitRight();
    void slotShortKeyShfitDown();
    void slotShortKeyShfitUp();
    void slotShortKeyShfitPageUp();
    void slotShortKeyShfitPageDown();
    void slotDownload();
    void slotCtrRecordOn();
    void responseGetRecord(std::vector<std::string>* strs, HTTPERRORCODE _errorCode);
    void slotCtrRecordOff();
    void slotHideMessage();
public slots:
    void slotAfterSiteDialog();
    void slotAfterConfigDialog();
    void slotAfterImport();
    void slotAfterRemoveSite();
    void slotDeviceChangeErr(int _siteId);

private:
    friend class KelvoProbe; // the window tests look at the members

    void createDisplayTabs();
    void setTableHeaderModes();
    void applyStyleSheets();
    void setLogTableHeaders();
    void resetConnectableStatus();
    void createActionsAndConnections();
    void connectContextMenus();
    void createFolders();
    void openDatabase();
    void readGroupList();
    void readFavoriteList();
    void freeGroupList();
    void freeFavoriteList();
    void fillSiteList();
    void stopMonitoring();
    void startMonitoring();
    void setWaitProgress(int value);
    void reportStartupProblems();

    // The one rights question of the window's commands: true when the user holds the right,
    // otherwise the "Access is denied." box and false.
    bool permitted(int right, bool warn = true);
    // The same for a command on the current frame when that is the playback page, sites open
    // or not (the right may go while the page is shown); on a live frame nothing is asked.
    // Buttons of the playback bar ask without the box, chosen commands with it.
    bool playbackPermitted(bool warn = true);

    // Playback panel: brings the playback bar in line with the current frame; moves the
    // timetable, the time field and the calendar to the frame's play time (one-second timer).
    void updatePlaybackBar();
    void followPlayTime();
    // A day picked by the operator: go-to, timetable and calendar of that day.
    void selectCalendarDay(const QDate& day);
    // One play command on the current frame, then the bar; logs the time it took.
    void playControl(void (CDisplayFrame::*command)(), const char* logFormat);
    // The first or last recording, then that day's maps when there is one.
    void gotoRecord(int (CDisplayFrame::*command)(), const char* logFormat);

    // Operations whose work arrives with the panels they belong to.
    void createScreenModeCombo();
    void updateWindowState(bool first);
    void setupControlPanel(int mode);
    void resetCalendarFormats();
    void updatePTZPanel();
    void buildStatusPanel();
    void fillSiteNameFilters();
    void installShortcuts(QWidget* widget);
    void updateRelayButtons();

    // View state, tree clicks, live view controls, tool bar commands and context menus
    // (KelvoView.cpp).
    // The layout's cell count of a frame: 64 without a screen manager.
    static int frameCells(CDisplayFrame* frame);
    // Steps shared by the disconnect commands: empty one frame; empty the timetable grid and
    // ruler; bring panel, chooser, calendar and cursors back to today and minute 0.
    void emptyFrame(CDisplayFrame* frame);
    void clearTimetables();
    void finishDisconnect();
    // Tab 0's frame becomes the current one.
    void showLiveTab();
    // The tree click's connect: the tree stays disabled only while a connect is pending.
    void connectFromTree(qint64 siteId, qint64 channelId);
    // The entries the display and multi-screen menus share (digital zoom to audio); false when
    // the multi-screen menu is not to be shown.
    bool fillDisplayMenu(QMenu& menu, bool multiScreen);
    // Runs the site or favorite dialog on a second database manager inside its transaction;
    // 1 accepted and committed, 0 rejected or failed.
    int runEditDialog(bool site);
    // The four colour sliders to the focused cell, unless they are only showing its values.
    void applyColourSliders();

    bool showingColours = false;

    KelvoDialogs dialogs = KelvoDialogs::standard(); // tests put in their own

public:
    // Makes the render thread of each new display frame; unset, the frame makes the real one.
    // Tests hand in one whose screen manager counts the pictures.
    static std::function<std::unique_ptr<CRenderThread>()> renderThreadFactory;

private:
    Ui::KelvoClass ui;

    // Context-menu actions, parent the window.
    QAction* actionAddSite = nullptr;
    QAction* actionDeleteSite = nullptr;
    QAction* actionSetupMenu = nullptr;
    QAction* actionUpdate = nullptr;
    QAction* actionImportSiteList = nullptr;
    QAction* actionExportSiteList = nullptr;
    QAction* actionSequence = nullptr;
    QAction* actionGotoLive = nullptr;
    QAction* actionGotoPlayback = nullptr;
    QAction* actionMenuDisconnect = nullptr;
    QAction* actionAddFavorite = nullptr;
    QAction* actionDeleteFavorite = nullptr;
    QAction* actionAutoStream = nullptr;
    QAction* actionFirstStream = nullptr;
    QAction* actionSecondStream = nullptr;
    QAction* actionCapture = nullptr;
    QAction* actionVideoExport = nullptr;
    QAction* actionPrint = nullptr;
    QAction* actionPTZControl = nullptr;
    QAction* actionDigitalZoom = nullptr;
    QAction* actionZoomShow = nullptr;
    QAction* actionZoomHide = nullptr;
    QAction* actionZoomOff = nullptr;
    QAction* actionAudio = nullptr;
    QAction* actionMultiWindows = nullptr;
    QAction* actionFloating = nullptr;
    QAction* actionTabbed = nullptr;
    QAction* actionSaveList = nullptr;
    QAction* actionDownload = nullptr;
    QAction* actionRecordOn = nullptr;
    QAction* actionRecordOff = nullptr;

    std::unique_ptr<CFFmpegUtility> ffmpegUtility;
    QVector<GROUP_DB_ITEM*> groupList;       // records owned
    QVector<FAVORITE_DB_ITEM*> favoriteList; // records owned
    QList<LOG_DB_ITEM*> liveEventList;       // records owned
    CDisplayFrame* currentFrame = nullptr;   // not owned
    QComboBox* screenModeCombo = nullptr;

    QTimer oneSecTimer;            // T0
    QTimer oneMinTimer;            // T1
    QTimer startUpTimer;           // T2, fires once
    QTimer alarmNotifyTimer;       // T3
    QTimer statusReportTimer;      // T4
    QTimer shutdownTimer;          // T5
    QTimer stepForwardTimer;       // T6, while the step-forward button is held
    QTimer stepBackwardTimer;      // T7, while the step-backward button is held
    QTimer afterSiteDialogTimer;   // T8
    QTimer afterConfigDialogTimer; // T9
    QTimer afterImportTimer;       // T10
    QTimer afterRemoveSiteTimer;   // T11

    CEvent event;
    CEventLog eventLog;
    DeviceStatusThread deviceStatusThread;
    QList<CDisplayFrame*> frameList; // frames owned by their tab or window
    CLoadLogThread eventLogLoader;
    CLoadLogThread sysLogLoader;
    bool dialogOpen = false;
    // The box deletes itself when it closes, whoever closes it; the guard then reads null.
    QPointer<CTimeoutMsg> waitBox;
    CDownload download;
    std::unique_ptr<QWidget> emapDialog; // the e-map window once opened
    DeviceControlManager controlManager;

    // Bottom panels (status, live events, event and system lists, device log).
    // Status icons and clock are refreshed only with REFRESH_STATUS on and the status right.
    bool statusShown() const;
    SITE_DB_ITEM* findSite(int siteId) const;
    QSet<int> deviceChangeAsked; // sites whose device-change question is open; GUI thread
    std::unique_ptr<IAlarmSound> alarmSound;
    // Asks where a list goes (start folder, filter); the file dialog when unset.
    std::function<QString(const QString& folder, const QString& filter)> saveFileAsker;
    bool matchesEventFilter(const QString& siteName, int code, int unused, bool system);
    void markChannel(const EVENTDATA& event, int bit);
    std::vector<std::unique_ptr<EVENTDATA>> takeQueuedEvents();
    LiveEvents::CLiveTable eventTable();
    LiveEvents::CLiveTable systemTable();
    void refillEventTable();
    void refillSystemTable();
    static QString eventTextOf(int code);
    QString askSaveFile(const QString& folder, const QString& filter);
    void exportTable(const QAbstractItemModel* table, const QVector<int>& columns,
                     const QString& folder, const QString& filter);
    // Gives the live Event and System views their row models and header texts.
    void attachLiveTables();
    void endSearchWait();
    void listLogResults();

    QList<LOG_DB_ITEM*> systemRows; // records owned
    int floatingCount = 0;
    int eventRowNumber = 0;
    int systemRowNumber = 0;
    int liveTabCounter = 0;
    bool tabSwitchBlocked = false;
    QString printText;

    // Status report, automatic shut-down and the site-list file (KelvoReport.cpp).
    // (Re)starts the report and shut-down timers from the configuration; a setting below one
    // minute arms one, as 0 would fire without pause. Also due after an accepted configuration.
    void armPeriodicTimers();
    // Reads the site list again and rebuilds what shows it: the site tree, the site-name
    // filters and the status panel. The pollers must be stopped first.
    void reloadSiteViews();
    // Asks for the site-list file to save (true) or open (false); empty when cancelled. The file
    // dialogs when unset; tests answer in their place.
    std::function<QString(bool save)> askSiteListFile;
    int periodMinuteMs = kelvolimits::kMinuteMs; // a minute of the report and shut-down periods
    QPointer<CTimeoutMsg> shutdownBox;           // the count-down now shown, if any
    QMutex statusLock; // the status cells and the sites' run-time status fields

    // PTZ, relay, stream, audio, download and remote-recording controls (KelvoPtz.cpp).
    // One PTZ command to the focused cell through the frame's command step, at the speed the
    // speed combo shows; preset is the command's number argument.
    void ptzCommand(int command, int preset);
    // The keypad's number (0 when empty or not a number); emptied when clear is set.
    int takePtzNumber(bool clear);
    // Scan, tour and pattern: start with the typed number, or stop what the button started.
    void ptzToggle(QAbstractButton* button, int start, int stop);
    // Relays of the focused cell's site: enabled up to its relay count, the rest off.
    void updateRelayPanel();
    // One relay switched from the relay page.
    void switchRelay(int id, bool on);
    // The site record of the current device page's item; null for anything but a site.
    SITE_DB_ITEM* chosenSiteItem() const;
    // Recording on or off at the chosen site's recorder.
    void remoteRecord(bool on);

    // Capture, print, MP4 export toggle and floating live windows (KelvoCapture.cpp).
    // Runs the memo dialog; true with the memo when the operator accepted it. The memo dialog
    // when unset; tests answer in its place.
    std::function<bool(QString* memo)> askCaptureMemo;
    // Runs the print preview; its modal loop when unset; tests look at it instead.
    std::function<void(QPrintPreviewDialog*)> runPrintPreview;
    bool runCaptureMemo(QString* memo);

    // More live tabs, floating and tabbed frames, shortcuts and the title bar (KelvoTabs.cpp).
    // The add tab's new live frame, titled "Live %1" by liveTabCounter.
    void addLiveTab(int index);
    // A further live frame (tab or floating window): refused with the warning at the frame limit
    // (null); else made with the shortcuts, the next "Live %1" title, cells in the given layout,
    // registered in frameList and wired, its context menu to contextMenuSlot.
    CDisplayFrame* newLiveFrame(int cells, int layout, const char* contextMenuSlot, QString* title);
    // Whether tbControl shows and hides with the left panel: always with LAYOUT 1, only for a
    // playback frame with LAYOUT 0.
    bool controlFollowsLeftPanel() const;
    // The left panel, its stretch and (by the rule above) tbControl shown or hidden.
    void setLeftPanelVisible(bool show);
    // Panels back after full screen: left panel, tbControl, tabBottom, then the control pages
    // for mode.
    void restorePanels(int mode);
    // A layout key: index into the screen-mode chooser and that layout's cells.
    void shortcutLayout(int index, bool updateControls);
    // The playback keys act only on a connected current frame, most only in playback; a key
    // is a chosen command, so on the playback page it asks the right with the box once.
    bool playKeyReady(bool playbackOnly);
    // Shift+Up and Shift+Down: one speed faster, then forward or reverse.
    void shortcutFaster(bool forward);
    // The window goes frameless and wears its own title bar; back in front, every frame's
    // drawing surface is made again (KelvoTitleBar.cpp).
    void installTitleBar();
    void paintEvent(QPaintEvent* event) override;
    CKelvoTitleBar* titleBar = nullptr; // child of the window

    bool m_userFolderOk = false; // the current user's name is usable as a folder name
    QStringList m_folderErrors;  // folders that could not be made, with the reason
    QString m_databaseError;     // why the database could not be opened; empty when it was
};
