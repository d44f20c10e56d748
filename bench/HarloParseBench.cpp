// Speed of reading recorder frame packets from memory: framing, frame header and key-frame test,
// optionally with the copy a site makes of each frame. Reports MB/s of packet bytes.
#include "device/HarloProtocol.h"
#include "device/MediaRecords.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

using namespace Harlo;

namespace {

// Appends v as four bytes, most significant first: 0x00010001 becomes 00 01 00 01.
void put32(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v >> 24));
    b.push_back(std::uint8_t(v >> 16));
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

// A stream of video packets: every 30th a key frame of ~60 KB, the rest ~6 KB.
Bytes makeStream(int frames)
{
    // A fixed seed gives the same stream on every run, so figures from different runs describe the
    // same bytes.
    std::mt19937 rng(7);
    Bytes out;
    for (int i = 0; i < frames; ++i) {
        const bool key = i % 30 == 0;
        // rng() % 1000 adds 0 to 999, so key frames are 60000 to 60999 bytes and the others 6000
        // to 6999.
        const std::uint32_t n = (key ? 60000u : 6000u) + rng() % 1000u;
        Bytes frame(n, 0x5A);
        // The first five bytes differ only in the fifth between key and other frames; IsKeyFrame
        // reads these bytes of each frame, so this pattern is what it is counted from.
        frame[0] = frame[1] = frame[2] = 0;
        frame[3] = 1;
        frame[4] = key ? 0x67 : 0x41;
        // The packet header: three 32-bit fields and 20 zero bytes. The second field is the frame
        // header size plus n, and SplitPacket uses it to find where the next packet starts.
        put32(out, 0);
        put32(out, static_cast<std::uint32_t>(kFrameHeaderSize + n));
        put32(out, kAnsLiveStream);
        out.insert(out.end(), 20, 0);
        Bytes fh(kFrameHeaderSize, 0);
        Bytes tmp;
        // The frame header's first ten fields: channel i % 16, the frame size n, a seconds value
        // that rises once every 30 frames, and i % 30 * 33 within each group of 30.
        for (std::uint32_t v :
             {0u, std::uint32_t(i % 16), 0u, 0x00010001u, 1920u, 1080u, n,
              1700000000u + std::uint32_t(i / 30), std::uint32_t(i % 30 * 33), 0u})
            put32(tmp, v);
        std::copy(tmp.begin(), tmp.end(), fh.begin());
        out.insert(out.end(), fh.begin(), fh.end());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

const Bytes& stream()
{
    // Built on the first call, before any timed loop, and shared by both benchmarks.
    static const Bytes s = makeStream(600);
    return s;
}

void run(benchmark::State& state, bool copyFrames)
{
    const Bytes& s = stream();
    std::int64_t keyFrames = 0;
    for (auto _ : state) {
        // Each iteration walks the whole buffer. used is the size of the packet just split, and
        // rest moves past it.
        ByteView rest(s);
        while (!rest.empty()) {
            PacketHeader h;
            ByteView payload;
            std::size_t used = 0;
            if (SplitPacket(rest, h, payload, used) != ParseError::None)
                state.SkipWithError("bad packet");
            AnsLiveStream a;
            if (a.Parse(payload) != ParseError::None)
                state.SkipWithError("bad frame");
            // A bool adds 0 or 1. Of 600 frames, 20 are key frames (i = 0, 30, …, 570).
            keyFrames += IsKeyFrame(a.data);
            if (copyFrames) {
                READVSTREAM f;
                f.data = const_cast<uchar*>(a.data.data);
                f.length = static_cast<int>(a.data.size);
                // kept is built from f the way a site copies a frame; DoNotOptimize keeps the
                // compiler from dropping it.
                READVSTREAM kept(f);
                benchmark::DoNotOptimize(kept.data);
            }
            rest = ByteView(rest.data + used, rest.size - used);
        }
    }
    benchmark::DoNotOptimize(keyFrames);
    // Counts every stream byte per iteration, packet and frame headers included.
    const double bytes = double(s.size()) * double(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_HarloFramePackets(benchmark::State& state)
{
    run(state, false);
}
void BM_HarloFramePacketsWithCopy(benchmark::State& state)
{
    run(state, true);
}

} // namespace

BENCHMARK(BM_HarloFramePackets);
BENCHMARK(BM_HarloFramePacketsWithCopy);
// Adds one plain "MB/s" line per benchmark to the usual console table.
class CMegabytesReporter : public benchmark::ConsoleReporter
{
public:
    // After the normal table, prints the bytes_per_second counter set by SetBytesProcessed,
    // divided by 1e6.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                std::printf("%s: %.1f MB/s\n", r.benchmark_name().c_str(), it->second.value / 1e6);
        }
    }
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CMegabytesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
