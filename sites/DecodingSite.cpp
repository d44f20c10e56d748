/*
 * Keeps one video decode item per channel, routes live frames to them through the shared cell
 * table, drives a playback clock, decodes audio on its own thread and stores the timetable and
 * calendar maps. Separate mutexes guard the decoder table, the clock and position, the clock
 * thread's stop flag, the audio queue and callback, and the maps; GetPlayTime relies on the site
 * lock and the decoder lock never being taken in opposite orders. The destructor sets m_ended
 * first, so every entry point and the audio thread wind down, then stops the clock and audio
 * threads before freeing decoders and codecs.
 */
#include "sites/DecodingSite.h"

#include "device/SiteRecords.h"
#include "media/IScreenManager.h"

#include <algorithm>
#include <cstring>

namespace pt = boost::posix_time;

namespace {

// Every per-channel array index passes through this, so negative or too-large channel numbers from
// a frame or caller are turned away rather than indexing past the tables.
bool inDecoderRange(int channel)
{
    return channel >= 0 && channel < SiteLimits::kMaxDecoders;
}

// Returns null for any codec but G.711 µ-law and IMA ADPCM, and DecodeAudio treats null as "no
// decoder" for that channel; the raw pointer CreateACodec fills in is owned by the returned
// unique_ptr.
std::unique_ptr<IACodec> makeAudioCodec(int codec)
{
    // G.723 is never announced by the families decoded here.
    if (codec != READASTREAM::AUDIOCODEC_G711U && codec != READASTREAM::AUDIOCODEC_IMA_ADPCM)
        return nullptr;
    IACodec* out = nullptr;
    CreateACodec(&out, codec);
    return std::unique_ptr<IACodec>(out);
}

} // namespace

// OpenDecoders and DecodeAudio build through these two callables and skip a channel whenever they
// yield null.
CDecodingSite::CDecodingSite()
    : m_itemFactory([](int channel) { return std::make_unique<CVideoDecodeItem>(channel); }),
      m_audioFactory(makeAudioCodec), m_timetable(std::make_unique<TIMETABLEDATA>())
{
}

// The audio thread must be joined before ReleaseAudioDecoders, because DecodeAudio uses
// m_audioDecoders without any lock; the clock thread goes before the decoders, because ClockStep
// walks the decoder table.
CDecodingSite::~CDecodingSite()
{
    m_ended = true;
    StopClockThread();
    WakeAudioThread();
    JoinAudioThread();
    StopAllDecoders();
    ReleaseAudioDecoders();
    ClearAudioQueue();
}

// The timetable is cleared under the map lock, since OnTimetable may still be writing it from
// another thread.
void CDecodingSite::Init(INetworkService* service)
{
    m_service = service;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        *m_timetable = TIMETABLEDATA();
    }
    // Destroy has freed the decoders; any a careless owner left are kept rather than leaked
    // with their threads running.
    if (!m_audioThread.joinable())
        ReleaseAudioDecoders();
    m_state = 0;
}

// Neither pointer is owned; OnVideoFrame drops every frame while the list is null and walks it
// under the given lock when there is one.
void CDecodingSite::SetScreenList(std::vector<CELLINFO*>* cells, std::mutex* cellLock)
{
    m_cells = cells;
    m_cellLock = cellLock;
}

void CDecodingSite::SetScreenManager(IScreenManager* manager)
{
    m_screenManager = manager;
}

// ---- decoders --------------------------------------------------------------------------------

void CDecodingSite::OpenDecoders(std::uint32_t mask)
{
    // Bit n of the mask opens decoder n; bits at or above kMaxDecoders are ignored and already
    // open channels are left alone, so mask 0b101 opens only channels 0 and 2 if they are closed.
    std::lock_guard<std::mutex> guard(m_decoderLock);
    if (m_ended)
        return;
    for (int n = 0; n < SiteLimits::kMaxDecoders; ++n) {
        if (!((mask >> n) & 1u) || m_decoders[n])
            continue;
        std::unique_ptr<CVideoDecodeItem> item = m_itemFactory ? m_itemFactory(n) : nullptr;
        if (!item)
            continue;
        item->SetScreenManager(m_screenManager);
        // A new item is given the stored option, mode, direction and speed so it behaves like the
        // decoders opened before it.
        item->SetDecodeOption(m_decodeOptionFlag, static_cast<int>(m_decodeOptionValue));
        item->SetPlayback(m_record.mode == SITEMODE_PLAYBACK);
        item->SetPlayMode(m_direction);
        item->SetSpeed(m_speed);
        // Both lambdas capture this, which is why every item is stopped before the site is
        // destroyed.
        item->Start([this] { return GetClock(); }, [this](const pt::ptime& t) { SetClock(t); });
        m_decoders[n] = std::move(item);
    }
}

void CDecodingSite::CloseDecoders(std::uint32_t mask)
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    if (m_ended)
        return;
    for (int n = 0; n < SiteLimits::kMaxDecoders; ++n) {
        if (!((mask >> n) & 1u) || !m_decoders[n])
            continue;
        // Done under the decoder lock, so OnVideoFrame cannot push into an item while it is torn
        // down.
        m_decoders[n]->RequestStop();
        m_decoders[n]->Stop();
        m_decoders[n].reset();
    }
}

void CDecodingSite::StopAllDecoders()
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    // All asked first, so the threads wind down together.
    for (auto& item : m_decoders)
        if (item)
            item->RequestStop();
    for (auto& item : m_decoders) {
        if (item) {
            item->Stop();
            item.reset();
        }
    }
}

bool CDecodingSite::HasDecoder(int channel)
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    return inDecoderRange(channel) && m_decoders[channel] != nullptr;
}

// ---- routing ---------------------------------------------------------------------------------

void CDecodingSite::OnVideoFrame(READVSTREAM* frame)
{
    if (m_ended || !frame)
        return;
    // The copy is made before the decoder lock is taken, keeping the lock short.
    auto copy = std::make_unique<READVSTREAM>(*frame); // the source's bytes go with the call
    std::lock_guard<std::mutex> guard(m_decoderLock);
    // m_ended is checked again under the lock since the destructor may have set it after the first
    // check; frames for a channel without an open decoder are dropped.
    if (m_ended || !m_cells || !inDecoderRange(copy->channel) || !m_decoders[copy->channel])
        return; // the copy is freed
    CELLINFO* target = nullptr;
    {
        // A default unique_lock owns nothing, so without a cell lock the list is walked unguarded;
        // when both are taken the order is decoder lock, then cell lock.
        std::unique_lock<std::mutex> cellGuard;
        if (m_cellLock)
            cellGuard = std::unique_lock<std::mutex>(*m_cellLock);
        for (CELLINFO* cell : *m_cells) {
            // Only the first matching cell is used, so a channel shown in two cells feeds just the
            // first.
            if (cell && cell->channel == copy->channel && cell->site == this) {
                target = cell;
                copy->screenIndex = cell->screenId;
                copy->caption1 = cell->channelName;
                copy->caption2 = cell->siteName;
                break;
            }
        }
    }
    if (!target)
        return;
    CVideoDecodeItem* item = m_decoders[copy->channel].get();
    item->SetCellInfo(target);
    // Ownership of the frame passes to the item's queue.
    item->PushLiveFrame(copy.release());
}

// ---- playback clock --------------------------------------------------------------------------

pt::ptime CDecodingSite::GetClock() const
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    return m_clock;
}

void CDecodingSite::SetClock(const pt::ptime& time)
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    m_clock = time;
}

void CDecodingSite::AdvanceClock(long long milliseconds)
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    if (!m_clock.is_special())
        m_clock += pt::microseconds(milliseconds * 1000);
}

void CDecodingSite::ResetClockAndPosition()
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    m_clock = pt::ptime();
    m_position = pt::ptime();
}

pt::ptime CDecodingSite::GetPosition() const
{
    std::lock_guard<std::mutex> guard(m_clockLock);
    return m_position;
}

void CDecodingSite::ClockStep()
{
    // The step is kClockTick milliseconds times the speed's multiplier: a 40 ms tick at a
    // multiplier of 4 would move the clock 160 ms.
    const long long step =
        static_cast<long long>(SiteLimits::kClockTick.count()) * PlaySpeedMultiplier(m_speed);
    pt::ptime advanced;
    {
        std::lock_guard<std::mutex> guard(m_clockLock);
        // A not-a-date-time clock means no position is known yet, so there is nothing to advance
        // or resync.
        if (m_clock.is_special())
            return;
        m_clock += pt::microseconds(step * 1000);
        advanced = m_clock;
    }
    pt::ptime earliest;
    {
        std::lock_guard<std::mutex> guard(m_decoderLock);
        for (const auto& item : m_decoders) {
            if (!item)
                continue;
            const pt::ptime next = item->GetNextTime();
            if (!next.is_special() && (earliest.is_special() || next < earliest))
                earliest = next;
        }
    }
    if (earliest.is_special())
        return;
    // Example: clock 10:00:00, earliest next frame 10:00:05, gap 1000 ms gives a distance of 5 s,
    // so the clock jumps to 10:00:05; with the frame 5 s behind the distance is −5 s and the clock
    // jumps only when m_resyncBothWays is set.
    const pt::time_duration gap = pt::milliseconds(SiteLimits::kClockResync.count());
    const pt::time_duration distance = earliest - advanced;
    if (distance <= gap && (!m_resyncBothWays || -distance <= gap))
        return;
    // The clock lock is taken again only after the decoder lock is released, so the two never nest
    // here.
    std::lock_guard<std::mutex> guard(m_clockLock);
    if (m_clock == advanced) // a playback command in between has the last word
        m_clock = earliest;
}

void CDecodingSite::ClockThread()
{
    // The lock is dropped around ClockStep so StopClockThread is never held up by a step; wait_for
    // ends early once the stop flag is set and notified.
    std::unique_lock<std::mutex> lock(m_clockThreadLock);
    while (!m_clockStop) {
        lock.unlock();
        ClockStep();
        lock.lock();
        m_clockWake.wait_for(lock, SiteLimits::kClockTick, [this] { return m_clockStop; });
    }
}

void CDecodingSite::StartClockThread()
{
    {
        std::lock_guard<std::mutex> guard(m_clockThreadLock);
        // Cleared before the thread starts so a restarted thread does not exit at once; a thread
        // already running is kept.
        m_clockStop = false;
    }
    if (!m_clockThread.joinable())
        m_clockThread = std::thread([this] { ClockThread(); });
}

void CDecodingSite::StopClockThread()
{
    {
        std::lock_guard<std::mutex> guard(m_clockThreadLock);
        // Set under the lock so the thread cannot miss the notify between its predicate check and
        // its wait.
        m_clockStop = true;
    }
    m_clockWake.notify_all();
    if (m_clockThread.joinable())
        m_clockThread.join();
}

// ---- play position and commands ---------------------------------------------------------------

bool CDecodingSite::GetPlayTime(int* year, int* month, int* day, int* hour, int* minute,
                                int* second)
{
    {
        std::lock_guard<std::mutex> guard(m_clockLock);
        // Cleared first so any failed call leaves GetPosition returning not-a-date-time.
        m_position = pt::ptime();
    }
    pt::ptime found;
    {
        std::lock_guard<std::mutex> guard(m_decoderLock);
        if (m_ended)
            return false;
        // Forward play reports the latest base time among the recorded channels, any other
        // direction the earliest: channels shown at 10:00:03 and 10:00:05 give 10:00:05 forward
        // and 10:00:03 otherwise.
        const bool latest = m_direction == PLAYDIRECTION_FORWARD;
        for (int n = 0; n < SiteLimits::kMaxDecoders; ++n) {
            if (!((m_record.channelMask >> n) & 1u) || !m_decoders[n])
                continue;
            const pt::ptime shown = m_decoders[n]->GetBaseTime();
            if (shown.is_special())
                continue;
            if (found.is_special() || (latest ? shown > found : shown < found))
                found = shown;
        }
    }
    if (found.is_special())
        return false;
    // The decoder-table lock is gone before the site lock is taken: Open nests them the other way.
    std::lock_guard<std::mutex> guard(m_siteLock);
    // The position is stored only while a stream source is still there and the site has not ended.
    if (!HasStreamSourceLocked() || m_ended)
        return false;
    {
        std::lock_guard<std::mutex> clockGuard(m_clockLock);
        m_position = found;
    }
    const auto date = found.date();
    const auto time = found.time_of_day();
    const int y = date.year(), mo = date.month(), d = date.day();
    const int h = static_cast<int>(time.hours()), mi = static_cast<int>(time.minutes()),
              s = static_cast<int>(time.seconds());
    // Each out pointer may be null; the non-null ones are filled even when the range check below
    // fails.
    if (year)
        *year = y;
    if (month)
        *month = mo;
    if (day)
        *day = d;
    if (hour)
        *hour = h;
    if (minute)
        *minute = mi;
    if (second)
        *second = s;
    // Years from 2000 pass; minute and second accept 60 as well.
    return y >= 2000 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi <= 60 &&
           s <= 60;
}

void CDecodingSite::GetPlayDirection(int* direction)
{
    if (direction)
        *direction = m_direction;
}

void CDecodingSite::GetPlaySpeed(int* speedIndex)
{
    if (speedIndex)
        *speedIndex = m_speed;
}

// The site's own speed, direction and clock are updated first, then the same command is applied to
// every open decoder; an out-of-range speed index returns before any decoder is touched.
void CDecodingSite::ApplyPlayCommand(PLAYCOMMAND command, int speedIndex)
{
    if (m_ended)
        return;
    switch (command) {
    case PLAYCOMMAND::PlayForward:
        m_speed = kSpeedForward1x;
        m_direction = PLAYDIRECTION_FORWARD;
        ResetClockAndPosition();
        break;
    case PLAYCOMMAND::PlayBackward:
        m_speed = kSpeedBackward1x;
        m_direction = PLAYDIRECTION_BACKWARD;
        ResetClockAndPosition();
        break;
    case PLAYCOMMAND::SetSpeed:
        if (speedIndex < 0 || speedIndex >= kPlaySpeedCount)
            return; // no such speed
        m_speed = speedIndex;
        m_direction = PlayDirectionOfSpeed(speedIndex);
        break;
    // Pause neither resets the clock nor the decoders' base times.
    case PLAYCOMMAND::Pause:
        m_speed = kSpeedPaused;
        m_direction = PLAYDIRECTION_PAUSED;
        break;
    // Steps and go-to keep the site's speed and direction and only reset clock and position.
    default: // go-to and steps
        ResetClockAndPosition();
        break;
    }
    std::lock_guard<std::mutex> guard(m_decoderLock);
    if (m_ended)
        return;
    for (auto& item : m_decoders) {
        if (!item)
            continue;
        switch (command) {
        case PLAYCOMMAND::PlayForward:
            item->SetPlayMode(PLAYMODE_FORWARD);
            item->SetSpeed(kSpeedForward1x);
            item->ResetBaseTime();
            break;
        case PLAYCOMMAND::PlayBackward:
            item->SetPlayMode(PLAYMODE_BACKWARD);
            item->SetSpeed(kSpeedBackward1x);
            item->ResetBaseTime();
            break;
        case PLAYCOMMAND::StepForward:
            item->SetPlayMode(PLAYMODE_STEP_FORWARD);
            item->ResetBaseTime();
            break;
        case PLAYCOMMAND::StepBackward:
            item->SetPlayMode(PLAYMODE_STEP_BACKWARD);
            item->ResetBaseTime();
            break;
        case PLAYCOMMAND::SetSpeed:
            item->SetSpeed(speedIndex);
            item->SetPlayMode(PlayDirectionOfSpeed(speedIndex));
            item->ResetBaseTime();
            break;
        case PLAYCOMMAND::Pause:
            item->SetSpeed(kSpeedPaused);
            item->SetPlayMode(PLAYMODE_PAUSE);
            break;
        default:
            item->ResetBaseTime();
            break;
        }
    }
}

// Queues are cleared before the clock is reset, and the argument is not used.
void CDecodingSite::OnPlaybackReset(int)
{
    // Frames of the old position must never be shown once the recorder has switched.
    ClearAllQueues();
    ResetClockAndPosition();
    std::lock_guard<std::mutex> guard(m_decoderLock);
    if (m_ended)
        return;
    for (auto& item : m_decoders)
        if (item)
            item->ResetBaseTime();
}

// ---- maintenance of all decoders ----------------------------------------------------------------

void CDecodingSite::ClearAllQueues()
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    for (auto& item : m_decoders)
        if (item)
            item->ClearQueue();
}

void CDecodingSite::ResetStatistics()
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    for (auto& item : m_decoders)
        if (item)
            item->ResetStatistics();
}

// Stored even after the site ended, so decoders opened later by OpenDecoders start with these
// values; the value is narrowed to int for the items.
void CDecodingSite::SetDecodeOption(bool flag, std::intptr_t value)
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    m_decodeOptionFlag = flag;
    m_decodeOptionValue = value;
    if (m_ended)
        return;
    for (auto& item : m_decoders)
        if (item)
            item->SetDecodeOption(flag, static_cast<int>(value));
}

// The screen manager is called after the decoder lock is released.
void CDecodingSite::StartRecord(std::string path, int channel, int screen)
{
    {
        std::lock_guard<std::mutex> guard(m_decoderLock);
        if (!m_ended && inDecoderRange(channel) && m_decoders[channel])
            m_decoders[channel]->StartMP4(path);
    }
    if (m_screenManager)
        m_screenManager->SetRecordMark(screen, true);
}

void CDecodingSite::StopRecord(int channel, int screen)
{
    {
        std::lock_guard<std::mutex> guard(m_decoderLock);
        if (m_ended)
            return;
        if (inDecoderRange(channel) && m_decoders[channel])
            m_decoders[channel]->StopMP4();
    }
    if (m_screenManager)
        m_screenManager->SetRecordMark(screen, false);
}

bool CDecodingSite::IsRecording(int channel)
{
    std::lock_guard<std::mutex> guard(m_decoderLock);
    return !m_ended && inDecoderRange(channel) && m_decoders[channel] &&
           m_decoders[channel]->IsRecording();
}

// ---- audio -------------------------------------------------------------------------------------

void CDecodingSite::OnAudioFrame(READASTREAM* frame)
{
    // A stale length only lets one more frame through or drops one.
    if (m_ended || !frame || m_audioQueued >= SiteLimits::kAudioQueueMax)
        return;
    // The bytes are copied because the source buffer belongs to the caller; a null buffer or
    // non-positive length yields an empty frame.
    auto copy = std::make_unique<AUDIOFRAME>();
    if (frame->data && frame->length > 0)
        copy->data.assign(frame->data, frame->data + frame->length);
    copy->bits = frame->bitsPerSample;
    copy->rate = frame->sampleRate;
    copy->channels = frame->channels;
    copy->channel = frame->channel;
    copy->codec = frame->codec;
    {
        std::lock_guard<std::mutex> guard(m_audioLock);
        m_audioQueue.push_back(std::move(copy));
        // m_audioQueued mirrors the queue size so the cap above can be read without the lock.
        m_audioQueued = m_audioQueue.size();
    }
    m_audioWake.notify_one();
}

// The wait has no predicate, so every wake, spurious or not, loops back to check m_ended and the
// queue again; m_audioThreadDone tells StartAudioThread the thread can be joined.
void CDecodingSite::AudioThread()
{
    for (;;) {
        std::unique_ptr<AUDIOFRAME> frame;
        AudioDataCallback callback;
        {
            std::unique_lock<std::mutex> lock(m_audioLock);
            if (m_ended) {
                m_audioThreadDone = true;
                return;
            }
            if (m_audioQueue.empty()) {
                m_audioWake.wait(lock);
                continue;
            }
            frame = std::move(m_audioQueue.front());
            m_audioQueue.pop_front();
            m_audioQueued = m_audioQueue.size();
            // The callback is copied under the lock so SetAudioCallback can replace it while a
            // frame is decoded.
            callback = m_audioCallback;
        }
        // Decoded and handed on without the audio lock, so the owner's callback cannot hold
        // up the network thread.
        DecodeAudio(*frame, callback);
    }
}

void CDecodingSite::DecodeAudio(const AUDIOFRAME& frame, const AudioDataCallback& callback)
{
    if (!inDecoderRange(frame.channel))
        return;
    std::unique_ptr<IACodec>& codec = m_audioDecoders[frame.channel];
    AUDIOPARAMS& params = m_audioParams[frame.channel];
    // The codec is rebuilt whenever bits, rate, channel count or codec change, e.g. channel 3
    // going from 8000 Hz to 16000 Hz closes the old codec and opens a new one.
    if (!codec || params.bits != frame.bits || params.rate != frame.rate ||
        params.channels != frame.channels || params.codec != frame.codec) {
        if (codec)
            codec->Close();
        codec = m_audioFactory ? m_audioFactory(frame.codec) : nullptr;
        if (codec && !codec->Open(0, frame.bits, frame.rate, frame.channels)) {
            codec->Close();
            codec.reset();
        }
        // Clearing the parameters makes the next frame of this channel try to build a codec again.
        if (!codec) {
            params = AUDIOPARAMS();
            return;
        }
        params.bits = frame.bits;
        params.rate = frame.rate;
        params.channels = frame.channels;
        params.codec = frame.codec;
    }
    AudioCodecFrame io;
    io.input = frame.data.data();
    io.inputLength = static_cast<std::int32_t>(frame.data.size());
    if (!codec->Decode(&io) || !io.gotOutput || !io.output || io.outputLength <= 0 || !callback)
        return;
    _AUDIODATA out;
    // out.data points at the codec's output buffer; nothing is copied here.
    out.data = io.output;
    out.length = io.outputLength;
    out.channels = frame.channels;
    out.bits = frame.bits;
    out.rate = frame.rate;
    out.channel = frame.channel;
    out.site = this;
    callback(&out);
}

void CDecodingSite::StartAudioThread()
{
    // An Open after EndRead without Destroy finds the thread ended but not joined.
    if (m_audioThread.joinable() && m_audioThreadDone)
        m_audioThread.join();
    m_audioThreadDone = false;
    if (!m_audioThread.joinable())
        m_audioThread = std::thread([this] { AudioThread(); });
}

void CDecodingSite::WakeAudioThread()
{
    // Under the lock, so the thread cannot miss it between its check and its wait.
    std::lock_guard<std::mutex> guard(m_audioLock);
    m_audioWake.notify_all();
}

void CDecodingSite::JoinAudioThread()
{
    if (m_audioThread.joinable())
        m_audioThread.join();
}

// Called only where no audio thread runs: from the destructor after the join and from Init when
// the thread is not joinable.
void CDecodingSite::ReleaseAudioDecoders()
{
    for (int n = 0; n < SiteLimits::kMaxDecoders; ++n) {
        if (m_audioDecoders[n])
            m_audioDecoders[n]->Close();
        m_audioDecoders[n].reset();
        m_audioParams[n] = AUDIOPARAMS();
    }
}

void CDecodingSite::ClearAudioQueue()
{
    std::lock_guard<std::mutex> guard(m_audioLock);
    m_audioQueue.clear();
    m_audioQueued = 0;
}

void CDecodingSite::SetAudioCallback(AudioDataCallback callback)
{
    std::lock_guard<std::mutex> guard(m_audioLock);
    m_audioCallback = std::move(callback);
}

// ---- maps --------------------------------------------------------------------------------------

void CDecodingSite::SetMapCallbacks(MapReadyCallback timetable, MapReadyCallback calendar)
{
    std::lock_guard<std::mutex> guard(m_mapLock);
    m_timetableReady = std::move(timetable);
    m_calendarReady = std::move(calendar);
}

// The callback runs after the map lock is released, so it can call GetTimetable without
// deadlocking on the non-recursive mutex.
void CDecodingSite::OnTimetable(TIMETABLEDATA* table)
{
    if (!table)
        return;
    MapReadyCallback ready;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        *m_timetable = *table;
        ready = m_timetableReady;
    }
    if (ready)
        ready();
}

void CDecodingSite::OnCalendar(CALENDARDATA* calendar)
{
    if (!calendar || calendar->channelCount < 0 ||
        calendar->channelCount > NetworkLimits::kMaxChannels ||
        (calendar->channelCount > 0 && !calendar->data))
        return;
    // The block is channelCount × kCalendarRows bytes, e.g. 4 channels give 4 × kCalendarRows; a
    // count of zero stores an empty calendar.
    const std::size_t size = static_cast<std::size_t>(calendar->channelCount) * kCalendarRows;
    MapReadyCallback ready;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        m_calendar.assign(calendar->data, calendar->data + size);
        m_calendarCount = calendar->channelCount;
        ready = m_calendarReady;
    }
    if (ready)
        ready();
}

void CDecodingSite::GetTimetable(TIMETABLEDATA* out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> guard(m_mapLock);
    *out = *m_timetable;
}

// The count handed out here is remembered; GetCalendar copies only while the stored count still
// equals it, so readers call this first and size their block from it.
int CDecodingSite::GetCalendarChannelCount()
{
    std::lock_guard<std::mutex> guard(m_mapLock);
    m_calendarCountGiven = m_calendarCount;
    return m_calendarCount;
}

void CDecodingSite::GetCalendar(CALENDARDATA* out)
{
    if (!out || m_ended)
        return;
    std::lock_guard<std::mutex> guard(m_mapLock);
    out->channelCount = m_calendarCount;
    // A newer calendar with another width would overrun the block the reader sized by the
    // count it was given: it learns the new count and asks again.
    if (m_calendarCount != m_calendarCountGiven || !out->data || m_calendar.empty())
        return;
    // The block is the reader's own; the record only declares it read-only.
    std::memcpy(const_cast<unsigned char*>(out->data), m_calendar.data(), m_calendar.size());
}

// The count is clamped to 0..kMaxChannels, so −3 becomes 0; the calendar becomes all zeros, and
// m_calendarCountGiven is left as it was.
void CDecodingSite::ResetCalendar(int count)
{
    count = std::max(0, std::min(count, NetworkLimits::kMaxChannels));
    std::lock_guard<std::mutex> guard(m_mapLock);
    m_calendar.assign(static_cast<std::size_t>(count) * kCalendarRows, 0);
    m_calendarCount = count;
}

// Returns a copy, taken under the map lock, so the caller can invoke it without holding that lock.
MapReadyCallback CDecodingSite::TimetableReadyCallback()
{
    std::lock_guard<std::mutex> guard(m_mapLock);
    return m_timetableReady;
}

MapReadyCallback CDecodingSite::CalendarReadyCallback()
{
    std::lock_guard<std::mutex> guard(m_mapLock);
    return m_calendarReady;
}
