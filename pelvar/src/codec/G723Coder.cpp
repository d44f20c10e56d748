#include "codec_audio.h"

#include <cstdlib>

// ITU-T G.726 decoder at 24 kbit/s (3-bit codes), linear output without the synchronous tandem
// adjustment. Names of the steps follow the blocks of the standard's description.
namespace {

constexpr int32_t kG723Guard = 124;

const int kDqlnTab[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int kWiTab[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int kFiTab[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

// Number of significant bits of a non-negative magnitude (0 for 0). Every sample takes this a
// dozen times, so it is counted, not searched.
inline int bitLength(int mag)
{
    return mag > 0 ? 32 - __builtin_clz(static_cast<unsigned>(mag)) : 0;
}

// The floating-point form of the standard: a 6-bit mantissa (32 to 63, 32 for zero), the
// exponent in bits 6-10 and the sign in bit 12. Values are kept at full width rather than cut to
// the standard's word lengths, which matters only for signals far outside the 14-bit range.
constexpr int kFloatSign = 1 << 12;

inline int makeFloat(int mag, bool negative)
{
    const int e = bitLength(mag);
    const int mant = mag ? (mag << 6) >> e : 32;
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

// FMULT: a predictor coefficient times a value in the floating-point form.
__attribute__((always_inline)) inline int fmult(int an, int f)
{
    const int anmag = an < 0 ? -an : an;
    const int anexp = bitLength(anmag);
    const int anmant = anmag ? (anmag << 6) >> anexp : 32;
    const int e = anexp + ((f >> 6) & 31);
    int res = (anmant * (f & 63) + 0x30) >> 4;
    res = e > 19 ? res << (e - 19) : res >> (19 - e);
    return static_cast<int16_t>(((an < 0) != floatNegative(f)) ? -res : res);
}

inline int16_t toInt16(int v)
{
    return static_cast<int16_t>(v);
}

void reset(g723_t* s)
{
    s->yl = 34816;
    s->yu = 544;
    s->dms = 0;
    s->dml = 0;
    s->ap = 0;
    for (int i = 0; i < 2; ++i) {
        s->a[i] = 0;
        s->pk[i] = 0;
        s->sr[i] = 32;
    }
    for (int i = 0; i < 6; ++i) {
        s->b[i] = 0;
        s->dq[i] = 32;
    }
    s->td = 0;
}

// The state while codes are decoded, in plain members: the frame loop keeps them in registers.
// Arrays would stay in memory, and in the sanitizer builds every access to them is checked.
struct Regs
{
    int yl, yu, dms, dml, ap, td;
    int a1, a2;                       // pole coefficients
    int b1, b2, b3, b4, b5, b6;       // zero coefficients
    int pk1, pk2;                     // signs of the last two partial signals
    int dq1, dq2, dq3, dq4, dq5, dq6; // last six quantised differences, floating-point form
    int sr1, sr2;                     // last two reconstructed signals, floating-point form
};

__attribute__((always_inline)) inline Regs load(const g723_t* g)
{
    return Regs{g->yl,    g->yu,    g->dms,   g->dml,   g->ap,    g->td,    g->a[0],  g->a[1],
                g->b[0],  g->b[1],  g->b[2],  g->b[3],  g->b[4],  g->b[5],  g->pk[0], g->pk[1],
                g->dq[0], g->dq[1], g->dq[2], g->dq[3], g->dq[4], g->dq[5], g->sr[0], g->sr[1]};
}

__attribute__((always_inline)) inline void store(const Regs& r, g723_t* g)
{
    g->yl = r.yl;
    g->yu = r.yu;
    g->dms = r.dms;
    g->dml = r.dml;
    g->ap = r.ap;
    g->td = r.td;
    g->a[0] = r.a1;
    g->a[1] = r.a2;
    const int b[6] = {r.b1, r.b2, r.b3, r.b4, r.b5, r.b6};
    const int dq[6] = {r.dq1, r.dq2, r.dq3, r.dq4, r.dq5, r.dq6};
    for (int i = 0; i < 6; ++i) {
        g->b[i] = b[i];
        g->dq[i] = dq[i];
    }
    g->pk[0] = r.pk1;
    g->pk[1] = r.pk2;
    g->sr[0] = r.sr1;
    g->sr[1] = r.sr2;
}

// One code through the decoder; inlined into the frame loop.
__attribute__((always_inline)) inline int decodeCode(Regs& s, int code)
{
    code &= 7;
    // Signal estimate from the zero and pole predictors (ACCUM).
    const int sezi = fmult(s.b1 >> 2, s.dq1) + fmult(s.b2 >> 2, s.dq2) + fmult(s.b3 >> 2, s.dq3) +
                     fmult(s.b4 >> 2, s.dq4) + fmult(s.b5 >> 2, s.dq5) + fmult(s.b6 >> 2, s.dq6);
    const int sez = sezi >> 1;
    const int sei = sezi + fmult(s.a2 >> 2, s.sr2) + fmult(s.a1 >> 2, s.sr1);
    const int se = sei >> 1;

    // Quantiser scale factor (MIX).
    int y;
    if (s.ap >= 256) {
        y = s.yu;
    } else {
        const int al = s.ap >> 2;
        y = (s.yl + (s.yu - (s.yl >> 6)) * al) >> 6;
    }

    // Inverse adaptive quantiser (ADDA, ANTILOG): dq in sign-magnitude form.
    const int sign = code & 4;
    const int dql = kDqlnTab[code] + (y >> 2);
    int dq;
    if (dql < 0) {
        dq = sign ? -0x8000 : 0;
    } else {
        const int dex = (dql >> 7) & 15;
        const int dqt = 128 + (dql & 127);
        const int mag = (dqt << 7) >> (14 - dex);
        dq = sign ? mag - 0x8000 : mag;
    }

    // Reconstructed signal (ADDB) and the pole-prediction difference (ADDC).
    const int sr = toInt16(dq < 0 ? se - (dq & 0x3FFF) : se + dq);
    const int dqsez = (dq < 0 ? -(dq & 0x3FFF) : dq) + sez;

    // Adaptation (the standard's update blocks).
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const int tr = (s.td != 0 && mag > dqthr) ? 1 : 0;

    const int wi = kWiTab[code];
    s.yu = y + ((wi - y) >> 5);
    if (s.yu < 544)
        s.yu = 544;
    else if (s.yu > 5120)
        s.yu = 5120;
    s.yl += s.yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (tr == 1) {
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
        // Each zero coefficient leaks and moves towards the sign agreement of dq with its
        // delayed difference.
        const auto adapt = [&](int& b, int dqi) {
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
    s.dq1 = makeFloat(mag, sign != 0);
    s.sr2 = s.sr1;
    s.sr1 = toFloat(sr);
    s.pk2 = s.pk1;
    s.pk1 = pk0;

    if (tr == 1)
        s.td = 0;
    else if (a2p < -11776)
        s.td = 1;
    else
        s.td = 0;

    const int fi = kFiTab[code];
    s.dms += (fi - s.dms) >> 5;
    s.dml += ((fi << 2) - s.dml) >> 7;
    if (tr == 1) {
        s.ap = 256;
    } else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3)) {
        s.ap += (0x200 - s.ap) >> 4;
    } else {
        s.ap += (-s.ap) >> 4;
    }
    // Beyond the 14-bit range (only damaged or random codes get there) the sample is limited to
    // 17 bits and kept in 16, as other decoders of this format do, so outputs stay comparable.
    const int out = sr * 4;
    return toInt16(out < -0xFFFF ? -0xFFFF : (out > 0xFFFF ? 0xFFFF : out));
}

} // namespace

extern "C" int g723_decode_code(g723_t* g, int code)
{
    Regs r = load(g);
    const int sample = decodeCode(r, code);
    store(r, g);
    return sample;
}

extern "C" g723_t* g723_new(void)
{
    auto* g = static_cast<g723_t*>(std::calloc(1, sizeof(g723_t)));
    if (!g)
        return nullptr;
    reset(g);
    g->guard = kG723Guard;
    return g;
}

extern "C" void g723_delete(g723_t* g)
{
    if (!g)
        return;
    std::free(g->out);
    std::free(g);
}

extern "C" int g723_decode(g723_t* g, const uint8_t* data, int length, hnq_audio_t* out)
{
    if (!g || g->guard != kG723Guard || !out || length < 0 || (length > 0 && !data))
        return -1;
    if (length > (1 << 26))
        return -1; // far beyond any audio frame; keeps the sample count in range
    const int samples = static_cast<int>((8LL * length) / 3);
    const int bytes = 2 * samples;
    if (bytes > g->capacity) {
        std::free(g->out);
        g->out = static_cast<int16_t*>(std::malloc(static_cast<size_t>(bytes)));
        if (!g->out) {
            g->capacity = 0;
            return -1;
        }
        g->capacity = bytes;
    }
    Regs state = load(g);
    int16_t* pcm = g->out;
    int n = 0;
    for (int i = 0; i < length; i += 3) {
        const int left = length - i;
        const int groupBytes = left < 3 ? left : 3;
        uint32_t bits = 0;
        for (int k = 0; k < groupBytes; ++k)
            bits |= static_cast<uint32_t>(data[i + k]) << (8 * k);
        const int codes = groupBytes == 3 ? 8 : (groupBytes == 2 ? 5 : 2);
        for (int k = 0; k < codes; ++k)
            pcm[n++] = static_cast<int16_t>(decodeCode(state, (bits >> (3 * k)) & 7));
    }
    store(state, g);
    out->channels = 1;
    out->length = 2 * n;
    out->samples = g->out;
    return 0;
}
