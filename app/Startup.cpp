#include "app/Startup.h"

#include "app/AppLimits.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/Configuration.h"
#include "app/DlgSplash.h"
#include "app/LogHandler.h"
#include "app/PrivateFiles.h"
#include "app/SelfDump.h"
#include "app/StyleSheet.h"

#include <QSettings>

#include <memory>

namespace Startup {

bool loggingEnabled()
{
    QSettings startup(AppPaths::userSettingsFile(g_Configuration.userNames[0]),
                      QSettings::IniFormat);
    return startup.value("ZUX2LOGGING", true).toBool();
}

int lastUserSlot(QSettings& accounts)
{
    char slot[128];
    decodeBase64(accounts.value("LAST_USER", "0").toString().toLatin1().constData(), slot,
                 sizeof slot);
    bool ok = false;
    const int n = QString::fromLatin1(slot).toInt(&ok);
    return ok && n >= 0 && n < AppLimits::kUserSlots ? n : 0;
}

bool autoLoginAllowed(QSettings& accounts)
{
    if (!accounts.value("AUTO_LOGIN", false).toBool() ||
        accounts.value("FIRST_LOGIN", true).toBool())
        return false;
    const int slot = lastUserSlot(accounts);
    if (!(accounts.value("USE_USER", 1).toInt() & (1 << slot)))
        return false;
    const QString name = accounts.value("USER" + QString::number(slot), QString()).toString();
    return AppPaths::checkUserName(name).isEmpty();
}

void installLogging()
{
    // Only the start-up settings file decides about the log file; the logged-in user's own file
    // does not matter here.
    if (loggingEnabled())
        LogHandler::install();
}

bool login(const QStringList& style)
{
    auto splash = std::make_unique<CDlgSplash>(
        nullptr, Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                     Qt::WindowCloseButtonHint);
    splash->setStyleSheet(StyleSheet::piece(style, 1));

    QSettings accounts(AppPaths::accountFile(), QSettings::IniFormat);
    // An earlier run may have left the secrets readable by others.
    QStringList users;
    for (int i = 0; i < AppLimits::kUserSlots; ++i)
        users << accounts.value("USER" + QString::number(i), QString()).toString();
    PrivateFiles::tightenDataFolder(users);

    // Armed for the rest of the process; the object itself is not needed afterwards.
    CSelfDump selfDump(AppPaths::dumpFolder());

    QString names[AppLimits::kUserSlots];
    QString passwords[AppLimits::kUserSlots];
    splash->fillFromStore(&accounts, names, passwords);

    if (autoLoginAllowed(accounts)) {
        PrivateFiles::makeAccountStore(accounts.fileName());
        accounts.setValue("LAST_USER", accounts.value("LAST_USER", "0"));
    } else if (splash->exec() != QDialog::Accepted) {
        return false;
    }
    splash.reset();
    accounts.sync(); // the main window reads the store through its own settings object
    return true;
}

} // namespace Startup
