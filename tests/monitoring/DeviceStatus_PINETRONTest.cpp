/*
 * Exercises the Pinetron status poller, from its reply parsers up to whole polling chains run
 * against a simulator process and, when one can be set up, an Apache httpd with Digest login. A
 * Rig builds one site and wires the poller's signals into a StatusReceiver, which records each
 * call as text; the Rig stops the poller when it is destroyed. Tests start the poller and wait
 * until a marker call such as PTZMask(21) appears. They then compare the recorded calls, the site
 * record's fields and the pages the server logged. loggedInPages recovers the order of requested
 * pages from the simulator's log, so tests can check that each chain asked for the four pages of
 * kChainPages in order.
 */
#include "monitoring/DeviceStatus_PINETRON.h"

#include "MonitoringTestSupport.h"
#include "PinetronCgiServer.h"
#include "device/IMediaSource.h"
#include "device/MediaRecords.h"
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "monitoring/DeviceStatusThread.h"
#include "monitoring/PinetronStatusReply.h"
#include "sim/SimulatorProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace zux2test;
using namespace std::chrono_literals;

namespace {

// Pages of one chain, in the order the tests expect them in the server log; loggedInPages keeps
// only these, so other requests do not disturb the comparisons.
const QStringList kChainPages = {"/alarmout.cgi", "/info.cgi", "/info.cgi?mode=menu_disk_t",
                                 "/info.cgi?mode=menu_camera_t"};

// The 200ms refresh period lets several ticks pass within one wait. The transfer time-out defaults
// to 15s; fault tests pass a shorter one so that a silent page fails quickly.
PollerTiming fastTiming(std::chrono::milliseconds transfer = 15s)
{
    PollerTiming t;
    t.pinetronRefreshPeriod = 200ms;
    t.httpTransferTimeout = transfer;
    return t;
}

// Builds the simulator's start configuration: four channels plus the status_pages object. Tests
// pass an empty object where they expect the normal replies whose values they check.
QJsonObject withStatusPages(const QJsonObject& pages)
{
    QJsonObject out;
    out["channels"] = 4;
    out["status_pages"] = pages;
    return out;
}

// For example, pageFault("info", "silent") yields {channels:4,
// status_pages:{faults:{info:"silent"}}}; the tests use "error" and "silent" as faults.
QJsonObject pageFault(const QString& page, const QString& fault)
{
    QJsonObject faults;
    faults[page] = fault;
    QJsonObject pages;
    pages["faults"] = faults;
    return withStatusPages(pages);
}

// The chain's pages the simulator answered under the user's Digest login, in order.
QStringList loggedInPages(const CSimulatorProcess& sim, const QString& user = "admin")
{
    QStringList out;
    // Only request entries count, and only those carrying the given Digest username; entries
    // without it, such as requests sent before a login, are skipped.
    for (const QJsonObject& l : sim.log()) {
        if (l["kind"].toString() != "request" ||
            l["auth"].toObject()["username"].toString() != user)
            continue;
        // A request line reads like "GET /info.cgi?mode=menu_disk_t HTTP/1.1", so the second
        // blank-separated field is the path with its query, which is the form kChainPages holds.
        const QString page = l["line"].toString().section(' ', 1, 1);
        if (kChainPages.contains(page))
            out << page;
    }
    return out;
}

// One Pinetron poller wired to a receiver as the poller thread wires it; the disk signal is
// written down with its arguments.
struct Rig
{
    TestSites sites;
    // Owned by sites. Members are built in declaration order, so sites already exists when the
    // initializer calls sites.add.
    SITE_DB_ITEM* site;
    StatusReceiver receiver;
    // Declared after receiver and sites, so it is destroyed before them, once ~Rig has stopped it.
    DeviceStatus_PINETRON poller;
    // One entry per disk signal, in the form id,total,current,status,temperature,bad.
    QStringList disks;

    // init is given a null first argument and the site. Every signal is connected after init and
    // before the test calls start, so each report of the first chain reaches the receiver.
    Rig(int port, PollerTiming timing = fastTiming(), int channels = 4)
        : site(sites.add(21, "pinetron", 1, port, channels)), poller(timing)
    {
        site->totalcamera = channels;
        poller.init(nullptr, site);
        QObject::connect(&poller, &DeviceStatus::signalRefreshChannelInfo, &receiver,
                         &StatusReceiver::slotRefreshChannelInfo);
        QObject::connect(&poller, &DeviceStatus::signalRefreshRelay, &receiver,
                         &StatusReceiver::slotRefreshRelay);
        QObject::connect(&poller, &DeviceStatus::signalCheckDiskInfo, &receiver,
                         &StatusReceiver::slotCheckDiskInfo);
        QObject::connect(&poller, &DeviceStatus::signalConnected, &receiver,
                         &StatusReceiver::slotCheckSiteConnectableStatus);
        QObject::connect(&poller, &DeviceStatus::signalRefreshPTZMask, &receiver,
                         &StatusReceiver::slotRefreshPTZMask);
        QObject::connect(&poller, &DeviceStatus::signalDeviceChangeErr, &receiver,
                         &StatusReceiver::slotDeviceChangeErr);
        // A second connection to the same disk signal. The receiver is the context object, and the
        // six arguments are joined with commas; for example
        // 21,2,0,0(ok),1(fail),0(35),1(41),0(0),1(12), where the SMART fields bring commas of
        // their own.
        QObject::connect(
            &poller, &DeviceStatus::signalCheckDiskInfo, &receiver,
            [this](int id, int total, int current, QString status, QString temp, QString bad) {
                disks << QString("%1,%2,%3,%4,%5,%6")
                             .arg(id)
                             .arg(total)
                             .arg(current)
                             .arg(status, temp, bad);
            });
    }
    // Stops the poller before the receiver and site it reports to are destroyed.
    ~Rig() { poller.stop(); }

    // Channel names in channel order, used to compare the titles a chain applied.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const CHANNEL_DB_ITEM* c : site->channels)
            out.push_back(c->name);
        return out;
    }
};

// The receiver's record of one full chain, in order. PTZMask comes last, which is why tests wait
// for it before checking a chain.
const QStringList kOneChain = {"Relay(21)", "DiskInfo(21)", "ChannelInfo(21)", "Connected(21,true)",
                               "PTZMask(21)"};

} // namespace

// The pages' edge cases, one reply text per row.
TEST(DeviceStatus_PINETRON, ParsersFollowTheRecorderPagesToTheLetter)
{
    using namespace pinetronreply;
    // Disk is listed, but the disk checks come after the table, so its switch case does nothing.
    enum Page { Alarm, Info, Disk, Camera };
    struct Case
    {
        const char* name;
        Page page;
        Lines lines;
        int relays = 0;                       // Alarm
        int count = 0;                        // Alarm outputs, or Info's camera count
        std::optional<std::string> version{}; // Info
        std::optional<bool> pal{};            // Info
        std::vector<std::string> titles{};    // Camera: the four channel records after it
        int ptz = 0;                          // Camera
    };
    // Two hundred characters, longer than a channel name holds; the expected title keeps 127 of
    // them.
    const std::string longTitle(200, 'x');
    // An active output n sets bit n-1, so outputs 1 and 12 give 0x801. Without the leading blank
    // before AlarmOutCount the count stays 0 and no bit is set.
    const Case cases[] = {
        {"leading blank counts", Alarm, {" AlarmOutCount: 4", "AlarmStatus2: Active"}, 0x2, 4},
        {"no leading blank counts none", Alarm, {"AlarmOutCount: 4", "AlarmStatus2: active"}, 0, 0},
        {"inactive is not active", Alarm, {" AlarmOutCount: 4", "AlarmStatus2: inactive"}, 0, 4},
        {"twelve outputs in order",
         Alarm,
         {" AlarmOutCount: 12", "AlarmStatus1: active", "AlarmStatus2: inactive",
          "AlarmStatus10: inactive", "AlarmStatus11: inactive", "AlarmStatus12: active"},
         0x801,
         12},
        {"output 1 takes the first line holding its key",
         Alarm,
         {" AlarmOutCount: 12", "AlarmStatus10: active", "AlarmStatus1: inactive"},
         0x201,
         12},
        {"huge count is capped, bits wrap at 32",
         Alarm,
         {" AlarmOutCount: 2000000000", "AlarmStatus33: active", "AlarmStatus64: active",
          "AlarmStatus65: active"},
         int(0x80000025u), // outputs 3 and 6 take the first lines holding their keys: 33, 64
         64},
        {"count beyond int", Alarm, {" AlarmOutCount: 99999999999999999999"}, 0, 64},
        {"no count line", Alarm, {"AlarmStatus1: active"}, 0, 0},
        {"version, PAL, cameras",
         Info,
         {"text/plain", "ApplicationVersion: V2.1 ", "VideoFormat: PAL", " CameraCount: 16"},
         0,
         16,
         std::string("v2.1"),
         true},
        {"video format again decides",
         Info,
         {"VideoFormat: PAL", "VideoSystem: ntsc"},
         0,
         0,
         std::nullopt,
         false},
        {"count without its blank, version alone",
         Info,
         {"CameraCount: 16", "ApplicationVersion"},
         0,
         0,
         std::nullopt,
         std::nullopt},
        {"title keeps case and blanks",
         Camera,
         {"<channel_0>", "Title: Door", "</channel_0>", "<channel_1>", "Title:Door",
          "</channel_1>"},
         0,
         0,
         {},
         {},
         {" Door", "Door", "old2", "old3"}},
        {"missing title gives the next title to the earlier channel",
         Camera,
         {"<channel_0>", "Covert: off", "</channel_0>", "<channel_1>", "Title: Gate",
          "</channel_1>", "<channel_2>", "TITLE: Yard", "</channel_2>"},
         0,
         0,
         {},
         {},
         {" Gate", "old1", " Yard", "old3"}},
        {"channels outside the records",
         Camera,
         {"<channel_9>", "Title: nine", "</channel_9>", "<channel_99999999999>", "Title: big",
          "</channel_99999999999>", "<channel_-1>", "Title: minus", "</channel_-1>"},
         0,
         0,
         {},
         {},
         {"old0", "old1", "old2", "old3"}},
        {"long title is cut",
         Camera,
         {"<channel_3>", "Title:" + longTitle, "</channel_3>"},
         0,
         0,
         {},
         {},
         {"old0", "old1", "old2", std::string(127, 'x')}},
        {"ptz 03 with a model", Camera, {" <ptz_03>", "model: xyz"}, 0, 0, {}, {}, {}, 0x8},
        {"ptz 03 with none", Camera, {" <ptz_03>", "model: none"}, 0, 0, {}, {}, {}, 0},
        {"ptz alone", Camera, {"<ptz_", "model: xyz"}, 0, 0, {}, {}, {}, 0},
        {"ptz 35 wraps",
         Camera,
         {" <ptz_35>", " model: a", " <ptz_07>", "MODEL: B"},
         0,
         0,
         {},
         {},
         {},
         0x88},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, since all rows share the same EXPECT lines.
        SCOPED_TRACE(c.name);
        switch (c.page) {
        case Alarm: {
            const AlarmOutPage page = alarmOutOf(c.lines);
            EXPECT_EQ(page.count, c.count);
            EXPECT_EQ(page.relayMask, c.relays);
            break;
        }
        case Info: {
            const InfoPage page = infoOf(c.lines);
            EXPECT_EQ(page.cameraCount, c.count);
            // The has flags say whether the key appeared at all; the value itself is compared only
            // when the row expects one.
            EXPECT_EQ(page.hasVersion, c.version.has_value());
            if (c.version) {
                EXPECT_EQ(page.version, *c.version);
            }
            EXPECT_EQ(page.hasVideo, c.pal.has_value());
            if (c.pal) {
                EXPECT_EQ(page.pal, *c.pal);
            }
            break;
        }
        case Disk:
            break;
        case Camera: {
            // Each Camera row gets a fresh four-channel site named old0 to old3, so unchanged
            // names show which records a row left alone.
            TestSites sites;
            SITE_DB_ITEM* site = sites.add(1, "s", 1, 80, 4);
            for (int i = 0; i < 4; ++i)
                copyDBText(site->channels[i]->name, ("old" + std::to_string(i)).c_str());
            applyChannelTitles(c.lines, site);
            // Rows with an empty title list check only the PTZ mask; the titles are still applied
            // above.
            if (!c.titles.empty()) {
                for (int i = 0; i < 4; ++i) {
                    EXPECT_EQ(std::string(site->channels[i]->name), c.titles[size_t(i)]) << i;
                }
            }
            // Read from the same lines as the titles. In the row "ptz 03 with a model", <ptz_03>
            // followed by a model other than none gives bit 3, that is 0x8.
            EXPECT_EQ(ptzMaskOf(c.lines), c.ptz);
            break;
        }
        }
    }

    // total counts the stream_status lines, and current is the index of the one marked write, here
    // 0. Each SMART field is joined as id(value) and separated by commas.
    const DiskPage disks =
        diskOf({"stream_status: write", "stream_status: read", "<smart>", "<list_0>", "id: 0",
                "status: ok", "temperature: 35", "bad_sector: 0", "</list_0>", "<list_1>", "id: 1",
                "status: fail", "temperature: 41", "bad_sector: 12", "</list_1>", "</smart>"});
    EXPECT_EQ(disks.total, 2);
    EXPECT_EQ(disks.current, 0);
    EXPECT_EQ(disks.smartStatus, "0(ok),1(fail)");
    EXPECT_EQ(disks.smartTemperature, "0(35),1(41)");
    EXPECT_EQ(disks.smartBad, "0(0),1(12)");
    // Lines outside <smart> add nothing; the disk being written is the later one.
    const DiskPage second =
        diskOf({"Disk 1 begin_time = 2014/03/10 08:00:00", "Stream_Status: Read",
                "stream_status: WRITE", "status: ok", "<list_0>", "id: 7"});
    // Both stream_status lines count whatever their case, and WRITE marks index 1.
    EXPECT_EQ(second.total, 2);
    EXPECT_EQ(second.current, 1);
    EXPECT_EQ(second.smartStatus, "");
}

TEST(DeviceStatus_PINETRON, OneChainWithDigestReportsEverythingInOrderAndRunsAgain)
{
    CSimulatorProcess sim;
    // Empty status_pages: the normal replies whose values are checked below.
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), withStatusPages({})))
        << sim.error().toStdString();
    Rig rig(sim.port());
    // A bit the device does not report, so the check for 0x2 shows the chain replaces relayStatus
    // rather than adding to it.
    rig.site->relayStatus = 0x40;
    rig.poller.start();
    // PTZMask is the last report of a chain, so once it appears the first chain is complete.
    ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("PTZMask(21)") >= 1; }));
    EXPECT_EQ(rig.receiver.calls.mid(0, 5), kOneChain);
    EXPECT_EQ(rig.site->relayStatus, 0x2);
    EXPECT_EQ(rig.site->swVersion, "2.4.1");
    EXPECT_EQ(rig.site->isPal, 1);
    EXPECT_EQ(rig.disks.value(0), "21,2,0,0(ok),1(fail),0(35),1(41),0(0),1(12)");
    EXPECT_EQ(rig.titles(), std::vector<std::string>({" Door", "Gate", "  Back Yard ", "Hall"}));
    EXPECT_EQ(rig.site->ptzMask, 0x8);
    EXPECT_EQ(loggedInPages(sim).mid(0, 4), kChainPages);

    // A relay switched through the media source shows in a later chain.
    CNetworkService service;
    // A separate network service drives the media source that switches a relay on the simulator.
    ASSERT_TRUE(service.Start());
    {
        IMediaSource* raw = nullptr;
        ASSERT_TRUE(CreateMediaSource(MEDIASOURCE_PINETRON, &service, 0, &raw));
        std::unique_ptr<IMediaSource> source(raw);
        OPENSOURCEPARAM p;
        p.host = "127.0.0.1";
        p.port = sim.port();
        p.user = "admin";
        p.password = "1234";
        p.channelCount = 4;
        ASSERT_TRUE(source->Open(&p));
        EXPECT_TRUE(source->SetAlarmOut(0, 3, 1)); // output 4
        source->Close();
    }
    service.Stop();
    service.Join();
    // The test waits for two chains beyond those already seen. At least one of them then started
    // wholly after the relay was switched.
    const int chains = rig.receiver.count("PTZMask(21)");
    ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("PTZMask(21)") >= chains + 2; }));
    // Output 4 is bit 0x8, added to the 0x2 the simulator already reported.
    EXPECT_EQ(rig.site->relayStatus, 0x2 | 0x8);
    // The poller keeps ticking after successful chains, and no chain reported a lost connection.
    EXPECT_TRUE(rig.poller.isTimerRunning());
    EXPECT_EQ(rig.receiver.count("Connected(21,false)"), 0);
    EXPECT_EQ(loggedInPages(sim).mid(4, 4), kChainPages);
}

TEST(DeviceStatus_PINETRON, AnotherCameraCountIsAChangedDeviceUntilRestarted)
{
    QJsonObject pages;
    // The simulator reports 16 cameras while the site is set up with 8.
    pages["camera_count"] = 16;
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), withStatusPages(pages)));
    TestSites sites;
    SITE_DB_ITEM* site = sites.add(5, "eight", 1, sim.port(), 8);
    site->totalcamera = 8;
    StatusReceiver receiver;
    // Runs the poller through DeviceStatusThread rather than a Rig; the thread is given the site
    // list and the receiver.
    DeviceStatusThread thread;
    thread.setTiming(fastTiming());
    thread.setSiteList(sites.list(), &receiver);
    thread.start(nullptr);
    ASSERT_TRUE(waitUntil([&] { return receiver.count("Connected(5,false)") >= 1; }));
    // Waiting through several ticks shows that no chain starts after the change was reported: the
    // calls stay at three and only the first two pages were requested.
    spin(1500); // several ticks
    EXPECT_EQ(receiver.calls,
              QStringList({"Relay(5)", "DeviceChangeErr(5)", "Connected(5,false)"}));
    EXPECT_EQ(loggedInPages(sim), QStringList({"/alarmout.cgi", "/info.cgi"}));

    // Starting the site again brings a second chain, which fails on the camera count the same way.
    thread.restartSite(5);
    ASSERT_TRUE(waitUntil([&] { return receiver.count("DeviceChangeErr(5)") == 2; }));
    EXPECT_EQ(loggedInPages(sim).count("/alarmout.cgi"), 2);
    // The thread is stopped, joined and destroyed, in that order, before the sites go out of
    // scope.
    thread.requestStop();
    thread.wait();
    thread.destroy();
}

TEST(DeviceStatus_PINETRON, AFailingOrSilentPageIsNotConnectedAndRetriedFromTheStart)
{
    // before lists the reports made by the pages ahead of the failing one. The disk and camera
    // rows show that a successful info page reports nothing of its own before the camera page.
    const struct
    {
        const char* page;
        QStringList before; // what the chain reported before the failure
    } pages[] = {
        {"alarmout", {}},
        {"info", {"Relay(21)"}},
        {"disk", {"Relay(21)"}},
        {"camera", {"Relay(21)", "DiskInfo(21)"}},
    };
    for (const auto& p : pages) {
        for (const char* fault : {"error", "silent"}) {
            SCOPED_TRACE(std::string(p.page) + " " + fault);
            CSimulatorProcess sim;
            ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), pageFault(p.page, fault)));
            // A 500ms transfer time-out lets the silent fault end well within the wait.
            Rig rig(sim.port(), fastTiming(500ms));
            rig.poller.start();
            // Two failures prove the poller tried again after the first.
            ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("Connected(21,false)") >= 2; }));
            EXPECT_EQ(rig.receiver.calls.mid(0, p.before.size() + 1),
                      p.before + QStringList({"Connected(21,false)"}));
            EXPECT_EQ(rig.receiver.count("Connected(21,true)"), 0);
            // Two or more chains began at /alarmout.cgi, so a failed chain restarts from its first
            // page, not from the one that failed.
            EXPECT_GE(loggedInPages(sim).count("/alarmout.cgi"), 2);
        }
    }
}

TEST(DeviceStatus_PINETRON, WrongPasswordUnreachableOrUnsendableIsTriedAgainAtTheTick)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), withStatusPages({})));
    const struct
    {
        const char* name;
        int port;
        const char* host;
        const char* password;
    } cases[] = {
        {"wrong password", sim.port(), "127.0.0.1", "wr0ng-pw"},
        {"nobody listens", unusedPort(), "127.0.0.1", "s3cret!"},
        {"bad host", sim.port(), "bad host", "s3cret!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        {
            // Declared before the Rig, so it is destroyed after the poller has stopped.
            LogCapture log;
            Rig rig(c.port);
            copyDBText(rig.site->ip, c.host);
            copyDBText(rig.site->password, c.password);
            rig.poller.start();
            ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("Connected(21,false)") >= 2; }));
            // Every recorded call is a failed connect; no relay, disk or other report comes before
            // it.
            EXPECT_EQ(rig.receiver.count("Connected(21,false)"), rig.receiver.calls.size());
            lines = log.lines();
        }
        ASSERT_FALSE(lines.isEmpty()); // the failure was logged, without the credentials
        for (const QString& l : lines)
            EXPECT_FALSE(l.contains(c.password) || l.contains("admin")) << l.toStdString();
    }
}

TEST(DeviceStatus_PINETRON, StopWhileAReplyIsAwaitedDropsItAndStartBeginsAgain)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), pageFault("info", "silent")));
    Rig rig(sim.port(), fastTiming(300ms));
    rig.poller.start();
    // Two logged pages means the info request, which is never answered, has been sent.
    ASSERT_TRUE(waitUntil([&] { return loggedInPages(sim).size() == 2; }));
    const QStringList before = rig.receiver.calls;
    rig.poller.stop();
    rig.poller.stop(); // harmless
    spin(1000);        // beyond the transfer time-out: an un-dropped reply would have failed
    // Nothing new arrived after the stop, not even a failure, so the pending request was dropped
    // rather than timed out.
    EXPECT_EQ(rig.receiver.calls, before);
    EXPECT_FALSE(rig.poller.isTimerRunning());
    rig.poller.start();
    // A second /alarmout.cgi shows that start began a fresh chain from the first page.
    ASSERT_TRUE(waitUntil([&] { return loggedInPages(sim).count("/alarmout.cgi") == 2; }));
}

// The same chain against a real Apache httpd with Digest login, answered by a CGI script.
TEST(DeviceStatus_PINETRON, ChainAgainstApacheLogsFourGetsUnderTheSiteUser)
{
    CPinetronCgiServer apache;
    // Skips, giving the reason, when the server could not be set up.
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    Rig rig(apache.server().port());
    copyDBText(rig.site->userid, CPinetronCgiServer::kUser);
    copyDBText(rig.site->password, CPinetronCgiServer::kPassword);
    rig.poller.start();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver.count("PTZMask(21)") >= 1; }));
    EXPECT_EQ(rig.receiver.calls.mid(0, 5), kOneChain);
    EXPECT_EQ(rig.site->relayStatus, 0x2);
    EXPECT_EQ(rig.site->swVersion, "3.0.7");
    EXPECT_EQ(rig.site->isPal, 0);
    // This server reports one SMART disk. current is 1, the index of the stream being written, and
    // the last three fields are that disk's status, temperature and bad sectors.
    EXPECT_EQ(rig.disks.value(0), "21,2,1,0(ok),0(30),0(0)");
    EXPECT_EQ(rig.titles()[0], " Door");
    EXPECT_EQ(rig.titles()[1], "Yard");
    EXPECT_EQ(rig.site->ptzMask, 0x2);
    for (const QString& page : kChainPages) {
        // The access-log line expected for each page names the authenticated user, the request and
        // status 200.
        const QString line = QString("%1 GET %2 HTTP/1.1 200").arg(CPinetronCgiServer::kUser, page);
        ASSERT_GE(apache.server().countLogged(page, 2), 2) << page.toStdString();
        EXPECT_TRUE(apache.server().logged(page).contains(line)) << page.toStdString();
    }
    // Stopped before a second Rig on the same port starts.
    rig.poller.stop();

    // A wrong password: not connected, and a new chain at the next tick.
    Rig wrong(apache.server().port());
    copyDBText(wrong.site->userid, CPinetronCgiServer::kUser);
    copyDBText(wrong.site->password, "wrong");
    wrong.poller.start();
    ASSERT_TRUE(waitUntil([&] { return wrong.receiver.count("Connected(21,false)") >= 2; }));
    EXPECT_EQ(wrong.receiver.count("Connected(21,true)"), 0);
    // The very first report is the failure, so no partial chain was reported before it.
    EXPECT_EQ(wrong.receiver.calls.first(), "Connected(21,false)");
}

// The disk page behind Apache's Digest login carries the recorded range in the recorder's
// form, as an independent client (curl) reads it; the chain above passes over those lines.
TEST(DeviceStatus_PINETRON, ApacheDiskPageCarriesTheRecordedRange)
{
    CPinetronCgiServer apache;
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    const QString url =
        QString("http://127.0.0.1:%1/info.cgi?mode=menu_disk_t").arg(apache.server().port());
    // The status code (curl writes it after the body), then the body's lines.
    auto fetch = [&](const QString& password) {
        QProcess curl;
        curl.start("curl", {"-s", "--max-time", "30", "--digest", "-u",
                            QString("%1:%2").arg(CPinetronCgiServer::kUser, password), "-w",
                            "%{http_code}", url});
        // 60s is longer than curl's own 30s limit, so curl's time-out shows first.
        EXPECT_TRUE(curl.waitForFinished(60000));
        const QString out = QString::fromLatin1(curl.readAllStandardOutput());
        return QStringList{out.right(3)} + out.chopped(qMin(3, out.size())).split("\r\n");
    };
    const QStringList lines = fetch(CPinetronCgiServer::kPassword);
    EXPECT_EQ(lines.first(), "200");
    const QString begin = QString("Disk 1 begin_time = %1 %2")
                              .arg(CPinetronCgiServer::kDiskBeginDate,
                                   CPinetronCgiServer::kDiskBeginTime);
    const QString end = QString("Disk 1 end_time = %1 %2")
                            .arg(CPinetronCgiServer::kDiskEndDate, CPinetronCgiServer::kDiskEndTime);
    EXPECT_TRUE(lines.contains(begin)) << lines.join("|").toStdString();
    EXPECT_TRUE(lines.contains(end)) << lines.join("|").toStdString();
    // The same request with a wrong password is refused by the Digest login with 401.
    EXPECT_EQ(fetch("wrong").first(), "401");
}
