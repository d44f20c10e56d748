/*
 * Tests CEventLog, which searches a recorder's event log and collects EVENTDATA rows under its
 * mutex. It reports progress through sigArriveEventLog: state 1 when rows arrive and 0 when a
 * search ends. The static helpers logText and pinetronLogPath are tested directly, and onLogReply
 * is fed Pinetron reply lines by hand. Full searches run against the Harlo and Pinetron
 * simulators, an optional Apache server under Digest, and a CTestFactory that records sessions for
 * the other model groups. The fixture keeps every state the signal sends and stops the log after
 * each test.
 */
#include "monitoring/EventLog.h"

#include "EventTestSupport.h"
#include "MonitoringTestSupport.h"
#include "PinetronCgiServer.h"
#include "app/storage/DBRecords.h"
#include "sim/SimulatorProcess.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>

using namespace zux2test;
using namespace eventtest;

namespace {

// The log page path for 2015/03/01 from 09:30:00 to 10:00:00. Every digit of the date and time is
// written, with the time padded to six digits.
const char* kPath9to10 = "/log.cgi?Unlimit=1&Code=UTF8&Begin=20150301093000&End=20150301100000"
                         "&Channel=0x00ff&Type=Event";

// The recorder's clock as device seconds: its wall-clock time counted as if it were UTC.
qint64 deviceSeconds(int date, int time)
{
    // The date splits as yyyymmdd and the time as hhmmss, so 93500 gives 9, 35 and 0. Building the
    // value in UTC keeps the local time zone out of the seconds.
    const QDateTime t(QDate(date / 10000, date / 100 % 100, date % 100),
                      QTime(time / 10000, time / 100 % 100, time % 100), Qt::UTC);
    return t.toSecsSinceEpoch();
}

// One collected event in a form that compares and prints, so a failing EXPECT_EQ shows which row
// differs.
struct Row
{
    int channel, bits, date, time;
    bool operator==(const Row& o) const
    {
        return channel == o.channel && bits == o.bits && date == o.date && time == o.time;
    }
};

std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "{" << r.channel << "," << r.bits << "," << r.date << "," << r.time << "}";
}

class EventLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every state the log sends is appended in order; ended() looks for the 0 that closes a
        // search.
        QObject::connect(&log, &CEventLog::sigArriveEventLog, &context,
                         [this](int state) { states.push_back(state); });
    }
    void TearDown() override { log.stop(); }

    SITE_DB_ITEM site(int group, int port, const char* user = "admin",
                      const char* password = "1234")
    {
        // A fresh record per call with id 31, eight cameras, the local address and the given model
        // group. The tests use the group to choose which search path the log takes.
        SITE_DB_ITEM s;
        s.id = 31;
        s.modelgroup = group;
        s.port = port;
        s.totalcamera = 8;
        copyDBText(s.name, "recorder");
        copyDBText(s.ip, "127.0.0.1");
        copyDBText(s.userid, user);
        copyDBText(s.password, password);
        copyDBText(s.mac, "00:0c:28:1a:2b:3c");
        return s;
    }
    std::vector<Row> rows()
    {
        // Reads the result list under the log's mutex because rows may be added from another
        // thread.
        QMutexLocker g(&log.mutex());
        std::vector<Row> out;
        for (EVENTDATA* e : log.resultList())
            out.push_back({e->eventChannel, e->eventType, e->date, e->time});
        return out;
    }
    bool ended() const { return std::find(states.begin(), states.end(), 0) != states.end(); }

    CEventLog log;
    QObject context;
    std::vector<int> states;
};

} // namespace

TEST(LogText, GivesTheTextOfEachSetBitInTableOrder)
{
    struct Case
    {
        int bits;
        QStringList texts; // in order; after them the bits are 0
    };
    const Case cases[] = {
        {0x4001, {"Motion Detection On ", "Bookmark"}},
        {0x10 | 0x2, {"Motion Detection Off ", "Text-in "}},
        {0x80 | 0x40 | 0x8 | 0x4, {"Sensor On ", "Sensor Off ", "Video loss ", "Video loss off "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Each call to logText returns one text and clears its bit from pending. The order follows
        // the log's own table, not bit order: 0x10 comes before 0x2.
        int pending = c.bits;
        for (const QString& text : c.texts) {
            bool noText = true;
            EXPECT_EQ(CEventLog::logText(&pending, &noText), text);
            EXPECT_FALSE(noText);
        }
        EXPECT_EQ(pending, 0);
    }
    // A bit without a text ends the loop: the bits become 0 and the flag stays set.
    for (int bits : {0x20, 0x20 | 0x100000, 0}) {
        int pending = bits;
        bool noText = false;
        // A zero value gives an empty text too, and it also sets the flag.
        EXPECT_EQ(CEventLog::logText(&pending, &noText), QString());
        EXPECT_TRUE(noText);
        EXPECT_EQ(pending, 0);
    }
}

TEST(PinetronLogPath, KeepsEveryDigitOfDateAndTime)
{
    // A time of 93000 becomes 093000, and 0 and 5 become 000000 and 000005.
    EXPECT_EQ(CEventLog::pinetronLogPath(20150301, 93000, 100000), kPath9to10);
    EXPECT_EQ(CEventLog::pinetronLogPath(20151231, 0, 5),
              "/log.cgi?Unlimit=1&Code=UTF8&Begin=20151231000000&End=20151231000005"
              "&Channel=0x00ff&Type=Event");
}

TEST_F(EventLogTest, APinetronReplyGivesOneRowPerEventLineAndOneEndSignal)
{
    std::vector<std::string> lines = {
        "text/plain",                           // a header value
        "2015/03/01|09:35:10|MOTION Detect|3",  // motion, any case
        "2015/03/01|09:41:00|Alarm Input|2",    // alarm input
        "2015/03/01|09:50:30|Motion Alarm|1",   // both words: motion
        "2015/03/01|09:51:00|Motion",           // three fields
        "2015-03-01|09:52:00|Motion Detect|1",  // date not written with "/"
        "2015/03/01|09.53.00|Motion Detect|1",  // time not written with ":"
        "2015/03/01||10:00:00|||Alarm Input|7", // runs of separators count as one
        "2015/03/01|10:01:00|Video Loss|1",     // neither word
        "",
    };
    // onLogReply is called directly with a successful status, and a short spin lets the end signal
    // be seen.
    log.onLogReply(&lines, HTTP_SUCCESS);
    spin(20);
    // Only four lines become rows. Motion gives bits 1, alarm input gives 4, and a line naming
    // both words counts as motion.
    EXPECT_EQ(rows(), (std::vector<Row>{{3, 1, 20150301, 93510},
                                        {2, 4, 20150301, 94100},
                                        {1, 1, 20150301, 95030},
                                        {7, 4, 20150301, 100000}}));
    EXPECT_EQ(states, std::vector<int>{0});
    {
        QMutexLocker g(&log.mutex());
        // Rows parsed from a reply carry siteId 0 and an empty text.
        EXPECT_EQ(log.resultList()[0]->siteId, 0);
        EXPECT_TRUE(log.resultList()[0]->text.empty());
    }

    // A failed reply adds nothing and says nothing; an empty one still ends the search.
    log.onLogReply(&lines, HTTP_FAILURE);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(states, std::vector<int>{0});
    std::vector<std::string> none;
    log.onLogReply(&none, HTTP_SUCCESS);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(states, (std::vector<int>{0, 0}));
}

TEST_F(EventLogTest, AHarloSearchDeliversTheSimulatorsRowsAndEndsWithStateZero)
{
    QJsonArray logRows;
    // Each simulator row is device seconds, channel and bits. The row at 11:00 lies after the
    // 10:00 end, so it is expected to be left out.
    logRows.append(QJsonArray{deviceSeconds(20140315, 93500), 1, 1});
    logRows.append(QJsonArray{deviceSeconds(20140315, 94000), 2, 0x4000});
    logRows.append(QJsonArray{deviceSeconds(20140315, 95000), 0, 4});
    logRows.append(QJsonArray{deviceSeconds(20140315, 110000), 3, 1});
    QJsonObject scenario;
    scenario["evtlog"] = QJsonObject{{"rows", logRows}, {"page", 2}};
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), scenario, fixturePath("cif_25fps")))
        << sim.error().toStdString();
    SITE_DB_ITEM s = site(0, sim.port());
    log.searchLog(&s, 20140315, 93000, 100000);
    ASSERT_TRUE(waitUntil([&] { return ended(); }, 60000));
    spin(50);
    EXPECT_EQ(rows(),
              (std::vector<Row>{
                  {1, 1, 20140315, 93500}, {2, 0x4000, 20140315, 94000}, {0, 4, 20140315, 95000}}));
    // The rows come in two arrivals, each sending state 1, and the end follows once.
    EXPECT_EQ(states, (std::vector<int>{1, 1, 0}));
    const auto req = requests(sim.log(), "ReqEvtLog");
    ASSERT_EQ(req.size(), 1u);
    // The request's frm and to fields are the start and end of the range in device seconds.
    EXPECT_EQ(req[0]["frm"].toVariant().toLongLong(), deviceSeconds(20140315, 93000));
    EXPECT_EQ(req[0]["to"].toVariant().toLongLong(), deviceSeconds(20140315, 100000));
    log.stop();
    EXPECT_FALSE(log.isSearching());

    // No row in the range: the end still comes, once, without a row.
    log.clearList();
    states.clear();
    log.searchLog(&s, 20140316, 0, 235959);
    ASSERT_TRUE(waitUntil([&] { return ended(); }, 60000));
    spin(100);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(states, std::vector<int>{0});
}

TEST_F(EventLogTest, APinetronSearchAsksTheLogPageWithDigestAndParsesItsLines)
{
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), {}, fixturePath("cif_25fps")))
        << sim.error().toStdString();
    SITE_DB_ITEM s = site(1, sim.port());
    log.searchLog(&s, 20150301, 93000, 100000);
    ASSERT_TRUE(waitUntil([&] { return ended(); }, 60000));
    spin(50);
    EXPECT_EQ(rows(),
              (std::vector<Row>{
                  {3, 1, 20150301, 93510}, {2, 4, 20150301, 94100}, {1, 1, 20150301, 95030}}));
    EXPECT_EQ(states, std::vector<int>{0});
    bool answered = false;
    // Only a request line logged with the user "admin" in its auth counts, so the log page must
    // have been asked for with the site's credentials.
    for (const QJsonObject& l : sim.log()) {
        if (l["kind"].toString() == "request" &&
            l["auth"].toObject()["username"].toString() == "admin")
            answered |= l["line"].toString() == QString("GET %1 HTTP/1.1").arg(kPath9to10);
    }
    EXPECT_TRUE(answered);
}

TEST_F(EventLogTest, AFailedPinetronReplyGivesNoRowAndNoSignal)
{
    QJsonObject scenario;
    scenario["log"] = QJsonObject{{"fault", "error"}};
    CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), scenario, fixturePath("cif_25fps")))
        << sim.error().toStdString();
    SITE_DB_ITEM s = site(1, sim.port());
    log.searchLog(&s, 20150301, 93000, 100000);
    // The HTTP client lives on this thread: its event loop must run while the test waits.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonObject& o : sim.log())
                if (o["kind"].toString() == "log")
                    return true;
            return false;
        },
        60000));
    // After the failing page is served, the loop keeps running a while to show that no row and no
    // signal arrive late.
    spin(300);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(log.isSearching()); // a new search or stop ends it
}

TEST_F(EventLogTest, ThePinetronRequestReachesApacheUnderDigest)
{
    CPinetronCgiServer apache;
    // Skipped where the Apache server cannot be brought up; reason() says why.
    if (!apache.reason().isEmpty())
        GTEST_SKIP() << apache.reason().toStdString();
    SITE_DB_ITEM s =
        site(1, apache.server().port(), CPinetronCgiServer::kUser, CPinetronCgiServer::kPassword);
    log.searchLog(&s, 20150301, 93000, 100000);
    ASSERT_TRUE(waitUntil([&] { return ended(); }, 60000));
    EXPECT_EQ(rows(), (std::vector<Row>{{3, 1, 20150301, 93510}, {2, 4, 20150301, 94100}}));
    EXPECT_EQ(states, std::vector<int>{0});
    // The first try is refused; the second carries the Digest answer of the site's user.
    ASSERT_EQ(apache.server().countLogged(kPath9to10, 2), 2);
    const QStringList lines = apache.server().logged(kPath9to10);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("- ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" 401")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QString(CPinetronCgiServer::kUser) + " "))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" 200")) << lines[1].toStdString();
}

TEST_F(EventLogTest, ATvtSiteIsSentNothingAndTheSearchEndsAtOnce)
{
    auto factory = std::make_shared<CTestFactory>();
    log.setSessionFactory(factory);
    // Model group 3 makes the search end without any HTTP client or session from the factory.
    SITE_DB_ITEM s = site(3, 6036);
    log.searchLog(&s, 20150301, 93000, 100000);
    EXPECT_TRUE(states.empty()); // not from inside searchLog
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    spin(50);
    EXPECT_EQ(states, std::vector<int>{0});
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(factory->HttpMade(), 0);
    EXPECT_TRUE(factory->made.empty());
}

TEST_F(EventLogTest, ANewSearchEndsTheOldOneServiceIncluded)
{
    auto factory = std::make_shared<CTestFactory>();
    // Lists groups 0, 2 and 4, the three model groups this test searches.
    factory->fakeGroups = {0, 2, 4};
    log.setSessionFactory(factory);

    SITE_DB_ITEM harlo = site(0, 9000, "admin", "pw h");
    log.searchLog(&harlo, 20150301, 93000, 100000);
    ASSERT_EQ(factory->Sources().size(), 1u);
    const auto source = factory->Sources()[0];
    // A Harlo site opens one source in mode 5, whose parameters copy the site's address,
    // credentials and camera count and the searched range.
    EXPECT_EQ(source->mode, 5);
    const OPENSOURCEPARAM p = source->Param();
    EXPECT_EQ(p.host, "127.0.0.1");
    EXPECT_EQ(p.port, 9000);
    EXPECT_EQ(p.user, "admin");
    EXPECT_EQ(p.password, "pw h");
    EXPECT_EQ(p.channelCount, 8);
    EXPECT_EQ(p.date, 20150301);
    EXPECT_EQ(p.time, 93000);
    EXPECT_EQ(p.endTime, 100000);
    ASSERT_TRUE(p.eventLogCallback);
    // The thread count while one search runs is the ceiling checked after the later searches have
    // ended.
    const int threadsWithOneSearch = walltest::threadCount();

    // Rows of the running search come in on its thread; an end without a row ends it.
    std::thread([&] {
        EVENTDATA row;
        row.eventChannel = 2;
        row.eventType = 1;
        p.eventLogCallback(&row, 1);
        p.eventLogCallback(nullptr, 0);
    }).join();
    ASSERT_TRUE(waitUntil([&] { return ended(); }));
    EXPECT_EQ(states, (std::vector<int>{1, 0}));
    EXPECT_EQ(rows().size(), 1u);

    SITE_DB_ITEM hik = site(2, 8000, "admin", "pw k");
    // A search for another site first ends the running source, in the order Open, Start, Stop,
    // Close.
    log.searchLog(&hik, 20150302, 0, 235959);
    EXPECT_FALSE(source->Alive());
    EXPECT_EQ(source->Calls(), (std::vector<std::string>{"Open", "Start", "Stop", "Close"}));
    ASSERT_EQ(factory->Sites().size(), 1u);
    const auto first = factory->Sites()[0];
    OPENSITEPARAM sp;
    {
        std::lock_guard<std::mutex> g(first->lock);
        sp = first->param;
        EXPECT_EQ(first->type, 3u);
    }
    EXPECT_EQ(sp.mode, SITEMODE_LOGSEARCH);
    EXPECT_EQ(sp.date, 20150302);
    EXPECT_EQ(sp.time, 0);
    EXPECT_EQ(sp.endTime, 235959);
    EXPECT_EQ(sp.password, "pw k");
    EXPECT_EQ(sp.channelCount, 8);

    SITE_DB_ITEM zubra = site(4, 9101);
    // Four searches in a row each end the one before. Of the five sites made, only the last stays
    // alive, with type 5.
    for (int i = 0; i < 4; ++i)
        log.searchLog(&zubra, 20150303, 0, 235959);
    EXPECT_FALSE(first->Alive());
    EXPECT_EQ(first->Calls(), (std::vector<std::string>{"Init", "Open", "EndRead", "Destroy"}));
    const auto sites = factory->Sites();
    ASSERT_EQ(sites.size(), 5u);
    for (std::size_t i = 1; i + 1 < sites.size(); ++i)
        EXPECT_FALSE(sites[i]->Alive());
    EXPECT_TRUE(sites.back()->Alive());
    EXPECT_EQ(sites.back()->type, 5u);
    // One search, one network service: the ended ones left no thread behind.
    EXPECT_LE(walltest::threadCount(), threadsWithOneSearch);

    // A late row of an ended search is not taken.
    states.clear();
    // sp.onLogRow belongs to the ended group 2 search and p.eventLogCallback to the ended source;
    // neither may add a row or send a state.
    std::thread([&] {
        EVENTDATA late;
        sp.onLogRow(&late, 1);
        p.eventLogCallback(&late, 0);
    }).join();
    spin(100);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(rows().size(), 1u);

    // stop ends the last live site but leaves the collected rows in place.
    log.stop();
    EXPECT_FALSE(log.isSearching());
    EXPECT_FALSE(sites.back()->Alive());
    EXPECT_EQ(rows().size(), 1u); // stop leaves the rows
}
