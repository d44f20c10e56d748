/*
 * Maps the recorder audio types to decoders and implements the mu-law one on libavcodec. Open(0,
 * ...) builds the codec context, frame and packet. Decode sends one packet, drains every frame it
 * yields and gathers the 16-bit samples in m_output, which the caller's frame then points into.
 * Close frees all of it and may be called any number of times.
 */
#include "media/ACodec_FFMpeg_Core.h"

#include "media/AdpcmDecoder.h"
#include "media/G723Coder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <new>

bool CreateACodec(IACodec** out, int type)
{
    if (!out)
        return false;
    switch (type) {
    case kACodecMuLaw:
        *out = new (std::nothrow) ACodec_FFMpeg_Core();
        return true;
    case kACodecImaAdpcm:
        *out = new (std::nothrow) CAdpcmDecoder();
        return true;
    case kACodecG723:
        *out = new (std::nothrow) CG723Coder();
        return true;
    default:
        return false;
    }
}

bool ReleaseACodec(IACodec** codec)
{
    // Deletion goes through the virtual destructor of IACodec, so each decoder closes itself.
    if (codec)
        delete *codec;
    return true;
}

ACodec_FFMpeg_Core::~ACodec_FFMpeg_Core()
{
    Close();
}

bool ACodec_FFMpeg_Core::Open(int flag, int, int sampleRate, int channels)
{
    // A non-zero flag does not rebuild the decoder. It only makes sure a frame exists, and needs
    // an earlier Open(0) that found the codec.
    if (flag != 0) {
        if (!m_codec)
            return false;
        if (!m_frame)
            m_frame = av_frame_alloc();
        return m_frame != nullptr;
    }
    // Closing first means a repeated Open starts from a fresh context instead of leaking the old
    // one.
    Close();
    m_codec = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    if (!m_codec)
        return false;
    m_context = avcodec_alloc_context3(m_codec);
    if (!m_context)
        return false;
    av_channel_layout_default(&m_context->ch_layout, channels);
    m_context->bit_rate = 640000;
    m_context->sample_rate = sampleRate;
    if (avcodec_open2(m_context, m_codec, nullptr) < 0) {
        avcodec_free_context(&m_context);
        return false;
    }
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    return m_frame && m_packet;
}

bool ACodec_FFMpeg_Core::Decode(AudioCodecFrame* frame)
{
    if (!frame || !m_context || !avcodec_is_open(m_context) || !m_frame || !m_packet)
        return false;
    if (!frame->input || frame->inputLength <= 0)
        return true; // nothing to decode; the output fields stay as they were

    // The packet borrows the caller's bytes without copying. The fields are reset right after
    // sending, so the packet never keeps the caller's pointer.
    m_packet->data = const_cast<uint8_t*>(frame->input);
    m_packet->size = frame->inputLength;
    const int sent = avcodec_send_packet(m_context, m_packet);
    m_packet->data = nullptr;
    m_packet->size = 0;
    // A packet the decoder rejects is dropped quietly: the call still succeeds, with no output
    // set.
    if (sent < 0)
        return true;

    m_output.clear();
    bool got = false;
    while (avcodec_receive_frame(m_context, m_frame) >= 0) {
        const int bytes = av_samples_get_buffer_size(
            nullptr, m_context->ch_layout.nb_channels, m_frame->nb_samples,
            static_cast<AVSampleFormat>(m_frame->format), 1);
        // Only packed 16-bit frames are copied, at bytes / 2 samples each. Frames of any other
        // format are released without output.
        if (bytes > 0 && m_frame->format == AV_SAMPLE_FMT_S16) {
            const size_t at = m_output.size();
            m_output.resize(at + bytes / 2);
            std::memcpy(m_output.data() + at, m_frame->data[0], bytes);
            got = true;
        }
        av_frame_unref(m_frame);
    }
    // When no frame produced samples, the output fields keep whatever the caller had in them.
    if (got) {
        frame->output = m_output.data();
        frame->outputLength = static_cast<int32_t>(m_output.size() * 2);
        frame->gotOutput = 1;
    }
    return true;
}

bool ACodec_FFMpeg_Core::Close()
{
    // The libavcodec free functions accept null and set the pointers to null, so calling Close
    // twice or from the destructor does nothing more.
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_codec = nullptr;
    m_output.clear();
    m_output.shrink_to_fit();
    return true;
}
