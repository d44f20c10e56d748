#pragma once

#include <cstdint>

// One buffer of compressed audio in, 16-bit linear PCM out.
struct AudioCodecFrame
{
    const uint8_t* input = nullptr; // in: compressed audio
    int32_t inputLength = 0;        // in: bytes at input
    int16_t* output = nullptr;      // out: PCM owned by the decoder, valid until the next
                                    //      Decode or Close
    int32_t outputLength = 0;       // out: bytes of PCM
    int32_t reserved[3] = {};       // not used by the decoders
    int32_t gotOutput = 0;          // out: non-zero when samples were produced
};

// An audio decoder. One thread at a time; decoders take no lock.
class IACodec
{
public:
    virtual bool Open(int flag, int ignored, int sampleRate, int channels) = 0;
    virtual bool Decode(AudioCodecFrame* frame) = 0;
    virtual bool Close() = 0;
    virtual ~IACodec() = default;
};

// The audio types a recorder names in its stream, and the factory's types.
enum ACodecType : int {
    kACodecMuLaw = 0,    // G.711 mu-law
    kACodecImaAdpcm = 1, // IMA ADPCM in 104-byte blocks
    kACodecG723 = 2,     // G.723 at 24 kbit/s
};

// 0, 1 or 2 stores a new decoder (null when out of memory) and returns true; any other type
// returns false and leaves out as it was.
bool CreateACodec(IACodec** out, int type);
bool ReleaseACodec(IACodec** codec);
