/*
 * Creates and checks stored account passwords. hashAccountPassword draws a random salt, runs
 * PBKDF2-HMAC-SHA256 through derive, and joins the scheme, iteration count, salt and hash with
 * "$". checkAccountPassword splits that text apart and refuses any malformed piece. It then runs
 * derive again with the stored salt and count and compares the two results. A stored value without
 * the scheme prefix is compared as the Base64 text of the password.
 */
#include "app/AccountPassword.h"

#include "app/AppLimits.h"
#include "app/Base64.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#ifndef ZUX2_INITIAL_PASSWORD
#define ZUX2_INITIAL_PASSWORD "517342"
#endif

namespace {

const QLatin1String kScheme("$pbkdf2-sha256$");

bool derive(const QByteArray& password, const QByteArray& salt, int iterations, QByteArray* out)
{
    // The output length is fixed at kPasswordHashBytes (32). PKCS5_PBKDF2_HMAC returns 1 on
    // success, so any other value counts as failure.
    out->resize(AppLimits::kPasswordHashBytes);
    return PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                             reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(),
                             iterations, EVP_sha256(), out->size(),
                             reinterpret_cast<unsigned char*>(out->data())) == 1;
}

} // namespace

QString hashAccountPassword(const QString& password)
{
    QByteArray salt(AppLimits::kPasswordSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), salt.size()) != 1)
        return QString();
    QByteArray hash;
    if (!derive(password.toUtf8(), salt, AppLimits::kPasswordIterations, &hash))
        return QString();
    // With 16 salt bytes and 32 hash bytes, the result is "$pbkdf2-sha256$210000$", then 24 Base64
    // characters, "$" and 44 more.
    return kScheme + QString::number(AppLimits::kPasswordIterations) + '$' +
           QString::fromLatin1(salt.toBase64()) + '$' + QString::fromLatin1(hash.toBase64());
}

bool isHashedAccountPassword(const QString& stored)
{
    return stored.startsWith(kScheme);
}

bool checkAccountPassword(const QString& typed, const QString& stored)
{
    if (!isHashedAccountPassword(stored))
        return encodeBase64(typed) == stored;

    // After the prefix, "210000$<salt>$<hash>" splits into exactly three parts, so a missing or
    // extra "$" fails.
    const QStringList parts = stored.mid(kScheme.size()).split('$');
    if (parts.size() != 3)
        return false;
    bool ok = false;
    const int iterations = parts[0].toInt(&ok);
    if (!ok || iterations < AppLimits::kPasswordIterationsMin ||
        iterations > AppLimits::kPasswordIterationsMax)
        return false;
    const auto strict = QByteArray::AbortOnBase64DecodingErrors;
    const auto salt = QByteArray::fromBase64Encoding(parts[1].toLatin1(), strict);
    const auto expected = QByteArray::fromBase64Encoding(parts[2].toLatin1(), strict);
    if (!salt || !expected || (*salt).isEmpty() ||
        (*expected).size() != AppLimits::kPasswordHashBytes)
        return false;
    QByteArray hash;
    if (!derive(typed.toUtf8(), *salt, iterations, &hash))
        return false;
    // Both buffers are 32 bytes here, as checked above. CRYPTO_memcmp takes the same time wherever
    // the bytes differ.
    return CRYPTO_memcmp(hash.constData(), (*expected).constData(), hash.size()) == 0;
}

QString initialAccountPassword()
{
    return QStringLiteral(ZUX2_INITIAL_PASSWORD);
}
