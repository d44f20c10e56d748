// Playback commands of a display frame with fake sites that record what they are asked: the
// fan-out to every site, the first-site queries, the defaults without a site, the wait box of
// the vendor families and the site callbacks raising the frame's signals.

#include "FrameFixture.h"
#include "PlaybackSite.h"

#include <QDateTimeEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace walltest;

namespace {

// A frame whose test can name the site a vendor connect would be waiting for.
class CPlaybackFrame : public CTestFrame
{
public:
    using CTestFrame::CTestFrame;
    // Stores the site in the frame's awaited-site member, so a test can mark which site's connect
    // the vendor wait box is waiting on without a real vendor connect.
    void await(ISite* site) { m_awaitedSite = site; }
};

class FramePlayback : public ::testing::Test
{
protected:
    // Replaces any earlier frame, so one test can build several frames in turn; a zero go-to pause
    // keeps requestTimeGoto from sleeping unless a test sets its own pause.
    void makeFrame(int mode)
    {
        frame.reset(new CPlaybackFrame(nullptr, std::make_shared<WallManagerLog>(), false));
        frame->setMode(mode);
        frame->resize(640, 360);
        frame->initRender(0, 0, 16, 0, CRenderThread::KIND_DRAWING);
        frame->setTimeGotoPause(std::chrono::milliseconds(0));
    }
    // With the default cell of -1 the site is only listed and never bound to a cell; a bound site
    // gets channel 10 plus its index.
    CPlaybackSite* addSite(unsigned int type, const CPlaybackSite::Answers& answers = {},
                           int cell = -1)
    {
        auto site = std::make_unique<CPlaybackSite>(type, &calls, answers);
        // Each site gets the next index, which the expected call texts show after the colon, for
        // example "2:1" for the second site added.
        site->m_index = index++;
        auto* raw = static_cast<CPlaybackSite*>(
            frame->addSiteEntry(std::move(site), OPENSITEPARAM(), static_cast<int>(type) - 1));
        if (cell >= 0)
            frame->bindCell(cell, raw, 10 + raw->m_index, 0, 100, "CH", "site");
        return raw;
    }
    // Tests also call this themselves inside their loops, so the null check lets the final call by
    // the test framework do nothing once the frame is gone.
    void TearDown() override
    {
        if (frame) {
            // Sites are released before the frame is destroyed.
            frame->releaseAllSites();
            frame.reset();
        }
    }

    std::unique_ptr<CPlaybackFrame> frame;
    std::vector<std::string> calls;
    int index = 0;
};

// One row per playback command, so the fan-out and wait-box tests can loop over the same ten
// commands.
struct Command
{
    const char* name;
    std::function<void(CDisplayFrame&)> run;
    const char* call; // what each site is asked
    // True for seven rows; the three step and pause rows never raise the box.
    bool waits;       // shows the wait box for the vendor families
};

const std::vector<Command>& commands()
{
    // Built on the first call only and shared by every later caller.
    static const std::vector<Command> list = {
        {"timeGoto", [](CDisplayFrame& f) { f.timeGoto(); }, "TimeGoto", true},
        {"playForward", [](CDisplayFrame& f) { f.playForward(); }, "PlayForward", true},
        {"playBackward", [](CDisplayFrame& f) { f.playBackward(); }, "PlayBackward", true},
        {"gotoFirstRecord", [](CDisplayFrame& f) { f.gotoFirstRecord(); }, "GotoFirstRecord", true},
        {"gotoLastRecord", [](CDisplayFrame& f) { f.gotoLastRecord(); }, "GotoLastRecord", true},
        {"setPlaySpeed", [](CDisplayFrame& f) { f.setPlaySpeed(11); }, "SetPlaySpeed 11", true},
        {"requestTimeGoto", [](CDisplayFrame& f) { f.requestTimeGoto(2026, 3, 15, 13, 20, 5); },
         "TimeGoto 2026-03-15 13:20:05", true},
        {"stepForward", [](CDisplayFrame& f) { f.stepForward(); }, "StepForward", false},
        {"stepBackward", [](CDisplayFrame& f) { f.stepBackward(); }, "StepBackward", false},
        {"pause", [](CDisplayFrame& f) { f.pause(); }, "Pause", false},
    };
    return list;
}

TEST_F(FramePlayback, EveryCommandReachesEverySiteInListOrderOnlyInPlayback)
{
    // Only mode 1 forwards commands; modes 0 and 2 must leave the sites untouched, emit no go-to
    // signal and show no box.
    for (int mode : {0, 1, 2}) {
        for (const Command& command : commands()) {
            makeFrame(mode);
            calls.clear();
            index = 0;
            // Three families in cells 0-2; the expected prefixes 1, 2 and 5 come from these three
            // types, in the order they were added.
            addSite(SITETYPE_HARLO, {}, 0);
            addSite(SITETYPE_PINETRON, {}, 1);
            addSite(SITETYPE_ZUBRA, {}, 2);
            QSignalSpy spy(frame.get(), &CDisplayFrame::signalRequestTimegoto);
            command.run(*frame);
            SCOPED_TRACE(std::string(command.name) + " mode " + std::to_string(mode));
            if (mode != 1) {
                EXPECT_TRUE(calls.empty());
                EXPECT_EQ(spy.count(), 0);
                EXPECT_EQ(frame->waitingMsg(), nullptr);
                continue;
            }
            std::string call = command.call;
            if (call == "TimeGoto")
                call = "TimeGoto 2000-01-01 00:00:00"; // the unset editors' date and time
            // Every site must get the call once, in the order the sites were added.
            const std::vector<std::string> expected = {"1:0 " + call, "2:1 " + call, "5:2 " + call};
            if (std::string(command.name) == "timeGoto")
                EXPECT_EQ(calls.size(), 3u); // editors not set: no fixed text to compare
            else
                EXPECT_EQ(calls, expected);
            EXPECT_EQ(frame->waitingMsg(), nullptr) << "no wait box for these families";
            // Releases this round's frame so the next makeFrame starts from a fresh one.
            TearDown();
        }
    }
}

TEST_F(FramePlayback, TimeGotoReadsTheMainWindowsEditors)
{
    makeFrame(1);
    // The editors hold 2026-03-15 and 07:45:30, and timeGoto must join them into one time sent to
    // both sites.
    QDateTimeEdit date(QDate(2026, 3, 15));
    QDateTimeEdit time(QTime(7, 45, 30));
    frame->setDateEdit(&date);
    frame->setTimeEdit(&time);
    addSite(SITETYPE_HARLO);
    addSite(SITETYPE_HARLO);
    frame->timeGoto();
    EXPECT_EQ(calls, (std::vector<std::string>{"1:0 TimeGoto 2026-03-15 07:45:30",
                                               "1:1 TimeGoto 2026-03-15 07:45:30"}));
}

TEST_F(FramePlayback, FirstAndLastRecordReturnTheLastSitesDate)
{
    makeFrame(1);
    addSite(SITETYPE_HARLO, CPlaybackSite::recordSpan(20240101, 20240131));
    addSite(SITETYPE_HARLO, CPlaybackSite::recordSpan(20250101, 20250131));
    addSite(SITETYPE_HARLO, CPlaybackSite::recordSpan(20260101, 20260131));
    // Each site answers its own span, and the expected result is the 2026 span, which belongs to
    // the site added last.
    EXPECT_EQ(frame->gotoFirstRecord(), 20260101);
    EXPECT_EQ(frame->gotoLastRecord(), 20260131);

    // In mode 0 the same queries must answer 0 even with a site present.
    makeFrame(0);
    addSite(SITETYPE_HARLO, CPlaybackSite::recordSpan(20240101, 20240131));
    EXPECT_EQ(frame->gotoFirstRecord(), 0);
    EXPECT_EQ(frame->gotoLastRecord(), 0);
}

TEST_F(FramePlayback, QueriesWithoutASiteGiveTheDefaults)
{
    for (int mode : {0, 1}) {
        makeFrame(mode);
        int speed = -5, direction = -5;
        frame->getPlaySpeed(&speed);
        frame->getPlayDirection(&direction);
        // The values set before the calls are -5, so these checks prove the frame writes 8 and 0
        // when there is no site.
        EXPECT_EQ(speed, 8);
        EXPECT_EQ(direction, 0);
        int t[6] = {};
        EXPECT_FALSE(frame->getPlayTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]));
        EXPECT_EQ(frame->getCalendarChannelCount(), 0);
        // The requests report success in playback mode even with no site to send them to.
        EXPECT_EQ(frame->requestTimetable(20260315), mode == 1);
        EXPECT_EQ(frame->requestCalendar(20260315), mode == 1);
        auto table = std::make_unique<TIMETABLEDATA>();
        table->channelCount = 99;
        frame->getTimetable(table.get());
        // The table is preset to 99 so that any write to it would show.
        EXPECT_EQ(table->channelCount, 99) << "untouched without a site";
    }
}

TEST_F(FramePlayback, QueriesAskTheFocusedOrFirstSite)
{
    makeFrame(1);
    CPlaybackSite::Answers first;
    first.hasTime = true;
    int time[6] = {2026, 3, 15, 13, 20, 5};
    std::copy(time, time + 6, first.time);
    first.calendarCount = 4;
    first.speed = 3;
    first.direction = 1;
    CPlaybackSite::Answers second;
    second.speed = 12;
    second.direction = 4;
    // The first site is bound to cell 1 and the second to the focused cell 0, which tells apart
    // the answers that come from the focused site and those that come from the first site.
    addSite(SITETYPE_HARLO, first, 1);
    addSite(SITETYPE_HARLO, second, 0); // the focused cell is 0

    int speed = 0, direction = 0;
    frame->getPlaySpeed(&speed);
    frame->getPlayDirection(&direction);
    // Speed and direction come from the focused cell's site (12 and 4), while play time and
    // calendar count below come from the first site.
    EXPECT_EQ(speed, 12);
    EXPECT_EQ(direction, 4);

    int t[6] = {};
    EXPECT_TRUE(frame->getPlayTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]));
    EXPECT_TRUE(std::equal(t, t + 6, time));
    EXPECT_EQ(frame->getCalendarChannelCount(), 4);

    calls.clear();
    EXPECT_TRUE(frame->requestTimetable(20260315));
    EXPECT_TRUE(frame->requestCalendar(20260301));
    auto table = std::make_unique<TIMETABLEDATA>();
    frame->getTimetable(table.get());
    CALENDARDATA calendar;
    frame->getCalendar(&calendar);
    // All four playback requests go to the first site (index 0) and none to the focused one.
    EXPECT_EQ(calls, (std::vector<std::string>{"1:0 Timetable 20260315", "1:0 Calendar 20260301",
                                               "1:0 GetTimetable", "1:0 GetCalendar"}));
    EXPECT_EQ(table->channelCount, 7);
}

TEST_F(FramePlayback, RequestedGoToPassesThroughTheSignalAfterThePause)
{
    makeFrame(1);
    // The 200 ms pause must pass before the go-to reaches the sites; the check allows 10 ms for
    // timer slack.
    frame->setTimeGotoPause(std::chrono::milliseconds(200));
    addSite(SITETYPE_HARLO);
    addSite(SITETYPE_HARLO);
    QSignalSpy spy(frame.get(), &CDisplayFrame::signalRequestTimegoto);
    QElapsedTimer clock;
    clock.start();
    frame->requestTimeGoto(2026, 1, 2, 3, 4, 5);
    EXPECT_GE(clock.elapsed(), 190);
    ASSERT_EQ(spy.count(), 1);
    // The sixth signal argument is the seconds field, which was 5 in the request.
    EXPECT_EQ(spy.at(0).at(5).toInt(), 5);
    EXPECT_EQ(calls, (std::vector<std::string>{"1:0 TimeGoto 2026-01-02 03:04:05",
                                               "1:1 TimeGoto 2026-01-02 03:04:05"}));
}

TEST_F(FramePlayback, VendorFamiliesWaitForTheSevenLongCommands)
{
    for (unsigned int type : {SITETYPE_HIKVISION, SITETYPE_TVT}) {
        for (const Command& command : commands()) {
            makeFrame(1);
            CPlaybackSite* site = addSite(type, {}, 0);
            // Marks the site as awaited, which the vendor families need before they show the box.
            frame->await(site);
            command.run(*frame);
            SCOPED_TRACE(std::string(command.name) + " type " + std::to_string(type));
            if (!command.waits) {
                EXPECT_EQ(frame->waitingMsg(), nullptr);
                TearDown();
                continue;
            }
            ASSERT_NE(frame->waitingMsg(), nullptr);
            EXPECT_TRUE(frame->waitingMsg()->isVisible());
            EXPECT_TRUE(frame->waitingMsg()->isModal());
            // Not done: the box stays over a tick.
            QTest::qWait(1300);
            EXPECT_NE(frame->waitingMsg(), nullptr);
            {
                // The done flag is set under the site record's lock.
                std::lock_guard<std::mutex> hold(site->Record()->lock);
                site->Record()->requestDone = true;
            }
            // Once the request reports done, the box must be gone within ten seconds.
            EXPECT_TRUE(waitUntil([&] { return frame->waitingMsg() == nullptr; }, 10000));
            TearDown();
        }
    }
}

TEST_F(FramePlayback, TheWaitBoxClosesWhenTheAwaitedSiteLeaves)
{
    makeFrame(1);
    CPlaybackSite* site = addSite(SITETYPE_HIKVISION, {}, 0);
    frame->await(site);
    frame->playForward();
    ASSERT_NE(frame->waitingMsg(), nullptr);
    // Releasing the awaited site must close the box even though its request never finished.
    frame->releaseAllSites();
    EXPECT_TRUE(waitUntil([&] { return frame->waitingMsg() == nullptr; }, 10000));
}

TEST_F(FramePlayback, CancellingTheBoxOnlyForgetsIt)
{
    makeFrame(1);
    CPlaybackSite* site = addSite(SITETYPE_TVT, {}, 0);
    frame->await(site);
    frame->setPlaySpeed(7);
    ASSERT_NE(frame->waitingMsg(), nullptr);
    // Cancelling clears the box at once, and the command already sent stays sent exactly once.
    frame->slotWaitingMsgCancel();
    EXPECT_EQ(frame->waitingMsg(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"4:0 SetPlaySpeed 7"}));
}

TEST_F(FramePlayback, SiteCallbacksRaiseTheFramesSignalsOnTheGuiThread)
{
    makeFrame(1);
    QSignalSpy timetables(frame.get(), &CDisplayFrame::signalsReceiveTimetable);
    QSignalSpy calendars(frame.get(), &CDisplayFrame::signalsReceiveCalendar);
    int onGui = 0;
    // The receiver lives on the GUI thread, so the lambda adds one only when the signal is
    // delivered on that thread.
    QObject receiver;
    QObject::connect(frame.get(), &CDisplayFrame::signalsReceiveTimetable, &receiver,
                     [&] { onGui += QThread::currentThread() == qApp->thread(); });
    // The callbacks are fired from a worker thread, as a site's own thread would fire them.
    std::thread worker([this] {
        frame->onTimetableReady();
        frame->onCalendarReady();
    });
    worker.join();
    // Waits for delivery on the GUI thread instead of checking right after the join.
    EXPECT_TRUE(waitUntil([&] { return onGui == 1 && calendars.count() == 1; }, 10000));
    EXPECT_EQ(timetables.count(), 1);
}

} // namespace
