#pragma once

// The unit descriptors the library's decoder takes, for a generated picture: payloads laid back
// to back in one buffer, in array order.

#include "H264StreamWriter.h"
#include "pelvar/src/codec/h264_dec.h"

#include <vector>

namespace h264gen {

struct DecoderUnits
{
    std::vector<uint8_t> storage;
    std::vector<h264_nal_t> units;

    explicit DecoderUnits(const Picture& picture)
    {
        size_t total = 0;
        for (const Unit& u : picture.units)
            total += u.rbsp.size();
        storage.reserve(total);
        for (const Unit& u : picture.units)
            storage.insert(storage.end(), u.rbsp.begin(), u.rbsp.end());
        size_t offset = 0;
        for (const Unit& u : picture.units) {
            units.push_back(h264_nal_t{u.refIdc, u.type, static_cast<int32_t>(u.rbsp.size()),
                                       storage.data() + offset});
            offset += u.rbsp.size();
        }
    }
};

} // namespace h264gen
