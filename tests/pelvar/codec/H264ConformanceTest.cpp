// Random streams inside the decoder's subset, decoded by the library and by libavcodec: every
// picture must come out bit-identical in all three planes.

#include "AvDecoder.h"
#include "DecoderUnits.h"
#include "H264StreamWriter.h"
#include "pelvar/src/codec/h264_dec.h"
#include "pelvar/src/codec/hnq_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

using namespace h264gen;

namespace {

// Pictures per stream; a long run sets ZUX2_H264_PICTURES.
int picturesPerStream(int fallback)
{
    if (const char* v = std::getenv("ZUX2_H264_PICTURES"))
        return std::max(1, std::atoi(v));
    return fallback;
}

struct Size
{
    int widthMbs, heightMbs;
};

// The sizes of the canned parameter sets, and QCIF.
const Size kSizes[] = {{44, 15}, {22, 15}, {44, 30}, {44, 18}, {22, 18}, {44, 36}, {11, 9}};

std::string describe(const StreamConfig& c)
{
    std::ostringstream s;
    s << 16 * c.widthMbs << "x" << 16 * c.heightMbs << " qp " << c.qp << " deblock "
      << c.deblockMode << " cqp " << c.chromaQpOffset << " cip " << c.constrainedIntra << " sqd "
      << c.randomSliceQpDelta << " seed " << c.seed;
    return s.str();
}

// First difference between the two pictures, or an empty string.
std::string compare(const hnq_picture_t& ours, const Planes& ref)
{
    if (ours.width != ref.width || ours.height != ref.height)
        return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " vs " +
               std::to_string(ref.width) + "x" + std::to_string(ref.height);
    const std::vector<uint8_t>* planes[3] = {&ref.y, &ref.u, &ref.v};
    for (int p = 0; p < 3; ++p) {
        const int w = p ? ref.width / 2 : ref.width, h = p ? ref.height / 2 : ref.height;
        for (int y = 0; y < h; ++y) {
            const uint8_t* a = ours.plane[p] + static_cast<ptrdiff_t>(y) * ours.stride[p];
            const uint8_t* b = planes[p]->data() + static_cast<size_t>(y) * w;
            if (std::memcmp(a, b, static_cast<size_t>(w)) == 0)
                continue;
            for (int x = 0; x < w; ++x)
                if (a[x] != b[x])
                    return "plane " + std::to_string(p) + " at (" + std::to_string(x) + "," +
                           std::to_string(y) + "): " + std::to_string(a[x]) + " vs " +
                           std::to_string(b[x]);
        }
    }
    return {};
}

class H264Conformance : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(hnq_codec_init(), 0); }
    void TearDown() override
    {
        h264_Use_Simd(1);
        hnq_codec_exit();
    }

    // Decodes count pictures of the stream with both decoders; returns the pictures compared.
    int run(const StreamConfig& cfg, int count, MotionTally* tally = nullptr)
    {
        CStreamWriter writer(cfg);
        const int compared = compareStream([&] { return writer.next(); }, count, describe(cfg));
        if (tally) {
            const MotionTally& m = writer.motion();
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    if (x < 4 && y < 4)
                        tally->luma[y][x] += m.luma[y][x];
                    tally->chroma[y][x] += m.chroma[y][x];
                }
            }
            tally->offPicture += m.offPicture;
            tally->oddChroma += m.oddChroma;
        }
        return compared;
    }

    // Decodes count pictures taken from next with both decoders and returns the pictures
    // compared. Every picture must be accepted unless refused is given, which then counts the
    // pictures the library refused; every accepted picture must equal libavcodec's.
    int compareStream(const std::function<Picture()>& next, int count, const std::string& what,
                      int* refused = nullptr)
    {
        CAvDecoder av;
        hnq_codec_t* codec = hnq_codec_new(HNQ_CODEC_H264);
        EXPECT_NE(codec, nullptr);
        if (!codec)
            return 0;
        std::vector<Planes> refs;
        int compared = 0;
        for (int i = 0; i < count; ++i) {
            const Picture pic = next();
            DecoderUnits units(pic);
            const int rc = hnq_codec_decode(static_cast<int>(units.units.size()),
                                            units.units.data(), codec, 1);
            EXPECT_TRUE(av.decode(CStreamWriter::annexB(pic), refs)) << what;
            if (refs.empty()) {
                ADD_FAILURE() << "libavcodec gave no picture for " << i << ", " << what;
                break;
            }
            const Planes ref = std::move(refs.front());
            refs.erase(refs.begin());
            if (rc != 0 && refused) {
                ++*refused;
                continue;
            }
            EXPECT_EQ(rc, 0) << what << " picture " << i;
            if (rc != 0)
                break;
            hnq_picture_t out{};
            hnq_codec_get_picture(&out, codec);
            const std::string diff = compare(out, ref);
            if (!diff.empty()) {
                ADD_FAILURE() << what << " picture " << i << (pic.idr ? " (IDR)" : "") << ": "
                              << diff;
                break;
            }
            ++compared;
        }
        hnq_codec_delete(codec);
        return compared;
    }
};

TEST_F(H264Conformance, SubsetStreamsMatchLibavcodecAcrossSizesQuantisersAndFilterModes)
{
    // Every size meets every filter mode, and the quantisers cover the whole range; a long run
    // raises the pictures per stream.
    const int qps[] = {0, 8, 17, 26, 31, 38, 45, 51};
    const int perStream = picturesPerStream(214);
    int total = 0;
    uint32_t seed = 1;
    for (const Size& s : kSizes) {
        for (int mode = 0; mode < 3; ++mode) {
            StreamConfig cfg;
            cfg.widthMbs = s.widthMbs;
            cfg.heightMbs = s.heightMbs;
            cfg.deblockMode = mode;
            cfg.qp = qps[(seed * 3) % 8];
            cfg.gop = 1 + static_cast<int>(seed % 12);
            cfg.seed = seed++;
            total += run(cfg, perStream);
            if (HasFailure())
                return;
        }
    }
    for (int qp = 0; qp <= 51; ++qp) {
        StreamConfig cfg;
        cfg.widthMbs = 11;
        cfg.heightMbs = 9;
        cfg.qp = qp;
        cfg.deblockMode = qp % 2;
        cfg.seed = seed++;
        total += run(cfg, perStream / 2);
        if (HasFailure())
            return;
    }
    EXPECT_GE(total, 47 * perStream);
    RecordProperty("pictures", total);
    std::printf("pictures compared: %d\n", total);
}

TEST_F(H264Conformance, StreamFeaturesBeyondTheCannedOnesMatchLibavcodec)
{
    // Fields the recorders' own parameter sets use (chroma offset, constrained intra), quantiser
    // changes per slice, filter offsets and idc 2, and mostly-skipped or mostly-intra content.
    struct Case
    {
        const char* name;
        int deblockMode, chromaQpOffset;
        bool constrainedIntra, sliceQpDelta;
        int skip, intra, coded;
        int reference = 0;
    };
    const Case cases[] = {
        {"chroma offset +2, constrained intra", 0, 2, true, false, 30, 20, 60},
        {"chroma offset -12", 1, -12, false, false, 30, 10, 60},
        {"chroma offset +12", 0, 12, false, true, 30, 10, 60},
        {"slice quantiser deltas", 1, 0, false, true, 30, 10, 60},
        {"filter offsets", 3, 0, false, false, 20, 10, 60},
        {"filter idc 2", 4, 0, false, false, 20, 10, 60},
        {"mostly skipped", 0, 0, false, false, 90, 2, 30},
        {"mostly intra", 0, 0, false, false, 5, 80, 80},
        {"dense residuals", 1, 0, false, false, 5, 10, 100},
        {"P pictures as references", 1, 0, false, false, 30, 10, 60, 60},
        {"chained references, recorder settings", 0, 2, true, false, 40, 10, 50, 100},
    };
    const int perStream = picturesPerStream(24);
    uint32_t seed = 1000;
    for (const Case& c : cases) {
        for (const Size& s : {Size{22, 18}, Size{44, 36}, Size{11, 9}}) {
            StreamConfig cfg;
            cfg.widthMbs = s.widthMbs;
            cfg.heightMbs = s.heightMbs;
            cfg.qp = static_cast<int>((seed * 7) % 52);
            cfg.deblockMode = c.deblockMode;
            cfg.chromaQpOffset = c.chromaQpOffset;
            cfg.constrainedIntra = c.constrainedIntra;
            cfg.randomSliceQpDelta = c.sliceQpDelta;
            cfg.skipPercent = c.skip;
            cfg.intraPercent = c.intra;
            cfg.codedPercent = c.coded;
            cfg.referencePercent = c.reference;
            cfg.gop = c.reference ? 30 : 8;
            cfg.seed = seed++;
            SCOPED_TRACE(c.name);
            run(cfg, perStream);
            if (HasFailure())
                return;
        }
    }
}

} // namespace

TEST_F(H264Conformance, FractionalMotionAtEveryPositionMatchesLibavcodec)
{
    // Vectors at every quarter-sample luma and eighth-sample chroma position, inside the picture
    // and reaching past its edges, over skipped, coded and intra neighbours and chained
    // references (so an error would also carry into the pictures after it).
    struct Case
    {
        const char* name;
        int deblockMode, skip, intra, coded, offPicture, reference;
    };
    const Case cases[] = {
        {"fractional motion", 0, 30, 10, 60, 15, 0},
        {"fractional motion, no filter, no residual", 2, 10, 0, 0, 15, 0},
        {"fractional motion past the edges", 1, 10, 5, 40, 60, 0},
        {"fractional motion, chained references", 0, 40, 10, 50, 15, 100},
    };
    const int perStream = picturesPerStream(16);
    MotionTally tally;
    int total = 0;
    uint32_t seed = 5000;
    for (const Case& c : cases) {
        for (const Size& s : {Size{22, 18}, Size{44, 36}, Size{11, 9}, Size{1, 1}}) {
            StreamConfig cfg;
            cfg.widthMbs = s.widthMbs;
            cfg.heightMbs = s.heightMbs;
            cfg.qp = static_cast<int>(10 + (seed * 7) % 36);
            cfg.deblockMode = c.deblockMode;
            cfg.skipPercent = c.skip;
            cfg.intraPercent = c.intra;
            cfg.codedPercent = c.coded;
            cfg.offPictureMv = c.offPicture;
            cfg.referencePercent = c.reference;
            cfg.fractionalMv = true;
            cfg.gop = c.reference ? 40 : 8;
            cfg.seed = seed++;
            SCOPED_TRACE(c.name);
            total += run(cfg, perStream, &tally);
            if (HasFailure())
                return;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (x < 4 && y < 4) {
                EXPECT_GT(tally.luma[y][x], 0) << "luma position " << x << "," << y;
            }
            EXPECT_GT(tally.chroma[y][x], 0) << "chroma position " << x << "," << y;
        }
    }
    EXPECT_GT(tally.offPicture, 0);
    EXPECT_GT(tally.oddChroma, 0);
    RecordProperty("pictures", total);
    std::printf("pictures compared: %d\n", total);
}

TEST_F(H264Conformance, X264StreamsWithSubSampleMotionMatchLibavcodec)
{
    // Streams of libx264 with its sub-sample motion search, kept inside the subset by its options
    // (made by the build). The encoder still picks plane prediction now and then; those IDR
    // pictures and the pictures predicted from them are refused, every other one must match.
    int total = 0, refusedTotal = 0;
    for (const char* name : {"x264_subpel_cif", "x264_subpel_d1", "x264_subpel_qcif"}) {
        const std::string path = std::string(ZUX2_H264_FIXTURE_DIR) + "/" + name + ".h264";
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        const std::vector<Picture> pictures = splitPictures(bytes.data(), bytes.size());
        ASSERT_FALSE(pictures.empty()) << path;
        size_t at = 0;
        int refused = 0;
        const int compared = compareStream([&] { return pictures[at++]; },
                                           static_cast<int>(pictures.size()), name, &refused);
        if (HasFailure())
            return;
        // Most of each stream lies inside the subset: the comparison is not an empty one.
        EXPECT_GE(compared, 3 * static_cast<int>(pictures.size()) / 4) << name;
        total += compared;
        refusedTotal += refused;
    }
    RecordProperty("pictures", total);
    RecordProperty("refused", refusedTotal);
    std::printf("pictures compared: %d, refused: %d\n", total, refusedTotal);
}

TEST_F(H264Conformance, PlainAndVectorDeblockingFiltersBothMatchLibavcodec)
{
    // The vector filter is the one the other tests run; the plain one serves processors without
    // it. Both over every filter mode, intra and inter edges, and low and high quantisers.
    const int perStream = picturesPerStream(10);
    for (int simd = 0; simd < 2; ++simd) {
        h264_Use_Simd(simd);
        uint32_t seed = 7000;
        for (int mode = 0; mode < 5; ++mode) {
            for (const int qp : {12, 30, 45}) {
                StreamConfig cfg;
                cfg.widthMbs = 11;
                cfg.heightMbs = 9;
                cfg.qp = qp;
                cfg.deblockMode = mode;
                cfg.fractionalMv = true;
                cfg.intraPercent = 20;
                cfg.gop = 5;
                cfg.seed = seed++;
                SCOPED_TRACE(simd ? "vector filter" : "plain filter");
                EXPECT_EQ(run(cfg, perStream), perStream);
                if (HasFailure())
                    return;
            }
        }
    }
}
