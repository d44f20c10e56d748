// Live frames from a simulated Harlo recorder over loopback, through the media source to its
// video callback. The recorder sends unpaced, so the figures show what the client side (and the
// simulator) can carry: frames/s and MB/s of frame data delivered to the callback.
#include "device/MediaSource_Harlo.h"
#include "device/NetworkService.h"
#include "sim/SimulatorProcess.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using zux2test::CSimulatorProcess;

void BM_HarloLiveStream(benchmark::State& state)
{
    const int framesPerRun = static_cast<int>(state.range(0));
    CSimulatorProcess sim;
    sim.setLogging(false);
    // A frame rate far above what loopback carries leaves the sender unpaced.
    const QJsonObject scenario{{"fps", 1000000}, {"audio", false}};
    if (!sim.start(CSimulatorProcess::harloScript(), scenario, zux2test::fixturePath("d1_25fps"))) {
        state.SkipWithError(sim.error().toLocal8Bit().constData());
        return;
    }
    CNetworkService service;
    service.Start();

    std::int64_t frames = 0, bytes = 0;
    int failures = 0;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable done;
        int got = 0;
        OPENSOURCEPARAM p;
        p.host = "127.0.0.1";
        p.port = sim.port();
        p.user = "admin";
        p.password = "1234";
        p.channelMask = 0x1;
        for (auto& s : p.streamTable)
            s = 1;
        p.videoCallback = [&](READVSTREAM* f) {
            bytes += f->length;
            std::lock_guard<std::mutex> g(lock);
            if (++got == framesPerRun)
                done.notify_all();
        };
        p.networkStatusCallback = [&](int, int, int, const char*, int, std::int64_t) {
            std::lock_guard<std::mutex> g(lock);
            ++failures;
            got = framesPerRun; // give up this run rather than wait forever
            done.notify_all();
        };
        MediaSource_Harlo source(MediaSource_Harlo::MODE_STREAM, &service);
        source.Open(&p);
        source.Start();
        {
            std::unique_lock<std::mutex> g(lock);
            done.wait(g, [&] { return got >= framesPerRun; });
        }
        source.Stop();
        source.Close();
        frames += framesPerRun;
    }
    service.Stop();
    service.Join();
    if (failures > 0) {
        state.SkipWithError("the recorder connection failed");
        return;
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HarloLiveStream)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // QProcess of the simulator
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
