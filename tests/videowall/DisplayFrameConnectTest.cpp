// Connecting site rows of a temporary database to a frame whose site objects are fakes that
// record their calls; reports from worker threads, reconnects and closing.

#include "FrameFixture.h"
#include "SiteRows.h"
#include "app/Configuration.h"
#include "app/TimeoutMsg.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

using namespace walltest;

namespace {

// Members are initialised in declaration order, so config and rows already exist when frame's
// constructor receives &config and the body passes &rows.db.
struct Wall
{
    // Mode 1 is used below for playback walls; the other tests use mode 0 for live.
    explicit Wall(int mode = 0) : frame(mode, 0, false, &config)
    {
        frame.frame->setDatabase(&rows.db);
    }
    CTestFrame* operator->() { return frame.frame.data(); }
    const CELLINFO* cell(int i) { return (*frame.frame->cells())[static_cast<size_t>(i)]; }
    // The cells a site record's object feeds, in order.
    std::vector<int> cellsOf(const std::shared_ptr<SiteRecord>& record)
    {
        std::vector<int> out;
        for (int i = 0; i < 64; ++i) {
            const ISite* s = cell(i)->site;
            // All 64 cells are scanned in ascending order. A cell counts only when it holds a fake
            // site with a nonzero typeId that is the same object as the record's.
            if (s && static_cast<const CFakeSite*>(s)->typeId && s == siteOf(record))
                out.push_back(i);
        }
        return out;
    }
    const ISite* siteOf(const std::shared_ptr<SiteRecord>& record)
    {
        std::lock_guard<std::mutex> hold(record->lock);
        // A record's userData holds the address of the site object made for it, so converting it
        // back lets cells be matched by pointer identity. It is read under the record's lock,
        // which guards param.
        return reinterpret_cast<const ISite*>(static_cast<std::intptr_t>(record->param.userData));
    }
    // Records are returned in creation order and include released ones, which the tests check with
    // Alive().
    std::vector<std::shared_ptr<SiteRecord>> records() { return frame.farm.Records(); }

    CConfiguration config;
    CSiteRows rows;
    Frame frame;
};

// For example, range(5, 4) gives {5, 6, 7, 8}.
std::vector<int> range(int first, int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(first + i);
    return out;
}

} // namespace

TEST(DisplayFrameConnect, AllChannelsEmptyTheWallAndFillFromCellZeroWithTheirLayout)
{
    // Each case gives the cells expected to fill and the layout's cell count. For example, 8
    // cameras fill cells 0 to 7 in a 9-cell layout and 12 fill 0 to 11 in a 16-cell layout. A row
    // with no cameras fills all 16 cells in mode 0, and all 32 in mode 1 with group 0.
    struct Case
    {
        int mode;
        int group;
        int cameras;
        int cells;  // cells filled
        int layout; // cell count of the layout
    } cases[] = {{0, 1, 8, 8, 9},   {0, 1, 12, 12, 16}, {0, 1, 4, 4, 4},
                 {0, 1, 0, 16, 16}, {1, 0, 0, 32, 32},  {0, 0, 12, 12, 16}};
    for (const Case& c : cases) {
        Wall w(c.mode);
        // An earlier row of group 1 with 4 cameras already holds the wall, so the case can check
        // it is ended before the new row connects under the default configuration.
        const int earlier = w.rows.add(1, 4);
        w->connectSite(earlier, -1);
        ASSERT_EQ(w.records().size(), 1u);
        const int id = w.rows.add(c.group, c.cameras);
        QSignalSpy state(w.frame.frame.data(), SIGNAL(signalChangeConnectedState(int, bool)));
        // The focus is moved to cell 3 to show that connecting all channels ignores it and starts
        // at cell 0.
        w->wall()->SetFocus(3);
        w->connectSite(id, -1);
        const auto records = w.records();
        EXPECT_FALSE(records[0]->Alive()) << "the other site is released first";
        EXPECT_EQ(records[0]->Count("EndRead"), 1);
        EXPECT_EQ(records[0]->Count("Destroy"), 1);
        std::vector<int> filled;
        for (int i = 0; i < 64; ++i) {
            if (w.cell(i)->siteId == id)
                filled.push_back(i);
        }
        EXPECT_EQ(filled, range(0, c.cells)) << c.cameras << " cameras";
        EXPECT_EQ(w->wall()->GetScreenMode(), c.layout) << c.cameras << " cameras";
        EXPECT_TRUE(w->isConnected());
        ASSERT_GE(state.count(), 1);
        EXPECT_EQ(state.last()[0].toInt(), id);
        EXPECT_TRUE(state.last()[1].toBool());
        // A row of no cameras has no channel rows: its cells keep their empty channel fields.
        const std::vector<int> channelIds = w.rows.channels(id);
        ASSERT_EQ(channelIds.size(), static_cast<size_t>(c.cameras));
        for (int i = 0; i < c.cameras; ++i) {
            EXPECT_EQ(w.cell(i)->channel, i);
            EXPECT_EQ(w.cell(i)->channelId, channelIds[static_cast<size_t>(i)]);
        }
    }
}

TEST(DisplayFrameConnect, ManySitesStartAtTheFocusAndTakenCellsCloseTheOtherSite)
{
    Wall w;
    w.config.multiSites = true;
    const int a = w.rows.add(1, 4);
    const int b = w.rows.add(1, 2);
    const int c = w.rows.add(1, 4);
    w->wall()->SetFocus(5);
    w->connectSite(a, -1);
    // With multiSites set, the row starts at the focused cell 5 instead of cell 0 and the layout
    // is not changed.
    EXPECT_EQ(w.cellsOf(w.records()[0]), range(5, 4));
    EXPECT_EQ(w->wall()->GetScreenMode(), 16) << "the layout stays";

    w->wall()->SetFocus(7);
    // The two channels of b at focus 7 land on cells 7 and 8, which held a's channels 2 and 3.
    // Only those channels of a are closed, and a stays alive on cells 5 and 6.
    w->connectSite(b, -1); // takes cells 7 and 8 from a
    auto siteA = w.records()[0];
    EXPECT_EQ(siteA->Count("CloseChannel 2"), 1);
    EXPECT_EQ(siteA->Count("CloseChannel 3"), 1);
    EXPECT_TRUE(siteA->Alive());
    EXPECT_EQ(w.cellsOf(w.records()[1]), range(7, 2));

    QSignalSpy state(w.frame.frame.data(), SIGNAL(signalChangeConnectedState(int, bool)));
    w->wall()->SetFocus(5);
    // The four cells of c cover everything a and b still hold, so both are ended and signalled as
    // disconnected, in that order, before c is signalled as connected.
    w->connectSite(c, -1); // cells 5-8: a's last two and all of b
    EXPECT_FALSE(siteA->Alive());
    EXPECT_FALSE(w.records()[1]->Alive());
    std::vector<std::pair<int, bool>> signalled;
    for (const auto& args : state)
        signalled.emplace_back(args[0].toInt(), args[1].toBool());
    EXPECT_EQ(signalled, (std::vector<std::pair<int, bool>>{{a, false}, {b, false}, {c, true}}));
    EXPECT_EQ(w.cellsOf(w.records()[2]), range(5, 4));
    EXPECT_EQ(w->siteCount(), 1);

    // Past cell 63 nothing is connected.
    w->wall()->SetFocus(62);
    const int d = w.rows.add(1, 4);
    // From focus 62 only cells 62 and 63 exist, so mask 0x3 shows that just channels 0 and 1 were
    // opened out of four.
    w->connectSite(d, -1);
    EXPECT_EQ(w.cellsOf(w.records()[3]), range(62, 2));
    EXPECT_EQ(w.records()[3]->Mask(), 0x3u);
}

TEST(DisplayFrameConnect, HarloLiveMakesOneObjectPerChannelAndPlaybackOne)
{
    {
        Wall live;
        // In live mode, group 0 gives one object per channel, and record k's mask is 1 << k on
        // cell k. In playback mode there is one object with mask 0xFFFF for 16 channels.
        const int id = live.rows.add(0, 16);
        live->connectSite(id, -1);
        const auto records = live.records();
        ASSERT_EQ(records.size(), 16u);
        for (size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k]->Mask(), 1u << k);
            EXPECT_EQ(live.cellsOf(records[k]), std::vector<int>{static_cast<int>(k)});
        }
    }
    {
        Wall playback(1);
        const int id = playback.rows.add(0, 16);
        playback->connectSite(id, -1);
        ASSERT_EQ(playback.records().size(), 1u);
        EXPECT_EQ(playback.records()[0]->Mask(), 0xFFFFu);
    }
}

TEST(DisplayFrameConnect, OneChannelGoesToTheFocusedCellOnly)
{
    Wall w;
    const int id = w.rows.add(1, 8);
    w->wall()->SetFocus(5);
    QSignalSpy layout(w.frame.frame.data(), SIGNAL(signalChangeScreenMode()));
    // A channel id instead of -1 opens only that channel, at the focused cell. The layout stays at
    // 16 cells and no screen-mode signal is sent.
    w->connectSite(id, w.rows.channels(id)[2]);
    ASSERT_EQ(w.records().size(), 1u);
    EXPECT_EQ(w.cellsOf(w.records()[0]), std::vector<int>{5});
    EXPECT_EQ(w.cell(5)->channel, 2);
    EXPECT_EQ(w.records()[0]->Mask(), 1u << 2);
    EXPECT_EQ(w->wall()->GetScreenMode(), 16);
    EXPECT_EQ(layout.count(), 0);
}

TEST(DisplayFrameConnect, StreamTableAndPlaybackStart)
{
    struct Case
    {
        int setting;
        int group;
        int cameras;
        int stream;
    } cases[] = {{0, 1, 4, 1},  {0, 1, 5, 2}, {0, 4, 1, 1}, {0, 4, 2, 2},
                 {1, 1, 16, 1}, {2, 1, 4, 2}, {2, 4, 1, 2}};
    for (const Case& c : cases) {
        Wall w;
        w.config.streamNumber = c.setting;
        const int id = w.rows.add(c.group, c.cameras);
        w->connectSite(id, -1);
        ASSERT_EQ(w.records().size(), 1u);
        auto record = w.records()[0];
        std::lock_guard<std::mutex> hold(record->lock);
        EXPECT_EQ(record->param.streamTable[0], c.stream) << c.setting << "/" << c.cameras;
        EXPECT_EQ(record->param.streamTable[127], c.stream);
        EXPECT_EQ(w.cell(0)->stream, c.setting);
        EXPECT_EQ(record->param.passwordBase64, "cHc=");
    }

    Wall playback(1);
    playback->setClock([] { return QDateTime(QDate(2024, 3, 1), QTime(0, 2, 0)); });
    const int id = playback.rows.add(1, 4);
    playback->connectSite(id, -1);
    auto record = playback.records()[0];
    std::lock_guard<std::mutex> hold(record->lock);
    EXPECT_EQ(record->param.mode, SITEMODE_PLAYBACK);
    // Playback starts five minutes before the fixed clock. From 00:02:00 that crosses midnight
    // into the previous day, and the month change, giving 235700 on the day before.
    EXPECT_EQ(record->param.date, 20240229);
    EXPECT_EQ(record->param.time, 235700);
}

TEST(DisplayFrameConnect, LimitedBackgroundStreamingFollowsTheVisiblePage)
{
    Wall w;
    const int id = w.rows.add(0, 8);
    w->connectSite(id, -1);
    ASSERT_EQ(w.records().size(), 8u);
    // The lambda is called at once, taking a snapshot of each record's call count to compare
    // against.
    const auto callsBefore = [&] {
        std::vector<size_t> n;
        for (const auto& r : w.records())
            n.push_back(r->Calls().size());
        return n;
    }();
    w->updateVisibleChannels(false); // background streaming not limited: nothing
    for (size_t k = 0; k < 8; ++k)
        EXPECT_EQ(w.records()[k]->Calls().size(), callsBefore[k]);

    w.config.backgroundStreamingLimit = true;
    // With the limit on, every channel object is destroyed once. Only those of channels 4 to 7, on
    // the visible page, are reopened.
    w->wall()->SetLayout(4, 4, 4); // the page of cells 4-7
    w->updateVisibleChannels(false);
    for (size_t k = 0; k < 8; ++k) {
        const auto r = w.records()[k];
        EXPECT_EQ(r->Count("Destroy"), 1) << k;
        EXPECT_EQ(r->Count("Reopen"), k < 4 ? 0 : 1) << k;
    }
}

TEST(DisplayFrameConnect, BadRequestsConnectNothingAndLeaveTheWall)
{
    Wall w;
    const int id = w.rows.add(1, 4);
    w->connectSite(id, -1);
    const int odd = w.rows.add(9, 4);
    QSignalSpy state(w.frame.frame.data(), SIGNAL(signalChangeConnectedState(int, bool)));
    w->connectSite(id + 1000, -1); // no such row
    w->connectSite(id, 999999);    // no such channel
    w->connectSite(odd, -1);       // no family at all
    w->connectSiteByIp("10.9.9.9", 0);
    w->connectSiteByIp("127.0.0.1", 17); // a position past the row's channels
    EXPECT_EQ(state.count(), 0);
    ASSERT_EQ(w.records().size(), 1u);
    EXPECT_TRUE(w.records()[0]->Alive());
    EXPECT_EQ(w.records()[0]->Count("EndRead"), 0);
    EXPECT_EQ(w.cellsOf(w.records()[0]), range(0, 4));
    EXPECT_EQ(w->siteCount(), 1);

    w->connectSiteByIp("127.0.0.1", 1); // the first row with the address, its second channel
    // The row's existing object serves the channel, so the record count stays 1 while cell 0
    // switches to channel 1.
    EXPECT_EQ(w.records().size(), 1u) << "the row's open object takes the channel";
    EXPECT_EQ(w.cell(0)->channel, 1);
}

TEST(DisplayFrameConnect, ZubraWaitBoxStaysUntilTheSiteIsConnectedOrGone)
{
    auto waitBox = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<CTimeoutMsg*>(w) && w->isVisible())
                return true;
        }
        return false;
    };
    Wall w;
    const int id = w.rows.add(4, 2);
    w->connectSite(id, -1);
    auto record = w.records()[0];
    {
        std::lock_guard<std::mutex> hold(record->lock);
        // For this group-4 row, the fake reporting itself disconnected makes the frame show a
        // CTimeoutMsg wait box.
        record->disconnected = true;
    }
    ASSERT_TRUE(waitUntil(waitBox));
    // Several waiting ticks pass while the site is still connecting.
    QThread::msleep(2500);
    // A predicate that never holds turns waitUntil into a fixed 200 ms pause.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(waitBox());
    {
        std::lock_guard<std::mutex> hold(record->lock);
        record->disconnected = false;
    }
    EXPECT_TRUE(waitUntil([&] { return !waitBox(); }));

    // Gone: the box closes and the wait ends.
    const int other = w.rows.add(4, 1);
    w->connectSite(other, -1);
    auto second = w.records()[1];
    {
        std::lock_guard<std::mutex> hold(second->lock);
        second->disconnected = true;
    }
    ASSERT_TRUE(waitUntil(waitBox));
    // Closing the still-connecting row must also close its wait box.
    w->closeSite(other);
    EXPECT_TRUE(waitUntil([&] { return !waitBox(); }));
}

namespace {

// A report as a site's thread makes it.
void report(CDisplayFrame* frame, int key, int code, const char* text, int state, qint64 userData)
{
    // The call is made on a new thread and joined, so the frame receives it off the GUI thread.
    // The join only proves onNetworkStatus returned, which is why the tests then wait for its
    // effects.
    std::thread worker([=] { frame->onNetworkStatus(key, 1, code, text, state, userData); });
    worker.join();
}

qint64 userDataOf(const std::shared_ptr<SiteRecord>& record)
{
    std::lock_guard<std::mutex> hold(record->lock);
    return record->param.userData;
}

} // namespace

TEST(DisplayFrameReconnect, ReportsAreReopenedOrSignalledByStateCodeAndSetting)
{
    struct Case
    {
        bool reconnect;
        int group;
        int state;
        int code;
        bool reopened;
    } cases[] = {
        {false, 1, 2, 9, true}, {false, 0, 6, 9, true}, {true, 1, 1, 8, true},
        {true, 1, 1, 4, false}, {true, 1, 1, 7, false}, {false, 1, 1, 8, false},
        {true, 4, 1, 0, false}, {true, 4, 1, 3, false}, {true, 4, 1, 8, true},
    };
    for (const Case& c : cases) {
        // Mode 1 keeps one object per row even for group 0, so records()[0] is the only object.
        Wall w(1); // one object per row, whatever the family
        w.config.reconnect = c.reconnect;
        w.config.reconnectInterval = 1;
        const int id = w.rows.add(c.group, 2);
        w->connectSite(id, -1);
        auto record = w.records()[0];
        // Received on the GUI thread, after the queued clearing of the cells.
        struct Error
        {
            int key, code;
            QString text;
            CDisplayFrame* sender;
            qlonglong userData;
        };
        std::vector<Error> errors;
        QObject::connect(
            w.frame.frame.data(), &CDisplayFrame::signalsNetworkError, w.frame.frame.data(),
            [&](int key, int code, QString text, CDisplayFrame* sender, qlonglong userData) {
                errors.push_back({key, code, text, sender, userData});
            });
        {
            // The clears log is emptied so that the later check sees only the clears caused by
            // this report.
            std::lock_guard<std::mutex> hold(w.frame.log->lock);
            w.frame.log->clears.clear();
        }
        report(w.frame.frame, id, c.code, "The user name or password is incorrect", c.state,
               userDataOf(record));
        const std::string what = std::to_string(c.group) + "/" + std::to_string(c.state) + "/" +
                                 std::to_string(c.code) + (c.reconnect ? " on" : " off");
        if (c.reopened) {
            EXPECT_TRUE(waitUntil([&] { return record->Count("Reopen") == 1; })) << what;
            EXPECT_EQ(errors.size(), 0u) << what;
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; })) << what;
        EXPECT_EQ(errors[0].key, id);
        EXPECT_EQ(errors[0].code, c.code);
        EXPECT_EQ(errors[0].text, "The user name or password is incorrect");
        EXPECT_EQ(errors[0].sender, w.frame.frame.data());
        EXPECT_EQ(errors[0].userData, userDataOf(record));
        {
            std::lock_guard<std::mutex> hold(w.frame.log->lock);
            // One clear for each of the row's two cells.
            EXPECT_EQ(w.frame.log->clears, (std::vector<std::string>{"Clear 0", "Clear 1"}));
        }
        // The wait is 1.5 s, longer than the interval of 1, and still no Reopen may follow the
        // signalled error.
        waitUntil([] { return false; }, 1500); // past the interval: still nothing re-opened
        EXPECT_EQ(record->Count("Reopen"), 0) << what;
    }
}

TEST(DisplayFrameReconnect, EveryReportRestartsTheTimerAndEachIsReopened)
{
    Wall w(1);
    w.config.reconnect = true;
    w.config.reconnectInterval = 2;
    const int id = w.rows.add(1, 2);
    w->connectSite(id, -1);
    auto record = w.records()[0];
    // The reports come about 1.2 s apart with an interval of 2, so each report arrives before the
    // previous wait ends. All three reopens happen only after the last wait, and Init counts them
    // plus the first connect.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            waitUntil([] { return false; }, 1200);
        report(w.frame.frame, id, 8, nullptr, 1, userDataOf(record));
    }
    EXPECT_EQ(record->Count("Reopen"), 0) << "each report puts the reconnect off again";
    EXPECT_TRUE(waitUntil([&] { return record->Count("Reopen") == 3; }));
    EXPECT_EQ(record->Count("Init"), 4) << "the connect and three re-opens";
}

TEST(DisplayFrameReconnect, ReportsRacingReleasesNeverTouchAReleasedSite)
{
    Wall w(1);
    w.config.reconnect = true;
    w.config.reconnectInterval = 0;
    const int id = w.rows.add(1, 4);
    std::atomic<qint64> target{0};
    std::atomic<bool> stop{false};
    // Bounded, so a slow (sanitized) build still works off every queued delivery.
    std::thread reporter([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            w.frame.frame->onNetworkStatus(id, 1, 8, "x", 1, target.load());
            w.frame.frame->onNetworkStatus(id, 1, 9, nullptr, 2, target.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 60; ++round) {
        w->connectSite(id, -1);
        // target is updated after each connect, so most reports name the newest object and older
        // queued ones name released ones.
        target = userDataOf(w.records().back());
        waitUntil([] { return false; }, 5);
        // Round 0 closes the row, round 1 disconnects and releases all sites, and round 2 leaves
        // the release to the next connect; slotReconnect then runs against whatever is left.
        switch (round % 3) {
        case 0:
            w->closeSite(id);
            break;
        case 1:
            w->disconnectAll();
            w->releaseAllSites();
            break;
        default:
            break; // the next connect empties the wall
        }
        w->slotReconnect();
    }
    stop = true;
    reporter.join();
    waitUntil([] { return false; }, 100);
    // At most the last round's object may remain alive.
    EXPECT_LE(w.frame.farm.Alive(), 1);
}

TEST(DisplayFrameReconnect, ClosingDisconnectingAndErrorTexts)
{
    Wall w;
    w.config.multiSites = true;
    const int harlo = w.rows.add(0, 4);
    w->connectSite(harlo, -1);
    ASSERT_EQ(w.records().size(), 4u);
    const int other = w.rows.add(1, 2);
    w->wall()->SetFocus(10);
    w->connectSite(other, -1);

    QSignalSpy state(w.frame.frame.data(), SIGNAL(signalChangeConnectedState(int, bool)));
    w->closeSite(harlo);
    // Closing a group-0 live row signals disconnected once per channel object, four times here.
    EXPECT_EQ(state.count(), 4);
    for (const auto& args : state) {
        EXPECT_EQ(args[0].toInt(), harlo);
        EXPECT_FALSE(args[1].toBool());
    }
    for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(w.records()[static_cast<size_t>(k)]->Alive());
        EXPECT_EQ(w.cell(k)->site, nullptr);
    }

    // false because the row is already closed and nothing is left to disconnect.
    EXPECT_FALSE(w->disconnectSite(harlo));
    auto otherSite = w.records()[4];
    EXPECT_TRUE(w->disconnectSite(other));
    EXPECT_EQ(w.cell(10)->site, nullptr);
    EXPECT_FALSE(otherSite->Alive()) << "a disconnected site keeps no object open";
    EXPECT_EQ(otherSite->Count("EndRead"), 1);
    EXPECT_EQ(w->siteCount(), 0);

    std::vector<std::tuple<int, int, QString>> boxes;
    QObject::connect(w.frame.frame.data(), &CDisplayFrame::signalsErrorMsgBox, w.frame.frame.data(),
                     [&](int id, int err, QString text) { boxes.emplace_back(id, err, text); });
    // A null text pointer has to arrive in signalsErrorMsgBox as an empty QString.
    std::thread worker([&] { w.frame.frame->onErrorMessage(3, 5, nullptr); });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(std::get<0>(boxes[0]), 3);
    EXPECT_EQ(std::get<1>(boxes[0]), 5);
    EXPECT_TRUE(std::get<2>(boxes[0]).isEmpty());
}

// A site row already on the wall: connecting it again, from the same or another cell, or a
// click that disconnects it and connects it again, leaves one set of objects (one log-in and
// one stream per channel), and a disconnect ends every object of the row, also those a page
// change had stopped.
TEST(DisplayFrameConnect, ASiteIsNeverOpenedTwiceAndADisconnectEndsAllItsObjects)
{
    struct Case
    {
        const char* name;
        int group;
        int mode;
        bool limit; // only the visible page streams
        int objects;
    };
    const Case cases[] = {
        {"Harlo live, one object per channel", 0, 0, false, 4},
        {"Harlo live, paged", 0, 0, true, 4},
        {"Pinetron live", 1, 0, false, 1},
        {"Harlo playback", 0, 1, false, 1},
        {"Zubra live", 4, 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wall w(c.mode);
        w.config.multiSites = true;
        w.config.backgroundStreamingLimit = c.limit;
        const int other = w.rows.add(1, 2);
        w->wall()->SetFocus(20);
        w->connectSite(other, -1);
        const int id = w.rows.add(c.group, 4);
        w->wall()->SetFocus(0);
        w->connectSite(id, -1);
        // The other row at cell 20 accounts for the extra 1 in every count.
        ASSERT_EQ(w.frame.farm.Alive(), 1 + c.objects);

        w->connectSite(id, -1); // a second double-click on the same site
        EXPECT_EQ(w.frame.farm.Alive(), 1 + c.objects);
        EXPECT_EQ(w->siteCount(), 1 + c.objects);
        w->wall()->SetFocus(8);
        w->connectSite(id, -1); // the same site dropped on other cells
        EXPECT_EQ(w.frame.farm.Alive(), 1 + c.objects);
        // Dropping the row at focus 8 moves it: cells 0 to 3 are emptied and no objects are added.
        for (int cell = 0; cell < 4; ++cell)
            EXPECT_EQ(w.cell(cell)->site, nullptr) << "cell " << cell;

        if (c.limit) {
            // With the limit, the page shows cells 0 to 3, so the row's objects on cells 8 to 11
            // are stopped. The disconnect below must end them as well.
            w->wall()->SetLayout(0, 0, 4); // the row's cells 8-11 leave the page
            w->updateVisibleChannels(false);
        }
        EXPECT_TRUE(w->disconnectSite(id));
        EXPECT_EQ(w.frame.farm.Alive(), 1) << "only the other site stays";
        EXPECT_EQ(w->siteCount(), 1);
        for (int cell = 8; cell < 12; ++cell)
            EXPECT_EQ(w.cell(cell)->site, nullptr) << "cell " << cell;
        EXPECT_NE(w.cell(20)->site, nullptr);
        EXPECT_FALSE(w->disconnectSite(id)) << "nothing left to disconnect";

        w->connectSite(id, -1); // the click connects it again, once
        EXPECT_EQ(w.frame.farm.Alive(), 1 + c.objects);
    }
}

// One channel of a site row already open here joins the object that serves the row (one log-in
// for all its cells); Harlo live keeps its object per channel.
TEST(DisplayFrameConnect, AFurtherChannelOfAnOpenSiteJoinsItsObject)
{
    struct Case
    {
        const char* name;
        int group;
        int mode;
        int objects;
    };
    const Case cases[] = {
        {"Pinetron live", 1, 0, 1},
        {"Zubra live", 4, 0, 1},
        {"Harlo playback", 0, 1, 1},
        {"Harlo live", 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wall w(c.mode);
        const int id = w.rows.add(c.group, 4);
        w->wall()->SetFocus(0);
        w->connectSite(id, w.rows.channels(id)[1]);
        w->wall()->SetFocus(1);
        w->connectSite(id, w.rows.channels(id)[3]);
        EXPECT_EQ(w.frame.farm.Alive(), c.objects);
        EXPECT_EQ(w->siteCount(), c.objects);
        EXPECT_EQ(w.cell(0)->channel, 1);
        EXPECT_EQ(w.cell(1)->channel, 3);
        // When the row has one shared object, both cells point to it, and its last recorded call
        // starts with "SetAudio 10 ".
        if (c.objects == 1) {
            EXPECT_EQ(w.cell(0)->site, w.cell(1)->site);
            const auto calls = w.records()[0]->Calls();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().rfind("SetAudio 10 ", 0), 0u) << calls.back();
        }
    }
}
