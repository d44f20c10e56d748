// Decoding speed of IVCodec (decode + BGRA conversion under the decoder lock) next to plain
// libavcodec decoding of the same frames. The fixtures are made with ffmpeg at start; the
// ratio printed at the end is what counts.
#include "media/H264Nal.h"
#include "media/VCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Filled by makeFixture before any benchmark is registered; the benchmark functions look their
// size up with at(), which throws if a fixture is missing.
std::map<std::string, Frames> g_fixtures; // "704x480" -> frames
// Holds the highest rate seen over every run of a benchmark, since Google Benchmark may call the
// same function several times while it settles on an iteration count.
std::map<std::string, double> g_fps;      // benchmark name -> best frames per second

// Encodes a synthetic test pattern with libx264 into a raw H.264 stream and splits it into
// per-frame units. It uses no B-frames, puts a key frame every 30 frames and repeats the headers,
// so decoding can start cleanly. It returns false if ffmpeg times out after 300,000 ms (five
// minutes), fails to start, exits non-zero, or leaves an unreadable file.
bool makeFixture(const QString& dir, int width, int height, int frames)
{
    const QString path = QString("%1/%2x%3.h264").arg(dir).arg(width).arg(height);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin",
                            "-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            QString("testsrc2=size=%1x%2:rate=30").arg(width).arg(height),
                            "-frames:v",
                            QString::number(frames),
                            "-c:v",
                            "libx264",
                            "-preset",
                            "veryfast",
                            "-tune",
                            "zerolatency",
                            "-bf",
                            "0",
                            "-g",
                            "30",
                            "-pix_fmt",
                            "yuv420p",
                            "-x264-params",
                            "repeat-headers=1",
                            "-f",
                            "h264",
                            path});
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    g_fixtures[QString("%1x%2").arg(width).arg(height).toStdString()] = SplitH264Frames(
        reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()));
    return true;
}

void recordFps(benchmark::State& state, const std::string& name, size_t frames, double seconds)
{
    // A zero duration yields 0 fps, and main then skips that pair.
    const double fps = seconds > 0 ? double(frames) / seconds : 0;
    state.counters["fps"] = fps;
    // operator[] creates the entry at 0 on first use, so the first run always sets it.
    double& best = g_fps[name];
    best = std::max(best, fps);
}

// Times the whole state loop with its own steady clock rather than the benchmark's timer. Only
// frames that produced a picture count, so frames held back by decoder delay do not inflate the
// rate.
void BM_IVCodec(benchmark::State& state, const std::string& size)
{
    const Frames& frames = g_fixtures.at(size);
    IVCodec* codec = nullptr;
    CreateVCodec(&codec);
    codec->Open(0);
    size_t decoded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& bytes : frames) {
            DECODEVFRAME frame;
            frame.data = bytes.data();
            frame.length = static_cast<int32_t>(bytes.size());
            codec->Decode(&frame);
            // Keeps the decoded output observable, so the decoding work cannot be optimised away.
            benchmark::DoNotOptimize(frame.planes[0]);
            decoded += frame.gotPicture ? 1 : 0;
        }
    }
    recordFps(state, "IVCodec/" + size, decoded,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    codec->Close();
    ReleaseVCodec(&codec);
}

// This is the baseline: the same frames go through plain libavcodec with default context settings,
// and it is timed the same way as BM_IVCodec.
void BM_Libavcodec(benchmark::State& state, const std::string& size)
{
    const Frames& frames = g_fixtures.at(size);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    avcodec_open2(context, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    size_t decoded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& bytes : frames) {
            packet->data = const_cast<uint8_t*>(bytes.data());
            packet->size = static_cast<int>(bytes.size());
            avcodec_send_packet(context, packet);
            // Drains every picture ready after each packet. The receive call returns a negative
            // value once it needs more input.
            while (avcodec_receive_frame(context, picture) >= 0) {
                benchmark::DoNotOptimize(picture->data[0]);
                ++decoded;
            }
        }
    }
    recordFps(state, "libavcodec/" + size, decoded,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The packet pointed into the fixture vector, so the pointer is detached before the packet is
    // freed.
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&context);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Fixtures must exist before registration, because each registered benchmark looks up its
    // frames by the size string: 150 D1 frames and 90 1080p frames.
    if (!dir.isValid() || !makeFixture(dir.path(), 704, 480, 150) ||
        !makeFixture(dir.path(), 1920, 1080, 90)) {
        std::fprintf(stderr, "vcodec_bench: needs ffmpeg with libx264 to make its fixtures\n");
        return 1;
    }
    // Each benchmark name doubles as the g_fps key that recordFps writes, which lets the loop
    // after the run pair the two decoders by size.
    for (const char* size : {"704x480", "1920x1080"}) {
        benchmark::RegisterBenchmark((std::string("IVCodec/") + size).c_str(), BM_IVCodec,
                                     std::string(size))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("libavcodec/") + size).c_str(), BM_Libavcodec,
                                     std::string(size))
            ->Unit(benchmark::kMillisecond);
    }
    // Parses the --benchmark_* flags after registration, so filters also apply to these
    // dynamically registered benchmarks.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const char* size : {"704x480", "1920x1080"}) {
        const double ours = g_fps[std::string("IVCodec/") + size];
        const double plain = g_fps[std::string("libavcodec/") + size];
        // A pair is skipped when either side did not run, for example when filtered out. A ratio
        // below 1 means IVCodec is slower; 270 fps against 300 fps prints 0.90.
        if (ours > 0 && plain > 0)
            std::printf("%-10s IVCodec %8.1f fps, libavcodec %8.1f fps, ratio %.2f\n", size, ours,
                        plain, ours / plain);
    }
    return 0;
}
