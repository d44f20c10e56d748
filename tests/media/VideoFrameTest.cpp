// The frame scaler keeps its scaler while the geometry stays the same, odd cell widths included
// (the scaling library changes its own flags for those, which defeated its cache), and makes a
// new one when the geometry changes. Its pictures match the scaling library's bilinear scaling
// of the planes at every size, odd ones and parts of the picture included.
#include "media/VideoFrame.h"
#include "media/RowShrink.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <QRect>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A 704 x 480 picture in the decoder's usual format, its planes filled by fill(frame).
template <class Fill>
std::unique_ptr<CVideoFrame> d1Picture(Fill fill, AVPixelFormat format = AV_PIX_FMT_YUV420P)
{
    AVFrame* frame = av_frame_alloc();
    frame->width = 704;
    frame->height = 480;
    frame->format = format;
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

TEST(VideoFrameTest, NarrowCellsGrowingInHeight)
{
    // One or two pixels across and taller than the picture: the scaler stores eight bytes at a
    // time into its planes, past the end of planes that narrow unless they have room for it.
    const auto picture = greyPicture();
    ASSERT_TRUE(picture);
    struct
    {
        int width, height;
    } const sizes[] = {{1, 481}, {2, 600}, {1, 1000}, {3, 700}, {2, 481}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        CFrameScaler scaler;
        std::vector<uint8_t> out(size_t(size.width) * size_t(size.height) * 4, 0);
        for (int round = 0; round < 3; ++round)
            ASSERT_TRUE(scaler.Convert(*picture, QRect(0, 0, 704, 480), size.width, size.height,
                                       out.data(), size.width * 4));
        for (size_t i = 0; i < out.size(); i += 4)
            ASSERT_NEAR(out[i], 130, 2) << "pixel " << i / 4;
    }
}

// One with edges, ramps and colour in every plane.
std::unique_ptr<CVideoFrame> busyPicture(AVPixelFormat format = AV_PIX_FMT_YUV420P)
{
    return d1Picture(
        [](AVFrame* frame) {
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
        },
        format);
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

// A shrink in height (and in width or not at all) as whole planes, pass by pass: halved by a
// box first where both ways shrink by two or more, then each plane filtered down, then across
// on the transposed planes, then converted to BGRA.
std::vector<uint8_t> shrunkPassByPass(const AVFrame* frame, const QRect& region, int width,
                                      int height)
{
    const int x0 = region.x() & ~1;
    const int y0 = region.y() & ~1;
    int sw = std::min(frame->width, (region.x() + region.width() + 1) & ~1) - x0;
    int sh = std::min(frame->height, (region.y() + region.height() + 1) & ~1) - y0;
    const uint8_t* y = frame->data[0] + y0 * frame->linesize[0] + x0;
    const uint8_t* u = frame->data[1] + y0 / 2 * frame->linesize[1] + x0 / 2;
    const uint8_t* v = frame->data[2] + y0 / 2 * frame->linesize[2] + x0 / 2;
    int yLine = frame->linesize[0], cLine = frame->linesize[1];
    std::vector<uint8_t> halved;
    if (sw >= 2 * width && sh >= 2 * height && sw >= 4 && sh >= 4) {
        const int hw = sw / 4 * 2, hh = sh / 4 * 2;
        halved.resize(size_t(hw) * hh + 2 * size_t(hw / 2) * (hh / 2));
        uint8_t* hy = halved.data();
        uint8_t* hu = hy + size_t(hw) * hh;
        uint8_t* hv = hu + size_t(hw / 2) * (hh / 2);
        libyuv::I420Scale(y, yLine, u, cLine, v, frame->linesize[2], sw / 4 * 4, sh / 4 * 4, hy, hw,
                          hu, hw / 2, hv, hw / 2, hw, hh, libyuv::kFilterBox);
        y = hy;
        u = hu;
        v = hv;
        yLine = hw;
        cLine = hw / 2;
        sw = hw;
        sh = hh;
    }
    const int scw = (sw + 1) / 2, cw = (width + 1) / 2;
    CRowShrink lumaRows, chromaRows;
    lumaRows.Prepare(sh, height, sh, 1, 0.0);
    chromaRows.Prepare((sh + 1) / 2, height, sh, 2, 0.5);
    std::vector<uint8_t> ry(size_t(sw) * height), ru(size_t(scw) * height), rv(ru.size());
    lumaRows.Run(y, yLine, sw, ry.data(), sw);
    chromaRows.Run(u, cLine, scw, ru.data(), scw);
    chromaRows.Run(v, cLine, scw, rv.data(), scw);
    auto across = [&](const std::vector<uint8_t>& plane, int planeWidth, int outWidth, int step,
                      double offset) {
        if (outWidth == planeWidth)
            return plane;
        CRowShrink columns;
        columns.Prepare(planeWidth, outWidth, sw, step, offset);
        std::vector<uint8_t> turned(plane.size()), shrunk(size_t(outWidth) * height),
            out(shrunk.size());
        libyuv::TransposePlane(plane.data(), planeWidth, turned.data(), height, planeWidth, height);
        columns.Run(turned.data(), height, height, shrunk.data(), height);
        libyuv::TransposePlane(shrunk.data(), height, out.data(), outWidth, height, outWidth);
        return out;
    };
    const std::vector<uint8_t> oy = across(ry, sw, width, 1, 0.0);
    const std::vector<uint8_t> ou = across(ru, scw, cw, 2, 0.5);
    const std::vector<uint8_t> ov = across(rv, scw, cw, 2, 0.5);
    std::vector<uint8_t> bgra(size_t(width) * height * 4);
    if (frame->format == AV_PIX_FMT_YUVJ420P)
        libyuv::J422ToARGB(oy.data(), width, ou.data(), cw, ov.data(), cw, bgra.data(), width * 4,
                           width, height);
    else
        libyuv::I422ToARGB(oy.data(), width, ou.data(), cw, ov.data(), cw, bgra.data(), width * 4,
                           width, height);
    return bgra;
}

TEST(VideoFrameTest, ShrinksRowByRowAsWholePlanesPassByPass)
{
    // Each output row goes down, across and to BGRA while it is in the cache: the bytes must be
    // those of the passes over whole planes, at every size, odd ones and one-pixel ones too.
    struct
    {
        QRect region;
        int width, height;
    } const cases[] = {
        {{0, 0, 704, 480}, 480, 270}, {{0, 0, 704, 480}, 481, 271},   {{0, 0, 704, 480}, 239, 95},
        {{0, 0, 704, 480}, 318, 140}, {{0, 0, 704, 480}, 704, 479},   {{0, 0, 704, 480}, 703, 101},
        {{0, 0, 704, 480}, 1, 1},     {{0, 0, 704, 480}, 1, 479},     {{0, 0, 704, 480}, 88, 60},
        {{0, 0, 704, 480}, 33, 17},   {{96, 64, 352, 240}, 301, 117}, {{97, 63, 351, 241}, 175, 31},
        {{10, 10, 3, 3}, 2, 2},
    };
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        const auto picture = busyPicture(format);
        ASSERT_TRUE(picture);
        CFrameScaler scaler;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " +
                         std::to_string(int(format)));
            // A wider stride than the row: a write past the row would show.
            const int stride = c.width * 4 + 12;
            std::vector<uint8_t> out(size_t(stride) * c.height, 77);
            ASSERT_TRUE(scaler.Convert(*picture, c.region, c.width, c.height, out.data(), stride));
            const std::vector<uint8_t> expected =
                shrunkPassByPass(picture->Frame(), c.region, c.width, c.height);
            for (int y = 0; y < c.height; ++y) {
                ASSERT_EQ(0, std::memcmp(out.data() + size_t(y) * stride,
                                         expected.data() + size_t(y) * c.width * 4,
                                         size_t(c.width) * 4))
                    << "row " << y;
                for (int x = c.width * 4; x < stride; ++x)
                    ASSERT_EQ(out[size_t(y) * stride + x], 77) << "row " << y;
            }
        }
    }
}

} // namespace
