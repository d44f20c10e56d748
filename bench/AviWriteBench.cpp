// The AVI writer next to plain sequential writes of the same bytes, in one run: 16 files of
// D1-sized units (a key frame of about 40 KB a second, 4-8 KB otherwise, 25 a second), with an
// audio chunk of 16,000 bytes and a caption a second in each. Prints MB/s, the ratio to the plain
// writes (target at least 0.8) and write calls per chunk.
//   pelvar_avi_bench [seconds] [folder]
#include "pelvar/src/avi/avie.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 16;

struct Chunk
{
    int file;
    int kind;
    uint32_t length;
};

std::vector<Chunk> plan(int seconds)
{
    std::mt19937 rng(7);
    std::vector<Chunk> chunks;
    for (int s = 0; s < seconds; ++s) {
        for (int f = 0; f < kFiles; ++f) {
            chunks.push_back({f, AVIE_AUDIO, 16000});
            chunks.push_back({f, AVIE_TEXT, 36});
        }
        for (int i = 0; i < 25; ++i)
            for (int f = 0; f < kFiles; ++f)
                chunks.push_back(
                    {f, i == 0 ? AVIE_KEY : AVIE_FRAME,
                     static_cast<uint32_t>(i == 0 ? 38000 + rng() % 4000 : 4096 + rng() % 4096)});
    }
    return chunks;
}

uint64_t writeCalls()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t v = 0;
    while (in >> key >> v)
        if (key == "syscw:")
            return v;
    return 0;
}

struct Result
{
    double seconds = 1e9;
    uint64_t bytes = 0;
    uint64_t calls = 0;
};

template <class Fn> Result measure(const std::vector<Chunk>& chunks, Fn&& fn)
{
    Result r;
    for (const Chunk& c : chunks)
        r.bytes += c.length;
    const uint64_t c0 = writeCalls();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.calls = writeCalls() - c0;
    return r;
}

std::string name(const std::string& dir, const char* what, int f)
{
    return dir + "/avibench-" + what + "-" + std::to_string(f);
}

Result plain(const std::string& dir, const std::vector<Chunk>& chunks,
             const std::vector<uint8_t>& data)
{
    return measure(chunks, [&] {
        int fd[kFiles];
        for (int f = 0; f < kFiles; ++f)
            fd[f] = ::open(name(dir, "plain", f).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (const Chunk& c : chunks)
            if (::write(fd[c.file], data.data(), c.length) != static_cast<ssize_t>(c.length))
                std::abort();
        for (int f = 0; f < kFiles; ++f)
            ::close(fd[f]);
    });
}

Result avi(const std::string& dir, const std::vector<Chunk>& chunks,
           const std::vector<uint8_t>& data)
{
    return measure(chunks, [&] {
        avie_t* w[kFiles];
        for (int f = 0; f < kFiles; ++f) {
            w[f] = avie_open(name(dir, "avi", f).c_str());
            if (!w[f] || avie_set_format(704, 16000, 25.0, "H264", w[f], 480, 8000) != 0)
                std::abort();
        }
        for (const Chunk& c : chunks)
            if (avie_write_chunk(data.data(), static_cast<int>(c.length), w[c.file], c.kind) != 0)
                std::abort();
        for (avie_t* x : w)
            avie_close(x);
    });
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string dir = argc > 2 ? argv[2] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::vector<uint8_t> data(64 * 1024);
    std::mt19937 rng(1);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    const std::vector<Chunk> chunks = plan(seconds);
    const auto clear = [&dir] {
        for (int f = 0; f < kFiles; ++f) {
            ::unlink(name(dir, "plain", f).c_str());
            ::unlink(name(dir, "avi", f).c_str());
        }
    };
    // Best of five; the order alternates so that neither side always meets the other's dirty
    // pages, and old files are removed outside the measured time.
    Result best, ref;
    for (int round = 0; round < 5; ++round) {
        for (int side = 0; side < 2; ++side) {
            clear();
            if ((round + side) % 2 == 0) {
                const Result r = plain(dir, chunks, data);
                if (r.seconds < ref.seconds)
                    ref = r;
            } else {
                const Result r = avi(dir, chunks, data);
                if (r.seconds < best.seconds)
                    best = r;
            }
        }
    }
    const double mbs = static_cast<double>(best.bytes) / 1e6 / best.seconds;
    const double refMbs = static_cast<double>(ref.bytes) / 1e6 / ref.seconds;
    std::printf("avi writer %8.1f MB/s  plain %8.1f MB/s  ratio %.2f (target 0.80)  "
                "writes/chunk %.3f (plain %.3f)\n",
                mbs, refMbs, mbs / refMbs, static_cast<double>(best.calls) / chunks.size(),
                static_cast<double>(ref.calls) / chunks.size());
    clear();
    return 0;
}
