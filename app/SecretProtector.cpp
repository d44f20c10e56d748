#include "app/SecretProtector.h"

#include "app/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace SecretProtector {

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Guards the cached key and the key file path; held only while they are read or loaded.
std::mutex g_mutex;
QString g_keyFile;
QString g_loadedFrom;
QByteArray g_key;

QString currentKeyFile()
{
    return g_keyFile.isEmpty() ? AppPaths::dataFolder() + "/secret.key" : g_keyFile;
}

// Loads the key, creating it (0600, written once) when create is set and there is none.
bool loadKey(bool create, QByteArray* key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const QString path = currentKeyFile();
    if (g_loadedFrom == path && g_key.size() == kKeySize) {
        *key = g_key;
        return true;
    }
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray k = f.read(kKeySize + 1);
        if (k.size() == kKeySize) {
            g_key = k;
            g_loadedFrom = path;
            *key = k;
            return true;
        }
        return false; // a damaged key file is never replaced: that would lose every secret
    }
    if (!create)
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray k(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), kKeySize) != 1)
        return false;
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another process made it first: use theirs.
        QFile again(path);
        if (again.open(QIODevice::ReadOnly)) {
            k = again.read(kKeySize + 1);
            if (k.size() == kKeySize) {
                g_key = k;
                g_loadedFrom = path;
                *key = k;
                return true;
            }
        }
        return false;
    }
    const bool ok = ::write(fd, k.constData(), size_t(k.size())) == kKeySize && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(native.constData());
        return false;
    }
    g_key = k;
    g_loadedFrom = path;
    *key = k;
    return true;
}

} // namespace

QString protect(const QString& plain)
{
    QByteArray key;
    if (!loadKey(true, &key))
        return QString();
    const QByteArray in = plain.toUtf8();
    QByteArray out(kNonceSize + in.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return QString();

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return QString();
    int len = 0;
    bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), nonce) == 1;
    ok = ok &&
         EVP_EncryptUpdate(ctx, nonce + kNonceSize, &len,
                           reinterpret_cast<const unsigned char*>(in.constData()), in.size()) == 1;
    int fin = 0;
    ok = ok && EVP_EncryptFinal_ex(ctx, nonce + kNonceSize + len, &fin) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize,
                                   nonce + kNonceSize + in.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return QString();
    return QString::fromLatin1(kMarker) + QString::fromLatin1(out.toBase64());
}

bool isProtected(const QString& stored)
{
    return stored.startsWith(QLatin1String(kMarker));
}

bool unprotect(const QString& stored, QString* plain)
{
    plain->clear();
    if (!isProtected(stored))
        return false;
    const QByteArray raw = QByteArray::fromBase64(stored.mid(int(strlen(kMarker))).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() < kNonceSize + kTagSize)
        return false;
    QByteArray key;
    if (!loadKey(false, &key))
        return false;
    const int textSize = raw.size() - kNonceSize - kTagSize;
    const auto* nonce = reinterpret_cast<const unsigned char*>(raw.constData());
    QByteArray out(textSize, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    int len = 0;
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), nonce) == 1;
    ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                                 nonce + kNonceSize, textSize) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                                   const_cast<unsigned char*>(nonce + kNonceSize + textSize)) == 1;
    int fin = 0;
    ok = ok &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return false;
    *plain = QString::fromUtf8(out);
    return true;
}

void setKeyFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_keyFile = path;
}

QString keyFile()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return currentKeyFile();
}

} // namespace SecretProtector
