#include "media/H264Nal.h"

#include <cstring>

namespace {

// Offset of the next 00 00 01 at or after from, or size when there is none.
size_t findStartCode(const uint8_t* data, size_t size, size_t from)
{
    // A start code ends in the byte 1, which is rare in coded data: memchr finds the candidates
    // far faster than a byte loop.
    for (size_t i = from + 2; i < size;) {
        const auto* one = static_cast<const uint8_t*>(std::memchr(data + i, 1, size - i));
        if (!one)
            break;
        const size_t at = static_cast<size_t>(one - data);
        if (data[at - 1] == 0 && data[at - 2] == 0)
            return at - 2;
        i = at + 1;
    }
    return size;
}

bool isSlice(int type)
{
    return type == kNalSlice || type == kNalIdrSlice;
}

void appendUnit(std::vector<uint8_t>& frame, const H264NalUnit& unit)
{
    static const uint8_t startCode[4] = {0, 0, 0, 1};
    frame.insert(frame.end(), startCode, startCode + 4);
    frame.insert(frame.end(), unit.data, unit.data + unit.size);
}

} // namespace

std::vector<H264NalUnit> SplitH264Nals(const uint8_t* data, size_t size)
{
    std::vector<H264NalUnit> units;
    if (!data)
        return units;
    size_t code = findStartCode(data, size, 0);
    while (code < size) {
        const size_t begin = code + 3;
        const size_t next = findStartCode(data, size, begin);
        size_t end = next;
        while (end > begin && data[end - 1] == 0)
            --end; // zero bytes before a start code belong to it, not to this unit
        H264NalUnit unit;
        unit.data = data + begin;
        unit.size = end - begin;
        unit.startCodeOffset = (code > 0 && data[code - 1] == 0) ? code - 1 : code;
        if (unit.size > 0)
            units.push_back(unit);
        code = next;
    }
    return units;
}

bool H264NalBeginsPicture(const H264NalUnit& unit)
{
    const int type = unit.Type();
    if (isSlice(type))
        return unit.size > 1 && (unit.data[1] & 0x80);
    return type == kNalAud || type == kNalSei || type == kNalSps || type == kNalPps;
}

std::vector<std::vector<uint8_t>> SplitH264Frames(const uint8_t* data, size_t size)
{
    const std::vector<H264NalUnit> units = SplitH264Nals(data, size);
    std::vector<std::vector<uint8_t>> frames;
    // The frame being gathered: units from first on (delimiters left out), bytes long with its
    // start codes. It is copied once at its full size when it ends, not grown unit by unit.
    size_t first = 0;
    size_t bytes = 0;
    const auto finish = [&](size_t end) {
        std::vector<uint8_t> frame;
        frame.reserve(bytes);
        for (size_t k = first; k < end; ++k)
            if (units[k].Type() != kNalAud)
                appendUnit(frame, units[k]);
        frames.push_back(std::move(frame));
    };
    bool haveSlice = false;
    for (size_t i = 0; i < units.size(); ++i) {
        const H264NalUnit& unit = units[i];
        const int type = unit.Type();
        // A delimiter always begins a frame; the other beginnings only after a slice.
        const bool begins = type == kNalAud || (haveSlice && H264NalBeginsPicture(unit));
        if (begins && bytes > 0) {
            finish(i);
            first = i;
            bytes = 0;
            haveSlice = false;
        }
        if (type == kNalAud)
            continue;
        bytes += 4 + unit.size;
        if (isSlice(type))
            haveSlice = true;
    }
    if (bytes > 0)
        finish(units.size());
    return frames;
}
