// The Pinetron media source against the simulated recorder on 127.0.0.1.

#include "ScriptedHttpServer.h"
#include "sim/SimulatorProcess.h"
#include "support/MemoryPeak.h"

#include "device/IMediaSource.h"
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "device/PtzCommandNames.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using zux2test::CSimulatorProcess;
using zux2test::HttpRequest;

namespace {

// Tests the Pinetron media source end to end through its public interface. Most tests start a
// simulator process, open sources with CreateMediaSource on the fixture's shared CNetworkService,
// and copy everything the callbacks deliver into a CCollector; they then compare that with the
// simulator's request log. The byte-level tests use a CScriptedHttpServer instead, answering each
// request with crafted bytes cut into pieces. Those bytes come from helpers that build device
// blocks, frame records and chunked status bodies. Every wait is bounded by kWait, so a hung
// source fails its test instead of blocking. One test drives the service's io_context on the test
// thread with bytes read from memory.
constexpr auto kWait = 60s; // bound of every wait for the simulator

// Starts the Pinetron simulator streaming the CIF fixture, with a scenario (JSON text merged
// over its defaults). It ends with stdin too, so a test that dies leaves no recorder behind.
bool startSim(CSimulatorProcess& sim, const std::string& scenarioJson = std::string())
{
    QJsonObject scenario;
    // An empty scenario leaves the object empty, so the simulator runs on its defaults.
    if (!scenarioJson.empty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(scenarioJson));
        // Malformed JSON, or JSON that is an array or a value, fails the test here instead of
        // silently starting a simulator on its defaults.
        if (!doc.isObject()) {
            ADD_FAILURE() << "scenario is no JSON object: " << scenarioJson;
            return false;
        }
        scenario = doc.object();
    }
    return sim.start(CSimulatorProcess::pinetronScript(), scenario,
                     zux2test::fixturePath("cif_25fps"), QStringList{"--exit-with-stdin"});
}

// Waits (bounded) until the simulator has logged at least count requests.
bool waitForRequests(const CSimulatorProcess& sim, std::size_t count)
{
    // The predicate is handed the simulator's whole log. kWait is converted to an int millisecond
    // count: 60 s gives 60000.
    return sim.waitFor(
        [count](const std::vector<QJsonObject>& log) {
            return zux2test::requests(log).size() >= count;
        },
        static_cast<int>(std::chrono::milliseconds(kWait).count()));
}

// Holds a copy of one DOWNLOADDATA, with the payload copied into an owned string. The checks
// therefore never read d->data after the callback has returned.
struct DownloadRec
{
    int kind;
    int event;
    int length;
    int channel;
    int date, time, msec;
    int keyFrame;
    int width, height;
    int timeValid;
    // The IMediaSource that delivered the record; the download test compares it with the pointer
    // open returned.
    IMediaSource* source;
    std::string bytes;
};

// The six arguments of networkStatusCallback. The text is copied into a std::string.
struct StatusReport
{
    int siteId, mask, code;
    std::string text;
    int mode;
    std::int64_t context;
};

// Keeps only the audio fields the tests compare; the payload bytes are not kept.
struct AudioRec
{
    int bits, rate, channels, length, channel, codec;
};

// Everything the callbacks deliver, copied, under one lock.
class CCollector
{
public:
    // Replaces every callback in p with one that copies its argument into the matching vector
    // under m and wakes all waiters. The lambdas capture this, so each test releases its sources
    // with closeAll before its collector goes out of scope.
    void hook(OPENSOURCEPARAM* p)
    {
        // Copies the READVSTREAM struct as it stands, including its data pointer.
        p->videoCallback = [this](READVSTREAM* v) { add([&] { video.push_back(*v); }); };
        p->audioCallback = [this](READASTREAM* a) {
            add([&] {
                audio.push_back({a->bitsPerSample, a->sampleRate, a->channels, a->length,
                                 a->channel, a->codec});
            });
        };
        p->networkStatusCallback = [this](int site, int mask, int code, const char* text, int mode,
                                          std::int64_t context) {
            add([&] { status.push_back({site, mask, code, text, mode, context}); });
        };
        p->eventCallback = [this](EVENTDATA* e) { add([&] { events.push_back(*e); }); };
        p->recordStateCallback = [this](RECINFO* r) { add([&] { recording.push_back(*r); }); };
        p->audioChannelCallback = [this](RECINFO* r) { add([&] { audioChannels.push_back(*r); }); };
        p->systemTimeCallback = [this](SYSTEIMTIMEINFO* t) { add([&] { times.push_back(*t); }); };
        p->systemInfoCallback = [this](SYSTEMINFO* s) { add([&] { health.push_back(*s); }); };
        // A null data pointer is stored as an empty string. Otherwise exactly length bytes are
        // copied, so a length of 0 also gives an empty string.
        p->downloadCallback = [this](DOWNLOADDATA* d) {
            add([&] {
                downloads.push_back({d->kind, d->event, d->length, d->channel, d->date, d->time,
                                     d->msec, d->keyFrame, d->width, d->height, d->timeValid,
                                     d->source,
                                     d->data ? std::string(reinterpret_cast<const char*>(d->data),
                                                           static_cast<size_t>(d->length))
                                             : std::string()});
            });
        };
    }

    // Waits (bounded) until pred holds; pred runs under the lock.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = kWait)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, pred);
    }

    // Runs f with m held and returns its result, for reads made while a source may still be
    // delivering.
    template <class F> auto locked(F f)
    {
        std::lock_guard<std::mutex> lock(m);
        return f();
    }

    std::function<void(READVSTREAM*)> onVideo; // extra action inside the video callback

    std::mutex m;
    std::condition_variable cv;
    std::vector<READVSTREAM> video;
    std::vector<AudioRec> audio;
    std::vector<StatusReport> status;
    std::vector<EVENTDATA> events;
    std::vector<RECINFO> recording;
    std::vector<RECINFO> audioChannels;
    std::vector<SYSTEIMTIMEINFO> times;
    std::vector<SYSTEMINFO> health;
    std::vector<DownloadRec> downloads;

private:
    // The lock is released before notify_all, so a woken waiter does not block straight away on a
    // mutex the notifier still holds.
    template <class F> void add(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m);
            f();
        }
        cv.notify_all();
    }
};

// Stops, closes and releases a source, in that order. It is used for every source the fixture
// owns, and also for a source that was never opened.
struct SourceDeleter
{
    void operator()(IMediaSource* s) const
    {
        s->Stop();
        s->Close();
        ReleaseMediaSource(&s);
    }
};
using SourcePtr = std::unique_ptr<IMediaSource, SourceDeleter>;

class PinetronSourceTest : public ::testing::Test
{
protected:
    // Each test gets its own running network service, and all sources of the test are created on
    // it.
    void SetUp() override { ASSERT_TRUE(m_service.Start()); }
    // Sources are destroyed first, while the service still runs; only then is the service stopped
    // and joined.
    void TearDown() override
    {
        m_sources.clear();
        m_service.Stop();
        m_service.Join();
    }

    // The credentials and identity that later checks compare: site 7 in the records, context 99,
    // the MAC address, the name "Lobby" and four channels. A null collector leaves the callbacks
    // as they are, so nothing is delivered.
    OPENSOURCEPARAM params(const CSimulatorProcess& sim, CCollector* c)
    {
        OPENSOURCEPARAM p;
        p.host = "127.0.0.1";
        p.port = sim.port();
        p.user = "admin";
        p.password = "1234";
        p.siteId = 0x100000007LL; // records carry the low 32 bits: 7
        p.context = 99;
        p.mac = "00:11:22:33:44:55";
        p.name = "Lobby";
        p.channelCount = 4;
        p.speedIndex = 8;
        if (c)
            c->hook(&p);
        return p;
    }

    // Creates a Pinetron source in the given mode, sets its step time-out through the concrete
    // class, and keeps it in m_sources before Open. A source whose Open fails is therefore still
    // released. EXPECT is used rather than ASSERT because gtest's ASSERT macros only compile in
    // functions that return void.
    IMediaSource* open(int mode, OPENSOURCEPARAM p,
                       std::chrono::milliseconds stepTimeout = std::chrono::seconds(15))
    {
        IMediaSource* raw = nullptr;
        EXPECT_TRUE(CreateMediaSource(MEDIASOURCE_PINETRON, &m_service, mode, &raw));
        EXPECT_NE(raw, nullptr);
        static_cast<MediaSource_Pinetron*>(raw)->SetStepTimeout(stepTimeout);
        m_sources.emplace_back(raw);
        EXPECT_TRUE(raw->Open(&p));
        EXPECT_TRUE(raw->Start());
        return raw;
    }

    // Destroys every source, so a test can check what arrived after delivery has ended for good.
    void closeAll() { m_sources.clear(); }

    // The connection is up once the server has the authorised request.
    static bool waitForServerRequests(const zux2test::CScriptedHttpServer& server, size_t count)
    {
        // Polls every 10 ms until the server has logged count request heads, or kWait passes.
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (server.requests().size() < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // True once the source has dropped its connection (it reads as disconnected before it
    // connects too, so wait for the connection first).
    bool waitDisconnected(IMediaSource* s)
    {
        // Polls IsDisconnected every 10 ms until it holds, or kWait passes.
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (!s->IsDisconnected()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // Declared before m_sources, so by member destruction order the sources always go before the
    // service.
    CNetworkService m_service;
    // Owned through SourceDeleter; clearing the vector stops, closes and releases each source.
    std::vector<SourcePtr> m_sources;
};

// A request id header: "ZUXID:" followed by 32 lowercase hex digits. regex_match needs the whole
// header line to match.
const std::regex kRequestId("ZUXID:[0-9a-f]{32}");

// --- requests ----------------------------------------------------------------------------------

enum class Call { Stream, Ptz, Alarm };

// One request the source must send, given as the parameters that lead to it and the exact path
// expected.
struct RequestCase
{
    const char* name;
    Call call;
    int streamMode;
    int channelMask, audioMask;
    int date, time, endDate, endTime;
    int speedIndex;
    // For Ptz, a to d are PTZControl's channel, command, speed and preset. For Alarm, b is the
    // relay and c the on value.
    int a, b, c, d; // PTZControl(channel, command, speed, preset) / SetAlarmOut(-, relay, on)
    const char* path;
    int direction; // GetPlayDirection after Open; -1 not checked
};

// Worked cases from the table. The mask 0x1FFFF is sent as Channel=FFFF, four uppercase hex digits
// cut to 16 bits. Speed index 5 sends Speed=-4 with direction 1, index 7 sends 0 with direction 4,
// 8 sends 1, and 14 sends 32. PTZ channel index 0 is sent as Channel=1, and preset 3 replaces
// speed 5 with Speed=3. Relay on value 1 sends High and on value 2 sends Low.
const RequestCase kRequestCases[] = {
    {"live, mask over 16 bits", Call::Stream, STREAMMODE_LIVE, 0x1FFFF, 5, 0, 0, 0, 0, 8, 0, 0, 0,
     0, "/monitor.cgi?Channel=FFFF&Audio=0005", 0},
    {"live, one channel", Call::Stream, STREAMMODE_LIVE, 0x0A, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0,
     "/monitor.cgi?Channel=000A&Audio=0000", 0},
    {"playback speed 5 backward", Call::Stream, STREAMMODE_PLAYBACK, 1, 1, 20140311, 93005, 0, 0, 5,
     0, 0, 0, 0, "/playback.cgi?Channel=0001&Time=20140311093005&Speed=-4&Audio=0001", 1},
    {"playback paused", Call::Stream, STREAMMODE_PLAYBACK, 3, 0, 20140311, 93005, 0, 0, 7, 0, 0, 0,
     0, "/playback.cgi?Channel=0003&Time=20140311093005&Speed=0&Audio=0000", 4},
    {"playback fastest", Call::Stream, STREAMMODE_PLAYBACK, 1, 0, 20151231, 235959, 0, 0, 14, 0, 0,
     0, 0, "/playback.cgi?Channel=0001&Time=20151231235959&Speed=32&Audio=0000", 0},
    {"playback normal", Call::Stream, STREAMMODE_PLAYBACK, 1, 0, 20140311, 93005, 0, 0, 8, 0, 0, 0,
     0, "/playback.cgi?Channel=0001&Time=20140311093005&Speed=1&Audio=0000", 0},
    {"download", Call::Stream, STREAMMODE_DOWNLOAD, 0x10, 0, 20140311, 93005, 20140311, 93105, 8, 0,
     0, 0, 0,
     "/download.cgi?Channel=0010&Begin=20140311093005&End=20140311093105&device=MAIN&"
     "SafeStream=ON",
     -1},
    {"ptz speed", Call::Ptz, 0, 0, 0, 0, 0, 0, 0, 0, 0, PTZ_LEFT, 5, -1,
     "/ptz.cgi?mode=post&Channel=1&Cmd=Left&Speed=5", -1},
    {"ptz preset wins", Call::Ptz, 0, 0, 0, 0, 0, 0, 0, 0, 3, PTZ_ZOOM_IN, 5, 3,
     "/ptz.cgi?mode=post&Channel=4&Cmd=ZoomIn&Speed=3", -1},
    {"ptz name with a blank is encoded", Call::Ptz, 0, 0, 0, 0, 0, 0, 0, 0, 1, 22, 4, -1,
     "/ptz.cgi?mode=post&Channel=2&Cmd=AutoTiltOn%20&Speed=4", -1},
    {"relay on", Call::Alarm, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
     "/alarmout.cgi?Mode=Control&Channel=1&Out=High&Type=Alarm", -1},
    {"relay on=2 is off", Call::Alarm, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0,
     "/alarmout.cgi?Mode=Control&Channel=2&Out=Low&Type=Alarm", -1},
};

// For each case the test opens a source, waits for the plain request and its authorised retry, and
// checks the play direction and speed. It then releases the source and picks that case's requests
// out of the log by exact request line.
TEST_F(PinetronSourceTest, RequestsAreTheDevicePagesWithOneIdPerRequest)
{
    CSimulatorProcess sim;
    // The opaque value contains '=', so the test checks it comes back in the digest unchanged.
    ASSERT_TRUE(startSim(sim, R"({"opaque": "op=aque"})")) << sim.error().toStdString();
    const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(sim.port());
    for (const RequestCase& k : kRequestCases) {
        SCOPED_TRACE(k.name);
        // Only log entries after this index belong to the current case.
        const std::size_t before = zux2test::httpRequests(sim.log()).size();
        OPENSOURCEPARAM p = params(sim, nullptr);
        p.streamMode = k.streamMode;
        p.channelMask = k.channelMask;
        p.audioMask = k.audioMask;
        p.date = k.date;
        p.time = k.time;
        p.endDate = k.endDate;
        p.endTime = k.endTime;
        p.speedIndex = k.speedIndex;
        // Commands only need the parameters: a source of mode 0 opens no connection of its own.
        IMediaSource* s = open(k.call == Call::Stream ? 1 : 0, p);
        if (k.call == Call::Ptz) {
            EXPECT_TRUE(s->PTZControl(k.a, k.b, k.c, k.d, 0));
        } else if (k.call == Call::Alarm) {
            EXPECT_TRUE(s->SetAlarmOut(0, k.b, k.c));
        }
        // Two requests per case: the plain one that draws the 401, then the authorised one.
        ASSERT_TRUE(waitForRequests(sim, before + 2));
        if (k.direction >= 0) {
            int direction = -1;
            s->GetPlayDirection(direction);
            EXPECT_EQ(direction, k.direction);
            int speed = -1;
            s->GetPlaySpeed(speed);
            EXPECT_EQ(speed, k.speedIndex);
        }
        closeAll();

        std::vector<HttpRequest> all = zux2test::httpRequests(sim.log());
        std::vector<HttpRequest> mine;
        const std::string wanted = std::string("GET ") + k.path + " HTTP/1.1";
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].line == wanted)
                mine.push_back(all[i]);
        }
        ASSERT_EQ(mine.size(), 2u) << "plain and authorised request of " << k.path;
        // Only the second request carries a digest, and its nonce contains '=', so the nonce is
        // passed on as received.
        EXPECT_TRUE(mine[0].nonce.empty());
        EXPECT_NE(mine[1].nonce.find('='), std::string::npos);
        EXPECT_EQ(mine[1].uri, k.path);
        EXPECT_EQ(mine[1].opaque, "op=aque");
        // PTZ and alarm requests are only checked for their digest; the header layout below is
        // checked for streams.
        if (k.call != Call::Stream)
            continue;
        // The plain request sends Host, Accept, Connection and the id. The authorised one sends
        // Accept, Host, the id and the Authorization header, which the simulator logs as
        // "<digest>".
        ASSERT_EQ(mine[0].headers.size(), 4u);
        EXPECT_EQ(mine[0].headers[0], hostLine);
        EXPECT_EQ(mine[0].headers[1], "Accept: */*");
        EXPECT_EQ(mine[0].headers[2], "Connection: Keep-Alive");
        EXPECT_TRUE(std::regex_match(mine[0].headers[3], kRequestId)) << mine[0].headers[3];
        ASSERT_EQ(mine[1].headers.size(), 4u);
        EXPECT_EQ(mine[1].headers[0], "Accept: */*");
        EXPECT_EQ(mine[1].headers[1], hostLine);
        EXPECT_EQ(mine[1].headers[2], mine[0].headers[3]) << "one id for both requests";
        EXPECT_EQ(mine[1].headers[3], "Authorization: <digest>");
    }
    // Exactly two requests per case overall, so no source sent a third request or reconnected.
    EXPECT_EQ(zux2test::httpRequests(sim.log()).size(), 2 * std::size(kRequestCases));
}

TEST_F(PinetronSourceTest, ControlRequestsFailWithAWrongPassword)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(startSim(sim)) << sim.error().toStdString();
    OPENSOURCEPARAM p = params(sim, nullptr);
    p.password = "wrong";
    IMediaSource* s = open(0, p);
    // A refused login shows in the return value of a command, not in a status report; no collector
    // is hooked here.
    EXPECT_FALSE(s->PTZControl(0, PTZ_UP, 3, -1, 0));
    EXPECT_FALSE(s->SetAlarmOut(0, 0, 1));
}

// Replacing the stream opens a fresh request pair. Requests 0 and 1 belong to the first stream and
// 2 and 3 to the second. The second pair shares one id that differs from the first pair's id.
TEST_F(PinetronSourceTest, ANewStreamRequestUsesANewConnectionAndId)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(startSim(sim)) << sim.error().toStdString();
    CCollector c;
    OPENSOURCEPARAM p = params(sim, &c);
    p.channelMask = 1;
    IMediaSource* s = open(1, p);
    ASSERT_TRUE(c.waitFor([&] { return !c.video.empty(); }));
    // Mask 2 is bit 1, so the test waits for frames on channel index 1 and expects Channel=0002 in
    // the request.
    s->RequestStream(2, 0, 0, 0);
    ASSERT_TRUE(c.waitFor([&] { return !c.video.empty() && c.video.back().channel == 1; }));
    closeAll();
    const auto r = zux2test::httpRequests(sim.log());
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].line, "GET /monitor.cgi?Channel=0002&Audio=0000 HTTP/1.1");
    EXPECT_EQ(r[3].line, r[2].line);
    EXPECT_EQ(r[2].headers[3], r[3].headers[2]);
    EXPECT_NE(r[0].headers[3], r[2].headers[3]);
    // Replacing a stream raises no status report.
    EXPECT_TRUE(c.status.empty());
}

// --- stream ------------------------------------------------------------------------------------

struct FramesCase
{
    const char* name;
    const char* scenario;
    // The statusBits every frame must carry under that case's scenario.
    unsigned int statusBits;
    bool closesAfter401;
};

// The second case checks that the scenario's frame flags of 120 arrive as these statusBits. The
// third checks that the stream still works when the recorder closes the connection after its 401.
const FramesCase kFramesCases[] = {
    {"plain records", R"({"audio_bytes": 320})", 0, false},
    {"trailing bytes and status flags", R"({"trailer_flag": true, "frame_flags": 120})",
     4 | 1 | 0x80 | 0x10, false},
    {"a recorder that closes after its 401", R"({"faults": {"close_after_401": true}})", 0, true},
};

// True when the simulator logged closing a connection after a 401.
bool closedAfter401(const CSimulatorProcess& sim)
{
    // One log entry of kind "closed" is enough.
    for (const QJsonObject& o : sim.log()) {
        if (o.value("kind").toString() == "closed")
            return true;
    }
    return false;
}

// Mask 0x4 is channel index 2. The test waits until the delivered bytes cover the fixture and at
// least one audio record has come. It then joins frames in order until the fixture's length is
// reached and compares the result with the fixture.
TEST_F(PinetronSourceTest, LiveFramesAreTheFixtureUnitsWithDeviceTimes)
{
    const std::string fixture = zux2test::fixtureBytes("cif_25fps");
    ASSERT_GT(fixture.size(), 1000u);
    for (const FramesCase& k : kFramesCases) {
        SCOPED_TRACE(k.name);
        CSimulatorProcess sim;
        ASSERT_TRUE(startSim(sim, k.scenario)) << sim.error().toStdString();
        CCollector c;
        OPENSOURCEPARAM p = params(sim, &c);
        p.channelMask = 0x4;
        p.audioMask = 0x4;
        open(1, p);
        auto total = [&] {
            std::size_t n = 0;
            for (const READVSTREAM& v : c.video)
                n += static_cast<std::size_t>(v.length);
            return n;
        };
        ASSERT_TRUE(c.waitFor([&] { return total() >= fixture.size() && !c.audio.empty(); }));
        closeAll();

        std::string joined;
        for (std::size_t i = 0; i < c.video.size() && joined.size() < fixture.size(); ++i) {
            const READVSTREAM& v = c.video[i];
            SCOPED_TRACE(i);
            joined.append(reinterpret_cast<const char*>(v.data), static_cast<size_t>(v.length));
            EXPECT_EQ(v.channel, 2);
            EXPECT_EQ(v.width, -1);
            EXPECT_EQ(v.height, -1);
            EXPECT_EQ(v.statusBits, k.statusBits);
            // Only the first frame is flagged as a codec change.
            EXPECT_EQ(v.codecChanged, i == 0 ? 1 : 0);
            // The fixture has a key frame every 25 frames; 25 frames a second from 10:20:00.
            EXPECT_EQ(v.keyFrame, i % 25 == 0 ? 1 : 0);
            EXPECT_EQ(v.date, 20140311);
            // Frame i is i*40 ms after 10:20:00. For frame 30: time 102000 + 1200/1000 = 102001,
            // msec 1200 % 1000 = 200.
            EXPECT_EQ(v.time, 102000 + static_cast<int>(i) * 40 / 1000);
            EXPECT_EQ(v.msec, static_cast<int>(i) * 40 % 1000);
        }
        EXPECT_TRUE(joined == fixture) << "delivered frames differ from the fixture's units";
        EXPECT_EQ(closedAfter401(sim), k.closesAfter401);
        // Still two requests when the recorder closes after its 401.
        EXPECT_EQ(zux2test::httpRequests(sim.log()).size(), 2u);
        for (const AudioRec& a : c.audio) {
            EXPECT_EQ(a.length, 320);
            EXPECT_EQ(a.bits, 16);
            EXPECT_EQ(a.rate, 8000);
            EXPECT_EQ(a.channels, 1);
            EXPECT_EQ(a.channel, 2);
            // Every audio record is 320 bytes of 16-bit, 8000 Hz mono on channel 2, marked as
            // G.711 µ-law.
            EXPECT_EQ(a.codec, READASTREAM::AUDIOCODEC_G711U);
        }
        EXPECT_TRUE(c.status.empty());
    }
}

// At 4 frames a second, frames are 250 ms apart, counted from the requested start 09:30:05. The
// fifth frame lands on 09:30:06.000.
TEST_F(PinetronSourceTest, PlaybackTimesFollowTheRequestedStart)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(startSim(sim, R"({"fps": 4})")) << sim.error().toStdString();
    CCollector c;
    OPENSOURCEPARAM p = params(sim, &c);
    p.streamMode = STREAMMODE_PLAYBACK;
    p.channelMask = 1;
    p.date = 20140311;
    p.time = 93005;
    open(1, p);
    ASSERT_TRUE(c.waitFor([&] { return c.video.size() >= 5; }));
    closeAll();
    const int expect[][2] = {{93005, 0}, {93005, 250}, {93005, 500}, {93005, 750}, {93006, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(c.video[i].date, 20140311);
        EXPECT_EQ(c.video[i].time, expect[i][0]);
        EXPECT_EQ(c.video[i].msec, expect[i][1]);
    }
}

// The codec is tracked per channel. With the tags repeating H264, H26H, H26H, S269, the flags are:
// first frame 1, a new tag 1, the same tag 0, S269 1, then H264 after S269 1 again. Channels 0 and
// 2 (mask 0x5) must each show the same pattern.
TEST_F(PinetronSourceTest, ACodecChangeIsFlaggedPerChannel)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(startSim(sim, R"({"tags": ["H264", "H26H", "H26H", "S269"]})"))
        << sim.error().toStdString();
    CCollector c;
    OPENSOURCEPARAM p = params(sim, &c);
    p.channelMask = 0x5;
    open(1, p);
    ASSERT_TRUE(c.waitFor([&] { return c.video.size() >= 16; }));
    closeAll();
    const int changed[] = {1, 1, 0, 1, 1, 1, 0, 1};
    for (int ch : {0, 2}) {
        std::vector<int> got;
        for (const READVSTREAM& v : c.video) {
            if (v.channel == ch && got.size() < 8)
                got.push_back(v.codecChanged);
        }
        EXPECT_EQ(got, std::vector<int>(std::begin(changed), std::end(changed)))
            << "channel " << ch;
    }
}

TEST_F(PinetronSourceTest, StopInsideACallbackEndsDelivery)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(startSim(sim)) << sim.error().toStdString();
    CCollector c;
    OPENSOURCEPARAM p = params(sim, &c);
    p.channelMask = 0xF;
    IMediaSource* s = nullptr;
    // The callback stores the frame and notifies exactly as CCollector's own add does, then stops
    // the source from inside delivery.
    p.videoCallback = [&](READVSTREAM* v) {
        {
            std::lock_guard<std::mutex> lock(c.m);
            c.video.push_back(*v);
        }
        c.cv.notify_all();
        s->Stop();
    };
    s = open(1, p);
    ASSERT_TRUE(c.waitFor([&] { return !c.video.empty(); }));
    std::this_thread::sleep_for(100ms); // four channels' records would keep arriving
    closeAll();
    // Exactly one frame, though four channels were streaming, so no frame is delivered after Stop
    // returns inside the callback.
    EXPECT_EQ(c.video.size(), 1u);
    EXPECT_TRUE(c.status.empty());
}

// --- downloads ---------------------------------------------------------------------------------

struct DownloadCase
{
    const char* name;
    // 0 delivers records as frames; 100 delivers them raw.
    int form;
    bool audio; // the device sends the channel's audio
    bool trailer;
    const char* kinds; // kind/event of each delivered record, in order
};

// Each entry is kind/event, read through the checks below. 0/1 starts the download and 0/2 ends
// it. In frame form 1/3 is video and 2/0 is audio. The raw form adds 4/3 for the device block and
// 9/3 and 10/3 for the 56-byte video and audio headers, each followed by its payload as 1/3 or
// 2/3.
const DownloadCase kDownloadCases[] = {
    {"video", 0, false, false, "0/1 1/3 1/3 1/3 0/2"},
    {"video and audio, trailing bytes", 0, true, true, "0/1 1/3 2/0 1/3 2/0 1/3 2/0 0/2"},
    {"raw with audio and trailing bytes", 100, true, true,
     "4/3 0/1 9/3 1/3 10/3 2/3 9/3 1/3 10/3 2/3 9/3 1/3 10/3 2/3 0/2"},
};

// The scenario string is built per case: three download frames, with or without trailer and audio.
// The test waits for the end record, kind 0 with DOWNLOADEVENT_END.
TEST_F(PinetronSourceTest, DownloadRecordsComeInOrderWithTheirKinds)
{
    const std::string fixture = zux2test::fixtureBytes("cif_25fps");
    for (const DownloadCase& k : kDownloadCases) {
        SCOPED_TRACE(k.name);
        CSimulatorProcess sim;
        ASSERT_TRUE(startSim(sim, std::string(R"({"download_frames": 3, "trailer_flag": )") +
                                      (k.trailer ? "true" : "false") + R"(, "download_audio": )" +
                                      (k.audio ? "true" : "false") + "}"))
            << sim.error().toStdString();
        CCollector c;
        OPENSOURCEPARAM p = params(sim, &c);
        p.streamMode = STREAMMODE_DOWNLOAD;
        p.downloadForm = k.form;
        p.channelMask = 1;
        p.date = 20140311;
        p.time = 93005;
        p.endDate = 20140311;
        p.endTime = 93105;
        IMediaSource* s = open(1, p);
        ASSERT_TRUE(c.waitFor([&] {
            return !c.downloads.empty() && c.downloads.back().kind == 0 &&
                   c.downloads.back().event == DOWNLOADDATA::DOWNLOADEVENT_END;
        }));
        closeAll();

        std::string kinds, video;
        for (const DownloadRec& d : c.downloads) {
            kinds +=
                (kinds.empty() ? "" : " ") + std::to_string(d.kind) + "/" + std::to_string(d.event);
            EXPECT_EQ(d.source, s);
            EXPECT_EQ(d.timeValid, 1);
            // The raw device block: 1144 bytes starting "PDVR", dated at the requested start, on
            // no channel.
            if (d.kind == 4) {
                EXPECT_EQ(d.length, 1144);
                EXPECT_EQ(d.bytes.substr(0, 4), "PDVR");
                EXPECT_EQ(d.date, 20140311);
                EXPECT_EQ(d.time, 93005);
                EXPECT_EQ(d.channel, -1);
            } else if (d.kind == 0) {
                EXPECT_EQ(d.length, 0);
                EXPECT_EQ(d.channel, -1);
            } else {
                EXPECT_EQ(d.channel, 0);
                EXPECT_EQ(d.date, 20140311);
                EXPECT_EQ(d.time, 93005);
            }
            if (d.kind == 9 || d.kind == 10) {
                EXPECT_EQ(d.length, 56);
            }
            // In frame form each video record is a key frame of unknown size.
            if (d.kind == 1 && k.form != 100) {
                EXPECT_EQ(d.width, -1);
                EXPECT_EQ(d.height, -1);
                EXPECT_EQ(d.keyFrame, 1);
                video += d.bytes;
            }
            if (d.kind == 1 && k.form == 100) {
                // Raw records keep the 4 trailing bytes the stream form drops.
                ASSERT_GE(d.bytes.size(), 4u);
                EXPECT_EQ(d.bytes.substr(d.bytes.size() - 4), "\xde\xad\xbe\xef");
                // The 4 trailing bytes are removed before the payload is joined, so the joined
                // video can be compared with the fixture.
                video += d.bytes.substr(0, d.bytes.size() - 4);
            }
            if (d.kind == 2) {
                // Raw audio keeps its 4 trailing bytes: 324 bytes raw against 320 in frame form.
                EXPECT_EQ(d.length, k.form == 100 ? 324 : 320);
            }
        }
        EXPECT_EQ(kinds, k.kinds);
        // The joined video must be a prefix of the fixture; compare returns 0 only when the first
        // video.size() bytes match.
        EXPECT_TRUE(fixture.compare(0, video.size(), video) == 0)
            << "downloaded frames are the fixture's first units";
        // A download delivers through the download callback only.
        EXPECT_TRUE(c.video.empty());
        EXPECT_TRUE(c.status.empty());
    }
}

// --- status ------------------------------------------------------------------------------------

struct StatusFeedCase
{
    const char* name;
    bool splitLines;    // every line cut across two chunks
    bool closeAfter401; // the recorder closes the connection after its 401
};

// Runs the status feed test once for each StatusFeedCase.
class PinetronStatusFeedTest : public PinetronSourceTest,
                               public ::testing::WithParamInterface<StatusFeedCase>
{
};

TEST_P(PinetronStatusFeedTest, StatusReportsBecomeEventsAndRecords)
{
    // The scenario sends four chunks 20 ms apart with CR LF line ends. Its lines may be cut across
    // chunks, and the recorder may close after its 401.
    const StatusFeedCase& k = GetParam();
    CSimulatorProcess sim;
    const std::string scenario =
        std::string(R"({"status": {"period_ms": 20, "line_end": "\r\n", "chunks": [
        ["CurrentTime: 2014-03-11 10:20:30", "OperationTime: 12 days ", "VideoConnectedChannel: 5",
         "RecordOn: yes", "AudioConnectedChannel: 3", "CpuFanOK: ok", "SystemFanOK: ok",
         "PowerFanOK: fail", "HardDiskOK: ok"],
        ["VideoConnectedChannel: f", "MotionChannel: 1", "RecordOn: no"],
        ["CurrentTime: 2014-03-11 10:21:00", "MotionChannel: 3", "AlarmInput: 2"],
        ["MotionDetection: 0", "AlarmChannel: 0", "VideoConnectedChannel: e"]],
        "split_lines": )") +
        (k.splitLines ? "true" : "false") + R"(}, "faults": {"close_after_401": )" +
        (k.closeAfter401 ? "true" : "false") + "}}";
    ASSERT_TRUE(startSim(sim, scenario)) << sim.error().toStdString();
    CCollector c;
    OPENSOURCEPARAM p = params(sim, &c);
    // Mode 4 reads the status feed. The wait needs all 11 events and both device times.
    open(4, p);
    ASSERT_TRUE(c.waitFor([&] { return c.events.size() >= 11 && c.times.size() >= 2; }));
    // Whatever else would come is given time to arrive, so a repeat would be seen.
    std::this_thread::sleep_for(100ms);
    closeAll();
    EXPECT_EQ(closedAfter401(sim), k.closeAfter401);

    struct Expected
    {
        int channel, type, time;
    };
    // A worked trace over 4 channels. VideoConnectedChannel 5 is bits 0 and 2, so channels 1 and 3
    // are lost (128). "f" brings both back (256). MotionChannel 3 after 1 raises only the new
    // channel 1 (2). AlarmInput 2 raises channel 1 (8). MotionDetection 0 ends channels 0 and 1
    // (1), and AlarmChannel 0 ends channel 1 (4). "e" loses channel 0. Each event takes the time
    // of the latest CurrentTime.
    const Expected expected[] = {
        {1, 128, 102030}, {3, 128, 102030}, // first report: lost channels, no returns
        {1, 256, 102030}, {3, 256, 102030}, // f: both back
        {0, 2, 102030},                     // motion 1
        {1, 2, 102100},                     // motion 3 after 1
        {1, 8, 102100},                     // alarm input 2
        {0, 1, 102100},   {1, 1, 102100},   // motion ended
        {1, 4, 102100},                     // input ended
        {0, 128, 102100},                   // video e: channel 0 lost
    };
    ASSERT_EQ(c.events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const EVENTDATA& e = c.events[i];
        EXPECT_EQ(e.eventChannel, expected[i].channel);
        EXPECT_EQ(e.eventType, expected[i].type);
        EXPECT_EQ(e.date, 20140311);
        EXPECT_EQ(e.time, expected[i].time);
        // The low 32 bits of siteId 0x100000007.
        EXPECT_EQ(e.siteId, 7);
        EXPECT_EQ(e.host, "127.0.0.1");
        EXPECT_EQ(e.siteName, "Lobby");
        EXPECT_EQ(e.mac, "00:11:22:33:44:55");
        EXPECT_TRUE(e.text.empty());
    }

    // Lines end in CR LF: "no" followed by CR still means off.
    ASSERT_EQ(c.recording.size(), 2u);
    // RecordOn yes and then no: one record each.
    EXPECT_EQ(c.recording[0].recording, 1);
    EXPECT_EQ(c.recording[1].recording, 0);
    for (const RECINFO& r : c.recording) {
        EXPECT_EQ(r.audioChannel, -1);
        EXPECT_EQ(r.mac, "00:11:22:33:44:55");
        EXPECT_EQ(r.host, "127.0.0.1");
        EXPECT_EQ(r.siteId, 7);
    }
    // The audio channel report comes as its own record, carrying the recording state of that
    // moment.
    ASSERT_EQ(c.audioChannels.size(), 1u);
    EXPECT_EQ(c.audioChannels[0].audioChannel, 3);
    EXPECT_EQ(c.audioChannels[0].recording, 1);

    // One time and one health record per chunk that named them: with every line cut across
    // chunks each field comes in a record of its own.
    std::vector<std::string> current, operation;
    for (const SYSTEIMTIMEINFO& t : c.times) {
        if (!t.currentTime.empty())
            current.push_back(t.currentTime);
        if (!t.operationTime.empty())
            operation.push_back(t.operationTime);
        EXPECT_EQ(t.mac, "00:11:22:33:44:55");
        EXPECT_EQ(t.host, "127.0.0.1");
        EXPECT_EQ(t.siteId, 7);
    }
    // The device's "2014-03-11 10:20:30" is reformatted as "03/11/2014 10:20:30".
    EXPECT_EQ(current, (std::vector<std::string>{"03/11/2014 10:20:30", "03/11/2014 10:21:00"}));
    // The trailing blank of "12 days " is dropped.
    EXPECT_EQ(operation, std::vector<std::string>{"12 days"});
    EXPECT_EQ(c.times.size(), k.splitLines ? 3u : 2u);
    std::string fans;
    for (const SYSTEMINFO& h : c.health) {
        for (const std::string* field : {&h.cpuFan, &h.systemFan, &h.powerFan, &h.hardDisk})
            fans += field->empty() ? "" : *field + " ";
        EXPECT_EQ(h.siteId, 7);
    }
    // The four health fields of the first chunk, in cpu, system, power and disk order.
    EXPECT_EQ(fans, "ok ok fail ok ");
    EXPECT_EQ(c.health.size(), k.splitLines ? 4u : 1u);
    EXPECT_TRUE(c.status.empty()) << "an event source never reports through the status callback";

    // The plain and the authorised status request, and no reconnection, even in the cases where
    // the recorder closes after its 401.
    const auto r = zux2test::httpRequests(sim.log());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].line, "GET /status.cgi HTTP/1.1");
    EXPECT_EQ(r[1].line, "GET /status.cgi HTTP/1.1");
}

const StatusFeedCase kStatusFeedCases[] = {
    {"whole_lines", false, false},
    {"lines_cut_across_chunks", true, false},
    {"closed_after_401", false, true},
    {"both", true, true},
};

// The case names become test names, which gtest allows to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Feeds, PinetronStatusFeedTest, ::testing::ValuesIn(kStatusFeedCases),
                         [](const ::testing::TestParamInfo<StatusFeedCase>& i) {
                             return std::string(i.param.name);
                         });

// --- failures ----------------------------------------------------------------------------------

struct FaultCase
{
    const char* name;
    const char* scenario;
    // Mode 1 streams and mode 4 reads status; the report must carry the same mode.
    int mode; // 1 stream, 4 status
    int code; // expected status code, 0 none
    const char* text;
    int videoFrames; // -1: not checked
};

// A second 401 is reported as code 5 with the login text. A stall, an over-long record or a
// dropped connection is code 8. A status chunk over the limit ends reading without any report. The
// dropped connection must still deliver its first 5 frames.
const FaultCase kFaultCases[] = {
    {"second 401, stream", R"({"faults": {"second_401": true}})", 1, 5, "Error  Login:Permission",
     0},
    {"second 401, status", R"({"faults": {"second_401": true}})", 4, 5, "Error  Login:Permission",
     0},
    {"stall", R"({"faults": {"stall": true}})", 1, 8, "Connection timed out", 0},
    {"record over the buffer", R"({"faults": {"record_over_buffer": true}})", 1, 8,
     "Exceed a buffer size", 0},
    {"dropped connection", R"({"faults": {"drop_after_frames": 5}})", 1, 8, nullptr, 5},
    {"status chunk over the limit", R"({"faults": {"chunk_over_limit": true}})", 4, 0, nullptr, 0},
};

// A 300 ms step time-out lets the stall fault end quickly.
TEST_F(PinetronSourceTest, FailuresAreReportedOnce)
{
    for (const FaultCase& k : kFaultCases) {
        SCOPED_TRACE(k.name);
        CSimulatorProcess sim;
        ASSERT_TRUE(startSim(sim, k.scenario)) << sim.error().toStdString();
        CCollector c;
        OPENSOURCEPARAM p = params(sim, &c);
        p.channelMask = 1;
        IMediaSource* s = open(k.mode, p, 300ms);
        if (k.code == 5) {
            ASSERT_TRUE(c.waitFor([&] { return !c.status.empty(); }));
            // A refused login is reported while the connection stays up.
            EXPECT_FALSE(s->IsDisconnected()) << "the request idles on its connection";
        } else {
            // Failed sources drop their connection, so an owner that polls notices.
            ASSERT_TRUE(waitForRequests(sim, 2));
            ASSERT_TRUE(waitDisconnected(s));
            if (k.code) {
                ASSERT_TRUE(c.waitFor([&] { return !c.status.empty(); }));
            }
        }
        closeAll();
        if (k.code == 0) {
            EXPECT_TRUE(c.status.empty());
        } else {
            // One report only, naming site 7, mask 1 (the channel mask), the source's mode and
            // context 99.
            ASSERT_EQ(c.status.size(), 1u);
            EXPECT_EQ(c.status[0].code, k.code);
            if (k.text) {
                EXPECT_EQ(c.status[0].text, k.text);
            }
            EXPECT_EQ(c.status[0].siteId, 7);
            EXPECT_EQ(c.status[0].mask, 1);
            EXPECT_EQ(c.status[0].mode, k.mode);
            EXPECT_EQ(c.status[0].context, 99);
        }
        if (k.videoFrames >= 0) {
            EXPECT_EQ(c.video.size(), static_cast<std::size_t>(k.videoFrames));
        }
        EXPECT_TRUE(c.events.empty());
        EXPECT_TRUE(c.times.empty());
    }
}

TEST_F(PinetronSourceTest, PausedPlaybackMaySendNothing)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(startSim(sim, R"({"faults": {"stall": true}})")) << sim.error().toStdString();
    CCollector c;
    OPENSOURCEPARAM p = params(sim, &c);
    p.streamMode = STREAMMODE_PLAYBACK;
    // Speed index 7 is the paused playback of the request table, here against a recorder that
    // stalls.
    p.speedIndex = 7;
    p.channelMask = 1;
    p.date = 20140311;
    p.time = 93005;
    IMediaSource* s = open(1, p, 50ms);
    ASSERT_TRUE(waitForRequests(sim, 2));
    // Many step time-outs long: a stream read that were bounded would have failed by now.
    std::this_thread::sleep_for(500ms);
    // After ten step time-outs of 50 ms the source is still connected and has reported nothing.
    EXPECT_FALSE(s->IsDisconnected());
    closeAll();
    EXPECT_TRUE(c.status.empty());
}

TEST_F(PinetronSourceTest, ARefusedConnectionIsReportedOnce)
{
    CCollector c;
    OPENSOURCEPARAM p;
    p.host = "127.0.0.1";
    // No simulator is started: the port comes from closedPort.
    p.port = zux2test::CScriptedHttpServer::closedPort();
    p.channelMask = 3;
    c.hook(&p);
    IMediaSource* s = open(1, p);
    ASSERT_TRUE(c.waitFor([&] { return !c.status.empty(); }));
    EXPECT_TRUE(s->IsDisconnected());
    closeAll();
    ASSERT_EQ(c.status.size(), 1u);
    // A refused connection is a network error (code 8) naming the channel mask 3.
    EXPECT_EQ(c.status[0].code, 8);
    EXPECT_EQ(c.status[0].mask, 3);
}

TEST_F(PinetronSourceTest, CloseWithoutOpenAndStopTwiceAreHarmless)
{
    IMediaSource* raw = nullptr;
    ASSERT_TRUE(CreateMediaSource(MEDIASOURCE_PINETRON, &m_service, 1, &raw));
    // Never opened. Stop, Close and the deleter's second Stop and Close all run on a source that
    // never connected.
    SourcePtr s(raw);
    EXPECT_TRUE(s->IsDisconnected());
    EXPECT_TRUE(s->Stop());
    EXPECT_TRUE(s->Stop());
    s->Close();
}

// --- byte-level cases from a scripted server, the answer cut into small pieces ---------------

std::string le(std::uint32_t v)
{
    // Little-endian: le(56) gives 0x38 and then three zero bytes.
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return out;
}

// A zeroed 1144-byte block with "PDVR" at offset 0. Big-endian, unlike the frame records, it holds
// its own length at offset 4 (1144 is 0x00000478) and the start time at offset 48.
std::string deviceBlock(std::uint32_t start)
{
    std::string b(1144, '\0');
    b.replace(0, 4, "PDVR");
    for (int i = 0; i < 4; ++i) {
        b[static_cast<size_t>(4 + i)] = static_cast<char>(1144u >> (24 - 8 * i));
        b[static_cast<size_t>(48 + i)] = static_cast<char>(start >> (24 - 8 * i));
    }
    return b;
}

// A 56-byte header followed by the payload, all fields little-endian and the rest zero. It holds
// the tag at 0, the total length at 4, flags at 12, channel at 16, seconds at 20, microseconds at
// 24 and the payload size at 52. A 20-byte payload gives a total of 76.
std::string frameRecord(const char* tag, std::uint32_t flags, int channel, std::int32_t seconds,
                        std::int32_t micros, const std::string& payload)
{
    std::string h(56, '\0');
    h.replace(0, 4, tag);
    h.replace(4, 4, le(static_cast<std::uint32_t>(56 + payload.size())));
    h.replace(12, 4, le(flags));
    h.replace(16, 4, le(static_cast<std::uint32_t>(channel)));
    h.replace(20, 4, le(static_cast<std::uint32_t>(seconds)));
    h.replace(24, 4, le(static_cast<std::uint32_t>(micros)));
    h.replace(52, 4, le(static_cast<std::uint32_t>(payload.size())));
    return h + payload;
}

std::string nalPayload(unsigned char fifth, unsigned char sixth, std::size_t size)
{
    // Filler bytes with the 4-byte start code 00 00 00 01, then the given fifth and sixth bytes
    // when size reaches them. A size of 5 keeps only the fifth byte.
    std::string p(size, '\x11');
    const char head[] = {0, 0, 0, 1};
    p.replace(0, std::min<size_t>(4, size), head, std::min<size_t>(4, size));
    if (size > 4)
        p[4] = static_cast<char>(fifth);
    if (size > 5)
        p[5] = static_cast<char>(sixth);
    return p;
}

// A frame payload behind a 3-byte start code: NAL header, then one slice byte.
std::string shortCodePayload(unsigned char header, unsigned char next, std::size_t size)
{
    // Five bytes are written at the front; the callers pass sizes of 24.
    std::string p(size, '\x11');
    const char head[] = {0, 0, 1, static_cast<char>(header), static_cast<char>(next)};
    p.replace(0, sizeof head, head, sizeof head);
    return p;
}

std::vector<std::string> cut(const std::string& bytes, std::size_t piece)
{
    std::vector<std::string> out;
    // The last piece may be shorter. piece must be above zero, or i never advances.
    for (std::size_t i = 0; i < bytes.size(); i += piece)
        out.push_back(bytes.substr(i, piece));
    return out;
}

// A device that asks for Digest with a 401 that has a body, then answers with the given bytes.
// Parameters of a source of a scripted server on 127.0.0.1, with the collector's callbacks.
OPENSOURCEPARAM scriptedParams(int port, int channelMask, CCollector* c)
{
    OPENSOURCEPARAM p;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = "u";
    p.password = "p";
    p.channelMask = channelMask;
    // c must not be null, since its callbacks are always hooked.
    c->hook(&p);
    return p;
}

std::unique_ptr<zux2test::CScriptedHttpServer> scriptedDevice(const std::string& answer,
                                                              std::size_t piece)
{
    // Request 0 gets a Digest 401 with a 5-byte body ahead of the authorised request. Every later
    // request gets the answer cut into pieces sent 2 ms apart, after which the connection is left
    // open and silent.
    return std::make_unique<zux2test::CScriptedHttpServer>(
        [answer, piece](const std::string&, int index) {
            zux2test::ServerAction a;
            if (index == 0) {
                a.pieces = {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
                            "qop=\"auth\", nonce=\"bm9uY2U=\"\r\nContent-Length: 5\r\n\r\nnope!"};
                return a;
            }
            a.pieces = cut(answer, piece);
            a.pieceGapMs = 2;
            a.stall = true;
            return a;
        });
}

struct IdleCase
{
    const char* name;
    // Sent whole, with the connection then left open and silent.
    std::string answer; // to the plain request
};

// Each answer is tried in stream mode (1) and status mode (4). None of them may lead to a second
// request, a report, a disconnect or a delivery.
TEST_F(PinetronSourceTest, AnswersThatLeaveTheRequestIdle)
{
    const IdleCase cases[] = {
        {"200 without a login", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
        {"not HTTP", "RTSP/1.0 200 OK\r\n\r\n"},
        {"a login this source cannot answer",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"},
    };
    for (const IdleCase& k : cases) {
        for (int mode : {1, 4}) {
            SCOPED_TRACE(std::string(k.name) + ", mode " + std::to_string(mode));
            zux2test::CScriptedHttpServer server([&k](const std::string&, int) {
                zux2test::ServerAction a;
                a.pieces = {k.answer};
                a.stall = true;
                return a;
            });
            CCollector c;
            OPENSOURCEPARAM p;
            p.host = "127.0.0.1";
            p.port = server.port();
            c.hook(&p);
            // A step time-out a busy machine still answers within (the answer is sent at once).
            IMediaSource* s = open(mode, p, 250ms);
            ASSERT_TRUE(waitForServerRequests(server, 1));
            // Several step time-outs long: an idle request is neither timed out nor reported.
            std::this_thread::sleep_for(1000ms);
            EXPECT_FALSE(s->IsDisconnected());
            closeAll();
            EXPECT_EQ(server.requests().size(), 1u);
            EXPECT_TRUE(c.status.empty());
            EXPECT_TRUE(c.video.empty());
            EXPECT_TRUE(c.times.empty());
        }
    }
}

struct RecordCase
{
    const char* name;
    std::string record;
    // Exactly one record is expected per case: video when true, audio otherwise; no record when
    // length is -1.
    bool video; // delivered as video (else audio, or nothing when length is -1)
    int length; // delivered length; -1 nothing delivered
    int keyFrame, codecChanged;
    int channel, date, time, msec;
};

TEST_F(PinetronSourceTest, StreamRecordsCutIntoPiecesAreDeliveredAsTheyStand)
{
    // The cases expect t to read as 2014-03-11 10:20:00, and -1 as 1969-12-31 23:59:59.
    const std::int32_t t = 1394533200;
    // Worked cases. Flag bit 14 drops 4 trailing bytes: a 1000-byte payload gives 996 and audio
    // 164 gives 160. 999999 µs gives msec 999. Channel 40 lies outside mask 0xF and the tag "XXXX"
    // is unknown, so both are dropped. The codec flag is kept per channel: channel 2 goes H264 1,
    // H26H 1, H26H 0, and channel 3's first H26C is flagged even with an empty payload.
    const RecordCase cases[] = {
        {"key frame by the fifth byte, first codec",
         frameRecord("H264", 0, 2, t, 250000, nalPayload(0x65, 0x00, 20)), true, 20, 1, 1, 2,
         20140311, 102000, 250},
        {"trailing bytes dropped, codec change",
         frameRecord("H26H", 1u << 14, 2, t, 0, nalPayload(0x41, 0x41, 1000)), true, 996, 0, 1, 2,
         20140311, 102000, 0},
        {"key frame by the sixth byte, same codec",
         frameRecord("H26H", 0, 2, t + 1, 999999, nalPayload(0x41, 0x65, 30)), true, 30, 1, 0, 2,
         20140311, 102001, 999},
        {"channel outside every mask", frameRecord("H264", 0, 40, t, 0, nalPayload(0x65, 0, 20)),
         true, -1, 0, 0, 0, 0, 0, 0},
        {"unknown tag", frameRecord("XXXX", 0, 0, t, 0, std::string(33, 'x')), true, -1, 0, 0, 0, 0,
         0, 0},
        {"audio", frameRecord("MP4U", 1, 1, t, 0, std::string(160, '\x7f')), false, 160, 0, 0, 1, 0,
         0, 0},
        {"audio with trailing bytes",
         frameRecord("MP4U", 1 | 1u << 14, 1, t, 0, std::string(164, '\x7f')), false, 160, 0, 0, 1,
         0, 0, 0},
        {"short payload, time before 1970",
         frameRecord("S269", 0, 0, -1, 0, nalPayload(0x67, 0, 5)), true, 5, 1, 1, 0, 19691231,
         235959, 0},
        {"empty payload", frameRecord("H26C", 0, 3, t, 0, std::string()), true, 0, 0, 1, 3,
         20140311, 102000, 0},
        {"key frame behind a 3-byte start code",
         frameRecord("H26C", 0, 3, t, 0, shortCodePayload(0x65, 0x88, 24)), true, 24, 1, 0, 3,
         20140311, 102000, 0},
        {"slice bytes after a 3-byte start code are no header",
         frameRecord("H26C", 0, 3, t, 0, shortCodePayload(0x41, 0x65, 24)), true, 24, 0, 0, 3,
         20140311, 102000, 0},
    };
    // One answer: HTTP head, device block, then every record in table order.
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" +
                         deviceBlock(static_cast<std::uint32_t>(t));
    int videos = 0, audios = 0;
    for (const RecordCase& k : cases) {
        answer += k.record;
        // Counts only the records that must be delivered.
        if (k.length >= 0)
            ++(k.video ? videos : audios);
    }
    // 97-byte pieces cut headers and payloads across reads; 4096-byte pieces carry several records
    // per read.
    for (std::size_t piece : {std::size_t(97), std::size_t(4096)}) {
        SCOPED_TRACE(piece);
        auto server = scriptedDevice(answer, piece);
        CCollector c;
        OPENSOURCEPARAM p = scriptedParams(server->port(), 0xF, &c);
        // Only audio channel 1 (mask 0x2) is delivered, matching the audio cases on channel 1.
        p.audioMask = 0x2;
        open(1, p);
        ASSERT_TRUE(c.waitFor([&] {
            return c.video.size() >= static_cast<size_t>(videos) &&
                   c.audio.size() >= static_cast<size_t>(audios);
        }));
        closeAll();
        ASSERT_EQ(c.video.size(), static_cast<size_t>(videos));
        ASSERT_EQ(c.audio.size(), static_cast<size_t>(audios));
        std::size_t v = 0, a = 0;
        for (const RecordCase& k : cases) {
            SCOPED_TRACE(k.name);
            if (k.length < 0)
                continue;
            if (!k.video) {
                EXPECT_EQ(c.audio[a].length, k.length);
                EXPECT_EQ(c.audio[a].channel, k.channel);
                ++a;
                continue;
            }
            const READVSTREAM& f = c.video[v++];
            EXPECT_EQ(f.length, k.length);
            EXPECT_EQ(f.keyFrame, k.keyFrame);
            EXPECT_EQ(f.codecChanged, k.codecChanged);
            EXPECT_EQ(f.channel, k.channel);
            EXPECT_EQ(f.date, k.date);
            EXPECT_EQ(f.time, k.time);
            EXPECT_EQ(f.msec, k.msec);
            // The payload is the bytes behind the 56-byte header, up to the delivered length: the
            // first 996 of 1000 in the trailer case.
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(f.data), static_cast<size_t>(f.length)),
                k.record.substr(56, static_cast<size_t>(k.length)));
        }
        EXPECT_TRUE(c.status.empty());
    }
}

struct BulkDownloadCase
{
    const char* name;
    int form;            // 0 records as frames, 100 raw
    // Bytes per send; 0 sends the whole answer at once.
    std::size_t piece;   // bytes per send; 0 the whole answer in one
    int pieceGapMs;
    const char* ending;  // "end marker", "hang-up" or "stall": how the recorder finishes
};

// A download arrives as fast as the recorder sends it and is read many records at a time; each
// record must still come out whole and in order, a record larger than any one read included, and
// nothing behind the end marker.
TEST_F(PinetronSourceTest, ADownloadReadInBulkDeliversEveryRecordWhole)
{
    const std::int32_t t = 1394533200;
    // A 56-byte "SAFE" start marker giving its own length 56; the end marker is the same with the
    // tag "SEND".
    std::string marker(56, '\0');
    marker.replace(0, 4, "SAFE");
    marker.replace(4, 4, le(56));
    std::string end = marker;
    end.replace(0, 4, "SEND");
    std::string body = deviceBlock(static_cast<std::uint32_t>(t)) + marker;
    std::vector<std::string> records; // after the device block and the start marker
    std::size_t bigAt = 0;
    auto add = [&](const std::string& record) {
        records.push_back(record);
        body += record;
    };
    // 40 records on channels i % 4. Every fifth record (i % 5 == 0) has flags 0 and 0x65 as its
    // fifth byte; the others have flags 2 and 0x41. Times are t + i/25 seconds plus (i % 25)*40000
    // µs, and payloads are 300+37*i bytes: i=39 is 1743 bytes at t+1, 560000 µs.
    for (int i = 0; i < 40; ++i)
        add(frameRecord("H264", i % 5 ? 2 : 0, i % 4, t + i / 25, i % 25 * 40000,
                        nalPayload(i % 5 ? 0x41 : 0x65, 0x88, 300 + 37 * i)));
    add(frameRecord("MP4U", 1, 0, t + 1, 600000, std::string(320, '\x7f')));
    // The offset in body where the 700000-byte record starts.
    bigAt = body.size();
    add(frameRecord("H264", 0, 1, t + 2, 0, nalPayload(0x65, 0x88, 700000))); // over one read
    for (int i = 0; i < 5; ++i)
        add(frameRecord("H264", 2, i % 2, t + 2, (i + 1) * 40000, nalPayload(0x41, 0x88, 500 + i)));
    body += end + frameRecord("H264", 0, 0, t + 3, 0, nalPayload(0x65, 0x88, 64)); // not read

    const BulkDownloadCase cases[] = {
        {"frames, one send", 0, 0, 0, "end marker"},
        {"frames, small sends", 0, 97, 0, "end marker"},
        {"frames, large sends apart", 0, 300000, 5, "end marker"},
        {"raw, one send", 100, 0, 0, "end marker"},
        {"raw, small sends", 100, 1000, 0, "end marker"},
        {"hang-up inside the large record", 0, 0, 0, "hang-up"},
        {"stall inside the large record", 0, 0, 0, "stall"},
    };
    for (const BulkDownloadCase& k : cases) {
        SCOPED_TRACE(k.name);
        const bool whole = std::string(k.ending) == "end marker";
        // A cut recorder stops half-way through the large record.
        const std::string sent = whole ? body : body.substr(0, bigAt + 200000);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + sent;
        zux2test::CScriptedHttpServer server([&](const std::string&, int index) {
            zux2test::ServerAction a;
            if (index == 0) {
                a.pieces = {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
                            "qop=\"auth\", nonce=\"bm9uY2U=\"\r\nContent-Length: 0\r\n\r\n"};
                return a;
            }
            // With k.piece at 0 the answer goes as one piece, so cut is never called with 0.
            a.pieces = k.piece ? cut(answer, k.piece) : std::vector<std::string>{answer};
            a.pieceGapMs = k.pieceGapMs;
            a.close = std::string(k.ending) == "hang-up";
            // A recorder that does not hang up stays silent after its last piece.
            a.stall = !a.close;
            return a;
        });
        CCollector c;
        OPENSOURCEPARAM p = scriptedParams(server.port(), 0xF, &c);
        p.siteId = 7;
        p.streamMode = STREAMMODE_DOWNLOAD;
        p.downloadForm = k.form;
        // Only the stalled recorder needs the step time-out to end; it stays long enough that a
        // loaded machine still reads everything sent before it.
        const bool stall = std::string(k.ending) == "stall";
        // 3 s for the stall case, 15 s otherwise.
        open(1, p, stall ? std::chrono::milliseconds(3s) : std::chrono::milliseconds(15s));
        if (whole) {
            ASSERT_TRUE(c.waitFor([&] {
                return !c.downloads.empty() &&
                       c.downloads.back().event == DOWNLOADDATA::DOWNLOADEVENT_END;
            }));
            // What the recorder sent behind its end marker stays unread.
            std::this_thread::sleep_for(100ms);
        } else {
            ASSERT_TRUE(c.waitFor([&] { return !c.status.empty(); }));
        }
        closeAll();

        // The records as the source should cut them out of the stream.
        std::vector<std::string> expected;
        // The records as the source should cut them out of the stream. The raw form starts with
        // the device block; both forms then give the start marker with no bytes.
        if (k.form == 100)
            expected.push_back("4/3 " + deviceBlock(static_cast<std::uint32_t>(t)));
        expected.push_back("0/1 ");
        // Record data starts 1200 bytes into sent: 1144 for the device block plus 56 for the start
        // marker.
        std::size_t offset = 1144 + 56;
        for (const std::string& r : records) {
            // Once one record reaches past sent, none after it is expected either.
            if (!whole && offset + r.size() > sent.size())
                break; // the cut record is never delivered
            offset += r.size();
            const bool audio = r.compare(0, 4, "MP4U") == 0;
            const std::string payload = r.substr(56);
            if (k.form == 100) {
                // Raw form gives the 56-byte header (9 for video, 10 for audio) and then the
                // payload with event 3. Frame form gives only the payload, with audio at event 0.
                expected.push_back(std::string(audio ? "10/3 " : "9/3 ") + r.substr(0, 56));
                expected.push_back(std::string(audio ? "2/3 " : "1/3 ") + payload);
            } else {
                expected.push_back(std::string(audio ? "2/0 " : "1/3 ") + payload);
            }
        }
        if (whole)
            expected.push_back("0/2 ");
        std::vector<std::string> got;
        for (const DownloadRec& d : c.downloads)
            got.push_back(std::to_string(d.kind) + "/" + std::to_string(d.event) + " " + d.bytes);
        ASSERT_EQ(got.size(), expected.size());
        // Only the first 8 characters of a mismatch are printed, so a 700000-byte record does not
        // flood the output.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == expected[i]) << "record " << i << ": "
                                               << got[i].substr(0, 8) << " for "
                                               << expected[i].substr(0, 8);
        if (whole) {
            EXPECT_TRUE(c.status.empty());
        } else {
            // A recorder that hangs up or falls silent mid-record is one network error.
            ASSERT_EQ(c.status.size(), 1u);
            EXPECT_EQ(c.status[0].code, 8);
        }
    }
}

std::string chunk(const std::string& text)
{
    char size[16];
    // Chunked framing: the size in hex, CR LF, the text, CR LF. chunk("abc") gives "3\r\nabc\r\n",
    // and chunk("") gives the terminating "0\r\n\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    return size + text + "\r\n";
}

// What the status callbacks delivered, in one line per kind.
std::string statusSummary(CCollector& c)
{
    // Reads the vectors without locking: call it inside a CCollector::waitFor predicate, or after
    // the sources are released.
    std::string out;
    for (const EVENTDATA& e : c.events)
        out += "e" + std::to_string(e.eventType) + "@" + std::to_string(e.eventChannel) + " ";
    for (const RECINFO& r : c.recording)
        out += "rec" + std::to_string(r.recording) + " ";
    for (const RECINFO& r : c.audioChannels)
        out += "audio" + std::to_string(r.audioChannel) + " ";
    for (const SYSTEIMTIMEINFO& t : c.times)
        out += "time[" + t.currentTime + "|" + t.operationTime + "] ";
    for (const SYSTEMINFO& s : c.health)
        out += "fans[" + s.cpuFan + "|" + s.hardDisk + "] ";
    return out;
}

struct StatusCase
{
    const char* name;
    std::string body; // after the head
    bool endsReading; // the source gives up on the answer
    const char* summary;
};

TEST_F(PinetronSourceTest, StatusStreamCutIntoPieces)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Worked cases. "VideoConnectedChannel: 5" gives e128@1 e128@3, and "  3h " becomes "3h". A
    // line with no end waits, so only rec1 comes; bare LF line ends work, and a final line is
    // closed by the terminating chunk. An event before any CurrentTime, an unreadable time, a
    // declared chunk size of 0x400000 bytes, or a size line of "zz" each ends reading. The summary
    // then keeps only what was read before.
    const StatusCase cases[] = {
        {"lines across chunks and pieces",
         chunk("CurrentTime: 2014-03-11 10:20:30\r\nRecordOn: no\r\n") +
             chunk("VideoConnectedChannel: 5\r\nOperationTime:  3h \r\n") +
             chunk("AudioConnectedChannel: 3\r\nHardDiskOK: ok\r\nCpuFanOK: no\r\n"),
         false, "e128@1 e128@3 rec0 audio3 time[03/11/2014 10:20:30|] time[|3h] fans[no|ok] "},
        {"bare line feeds and a last line ended by the last chunk",
         chunk("RecordOn: no\nRecordOn: yes\nRecordOn: no") + "0\r\n\r\n", false,
         "rec0 rec1 rec0 "},
        {"a line left open waits for the next chunk", chunk("RecordOn: yes\nRecordOn: no"), false,
         "rec1 "},
        {"lines cut by chunk boundaries are read whole",
         chunk("CurrentTime: 2014-03-11 10:2") + chunk("0:30\r\nRecordOn: y") +
             chunk("es\r\nVideoConnected") + chunk("Channel: 5\r") + chunk("\nRecordOn") +
             chunk(": no\r\n"),
         false, "e128@1 e128@3 rec1 rec0 time[03/11/2014 10:20:30|] "},
        {"a key without a value is passed over",
         chunk("RecordOn\r\nRecordOn: yes\r\nunknownkey: 1\r\n"), false, "rec1 "},
        {"an event before the device time ends reading",
         chunk("VideoConnectedChannel: 5\r\n") + chunk("RecordOn: no\r\n"), true, ""},
        {"an unreadable time ends reading",
         chunk("CurrentTime: yesterday\r\n") + chunk("RecordOn: no\r\n"), true, ""},
        {"a chunk over the limit ends reading",
         chunk("RecordOn: no\r\n") + "400000\r\n" + std::string(64, 'x') + chunk("RecordOn: yes"),
         true, "rec0 "},
        {"a size line that is no number ends reading", chunk("RecordOn: no\r\n") + "zz\r\n", true,
         "rec0 "},
    };
    for (const StatusCase& k : cases) {
        // 5-byte pieces cut chunk size lines and CR LF pairs; 4096-byte pieces carry everything at
        // once.
        for (std::size_t piece : {std::size_t(5), std::size_t(4096)}) {
            SCOPED_TRACE(std::string(k.name) + ", pieces of " + std::to_string(piece));
            auto server = scriptedDevice(head + k.body, piece);
            CCollector c;
            OPENSOURCEPARAM p;
            p.host = "127.0.0.1";
            p.port = server->port();
            p.channelCount = 4;
            c.hook(&p);
            IMediaSource* s = open(4, p);
            if (k.endsReading) {
                // The source must make both requests and then drop its connection.
                ASSERT_TRUE(waitForServerRequests(*server, 2) && waitDisconnected(s));
            } else {
                // Otherwise the source waits until the exact summary has arrived; a repeat is then
                // caught by the check after closeAll.
                ASSERT_TRUE(c.waitFor([&] { return statusSummary(c) == k.summary; }));
            }
            closeAll();
            EXPECT_EQ(statusSummary(c), k.summary);
            EXPECT_TRUE(c.status.empty());
        }
    }
}

TEST_F(PinetronSourceTest, AStatusLineLongerThanTheLimitEndsReading)
{
    // Two chunks of one line, together past the limit; a report follows that must not be read.
    const std::string half(pinetronlimits::kMaxStatusLine / 2 + 1, 'x');
    // Two halves of kMaxStatusLine/2 + 1 come to the limit plus 2. The report before them is
    // delivered and the one after is not.
    const std::string body =
        chunk("RecordOn: yes\r\n") + chunk(half) + chunk(half) + chunk("\r\nRecordOn: no\r\n");
    auto server =
        scriptedDevice("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body, 65536);
    CCollector c;
    OPENSOURCEPARAM p;
    p.host = "127.0.0.1";
    p.port = server->port();
    c.hook(&p);
    IMediaSource* s = open(4, p);
    ASSERT_TRUE(waitForServerRequests(*server, 2) && waitDisconnected(s));
    closeAll();
    EXPECT_EQ(statusSummary(c), "rec1 ");
}

// --- a 401 the device follows by closing the connection ---------------------------------------

const char kChallenge[] =
    "WWW-Authenticate: Digest realm=\"r\", qop=\"auth\", nonce=\"bm9uY2U=\"\r\n";

struct ReconnectCase
{
    const char* name;
    std::string challenge;    // the answer to the plain request
    bool closes;              // the device closes the connection after it
    std::string secondAnswer; // to the authorised request
    bool secondCloses;        // the device closes after that answer
    int connections;          // connections the source opened
    int frames;               // video frames expected (0: none)
    int code;                 // status report expected (0: none)
};

TEST_F(PinetronSourceTest, AnAuthorisedRequestGoesOnANewConnectionWhenTheOldOneEnds)
{
    const std::int32_t t = 1394533200;
    const std::string stream = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" +
                               deviceBlock(static_cast<std::uint32_t>(t)) +
                               frameRecord("H264", 0, 0, t, 0, nalPayload(0x65, 0, 40)) +
                               frameRecord("H264", 0, 0, t, 40000, nalPayload(0x41, 0, 40));
    const std::string h11 = std::string("HTTP/1.1 401 Unauthorized\r\n") + kChallenge;
    // Worked cases. A 401 followed by a close, whether announced, silent, HTTP/1.0, or a body that
    // runs until the close, leads to a second connection. A 401 with a 5-byte body keeps the one
    // connection. A second 401 is code 5, and a second connection that closes at once is code 8,
    // with no third connection.
    const ReconnectCase cases[] = {
        {"closes and says so", h11 + "Connection: close\r\nContent-Length: 0\r\n\r\n", true, stream,
         false, 2, 2, 0},
        {"closes without a word", h11 + "Content-Length: 0\r\n\r\n", true, stream, false, 2, 2, 0},
        {"HTTP/1.0 without keep-alive",
         std::string("HTTP/1.0 401 Unauthorized\r\n") + kChallenge + "Content-Length: 0\r\n\r\n",
         true, stream, false, 2, 2, 0},
        {"a body that ends with the connection", h11 + "\r\n<html>nope</html>", true, stream, false,
         2, 2, 0},
        {"keeps the connection", h11 + "Content-Length: 5\r\n\r\nnope!", false, stream, false, 1, 2,
         0},
        {"a second 401 on the new connection is a refused login", h11 + "Content-Length: 0\r\n\r\n",
         true, h11 + "Content-Length: 0\r\n\r\n", false, 2, 0, 5},
        {"the new connection closes too: one report, no third try",
         h11 + "Content-Length: 0\r\n\r\n", true, std::string(), true, 2, 0, 8},
    };
    for (const ReconnectCase& k : cases) {
        SCOPED_TRACE(k.name);
        zux2test::CScriptedHttpServer server([&k](const std::string&, int index) {
            zux2test::ServerAction a;
            a.pieces = {index == 0 ? k.challenge : k.secondAnswer};
            // An empty answer sends nothing at all.
            if (a.pieces[0].empty())
                a.pieces.clear();
            a.close = index == 0 ? k.closes : k.secondCloses;
            a.stall = !a.close && index > 0;
            return a;
        });
        CCollector c;
        open(1, scriptedParams(server.port(), 1, &c));
        if (k.frames > 0) {
            ASSERT_TRUE(c.waitFor([&] { return c.video.size() >= std::size_t(k.frames); }));
        } else {
            ASSERT_TRUE(c.waitFor([&] { return !c.status.empty(); }));
        }
        // Time for a further connection that must not come.
        std::this_thread::sleep_for(100ms);
        closeAll();
        // Only the keep-alive case stays on one connection.
        EXPECT_EQ(server.connections(), k.connections);
        const std::vector<std::string> heads = server.requests();
        // Exactly one plain and one authorised request in every case.
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[0].find("Authorization:"), std::string::npos);
        EXPECT_NE(heads[1].find("Authorization: Digest "), std::string::npos);
        EXPECT_EQ(c.video.size(), std::size_t(k.frames));
        if (k.code == 0) {
            EXPECT_TRUE(c.status.empty());
        } else {
            ASSERT_EQ(c.status.size(), 1u);
            EXPECT_EQ(c.status[0].code, k.code);
        }
    }
}

// The recorder's first line, read from memory: the forms a status line takes decide whether
// the login goes on to the stream. The recorder answers the authorised request with one frame.
TEST(PinetronStatusLineTest, OnlyAReadableStatusLineLeadsToTheStream)
{
    // Whether each status line counts as the 401: leading blanks and tabs, a plus sign, leading
    // zeros and trailing letters are accepted. The letter O, a minus sign, 4294967697 (2^32 +
    // 401), 2147483648 (2^31), a missing code, a missing line, HTTPS and status 402 are refused.
    const struct
    {
        const char* line;
        bool streams;
    } cases[] = {
        {"HTTP/1.1 401 Unauthorized", true},
        {" \t HTTP/1.1 \t 401", true},
        {"HTTP/1.1 +401 Unauthorized", true},
        {"HTTP/1.1 000401", true},
        {"HTTP/1.1 401x", true},
        {"HTTP/1.1 4O1", false},
        {"HTTP/1.1 -401", false},
        {"HTTP/1.1 4294967697", false}, // 401 beyond 32 bits
        {"HTTP/1.1 2147483648", false},
        {"HTTP/1.1 +", false},
        {"HTTP/1.1", false},
        {"", false},
        {"HTTPS/1.1 401", false},
        {"HTTP/1.1 402 Payment Required", false},
    };
    CNetworkService service; // never started: its io_context runs on this thread
    // One source is reused across every case and both cuts.
    MediaSource_Pinetron source(MediaSource_Pinetron::MODE_STREAM, &service);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        const std::string answer =
            std::string(k.line) +
            "\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: 0\r\n\r\n"
            "HTTP/1.1 200 OK\r\n\r\n" +
            frameRecord("H264", 0, 1, 1394533200, 0, nalPayload(0x65, 0x88, 24));
        CCollector c;
        OPENSOURCEPARAM p;
        p.host = "127.0.0.1";
        p.port = 80;
        c.hook(&p);
        // Cut in two pieces and whole: every read of the head steps is taken.
        for (const std::vector<std::size_t>& cuts :
             {std::vector<std::size_t>{}, std::vector<std::size_t>{answer.size() / 2}}) {
            // The same collector is reused, so frames from the previous pass are dropped first.
            c.video.clear();
            // The cuts list where the answer is split: none for one read, or its middle for two.
            source.ReadFromMemoryConnection(
                p, reinterpret_cast<const unsigned char*>(answer.data()), answer.size(), cuts);
            boost::asio::io_context& io = service.GetIOService();
            // poll returns 0 once no ready handler is left. restart is required after the
            // io_context has stopped, before it can run again.
            io.restart();
            while (io.poll() > 0)
                io.restart();
            ASSERT_EQ(c.video.size(), k.streams ? 1u : 0u);
            if (k.streams) {
                EXPECT_EQ(c.video[0].length, 24);
            }
        }
    }
}

} // namespace

// No widgets here: a core application is enough for the simulator's QProcess, and leaves nothing
// of a platform plugin behind for the leak checker.
int main(int argc, char** argv)
{
    // The application object is created before the tests parse their flags and run.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Armed once, before any test runs.
    zux2test::failOnMemoryPeak();
    return RUN_ALL_TESTS();
}
