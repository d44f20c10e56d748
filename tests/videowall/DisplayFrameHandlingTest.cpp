// Favorites, tours, paging, the stream choice and the operator's handling of a frame (PTZ by
// pointer and wheel, double click, cell swap, drops, event popup, relays, recording names), on a
// grid screen manager with a temporary database and sites that record what they were asked.

#include "HandlingTestSupport.h"
#include "SiteRows.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"
#include "videowall/WallLimits.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace walltest;

namespace {

using Strings = std::vector<std::string>;

class Handling : public ::testing::Test
{
protected:
    void SetUp() override { makeFrame(0); }
    // The QPointer is null once its frame is deleted, so this delete is harmless even if the frame
    // is already gone.
    void TearDown() override { delete frame.data(); }

    // Replaces the frame with a fresh one for the given mode. Tests that loop over cases call it
    // so each case starts empty. By the tests' own cases, mode 0 is the live wall, 1 the playback
    // wall and 2 the favorite preview that hands drops on.
    void makeFrame(int mode)
    {
        // The old frame is deleted before the new one is made. When there is none, the pointer is
        // null and the delete does nothing.
        delete frame.data();
        frame = new CHandlingFrame(&config, log);
        frame->setSiteFactory(farm.Factory());
        frame->setDatabase(&db);
        frame->setMode(mode);
        // At 640 x 640 a four-cell layout gives 320 x 320 cells, which the pointer positions in
        // the PTZ tests assume.
        frame->resize(640, 640);
        // The frame starts with drawn rendering. A favorite holding a model-group-2 recorder
        // switches it to KIND_WIDGET, so tests can tell the two apart.
        frame->initRender(0, 0, 16, 0, CRenderThread::KIND_DRAWING);
    }
    CGridScreenManager* grid() { return frame->grid(); }
    // Cells are read by index into the frame's cell vector. Tests read up to 64 of them, beyond
    // any layout shown.
    CELLINFO* cell(int i) { return (*frame->cells())[static_cast<size_t>(i)]; }

    // Returns the new site row id. The group is the row's model group and decides which site class
    // a favorite or drop creates. The name comes back as the cell's siteName.
    int addRow(int group, int cameras, const char* name = "site")
    {
        return rows.add(group, cameras, "127.0.0.1", "pw", name);
    }
    // Channel row ids of the site in channel order, so index k is the row id of channel position
    // k.
    std::vector<int> channels(int siteId) { return rows.channels(siteId); }
    // Reads a copy of the row back from the database, to hand to setSiteRow or deleteSite.
    SITE_DB_ITEM row(int siteId)
    {
        SITE_DB_ITEM r;
        db.selectSite(siteId, &r);
        return r;
    }
    // One screen of a favorite: its slot index, the site row id and a channel row id (not a
    // channel position).
    struct Screen
    {
        int index;
        int site;
        int channel; // channel row id
    };
    // Stores a favorite named "fav" with the given screen mode and fills only the listed slots.
    // Returns its database id.
    int addFavorite(int screenMode, const std::vector<Screen>& screens)
    {
        FAVORITE_DB_ITEM fav;
        fav.screenmode = screenMode;
        copyDBText(fav.name, QStringLiteral("fav"));
        for (const Screen& s : screens) {
            fav.screens[s.index].site_id = s.site;
            fav.screens[s.index].channel_id = s.channel;
        }
        return static_cast<int>(db.insertFavorite(&fav));
    }

    // A recording site of a type in the site list, bound to cells first.. with channels 0..
    CHandlingSite* bindSite(unsigned int type, int siteId, int first, int count,
                            std::shared_ptr<HandlingRecord> record, std::uint32_t openMask = 0)
    {
        // The mask the site is opened with. It defaults to 0, and tests that page or switch audio
        // pass the channels they consider open.
        OPENSITEPARAM param;
        param.siteId = siteId;
        param.channelMask = openMask;
        // The frame takes ownership of the site and hands back the raw pointer, cast to the
        // recording subclass so tests can query it. The list index passed is the type minus one.
        auto* site = static_cast<CHandlingSite*>(frame->addSiteEntry(
            std::make_unique<CHandlingSite>(type, record), param, static_cast<int>(type) - 1));
        // Cell first+i gets channel position i, channel row id 100+i, name "CHi" and site name
        // "site<id>". Later tests rely on the 100+i row ids and the "site5"/"site6" names.
        for (int i = 0; i < count; ++i)
            frame->bindCell(first + i, site, siteId, i, 100 + i, "CH" + std::to_string(i),
                            "site" + std::to_string(siteId));
        return site;
    }
    // Collects channel positions, not channel row ids, of count cells starting at first.
    std::vector<int> channelsOfCells(int first, int count)
    {
        std::vector<int> out;
        for (int i = first; i < first + count; ++i)
            out.push_back(cell(i)->channel);
        return out;
    }

    // sendEvent delivers at once, so the frame has handled the press when this returns. The
    // causing button is always the left one; only the held buttons vary.
    void press(QPoint at, Qt::MouseButtons held = Qt::LeftButton)
    {
        QMouseEvent e(QEvent::MouseButtonPress, at, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(frame, &e);
    }
    // Reports the left button held, as during a drag.
    void move(QPoint at)
    {
        QMouseEvent e(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &e);
    }
    void release(QPoint at)
    {
        QMouseEvent e(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &e);
    }
    void doubleClick(QPoint at)
    {
        QMouseEvent e(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(frame, &e);
    }
    // The wheel event is aimed at the centre of the focused cell so it reaches that cell. Qt's
    // angle delta counts one notch as 120.
    void wheel(int delta)
    {
        const QPointF at = grid()->centre(grid()->GetFocus());
        QWheelEvent e(at, frame->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(frame, &e);
    }
    // The text is the whole payload: "0:<site>", "1:<favorite>" or "2:<site>:<channel>" in the
    // tests below. The default point lies in cell 0.
    void drop(const QString& text, QPoint at = QPoint(10, 10))
    {
        QMimeData data;
        data.setText(text);
        // The application hands a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(frame, &enter);
        // ASSERT_TRUE only leaves this helper, so a refused entry skips the drop while the calling
        // test goes on and fails.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent e(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &e);
    }

    // rows owns the temporary database and home. db and home are references into it, so rows must
    // stay declared before them for member initialisation order.
    CSiteRows rows;
    CDBManager& db = rows.db;
    const zux2test::CTempHome& home = rows.home;
    CConfiguration config;
    // The farm makes the frame's sites and keeps a record of every site object made, in creation
    // order. The record holds its open parameters and channel mask.
    CSiteFarm farm;
    // Shared with each frame made by makeFrame.
    std::shared_ptr<WallManagerLog> log = std::make_shared<WallManagerLog>();
    QPointer<CHandlingFrame> frame;
};

// Gets back the ISite pointer a site record was opened with from its userData, under the record's
// lock. The result is only compared with cell sites, never dereferenced.
const ISite* siteOf(const std::shared_ptr<SiteRecord>& record)
{
    std::lock_guard<std::mutex> hold(record->lock);
    return reinterpret_cast<const ISite*>(static_cast<std::intptr_t>(record->param.userData));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Favorites

TEST_F(Handling, AFavoriteSharesOnePinetronObjectPerRecorderAndGivesHarloOnePerScreen)
{
    // groupA is the model group of recorder A. objects is how many site objects the favorite
    // should create: group 1 shares one object for all of A's screens (2 in all), group 0 makes
    // one per screen (4).
    struct Case
    {
        int groupA;
        int objects;
    } cases[] = {{1, 2}, {0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groupA);
        // Records of the farm survive makeFrame, so the count taken before connecting lets each
        // case see only its own objects.
        makeFrame(0);
        const int a = addRow(c.groupA, 4, "A");
        const int b = addRow(0, 4, "B");
        const auto ca = channels(a);
        const auto cb = channels(b);
        const size_t before = farm.Records().size();
        // Screens 0..3 hold A channel 1, A channel 2, B channel 1 and A channel 3, which gives the
        // positions 1, 2, 1, 3 checked below.
        const int fav =
            addFavorite(4, {{0, a, ca[1]}, {1, a, ca[2]}, {2, b, cb[1]}, {3, a, ca[3]}});
        // The spy is made before the connect so it catches the single connected-state signal.
        QSignalSpy shown(frame.data(), SIGNAL(signalFavoriteChangeConnectedState(int, bool)));
        frame->connectFavorite(fav);

        const auto records = farm.Records();
        ASSERT_EQ(records.size() - before, static_cast<size_t>(c.objects));
        EXPECT_EQ(frame->siteCount(), c.objects);
        EXPECT_EQ(frame->favoriteId(), fav);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0][0].toInt(), fav);
        // Channel positions in the cells, each cell numbered by its screen.
        EXPECT_EQ(channelsOfCells(0, 4), (std::vector<int>{1, 2, 1, 3}));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(cell(i)->screenId, i);
            EXPECT_EQ(cell(i)->siteId, i == 2 ? b : a);
            EXPECT_EQ(cell(i)->siteName, i == 2 ? "B" : "A");
        }
        EXPECT_EQ(cell(0)->channelId, ca[1]);
        // Cell 4 lies outside the favorite's four screens and stays empty.
        EXPECT_EQ(cell(4)->site, nullptr);
        if (c.groupA == 1) {
            // The shared object is the first new record. Its mask has one bit per channel position
            // it shows, 1, 2 and 3, giving 0b1110. B's object has only bit 1, giving 0b10.
            const auto& pinetron = records[before];
            EXPECT_EQ(pinetron->type, 2u);
            EXPECT_EQ(pinetron->Mask(), 0b1110u);
            EXPECT_EQ(cell(0)->site, cell(3)->site);
            EXPECT_EQ(records[before + 1]->type, 1u);
            EXPECT_EQ(records[before + 1]->Mask(), 0b10u);
        } else {
            EXPECT_NE(cell(0)->site, cell(1)->site);
            EXPECT_NE(cell(0)->site, cell(3)->site);
        }
        for (size_t k = before; k < records.size(); ++k) {
            std::lock_guard<std::mutex> hold(records[k]->lock);
            EXPECT_EQ(records[k]->param.mode, SITEMODE_LIVE);
            EXPECT_EQ(records[k]->param.streamTable[0], 1) << "four cells play the main stream";
        }
        // The wall takes the favorite's screen mode, 4.
        EXPECT_EQ(grid()->GetScreenMode(), 4);
        EXPECT_EQ(grid()->GetMaxScreens(), 4);
    }
}

TEST_F(Handling, AFavoriteSkipsAMissingRecorderAndFallsBackToTheFirstChannel)
{
    const int a = addRow(0, 4, "A");
    const int gone = addRow(0, 4, "gone");
    const auto ca = channels(a);
    const int goneChannel = channels(gone)[0];
    // Screen 0 points at a recorder deleted below, and screen 2 at channel row id 999999, which
    // recorder A does not have.
    const int fav = addFavorite(4, {{0, gone, goneChannel}, {1, a, ca[2]}, {2, a, 999999}});
    SITE_DB_ITEM goneRow = row(gone);
    // The row is deleted after the favorite is stored, so the favorite still names it.
    ASSERT_TRUE(db.deleteSite(&goneRow));

    frame->connectFavorite(fav);
    // Group 0 makes one object per screen. Only screens 1 and 2 resolve, so there are two.
    EXPECT_EQ(frame->siteCount(), 2);
    EXPECT_EQ(cell(0)->site, nullptr);
    EXPECT_EQ(cell(1)->channel, 2);
    EXPECT_EQ(cell(2)->channel, 0) << "a channel the row no longer has shows its first";
    EXPECT_EQ(cell(2)->channelId, ca[0]);
}

TEST_F(Handling, AFavoriteThatNoLongerExistsLeavesTheWallEmpty)
{
    const int a = addRow(0, 4, "A");
    const int fav = addFavorite(4, {{0, a, channels(a)[0]}});
    frame->connectFavorite(fav);
    ASSERT_EQ(frame->siteCount(), 1);

    // An id with no favorite behind it clears the wall instead of keeping the previous one.
    frame->connectFavorite(fav + 100);
    EXPECT_EQ(frame->siteCount(), 0);
    EXPECT_EQ(frame->favoriteId(), -1);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(cell(i)->site, nullptr) << i;
}

TEST_F(Handling, AScreenOfARecorderWithoutASiteClassIsSkippedWhole)
{
    const int a = addRow(0, 4, "A");
    // Model groups 3 and 7 get no site. Screen 0 then keeps channel -1, and screen 1 is left empty
    // too.
    const int tvt = addRow(3, 4, "T");
    const int odd = addRow(7, 4, "X");
    const int fav = addFavorite(
        4, {{0, tvt, channels(tvt)[0]}, {1, odd, channels(odd)[0]}, {2, a, channels(a)[0]}});
    frame->connectFavorite(fav);
    EXPECT_EQ(frame->siteCount(), 1);
    EXPECT_EQ(cell(0)->site, nullptr);
    EXPECT_EQ(cell(0)->channel, -1);
    EXPECT_EQ(cell(1)->site, nullptr);
    EXPECT_NE(cell(2)->site, nullptr);
}

TEST_F(Handling, AHikvisionFavoriteSwitchesToPerCellWindowsAndConnectsMergedPerRecorder)
{
    // Model group 2 is the recorder whose favorite switches rendering to per-cell windows.
    const int h = addRow(2, 4, "H");
    const int b = addRow(0, 4, "B");
    const auto ch = channels(h);
    const int fav = addFavorite(4, {{0, b, channels(b)[0]}, {1, h, ch[0]}, {2, h, ch[3]}});
    frame->connectFavorite(fav);
    EXPECT_EQ(frame->renderKind(), CRenderThread::KIND_WIDGET);
    // Right after the switch nothing is connected. The sites come only when the delayed-connect
    // timer fires.
    EXPECT_EQ(frame->siteCount(), 0) << "the switch released what was made before";
    EXPECT_TRUE(frame->hikvisionFavoriteConnectTimer().isActive());
    EXPECT_EQ(std::chrono::milliseconds(frame->hikvisionFavoriteConnectTimer().interval()),
              WallLimits::kFavoriteConnectDelay);

    // waitUntil runs the event loop until the timer has fired and made one merged object for H
    // plus one for B.
    ASSERT_TRUE(waitUntil([&] { return frame->siteCount() == 2; }));
    EXPECT_FALSE(frame->hikvisionFavoriteConnectTimer().isActive());
    const ISite* hik = cell(1)->site;
    ASSERT_NE(hik, nullptr);
    // Both of H's screens share one object, whose mask is checked below.
    EXPECT_EQ(cell(2)->site, hik);
    EXPECT_EQ(hik->typeId, 3u);
    EXPECT_EQ(cell(0)->site->typeId, 1u);
    for (const auto& record : farm.Records()) {
        if (siteOf(record) == hik) {
            // H's shared object covers channel positions 0 and 3, so bits 0 and 3 give 0b1001.
            EXPECT_EQ(record->Mask(), 0b1001u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tours

TEST_F(Handling, AFavoriteTourStepsThroughEveryFavoriteAndALayoutChangeEndsIt)
{
    // The interval is in seconds: 1 becomes the 1000 ms timer interval checked below.
    config.sequenceInterval = 1;
    const int a = addRow(0, 4, "A");
    std::vector<int> favs;
    for (int k = 0; k < 3; ++k)
        favs.push_back(addFavorite(4, {{k, a, channels(a)[k]}}));
    frame->startSequence(true, 0);
    EXPECT_TRUE(frame->isSequenceRunning());
    EXPECT_TRUE(frame->sequenceTimer().isActive());
    EXPECT_EQ(frame->sequenceTimer().interval(), 1000);
    // Starting the tour shows the first favorite at once. Three manual steps then show the second,
    // the third and the first again.
    std::vector<int> shown{frame->favoriteId()};
    for (int step = 0; step < 3; ++step) {
        frame->slotSequence();
        shown.push_back(frame->favoriteId());
    }
    EXPECT_EQ(shown, (std::vector<int>{favs[0], favs[1], favs[2], favs[0]}));
    EXPECT_EQ(frame->siteCount(), 1) << "each step empties the wall first";

    // The timer itself steps the tour.
    ASSERT_TRUE(waitUntil([&] { return frame->favoriteId() == favs[1]; }));

    // Changing the layout stops the tour and its timer.
    frame->setScreenMode(9);
    EXPECT_FALSE(frame->isSequenceRunning());
    EXPECT_FALSE(frame->sequenceTimer().isActive());
}

TEST_F(Handling, AFavoriteTourWithoutFavoritesStartsNoTimer)
{
    frame->startSequence(true, 0);
    EXPECT_FALSE(frame->sequenceTimer().isActive());
    EXPECT_FALSE(frame->isSequenceRunning());
    EXPECT_EQ(frame->siteCount(), 0);
}

TEST_F(Handling, ASiteTourPagesAndWrapsButAnEightCameraRecorderInNineCellsStays)
{
    const int big = addRow(1, 16, "big");
    // A 16-camera recorder connected whole gets the 16-cell layout.
    frame->connectSite(big, -1);
    ASSERT_EQ(grid()->GetScreenMode(), 16);
    // With four cells shown, each step moves the first screen on by four, and after 12 it wraps to
    // 0.
    frame->setScreenMode(4);
    frame->startSequence(false, big);
    EXPECT_TRUE(frame->sequenceTimer().isActive());
    std::vector<int> firsts{grid()->GetFirstScreen()};
    for (int step = 0; step < 4; ++step) {
        frame->slotSequence();
        firsts.push_back(grid()->GetFirstScreen());
    }
    EXPECT_EQ(firsts, (std::vector<int>{0, 4, 8, 12, 0}));

    const int eight = addRow(1, 8, "eight");
    frame->stopSequence();
    frame->connectSite(eight, -1);
    // An eight-camera recorder gets the 9-cell layout. All its cameras already fit there, so a
    // step sends no NextPage and the first screen stays 0.
    ASSERT_EQ(grid()->GetScreenMode(), 9);
    frame->startSequence(false, eight);
    grid()->ClearNotes();
    frame->slotSequence();
    EXPECT_TRUE(grid()->Notes("NextPage").empty());
    EXPECT_EQ(grid()->GetFirstScreen(), 0);
}

// ---------------------------------------------------------------------------------------------
// Paging and streams

TEST_F(Handling, VendorPlaybackMovesItsFourCellsByGroupsOfChannels)
{
    // The playback wall (mode 1), with a ten-channel model-group-2 recorder opened on channels
    // 0..3 (mask 0xF).
    makeFrame(1);
    const int h = addRow(2, 10, "H");
    frame->setSiteRow(row(h));
    auto record = std::make_shared<HandlingRecord>();
    bindSite(3, h, 0, 4, record, 0xF);
    grid()->SetLayout(0, 0, 4);

    // Groups of four channels: 0–3 moves to 4–7. The next step wraps to 0–3 rather than showing
    // only 8 and 9. Stepping back from 0–3 shows the last four channels, 6–9, so each group fills
    // all four cells.
    frame->nextGroup();
    EXPECT_EQ(channelsOfCells(0, 4), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(cell(0)->channelId, channels(h)[4]);
    // Only the four shown cells change; cell 4 stays empty.
    EXPECT_EQ(cell(4)->channel, -1);
    frame->nextGroup();
    EXPECT_EQ(channelsOfCells(0, 4), (std::vector<int>{0, 1, 2, 3}));
    frame->previousGroup();
    EXPECT_EQ(channelsOfCells(0, 4), (std::vector<int>{6, 7, 8, 9}));
    frame->nextGroup();
    EXPECT_EQ(channelsOfCells(0, 4), (std::vector<int>{0, 1, 2, 3}));

    // One cell shown, on the last of the four: the first cell with the next group.
    grid()->SetLayout(3, 3, 1);
    frame->nextGroup();
    // The group goes into the first cell, which takes the focus, and the one-cell layout stays.
    EXPECT_EQ(grid()->GetFocus(), 0);
    EXPECT_EQ(grid()->GetScreenMode(), 1);
    EXPECT_EQ(channelsOfCells(0, 4), (std::vector<int>{4, 5, 6, 7}));
}

TEST_F(Handling, PagingWithTheAudioOnReopensEveryCellWithoutAudio)
{
    const int p = addRow(1, 16, "P");
    frame->setSiteRow(row(p));
    auto record = std::make_shared<HandlingRecord>();
    // Sixteen channels, all open (mask 0xFFFF), with a four-cell layout.
    bindSite(2, p, 0, 16, record, 0xFFFF);
    grid()->SetLayout(0, 0, 4);
    frame->setAudio(true);
    // Turning audio on sends the full mask twice. Paging later sends the mask with 0, which turns
    // audio off for every channel.
    ASSERT_EQ(record->Calls("SetAudio").back(), "SetAudio 65535 65535");
    record->Clear();

    // The spy is made after the audio setup so it only sees the focus change that paging causes.
    QSignalSpy focus(frame.data(), SIGNAL(signalFocusChanged(CDisplayFrame*, int, int)));
    frame->nextGroup();
    EXPECT_FALSE(frame->isAudioOn());
    EXPECT_EQ(record->Calls("SetAudio"), Strings{"SetAudio 65535 0"});
    EXPECT_EQ(grid()->GetFirstScreen(), 4);
    // One focus change is signalled, carrying 0 and 4 after the frame; the first screen is now 4.
    ASSERT_EQ(focus.size(), 1);
    EXPECT_EQ(focus[0][1].toInt(), 0);
    EXPECT_EQ(focus[0][2].toInt(), 4);
    EXPECT_EQ(grid()->Notes("NextPage"), Strings{"NextPage 16"});
}

TEST_F(Handling, TheAutomaticStreamFollowsTheLayoutAndTheFamily)
{
    // visible is the stream cell 0 should get with the layout shown, and invisible is the stream
    // for cell 15. With the checked cells outside every tested layout, cell 15 always gets stream
    // 2. Type 2 keeps stream 1 up to four cells, and type 5 only with a single cell.
    struct Case
    {
        unsigned int type;
        int cells;
        int visible;   // wanted stream of cell 0
        int invisible; // of cell 15
    } cases[] = {{2, 4, 1, 2}, {2, 9, 2, 2}, {5, 4, 2, 2}, {5, 1, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " in " + std::to_string(c.cells));
        makeFrame(0);
        auto record = std::make_shared<HandlingRecord>();
        CHandlingSite* site = bindSite(c.type, 5, 0, 16, record);
        grid()->SetLayout(0, 0, c.cells);
        // -1 asks for the automatic choice for every cell.
        frame->changeStream(-1);
        EXPECT_EQ(site->GetStreamNum(0), c.visible);
        EXPECT_EQ(site->GetStreamNum(15), c.invisible);
        // Asked again: nothing changes, nothing is sent.
        record->Clear();
        // A second automatic pass with nothing changed sends no Stream call.
        frame->changeStream(-1);
        EXPECT_TRUE(record->Calls("Stream").empty());
    }
}

TEST_F(Handling, AChosenStreamActsOnTheFocusedCellOnly)
{
    auto record = std::make_shared<HandlingRecord>();
    bindSite(2, 5, 0, 4, record);
    // SetLayout takes the focus, the first screen and the cell count, so cell 2 is focused here.
    grid()->SetLayout(2, 0, 4);
    // The call names the stream and the focused cell. A choice of 0 goes out as stream 1, as the
    // next check shows.
    frame->changeStream(2);
    EXPECT_EQ(record->Calls("Stream"), Strings{"Stream 2 2"});
    EXPECT_EQ(cell(2)->stream, 2);
    frame->changeStream(0);
    EXPECT_EQ(record->Calls("Stream").back(), "Stream 1 2");

    // No cell under the focus: nothing.
    record->Clear();
    // Focus on screen 9 with first screen 8: no cell is bound there, so the choice sends nothing.
    grid()->SetLayout(9, 8, 4);
    frame->changeStream(1);
    EXPECT_TRUE(record->Calls().empty());
}

// ---------------------------------------------------------------------------------------------
// PTZ

class PtzHandling : public Handling
{
protected:
    // Cells 0..3 show a type-2 site. The speed combo gets items 0..8, so its current index starts
    // at 0, and PTZ mode is turned on for the focused cell 0. The record is cleared so each test
    // sees only its own calls.
    void SetUp() override
    {
        Handling::SetUp();
        site = bindSite(2, 5, 0, 4, record);
        grid()->SetLayout(0, 0, 4); // 320 x 320 cells
        frame->setPTZSpeedCombo(&combo);
        for (int i = 0; i <= 8; ++i)
            combo.addItem(QString::number(i));
        frame->setPTZMode(true);
        ASSERT_TRUE(frame->isPTZMode());
        record->Clear();
    }
    std::shared_ptr<HandlingRecord> record = std::make_shared<HandlingRecord>();
    CHandlingSite* site = nullptr;
    QComboBox combo;
};

// The command comes from the pointer's angle around the cell centre (160,160), and the speed grows
// with its distance. For example, 0 px gives 1, about 61 or 72 px give 2, 160 px gives 4, and the
// 226 px corner gives 6.
TEST_F(PtzHandling, ThePointerDirectionFollowsTheSectorsAndTheDistance)
{
    struct Case
    {
        QPoint at;
        int command;
        int speed;
    } cases[] = {
        {{160, 160}, 4, 1},  // the centre: Up, no division by zero
        {{160, 0}, 4, 4},    // straight up
        {{160, 319}, 6, 4},  // down
        {{319, 160}, 2, 4},  // right
        {{0, 160}, 0, 4},    // left
        {{0, 0}, 8, 6},      // the top-left corner
        {{319, 0}, 10, 5},   // towards the top right
        {{319, 319}, 14, 5}, // bottom right
        {{0, 319}, 12, 5},   // bottom left
        {{200, 100}, 10, 2}, // c = 0.55, above
        {{170, 100}, 4, 2},  // c = 0.16: still Up
        {{300, 150}, 2, 4},  // c = 0.997: Right even a little above
    };
    for (const Case& c : cases) {
        // Both outputs start at -1 so a call that leaves one unset fails the check.
        int command = -1, speed = -1;
        frame->getPTZDirection(c.at, &command, &speed);
        EXPECT_EQ(command, c.command) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(speed, c.speed) << c.at.x() << "," << c.at.y();
    }
}

TEST_F(PtzHandling, APressSendsTheDirectionAndTheReleaseItsStop)
{
    // The centre sends command 4 at speed 1, and its release sends 5. The corner sends 8 at the
    // pointer speed 6, and its release sends 9. Each stop is the direction's command plus one, at
    // speed 1.
    press({160, 160});
    release({160, 160});
    press({0, 0});
    release({0, 0});
    // A combo index other than 0 replaces the pointer speed: the same corner press now sends speed
    // 3.
    combo.setCurrentIndex(3);
    press({0, 0});
    release({0, 0});
    EXPECT_EQ(record->Calls("PTZ"),
              (Strings{"PTZ 0 4 1 -1 0", "PTZ 0 5 1 -1 0", "PTZ 0 8 6 -1 0", "PTZ 0 9 1 -1 0",
                       "PTZ 0 8 3 -1 0", "PTZ 0 9 1 -1 0"}));
    // After the stop no repeat runs and no command is kept as current.
    EXPECT_FALSE(frame->ptzRepeatTimer().isActive());
    EXPECT_EQ(frame->ptzCommand(), WallLimits::kPtzCommandNone);
}

TEST_F(PtzHandling, DraggingInsideAPtzCellTurnsTheCameraInsteadOfMovingTheCell)
{
    // Moving to the right edge sends Right at speed 4 with no stop for Up in between. The release
    // then stops Right (3), the stop of the last direction sent.
    press({160, 160});
    move({319, 160});
    move({319, 161}); // no new direction: nothing
    release({319, 161});
    EXPECT_EQ(record->Calls("PTZ"),
              (Strings{"PTZ 0 4 1 -1 0", "PTZ 0 2 4 -1 0", "PTZ 0 3 1 -1 0"}));
}

TEST_F(PtzHandling, AHeldButtonRepeatsWithAGrowingSpeedUntilItsStop)
{
    // Speed 0 is sent as 1 and starts the repeat timer.
    EXPECT_TRUE(frame->ptzControl(0, 2, 0, 0));
    EXPECT_TRUE(frame->ptzRepeatTimer().isActive());
    EXPECT_EQ(std::chrono::milliseconds(frame->ptzRepeatTimer().interval()),
              WallLimits::kPtzInterval);
    // Five ticks send speeds 2, 3, 4 and 5, then 5 again: the speed grows by one per tick and
    // stops growing at 5.
    for (int tick = 0; tick < 5; ++tick)
        frame->slotPTZTimeOut();
    // Sending the stop ends the repeat.
    frame->ptzControl(0, 3, 0, 0);
    EXPECT_FALSE(frame->ptzRepeatTimer().isActive());
    EXPECT_EQ(record->Calls("PTZ"),
              (Strings{"PTZ 0 2 1 0 0", "PTZ 0 2 2 0 0", "PTZ 0 2 3 0 0", "PTZ 0 2 4 0 0",
                       "PTZ 0 2 5 0 0", "PTZ 0 2 5 0 0", "PTZ 0 3 1 0 0"}));
}

TEST_F(PtzHandling, WheelStepsZoomWithAGrowingSpeedAndOneStopAfterThem)
{
    // Each notch zooms one way (32) at a speed that grows with consecutive notches: 1, then 2. The
    // half notch is dropped.
    wheel(120);
    wheel(120);
    wheel(60); // less than a notch: nothing
    EXPECT_TRUE(frame->ptzWheelTimer().isActive());
    EXPECT_EQ(std::chrono::milliseconds(frame->ptzWheelTimer().interval()),
              WallLimits::kPtzInterval);
    // The wheel timer's time-out sends one stop (33) at the last speed, 2.
    frame->slotPTZWheelTimeOut();
    EXPECT_FALSE(frame->ptzWheelTimer().isActive());
    // A downward two-notch event sends the other zoom (34) once at speed 1, and its time-out sends
    // the stop 35.
    wheel(-240);
    frame->slotPTZWheelTimeOut();
    EXPECT_EQ(record->Calls("PTZ"),
              (Strings{"PTZ 0 32 1 -1 0", "PTZ 0 32 2 -1 0", "PTZ 0 33 2 -1 0", "PTZ 0 34 1 -1 0",
                       "PTZ 0 35 1 -1 0"}));
}

TEST_F(PtzHandling, TheMenuModeSendsSpeedFourWithoutRepeating)
{
    // Entering menu mode sends the menu command at speed 4.
    frame->ptzControl(0, WallLimits::kPtzMenu, 0, 0);
    EXPECT_TRUE(frame->isPTZMenuMode());
    // In menu mode a direction goes out at speed 4 and does not start the repeat timer.
    frame->ptzControl(0, 0, 0, 0);
    EXPECT_FALSE(frame->ptzRepeatTimer().isActive());
    // The escape command is sent at speed 1 and leaves menu mode. The next direction goes back to
    // speed 1 with repeating.
    frame->ptzControl(0, WallLimits::kPtzEscape, 0, 0);
    EXPECT_FALSE(frame->isPTZMenuMode());
    frame->ptzControl(0, 0, 0, 0);
    EXPECT_TRUE(frame->ptzRepeatTimer().isActive());
    EXPECT_EQ(record->Calls("PTZ"),
              (Strings{"PTZ 0 54 4 0 0", "PTZ 0 0 4 0 0", "PTZ 0 55 1 0 0", "PTZ 0 0 1 0 0"}));
}

TEST_F(PtzHandling, PtzAndRelaysReportWhetherTheSiteTookTheCommand)
{
    EXPECT_TRUE(frame->ptzControl(0, 4, 1, -1));
    EXPECT_FALSE(frame->ptzControl(9, 4, 1, -1)) << "no site in screen 9";
    // PTZ mode was turned on only for the focused cell 0.
    EXPECT_FALSE(frame->ptzControl(1, 4, 1, -1)) << "cell 1 is not in PTZ mode";
    EXPECT_TRUE(frame->setAlarmOut(1, 2, 1));
    EXPECT_FALSE(frame->setAlarmOut(9, 2, 1));
    {
        std::lock_guard<std::mutex> hold(record->lock);
        // With the record refusing, both PTZ and relay calls report false, yet each is still sent,
        // as the two logged Relay calls show.
        record->accept = false;
    }
    EXPECT_FALSE(frame->ptzControl(0, 4, 1, -1));
    EXPECT_FALSE(frame->setAlarmOut(1, 2, 0));
    EXPECT_EQ(record->Calls("Relay"), (Strings{"Relay 1 2 1", "Relay 1 2 0"}));
}

TEST_F(PtzHandling, ADoubleClickOnAPtzCellDoesNothing)
{
    QSignalSpy mode(frame.data(), SIGNAL(signalChangeScreenMode()));
    doubleClick({160, 160});
    EXPECT_EQ(mode.size(), 0);
    EXPECT_EQ(grid()->GetScreenMode(), 4);
}

TEST_F(Handling, ThePtzMaskGivesEachCellTheBitOfItsChannel)
{
    auto record = std::make_shared<HandlingRecord>();
    bindSite(2, 5, 0, 3, record);
    frame->bindCell(3, nullptr, 0, 0, 0, "", ""); // empty: channel -1
    // Bits 0 and 2 match the channel positions of cells 0 and 2. Bit 31 matches no bound channel,
    // cell 1's bit is clear, and empty cell 3 (channel -1) gets nothing.
    frame->setPTZMask(static_cast<int>(0x80000005u));
    const bool expected[4] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cell(i)->ptzEnabled, expected[i]) << i;
        EXPECT_EQ(cell(i)->ptzCapable, expected[i]) << i;
        EXPECT_EQ(cell(i)->ptz, expected[i] ? 1 : 0) << i;
        EXPECT_EQ(cell(i)->ptzFromStatus, expected[i] ? 1 : 0) << i;
    }
    // A cell without the bit cannot be put into PTZ mode (not a Pinetron row).
    grid()->SetLayout(1, 0, 4);
    frame->setPTZMode(true);
    EXPECT_FALSE(frame->isPTZMode());
    EXPECT_FALSE(grid()->IsPTZMode(1));

    // Its recorder's frames carry the PTZ status bit (a Harlo recorder's way, which has no
    // status mask): PTZ mode goes on, and the pointer and the wheel reach the site.
    cell(1)->ptz = 1;
    frame->setPTZMode(true);
    EXPECT_TRUE(frame->isPTZMode());
    EXPECT_TRUE(grid()->IsPTZMode(1));
    // The press at cell 1's centre sends Up at speed 1 for screen 1, and the release sends its
    // stop. The wheel, aimed at the focused cell, zooms and stops on the same screen.
    press(grid()->centre(1));
    release(grid()->centre(1));
    wheel(120);
    frame->slotPTZWheelTimeOut();
    EXPECT_EQ(record->Calls("PTZ"),
              (Strings{"PTZ 1 4 1 -1 0", "PTZ 1 5 1 -1 0", "PTZ 1 32 1 -1 0", "PTZ 1 33 1 -1 0"}));
}

// ---------------------------------------------------------------------------------------------
// Double click, swap, drops

TEST_F(Handling, ADoubleClickEnlargesTheCellAndASecondRestoresTheLayout)
{
    auto record = std::make_shared<HandlingRecord>();
    bindSite(2, 5, 0, 4, record);
    grid()->SetLayout(0, 0, 4);
    // A site tour and audio are running, so the test can check that the zoom ends both.
    frame->startSequence(false, 5);
    frame->setAudio(true);
    QSignalSpy mode(frame.data(), SIGNAL(signalChangeScreenMode()));
    // Double clicking cell 3 shows it alone with the focus on it, and keeps the four-cell layout
    // to come back to.
    doubleClick(grid()->centre(3));
    EXPECT_EQ(grid()->GetScreenMode(), 1);
    EXPECT_EQ(grid()->GetFocus(), 3);
    EXPECT_EQ(frame->layoutBeforeZoom(), 4);
    EXPECT_FALSE(frame->isSequenceRunning());
    EXPECT_FALSE(frame->isAudioOn());
    // (320,320) now lies inside the single enlarged cell. The second double click restores four
    // cells, keeps focus 3 and clears the saved layout. Both changes are signalled.
    doubleClick({320, 320});
    EXPECT_EQ(grid()->GetScreenMode(), 4);
    EXPECT_EQ(grid()->GetFocus(), 3);
    EXPECT_EQ(frame->layoutBeforeZoom(), -1);
    EXPECT_EQ(mode.size(), 2);
}

TEST_F(Handling, DraggingOneCellOntoAnotherSwapsTheirContentsButNotTheirScreens)
{
    auto recordA = std::make_shared<HandlingRecord>();
    auto recordB = std::make_shared<HandlingRecord>();
    CHandlingSite* a = bindSite(2, 5, 0, 1, recordA);
    CHandlingSite* b = bindSite(2, 6, 3, 1, recordB);
    // Distinct brightness values show that a cell's settings travel with its contents.
    cell(0)->brightness = 10;
    cell(3)->brightness = 90;
    grid()->SetLayout(0, 0, 4);
    QSignalSpy exchange(frame.data(), SIGNAL(signalsExchange(int, int)));

    press(grid()->centre(0));
    // Moving just past the drag distance with the button held makes the frame start dragging the
    // cell.
    move(grid()->centre(0) + QPoint(QApplication::startDragDistance() + 1, 0));
    QMimeData data; // the cell drag's empty text
    data.setText(QString());
    // The drag's enter, move and drop reach the frame by sendEvent, as a real drag would deliver
    // them.
    QDragEnterEvent enter(grid()->centre(0), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    QDragMoveEvent over(grid()->centre(3), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(frame, &over);
    EXPECT_TRUE(over.isAccepted());
    // Hovering over cell 3 moves the focus there.
    EXPECT_EQ(grid()->GetFocus(), 3);
    QDropEvent dropped(grid()->centre(3), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(frame, &dropped);

    EXPECT_EQ(cell(0)->site, b);
    EXPECT_EQ(cell(3)->site, a);
    EXPECT_EQ(cell(0)->siteName, "site6");
    EXPECT_EQ(cell(3)->siteName, "site5");
    EXPECT_EQ(cell(0)->brightness, 90);
    EXPECT_EQ(cell(3)->brightness, 10);
    // Screen ids stay with their positions while site, names and brightness change places.
    EXPECT_EQ(cell(0)->screenId, 0);
    EXPECT_EQ(cell(3)->screenId, 3);
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_EQ(exchange[0][0].toInt(), 0);
    EXPECT_EQ(exchange[0][1].toInt(), 3);
}

TEST_F(Handling, DroppedTreeItemsConnectUnderTheMultiSiteRule)
{
    struct Case
    {
        // multi is the configuration's multi-site switch. connects is whether the dropped channel
        // should appear in any cell.
        bool multi;
        bool connectedFirst; // a 16-camera recorder already fills the wall
        int cells;           // layout when the channel arrives
        bool connects;
    } cases[] = {{true, true, 4, true},
                 {false, false, 4, true},
                 {false, true, 16, true},
                 {false, true, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.multi) + std::to_string(c.connectedFirst) +
                     std::to_string(c.cells));
        config.multiSites = c.multi;
        makeFrame(0);
        const int shown = addRow(1, 16, "shown");
        const int dropped = addRow(1, 4, "dropped");
        if (c.connectedFirst)
            drop(QStringLiteral("0:%1").arg(shown));
        EXPECT_EQ(frame->isConnected(), c.connectedFirst);
        grid()->SetLayout(0, 0, c.cells);
        const int channel = channels(dropped)[2];
        // "2:<site>:<channel row id>" drops one channel.
        drop(QStringLiteral("2:%1:%2").arg(dropped).arg(channel));
        bool found = false;
        // All 64 cells are searched, because the cell the channel lands in is not fixed.
        for (int i = 0; i < 64; ++i)
            found = found || (cell(i)->siteId == dropped && cell(i)->channelId == channel);
        // Traced by the cases: with multi-site on it connects; with it off it connects on an empty
        // wall, or when the layout shows 16 cells; it does not connect when a site fills a
        // four-cell wall.
        EXPECT_EQ(found, c.connects);
    }
    config.multiSites = false;
}

TEST_F(Handling, ADroppedFavoriteOpensInLiveFramesOnly)
{
    const int a = addRow(0, 4, "A");
    const int fav = addFavorite(4, {{0, a, channels(a)[0]}});
    frame->startSequence(false, a);
    // "1:<favorite>" opens the favorite and ends the running site tour.
    drop(QStringLiteral("1:%1").arg(fav));
    EXPECT_EQ(frame->favoriteId(), fav);
    EXPECT_FALSE(frame->isSequenceRunning());

    makeFrame(1);
    // On the playback wall a dropped favorite opens nothing.
    drop(QStringLiteral("1:%1").arg(fav));
    EXPECT_EQ(frame->favoriteId(), -1);
    EXPECT_EQ(frame->siteCount(), 0);
}

TEST_F(Handling, AFavoritePreviewHandsDropsOnAndMalformedTextsAreIgnored)
{
    // Mode 2 opens nothing itself and hands each drop on through signalsDrop.
    makeFrame(2);
    QSignalSpy drops(frame.data(), SIGNAL(signalsDrop(int, int)));
    // "17:5" gives (17, 5), while "0:17" and a bare "17" give (17, -1).
    drop("17:5");
    drop("0:17");
    drop("17");
    ASSERT_EQ(drops.size(), 3);
    EXPECT_EQ(drops[0], (QList<QVariant>{17, 5}));
    EXPECT_EQ(drops[1], (QList<QVariant>{17, -1}));
    EXPECT_EQ(drops[2], (QList<QVariant>{17, -1}));

    drops.clear();
    // Empty text, letters, a missing or non-numeric part, surrounding spaces, a sign or hex all
    // emit nothing: each part must be plain decimal digits.
    for (const char* bad : {"", "abc", "17:x", " 17:5", "+17:5", "17:5 ", "0x11:5", "17::"})
        drop(bad);
    EXPECT_EQ(drops.size(), 0);

    makeFrame(0);
    const int a = addRow(0, 4, "A");
    // On the live wall none of these texts opens anything. They have a missing id, a zero id, a
    // trailing colon, trailing letters or a fractional channel.
    for (const char* bad : {"0", "0:0", "2:%1", "2:%1:0", "0:%1:", "0:%1x", "2:%1:1.5"})
        drop(QString::fromLatin1(bad).arg(a));
    EXPECT_EQ(frame->siteCount(), 0);
    EXPECT_FALSE(frame->isConnected());
}

TEST_F(Handling, ADropThatWouldOpenAsksTheGuardAndARefusalLeavesTheWall)
{
    const int a = addRow(0, 4, "A");
    const int fav = addFavorite(4, {{0, a, channels(a)[0]}});
    const struct
    {
        const char* name;
        int mode;
        QString text;
    } opening[] = {
        {"a site on the playback wall", 1, QStringLiteral("0:%1").arg(a)},
        {"a channel on the playback wall", 1, QStringLiteral("2:%1:%2").arg(a).arg(channels(a)[1])},
        {"a favorite on the live wall", 0, QStringLiteral("1:%1").arg(fav)},
    };
    for (const auto& c : opening) {
        SCOPED_TRACE(c.name);
        for (bool allowed : {false, true}) {
            makeFrame(c.mode);
            int asked = 0;
            // The guard is asked exactly once per opening drop. Its answer decides whether
            // anything connects.
            frame->setDropGuard([&asked, allowed] {
                ++asked;
                return allowed;
            });
            drop(c.text);
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(frame->siteCount() > 0, allowed);
            EXPECT_EQ(frame->isConnected(), allowed);
        }
    }

    // Drops that open nothing do not ask: a malformed text, and a cell moved onto another.
    makeFrame(1);
    int asked = 0;
    frame->setDropGuard([&asked] {
        ++asked;
        return false;
    });
    // A malformed text and a zero id open nothing, so the guard is not asked.
    drop("0:");
    drop("0:0");
    QMimeData cellDrag;
    cellDrag.setText(QString());
    // An empty text is a cell being moved, so the guard is not asked.
    QDropEvent moved(grid()->centre(3), Qt::CopyAction | Qt::MoveAction, &cellDrag, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(frame, &moved);
    EXPECT_EQ(asked, 0);
}

// ---------------------------------------------------------------------------------------------
// Event popup and video loss

TEST_F(Handling, AlarmedCellsPopUpAndTheSavedLayoutComesBack)
{
    config.alarmPopup = true;
    auto record = std::make_shared<HandlingRecord>();
    bindSite(2, 7, 0, 16, record);
    // Focus 1, first screen 0, 16 cells: this layout is saved and later restored.
    grid()->SetLayout(1, 0, 16);
    grid()->ClearNotes();

    // With the popup option, an alarm on screen 2 marks the cell and shows it alone, focused.
    frame->setEventPopup(7, 2, true);
    EXPECT_EQ(grid()->GetScreenMode(), 1);
    EXPECT_EQ(grid()->GetFocus(), 2);
    frame->setEventPopup(7, 2, true); // again: ignored
    // A second alarmed screen, 5, brings the smallest layout reaching it, focused on 5.
    frame->setEventPopup(7, 5, true);
    EXPECT_EQ(grid()->GetScreenMode(), 8) << "the smallest layout above screen 5";
    EXPECT_EQ(frame->eventPopupLayout(), 8);
    // Clearing 5 goes back to showing 2 alone. Clearing the last alarm restores the saved layout
    // (1, 0, 16).
    frame->setEventPopup(7, 5, false);
    EXPECT_EQ(grid()->GetScreenMode(), 1);
    frame->setEventPopup(7, 2, false);
    EXPECT_EQ(grid()->Notes(),
              (Strings{"Alarm 2 1", "SetLayout 2 0 1", "Alarm 5 1", "SetLayout 5 0 8", "Alarm 5 0",
                       "SetLayout 2 0 1", "Alarm 2 0", "SetLayout 1 0 16"}));

    // Cleared at once by the alarm time-out.
    frame->setEventPopup(7, 9, true);
    frame->setEventPopup(7, 3, true);
    grid()->ClearNotes();
    // Clears each alarmed cell in the order raised, then restores the saved layout once. With
    // nothing alarmed, a second call does nothing.
    frame->clearEventPopup();
    EXPECT_EQ(grid()->Notes(), (Strings{"Alarm 9 0", "Alarm 3 0", "SetLayout 1 0 16"}));
    grid()->ClearNotes();
    frame->clearEventPopup();
    EXPECT_TRUE(grid()->Notes().empty());
}

TEST_F(Handling, WithoutThePopupOptionAlarmsOnlyMarkTheirCells)
{
    config.alarmPopup = false;
    auto record = std::make_shared<HandlingRecord>();
    bindSite(2, 7, 0, 16, record);
    grid()->SetLayout(0, 0, 16);
    grid()->ClearNotes();
    // Without the popup option only cell 2 is marked, a screen with no cell gives no note, and
    // clearing neither unmarks nor changes the layout.
    frame->setEventPopup(7, 2, true);
    frame->setEventPopup(7, 40, true); // no such cell
    frame->clearEventPopup();
    EXPECT_EQ(grid()->Notes(), Strings{"Alarm 2 1"});
    EXPECT_EQ(grid()->GetScreenMode(), 16);
}

TEST_F(Handling, VideoLossMarksFollowPinetronRowsOnly)
{
    auto record = std::make_shared<HandlingRecord>();
    bindSite(2, 7, 0, 4, record); // channel row ids 100..103
    for (int group : {0, 1}) {
        SITE_DB_ITEM r;
        // Only the model group is set. Group 1 marks cell 1 (channel row id 101) for video loss,
        // and group 0 marks nothing.
        r.modelgroup = group;
        frame->setSiteRow(r);
        grid()->ClearNotes();
        frame->setCellEvent(7, 101, true);
        EXPECT_EQ(grid()->Notes("VideoLoss"), group == 1 ? Strings{"VideoLoss 1 1"} : Strings{})
            << group;
    }
}

// ---------------------------------------------------------------------------------------------
// Recording names

TEST_F(Handling, RecordingNamesArePaddedSafeAndNeverReplaceAFile)
{
    const QString folder = home.path() + "/rec";
    ASSERT_TRUE(QDir().mkpath(folder));
    auto record = std::make_shared<HandlingRecord>();
    CHandlingSite* site = bindSite(2, 7, 0, 4, record);
    grid()->SetLayout(1, 0, 4);
    {
        std::lock_guard<std::mutex> hold(record->lock);
        record->playTimeKnown = true;
        // Year, month, day, hour, minute and second of the play time. They appear as
        // 20240111050607 in the file name.
        const int when[6] = {2024, 1, 11, 5, 6, 7};
        std::copy(when, when + 6, record->playTime);
    }
    struct Case
    {
        const char* siteName;
        const char* file;
    } cases[] = {{"Depot", "Depot_2_20240111050607.mp4"},
                 {"../x", "__x_2_20240111050607.mp4"},
                 {"a/b\\c\td", "a_b_c_d_2_20240111050607.mp4"}};
    for (const Case& c : cases) {
        record->Clear();
        // Rebinding cell 1 changes only the site name for each case.
        frame->bindCell(1, site, 7, 1, 101, "CH", c.siteName);
        frame->startRecord(folder.toStdString());
        ASSERT_EQ(record->Calls("StartRecord").size(), 1u);
        const std::string expected = (folder + "/" + c.file).toStdString() + " 1 1";
        EXPECT_EQ(record->Calls("StartRecord")[0], "StartRecord " + expected);
    }

    // A file of that name is kept: the next free number is used.
    frame->bindCell(1, site, 7, 1, 101, "CH", "Depot");
    // Both the plain name and its _1 variant exist, so the next free suffix, _2, is chosen and no
    // file is replaced.
    for (const char* name : {"Depot_2_20240111050607.mp4", "Depot_2_20240111050607_1.mp4"}) {
        QFile existing(folder + "/" + name);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    }
    record->Clear();
    frame->startRecord(folder.toStdString());
    EXPECT_EQ(record->Calls("StartRecord"),
              Strings{"StartRecord " + (folder + "/Depot_2_20240111050607_2.mp4").toStdString() +
                      " 1 1"});

    EXPECT_TRUE(frame->isRecording());
    frame->stopRecord();
    EXPECT_EQ(record->Calls("StopRecord"), Strings{"StopRecord 1 1"});

    // Without a play time: the local time of the frame's clock.
    {
        std::lock_guard<std::mutex> hold(record->lock);
        record->playTimeKnown = false;
    }
    // With no play time known, the frame's injected clock gives the stamp: 23:00:09 becomes
    // 230009.
    frame->setClock([] { return QDateTime(QDate(2024, 11, 1), QTime(23, 0, 9)); });
    record->Clear();
    frame->startRecord(folder.toStdString());
    EXPECT_EQ(
        record->Calls("StartRecord"),
        Strings{"StartRecord " + (folder + "/Depot_2_20241101230009.mp4").toStdString() + " 1 1"});

    // Nothing without a site.
    grid()->SetLayout(9, 8, 4);
    record->Clear();
    frame->startRecord(folder.toStdString());
    EXPECT_FALSE(frame->isRecording());
    EXPECT_TRUE(record->Calls().empty());
}

TEST_F(Handling, EscapeAsASlotCancelsTheFullScreenOnlyWhenItsImageIsShown)
{
    QSignalSpy cancel(frame.data(), SIGNAL(signalFullScreenCancel(CDisplayFrame*)));
    frame->slotShortKeyESC();
    EXPECT_EQ(cancel.size(), 0);
    // The escape slot signals only while the grid reports its full-screen image as shown.
    grid()->cancelShown = true;
    frame->slotShortKeyESC();
    EXPECT_EQ(cancel.size(), 1);
}
