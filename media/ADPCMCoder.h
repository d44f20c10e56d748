#pragma once

#include <cstddef>
#include <cstdint>

// IMA ADPCM in the recorders' 104-byte blocks: a 4-byte header (first sample as little-endian
// int16, step index as signed byte, one reserved byte) and 200 4-bit codes, low nibble first.
class ADPCMCoder
{
public:
    static constexpr size_t kBlockBytes = 104;
    static constexpr size_t kBlockSamples = 201;
    static constexpr int kMaxIndex = 88;

    virtual ~ADPCMCoder() = default;

    // Decodes one block into kBlockSamples samples. A step index outside 0..88 is clamped.
    // Hands back the last sample and step index.
    static void DecodeBlock(const uint8_t* block, int16_t* out, int* lastSample = nullptr,
                            int* index = nullptr);

    // Expands one 4-bit code from (sample, index), updating both.
    static int16_t ExpandCode(int code, int& sample, int& index);

    static int StepSize(int index);

    // Encodes n samples from (lastSample, index) into 4-bit codes, two to a byte with the first
    // sample in the high nibble, and hands the state on. The prediction follows exactly what
    // ExpandCode makes of each code, so a decoder tracks the encoder. Returns the bytes written:
    // (n + 1) / 2.
    static int Encode(const int16_t* in, int n, uint8_t* out, int& lastSample, int& index);
};
