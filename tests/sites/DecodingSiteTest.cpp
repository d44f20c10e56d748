/*
 * Exercises the shared decoding-site behaviour through a bare site wired to probe decoders, a fake
 * screen manager and a cell table. It covers the default records, the speed table, the site
 * factory, routing video frames to cells, the playback clock and commands, the audio queue, the
 * time and calendar maps, recording marks and shutdown. Most tests open a site through the
 * fixture's open, which hands the site the probe factory, screen and cell list before Open, so
 * that Open makes one decoder per channel of the mask. Table-driven tests build a FRESHSITE per
 * row, so no decoder, picture or clock carries over from one row to the next.
 */
#include "sites/DecodingSite.h"
#include "sites/H264FileSite.h"
#include "sites/HarloSite.h"
#include "sites/HikvisionSite.h"
#include "sites/ISite.h"
#include "sites/PinetronSite.h"
#include "sites/TvtSite.h"
#include "sites/ZubraSite.h"

#include "media/DecodePacing.h"
#include "sites/SiteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <string>
#include <vector>

using namespace sitetest;
namespace pt = boost::posix_time;

namespace {

// A site of its own for one row of a table: decoders for the channels of the mask.
struct FRESHSITE
{
    // showChannels: cell n shows channel n of the mask.
    explicit FRESHSITE(std::uint32_t mask, bool showChannels = false)
    {
        // The factory, screen and cell list must be in place before Open, because the tests expect
        // Open to make the decoders for the mask. Unlike the fixture's open, this path does not
        // call Init first.
        site.SetDecodeItemFactory(probes.Factory());
        site.SetScreenManager(&screen);
        site.SetScreenList(&cells.list, &cells.lock);
        OPENSITEPARAM param;
        param.channelMask = mask;
        site.Open(&param);
        // Cell n shows channel n; for example, mask 0x5 puts channel 0 in cell 0 and channel 2 in
        // cell 2, and channels outside the mask get no cell.
        for (int n = 0; showChannels && n < 32; ++n)
            if ((mask >> n) & 1u)
                cells.Show(n, &site, n);
    }
    // Shows one frame stamped with the date and time, then waits for it as the next picture.
    // Passing the screen's current picture count as the index makes each repeated call wait for
    // exactly one more picture.
    void ShowFrame(int date, int time)
    {
        showFrame(site, probes, screen, screen.Pictures().size(), date, time);
    }
    CProbeFactory probes;
    CFakeScreenManager screen;
    CELLTABLE cells;
    CBareSite site; // last: stopped before the rest goes
};

// One probe factory, one marking screen and one cell table are shared by every site a test opens,
// and probes.Item(n) is the decoder made for channel n.
class DecodingSiteTest : public ::testing::Test
{
protected:
    // Init runs before the screen and cell list are handed over, and then Open gets the mask and
    // mode. Any audio frame the site delivers goes to onAudio, which AudioSiteTest overrides; mode
    // defaults to live.
    void open(CBareSite& site, std::uint32_t mask, int mode = SITEMODE_LIVE)
    {
        site.SetDecodeItemFactory(probes.Factory());
        site.Init(nullptr);
        site.SetScreenManager(&screen);
        site.SetScreenList(&cells.list, &cells.lock);
        OPENSITEPARAM param;
        param.channelMask = mask;
        param.mode = mode;
        param.onAudioData = [this](_AUDIODATA* a) { onAudio(a); };
        site.Open(&param);
    }

    // Drops audio by default, so tests that never look at audio do not block the site's audio
    // thread.
    virtual void onAudio(_AUDIODATA*) {}

    CProbeFactory probes;
    CMarkScreenManager screen;
    CELLTABLE cells;
};

// ---- records --------------------------------------------------------------------------------

TEST(SiteRecordsTest, OpenRecordStartsWithEmptyStringsNoAudioAndEveryCellIndexUnset)
{
    OPENSITEPARAM p;
    EXPECT_EQ(p.audioMask, 0u);
    EXPECT_EQ(p.gotoFlag, 0);
    EXPECT_TRUE(p.name.empty() && p.host.empty() && p.mac.empty() && p.userId.empty() &&
                p.password.empty() && p.userIdBase64.empty() && p.passwordBase64.empty());
    for (int i : p.cellIndex)
        ASSERT_EQ(i, -1);
    EXPECT_FALSE(p.onTimetableReady || p.onNetworkStatus || p.onCalendarReady || p.onAudioData ||
                 p.onLogRow || p.onEvent || p.onErrorMessage);
    // Changing the copy's password must leave the original empty, which shows the strings are held
    // by value and not shared between copies.
    OPENSITEPARAM copy = p;
    copy.password = "secret";
    EXPECT_TRUE(p.password.empty()) << "a copy shares nothing";
}

TEST(SiteRecordsTest, SpeedTableAndDirections)
{
    // Index 7 is the pause (multiplier 0). Lower indices play backward at powers of two up to 64x,
    // and higher ones play forward. The direction is 0 for forward, 1 for backward and 4 for
    // paused; for example, index 9 gives 2x with direction 0.
    const int expected[15] = {-64, -32, -16, -8, -4, -2, -1, 0, 1, 2, 4, 8, 16, 32, 64};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(PlaySpeedMultiplier(i), expected[i]) << i;
        EXPECT_EQ(PlayDirectionOfSpeed(i), i > 7 ? 0 : i < 7 ? 1 : 4) << i;
    }
}

TEST(SiteRecordsTest, CellResetKeepsSiteCaptionAndScreenNumber)
{
    CBareSite site;
    CELLINFO cell(17);
    cell.channel = 3;
    cell.channelName = "Door";
    cell.siteName = "Depot";
    cell.site = &site;
    cell.siteId = 9;
    cell.channelId = 44;
    cell.brightness = 10;
    cell.contrast = 20;
    cell.hue = 30;
    cell.saturation = 40;
    cell.deinterlace = 1;
    cell.stream = 2;
    cell.ptzMode = true;
    cell.ptzEnabled = false;
    cell.ptzCapable = true;
    // reset clears the channel, the ids, the name, the site pointer, the deinterlace flag, the
    // stream and the PTZ flags. The four picture settings come back summing to 200, PTZ is enabled
    // but not capable, and the site name and the screen number given to the constructor (17) are
    // kept.
    cell.reset();
    EXPECT_EQ(cell.channel, -1);
    EXPECT_EQ(cell.siteId, -1);
    EXPECT_EQ(cell.channelId, -1);
    EXPECT_TRUE(cell.channelName.empty());
    EXPECT_EQ(cell.site, nullptr);
    EXPECT_EQ(cell.brightness + cell.contrast + cell.hue + cell.saturation, 200);
    EXPECT_EQ(cell.deinterlace, 0);
    EXPECT_EQ(cell.stream, 0);
    EXPECT_FALSE(cell.ptzMode);
    EXPECT_TRUE(cell.ptzEnabled);
    EXPECT_FALSE(cell.ptzCapable);
    EXPECT_EQ(cell.siteName, "Depot");
    EXPECT_EQ(cell.screenId, 17);
}

TEST(SiteFactoryTest, BuildsOnlyTheFamiliesOfThisBuild)
{
    // Types 0 to 5 must each build a site whose typeId equals the type and whose class matches
    // that family. Type 6 and the largest unsigned value must build nothing.
    struct CASE
    {
        unsigned int type;
        bool built;
    } cases[] = {{0, true}, {1, true}, {2, true},  {3, true},
                 {4, true}, {5, true}, {6, false}, {0xFFFFFFFFu, false}};
    for (const CASE& c : cases) {
        // A non-null marker that is only compared, never dereferenced, shows whether CreateSite
        // wrote to out on a refused type.
        ISite* marker = reinterpret_cast<ISite*>(0x1);
        ISite* out = marker;
        EXPECT_EQ(CreateSite(&out, c.type), c.built) << c.type;
        if (!c.built) {
            EXPECT_EQ(out, marker) << c.type;
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->typeId, c.type);
        if (c.type == SITETYPE_H264FILE) {
            EXPECT_NE(dynamic_cast<CH264FileSite*>(out), nullptr);
        } else if (c.type == SITETYPE_HARLO) {
            EXPECT_NE(dynamic_cast<CHarloSite*>(out), nullptr);
        } else if (c.type == SITETYPE_ZUBRA) {
            EXPECT_NE(dynamic_cast<CMZubraSite*>(out), nullptr);
        } else if (c.type == SITETYPE_HIKVISION) {
            EXPECT_NE(dynamic_cast<CHikvisionSite*>(out), nullptr);
        } else if (c.type == SITETYPE_TVT) {
            EXPECT_NE(dynamic_cast<CTvtSite*>(out), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<CPinetronSite*>(out), nullptr);
        }
        delete out;
    }
    // A null output pointer is refused instead of being written through.
    EXPECT_FALSE(CreateSite(nullptr, 1));
}

// ---- routing --------------------------------------------------------------------------------

TEST_F(DecodingSiteTest, FrameReachesOnlyTheFirstCellOfThisSiteAndChannelWithItsCaptions)
{
    // Cell 0 shows channel 1 of another site, and cells 5 and 9 both show channel 1 of this site.
    // Only cell 5, the first of them, gets the picture, and it carries that cell's two captions.
    CBareSite site, other;
    open(site, 0x3);
    cells.Show(0, &other, 1, "Other", "OtherSite"); // same channel, another site
    cells.Show(5, &site, 1, "Gate", "Depot");
    cells.Show(9, &site, 1, "Gate again", "Depot"); // second cell of the same channel

    SOURCEFRAME f(1, 0x51);
    site.OnVideoFrame(&f.frame);
    EXPECT_EQ(probes.Item(1)->pushes, 1);
    EXPECT_EQ(probes.Item(0)->pushes, 0);
    // The frame's ownership flag must still be 0 after the call.
    EXPECT_EQ(f.frame.ownsData, 0) << "the source keeps its frame";
    ASSERT_EQ(screen.WaitPictures(1), 1u);
    const auto pictures = screen.Pictures();
    EXPECT_EQ(pictures[0].fields.screen, 5);
    EXPECT_EQ(pictures[0].caption1, "Gate");
    EXPECT_EQ(pictures[0].caption2, "Depot");
    // The first pixel carries the frame's fill byte 0x51, which ties the picture to this frame.
    EXPECT_EQ(pictures[0].pixels.at(0), 0x51);
}

TEST_F(DecodingSiteTest, UnroutableFramesAreFreedAndReachNoDecoder)
{
    struct CASE
    {
        const char* what;
        int frameChannel;
        bool otherSiteCell; // the only cell showing the channel is another site's
        bool noCell;
        bool ended;
    } cases[] = {
        {"another site's cell", 1, true, false, false}, {"no cell", 1, false, true, false},
        {"no decoder", 2, false, false, false},         {"ended site", 1, false, false, true},
        {"channel 32", 32, false, false, false},        {"channel 127", 127, false, false, false},
        {"negative channel", -1, false, false, false},
    };
    size_t pictures = 0;
    // Every row builds a site with decoders for channels 0 and 1 only, so the rows cannot disturb
    // one another.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        FRESHSITE fresh(0x3); // channels 0 and 1
        CBareSite& site = fresh.site;
        CBareSite other;
        CProbeFactory& localProbes = fresh.probes;
        CELLTABLE& localCells = fresh.cells;
        // The channel is shown in one of three ways: by one cell of another site, by no cell at
        // all, or by all 64 cells on this very site.
        if (c.otherSiteCell)
            localCells.Show(3, &other, c.frameChannel);
        else if (!c.noCell)
            for (int cell = 0; cell < 64; ++cell)
                localCells.Show(cell, &site, c.frameChannel);
        if (c.ended)
            site.EndRead();
        // Channel 2 has no decoder under mask 0x3, channels 32 and 127 lie past the 32-bit mask,
        // and -1 lies below it. The ended site drops even a frame for a channel it shows.
        SOURCEFRAME f(c.frameChannel, 0x33);
        site.OnVideoFrame(&f.frame);
        // Neither decoder may receive a push, and pictures are summed over every row and checked
        // only once after the loop.
        EXPECT_EQ(fresh.probes.Item(0)->pushes + localProbes.Item(1)->pushes, 0);
        pictures += fresh.screen.Pictures().size();
    }
    EXPECT_EQ(pictures, 0u);
}

TEST_F(DecodingSiteTest, ClosedChannelStopsReceivingAndOthersGoOn)
{
    CBareSite site;
    open(site, 0x3);
    cells.Show(0, &site, 0);
    cells.Show(1, &site, 1);
    // After CloseChannel the decoder is gone. The channel 1 frame is sent first to show it is
    // dropped, and the channel 0 frame must still land in cell 0.
    site.CloseChannel(1);
    EXPECT_FALSE(site.HasDecoder(1));
    SOURCEFRAME f0(0, 1), f1(1, 2);
    site.OnVideoFrame(&f1.frame);
    site.OnVideoFrame(&f0.frame);
    EXPECT_EQ(probes.Item(0)->pushes, 1);
    ASSERT_EQ(screen.WaitPictures(1), 1u);
    EXPECT_EQ(screen.Pictures()[0].fields.screen, 0);
}

TEST_F(DecodingSiteTest, DecodersStartWithTheSitesModeDirectionAndSpeed)
{
    CBareSite site;
    // Mask 0x5 makes decoders for channels 0 and 2 only, and playback mode starts them at speed
    // index 8, which is 1x forward.
    open(site, 0x5, SITEMODE_PLAYBACK);
    EXPECT_EQ(probes.Made(), 2);
    for (int channel : {0, 2}) {
        EXPECT_EQ(probes.Item(channel)->Speed(), 8);
        EXPECT_EQ(probes.Item(channel)->PlayMode(), PLAYMODE_FORWARD);
    }
    // A second open keeps the decoders it has and adds the missing ones.
    CProbeItem* first = probes.Item(0);
    // Pausing before the second open makes the newly added channel 1 decoder start at index 7 and
    // paused, while channel 0 keeps the very decoder object it had.
    site.Pause();
    OPENSITEPARAM more;
    more.channelMask = 0x7;
    more.mode = SITEMODE_PLAYBACK;
    site.Open(&more);
    EXPECT_EQ(probes.Made(), 3);
    EXPECT_EQ(probes.Item(0), first);
    EXPECT_EQ(probes.Item(1)->Speed(), 7);
    EXPECT_EQ(probes.Item(1)->PlayMode(), PLAYMODE_PAUSE);
}

// ---- playback clock and commands --------------------------------------------------------------

const pt::ptime kFrameTime = FrameTime(20240102, 30405, 0);

TEST_F(DecodingSiteTest, ClockStepAdvancesBySpeedAndResyncsOnlyBeyondThreeSeconds)
{
    struct CASE
    {
        const char* what;
        int speed;
        long long aheadMs;  // next frame after the advanced clock; <0: no frame shown
        long long expectMs; // clock after the step, from the start
    } cases[] = {
        {"1x, frame 3001 ms ahead: jump", 8, 3001, 30 + 3001},
        {"1x, frame 3000 ms ahead: stay", 8, 3000, 30},
        {"1x, frame behind: stay", 8, -2, 30},
        {"64x back", 0, -1, -1920},
        {"paused", 7, -1, 0},
        {"2x", 9, -1, 60},
    };
    // Each row sets the speed and, when it wants a frame, shows one at kFrameTime so the decoder's
    // next time is known. One step moves the clock 30 ms times the multiplier: index 9 gives 60
    // ms, index 0 gives -1920 ms and index 7 gives 0. A frame more than 3000 ms ahead makes the
    // clock jump to it (30 + 3001 ms), while exactly 3000 ms ahead or a frame behind leaves only
    // the plain step.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        FRESHSITE fresh(0x1, true);
        CBareSite& site = fresh.site;
        site.SetPlaySpeed(c.speed);
        pt::ptime start = kFrameTime;
        // The -2 value marks the frame-behind row, which also needs a frame shown; that frame is
        // placed 500 ms before the advanced clock.
        if (c.aheadMs >= 0 || c.aheadMs == -2) {
            ASSERT_NO_FATAL_FAILURE(fresh.ShowFrame(20240102, 30405));
            ASSERT_EQ(fresh.probes.Item(0)->GetNextTime(), kFrameTime);
            const long long ahead = c.aheadMs == -2 ? -500 : c.aheadMs;
            // With start set to frame minus (ahead + 30) ms, the clock after its 30 ms step lies
            // exactly ahead ms before the frame. For example, ahead 3001 puts start 3031 ms before
            // the frame.
            start = kFrameTime - pt::milliseconds(ahead + 30);
        }
        site.SetClock(start);
        site.ClockStep();
        EXPECT_EQ(site.GetClock(), start + pt::milliseconds(c.expectMs))
            << (site.GetClock() - start).total_milliseconds();
    }
}

TEST_F(DecodingSiteTest, UnsetClockStaysUnset)
{
    CBareSite site;
    open(site, 0x1);
    // A special (not-a-date-time) clock is neither stepped nor advanced by a given number of
    // milliseconds.
    site.ClockStep();
    site.AdvanceClock(500);
    EXPECT_TRUE(site.GetClock().is_special());
}

TEST_F(DecodingSiteTest, PlaybackCommandsSetSpeedDirectionClockAndDecoders)
{
    struct CASE
    {
        const char* what;
        std::function<void(CBareSite&)> command;
        int speed, direction, mode;
        bool clockUnset, timingRestarted;
    } cases[] = {
        {"pause then forward",
         [](CBareSite& s) {
             s.Pause();
             s.PlayForward();
         },
         8, 0, PLAYMODE_FORWARD, true, true},
        {"backward", [](CBareSite& s) { s.PlayBackward(); }, 6, 1, PLAYMODE_BACKWARD, true, true},
        {"speed 7", [](CBareSite& s) { s.SetPlaySpeed(7); }, 7, 4, PLAYMODE_PAUSE, false, true},
        {"speed 0", [](CBareSite& s) { s.SetPlaySpeed(0); }, 0, 1, PLAYMODE_BACKWARD, false, true},
        {"speed 15 ignored", [](CBareSite& s) { s.SetPlaySpeed(15); }, 8, 0, PLAYMODE_FORWARD,
         false, false},
        {"pause", [](CBareSite& s) { s.Pause(); }, 7, 4, PLAYMODE_PAUSE, false, false},
        {"step forward", [](CBareSite& s) { s.StepForward(); }, 8, 0, PLAYMODE_STEP_FORWARD, true,
         true},
        {"step backward", [](CBareSite& s) { s.StepBackward(); }, 8, 0, PLAYMODE_STEP_BACKWARD,
         true, true},
        {"time go-to", [](CBareSite& s) { s.RequestTimeGoto(2024, 1, 2, 3, 4, 5); }, 8, 0,
         PLAYMODE_FORWARD, true, true},
    };
    // Each row first shows a frame so the decoder has a base time, sets the clock to that frame,
    // and then runs the command. Index 15 lies outside the 0..14 table and changes nothing. Pause
    // keeps both the clock and the timing. A bare speed change keeps the clock but restarts the
    // timing, and direction changes, steps and a time go-to also unset the clock.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        FRESHSITE fresh(0x1, true);
        CBareSite& site = fresh.site;
        ASSERT_NO_FATAL_FAILURE(fresh.ShowFrame(20240102, 30405));
        ASSERT_FALSE(fresh.probes.Item(0)->GetBaseTime().is_special());
        site.SetClock(kFrameTime);
        c.command(site);
        int speed = -1, direction = -1;
        site.GetPlaySpeed(&speed);
        site.GetPlayDirection(&direction);
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(direction, c.direction);
        EXPECT_EQ(fresh.probes.Item(0)->Speed(), c.speed);
        EXPECT_EQ(fresh.probes.Item(0)->PlayMode(), c.mode);
        EXPECT_EQ(site.GetClock().is_special(), c.clockUnset);
        // The timing counts as restarted when the decoder's base time has gone back to special.
        EXPECT_EQ(fresh.probes.Item(0)->GetBaseTime().is_special(), c.timingRestarted);
    }
}

TEST_F(DecodingSiteTest, PlaybackResetEmptiesQueuesAndRestartsTiming)
{
    CBareSite site;
    open(site, 0x1);
    cells.Show(0, &site, 0);
    ASSERT_NO_FATAL_FAILURE(showFrame(site, probes, screen, 0, 20240102, 30405));
    site.SetClock(kFrameTime);
    // A reset for channel 0 unsets the site clock and the decoder's base time, the same outcome as
    // a change of direction.
    site.OnPlaybackReset(0);
    EXPECT_TRUE(site.GetClock().is_special());
    EXPECT_TRUE(probes.Item(0)->GetBaseTime().is_special());
}

TEST_F(DecodingSiteTest, CommandsAfterEndReadLeaveDecodersAlone)
{
    CBareSite site;
    open(site, 0x1);
    // After EndRead, speed and pause commands no longer reach the decoder, which keeps speed 8 and
    // forward play.
    site.EndRead();
    site.SetPlaySpeed(3);
    site.Pause();
    EXPECT_EQ(probes.Item(0)->Speed(), 8);
    EXPECT_EQ(probes.Item(0)->PlayMode(), PLAYMODE_FORWARD);
}

TEST_F(DecodingSiteTest, PlayTimeIsLatestForwardEarliestOtherwiseAndNothingWithoutAFrame)
{
    CBareSite site;
    open(site, 0x3);
    cells.Show(0, &site, 0);
    cells.Show(1, &site, 1);
    int y = -7, mo = -7, d = -7, h = -7, mi = -7, s = -7;
    // With no frame shown yet, GetPlayTime fails and leaves all six outputs at -7 (a sum of -42).
    EXPECT_FALSE(site.GetPlayTime(&y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ(y + mo + d + h + mi + s, -42) << "outputs untouched";

    struct CASE
    {
        const char* what;
        std::function<void(CBareSite&)> command;
        int expectTime;
    } cases[] = {
        {"forward: latest", [](CBareSite&) {}, 101500},
        {"backward: earliest", [](CBareSite& s) { s.SetPlaySpeed(5); }, 101000},
        {"paused: earliest", [](CBareSite& s) { s.Pause(); }, 101000},
    };
    size_t pictures = 0;
    // Each row shows a frame at 10:10:00 on channel 0 and one at 10:15:00 on channel 1. Forward
    // play reports the later one, while backward play (index 5) and pause report the earlier one;
    // the pictures counter gives each showFrame the index of the picture it waits for.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        c.command(site);
        ASSERT_NO_FATAL_FAILURE(showFrame(site, probes, screen, pictures++, 20240305, 101000, 0));
        ASSERT_NO_FATAL_FAILURE(showFrame(site, probes, screen, pictures++, 20240305, 101500, 1));
        ASSERT_TRUE(site.GetPlayTime(&y, &mo, &d, &h, &mi, &s));
        EXPECT_EQ(y * 10000 + mo * 100 + d, 20240305);
        EXPECT_EQ(h * 10000 + mi * 100 + s, c.expectTime);
    }

    // Not plausible: before 2000.
    ASSERT_NO_FATAL_FAILURE(showFrame(site, probes, screen, pictures++, 19990101, 0, 0));
    ASSERT_NO_FATAL_FAILURE(showFrame(site, probes, screen, pictures++, 19990101, 0, 1));
    EXPECT_FALSE(site.GetPlayTime(&y, &mo, &d, &h, &mi, &s));

    // With streamSource cleared the site reports no play time at all, and y keeps the -7 just
    // written.
    site.streamSource = false;
    y = -7;
    EXPECT_FALSE(site.GetPlayTime(&y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ(y, -7);
}

// ---- audio ------------------------------------------------------------------------------------

class AudioSiteTest : public DecodingSiteTest
{
protected:
    // The audio thread blocks in the callback until the test lets one frame through.
    void onAudio(_AUDIODATA* a) override
    {
        // Records the frame and wakes any waiters, then holds the audio thread for up to 15 s
        // until a pass is available or the gate is open. A pass is consumed when taken, so
        // letThrough(n) releases exactly n frames.
        std::unique_lock<std::mutex> lock(m_lock);
        delivered.push_back({a->channel, a->rate, a->bits, a->channels, a->length});
        sites.push_back(a->site);
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(15),
                           [this] { return passes > 0 || gateOpen; });
        if (passes > 0)
            --passes;
    }
    void letThrough(int n)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        passes += n;
        m_changed.notify_all();
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        gateOpen = true;
        m_changed.notify_all();
    }
    // Returns true once at least n frames have reached the callback, or false after 15 s.
    bool waitDelivered(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(15),
                                  [&] { return delivered.size() >= n; });
    }
    size_t deliveredCount()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return delivered.size();
    }

    struct GOT
    {
        int channel, rate, bits, channels, length;
    };
    std::vector<GOT> delivered;
    std::vector<ISite*> sites;
    int passes = 0;
    bool gateOpen = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// Builds a 16-bit mono IMA ADPCM record at the given rate. The data points into block, so block
// must outlive every use of the record.
READASTREAM adpcm(int channel, const std::vector<unsigned char>& block, int rate = 8000)
{
    READASTREAM a;
    a.bitsPerSample = 16;
    a.sampleRate = rate;
    a.channels = 1;
    a.data = block.data();
    a.length = static_cast<int>(block.size());
    a.channel = channel;
    a.codec = READASTREAM::AUDIOCODEC_IMA_ADPCM;
    return a;
}

TEST_F(AudioSiteTest, QueueHoldsThreeWaitingFrames)
{
    CBareSite site;
    open(site, 0);
    const std::vector<unsigned char> block(104, 0x11);
    READASTREAM first = adpcm(0, block);
    site.OnAudioFrame(&first);
    // Frame 0 is held inside the callback, so the following frames must queue. Channels 1 to 3
    // fill the three waiting places, and channel 4 finds the queue full.
    ASSERT_TRUE(waitDelivered(1)); // the thread holds frame 0 in the callback
    for (int channel = 1; channel <= 4; ++channel) {
        READASTREAM a = adpcm(channel, block);
        site.OnAudioFrame(&a); // 1, 2, 3 wait; 4 is dropped
    }
    // Releasing frame 0 lets the thread take frame 1, which frees one place in the queue. Frame 5
    // then queues behind 2 and 3, and opening the gate delivers 0, 1, 2, 3 and 5 in order.
    letThrough(1); // frame 0 done, frame 1 taken
    ASSERT_TRUE(waitDelivered(2));
    READASTREAM next = adpcm(5, block);
    site.OnAudioFrame(&next); // two wait: queued
    openGate();
    ASSERT_TRUE(waitDelivered(5));
    EXPECT_TRUE(waitUntil([&] { return deliveredCount() >= 5; }));
    std::vector<int> channels;
    for (const GOT& g : delivered)
        channels.push_back(g.channel);
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 2, 3, 5}));
    for (ISite* s : sites)
        EXPECT_EQ(s, &site);
    EXPECT_EQ(delivered[0].rate, 8000);
    EXPECT_EQ(delivered[0].bits, 16);
    EXPECT_EQ(delivered[0].channels, 1);
    // A 104-byte IMA ADPCM block holds one header sample plus 200 coded samples. That makes 201
    // samples of 2 bytes each, or 402 bytes.
    EXPECT_EQ(delivered[0].length, 201 * 2);
}

TEST_F(AudioSiteTest, ChangeOfCodecOrRateReplacesTheChannelsDecoder)
{
    openGate();
    CBareSite site;
    std::atomic<int> made{0};
    // Counts every codec made and returns null for any codec other than 0 and 1, so codec 7 leaves
    // the channel without a decoder.
    site.SetAudioCodecFactory([&made](int codec) -> std::unique_ptr<IACodec> {
        IACodec* out = nullptr;
        if (codec != 0 && codec != 1)
            return nullptr;
        CreateACodec(&out, codec);
        ++made;
        return std::unique_ptr<IACodec>(out);
    });
    open(site, 0);
    const std::vector<unsigned char> block(104, 0x11);
    struct STEP
    {
        int codec, rate, channel;
        int made;
    } steps[] = {
        {1, 8000, 0, 1},  {1, 8000, 0, 1},  {1, 16000, 0, 2}, {0, 16000, 0, 3},
        {0, 16000, 0, 3}, {0, 16000, 1, 4}, {7, 8000, 0, 4},
    };
    size_t expected = 0;
    for (const STEP& s : steps) {
        READASTREAM a = adpcm(s.channel, block, s.rate);
        a.codec = s.codec;
        site.OnAudioFrame(&a);
        if (s.codec == 0 || s.codec == 1) {
            ASSERT_TRUE(waitDelivered(++expected));
        } else {
            // An unknown codec plays nothing; a following good frame shows it was passed.
            READASTREAM good = adpcm(2, block);
            site.OnAudioFrame(&good);
            ASSERT_TRUE(waitDelivered(++expected));
            EXPECT_EQ(delivered.back().channel, 2);
            continue;
        }
        EXPECT_EQ(made, s.made) << s.codec << " " << s.rate << " " << s.channel;
        EXPECT_EQ(delivered.back().rate, s.rate);
    }
}

TEST_F(AudioSiteTest, NothingQueuedAfterEndRead)
{
    // The gate is open from the start, so a queued frame would be delivered at once; zero
    // deliveries therefore show the frame was never queued.
    openGate();
    CBareSite site;
    open(site, 0);
    site.EndRead();
    const std::vector<unsigned char> block(104, 0x11);
    READASTREAM a = adpcm(0, block);
    site.OnAudioFrame(&a);
    site.Destroy();
    EXPECT_EQ(deliveredCount(), 0u);
    EXPECT_FALSE(site.IsAudioThreadRunning());
}

// ---- maps, recording, maintenance ---------------------------------------------------------------

TEST_F(DecodingSiteTest, TimetableIsCopiedWholeAndAnnounced)
{
    CBareSite site;
    int ready = 0;
    site.Init(nullptr);
    OPENSITEPARAM param;
    param.onTimetableReady = [&ready] { ++ready; };
    site.Open(&param);
    auto table = std::make_unique<TIMETABLEDATA>();
    table->channelCount = 4;
    table->minutes[0][0] = 1;
    table->minutes[1439][3] = 0x10;
    // OnTimetable copies the whole record and calls onTimetableReady once. The byte-for-byte
    // compare covers the marks in the first and last minute, GetTimetable tolerates null, and a
    // second Init empties the map.
    site.OnTimetable(table.get());
    EXPECT_EQ(ready, 1);
    auto out = std::make_unique<TIMETABLEDATA>();
    site.GetTimetable(out.get());
    EXPECT_EQ(std::memcmp(out.get(), table.get(), sizeof(TIMETABLEDATA)), 0);
    site.GetTimetable(nullptr);
    site.Init(nullptr);
    site.GetTimetable(out.get());
    EXPECT_EQ(out->channelCount, 0) << "Init clears the day map";
}

TEST_F(DecodingSiteTest, CalendarCopiedOnlyAtTheCountTheReaderWasGiven)
{
    CBareSite site;
    int ready = 0;
    OPENSITEPARAM param;
    param.onCalendarReady = [&ready] { ++ready; };
    site.Open(&param);
    // Each channel takes kCalendarRows bytes. The marks at both ends of the buffer show whether
    // the whole block was copied.
    auto calendarOf = [](int count, unsigned char mark) {
        std::vector<unsigned char> bytes(size_t(count) * kCalendarRows, 0);
        bytes[0] = mark;
        bytes.back() = mark;
        return bytes;
    };
    std::vector<unsigned char> two = calendarOf(2, 0x04);
    CALENDARDATA in;
    in.channelCount = 2;
    in.data = two.data();
    site.OnCalendar(&in);
    EXPECT_EQ(ready, 1);

    int count = 0, written = 0;
    // Reads the count first, then copies into a buffer prefilled with 0xAA, so any byte past count
    // times kCalendarRows that was written would show.
    const std::vector<unsigned char> block = readCalendar(site, 0xAA, &count, &written);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(written, 2);
    EXPECT_TRUE(std::equal(two.begin(), two.end(), block.begin()));
    EXPECT_EQ(block[two.size()], 0xAA) << "only count x 8928 bytes are written";

    // A wider calendar arrives between the count and the copy: only the new count comes back.
    std::vector<unsigned char> five = calendarOf(5, 0x08);
    in.channelCount = 5;
    in.data = five.data();
    site.OnCalendar(&in);
    // This buffer is sized from the old count of 2. The site reports the new count 5 and writes
    // none of its bytes, instead of filling a buffer made for a smaller calendar.
    std::vector<unsigned char> small(size_t(count) * 9697, 0xAA);
    CALENDARDATA out;
    out.data = small.data();
    site.GetCalendar(&out);
    EXPECT_EQ(out.channelCount, 5);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](unsigned char b) { return b == 0xAA; }));

    // After EndRead the reader's record is left alone.
    ASSERT_EQ(site.GetCalendarChannelCount(), 5);
    // GetCalendar must also accept a null record after EndRead.
    site.EndRead();
    CALENDARDATA untouched;
    untouched.channelCount = -3;
    site.GetCalendar(&untouched);
    EXPECT_EQ(untouched.channelCount, -3);
    site.GetCalendar(nullptr);
}

TEST_F(DecodingSiteTest, BadCalendarsAreRefused)
{
    CBareSite site;
    int ready = 0;
    OPENSITEPARAM param;
    param.onCalendarReady = [&ready] { ++ready; };
    site.Open(&param);
    CALENDARDATA noData;
    noData.channelCount = 3;
    // A record without data, one of 129 channels, and a null pointer are all refused. None of them
    // calls the ready callback, and the count stays 0.
    site.OnCalendar(&noData);
    CALENDARDATA tooWide;
    std::vector<unsigned char> bytes(size_t(129) * kCalendarRows);
    tooWide.channelCount = 129;
    tooWide.data = bytes.data();
    site.OnCalendar(&tooWide);
    site.OnCalendar(nullptr);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(site.GetCalendarChannelCount(), 0);
}

TEST_F(DecodingSiteTest, RecordingMarksTheScreenAndFollowsTheDecoder)
{
    CBareSite site;
    open(site, 0x1);
    // A path in a directory that does not exist still counts as recording for channel 0, which has
    // a decoder.
    site.StartRecord("/nonexistent/x.mp4", 0, 12);
    EXPECT_TRUE(site.IsRecording(0));
    site.StartRecord("/nonexistent/y.mp4", 5, 13); // no decoder: the mark still shows
    EXPECT_FALSE(site.IsRecording(5));
    EXPECT_FALSE(site.IsRecording(40));
    site.StopRecord(0, 12);
    EXPECT_FALSE(site.IsRecording(0));
    // Marks are kept in call order as (screen, on) pairs, so screen 13 is marked even though its
    // channel 5 has no decoder.
    EXPECT_EQ(screen.Marks(),
              (std::vector<std::pair<int, bool>>{{12, true}, {13, true}, {12, false}}));
    site.StartRecord("/nonexistent/z.mp4", 0, 12);
    // EndRead also stops a running recording.
    site.EndRead();
    EXPECT_FALSE(site.IsRecording(0));
}

TEST_F(DecodingSiteTest, EndReadAndDestroyStopEveryThreadAndDecoder)
{
    CBareSite site;
    // A full mask makes 32 decoders and starts the audio thread; EndRead followed by Destroy must
    // leave neither behind.
    open(site, 0xFFFFFFFFu);
    EXPECT_EQ(probes.Made(), 32);
    EXPECT_TRUE(site.IsAudioThreadRunning());
    site.EndRead();
    site.Destroy();
    EXPECT_FALSE(site.IsAudioThreadRunning());
    for (int channel = 0; channel < 32; ++channel)
        EXPECT_FALSE(site.HasDecoder(channel)) << channel;
}

} // namespace
