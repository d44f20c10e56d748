/*
 * Stands in for the Pelvar client library in tests. Each exported C function records its name, the
 * kind of handle it got and its numeric arguments in a process-wide CState, and answers from the
 * script the test keeps there. Only three handles exist, the addresses of three static chars, so
 * live, search and play objects are told apart by pointer alone. The setters store one callback
 * per handle kind, and a test fires them through Notify, Frame and Event, each on a new thread
 * that is joined before returning. Reset restores the default script and forgets every call and
 * callback between tests.
 */
#include "FakePelvar.h"

#include <cstring>
#include <thread>

namespace fakepelvar {

namespace {

// Only the addresses of these chars are used, as handles; their values are never read.
char liveObject, searchObject, playObject;

// Any pointer other than the search and play handles, null included, counts as LIVE.
HANDLEKIND kindOf(void* handle)
{
    if (handle == &searchObject)
        return SEARCH;
    if (handle == &playObject)
        return PLAY;
    return LIVE;
}

void record(const char* name, void* handle, std::vector<double> args = {}, std::string text = {})
{
    CALL c;
    c.name = name;
    c.handle = kindOf(handle);
    c.args = std::move(args);
    c.text = std::move(text);
    CState::Get().Record(std::move(c));
}

// Returns a copy taken under the lock, so a caller reads a consistent script even while a test
// changes it.
SCRIPT script()
{
    CState& s = CState::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.script;
}

void copyText(const std::string& text, char* buf, int len)
{
    // A null buffer or a non-positive length leaves nothing written.
    if (!buf || len <= 0)
        return;
    std::strncpy(buf, text.c_str(), static_cast<size_t>(len));
}

} // namespace

CState& CState::Get()
{
    // A function-local static built on first use and shared by every function and test in the
    // process.
    static CState state;
    return state;
}

// Also clears the callbacks and user pointers of all three handle kinds, so a callback stored by
// one test never fires in the next.
void CState::Reset()
{
    std::lock_guard<std::mutex> guard(lock);
    script = SCRIPT();
    m_calls.clear();
    for (int i = 0; i < 3; ++i) {
        notify[i] = nullptr;
        av[i] = nullptr;
        event[i] = nullptr;
        notifyUser[i] = avUser[i] = eventUser[i] = nullptr;
    }
}

void CState::Record(CALL call)
{
    std::lock_guard<std::mutex> guard(lock);
    m_calls.push_back(std::move(call));
}

std::vector<CALL> CState::Calls()
{
    std::lock_guard<std::mutex> guard(lock);
    return m_calls;
}

// Filters a snapshot taken under the lock, so the filtering itself runs unlocked.
std::vector<CALL> CState::Calls(const std::string& name)
{
    std::vector<CALL> out;
    for (CALL& c : Calls())
        if (c.name == name)
            out.push_back(c);
    return out;
}

void CState::ClearCalls()
{
    std::lock_guard<std::mutex> guard(lock);
    m_calls.clear();
}

bool CState::HasNotify(HANDLEKIND kind)
{
    std::lock_guard<std::mutex> guard(lock);
    return notify[kind] != nullptr;
}

bool CState::HasEvent(HANDLEKIND kind)
{
    std::lock_guard<std::mutex> guard(lock);
    return event[kind] != nullptr;
}

void CState::Notify(HANDLEKIND kind, int code, int64_t value)
{
    pelvar_notify_cb fn;
    void* user;
    {
        // The callback and its user pointer are copied under the lock and called only after the
        // lock is released. This lets the callback call into the fake, which takes the same lock,
        // without deadlock.
        std::lock_guard<std::mutex> guard(lock);
        fn = notify[kind];
        user = notifyUser[kind];
    }
    // The callback runs on a separate thread, and join makes the whole call synchronous for the
    // test.
    if (fn)
        std::thread([=] { fn(user, code, value); }).join();
}

void CState::Frame(HANDLEKIND kind, int channel, const pelvar_time_t& time,
                   const pelvar_frame_t* frame, const pelvar_audio_t* audio)
{
    pelvar_av_cb fn;
    void* user;
    {
        std::lock_guard<std::mutex> guard(lock);
        fn = av[kind];
        user = avUser[kind];
    }
    // Capturing by reference leaves time, frame and audio valid, because join returns before this
    // function does. The fourth argument passed to the callback is always null.
    if (fn)
        std::thread([&] { fn(user, channel, &time, nullptr, frame, audio); }).join();
}

void CState::Event(HANDLEKIND kind, const pelvar_time_t& time, int type, int index,
                   const char* text)
{
    pelvar_event_cb fn;
    void* user;
    {
        std::lock_guard<std::mutex> guard(lock);
        fn = event[kind];
        user = eventUser[kind];
    }
    if (fn)
        std::thread([&] { fn(user, &time, type, index, text); }).join();
}

} // namespace fakepelvar

using namespace fakepelvar;

extern "C" {

void* pelvar_live_new(int clientId, int multiView)
{
    // With noLiveHandle set the call returns null and records nothing.
    if (script().noLiveHandle)
        return nullptr;
    record("live_new", &liveObject, {double(clientId), double(multiView)});
    return &liveObject;
}
void* pelvar_search_new(int clientId)
{
    record("search_new", &searchObject, {double(clientId)});
    return &searchObject;
}
void* pelvar_play_new(int clientId)
{
    record("play_new", &playObject, {double(clientId)});
    return &playObject;
}
uint32_t pelvar_client_id(void* handle)
{
    record("client_id", handle);
    // The search handle reports client id 777 and every other handle reports 1, so a test can tell
    // which handle the caller asked.
    return handle == &searchObject ? 777u : 1u;
}
int pelvar_live_delete(void* h)
{
    record("live_delete", h);
    return 0;
}
int pelvar_search_delete(void* h)
{
    record("search_delete", h);
    return 0;
}
int pelvar_play_delete(void* h)
{
    record("play_delete", h);
    return 0;
}
int pelvar_set_login(void* h, const char* host, int port, const char* user, const char* password,
                     int timeout)
{
    // Port and timeout go into args, and host, user and password are joined with '|' into the
    // call's text.
    record("set_login", h, {double(port), double(timeout)},
           std::string(host) + "|" + user + "|" + password);
    return 0;
}
int pelvar_set_cb(void* h, pelvar_notify_cb fn, void* user)
{
    record("set_cb", h);
    CState& s = CState::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    // The slot is chosen by the handle's kind, so the live, search and play handles each keep
    // their own notify callback.
    s.notify[kindOf(h)] = fn;
    s.notifyUser[kindOf(h)] = user;
    return 0;
}
int pelvar_live_set_av_cb(void* h, pelvar_av_cb fn, void* user)
{
    record("live_set_av_cb", h);
    CState& s = CState::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    // Whatever handle is passed is only recorded; the callback always goes to the LIVE slot, and
    // the play setters below use the PLAY slot the same way.
    s.av[LIVE] = fn;
    s.avUser[LIVE] = user;
    return 0;
}
int pelvar_play_set_av_cb(void* h, pelvar_av_cb fn, void* user)
{
    record("play_set_av_cb", h);
    CState& s = CState::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.av[PLAY] = fn;
    s.avUser[PLAY] = user;
    return 0;
}
int pelvar_live_set_event_cb(void* h, pelvar_event_cb fn, void* user)
{
    record("live_set_event_cb", h);
    CState& s = CState::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.event[LIVE] = fn;
    s.eventUser[LIVE] = user;
    return 0;
}
int pelvar_play_set_event_cb(void* h, pelvar_event_cb fn, void* user)
{
    record("play_set_event_cb", h);
    CState& s = CState::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.event[PLAY] = fn;
    s.eventUser[PLAY] = user;
    return 0;
}
int pelvar_search_set_mode(void* h, int mode)
{
    record("search_set_mode", h, {double(mode)});
    return 0;
}
int pelvar_search_connect(void* h)
{
    record("search_connect", h);
    return 0;
}
int pelvar_search_disconnect(void* h)
{
    record("search_disconnect", h);
    return 0;
}
int pelvar_play_set_dec_mode(void* h, int mode)
{
    record("play_set_dec_mode", h, {double(mode)});
    return 0;
}
int pelvar_live_set_dec_mode(void* h, int mode)
{
    record("live_set_dec_mode", h, {double(mode)});
    return 0;
}
int pelvar_live_show(void* h, int mask)
{
    record("live_show", h, {double(mask)});
    return 0;
}
int pelvar_live_show_ex(void* h, int m0, int m1, int m2)
{
    record("live_show_ex", h, {double(m0), double(m1), double(m2)});
    return 0;
}
int pelvar_play_show_ex(void* h, int m0, int m1)
{
    record("play_show_ex", h, {double(m0), double(m1)});
    return 0;
}
int pelvar_live_start(void* h)
{
    record("live_start", h);
    return 0;
}
int pelvar_live_stop(void* h)
{
    record("live_stop", h);
    return 0;
}
int pelvar_live_check_sd_info(void* h)
{
    record("live_check_sd_info", h);
    return 0;
}
int pelvar_get_reason(void* h, char* buf, int len)
{
    record("get_reason", h);
    // Copies the scripted reason and returns 24 whatever text was copied.
    copyText(script().reason, buf, len);
    return 24;
}
int pelvar_num_cam(void* h)
{
    record("num_cam", h);
    // Only the live handle reports the scripted camera count, while search and play handles report
    // 0.
    return h == &liveObject ? script().numCam : 0;
}
int pelvar_get_ptz_driver(void* h, int channel, char* buf, int len)
{
    record("get_ptz_driver", h, {double(channel)});
    const SCRIPT s = script();
    auto it = s.ptzDrivers.find(channel);
    // A channel without a scripted driver gets an empty string.
    copyText(it == s.ptzDrivers.end() ? std::string() : it->second, buf, len);
    return 0;
}
int pelvar_get_authority(void* h)
{
    record("get_authority", h);
    return script().authority;
}
int pelvar_get_model(void* h, char* buf, int len)
{
    record("get_model", h);
    copyText(script().model, buf, len);
    return 0;
}
int pelvar_search_load_date_info(void* h)
{
    record("search_load_date_info", h);
    return 0;
}
int pelvar_search_set_filter_type(void* h, int a, int b, int c, int d, int e)
{
    record("search_set_filter_type", h, {double(a), double(b), double(c), double(d), double(e)});
    return 0;
}
int pelvar_search_num_month(void* h)
{
    record("search_num_month", h);
    return static_cast<int>(script().months.size());
}
int pelvar_search_month_index(void* h, int year, int month)
{
    record("search_month_index", h, {double(year), double(month)});
    const SCRIPT s = script();
    // Searches the scripted months in order and returns the first index that matches, or -1.
    for (size_t i = 0; i < s.months.size(); ++i)
        if (s.months[i].year == year && s.months[i].month == month)
            return static_cast<int>(i);
    return -1;
}
int pelvar_search_get_month(void* h, int index, int* year, int* month, int days[32])
{
    record("search_get_month", h, {double(index)});
    const SCRIPT s = script();
    // An out-of-range index fails before any output is written, and each output pointer may be
    // null.
    if (index < 0 || index >= static_cast<int>(s.months.size()))
        return -1;
    if (year)
        *year = s.months[index].year;
    if (month)
        *month = s.months[index].month;
    if (days)
        for (int d = 0; d < 32; ++d)
            days[d] = s.months[index].days[d];
    return 0;
}
int pelvar_search_get_last_date(void* h, int* year, int* month, int* day)
{
    record("search_get_last_date", h);
    const SCRIPT s = script();
    // On a scripted failure the outputs are left as they were.
    if (s.lastDateFails)
        return -1;
    *year = s.lastYear;
    *month = s.lastMonth;
    *day = s.lastDay;
    return 0;
}
int pelvar_search_load_rei(void* h, int year, int month, int day, int n)
{
    record("search_load_rei", h, {double(year), double(month), double(day), double(n)});
    return script().loadReiResult;
}
// Not recorded. Hour and channel are looked up as hour*100+channel, so hour 13 on channel 2 is key
// 1302, and both 60-byte outputs stay zeroed when the script holds nothing for the key.
int pelvar_search_get_rei_hour(void* h, int hour, int channel, char rec[60], char ev[60])
{
    const SCRIPT s = script();
    (void)h;
    std::memset(rec, 0, 60);
    std::memset(ev, 0, 60);
    auto r = s.day.recorded.find(hour * 100 + channel);
    if (r != s.day.recorded.end())
        std::memcpy(rec, r->second.data(), 60);
    auto e = s.day.event.find(hour * 100 + channel);
    if (e != s.day.event.end())
        std::memcpy(ev, e->second.data(), 60);
    return 0;
}
int pelvar_search_get_date_id(void* h, int* id)
{
    record("search_get_date_id", h);
    const SCRIPT s = script();
    if (s.dateIdFails)
        return -1;
    *id = s.dateId;
    return 0;
}
int pelvar_search_num_list(void* h)
{
    record("search_num_list", h);
    return static_cast<int>(script().list.size());
}
int pelvar_search_get_list(void* h, int start, int count, pelvar_search_list_t* out)
{
    record("search_get_list", h, {double(start), double(count)});
    const SCRIPT s = script();
    // Only reads of exactly one row within the list succeed, and they return the row count 1.
    if (start < 0 || count != 1 || start >= static_cast<int>(s.list.size()))
        return -1;
    *out = s.list[start];
    return 1;
}
int pelvar_play_set_date(void* h, int id)
{
    record("play_set_date", h, {double(id)});
    return 0;
}
int pelvar_play_pos(void* h, double seconds)
{
    record("play_pos", h, {seconds});
    return 0;
}
int pelvar_play_rate(void* h, double rate)
{
    record("play_rate", h, {rate});
    return 0;
}
int pelvar_play_start(void* h, const void*)
{
    record("play_start", h);
    return 0;
}
int pelvar_play_stop(void* h)
{
    record("play_stop", h);
    return 0;
}
int pelvar_play_step(void* h, int forward)
{
    record("play_step", h, {double(forward)});
    return 0;
}
int pelvar_play_audio(void* h, int channel)
{
    record("play_audio", h, {double(channel)});
    return 0;
}
int pelvar_live_audio(void* h, int channel)
{
    record("live_audio", h, {double(channel)});
    return 0;
}
int pelvar_live_ptz(void* h, int command, int channel, int param)
{
    record("live_ptz", h, {double(command), double(channel), double(param)});
    return script().ptzResult;
}
int pelvar_live_get_alarm_status(void* h, int* state)
{
    record("live_get_alarm_status", h);
    // The state is written even when the scripted result reports a failure.
    const SCRIPT s = script();
    *state = s.alarmState;
    return s.alarmStatusResult;
}
int pelvar_live_alarm(void* h, int mask, int state)
{
    // The mask and state pass through uint32_t, so a mask with the top bit set is recorded as a
    // positive number.
    record("live_alarm", h,
           {double(static_cast<uint32_t>(mask)), double(static_cast<uint32_t>(state))});
    return script().alarmResult;
}
int pelvar_connected(void* h)
{
    record("connected", h);
    return script().connected;
}

} // extern "C"
