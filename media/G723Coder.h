#pragma once

#include "media/ACodec.h"

#include <cstdint>
#include <vector>

// G.723 at 24 kbit/s: 3-bit ADPCM codes at 8000 samples per second, eight codes packed into
// three bytes least significant bit first. The adaptation state lives from one Open to the next.
class CG723Coder : public IACodec
{
public:
    // Longest output of one call, in samples.
    static constexpr int kMaxSamples = 192000;

    // Predictor and adaptation state of one direction, at full width: the coefficients can
    // settle beyond 16 bits, and cutting them there would wrap. Plain members rather than arrays:
    // the decoding loop keeps its copy of the state in registers (array elements stay in memory,
    // and the sanitizer builds check every access to them).
    struct State
    {
        int32_t yl = 34816; // locked (steady state) step size multiplier
        int32_t yu = 544;   // unlocked step size multiplier
        int32_t dms = 0;    // short term energy estimate
        int32_t dml = 0;    // long term energy estimate
        int32_t ap = 0;     // speed control between yl and yu
        int32_t a1 = 0, a2 = 0;                                 // pole predictor coefficients
        int32_t b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0; // zero predictor coefficients
        int32_t pk1 = 0, pk2 = 0; // signs of the last two partial reconstructions
        // Last six quantised differences and last two reconstructed signals (float form).
        int32_t dq1 = 32, dq2 = 32, dq3 = 32, dq4 = 32, dq5 = 32, dq6 = 32;
        int32_t sr1 = 32, sr2 = 32;
        int32_t td = 0; // delayed tone detect
    };

    bool Open(int flag, int ignored, int sampleRate, int channels) override;
    bool Decode(AudioCodecFrame* frame) override;
    bool Close() override;

    // Decodes one 3-bit code; the result is the reconstructed signal on a 16-bit scale.
    static int16_t DecodeCode(int code, State& state);
    // Quantises one 16-bit sample to a 3-bit code, moving the state on as the decoder will.
    static int EncodeSample(int16_t sample, State& state);

    // Bytes that count samples pack into (eight codes in three bytes).
    static int EncodedBytes(int count) { return count > 0 ? (count * 3 + 7) / 8 : 0; }
    // Encodes count samples with the encoder state; returns the bytes written, or -1 when the
    // output holds fewer than EncodedBytes(count).
    int Encode(const int16_t* samples, int count, uint8_t* out, int outCapacity);

private:
    State m_encoder;
    State m_decoder;
    std::vector<int16_t> m_output;
};
