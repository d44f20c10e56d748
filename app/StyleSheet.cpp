/*
 * Reads the style sheet as UTF-8 and cuts it at every marker; a missing file yields a single empty
 * piece, and piece() answers an out-of-range index with empty text.
 */
#include "app/StyleSheet.h"

#include <QFile>

namespace StyleSheet {

QString readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QStringList split(const QString& text)
{
    return text.split(QLatin1String(kMarker), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString piece(const QStringList& pieces, int n)
{
    return n >= 0 && n < pieces.size() ? pieces.at(n) : QString();
}

QString filePiece(int n, const QString& path)
{
    return piece(split(readFile(path)), n);
}

} // namespace StyleSheet
