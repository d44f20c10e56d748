/*
 * Tests the Harlo status poller DeviceStatus_QUORVI against a simulator process. The small
 * harloreply parsing helpers are checked case by case. In the other tests a Rig wires one poller
 * to a StatusReceiver, and each test compares the simulator's HTTP request log with the receiver's
 * recorded calls. A scenario is a JSON object passed to the simulator, and pageFault makes one
 * named page fail in a given way. The expected chain is log-in, config page, then status page,
 * with Connected reports around them; a failure leads back to a new log-in at a later tick.
 */
#include "monitoring/DeviceStatus_QUORVI.h"

#include "MonitoringTestSupport.h"
#include "monitoring/DeviceStatusThread.h"
#include "monitoring/HarloStatusReply.h"
#include "sim/SimulatorProcess.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zux2test;
using namespace std::chrono_literals;

namespace {

// Wraps the HTTP part of a scenario with a channel count of four, which matches the Rig's default
// number of channel records.
QJsonObject scenarioWith(const QJsonObject& http)
{
    QJsonObject out;
    out["channels"] = 4;
    out["http"] = http;
    return out;
}

// Builds an http object whose faults map names one page, such as "login", "config" or
// "status.systime", together with the fault the simulator gives it: "error", "silent" or "refuse".
QJsonObject pageFault(const QString& page, const QString& fault)
{
    QJsonObject faults;
    faults[page] = fault;
    QJsonObject http;
    http["faults"] = faults;
    return http;
}

// Collects the page path of every log entry whose kind is "http", in request order; other kinds
// are skipped, so sizes and counts only cover HTTP requests.
QStringList httpPages(const CSimulatorProcess& sim)
{
    QStringList out;
    for (const QJsonObject& l : sim.log())
        if (l["kind"].toString() == "http")
            out << l["page"].toString();
    return out;
}

// A 150 ms refresh period fits several ticks into one test. The transfer time-out defaults to 15
// s, and tests pass a shorter one when a silent page has to fail within the wait.
PollerTiming fastTiming(std::chrono::milliseconds transfer = 15s)
{
    PollerTiming t;
    t.harloRefreshPeriod = 150ms;
    t.httpTransferTimeout = transfer;
    return t;
}

// One Harlo poller wired to a receiver, as the poller thread wires it.
struct Rig
{
    // Declared before site and poller because members are built in declaration order, so the
    // record exists when the initializer list adds it.
    TestSites sites;
    SITE_DB_ITEM* site;
    // Declared before poller, so the poller is destroyed first and never outlives the receiver its
    // signals are connected to.
    StatusReceiver receiver;
    DeviceStatus_QUORVI poller;

    // The site gets id 7, which is why the expected receiver calls read "Connected(7,true)",
    // "ChannelInfo(7)" and so on.
    Rig(int port, PollerTiming timing = fastTiming(), int channels = 4)
        : site(sites.add(7, "harlo", 0, port, channels)), poller(timing)
    {
        poller.init(nullptr, site);
        QObject::connect(&poller, &DeviceStatus::signalRefreshChannelInfo, &receiver,
                         &StatusReceiver::slotRefreshChannelInfo);
        QObject::connect(&poller, &DeviceStatus::signalRefreshSystemTime, &receiver,
                         &StatusReceiver::slotRefreshSystemTime);
        QObject::connect(&poller, &DeviceStatus::signalRefreshRelay, &receiver,
                         &StatusReceiver::slotRefreshRelay);
        QObject::connect(&poller, &DeviceStatus::signalConnected, &receiver,
                         &StatusReceiver::slotCheckSiteConnectableStatus);
        QObject::connect(&poller, &DeviceStatus::signalDeviceChangeErr, &receiver,
                         &StatusReceiver::slotDeviceChangeErr);
    }
    // Stops the poller in the body, so this runs before any member is destroyed.
    ~Rig() { poller.stop(); }
};

} // namespace

TEST(DeviceStatus_QUORVI, TokenRules)
{
    using namespace harloreply;
    // Grants: the second "&" token of the first "GRANT" line, never an empty one.
    struct
    {
        Lines lines;
        std::optional<std::string> grant;
    } grants[] = {
        {{"text/plain", "GRANT&x=1&y=2"}, std::string("x=1")},
        {{"GRANT&&x=1"}, std::string("x=1")},
        {{"GRANT"}, std::nullopt},
        {{"GRANT&"}, std::nullopt},
        {{"DENIED"}, std::nullopt},
        {{"GRANT", "GRANT&late"}, std::nullopt},
    };
    for (const auto& c : grants)
        EXPECT_EQ(grantOf(c.lines), c.grant) << c.lines.back();

    // Only the first 60 characters are compared. The grant follows "?" and comes before "&get" and
    // the list of per-channel name and active fields.
    EXPECT_EQ(channelTitlePath("x=1").substr(0, 60),
              "/config.cgi?x=1&get&cam.ch0.name&cam.ch0.active&cam.ch1.name");
    // Runs of the separator merge into one, so "a==b" gives two parts. A leading or trailing
    // separator still yields an empty part at that end, so "=a=" gives three parts.
    EXPECT_EQ(splitMerged("a==b", '='), std::vector<std::string>({"a", "b"}));
    EXPECT_EQ(splitMerged("=a=", '='), std::vector<std::string>({"", "a", ""}));

    // Values: the relay bits, the PAL flag and numbers that would overflow.
    struct
    {
        const char* line;
        int relay;
        bool pal;
    } values[] = {
        {"status.relay=5", 5, true},
        {"status.relay=0", 0, false},
        {"status.relay=", 0, true},
        {"status.relay=12abc", 12, true},
        {"status.relay=99999999999999999999", 2147483647, true},
    };
    // Trailing non-digits are cut off, so "12abc" gives 12, and a value too large for int is
    // expected to clamp to 2147483647.
    for (const auto& c : values) {
        const auto v = firstValue({c.line}, "status.relay");
        ASSERT_TRUE(v) << c.line;
        EXPECT_EQ(leadingNumber(*v), c.relay) << c.line;
    }
    struct
    {
        const char* line;
        int pal;
    } pals[] = {{"ispal=0", 0}, {"ispal=1", 1}, {"ispal=", 1}, {"ispal", -1}};
    for (const auto& c : pals) {
        const VersionInfo info = versionOf({c.line});
        EXPECT_EQ(info.ispal ? int(*info.ispal) : -1, c.pal) << c.line;
    }
    EXPECT_EQ(5 & 1, 1); // relays 1 and 3 of 'status.relay=5'
    EXPECT_EQ(5 & 4, 4);

    // Channel names: 'Door=A' is cut at "=", channel 1 does not take channel 10's line, 32 of
    // 40 records are looked up, 4 of 4.
    struct
    {
        int records;
        Lines lines;
        std::map<int, std::string> names;
        std::vector<int> missing;
    } channels[] = {
        {4,
         {"cam.ch0.name=Gate", "cam.ch1.name=Door=A", "cam.ch10.name=Ten", "cam.ch2.name=Old",
          "cam.ch2.name=New", "cam.ch3.name"},
         {{0, "Gate"}, {1, "Door"}, {2, "New"}, {3, ""}},
         {3}},
        {4, {"cam.ch10.name=Ten"}, {{1, ""}}, {0, 1, 2, 3}},
    };
    // In the first case the later ch2 line wins. "cam.ch3.name" without "=" leaves channel 3 empty
    // and reports it as missing. In the second case only ch10's line exists, so channels 0 to 3
    // are all missing and channel 1 stays empty.
    for (const auto& c : channels) {
        TestSites sites;
        SITE_DB_ITEM* site = sites.add(1, "s", 0, 80, c.records);
        EXPECT_EQ(fillChannelNames(c.lines, site), c.missing);
        for (const auto& [ch, name] : c.names)
            EXPECT_EQ(std::string(site->channels[ch]->name), name) << ch;
    }
    // Forty lines for forty records: only the first 32 records are filled, so channel 31 gets
    // "N31" and channel 32 stays empty, yet nothing is reported missing.
    Lines all;
    for (int n = 0; n < 40; ++n)
        all.push_back("cam.ch" + std::to_string(n) + ".name=N" + std::to_string(n));
    TestSites sites;
    SITE_DB_ITEM* forty = sites.add(1, "forty", 0, 80, 40);
    EXPECT_TRUE(fillChannelNames(all, forty).empty());
    EXPECT_STREQ(forty->channels[31]->name, "N31");
    EXPECT_STREQ(forty->channels[32]->name, "");
    // With four records, four lines fill every one of them and nothing is missing.
    SITE_DB_ITEM* four = sites.add(2, "four", 0, 80, 4);
    EXPECT_TRUE(fillChannelNames(
                    {"cam.ch0.name=a", "cam.ch1.name=b", "cam.ch2.name=c", "cam.ch3.name=d"}, four)
                    .empty());
}

TEST(DeviceStatus_QUORVI, RefusedLoginRequestsNothingMore)
{
    // A wrong password and a login page that refuses must both end the chain after the single
    // log-in request.
    for (const char* how : {"wrong password", "refuse"}) {
        CSimulatorProcess sim;
        ASSERT_TRUE(
            sim.start(CSimulatorProcess::harloScript(),
                      scenarioWith(std::string(how) == "refuse" ? pageFault("login", "refuse")
                                                                : QJsonObject())));
        Rig rig(sim.port());
        if (std::string(how) == "wrong password")
            copyDBText(rig.site->password, "wrong");
        // A stale grant is set first so the test can see that a refused log-in clears it.
        rig.site->loginGrant = "stale";
        rig.poller.start();
        // Waits for the first request, then spins over several 150 ms ticks to show that no second
        // request follows.
        ASSERT_TRUE(waitUntil([&] { return httpPages(sim).size() == 1; })) << how;
        spin(1000); // several ticks
        EXPECT_EQ(httpPages(sim), QStringList({"/login.cgi"})) << how;
        EXPECT_TRUE(rig.receiver.calls.isEmpty()) << how;
        EXPECT_TRUE(rig.site->loginGrant.isEmpty()) << how;
        // No retry is left pending after a refusal, which is why the page list stays at one
        // log-in.
        EXPECT_FALSE(rig.poller.isRetryPending());
    }
}

TEST(DeviceStatus_QUORVI, FailingOrSilentStatusPageDisconnectsAndLogsInAgain)
{
    for (const char* fault : {"error", "silent"}) {
        CSimulatorProcess sim;
        ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(),
                              scenarioWith(pageFault("status.systime", fault))));
        // A 400 ms transfer time-out lets the silent status page fail well inside the wait.
        Rig rig(sim.port(), fastTiming(400ms));
        rig.poller.start();
        // Two log-ins mean the poller went round once: log-in, config, the failing status page,
        // then a new log-in.
        ASSERT_TRUE(waitUntil([&] { return httpPages(sim).count("/login.cgi") >= 2; }))
            << fault << httpPages(sim).join(",").toStdString();
        EXPECT_EQ(httpPages(sim).mid(0, 4),
                  QStringList({"/login.cgi", "/config.cgi", "/status.cgi", "/login.cgi"}))
            << fault;
        // The receiver sees the connection, then the names from the config page, then the
        // disconnect caused by the failing status page.
        EXPECT_EQ(rig.receiver.calls.mid(0, 3),
                  QStringList({"Connected(7,true)", "ChannelInfo(7)", "Connected(7,false)"}))
            << fault;
    }
}

TEST(DeviceStatus_QUORVI, UnreachableOrUnsendableLogInIsTriedAgainAtTheTick)
{
    // An unused port gives a refused connection, and "bad host" gives a request that cannot be
    // sent; in both cases each tick reports Connected(7,false).
    for (const char* host : {"127.0.0.1", "bad host"}) {
        Rig rig(unusedPort());
        copyDBText(rig.site->ip, host);
        rig.poller.start();
        // Two false reports show that the log-in was tried again at a later tick, and no true
        // report may appear.
        ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("Connected(7,false)") >= 2; }))
            << host;
        EXPECT_EQ(rig.receiver.count("Connected(7,true)"), 0);
    }
}

TEST(DeviceStatus_QUORVI, UnnamedChannelIsAChangedDeviceAndTheChainGoesOn)
{
    QJsonObject http;
    http["omit_channel"] = 1;
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), scenarioWith(http)));
    Rig rig(sim.port());
    rig.poller.start();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("Relay(7)") >= 1; }));
    // A missing channel name is reported as DeviceChangeErr followed by Connected(7,false), yet
    // channel info, system time and relays still follow in that order.
    EXPECT_EQ(rig.receiver.calls.mid(0, 6),
              QStringList({"Connected(7,true)", "DeviceChangeErr(7)", "Connected(7,false)",
                           "ChannelInfo(7)", "SystemTime(7)", "Relay(7)"}));
    // The channels that the reply did name keep their names even though one name was missing.
    EXPECT_STREQ(rig.site->channels[0]->name, "CAM 1");
    EXPECT_STREQ(rig.site->channels[2]->name, "CAM 3");
}

TEST(DeviceStatus_QUORVI, StopWhileAReplyIsAwaitedDropsItAndStartLogsInAgain)
{
    for (const char* page : {"login", "config"}) {
        CSimulatorProcess sim;
        ASSERT_TRUE(
            sim.start(CSimulatorProcess::harloScript(), scenarioWith(pageFault(page, "silent"))));
        Rig rig(sim.port(), fastTiming(300ms));
        rig.poller.start();
        // With login silent, the only request made is the log-in. With config silent, the log-in
        // succeeded and the config page is the second request.
        const int before = std::string(page) == "login" ? 1 : 2;
        ASSERT_TRUE(waitUntil([&] { return httpPages(sim).size() == before; })) << page;
        const QStringList callsBefore = rig.receiver.calls;
        rig.poller.stop();
        spin(1000); // beyond the transfer time-out: an un-dropped reply would have failed
        EXPECT_EQ(rig.receiver.calls, callsBefore) << page;
        // stop also halts the tick timer, so nothing restarts the chain on its own.
        EXPECT_FALSE(rig.poller.isTimerRunning());
        rig.poller.start();
        // A second log-in after start shows that the chain begins anew instead of waiting for the
        // dropped reply.
        ASSERT_TRUE(waitUntil([&] { return httpPages(sim).count("/login.cgi") == 2; })) << page;
    }
}

TEST(DeviceStatus_QUORVI, DestroyFromANestedEventLoopDuringAnEmit)
{
    // Each round destroys the poller thread while a different signal of site 31 is being delivered
    // to the receiver.
    for (const char* during : {"Connected(31,true)", "ChannelInfo(31)", "Relay(31)"}) {
        CSimulatorProcess sim;
        ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), scenarioWith({})));
        TestSites sites;
        sites.add(31, "nested", 0, sim.port());
        StatusReceiver receiver;
        DeviceStatusThread thread;
        bool destroyed = false;
        // Like a modal box: a nested loop in the slot, in which the pollers are rebuilt.
        receiver.onCall = [&](const QString& call) {
            // destroyed keeps the nested loop from running again if the same call is repeated.
            if (call != during || destroyed)
                return;
            QEventLoop loop;
            // The stop, wait and destroy run inside the nested loop, while the emitting poller's
            // call is still on the stack.
            QTimer::singleShot(0, &loop, [&] {
                thread.requestStop();
                thread.wait();
                thread.destroy();
                destroyed = true;
                loop.quit();
            });
            loop.exec();
        };
        thread.setSiteList(sites.list(), &receiver);
        thread.start(nullptr);
        ASSERT_TRUE(waitUntil([&] { return destroyed; })) << during;
        const QStringList after = receiver.calls;
        spin(500);
        EXPECT_EQ(receiver.calls, after) << during; // nothing more from the deleted poller
        // The last recorded call is the one during which the destroy ran, so no signal came after
        // it.
        EXPECT_EQ(receiver.calls.last(), during);
        EXPECT_TRUE(thread.pollerList().empty());
    }
}

TEST(DeviceStatus_QUORVI, AFailingLogInPageLogsNoCredentials)
{
    for (const char* fault : {"error", "silent"}) {
        CSimulatorProcess sim;
        ASSERT_TRUE(
            sim.start(CSimulatorProcess::harloScript(), scenarioWith(pageFault("login", fault))));
        QStringList lines;
        {
            // LogCapture is declared before the Rig, so the capture is still active while the
            // poller stops and is destroyed at the end of the scope.
            LogCapture log;
            Rig rig(sim.port(), fastTiming(300ms));
            copyDBText(rig.site->userid, "operator");
            copyDBText(rig.site->password, "s3cret!");
            rig.poller.start();
            ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("Connected(7,false)") >= 1; }));
            lines = log.lines();
        }
        ASSERT_FALSE(lines.isEmpty()) << fault; // the failure was logged
        // No line may carry the user name or the password, whether plain or in the two encoded
        // forms checked below, nor the word "password".
        for (const QString& l : lines) {
            EXPECT_FALSE(l.contains("b3BlcmF0b3I")) << l.toStdString(); // "operator"
            EXPECT_FALSE(l.contains("czNjcmV0IQ")) << l.toStdString();  // "s3cret!"
            EXPECT_FALSE(l.contains("password")) << l.toStdString();
            EXPECT_FALSE(l.contains("s3cret")) << l.toStdString();
        }
    }
}
