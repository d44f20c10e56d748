#include "dialogs/sites/EmapImageFile.h"

#include "app/FreeFileName.h"
#include "dialogs/sites/SiteDialogLimits.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace EmapImageFile {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("EmapImageFile", text);
}

// A JPEG stream ends with its end-of-image marker; libjpeg fills a cut-off picture with grey and
// reports success, so the marker is looked for in the last bytes.
bool jpegComplete(const QByteArray& bytes)
{
    const int tail = 4096;
    const int from = std::max(0, bytes.size() - tail);
    return bytes.indexOf(QByteArray("\xFF\xD9", 2), from) >= 0;
}

// The bytes of file, or an empty array; exists is set when a file of that name is there.
QByteArray readExisting(const QString& file, bool* exists)
{
    const QFileInfo info(file);
    *exists = info.exists() || info.isSymLink();
    if (!info.isFile() || info.size() > SiteDialogLimits::kEmapImageMaxBytes)
        return QByteArray();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(SiteDialogLimits::kEmapImageMaxBytes + 1);
}

} // namespace

Read read(const QString& path)
{
    Read r;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        r.reason = tr("The file does not exist.");
        return r;
    }
    // isFile follows links and is false for FIFOs, devices, sockets and folders.
    if (!info.isFile()) {
        r.reason = tr("It is not a regular file.");
        return r;
    }
    if (info.size() > SiteDialogLimits::kEmapImageMaxBytes) {
        r.reason = tr("The file is larger than 64 MiB.");
        return r;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.reason = tr("The file cannot be read.");
        return r;
    }
    // The file may have grown since it was looked at: read no more than the limit allows.
    QByteArray bytes = file.read(SiteDialogLimits::kEmapImageMaxBytes + 1);
    if (bytes.size() > SiteDialogLimits::kEmapImageMaxBytes) {
        r.reason = tr("The file is larger than 64 MiB.");
        return r;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty()) {
        r.reason = tr("The file is no picture of a known format.");
        return r;
    }
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        r.reason = tr("The picture's size cannot be read.");
        return r;
    }
    if (size.width() > SiteDialogLimits::kEmapImageMaxSide ||
        size.height() > SiteDialogLimits::kEmapImageMaxSide) {
        r.reason = tr("The picture is larger than 8192 x 8192 pixels.");
        return r;
    }
    if (format == "jpeg" && !jpegComplete(bytes)) {
        r.reason = tr("The picture data is damaged.");
        return r;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull() || image.size() != size) {
        r.reason = tr("The picture data is damaged.");
        return r;
    }
    r.bytes = std::move(bytes);
    r.image = std::move(image);
    return r;
}

QString plainFileName(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return QString();
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return QString();
    }
    return name;
}

QString targetIn(const QString& folder, const QString& fileName, const QByteArray& bytes)
{
    return FreeFileName::first(
        folder + "/" + fileName, SiteDialogLimits::kEmapCopyNames, [&](const QString& candidate) {
            bool exists = false;
            const QByteArray there = readExisting(candidate, &exists);
            return !exists || (there.size() == bytes.size() && there == bytes);
        });
}

bool store(const QString& target, const QByteArray& bytes)
{
    bool exists = false;
    const QByteArray there = readExisting(target, &exists);
    if (exists)
        return there == bytes;
    QFile file(target);
    // NewOnly: a file made meanwhile by someone else is never written over.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        file.remove();
        return false;
    }
    file.close();
    return true;
}

} // namespace EmapImageFile
