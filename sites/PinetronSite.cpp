/*
 * Drives a Pinetron recorder as a decoding site: a Pinetron media source streams the recorder from
 * m_sourceParams, and every playback change (direction, speed, pause, time goto, first or last
 * record, audio masks) ends the stream, rewrites position or speed and opens it again through
 * OpenSteps. OpenSteps clears m_ended and m_destroyed under m_siteLock and does nothing on a site
 * that is not ended, so every change must end the stream first. The day map and calendar are
 * filled by two worker threads, each with its own copy of host and credentials, that list the
 * storage devices from "/search.cgi", query every device for the date and feed the replies through
 * PinetronSearch::CReplyReader into the shared maps.
 */
#include "sites/PinetronSite.h"

#include "device/HTTPSocketMD5Block.h"
#include "device/MediaSource_Pinetron.h"
#include "sites/PinetronSearch.h"

#include <algorithm>
#include <cstring>

namespace pt = boost::posix_time;

namespace {

// Pauses between storage-list attempts against a recorder that keeps failing.
constexpr std::chrono::milliseconds kFirstRetryPause{1000};
// The pause doubles from the first value up to this cap: 1 s, 2 s, 4 s, 8 s, then 10 s for every
// later failure.
constexpr std::chrono::milliseconds kLastRetryPause{10000};

// Default factories; with a null factory MakeClient gives no client and OpenSteps opens no source.
std::unique_ptr<IMediaSource> makePinetronSource(INetworkService* service)
{
    return std::make_unique<MediaSource_Pinetron>(MediaSource_Pinetron::MODE_STREAM, service);
}

std::unique_ptr<IHTTPSOCKETBLOCK> makeClient()
{
    return std::make_unique<CHTTPSocketMD5Block>();
}

// yyyymmdd of a ptime, e.g. 2014-03-10 gives 20140310; timeOf gives hhmmss, so 08:05:09 gives
// 80509.
int dateOf(const pt::ptime& t)
{
    const auto d = t.date();
    return static_cast<int>(d.year()) * 10000 + d.month() * 100 + d.day();
}

int timeOf(const pt::ptime& t)
{
    const auto td = t.time_of_day();
    return static_cast<int>(td.hours() * 10000 + td.minutes() * 100 + td.seconds());
}

} // namespace

CPinetronSite::CPinetronSite() : m_sourceFactory(makePinetronSource), m_clientFactory(makeClient)
{
    // The stream restarts at a new position on every command, so the clock may lag or lead.
    SetClockResyncBothWays(true);
}

// Ends and destroys only what is still open, then joins both map workers; StopWorker on a worker
// with no thread only sets its flag.
CPinetronSite::~CPinetronSite()
{
    if (!m_ended)
        EndRead();
    if (!m_destroyed)
        Destroy();
    StopWorker(m_dayMap);
    StopWorker(m_calendar);
}

// Each call makes a new connection object.
std::unique_ptr<IHTTPSOCKETBLOCK> CPinetronSite::MakeClient()
{
    return m_clientFactory ? m_clientFactory() : nullptr;
}

// ---- open and release ---------------------------------------------------------------------------

void CPinetronSite::Open(OPENSITEPARAM* param)
{
    if (!param || !m_ended)
        return; // an open site is left as it is
    // Reopen passes m_record itself, which is not copied onto itself, so it reuses the parameters
    // of the last Open.
    if (param != &m_record)
        m_record = *param;
    OpenSteps(false);
}

void CPinetronSite::Reopen()
{
    Open(&m_record);
}

// keep true is the restart path of a playback command: the speed, channel count and position
// already written into m_sourceParams stay, and the maps are neither reset nor asked for again.
// keep false derives the source parameters afresh, starts at forward 1x and, in playback mode
// only, asks for the day map and calendar of the start date.
void CPinetronSite::OpenSteps(bool keep)
{
    {
        std::lock_guard<std::mutex> guard(m_siteLock);
        // Checked again under the lock, so two opens cannot both start decoders and a stream.
        if (!m_ended)
            return;
        m_state = 0;
        m_ended = false;
        m_destroyed = false;
        OpenDecoders(m_record.channelMask);
        ResetStatistics();
        StartAudioThread();
        SetAudioCallback(m_record.onAudioData);
        StartClockThread();
        if (!keep) {
            DeriveSourceParams();
            m_sourceParams.speedIndex = kSpeedForward1x;
            m_sourceParams.channelCount = m_record.channelCount;
        }
        // Masks, context and site id come from m_record on both paths, which is how SetAudio's new
        // masks reach the source.
        m_sourceParams.channelMask = static_cast<int>(m_record.channelMask);
        m_sourceParams.audioMask = static_cast<int>(m_record.audioMask);
        m_sourceParams.context = m_record.userData;
        m_sourceParams.siteId = m_record.siteId;
        m_streamSource = m_sourceFactory ? m_sourceFactory(m_service) : nullptr;
        if (m_streamSource) {
            m_streamSource->Open(&m_sourceParams);
            m_streamSource->Start();
        }
    }
    if (keep)
        return;
    ResetCalendar(m_record.channelCount);
    // Outside playback the map callbacks are cleared, so no map-ready callback set by an earlier
    // playback open fires.
    if (m_record.mode != SITEMODE_PLAYBACK) {
        SetMapCallbacks({}, {});
        return;
    }
    SetMapCallbacks(m_record.onTimetableReady, m_record.onCalendarReady);
    RequestTimetable(m_sourceParams.date);
    RequestCalendar(m_sourceParams.date);
}

void CPinetronSite::EndRead()
{
    EndStream();
}

void CPinetronSite::Destroy()
{
    Release(false);
}

void CPinetronSite::Release(bool keep)
{
    ReleaseStream();
    StopWorker(m_dayMap);
    StopWorker(m_calendar);
    // Both workers are joined before the timetable is cleared, so no worker writes into it
    // afterwards.
    if (!keep)
        WithTimetable([](TIMETABLEDATA& t) { t = TIMETABLEDATA(); });
}

// ---- playback -----------------------------------------------------------------------------------

void CPinetronSite::WritePlayPosition(int date, int time)
{
    m_sourceParams.date = date;
    m_sourceParams.time = time;
}

void CPinetronSite::Restart(PLAYCOMMAND command, int speedIndex)
{
    // The position is read while the stream still runs; a special ptime such as not_a_date_time
    // keeps the position last written. Pause keeps the queued frames and audio, every other
    // command clears them. Release and Init come before OpenSteps(true), which only opens an ended
    // site, and ApplyPlayCommand runs once the new stream is up.
    const pt::ptime position = GetPosition();
    EndRead();
    Release(true);
    if (command != PLAYCOMMAND::Pause) {
        ClearAllQueues();
        ClearAudioQueue();
    }
    if (!position.is_special())
        WritePlayPosition(dateOf(position), timeOf(position));
    switch (command) {
    case PLAYCOMMAND::PlayForward:
        m_sourceParams.speedIndex = kSpeedForward1x;
        break;
    case PLAYCOMMAND::PlayBackward:
        m_sourceParams.speedIndex = kSpeedBackward1x;
        break;
    case PLAYCOMMAND::Pause:
        m_sourceParams.speedIndex = kSpeedPaused;
        break;
    default:
        m_sourceParams.speedIndex = speedIndex;
        break;
    }
    ResetClockAndPosition();
    Init(m_service);
    OpenSteps(true);
    ApplyPlayCommand(command, speedIndex);
}

void CPinetronSite::PlayForward()
{
    Restart(PLAYCOMMAND::PlayForward, kSpeedForward1x);
}

void CPinetronSite::PlayBackward()
{
    Restart(PLAYCOMMAND::PlayBackward, kSpeedBackward1x);
}

void CPinetronSite::SetPlaySpeed(int speedIndex)
{
    if (speedIndex < 0 || speedIndex >= kPlaySpeedCount)
        return; // no such speed: the recorder is not asked either
    Restart(PLAYCOMMAND::SetSpeed, speedIndex);
}

void CPinetronSite::Pause()
{
    Restart(PLAYCOMMAND::Pause, kSpeedPaused);
}

void CPinetronSite::RequestTimeGoto(int year, int month, int day, int hour, int minute, int second)
{
    // Unlike Restart, Release(false) clears the day map and the speed in m_sourceParams is left as
    // it was. The parts are packed unchecked: 2014-03-10 08:05:09 gives 20140310 and 80509.
    EndRead();
    Release(false);
    ClearAllQueues();
    ClearAudioQueue();
    WritePlayPosition(year * 10000 + month * 100 + day, hour * 10000 + minute * 100 + second);
    Init(m_service);
    OpenSteps(true);
    ApplyPlayCommand(PLAYCOMMAND::TimeGoto);
}

int CPinetronSite::GotoRecord(bool last)
{
    // Returns the record's yyyymmdd, or 0 when there is no client, the disk page cannot be read,
    // no line gives a valid time, or the reopen left the site ended.
    EndRead();
    Release(true);
    ClearAllQueues();
    ClearAudioQueue();
    std::unique_ptr<IHTTPSOCKETBLOCK> client = MakeClient();
    if (!client)
        return 0;
    // The request takes a stop flag; this one is never set.
    const std::atomic<bool> never{false};
    std::vector<std::string> lines;
    if (!client->Request(m_sourceParams.host, m_sourceParams.port, "/info.cgi?mode=menu_disk_t",
                         &lines, m_sourceParams.user, m_sourceParams.password, &never))
        return 0; // the site stays stopped; the owner's reconnect opens it again
    int date = 0, time = 0;
    if (!PinetronSearch::RecordTime(lines, last, &date, &time))
        return 0;
    WritePlayPosition(date, time);
    Init(m_service);
    OpenSteps(true);
    ApplyPlayCommand(PLAYCOMMAND::GotoRecord);
    return m_ended ? 0 : date;
}

int CPinetronSite::GotoFirstRecord()
{
    return GotoRecord(false);
}

int CPinetronSite::GotoLastRecord()
{
    return GotoRecord(true);
}

void CPinetronSite::OnPlaybackReset(int answer)
{
    // Audio queued from the old position is dropped before the base class handles the reset.
    ClearAudioQueue();
    CDecodingSite::OnPlaybackReset(answer);
}

// ---- audio and options --------------------------------------------------------------------------

void CPinetronSite::SetAudio(int channelMask, int audioMask, int date, int time)
{
    // A full reopen: Release(false) clears the day map, and OpenSteps(false) derives the source
    // parameters again, resets the speed to forward 1x and, in playback mode, asks for both maps
    // anew.
    EndRead();
    Release(false);
    ClearAllQueues();
    ClearAudioQueue();
    m_sourceParams.channelMask = channelMask;
    m_record.channelMask = static_cast<std::uint32_t>(channelMask);
    m_record.audioMask = static_cast<std::uint32_t>(audioMask);
    m_record.date = date;
    m_record.time = time;
    Init(m_service);
    OpenSteps(false);
}

void CPinetronSite::SetSourceOption(int option)
{
    WithStream([option](IMediaSource& s) { s.SetSourceOption(option); });
}

// ---- map workers --------------------------------------------------------------------------------

void CPinetronSite::StopWorker(WORKER& worker)
{
    {
        // The flag is set under the worker's lock, so a worker between its predicate check and its
        // wait cannot miss the notify; the same flag is handed to every request the worker makes.
        std::lock_guard<std::mutex> guard(worker.lock);
        worker.stop = true;
    }
    worker.wake.notify_all();
    if (worker.thread.joinable())
        worker.thread.join();
}

void CPinetronSite::StartWorker(WORKER& worker, int date, void (CPinetronSite::*body)())
{
    // A running worker of the same kind is stopped and joined first, so a new request replaces the
    // last one.
    StopWorker(worker);
    worker.date = date;
    // The worker keeps its own copy: a playback command rewrites the source parameters.
    worker.host = m_sourceParams.host;
    worker.port = m_sourceParams.port;
    worker.user = m_sourceParams.user;
    worker.password = m_sourceParams.password;
    // Clamped to 0..kMaxChannels; e.g. a negative count gives 0.
    worker.channelCount = std::max(0, std::min(m_record.channelCount, NetworkLimits::kMaxChannels));
    worker.stop = false;
    // The thread uses this, which is why the destructor and Release join both workers.
    worker.thread = std::thread([this, body] { (this->*body)(); });
}

void CPinetronSite::RequestTimetable(int date)
{
    StartWorker(m_dayMap, date, &CPinetronSite::DayMapThread);
}

void CPinetronSite::RequestCalendar(int date)
{
    StartWorker(m_calendar, date, &CPinetronSite::CalendarThread);
}

// Retries the storage list until it is read or the worker is stopped; true only with the names
// read and no stop set meanwhile. An empty list counts as read.
bool CPinetronSite::ReadDevices(WORKER& worker, std::vector<std::string>* names)
{
    std::chrono::milliseconds pause = kFirstRetryPause;
    for (;;) {
        if (worker.stop)
            return false;
        std::vector<std::string> lines;
        std::unique_ptr<IHTTPSOCKETBLOCK> client = MakeClient();
        const bool ok = client && client->Request(worker.host, worker.port, "/search.cgi", &lines,
                                                  worker.user, worker.password, &worker.stop);
        // The connection is dropped before the pause, so none stays open while waiting.
        client.reset();
        if (ok) {
            *names = PinetronSearch::StorageDevices(lines);
            return !worker.stop;
        }
        // A recorder that keeps failing is not hammered; the stop flag ends the wait at once.
        std::unique_lock<std::mutex> lock(worker.lock);
        // With the predicate, wait_for returns true only when stop is set, ending the loop at
        // once; on a timeout the pause doubles.
        if (worker.wake.wait_for(lock, pause, [&] { return worker.stop.load(); }))
            return false;
        pause = std::min(pause * 2, kLastRetryPause);
    }
}

// One connection serves all devices until a request fails; e.g. device "hd 1" with a day query
// asks "/search.cgi?device=hd%201&year=2014&month=3&day=10". A name that cannot be encoded is
// skipped without touching the connection.
bool CPinetronSite::QueryDevice(WORKER& worker, std::unique_ptr<IHTTPSOCKETBLOCK>& client,
                                const std::string& name, const std::string& query,
                                std::vector<std::string>* lines)
{
    std::string encoded;
    if (!PinetronSearch::EncodeDeviceName(name, &encoded))
        return false;
    if (!client)
        client = MakeClient();
    if (!client)
        return false;
    if (client->Request(worker.host, worker.port, "/search.cgi?device=" + encoded + query, lines,
                        worker.user, worker.password, &worker.stop))
        return true;
    // The next device is asked on a fresh connection.
    client.reset();
    return false;
}

// Each device gets a new CReplyReader, so a block left open by one reply does not carry into the
// next. True only when the device list was read and no stop came.
bool CPinetronSite::ReadAllDevices(WORKER& worker, const std::string& query, const char* outerTag,
                                   const PinetronSearch::CReplyReader::Sink& sink)
{
    std::vector<std::string> names;
    if (worker.stop || !ReadDevices(worker, &names))
        return false;
    std::unique_ptr<IHTTPSOCKETBLOCK> client = MakeClient();
    for (const std::string& name : names) {
        if (worker.stop)
            break;
        std::vector<std::string> lines;
        if (!QueryDevice(worker, client, name, query, &lines))
            continue; // that device's part of the map stays empty
        PinetronSearch::CReplyReader reader(outerTag, sink);
        for (const std::string& line : lines)
            reader.Feed(line);
    }
    return !worker.stop;
}

void CPinetronSite::DayMapThread()
{
    WORKER& w = m_dayMap;
    // Zeroed first, so hours no device reports stay empty.
    WithTimetable([](TIMETABLEDATA& t) { std::memset(t.minutes, 0, sizeof t.minutes); });
    const std::string query = "&year=" + std::to_string(w.date / 10000) +
                              "&month=" + std::to_string(w.date / 100 % 100) +
                              "&day=" + std::to_string(w.date % 100);
    bool read = false;
    const bool done =
        ReadAllDevices(w, query, "hour", [&](int hour, int channel, unsigned char byte) {
            // Hours are never negative here, since the reader enters no block for -1; channels are
            // 1-based in the reply and 0-based in the map, so hour 8, channel 2 writes
            // minutes[480..539][1].
            if (hour > 23 || channel < 1 || channel > NetworkLimits::kMaxChannels)
                return; // no room in the map
            read = true;
            WithTimetable([&](TIMETABLEDATA& t) {
                for (int minute = 0; minute < 60; ++minute)
                    t.minutes[hour * 60 + minute][channel - 1] = byte;
            });
        });
    MapReadyCallback ready = TimetableReadyCallback();
    // The day map is reported only when the read finished unstopped and at least one byte was
    // written.
    if (ready && done && read)
        ready();
    // Set on exit, so the flag reads true once the worker has returned.
    w.stop = true;
}

void CPinetronSite::CalendarThread()
{
    WORKER& w = m_calendar;
    // The count comes from the worker's clamped copy and the calendar is reset to that width.
    const int count = w.channelCount;
    const int month = w.date / 100 % 100;
    ResetCalendar(count);
    const std::string query =
        "&year=" + std::to_string(w.date / 10000) + "&month=" + std::to_string(month);
    const bool done =
        ReadAllDevices(w, query, "day", [&](int day, int channel, unsigned char byte) {
            // The month comes from the requested date, not from the reply.
            if (day < 1 || day > 31 || channel < 1 || channel > count || month < 1 || month > 12)
                return; // no room in the block
            WithCalendar([&](unsigned char* block, int width) {
                // A write is made only while the calendar's width still matches, so a reset to
                // another channel count in between drops the byte.
                if (width != count)
                    return;
                // Every month takes 31 days of 24 hours; month 3, day 10, channel 2, width 4, hour
                // 0 gives 1 + 4 * (0 + 216 + 1488) = 6817, and each byte fills all 24 hours of its
                // day.
                for (int hour = 0; hour < 24; ++hour)
                    block[(channel - 1) + width * (hour + 24 * (day - 1) + 744 * (month - 1))] =
                        byte;
            });
        });
    MapReadyCallback ready = CalendarReadyCallback();
    // Unlike the day map, the calendar is reported even when no byte was read.
    if (ready && done)
        ready();
    w.stop = true;
}
