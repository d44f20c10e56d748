// The H.264 decoder's own behaviour: buffer exchange, the reference rule, fractional motion,
// what it refuses and how it recovers, and what it does with real encoder output.

#include "AvDecoder.h"
#include "DecoderUnits.h"
#include "H264StreamWriter.h"
#include "pelvar/src/codec/h264_dec.h"
#include "pelvar/src/codec/hnq_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace h264gen;

namespace {

using MbWriter = std::function<void(CBitWriter&)>;

// A picture size in macroblocks, w across and h down, as the size tests hand it to StreamConfig.
struct Size2
{
    int w, h;
};

// A slice of the recorders' parameter sets (log2_max_frame_num 9, POC lsb 10 bits, no deblocking
// control): the header, then whatever body writes, then the trailing bits.
Unit slice(bool idr, const MbWriter& body, int refIdc = -1)
{
    // The fields follow the H.264 slice header in order: first_mb_in_slice 0, slice_type 7 (I) or
    // 5 (P), PPS id 0, a 9-bit frame_num (0 for IDR, 1 otherwise), idr_pic_id for IDR only, then a
    // 10-bit POC lsb of 0 or 2.
    CBitWriter bw;
    bw.ue(0);
    bw.ue(idr ? 7 : 5);
    bw.ue(0);
    bw.bits(idr ? 0 : 1, 9);
    if (idr)
        bw.ue(0);
    bw.bits(idr ? 0 : 2, 10);
    // P slices keep the PPS's one active reference and an unmodified list, so mb syntax carries no
    // ref_idx.
    if (!idr) {
        bw.bit(0);
        bw.bit(0);
    }
    // By default an IDR slice is a reference (idc 3) and a P slice is not (idc 0), so a P picture
    // leaves the decoder's reference as it was unless refIdc says otherwise.
    const int ref = refIdc >= 0 ? refIdc : (idr ? 3 : 0);
    // Reference marking: IDR writes no_output_of_prior_pics and long_term_reference as 0; a P
    // slice with nonzero idc writes adaptive marking 0; a non-reference P slice writes nothing
    // here.
    if (idr) {
        bw.bit(0);
        bw.bit(0);
    } else if (ref) {
        bw.bit(0);
    }
    // slice_qp_delta 0, so every slice starts at the PPS's initial QP.
    bw.se(0);
    body(bw);
    bw.trailing();
    // NAL type 5 for the IDR slice, 1 for any other slice; the caller's body must leave the bit
    // writer at a macroblock boundary before the trailing bits.
    return Unit{ref, idr ? 5 : 1, bw.take()};
}

// The canned parameter sets of a size, as units.
std::vector<Unit> cannedUnits(int widthMbs, int heightMbs)
{
    const uint8_t* bytes = nullptr;
    int length = 0;
    // The header call takes the height in macroblocks before the width, the reverse of this
    // function's parameters.
    EXPECT_EQ(hnq_codec_h264_header(heightMbs, widthMbs, &bytes, &length), 0);
    return splitAnnexB(bytes, static_cast<size_t>(length), true);
}

Picture picture(std::vector<Unit> units)
{
    Picture p;
    p.units = std::move(units);
    // The picture counts as IDR when its last unit is an IDR slice, so units must not be empty and
    // the slice must come last.
    p.idr = p.units.back().type == 5;
    return p;
}

// A picture copied out of the decoder's buffers.
struct Copy
{
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    // Planes are packed with no padding: luma rows are width samples long and chroma rows width /
    // 2, as 4:2:0 gives.
    uint8_t Y(int x, int yy) const { return y[static_cast<size_t>(yy * width + x)]; }
    uint8_t U(int x, int yy) const { return u[static_cast<size_t>(yy * width / 2 + x)]; }
    bool operator==(const Copy& o) const
    {
        return width == o.width && height == o.height && y == o.y && u == o.u && v == o.v;
    }
};

Copy copyOf(const hnq_picture_t& p)
{
    Copy c;
    c.width = p.width;
    c.height = p.height;
    for (int plane = 0; plane < 3; ++plane) {
        auto& dst = plane == 0 ? c.y : (plane == 1 ? c.u : c.v);
        // Chroma planes are half the luma size in both directions; only w samples of each row are
        // copied, so stride padding is dropped (a 352-wide picture in a 704 stride keeps 352 per
        // row).
        const int w = plane ? p.width / 2 : p.width, h = plane ? p.height / 2 : p.height;
        for (int row = 0; row < h; ++row)
            dst.insert(dst.end(), p.plane[plane] + row * p.stride[plane],
                       p.plane[plane] + row * p.stride[plane] + w);
    }
    return c;
}

class H264Decoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library is initialised before a codec is made; TearDown deletes the codec before
        // hnq_codec_exit, the reverse order.
        ASSERT_EQ(hnq_codec_init(), 0);
        m_codec = hnq_codec_new(HNQ_CODEC_H264);
        ASSERT_NE(m_codec, nullptr);
    }
    void TearDown() override
    {
        hnq_codec_delete(m_codec);
        hnq_codec_exit();
    }

    int decode(const Picture& p, std::string* printed = nullptr)
    {
        DecoderUnits units(p);
        // Output is captured only when the caller asks for it; flushing stdout before reading the
        // capture makes text still buffered by C stdio part of the result.
        if (printed)
            ::testing::internal::CaptureStdout();
        const int rc =
            hnq_codec_decode(static_cast<int>(units.units.size()), units.units.data(), m_codec, 1);
        if (printed) {
            std::fflush(stdout);
            *printed = ::testing::internal::GetCapturedStdout();
        }
        return rc;
    }

    Copy current()
    {
        hnq_picture_t p{};
        // Copies whatever the decoder currently presents, so it reflects the last accepted
        // picture.
        EXPECT_EQ(hnq_codec_get_picture(&p, m_codec), 0);
        return copyOf(p);
    }

    // A random IDR picture of the canned 176x144-free sizes written with the recorders' settings.
    Copy randomIdr(int widthMbs, int heightMbs, uint32_t seed)
    {
        // Decodes the writer's first picture, which the tests use as the reference; the seed picks
        // the content, so the same seed gives the same reference.
        StreamConfig cfg;
        cfg.widthMbs = widthMbs;
        cfg.heightMbs = heightMbs;
        cfg.chromaQpOffset = 2;
        cfg.constrainedIntra = true;
        cfg.seed = seed;
        CStreamWriter writer(cfg);
        EXPECT_EQ(decode(writer.next()), 0);
        return current();
    }

    // Parameter sets of QCIF with the recorders' settings.
    static std::vector<Unit> cannedUnitsForQcif()
    {
        // 11 x 9 macroblocks is 176 x 144; only the two parameter sets are returned, for slices
        // written by hand.
        StreamConfig cfg;
        cfg.widthMbs = 11;
        cfg.heightMbs = 9;
        cfg.chromaQpOffset = 2;
        cfg.constrainedIntra = true;
        CStreamWriter writer(cfg);
        return {writer.sps(), writer.pps()};
    }

    // Decodes the picture with libavcodec and with the library (library's units when given)
    // and expects the same picture.
    void expectLikeLibavcodec(CAvDecoder& av, const Picture& pic, const std::string& what,
                              const Picture* library = nullptr)
    {
        // av keeps its own stream state between calls, so callers pass the pictures of one stream
        // through the same CAvDecoder in order.
        std::vector<Planes> refs;
        ASSERT_TRUE(av.decode(CStreamWriter::annexB(pic), refs)) << what;
        // libavcodec must produce exactly one picture per call, otherwise there is nothing to
        // compare against.
        ASSERT_EQ(refs.size(), 1u) << what;
        ASSERT_EQ(decode(library ? *library : pic), 0) << what;
        const Copy ours = current();
        EXPECT_TRUE(ours.y == refs[0].y && ours.u == refs[0].u && ours.v == refs[0].v) << what;
    }

    hnq_codec_t* m_codec = nullptr;
};

TEST_F(H264Decoder, IdrCallOfTheCannedSizeHandsBackTheOtherBuffer)
{
    // The test reads the decoder's internals to follow the two buffers: the one handed in through
    // the codec and the one held as reference.
    h264_dec_t* dec = static_cast<h264_dec_t*>(m_codec->dec);
    h264_img_t* passed = m_codec->img;
    h264_img_t* reference = dec->ref;
    std::vector<Unit> units = cannedUnits(22, 18);
    // 22 x 18 macroblocks of 16 samples give 352 x 288; with no neighbours, DC prediction and no
    // residual, every sample comes out 128.
    units.push_back(slice(true, [](CBitWriter& bw) {
        for (int mb = 0; mb < 22 * 18; ++mb) {
            bw.ue(3); // I_16x16, DC prediction, no AC coefficients
            bw.ue(0);
            bw.se(0);
            bw.bit(1); // no DC coefficients either
        }
    }));
    ASSERT_EQ(decode(picture(units)), 0);
    EXPECT_EQ(passed->width, 352);
    EXPECT_EQ(passed->height, 288);
    // The luma stride is 704, twice the width, because the buffers are allocated at 704 x 576
    // whatever the picture size.
    EXPECT_EQ(passed->stride[0], 704);
    EXPECT_EQ(passed->stride[1], 352);
    EXPECT_EQ(passed->stride[2], 352);
    // After the IDR call the two pointers are swapped: the codec now holds the former reference,
    // and the decoded picture became the reference.
    EXPECT_EQ(m_codec->img, reference);
    EXPECT_EQ(dec->ref, passed);
    const Copy c = current();
    EXPECT_EQ(c.width, 352);
    EXPECT_EQ(c.Y(100, 100), 128);
    EXPECT_EQ(c.U(10, 10), 128);
}

TEST_F(H264Decoder, FreshPicturesAreBlack)
{
    h264_img_t* img = h264_Alloc_Img();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 704);
    EXPECT_EQ(img->height, 576);
    for (int p = 0; p < 3; ++p) {
        // Luma planes hold 704 x 576 samples and chroma planes 352 x 288; luma must be filled with
        // 16 and both chroma planes with 129.
        const size_t n = p ? 352u * 288u : 704u * 576u;
        const uint8_t want = p ? 129 : 16;
        EXPECT_EQ(std::count(img->plane[p], img->plane[p] + n, want), static_cast<long>(n)) << p;
    }
    h264_Free_Img(img);
}

TEST_F(H264Decoder, AllSkippedPictureReproducesItsIdrPicture)
{
    const Copy idr = randomIdr(22, 18, 5);
    // One mb_skip_run of 396 skips every macroblock; with no coded neighbours the predicted motion
    // is zero, so each one copies the reference.
    ASSERT_EQ(decode(picture({slice(false, [](CBitWriter& bw) { bw.ue(22 * 18); })})), 0);
    EXPECT_TRUE(current() == idr);
}

TEST_F(H264Decoder, NonReferencePicturesAreAllPredictedFromTheIdrPicture)
{
    const Copy idr = randomIdr(11, 9, 9);
    // Every macroblock moves by (8, 4) quarter samples: only the first carries the difference.
    const auto moved = [] {
        return picture({slice(false, [](CBitWriter& bw) {
            for (int mb = 0; mb < 11 * 9; ++mb) {
                bw.ue(0); // no skip
                bw.ue(0); // P_L0_16x16
                bw.se(mb == 0 ? 8 : 0);
                bw.se(mb == 0 ? 4 : 0);
                bw.ue(0); // coded_block_pattern 0
            }
        })});
    };
    ASSERT_EQ(decode(moved()), 0);
    const Copy first = current();
    // Decoding the same non-reference picture again must give the same result: the first did not
    // replace the IDR picture as the reference.
    ASSERT_EQ(decode(moved()), 0);
    EXPECT_TRUE(current() == first);
    // (8, 4) quarter samples is (2, 1) whole samples, so output (x, y) is reference (x+2, y+1),
    // clamped at the right and bottom edges; e.g. (175, 143) reads (175, 143).
    for (int y = 0; y < 144; y += 7)
        for (int x = 0; x < 176; x += 5)
            ASSERT_EQ(first.Y(x, y), idr.Y(std::min(x + 2, 175), std::min(y + 1, 143)))
                << x << "," << y;
}

TEST_F(H264Decoder, FractionalMotionIsInterpolatedAtQuarterAndEighthSamples)
{
    // (6, -3) quarter samples: luma at the position between the horizontal and the centre half
    // samples of the whole offset (1, -1); chroma at (6, 5) eighths of the offset (0, -1).
    const Copy idr = randomIdr(11, 9, 3);
    // Only the first macroblock is coded, with difference (6, -3) and no residual; the remaining
    // 98 are skipped.
    ASSERT_EQ(decode(picture({slice(false,
                                    [](CBitWriter& bw) {
                                        bw.ue(0);
                                        bw.ue(0);
                                        bw.se(6);
                                        bw.se(-3);
                                        bw.ue(0);
                                        bw.ue(11 * 9 - 1);
                                    })})),
              0);
    const Copy out = current();
    // Samples outside the picture repeat its edge samples.
    const auto Y = [&](int x, int y) {
        return static_cast<int>(idr.Y(std::clamp(x, 0, 175), std::clamp(y, 0, 143)));
    };
    // The six-tap half-sample filter of H.264, with taps 1, -5, 20, 20, -5, 1.
    const auto tap = [](int a, int b, int c, int d, int e, int f) {
        return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
    };
    const auto clip = [](int v) { return std::clamp(v, 0, 255); };
    const auto rowTap = [&](int x, int y) {
        return tap(Y(x - 2, y), Y(x - 1, y), Y(x, y), Y(x + 1, y), Y(x + 2, y), Y(x + 3, y));
    };
    // The filter of the edges to the skipped neighbours (other motion) may touch the last two
    // columns and rows.
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 14; ++x) {
            // x 6 is one whole sample plus a half; y -3 is one whole sample up plus a quarter, as
            // -3 = -4 + 1. So (0, 0) reads around (1, -1), and row -1 repeats row 0.
            const int gx = x + 1, gy = y - 1;
            const int b = clip((rowTap(gx, gy) + 16) >> 5);
            // The centre half sample filters the unrounded horizontal results vertically, so it
            // adds 512 and shifts by 10 instead of 16 and 5.
            const int j = clip((tap(rowTap(gx, gy - 2), rowTap(gx, gy - 1), rowTap(gx, gy),
                                    rowTap(gx, gy + 1), rowTap(gx, gy + 2), rowTap(gx, gy + 3)) +
                                512) >>
                               10);
            // At a horizontal half and vertical quarter position the sample is the rounded mean of
            // the horizontal half sample and the centre half sample.
            ASSERT_EQ(out.Y(x, y), (b + j + 1) >> 1) << x << "," << y;
        }
    }
    const auto U = [&](int x, int y) {
        return static_cast<int>(idr.U(std::clamp(x, 0, 87), std::clamp(y, 0, 71)));
    };
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            // Chroma motion is the luma vector in eighths: 6 gives whole 0 and fraction 6, -3
            // gives whole -1 and fraction 5. The bilinear weights are (8-6)(8-5)=6, 6*3=18, 2*5=10
            // and 6*5=30, summing to 64, hence +32 and >>6.
            const int want = (2 * 3 * U(x, y - 1) + 6 * 3 * U(x + 1, y - 1) + 2 * 5 * U(x, y) +
                              6 * 5 * U(x + 1, y) + 32) >>
                             6;
            ASSERT_EQ(out.U(x, y), want) << x << "," << y;
        }
    }
}

TEST_F(H264Decoder, MacroblocksOutsideTheSubsetAreRefusedWithTheirTexts)
{
    struct Case
    {
        const char* name;
        bool idr;
        MbWriter body;
        const char* printed;
    };
    // Each case gives the expected return of -1 and the exact text printed to stdout; an empty
    // text means the refusal prints nothing.
    const Case cases[] = {
        {"I_NxN", true, [](CBitWriter& bw) { bw.ue(0); }, "d_c2\n"},
        {"I_PCM", true, [](CBitWriter& bw) { bw.ue(25); }, "d_c2\n"},
        {"plane prediction", true,
         [](CBitWriter& bw) {
             bw.ue(4);
             bw.ue(0);
         },
         ""},
        {"chroma plane prediction", true,
         [](CBitWriter& bw) {
             bw.ue(3);
             bw.ue(3);
         },
         ""},
        {"mb_type beyond the I table", true, [](CBitWriter& bw) { bw.ue(26); }, " d_c1\n"},
        {"P_8x8", false,
         [](CBitWriter& bw) {
             bw.ue(0);
             bw.ue(3);
         },
         "d_c2\n"},
        {"P_8x8ref0", false,
         [](CBitWriter& bw) {
             bw.ue(0);
             bw.ue(4);
         },
         "d_c2\n"},
        {"P_L0_L0_16x8", false,
         [](CBitWriter& bw) {
             bw.ue(0);
             bw.ue(1);
         },
         "d_c2\n"},
        {"coded_block_pattern 48", false,
         [](CBitWriter& bw) {
             bw.ue(0);
             bw.ue(0);
             bw.se(0);
             bw.se(0);
             // Inter coded_block_pattern codes run from 0 to 47, so 48 is outside the table.
             bw.ue(48);
         },
         "d_c3 \n"},
        {"unreadable mb_type", false,
         [](CBitWriter& bw) {
             bw.ue(0);
             // Forty zero bits cannot start an Exp-Golomb code of readable length, so mb_type
             // fails to parse.
             bw.bits(0, 32);
             bw.bits(0, 8);
         },
         " d_c1\n"},
        {"changing quantiser", false,
         [](CBitWriter& bw) {
             bw.ue(0);
             bw.ue(0);
             bw.se(0);
             bw.se(0);
             bw.ue(1); // cbp 16
             bw.se(2); // mb_qp_delta
         },
         ""},
    };
    for (const Case& c : cases) {
        // A fresh IDR picture before each case, so every case starts from a known reference
        // whatever the previous one left behind.
        const Copy idr = randomIdr(11, 9, 21);
        std::vector<Unit> units;
        if (c.idr)
            units = cannedUnitsForQcif();
        units.push_back(slice(c.idr, c.body));
        std::string printed;
        EXPECT_EQ(decode(picture(units), &printed), -1) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
        hnq_picture_t p{};
        // Only the picture's fields are checked here: after a refusal nothing is valid and no
        // plane is handed out.
        hnq_codec_get_picture(&p, m_codec);
        EXPECT_EQ(p.valid, 0) << c.name;
        EXPECT_EQ(p.plane[0], nullptr) << c.name;
        // After a refused non-reference picture the IDR picture is still the reference; after a
        // refused IDR picture the pictures predicted from it are refused as well.
        const Picture skipped = picture({slice(false, [](CBitWriter& bw) { bw.ue(11 * 9); })});
        if (c.idr) {
            EXPECT_EQ(decode(skipped), -1) << c.name;
            continue;
        }
        ASSERT_EQ(decode(skipped), 0) << c.name;
        EXPECT_TRUE(current() == idr) << c.name;
    }
}

// An SPS of QCIF as the stream writer's slices expect it (frame_num 9 bits, POC lsb 10 bits), in
// the High profile when highFlags is not negative: its bit 0 sets transform bypass.
Unit qcifSps(int highFlags)
{
    CBitWriter bw;
    // profile_idc 100 (High) or 66 (Baseline), no constraint flags, level 30, SPS id 0.
    bw.bits(highFlags >= 0 ? 100 : 66, 8);
    bw.bits(0, 8);
    bw.bits(30, 8);
    bw.ue(0);
    if (highFlags >= 0) {
        bw.ue(1); // 4:2:0
        bw.ue(0); // 8-bit luma
        bw.ue(0); // 8-bit chroma
        // qpprime_y_zero_transform_bypass_flag comes from bit 0 of highFlags.
        bw.bit(highFlags & 1);
        bw.bit(0); // no scaling matrices
    }
    // log2_max_frame_num minus 4 of 5 gives 9 bits and log2_max_poc_lsb minus 4 of 6 gives 10
    // bits, matching slice(); one reference frame.
    bw.ue(5);
    bw.ue(0);
    bw.ue(6);
    bw.ue(1);
    bw.bit(0);
    // Width 10 + 1 = 11 and height 8 + 1 = 9 macroblocks, frames only, no cropping and no VUI.
    bw.ue(10);
    bw.ue(8);
    bw.bit(1);
    bw.bit(1);
    bw.bit(0);
    bw.bit(0);
    bw.trailing();
    return Unit{3, 7, bw.take()};
}

// A PPS with chroma offset 2 and, when trailing is set, the High profile's fields after it.
struct PpsTail
{
    // present writes the High profile fields after the base PPS; the three ints are those fields'
    // values.
    bool present;
    int transform8x8, scalingMatrix, secondChromaOffset;
};

Unit qcifPps(const PpsTail& tail)
{
    CBitWriter bw;
    // CAVLC, one slice group, one default reference, no weighted prediction, initial QP 26, chroma
    // offset 2, no deblocking control in slice headers, constrained intra on.
    bw.ue(0);
    bw.ue(0);
    bw.bit(0);
    bw.bit(0);
    bw.ue(0);
    bw.ue(0);
    bw.ue(0);
    bw.bit(0);
    bw.bits(0, 2);
    bw.se(0);
    bw.se(0);
    bw.se(2);
    bw.bit(0);
    bw.bit(1);
    bw.bit(0);
    if (tail.present) {
        bw.bit(static_cast<uint32_t>(tail.transform8x8));
        bw.bit(static_cast<uint32_t>(tail.scalingMatrix));
        if (tail.scalingMatrix)
            bw.bits(0, 6 + 2 * tail.transform8x8); // every list falls back to the default
        bw.se(tail.secondChromaOffset);
    }
    bw.trailing();
    return Unit{3, 8, bw.take()};
}

TEST_F(H264Decoder, HighProfileFieldsOutsideTheSubsetAreRefusedFromTheFirstPicture)
{
    struct Case
    {
        const char* name;
        int highFlags;
        PpsTail tail;
        bool accepted;
    };
    // Only the High case whose second chroma offset equals the first (2), with no bypass, 8x8
    // transform or matrices, is expected to decode.
    const Case cases[] = {
        {"baseline", -1, {false, 0, 0, 0}, true},
        {"high, trailing fields inside the subset", 0, {true, 0, 0, 2}, true},
        {"transform bypass", 1, {false, 0, 0, 0}, false},
        {"8x8 transform", 0, {true, 1, 0, 2}, false},
        {"scaling matrices", 0, {true, 0, 1, 2}, false},
        {"second chroma offset differs", 0, {true, 0, 0, 3}, false},
    };
    for (const Case& c : cases) {
        StreamConfig cfg;
        cfg.widthMbs = 11;
        cfg.heightMbs = 9;
        cfg.chromaQpOffset = 2;
        cfg.constrainedIntra = true;
        cfg.fractionalMv = true;
        cfg.gop = 4;
        cfg.seed = 77;
        CStreamWriter writer(cfg);
        CAvDecoder av;
        // The parameter sets come with every IDR picture: none of the stream's pictures may be
        // taken when they are outside the subset.
        for (int i = 0; i < 9; ++i) {
            Picture pic = writer.next();
            if (pic.idr) {
                // The writer's IDR pictures carry SPS and PPS as their first two units, so those
                // are swapped for the case's sets.
                pic.units[0] = qcifSps(c.highFlags);
                pic.units[1] = qcifPps(c.tail);
            }
            const std::string what = std::string(c.name) + " picture " + std::to_string(i);
            // Accepted streams must match libavcodec picture by picture; refused ones must fail on
            // every picture, P pictures included.
            if (c.accepted)
                expectLikeLibavcodec(av, pic, what);
            else
                ASSERT_EQ(decode(pic), -1) << what;
        }
    }
}

TEST_F(H264Decoder, ParameterSetsSentOnceOutliveARefusedFirstPicture)
{
    // The stream sends its SPS and PPS once, with an IDR picture that is refused (I_NxN); the
    // pictures predicted from it are refused, and the next IDR picture, sent alone, decodes.
    StreamConfig cfg;
    cfg.widthMbs = 11;
    cfg.heightMbs = 9;
    cfg.fractionalMv = true;
    cfg.gop = 3;
    cfg.seed = 12;
    CStreamWriter writer(cfg);
    Picture first = writer.next();
    // Only the slice is replaced; the first macroblock codes mb_type 0 (I_NxN), so the picture is
    // refused after its SPS and PPS were read.
    first.units.back() = slice(true, [](CBitWriter& bw) { bw.ue(0); });
    ASSERT_EQ(decode(first), -1);
    // With gop 3 pictures 1 and 2 are P pictures whose reference was refused.
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(decode(writer.next()), -1) << i;
    CAvDecoder av;
    for (int i = 3; i < 8; ++i) {
        const Picture pic = writer.next();
        Picture alone = pic;
        // Picture 3 is the next IDR; the library gets it without its first two units, so it must
        // use the sets kept from picture 0, while libavcodec gets the full picture.
        if (alone.idr)
            alone.units.erase(alone.units.begin(), alone.units.begin() + 2);
        expectLikeLibavcodec(av, pic, "picture " + std::to_string(i), &alone);
    }
}

TEST_F(H264Decoder, PicturesBeyondTheSizeLimitsOrTruncatedAreRefused)
{
    // 45 macroblocks is 720 samples across and 37 is 592 down, each beyond the 704 x 576 buffers.
    for (const Size2 size : {Size2{45, 9}, Size2{11, 37}}) {
        StreamConfig cfg;
        cfg.widthMbs = size.w;
        cfg.heightMbs = size.h;
        CStreamWriter writer(cfg);
        EXPECT_EQ(decode(writer.next()), -1) << size.w << "x" << size.h;
    }
    StreamConfig cfg;
    cfg.widthMbs = 22;
    cfg.heightMbs = 18;
    CStreamWriter writer(cfg);
    Picture pic = writer.next();
    Picture cut = pic;
    // Halving the slice's payload cuts it mid-macroblock; the untouched picture must still decode
    // after the refusal.
    cut.units.back().rbsp.resize(cut.units.back().rbsp.size() / 2);
    EXPECT_EQ(decode(cut), -1);
    EXPECT_EQ(decode(pic), 0);
}

TEST_F(H264Decoder, AMacroblockCapRefusesOnlyLargerPicturesAndZeroLiftsIt)
{
    h264_dec_t* dec = static_cast<h264_dec_t*>(m_codec->dec);
    struct Case
    {
        int cap;
        Size2 size;
        int rc;
    };
    // The cap is compared with w * h: 11 x 9 and 9 x 11 are both 99 and pass a cap of 99, while 12
    // x 9 is 108 and fails. 0 and -5 lift the cap; 395 refuses 396 (22 x 18).
    const Case cases[] = {
        {99, {11, 9}, 0},  {99, {9, 11}, 0},   {99, {12, 9}, -1},   {99, {44, 36}, -1},
        {99, {1, 1}, 0},   {1, {1, 1}, 0},     {1, {2, 1}, -1},     {0, {44, 36}, 0},
        {-5, {22, 18}, 0}, {396, {22, 18}, 0}, {395, {22, 18}, -1},
    };
    for (const Case& c : cases) {
        // The cap stays set on the decoder until the next case overwrites it.
        h264_Set_Max_Mbs(dec, c.cap);
        StreamConfig cfg;
        cfg.widthMbs = c.size.w;
        cfg.heightMbs = c.size.h;
        cfg.seed = static_cast<uint32_t>(c.size.w * 100 + c.size.h);
        CStreamWriter writer(cfg);
        const Picture idr = writer.next();
        const Picture next = writer.next();
        const std::string what = std::to_string(c.cap) + ": " + std::to_string(c.size.w) + "x" +
                                 std::to_string(c.size.h);
        EXPECT_EQ(decode(idr), c.rc) << what;
        // A P picture of a refused size is refused as well: it has no reference to predict from.
        EXPECT_EQ(decode(next), c.rc) << what;
        if (c.rc == 0) {
            // Accepted pictures take the coded size: 16 samples per macroblock, so 11 macroblocks
            // give 176.
            EXPECT_EQ(current().width, 16 * c.size.w) << what;
        }
    }
}

TEST_F(H264Decoder, RecorderParameterSetsWithSubsetSlicesMatchLibavcodec)
{
    // The canned parameter sets (chroma offset +2, constrained intra) in front of subset slices.
    struct Canned
    {
        int w, h;
    };
    for (const Canned c : {Canned{44, 15}, Canned{22, 15}, Canned{44, 30}, Canned{44, 18},
                           Canned{22, 18}, Canned{44, 36}}) {
        StreamConfig cfg;
        cfg.widthMbs = c.w;
        cfg.heightMbs = c.h;
        cfg.chromaQpOffset = 2;
        cfg.constrainedIntra = true;
        cfg.intraPercent = 30;
        cfg.gop = 6;
        cfg.seed = static_cast<uint32_t>(c.w * 100 + c.h);
        CStreamWriter writer(cfg);
        CAvDecoder av;
        for (int i = 0; i < 12; ++i) {
            Picture pic = writer.next();
            if (pic.idr) {
                // The IDR picture keeps only its slice, behind the library's canned parameter sets
                // for the same size.
                std::vector<Unit> units = cannedUnits(c.w, c.h);
                units.push_back(pic.units.back());
                pic.units = units;
            }
            expectLikeLibavcodec(av, pic,
                                 std::to_string(c.w) + "x" + std::to_string(c.h) + " picture " +
                                     std::to_string(i));
        }
    }
}

// Pictures from a real encoder: whatever the decoder accepts must equal libavcodec's picture,
// and whatever lies outside the subset must be refused.
struct X264Case
{
    const char* name;
    const char* preset;
    const char* profile;
    const char* params;
    // textured adds the changing corner pattern; allRefused requires no accepted picture, and
    // someAccepted requires at least one.
    bool textured;
    bool allRefused;
    bool someAccepted = false;
};

class H264DecoderX264 : public H264Decoder, public ::testing::WithParamInterface<X264Case>
{
};

TEST_P(H264DecoderX264, AcceptedPicturesMatchLibavcodecAndTheRestAreRefused)
{
    const X264Case& c = GetParam();
    const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
    if (!enc)
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    // A single thread and no B frames keep one output picture per packet, as the comparison in
    // take expects.
    AVCodecContext* ctx = avcodec_alloc_context3(enc);
    ctx->width = 176;
    ctx->height = 144;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->gop_size = 12;
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", c.preset, 0);
    av_opt_set(ctx->priv_data, "profile", c.profile, 0);
    av_opt_set(ctx->priv_data, "x264-params", c.params, 0);
    ASSERT_GE(avcodec_open2(ctx, enc, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    frame->width = 176;
    frame->height = 144;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    AVPacket* pkt = av_packet_alloc();
    CAvDecoder av;
    int accepted = 0, refused = 0;
    auto take = [&](const AVPacket* p) {
        std::vector<Planes> refs;
        const std::vector<uint8_t> bytes(p->data, p->data + p->size);
        ASSERT_TRUE(av.decode(bytes, refs));
        Picture pic;
        // Only non-IDR slices, IDR slices, SPS and PPS are kept; all other unit types are dropped
        // before decoding.
        for (Unit& u : splitAnnexB(bytes.data(), bytes.size(), true))
            if (u.type == 1 || u.type == 5 || u.type == 7 || u.type == 8)
                pic.units.push_back(std::move(u));
        int rc = -1;
        // Pictures with more than three kept units are not offered to the library and count as
        // refused; whatever the decoder prints is captured and dropped.
        if (!pic.units.empty() && pic.units.size() <= 3) {
            std::string printed;
            rc = decode(pic, &printed);
        }
        // This ASSERT sits in the lambda, so a failure returns from take only; the packet loop
        // continues.
        ASSERT_EQ(refs.size(), 1u);
        if (rc != 0) {
            ++refused;
            return;
        }
        ++accepted;
        const Copy ours = current();
        EXPECT_TRUE(ours.y == refs[0].y && ours.u == refs[0].u && ours.v == refs[0].v)
            << "picture " << accepted + refused - 1 << " was accepted but differs";
    };
    for (int i = 0; i < 36; ++i) {
        ASSERT_GE(av_frame_make_writable(frame), 0);
        // Flat blocks drifting by whole samples, with some fine texture in a corner: an encoder
        // codes most of it with the decoder's modes and the rest with others.
        for (int y = 0; y < 144; ++y) {
            for (int x = 0; x < 176; ++x) {
                // A flat first picture, then flat squares moving over a flat background.
                const bool inSquare = i > 0 && ((x - 3 * i) & 63) < 24 && ((y - i) & 31) < 12;
                int v = inSquare ? 200 : 90;
                if (c.textured && x < 48 && y < 48)
                    v = (x * 5 + y * 3 + i * 7) & 255;
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(v);
            }
        }
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < 72; ++y)
                for (int x = 0; x < 88; ++x)
                    frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(
                        i > 0 && ((2 * x - 3 * i) & 63) < 24 && ((2 * y - i) & 31) < 12
                            ? 60 + p * 50
                            : 128);
        frame->pts = i;
        ASSERT_GE(avcodec_send_frame(ctx, frame), 0);
        while (avcodec_receive_packet(ctx, pkt) >= 0) {
            take(pkt);
            av_packet_unref(pkt);
        }
    }
    // A null frame flushes the encoder; the loop drains the packets still held back.
    avcodec_send_frame(ctx, nullptr);
    while (avcodec_receive_packet(ctx, pkt) >= 0) {
        take(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    // Every case must see at least one refusal, however narrow the encoder's settings.
    EXPECT_GT(refused, 0);
    if (c.allRefused) {
        EXPECT_EQ(accepted, 0);
    }
    if (c.someAccepted) {
        EXPECT_GT(accepted, 0);
    }
    // The counts go into the test's recorded properties for the report.
    RecordProperty("accepted", accepted);
    RecordProperty("refused", refused);
}

// The test names come from X264Case::name; only narrow requires an accepted picture and only high
// requires none.
INSTANTIATE_TEST_SUITE_P(
    Encoders, H264DecoderX264,
    ::testing::Values(
        X264Case{"high", "medium", "high", "", true, true},
        X264Case{"baseline", "fast", "baseline", "", true, false},
        X264Case{"narrow", "ultrafast", "baseline",
                 "partitions=none:subme=0:ref=1:qp=26:ipratio=1.0:deblock=1:aq-mode=0", false,
                 false, true},
        X264Case{"narrow_textured", "ultrafast", "baseline",
                 "partitions=none:subme=0:ref=1:qp=30:ipratio=1.0:deblock=1:aq-mode=0", true,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
