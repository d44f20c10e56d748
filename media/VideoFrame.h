#pragma once

#include "media/RowShrink.h"

#include <QRect>

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

// A decoded picture still in the decoder's own pixel format (YUV), shared by reference between
// the decoder that made it and the cell that shows it. Read-only once made, so any thread may
// convert it; the decoder never writes into a picture it has handed out.
class CVideoFrame
{
public:
    // Takes a new reference to frame's buffers; the caller keeps its own.
    static CVideoFrame* Reference(const AVFrame* frame);
    ~CVideoFrame();
    CVideoFrame(const CVideoFrame&) = delete;
    CVideoFrame& operator=(const CVideoFrame&) = delete;

    int Width() const;
    int Height() const;       // as decoded
    int OutputHeight() const; // as shown: field-size pictures are twice as high
    const AVFrame* Frame() const { return m_frame; }

private:
    explicit CVideoFrame(AVFrame* frame) : m_frame(frame) {}
    AVFrame* m_frame;
};

// Converts a region of a video frame to 32-bit BGRA at the size it is drawn, in one pass
// (colour conversion and scaling together). Keeps its scaler for the next picture of the same
// geometry. Used by one thread at a time.
class CFrameScaler
{
public:
    CFrameScaler() = default;
    ~CFrameScaler();
    CFrameScaler(const CFrameScaler&) = delete;
    CFrameScaler& operator=(const CFrameScaler&) = delete;

    // region is in shown pixels (Width x OutputHeight); it is widened to whole chroma samples.
    // false when the region is empty or outside the picture, or no scaler can be made.
    bool Convert(const CVideoFrame& frame, const QRect& region, int width, int height,
                 uint8_t* bgra, int stride);

    // Scalers set up so far: one per change of geometry.
    int ScalersMade() const { return m_scalersMade; }

private:
    // 4:2:0 planes: scaled as planes to width x height, then converted to BGRA.
    bool convertPlanar(bool fullRange, int flags, const uint8_t* const planes[4],
                       const int lines[4], int sw, int sh, int width, int height, uint8_t* bgra,
                       int stride);

    // A shrink in height, and in width or not at all: down and across a row at a time, then
    // to BGRA, without the scaler.
    bool shrinkRows(bool fullRange, const uint8_t* y, int yLine, const uint8_t* u, int uLine,
                    const uint8_t* v, int vLine, int sw, int sh, int width, int height,
                    uint8_t* bgra, int stride);

    struct SCALERKEY
    {
        int sw = 0, sh = 0, format = -1, width = 0, height = 0, flags = 0;
        bool operator==(const SCALERKEY& o) const
        {
            return sw == o.sw && sh == o.sh && format == o.format && width == o.width &&
                   height == o.height && flags == o.flags;
        }
    };
    // The scaler for key into outFormat, made again only when the key changes; null when the
    // library cannot make it.
    SwsContext* scalerFor(const SCALERKEY& key, int outFormat);
    // A geometry converted without the scaler: a kept scaler goes, and a new key still counts
    // as one set-up.
    void withoutScaler(const SCALERKEY& key);

    SwsContext* m_context = nullptr;
    SCALERKEY m_key;
    int m_scalersMade = 0;
    std::vector<uint8_t> m_reduced; // planes halved
    std::vector<uint8_t> m_planes;  // planes at the drawn size, or a few rows of them
    CRowShrink m_lumaRows;          // vertical shrink of luma and of chroma
    CRowShrink m_chromaRows;
    std::vector<uint8_t> m_rows; // planes shrunk to the drawn height, or one row of each
    CColumnShrink m_lumaColumns; // the same across
    CColumnShrink m_chromaColumns;
};
