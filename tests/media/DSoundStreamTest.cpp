// The ring arithmetic of the audio stream, on a fake device whose play cursor the test moves.
#include "FakeAudioSink.h"

#include "media/AudioPlay.h"
#include "media/DSoundStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zux2test;
using namespace std::chrono_literals;

namespace {

// 8000 Hz mono 16-bit: ring 64000, prefill 1920, jump limit 5760 bytes.
constexpr uint32_t kRing = 64000;
// 120 ms of audio: 8000 Hz × 2 bytes gives 16000 bytes per second, and 0.12 × 16000 = 1920; the
// ring is 4 s (4 × 16000 = 64000).
constexpr uint32_t kPrefill = 1920;
// Three prefills (3 × 1920): the largest move of the play cursor between two refills that still
// counts as normal playing.
constexpr uint32_t kJump = 5760;

class DSoundStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_stream.Open(nullptr, 8000, 1, 16), 0);
        ASSERT_TRUE(m_stream.CreateBuffer());
    }

    // Wraps the cursor modulo the ring, so callers may pass a cursor plus kRing minus an offset to
    // mean a position behind.
    void setPlay(uint32_t cursor)
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->playCursor = cursor % kRing;
    }
    // Reads across the end of the ring by wrapping the index; for example, offset 63800 with
    // length 640 reads 200 bytes at the end and then 440 at the start.
    std::vector<uint8_t> ringAt(uint32_t offset, uint32_t length)
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < length; ++i)
            out.push_back(m_log->ring[(offset + i) % kRing]);
        return out;
    }
    void push(uint32_t bytes, uint8_t value)
    {
        const std::vector<uint8_t> frame(bytes, value);
        m_stream.PushFrame(frame.data(), frame.size(), 0);
    }
    // Moves the write cursor to target with the play cursor following 2500 bytes behind,
    // ending with an empty queue and the last play cursor at target - 2500.
    void advanceWriteTo(uint32_t target)
    {
        // Each pass writes at most 3000 bytes, below the 5760-byte jump limit, so no refill is
        // treated as a glitch. The play cursor stays 2500 bytes behind, more than the 1920-byte
        // prefill, so a dry refill adds no silence.
        while (m_stream.WriteCursor() != target) {
            const uint32_t w = m_stream.WriteCursor();
            const uint32_t chunk = std::min<uint32_t>((target + kRing - w) % kRing, 3000);
            push(chunk, 0x11);
            setPlay(w + kRing - 2500);
            m_stream.Refill();
            ASSERT_EQ(m_stream.QueuedFrames(), 0u);
        }
        // The last refill starts from an empty queue with 2500 bytes unplayed; it must write
        // nothing, and the assert checks that the write cursor stayed at target.
        setPlay(target + kRing - 2500);
        m_stream.Refill();
        ASSERT_EQ(m_stream.WriteCursor(), target);
    }

    std::shared_ptr<FakeSinkLog> m_log = std::make_shared<FakeSinkLog>();
    // Declared after m_log so that the log exists when the factory captures it. The 0ms interval
    // goes with tests that call Refill themselves, unlike the 1ms player in TimerDrivesTheRefill.
    DSoundStream m_stream{fakeSinkFactory(m_log), 0ms};
};

struct RefillCase
{
    const char* what;
    // For example, -2500 puts the play cursor 2500 bytes behind, so 2500 bytes are unplayed; +100
    // leaves 100 bytes free ahead of the write cursor.
    int32_t playFromWrite; // play cursor relative to the write cursor
    uint32_t frameBytes;   // one frame queued before the refill; 0: none
    uint32_t dataWritten;
    uint32_t silenceWritten;
    bool underrun;
    // A skipped tick writes nothing, even though a frame is queued and there is room for it.
    bool skipped; // a glitch tick: the next refill at the same cursor writes
};

// Refills write 99 % of the free space, rounded down: 100 free gives 99, and 1 free gives 0. A dry
// refill writes one prefill of silence only when at most 1920 bytes are unplayed. A play cursor
// that moves more than 5760 bytes from the last refill, in either direction, skips the tick.
const RefillCase kRefillCases[] = {
    {"a frame fits: written whole", -2500, 640, 640, 0, false, false},
    {"99 % of a free space of 100 bytes", 100, 640, 99, 0, false, false},
    {"one free byte: 99 % of it is nothing", 1, 640, 0, 0, false, false},
    {"dry, more than the prefill unplayed: nothing", -2500, 0, 0, 0, false, false},
    {"dry, the prefill unplayed: silence", -int32_t(kPrefill), 0, 0, kPrefill, true, false},
    {"dry, less than the prefill unplayed: silence", -100, 0, 0, kPrefill, true, false},
    {"cursor moved exactly the jump limit", -2500 + int32_t(kJump), 640, 640, 0, false, false},
    {"cursor jumped forward past the limit", -2500 + int32_t(kJump) + 1, 640, 0, 0, false, true},
    {"cursor jumped backward past the limit", -2500 - int32_t(kJump) - 1, 640, 0, 0, false, true},
};

} // namespace

TEST_F(DSoundStreamTest, StartsWithPrefillOfSilence)
{
    EXPECT_EQ(m_stream.BufferSize(), kRing);
    EXPECT_EQ(m_stream.Prefill(), kPrefill);
    EXPECT_EQ(m_stream.JumpLimit(), kJump);
    EXPECT_EQ(m_stream.WriteCursor(), kPrefill);
    EXPECT_EQ(ringAt(0, kPrefill), std::vector<uint8_t>(kPrefill, 0));
    // The fake fills a new ring with 0xEE, so this byte shows that the stream wrote exactly the
    // prefill and no more.
    EXPECT_EQ(ringAt(kPrefill, 1), std::vector<uint8_t>(1, 0xEE));
    EXPECT_EQ(m_stream.State(), DSoundStream::kStopped);
}

// Each refill case at the ring's start and where the write wraps around the ring's end.
TEST_F(DSoundStreamTest, RefillTable)
{
    // 4920 gives room on both sides; 63800 leaves 200 bytes before the end, so a 640-byte frame
    // wraps as 200 bytes plus 440.
    for (uint32_t start : {kPrefill + 3000, kRing - 200}) {
        for (const RefillCase& c : kRefillCases) {
            SCOPED_TRACE(testing::Message() << c.what << " (write at " << start << ")");
            m_stream.Close(); // a fresh ring each time
            ASSERT_EQ(m_stream.Open(nullptr, 8000, 1, 16), 0);
            ASSERT_TRUE(m_stream.CreateBuffer());
            advanceWriteTo(start);
            const uint32_t write = m_stream.WriteCursor();
            if (c.frameBytes)
                push(c.frameBytes, 0x5A);
            // Adds kRing before the signed offset so the sum is never negative; setPlay then takes
            // it modulo the ring.
            setPlay(uint32_t(int64_t(write) + kRing + c.playFromWrite));
            m_stream.Refill();

            // The distance the write cursor moved, modulo the ring, so a write that wraps still
            // counts in full: from 63800 to 440 is 640.
            const uint32_t written = (m_stream.WriteCursor() + kRing - write) % kRing;
            EXPECT_EQ(written, c.dataWritten + c.silenceWritten);
            EXPECT_EQ(m_stream.IsUnderrun(), c.underrun);
            if (c.dataWritten) {
                EXPECT_EQ(ringAt(write, c.dataWritten), std::vector<uint8_t>(c.dataWritten, 0x5A));
            }
            if (c.silenceWritten) {
                EXPECT_EQ(ringAt(write, c.silenceWritten),
                          std::vector<uint8_t>(c.silenceWritten, 0));
            }
            if (c.skipped) {
                // The glitch costs one tick, not the stream: the next tick goes on from there.
                m_stream.Refill();
                // The second refill measures the jump from the cursor the skipped tick saw, which
                // is a move of 0, so the whole 640-byte frame goes in.
                EXPECT_EQ((m_stream.WriteCursor() + kRing - write) % kRing, c.frameBytes);
            }
        }
    }
}

// A frame bigger than the room left is written over several ticks, in order.
TEST_F(DSoundStreamTest, FrameSpreadsOverTicks)
{
    std::vector<uint8_t> frame(600);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i);
    advanceWriteTo(10000);
    m_stream.PushFrame(frame.data(), frame.size(), 0);
    for (uint32_t step = 0; step < 3; ++step) {
        // Free space of 202 bytes each time: 199 bytes written per tick.
        setPlay(m_stream.WriteCursor() + 202);
        m_stream.Refill();
    }
    EXPECT_EQ(m_stream.WriteCursor(), 10000u + 597);
    EXPECT_EQ(m_stream.QueuedFrames(), 1u);
    setPlay(m_stream.WriteCursor() + 202);
    m_stream.Refill();
    EXPECT_EQ(m_stream.QueuedFrames(), 0u);
    EXPECT_EQ(ringAt(10000, 600), frame);
}

// A twelfth waiting frame pushes out the oldest.
TEST_F(DSoundStreamTest, QueueKeepsElevenFrames)
{
    for (uint8_t i = 1; i <= 12; ++i)
        push(100, i);
    EXPECT_EQ(m_stream.QueuedFrames(), 11u);
    EXPECT_EQ(m_stream.DroppedFrames(), 1u);
    // The play cursor stays at 0, as the ring left it, so there is no jump, and 64000 - 1920 =
    // 62080 bytes are free: room for all 11 frames.
    setPlay(0);
    m_stream.Refill();
    EXPECT_EQ(ringAt(kPrefill, 100), std::vector<uint8_t>(100, 2)) << "frame 1 was dropped";
}

TEST_F(DSoundStreamTest, StopSilencesTheWholeRing)
{
    push(640, 0x5A);
    ASSERT_TRUE(m_stream.Play());
    EXPECT_EQ(m_stream.State(), DSoundStream::kPlaying);
    setPlay(0);
    m_stream.Refill();
    m_stream.Stop();
    EXPECT_EQ(m_stream.State(), DSoundStream::kStopped);
    // Stop rewinds the write cursor to 0 and zeroes all 64000 bytes, prefill included, not only
    // what was written.
    EXPECT_EQ(m_stream.WriteCursor(), 0u);
    EXPECT_EQ(ringAt(0, kRing), std::vector<uint8_t>(kRing, 0));
    std::lock_guard<std::mutex> hold(m_log->lock);
    EXPECT_EQ(m_log->plays, 1);
    EXPECT_EQ(m_log->stops, 1);
}

TEST_F(DSoundStreamTest, MuteAndUnmute)
{
    // The muted volume is -10000, whatever value was set; unmuting gives back the -600 set before.
    m_stream.SetVolume(-600);
    m_stream.Mute();
    EXPECT_FALSE(m_stream.SoundOn());
    EXPECT_EQ(m_stream.GetVolume(), -10000);
    EXPECT_FALSE(m_stream.Play()) << "a muted stream does not start";
    advanceWriteTo(9000);
    m_stream.Unmute();
    EXPECT_TRUE(m_stream.SoundOn());
    EXPECT_EQ(m_stream.GetVolume(), -600);
    // Writes made while muted are thrown away: the write cursor goes back to one prefill, not to
    // 9000.
    EXPECT_EQ(m_stream.WriteCursor(), kPrefill) << "unmuting restarts the ring after a prefill";
    EXPECT_TRUE(m_stream.Play());
}

// 8-bit samples are silent at 0x80.
TEST(DSoundStreamFormatTest, EightBitSilence)
{
    auto log = std::make_shared<FakeSinkLog>();
    DSoundStream stream(fakeSinkFactory(log), 0ms);
    ASSERT_EQ(stream.Open(nullptr, 8000, 1, 8), 0);
    ASSERT_TRUE(stream.CreateBuffer());
    // 1 byte per sample halves every size: 8000 × 4 = 32000, and 0.12 × 8000 = 960.
    EXPECT_EQ(stream.BufferSize(), 32000u);
    EXPECT_EQ(stream.Prefill(), 960u);
    std::lock_guard<std::mutex> hold(log->lock);
    // First and last bytes of the prefill; 16-bit silence is 0, but unsigned 8-bit silence is the
    // middle value 0x80.
    EXPECT_EQ(log->ring[0], 0x80);
    EXPECT_EQ(log->ring[959], 0x80);
}

// Sizes of the ring for the formats recorders send, through the player's Open.
TEST(AudioPlayTest, RingSizes)
{
    struct Case
    {
        int rate, channels, bits;
        int openedRate;
        uint32_t ring, prefill, jump;
    } cases[] = {
        {11020, 1, 16, 11025, 88200, 2646, 7938},    {8000, 1, 16, 8000, 64000, 1920, 5760},
        {8000, 2, 16, 8000, 128000, 3840, 11520},    {16000, 1, 16, 16000, 128000, 3840, 11520},
        {44100, 2, 16, 44100, 705600, 21168, 63504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto log = std::make_shared<FakeSinkLog>();
        CAudioPlay player(nullptr, 0, nullptr, fakeSinkFactory(log), 0ms);
        ASSERT_TRUE(player.Open(c.rate, c.channels, c.bits));
        EXPECT_EQ(player.Stream().Format().sampleRate, c.openedRate);
        EXPECT_EQ(player.Stream().BufferSize(), c.ring);
        EXPECT_EQ(player.Stream().Prefill(), c.prefill);
        EXPECT_EQ(player.Stream().JumpLimit(), c.jump);
    }
}

// Without a sound device the player refuses cleanly and keeps refusing.
TEST(AudioPlayTest, NoDevice)
{
    // Each nonzero result from the sink's Open is handed back unchanged by the stream's Open, and
    // the player's Open reports failure.
    for (int code : {1, 2, 3}) {
        auto log = std::make_shared<FakeSinkLog>();
        log->openResult = code;
        CAudioPlay player(nullptr, 0, nullptr, fakeSinkFactory(log), 0ms);
        EXPECT_FALSE(player.Open(8000, 1, 16));
        EXPECT_EQ(player.Stream().Open(nullptr, 8000, 1, 16), code);
        const uint8_t pcm[4] = {};
        EXPECT_FALSE(player.PushFrame(pcm, sizeof pcm, 0));
        // Play and Close on a player that never opened must return without harm, whatever the
        // failure code was.
        player.Play();
        player.Close();
    }
}

TEST(AudioPlayTest, FramesWhileAudioIsOff)
{
    auto log = std::make_shared<FakeSinkLog>();
    CAudioPlay player(nullptr, 0, nullptr, fakeSinkFactory(log), 0ms);
    ASSERT_TRUE(player.Open(8000, 1, 16));
    const uint8_t pcm[320] = {};
    EXPECT_TRUE(player.PushFrame(pcm, sizeof pcm, 0));
    EXPECT_EQ(player.Stream().QueuedFrames(), 1u);

    player.AudioOff();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(player.PushFrame(pcm, sizeof pcm, i));
    // While audio is off only the 3 newest of the 6 frames are kept, and the one frame queued
    // earlier is cleared from the stream.
    EXPECT_EQ(player.HeldFrames(), 3u) << "only the newest are kept";
    EXPECT_EQ(player.Stream().QueuedFrames(), 0u) << "a full held list empties the stream";

    player.HoldFrames();
    for (int i = 0; i < 6; ++i)
        player.PushFrame(pcm, sizeof pcm, i);
    // HoldFrames lifts the limit of 3: the 6 new frames join the 3 already held.
    EXPECT_EQ(player.HeldFrames(), 9u) << "held frames are all kept";
    player.AudioOn(true);
    EXPECT_EQ(player.HeldFrames(), 0u);
    // AudioOn(true) moves all 9 held frames into the stream queue and turns sound back on.
    EXPECT_EQ(player.Stream().QueuedFrames(), 9u);
    EXPECT_TRUE(player.Stream().SoundOn());
    // Null data is refused even on an open player; after Close every push is refused.
    EXPECT_FALSE(player.PushFrame(nullptr, 10, 0));
    player.Close();
    EXPECT_FALSE(player.PushFrame(pcm, sizeof pcm, 0));
}

// Played on its own timer, queued frames reach the ring without anyone calling Refill.
TEST(AudioPlayTest, TimerDrivesTheRefill)
{
    auto log = std::make_shared<FakeSinkLog>();
    CAudioPlay player(nullptr, 0, nullptr, fakeSinkFactory(log), 1ms);
    ASSERT_TRUE(player.Open(8000, 1, 16));
    const std::vector<uint8_t> pcm(320, 0x33);
    for (int i = 0; i < 5; ++i)
        player.PushFrame(pcm.data(), pcm.size(), i);
    player.Play();
    // The deadline keeps a stalled timer from hanging the run; the expectations after the loop
    // then report the failure.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (player.Stream().QueuedFrames() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(player.Stream().QueuedFrames(), 0u);
    // 1920 + 5 × 320 = 3520: the prefill plus every frame, with nothing dropped and no silence
    // added.
    EXPECT_EQ(player.Stream().WriteCursor(), kPrefill + 5 * 320);
    player.Stop();
    player.Resume();
    EXPECT_EQ(player.Stream().State(), DSoundStream::kPlaying);
    player.Close();
    EXPECT_TRUE(player.IsClosed());
}
