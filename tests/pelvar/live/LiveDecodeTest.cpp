// Live decode threads: presentation timing, thinning and catch-up, what reaches the av callback
// encoded and decoded, decoder upkeep, audio, stopping, and the device-log texts.

#include "AvDecoder.h"
#include "H264StreamWriter.h"
#include "LiveTestKit.h"

#include "pelvar.h"
#include "pelvar/src/live/pelvar_live.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace zux2test;
using namespace h264gen;

namespace {

// Dates are packed as year*10000 + month*100 + day; the callback's year, month and day fields are
// checked against this split in the key-frame test.
constexpr int32_t kDate = 20261214;
// Frame times are milliseconds since midnight, so this is 36,000,000; frame times below are this
// plus 40 ms steps.
constexpr int32_t kTen = 10 * 3600 * 1000; // 10:00:00.000

// A live handle with its slots' threads ended by the fixture.
class LiveDecode : public ::testing::Test
{
protected:
    // Every test starts with no presentation anchor, as the delay test relies on, and with each av
    // callback recorded in av.
    void SetUp() override
    {
        m_handle = pelvar_live_new(1, 0);
        ASSERT_NE(nullptr, m_handle);
        live = dl_live_check(m_handle);
        pelvar_live_set_av_cb(m_handle, CAvLog::callback, &av);
        dl_live_reset_anchor(live);
    }
    // The handle is deleted, ending its slot threads, before the members are destroyed, so no
    // thread still calls back into av once it is gone.
    void TearDown() override { pelvar_live_delete(m_handle); }

    void* m_handle = nullptr;
    pelvar_live_t* live = nullptr;
    CAvLog av;
};

// Lets expected payloads be written in braces and compared with the bytes an AvCall recorded.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b)
{
    return std::vector<uint8_t>(b);
}

// A fixed seed and configuration make every call produce the same pictures, so the reference
// decoder and the live slot see identical bytes; with gop 10 the IDR pictures are 0, 10, 20 and so
// on, which the restart test checks. The IDR flags are appended only when a vector is passed.
std::vector<std::vector<uint8_t>> stream(int pictures, std::vector<bool>* idr = nullptr)
{
    StreamConfig cfg;
    cfg.widthMbs = 22;
    cfg.heightMbs = 18;
    cfg.gop = 10;
    cfg.seed = 7;
    CStreamWriter writer(cfg);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < pictures; ++i) {
        const Picture p = writer.next();
        out.push_back(CStreamWriter::annexB(p));
        if (idr)
            idr->push_back(p.idr);
    }
    return out;
}

// Mode 1 hands the callback the encoded frames. The first frame is anchored 500 ms after it is
// queued, and each later frame keeps its frame-time distance: +40 ms in frame time is +540 ms in
// local time.
TEST_F(LiveDecode, FramesAreHeldToTheirPresentationTime)
{
    CJumpClock clock;
    pelvar_live_set_dec_mode(m_handle, 1);
    ASSERT_EQ(0, dl_live_start_slot(live, 3, 2, 0));
    const double queuedAt = clock.now();
    queueFrame(live, 3, kDate, kTen, true, bytes({1, 2, 3}));
    queueFrame(live, 3, kDate, kTen + 40, false, bytes({4}));
    ASSERT_TRUE(av.waitCount(2));
    std::vector<AvCall> calls = av.calls();
    EXPECT_EQ(queuedAt + 500, calls[0].clock);
    EXPECT_EQ(queuedAt + 540, calls[1].clock);

    // A frame time earlier than the anchor (a new day, a clock change) anchors anew.
    const int32_t earlier = kTen - 3600 * 1000;
    // With the anchor moved to the earlier time, a frame at that time is again due 500 ms from
    // now.
    dl_live_anchor(live, earlier);
    EXPECT_EQ(500, dl_live_delay(live, earlier, clock.now()));
    const double requeuedAt = clock.now();
    queueFrame(live, 3, kDate, earlier, true, bytes({5}));
    ASSERT_TRUE(av.waitCount(3));
    EXPECT_EQ(requeuedAt + 500, av.calls()[2].clock);
}

// Each -1 below is a frame the timing cannot place: no anchor, a frame time before it, ten minutes
// or more ahead, or a local time before the local anchor.
TEST_F(LiveDecode, DelayIsUnknownWithoutAnchorOrTooFarAhead)
{
    CJumpClock clock;
    EXPECT_EQ(-1, dl_live_delay(live, kTen, clock.now())); // no anchor yet
    dl_live_anchor(live, kTen);
    EXPECT_EQ(-1, dl_live_delay(live, kTen - 1, clock.now()));      // before the anchor
    EXPECT_EQ(-1, dl_live_delay(live, kTen + 600000, clock.now())); // ten minutes ahead
    EXPECT_EQ(-1, dl_live_delay(live, kTen, clock.now() - 1));      // before the local anchor
    // 500 ms of buffering plus 599,499 ms of frame time, minus the 2,000 ms already elapsed
    // locally, gives 597,999 ms.
    EXPECT_EQ(500 + 599499 - 2000, dl_live_delay(live, kTen + 599499, clock.now() + 2000));
}

// Anchoring again after a 30 s window clears the count and restarts the window at the new frame
// time, with both anchors placed 500 ms behind so the buffering stays in place.
TEST_F(LiveDecode, StatisticsWindowReanchorsBufferingBehind)
{
    CJumpClock clock;
    dl_live_anchor(live, kTen);
    clock.set(clock.now() + 30000);
    dl_live_anchor(live, kTen + 30000);
    EXPECT_EQ(0, live->timing.count.load());
    EXPECT_EQ(kTen + 30000, live->timing.window_start.load());
    EXPECT_EQ(kTen + 30000 - 500, live->timing.anchor_frame.load());
    EXPECT_EQ(clock.now() - 500, live->timing.anchor_local.load());
}

// From the table: at least 6 queued frames are needed for any thinning. Delays of -1500 to -5000
// ms give decimation 1, 3, 5, 7 and then 30, and from -5001 ms key-only levels 1, 2 and 3 take
// over, the last only with 10 frames queued.
TEST_F(LiveDecode, CatchUpCountsFollowTheDelay)
{
    struct Case
    {
        int delay;
        int queued;
        int decimation;
        int keyOnly;
    };
    const Case cases[] = {
        {-2500, 6, 3, 0},  {-2500, 5, 0, 0}, {-7000, 10, 0, 3}, {-1500, 6, 1, 0},
        {-1000, 6, 0, 0},  {-3500, 6, 5, 0}, {-4000, 6, 7, 0},  {-4001, 6, 30, 0},
        {-5000, 6, 30, 0}, {-5001, 6, 0, 1}, {-6000, 6, 0, 2},  {-7000, 5, 0, 0},
    };
    double now = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        // Both levels are cleared, so each case shows only what its own delay produced.
        live->timing.decimation = 0;
        live->timing.key_only = 0;
        live->slot[0].length = c.queued;
        // Steps of 2000 ms keep every case past the two-second spacing that catch-up keeps between
        // changes.
        now += 2000;
        dl_live_catch_up(live, &live->slot[0], c.delay, now);
        EXPECT_EQ(c.decimation, live->timing.decimation.load());
        EXPECT_EQ(c.keyOnly, live->timing.key_only.load());
    }
    // At most once per two seconds; on time again clears both.
    live->timing.decimation = 3;
    live->timing.key_only = 2;
    // 1999 ms after the last change is too soon, so the level stays; at 2000 ms a delay of 0
    // clears both levels.
    dl_live_catch_up(live, &live->slot[0], 0, now + 1999);
    EXPECT_EQ(3, live->timing.decimation.load());
    dl_live_catch_up(live, &live->slot[0], 0, now + 2000);
    EXPECT_EQ(0, live->timing.decimation.load());
    EXPECT_EQ(0, live->timing.key_only.load());
}

// dl_live_thin returns true for a thinned frame. Decimation n shows one frame in n + 1, and a key
// frame is always shown and restarts the count; key-only n shows one key frame in n + 1 and drops
// every other frame.
TEST_F(LiveDecode, ThinningShowsOneOfEveryCountPlusOne)
{
    CJumpClock clock;
    hnq_thread_t* t = hnq_thread_new(1);
    struct Case
    {
        // decimate is the slot's opt-in to thinning: without it the slot shows nothing while
        // either level is set, and everything when both are 0.
        int decimation, keyOnly, decimate;
        const char* keys;  // K key frame, P other
        const char* shown; // S shown, - thinned
    };
    const Case cases[] = {
        {3, 0, 1, "PPPPPPPPP", "S---S---S"}, {3, 0, 1, "PPKPPPP", "S-S---S"}, // key frames kept
        {3, 0, 0, "PKPP", "----"}, // a channel without the flag shows nothing while behind
        {0, 3, 1, "KPKKKKPK", "S----S--"},   {0, 0, 0, "PPK", "SSS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        live->timing.decimation = c.decimation;
        live->timing.key_only = c.keyOnly;
        live_slot_t& s = live->slot[1];
        s.decimate = c.decimate;
        // The slot's running count is reset so each pattern starts with a shown frame.
        s.skip = 0;
        std::string got;
        for (const char* k = c.keys; *k; ++k)
            got += dl_live_thin(live, &s, t, 0, *k == 'K') ? '-' : 'S';
        EXPECT_EQ(c.shown, got);
    }
    hnq_thread_delete(t);
}

// Only a late frame (negative delay) waits. Slot 2 running 200 ms or more ahead of a shown slot
// that is not in video loss waits 1 + 50 ms; otherwise it waits only 1 ms.
TEST_F(LiveDecode, LateChannelWaitsForTheSlowestShownOneAtMostAbout50Ms)
{
    CJumpClock clock;
    hnq_thread_t* t = hnq_thread_new(1);
    struct Case
    {
        int32_t ahead;   // of channel 2 over channel 6
        uint32_t show;   // show mask
        uint32_t loss;   // video-loss mask
        int delay;       // of the frame
        double waitedMs; // what the frame waited
    };
    const Case cases[] = {
        {300, 0xFFFFFFFF, 0, -10, 51},      // far ahead: waits 1 + 50 ms, then goes on
        {199, 0xFFFFFFFF, 0, -10, 1},       // within 200 ms
        {300, ~(1u << 6), 0, -10, 1},       // the slow one is hidden
        {300, 0xFFFFFFFF, 1u << 6, -10, 1}, // ... or in video loss
        {300, 0xFFFFFFFF, 0, 0, 0},         // not late
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        live->show_mask = c.show;
        // The LIVE_EV4 event mask serves here as the video-loss mask that exempts slot 6 from
        // being waited for.
        live->event_mask[LIVE_EV4] = c.loss;
        live->slot[6].last_taken = kTen;
        live->slot[2].last_taken = kTen + c.ahead;
        // waited() counts the test clock's simulated waits, so the difference is exactly what
        // dl_live_thin waited, in milliseconds.
        const double before = clock.waited();
        dl_live_thin(live, &live->slot[2], t, c.delay, false);
        EXPECT_EQ(c.waitedMs, clock.waited() - before);
    }
    hnq_thread_delete(t);
}

// The non-key frame queued first is dropped, so two calls arrive. Stream kind 2 becomes codec flag
// 1, and the size passed to queueFrame reaches the frame fields.
TEST_F(LiveDecode, EncodedFramesReachTheCallbackFromAKeyFrameOn)
{
    CJumpClock clock;
    pelvar_live_set_dec_mode(m_handle, 1);
    ASSERT_EQ(0, dl_live_start_slot(live, 7, 2, 0));
    queueFrame(live, 7, kDate, kTen, false, bytes({9, 9})); // before a key frame
    queueFrame(live, 7, kDate, kTen + 40, true, bytes({1, 2, 3}), 0, 704, 480);
    queueFrame(live, 7, kDate, kTen + 80, false, bytes({4, 5}), 0, 704, 480);
    ASSERT_TRUE(av.waitCount(2));
    std::vector<AvCall> calls = av.calls();
    ASSERT_EQ(2u, calls.size());
    const AvCall& k = calls[0];
    EXPECT_EQ(7, k.channel);
    EXPECT_TRUE(k.hasFrame);
    EXPECT_FALSE(k.hasPicture || k.hasAudio);
    EXPECT_EQ(1, k.frame.codec);
    EXPECT_EQ(3, k.frame.length);
    EXPECT_EQ(bytes({1, 2, 3}), k.bytes);
    EXPECT_EQ(704, k.frame.width);
    EXPECT_EQ(480, k.frame.height);
    EXPECT_EQ(1, k.frame.key);
    EXPECT_EQ(1, k.frame.show);
    EXPECT_EQ(2026, k.time.year);
    EXPECT_EQ(12, k.time.month);
    EXPECT_EQ(14, k.time.day);
    EXPECT_EQ(10, k.time.hour);
    EXPECT_EQ(0, k.time.minute);
    EXPECT_EQ(0, k.time.second);
    // kTen + 40 reads back as 10:00:00 and 40 ms.
    EXPECT_EQ(40, k.time.millisecond);
    EXPECT_EQ(0, calls[1].frame.key);
    EXPECT_EQ(bytes({4, 5}), calls[1].bytes);

    // Stream kind 0 gives codec flag 0, and the data is followed by zero bytes.
    ASSERT_EQ(0, dl_live_start_slot(live, 8, 0, 0));
    queueFrame(live, 8, kDate, kTen + 120, true, bytes({7}));
    ASSERT_TRUE(av.waitCount(3));
    EXPECT_EQ(0, av.calls()[2].frame.codec);
}

// A hidden slot still takes its frames (waitTaken) but reaches no callback. Once shown again it
// drops frames until the next key frame, so only the frame at +120 arrives.
TEST_F(LiveDecode, HiddenChannelsReachNothingAndWaitForAKeyFrameAfterwards)
{
    CJumpClock clock;
    pelvar_live_set_dec_mode(m_handle, 1);
    live->show_mask = ~(1u << 4);
    ASSERT_EQ(0, dl_live_start_slot(live, 4, 2, 0));
    queueFrame(live, 4, kDate, kTen, true, bytes({1}));
    queueFrame(live, 4, kDate, kTen + 40, false, bytes({2}));
    ASSERT_TRUE(waitTaken(live, 4, kTen + 40));
    live->show_mask = 0xFFFFFFFF;
    queueFrame(live, 4, kDate, kTen + 80, false, bytes({3})); // still waits for a key frame
    queueFrame(live, 4, kDate, kTen + 120, true, bytes({4}));
    ASSERT_TRUE(av.waitCount(1));
    ASSERT_TRUE(waitTaken(live, 4, kTen + 120));
    // Stopping the slots before counting makes sure no later call can still arrive after the count
    // is read.
    dl_live_stop_slots(live, 15000);
    ASSERT_EQ(1u, av.count());
    EXPECT_EQ(bytes({4}), av.calls()[0].bytes);
}

TEST_F(LiveDecode, ChannelsInLossReachNothing)
{
    // Each of the three event masks with bit 9 set keeps slot 9's frames from the callback.
    for (int mask : {LIVE_EV4, LIVE_EV6, LIVE_EV7}) {
        SCOPED_TRACE(mask);
        CJumpClock clock;
        pelvar_live_set_dec_mode(m_handle, 1);
        live->event_mask[mask] = 1u << 9;
        ASSERT_EQ(0, dl_live_start_slot(live, 9, 2, 0));
        queueFrame(live, 9, kDate, kTen, true, bytes({1}));
        queueFrame(live, 9, kDate, kTen + 40, false, bytes({2}));
        ASSERT_TRUE(waitTaken(live, 9, kTen + 40));
        dl_live_stop_slots(live, 15000);
        EXPECT_EQ(0u, av.count());
        // The mask and anchor are put back so the next mask starts from the same state.
        live->event_mask[mask] = 0;
        dl_live_reset_anchor(live);
    }
}

// Mode 0 decodes frames before the callback. Each picture must match the reference decoder plane
// by plane; flush collects the pictures the reference held back, so both sides have one picture
// per frame.
TEST_F(LiveDecode, DecodedPicturesEqualTheReferenceDecoder)
{
    CJumpClock clock;
    std::vector<bool> idr;
    const auto frames = stream(24, &idr);
    CAvDecoder reference;
    std::vector<Planes> expected;
    for (const auto& f : frames)
        ASSERT_TRUE(reference.decode(f, expected));
    reference.flush(expected);
    ASSERT_EQ(frames.size(), expected.size());

    pelvar_live_set_dec_mode(m_handle, 0);
    ASSERT_EQ(0, dl_live_start_slot(live, 2, 0, 0));
    for (size_t i = 0; i < frames.size(); ++i)
        queueFrame(live, 2, kDate, kTen + 40 * static_cast<int>(i), idr[i], frames[i]);
    ASSERT_TRUE(av.waitCount(frames.size()));
    const std::vector<AvCall> calls = av.calls();
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(calls[i].hasPicture && calls[i].hasFrame);
        EXPECT_EQ(2, calls[i].channel);
        EXPECT_EQ(expected[i].width, calls[i].width);
        EXPECT_EQ(expected[i].height, calls[i].height);
        // The device gave no size: the frame takes the picture's.
        EXPECT_EQ(expected[i].width, calls[i].frame.width);
        EXPECT_EQ(expected[i].height, calls[i].frame.height);
        EXPECT_TRUE(expected[i].y == calls[i].y && expected[i].u == calls[i].u &&
                    expected[i].v == calls[i].v);
    }
}

// Frame 3 is cut in half. The slot's decoder restarts, and frames 3 to 9 yield no picture until
// the key frame at 10, so six calls arrive, checked by their times and luma planes.
TEST_F(LiveDecode, BadFrameRestartsTheDecoderUntilTheNextKeyFrame)
{
    CJumpClock clock;
    std::vector<bool> idr;
    const auto frames = stream(13, &idr); // key frames at 0 and 10
    ASSERT_TRUE(idr[0] && idr[10] && !idr[3]);
    CAvDecoder reference;
    std::vector<Planes> expected;
    for (const auto& f : frames)
        ASSERT_TRUE(reference.decode(f, expected));
    reference.flush(expected);

    pelvar_live_set_dec_mode(m_handle, 0);
    ASSERT_EQ(0, dl_live_start_slot(live, 0, 2, 0));
    for (int i = 0; i < 13; ++i) {
        std::vector<uint8_t> data = frames[i];
        if (i == 3)
            data.resize(data.size() / 2); // a slice cut short
        queueFrame(live, 0, kDate, kTen + 40 * i, idr[i], data);
    }
    const std::vector<int> shown = {0, 1, 2, 10, 11, 12};
    ASSERT_TRUE(av.waitCount(shown.size()));
    ASSERT_TRUE(waitTaken(live, 0, kTen + 40 * 12));
    dl_live_stop_slots(live, 15000);
    const std::vector<AvCall> calls = av.calls();
    ASSERT_EQ(shown.size(), calls.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i]);
        EXPECT_EQ(kTen + 40 * shown[i],
                  calls[i].time.hour * 3600000 + calls[i].time.minute * 60000 +
                      calls[i].time.second * 1000 + calls[i].time.millisecond);
        EXPECT_TRUE(expected[shown[i]].y == calls[i].y);
    }
}

// The slot thread creates a decoder without any frame queued; with the decode-instance flag set,
// hiding the channel deletes it, as the captured codec log line shows.
TEST_F(LiveDecode, HiddenChannelLosesItsDecoderWithTheDecodeInstanceFlag)
{
    pelvar_live_set_dec_mode(m_handle, 0);
    pelvar_live_decode_instance(m_handle, 1);
    ASSERT_EQ(0, dl_live_start_slot(live, 5, 0, 0));
    live_slot_t& s = live->slot[5];
    // s.decoder is set and cleared by the slot thread, so it is read under that thread's lock.
    auto decoder = [&s] {
        hnq_thread_lock(s.thread);
        hnq_codec_t* d = s.decoder;
        hnq_thread_unlock(s.thread);
        return d;
    };
    // One deadline covers all three polling loops below.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!decoder() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(nullptr, decoder());

    ::testing::internal::CaptureStdout();
    live->show_mask = ~(1u << 5);
    while (decoder() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, decoder());
    EXPECT_THAT(printed, ::testing::HasSubstr("[codec] hnq_codec_delete: 05 \n"));

    // Without the flag a hidden channel keeps it.
    pelvar_live_decode_instance(m_handle, 0);
    live->show_mask = 0xFFFFFFFF;
    while (!decoder() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(nullptr, decoder());
    live->show_mask = ~(1u << 5);
    // 200 ms hidden without the flag must leave the decoder in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(nullptr, decoder());
}

// With G.711 at 8000 Hz, 160 bytes of 0xFF decode to 160 silent samples (320 bytes) and 80 bytes
// of 0x00 to -32124 each, the µ-law values. The reported channel 1 is the trailing argument given
// to queueFrame.
TEST_F(LiveDecode, AudioIsDecodedAndDeliveredWithItsChannelInBothModes)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        CJumpClock clock;
        // Each mode has its own log, so call indices restart at 0.
        CAvLog log;
        pelvar_live_set_av_cb(m_handle, CAvLog::callback, &log);
        pelvar_live_set_dec_mode(m_handle, mode);
        live->caps_audio_rate = 8000;
        ASSERT_EQ(0, dl_live_start_slot(live, live_limits::kAudioSlot, HNQ_CODEC_G711, 0));
        queueFrame(live, live_limits::kAudioSlot, kDate, kTen, false,
                   std::vector<uint8_t>(160, 0xFF), 1);
        queueFrame(live, live_limits::kAudioSlot, kDate, kTen + 20, false,
                   std::vector<uint8_t>(80, 0x00), 1);
        ASSERT_TRUE(log.waitCount(2));
        const std::vector<AvCall> calls = log.calls();
        EXPECT_EQ(1, calls[0].channel);
        EXPECT_TRUE(calls[0].hasAudio && !calls[0].hasFrame && !calls[0].hasPicture);
        EXPECT_EQ(1, calls[0].audio.channels);
        EXPECT_EQ(8000, calls[0].audio.rate);
        EXPECT_EQ(320, calls[0].audio.length);
        EXPECT_EQ(std::vector<int16_t>(160, 0), calls[0].samples);
        EXPECT_EQ(std::vector<int16_t>(80, -32124), calls[1].samples);
        EXPECT_EQ(20, calls[1].time.millisecond);
        // The slots are stopped so the audio slot can be started again in the next mode.
        dl_live_stop_slots(live, 15000);
    }
}

// Started with codec 0, the audio slot's thread ends on its own and delivers nothing for the
// queued frame.
TEST_F(LiveDecode, AudioThreadWithoutDecoderEndsAndStaysSilent)
{
    ASSERT_EQ(0, dl_live_start_slot(live, live_limits::kAudioSlot, 0, 0));
    queueFrame(live, live_limits::kAudioSlot, kDate, kTen, false, bytes({1, 2}), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Slot 32 is the audio slot, the same index the stop test gives G.711.
    while (hnq_thread_running(live->slot[32].thread) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0, hnq_thread_running(live->slot[32].thread));
    EXPECT_EQ(0u, av.count());
}

// Each round starts all slots, one thread apiece, and pelvar_live_stop must end every thread and
// leave each slot without thread or queue; the second round shows the handle starts again after a
// stop.
TEST(LiveDecodeStop, AllSlotThreadsEndInStopAndTheHandleStartsAgain)
{
    void* h = pelvar_live_new(1, 0);
    pelvar_live_t* live = dl_live_check(h);
    const int before = hnq_thread_live_count();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < live_limits::kSlots; ++i)
            ASSERT_EQ(0, dl_live_start_slot(live, i, i == 32 ? HNQ_CODEC_G711 : 2, 0));
        EXPECT_EQ(before + live_limits::kSlots, hnq_thread_live_count());
        queueFrame(live, 3, kDate, kTen, true, std::vector<uint8_t>(10, 1));
        EXPECT_EQ(0, pelvar_live_stop(h));
        EXPECT_EQ(before, hnq_thread_live_count());
        for (const live_slot_t& s : live->slot) {
            EXPECT_EQ(nullptr, s.thread);
            EXPECT_EQ(nullptr, s.head);
            EXPECT_EQ(0, s.length.load());
        }
    }
    // A slot started again while its earlier thread still runs gets that thread ended first.
    ASSERT_EQ(0, dl_live_start_slot(live, 0, 2, 0));
    ASSERT_EQ(0, dl_live_start_slot(live, 0, 2, 0));
    EXPECT_EQ(before + 1, hnq_thread_live_count());
    EXPECT_EQ(0, pelvar_live_delete(h));
    EXPECT_EQ(before, hnq_thread_live_count());
}

// The callback is held on its first call, so delete gives up the stuck thread after about two
// seconds; once released, that thread ends and makes no second call.
TEST(LiveDecodeStop, ThreadStuckInTheCallbackIsGivenUpAndCallsBackNoMore)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        const int before = hnq_thread_live_count();
        CAvLog av;
        void* h = pelvar_live_new(1, 0);
        pelvar_live_t* live = dl_live_check(h);
        pelvar_live_set_av_cb(h, CAvLog::callback, &av);
        pelvar_live_set_dec_mode(h, mode);
        // Buffering 0 lets frames go out without the 500 ms presentation hold.
        pelvar_live_set_buffering(h, 0);
        dl_live_reset_anchor(live);
        std::vector<bool> idr;
        const auto frames = stream(3, &idr);
        ASSERT_EQ(0, dl_live_start_slot(live, 1, 2, 0));
        av.hold(true);
        for (int i = 0; i < 3; ++i)
            queueFrame(live, 1, kDate, kTen + 40 * i, idr[i], frames[i]);
        ASSERT_TRUE(av.waitCount(1));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, pelvar_live_delete(h)); // gives the stuck thread up after its wait
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
        EXPECT_EQ(before + 1, hnq_thread_live_count());
        av.hold(false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (hnq_thread_live_count() != before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(before, hnq_thread_live_count());
        EXPECT_EQ(1u, av.count());
    }
}

// Codes 0–15 read as channel files, 16–31 as sensors, 32 on as motion and 48–63 as text input,
// each numbered from 1. Code 66 is input 3, read as VideoIn or VideoLoss by videoIn. Any code
// without a text reads as Type: and its upper-case hexadecimal, -1 as its 32-bit form.
TEST(LiveLogText, CodesReadAsTexts)
{
    struct Case
    {
        int code;
        int videoIn;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "Ch1 File"},
        {15, 0, "Ch16 File"},
        {16, 0, "Sensor1"},
        {31, 0, "Sensor16"},
        {32, 0, "Motion1"},
        {48, 0, "Ch1 Textin"},
        {63, 0, "Ch16 Textin"},
        {66, 1, "VideoIn3"},
        {66, 0, "VideoLoss3"},
        {80, 0, "DVR Power On"},
        {81, 0, "DVR Power Off"},
        {82, 0, "Network Setup"},
        {83, 0, "Type:0x53"},
        {84, 0, "Type:0x54"},
        {85, 0, "HDD Fsck"},
        {89, 0, "New Time"},
        {0x1010, 0, "Abnormal Reset"},
        {0x2002, 0, "Auto-Out"},
        {0x6001, 0, "PTZ Exit"},
        {0x7000, 0, "Network Connect"},
        {0x7001, 0, "Type:0x7001"},
        {0x7002, 0, "Network Upgrade"},
        {5, 0, "Ch6 File"},
        {-1, 0, "Type:0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        char buf[64];
        dl_live_log_text(c.code, c.videoIn, buf, sizeof buf);
        EXPECT_STREQ(c.text, buf) << c.code;
    }
}

} // namespace
