#pragma once

#include <cstdint>
#include <vector>

// Shrinks an 8-bit plane vertically with a bilinear (triangle) filter as wide as the shrink
// factor, the filter the scaling library uses for a bilinear shrink; run on a transposed plane
// it shrinks across. The library filtered every source row across with gathered loads first,
// which cost more than decoding on a 16-cell wall.
class CRowShrink
{
public:
    // Source rows into rows (fewer). Sample k of the source sits at k * step + offset in the
    // picture's own row units, output row j at (j + 0.5) * pictureRows / rows - 0.5, so a
    // subsampled chroma plane (step 2, offset 0.5) lines up with the luma. Made again only
    // when the geometry changes.
    void Prepare(int sourceRows, int rows, int pictureRows, int step, double offset);
    // Writes rows x width bytes; source holds the prepared source rows.
    void Run(const uint8_t* source, int sourceLine, int width, uint8_t* out, int outLine);
    int Rows() const { return int(m_first.size()); }

private:
    struct KEY
    {
        int sourceRows = 0, rows = 0, pictureRows = 0, step = 0;
        double offset = 0.0;
        bool operator==(const KEY& o) const
        {
            return sourceRows == o.sourceRows && rows == o.rows && pictureRows == o.pictureRows &&
                   step == o.step && offset == o.offset;
        }
    };
    KEY m_key;
    std::vector<int> m_first;             // first source row of each output row
    std::vector<int> m_start;             // each output row's first weight in m_weights
    std::vector<std::uint16_t> m_weights; // per output row, summing to 256
    std::vector<std::uint16_t> m_sum;     // one row being summed
};
