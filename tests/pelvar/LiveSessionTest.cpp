// A live handle against the simulated recorder, end to end: the start of the streams, every
// frame of every shown channel reaching the av callback as the recorder sent it, the status
// reports turned into events, and the orderly stop.
//
// ZUX2_LIVE_SECONDS sets how long the streaming case runs (default 4).

#include "LiveTestKit.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/pelvar_live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace zux2test;

namespace {

std::string g_dir;     // scratch folder of the fixtures
std::string g_fixture; // D1 H.264 clip, one key frame a second

void makeFixtures()
{
    if (!g_dir.empty())
        return;
    // Each suite makes the scratch folder once, and later calls return early; an ASSERT failure
    // here returns from this void helper without setting the fixture path.
    char dirTemplate[] = "/tmp/zux2-live-XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    g_dir = dirTemplate;
    g_fixture = g_dir + "/d1.h264";
    // Two seconds at 25 fps with a 25-frame GOP, no B-frames and scene-cut detection off gives
    // exactly one key frame every 25 frames, at the 720x576 size the streaming test expects.
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 "
                            "-t 2 -c:v libx264 -g 25 -bf 0 -x264-params keyint=25:scenecut=0 "
                            "-f h264 -y " +
                            g_fixture;
    ASSERT_EQ(0, std::system(cmd.c_str()));
}

uint32_t crc32Of(const std::vector<uint8_t>& data)
{
    return zlibCrc32(data.data(), data.size());
}

int liveSeconds()
{
    const char* v = std::getenv("ZUX2_LIVE_SECONDS");
    // atoi is checked for a positive value, so an unset variable, "0", "-3" or "abc" all fall back
    // to 4 seconds.
    return v && std::atoi(v) > 0 ? std::atoi(v) : 4;
}

// Builds the simulator scenario: with cameras=2 the channel list is {"name": "C0"},{"name": "C1"}.
// The live text is placed raw as the value of "live", so a caller can close it early and add
// sibling keys such as "replies" before the final brace.
std::string device(int cameras, const std::string& live)
{
    std::string channels;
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
    return logNumber(line, key);
}

// Commands the simulator logged from the client, in order.
std::vector<int> commands(const CZubraSim& sim)
{
    std::vector<int> out;
    // Only lines framed as 5aa5 are client commands, so other log lines such as frame records
    // never enter the sequence.
    for (const std::string& line : sim.log())
        if (line.find("\"framing\": \"5aa5\"") != std::string::npos)
            out.push_back(static_cast<int>(field(line, "command")));
    return out;
}

// Per channel, the CRC-32 of every frame the simulator sent, in order.
std::map<int, std::vector<uint32_t>> sentFrames(const CZubraSim& sim)
{
    std::map<int, std::vector<uint32_t>> out;
    for (const std::string& line : sim.log()) {
        const long long ch = field(line, "frame");
        // Lines without a non-negative frame field are skipped, so only frame records are grouped,
        // keyed by their channel.
        if (ch >= 0)
            out[static_cast<int>(ch)].push_back(static_cast<uint32_t>(field(line, "crc")));
    }
    return out;
}

struct Event
{
    int type, index;
    std::string text;
};

class CEventLog
{
public:
    // The library may call this from its own thread, so each append is taken under the mutex; a
    // null text is stored as an empty string.
    static void callback(void* user, const pelvar_time_t*, int type, int index, const char* text)
    {
        auto* self = static_cast<CEventLog*>(user);
        std::lock_guard<std::mutex> l(self->m_mutex);
        self->m_events.push_back({type, index, text ? text : ""});
    }
    // Returns a copy taken under the lock, so a test can scan it while callbacks keep arriving.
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
    // The simulator is declared first, so it is built before this body asks for its port.
    explicit Session(const std::string& scenario) : sim(scenario)
    {
        // The raw handle goes to the public API, and the struct from dl_live_check lets tests read
        // and set internal state directly.
        h = pelvar_live_new(1, 0);
        l = dl_live_check(h);
        pelvar_set_login(h, "127.0.0.1", sim.port(), "admin", "1234", 3);
        pelvar_set_cb(h, CNotifyLog::callback, &notes);
        pelvar_live_set_av_cb(h, CAvLog::callback, &av);
        pelvar_live_set_event_cb(h, CEventLog::callback, &events);
        pelvar_live_set_dec_mode(h, 1);
        pelvar_live_set_buffering(h, 0);
    }
    // The handle is deleted inside the destructor body, before any member is destroyed, so the
    // simulator and the logs it reports into still exist while it shuts down.
    ~Session() { pelvar_live_delete(h); }

    CZubraSim sim;
    CNotifyLog notes;
    CAvLog av;
    CEventLog events;
    void* h = nullptr;
    pelvar_live_t* l = nullptr;
};

class LiveSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { makeFixtures(); }
};

TEST_F(LiveSession, EveryShownChannelStreamsByteExactUntilTheStop)
{
    const int cameras = 16;
    Session s(device(cameras, R"({"fixture": ")" + g_fixture + R"(", "fps": 25})"));
    ASSERT_TRUE(s.sim.ok());
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    EXPECT_EQ(CB_PELVAR_CONNECT, s.notes.calls().front().first);
    EXPECT_EQ(0, s.notes.value(CB_PELVAR_CONNECT));
    std::this_thread::sleep_for(std::chrono::seconds(liveSeconds()));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, s.notes.value(CB_PELVAR_DISCONNECT));

    const std::vector<int> sent = commands(s.sim);
    ASSERT_FALSE(sent.empty());
    // The last command the simulator logged, checked after the stop, must be 0x0302.
    EXPECT_EQ(0x0302, sent.back());
    // The start in its order: ports, capabilities, watch, two status requests.
    const std::vector<int> start{0x0123, 0x0306, 0x0301, 0x0305, 0x0305};
    // The start sequence is located by its first command, because the commands logged before
    // 0x0123 are not part of this check.
    auto first = std::find(sent.begin(), sent.end(), 0x0123);
    ASSERT_LE(static_cast<size_t>(std::distance(first, sent.end())), sent.size());
    ASSERT_GE(std::distance(first, sent.end()), 5);
    EXPECT_EQ(start, std::vector<int>(first, first + 5));

    std::map<int, std::vector<uint32_t>> got;
    for (const AvCall& c : s.av.calls()) {
        ASSERT_TRUE(c.hasFrame);
        EXPECT_EQ(720, c.frame.width);
        EXPECT_EQ(576, c.frame.height);
        got[c.channel].push_back(crc32Of(c.bytes));
    }
    // Every one of the 16 channels must have been sent frames, so the map has exactly one key per
    // camera.
    const auto log = sentFrames(s.sim);
    ASSERT_EQ(static_cast<size_t>(cameras), log.size());
    for (const auto& [ch, crcs] : log) {
        SCOPED_TRACE(ch);
        const std::vector<uint32_t>& mine = got[ch];
        // Everything sent more than a second before the stop arrived, in order, once.
        ASSERT_LE(mine.size(), crcs.size());
        // At 25 fps one second is 25 frames, plus 10 as slack: with 100 frames sent, between 65
        // and 100 must have arrived.
        EXPECT_GE(mine.size() + 25 + 10, crcs.size());
        // Received frames must be a prefix of the sent list, compared by CRC, so none are
        // reordered, duplicated or altered.
        EXPECT_TRUE(std::equal(mine.begin(), mine.end(), crcs.begin()));
    }
}

TEST_F(LiveSession, RefusedWatchStartEndsWithReason75)
{
    // A watch result of 1 from the simulator is refused after the connect has already been
    // reported, so the session reports connect 0 first and disconnect -1 last.
    Session s(device(2, R"({"watch_result": 1})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT));
    const auto calls = s.notes.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::make_pair(int32_t(CB_PELVAR_CONNECT), int64_t(0)), calls.front());
    EXPECT_EQ(std::make_pair(int32_t(CB_PELVAR_DISCONNECT), int64_t(-1)), calls.back());
    char text[256] = {};
    EXPECT_EQ(75, pelvar_get_reason(s.h, text, sizeof text));
    EXPECT_STREQ("DNPC_WATCH_START return not DNPR_SUCCESS!!", text);
    pelvar_live_stop(s.h);
}

TEST_F(LiveSession, EmptyCapabilitiesAskTheOlderFormWhoseSizesAreUsed)
{
    // The empty capability reply makes the client ask again, and the widths, heights and ports
    // given here are the only sizes and ports the simulator offers.
    Session s(device(2, R"({"fixture": ")" + g_fixture +
                            R"(", "caps_empty": true, "widths": [704, 352], "heights": [480, 240],
                              "ports": [11, 22, 33]})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.av.waitCount(10));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    const std::vector<int> sent = commands(s.sim);
    auto at = std::find(sent.begin(), sent.end(), 0x0306);
    ASSERT_NE(sent.end(), at);
    // The command right after 0x0306 must be 0x0300.
    EXPECT_EQ(0x0300, *(at + 1));
    // The first width from the reply fills entry 0, and entry 8 stays 0 with only two channels.
    EXPECT_EQ(704, s.l->width_table[0]);
    EXPECT_EQ(0, s.l->width_table[8]);
    for (const AvCall& c : s.av.calls()) {
        EXPECT_EQ(704, c.frame.width);
        EXPECT_EQ(480, c.frame.height);
    }
    // The three ports from the scenario are reported one per notify code, in order.
    EXPECT_EQ(11, s.notes.value(CB_PELVAR_LIVE_PORT1));
    EXPECT_EQ(22, s.notes.value(CB_PELVAR_LIVE_PORT2));
    EXPECT_EQ(33, s.notes.value(CB_PELVAR_LIVE_PORT3));
}

} // namespace

namespace {

TEST_F(LiveSession, StatusReportsBecomeEventsAndVideoLossHoldsTheChannelBack)
{
    // sensor 5 is binary 0101 and motion 2 is binary 0010. loss 8 sets only bit 3, so the second
    // report marks channel 3 as lost, and the third report, at 2.5 s, clears it.
    Session s(device(4, R"({"fixture": ")" + g_fixture + R"(", "status": [
        {"size": 32, "sensor": 5, "motion": 2, "s5": 1},
        {"after_ms": 1000, "size": 44, "sensor": 5, "motion": 2, "s5": 1, "s5b": 2, "loss": 8},
        {"after_ms": 2500, "size": 44, "sensor": 5, "motion": 2, "s5": 1, "s5b": 2}]})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_EQ(0, pelvar_live_stop(s.h));

    const std::vector<Event> ev = s.events.events();
    // Matches one event by type, index and text, in any position in the log.
    auto has = [&ev](int type, int index, const char* text) {
        return std::any_of(ev.begin(), ev.end(), [&](const Event& e) {
            return e.type == type && e.index == index && e.text == text;
        });
    };
    auto count = [&ev](int type) {
        return std::count_if(ev.begin(), ev.end(),
                             [type](const Event& e) { return e.type == type; });
    };
    // First report: every index of every type but 8, which a 32-byte report does not carry.
    EXPECT_EQ(0, count(8));
    for (int i = 0; i < 4; ++i) {
        // (5 >> i) & 1 picks bit i: indices 0 and 2 expect "1", indices 1 and 3 expect "0". For
        // motion 2, only index 1 expects "1".
        EXPECT_TRUE(has(1, i, (5 >> i) & 1 ? "1" : "0")) << i;
        EXPECT_TRUE(has(20, i, (5 >> i) & 1 ? "1" : "0")) << i;
        EXPECT_TRUE(has(21, i, (2 >> i) & 1 ? "1" : "0")) << i;
        EXPECT_TRUE(has(22, i, "0")) << i;
    }
    EXPECT_TRUE(has(5, 0, "1"));
    EXPECT_TRUE(has(5, 1, "2"));
    EXPECT_TRUE(has(4, 3, "1"));
    EXPECT_TRUE(has(4, 3, "0"));
    // Type 4 gets one event per channel from the first report, then channel 3 turning on and off,
    // 4 + 2 in all.
    EXPECT_EQ(4 + 2, count(4)); // four first, then on and off

    // Channel 3 went quiet while its video was lost and came back with a key frame.
    std::vector<AvCall> three;
    for (const AvCall& c : s.av.calls())
        if (c.channel == 3)
            three.push_back(c);
    ASSERT_GE(three.size(), 2u);
    // Finds the largest clock step between consecutive channel-3 frames. That step must exceed 800
    // and land on a key frame, as the loss lasts from 1 s to 2.5 s.
    size_t gapAt = 1;
    for (size_t i = 1; i < three.size(); ++i)
        if (three[i].clock - three[i - 1].clock > three[gapAt].clock - three[gapAt - 1].clock)
            gapAt = i;
    EXPECT_GT(three[gapAt].clock - three[gapAt - 1].clock, 800.0);
    EXPECT_EQ(1, three[gapAt].frame.key);
}

std::string hex(const std::vector<uint8_t>& b)
{
    // Two lowercase digits per byte, high nibble first: 0xA5 becomes "a5". This is the form the
    // simulator's "hex" replies take.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// Appends v big-endian: 2000 becomes 00 00 07 d0.
void be32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

TEST_F(LiveSession, StorageHealthClockNamesAndPanicReachTheNotifyCallback)
{
    std::vector<uint8_t> storage;
    // The test expects the count of 1 read as sd.count, 2000 as a capacity of 2000e6, 55 as 5.5,
    // 1000 as a first size of 1000e6 and the last word, 66, as value_c.
    for (uint32_t v : {1u, 7u, 8u, 2000u, 55u, 2u, 1000u, 400u, 3u, 4u, 5u, 66u})
        be32(storage, v);
    std::vector<uint8_t> health;
    // 86400 seconds after the epoch is 1970, day 2, hour 0. 0xFFFFFFFF read as signed is -1, which
    // the test expects as a 1970 year.
    for (uint32_t v : {9u, 1u, 2u, 86400u, 0xFFFFFFFFu, 1u, 10u, 11u, 77u, 88u})
        be32(health, v);
    std::vector<uint8_t> names;
    // Two names, each a length byte and its text: "Dor" with 3, then 255 'x' bytes, the largest a
    // single length byte allows.
    be32(names, 2);
    names.push_back(3);
    names.push_back(255);
    names.insert(names.end(), {'D', 'o', 'r'});
    names.insert(names.end(), 255, 'x');
    std::vector<uint8_t> panic;
    be32(panic, 1);
    // The clock object closes the live value early, so "replies" becomes a sibling key that gives
    // fixed reply bytes per command.
    Session s(device(2, R"({"clock": "2026/12/14 10:20:30"}, "replies": {
        "0x0124": {"hex": ")" +
                            hex(storage) + R"("}, "0x0125": {"hex": ")" + hex(health) +
                            R"("}, "0x0710": {"hex": ")" + hex(names) + R"("},
        "0x0708": {"hex": ")" +
                            hex(panic) + R"("}})"));
    struct Seen
    {
        std::mutex m;
        pelvar_sd_info_t sd{};
        double sdSize1 = 0;
        pelvar_health_t health{};
        pelvar_time_t clock{};
        int64_t panic = -1;
    } seen;
    // The lambda captures nothing and reaches the test's state through this static pointer. The
    // notify value is cast to a struct pointer and copied at once under the lock.
    static Seen* g_seen;
    g_seen = &seen;
    s.notes.setOnCall([](int32_t code, int64_t value) {
        std::lock_guard<std::mutex> l(g_seen->m);
        if (code == CB_PELVAR_SD_INFO) {
            g_seen->sd = *reinterpret_cast<const pelvar_sd_info_t*>(value);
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
    EXPECT_TRUE(s.notes.waitFor(CB_PELVAR_DVR_TIME));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    // The hook is cleared after the stop, before the local state it points at goes out of scope.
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
    void* h = pelvar_live_new(1, 0);
    pelvar_live_t* l = dl_live_check(h);
    // The channel and alarm counts are set directly, since this handle never connects and the
    // checks below depend on them.
    l->ra->num_cam = 4;
    l->ra->num_alarm = 2;
    std::vector<uint8_t> storage;
    // The count 5 asks for more entries than 11 words can hold, while the session test held one
    // entry in 12 words. Nothing is stored, so the sd state stays null.
    for (uint32_t v : {5u, 7u, 8u, 2000u, 55u, 2u, 1000u, 400u, 3u, 4u, 5u})
        be32(storage, v);
    dl_live_dispatch(l, 0x0124, storage.data(), static_cast<uint32_t>(storage.size()));
    EXPECT_EQ(nullptr, l->sd.state);
    std::vector<uint8_t> health;
    // Six words, shorter than the ten-word answer the session test used, so no health item is
    // created.
    for (uint32_t v : {9u, 1u, 2u, 3u, 4u, 0x10000000u})
        be32(health, v);
    dl_live_dispatch(l, 0x0125, health.data(), static_cast<uint32_t>(health.size()));
    EXPECT_EQ(nullptr, l->health.item0);
    std::vector<uint8_t> names;
    // A count of 32 names against the two alarms set above is ignored. The next answer gives a
    // length of 200 with only 10 bytes behind it.
    be32(names, 32);
    names.resize(4 + 32 + 32, 'a');
    dl_live_dispatch(l, 0x0710, names.data(), static_cast<uint32_t>(names.size()));
    std::vector<uint8_t> shortNames;
    be32(shortNames, 1);
    shortNames.push_back(200);
    shortNames.insert(shortNames.end(), 10, 'b');
    dl_live_dispatch(l, 0x0710, shortNames.data(), static_cast<uint32_t>(shortNames.size()));
    // The buffer is seeded with "?", so the empty string expected afterwards shows the call wrote
    // to it.
    char name[8] = "?";
    pelvar_live_get_alarm_name(h, 0, name, sizeof name);
    EXPECT_STREQ("", name);
    // Event records whose text runs past the payload stop the reading; a frame of 8 bytes and a
    // frame beyond the device's channels are dropped.
    std::vector<uint8_t> frame(8, 0);
    // Channel 4 is past the last channel, 3, for num_cam 4. Neither slot gets a length, for the
    // 8-byte frame or the out-of-range one.
    frame[4] = 1;
    dl_live_dispatch(l, 0x0320, frame.data(), 8);
    frame.push_back(0x42);
    dl_live_dispatch(l, 0x0320 + 4, frame.data(), 9);
    EXPECT_EQ(0, l->slot[0].length.load());
    EXPECT_EQ(0, l->slot[4].length.load());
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
    // Each fault kind pairs with the reason code that ending must report.
    for (const Case& c : {Case{"silence", 18}, Case{"close_mid_packet", 21},
                          Case{"oversize_length", 20}, Case{"bad_marker", 19}}) {
        SCOPED_TRACE(c.kind);
        // The first status report is the broken one, inside the loop.
        Session s(
            device(2, "{}").insert(1, std::string(R"("faults": [{"command": "0x0305", "kind": ")") +
                                          c.kind + R"(", "times": 1}], )"));
        ASSERT_TRUE(s.sim.ok());
        ASSERT_EQ(0, pelvar_live_start(s.h));
        ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_DISCONNECT, 20000));
        EXPECT_EQ(0, s.notes.value(CB_PELVAR_CONNECT));
        EXPECT_EQ(-1, s.notes.value(CB_PELVAR_DISCONNECT));
        // The disconnect is reported once when the stream breaks, and the explicit stop below must
        // not add a second report.
        EXPECT_EQ(1, s.notes.count(CB_PELVAR_DISCONNECT));
        char text[256];
        EXPECT_EQ(c.reason, pelvar_get_reason(s.h, text, sizeof text)) << text;
        pelvar_live_stop(s.h);
        EXPECT_EQ(1, s.notes.count(CB_PELVAR_DISCONNECT));
    }
}

// Every request that sends a command reaches the recorder as these bytes.
TEST_F(LiveSession, RequestsReachTheRecorderByteExact)
{
    Session s(device(4, "{}"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    // The test sets a PTZ channel, its driver name and the authority value on the handle's state
    // before the calls below.
    s.l->ra->ch[1].has_ptz = 1;
    std::strcpy(s.l->ra->ch[1].ptz_driver, "PELCO-D");
    s.l->ra->authority = 0x1F;
    pelvar_color_t colour{{10, 11, 12, 13, 14, 15, 16}};
    struct Case
    {
        int command;
        const char* payload;
        int (*call)(void* h, const pelvar_color_t* c);
    };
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
        ASSERT_EQ(0, c.call(s.h, &colour));
        char command[32];
        // The simulator logs commands in decimal, so 0x0303 is matched as 771. Each case waits up
        // to 10 s, polling every 20 ms.
        std::snprintf(command, sizeof command, "\"command\": %d,", c.command);
        const std::string payload = std::string("\"payload\": \"") + c.payload + "\"";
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
    const std::string ul = g_dir + "/tone.ul", pcm = g_dir + "/tone.pcm";
    // The reference is made by ffmpeg's own mu-law encode and decode of the same clip: 2 s at 8000
    // Hz, which is 16000 samples.
    const std::string make =
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-t 2 -af volume=0.5 -f mulaw -y " +
        ul + " && ffmpeg -nostdin -v error -f mulaw -ar 8000 -ac 1 -i " + ul + " -f s16le -y " +
        pcm;
    ASSERT_EQ(0, std::system(make.c_str()));
    std::vector<int16_t> reference;
    if (FILE* f = std::fopen(pcm.c_str(), "rb")) {
        int16_t v;
        while (std::fread(&v, sizeof v, 1, f) == 1)
            reference.push_back(v);
        std::fclose(f);
    }
    ASSERT_EQ(16000u, reference.size());
    Session s(device(2, R"({"audio_fixture": ")" + ul + R"(", "audio_chunk": 320, "fps": 25})"));
    // The audio request is made before the start.
    pelvar_live_audio(s.h, 0);
    ASSERT_EQ(0, pelvar_live_start(s.h));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    std::vector<int16_t> got;
    for (const AvCall& c : s.av.calls()) {
        if (!c.hasAudio)
            continue;
        EXPECT_EQ(0, c.channel);
        got.insert(got.end(), c.samples.begin(), c.samples.end());
    }
    // At least ten 320-sample chunks must arrive, 3200 samples, before the comparison.
    ASSERT_GE(got.size(), 320u * 10);
    // The recorder sends the clip from its start.
    got.resize(std::min(got.size(), reference.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin()));
}

} // namespace

namespace {

TEST_F(LiveSession, ARecorderThatAsksForTheShowMaskAgainGetsIt)
{
    // The simulator answers 0x0303 with 80000000, after which the show request with mask 3 must
    // appear in the log at least twice.
    Session s(device(4, R"({}, "replies": {"0x0303": {"hex": "80000000"}})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, pelvar_live_show(s.h, 3));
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
    EXPECT_GE(sentShow(), 2);
    EXPECT_EQ(0, pelvar_live_stop(s.h));
}

} // namespace
