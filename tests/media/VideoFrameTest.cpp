// The frame scaler keeps its scaler while the geometry stays the same, odd cell widths included
// (the scaling library changes its own flags for those, which defeated its cache), and makes a
// new one when the geometry changes.
#include "media/VideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <QRect>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A grey 704 x 480 picture in the decoder's usual format.
std::unique_ptr<CVideoFrame> greyPicture()
{
    AVFrame* frame = av_frame_alloc();
    frame->width = 704;
    frame->height = 480;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    std::memset(frame->data[0], 128, size_t(frame->linesize[0]) * 480);
    std::memset(frame->data[1], 128, size_t(frame->linesize[1]) * 240);
    std::memset(frame->data[2], 128, size_t(frame->linesize[2]) * 240);
    std::unique_ptr<CVideoFrame> picture(CVideoFrame::Reference(frame));
    av_frame_free(&frame);
    return picture;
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

} // namespace
