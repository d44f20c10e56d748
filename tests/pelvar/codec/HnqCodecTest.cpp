// Codec objects: module set-up, creation by type, rates, decode arguments, field weaving and the
// canned parameter sets.

#include "DecoderUnits.h"
#include "H264StreamWriter.h"
#include "pelvar/src/codec/hnq_codec.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace h264gen;

namespace {

class HnqCodec : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(hnq_codec_init(), 0); }
    void TearDown() override { hnq_codec_exit(); }
};

// Plain TEST rather than the fixture, because it drives init and exit itself. It checks four
// things: exit with no set-up does nothing, creation and decode fail before init, a second init
// answers 1 instead of 0, and after an exit the module reports not ready yet can be set up again.
TEST(HnqCodecModule, SetUpIsOnceAndNothingWorksOutsideIt)
{
    hnq_codec_exit(); // before any set-up: nothing happens
    EXPECT_EQ(hnq_codec_new(HNQ_CODEC_G711), nullptr);
    // Decode refuses with -1 before init even when handed a null record, so the module state is
    // checked before the record is used.
    EXPECT_EQ(hnq_codec_decode(1, "x", nullptr, 0), -1);
    ASSERT_EQ(hnq_codec_init(), 0);
    EXPECT_EQ(hnq_codec_init(), 1);
    hnq_codec_t* c = hnq_codec_new(HNQ_CODEC_H264);
    ASSERT_NE(c, nullptr);
    hnq_codec_delete(c);
    hnq_codec_exit();
    EXPECT_EQ(hnq_codec_ready(), 0);
    EXPECT_EQ(hnq_codec_new(HNQ_CODEC_H264), nullptr);
    ASSERT_EQ(hnq_codec_init(), 0); // and again after an exit
    c = hnq_codec_new(HNQ_CODEC_G723);
    EXPECT_NE(c, nullptr);
    hnq_codec_delete(c);
    hnq_codec_exit();
}

// Each type either yields a record or null. In this table only 3, 256, 512 and 1024 are accepted,
// and the neighbours, the negative and 2048 check that the accepted set is exact.
TEST_F(HnqCodec, CreationByType)
{
    struct Case
    {
        int type;
        bool made;
    };
    const Case cases[] = {{0, false},   {1, false},   {2, false},   {3, true},
                          {4, false},   {100, false}, {256, true},  {512, true},
                          {1024, true}, {-3, false},  {2048, false}};
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        hnq_codec_t* codec = hnq_codec_new(c.type);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(codec != nullptr, c.made) << c.type;
        if (!codec)
            continue;
        EXPECT_EQ(printed, "[codec] hnq_codec_new success \n");
        // A fresh record carries guard 148, the type it was asked for and a frame count of zero.
        EXPECT_EQ(codec->guard, 148);
        EXPECT_EQ(codec->type, c.type);
        EXPECT_EQ(codec->frames, 0);
        ::testing::internal::CaptureStdout();
        hnq_codec_delete(codec);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[codec] codec deleted \n");
    }
}

// Rates are refused on the video record and accepted on the audio ones. Audio records answer
// get_audio and refuse get_picture, and the video record does the reverse.
TEST_F(HnqCodec, RatesAndRecordAccessByMedium)
{
    hnq_codec_t* video = hnq_codec_new(HNQ_CODEC_H264);
    hnq_codec_t* g726 = hnq_codec_new(HNQ_CODEC_G723);
    hnq_codec_t* g711 = hnq_codec_new(HNQ_CODEC_G711);
    ASSERT_TRUE(video && g726 && g711);
    EXPECT_EQ(hnq_codec_set_rate(video, 8000), -1);
    EXPECT_EQ(video->rate, 0);
    EXPECT_EQ(hnq_codec_set_rate(g726, 6032), 0);
    EXPECT_EQ(hnq_codec_set_rate(g711, 16000), 0);
    const uint8_t frame[6] = {1, 2, 3, 4, 5, 6};
    // Both audio records get the same six input bytes, so the reported lengths (32 for the G723
    // record, 12 for the G711 one) differ only by codec and rate.
    ASSERT_EQ(hnq_codec_decode(6, frame, g726, 0), 0);
    ASSERT_EQ(hnq_codec_decode(6, frame, g711, 0), 0);
    hnq_audio_t a{};
    ASSERT_EQ(hnq_codec_get_audio(g726, &a), 0);
    EXPECT_EQ(a.rate, 6032);
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.length, 32);
    ASSERT_EQ(hnq_codec_get_audio(g711, &a), 0);
    EXPECT_EQ(a.rate, 16000);
    EXPECT_EQ(a.length, 12);
    hnq_picture_t p{};
    // get_picture takes the picture first and the record second, while get_audio takes the record
    // first.
    EXPECT_EQ(hnq_codec_get_picture(&p, g711), -1);
    EXPECT_EQ(hnq_codec_get_audio(video, &a), -1);
    EXPECT_EQ(hnq_codec_get_picture(&p, video), 0);
    // A video record that has decoded nothing still answers 0 but marks the picture invalid.
    EXPECT_EQ(p.valid, 0);
    // A record with a broken guard is refused.
    const int guard = g711->guard;
    // With the guard zeroed, decode and set_rate both refuse with -1. The guard is restored before
    // the records are deleted.
    g711->guard = 0;
    EXPECT_EQ(hnq_codec_decode(6, frame, g711, 0), -1);
    EXPECT_EQ(hnq_codec_set_rate(g711, 8000), -1);
    g711->guard = guard;
    hnq_codec_delete(video);
    hnq_codec_delete(g726);
    hnq_codec_delete(g711);
}

TEST_F(HnqCodec, VideoDecodeTakesOneToThreeUnits)
{
    hnq_codec_t* video = hnq_codec_new(HNQ_CODEC_H264);
    ASSERT_NE(video, nullptr);
    StreamConfig cfg;
    // 11 by 9 macroblocks at 16 pixels each gives the 176 by 144 picture checked below.
    cfg.widthMbs = 11;
    cfg.heightMbs = 9;
    CStreamWriter writer(cfg);
    DecoderUnits units(writer.next());
    h264_img_t* img = video->img;
    // Counts 0 and 4 are refused. The three units of the first picture are then accepted as one
    // call.
    EXPECT_EQ(hnq_codec_decode(0, units.units.data(), video, 0), -1);
    EXPECT_EQ(hnq_codec_decode(4, units.units.data(), video, 0), -1);
    // A refused decode must leave the record's buffer pointer and frame count as they were.
    EXPECT_EQ(video->img, img);
    EXPECT_EQ(video->frames, 0);
    ASSERT_EQ(hnq_codec_decode(3, units.units.data(), video, 0), 0);
    EXPECT_EQ(video->frames, 1);
    // After the decode, the returned picture still points into the buffer the record held before
    // the call, while the record itself now holds a different buffer.
    EXPECT_NE(video->img, img); // the IDR picture kept the buffer it was decoded into
    hnq_picture_t p{};
    ASSERT_EQ(hnq_codec_get_picture(&p, video), 0);
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.width, 176);
    EXPECT_EQ(p.height, 144);
    EXPECT_EQ(p.plane[0], img->plane[0]);
    hnq_codec_delete(video);
}

// The same units are decoded into two records, one with flag 0 and one with flag 1. For heights of
// 36 and 30 macroblocks the flag-0 record builds a separate woven picture in weave; for 18 it
// leaves weave null and the rows match one to one.
TEST_F(HnqCodec, TallPicturesAreWovenFromTheirFieldsUnlessKept)
{
    struct Case
    {
        int widthMbs, heightMbs;
        bool woven;
    };
    for (const Case c : {Case{44, 36, true}, Case{44, 30, true}, Case{44, 18, false}}) {
        StreamConfig cfg;
        cfg.widthMbs = c.widthMbs;
        cfg.heightMbs = c.heightMbs;
        cfg.seed = 77;
        CStreamWriter writer(cfg);
        DecoderUnits units(writer.next());
        hnq_codec_t* woven = hnq_codec_new(HNQ_CODEC_H264);
        hnq_codec_t* kept = hnq_codec_new(HNQ_CODEC_H264);
        ASSERT_TRUE(woven && kept);
        h264_img_t* decodedInto = kept->img;
        ASSERT_EQ(hnq_codec_decode(3, units.units.data(), woven, 0), 0);
        ASSERT_EQ(hnq_codec_decode(3, units.units.data(), kept, 1), 0);
        hnq_picture_t w{}, k{};
        hnq_codec_get_picture(&w, woven);
        hnq_codec_get_picture(&k, kept);
        // With flag 1 the picture stays in the buffer it was decoded into.
        EXPECT_EQ(k.plane[0], decodedInto->plane[0]);
        EXPECT_EQ(w.width, k.width);
        EXPECT_EQ(w.height, k.height);
        if (c.woven) {
            ASSERT_NE(woven->weave, nullptr);
            EXPECT_EQ(w.plane[0], woven->weave->plane[0]);
        }
        for (int p = 0; p < 3; ++p) {
            // Planes 1 and 2 are half the luma width and height, so rows and bytes halve for them.
            const int rows = p ? k.height / 2 : k.height;
            const int bytes = p ? k.width / 2 : k.width;
            for (int r = 0; r < rows; ++r) {
                // The top half of the kept picture feeds the even woven rows and the bottom half
                // the odd ones. For 36 macroblocks (576 rows), woven rows 0, 1, 2 and 3 come from
                // kept rows 0, 288, 1 and 289.
                const int from = !c.woven ? r : (r % 2 == 0 ? r / 2 : r / 2 + rows / 2);
                ASSERT_EQ(std::memcmp(w.plane[p] + r * w.stride[p], k.plane[p] + from * k.stride[p],
                                      static_cast<size_t>(bytes)),
                          0)
                    << c.heightMbs << " plane " << p << " row " << r;
            }
        }
        if (!c.woven) {
            EXPECT_EQ(woven->weave, nullptr);
        }
        hnq_codec_delete(woven);
        hnq_codec_delete(kept);
    }
}

// Canned parameter sets exist only for the listed height and width pairs in macroblocks. Each one
// is 21 or 22 bytes of Annex B holding a type 7 unit then a type 8 unit, and byte 11 changes with
// size while the last four bytes never do.
TEST_F(HnqCodec, CannedParameterSetsBySize)
{
    struct Case
    {
        int heightMbs, widthMbs, length;
        uint8_t sizeByte; // the byte of the SPS that differs between sizes
    };
    const Case found[] = {{15, 44, 21, 0x83}, {15, 22, 21, 0x0f}, {30, 44, 22, 0x81},
                          {18, 44, 22, 0x81}, {18, 22, 21, 0x04}, {36, 44, 22, 0x80}};
    for (const Case& c : found) {
        const uint8_t* bytes = nullptr;
        int length = 0;
        ASSERT_EQ(hnq_codec_h264_header(c.heightMbs, c.widthMbs, &bytes, &length), 0);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(bytes[11], c.sizeByte);
        const std::vector<Unit> units = splitAnnexB(bytes, static_cast<size_t>(length), false);
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(units[0].type, 7);
        EXPECT_EQ(units[1].type, 8);
        EXPECT_EQ(std::vector<uint8_t>(bytes + length - 4, bytes + length),
                  (std::vector<uint8_t>{0x68, 0xce, 0x32, 0x28}));
    }
    // Near misses, swapped sizes and zero are refused, and the output arguments are left
    // untouched: bytes stays null and length keeps the sentinel -7.
    for (const auto& size : {std::pair{15, 45}, std::pair{30, 22}, std::pair{36, 22},
                             std::pair{9, 11}, std::pair{0, 0}}) {
        const uint8_t* bytes = nullptr;
        int length = -7;
        EXPECT_EQ(hnq_codec_h264_header(size.first, size.second, &bytes, &length), -1);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(length, -7);
    }
}

// A checksum of every picture a codec object gives for a stream.
struct StreamRun
{
    StreamConfig cfg;
    // One entry per picture, in the order the writer produced them.
    std::vector<std::unique_ptr<DecoderUnits>> pictures;
    hnq_codec_t* codec = nullptr;
    // One hash per decoded picture, in decode order. These are the values the three runs compare.
    std::vector<uint64_t> sums;

    // Decodes picture i with flag 1, then hashes only the visible width by height bytes of each
    // plane, so stride padding never changes the sum. The test calls it with i rising from 0.
    void step(size_t i)
    {
        const auto& u = *pictures[i];
        ASSERT_EQ(hnq_codec_decode(static_cast<int>(u.units.size()), u.units.data(), codec, 1), 0);
        hnq_picture_t p{};
        hnq_codec_get_picture(&p, codec);
        // The hash starts from a fixed seed and, for every byte, xors it in and multiplies by a
        // fixed odd constant, wrapping in 64 bits.
        uint64_t h = 1469598103934665603ull;
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane ? p.height / 2 : p.height, bytes = plane ? p.width / 2 : p.width;
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < bytes; ++x)
                    h = (h ^ p.plane[plane][r * p.stride[plane] + x]) * 1099511628211ull;
        }
        sums.push_back(h);
    }
};

// Three streams with different settings are decoded three ways: each alone in turn, interleaved
// picture by picture, and each on its own thread. Every way must give the same hashes as decoding
// alone.
TEST_F(HnqCodec, StreamsOfSeveralObjectsInterleaveAndRunConcurrently)
{
    // Different sizes, quantisers and parameter sets share the one decoder workspace.
    const StreamConfig configs[] = {
        [] {
            StreamConfig c;
            c.widthMbs = 22;
            c.heightMbs = 18;
            c.qp = 20;
            c.seed = 1;
            c.referencePercent = 50;
            return c;
        }(),
        [] {
            StreamConfig c;
            c.widthMbs = 11;
            c.heightMbs = 9;
            c.qp = 40;
            c.deblockMode = 2;
            c.seed = 2;
            return c;
        }(),
        [] {
            StreamConfig c;
            c.widthMbs = 44;
            c.heightMbs = 15;
            c.qp = 30;
            c.chromaQpOffset = 2;
            c.constrainedIntra = true;
            c.seed = 3;
            return c;
        }(),
    };
    constexpr size_t kPictures = 20;
    // Fresh runs with new records are built for each way of decoding, so no way inherits state
    // from another. Every config is given a gop of 7 here.
    auto makeRuns = [&] {
        std::vector<StreamRun> runs(std::size(configs));
        for (size_t k = 0; k < runs.size(); ++k) {
            runs[k].cfg = configs[k];
            runs[k].cfg.gop = 7;
            CStreamWriter writer(runs[k].cfg);
            for (size_t i = 0; i < kPictures; ++i)
                runs[k].pictures.push_back(std::make_unique<DecoderUnits>(writer.next()));
            runs[k].codec = hnq_codec_new(HNQ_CODEC_H264);
        }
        return runs;
    };
    auto finish = [](std::vector<StreamRun>& runs) {
        for (StreamRun& r : runs)
            hnq_codec_delete(r.codec);
    };

    std::vector<StreamRun> alone = makeRuns();
    for (StreamRun& r : alone)
        for (size_t i = 0; i < kPictures; ++i)
            r.step(i);

    std::vector<StreamRun> interleaved = makeRuns();
    for (size_t i = 0; i < kPictures; ++i)
        for (StreamRun& r : interleaved)
            r.step(i);

    std::vector<StreamRun> concurrent = makeRuns();
    std::vector<std::thread> threads;
    for (StreamRun& r : concurrent)
        threads.emplace_back([&r] {
            for (size_t i = 0; i < kPictures; ++i)
                r.step(i);
        });
    for (std::thread& t : threads)
        t.join();

    for (size_t k = 0; k < alone.size(); ++k) {
        // A failed ASSERT inside step returns only from step, leaving sums short. This check stops
        // an empty comparison from passing.
        ASSERT_EQ(alone[k].sums.size(), kPictures);
        EXPECT_EQ(interleaved[k].sums, alone[k].sums) << k;
        EXPECT_EQ(concurrent[k].sums, alone[k].sums) << k;
    }
    finish(alone);
    finish(interleaved);
    finish(concurrent);
}

} // namespace
