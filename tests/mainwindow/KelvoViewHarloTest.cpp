// The main window end to end with the Harlo simulator on 127.0.0.1: the real Harlo sites of the
// program, started by the window itself, with a counting screen manager in every frame.

#include "KelvoViewSupport.h"

#include "sim/SimulatorProcess.h"

#include <QJsonObject>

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
