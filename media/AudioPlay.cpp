/*
 * Plays PCM through a stream object that owns the sink and its refill timing. While audio is on,
 * frames go straight to the stream. While it is off, they wait in m_held: HoldFrames keeps them
 * all, and otherwise only the newest kHeldFramesMax are kept. ReleaseFrames or AudioOn(true) later
 * push the waiting frames to the stream in order. m_heldLock guards m_held only. drainHeld takes
 * the frames out under the lock and pushes them without it, so the stream is never called with the
 * lock held.
 */
#include "media/AudioPlay.h"

#include <cstring>

CAudioPlay::CAudioPlay(void* window, int, void* context, AudioSinkFactory sinkFactory,
                       std::chrono::milliseconds refillPeriod)
    : m_window(window), m_context(context), m_stream(std::move(sinkFactory), refillPeriod)
{
}

CAudioPlay::~CAudioPlay()
{
    Close();
    std::lock_guard<std::mutex> hold(m_heldLock);
    m_held.clear();
}

bool CAudioPlay::Open(int sampleRate, int channels, int bitsPerSample)
{
    if (!m_closed)
        Close();
    // The 11020 rate some recorders report is opened as 11025.
    if (sampleRate == AudioLimits::kOpenRate11020)
        sampleRate = AudioLimits::kOpenRate11025;
    if (m_stream.Open(m_window, sampleRate, channels, bitsPerSample) != 0)
        return false;
    // A stream whose buffer cannot be made is closed again, so a failed Open leaves nothing open.
    if (!m_stream.CreateBuffer()) {
        m_stream.Close();
        return false;
    }
    m_sampleRate = sampleRate;
    // The rate is counted as 2 bytes per sample per channel. For example, 8000 Hz mono gives 16000
    // bytes per second.
    m_bytesPerSecond = sampleRate * channels * 2;
    m_closed = false;
    return true;
}

void CAudioPlay::Play()
{
    m_stopRequest = false;
    m_stream.Play();
}

bool CAudioPlay::PushFrame(const uint8_t* data, size_t length, int64_t timeStamp)
{
    if (m_closed || !m_stream.IsOpen())
        return false;
    if (m_audioOn) {
        if (!data || length == 0)
            return false;
        m_stream.PushFrame(data, length, timeStamp);
        return true;
    }
    if (!data || length == 0)
        return false;
    std::lock_guard<std::mutex> hold(m_heldLock);
    m_held.push_back(Held{std::vector<uint8_t>(data, data + length), timeStamp});
    // Dropping a held frame also empties the stream's queue.
    if (!m_hold && m_held.size() > AudioLimits::kHeldFramesMax) {
        m_held.pop_front();
        m_stream.ClearQueue();
    }
    return true;
}

void CAudioPlay::Close()
{
    // An instance that is already closed, or whose stream never opened, is left as it is.
    if (m_closed || !m_stream.IsOpen())
        return;
    m_closed = true;
    m_stopRequest = false;
    m_stream.Close();
}

void CAudioPlay::Stop()
{
    m_stream.Stop();
    m_stopRequest = true;
}

void CAudioPlay::Resume()
{
    // Resume acts only after Stop. It resets the stream before playing again.
    if (!m_stopRequest)
        return;
    m_stopRequest = false;
    m_stream.Reset();
    m_stream.Play();
}

void CAudioPlay::Flush()
{
    m_stream.Stop();
    // The held frames are kept; only the stream's queue is emptied.
    m_stream.ClearQueue();
}

void CAudioPlay::HoldFrames()
{
    m_hold = true;
}

void CAudioPlay::ReleaseFrames()
{
    m_hold = false;
    drainHeld();
}

void CAudioPlay::AudioOn(bool drain)
{
    if (drain)
        drainHeld();
    m_stream.Unmute();
    m_audioOn = true;
}

void CAudioPlay::AudioOff()
{
    m_stream.Mute();
    m_audioOn = false;
}

void CAudioPlay::drainHeld()
{
    std::deque<Held> held;
    {
        std::lock_guard<std::mutex> hold(m_heldLock);
        held.swap(m_held);
    }
    for (const Held& frame : held)
        m_stream.PushFrame(frame.data.data(), frame.data.size(), frame.timeStamp);
}

bool CAudioPlay::IsFormatChanged(const uint8_t key[16], int sampleRate) const
{
    // The format counts as changed when either the 16-byte key or the sample rate differs from the
    // stored ones.
    return std::memcmp(key, m_key, sizeof m_key) != 0 || sampleRate != m_sampleRate;
}

size_t CAudioPlay::HeldFrames() const
{
    std::lock_guard<std::mutex> hold(m_heldLock);
    return m_held.size();
}
