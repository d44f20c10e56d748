// What the decode pipeline adds to decoding itself, and how evenly the render thread ticks.
//
// 1. Plain libavcodec (plus the BGRA conversion every picture needs) on one thread, against
//    1, 4 and 16 decode items fed as fast as they accept frames: the aggregate pictures per
//    second and their ratio. All decoding in the process shares one decoder lock, so both
//    sides are capped at one core.
// 2. The render thread's tick period over 200 ticks with 16 cells receiving D1 pictures.
//
// Run: build/bench/DecodePipelineBench (the D1 fixture must have been built).
#include "media/DecodeLimits.h"
#include "media/H264Nal.h"
#include "media/RenderThread.h"
#include "media/RenderWindow.h"
#include "media/ScreenManager.h"
#include "media/VideoDecodeItem.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<std::vector<uint8_t>> g_frames; // access units of the D1 fixture, in order
int g_width = 704;
int g_height = 480;
std::map<std::string, double> g_rates; // pictures per second by benchmark

bool loadFixture()
{
    QFile file(QStringLiteral(ZUX2_FIXTURE_DIR "/d1_25fps.h264"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    g_frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(bytes.constData()),
                               static_cast<size_t>(bytes.size()));
    return !g_frames.empty();
}

// Plain libavcodec with the same settings as our decoder (one thread, low delay): `streams`
// channels, one decoder context each, fed one frame at a time in turn on this one thread, as
// the decode items get them. convert adds the BGRA conversion every shown picture needs.
struct PlainDecoder
{
    PlainDecoder()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context = avcodec_alloc_context3(codec);
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        frame = av_frame_alloc();
        bgra.resize(size_t(g_width) * g_height * 4);
    }
    ~PlainDecoder()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> bgra;
};

void plainDecode(benchmark::State& state, bool convert)
{
    const int streams = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<PlainDecoder>> decoders;
    for (int i = 0; i < streams; ++i)
        decoders.push_back(std::make_unique<PlainDecoder>());
    AVPacket* packet = av_packet_alloc();
    long long pictures = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& unit : g_frames) {
            for (auto& d : decoders) {
                packet->data = const_cast<uint8_t*>(unit.data());
                packet->size = static_cast<int>(unit.size());
                avcodec_send_packet(d->context, packet);
                while (avcodec_receive_frame(d->context, d->frame) >= 0) {
                    if (convert) {
                        AVFrame* f = d->frame;
                        d->scaler = sws_getCachedContext(
                            d->scaler, f->width, f->height, AVPixelFormat(f->format), f->width,
                            f->height, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr,
                            nullptr);
                        uint8_t* planes[4] = {d->bgra.data()};
                        int lines[4] = {g_width * 4};
                        sws_scale(d->scaler, f->data, f->linesize, 0, f->height, planes, lines);
                    }
                    ++pictures;
                }
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetItemsProcessed(pictures);
    g_rates[(convert ? "bgra " : "plain ") + std::to_string(streams)] = pictures / seconds;
    av_packet_free(&packet);
}

void BM_PlainLibavcodec(benchmark::State& state)
{
    plainDecode(state, false);
}
BENCHMARK(BM_PlainLibavcodec)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_PlainLibavcodecToBgra(benchmark::State& state)
{
    plainDecode(state, true);
}
BENCHMARK(BM_PlainLibavcodecToBgra)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Our own decoder (libavcodec plus BGRA under the decoder lock) called directly, channels in
// turn on one thread: decoding itself, without queues or threads.
void BM_VCodecDirect(benchmark::State& state)
{
    const int streams = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<IVCodec>> decoders;
    for (int i = 0; i < streams; ++i) {
        IVCodec* codec = nullptr;
        CreateVCodec(&codec);
        decoders.emplace_back(codec);
        codec->Open(0);
    }
    long long pictures = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& unit : g_frames) {
            for (auto& d : decoders) {
                DECODEVFRAME f;
                f.data = unit.data();
                f.length = static_cast<int32_t>(unit.size());
                d->Decode(&f);
                pictures += f.gotPicture ? 1 : 0;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetItemsProcessed(pictures);
    g_rates["direct " + std::to_string(streams)] = pictures / seconds;
    for (auto& d : decoders)
        d->Close();
}
BENCHMARK(BM_VCodecDirect)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// A decoder that hands back the same small picture at once: what is left is the pipeline.
class CNullCodec : public IVCodec
{
public:
    bool Open(int) override { return true; }
    bool Close() override { return true; }
    bool Decode(DECODEVFRAME* f) override
    {
        std::lock_guard<std::recursive_mutex> hold(DecoderLock());
        f->planes[0] = m_picture;
        f->width = 4;
        f->outputHeight = 4;
        f->decodedHeight = 4;
        f->gotPicture = 1;
        return true;
    }

private:
    uint8_t m_picture[64] = {};
};

// One channel: a producer thread that pushes playback frames as fast as the item accepts them
// (it waits while the item asks its source to pause), like a site's network thread.
struct Channel
{
    explicit Channel(int index, bool nullCodec = false) : item(index)
    {
        if (nullCodec)
            item.SetCodecFactory([] { return std::make_unique<CNullCodec>(); });
        item.SetFlowCallback([this](bool pause) {
            {
                std::lock_guard<std::mutex> guard(lock);
                paused = pause;
            }
            wake.notify_all();
        });
        item.Start({}, {});
    }
    ~Channel()
    {
        item.RequestStop();
        item.Stop();
    }
    // Pushes one pass over the fixture and waits until every picture is out.
    void pass()
    {
        const std::uint64_t target = item.DecodedPictures() + g_frames.size();
        for (const auto& unit : g_frames) {
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [this] { return !paused; });
            }
            auto* frame = new READVSTREAM();
            frame->data = new unsigned char[unit.size()];
            std::memcpy(frame->data, unit.data(), unit.size());
            frame->length = static_cast<int>(unit.size());
            frame->ownsData = 1;
            frame->width = g_width;
            frame->height = g_height;
            item.PushPlaybackFrame(frame);
        }
        while (item.DecodedPictures() < target)
            std::this_thread::sleep_for(200us);
    }

    CVideoDecodeItem item;
    std::mutex lock;
    std::condition_variable wake;
    bool paused = false;
};

void runChannels(benchmark::State& state, bool nullCodec)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Channel>> channels;
    for (int i = 0; i < count; ++i)
        channels.push_back(std::make_unique<Channel>(i, nullCodec));
    long long pictures = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<std::thread> producers;
        for (auto& channel : channels)
            producers.emplace_back([&channel] { channel->pass(); });
        for (auto& producer : producers)
            producer.join();
        pictures += static_cast<long long>(count * g_frames.size());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetItemsProcessed(pictures);
    if (!nullCodec)
        g_rates["items " + std::to_string(count)] = pictures / seconds;
}

void BM_DecodeItems(benchmark::State& state)
{
    runChannels(state, false);
}
BENCHMARK(BM_DecodeItems)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The same frames through items whose decoder does nothing: the pipeline's own cost per frame
// (copy on push, queue, wake-ups, locks, statistics), spread over the producer threads.
void BM_PipelineOnly(benchmark::State& state)
{
    runChannels(state, true);
}
BENCHMARK(BM_PipelineOnly)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------

class CTickWindow : public IRenderWindow
{
public:
    void getWindowSize(int* width, int* height) const override
    {
        *width = 1920;
        *height = 1080;
    }
    void presentFrame(const std::shared_ptr<CFrameBuffer>& frame, const QRegion&) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frame = frame;
        m_times.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> times()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_times;
    }

private:
    std::mutex m_lock;
    std::shared_ptr<CFrameBuffer> m_frame;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

// 16 cells get a D1 picture each at 25 fps while the render thread ticks; the periods between
// 200 presented ticks are reported.
void reportTickPeriod()
{
    CTickWindow window;
    CRenderThread render;
    render.setWindow(&window);
    if (!render.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1) ||
        !render.loadResources(0, 0, 16)) {
        std::printf("render thread could not start\n");
        return;
    }
    render.resize(&window, 1920, 1080);
    render.showStatistics(true);
    render.startRender();
    std::vector<unsigned char> picture(size_t(g_width) * g_height * 4);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<unsigned char>(i * 7);
    std::atomic<bool> feeding{true};
    // Each cell gets 25 pictures per second, the cells' turns spread over the 40 ms, as
    // 16 decode threads would hand them in.
    std::thread feeder([&] {
        int round = 0;
        auto next = std::chrono::steady_clock::now();
        while (feeding) {
            for (int cell = 0; cell < 16 && feeding; ++cell) {
                SCREENPICTURE p;
                p.screen = cell;
                p.data = picture.data();
                p.width = g_width;
                p.height = g_height;
                p.decodedHeight = g_height;
                p.date = 20240101;
                p.time = 120000 + round % 60;
                p.caption1 = "Camera";
                p.caption2 = "";
                p.fps = 25;
                p.bitrate = 2e6f;
                render.screenManager()->PutPicture(&p);
                next += 2500us;
                std::this_thread::sleep_until(next);
            }
            ++round;
        }
    });
    render.start();
    while (window.times().size() < 202)
        std::this_thread::sleep_for(10ms);
    render.stop();
    render.wait();
    feeding = false;
    feeder.join();
    render.destroyScreenManager();

    const auto times = window.times();
    std::vector<double> periods;
    for (size_t i = 2; i < 202; ++i) // the first present follows the layout work
        periods.push_back(
            std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    std::sort(periods.begin(), periods.end());
    double sum = 0;
    for (double p : periods)
        sum += p;
    std::printf("\nRender tick period over %zu ticks, 16 cells, 1920x1080 (target %lld ms):\n"
                "  mean %.2f ms, min %.2f ms, median %.2f ms, 95%% %.2f ms, max %.2f ms\n",
                periods.size(), static_cast<long long>(DecodeLimits::kRenderPeriod.count()),
                sum / periods.size(), periods.front(), periods[periods.size() / 2],
                periods[periods.size() * 95 / 100], periods.back());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!loadFixture()) {
        std::fprintf(stderr, "the D1 fixture is missing: build the zux2_fixtures target\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nAggregate pictures/s, D1, %zu frames per channel and pass; plain libavcodec "
                "decodes the same channels in turn on one thread:\n",
                g_frames.size());
    std::printf("  channels   libavcodec   libavcodec+BGRA   IVCodec direct   decode items"
                "   items/(libavcodec+BGRA)   items/libavcodec   items/direct\n");
    for (int n : {1, 4, 16}) {
        const std::string k = std::to_string(n);
        const double plain = g_rates.count("plain " + k) ? g_rates["plain " + k] : 0;
        const double bgra = g_rates.count("bgra " + k) ? g_rates["bgra " + k] : 0;
        const double items = g_rates.count("items " + k) ? g_rates["items " + k] : 0;
        const double direct = g_rates.count("direct " + k) ? g_rates["direct " + k] : 0;
        std::printf("  %8d   %10.1f   %15.1f   %14.1f   %12.1f   %23.3f   %16.3f   %12.3f\n", n,
                    plain, bgra, direct, items, bgra > 0 ? items / bgra : 0.0,
                    plain > 0 ? items / plain : 0.0, direct > 0 ? items / direct : 0.0);
    }
    reportTickPeriod();
    return 0;
}
