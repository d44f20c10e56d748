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
#include <chrono>
#include <cstdio>
#include <thread>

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

} // namespace

// Audio fed in 40 ms frames a little faster than it plays: once the device runs, one second of
// it plays in about one second, and the ring never runs dry.
TEST_F(QtAudioSinkTest, OneSecondPlaysInAboutOneSecond)
{
    CQtAudioSink* sink = nullptr;
    CAudioPlay player(nullptr, 0, nullptr, [&sink] {
        auto made = std::make_unique<CQtAudioSink>();
        sink = made.get();
        return made;
    });
    ASSERT_TRUE(player.Open(8000, 1, 16));
    ASSERT_NE(sink, nullptr);
    const int64_t oneSecond = 16000;

    std::vector<uint8_t> frame(640);
    for (size_t i = 0; i < frame.size(); i += 2)
        frame[i + 1] = uint8_t(i % 64); // a quiet saw tooth
    int pushed = 0;
    for (; pushed < 8; ++pushed)
        ASSERT_TRUE(player.PushFrame(frame.data(), frame.size(), pushed));

    player.Play();
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + 15s;
    // The sound server may take a moment to start the stream; measure from steady playing on.
    const int64_t from = 6400;
    std::chrono::steady_clock::time_point t1{};
    int64_t b1 = -1;
    auto nextPush = start;
    // How late this thread came to a push: on a machine whose cores are all busy it may not run
    // for longer than the audio it had queued, and the ring runs dry through no fault of its own.
    std::chrono::steady_clock::duration latest{};
    // The ring is topped up by the stream's own timer thread, which a busy machine starves just
    // as it starves this one; a loop that wakes every 2 ms and once slept far longer shows it.
    std::chrono::steady_clock::duration longestGap{};
    auto lastWake = start;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - lastWake);
        lastWake = now;
        if (now >= nextPush) {
            latest = std::max(latest, now - nextPush);
            ASSERT_TRUE(player.PushFrame(frame.data(), frame.size(), pushed++));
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
    std::printf("one second of audio played in %.3f s\n", seconds);
    EXPECT_GE(sink->PlayedBytes(), b1 + oneSecond);
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    // The stream's timer thread and the sound server are starved by a busy machine without this
    // thread noticing: with more runnable work than cores, underruns say nothing of the stream.
    const bool crowded = zux2test::machineCrowded();
    if (latest < 200ms && longestGap < 50ms && !crowded)
        EXPECT_EQ(player.Stream().UnderrunCount(), 0);
    else
        std::printf("the feeding thread came %lld ms late and once slept %lld ms%s: underruns "
                    "not held against the stream\n",
                    ms(latest), ms(longestGap), crowded ? " on a crowded machine" : "");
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
