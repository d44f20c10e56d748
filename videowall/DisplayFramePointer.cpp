// Pointer, wheel, drag and drop, PTZ, event popup, relays and recording of the display frame.

#include "videowall/DisplayFrame.h"

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "videowall/WallLimits.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringList>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

bool isPtzStart(int command)
{
    // Start commands are the even codes 0 to 14 plus the two zoom codes, and each one's stop is
    // the next code up. For example, 4 (Up) is stopped by 5. Release, the wheel timer and the
    // repeat timer all rely on this pairing.
    return (command >= 0 && command <= 14 && command % 2 == 0) ||
           command == WallLimits::kPtzZoomIn || command == WallLimits::kPtzZoomOut;
}

bool isPtzStop(int command)
{
    return (command >= 1 && command <= 15 && command % 2 == 1) ||
           command == WallLimits::kPtzZoomIn + 1 || command == WallLimits::kPtzZoomOut + 1;
}

// Every part an integer, or no parts at all.
bool parseDropText(const QString& text, QList<int>* parts)
{
    // Empty parts are kept, so text such as "3::4", or an empty text (one empty part), fails.
    // "2:15:3" gives 2, 15, 3 and "-1" gives -1. toInt can still fail on a value too large for
    // int.
    for (const QString& part : text.split(':', Qt::KeepEmptyParts)) {
        // Digits only: toInt alone would also take blanks and a plus sign.
        const int digitsFrom = part.startsWith('-') ? 1 : 0;
        if (part.size() <= digitsFrom)
            return false;
        for (int i = digitsFrom; i < part.size(); ++i) {
            if (part[i] < '0' || part[i] > '9')
                return false;
        }
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok)
            return false;
        parts->append(value);
    }
    return !parts->isEmpty();
}

// A site caption as one file-name component: no separators, no "..", no control characters.
QString safeNamePart(const QString& name)
{
    // Each separator or control character becomes '_', then every ".." is replaced with '_'. For
    // example, "a/b..c" becomes "a_b_c".
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += '_';
        else
            out += c;
    }
    while (out.contains(QLatin1String("..")))
        out.replace(QLatin1String(".."), QLatin1String("_"));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PTZ

int CDisplayFrame::comboSpeed() const
{
    // An empty combo reports index -1, which is clamped to 0. Callers read 0 as "no fixed speed"
    // and use their own computed speed instead.
    return m_ptzSpeedCombo ? std::max(0, m_ptzSpeedCombo->currentIndex()) : 0;
}

CELLINFO* CDisplayFrame::cellOfScreen(int screen)
{
    for (CELLINFO* cell : m_cells) {
        if (cell->screenId == screen)
            return cell;
    }
    return nullptr;
}

bool CDisplayFrame::isFocusPTZ()
{
    return m_renderThread->screenManager() && m_renderThread->isPTZMode(m_renderThread->getFocus());
}

bool CDisplayFrame::ptzControl(int screen, int command, int speed, int param)
{
    // The requested speed, the command and the menu flag are recorded even when the cell has no
    // site or is not in PTZ mode. Only the send to the site is skipped in those cases.
    m_ptzRequestedSpeed = speed;
    const CELLINFO* cell = cellOfScreen(screen);
    ISite* site = cell ? cell->site : nullptr;
    const int channel = cell ? cell->channel : -1;
    const bool ptzMode = cell && cell->ptzMode;

    m_ptzCommand = command;
    if (command == WallLimits::kPtzMenu)
        m_ptzMenuMode = true;
    else if (command == WallLimits::kPtzEscape)
        m_ptzMenuMode = false;
    // Any command that is not a zoom resets the wheel speed, so the next wheel zoom starts again
    // at speed 1.
    if (command != WallLimits::kPtzZoomIn && command != WallLimits::kPtzZoomOut)
        m_ptzWheelSpeed = 1;
    if (isPtzStart(command) && speed == 0) {
        // A held button: repeat with a growing speed until its stop.
        if (!m_ptzMenuMode)
            m_ptzTimer.start(WallLimits::kPtzInterval);
    } else if (isPtzStop(command) && !m_ptzMenuMode) {
        m_ptzTimer.stop();
    }
    // A speed of 0 has already started the repeat timer above; it is sent as 1, and slotPTZTimeOut
    // raises it from there.
    if (speed == 0)
        speed = 1;
    m_ptzSpeed = speed;
    if (!site || !ptzMode)
        return false;
    return site->PTZControl(channel, command, m_ptzMenuMode ? WallLimits::kPtzMenuSpeed : speed,
                            param, 0);
}

void CDisplayFrame::slotPTZTimeOut()
{
    // The repeat timer only repeats start commands; any other command stops it.
    if (!isPtzStart(m_ptzCommand)) {
        m_ptzTimer.stop();
        return;
    }
    // The speed ramps only while the held command was requested with speed 0, going 1, 2, 3 and so
    // on up to kPtzMaxSpeed. ptzControl overwrites m_ptzRequestedSpeed with the nonzero ramp
    // speed, so the old value is restored afterwards to keep the ramp going on later ticks.
    if (m_ptzRequestedSpeed == 0)
        m_ptzSpeed = std::min(m_ptzSpeed + 1, WallLimits::kPtzMaxSpeed);
    const int requested = m_ptzRequestedSpeed;
    ptzControl(m_renderThread->getFocus(), m_ptzCommand, m_ptzSpeed, 0);
    m_ptzRequestedSpeed = requested;
}

void CDisplayFrame::slotPTZWheelTimeOut()
{
    // Each wheel event restarts this timer, so it fires once after the wheel has been still for
    // kPtzInterval. It then sends the stop code that pairs with the last zoom start.
    const int combo = comboSpeed();
    const int speed = combo != 0 ? combo : m_ptzWheelSpeed;
    m_ptzWheelTimer.stop();
    ptzControl(m_renderThread->getFocus(), m_ptzCommand + 1, speed, -1);
}

void CDisplayFrame::getPTZDirection(const QPoint& pos, int* command, int* speed)
{
    int x = 0, y = 0, w = 0, h = 0;
    m_renderThread->getScreenRect(m_renderThread->getFocus(), &x, &y, &w, &h);
    const int cx = x + w / 2;
    const int cy = y + h / 2;
    // Speed grows with the pointer's distance from the cell centre, measured against the half
    // diagonal r. For a 200x100 cell at 0,0, r is about 111.8. A pointer at (200,50) gives d = 100
    // and speed int(5*100/111.8 + 1) = 5; a corner gives 6.
    const double dx = pos.x() - cx;
    const double dy = pos.y() - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double r = std::sqrt(double(cx - x) * (cx - x) + double(cy - y) * (cy - y));
    if (d == 0.0 || r == 0.0) {
        // No direction to read: the centre, or a cell without size.
        *command = 4;
        *speed = 1;
        return;
    }
    *speed = static_cast<int>(5.0 * d / r + 1.0);
    // c is the cosine of the angle from the horizontal, and screen y grows downward, hence
    // `below`. A cosine near 0 means up or down, a cosine near ±1 means right or left, and
    // anything between means a diagonal.
    const double c = dx / d;
    const bool below = pos.y() > cy;
    const double axis = WallLimits::kPtzAxisCos;
    const double diagonal = WallLimits::kPtzDiagonalCos;
    if (c >= -axis && c <= axis)
        *command = below ? 6 : 4; // Down, Up
    else if (c >= diagonal)
        *command = 2; // Right
    else if (c <= -diagonal)
        *command = 0; // Left
    else if (c > 0)
        *command = below ? 14 : 10; // RightDown, RightUp
    else
        *command = below ? 12 : 8; // LeftDown, LeftUp
}

void CDisplayFrame::setPTZMode(bool on)
{
    const int focus = m_renderThread->getFocus();
    // PTZ is turned off on every cell except the focused one.
    for (const CELLINFO* cell : m_cells) {
        if (cell->screenId != focus)
            m_renderThread->setPTZMode(cell->screenId, false);
    }
    m_ptzWheelSpeed = 1;
    CELLINFO* cell = focusedCell();
    if (!cell)
        return;
    SITE_DB_ITEM row;
    // The focused cell may enter PTZ mode if its site is a Pinetron model group in the database,
    // if its mask bit is set, or if the decoder's flag is 1. Otherwise only the renderer is
    // switched off and cell->ptzMode is left as it was.
    const bool pinetron = m_db && m_db->selectSite(cell->siteId, &row) &&
                          row.modelgroup == WallLimits::kGroupPinetron;
    // A Harlo recorder tells its PTZ cameras in the frames' status, not through a status mask:
    // the flag the decoder keeps from them counts as much as the mask.
    if (pinetron || cell->ptzEnabled || cell->ptz == 1) {
        cell->ptzMode = on;
        m_renderThread->setPTZMode(cell->screenId, on);
    } else {
        m_renderThread->setPTZMode(cell->screenId, false);
    }
}

bool CDisplayFrame::isPTZMode()
{
    const CELLINFO* cell = focusedCell();
    return cell && cell->ptzMode;
}

void CDisplayFrame::setPTZMask(int mask)
{
    for (CELLINFO* cell : m_cells) {
        // An empty cell (channel -1) has no bit of its own.
        const bool bit = cell->channel >= 0 && cell->channel < 32 &&
                         ((static_cast<std::uint32_t>(mask) >> cell->channel) & 1u);
        cell->ptzEnabled = bit;
        cell->ptzCapable = bit;
        // The decoder's flag follows the mask too; frames with the PTZ status bit set it again.
        cell->ptz = bit ? 1 : 0;
        cell->ptzFromStatus = bit ? 1 : 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Event popup

int CDisplayFrame::eventPopupLayoutLocked() const
{
    // The caller must hold m_eventPopupLock. A single popup gets a one-cell layout. Otherwise the
    // result is the first entry of kLayouts greater than the highest popup screen index, so every
    // popup screen fits; if none is large enough, the result is 1.
    if (m_eventPopupList.size() == 1)
        return 1;
    int highest = -1;
    for (const EVENTPOPUPITEM& item : m_eventPopupList)
        highest = std::max(highest, item.screen);
    for (int layout : WallLimits::kLayouts) {
        if (layout > highest)
            return layout;
    }
    return 1;
}

int CDisplayFrame::eventPopupLayout()
{
    std::lock_guard<std::mutex> hold(m_eventPopupLock);
    return eventPopupLayoutLocked();
}

void CDisplayFrame::restoreEventLayoutLocked()
{
    m_renderThread->setLayout(m_eventFocus, m_eventFirst, m_eventCount);
}

void CDisplayFrame::setEventPopup(int siteId, int channel, bool on)
{
    const bool popup = m_config && m_config->alarmPopup;
    std::lock_guard<std::mutex> hold(m_eventPopupLock);
    auto sameKey = [&](const EVENTPOPUPITEM& item) {
        return item.siteId == siteId && item.channel == channel;
    };
    if (on) {
        // The layout in use is saved only when the first popup arrives, so
        // restoreEventLayoutLocked returns to the layout from before any popup.
        if (m_eventPopupList.isEmpty()) {
            if (m_renderThread->screenManager()) {
                m_eventFirst = m_renderThread->getFirstScreen();
                m_eventFocus = m_renderThread->getFocus();
                m_eventCount = m_renderThread->getScreenMode();
            } else {
                m_eventFirst = 0;
                m_eventFocus = 0;
                m_eventCount = WallLimits::kCellCount;
            }
        }
        // A site and channel pair that is already listed is ignored, and so is a pair with no cell
        // on the wall.
        if (std::any_of(m_eventPopupList.begin(), m_eventPopupList.end(), sameKey))
            return;
        const CELLINFO* cell = nullptr;
        for (const CELLINFO* c : m_cells) {
            if (c->siteId == siteId && c->channel == channel) {
                cell = c;
                break;
            }
        }
        if (!cell)
            return;
        // The alarm frame is drawn even when popups are disabled. In that case the item is not
        // added to the list.
        m_renderThread->setAlarmFrame(cell->screenId, true);
        if (!popup)
            return;
        m_eventPopupList.append(EVENTPOPUPITEM{siteId, channel, cell->screenId});
    } else {
        const auto found = std::find_if(m_eventPopupList.begin(), m_eventPopupList.end(), sameKey);
        if (found != m_eventPopupList.end()) {
            m_renderThread->setAlarmFrame(found->screen, false);
            m_eventPopupList.erase(found);
        }
        if (!popup)
            return;
        // Removing the last popup restores the saved layout. Otherwise the layout focuses the most
        // recently added popup that is still listed.
        if (m_eventPopupList.isEmpty()) {
            restoreEventLayoutLocked();
            return;
        }
    }
    if (popup && !m_eventPopupList.isEmpty())
        m_renderThread->setLayout(m_eventPopupList.last().screen, 0, eventPopupLayoutLocked());
}

void CDisplayFrame::clearEventPopup()
{
    std::lock_guard<std::mutex> hold(m_eventPopupLock);
    if (m_eventPopupList.isEmpty())
        return;
    // Every listed popup loses its alarm frame before the saved layout comes back.
    for (const EVENTPOPUPITEM& item : m_eventPopupList)
        m_renderThread->setAlarmFrame(item.screen, false);
    m_eventPopupList.clear();
    restoreEventLayoutLocked();
}

void CDisplayFrame::setCellEvent(int siteId, int channelId, bool on)
{
    // Only Pinetron recorders report video loss by channel row.
    if (m_siteRow.modelgroup != WallLimits::kGroupPinetron)
        return;
    for (const CELLINFO* cell : m_cells) {
        // Matched by channelId rather than by channel.
        if (cell->siteId == siteId && cell->channelId == channelId)
            m_renderThread->setVideoLoss(cell->screenId, on);
    }
}

// ---------------------------------------------------------------------------------------------
// Relays and recording

bool CDisplayFrame::setAlarmOut(int screen, int relay, int on)
{
    const CELLINFO* cell = cellOfScreen(screen);
    if (!cell || !cell->site)
        return false;
    return cell->site->SetAlarmOut(cell->channel, relay, on);
}

void CDisplayFrame::startRecord(std::string folder)
{
    const CELLINFO* cell = focusedCell();
    if (!cell || !cell->site)
        return;
    ISite* site = cell->site;
    const int channel = cell->channel;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    QDateTime when;
    // The file is named after the site's playback time when it reports a valid one, and after
    // now() otherwise.
    if (site->GetPlayTime(&year, &month, &day, &hour, &minute, &second))
        when = QDateTime(QDate(year, month, day), QTime(hour, minute, second));
    if (!when.isValid())
        when = now();
    // Zero-padded: unpadded fields give 2024-01-11 and 2024-11-01 one name.
    const QString stem = QString::fromLocal8Bit(folder.c_str()) + '/' +
                         safeNamePart(QString::fromUtf8(cell->siteName.c_str())) + '_' +
                         QString::number(channel + 1) + '_' +
                         when.toString(QStringLiteral("yyyyMMddhhmmss"));
    QString path = stem + QStringLiteral(".mp4");
    // On a name clash, _1, _2 and so on are appended. After kMaxRecordNameTries clashes, the
    // recording is not started.
    for (int n = 1; QFileInfo::exists(path); ++n) {
        if (n > WallLimits::kMaxRecordNameTries) {
            qWarning("Display frame: no free recording name in the capture folder");
            return;
        }
        path = stem + '_' + QString::number(n) + QStringLiteral(".mp4");
    }
    site->StartRecord(QFile::encodeName(path).toStdString(), channel, m_renderThread->getFocus());
}

void CDisplayFrame::stopRecord()
{
    const CELLINFO* cell = focusedCell();
    if (cell && cell->site)
        cell->site->StopRecord(cell->channel, m_renderThread->getFocus());
}

bool CDisplayFrame::isRecording()
{
    const CELLINFO* cell = focusedCell();
    return cell && cell->site && cell->site->IsRecording(cell->channel);
}

void CDisplayFrame::slotShortKeyESC()
{
    if (m_renderThread->isFullScreenCancelShown())
        emit signalFullScreenCancel(this);
}

// ---------------------------------------------------------------------------------------------
// Pointer and wheel

void CDisplayFrame::mousePressEvent(QMouseEvent* event)
{
    // The focus captured before hitTest lets signalFocusChanged report both the old and the new
    // focused cell. The signal is emitted even when the focus did not change.
    const int oldFocus = m_renderThread->getFocus();
    m_lastPointerX = event->x();
    m_lastPointerY = event->y();
    m_dragSourceCell = -1;
    const int hit = m_renderThread->hitTest(event->x(), event->y());
    // hitTest returns 1 for a cell, 2 and 3 for the side and bottom view toggles, and 4 for the
    // full-screen cancel button.
    if (hit == 1) {
        const int focus = m_renderThread->getFocus();
        emit signalFocusChanged(this, oldFocus, focus);
        if (isFocusPTZ()) {
            // A new press cancels any repeat or wheel-stop timer that is still pending. Recording
            // the combo speed as the request means that only a combo of 0 lets a held press ramp
            // up.
            m_ptzTimer.stop();
            m_ptzWheelTimer.stop();
            const int combo = comboSpeed();
            m_ptzRequestedSpeed = combo;
            int command = 0, speed = 0;
            getPTZDirection(event->pos(), &command, &speed);
            if (combo != 0)
                speed = combo;
            ptzControl(focus, command, speed, -1);
        }
    } else if (hit == 2) {
        emit showHideLeftView();
    } else if (hit == 3) {
        emit showHideBottomView();
    } else if (hit == 4) {
        emit signalFullScreenCancel(this);
    }
    m_renderThread->zoomMouseDown(event->x(), event->y());
    event->accept();
}

void CDisplayFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        const QPoint moved = event->pos() - QPoint(m_lastPointerX, m_lastPointerY);
        const int dragDistance = QApplication::startDragDistance();
        // While a wheel zoom is pending, dragging does not steer. Once the press has been stopped
        // (command none), moving does nothing, not even the zoom move.
        if (isFocusPTZ() && !m_ptzWheelTimer.isActive()) {
            if (m_ptzCommand == WallLimits::kPtzCommandNone)
                return;
            int command = 0, speed = 0;
            getPTZDirection(event->pos(), &command, &speed);
            // The aim changes only when both the direction and the speed differ and the pointer
            // has moved at least half the drag distance since the last anchor. The anchor is then
            // moved to the current position.
            if (command != m_ptzCommand && speed != m_ptzSpeed &&
                moved.manhattanLength() >= dragDistance / 2) {
                const int combo = comboSpeed();
                const int requested = combo != 0 ? combo : speed;
                ptzControl(m_renderThread->getFocus(), command, requested, -1);
                m_lastPointerX = event->x();
                m_lastPointerY = event->y();
            }
        } else if (!m_renderThread->isDigitalZoom() && moved.manhattanLength() >= dragDistance) {
            startCellDrag();
        }
    }
    m_renderThread->zoomMouseMove(event->x(), event->y());
    event->accept();
}

void CDisplayFrame::mouseReleaseEvent(QMouseEvent* event)
{
    m_renderThread->zoomMouseUp(event->x(), event->y());
    // Releasing sends the stop code for the held start command at speed 1, then marks the command
    // as none so that later moves are ignored.
    if (isFocusPTZ() && !m_ptzWheelTimer.isActive() && isPtzStart(m_ptzCommand)) {
        ptzControl(m_renderThread->getFocus(), m_ptzCommand + 1, 1, -1);
        m_ptzCommand = WallLimits::kPtzCommandNone;
    }
    event->accept();
}

void CDisplayFrame::wheelEvent(QWheelEvent* event)
{
    // angleDelta is in eighths of a degree, and one notch is 15 degrees, so a standard delta of
    // 120 gives one step. Smaller high-resolution deltas give 0 and send no PTZ command.
    const int steps = event->angleDelta().y() / 8 / 15;
    const QPoint at = event->position().toPoint();
    if (m_renderThread->isDigitalZoom())
        m_renderThread->zoomWheel(at.x(), at.y(), steps);
    if (isFocusPTZ() && steps != 0) {
        const int start = steps > 0 ? WallLimits::kPtzZoomIn : WallLimits::kPtzZoomOut;
        // Turning the wheel again in the same direction raises the zoom speed up to kPtzMaxSpeed.
        // Reversing direction, or any other command, starts again at 1.
        if (m_ptzCommand == start || m_ptzCommand == start + 1)
            m_ptzWheelSpeed = std::min(m_ptzWheelSpeed + 1, WallLimits::kPtzMaxSpeed);
        else
            m_ptzWheelSpeed = 1;
        m_ptzWheelTimer.start(WallLimits::kPtzInterval);
        const int combo = comboSpeed();
        ptzControl(m_renderThread->getFocus(), start, combo != 0 ? combo : m_ptzWheelSpeed, -1);
    }
    event->accept();
}

void CDisplayFrame::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_renderThread->screenManager() || isFocusPTZ()) {
        event->ignore();
        return;
    }
    // Audio is switched off for the change. Its previous state is passed to updateVisibleChannels
    // so that it can be restored there.
    const bool audioWasOn = m_audioOn.exchange(false);
    // m_layoutBeforeZoom is -1 while no cell is enlarged. Enlarging saves the layout mode, focuses
    // the clicked cell through hitTest, and shows it alone; the next double click restores the
    // saved mode.
    const bool enlarge = m_layoutBeforeZoom == -1;
    stopSequence();
    if (enlarge) {
        m_layoutBeforeZoom = m_renderThread->getScreenMode();
        m_renderThread->hitTest(event->x(), event->y());
        const int focus = m_renderThread->getFocus();
        m_renderThread->setLayout(focus, focus, 1);
    } else {
        m_renderThread->setScreenMode(m_layoutBeforeZoom);
    }
    dropAudioPlayer();
    const bool vendor = WallLimits::IsVendorDrawn(focusedSiteGroup());
    if (vendor)
        audioOffAll();
    // One vendor playback site plays the four cells whatever is shown.
    const bool vendorPlayback = m_mode == 1 && vendor;
    if (!vendorPlayback)
        updateVisibleChannels(audioWasOn);
    if (!enlarge)
        m_layoutBeforeZoom = -1;
    // Only enlarging a vendor playback frame leaves the streams as they are.
    if (!enlarge || !vendorPlayback)
        changeStream(-1);
    emit signalChangeScreenMode();
    event->ignore(); // the parent sees the double click too
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

void CDisplayFrame::startCellDrag()
{
    // The drag carries an empty text, which dropEvent uses to recognise a cell drag. QDrag::exec
    // blocks until the drop is finished.
    m_dragSourceCell = m_renderThread->getFocus();
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(QString());
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void CDisplayFrame::swapCells(CELLINFO* a, CELLINFO* b)
{
    // The fields are exchanged under m_cellLock. screenId stays in place, so the two screens swap
    // their content. The atomic members are swapped with a load and then a store, which the lock
    // serialises against other swaps.
    auto swapAtomic = [](auto& x, auto& y) {
        const auto held = x.load();
        x = y.load();
        y = held;
    };
    std::lock_guard<std::mutex> hold(m_cellLock);
    std::swap(a->channel, b->channel);
    a->channelName.swap(b->channelName);
    a->siteName.swap(b->siteName);
    std::swap(a->site, b->site);
    std::swap(a->siteId, b->siteId);
    std::swap(a->channelId, b->channelId);
    std::swap(a->stream, b->stream);
    std::swap(a->ptzMode, b->ptzMode);
    std::swap(a->ptzEnabled, b->ptzEnabled);
    std::swap(a->ptzCapable, b->ptzCapable);
    swapAtomic(a->brightness, b->brightness);
    swapAtomic(a->contrast, b->contrast);
    swapAtomic(a->hue, b->hue);
    swapAtomic(a->saturation, b->saturation);
    swapAtomic(a->deinterlace, b->deinterlace);
    swapAtomic(a->ptz, b->ptz);
    swapAtomic(a->ptzFromStatus, b->ptzFromStatus);
}

namespace {

template <class Event> void proposeMove(Event* event)
{
    if (event->possibleActions() & Qt::MoveAction)
        event->setDropAction(Qt::MoveAction);
    event->accept();
}

} // namespace

void CDisplayFrame::dragEnterEvent(QDragEnterEvent* event)
{
    setCursor(Qt::ClosedHandCursor);
    proposeMove(event);
}

void CDisplayFrame::dragMoveEvent(QDragMoveEvent* event)
{
    setCursor(Qt::ClosedHandCursor);
    proposeMove(event);
    // The hit test moves the focus to the cell under the pointer, and dropCell uses that focus as
    // the drop target.
    m_renderThread->hitTest(event->pos().x(), event->pos().y());
}

void CDisplayFrame::dropEvent(QDropEvent* event)
{
    const QString text = event->mimeData() ? event->mimeData()->text() : QString();
    // A cell drag carries an empty text; in this process its source is the frame.
    const bool fromCell =
        event->source() == this || (!event->source() && text.isEmpty() && m_dragSourceCell >= 0);
    if (fromCell)
        dropCell();
    else
        dropText(text);
    m_dragSourceCell = -1;
    setCursor(Qt::ArrowCursor);
    event->accept();
}

void CDisplayFrame::dropCell()
{
    const int source = m_dragSourceCell;
    const int target = m_renderThread->getFocus();
    // Dropping onto the cell the drag came from, or with no recorded source, changes nothing.
    if (source < 0 || source == target)
        return;
    CELLINFO* a = cellOfScreen(source);
    CELLINFO* b = cellOfScreen(target);
    if (!a || !b)
        return;
    swapCells(a, b);
    // Both screens are blanked with PTZ off before each one takes the PTZ mode it received in the
    // swap.
    for (int screen : {source, target}) {
        m_renderThread->setScreenText(screen, "");
        m_renderThread->clearScreen(screen);
        m_renderThread->setPTZMode(screen, false);
    }
    m_renderThread->setPTZMode(source, a->ptzMode);
    m_renderThread->setPTZMode(target, b->ptzMode);
    emit signalsExchange(source, target);
}

void CDisplayFrame::dropText(const QString& text)
{
    QList<int> parts;
    if (!parseDropText(text, &parts)) {
        qWarning("Display frame: a drop that is not ours was ignored");
        return;
    }
    // Accepted texts are "0:site" to open a site, "2:site:channel" to open one channel, and, in
    // mode 0, any other first part followed by a favorite id. For example, "2:7:3" calls
    // connectSite(7, 3).
    const int first = parts[0];
    const int second = parts.size() > 1 ? parts[1] : 0;
    // In mode 2, "5:8" emits (5, 8), "5" emits (5, -1), and "0:9" emits (9, -1).
    if (m_mode == 2) {
        // The favorites editor's preview hands the drop on.
        if (first != 0)
            emit signalsDrop(first, parts.size() > 1 ? second : -1);
        else if (parts.size() > 1)
            emit signalsDrop(second, -1);
        return;
    }
    if (first == 0) {
        if (second == 0 || !dropMayOpen())
            return;
        stopSequence();
        connectSite(second, -1);
    } else if (first == 2) {
        const int third = parts.size() > 2 ? parts[2] : 0;
        if (second == 0 || third == 0)
            return;
        const bool multi = m_config && m_config->multiSites;
        if (!multi && m_connected && m_renderThread->getScreenMode() < m_siteRow.totalcamera)
            return; // the wall shows a whole recorder: a single channel does not join it
        SITE_DB_ITEM row;
        if (!m_db || !m_db->selectSite(second, &row))
            return;
        // A channel does not join a wall whose focused site is vendor-drawn.
        if (m_connected && WallLimits::IsVendorDrawn(focusedSiteGroup()))
            return;
        if (!dropMayOpen())
            return;
        stopSequence();
        connectSite(second, third);
    } else if (m_mode == 0) {
        if (second == 0 || !dropMayOpen())
            return;
        stopSequence();
        connectFavorite(second);
    }
}
