#pragma once

#include "media/AudioSink.h"
#include "media/QtPullOutput.h"

#include <mutex>
#include <vector>

// The looping ring on the sound system: the device pulls from the play cursor onward, wrapping
// at the end, for as long as it plays.
class CQtAudioSink : public IAudioSink
{
public:
    ~CQtAudioSink() override;

    int Open(const AudioFormat& format) override;
    bool CreateRing(uint32_t bytes) override;
    bool GetPlayCursor(uint32_t* cursor) override;
    bool SetPlayCursor(uint32_t cursor) override;
    bool WriteRing(uint32_t offset, const uint8_t* data, uint32_t length) override;
    bool FillRing(uint32_t offset, uint8_t value, uint32_t length) override;
    bool Play() override;
    void Stop() override;
    void SetVolume(long hundredthsOfDb) override;
    long Volume() override;
    void Close() override;

    int64_t PlayedBytes() const { return m_output.PulledBytes(); }

private:
    qint64 pull(char* data, qint64 maxBytes); // on the output's thread

    CQtPullOutput m_output;
    // Ring and play cursor: written by the refill (WriteRing, FillRing, SetPlayCursor) and by
    // the output's thread (pull advances the cursor); both under m_lock.
    std::mutex m_lock;
    std::vector<uint8_t> m_ring;
    uint32_t m_playCursor = 0;
    long m_volume = 0;
};
