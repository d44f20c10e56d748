#include "media/VideoFrame.h"

#include "media/ScreenLimits.h"
#include "media/VCodec.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <new>

namespace {

// Planar 4:2:0 (or, with chroma at full height, 4:2:2) into BGRA, in the picture's own range.
bool planarToBgra(bool fullRange, bool fullHeightChroma, const uint8_t* y, int yLine,
                  const uint8_t* u, int uLine, const uint8_t* v, int vLine, uint8_t* bgra,
                  int stride, int width, int height)
{
    const int result =
        fullHeightChroma
            ? (fullRange
                   ? libyuv::J422ToARGB(y, yLine, u, uLine, v, vLine, bgra, stride, width, height)
                   : libyuv::I422ToARGB(y, yLine, u, uLine, v, vLine, bgra, stride, width, height))
            : (fullRange
                   ? libyuv::J420ToARGB(y, yLine, u, uLine, v, vLine, bgra, stride, width, height)
                   : libyuv::I420ToARGB(y, yLine, u, uLine, v, vLine, bgra, stride, width, height));
    return result == 0;
}

} // namespace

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

    const int sw = x1 - x0;
    const int sh = y1 - y0;
    // Shrinking averages over the whole footprint; growing or copying 1:1 needs no more than
    // the fast bilinear scaler.
    const int flags = (width < sw || height < sh * outputHeight / frame->height)
                          ? SWS_BILINEAR
                          : SWS_FAST_BILINEAR;
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P)
        return convertPlanar(format == AV_PIX_FMT_YUVJ420P, flags, planes, lines, sw, sh, width,
                             height, bgra, stride);

    // Our own key: the library's cache compares against what it stored, and it stores changed
    // flags for an odd output width, so its cache missed on every picture of such a cell.
    SwsContext* scaler = scalerFor({sw, sh, int(format), width, height, flags}, AV_PIX_FMT_BGRA);
    if (!scaler)
        return false;
    uint8_t* out[4] = {bgra, nullptr, nullptr, nullptr};
    const int outLines[4] = {stride, 0, 0, 0};
    return sws_scale(scaler, planes, lines, 0, sh, out, outLines) == height;
}

SwsContext* CFrameScaler::scalerFor(const SCALERKEY& key, int outFormat)
{
    if (!m_context || !(key == m_key)) {
        sws_freeContext(m_context);
        m_context = sws_getContext(key.sw, key.sh, static_cast<AVPixelFormat>(key.format),
                                   key.width, key.height, static_cast<AVPixelFormat>(outFormat),
                                   key.flags, nullptr, nullptr, nullptr);
        m_key = key;
        ++m_scalersMade;
    }
    return m_context;
}

void CFrameScaler::withoutScaler(const SCALERKEY& key)
{
    if (!(key == m_key)) {
        sws_freeContext(m_context);
        m_context = nullptr;
        m_key = key;
        ++m_scalersMade;
    }
}

bool CFrameScaler::convertPlanar(bool fullRange, int flags, const uint8_t* const planes[4],
                                 const int lines[4], int sw, int sh, int width, int height,
                                 uint8_t* bgra, int stride)
{
    const uint8_t* y = planes[0];
    const uint8_t* u = planes[1];
    const uint8_t* v = planes[2];
    int yLine = lines[0], uLine = lines[1], vLine = lines[2];
    auto toBgra = [&](const uint8_t* cy, int cyLine, const uint8_t* cu, int cuLine,
                      const uint8_t* cv, int cvLine, bool fullHeightChroma) {
        return planarToBgra(fullRange, fullHeightChroma, cy, cyLine, cu, cuLine, cv, cvLine, bgra,
                            stride, width, height);
    };
    const int inFormat = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (sw == width && sh == height) {
        // Shown at its own size: converted only, no scaler.
        withoutScaler({sw, sh, inFormat, width, height, 0});
        return toBgra(y, yLine, u, uLine, v, vLine, false);
    }

    // A shrink of two or more on both axes first averages 2 x 2 blocks, in whole chroma
    // samples (at most three edge lines or columns are left out): the scaler's bilinear filter
    // then stays short. The full filter over a large factor cost as much as decoding.
    if (sw >= 2 * width && sh >= 2 * height && sw >= 4 && sh >= 4) {
        const int inW = sw / 4 * 4;
        const int inH = sh / 4 * 4;
        const int hw = inW / 2;
        const int hh = inH / 2;
        const size_t lumaBytes = size_t(hw) * size_t(hh);
        const size_t chromaBytes = size_t(hw / 2) * size_t(hh / 2);
        m_reduced.resize(lumaBytes + 2 * chromaBytes); // kept: the same size comes every picture
        uint8_t* ry = m_reduced.data();
        uint8_t* ru = ry + lumaBytes;
        uint8_t* rv = ru + chromaBytes;
        if (libyuv::I420Scale(y, yLine, u, uLine, v, vLine, inW, inH, ry, hw, ru, hw / 2, rv,
                              hw / 2, hw, hh, libyuv::kFilterBox) != 0)
            return false;
        y = ry;
        u = ru;
        v = rv;
        yLine = hw;
        uLine = vLine = hw / 2;
        sw = hw;
        sh = hh;
    }

    const int outFormat = fullRange ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    if (height < sh && width <= sw) {
        withoutScaler({sw, sh, outFormat, width, height, 0});
        return shrinkRows(fullRange, y, yLine, u, uLine, v, vLine, sw, sh, width, height, bgra,
                          stride);
    }

    // A vertical shrink is filtered here, row by row, into planes with chroma at half width
    // and full height; the scaler then only scales the remaining rows across.
    int scalerIn = inFormat;
    if (height < sh) {
        const int scw = (sw + 1) / 2;
        m_lumaRows.Prepare(sh, height, sh, 1, 0.0);
        m_chromaRows.Prepare((sh + 1) / 2, height, sh, 2, 0.5);
        const size_t lumaBytes = size_t(sw) * size_t(height);
        const size_t chromaBytes = size_t(scw) * size_t(height);
        m_rows.resize(lumaBytes + 2 * chromaBytes);
        uint8_t* ry = m_rows.data();
        uint8_t* ru = ry + lumaBytes;
        uint8_t* rv = ru + chromaBytes;
        m_lumaRows.Run(y, yLine, sw, ry, sw);
        m_chromaRows.Run(u, uLine, scw, ru, scw);
        m_chromaRows.Run(v, vLine, scw, rv, scw);
        y = ry;
        u = ru;
        v = rv;
        yLine = sw;
        uLine = vLine = scw;
        sh = height;
        scalerIn = outFormat;
    }

    // The scaler works on the planes, keeping chroma at half width and full height as its own
    // packed output does, so the result matches its BGRA output; the conversion to BGRA at the
    // drawn size then runs in SIMD, where the scaler's own packed output ran in plain C.
    SwsContext* scaler = scalerFor({sw, sh, scalerIn, width, height, flags}, outFormat);
    if (!scaler)
        return false;
    const int cw = (width + 1) / 2;
    const size_t lumaBytes = size_t(width) * size_t(height);
    const size_t chromaBytes = size_t(cw) * size_t(height);
    // The scaler stores eight bytes at a time: a plane one or two samples wide would be
    // written past its end.
    m_planes.resize(lumaBytes + 2 * chromaBytes + 16);
    uint8_t* out[4] = {m_planes.data(), m_planes.data() + lumaBytes,
                       m_planes.data() + lumaBytes + chromaBytes, nullptr};
    const int outLines[4] = {width, cw, cw, 0};
    const uint8_t* in[4] = {y, u, v, nullptr};
    const int inLines[4] = {yLine, uLine, vLine, 0};
    if (sws_scale(scaler, in, inLines, 0, sh, out, outLines) != height)
        return false;
    return toBgra(out[0], width, out[1], cw, out[2], cw, true);
}

bool CFrameScaler::shrinkRows(bool fullRange, const uint8_t* y, int yLine, const uint8_t* u,
                              int uLine, const uint8_t* v, int vLine, int sw, int sh, int width,
                              int height, uint8_t* bgra, int stride)
{
    // Each output row is filtered down, then across, while it is still in the first-level
    // cache; a few rows at a time go to BGRA. Whole planes, transposed twice for the pass
    // across, cost more in memory traffic than in arithmetic.
    const int scw = (sw + 1) / 2;
    const int cw = (width + 1) / 2;
    const bool across = width < sw;
    m_lumaRows.Prepare(sh, height, sh, 1, 0.0);
    m_chromaRows.Prepare((sh + 1) / 2, height, sh, 2, 0.5);
    if (across) {
        m_lumaColumns.Prepare(sw, width, sw, 1, 0.0);
        m_chromaColumns.Prepare(scw, cw, sw, 2, 0.5);
        // Kept from picture to picture; the bytes past each row are read but weigh nothing.
        const size_t lumaRow = size_t(m_lumaColumns.InputBytes());
        const size_t chromaRow = size_t(m_chromaColumns.InputBytes());
        if (m_rows.size() != lumaRow + 2 * chromaRow)
            m_rows.assign(lumaRow + 2 * chromaRow, 0);
    }
    constexpr int kBlock = 8;
    const size_t lumaBlock = size_t(width) * kBlock;
    const size_t chromaBlock = size_t(cw) * kBlock;
    m_planes.resize(lumaBlock + 2 * chromaBlock);
    uint8_t* by = m_planes.data();
    uint8_t* bu = by + lumaBlock;
    uint8_t* bv = bu + chromaBlock;
    uint8_t* rowY = m_rows.data();
    uint8_t* rowU = rowY + (across ? m_lumaColumns.InputBytes() : 0);
    uint8_t* rowV = rowU + (across ? m_chromaColumns.InputBytes() : 0);
    for (int j0 = 0; j0 < height; j0 += kBlock) {
        const int n = std::min(kBlock, height - j0);
        for (int r = 0; r < n; ++r) {
            const int j = j0 + r;
            uint8_t* oy = by + size_t(r) * size_t(width);
            uint8_t* ou = bu + size_t(r) * size_t(cw);
            uint8_t* ov = bv + size_t(r) * size_t(cw);
            if (across) {
                m_lumaRows.RunRow(j, y, yLine, sw, rowY);
                m_chromaRows.RunRow(j, u, uLine, scw, rowU);
                m_chromaRows.RunRow(j, v, vLine, scw, rowV);
                m_lumaColumns.Run(rowY, oy);
                m_chromaColumns.Run(rowU, ou);
                m_chromaColumns.Run(rowV, ov);
            } else {
                m_lumaRows.RunRow(j, y, yLine, sw, oy);
                m_chromaRows.RunRow(j, u, uLine, scw, ou);
                m_chromaRows.RunRow(j, v, vLine, scw, ov);
            }
        }
        if (!planarToBgra(fullRange, true, by, width, bu, cw, bv, cw, bgra + ptrdiff_t(j0) * stride,
                          stride, width, n))
            return false;
    }
    return true;
}
