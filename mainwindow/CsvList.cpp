/*
 * Builds CSV text from single cells, lists of cells and table models, and writes it to disk in one
 * piece through QSaveFile.
 */
#include "mainwindow/CsvList.h"

#include <QAbstractItemModel>
#include <QSaveFile>

namespace CsvList {

QString cell(const QString& text)
{
    QString value = text;
    // The apostrophe is added before the quoting test, so it ends up inside any quotes: "-5" gives
    // '-5, and =a,b gives "'=a,b".
    if (!value.isEmpty() && QStringLiteral("=+-@").contains(value.at(0)))
        value.prepend(QLatin1Char('\''));
    const bool quoted = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                        value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
    if (!quoted)
        return value;
    value.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString line(const QStringList& cells)
{
    QStringList out;
    out.reserve(cells.size());
    for (const QString& c : cells)
        out << cell(c);
    return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString tableText(const QAbstractItemModel* table, const QVector<int>& columns)
{
    QString text;
    QStringList cells;
    // Header and cell texts are the model's display-role values, converted to strings.
    for (int column : columns)
        cells << table->headerData(column, Qt::Horizontal).toString();
    text += line(cells);
    const int rows = table->rowCount();
    for (int row = 0; row < rows; ++row) {
        cells.clear();
        for (int column : columns)
            cells << table->index(row, column).data().toString();
        text += line(cells);
    }
    return text;
}

bool write(const QString& path, const QString& text, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed commit cancels the save, and QSaveFile then leaves any earlier
    // file at path as it was; error may be null.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace CsvList
