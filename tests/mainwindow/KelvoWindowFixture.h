#pragma once

// The main window built offscreen on a temporary home: its settings, its account and the lines
// it logs.

#include "support/EventLoopWait.h"
#include "KelvoProbe.h"
#include "support/MessageLog.h"

#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"

#include <QSettings>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mainwindowtest {

using zux2test::CMessageLog;

// An account store with one user "admin" in slot 0 and the given rights, and that user's
// settings file with the given keys.
inline void writeSettings(const QVariantMap& keys, int rights = 1023)
{
    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    acc.setValue("FIRST_LOGIN", false);
    acc.setValue("LAST_USER", encodeBase64("0"));
    acc.setValue("USER0", "admin");
    acc.setValue("USER_PERM0", rights);
    QSettings user(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    // Offscreen has no accelerated renderer; asking for it would stop at a message box.
    user.setValue("USEDX", false);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        user.setValue(it.key(), it.value());
}

// A window on a fresh configuration; the database is closed again when it goes.
struct Window
{
    explicit Window(const QVariantMap& keys = {}, int rights = 1023)
    {
        writeSettings(keys, rights);
        g_Configuration = CConfiguration();
        w = std::make_unique<Kelvo>();
    }
    ~Window()
    {
        if (w && w->isVisible())
            w->close();
        w.reset();
        g_DBManager.close();
    }
    bool started()
    {
        KelvoProbe probe(*w);
        return runEventsUntil([&] { return !probe.startUpTimer().isActive() && !probe.waitBox(); });
    }
    std::unique_ptr<Kelvo> w;
};

} // namespace mainwindowtest
