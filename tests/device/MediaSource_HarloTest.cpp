/*
 * Drives the networked recorder source against a simulator process that logs every request as
 * JSON. Each test starts the simulator with a scenario, builds a source through open() with
 * params(), and params() routes every callback into the shared Received record. The test then
 * waits either on Received or on the simulator's request log and checks both. The network thread
 * writes Received only under its lock, and the test reads it under the same lock. TearDown stops
 * and closes the source before stopping the service it runs on, and only then stops the simulator.
 */
#include "device/MediaSource_Harlo.h"

#include "device/NetworkService.h"
#include "device/PtzCommandNames.h"
#include "media/DecodeLimits.h"
#include "media/DecodeQueue.h"
#include "media/H264Nal.h"
#include "sim/SimulatorProcess.h"
#include "support/MemoryPeak.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zux2test::countRequests;
using zux2test::CSimulatorProcess;
using zux2test::requests;

namespace {

// kTimeout is passed to each source's constructor, so fault detection happens within about a
// second. kWait bounds waits for things that must happen, and kLogWaitMs bounds waits on the
// simulator log.
constexpr auto kWait = 60s;                         // bound for what must happen
constexpr std::chrono::milliseconds kTimeout{1000}; // the sources' shortened time-out
constexpr int kLogWaitMs = 60000;

// Converts a yyyymmdd date and hhmmss time through the source's own conversion, so the expected
// values use the same encoding as the requests. A failed conversion is a test failure and yields
// 0.
std::int64_t deviceSeconds(int date, int time)
{
    std::int64_t s = 0;
    EXPECT_TRUE(Harlo::DateTimeToDeviceSeconds(date, time, s));
    return s;
}

// Invalid JSON gives an empty object, which is the default scenario.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

struct StatusReport
{
    int code;
    std::string text;
    int mode;
};

struct DownloadItem
{
    int kind;
    int event;
    int deviceStatus;
    int errorCode;
    QByteArray data;
};

// Everything the callbacks delivered; written on the network thread, read by the test, all
// under lock.
struct Received
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<READVSTREAM> frames;
    int audioFrames = 0;
    std::vector<StatusReport> status;
    std::vector<EVENTDATA> events;
    std::vector<std::pair<EVENTDATA, int>> logRows;
    std::vector<int> rowlessLogCalls; // the states of the calls without a row
    std::vector<DISKINFO> disks;
    // Null until the first timetable arrives; tests wait on it becoming non-null.
    std::unique_ptr<TIMETABLEDATA> timetable;
    // Stays -1 until a calendar arrives; tests wait on it reaching 0 or more.
    int calendarWidth = -1;
    QByteArray calendar;
    std::vector<DownloadItem> downloads;
    int controls = 0;

    // Runs the change under the lock and notifies after releasing it, so a woken waiter does not
    // block on the lock straight away. Every callback set up in params() goes through here.
    template <class F> void add(F f)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            f();
        }
        changed.notify_all();
    }

    // The predicate runs under the lock, so it may read the fields directly. Returns false when
    // the time runs out.
    bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds t = kWait)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, t, pred);
    }
};

class HarloSourceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_service.Start()); }

    // The source is created on m_service, so it is stopped, closed and destroyed before the
    // service stops and joins.
    void TearDown() override
    {
        if (m_source) {
            m_source->Stop();
            m_source->Close();
            m_source.reset();
        }
        m_service.Stop();
        m_service.Join();
        m_sim.stop();
    }

    void startSim(const QJsonObject& scenario = QJsonObject(),
                  const QString& fixture = zux2test::fixturePath("cif_25fps"))
    {
        ASSERT_TRUE(m_sim.start(CSimulatorProcess::harloScript(), scenario, fixture))
            << m_sim.error().toStdString();
    }

    // The identity values are checked later: siteId 5 and context 77 in each status report, and
    // name, host and MAC in events and disk data. Every entry of streamTable is set to 1.
    OPENSOURCEPARAM params(int streamMode = STREAMMODE_LIVE)
    {
        OPENSOURCEPARAM p;
        p.context = 77;
        p.siteId = 5;
        p.name = "Front";
        p.host = "127.0.0.1";
        p.port = m_sim.port();
        p.user = "admin";
        p.password = "1234";
        p.mac = "00:1a:2b:3c:4d:5e";
        p.streamMode = streamMode;
        for (auto& s : p.streamTable)
            s = 1;
        Received* r = &m_got;
        // Each callback holds a raw pointer to m_got. This is valid because TearDown destroys the
        // source before the fixture and m_got go away.
        p.videoCallback = [r](READVSTREAM* f) { r->add([&] { r->frames.push_back(*f); }); };
        p.audioCallback = [r](READASTREAM*) { r->add([&] { ++r->audioFrames; }); };
        p.networkStatusCallback = [r](int siteId, int, int code, const char* text, int mode,
                                      std::int64_t context) {
            EXPECT_EQ(siteId, 5);
            EXPECT_EQ(context, 77);
            r->add([&] { r->status.push_back({code, text, mode}); });
        };
        p.eventCallback = [r](EVENTDATA* e) { r->add([&] { r->events.push_back(*e); }); };
        // A call without a row records only its `more` flag, in rowlessLogCalls.
        p.eventLogCallback = [r](EVENTDATA* e, int more) {
            r->add([&] {
                if (e)
                    r->logRows.emplace_back(*e, more);
                else
                    r->rowlessLogCalls.push_back(more);
            });
        };
        p.diskInfoCallback = [r](DISKINFO* d) { r->add([&] { r->disks.push_back(*d); }); };
        p.timetableCallback = [r](TIMETABLEDATA* t) {
            r->add([&] { r->timetable = std::make_unique<TIMETABLEDATA>(*t); });
        };
        p.calendarCallback = [r](CALENDARDATA* c) {
            r->add([&] {
                // Copies channelCount × kCalendarRows bytes, one byte per channel for each
                // calendar row.
                r->calendarWidth = c->channelCount;
                r->calendar = QByteArray(reinterpret_cast<const char*>(c->data),
                                         c->channelCount * kCalendarRows);
            });
        };
        p.downloadCallback = [r](DOWNLOADDATA* d) {
            r->add([&] {
                r->downloads.push_back(
                    {d->kind, d->event, d->deviceStatus, d->errorCode,
                     QByteArray(reinterpret_cast<const char*>(d->data), d->length)});
            });
        };
        p.controlCallback = [r](int) { r->add([&] { ++r->controls; }); };
        return p;
    }

    MediaSource_Harlo& open(int mode, OPENSOURCEPARAM p,
                            std::chrono::milliseconds timeout = kTimeout)
    {
        // Replaces any earlier source, destroying it. Both Open and Start are expected to succeed.
        m_source = std::make_unique<MediaSource_Harlo>(mode, &m_service, timeout);
        EXPECT_TRUE(m_source->Open(&p));
        EXPECT_TRUE(m_source->Start());
        return *m_source;
    }

    // Playback of channel 1 from 2014-03-15 10:30:00, on a simulator without audio.
    MediaSource_Harlo& openPlayback()
    {
        startSim(json(R"({"audio": false})"));
        OPENSOURCEPARAM p = params(STREAMMODE_PLAYBACK);
        p.channelMask = 0x1;
        p.date = 20140315;
        p.time = 103000;
        return open(MediaSource_Harlo::MODE_STREAM, p);
    }

    bool waitForRequests(const QString& cmd, int count)
    {
        // Polls the simulator's log until at least `count` requests named `cmd` have arrived, or
        // kLogWaitMs passes.
        return m_sim.waitFor(
            [&](const std::vector<QJsonObject>& log) { return countRequests(log, cmd) >= count; },
            kLogWaitMs);
    }

    // No status report beyond `count` arrives within a few time-outs.
    void expectNoMoreStatus(std::size_t count)
    {
        // Passes only if the wait times out, meaning the number of status reports stays at `count`
        // for two time-outs.
        EXPECT_FALSE(m_got.waitUntil([&] { return m_got.status.size() > count; }, 2 * kTimeout));
    }

    CNetworkService m_service;
    CSimulatorProcess m_sim;
    Received m_got;
    std::unique_ptr<MediaSource_Harlo> m_source;
};

// ---- live ----------------------------------------------------------------------------------

struct LiveCase
{
    int mask;
    int channel; // the one channel asked for and streamed
};

class HarloLiveTest : public HarloSourceTest, public ::testing::WithParamInterface<LiveCase>
{
};

TEST_P(HarloLiveTest, MaskSelectsChannelAndFramesMatchFixture)
{
    const LiveCase c = GetParam();
    const QString fixture = zux2test::fixturePath("cif_25fps");
    const std::vector<QByteArray> units = zux2test::harloAccessUnits(fixture);
    ASSERT_GT(units.size(), 10u);
    // 2014-03-15 10:00:00 as the first frame's time.
    startSim(json(R"({"live_time": 1394877600, "ptz_channels": [0, 2], "audio": false})"), fixture);

    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    p.channelMask = c.mask;
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_STREAM, p);
    constexpr std::size_t kFrames = 30;
    ASSERT_TRUE(m_got.waitUntil([&] { return m_got.frames.size() >= kFrames; }));
    EXPECT_FALSE(src.IsDisconnected());

    const auto streams = requests(m_sim.log(), "ReqStream");
    // Live mode sends exactly one stream request, with one record: mode 0, start 0 and video on.
    ASSERT_EQ(streams.size(), 1u);
    const QJsonArray records = streams[0]["records"].toArray();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["channel"].toInt(), c.channel);
    EXPECT_EQ(records[0]["video"].toInt(), 1);
    EXPECT_EQ(records[0]["mode"].toInt(), 0);
    EXPECT_EQ(records[0]["start"].toInt(), 0);
    EXPECT_EQ(countRequests(m_sim.log(), "ReqPBControl"), 0);

    std::lock_guard<std::mutex> g(m_got.lock);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const READVSTREAM& f = m_got.frames[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(f.channel, c.channel);
        // The simulator repeats the fixture, so frame i is unit i modulo the unit count.
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(f.data), f.length),
                  units[i % units.size()]);
        EXPECT_EQ(f.date, 20140315);
        // At 25 frames per second the hhmmss time moves one second every 25 frames and msec moves
        // 40 per frame. For example, i = 27 gives time 100001 and msec 80.
        EXPECT_EQ(f.time, 100000 + static_cast<int>(i) / 25);
        EXPECT_EQ(f.msec, static_cast<int>(i % 25) * 40);
        // The simulator marks PTZ channels in the status bits too; the flag must be there.
        EXPECT_NE(f.statusBits & READVSTREAM::kStatusPtz, 0u);
    }
    EXPECT_EQ(m_got.frames[0].keyFrame, 1); // the fixture opens with parameter sets
    EXPECT_EQ(m_got.frames[1].keyFrame, 0);
}

INSTANTIATE_TEST_SUITE_P(Masks, HarloLiveTest,
                         ::testing::Values(LiveCase{0x14, 2}, LiveCase{0x1, 0}));

TEST_F(HarloSourceTest, PtzFlagComesFromServiceInformation)
{
    // The recorder reports PTZ for channel 3 only in its service answer, not in frame bits.
    startSim(json(R"({"ptz_channels": [3], "frame_ptz_bits": false, "audio": false})"));
    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    // Mask 0x8 selects channel 3, the only PTZ channel in this scenario.
    p.channelMask = 0x8;
    open(MediaSource_Harlo::MODE_STREAM, p);
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.frames.empty(); }));
    std::lock_guard<std::mutex> g(m_got.lock);
    EXPECT_NE(m_got.frames[0].statusBits & READVSTREAM::kStatusPtz, 0u);
}

// ---- 3-byte start codes ---------------------------------------------------------------------

// Whether a frame holds an IDR slice, read from its own bytes.
bool holdsIdr(const READVSTREAM& f)
{
    // Splits the frame into NAL units and stops at the first IDR slice.
    for (const H264NalUnit& n : SplitH264Nals(f.data, static_cast<std::size_t>(f.length)))
        if (n.Type() == kNalIdrSlice)
            return true;
    return false;
}

bool opensWithShortStartCode(const READVSTREAM& f)
{
    // A four-byte code fails this check because its third byte is 0, not 1.
    return f.length > 3 && f.data[0] == 0 && f.data[1] == 0 && f.data[2] == 1;
}

// A quick recorder whose video has every start code 3 bytes long (a GOP every quarter second).
constexpr const char* kShortCodes = R"({"short_start_codes": true, "fps": 100, "audio": false})";

TEST_F(HarloSourceTest, ShortStartCodesStillMarkEveryIdrFrameKey)
{
    startSim(json(kShortCodes));
    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    p.channelMask = 0x1;
    open(MediaSource_Harlo::MODE_STREAM, p);
    constexpr std::size_t kFrames = 60; // more than two GOPs of the fixture
    ASSERT_TRUE(m_got.waitUntil([&] { return m_got.frames.size() >= kFrames; }));
    std::lock_guard<std::mutex> g(m_got.lock);
    int idrFrames = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        const READVSTREAM& f = m_got.frames[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(opensWithShortStartCode(f));
        // The key flag must match the frame's content exactly: 1 when it holds an IDR slice and 0
        // when it does not.
        EXPECT_EQ(f.keyFrame, holdsIdr(f) ? 1 : 0);
        idrFrames += holdsIdr(f);
    }
    EXPECT_GE(idrFrames, 2);
}

// The decode queue drops live frames once 60 wait and takes them again only from a key frame;
// with short start codes the channel must still come back at the next IDR frame.
TEST_F(HarloSourceTest, ShortStartCodesResumeALiveQueueAfterADrop)
{
    startSim(json(kShortCodes));
    struct PUSH
    {
        // For each frame: whether the queue took it, its key flag, and whether its bytes hold an
        // IDR slice.
        bool queued, key, idr;
    };
    // Written by the network thread under m_got.lock; shared so that a late frame finds it.
    struct RUN
    {
        CDecodeQueue queue;
        std::vector<PUSH> pushes;
        std::size_t clearedAt = 0; // index of the first push after the queue was emptied
    };
    auto run = std::make_shared<RUN>();
    run->queue.Start();
    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    p.channelMask = 0x1;
    Received* r = &m_got;
    p.videoCallback = [r, run](READVSTREAM* f) {
        // Each frame is copied into its own shared READVSTREAM before being pushed, with no time
        // given.
        const PUSH push{
            run->queue
                .PushLive(std::make_shared<READVSTREAM>(*f), boost::posix_time::not_a_date_time)
                .queued,
            f->keyFrame == 1, holdsIdr(*f)};
        // Nobody decodes, so the queue fills and drops; at the first drop the decoder catches up.
        if (!push.queued && run->clearedAt == 0)
            run->queue.Clear();
        r->add([&] {
            run->pushes.push_back(push);
            // clearedAt is one past the refused push, so pushes[clearedAt] is the first push after
            // the queue was emptied. For example, a refusal at index 60 gives clearedAt 61.
            if (!push.queued && run->clearedAt == 0)
                run->clearedAt = run->pushes.size();
        });
    };
    open(MediaSource_Harlo::MODE_STREAM, p);

    ASSERT_TRUE(m_got.waitUntil([&] {
        // True once any push from clearedAt onward was taken. The clearedAt > 0 check keeps the
        // loop empty until a drop has happened.
        for (std::size_t i = run->clearedAt; run->clearedAt > 0 && i < run->pushes.size(); ++i)
            if (run->pushes[i].queued)
                return true;
        return false;
    })) << "the channel never resumed";
    std::lock_guard<std::mutex> g(m_got.lock);
    // The queue takes at least kLiveQueueDropAt frames before it refuses one.
    EXPECT_GE(run->clearedAt, static_cast<std::size_t>(DecodeLimits::kLiveQueueDropAt));
    std::size_t i = run->clearedAt;
    // Between the clearing and the first accepted frame no IDR frame may be refused. The accepted
    // frame must be both flagged key and hold an IDR slice.
    for (; !run->pushes[i].queued; ++i)
        EXPECT_FALSE(run->pushes[i].idr) << "an IDR frame was dropped after the queue drained";
    EXPECT_TRUE(run->pushes[i].key);
    EXPECT_TRUE(run->pushes[i].idr);
}

TEST_F(HarloSourceTest, LiveAudioAndStreamChange)
{
    startSim();
    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    p.channelMask = 0x2;
    // Mask 0x2 selects channel 1 for both video and audio.
    p.audioMask = 0x2;
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_STREAM, p);
    ASSERT_TRUE(m_got.waitUntil([&] { return m_got.audioFrames > 2 && !m_got.frames.empty(); }));
    // The request for channel 1 is expected with op 0x40 and stream 1, while GetStreamNum(1)
    // reports 2.
    src.ChangeStreamNum(2, 1);
    ASSERT_TRUE(waitForRequests("ReqLiveControl", 1));
    const auto ctl = requests(m_sim.log(), "ReqLiveControl");
    const QJsonArray chans = ctl[0]["channels"].toArray();
    ASSERT_EQ(chans.size(), 1);
    EXPECT_EQ(chans[0]["channel"].toInt(), 1);
    EXPECT_EQ(chans[0]["op"].toInt(), 0x40);
    EXPECT_EQ(chans[0]["stream"].toInt(), 1);
    EXPECT_EQ(src.GetStreamNum(1), 2);
}

// Many threads ask at once while frames stream and the recorder reads nothing for a while, so
// the requests pile up behind a blocked write: each must still go out whole, once and in its
// thread's order.
TEST_F(HarloSourceTest, RequestsQueuedBehindABlockedWriteArriveIntact)
{
    // After two reads the simulator stops reading for 1.5 s, so the socket fills and writes block.
    startSim(json(R"({"audio": false, "faults": {"stall_reads_after": 2, "stall_ms": 1500}})"));
    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    p.channelMask = 0x1;
    // The 10 s time-out keeps the stall from being reported as a fault; the test checks at the end
    // that no status arrived.
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_STREAM, p, 10s);
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.frames.empty(); }));
    constexpr int kThreads = 4;
    // 48,000 requests of 120 bytes: more than the loopback buffers take in (a few MB even
    // behind the recorder's small window), so writes block and requests wait their turn; two
    // writes in flight on the socket at once would cut into each other here.
    constexpr int kEach = 12000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread uses its own channel and sends speed i. The speed comes back as the focus
        // slot of the speeds array, the fourth entry, keeping only its low byte: i = 300 is logged
        // as 44.
        threads.emplace_back([&src, t] {
            for (int i = 0; i < kEach; ++i)
                src.PTZControl(t, PTZ_FOCUS_NEAR, i, 0, 0);
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(waitForRequests("ReqPTZControl", kThreads * kEach));
    const auto log = m_sim.log();
    const auto ptz = requests(log, "ReqPTZControl");
    ASSERT_EQ(ptz.size(), static_cast<std::size_t>(kThreads * kEach));
    // Each channel keeps its own expected counter. Threads may interleave freely, but each
    // thread's requests must appear whole and in order.
    std::vector<int> next(kThreads, 0);
    for (const QJsonObject& o : ptz) {
        const int ch = o["channel"].toInt();
        ASSERT_GE(ch, 0);
        ASSERT_LT(ch, kThreads);
        ASSERT_EQ(o["opcode"].toInt(), 6);
        ASSERT_EQ(o["speeds"].toArray()[3].toInt(), next[ch] & 0xFF);
        ++next[ch];
    }
    EXPECT_EQ(requests(log).size(), ptz.size() + 3); // login, service information, stream
    std::lock_guard<std::mutex> g(m_got.lock);
    // No status report, so the blocked writes were not taken as a network fault.
    EXPECT_TRUE(m_got.status.empty());
}

// ---- playback ------------------------------------------------------------------------------

TEST_F(HarloSourceTest, PlaybackRequestsAndControls)
{
    MediaSource_Harlo& src = openPlayback();
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.frames.empty(); }));
    const std::int64_t start = deviceSeconds(20140315, 103000);

    auto log = m_sim.log();
    const auto streams = requests(log, "ReqStream");
    ASSERT_EQ(streams.size(), 1u);
    const QJsonArray records = streams[0]["records"].toArray();
    // Playback sends 32 records, one per channel. Only channel 0, the one in mask 0x1, has video
    // on and a start time.
    ASSERT_EQ(records.size(), 32);
    for (int ch = 0; ch < 32; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(records[ch]["channel"].toInt(), ch);
        EXPECT_EQ(records[ch]["mode"].toInt(), 1);
        EXPECT_EQ(records[ch]["video"].toInt(), ch == 0 ? 1 : 0);
        EXPECT_EQ(records[ch]["start"].toVariant().toLongLong(), ch == 0 ? start : 0);
    }
    {
        std::lock_guard<std::mutex> g(m_got.lock);
        EXPECT_EQ(m_got.frames[0].date, 20140315);
        EXPECT_EQ(m_got.frames[0].time, 103000);
    }

    struct Step
    {
        std::function<void()> call;
        int control, direction, speed;
        std::int64_t time;
        int playState, speedIndex;
    };
    // Each step gives the call, then the expected request fields (control, direction, speed,
    // time), then the play state and speed index read back. A control of -1 means no request is
    // expected. For example, Pause sends 0x10 with speed 0 and leaves state 4 with speed index 7.
    const std::vector<Step> steps = {
        {[&] {}, 0x80, 0, 1, start, 0, 8}, // the go-to the source sends itself
        {[&] { src.Pause(); }, 0x10, 0, 0, 0, 4, 7},
        {[&] { src.SetPlaySpeed(3); }, 0x0C, 1, 8, 0, 4, 3},
        {[&] { src.SetPlaySpeed(7); }, 0x10, 1, 0, 0, 4, 7},
        {[&] { src.StepForward(); }, 0x20C, 0, 0, 0, 2, 7},
        {[&] { src.PlayForward(); }, 0x0C, 0, 1, 0, 0, 8},
        {[&] { src.SetPlaySpeed(11); }, 0x0C, 0, 8, 0, 0, 11},
        {[&] { src.StepBackward(); }, 0x20C, 1, 8, 0, 3, 11},
        {[&] { src.PlayBackward(); }, 0x0C, 1, 1, 0, 1, 6},
        {[&] { src.RequestTimeGoto(2014, 3, 16, 1, 2, 3); }, 0x80, 1, 1,
         deviceSeconds(20140316, 10203), 1, 6},
        // A stream source asks no device information, so it knows no record times.
        {[&] { src.GotoFirstRecord(); }, 0x80, 1, 1, 0, 1, 6},
        {[&] { src.GotoLastRecord(); }, 0x80, 1, 1, 0, 1, 6},
        {[&] { src.GotoLastRecord(12345); }, 0x80, 1, 1, 12345, 1, 6},
        {[&] { src.RequestTimeGoto(2014, 2, 30, 0, 0, 0); }, -1, 0, 0, 0, 1, 6}, // nothing sent
        {[&] { src.ChangeStreamNum(2, 0); }, 0x100, 0, 0, 0, 3, 6},
    };
    int expected = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        s.call();
        if (s.control >= 0)
            ++expected;
        // Both values start at -1, so an output left unset cannot pass.
        int state = -1, speed = -1;
        src.GetPlayDirection(state);
        src.GetPlaySpeed(speed);
        EXPECT_EQ(state, s.playState);
        EXPECT_EQ(speed, s.speedIndex);
    }
    ASSERT_TRUE(waitForRequests("ReqPBControl", expected));
    const auto controls = requests(m_sim.log(), "ReqPBControl");
    ASSERT_EQ(controls.size(), static_cast<std::size_t>(expected));
    int k = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].control < 0)
            continue;
        SCOPED_TRACE(i);
        // Logged controls are matched in order to the steps that expect a request; k skips the
        // step that sends nothing.
        const QJsonObject& o = controls[static_cast<std::size_t>(k++)];
        EXPECT_EQ(o["control"].toInt(), steps[i].control);
        EXPECT_EQ(o["direction"].toInt(), steps[i].direction);
        EXPECT_EQ(o["speed"].toInt(), steps[i].speed);
        EXPECT_EQ(o["time"].toVariant().toLongLong(), steps[i].time);
    }
    // The stream change carries the whole stream table.
    EXPECT_EQ(controls.back()["streams"].toArray()[0].toInt(), 2);
    EXPECT_EQ(controls.back()["streams"].toArray()[1].toInt(), 1);
    // Each control also reaches the control callback.
    EXPECT_TRUE(m_got.waitUntil([&] { return m_got.controls >= expected; }));
}

// ---- login ---------------------------------------------------------------------------------

struct LoginCase
{
    const char* scenario;
    int code;
    const char* text;
};

class HarloLoginTest : public HarloSourceTest, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(HarloLoginTest, RefusedLoginIsReportedAndOpensNoDataConnection)
{
    const LoginCase c = GetParam();
    startSim(json(c.scenario));
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_STREAM, params());
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.status.empty(); }));
    {
        std::lock_guard<std::mutex> g(m_got.lock);
        EXPECT_EQ(m_got.status[0].code, c.code);
        EXPECT_EQ(m_got.status[0].text, c.text);
        EXPECT_EQ(m_got.status[0].mode, MediaSource_Harlo::MODE_STREAM);
    }
    expectNoMoreStatus(1);
    const auto log = m_sim.log();
    EXPECT_EQ(countRequests(log, "ReqLogin"), 1);
    // A refused login is the only request: no further requests follow it.
    EXPECT_EQ(requests(log).size(), 1u); // nothing but the login
    EXPECT_TRUE(src.IsDisconnected());
}

// A wrong password and result 1 both give code 4. An unlisted result (9) is reported with code 0
// and empty text.
INSTANTIATE_TEST_SUITE_P(
    Results, HarloLoginTest,
    ::testing::Values(
        LoginCase{R"({"password": "other"})", 4, "The user name or password is incorrect"},
        LoginCase{R"({"login_result": 1})", 4, "The user name or password is incorrect"},
        LoginCase{R"({"login_result": 2})", 5, "Error  Login:Permission"},
        LoginCase{R"({"login_result": 3})", 6, "Error  Login:User Count"},
        LoginCase{R"({"login_result": 9})", 0, ""}));

TEST_F(HarloSourceTest, DisconnectedUntilLoginSucceeds)
{
    startSim(json(R"({"faults": {"silent": true}})"));
    // The simulator never answers. With a 20 s time-out the source is still waiting when the check
    // runs, and it reads as disconnected.
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_STREAM, params(), 20s);
    ASSERT_TRUE(waitForRequests("ReqLogin", 1));
    EXPECT_TRUE(src.IsDisconnected());
}

// ---- timetable and calendar ----------------------------------------------------------------

TEST_F(HarloSourceTest, TimetableMatchesRecorderMatrix)
{
    // Each mark is [channel, first minute, last minute, value], on a 5-channel recorder.
    startSim(json(R"({"timetable": {"width": 5, "marks": [[0, 0, 59, 1], [4, 600, 719, 2],
                                                           [2, 1439, 1439, 3]]}})"));
    OPENSOURCEPARAM p = params();
    p.date = 20140315;
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_TIMETABLE, p);
    // Asked before the data connection is up: dropped, the source asks for its own date.
    src.RequestTimetable(20140101);
    ASSERT_TRUE(m_got.waitUntil([&] { return m_got.timetable != nullptr; }));

    const auto cal = requests(m_sim.log(), "ReqCalendar");
    ASSERT_EQ(cal.size(), 1u);
    const std::int64_t from = deviceSeconds(20140315, 0);
    // Type 3 spans one day from midnight of the asked date: 86400 seconds.
    EXPECT_EQ(cal[0]["type"].toInt(), 3);
    EXPECT_EQ(cal[0]["frm"].toVariant().toLongLong(), from);
    EXPECT_EQ(cal[0]["to"].toVariant().toLongLong(), from + 86400);
    // The timetable source asks for device information once; the first and last record times are
    // then read from the source.
    EXPECT_EQ(countRequests(m_sim.log(), "ReqDevInfo"), 1);
    EXPECT_EQ(src.GetFirstRecordTime(), 1388534400);
    EXPECT_EQ(src.GetLastRecordTime(), 1420070399);

    std::lock_guard<std::mutex> g(m_got.lock);
    const TIMETABLEDATA& t = *m_got.timetable;
    EXPECT_EQ(t.channelCount, 5);
    // The whole matrix is checked up to kMaxChannels, so channels past the recorder's width of 5
    // must stay zero.
    for (int m = 0; m < kTimetableMinutes; ++m) {
        for (int ch = 0; ch < NetworkLimits::kMaxChannels; ++ch) {
            int want = 0;
            if (ch == 0 && m <= 59)
                want = 1;
            else if (ch == 4 && m >= 600 && m <= 719)
                want = 2;
            else if (ch == 2 && m == 1439)
                want = 3;
            ASSERT_EQ(t.minutes[m][ch], want) << "minute " << m << " channel " << ch;
        }
    }
}

TEST_F(HarloSourceTest, CalendarMatchesRecorderMatrix)
{
    // Each mark is [channel, month, day, hour, value], on a 3-channel recorder.
    startSim(json(R"({"calendar": {"width": 3, "marks": [[0, 3, 15, 10, 1], [2, 3, 1, 0, 4],
                                                          [1, 12, 31, 23, 7]]}})"));
    OPENSOURCEPARAM p = params();
    p.date = 20140315;
    open(MediaSource_Harlo::MODE_CALENDAR, p);
    ASSERT_TRUE(m_got.waitUntil([&] { return m_got.calendarWidth >= 0; }));

    const auto cal = requests(m_sim.log(), "ReqCalendar");
    ASSERT_EQ(cal.size(), 1u);
    // Type 2 starts on the first of the asked month and spans 2678400 seconds, which is 31 days.
    const std::int64_t from = deviceSeconds(20140301, 0);
    EXPECT_EQ(cal[0]["type"].toInt(), 2);
    EXPECT_EQ(cal[0]["frm"].toVariant().toLongLong(), from);
    EXPECT_EQ(cal[0]["to"].toVariant().toLongLong(), from + 2678400);

    std::lock_guard<std::mutex> g(m_got.lock);
    ASSERT_EQ(m_got.calendarWidth, 3);
    QByteArray want(3 * kCalendarRows, '\0');
    auto mark = [&](int ch, int month, int day, int hour, char v) {
        // Every month has 31 day rows of 24 hours, each hour `width` bytes wide. For example, mark
        // (0, 3, 15, 10) sits at ((2·31 + 14)·24 + 10)·3 + 0 = 5502.
        want[(((month - 1) * 31 + (day - 1)) * 24 + hour) * 3 + ch] = v;
    };
    mark(0, 3, 15, 10, 1);
    mark(2, 3, 1, 0, 4);
    mark(1, 12, 31, 23, 7);
    EXPECT_EQ(m_got.calendar, want);
}

// ---- events and event log ------------------------------------------------------------------

TEST_F(HarloSourceTest, EventFeedDeliversEventsAndDiskState)
{
    // Each event entry is [channel, type, text]. The four disk flags 1, 1, 0, 1 are expected back
    // as diskCount 4 and diskMask 0xB (bits 0, 1 and 3).
    startSim(json(R"({"events": {"period_ms": 20, "list": [[3, 1, "Motion"], [1, 2, ""]]},
                      "status": {"period_ms": 20, "recording": -1, "disks": [1, 1, 0, 1],
                                 "current_disk": 1, "byte3": 9, "count": 1}})"));
    open(MediaSource_Harlo::MODE_EVENTS, params());
    ASSERT_TRUE(m_got.waitUntil([&] { return m_got.events.size() >= 2 && !m_got.disks.empty(); }));
    EXPECT_EQ(countRequests(m_sim.log(), "ReqEvent"), 1);
    std::lock_guard<std::mutex> g(m_got.lock);
    EXPECT_EQ(m_got.events[0].eventChannel, 3);
    EXPECT_EQ(m_got.events[0].eventType, 1);
    EXPECT_EQ(m_got.events[0].text, "Motion");
    EXPECT_EQ(m_got.events[0].siteId, 5);
    EXPECT_EQ(m_got.events[0].siteName, "Front");
    EXPECT_EQ(m_got.events[0].host, "127.0.0.1");
    EXPECT_GT(m_got.events[0].date, 20000101);
    EXPECT_EQ(m_got.events[1].text, "");
    const DISKINFO& d = m_got.disks[0];
    EXPECT_EQ(d.recording, -1);
    EXPECT_EQ(d.diskCount, 4);
    EXPECT_EQ(d.currentDisk, 1);
    EXPECT_EQ(d.diskByte3, 9);
    EXPECT_EQ(d.diskMask, 0xBu);
    EXPECT_EQ(d.mac, "00:1a:2b:3c:4d:5e");
}

TEST_F(HarloSourceTest, EventLogPagesThroughMoreAndIgnoresStaleIds)
{
    // Ten rows on 2014-03-15 from 01:00:00, one a minute, four to a page.
    const std::int64_t base = deviceSeconds(20140315, 10000);
    QJsonArray rows;
    for (int i = 0; i < 10; ++i)
        rows.append(QJsonArray{static_cast<qint64>(base + 60 * i), i % 4, 100 + i});
    QJsonObject scenario;
    scenario["evtlog"] = QJsonObject{{"rows", rows}, {"page", 4}, {"stale_page_first", true}};
    startSim(scenario);
    OPENSOURCEPARAM p = params();
    p.date = 20140315;
    p.time = 10000;
    p.endTime = 235959;
    open(MediaSource_Harlo::MODE_EVENTLOG, p);
    // The last page ends with more 0; its rows come one callback each.
    ASSERT_TRUE(m_got.waitUntil(
        [&] { return m_got.logRows.size() >= 10 && m_got.logRows.back().second == 0; }));

    const auto req = requests(m_sim.log(), "ReqEvtLog");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0]["frm"].toVariant().toLongLong(), base);
    EXPECT_EQ(req[0]["to"].toVariant().toLongLong(), deviceSeconds(20140315, 235959));
    EXPECT_EQ(req[0]["cancel"].toInt(), 0);
    // The query id comes from the source's fixed EvtLogQueryId.
    EXPECT_EQ(static_cast<std::uint32_t>(req[0]["query_id"].toInt()),
              MediaSource_Harlo::EvtLogQueryId());

    std::lock_guard<std::mutex> g(m_got.lock);
    ASSERT_EQ(m_got.logRows.size(), 10u); // the stale page's row is not among them
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const EVENTDATA& e = m_got.logRows[static_cast<std::size_t>(i)].first;
        EXPECT_EQ(e.eventChannel, i % 4);
        EXPECT_EQ(e.eventType, 100 + i);
        EXPECT_EQ(e.date, 20140315);
        // One minute is 100 in hhmmss. For example, row 9 gives 010900.
        EXPECT_EQ(e.time, 10000 + 100 * i);
        EXPECT_EQ(e.siteName, "Front");
        // The first eight rows come with more = 1 (two full pages); the last page's two rows come
        // with more = 0.
        EXPECT_EQ(m_got.logRows[static_cast<std::size_t>(i)].second, i < 8 ? 1 : 0);
    }
    EXPECT_TRUE(m_got.rowlessLogCalls.empty()); // the last page carried rows
}

TEST_F(HarloSourceTest, EventLogWithoutRowsEndsWithOneRowlessCall)
{
    // Rows exist, but none in the range asked for: the recorder answers one empty last page.
    QJsonArray rows{QJsonArray{static_cast<qint64>(deviceSeconds(20140310, 120000)), 0, 1}};
    QJsonObject scenario;
    scenario["evtlog"] = QJsonObject{{"rows", rows}, {"page", 4}};
    startSim(scenario);
    OPENSOURCEPARAM p = params();
    p.date = 20140315;
    p.endTime = 235959;
    open(MediaSource_Harlo::MODE_EVENTLOG, p);
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.rowlessLogCalls.empty(); }));
    ASSERT_EQ(requests(m_sim.log(), "ReqEvtLog").size(), 1u);
    std::lock_guard<std::mutex> g(m_got.lock);
    EXPECT_TRUE(m_got.logRows.empty());
    EXPECT_EQ(m_got.rowlessLogCalls, std::vector<int>{0});
}

TEST_F(HarloSourceTest, NewEventLogSearchCancelsTheOld)
{
    // One row a page, so the first search is still running when the second starts.
    const std::int64_t base = deviceSeconds(20140315, 0);
    QJsonArray rows;
    // 200 rows one second apart on the 15th, plus one row (type 7) on the 16th at 12:00:00, which
    // the second search is expected to find.
    for (int i = 0; i < 200; ++i)
        rows.append(QJsonArray{static_cast<qint64>(base + i), 1, 1});
    rows.append(QJsonArray{static_cast<qint64>(deviceSeconds(20140316, 120000)), 2, 7});
    QJsonObject scenario;
    scenario["evtlog"] = QJsonObject{{"rows", rows}, {"page", 1}};
    startSim(scenario);
    OPENSOURCEPARAM p = params();
    p.date = 20140315;
    p.endTime = 235959;
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_EVENTLOG, p);
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.logRows.empty(); }));
    // Sent while the first search is still paging. The expected order is a cancel that repeats the
    // old range, then the new search with the same query id.
    src.RequestEvtLog(20140316, 110000, 130000);
    ASSERT_TRUE(m_got.waitUntil(
        [&] { return !m_got.logRows.empty() && m_got.logRows.back().first.eventType == 7; }));

    const auto req = requests(m_sim.log(), "ReqEvtLog");
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[1]["cancel"].toInt(), 1);
    EXPECT_EQ(req[1]["frm"].toVariant().toLongLong(), base);
    EXPECT_EQ(req[2]["cancel"].toInt(), 0);
    EXPECT_EQ(req[2]["frm"].toVariant().toLongLong(), deviceSeconds(20140316, 110000));
    EXPECT_EQ(req[2]["query_id"], req[0]["query_id"]);
    std::lock_guard<std::mutex> g(m_got.lock);
    // Fewer than 201 rows arrived, so the first search ended before all 200 of its rows were
    // delivered.
    EXPECT_LT(m_got.logRows.size(), 201u);
    EXPECT_EQ(m_got.logRows.back().second, 0);
    EXPECT_EQ(m_got.logRows.back().first.time, 120000);
}

// ---- download ------------------------------------------------------------------------------

TEST_F(HarloSourceTest, DownloadDeliversBlocksInOrderWithAcknowledgements)
{
    startSim(json(R"({"copy": {"blocks": 5, "block_size": 3000}})"));
    OPENSOURCEPARAM p = params(STREAMMODE_DOWNLOAD);
    // Mask 0x5 becomes the channel list [0, 2].
    p.channelMask = 0x5;
    p.date = 20140315;
    p.time = 100000;
    p.endDate = 20140316;
    p.endTime = 20000;
    p.downloadForm = 3;
    std::strcpy(p.target, "backup.avi");
    p.downloadOption1 = 1;
    p.downloadOption2 = 1;
    p.sizeLimit = 650;
    open(MediaSource_Harlo::MODE_COPY, p);
    ASSERT_TRUE(m_got.waitUntil([&] {
        return !m_got.downloads.empty() &&
               m_got.downloads.back().event == DOWNLOADDATA::DOWNLOADEVENT_END;
    }));

    const auto copy = requests(m_sim.log(), "ReqCopy");
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0]["form"].toInt(), 3);
    EXPECT_EQ(copy[0]["frm"].toVariant().toLongLong(), deviceSeconds(20140315, 100000));
    EXPECT_EQ(copy[0]["to"].toVariant().toLongLong(), deviceSeconds(20140316, 20000));
    EXPECT_EQ(copy[0]["channels"].toArray(), (QJsonArray{0, 2}));
    EXPECT_EQ(copy[0]["target"].toString(), "backup.avi");
    EXPECT_EQ(copy[0]["option1"].toInt(), 1);
    EXPECT_EQ(copy[0]["option2"].toInt(), 1);
    EXPECT_EQ(copy[0]["size_limit"].toInt(), 650);
    const auto acks = requests(m_sim.log(), "ResponseCopyData");
    // One acknowledgement per block, numbered from 1.
    ASSERT_EQ(acks.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(acks[static_cast<std::size_t>(i)]["block"].toInt(), i + 1);

    std::lock_guard<std::mutex> g(m_got.lock);
    const auto& d = m_got.downloads;
    // The recorder's order: started, a part opens, per block its data and a progress answer,
    // the part is done, finished. Each answer becomes a control record, each block a data one.
    std::vector<std::string> order;
    for (const DownloadItem& r : d) {
        // Kind 16 is a control record carrying the device status; kind 32 is a data block.
        ASSERT_TRUE(r.kind == 16 || r.kind == 32) << r.kind;
        order.push_back(r.kind == 16 ? "c" + std::to_string(r.deviceStatus) : "data");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c1", "c2", "data", "c3", "data", "c3", "data", "c3",
                                               "data", "c3", "data", "c3", "c5", "c6"}));
    const int events[] = {DOWNLOADDATA::DOWNLOADEVENT_START, DOWNLOADDATA::DOWNLOADEVENT_DATA,
                          DOWNLOADDATA::DOWNLOADEVENT_END};
    for (const DownloadItem& r : d) {
        if (r.kind == 16) {
            // Device status 1 maps to START, 6 to END, and every other status to DATA.
            EXPECT_EQ(r.event, r.deviceStatus == 1   ? events[0]
                               : r.deviceStatus == 6 ? events[2]
                                                     : events[1])
                << r.deviceStatus;
        }
    }
    int block = 0;
    for (const DownloadItem& r : d) {
        if (r.kind != 32)
            continue;
        ++block;
        SCOPED_TRACE(block);
        EXPECT_EQ(r.event, DOWNLOADDATA::DOWNLOADEVENT_DATA);
        ASSERT_EQ(r.data.size(), 3000);
        // Every 499th byte is sampled. For example, block 2 at k = 499 must be (62 + 499) & 0xFF =
        // 49.
        for (int k = 0; k < 3000; k += 499)
            EXPECT_EQ(static_cast<unsigned char>(r.data[k]), (block * 31 + k) & 0xFF);
    }
    EXPECT_EQ(block, 5);
}

TEST_F(HarloSourceTest, DownloadFailureStatusBecomesFailureEvent)
{
    // The end status 11 with error 3 must become a FAILED2 event carrying error code 3.
    startSim(json(R"({"copy": {"blocks": 1, "status_end": 11, "error_code": 3}})"));
    OPENSOURCEPARAM p = params(STREAMMODE_DOWNLOAD);
    p.channelMask = 0x1;
    p.date = 20140315;
    p.endDate = 20140315;
    p.endTime = 10000;
    open(MediaSource_Harlo::MODE_COPY, p);
    ASSERT_TRUE(m_got.waitUntil(
        [&] { return !m_got.downloads.empty() && m_got.downloads.back().deviceStatus == 11; }));
    std::lock_guard<std::mutex> g(m_got.lock);
    EXPECT_EQ(m_got.downloads.back().event, DOWNLOADDATA::DOWNLOADEVENT_FAILED2);
    EXPECT_EQ(m_got.downloads.back().errorCode, 3);
    EXPECT_EQ(countRequests(m_sim.log(), "ResponseCopyData"), 1);
}

// ---- PTZ and relays ------------------------------------------------------------------------

TEST_F(HarloSourceTest, PtzAndRelayRequests)
{
    startSim();
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_EVENTS, params());
    // The event feed's request shows the connection is up before PTZ and relay requests are sent.
    ASSERT_TRUE(waitForRequests("ReqEvent", 1));

    struct PtzCase
    {
        int command, speed, preset;
        int opcode, pan, tilt, zoom, focus, iris;
        std::vector<int> speeds; // pan, tilt, zoom, focus, iris
    };
    // Only the speed's low byte goes out, so 0x105 is sent as 5. In the pan and tilt fields, 0x80
    // marks left or down and 0x01 right or up. The preset's low byte fills the pan field for both
    // preset cases. The last two commands still return true and send a request, with opcode 0 and
    // every field 0.
    const std::vector<PtzCase> cases = {
        {PTZ_LEFT, 0x105, 0, 2, 0x80, 0, 0, 0, 0, {5, 0, 0, 0, 0}},
        {PTZ_RIGHT_DOWN, 9, 0, 2, 0x01, 0x80, 0, 0, 0, {9, 9, 0, 0, 0}},
        {PTZ_UP, 4, 0, 2, 0, 0x01, 0, 0, 0, {0, 4, 0, 0, 0}},
        {PTZ_LEFT_STOP, 9, 0, 1, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
        {PTZ_SET_PRESET_ON, 9, 0x207, 104, 7, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
        {PTZ_ZOOM_OUT, 3, 0, 4, 0, 0, 1, 0, 0, {0, 0, 3, 0, 0}},
        {PTZ_FOCUS_FAR, 6, 0, 5, 0, 0, 0, 1, 0, {0, 0, 0, 6, 0}},
        {PTZ_IRIS_CLOSE, 2, 0, 8, 0, 0, 0, 0, 1, {0, 0, 0, 0, 2}},
        {PTZ_ESCAPE, 2, 0, 1003, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
        {58, 2, 3, 0x10000068, 3, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
        {PTZ_PAN_LEFT_LIMIT, 2, 3, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
        {99, 2, 3, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
    };
    for (const PtzCase& c : cases)
        EXPECT_TRUE(src.PTZControl(6, c.command, c.speed, c.preset, 0));
    // Relay state 1 is sent as 1 and state 2 as 0.
    EXPECT_TRUE(src.SetAlarmOut(0, 3, 1));
    EXPECT_TRUE(src.SetAlarmOut(0, 3, 2));
    ASSERT_TRUE(waitForRequests("ReqPTZControl", static_cast<int>(cases.size())));
    ASSERT_TRUE(waitForRequests("ReqRelayControl", 2));

    const auto log = m_sim.log();
    const auto ptz = requests(log, "ReqPTZControl");
    ASSERT_EQ(ptz.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].command);
        const QJsonObject& o = ptz[i];
        EXPECT_EQ(o["channel"].toInt(), 6);
        EXPECT_EQ(o["opcode"].toVariant().toLongLong(), cases[i].opcode);
        EXPECT_EQ(o["pan"].toInt(), cases[i].pan);
        EXPECT_EQ(o["tilt"].toInt(), cases[i].tilt);
        EXPECT_EQ(o["zoom"].toInt(), cases[i].zoom);
        EXPECT_EQ(o["focus"].toInt(), cases[i].focus);
        EXPECT_EQ(o["iris"].toInt(), cases[i].iris);
        QJsonArray speeds;
        for (int s : cases[i].speeds)
            speeds.append(s);
        EXPECT_EQ(o["speeds"].toArray(), speeds);
    }
    const auto relay = requests(log, "ReqRelayControl");
    EXPECT_EQ(relay[0]["relay"].toInt(), 3);
    EXPECT_EQ(relay[0]["state"].toInt(), 1);
    EXPECT_EQ(relay[1]["state"].toInt(), 0);
}

// ---- faults --------------------------------------------------------------------------------

struct FaultCase
{
    const char* name;
    const char* scenario;
};

class HarloFaultTest : public HarloSourceTest, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(HarloFaultTest, ReportedOnceWithinTheTimeout)
{
    startSim(json(GetParam().scenario));
    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    p.channelMask = 0x1;
    open(MediaSource_Harlo::MODE_STREAM, p);
    // A silent recorder is noticed after one time-out; allow it and the simulator's start.
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.status.empty(); }, kTimeout + 5s));
    {
        std::lock_guard<std::mutex> g(m_got.lock);
        // Every fault in the list must give the same single report: code 8, "Network Error.".
        EXPECT_EQ(m_got.status[0].code, 8);
        EXPECT_EQ(m_got.status[0].text, "Network Error.");
        EXPECT_EQ(m_got.status[0].mode, MediaSource_Harlo::MODE_STREAM);
    }
    expectNoMoreStatus(1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HarloFaultTest,
    ::testing::Values(
        FaultCase{"Dropped", R"({"audio": false, "faults": {"drop_after_frames": 5}})"},
        FaultCase{"SilentMidStream", R"({"audio": false, "faults": {"silent_after_frames": 5}})"},
        FaultCase{"Oversize", R"({"faults": {"oversize_after_login": true}})"},
        FaultCase{"SilentAtLogin", R"({"faults": {"silent": true}})"},
        FaultCase{"DroppedAtLogin", R"({"faults": {"drop_logins": 1000}})"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// Quiet by design is no fault: a paused playback and an event feed without events.
TEST_F(HarloSourceTest, PausedPlaybackIsNoNetworkError)
{
    MediaSource_Harlo& src = openPlayback();
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.frames.empty(); }));
    src.Pause();
    ASSERT_TRUE(m_got.waitUntil([&] { return m_got.controls >= 2; })); // go-to and pause
    // Two time-outs pass during the pause with no report.
    expectNoMoreStatus(0);
    std::size_t frames;
    {
        std::lock_guard<std::mutex> g(m_got.lock);
        frames = m_got.frames.size();
    }
    src.PlayForward();
    // Resuming must bring more than five new frames.
    EXPECT_TRUE(m_got.waitUntil([&] { return m_got.frames.size() > frames + 5; }));
}

TEST_F(HarloSourceTest, QuietEventFeedIsNoNetworkError)
{
    // The empty event list sends no events; the single status message is what the test waits for.
    startSim(json(R"({"events": {"list": []}, "status": {"count": 1}})"));
    open(MediaSource_Harlo::MODE_EVENTS, params());
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.disks.empty(); }));
    expectNoMoreStatus(0);
}

TEST_F(HarloSourceTest, UnreachableRecorderReportsOnlyForStreamSources)
{
    // A port nobody listens on: take a free one from a simulator and stop it.
    startSim();
    const int port = m_sim.port();
    m_sim.stop();
    struct Case
    {
        int mode;
        bool reported;
    };
    // Timetable and calendar sources report nothing for an unreachable recorder; only the stream
    // source reports NETERROR_CONNECT, once.
    for (const Case c : {Case{MediaSource_Harlo::MODE_TIMETABLE, false},
                         Case{MediaSource_Harlo::MODE_CALENDAR, false},
                         Case{MediaSource_Harlo::MODE_STREAM, true}}) {
        SCOPED_TRACE(c.mode);
        {
            std::lock_guard<std::mutex> g(m_got.lock);
            // Cleared between cases so each case counts only its own reports.
            m_got.status.clear();
        }
        OPENSOURCEPARAM p = params();
        p.port = port;
        p.date = 20140315;
        open(c.mode, p);
        if (c.reported) {
            ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.status.empty(); }));
            std::lock_guard<std::mutex> g(m_got.lock);
            EXPECT_EQ(m_got.status[0].code, NETERROR_CONNECT);
        }
        expectNoMoreStatus(c.reported ? 1 : 0);
        // Each case releases its source itself, so the next open starts clean and TearDown finds
        // nothing left.
        m_source->Stop();
        m_source->Close();
        m_source.reset();
    }
}

TEST_F(HarloSourceTest, NothingAfterStop)
{
    // The simulator drops the connection after 20 frames, which falls after the Stop below.
    startSim(json(R"({"audio": false, "faults": {"drop_after_frames": 20}})"));
    OPENSOURCEPARAM p = params(STREAMMODE_LIVE);
    p.channelMask = 0x1;
    MediaSource_Harlo& src = open(MediaSource_Harlo::MODE_STREAM, p);
    ASSERT_TRUE(m_got.waitUntil([&] { return !m_got.frames.empty(); }));
    src.Stop();
    std::size_t frames;
    {
        std::lock_guard<std::mutex> g(m_got.lock);
        frames = m_got.frames.size();
    }
    // The recorder drops the connection meanwhile: neither frames nor a report may follow.
    EXPECT_FALSE(m_got.waitUntil(
        [&] { return m_got.frames.size() != frames || !m_got.status.empty(); }, 3 * kTimeout));
}

// ---- factory -------------------------------------------------------------------------------

TEST_F(HarloSourceTest, FactoryMakesHarloSources)
{
    IMediaSource* src = nullptr;
    ASSERT_TRUE(CreateMediaSource(MEDIASOURCE_HARLO, &m_service, 2, &src));
    ASSERT_NE(src, nullptr);
    EXPECT_NE(dynamic_cast<MediaSource_Harlo*>(src), nullptr);
    IMediaSource* before = src;
    EXPECT_TRUE(ReleaseMediaSource(&src));
    // Release leaves the caller's pointer value unchanged.
    EXPECT_EQ(src, before);
    IMediaSource* none = nullptr;
    // Type 3 is refused, and the out pointer stays null.
    EXPECT_FALSE(CreateMediaSource(3, &m_service, 1, &none));
    EXPECT_EQ(none, nullptr);
}

} // namespace

// The simulator runs through QProcess, which needs no more than a core application.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Set up before the tests run.
    zux2test::failOnMemoryPeak();
    return RUN_ALL_TESTS();
}
