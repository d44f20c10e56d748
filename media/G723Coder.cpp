#include "media/G723Coder.h"

#include <algorithm>
#include <cstdlib>

namespace {

const int kDqlnTable[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int kWiTable[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int kFiTable[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};
const int kQuantTable[3] = {8, 218, 331};

// Number of significant bits of a non-negative magnitude (0 for 0). Every sample takes this a
// dozen times, so it is counted, not searched.
inline int bitLength(int magnitude)
{
    return magnitude > 0 ? 32 - __builtin_clz(static_cast<unsigned>(magnitude)) : 0;
}

// Index of the first power of two above value among 1 .. 0x4000: its bit length, at most 15.
inline int powerIndex(int value)
{
    return std::min(bitLength(value), 15);
}

// The floating-point form of the predictor's memory: a 6-bit mantissa (32 to 63, 32 for zero),
// the exponent in bits 6-10 and the sign in bit 12.
constexpr int kFloatSign = 1 << 12;

inline int makeFloat(int magnitude, bool negative)
{
    const int e = bitLength(magnitude);
    const int mant = magnitude ? (magnitude << 6) >> e : 32;
    return (negative ? kFloatSign : 0) | (e << 6) | mant;
}

inline int toFloat(int value)
{
    return makeFloat(value < 0 ? -value : value, value < 0);
}

inline bool floatNegative(int f)
{
    return (f & kFloatSign) != 0;
}

// A predictor coefficient times a value in the floating-point form.
__attribute__((always_inline)) inline int floatMultiply(int an, int f)
{
    const int anmag = an < 0 ? -an : an;
    const int anexp = bitLength(anmag);
    const int anmant = anmag ? (anmag << 6) >> anexp : 32;
    const int e = anexp + ((f >> 6) & 31);
    int res = (anmant * (f & 63) + 0x30) >> 4;
    res = e > 19 ? res << (e - 19) : res >> (19 - e);
    return static_cast<int16_t>(((an < 0) != floatNegative(f)) ? -res : res);
}

__attribute__((always_inline)) inline int predictZero(const CG723Coder::State& s)
{
    return floatMultiply(s.b1 >> 2, s.dq1) + floatMultiply(s.b2 >> 2, s.dq2) +
           floatMultiply(s.b3 >> 2, s.dq3) + floatMultiply(s.b4 >> 2, s.dq4) +
           floatMultiply(s.b5 >> 2, s.dq5) + floatMultiply(s.b6 >> 2, s.dq6);
}

__attribute__((always_inline)) inline int predictPole(const CG723Coder::State& s)
{
    return floatMultiply(s.a2 >> 2, s.sr2) + floatMultiply(s.a1 >> 2, s.sr1);
}

// The quantiser step: the unlocked multiplier, or a mix of both while speech is not steady.
__attribute__((always_inline)) inline int stepSize(const CG723Coder::State& s)
{
    if (s.ap >= 256)
        return s.yu;
    const int al = s.ap >> 2;
    return (s.yl + (s.yu - (s.yl >> 6)) * al) >> 6;
}

// Log-domain difference back to a linear value, in sign-magnitude form with the sign in bit 15.
__attribute__((always_inline)) inline int reconstruct(int sign, int dqln, int y)
{
    const int dql = dqln + (y >> 2);
    if (dql < 0)
        return sign ? -0x8000 : 0;
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    const int mag = (dqt << 7) >> (14 - dex);
    return sign ? mag - 0x8000 : mag;
}

__attribute__((always_inline)) inline void update(int y, int code, int dq, int sr, int dqsez,
                                                  CG723Coder::State& s)
{
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // Tone and transition detection.
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool transition = s.td != 0 && mag > dqthr;

    // Quantiser scale factor adaptation.
    s.yu = y + ((kWiTable[code] - y) >> 5);
    if (s.yu < 544)
        s.yu = 544;
    else if (s.yu > 5120)
        s.yu = 5120;
    s.yl += s.yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (transition) {
        s.a1 = s.a2 = 0;
        s.b1 = s.b2 = s.b3 = s.b4 = s.b5 = s.b6 = 0;
    } else {
        const int pks1 = pk0 ^ s.pk1;
        a2p = s.a2 - (s.a2 >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s.a1 : -s.a1;
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ s.pk2) {
                if (a2p <= -12160)
                    a2p = -12288;
                else if (a2p >= 12416)
                    a2p = 12288;
                else
                    a2p -= 0x80;
            } else if (a2p <= -12416) {
                a2p = -12288;
            } else if (a2p >= 12160) {
                a2p = 12288;
            } else {
                a2p += 0x80;
            }
        }
        s.a2 = a2p;

        s.a1 -= s.a1 >> 8;
        if (dqsez != 0)
            s.a1 += pks1 == 0 ? 192 : -192;
        const int a1ul = 15360 - a2p;
        if (s.a1 < -a1ul)
            s.a1 = -a1ul;
        else if (s.a1 > a1ul)
            s.a1 = a1ul;

        // Each zero coefficient leaks and moves by the sign agreement of dq with its delayed
        // difference.
        const auto adapt = [dq](int32_t& b, int dqi) {
            b -= b >> 8;
            if (dq & 0x7FFF)
                b += ((dq < 0) == floatNegative(dqi)) ? 128 : -128;
        };
        adapt(s.b1, s.dq1);
        adapt(s.b2, s.dq2);
        adapt(s.b3, s.dq3);
        adapt(s.b4, s.dq4);
        adapt(s.b5, s.dq5);
        adapt(s.b6, s.dq6);
    }

    s.dq6 = s.dq5;
    s.dq5 = s.dq4;
    s.dq4 = s.dq3;
    s.dq3 = s.dq2;
    s.dq2 = s.dq1;
    s.dq1 = makeFloat(mag, dq < 0);
    s.sr2 = s.sr1;
    s.sr1 = toFloat(sr);
    s.pk2 = s.pk1;
    s.pk1 = pk0;

    if (transition)
        s.td = 0;
    else
        s.td = a2p < -11776 ? 1 : 0;

    // Adaptation speed control.
    const int fi = kFiTable[code];
    s.dms += (fi - s.dms) >> 5;
    s.dml += ((fi << 2) - s.dml) >> 7;
    if (transition)
        s.ap = 256;
    else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3))
        s.ap += (0x200 - s.ap) >> 4;
    else
        s.ap += (-s.ap) >> 4;
}

// One code through the decoder. Inlined into the frame loop, which works on a copy of the
// state: kept in registers there, it is not loaded from and stored to the object at every sample.
__attribute__((always_inline)) inline int16_t decodeCode(int code, CG723Coder::State& s)
{
    code &= 0x07;
    const int sezi = predictZero(s);
    const int sez = sezi >> 1;
    const int se = (sezi + predictPole(s)) >> 1;
    const int y = stepSize(s);
    const int dq = reconstruct(code & 0x04, kDqlnTable[code], y);
    const int sr = static_cast<int16_t>(dq < 0 ? se - (dq & 0x3FFF) : se + dq);
    const int dqsez = (dq < 0 ? -(dq & 0x3FFF) : dq) + sez;
    update(y, code, dq, sr, dqsez, s);
    // Speech stays in the 14-bit range of sr. Beyond it (damaged or random codes) the sample is
    // limited to 17 bits and kept in 16, as the reference decoder does; a bare cast would wrap a
    // loud sample into a quiet one of the other sign.
    const int out = sr * 4;
    return static_cast<int16_t>(out < -0xFFFF ? -0xFFFF : (out > 0xFFFF ? 0xFFFF : out));
}

} // namespace

int16_t CG723Coder::DecodeCode(int code, State& s)
{
    return decodeCode(code, s);
}

int CG723Coder::EncodeSample(int16_t sample, State& s)
{
    const int sezi = predictZero(s);
    const int sei = sezi + predictPole(s);
    const int16_t se = static_cast<int16_t>(sei >> 1);
    const int y = stepSize(s);
    // The difference from the estimate, on the 14-bit scale, in the log domain.
    const int d = sample / 4 - se;
    const int magnitude = std::abs(d);
    const int exp = magnitude > 1 ? powerIndex(magnitude >> 1) : 0;
    const int mant = ((magnitude << 7) >> exp) & 0x7F;
    const int dln = (exp << 7) + mant - (y >> 2);
    int i = 0;
    while (i < 3 && dln >= kQuantTable[i])
        ++i;
    int code;
    if (d < 0)
        code = 7 - i;
    else
        code = i == 0 ? 7 : i;
    DecodeCode(code, s);
    return code;
}

int CG723Coder::Encode(const int16_t* samples, int count, uint8_t* out, int outCapacity)
{
    const int bytes = EncodedBytes(count);
    if (!samples || !out || outCapacity < bytes)
        return -1;
    std::fill(out, out + bytes, 0);
    for (int k = 0; k < count; ++k) {
        const int code = EncodeSample(samples[k], m_encoder);
        const int bit = 3 * k;
        out[bit / 8] |= static_cast<uint8_t>(code << (bit % 8));
        if (bit % 8 > 5)
            out[bit / 8 + 1] |= static_cast<uint8_t>(code >> (8 - bit % 8));
    }
    return bytes;
}

bool CG723Coder::Open(int, int, int, int)
{
    // A new stream adapts from the start; the output buffer is kept.
    m_encoder = State();
    m_decoder = State();
    return true;
}

bool CG723Coder::Close()
{
    return true;
}

bool CG723Coder::Decode(AudioCodecFrame* frame)
{
    if (!frame)
        return false;
    const int64_t length = frame->input ? std::max<int32_t>(frame->inputLength, 0) : 0;
    const int64_t samples = length * 8 / 3;
    if (samples > kMaxSamples) {
        frame->outputLength = -2;
        frame->gotOutput = 0;
        return false;
    }
    m_output.resize(static_cast<size_t>(samples));
    State state = m_decoder;
    int16_t* out = m_output.data();
    for (int64_t k = 0; k < samples; ++k) {
        // Code k takes bits 3k..3k+2 of the input, least significant bit first.
        const int64_t bit = 3 * k;
        const int64_t byte = bit / 8;
        unsigned value = frame->input[byte];
        if (byte + 1 < length)
            value |= unsigned(frame->input[byte + 1]) << 8;
        const int code = static_cast<int>((value >> (bit % 8)) & 0x07);
        out[k] = decodeCode(code, state);
    }
    m_decoder = state;
    frame->output = m_output.data();
    frame->outputLength = static_cast<int32_t>(samples * 2);
    frame->gotOutput = samples > 0 ? 1 : 0;
    return true;
}
