#include "media/VideoFrame.h"

#include "media/ScreenLimits.h"
#include "media/VCodec.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <mutex>
#include <new>

CVideoFrame* CVideoFrame::Reference(const AVFrame* frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return nullptr;
    AVFrame* copy = av_frame_clone(frame);
    if (!copy)
        return nullptr;
    auto* picture = new (std::nothrow) CVideoFrame(copy);
    if (!picture)
        av_frame_free(&copy);
    return picture;
}

CVideoFrame::~CVideoFrame()
{
    av_frame_free(&m_frame);
}

int CVideoFrame::Width() const
{
    return m_frame->width;
}

int CVideoFrame::Height() const
{
    return m_frame->height;
}

int CVideoFrame::OutputHeight() const
{
    return OutputHeightFor(m_frame->width, m_frame->height);
}

CFrameScaler::~CFrameScaler()
{
    sws_freeContext(m_context);
}

bool CFrameScaler::Convert(const CVideoFrame& picture, const QRect& region, int width, int height,
                           uint8_t* bgra, int stride)
{
    const AVFrame* frame = picture.Frame();
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || !bgra || width <= 0 || height <= 0 || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return false;
    const int outputHeight = picture.OutputHeight();
    const QRect shown = region.intersected(QRect(0, 0, frame->width, outputHeight));
    if (shown.isEmpty())
        return false;

    // The region in decoded lines (field-size pictures are stretched by the scaler itself),
    // widened outwards to whole chroma samples so every plane starts on a sample.
    const int xMask = (1 << desc->log2_chroma_w) - 1;
    const int yMask = (1 << desc->log2_chroma_h) - 1;
    int x0 = shown.left() & ~xMask;
    int x1 = std::min(frame->width, (shown.left() + shown.width() + xMask) & ~xMask);
    int y0 = int(int64_t(shown.top()) * frame->height / outputHeight) & ~yMask;
    int y1 = int((int64_t(shown.top() + shown.height()) * frame->height + outputHeight - 1) /
                 outputHeight);
    y1 = std::min(frame->height, (y1 + yMask) & ~yMask);
    if (x1 <= x0 || y1 <= y0)
        return false;

    const uint8_t* planes[4] = {};
    int lines[4] = {};
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        // The first component stored in this plane gives its sample step; chroma planes are
        // subsampled unless they hold luma or alpha.
        int step = 1;
        bool chroma = false;
        for (int c = 0; c < desc->nb_components; ++c) {
            if (desc->comp[c].plane == p) {
                step = desc->comp[c].step;
                chroma = (c == 1 || c == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
                break;
            }
        }
        const int px = chroma ? x0 >> desc->log2_chroma_w : x0;
        const int py = chroma ? y0 >> desc->log2_chroma_h : y0;
        planes[p] = frame->data[p] + ptrdiff_t(py) * frame->linesize[p] + ptrdiff_t(px) * step;
        lines[p] = frame->linesize[p];
    }

    int sw = x1 - x0;
    int sh = y1 - y0;
    reduce(format, planes, lines, &sw, &sh, width, height);
    // Shrinking averages over the whole footprint; growing or copying 1:1 needs no more than
    // the fast bilinear scaler.
    const int flags = (width < sw || height < sh * outputHeight / frame->height)
                          ? SWS_BILINEAR
                          : SWS_FAST_BILINEAR;
    // Our own key: the library's cache compares against what it stored, and it stores changed
    // flags for an odd output width, so its cache missed on every picture of such a cell.
    const SCALERKEY key{sw, sh, int(format), width, height, flags};
    if (!m_context || !(key == m_key)) {
        sws_freeContext(m_context);
        m_context = sws_getContext(sw, sh, format, width, height, AV_PIX_FMT_BGRA, flags, nullptr,
                                   nullptr, nullptr);
        m_key = key;
        ++m_scalersMade;
    }
    if (!m_context)
        return false;
    uint8_t* out[4] = {bgra, nullptr, nullptr, nullptr};
    const int outLines[4] = {stride, 0, 0, 0};
    return sws_scale(m_context, planes, lines, 0, sh, out, outLines) == height;
}

void CFrameScaler::reduce(int format, const uint8_t* planes[4], int lines[4], int* sw, int* sh,
                          int width, int height)
{
    // A whole-factor shrink is an average over whole blocks of samples: done first, per plane,
    // it leaves the scaler a factor below two, whose bilinear filter is short. The full filter
    // over a large factor cost as much as decoding the picture.
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P)
        return;
    // Only 2 x 2 blocks: their average has a fast path of its own, while a shrink along one
    // axis alone cost more than it saved.
    if (*sw < 2 * width || *sh < 2 * height)
        return;
    // OpenCV would split a large resize over its worker pool, whose idle workers then spin in
    // sched_yield between pictures: each decode thread already is the parallelism.
    static std::once_flag serial;
    std::call_once(serial, [] { cv::setNumThreads(0); });
    const int kx = 2;
    const int ky = 2;
    // Chroma samples cover 2 x 2 luma samples: reduce in whole chroma samples, leaving out at
    // most three lines or columns at the far edges.
    const int cw = (*sw / 2) / kx;
    const int ch = (*sh / 2) / ky;
    if (cw <= 0 || ch <= 0)
        return;
    const int lw = cw * 2;
    const int lh = ch * 2;
    const size_t lumaBytes = size_t(lw) * size_t(lh);
    const size_t chromaBytes = size_t(cw) * size_t(ch);
    m_reduced.resize(lumaBytes + 2 * chromaBytes); // kept: the same size comes every picture
    uint8_t* out[3] = {m_reduced.data(), m_reduced.data() + lumaBytes,
                       m_reduced.data() + lumaBytes + chromaBytes};
    const int outLines[3] = {lw, cw, cw};
    const cv::Size inSizes[3] = {{lw * kx, lh * ky}, {cw * kx, ch * ky}, {cw * kx, ch * ky}};
    for (int p = 0; p < 3; ++p) {
        const cv::Mat in(inSizes[p], CV_8UC1, const_cast<uint8_t*>(planes[p]), size_t(lines[p]));
        cv::Mat reduced(p == 0 ? lh : ch, outLines[p], CV_8UC1, out[p], size_t(outLines[p]));
        cv::resize(in, reduced, reduced.size(), 0, 0, cv::INTER_AREA);
        planes[p] = out[p];
        lines[p] = outLines[p];
    }
    planes[3] = nullptr;
    lines[3] = 0;
    *sw = lw;
    *sh = lh;
}
