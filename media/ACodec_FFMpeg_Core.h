/*
 * Declares the mu-law decoder. It owns its libavcodec context, frame and packet plus a sample
 * buffer, which the Decode output points into, so copying is deleted to keep two objects from
 * freeing the same handles.
 */
#pragma once

#include "media/ACodec.h"

#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// G.711 mu-law through libavcodec.
class ACodec_FFMpeg_Core : public IACodec
{
public:
    ACodec_FFMpeg_Core() = default;
    ~ACodec_FFMpeg_Core() override;
    ACodec_FFMpeg_Core(const ACodec_FFMpeg_Core&) = delete;
    ACodec_FFMpeg_Core& operator=(const ACodec_FFMpeg_Core&) = delete;

    bool Open(int flag, int ignored, int sampleRate, int channels) override;
    bool Decode(AudioCodecFrame* frame) override;
    bool Close() override;

private:
    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<int16_t> m_output; // PCM of the last Decode
};
