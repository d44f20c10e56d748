#pragma once

#include "app/AppLimits.h"

#include <QString>
#include <QStringList>

class QSettings;

// The program's settings record: users and rights, the current user, screen and connection
// options, the e-mail report and the display options. One process-wide instance
// (g_Configuration) lives from before main to after it. It has no lock: it is changed only on the
// GUI thread, and the worker objects given a pointer to it only read it.
class CConfiguration
{
public:
    // Rights bits of a user slot.
    enum Right {
        RightSite = 1,
        RightFavorite = 2,
        RightPlayback = 4,
        RightStatusView = 8,
        RightSystemView = 16,
        RightEventView = 32,
        RightPtz = 64,
        RightConfig = 128,
        RightSetupMenu = 256,
        RightUpdate = 512,
    };

    CConfiguration();
    virtual ~CConfiguration();

    // True when the current slot's rights hold every bit of mask. Otherwise, with warn, tells the
    // user "Access is denied." (for the configuration right under automatic login it offers to
    // turn automatic login off instead).
    bool checkPermission(int mask, bool warn);

    // Rebuilds reportSiteAddresses and reportSiteMacs from reportSiteList
    // ("address/MAC|address/MAC|").
    void splitReportSiteList();

    // The user name of the current slot.
    QString currentUserName() const;

    // The account store (acc.ini): options, the current slot from "LAST_USER" and the 8 slots.
    void loadAccounts(QSettings& accounts);
    void saveAccounts(QSettings& accounts) const;

    // The per-user settings file (config.ini): every option with its default for an absent key.
    void loadUserSettings(QSettings& settings);
    void saveUserSettings(QSettings& settings) const;

    // The stored form of the mail password: protected; an older Base64 value is still read.
    static QString storedMailPassword(const QString& plain);
    static QString readMailPassword(const QString& stored);

    static QString desktopFolder();

    QString capturePath;
    int aspectMode = 1;
    int eventStorePeriod = 3;
    int screenStart = 0;
    int screenFocus = 0;
    int screenMode = 16;
    bool multiSites = false;
    int sequenceInterval = 10;
    bool reconnect = false;
    int reconnectInterval = 10;
    bool refreshLiveEvent = false;
    bool refreshStatus = false;
    bool refreshCamInfo = false;
    bool refreshSystem = false;
    bool useDirect2D = true;
    QString userNames[AppLimits::kUserSlots];
    QString userPasswords[AppLimits::kUserSlots]; // stored forms, carried unchanged
    int userRights[AppLimits::kUserSlots] = {};
    bool autoLogin = false;
    bool rememberMe = false;
    int currentUser = 0;
    int useUser = 1; // bit n: slot n may log in
    bool showSpeedTx = false;
    QString reportSiteList;
    bool reportSendMail = false;
    int reportInterval = 60;
    bool reportInformation = false;
    bool reportSystem = false;
    QString mailServer;
    int mailPort = 25;
    bool mailPublicProvider = false;
    QString mailUser;
    QString mailPassword; // plain in memory only
    int mailAuthentication = 0;
    bool mailTls = false;
    QString mailToName;
    QString mailToAddress;
    QStringList reportSiteAddresses;
    QStringList reportSiteMacs;
    bool alarmBuzzer = false;
    int alarmPopupSeconds = 3;
    bool alarmPopup = false;
    int osd = 31;
    int fontColor = 1;
    bool screenSaver = false;
    bool autoShutdown = false;
    int autoShutdownMinutes = 60;
    int streamNumber = 0;
    int layout = 0;
    bool backgroundStreamingLimit = false;
    bool autoConnection = false;
    int statusEventViewMax = 10000;
    bool showBps = false;
    bool useNotification = false;
    bool logToFile = true;
};

extern CConfiguration g_Configuration;
