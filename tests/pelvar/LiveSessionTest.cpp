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
    char dirTemplate[] = "/tmp/zux2-live-XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    g_dir = dirTemplate;
    g_fixture = g_dir + "/d1.h264";
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 "
                            "-t 2 -c:v libx264 -g 25 -bf 0 -x264-params keyint=25:scenecut=0 "
                            "-f h264 -y " +
                            g_fixture;
    ASSERT_EQ(0, std::system(cmd.c_str()));
}

// CRC-32 as the simulator's log has it (zlib's).
uint32_t crc32Of(const std::vector<uint8_t>& data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

int liveSeconds()
{
    const char* v = std::getenv("ZUX2_LIVE_SECONDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 4;
}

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

// A number after "key": in a JSON log line; -1 when absent.
long long field(const std::string& line, const std::string& key)
{
    const std::string k = "\"" + key + "\": ";
    const size_t at = line.find(k);
    if (at == std::string::npos)
        return -1;
    return std::atoll(line.c_str() + at + k.size());
}

// Commands the simulator logged from the client, in order.
std::vector<int> commands(const CZubraSim& sim)
{
    std::vector<int> out;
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
    static void callback(void* user, const pelvar_time_t*, int type, int index, const char* text)
    {
        auto* self = static_cast<CEventLog*>(user);
        std::lock_guard<std::mutex> l(self->m_mutex);
        self->m_events.push_back({type, index, text ? text : ""});
    }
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
    explicit Session(const std::string& scenario) : sim(scenario)
    {
        h = pelvar_live_new(1, 0);
        l = dl_live_check(h);
        pelvar_set_login(h, "127.0.0.1", sim.port(), "admin", "1234", 3);
        pelvar_set_cb(h, CNotifyLog::callback, &notes);
        pelvar_live_set_av_cb(h, CAvLog::callback, &av);
        pelvar_live_set_event_cb(h, CEventLog::callback, &events);
        pelvar_live_set_dec_mode(h, 1);
        pelvar_live_set_buffering(h, 0);
    }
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
    EXPECT_EQ(0x0302, sent.back());
    // The start in its order: ports, capabilities, watch, two status requests.
    const std::vector<int> start{0x0123, 0x0306, 0x0301, 0x0305, 0x0305};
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
    const auto log = sentFrames(s.sim);
    ASSERT_EQ(static_cast<size_t>(cameras), log.size());
    for (const auto& [ch, crcs] : log) {
        SCOPED_TRACE(ch);
        const std::vector<uint32_t>& mine = got[ch];
        // Everything sent more than a second before the stop arrived, in order, once.
        ASSERT_LE(mine.size(), crcs.size());
        EXPECT_GE(mine.size() + 25 + 10, crcs.size());
        EXPECT_TRUE(std::equal(mine.begin(), mine.end(), crcs.begin()));
    }
}

TEST_F(LiveSession, RefusedWatchStartEndsWithReason75)
{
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
    Session s(device(2, R"({"fixture": ")" + g_fixture +
                            R"(", "caps_empty": true, "widths": [704, 352], "heights": [480, 240],
                              "ports": [11, 22, 33]})"));
    ASSERT_EQ(0, pelvar_live_start(s.h));
    ASSERT_TRUE(s.av.waitCount(10));
    EXPECT_EQ(0, pelvar_live_stop(s.h));
    const std::vector<int> sent = commands(s.sim);
    auto at = std::find(sent.begin(), sent.end(), 0x0306);
    ASSERT_NE(sent.end(), at);
    EXPECT_EQ(0x0300, *(at + 1));
    EXPECT_EQ(704, s.l->width_table[0]);
    EXPECT_EQ(0, s.l->width_table[8]);
    for (const AvCall& c : s.av.calls()) {
        EXPECT_EQ(704, c.frame.width);
        EXPECT_EQ(480, c.frame.height);
    }
    EXPECT_EQ(11, s.notes.value(CB_PELVAR_LIVE_PORT1));
    EXPECT_EQ(22, s.notes.value(CB_PELVAR_LIVE_PORT2));
    EXPECT_EQ(33, s.notes.value(CB_PELVAR_LIVE_PORT3));
}

} // namespace
