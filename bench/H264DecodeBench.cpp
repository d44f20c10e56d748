// Decoding speed of the library's H.264 decoder against libavcodec (one thread) on the same
// streams: generated subset streams with whole-sample motion, and libx264 streams with sub-sample
// motion (the build's fixtures). Prints frames per second of both and their ratio.

#include "pelvar/src/codec/hnq_codec.h"
#include "tests/pelvar/AvDecoder.h"
#include "tests/pelvar/DecoderUnits.h"
#include "tests/pelvar/H264StreamWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

using namespace h264gen;

namespace {

constexpr int kPictures = 100;

struct Stream
{
    std::vector<std::unique_ptr<DecoderUnits>> units;
    std::vector<std::vector<uint8_t>> annexB;

    void add(const Picture& p)
    {
        units.push_back(std::make_unique<DecoderUnits>(p));
        annexB.push_back(CStreamWriter::annexB(p));
    }
};

// A generated stream (source 0) or the libx264 fixture of the size (source 1).
const Stream& stream(int widthMbs, int heightMbs, int source)
{
    static std::map<int, Stream> streams;
    Stream& s = streams[source * 10000 + widthMbs * 100 + heightMbs];
    if (!s.units.empty())
        return s;
    if (source == 1) {
        const std::string path =
            std::string(ZUX2_FIXTURE_DIR) +
            (widthMbs == 22 ? "/x264_subpel_cif.h264" : "/x264_subpel_d1.h264");
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        for (const Picture& p : splitPictures(bytes.data(), bytes.size()))
            s.add(p);
        return s;
    }
    StreamConfig cfg;
    cfg.widthMbs = widthMbs;
    cfg.heightMbs = heightMbs;
    cfg.qp = 28;
    cfg.gop = 25;
    cfg.seed = 42;
    CStreamWriter writer(cfg);
    for (int i = 0; i < kPictures; ++i)
        s.add(writer.next());
    return s;
}

// CPU time of this thread: on a shared machine, time spent waiting for a core would count against
// whichever decoder happened to run while others were busy.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One pass over the stream with the library's decoder; CPU seconds, or -1 when a picture fails.
double libraryPass(const Stream& s, hnq_codec_t* codec)
{
    const double t0 = threadSeconds();
    for (const auto& u : s.units)
        if (hnq_codec_decode(static_cast<int>(u->units.size()), u->units.data(), codec, 1) != 0)
            return -1;
    return threadSeconds() - t0;
}

// One pass with libavcodec; its time includes copying each picture out of its frame, which the
// library's decoder does not need to do.
double libavcodecPass(const Stream& s)
{
    std::vector<Planes> out;
    CAvDecoder av;
    const double t0 = threadSeconds();
    for (const auto& b : s.annexB) {
        av.decode(b, out);
        out.clear();
    }
    av.flush(out);
    return threadSeconds() - t0;
}

const Stream* streamOf(benchmark::State& state)
{
    const Stream& s = stream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                             static_cast<int>(state.range(2)));
    if (s.units.empty()) {
        state.SkipWithError("no stream (the fixtures are made by the build)");
        return nullptr;
    }
    return &s;
}

void BM_Library(benchmark::State& state)
{
    const Stream* s = streamOf(state);
    if (!s)
        return;
    hnq_codec_init();
    hnq_codec_t* codec = hnq_codec_new(HNQ_CODEC_H264);
    double seconds = 0;
    for (auto _ : state) {
        const double t = libraryPass(*s, codec);
        if (t < 0)
            state.SkipWithError("decode failed");
        seconds += t;
    }
    hnq_codec_delete(codec);
    state.counters["fps"] = static_cast<double>(state.iterations() * s->units.size()) / seconds;
}

void BM_Libavcodec(benchmark::State& state)
{
    const Stream* s = streamOf(state);
    if (!s)
        return;
    double seconds = 0;
    for (auto _ : state)
        seconds += libavcodecPass(*s);
    state.counters["fps"] = static_cast<double>(state.iterations() * s->units.size()) / seconds;
}

// The ratio table: the two decoders take turns pass by pass and the fastest pass of each counts,
// so other work on the machine slows neither of them in the figures.
void printRatios(int rounds)
{
    struct Row
    {
        const char* name;
        int w, h, source;
        double lib = 1e9, av = 1e9;
    };
    Row rows[] = {{"352x288", 22, 18, 0},
                  {"704x576", 44, 36, 0},
                  {"x264 352x288", 22, 18, 1},
                  {"x264 704x576", 44, 36, 1}};
    hnq_codec_init();
    hnq_codec_t* codec = hnq_codec_new(HNQ_CODEC_H264);
    for (int r = 0; r < rounds; ++r) {
        for (Row& row : rows) {
            const Stream& s = stream(row.w, row.h, row.source);
            if (s.units.empty())
                continue;
            const double lib = libraryPass(s, codec);
            if (lib >= 0)
                row.lib = std::min(row.lib, lib);
            row.av = std::min(row.av, libavcodecPass(s));
        }
    }
    hnq_codec_delete(codec);
    std::printf("\nfastest of %d passes, one thread\n", rounds);
    std::printf("%-15s %14s %14s %8s\n", "stream", "library fps", "libavcodec fps", "ratio");
    for (const Row& row : rows) {
        const double n = static_cast<double>(stream(row.w, row.h, row.source).units.size());
        if (n == 0 || row.lib >= 1e9) {
            std::printf("%-15s %14s\n", row.name, "no stream or failed");
            continue;
        }
        std::printf("%-15s %14.1f %14.1f %8.2f\n", row.name, n / row.lib, n / row.av,
                    row.av / row.lib);
    }
}

// Width and height in macroblocks; 0 for generated streams, 1 for libx264's. The two decoders
// take turns stream by stream, so a change of load meets both.
#define ZUX2_H264_STREAM(w, h, source)                                                             \
    BENCHMARK(BM_Library)->Args({w, h, source})->Unit(benchmark::kMillisecond);                    \
    BENCHMARK(BM_Libavcodec)->Args({w, h, source})->Unit(benchmark::kMillisecond)
ZUX2_H264_STREAM(22, 18, 0);
ZUX2_H264_STREAM(44, 36, 0);
ZUX2_H264_STREAM(22, 18, 1);
ZUX2_H264_STREAM(44, 36, 1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int rounds = 15;
    if (const char* v = std::getenv("ZUX2_H264_BENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(v));
    printRatios(rounds);
    return 0;
}
