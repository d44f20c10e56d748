// Fuzz target of one audio decoder: each input is one frame. The decoder object lives across
// inputs so its state and output buffer carry over, as in a stream.
#include "pelvar/src/codec_audio.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Decoder
{
    g723_t* dec = g723_new();
    ~Decoder() { g723_delete(dec); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Decoder d;
    if (size > (1u << 20))
        return 0;
    const int n = static_cast<int>(size);
    hnq_audio_t out{};
    // Touch every sample handed back: they must all lie inside the decoder's buffer.
    volatile int sum = 0;
    if (g723_decode(d.dec, data, n, &out) == 0)
        for (int i = 0; i < out.length / 2; ++i)
            sum = sum + out.samples[i];
    return 0;
}
