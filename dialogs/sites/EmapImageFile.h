#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Reading an e-map picture that came from outside (the operator's choice, or a stored path) and
// copying it into the e-map folder. Every picture passes the same checks before anything is
// decoded: a regular file (a FIFO would block the GUI thread), at most kEmapImageMaxBytes, of a
// format its own header names, at most kEmapImageMaxSide pixels on each side as the header says;
// data that does not decode completely is refused too. GUI thread; no state.
namespace EmapImageFile {

struct Read
{
    QByteArray bytes; // the file as read, when accepted
    QImage image;     // the decoded picture, when accepted
    QString reason;   // why it was refused; empty when accepted
    bool ok() const { return reason.isEmpty(); }
};

// Reads and decodes path under the checks above.
Read read(const QString& path);

// The last part of a path (after its last "/") when it is a plain file name: not empty, not "."
// or "..", no control characters. Empty otherwise.
QString plainFileName(const QString& path);

// Where the accepted bytes of a picture named fileName go in folder: the file of that name when
// it is free or already holds the same bytes, else the first "name(n).ext" that is free or holds
// them. Empty when none of kEmapCopyNames names is usable.
QString targetIn(const QString& folder, const QString& fileName, const QByteArray& bytes);

// Writes bytes to target, which must not exist yet (nothing is ever overwritten); an existing
// file with the same bytes counts as written. False on any failure, leaving no partial file.
bool store(const QString& target, const QByteArray& bytes);

} // namespace EmapImageFile
