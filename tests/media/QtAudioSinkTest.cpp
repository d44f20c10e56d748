// Audio through the sound system, on a PulseAudio null sink that this program starts for
// itself. Without PulseAudio the tests are skipped.
#include "media/QtAudioSink.h"
#include "media/AudioPlay.h"
#include "media/WaveOut.h"
#include "support/MemoryPeak.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QAudioDeviceInfo>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

QString g_skipReason; // empty while the null sink is up

// Starts a private PulseAudio server with one null sink; the Qt audio back end finds it through
// PULSE_SERVER.
class CNullSinkServer
{
public:
    bool start(QString* why)
    {
        if (!zux2test::haveProgram("pulseaudio")) {
            *why = "pulseaudio is not installed";
            return false;
        }
        if (!m_dir.isValid()) {
            *why = "no temporary folder";
            return false;
        }
        const QString socket = m_dir.filePath("native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.remove("PULSE_SERVER");
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--system=no", "-L", "module-null-sink sink_name=zux2null", "-L",
                        "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        if (!m_server.waitForStarted(10000)) {
            *why = "pulseaudio did not start";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!QFileInfo::exists(socket) && std::chrono::steady_clock::now() < deadline &&
               m_server.state() == QProcess::Running)
            std::this_thread::sleep_for(20ms);
        if (!QFileInfo::exists(socket)) {
            m_server.waitForFinished(100);
            *why = "pulseaudio did not open its socket: " + QString(m_server.readAll());
            return false;
        }
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        return true;
    }
    ~CNullSinkServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
};

class QtAudioSinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_skipReason.isEmpty())
            GTEST_SKIP() << g_skipReason.toStdString();
        if (QAudioDeviceInfo::defaultOutputDevice().isNull())
            GTEST_SKIP() << "the sound system shows no output device";
    }
};

// The sound system's ring, watched at each refill: where the device's play cursor stood (counted
// from the start of play), how much audio the feeder had handed over by then, and each silence
// the refill wrote because it found the queue empty.
class CWatchedSink : public IAudioSink
{
public:
    struct Refill
    {
        int64_t given = 0;  // bytes pushed before the refill read the queue
        int64_t played = 0; // bytes the device had taken from the ring by then
    };

    explicit CWatchedSink(const std::atomic<int64_t>& given)
        : m_given(given), m_owner(std::this_thread::get_id())
    {
    }
    int Open(const AudioFormat& format) override { return m_ring.Open(format); }
    bool CreateRing(uint32_t bytes) override
    {
        m_size = bytes;
        return m_ring.CreateRing(bytes);
    }
    bool GetPlayCursor(uint32_t* cursor) override
    {
        // The refill reads the cursor before the queue: what was pushed by now is in the ring
        // once the refill finds the queue empty.
        const int64_t given = m_given.load();
        const int64_t before = m_ring.PlayedBytes(); // the cursor is never behind this count
        if (!m_ring.GetPlayCursor(cursor))
            return false;
        std::lock_guard<std::mutex> hold(m_lock);
        const int64_t ahead = (int64_t(*cursor) - before % m_size + m_size) % m_size;
        m_last = Refill{given, before + ahead};
        return true;
    }
    bool SetPlayCursor(uint32_t cursor) override { return m_ring.SetPlayCursor(cursor); }
    bool WriteRing(uint32_t offset, const uint8_t* data, uint32_t length) override
    {
        return m_ring.WriteRing(offset, data, length);
    }
    bool FillRing(uint32_t offset, uint8_t value, uint32_t length) override
    {
        // Silence from the refill's thread is an underrun; the owner's fills are the prefill
        // and the stop.
        if (std::this_thread::get_id() != m_owner) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_silences.push_back(m_last);
        }
        return m_ring.FillRing(offset, value, length);
    }
    bool Play() override { return m_ring.Play(); }
    void Stop() override { m_ring.Stop(); }
    void SetVolume(long hundredthsOfDb) override { m_ring.SetVolume(hundredthsOfDb); }
    long Volume() override { return m_ring.Volume(); }
    void Close() override { m_ring.Close(); }

    int64_t PlayedBytes() const { return m_ring.PlayedBytes(); }
    std::vector<Refill> Silences() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_silences;
    }

private:
    CQtAudioSink m_ring;
    const std::atomic<int64_t>& m_given;
    const std::thread::id m_owner;
    uint32_t m_size = 1;
    mutable std::mutex m_lock; // guards m_last and m_silences (refill thread, test thread)
    Refill m_last;
    std::vector<Refill> m_silences;
};

} // namespace

// Audio fed in 40 ms frames a little faster than it plays: once the device runs, one second of
// it plays in about one second, and the ring never runs dry while the feeder is ahead.
TEST_F(QtAudioSinkTest, OneSecondPlaysInAboutOneSecond)
{
    std::atomic<int64_t> given{0};
    CWatchedSink* sink = nullptr;
    CAudioPlay player(nullptr, 0, nullptr, [&sink, &given] {
        auto made = std::make_unique<CWatchedSink>(given);
        sink = made.get();
        return made;
    });
    ASSERT_TRUE(player.Open(8000, 1, 16));
    ASSERT_NE(sink, nullptr);
    const int64_t oneSecond = 16000;

    std::vector<uint8_t> frame(640);
    for (size_t i = 0; i < frame.size(); i += 2)
        frame[i + 1] = uint8_t(i % 64); // a quiet saw tooth
    const auto push = [&] {
        const bool pushed = player.PushFrame(frame.data(), frame.size(), given / 640);
        if (pushed)
            given += int64_t(frame.size()); // counted once it is queued
        return pushed;
    };
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(push());

    player.Play();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 15s;
    // The sound server may take a moment to start the stream; measure from steady playing on.
    const int64_t from = 6400;
    std::chrono::steady_clock::time_point t1{};
    int64_t b1 = -1;
    auto nextPush = start;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() >= nextPush) {
            ASSERT_TRUE(push());
            nextPush += 30ms;
        }
        const int64_t played = sink->PlayedBytes();
        if (b1 < 0 && played >= from) {
            t1 = std::chrono::steady_clock::now();
            b1 = played;
        }
        if (b1 >= 0 && played >= b1 + oneSecond)
            break;
        std::this_thread::sleep_for(2ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    ASSERT_GE(b1, 0) << "the device never started";
    std::printf("one second of audio played in %.3f s, %d underrun(s)\n", seconds,
                player.Stream().UnderrunCount());
    EXPECT_GE(sink->PlayedBytes(), b1 + oneSecond);
    // A busy machine may keep this thread from pushing in time, and the ring rightly runs dry:
    // silence is then written only once the device has played every byte it was given. Silence
    // while pushed audio was still to play is the stream's own fault, however busy the machine.
    const int64_t dropped = int64_t(player.Stream().DroppedFrames()) * int64_t(frame.size());
    int early = 0;
    int64_t firstAhead = 0;
    for (const CWatchedSink::Refill& r : sink->Silences())
        if (r.given - dropped > r.played && early++ == 0)
            firstAhead = r.given - dropped - r.played;
    EXPECT_EQ(early, 0) << "silence written with " << firstAhead * 1000 / 16000
                        << " ms of the pushed audio still to play";
    EXPECT_EQ(player.Stream().DroppedFrames(), 0u);
    // The device takes audio at its own pace, not as fast as it is written.
    EXPECT_GT(seconds, 0.7);
    EXPECT_LT(seconds, 3.0);
    player.Close();
}

// The buffer player plays through the sound system: every buffer comes back.
TEST_F(QtAudioSinkTest, WaveOutPlaysAndCloses)
{
    CWaveOut out;
    ASSERT_TRUE(out.Open(0, 0, 0, 8000));
    const std::vector<uint8_t> pcm(8000, 0); // half a second
    ASSERT_TRUE(out.Write(pcm.data(), pcm.size()));
    EXPECT_LT(out.FreeCount(), 256);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (out.FreeCount() < 256 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(out.FreeCount(), 256);
    out.Close();
    EXPECT_FALSE(out.IsOpen());
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CNullSinkServer server;
    if (!server.start(&g_skipReason) && g_skipReason.isEmpty())
        g_skipReason = "the null sink could not be started";
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zux2test::failOnMemoryPeak();
    return RUN_ALL_TESTS();
}
