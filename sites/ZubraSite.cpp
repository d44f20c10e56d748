/*
 * Connects a site to a recorder through a client library that works with three handles: live,
 * search and play. Open stores the request, copies it into a locked VIEW snapshot, registers
 * static callbacks and starts a connection for the mode. Library threads then call back into the
 * object: a connect notice leads to OnLoggedIn, a date list to OnDateList, and a day's answer to
 * OnDayLoaded or OnLogRows; these request streams, fill the calendar and timetable maps, start
 * playback or send log rows. Data shared with those threads is read through m_viewLock copies,
 * m_ptzLock and atomics, and EndRead runs before Destroy and the destructor.
 */
#include "sites/ZubraSite.h"

#include "device/PtzCommandNames.h"
#include "media/WaveOut.h"
#include "platform/DebugOutput.h"
#include "platform/vendor/SundoAudio.h"

#include <QDebug>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The library's login call takes a plain int, so the count of the connect-timeout duration is
// passed as the login timeout.
constexpr int kLoginTimeoutSeconds = static_cast<int>(ZubraLimits::kConnectTimeout.count());

// Status texts: the first goes with code 7 when a playback login fails, the second with code 3
// when a go-to day has no recordings.
const char kLoginFailText[] = "Error  Login:Login Fail";
const char kNoDataText[] = "Error  Stream:No Data";

// The preset button of the PTZ panel sends this number, beyond the name table.
constexpr int kPtzGotoPreset = 58;

// Guards indexing of m_channelEventState and m_hasPtz with channel numbers that come from the
// library; negative values and values at or above kMaxStateChannels are refused.
bool inStateRange(int channel)
{
    return channel >= 0 && channel < ZubraLimits::kMaxStateChannels;
}

// Packs the date base-100 with the year leading, the same way timeOf packs the clock.
int dateOf(const pelvar_time_t& t)
{
    return t.year * 10000 + t.month * 100 + t.day;
}

// Packs the clock as HHMMSS, so 13:05:09 gives 130509.
int timeOf(const pelvar_time_t& t)
{
    return t.hour * 10000 + t.minute * 100 + t.second;
}

// Bits 0 .. count - 1; every bit for 32 channels or more.
std::uint32_t lowBits(int count)
{
    // Zero or negative counts give an empty mask.
    if (count <= 0)
        return 0;
    // Returns early because shifting a 32-bit 1 by 32 or more is undefined in C++.
    if (count >= 32)
        return 0xFFFFFFFFu;
    // For example, a count of 5 gives (1 << 5) - 1 = 0x1F.
    return (1u << count) - 1u;
}

} // namespace

// Each handle creation may return null, and the rest of the class checks every handle before use.
// The play handle is tied to the search handle's client id, so it exists only if the search handle
// does.
CMZubraSite::CMZubraSite(WaveDeviceFactory soundDevice)
{
    m_liveHandle = pelvar_live_new(0, 0);
    m_audioHandle = sundo_audio_new();
    m_waveOut = std::make_unique<CWaveOut>(std::move(soundDevice));
    m_searchHandle = pelvar_search_new(0);
    if (m_searchHandle)
        m_playHandle = pelvar_play_new(static_cast<int>(pelvar_client_id(m_searchHandle)));
}

// Stops reading and tears down decoders first, unless EndRead or Destroy already ran, so that no
// library work is still feeding frames during deletion.
CMZubraSite::~CMZubraSite()
{
    if (!m_ended)
        EndRead();
    if (!m_destroyed)
        Destroy();
    // Playback reads the search handle's loaded recording: it ends before that handle goes.
    if (m_playHandle)
        pelvar_play_stop(m_playHandle);
    // Empties the calendar map with zero channels before the handles go.
    ResetCalendar(0);
    if (m_liveHandle)
        pelvar_live_delete(m_liveHandle);
    if (m_searchHandle)
        pelvar_search_delete(m_searchHandle);
    if (m_playHandle)
        pelvar_play_delete(m_playHandle);
    // Nulls the handles so that any later check sees them as gone.
    m_liveHandle = m_searchHandle = m_playHandle = nullptr;
    // The audio handle is deleted without a null check, unlike the three library handles.
    sundo_audio_delete(m_audioHandle);
    m_audioHandle = nullptr;
    m_waveOut.reset();
}

bool CMZubraSite::HasStreamSourceLocked() const
{
    // Playback streams come from the play handle; every other mode uses the live handle.
    return m_record.mode == SITEMODE_PLAYBACK ? m_playHandle != nullptr : m_liveHandle != nullptr;
}

unsigned CMZubraSite::ChannelEventState(int channel) const
{
    // Returns 0 for channels outside the state table instead of indexing out of range.
    return inStateRange(channel) ? m_channelEventState[channel].load() : 0;
}

CMZubraSite::VIEW CMZubraSite::View() const
{
    // Returns a copy taken under the lock, so callers read a consistent snapshot without holding
    // m_viewLock.
    std::lock_guard<std::mutex> guard(m_viewLock);
    return m_view;
}

// ---- life cycle --------------------------------------------------------------------------------

void CMZubraSite::Init(INetworkService* service)
{
    // Only the base class sees the service.
    CDecodingSite::Init(service); // the service stays unused: the library has its own threads
}

void CMZubraSite::Open(OPENSITEPARAM* param)
{
    // A null request leaves the site untouched.
    if (!param)
        return;
    int mode = SITEMODE_LIVE;
    {
        std::lock_guard<std::mutex> guard(m_siteLock);
        // Reset, record copy, decoder opening and the VIEW snapshot all happen under m_siteLock,
        // so a concurrent Open or Reopen cannot interleave with them.
        m_state = 0;
        StartClockThread();
        // Reopen passes m_record itself, so the self-copy is skipped.
        if (param != &m_record)
            m_record = *param;
        m_ended = false;
        m_destroyed = false;
        // Decoders are opened for the requested channel mask before any connection can deliver
        // frames.
        OpenDecoders(m_record.channelMask);
        ResetStatistics();
        // No audio thread: this family's PCM goes straight to the wave output, and a thread with
        // nothing to do would only outlive the derived parts of the object it was started for.
        m_sourceMask = m_record.channelMask;
        mode = m_record.mode;
        // Every result callback is in place before the library can raise one.
        {
            // Callback threads read only this snapshot, through View or m_viewLock, never
            // m_record.
            std::lock_guard<std::mutex> viewGuard(m_viewLock);
            VIEW& v = m_view;
            v.mode = mode;
            v.siteId = m_record.siteId;
            v.userData = m_record.userData;
            v.host = m_record.host;
            v.name = m_record.name;
            v.mac = m_record.mac;
            v.date = m_record.date;
            v.time = m_record.time;
            v.endTime = m_record.endTime;
            v.channelMask = m_record.channelMask;
            v.channelCount = m_record.channelCount;
            std::memcpy(v.streamTable, m_record.streamTable, sizeof v.streamTable);
            v.onNetworkStatus = m_record.onNetworkStatus;
            // Outside log search the row callback is emptied, so ReportEndOfList and OnLogRows
            // send nothing in other modes.
            v.onLogRow = mode == SITEMODE_LOGSEARCH ? m_record.onLogRow : LogRowCallback();
            v.onEvent = m_record.onEvent;
        }
        // Only playback publishes calendar and timetable maps; other modes clear both callbacks.
        if (mode == SITEMODE_PLAYBACK)
            SetMapCallbacks(m_record.onTimetableReady, m_record.onCalendarReady);
        else
            SetMapCallbacks({}, {});
    }

    // Copies are made after m_siteLock is released; the local strings keep the c_str pointers
    // valid for the login call.
    const std::string host = m_record.host, user = m_record.userId, password = m_record.password;
    const int port = m_record.port;
    // Playback and log search both go through the search handle; search mode 0 selects playback
    // and 1 selects log search.
    if (mode == SITEMODE_PLAYBACK || mode == SITEMODE_LOGSEARCH) {
        if (!m_searchHandle)
            return;
        // Clears the log search progress left from an earlier open.
        m_logRecordings = m_logRecording = 0;
        pelvar_set_login(m_searchHandle, host.c_str(), port, user.c_str(), password.c_str(),
                         kLoginTimeoutSeconds);
        pelvar_set_cb(m_searchHandle, &CMZubraSite::pelvarNotifyCallback, this);
        pelvar_search_set_mode(m_searchHandle, mode == SITEMODE_PLAYBACK ? 0 : 1);
        pelvar_search_connect(m_searchHandle);
        // The play handle gets its callbacks here but starts only once OnDayLoaded has a day to
        // play.
        if (mode == SITEMODE_PLAYBACK && m_playHandle) {
            pelvar_play_set_dec_mode(m_playHandle, ZubraLimits::kDecodeEncoded);
            pelvar_set_cb(m_playHandle, &CMZubraSite::pelvarNotifyCallback, this);
            pelvar_play_set_av_cb(m_playHandle, &CMZubraSite::pelvarFrameCallback, this);
            pelvar_play_set_event_cb(m_playHandle, &CMZubraSite::pelvarEventCallback, this);
        }
        return;
    }
    if (!m_liveHandle)
        return;
    pelvar_set_login(m_liveHandle, host.c_str(), port, user.c_str(), password.c_str(),
                     kLoginTimeoutSeconds);
    // Events mode registers no notify callback, so OnLoggedIn and RequestStreams never run for it.
    // Only events arrive.
    if (mode == SITEMODE_EVENTS) {
        pelvar_live_set_event_cb(m_liveHandle, &CMZubraSite::pelvarEventCallback, this);
        pelvar_live_set_dec_mode(m_liveHandle, ZubraLimits::kDecodeEncoded);
        // The library's default asks for every channel; this mode shows none.
        pelvar_live_show(m_liveHandle, 0);
        pelvar_live_start(m_liveHandle);
        return;
    }
    // Live mode registers all three callbacks before starting, so no connect notice or frame can
    // arrive unhandled.
    pelvar_set_cb(m_liveHandle, &CMZubraSite::pelvarNotifyCallback, this);
    pelvar_live_set_av_cb(m_liveHandle, &CMZubraSite::pelvarFrameCallback, this);
    pelvar_live_set_event_cb(m_liveHandle, &CMZubraSite::pelvarEventCallback, this);
    pelvar_live_set_dec_mode(m_liveHandle, ZubraLimits::kDecodeEncoded);
    pelvar_live_start(m_liveHandle);
    pelvar_live_check_sd_info(m_liveHandle);
}

void CMZubraSite::Reopen()
{
    Open(&m_record);
}

void CMZubraSite::EndRead()
{
    // Set first, so that OnDateList and OnDayLoaded, running on library threads, stop starting
    // playback from this point on.
    m_ended = true;
    StopClockThread();
    WakeAudioThread();
    const int mode = m_record.mode;
    // Every live-view mode streams on the live handle; an events-only site keeps its connection
    // until the site is deleted.
    if (IsLiveMode(mode)) {
        if (m_liveHandle)
            pelvar_live_stop(m_liveHandle);
        return;
    }
    // Playback is stopped before the search connection is dropped because playback reads the
    // search handle's recording.
    if (m_playHandle)
        pelvar_play_stop(m_playHandle);
    if (m_searchHandle)
        pelvar_search_disconnect(m_searchHandle);
    // The search worker may have started playback before it stopped.
    if (m_playHandle)
        pelvar_play_stop(m_playHandle);
}

// Runs EndRead if needed, then releases decoders and audio; m_destroyed lets the destructor skip a
// second pass.
void CMZubraSite::Destroy()
{
    if (!m_ended)
        EndRead();
    StopAllDecoders();
    JoinAudioThread();
    ReleaseAudioDecoders();
    ClearAudioQueue();
    m_destroyed = true;
}

// ---- results to the owner ----------------------------------------------------------------------

void CMZubraSite::ReportStatus(int code, const char* text)
{
    NetworkStatusCallback callback;
    int siteId = 0, mask = 0;
    std::int64_t userData = 0;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        callback = m_view.onNetworkStatus;
        siteId = m_view.siteId;
        mask = static_cast<int>(m_view.channelMask);
        userData = m_view.userData;
    }
    if (callback)
        callback(siteId, mask, code, text, 1, userData);
}

// Signals the end of a log list by sending one reset EVENTDATA with a row count of 0. Nothing is
// sent when no row callback is set.
void CMZubraSite::ReportEndOfList()
{
    LogRowCallback callback;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        callback = m_view.onLogRow;
    }
    if (!callback)
        return;
    EVENTDATA end;
    end.Reset();
    callback(&end, 0);
}

// ---- notify ------------------------------------------------------------------------------------

int32_t CMZubraSite::pelvarNotifyCallback(void* user, int32_t code, int64_t value)
{
    if (user)
        static_cast<CMZubraSite*>(user)->onPelvarNotify(code, value);
    return 0;
}

// Dispatches library notices. A connect value of 0 means success. A day's answer is routed by
// mode: log search reads rows, playback builds the timetable.
void CMZubraSite::onPelvarNotify(int code, int64_t value)
{
    switch (code) {
    case CB_PELVAR_CONNECT:
        if (value == 0)
            OnLoggedIn();
        else
            OnLoginFailed();
        break;
    case CB_PELVAR_SEARCH_DATE:
        OnDateList();
        break;
    case CB_PELVAR_SEARCH_REI:
        if (View().mode == SITEMODE_LOGSEARCH)
            OnLogRows();
        else
            OnDayLoaded();
        break;
    default:
        break; // a lost connection shows through IsDisconnected
    }
}

// Playback uses the fixed failure text; other modes ask the live handle for its reason. The zeroed
// buffer and the size minus one keep the text terminated.
void CMZubraSite::OnLoginFailed()
{
    char text[ZubraLimits::kReasonBytes] = {};
    if (View().mode == SITEMODE_PLAYBACK)
        std::snprintf(text, sizeof text, "%s", kLoginFailText);
    else if (m_liveHandle)
        pelvar_get_reason(m_liveHandle, text, static_cast<int>(sizeof text) - 1);
    m_requestDone = true;
    // Status code 7 reports the failed login to the owner.
    ReportStatus(7, text);
}

// Reads the camera count, PTZ drivers and rights after login, then continues by mode: playback
// loads the date list and requests streams, log search loads the date list with -1 filters and
// returns, and live requests streams.
void CMZubraSite::OnLoggedIn()
{
    const int mode = View().mode;
    if (m_liveHandle) {
        // The count is capped at kMaxStateChannels so the PTZ tables are never indexed past their
        // end.
        const int cameras = std::min(pelvar_num_cam(m_liveHandle), ZubraLimits::kMaxStateChannels);
        for (int c = 0; c < cameras; ++c) {
            char name[ZubraLimits::kPtzNameBytes] = {};
            pelvar_get_ptz_driver(m_liveHandle, c, name, ZubraLimits::kPtzNameBytes - 1);
            // The lock is taken per camera so PTZ readers wait only for one row at a time.
            std::lock_guard<std::mutex> guard(m_ptzLock);
            std::memcpy(m_ptzDriver[c], name, sizeof name);
            // A channel counts as having PTZ only when the library returned a non-empty driver
            // name; onPelvarFrame reads this flag.
            m_hasPtz[c] = name[0] != 0;
        }
        const int rights = pelvar_get_authority(m_liveHandle);
        static const struct
        {
            int bit;
            const char* text;
        } kRights[] = {{0x1, "[auth] setup "},
                       {0x2, "[auth] search "},
                       {0x4, "[auth] backup "},
                       {0x8, "[auth] PTZ "},
                       {0x10, "[auth] network "}};
        for (const auto& r : kRights)
            if (rights & r.bit)
                debugOutput("%s\n", r.text); // the rights restrict nothing here
    }
    if (mode == SITEMODE_PLAYBACK && m_searchHandle) {
        pelvar_search_load_date_info(m_searchHandle);
    } else if (mode == SITEMODE_LOGSEARCH) {
        if (m_searchHandle) {
            pelvar_search_set_filter_type(m_searchHandle, -1, -1, -1, -1, -1);
            pelvar_search_load_date_info(m_searchHandle);
        }
        return;
    }
    // The upper-cased model text selects m_modelVariant; a model matching neither name keeps the
    // variant from before.
    if (m_liveHandle) {
        char model[ZubraLimits::kTextBytes] = {};
        pelvar_get_model(m_liveHandle, model, ZubraLimits::kTextBytes - 1);
        std::string upper(model);
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper == "ALDER-HD(C) DVR")
            m_modelVariant = 0;
        else if (upper == "ALDER-HD(U) DVR")
            m_modelVariant = 1;
    }
    RequestStreams();
}

// Builds one bit mask for main streams and one for sub streams. Only channels set in channelMask
// and below min(channelCount, 32) count; a streamTable value of 1 means main, 2 means sub, and any
// other value requests nothing.
void CMZubraSite::RequestStreams()
{
    std::uint32_t main = 0, sub = 0;
    int mode = SITEMODE_LIVE;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        mode = m_view.mode;
        // Capped at 32 because the masks are 32-bit. For example, mask 0b101 with table {1, 2, 2}
        // gives main 0b001 and sub 0b100; channel 1 is skipped by the mask.
        const int count = std::min(m_view.channelCount, 32);
        for (int c = 0; c < count; ++c) {
            if (!((m_view.channelMask >> c) & 1u))
                continue;
            if (m_view.streamTable[c] == 1)
                main |= 1u << c;
            else if (m_view.streamTable[c] == 2)
                sub |= 1u << c;
        }
    }
    const int m = static_cast<int>(main), s = static_cast<int>(sub);
    if (mode == SITEMODE_PLAYBACK) {
        if (m_playHandle)
            pelvar_play_show_ex(m_playHandle, m, s);
    } else if (m_liveHandle) {
        // Variant 1 takes the masks in a different argument order: zero first, then sub, then
        // main.
        if (m_modelVariant == 1)
            pelvar_live_show_ex(m_liveHandle, 0, s, m);
        else
            pelvar_live_show_ex(m_liveHandle, m, s, 0);
    }
}

// ---- date list, calendar, day map --------------------------------------------------------------

void CMZubraSite::OnDateList()
{
    if (!m_searchHandle)
        return;
    const VIEW view = View();
    if (view.mode == SITEMODE_LOGSEARCH) {
        m_logYear = view.date / 10000;
        m_logMonth = view.date / 100 % 100;
        m_logDay = view.date % 100;
        m_logRecordings = m_logRecording = 0;
        int days[32] = {};
        int y = 0, mo = 0;
        // A month that is not listed gives index -1, and the day's recording count stays 0.
        const int index = pelvar_search_num_month(m_searchHandle) > 0
                              ? pelvar_search_month_index(m_searchHandle, m_logYear, m_logMonth)
                              : -1;
        if (m_logDay >= 1 && m_logDay <= 31 && index >= 0 &&
            pelvar_search_get_month(m_searchHandle, index, &y, &mo, days) == 0)
            m_logRecordings = std::max(0, days[m_logDay]);
        // Every recording of the day in turn; the list ends after the last.
        LoadNextLogRecording();
        return;
    }
    if (pelvar_search_num_month(m_searchHandle) <= 0)
        return;
    int lastYear = 0, lastMonth = 0, lastDay = 0;
    if (pelvar_search_get_last_date(m_searchHandle, &lastYear, &lastMonth, &lastDay) != 0)
        return;
    const int index = pelvar_search_month_index(m_searchHandle, lastYear, lastMonth);
    int days[32] = {};
    int y = 0, mo = 0;
    if (index < 0 || pelvar_search_get_month(m_searchHandle, index, &y, &mo, days) != 0)
        return;
    // The last recording of the day has index days[lastDay] - 1. It is loaded only on initial play
    // and while reading has not ended.
    if (!m_ended && lastDay >= 1 && lastDay <= 31 && days[lastDay] > 0 && m_initialPlay)
        pelvar_search_load_rei(m_searchHandle, lastYear, lastMonth, lastDay, days[lastDay] - 1);
    if (RebuildCalendar(lastYear)) {
        if (MapReadyCallback ready = CalendarReadyCallback())
            ready();
    }
}

// Loads recordings of the log day one at a time; the counter advances before each call. A failed
// load moves on to the next index, and a successful one returns until OnLogRows calls back here.
// After the last one, both counters reset and the end-of-list row is sent.
void CMZubraSite::LoadNextLogRecording()
{
    while (m_logRecording < m_logRecordings) {
        const int n = m_logRecording++;
        if (pelvar_search_load_rei(m_searchHandle, m_logYear, m_logMonth, m_logDay, n) >= 0)
            return; // the rows follow with the day's answer
    }
    m_logRecordings = m_logRecording = 0;
    ReportEndOfList();
}

// Returns 0 when there is no search handle or no last date.
int CMZubraSite::LastRecordedYear()
{
    int year = 0, month = 0, day = 0;
    if (!m_searchHandle || pelvar_search_get_last_date(m_searchHandle, &year, &month, &day) != 0)
        return 0;
    return year;
}

// Marks every hour of every recorded day of the given year in the calendar block and reports
// whether any month of that year was listed. The block holds 12 × 31 × 24 rows of one byte per
// channel.
bool CMZubraSite::RebuildCalendar(int year)
{
    // The channel count is clamped to 0..kMaxChannels; it sets the row width.
    const int count = std::max(0, std::min(View().channelCount, NetworkLimits::kMaxChannels));
    // Read from the library first: its getters wait on nothing of ours.
    std::vector<std::pair<int, std::array<int, 32>>> months;
    if (m_searchHandle) {
        const int listed = pelvar_search_num_month(m_searchHandle);
        for (int i = 0; i < listed; ++i) {
            int y = 0, m = 0;
            std::array<int, 32> days{};
            if (pelvar_search_get_month(m_searchHandle, i, &y, &m, days.data()) != 0)
                break;
            // The layout has no year: another year's month would mark days never recorded.
            if (y == year && m >= 1 && m <= 12)
                months.emplace_back(m, days);
        }
    }
    // The calendar is reset even when nothing is marked, so an earlier year's marks never remain.
    ResetCalendar(count);
    if (months.empty())
        return false;
    WithCalendar([&](unsigned char* block, int channels) {
        if (!block)
            return;
        for (const auto& entry : months) {
            const int m = entry.first;
            for (int d = 1; d <= 31; ++d) {
                if (entry.second[d] == 0)
                    continue;
                for (int h = 0; h < 24; ++h) {
                    const std::size_t row =
                        static_cast<std::size_t>(h + 24 * (d - 1) + 744 * (m - 1));
                    // Value 2 is the recorded mark, the same value OnDayLoaded writes for a
                    // recorded minute without an event.
                    std::memset(block + row * channels, 2, static_cast<std::size_t>(channels));
                }
            }
        }
    });
    return true;
}

// Rebuilds the calendar for the year of a YYYYMMDD date and notifies the owner. A year of 0 or
// less falls back to the last recorded year.
void CMZubraSite::RequestCalendar(int date)
{
    int year = date / 10000;
    if (year <= 0)
        year = LastRecordedYear();
    // With no listed months the calendar is emptied to zero channels and the owner is not
    // notified.
    if (!m_searchHandle || pelvar_search_num_month(m_searchHandle) <= 0) {
        ResetCalendar(0);
        return;
    }
    if (!RebuildCalendar(year))
        return;
    if (MapReadyCallback ready = CalendarReadyCallback())
        ready();
}

// Requests the first recording of a YYYYMMDD day. m_timetableRequested allows only one outstanding
// request; OnDayLoaded clears it. Days outside 0..31 are refused.
void CMZubraSite::RequestTimetable(int date)
{
    const int day = date % 100;
    if (m_timetableRequested || !m_searchHandle || day < 0 || day > 31)
        return;
    if (pelvar_search_load_rei(m_searchHandle, date / 10000, date / 100 % 100, day, 0) >= 0)
        m_timetableRequested = true;
}

// Turns a loaded day into a minute-by-channel timetable, finds the go-to minute, publishes the
// table and may start playback at a position chosen from the pending go-to flags.
void CMZubraSite::OnDayLoaded()
{
    if (!m_searchHandle)
        return;
    // The channel count is clamped to 0..kMaxChannels and bounds the inner loop.
    const int count = std::max(0, std::min(View().channelCount, NetworkLimits::kMaxChannels));
    // Packs the go-to target as HHMMSS so it can be compared with each recorded minute.
    const int wanted = m_gotoHour * 10000 + m_gotoMinute * 100 + m_gotoSecond;
    const bool gotoTime = m_gotoTime;
    int latest = -1; // latest recorded minute of the day over every channel
    int foundHour = -1, foundMinute = -1;
    auto table = std::make_unique<TIMETABLEDATA>();
    table->channelCount = count;
    for (int h = 0; h < 24; ++h) {
        for (int c = 0; c < count; ++c) {
            // One byte per minute of hour h for channel c; a non-zero byte marks a recorded minute
            // or an event minute.
            char recorded[60] = {}, event[60] = {};
            if (pelvar_search_get_rei_hour(m_searchHandle, h, c, recorded, event) != 0)
                continue;
            for (int k = 0; k < 60; ++k) {
                if (!recorded[k])
                    continue;
                // Each row is one minute of the day (0..1439). The value is 8 for an event minute
                // and 2 for a plain recorded minute.
                table->minutes[h * 60 + k][c] = event[k] ? 8 : 2;
                latest = std::max(latest, h * 60 + k);
                // The first candidate at or after the target wins. For a target of 10:30:15,
                // minute 10:29 packs to 102915, below 103015, and minute 10:30 packs to 103015 and
                // matches. The scan goes hour by hour, then channel by channel within an hour.
                if (gotoTime && foundHour < 0 && wanted <= (h * 100 + k) * 100 + m_gotoSecond) {
                    foundHour = h;
                    foundMinute = k;
                }
            }
        }
    }
    if (foundHour >= 0) {
        m_gotoHour = foundHour;
        m_gotoMinute = foundMinute;
    }
    // The table is built outside the map's accessor and then copied in with a single assignment.
    WithTimetable([&](TIMETABLEDATA& own) { own = *table; });
    if (MapReadyCallback ready = TimetableReadyCallback())
        ready();
    qDebug("goto = %d / first = %d / last = %d / reqTimeTable = %d", int(m_gotoTime),
           int(m_gotoFirst), int(m_gotoLast), int(m_timetableRequested));
    qDebug("Goto Time - %d : %d : %d", int(m_gotoHour), int(m_gotoMinute), int(m_gotoSecond));

    const double rate = PlayRate(m_speed);
    // Five minutes before the latest recorded minute, never before the day began.
    const int lastMinute = std::max(latest, 0);
    const int beforeLast = lastMinute - ZubraLimits::kStartBeforeLast;
    bool start = true;
    double position = 0;
    // Each flag is consumed by exchange, so a request acts once. The first match in the order
    // first, last, time, initial picks the position in seconds from the day's start. If none is
    // pending, playback is not started.
    if (m_gotoFirst.exchange(false)) {
        position = 0;
    } else if (m_gotoLast.exchange(false)) {
        position = beforeLast * 60 + m_gotoSecond;
    } else if (m_gotoTime.exchange(false)) {
        // If no recorded minute was at or after the target, playback starts before the last minute
        // instead.
        position = foundHour >= 0 ? (foundHour * 60 + foundMinute) * 60 + m_gotoSecond
                                  : beforeLast * 60 + m_gotoSecond;
    } else if (m_initialPlay.exchange(false)) {
        position = beforeLast * 60;
    } else {
        start = false;
    }
    // Cleared even when playback does not start, so RequestTimetable can ask again.
    m_timetableRequested = false;
    // Negative positions, as on a day with no recorded minute, start at second 0.
    position = std::max(position, 0.0);
    int id = 0;
    // Playback needs the play handle, an active read and the loaded recording's date id. Streams
    // are requested before the start so the right masks are in place.
    if (start && !m_ended && m_playHandle && pelvar_search_get_date_id(m_searchHandle, &id) == 0) {
        pelvar_play_set_date(m_playHandle, id);
        pelvar_play_pos(m_playHandle, position);
        pelvar_play_rate(m_playHandle, rate);
        RequestStreams();
        pelvar_play_start(m_playHandle, m_searchHandle);
    }
    // The go-to fields are reset so the next day's answer does not reuse this target.
    m_gotoHour = m_gotoMinute = m_gotoSecond = 0;
}

// ---- log rows ----------------------------------------------------------------------------------

void CMZubraSite::OnLogRows()
{
    const VIEW view = View();
    const int entries = m_searchHandle ? pelvar_search_num_list(m_searchHandle) : 0;
    // Indexed by entry.type: types 0..4 map to these event codes, and other types are skipped.
    static const unsigned kCodes[] = {0x8000, 0x4, 0x1, 0x40, 0x10};
    for (int i = 0; i < entries; ++i) {
        pelvar_search_list_t entry;
        std::memset(&entry, 0, sizeof entry);
        // The list ends at the first entry the library does not return.
        if (pelvar_search_get_list(m_searchHandle, i, 1, &entry) != 1)
            break;
        if (entry.type < 0 || entry.type > 4)
            continue;
        const int time = entry.hour * 10000 + entry.minute * 100 + entry.second;
        // Only entries whose HHMMSS time lies between the view's time and endTime, inclusive, are
        // sent.
        if (time < view.time || time > view.endTime)
            continue;
        EVENTDATA row;
        row.siteId = view.siteId;
        row.eventChannel = entry.channel;
        row.eventType = static_cast<int>(kCodes[entry.type]);
        row.date = entry.year * 10000 + entry.month * 100 + entry.day;
        row.time = time;
        row.host = view.host;
        if (view.onLogRow)
            view.onLogRow(&row, 1);
    }
    LoadNextLogRecording();
}

// ---- frames and audio --------------------------------------------------------------------------

void CMZubraSite::pelvarFrameCallback(void* user, int channel, const pelvar_time_t* time,
                                      const pelvar_picture_t*, const pelvar_frame_t* frame,
                                      const pelvar_audio_t* audio)
{
    if (user)
        static_cast<CMZubraSite*>(user)->onPelvarFrame(channel, time, frame, audio);
}

// Passes a video frame to the decoders with the channel's event state, and plays mono audio
// through the wave output.
void CMZubraSite::onPelvarFrame(int channel, const pelvar_time_t* time, const pelvar_frame_t* frame,
                                const pelvar_audio_t* audio)
{
    if (frame) {
        // A frame after a "no data" status clears it with status 0 and empty text, once per
        // report.
        if (m_noDataReported.exchange(false))
            ReportStatus(0, "");
        READVSTREAM out;
        out.data = const_cast<uchar*>(frame->data);
        out.length = frame->length;
        out.channel = channel;
        out.width = frame->width;
        out.height = frame->height;
        if (time) {
            out.date = dateOf(*time);
            out.time = timeOf(*time);
            out.msec = time->millisecond;
        }
        // The frame points at the library's buffer; the READVSTREAM does not own it.
        out.ownsData = 0;
        out.keyFrame = frame->key != 0 ? 1 : 0;
        if (inStateRange(channel)) {
            const unsigned state = m_channelEventState[channel];
            // Keeps only the "on" bits that EventCode sets for types 1/8, 2, 4 and 5. Pulse codes
            // never reach the state.
            out.statusBits = state & (0x4u | 0x1u | 0x80u | 0x10u);
            if (m_hasPtz[channel])
                out.statusBits |= READVSTREAM::kStatusPtz;
        }
        if (out.data && out.length > 0)
            OnVideoFrame(&out);
        out.data = nullptr; // the library's bytes
    }
    if (audio) {
        // Opening the output is tried only on the first audio block that arrives while the output
        // exists. Nothing shown resets the flag, so later blocks never retry, and the output is
        // opened only for mono audio.
        if (!m_audioOutputOpened.exchange(true) && m_waveOut && audio->channels == 1) {
            if (!m_waveOut->Open(0, 0, 0, audio->rate))
                m_waveOut->Close();
        }
        // Writes only while SetAudio has turned audio on and the output opened.
        if (m_audioOn && m_waveOut && m_waveOut->IsOpen() && audio->samples && audio->length > 0)
            m_waveOut->Write(reinterpret_cast<const uint8_t*>(audio->samples),
                             static_cast<size_t>(audio->length));
    }
}

// ---- events ------------------------------------------------------------------------------------

bool CMZubraSite::EventCode(int type, const char* text, unsigned* code, unsigned* set,
                            unsigned* cleared)
{
    const std::string t = text ? text : "";
    unsigned c = 0, s = 0, x = 0;
    switch (type) {
    case 1:
    case 8:
        // For example, type 2 with "1" gives code 0x1 and sets 0x1; with "0" it gives code 0x2 and
        // clears 0x1.
        if (t == "1")
            c = 0x4, s = 0x4;
        else if (t == "0")
            c = 0x8, x = 0x4;
        break;
    case 2:
        if (t == "1")
            c = 0x1, s = 0x1;
        else if (t == "0")
            c = 0x2, x = 0x1;
        break;
    case 3:
        c = 0x40;
        break;
    case 4:
        if (t == "1")
            c = 0x80, s = 0x80;
        else if (t == "0")
            c = 0x100, x = 0x80;
        break;
    case 5:
        if (t == "1" || t == "2")
            c = 0x10, s = 0x10;
        else if (t == "0")
            c = 0x20, x = 0x10;
        break;
    case 6:
        c = 0x200;
        break;
    case 10:
        c = 0x80000000u;
        break;
    default:
        break;
    }
    if (!c)
        return false;
    *code = c;
    *set = s;
    *cleared = x;
    return true;
}

// Static entry point; user is the this pointer registered in Open.
void CMZubraSite::pelvarEventCallback(void* user, const pelvar_time_t* time, int type, int index,
                                      const char* text)
{
    if (user)
        static_cast<CMZubraSite*>(user)->onPelvarEvent(time, type, index, text);
}

// Updates the channel's event state, then reports the event to the owner.
void CMZubraSite::onPelvarEvent(const pelvar_time_t* time, int type, int index, const char* text)
{
    unsigned code = 0, set = 0, cleared = 0;
    if (!EventCode(type, text, &code, &set, &cleared))
        return;
    // The state is updated even without an event callback, because frames read it. Out-of-range
    // indexes skip the state but are still reported.
    if (inStateRange(index)) {
        if (set)
            m_channelEventState[index].fetch_or(set);
        if (cleared)
            m_channelEventState[index].fetch_and(~cleared);
    }
    SiteEventCallback callback;
    EVENTDATA event;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        callback = m_view.onEvent;
        event.siteId = m_view.siteId;
        event.host = m_view.host;
        event.siteName = m_view.name;
        event.mac = m_view.mac;
    }
    if (!callback)
        return;
    event.eventChannel = index;
    event.eventType = static_cast<int>(code);
    // Without a time, the event keeps EVENTDATA's default date and time.
    if (time) {
        event.date = dateOf(*time);
        event.time = timeOf(*time);
    }
    callback(&event);
}

// ---- playback ----------------------------------------------------------------------------------

double CMZubraSite::PlayRate(int speedIndex)
{
    // Turns a speed index into the multiplier passed to the play handle's rate.
    return static_cast<double>(PlaySpeedMultiplier(speedIndex));
}

// Stops playback, then either restarts it unchanged or loads the target day's last recording so
// OnDayLoaded can position playback. The hour of -1 from the first and last go-to is never
// compared, because those requests leave m_gotoTime false.
void CMZubraSite::RequestTimeGoto(int year, int month, int day, int hour, int minute, int second)
{
    if (m_playHandle)
        pelvar_play_stop(m_playHandle);
    if (m_searchHandle && m_playHandle) {
        int days[32] = {};
        int y = 0, mo = 0;
        const int index = pelvar_search_month_index(m_searchHandle, year, month);
        // The month is not listed, so playback resumes where it was.
        if (index < 0 || pelvar_search_get_month(m_searchHandle, index, &y, &mo, days) != 0) {
            pelvar_play_start(m_playHandle, m_searchHandle); // playback goes on where it was
            return;
        }
        if (day < 0 || day > 31 || days[day] < 1) {
            // The flag lets the next frame clear this status.
            m_noDataReported = true;
            ReportStatus(3, kNoDataText);
            pelvar_play_start(m_playHandle, m_searchHandle);
        } else {
            // The go-to time is in place before the day's answer can read it.
            const int hourWas = m_gotoHour, minuteWas = m_gotoMinute, secondWas = m_gotoSecond;
            m_gotoHour = hour;
            m_gotoMinute = minute;
            m_gotoSecond = second;
            // The first or last go-to takes precedence over a time go-to.
            m_gotoTime = !(m_gotoFirst || m_gotoLast);
            // If the load fails, the earlier target is restored and playback resumes.
            if (pelvar_search_load_rei(m_searchHandle, year, month, day, days[day] - 1) < 0) {
                m_gotoHour = hourWas;
                m_gotoMinute = minuteWas;
                m_gotoSecond = secondWas;
                m_gotoTime = false;
                pelvar_play_start(m_playHandle, m_searchHandle);
                return;
            }
        }
    }
    ApplyPlayCommand(PLAYCOMMAND::TimeGoto);
}

// Goes to the first recorded day of the first listed month and returns it packed as YYYYMMDD, or 0
// when there is none.
int CMZubraSite::GotoFirstRecord()
{
    if (!m_searchHandle)
        return 0;
    int year = 0, month = 0, days[32] = {};
    if (pelvar_search_get_month(m_searchHandle, 0, &year, &month, days) != 0)
        return 0;
    int day = 0;
    for (int d = 1; d <= 31; ++d) {
        if (days[d] > 0) {
            day = d;
            break;
        }
    }
    // A first month without a recorded day: nothing to go to.
    if (day == 0)
        return 0;
    m_gotoFirst = true;
    RequestTimeGoto(year, month, day, -1, -1, 0);
    return year * 10000 + month * 100 + day;
}

// Goes to the last recorded day and returns it as YYYYMMDD, or 0 on failure. If no day of that
// month has recordings, day keeps the library's last day and m_gotoLast stays false, so the
// request is made as a time go-to.
int CMZubraSite::GotoLastRecord()
{
    if (!m_searchHandle)
        return 0;
    int year = 0, month = 0, day = 0;
    if (pelvar_search_get_last_date(m_searchHandle, &year, &month, &day) != 0)
        return 0;
    const int index = pelvar_search_month_index(m_searchHandle, year, month);
    int y = 0, m = 0, days[32] = {};
    if (index < 0 || pelvar_search_get_month(m_searchHandle, index, &y, &m, days) != 0)
        return 0;
    for (int d = 31; d >= 1; --d) {
        if (days[d] != 0) {
            day = d;
            m_gotoLast = true;
            break;
        }
    }
    RequestTimeGoto(year, month, day, -1, -1, 0);
    return year * 10000 + month * 100 + day;
}

void CMZubraSite::PlayForward()
{
    // A rate of 1 plays forward at normal speed and -1 plays backward. Pause uses rate 0.
    if (m_playHandle)
        pelvar_play_rate(m_playHandle, 1.0);
    ApplyPlayCommand(PLAYCOMMAND::PlayForward);
}

void CMZubraSite::PlayBackward()
{
    if (m_playHandle)
        pelvar_play_rate(m_playHandle, -1.0);
    ApplyPlayCommand(PLAYCOMMAND::PlayBackward);
}

void CMZubraSite::StepForward()
{
    // A step argument of 1 steps forward and 0 steps backward.
    if (m_playHandle)
        pelvar_play_step(m_playHandle, 1);
    ApplyPlayCommand(PLAYCOMMAND::StepForward);
}

void CMZubraSite::StepBackward()
{
    if (m_playHandle)
        pelvar_play_step(m_playHandle, 0);
    ApplyPlayCommand(PLAYCOMMAND::StepBackward);
}

void CMZubraSite::SetPlaySpeed(int speedIndex)
{
    // Another index is no speed: neither the recorder nor the stored speed changes.
    if (speedIndex < 0 || speedIndex >= kPlaySpeedCount)
        return;
    // The rate changes only for a valid index, and the index is then passed on to
    // ApplyPlayCommand.
    if (m_playHandle)
        pelvar_play_rate(m_playHandle, PlayRate(speedIndex));
    ApplyPlayCommand(PLAYCOMMAND::SetSpeed, speedIndex);
}

void CMZubraSite::Pause()
{
    if (m_playHandle)
        pelvar_play_rate(m_playHandle, 0.0);
    ApplyPlayCommand(PLAYCOMMAND::Pause);
}

// ---- streams, channels, PTZ, relays, audio -----------------------------------------------------

void CMZubraSite::changeStreamNum(int stream, int channel)
{
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return;
    SetStreamNum(stream, channel);
    RequestStreams();
}

int CMZubraSite::GetStreamNum(int channel)
{
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return 0;
    // Reads m_record without m_viewLock, unlike SetStreamNum's writes.
    return m_record.streamTable[channel];
}

// Writes both m_record and m_view, so a Reopen copies the same table into the view. Channel -1
// sets every entry; other out-of-range channels change nothing. The value is cut to one byte.
void CMZubraSite::SetStreamNum(int stream, int channel)
{
    const auto value = static_cast<unsigned char>(stream);
    std::lock_guard<std::mutex> guard(m_viewLock);
    if (channel == -1) {
        std::memset(m_record.streamTable, value, sizeof m_record.streamTable);
        std::memset(m_view.streamTable, value, sizeof m_view.streamTable);
    } else if (channel >= 0 && channel < NetworkLimits::kMaxChannels) {
        m_record.streamTable[channel] = value;
        m_view.streamTable[channel] = value;
    }
}

// Stops decoding one channel without asking the recorder to stop sending it.
void CMZubraSite::CloseChannel(int channel)
{
    if (channel < 0 || channel >= SiteLimits::kMaxDecoders)
        return;
    // The recorder keeps sending the channel; its frames find no decoder and are dropped.
    m_sourceMask &= ~(1u << channel);
    CloseDecoders(1u << channel);
}

bool CMZubraSite::IsIdle()
{
    // True once every source channel has been closed or SetAudio set an empty mask.
    return m_sourceMask == 0;
}

// Looks up the recorder's code for a PTZ command. Preset commands carry the preset number in place
// of the speed, and stop commands map to kPtzStop with the speed. Any other command gives false.
bool CMZubraSite::PtzDeviceCode(int command, int speed, int preset, int* code, int* parameter)
{
    // Command number -> the recorder's code; presets travel in place of the speed.
    static const struct
    {
        int command;
        int code;
        bool preset;
    } kCodes[] = {
        {PTZ_LEFT, 0, false},       {PTZ_RIGHT, 1, false},       {PTZ_UP, 2, false},
        {PTZ_DOWN, 3, false},       {PTZ_LEFT_UP, 10, false},    {PTZ_RIGHT_UP, 11, false},
        {PTZ_LEFT_DOWN, 12, false}, {PTZ_RIGHT_DOWN, 13, false}, {PTZ_SET_PRESET_ON, 25, true},
        {PTZ_ZOOM_IN, 4, false},    {PTZ_ZOOM_OUT, 5, false},    {PTZ_FOCUS_NEAR, 6, false},
        {PTZ_FOCUS_FAR, 7, false},  {PTZ_IRIS_OPEN, 8, false},   {PTZ_IRIS_CLOSE, 9, false},
        {kPtzGotoPreset, 23, true},
    };
    for (const auto& entry : kCodes) {
        if (entry.command == command) {
            *code = entry.code;
            *parameter = entry.preset ? preset : speed;
            return true;
        }
    }
    if (!IsPtzStopCommand(command))
        return false;
    *code = ZubraLimits::kPtzStop;
    *parameter = speed;
    return true;
}

// Succeeds only when the library returns 0. The last argument is ignored.
bool CMZubraSite::PTZControl(int channel, int command, int speed, int parameter, int)
{
    int code = 0, value = 0;
    if (!m_liveHandle || !PtzDeviceCode(command, speed, parameter, &code, &value))
        return false;
    return pelvar_live_ptz(m_liveHandle, code, channel, value) == 0;
}

// Reads the recorder's relay state, changes one bit and writes the whole mask back. For example,
// relay 2 on with state 0b0001 gives 0b0101. The output mask covers the first channelCount relays,
// such as 0xF for 4 channels.
bool CMZubraSite::SetAlarmOut(int, int relay, int on)
{
    // Relays beyond the mask's 32 bits do not exist for the recorder's command.
    if (!m_liveHandle || relay < 0 || relay >= 32)
        return false;
    const std::uint32_t outputs = lowBits(View().channelCount);
    int state = 0;
    if (pelvar_live_get_alarm_status(m_liveHandle, &state) != 0)
        return false;
    std::uint32_t bits = static_cast<std::uint32_t>(state);
    if (on)
        bits |= 1u << relay;
    else
        bits &= ~(1u << relay);
    return pelvar_live_alarm(m_liveHandle, static_cast<int>(outputs), static_cast<int>(bits)) == 0;
}

// Stores the new channel and audio masks and date in both the record and the view, selects audio
// channels on the handle for the mode, and requests streams again.
void CMZubraSite::SetAudio(int channelMask, int audioMask, int date, int time)
{
    m_record.channelMask = static_cast<std::uint32_t>(channelMask);
    m_record.audioMask = static_cast<std::uint32_t>(audioMask);
    m_record.date = date;
    m_record.time = time;
    m_sourceMask = static_cast<std::uint32_t>(channelMask);
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(m_viewLock);
        m_view.channelMask = static_cast<std::uint32_t>(channelMask);
        m_view.date = date;
        m_view.time = time;
        count = m_view.channelCount;
    }
    const bool playback = m_record.mode == SITEMODE_PLAYBACK;
    if (audioMask != 0) {
        // Each set bit below min(channelCount, 32) sends its channel number to the library in
        // turn. An empty audio mask sends -1 and turns audio off.
        for (int c = 0; c < std::min(count, 32); ++c) {
            if (!((static_cast<std::uint32_t>(audioMask) >> c) & 1u))
                continue;
            if (playback && m_playHandle)
                pelvar_play_audio(m_playHandle, c);
            else if (!playback && m_liveHandle)
                pelvar_live_audio(m_liveHandle, c);
        }
        // onPelvarFrame writes audio to the wave output only while this flag is set.
        m_audioOn = true;
    } else {
        if (playback && m_playHandle)
            pelvar_play_audio(m_playHandle, -1);
        else if (!playback && m_liveHandle)
            pelvar_live_audio(m_liveHandle, -1);
        m_audioOn = false;
    }
    RequestStreams();
}

// Playback checks the search handle; every other mode, log search included, checks the live
// handle. A missing handle counts as disconnected.
bool CMZubraSite::IsDisconnected()
{
    void* handle = m_record.mode == SITEMODE_PLAYBACK ? m_searchHandle : m_liveHandle;
    return !handle || pelvar_connected(handle) == 0;
}
