// The audio decoders, sample for sample against ffmpeg's decoders of the same bytes.
#include "MediaFixtures.h"

#include "media/ACodec.h"
#include "media/ADPCMCoder.h"
#include "media/G723Coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

using namespace zux2test;

namespace {

struct CodecDeleter
{
    void operator()(IACodec* codec) const
    {
        IACodec* p = codec;
        ReleaseACodec(&p);
    }
};
using CodecPtr = std::unique_ptr<IACodec, CodecDeleter>;

CodecPtr makeCodec(int type, int rate = 8000, int channels = 1)
{
    IACodec* codec = nullptr;
    EXPECT_TRUE(CreateACodec(&codec, type));
    CodecPtr owned(codec);
    EXPECT_TRUE(owned && owned->Open(0, 0, rate, channels));
    return owned;
}

// Decodes the input in pieces of the given size and joins the PCM.
std::vector<int16_t> decodeInPieces(IACodec& codec, const QByteArray& input, int piece)
{
    std::vector<int16_t> pcm;
    for (int at = 0; at < input.size(); at += piece) {
        AudioCodecFrame frame;
        frame.input = reinterpret_cast<const uint8_t*>(input.constData()) + at;
        frame.inputLength = std::min(piece, int(input.size()) - at);
        EXPECT_TRUE(codec.Decode(&frame));
        if (frame.gotOutput)
            pcm.insert(pcm.end(), frame.output, frame.output + frame.outputLength / 2);
    }
    return pcm;
}

std::vector<int16_t> toSamples(const QByteArray& s16le)
{
    std::vector<int16_t> samples(size_t(s16le.size()) / 2);
    std::memcpy(samples.data(), s16le.constData(), samples.size() * 2);
    return samples;
}

QByteArray randomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(int(n), '\0');
    for (char& c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

// Index of the first differing sample, or -1.
long firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return long(i);
    return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

class ACodecTest : public FfmpegTest
{
};

// A WAV file of IMA ADPCM in 104-byte mono blocks, for ffmpeg to decode.
QByteArray imaWav(const QByteArray& blocks, int rate)
{
    QByteArray wav;
    auto u16 = [&](int v) { wav.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](uint32_t v) {
        u16(int(v & 0xFFFF));
        u16(int(v >> 16));
    };
    wav.append("RIFF");
    u32(uint32_t(4 + 8 + 20 + 8 + blocks.size()));
    wav.append("WAVEfmt ");
    u32(20);
    u16(0x11); // IMA ADPCM
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate * 104 / 201));
    u16(104);
    u16(4);
    u16(2);
    u16(201);
    wav.append("data");
    u32(uint32_t(blocks.size()));
    wav.append(blocks);
    return wav;
}

// Random IMA blocks with valid step indices, and the blocks at the index limits.
QByteArray imaBlocks(int count, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray blocks = randomBytes(size_t(count) * 104, seed);
    for (int b = 0; b < count; ++b) {
        blocks[b * 104 + 2] = char(random() % 89);
        blocks[b * 104 + 3] = 0; // reserved
    }
    // Index 88 with large codes and index 0 with small ones must stay inside the table;
    // full-scale first samples push the prediction to the clamps.
    const struct
    {
        int16_t first;
        int index;
        uint8_t codes;
    } edges[] = {{32767, 88, 0x77}, {-32768, 88, 0xFF}, {0, 0, 0x33}, {-32768, 0, 0x88}};
    for (const auto& e : edges) {
        QByteArray block(104, char(e.codes));
        block[0] = char(e.first & 0xFF);
        block[1] = char((e.first >> 8) & 0xFF);
        block[2] = char(e.index);
        block[3] = 0;
        blocks.append(block);
    }
    return blocks;
}

} // namespace

TEST_F(ACodecTest, MuLawMatchesFfmpeg)
{
    // Every code value and a stretch of random bytes.
    QByteArray input;
    for (int i = 0; i < 256; ++i)
        input.append(char(i));
    input.append(randomBytes(16000, 7));
    ASSERT_TRUE(writeFile(path("in.ul"), input));
    QByteArray reference;
    ASSERT_TRUE(
        ffmpeg({"-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", path("in.ul"), "-f", "s16le", "-"},
               &reference));

    CodecPtr codec = makeCodec(kACodecMuLaw);
    ASSERT_TRUE(codec);
    const auto pcm = decodeInPieces(*codec, input, 320);
    EXPECT_EQ(firstDifference(pcm, toSamples(reference)), -1);

    // 320 bytes at 8000 Hz mono are 320 samples.
    AudioCodecFrame frame;
    frame.input = reinterpret_cast<const uint8_t*>(input.constData());
    frame.inputLength = 320;
    ASSERT_TRUE(codec->Decode(&frame));
    EXPECT_EQ(frame.outputLength, 640);
    EXPECT_NE(frame.gotOutput, 0);
}

TEST_F(ACodecTest, ImaAdpcmMatchesFfmpeg)
{
    const QByteArray blocks = imaBlocks(200, 11);
    ASSERT_TRUE(writeFile(path("in.wav"), imaWav(blocks, 8000)));
    QByteArray reference;
    ASSERT_TRUE(ffmpeg({"-i", path("in.wav"), "-f", "s16le", "-"}, &reference));

    // Pieces of one block, two blocks and many blocks at once.
    for (int piece : {104, 208, 104 * 150}) {
        SCOPED_TRACE(piece);
        CodecPtr codec = makeCodec(kACodecImaAdpcm);
        ASSERT_TRUE(codec);
        EXPECT_EQ(firstDifference(decodeInPieces(*codec, blocks, piece), toSamples(reference)), -1);
    }
}

// Sizes of the output for whole, partial and empty inputs.
TEST(AdpcmDecoderTest, OutputSizes)
{
    const QByteArray blocks = imaBlocks(120, 3);
    struct Case
    {
        int inputBytes;
        int outputBytes;
    } cases[] = {{0, 0},
                 {50, 0},
                 {103, 0},
                 {104, 402},
                 {150, 402},
                 {208, 804},
                 {311, 804},
                 {101 * 104, 101 * 402},
                 {120 * 104, 120 * 402}}; // longer than one output buffer of old: all decoded
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputBytes);
        CodecPtr codec = makeCodec(kACodecImaAdpcm);
        AudioCodecFrame frame;
        frame.input = reinterpret_cast<const uint8_t*>(blocks.constData());
        frame.inputLength = c.inputBytes;
        ASSERT_TRUE(codec->Decode(&frame));
        EXPECT_EQ(frame.outputLength, c.outputBytes);
        EXPECT_EQ(frame.gotOutput != 0, c.outputBytes > 0);
    }
}

// One code from a known state: the difference, the sign and the index limits.
TEST(AdpcmDecoderTest, CodeArithmetic)
{
    struct Case
    {
        int sample, index, code;
        int expectSample, expectIndex;
    } cases[] = {
        {0, 0, 0x7, 13, 8},      // step 7: (7 * 15) >> 3 = 13
        {0, 0, 0xF, -13, 8},     // negative code subtracts
        {100, 0, 0x0, 100, 0},   // (7 * 1) >> 3 = 0; index stays at 0
        {0, 0, 0x3, 6, 0},       // index 0 with code 3 stays at 0
        {0, 88, 0x4, 36850, 88}, // index 88 with code 4 stays at 88 (clamped sample below)
        {0, 88, 0x7, 61436, 88},
        {32000, 88, 0x7, 32767, 88}, // clamped high
        {-32000, 88, 0xF, -32768, 88},
        {0, 10, 0x1, 7, 9}, // step 19: (19 * 3) >> 3 = 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample << "/" << c.index << "/" << c.code);
        int sample = c.sample;
        int index = c.index;
        const int16_t out = ADPCMCoder::ExpandCode(c.code, sample, index);
        EXPECT_EQ(index, c.expectIndex);
        EXPECT_EQ(out, int16_t(std::clamp(c.expectSample, -32768, 32767)));
    }
}

// Whatever the encoder produces, decoding its codes from the same start retraces its
// prediction, and the result follows the input closely.
TEST(AdpcmDecoderTest, EncoderIsTrackedByTheDecoder)
{
    std::vector<int16_t> input(4001);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = int16_t(12000 * std::sin(i * 0.05) + 6000 * std::sin(i * 0.31));
    std::vector<uint8_t> codes((input.size() + 1) / 2);
    int sample = 0, index = 0;
    ASSERT_EQ(ADPCMCoder::Encode(input.data(), int(input.size()), codes.data(), sample, index),
              int(codes.size()));

    int decoded = 0, decodedIndex = 0;
    double signal = 0, noise = 0;
    for (size_t k = 0; k < input.size(); ++k) {
        const int code = k % 2 == 0 ? codes[k / 2] >> 4 : codes[k / 2] & 0x0F;
        const int16_t out = ADPCMCoder::ExpandCode(code, decoded, decodedIndex);
        signal += double(input[k]) * input[k];
        noise += (double(input[k]) - out) * (double(input[k]) - out);
    }
    EXPECT_EQ(decoded, sample);
    EXPECT_EQ(decodedIndex, index);
    EXPECT_GT(10 * std::log10(signal / noise), 20.0);
}

// A block whose step index lies outside 0..88 decodes as if clamped into it.
TEST(AdpcmDecoderTest, OutOfRangeIndexIsClamped)
{
    QByteArray block = randomBytes(104, 5);
    const struct
    {
        int8_t stored;
        int8_t clamped;
    } cases[] = {{89, 88}, {127, 88}, {-1, 0}, {-128, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.stored));
        QByteArray bad = block, good = block;
        bad[2] = char(c.stored);
        good[2] = char(c.clamped);
        CodecPtr codec = makeCodec(kACodecImaAdpcm);
        const auto a = decodeInPieces(*codec, bad, 104);
        const auto b = decodeInPieces(*codec, good, 104);
        EXPECT_EQ(a, b);
    }
}

// G.723 at 24 kbit/s is the 3-bit mode of G.726; ffmpeg's decoder of the same bit order is the
// reference, both for coded speech-like signals and for arbitrary code sequences.
TEST_F(ACodecTest, G723MatchesFfmpeg)
{
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i",
                "aevalsrc=0.6*sin(2*PI*440*t)*sin(2*PI*3*t)+0.3*sin(2*PI*1250*t):s=8000:d=3", "-ac",
                "1", "-c:a", "adpcm_g726le", "-b:a", "24k", "-f", "g726le", path("tone.g726")}));
    const QByteArray tone = readFile(path("tone.g726"));
    ASSERT_GT(tone.size(), 1000);
    const QByteArray noise = randomBytes(6000, 9);
    ASSERT_TRUE(writeFile(path("noise.g726"), noise));
    // Repeated codes drive the reconstructed signal beyond its 14-bit range, where the output
    // must be limited rather than wrapped.
    ASSERT_TRUE(writeFile(path("loud.g726"), QByteArray(96, char(0x13))));
    QByteArray constant;
    for (int b = 0; b < 256; ++b)
        constant += QByteArray(96, char(b));
    ASSERT_TRUE(writeFile(path("constant.g726"), constant));

    for (const char* name : {"tone.g726", "noise.g726", "loud.g726", "constant.g726"}) {
        SCOPED_TRACE(name);
        QByteArray reference;
        ASSERT_TRUE(ffmpeg({"-f", "g726le", "-code_size", "3", "-sample_rate", "8000", "-i",
                            path(name), "-f", "s16le", "-"},
                           &reference));
        const QByteArray input = readFile(path(name));
        // Pieces of whole 3-byte groups keep the bit order of one long stream.
        for (int piece : {3, 300, int(input.size())}) {
            SCOPED_TRACE(piece);
            CodecPtr codec = makeCodec(kACodecG723);
            ASSERT_TRUE(codec);
            const auto pcm = decodeInPieces(*codec, input, piece);
            const auto expected = toSamples(reference);
            ASSERT_EQ(pcm.size(), expected.size());
            EXPECT_EQ(firstDifference(pcm, expected), -1);
        }
    }
}

// The encoder's bytes agree with ffmpeg's encoder of the same samples, and our decoder gets the
// same samples back from them as ffmpeg's decoder.
TEST_F(ACodecTest, G723EncoderMatchesFfmpeg)
{
    QByteArray pcm;
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i",
                "aevalsrc=0.7*sin(2*PI*300*t)*sin(2*PI*2*t)+0.2*sin(2*PI*2100*t):s=8000:d=2", "-ac",
                "1", "-f", "s16le", "-"},
               &pcm));
    // Odd values, negative ones that are not multiples of 4, and full scale.
    for (int v : {-32768, 32767, -5, -3, -1, 1, 3, 5, 0, -32768, -32768, 32767, 32767})
        pcm.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    while (pcm.size() % 16)
        pcm.append('\0');
    ASSERT_TRUE(writeFile(path("in.s16"), pcm));
    QByteArray expected;
    ASSERT_TRUE(ffmpeg({"-f", "s16le", "-ar", "8000", "-ac", "1", "-i", path("in.s16"), "-c:a",
                        "adpcm_g726le", "-b:a", "24k", "-f", "g726le", "-"},
                       &expected));
    const auto samples = toSamples(pcm);
    CG723Coder coder;
    QByteArray encoded(CG723Coder::EncodedBytes(int(samples.size())), '\0');
    ASSERT_EQ(coder.Encode(samples.data(), int(samples.size()),
                           reinterpret_cast<uint8_t*>(encoded.data()), int(encoded.size())),
              encoded.size());
    ASSERT_EQ(encoded.size(), expected.size());
    EXPECT_TRUE(encoded == expected);
    EXPECT_EQ(coder.Encode(samples.data(), 8, reinterpret_cast<uint8_t*>(encoded.data()), 2), -1);
}

TEST(G723CoderTest, OutputSizes)
{
    const QByteArray input = randomBytes(72003, 1);
    struct Case
    {
        int inputBytes;
        int outputBytes;
        bool decoded;
    } cases[] = {
        {0, 0, true},          {1, 4, true},        // 8 / 3 = 2 samples
        {3, 16, true},                              // 8 samples
        {4, 20, true},                              // 10 samples
        {72000, 384000, true}, {72003, -2, false}}; // more than 192 000 samples are refused
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputBytes);
        CodecPtr codec = makeCodec(kACodecG723);
        AudioCodecFrame frame;
        frame.input = reinterpret_cast<const uint8_t*>(input.constData());
        frame.inputLength = c.inputBytes;
        EXPECT_EQ(codec->Decode(&frame), c.decoded);
        EXPECT_EQ(frame.outputLength, c.outputBytes);
        EXPECT_EQ(frame.gotOutput != 0, c.outputBytes > 0);
    }
}

// The state adapts across calls, and Open starts a new stream: the same bytes decode the same
// after it, and differently without it.
TEST(G723CoderTest, OpenStartsTheStreamAfresh)
{
    const QByteArray input = randomBytes(600, 7);
    CG723Coder coder;
    const auto decode = [&] {
        AudioCodecFrame frame;
        frame.input = reinterpret_cast<const uint8_t*>(input.constData());
        frame.inputLength = input.size();
        EXPECT_TRUE(coder.Decode(&frame));
        return QByteArray(reinterpret_cast<const char*>(frame.output), frame.outputLength);
    };
    ASSERT_TRUE(coder.Open(0, 0, 8000, 1));
    const QByteArray first = decode();
    const QByteArray carriedOn = decode();
    ASSERT_TRUE(coder.Open(0, 0, 8000, 1));
    EXPECT_TRUE(decode() == first);
    EXPECT_FALSE(carriedOn == first);
}

TEST(ACodecFactoryTest, TypesAndLifecycle)
{
    for (int type : {kACodecMuLaw, kACodecImaAdpcm, kACodecG723}) {
        IACodec* codec = nullptr;
        EXPECT_TRUE(CreateACodec(&codec, type));
        EXPECT_NE(codec, nullptr);
        EXPECT_TRUE(codec->Close());
        EXPECT_TRUE(ReleaseACodec(&codec));
    }
    IACodec* untouched = reinterpret_cast<IACodec*>(0x1);
    EXPECT_FALSE(CreateACodec(&untouched, 3));
    EXPECT_FALSE(CreateACodec(&untouched, -1));
    EXPECT_EQ(untouched, reinterpret_cast<IACodec*>(0x1));

    // The mu-law decoder refuses to decode before Open, and opens again after Close.
    IACodec* raw = nullptr;
    ASSERT_TRUE(CreateACodec(&raw, kACodecMuLaw));
    CodecPtr codec(raw);
    const uint8_t bytes[4] = {0xFF, 0x7F, 0x00, 0x80};
    AudioCodecFrame frame;
    frame.input = bytes;
    frame.inputLength = 4;
    EXPECT_FALSE(codec->Decode(&frame));
    EXPECT_FALSE(codec->Open(1, 0, 8000, 1)) << "no codec known yet";
    EXPECT_TRUE(codec->Open(0, 0, 8000, 1));
    EXPECT_TRUE(codec->Decode(&frame));
    EXPECT_EQ(frame.outputLength, 8);
    EXPECT_TRUE(codec->Close());
    EXPECT_FALSE(codec->Decode(&frame));
    EXPECT_TRUE(codec->Open(0, 0, 8000, 1));
    EXPECT_TRUE(codec->Decode(&frame));
}
