/*
 * Exercises the event receiver CEvent against scripted recorder simulators and an injected test
 * factory. It checks how event bits are decoded, which recorder kinds get a session, how repeats
 * are dropped, and how user rights and refresh options choose the callbacks a session gets. It
 * also covers how paced signals drain, how lost or failed sessions are remade, how stop tears
 * everything down, and that reading sites leaves stored channels as they are. The fixture gives a
 * temporary home one user, a database with one group and short timings. Each test adds sites,
 * starts the receiver and waits for its set-up, then raises callbacks on a separate thread or
 * drives a simulator, polling with waitUntil. SignalLog turns every receiver signal into a string
 * so expectations can count exact calls or prefixes.
 */
#include "monitoring/Event.h"

#include "EventTestSupport.h"
#include "MonitoringTestSupport.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "monitoring/MonitoringLimits.h"
#include "sim/SimulatorProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

using namespace zux2test;
using namespace eventtest;
using namespace std::chrono_literals;

namespace {

// The three view rights together; SetUp gives them to the only user, so by default every
// option-gated callback is enabled.
constexpr int kRightsAll = CConfiguration::RightStatusView | CConfiguration::RightSystemView |
                           CConfiguration::RightEventView;

// Every signal of the receiver, in arrival order, as "Event", "Disk(7,1,4,11,1)", ...
struct SignalLog : QObject
{
    // One entry per received signal, already formatted, so tests compare exact strings such as
    // "Audio(5,6)" or count by prefix.
    QStringList calls;

    // The log itself is the context object of each connection, so destroying it drops the
    // connections; the rights test relies on this by making a fresh log for each round.
    explicit SignalLog(CEvent& e)
    {
        connect(&e, &CEvent::sigArriveEvent, this, [this] { calls << "Event"; });
        connect(
            &e, &CEvent::sigArriveDiskInfo, this,
            [this](int id, int rec, int n, int mask, int cur) {
                // The arguments go in the signal's order: site id, recording flag, disk count,
                // disk mask and current disk, so a DISKINFO of 1, 3, 5, 2 for site 7 logs
                // "Disk(7,1,3,5,2)".
                calls << QString("Disk(%1,%2,%3,%4,%5)").arg(id).arg(rec).arg(n).arg(mask).arg(cur);
            });
        connect(&e, &CEvent::sigArriveSystime, this,
                [this](int id, QString t) { calls << QString("Time(%1,%2)").arg(id).arg(t); });
        connect(&e, &CEvent::sigArriveRecInfo, this, [this](int id, bool on) {
            calls << QString("Rec(%1,%2)").arg(id).arg(on ? "true" : "false");
        });
        connect(&e, &CEvent::sigArriveSystemInfo, this,
                [this](int id, QString cpu, QString sys, QString power, QString disk) {
                    // The multi-argument arg fills %2 to %5 with the four fan and disk strings in
                    // one pass.
                    calls << QString("System(%1,%2,%3,%4,%5)").arg(id).arg(cpu, sys, power, disk);
                });
        connect(&e, &CEvent::sigArriveConnctedAudioStatusInfo, this,
                [this](int id, int ch) { calls << QString("Audio(%1,%2)").arg(id).arg(ch); });
    }
    int count(const QString& call) const { return calls.count(call); }
    // Adds each startsWith result as 0 or 1, giving how many entries begin with the prefix.
    int countPrefix(const QString& prefix) const
    {
        int n = 0;
        for (const QString& c : calls)
            n += c.startsWith(prefix);
        return n;
    }
};

// Builds an event with a fixed date and host; passing a different time, as aLater does with
// 101011, yields an event that no longer compares equal to the default one.
EVENTDATA makeEvent(int site, int channel, int type, int time = 101010)
{
    EVENTDATA e;
    e.siteId = site;
    e.eventChannel = channel;
    e.eventType = type;
    e.date = 20261214;
    e.time = time;
    e.host = "127.0.0.1";
    return e;
}

class EventReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        config.userNames[0] = "tester";
        config.currentUser = 0;
        config.userRights[0] = kRightsAll;
        config.refreshLiveEvent = config.refreshStatus = config.refreshSystem = true;
        // The database path is derived from the temporary home and the user name; an empty path
        // means no database can be opened, so the test stops there.
        const QByteArray path = getDatabasePath(home.path(), "tester");
        ASSERT_FALSE(path.isEmpty());
        // Creates the directory holding the database file before it is opened.
        QDir().mkpath(QFileInfo(QString::fromUtf8(path)).path());
        db.open(path.constData());
        ASSERT_TRUE(db.isOpen());
        GROUP_DB_ITEM group;
        // Every site added later belongs to this one empty group.
        groupId = static_cast<int>(db.insertGroup(&group));
        // The factory has to be installed before start so every session the receiver builds comes
        // from it and can be inspected.
        factory = std::make_shared<CTestFactory>();
        receiver.setSessionFactory(factory);
        EventTiming t;
        // A short reconnect delay keeps the remake tests quick, and 1 ms pacing releases queued
        // event signals almost at once unless a test raises it.
        t.reconnectDelay = 100ms;
        t.eventPacing = 1ms;
        receiver.setTiming(t);
    }
    // Stops sessions first, then empties the shared event list so the next test starts with none.
    void TearDown() override
    {
        receiver.stop();
        receiver.clearList();
    }

    int addSite(const char* name, int group, int port, const char* password = "1234")
    {
        SITE_DB_ITEM site;
        site.group_id = groupId;
        // The model group chooses the recorder kind; group 3 sites get no session in these tests.
        site.modelgroup = group;
        // Four cameras here become channelCount 4 in the parameters a session is opened with.
        site.totalcamera = 4;
        site.port = port;
        // Each site gets the next sequence number in the order the test adds it.
        site.seq = seq++;
        copyDBText(site.name, name);
        copyDBText(site.ip, "127.0.0.1");
        copyDBText(site.userid, "admin");
        copyDBText(site.password, password);
        copyDBText(site.mac, "00:11:22:33:44:55");
        return static_cast<int>(db.insertSite(&site));
    }

    // Starts the receiver and waits for its set-up to end.
    void startReceiver()
    {
        // start runs the set-up on the receiver's thread; wait blocks for up to 60 s until it
        // ends, so session counts are settled after this.
        receiver.start(&config);
        ASSERT_TRUE(receiver.wait(60000));
    }

    std::vector<EVENTDATA> events()
    {
        // Copies the events under g_eventListMutex, which the receiver's threads also take when
        // they append, so callers get a stable snapshot without holding the lock.
        CListLocker g(&g_eventListMutex);
        std::vector<EVENTDATA> out;
        for (EVENTDATA* e : receiver.eventList())
            out.push_back(*e);
        return out;
    }
    int eventsOf(int site)
    {
        int n = 0;
        for (const EVENTDATA& e : events())
            n += e.siteId == site;
        return n;
    }

    // Members are destroyed in reverse order, so the receiver goes first, before the factory,
    // configuration, database and home it uses.
    CTempHome home;
    CDBManager db;
    CConfiguration config;
    int groupId = 0;
    int seq = 0;
    std::shared_ptr<CTestFactory> factory;
    CEvent receiver;
};

} // namespace

// Each Case is a starting bit mask; each Step is one eventText call, which consumes a bit through
// the pending pointer. For 0x80000001 the first call yields "Motion Detection On ", code 1,
// leaving 0x80000000; the second yields "System status " with the system flag and leaves 0.
TEST(EventText, GivesTheTextCodeAndSystemFlagOfTheFirstSetBit)
{
    struct Step
    {
        const char* text;
        int code;
        bool system;
        int left;
    };
    struct Case
    {
        unsigned int bits;
        std::vector<Step> steps;
    };
    // Bits without text clear pending and leave code as it was: 0x40000000 alone keeps -7, and
    // after "Network Online " the empty step keeps 0x10000000. An empty mask also gives "" and -7.
    const Case cases[] = {
        {0x80000001u,
         {{"Motion Detection On ", 1, false, static_cast<int>(0x80000000u)},
          {"System status ", static_cast<int>(0x80000000u), true, 0}}},
        {0x40000000u, {{"", -7, false, 0}}},
        {0x8000040u, {{"Record prealarm ", 0x8000000, false, 0x40}, {"Text-in", 0x40, false, 0}}},
        {0x4000u | 0x20u, {{"Record Off ", 0x20, false, 0x4000}, {"Disk Bad ", 0x4000, true, 0}}},
        {0x10000000u | 0x40000000u,
         {{"Network Online ", 0x10000000, true, 0x40000000}, {"", 0x10000000, false, 0}}},
        {0, {{"", -7, false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // The bits are passed as int, so 0x80000000 becomes a negative value.
        int pending = static_cast<int>(c.bits);
        // -7 is a sentinel that shows when a call leaves code untouched.
        int code = -7;
        for (const Step& s : c.steps) {
            // Reset before each call so the check sees only what this call sets.
            bool system = false;
            EXPECT_EQ(CEvent::eventText(&pending, &system, &code), QString(s.text));
            EXPECT_EQ(code, s.code);
            EXPECT_EQ(system, s.system);
            EXPECT_EQ(pending, s.left);
        }
    }
}

// Five sites in groups 0 to 4; the tvt site in group 3 gets no session, so four exist. Harlo and
// Pinetron connect to live simulators, while hik and zubra appear in the factory's site list in
// that order.
TEST_F(EventReceiverTest, OneSessionPerSiteButTvtWithTheStoredParameters)
{
    CSimulatorProcess harlo, pinetron;
    ASSERT_TRUE(harlo.start(CSimulatorProcess::harloScript(), {}, fixturePath("cif_25fps")))
        << harlo.error().toStdString();
    ASSERT_TRUE(pinetron.start(CSimulatorProcess::pinetronScript(), {}, fixturePath("cif_25fps")))
        << pinetron.error().toStdString();
    const int h = addSite("harlo", 0, harlo.port());
    const int p = addSite("pinetron", 1, pinetron.port());
    const int hik = addSite("hik", 2, 8000, "hik pw");
    addSite("tvt", 3, 6036);
    const int z = addSite("zubra", 4, 9101, "z pw");
    SignalLog log(receiver);
    startReceiver();

    EXPECT_EQ(receiver.sessionCount(), 4);
    EXPECT_EQ(factory->Made(0), 1);
    EXPECT_EQ(factory->Made(1), 1);
    EXPECT_EQ(factory->Made(2), 1);
    EXPECT_EQ(factory->Made(3), 0);
    EXPECT_EQ(factory->Made(4), 1);
    // The two site-kind sessions must have been initialised then opened with the stored record's
    // port, credentials, MAC and camera count, in events mode.
    const auto sites = factory->Sites();
    ASSERT_EQ(sites.size(), 2u);
    const int keys[] = {hik, z};
    const char* passwords[] = {"hik pw", "z pw"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Init must come before Open for each site.
        EXPECT_EQ(sites[i]->Calls(), (std::vector<std::string>{"Init", "Open"}));
        // The site parameters are read under the site's own lock.
        std::lock_guard<std::mutex> g(sites[i]->lock);
        const OPENSITEPARAM& sp = sites[i]->param;
        EXPECT_EQ(sites[i]->type, i == 0 ? 3u : 5u);
        EXPECT_EQ(sp.siteId, keys[i]);
        EXPECT_EQ(sp.mode, SITEMODE_EVENTS);
        EXPECT_EQ(sp.host, "127.0.0.1");
        EXPECT_EQ(sp.port, i == 0 ? 8000 : 9101);
        EXPECT_EQ(sp.userId, "admin");
        EXPECT_EQ(sp.password, passwords[i]);
        EXPECT_EQ(sp.mac, "00:11:22:33:44:55");
        EXPECT_EQ(sp.channelCount, 4);
        // No date is given when opening, unlike a playback request.
        EXPECT_EQ(sp.date, 0);
        EXPECT_TRUE(sp.onEvent && sp.onNetworkStatus);
    }

    // Harlo: the scenario's two events and its disk report; Pinetron: its status feed's video
    // loss and reconnection events, clock and recording state.
    ASSERT_TRUE(waitUntil(
        [&] {
            return eventsOf(h) >= 2 && eventsOf(p) >= 4 && log.countPrefix("Disk(") > 0 &&
                   log.countPrefix("Time(") > 0 && log.count(QString("Rec(%1,false)").arg(p)) > 0 &&
                   log.count("Event") == static_cast<int>(events().size());
        },
        60000))
        << log.calls.join(' ').toStdString();
    const auto list = events();
    auto has = [&](int site, int channel, int type) {
        for (const EVENTDATA& e : list)
            if (e.siteId == site && e.eventChannel == channel && e.eventType == type)
                return true;
        return false;
    };
    // Harlo's scenario sends a type 1 event on channel 0 and a type 2 event on channel 1.
    EXPECT_TRUE(has(h, 0, 1));
    EXPECT_TRUE(has(h, 1, 2));
    // Type 128 marks a channel reported not connected and 256 a channel reported connected again.
    EXPECT_TRUE(has(p, 1, 128)); // channels 1 and 3 not connected in the first report
    EXPECT_TRUE(has(p, 3, 128));
    EXPECT_TRUE(has(p, 1, 256)); // and connected in the second
    EXPECT_TRUE(has(p, 3, 256));
    for (const EVENTDATA& e : list) {
        if (e.siteId == h) {
            EXPECT_EQ(e.siteName, "harlo");
        }
    }
    // The disk report is signalled exactly once.
    EXPECT_EQ(log.count(QString("Disk(%1,1,4,11,1)").arg(h)), 1)
        << log.calls.join(' ').toStdString();
    EXPECT_GE(log.count(QString("Time(%1,03/11/2014 10:20:30)").arg(p)), 1);
    EXPECT_GE(log.count(QString("Rec(%1,true)").arg(p)), 1);
}

// Harlo gets a fake source and zubra a fake site, so the test can raise callbacks directly.
TEST_F(EventReceiverTest, ARepeatIsKeptOnceAndEachKindKeepsItsOwnLastEvent)
{
    factory->fakeGroups = {0, 1, 2, 4};
    addSite("harlo", 0, 9000);
    addSite("zubra", 4, 9101);
    SignalLog log(receiver);
    startReceiver();
    ASSERT_EQ(factory->Sources().size(), 1u);
    ASSERT_EQ(factory->Sites().size(), 1u);
    // The parameters are copied so their callbacks can be called after the receiver has taken
    // them.
    const OPENSOURCEPARAM sp = factory->Sources()[0]->Param();
    OPENSITEPARAM site;
    {
        std::lock_guard<std::mutex> g(factory->Sites()[0]->lock);
        site = factory->Sites()[0]->param;
    }
    EVENTDATA a = makeEvent(1, 0, 1);
    EVENTDATA b = makeEvent(1, 1, 1);
    EVENTDATA aLater = makeEvent(1, 0, 1, 101011);
    // Raised on a thread of their own, as a network thread would.
    std::thread([&] {
        sp.eventCallback(&a);
        // An event equal to the previous one of the same kind is dropped; of the seven calls five
        // are kept: a, b, a, aLater from the source and aLater from the site.
        sp.eventCallback(&a); // a repeat: dropped
        sp.eventCallback(&b);
        // Only the immediately preceding event counts as a repeat, so a after b is kept.
        sp.eventCallback(&a); // the same again after a different one: kept
        sp.eventCallback(&aLater);
        // The site kind compares against its own last event, so aLater arriving from a site is new
        // even though the source just sent it; the next one is a repeat.
        site.onEvent(&aLater); // the site kind has its own last event
        site.onEvent(&aLater);
    }).join();
    ASSERT_TRUE(waitUntil([&] { return log.count("Event") >= 5; }));
    // Gives any extra signal time to arrive before the exact count is checked.
    spin(100);
    EXPECT_EQ(log.count("Event"), 5);
    const auto list = events();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_TRUE(list[0] == a);
    EXPECT_TRUE(list[1] == b);
    EXPECT_TRUE(list[2] == a);
    EXPECT_TRUE(list[3] == aLater);
    EXPECT_TRUE(list[4] == aLater);
}

// Each round sets the three refresh options and the rights, starts the receiver, and checks which
// callbacks the new source and site got. Events need live with the event right or system with the
// system right; the status group needs the status option with the status right.
TEST_F(EventReceiverTest, RightsAndOptionsDecideWhichCallbacksTheSessionsGet)
{
    struct Case
    {
        bool live, system, status;
        int rights;
        bool events, statusSignals;
    };
    const int E = CConfiguration::RightEventView, S = CConfiguration::RightSystemView,
              T = CConfiguration::RightStatusView;
    const Case cases[] = {
        {true, true, true, E | S | T, true, true},
        {true, false, false, E, true, false},
        {false, true, false, S, true, false},
        {true, false, false, S, false, false}, // live events without their right
        {false, true, false, E, false, false}, // system events without theirs
        {false, false, true, E | S | T, false, true},
        {true, true, true, 0, false, false},
        {false, false, false, E | S | T, false, false},
        {true, true, true, E | S, true, false}, // status option without the status right
    };
    // The round-th source and site belong to the round-th start, because each round creates one of
    // each and stops afterwards; at throws if one is missing.
    factory->fakeGroups = {0, 1, 2, 4};
    const int src = addSite("harlo", 0, 9000);
    addSite("hik", 2, 8000);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(round);
        config.refreshLiveEvent = c.live;
        config.refreshSystem = c.system;
        config.refreshStatus = c.status;
        config.userRights[0] = c.rights;
        // A fresh log per round, so counts see only this round's signals.
        SignalLog log(receiver);
        startReceiver();
        const OPENSOURCEPARAM p = factory->Sources().at(round)->Param();
        OPENSITEPARAM s;
        {
            std::lock_guard<std::mutex> g(factory->Sites().at(round)->lock);
            s = factory->Sites().at(round)->param;
        }
        EXPECT_EQ(static_cast<bool>(p.eventCallback), c.events);
        EXPECT_EQ(static_cast<bool>(s.onEvent), c.events);
        for (bool set :
             {static_cast<bool>(p.diskInfoCallback), static_cast<bool>(p.systemTimeCallback),
              static_cast<bool>(p.recordStateCallback), static_cast<bool>(p.systemInfoCallback)})
            EXPECT_EQ(set, c.statusSignals);
        // The audio and network status callbacks are set in every case, whatever the rights.
        ASSERT_TRUE(p.audioChannelCallback && p.networkStatusCallback && s.onNetworkStatus);
        // A receiver session never asks for video or event-log callbacks.
        EXPECT_FALSE(p.videoCallback || p.eventLogCallback);

        // What the set callbacks turn into.
        std::thread([&] {
            // Disk and system info are raised only when they were set, so an unset pointer is
            // never called; audio is raised every round as the marker that the thread's calls
            // arrived.
            if (p.diskInfoCallback) {
                DISKINFO d;
                d.siteId = src;
                d.recording = 1;
                d.diskCount = 3;
                d.diskMask = 5;
                d.currentDisk = 2;
                p.diskInfoCallback(&d);
                SYSTEMINFO i;
                i.siteId = src;
                i.cpuFan = "ok";
                i.systemFan = "fail";
                i.powerFan = "ok";
                i.hardDisk = "bad";
                p.systemInfoCallback(&i);
            }
            RECINFO r;
            r.siteId = src;
            r.audioChannel = 6;
            p.audioChannelCallback(&r);
        }).join();
        // After the audio signal arrives, a short spin lets any status signals that would follow
        // land before they are counted.
        ASSERT_TRUE(waitUntil([&] { return log.countPrefix("Audio(") == 1; }));
        spin(50);
        EXPECT_EQ(log.count(QString("Audio(%1,6)").arg(src)), 1);
        EXPECT_EQ(log.count(QString("Disk(%1,1,3,5,2)").arg(src)), c.statusSignals ? 1 : 0);
        EXPECT_EQ(log.count(QString("System(%1,ok,fail,ok,bad)").arg(src)),
                  c.statusSignals ? 1 : 0);
        // Stopped so the next round's start creates a new source and site.
        receiver.stop();
        ++round;
    }
}

// Harlo sends 12 events at once while pacing is set to an hour, and Pinetron's status must still
// arrive, so a held-back event signal delays no other session. Once pacing drops to 1 ms, every
// held event is released in order with its signal.
TEST_F(EventReceiverTest, APacedBurstHoldsNoSessionBackAndEveryEventKeepsItsSignal)
{
    QJsonArray burst;
    // Each entry is channel i % 4, bit 1 << (i % 4) and text "E<i>", so E0 to E11 can be checked
    // in order.
    for (int i = 0; i < 12; ++i)
        burst.append(QJsonArray{i % 4, 1 << (i % 4), QString("E%1").arg(i)});
    QJsonObject harloScenario;
    harloScenario["events"] = QJsonObject{{"period_ms", 0}, {"list", burst}};
    CSimulatorProcess harlo, pinetron;
    ASSERT_TRUE(
        harlo.start(CSimulatorProcess::harloScript(), harloScenario, fixturePath("cif_25fps")))
        << harlo.error().toStdString();
    ASSERT_TRUE(pinetron.start(CSimulatorProcess::pinetronScript(), {}, fixturePath("cif_25fps")))
        << pinetron.error().toStdString();
    const int h = addSite("harlo", 0, harlo.port());
    const int p = addSite("pinetron", 1, pinetron.port());
    // A step far longer than the test: after the first event nothing is released until the
    // step is shortened below.
    EventTiming t = receiver.timing();
    // With an hour of pacing, the first event is released and the next waits.
    t.eventPacing = 1h;
    receiver.setTiming(t);
    SignalLog log(receiver);
    startReceiver();

    // The whole burst is accepted and the other recorder's status and events arrive while the
    // receiver still holds its second event signal back.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Pending plus stored must reach 12 Harlo events and at least 3 from Pinetron; stored
            // events are only those already released.
            return receiver.pendingCount() + static_cast<int>(events().size()) >= 12 + 3 &&
                   log.countPrefix(QString("Time(%1,").arg(p)) > 0 &&
                   log.countPrefix(QString("Rec(%1,").arg(p)) > 0;
        },
        60000))
        << log.calls.join(' ').toStdString();
    // Exactly one event has been released and signalled while the rest wait.
    EXPECT_EQ(log.count("Event"), 1);
    EXPECT_EQ(events().size(), 1u);

    // The new pacing applies to events already queued.
    t.eventPacing = 1ms;
    receiver.setTiming(t);
    ASSERT_TRUE(waitUntil([&] { return receiver.pendingCount() == 0; }, 60000));
    spin(100);
    const auto list = events();
    EXPECT_EQ(log.count("Event"), static_cast<int>(list.size()));
    QStringList harloTexts;
    int fromP = 0;
    for (const EVENTDATA& e : list) {
        if (e.siteId == h)
            harloTexts << QString::fromStdString(e.text);
        fromP += e.siteId == p;
    }
    QStringList expected;
    for (int i = 0; i < 12; ++i)
        expected << QString("E%1").arg(i);
    // All twelve Harlo events arrive, none dropped, in the order sent.
    EXPECT_EQ(harloTexts, expected);
    EXPECT_GE(fromP, 3);
}

// The scenario repeats two events every 100 ms, so events keep coming while connected.
TEST_F(EventReceiverTest, ADroppedHarloConnectionIsMadeAgainAndEventsFlowAgain)
{
    QJsonObject scenario;
    scenario["events"] =
        QJsonObject{{"period_ms", 100},
                    {"repeat", true},
                    {"list", QJsonArray{QJsonArray{0, 1, "M"}, QJsonArray{1, 1, "M"}}}};
    CSimulatorProcess harlo;
    ASSERT_TRUE(harlo.start(CSimulatorProcess::harloScript(), scenario, fixturePath("cif_25fps")))
        << harlo.error().toStdString();
    const int h = addSite("harlo", 0, harlo.port(), "1234");
    // No fake groups: Harlo gets a real session to the simulator.
    factory->fakeGroups = {};
    startReceiver();
    ASSERT_TRUE(waitUntil([&] { return eventsOf(h) >= 2; }, 60000));
    EXPECT_EQ(factory->Made(0), 1);

    // Killing the simulator makes the receiver notice the loss and remake the session.
    harlo.kill();
    // Lost: made again from the stored record after the delay, and again while it stays down.
    ASSERT_TRUE(waitUntil([&] { return factory->Made(0) >= 2; }, 60000));
    const int before = eventsOf(h);
    ASSERT_TRUE(harlo.restart()) << harlo.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return eventsOf(h) >= before + 2; }, 60000));
    // Every login of the new sessions carried the stored credentials.
    const auto logins = requests(harlo.log(), "ReqLogin");
    ASSERT_FALSE(logins.empty());
    for (const QJsonObject& l : logins) {
        if (l.contains("user")) {
            EXPECT_EQ(l["user"].toString(), "admin");
        }
    }
    // Remaking replaces the session, so the count stays one.
    EXPECT_EQ(receiver.sessionCount(), 1);
}

// The simulator drops the first login after each start, so the first session fails and a second is
// made; after a restart the same happens again.
TEST_F(EventReceiverTest, AHarloLoginDroppedUnansweredIsTriedAgain)
{
    // A recorder starting up may take the login connection and drop it unanswered: this one
    // drops the first login after each of its starts.
    QJsonObject scenario;
    scenario["faults"] = QJsonObject{{"drop_logins", 1}};
    CSimulatorProcess harlo;
    ASSERT_TRUE(harlo.start(CSimulatorProcess::harloScript(), scenario, fixturePath("cif_25fps")))
        << harlo.error().toStdString();
    const int h = addSite("harlo", 0, harlo.port());
    factory->fakeGroups = {};
    startReceiver();
    ASSERT_TRUE(waitUntil([&] { return eventsOf(h) >= 2; }, 60000));
    // One failed session and one that works, two logins in all.
    EXPECT_EQ(factory->Made(0), 2);
    EXPECT_EQ(countRequests(harlo.log(), "ReqLogin"), 2);

    // Taken away and started again: the first login it takes is dropped once more.
    harlo.kill();
    const int before = eventsOf(h);
    ASSERT_TRUE(harlo.restart()) << harlo.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return eventsOf(h) >= before + 2; }, 60000));
    // At least two more logins after the restart: the dropped one and the retry.
    EXPECT_GE(countRequests(harlo.log(), "ReqLogin"), 4);
    EXPECT_EQ(receiver.sessionCount(), 1);
}

// Pinetron's session must be left alone while its status stream continues, and remade repeatedly
// once the recorder is gone, even though nothing reports the loss.
TEST_F(EventReceiverTest, AnEndedPinetronStatusStreamIsMadeAgainAndEventsFlowAgain)
{
    // The status feed repeats its two reports for as long as the connection lasts.
    QJsonObject scenario;
    scenario["status"] = QJsonObject{{"repeat", true}};
    CSimulatorProcess pinetron;
    ASSERT_TRUE(
        pinetron.start(CSimulatorProcess::pinetronScript(), scenario, fixturePath("cif_25fps")))
        << pinetron.error().toStdString();
    const int p = addSite("pinetron", 1, pinetron.port());
    factory->fakeGroups = {};
    startReceiver();
    ASSERT_TRUE(waitUntil([&] { return eventsOf(p) >= 2; }, 60000));
    // A session whose stream goes on is left alone, however many ticks pass.
    spin(1500);
    EXPECT_EQ(factory->Made(1), 1);

    // Its source reports nothing when the recorder goes away; it is made again all the same,
    // and again while the recorder stays away.
    pinetron.kill();
    // At least two remakes while the recorder is down.
    ASSERT_TRUE(waitUntil([&] { return factory->Made(1) >= 3; }, 60000));
    const int before = eventsOf(p);
    ASSERT_TRUE(pinetron.restart()) << pinetron.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return eventsOf(p) >= before + 2; }, 60000));
    EXPECT_EQ(receiver.sessionCount(), 1);
}

// Zubra's first creation fails and is retried after the delay. Then a network loss reported by the
// source or the site tears that session down and builds a new one from the stored record.
TEST_F(EventReceiverTest, AReportedLossOrAFailedCreationMakesTheSessionAgain)
{
    factory->fakeGroups = {0, 1, 2, 4};
    // One failure is queued for group 4, so the first attempt fails and the second succeeds.
    factory->failures[4] = 1; // the Zubra site cannot be made the first time
    const int h = addSite("harlo", 0, 9000, "pw h");
    const int z = addSite("zubra", 4, 9101, "pw z");
    startReceiver();
    ASSERT_EQ(factory->Sources().size(), 1u);
    // Right after start only Harlo's source exists, since Zubra's failed creation left no site.
    EXPECT_TRUE(factory->Sites().empty());
    // The failed one comes after the delay.
    ASSERT_TRUE(waitUntil([&] { return factory->Sites().size() == 1u; }));
    // Two creations for group 4: the failed one and the retry.
    EXPECT_EQ(factory->Made(4), 2);
    {
        std::lock_guard<std::mutex> g(factory->Sites()[0]->lock);
        EXPECT_EQ(factory->Sites()[0]->param.siteId, z);
        EXPECT_EQ(factory->Sites()[0]->param.password, "pw z");
    }

    // The source reports a loss on its thread: stopped, closed, deleted and made anew.
    const auto first = factory->Sources()[0];
    const OPENSOURCEPARAM p = first->Param();
    // Reported on a separate thread, as a network callback would be.
    std::thread([&] { p.networkStatusCallback(h, 0, 8, "Network Error.", 4, 0); }).join();
    ASSERT_TRUE(waitUntil([&] { return factory->Sources().size() == 2u; }));
    EXPECT_FALSE(first->Alive());
    // The lost source is stopped and closed before it is released, and its replacement is opened
    // and started.
    EXPECT_EQ(first->Calls(), (std::vector<std::string>{"Open", "Start", "Stop", "Close"}));
    const auto second = factory->Sources()[1];
    EXPECT_EQ(second->Calls(), (std::vector<std::string>{"Open", "Start"}));
    const OPENSOURCEPARAM again = second->Param();
    EXPECT_EQ(again.SiteId32(), h);
    EXPECT_EQ(again.password, "pw h");
    EXPECT_EQ(again.port, 9000);
    EXPECT_EQ(second->mode, 4);

    // The same for a site: EndRead, Destroy, then a new one with Init and Open.
    OPENSITEPARAM s;
    {
        std::lock_guard<std::mutex> g(factory->Sites()[0]->lock);
        s = factory->Sites()[0]->param;
    }
    // The site loss is handled the same way: EndRead and Destroy, then Init and Open on a new
    // site.
    std::thread([&] { s.onNetworkStatus(z, 0, 3, "connect failed", 1, 0); }).join();
    ASSERT_TRUE(waitUntil([&] { return factory->Sites().size() == 2u; }));
    EXPECT_FALSE(factory->Sites()[0]->Alive());
    EXPECT_EQ(factory->Sites()[0]->Calls(),
              (std::vector<std::string>{"Init", "Open", "EndRead", "Destroy"}));
    EXPECT_EQ(factory->Sites()[1]->Calls(), (std::vector<std::string>{"Init", "Open"}));
    // Two sessions again after both replacements.
    EXPECT_EQ(receiver.sessionCount(), 2);
}

// Twenty sites over groups 0 to 4 with one event stored, then three start-stop rounds without
// waiting. Every session must be stopped then closed, or ended then destroyed, while the event
// list keeps its one entry.
TEST_F(EventReceiverTest, StopRightAfterStartTearsEverythingDownAndKeepsTheList)
{
    factory->fakeGroups = {0, 1, 2, 4};
    // Groups follow i % 5, so four of every five sites get a session.
    for (int i = 0; i < 20; ++i)
        addSite("site", i % 5, 9000 + i);
    SignalLog log(receiver);
    startReceiver();
    const OPENSOURCEPARAM p = factory->Sources().at(0)->Param();
    EVENTDATA e = makeEvent(1, 0, 1);
    std::thread([&] { p.eventCallback(&e); }).join();
    ASSERT_TRUE(waitUntil([&] { return log.count("Event") == 1; }));

    // stop is called right after start, before set-up can finish.
    for (int round = 0; round < 3; ++round) {
        receiver.start(&config);
        receiver.stop();
    }
    // No session is left after the last stop.
    EXPECT_EQ(receiver.sessionCount(), 0);
    for (const auto& s : factory->Sources()) {
        EXPECT_FALSE(s->Alive());
        const auto calls = s->Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "Stop");
        EXPECT_EQ(calls.back(), "Close");
    }
    for (const auto& s : factory->Sites()) {
        EXPECT_FALSE(s->Alive());
        const auto calls = s->Calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "EndRead");
        EXPECT_EQ(calls.back(), "Destroy");
    }
    // Stopping does not empty the event list; only clearList in TearDown does.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_TRUE(events()[0] == e);

    // After stop a late callback adds nothing and signals nothing.
    std::thread([&] {
        // p still holds the first source's callbacks, so these calls reach the stopped receiver.
        EVENTDATA late = makeEvent(1, 2, 4);
        p.eventCallback(&late);
        DISKINFO d;
        p.diskInfoCallback(&d);
        p.networkStatusCallback(1, 0, 8, "Network Error.", 4, 0);
    }).join();
    // After the wait, no new event and no signal beyond the first "Event" may appear.
    spin(200);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(log.calls, QStringList{"Event"});
}

// The receiver reads the site list on its own thread while the window may still be storing a
// new site's channels one by one; were it to add the rows it finds missing, the site would end
// with the window's channels and its own.
TEST_F(EventReceiverTest, ReadingTheSitesLeavesTheirChannelRowsAlone)
{
    // Group 3 site with four cameras and one channel row, as if another writer were still adding
    // the rest.
    const int id = addSite("half stored", 3, 6036); // four cameras, no channel row yet
    CHANNEL_DB_ITEM first;
    first.siteid = id;
    copyDBText(first.name, "Gate");
    ASSERT_GT(db.insertChannel(&first), 0);
    startReceiver();
    // Start then stop is enough for the receiver to read the site list.
    receiver.stop();

    QVector<CHANNEL_DB_ITEM*> channels;
    // The returned rows are allocated by the call and freed below with qDeleteAll.
    db.selectChannelsOfSite(channels, id, 0);
    ASSERT_EQ(channels.size(), 1);
    EXPECT_STREQ(channels[0]->name, "Gate");
    qDeleteAll(channels);
}
