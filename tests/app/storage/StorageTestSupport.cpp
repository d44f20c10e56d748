/*
 * Gives storage tests a way to read a database file with the sqlite3 command-line program, apart
 * from the manager that wrote it. It also provides a fixture that opens a database below a
 * temporary home and adds groups and sites through the manager's own insert calls.
 */
#include "StorageTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace storagetest {

QString sqliteCli(const QString& file, const QString& sql)
{
    QByteArray out;
    const int rc = zux2test::runProgram("sqlite3", {"-batch", file, sql}, &out, 20000);
    EXPECT_EQ(rc, 0) << "sqlite3 failed on: " << sql.toStdString() << "\n" << out.toStdString();
    QString text = QString::fromUtf8(out);
    // Every trailing newline is dropped, so a one-value query compares directly with a plain
    // string.
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

CStorageFixture::CStorageFixture()
{
    // The folder is made first so the database file has a place to be created in.
    const QString folder = m_home.path() + "/ZUX2/tester";
    QDir().mkpath(folder);
    m_dbPath = folder + "/zux2.db";
    m_db = std::make_unique<CDBManager>();
    m_db->open(dbPathUtf8().constData());
}

qint64 CStorageFixture::addGroup(const char* name, int parent, int seq)
{
    GROUP_DB_ITEM group;
    copyDBText(group.name, name);
    group.parent_group_id = parent;
    group.seq = seq;
    return m_db->insertGroup(&group);
}

qint64 CStorageFixture::addSite(qint64 groupId, const char* name, int totalcamera, int seq,
                                const char* ip, const char* password)
{
    SITE_DB_ITEM site;
    // The site record holds the group id as int, so the 64-bit id returned by insertGroup is
    // narrowed here.
    site.group_id = static_cast<int>(groupId);
    copyDBText(site.name, name);
    copyDBText(site.ip, ip);
    copyDBText(site.password, password);
    site.totalcamera = totalcamera;
    site.seq = seq;
    site.port = 9000;
    return m_db->insertSite(&site);
}

} // namespace storagetest
