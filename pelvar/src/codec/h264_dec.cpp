#include "h264_dec.h"

#include "h264_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace h264tab;

// Capacity of the macroblock info array: one entry per macroblock of the largest picture.
constexpr int kMaxMbs = H264_MAX_MBS_X * H264_MAX_MBS_Y;
// Planes are laid out at the maximum width whatever the picture's width, so every offset below
// uses these fixed strides. Chroma is half width (4:2:0).
constexpr int kStrideY = H264_MAX_WIDTH;
constexpr int kStrideC = H264_MAX_WIDTH / 2;

// Bits of st.pps_flags, set from the picture parameter set and tested while each slice header is
// parsed.
enum PpsFlag {
    kPocBottomPresent = 1,
    kRedundantPicCnt = 2,
    kWeightedPred = 4,
};

// ---------------------------------------------------------------------------------------------
// Bit reader over one unit. Bytes beyond the unit read as zeros; the position keeps counting so a
// slice that runs past its end can be refused.
struct BitReader
{
    const uint8_t* data = nullptr;
    size_t size = 0; // bytes
    size_t pos = 0;  // bits

    // A null payload reads as an empty unit: every read returns zeros and overrun() reports the
    // overflow.
    void reset(const uint8_t* d, size_t n)
    {
        data = d;
        size = d ? n : 0;
        pos = 0;
    }

    // True once reads have gone past the unit's last bit. Reads there still succeed with zero
    // bits, so decodeSlice checks this after each macroblock and after the slice.
    bool overrun() const { return pos > size * 8; }

    // The next 32 bits, most significant first.
    uint32_t peek32() const
    {
        const size_t byte = pos >> 3;
        uint64_t v = 0;
        // Eight bytes cover the 32 bits wanted plus up to 7 bits of offset into the first byte.
        // Near the end of the unit the bytes are assembled one by one, with zeros for bytes past
        // the end.
        if (byte + 8 <= size) {
            std::memcpy(&v, data + byte, 8);
            v = __builtin_bswap64(v);
        } else {
            for (size_t i = 0; i < 8; ++i)
                v = (v << 8) | (byte + i < size ? data[byte + i] : 0u);
        }
        // Drops the bits already read from the first byte and keeps the next 32. At pos 13, byte
        // is 1 and the shift of 5 leaves bits 13 to 44 of the unit in the top half.
        return static_cast<uint32_t>((v << (pos & 7)) >> 32);
    }

    void skip(int n) { pos += static_cast<size_t>(n); }

    uint32_t bits(int n) // 0 to 32 bits
    {
        // n of 0 returns at once because shifting a 32-bit value right by 32 is undefined.
        if (n == 0)
            return 0;
        const uint32_t v = peek32() >> (32 - n);
        pos += static_cast<size_t>(n);
        return v;
    }

    uint32_t bit() { return bits(1); }

    // ue(v); false for a code longer than 32 bits (or data made of zeros).
    bool ue(uint32_t& out)
    {
        // Exp-Golomb: lz leading zeros, a 1, then lz info bits; the value is 2^lz - 1 + info.
        const uint32_t w = peek32();
        if (w == 0) {
            pos += 32;
            return false;
        }
        const int lz = __builtin_clz(w);
        // When the whole code fits in the 32 peeked bits (2 * lz + 1 is at most 31), its value is
        // the top 2 * lz + 1 bits minus one. For 00111, lz is 2 and the top five bits are 7, so
        // the value is 6.
        if (lz < 16) {
            const uint32_t v = w >> (31 - 2 * lz);
            pos += static_cast<size_t>(2 * lz + 1);
            out = v - 1;
            return true;
        }
        // A longer code first skips its zeros and the 1, then reads the lz info bits through a
        // second peek.
        pos += static_cast<size_t>(lz + 1);
        const uint32_t rest = bits(lz);
        out = ((1u << lz) - 1u) + rest;
        return true;
    }

    bool se(int32_t& out)
    {
        uint32_t k;
        if (!ue(k))
            return false;
        // Maps codeNum k to 1, -1, 2, -2 and so on: k 1 gives 1, k 2 gives -1, k 3 gives 2.
        const int64_t v =
            (k & 1) ? (static_cast<int64_t>(k) + 1) / 2 : -static_cast<int64_t>(k / 2);
        out = static_cast<int32_t>(v);
        return true;
    }

    // more_rbsp_data(): any bit but the stop bit before the end of the unit.
    bool moreRbspData() const
    {
        // Trailing zero bytes are passed over first, so the last non-zero byte holds the stop bit
        // as its lowest set bit.
        size_t last = size;
        while (last > 0 && data[last - 1] == 0)
            --last;
        if (last == 0)
            return false;
        const uint8_t b = data[last - 1];
        // If the last non-zero byte is 0x80 at index 9, the stop bit is bit 72, the first bit of
        // that byte. Any read position below it still has payload.
        const size_t stopBit = (last - 1) * 8 + (7 - static_cast<size_t>(__builtin_ctz(b)));
        return pos < stopBit;
    }
};

// ---------------------------------------------------------------------------------------------
// CAVLC lookup tables: a first level indexed by the next 8 bits; longer codes go through a second
// level indexed by the bits after those.
struct VlcEntry
{
    int16_t symbol; // leaf: the symbol; link: offset of the sub-table
    int8_t length;  // leaf: code length (> 0); link: -(sub-table bits); 0: no code
};

// Two-level decoding table for one prefix code. The first level covers every 8-bit prefix; a code
// of up to 8 bits fills every root entry that starts with it.
struct Vlc
{
    static constexpr int kRootBits = 8;
    std::vector<VlcEntry> table;

    // Symbol s is the array index, and a length of 0 means the symbol has no code. Returns false
    // when two codes land on the same entry, which is how a table that is not prefix-free shows
    // up.
    bool build(const uint8_t* lens, const uint8_t* codes, int count)
    {
        table.assign(1u << kRootBits, VlcEntry{0, 0});
        // Sub-tables sized for the longest code under each root prefix.
        std::vector<int> subBits(1u << kRootBits, 0);
        // First pass: for each 8-bit prefix, the extra bits its longest code needs. The 10-bit
        // code 1100110101 has prefix 205 and needs 2 more bits.
        for (int s = 0; s < count; ++s) {
            if (lens[s] > kRootBits) {
                const int prefix = codes[s] >> (lens[s] - kRootBits);
                subBits[prefix] = std::max(subBits[prefix], lens[s] - kRootBits);
            }
        }
        // Second pass: appends one sub-table of 2^subBits entries per long prefix. The root entry
        // becomes a link holding the sub-table's offset in its 16-bit symbol field and its width
        // as a negative length.
        for (int p = 0; p < (1 << kRootBits); ++p) {
            if (subBits[p] > 0) {
                table[p] =
                    VlcEntry{static_cast<int16_t>(table.size()), static_cast<int8_t>(-subBits[p])};
                table.resize(table.size() + (1u << subBits[p]), VlcEntry{0, 0});
            }
        }
        for (int s = 0; s < count; ++s) {
            const int len = lens[s];
            if (len == 0)
                continue;
            const uint32_t code = codes[s];
            if (len <= kRootBits) {
                const int shift = kRootBits - len;
                // A code of len bits, with len up to 8, fills 2^(8 - len) root entries. The 6-bit
                // code 101101 fills entries 180 to 183.
                for (uint32_t k = 0; k < (1u << shift); ++k) {
                    VlcEntry& e = table[(code << shift) | k];
                    if (e.length != 0)
                        return false; // not prefix-free
                    e = VlcEntry{static_cast<int16_t>(s), static_cast<int8_t>(len)};
                }
            } else {
                // A longer code lands in its prefix's sub-table. When that sub-table is wider than
                // the code's remaining bits, the code fills 2^(sb - rest) entries in the same way.
                const int prefix = static_cast<int>(code >> (len - kRootBits));
                const int sb = -table[prefix].length;
                const int rest = len - kRootBits;
                const uint32_t low = code & ((1u << rest) - 1);
                const int shift = sb - rest;
                for (uint32_t k = 0; k < (1u << shift); ++k) {
                    VlcEntry& e = table[table[prefix].symbol + ((low << shift) | k)];
                    if (e.length != 0)
                        return false;
                    e = VlcEntry{static_cast<int16_t>(s), static_cast<int8_t>(len)};
                }
            }
        }
        return true;
    }

    // The symbol, or -1 for a code not in the table.
    int read(BitReader& br) const
    {
        // Looks up the next 8 bits. A leaf consumes its code length; a link indexes its sub-table
        // with the sb bits that follow the 8. Bits are consumed only on a hit, and entries of
        // length 0 mark bit patterns that start no code.
        const uint32_t w = br.peek32();
        const VlcEntry& e = table[w >> (32 - kRootBits)];
        if (e.length > 0) {
            br.skip(e.length);
            return e.symbol;
        }
        if (e.length == 0)
            return -1;
        const int sb = -e.length;
        const VlcEntry& f = table[e.symbol + ((w << kRootBits) >> (32 - sb))];
        if (f.length <= 0)
            return -1;
        br.skip(f.length);
        return f.symbol;
    }
};

// All CAVLC tables, built once by h264_Init_Tables: coeff_token by nC range, the chroma DC
// coeff_token, total_zeros by total_coeff, chroma DC total_zeros, and run_before by the zeros
// left.
struct Tables
{
    Vlc coeffToken[4];
    Vlc chromaDcCoeffToken;
    Vlc totalZeros[15];
    Vlc chromaDcTotalZeros[3];
    Vlc runBefore[7];
};

// ---------------------------------------------------------------------------------------------
enum MbKind : uint8_t { kMbInter = 0, kMbIntra = 1 };

// What neighbours and the deblocking filter need of a decoded macroblock.
struct MbInfo
{
    // kMbIntra or kMbInter. Read by motion vector prediction, by constrained intra prediction and
    // by the deblocking strength.
    uint8_t kind;
    int32_t mv[2];      // quarter samples
    uint8_t nnz[16];    // luma total_coeff by 4x4 block, raster order within the macroblock
    uint8_t nnzC[2][4]; // chroma AC total_coeff by 4x4 block
};

// The fields of a sequence parameter set that this decoder keeps; ok is false after a set it
// refused.
struct Sps
{
    bool ok = false;
    int widthMbs = 0, heightMbs = 0;
    int log2MaxFrameNum = 0, log2MaxPocLsb = 0;
};

// The fields of a picture parameter set that this decoder keeps. qp is the picture's initial QP
// (26 plus the coded offset), and numRefIdxDefault is the list 0 default.
struct Pps
{
    bool ok = false;
    int qp = 26;
    int chromaQpOffset = 0;
    int deblockControl = 0;
    int constrainedIntra = 0;
    int flags = 0;
    int numRefIdxDefault = 1;
};

// The process-wide workspace; used only under the decoder lock.
struct Workspace
{
    // Built by h264_Init_Tables and kept until h264_Free_Tables; h264_Decode refuses to run while
    // it is null.
    Tables* tables = nullptr;
    bool simd = true; // the deblocking filter's vector form, where the processor has one
    Sps sps;
    Pps pps;
    h264_dec_t st; // the instance state of the running call
    BitReader br;

    // Per picture.
    int widthMbs = 0, heightMbs = 0, width = 0, height = 0;
    // The slice's QP and the chroma QP mapped from it. One pair serves the whole picture, since
    // mb_qp_delta must be 0.
    int qp = 0, qpc = 0;
    bool deblock = true;
    int alphaOffset = 0, betaOffset = 0;
    bool constrainedIntra = false;
    bool pSlice = false;
    uint8_t* dst[3] = {};
    // Planes of the picture being decoded and of the reference it predicts from; both use the
    // fixed strides.
    const uint8_t* refPlane[3] = {};

    // Indexed by mby * widthMbs + mbx. Every entry before the current macroblock belongs to this
    // picture, because the one slice runs in raster order from macroblock 0; the neighbour lookups
    // rely on this.
    MbInfo mbs[kMaxMbs];

    // Per macroblock.
    int32_t coef[16][16]; // luma 4x4 blocks (raster index of the block), raster coefficients
    int32_t coefC[2][4][16];
    // dcY holds the intra 16x16 DC values after the Hadamard transform and scaling, by block
    // raster index; dcC holds the chroma DC values by plane and block.
    int32_t dcY[16];
    int32_t dcC[2][4];
};

// The single workspace. Everything a decode call touches, other than the instance and the
// pictures, lives here.
Workspace g_ws;

inline uint8_t clip1(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// ---------------------------------------------------------------------------------------------
// Parameter sets.

bool highProfile(int profile)
{
    // profile_idc values whose sequence parameter sets carry the chroma format, bit depth,
    // transform bypass and scaling matrix fields ahead of log2_max_frame_num.
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// Parses a sequence parameter set into sps and, on success, writes the picture size and field
// widths into st. Anything outside the subset leaves sps.ok false and st untouched.
void parseSps(BitReader& br, Sps& sps, h264_dec_t& st)
{
    sps.ok = false;
    uint32_t v;
    // profile_idc, then the constraint flags and level_idc, which are skipped. The first ue is
    // seq_parameter_set_id, read and ignored.
    const int profile = static_cast<int>(br.bits(8));
    br.skip(16); // constraint flags, level
    if (!br.ue(v))
        return;
    if (highProfile(profile)) {
        uint32_t chroma, depthY, depthC;
        // Accepts only 4:2:0 (chroma_format_idc 1) at 8 bits per sample, without transform bypass
        // and without scaling matrices.
        if (!br.ue(chroma) || chroma != 1)
            return;
        if (!br.ue(depthY) || !br.ue(depthC) || depthY != 0 || depthC != 0)
            return;
        if (br.bit())
            return; // lossless macroblocks (transform bypass)
        if (br.bit())
            return; // scaling matrices
    }
    uint32_t log2Frame, pocType, log2Poc = 0, refFrames, wMbs, hMbs;
    // Capping log2_max_frame_num_minus4 at 12 keeps frame_num at most 16 bits wide.
    if (!br.ue(log2Frame) || log2Frame > 12)
        return;
    // Type 2 has no fields at all and decodes like type 0 when output order is decode order.
    if (!br.ue(pocType) || (pocType != 0 && pocType != 2))
        return;
    if (pocType == 0 && (!br.ue(log2Poc) || log2Poc > 12))
        return;
    // max_num_ref_frames is read past; the decoder keeps one reference whatever it says.
    if (!br.ue(refFrames))
        return;
    br.skip(1); // gaps_in_frame_num_value_allowed_flag
    if (!br.ue(wMbs) || !br.ue(hMbs))
        return;
    // Only frame-coded sequences without cropping are accepted, so the picture is exactly the
    // macroblock grid.
    const int frameMbsOnly = static_cast<int>(br.bit());
    br.skip(1); // direct_8x8_inference_flag
    const int cropping = static_cast<int>(br.bit());
    if (!frameMbsOnly || cropping)
        return;
    // Each dimension is capped at 1000 before the +1. decodeSlice later compares the resulting
    // size with H264_MAX_WIDTH and H264_MAX_HEIGHT.
    sps.widthMbs = static_cast<int>(std::min<uint32_t>(wMbs, 1000)) + 1;
    sps.heightMbs = static_cast<int>(std::min<uint32_t>(hMbs, 1000)) + 1;
    sps.log2MaxFrameNum = static_cast<int>(log2Frame) + 4;
    sps.log2MaxPocLsb = pocType == 0 ? static_cast<int>(log2Poc) + 4 : 0;
    sps.ok = true;
    // Picture size in samples: 120 x 68 macroblocks give 1920 x 1088.
    st.width = 16 * sps.widthMbs;
    st.height = 16 * sps.heightMbs;
    st.log2_max_frame_num = sps.log2MaxFrameNum;
    st.log2_max_poc_lsb = sps.log2MaxPocLsb;
}

// Parses a picture parameter set into pps. It accepts only CAVLC, one slice group, an initial QP
// of 0 to 51 and a chroma offset of -12 to 12.
void parsePps(BitReader& br, Pps& pps)
{
    pps.ok = false;
    uint32_t v, refL0, refL1;
    int32_t qp, qs, cqp;
    // pic_parameter_set_id and seq_parameter_set_id, both ignored: only the latest set of each
    // kind is kept.
    if (!br.ue(v) || !br.ue(v))
        return;
    const int cabac = static_cast<int>(br.bit());
    const int pocBottom = static_cast<int>(br.bit());
    if (!br.ue(v) || v != 0) // slice groups
        return;
    if (!br.ue(refL0) || !br.ue(refL1))
        return;
    const int weighted = static_cast<int>(br.bit());
    br.skip(2); // weighted_bipred_idc
    // pic_init_qp_minus26, pic_init_qs_minus26 (unused) and chroma_qp_index_offset.
    if (!br.se(qp) || !br.se(qs) || !br.se(cqp))
        return;
    const int deblockControl = static_cast<int>(br.bit());
    const int constrainedIntra = static_cast<int>(br.bit());
    const int redundant = static_cast<int>(br.bit());
    // Every field up to redundant_pic_cnt_present is read before the checks, so moreRbspData below
    // tests the position after them.
    if (cabac || qp < -26 || qp > 25 || cqp < -12 || cqp > 12)
        return;
    if (br.moreRbspData()) {
        // The fields of the high profiles: the subset has no 8x8 transform, no scaling matrices
        // and one chroma offset for both planes.
        int32_t secondCqp;
        if (br.bit() || br.bit() || !br.se(secondCqp) || secondCqp != cqp)
            return;
    }
    // pic_init_qp_minus26 of -4 gives 22.
    pps.qp = 26 + qp;
    pps.chromaQpOffset = cqp;
    pps.deblockControl = deblockControl;
    pps.constrainedIntra = constrainedIntra;
    pps.flags = (pocBottom ? kPocBottomPresent : 0) | (redundant ? kRedundantPicCnt : 0) |
                (weighted ? kWeightedPred : 0);
    // num_ref_idx_l0_default_active is capped so the +1 cannot overflow. A P slice still needs the
    // active count to come out at 1.
    pps.numRefIdxDefault = static_cast<int>(std::min<uint32_t>(refL0, 64)) + 1;
    pps.ok = true;
}

// ---------------------------------------------------------------------------------------------
// CAVLC residual block. Writes maxNumCoeff levels starting at coeff[startIdx] in scan order
// (zeros included) and returns total_coeff, or -1 for a code the subset cannot take.
int residualBlock(BitReader& br, int nC, int startIdx, int maxNumCoeff, int32_t* coeff)
{
    const Tables& t = *g_ws.tables;
    int token;
    // nC selects the coeff_token table: 0-1, 2-3, 4-7 and 8-16 pick tables 0 to 3. nC -1 marks
    // chroma DC, which has a table of its own.
    if (nC < 0)
        token = t.chromaDcCoeffToken.read(br);
    else if (nC > 16)
        return -1;
    else
        token = t.coeffToken[nC < 2 ? 0 : (nC < 4 ? 1 : (nC < 8 ? 2 : 3))].read(br);
    if (token < 0)
        return -1;
    // The symbol packs total_coeff * 4 + trailing ones. Symbol 13 is 3 coefficients, one of them a
    // trailing one.
    const int total = token >> 2;
    const int ones = token & 3;
    // The block is zeroed first, so the levels and runs need only place the non-zero coefficients.
    // An empty block returns with its zeros written.
    for (int i = 0; i < maxNumCoeff; ++i)
        coeff[startIdx + i] = 0;
    if (total == 0)
        return 0;
    // A count above the block's size, such as 16 in a 15-coefficient AC block, is refused.
    if (total > maxNumCoeff)
        return -1;

    int level[16];
    // suffixLength starts at 1 when there are more than 10 coefficients and fewer than 3 trailing
    // ones; otherwise it starts at 0.
    int suffixLength = (total > 10 && ones < 3) ? 1 : 0;
    for (int i = 0; i < total; ++i) {
        // Each trailing one is a single sign bit, where 1 means -1.
        if (i < ones) {
            level[i] = br.bit() ? -1 : 1;
            continue;
        }
        const uint32_t w = br.peek32();
        if (w == 0)
            return -1;
        // level_prefix is the number of leading zeros before a 1. A prefix above 15 is refused, so
        // the extended forms that larger prefixes need never come up.
        const int prefix = __builtin_clz(w);
        br.skip(prefix + 1);
        if (prefix > 15)
            return -1;
        int levelCode = std::min(15, prefix) << suffixLength;
        if (suffixLength > 0 || prefix >= 14) {
            // level_suffix width: 4 bits for prefix 14 with suffixLength 0, prefix - 3 (12) for
            // prefix 15, and suffixLength otherwise. With suffixLength 0 and a prefix below 14
            // there is no suffix.
            const int size = (prefix == 14 && suffixLength == 0)
                                 ? 4
                                 : (prefix >= 15 ? prefix - 3 : suffixLength);
            levelCode += static_cast<int>(br.bits(size));
        }
        // With suffixLength 0, the codes of prefix 15 start 15 above those of prefix 14.
        if (prefix >= 15 && suffixLength == 0)
            levelCode += 15;
        // With fewer than 3 trailing ones, the first other level cannot be +1 or -1, so its code
        // is shifted by 2. Prefix 2 with suffixLength 0 gives levelCode 4 and level 3.
        if (i == ones && ones < 3)
            levelCode += 2;
        // Even codes are positive and odd codes negative: 0 gives 1, 1 gives -1, 2 gives 2.
        level[i] = (levelCode % 2 == 0) ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
        if (suffixLength == 0)
            suffixLength = 1;
        // After a level larger than 3 << (suffixLength - 1), the suffix grows by one bit, up to 6.
        // With suffixLength 1, a level of 4 moves it to 2.
        if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6)
            ++suffixLength;
    }

    int totalZeros = 0;
    // total_zeros is absent when every position holds a coefficient. The 4-coefficient chroma DC
    // block has its own tables, indexed like the others by total_coeff - 1.
    if (total < maxNumCoeff) {
        totalZeros = maxNumCoeff == 4 ? t.chromaDcTotalZeros[total - 1].read(br)
                                      : t.totalZeros[total - 1].read(br);
        if (totalZeros < 0 || totalZeros > maxNumCoeff - total)
            return -1;
    }
    int run[16];
    int zerosLeft = totalZeros;
    for (int i = 0; i < total - 1; ++i) {
        if (zerosLeft > 0) {
            // run_before tables by zeros left: 1 to 6 pick tables 0 to 5, and 7 or more pick table
            // 6. A run larger than the zeros left is refused.
            const int r = t.runBefore[std::min(zerosLeft, 7) - 1].read(br);
            if (r < 0 || r > zerosLeft)
                return -1;
            run[i] = r;
            zerosLeft -= r;
        } else {
            run[i] = 0;
        }
    }
    // The last level, the lowest in frequency, takes whatever zeros remain.
    run[total - 1] = zerosLeft;
    int coeffNum = -1;
    // Levels are stored from the highest frequency down, so placement runs from the end of the
    // list. With two levels, totalZeros 1 and a first run of 1, level[1] goes to index 0 and
    // level[0] to index 2. coeffNum stays below total + totalZeros, which is at most maxNumCoeff.
    for (int i = total - 1; i >= 0; --i) {
        coeffNum += run[i] + 1;
        coeff[startIdx + coeffNum] = level[i];
    }
    return total;
}

// ---------------------------------------------------------------------------------------------
// Reconstruction.

// Inverse 4x4 transform of raster coefficients d, added to the 4x4 prediction at dst.
void idctAdd(const int32_t* d, uint8_t* dst, int stride)
{
    // Rows first, then columns, halving the odd inputs. Each result is rounded by (x + 32) >> 6
    // and added to the prediction with clipping to 0..255.
    int32_t f[16];
    for (int i = 0; i < 4; ++i) {
        const int32_t* r = d + 4 * i;
        const int e0 = r[0] + r[2];
        const int e1 = r[0] - r[2];
        const int e2 = (r[1] >> 1) - r[3];
        const int e3 = r[1] + (r[3] >> 1);
        f[4 * i + 0] = e0 + e3;
        f[4 * i + 1] = e1 + e2;
        f[4 * i + 2] = e1 - e2;
        f[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const int g0 = f[j] + f[8 + j];
        const int g1 = f[j] - f[8 + j];
        const int g2 = (f[4 + j] >> 1) - f[12 + j];
        const int g3 = f[4 + j] + (f[12 + j] >> 1);
        dst[0 * stride + j] = clip1(dst[0 * stride + j] + ((g0 + g3 + 32) >> 6));
        dst[1 * stride + j] = clip1(dst[1 * stride + j] + ((g1 + g2 + 32) >> 6));
        dst[2 * stride + j] = clip1(dst[2 * stride + j] + ((g1 - g2 + 32) >> 6));
        dst[3 * stride + j] = clip1(dst[3 * stride + j] + ((g0 - g3 + 32) >> 6));
    }
}

inline int levelScale(int qpMod6, int rasterPos)
{
    // Scale class by raster position: even row and even column is class 0, odd row and odd column
    // class 1, mixed class 2. Position 5 (row 1, column 1) is class 1.
    const int i = rasterPos >> 2, j = rasterPos & 3;
    const int cls = ((i & 1) == 0 && (j & 1) == 0) ? 0 : (((i & 1) && (j & 1)) ? 1 : 2);
    return kLevelScale[qpMod6][cls];
}

// Coefficients of a valid stream stay within 16 bits; a damaged one is held there so the
// transform cannot overflow.
inline int32_t clampCoef(int64_t v)
{
    return static_cast<int32_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Flat dequantisation of the raster coefficients from index first on.
void dequant(int32_t* c, int qp, int first)
{
    // The 52 x 16 table of scale << (qp / 6) is built on first use. qp 28 uses the qp % 6 = 4 row,
    // shifted left by 4.
    static const auto table = [] {
        struct Scales
        {
            int32_t s[52][16];
        } t{};
        for (int q = 0; q < 52; ++q)
            for (int k = 0; k < 16; ++k)
                t.s[q][k] = levelScale(q % 6, k) << (q / 6);
        return t;
    }();
    const int32_t* scale = table.s[qp];
    // first is 1 for blocks whose DC arrives separately (intra 16x16 luma and chroma); their c[0]
    // is overwritten afterwards.
    for (int k = first; k < 16; ++k)
        if (c[k])
            c[k] = clampCoef(static_cast<int64_t>(c[k]) * scale[k]);
}

// The 16 levels of a block from scan order into raster order. The reordering runs on copies with
// fixed indices: one pass over each buffer rather than a checked access per level.
void unscan(int32_t* raster, const int32_t* scan)
{
    int32_t in[16], out[16];
    std::memcpy(in, scan, sizeof in);
    // kZigzag[k] is the raster position of scan index k.
    for (int k = 0; k < 16; ++k)
        out[kZigzag[k]] = in[k];
    std::memcpy(raster, out, sizeof out);
}

// ---------------------------------------------------------------------------------------------
// Prediction.

struct Neighbours
{
    bool left, top;
};

// Mode 0 copies the row above, mode 1 repeats the left column and mode 2 averages the available
// neighbours. A mode whose neighbours are missing falls back to a flat 128. Mode 3 (plane) is
// refused before this function is called.
void predictLuma16(int mode, uint8_t* dst, Neighbours n)
{
    const int s = kStrideY;
    if (mode == 0 && n.top) {
        for (int y = 0; y < 16; ++y)
            std::memcpy(dst + y * s, dst - s, 16);
        return;
    }
    if (mode == 1 && n.left) {
        for (int y = 0; y < 16; ++y)
            std::memset(dst + y * s, dst[y * s - 1], 16);
        return;
    }
    // With both sides available, DC is (the 32 sums + 16) >> 5. For all 100 above and all 60 left:
    // (1600 + 960 + 16) >> 5 = 80.
    int dc = 128;
    if (mode == 2) {
        int sumT = 0, sumL = 0;
        for (int i = 0; i < 16; ++i) {
            if (n.top)
                sumT += dst[i - s];
            if (n.left)
                sumL += dst[i * s - 1];
        }
        if (n.top && n.left)
            dc = (sumT + sumL + 16) >> 5;
        else if (n.left)
            dc = (sumL + 8) >> 4;
        else if (n.top)
            dc = (sumT + 8) >> 4;
    }
    for (int y = 0; y < 16; ++y)
        std::memset(dst + y * s, dc, 16);
}

// Chroma mode numbering differs from luma: 0 is DC, 1 horizontal, 2 vertical. Mode 3 never arrives
// here, because decodeMacroblock refuses it.
void predictChroma(int mode, uint8_t* dst, Neighbours n)
{
    const int s = kStrideC;
    if (mode == 2 && n.top) {
        for (int y = 0; y < 8; ++y)
            std::memcpy(dst + y * s, dst - s, 8);
        return;
    }
    if (mode == 1 && n.left) {
        for (int y = 0; y < 8; ++y)
            std::memset(dst + y * s, dst[y * s - 1], 8);
        return;
    }
    // Vertical without a row above, or horizontal without a left column, gives flat 128.
    if (mode != 0) {
        for (int y = 0; y < 8; ++y)
            std::memset(dst + y * s, 128, 8);
        return;
    }
    // DC is formed per 4x4 quadrant. The diagonal quadrants use both sides; the upper right
    // quadrant prefers the row above and the lower left the left column.
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
            int sumT = 0, sumL = 0;
            for (int i = 0; i < 4; ++i) {
                if (n.top)
                    sumT += dst[4 * bx + i - s];
                if (n.left)
                    sumL += dst[(4 * by + i) * s - 1];
            }
            int dc = 128;
            if (bx == by) {
                if (n.top && n.left)
                    dc = (sumT + sumL + 4) >> 3;
                else if (n.left)
                    dc = (sumL + 2) >> 2;
                else if (n.top)
                    dc = (sumT + 2) >> 2;
            } else if (bx == 1) { // upper right: the row above first
                if (n.top)
                    dc = (sumT + 2) >> 2;
                else if (n.left)
                    dc = (sumL + 2) >> 2;
            } else { // lower left: the left column first
                if (n.left)
                    dc = (sumL + 2) >> 2;
                else if (n.top)
                    dc = (sumT + 2) >> 2;
            }
            for (int y = 0; y < 4; ++y)
                std::memset(dst + (4 * by + y) * s + 4 * bx, dc, 4);
        }
    }
}

// Motion compensation. The filters run over whole rows of fixed width, on buffers that do not
// overlap (restrict), so the compiler turns them into vector code; blocks that reach past the
// picture's edge are first copied with their edge samples repeated, so the filters never test
// bounds.

constexpr int kTapRows = 16 + 5; // a 16x16 block and the six-tap filter's 2 + 3 samples around it

// The six-tap filter of the half-sample positions, before rounding.
inline int tap6(int a, int b, int c, int d, int e, int f)
{
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Horizontal half samples (b) of 16 rows of 16.
void lumaHalfH(uint8_t* __restrict dst, const uint8_t* __restrict src, int ss)
{
    // src must have 2 samples before and 3 after each row. The sum is rounded by (x + 16) >> 5 and
    // clipped.
    for (int y = 0; y < 16; ++y, dst += 16, src += ss)
        for (int x = 0; x < 16; ++x)
            dst[x] = clip1(
                (tap6(src[x - 2], src[x - 1], src[x], src[x + 1], src[x + 2], src[x + 3]) + 16) >>
                5);
}

// Vertical half samples (h) of 16 rows of 16.
void lumaHalfV(uint8_t* __restrict dst, const uint8_t* __restrict src, int ss)
{
    for (int y = 0; y < 16; ++y, dst += 16, src += ss)
        for (int x = 0; x < 16; ++x)
            dst[x] = clip1((tap6(src[x - 2 * ss], src[x - ss], src[x], src[x + ss], src[x + 2 * ss],
                                 src[x + 3 * ss]) +
                            16) >>
                           5);
}

// Centre half samples (j): the vertical filter over the unrounded horizontal ones.
void lumaHalfC(uint8_t* __restrict dst, const uint8_t* __restrict src, int ss)
{
    // 21 rows of unrounded horizontal results, from 2 rows above the block to 3 below. They fit in
    // 16 bits: a row's sum ranges from -2550 to 255 * 42 = 10710.
    int16_t mid[kTapRows][16];
    src -= 2 * ss;
    for (int y = 0; y < kTapRows; ++y, src += ss)
        for (int x = 0; x < 16; ++x)
            mid[y][x] = static_cast<int16_t>(
                tap6(src[x - 2], src[x - 1], src[x], src[x + 1], src[x + 2], src[x + 3]));
    // The vertical pass rounds once for both passes: (x + 512) >> 10.
    for (int y = 0; y < 16; ++y, dst += 16)
        for (int x = 0; x < 16; ++x)
            dst[x] = clip1((tap6(mid[y][x], mid[y + 1][x], mid[y + 2][x], mid[y + 3][x],
                                 mid[y + 4][x], mid[y + 5][x]) +
                            512) >>
                           10);
}

// dst = (a + b + 1) >> 1 over 16 rows of 16; a has row stride as, b is packed.
void average16(uint8_t* __restrict dst, int ds, const uint8_t* __restrict a, int as,
               const uint8_t* __restrict b)
{
    for (int y = 0; y < 16; ++y, dst += ds, a += as, b += 16)
        for (int x = 0; x < 16; ++x)
            dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
}

void copy16(uint8_t* dst, int ds, const uint8_t* src, int ss)
{
    for (int y = 0; y < 16; ++y, dst += ds, src += ss)
        std::memcpy(dst, src, 16);
}

// The luma of a 16x16 block at quarter-sample position (fx, fy) from src, the whole sample of its
// top-left corner; src must have 2 samples before and 3 after it in both directions.
void mcLuma16(uint8_t* dst, int ds, const uint8_t* src, int ss, int fx, int fy)
{
    alignas(16) uint8_t t0[256], t1[256];
    // Quarter positions average the two nearest whole or half samples. fx 1 averages src with b;
    // fx 3 averages the sample to its right with b.
    if (fx == 0 && fy == 0) {
        copy16(dst, ds, src, ss);
    } else if (fy == 0) { // a, b, c
        lumaHalfH(t0, src, ss);
        if (fx == 2)
            copy16(dst, ds, t0, 16);
        else
            average16(dst, ds, src + (fx == 3 ? 1 : 0), ss, t0);
    } else if (fx == 0) { // d, h, n
        lumaHalfV(t0, src, ss);
        if (fy == 2)
            copy16(dst, ds, t0, 16);
        else
            average16(dst, ds, src + (fy == 3 ? ss : 0), ss, t0);
    } else if (fx == 2) { // f, j, q: the centre with the horizontal half above or below it
        lumaHalfC(t0, src, ss);
        if (fy == 2) {
            copy16(dst, ds, t0, 16);
        } else {
            lumaHalfH(t1, src + (fy == 3 ? ss : 0), ss);
            average16(dst, ds, t1, 16, t0);
        }
    } else if (fy == 2) { // i, k: the centre with the vertical half left or right of it
        lumaHalfC(t0, src, ss);
        lumaHalfV(t1, src + (fx == 3 ? 1 : 0), ss);
        average16(dst, ds, t1, 16, t0);
    } else { // e, g, p, r: the nearest horizontal and vertical halves
        lumaHalfH(t0, src + (fy == 3 ? ss : 0), ss);
        lumaHalfV(t1, src + (fx == 3 ? 1 : 0), ss);
        average16(dst, ds, t1, 16, t0);
    }
}

// The chroma of an 8x8 block at eighth-sample position (fx, fy): the bilinear weights of the
// four samples around it; src must have one sample after it in both directions.
void mcChroma8(uint8_t* __restrict dst, int ds, const uint8_t* __restrict src, int ss, int fx,
               int fy)
{
    // The weights sum to 64. fx 3 and fy 0 give a = 40 and b = 24, so each output is (40 * left +
    // 24 * right + 32) >> 6.
    const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, d = fx * fy;
    // Samples with a weight of 0 are not read: they may lie past the end of the plane.
    if (fx == 0 && fy == 0) {
        for (int y = 0; y < 8; ++y, dst += ds, src += ss)
            std::memcpy(dst, src, 8);
    } else if (fy == 0) {
        for (int y = 0; y < 8; ++y, dst += ds, src += ss)
            for (int x = 0; x < 8; ++x)
                dst[x] = static_cast<uint8_t>((a * src[x] + b * src[x + 1] + 32) >> 6);
    } else if (fx == 0) {
        for (int y = 0; y < 8; ++y, dst += ds, src += ss)
            for (int x = 0; x < 8; ++x)
                dst[x] = static_cast<uint8_t>((a * src[x] + c * src[x + ss] + 32) >> 6);
    } else {
        for (int y = 0; y < 8; ++y, dst += ds, src += ss) {
            const uint8_t* s1 = src + ss;
            for (int x = 0; x < 8; ++x)
                dst[x] = static_cast<uint8_t>(
                    (a * src[x] + b * src[x + 1] + c * s1[x] + d * s1[x + 1] + 32) >> 6);
        }
    }
}

// Copies the w x h samples at (x0, y0) of a plane of pw x ph into out (row stride w), taking
// samples outside the plane from the nearest edge sample.
void fetchClamped(uint8_t* out, int w, int h, const uint8_t* plane, int stride, int pw, int ph,
                  int x0, int y0)
{
    // Row and column indices are clamped separately, so a block far outside the plane becomes the
    // nearest corner or edge sample repeated.
    for (int y = 0; y < h; ++y, out += w) {
        const uint8_t* row = plane + clip3(0, ph - 1, y0 + y) * stride;
        for (int x = 0; x < w; ++x)
            out[x] = row[clip3(0, pw - 1, x0 + x)];
    }
}

// Inter prediction of one macroblock from the reference picture: luma at quarter-sample and
// chroma at eighth-sample precision.
void predictInter(int mbx, int mby, const int32_t mv[2])
{
    Workspace& w = g_ws;
    // Whole-sample offset plus quarter fraction: mv -5 gives -5 >> 2 = -2 and -5 & 3 = 3, that is
    // -2 + 3/4.
    const int x0 = mbx * 16 + (mv[0] >> 2);
    const int y0 = mby * 16 + (mv[1] >> 2);
    const int fx = mv[0] & 3, fy = mv[1] & 3;
    uint8_t* dY = w.dst[0] + mby * 16 * kStrideY + mbx * 16;
    // The six-tap filter reads 2 samples before and 3 after, in the directions with a fraction.
    if (x0 >= (fx ? 2 : 0) && y0 >= (fy ? 2 : 0) && x0 + 16 + (fx ? 3 : 0) <= w.width &&
        y0 + 16 + (fy ? 3 : 0) <= w.height) {
        mcLuma16(dY, kStrideY, w.refPlane[0] + y0 * kStrideY + x0, kStrideY, fx, fy);
    } else {
        // Otherwise a 21 x 21 copy is taken with clamping, starting 2 samples left of and above
        // the block, and src points at (2, 2) inside the copy.
        uint8_t edge[kTapRows * kTapRows];
        fetchClamped(edge, kTapRows, kTapRows, w.refPlane[0], kStrideY, w.width, w.height, x0 - 2,
                     y0 - 2);
        mcLuma16(dY, kStrideY, edge + 2 * kTapRows + 2, kTapRows, fx, fy);
    }
    const int cw = w.width / 2, ch = w.height / 2;
    // Chroma has half the resolution, so the same vector counts eighths of a chroma sample: mv 13
    // gives a whole offset of 1 and a fraction of 5.
    const int cx0 = mbx * 8 + (mv[0] >> 3);
    const int cy0 = mby * 8 + (mv[1] >> 3);
    const int cfx = mv[0] & 7, cfy = mv[1] & 7;
    // One test covers both chroma planes, which share size and position.
    const bool inside =
        cx0 >= 0 && cy0 >= 0 && cx0 + 8 + (cfx ? 1 : 0) <= cw && cy0 + 8 + (cfy ? 1 : 0) <= ch;
    for (int p = 1; p < 3; ++p) {
        uint8_t* d = w.dst[p] + mby * 8 * kStrideC + mbx * 8;
        if (inside) {
            mcChroma8(d, kStrideC, w.refPlane[p] + cy0 * kStrideC + cx0, kStrideC, cfx, cfy);
        } else {
            uint8_t edge[9 * 9];
            fetchClamped(edge, 9, 9, w.refPlane[p], kStrideC, cw, ch, cx0, cy0);
            mcChroma8(d, kStrideC, edge, 9, cfx, cfy);
        }
    }
}

// Motion vector neighbour: available, reference index (0, or -1 for intra/unavailable), mv.
struct MvNb
{
    bool avail;
    int ref;
    int32_t mv[2];
};

// Only the column is bounded on the right, which makes the above-right neighbour of the last
// column unavailable. Rows passed in are never below the current one. An intra neighbour counts as
// available, with ref -1 and a zero vector.
MvNb mvNeighbour(int x, int y)
{
    Workspace& w = g_ws;
    MvNb n{false, -1, {0, 0}};
    if (x < 0 || y < 0 || x >= w.widthMbs)
        return n;
    n.avail = true;
    const MbInfo& m = w.mbs[y * w.widthMbs + x];
    if (m.kind == kMbInter) {
        n.ref = 0;
        n.mv[0] = m.mv[0];
        n.mv[1] = m.mv[1];
    }
    return n;
}

inline int32_t median3(int32_t a, int32_t b, int32_t c)
{
    // Median of three: (3, 9, 5) gives 5.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// 16x16 motion vector prediction from A (left), B (above) and C (above right, or above left where
// C is unavailable).
void predictMv(int mbx, int mby, int32_t out[2])
{
    MvNb a = mvNeighbour(mbx - 1, mby);
    MvNb b = mvNeighbour(mbx, mby - 1);
    MvNb c = mvNeighbour(mbx + 1, mby - 1);
    if (!c.avail)
        c = mvNeighbour(mbx - 1, mby - 1);
    // When only A is available, B and C become A, so all three match and the median is A's vector.
    if (!b.avail && !c.avail && a.avail) {
        b = a;
        c = a;
    }
    const int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
    // If exactly one neighbour is inter, its vector is taken as it is. Otherwise the result is the
    // component-wise median of all three, with intra and unavailable neighbours counting as zero.
    // A (4, 0), B (8, 2) and C (2, 6) give (4, 2).
    if (matches == 1) {
        const MvNb& m = a.ref == 0 ? a : (b.ref == 0 ? b : c);
        out[0] = m.mv[0];
        out[1] = m.mv[1];
        return;
    }
    out[0] = median3(a.mv[0], b.mv[0], c.mv[0]);
    out[1] = median3(a.mv[1], b.mv[1], c.mv[1]);
}

void skipMv(int mbx, int mby, int32_t out[2])
{
    const MvNb a = mvNeighbour(mbx - 1, mby);
    const MvNb b = mvNeighbour(mbx, mby - 1);
    // P_Skip takes a zero vector when the left or upper neighbour is missing, or is inter with a
    // zero vector; otherwise it takes the ordinary prediction.
    if (!a.avail || !b.avail || (a.ref == 0 && a.mv[0] == 0 && a.mv[1] == 0) ||
        (b.ref == 0 && b.mv[0] == 0 && b.mv[1] == 0)) {
        out[0] = out[1] = 0;
        return;
    }
    predictMv(mbx, mby, out);
}

// ---------------------------------------------------------------------------------------------
// Macroblock layer.

int lumaNc(int mbx, int mby, const MbInfo& cur, int bx, int by)
{
    Workspace& w = g_ws;
    // nC from the counts of the 4x4 blocks to the left and above: inside this macroblock, or from
    // the neighbour's right column or bottom row. Both present give the mean rounded up (3 and 4
    // give 4), one alone gives itself, none gives 0. Blocks inside the macroblock are read only
    // after residualAndReconstruct has set them.
    int nA = -1, nB = -1;
    if (bx > 0)
        nA = cur.nnz[by * 4 + bx - 1];
    else if (mbx > 0)
        nA = w.mbs[mby * w.widthMbs + mbx - 1].nnz[by * 4 + 3];
    if (by > 0)
        nB = cur.nnz[(by - 1) * 4 + bx];
    else if (mby > 0)
        nB = w.mbs[(mby - 1) * w.widthMbs + mbx].nnz[12 + bx];
    if (nA >= 0 && nB >= 0)
        return (nA + nB + 1) >> 1;
    return nA >= 0 ? nA : (nB >= 0 ? nB : 0);
}

int chromaNc(int mbx, int mby, const MbInfo& cur, int c, int bx, int by)
{
    Workspace& w = g_ws;
    // The same rule on plane c's 2x2 chroma blocks: the left neighbour's right column is index by
    // * 2 + 1, and the upper neighbour's bottom row is 2 + bx.
    int nA = -1, nB = -1;
    if (bx > 0)
        nA = cur.nnzC[c][by * 2];
    else if (mbx > 0)
        nA = w.mbs[mby * w.widthMbs + mbx - 1].nnzC[c][by * 2 + 1];
    if (by > 0)
        nB = cur.nnzC[c][bx];
    else if (mby > 0)
        nB = w.mbs[(mby - 1) * w.widthMbs + mbx].nnzC[c][2 + bx];
    if (nA >= 0 && nB >= 0)
        return (nA + nB + 1) >> 1;
    return nA >= 0 ? nA : (nB >= 0 ? nB : 0);
}

void fail(const char* text)
{
    std::fputs(text, stdout);
}

// The reconstruction below is arithmetic on what the syntax decided: functions of their own, so
// the fuzz build can leave their comparisons uncounted like the transform's.

// The intra 16x16 DC levels (scan order) through the Hadamard transform and the DC level scale,
// into dc in raster order of the 4x4 blocks.
void lumaDcLevels(const int32_t* scan, int qp, int32_t* dc)
{
    int32_t c[16];
    unscan(c, scan);
    bool any = false;
    for (int k = 0; k < 16; ++k)
        any |= c[k] != 0;
    // All-zero levels skip the transform, and every DC value is simply 0.
    if (!any) {
        std::memset(dc, 0, sizeof(int32_t) * 16);
        return;
    }
    // 4x4 Hadamard transform, rows then columns, on the raster DC matrix. Its entry (i, j) is the
    // DC of the 4x4 block in row i, column j.
    int32_t f[16], g[16];
    for (int i = 0; i < 4; ++i) {
        const int32_t* r = c + 4 * i;
        const int s0 = r[0] + r[1], s1 = r[0] - r[1], s2 = r[2] + r[3], s3 = r[2] - r[3];
        f[4 * i + 0] = s0 + s2;
        f[4 * i + 1] = s0 - s2;
        f[4 * i + 2] = s1 - s3;
        f[4 * i + 3] = s1 + s3;
    }
    for (int j = 0; j < 4; ++j) {
        const int s0 = f[j] + f[4 + j], s1 = f[j] - f[4 + j];
        const int s2 = f[8 + j] + f[12 + j], s3 = f[8 + j] - f[12 + j];
        g[j] = s0 + s2;
        g[4 + j] = s0 - s2;
        g[8 + j] = s1 - s3;
        g[12 + j] = s1 + s3;
    }
    // The DC scale is 16 times the class 0 level scale. Below qp 36 the product is divided by 2^(6
    // - qp / 6) with rounding; from 36 on it is multiplied by 2^(qp / 6 - 6). qp 24 gives (v + 2)
    // >> 2.
    const int scale = 16 * kLevelScale[qp % 6][0];
    for (int k = 0; k < 16; ++k) {
        const int64_t v = static_cast<int64_t>(g[k]) * scale;
        if (qp >= 36)
            dc[k] = clampCoef(v * (int64_t{1} << (qp / 6 - 6)));
        else
            dc[k] = clampCoef((v + (1 << (5 - qp / 6))) >> (6 - qp / 6));
    }
}

// Adds the luma residual of the 16 blocks (coefficients in w.coef, DC levels in w.dcY for intra
// 16x16) to the prediction at dY.
void reconstructLuma(uint8_t* dY, const bool* coded, bool intra16, int qp)
{
    Workspace& w = g_ws;
    for (int r = 0; r < 16; ++r) {
        int32_t* c = w.coef[r];
        // In intra 16x16, a block is skipped only when it has neither AC coefficients nor a DC
        // value. Its AC is dequantised from index 1, and the separately scaled DC goes into c[0].
        if (intra16) {
            if (!coded[r] && w.dcY[r] == 0)
                continue;
            if (coded[r])
                dequant(c, qp, 1);
            else
                std::memset(c, 0, sizeof(int32_t) * 16);
            c[0] = w.dcY[r];
        } else {
            // Other macroblocks dequantise the whole block, DC included, and skip uncoded blocks.
            if (!coded[r])
                continue;
            dequant(c, qp, 0);
        }
        // Block r sits in row r >> 2 and column r & 3 of the 4x4 blocks.
        idctAdd(c, dY + (r >> 2) * 4 * kStrideY + (r & 3) * 4, kStrideY);
    }
}

// The chroma DC levels of plane cc through their 2x2 transform, then the plane's four blocks
// added to the prediction at dC.
void reconstructChroma(int cc, const int32_t* d, const bool* coded, int qpc, uint8_t* dC)
{
    Workspace& w = g_ws;
    // 2x2 Hadamard of the DC levels d, which are in raster order of the four blocks, then scaling
    // by 16 * level scale * 2^(qpc / 6) >> 5.
    const int scaleC = 16 * kLevelScale[qpc % 6][0];
    const int f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3],
                      d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3]};
    for (int k = 0; k < 4; ++k)
        w.dcC[cc][k] =
            clampCoef((static_cast<int64_t>(f[k]) * scaleC * (int64_t{1} << (qpc / 6))) >> 5);
    for (int b = 0; b < 4; ++b) {
        int32_t* c = w.coefC[cc][b];
        // Blocks with no AC and a zero DC are skipped. The others get their AC dequantised from
        // index 1 and the DC in c[0].
        if (!coded[b] && w.dcC[cc][b] == 0)
            continue;
        dequant(c, qpc, 1);
        c[0] = w.dcC[cc][b];
        idctAdd(c, dC + (b >> 1) * 4 * kStrideC + (b & 1) * 4, kStrideC);
    }
}

// Decodes the residual and reconstructs luma and chroma over the prediction already in place.
bool residualAndReconstruct(int mbx, int mby, MbInfo& m, bool intra16, int cbpLuma, int cbpChroma)
{
    Workspace& w = g_ws;
    BitReader& br = w.br;
    int32_t scan[16];
    bool lumaCoded[16] = {};
    const int qp = w.qp;

    // Intra 16x16 sends its 16 DC levels first, read with the nC of block 0.
    if (intra16) {
        const int nC = lumaNc(mbx, mby, m, 0, 0);
        if (residualBlock(br, nC, 0, 16, scan) < 0)
            return false;
        lumaDcLevels(scan, qp, w.dcY);
    }

    // Blocks go in bitstream order: the four 4x4 blocks of each 8x8 quadrant in turn. blk 5 is
    // quadrant 1, sub-block 1, which gives bx 3, by 0 and raster index 3.
    for (int blk = 0; blk < 16; ++blk) {
        const int q = blk >> 2, sub = blk & 3;
        const int bx = (q & 1) * 2 + (sub & 1), by = (q >> 1) * 2 + (sub >> 1);
        const int r = by * 4 + bx;
        int32_t* c = w.coef[r];
        // A quadrant whose cbp bit is clear has no residual. Its counts are set to 0, which later
        // nC and deblocking strengths read, and its coefficients are cleared.
        if (!(cbpLuma & (1 << q))) {
            m.nnz[r] = 0;
            std::memset(c, 0, sizeof(int32_t) * 16);
            continue;
        }
        const int nC = lumaNc(mbx, mby, m, bx, by);
        const int total =
            intra16 ? residualBlock(br, nC, 1, 15, scan) : residualBlock(br, nC, 0, 16, scan);
        if (total < 0)
            return false;
        m.nnz[r] = static_cast<uint8_t>(total);
        // The 15-coefficient blocks had their levels written from index 1. scan[0] is cleared, so
        // the unscanned c[0] stays 0 until the DC replaces it.
        if (intra16)
            scan[0] = 0;
        unscan(c, scan);
        lumaCoded[r] = total > 0;
    }
    reconstructLuma(w.dst[0] + mby * 16 * kStrideY + mbx * 16, lumaCoded, intra16, qp);

    // Chroma.
    std::memset(m.nnzC, 0, sizeof m.nnzC);
    // cbpChroma 0 means no chroma residual, 1 means DC only, and 2 means DC and AC. Both planes'
    // DC levels come before any AC.
    if (cbpChroma == 0)
        return true;
    int32_t dcIn[2][4];
    for (int cc = 0; cc < 2; ++cc) {
        if (residualBlock(br, -1, 0, 4, dcIn[cc]) < 0)
            return false;
    }
    bool acCoded[2][4] = {};
    for (int cc = 0; cc < 2; ++cc) {
        for (int b = 0; b < 4; ++b) {
            int32_t* c = w.coefC[cc][b];
            std::memset(c, 0, sizeof(int32_t) * 16);
            // The AC buffers are cleared even when cbpChroma is 1, because reconstructChroma reads
            // them for every block with a DC value.
            if (cbpChroma != 2)
                continue;
            // Chroma block b sits at bx = b & 1, by = b >> 1.
            const int nC = chromaNc(mbx, mby, m, cc, b & 1, b >> 1);
            const int total = residualBlock(br, nC, 1, 15, scan);
            if (total < 0)
                return false;
            m.nnzC[cc][b] = static_cast<uint8_t>(total);
            acCoded[cc][b] = total > 0;
            scan[0] = 0;
            unscan(c, scan);
        }
    }
    for (int cc = 0; cc < 2; ++cc)
        reconstructChroma(cc, dcIn[cc], acCoded[cc], w.qpc,
                          w.dst[1 + cc] + mby * 8 * kStrideC + mbx * 8);
    return true;
}

// With constrained intra prediction (set only in P slices), an inter neighbour counts as missing,
// so intra macroblocks never predict from inter samples.
Neighbours intraNeighbours(int mbx, int mby)
{
    Workspace& w = g_ws;
    Neighbours n{mbx > 0, mby > 0};
    if (w.constrainedIntra) {
        if (n.left && w.mbs[mby * w.widthMbs + mbx - 1].kind != kMbIntra)
            n.left = false;
        if (n.top && w.mbs[(mby - 1) * w.widthMbs + mbx].kind != kMbIntra)
            n.top = false;
    }
    return n;
}

bool decodeMacroblock(int mbx, int mby)
{
    Workspace& w = g_ws;
    BitReader& br = w.br;
    MbInfo& m = w.mbs[mby * w.widthMbs + mbx];
    uint32_t mbType;
    if (!br.ue(mbType) || mbType > 30 || (!w.pSlice && mbType > 25)) {
        fail(" d_c1\n");
        return false;
    }
    int intraType = -1;
    // In P slices, type 0 (16x16) is the one inter type decoded; types 1 to 4 are the partitioned
    // ones and are refused. Types from 5 on are the intra types shifted by 5.
    if (w.pSlice) {
        if (mbType >= 1 && mbType <= 4) {
            fail("d_c2\n");
            return false;
        }
        if (mbType >= 5)
            intraType = static_cast<int>(mbType) - 5;
    } else {
        intraType = static_cast<int>(mbType);
    }
    // Intra type 0 (4x4 prediction) and type 25 (PCM samples) are not decoded.
    if (intraType == 0 || intraType == 25) { // I_NxN, I_PCM
        fail("d_c2\n");
        return false;
    }

    int cbpLuma, cbpChroma;
    if (intraType > 0) {
        // Intra 16x16 types 1 to 24 carry the prediction mode, the chroma cbp and the luma cbp.
        // Type 14 gives mode 1 (horizontal), chroma cbp 0 and luma cbp 15.
        const int predMode = (intraType - 1) % 4;
        cbpChroma = ((intraType - 1) / 4) % 3;
        cbpLuma = intraType >= 13 ? 15 : 0;
        uint32_t chromaMode;
        // Chroma mode 3 and luma mode 3 (both plane prediction) are refused.
        if (!br.ue(chromaMode) || chromaMode > 2 || predMode == 3)
            return false;
        m.kind = kMbIntra;
        m.mv[0] = m.mv[1] = 0;
        // The prediction is written into the picture now. The residual is added on top of it
        // later, and later neighbours read these samples before deblocking.
        const Neighbours n = intraNeighbours(mbx, mby);
        predictLuma16(predMode, w.dst[0] + mby * 16 * kStrideY + mbx * 16, n);
        for (int p = 1; p < 3; ++p)
            predictChroma(static_cast<int>(chromaMode), w.dst[p] + mby * 8 * kStrideC + mbx * 8, n);
    } else {
        int32_t mvd[2];
        // No ref_idx is read: with one active reference, a P slice sends none.
        if (!br.se(mvd[0]) || !br.se(mvd[1]))
            return false;
        int32_t pred[2];
        predictMv(mbx, mby, pred);
        for (int k = 0; k < 2; ++k) {
            // The vector is the prediction plus the coded difference; it is refused if either
            // component leaves the 16-bit range.
            const int64_t v = static_cast<int64_t>(pred[k]) + mvd[k];
            if (v < -32768 || v > 32767)
                return false;
            m.mv[k] = static_cast<int32_t>(v);
        }
        uint32_t code;
        // coded_block_pattern comes as a mapped code from 0 to 47. kInterCbp gives luma in the low
        // 4 bits and chroma in the bits above.
        if (!br.ue(code) || code >= 48) {
            fail("d_c3 \n");
            return false;
        }
        cbpLuma = kInterCbp[code] & 15;
        cbpChroma = kInterCbp[code] >> 4;
        m.kind = kMbInter;
        predictInter(mbx, mby, m.mv);
    }
    // mb_qp_delta is present for every intra 16x16 macroblock and for every macroblock with coded
    // residual. A macroblock with neither has all its counts zeroed and is done.
    if (intraType > 0 || cbpLuma || cbpChroma) {
        int32_t dqp;
        if (!br.se(dqp) || dqp != 0)
            return false; // a changing quantiser is outside what this decoder draws
    } else {
        std::memset(m.nnz, 0, sizeof m.nnz);
        std::memset(m.nnzC, 0, sizeof m.nnzC);
        return true;
    }
    return residualAndReconstruct(mbx, mby, m, intraType > 0, cbpLuma, cbpChroma);
}

// P_Skip: a predicted vector, no residual, and zero counts for the nC and strengths of later
// macroblocks.
void skipMacroblock(int mbx, int mby)
{
    Workspace& w = g_ws;
    MbInfo& m = w.mbs[mby * w.widthMbs + mbx];
    m.kind = kMbInter;
    skipMv(mbx, mby, m.mv);
    std::memset(m.nnz, 0, sizeof m.nnz);
    std::memset(m.nnzC, 0, sizeof m.nnzC);
    predictInter(mbx, mby, m.mv);
}

// ---------------------------------------------------------------------------------------------
// Deblocking.

// Filters the lines of one edge in groups that share a strength (4 luma or 2 chroma lines); p
// points at q0 of the first line, step crosses the edge, along moves to the next line.
template <bool Chroma>
void filterEdge(uint8_t* p, int step, int along, int count, const uint8_t* bS, int indexA,
                int alpha, int beta)
{
    constexpr int kGroup = Chroma ? 2 : 4;
    for (int g = 0; g < count; g += kGroup, p += kGroup * along) {
        const int s = bS[g];
        // Strength 0 leaves the group unchanged. For strengths 1 to 3, p0 and q0 change by a delta
        // limited to tc; for luma, p1 or q1 also changes where that side is smooth (ap, aq).
        if (s == 0)
            continue;
        uint8_t* line = p;
        if (s < 4) {
            const int tc0 = kTc0[indexA][s - 1];
            for (int k = 0; k < kGroup; ++k, line += along) {
                const int p0 = line[-step], p1 = line[-2 * step], q0 = line[0], q1 = line[step];
                if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta ||
                    std::abs(q1 - q0) >= beta)
                    continue;
                if (Chroma) {
                    const int tc = tc0 + 1;
                    const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                    line[-step] = clip1(p0 + delta);
                    line[0] = clip1(q0 - delta);
                    continue;
                }
                const int p2 = line[-3 * step], q2 = line[2 * step];
                const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
                // Luma tc grows by one for each smooth side: tc0 2 with both sides smooth gives tc
                // 4.
                const int tc = tc0 + ap + aq;
                const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                line[-step] = clip1(p0 + delta);
                line[0] = clip1(q0 - delta);
                // p1 moves toward the mean of p2 and the rounded p0/q0 average, by at most tc0; q1
                // likewise on the other side.
                if (ap)
                    line[-2 * step] = static_cast<uint8_t>(
                        p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1));
                if (aq)
                    line[step] = static_cast<uint8_t>(
                        q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1));
            }
            continue;
        }
        // Strength 4 (intra macroblock edges): chroma replaces p0 and q0 with weighted averages.
        // Luma applies the strong three-sample filter on a side where p0 and q0 are close (less
        // than alpha / 4 + 2) and that side is smooth, and the same p0/q0 averages elsewhere.
        for (int k = 0; k < kGroup; ++k, line += along) {
            const int p0 = line[-step], p1 = line[-2 * step], q0 = line[0], q1 = line[step];
            if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta ||
                std::abs(q1 - q0) >= beta)
                continue;
            if (Chroma) {
                line[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
                line[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
                continue;
            }
            const int p2 = line[-3 * step], q2 = line[2 * step];
            const int p3 = line[-4 * step], q3 = line[3 * step];
            const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
            if (strong && std::abs(p2 - p0) < beta) {
                line[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
                line[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
                line[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
            } else {
                line[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            }
            if (strong && std::abs(q2 - q0) < beta) {
                line[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
                line[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
                line[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
            } else {
                line[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
            }
        }
    }
}

inline int strength(const MbInfo& P, int pBlk, const MbInfo& Q, int qBlk, bool mbEdge)
{
    if (P.kind == kMbIntra || Q.kind == kMbIntra)
        return mbEdge ? 4 : 3;
    // Either block having coefficients gives strength 2.
    if (P.nnz[pBlk] || Q.nnz[qBlk])
        return 2;
    // Vectors that differ by 4 quarter samples (one whole sample) or more give 1. There is only
    // one reference, so references never differ.
    if (std::abs(P.mv[0] - Q.mv[0]) >= 4 || std::abs(P.mv[1] - Q.mv[1]) >= 4)
        return 1;
    return 0;
}

#if defined(__SSE2__)
// The deblocking filter over lines that lie side by side in memory (a horizontal edge, or a
// vertical one after transposing), 8 lines at a time in 16-bit lanes: q points at q0 of the
// first line and step crosses the edge. Exactly the scalar filterEdge, lane by lane.
namespace sse2 {

// Widens 8 bytes into 8 16-bit lanes, leaving room for the filter sums.
inline __m128i load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

inline void store8(uint8_t* p, __m128i v)
{
    // Packs back with unsigned saturation, which is the clip to 0..255.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

inline __m128i absDiff(__m128i a, __m128i b)
{
    // Absolute difference as max minus min; the lanes hold 0..255, so it cannot overflow.
    return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i clamp(__m128i v, __m128i lo, __m128i hi)
{
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// Lines whose strength is not 0 and whose samples pass the alpha and beta thresholds.
inline __m128i filtered(__m128i bs, __m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                        __m128i beta)
{
    // Lane mask of: strength not 0, |p0 - q0| < alpha, |p1 - p0| < beta and |q1 - q0| < beta.
    const __m128i on = _mm_andnot_si128(_mm_cmpeq_epi16(bs, _mm_setzero_si128()),
                                        _mm_cmplt_epi16(absDiff(p0, q0), alpha));
    return _mm_and_si128(on, _mm_and_si128(_mm_cmplt_epi16(absDiff(p1, p0), beta),
                                           _mm_cmplt_epi16(absDiff(q1, q0), beta)));
}

// The bS < 4 delta of p0 and q0, limited to +-tc.
inline __m128i delta(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc)
{
    // (4 (q0 - p0) + (p1 - q1) + 4) >> 3 with an arithmetic shift, then clamped to -tc..tc.
    const __m128i d =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2),
                                                   _mm_sub_epi16(p1, q1)),
                                     _mm_set1_epi16(4)),
                       3);
    return clamp(d, _mm_sub_epi16(_mm_setzero_si128(), tc), tc);
}

// The bS 4 values of the side x (x3 farthest from the edge) with y0, y1 across the edge, where
// the strong filter applies: (x2 + 2x1 + 2x0 + 2y0 + y1 + 4) >> 3, (x2 + x1 + x0 + y0 + 2) >> 2 and
// (2x3 + 3x2 + x1 + x0 + y0 + 4) >> 3.
struct StrongSide
{
    __m128i s0, s1, s2;
};

inline StrongSide strongSide(__m128i x3, __m128i x2, __m128i x1, __m128i x0, __m128i y0, __m128i y1)
{
    // x0 + y0 is shared by the three outputs; s0 forms 2 (x1 + x0 + y0) with a single shift.
    const __m128i x0y0 = _mm_add_epi16(x0, y0);
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    StrongSide s;
    s.s0 = _mm_srai_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(x2, y1), _mm_slli_epi16(_mm_add_epi16(x1, x0y0), 1)), four),
        3);
    s.s1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x2, x1), _mm_add_epi16(x0y0, two)), 2);
    s.s2 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(x3, x2), 1), x2),
                                        _mm_add_epi16(_mm_add_epi16(x1, x0y0), four)),
                          3);
    return s;
}

// (2x1 + x0 + y1 + 2) >> 2: x0 where the strong filter does not apply (and chroma's bS 4).
inline __m128i weak0(__m128i x1, __m128i x0, __m128i y1)
{
    return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(x1, 1), _mm_add_epi16(x0, y1)),
                                        _mm_set1_epi16(2)),
                          2);
}

// Computes every candidate result for all lanes (strengths 1 to 3, strength 4 strong, strength 4
// weak) and picks per lane with masks, since neighbouring lines can have different strengths.
void luma8(uint8_t* q, int step, const uint8_t* bS, const int8_t* tc0s, int alpha, int beta)
{
    const __m128i p3 = load8(q - 4 * step), p2 = load8(q - 3 * step), p1 = load8(q - 2 * step);
    const __m128i p0 = load8(q - step), q0 = load8(q), q1 = load8(q + step);
    const __m128i q2 = load8(q + 2 * step), q3 = load8(q + 3 * step);
    // bS and tc0 are 8 bytes, one per line, widened like the samples.
    const __m128i bs = load8(bS), tc0 = load8(reinterpret_cast<const uint8_t*>(tc0s));
    const __m128i a = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i b = _mm_set1_epi16(static_cast<int16_t>(beta));
    const __m128i on = filtered(bs, p1, p0, q0, q1, a, b);
    const __m128i ap = _mm_cmplt_epi16(absDiff(p2, p0), b);
    const __m128i aq = _mm_cmplt_epi16(absDiff(q2, q0), b);
    // bS 1 to 3 (ap and aq are -1 where set).
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    // tc already counts ap and aq: their masks are -1 where set, so subtracting them adds 1.
    const __m128i d = delta(p1, p0, q0, q1, tc);
    const __m128i np0 = _mm_add_epi16(p0, d), nq0 = _mm_sub_epi16(q0, d);
    // _mm_avg_epu16 gives (p0 + q0 + 1) >> 1.
    const __m128i avg = _mm_avg_epu16(p0, q0);
    const __m128i ntc0 = _mm_sub_epi16(_mm_setzero_si128(), tc0);
    const __m128i dp1 = clamp(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1), ntc0, tc0);
    const __m128i dq1 = clamp(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1), ntc0, tc0);
    // For strengths 1 to 3, p1 and q1 change only where their side is smooth.
    const __m128i np1 = select(ap, _mm_add_epi16(p1, dp1), p1);
    const __m128i nq1 = select(aq, _mm_add_epi16(q1, dq1), q1);
    // bS 4.
    const __m128i strong =
        _mm_cmplt_epi16(absDiff(p0, q0), _mm_set1_epi16(static_cast<int16_t>((alpha >> 2) + 2)));
    // A side is filtered strongly only if it passes both the close p0/q0 test and its own
    // smoothness test.
    const __m128i sp = _mm_and_si128(strong, ap), sq = _mm_and_si128(strong, aq);
    const StrongSide sP = strongSide(p3, p2, p1, p0, q0, q1);
    const StrongSide sQ = strongSide(q3, q2, q1, q0, p0, p1);
    // on4 marks lanes filtered at strength 4, onN lanes at strengths 1 to 3; lanes in neither keep
    // their samples.
    const __m128i is4 = _mm_cmpeq_epi16(bs, _mm_set1_epi16(4));
    const __m128i on4 = _mm_and_si128(on, is4), onN = _mm_andnot_si128(is4, on);
    const __m128i op2 = select(_mm_and_si128(on4, sp), sP.s2, p2);
    const __m128i op1 = select(_mm_and_si128(on4, sp), sP.s1, select(onN, np1, p1));
    const __m128i op0 = select(on4, select(sp, sP.s0, weak0(p1, p0, q1)), select(onN, np0, p0));
    const __m128i oq0 = select(on4, select(sq, sQ.s0, weak0(q1, q0, p1)), select(onN, nq0, q0));
    const __m128i oq1 = select(_mm_and_si128(on4, sq), sQ.s1, select(onN, nq1, q1));
    const __m128i oq2 = select(_mm_and_si128(on4, sq), sQ.s2, q2);
    // p3 and q3 are read but never written; six rows go back.
    store8(q - 3 * step, op2);
    store8(q - 2 * step, op1);
    store8(q - step, op0);
    store8(q, oq0);
    store8(q + step, oq1);
    store8(q + 2 * step, oq2);
}

// Chroma changes only p0 and q0. tc is tc0 + 1 for strengths 1 to 3, and weak0 gives the strength
// 4 values.
void chroma8(uint8_t* q, int step, const uint8_t* bS, const int8_t* tc0s, int alpha, int beta)
{
    const __m128i p1 = load8(q - 2 * step), p0 = load8(q - step);
    const __m128i q0 = load8(q), q1 = load8(q + step);
    const __m128i bs = load8(bS), tc0 = load8(reinterpret_cast<const uint8_t*>(tc0s));
    const __m128i on = filtered(bs, p1, p0, q0, q1, _mm_set1_epi16(static_cast<int16_t>(alpha)),
                                _mm_set1_epi16(static_cast<int16_t>(beta)));
    const __m128i d = delta(p1, p0, q0, q1, _mm_add_epi16(tc0, _mm_set1_epi16(1)));
    const __m128i is4 = _mm_cmpeq_epi16(bs, _mm_set1_epi16(4));
    store8(q - step, select(on, select(is4, weak0(p1, p0, q1), _mm_add_epi16(p0, d)), p0));
    store8(q, select(on, select(is4, weak0(q1, q0, p1), _mm_sub_epi16(q0, d)), q0));
}

// Loads 16 rows of 8 samples (row stride stride) as 8 rows of 16: t[c] holds column c.
void transpose16x8(const uint8_t* src, int stride, __m128i t[8])
{
    __m128i a[8], b[8], c[8];
    // Interleaves bytes of row pairs, then 16-bit units, then 32-bit units, then 64-bit halves.
    // After the last step, t[c] holds column c of rows 0 to 15.
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 2 * i * stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (2 * i + 1) * stride)));
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) { // rows 0-7, then rows 8-15
        c[4 * h + 0] = _mm_unpacklo_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h], b[4 * h + 2]);
        c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
        c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi64(c[i], c[4 + i]);
        t[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[4 + i]);
    }
}

// Stores 8 rows of 16 (t[c] is column c) as 16 rows of 8.
void transpose8x16(const __m128i t[8], uint8_t* dst, int stride)
{
    // The reverse sequence: byte r of t[c] becomes row r, column c. Each 128-bit result holds two
    // rows, stored as two 8-byte halves.
    for (int h = 0; h < 2; ++h) { // rows 0-7, then rows 8-15
        __m128i a[4], b[4];
        for (int i = 0; i < 4; ++i)
            a[i] = h ? _mm_unpackhi_epi8(t[2 * i], t[2 * i + 1])
                     : _mm_unpacklo_epi8(t[2 * i], t[2 * i + 1]);
        b[0] = _mm_unpacklo_epi16(a[0], a[1]);
        b[1] = _mm_unpackhi_epi16(a[0], a[1]);
        b[2] = _mm_unpacklo_epi16(a[2], a[3]);
        b[3] = _mm_unpackhi_epi16(a[2], a[3]);
        const __m128i rows[4] = {_mm_unpacklo_epi32(b[0], b[2]), _mm_unpackhi_epi32(b[0], b[2]),
                                 _mm_unpacklo_epi32(b[1], b[3]), _mm_unpackhi_epi32(b[1], b[3])};
        uint8_t* d = dst + 8 * h * stride;
        for (int i = 0; i < 4; ++i) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * i * stride), rows[i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (2 * i + 1) * stride),
                             _mm_unpackhi_epi64(rows[i], rows[i]));
        }
    }
}

} // namespace sse2
#endif

// Whether any of an edge's 16 lines is filtered.
inline bool anyEdge(const uint8_t bs[16])
{
    // Tests all 16 strengths as two 64-bit words.
    uint64_t a, b;
    std::memcpy(&a, bs, 8);
    std::memcpy(&b, bs + 8, 8);
    return (a | b) != 0;
}

// tc0 of each line's strength (0 for strengths 0 and 4, which do not use it).
void tc0Lines(const uint8_t* bS, int count, int indexA, int8_t* out)
{
    // With strength 2 on line x, out[x] is kTc0[indexA][1].
    for (int x = 0; x < count; ++x)
        out[x] = static_cast<int8_t>(bS[x] >= 1 && bS[x] <= 3 ? kTc0[indexA][bS[x] - 1] : 0);
}

// Copies rows x cols samples (row stride stride) to t with rows and columns exchanged (t's row
// stride is rows), or back from t.
void transpose(uint8_t* t, uint8_t* src, int stride, int rows, int cols, bool back)
{
    // Used for chroma, whose 8-line edges are too short for transpose16x8. Column c of the area
    // starts at t + c * rows.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (back)
                src[r * stride + c] = t[c * rows + r];
            else
                t[c * rows + r] = src[r * stride + c];
        }
    }
}

// One macroblock's edges with the vector filter: the vertical edges across the rows of a
// transposed copy (with the samples left of the macroblock), then the horizontal edges in place.
void deblockMbSimd(uint8_t* y, uint8_t* u, uint8_t* v, int mbx, int mby, const uint8_t bsV[4][16],
                   const uint8_t bsH[4][16], bool anyV, bool anyH, int iaL, int alphaL, int betaL,
                   int iaC, int alphaC, int betaC)
{
#if defined(__SSE2__)
    int8_t tc0[16];
    uint8_t bsc[8];
    // leftC adds two chroma columns to the left of the macroblock, which supply p1 and p0 for its
    // left edge when a left neighbour exists.
    const int leftC = mbx > 0 ? 2 : 0;
    // An alpha of 0 means no line can pass |p0 - q0| < alpha, so the luma pass is skipped; anyV
    // and anyH skip a direction whose strengths are all 0.
    if (alphaL && anyV) {
        // Each vertical edge's eight columns p3..q3, turned into rows.
        for (int e = mbx > 0 ? 0 : 1; e < 4; ++e) {
            if (!anyEdge(bsV[e]))
                continue;
            // Edge e's columns 4e - 4 to 4e + 3 (p3 to q3) become the 8 rows of t, 16 bytes each,
            // one byte per picture row. q0 is row 4, and crossing the edge is a step of 16.
            alignas(16) uint8_t t[8 * 16];
            __m128i cols[8];
            sse2::transpose16x8(y + 4 * e - 4, kStrideY, cols);
            for (int c = 0; c < 8; ++c)
                _mm_store_si128(reinterpret_cast<__m128i*>(t + 16 * c), cols[c]);
            tc0Lines(bsV[e], 16, iaL, tc0);
            // Two calls cover the 16 picture rows, 8 lanes each, with the strengths and tc0 of
            // those rows.
            sse2::luma8(t + 4 * 16, 16, bsV[e], tc0, alphaL, betaL);
            sse2::luma8(t + 4 * 16 + 8, 16, bsV[e] + 8, tc0 + 8, alphaL, betaL);
            for (int c = 0; c < 8; ++c)
                cols[c] = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 16 * c));
            sse2::transpose8x16(cols, y + 4 * e - 4, kStrideY);
        }
    }
    if (alphaL && anyH) {
        // The top edge is skipped in the picture's first macroblock row, where there are no
        // samples above. At e = 0 the filter reaches up to 4 rows into the macroblock above.
        for (int e = mby > 0 ? 0 : 1; e < 4; ++e) {
            if (!anyEdge(bsH[e]))
                continue;
            tc0Lines(bsH[e], 16, iaL, tc0);
            uint8_t* q = y + 4 * e * kStrideY;
            sse2::luma8(q, kStrideY, bsH[e], tc0, alphaL, betaL);
            sse2::luma8(q + 8, kStrideY, bsH[e] + 8, tc0 + 8, alphaL, betaL);
        }
    }
    if (!alphaC)
        return;
    for (uint8_t* c : {u, v}) {
        if (anyV) {
            uint8_t t[10 * 8];
            // Chroma goes through the plain transpose: column c of the 8 x (8 + leftC) area lands
            // at t + 8c, so crossing the edge is a step of 8.
            transpose(t, c - leftC, kStrideC, 8, 8 + leftC, false);
            for (int e = mbx > 0 ? 0 : 1; e < 2; ++e) {
                for (int k = 0; k < 8; ++k)
                    bsc[k] = bsV[2 * e][2 * k];
                tc0Lines(bsc, 8, iaC, tc0);
                sse2::chroma8(t + (leftC + 4 * e) * 8, 8, bsc, tc0, alphaC, betaC);
            }
            transpose(t, c - leftC, kStrideC, 8, 8 + leftC, true);
        }
        if (anyH) {
            // Horizontal chroma edges are filtered in place along the rows, with the same edge and
            // line mapping.
            for (int e = mby > 0 ? 0 : 1; e < 2; ++e) {
                for (int k = 0; k < 8; ++k)
                    bsc[k] = bsH[2 * e][2 * k];
                tc0Lines(bsc, 8, iaC, tc0);
                sse2::chroma8(c + 4 * e * kStrideC, kStrideC, bsc, tc0, alphaC, betaC);
            }
        }
    }
#endif
}

// deblockMbSimd has an empty body without SSE2, so this keeps such a build on the scalar path.
constexpr bool kHaveSimd =
#if defined(__SSE2__)
    true;
#else
    false;
#endif

void deblockPicture()
{
    Workspace& w = g_ws;
    // One indexA and indexB for luma, and one pair for chroma, serve every edge, since the picture
    // has one QP. qp 30 with alpha offset -2 gives indexA 28.
    const int iaL = clip3(0, 51, w.qp + w.alphaOffset), ibL = clip3(0, 51, w.qp + w.betaOffset);
    const int iaC = clip3(0, 51, w.qpc + w.alphaOffset), ibC = clip3(0, 51, w.qpc + w.betaOffset);
    const int alphaL = kAlpha[iaL], betaL = kBeta[ibL];
    const int alphaC = kAlpha[iaC], betaC = kBeta[ibC];
    // An alpha of 0 means no line can pass |p0 - q0| < alpha.
    if (alphaL == 0 && alphaC == 0)
        return; // nothing can pass the thresholds
    // Runs after every macroblock has been reconstructed, so intra prediction has read unfiltered
    // samples. Macroblocks go in raster order, each filtering its own left and top edges.
    for (int mby = 0; mby < w.heightMbs; ++mby) {
        for (int mbx = 0; mbx < w.widthMbs; ++mbx) {
            const MbInfo& Q = w.mbs[mby * w.widthMbs + mbx];
            uint8_t* y = w.dst[0] + mby * 16 * kStrideY + mbx * 16;
            uint8_t bsV[4][16], bsH[4][16];
            bool anyV = false, anyH = false;
            for (int dir = 0; dir < 2; ++dir) {
                auto& bs = dir == 0 ? bsV : bsH;
                bool& any = dir == 0 ? anyV : anyH;
                for (int e = 0; e < 4; ++e) {
                    const bool mbEdge = e == 0;
                    // Edges on the picture's left and top borders get strength 0 throughout.
                    if (mbEdge && (dir == 0 ? mbx == 0 : mby == 0)) {
                        std::memset(bs[e], 0, 16);
                        continue;
                    }
                    // Internal edges compare blocks of the same macroblock; macroblock edges
                    // compare with the left or upper neighbour.
                    const MbInfo& P = !mbEdge ? Q
                                              : (dir == 0 ? w.mbs[mby * w.widthMbs + mbx - 1]
                                                          : w.mbs[(mby - 1) * w.widthMbs + mbx]);
                    for (int k = 0; k < 4; ++k) {
                        int qBlk, pBlk;
                        // Vertical edge e, block row k: q is the block in column e of row k, and p
                        // is the block to its left (column 3 of the left neighbour at e = 0).
                        // Horizontal edges swap rows and columns. Each block's strength covers its
                        // 4 lines.
                        if (dir == 0) {
                            qBlk = k * 4 + e;
                            pBlk = mbEdge ? k * 4 + 3 : k * 4 + e - 1;
                        } else {
                            qBlk = e * 4 + k;
                            pBlk = mbEdge ? 12 + k : (e - 1) * 4 + k;
                        }
                        const uint8_t s = static_cast<uint8_t>(strength(P, pBlk, Q, qBlk, mbEdge));
                        any |= s != 0;
                        std::memset(bs[e] + 4 * k, s, 4);
                    }
                }
            }
            if (kHaveSimd && w.simd) {
                deblockMbSimd(y, w.dst[1] + mby * 8 * kStrideC + mbx * 8,
                              w.dst[2] + mby * 8 * kStrideC + mbx * 8, mbx, mby, bsV, bsH, anyV,
                              anyH, iaL, alphaL, betaL, iaC, alphaC, betaC);
                continue;
            }
            // The scalar filter reads across the picture's left and top borders only where the
            // strength is non-zero, and those border edges carry 0.
            if (alphaL) {
                for (int e = 0; e < 4; ++e)
                    filterEdge<false>(y + 4 * e, 1, kStrideY, 16, bsV[e], iaL, alphaL, betaL);
                for (int e = 0; e < 4; ++e)
                    filterEdge<false>(y + 4 * e * kStrideY, kStrideY, 1, 16, bsH[e], iaL, alphaL,
                                      betaL);
            }
            if (alphaC) {
                for (int p = 1; p < 3; ++p) {
                    uint8_t* c = w.dst[p] + mby * 8 * kStrideC + mbx * 8;
                    uint8_t bsc[8];
                    for (int e = 0; e < 2; ++e) {
                        for (int k = 0; k < 8; ++k)
                            bsc[k] = bsV[2 * e][2 * k];
                        filterEdge<true>(c + 4 * e, 1, kStrideC, 8, bsc, iaC, alphaC, betaC);
                    }
                    for (int e = 0; e < 2; ++e) {
                        for (int k = 0; k < 8; ++k)
                            bsc[k] = bsH[2 * e][2 * k];
                        filterEdge<true>(c + 4 * e * kStrideC, kStrideC, 1, 8, bsc, iaC, alphaC,
                                         betaC);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Slices.

bool parseSliceHeader(bool idr, int nalRefIdc)
{
    // Parses the slice header in the order of its syntax and refuses anything outside the subset.
    // It sets the slice type, QP and deblocking parameters in the workspace and frame_num in the
    // state.
    Workspace& w = g_ws;
    BitReader& br = w.br;
    h264_dec_t& st = w.st;
    uint32_t firstMb, sliceType, v;
    // first_mb_in_slice must be 0, so the slice covers the picture from its first macroblock.
    if (!br.ue(firstMb) || firstMb != 0)
        return false; // one slice per picture
    if (!br.ue(sliceType) || sliceType > 9)
        return false;
    // slice_type values 5 to 9 mean the same types as 0 to 4.
    sliceType %= 5;
    if (sliceType != 0 && sliceType != 2)
        return false; // P and I only
    if (idr && sliceType != 2)
        return false;
    w.pSlice = sliceType == 0;
    // pic_parameter_set_id, ignored.
    if (!br.ue(v))
        return false;
    // frame_num is kept in the state; an IDR picture's idr_pic_id is read past.
    st.frame_num = static_cast<int32_t>(br.bits(st.log2_max_frame_num));
    if (idr && !br.ue(v))
        return false;
    // pic_order_cnt_lsb is skipped (0 bits for POC type 2), together with
    // delta_pic_order_cnt_bottom when present.
    br.skip(st.log2_max_poc_lsb);
    int32_t s;
    if (st.log2_max_poc_lsb > 0 && (st.pps_flags & kPocBottomPresent) && !br.se(s))
        return false;
    if (st.pps_flags & kRedundantPicCnt) {
        if (!br.ue(v) || v != 0)
            return false;
    }
    // A P slice needs exactly one active reference, no list modification and no weighted
    // prediction.
    if (w.pSlice) {
        int refs = st.num_ref_idx_default;
        if (br.bit()) {
            if (!br.ue(v))
                return false;
            refs = static_cast<int>(std::min<uint32_t>(v, 64)) + 1;
        }
        if (refs != 1)
            return false;
        if (br.bit())
            return false; // reference list reordering
        if (st.pps_flags & kWeightedPred)
            return false;
    }
    // dec_ref_pic_marking is consumed and ignored, since the decoder keeps one reference in any
    // case. An IDR picture has two flags. Otherwise each memory operation is read until operation
    // 0, at most 66 of them: operations 1, 2, 3, 4 and 6 take one argument, and 3 takes a second.
    if (nalRefIdc != 0) {
        if (idr) {
            br.skip(2);
        } else if (br.bit()) {
            for (int ops = 0;; ++ops) {
                uint32_t op, a;
                if (ops > 66 || !br.ue(op) || op > 6)
                    return false;
                if (op == 0)
                    break;
                if ((op == 1 || op == 3 || op == 2 || op == 6 || op == 4) && !br.ue(a))
                    return false;
                if (op == 3 && !br.ue(a))
                    return false;
            }
        }
    }
    // slice_qp_delta is added to the picture's initial QP: 26 with -2 gives 24.
    int32_t qpDelta;
    if (!br.se(qpDelta))
        return false;
    const int64_t qp = static_cast<int64_t>(st.qp) + qpDelta;
    if (qp < 0 || qp > 51)
        return false;
    w.qp = static_cast<int>(qp);
    // The chroma QP is kChromaQp of QP plus chroma_qp_index_offset, clipped to 0..51.
    w.qpc = kChromaQp[clip3(0, 51, w.qp + st.chroma_qp_offset)];
    w.deblock = true;
    w.alphaOffset = w.betaOffset = 0;
    // Without deblocking control in the picture set, the filter runs with zero offsets. With it,
    // idc 1 turns the filter off, and offsets of -6..6 are doubled into index offsets.
    if (st.deblock_control) {
        if (!br.ue(v) || v > 2)
            return false;
        // With one slice per picture, idc 2 (no filtering across slices) filters like 0.
        w.deblock = v != 1;
        if (v != 1) {
            int32_t a, b;
            if (!br.se(a) || !br.se(b) || a < -6 || a > 6 || b < -6 || b > 6)
                return false;
            w.alphaOffset = 2 * a;
            w.betaOffset = 2 * b;
        }
    }
    return true;
}

bool decodeSlice(const h264_nal_t& unit)
{
    // Decodes a picture's one slice into st.cur, predicting from st.ref, then deblocks the result.
    Workspace& w = g_ws;
    h264_dec_t& st = w.st;
    if (!st.params_ok || st.width <= 0 || st.height <= 0)
        return false;
    if (st.width > H264_MAX_WIDTH || st.height > H264_MAX_HEIGHT)
        return false;
    // max_mbs, set by h264_Set_Max_Mbs, caps the macroblock count; 0 means no cap.
    if (st.max_mbs > 0 && (st.width / 16) * (st.height / 16) > st.max_mbs)
        return false;
    const bool idr = unit.nal_unit_type == 5;
    if (!parseSliceHeader(idr, unit.nal_ref_idc))
        return false;
    w.widthMbs = st.width / 16;
    w.heightMbs = st.height / 16;
    w.width = st.width;
    w.height = st.height;
    if (w.pSlice && st.ref_lost)
        return false; // its reference was refused: predicting from an older one would mis-draw
    // Constrained intra matters only in P slices, the only slices with inter neighbours.
    w.constrainedIntra = st.constrained_intra && w.pSlice;
    for (int p = 0; p < 3; ++p) {
        w.dst[p] = st.cur->plane[p];
        w.refPlane[p] = st.ref->plane[p];
    }
    const int total = w.widthMbs * w.heightMbs;
    BitReader& br = w.br;
    int mb = 0;
    // P slices alternate mb_skip_run with one coded macroblock. A run that reaches the end of the
    // picture ends the slice with no coded macroblock after it.
    while (mb < total) {
        if (w.pSlice) {
            uint32_t run;
            // A run longer than the macroblocks left is refused.
            if (!br.ue(run) || run > static_cast<uint32_t>(total - mb))
                return false;
            for (uint32_t k = 0; k < run; ++k, ++mb)
                skipMacroblock(mb % w.widthMbs, mb / w.widthMbs);
            if (mb >= total)
                break;
        }
        if (!decodeMacroblock(mb % w.widthMbs, mb / w.widthMbs))
            return false;
        // Checked after each macroblock, so a truncated unit is refused before the rest is decoded
        // from zero bits.
        if (br.overrun())
            return false;
        ++mb;
    }
    if (br.overrun())
        return false; // the slice ran past its unit: truncated, or not the whole picture
    if (w.deblock)
        deblockPicture();
    return true;
}

} // namespace

// -------------------------------------------------------------------------------------------------

extern "C" int h264_Init_Tables(void)
{
    // Resets the kept parameter sets and the workspace state on every call; the VLC tables are
    // built once and reused by later calls. Returns -1 when allocation fails or a table is not
    // prefix-free.
    Workspace& w = g_ws;
    w.sps = Sps{};
    w.pps = Pps{};
    std::memset(&w.st, 0, sizeof w.st);
    if (w.tables)
        return 0;
    auto* t = new (std::nothrow) Tables;
    if (!t)
        return -1;
    bool ok = true;
    // Symbol counts: coeff_token has 17 totals x 4 trailing-one counts, and chroma DC 5 x 4.
    // total_zeros table i (total_coeff i + 1) has 16 - i values. run_before for i + 1 zeros left
    // has i + 2 values, up to 6 zeros left, and 15 values for 7 or more.
    for (int c = 0; c < 4; ++c)
        ok &= t->coeffToken[c].build(kCoeffTokenLen[c], kCoeffTokenBits[c], 4 * 17);
    ok &= t->chromaDcCoeffToken.build(kChromaDcCoeffTokenLen, kChromaDcCoeffTokenBits, 4 * 5);
    for (int i = 0; i < 15; ++i)
        ok &= t->totalZeros[i].build(kTotalZerosLen[i], kTotalZerosBits[i], 16 - i);
    for (int i = 0; i < 3; ++i)
        ok &= t->chromaDcTotalZeros[i].build(kChromaDcTotalZerosLen[i], kChromaDcTotalZerosBits[i],
                                             4 - i);
    for (int i = 0; i < 7; ++i)
        ok &= t->runBefore[i].build(kRunBeforeLen[i], kRunBeforeBits[i], i < 6 ? i + 2 : 15);
    if (!ok) {
        delete t;
        return -1;
    }
    w.tables = t;
    return 0;
}

extern "C" void h264_Use_Simd(int on)
{
    // Takes effect at the next deblocking; a build without SSE2 ignores it.
    g_ws.simd = on != 0;
}

extern "C" void h264_Free_Tables(void)
{
    delete g_ws.tables;
    g_ws.tables = nullptr;
}

extern "C" h264_img_t* h264_Alloc_Img(void)
{
    // Each plane is allocated at the maximum size, so one image can hold any picture the decoder
    // accepts; plane and alloc point to the same memory.
    auto* img = static_cast<h264_img_t*>(std::calloc(1, sizeof(h264_img_t)));
    if (!img)
        return nullptr;
    const size_t sizes[3] = {static_cast<size_t>(kStrideY) * H264_MAX_HEIGHT,
                             static_cast<size_t>(kStrideC) * (H264_MAX_HEIGHT / 2),
                             static_cast<size_t>(kStrideC) * (H264_MAX_HEIGHT / 2)};
    for (int p = 0; p < 3; ++p) {
        img->alloc[p] = static_cast<uint8_t*>(std::malloc(sizes[p]));
        if (!img->alloc[p]) {
            h264_Free_Img(img);
            return nullptr;
        }
        // Initial fill of 16 for luma and 129 for chroma, so the planes hold set values before
        // anything is decoded into them.
        std::memset(img->alloc[p], p == 0 ? 16 : 129, sizes[p]);
        img->plane[p] = img->alloc[p];
        img->stride[p] = p == 0 ? kStrideY : kStrideC;
    }
    img->width = H264_MAX_WIDTH;
    img->height = H264_MAX_HEIGHT;
    return img;
}

extern "C" void h264_Free_Img(h264_img_t* img)
{
    if (!img)
        return;
    for (int p = 0; p < 3; ++p)
        std::free(img->alloc[p]);
    std::free(img);
}

extern "C" h264_dec_t* h264_Dec_Open(void)
{
    // The decoder owns one image, its reference. The picture to decode into comes from the caller
    // on each h264_Decode call.
    auto* dec = static_cast<h264_dec_t*>(std::calloc(1, sizeof(h264_dec_t)));
    if (!dec)
        return nullptr;
    dec->ref = h264_Alloc_Img();
    if (!dec->ref) {
        std::free(dec);
        return nullptr;
    }
    return dec;
}

extern "C" void h264_Dec_Close(h264_dec_t* dec)
{
    if (!dec)
        return;
    h264_Free_Img(dec->ref);
    std::free(dec);
}

extern "C" void h264_Set_Max_Mbs(h264_dec_t* dec, int32_t max_mbs)
{
    // Values below 1 mean no cap.
    if (dec)
        dec->max_mbs = max_mbs > 0 ? max_mbs : 0;
}

extern "C" int h264_Decode(h264_dec_t* dec, h264_img_t** pic, const h264_nal_t* units, int count)
{
    // Runs the units in order on a copy of the instance held in the workspace; the copy goes back
    // to dec only when every unit succeeds. On success, *pic is the buffer the caller should pass
    // next time: unchanged after non-reference pictures, and the old reference after a reference
    // picture.
    if (!dec || !pic || !*pic || !units || count < 0 || !g_ws.tables || !dec->ref)
        return -1;
    Workspace& w = g_ws;
    w.st = *dec;
    h264_dec_t& st = w.st;
    st.cur = *pic;
    h264_img_t* out = *pic;
    bool swapped = false;
    // A refused picture leaves the picture buffers and frame_num as they were, but the parameter
    // sets parsed before it stay: a stream that sends them once decodes from its next good IDR
    // picture. Pictures that would predict from a refused reference are refused too, until a
    // reference picture decodes.
    auto refuse = [&](bool referenceLost) {
        // The kept state carries any parameter sets parsed earlier in this call, but takes the
        // reference buffer and frame_num from dec.
        h264_dec_t kept = st;
        kept.cur = nullptr;
        kept.ref = dec->ref;
        kept.frame_num = dec->frame_num;
        // After a swap in this call the old reference was the buffer written into.
        kept.ref_lost = (dec->ref_lost || referenceLost || swapped) ? 1 : 0;
        *dec = kept;
        return -1;
    };
    // Each unit gets a fresh bit reader. Units of type 7 (sequence set), 8 (picture set), 5 (IDR
    // slice) and 1 (other slice) are handled; the rest are skipped.
    for (int i = 0; i < count; ++i) {
        const h264_nal_t& u = units[i];
        if (u.length < 0 || (u.length > 0 && !u.payload))
            return refuse(false);
        w.br.reset(u.payload, static_cast<size_t>(u.length));
        switch (u.nal_unit_type) {
        case 7:
            parseSps(w.br, w.sps, st);
            st.sps_ok = w.sps.ok ? 1 : 0;
            // A new sequence set stops decoding until a picture set follows it.
            st.params_ok = 0;
            break;
        case 8: {
            parsePps(w.br, w.pps);
            // A refused picture set leaves the earlier set's values in st but clears params_ok.
            st.params_ok = (st.sps_ok && w.pps.ok) ? 1 : 0;
            if (w.pps.ok) {
                st.qp = w.pps.qp;
                st.deblock_control = w.pps.deblockControl;
                st.chroma_qp_offset = w.pps.chromaQpOffset;
                st.constrained_intra = w.pps.constrainedIntra;
                st.pps_flags = w.pps.flags;
                st.num_ref_idx_default = w.pps.numRefIdxDefault;
            }
            break;
        }
        case 5:
        case 1: {
            if (!decodeSlice(u))
                return refuse(u.nal_unit_type == 5 || u.nal_ref_idc != 0);
            // The image records the decoded size; its planes stay at the maximum size.
            st.cur->width = st.width;
            st.cur->height = st.height;
            if (u.nal_unit_type == 5 || u.nal_ref_idc != 0) {
                // A reference picture (an IDR picture, or another picture marked as reference)
                // becomes the one reference; the caller gets the old one to fill next.
                st.ref_lost = 0;
                // If A is the reference and B was passed in, a reference picture decoded into B
                // makes B the reference and returns A in *pic.
                h264_img_t* old = st.ref;
                st.ref = st.cur;
                st.cur = old;
                out = old;
                swapped = true;
            }
            break;
        }
        default:
            break;
        }
    }
    // cur is the caller's buffer for this call only, so it is not kept in the instance.
    st.cur = nullptr;
    *dec = st;
    *pic = out;
    return 0;
}
