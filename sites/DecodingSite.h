#pragma once

#include "media/ACodec.h"
#include "media/VideoDecodeItem.h"
#include "sites/ISite.h"
#include "sites/SiteLimits.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the families that decode in the program (Harlo, Pinetron, Zubra) share: 32 channel
// decoders, routing of frames to the cells that show them, the playback clock that keeps the
// channels in step, the audio queue with its thread, the day map and calendar copies, recording
// and statistics. A family adds its sources and the operations that reach them.
//
// Lock order: site lock, then decoder-table lock, then cell-table lock. The clock, audio and
// map locks are leaves: nothing else is taken while one is held, and no callback is called under
// any of them. GetPlayTime lets go of the decoder-table lock before it takes the site lock.
class CDecodingSite : public ISite
{
public:
    using DecodeItemFactory = std::function<std::unique_ptr<CVideoDecodeItem>(int channel)>;
    // The decoder of an audio codec (READASTREAM::AUDIOCODEC_*); null for a codec we do not play.
    using AudioCodecFactory = std::function<std::unique_ptr<IACodec>(int codec)>;

    CDecodingSite();
    // Stops whatever the owner left running, so no thread outlives the object.
    ~CDecodingSite() override;
    CDecodingSite(const CDecodingSite&) = delete;
    CDecodingSite& operator=(const CDecodingSite&) = delete;

    void Init(INetworkService* service) override;
    void SetScreenList(std::vector<CELLINFO*>* cells, std::mutex* cellLock) override;
    void SetScreenManager(IScreenManager* manager) override;
    bool GetPlayTime(int* year, int* month, int* day, int* hour, int* minute, int* second) override;
    void GetTimetable(TIMETABLEDATA* out) override;
    void GetCalendar(CALENDARDATA* out) override;
    int GetCalendarChannelCount() override;
    void GetPlayDirection(int* direction) override;
    void GetPlaySpeed(int* speedIndex) override;
    void Reserved(int) override {}
    void SetDecodeOption(bool flag, std::intptr_t value) override;
    void StartRecord(std::string path, int channel, int screen) override;
    void StopRecord(int channel, int screen) override;
    bool IsRecording(int channel) override;
    int GetState() override { return m_state; }
    void SetSourceOption(int) override {}
    void ResetStatistics() override;
    void AudioOn(int) override {}
    void AudioOff(int) override {}
    void SetVideoEffect(int, int, int, int, int) override {}
    void SetRequestDone(bool) override {}
    bool IsRequestDone() override { return true; }

    // Bound into the sources' parameters; run on the thread that raises them.
    virtual void OnTimetable(TIMETABLEDATA* table);
    virtual void OnCalendar(CALENDARDATA* calendar);
    virtual void ClearAllQueues();
    // The caller keeps its frame; a deep copy goes to the first cell showing this site's channel.
    virtual void OnVideoFrame(READVSTREAM* frame);
    virtual void OnPlaybackReset(int answer);
    virtual void OnAudioFrame(READASTREAM* frame);
    // The audio thread's body.
    virtual void AudioThread();

    // The playback clock shared by the decoders; not-a-date-time while unset.
    boost::posix_time::ptime GetClock() const;
    void SetClock(const boost::posix_time::ptime& time);
    void AdvanceClock(long long milliseconds);
    // One tick of the clock thread: advance by the tick times the speed multiplier, then jump
    // to the decoders' earliest next frame when that lies more than the resync gap ahead (or,
    // with SetClockResyncBothWays, behind).
    void ClockStep();

    // Set before Open: how decoders are made (default: CVideoDecodeItem with its own codec).
    void SetDecodeItemFactory(DecodeItemFactory factory) { m_itemFactory = std::move(factory); }
    void SetAudioCodecFactory(AudioCodecFactory factory) { m_audioFactory = std::move(factory); }

    bool IsEnded() const { return m_ended; }
    bool HasDecoder(int channel);
    bool IsClockThreadRunning() const { return m_clockThread.joinable(); }
    bool IsAudioThreadRunning() const { return m_audioThread.joinable(); }

protected:
    enum class PLAYCOMMAND {
        TimeGoto,
        PlayForward,
        PlayBackward,
        StepForward,
        StepBackward,
        GotoRecord,
        SetSpeed,
        Pause
    };

    // The site's and every decoder's part of a playback command; nothing once ended.
    void ApplyPlayCommand(PLAYCOMMAND command, int speedIndex = 0);
    // Decoders for the channels of the mask that have none; nothing once ended.
    void OpenDecoders(std::uint32_t mask);
    // Stops, joins and deletes the decoders of the mask; nothing once ended.
    void CloseDecoders(std::uint32_t mask);
    // Every decoder, ended or not (Destroy).
    void StopAllDecoders();
    void StartClockThread();
    void StopClockThread();
    void StartAudioThread();
    // Sets nothing: the thread ends once it sees the ended flag.
    void WakeAudioThread();
    void JoinAudioThread();
    void ReleaseAudioDecoders();
    void ClearAudioQueue();
    void SetAudioCallback(AudioDataCallback callback);
    void SetMapCallbacks(MapReadyCallback timetable, MapReadyCallback calendar);
    // Clock policy: also jump back when the earliest next frame lags the clock by more than the
    // resync gap (families whose recorders restart the stream at a new position).
    void SetClockResyncBothWays(bool both) { m_resyncBothWays = both; }
    void ResetClockAndPosition();
    // The play position GetPlayTime kept; not-a-date-time when unset.
    boost::posix_time::ptime GetPosition() const;

    // For families that read their maps themselves: f runs under the map lock.
    template <class F> void WithTimetable(F f)
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        f(*m_timetable);
    }
    // f(block, channelCount) under the map lock.
    template <class F> void WithCalendar(F f)
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        f(m_calendar.data(), m_calendarCount);
    }
    // A zeroed calendar block of count channels.
    void ResetCalendar(int count);
    MapReadyCallback TimetableReadyCallback();
    MapReadyCallback CalendarReadyCallback();

    // Whether the family's stream source exists; called with m_siteLock held.
    virtual bool HasStreamSourceLocked() const = 0;

    // Guards the family's stream-source pointer; taken on the owner's thread only.
    std::mutex m_siteLock;
    // The last Open argument. Owner's thread only.
    OPENSITEPARAM m_record;
    INetworkService* m_service = nullptr;      // not owned
    IScreenManager* m_screenManager = nullptr; // not owned; owner's thread
    // Set by EndRead (and at construction), cleared by Open; read without a lock everywhere.
    std::atomic<bool> m_ended{true};
    std::atomic<bool> m_destroyed{true};
    std::atomic<int> m_state{0};
    // Current speed index and direction; written by the owner's commands, read by the clock.
    std::atomic<int> m_speed{kSpeedForward1x};
    std::atomic<int> m_direction{PLAYDIRECTION_FORWARD};

private:
    struct AUDIOFRAME
    {
        std::vector<unsigned char> data;
        int bits = 0;
        int rate = 0;
        int channels = 0;
        int channel = 0;
        int codec = 0;
    };
    struct AUDIOPARAMS
    {
        int bits = -1;
        int rate = -1;
        int channels = -1;
        int codec = -1;
    };

    void ClockThread();
    void DecodeAudio(const AUDIOFRAME& frame, const AudioDataCallback& callback);

    // Owner's cell list and its lock; set by SetScreenList on the owner's thread before Open.
    std::vector<CELLINFO*>* m_cells = nullptr;
    std::mutex* m_cellLock = nullptr;

    // The 32 decoders and their shared settings: the decoder-table lock guards the table; the
    // owner's thread writes it, the network and clock threads walk it.
    std::mutex m_decoderLock;
    std::array<std::unique_ptr<CVideoDecodeItem>, SiteLimits::kMaxDecoders> m_decoders;
    bool m_decodeOptionFlag = false;
    std::intptr_t m_decodeOptionValue = 0;
    DecodeItemFactory m_itemFactory;

    // The playback clock and the play position; the clock lock guards both.
    mutable std::mutex m_clockLock;
    boost::posix_time::ptime m_clock;
    boost::posix_time::ptime m_position;
    std::atomic<bool> m_resyncBothWays{false};

    // Clock thread: started by StartClockThread, stopped and joined by StopClockThread (owner).
    std::thread m_clockThread;
    std::mutex m_clockThreadLock;
    std::condition_variable m_clockWake;
    bool m_clockStop = false; // under m_clockThreadLock

    // Audio queue: OnAudioFrame (network thread) appends, the audio thread takes; the audio lock
    // guards the queue and the callback; the length is also kept atomic for the drop check.
    std::mutex m_audioLock;
    std::condition_variable m_audioWake;
    std::deque<std::unique_ptr<AUDIOFRAME>> m_audioQueue;
    std::atomic<std::size_t> m_audioQueued{0};
    AudioDataCallback m_audioCallback;
    std::thread m_audioThread; // owner's thread starts and joins it
    std::atomic<bool> m_audioThreadDone{false};
    // Audio thread only (and the owner once it is joined).
    std::array<std::unique_ptr<IACodec>, SiteLimits::kMaxDecoders> m_audioDecoders;
    std::array<AUDIOPARAMS, SiteLimits::kMaxDecoders> m_audioParams;
    AudioCodecFactory m_audioFactory;

    // Day map and calendar copies with their ready callbacks: written by the network thread,
    // read by the owner; the map lock guards them all.
    std::mutex m_mapLock;
    std::unique_ptr<TIMETABLEDATA> m_timetable;
    std::vector<unsigned char> m_calendar;
    int m_calendarCount = 0;
    int m_calendarCountGiven = -1; // what GetCalendarChannelCount last returned
    MapReadyCallback m_timetableReady;
    MapReadyCallback m_calendarReady;
};
