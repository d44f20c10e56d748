#pragma once

// Writes random H.264 streams inside the subset the library's decoder takes: one CAVLC slice per
// picture, I_16x16 (no plane prediction), P_L0_16x16 and P_Skip macroblocks with whole-sample or
// quarter-sample motion, a constant quantiser, IDR pictures as the only references unless asked
// otherwise. Each picture comes as raw units (what the library's decoder takes) and as Annex B
// (with emulation prevention, for other decoders).

#include <cstdint>
#include <random>
#include <vector>

namespace h264gen {

struct Unit
{
    int refIdc = 0;
    int type = 0;
    std::vector<uint8_t> rbsp; // payload after the NAL header, no emulation prevention
};

struct Picture
{
    bool idr = false;
    std::vector<Unit> units; // SPS, PPS and the IDR slice, or one slice
};

struct StreamConfig
{
    int widthMbs = 22;
    int heightMbs = 18;
    int qp = 26;
    // 0: no deblocking control in the PPS (filter on); 1: control present, filter on;
    // 2: control present, filter off; 3: filter on with random offsets; 4: idc 2.
    int deblockMode = 0;
    int gop = 10; // pictures from one IDR picture to the next
    int chromaQpOffset = 0;
    bool constrainedIntra = false;
    bool randomSliceQpDelta = false;
    uint32_t seed = 1;
    int skipPercent = 30;      // P macroblocks skipped
    int intraPercent = 10;     // intra macroblocks in P pictures
    int codedPercent = 60;     // blocks carrying coefficients
    int offPictureMv = 15;     // motion vectors pointing (partly) off the picture
    int referencePercent = 0;  // P pictures marked as reference pictures
    bool fractionalMv = false; // motion vectors at any quarter-sample position
};

// MSB-first bit writer with the Exp-Golomb codes.
class CBitWriter
{
public:
    void bits(uint32_t value, int n);
    void bit(uint32_t b);
    void ue(uint32_t v);
    void se(int v);
    void trailing(); // rbsp_trailing_bits
    std::vector<uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
    int m_bitPos = 0;
};

// Where the motion vectors of the pictures written so far pointed (coded and skipped
// macroblocks), so a test can show it met every interpolation case.
struct MotionTally
{
    int luma[4][4] = {};   // by quarter-sample fraction, [y][x]
    int chroma[8][8] = {}; // by eighth-sample fraction, [y][x]
    int offPicture = 0;    // blocks reaching past an edge of the picture
    int oddChroma = 0;     // chroma blocks starting at an odd whole sample in both directions
};

class CStreamWriter
{
public:
    explicit CStreamWriter(const StreamConfig& config);
    Picture next();

    // Annex B bytes of a picture: start codes, NAL headers and emulation-prevention bytes.
    static std::vector<uint8_t> annexB(const Picture& picture);
    // The SPS and PPS units of the stream (what an IDR picture carries).
    Unit sps() const { return writeSps(); }
    Unit pps() const { return writePps(); }
    const MotionTally& motion() const { return m_motion; }

private:
    struct MbState
    {
        bool intra = false;
        int mv[2] = {0, 0};
        uint8_t nnz[16] = {};
        uint8_t nnzC[2][4] = {};
    };

    Unit writeSps() const;
    Unit writePps() const;
    Unit writeSlice(bool idr, bool intraPicture);
    void writeMacroblock(CBitWriter& bw, int mbx, int mby, bool pSlice);
    void writeResidual(CBitWriter& bw, int mbx, int mby, MbState& m, bool intra16, int cbpLuma,
                       int cbpChroma);
    int writeBlock(CBitWriter& bw, const int* coeff, int maxNumCoeff, int nC);
    bool residualFits(bool intra16, const int dc[16], const int ac[16][16], const int cdc[2][4],
                      const int cac[2][4][16]) const;
    void predictMv(int mbx, int mby, int out[2]) const;
    void skipMv(int mbx, int mby, int out[2]) const;
    int lumaNc(int mbx, int mby, const MbState& m, int bx, int by) const;
    int chromaNc(int mbx, int mby, const MbState& m, int c, int bx, int by) const;
    void countMotion(int mbx, int mby, const int mv[2]);
    int randomLevel();
    int rnd(int lo, int hi);
    bool chance(int percent) { return rnd(0, 99) < percent; }

    StreamConfig m_cfg;
    std::mt19937 m_rng;
    std::vector<MbState> m_mbs;
    int m_index = 0;    // pictures written
    int m_sinceIdr = 0; // pictures since the last IDR picture
    int m_idrId = 0;
    int m_frameNum = 0; // frame_num of the next non-IDR picture
    int m_qp = 26;      // quantiser of the current slice
    int m_qpc = 26;
    int m_constrained = 0;
    MotionTally m_motion;
};

// Splits Annex B bytes into units; emulation-prevention bytes are removed when asked.
std::vector<Unit> splitAnnexB(const uint8_t* data, size_t size, bool removeEmulation);
// Splits an Annex B stream of one slice per picture into pictures: each slice with the SPS and
// PPS before it; other units (SEI, delimiters) are dropped.
std::vector<Picture> splitPictures(const uint8_t* data, size_t size);

} // namespace h264gen
