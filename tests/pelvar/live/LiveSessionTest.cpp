// A live handle against the simulated recorder, end to end: the start of the streams, every
// frame of every shown channel reaching the av callback as the recorder sent it, the status
// reports turned into events, and the orderly stop.
//
// ZUX2_LIVE_SECONDS sets how long the streaming case runs (default 4).

#include "LiveTestKit.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/common/dl_common.h"
#include "pelvar/src/live/pelvar_live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <vector>

using namespace zux2test;

namespace {

// Set once by makeFixtures. Its being non-empty is what stops a later call from making the scratch
// folder and the clip a second time.
std::string g_dir;     // scratch folder of the fixtures
// Path of the clip inside g_dir, written by ffmpeg. The streaming scenarios hand it to the
// simulator as their "fixture".
std::string g_fixture; // D1 H.264 clip, one key frame a second

// Runs before the LiveSession tests. A failed mkdtemp or ffmpeg run fails the suite set-up through
// ASSERT and returns early.
void makeFixtures()
{
    if (!g_dir.empty())
        return;
    // mkdtemp replaces the six X in place, so the template must be a writable array and not a
    // string literal.
    char dirTemplate[] = "/tmp/zux2-live-XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    g_dir = dirTemplate;
    g_fixture = g_dir + "/d1.h264";
    // Two seconds at 25 fps gives 50 frames. -g 25 with keyint=25 and scenecut=0 forces a key
    // frame every 25 frames, and -bf 0 leaves out B-frames.
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 "
                            "-t 2 -c:v libx264 -g 25 -bf 0 -x264-params keyint=25:scenecut=0 "
                            "-f h264 -y " +
                            g_fixture;
    // std::system returns 0 only when the shell ran the command and ffmpeg exited with status 0.
    ASSERT_EQ(0, std::system(cmd.c_str()));
}

// The simulator logs a "crc" per frame it sends. Received bytes are compared by this value, so the
// test never keeps the sent bytes themselves.
uint32_t crc32Of(const std::vector<uint8_t>& data)
{
    return zlibCrc32(data.data(), data.size());
}

// How long the main streaming case sleeps between start and stop, in seconds.
int liveSeconds()
{
    const char* v = std::getenv("ZUX2_LIVE_SECONDS");
    // An unset variable, "0", a negative number or non-numeric text all give 4. "10" gives 10.
    return v && std::atoi(v) > 0 ? std::atoi(v) : 4;
}

// Builds the whole scenario JSON for the simulator. The live text is pasted raw after "live": and
// followed by a single closing brace. A caller can therefore pass "{}, \"replies\": {...}" to
// close the live object itself and add sibling keys at the top level.
std::string device(int cameras, const std::string& live)
{
    std::string channels;
    // The comma goes only before later entries. For example, cameras 2 gives {"name":
    // "C0"},{"name": "C1"}.
    for (int i = 0; i < cameras; ++i)
        channels += std::string(i ? "," : "") + "{\"name\": \"C" + std::to_string(i) + "\"}";
    return R"({"device": {"protocol": "5aa5", "model": "ZR-1600", "firmware": "2.0.0.0",
        "audio_in": 1, "sensors": 4, "alarms": 2, "channels": [)" +
           channels + R"(], "users": [{"id": "admin", "password": "1234", "rights": 31}]},
        "live": )" +
           live + "}";
}

long long field(const std::string& line, const std::string& key)
{
    // sentFrameRecords relies on a negative result meaning the line has no such field.
    return logNumber(line, key);
}

// Commands the simulator logged from the client, in order.
std::vector<int> commands(const CZubraSim& sim)
{
    std::vector<int> out;
    // Only lines carrying the 5aa5 framing are counted as client commands. Their command numbers
    // are kept in log order.
    for (const std::string& line : sim.log())
        if (line.find("\"framing\": \"5aa5\"") != std::string::npos)
            out.push_back(static_cast<int>(field(line, "command")));
    return out;
}

// Waits, with a generous bound, until pred holds.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 15000)
{
    // The deadline is fixed once, so a slow predicate cannot stretch the wait beyond timeoutMs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is tested before the clock, so one that already holds returns true without
    // sleeping.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // Polls every 10 ms. A waiter therefore sees a change at most about 10 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One "frame" line of the simulator's log, reduced to what the callbacks can be checked against.
struct SentFrame
{
    // CRC-32 of the frame bytes as the simulator logged them. It is compared with crc32Of of the
    // bytes the av callback received.
    uint32_t crc;
    int32_t time; // the frame time the simulator put into the header
    // True when the log line contains "key": true.
    bool key;
};

// Per channel, every frame the simulator logged as sent, in order.
std::map<int, std::vector<SentFrame>> sentFrameRecords(const CZubraSim& sim)
{
    // Keyed by channel number. std::map keeps channels sorted, and each vector keeps log order.
    std::map<int, std::vector<SentFrame>> out;
    for (const std::string& line : sim.log()) {
        const long long ch = field(line, "frame");
        // A line whose "frame" field is missing or negative is not a frame line and is skipped.
        if (ch >= 0)
            out[static_cast<int>(ch)].push_back({static_cast<uint32_t>(field(line, "crc")),
                                                 static_cast<int32_t>(field(line, "time")),
                                                 line.find("\"key\": true") != std::string::npos});
    }
    return out;
}

// Per channel, the CRC-32 of every frame the simulator sent, in order.
std::map<int, std::vector<uint32_t>> sentFrames(const CZubraSim& sim)
{
    std::map<int, std::vector<uint32_t>> out;
    // Keeps only the checksum of each record, with the channel grouping and order unchanged.
    for (const auto& [ch, frames] : sentFrameRecords(sim))
        for (const SentFrame& f : frames)
            out[ch].push_back(f.crc);
    return out;
}

int32_t msOfDay(const pelvar_time_t& t)
{
    // Milliseconds since midnight, ignoring the date. For example, 10:00:00.500 gives
    // ((10*60+0)*60+0)*1000+500 = 36000500, the value the text case expects.
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

// Every call of a channel matches the simulator's log from its start: same bytes, same frame
// time, in order, once each.
void expectFramesAsLogged(const std::vector<AvCall>& calls, const CZubraSim& sim)
{
    // Holds pointers into calls, so calls must outlive this map. Calls without a frame, such as
    // audio, are left out.
    std::map<int, std::vector<const AvCall*>> got;
    for (const AvCall& c : calls)
        if (c.hasFrame)
            got[c.channel].push_back(&c);
    const auto log = sentFrameRecords(sim);
    // Only channels that received frames are checked. A channel that got none passes here; the
    // main case checks counts separately.
    for (const auto& [ch, mine] : got) {
        SCOPED_TRACE(ch);
        // A channel that received frames but never appears in the simulator log fails at once.
        ASSERT_EQ(1u, log.count(ch));
        const std::vector<SentFrame>& sent = log.at(ch);
        // The client may miss the tail sent just before a stop, but it may never hold more frames
        // than were sent.
        ASSERT_LE(mine.size(), sent.size());
        // Frame i is compared with sent[i]. A dropped or repeated frame mid-stream shifts every
        // later index and fails on the next comparison.
        for (size_t i = 0; i < mine.size(); ++i) {
            ASSERT_EQ(sent[i].crc, crc32Of(mine[i]->bytes)) << "frame " << i;
            ASSERT_EQ(sent[i].time, msOfDay(mine[i]->time)) << "frame " << i;
            // frame.key is compared as an int, so only the values 1 and 0 pass.
            ASSERT_EQ(sent[i].key ? 1 : 0, mine[i]->frame.key) << "frame " << i;
        }
    }
}

// One call of the event callback: type and index as passed, and the text copied into the record.
struct Event
{
    int type, index;
    std::string text;
};

class CEventLog
{
public:
    // Static so it can be handed to the library as a plain callback. user is the CEventLog that
    // Session registered, and the time argument is dropped. Calls can come from the handle's
    // threads while the test reads, hence the lock. A null text is stored as "" so later
    // comparisons never touch a null pointer.
    static void callback(void* user, const pelvar_time_t*, int type, int index, const char* text)
    {
        auto* self = static_cast<CEventLog*>(user);
        std::lock_guard<std::mutex> l(self->m_mutex);
        self->m_events.push_back({type, index, text ? text : ""});
    }
    // Returns a copy taken under the lock, so the caller can scan it while callbacks keep
    // appending.
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// One handle on one simulator, frames passed on undecoded.
struct Session
{
    // sim is the first member, so it is built and its port is known before the handle is
    // configured. notes, av and events are also constructed before this body runs, so their
    // addresses are valid callback targets.
    explicit Session(const std::string& scenario) : sim(scenario)
    {
        // h is what pelvar_live_new returns, and l is what dl_live_check gives for that h. Tests
        // read and set l's fields directly.
        h = pelvar_live_new(1, 0);
        l = dl_live_check(h);
        // The user and password match the only user in the scenario that device() builds.
        pelvar_set_login(h, "127.0.0.1", sim.port(), "admin", "1234", 3);
        pelvar_set_cb(h, CNotifyLog::callback, &notes);
        pelvar_live_set_av_cb(h, CAvLog::callback, &av);
        pelvar_live_set_event_cb(h, CEventLog::callback, &events);
        pelvar_live_set_dec_mode(h, 1);
        pelvar_live_set_buffering(h, 0);
    }
    // The handle is deleted in the destructor body, before any member is destroyed. Members then
    // go in reverse order (events, av, notes, sim), so every callback target and the simulator
    // outlive the handle.
    ~Session() { pelvar_live_delete(h); }

    CZubraSim sim;
    CNotifyLog notes;
    CAvLog av;
    CEventLog events;
    void* h = nullptr;
    pelvar_live_t* l = nullptr;
};

// Fixture only for the shared clip. The LiveDispatch cases use plain TEST and do not need it.
class LiveSession : public ::testing::Test
{
protected:
    // gtest calls this once before the suite's first test, so the clip is made once for all cases.
    static void SetUpTestSuite() { makeFixtures(); }
};

TEST_F(LiveSession, EveryShownChannelStreamsByteExactUntilTheStop)
{
    // Sixteen channels, every one sent the same clip.
    const int cameras = 16;
    Session s(device(cameras, R"({"fixture": ")" + g_fixture + R"(", "fps": 25})"));
    ASSERT_TRUE(s.sim.ok());
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    // The connect note must be the very first note, with value 0.
    EXPECT_EQ(CB_PELVAR_CONNECT, s.notes.calls().front().first);
    EXPECT_EQ(0, s.notes.value(CB_PELVAR_CONNECT));
    std::this_thread::sleep_for(std::chrono::seconds(liveSeconds()));
    // Taken before the stop request, so frames the recorder sends while stopping are not counted
    // as due.
    const double stopAt = dl_time_of_day_ms();
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, s.notes.value(CB_PELVAR_DISCONNECT));

    const std::vector<int> sent = commands(s.sim);
    ASSERT_FALSE(sent.empty());
    // When the last command is wrong, every framed log line is printed first, so the failure shows
    // the whole exchange. The EXPECT below still fails.
    if (sent.back() != 0x0302) {
        for (const std::string& line : s.sim.log())
            if (line.find("\"framing\"") != std::string::npos)
                std::printf("%s\n", line.c_str());
    }
    EXPECT_EQ(0x0302, sent.back());
    // The start in its order: ports, capabilities, watch, two status requests.
    const std::vector<int> start{0x0123, 0x0306, 0x0301, 0x0305, 0x0305};
    // If 0x0123 was never sent, first equals end, the distance is 0, and the ASSERT_GE below
    // fails.
    auto first = std::find(sent.begin(), sent.end(), 0x0123);
    ASSERT_LE(static_cast<size_t>(std::distance(first, sent.end())), sent.size());
    // Ensures first + 5 stays inside the vector before the five-command slice is built.
    ASSERT_GE(std::distance(first, sent.end()), 5);
    EXPECT_EQ(start, std::vector<int>(first, first + 5));

    std::map<int, std::vector<uint32_t>> got;
    for (const AvCall& c : s.av.calls()) {
        // This scenario has no audio, so every av call must carry a frame.
        ASSERT_TRUE(c.hasFrame);
        // The size comes from the 720x576 clip.
        EXPECT_EQ(720, c.frame.width);
        EXPECT_EQ(576, c.frame.height);
        got[c.channel].push_back(crc32Of(c.bytes));
    }
    const auto log = sentFrames(s.sim);
    // Each of the 16 channels must have been sent frames.
    ASSERT_EQ(static_cast<size_t>(cameras), log.size());
    for (const auto& [ch, crcs] : log) {
        SCOPED_TRACE(ch);
        // operator[] makes an empty entry for a channel that received nothing, so such a channel
        // is still checked, as zero frames.
        const std::vector<uint32_t>& mine = got[ch];
        // Everything sent more than a second before the stop arrived, in order, once.
        ASSERT_LE(mine.size(), crcs.size());
        // Allows 25 frames (one second at 25 fps) plus 10 to be lost around the stop. For example,
        // 100 sent needs at least 65 received.
        EXPECT_GE(mine.size() + 25 + 10, crcs.size());
        // The received checksums must be an exact prefix of the sent ones.
        EXPECT_TRUE(std::equal(mine.begin(), mine.end(), crcs.begin()));
    }
    // Repeats the prefix check with frame time and key flag as well.
    expectFramesAsLogged(s.av.calls(), s.sim);
    // Every frame sent more than a second before the stop reached the callback (the check
    // needs the run not to cross midnight).
    const auto records = sentFrameRecords(s.sim);
    for (const auto& [ch, sent] : records) {
        SCOPED_TRACE(ch);
        // Counts the frames logged more than one second before stopAt. Both times are milliseconds
        // of the day.
        const size_t due = static_cast<size_t>(
            std::count_if(sent.begin(), sent.end(),
                          [stopAt](const SentFrame& f) { return f.time < stopAt - 1000.0; }));
        // The check runs only when stopAt lies well after midnight. With the default 4 s this
        // needs stopAt > 9000, after 00:00:09; earlier, frame times from before midnight would
        // compare wrongly.
        if (stopAt > 1000.0 * liveSeconds() + 5000.0) {
            EXPECT_GE(got[ch].size(), due);
        }
    }
}

TEST_F(LiveSession, RefusedWatchStartEndsWithReason75)
{
    // watch_result 1 makes the simulator refuse the watch request. No fixture is needed because no
    // frame is expected.
    Session s(device(2, R"({"watch_result": 1})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT));
    const auto calls = s.notes.calls();
    ASSERT_GE(calls.size(), 2u);
    // The connect note still reports 0, so the log-in itself succeeded before the refusal.
    EXPECT_EQ(std::make_pair(int32_t(CB_PELVAR_CONNECT), int64_t(0)), calls.front());
    EXPECT_EQ(std::make_pair(int32_t(CB_PELVAR_DISCONNECT), int64_t(-1)), calls.back());
    char text[256] = {};
    // Both the reason number and its text are fixed by the library.
    EXPECT_EQ(75, pelvar_get_reason(s.h, text, sizeof text));
    EXPECT_STREQ("DNPC_WATCH_START return not DNPR_SUCCESS!!", text);
    // A stop after the session ended by itself. Its return value is not checked.
    pelvar_live_stop(s.h);
}

TEST_F(LiveSession, EmptyCapabilitiesAskTheOlderFormWhoseSizesAreUsed)
{
    // caps_empty makes the simulator send an empty capabilities answer. The widths, heights and
    // ports are then given through the older answer.
    Session s(device(2, R"({"fixture": ")" + g_fixture +
                            R"(", "caps_empty": true, "widths": [704, 352], "heights": [480, 240],
                              "ports": [11, 22, 33]})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    // Ten av calls prove streaming worked with the sizes from the older answer.
    ASSERT_TRUE(s.av.waitCount(10));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    const std::vector<int> sent = commands(s.sim);
    // The client must follow 0x0306 directly with 0x0300.
    auto at = std::find(sent.begin(), sent.end(), 0x0306);
    ASSERT_NE(sent.end(), at);
    EXPECT_EQ(0x0300, *(at + 1));
    // The table takes 704 for entry 0 and leaves entry 8 at 0.
    EXPECT_EQ(704, s.l->width_table[0]);
    EXPECT_EQ(0, s.l->width_table[8]);
    // Every frame reports 704x480, the first entry of the older answer, instead of the clip's own
    // 720x576.
    for (const AvCall& c : s.av.calls()) {
        EXPECT_EQ(704, c.frame.width);
        EXPECT_EQ(480, c.frame.height);
    }
    // The three scripted ports arrive as three separate notes, in the order given.
    EXPECT_EQ(11, s.notes.value(CB_PELVAR_LIVE_PORT1));
    EXPECT_EQ(22, s.notes.value(CB_PELVAR_LIVE_PORT2));
    EXPECT_EQ(33, s.notes.value(CB_PELVAR_LIVE_PORT3));
}

} // namespace

namespace {

TEST_F(LiveSession, StatusReportsBecomeEventsAndVideoLossHoldsTheChannelBack)
{
    // Three scripted reports: a 32-byte one at once, 44-byte ones at 1000 ms (with loss 8) and at
    // 2500 ms (without). The 4500 ms sleep below covers all three.
    Session s(device(4, R"({"fixture": ")" + g_fixture + R"(", "status": [
        {"size": 32, "sensor": 5, "motion": 2, "s5": 1},
        {"after_ms": 1000, "size": 44, "sensor": 5, "motion": 2, "s5": 1, "s5b": 2, "loss": 8},
        {"after_ms": 2500, "size": 44, "sensor": 5, "motion": 2, "s5": 1, "s5b": 2}]})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_EQ(0, pelvar_live_stop(s.h));

    const std::vector<Event> ev = s.events.events();
    // True when some event has exactly this type, index and text.
    auto has = [&ev](int type, int index, const char* text) {
        return std::any_of(ev.begin(), ev.end(), [&](const Event& e) {
            return e.type == type && e.index == index && e.text == text;
        });
    };
    // Number of events of one type, whatever their index or text.
    auto count = [&ev](int type) {
        return std::count_if(ev.begin(), ev.end(),
                             [type](const Event& e) { return e.type == type; });
    };
    // First report: every index of every type but 8, which a 32-byte report does not carry.
    EXPECT_EQ(0, count(8));
    // Each index is one bit of the scripted word. Sensor 5 is binary 0101, so indices 0 and 2
    // report "1" and indices 1 and 3 report "0". Motion 2 sets index 1 only.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(has(1, i, (5 >> i) & 1 ? "1" : "0")) << i;
        EXPECT_TRUE(has(20, i, (5 >> i) & 1 ? "1" : "0")) << i;
        EXPECT_TRUE(has(21, i, (2 >> i) & 1 ? "1" : "0")) << i;
        EXPECT_TRUE(has(22, i, "0")) << i;
    }
    // Type 5 carries the whole value as text: s5 1 at index 0 and s5b 2 at index 1.
    EXPECT_TRUE(has(5, 0, "1"));
    EXPECT_TRUE(has(5, 1, "2"));
    // Loss 8 is bit 3, so channel 3 is reported lost by the 1000 ms report and back by the 2500 ms
    // report.
    EXPECT_TRUE(has(4, 3, "1"));
    EXPECT_TRUE(has(4, 3, "0"));
    EXPECT_EQ(4 + 2, count(4)); // four first, then on and off

    // Channel 3 went quiet while its video was lost and came back with a key frame.
    std::vector<AvCall> three;
    for (const AvCall& c : s.av.calls())
        if (c.channel == 3)
            three.push_back(c);
    ASSERT_GE(three.size(), 2u);
    // Searches the largest step in clock between consecutive channel 3 calls. gapAt starts at 1,
    // the first step.
    size_t gapAt = 1;
    for (size_t i = 1; i < three.size(); ++i)
        if (three[i].clock - three[i - 1].clock > three[gapAt].clock - three[gapAt - 1].clock)
            gapAt = i;
    // The scripted loss lasts from 1000 to 2500 ms. A step above 800 in clock units shows frames
    // were held back during it.
    EXPECT_GT(three[gapAt].clock - three[gapAt - 1].clock, 800.0);
    // The first frame after the gap must be a key frame.
    EXPECT_EQ(1, three[gapAt].frame.key);
}

// Lower-case hex, two digits per byte, high nibble first. For example, {0x0F, 0xA0} gives "0fa0";
// scripted replies are given in this form.
std::string hex(const std::vector<uint8_t>& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// Appends v most significant byte first. For example, 2000 gives 00 00 07 d0.
void be32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

// The recorder's first and last recording reach the health record as its clock fields.
TEST_F(LiveSession, ScriptedRecordedRangeReachesTheHealthRecord)
{
    // "{}, " closes an empty live object, so the health keys from zubraHealthJson become top-level
    // scenario keys.
    Session s(device(2, "{}, " + zubraHealthJson("2015/03/12 09:30:05", "2015/03/12 10:00:00")));
    ASSERT_TRUE(s.sim.ok());
    // These are static because the callback lambda captures nothing, so it can reach shared state
    // only through statics.
    static std::mutex g_mutex;
    static pelvar_health_t g_health;
    s.notes.setOnCall([](int32_t code, int64_t value) {
        if (code == CB_PELVAR_HEALTH) {
            std::lock_guard<std::mutex> l(g_mutex);
            // value carries the address of the record. The record is copied under the lock for
            // reading after the stop.
            g_health = *reinterpret_cast<const pelvar_health_t*>(value);
        }
    });
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, s.notes.value(CB_PELVAR_CONNECT));
    // The health request is sent explicitly once connected.
    EXPECT_EQ(0, pelvar_live_check_health(s.h));
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_HEALTH));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    // The callback is removed before g_health is read, so no later note can write while the fields
    // are compared.
    s.notes.setOnCall(nullptr);
    std::lock_guard<std::mutex> l(g_mutex);
    auto fields = [](const pelvar_time_t& t) {
        return std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second};
    };
    // Only the fields down to seconds are compared, so the milliseconds do not matter.
    EXPECT_EQ(fields(g_health.first_recorded), (std::vector<int>{2015, 3, 12, 9, 30, 5}));
    EXPECT_EQ(fields(g_health.last_recorded), (std::vector<int>{2015, 3, 12, 10, 0, 0}));
    // The simulator's log must show the health answer it sent, with this first_recorded value.
    EXPECT_TRUE(s.sim.logged({"\"health\": 0", "\"first_recorded\": 1426152605"}));
}

// A recorder that does not know the password refuses the log-in: the connect note says so.
TEST_F(LiveSession, RefusedLoginIsReportedByTheConnectNote)
{
    Session s(device(2, "{}"));
    ASSERT_TRUE(s.sim.ok());
    // Replaces the log-in set by Session with a wrong password before the start.
    pelvar_set_login(s.h, "127.0.0.1", s.sim.port(), "admin", "not the password", 3);
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    // Any non-zero value passes. The exact refusal code is not fixed.
    EXPECT_NE(0, s.notes.value(CB_PELVAR_CONNECT));
    pelvar_live_stop(s.h);
}

TEST_F(LiveSession, StorageHealthClockNamesAndPanicReachTheNotifyCallback)
{
    // Twelve big-endian words, sent as the scripted answer to 0x0124.
    std::vector<uint8_t> storage;
    for (uint32_t v : {1u, 7u, 8u, 2000u, 55u, 2u, 1000u, 400u, 3u, 4u, 5u, 66u})
        be32(storage, v);
    std::vector<uint8_t> health;
    // Ten words answering 0x0125. 86400 is the number of seconds in a day, and 0xFFFFFFFF is -1 as
    // a signed word; the expectations below check both.
    for (uint32_t v : {9u, 1u, 2u, 86400u, 0xFFFFFFFFu, 1u, 10u, 11u, 77u, 88u})
        be32(health, v);
    // Name list: a count of 2, then each name as one length byte followed by its bytes. That is 3
    // bytes "Dor", then 255 bytes of 'x', the most a one-byte length allows.
    std::vector<uint8_t> names;
    be32(names, 2);
    names.push_back(3);
    names.push_back(255);
    names.insert(names.end(), {'D', 'o', 'r'});
    names.insert(names.end(), 255, 'x');
    std::vector<uint8_t> panic;
    be32(panic, 1);
    // Scripts the clock and four replies keyed by command number. Each answer is one of the byte
    // blocks above, in hex.
    Session s(device(2, R"({"clock": "2026/12/14 10:20:30"}, "replies": {
        "0x0124": {"hex": ")" +
                            hex(storage) + R"("}, "0x0125": {"hex": ")" + hex(health) +
                            R"("}, "0x0710": {"hex": ")" + hex(names) + R"("},
        "0x0708": {"hex": ")" +
                            hex(panic) + R"("}})"));
    // Holds the last payload of each note kind, guarded by m. panic stays -1 until its note
    // arrives.
    struct Seen
    {
        std::mutex m;
        pelvar_sd_info_t sd{};
        double sdSize1 = 0;
        pelvar_health_t health{};
        pelvar_time_t clock{};
        int64_t panic = -1;
    } seen;
    // A static pointer is the only way the captureless callback can reach this test's local seen.
    // seen outlives the callback, which is removed before seen is read.
    static Seen* g_seen;
    g_seen = &seen;
    s.notes.setOnCall([](int32_t code, int64_t value) {
        std::lock_guard<std::mutex> l(g_seen->m);
        if (code == CB_PELVAR_SD_INFO) {
            g_seen->sd = *reinterpret_cast<const pelvar_sd_info_t*>(value);
            // Copies the first size1 entry out as a double.
            g_seen->sdSize1 = g_seen->sd.size1[0];
        } else if (code == CB_PELVAR_HEALTH) {
            g_seen->health = *reinterpret_cast<const pelvar_health_t*>(value);
        } else if (code == CB_PELVAR_DVR_TIME) {
            g_seen->clock = *reinterpret_cast<const pelvar_time_t*>(value);
        } else if (code == CB_PELVAR_PANIC_RECORD) {
            g_seen->panic = value;
        }
    });
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    EXPECT_EQ(0, pelvar_live_check_health(s.h));
    EXPECT_EQ(0, pelvar_live_check_alarm_name(s.h));
    EXPECT_EQ(0, pelvar_live_panic_record(s.h, 1));
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_HEALTH));
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_ALARM_NAME));
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_PANIC_RECORD));
    // The clock note comes from the scripted clock, which the session requests on its own.
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_DVR_TIME));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    s.notes.setOnCall(nullptr);

    std::lock_guard<std::mutex> l(seen.m);
    EXPECT_EQ(1, seen.sd.count);
    EXPECT_EQ(2000e6, seen.sd.capacity);
    EXPECT_EQ(5.5, seen.sd.value_d);
    EXPECT_EQ(1000e6, seen.sdSize1);
    EXPECT_EQ(66, seen.sd.value_c);
    EXPECT_EQ(9, seen.health.flags);
    EXPECT_EQ(1, seen.health.count);
    EXPECT_EQ(1970, seen.health.first_recorded.year);
    EXPECT_EQ(2, seen.health.first_recorded.day); // a day after the epoch, as UTC
    EXPECT_EQ(0, seen.health.first_recorded.hour);
    EXPECT_EQ(1970, seen.health.last_recorded.year); // negative counts as 0
    EXPECT_EQ(77, seen.health.value_f);
    EXPECT_EQ(88, seen.health.value_e);
    EXPECT_EQ(2026, seen.clock.year);
    EXPECT_EQ(30, seen.clock.second);
    EXPECT_EQ(1, seen.panic);
    // 300 bytes leaves room for the 255-character name plus its terminator.
    char name[300] = {};
    EXPECT_EQ(0, pelvar_live_get_alarm_name(s.h, 0, name, sizeof name));
    EXPECT_STREQ("Dor", name);
    EXPECT_EQ(0, pelvar_live_get_alarm_name(s.h, 1, name, sizeof name));
    EXPECT_EQ(std::string(255, 'x'), name);
}

// Answers whose counts or lengths do not fit their payload are ignored, on a handle with no
// connection at all.
TEST(LiveDispatch, AnswersThatDoNotFitAreIgnored)
{
    // No start: answers are fed straight to dl_live_dispatch. num_cam and num_alarm are set by
    // hand because no device answered.
    void* h = pelvar_live_new(1, 0);
    pelvar_live_t* l = dl_live_check(h);
    l->ra->num_cam = 4;
    l->ra->num_alarm = 2;
    // The count word says 5, but only ten words follow. The answer is refused, so sd.state stays
    // null.
    std::vector<uint8_t> storage;
    for (uint32_t v : {5u, 7u, 8u, 2000u, 55u, 2u, 1000u, 400u, 3u, 4u, 5u})
        be32(storage, v);
    dl_live_dispatch(l, 0x0124, storage.data(), static_cast<uint32_t>(storage.size()));
    EXPECT_EQ(nullptr, l->sd.state);
    std::vector<uint8_t> health;
    // A count of 0x10000000 items cannot fit in the two words after it, so health.item0 stays
    // null.
    for (uint32_t v : {9u, 1u, 2u, 3u, 4u, 0x10000000u})
        be32(health, v);
    dl_live_dispatch(l, 0x0125, health.data(), static_cast<uint32_t>(health.size()));
    EXPECT_EQ(nullptr, l->health.item0);
    std::vector<uint8_t> names;
    // A count of 32 followed by 64 bytes of 'a'. This is dispatched only to show it is ignored
    // without harm.
    be32(names, 32);
    names.resize(4 + 32 + 32, 'a');
    dl_live_dispatch(l, 0x0710, names.data(), static_cast<uint32_t>(names.size()));
    std::vector<uint8_t> shortNames;
    // One name whose length byte says 200, with only 10 bytes after it.
    be32(shortNames, 1);
    shortNames.push_back(200);
    shortNames.insert(shortNames.end(), 10, 'b');
    dl_live_dispatch(l, 0x0710, shortNames.data(), static_cast<uint32_t>(shortNames.size()));
    // name starts as "?", so the empty result proves the call wrote it.
    char name[8] = "?";
    pelvar_live_get_alarm_name(h, 0, name, sizeof name);
    EXPECT_STREQ("", name);
    // Event records whose text runs past the payload stop the reading; a frame of 8 bytes and a
    // frame beyond the device's channels are dropped.
    std::vector<uint8_t> frame(8, 0);
    // An 8-byte frame payload, one byte marked, which is dropped.
    frame[4] = 1;
    dl_live_dispatch(l, 0x0320, frame.data(), 8);
    frame.push_back(0x42);
    // 0x0320 + 4 addresses channel 4, beyond num_cam 4 (channels 0 to 3). The 9-byte payload is
    // dropped there.
    dl_live_dispatch(l, 0x0320 + 4, frame.data(), 9);
    // Both slots stay empty, so neither payload was queued.
    EXPECT_EQ(0, l->slot[0].length.load());
    EXPECT_EQ(0, l->slot[4].length.load());
    pelvar_live_delete(h);
}

// The words after the health items are each taken when present: an answer that ends after the
// first keeps it, and a shorter one gives the defaults again.
TEST(LiveDispatch, HealthWordsAfterTheItemsAreTakenOneByOne)
{
    void* h = pelvar_live_new(1, 0);
    pelvar_live_t* l = dl_live_check(h);
    l->ra->num_cam = 4;
    struct Case
    {
        std::vector<uint32_t> tail;
        int32_t f, e;
    };
    // The cases run in order on one handle: two tail words, then one, then none. The shorter
    // answers show that values are reset, with value_f back to 55 and value_e to 0, rather than
    // kept from the answer before.
    for (const Case& c : {Case{{77, 88}, 77, 88}, Case{{66}, 66, 0}, Case{{}, 55, 0}}) {
        std::vector<uint8_t> health;
        // The eight words before the tail are the same in each case. item0[0] comes out as 10 each
        // time.
        for (uint32_t v : {9u, 1u, 2u, 3u, 4u, 1u, 10u, 11u})
            be32(health, v);
        for (uint32_t v : c.tail)
            be32(health, v);
        dl_live_dispatch(l, 0x0125, health.data(), static_cast<uint32_t>(health.size()));
        EXPECT_EQ(c.f, l->health.value_f) << c.tail.size();
        EXPECT_EQ(c.e, l->health.value_e) << c.tail.size();
        EXPECT_EQ(10, l->health.item0[0]);
    }
    pelvar_live_delete(h);
}

} // namespace

namespace {

TEST_F(LiveSession, BrokenStreamsEndTheSessionOnceWithTheSessionsReason)
{
    struct Case
    {
        const char* kind;
        int reason;
    };
    // Each fault kind is paired with the reason number the session must leave.
    for (const Case& c : {Case{"silence", 18}, Case{"close_mid_packet", 21},
                          Case{"oversize_length", 20}, Case{"bad_marker", 19}}) {
        SCOPED_TRACE(c.kind);
        // The first status report is the broken one, inside the loop.
        Session s(
            device(2, "{}").insert(1, std::string(R"("faults": [{"command": "0x0305", "kind": ")") +
                                          c.kind + R"(", "times": 1}], )"));
        ASSERT_TRUE(s.sim.ok());
        ASSERT_EQ(0, pelvar_live_start(s.h));
        // A 20 s bound for the wait on the session's own end.
        ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT, 20000));
        EXPECT_EQ(0, s.notes.value(CB_PELVAR_CONNECT));
        // A broken stream ends with value -1, while the log-in itself reported 0.
        EXPECT_EQ(-1, s.notes.value(CB_PELVAR_DISCONNECT));
        // Exactly one disconnect note per run.
        EXPECT_EQ(1, s.notes.count(CB_PELVAR_DISCONNECT));
        char text[256];
        EXPECT_EQ(c.reason, pelvar_get_reason(s.h, text, sizeof text)) << text;
        pelvar_live_stop(s.h);
        // The stop after the self-ended session adds no second disconnect note.
        EXPECT_EQ(1, s.notes.count(CB_PELVAR_DISCONNECT));
    }
}

// Every request that sends a command reaches the recorder as these bytes.
TEST_F(LiveSession, RequestsReachTheRecorderByteExact)
{
    Session s(device(4, "{}"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    // Channel 1 is marked PTZ-capable with full authority, so pelvar_live_ptz is allowed to send.
    s.l->ra->ch[1].has_ptz = 1;
    std::strcpy(s.l->ra->ch[1].ptz_driver, "PELCO-D");
    s.l->ra->authority = 0x1F;
    // Seven colour values, 10 to 16, used only by the set_color case.
    pelvar_color_t colour{{10, 11, 12, 13, 14, 15, 16}};
    struct Case
    {
        int command;
        const char* payload;
        int (*call)(void* h, const pelvar_color_t* c);
    };
    // Payloads are big-endian 32-bit words. For example, ptz(21, 1, 7) gives 00000015 00000001
    // 00000007. The check requests send an empty payload.
    const Case cases[] = {
        {0x0304, "000000150000000100000007",
         [](void* h, const pelvar_color_t*) { return pelvar_live_ptz(h, 21, 1, 7); }},
        {0x0303, "0000000100000000",
         [](void* h, const pelvar_color_t*) { return pelvar_live_audio(h, 0); }},
        {0x0303, "0000000000000006",
         [](void* h, const pelvar_color_t*) { return pelvar_live_show(h, 6); }},
        {0x0303, "00000002000000010000000200000004",
         [](void* h, const pelvar_color_t*) { return pelvar_live_show_ex(h, 1, 2, 4); }},
        {0x0303, "0000000300000008",
         [](void* h, const pelvar_color_t*) { return pelvar_live_audio_ex(h, 3, 1); }},
        {0x0303, "00000004ffffffff",
         [](void* h, const pelvar_color_t*) { return pelvar_live_set_skipp(h, -1, 1); }},
        {0x0138, "0000000500000001",
         [](void* h, const pelvar_color_t*) { return pelvar_live_alarm(h, 5, 1); }},
        {0x0135, "7265626f6f7400",
         [](void* h, const pelvar_color_t*) { return pelvar_live_reboot_dvr(h); }},
        {0x0708, "00000001",
         [](void* h, const pelvar_color_t*) { return pelvar_live_panic_record(h, 1); }},
        {0x0124, "", [](void* h, const pelvar_color_t*) { return pelvar_live_check_sd_info(h); }},
        {0x0125, "", [](void* h, const pelvar_color_t*) { return pelvar_live_check_health(h); }},
        {0x0700, "", [](void* h, const pelvar_color_t*) { return pelvar_live_check_color(h); }},
        {0x0710, "",
         [](void* h, const pelvar_color_t*) { return pelvar_live_check_alarm_name(h); }},
        {0x0600, "00000000",
         [](void* h, const pelvar_color_t*) { return pelvar_live_get_setup_type(h); }},
        {0x0702, "00000003",
         [](void* h, const pelvar_color_t*) { return pelvar_live_apply_color(h, 3); }},
        {0x0701, "000000020000000b0000000c0000000d0000000e00000010",
         [](void* h, const pelvar_color_t* c) { return pelvar_live_set_color(h, 2, c); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Each call must succeed before its log line is awaited.
        ASSERT_EQ(0, c.call(s.h, &colour));
        char command[32];
        // Written in decimal with a trailing comma, as the log shows it. 0x0303 gives
        // "\"command\": 771,", and the comma stops a shorter number from matching a longer one's
        // prefix.
        std::snprintf(command, sizeof command, "\"command\": %d,", c.command);
        const std::string payload = std::string("\"payload\": \"") + c.payload + "\"";
        // Up to 10 s per case, polled every 20 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!s.sim.logged({command, payload}) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(s.sim.logged({command, payload}));
    }
    EXPECT_EQ(0, pelvar_live_stop(s.h));
}

} // namespace

namespace {

TEST_F(LiveSession, AudioArrivesDecodedAsFfmpegDecodesIt)
{
    // The tone is encoded as mu-law and decoded again by ffmpeg. The decoded samples are the
    // reference that the library's output must equal.
    const std::string ul = g_dir + "/tone.ul", pcm = g_dir + "/tone.pcm";
    // 2 s at 8000 Hz gives 16000 samples, which the size check below expects.
    const std::string make =
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-t 2 -af volume=0.5 -f mulaw -y " +
        ul + " && ffmpeg -nostdin -v error -f mulaw -ar 8000 -ac 1 -i " + ul + " -f s16le -y " +
        pcm;
    ASSERT_EQ(0, std::system(make.c_str()));
    std::vector<int16_t> reference;
    // If the file cannot be opened, reference stays empty and the size check fails.
    if (FILE* f = std::fopen(pcm.c_str(), "rb")) {
        int16_t v;
        while (std::fread(&v, sizeof v, 1, f) == 1)
            reference.push_back(v);
        std::fclose(f);
    }
    ASSERT_EQ(16000u, reference.size());
    // audio_chunk 320 is one mu-law byte per sample, so each chunk is 40 ms at 8000 Hz.
    Session s(device(2, R"({"audio_fixture": ")" + ul + R"(", "audio_chunk": 320, "fps": 25})"));
    // The audio channel is chosen before the start, while the handle is stopped.
    pelvar_live_audio(s.h, 0);
    ASSERT_EQ(0, pelvar_live_start(s.h));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    std::vector<int16_t> got;
    for (const AvCall& c : s.av.calls()) {
        if (!c.hasAudio)
            continue;
        // The decoded audio must come on channel 0, the one chosen.
        EXPECT_EQ(0, c.channel);
        got.insert(got.end(), c.samples.begin(), c.samples.end());
    }
    // At least ten chunks' worth of samples, 3200, must arrive in the 1.5 s.
    ASSERT_GE(got.size(), 320u * 10);
    // The recorder sends the clip from its start.
    got.resize(std::min(got.size(), reference.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin()));
}

} // namespace

namespace {

TEST_F(LiveSession, ARecorderThatAsksForTheShowMaskAgainGetsIt)
{
    // Every 0x0303 request is answered with the word 80000000.
    Session s(device(4, R"({}, "replies": {"0x0303": {"hex": "80000000"}})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, pelvar_live_show(s.h, 3));
    // Counts log lines carrying command 771 (0x0303 in decimal) with the show-3 payload.
    const auto sentShow = [&s] {
        int n = 0;
        for (const std::string& line : s.sim.log())
            n += line.find("\"command\": 771,") != std::string::npos &&
                 line.find("\"payload\": \"0000000000000003\"") != std::string::npos;
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sentShow() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A second identical send must follow the answer to the first one.
    EXPECT_GE(sentShow(), 2);
    EXPECT_EQ(0, pelvar_live_stop(s.h));
}

} // namespace

namespace {

// For example, key "0x0701" and {"aa", "bb"} give "0x0701": [{"hex": "aa"}, {"hex": "bb"}]. There
// is one entry per successive answer to that command.
std::string repeatedJson(const std::string& key, const std::vector<std::string>& hexes)
{
    std::string out = "\"" + key + "\": [";
    for (size_t i = 0; i < hexes.size(); ++i)
        out += std::string(i ? ", " : "") + R"({"hex": ")" + hexes[i] + "\"}";
    return out + "]";
}

TEST_F(LiveSession, SecondFrameFormCarriesItsOwnSizeKindAndTime)
{
    struct Case
    {
        int flags, codec;
    };
    // caps_flags 2 must give codec 1, and 0 must give codec 0.
    for (const Case& c : {Case{2, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.flags);
        Session s(device(2, R"({"fixture": ")" + g_fixture + R"(", "second_form": true,
            "caps_flags": )" + std::to_string(c.flags) +
                                R"(, "widths": [640, 352], "heights": [360, 288]})"));
        ASSERT_EQ(0, pelvar_live_start(s.h));
        // Forty frames, then the stop.
        ASSERT_TRUE(s.av.waitCount(40));
        ASSERT_EQ(0, pelvar_live_stop(s.h));
        const std::vector<AvCall> calls = s.av.calls();
        for (const AvCall& call : calls) {
            ASSERT_TRUE(call.hasFrame);
            // The sizes come from the capability answer's first entry, 640x360, not from the
            // 720x576 clip.
            EXPECT_EQ(640, call.frame.width);
            EXPECT_EQ(360, call.frame.height);
            EXPECT_EQ(c.codec, call.frame.codec);
            EXPECT_EQ(1, call.frame.show);
        }
        expectFramesAsLogged(calls, s.sim);
    }
}

TEST_F(LiveSession, TextInputsBecomeTextEvents)
{
    // Two texts, the second 300 ms later. The times are 36000500 (10:00:00.500) and 36001000
    // (10:00:01.000) as msOfDay computes them.
    Session s(device(4, R"({"texts": [{"channel": 1, "text": "CARD 42", "time": 36000500},
        {"channel": 3, "text": "Kassa \u00e9", "after_ms": 300, "time": 36001000}]})"));
    struct Seen
    {
        std::mutex m;
        std::vector<std::tuple<int, int, std::string, int32_t>> texts;
    } seen;
    // Replaces the CEventLog callback on this handle. seen lives until the end of the test, past
    // the stop.
    pelvar_live_set_event_cb(
        s.h,
        [](void* user, const pelvar_time_t* t, int type, int index, const char* text) {
            auto* self = static_cast<Seen*>(user);
            std::lock_guard<std::mutex> l(self->m);
            if (type == 3)
                self->texts.emplace_back(type, index, text, msOfDay(*t));
        },
        &seen);
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(waitUntil([&seen] {
        std::lock_guard<std::mutex> l(seen.m);
        return seen.texts.size() >= 2;
    }));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    std::lock_guard<std::mutex> l(seen.m);
    ASSERT_EQ(2u, seen.texts.size());
    EXPECT_EQ(std::make_tuple(3, 1, std::string("CARD 42"), 36000500), seen.texts[0]);
    EXPECT_EQ(std::make_tuple(3, 3, std::string("Kassa \xc3\xa9"), 36001000), seen.texts[1]);
}

TEST_F(LiveSession, ColourTablesAndSingleChannelsArriveSigned)
{
    // Two channels: five values each, then values 5 and 6 of each.
    const std::string table = "0102fe7f80"
                              "0a0b0c0d0e"
                              "05ff"
                              "0607";
    // Channel 1 alone, with values 5 and 6; then a channel the device does not have.
    Session s(device(2, R"({}, "replies": {"0x0700": {"hex": ")" + table + R"("}, )" +
                            repeatedJson("0x0701", {"01f1f2f3f4f50809", "05010101010101"}) + "}"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    // A check request leads to a COLOR note, after which both channels can be read.
    ASSERT_EQ(0, pelvar_live_check_color(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_COLOR));
    pelvar_color_t c{};
    ASSERT_EQ(0, pelvar_live_get_color(s.h, 0, &c));
    // Each byte is read as a signed 8-bit value, so 0xfe comes back as -2 and 0x80 as -128.
    EXPECT_EQ((std::vector<int32_t>{1, 2, -2, 127, -128, 5, -1}),
              std::vector<int32_t>(c.value, c.value + 7));
    ASSERT_EQ(0, pelvar_live_get_color(s.h, 1, &c));
    EXPECT_EQ((std::vector<int32_t>{10, 11, 12, 13, 14, 6, 7}),
              std::vector<int32_t>(c.value, c.value + 7));

    const pelvar_color_t mine{{0, 1, 2, 3, 4, 5, 6}};
    // Answered by the first 0x0701 reply, which rewrites channel 1 and gives a second COLOR note.
    ASSERT_EQ(0, pelvar_live_set_color(s.h, 1, &mine));
    ASSERT_TRUE(waitUntil([&s] { return s.notes.count(CB_PELVAR_COLOR) >= 2; }));
    ASSERT_EQ(0, pelvar_live_get_color(s.h, 1, &c));
    // The signed reading again: 0xf1 comes back as -15. The last two values come from the same
    // reply.
    EXPECT_EQ((std::vector<int32_t>{-15, -14, -13, -12, -11, 8, 9}),
              std::vector<int32_t>(c.value, c.value + 7));
    // The answer about channel 5 of a two-channel device is passed over; the table asked for
    // after it comes next.
    ASSERT_EQ(0, pelvar_live_set_color(s.h, 0, &mine));
    // A new table request. Its answer gives the third note, because the reply about channel 5 gave
    // none.
    ASSERT_EQ(0, pelvar_live_check_color(s.h));
    ASSERT_TRUE(waitUntil([&s] { return s.notes.count(CB_PELVAR_COLOR) >= 3; }));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    // Exactly three COLOR notes in all.
    EXPECT_EQ(3, s.notes.count(CB_PELVAR_COLOR));
}

// The remote-setup kind of each answer, with the reason a malformed one leaves.
int g_setupReason[8];
// Number of setup notes recorded. The callback stops at 8 so it stays inside g_setupReason.
int g_setupCount;
// The handle the captureless callback passes to pelvar_get_reason.
void* g_setupHandle;

TEST_F(LiveSession, RemoteSetupKindsAndTheirReasons)
{
    // The bytes of t in hex, plus a zero byte when terminated is set.
    auto text = [](const std::string& t, bool terminated) {
        std::vector<uint8_t> b(t.begin(), t.end());
        if (terminated)
            b.push_back(0);
        return hex(b);
    };
    struct Case
    {
        std::string answer;
        int64_t kind;
        int reason; // 0: none expected
    };
    // Each case gives an answer, the kind it must report, and the reason it must leave (0 when the
    // kind is not negative).
    const Case cases[] = {
        {text("dll:setup_win32.7z conf:a.cfg img:b.img log:c.log", true), 1, 0},
        {text("dll:hnqrs.dll conf:a.cfg img:b.img log:c.log", true), 0, 0},
        {text("dll:other.bin conf:a.cfg img:b.img log:c.log", true), -1, 0},
        {text("dll:rs.dll conf:a.cfg img:b.img log:c.log", false), -1, 83},
        {text("dll:rs.dll conf:a", true) + "00", -1, 83},
        {text("conf:a.cfg img:b.img log:c.log", true), -1, 84},
        {text("dll:rs.dll conf:a.cfg img:b.img", true), -1, 85},
    };
    std::vector<std::string> answers;
    for (const Case& c : cases)
        answers.push_back(c.answer);
    // Seven scripted answers, one for each successive 0x0600 request.
    Session s(device(2, "{}, \"replies\": {" + repeatedJson("0x0600", answers) + "}"));
    g_setupCount = 0;
    g_setupHandle = s.h;
    s.notes.setOnCall([](int32_t code, int64_t value) {
        if (code != CB_PELVAR_SETUP_TYPE || g_setupCount >= 8)
            return;
        char text[256];
        // The reason is read inside the callback, while the handle still holds the one this answer
        // left.
        g_setupReason[g_setupCount++] = value < 0 ? pelvar_get_reason(g_setupHandle, text, 256) : 0;
    });
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    // One request at a time, each followed by a wait for its note, so answers and notes pair up in
    // order.
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(0, pelvar_live_get_setup_type(s.h));
        ASSERT_TRUE(waitUntil([&] { return s.notes.count(CB_PELVAR_SETUP_TYPE) > int(i); }));
    }
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    s.notes.setOnCall(nullptr);
    std::vector<int64_t> kinds;
    for (const auto& [code, value] : s.notes.calls())
        if (code == CB_PELVAR_SETUP_TYPE)
            kinds.push_back(value);
    // Exactly one note per case.
    ASSERT_EQ(std::size(cases), kinds.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].answer);
        EXPECT_EQ(cases[i].kind, kinds[i]);
        EXPECT_EQ(cases[i].reason, g_setupReason[i]);
    }
}

// Builds one event record: code, six big-endian 16-bit values, value, a declared text length, then
// the text. declared can differ from the text size, so a record can claim more bytes than it
// carries.
std::vector<uint8_t> eventRecord(uint32_t code, uint32_t value, const std::string& text,
                                 uint32_t declared)
{
    std::vector<uint8_t> b;
    be32(b, code);
    for (uint16_t v : {1, 2, 3, 0xFFFF, 5, 6}) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    }
    be32(b, value);
    be32(b, declared);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

TEST_F(LiveSession, EventRecordsArriveWithTextsCutAt2000)
{
    // The letters A to Z repeat, so the exact cut point can be checked.
    std::string longText(2600, 'L');
    for (size_t i = 0; i < longText.size(); ++i)
        longText[i] = static_cast<char>('A' + i % 26);
    std::vector<uint8_t> answer;
    // The count says 4, though only three records follow.
    be32(answer, 4);
    for (const auto& r :
         {eventRecord(0x2000, 7, "Log-In admin", 12), eventRecord(66, 8, longText, 2600)})
        answer.insert(answer.end(), r.begin(), r.end());
    // A third record whose text would run past the answer ends the reading.
    const auto broken = eventRecord(80, 9, "short", 500);
    answer.insert(answer.end(), broken.begin(), broken.end());
    Session s(device(2, R"({}, "replies": {"0x0307": {"hex": ")" + hex(answer) + "\"}}"));
    struct Record
    {
        int32_t code, value, length;
        std::vector<uint16_t> values;
        std::string text;
    };
    // Static so the captureless callback can reach them. Cleared first, so nothing from an earlier
    // run is counted.
    static std::vector<Record> s_records;
    static std::mutex s_m;
    s_records.clear();
    s.notes.setOnCall([](int32_t code, int64_t value) {
        if (code != CB_PELVAR_EVENT_RECORD)
            return;
        // value is the address of the record. Its whole text buffer (sizeof) is copied, including
        // the zero padding.
        const auto* r = reinterpret_cast<const pelvar_event_record_t*>(value);
        std::lock_guard<std::mutex> l(s_m);
        s_records.push_back({r->code, r->value, r->text_length,
                             std::vector<uint16_t>(r->values, r->values + 6),
                             std::string(r->text, sizeof r->text)});
    });
    ASSERT_EQ(0, pelvar_live_start(s.h));
    // The loop asks for 16 records every two seconds.
    ASSERT_TRUE(waitUntil([&s] { return s.notes.count(CB_PELVAR_EVENT_RECORD) >= 2; }));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    s.notes.setOnCall(nullptr);
    // 775 is 0x0307 in decimal, and the requested count of 16 is 00000010.
    EXPECT_TRUE(s.sim.logged({"\"command\": 775,", "\"payload\": \"00000010\""}));
    std::lock_guard<std::mutex> l(s_m);
    ASSERT_GE(s_records.size(), 2u);
    // Each answer yields two records. An odd count would mean the broken third record was passed
    // on.
    EXPECT_EQ(0, s_records.size() % 2) << "the broken third record was passed on";
    EXPECT_EQ(0x2000, s_records[0].code);
    EXPECT_EQ(7, s_records[0].value);
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 0xFFFF, 5, 6}), s_records[0].values);
    EXPECT_EQ(12, s_records[0].length);
    // A 12-byte text is padded with zeros to fill all 2000 bytes.
    EXPECT_EQ("Log-In admin" + std::string(2000 - 12, '\0'), s_records[0].text);
    EXPECT_EQ(66, s_records[1].code);
    EXPECT_EQ(2000, s_records[1].length);
    // The 2600-letter text is reported as length 2000, holding its first 2000 letters.
    EXPECT_EQ(longText.substr(0, 2000), s_records[1].text);
}

// Per handle, the clocks its notify callback was given and where they lay.
struct ClockSeen
{
    std::mutex m;
    std::vector<pelvar_time_t> times;
    std::vector<const void*> where;
    // Static so it can serve as the plain notify callback, with user the ClockSeen. Only clock
    // notes are kept: the time is copied and its address recorded. It returns 0 for every note.
    static int32_t callback(void* user, int32_t code, int64_t value)
    {
        if (code != CB_PELVAR_DVR_TIME)
            return 0;
        auto* self = static_cast<ClockSeen*>(user);
        std::lock_guard<std::mutex> l(self->m);
        self->times.push_back(*reinterpret_cast<const pelvar_time_t*>(value));
        self->where.push_back(reinterpret_cast<const void*>(value));
        return 0;
    }
    // Number of clock reports seen so far, read under the lock.
    size_t count()
    {
        std::lock_guard<std::mutex> l(m);
        return times.size();
    }
};

TEST_F(LiveSession, EachHandleKeepsItsOwnClockAndShortClocksAreIgnored)
{
    Session a(device(1, R"({"clock": "2026/12/14 10:20:30"})"));
    Session b(device(1, R"({"clock": "2031/03/05 07:08:09"})"));
    // The same clock with its last seconds digit missing, so its answer is one character short.
    Session shortClock(device(1, R"({"clock": "2026/12/14 10:20:3"})"));
    ClockSeen seenA, seenB, seenShort;
    pelvar_set_cb(a.h, ClockSeen::callback, &seenA);
    pelvar_set_cb(b.h, ClockSeen::callback, &seenB);
    pelvar_set_cb(shortClock.h, ClockSeen::callback, &seenShort);
    for (void* h : {a.h, b.h, shortClock.h})
        ASSERT_EQ(0, pelvar_live_start(h));
    // The clock is asked every second: several reports each, arriving side by side.
    ASSERT_TRUE(waitUntil([&] { return seenA.count() >= 3 && seenB.count() >= 3; }, 30000));
    for (void* h : {a.h, b.h, shortClock.h})
        EXPECT_EQ(0, pelvar_live_stop(h));
    // The short-clock session did exchange command 305 with payload 00, so its silence is not from
    // a missing exchange.
    EXPECT_TRUE(shortClock.sim.logged({"\"command\": 305,", "\"payload\": \"00\""}));
    EXPECT_EQ(0u, seenShort.count());
    const pelvar_time_t wantA{2026, 12, 14, 10, 20, 30, 0};
    const pelvar_time_t wantB{2031, 3, 5, 7, 8, 9, 0};
    // Each report must equal the scripted fields exactly, with millisecond 0.
    for (const pelvar_time_t& t : seenA.times)
        EXPECT_EQ(0, std::memcmp(&wantA, &t, sizeof t));
    for (const pelvar_time_t& t : seenB.times)
        EXPECT_EQ(0, std::memcmp(&wantB, &t, sizeof t));
    // No address reported to A equals any reported to B, so the two handles never hand over one
    // shared buffer.
    for (const void* p : seenA.where)
        for (const void* q : seenB.where)
            EXPECT_NE(p, q);
}

// The socket of the handle's session is shut for writing while the loop holds its requests; the
// loop then takes the queued requests in order. A failed PTZ send ends the loop there, any
// other failed send is passed over.
TEST_F(LiveSession, AFailedPtzSendEndsTheLoopOtherFailedSendsDoNot)
{
    struct Case
    {
        const char* what;
        bool ptz;
    };
    for (const Case& c : {Case{"ptz", true}, Case{"reboot", false}}) {
        SCOPED_TRACE(c.what);
        Session s(device(4, "{}"));
        // Set before the start, so queued requests wait while the socket is shut below.
        s.l->hold_requests = true;
        ASSERT_EQ(0, pelvar_live_start(s.h));
        ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
        // After its two status requests the start sends nothing more.
        ASSERT_TRUE(waitUntil([&s] {
            const auto sent = commands(s.sim);
            return std::count(sent.begin(), sent.end(), 0x0305) >= 2;
        }));
        // Channel 1 is allowed PTZ, so the PTZ request is accepted and queued.
        s.l->ra->ch[1].has_ptz = 1;
        s.l->ra->authority = 0x1F;
        // Shuts the write side of the session's socket, so every later send fails while reading
        // still works.
        ASSERT_EQ(0, ::shutdown(s.l->ra->sock.load(), SHUT_WR));
        // Both requests are queued behind the hold, PTZ or reboot first and then show(1).
        ASSERT_EQ(0, c.ptz ? pelvar_live_ptz(s.h, 21, 1, 7) : pelvar_live_reboot_dvr(s.h));
        ASSERT_EQ(0, pelvar_live_show(s.h, 1));
        // Releases the loop, which takes the queued requests in order.
        s.l->hold_requests = false;
        ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(-1, s.notes.value(CB_PELVAR_DISCONNECT));
        char text[256];
        EXPECT_NE(0, pelvar_get_reason(s.h, text, sizeof text));
        // The show request after the failed PTZ send was never taken.
        EXPECT_EQ(c.ptz ? 0xFFFFFFFFu : 1u, s.l->show_mask.load());
        pelvar_live_stop(s.h);
    }
}

// Health flags of the long status reports: a changed word gives CB_PELVAR_HEALTH once a health
// record is held.
uint8_t g_flags[8][32];
// Number of HEALTH notes the callback saw. It is reset before the start.
int g_healthCalls;

TEST_F(LiveSession, LongStatusReportsKeepTheHealthFlags)
{
    // Six words answering 0x0125, so a health record is held after check_health.
    std::vector<uint8_t> health;
    for (uint32_t v : {1u, 1u, 2u, 0u, 0u, 0u})
        be32(health, v);
    // Two 88-byte reports: all health words 0 at first, then changed words at 1500 ms.
    Session s(device(4, R"({"status": [{"size": 88, "health": [0, 0, 0, 0, 0, 0, 0, 0]},
        {"after_ms": 1500, "size": 88, "health": [8, 1, 2, 4, 8, 1, 2, 4]}]},
        "replies": {"0x0125": {"hex": ")" +
                            hex(health) + "\"}}"));
    g_healthCalls = 0;
    s.notes.setOnCall([](int32_t code, int64_t value) {
        if (code != CB_PELVAR_HEALTH)
            return;
        const auto* h = reinterpret_cast<const pelvar_health_t*>(value);
        // Copies the eight rows of 32 flags each. The last note's rows remain.
        for (int f = 0; f < 8; ++f)
            std::memcpy(g_flags[f], h->channel_flags[f], 32);
        ++g_healthCalls;
    });
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, pelvar_live_check_health(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_HEALTH));
    ASSERT_TRUE(waitUntil([&s] { return s.notes.count(CB_PELVAR_HEALTH) >= 2; }));
    // The reports that keep repeating the same words say nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    s.notes.setOnCall(nullptr);
    // Two notes: one answering check_health and one for the changed words. Later repeats of the
    // same words add none.
    EXPECT_EQ(2, s.notes.count(CB_PELVAR_HEALTH));
    // Words P+56 .. P+84 feed flags 0, 4, 3, 5, 6, 7, 1, 2.
    const int flagOfWord[8] = {0, 4, 3, 5, 6, 7, 1, 2};
    const uint32_t words[8] = {8, 1, 2, 4, 8, 1, 2, 4};
    for (int w = 0; w < 8; ++w)
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ((words[w] >> ch) & 1u, g_flags[flagOfWord[w]][ch]) << w << " " << ch;
}

TEST_F(LiveSession, TalkPacketsReachTheRecorder)
{
    // The audio flags and rate are scripted in the capabilities.
    Session s(device(2, R"({"audio_flags": "0x40000000", "audio_rate": 8000})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    // The talk codec follows the stream capabilities, known once the streams started.
    ASSERT_TRUE(waitUntil([&s] {
        const auto sent = commands(s.sim);
        return std::count(sent.begin(), sent.end(), 0x0305) >= 2;
    }));
    // Talk on channel 1 is refused with -1, while channel 0 is accepted.
    EXPECT_EQ(-1, pelvar_live_send_sound(s.h, 1));
    ASSERT_EQ(0, pelvar_live_send_sound(s.h, 0));
    // A prepared talk packet: the loop writes its header and sends it whole.
    const uint8_t samples[] = {0xFF, 0x7F, 0x00, 0x80, 0x12};
    // The first 8 bytes are left for the header the loop writes, and the samples follow them.
    auto* packet = static_cast<uint8_t*>(std::malloc(8 + sizeof samples));
    std::memcpy(packet + 8, samples, sizeof samples);
    // keep is set to 1 on the message posted straight to the loop's thread.
    hnq_msg_t m{};
    m.type = LIVE_REQ_SOUND;
    m.keep = 1;
    const int32_t length = sizeof samples;
    // The sample count goes at byte 4 of data, and the packet's address in word
    // kLiveMsgPointerWord - 2.
    std::memcpy(m.data + 4, &length, sizeof length);
    std::memcpy(m.data + (kLiveMsgPointerWord - 2) * 4, &packet, sizeof packet);
    ASSERT_EQ(0, hnq_thread_post(s.l->thread, &m));
    ASSERT_TRUE(waitUntil([&s] {
        // 928 in decimal, with the payload exactly the five sample bytes.
        return s.sim.logged({"\"command\": 928,", "\"payload\": \"ff7f008012\""});
    }));
    // Command 864 with length 0 must also appear in the log.
    EXPECT_TRUE(s.sim.logged({"\"command\": 864,", "\"length\": 0,"}));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
}

TEST_F(LiveSession, AStoredShowIsAppliedAfterTheStart)
{
    struct Case
    {
        bool thenShow; // a plain show after the stored one, both while stopped
        // The start of the payload the watch request must carry.
        const char* watchMask;
    };
    for (const Case& c : {Case{false, "0000000f"}, Case{true, "00000002"}}) {
        SCOPED_TRACE(c.thenShow);
        Session s(device(4, R"({"fixture": ")" + g_fixture + R"("})"));
        // Called while stopped, so it is stored and applied after the start.
        ASSERT_EQ(0, pelvar_live_show_ex(s.h, 1, 4, 0));
        if (c.thenShow) {
            ASSERT_EQ(0, pelvar_live_show(s.h, 2));
        }
        ASSERT_EQ(0, pelvar_live_start(s.h));
        ASSERT_TRUE(s.av.waitCount(60));
        ASSERT_EQ(0, pelvar_live_stop(s.h));
        // The watch payload starts with 0000000f when only the stored show was made, and with
        // 00000002 after show(2).
        EXPECT_TRUE(
            s.sim.logged({"\"command\": 769,", std::string("\"payload\": \"") + c.watchMask}));
        const bool sentStored = s.sim.logged(
            {"\"command\": 771,", "\"payload\": \"00000002000000010000000400000000\""});
        // The stored show is sent only when no plain show replaced it.
        EXPECT_EQ(!c.thenShow, sentStored);
        // The mask ends at 5 with the stored show and at 2 after show(2).
        EXPECT_EQ(c.thenShow ? 2u : 5u, s.l->show_mask.load());
        // Once the masks were in place, the last frames came from those channels only.
        const std::vector<AvCall> calls = s.av.calls();
        const uint32_t want = c.thenShow ? 2u : 5u;
        // The last 20 calls must come from channels in the mask; mask 5 allows channels 0 and 2.
        // The 60 calls awaited above ensure there are at least 20.
        for (size_t i = calls.size() - 20; i < calls.size(); ++i)
            EXPECT_NE(0u, want & (1u << calls[i].channel)) << calls[i].channel;
        expectFramesAsLogged(calls, s.sim);
    }
}

TEST_F(LiveSession, StatusRequestsSlowDownWhileNothingIsShown)
{
    Session s(device(4, "{}"));
    // Nothing is shown from the start.
    ASSERT_EQ(0, pelvar_live_show(s.h, 0));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    const std::vector<int> sent = commands(s.sim);
    // Counts every 0x0305 status request of the run.
    const auto asks = std::count(sent.begin(), sent.end(), 0x0305);
    // Two requests in flight, each next one half a second after a report at the least (about
    // 140 in this time at the frame interval).
    EXPECT_LE(asks, 2 + 2 * static_cast<long>(elapsed / 500.0 + 1));
    // At least three requests show the status requests go on while nothing is shown.
    EXPECT_GE(asks, 3);
}

// While the caller's callback does not return, frames of channel 3 pile up in its queue; the
// report of its video loss empties the queue, and the channel comes back with a key frame once
// the loss is over.
TEST_F(LiveSession, VideoLossEmptiesTheQueueUntilAKeyFrameAfterIt)
{
    // Three 36-byte reports: none lost at once, loss 8 (channel 3) at 1500 ms, clear at 3000 ms.
    Session s(device(4, R"({"fixture": ")" + g_fixture + R"(", "status": [{"size": 36},
        {"after_ms": 1500, "size": 36, "loss": 8}, {"after_ms": 3000, "size": 36}]})"));
    // Holds the av callback so frames queue up in the slots.
    s.av.hold(true);
    ASSERT_EQ(0, pelvar_live_start(s.h));
    // At least ten frames queued for channel 3.
    ASSERT_TRUE(waitUntil([&s] { return s.l->slot[3].length.load() >= 10; }));
    const auto lost = [&s] {
        for (const Event& e : s.events.events())
            if (e.type == 4 && e.index == 3 && e.text == "1")
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(lost));
    // The loss empties channel 3's queue only. Channel 2 keeps more than ten frames.
    EXPECT_EQ(0, s.l->slot[3].length.load());
    EXPECT_GT(s.l->slot[2].length.load(), 10);
    // Releases the callback so queued frames flow again.
    s.av.hold(false);
    ASSERT_TRUE(waitUntil([&s] {
        for (const Event& e : s.events.events())
            if (e.type == 4 && e.index == 3 && e.text == "0")
                return true;
        return false;
    }));
    const auto callsOfThree = [&s] {
        const std::vector<AvCall> calls = s.av.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const AvCall& c) { return c.channel == 3; });
    };
    // Five frames of channel 3 after the loss cleared.
    ASSERT_TRUE(waitUntil([&] { return callsOfThree() >= 5; }));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    std::vector<AvCall> three;
    for (const AvCall& c : s.av.calls())
        if (c.channel == 3)
            three.push_back(c);
    // At most the frames taken before the hold, then the frames from a key frame after the loss.
    ASSERT_GE(three.size(), 2u);
    // The frame held in the callback, then a key frame sent after the loss was over.
    EXPECT_GT(msOfDay(three[1].time) - msOfDay(three[0].time), 1000);
    EXPECT_EQ(1, three[1].frame.key);
    // From then on, consecutive frames of channel 3 are less than 1000 ms apart.
    for (size_t i = 2; i < three.size(); ++i)
        EXPECT_LT(msOfDay(three[i].time) - msOfDay(three[i - 1].time), 1000) << i;
}

} // namespace

namespace {

// One handle started again and again: after an orderly stop, and after its session ended by
// itself with the decode threads of that run still waiting; every run streams from a key frame.
TEST_F(LiveSession, StartStopAndRestartStreamEveryTime)
{
    // A mid-packet close on the first 0x0305 answer only, so just the first run ends by itself.
    Session s(device(4, R"({"fixture": ")" + g_fixture + R"("}, "faults": [
        {"command": "0x0305", "kind": "close_mid_packet", "times": 1}])"));
    // The first run ends by itself at its first status report.
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(-1, s.notes.value(CB_PELVAR_DISCONNECT));
    // Waits for the handle's thread to stop before the first restart.
    ASSERT_TRUE(waitUntil([&s] { return hnq_thread_running(s.l->thread) == 0; }));
    std::vector<size_t> starts;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // The av count before each run marks where that run's calls begin.
        starts.push_back(s.av.count());
        ASSERT_EQ(0, pelvar_live_start(s.h));
        // Each run must add 40 frames.
        ASSERT_TRUE(s.av.waitCount(starts.back() + 40));
        // The second run is stopped at once, while frames are being handed over.
        if (run != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(0, pelvar_live_stop(s.h));
    }
    // Four runs in all: the self-ended one plus three restarts.
    EXPECT_EQ(4, s.notes.count(CB_PELVAR_CONNECT));
    EXPECT_EQ(4, s.notes.count(CB_PELVAR_DISCONNECT));
    // Every run shows each channel from a key frame on.
    const std::vector<AvCall> calls = s.av.calls();
    // The end index closes the last run's range.
    starts.push_back(calls.size());
    // Within each run, each channel's first call must be a key frame.
    for (size_t run = 0; run + 1 < starts.size(); ++run) {
        std::map<int, int> first;
        for (size_t i = starts[run]; i < starts[run + 1]; ++i)
            if (!first.count(calls[i].channel))
                first[calls[i].channel] = calls[i].frame.key;
        for (const auto& [ch, key] : first)
            EXPECT_EQ(1, key) << "run " << run << " channel " << ch;
    }
}

} // namespace

namespace {

// The stop reads past the frames still in flight to its own answer; a recorder that never
// answers ends the session by the stop's deadline with a failure, not a clean end.
TEST_F(LiveSession, StopWaitsForItsOwnAnswerPastFramesInFlight)
{
    struct Case
    {
        // Scenario text inserted as an extra key of the live object.
        const char* stop;   // the simulator's stop behaviour
        bool answered;      // the simulator sends its answer
        int64_t disconnect; // what the session thread reports
    };
    // A delayed answer must end cleanly with 0. No answer must end with -1.
    const Case cases[] = {
        {R"("stop_answer_delay_ms": 150)", true, 0},
        {R"("stop_unanswered": true)", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        Session s(device(2, R"({"fixture": ")" + g_fixture + R"(", )" + c.stop + "}"));
        ASSERT_TRUE(s.sim.ok());
        ASSERT_EQ(0, pelvar_live_start(s.h));
        ASSERT_TRUE(s.av.waitCount(20));
        const auto before = std::chrono::steady_clock::now();
        // The return value is not checked. The stop must return within 10 s in both cases.
        pelvar_live_stop(s.h);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
        ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(c.disconnect, s.notes.value(CB_PELVAR_DISCONNECT));
        if (c.answered) {
            // The answer went out on a connection the client still held open.
            EXPECT_TRUE(waitUntil([&s] { return s.sim.logged({"\"stop_answered\": true"}); }));
            const std::vector<int> sent = commands(s.sim);
            ASSERT_FALSE(sent.empty());
            // The stop's 0x0302 must be the last command the client sent.
            EXPECT_EQ(0x0302, sent.back());
        } else {
            char text[256] = {};
            // The failure leaves a non-zero reason.
            EXPECT_NE(0, pelvar_get_reason(s.h, text, sizeof text));
        }
    }
}

} // namespace
