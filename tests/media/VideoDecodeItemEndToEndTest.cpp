// A recorder's channel from socket to screen: the Harlo simulator streams the D1 fixture at
// 25 fps to a Harlo source, whose frames go through a decode item into a cell of the drawing
// screen manager driven by its render thread, all offscreen. The cell's picture is held
// against ffmpeg's decode of the same frame, the pictures shown against the stream's own
// times, and killing the recorder must be reported once.
#include "media/DecodeLimits.h"
#include "media/ImageRenderWindow.h"
#include "media/RenderThread.h"
#include "media/Screen.h"
#include "media/ScreenManager.h"
#include "media/VideoDecodeItem.h"

#include "device/MediaSource_Harlo.h"
#include "device/NetworkService.h"

#include "media/MediaFixtures.h"
#include "sim/SimulatorProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace pt = boost::posix_time;

constexpr int kCell = 5;
constexpr std::chrono::milliseconds kSourceTimeout{1000};
constexpr double kFrameMs = 40.0; // the fixture's 25 pictures a second

// How many pictures the item has shown, and the time of the last of them.
struct Shown
{
    std::uint64_t pictures = 0;
    pt::ptime time;
};

Shown shownSoFar(const CVideoDecodeItem& item)
{
    // The time is set just before the count goes up: a pair read between the two is off by one.
    for (;;) {
        Shown s;
        s.pictures = item.DecodedPictures();
        s.time = item.GetBaseTime();
        if (s.pictures == item.DecodedPictures() && s.time == item.GetBaseTime())
            return s;
    }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(VideoDecodeItemEndToEnd, HarloChannelPlaysIntoItsCell)
{
    if (!zux2test::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const QString fixture = zux2test::fixturePath("d1_25fps");
    const size_t units = zux2test::harloAccessUnits(fixture).size();
    ASSERT_GT(units, 50u);
    const QByteArray reference = zux2test::ffmpegBgra(fixture, 704, 480);
    const size_t pictureSize = 704u * 480u * 4u;
    ASSERT_EQ(size_t(reference.size()), units * pictureSize);

    // 2014-03-15 10:00:00 is the first frame's time; frame i follows 40 ms after frame i-1.
    const pt::ptime firstFrame(boost::gregorian::date(2014, 3, 15), pt::hours(10));
    zux2test::CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(
        zux2test::CSimulatorProcess::harloScript(),
        QJsonDocument::fromJson(R"({"live_time": 1394877600, "audio": false})").object(), fixture))
        << sim.error().toStdString();

    // The video wall's part: a render thread with its manager, 16 cells.
    CImageRenderWindow window(1280, 720);
    CRenderThread render;
    render.setWindow(&window);
    ASSERT_TRUE(render.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    ASSERT_TRUE(render.loadResources(0, 0, 16));
    render.resize(&window, 1280, 720);
    render.showStatistics(true);
    render.startRender();
    render.start();
    auto* manager = dynamic_cast<CScreenManager*>(render.screenManager());
    ASSERT_NE(manager, nullptr);
    CELLDECODEINFO cell;

    // The site's part: a decode item fed by the source's callback.
    CVideoDecodeItem item(0);
    item.Start({}, {});
    item.SetScreenManager(manager);
    item.SetCellInfo(&cell);

    CNetworkService service;
    ASSERT_TRUE(service.Start());
    std::atomic<int> reports{0};
    std::atomic<int> frames{0};
    OPENSOURCEPARAM p;
    p.siteId = 1;
    p.host = "127.0.0.1";
    p.port = sim.port();
    p.user = "admin";
    p.password = "1234";
    p.streamMode = STREAMMODE_LIVE;
    p.channelMask = 0x1;
    for (auto& s : p.streamTable)
        s = 1;
    p.videoCallback = [&](READVSTREAM* f) {
        auto* copy = new READVSTREAM(*f);
        copy->screenIndex = kCell;
        copy->caption1 = "Gate";
        item.PushLiveFrame(copy);
        ++frames;
    };
    p.networkStatusCallback = [&](int, int, int, const char*, int, std::int64_t) { ++reports; };
    auto source = std::make_unique<MediaSource_Harlo>(MediaSource_Harlo::MODE_STREAM, &service,
                                                      kSourceTimeout);
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(source->Open(&p));
    ASSERT_TRUE(source->Start());

    // The first picture reaches the cell; then a picture and the time of the frame it came
    // from, read consistently, are held against ffmpeg's decode of that frame.
    std::shared_ptr<CScreen> screen = manager->Cell(kCell);
    ASSERT_TRUE(screen);
    std::vector<unsigned char> picture;
    int width = 0, height = 0, date = 0, time = 0;
    ASSERT_TRUE(waitUntil([&] {
        return screen->GetPicture(&picture, &width, &height, &date, &time);
    })) << "no picture in the cell";
    const qint64 firstPictureMs = sinceStart.elapsed();
    RecordProperty("first_picture_ms", static_cast<int>(firstPictureMs));
    std::cout << "first picture in the cell after " << firstPictureMs << " ms" << std::endl;

    pt::ptime shownTime;
    ASSERT_TRUE(waitUntil([&] {
        const pt::ptime before = item.GetBaseTime();
        screen->GetPicture(&picture, &width, &height, &date, &time);
        shownTime = item.GetBaseTime();
        return before == shownTime && !shownTime.is_special();
    }));
    ASSERT_EQ(width, 704);
    ASSERT_EQ(height, 480);
    ASSERT_EQ(picture.size(), pictureSize);
    const long long index = (shownTime - firstFrame).total_milliseconds() / 40;
    ASSERT_GE(index, 0);
    const double db = zux2test::psnr(picture.data(),
                                     reinterpret_cast<const uint8_t*>(reference.constData()) +
                                         (index % units) * pictureSize,
                                     pictureSize);
    EXPECT_GE(db, 40.0) << "frame " << index;
    EXPECT_EQ(date, 20140315);

    // The rate judged by the pictures' own times: over four seconds of the stream, one picture
    // per 40 ms of its time, none lost or shown twice. A busy machine delays pictures but does
    // not change their count, so this holds however late they come.
    const Shown from = shownSoFar(item);
    item.ResetStatistics();
    std::this_thread::sleep_for(4s); // the statistic's window
    Shown to = from;
    ASSERT_TRUE(waitUntil([&] {
        to = shownSoFar(item);
        return to.time - from.time >= pt::seconds(4);
    })) << "the stream stalled";
    const long long streamMs = (to.time - from.time).total_milliseconds();
    // Each reading may pair a count with the time of the picture after it: one either way.
    EXPECT_NEAR(double(to.pictures - from.pictures), double(streamMs) / kFrameMs, 2.0)
        << to.pictures - from.pictures << " pictures over " << streamMs << " ms of the stream";
    // The statistic counts by the wall clock, which a busy machine stretches and squeezes: it
    // only has to be of the stream's order; its arithmetic is checked by a clock of the test's.
    float fps = 0, bitrate = 0;
    item.GetStatistics(&fps, &bitrate);
    EXPECT_GE(fps, 12.5f);
    EXPECT_LE(fps, 37.5f);
    EXPECT_GT(bitrate, 0.0f);
    const std::string statistics = screen->StatisticsText();
    EXPECT_NE(statistics.find("pps, 704x480"), std::string::npos) << statistics;
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(item.IsDropping());

    // The recorder goes away mid-stream: one report, however long we wait.
    sim.stop();
    ASSERT_TRUE(waitUntil([&] { return reports > 0; })) << "the loss was not reported";
    const int framesAtLoss = frames;
    std::this_thread::sleep_for(3 * kSourceTimeout);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(frames, framesAtLoss);

    // The owners' order: the source, the item, the render thread, the network thread.
    source->Stop();
    source->Close();
    source.reset();
    item.RequestStop();
    item.Stop();
    render.stop();
    ASSERT_TRUE(render.wait(15000));
    screen.reset();
    render.destroyScreenManager();
    service.Stop();
    service.Join();
}

} // namespace
