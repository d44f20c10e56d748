#pragma once

#include "media/AudioSink.h"
#include "media/QtPullOutput.h"

#include <deque>
#include <mutex>

// Queued buffers played in order on the sound system.
class CQtWaveDevice : public IWaveDevice
{
public:
    ~CQtWaveDevice() override;

    bool Open(const AudioFormat& format, std::function<void()> onDone) override;
    bool Queue(const uint8_t* data, uint32_t length) override;
    void Close() override;

private:
    struct Pending
    {
        const uint8_t* data;
        uint32_t length;
        uint32_t taken;
    };
    qint64 pull(char* data, qint64 maxBytes); // on the output's thread

    CQtPullOutput m_output;
    std::function<void()> m_onDone; // set by Open before the output starts, then only read
    // Buffers not yet taken by the device: Queue appends, pull takes; under m_lock.
    std::mutex m_lock;
    std::deque<Pending> m_pending;
    int m_silenceChunk = 160; // bytes of silence handed over while nothing is queued
};
