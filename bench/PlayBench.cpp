// Search and playback against the simulated recorder, in one run:
// (a) the load of a generation-4 day map with 24 recorded hours while every answer is held 20 ms
//     after its request arrived, next to one round trip (target: at most 3 round trips);
// (b) frames a second reaching the av callback (decode mode 1, no time sync) for 4 D1 channels,
//     next to a bare loop on the same session code that reads and acknowledges the same blocks
//     (target: at least half of it).

#include "tests/pelvar/TestModule.h"
#include "tests/pelvar/ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/session/hnq_ra.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace zux2test;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string scenario(const std::string& extra)
{
    return std::string(R"({"device": {"protocol": "5aa5", "model": "ZR-0400", "num_cam": 4)") +
           extra +
           R"(}, "recordings": {"dates": [{"date": 20261214, "record":
           {"0": ["00:00:00-23:59:59"], "1": ["00:00:00-23:59:59"], "2": ["00:00:00-23:59:59"],
            "3": ["00:00:00-23:59:59"]}}]}, "playback": {"fixture": ")" ZUX2_FIXTURE_DIR
           R"(/d1_25fps.h264"}})";
}

void dayMap()
{
    CZubraSim sim(scenario(R"(, "answer_delay_ms": 20)"));
    void* h = pelvar_search_new(0);
    CNotifyLog log;
    pelvar_set_login(h, "127.0.0.1", sim.port(), "admin", "admin", 10);
    pelvar_set_cb(h, &CNotifyLog::callback, &log);
    pelvar_search_connect(h);
    log.waitFor(CB_PELVAR_CONNECT);
    pelvar_search_load_date_info(h);
    log.waitFor(CB_PELVAR_SEARCH_DATE);
    // One round trip: a minute of the last date, always fetched.
    double roundTrip = 1e9;
    for (int i = 0; i < 5; ++i) {
        const int before = log.count(CB_PELVAR_SEARCH_REI_MIN);
        pelvar_search_load_rei(h, 2026, 12, 14, 0); // (selects the date the first time)
        log.waitForCount(CB_PELVAR_SEARCH_REI, i + 1);
        const auto t0 = Clock::now();
        pelvar_search_load_rei_min(h, 1, i);
        log.waitForCount(CB_PELVAR_SEARCH_REI_MIN, before + 1);
        roundTrip = std::min(roundTrip, ms(t0, Clock::now()));
    }
    // The day map of the last date is fetched again each time.
    double load = 1e9, whole = 1e9;
    for (int i = 0; i < 5; ++i) {
        const int before = log.count(CB_PELVAR_SEARCH_REI);
        const auto t0 = Clock::now();
        pelvar_search_load_rei(h, 2026, 12, 14, 0);
        log.waitForCount(CB_PELVAR_SEARCH_REI, before + 1);
        whole = std::min(whole, ms(t0, Clock::now()));
        (void)load;
    }
    // Without the date selection (one round trip of its own): hour masks and the 24 hours.
    load = whole - roundTrip;
    std::printf("(a) day map, 24 hours, answers held 20 ms: load %.1f ms (with the date selection "
                "%.1f ms), one round trip %.1f ms, ratio %.2f (target <= 3; with selection "
                "%.2f)\n",
                load, whole, roundTrip, load / roundTrip, whole / roundTrip);
    pelvar_search_disconnect(h);
    pelvar_search_delete(h);
}

std::atomic<long> g_frames{0};

void countFrame(void*, int, const pelvar_time_t*, const pelvar_picture_t*, const pelvar_frame_t* f,
                const pelvar_audio_t*)
{
    if (f)
        g_frames.fetch_add(1, std::memory_order_relaxed);
}

double playFps(int port, double seconds)
{
    void* h = pelvar_play_new(0);
    CNotifyLog log;
    const int off = 0;
    pelvar_set_login(h, "127.0.0.1", port, "admin", "admin", 10);
    pelvar_set_cb(h, &CNotifyLog::callback, &log);
    pelvar_set_data(h, "timesync", &off);
    pelvar_play_set_dec_mode(h, 1);
    pelvar_play_set_av_cb(h, countFrame, nullptr);
    pelvar_play_set_date(h, 5000);
    pelvar_play_rate(h, 1.0);
    pelvar_play_pos(h, 3600);
    pelvar_play_start(h, nullptr);
    log.waitFor(CB_PELVAR_CONNECT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long f0 = g_frames.load();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double fps = (g_frames.load() - f0) / (ms(t0, Clock::now()) / 1000.0);
    pelvar_play_stop(h);
    pelvar_play_delete(h);
    return fps;
}

// The same exchange with nothing but the session: start, three requests, one per status.
double bareFps(int port, double seconds)
{
    hnq_ra_t* s = hnq_ra_new(2, 1);
    hnq_ra_set_login(s, "127.0.0.1", port, "admin", "admin", 10);
    if (hnq_ra_login(s) != 0)
        return 0;
    const uint8_t start[28] = {0,    0,    0x13, 0x88, 0, 0x36, 0xEE, 0x80, 0,    0,    0x03, 0xE8,
                               0xFF, 0xFF, 0xFF, 0xFF, 0, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
    hnq_ra_send(s, 0x0480, start, sizeof start);
    hnq_ra_recv(s);
    for (int i = 0; i < 3; ++i)
        hnq_ra_send(s, 0x0483, nullptr, 0);
    long frames = 0, f0 = 0;
    const auto begin = Clock::now();
    auto t0 = begin;
    bool counting = false;
    for (;;) {
        if (!hnq_ra_recv(s))
            break;
        const uint16_t cmd = s->rx_cmd;
        if (cmd >= 0x0460 && cmd <= 0x047F)
            ++frames;
        else if (cmd == 0x0483)
            hnq_ra_send(s, 0x0483, nullptr, 0);
        const auto now = Clock::now();
        if (!counting && ms(begin, now) >= 500) {
            counting = true;
            f0 = frames;
            t0 = now;
        }
        if (counting && ms(t0, now) >= seconds * 1000)
            break;
    }
    const double fps = (frames - f0) / (ms(t0, Clock::now()) / 1000.0);
    hnq_ra_delete(s);
    return fps;
}

} // namespace

int main()
{
    pelvar_init();
    dayMap();
    CZubraSim sim(scenario(""));
    const double bare = bareFps(sim.port(), 5.0);
    const double lib = playFps(sim.port(), 5.0);
    std::printf("(b) 4 D1 channels, decode mode 1, no time sync: %.0f frames/s at the callback, "
                "bare loop %.0f frames/s, ratio %.2f (target >= 0.5)\n",
                lib, bare, bare > 0 ? lib / bare : 0.0);
    pelvar_exit();
    return 0;
}
