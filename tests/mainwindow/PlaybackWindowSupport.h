#pragma once

// The account store and settings file of user "admin" for the playback window tests.

#include "app/AppPaths.h"
#include "app/Base64.h"

#include <QSettings>

namespace mainwindowtest {

inline void writePlaybackSettings(bool multiSites)
{
    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    acc.setValue("FIRST_LOGIN", false);
    acc.setValue("LAST_USER", encodeBase64("0"));
    acc.setValue("USER0", "admin");
    acc.setValue("USER_PERM0", 1023);
    QSettings user(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    user.setValue("USEDX", false); // offscreen has no accelerated renderer
    user.setValue("MULTISITES", multiSites);
}

} // namespace mainwindowtest
