/*
 * Tests of CDisplayFrame's own behaviour, apart from any X server or vendor library. Each test
 * builds a frame through the Frame fixture or CTestFrame and attaches CFakeSite objects to cells.
 * It then drives the frame through its methods, signals and key events. Results are read back from
 * the fixture's log (under its lock), the fake sites' call counts and the captured audio.
 * sendAudio hands blocks to onAudioData directly or from a worker thread, as sites do. Thread
 * counts taken before and after a frame's life check that the frame joins every thread it started.
 */
#include "videowall/DisplayFrame.h"

#include "FrameFixture.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "media/ScreenManager.h"
#include "media/VRender_GDI_Core.h"
#include "support/TestSupport.h"
#include "videowall/WallLimits.h"

#include <QKeyEvent>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace walltest;

namespace {

// One audio block of 160 bytes filled with tag, as a site's audio thread hands it.
void sendAudio(CDisplayFrame* frame, ISite* site, int channel, uint8_t tag, int rate = 8000)
{
    // 80 samples of 2 bytes give the 160-byte block. memset writes tag into every byte, so the
    // capture can tell blocks apart by that one value.
    std::vector<int16_t> samples(80);
    std::memset(samples.data(), tag, samples.size() * 2);
    _AUDIODATA audio;
    audio.data = samples.data();
    audio.length = static_cast<int>(samples.size() * 2);
    audio.channels = 1;
    audio.bits = 16;
    audio.rate = rate;
    audio.channel = channel;
    audio.site = site;
    frame->onAudioData(&audio);
}

// The same from a thread of its own, as the sites do.
void sendAudioFromWorker(CDisplayFrame* frame, ISite* site, int channel, uint8_t tag,
                         int rate = 8000)
{
    // The worker is joined before returning, so the block has been handed over before the test
    // checks the player.
    std::thread worker([=] { sendAudio(frame, site, channel, tag, rate); });
    worker.join();
}

} // namespace

TEST(DisplayFrame, NewFrameHasDefaultCellsAndItsNetworkThreadAndStatisticsTimer)
{
    // The baseline is taken before the frame exists. The frame must add exactly one thread and
    // give it back on deletion.
    const int before = threadCount();
    auto log = std::make_shared<WallManagerLog>();
    auto* frame = new CTestFrame(nullptr, log, false);
    // All 64 cells exist from construction, whatever the layout.
    ASSERT_EQ(frame->cells()->size(), 64u);
    for (int i = 0; i < 64; ++i) {
        const CELLINFO* cell = (*frame->cells())[static_cast<size_t>(i)];
        EXPECT_EQ(cell->screenId, i);
        EXPECT_EQ(cell->channel, -1);
        EXPECT_EQ(cell->siteId, -1);
        EXPECT_EQ(cell->channelId, -1);
        EXPECT_EQ(cell->site, nullptr);
        EXPECT_EQ(cell->brightness, 50);
        EXPECT_EQ(cell->contrast, 50);
        EXPECT_EQ(cell->hue, 50);
        EXPECT_EQ(cell->saturation, 50);
        EXPECT_EQ(cell->deinterlace, 0);
        EXPECT_EQ(cell->stream, 0);
        EXPECT_FALSE(cell->ptzMode);
        EXPECT_TRUE(cell->ptzEnabled);
        EXPECT_FALSE(cell->ptzCapable);
    }
    ASSERT_NE(frame->networkService(), nullptr);
    EXPECT_EQ(threadCount(), before + 1) << "the network thread runs from construction";
    EXPECT_TRUE(frame->statisticsTimer().isActive());
    EXPECT_EQ(frame->statisticsTimer().interval(), 30000);
    EXPECT_FALSE(frame->statisticsTimer().isSingleShot());
    EXPECT_TRUE(frame->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(frame->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(frame->testAttribute(Qt::WA_NoSystemBackground));
    EXPECT_EQ(frame->getTabIndex(), 0);
    EXPECT_FALSE(frame->isAudioOn());
    EXPECT_FALSE(frame->isConnected());
    delete frame;
    // The thread count is polled because the network thread may finish after delete returns.
    EXPECT_TRUE(waitUntil([&] { return threadCount() == before; }))
        << threadCount() << " threads, " << before << " before the frame";
}

TEST(DisplayFrame, ClosingARenderingFrameWithAudioJoinsEveryThreadAndFreesItsSites)
{
    const int before = threadCount();
    auto* fixture = new Frame();
    QPointer<CTestFrame> frame = fixture->frame;
    CFakeSite* site = fixture->site(SITETYPE_HARLO, 7, 0, 4);
    frame->show();
    frame->setAudio(true);
    // Audio is turned on before the block arrives, so the block creates the audio player.
    sendAudioFromWorker(frame, site, 0, 0x21);
    ASSERT_TRUE(frame->hasAudioPlayer());
    EXPECT_GT(threadCount(), before + 2) << "network, render and audio threads";
    EXPECT_EQ(frame->siteCount(), 1);

    // WA_DeleteOnClose makes close() delete the frame, and the QPointer becomes null when that
    // happens.
    frame->close(); // deleted on close
    // Cleared so the fixture, deleted below, no longer refers to the frame that closing deletes.
    fixture->frame.clear();
    ASSERT_TRUE(waitUntil([&] { return frame.isNull(); }));
    delete fixture;
    EXPECT_TRUE(waitUntil([&] { return threadCount() == before; }))
        << threadCount() << " threads, " << before << " before the frame";
}

TEST(DisplayFrame, InitRenderHonoursLayoutStyleAndPreviewMode)
{
    struct Case
    {
        int mode;
        int style;
        bool barsShown;
        int plainMode;
    } cases[] = {{0, 0, true, 0}, {0, -1, false, 0}, {1, 1, true, 0}, {2, 0, true, 1}};
    for (const Case& c : cases) {
        Frame f(c.mode, c.style);
        std::lock_guard<std::mutex> hold(f.log->lock);
        EXPECT_EQ(f.log->leftShown, c.barsShown) << "style " << c.style;
        EXPECT_EQ(f.log->bottomShown, c.barsShown) << "style " << c.style;
        EXPECT_EQ(f.log->plainMode, c.plainMode) << "mode " << c.mode;
        EXPECT_EQ(f.log->bottomButtonState, c.style) << "the layout style reaches Init";
        EXPECT_TRUE(f.frame->renderThread()->isRunning());
    }
}

TEST(DisplayFrame, AFailedAcceleratedStartTellsOnceAndLeavesGdiForTheNextFrame)
{
    CConfiguration config;
    config.useDirect2D = true;
    CBoxWatcher boxes;
    {
        Frame first(0, 0, true, &config);
        // The first frame's accelerated start fails. The frame shows exactly one box, switches the
        // shared config to GDI and starts a second time. By the end, only the GDI manager is left
        // alive.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0], "Caution: A DX9 is not detected. run GDI mode.");
        EXPECT_FALSE(config.useDirect2D);
        std::lock_guard<std::mutex> hold(first.log->lock);
        EXPECT_EQ(first.log->inits, 2);
        EXPECT_FALSE(first.log->direct2D) << "the second start is the GDI one";
        EXPECT_EQ(first.log->managersAlive, 1) << "the failed manager is gone";
    }
    // config.useDirect2D is now false, so this frame starts with GDI at once: one init and no box.
    Frame second(0, 0, true, &config);
    EXPECT_EQ(boxes.boxes.size(), 1u) << "no box for a frame that starts with GDI";
    std::lock_guard<std::mutex> hold(second.log->lock);
    EXPECT_EQ(second.log->inits, 1);
    EXPECT_FALSE(second.log->direct2D);
}

// The real screen manager on the offscreen platform, which has no OpenGL (the test runs with
// no X display).
TEST(DisplayFrame, WithoutOpenGLTheRealWallDrawsWithGdi)
{
    CConfiguration config;
    config.useDirect2D = true;
    CBoxWatcher boxes;
    // The second round starts with useDirect2D already false, so the single box from round one
    // must stay the only one.
    for (int round = 0; round < 2; ++round) {
        QPointer<CDisplayFrame> frame = new CDisplayFrame(&config);
        frame->resize(320, 240);
        frame->initRender(0, 0, 4, 0, CRenderThread::KIND_DRAWING);
        auto* manager = dynamic_cast<CScreenManager*>(frame->screenManager());
        ASSERT_NE(manager, nullptr);
        EXPECT_NE(dynamic_cast<VRender_GDI_Core*>(manager->Renderer()), nullptr);
        EXPECT_EQ(manager->GetScreenMode(), 4);
        EXPECT_FALSE(config.useDirect2D);
        ASSERT_EQ(boxes.boxes.size(), 1u) << "round " << round;
        EXPECT_EQ(boxes.boxes[0], "Caution: A DX9 is not detected. run GDI mode.");
        delete frame.data();
    }
}

TEST(DisplayFrame, SetScreenModeWithTheCurrentCountDoesNothing)
{
    Frame f;
    CFakeSite* site = f.site(SITETYPE_HARLO, 7, 0, 4);
    f.frame->startTour();
    f.frame->setAudio(true);
    sendAudio(f.frame, site, 0, 0x31);
    QSignalSpy focus(f.frame.data(), SIGNAL(signalFocusChanged(CDisplayFrame*, int, int)));
    // 16 is the layout the frame already has, as the check on GetScreenMode below confirms. Tour,
    // audio and player therefore survive, and no focus signal is sent.
    f.frame->setScreenMode(16);
    EXPECT_EQ(focus.count(), 0);
    EXPECT_TRUE(f.frame->isSequenceRunning());
    EXPECT_TRUE(f.frame->sequenceTimer().isActive());
    EXPECT_TRUE(f.frame->isAudioOn());
    EXPECT_TRUE(f.frame->hasAudioPlayer());
    // A count with no layout is ignored and leaves 16 cells.
    f.frame->setScreenMode(7); // no such layout
    EXPECT_EQ(focus.count(), 0);
    EXPECT_EQ(f.frame->wall()->GetScreenMode(), 16);
}

TEST(DisplayFrame, SetScreenModeEndsTheTourAndAudioAndKeepsThePlayerOnlyForOneCell)
{
    struct Case
    {
        int cells;
        bool playerKept;
    } cases[] = {{1, true}, {4, false}, {64, false}};
    for (const Case& c : cases) {
        Frame f;
        CFakeSite* site = f.site(SITETYPE_HARLO, 7, 0, 4);
        f.frame->wall()->SetFocus(2);
        f.frame->startTour();
        f.frame->setAudio(true);
        sendAudio(f.frame, site, 2, 0x31);
        ASSERT_TRUE(f.frame->hasAudioPlayer());
        QSignalSpy focus(f.frame.data(), SIGNAL(signalFocusChanged(CDisplayFrame*, int, int)));
        f.frame->setScreenMode(c.cells);
        ASSERT_EQ(focus.count(), 1) << c.cells << " cells";
        // The focus signal carries the old focus, 2, and the focus the wall reports after the
        // change.
        EXPECT_EQ(focus[0][1].toInt(), 2);
        EXPECT_EQ(focus[0][2].toInt(), f.frame->wall()->GetFocus());
        EXPECT_EQ(f.frame->wall()->GetScreenMode(), c.cells);
        EXPECT_FALSE(f.frame->isSequenceRunning());
        EXPECT_FALSE(f.frame->sequenceTimer().isActive());
        EXPECT_FALSE(f.frame->isAudioOn());
        EXPECT_EQ(f.frame->hasAudioPlayer(), c.playerKept) << c.cells << " cells";
        EXPECT_EQ(site->Count("AudioOff -1"), 0) << "only vendor-drawn sites play by themselves";
    }
}

TEST(DisplayFrame, LayoutChangeSilencesVendorSitesOfTheList)
{
    Frame f;
    CFakeSite* hik = f.site(SITETYPE_HIKVISION, 3, 0, 2);
    CFakeSite* other = f.site(SITETYPE_HARLO, 4, 2, 2);
    f.frame->setScreenMode(4);
    // Both sites of the frame's list get one AudioOff -1 when the layout changes to 4. The change
    // to one cell sends none.
    EXPECT_EQ(hik->Count("AudioOff -1"), 1);
    EXPECT_EQ(other->Count("AudioOff -1"), 1);
    f.frame->setScreenMode(1);
    EXPECT_EQ(hik->Count("AudioOff -1"), 1) << "one cell keeps the audio where it is";
}

TEST(DisplayFrame, WithoutAFocusedCellQueriesAreNeutral)
{
    Frame f;
    f.site(SITETYPE_HARLO, 7, 0, 4);
    f.frame->wall()->SetFocus(3);
    f.frame->setDeinterlace(1);
    EXPECT_EQ(f.frame->getFocusedScreenId(), 3) << "the focused cell's channel";
    EXPECT_EQ(f.frame->getDeinterlace(), 1);

    // With focus -1, the screen id and deinterlace queries return 0, getColorControl leaves its
    // outputs untouched, and setColorControl changes no cell.
    f.frame->wall()->SetFocus(-1);
    EXPECT_EQ(f.frame->getFocusedScreenId(), 0);
    EXPECT_EQ(f.frame->getDeinterlace(), 0);
    int b = -7, h = -8, c = -9, s = -10;
    f.frame->getColorControl(&b, &h, &c, &s);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(h, -8);
    EXPECT_EQ(c, -9);
    EXPECT_EQ(s, -10);
    f.frame->setColorControl(1, 2, 3, 4); // nothing to act on
    for (const CELLINFO* cell : *f.frame->cells())
        EXPECT_EQ(cell->brightness, 50);
}

TEST(DisplayFrame, ClearScreenOfOneSiteObjectLeavesTheOtherObjectOfTheSameRow)
{
    Frame f;
    // Sites a and the next object both belong to row 7. Per the clears below, a covers cells 0 and
    // 1 and the second object cells 2 and 3; row 8 covers cell 4.
    CFakeSite* a = f.site(SITETYPE_HARLO, 7, 0, 2);
    f.site(SITETYPE_HARLO, 7, 2, 2);
    f.site(SITETYPE_HARLO, 8, 4, 1);
    // Emitted from a site thread, delivered queued.
    std::thread worker([&] {
        // Emitted from another thread, the signal is delivered queued, so the test waits for the
        // clears. The site pointer travels as a qlonglong and limits the clear to that object's
        // cells.
        emit f.frame->signalClearScreen(7, static_cast<qlonglong>(reinterpret_cast<intptr_t>(a)));
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> hold(f.log->lock);
        return f.log->clears.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> hold(f.log->lock);
        EXPECT_EQ(f.log->clears, (std::vector<std::string>{"Clear 0", "Clear 1"}));
        f.log->clears.clear();
    }
    // Without a site object, every cell of row 7 is cleared and row 8's cell is left alone.
    f.frame->slotClearScreen(7);
    std::lock_guard<std::mutex> hold(f.log->lock);
    EXPECT_EQ(f.log->clears,
              (std::vector<std::string>{"Clear 0", "Clear 1", "Clear 2", "Clear 3"}));
}

TEST(DisplayFrame, StatisticsActiveAndEscapeReachTheirTargets)
{
    Frame f;
    CFakeSite* hik = f.site(SITETYPE_HIKVISION, 3, 0, 2);
    CFakeSite* harlo = f.site(SITETYPE_HARLO, 4, 2, 2);
    // slotClearStat reaches every site, vendor or not.
    f.frame->slotClearStat();
    EXPECT_EQ(hik->Count("ResetStatistics"), 1);
    EXPECT_EQ(harlo->Count("ResetStatistics"), 1);

    f.frame->setShowStatistics(true);
    EXPECT_TRUE(f.frame->isShowStatistics());
    f.frame->setActive(true);
    {
        std::lock_guard<std::mutex> hold(f.log->lock);
        EXPECT_TRUE(f.log->statistics);
        EXPECT_TRUE(f.log->focusFrame);
    }
    EXPECT_EQ(harlo->Count("AudioOff -1"), 1) << "a focused vendor site silences every site";

    QSignalSpy cancel(f.frame.data(), SIGNAL(signalFullScreenCancel(CDisplayFrame*)));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(f.frame.data(), &escape);
    // Escape emits the cancel signal only while the wall reports its cancel button as shown.
    EXPECT_EQ(cancel.count(), 0);
    f.frame->wall()->cancelShown = true;
    QCoreApplication::sendEvent(f.frame.data(), &escape);
    EXPECT_EQ(cancel.count(), 1);
}

TEST(DisplayFrame, ColourChangeIsStoredWithTheRowsDeinterlaceAndReachesVendorSites)
{
    // Rows are read back with the sqlite3 program, so the test checks what is actually in the
    // file.
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "no sqlite3 program";
    zux2test::CTempHome home;
    const QString path = home.path() + "/wall.db";
    CDBManager db;
    db.open(path.toUtf8().constData());
    ASSERT_TRUE(db.isOpen()) << db.openError().toStdString();
    GROUP_DB_ITEM group;
    const qint64 groupId = db.insertGroup(&group);
    SITE_DB_ITEM siteRow;
    siteRow.group_id = static_cast<int>(groupId);
    const qint64 siteId = db.insertSite(&siteRow);
    ASSERT_GT(siteId, 0);
    CHANNEL_DB_ITEM channel;
    channel.siteid = static_cast<int>(siteId);
    channel.deinterlaced = 1;
    const qint64 channelId = db.insertChannel(&channel);
    ASSERT_GT(channelId, 0);
    auto query = [&](const QString& sql) {
        QByteArray out;
        EXPECT_EQ(zux2test::runProgram("sqlite3", {path, sql}, &out), 0);
        return out.trimmed().toStdString();
    };
    const QString row = QString("select brightness, hue, contrast, saturation, deinterlaced "
                                "from channels where id=%1;")
                            .arg(channelId);

    Frame f;
    f.frame->setDatabase(&db);
    CFakeSite* hik = f.site(SITETYPE_HIKVISION, static_cast<int>(siteId), 0, 1);
    f.frame->bindCell(0, hik, static_cast<int>(siteId), 2, static_cast<int>(channelId), "CH",
                      "site");
    f.frame->setColorControl(11, 22, 33, 44);
    // setColorControl takes brightness, hue, contrast, saturation in that order, matching the
    // column order of the query. The deinterlaced value of 1 set at insert is kept.
    EXPECT_EQ(query(row), "11|22|33|44|1");
    int b = 0, h = 0, c = 0, s = 0;
    f.frame->getColorControl(&b, &h, &c, &s);
    EXPECT_EQ(std::vector<int>({b, h, c, s}), std::vector<int>({11, 22, 33, 44}));
    // Brightness, contrast, hue, saturation: the vendor call's own order.
    EXPECT_EQ(hik->Count("SetVideoEffect 2 11 33 22 44"), 1);

    // Drawn by the frame's own renderer: no vendor call.
    CFakeSite* harlo = f.site(SITETYPE_HARLO, static_cast<int>(siteId), 1, 1);
    f.frame->bindCell(1, harlo, static_cast<int>(siteId), 0, static_cast<int>(channelId), "CH",
                      "site");
    f.frame->wall()->SetFocus(1);
    f.frame->setColorControl(60, 61, 62, 63);
    EXPECT_EQ(query(row), "60|61|62|63|1");
    EXPECT_EQ(harlo->Count("SetVideoEffect 0 60 62 61 63"), 0);

    // A cell whose row is gone changes nothing in the file.
    const QString all = "select * from channels order by id;";
    const std::string table = query(all);
    // The cell is bound to a channel id 50 past the real one, so no row matches. Both the change
    // and saveColorControl must leave the table as it was.
    f.frame->bindCell(1, harlo, static_cast<int>(siteId), 0, static_cast<int>(channelId) + 50, "CH",
                      "site");
    f.frame->setColorControl(1, 2, 3, 4);
    f.frame->saveColorControl();
    EXPECT_EQ(query(all), table);
}

TEST(DisplayFrame, OnlyTheFocusedChannelOfTheFocusedSiteIsHeard)
{
    Frame f;
    CFakeSite* a = f.site(SITETYPE_HARLO, 7, 0, 4);
    CFakeSite* b = f.site(SITETYPE_HARLO, 8, 4, 4);
    f.frame->wall()->SetFocus(1); // site a, channel 1

    // The block matches the focused cell but audio is still off, so no player is created.
    sendAudioFromWorker(f.frame, a, 1, 0x10); // audio flag still off
    EXPECT_FALSE(f.frame->hasAudioPlayer());
    f.frame->setAudio(true);
    sendAudioFromWorker(f.frame, a, 0, 0x11); // another channel
    sendAudioFromWorker(f.frame, b, 1, 0x12); // the same channel of another site
    EXPECT_FALSE(f.frame->hasAudioPlayer());
    // Only site a, channel 1, the focused one, creates the player. Its tag is the only one
    // captured.
    sendAudioFromWorker(f.frame, a, 1, 0x13);
    ASSERT_TRUE(f.frame->hasAudioPlayer());
    ASSERT_TRUE(waitUntil([&] { return f.capture->Tags().count(0x13) == 1; }));
    EXPECT_EQ(f.capture->Tags(), std::set<uint8_t>({0x13}));

    // The focus moves to channel 2 of the same site: its next block reopens in its format.
    f.frame->wall()->SetFocus(2);
    // After the focus move, channel 1 is no longer heard. The channel 2 block at 16000 opens the
    // output a second time in its own rate.
    sendAudioFromWorker(f.frame, a, 1, 0x14);
    sendAudioFromWorker(f.frame, a, 2, 0x15, 16000);
    ASSERT_TRUE(waitUntil([&] { return f.capture->Tags().count(0x15) == 1; }));
    EXPECT_EQ(f.capture->Tags(), std::set<uint8_t>({0x13, 0x15}));
    const std::vector<AudioFormat> opens = f.capture->Opens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].sampleRate, 8000);
    EXPECT_EQ(opens[1].sampleRate, 16000);

    // Turning audio off drops the player, and later blocks do not bring it back.
    f.frame->setAudio(false);
    EXPECT_FALSE(f.frame->hasAudioPlayer());
    sendAudioFromWorker(f.frame, a, 2, 0x16);
    EXPECT_FALSE(f.frame->hasAudioPlayer());
}

// Audio keeps coming from a site thread while the operator switches audio, the active frame
// and the layout; run under ThreadSanitizer this checks the frame's audio and cell locks.
TEST(DisplayFrame, AudioRacingAudioSwitchActivationAndLayoutChanges)
{
    Frame f;
    CFakeSite* site = f.site(SITETYPE_HARLO, 7, 0, 4);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread worker([&] {
        while (!stop) {
            sendAudio(f.frame, site, 0, 0x41);
            ++sent;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The loop runs at least 200 times and until the worker has sent 200 blocks. It cycles through
    // five layouts and changes activation every third pass, alternating on and off. It turns audio
    // off every seventh pass, and processes events each time so queued work runs while audio keeps
    // arriving.
    const int layouts[] = {1, 4, 16, 1, 9};
    // The loop waits until the worker has sent its first block, so the switches overlap with
    // incoming audio.
    ASSERT_TRUE(waitUntil([&] { return sent > 0; }));
    for (int i = 0; i < 200 || sent < 200; ++i) {
        f.frame->setAudio(true);
        if (i % 3 == 0)
            f.frame->setActive(i % 2 == 0);
        f.frame->setScreenMode(layouts[i % 5]);
        if (i % 7 == 0)
            f.frame->setAudio(false);
        QCoreApplication::processEvents();
    }
    stop = true;
    worker.join();
    EXPECT_GT(sent.load(), 0);
    // With the worker stopped, turning audio off must leave no player behind.
    f.frame->setAudio(false);
    EXPECT_FALSE(f.frame->hasAudioPlayer());
}
