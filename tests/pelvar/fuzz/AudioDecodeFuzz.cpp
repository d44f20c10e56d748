// Fuzz target of the audio decoders: the first byte picks the decoder, the rest is one frame.
// The decoder objects live across inputs so their state and output buffers carry over.
#include "pelvar/src/codec_audio.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Decoders
{
    g711_t* g711 = g711_new();
    g723_t* g723 = g723_new();
    adpcm_t* adpcm = adpcm_new();
    ~Decoders()
    {
        g711_delete(g711);
        g723_delete(g723);
        adpcm_delete(adpcm);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Decoders d;
    if (size == 0)
        return 0;
    const uint8_t* frame = data + 1;
    const int n = static_cast<int>(size - 1);
    hnq_audio_t out{};
    int rc = -1;
    switch (data[0] % 3) {
    case 0:
        rc = g711_decode(frame, d.g711, n, &out);
        break;
    case 1:
        rc = g723_decode(d.g723, frame, n, &out);
        break;
    default:
        rc = adpcm_decode(d.adpcm, frame, n, &out);
        break;
    }
    // Touch every sample handed back: they must all lie inside the decoder's buffer.
    volatile int sum = 0;
    if (rc == 0)
        for (int i = 0; i < out.length / 2; ++i)
            sum += out.samples[i];
    return 0;
}
