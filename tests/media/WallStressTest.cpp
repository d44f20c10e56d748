// Many channels at once on a running wall: decode items with the real decoder start, stop and
// restart while their frames stream in, and the GUI side changes the layout (so cell sizes),
// zooms, captures and clears meanwhile. Meant for the sanitizer builds: decoding, converting
// and drawing run on many threads in parallel and must not race.
#include "media/ImageRenderWindow.h"
#include "media/RenderThread.h"
#include "media/Screen.h"
#include "media/ScreenManager.h"
#include "media/VideoDecodeItem.h"

#include "media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kChannels = 8;
constexpr auto kRunFor = 3s;

class WallStressTest : public zux2test::FfmpegTest
{
};

READVSTREAM* frameOf(const std::vector<uint8_t>& unit, int screen, bool key)
{
    auto* frame = new READVSTREAM();
    frame->data = new unsigned char[unit.size()];
    std::memcpy(frame->data, unit.data(), unit.size());
    frame->length = int(unit.size());
    frame->ownsData = 1;
    frame->width = 352;
    frame->height = 288;
    frame->keyFrame = key ? 1 : 0;
    frame->date = 20241214;
    frame->time = 120000;
    frame->screenIndex = screen;
    frame->caption1 = "Stress";
    return frame;
}

TEST_F(WallStressTest, ChannelsStartStopAndResizeTogether)
{
    const QString file = path("cif.h264");
    ASSERT_TRUE(zux2test::makeH264(file, 352, 288, 20, 5));
    const auto units = zux2test::h264Frames(zux2test::readFile(file));
    ASSERT_EQ(units.size(), 20u);

    CImageRenderWindow window(640, 360);
    CRenderThread render;
    render.setWindow(&window);
    ASSERT_TRUE(render.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    ASSERT_TRUE(render.loadResources(0, 0, 9));
    render.resize(&window, 640, 360);
    render.showStatistics(true);
    render.startRender();
    render.setPeriod(5ms);
    render.start();
    IScreenManager* manager = render.screenManager();
    auto* drawing = dynamic_cast<CScreenManager*>(manager);
    ASSERT_NE(drawing, nullptr);

    std::vector<CELLDECODEINFO> cells(kChannels);
    std::atomic<bool> running{true};
    std::atomic<long> decoded{0};
    std::vector<std::thread> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.emplace_back([&, c] {
            // Each round a fresh item, or the same one stopped and started again.
            auto item = std::make_unique<CVideoDecodeItem>(c);
            for (int round = 0; running; ++round) {
                if (round % 2 == 0)
                    item = std::make_unique<CVideoDecodeItem>(c);
                item->Start({}, {});
                item->SetScreenManager(manager);
                item->SetCellInfo(&cells[size_t(c)]);
                cells[size_t(c)].deinterlace = round % 3 == 0 ? 1 : 0;
                cells[size_t(c)].brightness = round % 4 == 0 ? 60 : 50;
                for (size_t i = 0; i < units.size() && running; ++i) {
                    item->PushLiveFrame(frameOf(units[i], (c + round) % 16, i % 5 == 0));
                    std::this_thread::sleep_for(2ms);
                }
                item->RequestStop();
                item->Stop();
                decoded += long(item->DecodedPictures());
            }
            item.reset();
        });
    }

    // The window's side: it paints from the buffer the render thread draws into.
    std::atomic<long> copies{0};
    std::thread painter([&] {
        while (running) {
            const QImage shown = window.frame();
            if (!shown.isNull() && shown.size() == QSize(640, 360))
                ++copies;
            std::this_thread::sleep_for(3ms);
        }
    });

    // The GUI side: layouts of other cell sizes, zoom, capture and clearing, all at once.
    const int modes[] = {1, 4, 9, 16};
    const auto until = std::chrono::steady_clock::now() + kRunFor;
    for (int step = 0; std::chrono::steady_clock::now() < until; ++step) {
        render.setScreenMode(modes[step % 4]);
        render.setFocus(step % 9);
        render.setDigitalZoom(step % 3 == 0);
        int w = 0, h = 0, date = 0, time = 0;
        render.getFocusPicture(&w, &h, &date, &time);
        if (step % 7 == 0)
            render.clearScreen(step % 16);
        std::this_thread::sleep_for(7ms);
    }
    running = false;
    for (auto& t : channels)
        t.join();
    painter.join();
    EXPECT_GT(copies, 0);

    unsigned long long drawn = 0;
    for (int i = 0; i < 16; ++i)
        if (auto cell = drawing->Cell(i))
            drawn += cell->DrawnPictures();
    render.stop();
    ASSERT_TRUE(render.wait(15000));
    render.destroyScreenManager();
    EXPECT_GT(decoded, 0);
    EXPECT_GT(drawn, 0u);
}

} // namespace
