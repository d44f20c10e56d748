// Every code path of the row filters (plain, SSE2, and SSSE3/AVX2 where the processor has them)
// gives the same bytes as the filter's own taps summed one by one: down a plane and across a
// row, at widths off every vector size, one-sample outputs, shrinks from barely to eight times
// and more, and chroma placement. Nothing is written past the output, and the bytes past a
// row's end, which the kernels may read, weigh nothing.
#include "media/RowShrink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace {

const ShrinkKernel kKernels[] = {ShrinkKernel::Plain, ShrinkKernel::Sse2, ShrinkKernel::Ssse3,
                                 ShrinkKernel::Avx2};

const char* Name(ShrinkKernel kernel)
{
    switch (kernel) {
    case ShrinkKernel::Plain:
        return "plain";
    case ShrinkKernel::Sse2:
        return "SSE2";
    case ShrinkKernel::Ssse3:
        return "SSSE3";
    case ShrinkKernel::Avx2:
        return "AVX2";
    }
    return "?";
}

struct GEOMETRY
{
    int source, out, picture, step;
    double offset;
};

void PrintTo(const GEOMETRY& g, std::ostream* os)
{
    *os << g.source << " to " << g.out << " (picture " << g.picture << ", step " << g.step
        << ", offset " << g.offset << ")";
}

// Output sample j from the filter's own taps, summed one by one.
uint8_t Expected(const CRowShrink& filter, int j, const uint8_t* samples, int stride)
{
    unsigned sum = 128;
    for (int k = 0; k < filter.Taps(j); ++k)
        sum += unsigned(samples[(filter.First(j) + k) * stride]) * filter.Weights(j)[k];
    return uint8_t(sum >> 8);
}

std::vector<uint8_t> Noise(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Runs of extremes as well as noise: the byte kernels take samples 128 lower, so 0 and
        // 255 next to each other are where their sums are tightest.
        const unsigned r = random();
        bytes[i] = (i / 5) % 3 == 0 ? uint8_t((r & 1) ? 255 : 0) : uint8_t(r);
    }
    return bytes;
}

class ShrinkKernelTest : public ::testing::TestWithParam<GEOMETRY>
{
};

TEST_P(ShrinkKernelTest, AcrossEveryKernelGivesTheTapsSum)
{
    const GEOMETRY g = GetParam();
    CRowShrink filter;
    filter.Prepare(g.source, g.out, g.picture, g.step, g.offset);
    CColumnShrink across;
    across.Prepare(g.source, g.out, g.picture, g.step, g.offset);
    ASSERT_EQ(across.Width(), g.out);
    ASSERT_GE(across.InputBytes(), g.source);

    for (unsigned seed : {1u, 2u}) {
        std::vector<uint8_t> row = Noise(size_t(across.InputBytes()), seed);
        std::vector<uint8_t> expected(size_t(g.out));
        for (int x = 0; x < g.out; ++x)
            expected[size_t(x)] = Expected(filter, x, row.data(), 1);
        for (uint8_t past : {uint8_t(0), uint8_t(255)}) {
            for (size_t i = size_t(g.source); i < row.size(); ++i)
                row[i] = past;
            for (ShrinkKernel kernel : kKernels) {
                if (!ShrinkKernelSupported(kernel))
                    continue;
                SCOPED_TRACE(Name(kernel));
                std::vector<uint8_t> out(size_t(g.out) + 16, 77);
                across.Run(row.data(), out.data(), kernel);
                for (int x = 0; x < g.out; ++x)
                    ASSERT_EQ(int(out[size_t(x)]), int(expected[size_t(x)])) << "output " << x;
                for (size_t x = size_t(g.out); x < out.size(); ++x)
                    ASSERT_EQ(out[x], 77) << "written past the row at " << x;
            }
        }
    }
}

TEST_P(ShrinkKernelTest, DownEveryKernelGivesTheTapsSum)
{
    const GEOMETRY g = GetParam();
    CRowShrink filter;
    filter.Prepare(g.source, g.out, g.picture, g.step, g.offset);
    ASSERT_EQ(filter.Rows(), g.out);
    // Plane widths around the 16- and 32-byte vectors, read with a wider stride.
    for (int width : {1, 15, 16, 17, 31, 33, 63, 100}) {
        SCOPED_TRACE(width);
        const int stride = width + 3;
        const std::vector<uint8_t> plane = Noise(size_t(stride) * size_t(g.source), 3);
        for (ShrinkKernel kernel : kKernels) {
            if (!ShrinkKernelSupported(kernel))
                continue;
            SCOPED_TRACE(Name(kernel));
            for (int j = 0; j < g.out; ++j) {
                std::vector<uint8_t> out(size_t(width) + 8, 77);
                filter.RunRow(j, plane.data(), stride, width, out.data(), kernel);
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(int(out[size_t(x)]),
                              int(Expected(filter, j, plane.data() + x, stride)))
                        << "row " << j << " column " << x;
                for (size_t x = size_t(width); x < out.size(); ++x)
                    ASSERT_EQ(out[x], 77) << "row " << j << " written past at " << x;
            }
        }
    }
}

// The walls' shrinks (luma and 4:2:0 chroma, with and without the halving before), shrinks of
// nearly nothing and of eight and more (more taps than one shuffle holds), one output, one
// sample, sizes off the vector widths, chroma that grows while luma shrinks, and the chroma of
// a picture one pixel narrower (every other output right on a sample: a single weight of 256).
INSTANTIATE_TEST_SUITE_P(
    Geometries, ShrinkKernelTest,
    ::testing::Values(GEOMETRY{704, 480, 704, 1, 0.0}, GEOMETRY{352, 240, 704, 2, 0.5},
                      GEOMETRY{960, 480, 960, 1, 0.0}, GEOMETRY{480, 240, 960, 2, 0.5},
                      GEOMETRY{352, 240, 352, 1, 0.0}, GEOMETRY{176, 120, 352, 2, 0.5},
                      GEOMETRY{240, 270, 480, 2, 0.5}, GEOMETRY{101, 100, 101, 1, 0.0},
                      GEOMETRY{37, 17, 37, 1, 0.0}, GEOMETRY{19, 10, 37, 2, 0.5},
                      GEOMETRY{200, 25, 200, 1, 0.0}, GEOMETRY{100, 7, 200, 2, 0.5},
                      GEOMETRY{33, 1, 33, 1, 0.0}, GEOMETRY{1, 1, 1, 1, 0.0},
                      GEOMETRY{3, 2, 5, 2, 0.5}, GEOMETRY{64, 33, 64, 1, 0.0},
                      GEOMETRY{352, 176, 704, 2, 0.5}, GEOMETRY{352, 352, 704, 2, 0.5},
                      GEOMETRY{51, 51, 101, 2, 0.5}));

} // namespace
