/*
 * Builds the capture picture, lays out a printed frame on a page, and saves captures as PNG files
 * that never replace an existing file. saveCapture first makes the folder through
 * makeCaptureFolder, then tries timestamped names in turn through writeNew. writeNew creates each
 * file exclusively and removes it again if writing fails; only a name that is already taken moves
 * the search on to the next name. Failures come back as text, from lastErrorText or from Qt's
 * error strings.
 */
#include "mainwindow/CapturePage.h"

#include "mainwindow/Kelvo.h"
#include "mainwindow/KelvoLimits.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImageWriter>
#include <QPainter>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capturepage {

QFont memoFont(int pointSize)
{
    QFont font(QStringLiteral("Vernada"), pointSize);
    font.setFixedPitch(true);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

QImage composeCapture(const QImage& picture, const QString& memo)
{
    const int w = picture.width();
    const int h = picture.height();
    // Example: a 640 x 480 picture gives a 660 x 532 image, with the picture ending at row 490 and
    // the memo's baseline at row 510.
    QImage image(w + 20, h + 52, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(QPoint(10, 10), picture);
    painter.setPen(Qt::black);
    painter.setFont(memoFont(10));
    painter.drawText(QPoint(10, h + 30), memo);
    // Painting is ended before the image is returned, so the image that leaves the function is the
    // finished picture.
    painter.end();
    return image;
}

QRect printPictureArea(const QSize& frameSize, const QRect& page)
{
    const int w = frameSize.width();
    const int h = frameSize.height();
    const int pw = page.width();
    const int ph = page.height();
    // A zero or negative side on either size gives an empty rectangle at the page's corner; this
    // also keeps the ratio's divisor above zero.
    if (w <= 0 || h <= 0 || pw <= 0 || ph <= 0)
        return QRect(page.topLeft(), QSize(0, 0));
    const float ratio = float(std::min(w, h)) / float(std::max(w, h));
    const int u = int(ph * 0.9);
    int width = 0;
    int height = 0;
    // Landscape example: 1920 x 1080 on an 800 x 1000 page gives ratio 0.5625, u 900 and t 450;
    // since 900 > 450 the area is 800 x 450. On a 1000 x 400 page, u is 360 and t is 562, so the
    // height is held to 360 and the width scaled to 1000 * 360 / 562 = 640.
    if (w > h) {
        const int t = int(pw * ratio);
        if (u > t) {
            width = pw;
            height = t;
        } else {
            height = u;
            width = int(double(pw) * u / t);
        }
    } else {
        // Portrait example: 1080 x 1920 on the 800 x 1000 page gives t = 506, which is less than
        // 800, so the area is 506 x 900. A page narrower than t keeps its width, and the height is
        // scaled down in proportion.
        const int t = int(u * ratio);
        if (pw > t) {
            height = u;
            width = t;
        } else {
            width = pw;
            height = int(double(u) * pw / t);
        }
    }
    return QRect(page.topLeft(), QSize(width, height));
}

namespace {

// Writes the PNG into a file that did not exist; the reason of a failed write otherwise.
bool writeNew(const QImage& image, const QString& path, QString* error, bool* taken)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the open fail with EEXIST when the name exists, so an existing file is never
    // overwritten; *taken then tells the caller to try another name, and any other failure ends
    // the search.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *taken = errno == EEXIST;
        *error = lastErrorText(); // of this open, errno not touched since
        return false;
    }
    QFile file;
    // With AutoCloseHandle the QFile owns fd from here on and closes it on close().
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        ::unlink(name.constData());
        return false;
    }
    QImageWriter writer(&file, "png");
    // Success needs the encoder, the flush of Qt's buffer and the fsync to disk all to succeed. On
    // any failure the file's own error is preferred over the encoder's, and the created file is
    // unlinked so that no partial PNG is left.
    bool ok = writer.write(image) && file.flush();
    if (ok && ::fsync(file.handle()) != 0)
        ok = false;
    if (!ok) {
        *error = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.close();
        ::unlink(name.constData());
        return false;
    }
    file.close();
    return true;
}

} // namespace

bool makeCaptureFolder(const QString& folder, QString* error)
{
    // cleanPath drops doubled and trailing slashes, so the loop below sees each component once; an
    // empty result is refused as ENOENT.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    if (path.isEmpty()) {
        errno = ENOENT;
        *error = lastErrorText();
        return false;
    }
    // Parent by parent, so that each folder made here gets the mode asked for.
    for (int slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        // The search starts at index 1, so a leading root '/' makes no empty part: "/home/u/cap"
        // tries "/home", then "/home/u", then "/home/u/cap".
        const QByteArray part = slash < 0 ? path : path.left(slash);
        // EEXIST is accepted for the parents and for the folder itself, so an existing folder
        // keeps its mode; the stat below catches a name that exists as a file.
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            *error = lastErrorText();
            return false;
        }
        if (slash < 0)
            break;
    }
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0) {
        *error = lastErrorText();
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        *error = lastErrorText();
        return false;
    }
    // Both write and search permission are needed to create files inside the folder.
    if (::access(path.constData(), W_OK | X_OK) != 0) {
        *error = lastErrorText();
        return false;
    }
    return true;
}

SavedCapture saveCapture(const QImage& image, const QString& folder, const QDateTime& now)
{
    // The stem is 14 digits, eight for the date and then six for the time, with no separator.
    const QString stem = now.date().toString(QStringLiteral("yyyyMMdd")) +
                         now.time().toString(QStringLiteral("HHmmss"));
    SavedCapture saved;
    // The path is set before the folder is made, so a folder failure still reports where the
    // capture would have gone.
    saved.path = QStringLiteral("%1/%2.png").arg(folder, stem);
    if (!makeCaptureFolder(folder, &saved.error))
        return saved;
    for (int n = 0; n < kelvolimits::kCaptureNameTries; ++n) {
        // n = 0 uses the plain stem; later tries append "_1", "_2" and so on.
        const QString name = n == 0 ? stem : QStringLiteral("%1_%2").arg(stem).arg(n);
        saved.path = QStringLiteral("%1/%2.png").arg(folder, name);
        bool taken = false;
        if (writeNew(image, saved.path, &saved.error, &taken)) {
            saved.ok = true;
            saved.error.clear();
            return saved;
        }
        if (!taken)
            return saved;
    }
    // Every name was taken: ok stays false, path is the last name tried, and error holds that
    // try's EEXIST text.
    return saved;
}

} // namespace capturepage
