/*
 * Runs a recorder site on media sources made by a factory, which by default builds
 * MediaSource_Harlo objects on the site's network service. Open copies the open parameters into
 * m_record, starts decoding and audio, and creates the stream source once. In playback it also
 * creates a day-map and a calendar source, each guarded by its own recursive lock. Playback
 * commands go to the stream source and then to ApplyPlayCommand, record times come from the
 * day-map source, and day-map or calendar requests replace their source. SetAudio tears the stream
 * down and calls Reopen, which opens again from m_record.
 */
#include "sites/HarloSite.h"

#include "device/HarloProtocol.h"
#include "device/MediaSource_Harlo.h"

namespace {

// The default factory: each call builds a new source of the given mode on the given service.
std::unique_ptr<IMediaSource> makeHarloSource(int mode, INetworkService* service)
{
    return std::make_unique<MediaSource_Harlo>(mode, service);
}

} // namespace

// SetSourceFactory can replace this default, as long as it is called before Open.
CHarloSite::CHarloSite() : m_sourceFactory(makeHarloSource) {}

CHarloSite::~CHarloSite()
{
    // Each half runs only if the owner has not already done it. Open clears both flags, so a site
    // that was opened again is ended and destroyed again here.
    if (!m_ended)
        EndRead();
    if (!m_destroyed)
        Destroy();
}

std::unique_ptr<IMediaSource> CHarloSite::MakeSource(int mode)
{
    // With no factory set the result is null, which is why every caller checks the source before
    // opening it.
    return m_sourceFactory ? m_sourceFactory(mode, m_service) : nullptr;
}

void CHarloSite::DeriveSourceParams()
{
    // The base fills the common parameters first, and the two callbacks are added afterwards. They
    // capture this, so no source may call them once the site is gone; the destructor's Destroy
    // deletes the map sources.
    CStreamSourceSite::DeriveSourceParams();
    m_sourceParams.timetableCallback = [this](TIMETABLEDATA* t) { OnTimetable(t); };
    m_sourceParams.calendarCallback = [this](CALENDARDATA* c) { OnCalendar(c); };
}

void CHarloSite::Open(OPENSITEPARAM* param)
{
    if (!param)
        return;
    // The site lock covers the whole open, so SetAudio cannot delete the stream source while it is
    // being made here.
    std::lock_guard<std::mutex> guard(m_siteLock);
    m_state = 0;
    StartClockThread();
    // Reopen passes m_record itself, so the copy is skipped then. Otherwise the caller's
    // parameters become the record that every later Reopen uses.
    if (param != &m_record)
        m_record = *param;
    m_ended = false;
    m_destroyed = false;
    OpenDecoders(m_record.channelMask);
    ResetStatistics();
    StartAudioThread();
    SetAudioCallback(m_record.onAudioData);
    // Parameters are derived after the record is set, because each source below is opened with
    // them.
    DeriveSourceParams();
    // An existing stream source is kept. Only a missing one is made and started: one missing on
    // the first open, or one deleted by SetAudio.
    if (!m_streamSource) {
        m_streamSource = MakeSource(MediaSource_Harlo::MODE_STREAM);
        if (m_streamSource) {
            m_streamSource->Open(&m_sourceParams);
            m_streamSource->Start();
        }
    }
    // Outside playback no map sources are made and the ready callbacks are cleared, so no
    // timetable or calendar answer is passed on.
    if (m_record.mode != SITEMODE_PLAYBACK) {
        SetMapCallbacks({}, {});
        return;
    }
    // The ready callbacks are taken on every playback open, also when the map sources are kept
    // (SetAudio reopens with them), or their answers would reach nobody.
    SetMapCallbacks(m_record.onTimetableReady, m_record.onCalendarReady);
    {
        // Each map source is created under its own lock, the same lock the request methods hold
        // while they replace it.
        std::lock_guard<std::recursive_mutex> mapGuard(m_dayMapLock);
        if (!m_dayMapSource) {
            m_dayMapSource = MakeSource(MediaSource_Harlo::MODE_TIMETABLE);
            if (m_dayMapSource) {
                m_dayMapSource->Open(&m_sourceParams);
                m_dayMapSource->Start();
            }
        }
    }
    std::lock_guard<std::recursive_mutex> calendarGuard(m_calendarLock);
    if (!m_calendarSource) {
        m_calendarSource = MakeSource(MediaSource_Harlo::MODE_CALENDAR);
        if (m_calendarSource) {
            m_calendarSource->Open(&m_sourceParams);
            m_calendarSource->Start();
        }
    }
}

void CHarloSite::Reopen()
{
    Open(&m_record);
}

void CHarloSite::EndRead()
{
    EndStream();
    {
        std::lock_guard<std::recursive_mutex> guard(m_dayMapLock);
        if (m_dayMapSource)
            m_dayMapSource->Stop();
    }
    std::lock_guard<std::recursive_mutex> guard(m_calendarLock);
    if (m_calendarSource)
        m_calendarSource->Stop();
}

void CHarloSite::Destroy()
{
    ReleaseStream();
    {
        std::lock_guard<std::recursive_mutex> guard(m_dayMapLock);
        StopAndDelete(m_dayMapSource);
    }
    std::lock_guard<std::recursive_mutex> guard(m_calendarLock);
    StopAndDelete(m_calendarSource);
}

// ---- playback ----------------------------------------------------------------------------------

void CHarloSite::RequestTimeGoto(int year, int month, int day, int hour, int minute, int second)
{
    WithStream([&](IMediaSource& s) { s.RequestTimeGoto(year, month, day, hour, minute, second); });
    ApplyPlayCommand(PLAYCOMMAND::TimeGoto);
}

void CHarloSite::PlayForward()
{
    WithStream([](IMediaSource& s) { s.PlayForward(); });
    ApplyPlayCommand(PLAYCOMMAND::PlayForward);
}

void CHarloSite::PlayBackward()
{
    WithStream([](IMediaSource& s) { s.PlayBackward(); });
    ApplyPlayCommand(PLAYCOMMAND::PlayBackward);
}

void CHarloSite::SetPlaySpeed(int speedIndex)
{
    if (speedIndex < 0 || speedIndex >= kPlaySpeedCount)
        return; // no such speed: the recorder is not asked either
    WithStream([&](IMediaSource& s) { s.SetPlaySpeed(speedIndex); });
    ApplyPlayCommand(PLAYCOMMAND::SetSpeed, speedIndex);
}

void CHarloSite::Pause()
{
    WithStream([](IMediaSource& s) { s.Pause(); });
    ApplyPlayCommand(PLAYCOMMAND::Pause);
}

int CHarloSite::RecordTime(bool last)
{
    std::lock_guard<std::recursive_mutex> guard(m_dayMapLock);
    if (!m_dayMapSource)
        return 0;
    return last ? m_dayMapSource->GetLastRecordTime() : m_dayMapSource->GetFirstRecordTime();
}

int CHarloSite::GotoRecord(bool last)
{
    const int time = RecordTime(last);
    // Without a known time the recorder would be sent to 1970; 0 tells the owner "none".
    if (time == 0)
        return 0;
    WithStream([&](IMediaSource& s) {
        if (last)
            s.GotoLastRecord(time);
        else
            s.GotoFirstRecord(time);
    });
    // If the site was ended meanwhile, 0 is returned and no play command is recorded.
    if (m_ended)
        return 0;
    ApplyPlayCommand(PLAYCOMMAND::GotoRecord);
    int date = 0, hhmmss = 0;
    // The device seconds are split into a date and a time of day, and only the date goes back to
    // the owner.
    Harlo::DeviceSecondsToDateTime(static_cast<std::uint32_t>(time), date, hhmmss);
    return date;
}

int CHarloSite::GotoFirstRecord()
{
    return GotoRecord(false);
}

int CHarloSite::GotoLastRecord()
{
    return GotoRecord(true);
}

// ---- maps --------------------------------------------------------------------------------------

void CHarloSite::RequestTimetable(int date)
{
    std::lock_guard<std::recursive_mutex> guard(m_dayMapLock);
    // A fresh source per request: an earlier answer still under way goes with its source.
    StopAndDelete(m_dayMapSource);
    // Outside playback the old source is gone and none is made, so the request below is skipped.
    if (m_record.mode == SITEMODE_PLAYBACK) {
        // The date is stored before Open so that the new source opens with it. The calendar
        // request writes the same shared field.
        m_sourceParams.date = date;
        m_dayMapSource = MakeSource(MediaSource_Harlo::MODE_TIMETABLE);
        if (m_dayMapSource) {
            m_dayMapSource->Open(&m_sourceParams);
            m_dayMapSource->Start();
        }
    }
    if (m_dayMapSource)
        m_dayMapSource->RequestTimetable(date);
}

void CHarloSite::RequestCalendar(int date)
{
    std::lock_guard<std::recursive_mutex> guard(m_calendarLock);
    StopAndDelete(m_calendarSource);
    if (m_record.mode == SITEMODE_PLAYBACK) {
        m_sourceParams.date = date;
        m_calendarSource = MakeSource(MediaSource_Harlo::MODE_CALENDAR);
        if (m_calendarSource) {
            m_calendarSource->Open(&m_sourceParams);
            m_calendarSource->Start();
        }
    }
    // The month request: a calendar source cannot read the answer to a day request.
    if (m_calendarSource)
        m_calendarSource->RequestCalendar(date);
}

// ---- streams, channels, PTZ, relays, audio -----------------------------------------------------

void CHarloSite::SetAudio(int channelMask, int audioMask, int date, int time)
{
    {
        std::lock_guard<std::mutex> guard(m_siteLock);
        // The stream source is deleted under the site lock, the lock Open holds, so Open cannot be
        // using it at that moment.
        StopAndDelete(m_streamSource);
    }
    // Decoders are closed with the old channel mask before the mask is replaced below. Closing
    // with the new one would miss any channel being dropped.
    CloseDecoders(m_record.channelMask);
    ClearAllQueues();
    ClearAudioQueue();
    m_sourceParams.audioMask = audioMask;
    m_record.audioMask = static_cast<std::uint32_t>(audioMask);
    m_record.date = date;
    m_record.time = time;
    m_sourceParams.channelMask = channelMask;
    m_record.channelMask = static_cast<std::uint32_t>(channelMask);
    // Reopen finds no stream source and makes one with the new masks. The map sources are kept,
    // and the ready callbacks are taken again.
    Reopen();
}
