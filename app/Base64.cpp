/*
 * Converts text to and from standard Base64. Both decoders go through decodeToZero, which cuts the
 * result at its first zero byte.
 */
#include "app/Base64.h"

#include <QByteArray>

#include <cstring>

QString encodeBase64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

static QByteArray decodeToZero(const QByteArray& encoded)
{
    QByteArray bytes = QByteArray::fromBase64(encoded);
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

void decodeBase64(const char* encoded, char* buffer, size_t bufferSize)
{
    if (!buffer || bufferSize == 0)
        return;
    const QByteArray bytes = decodeToZero(QByteArray(encoded ? encoded : ""));
    // One byte is kept for the terminator: with bufferSize 50, at most 49 decoded bytes are
    // copied.
    const size_t n = std::min(static_cast<size_t>(bytes.size()), bufferSize - 1);
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = '\0';
}

QString decodeBase64Text(const QString& encoded)
{
    return QString::fromUtf8(decodeToZero(encoded.toLatin1()));
}
