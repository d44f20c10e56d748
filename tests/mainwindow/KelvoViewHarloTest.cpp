// The main window end to end with the Harlo simulator on 127.0.0.1: the real Harlo sites of the
// program, started by the window itself, with a counting screen manager in every frame.

#include "KelvoViewSupport.h"

#include "dialogs/sites/DlgEmap.h"
#include "dialogs/sites/KelvoEmapButton.h"
#include "media/Screen.h"
#include "media/ScreenManager.h"
#include "sim/SimulatorProcess.h"

#include <QJsonObject>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <map>

using namespace viewtest;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;
using zux2test::countRequests;
using zux2test::CSimulatorProcess;

namespace {

// Generous: a loaded two-core machine decodes slowly.
constexpr int kBoundMs = 60000;

std::map<int, int> pictures(CDisplayFrame* frame)
{
    auto* manager = dynamic_cast<CFakeScreenManager*>(frame->screenManager());
    return manager ? manager->PictureCounts() : std::map<int, int>();
}

bool waitUntil(const std::function<bool()>& done)
{
    return mainwindowtest::runEventsUntil(done, kBoundMs);
}

} // namespace

TEST(KelvoViewHarlo, TheFirstSitePlaysAfterStartUpAndTheTreeClicksSteerIt)
{
    zux2test::CTempHome home;
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), QJsonObject(),
                          zux2test::fixturePath("cif_25fps")))
        << sim.error().toStdString();
    {
        CSeed seed;
        SiteSpec spec{"Depot Harlo", 0, 4};
        spec.port = sim.port();
        seed.site(seed.group("Depot"), spec);
    }
    auto log = std::make_shared<walltest::WallManagerLog>();
    Kelvo::renderThreadFactory = [log] { return std::make_unique<CViewRenderThread>(log); };
    {
        Window window({{"AUTOCONNECTION", true}});
        KelvoProbe probe(*window.w);
        CDisplayFrame* live = probe.frames().value(0);
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(window.started());

        // Go to live at start-up connected the tree's first site: every cell of it plays.
        EXPECT_TRUE(live->isConnected());
        ASSERT_TRUE(waitUntil([&] {
            auto counts = pictures(live);
            return counts[0] > 0 && counts[1] > 0 && counts[2] > 0 && counts[3] > 0;
        }));
        EXPECT_GT(countRequests(sim.log(), "ReqStream"), 0);
        const auto first = pictures(live);
        ASSERT_TRUE(waitUntil([&] { return pictures(live)[0] > first.at(0) + 5; }))
            << "the pictures keep coming";

        // A second click on the shown site clears the wall.
        QTreeWidget* tree = probe.ui().siteListWidget;
        QTreeWidgetItem* item = siteItem(tree, "Depot Harlo");
        ASSERT_NE(item, nullptr);
        tree->setCurrentItem(item);
        emit tree->itemClicked(item, 0);
        EXPECT_FALSE(live->isConnected());
        EXPECT_EQ(live->siteCount(), 0);
        EXPECT_TRUE(tree->isEnabled());

        // A channel click brings that channel alone into the focused cell.
        ASSERT_EQ(item->childCount(), 4);
        const int streamsBefore = countRequests(sim.log(), "ReqStream");
        QTreeWidgetItem* channel = item->child(2);
        tree->setCurrentItem(channel);
        emit tree->itemClicked(channel, 0);
        EXPECT_TRUE(tree->isEnabled());
        EXPECT_EQ(live->siteCount(), 1);
        const auto cleared = pictures(live);
        ASSERT_TRUE(waitUntil([&] { return pictures(live)[0] > cleared.at(0) + 5; }));
        EXPECT_GT(countRequests(sim.log(), "ReqStream"), streamsBefore);
        const auto now = pictures(live);
        for (int cell = 1; cell < 4; ++cell)
            EXPECT_LE(now.at(cell), cleared.at(cell) + 3) << "cell " << cell << " kept playing";
    }
    Kelvo::renderThreadFactory = nullptr;
}

// After the automatic connection at start, each cell of a 16-channel Harlo site shows its camera
// name from its first picture, also where the cell is too narrow for the whole caption; the
// caption never ends in a separator.
TEST(KelvoViewHarlo, TheCellsCarryTheirNamesFromTheFirstPicture)
{
    zux2test::CTempHome home;
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), QJsonObject(),
                          zux2test::fixturePath("cif_25fps")))
        << sim.error().toStdString();
    constexpr int kCameras = 16;
    {
        CSeed seed;
        SiteSpec spec{"Harlo demo", 0, kCameras};
        spec.port = sim.port();
        const int site = seed.site(seed.group("Demo"), spec);
        for (int i = 0; i < kCameras; ++i) {
            CHANNEL_DB_ITEM channel;
            channel.siteid = site;
            channel.seq = i;
            copyDBText(channel.name, QStringLiteral("CAM %1").arg(i + 1));
            ASSERT_GE(seed.db.insertChannel(&channel), 0);
        }
    }
    Kelvo::renderThreadFactory = nullptr; // the program's own cells draw the captions
    {
        Window window({{"AUTOCONNECTION", true}});
        // The window's first size: sixteen cells leave no room for the whole caption.
        window.w->resize(1145, 803);
        window.w->show();
        KelvoProbe probe(*window.w);
        CDisplayFrame* live = probe.frames().value(0);
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(window.started());
        auto* manager = dynamic_cast<CScreenManager*>(live->screenManager());
        ASSERT_NE(manager, nullptr);

        const auto shown = [&](int cell) {
            const std::shared_ptr<CScreen> screen = manager->Cell(cell);
            return screen ? QString::fromStdString(screen->ShownCaption()) : QString();
        };
        const bool named = waitUntil([&] {
            for (int cell = 0; cell < kCameras; ++cell)
                if (!shown(cell).contains("CAM "))
                    return false;
            return true;
        });
        for (int cell = 0; cell < kCameras; ++cell) {
            const QString number = QStringLiteral("[%1]").arg(cell + 1, 2, 10, QLatin1Char('0'));
            const QString camera = number + QStringLiteral(" CAM %1").arg(cell + 1);
            const QString caption = shown(cell);
            EXPECT_TRUE(caption == camera || caption == camera + " - Harlo demo")
                << qPrintable(caption);
        }
        ASSERT_TRUE(named);
    }
    Kelvo::renderThreadFactory = nullptr;
}

namespace {

// Whether the simulator has sent a video frame of that channel.
bool sentVideoOf(const std::vector<QJsonObject>& log, int channel)
{
    for (const QJsonObject& o : log) {
        if (o.value("kind").toString() == "sent" && o.value("what").toString() == "video" &&
            o.value("channel").toInt() == channel)
            return true;
    }
    return false;
}

} // namespace

// The e-map through the main window: a camera icon of the stored Harlo site opens a live window
// of its channel; opening the e-map again takes the old editor with its live windows away.
TEST(KelvoViewHarlo, AnEmapCameraIconOpensItsChannelAndGoesWithTheEditor)
{
    zux2test::CTempHome home;
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), QJsonObject(),
                          zux2test::fixturePath("cif_25fps")))
        << sim.error().toStdString();
    int siteId = 0;
    {
        CSeed seed;
        SiteSpec spec{"Depot Harlo", 0, 4};
        spec.port = sim.port();
        siteId = seed.site(seed.group("Depot"), spec);
    }
    Window window;
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    probe.ui().actionMap_Editor->trigger();
    QPointer<CDlgEmap> editor = qobject_cast<CDlgEmap*>(probe.emapDialog());
    ASSERT_FALSE(editor.isNull()) << "the e-map is not the editor";
    EXPECT_TRUE(editor->isVisible());
    SITE_DB_ITEM site;
    ASSERT_TRUE(g_DBManager.selectSite(siteId, &site));
    ASSERT_EQ(site.channels.size(), 4);
    editor->slotEditMap();
    editor->slotDrop(siteId, site.channels[2]->id, QPoint(40, 40));
    editor->slotSaveMap();
    editor->slotViewMap();
    ASSERT_EQ(editor->iconButtons().size(), 1);
    KelvoEmapButton* icon = editor->iconButtons()[0];
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(3, 3), icon->mapToGlobal(QPoint(3, 3)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(icon, &press);
    }
    ASSERT_EQ(icon->popups().size(), 1);
    QPointer<CDisplayFrame> live = icon->popups()[0];
    EXPECT_EQ(live->windowTitle(), "Depot Harlo");
    EXPECT_EQ(live->size(), QSize(300, 300));
    EXPECT_EQ(live->siteCount(), 1);
    EXPECT_TRUE(waitUntil([&] { return sentVideoOf(sim.log(), 2); }))
        << "the simulator sent no picture of channel 2";
    EXPECT_FALSE(sentVideoOf(sim.log(), 0)) << "another channel was asked for";
    probe.ui().actionMap_Editor->trigger();
    EXPECT_TRUE(editor.isNull()) << "the old editor stayed";
    EXPECT_TRUE(live.isNull()) << "its live window stayed";
    ASSERT_TRUE(qobject_cast<CDlgEmap*>(probe.emapDialog()));
    EXPECT_EQ(qobject_cast<CDlgEmap*>(probe.emapDialog())->iconButtons().size(), 1);
}
