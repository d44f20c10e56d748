#pragma once

#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace storagetest {

// Runs the sqlite3 program on a file and returns what it printed, without the last line break.
// Columns are separated by "|" and rows by "\n".
QString sqliteCli(const QString& file, const QString& sql);

// A temporary home (so the key of the protected form lives there too) with a database file
// below it, opened through a manager of its own.
class CStorageFixture
{
public:
    CStorageFixture();
    QString dbPath() const { return m_dbPath; }
    QByteArray dbPathUtf8() const { return m_dbPath.toUtf8(); }
    CDBManager& db() { return *m_db; }
    QString cli(const QString& sql) const { return sqliteCli(m_dbPath, sql); }

    // A group, and a site in it with the given name and camera count; returns the site id.
    qint64 addGroup(const char* name, int parent = 0, int seq = 0);
    qint64 addSite(qint64 groupId, const char* name, int totalcamera = 4, int seq = 0,
                   const char* ip = "10.0.0.1", const char* password = "");

private:
    zux2test::CTempHome m_home;
    QString m_dbPath;
    std::unique_ptr<CDBManager> m_db;
};

} // namespace storagetest
