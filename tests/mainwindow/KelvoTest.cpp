/*
 * Builds the Kelvo main window in a temporary home with account and per-user settings files
 * written by hand, then checks what start-up loads, creates or refuses and what closing writes
 * back. Each test resets the global g_Configuration before building a window, and closes
 * g_DBManager wherever a later start in the same test must open the database again. CModalAnswer
 * collects the titles and texts of message boxes, so the error and warning paths can be checked
 * afterwards, including how many boxes appeared.
 */
#include "support/EventLoopWait.h"
#include "KelvoProbe.h"
#include "app/AccountPassword.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/Configuration.h"
#include "app/ModalBoxes.h"
#include "app/SecretProtector.h"
#include "app/storage/DBManager.h"
#include "media/IScreenManager.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;

// Whole file contents, or empty when the file cannot be opened, so comparing to a snapshot also
// catches a file that was removed.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Kelvo, LoadsTheLoggedInUsersSettingsAndCreatesTheFolders)
{
    zux2test::CTempHome home;
    const QString stored = hashAccountPassword("pw");
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("FIRST_LOGIN", false);
        // LAST_USER is stored Base64-encoded; "1" selects USER1 "bob", whose USER_PERM1 of 5 must
        // appear as userRights[1].
        acc.setValue("LAST_USER", encodeBase64("1"));
        acc.setValue("USE_USER", 3);
        acc.setValue("USER0", "admin");
        acc.setValue("USER1", "bob");
        acc.setValue("USER_PW1", stored);
        acc.setValue("USER_PERM1", 5);
        QSettings bob(AppPaths::userSettingsFile("bob"), QSettings::IniFormat);
        bob.setValue("SCREENMODE", 4);
        bob.setValue("USEDX", false); // offscreen has no accelerated renderer
        bob.setValue("REPORT_USERPW", encodeBase64("mailpw")); // older form
        QSettings admin(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
        admin.setValue("SCREENMODE", 9);
    }
    // Resetting the global keeps values from an earlier test out of this start.
    g_Configuration = CConfiguration();
    {
        Kelvo w;
        EXPECT_EQ(w.parent(), nullptr);
        EXPECT_FALSE(w.isVisible()) << "built, not shown";
        EXPECT_EQ(g_Configuration.currentUser, 1);
        EXPECT_EQ(g_Configuration.currentUserName(), "bob");
        EXPECT_EQ(g_Configuration.screenMode, 4);
        // No OSD value was written for bob, so 63 comes from the configuration itself and is
        // stored back on close (checked below).
        EXPECT_EQ(g_Configuration.osd, 63);
        EXPECT_EQ(g_Configuration.mailPassword, "mailpw");
        EXPECT_EQ(g_Configuration.userRights[1], 5);
        for (const QString& f : {AppPaths::userFolder("bob"), AppPaths::dumpFolder(),
                                 AppPaths::emapFolder(), AppPaths::logFolder()})
            EXPECT_TRUE(QDir(f).exists()) << f.toStdString();

        // Closing stores the live frame's layout.
        CDisplayFrame* live = KelvoProbe(w).frames().value(0);
        ASSERT_NE(live, nullptr);
        ASSERT_NE(live->screenManager(), nullptr);
        // Changed after the load, so the 25 and 3 read back from bob's file can only have been
        // written by the close.
        live->screenManager()->SetScreenMode(25);
        live->screenManager()->SetFocus(3);
        w.show();
        EXPECT_TRUE(w.close());
    }
    QSettings bob(AppPaths::userSettingsFile("bob"), QSettings::IniFormat);
    EXPECT_EQ(bob.value("SCREENMODE").toInt(), 25);
    EXPECT_EQ(bob.value("SCREENFOCUS").toInt(), 3);
    EXPECT_TRUE(SecretProtector::isProtected(bob.value("REPORT_USERPW").toString()))
        << "the older form is re-stored protected";
    EXPECT_EQ(bob.value("OSD").toInt(), 63);
    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    // The account entries must come back exactly as written: the hash unchanged, USE_USER still 3,
    // USER1 still "bob".
    EXPECT_EQ(acc.value("USER_PW1").toString(), stored);
    EXPECT_EQ(acc.value("USE_USER").toInt(), 3);
    EXPECT_EQ(acc.value("USER1").toString(), "bob");
    QSettings admin(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    EXPECT_EQ(admin.value("SCREENMODE").toInt(), 9) << "another user's file is left alone";
}

TEST(Kelvo, AUserNameThatIsNoFolderNameIsNotUsedAsAPath)
{
    zux2test::CTempHome home;
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("LAST_USER", encodeBase64("0"));
        // A user name with a parent step must not become a folder path; the checks below look for
        // "escape" both in the home and next to the data folder.
        acc.setValue("USER0", "../escape");
    }
    g_Configuration = CConfiguration();
    {
        CModalAnswer answer; // without settings the accelerated renderer is asked for and refused
        Kelvo w;
        w.close();
    }
    EXPECT_FALSE(QFile::exists(home.path() + "/escape"));
    EXPECT_FALSE(QFile::exists(home.dataPath() + "/../escape/config.ini"));
    EXPECT_TRUE(QDir(AppPaths::logFolder()).exists());
}

TEST(Kelvo, FirstStartOpensTheDatabaseAndSeedsOneGroup)
{
    zux2test::CTempHome home;
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("USER0", "admin");
        QSettings admin(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
        admin.setValue("USEDX", false); // offscreen has no accelerated renderer
    }
    // Two starts on the same home: the second must open the existing database and must not add a
    // second group.
    for (int start = 0; start < 2; ++start) {
        g_Configuration = CConfiguration();
        Kelvo w;
        EXPECT_TRUE(g_DBManager.isOpen());
        w.close();
        // Closed so the next start, and then sqlite3, work on the file from scratch.
        g_DBManager.close();
    }
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    QByteArray out;
    // The stored group is read with the sqlite3 program itself, apart from the program's own
    // database code.
    ASSERT_EQ(zux2test::runProgram("sqlite3",
                                   {AppPaths::userFolder("admin") + "/zux2.db",
                                    "select name, parent_group_id, seq from groups;"},
                                   &out),
              0);
    EXPECT_EQ(out.trimmed(), "My Sites|0|-1") << "exactly one group, made by the first start";
}

TEST(Kelvo, ADatabaseThatCannotBeOpenedIsToldOnceAndTheProgramCloses)
{
    zux2test::CTempHome home;
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("USER0", "admin");
        QSettings admin(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
        admin.setValue("USEDX", false); // offscreen has no accelerated renderer
    }
    const QString db = AppPaths::userFolder("admin") + "/zux2.db";
    ASSERT_TRUE(QDir().mkpath(AppPaths::userFolder("admin")));
    {
        QFile junk(db);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // 4096 bytes of 'z' form a file that SQLite rejects as not a database.
        junk.write(QByteArray(4096, 'z'));
    }
    const QByteArray before = fileBytes(db);
    g_Configuration = CConfiguration();
    CModalAnswer answer;
    {
        Kelvo w;
        w.show();
        ASSERT_TRUE(runEventsUntil([&] { return !answer.titles.isEmpty() && !w.isVisible(); }));
        // Events keep running a little longer after the first box, so the single-entry check below
        // also shows that no second box followed.
        runEventsFor(200);
        EXPECT_FALSE(g_DBManager.isOpen());
    }
    ASSERT_EQ(answer.titles, QStringList{"Error"});
    EXPECT_TRUE(answer.texts[0].contains(db)) << answer.texts[0].toStdString();
    EXPECT_TRUE(answer.texts[0].contains("file is not a database"))
        << answer.texts[0].toStdString();
    // The unreadable file must be left byte for byte as it was.
    EXPECT_EQ(fileBytes(db), before) << "the file was changed";
}

TEST(Kelvo, ADamagedKeyIsKeptAsideAndToldOnceAndTheDataStays)
{
    zux2test::CTempHome home;
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("USER0", "admin");
        QSettings admin(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
        admin.setValue("USEDX", false); // offscreen has no accelerated renderer
    }
    g_Configuration = CConfiguration();
    {
        // The first start creates the key file and the first group that the damaged start must
        // still find.
        Kelvo first; // makes the key and the first group
        first.close();
        g_DBManager.close();
    }
    const QString key = SecretProtector::keyFile();
    {
        QFile damaged(key);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        // Five bytes stand in for a damaged key; the start must move them aside and make a new
        // key.
        damaged.write("short");
    }
    // Clears the stored key path, so the next start reads the key file again.
    SecretProtector::setKeyFile(QString()); // the next start reads the key again
    g_Configuration = CConfiguration();
    CModalAnswer answer;
    {
        Kelvo w;
        w.show();
        // Only the warning box is awaited, and the window stays visible, since a damaged key does
        // not stop the program.
        ASSERT_TRUE(runEventsUntil([&] { return !answer.titles.isEmpty(); }));
        runEventsFor(200);
        EXPECT_TRUE(w.isVisible()) << "the program goes on with its database";
        QVector<GROUP_DB_ITEM*> groups;
        g_DBManager.selectGroups(groups);
        ASSERT_EQ(groups.size(), 1);
        EXPECT_STREQ(groups[0]->name, "My Sites");
        CDBManager::deleteGroupList(groups);
        w.close();
        g_DBManager.close();
    }
    ASSERT_EQ(answer.titles, QStringList{"Warning"});
    EXPECT_TRUE(answer.texts[0].contains(key + ".damaged")) << answer.texts[0].toStdString();
    EXPECT_EQ(fileBytes(key + ".damaged"), "short");
    // The new key file is 32 bytes, while the damaged 5 bytes survive under the .damaged name.
    EXPECT_EQ(fileBytes(key).size(), 32);
}
