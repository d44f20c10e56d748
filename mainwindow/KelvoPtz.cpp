// PTZ, relay and live view control buttons and menus.
#include "mainwindow/Kelvo.h"

#include "app/Configuration.h"
#include "mainwindow/PtzPanel.h"
#include "sitetree/SiteTree.h"
#include "media/IScreenManager.h"
#include "videowall/DisplayFrame.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLineEdit>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// The command step

void Kelvo::ptzCommand(int command, int preset)
{
    // The panel is disabled without the right; a press that still comes asks nothing aloud, or
    // its release would ask again.
    if (!currentFrame || !permitted(CConfiguration::RightPtz, false))
        return;
    // Without a screen manager the command goes to cell 0, the same fallback switchRelay uses.
    IScreenManager* manager = currentFrame->screenManager();
    const int focus = manager ? manager->GetFocus() : 0;
    // An empty speed chooser reports index -1, which is raised to 0, so the slowest listed speed
    // is sent rather than a negative one.
    currentFrame->ptzControl(focus, command, std::max(0, ui.cbPTZSpeed->currentIndex()), preset);
}

// Reads the digits typed on the PTZ keypad. QString::toInt returns 0 for empty text, text that is
// not a number, or a number too large for int, so any of these sends 0. When clear is set, the
// field is emptied so the next entry starts from nothing.
int Kelvo::takePtzNumber(bool clear)
{
    const int number = ui.lePTZNumberEdit->text().toInt(nullptr, 10);
    if (clear)
        ui.lePTZNumberEdit->clear();
    return number;
}

// Shared by the scan, tour and pattern buttons. A click that has turned the button on shows
// isChecked() true, and the flip gives running false, so the start command is sent. When called by
// something other than the button, its state is read as it is.
void Kelvo::ptzToggle(QAbstractButton* button, int start, int stop)
{
    // A click has already flipped the checkable button; its state before the click tells
    // whether what it started is running.
    bool running = button->isChecked();
    if (sender() == button)
        running = !running;
    if (running) {
        // Stopping sends no number and leaves the keypad field untouched.
        ptzCommand(stop, ptzpanel::kNoPreset);
        button->setChecked(false);
        return;
    }
    // Starting uses up the typed number, for example the tour number, and empties the field.
    ptzCommand(start, takePtzNumber(true));
    button->setChecked(true);
}

// ---------------------------------------------------------------------------------------------
// Lens and direction buttons: pressed starts, released stops.

void Kelvo::slotTbPTZLeft_pressed()
{
    // Each direction and lens button sends an even code on press and the next odd code on release.
    // Every start therefore has a matching stop as long as the release arrives.
    ptzCommand(0, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZLeftreleased()
{
    ptzCommand(1, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZRight_pressed()
{
    ptzCommand(2, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZRight_released()
{
    ptzCommand(3, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZUP_pressed()
{
    ptzCommand(4, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZUP_released()
{
    ptzCommand(5, ptzpanel::kNoPreset);
}
void Kelvo::slotTBPTZDown_pressed()
{
    ptzCommand(6, ptzpanel::kNoPreset);
}
void Kelvo::slotTBPTZDown_released()
{
    ptzCommand(7, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZLU_pressed()
{
    ptzCommand(8, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZLU_released()
{
    ptzCommand(9, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZRU_pressed()
{
    ptzCommand(10, ptzpanel::kNoPreset);
}
void Kelvo::slotTbPTZRU_released()
{
    ptzCommand(11, ptzpanel::kNoPreset);
}
void Kelvo::slotTBPTZLD_pressed()
{
    ptzCommand(12, ptzpanel::kNoPreset);
}
void Kelvo::slotTBPTZLD_released()
{
    ptzCommand(13, ptzpanel::kNoPreset);
}
void Kelvo::slotTBPTZRD_pressed()
{
    ptzCommand(14, ptzpanel::kNoPreset);
}
void Kelvo::slotTBPTZRD_released()
{
    ptzCommand(15, ptzpanel::kNoPreset);
}
void Kelvo::slotTbZoomIn_pressed()
{
    // The lens codes keep the same press/release pairing from 32 upward. None of these handlers
    // send codes 16 to 31, 40 or 41.
    ptzCommand(32, ptzpanel::kNoPreset);
}
void Kelvo::slotTbZoomIn_released()
{
    ptzCommand(33, ptzpanel::kNoPreset);
}
void Kelvo::slotTbZoomOut_pressed()
{
    ptzCommand(34, ptzpanel::kNoPreset);
}
void Kelvo::slotTbZoomOut_released()
{
    ptzCommand(35, ptzpanel::kNoPreset);
}
void Kelvo::slotTbFocusIn_pressed()
{
    ptzCommand(36, ptzpanel::kNoPreset);
}
void Kelvo::slotTbFocusIn_released()
{
    ptzCommand(37, ptzpanel::kNoPreset);
}
void Kelvo::slotTbFocusOut_pressed()
{
    ptzCommand(38, ptzpanel::kNoPreset);
}
void Kelvo::slotTbFocusOut_released()
{
    ptzCommand(39, ptzpanel::kNoPreset);
}
void Kelvo::slotTbIrisOpen_pressed()
{
    ptzCommand(42, ptzpanel::kNoPreset);
}
void Kelvo::slotTbIrisOpen_released()
{
    ptzCommand(43, ptzpanel::kNoPreset);
}
void Kelvo::slotTbIrisClose_pressed()
{
    ptzCommand(44, ptzpanel::kNoPreset);
}
void Kelvo::slotTbIrisClose_released()
{
    ptzCommand(45, ptzpanel::kNoPreset);
}

// ---------------------------------------------------------------------------------------------
// Menu, keypad and function buttons

void Kelvo::slotTbPTZMenu_pressed()
{
    // Menu, escape, RF and home are sent on press only and have no release code.
    ptzCommand(ptzpanel::kMenu, ptzpanel::kNoPreset);
}

void Kelvo::slotTbESC_pressed()
{
    ptzCommand(ptzpanel::kEscape, ptzpanel::kNoPreset);
}

void Kelvo::slotTbRF_pressed()
{
    ptzCommand(ptzpanel::kRF, ptzpanel::kNoPreset);
}

void Kelvo::slotButtonHome()
{
    ptzCommand(ptzpanel::kHome, ptzpanel::kNoPreset);
}

void Kelvo::slotButtonNumClick(int _id)
{
    // The id of the pressed keypad button is added as decimal digits at the end of the field. For
    // example, "1" followed by id 2 gives "12". The length is not limited here.
    ui.lePTZNumberEdit->setText(ui.lePTZNumberEdit->text() + QString::number(_id));
}

void Kelvo::slotButtonBackspace()
{
    const QString text = ui.lePTZNumberEdit->text();
    // On an empty field backspace does nothing, so left() is never given -1.
    if (!text.isEmpty())
        ui.lePTZNumberEdit->setText(text.left(text.size() - 1));
}

void Kelvo::slotButtonShfit()
{
    // The click has toggled it already.
    ui.tbShift->setChecked(ui.tbShift->isChecked());
}

void Kelvo::slotButtonPreset()
{
    // The number is read and cleared before the command is chosen. For example, "7" typed with
    // shift checked sends kPresetShift with 7, and with shift unchecked sends kPresetSet with 7.
    const int number = takePtzNumber(true);
    ptzCommand(ui.tbShift->isChecked() ? ptzpanel::kPresetShift : ptzpanel::kPresetSet, number);
}

void Kelvo::slotButtonScan()
{
    ptzToggle(ui.tbScan, ptzpanel::kScanOn, ptzpanel::kScanOff);
}

void Kelvo::slotButtonTour()
{
    ptzToggle(ui.tbTour, ptzpanel::kTourOn, ptzpanel::kTourOff);
}

void Kelvo::slotButtonPattern()
{
    ptzToggle(ui.tbPattern, ptzpanel::kPatternOn, ptzpanel::kPatternOff);
}

void Kelvo::slotCamAlarmOutOn()
{
    // Like presets, the alarm output commands use up the typed number.
    ptzCommand(ptzpanel::kCamAlarmOutOn, takePtzNumber(true));
}

void Kelvo::slotCamAlarmOutOff()
{
    ptzCommand(ptzpanel::kCamAlarmOutOff, takePtzNumber(true));
}

void Kelvo::slotButtonEnter()
{
    // Enter sends the number but keeps it in the field, so the same number can be sent again.
    ptzCommand(ptzpanel::kEnter, takePtzNumber(false));
}

void Kelvo::slotButtonTurbo() {}

void Kelvo::slotButtonAlarm() {}

// ---------------------------------------------------------------------------------------------
// PTZ mode and the panel

void Kelvo::slotTbPTZEnable_pressed()
{
    if (!permitted(CConfiguration::RightPtz) || !currentFrame) {
        // The click's own toggle is taken back: the mode did not change.
        ui.tbPTZEnable->setChecked(currentFrame && currentFrame->isPTZMode());
        return;
    }
    // The new state is the opposite of the current frame's mode. Every other frame is forced off,
    // so no more than one frame is ever left in PTZ mode.
    const bool on = !currentFrame->isPTZMode();
    for (CDisplayFrame* frame : qAsConst(frameList))
        if (frame)
            frame->setPTZMode(frame == currentFrame ? on : false);
    updatePTZPanel();
}

void Kelvo::updatePTZPanel()
{
    const bool ptzOn = currentFrame && currentFrame->isPTZMode();
    // -1 stands for "no frame" when the panel column is chosen.
    const int family = currentFrame ? currentFrame->getFocusedModelGroup() : -1;
    IScreenManager* manager = currentFrame ? currentFrame->screenManager() : nullptr;
    const bool zoom = manager && manager->IsDigitalZoom();
    ui.tbPTZEnable->setChecked(ptzOn);

    // The column is chosen from three inputs: PTZ mode, digital zoom on the focused cell, and the
    // model family. Each matrix row gives one enabled state per column.
    const int column = ptzpanel::column(ptzOn, zoom, family);
    // A negative column leaves every widget as it was.
    if (column >= 0) {
        for (const ptzpanel::Row& row : ptzpanel::kMatrix) {
            const int state = row.state[column];
            if (state == ptzpanel::kKeep)
                continue;
            // The widget names form a list that ends with a null entry. Names with no matching
            // child are skipped without error.
            for (const char* const* name = row.widgets; *name; ++name)
                if (QWidget* widget = findChild<QWidget*>(QLatin1String(*name)))
                    widget->setEnabled(state != 0);
        }
        // Columns from kColumnC onward also clear shift, so a preset is not sent in its shifted
        // form.
        if (column >= ptzpanel::kColumnC)
            ui.tbShift->setChecked(false);
    }
    // The relay panel is refreshed on every panel update, so it follows the focused cell's site.
    updateRelayPanel();
}

// ---------------------------------------------------------------------------------------------
// Relays

void Kelvo::updateRelayPanel()
{
    const SITE_DB_ITEM* site = currentFrame ? findSite(currentFrame->getFocusedSiteId()) : nullptr;
    // Without a site every button goes dark: the last site's states would mislead, and a click
    // would reach a cell that has no recorder.
    for (QButtonGroup* group : {ui.btnGroupRelayOn, ui.btnGroupRelayOff}) {
        for (QAbstractButton* button : group->buttons()) {
            button->setEnabled(false);
            button->setChecked(false);
        }
    }
    if (!site)
        return;
    int relays = 0;
    {
        // The lock is held only while the relay count is copied.
        QMutexLocker lock(&statusLock);
        relays = site->totalrelay;
    }
    // Only as many button pairs are enabled as there are both relays and buttons. For example, 8
    // relays and 4 buttons enable ids 0 to 3, and 2 relays enable ids 0 and 1.
    const int shown = std::min(relays, static_cast<int>(ui.btnGroupRelayOn->buttons().size()));
    for (int i = 0; i < shown; ++i) {
        for (QButtonGroup* group : {ui.btnGroupRelayOn, ui.btnGroupRelayOff})
            if (QAbstractButton* button = group->button(i))
                button->setEnabled(true);
    }
    updateRelayButtons();
}

void Kelvo::switchRelay(int id, bool on)
{
    if (!currentFrame)
        return;
    // The on and off buttons with the same id are set to opposite states before the command goes
    // out.
    if (QAbstractButton* button = ui.btnGroupRelayOn->button(id))
        button->setChecked(on);
    if (QAbstractButton* button = ui.btnGroupRelayOff->button(id))
        button->setChecked(!on);
    IScreenManager* manager = currentFrame->screenManager();
    // The alarm output command goes to the focused cell, or to cell 0 when there is no screen
    // manager.
    currentFrame->setAlarmOut(manager ? manager->GetFocus() : 0, id, on);
}

void Kelvo::slotRelayOn(int _id)
{
    switchRelay(_id, true);
}

void Kelvo::slotRelayOff(int _id)
{
    switchRelay(_id, false);
}

// ---------------------------------------------------------------------------------------------
// Streams, sequence and audio

void Kelvo::slotAutoStream()
{
    if (currentFrame)
        currentFrame->changeStream(0);
}

void Kelvo::slotFirstStream()
{
    if (currentFrame)
        currentFrame->changeStream(1);
}

void Kelvo::slotSecondStream()
{
    if (currentFrame)
        currentFrame->changeStream(2);
}

void Kelvo::slotSequence()
{
    if (!currentFrame)
        return;
    // An unchecked action only stops, whichever list is showing.
    if (!actionSequence->isChecked()) {
        currentFrame->stopSequence();
        return;
    }
    // While the favourites list is visible, the sequence runs over the favourites and the site id
    // is -1.
    if (ui.favoriteListWidget->isVisibleTo(this)) {
        currentFrame->startSequence(true, -1);
        return;
    }
    // If the current site-tree item holds no site, nothing is started.
    if (const SITE_DB_ITEM* site = SiteTree::siteOf(ui.siteListWidget->currentItem()))
        currentFrame->startSequence(false, site->id);
}

void Kelvo::slotAudio()
{
    if (currentFrame)
        currentFrame->setAudio(!currentFrame->isAudioOn());
}

// ---------------------------------------------------------------------------------------------
// Download and recording at the device

SITE_DB_ITEM* Kelvo::chosenSiteItem() const
{
    // Device-list page 0 is the site tree, and any other page uses the favourites tree.
    const QTreeWidget* tree =
        ui.tbDeviceList->currentIndex() == 0 ? ui.siteListWidget : ui.favoriteListWidget;
    // Told by the record it holds: a site without channels has no children but is a site.
    return SiteTree::siteOf(tree->currentItem());
}

void Kelvo::slotDownload()
{
    // A download copies recorded video out: the playback right.
    if (!permitted(CConfiguration::RightPlayback))
        return;
    const SITE_DB_ITEM* site = chosenSiteItem();
    // The download dialog factory is optional. When it is unset, or returns no dialog, the
    // download does nothing.
    if (!site || !dialogs.download)
        return;
    std::unique_ptr<QDialog> dialog = dialogs.download(site->id, this, kKelvoDialogFlags);
    if (dialog)
        dialog->exec();
}

void Kelvo::remoteRecord(bool on)
{
    SITE_DB_ITEM* site = chosenSiteItem();
    if (!site)
        return;
    // The previous control is released before a new one is made, so each call acts on a fresh
    // control for the chosen site.
    controlManager.releaseControl();
    controlManager.createControl(site);
    if (on)
        controlManager.startRecord();
    else
        controlManager.stopRecord();
}

void Kelvo::slotCtrRecordOn()
{
    remoteRecord(true);
}

void Kelvo::slotCtrRecordOff()
{
    remoteRecord(false);
}

void Kelvo::responseGetRecord(std::vector<std::string>*, HTTPERRORCODE) {}
