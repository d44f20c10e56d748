#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// NAL units of an Annex-B byte stream (start codes 00 00 01 or 00 00 00 01).
struct H264NalUnit
{
    const uint8_t* data = nullptr; // first byte after the start code (the NAL header)
    size_t size = 0;               // up to the next start code, trailing zero bytes excluded
    size_t startCodeOffset = 0;    // offset of this unit's start code in the buffer
    int Type() const { return size > 0 ? data[0] & 0x1F : -1; }
};

enum H264NalType : int {
    kNalSlice = 1,
    kNalIdrSlice = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalAud = 9,
};

// Whether the unit begins another access unit than one that already holds a slice: a
// delimiter, an SEI or parameter set, or a slice whose first_mb_in_slice is 0 (its first coded
// bit is set). Later slices and the rest stay with the picture before them.
bool H264NalBeginsPicture(const H264NalUnit& unit);

// Every NAL unit in the buffer, in order. Bytes before the first start code are ignored.
std::vector<H264NalUnit> SplitH264Nals(const uint8_t* data, size_t size);

// Splits an Annex-B elementary stream into access units (frames as a recorder sends them:
// parameter sets travel with the key frame that follows them). Access-unit delimiters are left
// out. Each returned frame is a copy starting with a 4-byte start code before every NAL unit.
std::vector<std::vector<uint8_t>> SplitH264Frames(const uint8_t* data, size_t size);
