// Speed of the live module's decode threads, each next to its reference in the same run:
// (a) encoded frames per second from 16 slots to the av callback, every frame exactly due, next
//     to a plain mutex and condition-variable hand-off of the same frames to 16 threads;
// (b) pictures per second of one slot decoding a test-kit stream, next to hnq_codec_decode
//     called directly on the same pictures.
// Prints both rates and their ratio; targets: (a) >= 0.8, (b) >= 0.95.

#include "bench/DirectDecode.h"
#include "pelvar.h"
#include "pelvar/src/live/pelvar_live.h"
#include "tests/pelvar/DecoderUnits.h"
#include "tests/pelvar/H264StreamWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace h264gen;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSlots = 16;
constexpr int kFramesPerSlot = 20000;
constexpr int kFrameBytes = 2000;
constexpr int32_t kDate = 20261214;
constexpr int32_t kTime = 36000000;
constexpr int kPictures = 250;
constexpr int kRounds = 4;

// Local time that never moves and waits that return at once: every frame is exactly due.
double fixedNow(void*)
{
    return 1000000.0;
}
void noWait(void*, hnq_thread_t*, int, int) {}
const live_clock_t kFixedClock{fixedNow, noWait, nullptr};

std::atomic<int64_t> g_delivered{0};

void countCallback(void*, int, const pelvar_time_t*, const pelvar_picture_t*, const pelvar_frame_t*,
                   const pelvar_audio_t*)
{
    g_delivered.fetch_add(1, std::memory_order_relaxed);
}

void waitDelivered(int64_t n)
{
    while (g_delivered.load() < n)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

live_frame_t* makeFrame(const uint8_t* data, int size, bool key)
{
    live_frame_t* f = dl_live_frame_new(size, live_limits::kFramePadding);
    f->date = kDate;
    f->time = kTime;
    f->key = key ? 1 : 0;
    std::memcpy(f->data(), data, static_cast<size_t>(size));
    return f;
}

// A handle whose frames, all of time kTime, are due at once.
void* benchHandle(int decodeMode)
{
    void* h = pelvar_live_new(1, 0);
    pelvar_live_t* l = dl_live_check(h);
    pelvar_live_set_av_cb(h, countCallback, nullptr);
    pelvar_live_set_dec_mode(h, decodeMode);
    pelvar_live_set_buffering(h, 0);
    dl_live_reset_anchor(l);
    dl_live_anchor(l, kTime);
    return h;
}

double liveSlots()
{
    void* h = benchHandle(1);
    pelvar_live_t* l = dl_live_check(h);
    for (int i = 0; i < kSlots; ++i)
        dl_live_start_slot(l, i, 2, 0);
    std::vector<uint8_t> payload(kFrameBytes, 0x5A);
    g_delivered = 0;
    const auto start = Clock::now();
    for (int n = 0; n < kFramesPerSlot; ++n)
        for (int i = 0; i < kSlots; ++i)
            dl_live_append(l, i, makeFrame(payload.data(), kFrameBytes, n == 0));
    waitDelivered(int64_t(kSlots) * kFramesPerSlot);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pelvar_live_delete(h);
    return kSlots * double(kFramesPerSlot) / seconds;
}

// The reference: one mutex, condition variable and queue per consumer thread.
struct PlainQueue
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<live_frame_t*> frames;
    bool stop = false;
};

double plainHandOff()
{
    std::vector<std::unique_ptr<PlainQueue>> queues;
    std::vector<std::thread> threads;
    g_delivered = 0;
    for (int i = 0; i < kSlots; ++i) {
        queues.push_back(std::make_unique<PlainQueue>());
        PlainQueue* q = queues.back().get();
        threads.emplace_back([q, i] {
            for (;;) {
                live_frame_t* f;
                {
                    std::unique_lock<std::mutex> l(q->mutex);
                    q->cv.wait(l, [q] { return q->stop || !q->frames.empty(); });
                    if (q->frames.empty())
                        return;
                    f = q->frames.front();
                    q->frames.pop_front();
                }
                pelvar_time_t when{};
                pelvar_frame_t frame{1, f->length, f->data(), 0, 0, f->key, 1};
                countCallback(nullptr, i, &when, nullptr, &frame, nullptr);
                dl_live_frame_free(f);
            }
        });
    }
    std::vector<uint8_t> payload(kFrameBytes, 0x5A);
    const auto start = Clock::now();
    for (int n = 0; n < kFramesPerSlot; ++n) {
        for (int i = 0; i < kSlots; ++i) {
            live_frame_t* f = makeFrame(payload.data(), kFrameBytes, n == 0);
            {
                std::lock_guard<std::mutex> l(queues[i]->mutex);
                queues[i]->frames.push_back(f);
            }
            queues[i]->cv.notify_one();
        }
    }
    waitDelivered(int64_t(kSlots) * kFramesPerSlot);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& q : queues) {
        {
            std::lock_guard<std::mutex> l(q->mutex);
            q->stop = true;
        }
        q->cv.notify_one();
    }
    for (auto& t : threads)
        t.join();
    return kSlots * double(kFramesPerSlot) / seconds;
}

struct TestStream
{
    std::vector<std::unique_ptr<DecoderUnits>> units;
    std::vector<std::vector<uint8_t>> annexB;
    std::vector<bool> idr;
};

TestStream makeStream()
{
    CStreamWriter writer(benchStreamConfig());
    TestStream s;
    for (int i = 0; i < kPictures; ++i) {
        const Picture p = writer.next();
        s.units.push_back(std::make_unique<DecoderUnits>(p));
        s.annexB.push_back(CStreamWriter::annexB(p));
        s.idr.push_back(p.idr);
    }
    return s;
}

double slotDecoding(const TestStream& s)
{
    void* h = benchHandle(0);
    pelvar_live_t* l = dl_live_check(h);
    dl_live_start_slot(l, 0, 2, 0);
    g_delivered = 0;
    const auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < kPictures; ++i)
            dl_live_append(l, 0, makeFrame(s.annexB[i].data(), int(s.annexB[i].size()), s.idr[i]));
    waitDelivered(int64_t(kRounds) * kPictures);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pelvar_live_delete(h);
    return kRounds * double(kPictures) / seconds;
}

double directDecoding(const TestStream& s)
{
    return directDecodingRate(s, kRounds, kPictures);
}

} // namespace

int main(int argc, char** argv)
{
    pelvar_init();
    dl_live_set_clock(&kFixedClock);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16); // the codec's own lines stay cheap
    // "b": one run of (b) only, for profiling both sides under an instruction counter.
    if (argc > 1 && std::string(argv[1]) == "b") {
        const TestStream s = makeStream();
        const double direct = directDecoding(s), slot = slotDecoding(s);
        std::fflush(stdout);
        std::fprintf(stderr, "(b) slot %.0f pictures/s, direct %.0f pictures/s\n", slot, direct);
        dl_live_set_clock(nullptr);
        pelvar_exit();
        return 0;
    }

    // Best of three runs each, alternating, so both see the same machine load.
    double live = 0, plain = 0;
    for (int run = 0; run < 3; ++run) {
        plain = std::max(plain, plainHandOff());
        live = std::max(live, liveSlots());
    }
    const TestStream s = makeStream();
    double slot = 0, direct = 0;
    for (int run = 0; run < 3; ++run) {
        direct = std::max(direct, directDecoding(s));
        slot = std::max(slot, slotDecoding(s));
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "(a) %d slots, decode mode 1, every frame due: %.0f frames/s; plain mutex/cv "
                 "hand-off: %.0f frames/s; ratio %.3f (target >= 0.8)\n",
                 kSlots, live, plain, live / plain);
    std::fprintf(stderr,
                 "(b) one slot, decode mode 0, 352x288: %.0f pictures/s; hnq_codec_decode "
                 "directly: %.0f pictures/s; ratio %.3f (target >= 0.95)\n",
                 slot, direct, slot / direct);
    dl_live_set_clock(nullptr);
    pelvar_exit();
    return 0;
}
