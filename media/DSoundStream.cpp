/*
 * Opens a sink from the factory and keeps a looping ring on it topped up with queued PCM. The
 * order is Open, then CreateBuffer, then Play, which starts the refill timer. Each Refill compares
 * the device's play cursor with the ring's write cursor. It then copies queued frames into part of
 * the free space, or writes silence when the queue is empty and little audio is left ahead. Refill
 * runs on the timer thread and the start, stop, mute and reset calls run on the owner's thread, so
 * the cursors are shared under m_ringLock.
 */
#include "media/DSoundStream.h"

#include <algorithm>

DSoundStream::DSoundStream(AudioSinkFactory sinkFactory, std::chrono::milliseconds refillPeriod)
    : m_sinkFactory(std::move(sinkFactory)), m_refillPeriod(refillPeriod)
{
}

DSoundStream::~DSoundStream()
{
    Close();
}

int DSoundStream::Open(void*, int sampleRate, int channels, int bitsPerSample)
{
    // An open stream returns 0 at once, so a second Open with another format keeps the first one.
    if (m_sink)
        return 0;
    if (sampleRate <= 0 || channels <= 0 || (bitsPerSample != 8 && bitsPerSample != 16))
        return -1;
    // No factory, or a factory that yields no sink, gives 3; a nonzero result of the sink's own
    // Open is passed through as it is.
    std::unique_ptr<IAudioSink> sink = m_sinkFactory ? m_sinkFactory() : nullptr;
    if (!sink)
        return 3;
    m_format = AudioFormat{sampleRate, channels, bitsPerSample};
    const int result = sink->Open(m_format);
    if (result != 0)
        return result;
    // The sink is kept only on success; after a failure IsOpen stays false, although m_format
    // already holds the new format.
    m_sink = std::move(sink);
    return 0;
}

bool DSoundStream::CreateBuffer()
{
    if (!m_sink)
        return false;
    const uint32_t bytesPerSecond = static_cast<uint32_t>(m_format.BytesPerSecond());
    // For example, 8000 Hz mono at 16 bits gives a block of 2 and 16000 bytes per second, times
    // kRingSeconds.
    const uint32_t size = static_cast<uint32_t>(bytesPerSecond * AudioLimits::kRingSeconds);
    if (size == 0 || !m_sink->CreateRing(size))
        return false;
    std::lock_guard<std::mutex> hold(m_ringLock);
    m_bufferSize = size;
    // Computed in 64 bits so that size times the per-mille factor cannot overflow 32 bits.
    m_prefill = static_cast<uint32_t>(uint64_t(size) * AudioLimits::kPrefillPerMille / 1000);
    m_jumpLimit = AudioLimits::kJumpLimitPrefills * m_prefill;
    // The scratch buffer is as large as the ring, so one Refill read of at most free bytes always
    // fits.
    m_scratch.assign(size, 0);
    m_ringMade = true;
    restartRingLocked();
    m_state = kStopped;
    // Puts back any volume that Mute or SetMuted saved.
    m_sink->SetVolume(m_savedVolume);
    return true;
}

void DSoundStream::restartRingLocked()
{
    m_sink->SetPlayCursor(0);
    m_lastPlayCursor = 0;
    m_writeCursor = 0;
    // Leaves the write cursor one prefill ahead of position 0, so the device starts on silence
    // before any queued audio.
    writeAtCursor(nullptr, SilenceValue(), m_prefill);
}

bool DSoundStream::writeAtCursor(const uint8_t* data, uint8_t fill, uint32_t length)
{
    length = std::min(length, m_bufferSize);
    // A write that wraps is split at the ring's end. With a ring of 1000, cursor 900 and length
    // 250, 100 bytes go at 900, 150 go at 0, and the cursor ends at 150.
    const uint32_t first = std::min(length, m_bufferSize - m_writeCursor);
    const uint32_t second = length - first;
    bool ok = data ? m_sink->WriteRing(m_writeCursor, data, first)
                   : m_sink->FillRing(m_writeCursor, fill, first);
    if (ok && second > 0)
        ok = data ? m_sink->WriteRing(0, data + first, second) : m_sink->FillRing(0, fill, second);
    // The cursor moves only when every part was written; if the second part fails, the first stays
    // in the ring but is not counted.
    if (ok)
        m_writeCursor = (m_writeCursor + length) % m_bufferSize;
    return ok;
}

bool DSoundStream::Play()
{
    // The stream must be opened and given a ring, and it must not be silenced by Mute.
    if (!m_sink || !m_ringMade || !m_soundOn)
        return false;
    if (m_state != kPlaying && !m_sink->Play())
        return false;
    if (!m_timer.IsRunning() && m_refillPeriod.count() > 0)
        m_timer.Start(m_refillPeriod, [this] { Refill(); });
    m_state = kPlaying;
    return true;
}

void DSoundStream::Refill()
{
    std::lock_guard<std::mutex> hold(m_ringLock);
    if (!m_sink || !m_ringMade)
        return;
    const uint32_t size = m_bufferSize;

    uint32_t free = 0;
    uint32_t play = 0;
    // If the cursor cannot be read or lies outside the ring, free stays 0, room is 0, and the tick
    // writes nothing.
    if (m_sink->GetPlayCursor(&play) && play < size) {
        const uint32_t forward = (play + size - m_lastPlayCursor) % size;
        // The shorter way round counts a backward move as well. With size 1000, last 900 and play
        // 100, forward is 200 and moved is 200.
        const uint32_t moved = std::min(forward, size - forward);
        // A jump this large is a glitch of the device: skip this tick, but go on from where the
        // cursor now is, or every later tick would be measured against a stale position.
        m_lastPlayCursor = play;
        if (moved > m_jumpLimit)
            return;
        // These are the bytes from the write cursor up to the play cursor. With write 300, play
        // 100 and size 1000, free is 800; equal cursors give 0.
        free = (play + size - m_writeCursor) % size;
    }
    const uint32_t queued = size - free;
    // Only kFillPercent of the free space is filled, which keeps a gap before the play cursor.
    const uint32_t room = static_cast<uint32_t>(uint64_t(free) * AudioLimits::kFillPercent / 100);
    if (room == 0)
        return;

    const size_t got = m_queue.Read(m_scratch.data(), room);
    if (got > 0) {
        if (writeAtCursor(m_scratch.data(), 0, static_cast<uint32_t>(got)))
            m_underrun = false;
    } else if (queued <= m_prefill) {
        if (writeAtCursor(nullptr, SilenceValue(), std::min(m_prefill, free))) {
            if (!m_underrun.exchange(true))
                ++m_underruns;
        }
    }
}

void DSoundStream::PushFrame(const uint8_t* data, size_t length, int64_t timeStamp)
{
    m_queue.Push(data, length, timeStamp);
}

void DSoundStream::ClearQueue()
{
    m_queue.Clear();
}

void DSoundStream::Stop()
{
    // The timer is stopped first so no further Refill runs. The whole ring is then silenced from
    // 0, so a later Play does not replay old audio.
    if (m_state == kPlaying) {
        m_timer.Stop();
        std::lock_guard<std::mutex> hold(m_ringLock);
        m_sink->SetPlayCursor(0);
        m_lastPlayCursor = 0;
        m_writeCursor = 0;
        writeAtCursor(nullptr, SilenceValue(), m_bufferSize);
        m_sink->Stop();
        m_state = kStopRequested;
    }
    // This runs even when the stream was not playing. It ends in kStopped unless the stream is
    // closed.
    std::lock_guard<std::mutex> hold(m_ringLock);
    m_writeCursor = 0;
    m_underrun = false;
    if (m_state != kClosed)
        m_state = kStopped;
}

void DSoundStream::Close()
{
    if (!m_sink)
        return;
    Stop();
    m_timer.Stop();
    ClearQueue();
    m_sink->Close();
    {
        std::lock_guard<std::mutex> hold(m_ringLock);
        // The sink is reset under the ring lock, so a Refill already running sees it either fully
        // present or gone.
        m_sink.reset();
        m_ringMade = false;
        m_scratch.clear();
        m_scratch.shrink_to_fit();
    }
    m_state = kClosed;
    // The next Open starts unmuted; m_savedVolume is kept.
    m_soundOn = true;
}

void DSoundStream::Mute()
{
    if (!m_sink || !m_soundOn)
        return;
    m_savedVolume = m_sink->Volume();
    m_sink->SetVolume(AudioLimits::kVolumeSilent);
    m_soundOn = false;
}

void DSoundStream::Unmute()
{
    if (!m_sink || m_soundOn)
        return;
    if (m_ringMade) {
        std::lock_guard<std::mutex> hold(m_ringLock);
        // Unmute restarts the ring at 0 after a prefill of silence, so the device does not play
        // what sat in the ring while muted.
        restartRingLocked();
    }
    m_soundOn = true;
    m_sink->SetVolume(m_savedVolume);
}

void DSoundStream::SetMuted(bool muted)
{
    m_muted = muted;
    if (!m_sink)
        return;
    if (muted) {
        m_savedVolume = m_sink->Volume();
        m_sink->SetVolume(AudioLimits::kVolumeSilent);
    } else {
        // Unlike Unmute, this sets full volume and not the saved one.
        m_sink->SetVolume(AudioLimits::kVolumeFull);
    }
}

void DSoundStream::Reset()
{
    if (!m_sink || !m_ringMade)
        return;
    std::lock_guard<std::mutex> hold(m_ringLock);
    restartRingLocked();
}

long DSoundStream::GetVolume()
{
    // Without a sink this gives the volume last saved by Mute or SetMuted.
    return m_sink ? m_sink->Volume() : m_savedVolume;
}

void DSoundStream::SetVolume(long hundredthsOfDb)
{
    if (m_sink)
        m_sink->SetVolume(hundredthsOfDb);
}

uint32_t DSoundStream::WriteCursor() const
{
    std::lock_guard<std::mutex> hold(m_ringLock);
    return m_writeCursor;
}
