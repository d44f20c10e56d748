// Connecting site rows to the cells of a frame, and their losses, reconnects and closing.

#include "videowall/DisplayFrame.h"

#include "app/Base64.h"
#include "app/Configuration.h"
#include "app/PackedDate.h"
#include "app/TimeoutMsg.h"
#include "app/storage/DBManager.h"
#include "device/INetworkService.h"
#include "videowall/WallLimits.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

// The layout for a camera count: the 8- and 12-cell forms are laid out as 9 and 16 cells.
int layoutForCameras(int cameras)
{
    // For example 8 cameras get a 9-cell layout and 12 get 16; any other count, such as 4, is used
    // as it stands.
    if (cameras == 8)
        return 9;
    if (cameras == 12)
        return 16;
    return cameras;
}

std::int64_t siteKey(const ISite* site)
{
    // The object's address becomes the userData key that tells objects of the same site row apart
    // in network reports, reconnect queue items and cells.
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(site));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Connecting

void CDisplayFrame::connectSite(qint64 siteId, qint64 channelId)
{
    // A channel id of -1 asks for every channel of the row.
    const bool all = channelId == -1;
    m_favoriteId = -1;

    // Everything is checked before the wall is touched: a bad request leaves it as it was.
    SITE_DB_ITEM row;
    if (!m_db || !m_db->selectSite(siteId, &row)) {
        qWarning("Display frame: no site row %lld to connect", static_cast<long long>(siteId));
        return;
    }
    // chosenIndex is the channel's position in the row, not its id: with channel ids 11, 12 and 13
    // and channelId 13 it becomes 2.
    int chosenIndex = -1;
    if (!all) {
        for (int k = 0; k < row.channels.size(); ++k) {
            if (row.channels[k]->id == channelId) {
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
    // A row already open here is closed first, so it is never logged in twice.
    if (all)
        releaseRow(row.id);
    const int group = row.modelgroup;
    if (!all) {
        // When one object already serves this row, the channel joins it in the focused cell; the
        // mask is discarded since the object is not opened again.
        if (ISite* open = sharedObjectOfRow(row)) {
            m_siteRow = row;
            m_connected = true;
            std::uint32_t mask = 0;
            takeCell(m_renderThread->getFocus(), chosenIndex, chosenIndex, open, &mask);
            endConnect(false); // the object's channels follow its cells
            return;
        }
    }
    if (WallLimits::IsVendorDrawn(group)) {
        connectVendorSite(row, siteId, channelId); // DisplayFrameSdk.cpp
        return;
    }
    std::unique_ptr<ISite> site;
    // The vendor-drawn groups have connect paths of their own, not built here.
    if (group >= WallLimits::kGroupHarlo && group <= WallLimits::kGroupZubra && m_siteFactory &&
        !WallLimits::IsVendorDrawn(group))
        site = m_siteFactory(group);
    // The factory is asked only for groups within kGroupHarlo to kGroupZubra; a group outside that
    // span, no factory, or a null object ends here with the wall untouched.
    if (!site) {
        qWarning("Display frame: no site class for model group %d of site row %lld", group,
                 static_cast<long long>(siteId));
        return;
    }

    // Without multi-site mode a connect of all channels replaces whatever the wall showed.
    if (all && m_config && !m_config->multiSites) {
        disconnectAll();
        releaseAllSites();
    }
    m_siteRow = row;
    m_connected = true;
    // Live Harlo connects of all channels get one object per channel; playback (mode 1) and
    // single-channel connects share one object.
    if (group == WallLimits::kGroupHarlo && all && m_mode != 1)
        connectPerChannel(std::move(site));
    else
        connectOneObject(std::move(site), all, chosenIndex);
}

void CDisplayFrame::connectSiteByIp(const char* ip, int channelIndex)
{
    SITE_DB_ITEM row;
    // The address is resolved to a row and the channel position to its id before connectSite reads
    // the row again by id.
    if (!ip || !m_db || !m_db->selectSiteByIp(QString::fromUtf8(ip), &row)) {
        qWarning("Display frame: no site row with that address to connect");
        return;
    }
    if (channelIndex < 0 || channelIndex >= row.channels.size()) {
        qWarning("Display frame: site row %d has no channel at position %d", row.id, channelIndex);
        return;
    }
    connectSite(row.id, row.channels[channelIndex]->id);
}

SITEENTRY* CDisplayFrame::newEntry(std::unique_ptr<ISite> site)
{
    // The entry is looked up under the list lock, while Init and SetScreenManager run after it is
    // released.
    ISite* raw = addSiteEntry(std::move(site), OPENSITEPARAM(), m_siteRow.modelgroup);
    std::unique_lock<std::mutex> lock(m_siteListLock);
    SITEENTRY* entry = entryOfLocked(raw);
    lock.unlock();
    raw->Init(m_networkService.get());
    raw->SetScreenManager(screenManager());
    return entry;
}

ISite* CDisplayFrame::sharedObjectOfRow(const SITE_DB_ITEM& row)
{
    // Harlo live keeps one object per channel, and the vendor families have their own paths.
    const int group = row.modelgroup;
    // Gives the first listed object with the same row id and group, or null.
    if (WallLimits::IsVendorDrawn(group) || (group == WallLimits::kGroupHarlo && m_mode != 1))
        return nullptr;
    std::unique_lock<std::mutex> lock(m_siteListLock);
    for (const SITEENTRY* entry : m_siteList) {
        if (entry->param.siteId == row.id && entry->modelGroup == group)
            return entry->site.get();
    }
    return nullptr;
}

void CDisplayFrame::takeCell(int d, int position, int channelIndex, ISite* site,
                             std::uint32_t* mask)
{
    // d is the cell index, position indexes the row's channels and channelIndex is stored as the
    // cell's channel; every caller here passes the same value for both.
    CELLINFO* cell = m_cells[static_cast<size_t>(d)];
    // A cell of the object that takes it again keeps the object: its channels are set anew.
    if (ISite* old = cell->site; old && old != site) {
        // The previous object loses only this cell's channel; once it is idle it is released, and
        // the disconnect is reported with the row id read back from the database, or -1 when that
        // row is gone.
        old->CloseChannel(cell->channel);
        if (old->IsIdle()) {
            const int oldSiteId = cell->siteId;
            releaseSite(old);
            SITE_DB_ITEM oldRow;
            const int id = m_db && m_db->selectSite(oldSiteId, &oldRow) ? oldRow.id : -1;
            emit signalChangeConnectedState(id, false);
            std::lock_guard<std::mutex> hold(m_cellLock);
            cell->reset();
        }
    }
    {
        std::lock_guard<std::mutex> hold(m_cellLock);
        // A position past the row's channel list still binds the cell to the object but leaves its
        // channel fields as they were.
        if (position < m_siteRow.channels.size()) {
            cell->channel = channelIndex;
            takeChannelRow(cell, *m_siteRow.channels[position]);
        }
        cell->site = site;
        cell->siteId = m_siteRow.id;
        cell->screenId = d;
        cell->siteName = m_siteRow.name;
        cell->stream = m_config ? m_config->streamNumber : 0;
    }
    // Until a stream arrives the cell is blank, without text and marked as video loss.
    if (m_renderThread->screenManager()) {
        m_renderThread->clearScreen(d);
        m_renderThread->setScreenText(d, "");
        m_renderThread->setVideoLoss(d, true);
    }
    // Each channel sets one bit, so channel 5 adds 0x20; channels from 32 up have no bit.
    if (channelIndex >= 0 && channelIndex < 32)
        *mask |= 1u << channelIndex;
}

void CDisplayFrame::fillParam(OPENSITEPARAM* param, ISite* site, std::uint32_t mask, int cameras,
                              bool base64, bool errorCallback)
{
    fillParamOf(param, m_siteRow, site, mask, cameras, base64, errorCallback, m_mode == 1);
}

void CDisplayFrame::fillParamOf(OPENSITEPARAM* param, const SITE_DB_ITEM& row, ISite* site,
                                std::uint32_t mask, int cameras, bool base64, bool errorCallback,
                                bool playback)
{
    // The object's address travels as userData, so reports from the object can be matched to its
    // list entry and its cells.
    param->userData = siteKey(site);
    param->siteId = row.id;
    param->name = row.name;
    param->host = row.ip;
    param->mac = row.mac;
    param->port = row.port;
    param->userId = row.userid;
    param->password = row.password;
    param->mode = playback ? SITEMODE_PLAYBACK : SITEMODE_LIVE;
    param->channelMask = mask;
    param->channelCount = row.totalcamera;
    // Base64 copies are made only when asked: connectOneObject asks, connectPerChannel does not.
    if (base64) {
        param->userIdBase64 = encodeBase64(QString::fromUtf8(row.userid)).toStdString();
        param->passwordBase64 = encodeBase64(QString::fromUtf8(row.password)).toStdString();
    }
    // Playback opens 300 seconds before the current time.
    if (playback) {
        const QDateTime start = now().addSecs(-300);
        param->date = packDate(start.date());
        param->time = packTime(start.time());
        param->onTimetableReady = [this] { onTimetableReady(); };
        param->onCalendarReady = [this] { onCalendarReady(); };
    }
    // A configured stream of 0 means choose automatically by model group and camera count.
    int stream = m_config ? m_config->streamNumber : 0;
    if (stream == 0)
        stream = automaticStream(row.modelgroup, cameras);
    // memset writes the stream's low byte into each byte of the table, so stream 2 sets every byte
    // to 2.
    std::memset(param->streamTable, stream, sizeof param->streamTable);
    // The callbacks capture this, so every report they carry lands in this frame's handlers.
    param->onAudioData = [this](_AUDIODATA* audio) { onAudioData(audio); };
    param->onNetworkStatus = [this](int key, int channelMask, int code, const char* text, int state,
                                    std::int64_t userData) {
        onNetworkStatus(key, channelMask, code, text, state, userData);
    };
    // connectOneObject asks for the error callback and connectPerChannel does not.
    if (errorCallback) {
        param->onErrorMessage = [this](int id, int err, const char* text) {
            onErrorMessage(id, err, text);
        };
    }
}

void CDisplayFrame::openSite(ISite* site, OPENSITEPARAM* param)
{
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        // The parameters are stored on the entry before Open, so status reports and reconnects can
        // match siteId and userData against them.
        if (SITEENTRY* entry = entryOfLocked(site))
            entry->param = *param;
    }
    site->Open(param);
    // The decode option gets the address of the configuration's showSpeedTx as an integer, or 0
    // without a configuration.
    site->SetDecodeOption(m_showStatistics,
                          m_config ? reinterpret_cast<std::intptr_t>(&m_config->showSpeedTx) : 0);
    site->SetSourceOption(m_siteRow.audioChannel);
}

void CDisplayFrame::connectOneObject(std::unique_ptr<ISite> made, bool all, int chosenIndex)
{
    const bool zubra = m_siteRow.modelgroup == WallLimits::kGroupZubra;
    ISite* site = made.get();
    newEntry(std::move(made));
    // For Zubra the awaited object is recorded and a 1 ms timer started; its first tick shows the
    // waiting message.
    if (zubra) {
        m_awaitedZubraSite = site;
        m_zubraConnectTimer.start(1);
    }
    // A row without a camera count is taken as 32 channels for Harlo and 16 for the others.
    if (m_siteRow.totalcamera == 0)
        m_siteRow.totalcamera = m_siteRow.modelgroup == WallLimits::kGroupHarlo ? 32 : 16;

    const bool multi = m_config && m_config->multiSites;
    // Connecting all 16 channels without multi-site mode fills cells 0 to 15 with channels 0 to
    // 15; one channel with the focus on cell 5 fills only cell 5. The loop never runs past the
    // last wall cell.
    const int first = !all || multi ? m_renderThread->getFocus() : 0;
    const int count = all ? m_siteRow.totalcamera : 1;
    std::uint32_t mask = 0;
    for (int d = first, k = 0; d < WallLimits::kCellCount && d < first + count; ++d, ++k)
        takeCell(d, all ? k : chosenIndex, all ? k : chosenIndex, site, &mask);
    // SetScreenList hands the object the cell list together with the lock that guards it.
    site->SetScreenList(&m_cells, &m_cellLock);
    OPENSITEPARAM param;
    fillParam(&param, site, mask, m_siteRow.totalcamera, true, true);
    openSite(site, &param);
    // The focus returns to cell 0 when this object is the only one open.
    if (siteCount() == 1)
        m_renderThread->setFocus(0);
    endConnect(all);
}

void CDisplayFrame::connectPerChannel(std::unique_ptr<ISite> first)
{
    if (m_siteRow.totalcamera == 0)
        m_siteRow.totalcamera = 32;
    const int firstCell = m_config && m_config->multiSites ? m_renderThread->getFocus() : 0;
    const int channels = m_siteRow.channels.size();
    // The object from connectSite serves channel 0 and the factory makes one per further channel;
    // the loop stops at the wall's last cell or when the factory returns null.
    for (int k = 0; k < channels; ++k) {
        const int d = firstCell + k;
        if (d >= WallLimits::kCellCount)
            break;
        std::unique_ptr<ISite> made =
            first ? std::move(first) : m_siteFactory(m_siteRow.modelgroup);
        if (!made)
            break;
        ISite* site = made.get();
        newEntry(std::move(made));
        std::uint32_t mask = 0;
        takeCell(d, k, k, site, &mask);
        site->SetScreenList(&m_cells, &m_cellLock);
        OPENSITEPARAM param;
        // Each object opens with a one-bit mask for its own channel.
        fillParam(&param, site, mask, channels, false, false);
        openSite(site, &param);
    }
    // The focus returns to cell 0 when the open object count equals this row's channel count.
    if (siteCount() == channels)
        m_renderThread->setFocus(0);
    endConnect(true);
}

void CDisplayFrame::endConnect(bool all)
{
    // Multi-site mode keeps all cells available; a single-site connect of all channels sizes the
    // layout from the camera count and forgets any zoomed layout.
    if (m_config && m_config->multiSites) {
        m_renderThread->setMaxScreens(WallLimits::kCellCount);
    } else if (all) {
        const int cells = layoutForCameras(m_siteRow.totalcamera);
        m_layoutBeforeZoom = -1;
        m_renderThread->setMaxScreens(cells);
        // winId() makes the native window exist before the screen mode is applied to it.
        winId();
        if (m_renderThread->isRunning() && m_renderThread->screenManager())
            m_renderThread->setScreenMode(cells);
        emit signalChangeScreenMode();
    }
    emit signalTryConnect();
    const int focus = m_renderThread->getFocus();
    emit signalFocusChanged(this, focus, focus);
    // After a single-channel connect the visible channels' streams and audio are set at once.
    if (!all)
        updateVisibleChannels(true);
    emit signalChangeConnectedState(m_siteRow.id, true);
}

// ---------------------------------------------------------------------------------------------
// Focused cell queries

int CDisplayFrame::getFocusedModelGroup()
{
    const CELLINFO* cell = focusedCell();
    if (!cell || !cell->site)
        return -1;
    const unsigned int type = cell->site->typeId;
    // Type ids from SITETYPE_HARLO to SITETYPE_ZUBRA map to model groups one lower; any other
    // type, or an empty focused cell, gives -1.
    return type >= SITETYPE_HARLO && type <= SITETYPE_ZUBRA ? static_cast<int>(type) - 1 : -1;
}

void CDisplayFrame::getFocusedSite(ISite** site, int* channel, std::string* siteName)
{
    const CELLINFO* cell = focusedCell();
    // Each out pointer may be null; siteName stays unchanged when no cell has the focus.
    if (site)
        *site = cell ? cell->site : nullptr;
    if (channel)
        *channel = cell ? cell->channel : -1;
    if (cell && siteName)
        *siteName = cell->siteName;
}

int CDisplayFrame::getFocusedSiteId()
{
    const CELLINFO* cell = focusedCell();
    return cell ? cell->siteId : 0;
}

int CDisplayFrame::getFocusedStream()
{
    const CELLINFO* cell = focusedCell();
    return cell ? cell->stream : 0;
}

void CDisplayFrame::setAudioChannel(qint64 siteId, int audioChannel)
{
    ISite* target = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        for (const SITEENTRY* entry : m_siteList) {
            // Only the first listed object of the row is changed, and the call is made outside the
            // list lock.
            if (static_cast<qint64>(entry->param.siteId) == siteId) {
                target = entry->site.get();
                break;
            }
        }
    }
    if (target)
        target->SetSourceOption(audioChannel);
}

// ---------------------------------------------------------------------------------------------
// Visible channels

void CDisplayFrame::updateVisibleChannels(bool all)
{
    const bool playback = m_mode == 1;
    const int group = m_siteRow.modelgroup;
    // Live frames focused on a vendor-drawn site are left alone.
    if (!playback && WallLimits::IsVendorDrawn(getFocusedModelGroup()))
        return;
    const bool limit = m_config && m_config->backgroundStreamingLimit;
    // Without the background streaming limit only a full update goes on.
    if (!limit && !all)
        return;
    int first = 0;
    int count = WallLimits::kCellCount;
    // The range is the renderer's current page, its first screen plus the screen-mode count, or
    // the whole wall without a screen manager.
    if (m_renderThread->screenManager()) {
        first = m_renderThread->getFirstScreen();
        count = m_renderThread->getScreenMode();
    }
    // A full update without the limit widens the range to the whole wall, except for vendor-drawn
    // playback.
    if (all && !limit && !(playback && WallLimits::IsVendorDrawn(group))) {
        first = 0;
        count = WallLimits::kCellCount;
    }
    auto inRange = [&](const CELLINFO* cell) {
        return cell->screenId >= first && cell->screenId < first + count;
    };
    if (WallLimits::IsVendorDrawn(group)) {
        // One vendor site plays the cells of a playback frame; live ones are left as they are.
        if (playback)
            updateVendorPlayback(first, count);
        return;
    }

    if (group == WallLimits::kGroupHarlo && !playback) {
        // One site object per cell: streams outside the range stop, those inside restart.
        for (const CELLINFO* cell : m_cells) {
            ISite* site = cell->site;
            if (!site)
                continue;
            const int screen = cell->screenId;
            // Cells off the page stop and are cleared; connected ones in range restart;
            // disconnected ones are cleared, restarted and followed by changeStream(-1).
            if (!inRange(cell)) {
                site->EndRead();
                site->Destroy();
                m_renderThread->clearScreen(screen);
                m_renderThread->setScreenText(screen, "");
            } else if (!site->IsDisconnected()) {
                // The object's single channel gives its audio bit, so channel 3 gives 8, and audio
                // is muted by passing 0 when m_audioOn is off.
                const int bit = cell->channel >= 0 && cell->channel < 32 ? 1 << cell->channel : 0;
                site->SetAudio(bit, m_audioOn ? bit : 0, 0, 0);
                site->EndRead();
                site->Destroy();
                site->Init(m_networkService.get());
                site->Reopen();
            } else {
                m_renderThread->clearScreen(screen);
                m_renderThread->setScreenText(screen, "");
                site->EndRead();
                site->Destroy();
                site->Init(m_networkService.get());
                site->Reopen();
                changeStream(-1);
            }
        }
        return;
    }

    // Other groups get one SetAudio per object listing all of its in-range channels; without a
    // focused object nothing changes.
    ISite* focused = nullptr;
    int focusedChannel = -1;
    getFocusedSite(&focused, &focusedChannel, nullptr);
    if (!focused)
        return;
    struct Masks
    {
        ISite* site;
        int channels;
        int audio;
    };
    std::vector<Masks> sites;
    for (const CELLINFO* cell : m_cells) {
        if (!cell->site || !inRange(cell) || cell->channel < 0 || cell->channel >= 32)
            continue;
        auto found = std::find_if(sites.begin(), sites.end(),
                                  [&](const Masks& m) { return m.site == cell->site; });
        const bool firstMeeting = found == sites.end();
        if (firstMeeting) {
            sites.push_back({cell->site, 0, 0});
            found = sites.end() - 1;
        }
        // An object showing channels 0 and 2 in range gets channel mask 5, and with audio on in a
        // non-Zubra group an audio mask of 5 as well.
        found->channels |= 1 << cell->channel;
        if (!m_audioOn)
            continue;
        // Zubra plays only the focused channel's audio, set once when each object is first met.
        if (group == WallLimits::kGroupZubra) {
            if (firstMeeting && focusedChannel >= 0 && focusedChannel < 32)
                found->audio = 1 << focusedChannel;
        } else {
            found->audio |= 1 << cell->channel;
        }
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Without a play time from the focused object, the time falls back to 300 seconds before now.
    if (!focused->GetPlayTime(&year, &month, &day, &hour, &minute, &second)) {
        const QDateTime start = now().addSecs(-300);
        year = start.date().year();
        month = start.date().month();
        day = start.date().day();
        hour = start.time().hour();
        minute = start.time().minute();
        second = start.time().second();
    }
    // Date and time are packed as decimal digits, year*10000 + month*100 + day and hour*10000 +
    // minute*100 + second, so 14:07:09 becomes 140709.
    for (const Masks& m : sites)
        m.site->SetAudio(m.channels, m.audio, year * 10000 + month * 100 + day,
                         hour * 10000 + minute * 100 + second);
}

// ---------------------------------------------------------------------------------------------
// Zubra connect timer

void CDisplayFrame::closeWaitingMsg()
{
    if (m_waitingMsg)
        m_waitingMsg->close();
    m_waitingMsg = nullptr;
}

void CDisplayFrame::slotZubraConnectTimer()
{
    // An interval other than 1000 marks the first 1 ms tick, which shows the wait and switches to
    // one-second polling.
    if (m_zubraConnectTimer.interval() != 1000) {
        // Start tick: the site was opened by connectSite; show the wait.
        showWaitingMsg();
        m_zubraConnectTimer.stop();
        m_zubraConnectTimer.start(1000);
        return;
    }
    tickConnectWait(m_awaitedZubraSite, m_zubraConnectTimer);
}

void CDisplayFrame::tickConnectWait(ISite*& awaited, QTimer& timer)
{
    // Each later tick looks the awaited object up in the list; once it is gone the message closes,
    // the timer stops and awaited is cleared.
    ISite* site = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        if (SITEENTRY* entry = entryOfLocked(awaited))
            site = entry->site.get();
    }
    if (!site) {
        closeWaitingMsg();
        awaited = nullptr;
        timer.stop();
        return;
    }
    // The wait also ends once the object is connected or its request has finished; awaited then
    // keeps its value.
    if (!site->IsDisconnected() || site->IsRequestDone()) {
        closeWaitingMsg();
        timer.stop();
    }
}

void CDisplayFrame::slotWaitingMsgCancel()
{
    // The dialog is forgotten so closeWaitingMsg does not close it again.
    m_waitingMsg = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reports from the sites

void CDisplayFrame::onNetworkStatus(int key, int /*mask*/, int code, const char* text, int state,
                                    qint64 userData)
{
    bool zubra = false;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        for (const SITEENTRY* entry : m_siteList) {
            // The report's row id and userData find its entry; Zubra is only known when an entry
            // matches.
            if (entry->param.siteId == key && entry->param.userData == userData) {
                zubra = entry->modelGroup == WallLimits::kGroupZubra;
                break;
            }
        }
    }
    // Codes 4 to 7 count as refused and are never retried.
    const bool refused = code >= 4 && code <= 7;
    // A Zubra stream reports video flowing again (0) and no data (3) as notices: reconnecting
    // would tear a healthy site down and send its playback back to its start.
    const bool notice = zubra && state == 1 && (code == 0 || code == 3);
    // With reconnect on, a state-1 report that is neither refused nor a Zubra notice is queued for
    // reconnect.
    if (state == 1 && m_config && m_config->reconnect && !refused && !notice) {
        queueReport(key, userData);
        return;
    }
    // Otherwise state 1 blanks the cells and raises the error, while reports of any other state
    // are queued.
    if (state == 1) {
        emit signalClearScreen(key, userData);
        emit signalsNetworkError(key, code, text ? QString::fromLocal8Bit(text) : QString(), this,
                                 userData);
        return;
    }
    queueReport(key, userData);
}

void CDisplayFrame::queueReport(int key, qint64 userData)
{
    // One item is queued per matching entry, and the start signal goes out even when none matched.
    int matches = 0;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        for (const SITEENTRY* entry : m_siteList)
            matches += entry->param.siteId == key && entry->param.userData == userData;
    }
    {
        std::unique_lock<std::mutex> lock(m_reconnectLock);
        for (int i = 0; i < matches; ++i)
            m_reconnectQueue.append(RECONNECTKEY{key, userData});
    }
    emit signalReconnectStart();
}

void CDisplayFrame::onErrorMessage(int id, int err, const char* text)
{
    emit signalsErrorMsgBox(id, err, text ? QString::fromLocal8Bit(text) : QString());
}

void CDisplayFrame::slotReconnectStart()
{
    m_reconnectTimer.stop();
    // The interval is in seconds, so 5 starts a 5000 ms timer; without a configuration the timer
    // stays stopped.
    if (m_config)
        m_reconnectTimer.start(m_config->reconnectInterval * 1000);
    QList<RECONNECTKEY> queued;
    {
        std::unique_lock<std::mutex> lock(m_reconnectLock);
        // The queue is copied, not taken, so slotReconnect still finds every item.
        queued = m_reconnectQueue;
    }
    // Each row is read once per delivery, not once per queued item and cell.
    QHash<int, int> rowIds;
    auto rowId = [&](int siteId) {
        auto found = rowIds.find(siteId);
        if (found == rowIds.end()) {
            SITE_DB_ITEM row;
            // A row that cannot be read caches -1, so its cells are not cleared.
            found = rowIds.insert(siteId, m_db && m_db->selectSite(siteId, &row) ? row.id : -1);
        }
        return found.value();
    };
    // A storm queues the same site many times; its cells are blanked once.
    QSet<QPair<int, qint64>> distinct;
    for (const RECONNECTKEY& item : queued) {
        if (distinct.contains(qMakePair(item.siteId, item.userData)))
            continue;
        distinct.insert(qMakePair(item.siteId, item.userData));
        // Only cells shown by the reported object of the reported row are cleared.
        for (const CELLINFO* cell : m_cells) {
            if (cell->site && siteKey(cell->site) == item.userData && cell->siteId == item.siteId &&
                rowId(cell->siteId) == item.siteId)
                m_renderThread->clearScreen(cell->screenId);
        }
    }
}

void CDisplayFrame::slotReconnect()
{
    m_reconnectTimer.stop();
    QList<RECONNECTKEY> queued;
    {
        std::unique_lock<std::mutex> lock(m_reconnectLock);
        // swap empties the shared queue under its lock; reports queued afterwards wait for the
        // next round.
        queued.swap(m_reconnectQueue);
    }
    for (const RECONNECTKEY& item : queued) {
        ISite* site = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_siteListLock);
            for (const SITEENTRY* entry : m_siteList) {
                if (entry->param.siteId == item.siteId && entry->param.userData == item.userData) {
                    site = entry->site.get();
                    break;
                }
            }
        }
        if (!site)
            continue; // released since the report
        // Only the GUI thread releases sites, so the object stays while it is re-opened.
        site->EndRead();
        site->Destroy();
        site->Init(m_networkService.get());
        site->Reopen();
    }
}

// ---------------------------------------------------------------------------------------------
// Closing

SITEENTRY* CDisplayFrame::entryOfLocked(const ISite* site)
{
    // Callers hold m_siteListLock; a null or unlisted site gives null.
    if (!site)
        return nullptr;
    for (SITEENTRY* entry : m_siteList) {
        if (entry->site.get() == site)
            return entry;
    }
    return nullptr;
}

void CDisplayFrame::removeQueued(const ISite* site)
{
    const qint64 key = siteKey(site);
    std::unique_lock<std::mutex> lock(m_reconnectLock);
    // Walking backwards keeps removeAt from shifting items not yet checked.
    for (int i = m_reconnectQueue.size() - 1; i >= 0; --i) {
        if (m_reconnectQueue[i].userData == key)
            m_reconnectQueue.removeAt(i);
    }
}

std::unique_ptr<SITEENTRY> CDisplayFrame::takeEntry(ISite* site)
{
    // Pending reconnects of the object are dropped before its entry leaves the list; the caller
    // owns the returned entry, which is null when the object was not listed.
    removeQueued(site);
    std::unique_lock<std::mutex> lock(m_siteListLock);
    SITEENTRY* entry = entryOfLocked(site);
    if (entry)
        m_siteList.removeOne(entry);
    return std::unique_ptr<SITEENTRY>(entry);
}

void CDisplayFrame::releaseSite(ISite* site)
{
    std::unique_ptr<SITEENTRY> entry = takeEntry(site);
    // An unlisted object is left alone; a listed one is stopped and destroyed, and its entry is
    // deleted when it leaves scope.
    if (!entry)
        return;
    entry->site->EndRead();
    entry->site->Destroy();
}

void CDisplayFrame::disconnectAll()
{
    // A widget-drawn renderer is restarted as a drawing one.
    if (m_renderThread->screenManagerKind() == CRenderThread::KIND_WIDGET &&
        m_renderThread->screenManager()) {
        stopRender();
        restartRender(true, CRenderThread::KIND_DRAWING);
    }
    m_reconnectTimer.stop();
    {
        std::unique_lock<std::mutex> lock(m_reconnectLock);
        m_reconnectQueue.clear();
    }
    // Each cell with an object reports its row as disconnected, so a row shown in four cells
    // reports four times, and the frame's own row once more below.
    for (CELLINFO* cell : m_cells) {
        if (!cell->site)
            continue;
        m_renderThread->digitalZoomOff(cell->screenId);
        emit signalChangeConnectedState(cell->siteId, false);
        std::lock_guard<std::mutex> hold(m_cellLock);
        cell->reset();
    }
    endAllSites();
    m_renderThread->clearAllScreens();
    resetCells();
    m_connected = false;
    emit signalChangeConnectedState(m_siteRow.id, false);
    m_renderThread->setMaxScreens(WallLimits::kCellCount);
    // With a screen manager the current focus and page are kept; without one the layout covers the
    // whole wall from cell 0.
    if (m_renderThread->screenManager()) {
        m_renderThread->setLayout(m_renderThread->getFocus(), m_renderThread->getFirstScreen(),
                                  m_renderThread->getScreenMode());
    } else {
        m_renderThread->setLayout(0, 0, WallLimits::kCellCount);
    }
}

void CDisplayFrame::closeSite(int siteId)
{
    // Cells sharing one object: the first takes and destroys it, and later ones find no entry and
    // are only reset.
    for (CELLINFO* cell : m_cells) {
        if (cell->siteId != siteId)
            continue;
        if (std::unique_ptr<SITEENTRY> entry = takeEntry(cell->site)) {
            entry->site->EndRead();
            entry->site->Destroy();
            entry.reset();
            SITE_DB_ITEM row;
            const int id = m_db && m_db->selectSite(siteId, &row) ? row.id : -1;
            emit signalChangeConnectedState(id, false);
        }
        std::lock_guard<std::mutex> hold(m_cellLock);
        cell->reset();
    }
}

bool CDisplayFrame::disconnectSite(int siteId)
{
    // Nothing is released when no cell shows the row, and the result tells the caller which case
    // happened.
    const bool shown = std::any_of(m_cells.begin(), m_cells.end(),
                                   [&](const CELLINFO* cell) { return cell->siteId == siteId; });
    if (shown)
        releaseRow(siteId);
    return shown;
}

void CDisplayFrame::releaseRow(int siteId)
{
    // Objects of the row that no cell shows any more (stopped by a page change, or left by a
    // cleared cell) would keep their logins and streams open unseen.
    std::vector<ISite*> objects;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        for (const SITEENTRY* entry : m_siteList) {
            if (entry->param.siteId == siteId)
                objects.push_back(entry->site.get());
        }
    }
    auto known = [&](const ISite* site) {
        return std::find(objects.begin(), objects.end(), site) != objects.end();
    };
    // A cell is cleared when it shows the row or one of its objects; an object found only through
    // a cell is added so it is released too.
    for (CELLINFO* cell : m_cells) {
        if (cell->siteId != siteId && !(cell->site && known(cell->site)))
            continue;
        if (cell->site && !known(cell->site))
            objects.push_back(cell->site);
        const int screen = cell->screenId;
        {
            std::lock_guard<std::mutex> hold(m_cellLock);
            cell->reset();
        }
        m_renderThread->digitalZoomOff(screen);
        if (m_renderThread->screenManager()) {
            m_renderThread->clearScreen(screen);
            m_renderThread->setScreenText(screen, "");
        }
    }
    // Each object that was still listed is stopped, destroyed and reported as disconnected once.
    for (ISite* site : objects) {
        if (std::unique_ptr<SITEENTRY> entry = takeEntry(site)) {
            entry->site->EndRead();
            entry->site->Destroy();
            entry.reset();
            emit signalChangeConnectedState(siteId, false);
        }
    }
}

void CDisplayFrame::writeCellText(int screen, const char* text)
{
    m_renderThread->clearScreen(screen);
    m_renderThread->setScreenText(screen, text);
}

void CDisplayFrame::showNetworkError(int key, const char* text, qint64 userData)
{
    // Only cells of the reporting object, matched by row id and address key, get the text; a null
    // text writes an empty one.
    for (const CELLINFO* cell : m_cells) {
        if (cell->siteId == key && siteKey(cell->site) == userData)
            writeCellText(cell->screenId, text ? text : "");
    }
}

void CDisplayFrame::showSiteMessage(int siteId, const QString& message)
{
    // The message is converted to the local 8-bit encoding once and written to every cell of the
    // row.
    const QByteArray text = message.toLocal8Bit();
    for (const CELLINFO* cell : m_cells) {
        if (cell->siteId == siteId)
            writeCellText(cell->screenId, text.constData());
    }
}
