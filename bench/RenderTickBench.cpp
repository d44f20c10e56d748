// One render tick of a 16- or 64-cell wall at 1920 x 1080 on the raster renderer, with a new
// D1 picture in every cell before each tick. Run: build/bench/zux2_bench_render_tick
#include "media/ImageRenderWindow.h"
#include "media/ScreenManager.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <memory>
#include <mutex>
#include <vector>

namespace {


constexpr int kD1Width = 704;
constexpr int kD1Height = 480;

std::vector<unsigned char> d1Picture(int seed)
{
    std::vector<unsigned char> data(size_t(kD1Width) * kD1Height * 4);
    for (int y = 0; y < kD1Height; ++y)
        for (int x = 0; x < kD1Width; ++x) {
            unsigned char* p = &data[(size_t(y) * kD1Width + x) * 4];
            p[0] = (unsigned char)(x + seed);
            p[1] = (unsigned char)(y * 2 + seed);
            p[2] = (unsigned char)((x ^ y) + seed);
            p[3] = 255;
        }
    return data;
}

struct Wall
{
    explicit Wall(int cells)
    {
        manager.Init(64, &window, 1920, 1080, 0, false, 1);
        manager.CreateScreens(1920, 1080, "");
        manager.ShowStatistics(true);
        manager.SetLayout(0, 0, cells);
        manager.StartRender();
        while (manager.PendingWork() != 0)
            manager.Render();
        pictures[0] = d1Picture(0);
        pictures[1] = d1Picture(77);
    }
    ~Wall()
    {
        manager.Release();
        manager.Destroy();
    }
    void putAll(int cells, int round)
    {
        for (int i = 0; i < cells; ++i) {
            SCREENPICTURE p;
            p.screen = i;
            p.data = pictures[(i + round) % 2].data();
            p.width = kD1Width;
            p.height = kD1Height;
            p.decodedHeight = kD1Height;
            p.date = 20240101;
            p.time = 120000 + round % 60;
            p.caption1 = "Camera";
            p.caption2 = "Lobby";
            p.status = 0x11;
            p.fps = 25;
            p.bitrate = 2048000;
            manager.PutPicture(&p);
        }
    }

    CImageRenderWindow window{1920, 1080};
    CScreenManager manager;
    std::vector<unsigned char> pictures[2];
};

// The render thread's share: pictures were scaled as they arrived, the tick only copies.
void BM_RenderTick(benchmark::State& state)
{
    const int cells = int(state.range(0));
    Wall wall(cells);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wall.putAll(cells, ++round);
        state.ResumeTiming();
        wall.manager.Render();
    }
}
BENCHMARK(BM_RenderTick)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// The same tick when every picture must be scaled again (aspect mode changes each tick), as
// after a layout change; shows what the tick would cost without scaling on arrival.
void BM_RenderTickRescaling(benchmark::State& state)
{
    const int cells = int(state.range(0));
    Wall wall(cells);
    wall.putAll(cells, 0);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wall.manager.SetAspectMode(++round % 2 ? 0 : 2);
        state.ResumeTiming();
        wall.manager.Render();
    }
}
BENCHMARK(BM_RenderTickRescaling)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// The decode thread's share: colour pass-through, copy and scaling of one D1 picture.
void BM_PutPicture(benchmark::State& state)
{
    const int cells = int(state.range(0));
    Wall wall(cells);
    int round = 0;
    for (auto _ : state) {
        SCREENPICTURE p;
        p.screen = 0;
        p.data = wall.pictures[++round % 2].data();
        p.width = kD1Width;
        p.height = kD1Height;
        p.decodedHeight = kD1Height;
        p.caption1 = "Camera";
        p.caption2 = "";
        wall.manager.PutPicture(&p);
    }
}
BENCHMARK(BM_PutPicture)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
