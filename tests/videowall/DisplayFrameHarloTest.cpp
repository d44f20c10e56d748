// A frame with real Harlo sites against the Harlo simulator on 127.0.0.1: pictures reach the
// cells, refused log-ins and losses write their texts into them, as the main window wires it.

#include "FrameFixture.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "sim/SimulatorProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace walltest;
using zux2test::countRequests;
using zux2test::CSimulatorProcess;

namespace {

// Generous: a loaded two-core machine decodes slowly.
constexpr int kBoundMs = 60000;

class HarloWall : public ::testing::Test
{
public:
    void SetUp() override
    {
        db.open((home.path() + "/wall.db").toUtf8().constData());
        ASSERT_TRUE(db.isOpen());
        wall = std::make_unique<Frame>(0, 0, false, &config);
        frame()->setDatabase(&db);
        frame()->setSiteFactory(nullptr);
        // The real sites, as the program makes them.
        frame()->setSiteFactory([](int group) -> std::unique_ptr<ISite> {
            ISite* site = nullptr;
            if (!CreateSite(&site, static_cast<unsigned int>(group) + 1))
                return nullptr;
            return std::unique_ptr<ISite>(site);
        });
        // What the main window does with a network error.
        QObject::connect(frame(), &CDisplayFrame::signalsNetworkError, frame(),
                         [this](int key, int, QString text, CDisplayFrame*, qlonglong userData) {
                             frame()->showNetworkError(key, text.toLocal8Bit().constData(),
                                                       userData);
                         });
    }
    void TearDown() override
    {
        wall.reset();
        sim.stop();
    }

    CTestFrame* frame() { return wall->frame.data(); }

    void startSim(const char* scenario = "{}")
    {
        ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(),
                              QJsonDocument::fromJson(scenario).object(),
                              zux2test::fixturePath("cif_25fps")))
            << sim.error().toStdString();
    }

    int addRow(const char* password, const char* name = "Depot")
    {
        GROUP_DB_ITEM group;
        SITE_DB_ITEM site;
        site.group_id = static_cast<int>(db.insertGroup(&group));
        site.modelgroup = 0;
        site.totalcamera = 4;
        site.port = sim.port();
        copyDBText(site.name, QString::fromUtf8(name));
        copyDBText(site.ip, QStringLiteral("127.0.0.1"));
        copyDBText(site.userid, QStringLiteral("admin"));
        copyDBText(site.password, QString::fromUtf8(password));
        return static_cast<int>(db.insertSite(&site));
    }

    // Counted without copying the kept pictures: a poll costs the same in the last round of a
    // long run as in the first.
    std::map<int, int> picturesByCell() { return frame()->wall()->PictureCounts(); }
    // Whether every cell of 0-3 shows text (the last text written into it).
    bool cellsShow(const QString& text)
    {
        std::map<int, QString> last;
        for (const QString& call : frame()->wall()->Calls()) {
            const QStringList parts = call.split(' ');
            if (parts.size() >= 3 && parts[0] == "Text")
                last[parts[1].toInt()] = call.section('\'', 1, -2);
        }
        for (int cell = 0; cell < 4; ++cell) {
            if (last[cell] != text)
                return false;
        }
        return true;
    }

    zux2test::CTempHome home;
    CDBManager db;
    CConfiguration config;
    CSimulatorProcess sim;
    std::unique_ptr<Frame> wall;
};

} // namespace

TEST_F(HarloWall, AFourChannelLiveSiteShowsPicturesInCellsZeroToThree)
{
    startSim();
    frame()->connectSite(addRow("1234"), -1);
    EXPECT_EQ(frame()->siteCount(), 4);
    EXPECT_TRUE(waitUntil(
        [&] {
            auto counts = picturesByCell();
            return counts[0] > 0 && counts[1] > 0 && counts[2] > 0 && counts[3] > 0;
        },
        kBoundMs));
    for (const auto& cell : picturesByCell())
        EXPECT_LT(cell.first, 4) << "a picture outside the site's cells";
}

TEST_F(HarloWall, AWrongPasswordIsWrittenIntoTheCellsAndNotRetried)
{
    config.reconnect = true;
    config.reconnectInterval = 1;
    startSim();
    frame()->connectSite(addRow("wrong"), -1);
    ASSERT_TRUE(
        waitUntil([&] { return cellsShow("The user name or password is incorrect"); }, kBoundMs));
    const int logins = countRequests(sim.log(), "ReqLogin");
    waitUntil([] { return false; }, 3000); // three reconnect intervals
    EXPECT_EQ(countRequests(sim.log(), "ReqLogin"), logins) << "a refused log-in was retried";
}

TEST_F(HarloWall, ALostRecorderWithoutReconnectShowsNetworkErrorAndStaysDown)
{
    config.reconnect = false;
    startSim();
    frame()->connectSite(addRow("1234"), -1);
    ASSERT_TRUE(waitUntil(
        [&] {
            auto counts = picturesByCell();
            return counts[0] > 0 && counts[3] > 0;
        },
        kBoundMs));
    const int logins = countRequests(sim.log(), "ReqLogin");
    sim.kill();
    ASSERT_TRUE(waitUntil([&] { return cellsShow("Network Error."); }, kBoundMs));
    // Brought back on its port: nothing reconnects by itself.
    ASSERT_TRUE(sim.restart()) << sim.error().toStdString();
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(countRequests(sim.log(), "ReqLogin"), logins) << "the log runs on across the restart";
}

namespace {

int openDescriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

} // namespace

// The recorder goes away and comes back on its port again and again; each time every cell
// shows new pictures soon after, and nothing piles up.
TEST_F(HarloWall, ReconnectStormBringsThePicturesBackEveryTimeAndLeaksNothing)
{
    config.reconnect = true;
    config.reconnectInterval = 1;
    // Only counted: keeping every frame would grow the memory measured below.
    frame()->wall()->keepPictures = false;
    startSim();
    frame()->connectSite(addRow("1234"), -1);
    auto allCellsPast = [&](const std::map<int, int>& before) {
        auto counts = picturesByCell();
        for (int cell = 0; cell < 4; ++cell) {
            if (counts[cell] <= before.at(cell))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return allCellsPast({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
        },
        kBoundMs));
    const int rounds = 20;
    int threadsAfter2 = 0, fdsAfter2 = 0;
    long rssAfter5 = 0;
    for (int round = 1; round <= rounds; ++round) {
        sim.kill();
        waitUntil([] { return false; }, 300);
        ASSERT_TRUE(sim.restart()) << sim.error().toStdString();
        auto counts = picturesByCell();
        std::map<int, int> before{{0, counts[0]}, {1, counts[1]}, {2, counts[2]}, {3, counts[3]}};
        ASSERT_TRUE(waitUntil([&] { return allCellsPast(before); }, kBoundMs)) << "round " << round;
        if (round == 2) {
            threadsAfter2 = threadCount();
            fdsAfter2 = openDescriptors();
        }
        if (round == 5)
            rssAfter5 = residentKiB();
    }
    EXPECT_LE(threadCount(), threadsAfter2);
    EXPECT_LE(openDescriptors(), fdsAfter2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(residentKiB(), rssAfter5 + rssAfter5 / 10);
#endif
}

namespace {

// The video codec ffprobe reads in a file; empty when it reads none.
QString probeCodec(const QString& file)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name", "-of", "csv=p=0", file});
    if (!probe.waitForFinished(kBoundMs) || probe.exitCode() != 0)
        return QString();
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// The focused cell records to an MP4 named after the site caption, the channel and the frames'
// time; files already in the folder are kept, and a caption cannot steer the path out of it.
void recordOnce(HarloWall& t, const char* siteName, const QString& prefix)
{
    constexpr qint64 kLiveStart = 1704949567; // 2024-01-11 05:06:07 on the recorder's clock
    constexpr int kWindow = 300;              // seconds of names taken in advance
    t.startSim(R"({"live_time": 1704949567})");
    const QString folder = t.home.path() + "/rec";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Every name the recording could take is already there.
    for (int s = 0; s < kWindow; ++s) {
        const QString stamp = QDateTime::fromSecsSinceEpoch(kLiveStart + s, Qt::UTC)
                                  .toString(QStringLiteral("yyyyMMddhhmmss"));
        QFile taken(folder + "/" + prefix + stamp + ".mp4");
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("keep");
    }
    CTestFrame* frame = t.frame();
    frame->connectSite(t.addRow("1234", siteName), -1);
    auto pictures = [&] { return t.frame()->wall()->PictureCounts()[0]; };
    ASSERT_TRUE(waitUntil([&] { return pictures() > 0; }, kBoundMs));

    frame->startRecord(folder.toStdString());
    EXPECT_TRUE(waitUntil([&] { return frame->isRecording(); }, kBoundMs));
    const int from = pictures();
    ASSERT_TRUE(waitUntil([&] { return pictures() >= from + 50; }, kBoundMs));
    frame->stopRecord();
    EXPECT_TRUE(waitUntil([&] { return !frame->isRecording(); }, kBoundMs));

    QDir dir(folder);
    QStringList made;
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        if (file.read(4) != "keep")
            made << name;
    }
    ASSERT_EQ(made.size(), 1) << made.join(' ').toStdString();
    EXPECT_EQ(dir.entryList(QDir::Files).size(), kWindow + 1) << "a kept file was replaced";
    EXPECT_TRUE(made[0].startsWith(prefix)) << made[0].toStdString();
    EXPECT_TRUE(made[0].endsWith("_1.mp4")) << made[0].toStdString();
    EXPECT_EQ(probeCodec(folder + "/" + made[0]), "h264");
    EXPECT_TRUE(QDir(t.home.path()).entryList({"x_*"}).isEmpty());
}

} // namespace

TEST_F(HarloWall, TheFocusedCellRecordsAnH264Mp4IntoTheFolderWithoutReplacingAFile)
{
    recordOnce(*this, "Depot", "Depot_1_");
}

TEST_F(HarloWall, ASiteCaptionCannotLeadTheRecordingOutOfTheFolder)
{
    recordOnce(*this, "../x", "__x_1_");
}
