#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

// Names for files the program makes where others may already be: the name asked for, else the
// same name with a number before its extension ("map.png", "map(1).png", "map(2).png", ...),
// so that nothing already there is ever written over.
namespace FreeFileName {

// The n-th candidate for path: path itself for 0, else its file name with "(n)" before the last
// dot ("/v/clip.mp4" -> "/v/clip(2).mp4"), or at its end when it has none ("/v/a" -> "/v/a(2)").
QString numbered(const QString& path, int n);

// Whether nothing at all is at path, not even a link that leads nowhere.
bool isFree(const QString& path);

// The first of the first `names` candidates that `usable` accepts (by default: that is free);
// empty when none is.
QString first(const QString& path, int names,
              const std::function<bool(const QString& candidate)>& usable = isFree);

// Creates a new, empty file for writing (read and write with readWrite), failing when anything
// is at path already, a link included; the descriptor, or -1 with errno set.
int createNew(const QString& path, bool readWrite = false);

// createNew, then `file` opened on it with `mode` (which must include writing); false with
// nothing left at path when either step fails.
bool openNew(QFile& file, const QString& path, QIODevice::OpenMode mode);

// Gives a file a new name that nothing has yet; false (and nothing changed) when something is
// at `to` already or the file cannot be renamed.
bool renameToFree(const QString& from, const QString& to);

// The names of everything in a folder, dangling links included; *listed says whether the folder
// could be read.
QStringList entries(const QString& folder, bool* listed);

} // namespace FreeFileName
