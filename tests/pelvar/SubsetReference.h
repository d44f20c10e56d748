#pragma once

// libavcodec's pictures of a stream of the decoder's subset, access unit by access unit: the
// reference the generation-2 pictures are held against.

#include "AvDecoder.h"
#include "H264StreamWriter.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace h264gen {

inline std::vector<Planes> subsetReference(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::vector<uint8_t>> units(1);
    bool slice = false;
    for (const Unit& u : splitAnnexB(stream.data(), stream.size(), false)) {
        const bool isSlice = u.type == 1 || u.type == 5;
        if (slice && (isSlice || u.type == 7)) {
            units.emplace_back();
            slice = false;
        }
        slice = slice || isSlice;
        units.back().insert(units.back().end(), {0, 0, 0, 1, uint8_t(u.refIdc << 5 | u.type)});
        units.back().insert(units.back().end(), u.rbsp.begin(), u.rbsp.end());
    }
    CAvDecoder av;
    std::vector<Planes> reference;
    for (const std::vector<uint8_t>& unit : units)
        av.decode(unit, reference);
    av.flush(reference);
    return reference;
}

} // namespace h264gen
