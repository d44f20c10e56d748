/*
 * Tests the Harlo site against a simulator process reached through a real network service. The
 * fixture starts the service, each test starts the simulator with a JSON scenario, and makeSite
 * builds sites that the fixture owns and wires to one fake screen manager and one cell table.
 * Tests drive a site through Open and its controls, then wait on three things: picture counts per
 * screen, the owner's callback counters and the simulator's request log. TearDown ends reading on
 * and destroys every site before it stops the service, and only then stops the simulator.
 */
#include "sites/HarloSite.h"

#include "device/HarloProtocol.h"
#include "device/MediaSource_Harlo.h"
#include "device/NetworkService.h"
#include "device/PtzCommandNames.h"
#include "sim/SimulatorProcess.h"
#include "sites/SiteTestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace sitetest;
using zux2test::countRequests;
using zux2test::CSimulatorProcess;
using zux2test::requests;

namespace {

// Upper bound for every wait that must succeed; a wait that reaches it counts as a failure, not as
// slowness.
constexpr auto kBound = 15s; // generous upper bound for what must happen
// The same bound in milliseconds, for the simulator's log waits, which take an int.
constexpr int kLogWaitMs = 15000;
// Timeout given to every source the tests build, kept short so a failing connection ends well
// inside kBound.
constexpr std::chrono::milliseconds kSourceTimeout{5000};

// Counts the process's threads as the entries of /proc/self/task, one directory per thread, so
// this works only on Linux.
int threadCount()
{
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A Harlo source whose Start returns only once it is logged in and its own first map request
// has been answered, so that a site's request on it meets a connected data connection.
class CConnectedMapSource : public MediaSource_Harlo
{
public:
    // Only sources opened in a mode other than MODE_STREAM are map sources; a stream source's
    // Start does not wait.
    CConnectedMapSource(int mode, INetworkService* service)
        : MediaSource_Harlo(mode, service, kSourceTimeout), m_mapMode(mode != MODE_STREAM)
    {
    }

    // Works on a copy of the parameters so the caller's callbacks stay unchanged, and wraps both
    // map callbacks so either answer marks the source ready.
    bool Open(OPENSOURCEPARAM* param) override
    {
        OPENSOURCEPARAM p = *param;
        // Each lambda holds its own shared_ptr to READY, so the flag lives as long as any callback
        // that can still set it.
        auto ready = m_ready;
        p.timetableCallback = [ready, inner = p.timetableCallback](TIMETABLEDATA* t) {
            if (inner)
                inner(t);
            // Set runs after the inner callback, so once Start returns the owner has already
            // counted this answer.
            ready->Set();
        };
        p.calendarCallback = [ready, inner = p.calendarCallback](CALENDARDATA* c) {
            if (inner)
                inner(c);
            ready->Set();
        };
        return MediaSource_Harlo::Open(&p);
    }

    // Hands back the base Start's result unchanged; a missing answer is reported as a test
    // failure, not as a failed start.
    bool Start() override
    {
        const bool started = MediaSource_Harlo::Start();
        if (started && m_mapMode) {
            EXPECT_TRUE(m_ready->Wait()) << "the map source never answered";
        }
        return started;
    }

private:
    // One-shot flag: nothing resets answered, so once one answer has come, every later Wait
    // returns at once.
    struct READY
    {
        std::mutex lock;
        std::condition_variable changed;
        bool answered = false;
        // Flips the flag under the lock and notifies after releasing it, so woken waiters do not
        // block on the lock again.
        void Set()
        {
            {
                std::lock_guard<std::mutex> g(lock);
                answered = true;
            }
            changed.notify_all();
        }
        bool Wait()
        {
            std::unique_lock<std::mutex> g(lock);
            // With the predicate, wait_for returns false only when kBound passes with no answer,
            // and it ignores spurious wakeups.
            return changed.wait_for(g, kBound, [this] { return answered; });
        }
    };
    const bool m_mapMode;
    std::shared_ptr<READY> m_ready = std::make_shared<READY>();
};

class HarloSiteTest : public ::testing::Test
{
protected:
    // A service that fails to start ends the test at once; TearDown still runs.
    void SetUp() override { ASSERT_TRUE(m_service.Start()); }

    // Sites use the service, so every site is ended and destroyed before the service is stopped
    // and joined; the simulator goes last so the sites' connections close first.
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

    // The scenario string is parsed into the simulator's options, where "{}" means none; on
    // failure the simulator's own error text is shown.
    void startSim(const char* scenario = "{}")
    {
        ASSERT_TRUE(m_sim.start(CSimulatorProcess::harloScript(),
                                QJsonDocument::fromJson(scenario).object(),
                                zux2test::fixturePath("cif_25fps")))
            << m_sim.error().toStdString();
    }

    // Key 7, name "Depot" and 16 channels for every site; mask picks the channels and m_owner
    // receives the site's callbacks.
    OPENSITEPARAM param(std::uint32_t mask, int mode = SITEMODE_LIVE)
    {
        return SimSiteParam(m_sim.port(), 7, "Depot", 16, mask, mode, &m_owner);
    }

    // A site on the test's network service, screen and cells; probes (tag codec) when given.
    CHarloSite& makeSite(CProbeFactory* probes = nullptr)
    {
        // Sites are held by unique_ptr, so the returned reference stays valid when the vector
        // grows.
        m_sites.push_back(std::make_unique<CHarloSite>());
        CHarloSite& site = *m_sites.back();
        site.typeId = SITETYPE_HARLO;
        // Plain Harlo sources with the short timeout; a test may replace this factory after
        // makeSite, before Open.
        site.SetSourceFactory([](int mode, INetworkService* service) {
            return std::make_unique<MediaSource_Harlo>(mode, service, kSourceTimeout);
        });
        if (probes)
            site.SetDecodeItemFactory(probes->Factory());
        // Init gets the fixture's service first, then the screen and cells are attached, in the
        // same order as in every other test.
        site.Init(&m_service);
        site.SetScreenManager(&m_screen);
        site.SetScreenList(&m_cells.list, &m_cells.lock);
        return site;
    }

    std::map<int, int> picturesByScreen() { return m_screen.PictureCounts(); }
    // True once each listed screen has at least atLeast pictures; operator[] counts a screen with
    // no pictures yet as zero.
    bool waitScreens(const std::set<int>& screens, int atLeast = 1)
    {
        return waitUntil(
            [&] {
                auto counts = picturesByScreen();
                for (int s : screens)
                    if (counts[s] < atLeast)
                        return false;
                return true;
            },
            kBound);
    }
    // Waits until the simulator has logged at least count requests of that command.
    bool waitRequests(const QString& cmd, int count)
    {
        return m_sim.waitFor(
            [&](const std::vector<QJsonObject>& log) { return countRequests(log, cmd) >= count; },
            kLogWaitMs);
    }

    CNetworkService m_service;
    CSimulatorProcess m_sim;
    CFakeScreenManager m_screen;
    CELLTABLE m_cells;
    OWNER m_owner;
    std::vector<std::unique_ptr<CHarloSite>> m_sites;
};

// The mask 1 << channel gives each site exactly one channel, shown in the cell of the same number
// with a caption naming it.
TEST_F(HarloSiteTest, LiveOpenOfFourChannelsFillsTheFourMatchingCells)
{
    startSim();
    // One site per channel, as the wall connects all channels of a Harlo recorder live.
    for (int channel = 0; channel < 4; ++channel) {
        CHarloSite& site = makeSite();
        m_cells.Show(channel, &site, channel, ("CH " + std::to_string(channel + 1)).c_str(),
                     "Depot");
        OPENSITEPARAM p = param(1u << channel);
        site.Open(&p);
    }
    // On failure the message gives only the number of screens that got pictures, not their counts.
    ASSERT_TRUE(waitScreens({0, 1, 2, 3})) << "pictures by screen: " << picturesByScreen().size();
    for (const auto& p : m_screen.Pictures()) {
        ASSERT_LT(p.fields.screen, 4);
        EXPECT_EQ(p.caption1, "CH " + std::to_string(p.fields.screen + 1));
        EXPECT_EQ(p.caption2, "Depot");
        EXPECT_EQ(p.fields.width, 352);
    }
    // One login per site, four in all.
    EXPECT_EQ(countRequests(m_sim.log(), "ReqLogin"), 4);
    for (auto& site : m_sites)
        EXPECT_FALSE(site->IsDisconnected());
}

// Opening in playback must log in three times, send one ReqSVCInfo and two ReqDevInfo, and deliver
// exactly one timetable and one calendar to the owner.
TEST_F(HarloSiteTest, PlaybackOpenLogsInThreeTimesAndDeliversTheSimulatorsMaps)
{
    startSim();
    CHarloSite& site = makeSite();
    OPENSITEPARAM p = param(0x3, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(waitRequests("ReqLogin", 3));
    ASSERT_TRUE(
        m_owner.waitUntil([&] { return m_owner.timetables == 1 && m_owner.calendars == 1; }));
    EXPECT_EQ(countRequests(m_sim.log(), "ReqSVCInfo"), 1);
    EXPECT_EQ(countRequests(m_sim.log(), "ReqDevInfo"), 2);

    // The simulator's day map: channel 0 minutes 0..59 mark 1, channel 1 minutes 600..719 mark 2.
    auto table = std::make_unique<TIMETABLEDATA>();
    site.GetTimetable(table.get());
    EXPECT_EQ(table->channelCount, 16);
    int marked = 0;
    for (int m = 0; m < kTimetableMinutes; ++m)
        for (int c = 0; c < NetworkLimits::kMaxChannels; ++c) {
            // Channel 0 is marked 1 for minutes 0..59 and channel 1 is marked 2 for minutes
            // 600..719, so 60 + 120 = 180 cells are marked and every other cell is 0.
            const int expected = (c == 0 && m <= 59) ? 1 : (c == 1 && m >= 600 && m <= 719) ? 2 : 0;
            ASSERT_EQ(table->minutes[m][c], expected) << m << " " << c;
            marked += expected != 0;
        }
    EXPECT_EQ(marked, 60 + 120);

    // The calendar: channel 0 on March 15 at 10 h, channel 2 on March 1 at 0 h.
    int count = 0, written = 0;
    // The block is filled with 0xEE beforehand; the byte just past the calendar must still read
    // 0xEE, which shows the site wrote no further.
    const std::vector<unsigned char> block = readCalendar(site, 0xEE, &count, &written);
    ASSERT_EQ(count, 16);
    EXPECT_EQ(written, 16);
    // Rows run by hour, with 31 days of 24 hours (744 rows) to a month, and channels within a row;
    // for example channel 0 on March 15 at 10 h is 0 + 16 × (10 + 24 × 14 + 744 × 2) = 29344.
    auto at = [count](int c, int month, int day, int hour) {
        return c + count * (hour + 24 * (day - 1) + 744 * (month - 1));
    };
    std::vector<unsigned char> expected(size_t(count) * kCalendarRows, 0);
    expected[at(0, 3, 15, 10)] = 1;
    expected[at(2, 3, 1, 0)] = 1;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
    EXPECT_EQ(block[expected.size()], 0xEE);

    // Pictures of both channels; the first record comes from the day map.
    m_cells.Show(0, &site, 0);
    m_cells.Show(1, &site, 1);
    ASSERT_TRUE(waitScreens({0, 1}));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_TRUE(site.GetPlayTime(&y, &mo, &d, &h, &mi, &s));
    // The date is packed as year × 10000 + month × 100 + day, so 2014, 3, 15 reads 20140315.
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20140315);
    // GotoFirstRecord must answer with the first recorded date and also send the recorder a
    // ReqPBControl seek, which the log wait below looks for.
    EXPECT_EQ(site.GotoFirstRecord(), 20140101);
    ASSERT_TRUE(m_sim.waitFor(
        [](const std::vector<QJsonObject>& log) {
            for (const auto& r : requests(log, "ReqPBControl"))
                if (r["control"].toInt() == 0x80 && r["time"].toDouble() == 1388534400.0)
                    return true;
            return false;
        },
        kLogWaitMs));
    EXPECT_EQ(site.GotoLastRecord(), 20141231);
}

TEST_F(HarloSiteTest, TwoQuickTimetableRequestsDeliverOneAnswer)
{
    startSim();
    CHarloSite& site = makeSite();
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(m_owner.waitUntil([&] { return m_owner.timetables == 1; }));
    std::int64_t first = 0, second = 0;
    // The device seconds of each day are what the simulator logs as "frm", so the two requests can
    // be told apart.
    ASSERT_TRUE(Harlo::DateTimeToDeviceSeconds(20140201, 0, first));
    ASSERT_TRUE(Harlo::DateTimeToDeviceSeconds(20140202, 0, second));
    site.RequestTimetable(20140201);
    site.RequestTimetable(20140202);
    // The second request supersedes the first: the owner gets one more timetable, and the 1500 ms
    // wait after it shows that no late answer to the first arrives.
    ASSERT_TRUE(m_owner.waitUntil([&] { return m_owner.timetables == 2; }));
    // Let a straggling answer of the first request show itself if it could.
    EXPECT_FALSE(m_owner.waitUntil([&] { return m_owner.timetables > 2; }, 1500ms));
    int firstAsked = 0, secondAsked = 0;
    for (const auto& r : requests(m_sim.log(), "ReqCalendar")) {
        if (r["type"].toInt() != 3)
            continue;
        // Only day-map requests (type 3) are counted, so the day map asked for at open is not
        // counted.
        firstAsked += r["frm"].toDouble() == double(first);
        secondAsked += r["frm"].toDouble() == double(second);
    }
    EXPECT_EQ(firstAsked, 0);
    EXPECT_EQ(secondAsked, 1);
}

// A site request opens a fresh source, which asks once for its own map; the site's request must
// then ask for the same kind again, so each request brings two answers.
TEST_F(HarloSiteTest, MapRequestsOnConnectedSourcesAskForTheirOwnKind)
{
    startSim();
    CHarloSite& site = makeSite();
    site.SetSourceFactory([](int mode, INetworkService* service) {
        return std::make_unique<CConnectedMapSource>(mode, service);
    });
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(
        m_owner.waitUntil([&] { return m_owner.timetables == 1 && m_owner.calendars == 1; }));

    // Each fresh source asks once by itself; the site's own request must be of the same kind.
    site.RequestCalendar(20140420);
    // One calendar at open plus two for this request makes three.
    ASSERT_TRUE(m_owner.waitUntil([&] { return m_owner.calendars == 3; }));
    site.RequestTimetable(20140421);
    ASSERT_TRUE(m_owner.waitUntil([&] { return m_owner.timetables == 3; }));
    // Six answers in all; a seventh within 1000 ms would show that some request asked for the
    // wrong kind or asked twice.
    EXPECT_FALSE(
        m_owner.waitUntil([&] { return m_owner.timetables + m_owner.calendars > 6; }, 1000ms));

    // A date the conversion rejects fails the test and gives 0 as the key.
    auto day = [](int date) {
        std::int64_t s = 0;
        EXPECT_TRUE(Harlo::DateTimeToDeviceSeconds(date, 0, s));
        return s;
    };
    // Counts every ReqCalendar by its (type, from) pair, so a request of the wrong kind or for the
    // wrong month shows up as a mismatch against the map below.
    std::map<std::pair<int, std::int64_t>, int> asked; // (type, from) -> count
    for (const auto& r : requests(m_sim.log(), "ReqCalendar"))
        ++asked[{r["type"].toInt(), static_cast<std::int64_t>(r["frm"].toDouble())}];
    const std::map<std::pair<int, std::int64_t>, int> expected = {
        {{3, day(20140315)}, 1}, // day map at open
        {{2, day(20140301)}, 1}, // calendar at open
        {{2, day(20140401)}, 2}, // the calendar source's own request and the site's
        {{3, day(20140421)}, 2}, // the day-map source's own request and the site's
    };
    EXPECT_EQ(asked, expected);
}

// In live mode the map requests and record jumps do nothing: no answers, no extra login and no
// playback control reach the recorder.
TEST_F(HarloSiteTest, MapRequestsOutsidePlaybackAskNothing)
{
    startSim();
    CHarloSite& site = makeSite();
    OPENSITEPARAM p = param(0x1);
    site.Open(&p);
    ASSERT_TRUE(waitRequests("ReqStream", 1));
    site.RequestTimetable(20140315);
    site.RequestCalendar(20140315);
    EXPECT_EQ(site.GotoFirstRecord(), 0) << "no day map in live";
    EXPECT_EQ(site.GotoLastRecord(), 0);
    EXPECT_FALSE(
        m_owner.waitUntil([&] { return m_owner.timetables + m_owner.calendars > 0; }, 1000ms));
    EXPECT_EQ(countRequests(m_sim.log(), "ReqLogin"), 1);
    EXPECT_EQ(countRequests(m_sim.log(), "ReqPBControl"), 0);
}

// The first status reported to the owner carries the stream source's code, text and state together
// with the site's key, mask and user data.
TEST_F(HarloSiteTest, WrongPasswordIsReportedWithTheStreamSourcesState)
{
    startSim();
    CHarloSite& site = makeSite();
    OPENSITEPARAM p = param(0x1);
    p.password = "wrong";
    site.Open(&p);
    ASSERT_TRUE(m_owner.waitUntil([&] { return !m_owner.status.empty(); }));
    // The owner's callbacks run on other threads, so its status list is read under its lock.
    std::lock_guard<std::mutex> g(m_owner.lock);
    EXPECT_EQ(m_owner.status[0].code, 4);
    EXPECT_EQ(m_owner.status[0].text, "The user name or password is incorrect");
    EXPECT_EQ(m_owner.status[0].state, 1);
    EXPECT_EQ(m_owner.status[0].key, 7);
    EXPECT_EQ(m_owner.status[0].mask, 0x1);
    EXPECT_EQ(m_owner.status[0].userData, 4242);
}

// Closing one channel drops its decoder while the other keeps running; Reopen brings the decoder
// back over the same sources, so the login count stays at the three from the playback open.
TEST_F(HarloSiteTest, ClosedChannelStopsItsPicturesAndReopenBringsItBack)
{
    startSim(R"({"audio": false})");
    CHarloSite& site = makeSite();
    m_cells.Show(0, &site, 0);
    m_cells.Show(1, &site, 1);
    OPENSITEPARAM p = param(0x3, SITEMODE_PLAYBACK);
    site.Open(&p);
    ASSERT_TRUE(waitScreens({0, 1}));
    site.CloseChannel(1);
    EXPECT_FALSE(site.HasDecoder(1));
    EXPECT_TRUE(site.HasDecoder(0));
    EXPECT_FALSE(site.IsIdle());
    const int closedAt = picturesByScreen()[1];
    const int openAt = picturesByScreen()[0];
    // Screen 0 must gain ten pictures while screen 1's count stays where it was when the channel
    // closed.
    ASSERT_TRUE(waitUntil([&] { return picturesByScreen()[0] >= openAt + 10; }, kBound));
    EXPECT_EQ(picturesByScreen()[1], closedAt);

    site.Reopen();
    EXPECT_TRUE(site.HasDecoder(1));
    ASSERT_TRUE(waitUntil([&] { return picturesByScreen()[1] > closedAt; }, kBound));
    EXPECT_EQ(countRequests(m_sim.log(), "ReqLogin"), 3) << "the sources stay";

    site.CloseChannel(0);
    site.CloseChannel(1);
    // The site is idle only once every channel is closed.
    EXPECT_TRUE(site.IsIdle());
}

// Speed changes in playback: pictures keep coming at every speed, also back at 1x after a
// while at 64x, and no loss is reported.
TEST_F(HarloSiteTest, PlaybackPicturesAdvanceAtEverySpeedAndDirection)
{
    startSim(R"({"audio": false})");
    // Counting goes on but the pictures themselves are not kept.
    m_screen.keepPictures = false; // 64x hands over far too many pictures to keep
    CHarloSite& site = makeSite();
    m_cells.Show(0, &site, 0);
    OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
    site.Open(&p);
    auto pictures = [&] { return m_screen.PictureCounts()[0]; };
    ASSERT_TRUE(waitUntil([&] { return pictures() > 0; }, kBound));

    // Each step changes speed or direction; dwell keeps the new speed for a while after its
    // pictures have started.
    struct Step
    {
        const char* name;
        std::function<void()> apply;
        std::chrono::milliseconds dwell; // kept at that speed once pictures came
    };
    const Step steps[] = {
        {"1x", [&] { site.SetPlaySpeed(8); }, 0ms},
        // Long enough that a recorder pacing 1x from the start of the 64x run would stall for
        // minutes.
        {"64x", [&] { site.SetPlaySpeed(14); }, 2000ms},
        {"1x after 64x", [&] { site.SetPlaySpeed(8); }, 0ms},
        {"4x", [&] { site.SetPlaySpeed(10); }, 0ms},
        {"backward 1x", [&] { site.PlayBackward(); }, 0ms},
        {"backward 4x", [&] { site.SetPlaySpeed(4); }, 0ms},
        {"forward 1x again", [&] { site.PlayForward(); }, 0ms},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        const int before = pictures();
        // Each step must bring at least ten new pictures within kBound.
        EXPECT_TRUE(waitUntil([&] { return pictures() >= before + 10; }, kBound))
            << "pictures stopped at " << pictures();
        std::this_thread::sleep_for(step.dwell);
    }
    std::lock_guard<std::mutex> g(m_owner.lock);
    // The owner must have received no status at all across all the steps.
    EXPECT_TRUE(m_owner.status.empty()) << "a loss was reported: " << m_owner.status[0].text;
}

TEST_F(HarloSiteTest, SetAudioRequestsTheStreamAnewWithTheAudioMaskAndPcmArrives)
{
    startSim();
    CHarloSite& site = makeSite();
    m_cells.Show(0, &site, 0);
    OPENSITEPARAM p = param(0x1);
    site.Open(&p);
    ASSERT_TRUE(waitRequests("ReqStream", 1));
    ASSERT_TRUE(waitScreens({0}));
    // Turning audio on must request the stream again, so a second ReqStream and a second login
    // follow the first.
    site.SetAudio(0x1, 0x1, 0, 0);
    ASSERT_TRUE(waitRequests("ReqStream", 2));
    const auto streams = requests(m_sim.log(), "ReqStream");
    // The newest request's first record must ask for channel 0 with both video and audio.
    const QJsonObject record = streams.back()["records"].toArray().at(0).toObject();
    EXPECT_EQ(record["channel"].toInt(), 0);
    EXPECT_EQ(record["video"].toInt(), 1);
    EXPECT_EQ(record["audio"].toInt(), 1);
    EXPECT_EQ(countRequests(m_sim.log(), "ReqLogin"), 2);

    ASSERT_TRUE(m_owner.waitUntil([&] { return m_owner.audioFrames >= 3; }));
    std::lock_guard<std::mutex> g(m_owner.lock);
    EXPECT_EQ(m_owner.lastAudio.rate, 8000);
    EXPECT_EQ(m_owner.lastAudio.bits, 16);
    EXPECT_EQ(m_owner.lastAudio.channels, 1);
    EXPECT_EQ(m_owner.lastAudio.channel, 0);
    EXPECT_EQ(m_owner.lastAudio.site, &site);
    // 2 blocks × 201 samples × 2 bytes for 16-bit mono gives 804 bytes per audio frame.
    EXPECT_EQ(m_owner.lastAudio.length, 2 * 201 * 2) << "two blocks of 201 samples";
}

// Frames pile up behind a decoder that cannot keep up; a PTZ command drops them first.
class CSlowCodec : public CTagCodec
{
public:
    // At 200 ms a frame the codec handles five frames a second, so the queue grows steadily while
    // the simulator sends frames every 40 ms.
    bool Decode(DECODEVFRAME* f) override
    {
        std::this_thread::sleep_for(200ms);
        return CTagCodec::Decode(f);
    }
};

TEST_F(HarloSiteTest, PtzControlEmptiesTheQueuesAndReachesTheRecorder)
{
    startSim(R"({"audio": false})");
    CHarloSite& site = makeSite();
    CProbeItem* item = nullptr;
    std::mutex itemLock;
    // Each decode item the site makes gets a slow codec; the last one made is kept for the test
    // under itemLock.
    site.SetDecodeItemFactory([&](int channel) {
        auto made = std::make_unique<CProbeItem>(channel, true);
        made->SetCodecFactory([] { return std::make_unique<CSlowCodec>(); });
        std::lock_guard<std::mutex> g(itemLock);
        item = made.get();
        return std::unique_ptr<CVideoDecodeItem>(std::move(made));
    });
    m_cells.Show(0, &site, 0);
    OPENSITEPARAM p = param(0x1);
    site.Open(&p);
    ASSERT_NE(item, nullptr);
    // Fifteen queued frames show that the backlog has built up before the command is sent.
    ASSERT_TRUE(waitUntil([&] { return item->QueuedFrames() >= 15; }, kBound));
    EXPECT_TRUE(site.PTZControl(0, PTZ_LEFT, 4, -1, 0));
    // Checked right after PTZControl returns, so the queue must have been emptied before the call
    // came back.
    EXPECT_LT(item->QueuedFrames(), 10) << "the queue was emptied before the command";
    ASSERT_TRUE(waitRequests("ReqPTZControl", 1));
    const QJsonObject ptz = requests(m_sim.log(), "ReqPTZControl").back();
    EXPECT_EQ(ptz["channel"].toInt(), 0);
    EXPECT_EQ(ptz["opcode"].toInt(), 2);
    EXPECT_EQ(ptz["pan"].toInt(), 0x80);
    // Relay 2 is switched on, and the simulator must log exactly that relay and state.
    EXPECT_TRUE(site.SetAlarmOut(0, 2, 1));
    ASSERT_TRUE(waitRequests("ReqRelayControl", 1));
    const QJsonObject relay = requests(m_sim.log(), "ReqRelayControl").back();
    EXPECT_EQ(relay["relay"].toInt(), 2);
    EXPECT_EQ(relay["state"].toInt(), 1);
}

// Never opened, so the site has no source: it reports itself disconnected and each control fails
// without touching its outputs.
TEST_F(HarloSiteTest, WithoutAStreamSourceOperationsAnswerNeutrally)
{
    CHarloSite site;
    site.Init(&m_service);
    EXPECT_TRUE(site.IsDisconnected());
    EXPECT_EQ(site.GetStreamNum(0), 1);
    EXPECT_FALSE(site.PTZControl(0, PTZ_LEFT, 4, -1, 0));
    EXPECT_FALSE(site.SetAlarmOut(0, 1, 1));
    int y = -1;
    EXPECT_FALSE(site.GetPlayTime(&y, &y, &y, &y, &y, &y));
    // The failed GetPlayTime leaves every output at its prior value.
    EXPECT_EQ(y, -1);
    EXPECT_EQ(site.GotoFirstRecord(), 0);
    EXPECT_EQ(site.GetState(), 0);
    EXPECT_TRUE(site.IsRequestDone());
    site.EndRead();
    site.Destroy();
}

// Three rounds of EndRead, Destroy, Init and Reopen on one site must leave the thread count
// steady, and after each EndRead no frame may reach a decoder.
TEST_F(HarloSiteTest, ReconnectCyclesLeaveNoThreadAndNothingReachesADecoderAfterEndRead)
{
    startSim(R"({"audio": true})");
    // Counted once the site has released everything for the first time: the network service
    // keeps a resolver thread of its own from the first connection on.
    int threadsBefore = -1;
    // The probes outlive the site, so pushes can still be read after Destroy.
    CProbeFactory probes;
    {
        CHarloSite site;
        site.SetSourceFactory([](int mode, INetworkService* service) {
            return std::make_unique<MediaSource_Harlo>(mode, service, kSourceTimeout);
        });
        site.SetDecodeItemFactory(probes.Factory());
        site.Init(&m_service);
        site.SetScreenManager(&m_screen);
        site.SetScreenList(&m_cells.list, &m_cells.lock);
        m_cells.Show(0, &site, 0);
        OPENSITEPARAM p = param(0x1, SITEMODE_PLAYBACK);
        p.audioMask = 0x1;
        site.Open(&p);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // More than five pushes show that frames are flowing again in this round before it is
            // ended.
            ASSERT_TRUE(
                waitUntil([&] { return probes.Item(0) && probes.Item(0)->pushes > 5; }, kBound));
            site.EndRead();
            EXPECT_FALSE(site.IsClockThreadRunning());
            CProbeItem* item = probes.Item(0);
            const int pushed = item->pushes;
            // Without EndRead, about seven frames would arrive in these 300 ms.
            std::this_thread::sleep_for(300ms); // frames come every 40 ms
            EXPECT_EQ(item->pushes, pushed) << "a frame reached a decoder after EndRead";
            // After EndRead, GetCalendar must not write at all, so the -5 put in beforehand must
            // survive.
            CALENDARDATA untouched;
            untouched.channelCount = -5;
            site.GetCalendar(&untouched);
            EXPECT_EQ(untouched.channelCount, -5);
            site.Destroy();
            EXPECT_FALSE(site.HasDecoder(0));
            EXPECT_FALSE(site.IsAudioThreadRunning());
            // The baseline is taken after the first Destroy, when the service's resolver thread
            // already exists; every later round must come back to the same count.
            if (threadsBefore < 0)
                threadsBefore = threadCount();
            else
                EXPECT_EQ(threadCount(), threadsBefore);
            // Init and Reopen must start the clock and audio threads again without a new Open.
            site.Init(&m_service);
            site.Reopen();
            EXPECT_TRUE(site.IsClockThreadRunning());
            EXPECT_TRUE(site.IsAudioThreadRunning());
        }
        site.EndRead();
        site.Destroy();
        // The cell is cleared before the site leaves scope, so the cell table holds no pointer to
        // a destroyed site.
        m_cells.Show(0, nullptr, -1);
    }
    // Once the site is gone, its threads may take a moment to end; the count must fall back to the
    // baseline within kBound.
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, kBound))
        << threadCount() << " threads, " << threadsBefore << " before";
    // Each round's reopen must have requested the stream, so at least three ReqStream requests
    // appear in the log.
    EXPECT_GE(countRequests(m_sim.log(), "ReqStream"), 3) << "every round streamed";
}

} // namespace
