// Recording database writers against plain sequential writes of the same bytes, in one run.
// Units are D1-sized: a key frame of about 40 KB a second, 4-8 KB otherwise, 25 a second per
// channel, plus an audio unit a second. Version 5 writes 16 channels, version 6 32 channels on
// stream 0. Prints MB/s, the ratio to the plain writes, and write calls per unit.
//   pelvar_db_bench [seconds] [folder]
#include "pelvar/db5/dbe.h"
#include "pelvar/db6/db6e.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One planned write: ch is the channel, secs the second it belongs to, bi is 0 to 24 for video or
// the audio index passed to plan, and length is the payload size in bytes.
struct Unit
{
    int ch, secs, bi;
    bool intra;
    uint32_t length;
};

// Per second, emits 25 rounds of one video unit per channel, then one 1000-byte audio unit per
// channel, so 16 channels over 30 seconds give (25 + 1) x 16 x 30 = 12480 units.
std::vector<Unit> plan(int channels, int seconds, int audioBi)
{
    // A fixed seed gives every round and every run the same lengths, so the database and plain
    // writes see identical work.
    std::mt19937 rng(7);
    std::vector<Unit> units;
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < 25; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const bool key = i == 0;
                // Key frames get 38000 to 41999 bytes and the others 4096 to 8191, all within the
                // 64 KiB data buffer.
                const uint32_t len = key ? 38000 + rng() % 4000 : 4096 + rng() % 4096;
                units.push_back({ch, 36000 + s, i, key, len});
            }
        }
        for (int ch = 0; ch < channels; ++ch)
            units.push_back({ch, 36000 + s, audioBi, false, 1000});
    }
    return units;
}

// Reads the process's write system call count from the syscw line of /proc/self/io, or 0 when the
// file or line is missing, which makes every calls figure 0.
uint64_t writeCalls()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t v = 0;
    while (in >> key >> v) {
        if (key == "syscw:")
            return v;
    }
    return 0;
}

struct Result
{
    double seconds;
    uint64_t bytes;
    uint64_t calls;
};

// Bytes are summed from the plan, not from the file, so database overhead is not counted as
// throughput; the call count covers everything fn does, including open and close.
template <class Fn> Result measure(const std::vector<Unit>& units, Fn&& fn)
{
    uint64_t bytes = 0;
    for (const Unit& u : units)
        bytes += u.length;
    const uint64_t c0 = writeCalls();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), bytes, writeCalls() - c0};
}

Result plainWrites(const std::string& path, const std::vector<Unit>& units,
                   const std::vector<uint8_t>& data)
{
    ::unlink(path.c_str());
    // Unlinking happens before the timer starts, so each round begins on an absent file and file
    // deletion is not timed.
    return measure(units, [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (const Unit& u : units) {
            // Every unit is one write of its length from the start of the buffer, and a short
            // write ends the run.
            if (::write(fd, data.data(), u.length) != static_cast<ssize_t>(u.length))
                std::abort();
        }
        ::close(fd);
    });
}

Result v5(const std::string& path, const std::vector<Unit>& units, const std::vector<uint8_t>& data)
{
    ::unlink(path.c_str());
    // Open, date setup, set_dvr and close are inside the timed lambda, so their writes and time
    // count against the database.
    return measure(units, [&] {
        dbe_t* db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
        dbe_new_date(db, 2026, 12, 14);
        for (const Unit& u : units) {
            dmd_mmd_t m{};
            m.ch = static_cast<int8_t>(u.ch);
            m.bi = static_cast<int8_t>(u.bi);
            m.intra = u.intra;
            m.fps = 25;
            m.quality = 3;
            m.secs = u.secs;
            m.data = data.data();
            m.length = static_cast<int32_t>(u.length);
            if (dbe_write_mmd(db, &m) < 0)
                std::abort();
        }
        dbe_set_dvr(db, 16, "bench");
        dbe_close(db);
    });
}

Result v6(const std::string& path, const std::vector<Unit>& units, const std::vector<uint8_t>& data)
{
    ::unlink(path.c_str());
    return measure(units, [&] {
        db6e_t* db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
        db6e_new_date(db, 2026, 12, 14);
        for (const Unit& u : units) {
            dmd6_mmd_t m{};
            m.ch = static_cast<int8_t>(u.ch);
            m.bi = static_cast<int8_t>(u.bi);
            m.intra = u.intra;
            m.fps = 25;
            m.xres = 704;
            m.yres = 576;
            m.secs = u.secs;
            m.data = data.data();
            m.length = static_cast<int32_t>(u.length);
            if (db6e_write_mmd(db, &m) < 0)
                std::abort();
        }
        db6e_set_dvr(db, "bench", 32, "bench");
        db6e_close(db);
    });
}

// MB/s uses 10^6 bytes; a ratio above 1 means the database writer beat the plain writes of the
// same bytes.
void print(const char* name, const Result& r, const Result& ref, size_t units)
{
    const double mbs = static_cast<double>(r.bytes) / 1e6 / r.seconds;
    const double refMbs = static_cast<double>(ref.bytes) / 1e6 / ref.seconds;
    std::printf("%-10s %8.1f MB/s  plain %8.1f MB/s  ratio %.2f  writes/unit %.3f (plain %.3f)\n",
                name, mbs, refMbs, mbs / refMbs, static_cast<double>(r.calls) / units,
                static_cast<double>(ref.calls) / units);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string dir = argc > 2 ? argv[2] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    // Random bytes from seed 1 fill the 64 KiB every write copies from.
    std::vector<uint8_t> data(64 * 1024);
    std::mt19937 rng(1);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    const std::string plain = dir + "/dmdbench-plain.bin";
    const std::string file5 = dir + "/dmdbench-v5.dmd";
    const std::string file6 = dir + "/dmdbench-v6.dmd";

    // The audio index is 30 for version 5 and 60 for version 6, outside the video range 0 to 24.
    const auto units5 = plan(16, seconds, 30);
    const auto units6 = plan(32, seconds, 60);
    // Best of three, each next to its own reference.
    Result best5{1e9, 0, 0}, ref5{1e9, 0, 0}, best6{1e9, 0, 0}, ref6{1e9, 0, 0};
    // Each round runs a plain reference just before each database write so both meet similar disk
    // state, and the shortest time of each is kept; the 1e9 start ensures the first round replaces
    // it.
    for (int round = 0; round < 3; ++round) {
        Result r = plainWrites(plain, units5, data);
        if (r.seconds < ref5.seconds)
            ref5 = r;
        r = v5(file5, units5, data);
        if (r.seconds < best5.seconds)
            best5 = r;
        r = plainWrites(plain, units6, data);
        if (r.seconds < ref6.seconds)
            ref6 = r;
        r = v6(file6, units6, data);
        if (r.seconds < best6.seconds)
            best6 = r;
    }
    print("version 5", best5, ref5, units5.size());
    print("version 6", best6, ref6, units6.size());
    ::unlink(plain.c_str());
    ::unlink(file5.c_str());
    ::unlink(file6.c_str());
    return 0;
}
