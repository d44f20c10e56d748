// The H.264 decoder against ffmpeg's own decode of the same fixtures.
#include "MediaFixtures.h"

#include "media/H264Nal.h"
#include "media/VCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <thread>

using namespace zux2test;

namespace {

// Lets unique_ptr give a codec back through ReleaseVCodec instead of delete; ReleaseVCodec takes
// the address of a pointer, so a local copy is passed.
struct CodecDeleter
{
    void operator()(IVCodec* codec) const
    {
        IVCodec* p = codec;
        ReleaseVCodec(&p);
    }
};
using CodecPtr = std::unique_ptr<IVCodec, CodecDeleter>;

// Creates a decoder and opens it with flag 0. EXPECT is used rather than ASSERT because gtest's
// ASSERT macros can only return from void functions; callers then ASSERT_TRUE the returned pointer
// before use.
CodecPtr openDecoder()
{
    IVCodec* codec = nullptr;
    EXPECT_TRUE(CreateVCodec(&codec));
    CodecPtr owned(codec);
    EXPECT_TRUE(owned && owned->Open(0));
    return owned;
}

// Points the record at the vector's bytes without copying them, so the vector must outlive the
// Decode call; the length is narrowed to int32_t.
DECODEVFRAME frameOf(const std::vector<uint8_t>& bytes)
{
    DECODEVFRAME frame;
    frame.data = bytes.data();
    frame.length = static_cast<int32_t>(bytes.size());
    return frame;
}

// Decodes every frame and compares each picture with ffmpeg's in the same order.
void expectPicturesMatch(IVCodec& codec, const std::vector<std::vector<uint8_t>>& frames,
                         const QByteArray& reference, int width, int outHeight)
{
    // Tightly packed four-byte pixels: 704x480 gives 704*480*4 = 1,351,680 bytes per picture.
    const size_t pictureBytes = size_t(width) * outHeight * 4;
    ASSERT_GT(pictureBytes, 0u);
    // The reference must hold whole pictures, exactly one per frame: 12 frames at 704x480 need
    // 16,220,160 bytes.
    ASSERT_EQ(reference.size() % pictureBytes, 0u);
    ASSERT_EQ(size_t(reference.size()) / pictureBytes, frames.size());
    std::vector<uint8_t> picture(pictureBytes);
    for (size_t i = 0; i < frames.size(); ++i) {
        DECODEVFRAME frame = frameOf(frames[i]);
        ASSERT_TRUE(codec.Decode(&frame));
        // Every frame of these streams must give its picture in the same Decode call; a decoder
        // that held frames back would fail here.
        ASSERT_NE(frame.gotPicture, 0) << "frame " << i << " gave no picture";
        ASSERT_EQ(frame.width, width);
        ASSERT_EQ(frame.outputHeight, outHeight);
        // The decoder must report that it used every byte handed to it.
        ASSERT_EQ(frame.result, frame.length);
        // Rows may be padded, so lineSizes[0] is a stride of at least width*4 bytes.
        ASSERT_GE(frame.lineSizes[0], width * 4);
        // Copies row by row, dropping the stride padding, so the picture is packed like the
        // reference.
        for (int y = 0; y < outHeight; ++y)
            std::memcpy(picture.data() + size_t(y) * width * 4,
                        frame.planes[0] + size_t(y) * frame.lineSizes[0], size_t(width) * 4);
        const auto* expected =
            reinterpret_cast<const uint8_t*>(reference.constData()) + i * pictureBytes;
        // Pictures need not be bit-identical, but each must reach 50 dB against the reference.
        const double db = psnr(picture.data(), expected, pictureBytes);
        EXPECT_GE(db, 50.0) << "frame " << i << " of " << width << "x" << outHeight;
    }
}

class VCodecTest : public FfmpegTest
{
};

// One encoded size: outHeight is the expected picture height after any stretching, decodedHeight
// what the decoder reports as its own height; for 704x240 the picture is 480 high but the
// decoder's height stays 240.
struct SizeCase
{
    int width;
    int height;
    int outHeight;
    int decodedHeight;
};

class VCodecSizeTest : public VCodecTest, public ::testing::WithParamInterface<SizeCase>
{
};

} // namespace

// Field-size pictures are stretched to frame height; every other size is kept.
TEST_P(VCodecSizeTest, PicturesAgreeWithFfmpeg)
{
    const SizeCase c = GetParam();
    const QString file = path("in.h264");
    // Encodes 12 frames of the case's size into a fixture stream, then splits it into one byte
    // vector per frame.
    ASSERT_TRUE(makeH264(file, c.width, c.height, 12, 5));
    const auto frames = h264Frames(readFile(file));
    ASSERT_EQ(frames.size(), 12u);
    CodecPtr codec = openDecoder();
    ASSERT_TRUE(codec);
    expectPicturesMatch(*codec, frames, ffmpegBgra(file, c.width, c.outHeight), c.width,
                        c.outHeight);
    DECODEVFRAME last = frameOf(frames.back());
    // The next decode of a frame reports the decoder's own height too.
    ASSERT_TRUE(codec->Decode(&last));
    EXPECT_EQ(last.decodedHeight, c.decodedHeight);
}

// 704x240 and 720x288 are stretched to 480 and 576; the other five sizes keep their height.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VCodecSizeTest,
    ::testing::Values(SizeCase{704, 480, 480, 480}, SizeCase{704, 240, 480, 240},
                      SizeCase{720, 288, 576, 288}, SizeCase{352, 240, 240, 240},
                      SizeCase{320, 240, 240, 240}, SizeCase{352, 288, 288, 288},
                      SizeCase{176, 144, 144, 144}));

// The decoder keeps nothing of the caller's bytes: each frame comes in a buffer that is
// scribbled over and freed right after Decode, key frames larger than the frames between them.
TEST_F(VCodecTest, CallersBytesAreFreeAfterDecode)
{
    ASSERT_TRUE(makeH264(path("in.h264"), 704, 480, 12, 4));
    const auto frames = h264Frames(readFile(path("in.h264")));
    ASSERT_EQ(frames.size(), 12u);
    const QByteArray reference = ffmpegBgra(path("in.h264"), 704, 480);
    const size_t pictureBytes = size_t(704) * 480 * 4;
    // The reference holds one 704x480 picture per frame, 12 in all.
    ASSERT_EQ(size_t(reference.size()), pictureBytes * frames.size());
    CodecPtr codec = openDecoder();
    ASSERT_TRUE(codec);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Each frame gets its own heap copy so the bytes can be overwritten and freed after
        // Decode.
        auto bytes = std::make_unique<std::vector<uint8_t>>(frames[i]);
        DECODEVFRAME frame = frameOf(*bytes);
        ASSERT_TRUE(codec->Decode(&frame));
        // Overwrites and then frees the input before the picture is read; if the output or the
        // decoder's state still used these bytes, this or a later picture would miss 50 dB.
        std::memset(bytes->data(), 0xA5, bytes->size());
        bytes.reset();
        ASSERT_NE(frame.gotPicture, 0) << "frame " << i;
        std::vector<uint8_t> picture(pictureBytes);
        for (int y = 0; y < 480; ++y)
            std::memcpy(picture.data() + size_t(y) * 704 * 4,
                        frame.planes[0] + size_t(y) * frame.lineSizes[0], size_t(704) * 4);
        EXPECT_GE(psnr(picture.data(),
                       reinterpret_cast<const uint8_t*>(reference.constData()) + i * pictureBytes,
                       pictureBytes),
                  50.0)
            << "frame " << i;
    }
}

// A stream that changes resolution keeps decoding; the picture follows the new size.
TEST_F(VCodecTest, SizeChangeWithinOneDecoder)
{
    // The second stream is a 704x240 field size, so its pictures come out 704x480; decoding the
    // first stream again checks the change back down.
    ASSERT_TRUE(makeH264(path("a.h264"), 352, 240, 6, 3));
    ASSERT_TRUE(makeH264(path("b.h264"), 704, 240, 6, 3));
    CodecPtr codec = openDecoder();
    ASSERT_TRUE(codec);
    expectPicturesMatch(*codec, h264Frames(readFile(path("a.h264"))),
                        ffmpegBgra(path("a.h264"), 352, 240), 352, 240);
    expectPicturesMatch(*codec, h264Frames(readFile(path("b.h264"))),
                        ffmpegBgra(path("b.h264"), 704, 480), 704, 480);
    expectPicturesMatch(*codec, h264Frames(readFile(path("a.h264"))),
                        ffmpegBgra(path("a.h264"), 352, 240), 352, 240);
}

// Frames cut into several slices decode whole.
TEST_F(VCodecTest, MultiSliceFrames)
{
    // The extra argument asks for four slices per frame.
    ASSERT_TRUE(makeH264(path("s.h264"), 704, 480, 6, 3, "slices=4"));
    CodecPtr codec = openDecoder();
    ASSERT_TRUE(codec);
    expectPicturesMatch(*codec, h264Frames(readFile(path("s.h264"))),
                        ffmpegBgra(path("s.h264"), 704, 480), 704, 480);
}

// Damaged input costs a picture, not the stream: the next key frame decodes exactly.
TEST_F(VCodecTest, RecoversAfterBadInput)
{
    ASSERT_TRUE(makeH264(path("in.h264"), 352, 240, 6, 3));
    const auto frames = h264Frames(readFile(path("in.h264")));
    CodecPtr codec = openDecoder();
    ASSERT_TRUE(codec);

    const std::vector<std::vector<uint8_t>> bad = {
        {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0x00, 0x12}, // key slice without parameter sets
        {0, 0, 0, 1, 0x67, 0xFF, 0xFF},                   // broken sequence parameter set
        {0xDE, 0xAD, 0xBE, 0xEF},                         // no start code at all
        {0, 0, 1},
    };
    // Each damaged unit is accepted without failing Decode but yields no picture and a zero size.
    for (const auto& bytes : bad) {
        DECODEVFRAME frame = frameOf(bytes);
        EXPECT_TRUE(codec->Decode(&frame));
        EXPECT_EQ(frame.gotPicture, 0);
        EXPECT_EQ(frame.width, 0);
        EXPECT_EQ(frame.outputHeight, 0);
    }
    // A record never pointed at any bytes: Decode still returns true but reports a negative
    // result.
    DECODEVFRAME empty;
    EXPECT_TRUE(codec->Decode(&empty));
    EXPECT_LT(empty.result, 0);
    EXPECT_EQ(empty.gotPicture, 0);

    // The whole clean stream afterwards must still match ffmpeg, picture for picture.
    expectPicturesMatch(*codec, frames, ffmpegBgra(path("in.h264"), 352, 240), 352, 240);
}

// Parameter sets alone are taken without a picture.
TEST_F(VCodecTest, ParameterSetsAloneGiveNoPicture)
{
    ASSERT_TRUE(makeH264(path("in.h264"), 352, 240, 1, 1));
    const QByteArray stream = readFile(path("in.h264"));
    // Splits the one-frame stream into NAL units and collects only the sequence and picture
    // parameter sets, each behind a four-byte start code.
    const auto units =
        SplitH264Nals(reinterpret_cast<const uint8_t*>(stream.constData()), size_t(stream.size()));
    std::vector<uint8_t> headers;
    for (const H264NalUnit& unit : units) {
        if (unit.Type() == kNalSps || unit.Type() == kNalPps) {
            headers.insert(headers.end(), {0, 0, 0, 1});
            headers.insert(headers.end(), unit.data, unit.data + unit.size);
        }
    }
    ASSERT_FALSE(headers.empty());
    CodecPtr codec = openDecoder();
    ASSERT_TRUE(codec);
    DECODEVFRAME frame = frameOf(headers);
    ASSERT_TRUE(codec->Decode(&frame));
    EXPECT_EQ(frame.gotPicture, 0);
    EXPECT_EQ(frame.width, 0);
    // They are kept: the key frame that follows decodes without them.
    const auto frames = h264Frames(stream);
    ASSERT_EQ(frames.size(), 1u);
    std::vector<uint8_t> slices;
    for (const H264NalUnit& unit : units) {
        // Only the IDR slices, with no parameter sets, go into the frame that follows.
        if (unit.Type() == kNalIdrSlice) {
            slices.insert(slices.end(), {0, 0, 0, 1});
            slices.insert(slices.end(), unit.data, unit.data + unit.size);
        }
    }
    // Passed as a single frame, so the reference must hold exactly one picture.
    expectPicturesMatch(*codec, {slices}, ffmpegBgra(path("in.h264"), 352, 240), 352, 240);
}

// A decoder never opened, or one whose Open refuses flag 1 or 7, must fail Decode without touching
// the record, and Close must still succeed.
TEST(VCodecLifecycleTest, UnopenedAndRefusedDecodersDecodeNothing)
{
    const std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x65, 0x88};
    struct Case
    {
        const char* what;
        int openFlag; // -1: never opened
        bool opens;
    };
    for (const Case& c :
         {Case{"never opened", -1, false}, Case{"flag 1", 1, false}, Case{"flag 7", 7, false}}) {
        SCOPED_TRACE(c.what);
        IVCodec* raw = nullptr;
        ASSERT_TRUE(CreateVCodec(&raw));
        CodecPtr codec(raw);
        if (c.openFlag >= 0) {
            EXPECT_EQ(codec->Open(c.openFlag), c.opens);
        }
        DECODEVFRAME frame = frameOf(bytes);
        // A sentinel that Decode must leave as it is.
        frame.result = 12345;
        EXPECT_FALSE(codec->Decode(&frame));
        EXPECT_EQ(frame.result, 12345) << "the record stays untouched";
        EXPECT_TRUE(codec->Close());
        EXPECT_TRUE(codec->Close()) << "closing twice is harmless";
    }
}

// Close makes Decode fail; a later Open(0) makes the same decoder usable again.
TEST(VCodecLifecycleTest, ReopensAfterClose)
{
    IVCodec* raw = nullptr;
    ASSERT_TRUE(CreateVCodec(&raw));
    CodecPtr codec(raw);
    EXPECT_TRUE(codec->Open(0));
    EXPECT_TRUE(codec->Close());
    const std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x09, 0x10};
    DECODEVFRAME frame = frameOf(bytes);
    EXPECT_FALSE(codec->Decode(&frame));
    EXPECT_TRUE(codec->Open(0));
    EXPECT_TRUE(codec->Decode(&frame));
}

// Worked cases: widths 640 to 720 with height 240 or 288 are doubled to 480 or 576; widths 320 and
// 352, height 241 and 1920x1080 keep their height.
TEST(VCodecLifecycleTest, OutputHeightRule)
{
    struct Case
    {
        int width, height, expected;
    } cases[] = {{704, 240, 480}, {720, 240, 480}, {640, 240, 480}, {720, 288, 576},
                 {704, 288, 576}, {352, 240, 240}, {320, 240, 240}, {352, 288, 288},
                 {320, 288, 288}, {704, 480, 480}, {704, 241, 241}, {1920, 1080, 1080}};
    for (const Case& c : cases)
        EXPECT_EQ(OutputHeightFor(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

// The process-wide lock serialises only opening (and closing) decoders: while another thread
// holds it, an open decoder still decodes, but a new one waits to open.
TEST(VCodecLockTest, OnlyOpenWaitsForTheProcessWideLock)
{
    IVCodec* raw = nullptr;
    ASSERT_TRUE(CreateVCodec(&raw));
    CodecPtr codec(raw);
    ASSERT_TRUE(codec->Open(0));
    IVCodec* rawSecond = nullptr;
    ASSERT_TRUE(CreateVCodec(&rawSecond));
    CodecPtr second(rawSecond);
    const std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x09, 0x10};

    // The test thread takes the process-wide recursive mutex; the threads started below are other
    // threads, so anything in them that locks it waits.
    std::unique_lock<std::recursive_mutex> held(DecoderLock());
    auto decoded = std::async(std::launch::async, [&] {
        DECODEVFRAME frame = frameOf(bytes);
        return codec->Decode(&frame);
    });
    // Decoding on an already open decoder must finish while the lock is held; 30 s leaves room for
    // slow machines.
    EXPECT_EQ(decoded.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(decoded.get());
    auto opened = std::async(std::launch::async, [&] { return second->Open(0); });
    // Opening the second decoder must still be waiting after 100 ms; releasing the lock lets it
    // finish and succeed.
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    held.unlock();
    EXPECT_TRUE(opened.get());
}

// ReleaseUtility must succeed and clear the caller's pointer.
TEST(VCodecLifecycleTest, UtilityFactory)
{
    IUtility* utility = nullptr;
    ASSERT_TRUE(CreateUtility(&utility));
    ASSERT_NE(utility, nullptr);
    utility->Init(0);
    utility->Uninit();
    EXPECT_TRUE(ReleaseUtility(&utility));
    EXPECT_EQ(utility, nullptr);
}
