#include "mainwindow/Kelvo.h"
#include "app/AccountPassword.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/Configuration.h"
#include "app/SecretProtector.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

TEST(Kelvo, LoadsTheLoggedInUsersSettingsAndCreatesTheFolders)
{
    zux2test::CTempHome home;
    const QString stored = hashAccountPassword("pw");
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("FIRST_LOGIN", false);
        acc.setValue("LAST_USER", encodeBase64("1"));
        acc.setValue("USE_USER", 3);
        acc.setValue("USER0", "admin");
        acc.setValue("USER1", "bob");
        acc.setValue("USER_PW1", stored);
        acc.setValue("USER_PERM1", 5);
        QSettings bob(AppPaths::userSettingsFile("bob"), QSettings::IniFormat);
        bob.setValue("SCREENMODE", 4);
        bob.setValue("REPORT_USERPW", encodeBase64("mailpw")); // older form
        QSettings admin(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
        admin.setValue("SCREENMODE", 9);
    }
    g_Configuration = CConfiguration();
    {
        Kelvo w;
        EXPECT_EQ(w.parent(), nullptr);
        EXPECT_FALSE(w.isVisible()) << "built, not shown";
        EXPECT_EQ(g_Configuration.currentUser, 1);
        EXPECT_EQ(g_Configuration.currentUserName(), "bob");
        EXPECT_EQ(g_Configuration.screenMode, 4);
        EXPECT_EQ(g_Configuration.osd, 63);
        EXPECT_EQ(g_Configuration.mailPassword, "mailpw");
        EXPECT_EQ(g_Configuration.userRights[1], 5);
        for (const QString& f : {AppPaths::userFolder("bob"), AppPaths::dumpFolder(),
                                 AppPaths::emapFolder(), AppPaths::logFolder()})
            EXPECT_TRUE(QDir(f).exists()) << f.toStdString();

        g_Configuration.screenMode = 25;
        g_Configuration.screenFocus = 3;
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
        acc.setValue("USER0", "../escape");
    }
    g_Configuration = CConfiguration();
    {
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
    }
    for (int start = 0; start < 2; ++start) {
        g_Configuration = CConfiguration();
        Kelvo w;
        EXPECT_TRUE(g_DBManager.isOpen());
        w.close();
        g_DBManager.close();
    }
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    QByteArray out;
    ASSERT_EQ(zux2test::runProgram("sqlite3",
                                   {AppPaths::userFolder("admin") + "/zux2.db",
                                    "select name, parent_group_id, seq from groups;"},
                                   &out),
              0);
    EXPECT_EQ(out.trimmed(), "My Sites|0|-1") << "exactly one group, made by the first start";
}
