// A generation-4 backup of 4 channels from the simulated recorder, to a player bundle and to AVI
// files, in MB/s, next to a bare loop that sends the same data requests, two in flight, to the
// same simulator and only reads the answers. Prints both and the ratio (target at least 0.7).
//   pelvar_backup_bench [seconds of recording, default 120] [folder]
#include "pelvar.h"
#include "pelvar/src/search/search_wire.h"
#include "pelvar/src/session/hnq_ra.h"
#include "tests/pelvar/ZubraSim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

using namespace zux2test;

namespace {

using Clock = std::chrono::steady_clock;

std::string scenario(int seconds)
{
    char range[64];
    std::snprintf(range, sizeof range, "10:00:00-%02d:%02d:%02d", 10 + seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    std::string rec;
    for (int c = 0; c < 4; ++c)
        rec += std::string(c ? ", " : "") + "\"" + std::to_string(c) + "\": [\"" + range + "\"]";
    return R"({"device": {"protocol": "5aa5", "model": "ZR-0400", "db_version": "0x0620",
        "num_cam": 4, "users": [{"id": "admin", "password": "admin", "rights": 31}]},
        "recordings": {"dates": [{"date": 20261214, "record": {)" +
           rec + R"(}}]},
        "files": {"/dvr/player.exe": {"size": 100000, "seed": 3}},
        "backup": {"fixture": ")" +
           std::string(ZUX2_FIXTURE_DIR) + R"(/d1_25fps.h264", "fps": 25, "audio": 8000,
        "player": "/dvr/player.exe", "info": {"ref_fps": 25, "widths": [704], "heights": [480],
        "ac": "0x08000000", "ac_rate": 8000}}})";
}

struct Waiter
{
    std::mutex m;
    std::condition_variable cv;
    bool dates = false, end = false;
    Clock::time_point total{}; // when the range's length was reported: the data phase begins
    static int32_t cb(void* user, int32_t code, int64_t)
    {
        auto* w = static_cast<Waiter*>(user);
        std::lock_guard<std::mutex> l(w->m);
        if (code == CB_PELVAR_BACKUP_TOTAL)
            w->total = Clock::now();
        w->dates = w->dates || code == CB_PELVAR_BACKUP_DATE;
        w->end = w->end || code == CB_PELVAR_BACKUP_END || code == CB_PELVAR_DISCONNECT;
        w->cv.notify_all();
        return 0;
    }
    template <class P> bool wait(P p)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::minutes(10), p);
    }
};

// MB/s of one backup run in the mode; bytes gets the data bytes, setup the seconds from the
// start to the first data request (player copy, database or folder).
double backupRun(int port, int mode, int seconds, const std::string& out, double& bytes,
                 double& setup)
{
    void* h = pelvar_backup_new(0, mode);
    Waiter w;
    pelvar_set_login(h, "127.0.0.1", port, "admin", "admin", 10);
    pelvar_set_cb(h, &Waiter::cb, &w);
    pelvar_backup_connect(h);
    if (!w.wait([&] { return w.dates; })) {
        pelvar_backup_delete(h);
        return 0;
    }
    pelvar_backup_set_from(h, 0, 36000);
    pelvar_backup_set_to(h, 0, 36000 + seconds);
    pelvar_backup_set_cam(h, 0xF, 0);
    pelvar_backup_set_name(h, out.c_str());
    const auto t0 = Clock::now();
    pelvar_backup_start(h);
    w.wait([&] { return w.end; });
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    setup = std::chrono::duration<double>(w.total - t0).count();
    bytes = pelvar_backup_size(h);
    pelvar_backup_delete(h);
    return bytes / s / 1e6;
}

// The same exchange with nothing but reading: range, start, data requests two in flight.
double bareRun(int port, int seconds, double& bytes)
{
    hnq_ra_t* s = hnq_ra_new(2, 1);
    hnq_ra_set_login(s, "127.0.0.1", port, "admin", "admin", 10);
    bytes = 0;
    if (hnq_ra_login(s) != 0) {
        hnq_ra_delete(s);
        return 0;
    }
    const auto t0 = Clock::now();
    hnq_ra_send_words(s, 0x0504, {int32_t(~0xFu), 0, 36000, 0, 36000 + seconds, 0}, true);
    hnq_ra_recv(s);
    hnq_ra_send(s, 0x0505, nullptr, 0);
    hnq_ra_recv(s);
    hnq_ra_send(s, 0x0507, nullptr, 0);
    for (;;) {
        hnq_ra_send(s, 0x0507, nullptr, 0);
        if (!hnq_ra_recv(s))
            break;
        const uint8_t* p = hnq_ra_payload(s);
        const uint32_t n = s->rx_len;
        const uint32_t type = n >= 4 ? search_wire::get32(p, true) : 0;
        if (type == 0 || type == 4)
            break;
        if (type == 2 && n >= 32)
            bytes += search_wire::get32(p + 28, true);
    }
    hnq_ra_send(s, 0x0506, nullptr, 0);
    hnq_ra_recv(s);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    hnq_ra_close(s);
    hnq_ra_delete(s);
    return bytes / secs / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    pelvar_init();
    CZubraSim sim(scenario(seconds));
    if (!sim.ok()) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    double bareBytes = 0, bundleBytes = 0, aviBytes = 0;
    const double bare = bareRun(sim.port(), seconds, bareBytes);
    const std::string bundle = folder + "/pelvar_backup_bench.exe";
    const std::string avi = folder + "/pelvar_backup_bench_avi";
    double bundleSetup = 0, aviSetup = 0;
    const double toBundle = backupRun(sim.port(), 2, seconds, bundle, bundleBytes, bundleSetup);
    const double toAvi = backupRun(sim.port(), 1, seconds, avi, aviBytes, aviSetup);
    std::printf("bare requests:  %8.2f MB/s (%.1f MB)\n", bare, bareBytes / 1e6);
    std::printf("backup bundle:  %8.2f MB/s (%.1f MB)  ratio %.2f (target >= 0.7), setup %.2f s\n",
                toBundle, bundleBytes / 1e6, bare > 0 ? toBundle / bare : 0.0, bundleSetup);
    std::printf("backup AVI:     %8.2f MB/s (%.1f MB)  ratio %.2f (target >= 0.7), setup %.2f s\n",
                toAvi, aviBytes / 1e6, bare > 0 ? toAvi / bare : 0.0, aviSetup);
    std::remove(bundle.c_str());
    std::system(("rm -rf '" + avi + "'").c_str());
    pelvar_exit();
    return 0;
}
