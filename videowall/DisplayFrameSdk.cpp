// Connecting the vendor-drawn families (Hikvision, TVT): their libraries draw into the cells'
// native windows, so the frame first switches to the widget screen manager and opens the site
// from a timer once the cells exist, then waits for it with the "Please, Wait..." box.

#include "videowall/DisplayFrame.h"

#include "app/Configuration.h"
#include "app/TimeoutMsg.h"
#include "videowall/WallLimits.h"

#include <algorithm>

namespace {

constexpr int kVendorStartTickMs = 100; // the connect timer's start tick
constexpr int kWaitTickMs = 1000;       // polling the awaited site
constexpr int kPlaybackCells = 4;       // a vendor playback shows at most this many channels
constexpr int kDefaultCameras = 16;     // a row without a camera count

} // namespace

// Picks the cell count: zero or fewer cameras count as 16, mode 1 shows at most 4 cells, 8 and 12
// cameras widen to 9 and 16 cells, and any other count is used as it is. Example: 8 cameras give 9
// cells, or 4 in mode 1.
int CDisplayFrame::vendorLayout(int cameras) const
{
    if (cameras <= 0)
        cameras = kDefaultCameras;
    if (m_mode == 1)
        return std::min(cameras, kPlaybackCells);
    if (cameras == 8)
        return 9;
    if (cameras == 12)
        return 16;
    return cameras;
}

void CDisplayFrame::applyVendorLayout()
{
    const int cells = vendorLayout(m_siteRow.totalcamera);
    m_layoutBeforeZoom = -1;
    m_renderThread->setMaxScreens(cells);
    // winId() makes the frame a native window, which the vendor libraries need to draw into.
    winId();
    // The widget manager has no render loop to wait for: its cells are laid out at once.
    if (m_renderThread->screenManager() &&
        (m_renderThread->isRunning() ||
         m_renderThread->screenManagerKind() == CRenderThread::KIND_WIDGET))
        m_renderThread->setScreenMode(cells);
    emit signalChangeScreenMode();
}

void CDisplayFrame::showWaitingMsg()
{
    // At most one waiting box is open at a time; its cancel goes to slotWaitingMsgCancel.
    closeWaitingMsg();
    m_waitingMsg = new CTimeoutMsg(tr("Please, Wait..."), CTimeoutMsg::kBusy, this);
    connect(m_waitingMsg.data(), SIGNAL(signalCancel()), this, SLOT(slotWaitingMsgCancel()));
    m_waitingMsg->setModal(true);
    m_waitingMsg->show();
}

// Prepares the frame and arms the family's connect timer; the site itself is opened on the timer's
// first tick, once the cells exist. A channel id of -1 means the whole site.
void CDisplayFrame::connectVendorSite(const SITE_DB_ITEM& row, qint64 siteId, qint64 channelId)
{
    const bool all = channelId == -1;
    const bool hikvision = row.modelgroup == WallLimits::kGroupHikvision;
    // A whole-site connection drops every open site when the configuration forbids several, and
    // always for Hikvision; without a configuration a TVT site keeps the others.
    if (all && ((m_config && !m_config->multiSites) || hikvision)) {
        disconnectAll();
        releaseAllSites();
    }
    m_siteRow = row;
    m_connected = true;

    // Another screen manager is replaced by the widget one: Hikvision rebuilds the render thread
    // from the saved first cell, focus, count and layout style, while TVT restarts it.
    if (m_renderKind != CRenderThread::KIND_WIDGET) {
        suspendRender(); // also ends every site of the frame
        if (hikvision) {
            initRender(m_savedFirst, m_savedFocus, m_savedCount, m_layoutStyle,
                       CRenderThread::KIND_WIDGET);
            // Shows the cells; the widget manager's render loop ends at once by design.
            if (m_renderThread->isRunning() || m_renderThread->isLoaded())
                m_renderThread->startRender();
            if (m_renderThread->screenManager())
                m_renderThread->setAspectMode(m_config ? m_config->aspectMode : 1);
        } else {
            restartRender(true, CRenderThread::KIND_WIDGET);
        }
    }
    if (all)
        applyVendorLayout();

    m_pendingSiteId = siteId;
    m_pendingChannelId = channelId;
    QTimer& timer = hikvision ? m_hikvisionConnectTimer : m_tvtConnectTimer;
    timer.stop();
    // vendorConnectTick tells this start tick apart from its wait ticks by the interval.
    timer.start(kVendorStartTickMs);
}

void CDisplayFrame::slotHikvisionConnect(qlonglong _id, qlonglong _idChannel)
{
    connectVendor(_id, _idChannel, true);
}

void CDisplayFrame::slotTvtConnect(qlonglong _id, qlonglong _idChannel)
{
    connectVendor(_id, _idChannel, false);
}

// Creates the site object, gives it cells and opens it. An unknown channel id only logs and
// changes nothing. Ownership of the object moves to the site list through newEntry; the raw
// pointer stays as the awaited site that the wait ticks poll.
void CDisplayFrame::connectVendor(qint64 siteId, qint64 channelId, bool hikvision)
{
    const bool all = channelId == -1;
    int chosenIndex = -1;
    if (!all) {
        for (int k = 0; k < m_siteRow.channels.size(); ++k) {
            if (m_siteRow.channels[k]->id == channelId) {
                chosenIndex = k;
                break;
            }
        }
        if (chosenIndex < 0) {
            qWarning("Display frame: site row %lld has no channel %lld",
                     static_cast<long long>(siteId), static_cast<long long>(channelId));
            return;
        }
    }
    // Cleared first, so a failed creation leaves no awaited site.
    m_awaitedSite = nullptr;
    const int group = hikvision ? WallLimits::kGroupHikvision : WallLimits::kGroupTvt;
    std::unique_ptr<ISite> made = m_siteFactory ? m_siteFactory(group) : nullptr;
    if (!made) {
        qWarning("Display frame: no site class for model group %d", group);
        return;
    }
    ISite* site = made.get();
    newEntry(std::move(made));
    m_awaitedSite = site;
    if (m_siteRow.totalcamera == 0)
        m_siteRow.totalcamera = kDefaultCameras;

    // One channel goes to the focused cell; a whole site fills cells from 0. Example: whole site,
    // mode 1, 8 cameras: cells 0 to 3 take channels 0 to 3.
    int first = m_renderThread->getFocus();
    int count = 1;
    if (all) {
        first = 0;
        count =
            m_mode == 1 ? std::min(m_siteRow.totalcamera, kPlaybackCells) : m_siteRow.totalcamera;
    }
    std::uint32_t mask = 0;
    // Cells past the wall's cell count are skipped; takeCell builds up the mask that fillParam
    // passes on.
    for (int d = first, k = 0; d < WallLimits::kCellCount && d < first + count; ++d, ++k)
        takeCell(d, all ? k : chosenIndex, all ? k : chosenIndex, site, &mask);
    site->SetScreenList(&m_cells, &m_cellLock);
    OPENSITEPARAM param;
    // TVT sites report nothing to show in a box; Hikvision ones do.
    fillParam(&param, site, mask, m_siteRow.totalcamera, true, hikvision);
    emit signalChangeConnectedState(m_siteRow.id, true);
    openSite(site, &param);
    if (siteCount() == 1)
        m_renderThread->setFocus(0);
    if (all)
        applyVendorLayout();
    emit signalTryConnect();
    const int focus = m_renderThread->getFocus();
    emit signalFocusChanged(this, focus, focus);
    if (!all)
        updateVisibleChannels(true);
}

void CDisplayFrame::slotHikvisionConnectTimer()
{
    vendorConnectTick(m_hikvisionConnectTimer, true);
}

void CDisplayFrame::slotTvtConnectTimer()
{
    vendorConnectTick(m_tvtConnectTimer, false);
}

// On the start tick the waiting box is shown, the site is connected and the timer restarts at 1000
// ms; every later tick, told apart by that interval, only polls the awaited site.
void CDisplayFrame::vendorConnectTick(QTimer& timer, bool hikvision)
{
    if (timer.interval() != kWaitTickMs) {
        // Start tick: the cells' windows exist now.
        showWaitingMsg();
        timer.stop();
        if (hikvision)
            slotHikvisionConnect(m_pendingSiteId, m_pendingChannelId);
        else
            slotTvtConnect(m_pendingSiteId, m_pendingChannelId);
        timer.start(kWaitTickMs);
        return;
    }
    tickConnectWait(m_awaitedSite, timer);
}

// Restarts a vendor playback for the cells in [first, first + count): their channels become the
// channel mask of the site's entry, then the site is reopened and awaited.
void CDisplayFrame::updateVendorPlayback(int first, int count)
{
    std::uint32_t channels = 0;
    std::uint32_t audio = 0;
    for (const CELLINFO* cell : m_cells) {
        // Channels outside 0..31 would not fit the 32-bit mask. Example: channels 0 and 2 give
        // mask 5.
        if (!cell->site || cell->screenId < first || cell->screenId >= first + count ||
            cell->channel < 0 || cell->channel >= 32)
            continue;
        channels |= 1u << cell->channel;
        if (m_audioOn)
            audio |= 1u << cell->channel;
    }
    // The site is the first cell's, which may be null; then no entry changes and nothing is
    // reopened.
    ISite* site = m_cells.empty() ? nullptr : m_cells[0]->site;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        for (SITEENTRY* entry : m_siteList) {
            if (site && entry->site.get() == site)
                entry->param.channelMask = channels;
        }
    }
    if (site) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        // A disconnected site clears the first cell's text, is torn down and built again on the
        // network service, and the stream choice is reset.
        if (site->IsDisconnected()) {
            const int screen = m_cells[0]->screenId;
            writeCellText(screen, "");
            site->EndRead();
            site->Destroy();
            site->Init(m_networkService.get());
            site->Reopen();
            changeStream(-1);
        } else if (site->GetPlayTime(&year, &month, &day, &hour, &minute, &second)) {
            // The time goes packed as hour*10000+minute*100+second, so 13:05:09 gives 130509.
            // Without a play time the site is not reopened.
            site->SetAudio(static_cast<int>(channels), static_cast<int>(audio),
                           year * 10000 + month * 100 + day, hour * 10000 + minute * 100 + second);
            site->Init(m_networkService.get());
            site->Reopen();
        }
        m_awaitedSite = site;
    }
    showWaitingMsg();
    m_hikvisionConnectTimer.stop();
    // Started at the wait interval, so the next tick polls instead of connecting.
    m_hikvisionConnectTimer.start(kWaitTickMs);
}
