#pragma once

// Shared by the Zubra site tests: a sound device that plays at once and keeps what it was
// given, and a site that keeps the status bits of the frames it routes.

#include "media/AudioSink.h"
#include "sites/ZubraSite.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zubratest {

struct SOUNDLOG
{
    std::mutex lock;
    bool openResult = true;
    int opens = 0;
    int rate = 0;
    std::vector<uint8_t> played;
    size_t Played()
    {
        std::lock_guard<std::mutex> guard(lock);
        return played.size();
    }
};

class CInstantWaveDevice : public IWaveDevice
{
public:
    explicit CInstantWaveDevice(std::shared_ptr<SOUNDLOG> log) : m_log(std::move(log)) {}
    bool Open(const AudioFormat& format, std::function<void()> onDone) override
    {
        std::lock_guard<std::mutex> guard(m_log->lock);
        ++m_log->opens;
        m_log->rate = format.sampleRate;
        m_done = std::move(onDone);
        return m_log->openResult;
    }
    bool Queue(const uint8_t* data, uint32_t length) override
    {
        {
            std::lock_guard<std::mutex> guard(m_log->lock);
            m_log->played.insert(m_log->played.end(), data, data + length);
        }
        if (m_done)
            m_done(); // played at once
        return true;
    }
    void Close() override {}

private:
    std::shared_ptr<SOUNDLOG> m_log;
    std::function<void()> m_done;
};

inline WaveDeviceFactory SoundFactory(std::shared_ptr<SOUNDLOG> log)
{
    return [log] { return std::unique_ptr<IWaveDevice>(new CInstantWaveDevice(log)); };
}

// A Zubra site that also keeps, per channel, the status bits of the last frame it routed.
class CStatusSite : public CMZubraSite
{
public:
    using CMZubraSite::CMZubraSite;
    void OnVideoFrame(READVSTREAM* frame) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_status[frame->channel] = frame->statusBits;
            ++m_frames;
        }
        CMZubraSite::OnVideoFrame(frame);
    }
    unsigned LastStatus(int channel)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_status.count(channel) ? m_status[channel] : 0xFFFFFFFFu;
    }
    int Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }

private:
    std::mutex m_lock;
    std::map<int, unsigned> m_status;
    int m_frames = 0;
};

} // namespace zubratest
