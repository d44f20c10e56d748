// Bottom panels: site status, live events, event and system lists, the device log.
#include "mainwindow/Kelvo.h"

#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "app/PackedDate.h"
#include "app/storage/DBManager.h"
#include "mainwindow/CsvList.h"
#include "mainwindow/KelvoLimits.h"
#include "mainwindow/LiveEventModel.h"
#include "mainwindow/LiveEvents.h"
#include "mainwindow/StatusPanel.h"
#include "sitetree/SiteTree.h"
#include "videowall/DisplayFrame.h"

#include "device/MediaRecords.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMutexLocker>
#include <QScrollBar>

#include <algorithm>
#include <vector>

bool Kelvo::statusShown() const
{
    return g_Configuration.refreshStatus &&
           g_Configuration.checkPermission(kelvolimits::kRightStatusView, false);
}

SITE_DB_ITEM* Kelvo::findSite(int siteId) const
{
    return SiteTree::findSite(groupList, siteId);
}

void Kelvo::buildStatusPanel()
{
    StatusPanel::build(ui.twStatus, groupList, &statusLock);
}

// The connectable flag is stored before the status check, so the site record stays current even
// while the status panel is hidden; only the tree icon, the status row and the close below depend
// on statusShown().
void Kelvo::slotCheckSiteConnectableStatus(int _id, bool _connectable)
{
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    site->connectable = _connectable;
    if (!statusShown())
        return;
    if (site->treeItem)
        site->treeItem->setIcon(
            0, QIcon(QString::fromLatin1(_connectable ? statuspictures::kSiteReachable
                                                      : statuspictures::kSiteUnreachable)));
    StatusPanel::setRowReachable(ui.twStatus, *site, _connectable);
    // Only a site that became unreachable and is not in model group 4 goes on, and then only when
    // the current frame is connected and focused on that very site.
    if (_connectable || site->modelgroup == 4)
        return;
    if (!currentFrame || !currentFrame->isConnected() || currentFrame->getFocusedSiteId() != _id)
        return;
    // The name is copied into a QString before the site is closed and before the modal box runs
    // its event loop.
    const QString name = QString::fromUtf8(site->name);
    qDebug("[ZUX2] >>>>>>>>>>>>> closeSiteById (%d) (%s) \r\n", _id, site->name);
    currentFrame->showSiteMessage(_id, tr("This site cannot be connected."));
    currentFrame->closeSite(_id);
    showMessageBox(1, tr("Information"), name + QStringLiteral(", This site cannot be connected."));
}

void Kelvo::slotDeviceChangeErr(int _siteId)
{
    // One question per site: its poller reports again while the box waits.
    if (deviceChangeAsked.contains(_siteId))
        return;
    const SITE_DB_ITEM* site = findSite(_siteId);
    if (!site)
        return;
    const QString text =
        QStringLiteral("Device '%1' has been changed.\nThis device will be removed from Site List")
            .arg(QString::fromUtf8(site->name));
    // The id is held in the set only while the box is open and is removed whatever the answer, so
    // a later report of the same site asks again.
    deviceChangeAsked.insert(_siteId);
    const int answer = showMessageBox(2, tr("Information"), text);
    deviceChangeAsked.remove(_siteId);
    // Any answer other than 0x400 leaves the site in the list.
    if (answer != 0x400)
        return;
    // The box ran an event loop: the list may have been reloaded meanwhile.
    SITE_DB_ITEM* removed = findSite(_siteId);
    if (!removed)
        return;
    // The delete runs in its own transaction: it is committed only when deleteSite succeeded and
    // rolled back otherwise, and on failure the list is left as it was.
    g_DBManager.beginTransaction();
    const bool deleted = g_DBManager.deleteSite(removed);
    if (deleted)
        g_DBManager.commitTransaction();
    else
        g_DBManager.rollbackTransaction();
    if (!deleted) {
        qCritical("The changed site %d could not be removed", _siteId);
        return;
    }
    // The pollers and the receiver still use the record: they go before the list is read anew.
    slotAfterRemoveSite();
}

void Kelvo::slotRefreshChannelInfo(int _id)
{
    SITE_DB_ITEM* site = findSite(_id);
    // Reports are dropped while a dialog is open, and a missing site is ignored.
    if (!site || dialogOpen)
        return;
    // The operator's names are kept unless the reported ones are asked for.
    if (!g_Configuration.refreshCamInfo)
        return;
    // statusLock guards the tree items against the other status slots, and the whole loop runs in
    // one database transaction, which is committed even when a single channel update fails; such
    // failures are only logged.
    QMutexLocker locker(&statusLock);
    g_DBManager.beginTransaction();
    for (int i = 0; i < site->channels.size(); ++i) {
        CHANNEL_DB_ITEM* channel = site->channels[i];
        if (!channel || !channel->treeItem)
            continue;
        const QString name = QString::fromUtf8(channel->name);
        // The label is the 1-based channel number in two digits and then the name, so index 0
        // named Cam shows as "[01] Cam".
        channel->treeItem->setText(0, QString::asprintf("[%02d] ", i + 1) + name);
        // The record held by the tree item is the one stored; when it is a different object from
        // the site's channel, the name is copied into it first.
        if (CHANNEL_DB_ITEM* held = SiteTree::channelOf(channel->treeItem)) {
            if (held != channel)
                copyDBText(held->name, name);
            if (!g_DBManager.updateChannel(held))
                qCritical("The name of channel %d could not be stored", held->id);
        }
    }
    g_DBManager.commitTransaction();
}

void Kelvo::slotRefreshPTZMask(int _id, int _ptzmask)
{
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    // The mask is kept on the site and pushed to every frame whose focused site is this one, not
    // only to the current frame.
    site->ptzMask = _ptzmask;
    for (CDisplayFrame* frame : qAsConst(frameList))
        if (frame->getFocusedSiteId() == _id)
            frame->setPTZMask(_ptzmask);
}

void Kelvo::slotRefreshSystemTime(int _id)
{
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    QMutexLocker locker(&statusLock);
    // Sites of model group 1 never get their time label written here.
    if (statusShown() && site->timeLabel && site->modelgroup != 1)
        site->timeLabel->setText(site->systemTime);
}

void Kelvo::slotRefreshRelay(int _id)
{
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    QMutexLocker locker(&statusLock);
    if (!statusShown())
        return;
    StatusPanel::showRelays(*site);
    if (!currentFrame || currentFrame->getFocusedSiteId() != _id)
        return;
    // At most kStatusRelayIcons (16) buttons are set. A negative relayStatus counts as every relay
    // off; otherwise bit i is relay i, so relayStatus 5 checks On for relays 0 and 2.
    const int count = std::min(site->totalrelay, kelvolimits::kStatusRelayIcons);
    for (int i = 0; i < count; ++i) {
        const bool on = site->relayStatus >= 0 && (site->relayStatus & (1 << i));
        // The On and Off groups are kept as opposites, and only while the current frame is focused
        // on this site.
        if (QAbstractButton* button = ui.btnGroupRelayOn->button(i))
            button->setChecked(on);
        if (QAbstractButton* button = ui.btnGroupRelayOff->button(i))
            button->setChecked(!on);
    }
}

void Kelvo::slotCheckDiskInfo(int _id, int _total, int _current, QString _smart_status,
                              QString _smart_temperature, QString _smart_bad)
{
    // The status check comes before the lookup, so the SMART values are not stored while the
    // status panel is hidden.
    if (!statusShown())
        return;
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    site->smartBad = _smart_bad;
    site->smartStatus = _smart_status;
    site->smartTemperature = _smart_temperature;
    QMutexLocker locker(&statusLock);
    // -1 is passed as the mask, where slotArriveDiskInfo passes the reported one.
    StatusPanel::showDisks(*site, _total, -1, _current);
}

void Kelvo::slotArriveDiskInfo(int _id, int _recording, int _count, int _mask, int _current)
{
    // Id 0 is no site and is ignored.
    if (_id == 0)
        return;
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    StatusPanel::showRecording(*site, _recording != 0);
    StatusPanel::showDisks(*site, _count, _mask, _current);
}

void Kelvo::slotArriveRecInfo(int _id, bool _on)
{
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    QMutexLocker locker(&statusLock);
    StatusPanel::showRecording(*site, _on);
}

void Kelvo::slotArriveSystime(int _id, QString _time)
{
    SITE_DB_ITEM* site = findSite(_id);
    // The lock is taken before the null checks. An empty time leaves the label's text as it is,
    // but powerOnTime is still overwritten with the empty string.
    QMutexLocker locker(&statusLock);
    if (!site || !site->timeLabel)
        return;
    if (!_time.isEmpty())
        site->timeLabel->setText(_time);
    site->powerOnTime = _time;
}

void Kelvo::slotArriveConnectedAudioInfo(int _siteId, int _audioChannel)
{
    SITE_DB_ITEM* site = findSite(_siteId);
    // The audio channel is stored only while a current frame exists.
    if (!site || !currentFrame)
        return;
    QMutexLocker locker(&statusLock);
    site->audioChannel = _audioChannel;
}

void Kelvo::slotArriveSystemInfo(int _id, QString _cpuok, QString _systemfanok, QString powerfanok,
                                 QString harddiskok)
{
    SITE_DB_ITEM* site = findSite(_id);
    if (!site)
        return;
    // The three fan reports are merged into one fanStatus; the disk report is kept as it came, and
    // nothing is shown here.
    site->fanStatus = StatusPanel::fanReport(_cpuok, _systemfanok, powerfanok);
    site->diskStatus = harddiskok;
}

void Kelvo::fillSiteNameFilters()
{
    // Index 0 of both combos is "All", and the sites follow in group order. matchesEventFilter
    // treats index 0 as no site filter.
    for (QComboBox* combo : {ui.cbEvtSiteName, ui.cbSysSiteName}) {
        // Refilling is no choice of the operator's: the lists are not rebuilt for it.
        const QSignalBlocker blocker(combo);
        combo->clear();
        combo->addItem(tr("All"));
        for (const GROUP_DB_ITEM* group : qAsConst(groupList))
            for (const SITE_DB_ITEM* site : group->sites)
                combo->addItem(QString::fromUtf8(site->name));
    }
}

bool Kelvo::matchesEventFilter(const QString& siteName, int code, int, bool system)
{
    const QComboBox* names = system ? ui.cbSysSiteName : ui.cbEvtSiteName;
    const QComboBox* categories = system ? ui.cbSysCategory : ui.cbEvtCategory;
    // The site filter compares names as text, so two sites with the same name both pass when
    // either is chosen. The third parameter is unused.
    if (names->currentIndex() != 0 && names->currentText() != siteName)
        return false;
    return LiveEvents::categoryPasses(system, categories->currentIndex(), code);
}

void Kelvo::markChannel(const EVENTDATA& event, int bit)
{
    // A bit without a camera mark changes nothing, nor does a hidden status panel.
    const LiveEvents::CameraMark* mark = LiveEvents::cameraMarkFor(bit);
    if (!mark || !statusShown())
        return;
    const SITE_DB_ITEM* site = findSite(event.siteId);
    // The event channel is a 0-based index into the site's channels and is range-checked before
    // use.
    if (!site || event.eventChannel < 0 || event.eventChannel >= site->channels.size())
        return;
    const CHANNEL_DB_ITEM* channel = site->channels[event.eventChannel];
    if (!channel)
        return;
    // A negative cellEvent leaves the cell as it is; 0 clears it and any other value sets it.
    if (mark->cellEvent >= 0 && currentFrame)
        currentFrame->setCellEvent(site->id, channel->id, mark->cellEvent != 0);
    if (channel->treeItem)
        channel->treeItem->setIcon(0, QIcon(QString::fromLatin1(mark->treeIcon)));
    if (channel->statusLabel) {
        const int number = event.eventChannel + 1;
        // statusPicture 1 selects the event picture and 2 the lost picture; any other value
        // selects the plain camera picture, numbered from 1.
        const QString picture = mark->statusPicture == 1   ? statuspictures::cameraEvent(number)
                                : mark->statusPicture == 2 ? statuspictures::cameraLost(number)
                                                           : statuspictures::camera(number);
        StatusPanel::setLabelImage(channel->statusLabel, picture);
    }
    if (!g_Configuration.useNotification)
        return;
    // Video loss sounds before its popups, motion after them.
    if (mark->alarm && bit == 0x80)
        emit signalAlarmNotify();
    // Every frame gets the popup, not only the current one.
    for (CDisplayFrame* frame : qAsConst(frameList))
        frame->setEventPopup(channel->siteid, event.eventChannel, mark->popup);
    if (mark->alarm && bit == 0x1)
        emit signalAlarmNotify();
}

void Kelvo::attachLiveTables()
{
    LiveEvents::CLiveEventModel::attach(ui.twEvent);
    LiveEvents::CLiveEventModel::attach(ui.twSystem);
    setLogTableHeaders();
}

LiveEvents::CLiveTable Kelvo::eventTable()
{
    // A CLiveTable is a short-lived view over the member list and row counter, so the state of the
    // rows lives in the members and each call builds a fresh wrapper.
    return LiveEvents::CLiveTable(ui.twEvent, &liveEventList, &eventRowNumber);
}

LiveEvents::CLiveTable Kelvo::systemTable()
{
    return LiveEvents::CLiveTable(ui.twSystem, &systemRows, &systemRowNumber);
}

void Kelvo::slotAlarmNotify()
{
    if (!g_Configuration.useNotification)
        return;
    // Each new alarm restarts the countdown. A configured time below kAlarmMinSeconds is raised to
    // it, so 0 seconds gives 3000 ms.
    alarmNotifyTimer.stop();
    const int seconds = std::max(g_Configuration.alarmPopupSeconds, kelvolimits::kAlarmMinSeconds);
    alarmNotifyTimer.start(seconds * 1000);
    // The tone needs both the buzzer option and a loaded sound; the popups do not depend on
    // either.
    if (g_Configuration.alarmBuzzer && alarmSound)
        alarmSound->play();
}

void Kelvo::slotAlarmNotifyTimeout()
{
    if (alarmSound)
        alarmSound->stop();
    // The timer keeps running: later ticks find no popup and only stop the tone.
    for (CDisplayFrame* frame : qAsConst(frameList))
        frame->clearEventPopup();
}

void Kelvo::slotButtonEvtScrollFix()
{
    // The checked state is what slotArriveEvent reads: a checked button stops the list from
    // scrolling to new rows.
    ui.btnEvtScrollFix->setIcon(QIcon(ui.btnEvtScrollFix->isChecked()
                                          ? QStringLiteral(":/Kelvo/images/icon_fix_sel.png")
                                          : QStringLiteral(":/Kelvo/images/icon_fix_nor.png")));
}

void Kelvo::slotButtonSysScrollFix()
{
    ui.btnSysScrollFix->setIcon(QIcon(ui.btnSysScrollFix->isChecked()
                                          ? QStringLiteral(":/Kelvo/images/icon_fix_sel.png")
                                          : QStringLiteral(":/Kelvo/images/icon_fix_nor.png")));
}

void Kelvo::refillEventTable()
{
    eventTable().refill(
        [this](const LOG_DB_ITEM& row) {
            // Category 1 rows belong to the event table and category 0 rows to the system table,
            // and each then passes through that table's filter combos.
            return row.category == 1 &&
                   matchesEventFilter(QString::fromUtf8(row.name), row.eventtype, 0, false);
        },
        &Kelvo::eventTextOf);
}

void Kelvo::refillSystemTable()
{
    systemTable().refill(
        [this](const LOG_DB_ITEM& row) {
            return row.category == 0 &&
                   matchesEventFilter(QString::fromUtf8(row.name), row.eventtype, 0, true);
        },
        &Kelvo::eventTextOf);
}

void Kelvo::slotEventChgCat(int)
{
    // The headers are set again after each refill.
    refillEventTable();
    setLogTableHeaders();
}

void Kelvo::slotEventSiteNameChanged(int)
{
    refillEventTable();
    setLogTableHeaders();
}

void Kelvo::slotSysEventChgCat(int)
{
    refillSystemTable();
    setLogTableHeaders();
}

void Kelvo::slotSysEventSiteNameChanged(int)
{
    refillSystemTable();
    setLogTableHeaders();
}

QString Kelvo::askSaveFile(const QString& folder, const QString& filter)
{
    // When the saveFileAsker hook is set it replaces the file dialog.
    if (saveFileAsker)
        return saveFileAsker(folder, filter);
    return QFileDialog::getSaveFileName(this, tr("Save"), folder, filter);
}

void Kelvo::exportTable(const QAbstractItemModel* table, const QVector<int>& columns,
                        const QString& folder, const QString& filter)
{
    const QString path = askSaveFile(folder, filter);
    // An empty path means the operator cancelled; nothing is written.
    if (path.isEmpty())
        return;
    QString error;
    // Only the listed columns are written; a failure is logged and shown to the operator.
    if (!CsvList::write(path, CsvList::tableText(table, columns), &error)) {
        qCritical("The list could not be written to %s: %s", qPrintable(path), qPrintable(error));
        showMessageBox(1, tr("Warning"),
                       tr("The list could not be written:\n%1\n%2").arg(path, error));
    }
}

void Kelvo::slotButtonEvtListExport()
{
    // The bottom-bar buttons write five columns and start in the capture folder.
    exportTable(ui.twEvent->model(), {0, 1, 2, 3, 4}, g_Configuration.capturePath,
                tr("Event List (*.csv)"));
}

void Kelvo::slotButtonSysListExport()
{
    exportTable(ui.twSystem->model(), {0, 1, 2, 3, 4}, g_Configuration.capturePath,
                tr("System List (*.csv)"));
}

void Kelvo::slotExportEventList()
{
    // The menu export writes four columns of the event or system table, or two of the playback
    // log, according to the current bottom page, with no start folder; any other page exports
    // nothing.
    const QWidget* page = ui.tabBottom->currentWidget();
    if (page == ui.tabEvent)
        exportTable(ui.twEvent->model(), {0, 1, 2, 3}, QString(), tr("Site Files (*.csv)"));
    else if (page == ui.tabSystem)
        exportTable(ui.twSystem->model(), {0, 1, 2, 3}, QString(), tr("Site Files (*.csv)"));
    else if (page == ui.tabPlaybackEvent)
        exportTable(ui.twPbEvent->model(), {0, 1}, QString(), tr("Site Files (*.csv)"));
}

// Nothing is loaded from the stored log: the live tables are filled from live events only.
void Kelvo::slotEvtLogDateChanged(QDate) {}
void Kelvo::slotSysEvtLogDateChanged(QDate) {}
void Kelvo::slotFillLog(int) {}
void Kelvo::slotFillSysLog(int) {}

void Kelvo::endSearchWait()
{
    // It can be called when no box is open. It clears the pointer and enables the search button
    // again.
    if (waitBox)
        waitBox->close();
    waitBox = nullptr;
    ui.pbPbEvtSearch->setEnabled(true);
}

void Kelvo::pbSearchTimeOut()
{
    endSearchWait();
}

void Kelvo::pbSearchCancel()
{
    endSearchWait();
}

std::vector<std::unique_ptr<EVENTDATA>> Kelvo::takeQueuedEvents()
{
    std::vector<std::unique_ptr<EVENTDATA>> taken;
    // Held only to take the events out: the receiver's callbacks wait on it.
    QMutexLocker locker(&g_eventListMutex);
    // The events are taken directly out of the receiver's list.
    QVector<EVENTDATA*>& list = event.eventList();
    int first = 0;
    // A burst shows only its newest few; the rest are dropped unseen.
    if (list.size() > kelvolimits::kLiveEventBurst) {
        // With 25 queued, first is 23: events 0 to 22 are deleted and the two newest are taken.
        // With 20 or fewer, all are taken.
        first = list.size() - kelvolimits::kLiveEventsKept;
        for (int i = 0; i < first; ++i)
            delete list[i];
    }
    taken.reserve(size_t(list.size() - first));
    for (int i = first; i < list.size(); ++i)
        taken.emplace_back(list[i]);
    list.clear();
    // clear() keeps the capacity; squeeze() releases it after a burst.
    list.squeeze();
    return taken;
}

void Kelvo::slotArriveEvent()
{
    // The events wait in the receiver's list until the dialog has closed.
    if (dialogOpen)
        return;
    const std::vector<std::unique_ptr<EVENTDATA>> events = takeQueuedEvents();
    const int most = g_Configuration.statusEventViewMax;
    for (const std::unique_ptr<EVENTDATA>& event : events) {
        // One event can carry several codes: each eventText call takes one code out of pending,
        // and the loop runs until pending is 0.
        int pending = event->eventType;
        do {
            bool system = false;
            int code = 0;
            const QString text = CEvent::eventText(&pending, &system, &code);
            std::unique_ptr<LOG_DB_ITEM> row = LiveEvents::makeRow(*event, code, system);
            // The channel is marked before the filter check, so the status icons follow the event
            // even when the lists filter it out.
            markChannel(*event, code);
            if (!matchesEventFilter(QString::fromUtf8(row->name), code, 0, system))
                continue;
            if (system) {
                if (g_Configuration.refreshSystem &&
                    g_Configuration.checkPermission(kelvolimits::kRightSystemView, false))
                    systemTable().add(std::move(row), text, most, !ui.btnSysScrollFix->isChecked());
            } else if (g_Configuration.refreshLiveEvent &&
                       g_Configuration.checkPermission(kelvolimits::kRightEventView, false)) {
                eventTable().add(std::move(row), text, most, !ui.btnEvtScrollFix->isChecked());
            }
        } while (pending != 0);
    }
    // What this pass brought reaches each view in one step.
    eventTable().flush();
    systemTable().flush();
}

QString Kelvo::eventTextOf(int code)
{
    // The code is a copy, so eventText's consuming it does not reach the caller; the system flag
    // and the handled code are dropped.
    bool system = false;
    int handled = 0;
    return CEvent::eventText(&code, &system, &handled);
}

void Kelvo::slotPbEvtSearch()
{
    SITE_DB_ITEM* site = SiteTree::selectedSite(ui.siteListWidget);
    if (!site)
        return;
    const QDate date = ui.dePbEvtDate->date();
    const QTime from = ui.dePbEvtTimeF->time();
    const QTime to = ui.dePbEvtTimeT->time();
    // Both times are packed the same way, so their order decides validity; an equal start and end
    // is rejected as well.
    const int start = packTime(from);
    const int end = packTime(to);
    if (start >= end) {
        showMessageBox(1, tr("Information"), tr("The time range is invalid."));
        return;
    }
    // The read position, the table rows and the result list are all reset before the new search,
    // so no rows of the last search remain.
    eventLog.setReadPosition(0);
    ui.twPbEvent->setRowCount(0);
    eventLog.clearList();
    eventLog.searchLog(site, packDate(date), start, end);
    // Any box still open from an earlier search is closed before the new one opens.
    endSearchWait();
    // The box counts down kLogSearchWaitSeconds. Its timeout, its cancel button and an arriving
    // answer all end the wait through endSearchWait, which also enables the search button again.
    auto* box = new CTimeoutMsg(tr("Please, Wait... %d"), kelvolimits::kLogSearchWaitSeconds, this);
    connect(box, SIGNAL(signalTimeout()), this, SLOT(pbSearchTimeOut()));
    connect(box, SIGNAL(signalCancel()), this, SLOT(pbSearchCancel()));
    waitBox = box;
    box->show();
    ui.pbPbEvtSearch->setEnabled(false);
}

void Kelvo::listLogResults()
{
    const int category = ui.cbPBEventCategory->currentIndex();
    QMutexLocker locker(&eventLog.mutex());
    const QVector<EVENTDATA*>& results = eventLog.resultList();
    // Only the entries from the read position on are listed, under the log's own mutex, so each
    // answer adds only what is new.
    for (int i = std::max(0, eventLog.readPosition()); i < results.size(); ++i) {
        const EVENTDATA* entry = results[i];
        if (!entry)
            continue;
        const QString prefix = QString::asprintf("CH : %02d ", entry->eventChannel + 1);
        int pending = entry->eventType;
        // An entry becomes one row per code taken out of pending. The first code that fails the
        // category, or that has no text, ends that entry.
        while (pending != 0) {
            if (!LiveEvents::logCategoryPasses(category, pending))
                break;
            bool noText = false;
            const QString text = CEventLog::logText(&pending, &noText);
            if (noText)
                break;
            const int row = ui.twPbEvent->rowCount();
            ui.twPbEvent->insertRow(row);
            ui.twPbEvent->setItem(
                row, 0, new QTableWidgetItem(LiveEvents::dateTimeText(entry->date, entry->time)));
            ui.twPbEvent->setItem(row, 1, new QTableWidgetItem(prefix + text));
        }
    }
    // The next call starts after the last result read.
    eventLog.setReadPosition(results.size());
}

void Kelvo::slotArriveEventLog(int _state)
{
    endSearchWait();
    listLogResults();
    // State 0 stops the log reader; any other state keeps it running for more answers.
    if (_state == 0)
        eventLog.stop();
}

void Kelvo::slotPBEventChgCat(int)
{
    // A new category lists every result again from the start. clear() also drops the header items,
    // so they are set once more.
    eventLog.setReadPosition(0);
    ui.twPbEvent->setRowCount(0);
    ui.twPbEvent->clear();
    listLogResults();
    const char* const titles[] = {"Date/Time", "Log"};
    for (int column = 0; column < 2; ++column)
        ui.twPbEvent->setHorizontalHeaderItem(column, new QTableWidgetItem(tr(titles[column])));
}

void Kelvo::slotPBEventListGoto(QTableWidgetItem* _item)
{
    // The row's time is played back, from the live page too.
    if (!_item || !permitted(CConfiguration::RightPlayback))
        return;
    const QTableWidgetItem* timeItem = ui.twPbEvent->item(_item->row(), 0);
    int year, month, day, hour, minute, second;
    // Column 0 holds the text made by dateTimeText, and a row whose text does not parse does
    // nothing.
    if (!timeItem || !LiveEvents::parseDateTimeText(timeItem->text(), &year, &month, &day, &hour,
                                                    &minute, &second))
        return;
    if (!currentFrame)
        return;
    if (!currentFrame->isConnected()) {
        ui.twDisplay->setCurrentIndex(1);
        // signalPlayPB reaches slotPlayPB, which sets currentFrame to the playback tab, hence the
        // second null check.
        emit signalPlayPB();
    }
    if (!currentFrame)
        return;
    currentFrame->requestTimeGoto(year, month, day, hour, minute, second);
    // The date is packed as year*10000 + month*100 + day for the timetable and calendar requests.
    const int date = year * 10000 + month * 100 + day;
    currentFrame->requestTimetable(date);
    currentFrame->requestCalendar(date);
}
