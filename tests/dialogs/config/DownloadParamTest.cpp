/*
 * Checks that bit n of the 32-bit channel mask is channel n+1 both ways: channels() yields the
 * selected channels in rising order, lowestChannel() the first or 0, and OR-ing bitOf() over them
 * rebuilds the mask. It also checks that channels outside 1 to 32 never count as selected, and
 * what a default DOWNLOADPARAM asks for.
 */
#include "dialogs/config/DownloadParam.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DownloadMaskTest, BitNSelectsChannelNPlusOne)
{
    struct Case
    {
        std::int32_t mask;
        std::vector<int> channels;
        int lowest;
    };
    // For example, 0x12 sets bits 1 and 4, so channels 2 and 5 with 2 lowest, and 0x80000000 sets
    // only bit 31, so channel 32.
    const std::vector<Case> cases = {
        {5, {1, 3}, 1},
        {static_cast<std::int32_t>(0x80000000u), {32}, 32},
        {0x12, {2, 5}, 2},
        {0, {}, 0},
        {-1, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(DownloadMask::channels(c.mask), c.channels);
        EXPECT_EQ(DownloadMask::lowestChannel(c.mask), c.lowest);
        std::int32_t rebuilt = 0;
        for (int ch : c.channels)
            rebuilt |= DownloadMask::bitOf(ch);
        EXPECT_EQ(rebuilt, c.mask);
    }
}

TEST(DownloadMaskTest, ChannelsOutsideTheMaskRangeAreNeverSelected)
{
    // Mask -1 sets all 32 bits, so only the channel's range can make hasChannel false.
    for (int ch : {0, -1, 33, 64}) {
        EXPECT_FALSE(DownloadMask::hasChannel(-1, ch)) << ch;
        EXPECT_EQ(DownloadMask::bitOf(ch), 0) << ch;
    }
}

TEST(DownloadParamTest, ANewRequestAsksForTheDefaultTypeWithoutSplit)
{
    const DOWNLOADPARAM p;
    EXPECT_EQ(p.fileType, DOWNLOADPARAM::FILETYPE_QOF_ZUX);
    EXPECT_EQ(p.splitSize, 0);
    EXPECT_FALSE(p.splitFile);
    EXPECT_TRUE(p.targetPath.isEmpty());
}

} // namespace
