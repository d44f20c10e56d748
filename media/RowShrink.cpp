/*
 * Shrinks 8-bit planes with a triangle filter, one direction at a time. CRowShrink::Prepare turns
 * the geometry into, for each output row, a first source row and a run of weights in 1/256 that
 * sum to 256; RunRow then blends those rows column by column with a scalar, SSE2 or AVX2 loop.
 * CColumnShrink feeds the same Prepare with widths, regroups the weights four taps at a time, and,
 * when every four outputs' taps fit in sixteen bytes, adds shuffle tables for SSSE3 and AVX2.
 * Prepare runs before Run, and a kernel the CPU or the tables cannot serve falls back to a
 * narrower one.
 */
#include "media/RowShrink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

bool CRowShrink::Prepare(int sourceRows, int rows, int pictureRows, int step, double offset)
{
    const KEY key{sourceRows, rows, pictureRows, step, offset};
    // Same geometry with tables already built returns true and recomputes nothing; a rebuild, or
    // invalid input, returns false. With zero rows m_first stays empty, so nothing is ever cached.
    if (key == m_key && !m_first.empty())
        return true;
    m_key = key;
    m_first.assign(size_t(std::max(rows, 0)), 0);
    m_start.assign(size_t(std::max(rows, 0)) + 1, 0);
    m_weights.clear();
    if (sourceRows <= 0 || rows <= 0 || step <= 0)
        return false;
    // Example: sourceRows 8, rows 4, pictureRows 8, step 1 and offset 0 give scale 2 and half 2;
    // for row 0 the centre is 0.5, so k runs from -1 to 2.
    const double scale = double(pictureRows) / double(rows);
    // Half the triangle's width in source samples; never narrower than plain interpolation.
    const double half = std::max(std::max(scale, 1.0) / step, 1.0);
    std::vector<double> folded;
    for (int j = 0; j < rows; ++j) {
        const double centre = ((j + 0.5) * scale - 0.5 - offset) / step;
        // k0 and k1 bound the whole samples strictly inside centre ± half, the only samples with a
        // positive triangle weight.
        const int k0 = int(std::floor(centre - half)) + 1;
        const int k1 = int(std::ceil(centre + half)) - 1;
        const int lo = std::clamp(k0, 0, sourceRows - 1);
        const int hi = std::clamp(k1, 0, sourceRows - 1);
        folded.assign(size_t(hi - lo + 1), 0.0);
        double total = 0.0;
        for (int k = k0; k <= k1; ++k) {
            // In the example k = -1..2 weigh 0.25, 0.75, 0.75 and 0.25; k = -1 folds onto row 0,
            // giving 1.0, 0.75 and 0.25 over rows 0..2, with a total of 2.
            const double w = 1.0 - std::fabs(k - centre) / half;
            if (w <= 0.0)
                continue;
            // Rows past the edges count as the edge row.
            folded[size_t(std::clamp(k, 0, sourceRows - 1) - lo)] += w;
            total += w;
        }
        // When no tap weighs anything, the output takes row lo alone at full weight 256.
        if (total <= 0.0) {
            folded.assign(1, 1.0);
            total = 1.0;
        }
        m_first[size_t(j)] = lo;
        m_start[size_t(j)] = int(m_weights.size());
        // Weights in 1/256 summing to exactly 256, so a flat area stays flat and the sum of
        // 8-bit samples fits 16 bits; the rounding remainder goes to the heaviest row.
        int sum = 0;
        size_t heaviest = 0;
        for (size_t i = 0; i < folded.size(); ++i) {
            // Example: 1.0/2, 0.75/2 and 0.25/2 of 256 round to 128, 96 and 32, which already sum
            // to 256, so the correction adds nothing. Row 0 is the heaviest; on ties the first is
            // kept.
            const int w = int(std::lround(folded[i] / total * 256.0));
            m_weights.push_back(std::uint16_t(w));
            sum += w;
            if (folded[i] > folded[heaviest])
                heaviest = i;
        }
        // A lone tap ends at 256, one more than a byte holds, which is why these weights are
        // 16-bit and why CColumnShrink handles that value separately.
        m_weights[size_t(m_start[size_t(j)]) + heaviest] =
            std::uint16_t(int(m_weights[size_t(m_start[size_t(j)]) + heaviest]) + 256 - sum);
    }
    m_start[size_t(rows)] = int(m_weights.size());
    // false tells CColumnShrink::Prepare that the tables were rebuilt, so it rebuilds its own from
    // them.
    return false;
}

bool ShrinkKernelSupported(ShrinkKernel kernel)
{
    // Plain runs anywhere, and SSE2 is part of every x86-64 CPU. SSSE3 and AVX2 are checked
    // against the running CPU. Any other kernel, and any vector kernel off x86-64, reports false.
    switch (kernel) {
    case ShrinkKernel::Plain:
        return true;
#if defined(__x86_64__)
    case ShrinkKernel::Sse2:
        return true;
#if defined(__GNUC__)
    case ShrinkKernel::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case ShrinkKernel::Avx2:
        return __builtin_cpu_supports("avx2");
#endif
#endif
    default:
        return false;
    }
}

ShrinkKernel BestShrinkKernel()
{
    // As a function-local static, this asks the CPU once, on the first call, and keeps the widest
    // supported kernel.
    static const ShrinkKernel best =
        ShrinkKernelSupported(ShrinkKernel::Avx2)    ? ShrinkKernel::Avx2
        : ShrinkKernelSupported(ShrinkKernel::Ssse3) ? ShrinkKernel::Ssse3
        : ShrinkKernelSupported(ShrinkKernel::Sse2)  ? ShrinkKernel::Sse2
                                                     : ShrinkKernel::Plain;
    return best;
}

namespace {

// Sums of 8-bit samples times weights in 1/256 that add up to 256 fit 16 bits with the rounding
// half, so every path sums in 16-bit lanes; columns from..width of one output row.
void RowsPlain(const uint8_t* first, std::ptrdiff_t line, const std::uint16_t* w, int taps,
               int from, int width, uint8_t* out)
{
    for (int x = from; x < width; ++x) {
        const uint8_t* in = first + x;
        // 128 is half of 256, so the shift by 8 rounds to nearest. The largest possible sum, 255 *
        // 256 + 128 = 65408, stays below 65536.
        unsigned sum = 128;
        for (int k = 0; k < taps; ++k, in += line)
            sum += unsigned(*in) * w[k];
        out[x] = uint8_t(sum >> 8);
    }
}

#if defined(__x86_64__)
// Sixteen columns at x, every tap summed in registers.
inline __m128i RowsSse2(const uint8_t* in, std::ptrdiff_t line, const std::uint16_t* w, int taps)
{
    const __m128i zero = _mm_setzero_si128();
    // lo sums columns 0-7 and hi columns 8-15. Each lane is unsigned 16-bit and never exceeds
    // 65408, so nothing wraps.
    __m128i lo = _mm_set1_epi16(128);
    __m128i hi = lo;
    for (int k = 0; k < taps; ++k, in += line) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i wk = _mm_set1_epi16(short(w[k]));
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), wk));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), wk));
    }
    // A logical shift is used because sums above 32767 would read as negative. After it each lane
    // is at most 255, so the saturating pack only narrows.
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

void RowsSse2Row(const uint8_t* first, std::ptrdiff_t line, const std::uint16_t* w, int taps,
                 int width, uint8_t* out)
{
    // Fewer than sixteen columns cannot fill one vector, so the scalar loop handles the whole row.
    if (width < 16) {
        RowsPlain(first, line, w, taps, 0, width, out);
        return;
    }
    // The last sixteen columns overlap the ones before; they are written twice, the same.
    for (int x = 0;; x += 16) {
        // Example: width 20 writes columns 0-15; then x clamps to 4, columns 4-19 are written, and
        // the loop ends.
        x = std::min(x, width - 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), RowsSse2(first + x, line, w, taps));
        if (x == width - 16)
            break;
    }
}

__attribute__((target("avx2"))) inline __m256i RowsAvx2(const uint8_t* in, std::ptrdiff_t line,
                                                        const std::uint16_t* w, int taps)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = _mm256_set1_epi16(128);
    __m256i hi = lo;
    for (int k = 0; k < taps; ++k, in += line) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i wk = _mm256_set1_epi16(short(w[k]));
        lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), wk));
        hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), wk));
    }
    // Unpacked and packed within each lane, so the columns come back in order.
    return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

__attribute__((target("avx2"))) void RowsAvx2Row(const uint8_t* first, std::ptrdiff_t line,
                                                 const std::uint16_t* w, int taps, int width,
                                                 uint8_t* out)
{
    // Narrower rows go to the SSE2 path, which in turn passes rows under sixteen columns to the
    // scalar loop.
    if (width < 32) {
        RowsSse2Row(first, line, w, taps, width, out);
        return;
    }
    for (int x = 0;; x += 32) {
        x = std::min(x, width - 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            RowsAvx2(first + x, line, w, taps));
        if (x == width - 32)
            break;
    }
}
#endif

} // namespace

void CRowShrink::RunRow(int j, const uint8_t* source, int sourceLine, int width, uint8_t* out,
                        ShrinkKernel kernel) const
{
    // Out-of-range rows and empty widths write nothing.
    if (width <= 0 || j < 0 || j >= Rows())
        return;
    const std::uint16_t* w = m_weights.data() + m_start[size_t(j)];
    const int taps = m_start[size_t(j) + 1] - m_start[size_t(j)];
    // Tap k of row j reads source row m_first[j] + k, one sourceLine further down for each tap.
    const uint8_t* first = source + std::ptrdiff_t(m_first[size_t(j)]) * sourceLine;
    if (!ShrinkKernelSupported(kernel))
        kernel = ShrinkKernel::Plain;
    switch (kernel) {
#if defined(__x86_64__)
    case ShrinkKernel::Avx2:
        RowsAvx2Row(first, sourceLine, w, taps, width, out);
        return;
    case ShrinkKernel::Ssse3: // nothing to gain over the baseline here
    case ShrinkKernel::Sse2:
        RowsSse2Row(first, sourceLine, w, taps, width, out);
        return;
#endif
    default:
        RowsPlain(first, sourceLine, w, taps, 0, width, out);
    }
}

void CRowShrink::Run(const uint8_t* source, int sourceLine, int width, uint8_t* out,
                     int outLine) const
{
    const int rows = Rows();
    for (int j = 0; j < rows; ++j)
        RunRow(j, source, sourceLine, width, out + std::ptrdiff_t(j) * outLine);
}

void CColumnShrink::Prepare(int sourceWidth, int width, int pictureWidth, int step, double offset)
{
    if (m_filter.Prepare(sourceWidth, width, pictureWidth, step, offset))
        return;
    const int outputs = m_filter.Rows();
    int widest = 1;
    for (int x = 0; x < outputs; ++x)
        widest = std::max(widest, m_filter.Taps(x));
    // Every output gets the same tap count, the widest rounded up to a multiple of four, and the
    // unused weights stay zero. Example: a widest filter of 5 gives m_taps 8.
    m_taps = (widest + 3) / 4 * 4;
    m_position.assign(size_t(outputs), 0);
    m_weights.assign(size_t(outputs) * size_t(m_taps), 0);
    for (int x = 0; x < outputs; ++x) {
        // Moved left where the taps would run past the end, the weights moved right with it.
        const int first = m_filter.First(x);
        // position + m_taps stays within sourceWidth unless the source is narrower than m_taps, in
        // which case position is 0.
        const int position = std::max(0, std::min(first, sourceWidth - m_taps));
        m_position[size_t(x)] = position;
        const std::uint16_t* w = m_filter.Weights(x);
        for (int k = 0; k < m_filter.Taps(x); ++k) {
            // tap counts from position, so an output moved two left has its weights start at slot
            // 2. Group g of output x sits at (g * outputs + x) * 4; for example, with 10 outputs,
            // tap 5 of output 3 lands at index 53.
            const int tap = first - position + k;
            m_weights[(size_t(tap / 4) * size_t(outputs) + size_t(x)) * 4 + size_t(tap % 4)] =
                std::int16_t(w[k]);
        }
    }
    // Sixteen bytes read at the first of four outputs must hold all their taps. The shuffling
    // kernels multiply bytes by byte weights (the samples less 128, so the products fit), and a
    // weight of 256, an output right on one sample, is that sample twice at 128.
    m_shuffle.clear();
    m_byteWeights.clear();
    // Only four-tap filters qualify. A last group of fewer than four outputs gets no tables and is
    // left to runPlain.
    bool fits = m_taps == 4;
    for (int x = 0; fits && x + 4 <= outputs; x += 4)
        fits = m_position[size_t(x) + 3] + 4 - m_position[size_t(x)] <= 16;
    if (fits) {
        m_shuffle.resize(size_t(outputs / 4) * 16);
        m_byteWeights.resize(size_t(outputs / 4) * 16);
        for (int x = 0; x + 4 <= outputs; x += 4)
            for (int i = 0; i < 4; ++i) {
                const size_t at = size_t(x + i) * 4;
                // Shuffle bytes index the sixteen bytes loaded at the group's first position.
                // Positions 10, 11, 13 and 14 give bases 0, 1, 3 and 4, so the third output reads
                // bytes 3-6.
                const int base = m_position[size_t(x + i)] - m_position[size_t(x)];
                int whole = -1;
                for (int t = 0; t < 4; ++t)
                    if (m_weights[at + size_t(t)] > 255)
                        whole = t;
                for (int t = 0; t < 4; ++t) {
                    m_shuffle[at + size_t(t)] = std::uint8_t(base + (whole < 0 ? t : whole));
                    m_byteWeights[at + size_t(t)] =
                        std::uint8_t(whole < 0 ? m_weights[at + size_t(t)]
                                     : t < 2   ? 128
                                               : 0);
                }
            }
    }
    // How far Run may read into a row: the wider of the source and the taps, plus sixteen for
    // vector loads that start near the end.
    m_inputBytes = std::max(sourceWidth, m_taps) + 16;
}

void CColumnShrink::Run(const uint8_t* row, uint8_t* out, Kernel kernel) const
{
    if (Width() <= 0)
        return;
    // An unsupported kernel becomes SSE2, or the scalar loop where SSE2 is unavailable. The
    // shuffling kernels also need the tables, or they drop to SSE2.
    if (!ShrinkKernelSupported(kernel))
        kernel = ShrinkKernelSupported(Kernel::Sse2) ? Kernel::Sse2 : Kernel::Plain;
    if ((kernel == Kernel::Avx2 || kernel == Kernel::Ssse3) && m_shuffle.empty())
        kernel = Kernel::Sse2;
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::Avx2:
        runAvx2(row, out);
        return;
    case Kernel::Ssse3:
        runSsse3(row, out);
        return;
    case Kernel::Sse2:
        runSse2(row, out);
        return;
#endif
    default:
        runPlain(row, out, 0);
    }
}

void CColumnShrink::runPlain(const uint8_t* row, uint8_t* out, int from) const
{
    const int outputs = Width();
    for (int x = from; x < outputs; ++x) {
        const uint8_t* in = row + m_position[size_t(x)];
        // Same rounding and headroom as the row filter. from lets the vector kernels hand their
        // leftover outputs to this loop.
        int sum = 128;
        for (int k = 0; k < m_taps; ++k)
            sum += in[k] *
                   m_weights[(size_t(k / 4) * size_t(outputs) + size_t(x)) * 4 + size_t(k % 4)];
        out[x] = uint8_t(sum >> 8);
    }
}

#if defined(__x86_64__)
namespace {

__m128i Load4(const uint8_t* p)
{
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

// Pairs of partial sums [a0 a1 b0 b1] [c0 c1 d0 d1] into [a b c d].
__m128i AddPairs(__m128i ab, __m128i cd)
{
    // Selector (2,0,2,0) takes each output's first partial and (3,1,3,1) its second, so the sum is
    // one total per output. The float casts only move bits.
    const __m128 x = _mm_castsi128_ps(ab);
    const __m128 y = _mm_castsi128_ps(cd);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1))));
}

} // namespace

void CColumnShrink::runSse2(const uint8_t* row, uint8_t* out) const
{
    const int outputs = Width();
    const size_t stride = size_t(outputs) * 4; // weights from one group of taps to the next
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(128);
    int x = 0;
    for (; x + 8 <= outputs; x += 8) {
        __m128i sums[2] = {round, round};
        const std::int32_t* pos = m_position.data() + x;
        const std::int16_t* w = m_weights.data() + size_t(x) * 4;
        // Each step takes the next four taps of all eight outputs; w advances by stride to the
        // same outputs' weights in the next group.
        for (int g = 0; g < m_taps / 4; ++g, w += stride) {
            const uint8_t* in = row + 4 * g;
            for (int h = 0; h < 2; ++h) {
                // Four outputs' four taps in 16 bytes, widened to two halves of eight words.
                const __m128i q = _mm_unpacklo_epi64(
                    _mm_unpacklo_epi32(Load4(in + pos[4 * h]), Load4(in + pos[4 * h + 1])),
                    _mm_unpacklo_epi32(Load4(in + pos[4 * h + 2]), Load4(in + pos[4 * h + 3])));
                const __m128i* wv = reinterpret_cast<const __m128i*>(w + 16 * h);
                // madd multiplies each word by its weight and adds neighbours, so lo holds two-tap
                // partials of a and b, and hi those of c and d.
                const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(q, zero), _mm_loadu_si128(wv));
                const __m128i hi =
                    _mm_madd_epi16(_mm_unpackhi_epi8(q, zero), _mm_loadu_si128(wv + 1));
                sums[h] = _mm_add_epi32(sums[h], AddPairs(lo, hi));
            }
        }
        // After the shift every total is at most 255, so neither pack saturates, and the low eight
        // bytes are the eight outputs.
        const __m128i words =
            _mm_packs_epi32(_mm_srai_epi32(sums[0], 8), _mm_srai_epi32(sums[1], 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    runPlain(row, out, x);
}

namespace {

// Four outputs: their taps shuffled out of the sixteen bytes at the first one's position, the
// samples taken 128 lower so byte products fit, which the weights' sum of 256 gives back.
__attribute__((target("ssse3"))) inline __m128i FourSsse3(const uint8_t* row,
                                                          const std::int32_t* position,
                                                          const std::uint8_t* shuffle,
                                                          const std::uint8_t* weights)
{
    // The xor turns each sample s into the signed s - 128 that maddubs takes as its signed
    // operand; the byte weights are the unsigned one.
    const __m128i q = _mm_xor_si128(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + position[0])),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle))),
        _mm_set1_epi8(char(0x80)));
    const __m128i pairs =
        _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)), q);
    // Adding 128 * 256 restores what the offset took, since the weights sum to 256, and the extra
    // 128 rounds. Example: samples of 200 with weights 128, 96, 32 and 0 give 256 * 72 = 18432,
    // plus 32896 is 51328, and the shift gives 200.
    return _mm_srai_epi32(
        _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi16(1)), _mm_set1_epi32(128 * 256 + 128)),
        8);
}

} // namespace

__attribute__((target("ssse3"))) void CColumnShrink::runSsse3(const uint8_t* row,
                                                              uint8_t* out) const
{
    const int outputs = Width();
    int x = 0;
    // Each group loads sixteen bytes at its first position; since that position is at most
    // sourceWidth - 4, the read stays within m_inputBytes.
    for (; x + 8 <= outputs; x += 8) {
        const __m128i words = _mm_packs_epi32(
            FourSsse3(row, m_position.data() + x, m_shuffle.data() + x * 4,
                      m_byteWeights.data() + x * 4),
            FourSsse3(row, m_position.data() + x + 4, m_shuffle.data() + (x + 4) * 4,
                      m_byteWeights.data() + (x + 4) * 4));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    runPlain(row, out, x);
}

namespace {

// Eight outputs, four in each lane, as in the narrower kernel.
__attribute__((target("avx2"))) inline __m256i EightAvx2(const uint8_t* row,
                                                         const std::int32_t* position,
                                                         const std::uint8_t* shuffle,
                                                         const std::uint8_t* weights)
{
    // Each lane loads at its own group's first position, and _mm256_shuffle_epi8 works within
    // lanes, so each group's relative shuffle bytes serve unchanged.
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + position[0]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + position[4])), 1);
    const __m256i q = _mm256_xor_si256(
        _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle))),
        _mm256_set1_epi8(char(0x80)));
    const __m256i pairs =
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)), q);
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)),
                                              _mm256_set1_epi32(128 * 256 + 128)),
                             8);
}

} // namespace

__attribute__((target("avx2"))) void CColumnShrink::runAvx2(const uint8_t* row, uint8_t* out) const
{
    const int outputs = Width();
    // Double words [0-3 8-11 0-3 8-11 | 4-7 12-15 ...] back into output order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 16 <= outputs; x += 16) {
        const __m256i words = _mm256_packs_epi32(
            EightAvx2(row, m_position.data() + x, m_shuffle.data() + x * 4,
                      m_byteWeights.data() + x * 4),
            EightAvx2(row, m_position.data() + x + 8, m_shuffle.data() + (x + 8) * 4,
                      m_byteWeights.data() + (x + 8) * 4));
        // Only the low sixteen bytes are stored: the pack duplicates each lane's bytes, and the
        // permute gathers the first copies into output order.
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
    }
    runPlain(row, out, x);
}
#endif
