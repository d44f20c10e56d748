// The main window's controls and view state, offscreen with fake sites and a counting screen
// manager in every frame, a temporary home and database: the screen-mode chooser, pages and
// tabs, tree clicks, live view controls, the web page, the dialogs, the tool bar commands,
// deleting and the context menus.

#include "KelvoViewSupport.h"

#include "app/ModalBoxes.h"
#include "mainwindow/KelvoLimits.h"
#include "sitetree/SiteTree.h"
#include "media/IScreenManager.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDesktopServices>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QToolBar>
#include <QToolBox>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace viewtest;
using mainwindowtest::CMessageLog;
using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

namespace {

// Fixture on top of CWindowTest with the helpers the tests share: reading the window's database
// from outside through the sqlite3 program, binding a fake recorder site into a frame's focused
// cell, and a tree click that both selects an item and emits the click signal, so handlers tied to
// either the selection or the signal run.
class KelvoView : public CWindowTest
{
protected:
    // The database file that sql() queries, under the admin user's folder; every count check in
    // the deleting and dialog tests reads this file, not the window's in-memory lists.
    QString dbPath() { return AppPaths::userFolder("admin") + "/zux2.db"; }
    // One value read with the sqlite3 program, or "error".
    QString sql(const QString& query)
    {
        // Stdout of the sqlite3 run is captured here; a nonzero exit turns into the literal
        // "error", so a failed query never equals an expected count such as "1".
        QByteArray out;
        if (zux2test::runProgram("sqlite3", {dbPath(), query}, &out) != 0)
            return QStringLiteral("error");
        // trimmed() drops the newline sqlite3 ends its output with, so a count query yields e.g.
        // "2", and a statement with no output (creating or dropping a trigger) yields the empty
        // string the tests compare with.
        return QString::fromUtf8(out).trimmed();
    }
    // Binds the focused cell of a frame to a fake site of that model group; what the site is
    // asked.
    std::shared_ptr<walltest::SiteRecord> focusVendorSite(CDisplayFrame* frame, int group,
                                                          int siteId)
    {
        // The record is shared with the fake site, so after the call the test still reads every
        // call the site receives, e.g. counting its SetVideoEffect writes.
        auto record = std::make_shared<walltest::SiteRecord>();
        // The fake site is built with group + 1 and registered in the frame under the model group
        // itself, so a group of 2 or 3 makes the focused cell show a site of that family.
        ISite* site = frame->addSiteEntry(std::make_unique<walltest::CFakeSite>(group + 1, record),
                                          {}, group);
        // Bound to whatever cell the screen manager has focused at this moment, so callers set the
        // focus first when they need a particular cell.
        frame->bindCell(frame->screenManager()->GetFocus(), site, siteId, 0, -1, "CH 01", "V");
        return record;
    }
    // Fatal assertions here end only this helper, not the calling test, as gtest returns just from
    // the function that failed.
    void click(QTreeWidget* tree, QTreeWidgetItem* item)
    {
        ASSERT_NE(item, nullptr);
        // Selecting before emitting means handlers that read the tree's current item see the
        // clicked one.
        tree->setCurrentItem(item);
        emit tree->itemClicked(item, 0);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The chooser

TEST_F(KelvoView, TheChooserHoldsThirteenLayoutsInFrontOfFullScreen)
{
    // The chooser's contents are checked right after start-up, on the default database with no
    // sites.
    open();
    QComboBox* combo = probe().screenModeCombo();
    ASSERT_EQ(combo->count(), 13);
    // The thirteen cell counts in chooser order; each one gives the entry's text, its item data
    // and its icon, e.g. 16 gives "16 Screen", data 16 and icon_16screen.png.
    const int cells[] = {1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49, 64};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(combo->itemText(i), QString("%1 Screen").arg(cells[i]));
        EXPECT_EQ(combo->itemData(i).toInt(), cells[i]);
        const QIcon expected(QString(":/Kelvo/images/icon_%1screen.png").arg(cells[i]));
        EXPECT_FALSE(combo->itemIcon(i).isNull()) << cells[i];
        // QIcon has no equality, so both icons are rendered at 16 pixels and their images
        // compared.
        EXPECT_EQ(combo->itemIcon(i).pixmap(16).toImage(), expected.pixmap(16).toImage())
            << cells[i];
    }
    EXPECT_FALSE(combo->isEditable());
    const QList<QAction*> bar = ui().mainToolBar->actions();
    // The chooser must sit directly before the full-screen action; ASSERT_GT keeps full - 1 a
    // valid index before it is read.
    const int full = bar.indexOf(ui().actionFullScreen);
    ASSERT_GT(full, 0);
    EXPECT_EQ(ui().mainToolBar->widgetForAction(bar[full - 1]), combo);
}

// updateWindowState's flag decides whether the chooser is moved to match the frame's current
// layout.
TEST_F(KelvoView, TheChooserFollowsTheLayoutOnlyWhenAskedToSelect)
{
    open();
    QComboBox* combo = probe().screenModeCombo();
    // The layout is set to 16 cells while the chooser is left on entry 0, so the two disagree
    // until a select is asked for.
    live()->setScreenMode(16);
    combo->setCurrentIndex(0);
    probe().updateWindowState(false);
    EXPECT_EQ(combo->currentIndex(), 0) << "without select the current entry stays";
    probe().updateWindowState(true);
    EXPECT_EQ(combo->currentText(), "16 Screen");
}

// For each case the frame is emptied, connected to one site and the chooser's enabled entries
// compared: 8 cameras open layouts up to 9 cells, 12 cameras up to 16, 4 cameras only 1 and 4; in
// playback a focused cell of family 2 or 3 allows only 1 and 4, and multi-site mode opens all
// thirteen.
TEST_F(KelvoView, TheChooserEnablesWhatTheContentCanFill)
{
    // Three sites in one group with 8, 12 and 4 cameras; the ids feed the cases below.
    const int group = seed->group("Depot");
    const int eight = seed->site(group, {"Eight", 0, 8});
    const int twelve = seed->site(group, {"Twelve", 0, 12});
    const int four = seed->site(group, {"Four", 0, 4});
    const struct
    {
        bool multiSites;
        bool playbackFrame;
        int siteId;
        int vendorGroup; // -1: none; else the focused cell shows a site of this group
        std::vector<int> enabled;
    } cases[] = {
        {false, false, eight, -1, {1, 4, 8, 9}},
        {false, false, twelve, -1, {1, 4, 8, 9, 10, 13, 16}},
        {false, false, four, -1, {1, 4}},
        {false, true, eight, 2, {1, 4}},
        {false, true, eight, 3, {1, 4}},
        {false, true, eight, -1, {1, 4, 8, 9}},
        {true, false, eight, -1, {1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49, 64}},
        {true, true, eight, 2, {1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49, 64}},
    };
    open();
    for (const auto& c : cases) {
        // The connection mode is a global setting, changed per case before the window state is
        // recomputed.
        g_Configuration.multiSites = c.multiSites;
        CDisplayFrame* frame = c.playbackFrame ? playback() : live();
        // Each case starts from an empty frame, so the cameras of the previous case's site cannot
        // widen the enabled set.
        frame->disconnectAll();
        frame->releaseAllSites();
        probe().updateWindowState(false);
        // The tab index picks the current frame; the assertion stops the case if the probe
        // disagrees, since every expectation below reads the current frame.
        ui().twDisplay->setCurrentIndex(c.playbackFrame ? 1 : 0);
        ASSERT_EQ(probe().currentFrame(), frame);
        // The connect must take effect at once; the assertion guards against checking the chooser
        // on an empty frame.
        frame->connectSite(c.siteId, -1);
        ASSERT_TRUE(frame->isConnected());
        if (c.vendorGroup >= 0)
            focusVendorSite(frame, c.vendorGroup, c.siteId);
        probe().updateWindowState(false);
        // On failure the message names all four case fields, as several cases share a site id.
        EXPECT_EQ(enabledModes(probe().screenModeCombo()), c.enabled)
            << "site " << c.siteId << " multi " << c.multiSites << " playback " << c.playbackFrame
            << " vendor " << c.vendorGroup;
    }
    // Disconnected, every layout is open again (nothing chosen for the live tab to go to).
    g_Configuration.multiSites = false;
    // With no tree item current and nothing connected, the chooser is expected to enable every one
    // of the thirteen entries.
    ui().siteListWidget->setCurrentItem(nullptr);
    live()->disconnectAll();
    ui().twDisplay->setCurrentIndex(0);
    ASSERT_FALSE(live()->isConnected());
    probe().updateWindowState(false);
    EXPECT_EQ(enabledModes(probe().screenModeCombo()).size(), 13u);
}

// ---------------------------------------------------------------------------------------------
// Pages and tabs

TEST_F(KelvoView, PtzPagesFollowTheRightInTheLiveFrame)
{
    // Two rounds: all rights, then all rights without the PTZ bit; only the PTZ page's enabled
    // state may differ between them.
    for (int rights : {kAllRights, kAllRights & ~CConfiguration::RightPtz}) {
        // The old window goes first so a fresh CSeed can open the database file again; open()
        // drops that seed before the new window opens it.
        window.reset();
        seed = std::make_unique<CSeed>();
        // Layout 1 builds the four-page control box, so the PTZ and playback pages exist to be
        // checked.
        open({{"LAYOUT", 1}}, rights);
        const bool ptz = rights & CConfiguration::RightPtz;
        EXPECT_EQ(ui().pagePTZ->isEnabled(), ptz) << rights;
        EXPECT_EQ(ui().tbControl->isItemEnabled(ui().tbControl->indexOf(ui().pagePTZ)), ptz);
        // While the live frame is current the playback control page is disabled whatever the
        // rights.
        EXPECT_FALSE(ui().tbControl->isItemEnabled(ui().tbControl->indexOf(ui().pagePBControl)));
        EXPECT_TRUE(ui().actionLive->isChecked());
        EXPECT_FALSE(ui().actionPB->isChecked());
    }
}

TEST_F(KelvoView, PlaybackShowsTheTimetableAndThePlaybackPage)
{
    // REFRESH_STATUS on is what later lets the status tab come back in live.
    open({{"LAYOUT", 1}, {"REFRESH_STATUS", true}});
    auto& u = ui();
    // Both tool boxes are moved away from their defaults, so the expectations below show
    // updateWindowState moving them.
    u.tbControl->setCurrentWidget(u.pageAlarm);
    u.tbDeviceList->setCurrentWidget(u.pageFavorite);
    u.twDisplay->setCurrentIndex(1);
    probe().updateWindowState(true);
    // Entering playback selects the timetable tab at the bottom and the playback control page.
    EXPECT_EQ(u.tabBottom->tabText(u.tabBottom->currentIndex()), "Timetable");
    EXPECT_EQ(u.tbControl->itemText(u.tbControl->currentIndex()), "Playback Control");
    // The device list is forced to the site page and the favorite page disabled while playback is
    // current.
    EXPECT_EQ(u.tbDeviceList->currentWidget(), u.pageSite);
    EXPECT_FALSE(u.tbDeviceList->isItemEnabled(u.tbDeviceList->indexOf(u.pageFavorite)));
    for (QWidget* tab : {u.tabStatus, u.tabSystem, u.tabEvent})
        EXPECT_FALSE(u.tabBottom->isTabEnabled(u.tabBottom->indexOf(tab)));
    for (QWidget* tab : {u.tabPlaybackEvent, u.tabTimetableFrame})
        EXPECT_TRUE(u.tabBottom->isTabEnabled(u.tabBottom->indexOf(tab)));
    EXPECT_TRUE(u.actionPB->isChecked());
    EXPECT_FALSE(u.actionLive->isChecked());
    EXPECT_EQ(u.twPbEvent->horizontalHeaderItem(0)->text(), "Date/Time");
    EXPECT_EQ(u.twPbEvent->horizontalHeaderItem(1)->text(), "Log");

    // Back in live the status page comes back only with its refresh option (and right).
    u.twDisplay->setCurrentIndex(0);
    probe().updateWindowState(true);
    // Back in live, the status tab is current and enabled, the system and timetable tabs disabled,
    // and the control box has left the playback page.
    EXPECT_EQ(u.tabBottom->currentWidget(), u.tabStatus);
    EXPECT_TRUE(u.tabBottom->isTabEnabled(u.tabBottom->indexOf(u.tabStatus)));
    EXPECT_FALSE(u.tabBottom->isTabEnabled(u.tabBottom->indexOf(u.tabSystem)));
    EXPECT_FALSE(u.tabBottom->isTabEnabled(u.tabBottom->indexOf(u.tabTimetableFrame)));
    EXPECT_NE(u.tbControl->currentWidget(), u.pagePBControl);
}

TEST_F(KelvoView, GroupPagingIsOfferedWhileTheSiteHasMoreCamerasThanCells)
{
    // One site with 16 cameras; at 16 cells all of them fit on one page.
    const int sixteen = seed->site(seed->group("Depot"), {"Sixteen", 0, 16});
    open();
    live()->connectSite(sixteen, -1);
    ASSERT_EQ(live()->screenManager()->GetScreenMode(), 16);
    probe().updateWindowState(false);
    // With 16 cameras in 16 cells there is nothing to page to, so both group actions are off.
    EXPECT_FALSE(ui().actionPreviousGroup->isEnabled());
    EXPECT_FALSE(ui().actionNextGroup->isEnabled());
    // At 4 cells the 16 cameras need four pages, so previous and next group are both offered.
    live()->setScreenMode(4);
    probe().updateWindowState(false);
    EXPECT_TRUE(ui().actionPreviousGroup->isEnabled());
    EXPECT_TRUE(ui().actionNextGroup->isEnabled());
}

TEST_F(KelvoView, TheBasicLayoutShowsTheLiveViewWithTheSiteListOnly)
{
    // Layout 0 is the basic one: in live the control box holds no page and it and the bottom tabs
    // are hidden.
    open({{"LAYOUT", 0}});
    auto& u = ui();
    Kelvo* w = window->w.get();
    // Shown, so the tool box lays its pages out as they come and go.
    w->show();
    EXPECT_EQ(u.tbControl->count(), 0);
    EXPECT_FALSE(u.tbControl->isVisibleTo(w));
    EXPECT_FALSE(u.tabBottom->isVisibleTo(w));
    EXPECT_TRUE(u.tbDeviceList->isVisibleTo(w));

    // Switching to playback adds exactly the playback control page and shows the control box and
    // bottom tabs.
    u.twDisplay->setCurrentIndex(1);
    ASSERT_EQ(u.tbControl->count(), 1);
    EXPECT_EQ(u.tbControl->widget(0), u.pagePBControl);
    EXPECT_TRUE(u.tbControl->isItemEnabled(0)) << "the lone playback page is usable";
    EXPECT_TRUE(u.tbControl->isVisibleTo(w));
    EXPECT_TRUE(u.tabBottom->isVisibleTo(w));

    // Returning to live removes the playback page again and hides both panes.
    u.twDisplay->setCurrentIndex(0);
    EXPECT_EQ(u.tbControl->count(), 0) << "the playback page goes again";
    EXPECT_FALSE(u.tbControl->isVisibleTo(w));
    EXPECT_FALSE(u.tabBottom->isVisibleTo(w));

    // The advanced layout after playback: four pages, the playback page once.
    u.twDisplay->setCurrentIndex(1);
    // The global layout is flipped to 1 while playback is current, then the panel rebuilt, giving
    // the four pages in the order listed below.
    g_Configuration.layout = 1;
    probe().setupControlPanel(0);
    ASSERT_EQ(u.tbControl->count(), 4);
    // Expected page titles in box order; the playback page is last and appears once.
    const QStringList texts = {"PTZ Control", "Image Control", "Alarm Control", "Playback Control"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(u.tbControl->itemText(i), texts[i]);
    EXPECT_TRUE(u.tbControl->isVisibleTo(w));
    EXPECT_TRUE(u.tabBottom->isVisibleTo(w));
    // Out and back in within one call: the page keeps the size of the box it is in now.
    g_Configuration.layout = 0;
    probe().setupControlPanel(0);
    g_Configuration.layout = 1;
    probe().setupControlPanel(0);
    u.tbControl->setCurrentWidget(u.pageImageControl);
    // Events run for 200 ms so the tool box lays out the page just made current before its width
    // is read.
    runEventsFor(200);
    ASSERT_EQ(u.tbControl->count(), 4);
    // The page must be exactly as wide as the box area holding it.
    EXPECT_EQ(u.pageImageControl->width(), u.pageImageControl->parentWidget()->width());
}

// The lone playback page of the basic layout: the pages taken out stay hidden (they were drawn
// over its title), no scroll bar runs under it, and the play position reads whole.
TEST_F(KelvoView, TheLonePlaybackPageIsDrawnAloneAndItsTextsWhole)
{
    // Basic layout, shown and switched to playback, so only the playback page is in the box.
    open({{"LAYOUT", 0}});
    auto& u = ui();
    Kelvo* w = window->w.get();
    w->show();
    u.twDisplay->setCurrentIndex(1);
    ASSERT_EQ(u.tbControl->count(), 1);
    // The 200 ms of events let the tool box finish laying out and hiding pages before visibility
    // is checked.
    runEventsFor(200);
    for (QWidget* page : {u.pagePTZ, u.pageImageControl, u.pageAlarm})
        EXPECT_FALSE(page->isVisible()) << page->objectName().toStdString();
    EXPECT_TRUE(u.pagePBControl->isVisible());
    // Only horizontal scroll bars inside the control box are checked; vertical ones may still
    // appear.
    for (QScrollBar* bar : u.tbControl->findChildren<QScrollBar*>()) {
        if (bar->orientation() == Qt::Horizontal) {
            EXPECT_FALSE(bar->isVisible());
        }
    }

    // A time stamp of the full text length is written into the play position field, then its width
    // compared with the text's advance.
    u.leTimetableCurrentTs->setText(QStringLiteral("12/15/2026 04:41:28"));
    const QFontMetrics metrics(u.leTimetableCurrentTs->font());
    // At least 12 pixels beyond the text's advance are required, leaving room for the field's
    // frame and margins.
    EXPECT_GE(u.leTimetableCurrentTs->width(),
              metrics.horizontalAdvance(u.leTimetableCurrentTs->text()) + 12);
}

// ---------------------------------------------------------------------------------------------
// Tree clicks

TEST_F(KelvoView, AGroupClickChangesNothing)
{
    // The tree gets an outer group with one site and a nested group holding its own site.
    const int depot = seed->group("Depot");
    seed->site(depot, {"Four", 0, 4});
    const int nested = seed->group("Inner", depot);
    seed->site(nested, {"Deep", 0, 4});
    open();
    QTreeWidget* tree = ui().siteListWidget;
    // The outer group is found by its text rather than by index, as the tree's top-level order is
    // not relied on.
    QTreeWidgetItem* top = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == "Depot")
            top = tree->topLevelItem(i);
    ASSERT_NE(top, nullptr);
    QTreeWidgetItem* inner = nullptr;
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->text(0) == "Inner")
            inner = top->child(i);
    // The nested group must show up as a child of the outer one with at least one child of its
    // own.
    ASSERT_NE(inner, nullptr) << "a nested group with its sites";
    ASSERT_GT(inner->childCount(), 0);
    // Clicks the outer group, the nested group and the nested group's first child; after each, the
    // tree stays enabled, the live frame holds no site and the farm has made no fake site.
    for (QTreeWidgetItem* item : {top, inner, inner->child(0)}) {
        click(tree, item);
        EXPECT_TRUE(tree->isEnabled()) << item->text(0).toStdString();
        EXPECT_EQ(live()->siteCount(), 0) << item->text(0).toStdString();
        EXPECT_TRUE(farm.Records().empty()) << item->text(0).toStdString();
    }
}

TEST_F(KelvoView, ASecondSiteClickClearsOrReconnectsByTheConnectionMode)
{
    // The seeded rows stay in the database file, so each window built in the loop sees the same
    // site.
    seed->site(seed->group("Depot"), {"Four", 0, 4});
    // Each connection mode gets a fresh window: false for a single site, true for several.
    for (bool multi : {false, true}) {
        window.reset();
        open({{"MULTISITES", multi}});
        QTreeWidget* tree = ui().siteListWidget;
        // The farm keeps records from earlier windows, so counts are taken relative to this value.
        const size_t before = farm.Records().size();
        click(tree, siteItem(tree, "Four"));
        EXPECT_TRUE(tree->isEnabled());
        EXPECT_TRUE(live()->isConnected());
        // A four-camera site makes four site objects, one per channel, and four farm records.
        EXPECT_EQ(live()->siteCount(), 4) << "one site object per channel";
        EXPECT_EQ(farm.Records().size(), before + 4);
        // The second click on the same site: in single mode it disconnects and clears the frame,
        // adding no record; in multi mode it connects again, adding four more records for a total
        // of eight since the start.
        click(tree, siteItem(tree, "Four"));
        EXPECT_TRUE(tree->isEnabled());
        if (multi) {
            EXPECT_TRUE(live()->isConnected());
            EXPECT_EQ(farm.Records().size(), before + 8) << "reconnected";
        } else {
            EXPECT_FALSE(live()->isConnected());
            EXPECT_EQ(live()->siteCount(), 0);
            EXPECT_EQ(farm.Records().size(), before + 4);
        }
    }
}

TEST_F(KelvoView, AChannelClickConnectsThatChannelAloneAndOnlyInLive)
{
    // Model group 1 makes the tree list the site's four channels as children.
    seed->site(seed->group("Depot"), {"Four", 1, 4});
    open();
    QTreeWidget* tree = ui().siteListWidget;
    QTreeWidgetItem* site = siteItem(tree, "Four");
    ASSERT_NE(site, nullptr);
    ASSERT_EQ(site->childCount(), 4);

    // With playback current, clicking a channel must create no site and leave the playback frame's
    // count unchanged.
    ui().twDisplay->setCurrentIndex(1);
    ASSERT_EQ(probe().currentFrame(), playback());
    const size_t before = farm.Records().size();
    const int playbackSites = playback()->siteCount();
    click(tree, site->child(2));
    EXPECT_EQ(farm.Records().size(), before) << "a playback frame connects no channel";
    EXPECT_EQ(playback()->siteCount(), playbackSites);
    EXPECT_TRUE(tree->isEnabled());

    ui().twDisplay->setCurrentIndex(0);
    // The live frame is emptied first, so the single new record below is the channel's own.
    live()->disconnectAll();
    live()->releaseAllSites();
    const size_t start = farm.Records().size();
    click(tree, site->child(2));
    EXPECT_TRUE(tree->isEnabled());
    ASSERT_EQ(farm.Records().size(), start + 1);
    // The third channel has index 2, so the site's mask is 1 << 2 = 4: only that channel is
    // connected.
    EXPECT_EQ(farm.Records().back()->Mask(), 1u << 2);
    EXPECT_EQ(live()->siteCount(), 1);
}

TEST_F(KelvoView, AFavoriteClickInPlaybackSwitchesToLiveWithoutConnecting)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    seed->favorite("Lobby", 4);
    open();
    ASSERT_EQ(ui().favoriteListWidget->topLevelItemCount(), 1);
    // No site is current, so switching to live gives the live tab nothing to connect.
    ui().siteListWidget->setCurrentItem(nullptr); // nothing for the live tab to go to
    ui().twDisplay->setCurrentIndex(1);
    // The playback frame is connected beforehand to show that the favorite click empties it.
    playback()->connectSite(four, -1);
    ASSERT_TRUE(playback()->isConnected());
    const size_t before = farm.Records().size();
    // The click moves to the live tab without showing the favorite: favoriteId stays -1, the live
    // frame gets no site and the farm no record.
    click(ui().favoriteListWidget, ui().favoriteListWidget->topLevelItem(0));
    EXPECT_EQ(probe().currentFrame(), live());
    EXPECT_EQ(ui().twDisplay->currentIndex(), 0);
    EXPECT_EQ(live()->favoriteId(), -1);
    EXPECT_EQ(live()->siteCount(), 0);
    EXPECT_EQ(farm.Records().size(), before);
    EXPECT_FALSE(playback()->isConnected()) << "the connected playback frame was emptied";
}

TEST_F(KelvoView, AFavoriteClickInLiveShowsTheFavorite)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    const int lobby = seed->favorite("Lobby", 4);
    open();
    // The live frame is connected first; the favorite click then sets its favorite to the seeded
    // id.
    live()->connectSite(four, -1);
    click(ui().favoriteListWidget, ui().favoriteListWidget->topLevelItem(0));
    EXPECT_EQ(probe().currentFrame(), live());
    EXPECT_EQ(live()->favoriteId(), lobby);
}

TEST_F(KelvoView, ChoosingALayoutSetsItAndChoosingItAgainPages)
{
    // Sixteen cameras, so layout 4 leaves four pages to step through.
    const int sixteen = seed->site(seed->group("Depot"), {"Sixteen", 0, 16});
    open();
    live()->connectSite(sixteen, -1);
    QComboBox* combo = probe().screenModeCombo();
    const int four = combo->findText("4 Screen");
    ASSERT_GE(four, 0);
    // The first choice of "4 Screen" changes the layout and starts at cell 0, which makes the
    // next-group action available.
    emit combo->activated(four);
    IScreenManager* manager = live()->screenManager();
    EXPECT_EQ(manager->GetScreenMode(), 4);
    EXPECT_EQ(manager->GetFirstScreen(), 0);
    EXPECT_TRUE(ui().actionNextGroup->isEnabled());
    // Choosing the same entry again pages: with 4 cells and 16 cameras the first cell moves from 0
    // to 0 + 4 = 4.
    emit combo->activated(four);
    EXPECT_EQ(manager->GetScreenMode(), 4);
    EXPECT_EQ(manager->GetFirstScreen(), 4) << "the next group of four";
    // Previous group steps back by the layout size: first cell 4 is at least 4, so it becomes 4 -
    // 4 = 0.
    ui().actionPreviousGroup->trigger();
    EXPECT_EQ(manager->GetFirstScreen(), 0);
}

// A layout the wall cannot fill is offered greyed and takes no click: before, a click on it chose
// the current entry again, which pages on (one cell: the next camera). Every entry reads whole.
TEST_F(KelvoView, ALayoutThatCannotApplyTakesNoClickAndEveryEntryReadsWhole)
{
    const int sixteen = seed->site(seed->group("Depot"), {"Sixteen", 0, 16});
    open();
    // Shown, so the chooser's popup can really open and take mouse clicks.
    window->w->show();
    live()->connectSite(sixteen, -1);
    QComboBox* combo = probe().screenModeCombo();
    IScreenManager* manager = live()->screenManager();
    // The same checks run under 16 cells and under 1 cell, so a stray click would show as a page
    // step or a focus change.
    for (const char* layout : {"16 Screen", "1 Screen"}) {
        SCOPED_TRACE(layout);
        emit combo->activated(combo->findText(layout));
        const int cells = combo->itemData(combo->findText(layout)).toInt();
        ASSERT_EQ(manager->GetScreenMode(), cells);
        // First cell and focus are kept as the baseline the clicks must not move.
        const int first = manager->GetFirstScreen();
        const int focus = manager->GetFocus();
        // Counts every activated signal from here on; the three clicks below must produce none.
        QSignalSpy chosen(combo, SIGNAL(activated(int)));
        // With 16 cameras these three layouts cannot be filled, so each must be greyed in the
        // model.
        for (const char* text : {"25 Screen", "30 Screen", "64 Screen"}) {
            const int row = combo->findText(text);
            ASSERT_GE(row, 0);
            EXPECT_FALSE(combo->model()->flags(combo->model()->index(row, 0)) & Qt::ItemIsEnabled)
                << text;
            // The popup is opened and awaited for up to 10 s, then the greyed row is hovered and
            // clicked with real mouse events, as a user would.
            combo->showPopup();
            QAbstractItemView* view = combo->view();
            ASSERT_TRUE(runEventsUntil([&] { return view->isVisible(); }, 10000));
            const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
            QTest::mouseMove(view->viewport(), at);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            runEventsFor(200);
            // Closed by hand in case the click on a disabled row left the popup open.
            combo->hidePopup();
        }
        EXPECT_EQ(chosen.size(), 0);
        EXPECT_EQ(manager->GetScreenMode(), cells);
        // Neither layout, first cell nor focus may change after the clicks.
        EXPECT_EQ(manager->GetFirstScreen(), first) << "no step to the next camera";
        EXPECT_EQ(manager->GetFocus(), focus);
    }

    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(runEventsUntil([&] { return view->isVisible(); }, 10000));
    for (int row = 0; row < combo->count(); ++row) {
        // The list is at least as wide as the entry needs: nothing is cut short.
        const QModelIndex index = view->model()->index(row, 0);
        // Each entry's size hint must fit the popup's viewport width, so no entry text is elided.
        EXPECT_LE(view->sizeHintForIndex(index).width(), view->viewport()->width())
            << combo->itemText(row).toStdString();
    }
    combo->hidePopup();
}

// ---------------------------------------------------------------------------------------------
// Live view controls

TEST_F(KelvoView, ColourResetGivesFiftyInSlidersAndFrame)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    open();
    live()->connectSite(four, -1);
    auto& u = ui();
    // Moving the sliders must reach the frame; getColorControl returns brightness, hue, contrast
    // and saturation in that order.
    u.hsBrightness->setValue(70);
    u.hsHue->setValue(20);
    int b = 0, h = 0, c = 0, s = 0;
    live()->getColorControl(&b, &h, &c, &s);
    ASSERT_EQ(b, 70);
    ASSERT_EQ(h, 20);
    // The reset button must put all four sliders back to 50 and the frame's values to 50 as well.
    u.pbColorControlReset->click();
    for (QSlider* slider : {u.hsBrightness, u.hsContrast, u.hsHue, u.hsSaturation})
        EXPECT_EQ(slider->value(), 50);
    live()->getColorControl(&b, &h, &c, &s);
    EXPECT_EQ(std::vector<int>({b, h, c, s}), std::vector<int>({50, 50, 50, 50}));
}

TEST_F(KelvoView, FocusShowsTheCellsColoursWithoutWritingThemBack)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    open();
    live()->connectSite(four, -1);
    IScreenManager* manager = live()->screenManager();
    // The focused cell is moved to 1 before the vendor site is bound, so the site lands in cell 1.
    manager->SetFocus(1);
    // A recorder-drawn camera takes every colour write straight to the device.
    auto vendor = focusVendorSite(live(), 3, four);
    live()->setColorControl(10, 20, 30, 40); // brightness, hue, contrast, saturation
    // Counts recorded calls starting with SetVideoEffect; rfind from position 0 is a prefix test.
    const auto writes = [&] {
        int n = 0;
        for (const std::string& call : vendor->Calls())
            n += call.rfind("SetVideoEffect", 0) == 0;
        return n;
    };
    // Exactly one write so far, from the setColorControl call above.
    ASSERT_EQ(writes(), 1);
    // Focus is moved on the manager directly, so the focus-changed signal is emitted by hand with
    // the old and new cell.
    manager->SetFocus(0);
    emit live()->signalFocusChanged(live(), 1, 0);
    auto& u = ui();
    // Cell 0 has no colours of its own, so the sliders show the default 50.
    EXPECT_EQ(u.hsBrightness->value(), 50);
    manager->SetFocus(1);
    emit live()->signalFocusChanged(live(), 0, 1);
    // Back on cell 1 the sliders show that cell's stored values 10, 20, 30 and 40.
    EXPECT_EQ(u.hsBrightness->value(), 10);
    EXPECT_EQ(u.hsHue->value(), 20);
    EXPECT_EQ(u.hsContrast->value(), 30);
    EXPECT_EQ(u.hsSaturation->value(), 40);
    // Filling the sliders must not be sent to the camera: the write count stays at one.
    EXPECT_EQ(writes(), 1) << "showing the values wrote them to the camera";
    manager->SetFocus(0);
    emit live()->signalFocusChanged(live(), 1, 0);
    int b = 0, h = 0, c = 0, s = 0;
    live()->getColorControl(&b, &h, &c, &s);
    // Each cell keeps its own colours: cell 0 reads 50 on all four, cell 1 the values set earlier.
    EXPECT_EQ(std::vector<int>({b, h, c, s}), std::vector<int>({50, 50, 50, 50}));
    manager->SetFocus(1);
    live()->getColorControl(&b, &h, &c, &s);
    EXPECT_EQ(std::vector<int>({b, h, c, s}), std::vector<int>({10, 20, 30, 40}));
}

TEST_F(KelvoView, RelayButtonsShowTheFirstSixteenRelays)
{
    // "Many" has 20 relays, "Few" 4; the panel has 16 on and 16 off buttons.
    const int many = seed->site(seed->group("Depot"), {"Many", 0, 4, 20});
    const int few = seed->site(seed->group("Yard"), {"Few", 0, 4, 4});
    open();
    auto& u = ui();
    // The site record the window keeps in its group lists, whose relay status the panel reads.
    const auto record = [&](int id) { return SiteTree::findSite(probe().groups(), id); };
    const auto on = [&](int i) { return u.btnGroupRelayOn->button(i)->isChecked(); };
    const auto off = [&](int i) { return u.btnGroupRelayOff->button(i)->isChecked(); };

    live()->connectSite(many, -1);
    // Bits 0, 15 and 17 set: buttons 0 and 15 light, and bit 17 has no button of its own among the
    // 16.
    record(many)->relayStatus = (1 << 0) | (1 << 15) | (1 << 17);
    probe().updateRelayButtons();
    for (int i = 0; i < 16; ++i) {
        const bool lit = i == 0 || i == 15;
        EXPECT_EQ(on(i), lit) << i;
        EXPECT_EQ(off(i), !lit) << i;
    }
    // A status of -1 must show every relay off, not every bit set.
    record(many)->relayStatus = -1;
    probe().updateRelayButtons();
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(on(i)) << i;
        EXPECT_TRUE(off(i)) << i;
    }

    // Four relays: the connect's panel update darkens the buttons past them; the refresh then
    // leaves those alone, whatever they show.
    record(many)->relayStatus = 0xffff;
    // All 16 lit for "Many" first, so the next connect has lit buttons past four to darken.
    probe().updateRelayButtons();
    live()->connectSite(few, -1);
    for (int i = 4; i < 16; ++i) {
        EXPECT_FALSE(u.btnGroupRelayOn->button(i)->isEnabled()) << i;
        EXPECT_FALSE(on(i)) << i;
        // Each button past the fourth is checked by hand so the refresh below can be seen to leave
        // it alone.
        u.btnGroupRelayOn->button(i)->setChecked(true);
    }
    record(few)->relayStatus = 0;
    // Status 0 for "Few": buttons 0 to 3 go off, while 4 to 15 keep the hand-set check, giving on
    // exactly for i >= 4.
    probe().updateRelayButtons();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(on(i), i >= 4) << i;
}

TEST_F(KelvoView, PtzWithoutTheRightIsRefused)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    // Layout 1 with every right but PTZ, and a connected site, so only the right decides.
    open({{"LAYOUT", 1}}, kAllRights & ~CConfiguration::RightPtz);
    live()->connectSite(four, -1);
    CModalAnswer boxes;
    probe().contextAction("actionPTZControl")->trigger();
    // The message box is awaited with events, then must be the lone denial text, and the frame
    // stays out of PTZ mode.
    ASSERT_TRUE(runEventsUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts, QStringList{"Access is denied."});
    EXPECT_FALSE(live()->isPTZMode());
}

TEST_F(KelvoView, PtzControlTogglesTheCurrentFrameByTheSitesMask)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    open({{"LAYOUT", 1}});
    // The poller has found PTZ on the first camera only; the connect report hands that on.
    SiteTree::findSite(probe().groups(), four)->ptzMask = 0x1;
    live()->connectSite(four, -1);
    // The alarm page is made current so the move to the PTZ page can be seen.
    ui().tbControl->setCurrentWidget(ui().pageAlarm);
    QAction* ptz = probe().contextAction("actionPTZControl");
    // The first trigger enters PTZ mode on the current live frame only and shows the PTZ page; the
    // second leaves it.
    ptz->trigger();
    EXPECT_TRUE(live()->isPTZMode());
    EXPECT_FALSE(playback()->isPTZMode());
    EXPECT_EQ(ui().tbControl->currentWidget(), ui().pagePTZ);
    ptz->trigger();
    EXPECT_FALSE(live()->isPTZMode());

    // Focus on cell 1, whose camera is bit 1 of the mask, clear at 0x1, so the trigger leaves PTZ
    // mode off.
    live()->screenManager()->SetFocus(1);
    ptz->trigger();
    EXPECT_FALSE(live()->isPTZMode()) << "the second camera has no PTZ";
}

TEST_F(KelvoView, FrameReportsReachTheCellsTheBoxAndThePlaybackBar)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    open();
    live()->connectSite(four, -1);
    // The key is the site object's address of cell 1, which is how the error names which site it
    // belongs to.
    const CELLINFO* cell = live()->cells()->at(1);
    const qlonglong key = static_cast<qlonglong>(reinterpret_cast<std::intptr_t>(cell->site));
    // The error text must be drawn on cell 1 only; cell 0 has a different site object and must not
    // get it.
    emit live()->signalsNetworkError(four, 5, QStringLiteral("Network Error"), live(), key);
    auto* manager = dynamic_cast<CFakeScreenManager*>(live()->screenManager());
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->Calls().contains("Text 1 'Network Error'"));
    EXPECT_FALSE(manager->Calls().contains("Text 0 'Network Error'")) << "another site object";

    {
        // The error box must carry the text, an empty title and be non-modal; the answer object
        // closes after this block.
        CModalAnswer boxes;
        emit live()->signalsErrorMsgBox(1, 2, QStringLiteral("Disk full"));
        ASSERT_TRUE(runEventsUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts, QStringList{"Disk full"});
        EXPECT_EQ(boxes.titles, QStringList{""});
        EXPECT_EQ(boxes.modal, QList<bool>{false});
    }

    auto& u = ui();
    // Three event rows and speed 3 are set so the reset done on a connect attempt can be seen.
    u.twPbEvent->setRowCount(3);
    u.hsPBSpeed->setValue(3);
    emit live()->signalTryConnect();
    // A connect attempt sets the playback speed slider to 8 and empties the event table.
    EXPECT_EQ(u.hsPBSpeed->value(), 8);
    EXPECT_EQ(u.twPbEvent->rowCount(), 0);
    // The speed slot is connected again, once.
    const auto unhook = [&] {
        return QObject::disconnect(u.hsPBSpeed, SIGNAL(valueChanged(int)), window->w.get(),
                                   SLOT(slotPBChangeSpeed(int)));
    };
    EXPECT_TRUE(unhook());
    EXPECT_FALSE(unhook());
}

// ---------------------------------------------------------------------------------------------
// The recorder's web page

TEST_F(KelvoView, TheWebPageOpensTheFamilysPortAndRefusesOddAddresses)
{
    seed->site(seed->group("Depot"), {"Web", 0, 4});
    open();
    QTreeWidget* tree = ui().siteListWidget;
    QTreeWidgetItem* item = siteItem(tree, "Web");
    ASSERT_NE(item, nullptr);
    // The record behind the tree item; each case edits it in place before triggering the web page
    // action.
    SITE_DB_ITEM* site = SiteTree::siteOf(item);
    const struct
    {
        int group;
        const char* ip;
        int port;
        int webport;
        const char* expected; // empty: nothing opened
    } cases[] = {
        {1, "192.0.2.7", 8080, 80, "http://192.0.2.7:8080"},
        {2, "192.0.2.7", 8000, 0, "http://192.0.2.7:80"},
        {4, "192.0.2.7", 9000, 70000, "http://192.0.2.7:80"},
        {3, "recorder.example", 6036, 8081, "http://recorder.example:8081"},
        {0, "192.0.2.7", 9010, 8081, "http://192.0.2.7:9010"},
        {0, "::1", 9010, 80, "http://[::1]:9010"},
        {0, "evil.example/x", 80, 80, ""},
        {0, "user@evil.example", 80, 80, ""},
        {2, "a b", 80, 80, ""},
        {2, "http://x", 80, 80, ""},
        {2, "", 80, 80, ""},
        {2, "host\x01", 80, 80, ""},
        {2, "host?x=1", 80, 80, ""},
    };
    for (const auto& c : cases) {
        // A fresh catcher per case, so each case counts only its own address and the handler is
        // removed between cases.
        CUrlCatcher catcher;
        tree->setCurrentItem(item);
        site->modelgroup = c.group;
        copyDBText(site->ip, QString::fromUtf8(c.ip));
        site->port = c.port;
        site->webport = c.webport;
        probe().contextAction("actionSetupMenu")->trigger();
        if (*c.expected) {
            ASSERT_EQ(catcher.urls.size(), 1) << c.ip;
            EXPECT_EQ(catcher.urls[0].toString(), c.expected);
        } else {
            EXPECT_TRUE(catcher.urls.isEmpty()) << c.ip;
        }
    }
    CUrlCatcher catcher;
    // With a group current the same action must open nothing.
    tree->setCurrentItem(item->parent());
    probe().contextAction("actionSetupMenu")->trigger();
    EXPECT_TRUE(catcher.urls.isEmpty()) << "a group has no web page";
}

// ---------------------------------------------------------------------------------------------
// Dialogs

TEST_F(KelvoView, AnAcceptedSiteDialogCommitsARejectedOneRollsBack)
{
    // Skipped without the sqlite3 program, since the commit check reads the file from outside.
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    seed->group("Depot");
    // Collects the window's log lines for the count at the end.
    CMessageLog log;
    open();
    for (bool accept : {true, false}) {
        const QString name = accept ? "Kept" : "Dropped";
        bool openDuring = false;
        Qt::WindowFlags flags;
        // The site dialog factory is replaced; it records the window flags it is given and returns
        // a dialog that inserts a row through the database it was handed.
        probe().dialogs().site = [&](CDBManager* db, QWidget*, Qt::WindowFlags f) {
            flags = f;
            return std::make_unique<CScriptedDialog>([&, db] {
                // The window must count a dialog as open while exec runs and not after it returns.
                openDuring = probe().dialogOpen();
                SITE_DB_ITEM site;
                site.group_id = probe().groups()[0]->id;
                copyDBText(site.name, name);
                // Inserted inside the dialog, so whether the row survives depends on the window
                // keeping or undoing the dialog's changes by its result.
                EXPECT_GE(db->insertSite(&site), 0);
                return accept ? QDialog::Accepted : QDialog::Rejected;
            });
        };
        probe().contextAction("actionAddSite")->trigger();
        EXPECT_TRUE(openDuring);
        EXPECT_FALSE(probe().dialogOpen());
        EXPECT_EQ(flags, Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowCloseButtonHint);
        // Read by the external sqlite3 program, so only a committed row counts: 1 when accepted, 0
        // when rejected.
        EXPECT_EQ(sql(QString("select count(*) from sites where name='%1';").arg(name)),
                  accept ? "1" : "0");
        // Only an accepted dialog starts the after-dialog timer and shows a wait box.
        EXPECT_EQ(probe().afterSiteDialogTimer().isActive(), accept);
        EXPECT_EQ(probe().waitBox() != nullptr, accept);
        if (accept) {
            EXPECT_EQ(probe().afterSiteDialogTimer().interval(), 1000);
            // The timer is 1000 ms; once it stops, the tree has been reloaded and shows the new
            // site.
            ASSERT_TRUE(runEventsUntil([&] { return !probe().afterSiteDialogTimer().isActive(); }));
            EXPECT_NE(siteItem(ui().siteListWidget, name), nullptr) << "tree reloaded";
        }
    }
    // One start line per trigger, two in all, accepted or not.
    EXPECT_EQ(log.count("[slotAddSite]  >>>>>>>>> start."), 2);
}

TEST_F(KelvoView, NoDialogRunsInTheFirstHalfSecond)
{
    // Opened without waiting, so the start-up timer is still running when the dialogs are asked
    // for.
    open({}, kAllRights, false);
    ASSERT_TRUE(probe().startUpTimer().isActive());
    int made = 0;
    // All three factories count what they make; none may be called while start-up is running.
    probe().dialogs().site = [&](CDBManager*, QWidget*, Qt::WindowFlags) {
        ++made;
        return std::make_unique<CScriptedDialog>(nullptr);
    };
    // The favorite factory has the same signature, so the counting site factory is reused for it.
    probe().dialogs().favorite = probe().dialogs().site;
    probe().dialogs().configuration = [&](CConfiguration*, QWidget*, Qt::WindowFlags) {
        ++made;
        return std::make_unique<CScriptedDialog>(nullptr);
    };
    probe().contextAction("actionAddSite")->trigger();
    probe().contextAction("actionAddFavorite")->trigger();
    ui().actionConfiguration->trigger();
    EXPECT_EQ(made, 0);
}

TEST_F(KelvoView, AnAcceptedFavoriteDialogRefillsTheFavoriteTree)
{
    seed->favorite("Lobby", 4);
    open();
    // The dialog adds a second favorite, "Gate", and accepts; the tree and the window's list must
    // both hold two after it.
    probe().dialogs().favorite = [&](CDBManager* db, QWidget*, Qt::WindowFlags) {
        return std::make_unique<CScriptedDialog>([db] {
            FAVORITE_DB_ITEM f;
            copyDBText(f.name, QStringLiteral("Gate"));
            f.screenmode = 9;
            EXPECT_GE(db->insertFavorite(&f), 0);
            return QDialog::Accepted;
        });
    };
    probe().contextAction("actionAddFavorite")->trigger();
    QTreeWidget* tree = ui().favoriteListWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(probe().favorites().size(), 2);
    // The refilled tree makes its first item current.
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
}

TEST_F(KelvoView, DeletingAFavoriteAsksFirst)
{
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    seed->favorite("Lobby", 4);
    seed->favorite("Gate", 9);
    open();
    QTreeWidget* tree = ui().favoriteListWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    {
        // The first attempt answers No: the question is asked with an Information title and
        // nothing is removed, in tree, list or file.
        CModalAnswer no(QMessageBox::No);
        tree->setCurrentItem(tree->topLevelItem(1));
        probe().contextAction("actionDeleteFavorite")->trigger();
        EXPECT_EQ(no.texts, QStringList{"Do you want to remove this?"});
        EXPECT_EQ(no.titles, QStringList{"Information"});
        EXPECT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_EQ(probe().favorites().size(), 2);
        EXPECT_EQ(sql("select count(*) from favoriteitem;"), "2");
    }
    // The second attempt answers Ok and removes the second item; only "Lobby" is left in the file
    // and becomes current.
    CModalAnswer yes(QMessageBox::Ok);
    tree->setCurrentItem(tree->topLevelItem(1));
    probe().contextAction("actionDeleteFavorite")->trigger();
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(probe().favorites().size(), 1);
    EXPECT_EQ(sql("select name from favoriteitem;"), "Lobby");
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
}

TEST_F(KelvoView, TheEmapWindowIsReplacedWhenOpenedAgain)
{
    open();
    std::vector<QPointer<QWidget>> made;
    // The factory hands back plain widgets and keeps guarded pointers, so a deleted window reads
    // as null.
    probe().dialogs().emap = [&](QWidget* parent, Qt::WindowFlags flags) {
        auto w = std::make_unique<QWidget>(parent, flags);
        made.emplace_back(w.get());
        return w;
    };
    ui().actionMap_Editor->trigger();
    // The second trigger must delete the first window and keep, show and point to the second.
    ui().actionMap_Editor->trigger();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0].isNull()) << "the first window was deleted";
    ASSERT_FALSE(made[1].isNull());
    EXPECT_EQ(probe().emapDialog(), made[1].data());
    EXPECT_TRUE(made[1]->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Tool bar commands

TEST_F(KelvoView, PlaybackWithoutTheRightIsRefused)
{
    open({}, kAllRights & ~CConfiguration::RightPlayback);
    CModalAnswer boxes;
    // Without the playback right the command only shows the denial: the live tab and live action
    // stay current.
    ui().actionPB->trigger();
    EXPECT_EQ(boxes.texts, QStringList{"Access is denied."});
    EXPECT_EQ(ui().twDisplay->currentIndex(), 0);
    EXPECT_EQ(probe().currentFrame(), live());
    EXPECT_FALSE(ui().actionPB->isChecked());
    EXPECT_TRUE(ui().actionLive->isChecked());
}

TEST_F(KelvoView, DisconnectAllEmptiesEveryFrameAndTheTimetable)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    open();
    auto& u = ui();
    live()->connectSite(four, -1);
    playback()->connectSite(four, -1);
    // Indicators are moved to minute 600 and grid cells filled so the reset can be seen.
    u.saTimeTable->setIndicator(600, 20261214);
    u.timetableTitleWidget->setIndicator(600, 20261214);
    TIMETABLEDATA* map = u.saTimeTable->timetable();
    map->minutes[0][0] = 4;
    map->minutes[600][3] = 8;
    // The calendar is moved away from today; disconnecting all must bring it back to the current
    // date.
    u.cwTtCalendar->setSelectedDate(QDate(2020, 1, 1));

    // Every frame must end disconnected and empty, and both indicators reset to minute 0 and the
    // reset date value.
    u.actionDisconnectAll->trigger();
    for (CDisplayFrame* frame : probe().frames()) {
        EXPECT_FALSE(frame->isConnected());
        EXPECT_EQ(frame->siteCount(), 0);
    }
    EXPECT_EQ(u.saTimeTable->indicatorMinute(), 0);
    EXPECT_EQ(u.saTimeTable->indicatorDate(), 20000000);
    EXPECT_EQ(u.timetableTitleWidget->indicatorMinute(), 0);
    EXPECT_EQ(u.timetableTitleWidget->indicatorDate(), 20000000);
    // The whole minutes array is scanned byte by byte, over its full sizeof, for any nonzero
    // entry.
    const uchar* bytes = &map->minutes[0][0];
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(map->minutes), [](uchar v) { return v == 0; }))
        << "grid emptied";
    EXPECT_EQ(u.cwTtCalendar->selectedDate(), QDate::currentDate());
}

TEST_F(KelvoView, FullScreenHidesThePanesOrEnlargesOnlyAFloatingFrame)
{
    open({{"LAYOUT", 1}});
    Kelvo* w = window->w.get();
    auto& u = ui();
    w->show();

    // A frame made and wired as the window would, then floated as a top-level window and shown.
    CDisplayFrame* floating = w->createDisplayFrame(0);
    w->connectFrameSignals(floating);
    floating->setFloating(true);
    floating->setWindowFlags(Qt::Window);
    floating->show();
    // The focus signal makes the floating frame current, so full screen applies to it.
    emit floating->displayFocused(floating);
    ASSERT_EQ(probe().currentFrame(), floating);
    u.actionFullScreen->trigger();
    // Only the floating frame goes full screen; the main window and its panes stay as they were.
    EXPECT_TRUE(floating->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);
    for (QWidget* pane : {static_cast<QWidget*>(u.tbDeviceList), static_cast<QWidget*>(u.tabBottom),
                          static_cast<QWidget*>(u.mainToolBar)})
        EXPECT_TRUE(pane->isVisibleTo(w));
    // Deleting the floating frame must hand the current frame back to the live tab.
    delete floating;

    ASSERT_EQ(probe().currentFrame(), live()) << "a closed frame hands over to tab 0";
    // Now full screen applies to the main window: all four panes hide and the live frame's
    // leave-full-screen button is shown.
    u.actionFullScreen->trigger();
    EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen);
    for (QWidget* pane : {static_cast<QWidget*>(u.tbDeviceList), static_cast<QWidget*>(u.tbControl),
                          static_cast<QWidget*>(u.tabBottom), static_cast<QWidget*>(u.mainToolBar)})
        EXPECT_FALSE(pane->isVisibleTo(w));
    EXPECT_TRUE(live()->screenManager()->IsFullScreenCancelShown());
}

TEST_F(KelvoView, ConfigurationWithoutTheRightOffersToEndAutoLogin)
{
    open({}, kAllRights & ~CConfiguration::RightConfig);
    int made = 0;
    probe().dialogs().configuration = [&](CConfiguration*, QWidget*, Qt::WindowFlags) {
        ++made;
        return std::make_unique<CScriptedDialog>(nullptr);
    };
    {
        // With auto-login on, the denial asks to switch it off; answering Ok turns it off.
        g_Configuration.autoLogin = true;
        CModalAnswer ok(QMessageBox::Ok);
        ui().actionConfiguration->trigger();
        EXPECT_EQ(ok.texts,
                  QStringList{"Access is denied.\r\nAre you sure you want to disable auto-login?"});
        EXPECT_FALSE(g_Configuration.autoLogin);
    }
    // With auto-login off, the plain denial is shown under a Warning title, and no configuration
    // dialog is ever built.
    CModalAnswer plain;
    ui().actionConfiguration->trigger();
    EXPECT_EQ(plain.texts, QStringList{"Access is denied."});
    EXPECT_EQ(plain.titles, QStringList{"Warning"});
    EXPECT_EQ(made, 0);
}

TEST_F(KelvoView, AcceptedConfigurationAppliesWhatChanged)
{
    const int four = seed->site(seed->group("Depot"), {"Four", 0, 4});
    // Each case changes one setting in the dialog and states whether frames are emptied, their
    // screen managers dropped, or the control panel rebuilt; the last case rejects.
    const struct
    {
        const char* what;
        std::function<void(CConfiguration*)> change;
        bool disconnects;
        bool suspends;
        bool rebuildsControls;
    } cases[] = {
        {"font colour", [](CConfiguration* c) { c->fontColor = 3; }, false, false, false},
        {"connection mode", [](CConfiguration* c) { c->multiSites = !c->multiSites; }, true, false,
         false},
        {"background limit",
         [](CConfiguration* c) { c->backgroundStreamingLimit = !c->backgroundStreamingLimit; },
         true, false, false},
        {"renderer", [](CConfiguration* c) { c->useDirect2D = !c->useDirect2D; }, true, true,
         false},
        {"layout", [](CConfiguration* c) { c->layout = 1; }, false, false, true},
        {"timers",
         [](CConfiguration* c) {
             c->reportSendMail = true;
             c->reportInterval = 7;
             c->autoShutdown = true;
             c->autoShutdownMinutes = 3;
         },
         false, false, false},
        {"rejected", nullptr, false, false, false},
    };
    for (const auto& c : cases) {
        // A fresh window per case, starting in the basic layout with report mail on at a 5 minute
        // interval.
        window.reset();
        seed.reset();
        open({{"LAYOUT", 0}, {"REPORT_SENDMAIL", true}, {"REPORT_INTERVAL", 5}});
        // A frame that connects takes the focus: the live frame goes last and stays current.
        playback()->connectSite(four, -1);
        live()->connectSite(four, -1);
        // Both frames hold the site and the live frame is current before the dialog runs.
        ASSERT_EQ(probe().currentFrame(), live());
        ASSERT_EQ(ui().tbControl->count(), 0) << c.what;
        bool parentOk = false;
        // The factory checks it gets the global configuration and the window as parent, and the
        // dialog applies the case's change to that configuration.
        probe().dialogs().configuration = [&](CConfiguration* config, QWidget* parent,
                                              Qt::WindowFlags) {
            parentOk = config == &g_Configuration && parent == window->w.get();
            return std::make_unique<CScriptedDialog>([&, config] {
                EXPECT_TRUE(probe().dialogOpen());
                // A case with no change rejects without touching the configuration.
                if (!c.change)
                    return QDialog::Rejected;
                c.change(config);
                return QDialog::Accepted;
            });
        };
        ui().actionConfiguration->trigger();
        EXPECT_TRUE(parentOk) << c.what;
        EXPECT_FALSE(probe().dialogOpen()) << c.what;
        for (CDisplayFrame* frame : probe().frames()) {
            // Connection mode, background limit and renderer changes empty every frame; the
            // renderer change also leaves each frame without a screen manager.
            EXPECT_EQ(frame->siteCount() == 0, c.disconnects) << c.what;
            EXPECT_EQ(frame->screenManager() == nullptr, c.suspends) << c.what;
        }
        // Only the layout change rebuilds the control box to its four pages.
        EXPECT_EQ(ui().tbControl->count() == 4, c.rebuildsControls) << c.what;
        const bool accepted = c.change != nullptr;
        EXPECT_EQ(probe().afterConfigDialogTimer().isActive(), accepted) << c.what;
        EXPECT_EQ(probe().waitBox() != nullptr, accepted) << c.what;
        if (accepted) {
            EXPECT_TRUE(probe().waitBox()->isModal());
            // An accepted dialog saves the settings file at once; the font colour read back must
            // match the global value.
            QSettings user(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
            EXPECT_EQ(user.value("FONTCOLOR").toInt(), g_Configuration.fontColor) << "saved";
        }
        EXPECT_TRUE(probe().statusReportTimer().isActive()) << c.what;
        // The report timer runs after every case with the current interval in minutes times 60000,
        // e.g. 5 gives 300000 and the timers case's 7 gives 420000.
        EXPECT_EQ(probe().statusReportTimer().interval(), g_Configuration.reportInterval * 60000)
            << c.what;
        EXPECT_EQ(probe().shutdownTimer().isActive(), g_Configuration.autoShutdown) << c.what;
        if (g_Configuration.autoShutdown) {
            // Auto shutdown at 3 minutes gives 3 × 60000 = 180000 ms.
            EXPECT_EQ(probe().shutdownTimer().interval(), 3 * 60000);
        }
        if (accepted) {
            // After an accepted dialog the wait box closes by itself, and the status thread is
            // running again.
            ASSERT_TRUE(runEventsUntil([&] { return !probe().waitBox(); })) << c.what;
            EXPECT_FALSE(probe().statusThread().isStopRequested()) << "pollers restarted";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Deleting from the site tree

TEST_F(KelvoView, TheLastGroupStays)
{
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    seed->site(seed->group("Only"), {"Four", 0, 4});
    open();
    QTreeWidget* tree = ui().siteListWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // Deleting the only group is refused with an Information box, and neither tree, file nor
    // removal timer changes.
    CModalAnswer boxes;
    tree->setCurrentItem(tree->topLevelItem(0));
    probe().contextAction("actionDeleteSite")->trigger();
    EXPECT_EQ(boxes.texts, QStringList{"Can't remove a last group"});
    EXPECT_EQ(boxes.titles, QStringList{"Information"});
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(sql("select count(*) from groups;"), "1");
    EXPECT_FALSE(probe().afterRemoveSiteTimer().isActive());
}

TEST_F(KelvoView, DeletingAGroupOrASiteAsksFirstAndTakesItsRows)
{
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    const int depot = seed->group("Depot");
    seed->site(depot, {"Four", 0, 4});
    const int yard = seed->group("Yard");
    seed->site(yard, {"Gate", 0, 4});
    const int kept = seed->site(yard, {"Kept", 0, 2});
    open();
    QTreeWidget* tree = ui().siteListWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    {
        // Answering No leaves both groups, all three sites in the file and the removal timer idle.
        CModalAnswer no(QMessageBox::No);
        tree->setCurrentItem(tree->topLevelItem(1));
        probe().contextAction("actionDeleteSite")->trigger();
        EXPECT_EQ(no.texts, QStringList{"Do you want to remove this?"});
        EXPECT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_EQ(sql("select count(*) from sites;"), "3");
        EXPECT_FALSE(probe().afterRemoveSiteTimer().isActive());
    }
    {
        // A site: its row goes, its record waits for the refresh that stops the pollers.
        CModalAnswer yes(QMessageBox::Ok);
        QTreeWidgetItem* gate = siteItem(tree, "Gate");
        // The id is read before deleting, as the tree item goes with the delete.
        const int gateId = SiteTree::siteOf(gate)->id;
        tree->setCurrentItem(gate);
        probe().contextAction("actionDeleteSite")->trigger();
        // The site row and its channel rows leave the file at once and the tree item goes.
        EXPECT_EQ(sql(QString("select count(*) from sites where id=%1;").arg(gateId)), "0");
        EXPECT_EQ(sql(QString("select count(*) from channels where siteid=%1;").arg(gateId)), "0");
        EXPECT_EQ(siteItem(tree, "Gate"), nullptr);
        // The record stays in the window's lists until the removal timer fires, then is gone.
        EXPECT_NE(SiteTree::findSite(probe().groups(), gateId), nullptr);
        EXPECT_TRUE(probe().afterRemoveSiteTimer().isActive());
        ASSERT_TRUE(runEventsUntil([&] { return !probe().afterRemoveSiteTimer().isActive(); }));
        EXPECT_EQ(SiteTree::findSite(probe().groups(), gateId), nullptr);
    }
    {
        // A group among several goes with its sites.
        CModalAnswer yes(QMessageBox::Ok);
        // The second top-level group is "Yard"; deleting it takes its remaining site "Kept",
        // leaving "Four" as the only site and one group.
        tree->setCurrentItem(tree->topLevelItem(1));
        ASSERT_EQ(tree->currentItem()->text(0), "Yard");
        probe().contextAction("actionDeleteSite")->trigger();
        EXPECT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(sql(QString("select count(*) from groups where id=%1;").arg(yard)), "0");
        EXPECT_EQ(sql(QString("select count(*) from sites where id=%1;").arg(kept)), "0");
        EXPECT_EQ(sql("select name from sites;"), "Four");
        ASSERT_TRUE(runEventsUntil([&] { return !probe().afterRemoveSiteTimer().isActive(); }));
        EXPECT_EQ(probe().groups().size(), 1);
    }
}

TEST_F(KelvoView, AFailingDeleteLeavesDatabaseTreeAndListsAsTheyWere)
{
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    const int depot = seed->group("Depot");
    const int four = seed->site(depot, {"Four", 0, 4});
    seed->group("Yard");
    open();
    // Two triggers that abort any delete on sites or groups; creating them prints nothing, hence
    // the empty result.
    ASSERT_EQ(sql("create trigger keep_sites before delete on sites begin select raise(abort, "
                  "'kept'); end;"
                  "create trigger keep_groups before delete on groups begin select raise(abort, "
                  "'kept'); end;"),
              "");
    QTreeWidget* tree = ui().siteListWidget;
    // A site then a group is tried; each time the user confirms and the second box reports the
    // failure.
    for (bool group : {false, true}) {
        CModalAnswer yes(QMessageBox::Ok);
        QTreeWidgetItem* item = group ? tree->topLevelItem(0) : siteItem(tree, "Four");
        ASSERT_NE(item, nullptr);
        tree->setCurrentItem(item);
        probe().contextAction("actionDeleteSite")->trigger();
        ASSERT_EQ(yes.texts.size(), 2) << group;
        EXPECT_EQ(yes.texts[1], "It could not be removed from the database.");
        // After the failure the file, tree, top-level count and lists are as before, and no
        // removal timer runs.
        EXPECT_EQ(sql(QString("select count(*) from sites where id=%1;").arg(four)), "1");
        EXPECT_EQ(sql(QString("select count(*) from groups where id=%1;").arg(depot)), "1");
        EXPECT_NE(siteItem(tree, "Four"), nullptr) << group;
        EXPECT_EQ(tree->topLevelItemCount(), 2) << group;
        EXPECT_NE(SiteTree::findSite(probe().groups(), four), nullptr);
        EXPECT_FALSE(probe().afterRemoveSiteTimer().isActive());
        // An external reader still sees the row, meaning no transaction was left open on the file.
        EXPECT_EQ(sql("select count(*) from sites;"), "1") << "no transaction left open";
    }
    // The database still takes changes afterwards.
    EXPECT_EQ(sql("drop trigger keep_sites;"), "");
    // With the site trigger dropped, deleting the site now succeeds; the group trigger does not
    // apply to a site delete.
    CModalAnswer yes(QMessageBox::Ok);
    tree->setCurrentItem(siteItem(tree, "Four"));
    probe().contextAction("actionDeleteSite")->trigger();
    EXPECT_EQ(sql("select count(*) from sites;"), "0");
}

// ---------------------------------------------------------------------------------------------
// Context menus

TEST_F(KelvoView, TheSiteMenuEnablesByWhatIsChosen)
{
    const int depot = seed->group("Depot");
    // Pine uses model group 1 and Harlo model group 0; the cases below show only Pine's control
    // menu following reachability.
    const int pine = seed->site(depot, {"Pine", 1, 4});
    const int harlo = seed->site(depot, {"Harlo", 0, 4});
    open();
    QTreeWidget* tree = ui().siteListWidget;
    const struct
    {
        const char* item; // a site name, or "" for the group
        bool reachable;
        bool liveOn, downloadOn, controlOn;
    } cases[] = {
        {"", true, false, false, false},      {"Pine", true, true, true, true},
        {"Pine", false, true, false, true},   {"Harlo", true, true, true, false},
        {"Harlo", false, true, false, false},
    };
    for (const auto& c : cases) {
        // Reachability is set through the window's slot for both sites before each case, as the
        // status poller would.
        QMetaObject::invokeMethod(window->w.get(), "slotCheckSiteConnectableStatus",
                                  Q_ARG(int, pine), Q_ARG(bool, c.reachable));
        QMetaObject::invokeMethod(window->w.get(), "slotCheckSiteConnectableStatus",
                                  Q_ARG(int, harlo), Q_ARG(bool, c.reachable));
        QTreeWidgetItem* item = *c.item ? siteItem(tree, c.item) : tree->topLevelItem(0);
        tree->setCurrentItem(item);
        CMenuCatcher menus;
        // The catcher reads the menu as it shows and closes it, so each emit yields one recorded
        // menu.
        emit tree->customContextMenuRequested(QPoint(2, 2));
        ASSERT_EQ(menus.menus.size(), 1u) << c.item;
        const QString what = QString("%1 %2").arg(c.item).arg(c.reachable);
        for (const char* text : {"Go to Live", "Go to Playback"}) {
            ASSERT_NE(menus.entry(text), nullptr) << text;
            EXPECT_EQ(menus.entry(text)->enabled, c.liveOn) << text << " " << what.toStdString();
        }
        EXPECT_EQ(menus.entry("Download")->enabled, c.downloadOn) << what.toStdString();
        ASSERT_NE(menus.entry("Control Menu"), nullptr);
        EXPECT_EQ(menus.entry("Control Menu")->enabled, c.controlOn) << what.toStdString();
        EXPECT_FALSE(menus.entry("Update")->enabled);
        EXPECT_TRUE(menus.entry("Disconnect")->enabled);
        ASSERT_NE(menus.entry("Record On"), nullptr);
        // Sequence is on for any site and off for the group.
        EXPECT_EQ(menus.entry("Sequence")->enabled, *c.item != 0) << what.toStdString();
    }
    // In the playback frame no tour.
    ui().twDisplay->setCurrentIndex(1);
    tree->setCurrentItem(siteItem(tree, "Harlo"));
    CMenuCatcher menus;
    emit tree->customContextMenuRequested(QPoint(2, 2));
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_FALSE(menus.entry("Sequence")->enabled);
}

TEST_F(KelvoView, MenusNeedTheirRights)
{
    // Without the site and favorite rights neither tree shows a menu; each request gets its own
    // denial box.
    open({}, kAllRights & ~(CConfiguration::RightSite | CConfiguration::RightFavorite));
    CMenuCatcher menus;
    CModalAnswer boxes;
    emit ui().siteListWidget->customContextMenuRequested(QPoint(2, 2));
    emit ui().favoriteListWidget->customContextMenuRequested(QPoint(2, 2));
    EXPECT_TRUE(menus.menus.empty());
    EXPECT_EQ(boxes.texts, (QStringList{"Access is denied.", "Access is denied."}));
}

TEST_F(KelvoView, TheDisplayMenuFollowsTheFrameAndTheFocusedFamily)
{
    const int depot = seed->group("Depot");
    const int four = seed->site(depot, {"Four", 0, 4});
    const int one = seed->site(depot, {"One", 0, 1});
    open();
    const struct
    {
        const char* what;
        bool playbackFrame;
        int siteId;
        int vendorGroup;
        bool zoom;
        bool hasPtz, ptzOn, zoomOn;
        bool audioOn;
    } cases[] = {
        {"live", false, four, -1, false, true, true, true, false},
        {"live zoomed", false, four, -1, true, true, false, true, false},
        {"playback", true, four, -1, false, false, false, true, false},
        {"live hikvision", false, four, 2, false, true, false, false, false},
        {"live tvt", false, four, 3, false, true, false, false, false},
        {"one cell", false, one, -1, false, true, true, true, true},
    };
    for (const auto& c : cases) {
        CDisplayFrame* frame = c.playbackFrame ? playback() : live();
        ui().twDisplay->setCurrentIndex(c.playbackFrame ? 1 : 0);
        // Each case empties the frame first, so the focused cell holds this case's site.
        frame->disconnectAll();
        frame->releaseAllSites();
        frame->connectSite(c.siteId, -1);
        if (c.vendorGroup >= 0)
            focusVendorSite(frame, c.vendorGroup, c.siteId);
        // Zoom is set before the menu is requested and cleared at the end of the case, so it never
        // carries over.
        frame->setDigitalZoom(c.zoom);
        CMenuCatcher menus;
        emit frame->customContextMenuRequested(QPoint(3, 3));
        ASSERT_EQ(menus.menus.size(), 1u) << c.what;
        const MenuEntry* ptz = menus.entry("PTZ Control");
        EXPECT_EQ(ptz != nullptr, c.hasPtz) << c.what;
        if (ptz) {
            EXPECT_EQ(ptz->enabled, c.ptzOn) << c.what;
        }
        if (c.zoom) {
            ASSERT_NE(menus.entry("Show"), nullptr) << c.what;
            EXPECT_NE(menus.entry("Off"), nullptr);
        } else {
            ASSERT_NE(menus.entry("Digital Zoom"), nullptr) << c.what;
            EXPECT_EQ(menus.entry("Digital Zoom")->enabled, c.zoomOn) << c.what;
            EXPECT_TRUE(menus.entry("Digital Zoom")->checkable);
        }
        ASSERT_NE(menus.entry("Auto"), nullptr);
        EXPECT_TRUE(menus.entry("Auto")->enabled) << c.what;
        // The Auto entry must be on and checked in every case.
        EXPECT_TRUE(menus.entry("Auto")->checked) << "the focused cell streams automatically";
        EXPECT_EQ(menus.entry("Audio")->enabled, c.audioOn) << c.what;
        EXPECT_NE(menus.entry("Multi Windows"), nullptr);
        // The live and playback tabs never offer Floating.
        EXPECT_EQ(menus.entry("Floating"), nullptr) << "tabs 0 and 1 do not float";
        frame->setDigitalZoom(false);
    }
}

TEST_F(KelvoView, TheMultiScreenMenuNeverOffersAuto)
{
    const int depot = seed->group("Depot");
    const int four = seed->site(depot, {"Four", 0, 4});
    const int one = seed->site(depot, {"One", 0, 1});
    open();
    live()->connectSite(four, -1);
    {
        CMenuCatcher menus;
        // The multi-screen menu is opened through the window's slot; Auto is present but off and
        // Multi Windows is absent.
        QMetaObject::invokeMethod(window->w.get(), "slotMultiScreenContextMenu",
                                  Q_ARG(QPoint, QPoint(1, 1)));
        ASSERT_EQ(menus.menus.size(), 1u);
        ASSERT_NE(menus.entry("Auto"), nullptr);
        EXPECT_FALSE(menus.entry("Auto")->enabled);
        EXPECT_EQ(menus.entry("Multi Windows"), nullptr);
        EXPECT_TRUE(menus.entry("Screen Capture")->enabled);
    }
    {
        // A family 2 site in the focused cell disables zoom, PTZ, audio, printing, export and
        // capture.
        focusVendorSite(live(), 2, four);
        CMenuCatcher menus;
        QMetaObject::invokeMethod(window->w.get(), "slotMultiScreenContextMenu",
                                  Q_ARG(QPoint, QPoint(1, 1)));
        ASSERT_EQ(menus.menus.size(), 1u);
        for (const char* text : {"Digital Zoom", "PTZ Control", "Audio", "Print Screen",
                                 "Video Export", "Screen Capture"})
            EXPECT_FALSE(menus.entry(text)->enabled) << text;
    }
    {
        // One cell whose site the lists do not know: no menu at all.
        live()->disconnectAll();
        live()->releaseAllSites();
        live()->connectSite(one, -1);
        // Site id 999 is not in the window's lists, so no menu is shown at all.
        focusVendorSite(live(), 0, 999);
        CMenuCatcher menus;
        QMetaObject::invokeMethod(window->w.get(), "slotMultiScreenContextMenu",
                                  Q_ARG(QPoint, QPoint(1, 1)));
        EXPECT_TRUE(menus.menus.empty());
    }
}

TEST_F(KelvoView, TheFavoriteAndEventMenus)
{
    seed->site(seed->group("Depot"), {"Four", 0, 4});
    seed->favorite("Lobby", 4);
    open();
    CMenuCatcher menus;
    // The first top-level item, a group, is made current in the site tree before the favorite menu
    // is asked for.
    ui().siteListWidget->setCurrentItem(ui().siteListWidget->topLevelItem(0));
    emit ui().favoriteListWidget->customContextMenuRequested(QPoint(2, 2));
    ASSERT_EQ(menus.menus.size(), 1u);
    QStringList texts;
    for (const MenuEntry& e : menus.menus.back())
        texts << e.text;
    // The favorite menu holds exactly these four entries in this order.
    EXPECT_EQ(texts,
              (QStringList{"Add / Edit Favorite", "Delete Favorite", "Sequence", "Disconnect"}));
    EXPECT_FALSE(menus.entry("Sequence")->enabled) << "a group is current in the site tree";
    ui().siteListWidget->setCurrentItem(siteItem(ui().siteListWidget, "Four"));
    // The catcher keeps every menu; with a site current, the latest favorite menu enables
    // Sequence.
    emit ui().favoriteListWidget->customContextMenuRequested(QPoint(2, 2));
    EXPECT_TRUE(menus.entry("Sequence")->enabled);

    emit ui().tabEvent->customContextMenuRequested(QPoint(2, 2));
    // The event tab's menu is the third recorded and holds the lone Save List entry.
    ASSERT_EQ(menus.menus.size(), 3u);
    ASSERT_EQ(menus.menus.back().size(), 1u);
    EXPECT_EQ(menus.menus.back()[0].text, "Save List");
}

