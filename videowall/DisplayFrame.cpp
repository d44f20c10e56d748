/*
 * Runs the display frame's renderer, layout, focused-cell colour and audio, site list and widget
 * events. A child CFrameWindow stands in the picture area, and its size is set before each
 * renderer resize. Site threads deliver audio through onAudioData. It reads the focus under the
 * render lock and the routing fields under m_cellLock, then feeds one player under m_audioLock,
 * and never holds two of these locks at once. Site calls go to a copy of the site list taken under
 * m_siteListLock, so no site is called with that lock held. initRender must run before
 * startRender, and restartRender rebuilds the layout that suspendRender saved.
 */
#include "videowall/DisplayFrame.h"

#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "app/storage/DBManager.h"
#include "device/NetworkService.h"
#include "media/AudioPlay.h"
#include "media/RenderWindow.h"
#include "media/ScreenLimits.h"
#include "videowall/WallLimits.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QResizeEvent>
#include <QtGlobal>

#include <algorithm>

namespace {

// The frame's drawing window. Its size is the frame's, set by the frame before it resizes the
// renderer: a child's own resize event comes later, and the renderer sizes its buffers from here.
class CFrameWindow : public CRenderWindow
{
public:
    explicit CFrameWindow(QWidget* parent) : CRenderWindow(parent) {}
    // Answers the size last given to setSize, not the widget geometry, whose child resize event
    // may not have arrived yet; atomics let another thread read it while the GUI thread writes.
    void getWindowSize(int* width, int* height) const override
    {
        *width = m_width.load();
        *height = m_height.load();
    }
    void setSize(int width, int height)
    {
        // Both values are stored before setGeometry, so a renderer resize that follows already
        // reads the new size.
        m_width = width;
        m_height = height;
        setGeometry(0, 0, width, height);
    }

private:
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
};

CFrameWindow* frameWindow(CRenderWindow* window)
{
    // Valid only because the constructor always makes m_renderWindow a CFrameWindow.
    return static_cast<CFrameWindow*>(window);
}

} // namespace

// The parent argument is dropped: the frame is always created without a parent, and its flags
// decide what kind of window it is. A null renderThread makes the real one, and the database
// defaults to the process-wide manager.
CDisplayFrame::CDisplayFrame(CConfiguration* config, QWidget* /*parent*/, Qt::WindowFlags flags,
                             std::unique_ptr<CRenderThread> renderThread)
    : QWidget(nullptr, flags),
      m_renderThread(renderThread ? std::move(renderThread) : std::make_unique<CRenderThread>()),
      m_db(&g_DBManager), m_audioSinkFactory(CreateSystemAudioSink)
{
    m_config = config;
    setAcceptDrops(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);

    // The renderer presents into this child; pointer events still reach the frame.
    m_renderWindow = new CFrameWindow(this);
    m_renderWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The child starts at the whole frame's size; initRender and placeRenderWindow later shrink it
    // to the picture area.
    frameWindow(m_renderWindow)->setSize(width(), height());

    // Record i is made with its index and reset before its pointer goes into m_cells, so
    // m_cells[i] is cell i; m_cellStore keeps ownership and m_cells only borrows.
    m_cellStore.reserve(WallLimits::kCellCount);
    m_cells.reserve(WallLimits::kCellCount);
    for (int i = 0; i < WallLimits::kCellCount; ++i) {
        m_cellStore.push_back(std::make_unique<CELLINFO>(i));
        m_cellStore.back()->reset();
        m_cells.push_back(m_cellStore.back().get());
    }

    connect(&m_sequenceTimer, SIGNAL(timeout()), this, SLOT(slotSequence()));
    connect(&m_reconnectTimer, SIGNAL(timeout()), this, SLOT(slotReconnect()));
    connect(&m_statisticsTimer, SIGNAL(timeout()), this, SLOT(slotClearStat()));
    connect(&m_hikvisionConnectTimer, SIGNAL(timeout()), this, SLOT(slotHikvisionConnectTimer()));
    connect(&m_hikvisionFavoriteConnectTimer, SIGNAL(timeout()), this,
            SLOT(slotHikvisionConnectFavoriteTimer()));
    connect(&m_tvtConnectTimer, SIGNAL(timeout()), this, SLOT(slotTvtConnectTimer()));
    connect(&m_gotoTimer, SIGNAL(timeout()), this, SLOT(slotGotoTimer()));
    connect(&m_zubraConnectTimer, SIGNAL(timeout()), this, SLOT(slotZubraConnectTimer()));
    connect(&m_ptzTimer, SIGNAL(timeout()), this, SLOT(slotPTZTimeOut()));
    connect(&m_ptzWheelTimer, SIGNAL(timeout()), this, SLOT(slotPTZWheelTimeOut()));
    // The frame's own signals reach its slots through automatic connections, so one emitted on
    // another thread runs its slot later on the GUI thread.
    connect(this, SIGNAL(signalReconnectStart()), this, SLOT(slotReconnectStart()));
    connect(this, SIGNAL(signalClearScreen(int)), this, SLOT(slotClearScreen(int)));
    connect(this, SIGNAL(signalClearScreen(int, qlonglong)), this,
            SLOT(slotClearScreen(int, qlonglong)));
    connect(this, SIGNAL(signalHikvisionConnect(qlonglong, qlonglong)), this,
            SLOT(slotHikvisionConnect(qlonglong, qlonglong)));
    // The slot takes no arguments; Qt drops the signal's two values.
    connect(this, SIGNAL(signalHikvisionFavoriteConnect(qlonglong, qlonglong)), this,
            SLOT(slotHikvisionFavoriteConnect()));
    connect(this, SIGNAL(signalRequestTimegoto(int, int, int, int, int, int)), this,
            SLOT(slotRequestTimegoto(int, int, int, int, int, int)));

    m_ptzCommand = WallLimits::kPtzCommandNone;
    // Groups outside kGroupHarlo..kGroupZubra, or a failed CreateSite, give null. Group g asks for
    // type g + 1, the reverse of the typeId - 1 in focusedSiteGroup.
    m_siteFactory = [](int group) -> std::unique_ptr<ISite> {
        ISite* site = nullptr;
        if (group < WallLimits::kGroupHarlo || group > WallLimits::kGroupZubra ||
            !CreateSite(&site, static_cast<unsigned int>(group) + 1))
            return nullptr;
        return std::unique_ptr<ISite>(site);
    };
    // Closing deletes the frame, so the destructor runs after closeEvent.
    setAttribute(Qt::WA_DeleteOnClose);

    INetworkService* service = nullptr;
    // A service that could not be created stays null, and the later uses check for that.
    CreateNetworkService(&service);
    m_networkService.reset(service);
    if (m_networkService && !m_networkService->Start())
        qWarning("Display frame: the network thread could not be started");

    // From construction on, slotClearStat resets every open site's statistics once per interval.
    m_statisticsTimer.start(WallLimits::kStatisticsInterval);
}

CDisplayFrame::~CDisplayFrame()
{
    // Sites are disconnected and destroyed first, so none calls back while the renderer stops and
    // the cells are freed.
    disconnectAll();
    releaseAllSites();
    stopRender();
    qDeleteAll(m_sequenceList);
    m_sequenceList.clear();
    {
        std::lock_guard<std::mutex> hold(m_cellLock);
        m_cells.clear();
        m_cellStore.clear();
    }
    m_sequenceTimer.stop();
    m_reconnectTimer.stop();
    dropAudioPlayer();
    if (m_networkService) {
        m_networkService->Stop();
        m_networkService->Join();
        m_networkService.reset();
    }
    // This second call finds an empty list unless an entry was added after the first one.
    releaseAllSites();
}

// ---------------------------------------------------------------------------------------------
// Renderer

bool CDisplayFrame::fallBackToGdi(bool tellUser)
{
    if (tellUser) {
        showMessageBox(1, tr(ScreenLimits::kAcceleratedFallbackCaption),
                       tr(ScreenLimits::kAcceleratedFallbackText));
    }
    // Clearing the option makes later starts ask for the drawing renderer directly.
    if (m_config)
        m_config->useDirect2D = false;
    m_renderKind = CRenderThread::KIND_DRAWING;
    // Answers whether the drawing renderer started; mode 2 is passed as the renderer's first flag.
    return m_renderThread->init(m_mode == 2, false, this, CRenderThread::KIND_DRAWING, 0);
}

void CDisplayFrame::initRender(int firstCell, int focusCell, int cellCount, int layoutStyle,
                               int renderKind)
{
    // The child is sized and placed before the renderer gets it, so the renderer builds its
    // buffers for the picture area.
    m_renderKind = renderKind;
    m_layoutStyle = layoutStyle;
    const QRect area = pictureArea();
    frameWindow(m_renderWindow)->setSize(area.width(), area.height());
    m_renderWindow->move(area.topLeft());
    m_renderThread->setWindow(m_renderWindow);
    bool accelerated = m_config ? m_config->useDirect2D : false;

    if (!m_renderThread->isLoaded()) {
        // A screen manager that is already loaded is kept as it is. Example: accelerated asked,
        // init fails, the box is shown, and accelerated becomes false; if loadResources then
        // fails, the fallback runs without a second box and loading is tried once more.
        if (!m_renderThread->init(m_mode == 2, accelerated, this, renderKind, layoutStyle)) {
            // The box names the accelerated renderer, so it is shown only when that was asked.
            fallBackToGdi(accelerated);
            accelerated = false;
        }
        if (!m_renderThread->loadResources(firstCell, focusCell, cellCount)) {
            fallBackToGdi(accelerated);
            if (!m_renderThread->loadResources(firstCell, focusCell, cellCount))
                qWarning("Display frame: the screens could not be created");
        }
    }

    placeRenderWindow();

    if (m_config) {
        m_renderThread->setOSDFlags(m_config->osd);
        m_renderThread->setFontColor(m_config->fontColor);
    }
    // The widget screen manager draws its own cell widgets, so the child would only cover them.
    if (m_renderThread->screenManagerKind() == CRenderThread::KIND_WIDGET)
        m_renderWindow->hide(); // the widget manager's cells are the picture
    else
        m_renderWindow->show();
    // The thread is started only once; later calls reuse it.
    if (!m_renderThread->isRunning())
        m_renderThread->start(QThread::TimeCriticalPriority);
    // Style -1 hides the left and bottom buttons.
    if (layoutStyle == -1) {
        m_renderThread->showLeftButton(false);
        m_renderThread->showBottomButton(false);
    }
}

void CDisplayFrame::stopRender()
{
    // The thread must have stopped drawing before its screen manager is destroyed.
    m_renderThread->stop();
    m_renderThread->wait();
    // Under the render lock: audio threads look up the focus through it.
    QMutexLocker lock(m_renderThread->mutex());
    m_renderThread->destroyScreenManager();
}

void CDisplayFrame::suspendRender()
{
    // Saves first cell, focus and cell count for restartRender; without a screen manager it saves
    // cell 0, focus 0 and all cells.
    if (m_renderThread->screenManager()) {
        m_savedFirst = m_renderThread->getFirstScreen();
        m_savedFocus = m_renderThread->getFocus();
        m_savedCount = m_renderThread->getScreenMode();
    } else {
        m_savedFirst = 0;
        m_savedFocus = 0;
        m_savedCount = WallLimits::kCellCount;
    }
    disconnectAll();
    releaseAllSites();
    stopRender();
}

void CDisplayFrame::restartRender(bool show, int renderKind)
{
    // Rebuilds with the saved layout and the last layout style; pictures start only when show is
    // set and resources loaded, and the aspect mode falls back to 1 without a configuration.
    initRender(m_savedFirst, m_savedFocus, m_savedCount, m_layoutStyle, renderKind);
    if (show && m_renderThread->isLoaded())
        m_renderThread->startRender();
    m_renderThread->setAspectMode(m_config ? m_config->aspectMode : 1);
}

// ---------------------------------------------------------------------------------------------
// Layout

CELLINFO* CDisplayFrame::focusedCell()
{
    // The first record whose screen number equals the focus wins.
    const int focus = m_renderThread->getFocus();
    for (CELLINFO* cell : m_cells) {
        if (cell->screenId == focus)
            return cell;
    }
    return nullptr;
}

int CDisplayFrame::focusedSiteGroup()
{
    const CELLINFO* cell = focusedCell();
    if (!cell || !cell->site)
        return -1;
    // Site type ids count from 1 and model groups from 0.
    return static_cast<int>(cell->site->typeId) - 1;
}

void CDisplayFrame::setScreenMode(int cellCount)
{
    // The same count does nothing, and a count that is not a layout only logs a warning.
    if (cellCount == m_renderThread->getScreenMode())
        return;
    if (!WallLimits::IsLayout(cellCount)) {
        qWarning("Display frame: no layout of %d cells", cellCount);
        return;
    }
    // In mode 1 a vendor-drawn focused site keeps its tour and audio: only the layout changes and
    // the streams restart without audio.
    if (m_mode == 1 && WallLimits::IsVendorDrawn(focusedSiteGroup())) {
        const int oldFocus = m_renderThread->getFocus();
        m_layoutBeforeZoom = -1;
        if (m_renderThread->isLoaded())
            m_renderThread->setScreenMode(cellCount);
        changeStream(-1);
        emit signalFocusChanged(this, oldFocus, m_renderThread->getFocus());
        updateVisibleChannels(false);
        return;
    }
    stopSequence();
    const int oldFocus = m_renderThread->getFocus();
    m_layoutBeforeZoom = -1;
    if (m_renderThread->isLoaded())
        m_renderThread->setScreenMode(cellCount);
    changeStream(-1);
    emit signalFocusChanged(this, oldFocus, m_renderThread->getFocus());
    // exchange clears the flag and returns its old value in one step, so audio threads stop
    // feeding before the player is dropped.
    const bool audioWasOn = m_audioOn.exchange(false);
    // Audio is heard only in the single-cell layout; any other layout drops the player and, for a
    // vendor-drawn focus, mutes every site.
    if (cellCount != 1) {
        dropAudioPlayer();
        if (WallLimits::IsVendorDrawn(focusedSiteGroup()))
            audioOffAll();
    }
    updateVisibleChannels(audioWasOn);
}

void CDisplayFrame::resetScreenMode(int cellCount)
{
    stopSequence();
    // Only the tour and the layout change: first cell 0 and focus 0 with the given count; cells
    // and streams are left as they are.
    m_renderThread->setLayout(0, 0, cellCount);
}

int CDisplayFrame::getFocusedScreenId()
{
    const CELLINFO* cell = focusedCell();
    // Answers the focused cell's channel, 0 when no cell is focused.
    return cell ? cell->channel : 0;
}

void CDisplayFrame::resetCells()
{
    for (CELLINFO* cell : m_cells) {
        {
            // The lock is held only for the reset, so the render thread's zoom call is made
            // without it.
            std::lock_guard<std::mutex> hold(m_cellLock);
            cell->reset();
        }
        m_renderThread->digitalZoomOff(cell->screenId);
    }
}

void CDisplayFrame::stopSequence()
{
    m_sequenceRunning = false;
    m_sequenceTimer.stop();
}

// ---------------------------------------------------------------------------------------------
// Colour

void CDisplayFrame::saveCellColour(const CELLINFO& cell)
{
    if (!m_db)
        return;
    CHANNEL_DB_ITEM row;
    // Without a database or a stored row for the channel, nothing is written.
    if (!m_db->selectChannel(cell.channelId, &row))
        return; // no row to keep the values in
    // Keep the stored deinterlace value: the row read above does not carry it, and writing the
    // record's default would switch it off on every colour change.
    QVector<CHANNEL_DB_ITEM*> siblings;
    m_db->selectChannelsOfSite(siblings, row.siteid, 0);
    for (const CHANNEL_DB_ITEM* stored : siblings) {
        if (stored->id == row.id)
            row.deinterlaced = stored->deinterlaced;
    }
    // Frees the rows the sibling query returned.
    CDBManager::deleteChannelList(siblings);

    row.brightness = cell.brightness;
    row.contrast = cell.contrast;
    row.hue = cell.hue;
    row.saturation = cell.saturation;
    // The update commits only when it succeeds. Any exception is logged and rolled back, and a
    // failed rollback is swallowed, so a database fault never leaves this method.
    try {
        m_db->beginTransaction();
        if (m_db->updateChannel(&row))
            m_db->commitTransaction();
        else
            m_db->rollbackTransaction();
    } catch (...) {
        qWarning("Display frame: the colour values of channel %d were not stored", row.id);
        try {
            m_db->rollbackTransaction();
        } catch (...) {
        }
    }
}

void CDisplayFrame::setColorControl(int brightness, int hue, int contrast, int saturation)
{
    CELLINFO* cell = focusedCell();
    if (!cell)
        return;
    // The argument order is brightness, hue, contrast, saturation; the cell, the row and
    // SetVideoEffect all use brightness, contrast, hue, saturation.
    cell->brightness = brightness;
    cell->contrast = contrast;
    cell->hue = hue;
    cell->saturation = saturation;
    saveCellColour(*cell);
    // Vendor-drawn sites draw their own picture, so the values are also sent to the site.
    if (cell->site && WallLimits::IsVendorDrawn(static_cast<int>(cell->site->typeId) - 1)) {
        cell->site->SetVideoEffect(cell->channel, cell->brightness, cell->contrast, cell->hue,
                                   cell->saturation);
    }
}

void CDisplayFrame::getColorControl(int* brightness, int* hue, int* contrast, int* saturation)
{
    const CELLINFO* cell = focusedCell();
    // Without a focused cell every output is left untouched; a null pointer skips that value.
    if (!cell)
        return;
    if (brightness)
        *brightness = cell->brightness;
    if (hue)
        *hue = cell->hue;
    if (contrast)
        *contrast = cell->contrast;
    if (saturation)
        *saturation = cell->saturation;
}

void CDisplayFrame::saveColorControl()
{
    if (const CELLINFO* cell = focusedCell())
        saveCellColour(*cell);
}

void CDisplayFrame::setDeinterlace(int value)
{
    // Kept only in the cell record; saveCellColour does not store it.
    if (CELLINFO* cell = focusedCell())
        cell->deinterlace = value;
}

int CDisplayFrame::getDeinterlace()
{
    const CELLINFO* cell = focusedCell();
    return cell ? cell->deinterlace.load() : 0;
}

// ---------------------------------------------------------------------------------------------
// Display state and audio

void CDisplayFrame::setShowStatistics(bool on)
{
    m_renderThread->showStatistics(on);
    m_showStatistics = on;
}

void CDisplayFrame::setActive(bool active)
{
    m_active = active;
    // Any player is dropped on every change, and with a Hikvision focus every site's audio is
    // turned off; the audio flag itself is kept.
    m_renderThread->showFocusFrame(active);
    dropAudioPlayer();
    if (focusedSiteGroup() == WallLimits::kGroupHikvision)
        audioOffAll();
}

void CDisplayFrame::setAudio(bool on)
{
    if (on) {
        // The flag is set first, so onAudioData accepts packets as soon as the streams restart.
        m_audioOn = true;
        const CELLINFO* cell = focusedCell();
        if (cell && cell->site && focusedSiteGroup() == WallLimits::kGroupHikvision)
            cell->site->AudioOn(cell->channel);
        updateVisibleChannels(true);
        return;
    }
    // The streams are restarted only when audio was actually on.
    const bool wasOn = m_audioOn.exchange(false);
    dropAudioPlayer();
    if (focusedSiteGroup() == WallLimits::kGroupHikvision)
        audioOffAll();
    if (wasOn)
        updateVisibleChannels(true);
}

void CDisplayFrame::setFloating(bool floating)
{
    m_floating = floating;
    // A floating frame hides its side buttons.
    m_renderThread->showLeftButton(!floating);
    m_renderThread->showBottomButton(!floating);
}

void CDisplayFrame::setAudioSinkFactory(AudioSinkFactory factory)
{
    std::lock_guard<std::mutex> hold(m_audioLock);
    // Used for the next player that onAudioData makes; the current one keeps its sink.
    m_audioSinkFactory = std::move(factory);
}

bool CDisplayFrame::hasAudioPlayer()
{
    std::lock_guard<std::mutex> hold(m_audioLock);
    return m_audioPlayer != nullptr;
}

void CDisplayFrame::dropAudioPlayerLocked()
{
    if (!m_audioPlayer)
        return;
    // Only an open player is stopped, emptied and closed; any player is freed.
    if (!m_audioPlayer->IsClosed() && m_audioPlayer->Stream().IsOpen()) {
        m_audioPlayer->Stop();
        m_audioPlayer->Stream().ClearQueue();
        m_audioPlayer->Close();
    }
    m_audioPlayer.reset();
}

void CDisplayFrame::dropAudioPlayer()
{
    std::lock_guard<std::mutex> hold(m_audioLock);
    dropAudioPlayerLocked();
}

void CDisplayFrame::onAudioData(_AUDIODATA* audio)
{
    if (!audio || !m_audioOn)
        return;
    // The render lock is released before the cell lock is taken, so the two are never held
    // together.
    int focus = 0;
    {
        // The render lock keeps the screen manager alive while its focus is read.
        QMutexLocker lock(m_renderThread->mutex());
        focus = m_renderThread->getFocus();
    }
    int channel = -1;
    ISite* site = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_cellLock);
        for (const CELLINFO* cell : m_cells) {
            if (cell->screenId == focus) {
                channel = cell->channel;
                site = cell->site;
                break;
            }
        }
    }
    // Example: focus 3 and cell 3 shows channel 5 of site A; a packet of channel 5 from site B, or
    // of channel 4 from site A, is dropped.
    if (channel < 0 || audio->channel != channel || audio->site != site)
        return; // only the focused cell is heard

    std::lock_guard<std::mutex> hold(m_audioLock);
    // setAudio(false) clears the flag before it drops the player under this lock.
    if (!m_audioOn)
        return;
    // Keyed by site as well: the same channel number of another recorder may bring another
    // format.
    if (!m_audioPlayer || channel != m_audioChannelKey || site != m_audioSiteKey) {
        dropAudioPlayerLocked();
        m_audioPlayer = std::make_unique<CAudioPlay>(m_renderWindow, 0, this, m_audioSinkFactory);
        if (m_audioPlayer->Open(audio->rate, audio->channels, audio->bits)) {
            m_audioPlayer->Stream().ClearQueue();
            m_audioPlayer->Play();
        }
        m_audioChannelKey = channel;
        m_audioSiteKey = site;
    }
    // Empty packets only make sure the player exists; data is stamped with the current epoch
    // milliseconds.
    if (audio->data && audio->length > 0) {
        m_audioPlayer->PushFrame(reinterpret_cast<const uint8_t*>(audio->data),
                                 static_cast<size_t>(audio->length),
                                 QDateTime::currentMSecsSinceEpoch());
    }
}

// ---------------------------------------------------------------------------------------------
// Site list

std::vector<ISite*> CDisplayFrame::siteListCopy()
{
    std::vector<ISite*> sites;
    // Only the raw pointers are copied under the lock; callers call the sites after it is
    // released.
    std::unique_lock<std::mutex> lock(m_siteListLock);
    sites.reserve(static_cast<size_t>(m_siteList.size()));
    for (const SITEENTRY* entry : m_siteList)
        sites.push_back(entry->site.get());
    return sites;
}

int CDisplayFrame::siteCount()
{
    std::unique_lock<std::mutex> lock(m_siteListLock);
    return m_siteList.size();
}

void CDisplayFrame::audioOffAll()
{
    for (ISite* site : siteListCopy())
        site->AudioOff(-1);
}

void CDisplayFrame::endAllSites()
{
    for (ISite* site : siteListCopy())
        site->EndRead();
}

ISite* CDisplayFrame::addSiteEntry(std::unique_ptr<ISite> site, const OPENSITEPARAM& param,
                                   int modelGroup)
{
    // A null site adds nothing and returns null.
    if (!site)
        return nullptr;
    auto entry = std::make_unique<SITEENTRY>();
    entry->site = std::move(site);
    entry->param = param;
    entry->modelGroup = modelGroup;
    // The list owns the entry from here on; the returned pointer stays valid until releaseAllSites
    // destroys the site.
    ISite* raw = entry->site.get();
    std::unique_lock<std::mutex> lock(m_siteListLock);
    m_siteList.append(entry.release());
    return raw;
}

void CDisplayFrame::bindCell(int cell, ISite* site, int siteId, int channel, int channelId,
                             const std::string& channelName, const std::string& siteName)
{
    // Out-of-range cell numbers are ignored.
    if (cell < 0 || cell >= static_cast<int>(m_cells.size()))
        return;
    CELLINFO* record = m_cells[static_cast<size_t>(cell)];
    std::lock_guard<std::mutex> hold(m_cellLock);
    // A null site resets the whole record, not only its routing fields.
    if (!site) {
        record->reset();
        return;
    }
    record->site = site;
    record->siteId = siteId;
    record->channel = channel;
    record->channelId = channelId;
    record->channelName = channelName;
    record->siteName = siteName;
}

void CDisplayFrame::releaseAllSites()
{
    QList<SITEENTRY*> taken;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        // The list is swapped out under the lock, so readers see it empty while the sites are
        // destroyed without the lock held.
        taken.swap(m_siteList);
    }
    for (SITEENTRY* entry : taken) {
        entry->site->Destroy();
        delete entry;
    }
}

// ---------------------------------------------------------------------------------------------
// Slots

void CDisplayFrame::slotClearStat()
{
    for (ISite* site : siteListCopy())
        site->ResetStatistics();
}

void CDisplayFrame::slotClearScreen(int _id)
{
    if (!m_renderThread->screenManager())
        return;
    for (const CELLINFO* cell : m_cells) {
        if (cell->siteId == _id)
            m_renderThread->clearScreen(cell->screenId);
    }
}

void CDisplayFrame::slotClearScreen(int _id, qlonglong _userData)
{
    if (!m_renderThread->screenManager())
        return;
    for (const CELLINFO* cell : m_cells) {
        // Also requires the site object's address to equal the user data, so only cells of that
        // one object are cleared.
        if (cell->siteId == _id &&
            static_cast<qlonglong>(reinterpret_cast<std::intptr_t>(cell->site)) == _userData)
            m_renderThread->clearScreen(cell->screenId);
    }
}

// ---------------------------------------------------------------------------------------------
// Screen-manager forwarders

void CDisplayFrame::setScreenText(int cell, const std::string& text)
{
    // The text pointer is valid only for the duration of the call.
    m_renderThread->setScreenText(cell, text.c_str());
}
void CDisplayFrame::showBottomButton(bool show)
{
    m_renderThread->showBottomButton(show);
}
void CDisplayFrame::showLeftButton(bool show)
{
    m_renderThread->showLeftButton(show);
}
void CDisplayFrame::setOSDFlags(int flags)
{
    m_renderThread->setOSDFlags(flags);
}
void CDisplayFrame::setFontColor(int code)
{
    m_renderThread->setFontColor(code);
}
bool CDisplayFrame::isDigitalZoom()
{
    return m_renderThread->isDigitalZoom();
}
bool CDisplayFrame::isZoomMap()
{
    return m_renderThread->isZoomMap();
}
void CDisplayFrame::setDigitalZoom(bool on)
{
    m_renderThread->setDigitalZoom(on);
}
void CDisplayFrame::setZoomMap(bool show)
{
    m_renderThread->setZoomMap(show);
}
void CDisplayFrame::setAspectMode(int mode)
{
    m_renderThread->setAspectMode(mode);
}
void CDisplayFrame::resizeSurface()
{
    m_renderThread->resizeSurface();
}
void CDisplayFrame::showFullScreenCancel(bool show)
{
    m_renderThread->showFullScreenCancel(show);
}
int CDisplayFrame::hitTest(int x, int y)
{
    return m_renderThread->hitTest(x, y);
}

// ---------------------------------------------------------------------------------------------
// Widget events

void CDisplayFrame::showEvent(QShowEvent* event)
{
    // Pictures restart every time the frame is shown.
    m_renderThread->startRender();
    QWidget::showEvent(event);
}

void CDisplayFrame::resizeEvent(QResizeEvent* event)
{
    // An exception from placing the picture becomes an ignored event instead of leaving the
    // handler.
    try {
        placeRenderWindow();
        event->accept();
    } catch (...) {
        event->ignore();
    }
}

void CDisplayFrame::placeRenderWindow()
{
    const QRect area = pictureArea();
    // Set before the renderer resizes, because a child's own resize event comes later.
    frameWindow(m_renderWindow)->setSize(area.width(), area.height());
    m_renderWindow->move(area.topLeft());
    m_renderThread->resize(m_renderWindow, area.width(), area.height());
    // The widget manager's cells stand in the frame themselves.
    if (auto* cells = dynamic_cast<QWidget*>(m_renderThread->screenManager()))
        cells->move(area.topLeft());
}

// The frame is opaque and has no system background, so nothing is cleared under the render
// thread's output.
void CDisplayFrame::paintEvent(QPaintEvent* /*event*/)
{
    // The render thread draws.
}

void CDisplayFrame::changeEvent(QEvent* event)
{
    // Announces the frame whenever it becomes the active window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit displayFocused(this);
    QWidget::changeEvent(event);
}

void CDisplayFrame::keyPressEvent(QKeyEvent* event)
{
    // Escape counts only while the full-screen cancel is shown; every key is accepted, so none
    // reaches the parent.
    if (event->key() == Qt::Key_Escape && m_renderThread->isFullScreenCancelShown())
        emit signalFullScreenCancel(this);
    event->accept();
}

void CDisplayFrame::closeEvent(QCloseEvent* event)
{
    // With WA_DeleteOnClose the destructor follows, and its own releaseAllSites then finds an
    // empty list.
    disconnectAll();
    releaseAllSites();
    event->accept();
}
