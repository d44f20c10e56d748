#pragma once

#include "app/TimeoutMsg.h"
#include "app/storage/DBRecords.h"
#include "media/AudioSink.h"
#include "media/RenderThread.h"
#include "sites/ISite.h"
#include "videowall/CaptionBand.h"
#include "videowall/SiteEntry.h"
#include "videowall/WallLimits.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAudioPlay;
class CConfiguration;
class CDBManager;
class CRenderWindow;
class INetworkService;
class QCalendarWidget;
class QComboBox;
class QDateTimeEdit;
class QPainter;

// The video-wall widget: up to 64 cells of a screen manager drawn by the frame's own render
// thread, each cell bound to one channel of one open site. The frame owns its cell records, its
// site objects, its network service, its timers and the focused cell's audio player.
//
// Threads and locks:
// - GUI thread: everything but the site callbacks.
// - Render thread: draws every cell each period under the render lock (CRenderThread::mutex()).
// - Site threads: read the cells' routing fields under m_cellLock and call onAudioData with the
//   site's own audio lock held, so nothing here calls a site while holding m_audioLock,
//   m_cellLock or m_siteListLock.
class CDisplayFrame : public QWidget
{
    Q_OBJECT
public:
    // Favorites, tours, paging, pointer, PTZ, drops, event popup and recording.
    // Empties the wall and shows a stored favorite; a favorite that no longer exists leaves the
    // wall empty.
    void connectFavorite(qint64 favoriteId);
    // A tour: every favorite in turn (favorites true), or the pages of a site.
    void startSequence(bool favorites, int siteId);
    // Page the wall by one group of cells.
    void nextGroup();
    void previousGroup();
    // Sends one PTZ command to the cell drawn in screen; true when the site took it.
    bool ptzControl(int screen, int command, int speed, int param);
    // The command (0-15) and speed of a pointer at pos inside the focused cell.
    void getPTZDirection(const QPoint& pos, int* command, int* speed);
    void setPTZMode(bool on);
    bool isPTZMode();
    void setPTZMask(int mask);
    // Alarmed cells; with the event-popup option on the wall lays itself out around them.
    void setEventPopup(int siteId, int channel, bool on);
    void clearEventPopup();
    int eventPopupLayout();
    // Video loss mark of the cells of a channel; Pinetron site rows only.
    void setCellEvent(int siteId, int channelId, bool on);
    int favoriteId() const { return m_favoriteId; }
    const FAVORITE_DB_ITEM& currentFavorite() const { return m_favorite; }
    const QTimer& ptzTimer() const { return m_ptzTimer; }
    const QTimer& ptzWheelTimer() const { return m_ptzWheelTimer; }
    const QTimer& hikvisionFavoriteConnectTimer() const { return m_hikvisionFavoriteConnectTimer; }
    int layoutBeforeZoom() const { return m_layoutBeforeZoom; }
    bool isPTZMenuMode() const { return m_ptzMenuMode; }

    // renderThread: null for the real one; tests hand in one that makes their screen manager.
    CDisplayFrame(CConfiguration* config, QWidget* parent = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags(),
                  std::unique_ptr<CRenderThread> renderThread = nullptr);
    ~CDisplayFrame() override;

    // Renderer.
    void initRender(int firstCell, int focusCell, int cellCount, int layoutStyle, int renderKind);
    void stopRender();
    void suspendRender();
    void restartRender(bool show, int renderKind);

    // Layout.
    void setScreenMode(int cellCount);
    void resetScreenMode(int cellCount);
    int getFocusedScreenId();
    void resetCells();

    // Colour and deinterlace of the focused cell.
    void setColorControl(int brightness, int hue, int contrast, int saturation);
    void getColorControl(int* brightness, int* hue, int* contrast, int* saturation);
    void saveColorControl();
    void setDeinterlace(int value);
    int getDeinterlace();

    // Display state.
    void setShowStatistics(bool on);
    void setActive(bool active);
    void setAudio(bool on);
    void setFloating(bool floating);

    // Site callback: decoded audio of a channel, on the site's audio thread.
    void onAudioData(_AUDIODATA* audio);

    // The stream rule of the paging work; nothing yet.
    void changeStream(int stream);
    // Restarts the streams of the cells that are to play (all of them, or the visible page when
    // background streaming is limited) with the audio they are to carry.
    void updateVisibleChannels(bool all);

    // Site list: every open site object and its record. The connect paths add entries; the
    // frame ends, destroys and deletes them.
    ISite* addSiteEntry(std::unique_ptr<ISite> site, const OPENSITEPARAM& param, int modelGroup);
    // Binds one cell to a channel of a site (routing fields and captions under the cell-table
    // lock). A null site empties the cell.
    void bindCell(int cell, ISite* site, int siteId, int channel, int channelId,
                  const std::string& channelName, const std::string& siteName);
    // Destroys and deletes every site object and frees every entry.
    void releaseAllSites();

    // Connecting: one channel (its row id) or all channels (-1) of a site row.
    void connectSite(qint64 siteId, qint64 channelId);
    void connectSiteByIp(const char* ip, int channelIndex);
    int getFocusedModelGroup();
    void getFocusedSite(ISite** site, int* channel, std::string* siteName);
    int getFocusedSiteId();
    int getFocusedStream();
    void setAudioChannel(qint64 siteId, int audioChannel);

    // Losses, reconnects and closing.
    void onNetworkStatus(int key, int mask, int code, const char* text, int state, qint64 userData);
    void onErrorMessage(int id, int err, const char* text);
    void releaseSite(ISite* site);
    void disconnectAll();
    void closeSite(int siteId);
    bool disconnectSite(int siteId);
    void showNetworkError(int key, const char* text, qint64 userData);
    void showSiteMessage(int siteId, const QString& message);

    // Makes the site object of a model group; null for a group this build has no class for.
    using SiteFactory = std::function<std::unique_ptr<ISite>(int modelGroup)>;
    void setSiteFactory(SiteFactory factory) { m_siteFactory = std::move(factory); }
    // "Now" for the playback start of a connect.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // Asked before a dropped tree item opens anything on the wall (the owner's rights live
    // above the wall); false leaves the wall as it is. Unset, every drop may open.
    void setDropGuard(std::function<bool()> guard) { m_dropGuard = std::move(guard); }

    // Playback of a mode-1 frame (other modes ignore the commands). Commands go to every open
    // site of the frame in list order, called outside the site-list lock; the Hikvision and TVT
    // families show "Please, Wait..." for the go-to, play, speed and first/last commands until
    // the awaited site reports done.
    void timeGoto();
    void playForward();
    void playBackward();
    int gotoFirstRecord(); // yyyymmdd of the last site of the list; 0 when none
    int gotoLastRecord();
    void stepForward();
    void stepBackward();
    void setPlaySpeed(int index);
    void pause();
    void requestTimeGoto(int year, int month, int day, int hour, int min, int sec);
    void getPlayDirection(int* direction); // focused cell's site; 0 without one
    void getPlaySpeed(int* speed);         // focused cell's site; 8 without one
    bool getPlayTime(int* year, int* month, int* day, int* hour, int* min, int* sec);
    bool requestTimetable(int yyyymmdd);
    bool requestCalendar(int yyyymmdd);
    void getTimetable(TIMETABLEDATA* out);
    void getCalendar(CALENDARDATA* out);
    int getCalendarChannelCount();
    // Site callbacks on the site's worker thread: only raise the frame's signals.
    void onTimetableReady();
    void onCalendarReady();
    // The site row the frame was connected to, -1 when it shows none.
    int singleSiteId() const { return m_connected ? static_cast<int>(m_siteRow.id) : -1; }
    // The pause of a requested go-to before the sites are called; tests shorten it.
    void setTimeGotoPause(std::chrono::milliseconds pause) { m_timeGotoPause = pause; }

    // Inline accessors.
    void setMode(int mode) { m_mode = mode; }
    int getMode() const { return m_mode; }
    void setDateEdit(QDateTimeEdit* edit) { m_dateEdit = edit; }
    void setTimeEdit(QDateTimeEdit* edit) { m_timeEdit = edit; }
    void setCalendarWidget(QCalendarWidget* calendar) { m_calendar = calendar; }
    void setPTZSpeedCombo(QComboBox* combo) { m_ptzSpeedCombo = combo; }
    int getTabIndex() const { return m_tabIndex; }
    void setTabIndex(int index) { m_tabIndex = index; }
    bool isFloating() const { return m_floating; }
    void saveWindowFlags() { m_savedWindowFlags = windowFlags(); }
    Qt::WindowFlags getSavedWindowFlags() const { return m_savedWindowFlags; }
    bool isSequenceRunning() const { return m_sequenceRunning; }
    bool isConnected() const { return m_connected; }
    bool isShowStatistics() const { return m_showStatistics; }
    bool isAudioOn() const { return m_audioOn; }
    void clearWaitingMsg() { m_waitingMsg = nullptr; }
    // The open "Please, Wait..." box of a connect, or null.
    CTimeoutMsg* waitingMsg() const { return m_waitingMsg.data(); }
    void stopSequence();

    // Screen-manager forwarders: nothing, or false, without a screen manager.
    void setScreenText(int cell, const std::string& text);
    void showBottomButton(bool show);
    void showLeftButton(bool show);
    void setOSDFlags(int flags);
    void setFontColor(int code);
    bool isDigitalZoom();
    bool isZoomMap();
    void setDigitalZoom(bool on);
    void setZoomMap(bool show);
    void setAspectMode(int mode);
    void resizeSurface();
    void showFullScreenCancel(bool show);
    int hitTest(int x, int y);

    // For the connect paths and tests.
    std::vector<CELLINFO*>* cells() { return &m_cells; }
    std::mutex* cellLock() { return &m_cellLock; }
    INetworkService* networkService() { return m_networkService.get(); }
    CRenderThread* renderThread() { return m_renderThread.get(); }
    IScreenManager* screenManager() { return m_renderThread->screenManager(); }
    int renderKind() const { return m_renderKind; }
    int layoutStyle() const { return m_layoutStyle; }
    int siteCount();
    // The cells the frame's content fills: all of them without a site, the favorite's layout
    // for a favorite, else the site's cameras.
    int contentCount();
    // The site row of the last connect, and whether a Hikvision or TVT connect still waits for
    // its timer.
    const SITE_DB_ITEM& currentSiteRow() const { return m_siteRow; }
    bool hasPendingConnect() const
    {
        return m_hikvisionConnectTimer.isActive() || m_tvtConnectTimer.isActive() ||
               m_hikvisionFavoriteConnectTimer.isActive();
    }
    const QTimer& statisticsTimer() const { return m_statisticsTimer; }
    const QTimer& sequenceTimer() const { return m_sequenceTimer; }
    // The database the colour values are stored in; the process-wide one by default.
    void setDatabase(CDBManager* db) { m_db = db; }
    // Where the audio player plays; the sound system by default.
    void setAudioSinkFactory(AudioSinkFactory factory);
    bool hasAudioPlayer();

    // Four operations the main window calls through the virtual table.
    // Switches a relay of the recorder of the cell drawn in screen; true when the site took it.
    virtual bool setAlarmOut(int screen, int relay, int on);
    // MP4 recording of the focused cell into folder.
    virtual void startRecord(std::string folder);
    virtual void stopRecord();
    virtual bool isRecording();

    // Caption of a frame shown as a window of its own (DisplayFrameCaption.cpp). A creator that
    // makes the frame a top-level window with the title and customised-window hints plus the
    // frameless hint gets a caption strip drawn by the frame: title, minimise, maximise/restore
    // and close; a press elsewhere on the strip moves the window. Inside the main window, and
    // as a plain frameless window, nothing changes.
    bool hasOwnCaption() const;
    // Where the picture is drawn: the whole frame, or below the caption and inside the borders.
    QRect pictureArea() const;
    // The picture as drawn now (the renderer's last frame, or the cell windows), of the picture
    // area's size; nothing is decoded again.
    QImage grabPicture();
    void paintCaption(QPainter& painter, int hover);
    int captionHitTest(const QPoint& pos) const;
    void captionButtonAction(int button);
    static CaptionMinMaxInfo fillMinMaxInfo(const CaptionScreens& screens);

protected:
    bool event(QEvent* event) override;

private:
    bool captionEvent(QEvent* event);
    bool forwardToPicture(QEvent* event);
    void placeRenderWindow();
    CCaptionBand m_caption;
    bool m_pointerInPicture = false; // a press inside the picture keeps its drag there

public:
signals:
    void displayFocused(CDisplayFrame* _sender);
    void showHideLeftView();
    void showHideBottomView();
    void signalsReceiveTimetable();
    void signalsReceiveCalendar();
    void signalsDrop(int _siteId, int _channelId);
    void signalsExchange(int _srcScreenId, int _dstScreenId);
    void signalFocusChanged(CDisplayFrame* _sender, int _prevFocusId, int _newFocusId);
    void signalsNetworkError(int _key, int _code, QString _msg, CDisplayFrame* _sender,
                             qlonglong _userData);
    void signalsErrorMsgBox(int _id, int _err, QString _msg);
    void signalCloseDisplay(CDisplayFrame* _sender);
    void signalChangeScreenMode();
    void signalChangeConnectedState(int _siteId, bool _connected);
    void signalFavoriteChangeConnectedState(int _siteId, bool _connected);
    void signalTryConnect();
    void signalReconnectStart();
    void signalRestartRender(CDisplayFrame* _sender, bool _isShow, bool _type);
    void signalFullScreenCancel(CDisplayFrame* _sender);
    void signalClearScreen(int _id);
    void signalClearScreen(int _id, qlonglong _userData);
    void signalHikvisionConnect(qlonglong _id, qlonglong _channelId);
    void signalHikvisionFavoriteConnect(qlonglong _id, qlonglong _channlId);
    void signalRequestTimegoto(int _year, int _month, int _day, int _hour, int _min, int _sec);

public slots:
    void slotShortKeyESC();
    void slotClearScreen(int _id);
    void slotClearScreen(int _id, qlonglong _userData);
    void slotPTZTimeOut();
    void slotPTZWheelTimeOut();
    void slotSequence();
    void slotClearStat();
    void slotReconnect();
    void slotReconnectStart();
    void slotGotoTimer();
    void slotHikvisionConnectTimer();
    void slotTvtConnectTimer();
    void slotZubraConnectTimer();
    void slotHikvisionConnectFavoriteTimer();
    void slotHikvisionFavoriteConnect();
    void slotRequestTimegoto(int _year, int _month, int _day, int _hour, int _min, int _sec);
    void slotHikvisionConnect(qlonglong _id, qlonglong _idChannel);
    void slotTvtConnect(qlonglong _id, qlonglong _idChannel);
    void slotWaitingMsgCancel();

protected:
    // Pointer, drag and drop, tours and favorites.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startCellDrag();
    // A cell dropped on another; a tree item's text dropped on the wall.
    void dropCell();
    void dropText(const QString& text);
    bool dropMayOpen() const { return !m_dropGuard || m_dropGuard(); }
    // Exchanges every field of two cell records but their screen numbers.
    void swapCells(CELLINFO* a, CELLINFO* b);
    // The speed the PTZ speed combo asks for; 0 when none is set.
    int comboSpeed() const;
    // 1 (main) for a small layout, else 2: one cell for Zubra, up to four for the others.
    static int automaticStream(int group, int cells);
    void fillParamOf(OPENSITEPARAM* param, const SITE_DB_ITEM& row, ISite* site, std::uint32_t mask,
                     int cameras, bool base64, bool errorCallback, bool playback);
    int favoriteCells() const;
    ISite* makeFavoriteSite(int group);
    // As above, the vendor-drawn groups only when asked; a group without a site class here is
    // logged once per site row of logged.
    ISite* makeFavoriteSiteOrLog(int group, int siteId, bool vendorDrawn, QSet<int>* logged);
    // Channel row id, colours, deinterlace and caption of a channel row into a cell; the
    // caller holds the cell-table lock.
    static void takeChannelRow(CELLINFO* cell, const CHANNEL_DB_ITEM& channel);
    void placeFavoriteScreen(int i, ISite* site, const SITE_DB_ITEM& row, std::uint32_t* mask,
                             bool* done);
    void openFavoriteSite(ISite* site, const SITE_DB_ITEM& row, std::uint32_t mask);
    int sequenceIntervalMs() const;
    void pageGroup(bool forward);
    void moveVendorGroup(bool forward);
    void pageOrdinary(bool forward, int oldFocus);
    // The cell drawn in screen; null when none.
    CELLINFO* cellOfScreen(int screen);
    bool isFocusPTZ();
    // Event popup steps; the caller holds m_eventPopupLock.
    int eventPopupLayoutLocked() const;
    void restoreEventLayoutLocked();

    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

    // The first cell whose screen number is the screen manager's focus; null when none. Only
    // the GUI thread writes the cells, so it reads them without the cell-table lock.
    CELLINFO* focusedCell();
    // The model group of the focused cell's site by its type id; -1 when none.
    int focusedSiteGroup();
    // A copy of the site list's sites, taken under the site-list lock.
    std::vector<ISite*> siteListCopy();
    // AudioOff(-1) on every site, outside the site-list lock.
    void audioOffAll();
    // Stops, empties and frees the audio player; the caller holds m_audioLock.
    void dropAudioPlayerLocked();
    void dropAudioPlayer();
    // EndRead on every site of the list, outside the lock.
    void endAllSites();
    // Brightness, contrast, hue and saturation of the cell into its channel row.
    void saveCellColour(const CELLINFO& cell);
    // Connect steps.
    void takeCell(int cell, int position, int channelIndex, ISite* site, std::uint32_t* mask);
    void fillParam(OPENSITEPARAM* param, ISite* site, std::uint32_t mask, int cameras, bool base64,
                   bool errorCallback);
    void openSite(ISite* site, OPENSITEPARAM* param);
    SITEENTRY* newEntry(std::unique_ptr<ISite> site);
    void connectOneObject(std::unique_ptr<ISite> site, bool all, int chosenIndex);
    void connectPerChannel(std::unique_ptr<ISite> first);
    void endConnect(bool all);
    // The entry of a site object; the caller holds m_siteListLock.
    SITEENTRY* entryOfLocked(const ISite* site);
    // Removes the entry of a site from the list and queue; null when it had none.
    std::unique_ptr<SITEENTRY> takeEntry(ISite* site);
    void removeQueued(const ISite* site);
    // Resets the cells of a site row and ends, destroys and deletes every object of it.
    void releaseRow(int siteId);
    // The open object of a row that serves several channels (so a further channel of the row
    // joins it); null when the row has none here.
    ISite* sharedObjectOfRow(const SITE_DB_ITEM& row);
    void queueReport(int key, qint64 userData);
    // Clears a cell's picture, text and PTZ mode, then writes text into it.
    void writeCellText(int screen, const char* text);
    void closeWaitingMsg();
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTime(); }

    // Vendor-drawn families (Hikvision, TVT): the switch to per-cell windows and the pending
    // request; the second half that makes and opens the site; the waiting ticks; and the
    // re-open of the playback site after a layout or audio change.
    void connectVendorSite(const SITE_DB_ITEM& row, qint64 siteId, qint64 channelId);
    void connectVendor(qint64 siteId, qint64 channelId, bool hikvision);
    void vendorConnectTick(QTimer& timer, bool hikvision);
    void updateVendorPlayback(int first, int count);
    void showWaitingMsg();
    // One tick of a connect wait: the box closes once the awaited site is gone, logged in or
    // refused (a refused log-in has reported why).
    void tickConnectWait(ISite*& awaited, QTimer& timer);
    // Cells of the layout for a vendor site's cameras (playback shows at most 4).
    int vendorLayout(int cameras) const;
    void applyVendorLayout();

    // Replaces a failed accelerated start by a GDI screen manager, with the caution box.
    bool fallBackToGdi(bool tellUser);

    // Fields, in the order of the frame's record.
    QDateTimeEdit* m_dateEdit = nullptr;   // not owned
    QDateTimeEdit* m_timeEdit = nullptr;   // not owned
    QCalendarWidget* m_calendar = nullptr; // not owned
    // The 64 cell records, index = cell number; made once, never reallocated. Routing fields
    // and captions are written on the GUI thread under m_cellLock and read by site threads
    // under it.
    std::vector<CELLINFO*> m_cells;
    std::vector<std::unique_ptr<CELLINFO>> m_cellStore; // owns what m_cells points at
    std::mutex m_cellLock;
    CConfiguration* m_config = nullptr; // not owned
    QTimer m_sequenceTimer;
    QTimer m_reconnectTimer;
    QTimer m_statisticsTimer;
    QTimer m_hikvisionConnectTimer;
    QTimer m_hikvisionFavoriteConnectTimer;
    QTimer m_tvtConnectTimer;
    qint64 m_pendingSiteId = 0;
    qint64 m_pendingChannelId = 0;
    QComboBox* m_ptzSpeedCombo = nullptr; // not owned
    // Open site objects; GUI thread writes, anyone reads, all under m_siteListLock.
    QList<SITEENTRY*> m_siteList;
    // Sites waiting to be reopened, by (site id, user data) and looked up in the site list when
    // the timer fires, so an item of a released site finds nothing. Under m_reconnectLock.
    struct RECONNECTKEY
    {
        int siteId;
        qint64 userData;
    };
    QList<RECONNECTKEY> m_reconnectQueue;
    std::mutex m_reconnectLock;
    std::mutex m_siteListLock;
    int m_layoutBeforeZoom = -1;
    SITE_DB_ITEM m_siteRow;
    FAVORITE_DB_ITEM m_favorite;
    int m_lastPointerX = 0;
    int m_lastPointerY = 0;
    int m_dragSourceCell = -1;
    bool m_sequenceRunning = false;
    int m_favoriteId = -1;
    bool m_connected = false;
    int m_savedFirst = 0;
    int m_savedFocus = 0;
    int m_savedCount = 1;
    int m_eventFirst = 0;
    int m_eventFocus = 0;
    int m_eventCount = 1;
    bool m_showStatistics = false;
    std::mutex m_eventPopupLock;
    // The focused cell's player, its key and its sink; all under m_audioLock, which the GUI
    // thread and the sites' audio threads take.
    std::mutex m_audioLock;
    std::unique_ptr<CAudioPlay> m_audioPlayer;
    bool m_floating = false;
    int m_tabIndex = 0;
    Qt::WindowFlags m_savedWindowFlags;
    std::unique_ptr<CRenderThread> m_renderThread;
    QList<FAVORITE_DB_ITEM*> m_sequenceList; // owned
    QList<EVENTPOPUPITEM> m_eventPopupList;  // under m_eventPopupLock
    int m_sequenceIndex = 0;
    int m_audioChannelKey = -1;         // under m_audioLock
    ISite* m_audioSiteKey = nullptr;    // under m_audioLock
    std::atomic<bool> m_audioOn{false}; // written on the GUI thread, read by audio threads
    bool m_active = false;
    int m_ptzCommand = 0;
    int m_ptzRequestedSpeed = 0;
    int m_ptzSpeed = 1;
    QTimer m_ptzTimer;
    QTimer m_ptzWheelTimer;
    int m_ptzWheelSpeed = 0;
    bool m_ptzMenuMode = false;
    std::unique_ptr<INetworkService> m_networkService;
    int m_renderKind = CRenderThread::KIND_DRAWING;
    int m_layoutStyle = 0;
    QPointer<CTimeoutMsg> m_waitingMsg; // deletes itself when closed
    ISite* m_awaitedSite = nullptr;
    QTimer m_gotoTimer;
    ISite* m_awaitedZubraSite = nullptr;
    QTimer m_zubraConnectTimer;
    int m_mode = 0;

    // What stands for the native window: a child filling the frame that shows what the
    // renderer presents.
    CRenderWindow* m_renderWindow = nullptr;
    CDBManager* m_db = nullptr;
    AudioSinkFactory m_audioSinkFactory; // under m_audioLock
    SiteFactory m_siteFactory;
    std::function<QDateTime()> m_now;
    std::function<bool()> m_dropGuard;

    // Playback: fan-out of one command to a copy of the site list, and the wait box of the
    // vendor families.
    // Shows the wait box for a W command when the focused cell shows a vendor-family site.
    void showPlaybackWait();
    std::chrono::milliseconds m_timeGotoPause = WallLimits::kTimeGotoPause;
};
