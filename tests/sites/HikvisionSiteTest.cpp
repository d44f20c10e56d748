// The Hikvision site over a simulated recorder on 127.0.0.1: where playback starts, day and
// month maps, PTZ, speed steps, sound, device-log rows, alarms, exceptions and refusals, read
// from the recorder's call log and from what the site reported.
#include "VendorSiteRig.h"

#include "platform/vendor/HikvisionSdk.h"
#include "sites/HikvisionSite.h"

#include <cstring>

namespace {

using namespace vendorsite;
using Family = CSimulatedVendorRecorder::Family;
using Span = CSimulatedVendorRecorder::Span;

// Builds a time on the given day of March 2026, the month the scripted spans and requests below
// use.
QDateTime at(int day, int hour, int minute, int second = 0)
{
    return simDateTime(2026, 3, day, hour, minute, second);
}

class HikvisionSiteTest : public ::testing::Test
{
protected:
    // Makes a simulated Hikvision recorder on the given port with the "cif_25fps" fixture and the
    // given number of analog channels; each test scripts its spans, months, log rows or refusals
    // on the returned object before opening a site.
    std::shared_ptr<CSimulatedVendorRecorder> Recorder(uint16_t port, int channels = 4)
    {
        auto recorder = makeSimulatedRecorder(Family::Hikvision, port);
        recorder->script.fixture = simVendorFixture("cif_25fps");
        recorder->script.analogChannels = channels;
        return recorder;
    }
    // Starts from the rig's parameters for playback mode and adds the start date and time as plain
    // numbers, such as 20260310 and 100000 for 10:00:00.
    OPENSITEPARAM Playback(uint16_t port, std::uint32_t mask, int count, int date, int time)
    {
        OPENSITEPARAM p = rig.Param(port, SITEMODE_PLAYBACK, mask, count);
        p.date = date;
        p.time = time;
        return p;
    }
    // Every call the Hikvision backend logged since the last clear, as text with the arguments
    // spelled out.
    std::vector<std::string> Log() { return backends.hikvision->callLog().entries(); }
    // Keeps only the PlayBackControl_V40 calls that carry the code 26; the tests treat these as
    // seeks, one per playing channel, each naming the moment it starts from.
    std::vector<std::string> Seeks()
    {
        std::vector<std::string> out;
        for (const std::string& e : backends.hikvision->callLog().matching("PlayBackControl_V40("))
            if (e.find(", 26, ") != std::string::npos)
                out.push_back(e);
        return out;
    }

    // Declared before the rig so it is built first and destroyed last, which keeps the simulated
    // backends alive while the rig closes its sites.
    CSimVendorBackends backends;
    Rig rig;
};

// Where a playback open starts: five minutes before the latest end, later when a channel
// begins later; a go-to to another day keeps its moment within the recordings.
TEST_F(HikvisionSiteTest, PlaybackStartsWhereTheRecordingsAre)
{
    struct Case
    {
        const char* name;
        std::vector<Span> spans; // channels 1, 2, ...
        int gotoFlag;
        int time;
        const char* start;
    };
    // The latest end is channel 2's 12:00, so both channels start at 11:55; go-to 03:00:00 lies
    // before the 06:00 start and is raised to it, and 22:30:00 lies past the 20:00 end and lands
    // five minutes before it.
    const std::vector<Case> cases = {
        {"latest end",
         {{at(10, 8, 0), at(10, 10, 0)}, {at(10, 9, 0), at(10, 12, 0)}},
         0,
         100000,
         "2026-03-10 11:55:00"},
        {"goto before the first", {{at(10, 6, 0), at(10, 20, 0)}}, 1, 30000, "2026-03-10 06:00:00"},
        {"goto after the last", {{at(10, 6, 0), at(10, 20, 0)}}, 1, 223000, "2026-03-10 19:55:00"},
        {"goto inside", {{at(10, 6, 0), at(10, 20, 0)}}, 1, 123456, "2026-03-10 12:34:56"},
    };
    uint16_t port = 18400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh port so no recorder or log-in from an earlier case answers.
        auto recorder = Recorder(++port);
        for (size_t i = 0; i < c.spans.size(); ++i)
            recorder->script.spans[int(i) + 1] = c.spans[i];
        backends.hikvision->callLog().clear();
        // The mask covers exactly the scripted channels: two spans give 0x3, one gives 0x1.
        OPENSITEPARAM p = Playback(port, (1u << c.spans.size()) - 1, 4, 20260310, c.time);
        p.gotoFlag = static_cast<std::uint8_t>(c.gotoFlag);
        auto site = rig.Open(SITETYPE_HIKVISION, p);
        const auto seeks = Seeks();
        // One seek per masked channel, all at the same moment.
        ASSERT_EQ(seeks.size(), c.spans.size());
        for (const std::string& seek : seeks)
            EXPECT_NE(seek.find(c.start), std::string::npos) << seek;
        EXPECT_FALSE(site->IsDisconnected());
        Rig::Close(site);
    }
}

TEST_F(HikvisionSiteTest, DayMapsMarkTheMinutesOfSpansAcrossMidnight)
{
    // Twenty channels, with channel 20 scripted, so the map must be wider than sixteen.
    auto recorder = Recorder(18450, 20);
    recorder->script.spans[1] = {at(10, 22, 30), at(11, 2, 0)};
    recorder->script.spans[2] = {at(9, 20, 0), at(10, 1, 15)};
    recorder->script.spans[20] = {at(10, 5, 0), at(10, 5, 2)};
    auto site = rig.Open(SITETYPE_HIKVISION, rig.Param(18450, SITEMODE_LIVE, 0x1, 20));
    ASSERT_FALSE(site->IsDisconnected());
    site->RequestTimetable(20260310);
    ASSERT_TRUE(waitWithEvents([&] { return rig.reports->timetables > 0; }, kBound));
    TIMETABLEDATA map;
    site->GetTimetable(&map);
    // Channel 20 lies beyond a fixed 16: the map is as wide as the recorder.
    EXPECT_EQ(map.channelCount, 20);
    // True when exactly the minutes in [from, to) hold 2 for that zero-based channel; channel 1's
    // span from 22:30 runs past midnight, so on the 10th it covers minutes 1350 to 1440.
    auto marked = [&](int channel, int from, int to) {
        for (int m = 0; m < kTimetableMinutes; ++m) {
            const bool in = m >= from && m < to;
            if ((map.minutes[m][channel] == 2) != in)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(marked(0, 22 * 60 + 30, 24 * 60));
    // Channel 2 began on the 9th, so the 10th is marked from midnight to 01:15, minute 75.
    EXPECT_TRUE(marked(1, 0, 75));
    EXPECT_TRUE(marked(19, 300, 302));
    // An empty range: channel 3 has no span and must have no marked minute.
    EXPECT_TRUE(marked(2, 0, 0));
    Rig::Close(site);
}

TEST_F(HikvisionSiteTest, MonthMapsAreAskedOncePerChannelAndMonthAndClearedForAnotherYear)
{
    auto recorder = Recorder(18460);
    recorder->script.spans[1] = {at(2, 8, 0), at(9, 12, 0)};
    recorder->script.spans[2] = {at(2, 8, 0), at(9, 12, 0)};
    // The first list gives days to mark with 2, the second days to mark with 8; channel 2 lists
    // only day 2, so day 8 stays 0 for it even though its span covers that day.
    recorder->script.months[{1, 2026, 3}] = {{2, 8}, {8}};
    recorder->script.months[{2, 2026, 3}] = {{2}, {}};
    recorder->script.months[{1, 2025, 3}] = {{5}, {}};
    auto site = rig.Open(SITETYPE_HIKVISION, Playback(18460, 0x3, 4, 20260309, 100000));
    ASSERT_TRUE(waitWithEvents([&] { return rig.reports->calendars > 0; }, kBound));
    // The open alone asks for the month of its date, once for each of the two masked channels.
    EXPECT_EQ(count(Log(), "GetDeviceConfig("), 2) << "one per channel of the mask";

    auto read = [&] {
        // Filled with 0xAA so any byte the site leaves unwritten would show up as a wrong value.
        std::vector<unsigned char> block(size_t(4) * 9697, 0xAA);
        CALENDARDATA calendar;
        calendar.data = block.data();
        site->GetCalendar(&calendar);
        EXPECT_EQ(calendar.channelCount, 4);
        return block;
    };
    auto hour = [](const std::vector<unsigned char>& block, int channel, int month, int day,
                   int h) {
        // Channels interleave at each hour and a month takes 744 = 31 * 24 hours; channel 0, month
        // 3, day 8, hour 23 is byte 4 * (23 + 168 + 1488) = 6716.
        return block[size_t(channel + 4 * (h + 24 * (day - 1) + 744 * (month - 1)))];
    };
    auto block = read();
    EXPECT_EQ(hour(block, 0, 3, 2, 0), 2);
    // Day 8 is in both of channel 1's lists, and the 8 is what the map keeps.
    EXPECT_EQ(hour(block, 0, 3, 8, 23), 8) << "event recording wins";
    EXPECT_EQ(hour(block, 1, 3, 2, 12), 2);
    EXPECT_EQ(hour(block, 1, 3, 8, 12), 0);

    // A loaded month asks nothing and still answers.
    backends.hikvision->callLog().clear();
    site->RequestCalendar(20260315);
    ASSERT_TRUE(waitWithEvents([&] { return rig.reports->calendars > 1; }, kBound));
    EXPECT_EQ(count(Log(), "GetDeviceConfig("), 0);

    // Another year clears what was loaded.
    site->RequestCalendar(20250310);
    ASSERT_TRUE(waitWithEvents([&] { return rig.reports->calendars > 2; }, kBound));
    // Loading 2025 asks the recorder again, so the count rises from zero.
    EXPECT_EQ(count(Log(), "GetDeviceConfig("), 4);
    block = read();
    // The 2026 marks are gone, and day 5 now comes from the 2025 script.
    EXPECT_EQ(hour(block, 0, 3, 2, 0), 0);
    EXPECT_EQ(hour(block, 0, 3, 5, 0), 2);
    Rig::Close(site);
}

TEST_F(HikvisionSiteTest, PtzCommandsReachTheVendorCallsOfTheirCodes)
{
    auto recorder = Recorder(18470);
    auto site = rig.Open(SITETYPE_HIKVISION, rig.Param(18470, SITEMODE_LIVE, 0x1, 4));
    struct Case
    {
        int command;
        int value;
        bool sent;
        // The first argument in the expected text stands for the log-in id and is not compared.
        const char* call; // after the log-in id
    };
    // Site channel 2 shows up as 3 in every expected call; commands 16, 66 and -1 are refused with
    // no vendor call.
    const std::vector<Case> cases = {
        {58, 5, true, "PTZPreset_Other(1, 3, 39, 5)"},
        {61, 7, true, "PTZPreset_Other(1, 3, 39, 7)"},
        {24, 2, true, "PTZPreset_Other(1, 3, 8, 2)"},
        {25, 2, true, "PTZControl_Other(1, 3, 8, 1)"},
        {0, 0, true, "PTZControl_Other(1, 3, 23, 0)"},
        {1, 0, true, "PTZControl_Other(1, 3, 23, 1)"},
        {33, 0, true, "PTZControl_Other(1, 3, 11, 1)"},
        {16, 0, false, nullptr},
        {66, 0, false, nullptr},
        {-1, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        backends.hikvision->callLog().clear();
        // The returned bool says whether a vendor call was made.
        EXPECT_EQ(site->PTZControl(2, c.command, 1, c.value, 0), c.sent);
        const auto calls = backends.hikvision->callLog().entries();
        if (!c.call) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        // The log-in id is the simulator's; compare what follows it.
        const std::string want = c.call;
        const std::string name = want.substr(0, want.find('(') + 1);
        EXPECT_EQ(calls[0].substr(0, name.size()), name);
        // Compares everything from the first comma, so the log-in id before it may differ.
        EXPECT_EQ(calls[0].substr(calls[0].find(',')), want.substr(want.find(',')));
    }
    Rig::Close(site);
}

TEST_F(HikvisionSiteTest, SpeedStepsSoundAndPictureSettings)
{
    auto recorder = Recorder(18480);
    recorder->script.spans[1] = {at(10, 8, 0), at(10, 12, 0)};
    auto site = rig.Open(SITETYPE_HIKVISION, Playback(18480, 0x1, 4, 20260310, 100000));
    // One span on one channel, so the open made exactly one seek.
    ASSERT_EQ(Seeks().size(), 1u);

    site->PlayBackward();
    ASSERT_TRUE(waitWithEvents([&] { return site->IsRequestDone(); }, kBound));
    int direction = -1, speed = -1;
    site->GetPlayDirection(&direction);
    ASSERT_EQ(direction, PLAYDIRECTION_BACKWARD);

    backends.hikvision->callLog().clear();
    // Asking for speed while playing backward turns the direction to forward first, and that turn
    // lands on 1x.
    site->SetPlaySpeed(10);
    ASSERT_TRUE(waitWithEvents(
        [&] {
            int d = -1;
            site->GetPlayDirection(&d);
            return d == PLAYDIRECTION_FORWARD && site->IsRequestDone();
        },
        kBound));
    site->GetPlaySpeed(&speed);
    EXPECT_EQ(speed, kSpeedForward1x) << "a turn lands on normal speed";
    const auto controls = backends.hikvision->callLog().matching("PlayBackControl_V40(");
    // Two control calls: the turn, code 29, then the speed step, code 7.
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_NE(controls[0].find(", 29, "), std::string::npos) << controls[0];
    EXPECT_NE(controls[1].find(", 7, "), std::string::npos) << controls[1];

    backends.hikvision->callLog().clear();
    site->AudioOn(0);
    site->AudioOn(0);
    // Sound that is already on makes no second call.
    EXPECT_EQ(count(Log(), "PlayBackControl("), 1) << "sound on twice is one call";
    site->AudioOff(-1);
    site->AudioOn(0);
    // Code 9 with 0 is logged for each of the two times sound came on, code 10 with 0 for the one
    // time it went off.
    EXPECT_EQ(count(Log(), ", 9, 0)"), 2);
    EXPECT_EQ(count(Log(), ", 10, 0)"), 1);

    backends.hikvision->callLog().clear();
    // Each value is cut to tenths, 75 to 7 and 19 to 1, and the last two swap places, so 99 comes
    // out before 19.
    site->SetVideoEffect(0, 75, 40, 19, 99);
    const auto effects = backends.hikvision->callLog().matching("ClientSetVideoEffect(");
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_NE(effects[0].find(", 7, 4, 9, 1)"), std::string::npos)
        << "tenths, saturation before hue: " << effects[0];
    Rig::Close(site);
}

TEST_F(HikvisionSiteTest, DeviceLogRowsBecomeEventsByTheirMinorType)
{
    auto recorder = Recorder(18490);
    HIK_LOG_ROW motion{};
    motion.time = simHikTime(at(10, 9, 8, 7));
    motion.minorType = 3;
    motion.channel = 4;
    HIK_LOG_ROW other = motion;
    other.minorType = 40;
    // Two motion rows with a row of minor type 40 between them; only rows of a known minor type
    // become events.
    recorder->script.logRows = {{2, motion}, {1, other}, {0, motion}};
    OPENSITEPARAM p = rig.Param(18490, SITEMODE_LOGSEARCH, 0, 4);
    p.date = 20260310;
    p.time = 0;
    p.endTime = 235959;
    // Passing false to Open keeps it from waiting; the test waits below for the search's own end.
    auto site = rig.Open(SITETYPE_HIKVISION, p, false);
    // The owner waits for the end of the list (state 0), not for a time-out.
    ASSERT_TRUE(waitWithEvents(
        [&] {
            std::lock_guard<std::mutex> hold(rig.reports->lock);
            return !rig.reports->logStates.empty() && rig.reports->logStates.back() == 0;
        },
        kBound));
    // Lets late reports arrive so a second end or an extra row would be seen.
    runEventsFor(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> hold(rig.reports->lock);
        // State 1 arrives with each row that is kept and state 0 once after them.
        EXPECT_EQ(rig.reports->logStates, (std::vector<int>{1, 1, 0})) << "one end, after the rows";
        ASSERT_EQ(rig.reports->logRows.size(), 2u) << "minor type 40 is dropped";
        const EVENTDATA& row = rig.reports->logRows[0];
        EXPECT_EQ(row.eventType, 0x1);
        // The recorder's channel 4 becomes the zero-based channel 3.
        EXPECT_EQ(row.eventChannel, 3);
        EXPECT_EQ(row.date, 20260310);
        // 09:08:07 from the log row becomes the number 90807.
        EXPECT_EQ(row.time, 90807);
        EXPECT_EQ(row.siteName, "Depot");
    }
    site->EndRead();
    // Closing the search also logs out.
    EXPECT_EQ(count(Log(), "FindLogClose_V30("), 1);
    EXPECT_EQ(count(Log(), "Logout_V30("), 1);
    site->Destroy();
}

TEST_F(HikvisionSiteTest, VideoLossAlarmsAndPreviewExceptionsReachTheOwner)
{
    auto recorder = Recorder(18500);
    auto events = rig.Open(SITETYPE_HIKVISION, rig.Param(18500, SITEMODE_EVENTS, 0, 4), false);
    // The alarm channel must be set up before an alarm is raised, or the alarm has no listener.
    ASSERT_TRUE(waitWithEvents([&] { return count(Log(), "SetupAlarmChan_V30(") == 1; }, kBound));
    HIK_ALARM_INFO loss{};
    loss.alarmType = 2;
    // Video loss, type 2, on two channels of the record.
    loss.channels[2] = 1;
    loss.channels[5] = 1;
    recorder->raiseAlarm(HIK_COMMAND_ALARM,
                         QByteArray(reinterpret_cast<const char*>(&loss), sizeof loss));
    // A cut-off record is not read.
    recorder->raiseAlarm(HIK_COMMAND_ALARM, QByteArray(reinterpret_cast<const char*>(&loss), 100));
    // Runs the queued callbacks on this thread, so the reports are complete when it returns.
    backends.hikvision->drainEvents();
    {
        std::lock_guard<std::mutex> hold(rig.reports->lock);
        // The full record gives two events; the cut-off record, shorter than a whole record, gives
        // none.
        ASSERT_EQ(rig.reports->events.size(), 2u);
        for (const EVENTDATA& e : rig.reports->events) {
            EXPECT_EQ(e.eventChannel, -1);
            EXPECT_EQ(e.eventType, 0x80);
            EXPECT_EQ(e.host, "127.0.0.1");
        }
    }
    Rig::Close(events);

    // Mask 0x6 plays channels 2 and 3; each play item pairs a channel with its vendor handle.
    auto live = rig.Open(SITETYPE_HIKVISION, rig.Param(18500, SITEMODE_LIVE, 0x6, 4));
    const auto items = static_cast<CVendorSite*>(live.get())->PlayItems();
    ASSERT_EQ(items.size(), 2u);
    // Both exceptions name the handle of the second item, channel 3; only the preview exception
    // text carries its channel number.
    recorder->raiseException(HIK_EXCEPTION_RECONNECTED, items[1].second);
    recorder->raiseException(HIK_EXCEPTION_PREVIEW, items[1].second);
    backends.hikvision->drainEvents();
    const auto errors = rig.reports->Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              std::make_pair(0x8003, std::string("Depot Error: Network preview reconnected.")));
    EXPECT_EQ(
        errors[1],
        std::make_pair(0x8003, std::string("Depot Error: (Ch. 3) Network preview exception.")))
        << "the channel of the item with that handle";
    Rig::Close(live);
}

TEST_F(HikvisionSiteTest, RefusalsAreReportedAndEndTheWait)
{
    // Eight analog channels where sixteen were expected: nothing plays.
    auto small = Recorder(18510, 8);
    // The open asks for 16 channels where the recorder has 8, so the channel count check fails
    // before any preview starts.
    auto site = rig.Open(SITETYPE_HIKVISION, rig.Param(18510, SITEMODE_LIVE, 0xFFFF, 16));
    EXPECT_TRUE(site->IsDisconnected());
    EXPECT_EQ(count(Log(), "RealPlay_V40("), 0);
    auto errors = rig.reports->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].second, "Depot Error: Channel number varies.");
    Rig::Close(site);
    EXPECT_EQ(count(Log(), "Logout_V30("), 1) << "the log-in ends with the site";

    // A refused channel is reported; the others play and play control passes it over.
    auto recorder = Recorder(18511);
    recorder->script.refusedChannels = {1};
    recorder->script.spans[2] = {at(10, 8, 0), at(10, 12, 0)};
    rig.reports->errors.clear();
    // Channel 1 is refused; channel 2 has a span and plays.
    site = rig.Open(SITETYPE_HIKVISION, Playback(18511, 0x3, 4, 20260310, 100000));
    errors = rig.reports->Errors();
    ASSERT_EQ(errors.size(), 1u);
    // The error names the refused channel with two digits and is followed by the recorder's own
    // reason.
    EXPECT_EQ(errors[0].second.rfind("Depot Error: (Ch.01) ", 0), 0u) << errors[0].second;
    site->Pause();
    EXPECT_TRUE(site->IsRequestDone());
    // Subtracting the seeks leaves exactly one pause call, for channel 2; refused channel 1 gets
    // none.
    EXPECT_EQ(count(Log(), "PlayBackControl_V40(") - int(Seeks().size()), 1)
        << "the playing channel was paused";
    site->RequestTimeGoto(2026, 3, 10, 9, 0, 0);
    ASSERT_TRUE(waitWithEvents([&] { return site->IsRequestDone(); }, kBound));
    // The go-to reaches only the playing channel, so the time appears once in the log.
    EXPECT_EQ(count(Log(), "09:00:00"), 1);
    Rig::Close(site);
}

TEST_F(HikvisionSiteTest, WithoutABackendTheOpenReportsThatTheLibraryIsMissing)
{
    // With no backend set, the open cannot reach a library at all and must report it instead of
    // hanging.
    setHikvisionBackend(nullptr);
    auto site = rig.Open(SITETYPE_HIKVISION, rig.Param(18520, SITEMODE_LIVE, 0x1, 4));
    EXPECT_TRUE(site->IsDisconnected());
    const auto errors = rig.reports->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].second.find("Depot Error: "), std::string::npos);
    EXPECT_NE(errors[0].second.find("not available"), std::string::npos) << errors[0].second;
    Rig::Close(site);
}

TEST_F(HikvisionSiteTest, AnExceptionAfterTheSiteIsGoneReachesNobody)
{
    auto recorder = Recorder(18530);
    auto first = rig.Open(SITETYPE_HIKVISION, rig.Param(18530, SITEMODE_LIVE, 0x1, 4));
    const auto oldItems = static_cast<CVendorSite*>(first.get())->PlayItems();
    Rig::Close(first);
    // The second site logs in to the same recorder and plays channel 2 only.
    auto second = rig.Open(SITETYPE_HIKVISION, rig.Param(18530, SITEMODE_LIVE, 0x2, 4));
    rig.reports->errors.clear();
    // The first site's old handle is no longer its own, yet the exception still comes through the
    // recorder's log-in, now held by the second site.
    recorder->raiseException(HIK_EXCEPTION_RECONNECTED, oldItems[0].second);
    backends.hikvision->drainEvents();
    // Only the living site's log-in hears it.
    EXPECT_EQ(rig.reports->Errors().size(), 1u);
    Rig::Close(second);
    // With every site closed, a reconnect on handle 1 must reach no owner and add no error.
    recorder->raiseException(HIK_EXCEPTION_RECONNECTED, 1);
    backends.hikvision->drainEvents();
    EXPECT_EQ(rig.reports->Errors().size(), 1u);
}

// Open, go-to, play control and close racing on one site: the sanitizer builds watch this.
TEST_F(HikvisionSiteTest, RequestsOfEveryKindEndWithTheSite)
{
    auto recorder = Recorder(18540);
    recorder->script.spans[1] = {at(10, 8, 0), at(10, 12, 0)};
    recorder->script.spans[2] = {at(10, 8, 0), at(10, 12, 0)};
    // The first round waits for the open; the later rounds issue requests while the open may still
    // be running.
    for (int round = 0; round < 3; ++round) {
        auto site =
            rig.Open(SITETYPE_HIKVISION, Playback(18540, 0x3, 4, 20260310, 100000), round == 0);
        // Round 1 goes to the 10th, rounds 0 and 2 to the 9th, a day without recordings.
        site->RequestTimeGoto(2026, 3, 9 + round % 2, 9, 0, 0);
        site->SetPlaySpeed(12);
        site->RequestTimetable(20260310);
        site->RequestCalendar(20260310);
        site->PlayBackward();
        site->Pause();
        Rig::Close(site);
    }
    // Every backend call that started also ended, so no request outlived its site.
    EXPECT_EQ(backends.hikvision->starts(), backends.hikvision->ends());
}

} // namespace
