/*
 * Drives a recorder through the NET_DVR SDK calls and keeps one PLAYITEM per opened channel in
 * m_items, guarded by m_itemLock. openWorker logs in, subscribes exception and alarm handlers
 * through CHikCallbackRouter, and then branches by mode. Log search starts findLogWorker, events
 * mode sets up an alarm channel, and live or playback opens a preview or playback handle per
 * masked channel. Playback, sound, picture and saving calls walk m_items by channel, and
 * m_requestDone marks when each request has finished. endRead reverses the open: it joins the
 * workers, stops the handles, unsubscribes, closes the alarm channel, logs out and frees the
 * calendar.
 */
#include "sites/HikvisionSite.h"

#include "media/IScreenManager.h"
#include "platform/vendor/HikCallbackRouter.h"
#include "sites/SiteLimits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

// This is a field-by-field copy with no range checks. fromHik is the reverse.
HIK_TIME toHik(const VENDORTIME& t)
{
    HIK_TIME out{};
    out.year = t.year;
    out.month = t.month;
    out.day = t.day;
    out.hour = t.hour;
    out.minute = t.minute;
    out.second = t.second;
    return out;
}

VENDORTIME fromHik(const HIK_TIME& t)
{
    VENDORTIME out;
    out.year = t.year;
    out.month = t.month;
    out.day = t.day;
    out.hour = t.hour;
    out.minute = t.minute;
    out.second = t.second;
    return out;
}

// Playback control through the V40 call without an argument.
int control(std::int32_t handle, std::uint32_t code)
{
    // This is the V40 control call with no input or output buffer, for commands that take no
    // argument.
    return NET_DVR_PlayBackControl_V40(handle, code, nullptr, 0, nullptr, nullptr);
}

int seek(std::int32_t handle, const VENDORTIME& to)
{
    HIK_TIME time = toHik(to);
    // The target time goes in as the input buffer together with its size.
    return NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_SET_TIME, &time, sizeof time, nullptr,
                                       nullptr);
}

std::string format(const char* pattern, const std::string& a, const char* b = nullptr)
{
    // Text longer than 511 characters is cut. The pattern must hold one %s when b is null and two
    // when it is not.
    char text[512];
    if (b)
        std::snprintf(text, sizeof text, pattern, a.c_str(), b);
    else
        std::snprintf(text, sizeof text, pattern, a.c_str());
    return text;
}

// Draws nothing: no text over the recorder's pictures.
void onHikDraw(std::int32_t, void*, void*) {}

} // namespace

CHikvisionSite::CHikvisionSite()
{
    // The type id is fixed at construction and is never changed by the code shown.
    typeId = SITETYPE_HIKVISION;
}

CHikvisionSite::~CHikvisionSite()
{
    // Workers call the virtual halves of this class: they end before it does.
    joinAllWorkers();
    // Unsubscribing after the join means no router callback can reach the object once it is being
    // destroyed.
    unsubscribe();
}

void CHikvisionSite::Init(INetworkService*)
{
    // The SDK is initialised and its connection and reconnection timing are set before any log-in,
    // and the session state starts fresh.
    NET_DVR_Init();
    NET_DVR_SetConnectTime(2000, 1);
    NET_DVR_SetReconnect(10000, 1);
    resetSessionState();
}

void CHikvisionSite::Destroy()
{
    // Stream workers are joined before NET_DVR_Cleanup, so no worker makes an SDK call after
    // cleanup.
    joinStreamWorkers();
    trace("Cedar >>>>>>>>>>>>>>>> Destroy()\r\n");
    NET_DVR_Cleanup();
}

void CHikvisionSite::unsubscribe()
{
    // A zero id means there is no subscription, so calling this twice is harmless.
    if (m_subscription) {
        CHikCallbackRouter::instance().unsubscribe(m_subscription);
        m_subscription = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

void CHikvisionSite::openWorker()
{
    trace("Cedar >>>>>>>>>>>>>>>> Open_T()\r\n");
    // The worker reads a snapshot of the parameters, so a concurrent change cannot alter this open
    // partway through.
    OPENSITEPARAM p = params();
    allocateCalendar(p.channelCount);

    const auto started = Clock::now();
    HIK_DEVICE_INFO info{};
    const std::int32_t loginId =
        NET_DVR_Login_V30(p.host.c_str(), static_cast<std::uint16_t>(p.port & 0xFFFF),
                          p.userId.c_str(), p.password.c_str(), &info);
    if (loginId < 0) {
        trace("Cedar >>>>>>>>>>>>>>>> Open_T() return;\r\n");
        const int code = static_cast<int>(NET_DVR_GetLastError());
        const std::string text = format("%s Error: %s", p.name, NET_DVR_GetErrorMsg(nullptr));
        // m_requestDone is set on every exit path of this worker, failures included.
        m_requestDone = true;
        reportError(code, text.c_str());
        return;
    }
    // The log-in id is kept before the channel check, so that endRead logs out even after the
    // mismatch below.
    m_loginId = loginId;
    m_deviceInfo = info;
    if (info.analogChannels != p.channelCount) {
        trace("Cedar >>>>>>>>>>>>>>>> Open_T() Channel number varies.. return;\r\n");
        m_requestDone = true;
        const std::string text = format("%s Error: Channel number varies.", p.name);
        reportError(static_cast<int>(HIK_ERR_REFUSED), text.c_str());
        return; // logged in until EndRead
    }
    CHikCallbackRouter::AlarmHandler onAlarm;
    // The alarm handler is filled only in events mode. Other modes subscribe with an empty handler
    // and get only exception calls.
    if (p.mode == SITEMODE_EVENTS) {
        onAlarm = [this](int32_t command, const HIK_ALARMER&, const char* data, uint32_t length) {
            onHikAlarm(command, data, length);
        };
    }
    unsubscribe(); // an open without EndRead before it leaves no handler behind
    m_subscription = CHikCallbackRouter::instance().subscribe(
        loginId,
        [this](uint32_t type, int32_t login, int32_t handle) {
            onHikException(type, login, handle);
        },
        std::move(onAlarm));
    trace("Cedar open >>>>>>>>>>>>>>>> 1 (%d)\r\n", msSince(started));

    if (p.mode == SITEMODE_LOGSEARCH) {
        const VENDORTIME day = VENDORTIME::FromParam(p.date, p.time);
        const VENDORTIME end = VENDORTIME::FromParam(p.date, p.endTime);
        const HIK_TIME begin = toHik(day), stop = toHik(end);
        m_findHandle = NET_DVR_FindDVRLog_V30(loginId, 2, 0, 0, &begin, &stop, 0);
        // The stop flag is cleared before the worker starts, or the worker's loop could exit at
        // once.
        m_logStop = false;
        startWorker(kLogWorker, [this] { findLogWorker(); });
        return;
    }
    if (p.mode == SITEMODE_EVENTS) {
        // The handle is kept so endRead can close it. It stays -1 in other modes.
        m_alarmHandle = NET_DVR_SetupAlarmChan_V30(loginId);
        return;
    }

    trace("Cedar open >>>>>>>>>>>>>>>> 2 (%d)\r\n", msSince(started));
    const int count = clampCount(p.channelCount);
    // The vector is value-initialised, so channels outside the mask keep zeroed spans for the fill
    // calls below.
    std::vector<HIK_SPAN_RESULT> spans(static_cast<size_t>(count));
    if (p.mode == SITEMODE_PLAYBACK) {
        positionStart(&p, spans.data());
        // The positioned start replaces the date and time in the shared parameters under the item
        // lock.
        std::lock_guard<std::mutex> hold(m_itemLock);
        m_param.date = p.date;
        m_param.time = p.time;
    }
    trace("Cedar open >>>>>>>>>>>>>>>> 3 (%d)\r\n", msSince(started));

    // The start is taken from p after positionStart, so playback seeks to the adjusted time.
    const VENDORTIME start = VENDORTIME::FromParam(p.date, p.time);
    for (int n = 0; n < count; ++n) {
        if (!inMask(p.channelMask, n))
            continue;
        // Log search and events have already returned, so this drops any remaining mode without
        // making items.
        if (p.mode != SITEMODE_LIVE && p.mode != SITEMODE_PLAYBACK)
            continue;
        auto item = std::make_unique<PLAYITEM>();
        item->site = this;
        item->channel = n;
        item->cell = findCell(p, n);
        // A channel without a cell is opened with window 0.
        const ZUX2_NATIVE_WINDOW window = item->cell ? windowOf(n) : 0;
        std::int32_t handle = -1;
        if (p.mode == SITEMODE_LIVE) {
            HIK_PREVIEW_INFO preview{};
            preview.channel = n + 1;
            // A table value of 2 gives stream type 1, while 1 and 0 both give 0.
            preview.streamType = std::max(0, p.streamTable[n] - 1);
            zux2_put_window(preview.window, window);
            preview.blocked = 1;
            handle = NET_DVR_RealPlay_V40(loginId, &preview, nullptr, nullptr);
        } else {
            HIK_PLAYBACK_COND cond{};
            cond.channel = n + 1;
            cond.begin = toHik(VENDORTIME::FromParam(p.date, 0));
            // Playback opens the whole day, 000000 to 235959, and the seek below then moves to the
            // start.
            cond.end = toHik(VENDORTIME::FromParam(p.date, 235959));
            zux2_put_window(cond.window, window);
            handle = NET_DVR_PlayBackByTime_V40(loginId, &cond);
        }
        item->handle = handle;
        PLAYITEM* raw = item.get();
        {
            std::lock_guard<std::mutex> hold(m_itemLock);
            // The item is stored even when the open failed, so per-channel loops elsewhere skip a
            // negative handle. The raw pointer stays valid because endRead joins this worker
            // before it takes the items away.
            m_items.push_back(std::move(item));
        }
        if (handle < 0) {
            const int code = static_cast<int>(NET_DVR_GetLastError());
            char text[512];
            std::snprintf(text, sizeof text, "%s Error: (Ch.%02d) %s", p.name.c_str(), n + 1,
                          NET_DVR_GetErrorMsg(nullptr));
            reportError(code, text);
            continue;
        }
        NET_DVR_RigisterDrawFun(handle, &onHikDraw, nullptr);
        if (p.mode == SITEMODE_PLAYBACK) {
            // If start or seek fails, the channel keeps its item but gets no picture effect and no
            // sound.
            if (!NET_DVR_PlayBackControl(handle, HIK_PLAY_START, 0, nullptr) ||
                !seek(handle, start))
                continue;
        }
        if (raw->cell) {
            const int b = raw->cell->brightness, c = raw->cell->contrast, h = raw->cell->hue,
                      s = raw->cell->saturation;
            // Effects are sent only when at least one of the four values differs from 50.
            if (b != 50 || c != 50 || h != 50 || s != 50)
                SetVideoEffect(n, b, c, h, s);
        }
        if (inMask(p.audioMask, n))
            AudioOn(n);
    }

    trace("Cedar open >>>>>>>>>>>>>>>> 4 (%d)\r\n", msSince(started));
    if (p.mode == SITEMODE_PLAYBACK) {
        // Both tables are filled from spans that positionStart already queried, so no second span
        // inquiry is needed here.
        fillTimetableFromSpans(p.date, spans.data());
        fillCalendarFromSpans(p.date, spans.data());
    }
    trace("Cedar open >>>>>>>>>>>>>>>> 5 (%d)\r\n", msSince(started));
    // m_connected is set only after every channel is handled; reqTimetable and reqCalendar do
    // nothing until then.
    m_connected = true;
    m_requestDone = true;
}

void CHikvisionSite::positionStart(OPENSITEPARAM* p, HIK_SPAN_RESULT* spans)
{
    std::int64_t start = 0;
    // If the requested time cannot be converted, p is left as given.
    if (!VENDORTIME::FromParam(p->date, p->time).ToSeconds(&start))
        return;
    std::int64_t latestEnd = 0;                // 1970-01-01 00:00:00
    std::int64_t earliestBegin = 4102444800LL; // 2100-01-01 00:00:00
    const int count = clampCount(p->channelCount);
    for (int n = 0; n < count; ++n) {
        if (!inMask(p->channelMask, n))
            continue;
        HIK_SPAN_INQUIRY inquiry{};
        inquiry.size = sizeof inquiry;
        spans[n] = HIK_SPAN_RESULT{};
        if (!NET_DVR_InquiryRecordTimeSpan(m_loginId, static_cast<uint32_t>(n + 1), &inquiry,
                                           &spans[n]))
            continue;
        std::int64_t b = 0, e = 0;
        if (!fromHik(spans[n].begin).ToSeconds(&b) || !fromHik(spans[n].end).ToSeconds(&e))
            continue;
        // Take spans (b 1000, e 5000) and (b 2000, e 8000). With gotoFlag 0 the start follows the
        // latest end, becoming 4700 and then 7700. With gotoFlag 1 and a request of 500, the start
        // is raised to each later begin, 1000 and then 2000, and ends at 2000.
        if (latestEnd < e) {
            latestEnd = e;
            if (p->gotoFlag == 0)
                start = e - 300;
        }
        earliestBegin = std::min(earliestBegin, b);
        if (start < b)
            start = b;
    }
    // With gotoFlag set, the start is held between the earliest begin and 300 seconds before the
    // latest end.
    if (p->gotoFlag) {
        if (start < earliestBegin)
            start = earliestBegin;
        if (latestEnd < start)
            start = latestEnd - 300;
    }
    const VENDORTIME s = VENDORTIME::FromSeconds(start);
    p->date = s.Date();
    p->time = s.Time();
}

void CHikvisionSite::fillTimetableFromSpans(int date, const HIK_SPAN_RESULT* spans)
{
    const OPENSITEPARAM p = params();
    const int count = clampCount(p.channelCount);
    // The day map is cleared for count channels, and only masked channels are marked again.
    resetTimetable(count);
    for (int n = 0; n < count; ++n) {
        if (inMask(p.channelMask, n))
            markSpan(n, fromHik(spans[n].begin), fromHik(spans[n].end), date);
    }
    raiseTimetableReady();
}

void CHikvisionSite::fillCalendarFromSpans(int date, const void* table)
{
    const auto* spans = static_cast<const HIK_SPAN_RESULT*>(table);
    const OPENSITEPARAM p = params();
    {
        std::lock_guard<std::recursive_mutex> hold(m_calendarLock);
        // The date is read as year = date / 10000 and month = the next two digits.
        const int year = date / 10000, month = date / 100 % 100;
        if (prepareCalendarYear(year) && month >= 1 && month <= 12 &&
            !(m_calendarMonths & (1u << (month - 1)))) {
            const int count = clampCount(p.channelCount);
            for (int n = 0; n < count; ++n) {
                if (!inMask(p.channelMask, n))
                    continue;
                // Each channel's marked month is the month in which its span ends, not necessarily
                // the month of the date passed in.
                const int endYear = spans[n].end.year, endMonth = spans[n].end.month;
                if (endMonth < 1 || endMonth > 12)
                    continue;
                markMonth(n, endYear, endMonth);
            }
        }
    }
    // The ready notice is raised even when nothing was marked.
    raiseCalendarReady();
}

// Under m_calendarLock: the recorded days of one channel's month, as the device reports them.
void CHikvisionSite::markMonth(int n, int year, int month)
{
    HIK_MONTH_COND cond{};
    cond.size = sizeof cond;
    cond.channel = n + 1;
    cond.year = static_cast<uint16_t>(year);
    cond.month = static_cast<uint8_t>(month);
    HIK_MONTH_RESULT answer{};
    if (!NET_DVR_GetDeviceConfig(m_loginId, HIK_CONFIG_MONTH, 0, &cond, sizeof cond, nullptr,
                                 &answer, sizeof answer))
        return;
    // The answer has 31 day slots, and slot i is day i + 1.
    for (int i = 0; i < 31; ++i) {
        if (answer.recorded[i])
            markCalendarDay(n, month, i + 1, answer.event[i] ? 8 : 2);
    }
    m_calendarYear = year;
    // Month 3 sets bit 1u << 2, which is 4.
    m_calendarMonths |= 1u << (month - 1);
}

// ---------------------------------------------------------------------------------------------
// Day map and calendar requests

void CHikvisionSite::reqTimetable(int date)
{
    // When not connected, nothing is reset and no ready notice is raised.
    if (!m_connected)
        return;
    trace("Cedar =================== Cedar reqTimetable start ==================== \r\n");
    const OPENSITEPARAM p = params();
    // The reset size comes from dayMapCount, while the loop runs up to clampCount and queries
    // every channel regardless of the channel mask.
    resetTimetable(dayMapCount(p.channelCount));
    const int count = clampCount(p.channelCount);
    for (int n = 0; n < count; ++n) {
        HIK_SPAN_INQUIRY inquiry{};
        inquiry.size = sizeof inquiry;
        HIK_SPAN_RESULT answer{};
        if (NET_DVR_InquiryRecordTimeSpan(m_loginId, static_cast<uint32_t>(n + 1), &inquiry,
                                          &answer))
            markSpan(n, fromHik(answer.begin), fromHik(answer.end), date);
    }
    raiseTimetableReady();
    trace("Cedar =================== Cedar reqTimetable end ==================== \r\n");
}

void CHikvisionSite::reqCalendar(int date)
{
    if (!m_connected)
        return;
    trace("Cedar =================== Cedar reqCalendar start ==================== \r\n");
    const OPENSITEPARAM p = params();
    {
        std::lock_guard<std::recursive_mutex> hold(m_calendarLock);
        const int year = date / 10000, month = date / 100 % 100;
        if (prepareCalendarYear(year) && month >= 1 && month <= 12 &&
            !(m_calendarMonths & (1u << (month - 1)))) {
            const int count = clampCount(p.channelCount);
            for (int n = 0; n < count; ++n) {
                // Every channel is asked for the same month, and each successful markMonth sets
                // the same month bit.
                markMonth(n, year, month);
            }
        }
    }
    raiseCalendarReady();
    trace("Cedar =================== Cedar reqCalendar end ==================== \r\n");
}

// ---------------------------------------------------------------------------------------------
// Playback

void CHikvisionSite::timeGotoWorker(VENDORTIME to)
{
    trace("Cedar >>>>>>>>>>>>>>>>>> RequestTimeGoto 1 \r\n");
    // A non-negative result means the day change was handled by reopening; the value is only
    // traced.
    const int reopenMs = reopenAtOtherDay(to, true);
    if (reopenMs >= 0) {
        trace("Cedar >>>>>>>>>>>>>>>>>>>>> Cedar OPEN (%d) <<<<<<<<<<<<<<<<<<\r\n", reopenMs);
        return;
    }
    trace("Cedar >>>>>>>>>>>>>>>>>> RequestTimeGoto 2 \r\n");
    const auto started = Clock::now();
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        for (const auto& item : m_items) {
            // A refused channel is passed over: it must not stall the others.
            if (m_param.mode == SITEMODE_PLAYBACK && item->handle >= 0)
                seek(item->handle, to);
            // The pause comes after every item, refused ones included, while the item lock is held
            // for the whole walk.
            std::this_thread::sleep_for(VendorSiteLimits::kChannelPause);
        }
    }
    m_requestDone = true;
    trace("Cedar >>>>>>>>>>>>>>>>>>>>> Cedar SEARCH (%d) <<<<<<<<<<<<<<<<<<\r\n", msSince(started));
}

void CHikvisionSite::playWorker(bool forward)
{
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        if (m_param.mode == SITEMODE_PLAYBACK) {
            for (const auto& item : m_items) {
                if (item->handle < 0)
                    continue; // refused channel: the others still play
                // A paused play is resumed first, because direction and speed commands alone do
                // not unpause it.
                if (m_direction == PLAYDIRECTION_PAUSED)
                    control(item->handle, HIK_PLAY_RESUME);
                const int wanted = forward ? PLAYDIRECTION_FORWARD : PLAYDIRECTION_BACKWARD;
                if (m_direction != wanted) {
                    // A change of direction resets the speed to the 1x entry for that direction
                    // before the step is read.
                    m_speedIndex = forward ? kSpeedForward1x : kSpeedBackward1x;
                    control(item->handle, forward ? HIK_PLAY_FORWARD : HIK_PLAY_BACKWARD);
                }
                const int step = kVendorSpeedSteps[m_speedIndex];
                // A step of +1 going forward, or -1 going backward, selects normal play. Any other
                // step selects fast play.
                control(item->handle, step == (forward ? 1 : -1) ? HIK_PLAY_NORMAL : HIK_PLAY_FAST);
            }
        }
    }
    m_direction = forward ? PLAYDIRECTION_FORWARD : PLAYDIRECTION_BACKWARD;
    m_requestDone = true;
}

void CHikvisionSite::Pause()
{
    // The done flag is cleared before the commands and set again after them, so a waiter sees the
    // pause as one request.
    m_requestDone = false;
    m_direction = PLAYDIRECTION_PAUSED;
    m_speedIndex = kSpeedPaused;
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        if (m_param.mode == SITEMODE_PLAYBACK) {
            for (const auto& item : m_items) {
                if (item->handle >= 0)
                    control(item->handle, HIK_PLAY_PAUSE);
            }
        }
    }
    m_requestDone = true;
}

bool CHikvisionSite::GetPlayTime(int* year, int* month, int* day, int* hour, int* minute,
                                 int* second)
{
    // playPosition gets a reader that fills the time from a handle's on-screen time and reports
    // failure when the SDK call fails.
    playPosition(
        [](std::int32_t handle, VENDORTIME* time) {
            HIK_TIME raw{};
            if (!NET_DVR_GetPlayBackOsdTime(handle, &raw))
                return false;
            *time = fromHik(raw);
            return true;
        },
        year, month, day, hour, minute, second);
    // The result is always true, whatever playPosition found.
    return true;
}

int CHikvisionSite::firstRecord(bool last)
{
    m_requestDone = false;
    bool found = false;
    std::int64_t best = 0;
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        if (m_param.mode == SITEMODE_PLAYBACK) {
            for (const auto& item : m_items) {
                HIK_SPAN_INQUIRY inquiry{};
                inquiry.size = sizeof inquiry;
                HIK_SPAN_RESULT answer{};
                if (!NET_DVR_InquiryRecordTimeSpan(
                        m_loginId, static_cast<uint32_t>(item->channel + 1), &inquiry, &answer))
                    continue;
                std::int64_t t = 0;
                if (!fromHik(last ? answer.end : answer.begin).ToSeconds(&t))
                    continue;
                // The earliest begin or the latest end across channels wins. With begins of 1000
                // and 2000 the first record is at 1000.
                if (!found || (last ? t > best : t < best)) {
                    best = t;
                    found = true;
                }
            }
        }
    }
    int date = 0;
    // With no usable span, no seek is made and 0 is returned. RequestTimeGoto is called after the
    // item lock is released.
    if (found) {
        const VENDORTIME t = VENDORTIME::FromSeconds(best);
        RequestTimeGoto(t.year, t.month, t.day, t.hour, t.minute, t.second);
        date = t.Date();
    }
    m_requestDone = true;
    return date;
}

int CHikvisionSite::GotoFirstRecord()
{
    return firstRecord(false);
}

int CHikvisionSite::GotoLastRecord()
{
    return firstRecord(true);
}

// ---------------------------------------------------------------------------------------------
// Stream switch, PTZ, sound, picture, saving

PLAYITEM* CHikvisionSite::firstItemOf(int channel)
{
    // The caller must hold m_itemLock. The first item with that channel is returned.
    for (const auto& item : m_items) {
        if (item->channel == channel)
            return item.get();
    }
    return nullptr;
}

void CHikvisionSite::changeStreamNum(int stream, int channel)
{
    // Stream switching applies only to live view.
    if (params().mode != SITEMODE_LIVE)
        return;
    SetStreamNum(stream, channel);
    std::lock_guard<std::mutex> hold(m_itemLock);
    for (const auto& item : m_items) {
        if (!item->cell || item->cell->channel != channel)
            continue;
        // The first item shown in a cell of that channel is stopped, then reopened on the new
        // stream type. If the reopen fails, the stored handle becomes negative.
        NET_DVR_StopRealPlay(item->handle);
        std::this_thread::sleep_for(VendorSiteLimits::kChannelPause);
        HIK_PREVIEW_INFO preview{};
        preview.channel = item->cell->channel + 1;
        preview.streamType = std::max(0, m_param.streamTable[channel] - 1);
        const int window =
            m_screenManager ? m_screenManager->GetScreenWindow(item->cell->screenId) : 0;
        zux2_put_window(preview.window, ZUX2_NATIVE_WINDOW(static_cast<std::uint32_t>(window)));
        preview.blocked = 1;
        item->handle = NET_DVR_RealPlay_V40(m_loginId, &preview, nullptr, nullptr);
        return;
    }
}

int CHikvisionSite::PtzCode(int command)
{
    static const int codes[66] = {
        23, -23, 24, -24, 21, -21, 22, -22, 25, -25, 26, -26, 27, -27, 28, -28, // 0-15
        0,  0,   29, -29, 0,  0,   0,  0,   8,  -8,  9,  53,  36, -36, 0,  0,   // 16-31
        11, -11, 12, -12, 13, -13, 14, -14, 0,  0,   15, -15, 16, -16, 0,  0,   // 32-47
        0,  0,   0,  0,   0,  0,   0,  0,   52, -52, 39, 0,   0,  39,  0,  0,   // 48-63
        0,  0};
    // Commands outside 0..65 map to 0, the same as unsupported entries inside the table.
    return command >= 0 && command < 66 ? codes[command] : 0;
}

bool CHikvisionSite::PTZControl(int channel, int command, int, int value, int)
{
    const int code = PtzCode(command);
    if (code == 0)
        return false;
    const std::int32_t loginId = m_loginId;
    // These three codes go to the preset call together with the value.
    if (code == 8 || code == 9 || code == 39)
        return NET_DVR_PTZPreset_Other(loginId, channel + 1, static_cast<uint32_t>(code),
                                       static_cast<uint32_t>(value)) != 0;
    // A positive code is sent with a final argument of 0. A negative code is sent negated with 1.
    if (code > 0)
        return NET_DVR_PTZControl_Other(loginId, channel + 1, static_cast<uint32_t>(code), 0) != 0;
    return NET_DVR_PTZControl_Other(loginId, channel + 1, static_cast<uint32_t>(-code), 1) != 0;
}

void CHikvisionSite::AudioOn(int channel)
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    for (const auto& item : m_items) {
        // Only the first matching item with sound off is switched; an item that already has sound
        // is passed over.
        if (item->channel != channel || item->soundOn)
            continue;
        if (m_param.mode == SITEMODE_PLAYBACK)
            NET_DVR_PlayBackControl(item->handle, HIK_PLAY_SOUND_ON, 0, nullptr);
        else
            NET_DVR_OpenSound(item->handle);
        item->soundOn = true;
        return;
    }
}

void CHikvisionSite::AudioOff(int)
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    // The channel argument is ignored. Live sound is closed once for all items, and every item's
    // flag is cleared.
    if (m_param.mode != SITEMODE_PLAYBACK)
        NET_DVR_CloseSound();
    for (const auto& item : m_items) {
        if (m_param.mode == SITEMODE_PLAYBACK && item->soundOn)
            NET_DVR_PlayBackControl(item->handle, HIK_PLAY_SOUND_OFF, 0, nullptr);
        item->soundOn = false;
    }
}

void CHikvisionSite::SetVideoEffect(int channel, int brightness, int contrast, int hue,
                                    int saturation)
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    PLAYITEM* item = firstItemOf(channel);
    if (!item)
        return;
    // The cells' 0..100 scale is the vendor's 0..10; the vendor takes saturation before hue.
    NET_DVR_ClientSetVideoEffect(
        item->handle, static_cast<uint32_t>(brightness / 10), static_cast<uint32_t>(contrast / 10),
        static_cast<uint32_t>(saturation / 10), static_cast<uint32_t>(hue / 10));
}

void CHikvisionSite::StartRecord(std::string path, int channel, int)
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    PLAYITEM* item = firstItemOf(channel);
    if (!item || item->recording)
        return;
    // The flag is set only when the SDK call returns nonzero.
    item->recording = m_param.mode == SITEMODE_PLAYBACK
                          ? NET_DVR_PlayBackSaveData(item->handle, path.c_str()) != 0
                          : NET_DVR_SaveRealData(item->handle, path.c_str()) != 0;
}

void CHikvisionSite::StopRecord(int channel, int)
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    PLAYITEM* item = firstItemOf(channel);
    if (!item || !item->recording)
        return;
    const int ok = m_param.mode == SITEMODE_PLAYBACK ? NET_DVR_StopPlayBackSave(item->handle)
                                                     : NET_DVR_StopSaveRealData(item->handle);
    // If stopping fails, the item still counts as recording.
    item->recording = ok == 0;
}

bool CHikvisionSite::IsRecording(int channel)
{
    std::lock_guard<std::mutex> hold(m_itemLock);
    const PLAYITEM* item = firstItemOf(channel);
    return item && item->recording;
}

// ---------------------------------------------------------------------------------------------
// Ending

void CHikvisionSite::EndRead()
{
    endRead(false);
}

void CHikvisionSite::endRead(bool fromWorker)
{
    trace("Cedar >>>>>>>>>>>>>>>> EndRead() 1 \r\n");
    // A worker calling this skips joining the goto worker, since a thread cannot join itself.
    if (!fromWorker)
        joinWorker(kGotoWorker);
    joinWorker(kPlayWorker);
    joinWorker(kOpenWorker);
    trace("Cedar >>>>>>>>>>>>>>>> EndRead() 2 \r\n");
    // The mode is read after the open worker is joined, so it is the mode that worker opened.
    const int mode = params().mode;
    if (mode == SITEMODE_LOGSEARCH) {
        m_logStop = true;
        joinWorker(kLogWorker);
        if (m_findHandle >= 0)
            NET_DVR_FindLogClose_V30(m_findHandle);
        m_findHandle = -1;
    } else {
        AudioOff(-1);
        std::vector<std::unique_ptr<PLAYITEM>> items;
        {
            std::lock_guard<std::mutex> hold(m_itemLock);
            // The items are swapped out under the lock and stopped without it, so SDK stop calls
            // do not hold m_itemLock.
            items.swap(m_items);
        }
        for (const auto& item : items) {
            if (mode == SITEMODE_PLAYBACK)
                NET_DVR_StopPlayBack(item->handle);
            else
                NET_DVR_StopRealPlay(item->handle);
        }
        trace("Cedar >>>>>>>>>>>>>>>> EndRead() 3 \r\n");
    }
    // No handler may run for a log-in that is about to end.
    unsubscribe();
    if (m_alarmHandle != -1) {
        NET_DVR_CloseAlarmChan_V30(m_alarmHandle);
        m_alarmHandle = -1;
    }
    if (m_loginId >= 0)
        NET_DVR_Logout_V30(m_loginId);
    m_loginId = -1;
    m_connected = false;
    // The log-in id is reset and the calendar is freed even when no log-in succeeded.
    freeCalendar();
    trace("Cedar >>>>>>>>>>>>>>>> EndRead() 4 \r\n");
}

// ---------------------------------------------------------------------------------------------
// Device log, alarms, exceptions

int CHikvisionSite::LogEventCode(int minorType)
{
    switch (minorType) {
    case 1:
    case 5:
    case 7:
    case 9:
    case 11:
        return 0x4;
    case 2:
    case 6:
    case 8:
    case 10:
    case 12:
        return 0x8;
    case 3:
        return 0x1;
    case 4:
        return 0x2;
    case 33:
        return 0x2000;
    case 35:
        return 0x1000000;
    case 36:
        return 0x40000;
    case 114:
    case 163:
        return 0x8000;
    default:
        // Unlisted minor types map to 0, and findLogWorker skips rows with that code.
        return 0;
    }
}

void CHikvisionSite::findLogWorker()
{
    const OPENSITEPARAM p = params();
    while (!m_logStop) {
        HIK_LOG_ROW row{};
        const std::int32_t r = NET_DVR_FindNextLog_V30(m_findHandle, &row);
        if (r == HIK_FIND_FOUND) {
            const int code = LogEventCode(row.minorType);
            if (code == 0)
                continue;
            EVENTDATA event;
            event.siteId = p.siteId;
            // The device channel is 1-based, while events carry a 0-based channel.
            event.eventChannel = row.channel - 1;
            event.eventType = code;
            // Date and time are packed as decimal digits; 13:05:09 becomes 130509.
            event.date = row.time.year * 10000 + row.time.month * 100 + row.time.day;
            event.time = row.time.hour * 10000 + row.time.minute * 100 + row.time.second;
            event.host = p.host;
            event.siteName = p.name;
            event.mac = p.mac;
            if (p.onLogRow)
                p.onLogRow(&event, 1);
        } else if (r == HIK_FIND_BUSY) {
            // A busy search is polled again after a short pause instead of ending.
            std::this_thread::sleep_for(VendorSiteLimits::kLogPoll);
        } else {
            // The list is over (or the search failed): the owner waits for this end, not for
            // its own time-out. A search stopped by EndRead reports nothing more.
            if (p.onLogRow && !m_logStop)
                p.onLogRow(nullptr, 0);
            return;
        }
    }
}

void CHikvisionSite::raiseEvent(int channel, int code, int date, int time)
{
    // A snapshot of the parameters is taken, and the event is dropped when no handler is set.
    const OPENSITEPARAM p = params();
    EVENTDATA event;
    event.siteId = p.siteId;
    event.eventChannel = channel;
    event.eventType = code;
    event.date = date;
    event.time = time;
    event.host = p.host;
    event.siteName = p.name;
    event.mac = p.mac;
    if (p.onEvent)
        p.onEvent(&event);
}

void CHikvisionSite::onHikAlarm(int32_t command, const char* data, uint32_t length)
{
    // The event time is the local clock when the alarm arrives, not a time taken from the record.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    const int time = local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec;
    // The record comes from the recorder: it must be whole.
    if (command != HIK_COMMAND_ALARM || !data || length < sizeof(HIK_ALARM_INFO))
        return;
    HIK_ALARM_INFO info;
    // The record is copied out of the raw buffer rather than read in place.
    std::memcpy(&info, data, sizeof info);
    switch (info.alarmType) {
    case 0:
        for (int i = 0; i < 64; ++i) {
            // Only flag values of exactly 1 raise an event, one for each flagged channel.
            if (info.relatedChannels[i] == 1)
                raiseEvent(i, 0x4, date, time);
        }
        break;
    case 1:
        raiseEvent(0, 0x10000, date, time);
        break;
    case 2:
        for (int i = 0; i < 64; ++i) {
            // This type raises one event per flagged channel, each with channel -1.
            if (info.channels[i] == 1)
                raiseEvent(-1, 0x80, date, time);
        }
        break;
    case 3:
        for (int i = 0; i < 64; ++i) {
            if (info.channels[i] == 1)
                raiseEvent(i, 0x1, date, time);
        }
        break;
    case 5:
        raiseEvent(-1, 0x4000, date, time);
        break;
    default:
        break;
    }
}

void CHikvisionSite::onHikException(uint32_t type, int32_t loginId, int32_t handle)
{
    trace("Cedar ************* Exception ************* (%x) : (%d)(%d) \r\n", type, loginId,
          handle);
    OPENSITEPARAM p;
    // The channel shown is the handle plus one when no item owns that handle.
    int shown = handle + 1;
    {
        std::lock_guard<std::mutex> hold(m_itemLock);
        // The parameters are copied under the item lock, so the callback below runs without
        // holding it.
        p = m_param;
        for (const auto& item : m_items) {
            if (item->handle == handle) {
                shown = item->channel + 1;
                break;
            }
        }
    }
    char text[512];
    if (type == HIK_EXCEPTION_PREVIEW)
        std::snprintf(text, sizeof text, "%s Error: (Ch.%2d) Network preview exception.",
                      p.name.c_str(), shown);
    else if (type == HIK_EXCEPTION_RECONNECTED)
        std::snprintf(text, sizeof text, "%s Error: Network preview reconnected.", p.name.c_str());
    else
        return;
    if (p.onErrorMessage)
        p.onErrorMessage(p.siteId, HIK_EXCEPTION_PREVIEW, text);
}
