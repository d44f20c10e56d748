/*
 * Decodes G.711 mu-law bytes into 16-bit linear mono samples through a 256-entry table that is
 * filled once, when the decoder is created. g711_decode checks the guard, grows the output buffer
 * to the frame's length when needed, and maps each byte through the table, one sample per byte.
 */
#include "codec_audio.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Marker derived from the structure's size; g711_new stores it and g711_decode checks it.
constexpr int32_t kG711Guard = static_cast<int32_t>(sizeof(g711_t));

// ITU-T G.711 mu-law expansion to 16-bit linear (-32124 to 32124).
int16_t expandMuLaw(uint8_t code)
{
    // The code is stored inverted; after inversion, bits 4 to 6 are the segment and bits 0 to 3
    // the mantissa. Code 0xFF gives 0. Code 0x00 gives ((15 << 3) + 132) << 7 = 32256, which has
    // its sign bit set, so 132 - 32256 = -32124.
    const int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

} // namespace

extern "C" g711_t* g711_new(void)
{
    auto* g = static_cast<g711_t*>(std::calloc(1, sizeof(g711_t)));
    if (!g)
        return nullptr;
    g->rate = 8000;
    // With the table built here, decoding costs one lookup per byte.
    for (int i = 0; i < 256; ++i)
        g->table[i] = expandMuLaw(static_cast<uint8_t>(i));
    g->guard = kG711Guard;
    return g;
}

extern "C" void g711_delete(g711_t* g)
{
    if (!g)
        return;
    std::free(g->out);
    std::free(g);
}

extern "C" int g711_decode(const uint8_t* data, g711_t* g, int length, hnq_audio_t* out)
{
    if (!g || g->guard != kG711Guard || !out || length < 0 || (length > 0 && !data))
        return -1;
    // One sample per byte, so the buffer needs length samples. It grows to exactly that and never
    // shrinks.
    if (length > g->capacity) {
        std::free(g->out);
        g->out = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * static_cast<size_t>(length)));
        if (!g->out) {
            g->capacity = 0;
            return -1;
        }
        g->capacity = length;
    }
    for (int i = 0; i < length; ++i)
        g->out[i] = g->table[data[i]];
    out->channels = 1;
    // Two bytes per sample.
    out->length = 2 * length;
    out->samples = g->out;
    return 0;
}
