/*
 * Checks DeviceStatusThread, which takes a site list and a receiver and asks the factory
 * registered for each site's group for a poller. It gives each poller the thread's network
 * service, connects the poller's signals to receiver slots and starts it. FakePoller counts its
 * start and stop calls and can emit every signal, so the slots each group reaches can be read off
 * the receiver. FakeThread offers that factory for groups 0 to 4 and 7 and counts the pollers it
 * made. The tests follow the order setSiteList, start, requestStop, wait, destroy, and the last
 * one uses the thread's own pollers against a simulator.
 */
#include "monitoring/DeviceStatusThread.h"

#include "MonitoringTestSupport.h"
#include "device/NetworkService.h"
#include "monitoring/DeviceStatus.h"
#include "sim/SimulatorProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace zux2test;

namespace {

// A poller that only counts how it is driven and emits every signal on demand.
class FakePoller : public DeviceStatus
{
public:
    // Keeps the service and the site so tests can compare them with the thread's.
    void init(CNetworkService* service, SITE_DB_ITEM* site) override
    {
        m_service = service;
        m_site = site;
    }
    void stop() override { ++stops; }
    void start() override { ++starts; }
    SITE_DB_ITEM* getSite() override { return m_site; }

    // Emits each signal once with the site's id. Which of them reach a receiver slot shows how the
    // thread connected this group.
    void emitAll()
    {
        const int id = m_site->id;
        emit signalRefreshChannelInfo(id);
        emit signalRefreshSystemTime(id);
        emit signalRefreshRelay(id);
        emit signalCheckDiskInfo(id, 2, 0, "", "", "");
        emit signalConnected(id, true);
        emit signalRefreshPTZMask(id, 1);
        emit signalRecordingState(id, true);
        emit signalDeviceChangeErr(id);
    }

    // starts and stops count calls, so a restart shows up as one more of each.
    int stops = 0;
    int starts = 0;
    CNetworkService* m_service = nullptr;
    SITE_DB_ITEM* m_site = nullptr;
};

struct FakeThread
{
    DeviceStatusThread thread;
    int made = 0;

    FakeThread()
    {
        // Groups 3 and 7 are offered the factory too, so when they get no poller, that comes from
        // the thread and not from a missing factory.
        for (int group : {0, 1, 2, 3, 4, 7})
            thread.setPollerFactory(group, [this](const PollerTiming&) {
                ++made;
                return std::make_unique<FakePoller>();
            });
    }
    FakePoller* poller(int index) const
    {
        // The cast holds only because every poller in the list came from the fake factory.
        return static_cast<FakePoller*>(thread.pollerList().at(size_t(index)).get());
    }
};

} // namespace

// Sites 10 to 15 have groups 0, 1, 2, 3, 4 and 7. Pollers come in site order for groups 0, 1, 2
// and 4 only, so index 3 is site 14. Each poller was started once and shares the thread's service.
TEST(DeviceStatusThread, EachGroupReachesExactlyTheSlotsOfItsColumn)
{
    TestSites sites;
    sites.add(10, "harlo", 0);
    sites.add(11, "pinetron", 1);
    sites.add(12, "hikvision", 2);
    sites.add(13, "tvt", 3);
    sites.add(14, "zubra", 4);
    sites.add(15, "unknown", 7);
    StatusReceiver receiver;
    FakeThread fake;
    fake.thread.setSiteList(sites.list(), &receiver);
    fake.thread.start(nullptr);

    // TVT and an unknown group get none, even with a factory offered for them.
    ASSERT_EQ(fake.thread.pollerList().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fake.poller(i)->starts, 1);
        EXPECT_EQ(fake.poller(i)->m_service, fake.thread.service());
        fake.poller(i)->emitAll();
    }
    // Every polling group reaches these three slots. The extras differ by group: group 0 (site
    // 10), for example, gets Relay and SystemTime but no DiskInfo.
    const QStringList always = {"ChannelInfo", "Connected", "DeviceChangeErr"};
    struct Column
    {
        int id;
        QStringList more;
    } columns[] = {
        {10, {"Relay", "SystemTime"}},
        {11, {"DiskInfo", "PTZMask", "Relay"}},
        {12, {"DiskInfo", "PTZMask", "RecInfo", "SystemTime"}},
        {14, {"DiskInfo", "PTZMask", "RecInfo", "Relay", "SystemTime"}},
    };
    for (const Column& c : columns) {
        QStringList expected = always + c.more;
        // Sorted, so slotNames must list the names in sorted order too.
        expected.sort();
        EXPECT_EQ(receiver.slotNames(c.id), expected) << c.id;
    }
    fake.thread.requestStop();
    fake.thread.wait();
    fake.thread.destroy();
}

// isStopRequested is true before the first start and false after it. The group 3 site gets no
// poller, so two remain.
TEST(DeviceStatusThread, DestroyLogsEachPollerAndLeavesNothingAndStartBuildsAnew)
{
    TestSites sites;
    sites.add(1, "Front Shop", 0);
    sites.add(2, "Back Yard", 1);
    sites.add(3, "tvt", 3);
    StatusReceiver receiver;
    FakeThread fake;
    EXPECT_TRUE(fake.thread.isStopRequested());
    fake.thread.setSiteList(sites.list(), &receiver);
    fake.thread.start(nullptr, QThread::InheritPriority);
    EXPECT_FALSE(fake.thread.isStopRequested());
    ASSERT_NE(fake.thread.service(), nullptr);
    ASSERT_EQ(fake.thread.pollerList().size(), 2u);

    fake.thread.requestStop();
    EXPECT_TRUE(fake.thread.wait(10000));
    QStringList lines;
    {
        LogCapture log;
        fake.thread.destroy();
        lines = log.lines();
    }
    // Capture 1 takes the site name inside the first parentheses and capture 2 the number in the
    // second. Only the names are compared, in poller order.
    const QRegularExpression line(
        R"(^DeviceStatusThread >>>>>>>>>>>>> destroy\(\) \((.*)\)\((\d+)\)$)");
    QStringList named;
    for (const QString& l : lines) {
        const auto m = line.match(l);
        if (m.hasMatch())
            named << m.captured(1);
    }
    EXPECT_EQ(named, QStringList({"Front Shop", "Back Yard"})) << lines.join("\n").toStdString();
    EXPECT_TRUE(fake.thread.pollerList().empty());
    EXPECT_TRUE(fake.thread.siteList().isEmpty());
    EXPECT_EQ(fake.thread.service(), nullptr);

    // A second destroy only empties the lists.
    fake.thread.destroy();

    // start builds the pollers anew after destroy, so made goes from 2 to 4.
    fake.thread.setSiteList(sites.list(), &receiver);
    fake.thread.start(nullptr);
    EXPECT_NE(fake.thread.service(), nullptr);
    EXPECT_EQ(fake.thread.pollerList().size(), 2u);
    EXPECT_EQ(fake.made, 4);
    fake.thread.requestStop();
    fake.thread.destroy();
}

// With no sites the service is still created. run has nothing to poll and ends at once, so wait
// returns true, and destroy clears the service.
TEST(DeviceStatusThread, EmptySiteListStartsTheServiceAndNoPoller)
{
    StatusReceiver receiver;
    DeviceStatusThread thread;
    thread.setSiteList({}, &receiver);
    thread.start(nullptr);
    EXPECT_NE(thread.service(), nullptr);
    EXPECT_TRUE(thread.pollerList().empty());
    EXPECT_TRUE(thread.wait(10000)); // run() returns at once
    thread.requestStop();
    thread.destroy();
    EXPECT_EQ(thread.service(), nullptr);
}

// Two sites share id 6, with groups 1 and 2, so restartSite(6) stops and starts both, while an
// unknown id touches none. After requestStop a restart does nothing. starts is 2 after one
// restart: the first start plus the restart.
TEST(DeviceStatusThread, RestartSiteOnlyForAKnownIdAndWhileNotStopping)
{
    TestSites sites;
    sites.add(5, "a", 0);
    sites.add(6, "b", 1);
    sites.add(6, "b again", 2);
    StatusReceiver receiver;
    FakeThread fake;
    fake.thread.setSiteList(sites.list(), &receiver);
    fake.thread.start(nullptr);
    ASSERT_EQ(fake.thread.pollerList().size(), 3u);

    fake.thread.restartSite(99);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fake.poller(i)->stops, 0);

    fake.thread.restartSite(6);
    EXPECT_EQ(fake.poller(0)->stops, 0);
    EXPECT_EQ(fake.poller(1)->stops, 1);
    EXPECT_EQ(fake.poller(1)->starts, 2);
    EXPECT_EQ(fake.poller(2)->stops, 1);
    EXPECT_EQ(fake.poller(2)->starts, 2);

    fake.thread.requestStop();
    fake.thread.restartSite(5);
    EXPECT_EQ(fake.poller(0)->stops, 0);
    EXPECT_EQ(fake.poller(0)->starts, 1);
    fake.thread.destroy();
}

TEST(DeviceStatusThread, HarloSiteAgainstTheSimulatorReportsAndRunsAgainAfterTheTick)
{
    QJsonObject http;
    // Sent with 150 characters, this name is expected back cut to 127.
    const QString longName = QString(150, QChar('x'));
    // Names with '&', '=' and '%' and UTF-8 text show how the reply is split: "Door & Gate=1" is
    // expected to come back as "Door & Gate".
    http["names"] =
        QJsonArray({"Door & Gate=1", QString::fromUtf8("Caf\xc3\xa9 100%"), longName, "Yard"});
    QJsonObject scenario;
    scenario["channels"] = 4;
    scenario["http"] = http;
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), scenario)) << sim.error().toStdString();

    TestSites sites;
    SITE_DB_ITEM* harlo = sites.add(21, "harlo", 0, sim.port(), 4);
    sites.add(22, "tvt", 3, sim.port());
    sites.add(23, "unknown", 42, sim.port());
    StatusReceiver receiver;
    DeviceStatusThread thread;
    PollerTiming timing;
    // A 300 ms refresh period lets the chain run again within the wait.
    timing.harloRefreshPeriod = std::chrono::milliseconds(300);
    thread.setTiming(timing);
    thread.setSiteList(sites.list(), &receiver);
    thread.start(nullptr);
    // Only the group 0 site gets a poller. The sites of groups 3 and 42 get none.
    ASSERT_EQ(thread.pollerList().size(), 1u);

    // Collects the path of every HTTP request in the simulator's log, in order.
    auto pages = [&] {
        QStringList out;
        for (const QJsonObject& l : sim.log())
            if (l["kind"].toString() == "http")
                out << l["path"].toString();
        return out;
    };
    // A second log-in after the seventh page: the chain ran again at the tick.
    ASSERT_TRUE(waitUntil([&] { return pages().size() >= 8; })) << pages().join("\n").toStdString();

    const QStringList p = pages();
    EXPECT_EQ(p[0], "/login.cgi?username=YWRtaW4=&password=*");
    // The configuration request asks for the name and active flag of channels 0 to 31, although
    // the site has four.
    EXPECT_TRUE(p[1].startsWith("/config.cgi?sid=7c41e0&get&cam.ch0.name&cam.ch0.active&cam.ch1."))
        << p[1].toStdString();
    EXPECT_TRUE(p[1].endsWith("&cam.ch31.name&cam.ch31.active")) << p[1].toStdString();
    EXPECT_EQ(p[2], "/status.cgi?sid=7c41e0&status.systime");
    EXPECT_EQ(p[3], "/status.cgi?sid=7c41e0&status.relay");
    EXPECT_EQ(p[4], "/discover.cgi?ENOTH");
    EXPECT_EQ(p[5], "/status.cgi?sid=7c41e0&status.poweron");
    EXPECT_EQ(p[6], "/status.cgi?sid=7c41e0&status.lastupdate");
    // The eighth page repeats the first log-in, which starts the next chain.
    EXPECT_EQ(p[7], p[0]);

    // The first chain's reports arrive in this order, with Connected first.
    const QStringList firstChain = receiver.calls.mid(0, 4);
    EXPECT_EQ(firstChain, QStringList({"Connected(21,true)", "ChannelInfo(21)", "SystemTime(21)",
                                       "Relay(21)"}));
    // Sites without a poller have no slot connected.
    EXPECT_EQ(receiver.slotNames(22), QStringList());
    EXPECT_EQ(receiver.slotNames(23), QStringList());

    EXPECT_STREQ(harlo->channels[0]->name, "Door & Gate");
    EXPECT_STREQ(harlo->channels[1]->name, "Caf\xc3\xa9 100%");
    EXPECT_EQ(std::string(harlo->channels[2]->name), std::string(127, 'x'));
    EXPECT_STREQ(harlo->channels[3]->name, "Yard");
    EXPECT_EQ(harlo->loginGrant, "sid=7c41e0");
    EXPECT_EQ(harlo->systemTime, "2026/12/14 10:20:30");
    EXPECT_EQ(harlo->relayStatus, 5);
    EXPECT_EQ(harlo->swVersion, "2.3.4");
    EXPECT_EQ(harlo->hwVersion, "HRL-B1");
    EXPECT_EQ(harlo->isPal, 1);
    EXPECT_EQ(harlo->powerOnTime, "2026/12/01 08:00:00");
    EXPECT_EQ(harlo->lastUpdate, "2026/11/30 17:45:12");

    thread.requestStop();
    thread.wait();
    thread.destroy();
}
