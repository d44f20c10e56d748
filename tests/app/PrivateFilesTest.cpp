// Secret files and their folders: made for the owner alone, tightened when an earlier run left
// them open, never loosened; what they hold stays as it was.

#include "app/PrivateFiles.h"
#include "app/AppPaths.h"
#include "app/SecretProtector.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using zux2test::CUmask;
using zux2test::modeOf;

namespace {


// Fails the test if chmod fails, so a later mode check never runs on an unchanged item.
void setMode(const QString& path, int mode)
{
    ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), mode_t(mode))) << qPrintable(path);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The file is closed when f goes out of scope, so its bytes are on disk before the mode is
    // changed.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

// Returns empty bytes when the file cannot be opened, for example while its mode still forbids
// reading.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


TEST(PrivateFiles, MadeForTheOwnerTightenedNeverLoosened)
{
    // With umask 022 a plain mkdir or file creation would give 0755 or 0644, so any 0700 or 0600
    // below comes from PrivateFiles itself.
    CUmask umask(022);
    const struct
    {
        const char* what;
        bool folder;
        // Each existing case expects before & 0700. For example 0755 gives 0700, 0555 gives 0500,
        // 0444 gives 0400 and 0000 stays 0000. Owner bits are never added.
        int before; // -1: missing
        int after;
    } cases[] = {
        {"missing folder", true, -1, 0700},
        {"folder open to all", true, 0755, 0700},
        {"folder open to the group", true, 0770, 0700},
        {"writable by everyone", true, 0777, 0700},
        {"private folder", true, 0700, 0700},
        {"folder the owner cannot write", true, 0555, 0500},
        {"missing file", false, -1, 0600},
        {"file readable by all", false, 0644, 0600},
        {"file writable by all", false, 0666, 0600},
        {"file readable by the group", false, 0640, 0600},
        {"private file", false, 0600, 0600},
        {"read-only file", false, 0444, 0400},
        {"file without rights", false, 0000, 0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("item");
        const QByteArray held = "kept as it was";
        if (c.before >= 0) {
            if (c.folder) {
                ASSERT_TRUE(QDir().mkdir(path));
                // Written before setMode, so even a 0555 folder still gets its content.
                writeFile(path + "/inside", held);
            } else {
                writeFile(path, held);
            }
            setMode(path, c.before);
        }
        QString error;
        EXPECT_TRUE(c.folder ? PrivateFiles::makeFolder(path, &error)
                             : PrivateFiles::makeFile(path, &error))
            << qPrintable(error);
        // The mode is printed in octal on failure.
        EXPECT_EQ(c.after, modeOf(path)) << std::oct << modeOf(path);
        if (c.folder) {
            EXPECT_TRUE(QFileInfo(path).isDir());
            if (c.before >= 0) {
                // Reset to 0700 first so a folder left at 0500 or less does not block reading what
                // is inside.
                setMode(path, 0700);
                EXPECT_EQ(held, readFile(path + "/inside"));
            }
        } else {
            if (c.before >= 0) {
                // Reset to 0600 first so a file left at 0000 can be read back.
                setMode(path, 0600);
                EXPECT_EQ(held, readFile(path));
            } else {
                // A newly made file is empty.
                EXPECT_EQ(QByteArray(), readFile(path));
            }
        }
    }
}

TEST(PrivateFiles, MissingParentsAreMadeAndOtherThingsRefused)
{
    CUmask umask(022);
    QTemporaryDir dir;
    // The missing parent a is made along the way, and the last folder ends at 0700.
    EXPECT_TRUE(PrivateFiles::makeFolder(dir.filePath("a/b")));
    EXPECT_EQ(0700, modeOf(dir.filePath("a/b")));

    writeFile(dir.filePath("plain"), "x");
    QString error;
    EXPECT_FALSE(PrivateFiles::makeFolder(dir.filePath("plain"), &error));
    // The error starts with the path and ": ".
    EXPECT_TRUE(error.startsWith(dir.filePath("plain") + ": ")) << qPrintable(error);

    // makeFile does not make missing parent folders.
    EXPECT_FALSE(PrivateFiles::makeFile(dir.filePath("missing/file"), &error));
    // tighten on a path that does not exist succeeds and creates nothing.
    EXPECT_TRUE(PrivateFiles::tighten(dir.filePath("missing/file"), &error)) << "nothing to do";
    EXPECT_EQ(-1, modeOf(dir.filePath("missing/file")));
}

// A home that an earlier run left open: every secret is tightened at start, nothing is made,
// and what is not named keeps its mode.
TEST(PrivateFiles, TheDataFolderOfAnEarlierRunIsTightened)
{
    CUmask umask(022);
    zux2test::CTempHome home;
    SecretProtector::setKeyFile(QString());
    const QString data = AppPaths::dataFolder();
    ASSERT_TRUE(QDir().mkpath(data + "/ops"));
    ASSERT_TRUE(QDir().mkpath(data + "/log"));
    const QStringList files = {AppPaths::accountFile(),
                               data + "/secret.key",
                               AppPaths::userSettingsFile("ops"),
                               AppPaths::databaseFile("ops"),
                               AppPaths::databaseFile("ops") + "-journal",
                               AppPaths::databaseFile("ops") + "-wal",
                               AppPaths::databaseFile("ops") + "-shm"};
    for (const QString& f : files) {
        writeFile(f, "x");
        setMode(f, 0644);
    }
    writeFile(data + "/log/today_ZUX2_log.txt", "x");
    setMode(data, 0755);
    setMode(data + "/ops", 0775);

    // Besides ops, the list holds an empty name and one that climbs out of the data folder. The
    // checks below show that only named secrets are touched.
    PrivateFiles::tightenDataFolder({"ops", "", "../x"});
    EXPECT_EQ(0700, modeOf(data));
    EXPECT_EQ(0700, modeOf(data + "/ops"));
    for (const QString& f : files)
        EXPECT_EQ(0600, modeOf(f)) << qPrintable(f);
    // The log folder and its file are not secrets, so they keep 0755 and 0644.
    EXPECT_EQ(0755, modeOf(data + "/log"));
    EXPECT_EQ(0644, modeOf(data + "/log/today_ZUX2_log.txt"));
    // Tightening never makes a folder for a user who has none.
    EXPECT_EQ(-1, modeOf(AppPaths::userFolder("admin")));
}

TEST(PrivateFiles, TheDatabaseIsMadeForItsOwner)
{
    CUmask umask(022);
    zux2test::CTempHome home;
    ASSERT_TRUE(QDir().mkpath(AppPaths::userFolder("ops")));
    const QString path = AppPaths::databaseFile("ops");
    {
        CDBManager db;
        db.open(path.toUtf8().constData());
        ASSERT_TRUE(db.isOpen()) << qPrintable(db.openError());
        GROUP_DB_ITEM group;
        copyDBText(group.name, QStringLiteral("My Sites"));
        EXPECT_GE(db.insertGroup(&group), 0);
        // A journal made while a transaction runs takes the database's mode.
        db.beginTransaction();
        EXPECT_GE(db.insertGroup(&group), 0);
        const QString journal = path + "-journal";
        // Without PrivateFiles the umask would give 0644.
        EXPECT_EQ(0600, modeOf(journal));
        db.commitTransaction();
        db.close();
    }
    EXPECT_EQ(0600, modeOf(path));

    // One left open by an earlier run is tightened when it is opened again.
    setMode(path, 0644);
    CDBManager db;
    db.open(path.toUtf8().constData());
    ASSERT_TRUE(db.isOpen()) << qPrintable(db.openError());
    EXPECT_EQ(0600, modeOf(path));
    db.close();
}

} // namespace
