#pragma once

#include "media/VCodec.h"

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// IVCodec over libavcodec (send/receive) and libswscale.
class VCodec_FFMpeg_Core : public IVCodec
{
public:
    VCodec_FFMpeg_Core() = default;
    ~VCodec_FFMpeg_Core() override;
    VCodec_FFMpeg_Core(const VCodec_FFMpeg_Core&) = delete;
    VCodec_FFMpeg_Core& operator=(const VCodec_FFMpeg_Core&) = delete;

    bool Open(int flag) override;
    bool Decode(DECODEVFRAME* frame) override;
    bool Close() override;

private:
    void convert(DECODEVFRAME* out);
    void freeAll();

    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr; // decoded picture
    AVFrame* m_spare = nullptr; // receives the next picture
    AVPacket* m_packet = nullptr;
    AVBufferRef* m_packetBuffer = nullptr; // the frame's bytes, reused while the decoder lets go
    SwsContext* m_scaler = nullptr;
    uint8_t* m_bgra = nullptr; // converted picture buffer
    uint8_t* m_bgraPlanes[4] = {};
    int m_bgraLines[4] = {};
    int m_width = -1; // size and source format the buffer and scaler were made for
    int m_height = -1;
    int m_pixelFormat = -1;
};
