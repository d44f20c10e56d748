#pragma once

// Comma-separated files of the bottom lists. Cells are quoted when they hold a comma, a quote,
// CR or LF (quotes doubled); a cell that a spreadsheet would read as a formula (=, +, - or @
// first) gets a leading apostrophe. Lines end with CR LF; the text is UTF-8.

#include <QString>
#include <QStringList>
#include <QVector>

class QAbstractItemModel;

namespace CsvList {

QString cell(const QString& text);
// The cells joined by commas, with the CR LF ending.
QString line(const QStringList& cells);

// The header texts of the given columns, then one line per row, top to bottom.
QString tableText(const QAbstractItemModel* table, const QVector<int>& columns);

// Writes the text whole or not at all; false, with the reason in error, when it cannot.
bool write(const QString& path, const QString& text, QString* error = nullptr);

} // namespace CsvList
