#pragma once

#include <QString>

#include <cstddef>

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of a text's UTF-8 bytes.
QString encodeBase64(const QString& text);

// Decodes Base64 text into the caller's buffer: the decoded bytes up to the first zero byte,
// then a zero byte. Characters outside the alphabet are skipped and an incomplete last group
// yields only its whole bytes. Never writes more than bufferSize bytes; a longer result is cut
// so that it still ends with the zero byte. Nothing is written when bufferSize is 0.
void decodeBase64(const char* encoded, char* buffer, size_t bufferSize);

// The same, returning the decoded text (UTF-8) up to the first zero byte.
QString decodeBase64Text(const QString& encoded);
