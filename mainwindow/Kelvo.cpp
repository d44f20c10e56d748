#include "mainwindow/Kelvo.h"

#include "app/AppPaths.h"
#include "app/Configuration.h"
#include "platform/CrashLimits.h"

#include <QCloseEvent>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

Kelvo::Kelvo(QWidget*) : QMainWindow(nullptr)
{
    loadSettings();
    createFolders();
    setWindowTitle(QStringLiteral("ZUX2"));
    setCentralWidget(new QWidget(this));
    resize(1280, 800);
    // The title bar has no system buttons, so the window offers its own way out.
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* exit = file->addAction(tr("E&xit"), this, &QWidget::close);
    exit->setShortcut(QKeySequence::Quit);

    qDebug("==================================================");
    qDebug("ZUX2 %s started", CrashLimits::kVersionText);
    qDebug("User: %s", qPrintable(g_Configuration.currentUserName()));
}

Kelvo::~Kelvo() = default;

void Kelvo::loadSettings()
{
    QSettings accounts(AppPaths::accountFile(), QSettings::IniFormat);
    g_Configuration.loadAccounts(accounts);

    const QString name = g_Configuration.currentUserName();
    const QString problem = AppPaths::checkUserName(name);
    m_userFolderOk = problem.isEmpty();
    if (!m_userFolderOk) {
        // Such a name never passes the login; a hand-edited store could still hold one.
        qCritical("The current user's settings are not used: %s", qPrintable(problem));
        return;
    }
    QSettings settings(AppPaths::userSettingsFile(name), QSettings::IniFormat);
    g_Configuration.loadUserSettings(settings);
}

void Kelvo::createFolders()
{
    QDir dir;
    if (m_userFolderOk)
        dir.mkpath(AppPaths::userFolder(g_Configuration.currentUserName()));
    dir.mkpath(AppPaths::dumpFolder());
    dir.mkpath(AppPaths::emapFolder());
    dir.mkpath(AppPaths::logFolder());
}

void Kelvo::saveSettings()
{
    if (m_userFolderOk) {
        QSettings settings(AppPaths::userSettingsFile(g_Configuration.currentUserName()),
                           QSettings::IniFormat);
        g_Configuration.saveUserSettings(settings);
    }
    QSettings accounts(AppPaths::accountFile(), QSettings::IniFormat);
    g_Configuration.saveAccounts(accounts);
}

void Kelvo::closeEvent(QCloseEvent* e)
{
    saveSettings();
    QMainWindow::closeEvent(e);
}
