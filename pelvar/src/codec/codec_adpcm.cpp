/*
 * Decodes IMA ADPCM audio, laid out in blocks, into 16-bit mono samples. adpcm_new creates a
 * zeroed decoder with a guard value and an 8000 Hz rate. adpcm_decode checks the guard and mode
 * and splits the frame into equal blocks. It grows the decoder's output buffer when the frame
 * needs more samples than the buffer holds, then runs adpcm_decode_block over each block into
 * consecutive parts of that buffer. Each block starts from the sample and step index in its own
 * header, so no state carries from one block to the next. adpcm_delete frees the buffer and the
 * decoder.
 */
#include "codec_audio.h"

#include <cstdlib>

namespace {

// Marker that adpcm_new stores and adpcm_decode checks before it uses the decoder.
constexpr int32_t kAdpcmGuard = 40;

// IMA ADPCM step sizes, indexed by the step index 0 to 88.
const int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step index change for each 4-bit code. The sign bit (8) does not matter, so both halves are
// equal: magnitudes 0 to 3 step down by one, and larger ones step up.
const int8_t kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Keeps the index inside the 89-entry table: -1 gives 0 and 95 gives 88.
int clampIndex(int i)
{
    return i < 0 ? 0 : (i > 88 ? 88 : i);
}

} // namespace

extern "C" adpcm_t* adpcm_new(void)
{
    // calloc leaves mode 0 (decoder), capacity 0 and no buffer, so the first decode allocates.
    auto* a = static_cast<adpcm_t*>(std::calloc(1, sizeof(adpcm_t)));
    if (!a)
        return nullptr;
    a->rate = 8000;
    a->guard = kAdpcmGuard;
    return a;
}

extern "C" void adpcm_delete(adpcm_t* a)
{
    if (!a)
        return;
    std::free(a->out);
    std::free(a);
}

extern "C" int adpcm_decode_block(adpcm_t* a, const uint8_t* block, int b, int16_t* samples)
{
    // A block shorter than its 4-byte header gives no samples.
    if (b < 4)
        return 0;
    // Header: bytes 0 and 1 hold the first sample, little-endian and signed. Byte 2 holds the
    // signed starting step index, which is clamped. Byte 3 is not read.
    int sample = static_cast<int16_t>(block[0] | (block[1] << 8));
    int index = clampIndex(static_cast<int8_t>(block[2]));
    int n = 0;
    // The header sample is itself the first output, followed by two samples per byte, low nibble
    // first. A 104-byte block therefore gives 1 + 2 * 100 = 201 samples.
    samples[n++] = static_cast<int16_t>(sample);
    for (int i = 4; i < b; ++i) {
        for (int shift = 0; shift <= 4; shift += 4) {
            const int code = (block[i] >> shift) & 0x0F;
            const int step = kStepTable[index];
            // The step is read before the index moves, so each code uses the step that the
            // previous code selected.
            index = clampIndex(index + kIndexTable[code]);
            // diff is (2 * magnitude + 1) * step / 8. Magnitude 5 with step 16 gives 11 * 16 >> 3
            // = 22, which bit 8 then adds or subtracts.
            const int diff = ((2 * (code & 7) + 1) * step) >> 3;
            sample += (code & 8) ? -diff : diff;
            sample = sample < -32768 ? -32768 : (sample > 32767 ? 32767 : sample);
            samples[n++] = static_cast<int16_t>(sample);
        }
    }
    // Records the end state only; the next block starts again from its own header.
    a->last = static_cast<int16_t>(sample);
    a->index = static_cast<int8_t>(index);
    return n;
}

extern "C" int adpcm_decode(adpcm_t* a, const uint8_t* data, int length, hnq_audio_t* out)
{
    // The guard and mode identify a decoder made by adpcm_new. A negative length is refused, and
    // so is a non-empty length without data.
    if (!a || a->guard != kAdpcmGuard || a->mode != 0 || !out || length < 0 ||
        (length > 0 && !data))
        return -1;
    // A frame of up to one standard block is one block; a longer one is split evenly into
    // length / 104 blocks, the bytes left over at the end being ignored.
    const int count = length <= ADPCM_BLOCK_BYTES ? 1 : length / ADPCM_BLOCK_BYTES;
    // Worked case: 313 bytes give 3 blocks of 104 bytes, with 1 byte left over, and 3 * 201 = 603
    // samples. A frame of 1 to 3 bytes is one block too short to decode, so it gives 0 samples.
    const int blockBytes = length / count;
    const int perBlock = blockBytes >= 4 ? 2 * blockBytes - 7 : 0;
    const int total = count * perBlock;
    // The buffer grows to exactly total samples and is kept as it is for smaller frames.
    if (total > a->capacity) {
        std::free(a->out);
        a->out = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * static_cast<size_t>(total)));
        if (!a->out) {
            a->capacity = 0;
            return -1;
        }
        a->capacity = total;
    }
    for (int k = 0; k < count && perBlock > 0; ++k)
        adpcm_decode_block(a, data + k * blockBytes, blockBytes, a->out + k * perBlock);
    out->channels = 1;
    // length is in bytes, two per sample.
    out->length = 2 * total;
    out->samples = a->out;
    return 0;
}
