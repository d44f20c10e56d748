// The Zubra status poller through the real device access library against the simulated
// recorder: log-in, storage, clock, relays, names, a changed device, a refused log-in, a dropped
// connection and stopping.
#include "MonitoringTestSupport.h"
#include "StatusSignalLog.h"

#include "monitoring/DeviceStatusThread.h"
#include "monitoring/DeviceStatus_Zubra.h"
#include "monitoring/DeviceStatus_Zubra_Thread.h"
#include "pelvar/ZubraSim.h"
#include <pelvar.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zux2test;
using namespace std::chrono_literals;

// A 0x5AA5 recorder with that many cameras named C0, C1, ..., four storage devices in the
// states 2, 1, 2, 0, the clock 2015/03/01 09:30:05 and alarm outputs 1 and 3 active.
std::string recorder(int cameras, const std::string& extra = "")
{
    std::string channels;
    for (int i = 0; i < cameras; ++i)
        channels += std::string(i ? "," : "") + "{\"name\": \"C" + std::to_string(i) + "\"}";
    return R"({"device": {"protocol": "5aa5", "model": "ZR-1600", "alarms": 4, "channels": [)" +
           channels + R"(], "users": [{"id": "admin", "password": "1234", "rights": 31}]},
        "storage": {"devices": [{"state": 2, "size1_mb": 1000}, {"state": 1}, {"state": 2},
                                {"state": 0}], "capacity_mb": 4000},
        "live": {"clock": "2015/03/01 09:30:05", "status": [{"size": 36, "alarm": 5}]})" +
           extra + "}";
}

class ZubraPollerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { pelvar_init(); }

    PollerTiming timing(std::chrono::milliseconds pause = 300ms) const
    {
        PollerTiming t;
        t.zubraCyclePause = pause;
        return t;
    }

    struct Polled
    {
        SITE_DB_ITEM* site = nullptr;
        std::unique_ptr<DeviceStatus_Zubra> poller;
        std::unique_ptr<StatusSignalLog> log;
    };

    Polled poll(int id, int port, int stored, int records, const PollerTiming& t,
                const char* password = "1234")
    {
        Polled p;
        p.site = m_sites.add(id, "zub", 4, port, records);
        p.site->totalcamera = stored;
        copyDBText(p.site->password, password);
        p.poller = std::make_unique<DeviceStatus_Zubra>(t);
        p.poller->init(nullptr, p.site);
        p.log = std::make_unique<StatusSignalLog>(p.poller.get(), p.site);
        p.poller->start();
        return p;
    }

    static int logins(const CZubraSim& sim)
    {
        int n = 0;
        for (const std::string& line : sim.log())
            n += line.find("\"login\"") != std::string::npos ? 1 : 0;
        return n;
    }

    TestSites m_sites;
};

TEST_F(ZubraPollerTest, ReportsConnectionStorageClockRelaysAndNames)
{
    CZubraSim sim(recorder(4));
    ASSERT_TRUE(sim.ok());
    Polled p = poll(41, sim.port(), 4, 4, timing());
    const QString disks = "DiskInfo(41,2,-1,\"\",\"\",\"\")";
    ASSERT_TRUE(waitUntil([&] {
        return p.log->count(disks) >= 1 && p.log->count("Relay(41,5)") >= 1 &&
               p.log->count("SystemTime(41,03/01/2015 09:30:05)") >= 1;
    })) << p.log->calls.join(" ").toStdString();
    p.poller->stop();

    EXPECT_EQ(p.log->calls.value(0), "Connected(41,true)");
    EXPECT_EQ(p.log->count("Connected(41,false)"), 0);
    EXPECT_EQ(p.log->countPrefix("DeviceChangeErr"), 0);
    // The names are stored before the storage report that brings them.
    EXPECT_EQ(p.log->calls.value(p.log->calls.indexOf(disks) - 1), "ChannelInfo(41)");
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(p.site->channels[i]->name, ("C" + std::to_string(i)).c_str());
    EXPECT_EQ(p.site->relayStatus, 5);
    EXPECT_EQ(p.site->systemTime, "03/01/2015 09:30:05");
    // Neither PTZ units nor recording come from this family.
    EXPECT_EQ(p.log->countPrefix("PTZMask"), 0);
    EXPECT_EQ(p.log->countPrefix("Recording"), 0);
}

TEST_F(ZubraPollerTest, NamesGoToTheRecordsOnlyWhenTheirCountMatches)
{
    struct Case
    {
        int records;
        bool named;
    };
    for (const Case& c : {Case{4, true}, Case{3, false}}) {
        SCOPED_TRACE(c.records);
        CZubraSim sim(recorder(4));
        ASSERT_TRUE(sim.ok());
        Polled p = poll(42, sim.port(), 4, c.records, timing());
        ASSERT_TRUE(waitUntil([&] { return p.log->count("ChannelInfo(42)") >= 1; }));
        p.poller->stop();
        for (int i = 0; i < c.records; ++i)
            EXPECT_STREQ(p.site->channels[i]->name,
                         c.named ? ("C" + std::to_string(i)).c_str() : "");
    }
}

TEST_F(ZubraPollerTest, AnotherCameraCountGivesOnlyDeviceChangeAndNotConnected)
{
    CZubraSim sim(recorder(8));
    ASSERT_TRUE(sim.ok());
    Polled p = poll(43, sim.port(), 16, 16, timing());
    // Storage and several clock reports arrive; each is refused the same way.
    ASSERT_TRUE(waitUntil([&] { return p.log->count("DeviceChangeErr(43)") >= 3; }));
    p.poller->stop();
    ASSERT_EQ(p.log->calls.value(0), "Connected(43,true)");
    QStringList rest = p.log->calls.mid(1);
    // A stop may fall between the two signals of the last report.
    if (rest.size() % 2) {
        EXPECT_EQ(rest.takeLast(), "DeviceChangeErr(43)");
    }
    for (int i = 0; i < rest.size(); i += 2) {
        EXPECT_EQ(rest[i], "DeviceChangeErr(43)");
        EXPECT_EQ(rest[i + 1], "Connected(43,false)");
    }
    EXPECT_EQ(p.site->systemTime, QString());
    EXPECT_EQ(p.site->relayStatus, 0);
    EXPECT_STREQ(p.site->channels[0]->name, "");
}

TEST_F(ZubraPollerTest, ARefusedLogInIsReportedWithTheLibrarysReasonAndTriedAgain)
{
    CZubraSim sim(recorder(4));
    ASSERT_TRUE(sim.ok());
    LogCapture capture;
    Polled p = poll(44, sim.port(), 4, 4, timing(), "wrong-secret");
    ASSERT_TRUE(waitUntil([&] { return p.log->count("Connected(44,false)") >= 2; }));
    p.poller->stop();
    EXPECT_EQ(p.log->count("Connected(44,true)"), 0);
    EXPECT_GE(logins(sim), 2);
    QStringList failed;
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains("wrong-secret")) << line.toStdString();
        if (line.contains("DeviceStatus_Zubra >>>>>>>>>>>>>>>>>>>> connect failed. name = zub"))
            failed << line;
    }
    ASSERT_GE(failed.size(), 2);
    // The library's own text of the refusal follows "reason = ".
    EXPECT_TRUE(failed[0].contains(", reason = ")) << failed[0].toStdString();
    EXPECT_FALSE(failed[0].endsWith("reason = ")) << failed[0].toStdString();
}

TEST_F(ZubraPollerTest, AfterADroppedConnectionTheNextCycleLogsInAgain)
{
    // The recorder drops the connection in the middle of its first storage answer.
    CZubraSim sim(recorder(4, R"(, "faults": [{"command": "0x0124", "kind": "close_mid_packet",
        "times": 1}])"));
    ASSERT_TRUE(sim.ok());
    Polled p = poll(45, sim.port(), 4, 4, timing());
    const QString disks = "DiskInfo(45,2,-1,\"\",\"\",\"\")";
    ASSERT_TRUE(waitUntil([&] { return p.log->count(disks) >= 1; }))
        << p.log->calls.join(" ").toStdString();
    p.poller->stop();
    EXPECT_EQ(logins(sim), 2);
    EXPECT_EQ(p.log->count("Connected(45,true)") >= 2, true);
    // The second log-in's report comes before the storage of the new session.
    const int second = p.log->calls.indexOf("Connected(45,true)", 1);
    EXPECT_LT(second, p.log->calls.indexOf(disks));
}

TEST_F(ZubraPollerTest, StopDuringThePauseReturnsLongBeforeItsEndAndNothingFollows)
{
    CZubraSim sim(recorder(4));
    ASSERT_TRUE(sim.ok());
    Polled p = poll(46, sim.port(), 4, 4, timing(10min));
    ASSERT_TRUE(waitUntil([&] { return p.log->countPrefix("DiskInfo(46,") >= 1; }));
    QElapsedTimer clock;
    clock.start();
    p.poller->stop();
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_EQ(p.poller->worker(), nullptr);
    const int seen = p.log->calls.size();
    spin(300);
    EXPECT_EQ(p.log->calls.size(), seen);
    // The handle was stopped: the recorder saw the watch end.
    EXPECT_TRUE(sim.logged({"\"command\": 770"}));
}

TEST_F(ZubraPollerTest, SignalsReachTheRecordsOnTheGuiThreadWhileItReadsThem)
{
    CZubraSim sim(recorder(4));
    ASSERT_TRUE(sim.ok());
    Polled p = poll(47, sim.port(), 4, 4, timing(50ms));
    QThread* gui = QCoreApplication::instance()->thread();
    int offThread = 0;
    p.log->onCall = [&](const QString&) { offThread += QThread::currentThread() != gui; };
    // The GUI thread keeps reading what the pollers write while several reports arrive.
    QString last;
    ASSERT_TRUE(waitUntil([&] {
        last = p.site->systemTime + QString::fromUtf8(p.site->channels[0]->name) +
               QString::number(p.site->relayStatus);
        return p.log->countPrefix("SystemTime(47,") >= 3 && p.log->countPrefix("DiskInfo(47,") >= 2;
    }));
    p.poller->stop();
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(last, "03/01/2015 09:30:05C05");
}

TEST_F(ZubraPollerTest, TheRegistryGivesZubraSitesThisPoller)
{
#if defined(__SANITIZE_THREAD__)
    // The poller thread object starts and ends a QThread of its own, whose end the sanitizer
    // cannot see; the pollers themselves are checked by the other tests.
    GTEST_SKIP() << "QThread's end is not visible to ThreadSanitizer";
#endif
    CZubraSim sim(recorder(2));
    ASSERT_TRUE(sim.ok());
    SITE_DB_ITEM* site = m_sites.add(48, "zub", 4, sim.port(), 2);
    site->totalcamera = 2;
    StatusReceiver receiver;
    DeviceStatusThread thread;
    thread.setTiming(timing());
    thread.setSiteList(m_sites.list(), &receiver);
    thread.start(nullptr);
    ASSERT_EQ(thread.pollerList().size(), 1u);
    EXPECT_NE(dynamic_cast<DeviceStatus_Zubra*>(thread.pollerList()[0].get()), nullptr);
    // The poller's reports come in its own order: wait for every kind before stopping it.
    const QStringList kinds{"ChannelInfo", "Connected", "DiskInfo", "Relay", "SystemTime"};
    EXPECT_TRUE(waitUntil([&] { return receiver.slotNames(48) == kinds; }));
    thread.requestStop();
    thread.wait();
    thread.destroy();
    EXPECT_EQ(receiver.slotNames(48), kinds);
}

} // namespace
