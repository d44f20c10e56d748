/*
 * Decodes H.264 with libavcodec behind IVCodec and converts pictures to BGRA with libswscale. Open
 * and Close hold the process-wide DecoderLock and build or tear down everything, sharing freeAll;
 * Decode runs without it. Decode copies the input into a reused padded buffer, sends it, keeps the
 * newest picture it receives, then either scales it into a cached BGRA buffer or hands out a
 * shared reference. The scaler and BGRA buffer are remade only when the picture size or source
 * format changes.
 */
#include "media/VCodec_FFMpeg_Core.h"

#include "media/VideoFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <new>

std::recursive_mutex& DecoderLock()
{
    // Made on first use; recursive, so a thread already holding it may take it again without
    // deadlock.
    static std::recursive_mutex lock;
    return lock;
}

int32_t OutputHeightFor(int32_t width, int32_t height)
{
    // 704x240 gives 480 and 720x288 gives 576, while 352x288 and 320x240 keep their height, as
    // does 720x576.
    if ((height == 240 || height == 288) && width != 352 && width != 320)
        return height * 2;
    return height;
}

bool CreateVCodec(IVCodec** out)
{
    if (!out)
        return false;
    *out = new (std::nothrow) VCodec_FFMpeg_Core();
    return true;
}

bool ReleaseVCodec(IVCodec** codec)
{
    if (codec)
        delete *codec;
    return true;
}

void CFFmpegUtility::Init(int) {}
void CFFmpegUtility::Uninit() {}

bool CreateUtility(IUtility** out)
{
    if (!out)
        return false;
    *out = new (std::nothrow) CFFmpegUtility();
    return true;
}

bool ReleaseUtility(IUtility** utility)
{
    if (utility) {
        delete *utility;
        *utility = nullptr;
    }
    return true;
}

VCodec_FFMpeg_Core::~VCodec_FFMpeg_Core()
{
    Close();
}

bool VCodec_FFMpeg_Core::Open(int flag)
{
    std::lock_guard<std::recursive_mutex> hold(DecoderLock());
    if (flag != 0)
        return false;
    if (m_context)
        freeAll(); // opening again starts from a clean decoder
    m_codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!m_codec)
        return false;
    m_context = avcodec_alloc_context3(m_codec);
    if (!m_context)
        return false;
    // Each packet is a whole frame: hand its picture back at once, no frame threading delay.
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_context->thread_count = 1;
    // On failure the allocated context stays in m_context; the next Open or Close frees it.
    if (avcodec_open2(m_context, m_codec, nullptr) < 0)
        return false;
    m_frame = av_frame_alloc();
    m_spare = av_frame_alloc();
    m_packet = av_packet_alloc();
    // If one of these allocations fails, Decode later reports AVERROR(EINVAL) instead of decoding.
    return m_frame && m_spare && m_packet;
}

bool VCodec_FFMpeg_Core::Decode(DECODEVFRAME* frame)
{
    // No decoder lock: separate contexts decode independently; only open and close share
    // state inside the library.
    if (!m_codec || !m_context)
        return false;
    if (!frame)
        return false;
    // Cleared first so every early return below reports no picture and drops the shared frame of
    // the last call.
    frame->gotPicture = 0;
    frame->picture.reset();
    // False is kept for having no decoder at all; a half-opened one returns true with an error in
    // result.
    if (!avcodec_is_open(m_context) || !m_frame || !m_spare || !m_packet) {
        frame->width = 0;
        frame->outputHeight = 0;
        frame->result = AVERROR(EINVAL);
        return true;
    }
    if (!frame->data || frame->length <= 0) {
        frame->width = 0;
        frame->outputHeight = 0;
        frame->result = AVERROR_INVALIDDATA;
        return true;
    }

    // The decoder copies a packet that does not own its bytes into a newly allocated buffer
    // each time (a fresh page-faulting allocation for every key frame). The bytes go into a
    // buffer of ours instead, kept from frame to frame, and the decoder takes a reference;
    // while it still holds one, a new buffer is made rather than writing over its bytes.
    const size_t needed = size_t(frame->length) + AV_INPUT_BUFFER_PADDING_SIZE;
    // A new buffer is made when there is none, the decoder still holds a reference, or it is too
    // small; a 60000-byte frame reuses a 100000-byte buffer.
    if (!m_packetBuffer || !av_buffer_is_writable(m_packetBuffer) ||
        size_t(m_packetBuffer->size) < needed) {
        const size_t size =
            m_packetBuffer ? std::max(needed, size_t(m_packetBuffer->size)) : needed;
        av_buffer_unref(&m_packetBuffer);
        m_packetBuffer = av_buffer_alloc(size);
        if (!m_packetBuffer) {
            frame->width = 0;
            frame->outputHeight = 0;
            frame->result = AVERROR(ENOMEM);
            return true;
        }
    }
    std::memcpy(m_packetBuffer->data, frame->data, size_t(frame->length));
    // libavcodec requires the padding after the data to be zeroed.
    std::memset(m_packetBuffer->data + frame->length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The packet's own reference is dropped by av_packet_unref after sending; only a reference the
    // decoder keeps makes the buffer unwritable next time.
    m_packet->buf = av_buffer_ref(m_packetBuffer);
    if (!m_packet->buf) {
        frame->width = 0;
        frame->outputHeight = 0;
        frame->result = AVERROR(ENOMEM);
        return true;
    }
    m_packet->data = m_packetBuffer->data;
    m_packet->size = frame->length;
    int result = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (result < 0) {
        frame->width = 0;
        frame->outputHeight = 0;
        frame->result = result;
        return true;
    }

    // Keep the newest picture should the decoder hand back more than one; a failed receive
    // clears its frame, so pictures are received into a spare and moved over.
    bool got = false;
    while (avcodec_receive_frame(m_context, m_spare) >= 0) {
        av_frame_unref(m_frame);
        av_frame_move_ref(m_frame, m_spare);
        got = true;
    }
    // send_packet takes the whole packet, so all its bytes count as consumed.
    frame->result = frame->length;
    if (!got) {
        frame->width = 0;
        frame->outputHeight = 0;
        return true;
    }
    if (frame->convert) {
        convert(frame);
    } else if (m_frame->width > 0 && m_frame->height > 0 && m_frame->format >= 0) {
        frame->picture.reset(CVideoFrame::Reference(m_frame));
        if (frame->picture) {
            frame->gotPicture = 1;
            frame->width = m_frame->width;
            frame->decodedHeight = m_frame->height;
            frame->outputHeight = OutputHeightFor(m_frame->width, m_frame->height);
            for (int i = 0; i < 4; ++i) {
                frame->planes[i] = nullptr;
                frame->lineSizes[i] = 0;
            }
        }
    }
    if (!frame->gotPicture) {
        frame->width = 0;
        frame->outputHeight = 0;
    }
    return true;
}

void VCodec_FFMpeg_Core::convert(DECODEVFRAME* out)
{
    const int width = m_frame->width;
    const int height = m_frame->height;
    const int format = m_frame->format;
    if (width <= 0 || height <= 0 || format < 0) {
        out->width = 0;
        out->outputHeight = 0;
        return;
    }
    const int outHeight = OutputHeightFor(width, height);

    // The output height derives from width and height, so those two decide when the buffer must be
    // remade.
    if (width != m_width || height != m_height || !m_bgra) {
        av_freep(&m_bgra);
        const int size = av_image_get_buffer_size(AV_PIX_FMT_BGRA, width, outHeight, 1);
        if (size > 0)
            m_bgra = static_cast<uint8_t*>(av_malloc(size));
        if (!m_bgra) {
            m_width = m_height = -1;
            out->width = 0;
            out->outputHeight = 0;
            return;
        }
        av_image_fill_arrays(m_bgraPlanes, m_bgraLines, m_bgra, AV_PIX_FMT_BGRA, width, outHeight,
                             1);
        m_width = width;
        m_height = height;
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
    }
    if (format != m_pixelFormat) {
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
    }
    if (!m_scaler) {
        m_scaler =
            sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, outHeight,
                           AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        // Recorded even on failure; the scaler stays null, so the next call tries again.
        m_pixelFormat = format;
        if (!m_scaler) {
            out->width = 0;
            out->outputHeight = 0;
            return;
        }
    }
    // The scaler maps the height source lines onto outHeight lines, so a field-size picture is
    // stretched here.
    sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, height, m_bgraPlanes, m_bgraLines);

    out->gotPicture = 1;
    out->width = width;
    out->outputHeight = outHeight;
    out->decodedHeight = height;
    for (int i = 0; i < 4; ++i) {
        // BGRA is packed: av_image_fill_arrays sets plane 0 and leaves the others null, and plane
        // 3 is cleared outright.
        out->planes[i] = i < 3 ? m_bgraPlanes[i] : nullptr;
        out->lineSizes[i] = i < 3 ? m_bgraLines[i] : 0;
    }
}

void VCodec_FFMpeg_Core::freeAll()
{
    avcodec_free_context(&m_context); // closes it too
    av_frame_free(&m_frame);
    av_frame_free(&m_spare);
    av_packet_free(&m_packet);
    av_buffer_unref(&m_packetBuffer);
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    av_freep(&m_bgra);
    for (int i = 0; i < 4; ++i) {
        m_bgraPlanes[i] = nullptr;
        m_bgraLines[i] = 0;
    }
    // -1 matches no real size or format, so the next convert remakes buffer and scaler.
    m_width = m_height = m_pixelFormat = -1;
}

bool VCodec_FFMpeg_Core::Close()
{
    std::lock_guard<std::recursive_mutex> hold(DecoderLock());
    freeAll();
    // A null m_codec makes Decode return false until Open runs again.
    m_codec = nullptr;
    return true;
}
