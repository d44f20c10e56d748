// The TVT site over a simulated recorder on 127.0.0.1: channel test, stream types, a refused
// live stream, where playback starts, day maps, the year calendar, failed enumerations and the
// same-day go-to, read from the recorder's call log.
#include "VendorSiteRig.h"

#include "platform/vendor/TvtSdk.h"
#include "sites/TvtSite.h"

namespace {

using namespace vendorsite;
using Family = CSimulatedVendorRecorder::Family;
using Span = CSimulatedVendorRecorder::Span;

QDateTime at(int day, int hour, int minute, int second = 0)
{
    // All dates in these tests fall in March 2026.
    return simDateTime(2026, 3, day, hour, minute, second);
}

class TvtSiteTest : public ::testing::Test
{
protected:
    std::shared_ptr<CSimulatedVendorRecorder> Recorder(uint16_t port, int local = 4,
                                                       int network = 0)
    {
        // Each recorder is a simulated TVT on its own port that plays the cif_25fps fixture, with
        // the given counts of local and network inputs.
        auto recorder = makeSimulatedRecorder(Family::Tvt, port);
        recorder->script.fixture = simVendorFixture("cif_25fps");
        recorder->script.localInputs = local;
        recorder->script.networkInputs = network;
        return recorder;
    }
    OPENSITEPARAM Playback(uint16_t port, std::uint32_t mask, int count, int date, int time)
    {
        OPENSITEPARAM p = rig.Param(port, SITEMODE_PLAYBACK, mask, count);
        p.date = date;
        p.time = time;
        return p;
    }
    std::vector<std::string> Log() { return backends.tvt->callLog().entries(); }
    std::vector<std::string> Calls(const char* prefix)
    {
        // Returns the recorder's call log lines that match the prefix. A name plus "(" selects one
        // API call.
        return backends.tvt->callLog().matching(prefix);
    }

    CSimVendorBackends backends;
    Rig rig;
};

TEST_F(TvtSiteTest, LocalAndNetworkInputsTogetherMakeTheChannelCount)
{
    struct Case
    {
        int count;
        int streams;
    };
    uint16_t port = 18600;
    // With 4 local and 4 network inputs, a channel count of 8 opens eight live streams. A count of
    // 16 opens none and leaves the site disconnected; either way, closing logs out once.
    for (const Case& c : {Case{8, 8}, Case{16, 0}}) {
        SCOPED_TRACE(c.count);
        // The port is raised before each case so every case gets a fresh recorder, and the call
        // log is cleared so counts cover that case only.
        auto recorder = Recorder(++port, 4, 4);
        backends.tvt->callLog().clear();
        auto site = rig.Open(SITETYPE_TVT, rig.Param(port, SITEMODE_LIVE, 0xFFFF, c.count));
        EXPECT_EQ(int(Calls("LivePlay(").size()), c.streams);
        EXPECT_EQ(site->IsDisconnected(), c.streams == 0);
        Rig::Close(site);
        EXPECT_EQ(Calls("Logout(").size(), 1u);
    }
}

TEST_F(TvtSiteTest, LiveOpensTheSecondStreamAndASwitchAsksForTheFirst)
{
    auto recorder = Recorder(18610);
    auto site = rig.Open(SITETYPE_TVT, rig.Param(18610, SITEMODE_LIVE, 0x3, 4));
    const auto opens = Calls("LivePlay(");
    ASSERT_EQ(opens.size(), 2u);
    // LivePlay(login, channel, stream type, window)
    EXPECT_EQ(opens[0].substr(opens[0].find(',')),
              ", 0, 1, " + std::to_string(rig.Window(0)) + ")");
    EXPECT_EQ(opens[1].substr(opens[1].find(',')),
              ", 1, 1, " + std::to_string(rig.Window(1)) + ")");
    backends.tvt->callLog().clear();
    // Switching channel 1 stops its live stream once and asks again with type 0 in the same
    // window. Channel 0 is not touched.
    site->changeStreamNum(1, 1);
    const auto again = Calls("LivePlay(");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].substr(again[0].find(',')),
              ", 1, 0, " + std::to_string(rig.Window(1)) + ")");
    EXPECT_EQ(Calls("StopLivePlay(").size(), 1u);
    // PTZControl returns false here.
    EXPECT_FALSE(site->PTZControl(1, 0, 1, 0, 0)) << "nothing was sent";
    Rig::Close(site);
}

TEST_F(TvtSiteTest, ARefusedLiveStreamEndsTheOpen)
{
    auto recorder = Recorder(18620);
    // Channel 1 refuses its live stream.
    recorder->script.refusedChannels = {1};
    auto site = rig.Open(SITETYPE_TVT, rig.Param(18620, SITEMODE_LIVE, 0xF, 4));
    EXPECT_TRUE(site->IsRequestDone());
    EXPECT_TRUE(site->IsDisconnected());
    // Only channels 0 and 1 get play items. Channel 0 holds a non-negative handle and channel 1 a
    // negative one, since the open stops at the refusal.
    const auto items = static_cast<CVendorSite*>(site.get())->PlayItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, 0);
    EXPECT_GE(items[0].second, 0) << "channel 0 plays";
    EXPECT_LT(items[1].second, 0);
    EXPECT_EQ(Calls("LivePlay(").size(), 2u) << "channels 2 and 3 stay unopened";
    Rig::Close(site);
}

TEST_F(TvtSiteTest, PlaybackStartsAtTheChannelsRecordings)
{
    struct Case
    {
        const char* name;
        std::vector<Span> intervals;
        const char* start;
    };
    // The requested time is 10:00:00. A recording that starts later begins at its start (12:00).
    // One that ended earlier begins 5 minutes before its end (08:00 gives 07:55). With intervals
    // at 01:00 and 12:00 the 12:00 one is used, and with none the requested 10:00 stands.
    const std::vector<Case> cases = {
        {"later", {{at(10, 12, 0), at(10, 13, 0)}}, "2026-03-10 12:00:00"},
        {"earlier", {{at(10, 6, 0), at(10, 8, 0)}}, "2026-03-10 07:55:00"},
        {"last of several",
         {{at(10, 1, 0), at(10, 2, 0)}, {at(10, 12, 0), at(10, 13, 0)}},
         "2026-03-10 12:00:00"},
        {"none", {}, "2026-03-10 10:00:00"},
    };
    uint16_t port = 18630;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = Recorder(++port);
        recorder->script.intervals[0] = c.intervals;
        backends.tvt->callLog().clear();
        auto site = rig.Open(SITETYPE_TVT, Playback(port, 0x1, 4, 20260310, 100000));
        const auto plays = Calls("PlayBackByTime(");
        ASSERT_EQ(plays.size(), 1u);
        // Each playback runs from the chosen start to the end of the same day.
        EXPECT_NE(plays[0].find(std::string(c.start) + ", 2026-03-10 23:59:59"), std::string::npos)
            << plays[0];
        EXPECT_EQ(Calls("PlayBackControl(").size(), 1u);
        Rig::Close(site);
    }
}

TEST_F(TvtSiteTest, DayMapsMarkIntervalsThatDoNotCrossMidnight)
{
    auto recorder = Recorder(18650);
    // The first interval crosses midnight; the second lasts 90 minutes on the 10th.
    recorder->script.intervals[0] = {{at(10, 23, 30), at(11, 0, 10)},
                                     {at(10, 5, 0), at(10, 6, 30)}};
    recorder->script.recordedDates = {QDate(2026, 3, 10)};
    auto site = rig.Open(SITETYPE_TVT, Playback(18650, 0x1, 4, 20260310, 100000));
    ASSERT_TRUE(waitWithEvents([&] { return rig.reports->timetables > 0; }, kBound));
    TIMETABLEDATA map;
    site->GetTimetable(&map);
    EXPECT_EQ(map.channelCount, 16);
    int marked = 0;
    for (int m = 0; m < kTimetableMinutes; ++m)
        marked += map.minutes[m][0] == 2;
    // The map marks recorded minutes with 2. Minute 300 is 05:00, the first of the 90 marked
    // minutes.
    EXPECT_EQ(marked, 90) << "05:00-06:30 only; 23:30-00:10 marks nothing";
    EXPECT_EQ(map.minutes[300][0], 2);
    Rig::Close(site);
}

TEST_F(TvtSiteTest, TheFirstRecordedDateLoadsTheWholeYear)
{
    auto recorder = Recorder(18660);
    recorder->script.intervals[0] = {{at(10, 5, 0), at(10, 6, 0)}};
    // The first recorded date loads the whole year 2026. 2025-03-01 falls outside it, and dates
    // mark every channel, not only channel 0.
    recorder->script.recordedDates = {QDate(2026, 3, 10), QDate(2026, 7, 4), QDate(2025, 3, 1)};
    auto site = rig.Open(SITETYPE_TVT, Playback(18660, 0x1, 4, 20260310, 100000));
    ASSERT_TRUE(waitWithEvents([&] { return rig.reports->calendars > 0; }, kBound));
    EXPECT_EQ(Calls("FindRecDate(").size(), 1u);
    std::vector<unsigned char> block(size_t(4) * 9697, 0xAA);
    CALENDARDATA calendar;
    calendar.data = block.data();
    site->GetCalendar(&calendar);
    auto hour = [&](int channel, int month, int day, int h) {
        // Same layout as the Pinetron calendar. For example, channel 0 at March 10, hour 0 is 4 ×
        // (24 × 9 + 744 × 2) = 6816.
        return block[size_t(channel + 4 * (h + 24 * (day - 1) + 744 * (month - 1)))];
    };
    EXPECT_EQ(hour(0, 3, 10, 0), 2);
    EXPECT_EQ(hour(3, 7, 4, 23), 2) << "every channel";
    EXPECT_EQ(hour(0, 3, 1, 0), 0) << "another year";

    site->RequestCalendar(20260901);
    ASSERT_TRUE(waitWithEvents([&] { return rig.reports->calendars > 1; }, kBound));
    // September is in the loaded year, so no second FindRecDate is made.
    EXPECT_EQ(Calls("FindRecDate(").size(), 1u) << "the year was loaded";
    Rig::Close(site);
}

TEST_F(TvtSiteTest, AFailedEnumerationEnds)
{
    struct Case
    {
        const char* call;
        int32_t code;
    };
    uint16_t port = 18670;
    // Codes -1 and -7 are both expected to end a FindNextTime enumeration the same way.
    for (const Case& c :
         {Case{"FindNextTime", -1}, Case{"FindNextTime", -7}, Case{"FindNextRecDate", -1}}) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.code));
        auto recorder = Recorder(++port);
        recorder->script.intervals[0] = {{at(10, 5, 0), at(10, 6, 0)}};
        recorder->script.recordedDates = {QDate(2026, 3, 10)};
        recorder->injectFailure(c.call, c.code);
        backends.tvt->callLog().clear();
        // The report counters are reset so that the wait sees only this case's maps.
        rig.reports->timetables = 0;
        rig.reports->calendars = 0;
        auto site = rig.Open(SITETYPE_TVT, Playback(port, 0x1, 4, 20260310, 100000));
        ASSERT_TRUE(waitWithEvents(
            [&] { return rig.reports->timetables > 0 && rig.reports->calendars > 0; }, kBound));
        // One record, then the failure: two asks per enumeration.
        const int asks = int(Calls((std::string(c.call) + "(").c_str()).size());
        // By the comment above, FindNextTime runs here in two enumerations and FindNextRecDate in
        // one.
        EXPECT_EQ(asks, std::string(c.call) == "FindNextTime" ? 4 : 2);
        Rig::Close(site);
    }
}

TEST_F(TvtSiteTest, ASameDayGotoReopensEveryStreamWithItsCellsWindow)
{
    auto recorder = Recorder(18690);
    recorder->script.intervals[0] = {{at(10, 5, 0), at(10, 12, 0)}};
    recorder->script.intervals[2] = {{at(10, 5, 0), at(10, 12, 0)}};
    // Mask 0x5 plays channels 0 and 2, both recorded 05:00–12:00 on the 10th.
    auto site = rig.Open(SITETYPE_TVT, Playback(18690, 0x5, 4, 20260310, 100000));
    backends.tvt->callLog().clear();
    site->RequestTimeGoto(2026, 3, 10, 7, 30, 0);
    ASSERT_TRUE(waitWithEvents([&] { return site->IsRequestDone(); }, kBound));
    const auto plays = Calls("PlayBackByTime(");
    ASSERT_EQ(plays.size(), 2u);
    // PlayBackByTime(login, channel, count, begin, end, window)
    EXPECT_EQ(plays[0].substr(plays[0].find(',')),
              ", 0, 1, 2026-03-10 07:30:00, 2026-03-10 23:59:59, " + std::to_string(rig.Window(0)) +
                  ")");
    EXPECT_EQ(plays[1].substr(plays[1].find(',')),
              ", 2, 1, 2026-03-10 07:30:00, 2026-03-10 23:59:59, " + std::to_string(rig.Window(2)) +
                  ")");
    EXPECT_EQ(Calls("StopPlayBack(").size(), 2u);
    EXPECT_EQ(Calls("Login(").size(), 0u) << "the same day keeps the log-in";

    // Another day logs in again, with the same windows.
    site->RequestTimeGoto(2026, 3, 11, 7, 30, 0);
    // A goto to another day is done only once the site has logged in again and is connected.
    ASSERT_TRUE(
        waitWithEvents([&] { return site->IsRequestDone() && !site->IsDisconnected(); }, kBound));
    EXPECT_EQ(Calls("Login(").size(), 1u);
    Rig::Close(site);
}

} // namespace
