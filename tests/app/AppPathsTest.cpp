/*
 * Checks that each path helper builds its folder or file under the temporary home folder, and that
 * checkUserName refuses names that could reach outside the data folder.
 */
#include "app/AppPaths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(AppPaths, FoldersLieBelowTheHomeFolder)
{
    // The temporary home must exist before any helper is called, because every expected path is
    // built from home.path().
    zux2test::CTempHome home;
    EXPECT_EQ(AppPaths::dataFolder(), home.path() + "/ZUX2");
    EXPECT_EQ(AppPaths::accountFile(), home.path() + "/ZUX2/acc.ini");
    EXPECT_EQ(AppPaths::userSettingsFile("admin"), home.path() + "/ZUX2/admin/config.ini");
    EXPECT_EQ(AppPaths::dumpFolder(), home.path() + "/ZUX2/dump");
    EXPECT_EQ(AppPaths::logFolder(), home.path() + "/ZUX2/log");
    EXPECT_EQ(AppPaths::emapFolder(), home.path() + "/ZUX2/emap");
}

TEST(AppPaths, UserNamesThatWouldLeaveTheDataFolderAreRefused)
{
    struct Case
    {
        QString name;
        bool ok;
    };
    // A dot inside a name is allowed, as in "a.b". A lone "." or "..", any name containing "..",
    // either kind of slash, and control characters such as newline, tab and 0x7f are refused.
    const Case cases[] = {
        {"admin", true},
        {QString::fromUtf8("Jürgen Ökan"), true},
        {"a.b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../etc", false},
        {"a/b", false},
        {"/root", false},
        {"a\\b", false},
        {"x..y", false},
        {QString("a") + QChar(0x0a) + "b", false},
        {QString("a") + QChar(0x7f), false},
        {QString("tab") + QChar(0x09), false},
    };
    // checkUserName gives an empty string for an accepted name, so isEmpty() must equal ok.
    for (const Case& c : cases)
        EXPECT_EQ(AppPaths::checkUserName(c.name).isEmpty(), c.ok) << c.name.toStdString();
}
