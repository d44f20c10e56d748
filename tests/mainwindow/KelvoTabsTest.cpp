// More live tabs, floating and tabbed frames, the panels and the keyboard shortcuts, offscreen
// with fake sites and a counting screen manager in every frame.

#include "KelvoViewSupport.h"

#include "app/ModalBoxes.h"
#include "mainwindow/KelvoLimits.h"
#include "media/IScreenManager.h"
#include "videowall/PlaybackSite.h"

#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolBox>

#include <gtest/gtest.h>

using namespace viewtest;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

namespace {

// Fixture over CWindowTest whose helpers read and drive the twDisplay tab widget and send keys to
// whichever frame the probe reports as current.
class KelvoTabs : public CWindowTest
{
protected:
    void open(const QVariantMap& keys = {})
    {
        CWindowTest::open(keys);
        // Returns before ui() is touched, so the site tree is only reached once the base open has
        // succeeded.
        if (HasFatalFailure())
            return;
        // Nothing chosen in the tree: a new tab must not go and connect it.
        ui().siteListWidget->setCurrentItem(nullptr);
    }
    // The window shown and active, so that its frames' keys work.
    void activate()
    {
        Kelvo* w = window->w.get();
        w->show();
        QApplication::setActiveWindow(w);
        // runEventsUntil keeps the event loop running until the window reports itself active, and
        // the assertion fails the test if that never happens; key tests depend on this step.
        ASSERT_TRUE(runEventsUntil([w] { return w->isActiveWindow(); }));
    }
    QTabWidget* tabs() { return ui().twDisplay; }
    // The last tab is the "+" add tab, so selecting index count-1 is what a click on it does; the
    // window answers the index change by making a tab or refusing.
    void clickAddTab() { tabs()->setCurrentIndex(tabs()->count() - 1); }
    // Linear search by exact title that returns the first match; -1 means no such tab, which the
    // tests use to see that a tab was closed or floated away.
    int tabOf(const QString& title)
    {
        for (int i = 0; i < tabs()->count(); ++i)
            if (tabs()->tabText(i) == title)
                return i;
        return -1;
    }
    // Tab texts in tab order, used both in comparisons and as readable failure messages.
    QStringList titles()
    {
        QStringList list;
        for (int i = 0; i < tabs()->count(); ++i)
            list << tabs()->tabText(i);
        return list;
    }
    // Aims at the current frame and falls back to the main window when the probe reports none; a
    // floated current frame is a window of its own, so it must get the key itself. The static_cast
    // gives both branches of the conditional the same type.
    void key(int k, Qt::KeyboardModifiers mods)
    {
        QWidget* target = probe().currentFrame() ? static_cast<QWidget*>(probe().currentFrame())
                                                 : window->w.get();
        QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Tabs

TEST_F(KelvoTabs, FourAddTabsOpenLiveOneToFourAndTheFifthIsRefused)
{
    // Runs the whole scenario twice on a fresh seed and window, once starting from Live (0) and
    // once from Playback (1), to show the starting page makes no difference.
    for (int start : {0, 1}) {
        SCOPED_TRACE(start == 0 ? "from live" : "from playback");
        seed = std::make_unique<CSeed>();
        open();
        tabs()->setCurrentIndex(start);
        // boxes records the title and text of each message box raised while it lives, so the
        // refusal can be checked with no dialog left open.
        CModalAnswer boxes;
        for (int i = 1; i <= 4; ++i) {
            clickAddTab();
            const int at = tabOf(QStringLiteral("Live %1").arg(i));
            // Live sits at 0 and Playback at 1, so Live i must land at 1+i: Live 1 at 2, Live 4 at
            // 5, with "+" always pushed to the end.
            ASSERT_EQ(at, 1 + i) << titles().join(',').toStdString();
            EXPECT_EQ(tabs()->currentIndex(), at);
            auto* frame = qobject_cast<CDisplayFrame*>(tabs()->widget(at));
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(probe().currentFrame(), frame);
            EXPECT_TRUE(probe().frames().contains(frame));
            EXPECT_EQ(frame->screenManager()->GetScreenMode(), 16);
            // New frames start with 16 cells and the same 25 shortcuts that the table test checks
            // key by key.
            EXPECT_EQ(frame->findChildren<QShortcut*>().size(), 25);
        }
        EXPECT_TRUE(boxes.texts.isEmpty());
        // Six frames: live, playback and the four extra tabs.
        EXPECT_EQ(probe().frames().size(), 6);

        // Saved so the refusal can be shown to leave the current frame unchanged.
        CDisplayFrame* before = probe().currentFrame();
        clickAddTab();
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.titles.value(0), "Warning");
        EXPECT_EQ(boxes.texts.value(0), "Multi-windows exceeded the maximum number. (Up to 4)");
        EXPECT_EQ(tabs()->currentIndex(), tabs()->count() - 1) << "the add tab stays current";
        EXPECT_EQ(probe().frames().size(), 6);
        EXPECT_EQ(probe().currentFrame(), before);

        // Numbers are never reused.
        emit tabs()->tabCloseRequested(tabOf("Live 2"));
        EXPECT_EQ(tabOf("Live 2"), -1);
        EXPECT_EQ(probe().frames().size(), 5);
        // Closing Live 2 brings the extras down to three, so this add is allowed, and it is named
        // Live 5 rather than Live 2.
        clickAddTab();
        EXPECT_EQ(titles(),
                  QStringList({"Live", "Playback", "Live 1", "Live 3", "Live 4", "Live 5", "+"}))
            << titles().join(',').toStdString();
        // Destroys this window so the next pass's open builds a new one on the new seed.
        window.reset();
    }
}

TEST_F(KelvoTabs, AFloatedTabIsAWindowOfItsOwnAndComesBackToItsPlace)
{
    open();
    clickAddTab();
    clickAddTab();
    // Two extra tabs are made so that putting Live 1 back must place it at index 2, before Live 2,
    // and not at the end.
    CDisplayFrame* one = qobject_cast<CDisplayFrame*>(tabs()->widget(tabOf("Live 1")));
    ASSERT_NE(one, nullptr);
    tabs()->setCurrentIndex(tabOf("Live 1"));
    ASSERT_EQ(probe().currentFrame(), one);

    // The action is the probe's context-menu entry and works on the current frame.
    probe().contextAction("actionFloating")->trigger();
    EXPECT_EQ(tabOf("Live 1"), -1);
    EXPECT_TRUE(one->isWindow());
    EXPECT_TRUE(one->isVisible());
    EXPECT_TRUE(one->isFloating());
    EXPECT_EQ(one->windowTitle(), "Live 1");
    EXPECT_EQ(one->geometry().topLeft(), QPoint(100, 100));
    EXPECT_GE(one->minimumWidth(), 320);
    EXPECT_GE(one->minimumHeight(), 240);
    // The tab widget falls back to page 0 while the probe's current frame stays the floated
    // window.
    EXPECT_EQ(tabs()->currentIndex(), 0);
    EXPECT_EQ(probe().currentFrame(), one) << "the panels still act on the floated frame";
    EXPECT_TRUE(probe().frames().contains(one));
    // The counting screen manager's panel flags stay false while the frame floats and must turn
    // true once it is back in a tab.
    EXPECT_FALSE(managerLog->leftShown);
    EXPECT_FALSE(managerLog->bottomShown);

    probe().contextAction("actionTabbed")->trigger();
    EXPECT_FALSE(one->isWindow());
    EXPECT_FALSE(one->isFloating());
    // Back at its old index 2; the tab widget's current page stays 0, so the current frame
    // switches to live.
    EXPECT_EQ(tabOf("Live 1"), 2);
    EXPECT_EQ(titles(), QStringList({"Live", "Playback", "Live 1", "Live 2", "+"}));
    EXPECT_EQ(tabs()->currentIndex(), 0);
    EXPECT_EQ(probe().currentFrame(), live()) << "the shown page is the one the panels act on";
    EXPECT_TRUE(managerLog->leftShown);
    EXPECT_TRUE(managerLog->bottomShown);
}

TEST_F(KelvoTabs, TabbedStaysBeforeTheAddTabWhenTabsBeforeItWereClosed)
{
    open();
    for (int i = 0; i < 3; ++i)
        clickAddTab();
    auto* three = qobject_cast<CDisplayFrame*>(tabs()->widget(tabOf("Live 3")));
    tabs()->setCurrentIndex(tabOf("Live 3"));
    probe().contextAction("actionFloating")->trigger();
    ASSERT_TRUE(three->isFloating());
    // With Live 3 floating and Live 1 and 2 closed, only Live, Playback and "+" remain, so the old
    // index of Live 3 (4) is now past the end.
    emit tabs()->tabCloseRequested(tabOf("Live 1"));
    emit tabs()->tabCloseRequested(tabOf("Live 2"));
    ASSERT_EQ(tabs()->count(), 3);

    // The tab widget's page is still 0 here, so this signal is the only thing that makes the
    // floated frame current again before it is tabbed back.
    emit three->displayFocused(three); // the operator clicks into the floating window
    ASSERT_EQ(probe().currentFrame(), three);
    probe().contextAction("actionTabbed")->trigger();
    EXPECT_EQ(titles(), QStringList({"Live", "Playback", "Live 3", "+"}));
    // The add tab still makes a tab, rather than the frame standing in its place.
    clickAddTab();
    EXPECT_EQ(titles(), QStringList({"Live", "Playback", "Live 3", "Live 4", "+"}));
    // The new tab is Live 4 at index 3, right after the re-tabbed Live 3, and it becomes current.
    EXPECT_EQ(probe().currentFrame(), tabs()->widget(3));
}

TEST_F(KelvoTabs, FloatingLeavesLivePlaybackAndTheAddTabAlone)
{
    open();
    // Floating is tried on the Live and Playback pages; neither becomes a window and the tab count
    // stays 3 (Live, Playback, "+").
    for (int page : {0, 1}) {
        tabs()->setCurrentIndex(page);
        probe().contextAction("actionFloating")->trigger();
        EXPECT_FALSE(tabs()->widget(page)->isWindow());
        EXPECT_EQ(tabs()->count(), 3);
    }
    probe().contextAction("actionTabbed")->trigger(); // nothing floats: nothing happens
    EXPECT_EQ(tabs()->count(), 3);
}

TEST_F(KelvoTabs, ClosingTheCurrentExtraTabMakesTheLiveFrameCurrent)
{
    open();
    clickAddTab();
    // QPointer turns null once the frame is destroyed, which is how the test sees the deletion.
    QPointer<CDisplayFrame> one = qobject_cast<CDisplayFrame*>(tabs()->widget(2));
    ASSERT_EQ(probe().currentFrame(), one.data());
    emit tabs()->tabCloseRequested(2);
    EXPECT_EQ(probe().currentFrame(), live());
    EXPECT_EQ(tabs()->currentIndex(), 0);
    EXPECT_FALSE(probe().frames().contains(one.data()));
    // The frame is removed by deferred deletion, so DeferredDelete events are flushed before the
    // QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(one.isNull()) << "the frame is deleted";

    // Live and playback carry no close of their own.
    emit tabs()->tabCloseRequested(0);
    emit tabs()->tabCloseRequested(1);
    EXPECT_EQ(titles(), QStringList({"Live", "Playback", "+"}));
}

// ---------------------------------------------------------------------------------------------
// Panels

TEST_F(KelvoTabs, TheLeftPanelTogglesAndTakesTheControlBoxByTheLayoutRule)
{
    // Layout 0 on the live page is the only case where tbControl is left as it was; in the other
    // three cases it hides and shows together with the site list.
    const struct
    {
        int layout;
        int page;
        bool controlFollows;
    } cases[] = {{0, 0, false}, {0, 1, true}, {1, 0, true}, {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "LAYOUT " << c.layout << " page " << c.page);
        seed = std::make_unique<CSeed>();
        open({{"LAYOUT", c.layout}});
        Kelvo* w = window->w.get();
        w->show();
        tabs()->setCurrentIndex(c.page);
        ASSERT_TRUE(ui().tbDeviceList->isVisible());
        // The stretch is set to 25 first, so the test can see that hiding sets it to 0 and showing
        // brings 25 back.
        ui().horizontalLayout_3->setStretch(0, 25);
        const bool controlBefore = ui().tbControl->isVisible();

        emit probe().currentFrame()->showHideLeftView(); // -1: toggle
        EXPECT_FALSE(ui().tbDeviceList->isVisible());
        EXPECT_EQ(ui().horizontalLayout_3->stretch(0), 0);
        // When controlFollows is false, tbControl keeps whatever visibility it had before the
        // toggle.
        EXPECT_EQ(ui().tbControl->isVisible(), c.controlFollows ? false : controlBefore);

        emit probe().currentFrame()->showHideLeftView();
        EXPECT_TRUE(ui().tbDeviceList->isVisible());
        EXPECT_EQ(ui().horizontalLayout_3->stretch(0), 25);
        EXPECT_EQ(ui().tbControl->isVisible(), c.controlFollows ? true : controlBefore);

        // The bottom panel: 0 hides, 1 shows, anything else toggles.
        emit probe().currentFrame()->showHideBottomView();
        const bool bottom = ui().tabBottom->isVisible();
        emit probe().currentFrame()->showHideBottomView();
        EXPECT_NE(ui().tabBottom->isVisible(), bottom);
        window.reset();
    }
}

TEST_F(KelvoTabs, LeavingFullScreenShowsThePanelsByTheLayoutRule)
{
    // Each layout gets its own seed and window; within a layout, full screen is entered and left
    // once from Live and once from Playback.
    for (int layout : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "LAYOUT " << layout);
        seed = std::make_unique<CSeed>();
        open({{"LAYOUT", layout}});
        Kelvo* w = window->w.get();
        w->show();
        for (int page : {0, 1}) {
            tabs()->setCurrentIndex(page);
            CDisplayFrame* frame = probe().currentFrame();
            ui().actionFullScreen->trigger();
            ASSERT_TRUE(w->isFullScreen());
            ASSERT_FALSE(ui().tbDeviceList->isVisible());
            // The signal carries the frame, so the window can check that the sender is still one
            // of its frames, as the closed-tab test relies on.
            emit frame->signalFullScreenCancel(frame);
            EXPECT_FALSE(w->isFullScreen()) << "page " << page;
            EXPECT_TRUE(ui().tbDeviceList->isVisible());
            EXPECT_TRUE(ui().mainToolBar->isVisible());
            EXPECT_EQ(ui().horizontalLayout_3->stretch(0), 25);
            // The basic layout keeps a live view to the site list alone.
            const bool rest = layout == 1 || page == 1;
            // With layout 0 on the live page, tbControl and tabBottom stay hidden after leaving
            // full screen; in every other case they come back.
            EXPECT_EQ(ui().tbControl->isVisible(), rest) << "page " << page;
            EXPECT_EQ(ui().tabBottom->isVisible(), rest) << "page " << page;
        }
        window.reset();
    }
}

TEST_F(KelvoTabs, AFullScreenCancelFromAClosedTabIsIgnored)
{
    open({{"LAYOUT", 1}});
    Kelvo* w = window->w.get();
    w->show();
    clickAddTab();
    auto* one = qobject_cast<CDisplayFrame*>(tabs()->widget(2));
    ui().actionFullScreen->trigger();
    ASSERT_TRUE(w->isFullScreen());
    emit tabs()->tabCloseRequested(2);
    ASSERT_FALSE(probe().frames().contains(one));
    emit one->signalFullScreenCancel(one); // still queued up before its deletion
    // The closed frame is no longer among the probe's frames, so its cancel leaves the window full
    // screen and the site list hidden.
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_FALSE(ui().tbDeviceList->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Shortcuts

TEST_F(KelvoTabs, EveryFrameCarriesTheTwentyFiveKeysInTableOrder)
{
    open();
    // One extra tab makes three frames (live, playback, Live 1), each checked below.
    clickAddTab();
    const QKeySequence expected[] = {
        QKeySequence("Ctrl+Alt+Ins"),   QKeySequence("Ctrl+Return"), QKeySequence("Ctrl+Left"),
        QKeySequence("Ctrl+Right"),     QKeySequence("Ctrl+0"),      QKeySequence("Ctrl+1"),
        QKeySequence("Ctrl+2"),         QKeySequence("Ctrl+3"),      QKeySequence("Ctrl+4"),
        QKeySequence("Ctrl+5"),         QKeySequence("Ctrl+6"),      QKeySequence("Ctrl+7"),
        QKeySequence("Ctrl+8"),         QKeySequence("Ctrl+9"),      QKeySequence("Ctrl+["),
        QKeySequence("Ctrl+]"),         QKeySequence("Esc"),         QKeySequence("Shift+Space"),
        QKeySequence(Qt::SHIFT + 0x40), QKeySequence("Shift+Left"),  QKeySequence("Shift+Right"),
        QKeySequence("Shift+Down"),     QKeySequence("Shift+Up"),    QKeySequence("Shift+PgUp"),
        QKeySequence("Shift+PgDown"),
    };
    ASSERT_EQ(probe().frames().size(), 3);
    for (CDisplayFrame* frame : probe().frames()) {
        QList<QShortcut*> keys;
        // children() holds only the direct children in the order they were added, so the shortcuts
        // are compared in the order they were created, unlike a recursive findChildren.
        for (QObject* child : frame->children())
            if (auto* s = qobject_cast<QShortcut*>(child))
                keys << s;
        ASSERT_EQ(keys.size(), 25);
        for (int i = 0; i < 25; ++i) {
            EXPECT_EQ(keys[i]->key(), expected[i]) << i;
            // WindowShortcut lets a key act anywhere in the window that holds the frame, including
            // a floated frame's own window.
            EXPECT_EQ(keys[i]->context(), Qt::WindowShortcut) << i;
        }
    }
}

TEST_F(KelvoTabs, LayoutKeysFollowTheContentAndTheFamily)
{
    const int group = seed->group("Depot");
    const int four = seed->site(group, {"Four", 0, 4});
    const int sixteen = seed->site(group, {"Sixteen", 0, 16});
    open();
    activate();
    // Going by the cases, Ctrl+1 asks for 1 cell, 2 for 4, 3 for 8, 7 for 16, 0 for 32, [ for 36
    // and ] for 49. Vendor group 2 refuses 8 and 16 in playback but takes 8 in live, while group 1
    // takes 8 in playback.
    const struct
    {
        const char* name;
        int page;        // 0 live, 1 playback
        int siteId;      // 0: nothing open
        int vendorGroup; // -1: none; else the focused cell shows a site of this group
        int key;
        int cells; // the layout after the key; 0: the layout stays
    } cases[] = {
        {"four cameras refuse eight", 0, four, -1, Qt::Key_3, 0},
        {"four cameras take four", 0, four, -1, Qt::Key_2, 4},
        {"an empty frame takes 49", 0, 0, -1, Qt::Key_BracketRight, 49},
        {"an empty frame takes 36", 0, 0, -1, Qt::Key_BracketLeft, 36},
        {"an empty frame takes 32", 0, 0, -1, Qt::Key_0, 32},
        {"Hikvision playback refuses 8", 1, sixteen, 2, Qt::Key_3, 0},
        {"Hikvision playback refuses 16", 1, sixteen, 2, Qt::Key_7, 0},
        {"Hikvision playback takes 1", 1, sixteen, 2, Qt::Key_1, 1},
        {"Hikvision playback takes 4", 1, sixteen, 2, Qt::Key_2, 4},
        {"Hikvision live takes 8", 0, sixteen, 2, Qt::Key_3, 8},
        {"other playback takes 8", 1, sixteen, 1, Qt::Key_3, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tabs()->setCurrentIndex(c.page);
        CDisplayFrame* frame = probe().currentFrame();
        ASSERT_EQ(frame, c.page == 0 ? live() : playback());
        // Each case starts from a bare frame set to 64 cells, so "before" is known and differs
        // from every target count.
        frame->disconnectAll();
        frame->releaseAllSites();
        frame->setScreenMode(64);
        if (c.siteId)
            frame->connectSite(c.siteId, -1);
        if (c.vendorGroup >= 0) {
            // A fake site made with vendorGroup+1 is bound to the focused cell; this is how the
            // frame learns which family it is showing.
            ISite* site = frame->addSiteEntry(
                std::make_unique<walltest::CFakeSite>(c.vendorGroup + 1), {}, c.vendorGroup);
            frame->bindCell(frame->screenManager()->GetFocus(), site, c.siteId, 0, -1, "CH 01",
                            "V");
        }
        const int before = frame->screenManager()->GetScreenMode();
        key(c.key, Qt::ControlModifier);
        // A cells value of 0 means the key must be refused and the layout kept.
        EXPECT_EQ(frame->screenManager()->GetScreenMode(), c.cells ? c.cells : before);
    }
}

TEST_F(KelvoTabs, AnEightCellFavoriteTakesNineCells)
{
    const int eight = seed->site(seed->group("Depot"), {"Eight", 0, 8});
    QVector<CHANNEL_DB_ITEM*> channels;
    seed->db.selectChannelsOfSite(channels, eight, 8);
    ASSERT_EQ(channels.size(), 8);
    FAVORITE_DB_ITEM favorite;
    copyDBText(favorite.name, QStringLiteral("Yard"));
    favorite.screenmode = 8;
    for (int i = 0; i < 8; ++i) {
        favorite.screens[i].site_id = eight;
        favorite.screens[i].channel_id = channels[i]->id;
    }
    // The channel rows selectChannelsOfSite filled are released here; only their ids are kept in
    // the favorite.
    qDeleteAll(channels);
    const int yard = static_cast<int>(seed->db.insertFavorite(&favorite));
    open();
    activate();
    live()->connectFavorite(yard);
    ASSERT_GT(live()->siteCount(), 0);
    key(Qt::Key_5, Qt::ControlModifier); // 10 cells: more than the favorite fills
    EXPECT_EQ(live()->screenManager()->GetScreenMode(), 8);
    // Ctrl+5 asks for 10 cells and is refused with 8 in use, while Ctrl+4 asks for 9, which holds
    // the favorite's 8 and is taken.
    key(Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(live()->screenManager()->GetScreenMode(), 9);
}

TEST_F(KelvoTabs, PagingKeysMoveByOneGroup)
{
    open();
    activate();
    // With 4 cells per page, Ctrl+Right moves the first screen from 0 to 4 and Ctrl+Left brings it
    // back to 0.
    live()->setScreenMode(4);
    key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(live()->screenManager()->GetFirstScreen(), 4);
    key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(live()->screenManager()->GetFirstScreen(), 0);
}

TEST_F(KelvoTabs, StatisticsKeyTurnsOverEachFrameByItsOwnState)
{
    open();
    activate();
    clickAddTab();
    live()->setShowStatistics(true);
    playback()->setShowStatistics(false);
    probe().frames().value(2)->setShowStatistics(false);
    // Each frame is flipped from its own state, not set to one shared value: {true,false,false}
    // becomes {false,true,true}, then goes back. frames() is in order live, playback, Live 1.
    key(Qt::Key_Insert, Qt::ControlModifier | Qt::AltModifier);
    std::vector<bool> once;
    for (CDisplayFrame* frame : probe().frames())
        once.push_back(frame->isShowStatistics());
    EXPECT_EQ(once, std::vector<bool>({false, true, true}));
    key(Qt::Key_Insert, Qt::ControlModifier | Qt::AltModifier);
    std::vector<bool> twice;
    for (CDisplayFrame* frame : probe().frames())
        twice.push_back(frame->isShowStatistics());
    EXPECT_EQ(twice, std::vector<bool>({true, false, false}));
}

TEST_F(KelvoTabs, EscLeavesOnlyTheMainWindowsFullScreen)
{
    open({{"LAYOUT", 1}});
    activate();
    Kelvo* w = window->w.get();
    emit live()->showHideLeftView();
    ASSERT_FALSE(ui().tbDeviceList->isVisible());
    key(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(ui().tbDeviceList->isVisible()) << "outside full screen Esc does nothing";

    ui().actionFullScreen->trigger();
    ASSERT_TRUE(w->isFullScreen());
    // Full screen shows the manager's cancel overlay, and Esc must hide it again along with
    // restoring the panels and the toolbar.
    ASSERT_TRUE(live()->screenManager()->IsFullScreenCancelShown());
    key(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_TRUE(ui().tbDeviceList->isVisible());
    EXPECT_TRUE(ui().tbControl->isVisible());
    EXPECT_TRUE(ui().tabBottom->isVisible());
    EXPECT_TRUE(ui().mainToolBar->isVisible());
    EXPECT_FALSE(live()->screenManager()->IsFullScreenCancelShown());
}

namespace {

// The playback frame connected to a site, with a logging site of the family in its focused
// cell.
struct PlaybackKeys
{
    // Lines written by the playback site; the fixture reads them through calls().
    std::vector<std::string> log;
    // Non-owning pointer: ownership of the site passes to the frame through addSiteEntry.
    walltest::CPlaybackSite* site = nullptr;

    // Connects the frame to siteId, then binds a logging site of family group+1 to the focused
    // cell under the label "P", so playback keys reach this site.
    void place(CDisplayFrame* frame, int siteId, int group, walltest::CPlaybackSite::Answers a)
    {
        frame->connectSite(siteId, -1);
        auto owned =
            std::make_unique<walltest::CPlaybackSite>(static_cast<unsigned>(group) + 1, &log, a);
        site = owned.get();
        ISite* s = frame->addSiteEntry(std::move(owned), {}, group);
        frame->bindCell(frame->screenManager()->GetFocus(), s, siteId, 0, -1, "CH 01", "P");
    }
    // The speeds asked and the direction commands, in order.
    std::vector<std::string> calls()
    {
        // Held under the site class's static log lock. Each line loses everything up to its first
        // space; a line with no space keeps all of its text, because npos+1 wraps to 0. The log is
        // cleared afterwards so the next read only shows new calls.
        std::vector<std::string> out;
        std::lock_guard<std::mutex> hold(walltest::CPlaybackSite::s_logLock);
        for (const std::string& line : log)
            out.push_back(line.substr(line.find(' ') + 1));
        log.clear();
        return out;
    }
};

} // namespace

TEST_F(KelvoTabs, ShiftUpCapsTheSpeedByFamily)
{
    const int group = seed->group("Depot");
    const int pinetron = seed->site(group, {"Pin", 1, 4});
    const int harlo = seed->site(group, {"Har", 0, 4});
    // Starting at speed 8, each Shift+Up asks for one step more and plays forward. Family 1 stops
    // at 11, so the fourth press repeats 11; family 0 stops at 13, so the sixth press repeats 13.
    const struct
    {
        int siteId;
        int family;
        std::vector<int> speeds;
    } cases[] = {
        {pinetron, 1, {9, 10, 11, 11}},
        {harlo, 0, {9, 10, 11, 12, 13, 13}},
    };
    open();
    activate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // Every case reselects Playback and clears the frame, so one family's site never carries
        // over into the next case.
        tabs()->setCurrentIndex(1);
        playback()->disconnectAll();
        playback()->releaseAllSites();
        PlaybackKeys keys;
        walltest::CPlaybackSite::Answers answers;
        answers.speed = 8;
        keys.place(playback(), c.siteId, c.family, answers);
        ASSERT_TRUE(playback()->isConnected());
        std::vector<std::string> expected;
        for (int speed : c.speeds) {
            key(Qt::Key_Up, Qt::ShiftModifier);
            expected.push_back("SetPlaySpeed " + std::to_string(speed));
            expected.push_back("PlayForward");
        }
        std::vector<std::string> got;
        for (const std::string& call : keys.calls())
            if (call.rfind("SetPlaySpeed", 0) == 0 || call.rfind("Play", 0) == 0)
                got.push_back(call);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(KelvoTabs, PlaybackKeysOfAConnectedPlaybackFrame)
{
    const int harlo = seed->site(seed->group("Depot"), {"Har", 0, 4});
    open();
    activate();
    // speed and direction are what the fake site reports before the key. For example, Shift+Down
    // from speed 9 sends SetPlaySpeed 10 and then PlayBackward.
    const struct
    {
        const char* name;
        int speed;
        int direction;
        int key;
        std::vector<std::string> calls;
    } cases[] = {
        {"Shift+Down while paused", 7, 4, Qt::Key_Down, {"SetPlaySpeed 8", "PlayBackward"}},
        {"Shift+Down from 2x", 9, 0, Qt::Key_Down, {"SetPlaySpeed 10", "PlayBackward"}},
        {"Shift+Space while paused", 7, 4, Qt::Key_Space, {"Pause"}},
        {"Shift+Space while playing", 10, 0, Qt::Key_Space, {"SetPlaySpeed 8", "PlayForward"}},
        {"Shift+@", 10, 0, Qt::Key_At, {"SetPlaySpeed 8", "PlayBackward"}},
        {"Shift+Left steps forward", 8, 0, Qt::Key_Left, {"StepForward"}},
        {"Shift+Right steps back", 8, 0, Qt::Key_Right, {"StepBackward"}},
        {"Shift+PgUp", 8, 0, Qt::Key_PageUp, {"GotoFirstRecord"}},
        {"Shift+PgDown", 8, 0, Qt::Key_PageDown, {"GotoLastRecord"}},
    };
    tabs()->setCurrentIndex(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playback()->disconnectAll();
        playback()->releaseAllSites();
        PlaybackKeys keys;
        walltest::CPlaybackSite::Answers answers;
        answers.speed = c.speed;
        answers.direction = c.direction;
        keys.place(playback(), harlo, 0, answers);
        key(c.key, Qt::ShiftModifier);
        std::vector<std::string> got;
        for (const std::string& call : keys.calls())
            if (call.rfind("Get", 0) != 0 || call.rfind("Goto", 0) == 0)
                got.push_back(call);
        // Going to a record also asks for its day's maps.
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const std::string& s) {
                                     return s.rfind("Timetable", 0) == 0 ||
                                            s.rfind("Calendar", 0) == 0 ||
                                            s.rfind("TimeGoto", 0) == 0;
                                 }),
                  got.end());
        EXPECT_EQ(got, c.calls);
    }
}

TEST_F(KelvoTabs, PlaybackKeysNeedAConnectedFrameAndMostNeedPlayback)
{
    const int harlo = seed->site(seed->group("Depot"), {"Har", 0, 4});
    open();
    activate();
    PlaybackKeys keys;
    walltest::CPlaybackSite::Answers answers;
    answers.speed = 8;
    answers.direction = 0;
    // A live frame with the site: only Shift+Space acts.
    keys.place(live(), harlo, 0, answers);
    for (int k : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp,
                  Qt::Key_PageDown, Qt::Key_At})
        key(k, Qt::ShiftModifier);
    std::vector<std::string> got;
    for (const std::string& call : keys.calls())
        if (call.rfind("Get", 0) != 0)
            got.push_back(call);
    EXPECT_TRUE(got.empty()) << got.front();

    // Not connected: nothing at all.
    live()->disconnectAll();
    ASSERT_FALSE(live()->isConnected());
    // After disconnectAll even Shift+Space sends nothing, not even a query, because the log read
    // by calls() stays empty.
    key(Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_TRUE(keys.calls().empty());
}
