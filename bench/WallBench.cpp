// The video wall at full size: N decode items fed like live sources (the fixture at 25 fps per
// channel, pushed when each frame is due), bound to a drawing screen manager at 1920 x 1080 in
// the matching layout, with the render thread running. Printed per case:
//   - pictures offered and delivered per second, frames dropped;
//   - the program's CPU time per delivered picture (process CPU without the benchmark's own
//     feeding thread), against plain libavcodec decoding the same frames on one thread just
//     before the case, and their ratio; beside it, libavcodec with one context per channel
//     taken in turn on one thread (the cost of many streams sharing the caches);
//   - where each picture's CPU goes: decoding, conversion and scaling (on the decode threads
//     and in the render tick), drawing (render thread), queueing and hand-over (the rest), and
//     the feeding thread beside it; all from per-thread CPU clocks, so they hold under load;
//   - render thread CPU per tick (p50/p99) and the tick period (p50/p95);
//   - distinct pictures drawn per cell per second;
//   - latency from the push to the picture being in its cell (p50/p99);
//   - peak RSS of the case.
// --burn N runs N busy loops beside the wall (the burner of scripts/stress.sh), every case then
// runs with the cores busy. --present draws 64 D1 channels into a real render window shown on
// the X display (both renderers) and adds the GUI thread's CPU; skipped without a display.
//
// Run: build/bench/WallBench [--seconds S] [--case d1-16|d1-36|d1-64|hd-16] [--burn N]
//                            [--present] [--soak MINUTES]
// The fixtures are made by the zux2_fixtures target.
#include "media/DecodeLimits.h"
#include "media/H264Nal.h"
#include "media/ImageRenderWindow.h"
#include "media/RenderThread.h"
#include "media/Screen.h"
#include "media/ScreenManager.h"
#include "media/StageCpu.h"
#include "media/VideoDecodeItem.h"
#include "platform/Allocator.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;
constexpr auto kFrameInterval = 40ms; // 25 fps per channel
constexpr int kSeqSlots = 1024;       // push times kept per channel, by sequence number

struct FIXTURE
{
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> keys;
    int width = 0;
    int height = 0;
};

bool loadFixture(const char* name, int width, int height, FIXTURE* out)
{
    QFile file(QStringLiteral(ZUX2_FIXTURE_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    out->frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                  static_cast<size_t>(bytes.size()));
    out->keys.clear();
    for (const auto& frame : out->frames) {
        bool key = false;
        for (const H264NalUnit& nal : SplitH264Nals(frame.data(), frame.size()))
            key = key || nal.Type() == kNalIdrSlice;
        out->keys.push_back(key);
    }
    out->width = width;
    out->height = height;
    return !out->frames.empty();
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU seconds of another thread of this process.
double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock{};
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return 0.0;
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double stageSeconds(StageCpu::STAGE stage)
{
    return double(StageCpu::Total(stage)) / 1e9;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// N busy loops in processes of their own, the same burner scripts/stress.sh runs; stopped by
// their process ids.
class CBurners
{
public:
    explicit CBurners(int count)
    {
        for (int i = 0; i < count; ++i) {
            char arg0[] = "bash";
            char arg1[] = "-c";
            char arg2[] = "while :; do :; done";
            char* argv[] = {arg0, arg1, arg2, nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv, environ) == 0)
                m_pids.push_back(pid);
        }
    }
    ~CBurners()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGTERM);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    CBurners(const CBurners&) = delete;
    CBurners& operator=(const CBurners&) = delete;
    int count() const { return int(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

// Resident set in kB from /proc/self/status ("VmRSS" now, "VmHWM" peak).
long statusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

struct REFERENCE
{
    double cpu = 0.0;          // thread CPU seconds per picture
    double instructions = 0.0; // user-space instructions per picture (0 without a counter)
};

// Plain libavcodec, one context, same settings as our decoder, on this thread, per picture
// over a few passes of the fixture.
REFERENCE libavcodecPerPicture(const FIXTURE& fixture)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    long long pictures = 0;
    const double start = threadCpuSeconds();
    const std::int64_t startInstructions = StageCpu::ThreadInstructions();
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until || pictures < 200) {
        for (const auto& unit : fixture.frames) {
            packet->data = const_cast<uint8_t*>(unit.data());
            packet->size = static_cast<int>(unit.size());
            avcodec_send_packet(context, packet);
            while (avcodec_receive_frame(context, frame) >= 0)
                ++pictures;
        }
    }
    REFERENCE reference;
    const double cpu = threadCpuSeconds() - start;
    const std::int64_t instructions = StageCpu::ThreadInstructions();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (pictures > 0) {
        reference.cpu = cpu / double(pictures);
        if (startInstructions >= 0 && instructions >= startInstructions)
            reference.instructions = double(instructions - startInstructions) / double(pictures);
    }
    return reference;
}

// The same decoding with one context per channel, the channels taken in turn frame by frame
// on this thread: what the caches make of many streams, without any of our code around it.
double libavcodecInterleavedPerPicture(const FIXTURE& fixture, int channels)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::vector<AVCodecContext*> contexts;
    for (int i = 0; i < channels; ++i) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        contexts.push_back(context);
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    long long pictures = 0;
    const double start = threadCpuSeconds();
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until || pictures < 200) {
        for (const auto& unit : fixture.frames) {
            for (AVCodecContext* context : contexts) {
                packet->data = const_cast<uint8_t*>(unit.data());
                packet->size = static_cast<int>(unit.size());
                avcodec_send_packet(context, packet);
                while (avcodec_receive_frame(context, frame) >= 0)
                    ++pictures;
            }
        }
    }
    const double cpu = threadCpuSeconds() - start;
    av_packet_free(&packet);
    av_frame_free(&frame);
    for (AVCodecContext* context : contexts)
        avcodec_free_context(&context);
    return pictures > 0 ? cpu / double(pictures) : 0.0;
}

// Push times by channel and sequence number, and the latency of each picture reaching its cell.
class CLatencyLog
{
public:
    explicit CLatencyLog(int channels) : m_pushed(size_t(channels) * kSeqSlots) {}
    void pushed(int channel, unsigned seq)
    {
        m_pushed[size_t(channel) * kSeqSlots + seq % kSeqSlots].store(
            Clock::now().time_since_epoch().count());
    }
    // The picture of (channel, seq) is in its cell now.
    void arrived(int channel, unsigned seq)
    {
        const auto pushed = m_pushed[size_t(channel) * kSeqSlots + seq % kSeqSlots].load();
        const auto now = Clock::now().time_since_epoch().count();
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::duration(now - pushed)).count();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_recording)
            m_latencies.push_back(ms);
    }
    void record(bool on)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_recording = on;
    }
    std::vector<double> latencies()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_latencies;
    }

private:
    std::vector<std::atomic<Clock::rep>> m_pushed;
    std::mutex m_lock;
    bool m_recording = false;
    std::vector<double> m_latencies;
};

// A frame's sequence number travels in status bits that draw no icon, so the captions stay as
// a camera's would.
constexpr unsigned kSeqShift = 16;
constexpr unsigned kSeqMask = kSeqSlots - 1;

// The drawing screen manager, noting when each picture has been taken into its cell.
class CWallManager : public CScreenManager
{
public:
    CLatencyLog* log = nullptr;
    void PutPicture(SCREENPICTURE* picture) override
    {
        CScreenManager::PutPicture(picture);
        note(picture);
    }
    void PutDecodedPicture(SCREENPICTURE* picture,
                           const std::shared_ptr<const CVideoFrame>& frame) override
    {
        CScreenManager::PutDecodedPicture(picture, frame);
        note(picture);
    }

private:
    void note(const SCREENPICTURE* picture)
    {
        if (log)
            log->arrived(picture->screen, (unsigned(picture->status) >> kSeqShift) & kSeqMask);
    }
};

class CWallRenderThread : public CRenderThread
{
public:
    CLatencyLog* log = nullptr;
    bool createScreenManager(IScreenManager** manager, QWidget* parent, int kind) override
    {
        if (kind != KIND_DRAWING)
            return CRenderThread::createScreenManager(manager, parent, kind);
        auto* wall = new CWallManager();
        wall->log = log;
        *manager = wall;
        return true;
    }
};

// Each present marks the end of one tick on the render thread, so the thread's CPU clock
// between presents is the CPU of one tick.
class CTickLog
{
public:
    // On the render thread, as a frame is presented.
    void presented()
    {
        const double cpu = threadCpuSeconds();
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_recording && m_haveLast) {
            m_tickCpuMs.push_back((cpu - m_lastCpu) * 1000.0);
            m_periodMs.push_back(std::chrono::duration<double, std::milli>(now - m_last).count());
        }
        m_lastCpu = cpu;
        m_last = now;
        m_haveLast = true;
    }
    void record(bool on)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_recording = on;
        m_haveLast = false;
    }
    void results(std::vector<double>* cpu, std::vector<double>* period)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        *cpu = m_tickCpuMs;
        *period = m_periodMs;
    }

private:
    std::mutex m_lock;
    bool m_recording = false;
    bool m_haveLast = false;
    double m_lastCpu = 0.0;
    Clock::time_point m_last;
    std::vector<double> m_tickCpuMs;
    std::vector<double> m_periodMs;
};

// Drawing off the screen, into an image.
class CTickWindow : public CImageRenderWindow
{
public:
    explicit CTickWindow(CTickLog* log)
        : CImageRenderWindow(kWindowWidth, kWindowHeight), m_log(log)
    {
    }
    void presentFrame(const std::shared_ptr<CFrameBuffer>& frame, const QRegion& changed) override
    {
        CImageRenderWindow::presentFrame(frame, changed);
        m_log->presented();
    }

private:
    CTickLog* m_log;
};

// The program's own render window, shown on the X display.
class CShownTickWindow : public CRenderWindow
{
public:
    explicit CShownTickWindow(CTickLog* log) : m_log(log) {}
    void presentFrame(const std::shared_ptr<CFrameBuffer>& frame, const QRegion& changed) override
    {
        CRenderWindow::presentFrame(frame, changed);
        m_log->presented();
    }

private:
    CTickLog* m_log;
};

struct WALLCASE
{
    const char* name;
    const FIXTURE* fixture;
    int channels;
};

// The wall with its channels and the thread that pushes their frames as they fall due.
class CWall
{
public:
    // window: where the renderer presents (null: an image of the wall's size); accelerated:
    // try the OpenGL renderer first, falling back to raster as the video wall does.
    // shownTicks: the tick log the given window reports into.
    CWall(const WALLCASE& c, IRenderWindow* window = nullptr, bool accelerated = false,
          CTickLog* shownTicks = nullptr)
        : m_case(c), m_log(c.channels), m_image(&m_ticks), m_shownTicks(shownTicks),
          m_cells(size_t(c.channels))
    {
        m_window = window ? window : &m_image;
        m_render.log = &m_log;
        m_render.setWindow(m_window);
        m_accelerated = accelerated;
        if (accelerated) {
            m_ok = m_render.init(0, true, nullptr, CRenderThread::KIND_DRAWING, 1) &&
                   m_render.loadResources(0, 0, c.channels);
            if (!m_ok) {
                m_accelerated = false;
                m_render.destroyScreenManager();
            }
        }
        if (!m_ok)
            m_ok = m_render.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1) &&
                   m_render.loadResources(0, 0, c.channels);
        if (!m_ok)
            return;
        int w = 0, h = 0;
        m_window->getWindowSize(&w, &h);
        m_render.resize(m_window, w, h);
        m_render.showStatistics(true);
        m_render.startRender();
        m_render.start();
        for (int i = 0; i < c.channels; ++i) {
            auto item = std::make_unique<CVideoDecodeItem>(i);
            item->Start({}, {});
            item->SetScreenManager(m_render.screenManager());
            item->SetCellInfo(&m_cells[size_t(i)]);
            m_items.push_back(std::move(item));
        }
        m_pusher = std::thread([this] { pushLoop(); });
    }
    ~CWall()
    {
        m_pushing = false;
        if (m_pusher.joinable())
            m_pusher.join();
        for (auto& item : m_items) {
            item->RequestStop();
            item->Stop();
        }
        m_items.clear();
        m_render.stop();
        m_render.wait();
        m_render.destroyScreenManager();
    }
    bool ok() const { return m_ok; }
    bool accelerated() const { return m_accelerated; }
    CLatencyLog& log() { return m_log; }
    CTickLog& ticks() { return m_shownTicks ? *m_shownTicks : m_ticks; }
    double feederCpuSeconds() { return m_feeder.load() ? threadCpuSeconds(m_feederThread) : 0.0; }
    long long pushed() const { return m_pushed; }
    void stopPushing()
    {
        m_pushing = false;
        if (m_pusher.joinable())
            m_pusher.join();
    }
    unsigned long long decoded() const
    {
        unsigned long long sum = 0;
        for (const auto& item : m_items)
            sum += item->DecodedPictures();
        return sum;
    }
    int queued() const
    {
        int sum = 0;
        for (const auto& item : m_items)
            sum += item->QueuedFrames();
        return sum;
    }
    // Distinct pictures drawn, summed over the cells.
    unsigned long long drawn()
    {
        auto* manager = dynamic_cast<CScreenManager*>(m_render.screenManager());
        unsigned long long sum = 0;
        for (int i = 0; manager && i < m_case.channels; ++i)
            if (auto cell = manager->Cell(i))
                sum += cell->DrawnPictures();
        return sum;
    }

private:
    // Channel i's frame k falls due at start + k * 40 ms + i * 40 ms / N: the channels' turns
    // are spread over the frame interval, as independent cameras would be.
    void pushLoop()
    {
        m_feederThread = pthread_self();
        m_feeder = true;
        const FIXTURE& f = *m_case.fixture;
        const int n = m_case.channels;
        const auto start = Clock::now() + 100ms;
        std::vector<unsigned> position(size_t(n), 0);
        for (unsigned k = 0; m_pushing; ++k) {
            for (int i = 0; i < n && m_pushing; ++i) {
                std::this_thread::sleep_until(start + k * kFrameInterval + kFrameInterval * i / n);
                const size_t unit = k % f.frames.size();
                auto* frame = new READVSTREAM();
                frame->data = new unsigned char[f.frames[unit].size()];
                std::memcpy(frame->data, f.frames[unit].data(), f.frames[unit].size());
                frame->length = static_cast<int>(f.frames[unit].size());
                frame->ownsData = 1;
                frame->width = f.width;
                frame->height = f.height;
                frame->keyFrame = f.keys[unit] ? 1 : 0;
                frame->channel = i;
                frame->screenIndex = i;
                const unsigned ms = k * 40;
                frame->date = 20241214;
                frame->time = 100000 + (ms / 60000 % 60) * 100 + ms / 1000 % 60;
                frame->msec = int(ms % 1000);
                frame->caption1 = "Camera " + std::to_string(i + 1);
                frame->statusBits = (k & kSeqMask) << kSeqShift;
                m_log.pushed(i, k);
                m_items[size_t(i)]->PushLiveFrame(frame);
                ++m_pushed;
            }
        }
    }

    WALLCASE m_case;
    CLatencyLog m_log;
    CTickLog m_ticks;
    CTickWindow m_image;
    CTickLog* m_shownTicks;
    IRenderWindow* m_window = nullptr;
    CWallRenderThread m_render;
    std::vector<CELLDECODEINFO> m_cells;
    std::vector<std::unique_ptr<CVideoDecodeItem>> m_items;
    std::thread m_pusher;
    std::atomic<bool> m_pushing{true};
    std::atomic<long long> m_pushed{0};
    std::atomic<bool> m_feeder{false};
    pthread_t m_feederThread{};
    bool m_ok = false;
    bool m_accelerated = false;
};

// Lets the GUI thread run its event loop (the shown window paints there) for a while.
void spin(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000.0), &loop, &QEventLoop::quit);
    loop.exec();
}

struct CASEOPTIONS
{
    double seconds = 20.0;
    int burners = 0;
    IRenderWindow* window = nullptr; // null: off the screen
    CTickLog* windowTicks = nullptr; // the tick log the window reports into
    bool accelerated = false;
    const char* label = nullptr; // printed instead of the case's name
};

void runCase(const WALLCASE& c, const CASEOPTIONS& options)
{
    // The reference decode runs on its own just before the case, under the same load.
    const REFERENCE reference = libavcodecPerPicture(*c.fixture);
    const double libav = reference.cpu;
    resetPeakRss();
    CWall wall(c, options.window, options.accelerated, options.windowTicks);
    if (!wall.ok()) {
        std::printf("%s: the render thread could not start\n", c.name);
        return;
    }
    spin(2.0); // settle: decoders opened, first key frames through

    using StageCpu::STAGE;
    const long long pushed0 = wall.pushed();
    const unsigned long long decoded0 = wall.decoded();
    const unsigned long long drawn0 = wall.drawn();
    const double cpu0 = processCpuSeconds();
    const double feed0 = wall.feederCpuSeconds();
    const double gui0 = threadCpuSeconds();
    double stage0[int(STAGE::Count)];
    double instructions0[int(STAGE::Count)];
    for (int i = 0; i < int(STAGE::Count); ++i) {
        stage0[i] = stageSeconds(STAGE(i));
        instructions0[i] = double(StageCpu::Instructions(STAGE(i)));
    }
    const std::string load0 = loadAverage();
    const auto t0 = Clock::now();
    wall.ticks().record(true);
    wall.log().record(true);
    spin(options.seconds);
    wall.ticks().record(false);
    wall.log().record(false);
    const double wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double gui = threadCpuSeconds() - gui0;
    const double cpu = processCpuSeconds() - cpu0;
    const double feed = wall.feederCpuSeconds() - feed0;
    double stage[int(STAGE::Count)];
    double instructions[int(STAGE::Count)];
    for (int i = 0; i < int(STAGE::Count); ++i) {
        stage[i] = stageSeconds(STAGE(i)) - stage0[i];
        instructions[i] = double(StageCpu::Instructions(STAGE(i))) - instructions0[i];
    }
    const long long offered = wall.pushed() - pushed0;
    const unsigned long long delivered = wall.decoded() - decoded0;
    const unsigned long long drawn = wall.drawn() - drawn0;

    // Frames never decoded: everything pushed minus what came out once the queues ran dry.
    wall.stopPushing();
    const auto drainUntil = Clock::now() + 5s;
    while (wall.queued() > 0 && Clock::now() < drainUntil)
        spin(0.01);
    const long long dropped = wall.pushed() - static_cast<long long>(wall.decoded());
    const long peakRssMb = statusKb("VmHWM") / 1024;
    // After the case: its contexts' memory stays with the process and would count as the
    // wall's peak.
    const double interleaved = libavcodecInterleavedPerPicture(*c.fixture, c.channels);
    malloc_trim(0); // nor into the next case's

    std::vector<double> tickCpu, period;
    wall.ticks().results(&tickCpu, &period);
    const std::vector<double> latency = wall.log().latencies();
    const double product = cpu - feed;
    const double n = delivered > 0 ? double(delivered) : 1.0;
    const double perPicture = product / n;
    const double decode = stage[int(STAGE::Decode)];
    const double convert = stage[int(STAGE::Convert)] + stage[int(STAGE::ConvertAtDraw)];
    const double draw = stage[int(STAGE::Render)] - stage[int(STAGE::ConvertAtDraw)];
    const double rest = product - decode - convert - draw;
    const double ms = 1000.0 / n;
    std::printf("%-6s%s  load %s  offered %7.1f/s  delivered %7.1f/s  dropped %lld%s\n"
                "        cpu/picture %.3f ms  libavcodec/picture %.3f ms  ratio %.2f  (libavcodec, %d "
                "streams in turn on one thread: %.3f ms)\n"
                "        per picture: decode %.3f  convert+scale %.3f  draw %.3f  queue+hand-over "
                "%.3f  (feeding %.3f, not counted) ms\n"
                "        tick cpu p50 %.3f ms p99 %.3f ms  tick period p50 %.1f ms p95 %.1f ms "
                "(%zu ticks)\n"
                "        drawn per cell %.1f/s  latency push->cell p50 %.1f ms p99 %.1f ms  peak "
                "RSS %ld MB\n",
                options.label ? options.label : c.name,
                options.burners > 0 ? (" burn " + std::to_string(options.burners)).c_str() : "",
                load0.c_str(), offered / wall_s, delivered / wall_s, dropped,
                dropped > 0 ? " (dropped only up to the next key frame)" : "", perPicture * 1000.0,
                libav * 1000.0, libav > 0 ? perPicture / libav : 0.0, c.channels,
                interleaved * 1000.0, decode * ms, convert * ms,
                draw * ms, rest * ms, feed * ms, percentile(tickCpu, 0.5),
                percentile(tickCpu, 0.99), percentile(period, 0.5), percentile(period, 0.95),
                period.size(), drawn / wall_s / c.channels, percentile(latency, 0.5),
                percentile(latency, 0.99), peakRssMb);
    if (reference.instructions > 0) {
        // Millions of user-space instructions per delivered picture: these hold under load.
        const double m = 1e-6 / n;
        const double iDecode = instructions[int(STAGE::Decode)] * m;
        const double iConvert =
            (instructions[int(STAGE::Convert)] + instructions[int(STAGE::ConvertAtDraw)]) * m;
        const double iDraw =
            (instructions[int(STAGE::Render)] - instructions[int(STAGE::ConvertAtDraw)]) * m;
        std::printf("        instructions/picture (M): decode %.2f  convert+scale %.2f  draw %.2f"
                    "  libavcodec %.2f  (decode+convert+draw)/libavcodec %.2f\n",
                    iDecode, iConvert, iDraw, reference.instructions * 1e-6,
                    (iDecode + iConvert + iDraw) / (reference.instructions * 1e-6));
    }
    if (options.window)
        std::printf("        GUI thread %.1f%% of a core, render thread %.1f%% of a core, "
                    "program in all %.1f%% (%s renderer)\n",
                    100.0 * gui / wall_s, 100.0 * stage[int(STAGE::Render)] / wall_s,
                    100.0 * product / wall_s, wall.accelerated() ? "OpenGL" : "raster");
    std::fflush(stdout);
}

// 64 D1 channels into the program's render window on the X display, raster and OpenGL.
void runPresent(const FIXTURE& d1, double seconds, int burners)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("present: no X display (set DISPLAY, e.g. an Xvfb): skipped\n");
        return;
    }
    for (const bool accelerated : {false, true}) {
        CTickLog ticks;
        CShownTickWindow window(&ticks);
        window.setFixedSize(kWindowWidth, kWindowHeight);
        window.show();
        spin(0.5);
        CASEOPTIONS options;
        options.seconds = seconds;
        options.burners = burners;
        options.window = &window;
        options.windowTicks = &ticks;
        options.accelerated = accelerated;
        options.label = accelerated ? "present-gl" : "present-raster";
        runCase({"d1-64", &d1, 64}, options);
    }
}

void runSoak(const WALLCASE& c, int minutes)
{
    CWall wall(c);
    if (!wall.ok()) {
        std::printf("soak: the render thread could not start\n");
        return;
    }
    long first = 0;
    for (int m = 1; m <= minutes; ++m) {
        std::this_thread::sleep_for(60s);
        const long rss = statusKb("VmRSS");
        if (m == 1)
            first = rss;
        std::printf("soak minute %3d  RSS %ld MB  growth since minute 1 %+.2f%%  decoded %llu  "
                    "pushed %lld\n",
                    m, rss / 1024, first > 0 ? 100.0 * double(rss - first) / double(first) : 0.0,
                    wall.decoded(), wall.pushed());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Allocator::useFixedMapThreshold(); // as the program does
    double seconds = 20.0;
    int soakMinutes = 0;
    int burners = 0;
    bool present = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (arg == "--soak" && i + 1 < argc)
            soakMinutes = std::atoi(argv[++i]);
        else if (arg == "--case" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--burn" && i + 1 < argc)
            burners = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--present")
            present = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--seconds S] [--case NAME] [--burn N] [--present] "
                         "[--soak MINUTES]\n",
                         argv[0]);
            return 2;
        }
    }
    // Off the screen unless the presenting case asks for the X display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM",
                present && !qEnvironmentVariableIsEmpty("DISPLAY") ? "xcb" : "offscreen");
    QApplication app(argc, argv);
    FIXTURE d1, hd;
    if (!loadFixture("d1_25fps.h264", 704, 480, &d1) ||
        !loadFixture("hd1080_25fps.h264", 1920, 1080, &hd)) {
        std::fprintf(stderr, "fixtures missing: build the zux2_fixtures target\n");
        return 1;
    }
    if (soakMinutes > 0) {
        runSoak({"d1-64", &d1, 64}, soakMinutes);
        return 0;
    }
    StageCpu::Enable(true);
    CBurners burn(burners);
    std::printf("Wall at %dx%d, %g s per case, channels at 25 fps, %d busy loops beside it, %u "
                "cores; CPU is per-thread CPU time\n",
                kWindowWidth, kWindowHeight, seconds, burn.count(),
                std::thread::hardware_concurrency());
    CASEOPTIONS options;
    options.seconds = seconds;
    options.burners = burn.count();
    const WALLCASE cases[] = {
        {"d1-16", &d1, 16}, {"d1-36", &d1, 36}, {"d1-64", &d1, 64}, {"hd-16", &hd, 16}};
    for (const WALLCASE& c : cases) {
        if (!only.empty() && only != c.name)
            continue;
        runCase(c, options);
    }
    if (present)
        runPresent(d1, seconds, burn.count());
    return 0;
}
