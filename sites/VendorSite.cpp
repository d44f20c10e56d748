/*
 * Shared machinery for vendor-drawn sites: conversions between packed yyyymmdd/hhmmss integers,
 * broken-down times and epoch seconds; one thread slot per kind of blocking request; the Open path
 * that builds a per-channel window table from the owner's cells before starting the family's open
 * worker; the minute day map and the hour-resolution calendar block that family workers fill
 * through markSpan and markCalendarDay and the owner reads back; and callbacks raised from copies
 * of the parameters. m_itemLock guards items, parameters and day map, and m_calendarLock guards
 * the calendar. GetCalendar takes the item lock while holding the calendar lock, so that order
 * must be kept. The calendar is only written after allocateCalendar has sized it.
 */
#include "sites/VendorSite.h"

#include "media/IScreenManager.h"
#include "platform/DebugOutput.h"
#include "sites/SiteLimits.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d)
{
    // March becomes month 0 of the computational year, so the leap day falls at its end. Trace for
    // the epoch day: m=1 moves y to 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    // Floor division, so negative years land in the era below rather than rounding toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months 3..12 map to 0..9 and 1..2 map to 10..11; (153*k+2)/5 gives the days before month k
    // counted from March.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(int year, int month)
{
    // month must be 1..12. ToSeconds checks that before calling, through the short-circuit of its
    // condition.
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: years divisible by 100 are leap only when divisible by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

// No validation: the digits are split as given. For example, time 143005 becomes 14:30:05, and a
// date of 0 gives year, month and day 0, which ToSeconds later rejects.
VENDORTIME VENDORTIME::FromParam(int date, int time)
{
    VENDORTIME t;
    t.year = date / 10000;
    t.month = date / 100 % 100;
    t.day = date % 100;
    t.hour = time / 10000;
    t.minute = time / 100 % 100;
    t.second = time % 100;
    return t;
}

bool VENDORTIME::ToSeconds(std::int64_t* seconds) const
{
    // The month range is tested before daysInMonth, so the table is never indexed outside 0..11.
    // On false, *seconds is left unchanged.
    if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    *seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

VENDORTIME VENDORTIME::FromSeconds(std::int64_t seconds)
{
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // C++ division truncates toward zero; this turns it into floor division. For example, -1 gives
    // days -1 and rest 86399, that is 23:59:59 of the day before the epoch.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days (inverse of daysFromCivil).
    days += 719468;
    // Floor division by the 146097-day length of a 400-year era, mirroring daysFromCivil.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Removes the leap days at 4-, 100- and 400-year points so that yoe stays 0..399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    VENDORTIME t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

CVendorSite::CVendorSite() = default;

CVendorSite::~CVendorSite()
{
    // Every slot is joined before members are destroyed, so no worker thread is still running when
    // the object goes away.
    joinAllWorkers();
}

void CVendorSite::SetScreenList(std::vector<CELLINFO*>* cells, std::mutex* cellLock)
{
    // Neither pointer is owned. A null cell lock makes findCell read the list without locking.
    m_cells = cells;
    m_cellLock = cellLock;
}

void CVendorSite::SetScreenManager(IScreenManager* manager)
{
    m_screenManager = manager;
}

// ---------------------------------------------------------------------------------------------
// Workers

void CVendorSite::startWorker(Worker kind, std::function<void()> body)
{
    // The previous thread is moved out and joined outside m_workerLock, so a worker that itself
    // starts or joins workers cannot deadlock on the lock. The loop then retries, because another
    // caller may have filled the slot meanwhile.
    for (;;) {
        std::thread previous;
        {
            std::lock_guard<std::mutex> hold(m_workerLock);
            if (!m_workers[kind].joinable()) {
                m_workers[kind] = std::thread(std::move(body));
                return;
            }
            // A thread cannot join itself (std::thread::join would throw), so the running thread
            // is detached and ends on its own.
            if (m_workers[kind].get_id() == std::this_thread::get_id()) {
                // A worker restarting its own kind: let it end by itself.
                m_workers[kind].detach();
                m_workers[kind] = std::thread(std::move(body));
                return;
            }
            previous = std::move(m_workers[kind]);
        }
        previous.join();
    }
}

void CVendorSite::joinWorker(Worker kind)
{
    std::thread previous;
    {
        std::lock_guard<std::mutex> hold(m_workerLock);
        // Called from the slot's own thread this returns at once; joining would be self-deadlock.
        if (!m_workers[kind].joinable() || m_workers[kind].get_id() == std::this_thread::get_id())
            return;
        previous = std::move(m_workers[kind]);
    }
    previous.join();
}

void CVendorSite::joinStreamWorkers()
{
    // Go-to first, because a go-to worker can reopen and start an open worker.
    joinWorker(kGotoWorker);
    joinWorker(kPlayWorker);
    joinWorker(kOpenWorker);
}

void CVendorSite::joinAllWorkers()
{
    joinStreamWorkers();
    // Repeats the stream slots harmlessly: they are already empty after joinStreamWorkers.
    for (int kind = 0; kind < kWorkerCount; ++kind)
        joinWorker(static_cast<Worker>(kind));
}

void CVendorSite::startOpen()
{
    startWorker(kOpenWorker, [this] { openWorker(); });
}

// ---------------------------------------------------------------------------------------------
// Opening

CELLINFO* CVendorSite::findCell(const OPENSITEPARAM& param, int channel)
{
    // cellIndex of -1 means find by the cell's channel field; any other value is a list index,
    // bounds-checked. The returned pointer is used after the cell lock is released.
    if (!m_cells || channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return nullptr;
    // Stays an empty lock when the owner gave no mutex.
    std::unique_lock<std::mutex> hold;
    if (m_cellLock)
        hold = std::unique_lock<std::mutex>(*m_cellLock);
    const int index = param.cellIndex[channel];
    if (index == -1) {
        for (CELLINFO* cell : *m_cells) {
            if (cell && cell->channel == channel)
                return cell;
        }
        return nullptr;
    }
    if (index < 0 || index >= static_cast<int>(m_cells->size()))
        return nullptr;
    return (*m_cells)[static_cast<size_t>(index)];
}

ZUX2_NATIVE_WINDOW CVendorSite::windowOf(int channel)
{
    // 0 is the "no window" value for channels outside the table.
    if (channel < 0 || channel >= static_cast<int>(m_windows.size()))
        return 0;
    return m_windows[static_cast<size_t>(channel)];
}

void CVendorSite::Open(OPENSITEPARAM* param)
{
    trace("%s >>>>>>>>>>>>>>>> Open() 1 \r\n", traceWord());
    // A go-to worker may be re-opening: it finishes before this open replaces it.
    joinWorker(kGotoWorker);
    joinWorker(kOpenWorker);
    trace("%s >>>>>>>>>>>>>>>> Open() 2 \r\n", traceWord());
    m_connected = false;
    // An earlier success must not end the wait for this open.
    m_requestDone = false;
    OPENSITEPARAM copy;
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        // Reopen passes &m_param itself, so the self-copy is skipped.
        if (param != &m_param)
            m_param = *param;
        copy = m_param;
    }
    // For other modes the window table keeps whatever the previous Open built.
    if (copy.mode == SITEMODE_LIVE || copy.mode == SITEMODE_PLAYBACK) {
        const int count = clampCount(copy.channelCount);
        // Every entry starts at 0, and channels that are masked out or have no cell or screen
        // manager keep it.
        m_windows.assign(static_cast<size_t>(count), 0);
        for (int n = 0; n < count; ++n) {
            if (!inMask(copy.channelMask, n))
                continue;
            const CELLINFO* cell = findCell(copy, n);
            if (cell && m_screenManager) {
                // X11 window ids fit 32 bits: widen without sign extension.
                m_windows[static_cast<size_t>(n)] = ZUX2_NATIVE_WINDOW(
                    static_cast<std::uint32_t>(m_screenManager->GetScreenWindow(cell->screenId)));
            }
        }
    }
    startOpen();
}

void CVendorSite::Reopen()
{
    Open(&m_param);
}

OPENSITEPARAM CVendorSite::params()
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    return m_param;
}

int CVendorSite::clampCount(int count)
{
    // Negative counts become 0 and large ones stop at kMaxChannels.
    return std::max(0, std::min(count, NetworkLimits::kMaxChannels));
}

int CVendorSite::dayMapCount(int channelCount) const
{
    // A fixed 16 would hide channels 17 and up.
    return std::max(VendorSiteLimits::kMinDayMapChannels, clampCount(channelCount));
}

std::vector<std::pair<int, std::int32_t>> CVendorSite::PlayItems()
{
    std::vector<std::pair<int, std::int32_t>> out;
    std::lock_guard<std::mutex> hold(m_itemLock);
    for (const auto& item : m_items)
        out.emplace_back(item->channel, item->handle);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Requests

void CVendorSite::RequestTimeGoto(int year, int month, int day, int hour, int minute, int second)
{
    m_requestDone = false;
    VENDORTIME to;
    to.year = year;
    to.month = month;
    to.day = day;
    to.hour = hour;
    to.minute = minute;
    to.second = second;
    // The time is captured by value, so the worker does not depend on the caller's arguments.
    startWorker(kGotoWorker, [this, to] { timeGotoWorker(to); });
}

void CVendorSite::RequestTimetable(int date)
{
    startWorker(kTimetableWorker, [this, date] { reqTimetable(date); });
}

void CVendorSite::RequestCalendar(int date)
{
    startWorker(kCalendarWorker, [this, date] { reqCalendar(date); });
}

void CVendorSite::PlayForward()
{
    m_requestDone = false;
    startWorker(kPlayWorker, [this] { playWorker(true); });
}

void CVendorSite::PlayBackward()
{
    m_requestDone = false;
    startWorker(kPlayWorker, [this] { playWorker(false); });
}

void CVendorSite::SetPlaySpeed(int speedIndex)
{
    // Out-of-range indices are ignored without touching the done flag.
    if (speedIndex < 0 || speedIndex >= kPlaySpeedCount)
        return;
    m_requestDone = false;
    m_speedIndex = speedIndex;
    if (speedIndex > kSpeedPaused)
        PlayForward();
    else if (speedIndex < kSpeedPaused)
        PlayBackward();
    else
        Pause();
    m_requestDone = true;
}

void CVendorSite::GetPlayDirection(int* direction)
{
    if (direction)
        *direction = m_direction;
}

void CVendorSite::GetPlaySpeed(int* speedIndex)
{
    if (speedIndex)
        *speedIndex = m_speedIndex;
}

int CVendorSite::GetStreamNum(int channel)
{
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return 0;
    std::lock_guard<std::mutex> hold(m_itemLock);
    // Channels outside 0..kMaxChannels-1 report stream 0.
    return m_param.streamTable[channel];
}

void CVendorSite::SetStreamNum(int stream, int channel)
{
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return;
    std::lock_guard<std::mutex> hold(m_itemLock);
    // The stream number is stored truncated to unsigned char.
    m_param.streamTable[channel] = static_cast<unsigned char>(stream);
}

void CVendorSite::CloseChannel(int channel)
{
    EndRead();
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        // Only channels 0..31 have a bit in the 32-bit mask; other channels are reopened
        // unchanged.
        if (channel >= 0 && channel < 32)
            m_param.channelMask &= ~(1u << channel);
    }
    // Reopen reuses the stored parameters and window table with the channel's bit cleared.
    Reopen();
}

bool CVendorSite::IsIdle()
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    return m_items.empty();
}

void CVendorSite::SetAudio(int channelMask, int audioMask, int date, int time)
{
    // The site is torn down first. The new masks and start take effect only on a later Open or
    // Reopen.
    EndRead();
    Destroy();
    std::lock_guard<std::mutex> hold(m_itemLock);
    m_param.channelMask = static_cast<std::uint32_t>(channelMask);
    m_param.audioMask = static_cast<std::uint32_t>(audioMask);
    m_param.date = date;
    m_param.time = time;
}

void CVendorSite::playPosition(const std::function<bool(std::int32_t, VENDORTIME*)>& osd, int* year,
                               int* month, int* day, int* hour, int* minute, int* second)
{
    bool found = false;
    std::int64_t best = 0;
    VENDORTIME result;
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        // Forward play reports the earliest item time and any other direction the latest; items
        // with a negative handle or an unreadable or invalid time are skipped.
        const bool earliest = m_direction == PLAYDIRECTION_FORWARD;
        for (const auto& item : m_items) {
            VENDORTIME time;
            std::int64_t t = 0;
            if (item->handle < 0 || !osd(item->handle, &time) || !time.ToSeconds(&t))
                continue;
            if (!found || (earliest ? t < best : t > best)) {
                best = t;
                found = true;
            }
        }
        // With no usable item the parameters' start date and time are reported.
        result = found ? VENDORTIME::FromSeconds(best)
                       : VENDORTIME::FromParam(m_param.date, m_param.time);
    }
    int* outs[6] = {year, month, day, hour, minute, second};
    const int values[6] = {result.year, result.month,  result.day,
                           result.hour, result.minute, result.second};
    // Each output pointer may be null independently.
    for (int i = 0; i < 6; ++i) {
        if (outs[i])
            *outs[i] = values[i];
    }
}

// ---------------------------------------------------------------------------------------------
// Day map and calendar

void CVendorSite::resetSessionState()
{
    m_loginId = -1;
    m_alarmHandle = -1;
    // resetTimetable takes m_itemLock, so callers must not hold it; std::mutex is not recursive.
    resetTimetable(0);
    m_speedIndex = kSpeedForward1x;
    m_direction = PLAYDIRECTION_FORWARD;
    m_connected = false;
    m_requestDone = false;
}

void CVendorSite::resetTimetable(int count)
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    // Only the minute grid is cleared; the channel count is set to the argument.
    std::memset(m_timetable.minutes, 0, sizeof m_timetable.minutes);
    m_timetable.channelCount = count;
}

void CVendorSite::markSpan(int channel, const VENDORTIME& begin, const VENDORTIME& end, int date)
{
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return;
    std::int64_t b = 0, e = 0, dayStart = 0;
    const VENDORTIME day = VENDORTIME::FromParam(date, 0);
    if (!begin.ToSeconds(&b) || !end.ToSeconds(&e) || !day.ToSeconds(&dayStart))
        return;
    const std::int64_t dayEnd = dayStart + 86400;
    // Spans that end at or before midnight, start a day later or have zero length leave the map
    // untouched.
    if (e <= dayStart || b >= dayEnd || e <= b)
        return; // the span does not touch the day
    // Minutes count from hour and minute; seconds do not.
    const int first = b < dayStart ? 0 : begin.hour * 60 + begin.minute;
    // An end at or past the next midnight fills to the last minute of the day.
    const int last = e >= dayEnd ? kTimetableMinutes : end.hour * 60 + end.minute;
    std::lock_guard<std::mutex> hold(m_itemLock);
    for (int minute = first; minute < last && minute < kTimetableMinutes; ++minute)
        m_timetable.minutes[minute][channel] = 2;
}

void CVendorSite::GetTimetable(TIMETABLEDATA* out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> hold(m_itemLock);
    *out = m_timetable;
}

void CVendorSite::allocateCalendar(int channelCount)
{
    std::lock_guard<std::recursive_mutex> hold(m_calendarLock);
    // Already allocated: the size stays that of the first count until freeCalendar.
    if (!m_calendar.empty())
        return;
    m_calendarCount = clampCount(channelCount);
    m_calendar.assign(
        static_cast<size_t>(m_calendarCount) * VendorSiteLimits::kCalendarBytesPerChannel, 0);
}

void CVendorSite::freeCalendar()
{
    std::lock_guard<std::recursive_mutex> hold(m_calendarLock);
    m_calendar.clear();
    // shrink_to_fit releases the memory, not just the contents.
    m_calendar.shrink_to_fit();
    m_calendarCount = 0;
    m_calendarYear = 0;
    m_calendarMonths = 0;
}

bool CVendorSite::prepareCalendarYear(int year)
{
    // Takes no lock itself, so the caller must hold m_calendarLock.
    if (m_calendar.empty())
        return false;
    // Another year zeroes the block and resets year and months; the same year keeps its marks.
    if (year != m_calendarYear) {
        m_calendarYear = 0;
        m_calendarMonths = 0;
        std::fill(m_calendar.begin(), m_calendar.end(), 0);
    }
    return true;
}

void CVendorSite::markCalendarDay(int channel, int month, int day, unsigned char value)
{
    if (channel < 0 || channel >= m_calendarCount || month < 1 || month > 12 || day < 1 || day > 31)
        return;
    // Index = channel + count*(hour + 24*(day-1) + 744*(month-1)). 744 is 24*31, so each month has
    // 31 day slots. For example, channel 1 of 4, month 2, day 3, hour 5 gives 1 + 4*797 = 3189.
    for (int hour = 0; hour < 24; ++hour) {
        const size_t index = static_cast<size_t>(channel) +
                             static_cast<size_t>(m_calendarCount) *
                                 static_cast<size_t>(hour + 24 * (day - 1) + 744 * (month - 1));
        if (index < m_calendar.size())
            m_calendar[index] = value;
    }
}

void CVendorSite::GetCalendar(CALENDARDATA* out)
{
    if (!out)
        return;
    std::lock_guard<std::recursive_mutex> hold(m_calendarLock);
    // The count comes from the parameters, not m_calendarCount. params() takes m_itemLock while
    // m_calendarLock is held.
    const int count = clampCount(params().channelCount);
    out->channelCount = count;
    if (!out->data)
        return;
    // The block is the reader's own, sized by the count; the record only declares it read-only.
    auto* block = const_cast<unsigned char*>(out->data);
    const size_t bytes = static_cast<size_t>(count) * VendorSiteLimits::kCalendarBytesPerChannel;
    // The caller's block must hold count * kCalendarBytesPerChannel bytes. The copy stops at the
    // smaller of that and the stored block, so the remainder stays zero.
    std::memset(block, 0, bytes);
    std::memcpy(block, m_calendar.data(), std::min(bytes, m_calendar.size()));
}

int CVendorSite::GetCalendarChannelCount()
{
    // Unlike GetCalendar, the count is returned unclamped.
    return params().channelCount;
}

void CVendorSite::fillCalendarFromSpans(int, const void*) {}

// ---------------------------------------------------------------------------------------------
// Reports

void CVendorSite::trace(const char* format, ...) const
{
    // Debugger output, never the log file.
    if (!debugOutputListened())
        return;
    // Returns before formatting when no debugger listens.
    va_list args;
    va_start(args, format);
    debugOutputV(format, args);
    va_end(args);
}

int CVendorSite::reopenAtOtherDay(const VENDORTIME& to, bool markGoto)
{
    // Forward at 1x is set even when the go-to stays on the same day.
    m_speedIndex = kSpeedForward1x;
    m_direction = PLAYDIRECTION_FORWARD;
    VENDORTIME now;
    GetPlayTime(&now.year, &now.month, &now.day, &now.hour, &now.minute, &now.second);
    // Only the dates are compared: a go-to within the current day returns -1 without reopening.
    if (now.Date() == to.Date())
        return -1;
    const auto started = std::chrono::steady_clock::now();
    // fromWorker is true because this runs on the go-to worker, which must not join itself.
    endRead(true);
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        if (markGoto)
            m_param.gotoFlag = 1;
        m_param.date = to.Date();
        m_param.time = to.Time();
    }
    // The window table of the owner's last Open still holds: no widget is touched here.
    m_connected = false;
    startOpen();
    // Measures endRead and starting the open worker, not the open itself.
    return msSince(started);
}

int CVendorSite::msSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

void CVendorSite::raiseTimetableReady()
{
    // The callback comes from a copy, so it runs without m_itemLock held.
    MapReadyCallback callback = params().onTimetableReady;
    if (callback)
        callback();
}

void CVendorSite::raiseCalendarReady()
{
    MapReadyCallback callback = params().onCalendarReady;
    if (callback)
        callback();
}

void CVendorSite::reportError(int code, const char* text)
{
    // The error callback is likewise called from a copy of the parameters, outside the lock, with
    // the site's id.
    OPENSITEPARAM p = params();
    if (p.onErrorMessage)
        p.onErrorMessage(p.siteId, code, text);
}
