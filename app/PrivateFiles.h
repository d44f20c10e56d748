#pragma once

#include <QString>
#include <QStringList>

// The data folder and the files in it that hold secrets (the account store's password hashes,
// a user's settings file with the mail password's stored form, the database with the site
// credentials, the key of the stored passwords) belong to their owner alone. What is missing is
// made so; what an earlier run left open to others is tightened: group and other bits go, no
// bit is ever added.
namespace PrivateFiles {

// A folder: made with mode 0700 when missing (its missing parents as any folder is made), else
// tightened. False with *error when it cannot be made or its mode cannot be set.
bool makeFolder(const QString& path, QString* error = nullptr);

// A file in an existing folder: made empty with mode 0600 when missing, else tightened. What it
// holds is not touched.
bool makeFile(const QString& path, QString* error = nullptr);

// Tightens what exists; a missing path is fine.
bool tighten(const QString& path, QString* error = nullptr);

// At start: the data folder, the account store, the key file and, for each of the named users,
// the user's folder, settings file, database and its journals, as far as they exist; nothing is
// made.
void tightenDataFolder(const QStringList& userNames);

// Before the account store is written: the data folder and the store file.
void makeAccountStore(const QString& path);

// The data folder, the user's folder and the user's settings file. A folder that cannot be made
// is logged and, with folderErrors, listed there as "<path>: <reason>".
void makeUserFolder(const QString& userName, QStringList* folderErrors = nullptr);

// Before the database is opened: the file, and its journals where an earlier run left them.
void makeDatabaseFile(const QString& path);

} // namespace PrivateFiles
