// Add Site in the main window opens the site manager on the window's own transaction: a recorder
// typed in by hand and found at the Harlo simulator on 127.0.0.1 becomes a stored site that the
// window lists after OK and plays when it is clicked.

#include "KelvoViewSupport.h"

#include "dialogs/sites/DlgAddSiteFind.h"
#include "dialogs/sites/SiteManagerSupport.h"
#include "sim/SimulatorProcess.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

using namespace viewtest;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;
using sitetest::CModalDriver;
using zux2test::countRequests;
using zux2test::CSimulatorProcess;

namespace {

// Upper bound for every waitUntil call; once it has passed, the wait gives up and returns false.
constexpr int kBoundMs = 60000; // generous: a loaded two-core machine decodes slowly

// Reads the counts from the frame's fake screen manager; any other manager gives an empty map, so
// a lookup such as counts[0] reads zero and the wait keeps polling.
std::map<int, int> pictures(CDisplayFrame* frame)
{
    auto* manager = dynamic_cast<CFakeScreenManager*>(frame->screenManager());
    return manager ? manager->PictureCounts() : std::map<int, int>();
}

// Polls done between event-loop turns of up to 20 ms and 10 ms sleeps, so queued signals and
// timers keep running while it waits.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kBoundMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Clicks a button of a dialog once the dialog's own call that shows it has returned.
void clickLater(QAbstractButton* button)
{
    // The zero-delay shot runs from the event loop, that is inside the dialog's modal loop once it
    // is showing; with the button as context, the call is dropped if the button is destroyed
    // first.
    QTimer::singleShot(0, button, [button] { button->click(); });
}

} // namespace

TEST(KelvoSiteManager, ARecorderFoundByHandIsStoredListedAndPlays)
{
    // The stored rows are read back through the sqlite3 command-line program, so without it the
    // test cannot check them.
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "no sqlite3 program";
    zux2test::CTempHome home;
    CSimulatorProcess sim;
    const QJsonObject scenario =
        QJsonDocument::fromJson(R"({"model": "DVR4", "channels": 4, "mac": "00:11:22:33:44:55",
            "http": {"systemname": "Front", "swver": "2.1.0"}})")
            .object();
    // The scenario's model, channel count, MAC, system name and version are the values the stored
    // site row is expected to hold.
    ASSERT_TRUE(
        sim.start(CSimulatorProcess::harloScript(), scenario, zux2test::fixturePath("cif_25fps")))
        << sim.error().toStdString();
    {
        // The seed lives only in this block, ending before the window starts; Depot is the group
        // the new site is expected to join.
        CSeed seed;
        seed.group("Depot");
    }
    auto log = std::make_shared<walltest::WallManagerLog>();
    // Every render thread the window makes writes to the same log; the factory is cleared at the
    // end so later tests do not inherit it.
    Kelvo::renderThreadFactory = [log] { return std::make_unique<CViewRenderThread>(log); };
    {
        Window window;
        KelvoProbe probe(*window.w);
        ASSERT_TRUE(window.started());
        // The real site manager, searching nowhere: a test must not broadcast on the network.
        probe.dialogs().site = [](CDBManager* db, QWidget* parent, Qt::WindowFlags flags) {
            return std::make_unique<CDlgSite>(db, parent, flags, sitetest::noDiscovery());
        };

        CModalDriver driver;
        // Each handler returns false for a widget it does not expect and true once it has acted on
        // it.
        driver.add([](QWidget* w) {
            auto* d = qobject_cast<CDlgSite*>(w);
            if (!d)
                return false;
            // Top-level item 0 of the manager's tree is the group the new site goes into.
            d->treeWidgetDB->setCurrentItem(d->treeWidgetDB->topLevelItem(0));
            clickLater(d->pbAdd);
            return true;
        });
        const int port = sim.port();
        driver.add([port](QWidget* w) {
            auto* a = qobject_cast<CDlgAddSiteFind*>(w);
            if (!a)
                return false;
            a->cbModelGroup->setCurrentIndex(a->cbModelGroup->findText("Alder Series"));
            a->leIP->setText("127.0.0.1");
            a->lePort->setText(QString::number(port));
            a->leUserID->setText("admin");
            a->lePassword->setText("1234");
            // A short find tick keeps the search against the local simulator quick.
            a->setFindTick(std::chrono::milliseconds(250));
            clickLater(a->pbFind);
            return true;
        });
        driver.add([](QWidget* w) {
            auto* a = qobject_cast<CDlgAddSiteFind*>(w);
            // Stays false while the find's wait box is open or OK is disabled, so OK is pressed
            // only after the recorder has been found.
            if (!a || a->findWaitBox() || !a->okButton->isEnabled())
                return false;
            clickLater(a->okButton);
            return true;
        });
        driver.answerBox(QMessageBox::Ok);
        driver.add([](QWidget* w) {
            auto* d = qobject_cast<CDlgSite*>(w);
            if (!d)
                return false;
            clickLater(d->pushButtonOK);
            return true;
        });
        probe.contextAction("actionAddSite")->trigger();
        EXPECT_TRUE(driver.idle());
        // The success note must be the only message box text the driver recorded.
        EXPECT_EQ(driver.texts, QStringList{"Site added successfully."});

        const QString dbPath = QString::fromUtf8(getDatabasePath(QDir::homePath(), "admin"));
        EXPECT_EQ(sitetest::sqliteCli(dbPath, "select s.name, s.model, s.mac, s.totalcamera, "
                                              "s.version, s.ip, s.port, s.modelgroup, g.name "
                                              "from sites s join groups g on g.id=s.group_id;"),
                  QString("Front|DVR4|00:11:22:33:44:55|4|2.1.0|127.0.0.1|%1|0|Depot").arg(port));
        EXPECT_EQ(sitetest::sqliteCli(dbPath, "select group_concat(name, ',') from (select name "
                                              "from channels order by seq);"),
                  "CH 01,CH 02,CH 03,CH 04");

        // The window reloads its tree a moment after the commit.
        ASSERT_TRUE(runEventsUntil([&] { return !probe.afterSiteDialogTimer().isActive(); }));
        QTreeWidget* tree = probe.ui().siteListWidget;
        QTreeWidgetItem* item = siteItem(tree, "Front");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->parent()->text(0), "Depot");

        CDisplayFrame* live = probe.frames().value(0);
        ASSERT_NE(live, nullptr);
        tree->setCurrentItem(item);
        // The signal is emitted directly, in place of a mouse click, so the window's handler for a
        // clicked site runs.
        emit tree->itemClicked(item, 0);
        EXPECT_TRUE(live->isConnected());
        // Playing means the fake screen manager has counted pictures under both key 0 and key 3.
        ASSERT_TRUE(waitUntil([&] {
            auto counts = pictures(live);
            return counts[0] > 0 && counts[3] > 0;
        }));
        // The simulator's log shows that the program asked it for a stream.
        EXPECT_GT(countRequests(sim.log(), "ReqStream"), 0);
    }
    // The factory is cleared only after the window's block has closed.
    Kelvo::renderThreadFactory = nullptr;
}
