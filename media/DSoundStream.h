#pragma once

#include "media/AudioFrameQueue.h"
#include "media/AudioLimits.h"
#include "media/AudioSink.h"
#include "media/RefillTimer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

// Streams queued PCM frames into a looping ring of 4 seconds that the sound device plays,
// topping the ring up from a periodic timer. Silence is written ahead when the frames run out,
// so the device never replays stale audio.
class DSoundStream
{
public:
    enum StreamState : int {
        kClosed = 0,
        kStopped = 1,
        kPlaying = 2,
        kStopRequested = 3,
    };

    // A refill period of zero starts no timer: the owner calls Refill itself.
    explicit DSoundStream(AudioSinkFactory sinkFactory = CreateSystemAudioSink,
                          std::chrono::milliseconds refillPeriod = AudioLimits::kRefillPeriod);
    ~DSoundStream();
    DSoundStream(const DSoundStream&) = delete;
    DSoundStream& operator=(const DSoundStream&) = delete;

    // 0 when opened (or already open); 1 no sound device; 3 the device refused; -1 otherwise.
    int Open(void* window, int sampleRate, int channels, int bitsPerSample);
    bool CreateBuffer();
    bool Play();
    void Stop();
    void Close();
    void Refill(); // one top-up of the ring; the timer's work
    void PushFrame(const uint8_t* data, size_t length, int64_t timeStamp);
    void ClearQueue();
    void Mute();
    void Unmute();
    void SetMuted(bool muted);
    void Reset(); // play from the ring's start after a prefill of silence
    long GetVolume();
    void SetVolume(long hundredthsOfDb);
    uint8_t SilenceValue() const { return m_format.bitsPerSample == 8 ? 0x80 : 0; }

    bool IsOpen() const { return m_sink != nullptr; }
    const AudioFormat& Format() const { return m_format; }
    uint32_t BufferSize() const { return m_bufferSize; }
    uint32_t Prefill() const { return m_prefill; }
    uint32_t JumpLimit() const { return m_jumpLimit; }
    uint32_t WriteCursor() const;
    int State() const { return m_state.load(); }
    bool IsUnderrun() const { return m_underrun.load(); }
    int UnderrunCount() const { return m_underruns.load(); } // silence writes since Open
    size_t QueuedFrames() const { return m_queue.Frames(); }
    size_t DroppedFrames() const { return m_queue.Dropped(); }
    bool SoundOn() const { return m_soundOn.load(); }

private:
    // Writes into the ring at the write cursor, wrapping; advances it. Caller holds m_ringLock.
    bool writeAtCursor(const uint8_t* data, uint8_t fill, uint32_t length);
    void restartRingLocked(); // play position 0, cursors 0, prefill of silence

    const AudioSinkFactory m_sinkFactory;
    const std::chrono::milliseconds m_refillPeriod;
    AudioFormat m_format;
    std::unique_ptr<IAudioSink> m_sink; // exists while open; Open/Close on the owner's thread
    bool m_ringMade = false;
    uint32_t m_bufferSize = 0;
    uint32_t m_prefill = 0;
    uint32_t m_jumpLimit = 0;
    // Ring cursors and the scratch buffer: used by Refill (timer thread) and by the start, stop
    // and reset operations (owner's thread), under m_ringLock. Lock order: m_ringLock, then the
    // queue's lock, then the sink's own.
    mutable std::mutex m_ringLock;
    uint32_t m_writeCursor = 0;
    uint32_t m_lastPlayCursor = 0;
    std::vector<uint8_t> m_scratch;
    std::atomic<int> m_state{kClosed};
    std::atomic<bool> m_underrun{false};
    std::atomic<int> m_underruns{0};
    std::atomic<bool> m_soundOn{true};
    long m_savedVolume = AudioLimits::kVolumeFull;
    bool m_muted = false;
    RefillTimer m_timer;
    AudioFrameQueue m_queue{AudioLimits::kQueueDropAbove};
};
