// The buffer ring of the simple player, on a fake device that finishes buffers when told.
#include "media/WaveOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Shared record of what the fake device was asked to do, and every field is read or written under
// lock. It sits behind a shared_ptr so the test can still read it while CWaveOut owns the devices
// the factory makes.
struct FakeWaveLog
{
    std::mutex lock;
    // What Open returns. open is set to the same value, so a refused Open never counts as open.
    bool openResult = true;
    bool open = false;
    std::vector<std::vector<uint8_t>> queued; // copies, in order
    std::vector<uint32_t> lengths;
    // The completion callback that CWaveOut hands to Open. finish calls it once for each buffer it
    // completes.
    std::function<void()> onDone;
    // How many of the queued buffers have been completed so far. finish keeps it at or below
    // queued.size().
    size_t finished = 0;
};

class CFakeWaveDevice : public IWaveDevice
{
public:
    explicit CFakeWaveDevice(std::shared_ptr<FakeWaveLog> log) : m_log(std::move(log)) {}
    bool Open(const AudioFormat&, std::function<void()> onDone) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->onDone = std::move(onDone);
        m_log->open = m_log->openResult;
        return m_log->openResult;
    }
    bool Queue(const uint8_t* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        // The bytes are copied at the time of the call, so later checks see what was queued then.
        m_log->queued.emplace_back(data, data + length);
        m_log->lengths.push_back(length);
        return true;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->open = false;
    }

private:
    std::shared_ptr<FakeWaveLog> m_log;
};

// Finishes the oldest n buffers, as the device's thread would.
void finish(FakeWaveLog& log, size_t n)
{
    // The callback is copied under the lock but called only after the lock is released. A callback
    // that queues again takes log.lock inside Queue, so calling it under the lock would deadlock
    // on this non-recursive mutex.
    std::function<void()> done;
    {
        std::lock_guard<std::mutex> hold(log.lock);
        done = log.onDone;
        // Clamped to the unfinished buffers: with 3 queued and none finished, finish(log, 256)
        // completes 3.
        n = std::min(n, log.queued.size() - log.finished);
        log.finished += n;
    }
    for (size_t i = 0; i < n; ++i)
        done();
}

// Every device the factory makes writes to the same log, so buffers queued across reopenings land
// in one list.
WaveDeviceFactory factory(const std::shared_ptr<FakeWaveLog>& log)
{
    return [log] { return std::make_unique<CFakeWaveDevice>(log); };
}

// Byte i is i*7 modulo 256, so i = 37 gives 3. A chunk queued in the wrong place or order makes
// the joined copy differ from the source.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = uint8_t(i * 7);
    return data;
}

} // namespace

// The cases trace 1024-byte buffers taken from a ring of 256. 3000 bytes give 1024, 1024 and 952,
// and an empty write queues nothing yet still succeeds. From a fresh ring, RingIndex equals the
// number of buffers used.
TEST(WaveOutTest, WritesSplitIntoBuffers)
{
    struct Case
    {
        size_t bytes;
        std::vector<uint32_t> buffers;
    } cases[] = {
        {3000, {1024, 1024, 952}}, {1024, {1024}}, {1, {1}}, {2048, {1024, 1024}}, {0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto log = std::make_shared<FakeWaveLog>();
        CWaveOut out(factory(log), 15000ms);
        ASSERT_TRUE(out.Open(0, 0, 0, 8000));
        const auto data = pattern(c.bytes);
        EXPECT_TRUE(out.Write(data.data(), data.size()));
        EXPECT_EQ(out.FreeCount(), 256 - int(c.buffers.size()));
        EXPECT_EQ(out.RingIndex(), int(c.buffers.size()));
        {
            std::lock_guard<std::mutex> hold(log->lock);
            EXPECT_EQ(log->lengths, c.buffers);
            std::vector<uint8_t> joined;
            for (const auto& buffer : log->queued)
                joined.insert(joined.end(), buffer.begin(), buffer.end());
            EXPECT_EQ(joined, data);
        }
        // Completing every queued buffer returns them all to the free count.
        finish(*log, 256);
        EXPECT_EQ(out.FreeCount(), 256);
    }
}

// With every buffer in flight the rest of a write is dropped; finished buffers are reused.
TEST(WaveOutTest, FullRingDropsTheRest)
{
    // 255 * 1024 + 100 bytes take all 256 buffers, the last one holding 100 bytes. The next
    // 10-byte write finds none free and fails.
    auto log = std::make_shared<FakeWaveLog>();
    CWaveOut out(factory(log), 15000ms);
    ASSERT_TRUE(out.Open(0, 0, 0, 8000));
    const auto data = pattern(255 * 1024 + 100);
    EXPECT_TRUE(out.Write(data.data(), data.size()));
    EXPECT_EQ(out.FreeCount(), 0);
    EXPECT_FALSE(out.Write(data.data(), 10));
    {
        std::lock_guard<std::mutex> hold(log->lock);
        EXPECT_EQ(log->queued.size(), 256u);
    }
    // With two buffers back, 3000 bytes fit only their first 2048. Two 1024-byte buffers go out,
    // the rest is dropped and Write reports false. The ring index has wrapped past 256 to 2.
    finish(*log, 2);
    EXPECT_EQ(out.FreeCount(), 2);
    EXPECT_FALSE(out.Write(data.data(), 3000)) << "two buffers for three buffers' worth";
    EXPECT_EQ(out.FreeCount(), 0);
    EXPECT_EQ(out.RingIndex(), 2);
    {
        std::lock_guard<std::mutex> hold(log->lock);
        ASSERT_EQ(log->queued.size(), 258u);
        EXPECT_EQ(log->queued[256], std::vector<uint8_t>(data.begin(), data.begin() + 1024));
    }
    // Completes everything still queued before out goes out of scope.
    finish(*log, 256);
}

// Close waits for the buffers still playing; a stalled device is given up after the queued
// audio's time and the grace.
TEST(WaveOutTest, CloseWaitsForPlayingBuffers)
{
    // A second thread finishes one buffer every 5 ms. allFinished checks that Close returned only
    // after all ten were finished.
    auto log = std::make_shared<FakeWaveLog>();
    CWaveOut out(factory(log), 15000ms);
    ASSERT_TRUE(out.Open(0, 0, 0, 8000));
    const auto data = pattern(10 * 1024);
    ASSERT_TRUE(out.Write(data.data(), data.size()));
    std::atomic<bool> allFinished{false};
    std::thread device([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(5ms);
            finish(*log, 1);
        }
        allFinished = true;
    });
    out.Close();
    EXPECT_TRUE(allFinished);
    EXPECT_FALSE(out.IsOpen());
    device.join();
    std::lock_guard<std::mutex> hold(log->lock);
    // Close also closed the fake device.
    EXPECT_FALSE(log->open);
}

// No buffer is ever finished here. Close must still return once the queued audio's time plus the
// 10 ms grace has passed, with every buffer counted free again.
TEST(WaveOutTest, StalledDeviceDoesNotHangClose)
{
    auto log = std::make_shared<FakeWaveLog>();
    CWaveOut out(factory(log), 10ms);
    ASSERT_TRUE(out.Open(0, 0, 0, 64000)); // 1024 bytes last 8 ms
    const auto data = pattern(1024);
    ASSERT_TRUE(out.Write(data.data(), data.size()));
    out.Close();
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.FreeCount(), 256);
}

// A refused device Open leaves CWaveOut closed, makes Write fail and leaves Close harmless. An
// empty factory and a rate of zero also make Open fail. IsFormatChanged is expected to accept the
// first and third values here (1 and 16, against 0 given to Open), while a changed rate or a
// changed second value counts as a change.
TEST(WaveOutTest, OpenFailures)
{
    auto log = std::make_shared<FakeWaveLog>();
    log->openResult = false;
    CWaveOut out(factory(log), 10ms);
    EXPECT_FALSE(out.Open(0, 0, 0, 8000));
    EXPECT_FALSE(out.IsOpen());
    const uint8_t pcm[4] = {};
    EXPECT_FALSE(out.Write(pcm, sizeof pcm));
    out.Close();

    CWaveOut none(WaveDeviceFactory{}, 10ms);
    EXPECT_FALSE(none.Open(0, 0, 0, 8000));
    log->openResult = true;
    EXPECT_FALSE(out.Open(0, 0, 0, 0)) << "no rate";
    ASSERT_TRUE(out.Open(0, 0, 0, 8000));
    EXPECT_TRUE(out.IsOpen());
    EXPECT_FALSE(out.IsFormatChanged(1, 1, 16, 8000));
    EXPECT_TRUE(out.IsFormatChanged(1, 1, 16, 16000));
    EXPECT_TRUE(out.IsFormatChanged(1, 2, 16, 8000));
}
