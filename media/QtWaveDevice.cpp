/*
 * Plays caller-owned buffers in the order queued. Queue stores only the pointer and length, so the
 * data must stay valid until m_onDone reports that buffer. On the output's thread, pull copies
 * from the front buffer onward across buffer ends and calls m_onDone once per buffer fully taken.
 * While nothing is queued it hands over silence so the device keeps running.
 */
#include "media/QtWaveDevice.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<IWaveDevice> CreateSystemWaveDevice()
{
    return std::make_unique<CQtWaveDevice>();
}

CQtWaveDevice::~CQtWaveDevice()
{
    Close();
}

bool CQtWaveDevice::Open(const AudioFormat& format, std::function<void()> onDone)
{
    Close();
    m_onDone = std::move(onDone);
    // 10 ms of silence keeps the device running between writes without adding much delay.
    m_silenceChunk = std::max(format.BlockAlign(), format.BytesPerSecond() / 100);
    if (m_output.Open(format,
                      [this](char* data, qint64 maxBytes) { return pull(data, maxBytes); }) != 0)
        return false;
    // A failed start closes the output, so IsOpen turns false and Queue refuses.
    if (!m_output.Start()) {
        m_output.Close();
        return false;
    }
    return true;
}

bool CQtWaveDevice::Queue(const uint8_t* data, uint32_t length)
{
    if (!m_output.IsOpen() || !data || length == 0)
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending.push_back(Pending{data, length, 0});
    return true;
}

qint64 CQtWaveDevice::pull(char* data, qint64 maxBytes)
{
    int finished = 0;
    qint64 done = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_pending.empty()) {
            const qint64 silence = std::min<qint64>(maxBytes, m_silenceChunk);
            std::memset(data, 0, static_cast<size_t>(silence));
            return silence;
        }
        while (done < maxBytes && !m_pending.empty()) {
            Pending& head = m_pending.front();
            // Example: queued buffers of 300 and 500 bytes with maxBytes 600. The first is taken
            // whole and counted finished, 300 bytes of the second are taken, and 600 is returned.
            // A queue that runs out returns less, unpadded.
            const qint64 chunk = std::min<qint64>(maxBytes - done, head.length - head.taken);
            std::memcpy(data + done, head.data + head.taken, static_cast<size_t>(chunk));
            done += chunk;
            head.taken += static_cast<uint32_t>(chunk);
            if (head.taken == head.length) {
                m_pending.pop_front();
                ++finished;
            }
        }
    }
    // Reported outside the lock: the owner takes its own lock to count the buffer free.
    for (int i = 0; i < finished; ++i)
        m_onDone();
    return done;
}

void CQtWaveDevice::Close()
{
    m_output.Close();
    std::lock_guard<std::mutex> hold(m_lock);
    // Dropped buffers are not reported through m_onDone.
    m_pending.clear();
}
