/*
 * Plays 16-bit mono PCM through a device made by the factory, copying each write into a fixed ring
 * of buffers and queuing them to the device in turn. Write takes a free slot under m_lock before
 * filling the buffer at the ring index, and the device's thread gives slots back through
 * bufferDone, which signals once all are back. Close waits on that signal, bounded by the queued
 * audio's play time plus the grace, then closes the device. Write does nothing until Open has
 * succeeded.
 */
#include "media/WaveOut.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

CWaveOut::CWaveOut(WaveDeviceFactory deviceFactory, std::chrono::milliseconds closeGrace)
    : m_deviceFactory(std::move(deviceFactory)), m_closeGrace(closeGrace)
{
}

CWaveOut::~CWaveOut()
{
    Close();
}

// Only the sample rate is used; the format is always one channel of 16 bits.
bool CWaveOut::Open(int, int, int, int sampleRate)
{
    // Reopening first drains and closes any device still held.
    Close();
    if (sampleRate <= 0)
        return false;
    m_format = AudioFormat{sampleRate, 1, 16};
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_free = AudioLimits::kWaveBuffers;
    }
    std::unique_ptr<IWaveDevice> device = m_deviceFactory ? m_deviceFactory() : nullptr;
    // On failure the device is destroyed here, m_device stays null and m_open false, so Write
    // keeps returning false.
    if (!device || !device->Open(m_format, [this] { bufferDone(); }))
        return false;
    m_buffers.assign(size_t(AudioLimits::kWaveBuffers) * AudioLimits::kWaveBufferBytes, 0);
    m_lengths.assign(AudioLimits::kWaveBuffers, 0);
    m_device = std::move(device);
    m_open = true;
    m_ringIndex = 0;
    return true;
}

bool CWaveOut::Write(const uint8_t* data, size_t length)
{
    if (!m_device || m_buffers.empty())
        return false;
    size_t done = 0;
    while (done < length) {
        {
            // A buffer still in flight is never overwritten: the rest of the data is dropped.
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_free == 0)
                return false;
            --m_free;
        }
        // Data is split into buffer-sized pieces: were buffers 1024 bytes, 2500 bytes would take
        // three slots of 1024, 1024 and 452.
        const size_t chunk = std::min<size_t>(length - done, AudioLimits::kWaveBufferBytes);
        uint8_t* buffer = m_buffers.data() + size_t(m_ringIndex) * AudioLimits::kWaveBufferBytes;
        std::memcpy(buffer, data + done, chunk);
        m_lengths[m_ringIndex] = static_cast<uint32_t>(chunk);
        // A refused buffer gives its slot back; pieces already queued stay queued, so false can
        // mean a partial write.
        if (!m_device->Queue(buffer, static_cast<uint32_t>(chunk))) {
            std::lock_guard<std::mutex> hold(m_lock);
            ++m_free;
            return false;
        }
        done += chunk;
        // The ring index moves only after a successful queue.
        m_ringIndex = (m_ringIndex + 1) % AudioLimits::kWaveBuffers;
    }
    return true;
}

void CWaveOut::bufferDone()
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Capped so that an extra callback cannot raise the count above the ring size.
    if (m_free < AudioLimits::kWaveBuffers)
        ++m_free;
    if (m_free == AudioLimits::kWaveBuffers)
        m_allFree.notify_all();
}

void CWaveOut::Close()
{
    if (m_device) {
        std::unique_lock<std::mutex> hold(m_lock);
        const int inFlight = AudioLimits::kWaveBuffers - m_free;
        // The queued audio's play time: were 16000 bytes per second, 4 buffers of 1024 bytes would
        // give 4096 * 1000 / 16000 = 256 ms.
        const auto playTime =
            std::chrono::milliseconds(int64_t(inFlight) * AudioLimits::kWaveBufferBytes * 1000 /
                                      std::max(1, m_format.BytesPerSecond()));
        if (!m_allFree.wait_for(hold, playTime + m_closeGrace,
                                [this] { return m_free == AudioLimits::kWaveBuffers; }))
            qWarning("Audio: the sound device stopped taking buffers; closing it anyway");
        // Unlocked so that a buffer-done callback arriving while the device closes can take the
        // lock instead of blocking on it.
        hold.unlock();
        m_device->Close();
        m_device.reset();
        hold.lock();
        // After a timeout some slots never came back; the count is reset for the next Open.
        m_free = AudioLimits::kWaveBuffers;
    }
    m_buffers.clear();
    m_lengths.clear();
    m_open = false;
}

int CWaveOut::FreeCount() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_free;
}

bool CWaveOut::IsFormatChanged(int formatTag, int channels, int bits, int sampleRate) const
{
    // Any tag other than 1 counts as a change, as does any channel count other than one.
    return formatTag != 1 || channels != m_format.channels || bits != m_format.bitsPerSample ||
           sampleRate != m_format.sampleRate;
}
