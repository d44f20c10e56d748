/*
 * Drives a TVT recorder through the vendor NET_SDK. It keeps one log-in id, one PLAYITEM per
 * opened channel holding that channel's live or playback handle, and uses find-next searches to
 * fill the day map, the calendar and the start position. openWorker logs in, checks the channel
 * count, opens each masked channel and then, in playback mode, asks for both maps. timeGotoWorker
 * restarts each channel's playback for a seek, and endRead joins the workers, stops every handle,
 * logs out and frees the calendar.
 */
#include "sites/TvtSite.h"

#include "media/IScreenManager.h"
#include "platform/DebugOutput.h"
#include "platform/vendor/VendorBackend.h"
#include "sites/SiteLimits.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Converts to the SDK layout, which counts the month from 0 and the year from 1900: year 2000
// becomes 100 and month 3 becomes 2.
TVT_TIME toTvt(const VENDORTIME& t)
{
    TVT_TIME out{};
    out.second = static_cast<uint8_t>(t.second);
    out.minute = static_cast<uint8_t>(t.minute);
    out.hour = static_cast<uint8_t>(t.hour);
    out.day = static_cast<uint8_t>(t.day);
    out.month = static_cast<uint8_t>(t.month - 1);
    out.year = static_cast<uint16_t>(t.year - 1900);
    return out;
}

VENDORTIME fromTvt(const TVT_TIME& t)
{
    VENDORTIME out;
    out.year = t.year + 1900;
    out.month = t.month + 1;
    out.day = t.day;
    out.hour = t.hour;
    out.minute = t.minute;
    out.second = t.second;
    return out;
}

void onTvtException(uint32_t message, int32_t, int32_t, void*)
{
    debugOutput("Larch ************* Exception ************* (%d) \r\n", static_cast<int>(message));
}

// These do nothing; they exist only to be registered with the SDK for live data and drawing.
void onTvtLiveData(int32_t, uint32_t, uint8_t*, uint32_t, void*) {}

void onTvtDraw(int32_t, void*, void*) {}

// Runs a find-next enumeration until its end or a failure; a recorder that never ends it is
// cut off after a generous count.
template <class Next, class Use> void enumerate(Next next, Use use)
{
    // next() runs before use(), so use() always sees the latest successful answer; a first failure
    // means use() is never called.
    for (int i = 0; i < VendorSiteLimits::kMaxSearchRecords; ++i) {
        if (!next())
            return;
        use();
    }
}

} // namespace

CTvtSite::CTvtSite()
{
    typeId = SITETYPE_TVT;
}

CTvtSite::~CTvtSite()
{
    joinAllWorkers();
}

bool CTvtSite::IsRecordResult(std::int32_t result)
{
    // A result is a record only when it is non-negative and is neither end-of-search code.
    return result != TVT_FIND_NO_MORE && result != TVT_FIND_NOTHING && result >= 0;
}

void CTvtSite::Init(INetworkService*)
{
    NET_SDK_Init();
    NET_SDK_SetConnectTime(1000, 1);
    NET_SDK_SetReconnect(5000, 1);
    resetSessionState();
}

void CTvtSite::Destroy()
{
    // Stream workers are joined before NET_SDK_Cleanup, so none calls into the SDK after cleanup.
    joinStreamWorkers();
    trace("Larch >>>>>>>>>>>>>>>> Destroy()\r\n");
    NET_SDK_Cleanup();
}

std::int32_t CTvtSite::playBack(std::int32_t loginId, int channel, const VENDORTIME& begin)
{
    const uint32_t channels[1] = {static_cast<uint32_t>(channel)};
    const ZUX2_NATIVE_WINDOW windows[1] = {windowOf(channel)};
    // Plays from begin to 23:59:59 of the same day, one channel per call.
    VENDORTIME end = begin;
    end.hour = 23;
    end.minute = 59;
    end.second = 59;
    const TVT_TIME from = toTvt(begin), to = toTvt(end);
    return NET_SDK_PlayBackByTime(loginId, channels, 1, &from, &to, windows);
}

void CTvtSite::openWorker()
{
    trace("Larch >>>>>>>>>>>>>>>> Open_T()\r\n");
    // A copy of the parameters, because positionStart may move its date and time.
    OPENSITEPARAM p = params();
    if (p.mode != SITEMODE_LIVE && p.mode != SITEMODE_PLAYBACK) {
        // No owner asks a TVT site for logs or alarms; logging in for them only leaked it.
        qWarning("TVT site %s: mode %d is not served", p.name.c_str(), p.mode);
        m_requestDone = true;
        return;
    }
    // The calendar is sized before the log-in, so it exists even when the open fails; endRead
    // frees it.
    allocateCalendar(p.channelCount);

    const auto started = Clock::now();
    TVT_DEVICE_INFO info{};
    const std::int32_t loginId =
        NET_SDK_Login(p.host.c_str(), static_cast<std::uint16_t>(p.port & 0xFFFF), p.userId.c_str(),
                      p.password.c_str(), &info);
    if (loginId < 0) {
        trace("Larch >>>>>>>>>>>>>>>> Open_T() return;\r\n");
        qWarning("TVT site %s: the log-in was refused%s", p.name.c_str(),
                 tvtSdkAvailable() ? "" : " (the TVT SDK is not available on this system)");
        // Each return sets m_requestDone, failures included.
        m_requestDone = true;
        return;
    }
    m_loginId = loginId;
    // Local plus network inputs must equal the configured count: 8 + 8 against 16 passes, while 8
    // + 4 against 16 stops here.
    if (info.localVideoInputs + info.networkVideoInputs != p.channelCount) {
        trace("Larch >>>>>>>>>>>>>>>> Open_T() Channel number varies.. return;\r\n");
        qWarning("TVT site %s: the recorder has %d channels, not %d", p.name.c_str(),
                 info.localVideoInputs + info.networkVideoInputs, p.channelCount);
        m_requestDone = true;
        return; // logged in until EndRead
    }
    NET_SDK_SetSDKMessageCallBack(0, nullptr, &onTvtException, nullptr);
    trace("Larch open >>>>>>>>>>>>>>>> 1 (%d)\r\n", msSince(started));
    trace("Larch open >>>>>>>>>>>>>>>> 2 (%d)\r\n", msSince(started));
    if (p.mode == SITEMODE_PLAYBACK) {
        // Moves the start into recorded time before playback opens, and stores the result in
        // m_param under the item lock so later readers see the adjusted position.
        positionStart(&p);
        std::lock_guard<std::mutex> hold(m_itemLock);
        m_param.date = p.date;
        m_param.time = p.time;
    }
    trace("Larch open >>>>>>>>>>>>>>>> 3 (%d)\r\n", msSince(started));

    const VENDORTIME start = VENDORTIME::FromParam(p.date, p.time);
    const int count = clampCount(p.channelCount);
    for (int n = 0; n < count; ++n) {
        if (!inMask(p.channelMask, n))
            continue;
        // Each masked channel gets an item even when its open fails, so seeks and endRead find the
        // failed handle as negative.
        auto item = std::make_unique<PLAYITEM>();
        item->site = this;
        item->channel = n;
        item->cell = findCell(p, n);
        std::int32_t handle = -1;
        if (p.mode == SITEMODE_LIVE) {
            TVT_LIVE_REQUEST request{};
            request.channel = static_cast<uint32_t>(n);
            request.streamType = 1; // every open asks for the second stream
            // A channel without a cell gets window 0.
            zux2_put_window(request.window, item->cell ? windowOf(n) : 0);
            handle = NET_SDK_LivePlay(loginId, &request, &onTvtLiveData, this);
        } else {
            handle = playBack(loginId, n, start);
        }
        item->handle = handle;
        {
            std::lock_guard<std::mutex> hold(m_itemLock);
            m_items.push_back(std::move(item));
        }
        if (handle < 0) {
            if (p.mode == SITEMODE_LIVE) {
                // A refused live stream ends the open: later channels stay unopened.
                m_requestDone = true;
                return;
            }
            // A refused playback channel gets no draw callback and no start, and its item keeps a
            // handle below 0.
            continue;
        }
        NET_SDK_RegisterDrawFun(handle, &onTvtDraw, this);
        if (p.mode == SITEMODE_PLAYBACK)
            NET_SDK_PlayBackControl(handle, TVT_PLAY_START, 0, nullptr);
    }
    trace("Larch open >>>>>>>>>>>>>>>> 4 (%d)\r\n", msSince(started));
    // Connected before the maps are asked for: their workers serve connected sites only.
    m_connected = true;
    if (p.mode == SITEMODE_PLAYBACK) {
        RequestTimetable(p.date);
        RequestCalendar(p.date);
    }
    trace("Larch open >>>>>>>>>>>>>>>> 5 (%d)\r\n", msSince(started));
    m_requestDone = true;
    trace("Larch open >>>>>>>>>>>>>>>> Open()_end\r\n");
}

void CTvtSite::positionStart(OPENSITEPARAM* p)
{
    // start is the requested time in seconds; if it cannot be converted, the parameters stay as
    // given.
    std::int64_t start = 0;
    if (!VENDORTIME::FromParam(p->date, p->time).ToSeconds(&start))
        return;
    const TVT_TIME dayBegin = toTvt(VENDORTIME::FromParam(p->date, 0));
    const TVT_TIME dayEnd = toTvt(VENDORTIME::FromParam(p->date, 235959));
    const int count = clampCount(p->channelCount);
    for (int n = 0; n < count; ++n) {
        if (!inMask(p->channelMask, n))
            continue;
        const std::int32_t search = NET_SDK_FindTime(m_loginId, n, &dayBegin, &dayEnd);
        if (search <= 0)
            continue;
        TVT_REC_INTERVAL last{};
        TVT_REC_INTERVAL answer{};
        // Only the day's last interval is kept.
        enumerate([&] { return IsRecordResult(NET_SDK_FindNextTime(search, &answer)); },
                  [&] { last = answer; });
        NET_SDK_FindTimeClose(search);
        std::int64_t b = 0, e = 0;
        if (!fromTvt(last.begin).ToSeconds(&b) || !fromTvt(last.end).ToSeconds(&e))
            continue;
        // Each channel can move start. Before the last interval's begin, it jumps to that begin;
        // after its end, it goes to 300 seconds before the end. Example: with a last interval of
        // 11:00-12:00, a start of 10:00 becomes 11:00 and a start of 13:00 becomes 11:55. Later
        // channels act on the value already moved.
        if (start < b)
            start = b;
        else if (e < start)
            start = e - 300;
    }
    const VENDORTIME s = VENDORTIME::FromSeconds(start);
    p->date = s.Date();
    p->time = s.Time();
}

void CTvtSite::reqTimetable(int date)
{
    if (!m_connected)
        return;
    trace("Larch =================== Larch reqTimetable start ==================== \r\n");
    const OPENSITEPARAM p = params();
    // The map is cleared before searching, so a live site or a failed search still reports an
    // empty map.
    resetTimetable(dayMapCount(p.channelCount));
    if (p.mode == SITEMODE_PLAYBACK) {
        const TVT_TIME dayBegin = toTvt(VENDORTIME::FromParam(date, 0));
        const TVT_TIME dayEnd = toTvt(VENDORTIME::FromParam(date, 235959));
        const int count = clampCount(p.channelCount);
        for (int n = 0; n < count; ++n) {
            if (!inMask(p.channelMask, n))
                continue;
            const std::int32_t search = NET_SDK_FindTime(m_loginId, n, &dayBegin, &dayEnd);
            if (search <= 0)
                continue;
            TVT_REC_INTERVAL answer{};
            // The item lock is held while minutes are written into m_timetable.
            std::lock_guard<std::mutex> hold(m_itemLock);
            enumerate([&] { return IsRecordResult(NET_SDK_FindNextTime(search, &answer)); },
                      [&] {
                          // An interval ending on an earlier hour than it began marks nothing;
                          // the intervals' dates are not looked at.
                          if (answer.begin.hour > answer.end.hour)
                              return;
                          // Minutes are marked 2 from the begin minute up to, but not including,
                          // the end minute: 01:30-02:00 marks minutes 90 to 119 for channel n.
                          const int first = answer.begin.hour * 60 + answer.begin.minute;
                          const int last = answer.end.hour * 60 + answer.end.minute;
                          for (int m = std::max(0, first); m < last && m < kTimetableMinutes; ++m)
                              m_timetable.minutes[m][n] = 2;
                      });
            NET_SDK_FindTimeClose(search);
        }
    }
    raiseTimetableReady();
    trace("Larch =================== Larch reqTimetable end ==================== \r\n");
}

void CTvtSite::reqCalendar(int date)
{
    if (!m_connected)
        return;
    {
        std::lock_guard<std::recursive_mutex> hold(m_calendarLock);
        const int year = date / 10000, month = date / 100 % 100;
        // The search runs only when the year can be prepared, the month is in 1..12 and its bit in
        // m_calendarMonths is not yet set; month 3 tests bit 2.
        if (prepareCalendarYear(year) && month >= 1 && month <= 12 &&
            !(m_calendarMonths & (1u << (month - 1)))) {
            const std::int32_t search = NET_SDK_FindRecDate(m_loginId);
            if (search > 0) {
                TVT_REC_DATE answer{};
                enumerate([&] { return IsRecordResult(NET_SDK_FindNextRecDate(search, &answer)); },
                          [&] {
                              if (answer.year == year) {
                                  // The day is marked alike for every calendar channel.
                                  for (int n = 0; n < m_calendarCount; ++n)
                                      markCalendarDay(n, answer.month, answer.day, 2);
                              }
                              // The search is not per month: the year counts as loaded.
                              m_calendarYear = year;
                              m_calendarMonths = 0xFFF;
                          });
                NET_SDK_FindRecDateClose(search);
            }
        }
    }
    // Ready is raised even when no search ran, for example for a month already loaded.
    raiseCalendarReady();
    trace("Larch =================== Larch reqCalendar end ==================== \r\n");
}

void CTvtSite::timeGotoWorker(VENDORTIME to)
{
    trace("Larch >>>>>>>>>>>>>>>>>> RequestTimeGoto 1 \r\n");
    // A non-negative result means the goto was handled by a reopen, and the per-channel seek below
    // is skipped.
    const int reopenMs = reopenAtOtherDay(to, false);
    if (reopenMs >= 0) {
        trace("Larch >>>>>>>>>>>>>>>>>>>>> Larch TimeGoto OPEN (%d) <<<<<<<<<<<<<<<<<<\r\n",
              reopenMs);
        return;
    }
    trace("Larch >>>>>>>>>>>>>>>>>> RequestTimeGoto 2 \r\n");
    const auto started = Clock::now();
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        for (const auto& item : m_items) {
            if (m_param.mode != SITEMODE_PLAYBACK || item->handle < 0) {
                std::this_thread::sleep_for(VendorSiteLimits::kChannelPause);
                continue; // a refused channel must not stall the others
            }
            // The old playback is stopped and released before a new one starts at the target time.
            // The new handle replaces the old one even when it is negative, so later seeks skip
            // that channel.
            NET_SDK_PlayBackControl(item->handle, TVT_PLAY_STOP, 0, nullptr);
            NET_SDK_StopPlayBack(item->handle);
            // The window of the channel's cell, taken by the owner's last Open.
            item->handle = playBack(m_loginId, item->channel, to);
            if (item->handle >= 0 &&
                NET_SDK_PlayBackControl(item->handle, TVT_PLAY_START, 0, nullptr))
                std::this_thread::sleep_for(VendorSiteLimits::kChannelPause);
        }
    }
    m_requestDone = true;
    trace("Larch >>>>>>>>>>>>>>>>>>>>> Larch SEARCH (%d) <<<<<<<<<<<<<<<<<<\r\n", msSince(started));
}

void CTvtSite::playWorker(bool forward)
{
    // Nothing reaches the recorder: the family has no direction or speed control.
    m_direction = forward ? PLAYDIRECTION_FORWARD : PLAYDIRECTION_BACKWARD;
    m_requestDone = true;
}

bool CTvtSite::GetPlayTime(int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    // Reads a playback handle's on-screen time through playPosition. A failed read reports false
    // to playPosition, yet GetPlayTime itself always returns true.
    playPosition(
        [](std::int32_t handle, VENDORTIME* time) {
            TVT_TIME raw{};
            if (!NET_SDK_GetPlayBackOsdTime(handle, &raw))
                return false;
            *time = fromTvt(raw);
            return true;
        },
        year, month, day, hour, minute, second);
    return true;
}

void CTvtSite::changeStreamNum(int stream, int channel)
{
    // Only live sites switch streams; in other modes the call changes nothing.
    if (params().mode != SITEMODE_LIVE)
        return;
    SetStreamNum(stream, channel);
    std::lock_guard<std::mutex> hold(m_itemLock);
    for (const auto& item : m_items) {
        // Only the first item showing this channel in a cell is restarted.
        if (!item->cell || item->cell->channel != channel)
            continue;
        NET_SDK_StopLivePlay(item->handle);
        std::this_thread::sleep_for(VendorSiteLimits::kChannelPause);
        TVT_LIVE_REQUEST request{};
        request.channel = static_cast<uint32_t>(item->cell->channel);
        // The table holds 1 for main and 2 for sub, and the SDK type is one less; a value of 0 or
        // below gives 0.
        request.streamType = static_cast<uint32_t>(std::max(0, m_param.streamTable[channel] - 1));
        const int window =
            m_screenManager ? m_screenManager->GetScreenWindow(item->cell->screenId) : 0;
        zux2_put_window(request.window, ZUX2_NATIVE_WINDOW(static_cast<std::uint32_t>(window)));
        item->handle = NET_SDK_LivePlay(m_loginId, &request, &onTvtLiveData, this);
        qDebug("Larch >>>>>>>>> changeStreamNum(%d) mode(%d)\r\n", request.channel,
               request.streamType);
        // A refused restart sets m_requestDone and leaves the negative handle in the item.
        if (item->handle < 0)
            m_requestDone = true;
        else
            NET_SDK_RegisterDrawFun(item->handle, &onTvtDraw, this);
        return;
    }
}

void CTvtSite::EndRead()
{
    endRead(false);
}

void CTvtSite::endRead(bool fromWorker)
{
    trace("Larch >>>>>>>>>>>>>>>> EndRead() 1 \r\n");
    // The goto worker is joined only for outside calls, so a worker calling endRead does not join
    // its own thread.
    if (!fromWorker)
        joinWorker(kGotoWorker);
    joinWorker(kPlayWorker);
    joinWorker(kOpenWorker);
    trace("Larch >>>>>>>>>>>>>>>> EndRead() 2 \r\n");
    const int mode = params().mode;
    std::vector<std::unique_ptr<PLAYITEM>> items;
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        // Items are swapped out under the lock and stopped outside it, so SDK stop calls never run
        // while m_itemLock is held.
        items.swap(m_items);
    }
    for (const auto& item : items) {
        if (item->handle < 0)
            continue;
        // The mode picks the stop call, so each handle is stopped the way it was opened.
        if (mode == SITEMODE_PLAYBACK)
            NET_SDK_StopPlayBack(item->handle);
        else
            NET_SDK_StopLivePlay(item->handle);
    }
    trace("Larch >>>>>>>>>>>>>>>> EndRead() 3 \r\n");
    if (m_alarmHandle != -1) {
        NET_SDK_CloseAlarmChan(m_alarmHandle);
        m_alarmHandle = -1;
    }
    // Logout runs only after a real log-in; the id and the connected flag are reset either way.
    if (m_loginId >= 0)
        NET_SDK_Logout(m_loginId);
    m_loginId = -1;
    m_connected = false;
    freeCalendar();
    trace("Larch >>>>>>>>>>>>>>>> EndRead() 4 \r\n");
}
