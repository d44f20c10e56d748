// Favorites, tours, group paging and the stream choice of the display frame.

#include "videowall/DisplayFrame.h"

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "device/INetworkService.h"
#include "videowall/WallLimits.h"

#include <QSet>

#include <algorithm>

namespace {

// The position of a channel row id in a site row's channel list; 0 when the row no longer has
// it, so a favorite screen still shows the recorder's first camera.
int channelPosition(const SITE_DB_ITEM& row, int channelId)
{
    for (int k = 0; k < row.channels.size(); ++k) {
        if (row.channels[k]->id == channelId)
            return k;
    }
    return 0;
}

// The database gives the screens without a row site id 0; stored rows count from 1.
bool isEmptyScreen(const FAVORITE_SCREEN_DB_ITEM& screen)
{
    return screen.site_id <= 0;
}

} // namespace

// Picks stream 1 for small layouts and 2 otherwise; for the Zubra group only a single cell counts
// as small, for every other group up to 4 cells does. For example, 4 cells gives 1 for a non-Zubra
// group but 2 for Zubra, and 9 cells gives 2 for both.
int CDisplayFrame::automaticStream(int group, int cells)
{
    const bool small = group == WallLimits::kGroupZubra ? cells == 1 : cells <= 4;
    return small ? 1 : 2;
}

// Copies the channel row's id, picture settings and name into the cell; both callers hold
// m_cellLock around it, since a running site may read the same record.
void CDisplayFrame::takeChannelRow(CELLINFO* cell, const CHANNEL_DB_ITEM& channel)
{
    cell->channelId = channel.id;
    cell->brightness = channel.brightness;
    cell->contrast = channel.contrast;
    cell->hue = channel.hue;
    cell->saturation = channel.saturation;
    cell->deinterlace = channel.deinterlaced;
    cell->channelName = channel.name;
}

ISite* CDisplayFrame::makeFavoriteSiteOrLog(int group, int siteId, bool vendorDrawn,
                                            QSet<int>* logged)
{
    // Groups outside the Harlo to Zubra range get no site, and vendor-drawn groups get none unless
    // the caller is the vendor pass, so connectFavorite skips them.
    const bool known = group >= WallLimits::kGroupHarlo && group <= WallLimits::kGroupZubra &&
                       (vendorDrawn || !WallLimits::IsVendorDrawn(group));
    ISite* site = known ? makeFavoriteSite(group) : nullptr;
    // The set holds the site ids already warned about, so a recorder filling several screens is
    // logged once per pass.
    if (!site && !logged->contains(siteId)) {
        logged->insert(siteId);
        qWarning("Display frame: favorite %d: no site class for model group %d of site row %d; "
                 "its screens stay empty",
                 m_favorite.id, group, siteId);
    }
    return site;
}

int CDisplayFrame::favoriteCells() const
{
    // Clamps the stored screen mode to 1..kCellCount; a stored 0 shows one cell, and anything
    // above the cell count shows all cells.
    return std::max(1, std::min(m_favorite.screenmode, WallLimits::kCellCount));
}

// ---------------------------------------------------------------------------------------------
// Showing a favorite

void CDisplayFrame::placeFavoriteScreen(int i, ISite* site, const SITE_DB_ITEM& row,
                                        std::uint32_t* mask, bool* done)
{
    const FAVORITE_SCREEN_DB_ITEM& screen = m_favorite.screens[i];
    // When the channel list is empty, channelPosition gives 0 and the size check below skips the
    // copy, so the cell keeps its old picture settings and name.
    const int p = channelPosition(row, screen.channel_id);
    CELLINFO* cell = m_cells[static_cast<size_t>(i)];
    {
        std::lock_guard<std::mutex> hold(m_cellLock);
        cell->channel = p;
        if (p < row.channels.size())
            takeChannelRow(cell, *row.channels[p]);
        cell->screenId = screen.screenno;
        cell->site = site;
        cell->siteId = screen.site_id;
        cell->siteName = row.name;
        // Without a configuration the cell asks for stream 0, which changeStream treats as
        // automatic.
        cell->stream = m_config ? m_config->streamNumber : 0;
    }
    // The mask is 32 bits wide, so a channel at position 32 or later is placed in its cell but
    // never requested through the mask.
    if (p < 32)
        *mask |= 1u << p;
    // Marks the screen so the outer loop and the same-recorder loop do not place it a second time.
    done[i] = true;
}

ISite* CDisplayFrame::makeFavoriteSite(int group)
{
    // The site list owns the made object through addSiteEntry; the returned raw pointer is only
    // valid while that entry stays.
    std::unique_ptr<ISite> made = m_siteFactory ? m_siteFactory(group) : nullptr;
    if (!made)
        return nullptr;
    ISite* site = addSiteEntry(std::move(made), OPENSITEPARAM(), group);
    site->Init(m_networkService.get());
    site->SetScreenManager(screenManager());
    return site;
}

void CDisplayFrame::openFavoriteSite(ISite* site, const SITE_DB_ITEM& row, std::uint32_t mask)
{
    const int cells = favoriteCells();
    // The site gets the shared cell list and its lock before it is opened, because opening may
    // deliver into the cells.
    site->SetScreenList(&m_cells, &m_cellLock);
    m_layoutBeforeZoom = -1;
    // winId makes Qt create the native window now, before the render thread is switched to the
    // favorite's layout.
    winId();
    if (m_renderThread->isRunning() && m_renderThread->screenManager())
        m_renderThread->setScreenMode(cells);
    emit signalChangeScreenMode();

    // Live, by the layout now shown; no error box and no Base64 forms for favorites.
    OPENSITEPARAM param;
    // The mask built by placeFavoriteScreen selects which of the recorder's channels the site
    // opens.
    fillParamOf(&param, row, site, mask, m_renderThread->getScreenMode(), false, false, false);
    openSite(site, &param);

    // When the render thread's maximum differs from the favorite's cell count, it is raised or
    // lowered after the open and the layout is applied again.
    if (m_renderThread->getMaxScreens() != cells) {
        m_renderThread->setMaxScreens(cells);
        winId();
        if (m_renderThread->isRunning())
            m_renderThread->setScreenMode(cells);
    }
}

void CDisplayFrame::connectFavorite(qint64 favoriteId)
{
    m_favoriteId = static_cast<int>(favoriteId);
    // Old connections and sites go first so the new favorite's cells start from released sites.
    disconnectAll();
    releaseAllSites();
    m_connected = true;

    FAVORITE_DB_ITEM favorite;
    if (!m_db || !m_db->selectFavorite(favoriteId, &favorite)) {
        // Showing the previous favorite's screens again would pass them off as this one.
        qWarning("Display frame: no favorite %lld to show", static_cast<long long>(favoriteId));
        m_favorite = FAVORITE_DB_ITEM();
        m_favoriteId = -1;
        m_connected = false;
        return;
    }
    m_favorite = favorite;
    emit signalFavoriteChangeConnectedState(m_favorite.id, true);

    // done is indexed by screen and shared by the main loop and the Pinetron loop, so each screen
    // is placed by at most one site.
    bool done[WallLimits::kCellCount] = {};
    QSet<int> unplaceable; // site ids already logged
    const int cells = favoriteCells();
    for (int i = 0; i < cells; ++i) {
        const FAVORITE_SCREEN_DB_ITEM& screen = m_favorite.screens[i];
        if (done[i] || isEmptyScreen(screen))
            continue;
        SITE_DB_ITEM row;
        if (!m_db->selectSite(screen.site_id, &row))
            continue; // the recorder was deleted since the favorite was stored
        const int group = row.modelgroup;
        if (group == WallLimits::kGroupHikvision) {
            // The vendor library draws into per-cell windows: switch, then connect everything
            // once the cells exist.
            if (m_renderKind != CRenderThread::KIND_WIDGET) {
                suspendRender();
                restartRender(true, CRenderThread::KIND_WIDGET);
            }
            m_hikvisionFavoriteConnectTimer.stop();
            m_hikvisionFavoriteConnectTimer.start(WallLimits::kFavoriteConnectDelay);
            // The first Hikvision screen ends this pass; the timer then runs
            // slotHikvisionFavoriteConnect, which goes over all the favorite's screens again.
            break;
        }
        // TVT has no path of its own here: only the Hikvision pass opens it.
        ISite* site = makeFavoriteSiteOrLog(group, screen.site_id, false, &unplaceable);
        if (!site)
            continue;
        std::uint32_t mask = 0;
        placeFavoriteScreen(i, site, row, &mask, done);
        if (group == WallLimits::kGroupPinetron) {
            // One Pinetron object serves every channel of its recorder.
            for (int j = 0; j < WallLimits::kCellCount; ++j) {
                if (!done[j] && m_favorite.screens[j].site_id == screen.site_id)
                    placeFavoriteScreen(j, site, row, &mask, done);
            }
        }
        openFavoriteSite(site, row, mask);
    }
    // Focus is reported with the same old and new value so listeners refresh for the new content
    // without a focus move.
    emit signalTryConnect();
    const int focus = m_renderThread->getFocus();
    emit signalFocusChanged(this, focus, focus);
}

void CDisplayFrame::slotHikvisionConnectFavoriteTimer()
{
    slotHikvisionFavoriteConnect();
    // Stopping after the connect makes the repeating timer act once per start.
    m_hikvisionFavoriteConnectTimer.stop();
}

void CDisplayFrame::slotHikvisionFavoriteConnect()
{
    m_connected = true;
    bool done[WallLimits::kCellCount] = {};
    QSet<int> unplaceable;
    const int cells = favoriteCells();
    for (int i = 0; i < cells; ++i) {
        const FAVORITE_SCREEN_DB_ITEM& screen = m_favorite.screens[i];
        if (done[i] || isEmptyScreen(screen))
            continue;
        SITE_DB_ITEM row;
        if (!m_db || !m_db->selectSite(screen.site_id, &row))
            continue;
        const int group = row.modelgroup;
        // The vendor pass allows vendor-drawn groups, so Hikvision and other vendor recorders get
        // their site here.
        ISite* site = makeFavoriteSiteOrLog(group, screen.site_id, true, &unplaceable);
        if (!site)
            continue;
        std::uint32_t mask = 0;
        placeFavoriteScreen(i, site, row, &mask, done);
        // Every family: one object per recorder, each channel once.
        for (int j = 0; j < WallLimits::kCellCount; ++j) {
            const FAVORITE_SCREEN_DB_ITEM& other = m_favorite.screens[j];
            // A screen repeating the first screen's channel id is left unplaced; for example,
            // screens 0 and 3 both showing channel id 11 of site 5 open only screen 0.
            if (done[j] || other.site_id != screen.site_id || other.channel_id == screen.channel_id)
                continue;
            const int p = channelPosition(row, other.channel_id);
            // Later duplicates are caught by the mask: channel ids 11 and 12 at positions 0 and 1
            // build mask 0b11, and a third screen with position 0 or 1 is skipped.
            if (p < 32 && (mask & (1u << p)))
                continue;
            placeFavoriteScreen(j, site, row, &mask, done);
        }
        openFavoriteSite(site, row, mask);
    }
    emit signalTryConnect();
    const int focus = m_renderThread->getFocus();
    emit signalFocusChanged(this, focus, focus);
}

// ---------------------------------------------------------------------------------------------
// Tours

int CDisplayFrame::sequenceIntervalMs() const
{
    const int seconds = m_config ? m_config->sequenceInterval : WallLimits::kSequenceSeconds;
    // Intervals below one second are raised to one; a configured 0 or 1 both give 1000 ms and 5
    // gives 5000 ms.
    return std::max(1, seconds) * 1000;
}

void CDisplayFrame::startSequence(bool favorites, int siteId)
{
    m_sequenceRunning = true;
    if (favorites) {
        // m_sequenceList owns its favorites, so old entries are deleted before the fresh list from
        // the database is stored.
        qDeleteAll(m_sequenceList);
        m_sequenceList.clear();
        QVector<FAVORITE_DB_ITEM*> read;
        if (m_db)
            m_db->selectFavorites(read);
        for (FAVORITE_DB_ITEM* favorite : read)
            m_sequenceList.append(favorite);
        m_sequenceIndex = 0;
        if (m_sequenceList.isEmpty()) {
            // Nothing to tour: the flag would claim a tour that never steps.
            m_sequenceRunning = false;
            return;
        }
        connectFavorite(m_sequenceList.first()->id);
        m_sequenceTimer.start(sequenceIntervalMs());
        return;
    }
    // A site tour reconnects only when nothing is connected or a favorite is shown; clearing the
    // list makes slotSequence page groups instead of favorites.
    if (!m_connected || m_favoriteId != -1) {
        qDeleteAll(m_sequenceList);
        m_sequenceList.clear();
        connectSite(siteId, -1);
    }
    m_sequenceTimer.start(sequenceIntervalMs());
}

void CDisplayFrame::slotSequence()
{
    if (!m_sequenceList.isEmpty()) {
        disconnectAll();
        releaseAllSites();
        // Wraps around the list; with 3 favorites, index 2 steps to 0.
        m_sequenceIndex = (m_sequenceIndex + 1) % m_sequenceList.size();
        connectFavorite(m_sequenceList[m_sequenceIndex]->id);
        return;
    }
    // In a site tour the step pages only while the recorder has more cameras than cells: 16
    // cameras on 4 cells page, 16 on 16 do not.
    const int cells = m_renderThread->getScreenMode();
    const int cameras = m_siteRow.totalcamera;
    // An 8-camera recorder fills the 9-cell layout: nothing to page.
    if (cells == 9 ? cameras != 8 : cells < cameras)
        nextGroup();
}

// ---------------------------------------------------------------------------------------------
// Group paging

void CDisplayFrame::nextGroup()
{
    pageGroup(true);
}

void CDisplayFrame::previousGroup()
{
    pageGroup(false);
}

void CDisplayFrame::pageGroup(bool forward)
{
    const int cells = m_renderThread->getScreenMode();
    const int focus = m_renderThread->getFocus();
    // Vendor playback means mode 1 with a vendor-drawn focused site; anything else pages through
    // the render thread.
    const bool vendorPlayback = m_mode == 1 && WallLimits::IsVendorDrawn(focusedSiteGroup());
    if (!vendorPlayback) {
        pageOrdinary(forward, focus);
        return;
    }
    if (cells == 1) {
        // In a single cell the focus wraps inside one vendor group: stepping forward from its last
        // cell returns to cell 0, and stepping back from cell 0 goes to the last cell.
        if (forward && (focus + 1) % WallLimits::kVendorGroup == 0) {
            m_renderThread->setFocus(0);
            m_renderThread->setLayout(0, 0, 1);
        } else if (!forward && focus == 0) {
            const int last = WallLimits::kVendorGroup - 1;
            m_renderThread->setFocus(last);
            m_renderThread->setLayout(last, last, 1);
        } else {
            const CELLINFO* cell = focusedCell();
            const int channel = cell ? cell->channel : -1;
            const ISite* first = m_cells[0]->site;
            bool open = false;
            // Otherwise the step stays inside the group when the focused channel is already in the
            // channel mask of the site shown in cell 0; if not, the whole group moves.
            if (channel >= 0 && channel < 32) {
                std::unique_lock<std::mutex> lock(m_siteListLock);
                for (const SITEENTRY* entry : m_siteList) {
                    if (entry->site.get() == first && (entry->param.channelMask >> channel) & 1u)
                        open = true;
                }
            }
            if (open) {
                pageOrdinary(forward, focus);
                return;
            }
        }
    }
    moveVendorGroup(forward);
}

void CDisplayFrame::moveVendorGroup(bool forward)
{
    const int group = WallLimits::kVendorGroup;
    // The next group starts from the channel in the group's last cell. With a group of 4 and 10
    // cameras, last channel 3 forward gives 4, last channel 7 forward wraps to 0 since 10 < 12,
    // and last channel 3 backward gives -4, then 10 - 4 = 6.
    const int c3 = m_cells[group - 1]->channel;
    const int n = m_siteRow.totalcamera;
    int f = 0;
    if (forward) {
        f = n < c3 + group + 1 ? 0 : c3 + 1;
    } else {
        f = c3 - (2 * group - 1);
        if (f < 0)
            f = std::max(0, n - group);
    }
    {
        // The vendor site may be delivering into these records.
        std::lock_guard<std::mutex> hold(m_cellLock);
        for (int i = 0; i < group; ++i) {
            CELLINFO* cell = m_cells[static_cast<size_t>(i)];
            const int position = f + i;
            if (position >= m_siteRow.channels.size()) {
                cell->reset(); // the recorder has fewer channels than a group
                continue;
            }
            cell->channel = position;
            takeChannelRow(cell, *m_siteRow.channels[position]);
        }
        // Cells past the group are cleared so only the group's channels are shown.
        for (int i = group; i < WallLimits::kCellCount; ++i)
            m_cells[static_cast<size_t>(i)]->reset();
    }
    // Passing true lets the visible channels restart audio after the move.
    updateVisibleChannels(true);
}

int CDisplayFrame::contentCount()
{
    // An empty frame counts all cells; a favorite, or a frame without a site row, counts the
    // favorite's screen mode; otherwise the recorder's cameras are counted.
    if (siteCount() == 0)
        return WallLimits::kCellCount;
    if (m_siteRow.id == -1 || m_favoriteId != -1)
        return m_favorite.screenmode;
    return m_siteRow.totalcamera;
}

void CDisplayFrame::pageOrdinary(bool forward, int oldFocus)
{
    // Audio is switched off for the page change and the previous state is handed to
    // updateVisibleChannels afterwards.
    const bool audioWasOn = m_audioOn.exchange(false);
    int total = -1;
    // With multiple sites allowed, total stays -1 for the render thread's paging.
    if (!(m_config && m_config->multiSites)) {
        total = contentCount();
        // Nine screens paged under a smaller layout count as 8, so a 9-screen favorite on 4 cells
        // pages as two full pages.
        if (total == 9 && m_renderThread->getScreenMode() < 9)
            total = 8;
    }
    if (m_renderThread->isRunning() && m_renderThread->screenManager()) {
        if (forward)
            m_renderThread->nextPage(total);
        else
            m_renderThread->previousPage(total);
    }
    emit signalFocusChanged(this, oldFocus, m_renderThread->getFocus());
    // Stream -1 re-checks every cell's stream for the new page.
    changeStream(-1);
    dropAudioPlayer();
    if (WallLimits::IsVendorDrawn(focusedSiteGroup()))
        audioOffAll();
    updateVisibleChannels(audioWasOn);
}

// ---------------------------------------------------------------------------------------------
// Stream choice

void CDisplayFrame::changeStream(int stream)
{
    const int first = m_renderThread->getFirstScreen();
    const int count = m_renderThread->getScreenMode();
    // The site's type id counts groups from 1, so 1 is subtracted to get the group automaticStream
    // expects.
    auto groupOf = [](const ISite* site) { return static_cast<int>(site->typeId) - 1; };
    if (stream == -1) {
        for (const CELLINFO* cell : m_cells) {
            if (!cell->site)
                continue;
            // A cell is visible when its screen id lies between the first shown screen and first +
            // count - 1; with first 4 and count 4 that is screens 4 to 7.
            const bool visible = cell->screenId >= first && cell->screenId <= first + count - 1;
            int wanted = cell->stream;
            // A fixed stream is kept; an automatic one follows the layout on visible cells and
            // drops to stream 2 on hidden ones.
            if (wanted == 0)
                wanted = visible ? automaticStream(groupOf(cell->site), count) : 2;
            // The site is only told to change when its current stream differs, so unchanged
            // channels are not reopened.
            if (cell->site->GetStreamNum(cell->channel) != wanted)
                cell->site->changeStreamNum(wanted, cell->channel);
        }
        return;
    }
    // Only 0, 1 and 2 are taken for the focused cell; 0 stores automatic and requests the layout's
    // choice now.
    if (stream < 0 || stream > 2)
        return;
    CELLINFO* cell = focusedCell();
    if (!cell || !cell->site)
        return;
    cell->stream = stream;
    cell->site->changeStreamNum(stream == 0 ? automaticStream(groupOf(cell->site), count) : stream,
                                cell->channel);
}
