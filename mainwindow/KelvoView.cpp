// View state, tree clicks, live view controls, tool bar commands and context menus.
#include "mainwindow/Kelvo.h"

#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "app/storage/DBManager.h"
#include "mainwindow/KelvoLimits.h"
#include "media/IScreenManager.h"
#include "media/RenderThread.h"
#include "sitetree/SiteTree.h"
#include "videowall/DisplayFrame.h"
#include "videowall/TimetableCells.h"
#include "videowall/WallLimits.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QHostAddress>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

using kelvolimits::kLiveMode;
using kelvolimits::kPlaybackMode;

constexpr Qt::WindowFlags kDialogFlags = kKelvoDialogFlags;

// WallLimits decides which groups count as vendor-drawn; for them, deinterlacing, digital zoom,
// PTZ and several menu actions are turned off below.
bool isVendorGroup(int group)
{
    return WallLimits::IsVendorDrawn(group);
}

// A site item by what it holds: an item with a parent and children that carries a site record.
// A nested group has both too, and is no site.
SITE_DB_ITEM* siteItemRecord(const QTreeWidgetItem* item)
{
    // Top-level items and leaves (channels) are rejected before any record is looked up.
    if (!item || !item->parent() || item->childCount() == 0)
        return nullptr;
    return SiteTree::siteOf(item);
}

// A plain host name or IP address: nothing that could carry a scheme, a user, a path or a
// second address into the browser's command.
bool isPlainHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    // QHostAddress accepts IPv4 and IPv6 literals as they stand.
    if (!QHostAddress(host).isNull())
        return true;
    // Other text passes only as ASCII letters, digits, '-', '.' and '_'. For example,
    // "cam-01.local" passes, while "user@cam", "cam/x" and any non-ASCII letter fail.
    for (const QChar c : host) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The scroll area the tool box wraps a page in; null when there is none.
QScrollArea* pageArea(QToolBox* box, QWidget* page)
{
    // Walks up from the page's parent and stops at the box, so a scroll area outside the box is
    // never found.
    for (QWidget* w = page->parentWidget(); w && w != box; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w))
            return area;
    return nullptr;
}

// Takes every page out of the tool box; the pages stay, hidden, as its children. Each is first
// taken from its scroll area: the box deletes that area only later, and while it lives it would
// keep resizing the page to its own size against the area the page is put back into.
void removeControlPages(QToolBox* box)
{
    // Index 0 every time, since each removeItem shifts the rest down.
    while (box->count() > 0) {
        QWidget* page = box->widget(0);
        if (QScrollArea* area = pageArea(box, page)) {
            area->takeWidget();
            area->hide(); // the box deletes it only later
        }
        // removeItem only unlists the page; it does not delete it.
        box->removeItem(0);
        // Hidden on purpose: a page that is merely reparented shows again with the box and
        // is drawn over the remaining page's title.
        page->hide();
    }
}

void addControlPage(QToolBox* box, QWidget* page, const char* icon, const QString& text)
{
    QIcon pageIcon;
    pageIcon.addFile(QLatin1String(icon), QSize(), QIcon::Normal, QIcon::Off);
    box->addItem(page, pageIcon, text);
    // Pages are hidden when taken out, so each one is shown again on its way back in.
    page->show();
    // The box is kept narrow: a page a few pixels wider must not bring a scroll bar.
    if (QScrollArea* area = pageArea(box, page))
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Keeps the screen-mode chooser's list honest: a greyed layout takes no click (the list would
// otherwise close and report the current entry as chosen again, which pages on), and the list is
// as wide as its widest entry, so no entry is cut short.
class CScreenModeListGuard : public QObject
{
public:
    // Parented to the combo, so it is destroyed with it. The viewport filter sees the clicks on
    // entries and the popup filter sees the popup being shown.
    explicit CScreenModeListGuard(QComboBox* combo) : QObject(combo), m_combo(combo)
    {
        QAbstractItemView* view = combo->view();
        view->viewport()->installEventFilter(this);
        if (QWidget* popup = view->parentWidget())
            popup->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The popup still sends events (child removals) while the combo is being destroyed:
        // the combo is only asked about the events handled here, which a dying one never gets.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Show:
            break;
        default:
            return false;
        }
        QAbstractItemView* view = m_combo->view();
        // Press, release and double-click events on the list go on unless they land on a disabled
        // row; returning true eats them there.
        if (watched == view->viewport()) {
            if (event->type() == QEvent::Show)
                return false;
            const QModelIndex index = view->indexAt(static_cast<QMouseEvent*>(event)->pos());
            return index.isValid() && !(index.flags() & Qt::ItemIsEnabled);
        }
        if (event->type() == QEvent::Show && watched == view->parentWidget()) {
            auto* popup = static_cast<QWidget*>(watched);
            // extra is the popup's width beyond its viewport, plus the scroll bar when one shows.
            // For example, a popup of 120, a viewport of 110 and a visible 16-pixel bar give 26; a
            // widest entry of 140 then wants 166.
            const int scrollBar = view->verticalScrollBar()->isVisible()
                                      ? view->verticalScrollBar()->sizeHint().width()
                                      : 0;
            const int extra = popup->width() - view->viewport()->width() + scrollBar;
            int widest = 0;
            for (int row = 0; row < m_combo->count(); ++row)
                widest =
                    std::max(widest, view->sizeHintForIndex(view->model()->index(row, 0)).width());
            const int wanted = widest + std::max(0, extra);
            // The popup is only ever widened, never narrowed.
            if (popup->width() < wanted)
                popup->setMinimumWidth(wanted);
        }
        return false;
    }

private:
    QComboBox* m_combo;
};

} // namespace

// A static std::function, empty until something is assigned to it.
std::function<std::unique_ptr<CRenderThread>()> Kelvo::renderThreadFactory;

// ---------------------------------------------------------------------------------------------
// Rights

bool Kelvo::permitted(int right, bool warn)
{
    return g_Configuration.checkPermission(right, warn);
}

bool Kelvo::playbackPermitted(bool warn)
{
    // An empty playback page asks too: its next command is what opens recorded video.
    if (!currentFrame || currentFrame->getMode() != kPlaybackMode)
        return true;
    return permitted(CConfiguration::RightPlayback, warn);
}

// ---------------------------------------------------------------------------------------------
// View state

int Kelvo::frameCells(CDisplayFrame* frame)
{
    IScreenManager* manager = frame ? frame->screenManager() : nullptr;
    // A missing frame or manager counts as kAllCells.
    return manager ? manager->GetScreenMode() : kelvolimits::kAllCells;
}

void Kelvo::createScreenModeCombo()
{
    screenModeCombo->setEditable(false);
    // Each entry carries its cell count as item data, and its icon path is built from that count.
    for (int cells : kelvolimits::kScreenModes)
        screenModeCombo->addItem(
            QIcon(QStringLiteral(":/Kelvo/images/icon_%1screen.png").arg(cells)),
            QString::number(cells) + Kelvo::tr(" Screen"), cells);
    ui.mainToolBar->insertWidget(ui.actionFullScreen, screenModeCombo);
    // The last entry starts as the current one.
    screenModeCombo->setCurrentIndex(screenModeCombo->count() - 1);
    new CScreenModeListGuard(screenModeCombo);
}

// With select false, only enabled states change and nothing chosen is moved; clickPB uses this to
// take back a refused toggle.
void Kelvo::updateWindowState(bool select)
{
    CDisplayFrame* frame = currentFrame;
    if (!frame)
        return;
    const int cells = frameCells(frame);
    const bool live = frame->getMode() == kLiveMode;
    const bool vendor = isVendorGroup(frame->getFocusedModelGroup());

    if (screenModeCombo && screenModeCombo->count() > 0) {
        // Entries are greyed only in single-site mode with a connected frame; otherwise every
        // entry stays usable.
        const bool limited = !g_Configuration.multiSites && frame->isConnected();
        int content = kelvolimits::kAllCells;
        if (limited) {
            // The content count is raised to a layout that holds it: 8 becomes 9 and 12 becomes
            // 16, so the 9-cell entry stays offered for 8 cameras and only larger ones are greyed.
            // Vendor playback is capped at kVendorPlaybackCells instead.
            content = frame->contentCount();
            if (!live && vendor)
                content = std::min(content, kelvolimits::kVendorPlaybackCells);
            else if (content == 8)
                content = 9;
            else if (content == 12)
                content = 16;
        }
        for (int i = 0; i < screenModeCombo->count(); ++i) {
            bool isNumber = false;
            int entryCells = screenModeCombo->itemData(i).toInt(&isNumber);
            // Non-numeric data counts as 0, which never matches a frame's cell count.
            if (!isNumber)
                entryCells = 0;
            if (entryCells == cells && i != screenModeCombo->currentIndex() && select)
                screenModeCombo->setCurrentIndex(i);
            if (limited && entryCells > content) {
                // Qt::UserRole - 1 is the role under which QStandardItem keeps its flags, so false
                // leaves the entry with no flags (greyed and unselectable), and
                // CScreenModeListGuard eats clicks on it.
                screenModeCombo->setItemData(i, false, Qt::UserRole - 1);
            } else {
                screenModeCombo->setItemData(i, kelvolimits::kEntryEnabled, Qt::UserRole - 1);
                // For an enabled entry, the cell count is written back after its flags.
                screenModeCombo->setItemData(i, entryCells, Qt::UserRole);
            }
        }
    }

    // The control pages are found by widget: the basic layout takes pages out of the box, and
    // an index would then name another page.
    QToolBox* control = ui.tbControl;
    // indexOf gives -1 for a page the box no longer holds. QToolBox's setItemEnabled and the
    // checks below then do nothing for it.
    const int ptzItem = control->indexOf(ui.pagePTZ);
    const int alarmItem = control->indexOf(ui.pageAlarm);
    const int playbackItem = control->indexOf(ui.pagePBControl);
    QWidget* const liveTabs[] = {ui.tabStatus, ui.tabSystem, ui.tabEvent};
    QWidget* const playbackTabs[] = {ui.tabPlaybackEvent, ui.tabTimetableFrame};

    if (live) {
        // Checked without a warning, since this only sets enabled states.
        const bool ptz = permitted(CConfiguration::RightPtz, false);
        ui.actionLive->setChecked(true);
        ui.actionPB->setChecked(false);
        ui.pagePTZ->setEnabled(ptz);
        ui.pageAlarm->setEnabled(true);
        ui.pageFavorite->setEnabled(true);
        ui.pagePBControl->setEnabled(false);
        ui.tabTimetableFrame->setEnabled(false);

        QWidget* bottom = ui.tabBottom->currentWidget();
        // A bottom tab that is about to be disabled is left before it goes grey.
        if (select && (bottom == ui.tabPlaybackEvent || bottom == ui.tabTimetableFrame))
            ui.tabBottom->setCurrentWidget(ui.tabStatus);
        for (QWidget* tab : liveTabs)
            ui.tabBottom->setTabEnabled(ui.tabBottom->indexOf(tab), true);
        for (QWidget* tab : playbackTabs)
            ui.tabBottom->setTabEnabled(ui.tabBottom->indexOf(tab), false);
        // The status, system and event pages also need their refresh option and right.
        updateBottomTabs();

        ui.tbDeviceList->setItemEnabled(ui.tbDeviceList->indexOf(ui.pageFavorite), true);

        // Leaves the playback page, which is disabled next, but only when the image page is in the
        // box to take its place.
        if (select && playbackItem >= 0 && control->currentIndex() == playbackItem &&
            control->indexOf(ui.pageImageControl) >= 0)
            control->setCurrentWidget(ui.pageImageControl);
        control->setItemEnabled(ptzItem, ptz);
        control->setItemEnabled(alarmItem, true);
        control->setItemEnabled(playbackItem, false);
    } else {
        ui.actionLive->setChecked(false);
        ui.actionPB->setChecked(true);
        ui.pagePTZ->setEnabled(false);
        ui.pageAlarm->setEnabled(false);
        ui.pageFavorite->setEnabled(false);
        ui.pagePBControl->setEnabled(true);
        ui.tabTimetableFrame->setEnabled(true);
        ui.cwTtCalendar->setFocus();

        for (QWidget* tab : liveTabs)
            ui.tabBottom->setTabEnabled(ui.tabBottom->indexOf(tab), false);
        for (QWidget* tab : playbackTabs)
            ui.tabBottom->setTabEnabled(ui.tabBottom->indexOf(tab), true);
        // Playback always brings the timetable tab forward when select is set.
        if (select)
            ui.tabBottom->setCurrentWidget(ui.tabTimetableFrame);

        const int favoriteItem = ui.tbDeviceList->indexOf(ui.pageFavorite);
        // The favourite page is about to be disabled, so the site page takes its place.
        if (select && ui.tbDeviceList->currentIndex() == favoriteItem)
            ui.tbDeviceList->setCurrentWidget(ui.pageSite);
        ui.tbDeviceList->setItemEnabled(favoriteItem, false);

        control->setItemEnabled(ptzItem, false);
        control->setItemEnabled(alarmItem, false);
        control->setItemEnabled(playbackItem, true);
        if (select && playbackItem >= 0) {
            control->setCurrentIndex(playbackItem);
            updatePlaybackBar();
        }

        // The event table's headers are set again on every playback update.
        ui.twPbEvent->setHorizontalHeaderItem(0, new QTableWidgetItem(Kelvo::tr("Date/Time")));
        ui.twPbEvent->setHorizontalHeaderItem(1, new QTableWidgetItem(Kelvo::tr("Log")));
    }

    ui.actionFullScreen->setEnabled(true);
    ui.cbDeinterlaced->setEnabled(!vendor);

    // Group paging makes sense only while the content has more cells than the layout shows.
    bool paging = false;
    // A favourite is compared by its own screen mode and a site by its camera count. For example,
    // a site with 16 cameras on a 4-cell layout pages, while on 16 cells it does not.
    if (frame->favoriteId() != -1) {
        const FAVORITE_DB_ITEM* favorite =
            SiteTree::findFavorite(favoriteList, frame->favoriteId());
        // A missing record returns early and leaves the group actions as they were.
        if (!favorite)
            return;
        paging = favorite->screenmode != cells;
    } else {
        const SITE_DB_ITEM* site = SiteTree::findSite(groupList, frame->getFocusedSiteId());
        if (!site)
            return;
        paging = site->totalcamera != cells;
    }
    ui.actionPreviousGroup->setEnabled(paging);
    ui.actionNextGroup->setEnabled(paging);
}

void Kelvo::setupControlPanel(int mode)
{
    // With the basic layout, live mode shows only the device list and playback only the playback
    // page.
    const bool basic = g_Configuration.layout == 0;
    if (mode == kLiveMode && basic) {
        ui.tbDeviceList->show();
        removeControlPages(ui.tbControl);
        ui.tbControl->hide();
        ui.tabBottom->hide();
    } else if (mode == kLiveMode) {
        // The box holds at most the one playback page here when the basic layout emptied it or
        // left only that page. The four pages go in the fixed order PTZ, image, alarm, playback.
        if (ui.tbControl->count() <= 1) {
            // A lone playback page left by the basic layout goes first, or it would be listed
            // twice.
            removeControlPages(ui.tbControl);
            addControlPage(ui.tbControl, ui.pagePTZ, ":/Kelvo/images/icon_ptz.png",
                           QStringLiteral("PTZ Control"));
            addControlPage(ui.tbControl, ui.pageImageControl, ":/Kelvo/images/icon_color.png",
                           QStringLiteral("Image Control"));
            addControlPage(ui.tbControl, ui.pageAlarm, ":/Kelvo/images/icon_alarm.png",
                           QStringLiteral("Alarm Control"));
            addControlPage(ui.tbControl, ui.pagePBControl, ":/Kelvo/images/icon_playback_16.png",
                           QStringLiteral("Playback Control"));
        }
        ui.tbDeviceList->show();
        ui.tbControl->show();
        ui.tabBottom->show();
    } else if (mode == kPlaybackMode && basic) {
        ui.tbControl->show();
        // Adds the playback page only to an empty box, so repeated calls never list it twice.
        if (ui.tbControl->count() == 0)
            addControlPage(ui.tbControl, ui.pagePBControl, ":/Kelvo/images/icon_playback_16.png",
                           QStringLiteral("Playback Control"));
        ui.tabBottom->show();
    }
}

// ---------------------------------------------------------------------------------------------
// Live view controls

void Kelvo::slotDZoom()
{
    if (!currentFrame)
        return;
    // Turning zoom on also shows the zoom map; turning it off leaves the map setting alone.
    if (currentFrame->isDigitalZoom()) {
        currentFrame->setDigitalZoom(false);
    } else {
        currentFrame->setDigitalZoom(true);
        currentFrame->setZoomMap(true);
    }
}

void Kelvo::slotDZoomShow()
{
    if (currentFrame)
        currentFrame->setZoomMap(true);
}

void Kelvo::slotDZoomHide()
{
    if (currentFrame)
        currentFrame->setZoomMap(false);
}

void Kelvo::slotDZoomOff()
{
    if (currentFrame)
        currentFrame->setDigitalZoom(false);
}

void Kelvo::applyColourSliders()
{
    // Showing a newly focused cell's values moves the sliders one by one: the cell must not be
    // written with half old, half new values.
    if (!currentFrame || showingColours)
        return;
    // The argument order is brightness, hue, contrast, saturation, the same as getColorControl's,
    // and not the order of the sliders on screen.
    currentFrame->setColorControl(ui.hsBrightness->value(), ui.hsHue->value(),
                                  ui.hsContrast->value(), ui.hsSaturation->value());
}

void Kelvo::slotBrightnessChanged(int)
{
    applyColourSliders();
}

void Kelvo::slotContrastChanged(int)
{
    applyColourSliders();
}

void Kelvo::slotHueChanged(int)
{
    applyColourSliders();
}

void Kelvo::slotSaturationChanged(int)
{
    applyColourSliders();
}

void Kelvo::slotColorControlReset()
{
    const int neutral = kelvolimits::kColorStart;
    // Each setValue below fires a slider slot; the flag keeps those from writing four partial
    // updates, and one write follows.
    showingColours = true;
    for (QSlider* slider : {ui.hsBrightness, ui.hsContrast, ui.hsHue, ui.hsSaturation})
        slider->setValue(neutral);
    showingColours = false;
    if (currentFrame)
        currentFrame->setColorControl(neutral, neutral, neutral, neutral);
}

void Kelvo::slotPreviousGroup()
{
    if (!currentFrame)
        return;
    currentFrame->previousGroup();
    // Paging changes which channels are shown, so the playback bar is refreshed.
    updatePlaybackBar();
}

void Kelvo::slotNextGroup()
{
    if (!currentFrame)
        return;
    currentFrame->nextGroup();
    updatePlaybackBar();
}

void Kelvo::slotReceiveNetworkError(int _key, int, QString _msg, CDisplayFrame* _sender,
                                    qlonglong _userData)
{
    // Queued: the frame may have closed since it reported.
    if (!frameList.contains(_sender))
        return;
    // The QByteArray from toLocal8Bit lives until the end of this statement, which is as long as
    // the pointer is used here.
    _sender->showNetworkError(_key, _msg.toLocal8Bit().constData(), _userData);
    updatePTZPanel();
}

void Kelvo::slotReceiveErrorMsgBox(int, int, QString _msg)
{
    // -1 and an empty title are passed on to showMessageBox as they stand.
    showMessageBox(-1, QString(), _msg);
}

void Kelvo::slotTryConnect()
{
    // The slider is reset while disconnected, so the reset sends no speed change to a frame.
    disconnect(ui.hsPBSpeed, SIGNAL(valueChanged(int)), this, SLOT(slotPBChangeSpeed(int)));
    ui.hsPBSpeed->setValue(kelvolimits::kSpeedIndexNormal);
    connect(ui.hsPBSpeed, SIGNAL(valueChanged(int)), this, SLOT(slotPBChangeSpeed(int)));
    updateWindowState(true);
    ui.twPbEvent->clearContents();
    ui.twPbEvent->setRowCount(0);
}

void Kelvo::updateRelayButtons()
{
    if (!currentFrame)
        return;
    const SITE_DB_ITEM* site = SiteTree::findSite(groupList, currentFrame->getFocusedSiteId());
    if (!site)
        return;
    int relays = 0;
    int bits = 0;
    {
        QMutexLocker lock(&statusLock); // the pollers write the relay bits
        relays = site->totalrelay;
        // Copied under the lock, so the buttons are set from one consistent pair of values.
        bits = site->relayStatus;
    }
    if (relays <= 0)
        return;
    // At most 16 relays are shown, and a negative bit field leaves all of them off. For example, 4
    // relays with bits 0b0101 turn relays 0 and 2 on and 1 and 3 off.
    const int shown = std::min(relays, 16);
    for (int i = 0; i < shown; ++i) {
        const bool on = bits >= 0 && (bits & (1 << i));
        if (QAbstractButton* button = ui.btnGroupRelayOn->button(i))
            button->setChecked(on);
        if (QAbstractButton* button = ui.btnGroupRelayOff->button(i))
            button->setChecked(!on);
    }
}

void Kelvo::slotFocusedDisplay(CDisplayFrame* _sender)
{
    if (!_sender)
        return;
    if (currentFrame)
        currentFrame->setActive(false);
    IScreenManager* oldManager = currentFrame ? currentFrame->screenManager() : nullptr;
    IScreenManager* newManager = _sender->screenManager();
    // Called while currentFrame is still the old frame, so slotFocusChanged turns the old frame's
    // audio and PTZ off. That call already switches currentFrame when the frames differ; the lines
    // after make sure the sender is current and active either way.
    slotFocusChanged(_sender, oldManager ? oldManager->GetFocus() : 0,
                     newManager ? newManager->GetFocus() : 0);
    currentFrame = _sender;
    currentFrame->setActive(true);
    updateWindowState(true);
    updatePTZPanel();
}

void Kelvo::slotFocusChanged(CDisplayFrame* _sender, int _oldScreenId, int _newScreenId)
{
    if (currentFrame && currentFrame != _sender)
        currentFrame->setActive(false);
    // Audio and PTZ follow the focused cell, so they stop both when focus leaves the frame and
    // when it moves to another cell of the same frame.
    if (currentFrame && (currentFrame != _sender || _oldScreenId != _newScreenId)) {
        currentFrame->setAudio(false);
        currentFrame->setPTZMode(false);
    }
    if (currentFrame != _sender) {
        if (!_sender)
            return;
        currentFrame = _sender;
        currentFrame->setActive(true);
    }

    // The defaults stay if getColorControl leaves a value untouched.
    int brightness = kelvolimits::kColorStart;
    int hue = kelvolimits::kColorStart;
    int contrast = kelvolimits::kColorStart;
    int saturation = kelvolimits::kColorStart;
    currentFrame->getColorControl(&brightness, &hue, &contrast, &saturation);
    const int deinterlace = currentFrame->getDeinterlace();
    // Set before the sliders move, for the reason given in applyColourSliders.
    showingColours = true;
    ui.cbDeinterlaced->setCurrentIndex(deinterlace);
    ui.hsBrightness->setValue(brightness);
    ui.hsContrast->setValue(contrast);
    ui.hsHue->setValue(hue);
    ui.hsSaturation->setValue(saturation);
    showingColours = false;

    updatePlaybackBar();
    updatePTZPanel();
}

void Kelvo::slotCloseDisplay(QObject* _sender)
{
    // The frame is being destroyed: only its address is compared, nothing of it is called.
    for (int i = frameList.size() - 1; i >= 0; --i) {
        if (static_cast<QObject*>(frameList[i]) == _sender)
            frameList.removeAt(i);
    }
    if (static_cast<QObject*>(currentFrame) == _sender)
        currentFrame = nullptr;
    showLiveTab();
    updatePTZPanel();
}

void Kelvo::showLiveTab()
{
    // Tab 0 is taken as the live frame, and it becomes the active frame.
    ui.twDisplay->setCurrentIndex(0);
    auto* live = qobject_cast<CDisplayFrame*>(ui.twDisplay->widget(0));
    if (live && live != currentFrame) {
        if (currentFrame)
            currentFrame->setActive(false);
        currentFrame = live;
        currentFrame->setActive(true);
    }
}

void Kelvo::slotChanedScreenMode(int _index)
{
    bool isNumber = false;
    int cells = screenModeCombo->itemData(_index).toInt(&isNumber);
    if (!isNumber)
        cells = 0;
    if (currentFrame) {
        // Choosing the layout the frame already has pages on to the next group; any other positive
        // count changes the layout, and 0 does nothing.
        if (cells == frameCells(currentFrame)) {
            currentFrame->nextGroup();
            updatePlaybackBar();
        } else if (cells > 0) {
            currentFrame->setScreenMode(cells);
        }
    }
    updateWindowState(true);
}

void Kelvo::connectFromTree(qint64 siteId, qint64 channelId)
{
    CDisplayFrame* frame = currentFrame;
    // The frame's connection report enables the tree again; a connect that opened nothing and
    // waits for nothing sends none, so the tree is given back at once.
    ui.siteListWidget->setEnabled(false);
    frame->connectSite(siteId, channelId);
    // frameList is checked first, so a frame that closed during connectSite is not asked about a
    // pending connect.
    if (!frameList.contains(frame) || !frame->hasPendingConnect())
        ui.siteListWidget->setEnabled(true);
}

void Kelvo::slotSiteListClicked(QTreeWidgetItem* _widget, int)
{
    // Top-level items, which are groups, take no click.
    if (!_widget || !_widget->parent() || !currentFrame)
        return;
    CDisplayFrame* frame = currentFrame;
    qDebug("Site tree: %s clicked", qPrintable(_widget->text(0)));

    // A leaf is a channel.
    if (_widget->childCount() == 0) {
        const CHANNEL_DB_ITEM* channel = SiteTree::channelOf(_widget);
        if (!channel)
            return;
        // A frame showing nothing is emptied of leftovers before the channel goes in.
        if (!frame->isConnected()) {
            frame->stopSequence();
            frame->disconnectAll();
            frame->releaseAllSites();
        }
        // Channels are added only in live mode, even though an idle frame was emptied above.
        if (frame->getMode() != kLiveMode)
            return;
        SITE_DB_ITEM row;
        // The channel's site row is read fresh from the database to learn its model group.
        if (!g_DBManager.selectSite(channel->siteid, &row))
            return;
        // A Hikvision site owns the whole wall: a channel of another family is not mixed in.
        if (frame->isConnected() && row.modelgroup != WallLimits::kGroupHikvision &&
            frame->getFocusedModelGroup() == WallLimits::kGroupHikvision)
            return;
        connectFromTree(channel->siteid, channel->id);
        return;
    }

    const SITE_DB_ITEM* site = SiteTree::siteOf(_widget);
    if (!site)
        return; // a nested group
    // On the playback page a site click plays its recordings, the page empty or not.
    if (!playbackPermitted())
        return;
    const int siteId = site->id;
    if (frame->isConnected() && frame->disconnectSite(siteId) && !g_Configuration.multiSites) {
        // A second click on a shown site clears the wall.
        frame->stopSequence();
        frame->disconnectAll();
        frame->releaseAllSites();
        return;
    }
    // Unlike a favourite click, a site joins a frame that is already connected; only an idle frame
    // is emptied first.
    if (!frame->isConnected()) {
        frame->stopSequence();
        frame->disconnectAll();
        frame->releaseAllSites();
    }
    // The site's status polling is restarted before the connect.
    deviceStatusThread.restartSite(siteId);
    connectFromTree(siteId, -1);
}

void Kelvo::slotFavoriteListClicked(QTreeWidgetItem* _widget, int)
{
    // Favourites are the items with children; their leaf entries take no click.
    if (!_widget || _widget->childCount() == 0)
        return;
    const FAVORITE_DB_ITEM* favorite = SiteTree::favoriteOf(_widget);
    if (!favorite || !currentFrame)
        return;
    const int favoriteId = favorite->id;
    // A favourite replaces whatever the frame shows.
    if (currentFrame->isConnected()) {
        currentFrame->stopSequence();
        currentFrame->disconnectAll();
        currentFrame->releaseAllSites();
    }
    if (currentFrame->getMode() == kLiveMode)
        currentFrame->connectFavorite(favoriteId);
    else
        showLiveTab();
}

void Kelvo::slotGotoLive()
{
    // Page 0 of the device list is the site tree; any other page uses the favourite tree.
    QTreeWidget* tree =
        ui.tbDeviceList->currentIndex() == 0 ? ui.siteListWidget : ui.favoriteListWidget;
    const SITE_DB_ITEM* site = siteItemRecord(tree->currentItem());
    if (!site || !currentFrame)
        return;
    currentFrame->update();
    if (currentFrame->getMode() == kLiveMode)
        currentFrame->connectSite(site->id, -1);
    else
        showLiveTab();
}

int Kelvo::runEditDialog(bool site)
{
    // A connection of its own with a busy timeout. Everything the dialog writes stays in one
    // transaction that is committed only on Accept.
    CDBManager db;
    db.setBusyTimeout(kelvolimits::kSecondDbBusyTimeout);
    db.open(getDatabasePath(QDir::homePath(), g_Configuration.currentUserName()).constData());
    if (!db.isOpen()) {
        qCritical("The editor's database could not be opened: %s", qPrintable(db.openError()));
        showMessageBox(1, tr("Error"),
                       tr("The database could not be opened:\n%1").arg(db.openError()));
        return 0;
    }
    try {
        db.beginTransaction();
    } catch (const CppSQLite3Exception& e) {
        qCritical("The editor's transaction could not begin: %s", e.errorMessage());
        showMessageBox(1, tr("Error"), tr("The database is busy. Please try again."));
        return 0;
    }
    std::unique_ptr<QDialog> dialog =
        site ? dialogs.site(&db, this, kDialogFlags) : dialogs.favorite(&db, this, kDialogFlags);
    dialogOpen = true;
    const bool accepted = dialog && dialog->exec() == QDialog::Accepted;
    // The dialog is destroyed before the transaction ends, so none of it runs after the commit or
    // rollback.
    dialog.reset();
    bool committed = false;
    try {
        if (accepted) {
            db.commitTransaction();
            committed = true;
        } else {
            db.rollbackTransaction();
        }
    } catch (const CppSQLite3Exception& e) {
        qCritical("The editor's changes could not be stored: %s", e.errorMessage());
        try {
            db.rollbackTransaction();
        } catch (const CppSQLite3Exception&) {
            // The failed commit ended the transaction already.
        }
        showMessageBox(1, tr("Error"), tr("The changes could not be stored."));
    }
    db.close();
    dialogOpen = false;
    // Returns 1 only after a successful commit; a rejection, a failed open or a failed commit all
    // give 0.
    return committed ? 1 : 0;
}

void Kelvo::slotAddSite()
{
    if (!permitted(CConfiguration::RightSite))
        return;
    // Nothing is edited while the start-up timer runs.
    if (startUpTimer.isActive())
        return;
    qDebug("[slotAddSite]  >>>>>>>>> start.");
    if (!runEditDialog(true))
        return;
    // Only one wait box lives at a time; the timer carries out the follow-up after the dialog.
    if (waitBox)
        waitBox->close();
    waitBox = new CTimeoutMsg(Kelvo::tr("Please, Wait..."), 0, this);
    waitBox->show();
    afterSiteDialogTimer.start(kelvolimits::kAfterDialogDelay);
}

void Kelvo::slotAddFavorite()
{
    if (!permitted(CConfiguration::RightFavorite))
        return;
    if (startUpTimer.isActive())
        return;
    if (!runEditDialog(false))
        return;
    // The items point at the records: the tree goes before the list it shows.
    ui.favoriteListWidget->clear();
    readFavoriteList();
    ui.favoriteListWidget->setColumnCount(1);
    fillFavoriteTree(&g_DBManager, ui.favoriteListWidget, favoriteList);
    // The first favourite becomes current, so the tree always has a current item when it has any.
    if (ui.favoriteListWidget->topLevelItemCount() > 0)
        ui.favoriteListWidget->setCurrentItem(ui.favoriteListWidget->topLevelItem(0));
}

void Kelvo::slotDeleteFavorite()
{
    if (!permitted(CConfiguration::RightFavorite))
        return;
    QTreeWidgetItem* item = ui.favoriteListWidget->currentItem();
    // Only top-level items are favourites; their children are entries.
    if (!item || item->parent())
        return;
    FAVORITE_DB_ITEM* favorite = SiteTree::favoriteOf(item);
    if (!favorite)
        return;
    if (showMessageBox(2, tr("Information"), tr("Do you want to remove this?")) != QMessageBox::Ok)
        return;
    if (!g_DBManager.deleteFavorite(favorite)) {
        qCritical("Favorite %d could not be removed", favorite->id);
        showMessageBox(1, tr("Error"), tr("The favorite could not be removed."));
        return;
    }
    // The item goes before the record it points at is freed, in the same order as in
    // slotAddFavorite.
    delete ui.favoriteListWidget->takeTopLevelItem(
        ui.favoriteListWidget->indexOfTopLevelItem(item));
    favoriteList.removeAll(favorite);
    delete favorite;
    if (ui.favoriteListWidget->topLevelItemCount() > 0)
        ui.favoriteListWidget->setCurrentItem(ui.favoriteListWidget->topLevelItem(0));
}

void Kelvo::slotEmap()
{
    // An earlier map dialog is destroyed before a new one is made; with no factory, none is shown.
    emapDialog.reset();
    if (dialogs.emap)
        emapDialog = dialogs.emap(this, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    if (emapDialog)
        emapDialog->show();
}

void Kelvo::slotOpenSetup()
{
    if (!permitted(CConfiguration::RightSetupMenu))
        return;
    const SITE_DB_ITEM* site = SiteTree::selectedTreeRecord(ui.siteListWidget).site;
    if (!site)
        return;
    int port = site->port;
    if (site->modelgroup == WallLimits::kGroupHikvision ||
        site->modelgroup == WallLimits::kGroupTvt || site->modelgroup == WallLimits::kGroupZubra)
        port = site->webport > 0 && site->webport <= 65535 ? site->webport
                                                           : kelvolimits::kWebPortDefault;
    const QString host = QString::fromUtf8(site->ip);
    if (!isPlainHost(host)) {
        qWarning("Site %d: its address is no plain host name or IP address; the web page is not "
                 "opened",
                 site->id);
        return;
    }
    QUrl url;
    // The URL is built from its parts rather than from a string, so the host cannot add a path or
    // a user.
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    if (!url.isValid()) {
        qWarning("Site %d: no web address can be made from its address and port %d", site->id,
                 port);
        return;
    }
    // Every family opens the desktop's own browser: there is no browser path to search here.
    QDesktopServices::openUrl(url);
}

void Kelvo::slotChangeConnctedState(int _siteId, bool _connected)
{
    if (_connected)
        updatePTZPanel();
    // The timetables are cleared on every change, connect or disconnect.
    ui.saTimeTable->clearTimetable();
    ui.timetableTitleWidget->clearTimetable();
    resetCalendarFormats();
    const SITE_DB_ITEM* site = SiteTree::findSite(groupList, _siteId);
    if (!site) {
        // The tree is enabled again even for an unknown site, since connectFromTree disabled it.
        ui.siteListWidget->setEnabled(true);
        return;
    }
    if (!_connected) {
        ui.saTimeTable->setChannelCount(site->totalcamera);
        ui.timetableTitleWidget->setChannelCount(site->totalcamera);
        ui.saTimeTable->clearTimetable();
        ui.timetableTitleWidget->clearTimetable();
    } else {
        int mask = 0;
        {
            QMutexLocker lock(&statusLock); // the pollers write the mask
            mask = site->ptzMask;
        }
        // Every frame that shows this site gets the same PTZ mask.
        for (CDisplayFrame* frame : qAsConst(frameList))
            if (frame && frame->getFocusedSiteId() == _siteId)
                frame->setPTZMask(mask);
    }
    ui.siteListWidget->setEnabled(true);
}

void Kelvo::slotPTZControl()
{
    if (!permitted(CConfiguration::RightPtz))
        return;
    if (!currentFrame)
        return;
    const bool on = !currentFrame->isPTZMode();
    if (on && ui.tbControl->indexOf(ui.pagePTZ) >= 0)
        ui.tbControl->setCurrentWidget(ui.pagePTZ);
    for (CDisplayFrame* frame : qAsConst(frameList))
        if (frame)
            frame->setPTZMode(frame == currentFrame ? on : false);
    updatePTZPanel();
}

// ---------------------------------------------------------------------------------------------
// Tool bar commands

void Kelvo::clickLive()
{
    // Going live asks no right.
    ui.actionLive->setChecked(true);
    ui.actionPB->setChecked(false);
    ui.twDisplay->setCurrentIndex(0);
}

void Kelvo::clickPB()
{
    if (!permitted(CConfiguration::RightPlayback)) {
        updateWindowState(false); // the button's own toggle is taken back
        return;
    }
    ui.actionLive->setChecked(false);
    ui.actionPB->setChecked(true);
    ui.twDisplay->setCurrentIndex(1);
    updateWindowState(true);
}

void Kelvo::emptyFrame(CDisplayFrame* frame)
{
    // Zoom is turned off and any sequence stopped before the connections and sites are released.
    frame->setDigitalZoom(false);
    frame->stopSequence();
    frame->disconnectAll();
    frame->releaseAllSites();
}

void Kelvo::clearTimetables()
{
    ui.saTimeTable->clearTimetable();
    ui.timetableTitleWidget->clearTimetable();
    ui.saTimeTable->redraw();
    ui.timetableTitleWidget->redraw();
}

void Kelvo::finishDisconnect()
{
    updatePTZPanel();
    updateWindowState(true);
    // Back to today is no operator's go-to: an emptied wall has nothing to go to, and a user
    // without the playback right gets no refusal for disconnecting.
    disconnect(ui.cwTtCalendar, SIGNAL(selectionChanged()), this, SLOT(slotCalendarSelChanged()));
    // The calendar's signal is off while the date is set, so the date change starts no playback
    // slot.
    ui.cwTtCalendar->setSelectedDate(QDate::currentDate());
    connect(ui.cwTtCalendar, SIGNAL(selectionChanged()), this, SLOT(slotCalendarSelChanged()));
    ui.saTimeTable->setIndicator(0, timetable::kResetDate);
    ui.saTimeTable->redraw();
    ui.timetableTitleWidget->setIndicator(0, timetable::kResetDate);
}

void Kelvo::clickDisconnect()
{
    if (!currentFrame)
        return;
    emptyFrame(currentFrame);
    // Only a playback frame has calendar marks and timetables to clear.
    if (currentFrame->getMode() == kPlaybackMode) {
        resetCalendarFormats();
        clearTimetables();
    }
    finishDisconnect();
}

void Kelvo::clickDisconnectAll()
{
    // The loop walks a copy, so any change to frameList while frames are emptied does not touch
    // the iteration.
    const QList<CDisplayFrame*> frames = frameList;
    for (CDisplayFrame* frame : frames) {
        if (!frame)
            return;
        emptyFrame(frame);
    }
    resetCalendarFormats();
    clearTimetables();
    finishDisconnect();
}

void Kelvo::clickFullscreen()
{
    // A floating frame goes full screen by itself. Otherwise the main window hides its side panels
    // and tool bar and goes full screen.
    if (currentFrame && currentFrame->isFloating()) {
        currentFrame->showFullScreen();
    } else {
        ui.horizontalLayout_3->setStretch(0, 0);
        ui.tbDeviceList->hide();
        // In the basic layout the control box is visible only in playback, so only then does it
        // need hiding.
        if (g_Configuration.layout == 1 || (g_Configuration.layout == 0 && currentFrame &&
                                            currentFrame->getMode() == kPlaybackMode))
            ui.tbControl->hide();
        ui.tabBottom->hide();
        ui.mainToolBar->hide();
        showFullScreen();
    }
    if (currentFrame && currentFrame->screenManager())
        currentFrame->showFullScreenCancel(true);
}

void Kelvo::clickConfiguration()
{
    // The refusal, or under auto-login the offer to turn it off, comes from the check itself.
    if (!permitted(CConfiguration::RightConfig))
        return;
    if (startUpTimer.isActive())
        return;
    // Snapshots of the settings, compared after the dialog to see what changed.
    const int layout = g_Configuration.layout;
    const bool useDirect2D = g_Configuration.useDirect2D;
    const bool multiSites = g_Configuration.multiSites;
    const bool backgroundLimit = g_Configuration.backgroundStreamingLimit;

    std::unique_ptr<QDialog> dialog =
        dialogs.configuration ? dialogs.configuration(&g_Configuration, this, kDialogFlags)
                              : nullptr;
    dialogOpen = true;
    if (dialog && dialog->exec() == QDialog::Accepted) {
        // A change to either of these settings takes effect only after every frame is emptied.
        if (multiSites != g_Configuration.multiSites ||
            backgroundLimit != g_Configuration.backgroundStreamingLimit)
            clickDisconnectAll();
        saveSettings();
        const QList<CDisplayFrame*> frames = frameList;
        for (CDisplayFrame* frame : frames) {
            frame->setAspectMode(g_Configuration.aspectMode);
            // Rendering resumes with the new kind of renderer when the frame next restarts it.
            if (useDirect2D != g_Configuration.useDirect2D)
                frame->suspendRender();
        }
        if (waitBox)
            waitBox->close();
        waitBox = new CTimeoutMsg(Kelvo::tr("Please, Wait..."), CTimeoutMsg::kMessageOnly, this);
        waitBox->setModal(true);
        waitBox->setProgress(0);
        waitBox->show();
        afterConfigDialogTimer.start(kelvolimits::kAfterDialogDelay);
        armPeriodicTimers(); // T4, T5 with the new periods
        for (CDisplayFrame* frame : frames) {
            frame->setFontColor(g_Configuration.fontColor);
            frame->setOSDFlags(g_Configuration.osd);
        }
        // The control panel is rebuilt only when the layout setting changed.
        if (layout != g_Configuration.layout)
            setupControlPanel(currentFrame ? currentFrame->getMode() : kLiveMode);
        setWaitProgress(10);
    }
    // The dialog is freed whether it was accepted or not.
    dialog.reset();
    dialogOpen = false;
}

void Kelvo::slotChangeScreenMode()
{
    const int cells = currentFrame ? frameCells(currentFrame) : kelvolimits::kAllCells;
    for (int i = 0; i < screenModeCombo->count(); ++i) {
        // The first entry whose data equals the frame's cell count becomes current.
        if (screenModeCombo->itemData(i).toInt() == cells) {
            screenModeCombo->setCurrentIndex(i);
            break;
        }
    }
    updatePTZPanel();
    updateWindowState(true);
}

void Kelvo::slotDlgAbout()
{
    std::unique_ptr<QDialog> dialog = dialogs.about ? dialogs.about(this, kDialogFlags) : nullptr;
    if (dialog)
        dialog->exec();
}

void Kelvo::slotDeleteSite()
{
    if (!permitted(CConfiguration::RightSite))
        return;
    QTreeWidgetItem* item = ui.siteListWidget->currentItem();
    GROUP_DB_ITEM* group = SiteTree::groupOf(item);
    // A group is tested first, so an item is never treated as both a group and a site.
    SITE_DB_ITEM* site = group ? nullptr : SiteTree::siteOf(item);
    if (!group && !site)
        return; // a channel, or nothing chosen
    // The last top-level group is kept.
    if (group && !item->parent() && ui.siteListWidget->topLevelItemCount() == 1) {
        showMessageBox(1, tr("Information"), tr("Can't remove a last group"));
        return;
    }
    if (showMessageBox(2, tr("Information"), tr("Do you want to remove this?")) != QMessageBox::Ok)
        return;

    bool removed = false;
    // The delete and its commit share one transaction; a throw anywhere counts as not removed and
    // is reported.
    try {
        g_DBManager.beginTransaction();
        removed = group ? g_DBManager.deleteGroup(group) : g_DBManager.deleteSite(site);
        if (removed)
            g_DBManager.commitTransaction();
        else
            g_DBManager.rollbackTransaction();
    } catch (const CppSQLite3Exception& e) {
        qCritical("Removing from the site list failed: %s", e.errorMessage());
        if (removed) {
            try {
                g_DBManager.rollbackTransaction();
            } catch (const CppSQLite3Exception&) {
                // The failed commit ended the transaction already.
            }
        }
        removed = false;
    }
    if (!removed) {
        showMessageBox(1, tr("Error"), tr("It could not be removed from the database."));
        return;
    }

    // The records stay in groupList until the refresh frees it after stopping the pollers,
    // which may still read them; only the item goes now.
    QTreeWidgetItem* parent = item->parent();
    if (parent)
        parent->removeChild(item);
    else
        ui.siteListWidget->takeTopLevelItem(ui.siteListWidget->indexOfTopLevelItem(item));
    delete item;

    if (waitBox)
        waitBox->close();
    waitBox = new CTimeoutMsg(Kelvo::tr("Please, Wait..."), 0, this);
    waitBox->show();
    // The refresh after the delete runs from this timer once the wait box shows.
    afterRemoveSiteTimer.start(kelvolimits::kAfterDialogDelay);
}

// ---------------------------------------------------------------------------------------------
// Context menus

void Kelvo::slotSiteListContextMenu(const QPoint& pos)
{
    if (!permitted(CConfiguration::RightSite))
        return;
    QMenu menu(ui.siteListWidget);
    // The same action objects are reused by every menu, so their enabled and checked states are
    // set on each call.
    menu.addAction(actionAddSite);
    menu.addAction(actionDeleteSite);
    menu.addSeparator();
    menu.addAction(actionSetupMenu);
    QMenu* control =
        menu.addMenu(QIcon(QStringLiteral(":/Kelvo/images/icon_control.png")), tr("Control Menu"));
    control->addAction(actionRecordOn);
    control->addAction(actionRecordOff);
    menu.addAction(actionUpdate);
    // Update is always disabled in this menu.
    actionUpdate->setEnabled(false);
    menu.addAction(actionImportSiteList);
    menu.addAction(actionExportSiteList);
    menu.addAction(actionSequence);
    actionSequence->setCheckable(true);

    const bool siteItem = siteItemRecord(ui.siteListWidget->currentItem()) != nullptr;
    if (currentFrame) {
        // Sequences are refused in playback. In live mode they need the site tree to show, and
        // their state is otherwise left as it was.
        if (currentFrame->getMode() == kPlaybackMode) {
            actionSequence->setEnabled(false);
        } else if (!ui.favoriteListWidget->isVisibleTo(this)) {
            actionSequence->setEnabled(siteItem);
            if (siteItem)
                actionSequence->setChecked(currentFrame->isSequenceRunning());
        }
    }

    menu.addSeparator();
    menu.addAction(actionGotoLive);
    menu.addAction(actionGotoPlayback);
    menu.addAction(actionMenuDisconnect);
    menu.addSeparator();
    menu.addAction(actionDownload);

    // Site commands need the site page current and a site item chosen.
    const bool chosen = ui.tbDeviceList->currentIndex() == 0 && siteItem;
    actionGotoLive->setEnabled(chosen);
    actionGotoPlayback->setEnabled(chosen);
    actionDownload->setEnabled(
        chosen && SiteTree::selectedSiteConnectable(ui.tbDeviceList, ui.siteListWidget));
    // The control submenu is offered only for the Pinetron model group.
    control->setEnabled(chosen &&
                        SiteTree::selectedSiteModelGroup(ui.tbDeviceList, ui.siteListWidget) ==
                            WallLimits::kGroupPinetron);
    actionMenuDisconnect->setEnabled(true);
    // pos comes in viewport coordinates, so it is mapped from the viewport.
    menu.exec(ui.siteListWidget->viewport()->mapToGlobal(pos));
}

void Kelvo::slotFavoriteListContextMenu(const QPoint& pos)
{
    if (!permitted(CConfiguration::RightFavorite))
        return;
    QMenu menu(ui.favoriteListWidget);
    menu.addAction(actionAddFavorite);
    menu.addAction(actionDeleteFavorite);
    menu.addSeparator();
    menu.addAction(actionSequence);
    actionSequence->setCheckable(true);
    if (currentFrame) {
        const bool siteItem = siteItemRecord(ui.siteListWidget->currentItem()) != nullptr;
        actionSequence->setEnabled(siteItem);
        if (siteItem)
            actionSequence->setChecked(currentFrame->isSequenceRunning());
    }
    menu.addSeparator();
    menu.addAction(actionMenuDisconnect);
    menu.exec(ui.favoriteListWidget->viewport()->mapToGlobal(pos));
}

void Kelvo::slotEventContextMenu(const QPoint& pos)
{
    QWidget* page = ui.tabBottom->currentWidget();
    // Falls back to the main window when the tab widget has no current page.
    QMenu menu(page ? page : this);
    menu.addAction(actionSaveList);
    menu.exec((page ? page : static_cast<QWidget*>(this))->mapToGlobal(pos));
}

// Needs a current frame. It returns false only for a multi-screen menu whose one-cell frame's site
// is not in groupList; callers then show nothing.
bool Kelvo::fillDisplayMenu(QMenu& menu, bool multiScreen)
{
    CDisplayFrame* frame = currentFrame;
    const bool zoom = frame->isDigitalZoom();
    // While zoomed, the zoom entry becomes a submenu whose show and hide entries mirror the map
    // state.
    if (zoom) {
        QMenu* sub = menu.addMenu(QIcon(QStringLiteral(":/Kelvo/images/icon_digitalzoom.png")),
                                  tr("Digital Zoom"));
        actionZoomShow->setCheckable(true);
        actionZoomHide->setCheckable(true);
        sub->addAction(actionZoomShow);
        sub->addAction(actionZoomHide);
        sub->addAction(actionZoomOff);
        const bool map = frame->isZoomMap();
        actionZoomShow->setChecked(map);
        actionZoomHide->setChecked(!map);
    } else {
        menu.addAction(actionDigitalZoom);
    }

    QMenu* stream =
        menu.addMenu(QIcon(QStringLiteral(":/Kelvo/images/icon_stream.png")), tr("Video Stream"));
    stream->addAction(actionAutoStream);
    stream->addAction(actionFirstStream);
    stream->addAction(actionSecondStream);

    menu.addAction(actionVideoExport);
    actionVideoExport->setCheckable(true);
    actionVideoExport->setChecked(frame->isRecording());

    if (frame->getMode() != kPlaybackMode) {
        menu.addAction(actionPTZControl);
        actionPTZControl->setCheckable(true);
        actionPTZControl->setChecked(frame->isPTZMode());
    }
    menu.addAction(actionCapture);
    menu.addAction(actionPrint);

    actionDigitalZoom->setCheckable(true);
    actionDigitalZoom->setChecked(zoom);
    // PTZ is unavailable while the picture is digitally zoomed.
    actionPTZControl->setEnabled(!zoom);

    // 0 is automatic, 1 the first stream and 2 the second.
    const int choice = frame->getFocusedStream();
    actionAutoStream->setChecked(choice == 0);
    actionFirstStream->setChecked(choice == 1);
    actionSecondStream->setChecked(choice == 2);
    // A multi-screen window has no automatic stream; the display menu offers it again.
    actionAutoStream->setEnabled(!multiScreen);

    menu.addAction(actionAudio);
    actionAudio->setCheckable(true);
    // Audio needs a screen manager and a one-cell layout.
    if (!frame->screenManager() || frameCells(frame) > 1) {
        actionAudio->setEnabled(false);
    } else if (SiteTree::findSite(groupList, frame->getFocusedSiteId())) {
        actionAudio->setEnabled(true);
        actionAudio->setChecked(frame->isAudioOn());
    } else if (multiScreen) {
        return false;
    }
    return true;
}

void Kelvo::slotDisplayContextMenu(const QPoint& pos)
{
    auto* asker = qobject_cast<CDisplayFrame*>(sender());
    if (!asker || !currentFrame)
        return;
    QMenu menu(asker);
    fillDisplayMenu(menu, false);
    menu.addAction(actionMultiWindows);
    const int tab = ui.twDisplay->currentIndex();
    // Floating is offered only for tabs from index 2 on, and never for the last tab.
    if (!currentFrame->isFloating() && tab >= 2 && tab != ui.twDisplay->count() - 1)
        menu.addAction(actionFloating);
    // A floating frame that came from a tab can go back to it.
    if (currentFrame->isFloating() && currentFrame->getTabIndex() != -1)
        menu.addAction(actionTabbed);

    updatePTZPanel();
    const bool vendor = isVendorGroup(currentFrame->getFocusedModelGroup());
    const bool zoom = currentFrame->isDigitalZoom();
    // Vendor-drawn groups get no digital zoom.
    actionDigitalZoom->setEnabled(!vendor);
    // PTZ stays off while the picture is zoomed, as above.
    actionPTZControl->setEnabled(!vendor && !zoom);
    menu.exec(asker->mapToGlobal(pos));
}

void Kelvo::slotMultiScreenContextMenu(const QPoint& pos)
{
    auto* asker = qobject_cast<CDisplayFrame*>(sender());
    if (!currentFrame)
        return;
    // Without a frame as sender, the menu belongs to the main window.
    QWidget* owner = asker ? static_cast<QWidget*>(asker) : this;
    QMenu menu(owner);
    if (!fillDisplayMenu(menu, true))
        return;
    updatePTZPanel();
    const bool vendor = isVendorGroup(currentFrame->getFocusedModelGroup());
    const bool zoom = currentFrame->isDigitalZoom();
    // Vendor-drawn groups lose zoom, print, export and capture here as well.
    for (QAction* action : {actionDigitalZoom, actionPrint, actionVideoExport, actionCapture})
        action->setEnabled(!vendor);
    // Audio keeps the one-cell rule above and PTZ stays off while the picture is zoomed.
    if (vendor)
        actionAudio->setEnabled(false);
    actionPTZControl->setEnabled(!vendor && !zoom);
    menu.exec(owner->mapToGlobal(pos));
}
