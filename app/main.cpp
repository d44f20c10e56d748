#include "app/AppPaths.h"
#include "app/Configuration.h"
#include "app/DlgSplash.h"
#include "app/LogHandler.h"
#include "app/SelfDump.h"
#include "app/Startup.h"
#include "app/StyleSheet.h"
#include "mainwindow/Kelvo.h"

#include <QApplication>
#include <QSettings>

#include <memory>

// The runtime's invalid-argument handler has no counterpart in the C++ library used here; debug
// builds check library preconditions with _GLIBCXX_ASSERTIONS instead.

int main(int argc, char* argv[])
{
    // Only the start-up settings file decides about the log file; the logged-in user's own file
    // does not matter here.
    if (Startup::loggingEnabled())
        LogHandler::install();

    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);

    const QStringList style = StyleSheet::split(StyleSheet::readFile());

    auto splash = std::make_unique<CDlgSplash>(
        nullptr, Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                     Qt::WindowCloseButtonHint);
    splash->setStyleSheet(StyleSheet::piece(style, 1));

    auto accounts = std::make_unique<QSettings>(AppPaths::accountFile(), QSettings::IniFormat);

    CSelfDump selfDump(AppPaths::dumpFolder());

    QString names[AppLimits::kUserSlots];
    QString passwords[AppLimits::kUserSlots];
    splash->fillFromStore(accounts.get(), names, passwords);

    if (Startup::autoLoginAllowed(*accounts)) {
        accounts->setValue("LAST_USER", accounts->value("LAST_USER", "0"));
    } else if (splash->exec() != QDialog::Accepted) {
        return 0;
    }
    splash.reset();
    accounts->sync(); // the main window reads the store through its own settings object

    auto mainWindow = std::make_unique<Kelvo>();
    mainWindow->setStyleSheet(StyleSheet::piece(style, 0));
    mainWindow->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    mainWindow->show();
    const int result = app.exec();

    mainWindow.reset();
    return result;
}
