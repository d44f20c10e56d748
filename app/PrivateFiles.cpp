#include "app/PrivateFiles.h"

#include "app/AppPaths.h"
#include "app/SecretProtector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

// What SQLite leaves beside a database: the rollback journal, the write-ahead log and its index.
const char* const kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

bool failed(QString* error, const QString& path, int code)
{
    if (error)
        *error = path + ": " + QString::fromLocal8Bit(std::strerror(code));
    return false;
}

void report(const char* what, const QString& error)
{
    qCritical("%s could not be kept private: %s", what, qPrintable(error));
}

// The journals beside a database, as far as an earlier run left them.
void tightenJournals(const QString& database)
{
    QString error;
    for (const char* suffix : kJournalSuffixes)
        if (!tighten(database + suffix, &error))
            report("A database journal", error);
}

} // namespace

bool tighten(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT ? true : failed(error, path, errno);
    if (!(info.st_mode & kOthers))
        return true;
    if (::chmod(name.constData(), info.st_mode & 07777 & ~kOthers) != 0)
        return failed(error, path, errno);
    return true;
}

bool makeFolder(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    int made = ::mkdir(name.constData(), 0700);
    if (made != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        made = ::mkdir(name.constData(), 0700);
    }
    if (made == 0)
        return true;
    if (errno != EEXIST)
        return failed(error, path, errno);
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0)
        return failed(error, path, errno);
    if (!S_ISDIR(info.st_mode))
        return failed(error, path, ENOTDIR);
    return tighten(path, error);
}

bool makeFile(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // Made with its final mode, so that it is never readable by others, not even for a moment.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return failed(error, path, errno);
    return tighten(path, error);
}

void tightenDataFolder(const QStringList& userNames)
{
    QString error;
    if (!tighten(AppPaths::dataFolder(), &error))
        report("The data folder", error);
    if (!tighten(AppPaths::accountFile(), &error))
        report("The account store", error);
    if (!tighten(SecretProtector::keyFile(), &error))
        report("The key file", error);
    for (const QString& user : userNames) {
        if (!AppPaths::checkUserName(user).isEmpty())
            continue;
        if (!tighten(AppPaths::userFolder(user), &error))
            report("A user's folder", error);
        if (!tighten(AppPaths::userSettingsFile(user), &error))
            report("A user's settings file", error);
        const QString database = AppPaths::databaseFile(user);
        if (!tighten(database, &error))
            report("A user's database", error);
        tightenJournals(database);
    }
}

void makeAccountStore(const QString& path)
{
    // A store without a file of its own has nothing to protect, and its folder is not ours.
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return;
    QString error;
    if (!makeFolder(QFileInfo(path).absolutePath(), &error))
        report("The data folder", error);
    else if (!makeFile(path, &error))
        report("The account store", error);
}

void makeUserFolder(const QString& userName, QStringList* folderErrors)
{
    QString error;
    const auto folderFailed = [&](const char* what) {
        report(what, error);
        if (folderErrors)
            *folderErrors << error;
    };
    if (!makeFolder(AppPaths::dataFolder(), &error))
        folderFailed("The data folder");
    if (!AppPaths::checkUserName(userName).isEmpty())
        return;
    if (!makeFolder(AppPaths::userFolder(userName), &error))
        folderFailed("The user's folder");
    else if (!makeFile(AppPaths::userSettingsFile(userName), &error))
        report("The user's settings file", error);
}

void makeDatabaseFile(const QString& path)
{
    // Without its folder the database cannot be opened, and the open says so.
    if (!QFileInfo(path).absoluteDir().exists())
        return;
    QString error;
    if (!makeFile(path, &error))
        report("The database", error);
    // New journals take the database's mode; ones left by an earlier run keep their own.
    tightenJournals(path);
}

} // namespace PrivateFiles
