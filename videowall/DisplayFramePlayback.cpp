// Playback commands of a mode-1 frame: one operator command goes to every open site.
#include "videowall/DisplayFrame.h"

#include <QDateTimeEdit>

#include <thread>

namespace {
// The mode value the playback commands below accept; in any other mode each of them returns at
// once, with 0 or false where it returns a value.
constexpr int kPlaybackMode = 1;
} // namespace

void CDisplayFrame::showPlaybackWait()
{
    // Only a frame whose focused model group is vendor-drawn shows the waiting message and starts
    // the goto timer. slotGotoTimer later closes the message and stops that timer.
    if (!WallLimits::IsVendorDrawn(getFocusedModelGroup()))
        return;
    showWaitingMsg();
    m_gotoTimer.start(WallLimits::kGotoInterval);
}

void CDisplayFrame::timeGoto()
{
    if (m_mode != kPlaybackMode)
        return;
    showPlaybackWait();
    // Without a date editor the request carries zeros for year, month and day, because an invalid
    // QDate reports 0 for each. Without a time editor it carries midnight.
    const QDate date = m_dateEdit ? m_dateEdit->date() : QDate();
    const QTime time = m_timeEdit ? m_timeEdit->time() : QTime(0, 0);
    // The commands loop over the vector from siteListCopy, not over m_siteList, which the other
    // methods here read only while holding m_siteListLock.
    for (ISite* site : siteListCopy())
        site->RequestTimeGoto(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                              time.second());
}

void CDisplayFrame::playForward()
{
    if (m_mode != kPlaybackMode)
        return;
    showPlaybackWait();
    for (ISite* site : siteListCopy())
        site->PlayForward();
}

void CDisplayFrame::playBackward()
{
    if (m_mode != kPlaybackMode)
        return;
    showPlaybackWait();
    for (ISite* site : siteListCopy())
        site->PlayBackward();
}

int CDisplayFrame::gotoFirstRecord()
{
    if (m_mode != kPlaybackMode)
        return 0;
    showPlaybackWait();
    // Every site is asked, but only the last site's answer is kept and returned. With no sites the
    // result stays 0.
    int date = 0;
    for (ISite* site : siteListCopy())
        date = site->GotoFirstRecord();
    return date;
}

int CDisplayFrame::gotoLastRecord()
{
    if (m_mode != kPlaybackMode)
        return 0;
    showPlaybackWait();
    int date = 0;
    for (ISite* site : siteListCopy())
        date = site->GotoLastRecord();
    return date;
}

void CDisplayFrame::stepForward()
{
    if (m_mode != kPlaybackMode)
        return;
    // Stepping and pause (below) skip showPlaybackWait, so they raise no waiting message and start
    // no goto timer.
    for (ISite* site : siteListCopy())
        site->StepForward();
}

void CDisplayFrame::stepBackward()
{
    if (m_mode != kPlaybackMode)
        return;
    for (ISite* site : siteListCopy())
        site->StepBackward();
}

void CDisplayFrame::setPlaySpeed(int index)
{
    if (m_mode != kPlaybackMode)
        return;
    showPlaybackWait();
    for (ISite* site : siteListCopy())
        site->SetPlaySpeed(index);
}

void CDisplayFrame::pause()
{
    if (m_mode != kPlaybackMode)
        return;
    for (ISite* site : siteListCopy())
        site->Pause();
}

void CDisplayFrame::requestTimeGoto(int year, int month, int day, int hour, int min, int sec)
{
    if (m_mode != kPlaybackMode)
        return;
    showPlaybackWait();
    // The seek is not sent to the sites here; it is handed to signalRequestTimegoto with the same
    // six fields.
    emit signalRequestTimegoto(year, month, day, hour, min, sec);
}

void CDisplayFrame::slotRequestTimegoto(int _year, int _month, int _day, int _hour, int _min,
                                        int _sec)
{
    // The site list is copied before the sleep, so a site opened during the pause does not receive
    // this seek.
    const std::vector<ISite*> sites = siteListCopy();
    // The recorders drop a seek that follows a stop too closely.
    std::this_thread::sleep_for(m_timeGotoPause);
    for (ISite* site : sites)
        site->RequestTimeGoto(_year, _month, _day, _hour, _min, _sec);
}

void CDisplayFrame::getPlayDirection(int* direction)
{
    *direction = WallLimits::kPlayForward;
    const CELLINFO* cell = focusedCell();
    if (cell && cell->site)
        cell->site->GetPlayDirection(direction);
}

void CDisplayFrame::getPlaySpeed(int* speed)
{
    *speed = WallLimits::kPlaySpeedNormal;
    const CELLINFO* cell = focusedCell();
    if (cell && cell->site)
        cell->site->GetPlaySpeed(speed);
}

bool CDisplayFrame::getPlayTime(int* year, int* month, int* day, int* hour, int* min, int* sec)
{
    ISite* first = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        // Picks the first entry that has a site while holding the lock, then asks that site for
        // its time after the lock is released. Returns false when no entry has a site.
        for (const SITEENTRY* entry : m_siteList) {
            if (entry->site) {
                first = entry->site.get();
                break;
            }
        }
    }
    return first && first->GetPlayTime(year, month, day, hour, min, sec);
}

bool CDisplayFrame::requestTimetable(int yyyymmdd)
{
    if (m_mode != kPlaybackMode)
        return false;
    const std::vector<ISite*> sites = siteListCopy();
    // Only the first site is asked. In playback mode the result is true even with no site, so true
    // means only that the mode check passed.
    if (!sites.empty() && sites.front())
        sites.front()->RequestTimetable(yyyymmdd);
    return true;
}

bool CDisplayFrame::requestCalendar(int yyyymmdd)
{
    if (m_mode != kPlaybackMode)
        return false;
    const std::vector<ISite*> sites = siteListCopy();
    if (!sites.empty() && sites.front())
        sites.front()->RequestCalendar(yyyymmdd);
    return true;
}

// The two copies below only copy data the site already holds, so they may run under the lock.
void CDisplayFrame::getTimetable(TIMETABLEDATA* out)
{
    std::unique_lock<std::mutex> lock(m_siteListLock);
    // Unlike getPlayTime, this looks only at the first entry; when that entry has no site, nothing
    // is copied even if a later entry has one.
    if (!m_siteList.isEmpty() && m_siteList.first()->site)
        m_siteList.first()->site->GetTimetable(out);
}

void CDisplayFrame::getCalendar(CALENDARDATA* out)
{
    std::unique_lock<std::mutex> lock(m_siteListLock);
    if (!m_siteList.isEmpty() && m_siteList.first()->site)
        m_siteList.first()->site->GetCalendar(out);
}

int CDisplayFrame::getCalendarChannelCount()
{
    const std::vector<ISite*> sites = siteListCopy();
    // Returns 0 when there is no site.
    return !sites.empty() && sites.front() ? sites.front()->GetCalendarChannelCount() : 0;
}

void CDisplayFrame::onTimetableReady()
{
    emit signalsReceiveTimetable();
}

void CDisplayFrame::onCalendarReady()
{
    emit signalsReceiveCalendar();
}

void CDisplayFrame::slotGotoTimer()
{
    // Each tick looks for m_awaitedSite in the site list under the lock. While that site is listed
    // and its request is unfinished, the message stays open. Otherwise the message is closed and
    // the timer stopped. A null or vanished m_awaitedSite counts as not found, and a vanished one
    // is also cleared.
    bool found = false;
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(m_siteListLock);
        for (const SITEENTRY* entry : m_siteList) {
            if (m_awaitedSite && entry->site.get() == m_awaitedSite) {
                found = true;
                done = entry->site->IsRequestDone();
                break;
            }
        }
    }
    if (found && !done)
        return;
    closeWaitingMsg();
    if (!found)
        m_awaitedSite = nullptr;
    m_gotoTimer.stop();
}
