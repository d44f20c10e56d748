#include "codec_audio.h"

#include <cstdlib>

// ITU-T G.726 decoder at 24 kbit/s (3-bit codes), linear output without the synchronous tandem
// adjustment. Names of the steps follow the blocks of the standard's description.
namespace {

constexpr int32_t kG723Guard = 124;

const int kDqlnTab[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
const int kWiTab[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
const int kFiTab[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

// Number of significant bits of a non-negative magnitude (0 for 0).
int bitLength(int mag)
{
    int e = 0;
    while (e < 31 && mag >= (1 << e))
        ++e;
    return e;
}

// The floating-point form of the standard: a 6-bit mantissa (32 to 63, 32 for zero), the
// exponent in bits 6-10 and the sign in bit 12. Values are kept at full width rather than cut to
// the standard's word lengths, which matters only for signals far outside the 14-bit range.
constexpr int kFloatSign = 1 << 12;

int makeFloat(int mag, bool negative)
{
    const int e = bitLength(mag);
    const int mant = mag ? (mag << 6) >> e : 32;
    return (negative ? kFloatSign : 0) | (e << 6) | mant;
}

int toFloat(int value)
{
    return makeFloat(value < 0 ? -value : value, value < 0);
}

bool floatNegative(int f)
{
    return (f & kFloatSign) != 0;
}

// FMULT: a predictor coefficient times a value in the floating-point form.
int fmult(int an, int f)
{
    const int anmag = an < 0 ? -an : an;
    const int anexp = bitLength(anmag);
    const int anmant = anmag ? (anmag << 6) >> anexp : 32;
    const int e = anexp + ((f >> 6) & 31);
    int res = (anmant * (f & 63) + 0x30) >> 4;
    res = e > 19 ? res << (e - 19) : res >> (19 - e);
    return static_cast<int16_t>(((an < 0) != floatNegative(f)) ? -res : res);
}

int16_t toInt16(int v)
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

} // namespace

extern "C" int g723_decode_code(g723_t* s, int code)
{
    code &= 7;
    // Signal estimate from the zero and pole predictors (ACCUM).
    int sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi += fmult(s->b[i] >> 2, s->dq[i]);
    const int sez = sezi >> 1;
    const int sei = sezi + fmult(s->a[1] >> 2, s->sr[1]) + fmult(s->a[0] >> 2, s->sr[0]);
    const int se = sei >> 1;

    // Quantiser scale factor (MIX).
    int y;
    if (s->ap >= 256) {
        y = s->yu;
    } else {
        const int al = s->ap >> 2;
        y = (s->yl + (s->yu - (s->yl >> 6)) * al) >> 6;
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
    const int ylint = s->yl >> 15;
    const int ylfrac = (s->yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const int tr = (s->td != 0 && mag > dqthr) ? 1 : 0;

    const int wi = kWiTab[code];
    s->yu = y + ((wi - y) >> 5);
    if (s->yu < 544)
        s->yu = 544;
    else if (s->yu > 5120)
        s->yu = 5120;
    s->yl += s->yu + ((-s->yl) >> 6);

    int a2p = 0;
    if (tr == 1) {
        s->a[0] = s->a[1] = 0;
        for (int i = 0; i < 6; ++i)
            s->b[i] = 0;
    } else {
        const int pks1 = pk0 ^ s->pk[0];
        a2p = s->a[1] - (s->a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s->a[0] : -s->a[0];
            if (fa1 < -8191)
                a2p -= 0x100;
            else if (fa1 > 8191)
                a2p += 0xFF;
            else
                a2p += fa1 >> 5;
            if (pk0 ^ s->pk[1]) {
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
        s->a[1] = a2p;
        s->a[0] -= s->a[0] >> 8;
        if (dqsez != 0)
            s->a[0] += pks1 == 0 ? 192 : -192;
        const int a1ul = 15360 - a2p;
        if (s->a[0] < -a1ul)
            s->a[0] = -a1ul;
        else if (s->a[0] > a1ul)
            s->a[0] = a1ul;
        for (int i = 0; i < 6; ++i) {
            s->b[i] -= s->b[i] >> 8;
            if (dq & 0x7FFF)
                s->b[i] += ((dq < 0) == floatNegative(s->dq[i])) ? 128 : -128;
        }
    }

    for (int i = 5; i > 0; --i)
        s->dq[i] = s->dq[i - 1];
    s->dq[0] = makeFloat(mag, sign != 0);
    s->sr[1] = s->sr[0];
    s->sr[0] = toFloat(sr);
    s->pk[1] = s->pk[0];
    s->pk[0] = pk0;

    if (tr == 1)
        s->td = 0;
    else if (a2p < -11776)
        s->td = 1;
    else
        s->td = 0;

    const int fi = kFiTab[code];
    s->dms += (fi - s->dms) >> 5;
    s->dml += ((fi << 2) - s->dml) >> 7;
    if (tr == 1) {
        s->ap = 256;
    } else if (y < 1536 || s->td == 1 || std::abs((s->dms << 2) - s->dml) >= (s->dml >> 3)) {
        s->ap += (0x200 - s->ap) >> 4;
    } else {
        s->ap += (-s->ap) >> 4;
    }
    // Beyond the 14-bit range (only damaged or random codes get there) the sample is limited to
    // 17 bits and kept in 16, as other decoders of this format do, so outputs stay comparable.
    const int out = sr * 4;
    return toInt16(out < -0xFFFF ? -0xFFFF : (out > 0xFFFF ? 0xFFFF : out));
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
    int n = 0;
    for (int i = 0; i < length; i += 3) {
        const int left = length - i;
        const int groupBytes = left < 3 ? left : 3;
        uint32_t bits = 0;
        for (int k = 0; k < groupBytes; ++k)
            bits |= static_cast<uint32_t>(data[i + k]) << (8 * k);
        const int codes = groupBytes == 3 ? 8 : (groupBytes == 2 ? 5 : 2);
        for (int k = 0; k < codes; ++k)
            g->out[n++] = static_cast<int16_t>(g723_decode_code(g, (bits >> (3 * k)) & 7));
    }
    out->channels = 1;
    out->length = 2 * n;
    out->samples = g->out;
    return 0;
}
