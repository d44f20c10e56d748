/*
 * Implements the free-name helpers with POSIX calls, converting paths through QFile's name
 * encoding. numbered builds the candidates, and isFree with first picks one. createNew and openNew
 * make a file only where nothing is yet, renameToFree moves one without replacing anything, and
 * entries lists a folder. No state is shared, so each call stands alone.
 */
#include "app/FreeFileName.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace FreeFileName {

QString numbered(const QString& path, int n)
{
    if (n <= 0)
        return path;
    // With no slash, lastIndexOf gives -1, so the folder is empty and the whole path is the name.
    // Example: "/v/clip.tar.gz" with n=3 gives folder "/v/", base "clip.tar" and suffix ".gz", so
    // "/v/clip.tar(3).gz".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QFileInfo name(path.mid(slash + 1));
    const QString suffix = name.suffix().isEmpty() ? QString() : "." + name.suffix();
    return folder + name.completeBaseName() + QLatin1Char('(') + QString::number(n) +
           QLatin1Char(')') + suffix;
}

bool isFree(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and reports false for a dangling one, so isSymLink is what catches
    // it.
    return !info.exists() && !info.isSymLink();
}

QString first(const QString& path, int names,
              const std::function<bool(const QString& candidate)>& usable)
{
    // n=0 tries the path unchanged first. With names of 0 or less nothing is tried and the result
    // is empty.
    for (int n = 0; n < names; ++n) {
        const QString candidate = numbered(path, n);
        if (usable(candidate))
            return candidate;
    }
    return QString();
}

int createNew(const QString& path, bool readWrite)
{
    // O_EXCL with O_CREAT also refuses a link at path, wherever it leads.
    const int mode = readWrite ? O_RDWR : O_WRONLY;
    int fd;
    // Retried only when a signal interrupted the call; any other failure returns -1 with open's
    // errno.
    do
        fd = ::open(QFile::encodeName(path).constData(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool openNew(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    file.setFileName(path);
    // A mode with ReadOnly gets O_RDWR. A write-only mode gets O_WRONLY.
    const int fd = createNew(path, mode.testFlag(QIODevice::ReadOnly));
    if (fd < 0)
        return false;
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    // Made here a moment ago and never written: it goes again, errno kept for the caller.
    const int error = errno;
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    errno = error;
    return false;
}

bool renameToFree(const QString& from, const QString& to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS means the flag or the call is not supported here. Any other error, EEXIST
    // included, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: a second link, made only where nothing is,
    // then the old name goes.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    // If the old name cannot go, the new link is removed again, so both names are as they were.
    if (::unlink(a.constData()) != 0) {
        ::unlink(b.constData());
        return false;
    }
    return true;
}

QStringList entries(const QString& folder, bool* listed)
{
    QStringList names;
    // An empty folder lists the current directory.
    DIR* dir = ::opendir(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder));
    if (listed)
        *listed = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    return names;
}

} // namespace FreeFileName
