#pragma once

// libavcodec's H.264 decoder (one thread, no output delay) as the reference for the library's
// own decoder.

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace h264gen {

struct Planes
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v; // tightly packed
};

class CAvDecoder
{
public:
    CAvDecoder();
    ~CAvDecoder();
    CAvDecoder(const CAvDecoder&) = delete;
    CAvDecoder& operator=(const CAvDecoder&) = delete;

    // Decodes one access unit (Annex B); the pictures it completes are appended to out.
    // Returns false on a decoder error.
    bool decode(const std::vector<uint8_t>& annexB, std::vector<Planes>& out);
    void flush(std::vector<Planes>& out);

private:
    void receive(std::vector<Planes>& out);

    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

} // namespace h264gen
