/*
 * Drives CPinetronSite against a simulator process that each test starts with a JSON scenario,
 * checking live pictures and audio, status codes, the day map and calendar, retries, Destroy
 * during held replies, record navigation, speed changes and clock resynchronisation. The fixture
 * starts a network service in SetUp and owns a fake screen manager, a cell table and an OWNER that
 * records every owner callback. Sites come from makeSite, and TearDown ends and destroys them
 * before stopping the service and the simulator. Most assertions read the simulator's request log
 * through lines, streams and kinds. The clock test builds a site with no network at all, using
 * probe decoders.
 */
#include "sites/PinetronSite.h"

#include "device/HTTPSocketMD5Block.h"
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "sim/SimulatorProcess.h"
#include "sites/SiteTestSupport.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace sitetest;
using zux2test::CSimulatorProcess;
using zux2test::requests;
namespace pt = boost::posix_time;

namespace {

// kBound bounds the waits on screens and site state; kLogWaitMs is the same 15 s as an int, for
// waits on the simulator log.
constexpr auto kBound = 15s; // generous upper bound for what must happen
constexpr int kLogWaitMs = 15000;

// Request lines of the simulator's log whose path starts with the prefix.
std::vector<std::string> lines(const std::vector<QJsonObject>& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& r : requests(log)) {
        const std::string line = r["line"].toString().toStdString();
        // The comparison covers "GET " plus the prefix, so it matches only lines that begin with
        // both. For example, the prefix "/search.cgi?device=" matches "GET
        // /search.cgi?device=HDD1...". A line shorter than that compares unequal.
        if (line.compare(0, 4 + prefix.size(), "GET " + prefix) == 0)
            out.push_back(line);
    }
    return out;
}

// The distinct stream requests (a Digest retry repeats the same line).
std::vector<std::string> streams(const std::vector<QJsonObject>& log)
{
    std::vector<std::string> out;
    for (const auto& r : requests(log)) {
        const std::string line = r["line"].toString().toStdString();
        const bool stream =
            line.rfind("GET /playback.cgi", 0) == 0 || line.rfind("GET /monitor.cgi", 0) == 0;
        // Only requests whose auth object carries a nonce are counted. A stream line sent first
        // without credentials and then again with them is therefore counted once.
        if (stream && r["auth"].toObject().contains("nonce"))
            out.push_back(line);
    }
    return out;
}

// Returns the log entries whose "kind" equals the given one, in log order. The tests use it to
// pick the "search", "failed" and "held" entries out of the log.
std::vector<QJsonObject> kinds(const std::vector<QJsonObject>& log, const QString& kind)
{
    std::vector<QJsonObject> out;
    for (const auto& r : log)
        if (r["kind"].toString() == kind)
            out.push_back(r);
    return out;
}

class PinetronSiteTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_service.Start()); }

    // Each site is ended and destroyed before the service it was Init'd with is stopped and
    // joined. The simulator is stopped last.
    void TearDown() override
    {
        for (auto& site : m_sites) {
            site->EndRead();
            site->Destroy();
        }
        m_sites.clear();
        m_service.Stop();
        m_service.Join();
        m_sim.stop();
    }

    void startSim(const char* scenario = "{}")
    {
        // The scenario must parse to a JSON object. The default "{}" runs the simulator with an
        // empty scenario.
        const QJsonDocument doc = QJsonDocument::fromJson(scenario);
        ASSERT_TRUE(doc.isObject()) << scenario;
        ASSERT_TRUE(m_sim.start(CSimulatorProcess::pinetronScript(), doc.object(),
                                zux2test::fixturePath("cif_25fps"),
                                QStringList{"--exit-with-stdin"}))
            << m_sim.error().toStdString();
    }

    OPENSITEPARAM param(std::uint32_t mask, int mode = SITEMODE_LIVE)
    {
        // Site id 9, name "Yard" and four channels. SimSiteParam adds userData 4242, the admin
        // account and 2014-03-15 10:30:00, and binds the callbacks to m_owner. The wrong-password
        // test checks key 9 and userData 4242 against these values.
        return SimSiteParam(m_sim.port(), 9, "Yard", 4, mask, mode, &m_owner);
    }

    CPinetronSite& makeSite()
    {
        // Each site is held in m_sites so that TearDown ends it. The unique_ptr keeps the returned
        // reference valid when the vector grows.
        m_sites.push_back(std::make_unique<CPinetronSite>());
        CPinetronSite& site = *m_sites.back();
        // typeId is set and the site is Init'd with the fixture's service before it is given the
        // screen manager and the cell list. Its decoded pictures therefore reach m_screen.
        site.typeId = SITETYPE_PINETRON;
        site.Init(&m_service);
        site.SetScreenManager(&m_screen);
        site.SetScreenList(&m_cells.list, &m_cells.lock);
        return site;
    }

    bool waitScreens(const std::set<int>& screens)
    {
        return waitUntil(
            [&] {
                // PictureCounts maps each screen to its picture count. counts[s] reads 0 for a
                // screen that has no entry yet.
                std::map<int, int> counts = m_screen.PictureCounts();
                for (int s : screens)
                    if (counts[s] < 1)
                        return false;
                return true;
            },
            kBound);
    }
    bool waitLog(const std::function<bool(const std::vector<QJsonObject>&)>& pred)
    {
        return m_sim.waitFor(pred, kLogWaitMs);
    }

    CNetworkService m_service;
    CSimulatorProcess m_sim;
    CFakeScreenManager m_screen;
    CELLTABLE m_cells;
    OWNER m_owner;
    std::vector<std::unique_ptr<CPinetronSite>> m_sites;
};

TEST_F(PinetronSiteTest, CreateSiteMakesThePinetronFamily)
{
    ISite* site = nullptr;
    // CreateSite hands back a raw pointer. The unique_ptr on the next line takes ownership so the
    // site is deleted.
    ASSERT_TRUE(CreateSite(&site, SITETYPE_PINETRON));
    std::unique_ptr<ISite> owned(site);
    EXPECT_EQ(site->typeId, SITETYPE_PINETRON);
    EXPECT_NE(dynamic_cast<CPinetronSite*>(site), nullptr);
}

TEST_F(PinetronSiteTest, LiveSiteOfFourChannelsFillsItsCellsAndPlaysAudio)
{
    startSim();
    CPinetronSite& site = makeSite();
    // Cells 0 to 3 show channels 0 to 3 of the site, so each opened channel has a screen to fill.
    for (int channel = 0; channel < 4; ++channel)
        m_cells.Show(channel, &site, channel);
    OPENSITEPARAM p = param(0xF);
    // Audio mask 0x2 selects channel 1, which is the channel that the lastAudio check expects.
    p.audioMask = 0x2;
    site.Open(&p);
    ASSERT_TRUE(waitScreens({0, 1, 2, 3}));
    ASSERT_TRUE(m_owner.waitUntil([&] { return m_owner.audioFrames > 0; }));
    {
        std::lock_guard<std::mutex> g(m_owner.lock);
        EXPECT_EQ(m_owner.lastAudio.channel, 1);
        EXPECT_EQ(m_owner.lastAudio.bits, 16) << "mu-law comes out as 16-bit PCM";
        EXPECT_GT(m_owner.lastAudio.length, 0);
        EXPECT_EQ(m_owner.lastAudio.site, &site);
    }
    // An open site is left alone: no second stream is asked for.
    const std::size_t asked = streams(m_sim.log()).size();
    // All four channels of the mask 0xF arrive through a single stream request.
    ASSERT_EQ(asked, 1u);
    site.Open(&p);
    site.Reopen();
    // The pause gives any extra stream request time to reach the simulator log before it is
    // counted again.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(streams(m_sim.log()).size(), asked);
    EXPECT_FALSE(site.IsDisconnected());
}

TEST_F(PinetronSiteTest, WrongPasswordComesThroughWithTheSourcesCode)
{
    startSim();
    CPinetronSite& site = makeSite();
    OPENSITEPARAM p = param(0x1);
    p.password = "wrong";
    site.Open(&p);
    ASSERT_TRUE(m_owner.waitUntil([&] { return !m_owner.status.empty(); }));
    std::lock_guard<std::mutex> g(m_owner.lock);
    // Code 5 is whatever the simulator's source reported for the refused password. Key and
    // userData echo siteId 9 and userData 4242 from the param.
    EXPECT_EQ(m_owner.status[0].code, 5);
    EXPECT_EQ(m_owner.status[0].key, 9);
    EXPECT_EQ(m_owner.status[0].userData, 4242);
}

// Besides the devices and their records, the reply carries extra hour, day and channel lines. The
// expectations below leave none of these extra lines a mark in either map.
const char* kSearchScenario = R"({
  "search": {
    "devices": ["HDD1", "a&b #1"],
    "records": [["HDD1", "20140315", 5, 2, 1, 0], ["a&b #1", "20140315", 6, 2, 3, 7],
                ["a&b #1", "20140315", 7, 4, 0, 0], ["HDD1", "20140210", 1, 1, 0, 2]],
    "extra_lines": ["<hour 99>", "<channel 500>", "status: 0000000000010000", "</channel>",
                    "</hour>", "<hour 3>", "<channel 0>", "status: 0000000000010000",
                    "</channel>", "</hour>", "<hour 4>", "<channel 129>",
                    "status: 0000000000010000", "</channel>", "<channel 1>", "status: 000000001",
                    "</channel>", "</hour>", "<day 32>", "<channel 1>", "status: 0000000000010000",
                    "</channel>", "</day>", "<day 3>", "<channel 5>", "status: 0000000000010000",
                    "</channel>", "</day>"]
  }
})";

TEST_F(PinetronSiteTest, DayMapIsTheUnionOfTheDevicesAndCalendarReadsItsOwnMonth)
{
    startSim(kSearchScenario);
    CPinetronSite& site = makeSite();
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(
        m_owner.waitUntil([&] { return m_owner.timetables == 1 && m_owner.calendars == 1; }));
    const auto log = m_sim.log();
    std::vector<std::string> dayQueries;
    // Only searches that carry a day are counted. One is expected per device, in the order the
    // scenario lists them.
    for (const auto& r : kinds(log, "search"))
        if (!r["day"].isNull())
            dayQueries.push_back(r["device"].toString().toStdString());
    EXPECT_EQ(dayQueries, (std::vector<std::string>{"HDD1", "a&b #1"}));
    bool encoded = false;
    for (const auto& line : lines(log, "/search.cgi?device="))
        encoded |= line.find("device=a%26b%20%231&year=2014&month=3&day=15 ") != std::string::npos;
    EXPECT_TRUE(encoded);

    auto table = std::make_unique<TIMETABLEDATA>();
    site.GetTimetable(table.get());
    EXPECT_EQ(table->channelCount, 0);
    // Every minute of every channel is checked. Only channel 1 over hours 5 and 6 and channel 3
    // over hour 7 are marked, and the two values on channel 1 differ.
    for (int m = 0; m < kTimetableMinutes; ++m)
        for (int c = 0; c < NetworkLimits::kMaxChannels; ++c) {
            int expected = 0;
            if (c == 1 && m >= 300 && m < 360)
                expected = 6;
            else if (c == 1 && m >= 360 && m < 420)
                expected = 14;
            else if (c == 3 && m >= 420 && m < 480)
                expected = 2;
            ASSERT_EQ(table->minutes[m][c], expected) << "minute " << m << " channel " << c;
        }

    // The calendar block keeps 4 channels per hour, 24 hours per day, and 744 hours (31 days) per
    // month. For example, channel 1 at March 15, hour 0 is 1 + 4 × (0 + 24 × 14 + 744 × 2) = 7297.
    auto at = [](int c, int month, int day, int hour) {
        return c + 4 * (hour + 24 * (day - 1) + 744 * (month - 1));
    };
    int count = 0, written = 0;
    // readCalendar fills the block with 0xEE first, so bytes that GetCalendar leaves untouched can
    // be told apart.
    std::vector<unsigned char> block = readCalendar(site, 0xEE, &count, &written);
    ASSERT_EQ(count, 4);
    ASSERT_EQ(written, 4);
    std::vector<unsigned char> expected(4 * kCalendarRows, 0);
    for (int h = 0; h < 24; ++h) {
        expected[at(1, 3, 15, h)] = 14; // both devices' hours summed per day
        expected[at(3, 3, 15, h)] = 2;
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
    // The byte just past the four channels' rows still holds the fill, so GetCalendar writes
    // nothing beyond them.
    EXPECT_EQ(block[expected.size()], 0xEE);

    // Another month than the day map's.
    site.RequestCalendar(20140210);
    // A calendar request for another month raises only the calendar callback; the timetable count
    // stays at 1 (checked below).
    ASSERT_TRUE(m_owner.waitUntil([&] { return m_owner.calendars == 2; }));
    block = readCalendar(site, 0xEE, &count, &written);
    std::fill(expected.begin(), expected.end(), 0);
    for (int h = 0; h < 24; ++h)
        expected[at(0, 2, 10, h)] = 10;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
    EXPECT_EQ(m_owner.timetables, 1);

    // A day without any status line is not announced.
    site.RequestTimetable(20140101);
    // The day map worker has to finish before the timetable count can be trusted to be unchanged.
    ASSERT_TRUE(waitUntil([&] { return !site.IsDayMapRunning(); }, kBound));
    EXPECT_EQ(m_owner.timetables, 1);
}

TEST_F(PinetronSiteTest, FailingStorageListIsAskedAgainWithGrowingPauses)
{
    // The simulator fails the first three searches.
    startSim(R"({"faults": {"search_fail": 3}})");
    CPinetronSite& site = makeSite();
    OPENSITEPARAM p = param(0x1);
    site.Open(&p);
    site.RequestTimetable(20140311); // live: read, but announced to nobody
    // The 40 s bound leaves room for the pauses between retries, which grow to about 1 s and then
    // about 2 s between the logged failures.
    ASSERT_TRUE(waitUntil([&] { return !site.IsDayMapRunning(); }, 40s));
    const auto failed = kinds(m_sim.log(), "failed");
    ASSERT_EQ(failed.size(), 3u);
    const double first = failed[1]["t"].toDouble() - failed[0]["t"].toDouble();
    const double second = failed[2]["t"].toDouble() - failed[1]["t"].toDouble();
    EXPECT_GE(first, 0.9);
    EXPECT_GE(second, 1.9);
    auto table = std::make_unique<TIMETABLEDATA>();
    site.GetTimetable(table.get());
    // Minute 600 is 10:00. The day map is still filled once the failed searches have been retried.
    EXPECT_EQ(table->minutes[600][0], 6);
}

TEST_F(PinetronSiteTest, DestroyEndsAWorkerWaitingOnAHeldBackReply)
{
    // The simulator holds each search reply for 60 s. Destroy therefore has to cut short a worker
    // that is blocked on that reply.
    startSim(R"({"faults": {"search_hold_s": 60}})");
    CPinetronSite& site = makeSite();
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(waitLog(
        [](const std::vector<QJsonObject>& log) { return kinds(log, "held").size() >= 2; }));
    site.EndRead();
    const auto start = std::chrono::steady_clock::now();
    site.Destroy();
    // Destroy has to return in well under the 60 s hold, leave neither worker running and raise no
    // callback.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(site.IsDayMapRunning());
    EXPECT_FALSE(site.IsCalendarRunning());
    EXPECT_EQ(m_owner.timetables + m_owner.calendars, 0);
}

TEST_F(PinetronSiteTest, GotoFirstRecordRestartsAtTheEarliestBeginTime)
{
    // The earliest begin is 2014/02/01 06:30:15, on the second disk, and the latest end is
    // 2014/03/12 01:02:03. The third disk lies inside both and decides neither.
    startSim(R"({"disks": [["2014/03/10", "08:00:00", "2014/03/11", "23:59:59"],
                           ["2014/02/01", "06:30:15", "2014/03/12", "01:02:03"],
                           ["2014/03/01", "00:00:00", "2014/03/05", "00:00:00"]]})");
    CPinetronSite& site = makeSite();
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(
        waitLog([](const std::vector<QJsonObject>& log) { return streams(log).size() == 1; }));
    // GotoFirstRecord returns the earliest begin date as YYYYMMDD and restarts the stream at that
    // exact second.
    EXPECT_EQ(site.GotoFirstRecord(), 20140201);
    ASSERT_TRUE(
        waitLog([](const std::vector<QJsonObject>& log) { return streams(log).size() == 2; }));
    EXPECT_NE(streams(m_sim.log())[1].find("Time=20140201063015"), std::string::npos)
        << streams(m_sim.log())[1];
    // GotoLastRecord likewise returns the latest end date and restarts the stream at the end's
    // time.
    EXPECT_EQ(site.GotoLastRecord(), 20140312);
    ASSERT_TRUE(
        waitLog([](const std::vector<QJsonObject>& log) { return streams(log).size() == 3; }));
    EXPECT_NE(streams(m_sim.log())[2].find("Time=20140312010203"), std::string::npos);
}

TEST_F(PinetronSiteTest, UnusableDiskPageReturnsZeroAndAsksNoStream)
{
    startSim(R"({"disks": []})");
    CPinetronSite& site = makeSite();
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(
        waitLog([](const std::vector<QJsonObject>& log) { return streams(log).size() == 1; }));
    // With no disks, GotoFirstRecord returns 0 and ends the site instead of asking for a stream.
    EXPECT_EQ(site.GotoFirstRecord(), 0);
    EXPECT_TRUE(site.IsEnded());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(streams(m_sim.log()).size(), 1u);
}

TEST_F(PinetronSiteTest, PlayForwardRestartsAtThePlayPositionWithSpeedIndexEight)
{
    startSim();
    CPinetronSite& site = makeSite();
    m_cells.Show(0, &site, 0);
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(waitScreens({0}));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The play position is read once a frame has been shown and becomes the expected Time= value,
    // for example "Time=20140315103000".
    ASSERT_TRUE(waitUntil([&] { return site.GetPlayTime(&y, &mo, &d, &h, &mi, &s); }, kBound));
    char want[32];
    std::snprintf(want, sizeof want, "Time=%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s);
    // Speed 11 restarts the stream with Speed=8 in the query, while GetPlaySpeed still reports 11.
    site.SetPlaySpeed(11);
    ASSERT_TRUE(
        waitLog([](const std::vector<QJsonObject>& log) { return streams(log).size() == 2; }));
    const std::string fast = streams(m_sim.log())[1];
    EXPECT_NE(fast.find(want), std::string::npos) << fast;
    EXPECT_NE(fast.find("Speed=8&"), std::string::npos) << fast;
    int speed = -1;
    site.GetPlaySpeed(&speed);
    EXPECT_EQ(speed, 11);

    site.PlayForward(); // no new position read: the same start again at speed index 8
    ASSERT_TRUE(
        waitLog([](const std::vector<QJsonObject>& log) { return streams(log).size() == 3; }));
    const std::string forward = streams(m_sim.log())[2];
    EXPECT_NE(forward.find(want), std::string::npos) << forward;
    // PlayForward asks for the same start again, now with Speed=1.
    EXPECT_NE(forward.find("Speed=1&"), std::string::npos) << forward;
    int direction = -1;
    site.GetPlayDirection(&direction);
    EXPECT_EQ(direction, PLAYDIRECTION_FORWARD);
}

TEST(PinetronSiteClockTest, ClockResynchronisesBothWaysOnlyBeyondThreeSeconds)
{
    const pt::ptime frame = FrameTime(20240102, 30405, 0);
    // Each case places the clock so that the next frame is aheadMs past the clock after its 30 ms
    // advance. Beyond ±3000 ms the clock lands on the frame; within that range it only advances 30
    // ms. For example, with aheadMs 3001 the start is frame − 3031 ms, and start + 3031 is the
    // frame. With −3001 the start is frame + 2971, and start − 2971 is the frame again.
    const struct
    {
        const char* what;
        long long aheadMs;  // next frame after the advanced clock
        long long expectMs; // clock after the step, from the start
    } cases[] = {
        {"frame 3001 ms ahead: jump", 3001, 30 + 3001},
        {"frame 3000 ms ahead: stay", 3000, 30},
        {"frame 3001 ms behind: jump back", -3001, 30 - 3001},
        {"frame 3000 ms behind: stay", -3000, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CProbeFactory probes;
        CFakeScreenManager screen;
        CELLTABLE cells;
        CPinetronSite site;
        // Without a network source, frames are fed through showFrame, and the probe factory
        // supplies decoders that the test can watch.
        site.SetSourceFactory([](INetworkService*) { return nullptr; });
        site.SetDecodeItemFactory(probes.Factory());
        site.SetScreenManager(&screen);
        site.SetScreenList(&cells.list, &cells.lock);
        OPENSITEPARAM param;
        param.channelMask = 0x1;
        site.Open(&param);
        cells.Show(0, &site, 0);
        // Shows one frame at 2024-01-02 03:04:05 and waits until channel 0's decoder has taken
        // that time. This makes the frame the next one the clock is measured against.
        ASSERT_NO_FATAL_FAILURE(showFrame(site, probes, screen, 0, 20240102, 30405));
        site.EndRead(); // the clock thread stops; the decoders stay until Destroy
        const pt::ptime start = frame - pt::milliseconds(c.aheadMs + 30);
        site.SetClock(start);
        site.ClockStep();
        EXPECT_EQ(site.GetClock(), start + pt::milliseconds(c.expectMs))
            << (site.GetClock() - start).total_milliseconds();
        site.Destroy();
    }
}

TEST_F(PinetronSiteTest, MapsAreReadWhileWorkersWriteThemAndDestroyStopsThem)
{
    startSim(kSearchScenario);
    CPinetronSite& site = makeSite();
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    auto table = std::make_unique<TIMETABLEDATA>();
    // The block is sized for four channels, so GetCalendar is called only when the site reports
    // exactly four.
    std::vector<unsigned char> block(4 * 9697);
    CALENDARDATA calendar;
    calendar.data = block.data();
    for (int round = 0; round < 20; ++round) {
        if (round % 5 == 0) {
            site.RequestTimetable(20140315);
            // Every fifth round asks for both maps again, with a different calendar date each time
            // (20140210, 20140215, 20140220 and 20140225). The reads in between then overlap the
            // workers' writes.
            site.RequestCalendar(20140210 + round);
        }
        site.GetTimetable(table.get());
        if (site.GetCalendarChannelCount() == 4)
            site.GetCalendar(&calendar);
        std::this_thread::sleep_for(10ms);
    }
    site.EndRead();
    site.Destroy();
    EXPECT_FALSE(site.IsDayMapRunning());
    EXPECT_FALSE(site.IsCalendarRunning());
    site.GetTimetable(table.get());
    // After Destroy, every byte of the day map reads zero.
    EXPECT_TRUE(std::all_of(&table->minutes[0][0], &table->minutes[0][0] + sizeof table->minutes,
                            [](unsigned char b) { return b == 0; }))
        << "Destroy leaves the day map zeroed";
}

} // namespace
