/*
 * Simulates the TVT recorder interface over registered simulated recorders: every call is added to
 * the call log, Login finds the TVT-family recorder for the address and port and checks its
 * scripted credentials, and later calls reach it through the log-in id. Log-ins, alarm channels,
 * plays, searches and log finds all draw ids from one counter guarded by m_mutex, so no two open
 * objects share a number. Recorder events go from a listener to the event thread and then to
 * deliver, which invokes the client callbacks. Teardown first removes state under the lock and
 * only then stops streams, so stream threads never wait on a held mutex.
 */
#include "sim/vendor/SimTvtBackend.h"

#include <cstdio>
#include <cstring>

namespace {

// Formats a TVT time for the call log; the struct counts years from 1900 and months from 0, so
// year 124 and month 0 print as 2024-01.
std::string timeText(const TVT_TIME* time)
{
    if (!time)
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time->year + 1900,
                  time->month + 1, time->day, time->hour, time->minute, time->second);
    return text;
}

} // namespace

CSimTvtBackend::~CSimTvtBackend()
{
    // Removes every log-in, play, alarm, log find and search, then stops the collected streams
    // after the lock is released.
    for (auto& stream : takeLoginState(-1))
        stream->stop();
}

// Returns the recorder for the log-in, or null if the id is unknown or the recorder's script
// injects a failure for this call name.
CSimTvtBackend::Recorder CSimTvtBackend::loginRecorder(int32_t loginId, const char* call) const
{
    Recorder recorder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_logins.find(loginId);
        if (it != m_logins.end())
            recorder = it->second.recorder;
    }
    int32_t code = 0;
    // The failure check runs outside m_mutex; the injected code is read but not passed back to the
    // caller.
    if (!recorder || recorder->failure(call, &code))
        return nullptr;
    return recorder;
}

// Collects the streams of matching plays so the caller can stop them after this lock is released;
// loginId -1 matches everything.
std::vector<std::shared_ptr<CSimVendorStream>> CSimTvtBackend::takeLoginState(int32_t loginId)
{
    std::vector<std::shared_ptr<CSimVendorStream>> streams;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_plays.begin(); it != m_plays.end();) {
        if (loginId == -1 || it->second.loginId == loginId) {
            streams.insert(streams.end(), it->second.streams.begin(), it->second.streams.end());
            it = m_plays.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_alarms.begin(); it != m_alarms.end();)
        it = (loginId == -1 || it->second == loginId) ? m_alarms.erase(it) : std::next(it);
    for (auto it = m_logFinds.begin(); it != m_logFinds.end();)
        it = (loginId == -1 || it->second == loginId) ? m_logFinds.erase(it) : std::next(it);
    for (auto it = m_logins.begin(); it != m_logins.end();) {
        if (loginId == -1 || it->first == loginId) {
            // Removing the listener stops new events for this log-in; events already queued are
            // dropped by deliver once the log-in is gone.
            it->second.recorder->removeListener(it->second.listener);
            it = m_logins.erase(it);
        } else {
            ++it;
        }
    }
    // Searches do not record their log-in id, so only a full teardown clears them.
    if (loginId == -1)
        m_searches.clear();
    return streams;
}

int CSimTvtBackend::Init()
{
    m_log.add("Init()");
    // Init and Cleanup only count calls and never fail; Cleanup additionally tears down everything
    // that is open.
    m_starts++;
    return 1;
}

int CSimTvtBackend::Cleanup()
{
    m_log.add("Cleanup()");
    m_ends++;
    for (auto& stream : takeLoginState(-1))
        stream->stop();
    return 1;
}

int CSimTvtBackend::SetConnectTime(uint32_t waitMs, uint32_t tries)
{
    m_log.add(simCall("SetConnectTime", waitMs, tries));
    return 1;
}

int CSimTvtBackend::SetReconnect(uint32_t intervalMs, int enable)
{
    m_log.add(simCall("SetReconnect", intervalMs, enable));
    return 1;
}

int32_t CSimTvtBackend::Login(const char* address, uint16_t port, const char* user,
                              const char* password, TVT_DEVICE_INFO* info)
{
    // The password is masked in the log so call-log assertions do not depend on it.
    m_log.add(simCall("Login", address, port, user, "***"));
    Recorder recorder =
        CSimulatedVendorRecorder::find(CSimulatedVendorRecorder::Family::Tvt, address, port);
    int32_t code = 0;
    // Unknown address or port, an injected Login failure and wrong credentials all return -1 in
    // the same way.
    if (!recorder || recorder->failure("Login", &code))
        return -1;
    if (recorder->script.user != user || recorder->script.password != password)
        return -1;
    std::memset(info, 0, sizeof *info);
    // Input counts are narrowed to uint8_t, so a script with more than 255 inputs wraps around.
    info->localVideoInputs = uint8_t(recorder->script.localInputs);
    info->networkVideoInputs = uint8_t(recorder->script.networkInputs);
    info->port = port;
    std::snprintf(info->deviceName, sizeof info->deviceName, "Simulated recorder");
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t id = m_nextId++;
    Session login;
    login.recorder = recorder;
    // The listener runs on the recorder's side and only posts to the event thread; callbacks
    // therefore never run on the thread that raised the event.
    login.listener = recorder->addListener([this, id](const CSimulatedVendorRecorder::Event& e) {
        m_events.post([this, id, e] { deliver(id, e); });
    });
    m_logins[id] = login;
    return id;
}

// Runs on the event thread; it copies the callbacks under the lock and invokes them unlocked, so a
// callback may call back into this backend.
void CSimTvtBackend::deliver(int32_t loginId, const CSimulatedVendorRecorder::Event& event)
{
    TVT_EXCEPTION_CB exception = nullptr;
    TVT_MESSAGE_CB message = nullptr;
    void* exceptionUser = nullptr;
    void* messageUser = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_logins.find(loginId);
        // An event for a log-in that has since logged out is silently dropped.
        if (it == m_logins.end())
            return;
        // Exceptions always reach the exception callback; any other event reaches the message
        // callback only while the log-in has at least one open alarm channel.
        if (event.kind == CSimulatedVendorRecorder::Event::Exception) {
            exception = m_exception;
            exceptionUser = m_exceptionUser;
        } else if (it->second.alarmHandles > 0) {
            message = m_message;
            messageUser = m_messageUser;
        }
    }
    if (exception)
        exception(uint32_t(event.code), loginId, event.handle, exceptionUser);
    if (message) {
        // Copies the record so the callback receives a non-const buffer that it may modify without
        // affecting the event.
        QByteArray record = event.record;
        message(event.code, loginId, record.data(), uint32_t(record.size()), messageUser);
    }
}

int CSimTvtBackend::Logout(int32_t loginId)
{
    m_log.add(simCall("Logout", loginId));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The existence check and the removal take the lock separately; an id that is unknown here
        // returns 0 and nothing is stopped.
        if (!m_logins.count(loginId))
            return 0;
    }
    for (auto& stream : takeLoginState(loginId))
        stream->stop();
    return 1;
}

// The message number and window arguments are ignored; only the callback and its user pointer are
// stored, replacing any earlier pair.
int CSimTvtBackend::SetSDKMessageCallBack(uint32_t, void*, TVT_EXCEPTION_CB callback, void* user)
{
    m_log.add("SetSDKMessageCallBack()");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exception = callback;
    m_exceptionUser = user;
    return 1;
}

int CSimTvtBackend::SetDVRMessageCallBack(TVT_MESSAGE_CB callback, void* user)
{
    m_log.add("SetDVRMessageCallBack()");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_message = callback;
    m_messageUser = user;
    return 1;
}

int32_t CSimTvtBackend::SetupAlarmChan(int32_t loginId)
{
    m_log.add(simCall("SetupAlarmChan", loginId));
    // This runs the failure injection; the log-in is looked up again below because it may have
    // logged out once the lock was released.
    if (!loginRecorder(loginId, "SetupAlarmChan"))
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_logins.find(loginId);
    if (it == m_logins.end())
        return -1;
    // The count enables alarm delivery in deliver; two open channels need two closes before alarms
    // stop.
    it->second.alarmHandles++;
    const int32_t handle = m_nextId++;
    m_alarms[handle] = loginId;
    return handle;
}

int CSimTvtBackend::CloseAlarmChan(int32_t alarmHandle)
{
    m_log.add(simCall("CloseAlarmChan", alarmHandle));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto alarm = m_alarms.find(alarmHandle);
    if (alarm == m_alarms.end())
        return 0;
    auto login = m_logins.find(alarm->second);
    // Closing still succeeds if the log-in is already gone; there is then no count left to
    // decrement.
    if (login != m_logins.end())
        login->second.alarmHandles--;
    m_alarms.erase(alarm);
    return 1;
}

std::shared_ptr<CSimVendorStream> CSimTvtBackend::stream(int32_t handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    // The first stream of a play, or null when the handle is unknown or has no streams; live and
    // playback handles are both accepted.
    return it == m_plays.end() || it->second.streams.empty() ? nullptr : it->second.streams.front();
}

int32_t CSimTvtBackend::newId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextId++;
}

int CSimTvtBackend::stopPlay(int32_t handle, bool playback)
{
    std::vector<std::shared_ptr<CSimVendorStream>> streams;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_plays.find(handle);
        // A handle of the other kind returns 0, so StopLivePlay cannot end a playback and
        // StopPlayBack cannot end a live play.
        if (it == m_plays.end() || it->second.playback != playback)
            return 0;
        streams = it->second.streams;
        m_plays.erase(it);
    }
    for (auto& stream : streams)
        stream->stop();
    return 1;
}

int CSimTvtBackend::RegisterDrawFun(int32_t handle, TVT_DRAW_CB callback, void* user)
{
    m_log.add(simCall("RegisterDrawFun", handle));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    if (it == m_plays.end())
        return 0;
    // Applies to every stream of the play, so all windows of a multi-channel playback draw through
    // the same callback.
    for (auto& stream : it->second.streams)
        stream->setDraw(callback, user);
    return 1;
}

int32_t CSimTvtBackend::LivePlay(int32_t loginId, const TVT_LIVE_REQUEST* request,
                                 TVT_LIVEDATA_CB callback, void* user)
{
    m_log.add(simCall("LivePlay", loginId, request->channel, request->streamType,
                      zux2_get_window(request->window)));
    Recorder recorder = loginRecorder(loginId, "LivePlay");
    if (!recorder)
        return -1;
    const auto& script = recorder->script;
    const int channel = int(request->channel);
    // Channels are valid from 0 up to local plus network inputs minus one, and scripted refused
    // channels are rejected; with 4 local and 2 network inputs, channel 6 fails.
    if (channel >= script.localInputs + script.networkInputs ||
        script.refusedChannels.count(channel))
        return -1;
    std::unique_lock<std::mutex> lock(m_mutex);
    const int32_t handle = m_nextId++;
    CSimVendorStream::Setup setup;
    setup.fixture = script.fixture;
    setup.frameRate = script.frameRate;
    setup.window = zux2_get_window(request->window);
    setup.handle = handle;
    setup.data = callback;
    setup.dataUser = user;
    Play play;
    play.loginId = loginId;
    play.streams.push_back(std::make_shared<CSimVendorStream>(setup));
    // Live streams start at once, while the lock is held; playback streams instead wait for
    // PlayBackControl.
    play.streams.front()->start();
    m_plays[handle] = std::move(play);
    return handle;
}

int CSimTvtBackend::StopLivePlay(int32_t handle)
{
    m_log.add(simCall("StopLivePlay", handle));
    return stopPlay(handle, false);
}

int32_t CSimTvtBackend::PlayBackByTime(int32_t loginId, const uint32_t* channels, int32_t count,
                                       const TVT_TIME* begin, const TVT_TIME* end,
                                       const ZUX2_NATIVE_WINDOW* windows)
{
    // Logs only the first channel and window, so count must be at least 1.
    m_log.add(simCall("PlayBackByTime", loginId, channels[0], count, timeText(begin), timeText(end),
                      windows[0]));
    Recorder recorder = loginRecorder(loginId, "PlayBackByTime");
    if (!recorder)
        return -1;
    const auto& script = recorder->script;
    const QDateTime from = simFromTvt(*begin), to = simFromTvt(*end);
    // The range may be empty (begin equal to end), but an end before the begin is rejected.
    if (!from.isValid() || !to.isValid() || to < from)
        return -1;
    Play play;
    play.loginId = loginId;
    play.playback = true;
    // The id is taken before the channels are checked, so a rejected channel still uses up an id
    // and the next handle skips it.
    const int32_t handle = newId();
    for (int32_t i = 0; i < count; ++i) {
        const int channel = int(channels[i]);
        if (channel >= script.localInputs + script.networkInputs ||
            script.refusedChannels.count(channel))
            return -1;
        CSimVendorStream::Setup setup;
        setup.fixture = script.fixture;
        setup.frameRate = script.frameRate;
        setup.window = windows[i];
        setup.handle = handle;
        setup.playback = true;
        setup.begin = from;
        setup.end = to;
        // Playback streams are created without a data callback and not started; each channel gets
        // its own window but all share one handle.
        play.streams.push_back(std::make_shared<CSimVendorStream>(setup));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plays[handle] = std::move(play);
    return handle;
}

int CSimTvtBackend::PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out)
{
    (void)out;
    m_log.add(simCall("PlayBackControl", handle, code, in));
    std::vector<std::shared_ptr<CSimVendorStream>> streams;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_plays.find(handle);
        if (it == m_plays.end() || !it->second.playback)
            return 0;
        streams = it->second.streams;
    }
    for (auto& stream : streams) {
        // START resumes and starts every stream; STOP only pauses them, so the handle stays open
        // until StopPlayBack.
        if (code == TVT_PLAY_START) {
            stream->setPaused(false);
            stream->start();
        } else if (code == TVT_PLAY_STOP) {
            stream->setPaused(true);
        } else {
            // An unknown code returns 0 on the first stream, before any stream is changed; a play
            // with no streams returns 1 for every code.
            return 0;
        }
    }
    return 1;
}

int CSimTvtBackend::StopPlayBack(int32_t handle)
{
    m_log.add(simCall("StopPlayBack", handle));
    return stopPlay(handle, true);
}

int CSimTvtBackend::GetPlayBackOsdTime(int32_t handle, TVT_TIME* time)
{
    std::shared_ptr<CSimVendorStream> first = stream(handle);
    if (!first)
        return 0;
    *time = simTvtTime(first->position());
    return 1;
}

int32_t CSimTvtBackend::addSearch(Search search)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t handle = m_nextId++;
    m_searches[handle] = std::move(search);
    return handle;
}

int32_t CSimTvtBackend::nextRecord(int32_t findHandle, TVT_REC_INTERVAL* interval,
                                   TVT_REC_DATE* date)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_searches.find(findHandle);
    if (it == m_searches.end())
        return TVT_FIND_FAILED;
    Search& search = it->second;
    // A non-null interval reads the interval list, otherwise the date list; each search fills only
    // the list its find call uses.
    const size_t total = interval ? search.intervals.size() : search.dates.size();
    if (search.next < total) {
        if (interval)
            *interval = search.intervals[search.next];
        else
            *date = search.dates[search.next];
        search.next++;
        return TVT_FIND_FOUND;
    }
    // Once rows run out, an injected failure for the next-call name returns its code in place of
    // the end marker.
    int32_t code = 0;
    if (search.recorder->failure(search.nextCall, &code))
        return code;
    // With two intervals the calls return FOUND, FOUND, then NO_MORE and NO_MORE again; a search
    // with no rows returns NOTHING at once.
    return total ? TVT_FIND_NO_MORE : TVT_FIND_NOTHING;
}

int CSimTvtBackend::closeSearch(int32_t findHandle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_searches.erase(findHandle) ? 1 : 0;
}

int32_t CSimTvtBackend::FindTime(int32_t loginId, int32_t channel, const TVT_TIME* begin,
                                 const TVT_TIME* end)
{
    m_log.add(simCall("FindTime", loginId, channel, timeText(begin), timeText(end)));
    Recorder recorder = loginRecorder(loginId, "FindTime");
    // Both times are dereferenced before the recorder check, so begin and end must not be null
    // even for an unknown log-in.
    const QDateTime from = simFromTvt(*begin), to = simFromTvt(*end);
    if (!recorder || !from.isValid() || !to.isValid())
        return -1;
    Search search;
    search.recorder = recorder;
    search.nextCall = "FindNextTime";
    auto spans = recorder->script.intervals.find(channel);
    if (spans != recorder->script.intervals.end()) {
        for (const auto& span : spans->second) {
            // Spans are kept if they touch the query range at either edge: a 10:00–11:00 span is
            // kept for an 11:00–12:00 query, since its end is not before the begin.
            if (span.end < from || to < span.begin)
                continue;
            TVT_REC_INTERVAL interval{};
            interval.channel = uint32_t(channel);
            interval.begin = simTvtTime(span.begin);
            interval.end = simTvtTime(span.end);
            search.intervals.push_back(interval);
        }
    }
    return addSearch(std::move(search));
}

int32_t CSimTvtBackend::FindNextTime(int32_t findHandle, TVT_REC_INTERVAL* interval)
{
    m_log.add(simCall("FindNextTime", findHandle));
    return nextRecord(findHandle, interval, nullptr);
}

int CSimTvtBackend::FindTimeClose(int32_t findHandle)
{
    m_log.add(simCall("FindTimeClose", findHandle));
    return closeSearch(findHandle);
}

int32_t CSimTvtBackend::FindRecDate(int32_t loginId)
{
    m_log.add(simCall("FindRecDate", loginId));
    Recorder recorder = loginRecorder(loginId, "FindRecDate");
    if (!recorder)
        return -1;
    Search search;
    search.recorder = recorder;
    search.nextCall = "FindNextRecDate";
    // Dates are returned in script order, with the day, month and year copied as they are, not
    // offset the way timeText offsets TVT_TIME.
    for (const QDate& day : recorder->script.recordedDates) {
        TVT_REC_DATE date{};
        date.day = uint8_t(day.day());
        date.month = uint8_t(day.month());
        date.year = uint16_t(day.year());
        search.dates.push_back(date);
    }
    return addSearch(std::move(search));
}

int32_t CSimTvtBackend::FindNextRecDate(int32_t findHandle, TVT_REC_DATE* date)
{
    m_log.add(simCall("FindNextRecDate", findHandle));
    return nextRecord(findHandle, nullptr, date);
}

int CSimTvtBackend::FindRecDateClose(int32_t findHandle)
{
    m_log.add(simCall("FindRecDateClose", findHandle));
    return closeSearch(findHandle);
}

int32_t CSimTvtBackend::FindDVRLog(int32_t loginId, int32_t mode, const TVT_TIME* begin,
                                   const TVT_TIME* end)
{
    m_log.add(simCall("FindDVRLog", loginId, mode, timeText(begin), timeText(end)));
    if (!loginRecorder(loginId, "FindDVRLog"))
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A log find only maps the handle to its log-in; no rows are stored for it.
    const int32_t handle = m_nextId++;
    m_logFinds[handle] = loginId;
    return handle;
}

int CSimTvtBackend::FindLogClose(int32_t findHandle)
{
    m_log.add(simCall("FindLogClose", findHandle));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns 1 only the first time a handle is closed; a second close or an unknown handle
    // returns 0.
    return m_logFinds.erase(findHandle) ? 1 : 0;
}
