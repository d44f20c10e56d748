/*
 * Wraps libavcodec's H.264 decoder to turn Annex B access units into tightly packed YUV planes.
 * The constructor throws when no decoder exists or it cannot be opened. decode copies a unit into
 * a packet, sends it and drains the finished pictures through receive. flush sends end of stream,
 * drains the rest and resets the decoder so it accepts input again.
 */
#include "AvDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <stdexcept>

namespace h264gen {

CAvDecoder::CAvDecoder()
{
    // Sets the library's log level for the whole process, not just this decoder.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_ctx)
        throw std::runtime_error("no H.264 decoder");
    m_ctx->thread_count = 1;
    m_ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(m_ctx, codec, nullptr) < 0)
        throw std::runtime_error("cannot open the H.264 decoder");
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
}

CAvDecoder::~CAvDecoder()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
}

bool CAvDecoder::decode(const std::vector<uint8_t>& annexB, std::vector<Planes>& out)
{
    // On allocation failure nothing is sent and out is untouched.
    if (av_new_packet(m_packet, static_cast<int>(annexB.size())) < 0)
        return false;
    std::memcpy(m_packet->data, annexB.data(), annexB.size());
    const int rc = avcodec_send_packet(m_ctx, m_packet);
    av_packet_unref(m_packet);
    // Draining happens even when sending failed, so pictures already finished still reach out; the
    // result reports only the send.
    receive(out);
    return rc >= 0;
}

void CAvDecoder::flush(std::vector<Planes>& out)
{
    avcodec_send_packet(m_ctx, nullptr);
    receive(out);
    // After the end-of-stream packet, the decoder takes no input until its buffers are flushed.
    avcodec_flush_buffers(m_ctx);
}

void CAvDecoder::receive(std::vector<Planes>& out)
{
    while (avcodec_receive_frame(m_ctx, m_frame) >= 0) {
        Planes p;
        p.width = m_frame->width;
        p.height = m_frame->height;
        auto copy = [&](std::vector<uint8_t>& dst, int plane, int w, int h) {
            dst.resize(static_cast<size_t>(w) * h);
            // Copies row by row because linesize can exceed the width through padding.
            for (int y = 0; y < h; ++y)
                std::memcpy(dst.data() + static_cast<size_t>(y) * w,
                            m_frame->data[plane] +
                                static_cast<ptrdiff_t>(y) * m_frame->linesize[plane],
                            static_cast<size_t>(w));
        };
        copy(p.y, 0, p.width, p.height);
        // Chroma is taken at half width and height (4:2:0), so a 352x288 picture gives 176x144 u
        // and v planes.
        copy(p.u, 1, p.width / 2, p.height / 2);
        copy(p.v, 2, p.width / 2, p.height / 2);
        out.push_back(std::move(p));
        av_frame_unref(m_frame);
    }
}

} // namespace h264gen
