// Playback end to end: the real window offscreen with two Harlo simulators on 127.0.0.1, one
// site each in the playback frame (MULTISITES on). A day picked on the calendar shows the first
// recorder's marks; a timetable click sends both recorders a go-to; the cursors and the time
// field follow the play time; pause, speed and a step reach both recorders.

#include "support/EventLoopWait.h"
#include "KelvoProbe.h"
#include "PlaybackWindowSupport.h"

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "device/HarloProtocol.h"
#include "sitetree/SiteTree.h"
#include "sim/SimulatorProcess.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"
#include "videowall/WallTestSupport.h"

#include <QJsonDocument>
#include <QMouseEvent>
#include <QTextCharFormat>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <functional>

namespace {

using zux2test::CSimulatorProcess;
using zux2test::requests;

// Generous: a loaded two-core machine connects and decodes slowly.
constexpr int kBoundMs = 60000;

bool waitEvents(const std::function<bool()>& done)
{
    return walltest::waitUntil(done, kBoundMs);
}

// How many playback controls of a kind (and, for a go-to, to that device time) a recorder got.
int controls(const CSimulatorProcess& sim, int control, qint64 time = -1)
{
    int n = 0;
    for (const QJsonObject& r : requests(sim.log(), "ReqPBControl"))
        n += r["control"].toInt() == control &&
             (time < 0 || static_cast<qint64>(r["time"].toDouble()) == time);
    return n;
}

QTreeWidgetItem* itemOfSite(QTreeWidget* tree, int siteId)
{
    QList<QTreeWidgetItem*> pending;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        pending << tree->topLevelItem(i);
    while (!pending.isEmpty()) {
        QTreeWidgetItem* item = pending.takeFirst();
        const SITE_DB_ITEM* site = SiteTree::siteOf(item);
        if (site && site->id == siteId)
            return item;
        for (int i = 0; i < item->childCount(); ++i)
            pending << item->child(i);
    }
    return nullptr;
}

class KelvoPlaybackHarlo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The first recorder's day map and calendar carry every kind of mark.
        const char* marked = R"({
            "timetable": {"width": 16, "marks": [[0, 0, 59, 4], [1, 600, 719, 8], [2, 700, 710, 1]]},
            "calendar": {"width": 16, "marks": [[0, 3, 15, 10, 4], [1, 3, 16, 5, 8],
                                                [2, 3, 17, 0, 1], [3, 3, 18, 0, 32]]}
        })";
        ASSERT_TRUE(simA.start(CSimulatorProcess::harloScript(),
                               QJsonDocument::fromJson(marked).object(),
                               zux2test::fixturePath("cif_25fps")))
            << simA.error().toStdString();
        ASSERT_TRUE(simB.start(CSimulatorProcess::harloScript(), QJsonObject(),
                               zux2test::fixturePath("cif_25fps")))
            << simB.error().toStdString();

        mainwindowtest::writePlaybackSettings(true);
        {
            g_Configuration = CConfiguration();
            auto first = std::make_unique<Kelvo>(); // makes the database and its group
            KelvoProbe probe(*first);
            ASSERT_FALSE(probe.groups().isEmpty());
            int* ids[] = {&siteA, &siteB};
            const int ports[] = {simA.port(), simB.port()};
            for (int i = 0; i < 2; ++i) {
                SITE_DB_ITEM site;
                site.group_id = probe.groups()[0]->id;
                site.modelgroup = 0;
                site.totalcamera = 4;
                site.port = ports[i];
                copyDBText(site.name, QStringLiteral("Depot %1").arg(i));
                copyDBText(site.ip, QStringLiteral("127.0.0.1"));
                copyDBText(site.userid, QStringLiteral("admin"));
                copyDBText(site.password, QStringLiteral("1234"));
                *ids[i] = static_cast<int>(g_DBManager.insertSite(&site));
            }
            first.reset();
            g_DBManager.close();
        }
        g_Configuration = CConfiguration();
        w = std::make_unique<Kelvo>();
        probe = std::make_unique<KelvoProbe>(*w);
        ASSERT_TRUE(g_Configuration.multiSites);
    }
    void TearDown() override
    {
        probe.reset();
        if (w && w->isVisible())
            w->close();
        w.reset();
        g_DBManager.close();
        simA.stop();
        simB.stop();
    }
    Ui::KelvoClass& ui() { return probe->ui(); }

    zux2test::CTempHome home;
    CSimulatorProcess simA;
    CSimulatorProcess simB;
    int siteA = 0;
    int siteB = 0;
    std::unique_ptr<Kelvo> w;
    std::unique_ptr<KelvoProbe> probe;
};

TEST_F(KelvoPlaybackHarlo, CalendarTimetableAndPlayControlsReachBothRecorders)
{
    QTreeWidget* tree = ui().siteListWidget;
    tree->setCurrentItem(itemOfSite(tree, siteA));
    ASSERT_NE(tree->currentItem(), nullptr);
    ui().twDisplay->setCurrentIndex(1); // the playback tab connects the selected site
    CDisplayFrame* frame = probe->currentFrame();
    ASSERT_EQ(frame, probe->frames().value(1));
    ASSERT_EQ(frame->siteCount(), 1);
    // The second recorder goes into the cells after the first one's, as an operator would
    // focus an empty cell before connecting it.
    frame->renderThread()->setFocus(4);
    tree->setCurrentItem(itemOfSite(tree, siteB));
    emit w->signalPlayPB();
    ASSERT_EQ(frame->siteCount(), 2);
    frame->setTimeGotoPause(std::chrono::milliseconds(0));
    auto loggedIn = [](const CSimulatorProcess& sim) {
        return sim.waitFor(
            [](const auto& log) { return zux2test::countRequests(log, "ReqStream") > 0; },
            kBoundMs);
    };
    ASSERT_TRUE(loggedIn(simA));
    ASSERT_TRUE(loggedIn(simB));

    // A day on the calendar: the first recorder's marks reach the grid and the calendar.
    ui().cwTtCalendar->setSelectedDate(QDate(2014, 3, 15));
    ASSERT_EQ(ui().cwTtCalendar->monthShown(), 3);
    TIMETABLEDATA* map = ui().saTimeTable->timetable();
    EXPECT_TRUE(waitEvents([&] { return map->minutes[0][0] == 4 && map->minutes[600][1] == 8; }))
        << "the day map never reached the grid";
    EXPECT_EQ(map->minutes[705][2], 1);
    EXPECT_EQ(map->minutes[720][1], 0);
    auto colour = [&](int day) {
        return ui().cwTtCalendar->dateTextFormat(QDate(2014, 3, day)).foreground().color();
    };
    EXPECT_TRUE(waitEvents([&] { return colour(15) == QColor(Qt::green); }))
        << "the calendar never took the recorder's marks";
    EXPECT_EQ(colour(16), QColor(Qt::red));
    EXPECT_EQ(colour(17), QColor(Qt::yellow));
    EXPECT_EQ(colour(18), QColor(Qt::lightGray));
    EXPECT_EQ(colour(20), QColor(Qt::lightGray));

    // A click on the timetable: both recorders go to that minute of the day.
    TimetableWidget* grid = ui().saTimeTable;
    const int x = static_cast<int>(grid->gridLeft() + (800 + 0.5f) * grid->gridWidth() / 1440);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(grid, &press);
    QApplication::sendEvent(grid, &release);
    const int minute = grid->indicatorMinute();
    ASSERT_NEAR(minute, 800, 2);
    std::int64_t seconds = 0;
    ASSERT_TRUE(
        Harlo::DateTimeToDeviceSeconds(20140315, minute / 60 * 10000 + minute % 60 * 100, seconds));
    for (CSimulatorProcess* sim : {&simA, &simB})
        EXPECT_TRUE(waitEvents([&] { return controls(*sim, Harlo::kGotoTime, seconds) > 0; }))
            << "a recorder got no go-to to " << seconds;

    // The one-second timer brings both cursors and the time field to the play time.
    const QString stamp = QString::asprintf("03/15/2014 %02d:%02d", minute / 60, minute % 60);
    EXPECT_TRUE(waitEvents([&] {
        return ui().leTimetableCurrentTs->text().startsWith(stamp) &&
               grid->indicatorMinute() == minute &&
               ui().timetableTitleWidget->indicatorMinute() == minute;
    })) << "time field "
        << ui().leTimetableCurrentTs->text().toStdString();
    EXPECT_EQ(grid->indicatorDate(), 20140315);

    // Pause, speed and a step reach both recorders.
    const int pausesA = controls(simA, Harlo::kPause), pausesB = controls(simB, Harlo::kPause);
    ui().tbPBPause->click();
    const int playsA = controls(simA, Harlo::kPlayAtSpeed);
    const int playsB = controls(simB, Harlo::kPlayAtSpeed);
    ui().hsPBSpeed->setValue(10);
    const int stepsA = controls(simA, Harlo::kStepFrame);
    const int stepsB = controls(simB, Harlo::kStepFrame);
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "slotPBFFStep"));
    EXPECT_TRUE(waitEvents([&] {
        return controls(simA, Harlo::kPause) > pausesA && controls(simB, Harlo::kPause) > pausesB;
    })) << "pause";
    EXPECT_TRUE(waitEvents([&] {
        return controls(simA, Harlo::kPlayAtSpeed) > playsA &&
               controls(simB, Harlo::kPlayAtSpeed) > playsB;
    })) << "speed";
    EXPECT_TRUE(waitEvents([&] {
        return controls(simA, Harlo::kStepFrame) > stepsA &&
               controls(simB, Harlo::kStepFrame) > stepsB;
    })) << "step";

    // Reverse play, then the first recording: both recorders again.
    const int reverseA = controls(simA, Harlo::kPlayAtSpeed);
    const int reverseB = controls(simB, Harlo::kPlayAtSpeed);
    ui().tbPBRW->click();
    EXPECT_TRUE(waitEvents([&] {
        return controls(simA, Harlo::kPlayAtSpeed) > reverseA &&
               controls(simB, Harlo::kPlayAtSpeed) > reverseB;
    })) << "reverse";
    ui().tbPBFirst->click();
    const qint64 firstRecord = 1388534400; // the simulators' oldest recording
    for (CSimulatorProcess* sim : {&simA, &simB})
        EXPECT_TRUE(waitEvents([&] { return controls(*sim, Harlo::kGotoTime, firstRecord) > 0; }))
            << "first recording";
}

} // namespace
