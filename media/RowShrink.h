#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The code paths of the filters below, simplest first. Every path gives the same bytes; the
// vector ones run only where the processor has them (a test runs each against the plain one).
enum class ShrinkKernel { Plain, Sse2, Ssse3, Avx2 };
bool ShrinkKernelSupported(ShrinkKernel kernel);
ShrinkKernel BestShrinkKernel();

// Shrinks an 8-bit plane vertically with a bilinear (triangle) filter as wide as the shrink
// factor, the filter the scaling library uses for a bilinear shrink. The library filtered every
// source row across with gathered loads first, which cost more than decoding on a 16-cell wall.
class CRowShrink
{
public:
    // Source rows into rows (fewer). Sample k of the source sits at k * step + offset in the
    // picture's own row units, output row j at (j + 0.5) * pictureRows / rows - 0.5, so a
    // subsampled chroma plane (step 2, offset 0.5) lines up with the luma. Made again only
    // when the geometry changes: true when it was already prepared for this one.
    bool Prepare(int sourceRows, int rows, int pictureRows, int step, double offset);
    // Writes rows x width bytes; source holds the prepared source rows.
    void Run(const uint8_t* source, int sourceLine, int width, uint8_t* out, int outLine) const;
    // Output row j alone (width bytes), so a caller can shrink across while the row is hot.
    void RunRow(int j, const uint8_t* source, int sourceLine, int width, uint8_t* out) const
    {
        RunRow(j, source, sourceLine, width, out, BestShrinkKernel());
    }
    void RunRow(int j, const uint8_t* source, int sourceLine, int width, uint8_t* out,
                ShrinkKernel kernel) const;
    int Rows() const { return int(m_first.size()); }
    // The filter of output row j: its first source row and taps weights in 1/256.
    int First(int j) const { return m_first[std::size_t(j)]; }
    int Taps(int j) const { return m_start[std::size_t(j) + 1] - m_start[std::size_t(j)]; }
    const std::uint16_t* Weights(int j) const { return m_weights.data() + m_start[std::size_t(j)]; }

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
};

// The same filter across a row, straight from the row: no transposed planes. Each output sample
// reads a fixed number of taps (zero weights pad the shorter ones), so the vector kernels need
// no per-sample branching. Results are the same bit for bit whichever kernel runs.
class CColumnShrink
{
public:
    using Kernel = ShrinkKernel;

    // As CRowShrink::Prepare, in columns.
    void Prepare(int sourceWidth, int width, int pictureWidth, int step, double offset);
    // Bytes the input row must hold (readable, any value past sourceWidth): the kernels read a
    // little past the last sample rather than testing for the end.
    int InputBytes() const { return m_inputBytes; }
    int Width() const { return int(m_position.size()); }
    // Width() bytes from a row of at least InputBytes() bytes, with the best kernel here.
    void Run(const uint8_t* row, uint8_t* out) const { Run(row, out, BestShrinkKernel()); }
    // With the given kernel; one the processor lacks, or one that does not fit this geometry,
    // runs the next simpler one.
    void Run(const uint8_t* row, uint8_t* out, Kernel kernel) const;

private:
    void runPlain(const uint8_t* row, uint8_t* out, int from) const;
    void runSse2(const uint8_t* row, uint8_t* out) const;
    void runSsse3(const uint8_t* row, uint8_t* out) const;
    void runAvx2(const uint8_t* row, uint8_t* out) const;

    CRowShrink m_filter;
    int m_taps = 0; // per output, a multiple of four
    int m_inputBytes = 0;
    std::vector<std::int32_t> m_position; // first byte read per output
    std::vector<std::int16_t> m_weights;  // per group of four taps, per output: four weights
    // Per four outputs, where their taps sit in the 16 bytes read at the first one's position;
    // empty when four taps do not cover every output or four outputs span more than 16 bytes.
    std::vector<std::uint8_t> m_shuffle;
    std::vector<std::uint8_t> m_byteWeights; // the same four taps per output as bytes
};
