#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class CDBManager;
struct GROUP_DB_ITEM;

// The site-list file: groups, their sites with addresses, ports and credentials, and each site's
// channels with their picture settings, as XML that another installation imports. Writer and
// reader work on bytes; the main window adds the dialogs and the refresh around them.
namespace sitelistfile {

// A file bigger than this, or an attribute value longer than this, is refused as a whole: the
// reader never holds more than a bounded amount of outside text.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
constexpr int kMaxAttributeChars = 4096;

// The groups, flat, with their sites and channels, as UTF-8 XML with its declaration and no
// indentation. The credentials go out Base64-encoded (not protected: other installations must
// read them), so the file is written for its owner alone (save()).
QByteArray write(const QVector<GROUP_DB_ITEM*>& groups);

// Writes the file atomically with owner-only permissions; an earlier file stays as it was when
// anything fails. False with the reason in error.
bool save(const QString& path, const QVector<GROUP_DB_ITEM*>& groups, QString* error = nullptr);

// Reads a site-list file into new records (group, site and channel ids -1; each folder a
// top-level group). Refuses a file with a document type declaration, a file over kMaxFileBytes,
// an attribute over kMaxAttributeChars and anything not well-formed: false with the reason in
// error and groups left empty. The caller owns the records.
bool parse(const QByteArray& bytes, QVector<GROUP_DB_ITEM*>& groups, QString* error = nullptr);

// Stores parsed groups as new top-level groups numbered from firstGroupSeq, with their sites and
// channels, in one transaction: on any failure nothing stays and the result is false.
bool store(CDBManager& db, const QVector<GROUP_DB_ITEM*>& groups, int firstGroupSeq,
           QString* error = nullptr);

// Reads the file at path, then parse().
bool load(const QString& path, QVector<GROUP_DB_ITEM*>& groups, QString* error = nullptr);

} // namespace sitelistfile
