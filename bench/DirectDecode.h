// What the live benches share: the stream they decode, and decoding its units straight through
// hnq_codec_decode, the reference they compare their delivery paths with.
#pragma once

#include "pelvar/src/codec/hnq_codec.h"
#include "tests/pelvar/H264StreamWriter.h"

#include <chrono>
#include <cstdio>

// The CIF stream both live benches decode: 22 x 18 macroblocks, QP 28, a key frame every 25.
inline h264gen::StreamConfig benchStreamConfig()
{
    h264gen::StreamConfig cfg;
    cfg.widthMbs = 22;
    cfg.heightMbs = 18;
    cfg.qp = 28;
    cfg.gop = 25;
    cfg.seed = 42;
    return cfg;
}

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
