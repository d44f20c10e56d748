#include "H264StreamWriter.h"

#include "pelvar/src/codec/h264_tables.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace h264gen {

using namespace h264tab;

// Writes the low n bits of value, most significant first.
void CBitWriter::bits(uint32_t value, int n)
{
    for (int i = n - 1; i >= 0; --i)
        bit((value >> i) & 1u);
}

void CBitWriter::bit(uint32_t b)
{
    // A fresh zero byte is opened whenever the bit position is back at 0, so a byte exists before
    // its first bit is set.
    if (m_bitPos == 0)
        m_bytes.push_back(0);
    if (b)
        m_bytes.back() |= static_cast<uint8_t>(0x80u >> m_bitPos);
    m_bitPos = (m_bitPos + 1) & 7;
}

// Exp-Golomb coding: x = v+1 has len+1 significant bits, and len zeros precede x itself. For v =
// 3, x = 4 (100) and len 2, so the output is 00100. The 64-bit x keeps v+1 from wrapping.
void CBitWriter::ue(uint32_t v)
{
    const uint64_t x = static_cast<uint64_t>(v) + 1;
    int len = 0;
    while ((x >> len) > 1)
        ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i)
        bit(static_cast<uint32_t>((x >> i) & 1u));
}

void CBitWriter::se(int v)
{
    // Positive v maps to 2v-1 and non-positive v to -2v: 1 gives 1, -1 gives 2, 2 gives 3.
    ue(v > 0 ? static_cast<uint32_t>(2 * v - 1)
             : static_cast<uint32_t>(-2 * static_cast<int64_t>(v)));
}

// Writes a stop bit and then zeros up to the byte boundary; if the writer is already aligned, the
// stop bit opens a new byte.
void CBitWriter::trailing()
{
    bit(1);
    while (m_bitPos != 0)
        bit(0);
}

namespace {

// Chooses the dequantisation scale for raster position pos: class 0 where row and column are both
// even, 1 where both are odd, and 2 otherwise.
int levelScale(int mod, int pos)
{
    const int i = pos >> 2, j = pos & 3;
    const int cls = ((i & 1) == 0 && (j & 1) == 0) ? 0 : (((i & 1) && (j & 1)) ? 1 : 2);
    return kLevelScale[mod][cls];
}

constexpr int64_t kLimit = 32000; // every value of the transforms stays within 16 bits

bool fits(int64_t v)
{
    return v >= -kLimit && v <= kLimit;
}

// Checks the 4x4 inverse transform of raster values d in both pass orders.
bool transformFits(const int64_t d[16])
{
    for (int k = 0; k < 16; ++k)
        if (!fits(d[k]))
            return false;
    // Both row-first and column-first orders are tried because their intermediate values differ;
    // every input and butterfly value must fit in either order.
    for (int order = 0; order < 2; ++order) {
        int64_t f[16];
        for (int i = 0; i < 4; ++i) {
            // Order 0 takes row i and order 1 takes column i; each result goes back to the
            // position it came from.
            auto at = [&](int k) { return order == 0 ? d[4 * i + k] : d[4 * k + i]; };
            const int64_t e0 = at(0) + at(2), e1 = at(0) - at(2);
            const int64_t e2 = (at(1) >> 1) - at(3), e3 = at(1) + (at(3) >> 1);
            const int64_t r[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
            for (int k = 0; k < 4; ++k) {
                if (!fits(e0) || !fits(e1) || !fits(e2) || !fits(e3) || !fits(r[k]))
                    return false;
                (order == 0 ? f[4 * i + k] : f[4 * k + i]) = r[k];
            }
        }
        for (int j = 0; j < 4; ++j) {
            auto at = [&](int k) { return order == 0 ? f[4 * k + j] : f[4 * j + k]; };
            const int64_t g0 = at(0) + at(2), g1 = at(0) - at(2);
            const int64_t g2 = (at(1) >> 1) - at(3), g3 = at(1) + (at(3) >> 1);
            if (!fits(g0 + g3) || !fits(g1 + g2) || !fits(g1 - g2) || !fits(g0 - g3) || !fits(g0) ||
                !fits(g1) || !fits(g2) || !fits(g3))
                return false;
        }
    }
    return true;
}

} // namespace

// Refuses empty sizes and qp outside 0-51. m_mbs holds one state per macroblock and is reused from
// picture to picture.
CStreamWriter::CStreamWriter(const StreamConfig& config)
    : m_cfg(config), m_rng(config.seed),
      m_mbs(static_cast<size_t>(config.widthMbs * config.heightMbs))
{
    if (config.widthMbs < 1 || config.heightMbs < 1 || config.qp < 0 || config.qp > 51)
        throw std::invalid_argument("stream config");
}

// Inclusive at both ends, and drawn from the seeded engine, so a given seed repeats the same
// stream.
int CStreamWriter::rnd(int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(m_rng);
}

// Magnitudes are skewed small: 55% are 1, 25% are 2-3, 15% are 4-20, 4% are 21-200 and 1% are
// 201-2000. chance(50) picks the sign.
int CStreamWriter::randomLevel()
{
    int mag;
    const int r = rnd(0, 99);
    if (r < 55)
        mag = 1;
    else if (r < 80)
        mag = rnd(2, 3);
    else if (r < 95)
        mag = rnd(4, 20);
    else if (r < 99)
        mag = rnd(21, 200);
    else
        mag = rnd(201, 2000);
    return chance(50) ? mag : -mag;
}

// Writes profile 66 with level 30, and a 9-bit frame_num and 10-bit picture order count lsb, which
// are the widths writeSlice writes.
Unit CStreamWriter::writeSps() const
{
    CBitWriter bw;
    bw.bits(66, 8); // Baseline
    bw.bits(0, 8);
    bw.bits(30, 8);
    bw.ue(0);
    bw.ue(5); // log2_max_frame_num 9
    bw.ue(0); // pic_order_cnt_type
    bw.ue(6); // log2_max_pic_order_cnt_lsb 10
    bw.ue(1); // num_ref_frames
    bw.bit(0);
    bw.ue(static_cast<uint32_t>(m_cfg.widthMbs - 1));
    bw.ue(static_cast<uint32_t>(m_cfg.heightMbs - 1));
    bw.bit(1); // frame_mbs_only_flag
    bw.bit(1); // direct_8x8_inference_flag
    bw.bit(0); // no cropping
    bw.bit(0); // no VUI
    bw.trailing();
    return Unit{3, 7, bw.take()};
}

// pic_init_qp is stored relative to 26, so slice qp deltas count from config.qp. A nonzero
// deblockMode sets the control flag that makes writeSlice emit deblocking fields.
Unit CStreamWriter::writePps() const
{
    CBitWriter bw;
    bw.ue(0);
    bw.ue(0);
    bw.bit(0); // CAVLC
    bw.bit(0);
    bw.ue(0); // one slice group
    bw.ue(0); // one reference index
    bw.ue(0);
    bw.bit(0);
    bw.bits(0, 2);
    bw.se(m_cfg.qp - 26);
    bw.se(0);
    bw.se(m_cfg.chromaQpOffset);
    bw.bit(m_cfg.deblockMode != 0 ? 1 : 0);
    bw.bit(m_cfg.constrainedIntra ? 1 : 0);
    bw.bit(0);
    bw.trailing();
    return Unit{3, 8, bw.take()};
}

Picture CStreamWriter::next()
{
    Picture pic;
    // Every gop-th picture is IDR; a gop below 1 counts as 1, which makes every picture IDR.
    pic.idr = m_index % std::max(1, m_cfg.gop) == 0;
    if (pic.idr) {
        pic.units.push_back(writeSps());
        pic.units.push_back(writePps());
        // The counter is reset before the slice is written so the IDR gets picture order count 0.
        m_sinceIdr = 0;
        pic.units.push_back(writeSlice(true, true));
        // idr_pic_id alternates between 0 and 1, so consecutive IDRs differ.
        ++m_idrId;
    } else {
        pic.units.push_back(writeSlice(false, chance(5)));
    }
    // Only reference pictures advance frame_num. The picture after an IDR uses 1, and the count
    // wraps at 512 to fit in 9 bits.
    if (pic.units.back().refIdc != 0)
        m_frameNum = pic.idr ? 1 : (m_frameNum + 1) % 512;
    ++m_index;
    ++m_sinceIdr;
    return pic;
}

Unit CStreamWriter::writeSlice(bool idr, bool intraPicture)
{
    CBitWriter bw;
    const bool pSlice = !intraPicture;
    bw.ue(0);
    // Picks at random between the two slice_type codes for each type: 0 or 5 for P, 2 or 7 for I.
    bw.ue(pSlice ? (chance(50) ? 0 : 5) : (chance(50) ? 2 : 7));
    bw.ue(0);
    const bool reference = idr || chance(m_cfg.referencePercent);
    // frame_num is written in 9 bits and is 0 for an IDR.
    bw.bits(idr ? 0 : static_cast<uint32_t>(m_frameNum), 9);
    if (idr)
        bw.ue(static_cast<uint32_t>(m_idrId & 1));
    // The picture order count lsb advances by two per picture since the IDR, modulo 1024.
    bw.bits(static_cast<uint32_t>((2 * m_sinceIdr) & 1023), 10);
    if (pSlice) {
        bw.bit(0); // num_ref_idx_active_override_flag
        bw.bit(0); // ref_pic_list_reordering_flag_l0
    }
    if (idr) {
        bw.bit(0); // no_output_of_prior_pics_flag
        bw.bit(0); // long_term_reference_flag
    } else if (reference) {
        bw.bit(0); // sliding window
    }
    int delta = 0;
    // The delta is drawn so that qp + delta stays within 0-51.
    if (m_cfg.randomSliceQpDelta)
        delta = rnd(-m_cfg.qp, 51 - m_cfg.qp);
    bw.se(delta);
    m_qp = m_cfg.qp + delta;
    // Chroma qp comes from the mapping table after qp plus the offset is clamped to 0-51.
    m_qpc = kChromaQp[std::clamp(m_qp + m_cfg.chromaQpOffset, 0, 51)];
    if (m_cfg.deblockMode != 0) {
        // deblockMode 2 turns the filter off (idc 1) and mode 4 turns it off across slice edges
        // (idc 2); other modes keep it on. Only mode 3 randomises the two offsets.
        const int idc = m_cfg.deblockMode == 2 ? 1 : (m_cfg.deblockMode == 4 ? 2 : 0);
        bw.ue(static_cast<uint32_t>(idc));
        if (idc != 1) {
            bw.se(m_cfg.deblockMode == 3 ? rnd(-6, 6) : 0);
            bw.se(m_cfg.deblockMode == 3 ? rnd(-6, 6) : 0);
        }
    }
    // Constrained intra prediction matters only in P slices, where neighbours may be inter.
    m_constrained = m_cfg.constrainedIntra && pSlice;

    const int total = m_cfg.widthMbs * m_cfg.heightMbs;
    int run = 0;
    for (int mb = 0; mb < total; ++mb) {
        const int mbx = mb % m_cfg.widthMbs, mby = mb / m_cfg.widthMbs;
        // A skipped macroblock still updates its state: it takes the P-skip vector and zero
        // nonzero counts so later neighbours predict and count correctly. It also adds to the
        // pending skip run.
        if (pSlice && chance(m_cfg.skipPercent)) {
            MbState& m = m_mbs[static_cast<size_t>(mb)];
            m.intra = false;
            skipMv(mbx, mby, m.mv);
            countMotion(mbx, mby, m.mv);
            std::fill(std::begin(m.nnz), std::end(m.nnz), 0);
            std::fill(&m.nnzC[0][0], &m.nnzC[0][0] + 8, 0);
            ++run;
            continue;
        }
        // In a P slice, mb_skip_run comes before each coded macroblock, even when the run is zero.
        if (pSlice) {
            bw.ue(static_cast<uint32_t>(run));
            run = 0;
        }
        writeMacroblock(bw, mbx, mby, pSlice);
    }
    // A final run covers skipped macroblocks at the end of the slice.
    if (pSlice && run > 0)
        bw.ue(static_cast<uint32_t>(run));
    bw.trailing();
    // nal_ref_idc is 3 for IDR, 2 for other reference slices and 0 otherwise; the unit type is 5
    // for IDR and 1 otherwise.
    return Unit{idr ? 3 : (reference ? 2 : 0), idr ? 5 : 1, bw.take()};
}

// Tallies quarter-sample luma and eighth-sample chroma phases, and counts vectors whose reference
// area reaches past the picture or lands on odd chroma positions.
void CStreamWriter::countMotion(int mbx, int mby, const int mv[2])
{
    ++m_motion.luma[mv[1] & 3][mv[0] & 3];
    ++m_motion.chroma[mv[1] & 7][mv[0] & 7];
    // The six-tap filter reaches 2 samples before and 3 after the block.
    const int x = 16 * mbx + (mv[0] >> 2), y = 16 * mby + (mv[1] >> 2);
    // The block covers x to x+15 and the filter reaches up to x+18, so x + 19 must not exceed the
    // width.
    if (x < 2 || y < 2 || x + 19 > 16 * m_cfg.widthMbs || y + 19 > 16 * m_cfg.heightMbs)
        ++m_motion.offPicture;
    // Counts vectors whose chroma block starts at an odd full-sample position in both directions.
    if ((((8 * mbx + (mv[0] >> 3)) & 1) != 0) && (((8 * mby + (mv[1] >> 3)) & 1) != 0))
        ++m_motion.oddChroma;
}

// Median prediction for a 16x16 partition from A (left), B (above) and C (above-right, else
// above-left). Outside the picture means unavailable; intra neighbours are available but have ref
// -1 and a zero vector.
void CStreamWriter::predictMv(int mbx, int mby, int out[2]) const
{
    struct Nb
    {
        bool avail;
        int ref;
        int mv[2];
    };
    auto get = [&](int x, int y) {
        Nb n{false, -1, {0, 0}};
        if (x < 0 || y < 0 || x >= m_cfg.widthMbs)
            return n;
        n.avail = true;
        const MbState& m = m_mbs[static_cast<size_t>(y * m_cfg.widthMbs + x)];
        if (!m.intra) {
            n.ref = 0;
            n.mv[0] = m.mv[0];
            n.mv[1] = m.mv[1];
        }
        return n;
    };
    Nb a = get(mbx - 1, mby), b = get(mbx, mby - 1), c = get(mbx + 1, mby - 1);
    if (!c.avail)
        c = get(mbx - 1, mby - 1);
    // When both upper neighbours are missing and only A is there, B and C take A's values.
    if (!b.avail && !c.avail && a.avail)
        b = c = a;
    // If exactly one neighbour uses reference 0, its vector is taken; otherwise each component is
    // the median. For A (4,0), B (8,-4) and C (0,2), the result is (4,0).
    const int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
    if (matches == 1) {
        const Nb& m = a.ref == 0 ? a : (b.ref == 0 ? b : c);
        out[0] = m.mv[0];
        out[1] = m.mv[1];
        return;
    }
    for (int k = 0; k < 2; ++k)
        out[k] =
            std::max(std::min(a.mv[k], b.mv[k]), std::min(std::max(a.mv[k], b.mv[k]), c.mv[k]));
}

// The P-skip vector is zero on the top row or left column, or when A or B is inter with a zero
// vector; otherwise it is the median prediction.
void CStreamWriter::skipMv(int mbx, int mby, int out[2]) const
{
    if (mbx == 0 || mby == 0) {
        out[0] = out[1] = 0;
        return;
    }
    const MbState& a = m_mbs[static_cast<size_t>(mby * m_cfg.widthMbs + mbx - 1)];
    const MbState& b = m_mbs[static_cast<size_t>((mby - 1) * m_cfg.widthMbs + mbx)];
    if ((!a.intra && a.mv[0] == 0 && a.mv[1] == 0) || (!b.intra && b.mv[0] == 0 && b.mv[1] == 0)) {
        out[0] = out[1] = 0;
        return;
    }
    predictMv(mbx, mby, out);
}

// nC comes from the nonzero counts of the blocks to the left and above, in this macroblock or a
// neighbour. Both present give their rounded mean, one gives its own count, and none gives 0; for
// example, 3 and 4 give 4.
int CStreamWriter::lumaNc(int mbx, int mby, const MbState& m, int bx, int by) const
{
    int nA = -1, nB = -1;
    if (bx > 0)
        nA = m.nnz[by * 4 + bx - 1];
    else if (mbx > 0)
        nA = m_mbs[static_cast<size_t>(mby * m_cfg.widthMbs + mbx - 1)].nnz[by * 4 + 3];
    if (by > 0)
        nB = m.nnz[(by - 1) * 4 + bx];
    else if (mby > 0)
        nB = m_mbs[static_cast<size_t>((mby - 1) * m_cfg.widthMbs + mbx)].nnz[12 + bx];
    if (nA >= 0 && nB >= 0)
        return (nA + nB + 1) >> 1;
    return nA >= 0 ? nA : (nB >= 0 ? nB : 0);
}

// Same rule for the 2x2 chroma AC blocks of component c, which are indexed by by*2+bx.
int CStreamWriter::chromaNc(int mbx, int mby, const MbState& m, int c, int bx, int by) const
{
    int nA = -1, nB = -1;
    if (bx > 0)
        nA = m.nnzC[c][by * 2];
    else if (mbx > 0)
        nA = m_mbs[static_cast<size_t>(mby * m_cfg.widthMbs + mbx - 1)].nnzC[c][by * 2 + 1];
    if (by > 0)
        nB = m.nnzC[c][bx];
    else if (mby > 0)
        nB = m_mbs[static_cast<size_t>((mby - 1) * m_cfg.widthMbs + mbx)].nnzC[c][2 + bx];
    if (nA >= 0 && nB >= 0)
        return (nA + nB + 1) >> 1;
    return nA >= 0 ? nA : (nB >= 0 ? nB : 0);
}

// Collects nonzero levels from the highest scan position down. It writes coeff_token, trailing-one
// signs, levels, total_zeros and run_before, and returns the nonzero count for later nC contexts.
// A negative nC selects the chroma DC token table.
int CStreamWriter::writeBlock(CBitWriter& bw, const int* coeff, int maxNumCoeff, int nC)
{
    int level[16], pos[16];
    int total = 0;
    for (int k = maxNumCoeff - 1; k >= 0; --k) {
        if (coeff[k] != 0) {
            level[total] = coeff[k];
            pos[total] = k;
            ++total;
        }
    }
    int ones = 0;
    // At most three ±1 values at the high-frequency end count as trailing ones.
    while (ones < total && ones < 3 && std::abs(level[ones]) == 1)
        ++ones;
    const int sym = total * 4 + ones;
    if (nC < 0) {
        bw.bits(kChromaDcCoeffTokenBits[sym], kChromaDcCoeffTokenLen[sym]);
    } else {
        // nC ranges 0-1, 2-3, 4-7 and 8 and up select the four token tables.
        const int cls = nC < 2 ? 0 : (nC < 4 ? 1 : (nC < 8 ? 2 : 3));
        bw.bits(kCoeffTokenBits[cls][sym], kCoeffTokenLen[cls][sym]);
    }
    if (total == 0)
        return 0;
    for (int i = 0; i < ones; ++i)
        bw.bit(level[i] < 0 ? 1 : 0);
    // suffixLength starts at 1 when there are more than 10 coefficients and fewer than 3 trailing
    // ones.
    int suffixLength = (total > 10 && ones < 3) ? 1 : 0;
    for (int i = ones; i < total; ++i) {
        // levelCode maps 1 to 0, -1 to 1, 2 to 2 and -2 to 3. After fewer than three trailing
        // ones, the first level can't be ±1, so 2 is subtracted; level 2 there gives code 0.
        int levelCode = level[i] > 0 ? 2 * level[i] - 2 : -2 * level[i] - 1;
        if (i == ones && ones < 3)
            levelCode -= 2;
        if (suffixLength == 0) {
            // With suffixLength 0, codes below 14 are a unary prefix alone. Codes 14-29 use prefix
            // 14 with a 4-bit suffix, and larger codes use prefix 15 with a 12-bit suffix.
            if (levelCode < 14) {
                bw.bits(1, levelCode + 1);
            } else if (levelCode < 30) {
                bw.bits(1, 15);
                bw.bits(static_cast<uint32_t>(levelCode - 14), 4);
            } else {
                bw.bits(1, 16);
                bw.bits(static_cast<uint32_t>(levelCode - 30), 12);
            }
        } else if (levelCode < (15 << suffixLength)) {
            bw.bits(1, (levelCode >> suffixLength) + 1);
            bw.bits(static_cast<uint32_t>(levelCode & ((1 << suffixLength) - 1)), suffixLength);
        } else {
            bw.bits(1, 16);
            bw.bits(static_cast<uint32_t>(levelCode - (15 << suffixLength)), 12);
        }
        if (suffixLength == 0)
            suffixLength = 1;
        // suffixLength grows by one after a level above 3 << (suffixLength-1), up to a limit of 6.
        if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }
    // zerosLeft counts the zeros below the highest nonzero position; total_zeros is written only
    // when the block isn't full.
    int zerosLeft = pos[0] + 1 - total;
    if (total < maxNumCoeff) {
        if (maxNumCoeff == 4)
            bw.bits(kChromaDcTotalZerosBits[total - 1][zerosLeft],
                    kChromaDcTotalZerosLen[total - 1][zerosLeft]);
        else
            bw.bits(kTotalZerosBits[total - 1][zerosLeft], kTotalZerosLen[total - 1][zerosLeft]);
    }
    // run_before is written for every coefficient but the last, and stops once no zeros remain;
    // seven or more zeros left share one table row.
    for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
        const int run = pos[i] - pos[i + 1] - 1;
        const int t = std::min(zerosLeft, 7) - 1;
        bw.bits(kRunBeforeBits[t][run], kRunBeforeLen[t][run]);
        zerosLeft -= run;
    }
    return total;
}

// Dequantises the candidates as a decoder would, then checks the Intra16x16 DC Hadamard, every 4x4
// inverse transform and the chroma DC transform against kLimit.
bool CStreamWriter::residualFits(bool intra16, const int dc[16], const int ac[16][16],
                                 const int cdc[2][4], const int cac[2][4][16]) const
{
    const int qp = m_qp, qpc = m_qpc;
    int64_t dcY[16] = {};
    if (intra16) {
        int64_t c[16], f[16];
        for (int k = 0; k < 16; ++k)
            c[kZigzag[k]] = dc[k];
        for (int i = 0; i < 4; ++i) {
            const int64_t* r = c + 4 * i;
            const int64_t s0 = r[0] + r[1], s1 = r[0] - r[1], s2 = r[2] + r[3], s3 = r[2] - r[3];
            f[4 * i] = s0 + s2;
            f[4 * i + 1] = s0 - s2;
            f[4 * i + 2] = s1 - s3;
            f[4 * i + 3] = s1 + s3;
        }
        for (int j = 0; j < 4; ++j) {
            const int64_t s0 = f[j] + f[4 + j], s1 = f[j] - f[4 + j];
            const int64_t s2 = f[8 + j] + f[12 + j], s3 = f[8 + j] - f[12 + j];
            const int64_t g[4] = {s0 + s2, s0 - s2, s1 - s3, s1 + s3};
            for (int i = 0; i < 4; ++i) {
                const int64_t v = g[i] * 16 * kLevelScale[qp % 6][0];
                // At qp 36 and above the DC scale is a left shift by qp/6-6; below that it is a
                // rounded right shift. For qp 24 it shifts right by 2 after adding 2.
                dcY[4 * i + j] = qp >= 36 ? v * (int64_t{1} << (qp / 6 - 6))
                                          : (v + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                if (!fits(dcY[4 * i + j]) || !fits(g[i]))
                    return false;
            }
        }
    }
    for (int blk = 0; blk < 16; ++blk) {
        const int q = blk >> 2, sub = blk & 3;
        // Maps a block index in quadrant order to its raster position in the 4x4 DC grid. For blk
        // 6 (quadrant 1, sub 2), the position is row 1, column 2, so r is 6.
        const int r = ((q >> 1) * 2 + (sub >> 1)) * 4 + (q & 1) * 2 + (sub & 1);
        int64_t d[16] = {};
        for (int k = intra16 ? 1 : 0; k < 16; ++k)
            d[kZigzag[k]] = static_cast<int64_t>(ac[blk][k]) * levelScale(qp % 6, kZigzag[k]) *
                            (int64_t{1} << (qp / 6));
        if (intra16)
            d[0] = dcY[r];
        if (!transformFits(d))
            return false;
    }
    for (int cc = 0; cc < 2; ++cc) {
        const int* x = cdc[cc];
        const int64_t f[4] = {x[0] + x[1] + x[2] + x[3], x[0] - x[1] + x[2] - x[3],
                              x[0] + x[1] - x[2] - x[3], x[0] - x[1] - x[2] + x[3]};
        for (int b = 0; b < 4; ++b) {
            int64_t d[16] = {};
            // Chroma DC is scaled with qpc and shifted right by 5 after the 2x2 transform.
            d[0] = (f[b] * 16 * kLevelScale[qpc % 6][0] * (int64_t{1} << (qpc / 6))) >> 5;
            for (int k = 1; k < 16; ++k)
                d[kZigzag[k]] = static_cast<int64_t>(cac[cc][b][k]) *
                                levelScale(qpc % 6, kZigzag[k]) * (int64_t{1} << (qpc / 6));
            if (!transformFits(d))
                return false;
        }
    }
    return true;
}

void CStreamWriter::writeResidual(CBitWriter& bw, int mbx, int mby, MbState& m, bool intra16,
                                  int cbpLuma, int cbpChroma)
{
    // All coefficients start at zero. fill codes a block with probability codedPercent, mostly
    // setting 1-4 random positions in its range; a repeated position is overwritten.
    int dc[16] = {}, ac[16][16] = {}, cdc[2][4] = {}, cac[2][4][16] = {};
    auto fill = [&](int* c, int first, int count) {
        if (!chance(m_cfg.codedPercent))
            return;
        const int n = chance(80) ? rnd(1, std::min(4, count)) : rnd(1, count);
        for (int i = 0; i < n; ++i)
            c[rnd(first, first + count - 1)] = randomLevel();
    };
    if (intra16)
        fill(dc, 0, 16);
    for (int blk = 0; blk < 16; ++blk)
        if (cbpLuma & (1 << (blk >> 2)))
            fill(ac[blk], intra16 ? 1 : 0, intra16 ? 15 : 16);
    for (int cc = 0; cc < 2; ++cc) {
        if (cbpChroma >= 1)
            fill(cdc[cc], 0, 4);
        if (cbpChroma == 2)
            for (int b = 0; b < 4; ++b)
                fill(cac[cc][b], 1, 15);
    }
    // Keep every value of the reconstruction within 16 bits, as a valid stream must.
    while (!residualFits(intra16, dc, ac, cdc, cac)) {
        // Halving shrinks every transform value; at worst all coefficients reach zero, which
        // always fits, so the loop ends.
        for (int& v : dc)
            v /= 2;
        for (auto& b : ac)
            for (int& v : b)
                v /= 2;
        for (auto& c : cdc)
            for (int& v : c)
                v /= 2;
        for (auto& c : cac)
            for (auto& b : c)
                for (int& v : b)
                    v /= 2;
    }

    // Counts are reset first because lumaNc reads this macroblock's earlier blocks from m.nnz as
    // they are written.
    std::fill(std::begin(m.nnz), std::end(m.nnz), 0);
    std::fill(&m.nnzC[0][0], &m.nnzC[0][0] + 8, 0);
    // The Intra16x16 DC block takes its nC from block 0's neighbours.
    if (intra16)
        writeBlock(bw, dc, 16, lumaNc(mbx, mby, m, 0, 0));
    for (int blk = 0; blk < 16; ++blk) {
        if (!(cbpLuma & (1 << (blk >> 2))))
            continue;
        const int q = blk >> 2, sub = blk & 3;
        // blk runs in 8x8-quadrant order; bx and by are its raster column and row in 4x4 units.
        const int bx = (q & 1) * 2 + (sub & 1), by = (q >> 1) * 2 + (sub >> 1);
        const int nC = lumaNc(mbx, mby, m, bx, by);
        const int total =
            intra16 ? writeBlock(bw, ac[blk] + 1, 15, nC) : writeBlock(bw, ac[blk], 16, nC);
        m.nnz[by * 4 + bx] = static_cast<uint8_t>(total);
    }
    if (cbpChroma == 0)
        return;
    // Chroma DC for both components is written before any chroma AC, as the syntax orders them.
    for (int cc = 0; cc < 2; ++cc)
        writeBlock(bw, cdc[cc], 4, -1);
    if (cbpChroma != 2)
        return;
    for (int cc = 0; cc < 2; ++cc) {
        for (int b = 0; b < 4; ++b) {
            const int nC = chromaNc(mbx, mby, m, cc, b & 1, b >> 1);
            m.nnzC[cc][b] = static_cast<uint8_t>(writeBlock(bw, cac[cc][b] + 1, 15, nC));
        }
    }
}

void CStreamWriter::writeMacroblock(CBitWriter& bw, int mbx, int mby, bool pSlice)
{
    MbState& m = m_mbs[static_cast<size_t>(mby * m_cfg.widthMbs + mbx)];
    const bool intra = !pSlice || chance(m_cfg.intraPercent);
    if (intra) {
        // Under constrained intra prediction, inter neighbours count as unavailable.
        bool left = mbx > 0, top = mby > 0;
        if (m_constrained) {
            left = left && m_mbs[static_cast<size_t>(mby * m_cfg.widthMbs + mbx - 1)].intra;
            top = top && m_mbs[static_cast<size_t>((mby - 1) * m_cfg.widthMbs + mbx)].intra;
        }
        // DC (luma 2, chroma 0) is always allowed; vertical prediction needs the top neighbour and
        // horizontal needs the left.
        std::vector<int> lumaModes{2}, chromaModes{0};
        if (top) {
            lumaModes.push_back(0);
            chromaModes.push_back(2);
        }
        if (left) {
            lumaModes.push_back(1);
            chromaModes.push_back(1);
        }
        const int pred =
            lumaModes[static_cast<size_t>(rnd(0, static_cast<int>(lumaModes.size()) - 1))];
        const int chromaMode =
            chromaModes[static_cast<size_t>(rnd(0, static_cast<int>(chromaModes.size()) - 1))];
        const int cbpChroma = rnd(0, 2);
        const int cbpLuma = chance(50) ? 15 : 0;
        // mb_type is 1 + mode + 4*cbpChroma, plus 12 when luma is coded, plus 5 in P slices. For
        // mode 1, chroma 2 and coded luma in a P slice: 1+1+8+12+5 = 27.
        const int mbType = 1 + pred + 4 * cbpChroma + (cbpLuma ? 12 : 0) + (pSlice ? 5 : 0);
        bw.ue(static_cast<uint32_t>(mbType));
        bw.ue(static_cast<uint32_t>(chromaMode));
        m.intra = true;
        m.mv[0] = m.mv[1] = 0;
        bw.se(0); // mb_qp_delta
        writeResidual(bw, mbx, mby, m, true, cbpLuma, cbpChroma);
        return;
    }

    int pred[2];
    predictMv(mbx, mby, pred);
    int mv[2];
    const int r = rnd(0, 99);
    const int w = 16 * m_cfg.widthMbs, h = 16 * m_cfg.heightMbs;
    // Whole-sample streams keep every vector a multiple of 4; fractional ones add any quarter.
    const auto frac = [&] { return m_cfg.fractionalMv ? rnd(0, 3) : 0; };
    // offPictureMv percent of vectors point anywhere from 40 samples before to 24 past the picture
    // edge; the macroblock's own position is subtracted to make the vector relative.
    if (r < m_cfg.offPictureMv) {
        mv[0] = 4 * (rnd(-40, w + 24) - 16 * mbx) + frac();
        mv[1] = 4 * (rnd(-40, h + 24) - 16 * mby) + frac();
    } else if (r < 40) {
        mv[0] = pred[0];
        mv[1] = pred[1];
    } else if (r < 70) {
        mv[0] = pred[0] + 4 * rnd(-6, 6) + frac();
        mv[1] = pred[1] + 4 * rnd(-6, 6) + frac();
    } else if (r < 80) {
        mv[0] = frac();
        mv[1] = frac();
    } else {
        mv[0] = 4 * rnd(-32, 32) + frac();
        mv[1] = 4 * rnd(-32, 32) + frac();
    }
    bw.ue(0); // P_L0_16x16
    bw.se(mv[0] - pred[0]);
    bw.se(mv[1] - pred[1]);
    m.intra = false;
    m.mv[0] = mv[0];
    m.mv[1] = mv[1];
    countMotion(mbx, mby, mv);
    int cbpLuma = 0;
    for (int q = 0; q < 4; ++q)
        if (chance(m_cfg.codedPercent))
            cbpLuma |= 1 << q;
    const int cbpChroma = chance(m_cfg.codedPercent) ? rnd(1, 2) : 0;
    const int cbp = cbpLuma | (cbpChroma << 4);
    // The coded value is cbp's index in kInterCbp, found by linear search.
    int code = 0;
    while (kInterCbp[code] != cbp)
        ++code;
    bw.ue(static_cast<uint32_t>(code));
    // With no coded blocks, no mb_qp_delta or residual follows, and the counts drop to zero for
    // later neighbours' nC.
    if (cbp == 0) {
        std::fill(std::begin(m.nnz), std::end(m.nnz), 0);
        std::fill(&m.nnzC[0][0], &m.nnzC[0][0] + 8, 0);
        return;
    }
    bw.se(0); // mb_qp_delta
    writeResidual(bw, mbx, mby, m, false, cbpLuma, cbpChroma);
}

// Each unit gets a 4-byte start code and its header byte.
std::vector<uint8_t> CStreamWriter::annexB(const Picture& picture)
{
    std::vector<uint8_t> out;
    for (const Unit& u : picture.units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.push_back(static_cast<uint8_t>((u.refIdc << 5) | u.type));
        int zeros = 0;
        for (uint8_t b : u.rbsp) {
            // After two zeros, a byte of 0-3 gets a 03 inserted before it, so 00 00 01 becomes 00
            // 00 03 01.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
    }
    return out;
}

// Splits at 3-byte start codes, skipping bytes before the first one; the extra zero of a 4-byte
// start code is trimmed as a trailing zero. With removeEmulation, each 03 after two zeros is
// dropped.
std::vector<Unit> splitAnnexB(const uint8_t* data, size_t size, bool removeEmulation)
{
    std::vector<Unit> units;
    size_t i = 0;
    auto startCodeAt = [&](size_t k) {
        return k + 3 <= size && data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1;
    };
    while (i < size && !startCodeAt(i))
        ++i;
    while (i < size) {
        i += 3;
        size_t end = i;
        while (end < size && !startCodeAt(end))
            ++end;
        size_t stop = end;
        while (stop > i && data[stop - 1] == 0)
            --stop; // trailing zeros belong to the next start code
        // Empty units between adjacent start codes are dropped.
        if (stop > i) {
            Unit u;
            u.refIdc = (data[i] >> 5) & 3;
            u.type = data[i] & 31;
            int zeros = 0;
            for (size_t k = i + 1; k < stop; ++k) {
                if (removeEmulation && zeros >= 2 && data[k] == 3) {
                    zeros = 0;
                    continue;
                }
                u.rbsp.push_back(data[k]);
                zeros = data[k] == 0 ? zeros + 1 : 0;
            }
            units.push_back(std::move(u));
        }
        i = end;
    }
    return units;
}

// Parameter sets attach to the next slice and each slice closes a picture; other unit types, and
// units after the last slice, are discarded.
std::vector<Picture> splitPictures(const uint8_t* data, size_t size)
{
    std::vector<Picture> pictures;
    Picture pic;
    for (Unit& u : splitAnnexB(data, size, true)) {
        if (u.type != 1 && u.type != 5 && u.type != 7 && u.type != 8)
            continue;
        const bool slice = u.type == 1 || u.type == 5;
        pic.idr = u.type == 5;
        pic.units.push_back(std::move(u));
        if (slice) {
            pictures.push_back(std::move(pic));
            pic = Picture{};
        }
    }
    return pictures;
}

} // namespace h264gen
