// The audio decoders against libavcodec's decoders of the same formats, and the frame and sample
// counts the modules rely on.

#include "pelvar/src/codec/codec_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes the packets with libavcodec (mono, 8 kHz) into 16-bit samples.
std::vector<int16_t> avDecode(AVCodecID id, const std::vector<Bytes>& packets, int blockAlign = 0,
                              int bitsPerCodedSample = 0)
{
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(id);
    EXPECT_NE(codec, nullptr);
    if (!codec)
        return {};
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ctx->block_align = blockAlign;
    ctx->bits_per_coded_sample = bitsPerCodedSample;
    EXPECT_GE(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<int16_t> out;
    for (const Bytes& p : packets) {
        av_new_packet(pkt, static_cast<int>(p.size()));
        std::memcpy(pkt->data, p.data(), p.size());
        EXPECT_GE(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) >= 0) {
            const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
            out.insert(out.end(), s, s + frame->nb_samples);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

std::vector<int16_t> samplesOf(const hnq_audio_t& a)
{
    return std::vector<int16_t>(a.samples, a.samples + a.length / 2);
}

Bytes randomBytes(std::mt19937& rng, size_t n)
{
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// Packs 3-bit codes eight to three bytes, least significant bits first.
Bytes packCodes(const std::vector<int>& codes)
{
    Bytes b((codes.size() * 3 + 7) / 8);
    for (size_t k = 0; k < codes.size(); ++k) {
        const size_t bit = 3 * k;
        b[bit / 8] |= static_cast<uint8_t>(codes[k] << (bit % 8));
        if (bit % 8 > 5)
            b[bit / 8 + 1] |= static_cast<uint8_t>(codes[k] >> (8 - bit % 8));
    }
    return b;
}

TEST(G711Decoder, EveryCodeMatchesLibavcodecMuLaw)
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    g711_t* g = g711_new();
    ASSERT_NE(g, nullptr);
    hnq_audio_t out{};
    ASSERT_EQ(g711_decode(all.data(), g, 256, &out), 0);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.length, 512);
    EXPECT_EQ(samplesOf(out), avDecode(AV_CODEC_ID_PCM_MULAW, {all}));
    EXPECT_EQ(out.samples[0xFF], 0);
    EXPECT_EQ(out.samples[0x00], -32124);
    g711_delete(g);
}

TEST(G723Decoder, RandomCodesInRandomFramesMatchLibavcodecG726AtThreeBits)
{
    // One decoder object over many frames: the predictor state must carry over exactly.
    std::mt19937 rng(7);
    for (int stream = 0; stream < 24; ++stream) {
        std::vector<Bytes> frames;
        for (int f = 0; f < 60; ++f) {
            // Whole groups of three bytes mostly, sometimes a short final group.
            const size_t n = (rng() % 4 == 0) ? 1 + rng() % 200 : 3 * (1 + rng() % 80);
            Bytes b = randomBytes(rng, n);
            // Stretches of quiet and of one repeated code drive the tone and speed controls.
            if (f % 7 == 3)
                std::fill(b.begin(), b.end(), static_cast<uint8_t>(stream * 37));
            frames.push_back(b);
        }
        g723_t* g = g723_new();
        ASSERT_NE(g, nullptr);
        std::vector<int16_t> ours;
        for (const Bytes& b : frames) {
            hnq_audio_t out{};
            ASSERT_EQ(g723_decode(g, b.data(), static_cast<int>(b.size()), &out), 0);
            ASSERT_EQ(out.length, 2 * static_cast<int>(8 * b.size() / 3));
            const auto s = samplesOf(out);
            ours.insert(ours.end(), s.begin(), s.end());
        }
        g723_delete(g);
        const auto ref = avDecode(AV_CODEC_ID_ADPCM_G726LE, frames, 0, 3);
        ASSERT_EQ(ours.size(), ref.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            ASSERT_EQ(ours[i], ref[i]) << "stream " << stream << " sample " << i;
        }
    }
}

// The one-code entry and the frame decoder share one state: frames decoded whole and frames fed
// code by code, alternating on one decoder, still give libavcodec's samples of the whole stream.
TEST(G723Decoder, CodeByCodeAndWholeFramesCarryTheSameState)
{
    std::mt19937 rng(11);
    std::vector<Bytes> frames;
    for (int f = 0; f < 240; ++f) {
        // A quiet tone long enough to set the tone flag, then the loudest codes: a transition,
        // once from each way of decoding into the other.
        const bool tone = f % 8 == 1 || f % 8 == 4;
        const bool loud = f % 8 == 2 || f % 8 == 5;
        std::vector<int> codes(tone ? 480 : 8 * (1 + rng() % 30));
        for (size_t k = 0; k < codes.size(); ++k) {
            if (tone)
                codes[k] = (k % 8) < 4 ? 1 : 6;
            else if (loud)
                codes[k] = (k % 2) ? 3 : 4;
            else
                codes[k] = static_cast<int>(rng() % 8);
        }
        frames.push_back(packCodes(codes));
    }
    g723_t* g = g723_new();
    ASSERT_NE(g, nullptr);
    std::vector<int16_t> ours;
    for (size_t f = 0; f < frames.size(); ++f) {
        const Bytes& b = frames[f];
        if (f % 2 == 0) {
            hnq_audio_t out{};
            ASSERT_EQ(g723_decode(g, b.data(), static_cast<int>(b.size()), &out), 0);
            const auto s = samplesOf(out);
            ours.insert(ours.end(), s.begin(), s.end());
            continue;
        }
        for (size_t i = 0; i < b.size(); i += 3) {
            const uint32_t bits = b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
            for (int k = 0; k < 8; ++k)
                ours.push_back(static_cast<int16_t>(g723_decode_code(g, (bits >> (3 * k)) & 7)));
        }
    }
    g723_delete(g);
    const auto ref = avDecode(AV_CODEC_ID_ADPCM_G726LE, frames, 0, 3);
    ASSERT_EQ(ours.size(), ref.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i], ref[i]) << "sample " << i;
    }
}

TEST(G723Decoder, SampleCountsFollowTheCodePacking)
{
    struct Case
    {
        int bytes, samples;
    };
    const Case cases[] = {{0, 0}, {1, 2}, {2, 5}, {3, 8}, {4, 10}, {5, 13}, {6, 16}, {480, 1280}};
    g723_t* g = g723_new();
    ASSERT_NE(g, nullptr);
    const Bytes data(480, 0x5A);
    for (const Case& c : cases) {
        hnq_audio_t out{};
        ASSERT_EQ(g723_decode(g, data.data(), c.bytes, &out), 0) << c.bytes;
        EXPECT_EQ(out.length, 2 * c.samples) << c.bytes;
    }
    g723_delete(g);
}

TEST(AdpcmDecoder, BlocksMatchLibavcodecImaWav)
{
    // Block sizes where the 4-bit codes fill whole 32-bit words, as that decoder requires.
    std::mt19937 rng(11);
    for (int block : {8, 36, 68, 104, 260}) {
        std::vector<Bytes> blocks;
        for (int i = 0; i < 20; ++i) {
            Bytes b = randomBytes(rng, static_cast<size_t>(block));
            b[2] = static_cast<uint8_t>(rng() % 89);
            b[3] = 0;
            blocks.push_back(b);
        }
        adpcm_t* a = adpcm_new();
        ASSERT_NE(a, nullptr);
        std::vector<int16_t> ours;
        for (const Bytes& b : blocks) {
            hnq_audio_t out{};
            // Frames longer than one standard block are split; decode those block by block.
            ASSERT_EQ(adpcm_decode(a, b.data(), std::min<int>(block, ADPCM_BLOCK_BYTES), &out), 0);
            std::vector<int16_t> s = samplesOf(out);
            if (block > ADPCM_BLOCK_BYTES) {
                s.resize(static_cast<size_t>(2 * block - 7));
                ASSERT_EQ(adpcm_decode_block(a, b.data(), block, s.data()), 2 * block - 7);
            }
            ours.insert(ours.end(), s.begin(), s.end());
        }
        adpcm_delete(a);
        EXPECT_EQ(ours, avDecode(AV_CODEC_ID_ADPCM_IMA_WAV, blocks, block, 4)) << block;
    }
}

TEST(AdpcmDecoder, FramesSplitIntoBlocksAsTheDevicesSendThem)
{
    struct Case
    {
        int bytes, samples;
    };
    const Case cases[] = {{104, 201}, {208, 402}, {300, 586}, {50, 93}, {4, 1}, {0, 0}};
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 29);
    data[0] = 0x34;
    data[1] = 0x92; // first sample -28108
    data[2] = 10;
    adpcm_t* a = adpcm_new();
    ASSERT_NE(a, nullptr);
    for (const Case& c : cases) {
        hnq_audio_t out{};
        ASSERT_EQ(adpcm_decode(a, data.data(), c.bytes, &out), 0) << c.bytes;
        EXPECT_EQ(out.length, 2 * c.samples) << c.bytes;
        if (c.samples > 0) {
            EXPECT_EQ(out.samples[0], static_cast<int16_t>(0x9234)) << c.bytes;
        }
    }
    // The second block of a split frame starts again from its own header.
    hnq_audio_t out{};
    ASSERT_EQ(adpcm_decode(a, data.data(), 300, &out), 0);
    EXPECT_EQ(out.samples[293], static_cast<int16_t>(data[150] | (data[151] << 8)));
    // A decoder object in another mode decodes nothing.
    a->mode = 1;
    EXPECT_EQ(adpcm_decode(a, data.data(), 104, &out), -1);
    adpcm_delete(a);
}

} // namespace
