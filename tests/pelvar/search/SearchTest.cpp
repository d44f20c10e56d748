// Search module against the simulated recorder: date information, day, minute and second maps,
// event lists, pipelining read from the recorder's log, and the failures of the search thread.

#include "SimLog.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zux2test;

namespace {

// Device descriptions per generation, spliced into the "device" object by scenario().
const char kGen4[] = R"("protocol": "5aa5", "model": "ZR-0400", "num_cam": 4)";
const char kGen3[] = R"("protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.3.1", "num_cam": 4)";
const char kGen2[] =
    R"("protocol": "55aa", "model": "HN-RB4", "firmware": "1.1.0.0", "num_cam": 4)";
const char kGen1[] = R"("protocol": "55aa", "model": "HN-Q8", "version_text": "HNQ V#1.3.8.0")";

// Three recorded days over two months; the second day holds two entries of the date list, the
// last day's recordings are the ones that can still grow.
const char kRecordings[] = R"("recordings": {"dates": [
    {"date": 20261130, "record": {"0": ["10:00:00-10:30:59"], "1": ["23:59:00-23:59:59"]},
     "event": {"0": ["10:05:00-10:05:59"]}, "events": 3},
    {"date": 20261201, "entries": 2, "record": {"2": ["00:00:00-23:59:59"]},
     "event": {"3": ["12:00:10-12:00:20"]}},
    {"date": 20261214, "record": {"0": ["08:00:00-08:00:30"], "3": ["09:10:05-09:10:06"]}}]})";

// Builds the simulator's JSON: the device fields plus users inside "device", then extra at the top
// level. scenario(kGen4) gives {"device": {..., "users": [admin]}, "recordings": ...}. An empty
// extra adds nothing.
std::string scenario(const std::string& device, const std::string& extra = kRecordings,
                     const std::string& users = R"([{"id": "admin", "password": "admin",
                                                      "rights": 31}])")
{
    std::string s = "{\"device\": {" + device + ", \"users\": " + users + "}";
    if (!extra.empty())
        s += ", " + extra;
    return s + "}";
}

// Owns one search handle in the given mode. The destructor disconnects before deleting. connect
// succeeds only when the connect notification arrives with value 0.
struct CSearch
{
    void* h = nullptr;
    CNotifyLog log;

    explicit CSearch(int mode = 0) : h(pelvar_search_new(0)) { pelvar_search_set_mode(h, mode); }
    ~CSearch()
    {
        pelvar_search_disconnect(h);
        pelvar_search_delete(h);
    }

    bool connect(int port)
    {
        pelvar_set_login(h, "127.0.0.1", port, "admin", "admin", 10);
        pelvar_set_cb(h, &CNotifyLog::callback, &log);
        return pelvar_search_connect(h) == 0 && log.waitFor(CB_PELVAR_CONNECT) &&
               log.value(CB_PELVAR_CONNECT) == 0;
    }
    bool loadDates()
    {
        // Counting the notifications first means an earlier load's notification cannot satisfy
        // this wait; exactly one more is needed.
        const int before = log.count(CB_PELVAR_SEARCH_DATE);
        pelvar_search_load_date_info(h);
        return log.waitForCount(CB_PELVAR_SEARCH_DATE, before + 1);
    }
    bool loadRei(int y, int m, int d, int n)
    {
        const int before = log.count(CB_PELVAR_SEARCH_REI);
        return pelvar_search_load_rei(h, y, m, d, n) == 0 &&
               log.waitForCount(CB_PELVAR_SEARCH_REI, before + 1);
    }
    bool loadMinute(int hour, int minute)
    {
        const int before = log.count(CB_PELVAR_SEARCH_REI_MIN);
        return pelvar_search_load_rei_min(h, hour, minute) == 0 &&
               log.waitForCount(CB_PELVAR_SEARCH_REI_MIN, before + 1);
    }
    int reason()
    {
        char buf[256];
        return pelvar_get_reason(h, buf, sizeof buf);
    }
};

// Turns 60 flag bytes into a '0'/'1' string so a failed comparison prints readably. span(0, -1)
// gives sixty '0's.
std::string bits(const char v[60])
{
    std::string s;
    for (int i = 0; i < 60; ++i)
        s += v[i] ? '1' : '0';
    return s;
}

// 60 flags with [from, to] set.
std::string span(int from, int to)
{
    std::string s(60, '0');
    for (int i = from; i <= to; ++i)
        s[size_t(i)] = '1';
    return s;
}

// Every request of each batch of `command` arrived before the first answer of the batch left.
void expectPipelined(const std::vector<CSimRequest>& all, int command, size_t expected)
{
    const std::vector<CSimRequest> batch = simRequestsOf(all, command);
    ASSERT_EQ(expected, batch.size());
    for (const CSimRequest& r : batch)
        EXPECT_EQ(batch.front().answers, r.answers) << "request " << command;
}

TEST(Search, Generation4DatesMapsAndSecondsEqualTheRecordings)
{
    CZubraSim sim(scenario(kGen4));
    ASSERT_TRUE(sim.ok());
    CSearch s;
    ASSERT_TRUE(s.connect(sim.port()));
    ASSERT_TRUE(s.loadDates());

    // Two months: November 2026 and December 2026. days[] is indexed by day of month and holds the
    // day's entry count. Nov 30 holds 1, Dec 1 holds 2 ("entries": 2), Dec 14 holds 1, and Dec 13
    // holds 0.
    ASSERT_EQ(2, pelvar_search_num_month(s.h));
    int y = 0, m = 0, d = 0, days[32];
    ASSERT_EQ(0, pelvar_search_get_month(s.h, 0, &y, &m, days));
    EXPECT_EQ(2026, y);
    EXPECT_EQ(11, m);
    EXPECT_EQ(1, days[30]);
    ASSERT_EQ(0, pelvar_search_get_month(s.h, 1, &y, &m, days));
    EXPECT_EQ(12, m);
    EXPECT_EQ(2, days[1]);
    EXPECT_EQ(1, days[14]);
    EXPECT_EQ(0, days[13]);
    EXPECT_EQ(-1, pelvar_search_get_month(s.h, 2, &y, &m, days));
    EXPECT_EQ(1, pelvar_search_month_index(s.h, 2026, 12));
    EXPECT_EQ(-1, pelvar_search_month_index(s.h, 2026, 10));
    ASSERT_EQ(0, pelvar_search_get_last_date(s.h, &y, &m, &d));
    EXPECT_EQ(20261214, y * 10000 + m * 100 + d);

    // n counts the entries of a day from 0: the day's count itself is past the end.
    EXPECT_EQ(-1, pelvar_search_load_rei(s.h, 2026, 12, 1, 2));
    EXPECT_EQ(-1, pelvar_search_load_rei(s.h, 2026, 12, 2, 0));
    EXPECT_EQ(-1, pelvar_search_load_rei(s.h, 2026, 12, 0, 0));
    EXPECT_EQ(-1, pelvar_search_load_rei(s.h, 2026, 12, 32, 0));
    EXPECT_EQ(-1, pelvar_search_load_rei(s.h, 2026, 12, 1, -1));

    // Entry 1 is the second of Dec 1's two entries.
    ASSERT_TRUE(s.loadRei(2026, 12, 1, 1));
    int id = 0;
    ASSERT_EQ(0, pelvar_search_get_date_id(s.h, &id));
    EXPECT_EQ(5002, id);
    char rec[60], ev[60];
    // Channel 2 records Dec 1 all day, so every hour is full; channel 0 has nothing that day.
    for (int hour : {0, 12, 23}) {
        ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, hour, 2, rec, ev));
        EXPECT_EQ(span(0, 59), bits(rec)) << hour;
        ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, hour, 0, rec, ev));
        EXPECT_EQ(span(0, -1), bits(rec)) << hour;
    }
    // Channel -1 is the union of all channels. Hour 12 is full from channel 2, and channel 3's
    // event at 12:00:10-20 marks minute 0.
    ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, 12, -1, rec, ev));
    EXPECT_EQ(span(0, 59), bits(rec));
    EXPECT_EQ(span(0, 0), bits(ev));
    // Hours run 0..23 only.
    EXPECT_EQ(-1, pelvar_search_get_rei_hour(s.h, 24, 0, rec, ev));

    ASSERT_TRUE(s.loadRei(2026, 11, 30, 0));
    ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, 10, 0, rec, ev));
    // 10:00:00-10:30:59 on channel 0 covers minutes 0..30; the event at 10:05 covers minute 5.
    EXPECT_EQ(span(0, 30), bits(rec));
    EXPECT_EQ(span(5, 5), bits(ev));
    ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, 23, 1, rec, ev));
    EXPECT_EQ(span(59, 59), bits(rec));
    ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, 23, 7, rec, ev)); // no such channel: union
    EXPECT_EQ(span(59, 59), bits(rec));

    // Seconds of a minute; a minute loaded once is answered without a request.
    ASSERT_TRUE(s.loadMinute(10, 5));
    // The notification's second value is the minute's start in seconds of the day: 10*3600 + 5*60
    // = 36300.
    EXPECT_EQ(10 * 3600 + 5 * 60, s.log.calls().back().second);
    // Minute 10:05 lies inside both the recording and the event of channel 0, so all 60 seconds
    // are set; channel 1 records nothing then.
    ASSERT_EQ(0, pelvar_search_get_rei_min(s.h, 10, 5, 0, rec, ev));
    EXPECT_EQ(span(0, 59), bits(rec));
    EXPECT_EQ(span(0, 59), bits(ev));
    ASSERT_EQ(0, pelvar_search_get_rei_min(s.h, 10, 5, 1, rec, ev));
    EXPECT_EQ(span(0, -1), bits(rec));
    ASSERT_TRUE(s.loadMinute(10, 5));
    EXPECT_EQ(1u, simRequestsOf(simRequests(sim.log()), 0x0412).size());

    // The last date: its day map and its minutes are fetched every time.
    ASSERT_TRUE(s.loadRei(2026, 12, 14, 0));
    ASSERT_TRUE(s.loadMinute(9, 10));
    ASSERT_EQ(0, pelvar_search_get_rei_min(s.h, 9, 10, 3, rec, ev));
    EXPECT_EQ(span(5, 6), bits(rec));
    ASSERT_EQ(0, pelvar_search_get_rei_min(s.h, 9, 10, -1, rec, ev));
    EXPECT_EQ(span(5, 6), bits(rec));
    ASSERT_TRUE(s.loadMinute(9, 10));
    ASSERT_TRUE(s.loadRei(2026, 12, 14, 0));
    ASSERT_TRUE(s.loadRei(2026, 11, 30, 0)); // loaded before: not fetched again
    const std::vector<CSimRequest> all = simRequests(sim.log());
    // The request counts come from cache hits. 0x0412 is sent three times: 10:05 once, then 9:10
    // twice. 0x0410 is sent four times: Dec 1, Nov 30, and Dec 14 twice; the second Nov 30 load is
    // cached.
    EXPECT_EQ(3u, simRequestsOf(all, 0x0412).size());
    EXPECT_EQ(4u, simRequestsOf(all, 0x0410).size());
    EXPECT_EQ(-1, pelvar_search_num_list(s.h)); // mode 0
}

TEST(Search, RequestsOfABatchAllGoOutBeforeItsFirstAnswer)
{
    struct Case
    {
        const char* device;
        int monthCommand, hourCommand;
    };
    // Each generation names its month request and hour request; generations 2 and 3 share theirs.
    for (const Case& c :
         {Case{kGen4, 0x0404, 0x0411}, Case{kGen3, 0x1114, 0x1117}, Case{kGen2, 0x1114, 0x1117}}) {
        SCOPED_TRACE(c.device);
        // Answers held long enough that a busy machine still sends and logs a whole batch first.
        CZubraSim sim(scenario(std::string(c.device) + R"(, "answer_delay_ms": 400)"));
        ASSERT_TRUE(sim.ok());
        CSearch s;
        ASSERT_TRUE(s.connect(sim.port()));
        ASSERT_TRUE(s.loadDates());
        ASSERT_EQ(2, pelvar_search_num_month(s.h));
        ASSERT_TRUE(s.loadRei(2026, 12, 1, 0));
        const std::vector<CSimRequest> all = simRequests(sim.log());
        // Generation 4 reads all months in one answer; the older ones ask month by month.
        expectPipelined(all, c.monthCommand, c.monthCommand == 0x0404 ? 1 : 2);
        // A day map is read in 24 hour requests, all sent before the first answer.
        expectPipelined(all, c.hourCommand, 24);
        char rec[60], ev[60];
        ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, 5, 2, rec, ev));
        EXPECT_EQ(span(0, 59), bits(rec));
        // Channel 16 lies outside a generation-2/3 map: the union.
        ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, 12, 16, rec, ev));
        EXPECT_EQ(span(0, 59), bits(rec));
        EXPECT_EQ(span(0, 0), bits(ev));
        // Minute maps are refused on generations 2 and 3.
        if (c.monthCommand != 0x0404) {
            EXPECT_EQ(-1, pelvar_search_load_rei_min(s.h, 1, 1));
        }
    }
}

TEST(Search, AnEmptyGeneration4RecorderStillAnnouncesItsDates)
{
    // No recorded dates: the load still ends with a date notification. Reason 55 is left, there
    // are no months, and the search thread stays up.
    CZubraSim sim(scenario(kGen4, R"("recordings": {"dates": []})"));
    ASSERT_TRUE(sim.ok());
    CSearch s;
    ASSERT_TRUE(s.connect(sim.port()));
    ASSERT_TRUE(s.loadDates());
    EXPECT_EQ(55, s.reason());
    EXPECT_EQ(0, pelvar_search_num_month(s.h));
    EXPECT_EQ(-1, pelvar_search_load_rei(s.h, 2026, 12, 1, 0));
    EXPECT_EQ(0, s.log.count(CB_PELVAR_DISCONNECT)); // the thread goes on
}

TEST(Search, ThreadFailuresLeaveTheirReason)
{
    struct Case
    {
        std::string device, users;
        int reason;
    };
    // Rights 29 lack the bit of value 2 that 31 has. Generations 4 and 3 then stop with reason 81,
    // and the generation-1 recorder stops with 71 even with full rights.
    const std::string noSearch = R"([{"id": "admin", "password": "admin", "rights": 29}])";
    const std::string all = R"([{"id": "admin", "password": "admin", "rights": 31}])";
    for (const Case& c :
         {Case{kGen4, noSearch, 81}, Case{kGen3, noSearch, 81}, Case{kGen1, all, 71}}) {
        SCOPED_TRACE(c.reason);
        CZubraSim sim(scenario(c.device, kRecordings, c.users));
        ASSERT_TRUE(sim.ok());
        CSearch s;
        ASSERT_TRUE(s.connect(sim.port()));
        ASSERT_TRUE(s.log.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(-1, s.log.value(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(c.reason, s.reason());
    }
}

TEST(Search, AStopDuringALoadEndsItWithExitByUser)
{
    // 40 months, each answer held 100 ms: the load is still running when the stop comes.
    std::string dates;
    // The first day of 40 consecutive months from January 2020. For i = 13 this gives 2021*10000 +
    // 2*100 + 1 = 20210201.
    for (int i = 0; i < 40; ++i)
        dates += (i ? "," : "") + std::string("{\"date\": ") +
                 std::to_string((2020 + i / 12) * 10000 + (i % 12 + 1) * 100 + 1) + "}";
    // Generation 3 asks month by month, so 40 answers at 100 ms each keep the load running for
    // seconds.
    CZubraSim sim(scenario(std::string(kGen3) + R"(, "answer_delay_ms": 100)",
                           R"("recordings": {"dates": [)" + dates + "]}"));
    ASSERT_TRUE(sim.ok());
    CSearch s;
    ASSERT_TRUE(s.connect(sim.port()));
    pelvar_search_load_date_info(s.h);
    ASSERT_TRUE(s.log.waitFor(CB_PELVAR_SEARCH_DATE_START));
    // The disconnect ends the load: it returns 0 and leaves reason 54, the disconnect notification
    // value -1, and no date notification.
    EXPECT_EQ(0, pelvar_search_disconnect(s.h));
    EXPECT_EQ(54, s.reason());
    EXPECT_EQ(-1, s.log.value(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, s.log.count(CB_PELVAR_SEARCH_DATE));
}

// The owner reads the dates from its own threads while a reload runs (every play start's log-in
// reloads them): the dates loaded before stay readable until the new ones replace them whole.
TEST(Search, DatesStayReadableWhileTheyReload)
{
    for (const char* device : {kGen3, kGen4}) {
        SCOPED_TRACE(device);
        // Every answer held 300 ms: the reload is still waiting for the recorder when it is read.
        CZubraSim sim(scenario(std::string(device) + R"(, "answer_delay_ms": 300)"));
        ASSERT_TRUE(sim.ok());
        CSearch s;
        ASSERT_TRUE(s.connect(sim.port()));
        ASSERT_TRUE(s.loadDates());
        const int starts = s.log.count(CB_PELVAR_SEARCH_DATE_START);
        const int loads = s.log.count(CB_PELVAR_SEARCH_DATE);
        pelvar_search_load_date_info(s.h);
        ASSERT_TRUE(s.log.waitForCount(CB_PELVAR_SEARCH_DATE_START, starts + 1));
        // The ASSERTs in this lambda return from the lambda only.
        auto readable = [&] {
            int y = 0, m = 0, d = 0, days[32] = {};
            const int index = pelvar_search_month_index(s.h, 2026, 12);
            EXPECT_EQ(2, pelvar_search_num_month(s.h));
            ASSERT_GE(index, 0);
            ASSERT_EQ(0, pelvar_search_get_month(s.h, index, &y, &m, days));
            EXPECT_EQ(1, days[14]);
            ASSERT_EQ(0, pelvar_search_get_last_date(s.h, &y, &m, &d));
            EXPECT_EQ(20261214, y * 10000 + m * 100 + d);
        };
        readable();
        // A go-to during the reload is served after it, on the new dates.
        ASSERT_TRUE(s.loadRei(2026, 12, 14, 0));
        EXPECT_EQ(loads + 1, s.log.count(CB_PELVAR_SEARCH_DATE));
        readable();
        char recorded[60], event[60];
        // Channel 0's 08:00:00-08:00:30 on Dec 14 sets only minute 0 of hour 8.
        ASSERT_EQ(0, pelvar_search_get_rei_hour(s.h, 8, 0, recorded, event));
        EXPECT_EQ(span(0, 0), bits(recorded));
    }
}

TEST(Search, EventListsArePagedTwoAheadAndReadToTheEnd)
{
    struct Case
    {
        int entries;
        std::vector<uint32_t> starts;
    };
    // Each case gives the list starts expected in the 0x0413 requests, read big-endian from the
    // first four payload bytes. With 250 entries, three pages of 100 hold the list and two more
    // starts follow. With 0 entries no page is asked for at all.
    for (const Case& c : {Case{0, {}}, Case{99, {0, 100, 200}}, Case{100, {0, 100, 200}},
                          Case{250, {0, 100, 200, 300, 400}}}) {
        SCOPED_TRACE(c.entries);
        const std::string rec = R"("recordings": {"dates": [{"date": 20261214, "events": )" +
                                std::to_string(c.entries) + "}]}";
        CZubraSim sim(scenario(kGen4, rec));
        ASSERT_TRUE(sim.ok());
        CSearch s(1);
        ASSERT_TRUE(s.connect(sim.port()));
        ASSERT_TRUE(s.loadDates());
        ASSERT_TRUE(s.loadRei(2026, 12, 14, 0));
        std::vector<uint32_t> starts;
        for (const CSimRequest& r : simRequestsOf(simRequests(sim.log()), 0x0413))
            starts.push_back(r.be32(0));
        EXPECT_EQ(c.starts, starts);
        if (c.entries == 0) {
            EXPECT_EQ(-1, pelvar_search_num_list(s.h));
            continue;
        }
        ASSERT_EQ(c.entries, pelvar_search_num_list(s.h));
        // The list clips at its end.
        std::vector<pelvar_search_list_t> out(size_t(c.entries) + 10);
        EXPECT_EQ(c.entries, pelvar_search_get_list(s.h, 0, c.entries + 10, out.data()));
        EXPECT_EQ(5, pelvar_search_get_list(s.h, c.entries - 5, 100, out.data()));
        EXPECT_EQ(-1, pelvar_search_get_list(s.h, c.entries, 1, out.data()));
        EXPECT_EQ(-1, pelvar_search_get_list(s.h, 0, -1, out.data()));
        ASSERT_EQ(c.entries, pelvar_search_get_list(s.h, 0, c.entries, out.data()));
        for (int i = 0; i < c.entries; ++i) {
            const pelvar_search_list_t& e = out[size_t(i)];
            SCOPED_TRACE(i);
            // The simulator's generated entries: types in turn, one a second from 08:00:00.
            EXPECT_EQ(i % 5, e.type);
            EXPECT_EQ(i % 4, e.channel);
            EXPECT_EQ(20261214, e.year * 10000 + e.month * 100 + e.day);
            EXPECT_EQ(8 * 3600 + i, e.hour * 3600 + e.minute * 60 + e.second);
            EXPECT_EQ((i * 7919) & 0xFFFFFF, e.value);
            if (e.type == 4) {
                // Type 4 falls on i = 4, 9, 14, ...; the even ones (4, 14, 24) carry no text.
                if (i % 10 == 4) {
                    EXPECT_EQ(nullptr, e.u.text);
                } else {
                    EXPECT_STREQ(("event " + std::to_string(i)).c_str(), e.u.text);
                }
            } else if (e.type == 3) {
                EXPECT_EQ(i & 1, e.u.param[0]);
            } else if (e.type == 0) {
                EXPECT_EQ(i, e.u.param[0]);
                EXPECT_EQ(i * 3, e.u.param[1]);
                EXPECT_DOUBLE_EQ((1500 + i) / 1000.0, e.duration);
                EXPECT_EQ(i & 0xFF, e.kind);
                EXPECT_EQ(1, e.flags);
            }
        }
        // Nothing more is owed: the session still answers its next request in order.
        ASSERT_TRUE(s.loadDates());
        EXPECT_EQ(0, s.log.count(CB_PELVAR_DISCONNECT));
    }
}

TEST(Search, OlderGenerationsLoadTheListWithoutShowingIt)
{
    // 130 events on the last date, with list mode 1 and range 3..9.
    const std::string rec = R"("recordings": {"dates": [{"date": 20261214, "events": 130}]})";
    for (const char* device : {kGen3, kGen2}) {
        SCOPED_TRACE(device);
        CZubraSim sim(scenario(device, rec));
        ASSERT_TRUE(sim.ok());
        CSearch s(1);
        ASSERT_EQ(0, pelvar_search_set_range(s.h, 3, 9));
        ASSERT_TRUE(s.connect(sim.port()));
        ASSERT_TRUE(s.loadDates());
        ASSERT_TRUE(s.loadRei(2026, 12, 14, 0));
        const std::vector<CSimRequest> all = simRequests(sim.log());
        std::vector<uint32_t> starts;
        for (const CSimRequest& r : simRequestsOf(all, 0x1119))
            starts.push_back(r.le32(0));
        // Older generations send their starts little-endian, one request per page of 100: four
        // pages for 130 entries.
        EXPECT_EQ((std::vector<uint32_t>{0, 100, 200, 300}), starts);
        // The range flags of the date request.
        const std::vector<CSimRequest> info = simRequestsOf(all, 0x1110);
        ASSERT_EQ(1u, info.size());
        ASSERT_EQ(104u, info[0].payload.size());
        // Payload bytes 4..99 are 96 flags, with flags 3..9 set by the range. So bytes 7..13 are 1
        // and the rest 0.
        for (int i = 0; i < 96; ++i)
            EXPECT_EQ(i >= 3 && i <= 9 ? 1 : 0, info[0].payload[size_t(4 + i)]) << i;
        // The list was loaded, yet the getters refuse it on these generations. The session still
        // answers the next date load.
        EXPECT_EQ(-1, pelvar_search_num_list(s.h));
        pelvar_search_list_t out;
        EXPECT_EQ(-1, pelvar_search_get_list(s.h, 0, 1, &out));
        ASSERT_TRUE(s.loadDates());
        EXPECT_EQ(0, s.log.count(CB_PELVAR_DISCONNECT));
    }
}

TEST(Search, ExportsRefuseWhatTheyCannotServe)
{
    CSearch s;
    // Only modes 0 and 1 are accepted. A range needs mode 1, from <= to, and a to below 64.
    EXPECT_EQ(-1, pelvar_search_set_mode(s.h, 2));
    EXPECT_EQ(-1, pelvar_search_set_range(s.h, 0, 10)); // mode 0
    ASSERT_EQ(0, pelvar_search_set_mode(s.h, 1));
    EXPECT_EQ(-1, pelvar_search_set_range(s.h, 5, 4));
    EXPECT_EQ(-1, pelvar_search_set_range(s.h, 0, 64));
    EXPECT_EQ(0, pelvar_search_set_range(s.h, 0, 63));
    // Not running: every getter refuses.
    EXPECT_EQ(-1, pelvar_search_num_month(s.h));
    EXPECT_EQ(-1, pelvar_search_load_rei(s.h, 2026, 12, 1, 0));
    EXPECT_EQ(-1, pelvar_search_load_rei_min(s.h, 1, 1));
    int id;
    EXPECT_EQ(-1, pelvar_search_get_date_id(s.h, &id));
    // pelvar_search_show returns 0 even before connecting.
    EXPECT_EQ(0, pelvar_search_show(s.h, 3));
    // A null handle, or a live handle passed to a search getter, is refused with -1.
    EXPECT_EQ(-1, pelvar_search_num_month(nullptr));
    void* live = pelvar_live_new(0, 0);
    EXPECT_EQ(-1, pelvar_search_num_month(live));
    pelvar_live_delete(live);
}

} // namespace
