// The row filter shrinks a plane vertically as the scaling library's bilinear filter does (it
// stands in for the library's vertical pass), keeps flat areas exactly flat at any factor, and
// handles widths that are not a multiple of the vector size.
#include "media/RowShrink.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace {

struct SHRINKCASE
{
    int width, sourceRows, rows;
};

void PrintTo(const SHRINKCASE& c, std::ostream* os)
{
    *os << c.width << "x" << c.sourceRows << " to " << c.rows << " rows";
}

class RowShrinkTest : public ::testing::TestWithParam<SHRINKCASE>
{
};

// Rows of a plane as the library scales them, nothing changed across.
std::vector<uint8_t> libraryRows(const std::vector<uint8_t>& plane, const SHRINKCASE& c)
{
    SwsContext* scaler = sws_getContext(c.width, c.sourceRows, AV_PIX_FMT_GRAY8, c.width, c.rows,
                                        AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(size_t(c.width) * size_t(c.rows));
    if (!scaler)
        return {};
    const uint8_t* in[4] = {plane.data(), nullptr, nullptr, nullptr};
    const int inLines[4] = {c.width, 0, 0, 0};
    uint8_t* to[4] = {out.data(), nullptr, nullptr, nullptr};
    const int toLines[4] = {c.width, 0, 0, 0};
    sws_scale(scaler, in, inLines, 0, c.sourceRows, to, toLines);
    sws_freeContext(scaler);
    return out;
}

TEST_P(RowShrinkTest, MatchesTheLibrarysBilinearShrink)
{
    const SHRINKCASE c = GetParam();
    // Edges, a gradient and noise: every row differs from its neighbours.
    std::vector<uint8_t> plane(size_t(c.width) * size_t(c.sourceRows));
    std::srand(7);
    for (int y = 0; y < c.sourceRows; ++y)
        for (int x = 0; x < c.width; ++x)
            plane[size_t(y) * c.width + x] =
                uint8_t(((y / 9) % 2 ? 200 : 30) + (x * 17 + y * 3) % 40 + std::rand() % 16);
    const std::vector<uint8_t> expected = libraryRows(plane, c);
    ASSERT_FALSE(expected.empty());

    CRowShrink shrink;
    shrink.Prepare(c.sourceRows, c.rows, c.sourceRows, 1, 0.0);
    ASSERT_EQ(shrink.Rows(), c.rows);
    // Written with a wider stride than the row, so a write past the row would show.
    const int outLine = c.width + 5;
    std::vector<uint8_t> out(size_t(outLine) * size_t(c.rows), 77);
    shrink.Run(plane.data(), c.width, c.width, out.data(), outLine);

    int worst = 0;
    for (int y = 0; y < c.rows; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const int d = std::abs(int(out[size_t(y) * outLine + x]) -
                                   int(expected[size_t(y) * c.width + x]));
            worst = std::max(worst, d);
        }
        for (int x = c.width; x < outLine; ++x)
            ASSERT_EQ(out[size_t(y) * outLine + x], 77) << "row " << y;
    }
    // The library keeps more bits between its passes; a level or two of rounding is all.
    EXPECT_LE(worst, 2);
}

TEST_P(RowShrinkTest, FlatPlaneStaysFlat)
{
    const SHRINKCASE c = GetParam();
    CRowShrink shrink;
    shrink.Prepare(c.sourceRows, c.rows, c.sourceRows, 1, 0.0);
    for (int value : {0, 1, 127, 128, 254, 255}) {
        SCOPED_TRACE(value);
        const std::vector<uint8_t> plane(size_t(c.width) * size_t(c.sourceRows), uint8_t(value));
        std::vector<uint8_t> out(size_t(c.width) * size_t(c.rows), 0);
        shrink.Run(plane.data(), c.width, c.width, out.data(), c.width);
        for (uint8_t v : out)
            ASSERT_EQ(v, value);
    }
}

// The 16-cell and 64-cell walls' shrinks (after halving for the latter), a shrink of nearly
// nothing, a large one, and widths off the vector size.
INSTANTIATE_TEST_SUITE_P(Shrinks, RowShrinkTest,
                         ::testing::Values(SHRINKCASE{704, 480, 230}, SHRINKCASE{352, 240, 95},
                                           SHRINKCASE{960, 540, 230}, SHRINKCASE{37, 100, 99},
                                           SHRINKCASE{33, 480, 41}, SHRINKCASE{1, 9, 2}));

TEST(RowShrinkChromaTest, SubsampledPlaneStaysFlatAndInRange)
{
    // A 4:2:0 chroma plane shrunk to the drawn height: every output row is made from rows
    // inside the plane, and a flat plane stays flat.
    CRowShrink shrink;
    shrink.Prepare(240, 230, 480, 2, 0.5);
    ASSERT_EQ(shrink.Rows(), 230);
    const std::vector<uint8_t> plane(size_t(352) * 240, 128);
    std::vector<uint8_t> out(size_t(352) * 230, 0);
    shrink.Run(plane.data(), 352, 352, out.data(), 352);
    for (uint8_t v : out)
        ASSERT_EQ(v, 128);
}

} // namespace
