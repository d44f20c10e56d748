/*
 * Exercises CConfiguration's settings round trips. keyTable lists each per-user key with the value
 * a load gives when the key is absent, a value to store, and the field that value fills. The
 * empty-file, stored-file and save tests all walk that one table. Further tests cover the
 * protected mail password and its older Base64 form, the account file, the permission check with
 * its modal warnings, and the splitting of the report site list. Each file-based test works inside
 * a fresh temporary home.
 */
#include "app/Configuration.h"
#include "app/Base64.h"
#include "app/ModalBoxes.h"
#include "app/SecretProtector.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSettings>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Getter = std::function<QVariant(const CConfiguration&)>;

// Key, the value the load gives for an absent key, a value to store, and the field it lands in.
struct SKeyCase
{
    // The key name exactly as written to the ini file.
    const char* key;
    QVariant absent;
    QVariant stored;
    // Reads the field back as a QVariant, so one table can hold int, bool and string fields alike.
    Getter get;
};

// Builds a Getter lambda that copies the named member of a CConfiguration into a QVariant.
#define FIELD(f) [](const CConfiguration& c) { return QVariant(c.f); }

// In every row the stored value differs from the absent one, for example 30 against 3 for
// EVENTSTOREPERIODE. A load that ignored the file therefore cannot pass the stored-value checks.
std::vector<SKeyCase> keyTable()
{
    return {
        {"CAPTUREPATH", CConfiguration::desktopFolder(), "/srv/captures", FIELD(capturePath)},
        {"STRETCH", 1, 0, FIELD(aspectMode)},
        {"EVENTSTOREPERIODE", 3, 30, FIELD(eventStorePeriod)},
        {"SCREENSTART", 0, 16, FIELD(screenStart)},
        {"SCREENMODE", 16, 36, FIELD(screenMode)},
        {"MULTISITES", false, true, FIELD(multiSites)},
        {"SEQUENCE_INTERVAL", 10, 25, FIELD(sequenceInterval)},
        {"ENABLE_RECONNECT", false, true, FIELD(reconnect)},
        {"RECONNECT_INTERVAL", 10, 40, FIELD(reconnectInterval)},
        {"REFRESH_LIVEEVENT", false, true, FIELD(refreshLiveEvent)},
        {"REFRESH_STATUS", false, true, FIELD(refreshStatus)},
        {"REFRESH_CAMINFO", false, true, FIELD(refreshCamInfo)},
        {"REFRESH_SYSTEM", false, true, FIELD(refreshSystem)},
        {"USEDX", true, false, FIELD(useDirect2D)},
        {"SHOWSPEEDTX", false, true, FIELD(showSpeedTx)},
        {"REPORT_SITE_LIST", "", "10.0.0.1/00:11|", FIELD(reportSiteList)},
        {"REPORT_SENDMAIL", false, true, FIELD(reportSendMail)},
        {"REPORT_INTERVAL", 60, 15, FIELD(reportInterval)},
        {"REPORT_INFORMATION", false, true, FIELD(reportInformation)},
        {"REPORT_SYSTEM", false, true, FIELD(reportSystem)},
        {"REPORT_SERVER", "", "smtp.example.net", FIELD(mailServer)},
        {"REPORT_PORT", 25, 587, FIELD(mailPort)},
        {"REPORT_GMAIL", false, true, FIELD(mailPublicProvider)},
        {"REPORT_USERID", "", "mailer", FIELD(mailUser)},
        {"REPORT_AUTHEN", 0, 2, FIELD(mailAuthentication)},
        {"REPORT_SSL", false, true, FIELD(mailTls)},
        {"REPORT_TONAME", "", QString::fromUtf8("Zoë"), FIELD(mailToName)},
        {"REPORT_TOADD", "", "ops@example.net", FIELD(mailToAddress)},
        {"OSD", 63, 7, FIELD(osd)},
        {"FONTCOLOR", 1, 4, FIELD(fontColor)},
        {"SCREENSAVERON", false, true, FIELD(screenSaver)},
        {"ENABLEAUTOSHUTDOWN", false, true, FIELD(autoShutdown)},
        {"AUTOSHUTDOWNMIN", 60, 5, FIELD(autoShutdownMinutes)},
        {"STREAMNUM", 0, 1, FIELD(streamNumber)},
        {"LAYOUT", 0, 2, FIELD(layout)},
        {"BSL", false, true, FIELD(backgroundStreamingLimit)},
        {"AUTOCONNECTION", false, true, FIELD(autoConnection)},
        {"STATUSEVENTVIEWMAX", 10000, 500, FIELD(statusEventViewMax)},
        {"SHOWBPS", false, true, FIELD(showBps)},
        {"USENOTIFICATION", false, true, FIELD(useNotification)},
        {"ZUX2LOGGING", true, false, FIELD(logToFile)},
    };
}

// Values read back from an ini file arrive as strings. Comparing text lets "30" match 30 and
// "true" match true.
bool same(const QVariant& a, const QVariant& b)
{
    return a.toString() == b.toString();
}

} // namespace

TEST(Configuration, ConstructorValues)
{
    const CConfiguration c;
    EXPECT_EQ(c.userNames[0], "admin");
    EXPECT_EQ(c.currentUser, 0);
    EXPECT_EQ(c.useUser, 1);
    EXPECT_EQ(c.osd, 31) << "the constructor's value differs from the absent-key value";
    EXPECT_EQ(c.alarmPopupSeconds, 3);
    EXPECT_TRUE(c.logToFile);
}

TEST(Configuration, AbsentKeysGiveTheirDefaultsAndStoredKeysLoad)
{
    zux2test::CTempHome home;
    const QString path = home.path() + "/config.ini";
    {
        QSettings empty(path, QSettings::IniFormat);
        CConfiguration c;
        c.osd = 1; // must be replaced
        // Loading an empty file must overwrite every field with its absent value, so the osd of 1
        // set above becomes 63.
        c.loadUserSettings(empty);
        for (const SKeyCase& k : keyTable())
            EXPECT_TRUE(same(k.get(c), k.absent))
                << k.key << ": " << k.get(c).toString().toStdString();
    }
    {
        // The block ends before the next QSettings opens the same file, so these writes are
        // flushed to disk before they are read.
        QSettings s(path, QSettings::IniFormat);
        for (const SKeyCase& k : keyTable())
            s.setValue(k.key, k.stored);
        s.setValue("SCREENFOCUS", 9); // written at close, never read back
    }
    QSettings s(path, QSettings::IniFormat);
    CConfiguration c;
    // Starting at 5 shows that the load sets screenFocus to 0, even though the file holds 9.
    c.screenFocus = 5;
    c.loadUserSettings(s);
    for (const SKeyCase& k : keyTable())
        EXPECT_TRUE(same(k.get(c), k.stored)) << k.key;
    EXPECT_EQ(c.screenFocus, 0);
}

TEST(Configuration, EmptyCapturePathMeansTheDesktop)
{
    zux2test::CTempHome home;
    QSettings s(home.path() + "/config.ini", QSettings::IniFormat);
    s.setValue("CAPTUREPATH", "");
    CConfiguration c;
    c.loadUserSettings(s);
    EXPECT_EQ(c.capturePath, CConfiguration::desktopFolder());
    EXPECT_FALSE(c.capturePath.isEmpty());
}

TEST(Configuration, SaveWritesEveryKeyAndTheLoadReadsItBack)
{
    zux2test::CTempHome home;
    const QString path = home.path() + "/config.ini";
    CConfiguration out;
    {
        QSettings s(path, QSettings::IniFormat);
        for (const SKeyCase& k : keyTable())
            s.setValue(k.key, k.stored);
        // Loading the full file gives `out` every stored value. The file is then removed, so
        // anything read at the end can only have come from saveUserSettings.
        out.loadUserSettings(s);
    }
    QFile::remove(path);
    out.screenFocus = 7;
    {
        QSettings s(path, QSettings::IniFormat);
        out.saveUserSettings(s);
    }
    QSettings s(path, QSettings::IniFormat);
    for (const SKeyCase& k : keyTable())
        EXPECT_TRUE(same(s.value(k.key), k.stored)) << k.key;
    // The save writes SCREENFOCUS, although the load never reads it.
    EXPECT_EQ(s.value("SCREENFOCUS").toInt(), 7);
    // The mail password key is written as well, although keyTable has no row for it.
    EXPECT_TRUE(s.contains("REPORT_USERPW"));
}

TEST(Configuration, MailPasswordIsStoredProtected)
{
    zux2test::CTempHome home;
    const QString path = home.path() + "/config.ini";
    const QString plain = QString::fromUtf8("smtp-pässwort!");
    {
        CConfiguration c;
        c.mailPassword = plain;
        QSettings s(path, QSettings::IniFormat);
        c.saveUserSettings(s);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Neither the plain UTF-8 bytes nor the older Base64 form of the password may appear anywhere
    // in the file.
    EXPECT_FALSE(bytes.contains(plain.toUtf8()));
    EXPECT_FALSE(bytes.contains(encodeBase64(plain).toLatin1()));
    QSettings s(path, QSettings::IniFormat);
    // The value on disk is in the protected form, and loading turns it back into the plain text.
    EXPECT_TRUE(SecretProtector::isProtected(s.value("REPORT_USERPW").toString()));
    CConfiguration back;
    back.loadUserSettings(s);
    EXPECT_EQ(back.mailPassword, plain);
}

TEST(Configuration, StoredMailPasswordForms)
{
    zux2test::CTempHome home;
    struct Case
    {
        QString stored;
        QString plain;
    };
    // Sixty characters is more than the 49 bytes the older form keeps. The Base64 case therefore
    // reads back 49 'p', while the protected case reads back all 60.
    const QString long60(60, 'p');
    const Case cases[] = {
        {"", ""},
        {encodeBase64("secret"), "secret"},                   // the older form is still read
        {encodeBase64(long60), QString(49, 'p')},             // older form: at most 49 bytes
        {CConfiguration::storedMailPassword(long60), long60}, // protected form: whole
        {"ZXP1:garbage", ""},                                 // damaged: nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(CConfiguration::readMailPassword(c.stored), c.plain) << c.stored.toStdString();
    // An empty password is stored as an empty string. This matches the first case, where an empty
    // stored value reads back empty.
    EXPECT_EQ(CConfiguration::storedMailPassword(""), "");
}

TEST(Configuration, AccountsLoadAndSave)
{
    zux2test::CTempHome home;
    const QString path = home.path() + "/acc.ini";
    {
        QSettings acc(path, QSettings::IniFormat);
        // LAST_USER is stored Base64-encoded; the decoded "2" selects slot 2.
        acc.setValue("LAST_USER", encodeBase64("2"));
        acc.setValue("AUTO_LOGIN", true);
        acc.setValue("USER2", "carol");
        acc.setValue("USER_PW2", encodeBase64("older"));
        acc.setValue("USER_PERM2", 77);
    }
    CConfiguration c;
    {
        QSettings acc(path, QSettings::IniFormat);
        c.loadAccounts(acc);
    }
    EXPECT_EQ(c.currentUser, 2);
    EXPECT_EQ(c.currentUserName(), "carol");
    // The file has no USE_USER key, so the constructor's value of 1 stays.
    EXPECT_EQ(c.useUser, 1);
    EXPECT_TRUE(c.autoLogin);
    EXPECT_FALSE(c.rememberMe);
    EXPECT_EQ(c.userNames[0], "") << "the load replaces the constructor's admin";
    EXPECT_EQ(c.userRights[2], 77);

    // Changed so the check below shows that the save writes USE_USER from the field.
    c.useUser = 5;
    {
        QSettings acc(path, QSettings::IniFormat);
        c.saveAccounts(acc);
    }
    QSettings acc(path, QSettings::IniFormat);
    EXPECT_EQ(acc.value("USER_PW2").toString(), encodeBase64("older"))
        << "stored passwords go back as they were loaded";
    EXPECT_EQ(acc.value("USE_USER").toInt(), 5);
    EXPECT_EQ(acc.value("LAST_USER").toString(), encodeBase64("2")) << "not written by the save";
    // Permissions are written for all eight slots, including the ones the file never held.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(acc.contains(QString("USER_PERM%1").arg(i)));
}

TEST(Configuration, CheckPermission)
{
    struct Case
    {
        int rights;
        int mask;
        bool warn;
        bool autoLogin;
        QMessageBox::StandardButton answer;
        bool result;
        QString message; // empty: none shown
        bool autoLoginAfter;
    };
    const QString denied = "Access is denied.";
    const QString ask = "Access is denied.\r\nAre you sure you want to disable auto-login?";
    // 1019 is 1023 with bit 4 cleared. Mask 4 therefore fails, mask 1|8 passes, and mask 1|4 fails
    // because every bit in the mask must be set. Mask 128 asks the question only when auto-login
    // is on and a warning is wanted; answering Ok turns auto-login off, and No keeps it. Mask 64
    // gives the plain denial even with auto-login on.
    const Case cases[] = {
        {1023, 4, true, false, QMessageBox::Ok, true, "", false},
        {1019, 4, true, false, QMessageBox::Ok, false, denied, false},
        {1019, 4, false, false, QMessageBox::Ok, false, "", false},
        {1019, 1 | 8, true, false, QMessageBox::Ok, true, "", false},
        {1019, 1 | 4, true, false, QMessageBox::Ok, false, denied, false}, // every bit needed
        {0, 128, true, true, QMessageBox::No, false, ask, true},
        {0, 128, true, true, QMessageBox::Ok, false, ask, false},
        {0, 128, false, true, QMessageBox::Ok, false, "", true},
        {0, 64, true, true, QMessageBox::Ok, false, denied, true},
        {0, 128, true, false, QMessageBox::Ok, false, denied, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("rights %1 mask %2 warn %3 auto %4")
                         .arg(c.rights)
                         .arg(c.mask)
                         .arg(c.warn)
                         .arg(c.autoLogin)
                         .toStdString());
        CConfiguration conf;
        // The rights are taken from the current user's slot, so slot 2 is set as both the current
        // user and the holder of the rights.
        conf.currentUser = 2;
        conf.userRights[2] = c.rights;
        conf.autoLogin = c.autoLogin;
        // Records the text and title of each modal box shown while it lives, and answers each box
        // with the given button.
        CModalAnswer answer(c.answer);
        EXPECT_EQ(conf.checkPermission(c.mask, c.warn), c.result);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(answer.texts.isEmpty());
        } else {
            ASSERT_EQ(answer.texts.size(), 1);
            EXPECT_EQ(answer.texts[0], c.message);
            EXPECT_EQ(answer.titles[0], "Warning");
        }
        EXPECT_EQ(conf.autoLogin, c.autoLoginAfter);
    }
}

TEST(Configuration, SplitReportSiteList)
{
    struct Case
    {
        QString list;
        QStringList addresses;
        QStringList macs;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"10.0.0.1/00:11:22:33:44:55|", {"10.0.0.1"}, {"00:11:22:33:44:55"}},
        {"a/1|b/2|", {"a", "b"}, {"1", "2"}},
        {"a/1|b/2", {"a"}, {"1"}},                 // the last piece is never used
        {"nomac|b/2|", {"nomac", "b"}, {"", "2"}}, // a piece without "/" has an empty MAC
        {"|a/1|", {"", "a"}, {"", "1"}},
    };
    for (const Case& c : cases) {
        CConfiguration conf;
        // The stale entry must disappear, which shows that the split replaces the list instead of
        // appending to it.
        conf.reportSiteAddresses = QStringList{"stale"};
        conf.reportSiteList = c.list;
        conf.splitReportSiteList();
        EXPECT_EQ(conf.reportSiteAddresses, c.addresses) << c.list.toStdString();
        EXPECT_EQ(conf.reportSiteMacs, c.macs) << c.list.toStdString();
    }
}
