#pragma once

#include "media/DSoundStream.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// Plays the audio of the channel the operator listens to. Without a sound device Open fails
// and pushes are refused; nothing else is affected.
class CAudioPlay
{
public:
    CAudioPlay(void* window, int ignored, void* context,
               AudioSinkFactory sinkFactory = CreateSystemAudioSink,
               std::chrono::milliseconds refillPeriod = AudioLimits::kRefillPeriod);
    virtual ~CAudioPlay();
    CAudioPlay(const CAudioPlay&) = delete;
    CAudioPlay& operator=(const CAudioPlay&) = delete;

    bool Open(int sampleRate, int channels, int bitsPerSample);
    void Play();
    bool PushFrame(const uint8_t* data, size_t length, int64_t timeStamp);
    void Close();
    void Stop();
    void Resume();
    void Flush();
    void HoldFrames();
    void ReleaseFrames();
    void AudioOn(bool drainHeld);
    void AudioOff();
    // True when the key or the rate differs from the player's.
    bool IsFormatChanged(const uint8_t key[16], int sampleRate) const;

    DSoundStream& Stream() { return m_stream; }
    bool IsClosed() const { return m_closed; }
    int BytesPerSecond() const { return m_bytesPerSecond; }
    size_t HeldFrames() const;

private:
    struct Held
    {
        std::vector<uint8_t> data;
        int64_t timeStamp = 0;
    };
    void drainHeld(); // pushes every held frame to the stream

    void* m_window;
    void* m_context; // kept for the stream's data callback, which has nothing to do
    // Flags set by the owner and read by the pushing thread.
    std::atomic<bool> m_closed{true};
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_stopRequest{false};
    int m_bytesPerSecond = 0;
    int m_sampleRate = 0;
    uint8_t m_key[16] = {};
    DSoundStream m_stream;
    std::atomic<bool> m_audioOn{true};
    // Frames kept while audio is off: PushFrame appends, the release operations drain; all on
    // m_heldLock.
    mutable std::mutex m_heldLock;
    std::deque<Held> m_held;
};
