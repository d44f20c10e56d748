#include "app/SecretProtector.h"

#include "app/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QObject>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SecretProtector {

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Guards the cached key, the key file path, the notice and the stage hook; held while a key is
// read, made or repaired.
std::mutex g_mutex;
QString g_keyFile;
QString g_loadedFrom;
QByteArray g_key;
QString g_notice;
std::function<void(KeyStage)> g_stageHook;

QString currentKeyFile()
{
    return g_keyFile.isEmpty() ? AppPaths::dataFolder() + "/secret.key" : g_keyFile;
}

enum class KeyFileState { Missing, Empty, WrongSize, Whole, Unreadable };

KeyFileState readKeyFile(const QString& path, QByteArray* key)
{
    QFile f(path);
    if (!f.exists())
        return KeyFileState::Missing;
    if (!f.open(QIODevice::ReadOnly))
        return KeyFileState::Unreadable; // not ours to replace: a key we cannot read now
    *key = f.read(kKeySize + 1);
    if (key->isEmpty())
        return f.error() == QFileDevice::NoError ? KeyFileState::Empty : KeyFileState::Unreadable;
    return key->size() == kKeySize ? KeyFileState::Whole : KeyFileState::WrongSize;
}

void reachedStage(KeyStage stage)
{
    if (g_stageHook)
        g_stageHook(stage);
}

// Holds an exclusive lock on "<key file>.lock" for its lifetime, so that processes that find the
// key missing or unusable settle it one after the other. The system drops it when a process dies.
class CKeyFolderLock
{
public:
    explicit CKeyFolderLock(const QString& keyPath)
    {
        const QByteArray name = QFile::encodeName(keyPath + ".lock");
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        int rc;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CKeyFolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // also releases the lock
    }
    CKeyFolderLock(const CKeyFolderLock&) = delete;
    CKeyFolderLock& operator=(const CKeyFolderLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool syncFolder(const QString& folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A name beside the key file under which a damaged key is kept; never an existing file.
QString damagedName(const QString& path)
{
    const QString base = path + ".damaged";
    QString name = base;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = base + "-" + QString::number(n);
    return name;
}

// Writes a new key whole or not at all: into a file of its own in the same folder, flushed to
// the disk, then linked into place (which fails rather than replace a key another process put
// there first) and the folder flushed. True with *key set to the key now in place.
bool writeNewKey(const QString& path, QByteArray* key)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // Under the lock no other process is making a key: what is left of a killed one goes.
    const QStringList leftovers =
        QDir(folder).entryList({info.fileName() + ".new-*"}, QDir::Files | QDir::Hidden);
    for (const QString& name : leftovers)
        QFile::remove(folder + "/" + name);

    QByteArray k(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), kKeySize) != 1)
        return false;
    QByteArray temp = QFile::encodeName(path + ".new-XXXXXX");
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // made with mode 0600
    if (fd < 0)
        return false;
    reachedStage(KeyStage::TempCreated);
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, k.constData(), size_t(k.size())) == kKeySize &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        return false;
    }
    reachedStage(KeyStage::TempWritten);
    const int linked = ::link(temp.constData(), QFile::encodeName(path).constData());
    const int linkError = errno;
    ::unlink(temp.constData());
    if (linked != 0) {
        // A key that appeared meanwhile (another program not taking the lock) is the one.
        QByteArray theirs;
        if (linkError == EEXIST && readKeyFile(path, &theirs) == KeyFileState::Whole) {
            *key = theirs;
            return true;
        }
        return false;
    }
    reachedStage(KeyStage::Linked);
    if (!syncFolder(folder))
        return false;
    *key = k;
    return true;
}

// The key of the current key file. A missing or empty file (nothing was ever protected with an
// empty key) gets a new key when create is set; a file of the wrong size is kept aside under a
// name that says so, the operator is told, and a new key is made in its place.
bool loadKey(bool create, QByteArray* key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const QString path = currentKeyFile();
    if (g_loadedFrom == path && g_key.size() == kKeySize) {
        *key = g_key;
        return true;
    }
    QByteArray k;
    KeyFileState state = readKeyFile(path, &k);
    if (state == KeyFileState::Unreadable)
        return false;
    if (state != KeyFileState::Whole) {
        if (!create && state == KeyFileState::Missing)
            return false;
        QDir().mkpath(QFileInfo(path).absolutePath());
        CKeyFolderLock folderLock(path);
        if (!folderLock.held())
            return false;
        // Another process may have settled it while this one waited for the lock.
        state = readKeyFile(path, &k);
        if (state == KeyFileState::Unreadable)
            return false;
        if (state == KeyFileState::Empty) {
            if (!QFile::remove(path))
                return false;
        } else if (state == KeyFileState::WrongSize) {
            const QString aside = damagedName(path);
            if (::rename(QFile::encodeName(path).constData(),
                         QFile::encodeName(aside).constData()) != 0)
                return false;
            syncFolder(QFileInfo(path).absolutePath());
            g_notice = QObject::tr("The key that protected the stored passwords was damaged; "
                                   "it has been kept as %1.\nStored device and mail passwords "
                                   "must be entered again.")
                           .arg(QDir::toNativeSeparators(aside));
            qCritical("The key file %s was damaged and has been kept as %s", qPrintable(path),
                      qPrintable(aside));
        }
        if (state != KeyFileState::Whole) {
            if (!create)
                return false;
            if (!writeNewKey(path, &k))
                return false;
        }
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
    g_loadedFrom.clear(); // read again, as a new start would
    g_key.clear();
}

QString keyFile()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return currentKeyFile();
}

bool prepareKey()
{
    QByteArray key;
    return loadKey(true, &key);
}

QString takeNotice()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    QString notice;
    notice.swap(g_notice);
    return notice;
}

void setStageHook(std::function<void(KeyStage)> hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stageHook = std::move(hook);
}

} // namespace SecretProtector
