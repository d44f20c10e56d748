// The window's PTZ, relay and remote-recording controls end to end, offscreen: a real Harlo site
// from the simulator on 127.0.0.1 steered and switched from the real buttons, and a Pinetron
// recorder's control page served by Apache httpd behind Digest login.

#include "KelvoViewSupport.h"

#include "app/ModalBoxes.h"
#include "sitetree/SiteTree.h"
#include "media/IScreenManager.h"
#include "monitoring/PinetronCgiServer.h"
#include "sim/SimulatorProcess.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QToolBox>

#include <gtest/gtest.h>

using namespace viewtest;
using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;
using zux2test::CPinetronCgiServer;
using zux2test::CSimulatorProcess;

namespace {

// Generous: a loaded two-core machine decodes slowly.
constexpr int kBoundMs = 60000;

// Pumps events until the condition holds or kBoundMs passes. It returns false on timeout, so an
// ASSERT_TRUE around it fails rather than hanging.
bool waitUntil(const std::function<bool()>& done)
{
    return runEventsUntil(done, kBoundMs);
}

// Reads the simulator's log afresh on each call and returns the requests of that command in log
// order, so each call is a snapshot that later requests do not change.
std::vector<QJsonObject> requestsOf(const CSimulatorProcess& sim, const char* cmd)
{
    return zux2test::requests(sim.log(), QString::fromLatin1(cmd));
}

// Runs the Harlo script with the given scenario and the cif_25fps fixture. On false, sim.error()
// carries the reason the tests print.
bool startHarlo(CSimulatorProcess& sim, const QJsonObject& scenario)
{
    return sim.start(CSimulatorProcess::harloScript(), scenario,
                     zux2test::fixturePath("cif_25fps"));
}

// A four-camera Harlo site on the simulator's port, in its own group; its row id.
int seedHarlo(int port)
{
    CSeed seed;
    SiteSpec spec{"Depot Harlo", 0, 4, 4};
    spec.port = port;
    // The returned row id is how the tests find the site again in the window's group list.
    return seed.site(seed.group("Depot"), spec);
}

CELLINFO* focusedCell(CDisplayFrame* frame)
{
    // Matches the screen manager's focus against each cell's screenId, returning null when no cell
    // shows that screen.
    const int focus = frame->screenManager()->GetFocus();
    for (CELLINFO* cell : *frame->cells())
        if (cell->screenId == focus)
            return cell;
    return nullptr;
}

struct RenderFactory
{
    // Makes every render thread the window creates a CViewRenderThread sharing one log. The lambda
    // holds the log's shared_ptr, so the log lives as long as the factory is installed.
    RenderFactory()
    {
        auto log = std::make_shared<walltest::WallManagerLog>();
        Kelvo::renderThreadFactory = [log] { return std::make_unique<CViewRenderThread>(log); };
    }
    // Clears the static hook so later tests do not inherit a factory whose owner has gone.
    ~RenderFactory() { Kelvo::renderThreadFactory = nullptr; }
};

} // namespace

TEST(KelvoPtzSim, TheRealButtonsSteerAHarloCameraAndSwitchItsRelays)
{
    // Declared first so it is destroyed last, after the window, the factory and the simulator that
    // use it.
    zux2test::CTempHome home;
    CSimulatorProcess sim;
    ASSERT_TRUE(startHarlo(sim, QJsonObject())) << sim.error().toStdString();
    const int harlo = seedHarlo(sim.port());
    // Installed before Window is built so the window's render threads come from it, and removed
    // only after the window is destroyed.
    RenderFactory render;
    Window window({{"LAYOUT", 4}});
    KelvoProbe probe(*window.w);
    CDisplayFrame* live = probe.frames().value(0);
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(window.started());
    auto& u = probe.ui();

    // The recorder's first camera steers, as its status tells; the connect hands that on.
    SITE_DB_ITEM* site = SiteTree::findSite(probe.groups(), harlo);
    ASSERT_NE(site, nullptr);
    // Bit 0 marks the recorder's first camera as PTZ. It is set before the connect because the
    // connect copies the site's mask into the cells.
    site->ptzMask = 0x1;
    // Focusing before the connect keeps focusedCell on screen 0 throughout the test.
    live->screenManager()->SetFocus(0);
    live->connectSite(harlo, -1);
    // The connect is asynchronous, so the test waits until the focused cell has its site and has
    // taken ptzEnabled from the mask.
    ASSERT_TRUE(waitUntil([&] {
        const CELLINFO* cell = focusedCell(live);
        return cell && cell->site && cell->ptzEnabled;
    }));
    // Shown so QTest's mouse events land on visible, laid-out buttons.
    window.w->show();
    u.tbControl->setCurrentWidget(u.pagePTZ);
    u.cbPTZSpeed->setCurrentIndex(0);
    // The click turns PTZ mode on for the focused cell, which enables the direction buttons
    // checked next.
    QTest::mouseClick(u.tbPTZEnable, Qt::LeftButton);
    ASSERT_TRUE(live->isPTZMode());
    ASSERT_TRUE(u.tbPTZRU->isEnabled());
    const int channel = focusedCell(live)->channel;

    // Press and release are sent separately. The press asks for a move (opcode 2) and the release
    // for a stop (opcode 1), so waiting until the last request is opcode 1 shows that the release
    // arrived.
    QTest::mousePress(u.tbPTZRU, Qt::LeftButton);
    QTest::mouseRelease(u.tbPTZRU, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        const auto ptz = requestsOf(sim, "ReqPTZControl");
        return !ptz.empty() && ptz.back().value("opcode").toInt() == 1;
    })) << "the stop reached the recorder";
    const auto ptz = requestsOf(sim, "ReqPTZControl");
    // At least two rather than exactly two leaves room for repeats sent while the button is held.
    ASSERT_GE(ptz.size(), 2u);
    const QJsonObject& start = ptz.front();
    EXPECT_EQ(start.value("opcode").toInt(), 2) << "a move";
    EXPECT_EQ(start.value("pan").toInt(), 1) << "to the right";
    EXPECT_EQ(start.value("tilt").toInt(), 1) << "and up";
    // Every request, move or stop, carries the focused cell's channel.
    for (const QJsonObject& r : ptz)
        EXPECT_EQ(r.value("channel").toInt(), channel);

    // Relay 2 on, then off.
    u.tbControl->setCurrentWidget(u.pageAlarm);
    // Button ids start at zero, so id 1 is relay 2, which the requests report as relay 1.
    QAbstractButton* on2 = u.btnGroupRelayOn->button(1);
    QAbstractButton* off2 = u.btnGroupRelayOff->button(1);
    ASSERT_TRUE(on2->isEnabled());
    QTest::mouseClick(on2, Qt::LeftButton);
    QTest::mouseClick(off2, Qt::LeftButton);
    // The test waits for two requests, then insists on exactly two, so an extra relay request
    // fails it.
    ASSERT_TRUE(waitUntil([&] { return requestsOf(sim, "ReqRelayControl").size() >= 2; }));
    const auto relays = requestsOf(sim, "ReqRelayControl");
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[0].value("relay").toInt(), 1);
    EXPECT_EQ(relays[0].value("state").toInt(), 1);
    EXPECT_EQ(relays[1].value("relay").toInt(), 1);
    EXPECT_EQ(relays[1].value("state").toInt(), 0);
    window.w->close();
}

// A Harlo recorder's status reports no PTZ mask: its PTZ cameras are known from the frames alone,
// and that is enough for the PTZ buttons to steer them.
TEST(KelvoPtzSim, AHarloCameraKnownFromItsFramesSteersWithoutAStatusMask)
{
    zux2test::CTempHome home;
    CSimulatorProcess sim;
    QJsonObject scenario;
    // The scenario makes the simulator's frames mark channels 0 and 2 as PTZ, while the status
    // carries no mask.
    scenario.insert("ptz_channels", QJsonArray{0, 2});
    ASSERT_TRUE(startHarlo(sim, scenario)) << sim.error().toStdString();
    const int harlo = seedHarlo(sim.port());
    RenderFactory render;
    Window window({{"LAYOUT", 4}});
    KelvoProbe probe(*window.w);
    CDisplayFrame* live = probe.frames().value(0);
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(window.started());
    auto& u = probe.ui();
    window.w->show();
    u.tbControl->setCurrentWidget(u.pagePTZ);
    u.cbPTZSpeed->setCurrentIndex(0);

    struct Case
    {
        int screen;
        bool steers;
    };
    // Connected once for both cases. The site's mask is left empty, so every cell's ptzEnabled
    // stays false and only the frames can set ptz.
    live->connectSite(harlo, -1);
    // Screen 2 expects ptz 1 and steering; screen 1 expects ptz 0 and no command at all.
    for (const Case c : {Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(c.screen);
        live->screenManager()->SetFocus(c.screen);
        CELLINFO* cell = focusedCell(live);
        ASSERT_NE(cell, nullptr);
        // The connect handed the site's mask (none) to the cells; the frames tell the rest.
        ASSERT_TRUE(waitUntil(
            [&] { return cell->site && !cell->ptzEnabled && cell->ptz == (c.steers ? 1 : 0); }));
        if (!c.steers) {
            // The wait above succeeds at once for ptz 0, so 1.5 s of frames are run to show that
            // the bit stays clear.
            runEventsFor(1500); // frames without the PTZ bit keep it clear
            ASSERT_EQ(cell->ptz.load(), 0);
        }

        // Requests accumulate across cases, so only those after this count belong to this case.
        const size_t before = requestsOf(sim, "ReqPTZControl").size();
        // PTZ mode is reset so that the click below turns it on, and does so only where the
        // focused cell can steer.
        live->setPTZMode(false);
        QTest::mouseClick(u.tbPTZEnable, Qt::LeftButton);
        EXPECT_EQ(live->isPTZMode(), c.steers);
        QTest::mousePress(u.tbPTZUP, Qt::LeftButton);
        QTest::mouseRelease(u.tbPTZUP, Qt::LeftButton);
        if (!c.steers) {
            // Gives any stray request time to reach the simulator before the count is compared.
            runEventsFor(1500);
            EXPECT_EQ(requestsOf(sim, "ReqPTZControl").size(), before);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] {
            const auto ptz = requestsOf(sim, "ReqPTZControl");
            return ptz.size() >= before + 2 && ptz.back().value("opcode").toInt() == 1;
        })) << "the move and its stop reached the recorder";
        const auto ptz = requestsOf(sim, "ReqPTZControl");
        // The first request after the baseline is the press's move; tilt 1 is the Up button.
        EXPECT_EQ(ptz[before].value("opcode").toInt(), 2) << "a move";
        EXPECT_EQ(ptz[before].value("tilt").toInt(), 1) << "up";
        for (size_t i = before; i < ptz.size(); ++i)
            EXPECT_EQ(ptz[i].value("channel").toInt(), cell->channel);
    }
    window.w->close();
}

TEST(KelvoPtzSim, RecordOnReachesAPinetronControlPageAndNothingLeavesForAHarloSite)
{
    zux2test::CTempHome home;
    CPinetronCgiServer apache;
    // The server fills reason() when it cannot serve; the test is then skipped rather than failed.
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    const int port = apache.server().port();
    int pinetron = 0;
    {
        CSeed seed;
        const int group = seed.group("Depot");
        // Both sites point at the Apache port. The Pinetron site (family 1) is expected to reach
        // it, and the Harlo one (family 0) to send nothing there.
        SiteSpec p{"Depot Pinetron", 1, 4, 4};
        p.port = port;
        pinetron = seed.site(group, p);
        SiteSpec h{"Depot Harlo", 0, 4, 4};
        h.port = port;
        seed.site(group, h);
    }
    RenderFactory render;
    Window window;
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    SITE_DB_ITEM* site = SiteTree::findSite(probe.groups(), pinetron);
    ASSERT_NE(site, nullptr);
    // The Pinetron server's credentials are written into the site's database item so the Digest
    // login can succeed.
    copyDBText(site->userid, QString::fromLatin1(CPinetronCgiServer::kUser));
    copyDBText(site->password, QString::fromLatin1(CPinetronCgiServer::kPassword));
    auto& u = probe.ui();
    QAction* recordOn = probe.contextAction("actionRecordOn");
    const QString path = QStringLiteral("/control.cgi?Cmd=RecordStart");

    {
        // Answers the window's message boxes and records their titles and texts for the checks
        // below.
        CModalAnswer boxes;
        // Page 0 shows the site tree, whose current item the Record On action reads.
        u.tbDeviceList->setCurrentIndex(0);
        u.siteListWidget->setCurrentItem(siteItem(u.siteListWidget, "Depot Pinetron"));
        recordOn->trigger();
        ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.titles, QStringList{"Control Infomation"});
        EXPECT_EQ(boxes.texts, QStringList{"Recording started"});
        // Digest login normally sees an unauthenticated request challenged before the authorized
        // one, hence at least two GETs of the page.
        ASSERT_GE(apache.server().countLogged(path, 2), 2);
        // An access-log line naming the user with status 200 shows that an authenticated request
        // succeeded.
        const QString line = QString("%1 GET %2 HTTP/1.1 200").arg(CPinetronCgiServer::kUser, path);
        EXPECT_TRUE(apache.server().logged(path).contains(line))
            << apache.server().logged(path).join("\n").toStdString();
    }
    {
        // Counted before the Harlo attempt so that any new GET of the page would show.
        const int before = apache.server().logged(path).size();
        CModalAnswer boxes;
        u.siteListWidget->setCurrentItem(siteItem(u.siteListWidget, "Depot Harlo"));
        recordOn->trigger();
        // No control object is made for a Harlo site, which is why nothing leaves.
        EXPECT_EQ(probe.controlManager().control(), nullptr);
        // Runs events for 1.5 s so that any late box or request would be caught by the checks
        // after it.
        runEventsFor(1500);
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_EQ(apache.server().logged(path).size(), before);
    }
}
