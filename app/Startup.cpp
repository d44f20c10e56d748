#include "app/Startup.h"

#include "app/AppLimits.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/Configuration.h"

#include <QSettings>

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

} // namespace Startup
