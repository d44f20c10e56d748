/*
 * Checks IsH264KeyFrame on frames that start with a 4-byte or 3-byte start code, with zero
 * padding, with no start code, or empty, plus a null pointer.
 */
#include "device/H264KeyFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct KeyCase
{
    const char* name;
    Bytes frame;
    bool key;
};

TEST(H264KeyFrame, FirstUnitAfterEitherStartCodeLength)
{
    // After a 3-byte code only the next byte is the unit header, so a P slice whose later bytes
    // are 0x65 or 0x67 stays non-key. After a 4-byte code, byte 5 can still mark the frame as key.
    const KeyCase cases[] = {
        // 4-byte start codes: read as recorders always were, bytes 4 and 5.
        {"4: parameter set", {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E}, true},
        {"4: IDR slice", {0, 0, 0, 1, 0x65, 0x88, 0x84}, true},
        {"4: P slice", {0, 0, 0, 1, 0x41, 0x9A, 0x22}, false},
        {"4: byte 5 marks it", {0, 0, 0, 1, 0x41, 0x65, 0x00}, true},
        {"4: header only", {0, 0, 0, 1, 0x67}, true},
        {"4: no header", {0, 0, 0, 1}, false},
        // 3-byte start codes: the header is byte 3; what follows is slice data.
        {"3: parameter set", {0, 0, 1, 0x67, 0x42, 0x00, 0x1E}, true},
        {"3: IDR slice", {0, 0, 1, 0x65, 0x88, 0x84, 0x00}, true},
        {"3: P slice", {0, 0, 1, 0x41, 0x9A, 0x22, 0x10}, false},
        {"3: P slice, slice bytes look like headers", {0, 0, 1, 0x41, 0x65, 0x67, 0x25}, false},
        {"3: header only", {0, 0, 1, 0x65}, true},
        {"3: no header", {0, 0, 1}, false},
        {"zero padding before the code", {0, 0, 0, 0, 0, 1, 0x65, 0x88}, true},
        {"no start code: fixed places as before", {0x12, 0x34, 0x56, 0x78, 0x65, 0x00}, true},
        {"no start code, nothing marked", {0x12, 0x34, 0x56, 0x78, 0x41, 0x9A}, false},
        {"empty", {}, false},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(IsH264KeyFrame(c.frame.data(), c.frame.size()), c.key) << c.name;
    // A null buffer with a non-zero size must be refused rather than read.
    EXPECT_FALSE(IsH264KeyFrame(nullptr, 8));
}

} // namespace
