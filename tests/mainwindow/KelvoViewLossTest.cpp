// The main window end to end with a Harlo and a Pinetron simulator on 127.0.0.1 that are taken
// away (SIGKILL, no goodbye on their sockets) and brought back on their ports, again and again,
// under the live wall, the status pollers and the event receiver: no connection of the program
// is left half-open while the lost sites wait for the operator, the event receiver asks both
// recorders for their events again by itself, and once the sites are connected again the program
// holds as many lasting connections as before.

#include "KelvoViewSupport.h"

#include "monitoring/Event.h"
#include "monitoring/MonitoringLimits.h"
#include "sim/SimulatorProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace viewtest;
using mainwindowtest::Window;
using zux2test::countRequests;
using zux2test::CSimulatorProcess;

namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine connects, decodes and polls slowly.
constexpr int kBoundMs = 60000;
const int kCycles = qEnvironmentVariableIntValue("ZUX2_LOSS_CYCLES") > 0
                        ? qEnvironmentVariableIntValue("ZUX2_LOSS_CYCLES")
                        : 10;

bool waitUntil(const std::function<bool()>& done)
{
    return mainwindowtest::runEventsUntil(done, kBoundMs);
}

// The program's own sockets: every descriptor of this process that is a socket, and those of
// them that are TCP connections in CLOSE_WAIT (the peer has gone, the program never closed).
struct Census
{
    int sockets = 0;
    int closeWait = 0;
    std::map<int, int> byPeerPort; // TCP connections of the program by the peer's port
};

std::string describe(const Census& c)
{
    std::string text = std::to_string(c.sockets) + " sockets;";
    for (const auto& [port, n] : c.byPeerPort)
        text += " port " + std::to_string(port) + ": " + std::to_string(n);
    return text;
}

// One socket of the program: how many descriptors hold it and, for a TCP connection, its state
// and the peer's port.
struct Socket
{
    int descriptors = 0;
    QByteArray state;
    int peerPort = 0;
};

std::map<QByteArray, Socket> socketsByInode()
{
    std::map<QByteArray, Socket> sockets;
    const QDir fds("/proc/self/fd");
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray path = fds.filePath(name).toLocal8Bit();
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QByteArray link(target, static_cast<int>(n));
        if (!link.startsWith("socket:["))
            continue;
        ++sockets[link.mid(8, link.size() - 9)].descriptors;
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the column titles
        while (!file.atEnd()) {
            const QList<QByteArray> f = file.readLine().simplified().split(' ');
            // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
            if (f.size() <= 9)
                continue;
            auto it = sockets.find(f[9]);
            if (it == sockets.end())
                continue;
            it->second.state = f[3];
            const QList<QByteArray> remote = f[2].split(':');
            if (remote.size() == 2)
                it->second.peerPort = remote[1].toInt(nullptr, 16);
        }
    }
    return sockets;
}

Census summarise(const std::map<QByteArray, Socket>& sockets)
{
    Census c;
    for (const auto& entry : sockets) {
        const Socket& s = entry.second;
        c.sockets += s.descriptors;
        if (s.state == "08")
            ++c.closeWait;
        if (s.peerPort > 0)
            ++c.byPeerPort[s.peerPort];
    }
    return c;
}

Census census()
{
    return summarise(socketsByInode());
}

// The lasting sockets: those seen at every look over a few seconds. The pollers' page
// connections come and go within that time (a busy machine stretches them to a second or two).
Census lasting()
{
    std::map<QByteArray, Socket> kept = socketsByInode();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
        const std::map<QByteArray, Socket> now = socketsByInode();
        for (auto it = kept.begin(); it != kept.end();) {
            auto seen = now.find(it->first);
            if (seen == now.end()) {
                it = kept.erase(it);
            } else {
                it->second = seen->second;
                ++it;
            }
        }
    }
    return summarise(kept);
}

// Requests of the Pinetron recorder's status stream, which its event session holds open.
int statusStreams(const std::vector<QJsonObject>& log)
{
    int n = 0;
    for (const zux2test::HttpRequest& r : zux2test::httpRequests(log))
        n += r.line.find(" /status.cgi ") != std::string::npos;
    return n;
}

std::map<int, int> pictures(CDisplayFrame* frame)
{
    auto* manager = dynamic_cast<CFakeScreenManager*>(frame->screenManager());
    return manager ? manager->PictureCounts() : std::map<int, int>();
}

// Every one of the cells got more pictures than it had at `since`.
bool allCellsPlay(CDisplayFrame* frame, const std::map<int, int>& since, int cells)
{
    auto now = pictures(frame);
    for (int cell = 0; cell < cells; ++cell) {
        auto before = since.find(cell);
        if (now[cell] <= (before == since.end() ? 0 : before->second))
            return false;
    }
    return true;
}

} // namespace

TEST(KelvoViewLoss, LostRecordersLeaveNoHalfOpenConnectionAndTheSocketsComeBackToTheirCount)
{
    zux2test::CTempHome home;
    CSimulatorProcess harlo;
    CSimulatorProcess pinetron;
    const QJsonObject quiet{{"audio", false}};
    ASSERT_TRUE(
        harlo.start(CSimulatorProcess::harloScript(), quiet, zux2test::fixturePath("cif_25fps")))
        << harlo.error().toStdString();
    ASSERT_TRUE(pinetron.start(CSimulatorProcess::pinetronScript(), QJsonObject(),
                               zux2test::fixturePath("cif_25fps")))
        << pinetron.error().toStdString();
    int harloSite = 0;
    int pinetronSite = 0;
    {
        CSeed seed;
        const int group = seed.group("Depot");
        SiteSpec harloSpec{"Depot Harlo", 0, 4};
        harloSpec.port = harlo.port();
        harloSite = seed.site(group, harloSpec); // the first site: connected at start-up
        SiteSpec pinetronSpec{"Depot Pinetron", 1, 4};
        pinetronSpec.port = pinetron.port();
        pinetronSite = seed.site(group, pinetronSpec);
    }
    auto log = std::make_shared<walltest::WallManagerLog>();
    Kelvo::renderThreadFactory = [log] { return std::make_unique<CViewRenderThread>(log); };
    {
        Window window({{"AUTOCONNECTION", true},
                       {"MULTISITES", true},
                       // A lost site stays lost until the operator connects it again: no
                       // re-open closes its connections for it.
                       {"ENABLE_RECONNECT", false},
                       {"REFRESH_LIVEEVENT", true},
                       {"REFRESH_SYSTEM", true},
                       {"REFRESH_STATUS", true}});
        KelvoProbe probe(*window.w);
        EventTiming eventTiming;
        eventTiming.reconnectDelay = 500ms;
        probe.event().setTiming(eventTiming);
        PollerTiming pollerTiming;
        pollerTiming.harloRefreshPeriod = 1s;
        pollerTiming.pinetronRefreshPeriod = 1s;
        probe.statusThread().setTiming(pollerTiming);
        CDisplayFrame* live = probe.frames().value(0);
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(window.started());
        ASSERT_TRUE(live->isConnected());
        auto connectBoth = [&] {
            live->renderThread()->setFocus(0);
            live->connectSite(harloSite, -1);
            live->renderThread()->setFocus(4);
            live->connectSite(pinetronSite, -1);
            // An empty cell in focus: an unreachable focused site is closed with a message box.
            live->renderThread()->setFocus(12);
        };
        live->renderThread()->setFocus(4);
        live->connectSite(pinetronSite, -1);
        live->renderThread()->setFocus(12);
        ASSERT_TRUE(waitUntil([&] { return allCellsPlay(live, {}, 8); })) << "never played";
        // The event receiver's sessions and the pollers' pages reach both recorders.
        ASSERT_TRUE(harlo.waitFor([](const auto& l) { return countRequests(l, "ReqEvent") > 0; },
                                  kBoundMs));
        ASSERT_TRUE(pinetron.waitFor([](const auto& l) { return statusStreams(l) > 0; }, kBoundMs));

        // The steady count of the lasting connections; of two looks the lower, in case a page
        // connection outlasted one of them.
        Census start = lasting();
        const Census again = lasting();
        if (again.sockets < start.sockets)
            start = again;
        const int baseline = start.sockets;
        ASSERT_EQ(census().closeWait, 0);

        for (int cycle = 0; cycle < kCycles; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const int events = countRequests(harlo.log(), "ReqEvent");
            const int streams = statusStreams(pinetron.log());
            harlo.kill();
            pinetron.kill();
            // Every connection to the lost recorders is closed, not left half-open.
            EXPECT_TRUE(waitUntil([&] { return census().closeWait == 0; }))
                << census().closeWait << " sockets in CLOSE_WAIT";

            ASSERT_TRUE(harlo.restart()) << harlo.error().toStdString();
            ASSERT_TRUE(pinetron.restart()) << pinetron.error().toStdString();
            const auto before = pictures(live);
            connectBoth(); // as the operator does once the recorders are back
            ASSERT_TRUE(waitUntil([&] { return allCellsPlay(live, before, 8); }))
                << "the wall did not come back";
            // The event receiver asks both recorders for their events again by itself. Its
            // reconnect runs on the window's thread: the wait keeps the event loop going.
            EXPECT_TRUE(waitUntil([&] { return countRequests(harlo.log(), "ReqEvent") > events; }))
                << "the Harlo event session did not come back";
            EXPECT_TRUE(waitUntil([&] { return statusStreams(pinetron.log()) > streams; }))
                << "the Pinetron event session did not come back";

            EXPECT_TRUE(waitUntil([&] {
                return lasting().sockets == baseline && census().closeWait == 0;
            })) << "now "
                << describe(lasting()) << "; at the start " << describe(start);
        }
    }
    Kelvo::renderThreadFactory = nullptr;
}
