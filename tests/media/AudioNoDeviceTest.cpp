// A machine without a sound device: the players refuse to open, say so once in the log, and
// nothing else is disturbed.
#include "media/AudioPlay.h"
#include "media/WaveOut.h"
#include "support/MemoryPeak.h"

#include <QApplication>
#include <QAudioDeviceInfo>

#include <gtest/gtest.h>

namespace {

// Counts log lines containing the no-device text across every player the test opens; after three
// rounds of two players each the test expects exactly 1.
int g_noDeviceLines = 0;
QtMessageHandler g_previous = nullptr;

// Installed for the length of the test: it counts matching messages, then hands each message on to
// the handler it replaced, so normal output still appears.
void countMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains("no sound output device"))
        ++g_noDeviceLines;
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

TEST(AudioNoDeviceTest, PlayersFailCleanlyAndLogOnce)
{
    // If a default output device is still visible, the no-device path cannot be reached, so the
    // test skips instead of failing.
    if (!QAudioDeviceInfo::defaultOutputDevice().isNull())
        GTEST_SKIP() << "this machine shows a sound device even with the sound system hidden";
    g_previous = qInstallMessageHandler(countMessages);
    // Three rounds show that the message is logged once in total, not once per attempt or per
    // player.
    for (int i = 0; i < 3; ++i) {
        CAudioPlay player(nullptr, 0, nullptr);
        EXPECT_FALSE(player.Open(8000, 1, 16));
        const uint8_t pcm[320] = {};
        EXPECT_FALSE(player.PushFrame(pcm, sizeof pcm, 0));
        player.Play();
        player.Close();

        CWaveOut out;
        EXPECT_FALSE(out.Open(0, 0, 0, 8000));
        EXPECT_FALSE(out.Write(pcm, sizeof pcm));
        out.Close();
    }
    // The previous handler is put back before the check, so the count covers only the loop.
    qInstallMessageHandler(g_previous);
    EXPECT_EQ(g_noDeviceLines, 1);
}

int main(int argc, char** argv)
{
    // Hide every sound system from this process.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before QApplication is built, these point the sound servers and the ALSA configuration
    // at paths that do not exist.
    qputenv("PULSE_SERVER", "unix:/nonexistent/zux2-no-sound");
    qputenv("ALSA_CONFIG_PATH", "/nonexistent/zux2-no-alsa.conf");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zux2test::failOnMemoryPeak();
    return RUN_ALL_TESTS();
}
