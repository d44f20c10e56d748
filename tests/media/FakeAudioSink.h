/*
 * Stands in for the audio device in tests: a ring of bytes that the stream writes and the test
 * reads, with a play cursor the test sets by hand. Each call is recorded in a FakeSinkLog under
 * its lock. The stream owns the sink, while the factory, every sink it makes and the test share
 * one log, so the results stay readable after the stream destroys its sink. openResult decides
 * whether Open succeeds, and CreateRing refills the ring with a non-silent byte so any byte the
 * stream skipped shows up.
 */
#pragma once

#include "media/AudioSink.h"

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zux2test {

// What a fake ring device was asked to do; shared so the test can look after the stream made
// and destroyed its sink. Every field under lock.
struct FakeSinkLog
{
    std::mutex lock;
    // Returned by Open; any nonzero value leaves open false, which the tests use to act as a
    // missing device.
    int openResult = 0;
    bool open = false;
    std::vector<uint8_t> ring;
    uint32_t playCursor = 0;
    long volume = 0;
    int plays = 0;
    int stops = 0;
    int refills = 0; // GetPlayCursor calls: one per refill
};

// A ring device whose play cursor the test moves by hand.
class CFakeAudioSink : public IAudioSink
{
public:
    explicit CFakeAudioSink(std::shared_ptr<FakeSinkLog> log) : m_log(std::move(log)) {}
    int Open(const AudioFormat&) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        // open is set again on each call, so a failure after a success also reads as closed.
        m_log->open = m_log->openResult == 0;
        return m_log->openResult;
    }
    bool CreateRing(uint32_t bytes) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->ring.assign(bytes, 0xEE); // not silence: the stream must write its own
        // A new ring starts its play cursor at 0, which the stream tests depend on when they
        // assume no jump on the first refill.
        m_log->playCursor = 0;
        return true;
    }
    bool GetPlayCursor(uint32_t* cursor) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        ++m_log->refills;
        *cursor = m_log->playCursor;
        return true;
    }
    bool SetPlayCursor(uint32_t cursor) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->playCursor = cursor;
        return true;
    }
    bool WriteRing(uint32_t offset, const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        // The sum is widened to 64 bits so a large offset cannot wrap past the check; any write
        // that would run past the end is refused, not wrapped.
        if (uint64_t(offset) + length > m_log->ring.size())
            return false;
        std::memcpy(m_log->ring.data() + offset, data, length);
        return true;
    }
    bool FillRing(uint32_t offset, uint8_t value, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        if (uint64_t(offset) + length > m_log->ring.size())
            return false;
        std::memset(m_log->ring.data() + offset, value, length);
        return true;
    }
    bool Play() override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        ++m_log->plays;
        return true;
    }
    void Stop() override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        ++m_log->stops;
    }
    void SetVolume(long volume) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->volume = volume;
    }
    long Volume() override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        return m_log->volume;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->open = false;
    }

private:
    std::shared_ptr<FakeSinkLog> m_log;
};

inline AudioSinkFactory fakeSinkFactory(const std::shared_ptr<FakeSinkLog>& log)
{
    // The lambda captures the log by value, so every sink made by the factory keeps it alive and
    // writes into the same record.
    return [log] { return std::make_unique<CFakeAudioSink>(log); };
}

} // namespace zux2test
