#pragma once

#include <cstddef>
#include <cstdint>

// Reads the picture size from an H.264 sequence parameter set (given without its NAL header
// byte). The set comes from the recorder: nothing is read past its length, and a set that ends
// early or holds an impossible code makes parse fail.
class CH264SpsReader
{
public:
    CH264SpsReader() = default;

    // Points the reader at bytes, from their first bit, with nothing read and no failure.
    void reset(const unsigned char* bytes, std::size_t length);
    // Reads n bits (at most 32), most significant first; 0 for n <= 0. Past the end it reads
    // nothing, returns 0 and marks the reader failed.
    std::uint32_t readBits(int n);
    // An unsigned exponential-Golomb code; 32 or more leading zeros mark the reader failed.
    std::uint32_t readUe();
    // Parses the set from its first bit; false when it is cut short or malformed.
    bool parse(const unsigned char* bytes, std::size_t length);

    // What parse leaves.
    std::uint32_t widthInMbsMinus1() const { return m_widthInMbsMinus1; }
    std::uint32_t heightInMapUnitsMinus1() const { return m_heightInMapUnitsMinus1; }
    int profile() const { return m_profile; }
    std::uint32_t chromaFormat() const { return m_chromaFormat; } // 0 mono, 1 4:2:0, 2, 3
    bool separateColourPlanes() const { return m_separateColourPlanes; }
    bool frameMbsOnly() const { return m_frameMbsOnly; }
    std::uint32_t cropLeft() const { return m_crop[0]; }
    std::uint32_t cropRight() const { return m_crop[1]; }
    std::uint32_t cropTop() const { return m_crop[2]; }
    std::uint32_t cropBottom() const { return m_crop[3]; }
    bool failed() const { return m_failed; }
    // Bits parse consumed, up to and with the cropping values.
    std::uint64_t bitsUsed() const { return m_bitPos; }

    // The picture's displayed size in pixels from the values parse kept (fields doubled, the
    // cropping taken off); 0 when the cropping leaves nothing.
    int pictureWidth() const;
    int pictureHeight() const;

private:
    void skipScalingList(int size);

    const unsigned char* m_data = nullptr;
    std::size_t m_length = 0;
    std::uint64_t m_bitPos = 0;
    bool m_failed = false;

    int m_profile = 0;
    std::uint32_t m_chromaFormat = 1;
    bool m_separateColourPlanes = false;
    bool m_frameMbsOnly = true;
    std::uint32_t m_crop[4] = {0, 0, 0, 0};
    std::uint32_t m_widthInMbsMinus1 = 0;
    std::uint32_t m_heightInMapUnitsMinus1 = 0;
};
