/*
 * Parses an H.264 sequence parameter set far enough to know the displayed picture size. Parse
 * resets the reader and reads the set's fields in order. Most fields are read only to move past
 * them; it keeps the profile, chroma format, frame/field flag, macroblock counts and cropping. Any
 * read past the end, or an impossible code, sets a failure flag that stays set, and every later
 * read returns 0. pictureWidth and pictureHeight then work only from the kept values.
 */
#include "dialogs/config/H264SpsReader.h"

namespace {

// Profiles whose sets carry the chroma format, bit depths and scaling matrices.
bool hasChromaFields(int profile)
{
    // The listed values are the profile identifiers whose sets carry extra fields before the frame
    // number; for any other profile, parse keeps the 4:2:0 default.
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint32_t CH264SpsReader::readBits(int n)
{
    if (n <= 0)
        return 0;
    // The 64-bit sum cannot overflow for any length. On failure the position jumps to the end, so
    // every later read fails as well instead of reading from the middle.
    if (n > 32 || m_bitPos + static_cast<std::uint64_t>(n) > std::uint64_t(m_length) * 8) {
        m_failed = true;
        m_bitPos = std::uint64_t(m_length) * 8;
        return 0;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char byte = m_data[m_bitPos >> 3];
        value = (value << 1) | ((byte >> (7 - (m_bitPos & 7))) & 1u);
        ++m_bitPos;
    }
    return value;
}

std::uint32_t CH264SpsReader::readUe()
{
    int zeros = 0;
    // Counts leading zero bits up to the first 1. For example, the bits 00101 give two zeros, then
    // readBits(2) = 1, so the value is 1 + 4 - 1 = 4.
    for (;;) {
        if (m_failed)
            return 0;
        if (readBits(1) == 1)
            break;
        if (m_failed)
            return 0;
        if (++zeros >= 32) {
            m_failed = true; // no valid code has that many: the value would not fit
            return 0;
        }
    }
    // The sum is done in 64 bits: with 31 zeros it can exceed 32 bits.
    const std::uint64_t value = std::uint64_t(readBits(zeros)) + (std::uint64_t(1) << zeros) - 1;
    return m_failed ? 0 : static_cast<std::uint32_t>(value);
}

// Reads a scaling list only to move past it. Once next becomes 0, no further deltas are read and
// last repeats for the rest of the list.
void CH264SpsReader::skipScalingList(int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !m_failed; ++j) {
        if (next != 0) {
            const std::uint32_t code = readUe();
            // se(v): 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
            const std::int64_t delta =
                (code & 1) ? std::int64_t(code / 2 + 1) : -std::int64_t(code / 2);
            // The double modulo keeps next in 0..255 even when the delta is negative. For example,
            // last 8 with code 4 gives delta -2, so next is 6.
            next = static_cast<int>(((last + delta) % 256 + 256) % 256);
        }
        last = next == 0 ? last : next;
    }
}

void CH264SpsReader::reset(const unsigned char* bytes, std::size_t length)
{
    m_data = bytes;
    m_length = bytes ? length : 0;
    m_bitPos = 0;
    m_failed = false;
}

bool CH264SpsReader::parse(const unsigned char* bytes, std::size_t length)
{
    reset(bytes, length);
    // The kept values are reset before reading, so a set without chroma fields or cropping leaves
    // the defaults of a plain 4:2:0 frame.
    m_chromaFormat = 1;
    m_separateColourPlanes = false;
    m_frameMbsOnly = true;
    m_crop[0] = m_crop[1] = m_crop[2] = m_crop[3] = 0;
    m_widthInMbsMinus1 = 0;
    m_heightInMapUnitsMinus1 = 0;

    m_profile = static_cast<int>(readBits(8));
    readBits(8); // constraint flags and reserved bits
    readBits(8); // level
    readUe();    // set identifier
    if (hasChromaFields(m_profile)) {
        m_chromaFormat = readUe();
        if (m_chromaFormat > 3)
            m_failed = true;
        if (m_chromaFormat == 3)
            m_separateColourPlanes = readBits(1) != 0;
        readUe(); // luma bit depth
        readUe(); // chroma bit depth
        readBits(1); // transform bypass
        if (readBits(1)) { // scaling matrices follow
            // Chroma format 3 has twelve lists, the others eight. The first six lists hold 16
            // entries and the rest 64.
            const int lists = m_chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists && !m_failed; ++i)
                if (readBits(1))
                    skipScalingList(i < 6 ? 16 : 64);
        }
    }
    readUe(); // maximum frame number
    const std::uint32_t pocType = readUe();
    if (pocType == 0) {
        readUe();
    } else if (pocType == 1) {
        readBits(1);
        readUe();
        readUe();
        const std::uint32_t cycle = readUe();
        // The cycle length comes from the set itself. The failure check ends a huge count as soon
        // as the bytes run out.
        for (std::uint32_t i = 0; i < cycle && !m_failed; ++i)
            readUe();
    }
    readUe();    // reference frames
    readBits(1); // gaps allowed
    m_widthInMbsMinus1 = readUe();
    m_heightInMapUnitsMinus1 = readUe();
    m_frameMbsOnly = readBits(1) != 0;
    if (!m_frameMbsOnly)
        readBits(1); // adaptive frame/field
    readBits(1);     // direct 8x8 inference
    if (readBits(1)) {
        for (auto& c : m_crop)
            c = readUe();
    }
    // After a failure the profile and some other fields may still hold what was read. Only the
    // macroblock counts are zeroed, so the size comes out as 16 by 16 times the field count.
    if (m_failed) {
        m_widthInMbsMinus1 = 0;
        m_heightInMapUnitsMinus1 = 0;
        return false;
    }
    return true;
}

int CH264SpsReader::pictureWidth() const
{
    const bool subsampled =
        !m_separateColourPlanes && (m_chromaFormat == 1 || m_chromaFormat == 2);
    const std::uint64_t unit = subsampled ? 2 : 1;
    // For example, widthInMbsMinus1 119 gives 1920 coded pixels. The cropping is counted in chroma
    // units, which are 2 pixels wide for 4:2:0 and 4:2:2.
    const std::uint64_t coded = (std::uint64_t(m_widthInMbsMinus1) + 1) * 16;
    const std::uint64_t crop = unit * (std::uint64_t(m_crop[0]) + m_crop[1]);
    if (crop >= coded || coded > 0x7fffffff)
        return 0;
    return static_cast<int>(coded - crop);
}

int CH264SpsReader::pictureHeight() const
{
    const std::uint64_t fields = m_frameMbsOnly ? 1 : 2;
    const bool halfHeight = !m_separateColourPlanes && m_chromaFormat == 1;
    const std::uint64_t unit = (halfHeight ? 2 : 1) * fields;
    // Without frameMbsOnly the map units are field rows, so the height doubles. For example, 67
    // gives 1088 rows; a bottom crop of 4 at 4:2:0 removes 8, leaving 1080.
    const std::uint64_t coded = (std::uint64_t(m_heightInMapUnitsMinus1) + 1) * 16 * fields;
    const std::uint64_t crop = unit * (std::uint64_t(m_crop[2]) + m_crop[3]);
    if (crop >= coded || coded > 0x7fffffff)
        return 0;
    return static_cast<int>(coded - crop);
}
