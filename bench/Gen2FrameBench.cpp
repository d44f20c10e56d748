// Speed of the generation-2 frame path (0x811D parse, NAL list to unit records, in-thread decode,
// av callback) on a handle without a connection, fed frames of a channel that is not the pacing
// channel, next to hnq_codec_decode called directly on the same units, in the same run.
// Prints both rates and their ratio; target >= 0.95. "p" runs the frame path alone (profiling).

#include "bench/DirectDecode.h"
#include "pelvar.h"
#include "pelvar/src/live/live_older.h"
#include "pelvar/src/live/pelvar_live.h"
#include "tests/pelvar/DecoderUnits.h"
#include "tests/pelvar/H264StreamWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace h264gen;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPictures = 250;
constexpr int kRounds = 4;
constexpr int kChannel = 1; // the pacing channel stays 0

int64_t g_pictures = 0;

void countCallback(void*, int, const pelvar_time_t*, const pelvar_picture_t* picture,
                   const pelvar_frame_t*, const pelvar_audio_t*)
{
    g_pictures += picture != nullptr;
}

void putLe(std::vector<uint8_t>& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Stream
{
    std::vector<std::unique_ptr<DecoderUnits>> units;
    std::vector<std::vector<uint8_t>> frames; // 0x811D payloads
};

Stream makeStream()
{
    CStreamWriter writer(benchStreamConfig());
    Stream s;
    for (int i = 0; i < kPictures; ++i) {
        const Picture p = writer.next();
        s.units.push_back(std::make_unique<DecoderUnits>(p));
        std::vector<uint8_t> list{static_cast<uint8_t>(p.units.size())};
        for (const Unit& u : p.units) {
            putLe(list, static_cast<uint32_t>(u.refIdc) | static_cast<uint32_t>(u.type) << 16, 4);
            putLe(list, static_cast<uint32_t>(u.rbsp.size()), 4);
        }
        for (const Unit& u : p.units)
            list.insert(list.end(), u.rbsp.begin(), u.rbsp.end());
        std::vector<uint8_t> f;
        putLe(f, kChannel, 2);
        putLe(f, 0, 2); // video
        putLe(f, 0, 2); // applied skip
        putLe(f, 0, 2); // load
        putLe(f, 20261214, 4);
        putLe(f, 36000000 + 40 * i, 4);
        putLe(f, static_cast<uint32_t>(list.size()), 4);
        f.insert(f.end(), list.begin(), list.end());
        s.frames.push_back(std::move(f));
    }
    return s;
}

double framePath(const Stream& s)
{
    void* h = pelvar_live_new(1, 0);
    pelvar_live_t* l = dl_live_check(h);
    l->ra->num_cam = 4;
    l->show_mask = 0xF;
    l->pacing_channel = 0;
    for (int& w : l->key_wait)
        w = 1;
    l->active_run = l->starting_run = 1;
    pelvar_live_set_av_cb(h, countCallback, nullptr);
    g_pictures = 0;
    const auto start = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (const std::vector<uint8_t>& f : s.frames)
            dl_live_gen2_packet(l, 0x811D, f.data(), static_cast<uint32_t>(f.size()));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    l->active_run = l->starting_run = 0;
    pelvar_live_delete(h);
    if (g_pictures != int64_t(kRounds) * kPictures)
        std::fprintf(stderr, "frame path delivered %lld of %d pictures\n",
                     static_cast<long long>(g_pictures), kRounds * kPictures);
    return kRounds * double(kPictures) / seconds;
}

double directDecoding(const Stream& s)
{
    return directDecodingRate(s, kRounds, kPictures);
}

} // namespace

int main(int argc, char** argv)
{
    pelvar_init();
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16); // the codec's own lines stay cheap
    const Stream s = makeStream();
    if (argc > 1 && std::string(argv[1]) == "p") {
        const double path = framePath(s);
        std::fflush(stdout);
        std::fprintf(stderr, "frame path %.0f pictures/s\n", path);
        pelvar_exit();
        return 0;
    }
    // Best of five runs each, alternating, so both see the same machine load.
    double path = 0, direct = 0;
    for (int run = 0; run < 5; ++run) {
        direct = std::max(direct, directDecoding(s));
        path = std::max(path, framePath(s));
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "generation-2 frame path, 352x288, channel not paced: %.0f pictures/s; "
                 "hnq_codec_decode alone on the same units: %.0f pictures/s; ratio %.3f "
                 "(target >= 0.95)\n",
                 path, direct, path / direct);
    pelvar_exit();
    return 0;
}
