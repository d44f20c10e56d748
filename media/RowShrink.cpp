#include "media/RowShrink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

void CRowShrink::Prepare(int sourceRows, int rows, int pictureRows, int step, double offset)
{
    const KEY key{sourceRows, rows, pictureRows, step, offset};
    if (key == m_key && !m_first.empty())
        return;
    m_key = key;
    m_first.assign(size_t(std::max(rows, 0)), 0);
    m_start.assign(size_t(std::max(rows, 0)) + 1, 0);
    m_weights.clear();
    if (sourceRows <= 0 || rows <= 0 || step <= 0)
        return;
    const double scale = double(pictureRows) / double(rows);
    // Half the triangle's width in source samples; never narrower than plain interpolation.
    const double half = std::max(std::max(scale, 1.0) / step, 1.0);
    std::vector<double> folded;
    for (int j = 0; j < rows; ++j) {
        const double centre = ((j + 0.5) * scale - 0.5 - offset) / step;
        const int k0 = int(std::floor(centre - half)) + 1;
        const int k1 = int(std::ceil(centre + half)) - 1;
        const int lo = std::clamp(k0, 0, sourceRows - 1);
        const int hi = std::clamp(k1, 0, sourceRows - 1);
        folded.assign(size_t(hi - lo + 1), 0.0);
        double total = 0.0;
        for (int k = k0; k <= k1; ++k) {
            const double w = 1.0 - std::fabs(k - centre) / half;
            if (w <= 0.0)
                continue;
            // Rows past the edges count as the edge row.
            folded[size_t(std::clamp(k, 0, sourceRows - 1) - lo)] += w;
            total += w;
        }
        if (total <= 0.0) {
            folded.assign(1, 1.0);
            total = 1.0;
        }
        m_first[size_t(j)] = lo;
        m_start[size_t(j)] = int(m_weights.size());
        // Weights in 1/256 summing to exactly 256, so a flat area stays flat and the sum of
        // 8-bit samples fits 16 bits; the rounding remainder goes to the heaviest row.
        int sum = 0;
        size_t heaviest = 0;
        for (size_t i = 0; i < folded.size(); ++i) {
            const int w = int(std::lround(folded[i] / total * 256.0));
            m_weights.push_back(std::uint16_t(w));
            sum += w;
            if (folded[i] > folded[heaviest])
                heaviest = i;
        }
        m_weights[size_t(m_start[size_t(j)]) + heaviest] =
            std::uint16_t(int(m_weights[size_t(m_start[size_t(j)]) + heaviest]) + 256 - sum);
    }
    m_start[size_t(rows)] = int(m_weights.size());
}

// Twice the lanes where the processor has them. Not under the thread sanitizer: the clone's
// resolver runs while the program is loaded, before that sanitizer's runtime is ready.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void CRowShrink::Run(const uint8_t* source, int sourceLine, int width, uint8_t* out, int outLine)
{
    if (width <= 0)
        return;
    m_sum.resize(size_t(width));
    std::uint16_t* sum = m_sum.data();
    const int rows = Rows();
    for (int j = 0; j < rows; ++j) {
        // Whole rows at a time, one weight per pass: these loops vectorise (this file is built
        // with -O3), and the rows are read in order.
        const std::uint16_t* w = m_weights.data() + m_start[size_t(j)];
        const int taps = m_start[size_t(j) + 1] - m_start[size_t(j)];
        const uint8_t* row = source + std::ptrdiff_t(m_first[size_t(j)]) * sourceLine;
        const std::uint16_t w0 = w[0];
        for (int x = 0; x < width; ++x)
            sum[x] = std::uint16_t(row[x] * w0 + 128);
        for (int k = 1; k < taps; ++k) {
            row += sourceLine;
            const std::uint16_t wk = w[k];
            for (int x = 0; x < width; ++x)
                sum[x] = std::uint16_t(sum[x] + row[x] * wk);
        }
        uint8_t* line = out + std::ptrdiff_t(j) * outLine;
        for (int x = 0; x < width; ++x)
            line[x] = uint8_t(sum[x] >> 8);
    }
}
