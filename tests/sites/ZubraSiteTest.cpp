// The Zubra site against a link-time stand-in of the device access library (FakePelvar.cpp):
// what it asks of the library for each operation and mode, and what it makes of the answers
// and callbacks, raised on threads of the stand-in's own.

#include "FakePelvar.h"
#include "SiteTestSupport.h"
#include "ZubraTestKit.h"

#include "sites/ZubraSite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace fakepelvar;
using namespace zubratest;
using sitetest::OWNER;

namespace {

// Date put on the open parameters. Event rows and log rows are expected to carry it back unchanged
// in their date field.
constexpr int kDate = 20261214;

// Fixture holding one site, its owner and the sinks the site's callbacks fill. The fake library is
// one process-wide instance, so each test begins by resetting it.
class ZubraSiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the scripted answers and the call log left by an earlier test, since
        // CState::Get() returns shared state.
        CState::Get().Reset();
        // A new sound log for each test, so open counts and played bytes start at zero.
        m_sound = std::make_shared<SOUNDLOG>();
    }
    void TearDown() override
    {
        // EndRead runs before Destroy, the same order the tests use when they end a site
        // themselves.
        if (m_site) {
            m_site->EndRead();
            m_site->Destroy();
            m_site.reset();
        }
    }

    CState& fake() { return CState::Get(); }
    // The script is what the fake answers to the site's queries: model, date list, day map and the
    // results of commands.
    SCRIPT& script() { return CState::Get().script; }

    // A site of four channels opened in the mode, owner callbacks bound to m_owner.
    CStatusSite& open(int mode, std::uint32_t mask = 0xF, int channelCount = 4)
    {
        // Replaces any earlier site. m_logFrom and m_logTo are read below, so a test must set its
        // log window before calling open.
        m_site = std::make_unique<CStatusSite>(SoundFactory(m_sound));
        // Decode items come from m_probes, so tests can read per-channel state through
        // m_probes.Item(n), such as the playback speed.
        m_site->SetDecodeItemFactory(m_probes.Factory());
        m_site->Init(nullptr);
        m_site->SetScreenManager(&m_screen);
        m_site->SetScreenList(&m_cells.list, &m_cells.lock);
        // Port 9000 and site key 77 come back in the set_login arguments and in the status and row
        // expectations.
        m_param = sitetest::SimSiteParam(9000, 77, "Yard", channelCount, mask, mode, &m_owner);
        m_param.date = kDate;
        // time and endTime bound, in hhmmss, which list entries a log search reports.
        m_param.time = m_logFrom;
        m_param.endTime = m_logTo;
        m_param.host = "127.0.0.1";
        m_param.mac = "00:11:22:33:44:55";
        // Each row is copied inside m_owner.add. Row state 1 marks a result row and 0 marks the
        // single closing row, as the log search tests check.
        m_param.onLogRow = [this](EVENTDATA* row, int state) {
            m_owner.add([&] {
                m_rows.push_back(*row);
                m_rowStates.push_back(state);
            });
        };
        m_param.onEvent = [this](EVENTDATA* e) { m_owner.add([&] { m_events.push_back(*e); }); };
        // Binds the first four cells to channels 0–3 of this site, whatever channelCount is.
        for (int c = 0; c < 4; ++c)
            m_cells.Show(c, m_site.get(), c);
        // Open starts the mode's connection. Nothing more happens until a test raises the fake's
        // callbacks.
        m_site->Open(&m_param);
        return *m_site;
    }

    // One recorded day: 2026-12-14 with the given recordings, listed as the last date.
    void recordedDay(int recordings = 1)
    {
        // days is indexed by day of month and holds that day's recording count. The last* fields
        // are what the fake answers to the last-date query.
        MONTH december;
        december.year = 2026;
        december.month = 12;
        december.days[14] = recordings;
        script().months = {december};
        script().lastYear = 2026;
        script().lastMonth = 12;
        script().lastDay = 14;
    }

    // Log-in, date list and the last day's map, as the library reports them in playback.
    void playbackReady()
    {
        // Order matters. The date list follows log-in and the day map follows the date list; the
        // playback tests check the loads after each of these notifies.
        fake().Notify(SEARCH, CB_PELVAR_CONNECT, 0);
        fake().Notify(SEARCH, CB_PELVAR_SEARCH_DATE, 0);
        fake().Notify(SEARCH, CB_PELVAR_SEARCH_REI, 0);
    }

    // Arguments of the most recent call of that name, or an empty vector when there was none, so
    // an expectation fails instead of indexing an empty log.
    std::vector<double> lastArgs(const std::string& name)
    {
        auto calls = fake().Calls(name);
        return calls.empty() ? std::vector<double>() : calls.back().args;
    }

    void frame(HANDLEKIND kind, int channel)
    {
        // Eight bytes with a 4x2 size and the key flag set. The content only has to reach the site
        // as one video frame.
        std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x65, 1, 2, 3};
        pelvar_frame_t f{};
        f.length = static_cast<int32_t>(bytes.size());
        f.data = bytes.data();
        f.width = 4;
        f.height = 2;
        f.key = 1;
        f.show = 1;
        // Frame time 10:20:30.400 on the fixture's day.
        pelvar_time_t t{2026, 12, 14, 10, 20, 30, 400};
        // A null audio unit makes this a video-only callback on the given handle and channel.
        fake().Frame(kind, channel, t, &f, nullptr);
    }

    std::shared_ptr<SOUNDLOG> m_sound;
    sitetest::CProbeFactory m_probes{false};
    CFakeScreenManager m_screen;
    sitetest::CELLTABLE m_cells;
    OWNER m_owner;
    OPENSITEPARAM m_param;
    std::vector<EVENTDATA> m_rows;
    std::vector<int> m_rowStates;
    std::vector<EVENTDATA> m_events;
    // Defaults cover the whole day in hhmmss, 0 to 235959.
    int m_logFrom = 0;
    int m_logTo = 235959;
    // Declared last, so it is destroyed first. The site holds pointers to m_screen, m_cells and
    // m_param.
    std::unique_ptr<CStatusSite> m_site;
};

// ---- construction, opening per mode, deletion
// -----------------------------------------------------

TEST_F(ZubraSiteTest, HandlesAreMadeAndDeletedInOrder)
{
    {
        // Constructing the site creates all three handles. The play handle is created with 777,
        // the client id the search handle reports.
        CMZubraSite site(SoundFactory(m_sound));
        EXPECT_EQ(site.typeId, 0u);
        const auto made = fake().Calls("play_new");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].args[0], 777.0) << "the play handle takes the search handle's client id";
        EXPECT_EQ(lastArgs("live_new"), (std::vector<double>{0, 0}));
        EXPECT_EQ(lastArgs("search_new"), (std::vector<double>{0}));
        // Clearing here leaves only the calls the destructor makes at the closing brace.
        fake().ClearCalls();
    }
    std::vector<std::string> deletes;
    for (const CALL& c : fake().Calls())
        if (c.name.find("_delete") != std::string::npos)
            deletes.push_back(c.name);
    // The destructor deletes the live handle, then the search handle, then the play handle.
    EXPECT_EQ(deletes, (std::vector<std::string>{"live_delete", "search_delete", "play_delete"}));

    ISite* made = nullptr;
    // A site built through the factory has type id 5, while one constructed directly has 0.
    ASSERT_TRUE(CreateSite(&made, SITETYPE_ZUBRA));
    std::unique_ptr<ISite> owned(made);
    EXPECT_EQ(owned->typeId, 5u);
    EXPECT_NE(dynamic_cast<CMZubraSite*>(owned.get()), nullptr);
}

TEST_F(ZubraSiteTest, EachModeStartsItsOwnConnection)
{
    // Each case lists every call Open makes in that mode, with its handle and in order. seen is
    // compared whole, so an extra call also fails.
    struct CASE
    {
        int mode;
        std::vector<std::pair<HANDLEKIND, std::string>> calls;
    };
    const std::vector<CASE> cases = {
        {SITEMODE_LIVE,
         {{LIVE, "set_login"},
          {LIVE, "set_cb"},
          {LIVE, "live_set_av_cb"},
          {LIVE, "live_set_event_cb"},
          {LIVE, "live_set_dec_mode"},
          {LIVE, "live_start"},
          {LIVE, "live_check_sd_info"}}},
        {SITEMODE_PLAYBACK,
         {{SEARCH, "set_login"},
          {SEARCH, "set_cb"},
          {SEARCH, "search_set_mode"},
          {SEARCH, "search_connect"},
          {PLAY, "play_set_dec_mode"},
          {PLAY, "set_cb"},
          {PLAY, "play_set_av_cb"},
          {PLAY, "play_set_event_cb"}}},
        {SITEMODE_LOGSEARCH,
         {{SEARCH, "set_login"},
          {SEARCH, "set_cb"},
          {SEARCH, "search_set_mode"},
          {SEARCH, "search_connect"}}},
        // No notify callback, and the show mask emptied before the start.
        {SITEMODE_EVENTS,
         {{LIVE, "set_login"},
          {LIVE, "live_set_event_cb"},
          {LIVE, "live_set_dec_mode"},
          {LIVE, "live_show"},
          {LIVE, "live_start"}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.mode);
        // Reset for each case. The ClearCalls after construction drops the handle creation,
        // leaving only this Open's calls.
        CState::Get().Reset();
        CMZubraSite site(SoundFactory(m_sound));
        fake().ClearCalls();
        OPENSITEPARAM p = sitetest::SimSiteParam(9000, 3, "A", 4, 0xF, c.mode, &m_owner);
        site.Open(&p);
        std::vector<std::pair<HANDLEKIND, std::string>> seen;
        for (const CALL& call : fake().Calls()) {
            if (call.name == "set_login") {
                // The log-in text joins host, user and password with '|'. The numeric arguments
                // are the port and a second value that is the same in every mode.
                EXPECT_EQ(call.text, "127.0.0.1|admin|1234");
                EXPECT_EQ(call.args, (std::vector<double>{9000, 20}));
            }
            if (call.name.find("dec_mode") != std::string::npos) {
                // Decode mode 1 on every handle in every mode.
                EXPECT_EQ(call.args[0], 1.0) << "the library never decodes for this site";
            }
            if (call.name == "search_set_mode") {
                // The playback search uses mode 0 and the log search mode 1.
                EXPECT_EQ(call.args[0], c.mode == SITEMODE_PLAYBACK ? 0.0 : 1.0);
            }
            if (call.name == "live_show") {
                // In events-only mode live_show gets an empty mask before live_start.
                EXPECT_EQ(call.args[0], 0.0);
            }
            seen.emplace_back(call.handle, call.name);
        }
        EXPECT_EQ(seen, c.calls);
        site.EndRead();
        site.Destroy();
    }
}

TEST_F(ZubraSiteTest, EndReadStopsTheModesConnection)
{
    // In live mode EndRead stops only the live handle.
    open(SITEMODE_LIVE);
    fake().ClearCalls();
    m_site->EndRead();
    EXPECT_EQ(fake().Calls("live_stop").size(), 1u);
    EXPECT_TRUE(fake().Calls("play_stop").empty());
    m_site->Destroy();

    // Reopening in playback: EndRead stops play and disconnects the search handle exactly once.
    open(SITEMODE_PLAYBACK);
    fake().ClearCalls();
    m_site->EndRead();
    EXPECT_TRUE(fake().Calls("live_stop").empty());
    // Only the presence of play_stop is required, unlike the single search_disconnect.
    EXPECT_FALSE(fake().Calls("play_stop").empty());
    EXPECT_EQ(fake().Calls("search_disconnect").size(), 1u);
}

// ---- log-in
// ----------------------------------------------------------------------------------------

TEST_F(ZubraSiteTest, FailedLoginReportsCodeSevenAndEndsTheWait)
{
    // Live mode hears the log-in result on the live handle and playback on the search handle, each
    // with its own status text.
    struct CASE
    {
        int mode;
        HANDLEKIND reporter;
        std::string text;
    };
    const std::vector<CASE> cases = {
        {SITEMODE_LIVE, LIVE, "Login Failed!! Invalid User Id or Password"},
        {SITEMODE_PLAYBACK, SEARCH, "Error  Login:Login Fail"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.mode);
        m_owner.status.clear();
        open(c.mode);
        EXPECT_FALSE(m_site->IsRequestDone());
        // A negative connect result fails the log-in.
        fake().Notify(c.reporter, CB_PELVAR_CONNECT, -1);
        ASSERT_EQ(m_owner.status.size(), 1u);
        // Status 7 carries the site key 77, the open mask 0xF and state 1.
        EXPECT_EQ(m_owner.status[0].code, 7);
        EXPECT_EQ(m_owner.status[0].text, c.text);
        EXPECT_EQ(m_owner.status[0].key, 77);
        EXPECT_EQ(m_owner.status[0].mask, 0xF);
        EXPECT_EQ(m_owner.status[0].state, 1);
        // The failure also marks the request done, so a waiting owner is released.
        EXPECT_TRUE(m_site->IsRequestDone());
        m_site->EndRead();
        m_site->Destroy();
        // Destroy, Init and Reopen leave the done flag set. Only SetRequestDone(false) clears it.
        m_site->Init(nullptr);
        m_site->Reopen();
        EXPECT_TRUE(m_site->IsRequestDone()) << "only the owner clears it";
        m_site->SetRequestDone(false);
        EXPECT_FALSE(m_site->IsRequestDone());
    }
}

TEST_F(ZubraSiteTest, StreamMasksComeFromTheStreamTableAndTheModel)
{
    struct CASE
    {
        std::string model;
        std::vector<double> masks;
        int variant;
    };
    // Table bytes 1,2,1,0 with mask 0x7: channels 0 and 2 have byte 1, giving 0x5; channel 1 has
    // byte 2, giving 0x2; channel 3 is outside the mask. Variant 1, which the two names differing
    // only in case both give, moves the byte-1 mask from the first slot to the third.
    const std::vector<CASE> cases = {
        {"ZR-0800", {0x5, 0x2, 0}, -1},
        {"ALDER-HD(C) DVR", {0x5, 0x2, 0}, 0},
        {"alder-hd(u) dvr", {0, 0x2, 0x5}, 1},
        {"Alder-HD(U) DVR", {0, 0x2, 0x5}, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.model);
        CState::Get().Reset();
        script().model = c.model;
        m_site.reset();
        m_site = std::make_unique<CStatusSite>(SoundFactory(m_sound));
        OPENSITEPARAM p = sitetest::SimSiteParam(9000, 3, "A", 4, 0x7, SITEMODE_LIVE, &m_owner);
        // Copied into the open parameters before Open. The masks are sent only after the live
        // log-in notify.
        const unsigned char table[4] = {1, 2, 1, 0};
        std::memcpy(p.streamTable, table, 4);
        m_site->Open(&p);
        fake().Notify(LIVE, CB_PELVAR_CONNECT, 0);
        EXPECT_EQ(lastArgs("live_show_ex"), c.masks);
        EXPECT_EQ(m_site->ModelVariant(), c.variant);
        // A stream change asks again, with the channel's new byte.
        m_site->changeStreamNum(2, 0);
        // Moving channel 0 to stream 2 recomputes the masks. Byte 1 is now only channel 2 (0x4),
        // byte 2 covers channels 0 and 1 (0x3), and the slot order is the same as before.
        EXPECT_EQ(m_site->GetStreamNum(0), 2);
        const std::vector<double> after =
            c.variant == 1 ? std::vector<double>{0, 0x3, 0x4} : std::vector<double>{0x4, 0x3, 0};
        EXPECT_EQ(lastArgs("live_show_ex"), after);
        m_site->EndRead();
        m_site->Destroy();
    }
}

TEST_F(ZubraSiteTest, PtzDriversMarkFramesOfChannelsWithPtz)
{
    // The fake reports a PTZ driver for channel 1 only. After log-in the site flags that channel's
    // frames and leaves channel 0 at 0.
    script().ptzDrivers = {{1, "PELCO-D"}};
    open(SITEMODE_LIVE);
    fake().Notify(LIVE, CB_PELVAR_CONNECT, 0);
    frame(LIVE, 0);
    frame(LIVE, 1);
    EXPECT_EQ(m_site->LastStatus(0), 0u);
    EXPECT_EQ(m_site->LastStatus(1), READVSTREAM::kStatusPtz);
}

// ---- PTZ, relays
// -----------------------------------------------------------------------------------

TEST_F(ZubraSiteTest, PtzCommandsMapToDeviceCodes)
{
    struct CASE
    {
        int command;
        int code; // -1: refused without a call
        int parameter;
    };
    // speed 3, preset 7
    const std::vector<CASE> cases = {
        {0, 0, 3},    {2, 1, 3},    {4, 2, 3},    {6, 3, 3},    {8, 10, 3},  {10, 11, 3},
        {12, 12, 3},  {14, 13, 3},  {24, 25, 7},  {32, 4, 3},   {34, 5, 3},  {36, 6, 3},
        {38, 7, 3},   {42, 8, 3},   {44, 9, 3},   {58, 23, 7},  {1, 100, 3}, {3, 100, 3},
        {13, 100, 3}, {25, 100, 3}, {45, 100, 3}, {57, 100, 3}, {16, -1, 0}, {23, -1, 0},
        {26, -1, 0},  {30, -1, 0},  {40, -1, 0},  {46, -1, 0},  {56, -1, 0}, {59, -1, 0},
        {-1, -1, 0},
    };
    // The call is PTZControl with channel 2, command, speed 3, preset 7 and 99. Listed even
    // commands map to device codes; 24 and 58 send preset 7, the others send speed 3. The listed
    // odd commands become code 100 with the speed. Every other command, and -1, returns false
    // without calling live_ptz.
    open(SITEMODE_LIVE);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.command);
        fake().ClearCalls();
        const bool sent = m_site->PTZControl(2, c.command, 3, 7, 99);
        const auto calls = fake().Calls("live_ptz");
        if (c.code < 0) {
            EXPECT_FALSE(sent);
            EXPECT_TRUE(calls.empty());
            continue;
        }
        EXPECT_TRUE(sent);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].handle, LIVE);
        // live_ptz arguments are the code, the channel, then the speed or the preset.
        EXPECT_EQ(calls[0].args, (std::vector<double>{double(c.code), 2, double(c.parameter)}));
    }
}

TEST_F(ZubraSiteTest, RefusedPtzIsReportedAsNotSent)
{
    open(SITEMODE_LIVE);
    for (int refusal : {-1, -2, -3}) {
        // Any negative library result makes PTZControl return false; 0 makes it true.
        script().ptzResult = refusal;
        EXPECT_FALSE(m_site->PTZControl(0, 0, 3, 0, 0)) << refusal;
    }
    script().ptzResult = 0;
    EXPECT_TRUE(m_site->PTZControl(0, 0, 3, 0, 0));
}

TEST_F(ZubraSiteTest, RelayChangesOneBitOfTheReadBackState)
{
    struct CASE
    {
        int channelCount;
        int state;
        int relay;
        int on;
        bool sent;
        uint32_t outputs;
        uint32_t bits;
    };
    // outputs is 0xF for four channels and all 32 bits for 32 or more. bits is the read-back state
    // with one relay bit changed: 0x5 with relay 1 on gives 0x7, relay 0 off gives 0x4, and relay
    // 2 on leaves 0x5. Relays outside 0..31 are refused with no call.
    const std::vector<CASE> cases = {
        {4, 0x5, 1, 1, true, 0xF, 0x7},
        {4, 0x5, 0, 0, true, 0xF, 0x4},
        {4, 0x5, 2, 1, true, 0xF, 0x5},
        {40, 0x0, 31, 1, true, 0xFFFFFFFFu, 0x80000000u},
        {32, 0x1, 0, 0, true, 0xFFFFFFFFu, 0x0},
        {4, 0x5, 32, 1, false, 0, 0},
        {4, 0x5, -1, 1, false, 0, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.channelCount * 100 + c.relay);
        CState::Get().Reset();
        script().alarmState = c.state;
        // A new site for each case so the channel count applies. ClearCalls then leaves only the
        // relay command.
        m_site.reset();
        open(SITEMODE_LIVE, 0xF, c.channelCount);
        fake().ClearCalls();
        EXPECT_EQ(m_site->SetAlarmOut(9, c.relay, c.on), c.sent);
        const auto calls = fake().Calls("live_alarm");
        if (!c.sent) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<double>{double(c.outputs), double(c.bits)}));
    }
    // No read-back, or a refused command: false.
    script().alarmStatusResult = -1;
    EXPECT_FALSE(m_site->SetAlarmOut(0, 0, 1));
    script().alarmStatusResult = 0;
    script().alarmResult = -1;
    EXPECT_FALSE(m_site->SetAlarmOut(0, 0, 1));
}

TEST_F(ZubraSiteTest, WithoutLiveHandleOperationsDoNothing)
{
    // The fake gives no live handle, so every live operation has to back out.
    script().noLiveHandle = true;
    open(SITEMODE_LIVE);
    EXPECT_EQ(m_site->LiveHandle(), nullptr);
    EXPECT_FALSE(m_site->PTZControl(0, 0, 3, 0, 0));
    EXPECT_FALSE(m_site->SetAlarmOut(0, 0, 1));
    EXPECT_TRUE(m_site->IsDisconnected());
    m_site->SetAudio(0xF, 0x1, 0, 0);
    // No recorded call may target LIVE, including the audio selection.
    for (const CALL& c : fake().Calls())
        EXPECT_NE(c.handle, LIVE) << c.name << " reached a handle that does not exist";
}

// ---- playback
// ----------------------------------------------------------------------------------------

TEST_F(ZubraSiteTest, PlaybackStartsFiveMinutesBeforeTheLatestRecordedMinute)
{
    struct CASE
    {
        const char* what;
        // Minutes are minutes of the day; position is seconds into the day.
        std::vector<std::pair<int, int>> channelEnds; // channel, last minute of the day
        int startMinute;                              // first recorded minute of every channel
        double position;
    };
    // One channel 600–630: the latest minute 630 minus five is 625, and 625*60 = 37500. The latest
    // end wins whichever channel holds it. A last minute of 2 minus five is below zero and starts
    // at 0, and no recording also starts at 0.
    const std::vector<CASE> cases = {
        {"one channel 10:00-10:30", {{0, 630}}, 600, 37500},
        {"the lower channel recorded longer", {{0, 630}, {1, 610}}, 600, 37500},
        {"the higher channel recorded longer", {{0, 610}, {1, 630}}, 600, 37500},
        {"a last minute before 00:05", {{0, 2}}, 0, 0},
        {"no recorded minute", {}, 0, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        CState::Get().Reset();
        recordedDay();
        for (const auto& end : c.channelEnds)
            script().day.Record(end.first, c.startMinute, end.second);
        m_site.reset();
        m_owner.timetables = m_owner.calendars = 0;
        open(SITEMODE_PLAYBACK);
        playbackReady();
        // The last day has one recording, so index 0 is loaded, and the owner gets one timetable
        // notice and one calendar notice.
        EXPECT_EQ(lastArgs("search_load_rei"), (std::vector<double>{2026, 12, 14, 0}));
        EXPECT_EQ(m_owner.timetables, 1);
        EXPECT_EQ(m_owner.calendars, 1);
        EXPECT_EQ(lastArgs("play_set_date"), (std::vector<double>{5000}));
        EXPECT_EQ(lastArgs("play_pos"), (std::vector<double>{c.position}));
        EXPECT_EQ(lastArgs("play_rate"), (std::vector<double>{1.0}));
        EXPECT_EQ(lastArgs("play_show_ex"), (std::vector<double>{0xF, 0}));
        // Playback then starts at rate 1 with all four channels shown on the play handle.
        EXPECT_EQ(fake().Calls("play_start").size(), 1u);
        // A second date list (the play handle's log-in) starts nothing more.
        fake().Notify(PLAY, CB_PELVAR_CONNECT, 0);
        // A later play-handle log-in plus a repeated date list must not load the day a second
        // time.
        fake().Notify(SEARCH, CB_PELVAR_SEARCH_DATE, 0);
        EXPECT_EQ(fake().Calls("search_load_rei").size(), 1u);
        m_site->EndRead();
        m_site->Destroy();
    }
}

TEST_F(ZubraSiteTest, LastRecordingOfTheLastDayIsLoaded)
{
    // Three recordings on the last day, so the load asks for index 2, the last one.
    recordedDay(3);
    open(SITEMODE_PLAYBACK);
    fake().Notify(SEARCH, CB_PELVAR_CONNECT, 0);
    fake().Notify(SEARCH, CB_PELVAR_SEARCH_DATE, 0);
    EXPECT_EQ(lastArgs("search_load_rei"), (std::vector<double>{2026, 12, 14, 2}));
}

TEST_F(ZubraSiteTest, TimetableMarksRecordedAndEventMinutes)
{
    recordedDay();
    script().day.Record(0, 600, 630);
    // The extra true marks channel 1's minutes 605–606 as event recording.
    script().day.Record(1, 605, 606, true);
    open(SITEMODE_PLAYBACK);
    playbackReady();
    TIMETABLEDATA table;
    m_site->GetTimetable(&table);
    // Recorded minutes read 2, including both ends 600 and 630. Event minutes read 8. Other
    // minutes and channels read 0.
    EXPECT_EQ(table.channelCount, 4);
    EXPECT_EQ(table.minutes[599][0], 0);
    EXPECT_EQ(table.minutes[600][0], 2);
    EXPECT_EQ(table.minutes[630][0], 2);
    EXPECT_EQ(table.minutes[631][0], 0);
    EXPECT_EQ(table.minutes[605][1], 8);
    EXPECT_EQ(table.minutes[607][1], 0);
    EXPECT_EQ(table.minutes[605][2], 0);
}

TEST_F(ZubraSiteTest, CalendarHoldsOnlyTheRequestedYear)
{
    MONTH december, january;
    december.year = 2025;
    december.month = 12;
    december.days[3] = 1;
    january.year = 2026;
    january.month = 1;
    january.days[5] = 2;
    script().months = {december, january};
    script().lastYear = 2026;
    script().lastMonth = 1;
    script().lastDay = 5;
    open(SITEMODE_PLAYBACK);
    fake().Notify(SEARCH, CB_PELVAR_CONNECT, 0);
    fake().Notify(SEARCH, CB_PELVAR_SEARCH_DATE, 0);

    // Layout: count bytes per hour, 24 hours per day, 31 days (744 hours) per month. With four
    // channels, channel 0 at hour 12 of day 5 of month 1 sits at 4*(12+96) = 432.
    auto hourByte = [](const std::vector<unsigned char>& block, int count, int month, int day,
                       int hour, int channel) {
        return block[size_t(channel + count * (hour + 24 * (day - 1) + 744 * (month - 1)))];
    };
    int count = 0, written = 0;
    // The first fill follows the last listed date's year, so only the month-1 entry is present.
    auto block = sitetest::readCalendar(*m_site, 0xEE, &count, &written);
    ASSERT_EQ(count, 4);
    ASSERT_EQ(written, 4);
    // Every hour and channel of a recorded day reads 2.
    for (int h : {0, 12, 23})
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(hourByte(block, 4, 1, 5, h, c), 2);
    EXPECT_EQ(hourByte(block, 4, 12, 3, 0, 0), 0) << "December 2025 is not in 2026";
    EXPECT_EQ(hourByte(block, 4, 1, 4, 0, 0), 0);

    m_owner.calendars = 0;
    // Asking for a date in the other year rebuilds the block for that year and notifies the owner
    // once.
    m_site->RequestCalendar(20251201);
    EXPECT_EQ(m_owner.calendars, 1);
    block = sitetest::readCalendar(*m_site, 0xEE, &count, &written);
    EXPECT_EQ(hourByte(block, 4, 12, 3, 5, 3), 2);
    EXPECT_EQ(hourByte(block, 4, 1, 5, 5, 3), 0);
}

TEST_F(ZubraSiteTest, GotoTimeStartsAtTheFirstRecordedMinuteAfterIt)
{
    struct CASE
    {
        int hour, minute, second;
        double position;
    };
    const std::vector<CASE> cases = {
        {9, 0, 0, 36000},    // before the recording: its first minute
        {10, 12, 30, 36750}, // inside it: the minute asked for
        {11, 0, 0, 37500},   // after it: five minutes before its end
    };
    // Two recordings, so each goto loads index 1, the last. 10:12:30 gives 612*60+30 = 36750.
    // 9:00, before the recording, gives 600*60 = 36000. 11:00, after it, gives (630-5)*60 = 37500.
    recordedDay(2);
    script().day.Record(0, 600, 630);
    open(SITEMODE_PLAYBACK);
    playbackReady();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.hour * 100 + c.minute);
        fake().ClearCalls();
        // The goto stops playback first and holds play_start until the day's answer arrives.
        m_site->RequestTimeGoto(2026, 12, 14, c.hour, c.minute, c.second);
        const auto calls = fake().Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].name, "play_stop");
        EXPECT_EQ(lastArgs("search_load_rei"), (std::vector<double>{2026, 12, 14, 1}));
        EXPECT_TRUE(fake().Calls("play_start").empty()) << "the day's answer starts playback";
        fake().Notify(SEARCH, CB_PELVAR_SEARCH_REI, 0);
        EXPECT_EQ(lastArgs("play_pos"), (std::vector<double>{c.position}));
        EXPECT_EQ(fake().Calls("play_start").size(), 1u);
    }
}

TEST_F(ZubraSiteTest, DayWithoutRecordingReportsNoDataUntilTheNextFrame)
{
    recordedDay();
    script().day.Record(0, 600, 630);
    open(SITEMODE_PLAYBACK);
    playbackReady();
    m_owner.status.clear();
    fake().ClearCalls();
    // The next day is not recorded in the listed month, so nothing is loaded. Playback resumes and
    // status 3 is raised.
    m_site->RequestTimeGoto(2026, 12, 15, 10, 0, 0);
    EXPECT_TRUE(fake().Calls("search_load_rei").empty());
    EXPECT_EQ(fake().Calls("play_start").size(), 1u) << "playback goes on where it was";
    ASSERT_EQ(m_owner.status.size(), 1u);
    EXPECT_EQ(m_owner.status[0].code, 3);
    EXPECT_EQ(m_owner.status[0].text, "Error  Stream:No Data");
    // Two frames bring only one more status. The first frame clears it with code 0 and empty text;
    // the second reports nothing.
    frame(PLAY, 0);
    frame(PLAY, 0);
    ASSERT_EQ(m_owner.status.size(), 2u);
    EXPECT_EQ(m_owner.status[1].code, 0);
    EXPECT_EQ(m_owner.status[1].text, "");

    // A month that is not listed: playback goes on, nothing reported.
    fake().ClearCalls();
    // An unlisted month resumes playback without any status.
    m_site->RequestTimeGoto(2026, 11, 2, 10, 0, 0);
    EXPECT_EQ(fake().Calls("play_start").size(), 1u);
    EXPECT_EQ(m_owner.status.size(), 2u);
}

TEST_F(ZubraSiteTest, FirstAndLastRecordGoToTheirDays)
{
    MONTH november, december;
    november.year = 2026;
    november.month = 11;
    november.days[7] = 1;
    november.days[20] = 1;
    december.year = 2026;
    december.month = 12;
    december.days[2] = 1;
    december.days[9] = 4;
    script().months = {november, december};
    script().lastYear = 2026;
    script().lastMonth = 12;
    script().lastDay = 9;
    script().day.Record(0, 600, 630);
    open(SITEMODE_PLAYBACK);
    playbackReady();

    fake().ClearCalls();
    // Returns the earliest listed day as yyyymmdd and loads its first recording, which plays from
    // position 0.
    EXPECT_EQ(m_site->GotoFirstRecord(), 20261107);
    EXPECT_EQ(lastArgs("search_load_rei"), (std::vector<double>{2026, 11, 7, 0}));
    fake().Notify(SEARCH, CB_PELVAR_SEARCH_REI, 0);
    EXPECT_EQ(lastArgs("play_pos"), (std::vector<double>{0}));

    fake().ClearCalls();
    // Uses the scripted last date and loads its last of four recordings, index 3. It starts at
    // 37500, as on opening.
    EXPECT_EQ(m_site->GotoLastRecord(), 20261209);
    EXPECT_EQ(lastArgs("search_load_rei"), (std::vector<double>{2026, 12, 9, 3}));
    fake().Notify(SEARCH, CB_PELVAR_SEARCH_REI, 0);
    EXPECT_EQ(lastArgs("play_pos"), (std::vector<double>{37500}));

    // A failed last-date query makes GotoLastRecord return 0.
    script().lastDateFails = true;
    EXPECT_EQ(m_site->GotoLastRecord(), 0);
}

TEST_F(ZubraSiteTest, SpeedsSendTheirRatesAndDirections)
{
    struct CASE
    {
        int index;
        double rate;
        int direction;
    };
    // Index 7 is rate 0 with direction 4. Lower indexes play backward (direction 1) and higher
    // ones forward (0), with rates doubling from 1 to 64 either way.
    const std::vector<CASE> cases = {
        {0, -64, 1}, {1, -32, 1}, {2, -16, 1}, {3, -8, 1},  {4, -4, 1},
        {5, -2, 1},  {6, -1, 1},  {7, 0, 4},   {8, 1, 0},   {9, 2, 0},
        {10, 4, 0},  {11, 8, 0},  {12, 16, 0}, {13, 32, 0}, {14, 64, 0},
    };
    open(SITEMODE_PLAYBACK);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.index);
        fake().ClearCalls();
        m_site->SetPlaySpeed(c.index);
        EXPECT_EQ(lastArgs("play_rate"), (std::vector<double>{c.rate}));
        int direction = -1, speed = -1;
        m_site->GetPlayDirection(&direction);
        m_site->GetPlaySpeed(&speed);
        EXPECT_EQ(direction, c.direction);
        EXPECT_EQ(speed, c.index);
        // The speed index is also handed to channel 0's decode item.
        EXPECT_EQ(m_probes.Item(0)->Speed(), c.index);
    }
    // Out-of-range indexes send nothing and keep the last valid index, 14.
    for (int bad : {-1, 15, 100}) {
        fake().ClearCalls();
        m_site->SetPlaySpeed(bad);
        EXPECT_TRUE(fake().Calls("play_rate").empty());
        int speed = -1;
        m_site->GetPlaySpeed(&speed);
        EXPECT_EQ(speed, 14);
    }
    fake().ClearCalls();
    // Pause, backward and forward send rates 0, -1 and 1. Steps send 1 forward and 0 backward.
    m_site->Pause();
    EXPECT_EQ(lastArgs("play_rate"), (std::vector<double>{0.0}));
    m_site->PlayBackward();
    EXPECT_EQ(lastArgs("play_rate"), (std::vector<double>{-1.0}));
    m_site->PlayForward();
    EXPECT_EQ(lastArgs("play_rate"), (std::vector<double>{1.0}));
    m_site->StepForward();
    EXPECT_EQ(lastArgs("play_step"), (std::vector<double>{1}));
    m_site->StepBackward();
    EXPECT_EQ(lastArgs("play_step"), (std::vector<double>{0}));
}

// ---- log search
// --------------------------------------------------------------------------------------

pelvar_search_list_t entry(int type, int channel, int hour, int minute, int second)
{
    // Zeroed first, so any field not set here reads 0.
    pelvar_search_list_t e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.channel = channel;
    e.year = 2026;
    e.month = 12;
    e.day = 14;
    e.hour = hour;
    e.minute = minute;
    e.second = second;
    return e;
}

TEST_F(ZubraSiteTest, LogSearchReportsEveryRecordingThenOneEnd)
{
    struct CASE
    {
        int recordings;
        int reiCallbacks; // day answers the library gives
    };
    const std::vector<CASE> cases = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.recordings);
        CState::Get().Reset();
        recordedDay(c.recordings);
        // With zero recordings the day's count is forced to 0, so no recording is ever loaded.
        if (c.recordings == 0)
            script().months[0].days[14] = 0;
        // Of the nine entries, those at 07:59:59 and 23:59:59 lie outside the 08:00:00–12:00:00
        // window.
        script().list = {entry(0, 0, 8, 0, 0),  entry(1, 1, 9, 0, 0),    entry(7, 1, 9, 30, 0),
                         entry(2, 2, 10, 0, 0), entry(3, 3, 11, 0, 0),   entry(5, 0, 11, 1, 0),
                         entry(4, 1, 12, 0, 0), entry(2, 2, 23, 59, 59), entry(0, 0, 7, 59, 59)};
        m_rows.clear();
        m_rowStates.clear();
        m_site.reset();
        m_logFrom = 80000; // the owner's window
        m_logTo = 120000;
        open(SITEMODE_LOGSEARCH);
        fake().ClearCalls();
        // After log-in the type filter is set to -1 in all five fields.
        fake().Notify(SEARCH, CB_PELVAR_CONNECT, 0);
        EXPECT_EQ(lastArgs("search_set_filter_type"), (std::vector<double>{-1, -1, -1, -1, -1}));
        fake().Notify(SEARCH, CB_PELVAR_SEARCH_DATE, 0);
        // The site loads recording n, waits for its answer, then asks for n+1.
        for (int n = 0; n < c.reiCallbacks; ++n) {
            EXPECT_EQ(lastArgs("search_load_rei"), (std::vector<double>{2026, 12, 14, double(n)}));
            fake().Notify(SEARCH, CB_PELVAR_SEARCH_REI, 0);
        }
        EXPECT_EQ(fake().Calls("search_load_rei").size(), size_t(c.reiCallbacks));
        const std::vector<int> codes = {0x8000, 0x4, 0x1, 0x40, 0x10};
        // Five rows per recording plus one end row, so three recordings give 16 rows.
        ASSERT_EQ(m_rows.size(), size_t(c.recordings * 5 + 1));
        for (int n = 0; n < c.recordings; ++n) {
            for (int i = 0; i < 5; ++i) {
                const EVENTDATA& row = m_rows[size_t(n * 5 + i)];
                EXPECT_EQ(row.eventType, codes[size_t(i)]);
                EXPECT_EQ(row.siteId, 77);
                EXPECT_EQ(row.date, kDate);
                EXPECT_EQ(row.host, "127.0.0.1");
                // Unlike live events, log rows carry no site name.
                EXPECT_TRUE(row.siteName.empty());
                EXPECT_EQ(m_rowStates[size_t(n * 5 + i)], 1);
            }
            // The fifth row is the 12:00:00 entry, so the window's end is inclusive.
            EXPECT_EQ(m_rows[size_t(n * 5 + 4)].time, 120000);
        }
        // The closing row is a default EVENTDATA with state 0, and it is the only row with state
        // 0.
        EXPECT_EQ(m_rowStates.back(), 0);
        EXPECT_EQ(m_rows.back(), EVENTDATA());
        EXPECT_EQ(std::count(m_rowStates.begin(), m_rowStates.end(), 0), 1);
    }
}

TEST_F(ZubraSiteTest, LogSearchWithRefusedLoadStillEndsTheList)
{
    recordedDay(2);
    // Even when every load is refused, the end row still comes, so the owner's list finishes.
    script().loadReiResult = -1;
    open(SITEMODE_LOGSEARCH);
    fake().Notify(SEARCH, CB_PELVAR_CONNECT, 0);
    fake().Notify(SEARCH, CB_PELVAR_SEARCH_DATE, 0);
    ASSERT_EQ(m_rowStates, (std::vector<int>{0}));
}

// ---- events and status bits ------------------------------------------------------------------

TEST_F(ZubraSiteTest, EventsBecomeCodesAndStateBits)
{
    struct CASE
    {
        int type;
        const char* text;
        unsigned code; // 0: nothing
        unsigned stateAfter;
    };
    // One sequence on channel 2; the state word carries over from row to row.
    const std::vector<CASE> cases = {
        {1, "1", 0x4, 0x4},         {2, "1", 0x1, 0x5},    {1, "0", 0x8, 0x1},
        {8, "1", 0x4, 0x5},         {8, "0", 0x8, 0x1},    {2, "0", 0x2, 0x0},
        {4, "1", 0x80, 0x80},       {4, "0", 0x100, 0x0},  {5, "1", 0x10, 0x10},
        {5, "0", 0x20, 0x0},        {5, "2", 0x10, 0x10},  {5, "3", 0, 0x10},
        {3, "CARD 42", 0x40, 0x10}, {6, "x", 0x200, 0x10}, {10, "", 0x80000000u, 0x10},
        {7, "1", 0, 0x10},          {9, "1", 0, 0x10},     {1, "2", 0, 0x10},
        {2, "", 0, 0x10},
    };
    // Reading the table: types 1 and 8 set and clear bit 0x4 with codes 0x4 and 0x8. Type 2 does
    // the same for 0x1 with codes 0x1 and 0x2, and type 4 for 0x80 with 0x80 and 0x100. Type 5
    // with "1" or "2" sets 0x10, with "0" clears it (code 0x20), and with "3" does nothing. Types
    // 3, 6 and 10 report without touching the state. Types 7 and 9, and the listed texts "2" and
    // "", report nothing.
    open(SITEMODE_LIVE);
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + c.text);
        m_events.clear();
        pelvar_time_t t{2026, 12, 14, 10, 20, 30, 0};
        fake().Event(LIVE, t, c.type, 2, c.text);
        if (c.code == 0) {
            EXPECT_TRUE(m_events.empty());
        } else {
            ASSERT_EQ(m_events.size(), 1u);
            EXPECT_EQ(unsigned(m_events[0].eventType), c.code);
            EXPECT_EQ(m_events[0].eventChannel, 2);
            EXPECT_EQ(m_events[0].date, kDate);
            // Event time 10:20:30 becomes 102030 in hhmmss, and the millisecond field is dropped.
            EXPECT_EQ(m_events[0].time, 102030);
            EXPECT_EQ(m_events[0].siteId, 77);
            EXPECT_EQ(m_events[0].host, "127.0.0.1");
            EXPECT_EQ(m_events[0].siteName, "Yard");
            EXPECT_EQ(m_events[0].mac, "00:11:22:33:44:55");
        }
        EXPECT_EQ(m_site->ChannelEventState(2), c.stateAfter);
    }
    // A channel beyond the state words: reported, no state kept.
    m_events.clear();
    // Channel 40 lies past the per-channel state words, yet the event is still reported.
    fake().Event(LIVE, pelvar_time_t{2026, 12, 14, 1, 2, 3, 0}, 1, 40, "1");
    EXPECT_EQ(m_events.size(), 1u);
}

TEST_F(ZubraSiteTest, NextFrameCarriesTheChannelsEventState)
{
    open(SITEMODE_LIVE);
    const pelvar_time_t t{2026, 12, 14, 10, 0, 0, 0};
    fake().Event(LIVE, t, 1, 2, "1");
    fake().Event(LIVE, t, 2, 2, "1");
    frame(LIVE, 2);
    // 0x5 is bits 0x4 and 0x1 from the two raised events. Channel 1 had no events, so it reads 0.
    EXPECT_EQ(m_site->LastStatus(2), 0x5u);
    frame(LIVE, 1);
    EXPECT_EQ(m_site->LastStatus(1), 0x0u);
    fake().Event(LIVE, t, 1, 2, "0");
    frame(LIVE, 2);
    EXPECT_EQ(m_site->LastStatus(2), 0x1u);
    fake().Event(LIVE, t, 4, 2, "1");
    fake().Event(LIVE, t, 5, 2, "2");
    frame(LIVE, 2);
    // After 0x4 is cleared, raising 0x80 and 0x10 gives 0x1|0x10|0x80 = 0x91.
    EXPECT_EQ(m_site->LastStatus(2), 0x91u);
}

TEST_F(ZubraSiteTest, EventsOnlySiteReportsEventsWithoutNotify)
{
    open(SITEMODE_EVENTS);
    // Events-only mode registers the event callback but no notify callback.
    EXPECT_FALSE(fake().HasNotify(LIVE));
    ASSERT_TRUE(fake().HasEvent(LIVE));
    fake().Event(LIVE, pelvar_time_t{2026, 12, 14, 10, 0, 0, 0}, 2, 0, "1");
    ASSERT_EQ(m_events.size(), 1u);
    // Type 2 with "1" gives code 0x1, as in live mode.
    EXPECT_EQ(m_events[0].eventType, 0x1);
    // Its connection outlives EndRead: only deleting the site ends it.
    fake().ClearCalls();
    m_site->EndRead();
    EXPECT_TRUE(fake().Calls("live_stop").empty());
}

// ---- audio
// -------------------------------------------------------------------------------------------

TEST_F(ZubraSiteTest, SelectedAudioIsWrittenToTheWaveOutput)
{
    open(SITEMODE_LIVE);
    EXPECT_FALSE(m_site->IsAudioThreadRunning()) << "PCM goes straight to the output";
    std::vector<int16_t> pcm(400);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(i * 37 - 5000);
    // 400 16-bit samples make 800 bytes per unit at 8000 Hz.
    pelvar_audio_t unit{1, 8000, static_cast<int32_t>(pcm.size() * 2), pcm.data()};
    const pelvar_time_t t{2026, 12, 14, 10, 0, 0, 0};

    // Before audio is selected: the output opens at the unit's rate, nothing plays.
    fake().Frame(LIVE, 0, t, nullptr, &unit);
    // The first unit opens the output at its rate even before any audio is selected, but plays
    // nothing.
    EXPECT_EQ(m_sound->opens, 1);
    EXPECT_EQ(m_sound->rate, 8000);
    EXPECT_EQ(m_sound->Played(), 0u);

    fake().ClearCalls();
    // Selecting 0x2 sends 1 to live_audio and sends the stream masks again.
    m_site->SetAudio(0xF, 0x2, 0, 0);
    EXPECT_EQ(lastArgs("live_audio"), (std::vector<double>{1}));
    EXPECT_FALSE(fake().Calls("live_show_ex").empty());
    fake().Frame(LIVE, 0, t, nullptr, &unit);
    fake().Frame(LIVE, 0, t, nullptr, &unit);
    // Two units after selection give 2*800 = 1600 bytes, which is 400*4, and the first unit's
    // bytes come out unchanged.
    ASSERT_EQ(m_sound->Played(), pcm.size() * 4);
    EXPECT_EQ(std::memcmp(m_sound->played.data(), pcm.data(), pcm.size() * 2), 0);
    EXPECT_EQ(m_sound->opens, 1) << "opened once per site";

    // An empty selection sends -1, and later units are dropped.
    m_site->SetAudio(0xF, 0, 0, 0);
    EXPECT_EQ(lastArgs("live_audio"), (std::vector<double>{-1}));
    fake().Frame(LIVE, 0, t, nullptr, &unit);
    EXPECT_EQ(m_sound->Played(), pcm.size() * 4);
}

TEST_F(ZubraSiteTest, NoSoundDeviceLeavesTheSiteSilent)
{
    // The output refuses to open. It is tried once across three units and nothing plays, while the
    // playback selection 0x1 still sends 0 to play_audio.
    m_sound->openResult = false;
    open(SITEMODE_PLAYBACK);
    m_site->SetAudio(0xF, 0x1, kDate, 100000);
    EXPECT_EQ(lastArgs("play_audio"), (std::vector<double>{0}));
    std::vector<int16_t> pcm(160, 1000);
    pelvar_audio_t unit{1, 8000, 320, pcm.data()};
    for (int i = 0; i < 3; ++i)
        fake().Frame(PLAY, 0, pelvar_time_t{2026, 12, 14, 10, 0, 0, 0}, nullptr, &unit);
    EXPECT_EQ(m_sound->opens, 1) << "tried once";
    EXPECT_EQ(m_sound->Played(), 0u);
}

// ---- channels
// ----------------------------------------------------------------------------------------

TEST_F(ZubraSiteTest, ClosedChannelKeepsItsStreamAndDropsItsFrames)
{
    // Mask 0x3 opens two channels, and the site stays busy until both are closed.
    open(SITEMODE_LIVE, 0x3);
    fake().Notify(LIVE, CB_PELVAR_CONNECT, 0);
    EXPECT_FALSE(m_site->IsIdle());
    fake().ClearCalls();
    // Closing drops the channel's decoder without resending the stream masks. Frames that still
    // arrive for it do not make the site idle.
    m_site->CloseChannel(0);
    EXPECT_TRUE(fake().Calls("live_show_ex").empty()) << "the recorder keeps sending it";
    EXPECT_FALSE(m_site->HasDecoder(0));
    frame(LIVE, 0);
    EXPECT_FALSE(m_site->IsIdle());
    m_site->CloseChannel(1);
    EXPECT_TRUE(m_site->IsIdle());
}

TEST_F(ZubraSiteTest, DisconnectionFollowsTheModesHandle)
{
    open(SITEMODE_LIVE);
    // IsDisconnected asks the fake about the mode's handle on each call: the live handle in live
    // mode, the search handle in playback.
    script().connected = 1;
    EXPECT_FALSE(m_site->IsDisconnected());
    EXPECT_EQ(fake().Calls("connected").back().handle, LIVE);
    script().connected = 0;
    EXPECT_TRUE(m_site->IsDisconnected());
    open(SITEMODE_PLAYBACK);
    // The new playback site reads as disconnected while the scripted flag is still 0.
    EXPECT_TRUE(m_site->IsDisconnected());
    EXPECT_EQ(fake().Calls("connected").back().handle, SEARCH);
}

} // namespace
