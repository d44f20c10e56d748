// Each right of the account against each command of the main window that does what the right's
// column names, offscreen with fake sites: without the right the command shows "Access is
// denied." once (or is disabled, or as a button of the playback bar stays silent) and does
// nothing; with it the command runs and no refusal shows.

#include "KelvoViewSupport.h"

#include "app/ModalBoxes.h"
#include "mainwindow/LiveEvents.h"
#include "sitetree/SiteTree.h"
#include "videowall/PlaybackSite.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QTableWidget>
#include <QToolBox>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace viewtest;
using mainwindowtest::runEventsFor;
using walltest::CPlaybackSite;

namespace {

// A playback site that also notes the start of a video export.
class CExportingSite : public CPlaybackSite
{
public:
    CExportingSite(std::vector<std::string>* log, const Answers& answers, int* exports)
        : CPlaybackSite(1, log, answers), m_exports(exports)
    {
    }
    void StartRecord(std::string, int, int) override { ++*m_exports; }

private:
    int* m_exports; // written on the GUI thread, where the export starts
};

const QString kDenied = QStringLiteral("Access is denied.");

// How a command is refused to a user without its right.
enum class Refusal {
    Box,      // the "Access is denied." box
    Disabled, // the control cannot be used at all
    Silent,   // one of a row of buttons: it does nothing and says nothing
};

struct Command
{
    const char* name;
    int right;
    Refusal refusal;
    std::function<void()> setUp; // may be empty
    std::function<void()> run;
    std::function<bool()> done; // whether the command did what it does
};

class KelvoRights : public CWindowTest
{
protected:
    // What the commands reach, counted since the last reset.
    struct Seen
    {
        int siteDialogs = 0;
        int favoriteDialogs = 0;
        int configurationDialogs = 0;
        int downloads = 0;
        int siteListFiles = 0;
        int exports = 0;
        int memos = 0; // capture and print ask for their memo first
    };

    void openWith(int rights)
    {
        const int depot = seed->group("Depot");
        four = seed->site(depot, {"Four", 0, 4});
        seed->favorite("Gate", 4);
        open({{"LAYOUT", 1}}, rights);
        if (HasFatalFailure())
            return;
        this->rights = rights;
        auto rejected = [] {
            return std::unique_ptr<QDialog>(new CScriptedDialog([] { return QDialog::Rejected; }));
        };
        probe().dialogs().site = [this, rejected](CDBManager*, QWidget*, Qt::WindowFlags) {
            ++seen.siteDialogs;
            return rejected();
        };
        probe().dialogs().favorite = [this, rejected](CDBManager*, QWidget*, Qt::WindowFlags) {
            ++seen.favoriteDialogs;
            return rejected();
        };
        probe().dialogs().configuration = [this, rejected](CConfiguration*, QWidget*,
                                                           Qt::WindowFlags) {
            ++seen.configurationDialogs;
            return rejected();
        };
        probe().dialogs().download = [this, rejected](int, QWidget*, Qt::WindowFlags) {
            ++seen.downloads;
            return rejected();
        };
        probe().setSiteListFileAnswer([this](bool) {
            ++seen.siteListFiles;
            return QString();
        });
        probe().setCaptureMemoAnswer([this](QString*) {
            ++seen.memos;
            return false; // cancelled: nothing is written or printed
        });
        playback()->setTimeGotoPause(std::chrono::milliseconds(0));
    }

    // Back to the live page with the site chosen in the tree and nothing counted.
    void reset()
    {
        g_Configuration.userRights[0] = rights;
        probe().stepForwardTimer().stop();
        if (ui().twDisplay->currentIndex() != 0)
            ui().twDisplay->setCurrentIndex(0);
        for (CDisplayFrame* frame : probe().frames())
            frame->setPTZMode(false);
        probe().updatePTZPanel();
        ui().tbDeviceList->setCurrentIndex(0);
        ui().siteListWidget->setCurrentItem(siteItem(ui().siteListWidget, "Four"));
        seen = Seen();
        calls.clear();
        menus.menus.clear();
        urls.urls.clear();
    }

    // The playback page shown with no site open, entered while the right was still held (the
    // user took it away from their own account in the configuration dialog since).
    void emptyPlaybackShown()
    {
        g_Configuration.userRights[0] = kAllRights;
        ui().siteListWidget->setCurrentItem(nullptr);
        ui().actionPB->trigger();
        ASSERT_EQ(probe().currentFrame(), playback());
        ASSERT_EQ(playback()->siteCount(), 0);
        g_Configuration.userRights[0] = rights;
    }
    // Playback of a site that records, entered while the right was still held; connected as
    // a tree click connects (the playback keys want that), or only the site in a cell.
    void playbackUnderWay(bool connected = false)
    {
        emptyPlaybackShown();
        ASSERT_FALSE(HasFatalFailure());
        g_Configuration.userRights[0] = kAllRights;
        if (connected) {
            playback()->connectSite(four, -1);
            ASSERT_TRUE(playback()->isConnected());
        }
        CPlaybackSite::Answers answers = CPlaybackSite::recordSpan(20260101, 20260131);
        answers.hasTime = true;
        const int time[6] = {2026, 1, 15, 7, 45, 30};
        std::copy(time, time + 6, answers.time);
        auto site = std::make_unique<CExportingSite>(&calls, answers, &seen.exports);
        ISite* raw = playback()->addSiteEntry(std::move(site), OPENSITEPARAM(), 0);
        playback()->bindCell(0, raw, four, 0, 100, "CH", "site");
        probe().updatePlaybackBar();
        g_Configuration.userRights[0] = rights;
        calls.clear();
    }
    // The site on the live wall, its first camera found with PTZ by the poller.
    void connectPtzSite()
    {
        SiteTree::findSite(probe().groups(), four)->ptzMask = 0x1;
        live()->connectSite(four, -1);
    }
    bool called(const std::string& call) const
    {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string& c) { return c.find(call) != std::string::npos; });
    }
    bool playbackShown() { return ui().twDisplay->currentIndex() == 1; }
    // A key of the frame's window shortcuts, as if pressed.
    static void pressKey(CDisplayFrame* frame, const QKeySequence& key)
    {
        for (QShortcut* shortcut : frame->findChildren<QShortcut*>())
            if (shortcut->key() == key)
                emit shortcut->activated();
    }
    // A site item of the tree dragged onto the frame.
    static void dropSite(CDisplayFrame* frame, int siteId)
    {
        QMimeData data;
        data.setText(QStringLiteral("0:%1").arg(siteId));
        const QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(frame, &enter);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &drop);
    }
    void clickSite()
    {
        QTreeWidgetItem* item = siteItem(ui().siteListWidget, "Four");
        emit ui().siteListWidget->itemClicked(item, 0);
    }

    std::vector<Command> commands()
    {
        auto& u = ui();
        auto action = [this](const char* name) { return probe().contextAction(name); };
        const int playbackRight = CConfiguration::RightPlayback;
        const int noRight = 0;
        const auto under = [this] { playbackUnderWay(); };
        const auto empty = [this] { emptyPlaybackShown(); };
        const auto connected = [this] { playbackUnderWay(true); };
        return {
            // Every way into playback, the jumps in it and the copies out of it.
            {"tool bar Playback",
             playbackRight,
             Refusal::Box,
             {},
             [&u] { u.actionPB->trigger(); },
             [this] { return playbackShown(); }},
            {"site menu Go to Playback",
             playbackRight,
             Refusal::Box,
             {},
             [action] { action("actionGotoPlayback")->trigger(); },
             [this] { return playbackShown(); }},
            {"the wall's Playback tab",
             playbackRight,
             Refusal::Box,
             {},
             [&u] { u.twDisplay->setCurrentIndex(1); },
             [this] { return playbackShown(); }},
            {"a row of the playback event list", playbackRight, Refusal::Box,
             [this, &u] {
                 u.actionDisconnect->trigger();
                 u.twPbEvent->setRowCount(1);
                 u.twPbEvent->setItem(
                     0, 0, new QTableWidgetItem(LiveEvents::dateTimeText(20260115, 101500)));
                 u.twPbEvent->setItem(0, 1, new QTableWidgetItem("CH : 01 Motion"));
             },
             [&u] { emit u.twPbEvent->itemDoubleClicked(u.twPbEvent->item(0, 0)); },
             [this] { return playbackShown(); }},
            {"site menu Download",
             playbackRight,
             Refusal::Box,
             {},
             [action] { action("actionDownload")->trigger(); },
             [this] { return seen.downloads == 1; }},
            {"Go to of the playback bar", playbackRight, Refusal::Box, under,
             [&u] { u.tbTimeGoto->click(); }, [this] { return called("TimeGoto"); }},
            {"a day of the calendar", playbackRight, Refusal::Box, under,
             [&u] {
                 const QDate day = u.cwTtCalendar->selectedDate();
                 u.cwTtCalendar->setSelectedDate(day.addDays(day.day() > 1 ? -1 : 1));
             },
             [this] { return called("TimeGoto"); }},
            {"a minute of the timetable", playbackRight, Refusal::Box, under,
             [&u] { emit u.saTimeTable->changedIndicator(131500, 0); },
             [this] { return called("TimeGoto"); }},
            {"the timetable's sync button", playbackRight, Refusal::Box, under,
             [&u] { u.tbSyncPlay->click(); }, [this] { return called("TimeGoto"); }},
            {"first record", playbackRight, Refusal::Box, under, [&u] { u.tbPBFirst->click(); },
             [this] { return called("GotoFirstRecord"); }},
            {"last record", playbackRight, Refusal::Box, under, [&u] { u.tbPBLast->click(); },
             [this] { return called("GotoLastRecord"); }},
            {"display menu Video Export of the playback frame", playbackRight, Refusal::Box, under,
             [action] { action("actionVideoExport")->trigger(); },
             [this] { return seen.exports == 1; }},
            // The playback bar's buttons and slider, with the right gone while playback plays.
            {"play forward button", playbackRight, Refusal::Silent, under,
             [&u] { u.tbPBFW->click(); }, [this] { return called("PlayForward"); }},
            {"play backward button", playbackRight, Refusal::Silent, under,
             [&u] { u.tbPBRW->click(); }, [this] { return called("PlayBackward"); }},
            {"pause button", playbackRight, Refusal::Silent, under, [&u] { u.tbPBPause->click(); },
             [this] { return called("Pause"); }},
            {"step forward button", playbackRight, Refusal::Silent, under,
             [&u] { u.tbPBFFStep->click(); }, [this] { return called("StepForward"); }},
            {"step backward button", playbackRight, Refusal::Silent, under,
             [&u] { u.tbPBRWStep->click(); }, [this] { return called("StepBackward"); }},
            {"step forward button held", playbackRight, Refusal::Silent, under,
             [&u] { emit u.tbPBFFStep->pressed(); },
             [this] { return probe().stepForwardTimer().isActive(); }},
            // Refused, the slider also goes back to the speed that plays (1x, index 8).
            {"speed slider", playbackRight, Refusal::Silent, under,
             [&u] { u.hsPBSpeed->setValue(11); },
             [this, &u] { return called("SetPlaySpeed 11") || u.hsPBSpeed->value() != 8; }},
            // The same by key: a chosen command.
            {"Shift+Left on the playback frame", playbackRight, Refusal::Box, connected,
             [this] { pressKey(playback(), QKeySequence("Shift+Left")); },
             [this] { return called("StepForward"); }},
            {"Shift+Up on the playback frame", playbackRight, Refusal::Box, connected,
             [this] { pressKey(playback(), QKeySequence("Shift+Up")); },
             [this] { return called("SetPlaySpeed") || called("PlayForward"); }},
            // Sites opened on the playback page, empty or playing.
            {"a site of the tree on the empty playback page", playbackRight, Refusal::Box, empty,
             [this] { clickSite(); }, [this] { return playback()->siteCount() > 0; }},
            {"a site of the tree while playback plays", playbackRight, Refusal::Box, under,
             [this] { clickSite(); }, [this] { return playback()->singleSiteId() == four; }},
            {"a site dropped on the empty playback page", playbackRight, Refusal::Box, empty,
             [this] { dropSite(playback(), four); },
             [this] { return playback()->siteCount() > 0; }},
            // Pictures of the playback page; those of the live page keep needing no right.
            {"display menu Screen Capture of the playback frame", playbackRight, Refusal::Box,
             under, [action] { action("actionCapture")->trigger(); },
             [this] { return seen.memos == 1; }},
            {"display menu Print Screen of the playback frame", playbackRight, Refusal::Box, under,
             [action] { action("actionPrint")->trigger(); }, [this] { return seen.memos == 1; }},
            {"display menu Screen Capture of the empty playback page", playbackRight, Refusal::Box,
             empty, [action] { action("actionCapture")->trigger(); },
             [this] { return seen.memos == 1; }},
            {"display menu Screen Capture of the live frame",
             noRight,
             Refusal::Box,
             {},
             [action] { action("actionCapture")->trigger(); },
             [this] { return seen.memos == 1; }},
            {"display menu Print Screen of the live frame",
             noRight,
             Refusal::Box,
             {},
             [action] { action("actionPrint")->trigger(); },
             [this] { return seen.memos == 1; }},
            // The recorder's web page, its remote setup.
            {"site menu Setup Menu",
             CConfiguration::RightSetupMenu,
             Refusal::Box,
             {},
             [action] { action("actionSetupMenu")->trigger(); },
             [this] { return urls.urls.size() == 1; }},
            // The site list.
            {"site list menu",
             CConfiguration::RightSite,
             Refusal::Box,
             {},
             [&u] { emit u.siteListWidget->customContextMenuRequested(QPoint(2, 2)); },
             [this] { return menus.menus.size() == 1; }},
            {"Add / Edit Site",
             CConfiguration::RightSite,
             Refusal::Box,
             {},
             [action] { action("actionAddSite")->trigger(); },
             [this] { return seen.siteDialogs == 1; }},
            {"Delete Site",
             CConfiguration::RightSite,
             Refusal::Box,
             {},
             [action] { action("actionDeleteSite")->trigger(); },
             [this] { return boxes->texts.contains("Do you want to remove this?"); }},
            {"Import Site List",
             CConfiguration::RightSite,
             Refusal::Box,
             {},
             [action] { action("actionImportSiteList")->trigger(); },
             [this] { return seen.siteListFiles == 1; }},
            {"Export Site List",
             CConfiguration::RightSite,
             Refusal::Box,
             {},
             [action] { action("actionExportSiteList")->trigger(); },
             [this] { return seen.siteListFiles == 1; }},
            // The favorites.
            {"favorite list menu",
             CConfiguration::RightFavorite,
             Refusal::Box,
             {},
             [&u] { emit u.favoriteListWidget->customContextMenuRequested(QPoint(2, 2)); },
             [this] { return menus.menus.size() == 1; }},
            {"Add / Edit Favorite",
             CConfiguration::RightFavorite,
             Refusal::Box,
             {},
             [action] { action("actionAddFavorite")->trigger(); },
             [this] { return seen.favoriteDialogs == 1; }},
            {"Delete Favorite", CConfiguration::RightFavorite, Refusal::Box,
             [&u] {
                 u.tbDeviceList->setCurrentIndex(1);
                 u.favoriteListWidget->setCurrentItem(u.favoriteListWidget->topLevelItem(0));
             },
             [action] { action("actionDeleteFavorite")->trigger(); },
             [this] { return boxes->texts.contains("Do you want to remove this?"); }},
            // PTZ.
            {"display menu PTZ Control", CConfiguration::RightPtz, Refusal::Box,
             [this] { connectPtzSite(); }, [action] { action("actionPTZControl")->trigger(); },
             [this] { return live()->isPTZMode(); }},
            {"PTZ panel's PTZ button", CConfiguration::RightPtz, Refusal::Disabled,
             [this, &u] {
                 connectPtzSite();
                 u.tbControl->setCurrentWidget(u.pagePTZ);
             },
             [&u] { u.tbPTZEnable->click(); }, [this] { return live()->isPTZMode(); }},
            // The configuration.
            {"tool bar Configuration",
             CConfiguration::RightConfig,
             Refusal::Box,
             {},
             [&u] { u.actionConfiguration->trigger(); },
             [this] { return seen.configurationDialogs == 1; }},
        };
    }

    // Runs every command for a user with these rights and checks each one.
    void walk(int rights)
    {
        openWith(rights);
        ASSERT_FALSE(HasFatalFailure());
        for (const Command& c : commands()) {
            const bool refused = (c.right & ~rights) != 0;
            SCOPED_TRACE(std::string(c.name) + (refused ? " refused" : " allowed") + ", rights " +
                         std::to_string(rights));
            reset();
            if (c.setUp)
                c.setUp();
            ASSERT_FALSE(HasFatalFailure());
            // Questions are answered No: nothing is removed.
            boxes = std::make_unique<CModalAnswer>(QMessageBox::Cancel);
            c.run();
            runEventsFor(50);
            const int denials = static_cast<int>(boxes->texts.count(kDenied));
            EXPECT_EQ(c.done(), !refused);
            const bool boxed = refused && c.refusal == Refusal::Box;
            EXPECT_EQ(denials, boxed ? 1 : 0);
            if (boxed) {
                EXPECT_EQ(boxes->titles.value(boxes->texts.indexOf(kDenied)), "Warning");
            }
            if (const MenuEntry* update = menus.entry("Update")) {
                EXPECT_FALSE(update->enabled) << "no firmware upgrade is offered";
            }
            boxes.reset();
        }
        reset();
    }

    int four = 0;
    int rights = kAllRights;
    Seen seen;
    std::vector<std::string> calls;
    CMenuCatcher menus;
    CUrlCatcher urls;
    std::unique_ptr<CModalAnswer> boxes;
};

TEST_F(KelvoRights, EveryCommandRunsWithAllRights)
{
    walk(kAllRights);
}

// One user per right, each without that one right only.
class KelvoRightsMissing : public KelvoRights, public ::testing::WithParamInterface<int>
{
};

TEST_P(KelvoRightsMissing, OnlyTheCommandsOfTheMissingRightAreRefused)
{
    walk(kAllRights & ~(1 << GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EachRight, KelvoRightsMissing, ::testing::Range(0, 10));

// Emptying the playback page needs no right: the calendar going back to today is no go-to that
// could be refused.
TEST_F(KelvoRights, DisconnectingThePlaybackPageWithoutTheRightAsksNothing)
{
    const int without = kAllRights & ~CConfiguration::RightPlayback;
    openWith(without);
    ASSERT_FALSE(HasFatalFailure());
    playbackUnderWay(true);
    ASSERT_FALSE(HasFatalFailure());
    g_Configuration.userRights[0] = kAllRights;
    const QDate today = QDate::currentDate();
    ui().cwTtCalendar->setSelectedDate(today.addDays(today.day() > 1 ? -1 : 1));
    g_Configuration.userRights[0] = without;
    boxes = std::make_unique<CModalAnswer>(QMessageBox::Cancel);
    ui().actionDisconnect->trigger();
    runEventsFor(50);
    EXPECT_EQ(boxes->texts.count(kDenied), 0);
    EXPECT_EQ(playback()->siteCount(), 0);
    EXPECT_EQ(ui().cwTtCalendar->selectedDate(), today);
    boxes.reset();
}

} // namespace
