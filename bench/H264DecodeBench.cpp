// Decoding speed of the library's H.264 decoder against libavcodec (one thread) on the same
// generated subset streams; prints frames per second of both and their ratio.

#include "pelvar/src/hnq_codec.h"
#include "tests/pelvar/AvDecoder.h"
#include "tests/pelvar/DecoderUnits.h"
#include "tests/pelvar/H264StreamWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace h264gen;

namespace {

constexpr int kPictures = 100;

struct Stream
{
    std::vector<std::unique_ptr<DecoderUnits>> units;
    std::vector<std::vector<uint8_t>> annexB;
};

const Stream& stream(int widthMbs, int heightMbs)
{
    static std::map<int, Stream> streams;
    Stream& s = streams[widthMbs * 100 + heightMbs];
    if (s.units.empty()) {
        StreamConfig cfg;
        cfg.widthMbs = widthMbs;
        cfg.heightMbs = heightMbs;
        cfg.qp = 28;
        cfg.gop = 25;
        cfg.seed = 42;
        CStreamWriter writer(cfg);
        for (int i = 0; i < kPictures; ++i) {
            const Picture p = writer.next();
            s.units.push_back(std::make_unique<DecoderUnits>(p));
            s.annexB.push_back(CStreamWriter::annexB(p));
        }
    }
    return s;
}

// Frames per second measured by each benchmark, for the ratio printed at the end.
std::map<std::string, double> g_fps;

void record(benchmark::State& state, const std::string& key, int64_t frames, double seconds)
{
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    if (seconds > 0)
        g_fps[key] = static_cast<double>(frames) / seconds;
}

void BM_Library(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Stream& s = stream(w, h);
    hnq_codec_init();
    hnq_codec_t* codec = hnq_codec_new(HNQ_CODEC_H264);
    int64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& u : s.units) {
            if (hnq_codec_decode(static_cast<int>(u->units.size()), u->units.data(), codec, 1) != 0)
                state.SkipWithError("decode failed");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += kPictures;
    }
    hnq_codec_delete(codec);
    record(state, "library " + std::to_string(16 * w) + "x" + std::to_string(16 * h), frames,
           seconds);
}

void BM_Libavcodec(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Stream& s = stream(w, h);
    int64_t frames = 0;
    double seconds = 0;
    std::vector<Planes> out;
    for (auto _ : state) {
        CAvDecoder av;
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& b : s.annexB) {
            av.decode(b, out);
            out.clear();
        }
        av.flush(out);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        out.clear();
        frames += kPictures;
    }
    record(state, "libavcodec " + std::to_string(16 * w) + "x" + std::to_string(16 * h), frames,
           seconds);
}

BENCHMARK(BM_Library)->Args({22, 18})->Args({44, 36})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libavcodec)->Args({22, 18})->Args({44, 36})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // libavcodec's time includes copying each picture out of its frame, which the library's
    // decoder does not need to do.
    std::printf("\n%-10s %14s %14s %8s\n", "size", "library fps", "libavcodec fps", "ratio");
    for (const char* size : {"352x288", "704x576"}) {
        const double ours = g_fps[std::string("library ") + size];
        const double ref = g_fps[std::string("libavcodec ") + size];
        std::printf("%-10s %14.1f %14.1f %8.2f\n", size, ours, ref, ref > 0 ? ours / ref : 0.0);
    }
    return 0;
}
