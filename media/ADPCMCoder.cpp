/*
 * Implements the IMA ADPCM arithmetic with the standard index and step tables. ExpandCode is the
 * single step shared by decoding and encoding: DecodeBlock runs it over a block's codes, and
 * Encode runs it after choosing each code, so both sides keep identical state.
 */
#include "media/ADPCMCoder.h"

namespace {

// The index change depends only on the three magnitude bits, so both halves of the table are the
// same. For example, code 7 raises the index by 8 and code 3 lowers it by 1.
const int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

const int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Every code takes three of these: a plain inline comparison rather than std::clamp, which the
// fuzzing builds leave out of line.
inline int clampTo(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

} // namespace

int ADPCMCoder::StepSize(int index)
{
    return kStepTable[clampTo(index, 0, kMaxIndex)];
}

int16_t ADPCMCoder::ExpandCode(int code, int& sample, int& index)
{
    code &= 0x0F;
    // The step comes from the index before this code updates it.
    const int step = StepSize(index);
    index = clampTo(index + kIndexTable[code], 0, kMaxIndex);
    // The difference is step × (2 × magnitude + 1) / 8. For example, step 16 with code 5 gives (16
    // × 11) >> 3 = 22, and code 13 subtracts the same 22.
    const int diff = (step * (2 * (code & 7) + 1)) >> 3;
    sample = clampTo(code & 8 ? sample - diff : sample + diff, -32768, 32767);
    return static_cast<int16_t>(sample);
}

void ADPCMCoder::DecodeBlock(const uint8_t* block, int16_t* out, int* lastSample, int* index)
{
    int sample = static_cast<int16_t>(block[0] | (block[1] << 8));
    // The header index is read as a signed byte, so a byte of 0xF0 becomes -16 and is clamped to
    // 0.
    int step = clampTo(static_cast<int>(static_cast<int8_t>(block[2])), 0, kMaxIndex);
    out[0] = static_cast<int16_t>(sample);
    size_t n = 1;
    // Byte 3 is the reserved byte and is skipped. Bytes 4 to 103 give 200 codes which, after the
    // header sample, make 201 samples.
    for (size_t i = 4; i < kBlockBytes; ++i) {
        out[n++] = ExpandCode(block[i] & 0x0F, sample, step);
        out[n++] = ExpandCode(block[i] >> 4, sample, step);
    }
    if (lastSample)
        *lastSample = sample;
    if (index)
        *index = step;
}

int ADPCMCoder::Encode(const int16_t* in, int n, uint8_t* out, int& lastSample, int& index)
{
    if (!in || !out || n <= 0)
        return 0;
    index = clampTo(index, 0, kMaxIndex);
    for (int k = 0; k < n; ++k) {
        int diff = in[k] - lastSample;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        int step = StepSize(index);
        // The code is chosen by successive approximation against step, step / 2 and step / 4. For
        // example, diff 25 with step 16 sets bit 4 (leaving 9), then bit 2 (leaving 1), then not
        // bit 1, giving code 6.
        for (int bit = 4; bit > 0; bit >>= 1) {
            if (diff >= step) {
                code |= bit;
                diff -= step;
            }
            step >>= 1;
        }
        // The predicted sample becomes the decoded value rather than the input, so rounding errors
        // do not build up between encoder and decoder.
        ExpandCode(code, lastSample, index); // the decoder's own arithmetic
        // An even sample writes a fresh byte, which clears its low nibble. With an odd n, the last
        // byte's low nibble stays 0.
        if (k % 2 == 0)
            out[k / 2] = static_cast<uint8_t>(code << 4);
        else
            out[k / 2] |= static_cast<uint8_t>(code);
    }
    return (n + 1) / 2;
}
