#pragma once

// RFC 1321 MD5, used for the values of HTTP Digest authentication.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct MD5_CTX
{
    uint32_t state[4];        // chaining words A, B, C, D
    uint32_t count[2];        // message length in bits, low word first
    unsigned char buffer[64]; // bytes of the block not yet complete
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, uint32_t inputLen);
// MD5Update for bytes of any length (its 32-bit length is fed in pieces).
void MD5UpdateView(MD5_CTX* context, std::string_view bytes);
// Pads, writes the 16-byte digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
// 32 lowercase hex digits and a NUL at position 32.
void MD5DigestToHex(const unsigned char digest[16], char hex[33]);

// The digest of a byte string as 32 lowercase hex digits. Inputs of any length (the 32-bit
// length of MD5Update is fed in pieces).
std::string md5Hex(const std::string& data);
// The digest of the pieces joined by ":", fed piece by piece rather than joined in a copy.
std::string md5HexJoined(std::initializer_list<std::string_view> pieces);
