#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class CVideoFrame;

// One compressed H.264 frame in, one 32-bit BGRA picture out.
struct DECODEVFRAME
{
    const uint8_t* data = nullptr; // in: Annex-B frame as received
    int32_t length = 0;            // in: bytes at data
    uint8_t* planes[4] = {};       // out: planes[0] is the BGRA picture, owned by the decoder
    int32_t lineSizes[4] = {};     // out: bytes per line of each plane
    int32_t width = 0;             // out: 0 when no picture
    int32_t outputHeight = 0;      // out: BGRA height (field-size pictures doubled); 0: no picture
    int32_t decodedHeight = 0;     // out: the decoder's own picture height
    int32_t gotPicture = 0;        // in/out: caller clears it; non-zero when a picture came out
    int32_t result = 0;            // out: bytes consumed, or a negative decoder error
    // in: 0 leaves the picture in the decoder's format (planes stay empty); whoever shows it
    // converts it once, at the size it is drawn.
    int32_t convert = 1;
    // out: the picture in the decoder's format, shared; stays valid after the next Decode.
    std::shared_ptr<const CVideoFrame> picture;
};

// The video decoder. Open and Close run under DecoderLock(), the one step the codec library
// still wants serialised; Decode runs without it, so channels decode in parallel, each on its own
// thread. One instance is used by one thread at a time. The BGRA planes stay valid until the
// next Decode or Close.
class IVCodec
{
public:
    virtual ~IVCodec() = default;
    virtual bool Open(int flag) = 0;              // 0: H.264; anything else opens nothing
    virtual bool Decode(DECODEVFRAME* frame) = 0; // false only without an opened decoder
    virtual bool Close() = 0;                     // frees everything; may be opened again
};

// The process-wide decoder lock (recursive), taken by opening and closing decoders.
std::recursive_mutex& DecoderLock();

bool CreateVCodec(IVCodec** out);
bool ReleaseVCodec(IVCodec** codec);

// Process-wide set-up of the codec library, made once by the main window before any decoder is
// opened. Current FFmpeg registers its codecs by itself, so Init has nothing left to do.
class IUtility
{
public:
    virtual ~IUtility() = default;
    virtual void Init(int unused) = 0;
    virtual void Uninit() = 0;
};

class CFFmpegUtility : public IUtility
{
public:
    void Init(int unused) override;
    void Uninit() override;
};

bool CreateUtility(IUtility** out);
bool ReleaseUtility(IUtility** utility);

// Height of the BGRA picture for a decoded size: field-size pictures (240 or 288 lines, other
// than the CIF-like 352 and 320 widths) are stretched to full frame height.
int32_t OutputHeightFor(int32_t width, int32_t height);
