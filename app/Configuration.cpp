/*
 * Holds the program-wide settings record and checks the current user's rights against it. It moves
 * the record to and from two QSettings stores: the account store, with its options and the user
 * slots, and the per-user settings file. Loading the settings file also splits the report site
 * list into paired address and MAC lists. The mail password is plain only in memory: saving passes
 * it through SecretProtector, and loading accepts either that form or the older Base64 form.
 */
#include "app/Configuration.h"

#include "app/Base64.h"
#include "app/MessageBox.h"
#include "app/SecretProtector.h"
#include "app/Startup.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

CConfiguration g_Configuration;

namespace {

// Builds the key of one slot: slotKey("USER_PW", 3) gives "USER_PW3".
QString slotKey(const char* base, int n)
{
    return QString::fromLatin1(base) + QString::number(n);
}

} // namespace

CConfiguration::CConfiguration() : capturePath(desktopFolder())
{
    // Slot 0 starts named "admin" until loadAccounts runs; an absent USER0 key then leaves it
    // empty.
    userNames[0] = QStringLiteral("admin");
}

CConfiguration::~CConfiguration() = default;

QString CConfiguration::desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString CConfiguration::currentUserName() const
{
    // A slot outside 0..7 has no name, so an out-of-range currentUser yields an empty text instead
    // of reading past the array.
    return currentUser >= 0 && currentUser < AppLimits::kUserSlots ? userNames[currentUser]
                                                                   : QString();
}

bool CConfiguration::checkPermission(int mask, bool warn)
{
    // An out-of-range slot counts as having no rights, so only a mask of 0 passes.
    const int rights =
        currentUser >= 0 && currentUser < AppLimits::kUserSlots ? userRights[currentUser] : 0;
    // Every bit of mask must be held: mask RightConfig | RightPtz (192) fails for rights 128.
    if ((rights & mask) == mask)
        return true;
    if (!warn)
        return false;
    // Only the configuration right on its own, under auto-login, takes this path. The result is
    // false whichever button is pressed, and only the answer 0x400 clears autoLogin.
    if (autoLogin && mask == RightConfig) {
        const int answer = showMessageBox(
            2, QCoreApplication::translate("CConfiguration", "Warning"),
            QCoreApplication::translate(
                "CConfiguration",
                "Access is denied.\r\nAre you sure you want to disable auto-login?"));
        if (answer == 0x400)
            autoLogin = false;
        return false;
    }
    showMessageBox(1, QCoreApplication::translate("CConfiguration", "Warning"),
                   QCoreApplication::translate("CConfiguration", "Access is denied."));
    return false;
}

void CConfiguration::splitReportSiteList()
{
    reportSiteAddresses.clear();
    reportSiteMacs.clear();
    // KeepEmptyParts keeps positions, so the empty piece after a closing "|" is still counted.
    const QStringList pieces = reportSiteList.split('|', Qt::KeepEmptyParts);
    // The piece after the last "|" is never read. "a/M|b|" gives three pieces, of which two are
    // read, yielding addresses a and b with MACs "M" and empty. An empty list gives one piece, so
    // both lists stay empty.
    for (int i = 0; i + 1 < pieces.size(); ++i) {
        const QStringList halves = pieces[i].split('/', Qt::KeepEmptyParts);
        // A piece without "/" has no MAC: both lists keep their pairing with an empty MAC.
        reportSiteAddresses.append(halves.value(0));
        reportSiteMacs.append(halves.value(1));
    }
}

void CConfiguration::loadAccounts(QSettings& acc)
{
    useUser = acc.value("USE_USER", 1).toInt();
    autoLogin = acc.value("AUTO_LOGIN", false).toBool();
    rememberMe = acc.value("REMEMBER_ME", false).toBool();

    currentUser = Startup::lastUserSlot(acc);

    // Every slot is overwritten; absent keys give an empty name, an empty stored password and no
    // rights.
    for (int i = 0; i < AppLimits::kUserSlots; ++i) {
        userNames[i] = acc.value(slotKey("USER", i), QString()).toString();
        userPasswords[i] = acc.value(slotKey("USER_PW", i), QString()).toString();
        userRights[i] = acc.value(slotKey("USER_PERM", i), 0).toInt();
    }
}

// Writes the options and slots only; LAST_USER and FIRST_LOGIN are not touched here.
void CConfiguration::saveAccounts(QSettings& acc) const
{
    acc.setValue("AUTO_LOGIN", autoLogin);
    acc.setValue("REMEMBER_ME", rememberMe);
    acc.setValue("USE_USER", useUser);
    // Stored passwords go back as they were loaded, hashed or older form alike.
    for (int i = 0; i < AppLimits::kUserSlots; ++i) {
        acc.setValue(slotKey("USER", i), userNames[i]);
        acc.setValue(slotKey("USER_PW", i), userPasswords[i]);
        acc.setValue(slotKey("USER_PERM", i), userRights[i]);
    }
}

// alarmBuzzer, alarmPopup and alarmPopupSeconds are neither read nor written by these functions,
// so they keep their in-memory values.
void CConfiguration::loadUserSettings(QSettings& s)
{
    // An absent or empty CAPTUREPATH falls back to the desktop folder.
    capturePath = s.value("CAPTUREPATH", QString()).toString();
    if (capturePath.isEmpty())
        capturePath = desktopFolder();
    aspectMode = s.value("STRETCH", 1).toInt();
    eventStorePeriod = s.value("EVENTSTOREPERIODE", 3).toInt();
    screenStart = s.value("SCREENSTART", 0).toInt();
    screenFocus = 0; // the focus always starts at the first cell
    screenMode = s.value("SCREENMODE", 16).toInt();
    multiSites = s.value("MULTISITES", false).toBool();
    sequenceInterval = s.value("SEQUENCE_INTERVAL", 10).toInt();
    reconnect = s.value("ENABLE_RECONNECT", false).toBool();
    reconnectInterval = s.value("RECONNECT_INTERVAL", 10).toInt();
    refreshLiveEvent = s.value("REFRESH_LIVEEVENT", false).toBool();
    refreshStatus = s.value("REFRESH_STATUS", false).toBool();
    refreshCamInfo = s.value("REFRESH_CAMINFO", false).toBool();
    refreshSystem = s.value("REFRESH_SYSTEM", false).toBool();
    useDirect2D = s.value("USEDX", true).toBool();
    showSpeedTx = s.value("SHOWSPEEDTX", false).toBool();
    // The list must be read before splitReportSiteList, which works from this member.
    reportSiteList = s.value("REPORT_SITE_LIST", QString()).toString();
    splitReportSiteList();
    reportSendMail = s.value("REPORT_SENDMAIL", false).toBool();
    reportInterval = s.value("REPORT_INTERVAL", 60).toInt();
    reportInformation = s.value("REPORT_INFORMATION", false).toBool();
    reportSystem = s.value("REPORT_SYSTEM", false).toBool();
    mailServer = s.value("REPORT_SERVER", QString()).toString();
    mailPort = s.value("REPORT_PORT", 25).toInt();
    mailPublicProvider = s.value("REPORT_GMAIL", false).toBool();
    mailUser = s.value("REPORT_USERID", QString()).toString();
    // Read through readMailPassword, so both the protected and the older Base64 form load.
    mailPassword = readMailPassword(s.value("REPORT_USERPW", QString()).toString());
    mailAuthentication = s.value("REPORT_AUTHEN", 0).toInt();
    mailTls = s.value("REPORT_SSL", false).toBool();
    mailToName = s.value("REPORT_TONAME", QString()).toString();
    mailToAddress = s.value("REPORT_TOADD", QString()).toString();
    osd = s.value("OSD", 63).toInt();
    fontColor = s.value("FONTCOLOR", 1).toInt();
    screenSaver = s.value("SCREENSAVERON", false).toBool();
    autoShutdown = s.value("ENABLEAUTOSHUTDOWN", false).toBool();
    autoShutdownMinutes = s.value("AUTOSHUTDOWNMIN", 60).toInt();
    streamNumber = s.value("STREAMNUM", 0).toInt();
    layout = s.value("LAYOUT", 0).toInt();
    backgroundStreamingLimit = s.value("BSL", false).toBool();
    autoConnection = s.value("AUTOCONNECTION", false).toBool();
    statusEventViewMax = s.value("STATUSEVENTVIEWMAX", 10000).toInt();
    showBps = s.value("SHOWBPS", false).toBool();
    useNotification = s.value("USENOTIFICATION", false).toBool();
    logToFile = s.value("ZUX2LOGGING", true).toBool();
}

void CConfiguration::saveUserSettings(QSettings& s) const
{
    s.setValue("CAPTUREPATH", capturePath);
    s.setValue("STRETCH", aspectMode);
    s.setValue("EVENTSTOREPERIODE", eventStorePeriod);
    s.setValue("SCREENSTART", screenStart);
    s.setValue("SCREENFOCUS", screenFocus);
    s.setValue("SCREENMODE", screenMode);
    s.setValue("MULTISITES", multiSites);
    s.setValue("SEQUENCE_INTERVAL", sequenceInterval);
    s.setValue("ENABLE_RECONNECT", reconnect);
    s.setValue("RECONNECT_INTERVAL", reconnectInterval);
    s.setValue("REFRESH_LIVEEVENT", refreshLiveEvent);
    s.setValue("REFRESH_STATUS", refreshStatus);
    s.setValue("REFRESH_CAMINFO", refreshCamInfo);
    s.setValue("REFRESH_SYSTEM", refreshSystem);
    s.setValue("USEDX", useDirect2D);
    s.setValue("SHOWSPEEDTX", showSpeedTx);
    s.setValue("REPORT_SITE_LIST", reportSiteList);
    s.setValue("REPORT_SENDMAIL", reportSendMail);
    s.setValue("REPORT_INTERVAL", reportInterval);
    s.setValue("REPORT_INFORMATION", reportInformation);
    s.setValue("REPORT_SYSTEM", reportSystem);
    s.setValue("REPORT_SERVER", mailServer);
    s.setValue("REPORT_PORT", mailPort);
    s.setValue("REPORT_GMAIL", mailPublicProvider);
    s.setValue("REPORT_USERID", mailUser);
    // An empty password is written as an empty value. A non-empty one whose protected form comes
    // back empty skips the write below, so the file keeps whatever REPORT_USERPW it held before.
    const QString storedPassword = storedMailPassword(mailPassword);
    // When the key cannot be had the password is not written at all, never in the clear.
    if (!storedPassword.isEmpty() || mailPassword.isEmpty())
        s.setValue("REPORT_USERPW", storedPassword);
    s.setValue("REPORT_AUTHEN", mailAuthentication);
    s.setValue("REPORT_SSL", mailTls);
    s.setValue("REPORT_TONAME", mailToName);
    s.setValue("REPORT_TOADD", mailToAddress);
    s.setValue("OSD", osd);
    s.setValue("FONTCOLOR", fontColor);
    s.setValue("SCREENSAVERON", screenSaver);
    s.setValue("ENABLEAUTOSHUTDOWN", autoShutdown);
    s.setValue("AUTOSHUTDOWNMIN", autoShutdownMinutes);
    s.setValue("STREAMNUM", streamNumber);
    s.setValue("LAYOUT", layout);
    s.setValue("BSL", backgroundStreamingLimit);
    s.setValue("AUTOCONNECTION", autoConnection);
    s.setValue("STATUSEVENTVIEWMAX", statusEventViewMax);
    s.setValue("SHOWBPS", showBps);
    s.setValue("USENOTIFICATION", useNotification);
    s.setValue("ZUX2LOGGING", logToFile);
}

QString CConfiguration::storedMailPassword(const QString& plain)
{
    // An empty password maps to an empty stored value without calling SecretProtector.
    if (plain.isEmpty())
        return QString();
    return SecretProtector::protect(plain);
}

QString CConfiguration::readMailPassword(const QString& stored)
{
    if (SecretProtector::isProtected(stored)) {
        QString plain;
        SecretProtector::unprotect(stored, &plain);
        return plain;
    }
    // The older form is decoded into 50 bytes, cut at the first zero byte, so a longer password
    // keeps only its first 49 bytes.
    char plain[AppLimits::kMailPasswordBytes + 1];
    decodeBase64(stored.toLatin1().constData(), plain, sizeof plain);
    return QString::fromUtf8(plain);
}
