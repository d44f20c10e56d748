#pragma once

#include <cstddef>
#include <cstdint>

// Whether a recorder's H.264 frame (Annex-B bytes) is one a decoder can start from: its first NAL
// unit is an IDR slice (type 5) or a sequence parameter set (type 7).
//
// Recorders write either start-code length. Behind a 4-byte code at the start of the frame the
// header is byte 4 and, as recorders have always been read, byte 5 counts too; behind a 3-byte
// code only the header itself counts, since the bytes after it are slice data. A frame without
// any start code keeps the byte 4 / byte 5 reading.
inline bool IsH264KeyFrame(const std::uint8_t* data, std::size_t size)
{
    auto key = [](std::uint8_t b) {
        const int type = b & 0x1F;
        return type == 7 || type == 5;
    };
    auto fixedPlaces = [&] { return (size > 4 && key(data[4])) || (size > 5 && key(data[5])); };
    if (!data)
        return false;
    for (std::size_t i = 0; i + 2 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (i == 1 && data[0] == 0)
            return fixedPlaces(); // 00 00 00 01 at the start
        return i + 3 < size && key(data[i + 3]);
    }
    return fixedPlaces();
}
