/*
 * Keeps a looping byte ring that a CQtPullOutput plays. After Open, the owner sizes the ring with
 * CreateRing and writes into it at offsets it chooses. The output's thread reads the ring through
 * pull, from the play cursor onward, wrapping at the end. Every ring and cursor access holds
 * m_lock, because the writers and pull run on different threads. Volume is kept in hundredths of a
 * decibel and handed on as a linear gain.
 */
#include "media/QtAudioSink.h"

#include "media/AudioLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::unique_ptr<IAudioSink> CreateSystemAudioSink()
{
    return std::make_unique<CQtAudioSink>();
}

CQtAudioSink::~CQtAudioSink()
{
    Close();
}

int CQtAudioSink::Open(const AudioFormat& format)
{
    return m_output.Open(format,
                         [this](char* data, qint64 maxBytes) { return pull(data, maxBytes); });
}

bool CQtAudioSink::CreateRing(uint32_t bytes)
{
    // Refused while the output is not open, as when Open found no sound device or the format was
    // refused.
    if (!m_output.IsOpen() || bytes == 0)
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    m_ring.assign(bytes, 0);
    m_playCursor = 0;
    return true;
}

bool CQtAudioSink::GetPlayCursor(uint32_t* cursor)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ring.empty() || !cursor)
        return false;
    *cursor = m_playCursor;
    return true;
}

bool CQtAudioSink::SetPlayCursor(uint32_t cursor)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (cursor >= m_ring.size())
        return false;
    m_playCursor = cursor;
    return true;
}

bool CQtAudioSink::WriteRing(uint32_t offset, const uint8_t* data, uint32_t length)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Summed in 64 bits so that a huge offset plus length cannot wrap below the size and pass the
    // check. A write never wraps at the ring end, so a caller splits one that would.
    if (uint64_t(offset) + length > m_ring.size())
        return false;
    std::memcpy(m_ring.data() + offset, data, length);
    return true;
}

bool CQtAudioSink::FillRing(uint32_t offset, uint8_t value, uint32_t length)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (uint64_t(offset) + length > m_ring.size())
        return false;
    std::memset(m_ring.data() + offset, value, length);
    return true;
}

qint64 CQtAudioSink::pull(char* data, qint64 maxBytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_ring.empty())
        return 0;
    qint64 done = 0;
    while (done < maxBytes) {
        // Copies up to the ring end, then wraps. With a ring of 1000, cursor 900 and maxBytes 250,
        // it copies 100 (cursor 0), then 150 (cursor 150), and returns 250. The cursor always
        // stays below the size, so each chunk is positive.
        const qint64 chunk = std::min<qint64>(maxBytes - done, m_ring.size() - m_playCursor);
        std::memcpy(data + done, m_ring.data() + m_playCursor, static_cast<size_t>(chunk));
        done += chunk;
        m_playCursor = static_cast<uint32_t>((m_playCursor + chunk) % m_ring.size());
    }
    return done;
}

bool CQtAudioSink::Play()
{
    return m_output.Start();
}

void CQtAudioSink::Stop()
{
    m_output.Stop();
}

void CQtAudioSink::SetVolume(long hundredthsOfDb)
{
    m_volume = std::clamp(hundredthsOfDb, AudioLimits::kVolumeSilent, AudioLimits::kVolumeFull);
    // Hundredths of a decibel to gain: -600 gives 10^(-0.3), about 0.5.
    const double linear =
        m_volume <= AudioLimits::kVolumeSilent ? 0.0 : std::pow(10.0, double(m_volume) / 2000.0);
    m_output.SetVolume(linear);
}

long CQtAudioSink::Volume()
{
    return m_volume;
}

void CQtAudioSink::Close()
{
    // The output is closed before taking m_lock, because closing waits on the output's thread,
    // where pull may be waiting for this lock.
    m_output.Close();
    std::lock_guard<std::mutex> hold(m_lock);
    m_ring.clear();
    m_playCursor = 0;
}
