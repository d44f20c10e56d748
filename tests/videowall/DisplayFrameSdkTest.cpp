// Frames with real Hikvision and TVT sites over the simulated recorders of the vendor layer:
// the switch to per-cell windows, the wait box, pictures in the cells, the playback cap, two
// frames side by side, and connects without a vendor library.

#include "FrameFixture.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "platform/vendor/VendorTestSupport.h"
#include "sim/vendor/SimVendorBackends.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>

namespace {

using namespace walltest;
using Family = CSimulatedVendorRecorder::Family;

constexpr int kBoundMs = 60000; // generous: a loaded two-core machine decodes slowly

// Filled by keepMessage from any thread that logs while the handler is installed, so every access
// holds g_messagesLock.
QStringList g_messages; // Qt log lines, GUI thread and site workers alike
std::mutex g_messagesLock;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> hold(g_messagesLock);
    g_messages << text;
}

class SdkWall : public ::testing::Test
{
protected:
    // Each test opens a fresh database in its own temporary home.
    void SetUp() override
    {
        db.open((home.path() + "/wall.db").toUtf8().constData());
        ASSERT_TRUE(db.isOpen());
    }

    // The frame makes sites through the factory. Argument n becomes CreateSite's n + 1, so 2 is
    // passed as 3, and a failed CreateSite gives the frame no site.
    std::unique_ptr<Frame> MakeFrame(int mode)
    {
        auto wall = std::make_unique<Frame>(mode, 0, false, &config);
        wall->frame->setDatabase(&db);
        wall->frame->setSiteFactory([](int group) -> std::unique_ptr<ISite> {
            ISite* site = nullptr;
            if (!CreateSite(&site, static_cast<unsigned int>(group) + 1))
                return nullptr;
            return std::unique_ptr<ISite>(site);
        });
        wall->frame->show();
        return wall;
    }

    // Each of the recorder's channels gets recordings from two hours ago until one minute ago, so
    // playback has something to find. spans is keyed from 1, intervals from 0.
    std::shared_ptr<CSimulatedVendorRecorder> Recorder(Family family, uint16_t port, int channels)
    {
        auto recorder = makeSimulatedRecorder(family, port);
        recorder->script.fixture = simVendorFixture("cif_25fps");
        recorder->script.analogChannels = channels;
        recorder->script.localInputs = channels;
        const QDateTime now = QDateTime::currentDateTime();
        for (int n = 0; n < channels; ++n) {
            recorder->script.spans[n + 1] = {now.addSecs(-7200), now.addSecs(-60)};
            recorder->script.intervals[n] = {{now.addSecs(-7200), now.addSecs(-60)}};
        }
        return recorder;
    }

    // A new group row is inserted for each site. The returned site row id is what connectSite
    // takes.
    int AddRow(int group, uint16_t port, int cameras)
    {
        GROUP_DB_ITEM folder;
        SITE_DB_ITEM site;
        site.group_id = static_cast<int>(db.insertGroup(&folder));
        site.modelgroup = group;
        site.totalcamera = cameras;
        site.port = port;
        copyDBText(site.name, QStringLiteral("Depot"));
        copyDBText(site.ip, QStringLiteral("127.0.0.1"));
        copyDBText(site.userid, QStringLiteral("admin"));
        copyDBText(site.password, QStringLiteral("4321"));
        return static_cast<int>(db.insertSite(&site));
    }

    static CScreenManagerWidget* Cells(Frame& wall)
    {
        // Null while the frame still draws its cells itself, that is before the switch to per-cell
        // windows.
        return dynamic_cast<CScreenManagerWidget*>(wall.frame->screenManager());
    }

    // The wait box opens, then closes.
    static void ExpectWaitOpensAndCloses(Frame& wall)
    {
        EXPECT_TRUE(waitUntil([&] { return wall.frame->waitingMsg() != nullptr; }, kBoundMs));
        EXPECT_TRUE(waitUntil([&] { return wall.frame->waitingMsg() == nullptr; }, kBoundMs));
    }

    // True only when each of the first cells cells has a lit share of at least 0.3. It is false if
    // the frame has no per-cell manager.
    static bool Lit(Frame& wall, int cells)
    {
        CScreenManagerWidget* manager = Cells(wall);
        if (!manager)
            return false;
        for (int i = 0; i < cells; ++i) {
            if (vendortest::litShare(vendortest::grabCell(*manager, i)) < 0.3)
                return false;
        }
        return true;
    }

    zux2test::CTempHome home;
    CDBManager db;
    CConfiguration config;
};

TEST_F(SdkWall, AllChannelsOfAHikvisionRecorderPlayLiveInPerCellWindows)
{
    CSimVendorBackends backends;
    auto recorder = Recorder(Family::Hikvision, 18700, 16);
    auto wall = MakeFrame(0);
    wall->frame->connectSite(AddRow(2, 18700, 16), -1);
    // The switch to per-cell windows happens in connectSite itself, before the wait box is seen.
    EXPECT_EQ(wall->frame->renderKind(), CRenderThread::KIND_WIDGET);
    ASSERT_NE(Cells(*wall), nullptr);
    ExpectWaitOpensAndCloses(*wall);
    EXPECT_EQ(wall->frame->renderThread()->getScreenMode(), 16);
    // One live-play call per channel, 16 in all.
    EXPECT_EQ(backends.hikvision->callLog().matching("RealPlay_V40(").size(), 16u);
    EXPECT_TRUE(waitUntil([&] { return Lit(*wall, 16); }, kBoundMs)) << "16 cells show pictures";

    // Disconnecting switches back to drawing. After the frame is destroyed, every start the
    // backend saw must be matched by an end.
    wall->frame->disconnectAll();
    EXPECT_EQ(wall->frame->renderKind(), CRenderThread::KIND_DRAWING);
    wall.reset();
    EXPECT_EQ(backends.hikvision->starts(), backends.hikvision->ends());
}

TEST_F(SdkWall, PlaybackOfASixteenChannelRecorderShowsFourCells)
{
    CSimVendorBackends backends;
    auto recorder = Recorder(Family::Hikvision, 18710, 16);
    auto wall = MakeFrame(1);
    wall->frame->connectSite(AddRow(2, 18710, 16), -1);
    ExpectWaitOpensAndCloses(*wall);
    // A playback frame caps the layout at 4 cells even though the recorder has 16 channels, and
    // starts playback for only those 4.
    EXPECT_EQ(wall->frame->renderThread()->getScreenMode(), 4);
    EXPECT_EQ(backends.hikvision->callLog().matching("PlayBackByTime_V40(").size(), 4u);
    EXPECT_TRUE(waitUntil([&] { return Lit(*wall, 4); }, kBoundMs));
}

// Sound on in a playback wall re-opens the one vendor site with the visible channels and
// their sound, and waits for it again.
TEST_F(SdkWall, PlaybackSoundReopensTheSiteWithItsChannelsAndWaits)
{
    CSimVendorBackends backends;
    auto recorder = Recorder(Family::Hikvision, 18715, 4);
    auto wall = MakeFrame(1);
    wall->frame->connectSite(AddRow(2, 18715, 4), -1);
    ExpectWaitOpensAndCloses(*wall);
    ASSERT_EQ(backends.hikvision->callLog().matching("Login_V30(").size(), 1u);
    // Clearing the log makes every count below cover only the sound switch.
    backends.hikvision->callLog().clear();
    wall->frame->setAudio(true);
    ExpectWaitOpensAndCloses(*wall);
    auto& log = backends.hikvision->callLog();
    EXPECT_EQ(log.matching("Logout_V30(").size(), 1u);
    EXPECT_EQ(log.matching("Login_V30(").size(), 1u);
    EXPECT_EQ(log.matching("PlayBackByTime_V40(").size(), 4u);
    // After the new log-in: sound on for every visible channel.
    const auto calls = log.entries();
    // The search starts at the log-in that follows the sound switch, so only calls made by the
    // re-opened session are counted.
    auto login = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("Login_V30(", 0) == 0;
    });
    const auto soundOn = std::count_if(login, calls.end(), [](const std::string& call) {
        return call.rfind("PlayBackControl(", 0) == 0 && call.find(", 9, 0)") != std::string::npos;
    });
    EXPECT_EQ(soundOn, 4);
}

TEST_F(SdkWall, ClosingOneFrameLeavesTheOtherPlaying)
{
    CSimVendorBackends backends;
    auto first = Recorder(Family::Hikvision, 18720, 4);
    auto second = Recorder(Family::Hikvision, 18721, 4);
    auto one = MakeFrame(0);
    auto two = MakeFrame(0);
    one->frame->connectSite(AddRow(2, 18720, 4), -1);
    two->frame->connectSite(AddRow(2, 18721, 4), -1);
    // Both frames must show pictures before one is closed, or the check on the other would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return Lit(*one, 4) && Lit(*two, 4); }, kBoundMs));
    one.reset();
    CScreenManagerWidget* cells = Cells(*two);
    ASSERT_NE(cells, nullptr);
    // The other frame counts as still playing when its cell 0 image changes after the first frame
    // is gone.
    const QImage before = vendortest::grabCell(*cells, 0);
    EXPECT_TRUE(waitUntil([&] { return vendortest::grabCell(*cells, 0) != before; }, kBoundMs))
        << "the other frame's pictures stopped";
}

TEST_F(SdkWall, ATvtRecorderPlaysAndSwitchesTheWallToCellWindows)
{
    CSimVendorBackends backends;
    auto recorder = Recorder(Family::Tvt, 18730, 4);
    auto wall = MakeFrame(0);
    // A row with group 3 makes a TVT site. Like the Hikvision one, it switches the wall to
    // per-cell windows on connect.
    wall->frame->connectSite(AddRow(3, 18730, 4), -1);
    EXPECT_EQ(wall->frame->renderKind(), CRenderThread::KIND_WIDGET);
    ExpectWaitOpensAndCloses(*wall);
    EXPECT_TRUE(waitUntil([&] { return Lit(*wall, 4); }, kBoundMs));
}

TEST_F(SdkWall, WithoutAVendorLibraryTheWaitEndsAndSaysWhy)
{
    // No CSimVendorBackends exists here, so neither vendor library is present.
    auto wall = MakeFrame(0);
    std::vector<QString> boxes;
    QObject::connect(wall->frame.data(), &CDisplayFrame::signalsErrorMsgBox, wall->frame.data(),
                     [&](int, int, QString text) { boxes.push_back(text); });
    wall->frame->connectSite(AddRow(2, 18740, 4), -1);
    ExpectWaitOpensAndCloses(*wall);
    ASSERT_TRUE(waitUntil([&] { return !boxes.empty(); }, kBoundMs));
    EXPECT_TRUE(boxes[0].contains("not available")) << boxes[0].toStdString();

    // The handler is installed only around the TVT connect, restored before reading, and
    // g_messages is read under its lock because site workers may still log.
    QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    wall->frame->connectSite(AddRow(3, 18741, 4), -1);
    ExpectWaitOpensAndCloses(*wall);
    qInstallMessageHandler(previous);
    std::lock_guard<std::mutex> hold(g_messagesLock);
    EXPECT_FALSE(g_messages.filter("TVT SDK is not available").isEmpty())
        << g_messages.join('\n').toStdString();
}

} // namespace
