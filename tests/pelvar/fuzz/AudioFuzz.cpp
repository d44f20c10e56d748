// Fuzz target of one audio decoder, picked at build time by AUDIO_FUZZ_<codec>: each input is
// one frame. The decoder object lives across inputs so its state and output buffer carry over,
// as in a stream.
#include "pelvar/src/codec/codec_audio.h"

#include <cstddef>
#include <cstdint>

namespace {

#if defined(AUDIO_FUZZ_G711)
struct Decoder
{
    g711_t* dec = g711_new();
    ~Decoder() { g711_delete(dec); }
    int decode(const uint8_t* data, int n, hnq_audio_t* out)
    {
        return g711_decode(data, dec, n, out);
    }
};
#elif defined(AUDIO_FUZZ_G723)
struct Decoder
{
    g723_t* dec = g723_new();
    ~Decoder() { g723_delete(dec); }
    int decode(const uint8_t* data, int n, hnq_audio_t* out)
    {
        return g723_decode(dec, data, n, out);
    }
};
#elif defined(AUDIO_FUZZ_ADPCM)
struct Decoder
{
    adpcm_t* dec = adpcm_new();
    ~Decoder() { adpcm_delete(dec); }
    int decode(const uint8_t* data, int n, hnq_audio_t* out)
    {
        return adpcm_decode(dec, data, n, out);
    }
};
#else
#error "define AUDIO_FUZZ_G711, AUDIO_FUZZ_G723 or AUDIO_FUZZ_ADPCM"
#endif

} // namespace

#if defined(AUDIO_FUZZ_G723)
// G.723 does far more work per byte than the others, and its adaptation paths are all reached
// within the first few hundred samples; the state still carries over from input to input.
constexpr size_t kMaxBytes = 256;
#else
constexpr size_t kMaxBytes = 1u << 20;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Decoder d;
    const int n = static_cast<int>(size < kMaxBytes ? size : kMaxBytes);
    hnq_audio_t out{};
    // Touch every sample handed back: they must all lie inside the decoder's buffer.
    volatile int sum = 0;
    if (d.decode(data, n, &out) == 0)
        for (int i = 0; i < out.length / 2; ++i)
            sum = sum + out.samples[i];
    return 0;
}
