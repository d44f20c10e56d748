// Playback panel: calendar, timetable and the playback bar.
#include "mainwindow/Kelvo.h"

#include "app/Configuration.h"
#include "mainwindow/KelvoLimits.h"
#include "sitetree/SiteTree.h"
#include "videowall/DisplayFrame.h"
#include "videowall/TimetableCells.h"
#include "videowall/WallLimits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextCharFormat>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// Play speed of each speed index.
constexpr int kSpeedTable[kelvolimits::kSpeedIndexMax + 1] = {-64, -32, -16, -8, -4, -2, -1, 0,
                                                              1,   2,   4,   8,  16, 32, 64};

bool isSpeedIndex(int index)
{
    // This guards every kSpeedTable index: only 0 to 14 are valid.
    return index >= kelvolimits::kSpeedIndexMin && index <= kelvolimits::kSpeedIndexMax;
}

int yyyymmdd(int year, int month, int day)
{
    // Date packing: year 1, month 2, day 3 gives 10203.
    return year * 10000 + month * 100 + day;
}

int yyyymmdd(const QDate& date)
{
    return yyyymmdd(date.year(), date.month(), date.day());
}

QDate dateOf(int yyyymmdd)
{
    // This reverses yyyymmdd: 10203 gives year 1, month 2, day 3. A packed value that is no real
    // date gives an invalid QDate, which callers check.
    return QDate(yyyymmdd / 10000, yyyymmdd % 10000 / 100, yyyymmdd % 100);
}

// Bytes of the calendar buffer per channel: the site writes 12 x 31 x 24 hours and a margin.
constexpr int kCalendarBlock = 9697;
// The channel count of a calendar answer must lie between 1 and this.
constexpr int kCalendarMaxChannels = 32;

// Day colour of a calendar answer: red beats green beats yellow; light grey when unmarked.
QColor dayColour(const std::vector<uchar>& data, int count, int month, int day)
{
    bool red = false;
    bool green = false;
    bool yellow = false;
    for (int h = 0; h < 24; ++h) {
        // Hours are laid out month by month with 31 days each: month 1 day 1 hour 0 is row 0, and
        // month 2 day 1 hour 0 is row 744. Within a row, each channel has one byte.
        const int row = h + 24 * ((day - 1) + 31 * (month - 1));
        for (int c = 0; c < count; ++c) {
            const uchar b = data[static_cast<size_t>(c + count * row)];
            // Within one byte, bit 0x04 is tested first, so a byte with both green and red bits
            // counts as green. Across the day, any red byte still wins.
            if (b & 0x04)
                green = true;
            else if (b & (0x08 | 0x10))
                red = true;
            else if (b == 1 || b == 2)
                yellow = true;
        }
    }
    if (red)
        return Qt::red;
    if (green)
        return Qt::green;
    if (yellow)
        return Qt::yellow;
    return Qt::lightGray;
}

} // namespace

void Kelvo::resetCalendarFormats()
{
    // Sundays are drawn red, Saturdays blue and other weekdays black, and every day of the shown
    // month goes back to black.
    QCalendarWidget* calendar = ui.cwTtCalendar;
    const std::pair<Qt::DayOfWeek, QColor> weekdays[] = {
        {Qt::Sunday, Qt::red},    {Qt::Saturday, Qt::blue},   {Qt::Monday, Qt::black},
        {Qt::Tuesday, Qt::black}, {Qt::Wednesday, Qt::black}, {Qt::Thursday, Qt::black},
        {Qt::Friday, Qt::black}};
    for (const auto& weekday : weekdays) {
        QTextCharFormat format = calendar->weekdayTextFormat(weekday.first);
        format.setForeground(QBrush(weekday.second, Qt::SolidPattern));
        calendar->setWeekdayTextFormat(weekday.first, format);
    }
    // Past the end of a short month the day is no date, and the calendar then drops every date
    // format: the recorded-day marks go either way.
    for (int day = 1; day <= 31; ++day) {
        const QDate date(calendar->yearShown(), calendar->monthShown(), day);
        QTextCharFormat format = calendar->dateTextFormat(date);
        format.setForeground(QBrush(Qt::black, Qt::SolidPattern));
        calendar->setDateTextFormat(date, format);
    }
}

void Kelvo::slotChangePBCalender(int _year, int _month)
{
    if (!currentFrame)
        return;
    // The old month's marks are cleared before the permission check, so a refused user sees a
    // plain page.
    resetCalendarFormats();
    // Turning the page is no command of its own: a refused user gets no marks and no box.
    if (!playbackPermitted(false))
        return;
    // The calendar of the newly shown month is asked for by its first day.
    currentFrame->requestCalendar(yyyymmdd(_year, _month, 1));
}

void Kelvo::slotTimetableZoomIn()
{
    if (!currentFrame)
        return;
    // The grid and its title are zoomed together so their columns stay aligned. Zoom-in is
    // disabled at kMaxZoom and zoom-out at 0.
    ui.saTimeTable->zoomIn();
    ui.timetableTitleWidget->zoomIn();
    ui.tbTTZoomOut->setEnabled(true);
    ui.tbTTZoomIn->setEnabled(ui.saTimeTable->getZoom() != timetable::kMaxZoom);
}

void Kelvo::slotTimetableZoomOut()
{
    if (!currentFrame)
        return;
    ui.saTimeTable->zoomOut();
    ui.timetableTitleWidget->zoomOut();
    ui.tbTTZoomIn->setEnabled(true);
    ui.tbTTZoomOut->setEnabled(ui.saTimeTable->getZoom() != 0);
}

void Kelvo::slotSyncPlay()
{
    if (!currentFrame || !playbackPermitted())
        return;
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    // The frame's own current play time is sent back to it as a go-to; without a play time nothing
    // is sent.
    if (currentFrame->getPlayTime(&y, &m, &d, &h, &mi, &s))
        currentFrame->requestTimeGoto(y, m, d, h, mi, s);
}

void Kelvo::slotOneMinTimer()
{
    if (!currentFrame || !playbackPermitted(false))
        return;
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    // Each minute the timetable of the current play day is asked for again.
    if (currentFrame->getPlayTime(&y, &m, &d, &h, &mi, &s))
        currentFrame->requestTimetable(yyyymmdd(y, m, d));
}

void Kelvo::followPlayTime()
{
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!currentFrame || !currentFrame->getPlayTime(&y, &m, &d, &h, &mi, &s))
        return;
    // The indicator uses minutes of the day: 13:05 becomes 785.
    const int minute = h * 60 + mi;
    const int date = yyyymmdd(y, m, d);
    ui.saTimeTable->setIndicator(minute, date);
    ui.timetableTitleWidget->setIndicator(minute, date);
    // The text shows month/day/year and then the time.
    ui.leTimetableCurrentTs->setText(
        QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d", m, d, y, h, mi, s));
    const QDate playDate(y, m, d);
    // The go-to editors show where playback stands, except while the operator types into them.
    const QWidget* focus = QApplication::focusWidget();
    const auto typing = [focus](const QWidget* editor) {
        return focus && (focus == editor || editor->isAncestorOf(focus));
    };
    if (currentFrame->getMode() != kelvolimits::kLiveMode && !typing(ui.dePcDate) &&
        !typing(ui.tePcTime)) {
        if (playDate.isValid())
            ui.dePcDate->setDate(playDate);
        ui.tePcTime->setTime(QTime(h, mi, s));
    }
    // The calendar follows the play date, with its selection slot disconnected while it does.
    if (playDate.isValid() && ui.cwTtCalendar->selectedDate() != playDate) {
        // Following the play date must not ask for another go-to.
        disconnect(ui.cwTtCalendar, SIGNAL(selectionChanged()), this,
                   SLOT(slotCalendarSelChanged()));
        ui.cwTtCalendar->setSelectedDate(playDate);
        connect(ui.cwTtCalendar, SIGNAL(selectionChanged()), this, SLOT(slotCalendarSelChanged()));
    }
}

void Kelvo::slotRecvTimetable()
{
    if (!currentFrame)
        return;
    // The frame copies its timetable into the widget's storage, and both the grid and the title
    // are redrawn from it.
    currentFrame->getTimetable(ui.saTimeTable->timetable());
    ui.saTimeTable->redraw();
    ui.timetableTitleWidget->redraw();
}

void Kelvo::slotRecvCalendar()
{
    // A frame with no sites has no calendar to colour.
    if (!currentFrame || currentFrame->siteCount() == 0)
        return;
    const int count = currentFrame->getCalendarChannelCount();
    if (count < 1 || count > kCalendarMaxChannels)
        return;
    // The buffer is zeroed and sized count × kCalendarBlock, which holds 12×31×24 rows of count
    // bytes each.
    std::vector<uchar> buffer(static_cast<size_t>(count) * kCalendarBlock, 0);
    CALENDARDATA calendar;
    calendar.channelCount = count;
    calendar.data = buffer.data();
    currentFrame->getCalendar(&calendar);
    // A calendar of another width arrived meanwhile: its own signal colours it.
    if (calendar.channelCount != count)
        return;

    QCalendarWidget* widget = ui.cwTtCalendar;
    const int year = widget->yearShown();
    const int month = widget->monthShown();
    for (int day = 1; day <= 31; ++day) {
        const QDate date(year, month, day);
        // Days past the end of a short month are skipped.
        if (!date.isValid())
            continue;
        QTextCharFormat format = widget->dateTextFormat(date);
        format.setForeground(QBrush(dayColour(buffer, count, month, day), Qt::SolidPattern));
        widget->setDateTextFormat(date, format);
    }
    widget->update();
}

void Kelvo::slotTimeGoto()
{
    if (!currentFrame || !playbackPermitted())
        return;
    const QDate date = ui.dePcDate->date();
    // The frame runs the go-to; the date editor is read here only for the timetable and calendar
    // requests.
    currentFrame->timeGoto();
    // The vendor families send their own map with the go-to.
    if (WallLimits::IsVendorDrawn(currentFrame->getFocusedModelGroup())) {
        resetCalendarFormats();
    } else {
        currentFrame->requestTimetable(yyyymmdd(date));
        resetCalendarFormats();
        currentFrame->requestCalendar(yyyymmdd(date));
    }
    // The calendar is moved to the go-to date without firing slotCalendarSelChanged, which would
    // start a second go-to.
    disconnect(ui.cwTtCalendar, SIGNAL(selectionChanged()), this, SLOT(slotCalendarSelChanged()));
    ui.cwTtCalendar->setSelectedDate(date);
    connect(ui.cwTtCalendar, SIGNAL(selectionChanged()), this, SLOT(slotCalendarSelChanged()));
}

void Kelvo::slotCalendarSelChanged()
{
    selectCalendarDay(ui.cwTtCalendar->selectedDate());
}

void Kelvo::selectCalendarDay(const QDate& day)
{
    if (!currentFrame || !day.isValid() || !playbackPermitted())
        return;
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    // The time of day of the current playback is kept on the chosen day; without a play time,
    // playback starts at midnight.
    if (currentFrame->getPlayTime(&y, &m, &d, &h, &mi, &s))
        currentFrame->requestTimeGoto(day.year(), day.month(), day.day(), h, mi, s);
    else
        currentFrame->requestTimeGoto(day.year(), day.month(), day.day(), 0, 0, 0);
    currentFrame->requestTimetable(yyyymmdd(day));
    currentFrame->requestCalendar(yyyymmdd(day));
    ui.cwTtCalendar->setSelectedDate(day);
    // The playback bar is refreshed after the go-to and map requests.
    updatePlaybackBar();
}

void Kelvo::slotIndicatorChanged(int _time, int _date)
{
    if (!currentFrame || !playbackPermitted())
        return;
    // A date of 0, or one that does not form a valid date, falls back to the calendar's selected
    // day.
    QDate day = _date == 0 ? ui.cwTtCalendar->selectedDate() : dateOf(_date);
    if (!day.isValid())
        day = ui.cwTtCalendar->selectedDate();
    // _time is packed as HHMMSS: 134502 becomes 13:45:02.
    currentFrame->requestTimeGoto(day.year(), day.month(), day.day(), _time / 10000,
                                  _time % 10000 / 100, _time % 100);
    updatePlaybackBar();
}

void Kelvo::playControl(void (CDisplayFrame::*command)(), const char* logFormat)
{
    if (!currentFrame)
        return;
    if (!playbackPermitted(false)) {
        updatePlaybackBar(); // the clicked button's check goes back to what plays
        return;
    }
    QElapsedTimer tick;
    tick.start();
    (currentFrame->*command)();
    updatePlaybackBar();
    qDebug(logFormat, static_cast<int>(tick.elapsed()));
}

void Kelvo::slotPBFW()
{
    playControl(&CDisplayFrame::playForward, "PlayControl _ slotPBFW >>>>>>>>>> (%d) \r\n");
}

void Kelvo::slotPBRW()
{
    playControl(&CDisplayFrame::playBackward, "PlayControl _ slotPBRW >>>>>>>>>>>>>>>>> (%d) \r\n");
}

void Kelvo::slotPBPause()
{
    playControl(&CDisplayFrame::pause, "PlayControl _ slotPBPause >>>>>>>>>>>>>>>>> (%d) \r\n");
}

void Kelvo::slotPBChangeSpeed(int _value)
{
    if (!currentFrame)
        return;
    if (!playbackPermitted(false)) {
        updatePlaybackBar(); // the slider goes back to the speed that plays
        return;
    }
    QElapsedTimer tick;
    tick.start();
    currentFrame->setPlaySpeed(_value);
    // Index 10 shows "4 x". An index outside 0 to 14 still reaches the frame but changes no label
    // or button.
    if (isSpeedIndex(_value))
        ui.lPbControlSpeed->setText(QString::asprintf("%d x", kSpeedTable[_value]));
    updatePlaybackBar();
    if (isSpeedIndex(_value)) {
        const int speed = kSpeedTable[_value];
        // Positive speeds check forward, negative ones backward, and 0 checks pause.
        ui.tbPBFW->setChecked(speed >= 1);
        ui.tbPBRW->setChecked(speed <= -1);
        ui.tbPBPause->setChecked(speed == 0);
    }
    qDebug("PlayControl _ slotPBChangeSpeed >>>>>>>>>> (%d) \r\n",
           static_cast<int>(tick.elapsed()));
}

void Kelvo::gotoRecord(int (CDisplayFrame::*command)(), const char* logFormat)
{
    if (!currentFrame || !playbackPermitted())
        return;
    QElapsedTimer tick;
    tick.start();
    // The command returns the packed date it moved to, or 0. With 0, no maps are asked for.
    const int date = (currentFrame->*command)();
    updatePlaybackBar();
    if (date != 0) {
        // An exception from the map requests is caught and logged, and the go-to stands.
        try {
            currentFrame->requestTimetable(date);
            resetCalendarFormats();
            currentFrame->requestCalendar(date);
        } catch (const std::exception& e) {
            qWarning("Playback: the maps of %d were not asked for: %s", date, e.what());
        }
    }
    qDebug(logFormat, static_cast<int>(tick.elapsed()));
}

void Kelvo::slotGotoFirst()
{
    gotoRecord(&CDisplayFrame::gotoFirstRecord,
               "PlayControl _ slotGotoFirst >>>>>>>>>>>>>>>>> (%d) \r\n");
}

void Kelvo::slotGotoLast()
{
    gotoRecord(&CDisplayFrame::gotoLastRecord,
               "PlayControl _ slotGotoLast >>>>>>>>>>>>>>>>> (%d) \r\n");
}

void Kelvo::slotPBFFStep()
{
    // Steps show no permission box, since the step timers call these slots over and over while a
    // step button is held.
    if (!currentFrame || !playbackPermitted(false))
        return;
    currentFrame->stepForward();
    updatePlaybackBar();
}

void Kelvo::slotPBRWStep()
{
    if (!currentFrame || !playbackPermitted(false))
        return;
    currentFrame->stepBackward();
    updatePlaybackBar();
}

void Kelvo::slotStepForwardTimerTimeOut()
{
    slotPBFFStep();
}

void Kelvo::slotStepBackwardTimerTimeOut()
{
    slotPBRWStep();
}

void Kelvo::updatePlaybackBar()
{
    if (!currentFrame || currentFrame->getMode() != kelvolimits::kPlaybackMode)
        return;
    QWidget* const controls[] = {ui.dePcDate,  ui.tePcTime,   ui.tbTimeGoto, ui.hsPBSpeed,
                                 ui.tbPBFirst, ui.tbPBRWStep, ui.tbPBRW,     ui.tbPBPause,
                                 ui.tbPBFW,    ui.tbPBFFStep, ui.tbPBLast};
    // Every control is enabled only while the frame holds a site.
    const bool open = currentFrame->siteCount() > 0;
    for (QWidget* control : controls)
        control->setEnabled(open);
    if (!open)
        return;
    const SITE_DB_ITEM* site = SiteTree::findSite(groupList, currentFrame->getFocusedSiteId());
    if (!site)
        return;
    // A new range moves the value; that is no operator's speed change for the sites.
    disconnect(ui.hsPBSpeed, SIGNAL(valueChanged(int)), this, SLOT(slotPBChangeSpeed(int)));
    switch (site->modelgroup) {
    case WallLimits::kGroupPinetron:
        ui.tbPBFFStep->setEnabled(false);
        ui.tbPBRWStep->setEnabled(false);
        ui.hsPBSpeed->setRange(2, 12); // -16x .. 16x
        break;
    case WallLimits::kGroupHikvision:
        ui.tbPBFFStep->setEnabled(false);
        ui.tbPBRWStep->setEnabled(false);
        ui.hsPBSpeed->setRange(5, 9); // -2x .. 2x
        break;
    default:
        ui.hsPBSpeed->setRange(kelvolimits::kSpeedIndexMin, kelvolimits::kSpeedIndexMax);
        break;
    }

    int direction = 0;
    int speed = WallLimits::kPlaySpeedNormal;
    currentFrame->getPlayDirection(&direction);
    currentFrame->getPlaySpeed(&speed);
    if (speed >= ui.hsPBSpeed->minimum() && speed <= ui.hsPBSpeed->maximum())
        ui.hsPBSpeed->setValue(speed);
    else
        ui.hsPBSpeed->setValue(1); // clamped to the lowest position
    connect(ui.hsPBSpeed, SIGNAL(valueChanged(int)), this, SLOT(slotPBChangeSpeed(int)));
    if (isSpeedIndex(speed))
        ui.lPbControlSpeed->setText(QString::asprintf("%d x", kSpeedTable[speed]));

    const int screen = std::max(currentFrame->getFocusedScreenId(), 0);
    // Each four screens of the frame scroll the area 96 pixels: screen 9 gives 192. A negative
    // screen id counts as 0.
    ui.scrollArea->verticalScrollBar()->setValue(screen / 4 * 96);

    // Direction 0 checks forward, 1 backward, 2 and 3 none, and 4 (the paused direction) pause.
    // Any other value leaves the buttons as they are.
    switch (direction) {
    case 0:
        ui.tbPBFW->setChecked(true);
        ui.tbPBRW->setChecked(false);
        ui.tbPBPause->setChecked(false);
        break;
    case 1:
        ui.tbPBFW->setChecked(false);
        ui.tbPBRW->setChecked(true);
        ui.tbPBPause->setChecked(false);
        break;
    case 2:
    case 3:
        ui.tbPBFW->setChecked(false);
        ui.tbPBRW->setChecked(false);
        ui.tbPBPause->setChecked(false);
        break;
    case 4:
        ui.tbPBFW->setChecked(false);
        ui.tbPBRW->setChecked(false);
        ui.tbPBPause->setChecked(true);
        break;
    default:
        break;
    }
}

void Kelvo::slotGotoPB()
{
    if (!permitted(CConfiguration::RightPlayback))
        return;
    // Tab 1 is the playback frame; slotPlayPB does the rest.
    ui.twDisplay->setCurrentIndex(1);
    emit signalPlayPB();
}

void Kelvo::slotPlayPB()
{
    // Every way here has asked already.
    if (!permitted(CConfiguration::RightPlayback, false))
        return;
    // The current frame becomes whichever frame the display tab now shows.
    currentFrame = qobject_cast<CDisplayFrame*>(ui.twDisplay->currentWidget());
    if (currentFrame)
        currentFrame->repaint();
    ui.cwTtCalendar->setSelectedDate(QDate::currentDate());

    // The grid stays empty until the next timetable answer.
    ui.saTimeTable->setIndicator(0, timetable::kResetDate);
    ui.timetableTitleWidget->setIndicator(0, timetable::kResetDate);
    ui.saTimeTable->clearTimetable();
    ui.timetableTitleWidget->clearTimetable();

    const SITE_DB_ITEM* site = SiteTree::siteOf(ui.siteListWidget->currentItem());
    if (!site || !currentFrame)
        return;
    if (currentFrame->getMode() == kelvolimits::kPlaybackMode) {
        // In playback mode, every frame that holds only this site gives it up, the current frame
        // included, and the current frame then connects the site with -1.
        for (CDisplayFrame* frame : qAsConst(frameList)) {
            if (frame->singleSiteId() != site->id)
                continue;
            // Each frame that gives the site up stops its tour, or the tour brings it back.
            frame->stopSequence();
            frame->disconnectAll();
            frame->releaseAllSites();
        }
        currentFrame->connectSite(site->id, -1);
    }
    setupControlPanel(kelvolimits::kPlaybackMode);
    // The calendar is set to today once more after the panel setup.
    ui.cwTtCalendar->setSelectedDate(QDate::currentDate());
}

void Kelvo::slotButtonTTpre()
{
    // The grid and its title are moved together so they stay aligned.
    ui.saTimeTable->movePrev();
    ui.timetableTitleWidget->movePrev();
}

void Kelvo::slotButtonTTnext()
{
    ui.saTimeTable->moveNext();
    ui.timetableTitleWidget->moveNext();
}
