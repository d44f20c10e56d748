/*
 * Checks how SplitH264Nals cuts a byte stream into units at three- and four-byte start codes, and
 * how SplitH264Frames groups those units into frames. Each result is turned into "type:size" text
 * by describe, so every case compares as a string.
 */
#include "media/H264Nal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// "type:size" of every unit, e.g. "7:3 8:2".
std::string describe(const Bytes& stream)
{
    std::string out;
    // Size counts the unit's bytes after its start code, header byte included: 0x67,1,2 gives
    // "7:3".
    for (const H264NalUnit& unit : SplitH264Nals(stream.data(), stream.size()))
        out += (out.empty() ? "" : " ") + std::to_string(unit.Type()) + ":" +
               std::to_string(unit.size);
    return out;
}

} // namespace

TEST(H264NalTest, SplitsUnits)
{
    struct Case
    {
        const char* what;
        Bytes stream;
        std::string units;
    } cases[] = {
        {"empty", {}, ""},
        {"no start code", {0x67, 0x42, 0x00}, ""},
        {"start code alone", {0, 0, 1}, ""},
        {"four-byte start codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, "7:3 8:2"},
        {"three-byte start codes", {0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x65, 9}, "7:3 5:2"},
        {"garbage before the first", {9, 9, 0, 0, 1, 0x41, 5}, "1:2"},
        {"trailing zeros belong to the next start code",
         {0, 0, 1, 0x67, 7, 0, 0, 0, 0, 1, 0x68},
         "7:2 8:1"},
        {"emulation prevention kept", {0, 0, 1, 0x65, 0, 0, 3, 1}, "5:5"},
        {"empty unit between start codes", {0, 0, 1, 0, 0, 1, 0x41, 1}, "1:2"},
    };
    // The case's name is attached to any failing comparison.
    for (const Case& c : cases)
        EXPECT_EQ(describe(c.stream), c.units) << c.what;
}

// Frames begin at parameter sets, delimiters and first slices; later slices of a frame stay in it.
TEST(H264NalTest, SplitsFrames)
{
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42}, pps = {0, 0, 0, 1, 0x68, 0xCE},
                aud = {0, 0, 0, 1, 0x09, 0xF0};
    // Each pair differs only in the byte after the header, which marks a frame's first slice or a
    // later one.
    const Bytes idrFirst = {0, 0, 0, 1, 0x65, 0x88}, idrMore = {0, 0, 0, 1, 0x65, 0x41};
    const Bytes pFirst = {0, 0, 0, 1, 0x41, 0x9A}, pMore = {0, 0, 0, 1, 0x41, 0x22};
    Bytes stream;
    for (const Bytes* part : {&aud, &sps, &pps, &idrFirst, &idrMore, &aud, &pFirst, &pMore, &pFirst,
                              &sps, &pps, &idrFirst})
        stream.insert(stream.end(), part->begin(), part->end());
    const auto frames = SplitH264Frames(stream.data(), stream.size());
    // The delimiters show up in no frame's units; the second pFirst opens a frame of its own.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(describe(frames[0]), "7:2 8:2 5:2 5:2");
    EXPECT_EQ(describe(frames[1]), "1:2 1:2");
    EXPECT_EQ(describe(frames[2]), "1:2");
    EXPECT_EQ(describe(frames[3]), "7:2 8:2 5:2");
}
