// The main window end to end with the Harlo simulator on 127.0.0.1: the real Harlo sites of the
// program, started by the window itself, with a counting screen manager in every frame.

#include "KelvoViewSupport.h"

#include "dialogs/sites/DlgEmap.h"
#include "dialogs/sites/KelvoEmapButton.h"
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
