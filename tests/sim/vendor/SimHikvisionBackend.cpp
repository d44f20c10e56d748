/*
 * Stands in for the Hikvision SDK in tests. Each entry point logs its call, maps a login id to the
 * scripted CSimulatedVendorRecorder behind it, and answers from that recorder's script. Login_V30
 * opens a session; alarm channels, live and playback streams, log and file searches and downloads
 * then get handles from the same m_nextId counter, kept in maps guarded by m_mutex. Errors are
 * kept per thread for GetLastError and GetErrorMsg. Logout, Cleanup and the destructor take a
 * session's streams and downloads out of the maps under the lock and stop them only after
 * releasing it. Recorder events travel through a listener into m_events, and deliver then calls
 * the registered exception or message callback.
 */
#include "sim/vendor/SimHikvisionBackend.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Per thread, so each test thread reads the error of its own last call; every failing path sets it
// and most successful paths reset it to HIK_ERR_NONE.
thread_local uint32_t t_error = HIK_ERR_NONE;
// The buffer GetErrorMsg hands out; it is overwritten by that thread's next GetErrorMsg call.
thread_local char t_errorText[64];

// The window as the number zux2_get_window reads from its bytes, for the call log.
std::string windowText(const uint8_t window[8])
{
    return std::to_string(zux2_get_window(window));
}

// A null time logs as "null"; otherwise the fields are printed zero-padded as year-month-day
// hour:minute:second, and snprintf cuts the text to the 32-byte buffer.
std::string timeText(const HIK_TIME* time)
{
    if (!time)
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time->year, time->month,
                  time->day, time->hour, time->minute, time->second);
    return text;
}

} // namespace

// One transfer of a recorded file into a local file at the recorder's rate.
class CSimDownload
{
public:
    // The rate becomes a chunk per 100 ms tick, at least one byte: 50000 bytes per second gives
    // 5000-byte chunks, while 5 (or zero, or a negative rate) gives 0 and is raised to 1.
    CSimDownload(QByteArray content, std::string path, int bytesPerSecond)
        : m_content(std::move(content)), m_path(std::move(path)),
          m_chunk(std::max(1, bytesPerSecond / 10))
    {
    }
    // Joins the writer thread and closes the file before the members go, since the thread uses
    // this object.
    ~CSimDownload() { stop(); }

    // Opens (and truncates) the local file before the writer starts; a failed open returns false
    // with no thread. A second call while the thread exists returns true without reopening.
    bool start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable())
            return true;
        m_file = std::fopen(m_path.c_str(), "wb");
        if (!m_file)
            return false;
        // The thread captures this, so stop (also run by the destructor) must join it before the
        // object dies.
        m_thread = std::thread([this] { run(); });
        return true;
    }

    // Progress in percent of the content written, -1 once a write has failed: 2500 of 10000 bytes
    // gives 25.
    int position() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed)
            return -1;
        // Empty content has nothing to write, so it counts as done once started and as 0 before
        // start and after stop (the thread is then no longer joinable).
        if (m_content.isEmpty())
            return m_thread.joinable() ? 100 : 0;
        return int(m_written * 100 / m_content.size());
    }

    // Sets the flag under the lock, wakes the writer from its 100 ms wait, joins it and only then
    // closes the file, so the thread never writes to a closed file. Calling it again only finds
    // nothing left to do.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        // The join happens outside the lock because run holds m_mutex except while waiting.
        if (m_thread.joinable())
            m_thread.join();
        if (m_file) {
            std::fclose(m_file);
            m_file = nullptr;
        }
    }

private:
    // Runs with m_mutex held except inside wait_for, so position and stop always see whole chunks.
    // Each pass writes one chunk, flushes, then waits 100 ms or until stopped: 10000 bytes in
    // 5000-byte chunks take two writes and two waits. The loop ends when all is written, on stop,
    // or on a short write; the file stays open for stop to close.
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop && m_written < m_content.size()) {
            const int size = std::min<int>(m_chunk, m_content.size() - m_written);
            if (std::fwrite(m_content.constData() + m_written, 1, size_t(size), m_file) !=
                size_t(size)) {
                m_failed = true;
                break;
            }
            // Flushed so a reader of the local file sees each chunk as soon as it is counted.
            std::fflush(m_file);
            m_written += size;
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
        }
    }

    const QByteArray m_content;
    const std::string m_path;
    const int m_chunk; // bytes per 100 ms
    // Progress, the stop flag and the file, guarded by m_mutex (the file is written by the
    // thread only while it runs).
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // Null before start and after stop.
    std::FILE* m_file = nullptr;
    // Bytes written so far, never more than m_content.size().
    int m_written = 0;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_thread;
};

CSimHikvisionBackend::CSimHikvisionBackend() = default;

// Same teardown as Cleanup, without counting or logging: every session, stream, download, alarm
// channel and search is dropped, and streams and downloads are stopped after the lock is released.
CSimHikvisionBackend::~CSimHikvisionBackend()
{
    std::vector<std::shared_ptr<CSimVendorStream>> streams;
    std::vector<std::shared_ptr<CSimDownload>> downloads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        takeLoginState(-1, &streams, &downloads);
    }
    for (auto& stream : streams)
        stream->stop();
    for (auto& download : downloads)
        download->stop();
}

// Records the code and returns 0, so callers return it where a zero result means failure and
// fail(...) - 1 where a handle of -1 does.
int CSimHikvisionBackend::fail(uint32_t code)
{
    t_error = code;
    return 0;
}

// passHold runs on every call for a known recorder, before the recorder is asked whether a failure
// is scripted for this call name; an injected failure leaves its code in t_error. A null recorder
// never fails here.
bool CSimHikvisionBackend::injected(const Recorder& recorder, const char* call)
{
    int32_t code = 0;
    if (recorder)
        recorder->passHold(call);
    if (recorder && recorder->failure(call, &code)) {
        t_error = uint32_t(code);
        return true;
    }
    return false;
}

// The lookup happens under m_mutex but the injection check after it is released. An unknown id
// fails with HIK_ERR_BAD_HANDLE; success clears the error.
CSimHikvisionBackend::Recorder CSimHikvisionBackend::loginRecorder(int32_t loginId,
                                                                   const char* call)
{
    Recorder recorder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_logins.find(loginId);
        if (it != m_logins.end())
            recorder = it->second.recorder;
    }
    if (!recorder) {
        t_error = HIK_ERR_BAD_HANDLE;
        return nullptr;
    }
    if (injected(recorder, call))
        return nullptr;
    t_error = HIK_ERR_NONE;
    return recorder;
}

// Only logged and counted in m_starts; it always succeeds.
int CSimHikvisionBackend::Init()
{
    m_log.add("Init()");
    m_starts++;
    return 1;
}

// Counts in m_ends, then drops all sessions the same way the destructor does; later calls with old
// handles fail with HIK_ERR_BAD_HANDLE.
int CSimHikvisionBackend::Cleanup()
{
    m_log.add("Cleanup()");
    m_ends++;
    std::vector<std::shared_ptr<CSimVendorStream>> streams;
    std::vector<std::shared_ptr<CSimDownload>> downloads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        takeLoginState(-1, &streams, &downloads);
    }
    for (auto& stream : streams)
        stream->stop();
    for (auto& download : downloads)
        download->stop();
    return 1;
}

// Called with m_mutex held. Moves the streams and downloads of one session (or of all, for -1)
// into the caller's vectors without stopping them, forgets its alarm channels and removes the
// session's listener from its recorder.
void CSimHikvisionBackend::takeLoginState(int32_t loginId,
                                          std::vector<std::shared_ptr<CSimVendorStream>>* streams,
                                          std::vector<std::shared_ptr<CSimDownload>>* downloads)
{
    for (auto it = m_plays.begin(); it != m_plays.end();) {
        if (loginId == -1 || it->second.loginId == loginId) {
            streams->push_back(it->second.stream);
            it = m_plays.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_downloads.begin(); it != m_downloads.end();) {
        if (loginId == -1 || it->second.first == loginId) {
            downloads->push_back(it->second.second);
            it = m_downloads.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_alarms.begin(); it != m_alarms.end();)
        it = (loginId == -1 || it->second == loginId) ? m_alarms.erase(it) : std::next(it);
    for (auto it = m_logins.begin(); it != m_logins.end();) {
        if (loginId == -1 || it->first == loginId) {
            // Removing the listener ends new events for this id; events already posted are dropped
            // by deliver, which no longer finds the session.
            it->second.recorder->removeListener(it->second.listener);
            it = m_logins.erase(it);
        } else {
            ++it;
        }
    }
    // Log and file searches are cleared only for -1, so a search opened by a session outlives its
    // logout.
    if (loginId == -1) {
        m_logFinds.clear();
        m_fileFinds.clear();
    }
}

// Only logged; the settings change nothing in the simulation.
int CSimHikvisionBackend::SetConnectTime(uint32_t waitMs, uint32_t tries)
{
    m_log.add(simCall("SetConnectTime", waitMs, tries));
    return 1;
}

int CSimHikvisionBackend::SetReconnect(uint32_t intervalMs, int enable)
{
    m_log.add(simCall("SetReconnect", intervalMs, enable));
    return 1;
}

uint32_t CSimHikvisionBackend::GetLastError()
{
    return t_error;
}

// The code also goes to errorNo when given; the text holds the current code of this thread.
const char* CSimHikvisionBackend::GetErrorMsg(int32_t* errorNo)
{
    if (errorNo)
        *errorNo = int32_t(t_error);
    std::snprintf(t_errorText, sizeof t_errorText, "Simulated recorder error %u.", t_error);
    return t_errorText;
}

// Checks in order: a recorder at this address and port (else HIK_ERR_CONNECT), an injected
// failure, a refusal the recorder hands over, then user and password (else HIK_ERR_PASSWORD). Each
// failure returns -1. The password is compared but logged only as "***".
int32_t CSimHikvisionBackend::Login_V30(const char* address, uint16_t port, const char* user,
                                        const char* password, HIK_DEVICE_INFO* info)
{
    (void)password;
    m_log.add(simCall("Login_V30", address, port, user, "***"));
    Recorder recorder =
        CSimulatedVendorRecorder::find(CSimulatedVendorRecorder::Family::Hikvision, address, port);
    if (!recorder)
        return fail(HIK_ERR_CONNECT) - 1;
    if (injected(recorder, "Login_V30"))
        return -1;
    int32_t refusal = 0;
    if (recorder->takeLoginRefusal(&refusal))
        return fail(uint32_t(refusal)) - 1;
    if (recorder->script.user != user || recorder->script.password != password)
        return fail(HIK_ERR_PASSWORD) - 1;
    // Zeroed so every field not set below reads as zero.
    std::memset(info, 0, sizeof *info);
    // The serial is "SIM" and the port in five digits: port 8000 gives "SIM08000".
    std::snprintf(reinterpret_cast<char*>(info->serialNumber), sizeof info->serialNumber, "SIM%05u",
                  port);
    info->analogChannels = uint8_t(recorder->script.analogChannels);
    info->firstChannel = 1;
    // The lock covers the id, the listener and the session map, so two logins never share an id.
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t id = m_nextId++;
    Session login;
    login.recorder = recorder;
    login.listener = recorder->addListener([this, id](const CSimulatedVendorRecorder::Event& e) {
        // The event is copied into a task for m_events instead of being handled on the recorder's
        // side, and deliver later looks the session up by id.
        m_events.post([this, id, e] { deliver(id, e); });
    });
    m_logins[id] = login;
    t_error = HIK_ERR_NONE;
    return id;
}

// Copies the callbacks under the lock and calls them after releasing it, so a callback can call
// back into the backend without blocking on m_mutex. Events of a session that is gone are dropped.
void CSimHikvisionBackend::deliver(int32_t loginId, const CSimulatedVendorRecorder::Event& event)
{
    HIK_EXCEPTION_CB exception = nullptr;
    HIK_MESSAGE_CB message = nullptr;
    void* exceptionUser = nullptr;
    void* messageUser = nullptr;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_logins.find(loginId);
        if (it == m_logins.end())
            return;
        port = it->second.recorder->port();
        // Exception events go to the exception callback whatever the alarm state; other events
        // reach the message callback only while the session has an open alarm channel.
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
        HIK_ALARMER alarmer{};
        alarmer.loginId = loginId;
        alarmer.port = port;
        std::snprintf(alarmer.address, sizeof alarmer.address, "127.0.0.1");
        std::snprintf(alarmer.deviceName, sizeof alarmer.deviceName, "Simulated recorder");
        // Copied because data() on the const event record would give no writable pointer for the
        // callback.
        QByteArray record = event.record;
        message(event.code, &alarmer, record.data(), uint32_t(record.size()), messageUser);
    }
}

// Logs its own entry, then Logout logs a second one for the same id.
int CSimHikvisionBackend::Logout_V30(int32_t loginId)
{
    m_log.add(simCall("Logout_V30", loginId));
    return Logout(loginId);
}

int CSimHikvisionBackend::Logout(int32_t loginId)
{
    m_log.add(simCall("Logout", loginId));
    std::vector<std::shared_ptr<CSimVendorStream>> streams;
    std::vector<std::shared_ptr<CSimDownload>> downloads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An unknown or already logged-out id fails with HIK_ERR_BAD_HANDLE.
        if (!m_logins.count(loginId))
            return fail(HIK_ERR_BAD_HANDLE);
        takeLoginState(loginId, &streams, &downloads);
    }
    for (auto& stream : streams)
        stream->stop();
    for (auto& download : downloads)
        download->stop();
    t_error = HIK_ERR_NONE;
    return 1;
}

// The first two arguments are ignored; a null callback turns exception delivery off.
int CSimHikvisionBackend::SetExceptionCallBack_V30(uint32_t, void*, HIK_EXCEPTION_CB callback,
                                                   void* user)
{
    m_log.add("SetExceptionCallBack_V30()");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exception = callback;
    m_exceptionUser = user;
    return 1;
}

int CSimHikvisionBackend::SetDVRMessageCallBack_V30(HIK_MESSAGE_CB callback, void* user)
{
    m_log.add("SetDVRMessageCallBack_V30()");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_message = callback;
    m_messageUser = user;
    return 1;
}

// A session may log out between loginRecorder and taking the lock, hence the second lookup. Each
// open channel raises alarmHandles, which deliver needs above zero to pass messages on.
int32_t CSimHikvisionBackend::SetupAlarmChan_V30(int32_t loginId)
{
    m_log.add(simCall("SetupAlarmChan_V30", loginId));
    if (!loginRecorder(loginId, "SetupAlarmChan_V30"))
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_logins.find(loginId);
    if (it == m_logins.end())
        return fail(HIK_ERR_BAD_HANDLE) - 1;
    it->second.alarmHandles++;
    const int32_t handle = m_nextId++;
    m_alarms[handle] = loginId;
    return handle;
}

// The session's count drops only if the session still exists; the handle is removed either way.
int CSimHikvisionBackend::CloseAlarmChan_V30(int32_t alarmHandle)
{
    m_log.add(simCall("CloseAlarmChan_V30", alarmHandle));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto alarm = m_alarms.find(alarmHandle);
    if (alarm == m_alarms.end())
        return fail(HIK_ERR_BAD_HANDLE);
    auto login = m_logins.find(alarm->second);
    if (login != m_logins.end())
        login->second.alarmHandles--;
    m_alarms.erase(alarm);
    t_error = HIK_ERR_NONE;
    return 1;
}

// The channel must lie in 1..analogChannels and not be listed in refusedChannels, else
// HIK_ERR_REFUSED and -1. The stream is built and stored under the lock with a handle from the
// shared counter.
int32_t CSimHikvisionBackend::openStream(int32_t loginId, int channel, bool playback,
                                         ZUX2_NATIVE_WINDOW window, const QDateTime& begin,
                                         const QDateTime& end, HIK_REALDATA_CB data, void* dataUser)
{
    Recorder recorder = loginRecorder(loginId, playback ? "PlayBackByTime_V40" : "RealPlay_V40");
    if (!recorder)
        return -1;
    const auto& script = recorder->script;
    if (channel < 1 || channel > script.analogChannels || script.refusedChannels.count(channel))
        return fail(HIK_ERR_REFUSED) - 1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t handle = m_nextId++;
    CSimVendorStream::Setup setup;
    setup.fixture = script.fixture;
    setup.frameRate = script.frameRate;
    setup.window = window;
    setup.handle = handle;
    setup.playback = playback;
    setup.begin = begin;
    setup.end = end;
    setup.data = data;
    setup.dataUser = dataUser;
    Play play;
    play.loginId = loginId;
    play.playback = playback;
    play.stream = std::make_shared<CSimVendorStream>(setup);
    m_plays[handle] = play;
    if (!playback)
        play.stream->start(); // playback waits for its start control
    t_error = HIK_ERR_NONE;
    return handle;
}

// The handle must exist and be of the asked kind: a live handle passed to playback control fails
// with HIK_ERR_BAD_HANDLE.
std::shared_ptr<CSimVendorStream> CSimHikvisionBackend::playStream(int32_t handle, bool playback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    if (it == m_plays.end() || it->second.playback != playback) {
        t_error = HIK_ERR_BAD_HANDLE;
        return nullptr;
    }
    t_error = HIK_ERR_NONE;
    return it->second.stream;
}

// Either kind of stream, and t_error is left as it is.
std::shared_ptr<CSimVendorStream> CSimHikvisionBackend::stream(int32_t handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    return it == m_plays.end() ? nullptr : it->second.stream;
}

// The entry leaves the map under the lock, so no other call reaches the stream while stop runs
// outside it.
int CSimHikvisionBackend::stopStream(int32_t handle, bool playback)
{
    std::shared_ptr<CSimVendorStream> stream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_plays.find(handle);
        if (it == m_plays.end() || it->second.playback != playback)
            return fail(HIK_ERR_BAD_HANDLE);
        stream = it->second.stream;
        m_plays.erase(it);
    }
    stream->stop();
    t_error = HIK_ERR_NONE;
    return 1;
}

// Accepts live and playback handles alike.
int CSimHikvisionBackend::RigisterDrawFun(int32_t handle, HIK_DRAW_CB callback, void* user)
{
    m_log.add(simCall("RigisterDrawFun", handle));
    std::shared_ptr<CSimVendorStream> stream = this->stream(handle);
    if (!stream)
        return fail(HIK_ERR_BAD_HANDLE);
    stream->setDraw(callback, user);
    t_error = HIK_ERR_NONE;
    return 1;
}

// Stream type and blocking are only logged; live streams carry invalid begin and end times.
int32_t CSimHikvisionBackend::RealPlay_V40(int32_t loginId, const HIK_PREVIEW_INFO* info,
                                           HIK_REALDATA_CB callback, void* user)
{
    m_log.add(simCall("RealPlay_V40", loginId, info->channel, info->streamType,
                      windowText(info->window), info->blocked));
    return openStream(loginId, info->channel, false, zux2_get_window(info->window), QDateTime(),
                      QDateTime(), callback, user);
}

int CSimHikvisionBackend::StopRealPlay(int32_t handle)
{
    m_log.add(simCall("StopRealPlay", handle));
    return stopStream(handle, false);
}

// Both times must convert and end may not precede begin; equal times are accepted. Playback
// streams get no data callback.
int32_t CSimHikvisionBackend::PlayBackByTime_V40(int32_t loginId, const HIK_PLAYBACK_COND* cond)
{
    m_log.add(simCall("PlayBackByTime_V40", loginId, cond->channel, timeText(&cond->begin),
                      timeText(&cond->end), windowText(cond->window)));
    const QDateTime begin = simFromHik(cond->begin), end = simFromHik(cond->end);
    if (!begin.isValid() || !end.isValid() || end < begin)
        return fail(HIK_ERR_BAD_ARGUMENT) - 1;
    return openStream(loginId, cond->channel, true, zux2_get_window(cond->window), begin, end,
                      nullptr, nullptr);
}

// Download handles from GetFileByName are checked first and accept only HIK_PLAY_START, which
// opens the local file and starts the transfer. Any other handle must be a playback stream.
int CSimHikvisionBackend::control(int32_t handle, uint32_t code, const void* in, uint32_t inLength)
{
    std::shared_ptr<CSimDownload> download;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_downloads.find(handle);
        if (it != m_downloads.end())
            download = it->second.second;
    }
    if (download) {
        if (code != HIK_PLAY_START)
            return fail(HIK_ERR_REFUSED);
        return download->start() ? 1 : fail(HIK_ERR_REFUSED);
    }
    std::shared_ptr<CSimVendorStream> stream = playStream(handle, true);
    if (!stream)
        return 0;
    const int speed = stream->speed();
    // Speed changes keep the direction: HIK_PLAY_FAST doubles the magnitude up to 16, so 4 becomes
    // 8, 16 stays 16 and -2 becomes -4; HIK_PLAY_NORMAL goes back to 1 or -1. FORWARD and BACKWARD
    // flip the sign and keep the magnitude.
    const int sign = speed < 0 ? -1 : 1;
    switch (code) {
    case HIK_PLAY_START:
        stream->start();
        break;
    case HIK_PLAY_PAUSE:
        stream->setPaused(true);
        break;
    case HIK_PLAY_RESUME:
        stream->setPaused(false);
        break;
    case HIK_PLAY_FAST:
        stream->setSpeed(sign * std::min(16, std::abs(speed) * 2));
        break;
    case HIK_PLAY_NORMAL:
        stream->setSpeed(sign);
        break;
    case HIK_PLAY_FORWARD:
        stream->setSpeed(std::abs(speed));
        break;
    case HIK_PLAY_BACKWARD:
        stream->setSpeed(-std::abs(speed));
        break;
    case HIK_PLAY_SOUND_ON:
    case HIK_PLAY_SOUND_OFF:
        break;
    case HIK_PLAY_SET_TIME: {
        HIK_TIME time;
        // Needs a whole HIK_TIME that converts to a valid time.
        if (!in || inLength < sizeof time)
            return fail(HIK_ERR_BAD_ARGUMENT);
        std::memcpy(&time, in, sizeof time);
        const QDateTime to = simFromHik(time);
        if (!to.isValid())
            return fail(HIK_ERR_BAD_ARGUMENT);
        stream->seek(to);
        break;
    }
    default:
        return fail(HIK_ERR_REFUSED);
    }
    t_error = HIK_ERR_NONE;
    return 1;
}

// The numeric input is only logged and no buffer is passed on, so HIK_PLAY_SET_TIME through this
// entry fails with HIK_ERR_BAD_ARGUMENT.
int CSimHikvisionBackend::PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out)
{
    (void)out;
    m_log.add(simCall("PlayBackControl", handle, code, in));
    return control(handle, code, nullptr, 0);
}

int CSimHikvisionBackend::PlayBackControl_V40(int32_t handle, uint32_t code, const void* in,
                                              uint32_t inLength, void* out, uint32_t* outLength)
{
    (void)out;
    (void)outLength;
    // The time is logged only when the buffer holds a whole HIK_TIME; else the log shows "null".
    std::string arg = code == HIK_PLAY_SET_TIME && in && inLength >= sizeof(HIK_TIME)
                          ? timeText(static_cast<const HIK_TIME*>(in))
                          : std::string("null");
    m_log.add(simCall("PlayBackControl_V40", handle, code, arg, inLength));
    return control(handle, code, in, inLength);
}

int CSimHikvisionBackend::StopPlayBack(int32_t handle)
{
    m_log.add(simCall("StopPlayBack", handle));
    return stopStream(handle, true);
}

// A live or unknown handle returns 0 with HIK_ERR_BAD_HANDLE; otherwise the stream's position goes
// out as HIK_TIME.
int CSimHikvisionBackend::GetPlayBackOsdTime(int32_t handle, HIK_TIME* time)
{
    std::shared_ptr<CSimVendorStream> stream = playStream(handle, true);
    if (!stream)
        return 0;
    *time = simHikTime(stream->position());
    return 1;
}

// The channel needs a scripted span, else HIK_ERR_REFUSED. Scripted raw fields, when present, win
// over the converted begin and end times.
int CSimHikvisionBackend::InquiryRecordTimeSpan(int32_t loginId, uint32_t channel,
                                                const HIK_SPAN_INQUIRY* inquiry,
                                                HIK_SPAN_RESULT* result)
{
    m_log.add(simCall("InquiryRecordTimeSpan", loginId, channel, inquiry->size));
    Recorder recorder = loginRecorder(loginId, "InquiryRecordTimeSpan");
    if (!recorder)
        return 0;
    auto span = recorder->script.spans.find(int(channel));
    if (span == recorder->script.spans.end())
        return fail(HIK_ERR_REFUSED);
    std::memset(result, 0, sizeof *result);
    result->begin = span->second.beginFields.value_or(simHikTime(span->second.begin));
    result->end = span->second.endFields.value_or(simHikTime(span->second.end));
    return 1;
}

// Only the month and work-state commands are answered; count is ignored and any other command
// fails with HIK_ERR_REFUSED.
int CSimHikvisionBackend::GetDeviceConfig(int32_t loginId, uint32_t command, uint32_t count,
                                          const void* cond, uint32_t condSize, uint32_t* status,
                                          void* out, uint32_t outSize)
{
    m_log.add(simCall("GetDeviceConfig", loginId, command, count, condSize, outSize));
    Recorder recorder = loginRecorder(loginId, "GetDeviceConfig");
    if (!recorder)
        return 0;
    const auto& script = recorder->script;
    if (command == HIK_CONFIG_MONTH) {
        HIK_MONTH_COND request;
        std::memcpy(&request, cond, sizeof request);
        HIK_MONTH_RESULT answer{};
        answer.size = sizeof answer;
        auto it = script.months.find(
            std::make_tuple(request.channel, int(request.year), int(request.month)));
        if (it != script.months.end()) {
            // Days outside 1..31 are skipped; days {1, 15} set recorded[0] and recorded[14]. A
            // month with no script entry answers success with no days marked.
            for (int day : it->second.recordedDays)
                if (day >= 1 && day <= 31)
                    answer.recorded[day - 1] = 1;
            for (int day : it->second.eventDays)
                if (day >= 1 && day <= 31)
                    answer.event[day - 1] = 1;
        }
        std::memcpy(out, &answer, sizeof answer);
        return 1;
    }
    if (command == HIK_CONFIG_WORK_STATE) {
        if (status)
            *status = script.workStatus;
        // The whole buffer is zeroed first, so a shorter scripted record leaves trailing zeros and
        // a longer one is cut at outSize.
        std::memset(out, 0, outSize);
        std::memcpy(out, script.workState.constData(),
                    std::min<size_t>(outSize, size_t(script.workState.size())));
        return 1;
    }
    return fail(HIK_ERR_REFUSED);
}

int CSimHikvisionBackend::GetDVRConfig(int32_t loginId, uint32_t command, int32_t channel,
                                       void* out, uint32_t outSize, uint32_t* returned)
{
    m_log.add(simCall("GetDVRConfig", loginId, command, channel, outSize));
    // loginRecorder checks the failures injected for "GetDVRConfig" as a whole, then the
    // per-command check runs.
    Recorder recorder = loginRecorder(loginId, "GetDVRConfig");
    if (!recorder)
        return 0;
    // A failure may also be injected for one command: "GetDVRConfig 1000".
    if (injected(recorder, ("GetDVRConfig " + std::to_string(command)).c_str()))
        return 0;
    QByteArray record;
    if (!recorder->config(command, channel, &record))
        return fail(HIK_ERR_REFUSED);
    // A 180-byte record asked into a 1956-byte buffer copies 180 bytes, zeroes the rest and
    // reports 180 as returned.
    std::memset(out, 0, outSize);
    std::memcpy(out, record.constData(), std::min<size_t>(outSize, size_t(record.size())));
    if (returned)
        *returned = uint32_t(std::min<size_t>(outSize, size_t(record.size())));
    return 1;
}

// Mode, types, times and the smart flag are only logged; every scripted log row is returned. The
// search keeps its recorder and starts with the first row's busy answers.
int32_t CSimHikvisionBackend::FindDVRLog_V30(int32_t loginId, int32_t mode, uint32_t majorType,
                                             uint32_t minorType, const HIK_TIME* start,
                                             const HIK_TIME* stop, int onlySmart)
{
    m_log.add(simCall("FindDVRLog_V30", loginId, mode, majorType, minorType, timeText(start),
                      timeText(stop), onlySmart));
    Recorder recorder = loginRecorder(loginId, "FindDVRLog_V30");
    if (!recorder)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t handle = m_nextId++;
    LogFind find;
    find.recorder = recorder;
    find.busyLeft = recorder->script.logRows.empty() ? 0 : recorder->script.logRows[0].busyAnswers;
    m_logFinds[handle] = find;
    return handle;
}

// Each row is preceded by its own busyAnswers count of HIK_FIND_BUSY results: rows with 2 and 0
// give BUSY, BUSY, FOUND, FOUND, then NO_MORE. An injected "FindNextLog_V30" failure is looked for
// only after the last row, with the lock held and without passHold.
int32_t CSimHikvisionBackend::FindNextLog_V30(int32_t findHandle, HIK_LOG_ROW* row)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_logFinds.find(findHandle);
    if (it == m_logFinds.end())
        return fail(HIK_ERR_BAD_HANDLE) - 1;
    LogFind& find = it->second;
    const auto& rows = find.recorder->script.logRows;
    t_error = HIK_ERR_NONE;
    if (find.busyLeft > 0) {
        find.busyLeft--;
        return HIK_FIND_BUSY;
    }
    if (find.next >= rows.size()) {
        int32_t code = 0;
        if (find.recorder->failure("FindNextLog_V30", &code)) {
            t_error = uint32_t(code);
            return -1;
        }
        return HIK_FIND_NO_MORE;
    }
    *row = rows[find.next++].row;
    find.busyLeft = find.next < rows.size() ? rows[find.next].busyAnswers : 0;
    return HIK_FIND_FOUND;
}

int CSimHikvisionBackend::FindLogClose_V30(int32_t findHandle)
{
    m_log.add(simCall("FindLogClose_V30", findHandle));
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logFinds.erase(findHandle) ? 1 : fail(HIK_ERR_BAD_HANDLE);
}

// Only the channel and the time window choose files; type and lock state are only logged. The
// overlap test includes its edges, so a file ending exactly at start is found. Matches are copied
// into the search when it opens.
int32_t CSimHikvisionBackend::FindFile_V30(int32_t loginId, const HIK_FILE_COND* cond)
{
    m_log.add(simCall("FindFile_V30", loginId, cond->channel, cond->fileType, cond->lockState,
                      timeText(&cond->start), timeText(&cond->stop)));
    Recorder recorder = loginRecorder(loginId, "FindFile_V30");
    if (!recorder)
        return -1;
    const QDateTime start = simFromHik(cond->start), stop = simFromHik(cond->stop);
    if (!start.isValid() || !stop.isValid())
        return fail(HIK_ERR_BAD_ARGUMENT) - 1;
    FileFind find;
    for (const auto& file : recorder->script.files)
        if (file.channel == cond->channel && file.begin <= stop && start <= file.end)
            find.files.push_back(file);
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t handle = m_nextId++;
    m_fileFinds[handle] = find;
    return handle;
}

// The first call always answers HIK_FIND_BUSY, then files come in script order and
// HIK_FIND_NO_MORE repeats after the last: two files give BUSY, FOUND, FOUND, NO_MORE.
int32_t CSimHikvisionBackend::FindNextFile_V30(int32_t findHandle, HIK_FOUND_FILE* file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_fileFinds.find(findHandle);
    if (it == m_fileFinds.end())
        return fail(HIK_ERR_BAD_HANDLE) - 1;
    FileFind& find = it->second;
    t_error = HIK_ERR_NONE;
    if (!find.answeredBusy) {
        find.answeredBusy = true;
        return HIK_FIND_BUSY;
    }
    if (find.next >= find.files.size())
        return HIK_FIND_NO_MORE;
    const auto& found = find.files[find.next++];
    std::memset(file, 0, sizeof *file);
    // Names longer than the field are cut to fit; fileSize is the length of the scripted content.
    std::snprintf(file->fileName, sizeof file->fileName, "%s", found.name.c_str());
    file->start = simHikTime(found.begin);
    file->stop = simHikTime(found.end);
    file->fileSize = uint32_t(found.content.size());
    return HIK_FIND_FOUND;
}

int CSimHikvisionBackend::FindClose_V30(int32_t findHandle)
{
    m_log.add(simCall("FindClose_V30", findHandle));
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileFinds.erase(findHandle) ? 1 : fail(HIK_ERR_BAD_HANDLE);
}

// The first scripted file with this exact name gets a download handle; nothing is written until
// HIK_PLAY_START reaches it through PlayBackControl. An unknown name fails with HIK_ERR_REFUSED
// and -1.
int32_t CSimHikvisionBackend::GetFileByName(int32_t loginId, const char* remoteName,
                                            const char* localName)
{
    m_log.add(simCall("GetFileByName", loginId, remoteName, localName));
    Recorder recorder = loginRecorder(loginId, "GetFileByName");
    if (!recorder)
        return -1;
    for (const auto& file : recorder->script.files) {
        if (file.name != remoteName)
            continue;
        auto download = std::make_shared<CSimDownload>(file.content, localName,
                                                       recorder->script.downloadBytesPerSecond);
        std::lock_guard<std::mutex> lock(m_mutex);
        const int32_t handle = m_nextId++;
        m_downloads[handle] = std::make_pair(loginId, download);
        return handle;
    }
    return fail(HIK_ERR_REFUSED) - 1;
}

// An unknown handle gives -1 with HIK_ERR_BAD_HANDLE. Before start, the position is 0.
int CSimHikvisionBackend::GetDownloadPos(int32_t handle)
{
    std::shared_ptr<CSimDownload> download;
    int32_t loginId = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_downloads.find(handle);
        if (it == m_downloads.end())
            return fail(HIK_ERR_BAD_HANDLE) - 1;
        loginId = it->second.first;
        download = it->second.second;
    }
    // An injected "GetDownloadPos" failure: the recorder reports a negative position.
    if (!loginRecorder(loginId, "GetDownloadPos"))
        return -1;
    const int position = download->position();
    // A failed write shows as -1 with HIK_ERR_REFUSED.
    t_error = position < 0 ? uint32_t(HIK_ERR_REFUSED) : uint32_t(HIK_ERR_NONE);
    return position;
}

// Removes the handle before stopping, so GetDownloadPos on it fails from then on.
int CSimHikvisionBackend::StopGetFile(int32_t handle)
{
    m_log.add(simCall("StopGetFile", handle));
    std::shared_ptr<CSimDownload> download;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_downloads.find(handle);
        if (it == m_downloads.end())
            return fail(HIK_ERR_BAD_HANDLE);
        download = it->second.second;
        m_downloads.erase(it);
    }
    download->stop();
    t_error = HIK_ERR_NONE;
    return 1;
}

// Nothing moves; only the channel range decides between 1 and HIK_ERR_REFUSED.
int CSimHikvisionBackend::PTZControl_Other(int32_t loginId, int32_t channel, uint32_t command,
                                           uint32_t stop)
{
    m_log.add(simCall("PTZControl_Other", loginId, channel, command, stop));
    Recorder recorder = loginRecorder(loginId, "PTZControl_Other");
    if (!recorder)
        return 0;
    return channel >= 1 && channel <= recorder->script.analogChannels ? 1 : fail(HIK_ERR_REFUSED);
}

// Like PTZControl_Other: the preset is only logged, and the channel range decides the result.
int CSimHikvisionBackend::PTZPreset_Other(int32_t loginId, int32_t channel, uint32_t command,
                                          uint32_t preset)
{
    m_log.add(simCall("PTZPreset_Other", loginId, channel, command, preset));
    Recorder recorder = loginRecorder(loginId, "PTZPreset_Other");
    if (!recorder)
        return 0;
    return channel >= 1 && channel <= recorder->script.analogChannels ? 1 : fail(HIK_ERR_REFUSED);
}

// Only live handles are accepted; playStream sets the error.
int CSimHikvisionBackend::OpenSound(int32_t handle)
{
    m_log.add(simCall("OpenSound", handle));
    return playStream(handle, false) ? 1 : 0;
}

// Always succeeds, whether or not sound was opened.
int CSimHikvisionBackend::CloseSound()
{
    m_log.add("CloseSound()");
    t_error = HIK_ERR_NONE;
    return 1;
}

// Any live or playback handle is accepted; the values are only logged.
int CSimHikvisionBackend::ClientSetVideoEffect(int32_t handle, uint32_t brightness,
                                               uint32_t contrast, uint32_t saturation, uint32_t hue)
{
    m_log.add(simCall("ClientSetVideoEffect", handle, brightness, contrast, saturation, hue));
    if (!stream(handle))
        return fail(HIK_ERR_BAD_HANDLE);
    t_error = HIK_ERR_NONE;
    return 1;
}

// Live handles only. The path is created (or truncated) as an empty file and closed at once, and
// the path is not kept; only the saving flag changes.
int CSimHikvisionBackend::SaveRealData(int32_t handle, const char* path)
{
    m_log.add(simCall("SaveRealData", handle, path));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    if (it == m_plays.end() || it->second.playback)
        return fail(HIK_ERR_BAD_HANDLE);
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return fail(HIK_ERR_REFUSED);
    std::fclose(file);
    it->second.saving = true;
    t_error = HIK_ERR_NONE;
    return 1;
}

// Any mismatch, including a handle that is not saving, fails with HIK_ERR_REFUSED rather than
// HIK_ERR_BAD_HANDLE.
int CSimHikvisionBackend::StopSaveRealData(int32_t handle)
{
    m_log.add(simCall("StopSaveRealData", handle));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    if (it == m_plays.end() || it->second.playback || !it->second.saving)
        return fail(HIK_ERR_REFUSED);
    it->second.saving = false;
    t_error = HIK_ERR_NONE;
    return 1;
}

// The playback counterpart of SaveRealData: an empty file is made and the flag set.
int CSimHikvisionBackend::PlayBackSaveData(int32_t handle, const char* path)
{
    m_log.add(simCall("PlayBackSaveData", handle, path));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    if (it == m_plays.end() || !it->second.playback)
        return fail(HIK_ERR_BAD_HANDLE);
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return fail(HIK_ERR_REFUSED);
    std::fclose(file);
    it->second.saving = true;
    t_error = HIK_ERR_NONE;
    return 1;
}

// As StopSaveRealData, but for playback handles.
int CSimHikvisionBackend::StopPlayBackSave(int32_t handle)
{
    m_log.add(simCall("StopPlayBackSave", handle));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plays.find(handle);
    if (it == m_plays.end() || !it->second.playback || !it->second.saving)
        return fail(HIK_ERR_REFUSED);
    it->second.saving = false;
    t_error = HIK_ERR_NONE;
    return 1;
}
