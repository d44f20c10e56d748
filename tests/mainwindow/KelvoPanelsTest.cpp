// The bottom panels of the main window built offscreen with a temporary home and database: the
// status rows kept by the status slots, the live Event and System lists with their filters and
// alarms, the device log list and the CSV files.

#include "support/EventLoopWait.h"
#include "KelvoProbe.h"
#include "KelvoWindowFixture.h"
#include "videowall/PlaybackSite.h"
#include "videowall/WallTestSupport.h"

#include "app/AppPaths.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "mainwindow/LiveEvents.h"
#include "mainwindow/StatusPanel.h"
#include "media/IScreenManager.h"
#include "monitoring/Event.h"
#include "sim/SimulatorProcess.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

// Every option of the bottom panels on, for a user with every right.
QVariantMap allPanelsOn()
{
    // Tests copy this map and flip one key at a time. REFRESH_CAMINFO starts off, so reported
    // channel names stay out of the database unless a test turns it on.
    return {{"REFRESH_STATUS", true},
            {"REFRESH_LIVEEVENT", true},
            {"REFRESH_SYSTEM", true},
            {"REFRESH_CAMINFO", false}};
}

// Stores a site with its channels in the window's database and returns its id.
int storeSite(int groupId, const QString& name, int modelGroup, int cameras, int relays,
              const QString& mac = QStringLiteral("00:11:22:33:44:55"), int port = 9)
{
    // The port defaults to 9 for sites that are never really reached; the Harlo test passes the
    // simulator's port instead.
    SITE_DB_ITEM site;
    site.group_id = groupId;
    copyDBText(site.name, name);
    copyDBText(site.ip, QStringLiteral("127.0.0.1"));
    copyDBText(site.userid, QStringLiteral("admin"));
    copyDBText(site.password, QStringLiteral("1234"));
    copyDBText(site.mac, mac);
    site.port = port;
    site.modelgroup = modelGroup;
    site.totalcamera = cameras;
    site.totalrelay = relays;
    // The returned row id becomes each channel's siteid. Channel seq is 0-based while the name is
    // 1-based, so seq 1 is "Camera 2", which is what channels[1] shows in the channel-name test.
    const qint64 id = g_DBManager.insertSite(&site);
    for (int i = 0; i < cameras; ++i) {
        CHANNEL_DB_ITEM channel;
        channel.siteid = int(id);
        channel.seq = i;
        copyDBText(channel.name, QStringLiteral("Camera %1").arg(i + 1));
        g_DBManager.insertChannel(&channel);
    }
    // Narrowed to int because the tests hand it to the slots through Q_ARG(int, ...).
    return int(id);
}

// The window started, with the given sites stored and the lists read again; the pollers and the
// receiver are stopped so only the test drives the slots.
struct PanelWindow
{
    // 1023 sets ten right bits; tests clear one of them (0x08, 0x10, 0x20) to take away a single
    // right. probe is built from *window.w, which works because members are initialised in
    // declaration order: home, then window, then probe.
    explicit PanelWindow(const QVariantMap& keys = allPanelsOn(), int rights = 1023)
        : window(keys, rights), probe(*window.w)
    {
    }
    // The window is not started by the constructor; each test must check this before touching the
    // probe's widgets.
    bool start() { return window.started(); }
    // Gives -1 when no group exists; storeSite then stores the site under group -1.
    int groupId() { return probe.groups().isEmpty() ? -1 : probe.groups()[0]->id; }
    // Runs the site-dialog slot so the lists are read again from the database. That slot also
    // starts the event receiver and the status poller, so both are stopped straight after it;
    // otherwise they would race the test's own slot calls.
    void reload()
    {
        // DirectConnection runs the slot before this line returns, so the stop steps below see the
        // reloaded lists.
        QMetaObject::invokeMethod(window.w.get(), "slotAfterSiteDialog", Qt::DirectConnection);
        probe.event().stop();
        probe.statusThread().requestStop();
        probe.statusThread().destroy();
    }
    // Searches every group's sites in turn. It gives nullptr once a site has been removed, which
    // the device-change test relies on.
    SITE_DB_ITEM* site(int id)
    {
        for (GROUP_DB_ITEM* g : probe.groups())
            for (SITE_DB_ITEM* s : g->sites)
                if (s->id == id)
                    return s;
        return nullptr;
    }
    // Runs a named slot of the window synchronously. An ASSERT inside this void helper only
    // returns from the helper, not from the test, but the failure is still recorded with the slot
    // name.
    template <typename... Args> void call(const char* slot, Args... args)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.w.get(), slot, Qt::DirectConnection, args...))
            << slot;
    }
    // Declared first so the temporary home exists before the window and its database are created,
    // and outlives them on destruction.
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe;
};

// Whether the icons of a status cell are shown.
bool cellShown(QTableWidget* table, int row, int column)
{
    // Status cells hold a child widget named StatusPanel::kContentName. Hiding that child hides
    // the cell's icons while the cell itself stays. The cell widget must exist, or this
    // dereferences null.
    QWidget* content =
        table->cellWidget(row, column)
            ->findChild<QWidget*>(StatusPanel::kContentName, Qt::FindDirectChildrenOnly);
    // A cell with no such child counts as not shown.
    return content && !content->isHidden();
}

QString pictureOf(const QLabel* label)
{
    // Compares the "picture" property the panel sets rather than the pixmap, since a path compares
    // directly. A missing label gives a marker string, so EXPECT_EQ prints something readable
    // instead of crashing.
    return label ? label->property("picture").toString() : QStringLiteral("<no label>");
}

// Two sites are stored and given rows in insertion order. Column 1 holds the MAC, 2 the cameras, 3
// the relays and 5 the disks.
TEST(KelvoStatusPanel, RowsShowCamerasRelaysDisksAndClockOfEachSite)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int first = storeSite(p.groupId(), "Four cameras", 3, 4, 20);
    const int second = storeSite(p.groupId(), "Nine cameras", 3, 9, 2, "AA:BB:CC:DD:EE:FF");
    p.reload();

    QTableWidget* table = p.probe.ui().twStatus;
    // One row per stored site, so two here.
    ASSERT_EQ(table->rowCount(), 2);
    SITE_DB_ITEM* site = p.site(first);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->statusRow, 0);
    EXPECT_EQ(p.site(second)->statusRow, 1);

    ASSERT_EQ(site->channels.size(), 4);
    for (int j = 0; j < 4; ++j) {
        // Camera icons are numbered from 1: channel j uses icon_cam(j+1).png. Loading it as a
        // QPixmap checks that the resource exists.
        const QString path = QString(":/Kelvo/images/cam/icon_cam%1.png").arg(j + 1);
        EXPECT_EQ(pictureOf(site->channels[j]->statusLabel), path);
        EXPECT_FALSE(QPixmap(path).isNull()) << qPrintable(path);
    }
    // Four cameras give four labels in the camera cell.
    EXPECT_EQ(table->cellWidget(0, 2)->findChildren<QLabel*>().size(), 4);
    // Twenty relays: the row has room for sixteen.
    EXPECT_EQ(table->cellWidget(0, 3)->findChildren<QLabel*>().size(), 16);
    for (QLabel* relay : site->relayLabels) {
        EXPECT_EQ(pictureOf(relay), statuspictures::kRelayOff);
        EXPECT_FALSE(relay->pixmap(Qt::ReturnByValue).isNull());
    }
    // The disk cell always holds sixteen labels, whatever the site reports.
    EXPECT_EQ(table->cellWidget(0, 5)->findChildren<QLabel*>().size(), 16);
    for (QLabel* disk : site->diskLabels)
        EXPECT_EQ(pictureOf(disk), statuspictures::kDiskOff);
    EXPECT_EQ(pictureOf(site->recordLabel), statuspictures::kRecording);
    ASSERT_NE(site->timeLabel, nullptr);
    // No time has arrived yet, so the clock shows the all-zero placeholder.
    EXPECT_EQ(site->timeLabel->text(), "00/00/0000 00:00:00");
    EXPECT_EQ(table->cellWidget(1, 1)->findChild<QLabel*>()->text(), "AA:BB:CC:DD:EE:FF");
    // Three entries: the two sites plus the entry at index 0, which the filter test uses to show
    // every site.
    EXPECT_EQ(p.probe.ui().cbEvtSiteName->count(), 3);
    EXPECT_EQ(p.probe.ui().cbSysSiteName->itemText(2), "Nine cameras");

    // The page as an operator sees it, kept for a look after the run.
    p.probe.ui().tabBottom->setCurrentIndex(0);
    // The window is shown, and events run for 200 ms, so the layout settles before the page is
    // grabbed.
    p.window.w->resize(1280, 900);
    p.window.w->show();
    runEventsFor(200);
    // ZUX2_BINARY_DIR chooses where the screenshot goes; without it the artifacts folder is made
    // under the current directory.
    const QString folder = QDir(qEnvironmentVariable("ZUX2_BINARY_DIR", ".")).filePath("artifacts");
    QDir().mkpath(folder);
    EXPECT_TRUE(p.probe.ui().tabBottom->grab().save(folder + "/status_page.png"));
}

// Bit i of the mask lights relay i+1. 5 is 0b101, so relays 1 and 3 light; 0x8001 sets bits 0 and
// 15, so relays 1 and 16 light. A mask of -1 lights none, and with REFRESH_STATUS off even mask 5
// lights none.
TEST(KelvoStatusPanel, RelayMaskLightsItsRelaysOnlyWithStatusShown)
{
    const struct
    {
        bool refresh;
        int mask;
        std::vector<int> lit; // 1-based
    } cases[] = {
        {true, 5, {1, 3}},
        {true, -1, {}},
        {true, 0x8001, {1, 16}},
        {false, 5, {}},
    };
    // Each case builds its own window, because the options are handed to the window when it is
    // created.
    for (const auto& c : cases) {
        QVariantMap keys = allPanelsOn();
        keys["REFRESH_STATUS"] = c.refresh;
        PanelWindow p(keys);
        ASSERT_TRUE(p.start());
        const int id = storeSite(p.groupId(), "Relays", 3, 1, 20);
        p.reload();
        SITE_DB_ITEM* site = p.site(id);
        ASSERT_NE(site, nullptr);
        // The mask is put into the site by hand; slotRefreshRelay only redraws from the site's
        // relayStatus.
        site->relayStatus = c.mask;
        p.call("slotRefreshRelay", Q_ARG(int, id));
        for (int i = 0; i < 16; ++i) {
            // i is 0-based while the lit table is 1-based, hence i + 1.
            const bool lit = std::find(c.lit.begin(), c.lit.end(), i + 1) != c.lit.end();
            EXPECT_EQ(pictureOf(site->relayLabels[i]),
                      lit ? statuspictures::kRelayOn : statuspictures::kRelayOff)
                << "mask " << c.mask << " relay " << i + 1;
        }
    }
}

TEST(KelvoStatusPanel, DiskReportsShowTheirDisksAndMarkTheOneInUse)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int id = storeSite(p.groupId(), "Disks", 3, 1, 1);
    p.reload();
    SITE_DB_ITEM* site = p.site(id);
    ASSERT_NE(site, nullptr);

    const struct
    {
        int total;
        int inUse;
    } reports[] = {{3, 1}, {3, -1}, {3, 3}, {40, 20}, {16, 15}, {-2, 0}};
    for (const auto& r : reports) {
        // The fifth argument, "40", is what ends up in smartTemperature below. The test checks
        // only the disk count and the disk in use from this report.
        p.call("slotCheckDiskInfo", Q_ARG(int, id), Q_ARG(int, r.total), Q_ARG(int, r.inUse),
               Q_ARG(QString, "ok"), Q_ARG(QString, "40"), Q_ARG(QString, "0"));
        // The expected count clamps the reported total to 0..16. For example 40 gives 16, -2 gives
        // 0 and 3 gives 3.
        const int shown = std::max(0, std::min(r.total, 16));
        for (int i = 0; i < 16; ++i) {
            QLabel* disk = site->diskLabels[i];
            // Disks past the count are hidden, not just drawn off.
            EXPECT_EQ(!disk->isHidden(), i < shown) << r.total << "/" << r.inUse << " disk " << i;
            if (i < shown) {
                EXPECT_EQ(pictureOf(disk),
                          i == r.inUse ? statuspictures::kDiskInUse : statuspictures::kDiskPresent)
                    << r.total << "/" << r.inUse << " disk " << i;
            }
        }
    }
    EXPECT_EQ(site->smartTemperature, "40");

    // The receiver's report: present disks by mask, recording state.
    p.call("slotArriveDiskInfo", Q_ARG(int, id), Q_ARG(int, 0), Q_ARG(int, 4), Q_ARG(int, 0b0101),
           Q_ARG(int, 2));
    EXPECT_EQ(pictureOf(site->diskLabels[0]), statuspictures::kDiskPresent);
    EXPECT_EQ(pictureOf(site->diskLabels[1]), statuspictures::kDiskOff);
    EXPECT_EQ(pictureOf(site->diskLabels[2]), statuspictures::kDiskInUse);
    EXPECT_TRUE(site->diskLabels[4]->isHidden());
    EXPECT_FALSE(site->recording);
    EXPECT_EQ(pictureOf(site->recordLabel), statuspictures::kNotRecording);
    // A later recording report on its own flips the flag and the record icon back.
    p.call("slotArriveRecInfo", Q_ARG(int, id), Q_ARG(bool, true));
    EXPECT_TRUE(site->recording);
    EXPECT_EQ(pictureOf(site->recordLabel), statuspictures::kRecording);
    // A report for a site no longer in the list is dropped.
    p.call("slotArriveDiskInfo", Q_ARG(int, id + 100), Q_ARG(int, 1), Q_ARG(int, 1), Q_ARG(int, 1),
           Q_ARG(int, 0));
}

TEST(KelvoStatusPanel, ClockFansAndAudioChannelAreKeptInTheSite)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    // harlo is just the stored site's id here.
    const int harlo = storeSite(p.groupId(), "Clock", 3, 1, 1);
    p.reload();
    SITE_DB_ITEM* site = p.site(harlo);
    ASSERT_NE(site, nullptr);

    p.call("slotArriveSystime", Q_ARG(int, harlo), Q_ARG(QString, "03/01/2015 09:30:05"));
    EXPECT_EQ(site->timeLabel->text(), "03/01/2015 09:30:05");
    // An empty time leaves the previous text in place, and powerOnTime stays empty.
    p.call("slotArriveSystime", Q_ARG(int, harlo), Q_ARG(QString, QString()));
    EXPECT_EQ(site->timeLabel->text(), "03/01/2015 09:30:05");
    EXPECT_EQ(site->powerOnTime, "");

    // slotRefreshSystemTime redraws from the site's systemTime field, so setting the field and
    // calling it changes the label.
    site->systemTime = "12/31/2020 23:59:59";
    p.call("slotRefreshSystemTime", Q_ARG(int, harlo));
    EXPECT_EQ(site->timeLabel->text(), "12/31/2020 23:59:59");

    // The first three strings are fan states and the fourth lands in diskStatus. Only non-empty
    // fans are written, each with its own label, so ("", "", "fail") gives "power fan - fail".
    p.call("slotArriveSystemInfo", Q_ARG(int, harlo), Q_ARG(QString, ""), Q_ARG(QString, ""),
           Q_ARG(QString, "fail"), Q_ARG(QString, "yes"));
    EXPECT_EQ(site->fanStatus, "power fan - fail");
    EXPECT_EQ(site->diskStatus, "yes");
    p.call("slotArriveSystemInfo", Q_ARG(int, harlo), Q_ARG(QString, "ok"), Q_ARG(QString, "bad"),
           Q_ARG(QString, ""), Q_ARG(QString, "no"));
    // The parts are joined with no separator: ("ok", "bad", "") gives "cpu fan - ok" followed
    // directly by "system fan - bad".
    EXPECT_EQ(site->fanStatus, "cpu fan - oksystem fan - bad");

    p.call("slotArriveConnectedAudioInfo", Q_ARG(int, harlo), Q_ARG(int, 3));
    EXPECT_EQ(site->audioChannel, 3);
}

// With the status option off, an unreachable report clears the connectable flag and nothing else:
// the tree icon and the row stay as they were.
TEST(KelvoStatusPanel, WithStatusOffAnUnreachableReportOnlyNotesIt)
{
    QVariantMap keys = allPanelsOn();
    keys["REFRESH_STATUS"] = false;
    PanelWindow p(keys);
    ASSERT_TRUE(p.start());
    const int id = storeSite(p.groupId(), "Quiet", 0, 2, 1);
    p.reload();
    SITE_DB_ITEM* site = p.site(id);
    ASSERT_NE(site, nullptr);
    site->connectable = true;
    // The icon's cache key changes when a new icon is set, so an equal key shows the icon was left
    // alone.
    const qint64 iconKey = site->treeItem->icon(0).cacheKey();
    p.call("slotCheckSiteConnectableStatus", Q_ARG(int, id), Q_ARG(bool, false));
    EXPECT_FALSE(site->connectable);
    EXPECT_EQ(site->treeItem->icon(0).cacheKey(), iconKey);
    QTableWidget* table = p.probe.ui().twStatus;
    for (int column = 0; column < 7; ++column) {
        // The page itself is off: what counts is the cell's own state.
        EXPECT_TRUE(table->cellWidget(site->statusRow, column)->isEnabledTo(table)) << column;
        if (column >= 2) {
            EXPECT_TRUE(cellShown(table, site->statusRow, column)) << column;
        }
    }
}

// Model group 0 and model group 4 share the greyed row. Only group 0 also shows a box, drops the
// site from the focused cell and releases every fake site.
TEST(KelvoStatusPanel, ALostHarloSiteInTheFocusedCellIsClosedAndAZubraSiteIsNot)
{
    for (int group : {0, 4}) {
        PanelWindow p;
        ASSERT_TRUE(p.start());
        const int id = storeSite(p.groupId(), "Lost, one", group, 4, 1);
        p.reload();
        CDisplayFrame* live = p.probe.currentFrame();
        ASSERT_NE(live, nullptr);
        // The farm supplies fake sites, so connectSite succeeds without a device.
        walltest::CSiteFarm farm;
        live->setSiteFactory(farm.Factory());
        live->connectSite(id, -1);
        ASSERT_TRUE(live->isConnected());
        ASSERT_EQ(live->getFocusedSiteId(), id);

        // Created before the report so it records the box the slot raises; its entries read
        // "<title>: <text>".
        walltest::CBoxWatcher boxes;
        p.call("slotCheckSiteConnectableStatus", Q_ARG(int, id), Q_ARG(bool, false));
        SITE_DB_ITEM* site = p.site(id);
        ASSERT_NE(site, nullptr);
        EXPECT_FALSE(site->connectable);
        // Greyed either way: name and MAC disabled, icons hidden.
        QTableWidget* table = p.probe.ui().twStatus;
        EXPECT_FALSE(table->cellWidget(site->statusRow, 0)->isEnabled());
        for (int column = 2; column < 7; ++column)
            EXPECT_FALSE(cellShown(table, site->statusRow, column)) << column;
        if (group == 0) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            // The site's own name, comma and all, goes into the message.
            EXPECT_EQ(boxes.boxes[0], "Information: Lost, one, This site cannot be connected.");
            EXPECT_NE(live->getFocusedSiteId(), id);
            EXPECT_EQ(farm.Alive(), 0);
        } else {
            // Events run for a while first, so a box or a disconnect posted for later would still
            // be seen.
            runEventsFor(100);
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(live->getFocusedSiteId(), id);
        }
        // Reachable again: the row comes back whole.
        p.call("slotCheckSiteConnectableStatus", Q_ARG(int, id), Q_ARG(bool, true));
        EXPECT_TRUE(table->cellWidget(site->statusRow, 0)->isEnabled());
        for (int column = 2; column < 7; ++column)
            EXPECT_TRUE(cellShown(table, site->statusRow, column)) << column;
        // Sites are let go while p's frame still exists, because the farm, declared after p, is
        // destroyed before it.
        live->disconnectAll();
        live->releaseAllSites();
    }
}

// Rows of a table of the window's database, read with the sqlite3 program.
int countRows(const QString& sql)
{
    QByteArray out;
    // The database path is derived from the home directory (the temporary one) and the user name
    // "admin".
    const QString db = QString::fromUtf8(getDatabasePath(QDir::homePath(), "admin"));
    // A failed run gives -1. Output that is not a number gives 0 through QByteArray::toInt.
    if (zux2test::runProgram("sqlite3", {db, sql}, &out) != 0)
        return -1;
    return out.trimmed().toInt();
}

TEST(KelvoStatusPanel, ADeviceChangeRemovesTheSiteOnlyWhenTheOperatorAgrees)
{
    // The row counts are read with the sqlite3 program, so the test is skipped where it is not
    // installed.
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "no sqlite3 program";
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int id = storeSite(p.groupId(), "Changed", 3, 3, 1);
    const int kept = storeSite(p.groupId(), "Kept", 3, 2, 1);
    p.reload();
    const QString siteRows = QString("SELECT COUNT(*) FROM sites WHERE id=%1;").arg(id);
    const QString channelRows = QString("SELECT COUNT(*) FROM channels WHERE siteid=%1;").arg(id);
    ASSERT_EQ(countRows(siteRows), 1);
    ASSERT_EQ(countRows(channelRows), 3);

    {
        // No: nothing changes, and the next report asks again.
        walltest::CBoxWatcher no(QMessageBox::No);
        p.call("slotDeviceChangeErr", Q_ARG(int, id));
        ASSERT_EQ(no.boxes.size(), 1u);
        EXPECT_EQ(no.boxes[0], "Information: Device 'Changed' has been changed.\nThis device "
                               "will be removed from Site List");
        EXPECT_NE(p.site(id), nullptr);
        EXPECT_EQ(countRows(siteRows), 1);
        // A No leaves nothing marked, so a second report raises a second box.
        p.call("slotDeviceChangeErr", Q_ARG(int, id));
        EXPECT_EQ(no.boxes.size(), 2u);
    }

    // While the question waits, the pollers run and the same report comes again.
    QMetaObject::invokeMethod(p.window.w.get(), "slotAfterSiteDialog", Qt::DirectConnection);
    int asked = 0;
    QTimer repeat;
    // Fires every 5 ms, but only while a modal box is open; it re-sends the same report at most
    // twice (asked 1 and 2).
    QObject::connect(&repeat, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() && ++asked < 3)
            QMetaObject::invokeMethod(p.window.w.get(), "slotDeviceChangeErr", Qt::DirectConnection,
                                      Q_ARG(int, id));
    });
    repeat.start(5);
    walltest::CBoxWatcher yes;
    // This call blocks in the box's modal loop, which is where the timer gets its chance to fire.
    p.call("slotDeviceChangeErr", Q_ARG(int, id));
    repeat.stop();
    // Only one box: reports that come while the question is open do not ask again.
    EXPECT_EQ(yes.boxes.size(), 1u) << "a repeat report asked again while the box was open";
    EXPECT_EQ(p.site(id), nullptr);
    EXPECT_NE(p.site(kept), nullptr);
    EXPECT_EQ(countRows(siteRows), 0);
    // The site's channel rows are deleted along with its site row.
    EXPECT_EQ(countRows(channelRows), 0);
    EXPECT_EQ(p.probe.ui().twStatus->rowCount(), 1);
    // The poller keeps running, now with the one remaining site.
    EXPECT_EQ(p.probe.statusThread().siteList().size(), 1);
    EXPECT_FALSE(p.probe.statusThread().isStopRequested());
}

TEST(KelvoStatusPanel, ReportedChannelNamesAreStoredOnlyWhenAskedFor)
{
    for (bool camInfo : {false, true}) {
        QVariantMap keys = allPanelsOn();
        keys["REFRESH_CAMINFO"] = camInfo;
        // A user without the status right: the names follow the option alone.
        PanelWindow p(keys, 1023 & ~0x08);
        ASSERT_TRUE(p.start());
        const int id = storeSite(p.groupId(), "Names", 3, 2, 1);
        p.reload();
        SITE_DB_ITEM* site = p.site(id);
        ASSERT_NE(site, nullptr);
        // The reported name is written into the in-memory channel before the slot runs.
        copyDBText(site->channels[1]->name, QStringLiteral("Gate"));
        p.call("slotRefreshChannelInfo", Q_ARG(int, id));
        CHANNEL_DB_ITEM stored;
        ASSERT_TRUE(g_DBManager.selectChannel(site->channels[1]->id, &stored));
        EXPECT_EQ(QString::fromUtf8(stored.name), camInfo ? "Gate" : "Camera 2");
        // The tree shows the 1-based channel number in two digits: seq 1 gives "[02] ...".
        EXPECT_EQ(site->channels[1]->treeItem->text(0), camInfo ? "[02] Gate" : "[02] Camera 2");
    }
}

// Counts the alarm tone's plays and stops.
struct ToneCount
{
    // Held through a shared_ptr because the window owns the tone object, while the test still
    // reads the counts afterwards.
    int plays = 0;
    int stops = 0;
};
class CCountingTone : public IAlarmSound
{
public:
    explicit CCountingTone(std::shared_ptr<ToneCount> count) : m_count(std::move(count)) {}
    // Each play or stop call is only counted; no sound is made.
    void play() override { ++m_count->plays; }
    void stop() override { ++m_count->stops; }

private:
    std::shared_ptr<ToneCount> m_count;
};

// Queues events as the receiver does and lets the window take them.
void queueEvent(Kelvo* w, int siteId, int channel, int bits, const std::string& name,
                const std::string& text = std::string(), int time = 93005)
{
    {
        // The global event list is shared with the receiver, so every append is made under
        // g_eventListMutex.
        QMutexLocker lock(&g_eventListMutex);
        KelvoProbe probe(*w);
        // The list takes the raw pointer; after slotArriveEvent the list is found empty.
        auto* e = new EVENTDATA;
        e->siteId = siteId;
        e->eventChannel = channel;
        e->eventType = bits;
        e->siteName = name;
        e->mac = "00:11:22:33:44:55";
        e->text = text;
        // Date 20150301 and time 93005 are shown as "03/01/2015 09:30:05 ", with a trailing space.
        e->date = 20150301;
        e->time = time;
        // Queuing alone changes no table; each test then calls slotArriveEvent to take the events.
        probe.event().eventList().append(e);
    }
}

// A cell as its table shows it, read through the table's model.
QString cellText(const QAbstractItemView* table, int row, int column)
{
    // Reading through the model serves both QTableView and QTableWidget.
    const QVariant text = table->model()->index(row, column).data();
    return text.isValid() ? text.toString() : QStringLiteral("<none>");
}

int rowsOf(const QAbstractItemView* table)
{
    return table->model()->rowCount();
}

QString headerText(const QAbstractItemView* table, int column)
{
    return table->model()->headerData(column, Qt::Horizontal).toString();
}

bool sameIcon(const QIcon& icon, const QString& path)
{
    // Icons are compared by their 16-pixel images rendered from each source.
    return icon.pixmap(16).toImage() == QIcon(path).pixmap(16).toImage();
}

TEST(KelvoLiveEvents, TablesStartEmptyWithTheirColumnNames)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const Ui::KelvoClass& ui = p.probe.ui();
    const struct
    {
        const QTableView* table;
        const char* last;
    } cases[] = {{ui.twEvent, "Event"}, {ui.twSystem, "System"}};
    for (const auto& c : cases) {
        QStringList texts;
        for (int column = 0; column < c.table->model()->columnCount(); ++column)
            texts << headerText(c.table, column);
        // Column 0 has an empty header and holds the row number; the last header names the list.
        EXPECT_EQ(texts, QStringList({"", "Site Name", "MAC Address", "Date / Time", c.last}));
        EXPECT_EQ(rowsOf(c.table), 0);
        EXPECT_TRUE(c.table->verticalHeader()->isHidden());
        // The lists are read-only: no trigger opens an editor.
        EXPECT_EQ(c.table->editTriggers(), QAbstractItemView::NoEditTriggers);
    }
}

TEST(KelvoLiveEvents, QueuedEventsBecomeNumberedRowsOnePerBit)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    p.reload();
    Kelvo* w = p.window.w.get();
    const QTableView* events = p.probe.ui().twEvent;
    const QTableView* system = p.probe.ui().twSystem;

    // A burst of 25: only the newest two are shown.
    for (int i = 1; i <= 25; ++i)
        queueEvent(w, 1, 0, 0x1, "Burst", std::to_string(i));
    p.call("slotArriveEvent");
    // Only two rows remain, numbered 1 and 2, holding the texts of events 24 and 25.
    ASSERT_EQ(rowsOf(events), 2);
    // Channel 0 is shown as "Ch.01", bit 0x1 as "Motion Detection On", then the event's text.
    EXPECT_EQ(cellText(events, 0, 4), "Ch.01 Motion Detection On 24");
    EXPECT_EQ(cellText(events, 1, 4), "Ch.01 Motion Detection On 25");
    EXPECT_EQ(cellText(events, 1, 0), "2");
    {
        QMutexLocker lock(&g_eventListMutex);
        EXPECT_TRUE(p.probe.event().eventList().isEmpty());
    }

    // Motion and sensor in one event: two rows, motion first, each numbered.
    queueEvent(w, 1, 2, 0x4 | 0x1, "Both");
    p.call("slotArriveEvent");
    ASSERT_EQ(rowsOf(events), 4);
    EXPECT_EQ(cellText(events, 2, 0), "3");
    EXPECT_EQ(cellText(events, 2, 1), "Both");
    EXPECT_EQ(cellText(events, 2, 2), "00:11:22:33:44:55");
    EXPECT_EQ(cellText(events, 2, 3), "03/01/2015 09:30:05 ");
    EXPECT_EQ(cellText(events, 2, 4), "Ch.03 Motion Detection On ");
    EXPECT_EQ(cellText(events, 3, 0), "4");
    EXPECT_EQ(cellText(events, 3, 4), "Ch.03 Sensor On ");

    // A system bit goes to the System table without the channel part.
    queueEvent(w, 1, 0, 0x10000 | 0x80, "Disk", "sda");
    p.call("slotArriveEvent");
    ASSERT_EQ(rowsOf(system), 1);
    EXPECT_EQ(cellText(system, 0, 0), "1");
    EXPECT_EQ(cellText(system, 0, 4), "Disk Full sda");
    EXPECT_EQ(cellText(events, 4, 4), "Ch.01 Video loss sda");
    // The kept records match the rows: five Event rows and one System row.
    EXPECT_EQ(p.probe.eventRows().size(), 5);
    EXPECT_EQ(p.probe.systemRows().size(), 1);

    // No bit at all: one row with no event text.
    queueEvent(w, 1, 0, 0, "Empty", "x");
    p.call("slotArriveEvent");
    EXPECT_EQ(cellText(events, 5, 4), "Ch.01 x");
}

TEST(KelvoLiveEvents, AFullTableDropsItsOldestRowAndKeptRecord)
{
    QVariantMap keys = allPanelsOn();
    // Raises the Event table's limit to 1000 rows for this test.
    keys["STATUSEVENTVIEWMAX"] = 1000;
    PanelWindow p(keys);
    ASSERT_TRUE(p.start());
    p.reload();
    // 1001 events are taken in calls of 20; i == 1000 then takes the last one alone.
    for (int i = 0; i < 1001; ++i) {
        queueEvent(p.window.w.get(), 1, 0, 0x2, "Many", std::to_string(i));
        if (i % 20 == 19 || i == 1000)
            p.call("slotArriveEvent");
    }
    const QTableView* events = p.probe.ui().twEvent;
    EXPECT_EQ(rowsOf(events), 1000);
    EXPECT_EQ(p.probe.eventRows().size(), 1000);
    // The oldest row goes but numbering carries on: rows run from 2 to 1001, and the first kept
    // record is number 2.
    EXPECT_EQ(cellText(events, 0, 0), "2");
    EXPECT_EQ(cellText(events, 999, 0), "1001");
    EXPECT_EQ(p.probe.eventRows().first()->number, 2);
}

// Bit 0x1 makes an Event row and bit 0x20000 a System row. Each list drops its row when its option
// is off or when the right is missing: 0x20 for Event and 0x10 for System.
TEST(KelvoLiveEvents, SwitchedOffListsDropTheirRows)
{
    const struct
    {
        bool live;
        bool system;
        int rights;
        int eventRows;
        int systemRows;
    } cases[] = {
        {true, false, 1023, 1, 0},
        {false, true, 1023, 0, 1},
        {true, true, 1023 & ~0x20, 0, 1},
        {true, true, 1023 & ~0x10, 1, 0},
    };
    for (const auto& c : cases) {
        QVariantMap keys = allPanelsOn();
        keys["REFRESH_LIVEEVENT"] = c.live;
        keys["REFRESH_SYSTEM"] = c.system;
        PanelWindow p(keys, c.rights);
        ASSERT_TRUE(p.start());
        p.reload();
        queueEvent(p.window.w.get(), 1, 0, 0x1 | 0x20000, "Site");
        p.call("slotArriveEvent");
        EXPECT_EQ(rowsOf(p.probe.ui().twEvent), c.eventRows);
        EXPECT_EQ(p.probe.eventRows().size(), c.eventRows);
        EXPECT_EQ(rowsOf(p.probe.ui().twSystem), c.systemRows);
        EXPECT_EQ(p.probe.systemRows().size(), c.systemRows);
    }
}

TEST(KelvoLiveEvents, VideoLossMarksTheChannelWithoutAlarmWhenNotificationIsOff)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    // Model group 1 with four cameras. USENOTIFICATION is not set, so even with the buzzer on no
    // alarm follows.
    const int id = storeSite(p.groupId(), "Lossy", 1, 4, 1);
    p.reload();
    auto tone = std::make_shared<ToneCount>();
    p.probe.setAlarmSound(std::make_unique<CCountingTone>(tone));
    // g_Configuration is set directly, after the window is started.
    g_Configuration.alarmBuzzer = true;
    SITE_DB_ITEM* site = p.site(id);
    ASSERT_NE(site, nullptr);

    // Bit 0x80 on channel 2 marks camera 3 with its _dis picture and turns its tree icon to the
    // off icon.
    queueEvent(p.window.w.get(), id, 2, 0x80, "Lossy");
    p.call("slotArriveEvent");
    EXPECT_EQ(pictureOf(site->channels[2]->statusLabel), ":/Kelvo/images/cam/icon_cam3_dis.png");
    EXPECT_TRUE(sameIcon(site->channels[2]->treeItem->icon(0), ":/Kelvo/images/icon_cam_off.png"));
    EXPECT_EQ(pictureOf(site->channels[1]->statusLabel), ":/Kelvo/images/cam/icon_cam2.png");
    EXPECT_FALSE(p.probe.alarmTimer().isActive());
    EXPECT_EQ(tone->plays, 0);

    // Bit 0x100 on the same channel restores camera 3. Motion (0x1) on channel 0 draws camera 1
    // with its _on picture.
    queueEvent(p.window.w.get(), id, 2, 0x100, "Lossy");
    queueEvent(p.window.w.get(), id, 0, 0x1, "Lossy");
    p.call("slotArriveEvent");
    EXPECT_EQ(pictureOf(site->channels[2]->statusLabel), ":/Kelvo/images/cam/icon_cam3.png");
    EXPECT_TRUE(sameIcon(site->channels[2]->treeItem->icon(0), ":/Kelvo/images/icon_cam.png"));
    EXPECT_EQ(pictureOf(site->channels[0]->statusLabel), ":/Kelvo/images/cam/icon_cam1_on.png");
    EXPECT_EQ(tone->plays, 0);

    // A channel the site does not have still gives its row, and marks nothing.
    queueEvent(p.window.w.get(), id, 9, 0x80, "Lossy");
    p.call("slotArriveEvent");
    // Four rows: the two Video loss rows, the motion row, and the row for channel 9, which a
    // four-camera site does not have.
    EXPECT_EQ(rowsOf(p.probe.ui().twEvent), 4);
}

TEST(KelvoLiveEvents, MotionWithNotificationSoundsOnceAndTheAlarmEndRestoresTheLayout)
{
    QVariantMap keys = allPanelsOn();
    // USENOTIFICATION on lets motion raise the alarm: tone, timer and popup layout.
    keys["USENOTIFICATION"] = true;
    PanelWindow p(keys);
    ASSERT_TRUE(p.start());
    const int id = storeSite(p.groupId(), "Alarmed", 0, 4, 1);
    p.reload();
    auto tone = std::make_shared<ToneCount>();
    p.probe.setAlarmSound(std::make_unique<CCountingTone>(tone));
    g_Configuration.alarmBuzzer = true;
    g_Configuration.alarmPopup = true;
    // The popup stays for 5 seconds, so the alarm timer interval reads 5000 ms.
    g_Configuration.alarmPopupSeconds = 5;

    CDisplayFrame* live = p.probe.currentFrame();
    ASSERT_NE(live, nullptr);
    walltest::CSiteFarm farm;
    live->setSiteFactory(farm.Factory());
    live->connectSite(id, -1);
    IScreenManager* manager = live->screenManager();
    ASSERT_NE(manager, nullptr);
    // The wall starts in screen mode 4; the alarm's end is expected to return to it.
    manager->SetLayout(0, 0, 4);
    ASSERT_EQ(manager->GetScreenMode(), 4);

    queueEvent(p.window.w.get(), id, 2, 0x1, "Alarmed");
    p.call("slotArriveEvent");
    EXPECT_EQ(tone->plays, 1);
    EXPECT_TRUE(p.probe.alarmTimer().isActive());
    EXPECT_EQ(p.probe.alarmTimer().interval(), 5000);
    // The alarmed cell alone fills the wall.
    EXPECT_EQ(manager->GetScreenMode(), 1);
    EXPECT_EQ(manager->GetFocus(), 2);

    // The alarm's end clears the popups and brings the saved layout back.
    QMetaObject::invokeMethod(p.window.w.get(), "slotAlarmNotifyTimeout", Qt::DirectConnection);
    EXPECT_EQ(tone->stops, 1);
    EXPECT_EQ(manager->GetScreenMode(), 4);
    EXPECT_EQ(manager->GetFocus(), 0);
    EXPECT_TRUE(p.probe.alarmTimer().isActive());

    // Motion off gives no alarm.
    queueEvent(p.window.w.get(), id, 2, 0x2, "Alarmed");
    p.call("slotArriveEvent");
    EXPECT_EQ(tone->plays, 1);
    live->disconnectAll();
    live->releaseAllSites();
}

TEST(KelvoLiveEvents, FiltersRebuildTheTablesFromTheKeptRows)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int a = storeSite(p.groupId(), "North", 3, 1, 1);
    const int b = storeSite(p.groupId(), "South", 3, 1, 1);
    p.reload();
    Kelvo* w = p.window.w.get();
    Ui::KelvoClass& ui = p.probe.ui();
    // Three Event rows: motion (0x1), sensor on (0x4), sensor off (0x8). Two System rows: North's
    // 0x2000000 ("Login") and South's 0x10000000 ("Network Online").
    queueEvent(w, a, 0, 0x1, "North");
    queueEvent(w, a, 0, 0x4, "North");
    queueEvent(w, b, 0, 0x8, "South");
    queueEvent(w, a, 0, 0x2000000, "North");
    queueEvent(w, b, 0, 0x10000000, "South");
    p.call("slotArriveEvent");
    ASSERT_EQ(rowsOf(ui.twEvent), 3);

    // Category index 2 keeps the two sensor rows, and each keeps its first number, so the first
    // shown row is 2.
    ui.cbEvtCategory->setCurrentIndex(2); // "Alarm"
    ASSERT_EQ(rowsOf(ui.twEvent), 2);
    EXPECT_EQ(cellText(ui.twEvent, 0, 0), "2");
    EXPECT_EQ(cellText(ui.twEvent, 0, 4), "Ch.01 Sensor On ");
    EXPECT_EQ(cellText(ui.twEvent, 1, 4), "Ch.01 Sensor Off ");
    EXPECT_EQ(headerText(ui.twEvent, 4), "Event");
    // Motion while "Alarm" is chosen is dropped for good.
    queueEvent(w, a, 0, 0x1, "North");
    p.call("slotArriveEvent");
    EXPECT_EQ(rowsOf(ui.twEvent), 2);
    // Index 0 shows every kept row again, numbered 1 to 3.
    ui.cbEvtCategory->setCurrentIndex(0);
    ASSERT_EQ(rowsOf(ui.twEvent), 3);
    EXPECT_EQ(cellText(ui.twEvent, 0, 0), "1");
    EXPECT_EQ(cellText(ui.twEvent, 2, 0), "3");

    // Filters stack: South alone leaves its Network Online row, and adding "Current Login" leaves
    // none.
    ui.cbSysSiteName->setCurrentIndex(ui.cbSysSiteName->findText("South"));
    ASSERT_EQ(rowsOf(ui.twSystem), 1);
    EXPECT_EQ(cellText(ui.twSystem, 0, 4), "Network Online ");
    EXPECT_EQ(headerText(ui.twSystem, 4), "System");
    ui.cbSysCategory->setCurrentIndex(1); // "Current Login"
    EXPECT_EQ(rowsOf(ui.twSystem), 0);
    // Index 0 is every site, so North's Login row shows under "Current Login".
    ui.cbSysSiteName->setCurrentIndex(0);
    ASSERT_EQ(rowsOf(ui.twSystem), 1);
    EXPECT_EQ(cellText(ui.twSystem, 0, 4), "Login ");
}

TEST(KelvoLiveEvents, ASwitchedOffLiveEventPageGivesWayToTheSystemPage)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    Ui::KelvoClass& ui = p.probe.ui();
    ui.tabBottom->setCurrentWidget(ui.tabEvent);
    // g_Configuration is changed directly and updateBottomTabs re-reads it; no option map is
    // involved.
    g_Configuration.refreshLiveEvent = false;
    p.window.w->updateBottomTabs();
    EXPECT_FALSE(ui.tabBottom->isTabEnabled(ui.tabBottom->indexOf(ui.tabEvent)));
    // The disabled Event page hands the view to the System page.
    EXPECT_EQ(ui.tabBottom->currentWidget(), ui.tabSystem);

    // The System page off too: an enabled page is shown (in live mode the playback pages are
    // off, so the Status page).
    ui.tabBottom->setCurrentWidget(ui.tabSystem);
    g_Configuration.refreshSystem = false;
    p.window.w->updateBottomTabs();
    EXPECT_TRUE(ui.tabBottom->isTabEnabled(ui.tabBottom->currentIndex()));
    // With both live pages off, the current page moves to the Status page, which is enabled in
    // live mode.
    EXPECT_EQ(ui.tabBottom->currentWidget(), ui.tabStatus);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives a marker, so comparisons fail with a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST(KelvoLiveEvents, ListsAreSavedAsCsvFiles)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    p.reload();
    Kelvo* w = p.window.w.get();
    Ui::KelvoClass& ui = p.probe.ui();
    // The name carries a comma, quotes and a newline, to show CSV quoting.
    queueEvent(w, 1, 0, 0x1, "Gate, \"north\"\nside");
    queueEvent(w, 1, 0, 0x8000, "Disk site");
    p.call("slotArriveEvent");

    QTemporaryDir dir;
    QStringList asked;
    QString target;
    // The save dialog is replaced by a callback that records the folder and the filter and returns
    // target. An empty target plays the part of a cancelled dialog.
    p.probe.setSaveFileAsker([&](const QString& folder, const QString& filter) {
        asked << folder + "|" + filter;
        return target;
    });
    target = dir.filePath("events.csv");
    g_Configuration.capturePath = dir.path();
    p.call("slotButtonEvtListExport");
    ASSERT_EQ(asked.size(), 1);
    // The dialog opens in capturePath, with the Event List filter.
    EXPECT_EQ(asked[0], dir.path() + "|Event List (*.csv)");
    // The header's first cell is empty. Rows end with CRLF. A field with a comma, quote or newline
    // is wrapped in quotes, with inner quotes doubled and the newline kept.
    EXPECT_EQ(readFile(target), ",Site Name,MAC Address,Date / Time,Event\r\n"
                                "1,\"Gate, \"\"north\"\"\nside\",00:11:22:33:44:55,"
                                "03/01/2015 09:30:05 ,Ch.01 Motion Detection On \r\n");

    target = dir.filePath("system.csv");
    // Bit 0x8000 is written in the System file as "Disk Ready".
    p.call("slotButtonSysListExport");
    EXPECT_EQ(readFile(target),
              ",Site Name,MAC Address,Date / Time,System\r\n"
              "1,Disk site,00:11:22:33:44:55,03/01/2015 09:30:05 ,Disk Ready \r\n");

    // "Save List": the Status page writes nothing and asks nothing.
    asked.clear();
    ui.tabBottom->setCurrentWidget(ui.tabStatus);
    // The menu's Save List acts on the current page; the Status page has nothing to save.
    p.probe.saveListAction()->trigger();
    EXPECT_TRUE(asked.isEmpty());

    // Live pages without their last column; the playback page one line per row.
    target = dir.filePath("save_event.csv");
    ui.tabBottom->setCurrentWidget(ui.tabEvent);
    p.probe.saveListAction()->trigger();
    // Save List on a live page leaves out the last column, so the header ends after "Date / Time".
    EXPECT_EQ(readFile(target).split('\n').first(), ",Site Name,MAC Address,Date / Time\r");

    ui.twPbEvent->setRowCount(3);
    for (int r = 0; r < 3; ++r) {
        ui.twPbEvent->setItem(r, 0, new QTableWidgetItem(QString("03/01/2015 09:30:0%1 ").arg(r)));
        ui.twPbEvent->setItem(r, 1, new QTableWidgetItem("CH : 01 Sensor On "));
    }
    target = dir.filePath("save_playback.csv");
    ui.tabBottom->setCurrentWidget(ui.tabPlaybackEvent);
    p.probe.saveListAction()->trigger();
    // The header plus three rows gives four CRLF line ends.
    EXPECT_EQ(readFile(target).count("\r\n"), 4);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].endsWith("|Site Files (*.csv)"));

    // A cancelled dialog writes nothing.
    target.clear();
    p.call("slotButtonEvtListExport");
    // Four files remain from the earlier saves: events, system, save_event and save_playback.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
}

// The device log page belongs to playback mode, which disables it in live mode; these tests
// stay in live mode and open the page directly.
void openPlaybackEventPage(Ui::KelvoClass& ui)
{
    // Without enabling the tab first, setCurrentWidget would leave a disabled page showing.
    ui.tabBottom->setTabEnabled(ui.tabBottom->indexOf(ui.tabPlaybackEvent), true);
    ui.tabBottom->setCurrentWidget(ui.tabPlaybackEvent);
}

// Puts rows into the device log's results as a search session would.
void addLogRow(CEventLog& log, int channel, int bits, int time)
{
    // The results list is guarded by the log's own mutex, as a search session would hold it.
    QMutexLocker lock(&log.mutex());
    auto* row = new EVENTDATA;
    row->eventChannel = channel;
    row->eventType = bits;
    row->date = 20150301;
    row->time = time;
    // The list takes the raw pointer; slotArriveEventLog turns the rows added since the last
    // arrival into table rows.
    log.resultList().append(row);
}

TEST(KelvoDeviceLog, ResultsAreListedByCategoryAndAnInvalidRangeIsRefused)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int id = storeSite(p.groupId(), "Logged", 3, 2, 1);
    p.reload();
    Ui::KelvoClass& ui = p.probe.ui();
    ui.siteListWidget->setCurrentItem(p.site(id)->treeItem);

    openPlaybackEventPage(ui);
    walltest::CBoxWatcher boxes;
    // Equal start and end times are refused with a box, and the search button stays enabled.
    ui.dePbEvtTimeF->setTime(QTime(10, 0, 0));
    ui.dePbEvtTimeT->setTime(QTime(10, 0, 0));
    ui.pbPbEvtSearch->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0], "Information: The time range is invalid.");
    EXPECT_TRUE(ui.pbPbEvtSearch->isEnabled());

    // Under "Video Loss": the 0x41 row on channel 1 gives two rows, "CH : 02" motion and video
    // loss, while the 0x20 and 0x4 rows give none.
    ui.cbPBEventCategory->setCurrentIndex(3); // "Video Loss"
    addLogRow(p.probe.eventLog(), 1, 0x41, 93005);
    addLogRow(p.probe.eventLog(), 0, 0x20, 93006);
    addLogRow(p.probe.eventLog(), 0, 0x4, 93007);
    p.call("slotArriveEventLog", Q_ARG(int, -1));
    ASSERT_EQ(ui.twPbEvent->rowCount(), 2);
    EXPECT_EQ(cellText(ui.twPbEvent, 0, 0), "03/01/2015 09:30:05 ");
    EXPECT_EQ(cellText(ui.twPbEvent, 0, 1), "CH : 02 Motion Detection On ");
    EXPECT_EQ(cellText(ui.twPbEvent, 1, 1), "CH : 02 Video loss ");

    // Only new rows on the next arrival; every row again on a category change.
    addLogRow(p.probe.eventLog(), 2, 0x80, 93008);
    p.call("slotArriveEventLog", Q_ARG(int, -1));
    ASSERT_EQ(ui.twPbEvent->rowCount(), 3);
    EXPECT_EQ(cellText(ui.twPbEvent, 2, 1), "CH : 03 Video loss off ");
    ui.cbPBEventCategory->setCurrentIndex(1); // "Motion"
    ASSERT_EQ(ui.twPbEvent->rowCount(), 1);
    EXPECT_EQ(cellText(ui.twPbEvent, 0, 1), "CH : 02 Motion Detection On ");
    EXPECT_EQ(ui.twPbEvent->horizontalHeaderItem(1)->text(), "Log");
    ui.cbPBEventCategory->setCurrentIndex(0);
    // Four rows: two for 0x41, one for 0x4 and one for 0x80. The 0x20 row is skipped.
    EXPECT_EQ(ui.twPbEvent->rowCount(), 4); // the 0x20 row has no text
}

TEST(KelvoDeviceLog, ADoubleClickedRowAsksThePlaybackFrameForItsTime)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int id = storeSite(p.groupId(), "Played", 0, 2, 1);
    p.reload();
    Ui::KelvoClass& ui = p.probe.ui();
    ui.siteListWidget->setCurrentItem(p.site(id)->treeItem);
    // Frame 0 is the live frame and frame 1 the playback frame.
    CDisplayFrame* playback = p.probe.frames().value(1);
    ASSERT_NE(playback, nullptr);
    std::vector<std::string> calls;
    // Fake playback sites append their calls to calls, so the test can read back what the frame
    // asked for.
    playback->setSiteFactory([&](int group) -> std::unique_ptr<ISite> {
        return std::make_unique<walltest::CPlaybackSite>(unsigned(group) + 1, &calls,
                                                         walltest::CPlaybackSite::Answers());
    });

    ui.twPbEvent->setRowCount(2);
    ui.twPbEvent->setItem(0, 0, new QTableWidgetItem("not a time"));
    ui.twPbEvent->setItem(0, 1, new QTableWidgetItem("CH : 01 Sensor On "));
    ui.twPbEvent->setItem(1, 0, new QTableWidgetItem("03/01/2015 09:30:05 "));
    ui.twPbEvent->setItem(1, 1, new QTableWidgetItem("CH : 01 Sensor On "));

    // A row whose time cell does not parse switches nothing and makes no site call.
    p.call("slotPBEventListGoto", Q_ARG(QTableWidgetItem*, ui.twPbEvent->item(0, 1)));
    EXPECT_EQ(p.probe.currentFrame(), p.probe.frames().value(0));
    EXPECT_TRUE(calls.empty());

    // The log cell of a row works like its time cell.
    p.call("slotPBEventListGoto", Q_ARG(QTableWidgetItem*, ui.twPbEvent->item(1, 1)));
    EXPECT_EQ(p.probe.currentFrame(), playback);
    EXPECT_TRUE(playback->isConnected());
    // Each entry is "<type>:<index> <call>".
    const auto has = [&](const std::string& call) {
        std::lock_guard<std::mutex> hold(walltest::CPlaybackSite::s_logLock);
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.size() >= call.size() &&
                   c.compare(c.size() - call.size(), call.size(), call) == 0;
        });
    };
    // "03/01/2015 09:30:05 " is read as month/day/year, so it becomes 2015-03-01.
    EXPECT_TRUE(has("TimeGoto 2015-03-01 09:30:05")) << calls.size();
    EXPECT_TRUE(has("Timetable 20150301"));
    playback->disconnectAll();
    playback->releaseAllSites();
}

// Device seconds (UTC) of a yyyymmdd date and an hhmmss time, as the Harlo recorder counts.
qint64 deviceSeconds(int date, int time)
{
    // For example 20150301 and 100500 give 2015-03-01 10:05:00 in UTC: 20150301/100%100 is 3 and
    // 100500/100%100 is 5.
    const QDateTime t(QDate(date / 10000, date / 100 % 100, date % 100),
                      QTime(time / 10000, time / 100 % 100, time % 100), Qt::UTC);
    return t.toSecsSinceEpoch();
}

TEST(KelvoPanelsHarlo, TheRecordersEventsDisksAndLogReachThePanels)
{
    using zux2test::CSimulatorProcess;
    QJsonArray logRows;
    // Each log row is [device seconds, 0-based channel, bits]; the scenario serves them with page
    // set to 4.
    logRows.append(QJsonArray{deviceSeconds(20150301, 100500), 1, 0x41});
    logRows.append(QJsonArray{deviceSeconds(20150301, 100600), 0, 0x20});
    logRows.append(QJsonArray{deviceSeconds(20150301, 120000), 2, 0x40}); // outside the range
    QJsonObject scenario;
    scenario["evtlog"] = QJsonObject{{"rows", logRows}, {"page", 4}};
    CSimulatorProcess sim;
    // The simulator runs the Harlo script with the cif_25fps fixture; the site below connects to
    // its port.
    ASSERT_TRUE(
        sim.start(CSimulatorProcess::harloScript(), scenario, zux2test::fixturePath("cif_25fps")))
        << sim.error().toStdString();

    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int id =
        storeSite(p.groupId(), "harlo", 0, 4, 4, QStringLiteral("00:1a:2b:3c:4d:5e"), sim.port());
    // The real receiver and pollers this time.
    QMetaObject::invokeMethod(p.window.w.get(), "slotAfterSiteDialog", Qt::DirectConnection);
    SITE_DB_ITEM* site = p.site(id);
    ASSERT_NE(site, nullptr);
    Ui::KelvoClass& ui = p.probe.ui();

    // The scenario's two events and its disk report: disks 1, 2 and 4 present, 2 in use.
    ASSERT_TRUE(runEventsUntil([&] {
        return rowsOf(ui.twEvent) >= 2 &&
               pictureOf(site->diskLabels[1]) == statuspictures::kDiskInUse;
    })) << rowsOf(ui.twEvent);
    EXPECT_EQ(cellText(ui.twEvent, 0, 1), "harlo");
    // "Motion" after the event words is the text the simulator sent with the event.
    EXPECT_EQ(cellText(ui.twEvent, 0, 4), "Ch.01 Motion Detection On Motion");
    EXPECT_EQ(cellText(ui.twEvent, 1, 4), "Ch.02 Motion Detection Off ");
    EXPECT_EQ(pictureOf(site->diskLabels[0]), statuspictures::kDiskPresent);
    EXPECT_EQ(pictureOf(site->diskLabels[2]), statuspictures::kDiskOff);
    EXPECT_EQ(pictureOf(site->diskLabels[3]), statuspictures::kDiskPresent);
    EXPECT_TRUE(site->diskLabels[4]->isHidden());
    EXPECT_TRUE(site->recording);

    // The recorder's own log for 10:00 to 11:00, under "Video Loss".
    ui.siteListWidget->setCurrentItem(site->treeItem);
    openPlaybackEventPage(ui);
    ui.cbPBEventCategory->setCurrentIndex(3);
    ui.dePbEvtDate->setDate(QDate(2015, 3, 1));
    ui.dePbEvtTimeF->setTime(QTime(10, 0, 0));
    ui.dePbEvtTimeT->setTime(QTime(11, 0, 0));
    // The search button stays disabled while the search runs.
    ui.pbPbEvtSearch->click();
    EXPECT_FALSE(ui.pbPbEvtSearch->isEnabled());
    // The extra 100 ms lets the arrival slot run after the search ends.
    ASSERT_TRUE(runEventsUntil([&] { return !p.probe.eventLog().isSearching(); }));
    runEventsFor(100);
    // Two rows: the 10:05 row with 0x41 gives motion and video loss, the 10:06 row with 0x20 gives
    // none, and the 12:00 row falls outside 10:00 to 11:00.
    ASSERT_EQ(ui.twPbEvent->rowCount(), 2);
    EXPECT_EQ(cellText(ui.twPbEvent, 0, 0), "03/01/2015 10:05:00 ");
    EXPECT_EQ(cellText(ui.twPbEvent, 0, 1), "CH : 02 Motion Detection On ");
    EXPECT_EQ(cellText(ui.twPbEvent, 1, 1), "CH : 02 Video loss ");
    EXPECT_TRUE(ui.pbPbEvtSearch->isEnabled());
    // No wait box remains after the search ends.
    EXPECT_EQ(p.probe.waitBox(), nullptr);
}

} // namespace
