// Decoding a stream's units straight through hnq_codec_decode: the reference the live benches
// compare their delivery paths with.
#pragma once

#include "pelvar/src/hnq_codec.h"

#include <chrono>
#include <cstdio>

// Pictures per second over rounds x pictures decodes of s.units[0 .. pictures - 1].
template <class Stream> double directDecodingRate(const Stream& s, int rounds, int pictures)
{
    using Clock = std::chrono::steady_clock;
    hnq_codec_t* codec = hnq_codec_new(HNQ_CODEC_H264);
    int decoded = 0;
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < pictures; ++i)
            decoded += hnq_codec_decode(static_cast<int>(s.units[i]->units.size()),
                                        s.units[i]->units.data(), codec, 0) == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    hnq_codec_delete(codec);
    if (decoded != rounds * pictures)
        std::fprintf(stderr, "direct decoding failed on %d pictures\n",
                     rounds * pictures - decoded);
    return rounds * double(pictures) / seconds;
}
