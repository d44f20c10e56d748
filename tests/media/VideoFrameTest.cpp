// The frame scaler keeps its scaler while the geometry stays the same, odd cell widths included
// (the scaling library changes its own flags for those, which defeated its cache), and makes a
// new one when the geometry changes. Its pictures match the scaling library's bilinear scaling
// of the planes at every size, odd ones and parts of the picture included.
#include "media/VideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>

#include <QRect>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A 704 x 480 picture in the decoder's usual format, its planes filled by fill(frame).
template <class Fill>
std::unique_ptr<CVideoFrame> d1Picture(Fill fill)
{
    AVFrame* frame = av_frame_alloc();
    frame->width = 704;
    frame->height = 480;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    fill(frame);
    std::unique_ptr<CVideoFrame> picture(CVideoFrame::Reference(frame));
    av_frame_free(&frame);
    return picture;
}

// A grey one.
std::unique_ptr<CVideoFrame> greyPicture()
{
    return d1Picture([](AVFrame* frame) {
        std::memset(frame->data[0], 128, size_t(frame->linesize[0]) * 480);
        std::memset(frame->data[1], 128, size_t(frame->linesize[1]) * 240);
        std::memset(frame->data[2], 128, size_t(frame->linesize[2]) * 240);
    });
}

TEST(VideoFrameTest, ScalerIsMadeOncePerGeometry)
{
    const auto picture = greyPicture();
    ASSERT_TRUE(picture);
    struct
    {
        int width, height;
    } const sizes[] = {{239, 95}, {240, 96}, {481, 231}, {704, 480}};
    CFrameScaler scaler;
    int made = 0;
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        std::vector<uint8_t> out(size_t(size.width) * size_t(size.height) * 4);
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(scaler.Convert(*picture, QRect(0, 0, 704, 480), size.width, size.height,
                                       out.data(), size.width * 4));
        }
        ++made;
        EXPECT_EQ(scaler.ScalersMade(), made);
        // Grey stays grey at every size: video-range 128 is about 130 in full range.
        EXPECT_NEAR(out[0], 130, 2);
        EXPECT_NEAR(out[out.size() - 2], 130, 2);
    }
    // A different region of the same picture is a new geometry.
    std::vector<uint8_t> out(100 * 100 * 4);
    ASSERT_TRUE(scaler.Convert(*picture, QRect(100, 100, 200, 200), 100, 100, out.data(), 400));
    EXPECT_EQ(scaler.ScalersMade(), made + 1);
}

// One with edges, ramps and colour in every plane.
std::unique_ptr<CVideoFrame> busyPicture()
{
    return d1Picture([](AVFrame* frame) {
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 704; ++x)
                frame->data[0][y * frame->linesize[0] + x] =
                    uint8_t(((x / 24 + y / 16) % 2 ? 190 : 40) + (x + 2 * y) % 50);
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 352; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = uint8_t(64 + (x * 3) % 128);
                frame->data[2][y * frame->linesize[2] + x] = uint8_t((y / 20) % 2 ? 200 : 60);
            }
        }
    });
}

TEST(VideoFrameTest, PicturesMatchTheScalingLibrarysBilinearScaling)
{
    const auto picture = busyPicture();
    ASSERT_TRUE(picture);
    const AVFrame* frame = picture->Frame();
    // Shrinks of two or more both ways are halved by a box filter first, which moves them
    // further from the library's own filter on sharp edges (as before).
    constexpr double kDirect = 45.0;
    constexpr double kHalved = 35.0;
    struct
    {
        QRect region;
        int width, height;
        double minDb;
    } const cases[] = {
        {{0, 0, 704, 480}, 480, 230, kDirect},   // a 16-cell wall
        {{0, 0, 704, 480}, 318, 140, kHalved},   // 36 cells
        {{0, 0, 704, 480}, 239, 95, kHalved},    // 64 cells
        {{0, 0, 704, 480}, 481, 231, kDirect},   // odd sizes
        {{0, 0, 704, 480}, 703, 101, kDirect},   // rows shrunk, nearly nothing across
        {{0, 0, 704, 480}, 100, 479, kDirect},   // a shrink across only
        {{96, 64, 352, 240}, 301, 117, kDirect}, // part of the picture, as a zoomed cell shows it
    };
    CFrameScaler scaler;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> out(size_t(c.width) * size_t(c.height) * 4);
        ASSERT_TRUE(scaler.Convert(*picture, c.region, c.width, c.height, out.data(), c.width * 4));

        const QRect& r = c.region;
        const uint8_t* planes[4] = {frame->data[0] + r.y() * frame->linesize[0] + r.x(),
                                    frame->data[1] + r.y() / 2 * frame->linesize[1] + r.x() / 2,
                                    frame->data[2] + r.y() / 2 * frame->linesize[2] + r.x() / 2,
                                    nullptr};
        // The library scales the planes (chroma at half width, full height, as its own BGRA
        // output keeps it) and libyuv converts: the pictures cells showed before.
        const int cw = (c.width + 1) / 2;
        std::vector<uint8_t> scaled(size_t(c.width) * c.height + 2 * size_t(cw) * c.height);
        uint8_t* to[4] = {scaled.data(), scaled.data() + size_t(c.width) * c.height,
                          scaled.data() + size_t(c.width) * c.height + size_t(cw) * c.height,
                          nullptr};
        const int toLines[4] = {c.width, cw, cw, 0};
        SwsContext* library =
            sws_getContext(r.width(), r.height(), AV_PIX_FMT_YUV420P, c.width, c.height,
                           AV_PIX_FMT_YUV422P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ASSERT_NE(library, nullptr);
        sws_scale(library, planes, frame->linesize, 0, r.height(), to, toLines);
        sws_freeContext(library);
        std::vector<uint8_t> expected(out.size());
        libyuv::I422ToARGB(to[0], c.width, to[1], cw, to[2], cw, expected.data(), c.width * 4,
                           c.width, c.height);

        double sum = 0;
        size_t count = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (i % 4 == 3)
                continue; // alpha
            const double d = double(out[i]) - double(expected[i]);
            sum += d * d;
            ++count;
        }
        const double db = sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / sum);
        EXPECT_GE(db, c.minDb);
    }
}

} // namespace
