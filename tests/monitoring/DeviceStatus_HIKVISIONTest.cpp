// The Hikvision status poller against simulated recorders behind the vendor layer: what each
// cycle reads and reports, refusals, a changed device, the reconnect exception, and two sites
// polled side by side.
#include "MonitoringTestSupport.h"
#include "StatusSignalLog.h"

#include "monitoring/DeviceStatusThread.h"
#include "monitoring/DeviceStatus_HIKVISION.h"
#include "monitoring/DeviceStatus_HIKVISION_Thread.h"
#include "platform/vendor/HikvisionSdk.h"
#include "sim/vendor/SimHikStatus.h"
#include "sim/vendor/SimVendorBackends.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zux2test;
using namespace std::chrono_literals;
using Recorder = std::shared_ptr<CSimulatedVendorRecorder>;

// Two fixed ports let two simulated recorders be polled side by side. Looped cases count up from
// 18320 and 18330 instead, since earlier recorders stay in m_recorders until the fixture ends.
constexpr uint16_t kPortA = 18310;
constexpr uint16_t kPortB = 18311;

// m_backends is declared first, so the vendor backends are built before any recorder or site and
// destroyed after them.
class HikvisionPollerTest : public ::testing::Test
{
protected:
    // A 5 ms pause between cycles keeps the multi-cycle waits short.
    PollerTiming fastTiming() const
    {
        PollerTiming timing;
        timing.hikvisionCyclePause = 5ms;
        return timing;
    }

    // A recorder with that many channels, the site's credentials, a clock and two disks.
    Recorder makeRecorder(uint16_t port, int channels)
    {
        Recorder recorder =
            makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, port);
        recorder->script.user = "admin";
        recorder->script.password = "1234";
        recorder->script.analogChannels = channels;
        // Configs are keyed by kind and channel. -1 marks the device-wide clock. Picture records
        // use channel numbers counted from 1, and these fill the site's channels from index 0.
        recorder->script.configs[{HIK_CONFIG_TIME, -1}] =
            simhikstatus::clockRecord(2015, 3, 1, 9, 30, 5);
        // The 2 given to this disk record shows up as the 2 in DiskInfo(id,2,...).
        recorder->script.configs[{HIK_CONFIG_DISK, 0}] = simhikstatus::diskRecord(2);
        // Kept for the fixture's life, so the recorder outlives every poller that reaches it.
        m_recorders.push_back(recorder);
        return recorder;
    }

    // Bundles a site, its poller and the log of that poller's signals. m_sites owns the site.
    struct Polled
    {
        SITE_DB_ITEM* site = nullptr;
        std::unique_ptr<DeviceStatus_HIKVISION> poller;
        std::unique_ptr<StatusSignalLog> log;
    };

    Polled poll(int id, uint16_t port, int channels, const PollerTiming& timing)
    {
        Polled p;
        // The site is in group 2, with totalcamera set to the same count. Passing a count other
        // than the recorder's is how a test makes the device change.
        p.site = m_sites.add(id, "hik", 2, port, channels);
        p.site->totalcamera = channels;
        p.poller = std::make_unique<DeviceStatus_HIKVISION>(timing);
        // The poller is initialised with a null service.
        p.poller->init(nullptr, p.site);
        // The log is attached before start, so the first signal of the first cycle is not missed.
        p.log = std::make_unique<StatusSignalLog>(p.poller.get(), p.site);
        p.poller->start();
        return p;
    }

    // Waits for the end of n cycles that logged in (each ends with Connected(id,true)).
    static bool cycles(const Polled& p, int n)
    {
        // Each logged-in cycle both begins and ends with Connected(id,true), so n cycles mean 2n
        // of them. For example, two cycles wait for four.
        const QString done = QString("Connected(%1,true)").arg(p.site->id);
        return waitUntil([&] { return p.log->count(done) >= 2 * n; });
    }

    CSimVendorBackends m_backends;
    TestSites m_sites;
    std::vector<Recorder> m_recorders;
};

TEST_F(HikvisionPollerTest, OneCycleReportsNamesMaskClockDisksAndRecording)
{
    Recorder recorder = makeRecorder(kPortA, 4);
    // A name of the full 32 bytes comes without terminator; channel 3 cannot be read.
    recorder->script.configs[{HIK_CONFIG_PICTURE, 1}] = simhikstatus::pictureRecord("Gate");
    // Picture records for channels 1, 2 and 4 fill indexes 0, 1 and 3. Channel 3 has no record, so
    // its name stays empty.
    recorder->script.configs[{HIK_CONFIG_PICTURE, 2}] =
        simhikstatus::pictureRecord("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    recorder->script.configs[{HIK_CONFIG_PICTURE, 4}] = simhikstatus::pictureRecord("Yard");
    // A byte of 1 at channel index 2 is what makes Recording true.
    recorder->script.workState = simhikstatus::workState({{2, 1}});
    Polled p = poll(7, kPortA, 4, fastTiming());
    ASSERT_TRUE(cycles(p, 2)) << p.log->calls.join(" ").toStdString();
    p.poller->stop();

    // PTZMask(7,15,15) sets one bit for each of the four channels.
    EXPECT_EQ(p.log->calls.mid(0, 7),
              (QStringList{"Connected(7,true)", "ChannelInfo(7)", "PTZMask(7,15,15)",
                           "SystemTime(7,03/01/2015 09:30:05)", "DiskInfo(7,2,-1,\"\",\"\",\"\")",
                           "Recording(7,true)", "Connected(7,true)"}));
    // The second cycle reads no names.
    EXPECT_EQ(
        p.log->calls.mid(7, 5),
        (QStringList{"Connected(7,true)", "SystemTime(7,03/01/2015 09:30:05)",
                     "DiskInfo(7,2,-1,\"\",\"\",\"\")", "Recording(7,true)", "Connected(7,true)"}));
    EXPECT_STREQ(p.site->channels[0]->name, "Gate");
    EXPECT_STREQ(p.site->channels[1]->name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    EXPECT_STREQ(p.site->channels[2]->name, "");
    EXPECT_STREQ(p.site->channels[3]->name, "Yard");
    EXPECT_EQ(p.site->ptzMask, 0xF);
    EXPECT_EQ(p.site->systemTime, "03/01/2015 09:30:05");
}

// Every name read is refused, yet the cycle still reports ChannelInfo and the full mask for four
// channels, and all names stay empty.
TEST_F(HikvisionPollerTest, FourChannelsGiveMaskFEvenWhenNoNameCanBeRead)
{
    Recorder recorder = makeRecorder(kPortA, 4);
    recorder->injectFailure("GetDVRConfig 6179", HIK_ERR_REFUSED);
    Polled p = poll(8, kPortA, 4, fastTiming());
    ASSERT_TRUE(cycles(p, 1));
    p.poller->stop();
    EXPECT_EQ(p.log->count("PTZMask(8,15,15)"), 1);
    EXPECT_EQ(p.log->count("ChannelInfo(8)"), 1);
    for (CHANNEL_DB_ITEM* channel : p.site->channels)
        EXPECT_STREQ(channel->name, "");
}

// A byte of 1 at an index below the channel count gives true. No byte, another byte value, or only
// an index past the count gives false. A non-zero status word or a failed call gives no Recording
// signal at all.
TEST_F(HikvisionPollerTest, RecordingFollowsTheChannelBytesAndTheStatusWord)
{
    struct Case
    {
        const char* what;
        std::map<int, uint8_t> bytes;
        uint32_t status;
        bool failCall;
        const char* expected; // nullptr: no recording signal
    };
    const Case cases[] = {
        {"channel 3 records", {{3, 1}}, 0, false, "Recording(9,true)"},
        {"no channel records", {}, 0, false, "Recording(9,false)"},
        {"a byte other than 1", {{0, 2}}, 0, false, "Recording(9,false)"},
        {"only a channel past the device's", {{4, 1}}, 0, false, "Recording(9,false)"},
        {"non-zero status word", {{0, 1}}, 1, false, nullptr},
        {"failed call", {{0, 1}}, 0, true, nullptr},
    };
    // Each case gets its recorder on a new port.
    uint16_t port = 18320;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder = makeRecorder(port, 4);
        recorder->script.workState = simhikstatus::workState(c.bytes);
        recorder->script.workStatus = c.status;
        if (c.failCall)
            recorder->injectFailure("GetDeviceConfig", HIK_ERR_REFUSED);
        Polled p = poll(9, port++, 4, fastTiming());
        ASSERT_TRUE(cycles(p, 2));
        p.poller->stop();
        if (c.expected) {
            // Every Recording signal must carry the expected value, and two cycles give at least
            // two of them.
            EXPECT_EQ(p.log->countPrefix("Recording("), p.log->count(c.expected));
            EXPECT_GE(p.log->count(c.expected), 2);
        } else {
            EXPECT_EQ(p.log->countPrefix("Recording("), 0);
        }
        // The cycle goes on after the recording step whatever it gave.
        EXPECT_GE(p.log->countPrefix("SystemTime(9,"), 2);
    }
}

// The two refused reads drop SystemTime and DiskInfo from the first cycle. ChannelInfo,
// PTZMask(10,3,3) for two channels and Recording still come, and the site's systemTime stays
// empty.
TEST_F(HikvisionPollerTest, FailedReadsSkipOnlyTheirOwnReport)
{
    Recorder recorder = makeRecorder(kPortA, 2);
    recorder->injectFailure("GetDVRConfig 118", HIK_ERR_REFUSED);
    recorder->injectFailure("GetDVRConfig 6122", HIK_ERR_REFUSED);
    recorder->script.workState = simhikstatus::workState({});
    Polled p = poll(10, kPortA, 2, fastTiming());
    ASSERT_TRUE(cycles(p, 1));
    p.poller->stop();
    EXPECT_EQ(p.log->calls.mid(0, 5),
              (QStringList{"Connected(10,true)", "ChannelInfo(10)", "PTZMask(10,3,3)",
                           "Recording(10,false)", "Connected(10,true)"}));
    EXPECT_EQ(p.site->systemTime, QString());
}

// Reports equal refusals divided by two, rounded down: 1 gives 0, 3 gives 1 and 4 gives 2.
TEST_F(HikvisionPollerTest, EverySecondRefusalInARowIsReported)
{
    struct Case
    {
        int refusals;
        int reports;
    };
    const Case cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}};
    uint16_t port = 18330;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        Recorder recorder = makeRecorder(port, 2);
        recorder->refuseLogins(c.refusals, HIK_ERR_PASSWORD);
        Polled p = poll(11, port++, 2, fastTiming());
        // The first log-in that is accepted ends the run of refusals.
        ASSERT_TRUE(waitUntil([&] { return p.log->count("Connected(11,true)") >= 1; }));
        p.poller->stop();
        // The refusal reports must be the only signals before the first accepted log-in, so its
        // index equals their count.
        const int firstAccepted = p.log->calls.indexOf("Connected(11,true)");
        EXPECT_EQ(p.log->calls.mid(0, firstAccepted).count("Connected(11,false)"), c.reports);
        EXPECT_EQ(firstAccepted, c.reports);
    }
}

TEST_F(HikvisionPollerTest, TheFailureCountStartsAgainAfterAnAcceptedLogIn)
{
    Recorder recorder = makeRecorder(kPortA, 2);
    recorder->refuseLogins(1, HIK_ERR_PASSWORD);
    Polled p = poll(12, kPortA, 2, fastTiming());
    ASSERT_TRUE(cycles(p, 1));
    // One refusal before and one after an accepted log-in are no two in a row.
    recorder->refuseLogins(1, HIK_ERR_PASSWORD);
    // The log-in count is taken after the refusal is set. Three more attempts cover the refused
    // one and accepted ones after it.
    const int before = m_backends.hikvision->callLog().matching("Login_V30(").size();
    ASSERT_TRUE(waitUntil([&] {
        return int(m_backends.hikvision->callLog().matching("Login_V30(").size()) >= before + 3;
    }));
    p.poller->stop();
    // The accepted log-in between the two refusals restarted the count, so no refusal is reported.
    EXPECT_EQ(p.log->count("Connected(12,false)"), 0);
}

// With six channels on the recorder, DeviceChangeErr and Connected(false) come right after the
// log-in, and then the cycle reads on. The mask 63 sets six bits, following the recorder's count,
// while only four names are kept.
TEST_F(HikvisionPollerTest, AnotherChannelCountIsADeviceChangeButTheCycleStillReads)
{
    // Six channels on a site stored with four: names beyond the records are dropped.
    Recorder recorder = makeRecorder(kPortA, 6);
    for (int c = 1; c <= 6; ++c)
        recorder->script.configs[{HIK_CONFIG_PICTURE, c}] =
            simhikstatus::pictureRecord("Cam" + std::to_string(c));
    Polled p = poll(13, kPortA, 4, fastTiming());
    ASSERT_TRUE(waitUntil([&] { return p.log->countPrefix("Recording(13,") >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return p.log->calls.size() >= 9; }));
    p.poller->stop();
    EXPECT_EQ(p.log->calls.mid(0, 9),
              (QStringList{"Connected(13,true)", "DeviceChangeErr(13)", "Connected(13,false)",
                           "ChannelInfo(13)", "PTZMask(13,63,63)",
                           "SystemTime(13,03/01/2015 09:30:05)", "DiskInfo(13,2,-1,\"\",\"\",\"\")",
                           "Recording(13,false)", "Connected(13,true)"}));
    ASSERT_EQ(p.site->channels.size(), 4);
    EXPECT_STREQ(p.site->channels[3]->name, "Cam4");
}

// A zero pause reaches cycle 301 quickly. The 120 s wait for the second ChannelInfo leaves room
// for the 300 cycles in between.
TEST_F(HikvisionPollerTest, NamesAreReadAgainInCycle301)
{
    Recorder recorder = makeRecorder(kPortA, 1);
    recorder->script.configs[{HIK_CONFIG_PICTURE, 1}] = simhikstatus::pictureRecord("Before");
    PollerTiming timing = fastTiming();
    timing.hikvisionCyclePause = 0ms;
    // The first cycle waits in its clock read until the name has changed.
    recorder->holdCall("GetDVRConfig 118");
    Polled p = poll(14, kPortA, 1, timing);
    ASSERT_TRUE(recorder->waitHeld("GetDVRConfig 118"));
    // The name changes while the first cycle is held after its name read, so "After" can only come
    // from a later name read.
    recorder->replaceConfig(HIK_CONFIG_PICTURE, 1, simhikstatus::pictureRecord("After"));
    recorder->releaseCall("GetDVRConfig 118");
    ASSERT_TRUE(waitUntil([&] { return p.log->count("ChannelInfo(14)") >= 1; }));
    // The third signal, PTZMask(14,1,1), confirms the first cycle's order with one channel.
    EXPECT_EQ(p.log->calls.value(2), "PTZMask(14,1,1)");
    ASSERT_TRUE(waitUntil([&] { return p.log->count("ChannelInfo(14)") >= 2; }, 120000));
    p.poller->stop();
    EXPECT_STREQ(p.site->channels[0]->name, "After");

    // The cycle of each name reading, counted by log-ins.
    std::vector<int> readIn;
    int cycle = 0;
    // Each Login_V30 call begins a cycle, so counting them numbers the cycles. rfind(prefix, 0) ==
    // 0 is a prefix test.
    for (const std::string& call : m_backends.hikvision->callLog().entries()) {
        if (call.rfind("Login_V30(", 0) == 0)
            ++cycle;
        else if (call.rfind("GetDVRConfig(", 0) == 0 && call.find(", 6179, ") != std::string::npos)
            readIn.push_back(cycle);
    }
    ASSERT_GE(readIn.size(), 2u);
    EXPECT_EQ(readIn[0], 1);
    // Names are read in cycle 1 and again in cycle 301, 300 cycles later.
    EXPECT_EQ(readIn[1], 301);
}

// With a 10-minute pause, stop returning within 60 s shows that it cuts the pause short.
// Afterwards the poller holds no worker.
TEST_F(HikvisionPollerTest, StopDuringThePauseReturnsLongBeforeItsEnd)
{
    makeRecorder(kPortA, 2);
    PollerTiming timing;
    timing.hikvisionCyclePause = 10min;
    Polled p = poll(15, kPortA, 2, timing);
    ASSERT_TRUE(cycles(p, 1));
    QElapsedTimer clock;
    clock.start();
    p.poller->stop();
    EXPECT_LT(clock.elapsed(), 60000);
    EXPECT_EQ(p.poller->worker(), nullptr);
    // Every Init of the worker found its Cleanup: the backend was ended.
    EXPECT_EQ(m_backends.hikvision->starts(), m_backends.hikvision->ends());
}

// Seven more calls make one whole first cycle, as in the first test of this fixture.
TEST_F(HikvisionPollerTest, StopAndStartAgainPollsWithANewWorkerAndDropsTheOldOnesSignals)
{
    makeRecorder(kPortA, 2);
    Polled p = poll(16, kPortA, 2, fastTiming());
    ASSERT_TRUE(cycles(p, 1));
    p.poller->stop();
    const int seen = p.log->calls.size();
    spin(100); // whatever the old worker had queued is not delivered
    EXPECT_EQ(p.log->calls.size(), seen);
    p.poller->start();
    ASSERT_TRUE(waitUntil([&] { return p.log->calls.size() >= seen + 7; }));
    p.poller->stop();
    // A new worker reads the names in its first cycle again.
    EXPECT_EQ(p.log->count("ChannelInfo(16)"), 2);
}

// Two sites at once: each one's exception, clean-up and stop stay its own.
class HikvisionTwoSitesTest : public HikvisionPollerTest
{
};

// Both sites are held inside the same read of their session, so both are logged in when the
// exceptions are raised.
TEST_F(HikvisionTwoSitesTest, AReconnectExceptionReportsOnlyItsOwnSite)
{
    Recorder a = makeRecorder(kPortA, 2);
    Recorder b = makeRecorder(kPortB, 2);
    b->holdCall("GetDVRConfig 118");
    a->holdCall("GetDVRConfig 118");
    Polled pa = poll(21, kPortA, 2, fastTiming());
    Polled pb = poll(22, kPortB, 2, fastTiming());
    ASSERT_TRUE(a->waitHeld("GetDVRConfig 118"));
    ASSERT_TRUE(b->waitHeld("GetDVRConfig 118"));
    a->raiseException(HIK_EXCEPTION_RECONNECTED);
    a->raiseException(HIK_EXCEPTION_PREVIEW); // other types report nothing
    // After drainEvents, only the reconnect raised on a yields a report, and only once.
    m_backends.hikvision->drainEvents();
    ASSERT_TRUE(waitUntil([&] { return pa.log->count("Connected(21,false)") == 1; }));
    // The 50 ms spin gives a wrongly routed report time to arrive before the reads are released.
    spin(50);
    a->releaseCall("GetDVRConfig 118");
    b->releaseCall("GetDVRConfig 118");
    ASSERT_TRUE(cycles(pa, 1));
    ASSERT_TRUE(cycles(pb, 1));
    pa.poller->stop();
    pb.poller->stop();
    EXPECT_EQ(pa.log->count("Connected(21,false)"), 1);
    // b received no report of its own.
    EXPECT_EQ(pb.log->count("Connected(22,false)"), 0);
    // Between log-ins nobody listens: an exception then reaches no site.
    a->raiseException(HIK_EXCEPTION_RECONNECTED);
    m_backends.hikvision->drainEvents();
    spin(50);
    EXPECT_EQ(pa.log->count("Connected(21,false)"), 1);
}

// b stays logged in and held while a runs three whole cycles, each with its own Init and Cleanup.
// b's reads afterwards must still succeed, and every start must be matched by an end.
TEST_F(HikvisionTwoSitesTest, OneSitesCleanUpLeavesTheOtherSessionOpen)
{
    Recorder a = makeRecorder(kPortA, 2);
    Recorder b = makeRecorder(kPortB, 2);
    b->holdCall("GetDVRConfig 118");
    Polled pb = poll(23, kPortB, 2, fastTiming());
    ASSERT_TRUE(b->waitHeld("GetDVRConfig 118"));
    // Site a runs whole cycles, each with its Init and Cleanup, while b is inside its session.
    Polled pa = poll(24, kPortA, 2, fastTiming());
    ASSERT_TRUE(cycles(pa, 3));
    pa.poller->stop();
    b->releaseCall("GetDVRConfig 118");
    ASSERT_TRUE(cycles(pb, 1));
    pb.poller->stop();
    // b's held read and the reads after it still had b's log-in.
    EXPECT_EQ(pb.log->calls.mid(0, 7),
              (QStringList{"Connected(23,true)", "ChannelInfo(23)", "PTZMask(23,3,3)",
                           "SystemTime(23,03/01/2015 09:30:05)", "DiskInfo(23,2,-1,\"\",\"\",\"\")",
                           "Recording(23,false)", "Connected(23,true)"}));
    EXPECT_EQ(m_backends.hikvision->starts(), m_backends.hikvision->ends());
}

TEST_F(HikvisionTwoSitesTest, StoppingOneMidCycleLeavesTheOtherPolling)
{
    Recorder a = makeRecorder(kPortA, 2);
    Recorder b = makeRecorder(kPortB, 2);
    a->holdCall("GetDVRConfig 6122");
    Polled pa = poll(25, kPortA, 2, fastTiming());
    Polled pb = poll(26, kPortB, 2, fastTiming());
    // The worker pointer is taken before stop, which leaves poller->worker() null.
    ASSERT_TRUE(a->waitHeld("GetDVRConfig 6122"));
    // Site a's read goes on once its stop was asked, so the stop lands inside the cycle.
    StatusWorker* worker = pa.poller->worker();
    // Releases the held read from a second thread only once the worker's stop flag is set, so the
    // stop request lands while a's cycle is still inside that read.
    std::thread releaser([&] {
        while (!worker->isStopRequested())
            std::this_thread::sleep_for(1ms);
        a->releaseCall("GetDVRConfig 6122");
    });
    pa.poller->stop();
    releaser.join();
    // While a stops, b must go on: six more Connected(26,true) are three more cycles.
    const int bCycles = pb.log->count("Connected(26,true)");
    ASSERT_TRUE(waitUntil([&] { return pb.log->count("Connected(26,true)") >= bCycles + 6; }));
    pb.poller->stop();
    // a logged out: its cycle was cut short after the held read.
    EXPECT_EQ(pa.log->countPrefix("Recording(25,"), 0);
    const auto logouts = m_backends.hikvision->callLog().matching("Logout_V30(");
    const auto logins = m_backends.hikvision->callLog().matching("Login_V30(");
    // Every log-in, a's cut-short one included, was followed by a log-out.
    EXPECT_EQ(logouts.size(), logins.size());
    EXPECT_EQ(m_backends.hikvision->starts(), m_backends.hikvision->ends());
}

// For a group 2 site, DeviceStatusThread builds a DeviceStatus_HIKVISION. That poller's recording
// report reaches the RecInfo slot, and Relay is not among its connected slots.
TEST_F(HikvisionPollerTest, TheRegistryGivesHikvisionSitesThisPoller)
{
#if defined(__SANITIZE_THREAD__)
    // The poller thread object starts and ends a QThread of its own, whose end the sanitizer
    // cannot see; the pollers themselves are checked by the other tests.
    GTEST_SKIP() << "QThread's end is not visible to ThreadSanitizer";
#endif
    makeRecorder(kPortA, 2);
    SITE_DB_ITEM* site = m_sites.add(30, "hik", 2, kPortA, 2);
    site->totalcamera = 2;
    StatusReceiver receiver;
    DeviceStatusThread thread;
    thread.setTiming(fastTiming());
    thread.setSiteList(m_sites.list(), &receiver);
    thread.start(nullptr);
    ASSERT_EQ(thread.pollerList().size(), 1u);
    EXPECT_NE(dynamic_cast<DeviceStatus_HIKVISION*>(thread.pollerList()[0].get()), nullptr);
    ASSERT_TRUE(waitUntil([&] { return receiver.count("RecInfo(30)") >= 1; }));
    thread.requestStop();
    thread.wait();
    thread.destroy();
    EXPECT_EQ(receiver.slotNames(30), (QStringList{"ChannelInfo", "Connected", "DiskInfo",
                                                   "PTZMask", "RecInfo", "SystemTime"}));
}

} // namespace
