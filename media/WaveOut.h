#pragma once

#include "media/AudioLimits.h"
#include "media/AudioSink.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// The simple player of one site: a ring of 256 buffers of 1024 bytes queued to the device in
// turn. A write that finds every buffer in flight drops its rest.
class CWaveOut
{
public:
    explicit CWaveOut(WaveDeviceFactory deviceFactory = CreateSystemWaveDevice,
                      std::chrono::milliseconds closeGrace = AudioLimits::kWaveCloseGrace);
    ~CWaveOut();
    CWaveOut(const CWaveOut&) = delete;
    CWaveOut& operator=(const CWaveOut&) = delete;

    bool Open(int ignored1, int ignored2, int ignored3, int sampleRate);
    bool Write(const uint8_t* data, size_t length);
    // Waits until the device has played every queued buffer (or, with a stalled device, the
    // queued audio's time plus the grace), then closes it.
    void Close();
    bool IsOpen() const { return m_open; }
    int FreeCount() const;
    bool IsFormatChanged(int formatTag, int channels, int bits, int sampleRate) const;
    int RingIndex() const { return m_ringIndex; }
    const std::vector<uint32_t>& BufferLengths() const { return m_lengths; }

private:
    void bufferDone(); // the device's thread

    const WaveDeviceFactory m_deviceFactory;
    const std::chrono::milliseconds m_closeGrace;
    AudioFormat m_format;
    std::unique_ptr<IWaveDevice> m_device;
    std::vector<uint8_t> m_buffers;  // kWaveBuffers x kWaveBufferBytes
    std::vector<uint32_t> m_lengths; // bytes used in each buffer
    int m_ringIndex = 0;
    bool m_open = false;
    // Buffers not queued at the device: Write takes, the device's thread gives back; under
    // m_lock, m_allFree signalled when all are back.
    mutable std::mutex m_lock;
    std::condition_variable m_allFree;
    int m_free = AudioLimits::kWaveBuffers;
};
