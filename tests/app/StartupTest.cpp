/*
 * Tests the Startup helpers that read start-up choices from INI files written with QSettings. Each
 * test creates a zux2test::CTempHome before writing any settings. The first test checks that
 * logging is decided only by the admin user's settings file and defaults to on when that file is
 * absent. The other two tests check how the LAST_USER value in the account file becomes a slot
 * number, and when automatic login is allowed.
 */
#include "app/Startup.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "support/TestSupport.h"

#include <QSettings>

#include <gtest/gtest.h>

TEST(Startup, OnlyTheStartupSettingsFileDecidesAboutLogging)
{
    zux2test::CTempHome home;
    // No settings file has been written yet, so loggingEnabled falls back to true.
    EXPECT_TRUE(Startup::loggingEnabled()) << "missing file: logging on";
    {
        QSettings other(AppPaths::userSettingsFile("bob"), QSettings::IniFormat);
        other.setValue("ZUX2LOGGING", false);
    }
    // A false value in another user's file does not turn logging off.
    EXPECT_TRUE(Startup::loggingEnabled());
    {
        QSettings admin(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
        admin.setValue("ZUX2LOGGING", false);
        QSettings other(AppPaths::userSettingsFile("bob"), QSettings::IniFormat);
        other.setValue("ZUX2LOGGING", true);
    }
    // The admin file's false value wins even though the other user's file now says true.
    EXPECT_FALSE(Startup::loggingEnabled());
}

TEST(Startup, LastUserSlot)
{
    struct Case
    {
        QVariant stored; // invalid: absent
        int slot;
    };
    // Only stored text that decodes to a slot from 0 to 7 is kept. Out-of-range, negative or
    // non-numeric text, text that is not base64 ("!!") and empty text all give slot 0; for example
    // "8" gives 0 while "7" gives 7.
    const Case cases[] = {{QVariant(), 0},
                          {encodeBase64("0"), 0},
                          {encodeBase64("3"), 3},
                          {encodeBase64("7"), 7},
                          {encodeBase64("8"), 0},
                          {encodeBase64("-1"), 0},
                          {encodeBase64("x"), 0},
                          {"!!", 0},
                          {"", 0}};
    for (const Case& c : cases) {
        zux2test::CTempHome home;
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        // An invalid QVariant means the key is never written, which is a different case from the
        // empty string at the end of the list.
        if (c.stored.isValid())
            acc.setValue("LAST_USER", c.stored);
        // The streamed text names the failing stored value in the test output.
        EXPECT_EQ(Startup::lastUserSlot(acc), c.slot) << c.stored.toString().toStdString();
    }
}

TEST(Startup, AutomaticLoginOnlyForAnEnabledValidLastUser)
{
    struct Case
    {
        const char* what;
        bool autoLogin;
        QVariant firstLogin;
        int useUser;
        QString lastUser;
        QString name;
        bool allowed;
    };
    // Each case changes one input from the first row. Automatic login needs AUTO_LOGIN set, a
    // FIRST_LOGIN key present and a usable name in the slot. The slot-disabled and slot-enabled
    // rows differ only in USE_USER, so that value decides whether the last user's slot may log in.
    const Case cases[] = {
        {"set", true, false, 1, "MA==", "admin", true},
        {"not set", false, false, 1, "MA==", "admin", false},
        {"no account yet", true, QVariant(), 1, "MA==", "admin", false},
        {"slot disabled", true, false, 1, "Mg==", "admin", false},
        {"slot enabled", true, false, 5, "Mg==", "admin", true},
        {"bad name", true, false, 1, "MA==", "../x", false},
        {"empty name", true, false, 1, "MA==", "", false},
    };
    for (const Case& c : cases) {
        zux2test::CTempHome home;
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("AUTO_LOGIN", c.autoLogin);
        if (c.firstLogin.isValid())
            acc.setValue("FIRST_LOGIN", c.firstLogin);
        acc.setValue("USE_USER", c.useUser);
        acc.setValue("LAST_USER", c.lastUser);
        // The name goes under USER followed by the slot that lastUserSlot returns, so it lands
        // where autoLoginAllowed will look for it.
        acc.setValue(QString("USER%1").arg(Startup::lastUserSlot(acc)), c.name);
        EXPECT_EQ(Startup::autoLoginAllowed(acc), c.allowed) << c.what;
    }
}
