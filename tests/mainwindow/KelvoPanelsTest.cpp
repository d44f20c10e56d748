// The bottom panels of the main window built offscreen with a temporary home and database: the
// status rows kept by the status slots, the live Event and System lists with their filters and
// alarms, the device log list and the CSV files.

#include "EventLoopWait.h"
#include "KelvoProbe.h"
#include "KelvoTestWindow.h"
#include "videowall/WallTestSupport.h"

#include "app/AppPaths.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "mainwindow/StatusPanel.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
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
    return {{"REFRESH_STATUS", true},
            {"REFRESH_LIVEEVENT", true},
            {"REFRESH_SYSTEM", true},
            {"REFRESH_CAMINFO", false}};
}

// Stores a site with its channels in the window's database and returns its id.
int storeSite(int groupId, const QString& name, int modelGroup, int cameras, int relays,
              const QString& mac = QStringLiteral("00:11:22:33:44:55"))
{
    SITE_DB_ITEM site;
    site.group_id = groupId;
    copyDBText(site.name, name);
    copyDBText(site.ip, QStringLiteral("127.0.0.1"));
    copyDBText(site.mac, mac);
    site.port = 9;
    site.modelgroup = modelGroup;
    site.totalcamera = cameras;
    site.totalrelay = relays;
    const qint64 id = g_DBManager.insertSite(&site);
    for (int i = 0; i < cameras; ++i) {
        CHANNEL_DB_ITEM channel;
        channel.siteid = int(id);
        channel.seq = i;
        copyDBText(channel.name, QStringLiteral("Camera %1").arg(i + 1));
        g_DBManager.insertChannel(&channel);
    }
    return int(id);
}

// The window started, with the given sites stored and the lists read again; the pollers and the
// receiver are stopped so only the test drives the slots.
struct PanelWindow
{
    explicit PanelWindow(const QVariantMap& keys = allPanelsOn(), int rights = 1023)
        : window(keys, rights), probe(*window.w)
    {
    }
    bool start() { return window.started(); }
    int groupId() { return probe.groups().isEmpty() ? -1 : probe.groups()[0]->id; }
    void reload()
    {
        QMetaObject::invokeMethod(window.w.get(), "slotAfterSiteDialog", Qt::DirectConnection);
        probe.event().stop();
        probe.statusThread().requestStop();
        probe.statusThread().destroy();
    }
    SITE_DB_ITEM* site(int id)
    {
        for (GROUP_DB_ITEM* g : probe.groups())
            for (SITE_DB_ITEM* s : g->sites)
                if (s->id == id)
                    return s;
        return nullptr;
    }
    template <typename... Args> void call(const char* slot, Args... args)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.w.get(), slot, Qt::DirectConnection, args...))
            << slot;
    }
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe;
};

// Whether the icons of a status cell are shown.
bool cellShown(QTableWidget* table, int row, int column)
{
    QWidget* content =
        table->cellWidget(row, column)
            ->findChild<QWidget*>(StatusPanel::kContentName, Qt::FindDirectChildrenOnly);
    return content && !content->isHidden();
}

QString pictureOf(const QLabel* label)
{
    return label ? label->property("picture").toString() : QStringLiteral("<no label>");
}

TEST(KelvoStatusPanel, RowsShowCamerasRelaysDisksAndClockOfEachSite)
{
    PanelWindow p;
    ASSERT_TRUE(p.start());
    const int first = storeSite(p.groupId(), "Four cameras", 3, 4, 20);
    const int second = storeSite(p.groupId(), "Nine cameras", 3, 9, 2, "AA:BB:CC:DD:EE:FF");
    p.reload();

    QTableWidget* table = p.probe.ui().twStatus;
    ASSERT_EQ(table->rowCount(), 2);
    SITE_DB_ITEM* site = p.site(first);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->statusRow, 0);
    EXPECT_EQ(p.site(second)->statusRow, 1);

    ASSERT_EQ(site->channels.size(), 4);
    for (int j = 0; j < 4; ++j) {
        const QString path = QString(":/Kelvo/images/cam/icon_cam%1.png").arg(j + 1);
        EXPECT_EQ(pictureOf(site->channels[j]->statusLabel), path);
        EXPECT_FALSE(QPixmap(path).isNull()) << qPrintable(path);
    }
    EXPECT_EQ(table->cellWidget(0, 2)->findChildren<QLabel*>().size(), 4);
    // Twenty relays: the row has room for sixteen.
    EXPECT_EQ(table->cellWidget(0, 3)->findChildren<QLabel*>().size(), 16);
    for (QLabel* relay : site->relayLabels) {
        EXPECT_EQ(pictureOf(relay), statuspictures::kRelayOff);
        EXPECT_FALSE(relay->pixmap(Qt::ReturnByValue).isNull());
    }
    EXPECT_EQ(table->cellWidget(0, 5)->findChildren<QLabel*>().size(), 16);
    for (QLabel* disk : site->diskLabels)
        EXPECT_EQ(pictureOf(disk), statuspictures::kDiskOff);
    EXPECT_EQ(pictureOf(site->recordLabel), statuspictures::kRecording);
    ASSERT_NE(site->timeLabel, nullptr);
    EXPECT_EQ(site->timeLabel->text(), "00/00/0000 00:00:00");
    EXPECT_EQ(table->cellWidget(1, 1)->findChild<QLabel*>()->text(), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(p.probe.ui().cbEvtSiteName->count(), 3);
    EXPECT_EQ(p.probe.ui().cbSysSiteName->itemText(2), "Nine cameras");

    // The page as an operator sees it, kept for a look after the run.
    p.probe.ui().tabBottom->setCurrentIndex(0);
    p.window.w->resize(1280, 900);
    p.window.w->show();
    runEventsFor(200);
    const QString folder = QDir(qEnvironmentVariable("ZUX2_BINARY_DIR", ".")).filePath("artifacts");
    QDir().mkpath(folder);
    EXPECT_TRUE(p.probe.ui().tabBottom->grab().save(folder + "/status_page.png"));
}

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
    for (const auto& c : cases) {
        QVariantMap keys = allPanelsOn();
        keys["REFRESH_STATUS"] = c.refresh;
        PanelWindow p(keys);
        ASSERT_TRUE(p.start());
        const int id = storeSite(p.groupId(), "Relays", 3, 1, 20);
        p.reload();
        SITE_DB_ITEM* site = p.site(id);
        ASSERT_NE(site, nullptr);
        site->relayStatus = c.mask;
        p.call("slotRefreshRelay", Q_ARG(int, id));
        for (int i = 0; i < 16; ++i) {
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
        p.call("slotCheckDiskInfo", Q_ARG(int, id), Q_ARG(int, r.total), Q_ARG(int, r.inUse),
               Q_ARG(QString, "ok"), Q_ARG(QString, "40"), Q_ARG(QString, "0"));
        const int shown = std::max(0, std::min(r.total, 16));
        for (int i = 0; i < 16; ++i) {
            QLabel* disk = site->diskLabels[i];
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
    const int harlo = storeSite(p.groupId(), "Clock", 3, 1, 1);
    p.reload();
    SITE_DB_ITEM* site = p.site(harlo);
    ASSERT_NE(site, nullptr);

    p.call("slotArriveSystime", Q_ARG(int, harlo), Q_ARG(QString, "03/01/2015 09:30:05"));
    EXPECT_EQ(site->timeLabel->text(), "03/01/2015 09:30:05");
    p.call("slotArriveSystime", Q_ARG(int, harlo), Q_ARG(QString, QString()));
    EXPECT_EQ(site->timeLabel->text(), "03/01/2015 09:30:05");
    EXPECT_EQ(site->powerOnTime, "");

    site->systemTime = "12/31/2020 23:59:59";
    p.call("slotRefreshSystemTime", Q_ARG(int, harlo));
    EXPECT_EQ(site->timeLabel->text(), "12/31/2020 23:59:59");

    p.call("slotArriveSystemInfo", Q_ARG(int, harlo), Q_ARG(QString, ""), Q_ARG(QString, ""),
           Q_ARG(QString, "fail"), Q_ARG(QString, "yes"));
    EXPECT_EQ(site->fanStatus, "power fan - fail");
    EXPECT_EQ(site->diskStatus, "yes");
    p.call("slotArriveSystemInfo", Q_ARG(int, harlo), Q_ARG(QString, "ok"), Q_ARG(QString, "bad"),
           Q_ARG(QString, ""), Q_ARG(QString, "no"));
    EXPECT_EQ(site->fanStatus, "cpu fan - oksystem fan - bad");

    p.call("slotArriveConnectedAudioInfo", Q_ARG(int, harlo), Q_ARG(int, 3));
    EXPECT_EQ(site->audioChannel, 3);
}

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

TEST(KelvoStatusPanel, ALostHarloSiteInTheFocusedCellIsClosedAndAZubraSiteIsNot)
{
    for (int group : {0, 4}) {
        PanelWindow p;
        ASSERT_TRUE(p.start());
        const int id = storeSite(p.groupId(), "Lost, one", group, 4, 1);
        p.reload();
        CDisplayFrame* live = p.probe.currentFrame();
        ASSERT_NE(live, nullptr);
        walltest::CSiteFarm farm;
        live->setSiteFactory(farm.Factory());
        live->connectSite(id, -1);
        ASSERT_TRUE(live->isConnected());
        ASSERT_EQ(live->getFocusedSiteId(), id);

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
            EXPECT_EQ(boxes.boxes[0], "Information: Lost, one, This site cannot be connected.");
            EXPECT_NE(live->getFocusedSiteId(), id);
            EXPECT_EQ(farm.Alive(), 0);
        } else {
            runEventsFor(100);
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(live->getFocusedSiteId(), id);
        }
        // Reachable again: the row comes back whole.
        p.call("slotCheckSiteConnectableStatus", Q_ARG(int, id), Q_ARG(bool, true));
        EXPECT_TRUE(table->cellWidget(site->statusRow, 0)->isEnabled());
        for (int column = 2; column < 7; ++column)
            EXPECT_TRUE(cellShown(table, site->statusRow, column)) << column;
        live->disconnectAll();
        live->releaseAllSites();
    }
}

// Rows of a table of the window's database, read with the sqlite3 program.
int countRows(const QString& sql)
{
    QByteArray out;
    const QString db = QString::fromUtf8(getDatabasePath(QDir::homePath(), "admin"));
    if (zux2test::runProgram("sqlite3", {db, sql}, &out) != 0)
        return -1;
    return out.trimmed().toInt();
}

TEST(KelvoStatusPanel, ADeviceChangeRemovesTheSiteOnlyWhenTheOperatorAgrees)
{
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
        p.call("slotDeviceChangeErr", Q_ARG(int, id));
        EXPECT_EQ(no.boxes.size(), 2u);
    }

    // While the question waits, the pollers run and the same report comes again.
    QMetaObject::invokeMethod(p.window.w.get(), "slotAfterSiteDialog", Qt::DirectConnection);
    int asked = 0;
    QTimer repeat;
    QObject::connect(&repeat, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() && ++asked < 3)
            QMetaObject::invokeMethod(p.window.w.get(), "slotDeviceChangeErr", Qt::DirectConnection,
                                      Q_ARG(int, id));
    });
    repeat.start(5);
    walltest::CBoxWatcher yes;
    p.call("slotDeviceChangeErr", Q_ARG(int, id));
    repeat.stop();
    EXPECT_EQ(yes.boxes.size(), 1u) << "a repeat report asked again while the box was open";
    EXPECT_EQ(p.site(id), nullptr);
    EXPECT_NE(p.site(kept), nullptr);
    EXPECT_EQ(countRows(siteRows), 0);
    EXPECT_EQ(countRows(channelRows), 0);
    EXPECT_EQ(p.probe.ui().twStatus->rowCount(), 1);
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
        copyDBText(site->channels[1]->name, QStringLiteral("Gate"));
        p.call("slotRefreshChannelInfo", Q_ARG(int, id));
        CHANNEL_DB_ITEM stored;
        ASSERT_TRUE(g_DBManager.selectChannel(site->channels[1]->id, &stored));
        EXPECT_EQ(QString::fromUtf8(stored.name), camInfo ? "Gate" : "Camera 2");
        EXPECT_EQ(site->channels[1]->treeItem->text(0), camInfo ? "[02] Gate" : "[02] Camera 2");
    }
}

} // namespace
