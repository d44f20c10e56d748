// More live tabs, floating and tabbed frames, panels shown or hidden, keyboard shortcuts.
#include "mainwindow/Kelvo.h"

#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "mainwindow/KelvoLimits.h"
#include "media/IScreenManager.h"
#include "videowall/DisplayFrame.h"
#include "videowall/WallLimits.h"
#include "videowall/WindowShortcuts.h"

#include <QShortcut>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

using kelvolimits::kLiveMode;
using kelvolimits::kPlaybackMode;

namespace {

// Cells of the layout keys, by the index of the screen-mode chooser.
constexpr int kLayoutCells[] = {1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49};
// An index into kLayoutCells. Index 2 is the 8-cell layout.
constexpr int kFirstBigLayout = 2; // from 8 cells on a Hikvision recorder cannot play back

} // namespace

// ---------------------------------------------------------------------------------------------
// Tabs and floating windows

CDisplayFrame* Kelvo::newLiveFrame(int cells, int layout, const char* contextMenuSlot,
                                   QString* title)
{
    // The limit is checked before anything is built, so a refused request leaves frameList
    // unchanged.
    if (frameList.size() >= kelvolimits::kMaxFrames) {
        showMessageBox(1, tr("Warning"),
                       tr("Multi-windows exceeded the maximum number. (Up to 4)"));
        return nullptr;
    }
    // The frame is made without a parent. The render thread factory is optional.
    auto* frame = new CDisplayFrame(&g_Configuration, nullptr, Qt::WindowFlags(),
                                    renderThreadFactory ? renderThreadFactory() : nullptr);
    // Each frame gets its own shortcuts, so the keys also work in a frame that floats.
    installShortcuts(frame);
    frame->setContextMenuPolicy(Qt::CustomContextMenu);
    *title = tr("Live %1").arg(liveTabCounter + 1);
    ++liveTabCounter; // shared by tabs and floating windows; never goes down
    frame->setMode(kelvolimits::kLiveMode);
    auto* box = new QVBoxLayout(frame);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    // Every new frame starts with the requested cells and layout.
    frame->initRender(0, 0, cells, layout, 0);
    frameList.append(frame);
    connectFrameSignals(frame);
    // The caller chooses the context-menu slot as a SLOT() string.
    connect(frame, SIGNAL(customContextMenuRequested(QPoint)), this, contextMenuSlot);
    return frame;
}

void Kelvo::addLiveTab(int index)
{
    // Registered and wired before the tab shows: making it current runs the activation, which
    // may connect the chosen site in it at once.
    QString title;
    // A new tab uses kNewTabCells with the configured layout.
    CDisplayFrame* frame = newLiveFrame(kelvolimits::kNewTabCells, g_Configuration.layout,
                                        SLOT(slotDisplayContextMenu(QPoint)), &title);
    if (!frame)
        return;
    ui.twDisplay->insertTab(index, frame, title);
    ui.twDisplay->setCurrentIndex(index);
    if (frame->screenManager())
        frame->setAspectMode(g_Configuration.aspectMode);
    // The previous frame is deactivated before the new one becomes current, so only one frame is
    // active.
    if (currentFrame && currentFrame != frame)
        currentFrame->setActive(false);
    currentFrame = frame;
    currentFrame->setActive(true);
    updateWindowState(true);
}

void Kelvo::slotFloatting()
{
    const int index = ui.twDisplay->currentIndex();
    auto* frame = qobject_cast<CDisplayFrame*>(ui.twDisplay->currentWidget());
    // Only extra tabs can float. The last tab is the add tab and never floats.
    if (!frame || index < kelvolimits::kExtraTabsFrom || index == ui.twDisplay->count() - 1)
        return;
    // The flag is held for as long as the tab widget is being rearranged.
    tabSwitchBlocked = true;
    const QString title = ui.twDisplay->tabText(index);
    frame->hide();
    // The flags are saved before setParent changes them. slotTabbed restores them through
    // getSavedWindowFlags.
    frame->saveWindowFlags();
    frame->setFloating(true); // also hides the panel buttons painted on the video
    // The tab index is remembered so slotTabbed can put the frame back where it was.
    frame->setTabIndex(index);
    ui.twDisplay->removeTab(index);
    // With the main window as its parent, the floating frame becomes a top-level window that the
    // main window still owns.
    frame->setParent(this, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    frame->setMinimumSize(kelvolimits::kFloatingMinWidth, kelvolimits::kFloatingMinHeight);
    frame->setGeometry(kelvolimits::kFloatingX, kelvolimits::kFloatingY, frame->width(),
                       frame->height());
    frame->setWindowTitle(title);
    frame->show();
    ui.twDisplay->setCurrentIndex(0);
    tabSwitchBlocked = false;
    updateGeometry();
}

void Kelvo::slotTabbed()
{
    CDisplayFrame* frame = currentFrame;
    if (!frame || !frame->isFloating())
        return;
    const QString title = frame->windowTitle();
    frame->setParent(ui.twDisplay, frame->getSavedWindowFlags());
    // Tabs closed while it floated can leave its old place past the add tab, which must stay
    // last.
    const int addTab = ui.twDisplay->count() - 1;
    // For example, a saved index of 5 with only 4 tabs left gives an add tab at 3, so the frame
    // goes in at 3 and the add tab stays last.
    const int index = qBound(kelvolimits::kExtraTabsFrom, frame->getTabIndex(), addTab);
    ui.twDisplay->insertTab(index, frame, title);
    ui.twDisplay->setCurrentIndex(0);
    frame->setFloating(false);
    // Page 0 was already shown, so no activation ran: the frame now hidden in its tab must not
    // stay the one the panels act on.
    if (currentFrame == frame && ui.twDisplay->currentIndex() != index)
        slotActivateTab(ui.twDisplay->currentIndex());
}

void Kelvo::slotCloseTab(int index)
{
    // Live, playback and the add tab stay for the window's life.
    if (index < kelvolimits::kExtraTabsFrom || index >= ui.twDisplay->count() - 1)
        return;
    tabSwitchBlocked = true;
    auto* frame = qobject_cast<CDisplayFrame*>(ui.twDisplay->widget(index));
    if (!frame) {
        tabSwitchBlocked = false;
        return;
    }
    ui.twDisplay->removeTab(index);
    // Once out of frameList, the frame is ignored by slotFullScreenCancel.
    frameList.removeAll(frame);
    ui.twDisplay->setCurrentIndex(0);
    if (frame == currentFrame) {
        frame->setActive(false);
        // The current frame becomes whatever page 0 holds.
        currentFrame = qobject_cast<CDisplayFrame*>(ui.twDisplay->currentWidget());
        if (currentFrame)
            currentFrame->setActive(true);
    }
    // Later: a signal of the frame may be what is being delivered right now.
    frame->hide();
    frame->deleteLater();
    tabSwitchBlocked = false;
}

// ---------------------------------------------------------------------------------------------
// Panels

bool Kelvo::controlFollowsLeftPanel() const
{
    // With layout 1 the control panel always follows the left panel. With layout 0 it does so only
    // in playback. With any other layout it never does.
    return g_Configuration.layout == 1 || (g_Configuration.layout == 0 && currentFrame &&
                                           currentFrame->getMode() == kPlaybackMode);
}

void Kelvo::setLeftPanelVisible(bool show)
{
    // A stretch of 0 collapses the left column.
    ui.horizontalLayout_3->setStretch(0, show ? kelvolimits::kLeftPanelStretch : 0);
    ui.tbDeviceList->setVisible(show);
    if (controlFollowsLeftPanel())
        ui.tbControl->setVisible(show);
}

void Kelvo::restorePanels(int mode)
{
    setLeftPanelVisible(true);
    ui.tabBottom->show();
    setupControlPanel(mode);
}

void Kelvo::slotShowHideLeftView(int _show)
{
    // 0 hides the panel, 1 shows it, and any other value toggles the device list's current
    // visibility.
    const bool show = _show == 0 ? false : _show == 1 ? true : !ui.tbDeviceList->isVisible();
    setLeftPanelVisible(show);
}

void Kelvo::slotFullScreenCancel(CDisplayFrame* _sender)
{
    // A closed tab's frame may still be on its way out.
    if (!_sender || !frameList.contains(_sender))
        return;
    restorePanels(_sender->getMode());
    // A docked frame brings the main window back to normal. A floating one only restores the
    // current frame.
    if (!_sender->isFloating()) {
        ui.mainToolBar->show();
        showNormal();
    } else if (currentFrame) {
        currentFrame->showNormal();
    }
}

// ---------------------------------------------------------------------------------------------
// Keyboard shortcuts

void Kelvo::installShortcuts(QWidget* widget)
{
    // In the order of WindowShortcuts::keys().
    static void (Kelvo::*const keySlots[])() = {
        &Kelvo::slotShortkeyCtrlAltInsert, &Kelvo::slotShortkeyCtrlEnter,
        &Kelvo::slotShortkeyCtrlLeft,      &Kelvo::slotShortkeyCtrlRight,
        &Kelvo::slotShortkeyCtrl0,         &Kelvo::slotShortkeyCtrl1,
        &Kelvo::slotShortkeyCtrl2,         &Kelvo::slotShortkeyCtrl3,
        &Kelvo::slotShortkeyCtrl4,         &Kelvo::slotShortkeyCtrl5,
        &Kelvo::slotShortkeyCtrl6,         &Kelvo::slotShortkeyCtrl7,
        &Kelvo::slotShortkeyCtrl8,         &Kelvo::slotShortkeyCtrl9,
        &Kelvo::slotShortkeyCtrlMinus,     &Kelvo::slotShortkeyCtrlEqual,
        &Kelvo::slotShortKeyESC,           &Kelvo::slotShortKeyShfitSpace,
        &Kelvo::slotShortKeyShfitShift,    &Kelvo::slotShortKeyShfitLeft,
        &Kelvo::slotShortKeyShfitRight,    &Kelvo::slotShortKeyShfitDown,
        &Kelvo::slotShortKeyShfitUp,       &Kelvo::slotShortKeyShfitPageUp,
        &Kelvo::slotShortKeyShfitPageDown,
    };
    // The table and WindowShortcuts::keys() must have the same length and order, because shortcut
    // i is wired to keySlots[i].
    static_assert(sizeof(keySlots) / sizeof(keySlots[0]) == WindowShortcuts::kCount,
                  "one slot per window shortcut");
    // Parented to the frame: the keys go with it, and work in whichever window holds it.
    const QVector<QShortcut*> shortcuts = WindowShortcuts::install(widget);
    for (int i = 0; i < shortcuts.size(); ++i)
        connect(shortcuts[i], &QShortcut::activated, this, keySlots[i]);
}

void Kelvo::shortcutLayout(int index, bool updateControls)
{
    if (!currentFrame)
        return;
    // The index maps to a cell count. For example, index 3 is 9 cells and index 11 is 49.
    const int cells = kLayoutCells[index];
    // Without a site every layout is open; else the content must fill it (8 fills 9).
    const int content = currentFrame->contentCount();
    // For example, content 8 allows 9 cells (8 fills 9) but not 10, and content 16 allows 16 but
    // not 25.
    if (content < cells && !(cells == 9 && content == 8))
        return;
    if (index >= kFirstBigLayout && currentFrame->getMode() == kPlaybackMode &&
        currentFrame->getFocusedModelGroup() == WallLimits::kGroupHikvision)
        return;
    slotChanedScreenMode(index);
    if (updateControls)
        updateWindowState(true);
}

void Kelvo::slotShortkeyCtrl1()
{
    // Ctrl1 is the only layout key that leaves the window controls as they are.
    shortcutLayout(0, false);
}
void Kelvo::slotShortkeyCtrl2()
{
    shortcutLayout(1, true);
}
void Kelvo::slotShortkeyCtrl3()
{
    shortcutLayout(2, true);
}
void Kelvo::slotShortkeyCtrl4()
{
    shortcutLayout(3, true);
}
void Kelvo::slotShortkeyCtrl5()
{
    shortcutLayout(4, true);
}
void Kelvo::slotShortkeyCtrl6()
{
    shortcutLayout(5, true);
}
void Kelvo::slotShortkeyCtrl7()
{
    shortcutLayout(6, true);
}
void Kelvo::slotShortkeyCtrl8()
{
    shortcutLayout(7, true);
}
void Kelvo::slotShortkeyCtrl9()
{
    shortcutLayout(8, true);
}
void Kelvo::slotShortkeyCtrl0()
{
    // Ctrl0 gives 32 cells, Minus gives 36 and Equal gives 49.
    shortcutLayout(9, true);
}
void Kelvo::slotShortkeyCtrlMinus()
{
    shortcutLayout(10, true);
}
void Kelvo::slotShortkeyCtrlEqual()
{
    shortcutLayout(11, true);
}

// No key is bound to it.
void Kelvo::slotShortkeyCtrlBackslash() {}

void Kelvo::slotShortkeyCtrlLeft()
{
    if (currentFrame)
        currentFrame->previousGroup();
    // The playback bar is refreshed even when there is no frame.
    updatePlaybackBar();
}

void Kelvo::slotShortkeyCtrlRight()
{
    if (currentFrame)
        currentFrame->nextGroup();
    updatePlaybackBar();
}

void Kelvo::slotShortkeyCtrlAltInsert()
{
    // Each frame turns over its own state, so frames out of step stay so.
    for (CDisplayFrame* frame : qAsConst(frameList))
        frame->setShowStatistics(!frame->isShowStatistics());
}

void Kelvo::slotShortKeyESC()
{
    // Outside full screen Escape does nothing.
    if (!isFullScreen())
        return;
    restorePanels(currentFrame ? currentFrame->getMode() : kLiveMode);
    // When the main window is active it leaves full screen. Otherwise the current frame, which may
    // be floating, is restored.
    if (isActiveWindow()) {
        ui.mainToolBar->show();
        showNormal();
    } else if (currentFrame) {
        currentFrame->showNormal();
    }
    if (currentFrame && currentFrame->screenManager())
        currentFrame->showFullScreenCancel(false);
}

bool Kelvo::playKeyReady(bool playbackOnly)
{
    // Every play key needs a connected current frame. Keys marked playbackOnly also need playback
    // mode, and all of them need playback permission.
    if (!currentFrame || !currentFrame->isConnected() ||
        (playbackOnly && currentFrame->getMode() != kPlaybackMode))
        return false;
    return playbackPermitted();
}

void Kelvo::slotShortKeyShfitSpace()
{
    if (!playKeyReady(false))
        return;
    int direction = 0;
    currentFrame->getPlayDirection(&direction);
    // While paused, the key goes to the pause slot. In any other state it sets normal speed and
    // plays forward.
    if (direction == kelvolimits::kPlayDirectionPaused) {
        slotPBPause();
        return;
    }
    slotPBChangeSpeed(kelvolimits::kSpeedIndexNormal);
    slotPBFW();
}

void Kelvo::slotShortKeyShfitShift()
{
    if (!playKeyReady(true))
        return;
    slotPBChangeSpeed(kelvolimits::kSpeedIndexNormal);
    slotPBRW();
}

void Kelvo::slotShortKeyShfitLeft()
{
    if (playKeyReady(true))
        slotPBFFStep();
}

void Kelvo::slotShortKeyShfitRight()
{
    if (playKeyReady(true))
        slotPBRWStep();
}

void Kelvo::shortcutFaster(bool forward)
{
    if (!playKeyReady(true))
        return;
    int speed = kelvolimits::kSpeedIndexNormal;
    currentFrame->getPlaySpeed(&speed);
    const int cap = currentFrame->getFocusedModelGroup() == WallLimits::kGroupPinetron
                        ? kelvolimits::kSpeedCapPinetron
                        : kelvolimits::kSpeedCapOther;
    // A speed at or below the paused index starts again at normal speed. Otherwise it rises one
    // step up to the cap. For example, index 5 with a cap of 6 becomes 6 and stays 6 on the next
    // press.
    const int next = speed <= kelvolimits::kSpeedIndexPaused ? kelvolimits::kSpeedIndexNormal
                                                             : std::min(speed + 1, cap);
    slotPBChangeSpeed(next);
    if (forward)
        slotPBFW();
    else
        slotPBRW();
}

void Kelvo::slotShortKeyShfitUp()
{
    shortcutFaster(true);
}

void Kelvo::slotShortKeyShfitDown()
{
    shortcutFaster(false);
}

void Kelvo::slotShortKeyShfitPageUp()
{
    if (playKeyReady(true))
        slotGotoFirst();
}

void Kelvo::slotShortKeyShfitPageDown()
{
    if (playKeyReady(true))
        slotGotoLast();
}
