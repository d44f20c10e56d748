// The decode item with a scripted decoder, exporter and clocks: queue policy through the item,
// pacing against the playback clock, pause/resume of a playback source, decoder re-creation,
// statistics, recording durations and the picture handed to the cell. Then the real decoder and
// MP4 exporter, checked by ffmpeg and ffprobe.
#include "media/VideoDecodeItem.h"

#include "media/DecodeLimits.h"
#include "media/H264Nal.h"

#include "media/FakeScreenManager.h"
#include "media/MediaFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace pt = boost::posix_time;

// makeFrame packs this into the date and the time 100000 that the picture test checks; framesOf
// builds its frame times from it the same way.
const pt::ptime kBase(boost::gregorian::date(2024, 3, 15), pt::hours(10));

// Waits for a condition that another thread makes true; fails after 15 s.
bool waitUntil(const std::function<bool()>& done)
{
    // 15000 sleeps of at least 1 ms each, so the bound is 15 s or more. The last call to done()
    // catches a condition that became true during the final sleep.
    for (int i = 0; i < 15000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// A decoder that turns a frame {start code, tag, ...} into a width x height picture filled
// with the tag; the tag 0xEE gives no picture.
struct CODECLOG
{
    // The codec never increments created itself. Only the factory lambdas that count it do, so a
    // codec built by an uncounting factory leaves it untouched. decodedTags sits behind lock
    // because Decode runs on the item's thread while the test reads the log.
    std::atomic<int> created{0};
    std::atomic<int> closed{0};
    std::mutex lock;
    std::vector<int> decodedTags;
};

// Decode reads the byte after the 4-byte start code as the frame's tag, or -1 when there is none.
// It always reports the codec's own width x height, whatever size the frame claims.
class CScriptedCodec : public IVCodec
{
public:
    CScriptedCodec(CODECLOG* log, int width, int height)
        : m_log(log), m_width(width), m_height(height)
    {
    }
    // Only flag 0 opens; any other flag makes Open fail.
    bool Open(int flag) override { return flag == 0; }
    bool Close() override
    {
        ++m_log->closed;
        return true;
    }
    bool Decode(DECODEVFRAME* f) override
    {
        const int tag = f->length > 4 ? f->data[4] : -1;
        {
            std::lock_guard<std::mutex> guard(m_log->lock);
            m_log->decodedTags.push_back(tag);
        }
        // A successful Decode that leaves gotPicture unset. StatisticsAndFramesWithoutPicture
        // relies on this to check that such a frame neither shows a picture nor moves the
        // statistics.
        if (tag == 0xEE)
            return true;
        // m_picture is a member, so planes[0] stays valid after Decode returns, until the next
        // Decode refills it. Every byte is the tag, so tags() can read pixel 0 back as the frame's
        // tag. With 8x4 that is 128 bytes.
        m_picture.assign(size_t(m_width) * m_height * 4, static_cast<unsigned char>(tag));
        f->planes[0] = m_picture.data();
        f->lineSizes[0] = m_width * 4;
        f->width = m_width;
        f->outputHeight = m_height;
        // Half the output height: with 8x4 the picture test expects decodedHeight 2.
        f->decodedHeight = m_height / 2;
        f->gotPicture = 1;
        return true;
    }

private:
    CODECLOG* m_log;
    int m_width, m_height;
    std::vector<unsigned char> m_picture;
};

// Keeps every WriteFrame attempt, failed ones included, so RecordingDurations can compare the
// durations of all attempts in order.
struct EXPORTLOG
{
    std::mutex lock;
    struct Written
    {
        int tag, duration, width, height, length;
        bool ok;
    };
    std::vector<Written> frames;
    std::vector<int> failTags; // WriteFrame fails for these
    int brokenFrom = -1;       // WriteFailed once a frame with this tag was written
    int closes = 0;
};

class CScriptedExport : public IExport
{
public:
    explicit CScriptedExport(EXPORTLOG* log) : m_log(log) {}
    bool SetFileName(const EXPORTPARAM* p) override
    {
        // The exporter counts as open only when the item asks for the MP4 frame rate from
        // DecodeLimits.
        m_open = p->frameRate == DecodeLimits::kMp4FrameRate;
        return true;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> guard(m_log->lock);
        ++m_log->closes;
        m_open = false;
    }
    bool WriteFrame(const EXPORTFRAME* f) override
    {
        std::lock_guard<std::mutex> guard(m_log->lock);
        // The tag sits at the same place the codec reads it. The frame is logged before the
        // failure checks, so a failing frame still appears in frames.
        const int tag = f->data[4];
        const bool ok =
            std::find(m_log->failTags.begin(), m_log->failTags.end(), tag) == m_log->failTags.end();
        m_log->frames.push_back({tag, f->duration, f->width, f->height, f->length, ok});
        // m_broken sticks. Once the brokenFrom tag has been written, that write and every later
        // one return false, and WriteFailed reports true until a new exporter is made.
        m_broken = m_broken || (m_log->brokenFrom >= 0 && tag == m_log->brokenFrom);
        return ok && !m_broken;
    }
    bool WriteFailed() const override { return m_broken; }
    bool IsOpen() override { return m_open; }
    int64_t GetFileSize() override { return 0; }

private:
    EXPORTLOG* m_log;
    bool m_open = false;
    bool m_broken = false;
};

// The site's playback clock, with a count of reads so a test can tell a held frame was
// looked at again.
struct PLAYCLOCK
{
    // reads is counted before the lock and is atomic, so tests can poll it without locking. A test
    // snapshots it and waits for more than 5 further reads as evidence that the item's thread
    // keeps revisiting a held frame.
    std::mutex lock;
    pt::ptime value;
    std::atomic<int> reads{0};
    pt::ptime get()
    {
        ++reads;
        std::lock_guard<std::mutex> guard(lock);
        return value;
    }
    void set(const pt::ptime& t)
    {
        std::lock_guard<std::mutex> guard(lock);
        value = t;
    }
};

// Each frame is 8 bytes: start code, tag, 1, 2, 3. That gives RecordingDurations its length 8 and
// the statistics test its 64 bits per picture. A special time, such as pt::ptime(), leaves date,
// time and msec as READVSTREAM() sets them; the unset-clock test uses this for a frame that is not
// paced.
READVSTREAM* makeFrame(int tag, const pt::ptime& time, int width = 704, int height = 480,
                       bool key = false)
{
    auto* f = new READVSTREAM();
    static const unsigned char head[] = {0, 0, 0, 1};
    f->length = 4 + 1 + 3;
    f->data = new unsigned char[f->length]{
        head[0], head[1], head[2], head[3], static_cast<unsigned char>(tag), 1, 2, 3};
    // The frame owns its bytes. The borrowed frame in StoppedItemFreesFramesAndRestarts leaves
    // this unset.
    f->ownsData = 1;
    f->width = width;
    f->height = height;
    f->keyFrame = key ? 1 : 0;
    if (!time.is_special()) {
        const auto d = time.date();
        const auto tod = time.time_of_day();
        // Packed as YYYYMMDD and HHMMSS, so 10:00:00 gives 100000. fractional_seconds counts
        // microseconds at boost's default resolution, so kBase + 40 ms gives msec 40.
        f->date = d.year() * 10000 + d.month() * 100 + d.day();
        f->time = tod.hours() * 10000 + tod.minutes() * 100 + tod.seconds();
        f->msec = static_cast<int>(tod.fractional_seconds() / 1000);
    }
    return f;
}

class VideoDecodeItemTest : public ::testing::Test
{
protected:
    VideoDecodeItemTest() : item(3)
    {
        // Every codec is 8x4 regardless of the frame's size, which is why each test expects 8x4
        // pictures, and codecs.created counts each creation.
        item.SetCodecFactory([this] {
            ++codecs.created;
            return std::make_unique<CScriptedCodec>(&codecs, 8, 4);
        });
        item.SetExportFactory([this] { return std::make_unique<CScriptedExport>(&exports); });
        // now is read as milliseconds since steady_clock's epoch, starting at 1000 s. A test
        // advances time by adding milliseconds, as the statistics test's now += 2000 does.
        item.SetClock([this] { return std::chrono::steady_clock::time_point(now.load() * 1ms); });
        item.SetPollInterval(1ms);
        item.SetScreenManager(&screen);
        // The pause or resume events are kept under flowLock because flowEvents reads them from
        // the test thread.
        item.SetFlowCallback([this](bool pause) {
            std::lock_guard<std::mutex> guard(flowLock);
            flow.push_back(pause ? "pause" : "resume");
        });
    }
    // Stopping here ends the item's thread before any member it calls back into is destroyed.
    // Declaring item last also destroys it first.
    ~VideoDecodeItemTest() override
    {
        item.RequestStop();
        item.Stop();
    }
    void start()
    {
        // The getter and setter both go to the shared PLAYCLOCK; the setter is how the item starts
        // an unset clock in UnsetClockIsStartedByTheFirstFrame.
        item.Start([this] { return clock.get(); }, [this](const pt::ptime& t) { clock.set(t); });
    }
    std::vector<int> tags()
    {
        std::vector<int> out;
        // An empty picture reads as -1, so it cannot be mistaken for a tag.
        for (const auto& p : screen.Pictures())
            out.push_back(p.pixels.empty() ? -1 : p.pixels[0]);
        return out;
    }
    std::vector<std::string> flowEvents()
    {
        std::lock_guard<std::mutex> guard(flowLock);
        return flow;
    }

    CODECLOG codecs;
    EXPORTLOG exports;
    PLAYCLOCK clock;
    std::atomic<long long> now{1000000};
    CFakeScreenManager screen;
    std::mutex flowLock;
    std::vector<std::string> flow;
    CVideoDecodeItem item;
};

// Pause holds every frame, so the live queue fills exactly as the drop policy says.
TEST_F(VideoDecodeItemTest, PausedItemKeepsSixtyLiveFramesAndRestartsAtAKeyFrame)
{
    item.SetPlayback(true);
    item.SetPlayMode(PLAYMODE_PAUSE);
    clock.set(kBase);
    start();
    // 61 frames, tags 0..60, 40 ms apart; the clock stays at kBase and the mode is pause.
    for (int i = 0; i < 61; ++i)
        item.PushLiveFrame(makeFrame(i, kBase + pt::milliseconds(40 * i)));
    EXPECT_EQ(item.QueuedFrames(), 60) << "the 60th kept, the 61st dropped";
    EXPECT_TRUE(item.IsDropping());
    // Snapshot of the clock's reads: more than 5 further reads show the paused item polled without
    // consuming.
    const int reads = clock.reads;
    ASSERT_TRUE(waitUntil([&] { return clock.reads > reads + 5; }));
    EXPECT_EQ(screen.Pictures().size(), 0u) << "pause consumes nothing";
    EXPECT_EQ(item.QueuedFrames(), 60);

    // Play on: the queue drains in order; a key frame pushed once fewer than 30 wait is taken.
    item.SetPlayMode(PLAYMODE_FORWARD);
    // An hour ahead of every queued frame, so each one is due at once.
    clock.set(kBase + pt::hours(1));
    ASSERT_TRUE(waitUntil([&] { return item.QueuedFrames() == 0; }));
    // Expected tags skip 100. After the drop, the non-key frame 100 is discarded, the key frame
    // 101 restarts the stream, and 102 follows it.
    item.PushLiveFrame(makeFrame(100, kBase + pt::hours(1)));
    item.PushLiveFrame(makeFrame(101, kBase + pt::hours(1), 704, 480, true));
    item.PushLiveFrame(makeFrame(102, kBase + pt::hours(1)));
    ASSERT_EQ(screen.WaitPictures(62), 62u);
    std::vector<int> expected;
    for (int i = 0; i < 60; ++i)
        expected.push_back(i);
    expected.push_back(101);
    expected.push_back(102);
    EXPECT_EQ(tags(), expected);
    EXPECT_FALSE(item.IsDropping());
}

TEST_F(VideoDecodeItemTest, FramesAreHeldUntilThePlaybackClockReachesThem)
{
    // In forward modes a frame ahead of the clock by heldLeadMs must wait and is decoded at
    // dueLeadMs; backward modes mirror this with the frame behind the clock. So the forward bound
    // lies between 200 and 300 ms, and the step bound between 30 and 60 ms.
    struct
    {
        const char* name;
        int mode;
        long long heldLeadMs; // frame time minus clock while the frame must wait
        long long dueLeadMs;  // ... once it must be decoded
    } cases[] = {
        {"forward", PLAYMODE_FORWARD, 300, 200},
        {"step forward", PLAYMODE_STEP_FORWARD, 60, 30},
        {"backward", PLAYMODE_BACKWARD, -300, -200},
        {"step backward", PLAYMODE_STEP_BACKWARD, -60, -30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeScreenManager cell;
        CVideoDecodeItem paced(0);
        // A factory that does not count creations, so these items leave codecs.created as it was.
        paced.SetCodecFactory([this] { return std::make_unique<CScriptedCodec>(&codecs, 8, 4); });
        paced.SetPollInterval(1ms);
        paced.SetScreenManager(&cell);
        paced.SetPlayback(true);
        paced.SetPlayMode(c.mode);
        const pt::ptime frameTime = kBase + pt::seconds(30);
        clock.set(frameTime - pt::milliseconds(c.heldLeadMs));
        paced.Start([this] { return clock.get(); }, [this](const pt::ptime& t) { clock.set(t); });
        paced.PushLiveFrame(makeFrame(7, frameTime));
        // Once GetNextTime reports the frame's time, the item has queued the frame and is holding
        // it.
        ASSERT_TRUE(waitUntil([&] { return paced.GetNextTime() == frameTime; }));
        const int reads = clock.reads;
        ASSERT_TRUE(waitUntil([&] { return clock.reads > reads + 5; }));
        EXPECT_EQ(cell.Pictures().size(), 0u) << "decoded ahead of the clock";
        EXPECT_EQ(paced.QueuedFrames(), 1);
        // The base time stays special until a picture has been shown.
        EXPECT_TRUE(paced.GetBaseTime().is_special());

        // Moving the clock to the due lead must release the frame without another push.
        clock.set(frameTime - pt::milliseconds(c.dueLeadMs));
        ASSERT_EQ(cell.WaitPictures(1), 1u);
        ASSERT_TRUE(waitUntil([&] { return paced.QueuedFrames() == 0; }));
        EXPECT_EQ(paced.GetBaseTime(), frameTime);
        paced.RequestStop();
        paced.Stop();
    }
}

TEST_F(VideoDecodeItemTest, UnsetClockIsStartedByTheFirstFrame)
{
    item.SetPlayback(true);
    // The clock is still a default, special ptime here, so the first frame must set it through the
    // setter passed to Start.
    start();
    const pt::ptime t = kBase + pt::minutes(5);
    item.PushLiveFrame(makeFrame(1, t));
    ASSERT_EQ(screen.WaitPictures(1), 1u);
    EXPECT_EQ(clock.get(), t);
    // Frames without a valid date are not paced: shown at once, clock untouched.
    item.PushLiveFrame(makeFrame(2, pt::ptime()));
    ASSERT_EQ(screen.WaitPictures(2), 2u);
    EXPECT_EQ(clock.get(), t);
}

// Playback frames are never dropped: a full queue pauses the source, and the decoder's
// progress resumes it, once each, with every frame shown in order.
TEST_F(VideoDecodeItemTest, PlaybackSourceIsPausedAndResumed)
{
    item.SetPlayback(true);
    item.SetPlayMode(PLAYMODE_FORWARD);
    clock.set(kBase);
    start();
    // Everything after the first frame lies beyond the clock and waits.
    for (int i = 0; i < 80; ++i)
        item.PushPlaybackFrame(makeFrame(i, kBase + pt::seconds(10) + pt::milliseconds(40 * i)));
    // The first flow event must be a pause, with all 80 frames still queued: the playback queue
    // drops nothing.
    ASSERT_TRUE(waitUntil([&] { return !flowEvents().empty(); }));
    EXPECT_EQ(item.GetNextTime(), kBase + pt::seconds(10));
    EXPECT_EQ(item.QueuedFrames(), 80);
    EXPECT_EQ(flowEvents(), std::vector<std::string>{"pause"});

    // An hour ahead, so all 80 frames become due and drain in order. The drain is what triggers
    // the single resume.
    clock.set(kBase + pt::hours(1));
    ASSERT_EQ(screen.WaitPictures(80), 80u);
    std::vector<int> expected(80);
    for (int i = 0; i < 80; ++i)
        expected[i] = i;
    EXPECT_EQ(tags(), expected);
    ASSERT_TRUE(waitUntil([&] { return item.QueuedFrames() == 0; }));
    EXPECT_EQ(flowEvents(), (std::vector<std::string>{"pause", "resume"}));

    // Cleared while the source is paused (a time go-to): the source is let go on at once.
    clock.set(kBase);
    for (int i = 0; i < 60; ++i)
        item.PushPlaybackFrame(makeFrame(i, kBase + pt::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return flowEvents().size() == 3; }));
    item.ClearQueue();
    ASSERT_TRUE(waitUntil([&] { return flowEvents().size() == 4; }));
    EXPECT_EQ(flowEvents(), (std::vector<std::string>{"pause", "resume", "pause", "resume"}));
    // Cleared frames are never shown; the count stays at the first round's 80.
    EXPECT_EQ(screen.Pictures().size(), 80u);
}

TEST_F(VideoDecodeItemTest, DecoderIsRecreatedOnASizeChangeOnly)
{
    start();
    // Decoders are created at frames 0, 2 and 4, where the size differs from the one before, and
    // reused at frames 1 and 3. That gives 3 creations and 2 closes of the replaced ones.
    const int sizes[][2] = {{704, 480}, {704, 480}, {352, 240}, {352, 240}, {704, 480}};
    for (int i = 0; i < 5; ++i)
        item.PushLiveFrame(makeFrame(i, pt::ptime(), sizes[i][0], sizes[i][1]));
    ASSERT_EQ(screen.WaitPictures(5), 5u);
    EXPECT_EQ(codecs.created, 3);
    EXPECT_EQ(codecs.closed, 2);

    // A source that reports no size at all still gets one decoder.
    CVideoDecodeItem unsized(0);
    CFakeScreenManager cell;
    CODECLOG log;
    unsized.SetCodecFactory([&log] {
        ++log.created;
        return std::make_unique<CScriptedCodec>(&log, 8, 4);
    });
    unsized.SetScreenManager(&cell);
    unsized.Start({}, {});
    for (int i = 0; i < 3; ++i)
        unsized.PushLiveFrame(makeFrame(i, pt::ptime(), 0, 0));
    ASSERT_EQ(cell.WaitPictures(3), 3u);
    EXPECT_EQ(log.created, 1);
    unsized.RequestStop();
    unsized.Stop();
}

TEST_F(VideoDecodeItemTest, PictureCarriesFrameCellAndPtzState)
{
    struct
    {
        bool frameBit;
        unsigned char fromStatus, ptzBefore;
        bool pictureBit;
        unsigned char ptzAfter;
    } cases[] = {
        {true, 0, 0, true, 1},  {true, 1, 0, true, 1},   {false, 0, 1, false, 0},
        {false, 1, 1, true, 1}, {false, 1, 0, false, 0},
    };
    CELLDECODEINFO cell;
    cell.brightness = 61;
    cell.contrast = 42;
    cell.hue = 33;
    cell.saturation = 70;
    cell.deinterlace = 1;
    item.SetCellInfo(&cell);
    // The 5 must come back as the picture's decodeOption.
    item.SetDecodeOption(true, 5);
    start();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        cell.ptzFromStatus = c.fromStatus;
        cell.ptz = c.ptzBefore;
        READVSTREAM* f = makeFrame(n, kBase);
        // The low byte 0x11 must pass through unchanged, as checked after the push.
        f->statusBits = 0x11 | (c.frameBit ? READVSTREAM::kStatusPtz : 0u);
        // The picture's screen must come from the frame, 9, not from the item's constructor
        // argument.
        f->screenIndex = 9;
        f->caption1 = "Gate";
        ++n;
        item.PushLiveFrame(f);
        ASSERT_EQ(screen.WaitPictures(n), size_t(n));
        const auto p = screen.Pictures().back();
        // The bit the table calls pictureBit.
        EXPECT_EQ((p.fields.status & 0x40000000) != 0, c.pictureBit);
        EXPECT_EQ(p.fields.status & 0xFF, 0x11);
        EXPECT_EQ(cell.ptz, c.ptzAfter);
        EXPECT_EQ(p.fields.screen, 9);
        EXPECT_EQ(p.fields.date, 20240315);
        EXPECT_EQ(p.fields.time, 100000);
        EXPECT_EQ(p.caption1, "Gate");
        EXPECT_EQ(p.caption2, "") << "an empty caption is handed as empty text";
        // Size comes from the decoder's 8x4 output, not from the frame's 704x480; decodedHeight is
        // the codec's half height.
        EXPECT_EQ(p.fields.width, 8);
        EXPECT_EQ(p.fields.height, 4);
        EXPECT_EQ(p.fields.decodedHeight, 2);
        EXPECT_EQ(p.fields.decodeOption, 5);
        EXPECT_EQ(p.fields.brightness, 61);
        EXPECT_EQ(p.fields.contrast, 42);
        EXPECT_EQ(p.fields.hue, 33);
        EXPECT_EQ(p.fields.saturation, 70);
        EXPECT_EQ(p.fields.deinterlace, 1);
        EXPECT_EQ(p.fields.videoLoss, 0);
    }
}

TEST_F(VideoDecodeItemTest, APicturesTimeIsKnownWhenThePictureShows)
{
    // Whoever sees a picture asks for its time (a recording is named after it): the item
    // must already report that picture's time, not the one before or none.
    std::vector<pt::ptime> seen;
    // Runs whenever the fake manager receives a picture and records the item's base time at that
    // moment.
    screen.onPicture = [&](const SCREENPICTURE&) { seen.push_back(item.GetBaseTime()); };
    start();
    for (int i = 0; i < 3; ++i)
        item.PushLiveFrame(makeFrame(i, kBase + pt::seconds(i)));
    ASSERT_EQ(screen.WaitPictures(3), 3u);
    // Stop ends the item's thread, so seen is no longer written once it is compared.
    item.Stop();
    const std::vector<pt::ptime> expected = {kBase, kBase + pt::seconds(1), kBase + pt::seconds(2)};
    EXPECT_EQ(seen, expected);
}

TEST_F(VideoDecodeItemTest, StatisticsAndFramesWithoutPicture)
{
    start();
    item.ResetStatistics();
    item.PushLiveFrame(makeFrame(1, kBase)); // 0 ms after the reset: counted over 1 s
    ASSERT_EQ(screen.WaitPictures(1), 1u);
    auto p = screen.Pictures().back().fields;
    // One picture at 0 ms is counted over a 1 s minimum: 1 fps, and 8 bytes x 8 bits = 64 bit/s.
    EXPECT_FLOAT_EQ(p.fps, 1.0f);
    EXPECT_FLOAT_EQ(p.bitrate, 8 * 8.0f);

    // A frame without a picture changes nothing; then 49 more pictures over 2 s.
    item.PushLiveFrame(makeFrame(0xEE, kBase));
    // Two seconds pass before the next 49 pictures.
    now += 2000;
    for (int i = 0; i < 49; ++i)
        item.PushLiveFrame(makeFrame(2, kBase));
    ASSERT_EQ(screen.WaitPictures(50), 50u);
    ASSERT_TRUE(waitUntil([&] { return item.QueuedFrames() == 0; }));
    p = screen.Pictures().back().fields;
    // 50 pictures over 2 s give 25 fps, and 50 x 64 bits / 2 s gives 1600 bit/s. The 0xEE frame
    // adds to neither count.
    EXPECT_FLOAT_EQ(p.fps, 25.0f);
    EXPECT_FLOAT_EQ(p.bitrate, 50 * 8 * 8.0f / 2.0f);
    float fps = 0, bitrate = 0;
    item.GetStatistics(&fps, &bitrate);
    EXPECT_FLOAT_EQ(fps, 25.0f);
    EXPECT_EQ(screen.Pictures().size(), 50u) << "the frame without a picture was shown";
}

TEST_F(VideoDecodeItemTest, RecordingDurations)
{
    struct
    {
        const char* name;
        int mode;
        bool pacing;
        std::vector<long long> offsetsMs; // frame times from kBase
        std::vector<int> failTags;
        std::vector<int> durations; // of every write attempt, in order
    } cases[] = {
        {"forward", PLAYMODE_FORWARD, false, {0, 40, 80, 200}, {}, {0, 40, 40, 120}},
        {"a failed write restarts timing",
         PLAYMODE_FORWARD,
         false,
         {0, 40, 80, 120},
         {1},
         {0, 40, 0, 40}},
        {"backward playback counts backwards",
         PLAYMODE_BACKWARD,
         true,
         {400, 360, 320},
         {},
         {0, 40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPORTLOG log;
        log.failTags = c.failTags;
        CFakeScreenManager cell;
        CVideoDecodeItem rec(1);
        rec.SetCodecFactory([this] { return std::make_unique<CScriptedCodec>(&codecs, 8, 4); });
        rec.SetExportFactory([&log] { return std::make_unique<CScriptedExport>(&log); });
        rec.SetPollInterval(1ms);
        rec.SetScreenManager(&cell);
        rec.SetPlayback(c.pacing);
        rec.SetPlayMode(c.mode);
        clock.set(kBase);
        rec.Start([this] { return clock.get(); }, [this](const pt::ptime& t) { clock.set(t); });
        // Succeeds only if the item asks the scripted exporter for DecodeLimits' MP4 frame rate.
        ASSERT_TRUE(rec.StartMP4("clip.mp4"));
        EXPECT_TRUE(rec.IsRecording());
        for (size_t i = 0; i < c.offsetsMs.size(); ++i)
            rec.PushLiveFrame(makeFrame(int(i), kBase + pt::milliseconds(c.offsetsMs[i])));
        ASSERT_EQ(cell.WaitPictures(c.offsetsMs.size()), c.offsetsMs.size());
        rec.StopMP4();
        EXPECT_FALSE(rec.IsRecording());
        std::vector<int> durations;
        for (const auto& w : log.frames) {
            durations.push_back(w.duration);
            EXPECT_EQ(w.width, 8);
            EXPECT_EQ(w.height, 4);
            // Width and height are the decoder's 8x4; length is makeFrame's 8 bytes.
            EXPECT_EQ(w.length, 8);
        }
        EXPECT_EQ(durations, c.durations);
        // StopMP4 closes the file exactly once.
        EXPECT_EQ(log.closes, 1);
        rec.RequestStop();
        rec.Stop();
    }
}

// A file that takes no more bytes (a full disk) ends the recording: closed once, nothing more
// handed to it, and the cell no longer shows it as recording; a new recording can start.
TEST_F(VideoDecodeItemTest, RecordingEndsWhenItsFileCannotBeWritten)
{
    EXPORTLOG log;
    // Tag 0 is written; tag 1 is logged and breaks the file; tags 2 and 3 must never reach the
    // exporter.
    log.brokenFrom = 1;
    item.SetExportFactory([&log] { return std::make_unique<CScriptedExport>(&log); });
    start();
    ASSERT_TRUE(item.StartMP4("clip.mp4"));
    for (int i = 0; i < 4; ++i)
        item.PushLiveFrame(makeFrame(i, kBase + pt::milliseconds(40 * i)));
    ASSERT_EQ(screen.WaitPictures(4), 4u) << "pictures go on showing";
    EXPECT_FALSE(item.IsRecording());
    {
        std::lock_guard<std::mutex> guard(log.lock);
        ASSERT_EQ(log.frames.size(), 2u);
        EXPECT_EQ(log.frames[1].tag, 1);
        EXPECT_EQ(log.closes, 1);
    }
    item.StopMP4(); // nothing left to close
    EXPECT_EQ(log.closes, 1);

    // The new recording gets a fresh CScriptedExport whose m_broken starts false, so tag 5 is
    // written and its StopMP4 makes the second close.
    log.brokenFrom = -1;
    ASSERT_TRUE(item.StartMP4("clip2.mp4"));
    item.PushLiveFrame(makeFrame(5, kBase + pt::milliseconds(200)));
    ASSERT_EQ(screen.WaitPictures(5), 5u);
    EXPECT_TRUE(item.IsRecording());
    item.StopMP4(); // before the log goes
    EXPECT_EQ(log.frames.size(), 3u);
    EXPECT_EQ(log.closes, 2);
}

TEST_F(VideoDecodeItemTest, StoppedItemFreesFramesAndRestarts)
{
    // Neither push may queue anything before Start; only tag 2 from the started item must show.
    item.PushLiveFrame(makeFrame(1, kBase)); // before Start: freed
    item.PushPlaybackFrame(makeFrame(1, kBase));
    start();
    item.PushLiveFrame(makeFrame(2, kBase));
    ASSERT_EQ(screen.WaitPictures(1), 1u);
    item.RequestStop();
    item.Stop();
    item.PushLiveFrame(makeFrame(3, kBase)); // after Stop: freed
    // A frame pushed after Stop leaves the queue empty.
    EXPECT_EQ(item.QueuedFrames(), 0);
    start();
    item.PushLiveFrame(makeFrame(4, kBase));
    ASSERT_EQ(screen.WaitPictures(2), 2u);
    EXPECT_EQ(tags(), (std::vector<int>{2, 4}));

    // A frame that only borrows its bytes is copied before the caller's buffer goes.
    std::vector<unsigned char> bytes{0, 0, 0, 1, 5, 9, 9, 9};
    auto* borrowed = new READVSTREAM();
    borrowed->data = bytes.data();
    borrowed->length = int(bytes.size());
    item.PushLiveFrame(borrowed);
    std::fill(bytes.begin(), bytes.end(), 0);
    ASSERT_EQ(screen.WaitPictures(3), 3u);
    EXPECT_EQ(tags().back(), 5);

    // An item dropped without RequestStop/Stop ends its thread itself.
    auto loose = std::make_unique<CVideoDecodeItem>(0);
    loose->SetCodecFactory([this] { return std::make_unique<CScriptedCodec>(&codecs, 8, 4); });
    loose->Start({}, {});
    loose->PushLiveFrame(makeFrame(6, kBase));
    loose.reset();
}

// ---------------------------------------------------------------------------------------------
// The real decoder and exporter.

class VideoDecodeItemRealTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body.
        if (!zux2test::haveFfmpeg())
            GTEST_SKIP() << "ffmpeg with libx264 is not installed";
        ASSERT_TRUE(m_dir.isValid());
    }
    // Removed with its files when the fixture is destroyed.
    QTemporaryDir m_dir;
};

// One READVSTREAM per frame from h264Frames, each owning a copy of its bytes. A frame is a key
// frame if any of its NAL units is an IDR slice. Frame i is given the time kBase + 40*i ms.
std::vector<READVSTREAM*> framesOf(const QByteArray& stream, int width, int height)
{
    std::vector<READVSTREAM*> out;
    int i = 0;
    for (const auto& bytes : zux2test::h264Frames(stream)) {
        auto* f = new READVSTREAM();
        f->length = int(bytes.size());
        f->data = new unsigned char[bytes.size()];
        std::memcpy(f->data, bytes.data(), bytes.size());
        f->ownsData = 1;
        f->width = width;
        f->height = height;
        bool key = false;
        for (const auto& nal : SplitH264Nals(bytes.data(), bytes.size()))
            key = key || nal.Type() == kNalIdrSlice;
        f->keyFrame = key ? 1 : 0;
        const pt::ptime t = kBase + pt::milliseconds(40 * i++);
        f->date = 20240315;
        // Only the seconds are added to 100000, so the packed time is right only for frames within
        // the first minute (under 1500 frames). The 30 and 50 frames used here fit.
        f->time = 100000 + int(t.time_of_day().seconds());
        f->msec = int(t.time_of_day().fractional_seconds() / 1000);
        out.push_back(f);
    }
    return out;
}

TEST_F(VideoDecodeItemRealTest, PicturesMatchFfmpegsDecode)
{
    const QString path = m_dir.path() + "/cif.h264";
    ASSERT_TRUE(zux2test::makeH264(path, 352, 288, 30, 10));
    const QByteArray reference = zux2test::ffmpegBgra(path, 352, 288);
    const size_t pictureSize = 352u * 288u * 4u;
    // ffmpeg's decode must hold exactly one BGRA picture per frame: 30 of 352x288x4 bytes.
    ASSERT_EQ(size_t(reference.size()), 30 * pictureSize);

    CFakeScreenManager cell;
    CVideoDecodeItem item(0);
    item.SetScreenManager(&cell);
    item.Start({}, {});
    // Each frame is handed to the item; the test keeps no pointer to it and frees none.
    for (READVSTREAM* f : framesOf(zux2test::readFile(path), 352, 288))
        item.PushLiveFrame(f);
    ASSERT_EQ(cell.WaitPictures(30), 30u);
    const auto pictures = cell.Pictures();
    // Pictures are matched to references by index, so they must arrive in stream order as well as
    // within 40 dB.
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].pixels.size(), pictureSize);
        const double db = zux2test::psnr(
            pictures[i].pixels.data(),
            reinterpret_cast<const uint8_t*>(reference.constData()) + i * pictureSize, pictureSize);
        EXPECT_GE(db, 40.0) << "picture " << i;
    }
    item.RequestStop();
    item.Stop();
}

TEST_F(VideoDecodeItemRealTest, RecordingStartedMidStreamBeginsWithAKeyFrame)
{
    const QString path = m_dir.path() + "/d1.h264";
    ASSERT_TRUE(zux2test::makeH264(path, 704, 480, 50, 25));
    const QString mp4 = m_dir.path() + "/rec.mp4";

    CFakeScreenManager cell;
    CVideoDecodeItem item(0);
    item.SetScreenManager(&cell);
    item.Start({}, {});
    std::vector<READVSTREAM*> frames = framesOf(zux2test::readFile(path), 704, 480);
    ASSERT_EQ(frames.size(), 50u);
    for (int i = 0; i < 5; ++i)
        item.PushLiveFrame(frames[i]);
    ASSERT_EQ(cell.WaitPictures(5), 5u);
    // The recording is asked for while the next frame to arrive, 5, is not a key frame.
    ASSERT_TRUE(item.StartMP4(mp4.toStdString())); // frame 5 is no key frame
    for (size_t i = 5; i < frames.size(); ++i)
        item.PushLiveFrame(frames[i]);
    ASSERT_EQ(cell.WaitPictures(50), 50u);
    item.StopMP4();
    item.RequestStop();
    item.Stop();

    const QByteArray probe =
        zux2test::ffprobe({"-select_streams", "v", "-show_entries",
                           "frame=key_frame,pkt_duration_time", "-of", "csv=p=0", mp4});
    // One CSV line per written frame: key_frame, then pkt_duration_time.
    const QList<QByteArray> lines = probe.trimmed().split('\n');
    ASSERT_FALSE(probe.isEmpty()) << "ffprobe refused the file";
    // Recording can only begin at the next key frame: frame 25 of 0..49.
    EXPECT_EQ(lines.size(), 25) << probe.constData();
    EXPECT_TRUE(lines.first().startsWith("1")) << probe.constData();
    // The last line is skipped, so only the durations between consecutive frames, 40 ms at 25 fps,
    // are checked.
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        const QList<QByteArray> fields = line.split(',');
        ASSERT_EQ(fields.size(), 2) << line.constData();
        EXPECT_NEAR(fields[1].toDouble(), 0.040, 0.001) << line.constData();
    }
    const QByteArray codec = zux2test::ffprobe(
        {"-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", mp4});
    EXPECT_EQ(codec.trimmed(), QByteArray("h264,704,480"));
}

} // namespace
