/*
 * Computes MD5 digests as lowercase hex for HTTP Digest values. MD5Init sets the chaining words
 * and a zero length. MD5Update buffers bytes in the context and runs transform on each complete
 * 64-byte block. MD5Final pads, appends the bit length, reads the digest out of the state and
 * wipes the context. MD5UpdateView and md5HexJoined wrap that sequence for views of any size and
 * for colon-joined pieces.
 */
#include "device/MD5.h"

#include <cstring>

namespace {

// Left-rotation amount of each of the 64 steps; each group of 16 steps repeats its own four
// values, and transform indexes the table by step number.
constexpr uint32_t kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t rotl(uint32_t x, uint32_t n)
{
    // Holds only for n from 1 to 31; every kS entry lies in that range, so neither shift reaches
    // 32.
    return (x << n) | (x >> (32 - n));
}

void transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | (uint32_t(block[i * 4 + 1]) << 8) |
               (uint32_t(block[i * 4 + 2]) << 16) | (uint32_t(block[i * 4 + 3]) << 24);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Runs four rounds of 16 steps, each with its own mixing function f and message-word order g;
    // for example, step 17 takes word (5*17+1)%16 = 6. Each step shifts the roles of a, b, c and
    // d, so only b receives a newly computed value.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + x[g], kS[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

} // namespace

void MD5Init(MD5_CTX* context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const unsigned char* input, uint32_t inputLen)
{
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    const uint32_t added = inputLen << 3;
    // Keeps the 64-bit bit count in two words: a wrap of the low word carries one into the high
    // word, and the bits of inputLen lost by the shift by 3 are added there through inputLen >>
    // 29.
    context->count[0] += added;
    if (context->count[0] < added)
        ++context->count[1];
    context->count[1] += inputLen >> 29;

    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    // Example: with 10 bytes buffered and 100 arriving, partLen is 54. Those 54 bytes complete the
    // buffer for one transform, the loop adds no block since 54 + 63 is not below 100, and the
    // remaining 46 bytes go to the start of buffer.
    if (inputLen >= partLen) {
        std::memcpy(&context->buffer[index], input, partLen);
        transform(context->state, context->buffer);
        for (i = partLen; i + 63 < inputLen; i += 64)
            transform(context->state, &input[i]);
        index = 0;
    }
    if (inputLen > i)
        std::memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context)
{
    unsigned char bits[8];
    for (int i = 0; i < 8; ++i)
        bits[i] = static_cast<unsigned char>(context->count[i / 4] >> ((i % 4) * 8));

    static const unsigned char padding[64] = {0x80};
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64 so the 8 length bytes end a block. With 3 bytes hashed, 53
    // padding bytes follow; with 60, 60 follow and the padding runs into a second block.
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, padding, padLen);
    MD5Update(context, bits, 8);

    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(context->state[i / 4] >> ((i % 4) * 8));
    std::memset(context, 0, sizeof *context);
}

void MD5DigestToHex(const unsigned char digest[16], char hex[33])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        hex[i * 2] = digits[digest[i] >> 4];
        hex[i * 2 + 1] = digits[digest[i] & 0x0F];
    }
    hex[32] = '\0';
}

void MD5UpdateView(MD5_CTX* context, std::string_view data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        // Feeds at most 2^28 bytes per call so each piece's length fits the 32-bit parameter of
        // MD5Update.
        const uint32_t part = left > 0x10000000u ? 0x10000000u : static_cast<uint32_t>(left);
        MD5Update(context, bytes, part);
        bytes += part;
        left -= part;
    }
}

std::string md5Hex(const std::string& data)
{
    return md5HexJoined({data});
}

std::string md5HexJoined(std::initializer_list<std::string_view> pieces)
{
    MD5_CTX context;
    MD5Init(&context);
    // Hashes the separator only between pieces: {"a","b"} hashes a:b, and a single piece, as
    // md5Hex passes, hashes alone.
    static const unsigned char kColon = ':';
    bool first = true;
    for (std::string_view piece : pieces) {
        if (!first)
            MD5Update(&context, &kColon, 1);
        first = false;
        MD5UpdateView(&context, piece);
    }
    unsigned char digest[16];
    MD5Final(digest, &context);
    char hex[33];
    MD5DigestToHex(digest, hex);
    return std::string(hex, 32);
}
