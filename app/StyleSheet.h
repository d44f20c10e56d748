#pragma once

#include <QString>
#include <QStringList>

// The one style sheet file, in pieces split at "/***Splash***/": piece 0 styles the main window
// and the message boxes, piece 1 the login dialog; further pieces are not used.
namespace StyleSheet {

constexpr const char* kFile = "css/style.css"; // relative to the working folder
constexpr const char* kMarker = "/***Splash***/";

// The whole file as UTF-8; empty when it is missing or unreadable.
QString readFile(const QString& path = QString::fromLatin1(kFile));

// Splits at every marker; empty pieces count.
QStringList split(const QString& text);

// Piece n, or empty when there is none.
QString piece(const QStringList& pieces, int n);

// Piece n of the file, read anew.
QString filePiece(int n, const QString& path = QString::fromLatin1(kFile));

} // namespace StyleSheet
